"""`connect` and its helpers over stand-in pools: arguments, order of steps, failures, logs."""

from __future__ import annotations

import asyncio
import inspect
import logging
import math
import subprocess
import sys
import textwrap
from collections.abc import Callable
from typing import Any

import pytest
from psycopg import ProgrammingError
from psycopg.conninfo import conninfo_to_dict

import vemra.db.connection as connection_module
from tests.db.pool_standins import PoolWorld
from tests.fix_db import LogRecorder
from vemra.db.connection import (
    WriterReaderPool,
    _check_pooled_connection,
    _configure_connection,
    _connection_info,
    _health_check,
    _pg_major_version,
    _resolve_password_factory,
    _sanitize_uri,
    connect,
    connect_sync,
)
from vemra.db.operations import TranslationMemory

WRITER_URI = "postgresql://tm:writer-secret@db.example:5433/tm"
READER_URI = "postgresql://ro:reader-secret@replica.example/tm"
WRITER_SHOWN = "user=tm password=*** dbname=tm host=db.example port=5433"
READER_SHOWN = "user=ro password=*** dbname=tm host=replica.example"
W = "vemra-writer"
R = "vemra-reader"

OPEN_FAILED = (
    "Failed to open connection pool '{}'. Check that the database is reachable and credentials "
    "are valid. Original error: {}"
)
CHECK_FAILED = (
    "Database health check failed for '{}'. Verify the connection URI, credentials, network "
    "access, and that the database server is running. Original error: {}"
)
PIPELINE_REFUSED = (
    "PostgreSQL {} detected. Pipeline mode requires PostgreSQL 14+. Pass pipeline=False to "
    "connect without pipeline support."
)
UNPARSABLE = (
    "invalid connection info: the address cannot be parsed (it is not shown, as it may hold a "
    "password)"
)

FIRST_LINE = ("INFO", f"Connecting to database at {WRITER_SHOWN} (pool_size=4, min_size=2, ssl=False)")
READER_LINE = ("INFO", f"Connecting reader pool at {READER_SHOWN}")
FAILED_LINE = ("ERROR", f"Database connection failed for {WRITER_SHOWN}")
ESTABLISHED = ("INFO", "Database connection established successfully.")


@pytest.fixture
def world(monkeypatch: pytest.MonkeyPatch) -> PoolWorld:
    world = PoolWorld()
    monkeypatch.setattr(connection_module, "AsyncConnectionPool", world.pool_class())
    return world


def opened(name: str) -> list[tuple[str, ...]]:
    return [("create", name), ("open", name)]


def check(name: str) -> tuple[str, ...]:
    return ("execute", name, "SELECT 1")


def version(name: str) -> tuple[str, ...]:
    return ("execute", name, "SHOW server_version_num")


def close(name: str) -> tuple[str, ...]:
    return ("close", name)


class FactoryFailure(Exception):
    pass


def failing_factory() -> str:
    raise FactoryFailure("vault sealed")


def failing_second_call() -> Callable[[], str]:
    calls: list[int] = []

    def factory() -> str:
        calls.append(1)
        if len(calls) == 2:
            raise FactoryFailure("vault sealed")
        return "from-vault"

    return factory


# ---------------------------------------------------------------------------------------------
# Arguments


@pytest.mark.parametrize(
    ("kwargs", "message"),
    [
        ({"pool_size": 0}, "pool_size must be at least 1"),
        ({"pool_size": -3}, "pool_size must be at least 1"),
        # Tested in order: the pool size first, then the minimum, then the timeout.
        ({"pool_size": 0, "min_size": -1, "timeout": 0.0}, "pool_size must be at least 1"),
        ({"min_size": -1}, "min_size cannot be negative"),
        ({"min_size": -1, "timeout": -1.0}, "min_size cannot be negative"),
        ({"timeout": 0.0}, "timeout must be greater than 0"),
        ({"timeout": -1.0}, "timeout must be greater than 0"),
        ({"timeout": -math.inf}, "timeout must be greater than 0"),
        # A NaN wait would never end.
        ({"timeout": math.nan}, "timeout must be greater than 0"),
        ({"password": "pw", "password_factory": lambda: "pw"}, "Pass either password or password_factory, not both"),
        ({"password": "", "password_factory": lambda: "pw"}, "Pass either password or password_factory, not both"),
        ({"timeout": 0.0, "password": "pw", "password_factory": lambda: "pw"}, "timeout must be greater than 0"),
    ],
)
@pytest.mark.parametrize("blocking", [False, True])
def test_argument_errors_open_and_log_nothing(
    world: PoolWorld, vemra_log: LogRecorder, kwargs: dict[str, Any], message: str, blocking: bool
) -> None:
    with pytest.raises(ValueError) as caught:
        if blocking:
            connect_sync(WRITER_URI, **kwargs)
        else:
            asyncio.run(connect(WRITER_URI, **kwargs))
    assert str(caught.value) == message
    assert world.journal == []
    assert vemra_log.lines() == []


