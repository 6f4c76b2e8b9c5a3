"""The translation memory: one object over a pair of pools, a writer pool and a reader pool.

Every operation is a coroutine method of `TranslationMemory`; the public ones have a blocking
`_sync` twin. A memory made by `connect_sync` keeps the event loop that opened its pools and
runs every twin on it: the pools' background workers (which replace lost connections) live on
that loop and would die with a loop made for one call.

A load stages its rows with COPY: the `_COPY_...` statements name the columns of the staging
tables that `db/schema.py` declares, each row is built once as a tuple in that order, and the
size estimate measures that same tuple. `TranslationMemory` is laid out in sections by
operation, each private helper under the methods that use it.
"""

from __future__ import annotations

import asyncio
import re
import threading
from collections import deque
from collections.abc import (
    Awaitable,
    Callable,
    Coroutine,
    Generator,
    Iterable,
    Iterator,
    Sequence,
)
from contextlib import AsyncExitStack
from dataclasses import dataclass, field
from dataclasses import fields as dataclass_fields
from functools import partial
from json import JSONEncoder
from operator import length_hint
from time import perf_counter
from typing import TYPE_CHECKING, Any, Final, Protocol, TypeAlias, TypeVar, cast  # noqa: F401

from psycopg import AsyncConnection, AsyncCursor
from psycopg.errors import LockNotAvailable, UndefinedTable
from psycopg.pq import TransactionStatus
from psycopg.rows import AsyncRowFactory, BaseRowFactory, RowMaker, class_row
from psycopg.sql import SQL, Identifier, Literal
from psycopg.types.json import Jsonb
from psycopg_pool import AsyncConnectionPool
from tqdm import tqdm

from vemra.core.logger import logger
from vemra.data.structure import (
    BaseStructure,
    Data,
    StreamingStructure,
    Tags,
    TargetData,
    TargetTags,
)
from vemra.db.matching import (
    PLACEHOLDER_INDEX_VERSION,
    TagSignature,
    _sort_key,
    canonical_match_text,
    rows_to_match_results,
    tag_rows_signature,
    tags_signature_from_tags,
)
from vemra.db.models import (
    CommentFetchRow,
    CommentInsertRow,
    JsonDict,
    LoadStats,
    MatchInput,
    MatchRow,
    PartFetchRow,
    PartInsertRow,
    SerializedUnit,
    TagFetchRow,
    TagInsertRow,
    UnitFetchRow,
    UnitInsertRow,
    UnitWithChildren,
)
from vemra.db.queries import (
    COUNT_MAPPED_UNITS_QUERY,
    DELETE_MAPPED_COMMENTS_QUERY,
    DELETE_MAPPED_PARTS_QUERY,
    DELETE_MAPPED_STAGED_UNITS_QUERY,
    DELETE_MAPPED_TAGS_QUERY,
    EXACT_THEN_FUZZY_MATCH_QUERY,
    FETCH_COMMENTS_FOR_UNITS_QUERY,
    FETCH_PARTS_FOR_UNITS_QUERY,
    FETCH_TAG_SIGNATURES_QUERY,
    FETCH_TAGS_FOR_UNITS_QUERY,
    FETCH_UNIT_BY_KEY_QUERY,
    FETCH_UNITS_BY_SOURCE_QUERY,
    FETCH_UNITS_BY_SOURCE_TARGETS_QUERY,
    FETCH_UNITS_QUERY,
    FUZZY_MATCH_QUERY,
    ICE_MATCH_QUERY,
    INSERT_COMMENTS_QUERY,
    INSERT_PARTS_QUERY,
    INSERT_TAGS_QUERY,
    MAP_EXISTING_UNTRANSLATED_QUERY,
    MATCH_QUERY,
    UPDATE_EXISTING_UNTRANSLATED_QUERY,
    UPSERT_UNITS_QUERY,
)
from vemra.db.schema import (
    _STAGED_COMMENT_COLUMNS,
    _STAGED_PART_COLUMNS,
    _STAGED_TAG_COLUMNS,
    _STAGED_UNIT_COLUMNS,
    CREATE_EXTENSIONS,
    CREATE_META_TABLE,
    CREATE_PLACEHOLDER_INDEXES,
    CREATE_TEMP_COMMENTS,
    CREATE_TEMP_PARTS,
    CREATE_TEMP_TAGS,
    CREATE_TEMP_UNIT_MAP,
    CREATE_TEMP_UNITS,
    CURRENT_VERSION,
    MIGRATIONS,
    partition_name_for_locale,
    schema_for_partitioning,
)
from vemra.db.serialization import _unstorable_unit, deserialize_unit, iter_serialized_units
from vemra.tabular import parse_base_lang
from vemra.types.match import MatchResult

_T_co = TypeVar("_T_co", covariant=True)


# ---------------------------------------------------------------------------------------------
# Connection and row types


class _AsyncContext(Protocol[_T_co]):
    async def __aenter__(self) -> _T_co: ...

    async def __aexit__(
        self, exc_type: object | None, exc_value: object | None, traceback: object | None
    ) -> None: ...


class _UnitCursor(Protocol):
    async def execute(self, query: str, params: tuple[str, str]) -> object: ...

    def __aiter__(self) -> _UnitCursor: ...

    async def __anext__(self) -> UnitFetchRow: ...

    async def fetchmany(self, size: int = 0) -> list[UnitFetchRow]: ...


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


# ---------------------------------------------------------------------------------------------
# Ranking of match results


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

    @property
    def missing(self) -> int:
        """The applicable results that the set still lacks."""
        return self._limit - len(self._safe)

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


# ---------------------------------------------------------------------------------------------
# Statements, limits and settings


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


def _copy_statement(table: str, columns: tuple[tuple[str, str], ...]) -> str:
    """The COPY of a staging table, its columns named in the table's order."""
    names = ",\n".join("    " + name for name, _ in columns)
    return "\nCOPY " + table + " (\n" + names + "\n) FROM STDIN\n"


# The unit columns follow the staging table, not `UnitInsertRow`: the three match-key columns
# come right after the source text.
_COPY_UNITS: Final = _copy_statement("tmp_vemra_units", _STAGED_UNIT_COLUMNS)

