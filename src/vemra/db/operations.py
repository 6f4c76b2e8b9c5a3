"""The translation memory: one object over a pair of pools, a writer pool and a reader pool.

Every operation is a coroutine method of `TranslationMemory`; the public ones have a blocking
`_sync` twin. A memory made by `connect_sync` keeps the event loop that opened its pools and
runs every twin on it: the pools' background workers (which replace lost connections) live on
that loop and would die with a loop made for one call.

A load stages its rows with COPY in the column order of the `_COPY_...` statements below,
which is also the order in which its size estimate measures them.
"""

from __future__ import annotations

import asyncio
import inspect
import threading
import types
from collections import deque
from collections.abc import Callable, Coroutine, Generator, Iterable, Sequence  # noqa: F401
from dataclasses import dataclass
from json import JSONEncoder
from operator import length_hint  # noqa: F401
from time import perf_counter  # noqa: F401
from typing import TYPE_CHECKING, Any, Final, Protocol, TypeAlias, TypeVar, cast  # noqa: F401

from psycopg import AsyncConnection
from psycopg.rows import AsyncRowFactory, class_row  # noqa: F401
from psycopg.sql import SQL, Identifier, Literal  # noqa: F401
from psycopg.types.json import Jsonb  # noqa: F401
from psycopg_pool import AsyncConnectionPool
from tqdm import tqdm  # noqa: F401

from vemra.core.logger import logger
from vemra.data.structure import (
    BaseStructure,
    Data,
    StreamingStructure,
    Tags,
    TargetData,  # noqa: F401
    TargetTags,  # noqa: F401
)
from vemra.db.matching import (
    PLACEHOLDER_INDEX_VERSION,
    TagSignature,
    _sort_key,
    canonical_match_text,
    rows_to_match_results,  # noqa: F401
    tag_rows_signature,  # noqa: F401
    tags_signature_from_tags,  # noqa: F401
)
from vemra.db.models import (
    CommentFetchRow,  # noqa: F401
    CommentInsertRow,  # noqa: F401
    JsonDict,  # noqa: F401
    LoadStats,
    MatchInput,
    MatchRow,
    PartFetchRow,  # noqa: F401
    PartInsertRow,  # noqa: F401
    SerializedUnit,
    TagFetchRow,  # noqa: F401
    TagInsertRow,  # noqa: F401
    UnitFetchRow,
    UnitInsertRow,  # noqa: F401
    UnitWithChildren,
)
from vemra.db.queries import (
    COUNT_MAPPED_UNITS_QUERY,  # noqa: F401
    DELETE_MAPPED_COMMENTS_QUERY,  # noqa: F401
    DELETE_MAPPED_PARTS_QUERY,  # noqa: F401
    DELETE_MAPPED_STAGED_UNITS_QUERY,  # noqa: F401
    DELETE_MAPPED_TAGS_QUERY,  # noqa: F401
    FETCH_COMMENTS_FOR_UNITS_QUERY,  # noqa: F401
    FETCH_PARTS_FOR_UNITS_QUERY,  # noqa: F401
    FETCH_TAG_SIGNATURES_QUERY,  # noqa: F401
    FETCH_TAGS_FOR_UNITS_QUERY,  # noqa: F401
    FETCH_UNIT_BY_KEY_QUERY,  # noqa: F401
    FETCH_UNITS_BY_SOURCE_QUERY,  # noqa: F401
    FETCH_UNITS_BY_SOURCE_TARGETS_QUERY,  # noqa: F401
    FETCH_UNITS_QUERY,  # noqa: F401
    FUZZY_MATCH_QUERY,  # noqa: F401
    ICE_MATCH_QUERY,  # noqa: F401
    INSERT_COMMENTS_QUERY,  # noqa: F401
    INSERT_PARTS_QUERY,  # noqa: F401
    INSERT_TAGS_QUERY,  # noqa: F401
    MAP_EXISTING_UNTRANSLATED_QUERY,  # noqa: F401
    MAP_LOADED_UNITS_QUERY,  # noqa: F401
    MATCH_QUERY,  # noqa: F401
    UPDATE_EXISTING_UNTRANSLATED_QUERY,  # noqa: F401
    UPSERT_UNITS_QUERY,  # noqa: F401
)
from vemra.db.schema import (
    CREATE_EXTENSIONS,
    CREATE_META_TABLE,
    CREATE_PLACEHOLDER_INDEXES,
    CREATE_TEMP_COMMENTS,  # noqa: F401
    CREATE_TEMP_PARTS,  # noqa: F401
    CREATE_TEMP_TAGS,  # noqa: F401
    CREATE_TEMP_UNIT_MAP,  # noqa: F401
    CREATE_TEMP_UNITS,  # noqa: F401
    CURRENT_VERSION,
    MIGRATIONS,
    partition_name_for_locale,  # noqa: F401
    schema_for_partitioning,
)
from vemra.db.serialization import deserialize_unit, iter_serialized_units  # noqa: F401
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