def test_connect_sync_signature() -> None:
    kw = inspect.Parameter.KEYWORD_ONLY
    parameters = inspect.signature(connect_sync).parameters.values()
    assert [(p.name, p.kind, p.default) for p in parameters] == [
        ("uri", inspect.Parameter.POSITIONAL_OR_KEYWORD, inspect.Parameter.empty),
        ("reader_uri", kw, None),
        ("pool_size", kw, 4),
        ("min_size", kw, 2),
        ("password", kw, None),
        ("password_factory", kw, None),
        ("ssl", kw, False),
        ("pipeline", kw, True),
        ("timeout", kw, 30.0),
    ]
    assert not inspect.iscoroutinefunction(connect_sync)
    assert connect_sync.__name__ == "connect_sync"


def test_connect_is_a_coroutine_function() -> None:
    assert inspect.iscoroutinefunction(connect)


def test_only_the_address_is_positional(world: PoolWorld) -> None:
    with pytest.raises(TypeError):
        asyncio.run(connect(WRITER_URI, READER_URI))
    with pytest.raises(TypeError):
        connect_sync(WRITER_URI, READER_URI)
    assert world.journal == []


@pytest.mark.parametrize(
    ("kwargs", "pool_min", "pool_max"),
    [
        ({}, 2, 4),
        # A minimum above the pool size is lowered to it, not refused.
        ({"pool_size": 4, "min_size": 10}, 4, 4),
        ({"min_size": 0}, 0, 4),
        ({"pool_size": 1}, 1, 1),
    ],
)
def test_pool_sizes_and_the_first_line(
    world: PoolWorld, vemra_log: LogRecorder, kwargs: dict[str, Any], pool_min: int, pool_max: int
) -> None:
    memory = asyncio.run(connect(WRITER_URI, pipeline=False, **kwargs))
    pool = world.pools[0]
    assert pool.args == ()
    assert pool.kwargs == {
        "min_size": pool_min,
        "max_size": pool_max,
        "open": False,
        "name": W,
        "timeout": 30.0,
        # A connection is checked before the pool hands it out.
        "check": _check_pooled_connection,
        "configure": _configure_connection,
    }
    assert memory._pools.writer is pool
    assert vemra_log.lines()[0] == (
        "INFO",
        f"Connecting to database at {WRITER_SHOWN} (pool_size={pool_max}, min_size={pool_min}, ssl=False)",
    )


@pytest.mark.parametrize("timeout", [1e-9, 0.25, 30.0, 1e9])
def test_any_positive_timeout_reaches_every_pool(world: PoolWorld, timeout: float) -> None:
    asyncio.run(connect(WRITER_URI, reader_uri=READER_URI, pipeline=False, timeout=timeout))
    assert [pool.kwargs["timeout"] for pool in world.pools] == [timeout, timeout]


# ---------------------------------------------------------------------------------------------
# Successful connections


def test_writer_only_pipeline(world: PoolWorld, vemra_log: LogRecorder) -> None:
    memory = asyncio.run(connect(WRITER_URI))
    assert isinstance(memory, TranslationMemory)
    assert memory._pools.reader is memory._pools.writer
    assert memory._pipeline is True and memory._partitioned is True
    assert world.journal == [*opened(W), check(W), version(W)]
    # open() is called without arguments: the pool does not wait for its minimum.
    assert world.pools[0].conninfo == WRITER_URI
    assert vemra_log.lines() == [
        FIRST_LINE,
        ("INFO", "PostgreSQL 15 detected; pipeline mode enabled."),
        ESTABLISHED,
    ]


