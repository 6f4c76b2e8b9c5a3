"""Schema set-up against the real server: creation, checks, migration, refusals and races."""

from __future__ import annotations

import asyncio
import logging
from collections.abc import AsyncIterator, Iterator
from typing import Any

import psycopg
import pytest
from psycopg import errors

from tests.db.schema_helpers import (
    after_a_run,
    create_schema,
    database_state,
    in_a_plain_thread,
    insert_unit,
    make_version_2,
    rows,
)
from tests.fix_db import LogRecorder, fresh_database
from vemra.db.connection import connect, connect_sync
from vemra.db.matching import canonical_match_text
from vemra.db.operations import TranslationMemory

_NEWER = (
    "Database schema is newer than this vemra version. "
    "Upgrade vemra before using this translation memory."
)
_OTHER_MODE = (
    "translation_units already exists with different partitioning. "
    "Use the existing setup or create a fresh database."
)
_MATCH_INDEXES = ("idx_tu_match_source_trgm", "idx_tu_match_exact", "idx_tu_match_ice")


@pytest.fixture
def admin(pg_dsn: str) -> Iterator[psycopg.Connection[Any]]:
    with psycopg.connect(pg_dsn, autocommit=True) as conn:
        yield conn


async def _memory(dsn: str) -> TranslationMemory:
    return await connect(dsn, pool_size=2, min_size=1, timeout=10.0)


@pytest.fixture
async def memory(pg_dsn: str, vemra_log: LogRecorder) -> AsyncIterator[TranslationMemory]:
    tm = await _memory(pg_dsn)
    vemra_log.records.clear()
    try:
        yield tm
    finally:
        await tm.close()


def meta(conn: psycopg.Connection[Any]) -> dict[str, str]:
    return dict(rows(conn, "SELECT key, value FROM _vemra_meta"))


def set_meta(conn: psycopg.Connection[Any], key: str, value: str | None) -> None:
    if value is None:
        conn.execute("DELETE FROM _vemra_meta WHERE key = %s", [key])
    else:
        conn.execute(
            "INSERT INTO _vemra_meta VALUES (%s, %s) "
            "ON CONFLICT (key) DO UPDATE SET value = EXCLUDED.value",
            [key, value],
        )


def setup_lines(log: LogRecorder, level: int = logging.INFO) -> list[tuple[str, str]]:
    return [(name, message) for name, message in log.lines(level) if "pool" not in message]


def _without_times(state: dict[str, Any]) -> dict[str, Any]:
    found = dict(state)
    found["meta"] = [(key, value) for key, value in state.get("meta", []) if key != "created_at"]
    return found


@pytest.mark.parametrize("partitioned", [True, False])
async def test_setup_creates_the_schema_of_the_single_statements(
    memory: TranslationMemory,
    admin: psycopg.Connection[Any],
    pg_server: str,
    vemra_log: LogRecorder,
    partitioned: bool,
) -> None:
    memory._partitioned = not partitioned
    assert await memory.setup(partitioned) is None
    assert memory._partitioned is partitioned
    found = meta(admin)
    assert set(found) == {"schema_version", "created_at", "partitioned"}
    assert found["schema_version"] == "3"
    assert found["partitioned"] == ("true" if partitioned else "false")
    assert rows(admin, "SELECT %s::timestamptz <= now()", [found["created_at"]]) == [(True,)]
    with fresh_database(pg_server) as other, psycopg.connect(other) as conn:
        create_schema(conn, partitioned)
        expected = database_state(conn)
    assert _without_times(database_state(admin)) == _without_times(expected)
    assert setup_lines(vemra_log, logging.DEBUG) == [
        ("INFO", f"Setting up database schema (partitioned={partitioned})"),
        ("DEBUG", "Creating database extensions"),
        ("DEBUG", "Checking vemra schema metadata"),
        ("INFO", "Creating vemra database schema version 3"),
        ("INFO", "Database schema ready (version 3)"),
    ]


async def test_setup_takes_its_mode_by_keyword_and_defaults_to_partitioned(
    pg_server: str,
) -> None:
    for call, mode in (({}, "true"), ({"partitioned": False}, "false")):
        with fresh_database(pg_server) as dsn:
            tm = await _memory(dsn)
            try:
                await tm.setup(**call)
            finally:
                await tm.close()
            with psycopg.connect(dsn) as conn:
                assert meta(conn)["partitioned"] == mode