@dataclass(slots=True)
class _MatchCandidateRow(MatchRow):
    """One candidate row of a match page: a `MatchRow` with its keyset position."""

    page_usage_count: int = 0
    # The stored row's `updated_at`; any value is taken.
    page_updated_at: Any = None

    # Written out so that it compiles to native code; dataclasses would generate an
    # interpreted one.
    def __init__(
        self,
        id: str,
        unit_key: str,
        source_text: str,
        target_text: str,
        status: str,
        previous_source: str,
        next_source: str,
        score: float,
        kind: str,
        source_match_text: str = "",
        placeholder_signature: str = "",
        page_usage_count: int = 0,
        page_updated_at: Any = None,
    ) -> None:
        # Named, not super(): the slotted data class is a new class object.
        MatchRow.__init__(
            self,
            id,
            unit_key,
            source_text,
            target_text,
            status,
            previous_source,
            next_source,
            score,
            kind,
            source_match_text,
            placeholder_signature,
        )
        self.page_usage_count = page_usage_count
        self.page_updated_at = page_updated_at

    def __reduce__(self) -> tuple[Any, ...]:
        return (
            _MatchCandidateRow,
            (
                self.id,
                self.unit_key,
                self.source_text,
                self.target_text,
                self.status,
                self.previous_source,
                self.next_source,
                self.score,
                self.kind,
                self.source_match_text,
                self.placeholder_signature,
                self.page_usage_count,
                self.page_updated_at,
            ),
        )


class _BoundedMatchResults:
    """The bounded result set of one match: applicable results up to the limit, the others
    up to a larger cap, kept only to fill the answer.

    Each list keeps the first arrivals of its kind: a later result is dropped once its list is
    at capacity, whatever its score, so arrival order (stage, page, rank in the page) decides.
    """

    _limit: int
    _fallback_limit: int
    _safe: list[MatchResult]
    _fallback: list[MatchResult]

    def __init__(self, limit: int) -> None:
        self._limit = limit
        self._fallback_limit = _candidate_match_limit(limit)
        self._safe = []
        self._fallback = []

    @property
    def full(self) -> bool:
        # Held non-applicable results never fill the set: they only pad a short answer.
        return len(self._safe) >= self._limit

    def add(self, results: Iterable[MatchResult]) -> None:
        for result in results:
            if result.can_apply:
                if len(self._safe) < self._limit:
                    self._safe.append(result)
            elif len(self._fallback) < self._fallback_limit:
                self._fallback.append(result)

    def finish(self) -> list[MatchResult]:
        ranked = [*self._safe, *self._fallback]
        # A reversed stable sort keeps equal keys in arrival order.
        ranked.sort(key=_sort_key, reverse=True)
        return ranked[: self._limit]


# Headroom of non-applicable candidates beyond the limit, and the largest page of a stage.
_CANDIDATE_HEADROOM_FACTOR: Final = 3
_MIN_CANDIDATE_HEADROOM: Final = 16
_MAX_CANDIDATE_HEADROOM: Final = 1000
_MAX_MATCH_PAGE_SIZE: Final = 512


