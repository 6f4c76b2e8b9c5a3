"""A batch match that fails while its chunks run on the server (cancelled, its backends ended,
the server stopped) leaves nothing behind on its thread: the next batch runs, on the same
memory and on a newly connected one."""

from __future__ import annotations

import asyncio
import sys
from collections.abc import Awaitable, Callable
from typing import Any

import psycopg
import pytest

from tests.db.schema_helpers import after_a_run, end_backends
from tests.fix_db import control_private_cluster, fresh_database, private_cluster
from vemra.data.structure import BaseStructure, Data
from vemra.db.connection import connect
from vemra.db.operations import TranslationMemory
from vemra.types.match import MatchResult

# Enough inputs for several chunks of a pipelined batch.
_INPUTS = [
    {"source": f"Segment {n} with a few words", "source_locale": "en", "target_locale": "de"}
    for n in range(200)
]
_LOCK = "LOCK TABLE translation_units IN ACCESS EXCLUSIVE MODE"
# Polls of the lock table before the batch counts as never having reached the server.
_MAX_POLLS = 1000


def _document() -> BaseStructure:
    data = {
        f"key.{n}": Data(source=f"Segment {n} with a few words", target=f"Abschnitt {n}")
        for n in range(50)
    }
    return BaseStructure(source_locale="en", target_locale="de", data=data)


async def _memory(dsn: str, pool_size: int, pipeline: bool) -> TranslationMemory:
    return await connect(
        dsn, pool_size=pool_size, min_size=1, pipeline=pipeline, timeout=10.0
    )


async def _waiting_pids(dsn: str, task: asyncio.Task[Any]) -> list[int]:
    """The backends that wait for a lock in the database, once there is one."""
    async with await psycopg.AsyncConnection.connect(dsn, autocommit=True) as observer:
        for _ in range(_MAX_POLLS):
            cursor = await observer.execute(
                "SELECT l.pid FROM pg_locks AS l JOIN pg_stat_activity AS a ON a.pid = l.pid "
                "WHERE NOT l.granted AND a.datname = current_database()"
            )
            pids = [int(row[0]) for row in await cursor.fetchall()]
            if pids:
                return pids
            assert not task.done(), task
            await asyncio.sleep(0.01)
    raise AssertionError("the batch never waited for the lock")


async def _fail_a_batch(
    dsn: str,
    pool_size: int,
    pipeline: bool,
    end: Callable[[asyncio.Task[Any], list[int]], Awaitable[None]],
) -> tuple[BaseException, Any, list[list[MatchResult]], list[list[MatchResult]]]:
    """A batch that waits for a lock on the server, ended by `end`; then the exception the
    coroutine's thread handles, and a good batch on the same memory and on a new one."""
    memory = await _memory(dsn, pool_size, pipeline)
    try:
        await memory.setup()
        await memory.load(_document(), progress=False)
        blocker = await psycopg.AsyncConnection.connect(dsn)
        try:
            await blocker.execute(_LOCK)
            task = asyncio.ensure_future(memory.match_batch(_INPUTS, progress=False))
            await end(task, await _waiting_pids(dsn, task))
        finally:
            # Chunks that the failure did not reach finish their work once the lock is gone.
            await blocker.close()
        try:
            await task
        except BaseException as error:  # noqa: BLE001 - the failure is what is checked
            failure = error
        else:
            raise AssertionError("the batch did not fail")
        left = sys.exc_info()
        again = await memory.match_batch(_INPUTS[:3], progress=False)
    finally:
        await memory.close()
    fresh = await _memory(dsn, pool_size, pipeline)
    try:
        new = await fresh.match_batch(_INPUTS[:3], progress=False)
    finally:
        await fresh.close()
    return failure, left, again, new


def _check_the_aftermath(outcome: Any, expected: type[BaseException]) -> None:
    (failure, inside, again, new), left, context = outcome
    assert isinstance(failure, expected), failure
    # Nothing handled any longer, inside the run's coroutine nor after it.
    assert inside == (None, None, None)
    assert left == (None, None, None)
    assert context is None
    assert again == new
    assert [(r[0].kind, r[0].translation) for r in again] == [
        ("exact", f"Abschnitt {n}") for n in range(3)
    ]


_SHAPES = pytest.mark.parametrize(
    ("pool_size", "pipeline"),
    [(1, True), (4, True), (1, False)],
    ids=["pipelined-one", "pipelined-four", "per-input"],
)


@_SHAPES
def test_a_cancelled_batch_is_followed_by_a_good_one(
    pg_dsn: str, pool_size: int, pipeline: bool
) -> None:
    async def cancel(task: asyncio.Task[Any], pids: list[int]) -> None:
        task.cancel()

    outcome = after_a_run(_fail_a_batch(pg_dsn, pool_size, pipeline, cancel))
    _check_the_aftermath(outcome, asyncio.CancelledError)


@_SHAPES
def test_a_batch_whose_backends_are_ended_is_followed_by_a_good_one(
    pg_dsn: str, pool_size: int, pipeline: bool
) -> None:
    async def terminate(task: asyncio.Task[Any], pids: list[int]) -> None:
        await end_backends(pg_dsn, pids)

    outcome = after_a_run(_fail_a_batch(pg_dsn, pool_size, pipeline, terminate))
    _check_the_aftermath(outcome, psycopg.OperationalError)


def test_a_batch_whose_server_stops_is_followed_by_a_good_one() -> None:
    # A cluster of this test's own: the run's shared server is never stopped.
    with private_cluster() as server, fresh_database(server) as dsn:

        async def stop(task: asyncio.Task[Any], pids: list[int]) -> None:
            await asyncio.to_thread(control_private_cluster, dsn, "stop")
            try:
                # The batch sees its connections end before the server is back.
                while not task.done():
                    await asyncio.sleep(0.01)
            finally:
                await asyncio.to_thread(control_private_cluster, dsn, "start")

        outcome = after_a_run(_fail_a_batch(dsn, 1, True, stop))
        _check_the_aftermath(outcome, psycopg.OperationalError)