# Placeholder reindexing. The bound 1 is the placeholder index version that the update writes.
# The order is the reindex index's own, its columns named through the table: a bare "id" would
# be the text output column, which no index serves, so each pass would sort every stale row.
# Stale rows all hold version 0, so the version in front leaves the order as it was.
_FETCH_PLACEHOLDER_REINDEX_BATCH: Final = """
SELECT id::text, source_locale, octet_length(source_text)
FROM translation_units
WHERE placeholder_index_version < 1
ORDER BY
    translation_units.placeholder_index_version,
    translation_units.source_locale,
    translation_units.id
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
_COMPACT_JSON_ENCODER: Final = JSONEncoder(
    ensure_ascii=False, separators=(",", ":"), allow_nan=False
)
# The escape of U+0000 in encoded JSON: "\u0000" behind an even run of backslashes.
_JSON_NUL_RE: Final = re.compile(r"(?<!\\)(?:\\\\)*\\u0000")
# The range of the INTEGER columns of a load's rows.
_MIN_STORED_INTEGER: Final = -2147483648
_MAX_STORED_INTEGER: Final = 2147483647

_COPY_TAGS: Final = _copy_statement("tmp_vemra_tags", _STAGED_TAG_COLUMNS)

_COPY_PARTS: Final = _copy_statement("tmp_vemra_parts", _STAGED_PART_COLUMNS)

_COPY_COMMENTS: Final = _copy_statement("tmp_vemra_comments", _STAGED_COMMENT_COLUMNS)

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
# The indexes that `CREATE_PLACEHOLDER_INDEXES` creates, by name, and whether all of them exist.
_MATCH_INDEX_NAMES: Final = ("idx_tu_match_source_trgm", "idx_tu_match_exact", "idx_tu_match_ice")
_MATCH_INDEXES_PRESENT: Final = (
    "SELECT bool_and(to_regclass(name) IS NOT NULL) FROM unnest(%s::text[]) AS name"
)
# Set-ups of one database take turns: two that created or migrated it at once would race in
# CREATE EXTENSION, CREATE TABLE and CREATE INDEX, and one would fail on a catalog key. The key
# is fixed ("vemra" in ASCII); the lock ends with its transaction.
_SETUP_LOCK: Final = "SELECT pg_advisory_xact_lock(508857644641)"

# The JSON columns of a load travel in the compact form that the size estimate measures. The
# measuring encoder renders nothing that is sent, so the copy has an encoder of its own.
_COPY_JSON_ENCODER: Final = JSONEncoder(ensure_ascii=False, separators=(",", ":"))

# Python's `str.lower` and the server's `lower()` differ on some letters (a final sigma, a
# dotted capital I), so two staged rows that the batch's de-duplication keeps apart may be one
# row to the de-duplication constraint, and the merge would meet it twice in one statement.
# The first staged row of each key under the constraint's own expressions wins, as in the
# batch's de-duplication; untranslated rows, which the constraint never joins, are the same
# unit only under the same unit key (a NULL target partitions with the NULL targets). A table
# freshly emptied and filled by one COPY keeps its rows in COPY order, so `ctid` gives that
# order.
_DELETE_SERVER_DUPLICATES: Final = """
DELETE FROM tmp_vemra_units
WHERE ctid = ANY (ARRAY(
    SELECT ranked.ctid
    FROM (
        SELECT ctid, row_number() OVER (
            PARTITION BY
                source_locale,
                target_locale,
                md5(lower(source_text)),
                md5(
                    lower(source_text)
                    || '|' || lower(previous_source)
                    || '|' || lower(next_source)
                ),
                target_text,
                CASE WHEN target_text IS NULL THEN unit_key END
            ORDER BY ctid
        ) AS arrival
        FROM tmp_vemra_units
    ) AS ranked
    WHERE ranked.arrival > 1
));
"""

# Loads of one source locale take turns. Two at once would both find a new locale without its
# partition and both create it (the second fails on the table's name), and neither would see
# the other's untranslated units, which no constraint joins, so both would insert them. The
# two-key form keeps these locks apart from the set-up lock; the first key is "vemra" in ASCII
# cut to 32 bits, the second the locale's hash. The lock ends with the load's transaction.
_LOAD_LOCK: Final = "SELECT pg_advisory_xact_lock(508857644, hashtext(%s::text))"
# A new partition: a table of the unit table's shape (columns, defaults, generated columns,
# constraints), attached for its locale; the attach builds its indexes and keys as a partition
# made by CREATE TABLE ... PARTITION OF has them.
_PARTITION_ATTACHED: Final = (
    "SELECT EXISTS (SELECT 1 FROM pg_inherits AS i JOIN pg_class AS c ON c.oid = i.inhrelid "
    "WHERE i.inhparent = 'translation_units'::regclass AND c.relname = %s)"
)
_CREATE_PARTITION_TABLE: Final = (
    "CREATE TABLE IF NOT EXISTS {} (LIKE translation_units "
    "INCLUDING DEFAULTS INCLUDING GENERATED INCLUDING CONSTRAINTS)"
)
_ATTACH_PARTITION: Final = "ALTER TABLE translation_units ATTACH PARTITION {} FOR VALUES IN ({})"
# How long the attach may keep its place in the lock queue in front of readers (only for its
# own statements), and the waits of the load before it tries again (doubled up to the last).
_PARTITION_LOCK_TIMEOUT: Final = (
    "SELECT current_setting('lock_timeout'), set_config('lock_timeout', '50ms', true)"
)
_RESTORE_LOCK_TIMEOUT: Final = "SELECT set_config('lock_timeout', %s, true)"
_PARTITION_SAVEPOINT: Final = "SAVEPOINT vemra_partition"
_RELEASE_PARTITION_SAVEPOINT: Final = "RELEASE SAVEPOINT vemra_partition"
_ROLLBACK_PARTITION_SAVEPOINT: Final = "ROLLBACK TO SAVEPOINT vemra_partition"
_PARTITION_RETRY_SECONDS: Final = 0.05
_PARTITION_RETRY_MAX_SECONDS: Final = 0.5
# A load's statements are short index probes, which JIT compilation (set off by the planner's
# estimates over many partitions) only slows down.
_LOAD_SETTINGS: Final = "SELECT set_config('jit', 'off', true)"

# Matching. The threshold of the `%` operator holds for the rest of the transaction.
# The kind column of the exact stage's rows, which sets them apart from the fuzzy ones that
# may follow them in one page.
_EXACT_ROW_KIND: Final = "exact"
_SET_MATCH_THRESHOLD: Final = "SELECT set_config('pg_trgm.similarity_threshold', %s, true)"
# The first exact and fuzzy pages in one statement are planned generically from their first
# run: a plan for the values would estimate the trigram operator against the column's
# statistics (about 2 ms) for every exact match, only to leave the fuzzy part unread. Above a
# threshold of 0.0 the rows do not depend on the plan; the setting ends with the statement's
# implicit transaction.
_SET_MATCH_THRESHOLD_GENERIC_PLAN: Final = (
    "SELECT set_config('pg_trgm.similarity_threshold', %s, true), "
    "set_config('plan_cache_mode', 'force_generic_plan', true)"
)
# A fuzzy page of its own is planned for its values: a generic plan cannot tell a handful of
# candidates from nearly every row of the locale (sources that differ by an id), and then
# scans them all through the trigram index on one process, several times slower than the plan
# for the values, which reads them in parallel.
_SET_MATCH_THRESHOLD_CUSTOM_PLAN: Final = (
    "SELECT set_config('pg_trgm.similarity_threshold', %s, true), "
    "set_config('plan_cache_mode', 'force_custom_plan', true)"
)
# A pipelined batch sends the first pages of this many inputs before it reads any of them.
_MATCH_BATCH_CHUNK: Final = 64
# The chunks of one batch that are matched at once, each on a reader connection of its own, at
# most: the reader pool's size caps them as well.
_MAX_BATCH_LANES: Final = 4


# Streams open at the same time each hold a connection of their own, so the name never meets
# itself on one connection.
_STREAM_CURSOR_NAME: Final = "vemra_stream"


# ---------------------------------------------------------------------------------------------
# The pools and the blocking calls' event loop


@dataclass(slots=True)
class WriterReaderPool:
    """The writer pool and the reader pool; `reader` is `writer` itself when reads share it."""

    writer: AsyncConnectionPool
    reader: AsyncConnectionPool
    # The event loop that opened the pools, for the blocking calls (`connect_sync` only). Held
    # here, so that it lives as long as the pools' owner: a memory dropped unclosed takes its
    # loop with it, and a memory made again over the same pools keeps it.
    loop: _PoolLoop | None = field(default=None, repr=False, compare=False)

    # Written out so that it compiles to native code; dataclasses would generate an
    # interpreted one.
    def __init__(self, writer: AsyncConnectionPool, reader: AsyncConnectionPool) -> None:
        self.writer = writer
        self.reader = reader
        self.loop = None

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

    _writer: AsyncConnectionPool
    _reader: AsyncConnectionPool
    _runner: asyncio.Runner
    _lock: threading.Lock
    _closed: bool

    def __init__(
        self, writer: AsyncConnectionPool, reader: AsyncConnectionPool, runner: asyncio.Runner
    ) -> None:
        # The pools, not their pair: the pair holds this loop, which must not hold it back.
        self._writer = writer
        self._reader = reader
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

    def __del__(self) -> None:
        # The memory was dropped unclosed: its pools are closed on their loop, then the loop.
        if self._closed:
            return
        self._closed = True
        try:
            asyncio.get_running_loop()
        except RuntimeError:
            pass
        else:
            # Collected inside a running loop, where no other loop can run: the loop is only
            # closed, and the pools' connections end with the process or the server's timeout.
            logger.warning("An unclosed translation memory was collected inside an event loop")
            self._runner.get_loop().close()
            return
        try:
            # A new pair over the same pools: the memory's own pair is already gone.
            self._runner.run(WriterReaderPool(self._writer, self._reader).close())
        except Exception:
            logger.exception("Closing the pools of an unclosed translation memory failed")
        finally:
            self._runner.close()


def _pool_loop(pools: WriterReaderPool, remove: bool) -> _PoolLoop | None:
    """The loop of `pools`, none when they have none; `remove` detaches it from them."""
    found = pools.loop
    if remove:
        pools.loop = None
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
    pools = memory._pools
    pools.loop = _PoolLoop(pools.writer, pools.reader, runner)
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


# ---------------------------------------------------------------------------------------------
# Batch matching: each input's state, and match pages


# What a pipelined batch does next with one input.
_BATCH_DONE: Final = 0
_BATCH_FUZZY: Final = 1
_BATCH_AGAIN: Final = 2


class _MatchingBar:
    """A batch's progress bar over its inputs, made only when the loop over them starts: a
    pipelined batch holds its first connection, in pipeline mode, before that, so a connection
    that cannot be had leaves no bar drawn."""

    _inputs: Iterator[MatchInput]
    _total: int | None
    _progress: bool

    def __init__(self, inputs: Iterator[MatchInput], total: int | None, progress: bool) -> None:
        self._inputs = inputs
        self._total = total
        self._progress = progress

    def __iter__(self) -> Iterator[MatchInput]:
        return iter(
            tqdm(
                self._inputs,
                total=self._total,
                desc="Matching",
                unit="queries",
                disable=not self._progress,
            )
        )


class _BatchQuery:
    """One input of a pipelined batch: its values, its set of results, the pages sent for it
    and not yet read, and what comes next."""

    source: str
    source_locale: str
    target_locale: str
    previous_source: str
    next_source: str
    limit: int
    page_size: int
    require_context: bool
    key_text: str
    key_signature: str
    retained: _BoundedMatchResults
    pages: list[AsyncCursor[_MatchCandidateRow]]
    state: int
    fuzzy_sent: bool

    def __init__(
        self,
        source: str,
        source_locale: str,
        target_locale: str,
        previous_source: str,
        next_source: str,
        limit: int,
    ) -> None:
        self.source = source
        self.source_locale = source_locale
        self.target_locale = target_locale
        self.previous_source = previous_source
        self.next_source = next_source
        self.limit = limit
        self.page_size = _match_page_size(limit)
        self.require_context = previous_source != "" or next_source != ""
        self.key_text = ""
        self.key_signature = ""
        self.retained = _BoundedMatchResults(limit)
        self.pages = []
        self.state = _BATCH_DONE
        self.fuzzy_sent = False


async def _send_match_page(
    conn: Connection, query: str, params: tuple[object, ...]
) -> AsyncCursor[_MatchCandidateRow]:
    """A match page sent on its own cursor and left unread; the caller reads and closes it."""
    cur = conn.cursor(row_factory=_record_row(_MatchCandidateRow))
    await cur.execute(query, params, prepare=True)
    return cur


async def _fetch_page_with_threshold(
    conn: Connection,
    query: str,
    params: tuple[object, ...],
    threshold_text: str,
    settings: str = _SET_MATCH_THRESHOLD,
) -> list[_MatchCandidateRow]:
    """A page of fuzzy candidates (`query` may read exact ones first) of a connection outside
    a transaction block: the `settings` statement (which sets the threshold) and the page go
    in one pipeline, so they share its implicit transaction and one round trip."""
    async with conn.pipeline():
        async with conn.cursor() as setting:
            await setting.execute(settings, (threshold_text,))
        page = await _send_match_page(conn, query, params)
    # The pipeline's end brought the rows; a client cursor holds nothing else to release.
    rows = await page.fetchall()
    await page.close()
    return rows


async def _first_exact_and_fuzzy_pages(
    conn: Connection,
    leading: tuple[object, ...],
    require_context: bool,
    page_size: int,
    fuzzy_leading: tuple[object, ...],
    threshold_text: str,
) -> tuple[list[_MatchCandidateRow], list[_MatchCandidateRow] | None]:
    """The first exact page and, when it is empty, the first fuzzy one, in one statement on a
    connection outside transaction blocks: the fuzzy stage is next whatever the set holds, and
    it costs no round trip of its own. An exact hit leaves the fuzzy stage to pages of its own,
    planned for their values (see the settings); its first page is then None."""
    below = 1
    rows = await _fetch_page_with_threshold(
        conn,
        EXACT_THEN_FUZZY_MATCH_QUERY,
        (
            *leading,
            require_context,
            None,
            None,
            None,
            page_size,
            *fuzzy_leading,
            None,
            None,
            None,
            None,
            page_size,
            below,
        ),
        threshold_text,
        _SET_MATCH_THRESHOLD_GENERIC_PLAN,
    )
    exact_first = [row for row in rows if row.kind == _EXACT_ROW_KIND]
    if len(exact_first) < below:
        return exact_first, [row for row in rows if row.kind != _EXACT_ROW_KIND]
    return exact_first, None


async def _leave_autocommit(conn: Connection) -> None:
    """Put a connection that ran outside transaction blocks back into transaction mode. One
    that a failure left in another state is closed, and its pool replaces it."""
    if conn.closed:
        return
    if conn.pgconn.transaction_status == TransactionStatus.IDLE:
        await conn.set_autocommit(False)
    else:
        await conn.close()


# ---------------------------------------------------------------------------------------------
# The memory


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

    # --- Set-up and reindex -----------------------------------------------------------------------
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
        """Blocking twin of `setup`; returns None.

        It takes the same arguments. The coroutine runs to its end on the memory's own event loop
        when `connect_sync` opened the memory, else on a new one. It cannot be called from a running
        event loop (`RuntimeError`, the coroutine left unrun)."""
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
        """Blocking twin of `reindex_placeholders`; returns the rows rewritten.

        It takes the same arguments. The coroutine runs to its end on the memory's own event loop
        when `connect_sync` opened the memory, else on a new one. It cannot be called from a running
        event loop (`RuntimeError`, the coroutine left unrun)."""
        return _run_blocking(
            self._pools,
            self.reindex_placeholders(batch_size=batch_size, max_batch_bytes=max_batch_bytes),
        )

    # --- Load -------------------------------------------------------------------------------------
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
        """Store `document` in one transaction; nothing of it is visible before the commit,
        and nothing of a failed or cancelled load stays.

        Its units go in batches of at most `batch_size` rows and `max_batch_bytes` of
        estimated COPY text, each merged into the stored units. Limits, as built: the first
        load of a new source locale attaches its partition, and holds a lock on the default
        partition until it commits (matches wait; reads and streams of other locales go on);
        while a stream or a read of the default partition is open, the load waits for it
        and matches do not; loads of one source locale take turns; `max_batch_bytes` bounds
        the estimate, not the bytes sent; the progress total counts units while the bar ticks
        per unit and target locale; within a batch the first unit of a key wins, across
        batches the last.
        """
        if batch_size < 1:
            raise ValueError("batch_size must be at least 1")
        if max_batch_bytes < 1:
            raise ValueError("max_batch_bytes must be at least 1")
        start = perf_counter()
        source_locale = document.source_locale
        units_read = 0
        units_written = 0
        total = len(document.data) if isinstance(document, BaseStructure) else None
        target_locale = document.target_locale
        logger.info(
            "Loading data (source_locale=%s, target_locale=%s)",
            source_locale,
            target_locale if target_locale else ",".join(document.target_locales),
        )
        serialized_units = cast(
            Generator[SerializedUnit],
            iter_serialized_units(document, project=project, domain=domain),
        )
        # Held until the records are closed: dropped while an exception unwinds, the batches
        # would close the records (through the bar) before the roll-back.
        batches: Generator[list[SerializedUnit]] | None = None
        try:
            progress_units = tqdm(
                serialized_units,
                total=total,
                desc="Loading TM",
                unit="units",
                disable=not progress,
            )
            # The contexts are left after the handler, never inside it (see `_leave_stack`).
            stack = AsyncExitStack()
            failure: BaseException | None = None
            try:
                conn = await stack.enter_async_context(self._pools.writer.connection())
                await stack.enter_async_context(conn.transaction())
                await self._begin_load(conn, source_locale)
                await self._ensure_partition(conn, source_locale)
                await self._create_temp_tables(conn)
                batches = _iter_load_batches(
                    progress_units, batch_size=batch_size, max_batch_bytes=max_batch_bytes
                )
                for batch in batches:
                    units_read += len(batch)
                    deduped = _deduplicate_batch(batch)
                    logger.debug("Flushing batch of %d units", len(deduped))
                    units_written += await self._flush_batch(conn, deduped, source_locale)
            except BaseException as error:
                failure = _with_schema_hint(error)
            try:
                await _leave_stack(stack, failure)
            finally:
                progress_units.close()
        finally:
            serialized_units.close()
            if batches is not None:
                batches.close()
        stats = LoadStats(
            units_read=units_read, units_written=units_written, seconds=perf_counter() - start
        )
        logger.info(
            "Loaded %d units (%d written) in %.2fs",
            stats.units_read,
            stats.units_written,
            stats.seconds,
        )
        return stats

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
        """Blocking twin of `load`; returns its `LoadStats`.

        It takes the same arguments. The coroutine runs to its end on the memory's own event loop
        when `connect_sync` opened the memory, else on a new one. It cannot be called from a running
        event loop (`RuntimeError`, the coroutine left unrun)."""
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

    async def _begin_load(self, conn: Connection, source_locale: str) -> None:
        """Open a load in the caller's transaction: wait for any other load of the same
        source locale to end, and keep JIT compilation off for its statements."""
        async with conn.cursor() as cur:
            await cur.execute(_LOAD_SETTINGS)
            await cur.execute(_LOAD_LOCK, (source_locale,))

    async def _ensure_partition(self, conn: Connection, source_locale: str) -> None:
        """Give the source locale its own partition, recorded in the metadata table, within
        the caller's transaction; a flat memory has none."""
        if not self._partitioned:
            return
        partition_name = partition_name_for_locale(source_locale)
        logger.debug(
            "Ensuring partition %s for source_locale=%s", partition_name, source_locale
        )
        delay = _PARTITION_RETRY_SECONDS
        while not await _partition_attached(conn, partition_name):
            if await _attach_partition(conn, partition_name, source_locale):
                break
            await asyncio.sleep(delay)
            delay = min(delay * 2, _PARTITION_RETRY_MAX_SECONDS)
        async with conn.cursor() as cur:
            await cur.execute(
                "INSERT INTO _vemra_meta (key, value)\n"
                "VALUES (%s, %s)\n"
                "ON CONFLICT (key) DO UPDATE SET value = EXCLUDED.value",
                ("partition:" + source_locale, partition_name),
            )

    async def _create_temp_tables(self, conn: Connection) -> None:
        """Create the five staging tables of a load; they go with the caller's transaction."""
        async with conn.cursor() as cur:
            await cur.execute(CREATE_TEMP_UNITS)
            await cur.execute(CREATE_TEMP_TAGS)
            await cur.execute(CREATE_TEMP_PARTS)
            await cur.execute(CREATE_TEMP_COMMENTS)
            await cur.execute(CREATE_TEMP_UNIT_MAP)

    async def _flush_batch(
        self, conn: Connection, batch: list[SerializedUnit], source_locale: str
    ) -> int:
        """Stage one batch of `source_locale` by COPY and merge it into the stored units; the
        number of the batch's units that are stored."""
        async with conn.cursor() as cur:
            await cur.execute(
                "TRUNCATE tmp_vemra_units, tmp_vemra_tags, tmp_vemra_parts, "
                "tmp_vemra_comments, tmp_vemra_unit_map"
            )
            async with cur.copy(_COPY_UNITS) as copy:
                for item in batch:
                    await copy.write_row(_unit_row(item.unit))
            await cur.execute(_DELETE_SERVER_DUPLICATES)
            has_tags = False
            has_parts = False
            has_comments = False
            for item in batch:
                has_tags = has_tags or bool(item.tags)
                has_parts = has_parts or bool(item.parts)
                has_comments = has_comments or bool(item.comments)
            if has_tags:
                async with cur.copy(_COPY_TAGS) as copy:
                    for item in batch:
                        for tag in item.tags:
                            await copy.write_row(_tag_row(tag))
            if has_parts:
                async with cur.copy(_COPY_PARTS) as copy:
                    for item in batch:
                        for part in item.parts:
                            await copy.write_row(_part_row(part))
            if has_comments:
                async with cur.copy(_COPY_COMMENTS) as copy:
                    for item in batch:
                        for comment in item.comments:
                            await copy.write_row(_comment_row(comment))
            locale = (source_locale,)
            await cur.execute(UPDATE_EXISTING_UNTRANSLATED_QUERY, locale)
            await cur.execute(MAP_EXISTING_UNTRANSLATED_QUERY, locale)
            await cur.execute(DELETE_MAPPED_STAGED_UNITS_QUERY)
            await cur.execute(UPSERT_UNITS_QUERY)
            await cur.execute(DELETE_MAPPED_TAGS_QUERY)
            await cur.execute(DELETE_MAPPED_PARTS_QUERY)
            await cur.execute(DELETE_MAPPED_COMMENTS_QUERY)
            await cur.execute(INSERT_TAGS_QUERY)
            await cur.execute(INSERT_PARTS_QUERY)
            await cur.execute(INSERT_COMMENTS_QUERY)
            await cur.execute(COUNT_MAPPED_UNITS_QUERY)
            row: tuple[object, ...] | None = await cur.fetchone()
            if row is None:
                count = 0
            else:
                value = row[0]
                count = value if isinstance(value, int) else int(str(value), 10)
        return count

    # --- Match ------------------------------------------------------------------------------------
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
        whole search runs on one reader connection: in pipeline mode outside transaction
        blocks (each page one round trip, in one pipeline with the threshold: an empty first
        exact page brings the first fuzzy one; after an exact hit the fuzzy pages go on their
        own, planned for their values), otherwise in one transaction.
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
        results: list[MatchResult] = []
        failure: BaseException | None = None
        async with self._pools.reader.connection() as conn:
            # In pipeline mode the search runs outside a transaction block: a page is then one
            # round trip, with no BEGIN and COMMIT around it (each statement read its own
            # snapshot in the read-committed transaction too). Each fuzzy page takes its
            # threshold in the implicit transaction it shares with it.
            if self._pipeline:
                await conn.set_autocommit(True)
            try:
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
            except BaseException as error:
                failure = error
            # Back in transaction mode for the pool's next borrower; outside the handler.
            if self._pipeline:
                await _leave_autocommit(conn)
        if failure is not None:
            raise _with_schema_hint(failure)
        logger.debug("Match returned %d results", len(results))
        return results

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
        """Blocking twin of `match`; returns the list of `MatchResult`.

        It takes the same arguments. The coroutine runs to its end on the memory's own event loop
        when `connect_sync` opened the memory, else on a new one. It cannot be called from a running
        event loop (`RuntimeError`, the coroutine left unrun)."""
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

        A memory in pipeline mode takes the inputs in chunks of 64, each on a reader
        connection in the driver's pipeline mode, in one transaction of its own: the first
        pages of the exact stages of a chunk's inputs are sent before any is read, then the
        first fuzzy pages of those that need one, so a chunk costs about two round trips; an
        input whose stage goes on past its first page is matched again alone. Up to four
        chunks (no more than the reader pool holds connections) are matched at once, so a
        batch can keep the whole pool busy, and other calls on the memory wait for a chunk to
        end; any failure drops every result. Under read committed each statement reads its
        own snapshot, so the results are those of one connection. Each input is drawn,
        checked and sent before the next is drawn. Otherwise each input goes through
        `match`. Tags are never required.
        """
        _check_match_bounds(limit, threshold)
        results: list[list[MatchResult]] = []
        input_iterator = iter(inputs)
        hinted_total = length_hint(input_iterator)
        total = hinted_total if hinted_total > 0 else None
        suffix = "" if total is None else " for " + str(hinted_total) + " queries"
        logger.debug("Running batch match%s", suffix)
        bar = _MatchingBar(input_iterator, total, progress)
        if self._pipeline:
            return await self._pipelined_batch(bar, limit, threshold)
        for item in bar:
            results.append(await self._match_from_input(item, limit, threshold))
        return results

    def match_batch_sync(
        self,
        inputs: Iterable[MatchInput],
        *,
        limit: int = 5,
        threshold: float = 0.5,
        progress: bool = True,
    ) -> list[list[MatchResult]]:
        """Blocking twin of `match_batch`; returns one list of matches per input.

        It takes the same arguments. The coroutine runs to its end on the memory's own event loop
        when `connect_sync` opened the memory, else on a new one. It cannot be called from a running
        event loop (`RuntimeError`, the coroutine left unrun)."""
        return _run_blocking(
            self._pools,
            self.match_batch(inputs, limit=limit, threshold=threshold, progress=progress),
        )

    async def _pipelined_batch(
        self, inputs: Iterable[MatchInput], limit: int, threshold: float
    ) -> list[list[MatchResult]]:
        """The results of a batch in pipeline mode, in input order.

        Each chunk of inputs has a reader connection and a pipeline of its own: its inputs'
        exact pages are sent as they are drawn, then the chunk is finished on its connection
        while the next chunk is drawn and sent on another. The server's work of a match is
        nearly all of its time, so up to `_batch_lanes` chunks are matched side by side. The
        first chunk's connection is taken, in pipeline mode, before `inputs` is iterated (so
        that the batch's bar, made by that iteration, is drawn only then).
        """
        lanes = _batch_lanes(self._pools.reader)
        results: list[list[MatchResult]] = []
        running: deque[asyncio.Task[list[list[MatchResult]]]] = deque()
        chunk: list[_BatchQuery] = []
        stack: AsyncExitStack | None = None
        conn: Connection | None = None
        failure: BaseException | None = None
        try:
            stack = AsyncExitStack()
            conn = await self._open_batch_lane(stack, threshold)
            for item in inputs:
                if stack is None or conn is None:
                    # Every lane busy: the oldest chunk's results come first in any case.
                    while len(running) >= lanes:
                        results.extend(await running.popleft())
                    stack = AsyncExitStack()
                    conn = await self._open_batch_lane(stack, threshold)
                chunk.append(await self._send_exact_pages(conn, item, limit))
                if len(chunk) == _MATCH_BATCH_CHUNK:
                    running.append(
                        asyncio.create_task(
                            self._finish_batch_lane(stack, conn, chunk, threshold)
                        )
                    )
                    stack = None
                    conn = None
                    chunk = []
            if stack is not None and conn is not None:
                # The last chunk, short or empty, is finished here on its own connection.
                running.append(
                    asyncio.create_task(self._finish_batch_lane(stack, conn, chunk, threshold))
                )
                stack = None
                conn = None
            while running:
                results.extend(await running.popleft())
        except BaseException as error:
            failure = _with_schema_hint(error)
        if failure is None:
            return results
        # Outside the handler (see `_leave_stack`). Chunks still running finish their work,
        # unless the batch itself is being cancelled or interrupted; their results go.
        if not isinstance(failure, Exception):
            for task in running:
                task.cancel()
        await asyncio.gather(*running, return_exceptions=True)
        if stack is not None:
            await _leave_stack(stack, failure)
        raise failure

    async def _open_batch_lane(self, stack: AsyncExitStack, threshold: float) -> Connection:
        """A reader connection in pipeline mode for one chunk of a batch, held by `stack`,
        with the batch's threshold set for its transaction."""
        conn = await stack.enter_async_context(self._pools.reader.connection())
        await stack.enter_async_context(conn.pipeline())
        async with conn.cursor() as cur:
            await cur.execute(_SET_MATCH_THRESHOLD, (repr(float(threshold)),))
        return conn

    async def _finish_batch_lane(
        self,
        stack: AsyncExitStack,
        conn: Connection,
        chunk: list[_BatchQuery],
        threshold: float,
    ) -> list[list[MatchResult]]:
        """The results of one chunk whose exact pages were sent on `conn`; then its pipeline
        ends and its connection goes back to the pool."""
        failure: BaseException | None = None
        results: list[list[MatchResult]] = []
        try:
            if chunk:
                results = await self._finish_batch_chunk(conn, chunk, threshold)
        except BaseException as error:
            failure = error
        await _leave_stack(stack, failure)
        return results

    async def _send_exact_pages(
        self, conn: Connection, item: MatchInput, limit: int
    ) -> _BatchQuery:
        """Send the first page of each exact stage of one input, unread: in pipeline mode the
        pages of a chunk of inputs travel and come back together."""
        source, source_locale, target_locale, previous_source, next_source = (
            _match_input_values(item)
        )
        query = _BatchQuery(
            source, source_locale, target_locale, previous_source, next_source, limit
        )
        key = canonical_match_text(source)
        query.key_text = key.text
        query.key_signature = key.signature
        leading = (
            key.text,
            key.text,
            key.signature,
            source_locale,
            target_locale,
            previous_source,
            next_source,
        )
        after = (None, None, None, query.page_size)
        if query.require_context:
            query.pages.append(await _send_match_page(conn, ICE_MATCH_QUERY, (*leading, *after)))
        query.pages.append(
            await _send_match_page(conn, MATCH_QUERY, (*leading, query.require_context, *after))
        )
        return query

    async def _finish_batch_chunk(
        self, conn: Connection, chunk: list[_BatchQuery], threshold: float
    ) -> list[list[MatchResult]]:
        """The results of a chunk whose exact pages were sent, in input order.

        Each input's pages are taken in its stages' order, as a single match takes them; the
        first fuzzy pages of the inputs that need one are sent together in turn. An input
        whose stage would go on to a second page is matched again from the start, alone.
        """
        for query in chunk:
            await self._retain_sent_pages(conn, query)
        if any(query.state == _BATCH_FUZZY for query in chunk):
            # The lane's fuzzy pages are prepared statements, which the server would soon plan
            # generically: planned for their values instead, as a single match's fuzzy pages
            # are (see `_SET_MATCH_THRESHOLD_CUSTOM_PLAN`), for the rest of the lane.
            async with conn.cursor() as cur:
                await cur.execute(_SET_MATCH_THRESHOLD_CUSTOM_PLAN, (repr(float(threshold)),))
        fuzzy_leading: list[object] = [threshold, None, None, None, None]
        for query in chunk:
            if query.state == _BATCH_FUZZY:
                params = (
                    query.key_text,
                    query.key_text,
                    query.key_signature,
                    query.source_locale,
                    query.target_locale,
                    *fuzzy_leading,
                    query.page_size,
                )
                query.pages.append(await _send_match_page(conn, FUZZY_MATCH_QUERY, params))
                query.fuzzy_sent = True
        for query in chunk:
            if query.state == _BATCH_FUZZY:
                await self._retain_sent_pages(conn, query)
        results: list[list[MatchResult]] = []
        for query in chunk:
            if query.state == _BATCH_AGAIN:
                results.append(
                    await self._match_results_on_connection(
                        conn,
                        query.source,
                        query.source_locale,
                        query.target_locale,
                        query.previous_source,
                        query.next_source,
                        query.limit,
                        threshold,
                        query.require_context,
                        False,
                        (),
                    )
                )
            else:
                results.append(query.retained.finish())
        return results

    async def _retain_sent_pages(self, conn: Connection, query: _BatchQuery) -> None:
        """Read the pages sent for one input, in its stages' order, into its set, and settle
        what comes next: nothing, its fuzzy stage, or a match from the start."""
        pages = query.pages
        query.pages = []
        again = False
        for cur in pages:
            # A client cursor's close releases nothing on the server, so a failed read leaves
            # it to the collector: no await while a failure is being handled.
            rows = await cur.fetchall()
            await cur.close()
            # A stage that the one before filled is never read, as in a single match.
            if again or query.retained.full or not rows:
                continue
            await self._retain_match_page(
                conn,
                query.retained,
                rows,
                query.source,
                query.source_locale,
                query.previous_source,
                query.next_source,
                query.require_context,
                False,
                (),
            )
            again = not query.retained.full and len(rows) == query.page_size
        if again:
            query.state = _BATCH_AGAIN
        elif query.retained.full or query.fuzzy_sent:
            query.state = _BATCH_DONE
        else:
            query.state = _BATCH_FUZZY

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
        (without the rows the first stage could return), fuzzy (most similar first). When
        the fuzzy stage runs, the trigram threshold is set first, for the rest of the
        caller's transaction; on a connection outside transaction blocks (autocommit), with
        each fuzzy page instead, in one pipeline.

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
        fuzzy_leading = (
            query_match.text,
            query_match.text,
            query_match.signature,
            source_locale,
            target_locale,
            float(threshold),
        )
        # set_config takes text: the shortest form that reads back as the same float.
        threshold_text = repr(float(threshold))
        # The first fuzzy page, when it came with the first exact one.
        fuzzy_first: list[_MatchCandidateRow] | None = None
        if not retained.full:
            exact_first: list[_MatchCandidateRow] | None = None
            if conn.autocommit:
                exact_first, fuzzy_first = await _first_exact_and_fuzzy_pages(
                    conn, leading, require_context, page_size, fuzzy_leading, threshold_text
                )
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
                exact_first,
            )
        # Only the fuzzy stage reads the threshold, so a set the exact stages filled costs no
        # round trip for it. Its pages are planned for their values, as outside a transaction.
        if not retained.full and not conn.autocommit:
            async with conn.cursor() as cur:
                await cur.execute(_SET_MATCH_THRESHOLD_CUSTOM_PLAN, (threshold_text,))
        if not retained.full:
            await self._scan_fuzzy_match_pages(
                conn,
                fuzzy_leading,
                threshold_text,
                retained,
                page_size,
                source,
                source_locale,
                previous_source,
                next_source,
                require_context,
                require_tags,
                source_tag_signature,
                fuzzy_first,
            )
        return retained.finish()

    async def _scan_fuzzy_match_pages(
        self,
        conn: Connection,
        fuzzy_leading: tuple[object, ...],
        threshold_text: str,
        retained: _BoundedMatchResults,
        page_size: int,
        source: str,
        source_locale: str,
        previous_source: str,
        next_source: str,
        require_context: bool,
        require_tags: bool,
        source_tag_signature: TagSignature,
        first_rows: list[_MatchCandidateRow] | None,
    ) -> None:
        """Retains the fuzzy stage's pages, most similar first, until `retained` is full or
        the stage has no more rows; `first_rows` is its first page where it came with the
        first exact one. Outside a transaction block each page sets the threshold itself."""
        fuzzy_first = first_rows
        after_score: float | None = None
        after_usage_count: int | None = None
        after_updated_at: object = None
        after_id: str | None = None
        while not retained.full:
            page_params = (
                *fuzzy_leading,
                after_score,
                after_usage_count,
                after_updated_at,
                after_id,
                page_size,
            )
            if fuzzy_first is not None:
                rows = fuzzy_first
                fuzzy_first = None
            elif conn.autocommit:
                rows = await _fetch_page_with_threshold(
                    conn,
                    FUZZY_MATCH_QUERY,
                    page_params,
                    threshold_text,
                    _SET_MATCH_THRESHOLD_CUSTOM_PLAN,
                )
            else:
                rows = await self._fetch_match_page(conn, FUZZY_MATCH_QUERY, page_params)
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
                raise RuntimeError("database fuzzy-match page is missing its ordering timestamp")
            after_score = last.score
            after_usage_count = last.page_usage_count
            after_updated_at = last.page_updated_at
            after_id = last.id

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
        first_page: list[_MatchCandidateRow] | None = None,
    ) -> None:
        """Read one exact stage page by page into `retained` until it is full or the stage
        runs out; each page continues below the last row of the one before. `first_page`,
        when given, holds the rows of the stage's first page, already read."""
        after_usage_count: int | None = None
        after_updated_at: object = None
        after_id: str | None = None
        while not retained.full:
            if first_page is not None:
                rows = first_page
                first_page = None
            else:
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
        async with conn.cursor(row_factory=_record_row(_MatchCandidateRow)) as cur:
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

    # --- Reads ------------------------------------------------------------------------------------
    async def unit(
        self,
        unit_key: str,
        *,
        source_locale: str = "",
        target_locale: str = "",
        include_tags: bool = True,
    ) -> Data:
        """The newest stored unit under `unit_key`, of the given locales (an empty one accepts
        any); `KeyError` with the key when there is none.

        The unit row and its child rows are read on two connections, in separate snapshots: a
        load running at the same time can pair a unit with the children of another version of
        it. Without an index on the unit key, a lookup reads every row of the partitions that
        match.
        """
        rows = await self._fetch_unit_rows(
            FETCH_UNIT_BY_KEY_QUERY,
            (unit_key, source_locale, source_locale, target_locale, target_locale),
            first_only=True,
        )
        if not rows:
            raise KeyError(unit_key)
        children = await self._children_for_units(rows, include_tags)
        _, data = deserialize_unit(children[0])
        return data

    def unit_sync(
        self,
        unit_key: str,
        *,
        source_locale: str = "",
        target_locale: str = "",
        include_tags: bool = True,
    ) -> Data:
        """Blocking twin of `unit`; returns the `Data` or raises `KeyError`.

        It takes the same arguments. The coroutine runs to its end on the memory's own event loop
        when `connect_sync` opened the memory, else on a new one. It cannot be called from a running
        event loop (`RuntimeError`, the coroutine left unrun)."""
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
        """Every stored unit of one locale pair (both compared exactly, no wildcard) as one
        document keyed by unit key; of a key stored more than once, the newest row.

        The whole pair, its child rows and the document are held at once, with no size limit:
        read a large pair with `stream`. Unit rows and child rows are read on two connections,
        in separate snapshots, so a load running at the same time can pair a unit with the
        children of another version of it.
        """
        rows = await self._fetch_unit_rows(
            FETCH_UNITS_QUERY, (source_locale, target_locale), first_only=False
        )
        children = await self._children_for_units(rows, include_tags)
        data: dict[str, Data] = {}
        for item in children:
            # Rows of one key come oldest first, so the newest replaces the others and the key
            # keeps its first place.
            key, unit = deserialize_unit(item)
            data[key] = unit
        return BaseStructure(
            source_locale=source_locale, target_locale=target_locale or None, data=data
        )

    def to_document_sync(
        self, *, source_locale: str, target_locale: str, include_tags: bool = True
    ) -> BaseStructure:
        """Blocking twin of `to_document`; returns the `BaseStructure`.

        It takes the same arguments. The coroutine runs to its end on the memory's own event loop
        when `connect_sync` opened the memory, else on a new one. It cannot be called from a running
        event loop (`RuntimeError`, the coroutine left unrun)."""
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
        target_locales: Iterable[str] = (),
        include_tags: bool = True,
    ) -> BaseStructure:
        """Every stored unit of one source locale as one document with a target per locale:
        the rows of one identity (unit key, source text, previous and next source, compared
        exactly) merged into one unit, or one unit per row where a locale repeats in it; the
        further units of a unit key keyed "#2", "#3", ... past every stored key.

        `target_locales`, any iterable of locales, is read once when the call starts; when it
        is empty every row of the source locale is read. The whole result is held at once,
        with no size limit: read large locale pairs with `stream`. Unit rows and child rows are
        read on two connections, in separate snapshots.
        """
        # A string is an iterable of its letters: "de" would ask for "d" and "e".
        if isinstance(target_locales, str):
            raise TypeError(
                "target_locales must be an iterable of locales, not a single string: "
                + repr(target_locales)
            )
        requested = tuple(target_locales)
        if requested:
            rows = await self._fetch_unit_rows(
                FETCH_UNITS_BY_SOURCE_TARGETS_QUERY,
                (source_locale, list(requested)),
                first_only=False,
            )
        else:
            rows = await self._fetch_unit_rows(
                FETCH_UNITS_BY_SOURCE_QUERY, (source_locale,), first_only=False
            )
        children = await self._children_for_units(rows, include_tags)
        grouped: dict[tuple[str, str, str, str], list[UnitWithChildren]] = {}
        for item in children:
            row = item.unit
            identity = (row.unit_key, row.source_text, row.previous_source, row.next_source)
            group = grouped.get(identity)
            if group is None:
                group = []
                grouped[identity] = group
            group.append(item)
        reserved_keys = {item.unit.unit_key for item in children}
        used_keys: set[str] = set()
        next_suffix: dict[str, int] = {}
        locales: list[str] = []
        data: dict[str, Data] = {}
        for identity, group in grouped.items():
            locale_counts: dict[str, int] = {}
            for item in group:
                locale = item.unit.target_locale
                locale_counts[locale] = locale_counts.get(locale, 0) + 1
            chunks = (
                [[item] for item in group]
                if any(count > 1 for count in locale_counts.values())
                else [group]
            )
            for chunk in chunks:
                key = _allocate_multilingual_key(identity[0], reserved_keys, used_keys, next_suffix)
                data[key] = _multilingual_data(chunk, locales)
        return BaseStructure(
            source_locale=source_locale,
            target_locale=None,
            data=data,
            target_locales=tuple(locales),
            target_languages=tuple(parse_base_lang(locale) for locale in locales),
        )

    def to_multilingual_document_sync(
        self,
        *,
        source_locale: str,
        target_locales: Iterable[str] = (),
        include_tags: bool = True,
    ) -> BaseStructure:
        """Blocking twin of `to_multilingual_document`; returns the document.

        It takes the same arguments. The coroutine runs to its end on the memory's own event loop
        when `connect_sync` opened the memory, else on a new one. It cannot be called from a running
        event loop (`RuntimeError`, the coroutine left unrun)."""
        return _run_blocking(
            self._pools,
            self.to_multilingual_document(
                source_locale=source_locale,
                target_locales=target_locales,
                include_tags=include_tags,
            ),
        )

    async def _children_for_units(
        self,
        units: list[UnitFetchRow],
        include_tags: bool,
        connection: Connection | None = None,
    ) -> list[UnitWithChildren]:
        """The child rows of `units`, one record per unit in their order: on `connection`
        when one is given (it stays the caller's), else on a reader connection borrowed for
        the call. All child rows of the list are read, and held, at once."""
        if not units:
            return []
        if connection is not None:
            return await self._children_for_units_on_connection(units, include_tags, connection)
        stack = AsyncExitStack()
        failure: BaseException | None = None
        children: list[UnitWithChildren] = []
        try:
            acquired = await stack.enter_async_context(self._pools.reader.connection())
            children = await self._children_for_units_on_connection(units, include_tags, acquired)
        except BaseException as error:
            failure = error
        await _leave_stack(stack, failure)
        return children

    async def _children_for_units_on_connection(
        self, units: list[UnitFetchRow], include_tags: bool, connection: Connection
    ) -> list[UnitWithChildren]:
        """The child rows of `units` read on `connection` with one statement per child table
        (tags and parts only with `include_tags`), the ids sent as one array. Only cursors of
        its own are opened and closed: the connection's transaction, and a server-side cursor
        open on it, stay as they were."""
        ids: list[str] = []
        for unit in units:
            ids.append(unit.id)
        # A repeated id maps to one list, which its units then share.
        tags_by_unit: dict[str, list[TagFetchRow]] = {unit_id: [] for unit_id in ids}
        parts_by_unit: dict[str, list[PartFetchRow]] = {unit_id: [] for unit_id in ids}
        comments_by_unit: dict[str, list[CommentFetchRow]] = {unit_id: [] for unit_id in ids}
        params = (_uuid_array_parameter(ids),)
        if include_tags:
            tags = await _fetch_rows(connection, TagFetchRow, FETCH_TAGS_FOR_UNITS_QUERY, params)
            for tag in tags:
                tags_by_unit[tag.unit_id].append(tag)
            parts = await _fetch_rows(connection, PartFetchRow, FETCH_PARTS_FOR_UNITS_QUERY, params)
            for part in parts:
                parts_by_unit[part.unit_id].append(part)
        comments = await _fetch_rows(
            connection, CommentFetchRow, FETCH_COMMENTS_FOR_UNITS_QUERY, params
        )
        for comment in comments:
            comments_by_unit[comment.unit_id].append(comment)
        return [
            UnitWithChildren(
                unit=unit,
                tags=tags_by_unit[unit.id],
                parts=parts_by_unit[unit.id],
                comments=comments_by_unit[unit.id],
            )
            for unit in units
        ]

    async def _fetch_unit_rows(
        self, query: str, params: tuple[object, ...], first_only: bool
    ) -> list[UnitFetchRow]:
        """The unit rows of `query` (only the first with `first_only`) in one fetch, on a
        reader connection that is back in the pool before the caller reads anything else."""
        stack = AsyncExitStack()
        failure: BaseException | None = None
        rows: list[UnitFetchRow] = []
        try:
            conn = await stack.enter_async_context(self._pools.reader.connection())
            rows = await _fetch_rows(conn, UnitFetchRow, query, params, first_only)
        except BaseException as error:
            failure = error
        await _leave_stack(stack, failure)
        return rows

    # --- Stream -----------------------------------------------------------------------------------
    def stream(
        self,
        *,
        source_locale: str,
        target_locale: str,
        include_tags: bool = True,
        batch_size: int = 1000,
    ) -> TranslationMemoryStream:
        """A one-pass stream of the (unit key, unit) pairs of one locale pair, in unit-key
        order, read `batch_size` rows at a time; nothing is opened before the first item.

        Use it in `async with`: a stream that is dropped without being closed or exhausted
        keeps its pool connection until it is collected (there is no finaliser).
        """
        if batch_size < 1:
            raise ValueError("batch_size must be at least 1")
        return TranslationMemoryStream(
            self,
            source_locale=source_locale,
            target_locale=target_locale,
            include_tags=include_tags,
            batch_size=batch_size,
        )

    # --- Closing ----------------------------------------------------------------------------------
    async def close(self) -> None:
        """Close the writer and reader connection pools; the memory cannot be used afterwards."""
        logger.info("Closing database connection pools")
        await self._pools.close()

    def close_sync(self) -> None:
        """Blocking twin of `close`; it also closes the memory's own event loop.

        That is the loop `connect_sync` opened the pools on. It cannot be called from a running
        event loop (`RuntimeError`)."""
        _run_blocking(self._pools, self.close(), last=True)


