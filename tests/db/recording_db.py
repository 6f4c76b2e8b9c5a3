"""A scripted pool, connection and cursor that record what is done to them, in one journal.

They stand in for psycopg_pool and psycopg where a test needs what the suite's real server
cannot show on demand: every context entered and left with its outcome, every statement with
its parameters, every COPY row as it was written, rows answered to order (a re-select that
comes back short, a count of another type), or a statement that waits until the test cancels
it. Statements are answered by `answer(statement, params)`, which gives the rows of the
statement (a list of rows) or an exception to raise.
"""

from __future__ import annotations

import asyncio
from collections.abc import AsyncIterator, Callable
from contextlib import asynccontextmanager
from dataclasses import dataclass, field
from typing import Any

from psycopg import sql

Answer = Callable[[str, Any], "list[Any] | BaseException"]


def _no_rows(statement: str, params: Any) -> list[Any]:
    return []


def statement_text(statement: Any) -> str:
    """The text of a statement, also of a composed one."""
    if isinstance(statement, sql.Composable):
        return statement.as_string(None)
    return str(statement)


def _outcome(error: BaseException | None) -> str | None:
    return None if error is None else type(error).__name__


@dataclass
class ScriptedServer:
    """What every scripted connection answers, and the journal they all write."""

    answer: Answer = _no_rows
    journal: list[tuple[Any, ...]] = field(default_factory=list)
    # A statement that starts with this text waits, after it is journalled, until cancelled.
    hold: str | None = None
    held: asyncio.Event = field(default_factory=asyncio.Event)
    connections: int = 0

    def pool(self) -> ScriptedPool:
        return ScriptedPool(self)

    def statements(self) -> list[str]:
        return [entry[1] for entry in self.journal if entry[0] == "execute"]


class ScriptedPool:
    def __init__(self, server: ScriptedServer) -> None:
        self.server = server

    @asynccontextmanager
    async def connection(self) -> AsyncIterator[ScriptedConnection]:
        self.server.connections += 1
        number = self.server.connections
        self.server.journal.append(("connect", number))
        error: BaseException | None = None
        try:
            yield ScriptedConnection(self.server)
        except BaseException as raised:
            error = raised
            raise
        finally:
            self.server.journal.append(("release", number, _outcome(error)))


class ScriptedConnection:
    def __init__(self, server: ScriptedServer) -> None:
        self.server = server

    @asynccontextmanager
    async def transaction(self) -> AsyncIterator[None]:
        self.server.journal.append(("begin",))
        try:
            yield None
        except BaseException as raised:
            self.server.journal.append(("rollback", _outcome(raised)))
            raise
        self.server.journal.append(("commit",))

    @asynccontextmanager
    async def cursor(self) -> AsyncIterator[ScriptedCursor]:
        self.server.journal.append(("cursor",))
        try:
            yield ScriptedCursor(self.server)
        finally:
            self.server.journal.append(("cursor closed",))


class ScriptedCursor:
    def __init__(self, server: ScriptedServer) -> None:
        self.server = server
        self.rows: list[Any] = []

    async def execute(self, statement: Any, params: Any = None) -> ScriptedCursor:
        text = statement_text(statement)
        self.server.journal.append(("execute", text, params))
        if self.server.hold is not None and text.startswith(self.server.hold):
            self.server.held.set()
            await asyncio.Event().wait()
        answered = self.server.answer(text, params)
        if isinstance(answered, BaseException):
            raise answered
        self.rows = list(answered)
        return self

    async def fetchall(self) -> list[Any]:
        rows, self.rows = self.rows, []
        return rows

    async def fetchone(self) -> Any:
        return self.rows.pop(0) if self.rows else None

    @asynccontextmanager
    async def copy(self, statement: str) -> AsyncIterator[ScriptedCopy]:
        self.server.journal.append(("copy", statement))
        error: BaseException | None = None
        try:
            yield ScriptedCopy(self.server)
        except BaseException as raised:
            error = raised
            raise
        finally:
            self.server.journal.append(("copy end", _outcome(error)))


class ScriptedCopy:
    def __init__(self, server: ScriptedServer) -> None:
        self.server = server

    async def write_row(self, row: Any) -> None:
        self.server.journal.append(("row", row))
