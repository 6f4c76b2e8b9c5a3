"""The translation memory: one object over a writer pool and a reader pool.

Every operation is a coroutine method of `TranslationMemory`; the public ones have a blocking
`_sync` twin. A memory made by `connect_sync` keeps the event loop that opened its pools and
runs every twin on it: the pools' background workers (which replace lost connections) live on
that loop and would die with a loop made for one call.
"""

from __future__ import annotations

import asyncio
import threading
from collections import deque
from collections.abc import Coroutine
from typing import TYPE_CHECKING, Any, Final, Protocol, TypeAlias, TypeVar

from psycopg import AsyncConnection

from vemra.core.logger import logger
from vemra.data.structure import BaseStructure, Data, StreamingStructure

if TYPE_CHECKING:
    from vemra.db.connection import WriterReaderPool

_T_co = TypeVar("_T_co", covariant=True)


class _AsyncContext(Protocol[_T_co]):
    async def __aenter__(self) -> _T_co: ...

    async def __aexit__(
        self, exc_type: object | None, exc_value: object | None, traceback: object | None
    ) -> None: ...


class _UnitCursor(Protocol):
    async def execute(self, query: str, params: tuple[str, str]) -> object: ...

    def __aiter__(self) -> _UnitCursor: ...

    async def __anext__(self) -> object: ...


class _UnitConnection(Protocol):
    def cursor(self, *, name: str, row_factory: object) -> _AsyncContext[_UnitCursor]: ...


Structure: TypeAlias = BaseStructure | StreamingStructure
Connection: TypeAlias = AsyncConnection[tuple[object, ...]]

_DEFAULT_REINDEX_BATCH_BYTES: Final = 16777216
_DEFAULT_LOAD_BATCH_BYTES: Final = 16777216

# asyncio.run's own words, also where the memory's own loop runs the call.
_RUNNING_LOOP_MESSAGE: Final = "asyncio.run() cannot be called from a running event loop"


def _refuse_running_loop(coroutine: Coroutine[Any, Any, object]) -> None:
    """A blocking call from a thread whose loop runs would deadlock: refuse it unrun."""
    try:
        asyncio.get_running_loop()
    except RuntimeError:
        return
    coroutine.close()
    raise RuntimeError(_RUNNING_LOOP_MESSAGE)


class _PoolLoop:
    """The event loop that opened a pool pair, kept for the blocking calls on those pools."""

    _pool: object
    _runner: asyncio.Runner
    _lock: threading.Lock
    _closed: bool

    def __init__(self, pool: object, runner: asyncio.Runner) -> None:
        # Holding the pool keeps its id from being reused while the loop is registered.
        self._pool = pool
        self._runner = runner
        self._lock = threading.Lock()
        self._closed = False

    def run[T](self, coroutine: Coroutine[Any, Any, T], last: bool) -> T:
        """Run a call on the loop; after the `last` one the loop is closed, whatever its
        outcome. Once closed, calls run on a new loop each, as for any other memory."""
        with self._lock:
            if self._closed:
                return asyncio.run(coroutine)
            if not last:
                return self._runner.run(coroutine)
            self._closed = True
            try:
                return self._runner.run(coroutine)
            finally:
                self._runner.close()


_POOL_LOOPS: Final[dict[int, _PoolLoop]] = {}
_POOL_LOOPS_LOCK: Final = threading.Lock()


def _pool_loop(pools: WriterReaderPool, remove: bool) -> _PoolLoop | None:
    with _POOL_LOOPS_LOCK:
        key = id(pools.writer)
        found = _POOL_LOOPS.get(key)
        if found is None or found._pool is not pools.writer:
            return None
        if remove:
            del _POOL_LOOPS[key]
        return found


def _run_connect(coroutine: Coroutine[Any, Any, TranslationMemory]) -> TranslationMemory:
    """Open a memory on a loop of its own and keep that loop for its blocking calls."""
    _refuse_running_loop(coroutine)
    runner = asyncio.Runner()
    try:
        memory = runner.run(coroutine)
    except BaseException:
        runner.close()
        raise
    writer = memory._pools.writer
    with _POOL_LOOPS_LOCK:
        _POOL_LOOPS[id(writer)] = _PoolLoop(writer, runner)
    return memory


def _run_blocking[T](
    pools: WriterReaderPool, coroutine: Coroutine[Any, Any, T], last: bool = False
) -> T:
    """Run a memory's coroutine to its end: on the loop of its pools when it has one (which
    the `last` call closes and forgets), else on a new loop as `asyncio.run` does."""
    _refuse_running_loop(coroutine)
    loop = _pool_loop(pools, remove=last)
    if loop is None:
        return asyncio.run(coroutine)
    return loop.run(coroutine, last)


class TranslationMemory:
    """A translation memory in PostgreSQL; use it as `async with memory:` to close it."""

    _pools: WriterReaderPool
    _pipeline: bool
    _partitioned: bool

    def __init__(self, pools: WriterReaderPool, pipeline: bool) -> None:
        self._pools = pools
        self._pipeline = pipeline
        self._partitioned = True

    async def __aenter__(self) -> TranslationMemory:
        return self

    async def __aexit__(self, exc_type: object, exc: object, traceback: object) -> None:
        await self.close()

    async def close(self) -> None:
        logger.info("Closing database connection pools")
        await self._pools.close()

    def close_sync(self) -> None:
        _run_blocking(self._pools, self.close(), last=True)


class TranslationMemoryStream:
    """A one-pass stream of (unit key, unit) pairs read through a server-side cursor."""

    _memory: TranslationMemory
    _source_locale: str
    _target_locale: str
    _include_tags: bool
    _batch_size: int
    _connection_context: _AsyncContext[_UnitConnection] | None
    _connection: _UnitConnection | None
    _cursor_context: _AsyncContext[_UnitCursor] | None
    _cursor: _UnitCursor | None
    _pending: deque[tuple[str, Data]]
    _closed: bool

    def __init__(
        self,
        memory: TranslationMemory,
        *,
        source_locale: str,
        target_locale: str,
        include_tags: bool,
        batch_size: int,
    ) -> None:
        self._memory = memory
        self._source_locale = source_locale
        self._target_locale = target_locale
        self._include_tags = include_tags
        self._batch_size = batch_size
        self._connection_context = None
        self._connection = None
        self._cursor_context = None
        self._cursor = None
        self._pending = deque()
        self._closed = False
