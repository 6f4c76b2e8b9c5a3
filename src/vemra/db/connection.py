"""Connections of the translation memory: a writer pool, an optional reader pool, their checks.

`connect` proves every pool it opens before it hands them to a `TranslationMemory`; a failure
closes what was opened and is re-raised. Addresses reach the log only in their sanitised form.
"""

from __future__ import annotations

import json
import select
from collections.abc import Callable
from time import monotonic
from typing import Any, Final, TypeAlias
from weakref import WeakKeyDictionary

from psycopg import AsyncConnection, ProgrammingError
from psycopg.conninfo import conninfo_to_dict, make_conninfo
from psycopg.types.json import set_json_loads
from psycopg_pool import AsyncConnectionPool, PoolTimeout

from vemra.core.logger import logger

# The pool pair is declared beside the memory that holds it, so that imports run one way.
from vemra.db.operations import (
    TranslationMemory,
    WriterReaderPool,
    _run_connect,
)

__all__ = ["Connection", "PasswordFactory", "WriterReaderPool", "connect", "connect_sync"]

PasswordFactory: TypeAlias = Callable[[], str]
Connection: TypeAlias = AsyncConnection[tuple[object, ...]]

_WRITER_POOL: Final = "vemra-writer"
# A connection handed out longer ago than this is checked by a round trip before it is handed
# out again; one handed out more recently only if its socket says that something happened.
_RECHECK_IDLE_SECONDS: Final = 10.0
_READER_POOL: Final = "vemra-reader"
# Pipeline mode needs the libpq protocol support of PostgreSQL 14.
_MIN_PIPELINE_VERSION: Final = 14
# Parameters whose values never reach a log line: the password and the client key's passphrase.
_SECRET_PARAMETERS: Final = ("password", "sslpassword")
_INVALID_CONNINFO: Final = "<invalid connection info>"
# The parser's own messages quote the address, and with it any password it holds.
_UNPARSABLE_CONNINFO: Final = (
    "invalid connection info: the address cannot be parsed (it is not shown, as it may hold "
    "a password)"
)


async def connect(
    uri: str,
    *,
    reader_uri: str | None = None,
    pool_size: int = 4,
    min_size: int = 2,
    password: str | None = None,
    password_factory: PasswordFactory | None = None,
    ssl: bool = False,
    pipeline: bool = True,
    timeout: float = 30.0,
) -> TranslationMemory:
    """Open and prove the pools of a translation memory.

    `ssl=True` asks for `sslmode=require` unless the address sets an `sslmode` of its own:
    the connection is encrypted, the server's certificate is not verified.
    """
    if pool_size < 1:
        raise ValueError("pool_size must be at least 1")
    if min_size < 0:
        raise ValueError("min_size cannot be negative")
    # Written so that NaN is refused too: a NaN wait would never end.
    if not timeout > 0:
        raise ValueError("timeout must be greater than 0")
    factory = _resolve_password_factory(password, password_factory)
    effective_min = min(min_size, pool_size)
    logger.info(
        "Connecting to database at %s (pool_size=%d, min_size=%d, ssl=%s)",
        _sanitize_uri(uri),
        pool_size,
        effective_min,
        ssl,
    )
    writer = await _create_pool(
        uri,
        pool_size=pool_size,
        min_size=effective_min,
        password_factory=factory,
        ssl=ssl,
        name=_WRITER_POOL,
        timeout=timeout,
    )
    reader = writer
    try:
        if reader_uri is not None:
            logger.info("Connecting reader pool at %s", _sanitize_uri(reader_uri))
            reader = await _create_pool(
                reader_uri,
                pool_size=pool_size,
                min_size=effective_min,
                password_factory=factory,
                ssl=ssl,
                name=_READER_POOL,
                timeout=timeout,
            )
        await _health_check(writer, "writer")
        if reader is not writer:
            await _health_check(reader, "reader")
        if pipeline:
            writer_version = await _pg_major_version(writer)
            reader_version = (
                writer_version if reader is writer else await _pg_major_version(reader)
            )
            version = min(writer_version, reader_version)
            if version < _MIN_PIPELINE_VERSION:
                raise RuntimeError(
                    f"PostgreSQL {version} detected. Pipeline mode requires PostgreSQL 14+. "
                    "Pass pipeline=False to connect without pipeline support."
                )
            logger.info("PostgreSQL %d detected; pipeline mode enabled.", version)
        else:
            logger.info("Database pipeline mode disabled.")
        logger.info("Database connection established successfully.")
        return TranslationMemory(WriterReaderPool(writer=writer, reader=reader), pipeline)
    except BaseException as error:
        logger.exception("Database connection failed for %s", _sanitize_uri(uri))
        failure = error
    # The pools are closed after the handler, never inside it (see `_create_pool`).
    try:
        await writer.close()
        if reader is not writer:
            await reader.close()
    except BaseException as close_error:
        _chain(close_error, failure)
        raise
    raise failure


