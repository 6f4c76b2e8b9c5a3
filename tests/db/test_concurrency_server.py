"""The memory against the real server under concurrent loads and set-ups, dropped connections
and many source locales: two memories (two pools) at once, a third connection holding the lock
that lines them up."""

from __future__ import annotations

import asyncio
from collections.abc import AsyncIterator, Awaitable
from typing import Any

import psycopg
import pytest
from psycopg import sql

from tests.db.schema_helpers import LOCALE_BOUND, STAGING, end_backends
from vemra.data.structure import BaseStructure, Data
from vemra.db import queries
from vemra.db.connection import connect
from vemra.db.operations import TranslationMemory
from vemra.db.schema import partition_name_for_locale

# Polls of the lock table before a line-up counts as never reached.
_MAX_POLLS = 3000


async def _memory(dsn: str) -> TranslationMemory:
    return await connect(dsn, pool_size=1, min_size=1, timeout=10.0)


@pytest.fixture
async def pair(pg_dsn: str) -> AsyncIterator[tuple[TranslationMemory, TranslationMemory]]:
    first = await _memory(pg_dsn)
    second = await _memory(pg_dsn)
    try:
        yield first, second
    finally:
        await first.close()
        await second.close()


@pytest.fixture(params=[False, True], ids=["flat", "partitioned"])
async def ready(
    pair: tuple[TranslationMemory, TranslationMemory], request: pytest.FixtureRequest
) -> tuple[TranslationMemory, TranslationMemory]:
    """The pair over a set-up schema, flat or partitioned, with the partition of "en"."""
    for memory in pair:
        await memory.setup(partitioned=bool(request.param))
    await pair[0].load(_document("en", range(1)), progress=False)
    return pair


@pytest.fixture
async def blocker(pg_dsn: str) -> AsyncIterator[psycopg.AsyncConnection[Any]]:
    conn = await psycopg.AsyncConnection.connect(pg_dsn)
    try:
        yield conn
    finally:
        await conn.close()


async def _waiting(observer: psycopg.AsyncConnection[Any]) -> int:
    cursor = await observer.execute(
        "SELECT count(*) FROM pg_locks AS l JOIN pg_stat_activity AS a ON a.pid = l.pid "
        "WHERE NOT l.granted AND a.datname = current_database()"
    )
    row = await cursor.fetchone()
    assert row is not None
    return int(row[0])


async def _until_waiting(
    dsn: str, count: int, tasks: list[asyncio.Task[Any]] | None = None
) -> None:
    """Return once `count` lock requests of the database wait (or one of `tasks` ended)."""
    async with await psycopg.AsyncConnection.connect(dsn, autocommit=True) as observer:
        for _ in range(_MAX_POLLS):
            if await _waiting(observer) >= count:
                return
            if tasks and any(task.done() for task in tasks):
                return
            await asyncio.sleep(0.01)
    raise AssertionError(f"{count} lock requests never waited")


def _document(locale: str, keys: range, translated: bool = True) -> BaseStructure:
    data = {
        f"key.{n}": Data(source=f"Source text {n}", target=f"Ziel {n}" if translated else None)
        for n in keys
    }
    return BaseStructure(source_locale=locale, target_locale="de", data=data)


async def _count(dsn: str, query: str, params: tuple[Any, ...] = ()) -> int:
    async with await psycopg.AsyncConnection.connect(dsn) as conn:
        cursor = await conn.execute(query, params)
        row = await cursor.fetchone()
        assert row is not None
        return int(row[0])


async def _lined_up(
    dsn: str,
    blocker: psycopg.AsyncConnection[Any],
    lock: str,
    calls: list[Awaitable[Any]],
) -> list[Any]:
    """Run `calls` at once while `blocker` holds `lock`; release it once both wait."""
    await blocker.execute(lock)
    tasks = [asyncio.ensure_future(call) for call in calls]
    try:
        await _until_waiting(dsn, len(tasks))
    finally:
        await blocker.commit()
    return await asyncio.gather(*tasks, return_exceptions=True)


async def test_two_first_loads_of_a_new_source_locale_both_load(
    pg_dsn: str,
    pair: tuple[TranslationMemory, TranslationMemory],
    blocker: psycopg.AsyncConnection[Any],
) -> None:
    first, second = pair
    await first.setup(partitioned=True)
    await second.setup(partitioned=True)
    # Both loads pass the partition's absence before either creates it.
    outcomes = await _lined_up(
        pg_dsn,
        blocker,
        "LOCK TABLE translation_units IN ACCESS EXCLUSIVE MODE",
        [
            first.load(_document("nl", range(0, 20)), progress=False),
            second.load(_document("nl", range(20, 50)), progress=False),
        ],
    )
    assert [outcome.units_written for outcome in outcomes] == [20, 30], outcomes
    assert await _count(pg_dsn, "SELECT count(*) FROM translation_units") == 50
    assert (
        await _count(
            pg_dsn,
            "SELECT count(*) FROM pg_class WHERE relname = %s",
            (partition_name_for_locale("nl"),),
        )
        == 1
    )


