"""Blocking use of a memory against the suite's own server, from a plain thread."""

from __future__ import annotations

import asyncio
import gc
import threading
from collections.abc import Callable
from typing import Any

import psycopg
import pytest

import vemra.db.operations as operations
from vemra.db.connection import connect_sync
from vemra.db.operations import TranslationMemory


async def _backend_pid(memory: TranslationMemory) -> int:
    async with memory._pools.writer.connection() as conn:
        row = await (await conn.execute("SELECT pg_backend_pid()")).fetchone()
    assert row is not None
    return int(row[0])


def _blocking_pid(memory: TranslationMemory) -> int:
    return operations._run_blocking(memory._pools, _backend_pid(memory))


def _in_a_plain_thread(work: Callable[[], Any]) -> Any:
    """Run `work` in a new thread with no event loop; give its result or raise its error."""
    outcome: dict[str, Any] = {}

    def body() -> None:
        try:
            outcome["result"] = work()
        except BaseException as error:  # handed to the test's thread
            outcome["error"] = error

    thread = threading.Thread(target=body)
    thread.start()
    thread.join()
    if "error" in outcome:
        raise outcome["error"]
    return outcome["result"]


def test_memory_of_connect_sync_outlives_a_lost_connection(pg_dsn: str) -> None:
    def chain() -> dict[str, Any]:
        memory = connect_sync(pg_dsn, pool_size=1, timeout=5.0)
        memory.setup_sync()
        seen: dict[str, Any] = {"first": _blocking_pid(memory), "again": _blocking_pid(memory)}
        # The server ends the pool's one connection behind its back.
        with psycopg.connect(pg_dsn, autocommit=True) as admin:
            admin.execute("SELECT pg_terminate_backend(%s, 5000)", (seen["first"],))
        # The pool checks the dead connection before handing it out and opens a new one, on
        # the memory's own loop.
        try:
            seen["after_loss"] = memory.reindex_placeholders_sync()
        except psycopg.OperationalError as error:
            seen["after_loss"] = error
        seen["reindexed"] = [memory.reindex_placeholders_sync() for _ in range(2)]
        memory.setup_sync()
        seen["recovered"] = [_blocking_pid(memory) for _ in range(3)]
        writer = memory._pools.writer
        memory.close_sync()
        seen["closed"] = writer.closed
        seen["loop_left"] = operations._pool_loop(memory._pools, remove=False)
        return seen

    seen = _in_a_plain_thread(chain)
    assert seen["first"] == seen["again"]
    assert seen["after_loss"] == 0
    assert seen["reindexed"] == [0, 0]
    recovered = seen["recovered"]
    assert len(set(recovered)) == 1 and recovered[0] != seen["first"]
    assert seen["closed"] is True
    assert seen["loop_left"] is None


def test_connect_sync_memory_runs_every_call_on_its_own_loop(pg_dsn: str) -> None:
    loops: list[asyncio.AbstractEventLoop] = []

    async def where() -> None:
        loops.append(asyncio.get_running_loop())

    memory = connect_sync(pg_dsn, pool_size=2, min_size=1)
    try:
        operations._run_blocking(memory._pools, where())
        operations._run_blocking(memory._pools, where())
    finally:
        memory.close_sync()
    assert len(loops) == 2 and loops[0] is loops[1]
    assert loops[0].is_closed()


def test_connect_sync_memory_passes_errors_unchanged(pg_dsn: str) -> None:
    memory = connect_sync(pg_dsn, pool_size=1)
    error = LookupError("from the coroutine")

    async def fail() -> None:
        raise error

    try:
        with pytest.raises(LookupError) as caught:
            operations._run_blocking(memory._pools, fail())
        assert caught.value is error
        # The memory's loop survives the failed call.
        assert _blocking_pid(memory) > 0
        with pytest.raises(psycopg.errors.UndefinedTable):
            operations._run_blocking(memory._pools, _query(memory, "SELECT * FROM missing"))
    finally:
        memory.close_sync()


async def _query(memory: TranslationMemory, statement: str) -> None:
    async with memory._pools.reader.connection() as conn:
        await conn.execute(statement)


def test_blocking_calls_from_a_running_loop_touch_nothing(pg_dsn: str) -> None:
    memory = connect_sync(pg_dsn, pool_size=1)
    try:
        before = memory._pools.writer.get_stats().get("requests_num", 0)

        async def inside() -> None:
            with pytest.raises(RuntimeError, match=r"^asyncio\.run\(\) cannot be called"):
                memory.close_sync()
            with pytest.raises(RuntimeError, match=r"^asyncio\.run\(\) cannot be called"):
                operations._run_blocking(memory._pools, _backend_pid(memory))

        asyncio.run(inside())
        after = memory._pools.writer.get_stats().get("requests_num", 0)
        assert after == before
        assert not memory._pools.writer.closed
    finally:
        memory.close_sync()
    assert memory._pools.writer.closed


def _open_loops() -> list[asyncio.AbstractEventLoop]:
    gc.collect()
    return [
        found
        for found in gc.get_objects()
        if isinstance(found, asyncio.AbstractEventLoop) and not found.is_closed()
    ]


def test_failed_connect_sync_leaves_no_loop_behind(pg_dsn: str) -> None:
    before = _open_loops()
    with pytest.raises(ValueError, match="^pool_size must be at least 1$"):
        connect_sync(pg_dsn, pool_size=0)
    assert _open_loops() == before


def _client_backends(dsn: str) -> int:
    with psycopg.connect(dsn, autocommit=True) as admin:
        row = admin.execute(
            "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
            "AND pid <> pg_backend_pid() AND backend_type = 'client backend'"
        ).fetchone()
    assert row is not None
    return int(row[0])


def test_a_memory_dropped_unclosed_takes_its_loop_and_pools(pg_dsn: str) -> None:
    def chain() -> tuple[Any, Any, int]:
        memory = connect_sync(pg_dsn, pool_size=2, min_size=2, timeout=5.0)
        memory.setup_sync()
        writer = memory._pools.writer
        held = operations._pool_loop(memory._pools, remove=False)
        assert held is not None
        loop = held._runner.get_loop()
        opened = _client_backends(pg_dsn)
        del memory, held
        gc.collect()
        return writer, loop, opened

    writer, loop, opened = _in_a_plain_thread(chain)
    assert opened == 2
    assert writer.closed and loop.is_closed()
    assert _client_backends(pg_dsn) == 0


def test_a_memory_made_again_over_its_pools_keeps_its_loop(pg_dsn: str) -> None:
    def chain() -> tuple[int, int, bool]:
        memory = connect_sync(pg_dsn, pool_size=1, min_size=1, timeout=5.0)
        try:
            first = _blocking_pid(memory)
            memory.__init__(memory._pools, memory._pipeline)  # type: ignore[misc]
            # Still on the loop that opened the pool: the same connection serves the call.
            again = _blocking_pid(memory)
            kept = operations._pool_loop(memory._pools, remove=False) is not None
        finally:
            memory.close_sync()
        return first, again, kept and memory._pools.writer.closed

    first, again, closed = _in_a_plain_thread(chain)
    assert first == again
    assert closed