# ---------------------------------------------------------------------------------------------
# Streams


class TranslationMemoryStream:
    """A one-pass stream of (unit key, unit) pairs read through a server-side cursor.

    At most one refill of `_batch_size` rows, their child rows and their units is held at
    once, and one pool connection from the first item until `aclose`. There is no finaliser:
    a stream dropped unclosed keeps its connection until it is collected, so use `async with`.
    Built directly with a batch size below 1 it opens, reads no row, closes and ends.
    """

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

    def __aiter__(self) -> TranslationMemoryStream:
        return self

    async def __aenter__(self) -> TranslationMemoryStream:
        return self

    async def __aexit__(self, exc_type: object, exc_value: object, traceback: object) -> None:
        await self.aclose()

    async def __anext__(self) -> tuple[str, Data]:
        """The next pair; `StopAsyncIteration` once the rows are exhausted (which closes the
        stream) or the stream is closed.

        A failure while a refill is read or decoded leaves the stream open: the rows of that
        refill not yet decoded are dropped, and later calls go on with the following rows.
        """
        if self._closed:
            raise StopAsyncIteration
        if self._pending:
            return self._pending.popleft()
        await self._initialize()
        cursor = self._cursor
        connection = self._connection
        if cursor is None or connection is None:
            raise StopAsyncIteration
        # One FETCH of the whole batch: iterating the cursor would fetch its rows a hundred at a
        # time, each fetch a round trip. The driver reads a size below one as its own default,
        # so a stream made directly with one reads nothing.
        batch: list[UnitFetchRow] = []
        if self._batch_size >= 1:
            batch = await cursor.fetchmany(self._batch_size)
        if not batch:
            await self.aclose()
            raise StopAsyncIteration
        children = await self._memory._children_for_units(
            batch, self._include_tags, cast(Connection, connection)
        )
        self._pending.clear()
        for item in children:
            self._pending.append(deserialize_unit(item))
        if not self._pending:
            return await self.__anext__()
        return self._pending.popleft()

    async def aclose(self) -> None:
        """Close the cursor, then give the connection back; pending pairs are dropped.

        The connection is given back also when closing the cursor fails; that failure then
        propagates (a failure of giving the connection back takes its place, with the
        cursor's as its context).
        """
        if self._closed:
            return
        self._closed = True
        failure: BaseException | None = None
        try:
            await _leave_stream_contexts(self._cursor_context, self._connection_context)
        except BaseException as error:
            failure = error
        self._cursor_context = None
        self._connection_context = None
        self._connection = None
        self._cursor = None
        if failure is not None:
            raise failure

    async def _initialize(self) -> None:
        """Borrow the connection, open the named cursor and run the query, once a cursor is
        held never again. Each context is recorded before it is entered, so that `aclose`
        leaves whatever a failed opening had reached."""
        if self._cursor is not None:
            return
        if self._connection_context is not None:
            # An earlier opening failed before its cursor was held: what it borrowed goes
            # back to the pool before another connection is borrowed.
            await self._leave_failed_opening()
        # The pool's own context gives a psycopg connection, which the protocols describe.
        connection_context = cast(
            _AsyncContext[_UnitConnection], self._memory._pools.reader.connection()
        )
        self._connection_context = connection_context
        connection = await connection_context.__aenter__()
        self._connection = connection
        cursor_context = connection.cursor(
            name=_STREAM_CURSOR_NAME, row_factory=_record_row(UnitFetchRow)
        )
        self._cursor_context = cursor_context
        cursor = await cursor_context.__aenter__()
        self._cursor = cursor
        await cursor.execute(FETCH_UNITS_QUERY, (self._source_locale, self._target_locale))

    async def _leave_failed_opening(self) -> None:
        """Leave the contexts of a failed opening, cursor first, and forget them."""
        cursor_context = self._cursor_context
        connection_context = self._connection_context
        self._cursor_context = None
        self._connection_context = None
        self._connection = None
        await _leave_stream_contexts(cursor_context, connection_context)