def test_reader_without_pipeline(world: PoolWorld, vemra_log: LogRecorder) -> None:
    memory = asyncio.run(connect(WRITER_URI, reader_uri=READER_URI, pipeline=False))
    writer, reader = world.pools
    assert memory._pools == WriterReaderPool(writer=writer, reader=reader)
    assert memory._pipeline is False
    assert (writer.name, writer.conninfo) == (W, WRITER_URI)
    assert (reader.name, reader.conninfo) == (R, READER_URI)
    # No version is asked for without pipeline mode.
    assert world.journal == [*opened(W), *opened(R), check(W), check(R)]
    assert vemra_log.lines() == [
        FIRST_LINE,
        READER_LINE,
        ("INFO", "Database pipeline mode disabled."),
        ESTABLISHED,
    ]


def test_reader_address_equal_to_the_writers_gets_its_own_pool(world: PoolWorld) -> None:
    memory = asyncio.run(connect(WRITER_URI, reader_uri=WRITER_URI))
    assert memory._pools.reader is not memory._pools.writer
    assert world.journal == [*opened(W), *opened(R), check(W), check(R), version(W), version(R)]


def test_empty_reader_address_is_an_address(world: PoolWorld) -> None:
    memory = asyncio.run(connect(WRITER_URI, reader_uri="", pipeline=False))
    assert memory._pools.reader.conninfo == ""
    assert world.journal == [*opened(W), *opened(R), check(W), check(R)]


def test_lowest_version_of_both_servers_is_logged(world: PoolWorld, vemra_log: LogRecorder) -> None:
    world.behaviour(W).version = "160004"
    world.behaviour(R).version = 140011
    asyncio.run(connect(WRITER_URI, reader_uri=READER_URI))
    assert ("INFO", "PostgreSQL 14 detected; pipeline mode enabled.") in vemra_log.lines()


@pytest.mark.parametrize(
    ("kwargs", "expected"),
    [
        ({}, [WRITER_URI, READER_URI]),
        ({"password": "fixed"}, ["fixed", "fixed"]),
        ({"password": ""}, ["", ""]),
    ],
)
def test_password_reaches_every_pool(
    world: PoolWorld, kwargs: dict[str, Any], expected: list[str]
) -> None:
    asyncio.run(connect(WRITER_URI, reader_uri=READER_URI, pipeline=False, **kwargs))
    got = [pool.conninfo for pool in world.pools]
    if kwargs:
        got = [str(conninfo_to_dict(conninfo)["password"]) for conninfo in got]
    assert got == expected


@pytest.mark.parametrize(("reader_uri", "calls"), [(None, ["writer"]), (READER_URI, ["writer", "reader"])])
def test_factory_is_asked_once_per_pool_before_it_is_made(
    world: PoolWorld, reader_uri: str | None, calls: list[str]
) -> None:
    asked: list[str] = []

    def factory() -> str:
        # The pool about to be made is the one not yet in the journal.
        asked.append("reader" if ("create", W) in world.journal else "writer")
        return f"secret-{len(asked)}"

    asyncio.run(connect(WRITER_URI, reader_uri=reader_uri, password_factory=factory))
    assert asked == calls
    assert [conninfo_to_dict(pool.conninfo)["password"] for pool in world.pools] == [
        f"secret-{n}" for n in range(1, len(calls) + 1)
    ]


# ---------------------------------------------------------------------------------------------
# Failures: what is raised, opened, checked and closed, and what is logged


def _behave(world: PoolWorld, behaviours: dict[str, dict[str, Any]]) -> None:
    for name, values in behaviours.items():
        for key, value in values.items():
            setattr(world.behaviour(name), key, value)


REFUSED = OSError("connection refused")
CHECK_ERROR = RuntimeError("server closed the connection")
CLOSE_ERROR = OSError("close failed")
CONSTRUCT_ERROR = TypeError("bad pool keyword")

