"""Placeholder reindexing against the real server: passes, budgets, order and failures."""

from __future__ import annotations

import asyncio
import logging
import uuid
from collections.abc import AsyncIterator, Iterator
from typing import Any

import psycopg
import pytest
from psycopg import sql
from psycopg.conninfo import make_conninfo

from tests.db.schema_helpers import create_schema, in_a_plain_thread, insert_unit
from tests.fix_db import LogRecorder
from vemra.db.connection import connect, connect_sync
from vemra.db.matching import canonical_match_text
from vemra.db.operations import _FETCH_PLACEHOLDER_REINDEX_BATCH, TranslationMemory

_REINDEXED = "Reindexed %d translation-memory placeholder sources"


@pytest.fixture(params=[True, False], ids=["partitioned", "flat"])
def schema_dsn(pg_dsn: str, request: pytest.FixtureRequest) -> str:
    with psycopg.connect(pg_dsn) as conn:
        create_schema(conn, bool(request.param))
    return pg_dsn


@pytest.fixture
def admin(schema_dsn: str) -> Iterator[psycopg.Connection[Any]]:
    with psycopg.connect(schema_dsn, autocommit=True) as conn:
        yield conn


@pytest.fixture
async def memory(schema_dsn: str) -> AsyncIterator[TranslationMemory]:
    tm = await connect(schema_dsn, pool_size=2, min_size=1, timeout=10.0)
    try:
        yield tm
    finally:
        await tm.close()


def ordered_ids(count: int) -> list[str]:
    """`count` ids in the order the server sorts them."""
    return sorted(str(uuid.uuid4()) for _ in range(count))


def add_stale(
    conn: psycopg.Connection[Any],
    source: str | sql.Composable = "Hello %s world",
    *,
    unit_id: str | None = None,
    locale: str = "en-US",
    target: str | None = None,
) -> str:
    """A row as an older client leaves it: no match key, version 0. `source` may be an SQL
    expression that the server evaluates, for sources too large to send."""
    unit_id = unit_id or str(uuid.uuid4())
    text = source if isinstance(source, sql.Composable) else sql.Literal(source)
    conn.execute(
        sql.SQL(
            "INSERT INTO translation_units (id, unit_key, source_text, source_match_text, "
            "placeholder_signature, placeholder_index_version, target_text, source_locale, "
            "target_locale) VALUES ({}, {}, {}, '', '', 0, {}, {}, 'de-DE')"
        ).format(
            sql.Literal(unit_id),
            sql.Literal("k-" + unit_id),
            text,
            sql.Literal(target if target is not None else "T " + unit_id),
            sql.Literal(locale),
        )
    )
    return unit_id


def passes(conn: psycopg.Connection[Any]) -> list[list[str]]:
    """The rewritten rows grouped by the transaction that wrote them, in (locale, id) order."""
    groups: dict[int, list[str]] = {}
    for xmin, row_id in conn.execute(
        "SELECT xmin::text::bigint, id::text FROM translation_units "
        "WHERE placeholder_index_version = 1 AND unit_key <> 'current' "
        "ORDER BY source_locale, id"
    ).fetchall():
        groups.setdefault(xmin, []).append(row_id)
    return [groups[xmin] for xmin in sorted(groups)]


def stale_ids(conn: psycopg.Connection[Any]) -> list[str]:
    return [
        row_id
        for (row_id,) in conn.execute(
            "SELECT id::text FROM translation_units WHERE placeholder_index_version < 1 "
            "ORDER BY source_locale, id"
        ).fetchall()
    ]


def info_lines(log: LogRecorder) -> list[str]:
    return [message for level, message in log.lines(logging.INFO) if "Reindexed" in message]


async def test_nothing_stale(
    memory: TranslationMemory, admin: psycopg.Connection[Any], vemra_log: LogRecorder
) -> None:
    insert_unit(admin, unit_key="current")
    assert await memory.reindex_placeholders() == 0
    assert info_lines(vemra_log) == []