def _candidate_match_limit(limit: int) -> int:
    """How many results a match of `limit` keeps in all: `limit` plus a clamped headroom."""
    headroom = min(
        max(limit * _CANDIDATE_HEADROOM_FACTOR, _MIN_CANDIDATE_HEADROOM), _MAX_CANDIDATE_HEADROOM
    )
    return limit + headroom


def _match_page_size(limit: int) -> int:
    """The rows that every candidate page of a match of `limit` asks for."""
    return min(_candidate_match_limit(limit), _MAX_MATCH_PAGE_SIZE)


# The unit columns follow the staging table, not `UnitInsertRow`: the three match-key columns
# come right after the source text.
_COPY_UNITS: Final = """
COPY tmp_vemra_units (
    load_id,
    id,
    unit_key,
    source_text,
    source_match_text,
    placeholder_signature,
    placeholder_index_version,
    target_text,
    source_locale,
    target_locale,
    status,
    previous_source,
    next_source,
    project,
    domain,
    usage_count,
    plural_variant,
    plural_count,
    plural_category,
    extensions
) FROM STDIN
"""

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

_DEFAULT_REINDEX_BATCH_BYTES: Final = 16777216
# The placeholder engine's own input limit.
_MAX_REINDEX_SOURCE_BYTES: Final = 67108864
_DEFAULT_LOAD_BATCH_BYTES: Final = 16777216

# Measures the JSON columns of the load-size estimate; it keeps no state between uses.
_COMPACT_JSON_ENCODER: Final = JSONEncoder(ensure_ascii=False, separators=(",", ":"))

_COPY_TAGS: Final = """
COPY tmp_vemra_tags (
    load_id,
    source_locale,
    tag_id,
    tag_type,
    position,
    tag_order,
    attribute_data,
    pair_id,
    original_name,
    original_text,
    attributes,
    is_source
) FROM STDIN
"""

_COPY_PARTS: Final = """
COPY tmp_vemra_parts (
    load_id,
    source_locale,
    is_source,
    position,
    part_type,
    value
) FROM STDIN
"""