FAILURES = [
    pytest.param(
        {"password_factory": failing_factory},
        {},
        (FactoryFailure, "vault sealed"),
        [],
        [FIRST_LINE],
        id="writer-factory",
    ),
    pytest.param(
        {},
        {W: {"construct_error": CONSTRUCT_ERROR}},
        (TypeError, "bad pool keyword"),
        [("create", W)],
        [FIRST_LINE],
        id="writer-constructor",
    ),
    pytest.param(
        {},
        {W: {"open_error": REFUSED}},
        (ConnectionError, OPEN_FAILED.format(W, "connection refused")),
        [*opened(W), close(W)],
        [FIRST_LINE],
        id="writer-open",
    ),
    pytest.param(
        {"reader_uri": READER_URI, "password_factory": failing_second_call()},
        {},
        (FactoryFailure, "vault sealed"),
        [*opened(W), close(W)],
        [FIRST_LINE, READER_LINE, FAILED_LINE],
        id="reader-factory",
    ),
    pytest.param(
        {"reader_uri": READER_URI},
        {R: {"construct_error": CONSTRUCT_ERROR}},
        (TypeError, "bad pool keyword"),
        [*opened(W), ("create", R), close(W)],
        [FIRST_LINE, READER_LINE, FAILED_LINE],
        id="reader-constructor",
    ),
    pytest.param(
        {"reader_uri": READER_URI},
        {R: {"open_error": REFUSED}},
        (ConnectionError, OPEN_FAILED.format(R, "connection refused")),
        [*opened(W), *opened(R), close(R), close(W)],
        [FIRST_LINE, READER_LINE, FAILED_LINE],
        id="reader-open",
    ),
    pytest.param(
        {},
        {W: {"check_error": CHECK_ERROR}},
        (ConnectionError, CHECK_FAILED.format("writer", "server closed the connection")),
        [*opened(W), check(W), close(W)],
        [FIRST_LINE, FAILED_LINE],
        id="writer-check",
    ),
    pytest.param(
        # The reader pool is made and opened before the writer's check fails.
        {"reader_uri": READER_URI},
        {W: {"check_error": CHECK_ERROR}},
        (ConnectionError, CHECK_FAILED.format("writer", "server closed the connection")),
        [*opened(W), *opened(R), check(W), close(W), close(R)],
        [FIRST_LINE, READER_LINE, FAILED_LINE],
        id="writer-check-with-reader",
    ),
    pytest.param(
        {"reader_uri": READER_URI},
        {R: {"check_error": CHECK_ERROR}},
        (ConnectionError, CHECK_FAILED.format("reader", "server closed the connection")),
        [*opened(W), *opened(R), check(W), check(R), close(W), close(R)],
        [FIRST_LINE, READER_LINE, FAILED_LINE],
        id="reader-check",
    ),
    pytest.param(
        {},
        {W: {"version": None}},
        (RuntimeError, "Could not determine PostgreSQL server version"),
        [*opened(W), check(W), version(W), close(W)],
        [FIRST_LINE, FAILED_LINE],
        id="no-version-row",
    ),
    pytest.param(
        {},
        {W: {"version": "15devel"}},
        (ValueError, "invalid literal for int() with base 10: '15devel'"),
        [*opened(W), check(W), version(W), close(W)],
        [FIRST_LINE, FAILED_LINE],
        id="version-not-a-number",
    ),
    pytest.param(
        {},
        {W: {"version": "130012"}},
        (RuntimeError, PIPELINE_REFUSED.format(13)),
        [*opened(W), check(W), version(W), close(W)],
        [FIRST_LINE, FAILED_LINE],
        id="writer-13",
    ),
    pytest.param(
        {},
        {W: {"version": "90624"}},
        (RuntimeError, PIPELINE_REFUSED.format(9)),
        [*opened(W), check(W), version(W), close(W)],
        [FIRST_LINE, FAILED_LINE],
        id="writer-9.6",
    ),
    pytest.param(
        # Both checks pass before the versions are compared.
        {"reader_uri": READER_URI},
        {W: {"version": "150004"}, R: {"version": "130012"}},
        (RuntimeError, PIPELINE_REFUSED.format(13)),
        [*opened(W), *opened(R), check(W), check(R), version(W), version(R), close(W), close(R)],
        [FIRST_LINE, READER_LINE, FAILED_LINE],
        id="writer-15-reader-13",
    ),
    pytest.param(
        # A failing close in the clean-up wins; the reader pool stays open.
        {"reader_uri": READER_URI},
        {W: {"check_error": CHECK_ERROR, "close_error": CLOSE_ERROR}},
        (OSError, "close failed"),
        [*opened(W), *opened(R), check(W), close(W)],
        [FIRST_LINE, READER_LINE, FAILED_LINE],
        id="clean-up-close-fails",
    ),
]