@pytest.mark.parametrize(("stale", "sizes"), [(2500, [1000, 1000, 500]), (1000, [1000])])
async def test_passes_of_the_default_batch(
    memory: TranslationMemory,
    admin: psycopg.Connection[Any],
    vemra_log: LogRecorder,
    stale: int,
    sizes: list[int],
) -> None:
    sources = ["Open %s", "Save {file} now", "Plain text", "%(count)d items"]
    admin.execute(
        "INSERT INTO translation_units (unit_key, source_text, source_match_text, "
        "placeholder_signature, placeholder_index_version, target_text, source_locale) "
        "SELECT 'k' || g, (%s::text[])[1 + g %% 4] || ' ' || g, '', '', 0, 't' || g, "
        "(ARRAY['de-DE', 'en-US'])[1 + g %% 2] FROM generate_series(1, %s) AS g",
        [sources, stale],
    )
    insert_unit(admin, unit_key="current", source_match_text="kept", placeholder_signature="s")
    assert await memory.reindex_placeholders() == stale
    assert [len(ids) for ids in passes(admin)] == sizes
    assert stale_ids(admin) == []
    assert info_lines(vemra_log) == [_REINDEXED % stale]
    for source, text, signature in admin.execute(
        "SELECT source_text, source_match_text, placeholder_signature FROM translation_units "
        "WHERE unit_key <> 'current'"
    ).fetchall():
        key = canonical_match_text(source)
        assert (text, signature) == (key.text, key.signature)
    # A row that was current is not touched.
    assert admin.execute(
        "SELECT source_match_text, placeholder_signature FROM translation_units "
        "WHERE unit_key = 'current'"
    ).fetchall() == [("kept", "s")]