_COPY_COMMENTS: Final = """
COPY tmp_vemra_comments (
    load_id,
    source_locale,
    context,
    timestamp,
    context_key,
    system,
    project,
    creator_id,
    extensions
) FROM STDIN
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

# Matching. The threshold of the `%` operator holds for the rest of the transaction.
_SET_MATCH_THRESHOLD: Final = "SELECT set_config('pg_trgm.similarity_threshold', %s, true)"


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
        async with self._pools.writer.connection() as conn, conn.cursor() as cur:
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
                self._partitioned = partitioned
            else:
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
                self._partitioned = existing_partitioned
                for target_version in range(version + 1, CURRENT_VERSION + 1):
                    migration = MIGRATIONS.get(target_version)
                    if migration is None:
                        raise RuntimeError(
                            "No database migration is available for version "
                            + str(target_version)
                        )
                    logger.info("Migrating vemra database schema to version %d", target_version)
                    await cur.execute(migration)
                    await cur.execute(_RECORD_MIGRATION, (str(target_version),))
        await self.reindex_placeholders()
        async with self._pools.writer.connection() as conn, conn.cursor() as cur:
            # A migrated database gets its match indexes here, which another set-up could be
            # creating at the same time.
            await cur.execute(_SETUP_LOCK)
            await cur.execute(CREATE_PLACEHOLDER_INDEXES)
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

        Limits, as built: a stale row whose source exceeds 64 MiB fails every run when the run
        reaches it (the message names its id: fix or delete that row), and with it every later
        `setup()`; a reindex and a concurrent load lock rows in different orders and may
        deadlock, so run `setup()` before loading; the rows a pass locked beyond its byte cut
        stay locked until that pass commits.
        """
        if batch_size < 1:
            raise ValueError("batch_size must be at least 1")
        if max_batch_bytes < 1:
            raise ValueError("max_batch_bytes must be at least 1")
        count = 0
        exhausted = False
        while not exhausted:
            async with (
                self._pools.writer.connection() as conn,
                conn.transaction(),
                conn.cursor() as cur,
            ):
                await cur.execute(_FETCH_PLACEHOLDER_REINDEX_BATCH, (batch_size,))
                locked = await cur.fetchall()
                if not locked:
                    exhausted = True
                else:
                    ids, locales = _bounded_reindex_keys(locked, max_batch_bytes)
                    await cur.execute(_FETCH_PLACEHOLDER_REINDEX_SOURCES, (ids, locales))
                    sources = [
                        (str(row[0]), str(row[1]), str(row[2])) for row in await cur.fetchall()
                    ]
                    if len(sources) != len(ids):
                        raise RuntimeError("placeholder reindex source rows changed while locked")
                    batch = await asyncio.to_thread(_canonicalize_reindex_batch, sources)
                    await cur.execute(
                        _UPDATE_PLACEHOLDER_REINDEX_BATCH, (PLACEHOLDER_INDEX_VERSION, *batch)
                    )
                    count += len(sources)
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
        """The best stored translations of `source`, at most `limit`, best first.

        A non-empty `tag_signature` stands for the query's tags, else the one of
        `source_tags`; context is required when either neighbouring source is non-empty. The
        whole search runs on one reader connection, in one transaction.
        """
        _check_match_bounds(limit, threshold)
        if tag_signature:
            signature = tag_signature
        elif source_tags is not None:
            signature = tags_signature_from_tags(source_tags)
        else:
            signature = ()
        require_context = previous_source != "" or next_source != ""
        logger.debug(
            "Matching source_locale=%s target_locale=%s limit=%d threshold=%.2f",
            source_locale,
            target_locale,
            limit,
            threshold,
        )
        async with self._pools.reader.connection() as conn:
            results = await self._match_results_on_connection(
                conn,
                source,
                source_locale,
                target_locale,
                previous_source,
                next_source,
                limit,
                threshold,
                require_context,
                require_tags,
                signature,
            )
        logger.debug("Match returned %d results", len(results))
        return results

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
        """One result list per input, in input order; the inputs are drawn one at a time.

        A memory in pipeline mode runs the whole batch on one reader connection in the
        driver's pipeline mode, and so in one transaction: a long batch holds that
        transaction open, and any failure drops every result. Otherwise each input goes
        through `match`. Tags are never required.
        """
        _check_match_bounds(limit, threshold)
        results: list[list[MatchResult]] = []
        input_iterator = iter(inputs)
        hinted_total = length_hint(input_iterator)
        total = hinted_total if hinted_total > 0 else None
        suffix = "" if total is None else " for " + str(hinted_total) + " queries"
        logger.debug("Running batch match%s", suffix)
        if self._pipeline:
            async with self._pools.reader.connection() as conn, conn.pipeline():
                for item in tqdm(
                    input_iterator,
                    total=total,
                    desc="Matching",
                    unit="queries",
                    disable=not progress,
                ):
                    results.append(
                        await self._match_from_input_on_connection(conn, item, limit, threshold)
                    )
            return results
        for item in tqdm(
            input_iterator, total=total, desc="Matching", unit="queries", disable=not progress
        ):
            results.append(await self._match_from_input(item, limit, threshold))
        return results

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
        source, source_locale, target_locale, previous_source, next_source = (
            _match_input_values(item)
        )
        return await self.match(
            source=source,
            source_locale=source_locale,
            target_locale=target_locale,
            previous_source=previous_source,
            next_source=next_source,
            limit=limit,
            threshold=threshold,
        )

    async def _match_from_input_on_connection(
        self, conn: Connection, item: MatchInput, limit: int, threshold: float
    ) -> list[MatchResult]:
        source, source_locale, target_locale, previous_source, next_source = (
            _match_input_values(item)
        )
        return await self._match_results_on_connection(
            conn,
            source,
            source_locale,
            target_locale,
            previous_source,
            next_source,
            limit,
            threshold,
            previous_source != "" or next_source != "",
            False,
            (),
        )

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
        """The ranked results of one query on the caller's connection and transaction.

        Stages in order, each read in keyset pages into one bounded set, until the set holds
        `limit` applicable results: in-context exact (only with `require_context`), exact
        (without the rows the first stage could return), fuzzy (most similar first). The
        trigram threshold is set for the rest of the caller's transaction.

        As built: a threshold of 0.0 is accepted, but the fuzzy set then depends on the plan
        (the trigram index visits only rows that share a trigram with the query). The
        in-context statement compares contexts with SQL `lower()`, while the classification
        case-folds and collapses white space, so a row of the exact stage can still come out
        "ice". The similarity is a float4 compared with a double threshold: a similarity equal
        to a threshold without an exact binary form (0.7) is excluded, alike by `%` and `>=`.
        """
        query_match = canonical_match_text(source)
        page_size = _match_page_size(limit)
        retained = _BoundedMatchResults(limit)
        async with conn.cursor() as cur:
            # set_config takes text: the shortest form that reads back as the same float.
            await cur.execute(_SET_MATCH_THRESHOLD, (repr(float(threshold)),))
        leading = (
            query_match.text,
            query_match.text,
            query_match.signature,
            source_locale,
            target_locale,
            previous_source,
            next_source,
        )
        if require_context:
            await self._scan_exact_match_pages(
                conn,
                leading,
                ICE_MATCH_QUERY,
                retained,
                page_size,
                source,
                source_locale,
                previous_source,
                next_source,
                require_context,
                require_tags,
                source_tag_signature,
            )
        if not retained.full:
            await self._scan_exact_match_pages(
                conn,
                (*leading, require_context),
                MATCH_QUERY,
                retained,
                page_size,
                source,
                source_locale,
                previous_source,
                next_source,
                require_context,
                require_tags,
                source_tag_signature,
            )
        fuzzy_leading = (
            query_match.text,
            query_match.text,
            query_match.signature,
            source_locale,
            target_locale,
            float(threshold),
        )
        after_score: float | None = None
        after_usage_count: int | None = None
        after_updated_at: object = None
        after_id: str | None = None
        while not retained.full:
            rows = await self._fetch_match_page(
                conn,
                FUZZY_MATCH_QUERY,
                (
                    *fuzzy_leading,
                    after_score,
                    after_usage_count,
                    after_updated_at,
                    after_id,
                    page_size,
                ),
            )
            if not rows:
                break
            await self._retain_match_page(
                conn,
                retained,
                rows,
                source,
                source_locale,
                previous_source,
                next_source,
                require_context,
                require_tags,
                source_tag_signature,
            )
            if retained.full or len(rows) < page_size:
                break
            last = rows[-1]
            if last.page_updated_at is None:
                raise RuntimeError("database fuzzy-match page is missing its ordering timestamp")
            after_score = last.score
            after_usage_count = last.page_usage_count
            after_updated_at = last.page_updated_at
            after_id = last.id
        return retained.finish()

    async def _scan_exact_match_pages(
        self,
        conn: Connection,
        query_params: tuple[object, ...],
        query: str,
        retained: _BoundedMatchResults,
        page_size: int,
        source: str,
        source_locale: str,
        previous_source: str,
        next_source: str,
        require_context: bool,
        require_tags: bool,
        source_tag_signature: TagSignature,
    ) -> None:
        """Read one exact stage page by page into `retained` until it is full or the stage
        runs out; each page continues below the last row of the one before."""
        after_usage_count: int | None = None
        after_updated_at: object = None
        after_id: str | None = None
        while not retained.full:
            rows = await self._fetch_match_page(
                conn,
                query,
                (*query_params, after_usage_count, after_updated_at, after_id, page_size),
            )
            if not rows:
                return
            await self._retain_match_page(
                conn,
                retained,
                rows,
                source,
                source_locale,
                previous_source,
                next_source,
                require_context,
                require_tags,
                source_tag_signature,
            )
            if retained.full or len(rows) < page_size:
                return
            last = rows[-1]
            if last.page_updated_at is None:
                raise RuntimeError("database exact-match page is missing its ordering timestamp")
            after_usage_count = last.page_usage_count
            after_updated_at = last.page_updated_at
            after_id = last.id

    async def _fetch_match_page(
        self, conn: Connection, query: str, params: tuple[object, ...]
    ) -> list[_MatchCandidateRow]:
        # Prepared: the text stays the same from page to page and match to match.
        async with conn.cursor(row_factory=class_row(_MatchCandidateRow)) as cur:
            await cur.execute(query, params, prepare=True)
            return await cur.fetchall()

    async def _retain_match_page(
        self,
        conn: Connection,
        retained: _BoundedMatchResults,
        rows: list[_MatchCandidateRow],
        source: str,
        source_locale: str,
        previous_source: str,
        next_source: str,
        require_context: bool,
        require_tags: bool,
        source_tag_signature: TagSignature,
    ) -> None:
        if require_tags:
            candidate_signatures = await self._candidate_tag_signatures_on_connection(
                rows, source_locale, conn
            )
        else:
            candidate_signatures = {}
        retained.add(
            rows_to_match_results(
                rows,
                source,
                previous_source,
                next_source,
                require_context,
                require_tags,
                source_tag_signature,
                candidate_signatures,
            )
        )

    async def _candidate_tag_signatures(
        self, rows: Iterable[MatchRow], source_locale: str
    ) -> dict[str, TagSignature]:
        async with self._pools.reader.connection() as conn:
            return await self._candidate_tag_signatures_on_connection(rows, source_locale, conn)

    async def _candidate_tag_signatures_on_connection(
        self, rows: Iterable[MatchRow], source_locale: str, conn: Connection
    ) -> dict[str, TagSignature]:
        """The source-side tag signature of each candidate unit, keyed by the rows' own ids
        in first-seen order, from one statement; a unit without such tags has the empty one.

        An id that the server writes in another form (upper case, say) keeps the empty
        signature and the server's form follows the requested ids as a key of its own.
        """
        signatures: dict[str, list[tuple[str, str]]] = {}
        for row in rows:
            signatures.setdefault(row.id, [])
        ids = list(signatures)
        async with conn.cursor() as cur:
            await cur.execute(FETCH_TAG_SIGNATURES_QUERY, (ids, source_locale))
            # Rows must be plain tuples: the compiled loop refuses any other row shape.
            for found in await cur.fetchall():
                signatures.setdefault(str(found[0]), []).append((str(found[1]), str(found[2])))
        return {unit_id: tag_rows_signature(pairs) for unit_id, pairs in signatures.items()}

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