@pytest.mark.parametrize(("kwargs", "behaviours", "raised", "journal", "lines"), FAILURES)
def test_failures(
    world: PoolWorld,
    vemra_log: LogRecorder,
    kwargs: dict[str, Any],
    behaviours: dict[str, dict[str, Any]],
    raised: tuple[type[BaseException], str],
    journal: list[tuple[str, ...]],
    lines: list[tuple[str, str]],
) -> None:
    _behave(world, behaviours)
    with pytest.raises(raised[0]) as caught:
        asyncio.run(connect(WRITER_URI, **kwargs))
    assert str(caught.value) == raised[1]
    assert world.journal == journal
    assert vemra_log.lines() == lines
    # The failure line carries the traceback of the first error (a failing clean-up comes
    # after the line).
    first = caught.value.__context__ if caught.value is CLOSE_ERROR else caught.value
    for record in vemra_log.records:
        if record.levelname == "ERROR":
            assert record.exc_info is not None and record.exc_info[1] is first


@pytest.mark.parametrize(
    ("behaviours", "original"),
    [
        ({W: {"open_error": REFUSED}}, REFUSED),
        ({W: {"check_error": CHECK_ERROR}}, CHECK_ERROR),
    ],
)
def test_wrapped_errors_keep_the_original_as_implicit_context(
    world: PoolWorld, behaviours: dict[str, dict[str, Any]], original: BaseException
) -> None:
    _behave(world, behaviours)
    with pytest.raises(ConnectionError) as caught:
        asyncio.run(connect(WRITER_URI))
    assert caught.value.__context__ is original
    assert caught.value.__cause__ is None
    assert caught.value.__suppress_context__ is False


def test_failing_clean_up_is_chained_to_the_first_error(world: PoolWorld) -> None:
    _behave(world, {W: {"check_error": CHECK_ERROR, "close_error": CLOSE_ERROR}})
    with pytest.raises(OSError) as caught:
        asyncio.run(connect(WRITER_URI))
    assert caught.value is CLOSE_ERROR
    first = caught.value.__context__
    assert isinstance(first, ConnectionError) and first.__context__ is CHECK_ERROR


def test_errors_that_are_not_exceptions_pass_the_checks_unwrapped(world: PoolWorld) -> None:
    interrupt = KeyboardInterrupt()
    world.behaviour(W).check_error = interrupt
    with pytest.raises(KeyboardInterrupt) as caught:
        asyncio.run(connect(WRITER_URI))
    assert caught.value is interrupt
    assert world.journal == [*opened(W), check(W), close(W)]


def test_cancelled_while_the_reader_opens(world: PoolWorld, vemra_log: LogRecorder) -> None:
    world.behaviour(R).open_blocks = True

    async def scenario() -> None:
        world.open_started = asyncio.Event()
        task = asyncio.create_task(connect(WRITER_URI, reader_uri=READER_URI))
        await world.open_started.wait()
        task.cancel()
        await task

    with pytest.raises(asyncio.CancelledError):
        asyncio.run(scenario())
    # The reader pool is not yet the reader, so only the writer pool is closed.
    assert world.journal == [*opened(W), *opened(R), close(W)]
    assert vemra_log.lines() == [FIRST_LINE, READER_LINE, FAILED_LINE]


@pytest.mark.compiled
def test_factory_must_give_a_str(world: PoolWorld) -> None:
    with pytest.raises(TypeError, match="str object expected; got int"):
        asyncio.run(connect(WRITER_URI, password_factory=lambda: 1234))
    assert world.journal == []


@pytest.mark.parametrize(
    "address",
    [
        "postgresql://tm:hunter2@[db.example/tm",
        "host=db.example password=hunter2 hunter3",
        "host='db.example password=hunter2",
        "postgresql://tm:hunter2@db.example/tm?nope=hunter2",
    ],
)
@pytest.mark.parametrize("kwargs", [{}, {"ssl": True}, {"password": "other"}])
def test_unparsable_address_is_refused_without_quoting_it(
    world: PoolWorld, vemra_log: LogRecorder, address: str, kwargs: dict[str, Any]
) -> None:
    with pytest.raises(ProgrammingError) as caught:
        asyncio.run(connect(address, **kwargs))
    assert str(caught.value) == UNPARSABLE
    assert caught.value.__context__ is None
    assert world.journal == []
    assert vemra_log.lines() == [
        ("INFO", f"Connecting to database at <invalid connection info> (pool_size=4, min_size=2, ssl={kwargs.get('ssl', False)})")
    ]