# ---------------------------------------------------------------------------------------------
# Placeholder reindexing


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


# ---------------------------------------------------------------------------------------------
# The writer's cursor, partitions and the schema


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
    await _leave_stack(stack, failure)
    return cast(T, result)


async def _partition_attached(conn: Connection, partition_name: str) -> bool:
    async with conn.cursor() as cur:
        await cur.execute(_PARTITION_ATTACHED, (partition_name,))
        row: tuple[object, ...] | None = await cur.fetchone()
    return row is not None and bool(row[0])


async def _attach_partition(conn: Connection, partition_name: str, source_locale: str) -> bool:
    """Make the partition of `source_locale` as a table and attach it, in a savepoint of the
    caller's transaction; false, with the savepoint rolled back, when the attach's locks were
    not granted within its lock timeout. Any other failure fails the caller's transaction.

    Attached, a partition takes a lock on `translation_units` that neither readers nor an
    open stream conflict with, where `PARTITION OF` takes one that every reader waits for;
    the attach still locks the default partition, which readers of every locale (and generic
    plans) hold. While a lock request waits, every later request of the readers queues
    behind it, so the attach gives up after a moment and the load tries again later: the
    load waits, matches go on.
    """
    name = Identifier(partition_name)
    refused = False
    async with conn.cursor() as cur:
        try:
            await cur.execute(_PARTITION_SAVEPOINT)
            await cur.execute(_PARTITION_LOCK_TIMEOUT)
            row: tuple[object, ...] | None = await cur.fetchone()
            await cur.execute(SQL(_CREATE_PARTITION_TABLE).format(name))
            await cur.execute(SQL(_ATTACH_PARTITION).format(name, Literal(source_locale)))
            # Back to the load's own lock timeout for the rest of its transaction.
            await cur.execute(_RESTORE_LOCK_TIMEOUT, ("0" if row is None else str(row[0]),))
            await cur.execute(_RELEASE_PARTITION_SAVEPOINT)
        except LockNotAvailable:
            refused = True
        # After the handler, never inside it (see `_leave_stack`).
        if refused:
            await cur.execute(_ROLLBACK_PARTITION_SAVEPOINT)
    return not refused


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
    # Looked up first: CREATE INDEX IF NOT EXISTS locks the table before it finds the index,
    # and so waits for every load in progress even when there is nothing to create.
    await cur.execute(_MATCH_INDEXES_PRESENT, (list(_MATCH_INDEX_NAMES),))
    present = await cur.fetchone()
    if present is not None and present[0] is True:
        return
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