def _check_match_bounds(limit: int, threshold: float) -> None:
    if limit < 1:
        raise ValueError("limit must be at least 1")
    if threshold < 0.0 or threshold > 1.0:
        raise ValueError("threshold must be between 0.0 and 1.0")


def _required_match_value(item: MatchInput, key: str) -> str:
    """The string under `key`, looked up in the dictionary's own entries (a subclass's `get`
    or `__missing__` is never asked). Any other value counts as missing, a number too."""
    value = dict.get(cast(dict[str, object], item), key)
    if isinstance(value, str):
        return value
    raise ValueError("match input is missing " + repr(key))


def _optional_match_value(item: MatchInput, key: str) -> str:
    """The string under `key`, or '' when the key is absent; a None or any other value is
    refused."""
    value = dict.get(cast(dict[str, object], item), key, "")
    if isinstance(value, str):
        return value
    from vemra.messages.message_format import _type_name

    raise TypeError("str object expected; got " + _type_name(value))


def _match_input_values(item: MatchInput) -> tuple[str, str, str, str, str]:
    """Source, locales and neighbouring sources of a batch input, read in this order."""
    return (
        _required_match_value(item, "source"),
        _required_match_value(item, "source_locale"),
        _required_match_value(item, "target_locale"),
        _optional_match_value(item, "previous_source"),
        _optional_match_value(item, "next_source"),
    )
