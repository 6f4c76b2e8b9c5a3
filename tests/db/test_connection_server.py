"""`connect` against the suite's own PostgreSQL server."""

from __future__ import annotations

import asyncio
import logging
import socket
import traceback
from typing import Any

import psycopg
import pytest
from psycopg.conninfo import conninfo_to_dict, make_conninfo
from psycopg_pool import AsyncConnectionPool, PoolTimeout

from tests.db.recording_connection import RecordingConnection
from tests.db.schema_helpers import after_a_run, end_backends
from tests.fix_db import LogRecorder, control_private_cluster, fresh_database, private_cluster
from vemra.data.structure import BaseStructure, Data
from vemra.db.connection import (
    _HANDED_OUT_AT,
    _RECHECK_IDLE_SECONDS,
    _check_pooled_connection,
    _sanitize_uri,
    connect,
)

SECRET = "hunter2-never-shown"


def _free_loopback_port() -> int:
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return int(probe.getsockname()[1])


async def _backend_count(pool: AsyncConnectionPool) -> int:
    async with pool.connection() as conn:
        row = await (await conn.execute("SELECT 1")).fetchone()
    return 0 if row is None else 1


def test_writer_only(pg_dsn: str, vemra_log: LogRecorder) -> None:
    async def scenario() -> None:
        memory = await connect(pg_dsn, pool_size=3, min_size=1)
        pools = memory._pools
        assert pools.reader is pools.writer
        writer = pools.writer
        assert (writer.name, writer.min_size, writer.max_size, writer.timeout) == (
            "vemra-writer",
            1,
            3,
            30.0,
        )
        assert not writer.closed
        assert await _backend_count(writer) == 1
        await memory.close()
        assert writer.closed

    asyncio.run(scenario())
    shown = _sanitize_uri(pg_dsn)
    assert vemra_log.lines(logging.INFO) == [
        ("INFO", f"Connecting to database at {shown} (pool_size=3, min_size=1, ssl=False)"),
        ("INFO", "PostgreSQL 15 detected; pipeline mode enabled."),
        ("INFO", "Database connection established successfully."),
        ("INFO", "Closing database connection pools"),
    ]


def test_separate_reader_on_the_same_server(pg_dsn: str, vemra_log: LogRecorder) -> None:
    async def scenario() -> None:
        async with await connect(pg_dsn, reader_uri=pg_dsn, pipeline=False) as memory:
            writer, reader = memory._pools.writer, memory._pools.reader
            assert reader is not writer
            assert (writer.name, reader.name) == ("vemra-writer", "vemra-reader")
            assert (reader.min_size, reader.max_size) == (2, 4)
            assert await _backend_count(reader) == 1
        assert writer.closed and reader.closed

    asyncio.run(scenario())
    shown = _sanitize_uri(pg_dsn)
    assert vemra_log.lines(logging.INFO) == [
        ("INFO", f"Connecting to database at {shown} (pool_size=4, min_size=2, ssl=False)"),
        ("INFO", f"Connecting reader pool at {shown}"),
        ("INFO", "Database pipeline mode disabled."),
        ("INFO", "Database connection established successfully."),
        ("INFO", "Closing database connection pools"),
    ]


@pytest.mark.parametrize(("reader", "calls"), [(False, 1), (True, 2)])
def test_password_factory_is_asked_once_per_pool(pg_dsn: str, reader: bool, calls: int) -> None:
    asked: list[int] = []

    def factory() -> str:
        asked.append(1)
        # The suite's cluster trusts local connections: any password does.
        return SECRET

    async def scenario() -> None:
        memory = await connect(
            pg_dsn, reader_uri=pg_dsn if reader else None, password_factory=factory, min_size=2
        )
        try:
            # Let the pools open more connections than the first one.
            async with memory._pools.writer.connection(), memory._pools.writer.connection():
                pass
        finally:
            await memory.close()

    asyncio.run(scenario())
    assert len(asked) == calls


def _everything_shown(caught: BaseException, caplog: pytest.LogCaptureFixture) -> str:
    formatter = logging.Formatter("%(name)s %(levelname)s %(message)s")
    lines = [formatter.format(record) for record in caplog.records]
    return "\n".join([*lines, *traceback.format_exception(caught)])