async def test_two_loads_of_one_untranslated_document_store_it_once(
    pg_dsn: str,
    ready: tuple[TranslationMemory, TranslationMemory],
    blocker: psycopg.AsyncConnection[Any],
) -> None:
    first, second = ready
    # The locale's partition exists already; only the untranslated units are in question.
    document = _document("en", range(100, 300), translated=False)
    # Both loads have merged their units, neither committed, when the child deletions wait.
    outcomes = await _lined_up(
        pg_dsn,
        blocker,
        "LOCK TABLE unit_comments IN SHARE MODE",
        [first.load(document, progress=False), second.load(document, progress=False)],
    )
    assert [outcome.units_written for outcome in outcomes] == [200, 200], outcomes
    assert (
        await _count(pg_dsn, "SELECT count(*) FROM translation_units WHERE target_text IS NULL")
        == 200
    )
    assert (
        await _count(
            pg_dsn,
            "SELECT count(DISTINCT unit_key) FROM translation_units WHERE target_text IS NULL",
        )
        == 200
    )


async def test_setup_of_a_current_schema_does_not_wait_for_a_load(
    pg_dsn: str,
    ready: tuple[TranslationMemory, TranslationMemory],
    blocker: psycopg.AsyncConnection[Any],
) -> None:
    first, second = ready
    partitioned = first._partitioned
    await blocker.execute("LOCK TABLE unit_comments IN SHARE MODE")
    # The load holds its locks on translation_units and waits, unfinished.
    load = asyncio.ensure_future(first.load(_document("en", range(1, 40)), progress=False))
    try:
        await _until_waiting(pg_dsn, 1)
        setup = asyncio.ensure_future(second.setup(partitioned=partitioned))
        # Either the set-up ends, or it waits for a lock beside the load.
        await _until_waiting(pg_dsn, 2, [setup])
        assert setup.done(), "setup() waits for the load"
        await setup
        assert not load.done()
    finally:
        await blocker.commit()
        stats = await load
    assert stats.units_written == 39


# Bounds of the waits beside an open stream: far above what a match or a small load takes,
# far below a wait that lasts as long as the stream.
_MATCH_SECONDS = 5.0
_LOAD_SECONDS = 20.0


@pytest.mark.parametrize(
    "streamed",
    # A locale with a partition of its own, and one whose rows are in the default partition
    # (a stream of it holds the partition that an attach must lock: the load then waits).
    ["en", "fr"],
)
async def test_a_first_load_beside_an_open_stream_leaves_matches_running(
    pg_dsn: str, pair: tuple[TranslationMemory, TranslationMemory], streamed: str
) -> None:
    streaming, loading = pair
    await streaming.setup(partitioned=True)
    await loading.setup(partitioned=True)
    await streaming.load(_document("en", range(20)), progress=False)
    async with await psycopg.AsyncConnection.connect(pg_dsn, autocommit=True) as admin:
        await admin.execute(
            "INSERT INTO translation_units (unit_key, source_text, source_match_text, "
            "placeholder_signature, target_text, source_locale, target_locale) "
            "SELECT 'fr.' || n, 'Texte ' || n, 'texte ' || n, '', 'Ziel ' || n, 'fr', 'de' "
            "FROM generate_series(1, 20) AS n"
        )
    matcher = await _memory(pg_dsn)
    try:
        # A slow reader: the stream's transaction stays open after its first unit.
        async with streaming.stream(
            source_locale=streamed, target_locale="de", batch_size=1
        ) as stream:
            await anext(stream)
            load = asyncio.ensure_future(loading.load(_document("nl", range(5)), progress=False))
            try:
                # The load reached the server: it waits for a lock, or it is done.
                await _until_waiting(pg_dsn, 1, [load])
                for n in range(10):
                    async with asyncio.timeout(_MATCH_SECONDS):
                        results = await matcher.match(
                            source=f"Source text {n}", source_locale="en", target_locale="de"
                        )
                    assert results[0].translation == f"Ziel {n}"
                if streamed == "en":
                    # Nothing of the stream's is in the attach's way.
                    async with asyncio.timeout(_LOAD_SECONDS):
                        await asyncio.shield(load)
            except BaseException:
                load.cancel()
                raise
        async with asyncio.timeout(_LOAD_SECONDS):
            stats = await load
    finally:
        await matcher.close()
    assert stats.units_written == 5
    assert await _count(pg_dsn, "SELECT count(*) FROM translation_units") == 45
    # The partition made beside the stream is the locale's, as one made by the load alone.
    assert (
        await _count(
            pg_dsn,
            "SELECT count(*) FROM translation_units WHERE tableoid = %s::regclass",
            (partition_name_for_locale("nl"),),
        )
        == 5
    )