def test_unparsable_reader_address_is_logged_without_its_text(
    world: PoolWorld, vemra_log: LogRecorder
) -> None:
    bad = "postgresql://ro:hunter2@[replica/tm"
    with pytest.raises(ProgrammingError):
        asyncio.run(connect(WRITER_URI, reader_uri=bad))
    assert world.journal == [*opened(W), close(W)]
    assert vemra_log.lines() == [
        FIRST_LINE,
        ("INFO", "Connecting reader pool at <invalid connection info>"),
        FAILED_LINE,
    ]
    formatter = logging.Formatter("%(levelname)s %(message)s")
    shown = "\n".join(formatter.format(record) for record in vemra_log.records)
    assert "Traceback" in shown and "hunter2" not in shown


# ---------------------------------------------------------------------------------------------
# The helpers


@pytest.mark.parametrize(
    ("uri", "factory_result", "ssl", "expected"),
    [
        # Neither a factory nor ssl: the very text that was given.
        (WRITER_URI, None, False, WRITER_URI),
        ("host=h dbname=tm", None, False, "host=h dbname=tm"),
        ("", None, False, ""),
        # A factory's password replaces the address's own.
        (WRITER_URI, "new", False, {"user": "tm", "password": "new", "dbname": "tm", "host": "db.example", "port": "5433"}),
        ("host=h", "", False, {"host": "h", "password": ""}),
        ("host=h", "a b'c", False, {"host": "h", "password": "a b'c"}),
        # ssl adds sslmode=require only where the address sets no sslmode.
        ("host=h", None, True, {"host": "h", "sslmode": "require"}),
        ("host=h sslmode=disable", None, True, {"host": "h", "sslmode": "disable"}),
        ("postgresql://h/tm?sslmode=verify-ca", None, True, {"host": "h", "dbname": "tm", "sslmode": "verify-ca"}),
        # Spaces around "=" still set sslmode: it is kept, not downgraded to require.
        ("host=h sslmode = verify-full", None, True, {"host": "h", "sslmode": "verify-full"}),
        # A password holding the text "sslmode=" sets no sslmode.
        ("host=h password='xsslmode=y'", None, True, {"host": "h", "password": "xsslmode=y", "sslmode": "require"}),
        ("host=h", "pw sslmode=disable", True, {"host": "h", "password": "pw sslmode=disable", "sslmode": "require"}),
        ("host=h sslmode=prefer", "pw", True, {"host": "h", "password": "pw", "sslmode": "prefer"}),
        # ssl=False never adds sslmode.
        ("host=h", "pw", False, {"host": "h", "password": "pw"}),
    ],
)
def test_connection_info(
    uri: str, factory_result: str | None, ssl: bool, expected: str | dict[str, str]
) -> None:
    factory = None if factory_result is None else (lambda: factory_result)
    result = _connection_info(uri, factory, ssl)
    if isinstance(expected, str):
        assert result == expected
    else:
        assert conninfo_to_dict(result) == expected


def test_connection_info_calls_the_factory_once() -> None:
    calls: list[int] = []

    def factory() -> str:
        calls.append(1)
        return "pw"

    _connection_info("host=h", factory, True)
    assert calls == [1]


def test_resolve_password_factory() -> None:
    def own() -> str:
        return "own"

    assert _resolve_password_factory(None, None) is None
    assert _resolve_password_factory(None, own) is own
    fixed = _resolve_password_factory("pw", None)
    assert fixed is not None and [fixed(), fixed()] == ["pw", "pw"]
    empty = _resolve_password_factory("", None)
    assert empty is not None and empty() == ""
    with pytest.raises(ValueError, match="^Pass either password or password_factory, not both$"):
        _resolve_password_factory("pw", own)


@pytest.mark.parametrize(
    ("uri", "expected"),
    [
        (WRITER_URI, {"user": "tm", "password": "***", "dbname": "tm", "host": "db.example", "port": "5433"}),
        ("host=h dbname=tm user=u", {"host": "h", "dbname": "tm", "user": "u"}),
        ("postgresql://h/tm", {"host": "h", "dbname": "tm"}),
        # The client key's passphrase is a secret like the password.
        ("host=h password=pw sslpassword=keypass", {"host": "h", "password": "***", "sslpassword": "***"}),
        ("postgresql://u@h/db?sslpassword=kp&sslmode=verify-full", {"user": "u", "host": "h", "dbname": "db", "sslmode": "verify-full", "sslpassword": "***"}),
        ("host=h password=''", {"host": "h", "password": "***"}),
        ("", {}),
    ],
)
def test_sanitize_uri(uri: str, expected: dict[str, str]) -> None:
    shown = _sanitize_uri(uri)
    assert conninfo_to_dict(shown) == expected
    # Always rebuilt as keyword/value text, never the given text.
    assert "://" not in shown