def _chain(later: BaseException, first: BaseException) -> None:
    """Give `later` the context it would have had if raised while `first` was handled."""
    if later is not first:
        later.__context__ = first


def connect_sync(
    uri: str,
    *,
    reader_uri: str | None = None,
    pool_size: int = 4,
    min_size: int = 2,
    password: str | None = None,
    password_factory: PasswordFactory | None = None,
    ssl: bool = False,
    pipeline: bool = True,
    timeout: float = 30.0,
) -> TranslationMemory:
    """Blocking `connect`. The pools live on an event loop of the memory's own, which every
    blocking method of the memory runs on, so that their background workers keep running
    between calls; `close_sync` closes that loop."""
    return _run_connect(
        connect(
            uri,
            reader_uri=reader_uri,
            pool_size=pool_size,
            min_size=min_size,
            password=password,
            password_factory=password_factory,
            ssl=ssl,
            pipeline=pipeline,
            timeout=timeout,
        )
    )


def _resolve_password_factory(
    password: str | None, password_factory: PasswordFactory | None
) -> PasswordFactory | None:
    if password is not None and password_factory is not None:
        raise ValueError("Pass either password or password_factory, not both")
    if password is None:
        return password_factory
    fixed = password

    def factory() -> str:
        return fixed

    return factory


def _connection_info(uri: str, password_factory: PasswordFactory | None, ssl: bool) -> str:
    # Parsed first, also when nothing is added: a pool given an unparsable address would log
    # the parser's message, address included, at each of its attempts to connect.
    params = _parse_conninfo(uri)
    conninfo = uri
    if password_factory is not None:
        password: str = password_factory()
        conninfo = make_conninfo(conninfo, password=password)
    # Decided on the parsed parameters: the text "sslmode=" may be spaced out, or sit inside
    # another value such as a password.
    if ssl and "sslmode" not in params:
        conninfo = make_conninfo(conninfo, sslmode="require")
    return conninfo


def _parse_conninfo(conninfo: str) -> dict[str, object]:
    parsed: dict[str, object] | None = None
    try:
        parsed = dict(conninfo_to_dict(conninfo))
    except Exception:
        pass
    if parsed is None:
        # Raised outside the handler, so that the parser's message is not even its context.
        raise ProgrammingError(_UNPARSABLE_CONNINFO)
    return parsed


async def _create_pool(
    uri: str,
    *,
    pool_size: int,
    min_size: int,
    password_factory: PasswordFactory | None,
    ssl: bool,
    name: str,
    timeout: float,
) -> AsyncConnectionPool:
    conninfo = _connection_info(uri, password_factory, ssl)
    # Each connection is checked as it leaves the pool: one that the server dropped (a restart,
    # an administrator's termination) is replaced there, not handed to the caller.
    pool = AsyncConnectionPool(
        conninfo,
        min_size=min_size,
        max_size=pool_size,
        open=False,
        name=name,
        timeout=timeout,
        check=_check_pooled_connection,
        configure=_configure_connection,
    )
    _remember_connect_errors(pool)
    failure: Exception | None = None
    try:
        await pool.open()
    except Exception as error:
        failure = error
    if failure is None:
        return pool
    # Closed outside the handler: a compiled coroutine that awaits while it handles an
    # exception leaves that exception as the thread's handled one after it ends.
    text = str(failure)
    try:
        await pool.close()
    except BaseException as close_error:
        _chain(close_error, failure)
        raise
    refused = ConnectionError(
        f"Failed to open connection pool '{name}'. Check that the database is reachable "
        f"and credentials are valid. Original error: {text}"
    )
    # The caught error stays the implicit context, with no explicit cause.
    _chain(refused, failure)
    raise refused


