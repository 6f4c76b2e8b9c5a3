"""The translation memory: one object over a pair of pools, a writer pool and a reader pool.

Every operation is a coroutine method of `TranslationMemory`; the public ones have a blocking
`_sync` twin. A memory made by `connect_sync` keeps the event loop that opened its pools and
runs every twin on it: the pools' background workers (which replace lost connections) live on
that loop and would die with a loop made for one call.
"""

from __future__ import annotations

import asyncio
import inspect
import threading
import types
from collections import deque
from collections.abc import Awaitable, Callable, Coroutine, Iterable, Sequence
from contextlib import AsyncExitStack
from dataclasses import dataclass
from functools import partial
from typing import Any, Final, Protocol, TypeAlias, TypeVar, cast

from psycopg import AsyncConnection, AsyncCursor
from psycopg.rows import AsyncRowFactory
from psycopg_pool import AsyncConnectionPool

from vemra.core.logger import logger
from vemra.data.structure import BaseStructure, Data, StreamingStructure, Tags
from vemra.db.matching import PLACEHOLDER_INDEX_VERSION, TagSignature, canonical_match_text
from vemra.db.models import (
    LoadStats,
    MatchInput,
    MatchRow,
    SerializedUnit,
    UnitFetchRow,
    UnitWithChildren,
)
from vemra.db.schema import (
    CREATE_EXTENSIONS,
    CREATE_META_TABLE,
    CREATE_PLACEHOLDER_INDEXES,
    CURRENT_VERSION,
    MIGRATIONS,
    schema_for_partitioning,
)
from vemra.types.match import MatchResult

_T_co = TypeVar("_T_co", covariant=True)


class _AsyncContext(Protocol[_T_co]):
    async def __aenter__(self) -> _T_co: ...

    async def __aexit__(
        self, exc_type: object | None, exc_value: object | None, traceback: object | None
    ) -> None: ...


class _UnitCursor(Protocol):
    async def execute(self, query: str, params: tuple[str, str]) -> object: ...

    def __aiter__(self) -> _UnitCursor: ...

    async def __anext__(self) -> UnitFetchRow: ...


class _UnitConnection(Protocol):
    def cursor(
        self, *, name: str, row_factory: AsyncRowFactory[UnitFetchRow]
    ) -> _AsyncContext[_UnitCursor]: ...


Structure: TypeAlias = BaseStructure | StreamingStructure
Connection: TypeAlias = AsyncConnection[tuple[object, ...]]

# Placeholder reindexing. The bound 1 is the placeholder index version that the update writes.
_FETCH_PLACEHOLDER_REINDEX_BATCH: Final = """
SELECT id::text, source_locale, octet_length(source_text)
FROM translation_units
WHERE placeholder_index_version < 1
ORDER BY source_locale, id
LIMIT %s
FOR UPDATE;
"""

_FETCH_PLACEHOLDER_REINDEX_SOURCES: Final = """
SELECT target.id::text, target.source_locale, target.source_text
FROM unnest(
    %s::uuid[],
    %s::text[]
) WITH ORDINALITY AS requested(id, source_locale, position)
JOIN translation_units AS target
  ON target.id = requested.id
 AND target.source_locale = requested.source_locale
ORDER BY requested.position;
"""

_UPDATE_PLACEHOLDER_REINDEX_BATCH: Final = """
UPDATE translation_units AS target
SET
    source_match_text = incoming.source_match_text,
    placeholder_signature = incoming.placeholder_signature,
    placeholder_index_version = %s
FROM unnest(
    %s::uuid[],
    %s::text[],
    %s::text[],
    %s::text[]
) AS incoming(id, source_locale, source_match_text, placeholder_signature)
WHERE target.id = incoming.id
  AND target.source_locale = incoming.source_locale;
"""