# ---------------------------------------------------------------------------------------------
# Load batches and their COPY rows


def _jsonb(value: JsonDict) -> Jsonb:
    return Jsonb(value, _COPY_JSON_ENCODER.encode)


def _deduplicate_batch(batch: list[SerializedUnit]) -> list[SerializedUnit]:
    """The first record of each key of `batch`, in order, in a new list.

    The key is that of the de-duplication constraint (source text, target text, both locales,
    previous and next source; the texts lower-cased, the target as it is); an untranslated
    record, which the constraint never joins, also keys by its unit key, as the merge does.
    """
    seen: set[tuple[str | None, ...]] = set()
    kept: list[SerializedUnit] = []
    for item in batch:
        unit = item.unit
        key: tuple[str | None, ...] = (
            unit.source_text.lower(),
            unit.target_text,
            unit.source_locale,
            unit.target_locale,
            unit.previous_source.lower(),
            unit.next_source.lower(),
        )
        if unit.target_text is None:
            key = (*key, unit.unit_key)
        if key not in seen:
            seen.add(key)
            kept.append(item)
    return kept


def _iter_load_batches(
    units: Iterable[SerializedUnit], *, batch_size: int, max_batch_bytes: int
) -> Generator[list[SerializedUnit]]:
    """`units` in order, in new lists of at most `batch_size` records whose estimated COPY
    bytes add up to at most `max_batch_bytes`; a record over that bound alone fails.

    One record is read ahead: the one that closes a batch opens the next. The bounds are the
    caller's to check.
    """
    batch: list[SerializedUnit] = []
    batch_bytes = 0
    for item in units:
        try:
            item_bytes = _serialized_unit_bytes(item)
        except ValueError as error:
            # Found while measuring, before anything of the record is sent: the server's own
            # refusal would name no unit.
            raise _unstorable_unit(item.unit.unit_key, error) from error
        if item_bytes > max_batch_bytes:
            raise ValueError(
                "translation-memory unit "
                + repr(item.unit.unit_key)
                + " requires "
                + str(item_bytes)
                + " serialized bytes; max_batch_bytes is "
                + str(max_batch_bytes)
            )
        if batch and (len(batch) >= batch_size or batch_bytes + item_bytes > max_batch_bytes):
            yield batch
            batch = []
            batch_bytes = 0
        batch.append(item)
        batch_bytes += item_bytes
    if batch:
        yield batch