async def test_a_second_setup_changes_nothing(
    memory: TranslationMemory, admin: psycopg.Connection[Any], vemra_log: LogRecorder
) -> None:
    await memory.setup()
    insert_unit(admin)
    before = database_state(admin)
    vemra_log.records.clear()
    await memory.setup()
    assert database_state(admin) == before
    assert setup_lines(vemra_log) == [
        ("INFO", "Setting up database schema (partitioned=True)"),
        ("INFO", "Database schema ready (version 3)"),
    ]


async def _refused(
    memory: TranslationMemory,
    admin: psycopg.Connection[Any],
    partitioned: bool,
    error: type[Exception],
    message: str,
) -> None:
    """A set-up that fails and leaves the database, and the memory's mode, as they were."""
    before = database_state(admin)
    memory._partitioned = partitioned
    with pytest.raises(error) as raised:
        await memory.setup(partitioned)
    assert str(raised.value) == message
    assert database_state(admin) == before
    assert memory._partitioned is partitioned


@pytest.mark.parametrize("created", [True, False])
async def test_another_mode_is_refused(
    memory: TranslationMemory, admin: psycopg.Connection[Any], created: bool
) -> None:
    await memory.setup(created)
    await _refused(memory, admin, not created, RuntimeError, _OTHER_MODE)
    # The stored mode stays usable.
    await memory.setup(created)


@pytest.mark.parametrize(
    ("stored", "accepted"),
    [
        (None, True),
        ("true", True),
        ("false", False),
        ("True", False),
        ("t", False),
        ("1", False),
        (" true", False),
        ("", False),
    ],
)
async def test_the_stored_mode_is_partitioned_exactly_when_it_reads_true(
    memory: TranslationMemory,
    admin: psycopg.Connection[Any],
    stored: str | None,
    accepted: bool,
) -> None:
    # Created flat: the stored row alone decides, whatever the table's real form.
    await memory.setup(False)
    set_meta(admin, "partitioned", stored)
    await _refused(memory, admin, not accepted, RuntimeError, _OTHER_MODE)
    memory._partitioned = not accepted
    await memory.setup(accepted)
    assert memory._partitioned is accepted


@pytest.mark.parametrize(
    ("version", "message"),
    [
        ("4", _NEWER),
        ("2_0", _NEWER),
        (" 10 ", _NEWER),
        ("0", "No database migration is available for version 1"),
        ("-1", "No database migration is available for version 0"),
    ],
)
async def test_versions_that_cannot_be_set_up(
    memory: TranslationMemory, admin: psycopg.Connection[Any], version: str, message: str
) -> None:
    await memory.setup()
    set_meta(admin, "schema_version", version)
    # A newer schema is refused before the mode is read: a mode that differs is not reported.
    set_meta(admin, "partitioned", "false" if message == _NEWER else "true")
    before = database_state(admin)
    memory._partitioned = False
    with pytest.raises(RuntimeError) as raised:
        await memory.setup(True)
    assert str(raised.value) == message
    assert database_state(admin) == before
    # Only a missing migration comes after the mode was settled.
    assert memory._partitioned is (message != _NEWER)


@pytest.mark.parametrize("version", ["one", "1.0", "", "2 2"])
async def test_a_version_that_is_no_integer_fails_with_the_conversion_error(
    memory: TranslationMemory, admin: psycopg.Connection[Any], version: str
) -> None:
    await memory.setup()
    set_meta(admin, "schema_version", version)
    await _refused(
        memory,
        admin,
        True,
        ValueError,
        f"invalid literal for int() with base 10: {version!r}",
    )


def _make_version_1(conn: psycopg.Connection[Any], partitioned: bool, version: str) -> None:
    """A current schema taken back to what version 1 had: version 2's keys, no match-key
    columns."""
    create_schema(conn, partitioned)
    make_version_2(conn)
    conn.execute(
        "DROP INDEX idx_tu_match_source_trgm, idx_tu_match_exact, idx_tu_match_ice, "
        "idx_tu_placeholder_reindex"
    )
    conn.execute(
        "ALTER TABLE translation_units DROP COLUMN source_match_text, "
        "DROP COLUMN placeholder_signature, DROP COLUMN placeholder_index_version"
    )
    conn.execute(
        "UPDATE _vemra_meta SET value = %s WHERE key = 'schema_version'", [version]
    )
    for index, source in enumerate(["Open %s now", "Hello   WORLD", "{count} files"]):
        conn.execute(
            "INSERT INTO translation_units (unit_key, source_text, target_text, source_locale) "
            "VALUES (%s, %s, 'x', 'en-US')",
            [f"k{index}", source],
        )
    conn.commit()