@pytest.mark.parametrize(
    ("sizes", "budget", "expected"),
    [
        # Sizes are bytes: each "é" is two.
        ([6_000] * 3, 16_777, [2, 1]),
        ([8_388] * 3, 16_776, [2, 1]),
        ([5, 5, 5], 10, [2, 1]),
        ([20_000_000], 16_777_216, [1]),
        # Rows of a few megabytes against the default budget.
        ([6_000_000] * 3, 16_777_216, [2, 1]),
        ([8_388_608] * 3, 16_777_216, [2, 1]),
        ([3_000_000] * 7, 16_777_216, [5, 2]),
        ([3, 3], 1, [1, 1]),
        # An empty source adds nothing to the total.
        ([0, 0, 3, 0], 1, [2, 1, 1]),
    ],
)
async def test_passes_keep_to_the_byte_budget(
    memory: TranslationMemory,
    admin: psycopg.Connection[Any],
    sizes: list[int],
    budget: int,
    expected: list[int],
) -> None:
    ids = ordered_ids(len(sizes))
    for unit_id, size in zip(ids, sizes, strict=True):
        source = sql.SQL("repeat('é', {}) || repeat('a', {})").format(
            sql.Literal(size // 2), sql.Literal(size % 2)
        )
        add_stale(admin, source, unit_id=unit_id)
    assert await memory.reindex_placeholders(max_batch_bytes=budget) == len(sizes)
    found = passes(admin)
    assert [len(group) for group in found] == expected
    assert [row_id for group in found for row_id in group] == ids


async def test_rows_are_rewritten_by_locale_then_id(
    memory: TranslationMemory, admin: psycopg.Connection[Any]
) -> None:
    made = {locale: ordered_ids(3) for locale in ("fr-FR", "de-DE", "en-US")}
    for locale, ids in made.items():
        for unit_id in ids:
            add_stale(admin, unit_id=unit_id, locale=locale)
    assert await memory.reindex_placeholders(batch_size=2) == 9
    expected = made["de-DE"] + made["en-US"] + made["fr-FR"]
    found = passes(admin)
    assert [len(group) for group in found] == [2, 2, 2, 2, 1]
    assert [row_id for group in found for row_id in group] == expected


def test_a_pass_reads_the_reindex_index_in_its_order(admin: psycopg.Connection[Any]) -> None:
    # A pass that had to sort would read every stale row left to give its batch.
    for locale in ("fr-FR", "de-DE", "en-US"):
        for _ in range(50):
            add_stale(admin, locale=locale)
    admin.execute("ANALYZE translation_units")
    with admin.transaction():
        # Without a sort to turn to, the plan shows one only when nothing else gives the order.
        admin.execute("SET LOCAL enable_sort = off")
        admin.execute("SET LOCAL enable_seqscan = off")
        plan = "\n".join(
            str(row[0])
            for row in admin.execute(
                "EXPLAIN " + _FETCH_PLACEHOLDER_REINDEX_BATCH, (10,)
            ).fetchall()
        )
    assert "Sort" not in plan, plan
    assert "idx_tu_placeholder_reindex" in plan or "placeholder_index_version_source" in plan, plan


async def test_a_failing_pass_keeps_the_passes_before_it(
    memory: TranslationMemory, admin: psycopg.Connection[Any], vemra_log: LogRecorder
) -> None:
    small = ordered_ids(4)
    for unit_id in small:
        add_stale(admin, unit_id=unit_id, locale="a")
    huge = add_stale(admin, sql.SQL("repeat('x', 67108865)"), locale="b")
    after = add_stale(admin, locale="c")
    with pytest.raises(ValueError) as raised:
        await memory.reindex_placeholders(batch_size=2)
    assert str(raised.value) == (
        f"translation-memory source '{huge}' is 67108865 bytes; "
        "the placeholder index limit is 67108864"
    )
    assert passes(admin) == [small[:2], small[2:]]
    assert stale_ids(admin) == [huge, after]
    assert info_lines(vemra_log) == []
    # Every later run stops at the same row.
    with pytest.raises(ValueError):
        await memory.reindex_placeholders()
    assert stale_ids(admin) == [huge, after]


async def test_a_source_the_engine_refuses_fails_its_pass(
    memory: TranslationMemory, admin: psycopg.Connection[Any]
) -> None:
    first = add_stale(admin, locale="a")
    refused = add_stale(admin, "%s " * 5000, locale="b")
    with pytest.raises(ValueError):
        await memory.reindex_placeholders(batch_size=1)
    assert stale_ids(admin) == [refused]
    assert passes(admin) == [[first]]


@pytest.mark.parametrize(
    ("arguments", "message"),
    [
        ({"batch_size": 0}, "batch_size must be at least 1"),
        ({"batch_size": 0, "max_batch_bytes": 0}, "batch_size must be at least 1"),
        ({"batch_size": -5, "max_batch_bytes": 10}, "batch_size must be at least 1"),
        ({"max_batch_bytes": 0}, "max_batch_bytes must be at least 1"),
    ],
)
async def test_argument_values_are_checked_when_awaited(
    memory: TranslationMemory,
    admin: psycopg.Connection[Any],
    arguments: dict[str, int],
    message: str,
) -> None:
    add_stale(admin)
    pending = memory.reindex_placeholders(**arguments)
    with pytest.raises(ValueError) as raised:
        await pending
    assert str(raised.value) == message
    assert len(stale_ids(admin)) == 1
    with pytest.raises(ValueError) as raised_sync:
        await asyncio.to_thread(memory.reindex_placeholders_sync, **arguments)
    assert str(raised_sync.value) == message


async def test_arguments_are_keyword_only(memory: TranslationMemory) -> None:
    with pytest.raises(TypeError):
        memory.reindex_placeholders(10)  # type: ignore[misc]
    with pytest.raises(TypeError):
        memory.reindex_placeholders_sync(10)  # type: ignore[misc]


@pytest.mark.compiled
@pytest.mark.parametrize("arguments", [{"batch_size": "10"}, {"max_batch_bytes": 1.5}])
async def test_argument_types_are_checked_at_the_call(
    memory: TranslationMemory, arguments: dict[str, Any]
) -> None:
    with pytest.raises(TypeError):
        memory.reindex_placeholders(**arguments)
    with pytest.raises(TypeError):
        memory.reindex_placeholders_sync(**arguments)


# A row that the lock holds but the re-select no longer sees: a row-level policy of the
# server hides it from the statement that reads the source texts back.
_HIDE_FROM_RESELECT = "source_text <> 'vanishing' OR current_query() NOT LIKE '%unnest(%'"


@pytest.fixture
def restricted_dsn(admin: psycopg.Connection[Any], schema_dsn: str) -> Iterator[str]:
    role = "vemra_rls_" + uuid.uuid4().hex[:12]
    admin.execute(sql.SQL("CREATE ROLE {} LOGIN").format(sql.Identifier(role)))
    try:
        admin.execute(
            sql.SQL("GRANT ALL ON ALL TABLES IN SCHEMA public TO {}").format(sql.Identifier(role))
        )
        admin.execute("ALTER TABLE translation_units ENABLE ROW LEVEL SECURITY")
        admin.execute("CREATE POLICY everything ON translation_units USING (true)")
        admin.execute(
            f"CREATE POLICY hide ON translation_units AS RESTRICTIVE FOR SELECT "
            f"USING ({_HIDE_FROM_RESELECT})"
        )
        yield make_conninfo(schema_dsn, user=role)
    finally:
        admin.execute(sql.SQL("DROP OWNED BY {}").format(sql.Identifier(role)))
        admin.execute(sql.SQL("DROP ROLE {}").format(sql.Identifier(role)))


async def test_rows_gone_from_the_reselect_fail_the_pass(
    restricted_dsn: str, admin: psycopg.Connection[Any]
) -> None:
    first = add_stale(admin, locale="a")
    ids = ordered_ids(2)
    add_stale(admin, unit_id=ids[0], locale="b")
    add_stale(admin, "vanishing", unit_id=ids[1], locale="b")
    memory = await connect(restricted_dsn, pool_size=1, min_size=1, timeout=10.0)
    try:
        with pytest.raises(RuntimeError) as raised:
            await memory.reindex_placeholders(batch_size=1)
        assert str(raised.value) == "placeholder reindex source rows changed while locked"
        # The pass of the hidden row rolled back whole; the passes before it stayed.
        assert passes(admin) == [[first], [ids[0]]]
        assert stale_ids(admin) == [ids[1]]
    finally:
        await memory.close()


def test_blocking_twin_from_a_plain_thread(
    schema_dsn: str, admin: psycopg.Connection[Any]
) -> None:
    for _ in range(3):
        add_stale(admin)

    def work() -> list[int]:
        tm = connect_sync(schema_dsn, pool_size=1, timeout=10.0)
        try:
            return [tm.reindex_placeholders_sync(batch_size=2), tm.reindex_placeholders_sync()]
        finally:
            tm.close_sync()

    assert in_a_plain_thread(work) == [3, 0]
    assert stale_ids(admin) == []


async def test_a_third_pass_that_cannot_lock_keeps_the_first_two(
    schema_dsn: str, admin: psycopg.Connection[Any], vemra_log: LogRecorder
) -> None:
    ids = ordered_ids(6)
    for unit_id in ids:
        add_stale(admin, unit_id=unit_id)
    impatient = make_conninfo(schema_dsn, options="-c lock_timeout=200")
    memory = await connect(impatient, pool_size=1, min_size=1, timeout=10.0)
    try:
        with psycopg.connect(schema_dsn) as holder:
            holder.execute(
                "SELECT 1 FROM translation_units WHERE id = %s FOR UPDATE", [ids[4]]
            )
            with pytest.raises(psycopg.errors.LockNotAvailable):
                await memory.reindex_placeholders(batch_size=2)
            assert passes(admin) == [ids[:2], ids[2:4]]
            assert stale_ids(admin) == ids[4:]
            assert info_lines(vemra_log) == []
        # The lock is gone with its transaction: a second run finishes the rest.
        assert await memory.reindex_placeholders(batch_size=2) == 2
        assert passes(admin) == [ids[:2], ids[2:4], ids[4:]]
        assert info_lines(vemra_log) == [_REINDEXED % 2]
    finally:
        await memory.close()


async def test_blocking_twin_inside_a_running_loop_touches_nothing(
    memory: TranslationMemory, admin: psycopg.Connection[Any]
) -> None:
    add_stale(admin)
    with pytest.raises(RuntimeError, match="cannot be called from a running event loop"):
        memory.reindex_placeholders_sync()
    assert len(stale_ids(admin)) == 1