# Schema set-up. Both upserts replace a stored value.
_READ_SCHEMA_VERSION: Final = "SELECT value FROM _vemra_meta WHERE key = 'schema_version'"
_READ_PARTITIONED: Final = "SELECT value FROM _vemra_meta WHERE key = 'partitioned'"
_RECORD_CREATION: Final = (
    "INSERT INTO _vemra_meta (key, value) VALUES ('schema_version', %s), "
    "('created_at', now()::text), ('partitioned', %s) "
    "ON CONFLICT (key) DO UPDATE SET value = EXCLUDED.value"
)
_RECORD_MIGRATION: Final = (
    "INSERT INTO _vemra_meta (key, value) VALUES ('schema_version', %s) "
    "ON CONFLICT (key) DO UPDATE SET value = EXCLUDED.value"
)
# Set-ups of one database take turns: two that created or migrated it at once would race in
# CREATE EXTENSION, CREATE TABLE and CREATE INDEX, and one would fail on a catalog key. The key
# is fixed ("vemra" in ASCII); the lock ends with its transaction.
_SETUP_LOCK: Final = "SELECT pg_advisory_xact_lock(508857644641)"

_DEFAULT_REINDEX_BATCH_BYTES: Final = 16777216
# The placeholder engine's own input limit.
_MAX_REINDEX_SOURCE_BYTES: Final = 67108864
_DEFAULT_LOAD_BATCH_BYTES: Final = 16777216


@dataclass(slots=True)
class WriterReaderPool:
    """The writer pool and the reader pool; `reader` is `writer` itself when reads share it."""

    writer: AsyncConnectionPool
    reader: AsyncConnectionPool

    # Written out so that it compiles to native code; dataclasses would generate an
    # interpreted one.
    def __init__(self, writer: AsyncConnectionPool, reader: AsyncConnectionPool) -> None:
        self.writer = writer
        self.reader = reader

    async def close(self) -> None:
        logger.debug("Closing database connection pools")
        await self.writer.close()
        if self.reader is not self.writer:
            await self.reader.close()


# asyncio.run's own words, also where the memory's own loop runs the call.
_RUNNING_LOOP_MESSAGE: Final = "asyncio.run() cannot be called from a running event loop"


def _refuse_running_loop(coroutine: Coroutine[Any, Any, object]) -> None:
    """No loop can run inside the thread's running one: refuse the call, its coroutine unrun."""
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


class _DeclaredSignature:
    """A blocking function as `inspect.signature` should describe it.

    The compiler describes a function that has a float parameter with a default as taking
    every parameter by position only (it counts a hidden argument of its own among them),
    although calls are checked as declared. This keeps the names and defaults it reports and
    restores the kinds: `self` of a method, then `positional` parameters by position or keyword,
    the rest keyword-only. Calls go straight through to the function.
    """

    __signature__: inspect.Signature
    __name__: str
    __qualname__: str
    __doc__: str | None
    _function: Callable[..., object]

    def __init__(self, function: Callable[..., object], positional: int, method: bool) -> None:
        self._function = function
        self.__name__ = getattr(function, "__name__", "")
        self.__qualname__ = getattr(function, "__qualname__", self.__name__)
        self.__doc__ = function.__doc__
        reported = list(inspect.signature(function).parameters.values())
        parameters: list[inspect.Parameter] = []
        for index, parameter in enumerate(reported):
            kind = (
                inspect.Parameter.POSITIONAL_ONLY
                if method and index == 0
                else inspect.Parameter.POSITIONAL_OR_KEYWORD
                if index < positional + int(method)
                else inspect.Parameter.KEYWORD_ONLY
            )
            parameters.append(parameter.replace(kind=kind))
        self.__signature__ = inspect.Signature(parameters)

    def __call__(self, *args: object, **kwargs: object) -> object:
        return self._function(*args, **kwargs)

    def __repr__(self) -> str:
        return repr(self._function)

    def __get__(self, instance: object, owner: object = None) -> object:
        if instance is None:
            return self
        return types.MethodType(self, instance)


