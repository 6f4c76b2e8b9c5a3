"""Stand-in connection pools that record what is done to them, in one journal.

They take the place of psycopg_pool's `AsyncConnectionPool` where a test needs a pool to fail
at one exact step (construction, opening, the health check, the version query, closing) or a
server of a given version, which the suite's one real server cannot be made to do.
"""

from __future__ import annotations

import asyncio
from collections.abc import AsyncIterator
from contextlib import asynccontextmanager
from dataclasses import dataclass, field
from typing import Any


@dataclass
class Behaviour:
    """How the pool of one name behaves; every error is raised as it is given."""

    construct_error: BaseException | None = None
    open_error: BaseException | None = None
    # Opening waits until the test cancels it.
    open_blocks: bool = False
    check_error: BaseException | None = None
    # The value of "SHOW server_version_num"; None: the statement gives no row.
    version: object = "150004"
    close_error: BaseException | None = None


@dataclass
class PoolWorld:
    """The journal of every stand-in pool, and the behaviour of each pool name."""

    behaviours: dict[str, Behaviour] = field(default_factory=dict)
    journal: list[tuple[str, ...]] = field(default_factory=list)
    pools: list[StandInPool] = field(default_factory=list)
    open_started: asyncio.Event | None = None

    def behaviour(self, name: str) -> Behaviour:
        return self.behaviours.setdefault(name, Behaviour())

    def pool_class(self) -> type[StandInPool]:
        world = self

        class BoundPool(StandInPool):
            def __init__(self, conninfo: str, *args: Any, **kwargs: Any) -> None:
                super().__init__(world, conninfo, *args, **kwargs)

        return BoundPool

    def pool(self, name: str) -> StandInPool:
        """A pool made directly, as a caller holding its own pools would have it, and open;
        its making is not journalled."""
        pool = StandInPool(self, f"dbname={name}", name=name)
        self.journal.remove(("create", name))
        pool.closed = False
        return pool


class StandInPool:
    def __init__(self, world: PoolWorld, conninfo: str, *args: Any, **kwargs: Any) -> None:
        self.world = world
        self.conninfo = conninfo
        self.args = args
        self.kwargs = kwargs
        self.name = str(kwargs.get("name"))
        self.closed = True
        behaviour = world.behaviour(self.name)
        world.journal.append(("create", self.name))
        if behaviour.construct_error is not None:
            raise behaviour.construct_error
        world.pools.append(self)

    def __repr__(self) -> str:
        return f"StandInPool({self.name})"

    # What `connect` wraps on each pool it makes; a stand-in opens and lends no connection.
    async def _connect(self, timeout: float | None = None) -> None:
        raise AssertionError("a stand-in pool opens no connection of its own")

    async def getconn(self, timeout: float | None = None) -> None:
        raise AssertionError("a stand-in pool lends connections through connection() only")

    async def open(self, *args: Any, **kwargs: Any) -> None:
        self.world.journal.append(("open", self.name, *map(repr, args), *map(repr, kwargs)))
        behaviour = self.world.behaviour(self.name)
        if behaviour.open_blocks:
            if self.world.open_started is not None:
                self.world.open_started.set()
            await asyncio.Event().wait()
        if behaviour.open_error is not None:
            raise behaviour.open_error
        self.closed = False

    async def close(self, *args: Any, **kwargs: Any) -> None:
        self.world.journal.append(("close", self.name, *map(repr, args), *map(repr, kwargs)))
        behaviour = self.world.behaviour(self.name)
        if behaviour.close_error is not None:
            raise behaviour.close_error
        self.closed = True

    @asynccontextmanager
    async def connection(self) -> AsyncIterator[StandInConnection]:
        yield StandInConnection(self)


class StandInConnection:
    def __init__(self, pool: StandInPool) -> None:
        self.pool = pool

    @asynccontextmanager
    async def cursor(self) -> AsyncIterator[StandInCursor]:
        yield StandInCursor(self.pool)


class StandInCursor:
    def __init__(self, pool: StandInPool) -> None:
        self.pool = pool
        self.statement = ""

    async def execute(self, statement: str) -> None:
        self.pool.world.journal.append(("execute", self.pool.name, statement))
        self.statement = statement
        behaviour = self.pool.world.behaviour(self.pool.name)
        if statement == "SELECT 1" and behaviour.check_error is not None:
            raise behaviour.check_error

    async def fetchone(self) -> tuple[object, ...] | None:
        version = self.pool.world.behaviour(self.pool.name).version
        if self.statement != "SHOW server_version_num" or version is None:
            return None
        return (version,)