# The rows of a load's COPY statements, each built once in its statement's column order; the
# size estimate measures the very tuple that is sent.


def _unit_row(row: UnitInsertRow) -> tuple[object, ...]:
    return (
        row.load_id,
        row.id,
        row.unit_key,
        row.source_text,
        row.source_match_text,
        row.placeholder_signature,
        row.placeholder_index_version,
        row.target_text,
        row.source_locale,
        row.target_locale,
        row.status,
        row.previous_source,
        row.next_source,
        row.project,
        row.domain,
        row.usage_count,
        row.plural_variant,
        row.plural_count,
        row.plural_category,
        _jsonb(row.extensions),
    )


def _tag_row(row: TagInsertRow) -> tuple[object, ...]:
    return (
        row.load_id,
        row.source_locale,
        row.tag_id,
        row.tag_type,
        row.position,
        row.tag_order,
        row.attribute_data,
        row.pair_id,
        row.original_name,
        row.original_text,
        _jsonb(row.attributes),
        row.is_source,
    )


def _part_row(row: PartInsertRow) -> tuple[object, ...]:
    return (row.load_id, row.source_locale, row.is_source, row.position, row.part_type, row.value)


def _comment_row(row: CommentInsertRow) -> tuple[object, ...]:
    return (
        row.load_id,
        row.source_locale,
        row.context,
        row.timestamp,
        row.context_key,
        row.system,
        row.project,
        row.creator_id,
        _jsonb(row.extensions),
    )