def _declared_signature[**P, R](
    positional: int, method: bool
) -> Callable[[Callable[P, R]], Callable[P, R]]:
    def decorate(function: Callable[P, R]) -> Callable[P, R]:
        return cast(Callable[P, R], _DeclaredSignature(function, positional, method))

    return decorate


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

    async def setup(self, partitioned: bool = True) -> None:
        """Create the schema, or check and migrate the one there; then reindex stale match keys
        and make sure the match indexes exist.

        The schema work is one transaction, so a refused or failed set-up leaves the database
        as it was. A set-up waits while another set-up of the same database runs.
        """
        logger.info("Setting up database schema (partitioned=%s)", partitioned)
        await _on_writer_cursor(
            self._pools, partial(_settle_schema, self, partitioned), transaction=False
        )
        await self.reindex_placeholders()
        await _on_writer_cursor(self._pools, _create_match_indexes, transaction=False)
        logger.info("Database schema ready (version %d)", CURRENT_VERSION)

    def setup_sync(self, partitioned: bool = True) -> None:
        _run_blocking(self._pools, self.setup(partitioned))

    async def reindex_placeholders(
        self, *, batch_size: int = 1000, max_batch_bytes: int = _DEFAULT_REINDEX_BATCH_BYTES
    ) -> int:
        """Rewrite the match keys of every stale row; the number of rows rewritten.

        One transaction per pass: at most `batch_size` stale rows locked, cut to
        `max_batch_bytes` of source text (the first row always taken), their keys computed on a
        worker thread and written back. Passes go on until one finds no stale row; a failure
        keeps the passes that committed before it.
        """
        if batch_size < 1:
            raise ValueError("batch_size must be at least 1")
        if max_batch_bytes < 1:
            raise ValueError("max_batch_bytes must be at least 1")
        count = 0
        while True:
            rewritten = await _on_writer_cursor(
                self._pools,
                partial(_reindex_pass, batch_size=batch_size, max_batch_bytes=max_batch_bytes),
                transaction=True,
            )
            if rewritten is None:
                break
            count += rewritten
        if count > 0:
            logger.info("Reindexed %d translation-memory placeholder sources", count)
        return count

    def reindex_placeholders_sync(
        self, *, batch_size: int = 1000, max_batch_bytes: int = _DEFAULT_REINDEX_BATCH_BYTES
    ) -> int:
        return _run_blocking(
            self._pools,
            self.reindex_placeholders(batch_size=batch_size, max_batch_bytes=max_batch_bytes),
        )

    async def load(
        self,
        document: Structure,
        *,
        batch_size: int = 5000,
        max_batch_bytes: int = _DEFAULT_LOAD_BATCH_BYTES,
        project: str = "",
        domain: str = "",
        progress: bool = True,
    ) -> LoadStats:
        raise NotImplementedError

    def load_sync(
        self,
        document: Structure,
        *,
        batch_size: int = 5000,
        max_batch_bytes: int = _DEFAULT_LOAD_BATCH_BYTES,
        project: str = "",
        domain: str = "",
        progress: bool = True,
    ) -> LoadStats:
        return _run_blocking(
            self._pools,
            self.load(
                document,
                batch_size=batch_size,
                max_batch_bytes=max_batch_bytes,
                project=project,
                domain=domain,
                progress=progress,
            ),
        )

    async def match(
        self,
        *,
        source: str,
        source_locale: str,
        target_locale: str,
        previous_source: str = "",
        next_source: str = "",
        limit: int = 5,
        threshold: float = 0.5,
        source_tags: Tags | None = None,
        tag_signature: TagSignature | None = None,
        require_tags: bool = False,
    ) -> list[MatchResult]:
        raise NotImplementedError

    @_declared_signature(positional=0, method=True)
    def match_sync(
        self,
        *,
        source: str,
        source_locale: str,
        target_locale: str,
        previous_source: str = "",
        next_source: str = "",
        limit: int = 5,
        threshold: float = 0.5,
        source_tags: Tags | None = None,
        tag_signature: TagSignature | None = None,
        require_tags: bool = False,
    ) -> list[MatchResult]:
        return _run_blocking(
            self._pools,
            self.match(
                source=source,
                source_locale=source_locale,
                target_locale=target_locale,
                previous_source=previous_source,
                next_source=next_source,
                limit=limit,
                threshold=threshold,
                source_tags=source_tags,
                tag_signature=tag_signature,
                require_tags=require_tags,
            ),
        )

    async def match_batch(
        self,
        inputs: Iterable[MatchInput],
        *,
        limit: int = 5,
        threshold: float = 0.5,
        progress: bool = True,
    ) -> list[list[MatchResult]]:
        raise NotImplementedError

    @_declared_signature(positional=1, method=True)
    def match_batch_sync(
        self,
        inputs: Iterable[MatchInput],
        *,
        limit: int = 5,
        threshold: float = 0.5,
        progress: bool = True,
    ) -> list[list[MatchResult]]:
        return _run_blocking(
            self._pools,
            self.match_batch(inputs, limit=limit, threshold=threshold, progress=progress),
        )

    async def unit(
        self,
        unit_key: str,
        *,
        source_locale: str = "",
        target_locale: str = "",
        include_tags: bool = True,
    ) -> Data:
        raise NotImplementedError

    def unit_sync(
        self,
        unit_key: str,
        *,
        source_locale: str = "",
        target_locale: str = "",
        include_tags: bool = True,
    ) -> Data:
        return _run_blocking(
            self._pools,
            self.unit(
                unit_key,
                source_locale=source_locale,
                target_locale=target_locale,
                include_tags=include_tags,
            ),
        )

    async def to_document(
        self, *, source_locale: str, target_locale: str, include_tags: bool = True
    ) -> BaseStructure:
        raise NotImplementedError

    def to_document_sync(
        self, *, source_locale: str, target_locale: str, include_tags: bool = True
    ) -> BaseStructure:
        return _run_blocking(
            self._pools,
            self.to_document(
                source_locale=source_locale,
                target_locale=target_locale,
                include_tags=include_tags,
            ),
        )

    async def to_multilingual_document(
        self,
        *,
        source_locale: str,
        target_locales: Sequence[str] = (),
        include_tags: bool = True,
    ) -> BaseStructure:
        raise NotImplementedError

    def to_multilingual_document_sync(
        self,
        *,
        source_locale: str,
        target_locales: Sequence[str] = (),
        include_tags: bool = True,
    ) -> BaseStructure:
        return _run_blocking(
            self._pools,
            self.to_multilingual_document(
                source_locale=source_locale,
                target_locales=target_locales,
                include_tags=include_tags,
            ),
        )

    def stream(
        self,
        *,
        source_locale: str,
        target_locale: str,
        include_tags: bool = True,
        batch_size: int = 1000,
    ) -> TranslationMemoryStream:
        raise NotImplementedError

    async def close(self) -> None:
        logger.info("Closing database connection pools")
        await self._pools.close()

    def close_sync(self) -> None:
        _run_blocking(self._pools, self.close(), last=True)

    async def _match_from_input(
        self, item: MatchInput, limit: int, threshold: float
    ) -> list[MatchResult]:
        raise NotImplementedError

    async def _match_from_input_on_connection(
        self, conn: Connection, item: MatchInput, limit: int, threshold: float
    ) -> list[MatchResult]:
        raise NotImplementedError

    async def _match_results_on_connection(
        self,
        conn: Connection,
        source: str,
        source_locale: str,
        target_locale: str,
        previous_source: str,
        next_source: str,
        limit: int,
        threshold: float,
        require_context: bool,
        require_tags: bool,
        source_tag_signature: TagSignature,
    ) -> list[MatchResult]:
        raise NotImplementedError

    async def _scan_exact_match_pages(
        self,
        conn: Connection,
        query_params: tuple[object, ...],
        query: str,
        retained: object,
        page_size: int,
        source: str,
        source_locale: str,
        previous_source: str,
        next_source: str,
        require_context: bool,
        require_tags: bool,
        source_tag_signature: TagSignature,
    ) -> None:
        raise NotImplementedError

    async def _fetch_match_page(
        self, conn: Connection, query: str, params: tuple[object, ...]
    ) -> list[MatchRow]:
        raise NotImplementedError

    async def _retain_match_page(
        self,
        conn: Connection,
        retained: object,
        rows: list[MatchRow],
        source: str,
        source_locale: str,
        previous_source: str,
        next_source: str,
        require_context: bool,
        require_tags: bool,
        source_tag_signature: TagSignature,
    ) -> None:
        raise NotImplementedError

    async def _candidate_tag_signatures(
        self, rows: list[MatchRow], source_locale: str
    ) -> dict[str, TagSignature]:
        raise NotImplementedError

    async def _candidate_tag_signatures_on_connection(
        self, rows: list[MatchRow], source_locale: str, conn: Connection
    ) -> dict[str, TagSignature]:
        raise NotImplementedError

    async def _children_for_units(
        self,
        units: list[UnitFetchRow],
        include_tags: bool,
        connection: Connection | None = None,
    ) -> list[UnitWithChildren]:
        raise NotImplementedError

    async def _children_for_units_on_connection(
        self, units: list[UnitFetchRow], include_tags: bool, connection: Connection
    ) -> list[UnitWithChildren]:
        raise NotImplementedError

    async def _ensure_partition(self, conn: Connection, source_locale: str) -> None:
        raise NotImplementedError

    async def _create_temp_tables(self, conn: Connection) -> None:
        raise NotImplementedError

    async def _flush_batch(self, conn: Connection, batch: list[SerializedUnit]) -> int:
        raise NotImplementedError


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