@pytest.mark.parametrize(
    ("target", "kwargs"),
    [
        ("unreachable", {"password": SECRET}),
        ("unreachable", {"password_factory": lambda: SECRET}),
        ("unreachable-uri", {}),
        # A login the server refuses shows the same way.
        ("no-such-database", {"password": SECRET}),
    ],
)
def test_failed_connection_shows_no_password(
    pg_dsn: str,
    vemra_log: LogRecorder,
    caplog: pytest.LogCaptureFixture,
    target: str,
    kwargs: dict[str, Any],
) -> None:
    caplog.set_level(logging.DEBUG)
    port = _free_loopback_port()
    if target == "unreachable":
        uri = make_conninfo(host="127.0.0.1", port=port, user="tm", dbname="tm")
    elif target == "unreachable-uri":
        uri = f"postgresql://tm:{SECRET}@127.0.0.1:{port}/tm?sslpassword={SECRET}"
    else:
        uri = make_conninfo(pg_dsn, dbname="vemra_no_such_database")
    with pytest.raises(ConnectionError) as caught:
        asyncio.run(connect(uri, timeout=1.0, **kwargs))
    # The pool opens; the health check is where an unreachable server shows, after the timeout.
    assert str(caught.value).startswith(
        "Database health check failed for 'writer'. Verify the connection URI, credentials, "
        "network access, and that the database server is running. Original error: "
    )
    assert ("ERROR", f"Database connection failed for {_sanitize_uri(uri)}") in vemra_log.lines()
    shown = _everything_shown(caught.value, caplog)
    # The cause is in the pool's own warnings, which are searched too.
    assert "error connecting in 'vemra-writer'" in shown
    assert "Traceback" in shown
    assert SECRET not in shown


def test_sanitised_address_keeps_the_parameters(pg_dsn: str) -> None:
    with_secret = make_conninfo(pg_dsn, password=SECRET, sslpassword=SECRET)
    shown = conninfo_to_dict(_sanitize_uri(with_secret))
    expected = conninfo_to_dict(pg_dsn) | {"password": "***", "sslpassword": "***"}
    assert shown == expected


@pytest.mark.parametrize("where", ["writer", "reader"])
def test_a_failed_connect_leaves_no_exception_in_handling(pg_dsn: str, where: str) -> None:
    # The pools are closed after the failure is caught; the thread handles nothing afterwards,
    # so later errors do not take the connect's failure as their context.
    missing = make_conninfo(pg_dsn, dbname="vemra_no_such_database")
    writer, reader = (missing, None) if where == "writer" else (pg_dsn, missing)

    async def fail() -> BaseException:
        try:
            await connect(writer, reader_uri=reader, pool_size=1, min_size=1, timeout=2.0)
        except ConnectionError as error:
            return error
        raise AssertionError("connect did not fail")

    error, left, context = after_a_run(fail())
    assert f"health check failed for '{where}'" in str(error)
    assert left == (None, None, None)
    assert context is None


# ---------------------------------------------------------------------------------------------
# The check before a pooled connection is handed out


async def _checked_pool(dsn: str) -> AsyncConnectionPool:
    """A one-connection pool that checks connections as `connect` makes its pools, over
    connections that record what they send."""
    pool = AsyncConnectionPool(
        dsn,
        min_size=1,
        max_size=1,
        open=False,
        timeout=10.0,
        connection_class=RecordingConnection,
        check=_check_pooled_connection,
    )
    await pool.open(wait=True)
    return pool


async def _sent_on_checkout(pool: AsyncConnectionPool) -> tuple[list[str], int]:
    """What the check sent as the pool handed its connection out, and the backend's pid."""
    async with pool.connection() as conn:
        assert isinstance(conn, RecordingConnection)
        sent = conn.queries()
        conn.sent.clear()
        row = await (await conn.execute("SELECT pg_backend_pid()")).fetchone()
        conn.sent.clear()
    assert row is not None
    return sent, int(row[0])


async def test_a_recently_returned_quiet_connection_is_handed_out_without_a_round_trip(
    pg_dsn: str,
) -> None:
    pool = await _checked_pool(pg_dsn)
    try:
        # Never handed out yet: checked by a round trip (the driver's empty statement).
        first, pid = await _sent_on_checkout(pool)
        assert first == [""]
        again, same_pid = await _sent_on_checkout(pool)
        assert (again, same_pid) == ([], pid)
    finally:
        await pool.close()


async def test_a_connection_idle_for_long_is_checked_by_a_round_trip(pg_dsn: str) -> None:
    pool = await _checked_pool(pg_dsn)
    try:
        await _sent_on_checkout(pool)
        async with pool.connection() as conn:
            pass
        # As if it had been handed out longer ago than the quiet time.
        _HANDED_OUT_AT[conn] -= _RECHECK_IDLE_SECONDS + 1.0
        sent, _ = await _sent_on_checkout(pool)
        assert sent == [""]
    finally:
        await pool.close()


