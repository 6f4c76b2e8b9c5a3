"""A real psycopg connection whose cursors note every statement they send.

Each `execute` appends a `Sent` to the connection's `sent` list: the statement, its
parameters, the `prepare` request, whether the connection was in pipeline mode and whether it
ran outside transaction blocks (autocommit), before the statement goes to the server. Setting `unordered_pages` makes every fetched match row lose
its update time, which the server's own column (NOT NULL) can never do.
"""

from __future__ import annotations

from collections.abc import Iterable
from dataclasses import dataclass
from typing import Any

from psycopg import AsyncConnection, AsyncCursor, pq


@dataclass(frozen=True)
class Sent:
    query: str
    params: tuple[Any, ...] | None
    prepare: bool | None
    pipelined: bool
    autocommit: bool


class RecordingCursor(AsyncCursor[Any]):
    async def execute(  # type: ignore[override]
        self,
        query: Any,
        params: Iterable[Any] | None = None,
        *,
        prepare: bool | None = None,
        binary: bool | None = None,
    ) -> RecordingCursor:
        conn = self.connection
        assert isinstance(conn, RecordingConnection)
        conn.sent.append(
            Sent(
                str(query),
                None if params is None else tuple(params),
                prepare,
                conn.pgconn.pipeline_status != pq.PipelineStatus.OFF,
                conn.autocommit,
            )
        )
        await super().execute(query, params, prepare=prepare, binary=binary)
        return self

    async def fetchall(self) -> list[Any]:
        rows = await super().fetchall()
        conn = self.connection
        assert isinstance(conn, RecordingConnection)
        if conn.unordered_pages:
            for row in rows:
                if hasattr(row, "page_updated_at"):
                    row.page_updated_at = None
        return rows


class RecordingConnection(AsyncConnection[Any]):
    sent: list[Sent]
    unordered_pages: bool

    def __init__(self, *args: Any, **kwargs: Any) -> None:
        super().__init__(*args, **kwargs)
        self.sent = []
        self.unordered_pages = False
        self.cursor_factory = RecordingCursor

    def queries(self) -> list[str]:
        return [sent.query for sent in self.sent]