def _bounded_reindex_keys(rows: list[Any], max_batch_bytes: int) -> tuple[list[str], list[str]]:
    """The (id, source locale) keys of the locked (id, locale, source bytes) rows that one pass
    rewrites: the first row whatever its size, then rows in order while the total stays within
    `max_batch_bytes`. The cut is made before any source text is fetched."""
    ids: list[str] = []
    locales: list[str] = []
    total = 0
    for row in rows:
        if not isinstance(row, tuple):
            raise TypeError(f"tuple object expected; got {type(row).__name__}")
        row_id = str(row[0])
        locale = str(row[1])
        raw = row[2]
        size: int = raw if isinstance(raw, int) else int(str(raw))
        if size > _MAX_REINDEX_SOURCE_BYTES:
            raise ValueError(
                f"translation-memory source '{row_id}' is {size} bytes; "
                f"the placeholder index limit is {_MAX_REINDEX_SOURCE_BYTES}"
            )
        if ids and total + size > max_batch_bytes:
            break
        ids.append(row_id)
        locales.append(locale)
        total += size
    return ids, locales


def _canonicalize_reindex_batch(
    rows: list[Any],
) -> tuple[list[str], list[str], list[str], list[str]]:
    """Ids, locales, match texts and signatures of the (id, locale, source) rows, in order.

    Runs on a worker thread while the pass keeps its rows locked.
    """
    ids: list[str] = []
    locales: list[str] = []
    texts: list[str] = []
    signatures: list[str] = []
    for row in rows:
        if not (isinstance(row, tuple) and len(row) == 3 and all(isinstance(v, str) for v in row)):
            raise TypeError(f"(id, locale, source) tuple of three str expected; got {row!r:.80}")
        row_id, locale, source = row
        key = canonical_match_text(source)
        ids.append(row_id)
        locales.append(locale)
        texts.append(key.text)
        signatures.append(key.signature)
    return ids, locales, texts, signatures