class _ConnectErrors:
    """The error of a pool's last attempt to open a connection, none after one that worked."""

    last: Exception | None

    def __init__(self) -> None:
        self.last = None


def _remember_connect_errors(pool: AsyncConnectionPool) -> None:
    """Make a wait of `pool` for a connection that ends in `PoolTimeout` say why: the pool
    only logs why its attempts to connect failed (a database that does not exist, a port
    with no server), so its timeout alone names no cause. The pool's own connect and
    checkout, wrapped on the instance, keep the last such error and raise the timeout with
    it as the cause, added to the message; the waits stay the pool's."""
    errors = _ConnectErrors()
    connect_once = pool._connect
    checkout = pool.getconn

    async def connect_remembered(timeout: float | None = None) -> Any:
        failure: Exception | None = None
        conn: Any = None
        try:
            conn = await connect_once(timeout)
        except Exception as error:
            failure = error
        errors.last = failure
        if failure is not None:
            raise failure
        return conn

    async def checkout_with_cause(timeout: float | None = None) -> Any:
        failure: PoolTimeout | None = None
        conn: Any = None
        try:
            conn = await checkout(timeout)
        except PoolTimeout as error:
            failure = error
        if failure is None:
            return conn
        cause = errors.last
        if cause is None:
            raise failure
        explained = PoolTimeout(f"{failure}; the last attempt to connect failed: {cause}")
        # Set, not `raise ... from`: the compiled raise would drop it.
        explained.__cause__ = cause
        raise explained

    # Instance attributes: the pool calls both through `self`, and `connection()` too.
    pool._connect = connect_remembered  # type: ignore[method-assign]
    pool.getconn = checkout_with_cause  # type: ignore[method-assign]


def _loads_json(data: str | bytes) -> Any:
    """A JSON value as the server sends it; the empty object, which most stored payloads are,
    is taken without the parser (a new dictionary each time, as the parser gives)."""
    if data == b"{}":
        return {}
    return json.loads(data)


async def _configure_connection(conn: AsyncConnection[Any]) -> None:
    """Set up a connection that the pool has just made: its JSON values are read by
    `_loads_json`."""
    set_json_loads(_loads_json, conn)


# When the pool last handed each connection out; a connection never handed out has no entry.
_HANDED_OUT_AT: Final[WeakKeyDictionary[AsyncConnection[Any], float]] = WeakKeyDictionary()


async def _check_pooled_connection(conn: AsyncConnection[Any]) -> None:
    """Raise if `conn` no longer works, so that the pool replaces it.

    A server that ends a connection (a restart, an administrator's termination) sends its
    farewell and closes the socket, which makes the idle socket readable: only then, or for a
    connection first handed out or last handed out long ago, does the check cost a round trip
    (the driver's own check), not on every call.
    """
    now = monotonic()
    last = _HANDED_OUT_AT.get(conn)
    _HANDED_OUT_AT[conn] = now
    if last is not None and now - last < _RECHECK_IDLE_SECONDS and not conn.broken:
        readable, _, _ = select.select([conn.fileno()], [], [], 0)
        if not readable:
            return
    await AsyncConnectionPool.check_connection(conn)


async def _health_check(pool: AsyncConnectionPool, name: str) -> None:
    try:
        async with pool.connection() as conn, conn.cursor() as cur:
            await cur.execute("SELECT 1")
    except Exception as error:
        raise ConnectionError(  # noqa: B904
            f"Database health check failed for '{name}'. Verify the connection URI, "
            "credentials, network access, and that the database server is running. "
            f"Original error: {error}"
        )


async def _pg_major_version(pool: AsyncConnectionPool) -> int:
    row: tuple[object, ...] | None
    async with pool.connection() as conn:
        async with conn.cursor() as cur:
            await cur.execute("SHOW server_version_num")
            row = await cur.fetchone()
    if row is None:
        raise RuntimeError("Could not determine PostgreSQL server version")
    return int(str(row[0])) // 10000


def _sanitize_uri(uri: str) -> str:
    """The address as a keyword/value string with its secrets masked, for log lines."""
    try:
        params = conninfo_to_dict(uri)
    except Exception:
        return _INVALID_CONNINFO
    for key in _SECRET_PARAMETERS:
        if key in params:
            params[key] = "***"
    return make_conninfo("", **params)