# ---------------------------------------------------------------------------------------------
# Load-size estimates


# Estimates of the COPY text of a record: one byte per column for the tab or line end after
# it, plus each value as it is (before COPY's escapes): UTF-8 bytes of a text, decimal digits
# of an integer, 2 for a null, 1 for a boolean, the compact JSON of a dictionary.


def _serialized_unit_bytes(item: SerializedUnit) -> int:
    total = _unit_row_bytes(item.unit)
    for tag in item.tags:
        total += _tag_row_bytes(tag)
    for part in item.parts:
        total += _part_row_bytes(part)
    for comment in item.comments:
        total += _comment_row_bytes(comment)
    return total


def _unit_row_bytes(row: UnitInsertRow) -> int:
    return _copy_row_bytes(_unit_row(row))


def _tag_row_bytes(row: TagInsertRow) -> int:
    return _copy_row_bytes(_tag_row(row))


def _part_row_bytes(row: PartInsertRow) -> int:
    return _copy_row_bytes(_part_row(row))


def _comment_row_bytes(row: CommentInsertRow) -> int:
    return _copy_row_bytes(_comment_row(row))


def _copy_row_bytes(values: tuple[object, ...]) -> int:
    total = len(values)
    for value in values:
        if value is None or isinstance(value, str):
            total += _text_bytes(value)
        elif isinstance(value, bool):
            total += 1
        elif isinstance(value, int):
            total += _integer_bytes(value)
        elif isinstance(value, Jsonb):
            total += _json_bytes(cast(JsonDict, value.obj))
        else:
            raise TypeError("a COPY row holds a " + type(value).__name__)
    return total


