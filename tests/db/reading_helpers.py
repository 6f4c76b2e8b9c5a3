"""What the reading tests share: stored units written through the merge statements, a psycopg
connection class whose cursors note every statement, and a thin pool wrapper over a real pool
that fails on chosen calls.

The wrapper stands in for nothing: every call it lets through goes to the real pool, its real
connection and cursor, so that what it checks afterwards (every connection back in the pool)
is the pool's own account.
"""

from __future__ import annotations

import sys
from collections.abc import AsyncIterator, Iterable
from contextlib import asynccontextmanager
from dataclasses import dataclass, field
from typing import Any

import psycopg
from psycopg_pool import AsyncConnectionPool

from tests.db.schema_helpers import Batch, comment, load, staged
from vemra.db.connection import WriterReaderPool
from vemra.db.operations import TranslationMemory


def store(conn: psycopg.Connection[Any], units: Iterable[dict[str, Any]], **children: Any) -> None:
    """Store the staged `units` in one load; `tags`, `parts` and `comments` as staged rows."""
    load(conn, Batch(list(units), **children))


def numbered_units(count: int, **values: Any) -> list[dict[str, Any]]:
    """`count` staged units keyed k0000, k0001, ... in that order."""
    return [
        staged(unit_key=f"k{number:04d}", source_text=f"Source {number}", **values)
        for number in range(count)
    ]


def store_numbered(conn: psycopg.Connection[Any], count: int, **values: Any) -> list[str]:
    """Store `count` numbered units with one comment each; their keys in order."""
    units = numbered_units(count, **values)
    store(conn, units, comments=[comment(unit, f"note {unit['unit_key']}") for unit in units])
    return [unit["unit_key"] for unit in units]


# ---------------------------------------------------------------------------------------------
# Statements noted by the connection's own cursors


@dataclass
class Noted:
    """One executed statement: the named cursor's name ('' for a client-side cursor)."""

    cursor_name: str
    query: str
    params: Any


def ids_sent(parameter: Any) -> list[str]:
    """The ids of a child statement's uuid[] parameter: a list, or one array literal."""
    if isinstance(parameter, str):
        inner = parameter.removeprefix("{").removesuffix("}")
        return inner.split(",") if inner else []
    return list(parameter)


class NotingConnection(psycopg.AsyncConnection[Any]):
    """A psycopg connection whose client and server cursors note what they execute in the
    class's `noted` list (a test resets it)."""

    noted: list[Noted] = []

    def __init__(self, *args: Any, **kwargs: Any) -> None:
        super().__init__(*args, **kwargs)
        self.cursor_factory = _NotingCursor
        self.server_cursor_factory = _NotingServerCursor


class _NotingCursor(psycopg.AsyncCursor[Any]):
    async def execute(self, query: Any, params: Any = None, **kwargs: Any) -> Any:
        NotingConnection.noted.append(Noted("", str(query), params))
        return await super().execute(query, params, **kwargs)


class _NotingServerCursor(psycopg.AsyncServerCursor[Any]):
    async def execute(self, query: Any, params: Any = None, **kwargs: Any) -> Any:
        NotingConnection.noted.append(Noted(self.name, str(query), params))
        return await super().execute(query, params, **kwargs)


@asynccontextmanager
async def memory_over_pool(
    dsn: str, size: int = 2, connection_class: type[Any] = psycopg.AsyncConnection
) -> AsyncIterator[tuple[TranslationMemory, AsyncConnectionPool]]:
    """A memory over one real pool of its own (writer and reader), closed afterwards."""
    pool = AsyncConnectionPool(
        dsn, min_size=size, max_size=size, open=False, connection_class=connection_class
    )
    await pool.open(wait=True, timeout=30)
    try:
        yield TranslationMemory(WriterReaderPool(pool, pool), False), pool
    finally:
        await pool.close()


def idle_connections(pool: AsyncConnectionPool) -> tuple[int, int]:
    """(connections idle in the pool, connections of the pool): equal when all are back."""
    stats = pool.get_stats()
    return stats.get("pool_available", 0), stats.get("pool_size", 0)


# ---------------------------------------------------------------------------------------------
# Failing on chosen calls


def nothing_handled() -> bool:
    """Whether the thread handles no exception once a failure has been caught: a compiled
    coroutine that awaited inside its own handler would leave its exception behind as the
    thread's handled one, the context of every later exception."""
    return sys.exc_info() == (None, None, None)


class Planned(Exception):
    """The failure a wrapper raises where the test planned it."""


@dataclass
class FailurePlan:
    """Where to fail: any of "connection entry", "cursor entry", "cursor exit", "execute"
    (of the named cursor), "child execute" (of a client-side cursor), each on its n-th call
    (1 = the first); `calls` counts the calls seen."""

    fail: dict[str, int] = field(default_factory=dict)
    calls: dict[str, int] = field(default_factory=dict)

    def check(self, point: str) -> None:
        self.calls[point] = self.calls.get(point, 0) + 1
        if self.fail.get(point) == self.calls[point]:
            raise Planned(point)


class FailingPool:
    """A real pool whose connections, cursors and cursor contexts fail where planned."""

    def __init__(self, pool: AsyncConnectionPool, plan: FailurePlan) -> None:
        self.pool = pool
        self.plan = plan

    @asynccontextmanager
    async def connection(self) -> AsyncIterator[FailingConnection]:
        async with self.pool.connection() as conn:
            self.plan.check("connection entry")
            yield FailingConnection(conn, self.plan)


class FailingConnection:
    def __init__(self, conn: psycopg.AsyncConnection[Any], plan: FailurePlan) -> None:
        self.conn = conn
        self.plan = plan

    def cursor(self, **kwargs: Any) -> FailingCursorContext:
        return FailingCursorContext(self.conn.cursor(**kwargs), self.plan)


class FailingCursorContext:
    def __init__(self, cursor: Any, plan: FailurePlan) -> None:
        self.cursor = cursor
        self.plan = plan
        self.named = isinstance(cursor, psycopg.AsyncServerCursor)

    async def __aenter__(self) -> FailingCursorContext:
        self.plan.check("cursor entry")
        await self.cursor.__aenter__()
        return self

    async def __aexit__(self, *exc_info: Any) -> None:
        await self.cursor.__aexit__(*exc_info)
        self.plan.check("cursor exit")

    async def execute(self, query: Any, params: Any = None) -> Any:
        self.plan.check("execute" if self.named else "child execute")
        return await self.cursor.execute(query, params)

    async def fetchone(self) -> Any:
        return await self.cursor.fetchone()

    async def fetchall(self) -> list[Any]:
        return list(await self.cursor.fetchall())

    async def fetchmany(self, size: int = 0) -> list[Any]:
        return list(await self.cursor.fetchmany(size))

    def __aiter__(self) -> FailingCursorContext:
        return self

    async def __anext__(self) -> Any:
        return await self.cursor.__anext__()


def failing_memory(pool: AsyncConnectionPool, plan: FailurePlan) -> TranslationMemory:
    wrapper: Any = FailingPool(pool, plan)
    return TranslationMemory(WriterReaderPool(wrapper, wrapper), False)