async def test_a_connection_that_the_server_ended_is_replaced_before_use(pg_dsn: str) -> None:
    pool = await _checked_pool(pg_dsn)
    try:
        _, pid = await _sent_on_checkout(pool)
        await end_backends(pg_dsn, [pid])
        # Handed out a moment ago, but its socket holds the server's farewell: checked,
        # failed, and replaced by a new connection, itself checked as never handed out.
        async with pool.connection() as conn:
            row = await (await conn.execute("SELECT pg_backend_pid()")).fetchone()
        assert row is not None and row[0] != pid
    finally:
        await pool.close()


async def test_pooled_connections_read_json_as_the_driver_does(pg_dsn: str) -> None:
    values = "'{}'::jsonb, '{}'::json, ' {} '::json, '{\"a\": [1, {}]}'::jsonb, '[]'::jsonb, " + (
        "'\"{}\"'::jsonb, 'null'::jsonb, NULL::jsonb, '{}'::jsonb"
    )
    memory = await connect(pg_dsn, pool_size=1, min_size=1)
    try:
        async with memory._pools.reader.connection() as conn:
            read = await (await conn.execute("SELECT " + values)).fetchone()
    finally:
        await memory.close()
    async with await psycopg.AsyncConnection.connect(pg_dsn) as plain:
        expected = await (await plain.execute("SELECT " + values)).fetchone()
    assert read == expected
    assert read is not None and read[0] == {} and read[0] is not read[-1]


# ---------------------------------------------------------------------------------------------
# Why no connection could be had


@pytest.mark.parametrize(
    ("target", "cause"),
    [
        ("no-such-database", 'database "vemra_no_such_database" does not exist'),
        ("no-server", "Connection refused"),
    ],
)
async def test_a_failed_health_check_says_what_is_wrong(
    pg_dsn: str, target: str, cause: str
) -> None:
    if target == "no-server":
        uri = make_conninfo(host="127.0.0.1", port=_free_loopback_port(), user="tm", dbname="tm")
    else:
        uri = make_conninfo(pg_dsn, dbname="vemra_no_such_database")
    with pytest.raises(ConnectionError) as caught:
        await connect(uri, pool_size=1, min_size=1, timeout=1.0)
    # The pool's wait stays; its timeout brings the last attempt's error, as text and cause.
    message = str(caught.value)
    assert "Original error: couldn't get a connection after 1.00 sec; " in message
    assert cause in message
    timeout = caught.value.__context__
    assert type(timeout).__name__ == "PoolTimeout"
    assert isinstance(timeout.__cause__, psycopg.OperationalError)
    assert cause in str(timeout.__cause__)


def test_a_call_while_the_server_is_down_says_why_it_got_no_connection() -> None:
    # A cluster of this test's own: the run's shared server is never stopped.
    with private_cluster() as server, fresh_database(server) as dsn:

        async def call_while_down() -> BaseException:
            memory = await connect(dsn, pool_size=1, min_size=1, timeout=1.0)
            try:
                await memory.setup()
                await asyncio.to_thread(control_private_cluster, dsn, "stop")
                try:
                    with pytest.raises(PoolTimeout) as caught:
                        await memory.match(source="x", source_locale="en", target_locale="de")
                finally:
                    await asyncio.to_thread(control_private_cluster, dsn, "start")
            finally:
                await memory.close()
            return caught.value

        error = asyncio.run(call_while_down())
    assert str(error).startswith(
        "couldn't get a connection after 1.00 sec; the last attempt to connect failed: "
    )
    assert isinstance(error.__cause__, psycopg.OperationalError)
    assert str(error.__cause__) in str(error)


@pytest.mark.parametrize("call", ["load", "match", "match_batch", "match_batch_per_input"])
async def test_a_call_before_setup_says_to_run_setup_first(pg_dsn: str, call: str) -> None:
    memory = await connect(
        pg_dsn, pool_size=1, min_size=1, timeout=5.0, pipeline=call != "match_batch_per_input"
    )
    query = {"source": "x", "source_locale": "en", "target_locale": "de"}
    try:
        with pytest.raises(psycopg.errors.UndefinedTable) as caught:
            if call == "load":
                document = BaseStructure(
                    source_locale="en", target_locale="de", data={"k": Data(source="x")}
                )
                await memory.load(document, progress=False)
            elif call == "match":
                await memory.match(**query)
            else:
                await memory.match_batch([query], progress=False)
        # Nothing of the failed call stays: the memory works once it is set up.
        await memory.setup()
        assert await memory.match(**query) == []
    finally:
        await memory.close()
    assert str(caught.value) == (
        'relation "translation_units" does not exist: the translation memory has no schema '
        "in this database; run setup() first"
    )
    assert isinstance(caught.value.__cause__, psycopg.errors.UndefinedTable)