async def test_pools_replace_connections_that_the_server_dropped(pg_dsn: str) -> None:
    memory = await connect(pg_dsn, pool_size=3, min_size=3, timeout=10.0)
    try:
        await memory.setup(partitioned=True)
        await memory.load(_document("en", range(5)), progress=False)
        # Every pooled connection is idle in the pool when the server ends it, as a restart
        # would; as after a restart, the old backends are gone before the next call.
        async with await psycopg.AsyncConnection.connect(pg_dsn, autocommit=True) as admin:
            cursor = await admin.execute(
                "SELECT array_agg(pid) FROM pg_stat_activity "
                "WHERE datname = current_database() AND pid <> pg_backend_pid() "
                "AND backend_type = 'client backend'"
            )
            row = await cursor.fetchone()
            assert row is not None and len(row[0]) == 3
        await end_backends(pg_dsn, list(row[0]))
        for _ in range(4):
            results = await memory.match(
                source="Source text 3", source_locale="en", target_locale="de"
            )
            assert [result.translation for result in results][:1] == ["Ziel 3"]
        document = await memory.to_document(source_locale="en", target_locale="de")
        assert len(document.data) == 5
    finally:
        await memory.close()


def _partitions_read(plan: Any) -> set[str]:
    found: set[str] = set()
    if isinstance(plan, dict):
        if "Relation Name" in plan:
            found.add(plan["Relation Name"])
        for value in plan.values():
            found |= _partitions_read(value)
    elif isinstance(plan, list):
        for value in plan:
            found |= _partitions_read(value)
    return found


@pytest.mark.parametrize(
    "statement",
    [
        queries.UPDATE_EXISTING_UNTRANSLATED_QUERY,
        queries.MAP_EXISTING_UNTRANSLATED_QUERY,
        queries.UPSERT_UNITS_QUERY,
    ],
    ids=["update-untranslated", "map-untranslated", "upsert-and-map"],
)
async def test_merge_lookups_read_only_the_partition_of_the_load(
    pg_dsn: str, statement: str
) -> None:
    memory = await _memory(pg_dsn)
    try:
        await memory.setup(partitioned=True)
        locales = [f"x{n:02d}" for n in range(40)]
        for locale in locales[:3]:
            await memory.load(_document(locale, range(3)), progress=False)
    finally:
        await memory.close()
    async with await psycopg.AsyncConnection.connect(pg_dsn) as conn:
        for locale in locales[3:]:
            await conn.execute(
                sql.SQL("CREATE TABLE {} PARTITION OF translation_units FOR VALUES IN ({})").format(
                    sql.Identifier(partition_name_for_locale(locale)), sql.Literal(locale)
                )
            )
        for create in STAGING:
            await conn.execute(create)
        await conn.execute(
            "INSERT INTO tmp_vemra_units SELECT gen_random_uuid(), id, unit_key, source_text, "
            "source_match_text, placeholder_signature, 1, NULL, source_locale, target_locale, "
            "status, previous_source, next_source, project, domain, usage_count, "
            "plural_variant, plural_count, plural_category, extensions "
            "FROM translation_units WHERE source_locale = 'x01'"
        )
        bound = statement in LOCALE_BOUND
        cursor = await conn.execute(
            "EXPLAIN (FORMAT JSON) " + statement, ("x01",) if bound else None
        )
        row = await cursor.fetchone()
        assert row is not None
        await conn.rollback()
    read = {name for name in _partitions_read(row[0]) if name.startswith("tu_")}
    # The upsert reads no stored row at all: it maps what it wrote from what it returns.
    assert read == ({partition_name_for_locale("x01")} if bound else set())


async def test_many_source_locales_load_and_match(pg_dsn: str) -> None:
    memory = await _memory(pg_dsn)
    try:
        await memory.setup(partitioned=True)
        for n in range(12):
            stats = await memory.load(_document(f"l{n}", range(n, n + 4)), progress=False)
            assert stats.units_written == 4
        # A reload of one locale among many merges into its own rows.
        stats = await memory.load(_document("l5", range(5, 9)), progress=False)
        assert stats.units_written == 4
        assert await _count(pg_dsn, "SELECT count(*) FROM translation_units") == 48
        document = await memory.to_document(source_locale="l5", target_locale="de")
        assert sorted(document.data) == [f"key.{n}" for n in range(5, 9)]
    finally:
        await memory.close()