async def _on_writer_cursor[T](
    pools: WriterReaderPool,
    work: Callable[[AsyncCursor[Any]], Awaitable[T]],
    transaction: bool,
) -> T:
    """`work` on a cursor of a borrowed writer connection, inside a transaction block when
    asked; the cursor, the transaction and the connection are left in that order, as
    `async with` leaves them, whatever `work` does.

    A compiled coroutine must not await while it handles an exception that an await threw
    into it: the thread would keep that exception as the one being handled after the
    coroutine has ended, so that every later exception of the thread took it as its context.
    So the handler only keeps the error, and the contexts are left afterwards, by the
    interpreted exit stack. None of these contexts suppresses an error.
    """
    stack = AsyncExitStack()
    failure: BaseException | None = None
    result: T | None = None
    try:
        conn = await stack.enter_async_context(pools.writer.connection())
        if transaction:
            await stack.enter_async_context(conn.transaction())
        cursor = await stack.enter_async_context(conn.cursor())
        result = await work(cursor)
    except BaseException as error:
        failure = error
    if failure is None:
        await stack.aclose()
        return cast(T, result)
    await stack.__aexit__(type(failure), failure, failure.__traceback__)
    raise failure


async def _settle_schema(
    memory: TranslationMemory, partitioned: bool, cur: AsyncCursor[Any]
) -> None:
    """Create the schema, or check the one there and migrate it, in the cursor's transaction;
    settle the memory's partition mode."""
    await cur.execute(_SETUP_LOCK)
    logger.debug("Creating database extensions")
    await cur.execute(CREATE_EXTENSIONS)
    logger.debug("Checking vemra schema metadata")
    await cur.execute(CREATE_META_TABLE)
    await cur.execute(_READ_SCHEMA_VERSION)
    row = await cur.fetchone()
    if row is None:
        logger.info("Creating vemra database schema version %d", CURRENT_VERSION)
        await cur.execute(schema_for_partitioning(partitioned))
        await cur.execute(
            _RECORD_CREATION, (str(CURRENT_VERSION), "true" if partitioned else "false")
        )
        memory._partitioned = partitioned
        return
    # int() takes surrounding white space, a sign and single underscores.
    version = int(str(row[0]))
    if version > CURRENT_VERSION:
        raise RuntimeError(
            "Database schema is newer than this vemra version. "
            "Upgrade vemra before using this translation memory."
        )
    await cur.execute(_READ_PARTITIONED)
    mode = await cur.fetchone()
    existing_partitioned = True if mode is None else str(mode[0]) == "true"
    if existing_partitioned != partitioned:
        raise RuntimeError(
            "translation_units already exists with different partitioning. "
            "Use the existing setup or create a fresh database."
        )
    memory._partitioned = existing_partitioned
    for target_version in range(version + 1, CURRENT_VERSION + 1):
        migration = MIGRATIONS.get(target_version)
        if migration is None:
            raise RuntimeError(
                "No database migration is available for version " + str(target_version)
            )
        logger.info("Migrating vemra database schema to version %d", target_version)
        await cur.execute(migration)
        await cur.execute(_RECORD_MIGRATION, (str(target_version),))