@pytest.mark.parametrize("partitioned", [True, False])
@pytest.mark.parametrize("version", ["1", " 1 ", "+1", "01", "0_1"])
async def test_a_version_1_database_is_migrated_and_reindexed(
    memory: TranslationMemory,
    admin: psycopg.Connection[Any],
    vemra_log: LogRecorder,
    partitioned: bool,
    version: str,
) -> None:
    _make_version_1(admin, partitioned, version)
    before = meta(admin)
    await memory.setup(partitioned)
    assert memory._partitioned is partitioned
    assert meta(admin) == {**before, "schema_version": "3"}
    assert setup_lines(vemra_log) == [
        ("INFO", f"Setting up database schema (partitioned={partitioned})"),
        ("INFO", "Migrating vemra database schema to version 2"),
        ("INFO", "Migrating vemra database schema to version 3"),
        ("INFO", "Reindexed 3 translation-memory placeholder sources"),
        ("INFO", "Database schema ready (version 3)"),
    ]
    for source, text, signature, index_version in rows(
        admin,
        "SELECT source_text, source_match_text, placeholder_signature, "
        "placeholder_index_version FROM translation_units",
    ):
        key = canonical_match_text(source)
        assert (text, signature, index_version) == (key.text, key.signature, 1)
    indexes = {name for (name,) in rows(admin, "SELECT indexname FROM pg_indexes")}
    assert {*_MATCH_INDEXES, "idx_tu_placeholder_reindex"} <= indexes
    # Migrated columns keep the defaults that mark rows written by older clients as stale.
    defaults = dict(
        rows(
            admin,
            "SELECT column_name, column_default FROM information_schema.columns "
            "WHERE table_name = 'translation_units' AND column_name IN "
            "('source_match_text', 'placeholder_signature', 'placeholder_index_version')",
        )
    )
    assert defaults == {
        "source_match_text": "''::text",
        "placeholder_signature": "''::text",
        "placeholder_index_version": "0",
    }


async def test_a_failing_reindex_keeps_the_migration_and_leaves_the_indexes_for_later(
    memory: TranslationMemory, admin: psycopg.Connection[Any]
) -> None:
    _make_version_1(admin, False, "1")
    admin.execute(
        "INSERT INTO translation_units (unit_key, source_text, target_text, source_locale) "
        "VALUES ('refused', %s, 'x', 'en-US')",
        ["%s " * 5000],
    )
    with pytest.raises(ValueError):
        await memory.setup(False)
    assert meta(admin)["schema_version"] == "3"
    indexes = {name for (name,) in rows(admin, "SELECT indexname FROM pg_indexes")}
    assert indexes.isdisjoint(_MATCH_INDEXES)
    admin.execute("DELETE FROM translation_units WHERE unit_key = 'refused'")
    await memory.setup(False)
    indexes = {name for (name,) in rows(admin, "SELECT indexname FROM pg_indexes")}
    assert set(_MATCH_INDEXES) <= indexes


_OLD_FLAT_TABLE = (
    "CREATE TABLE translation_units (id UUID PRIMARY KEY, unit_key TEXT NOT NULL, "
    "source_text TEXT NOT NULL, target_text TEXT, source_locale TEXT NOT NULL)"
)


@pytest.mark.parametrize("extensions_before", [False, True])
@pytest.mark.parametrize(
    ("table", "partitioned", "error"),
    [
        # A default partition of a table that is not partitioned.
        (_OLD_FLAT_TABLE, True, errors.InvalidObjectDefinition),
        # An index over a column the table lacks.
        (_OLD_FLAT_TABLE, False, errors.UndefinedColumn),
    ],
)
async def test_a_table_the_creation_script_cannot_take_is_rolled_back_whole(
    memory: TranslationMemory,
    admin: psycopg.Connection[Any],
    table: str,
    partitioned: bool,
    error: type[Exception],
    extensions_before: bool,
) -> None:
    if extensions_before:
        admin.execute("CREATE EXTENSION pg_trgm")
    admin.execute(table)
    before = database_state(admin)
    with pytest.raises(error):
        await memory.setup(partitioned)
    assert database_state(admin) == before
    names = {name for name, _ in before["relations"]}
    assert "_vemra_meta" not in names


