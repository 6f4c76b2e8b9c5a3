"""Reindex passes as a scripted server sees them: contexts, statements, parameters, and the
failures a real server cannot be made to show on demand."""

from __future__ import annotations

import asyncio
import logging
from typing import Any

import pytest

from tests.db.recording_db import ScriptedServer
from tests.fix_db import LogRecorder
from vemra.db.matching import canonical_match_text
from vemra.db.operations import (
    _FETCH_PLACEHOLDER_REINDEX_BATCH,
    _FETCH_PLACEHOLDER_REINDEX_SOURCES,
    _UPDATE_PLACEHOLDER_REINDEX_BATCH,
    TranslationMemory,
    WriterReaderPool,
)

SOURCES = {
    "11111111-1111-4111-8111-111111111111": ("de", "Open %s"),
    "22222222-2222-4222-8222-222222222222": ("de", "Save {file}"),
    "33333333-3333-4333-8333-333333333333": ("en", "Plain text"),
}


class Stale:
    """A scripted store of stale rows: the batch fetch locks the first `LIMIT` of them, the
    update stamps them; `drop` names rows the re-select no longer finds."""

    def __init__(self, rows: dict[str, tuple[str, str]], drop: frozenset[str] = frozenset()):
        self.rows = dict(rows)
        self.drop = drop

    def __call__(self, statement: str, params: Any) -> list[Any] | BaseException:
        if statement == _FETCH_PLACEHOLDER_REINDEX_BATCH:
            (limit,) = params
            chosen = sorted(self.rows.items(), key=lambda item: (item[1][0], item[0]))[:limit]
            return [(key, locale, len(text.encode())) for key, (locale, text) in chosen]
        if statement == _FETCH_PLACEHOLDER_REINDEX_SOURCES:
            ids, locales = params
            return [
                (key, locale, self.rows[key][1])
                for key, locale in zip(ids, locales, strict=True)
                if key not in self.drop
            ]
        if statement == _UPDATE_PLACEHOLDER_REINDEX_BATCH:
            for key in params[1]:
                del self.rows[key]
            return []
        return AssertionError(f"unexpected statement {statement!r}")


def memory_on(server: ScriptedServer) -> TranslationMemory:
    pool = server.pool()
    return TranslationMemory(WriterReaderPool(pool, pool), True)  # type: ignore[arg-type]


def keys(*ids: str) -> tuple[Any, ...]:
    chosen = [(key, *SOURCES[key]) for key in ids]
    found = [canonical_match_text(text) for _, _, text in chosen]
    return (
        1,
        [key for key, _, _ in chosen],
        [locale for _, locale, _ in chosen],
        [key.text for key in found],
        [key.signature for key in found],
    )


def a_pass(number: int, *steps: tuple[Any, ...], end: tuple[Any, ...] = ("commit",)) -> list[Any]:
    outcome = None if end == ("commit",) else end[1]
    return [
        ("connect", number),
        ("begin",),
        ("cursor",),
        *steps,
        ("cursor closed",),
        end,
        ("release", number, outcome),
    ]


def fetch(limit: int) -> tuple[Any, ...]:
    return ("execute", _FETCH_PLACEHOLDER_REINDEX_BATCH, (limit,))


def reselect(*ids: str) -> tuple[Any, ...]:
    return ("execute", _FETCH_PLACEHOLDER_REINDEX_SOURCES, keys(*ids)[1:3])


def update(*ids: str) -> tuple[Any, ...]:
    return ("execute", _UPDATE_PLACEHOLDER_REINDEX_BATCH, keys(*ids))


ONE, TWO, THREE = SOURCES


async def test_three_statements_a_pass_then_the_empty_pass(vemra_log: LogRecorder) -> None:
    server = ScriptedServer(Stale(SOURCES))
    assert await memory_on(server).reindex_placeholders(batch_size=2) == 3
    assert server.journal == [
        *a_pass(1, fetch(2), reselect(ONE, TWO), update(ONE, TWO)),
        *a_pass(2, fetch(2), reselect(THREE), update(THREE)),
        *a_pass(3, fetch(2)),
    ]
    assert vemra_log.lines(logging.INFO) == [
        ("INFO", "Reindexed 3 translation-memory placeholder sources")
    ]


async def test_the_byte_budget_cuts_before_any_source_is_read() -> None:
    server = ScriptedServer(Stale(SOURCES))
    # "Open %s" is 7 bytes, "Save {file}" 11: the second row would pass a budget of 10.
    assert await memory_on(server).reindex_placeholders(max_batch_bytes=10) == 3
    assert server.journal == [
        *a_pass(1, fetch(1000), reselect(ONE), update(ONE)),
        *a_pass(2, fetch(1000), reselect(TWO), update(TWO)),
        *a_pass(3, fetch(1000), reselect(THREE), update(THREE)),
        *a_pass(4, fetch(1000)),
    ]


async def test_a_short_reselect_rolls_its_pass_back(vemra_log: LogRecorder) -> None:
    server = ScriptedServer(Stale(SOURCES, drop=frozenset({THREE})))
    with pytest.raises(RuntimeError) as raised:
        await memory_on(server).reindex_placeholders(batch_size=2)
    assert str(raised.value) == "placeholder reindex source rows changed while locked"
    assert server.journal == [
        *a_pass(1, fetch(2), reselect(ONE, TWO), update(ONE, TWO)),
        *a_pass(2, fetch(2), ("execute", _FETCH_PLACEHOLDER_REINDEX_SOURCES, ([THREE], ["en"])),
                end=("rollback", "RuntimeError")),
    ]
    assert vemra_log.lines(logging.INFO) == []


async def test_cancelled_in_the_middle_of_a_pass(vemra_log: LogRecorder) -> None:
    server = ScriptedServer(Stale(SOURCES))
    memory = memory_on(server)
    server.hold = _UPDATE_PLACEHOLDER_REINDEX_BATCH
    task = asyncio.create_task(memory.reindex_placeholders(batch_size=2))
    await server.held.wait()
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    assert server.journal == [
        *a_pass(1, fetch(2), reselect(ONE, TWO), update(ONE, TWO),
                end=("rollback", "CancelledError")),
    ]
    assert vemra_log.lines(logging.INFO) == []


async def test_cancelled_in_a_later_pass_keeps_the_earlier_ones() -> None:
    stale = Stale(SOURCES)
    calls = 0

    def answer(statement: str, params: Any) -> list[Any] | BaseException:
        nonlocal calls
        if statement == _UPDATE_PLACEHOLDER_REINDEX_BATCH:
            calls += 1
            if calls == 2:
                server.hold = _UPDATE_PLACEHOLDER_REINDEX_BATCH
        return stale(statement, params)

    server = ScriptedServer(answer)
    task = asyncio.create_task(memory_on(server).reindex_placeholders(batch_size=1))
    # Held at the third update: the second update armed the hold for the next statement.
    await server.held.wait()
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    assert server.journal == [
        *a_pass(1, fetch(1), reselect(ONE), update(ONE)),
        *a_pass(2, fetch(1), reselect(TWO), update(TWO)),
        *a_pass(3, fetch(1), reselect(THREE), update(THREE),
                end=("rollback", "CancelledError")),
    ]
    assert list(stale.rows) == [THREE]