async def _create_match_indexes(cur: AsyncCursor[Any]) -> None:
    # A migrated database gets its match indexes here, which another set-up could be creating
    # at the same time.
    await cur.execute(_SETUP_LOCK)
    await cur.execute(CREATE_PLACEHOLDER_INDEXES)


async def _reindex_pass(
    cur: AsyncCursor[Any], *, batch_size: int, max_batch_bytes: int
) -> int | None:
    """One reindex pass in the cursor's transaction: the number of rows it rewrote, or None
    when it found no stale row."""
    await cur.execute(_FETCH_PLACEHOLDER_REINDEX_BATCH, (batch_size,))
    locked = await cur.fetchall()
    if not locked:
        return None
    ids, locales = _bounded_reindex_keys(locked, max_batch_bytes)
    await cur.execute(_FETCH_PLACEHOLDER_REINDEX_SOURCES, (ids, locales))
    sources = [(str(row[0]), str(row[1]), str(row[2])) for row in await cur.fetchall()]
    if len(sources) != len(ids):
        raise RuntimeError("placeholder reindex source rows changed while locked")
    batch = await asyncio.to_thread(_canonicalize_reindex_batch, sources)
    await cur.execute(_UPDATE_PLACEHOLDER_REINDEX_BATCH, (PLACEHOLDER_INDEX_VERSION, *batch))
    return len(sources)