def test_sanitize_uri_exact_form() -> None:
    assert _sanitize_uri(WRITER_URI) == WRITER_SHOWN


@pytest.mark.parametrize(
    "uri",
    [
        "host='unterminated",
        "postgresql://[bad",
        "nonsense",
        "postgresql://h/db?nope=1",
        "host=h password=p p2",
    ],
)
def test_sanitize_uri_unparsable(uri: str) -> None:
    assert _sanitize_uri(uri) == "<invalid connection info>"


def test_health_check_and_version_on_a_stand_in() -> None:
    world = PoolWorld()
    pool = world.pool("p")
    assert asyncio.run(_health_check(pool, "writer")) is None
    for reported, major in [("90624", 9), ("140000", 14), (160004, 16)]:
        world.behaviour("p").version = reported
        assert asyncio.run(_pg_major_version(pool)) == major
    assert world.journal == [check("p"), *[version("p")] * 3]


def test_health_check_names_the_pool() -> None:
    world = PoolWorld()
    pool = world.pool("p")
    world.behaviour("p").check_error = TimeoutError("couldn't get a connection after 1.00 sec")
    with pytest.raises(ConnectionError) as caught:
        asyncio.run(_health_check(pool, "reader"))
    assert str(caught.value) == CHECK_FAILED.format("reader", "couldn't get a connection after 1.00 sec")


# ---------------------------------------------------------------------------------------------
# The pool pair


def test_pool_pair_closes_writer_then_a_distinct_reader(vemra_log: LogRecorder) -> None:
    world = PoolWorld()
    writer, reader = world.pool("w"), world.pool("r")
    asyncio.run(WriterReaderPool(writer=writer, reader=reader).close())
    shared = world.pool("s")
    asyncio.run(WriterReaderPool(shared, shared).close())
    assert world.journal == [close("w"), close("r"), close("s")]
    assert vemra_log.lines() == [("DEBUG", "Closing database connection pools")] * 2


def test_pool_pair_close_failure_leaves_the_reader_open() -> None:
    world = PoolWorld()
    world.behaviour("w").close_error = CLOSE_ERROR
    pair = WriterReaderPool(writer=world.pool("w"), reader=world.pool("r"))
    with pytest.raises(OSError) as caught:
        asyncio.run(pair.close())
    assert caught.value is CLOSE_ERROR
    assert world.journal == [close("w")]


def test_pool_pair_is_a_mutable_record_compared_by_value() -> None:
    world = PoolWorld()
    writer, reader = world.pool("w"), world.pool("r")
    pair = WriterReaderPool(writer, reader)
    assert pair == WriterReaderPool(writer=writer, reader=reader)
    assert pair != WriterReaderPool(writer, writer)
    assert repr(pair) == "WriterReaderPool(writer=StandInPool(w), reader=StandInPool(r))"
    pair.reader = writer
    assert pair.reader is writer
    with pytest.raises(TypeError):
        hash(pair)


@pytest.mark.compiled
def test_pool_pair_has_no_instance_dictionary() -> None:
    world = PoolWorld()
    pair = WriterReaderPool(world.pool("w"), world.pool("r"))
    assert not hasattr(pair, "__dict__")
    with pytest.raises(AttributeError):
        pair.other = 1


# ---------------------------------------------------------------------------------------------
# Loading the module


@pytest.mark.parametrize("missing", ["psycopg", "psycopg_pool"])
def test_module_needs_psycopg_at_load(missing: str) -> None:
    code = textwrap.dedent(f"""
        import sys
        sys.modules[{missing!r}] = None
        try:
            import vemra.db.connection
        except ImportError as error:
            print(type(error).__name__, {missing!r} in str(error))
        print("vemra.db.connection" in sys.modules)
    """)
    result = subprocess.run(
        [sys.executable, "-c", code], capture_output=True, text=True, check=True
    )
    assert result.stdout.split() == ["ModuleNotFoundError", "True", "False"]