@pytest.mark.parametrize(("left", "asked"), [(True, True), (False, False), (True, False)])
async def test_a_table_that_takes_the_creation_script_is_recorded_as_asked(
    memory: TranslationMemory, admin: psycopg.Connection[Any], left: bool, asked: bool
) -> None:
    # A complete table left without metadata; a partitioned one takes the flat script too.
    create_schema(admin, left)
    admin.execute("DROP TABLE _vemra_meta")
    memory._partitioned = not asked
    await memory.setup(asked)
    assert meta(admin)["partitioned"] == ("true" if asked else "false")
    assert memory._partitioned is asked
    kind = rows(admin, "SELECT relkind FROM pg_class WHERE relname = 'translation_units'")
    assert kind == [("p" if left else "r",)]


@pytest.mark.parametrize("version_1", [False, True])
async def test_concurrent_setups_of_one_database_take_turns(
    pg_dsn: str, admin: psycopg.Connection[Any], vemra_log: LogRecorder, version_1: bool
) -> None:
    if version_1:
        _make_version_1(admin, True, "1")
    memories = [await _memory(pg_dsn) for _ in range(3)]
    vemra_log.records.clear()
    try:
        await asyncio.gather(*(tm.setup() for tm in memories))
    finally:
        for tm in memories:
            await tm.close()
    messages = [message for _, message in setup_lines(vemra_log)]
    changing = "Migrating vemra database schema to version 2" if version_1 else "Creating"
    assert len([m for m in messages if m.startswith(changing)]) == 1
    assert messages.count("Database schema ready (version 3)") == 3
    assert meta(admin)["schema_version"] == "3"
    indexes = {name for (name,) in rows(admin, "SELECT indexname FROM pg_indexes")}
    assert set(_MATCH_INDEXES) <= indexes


async def test_setup_waits_while_a_setup_holds_the_database(
    memory: TranslationMemory, pg_dsn: str
) -> None:
    with psycopg.connect(pg_dsn) as holder:
        holder.execute("SELECT pg_advisory_xact_lock(508857644641)")
        running = asyncio.ensure_future(memory.setup())
        await asyncio.sleep(0.5)
        assert not running.done()
        with psycopg.connect(pg_dsn) as other:
            assert rows(other, "SELECT to_regclass('_vemra_meta')") == [(None,)]
        holder.commit()
        await asyncio.wait_for(running, 30)
    with psycopg.connect(pg_dsn) as conn:
        assert meta(conn)["schema_version"] == "3"


def test_blocking_setup_survives_a_dropped_backend(pg_dsn: str) -> None:
    def chain() -> dict[str, Any]:
        outcome: dict[str, Any] = {}
        tm = connect_sync(pg_dsn, pool_size=1, timeout=10.0)
        try:
            outcome["first"] = tm.setup_sync()
            with psycopg.connect(pg_dsn, autocommit=True) as conn:
                outcome["dropped"] = rows(
                    conn,
                    "SELECT pg_terminate_backend(pid, 5000) FROM pg_stat_activity "
                    "WHERE datname = current_database() AND pid <> pg_backend_pid()",
                )
            # The pool checks the connection before handing it out, and replaces the dead one.
            outcome["again"] = tm.setup_sync()
        finally:
            tm.close_sync()
        return outcome

    assert in_a_plain_thread(chain) == {"first": None, "dropped": [(True,)], "again": None}
    with psycopg.connect(pg_dsn) as conn:
        assert meta(conn)["schema_version"] == "3"


@pytest.mark.parametrize("failure", ["server error", "reindex error", "refusal"])
def test_a_failed_setup_leaves_no_exception_in_handling(
    pg_dsn: str, admin: psycopg.Connection[Any], failure: str
) -> None:
    # Errors that reach the set-up at an await (from the server, from the worker thread of the
    # reindex) are left behind by nothing: the thread handles no exception afterwards.
    if failure == "server error":
        admin.execute(_OLD_FLAT_TABLE)
    elif failure == "reindex error":
        _make_version_1(admin, True, "1")
        admin.execute(
            "INSERT INTO translation_units (unit_key, source_text, target_text, source_locale) "
            "VALUES ('refused', %s, 'x', 'en-US')",
            ["%s " * 5000],
        )
    else:
        create_schema(admin, False)

    async def fail() -> BaseException:
        tm = await _memory(pg_dsn)
        try:
            await tm.setup(True)
        except Exception as error:
            return error
        finally:
            await tm.close()
        raise AssertionError("set-up did not fail")

    error, left, context = after_a_run(fail())
    assert isinstance(error, (psycopg.Error, ValueError, RuntimeError))
    assert left == (None, None, None)
    assert context is None