def _text_bytes(value: str | None) -> int:
    if value is None:
        return 2
    if "\x00" in value:
        raise ValueError("a text holds U+0000, which PostgreSQL cannot store")
    # An ASCII text is its own UTF-8; any other is encoded strictly, so a lone surrogate fails.
    if value.isascii():
        return len(value)
    return len(value.encode("utf-8"))


def _integer_bytes(value: int | None) -> int:
    if value is None:
        return 2
    if not _MIN_STORED_INTEGER <= value <= _MAX_STORED_INTEGER:
        raise ValueError(
            "the integer " + str(value) + " is beyond the 32 bits of an INTEGER column"
        )
    return len(str(value))


def _json_bytes(value: JsonDict) -> int:
    # Measured piece by piece as the encoder renders them; the whole text is never built. The
    # encoder refuses NaN and the infinities, which JSONB cannot hold.
    total = 0
    for piece in _COMPACT_JSON_ENCODER.iterencode(value):
        if "\\u0000" in piece and _JSON_NUL_RE.search(piece) is not None:
            raise ValueError("a JSON value holds U+0000, which PostgreSQL cannot store")
        total += len(piece) if piece.isascii() else len(piece.encode("utf-8"))
    return total


# ---------------------------------------------------------------------------------------------
# Multilingual documents


def _allocate_multilingual_key(
    unit_key: str, reserved_keys: set[str], used_keys: set[str], next_suffix: dict[str, int]
) -> str:
    """The key of the next merged unit of `unit_key` in a multilingual document: the unit key
    itself the first time, then the unit key with "#" and the next free number from 2 on,
    never a stored key (`reserved_keys`) nor one given out before (`used_keys`).
    `next_suffix` remembers where the search stopped, so it never starts over."""
    if unit_key not in used_keys:
        used_keys.add(unit_key)
        return unit_key
    number = next_suffix.get(unit_key, 2)
    candidate = f"{unit_key}#{number}"
    number += 1
    while candidate in reserved_keys or candidate in used_keys:
        candidate = f"{unit_key}#{number}"
        number += 1
    next_suffix[unit_key] = number
    used_keys.add(candidate)
    return candidate


def _multilingual_data(children: list[UnitWithChildren], locales: list[str]) -> Data:
    """One multilingual unit from the rows of one stored identity: source, contexts and source
    tags from the first row, one target per row that has a target locale (a repeated locale
    replaced in place), the unit-level fields from the last row without one. Each new target
    locale is appended to `locales`."""
    _, first = deserialize_unit(children[0])
    merged = Data(
        source=first.source,
        tags=_source_tags(first.tags),
        previous_context=first.previous_context,
        next_context=first.next_context,
    )
    # The first row is decoded once: its unit gives the source side and its own target.
    unit = first
    for index in range(len(children)):
        item = children[index]
        if index:
            _, unit = deserialize_unit(item)
        locale = item.unit.target_locale
        if not locale:
            merged.plural = unit.plural
            merged.meta = unit.meta
            merged.status = unit.status
            merged.comments = unit.comments
            merged.extensions = unit.extensions
            continue
        merged.targets[locale] = TargetData(
            text=unit.target,
            status=unit.status,
            tags=_target_tags(unit.tags),
            plural=unit.plural,
            meta=unit.meta,
            comments=unit.comments,
            extensions=unit.extensions,
        )
        if locale not in locales:
            locales.append(locale)
    return merged


def _source_tags(tags: Tags | None) -> Tags | None:
    """The source side of `tags` in a new record: new containers, the same entries."""
    if tags is None:
        return None
    return Tags(source_tag_map=dict(tags.source_tag_map), source_parts=list(tags.source_parts))


def _target_tags(tags: Tags | None) -> TargetTags | None:
    """The target side of `tags` in a new record, none when it has no target side."""
    if tags is None or (not tags.target_tag_map and not tags.target_parts):
        return None
    return TargetTags(tag_map=dict(tags.target_tag_map), parts=list(tags.target_parts))


# ---------------------------------------------------------------------------------------------
# Failures, exit stacks and row factories


# The tables of the memory's schema: a statement that misses one ran before `setup()`.
_SCHEMA_TABLES: Final = (
    "translation_units",
    "unit_tags",
    "segment_parts",
    "unit_comments",
    "_vemra_meta",
)


def _with_schema_hint(error: BaseException) -> BaseException:
    """`error`, unless it is the server's word that a table of the memory does not exist: then
    an error of the same class that says to run `setup()` first, caused by it."""
    if not isinstance(error, UndefinedTable):
        return error
    primary = error.diag.message_primary or ""
    if not any(f'"{table}"' in primary for table in _SCHEMA_TABLES):
        return error
    hinted = UndefinedTable(
        f"{primary}: the translation memory has no schema in this database; run setup() first"
    )
    hinted.__cause__ = error
    return hinted


async def _leave_stack(stack: AsyncExitStack, failure: BaseException | None) -> None:
    """Leave the contexts of `stack` after a body that ended normally (`failure` none) or
    raised `failure`, which is raised again once they are left.

    The exits are awaited here, after the handler that caught the failure, never inside it: a
    compiled coroutine that awaits while it handles an exception leaves that exception as the
    thread's handled one (see `_on_writer_cursor`).
    """
    if failure is None:
        await stack.aclose()
        return
    await stack.__aexit__(type(failure), failure, failure.__traceback__)
    raise failure


def _record_row[R](row_type: type[R]) -> BaseRowFactory[R]:
    """The rows of a result as `row_type` records, a data class whose fields the columns name:
    psycopg's `class_row`, but where the columns are exactly the fields, in any order, each
    record is built from its values by position (binding a record's keywords costs about ten
    times the call itself). Other columns are left to `class_row`, which refuses them as
    before."""
    by_name = class_row(row_type)
    names = [column.name for column in dataclass_fields(row_type)]  # type: ignore[arg-type]
    build: Callable[..., R] = row_type

    def factory(cursor: Any) -> RowMaker[R]:
        description = cursor.description
        if description is None:
            return by_name(cursor)
        columns: list[str] = [column.name for column in description]
        if len(columns) != len(names) or set(columns) != set(names):
            return by_name(cursor)
        if columns == names:

            def in_order(values: Sequence[Any]) -> R:
                return build(*values)

            return in_order
        places = [columns.index(name) for name in names]

        def reordered(values: Sequence[Any]) -> R:
            return build(*[values[place] for place in places])

        return reordered

    return factory


async def _fetch_rows[R](
    connection: Connection,
    row_type: type[R],
    query: str,
    params: tuple[object, ...],
    first_only: bool = False,
) -> list[R]:
    """The rows of one statement (only its first with `first_only`) in one fetch on a
    client-side cursor of `connection`, built as `row_type` by column name; the cursor is
    closed on every way out."""
    stack = AsyncExitStack()
    failure: BaseException | None = None
    rows: list[R] = []
    try:
        cursor = await stack.enter_async_context(
            connection.cursor(row_factory=_record_row(row_type))
        )
        await cursor.execute(query, params)
        if first_only:
            row = await cursor.fetchone()
            if row is not None:
                rows.append(row)
        else:
            rows = await cursor.fetchall()
    except BaseException as error:
        failure = error
    await _leave_stack(stack, failure)
    return rows


async def _leave_stream_contexts(
    cursor_context: _AsyncContext[_UnitCursor] | None,
    connection_context: _AsyncContext[_UnitConnection] | None,
) -> None:
    """Leave a stream's cursor context, then its connection context (none: nothing to leave),
    both with no exception information; the connection's also when the cursor's failed. A
    failure is raised once both are left; when both fail, the connection's, with the
    cursor's as its context."""
    failure: BaseException | None = None
    if cursor_context is not None:
        try:
            await cursor_context.__aexit__(None, None, None)
        except BaseException as error:
            failure = error
    if connection_context is not None:
        try:
            await connection_context.__aexit__(None, None, None)
        except BaseException as error:
            if failure is not None:
                error.__context__ = failure
            failure = error
    if failure is not None:
        raise failure


# ---------------------------------------------------------------------------------------------
# Statement parameters and match inputs


# The text form of a uuid: 32 hexadecimal digits and four hyphens.
_UUID_TEXT_LENGTH: Final = 36
# What could make an unquoted element of an array literal read as other than its own text
# (the server trims these white-space characters around an element).
_ARRAY_LITERAL_SPECIALS: Final = ("{", "}", '"', "\\", " ", "\t", "\n", "\r", "\v", "\f")


def _uuid_array_parameter(ids: list[str]) -> str | list[str]:
    """The parameter of a `uuid[]` placeholder for `ids`: one array literal when every id has
    the length of a uuid's text form and nothing that an array literal would read apart (the
    driver then does not dump a long list element by element), else the list itself."""
    for unit_id in ids:
        if len(unit_id) != _UUID_TEXT_LENGTH:
            return ids
    joined = ",".join(ids)
    if joined.count(",") != max(len(ids) - 1, 0):
        return ids
    for special in _ARRAY_LITERAL_SPECIALS:
        if special in joined:
            return ids
    return "{" + joined + "}"


def _batch_lanes(pool: AsyncConnectionPool) -> int:
    """How many chunks of a pipelined batch run at once on `pool`'s connections."""
    return max(1, min(_MAX_BATCH_LANES, pool.max_size))


def _check_match_bounds(limit: int, threshold: float) -> None:
    if limit < 1:
        raise ValueError("limit must be at least 1")
    # Written so that NaN, which fails every comparison, is refused too.
    if not 0.0 <= threshold <= 1.0:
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
