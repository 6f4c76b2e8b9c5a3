from __future__ import annotations

import asyncio
import inspect
import threading
import time
from collections.abc import Iterator
from concurrent.futures import ThreadPoolExecutor
from typing import Any

import pytest

from vemra.parsers.async_bridge import AsyncExtractionBatch, AsyncExtractionBridge

# A hang guard for awaits that must finish; never a measure of speed.
GUARD = 10.0


class Boom(Exception):
    pass


class Interrupt(BaseException):
    pass


class Source:
    """A blocking item source that records how it is used."""

    def __init__(
        self,
        count: int | None,
        *,
        fail_after: int | None = None,
        error: BaseException | None = None,
        close_error: BaseException | None = None,
        gate: threading.Event | None = None,
    ) -> None:
        self.count = count
        self.fail_after = fail_after
        self.error = error if error is not None else Boom("source failed")
        self.close_error = close_error
        self.gate = gate
        self.pulled = 0
        self.closed = 0
        self.active = 0
        self.most_active = 0
        self.threads: set[int] = set()
        self.close_thread: int | None = None
        self._lock = threading.Lock()

    def __iter__(self) -> Source:
        return self

    def __next__(self) -> int:
        with self._lock:
            self.active += 1
            self.most_active = max(self.most_active, self.active)
        try:
            self.threads.add(threading.get_ident())
            if self.gate is not None:
                self.gate.wait(GUARD)
            if self.fail_after is not None and self.pulled == self.fail_after:
                raise self.error
            if self.count is not None and self.pulled >= self.count:
                raise StopIteration
            self.pulled += 1
            return self.pulled - 1
        finally:
            with self._lock:
                self.active -= 1

    def close(self) -> None:
        self.closed += 1
        self.close_thread = threading.get_ident()
        if self.close_error is not None:
            raise self.close_error


class Factory:
    def __init__(self, make: Any) -> None:
        self._make = make
        self.calls = 0
        self.made: Any = None

    def __call__(self) -> Any:
        self.calls += 1
        self.made = self._make()
        return self.made


async def drain(bridge: AsyncExtractionBridge[Any]) -> list[Any]:
    return [item async for item in bridge]


async def wait_until(condition: Any) -> None:
    deadline = time.monotonic() + GUARD
    while not condition():
        assert time.monotonic() < deadline, "condition never held"
        await asyncio.sleep(0.005)


# ---------------------------------------------------------------------------------------------
# Construction


@pytest.mark.parametrize(
    ("maxsize", "batch_size", "message"),
    [
        (0, 128, "maxsize must be at least 1"),
        (4, 0, "batch_size must be at least 1"),
        (0, 0, "maxsize must be at least 1"),
        (-3, 5, "maxsize must be at least 1"),
    ],
)
async def test_construction_limits(maxsize: int, batch_size: int, message: str) -> None:
    with pytest.raises(ValueError) as info:
        AsyncExtractionBridge(lambda: iter(()), maxsize, batch_size)
    assert str(info.value) == message
    with pytest.raises(ValueError, match="^maxsize must be at least 1$"):
        AsyncExtractionBridge.from_batches(lambda: iter(()), maxsize=0)


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("kwargs", "message"),
    [
        ({"maxsize": "4"}, "int object expected; got str"),
        ({"batch_size": 1.5}, "int object expected; got float"),
    ],
)
async def test_construction_types(kwargs: dict[str, Any], message: str) -> None:
    with pytest.raises(TypeError) as info:
        AsyncExtractionBridge(lambda: iter(()), **kwargs)
    assert str(info.value) == message


async def test_surface() -> None:
    bridge: AsyncExtractionBridge[int] = AsyncExtractionBridge(lambda: iter(()))
    assert bridge.__aiter__() is bridge
    assert await bridge.__aenter__() is bridge
    for name in ("__anext__", "__aenter__", "__aexit__", "aclose", "_close"):
        assert inspect.iscoroutinefunction(getattr(AsyncExtractionBridge, name)), name
    assert not inspect.iscoroutinefunction(AsyncExtractionBridge.__aiter__)
    assert AsyncExtractionBridge[int] is not None and AsyncExtractionBatch[int] is not None
    await bridge.aclose()


async def test_batch_record() -> None:
    empty: AsyncExtractionBatch[int] = AsyncExtractionBatch()
    assert (empty.items, empty.error, empty.done, empty.window_done) == (None, None, False, False)
    error = Boom()
    full = AsyncExtractionBatch([1, 2], error, True, window_done=True)
    assert (full.items, full.error, full.done, full.window_done) == ([1, 2], error, True, True)


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("kwargs", "message"),
    [
        ({"items": (1,)}, "list or None object expected; got tuple[int]"),
        ({"done": 1}, "bool object expected; got int"),
        ({"window_done": None}, "bool object expected; got None"),
    ],
)
async def test_batch_record_types(kwargs: dict[str, Any], message: str) -> None:
    with pytest.raises(TypeError) as info:
        AsyncExtractionBatch(**kwargs)
    assert str(info.value) == message


async def test_nothing_runs_before_the_first_item() -> None:
    items = Factory(lambda: Source(3))
    batches = Factory(lambda: iter([[1]]))
    bridge = AsyncExtractionBridge(items)
    batch_bridge = AsyncExtractionBridge.from_batches(batches)
    async with bridge, batch_bridge:
        await asyncio.sleep(0.05)
        assert items.calls == 0 and batches.calls == 0
        assert await bridge.__anext__() == 0
        assert await batch_bridge.__anext__() == 1
    assert items.calls == 1 and batches.calls == 1


# ---------------------------------------------------------------------------------------------
# Delivery


@pytest.mark.parametrize("count", [0, 1, 127, 128, 129, 300, 1000])
@pytest.mark.parametrize("batch_size", [1, 2, 7, 128])
@pytest.mark.parametrize("maxsize", [1, 2, 4, 10])
async def test_every_item_in_order(count: int, batch_size: int, maxsize: int) -> None:
    factory = Factory(lambda: Source(count))
    bridge = AsyncExtractionBridge(factory, maxsize=maxsize, batch_size=batch_size)
    assert await drain(bridge) == list(range(count))
    source = factory.made
    assert factory.calls == 1 and source.closed == 1 and source.most_active == 1
    with pytest.raises(StopAsyncIteration):
        await bridge.__anext__()


@pytest.mark.parametrize(
    ("lists", "maxsize"),
    [
        ([], 4),
        ([[1, 2], [], [3]], 4),
        ([[1, 2], [], [3]], 1),
        ([[n] for n in range(50)], 2),
        ([[], [], [], [], [1]], 4),
        ([list(range(1000)), [1000]], 3),
    ],
)
async def test_batch_mode(lists: list[list[int]], maxsize: int) -> None:
    made: list[Any] = []

    def factory() -> Iterator[list[int]]:
        def generate() -> Iterator[list[int]]:
            yield from lists

        made.append(generate())
        return made[-1]

    bridge = AsyncExtractionBridge.from_batches(factory, maxsize=maxsize)
    assert await drain(bridge) == [item for batch in lists for item in batch]
    assert len(made) == 1
    with pytest.raises(StopIteration):
        next(made[0])  # closed by the bridge


async def test_batch_mode_forwards_lists_unchanged() -> None:
    first = ["a", "b"]
    received: list[Any] = []

    def generate() -> Iterator[list[str]]:
        yield first
        received.append(first)

    bridge = AsyncExtractionBridge.from_batches(generate)
    assert [await bridge.__anext__(), await bridge.__anext__()] == ["a", "b"]
    await bridge.aclose()


@pytest.mark.compiled
async def test_batch_mode_refuses_elements_other_than_lists() -> None:
    bridge = AsyncExtractionBridge.from_batches(lambda: iter([["a"], ("b",), ["c"]]))
    assert await bridge.__anext__() == "a"
    with pytest.raises(TypeError, match=r"^list object expected; got tuple\[str\]$"):
        await bridge.__anext__()
    with pytest.raises(StopAsyncIteration):
        await bridge.__anext__()


async def test_a_window_prefetches_a_bounded_number_of_batches() -> None:
    for maxsize, window in ((1, 1), (2, 1), (4, 3), (10, 9)):
        factory = Factory(lambda: Source(None))
        bridge = AsyncExtractionBridge(factory, maxsize=maxsize, batch_size=5)
        assert await bridge.__anext__() == 0
        await wait_until(lambda f=factory, w=window: f.made.pulled >= w * 5)
        await asyncio.sleep(0.05)
        assert factory.made.pulled == window * 5, maxsize
        await bridge.aclose()


async def test_source_of_exactly_one_batch() -> None:
    factory = Factory(lambda: Source(128))
    bridge = AsyncExtractionBridge(factory)
    assert await drain(bridge) == list(range(128))
    # One window: the source ended inside it, so no second worker ran.
    assert len(factory.made.threads) == 1


async def test_300_items_in_one_window() -> None:
    factory = Factory(lambda: Source(300))
    assert await drain(AsyncExtractionBridge(factory)) == list(range(300))
    assert factory.made.pulled == 300 and len(factory.made.threads) == 1


async def test_source_is_used_by_one_thread_at_a_time_and_closed_off_the_loop() -> None:
    factory = Factory(lambda: Source(2000))
    assert await drain(AsyncExtractionBridge(factory, maxsize=2, batch_size=3)) == list(range(2000))
    source = factory.made
    assert source.most_active == 1
    assert source.close_thread is not None and source.close_thread != threading.get_ident()
    assert threading.get_ident() not in source.threads


async def test_iterator_without_close() -> None:
    assert await drain(AsyncExtractionBridge(lambda: iter([1, 2, 3]))) == [1, 2, 3]


async def test_iterator_factory_result_is_used_as_it_is() -> None:
    bridge = AsyncExtractionBridge(lambda: [1, 2])  # type: ignore[arg-type, return-value]
    with pytest.raises(TypeError, match="not an iterator"):
        await bridge.__anext__()


# ---------------------------------------------------------------------------------------------
# Errors


async def test_source_error_after_its_items() -> None:
    factory = Factory(lambda: Source(None, fail_after=130))
    bridge = AsyncExtractionBridge(factory)
    received = []
    with pytest.raises(Boom) as info:
        async for item in bridge:
            received.append(item)
    assert received == list(range(130))
    assert info.value is factory.made.error
    assert factory.made.closed == 1
    with pytest.raises(StopAsyncIteration):
        await bridge.__anext__()


@pytest.mark.parametrize("fail_after", [0, 1, 4, 5, 6, 15])
@pytest.mark.parametrize("batch_size", [1, 5])
async def test_source_errors_at_batch_boundaries(fail_after: int, batch_size: int) -> None:
    factory = Factory(lambda: Source(None, fail_after=fail_after))
    bridge = AsyncExtractionBridge(factory, maxsize=2, batch_size=batch_size)
    received = []

    async def consume() -> None:
        async for item in bridge:
            received.append(item)

    with pytest.raises(Boom):
        await consume()
    assert received == list(range(fail_after))


async def test_closed_before_the_error_is_raised() -> None:
    factory = Factory(lambda: Source(None, fail_after=2))
    bridge = AsyncExtractionBridge(factory)
    await bridge.__anext__()
    await bridge.__anext__()
    try:
        await bridge.__anext__()
    except Boom:
        assert factory.made.closed == 1
    else:
        pytest.fail("the source's error was not raised")


async def test_base_exceptions_of_the_source_travel_too() -> None:
    interrupt = Interrupt()
    bridge = AsyncExtractionBridge(lambda: Source(None, fail_after=3, error=interrupt))
    received = []
    with pytest.raises(Interrupt) as info:
        async for item in bridge:
            received.append(item)
    assert received == [0, 1, 2] and info.value is interrupt


@pytest.mark.parametrize("mode", ["items", "batches"])
async def test_factory_errors(mode: str) -> None:
    error = Boom("cannot open")

    def factory() -> Iterator[Any]:
        raise error

    bridge = (
        AsyncExtractionBridge(factory)
        if mode == "items"
        else AsyncExtractionBridge.from_batches(factory)
    )
    with pytest.raises(Boom) as info:
        await bridge.__anext__()
    assert info.value is error
    with pytest.raises(StopAsyncIteration):
        await bridge.__anext__()


async def test_batch_iterator_error_after_its_lists() -> None:
    def generate() -> Iterator[list[int]]:
        yield [1, 2]
        yield [3]
        raise Boom("late")

    bridge = AsyncExtractionBridge.from_batches(generate)
    received = []
    with pytest.raises(Boom, match="late"):
        async for item in bridge:
            received.append(item)
    assert received == [1, 2, 3]


# ---------------------------------------------------------------------------------------------
# Closing


async def test_aclose_before_anything_calls_no_factory() -> None:
    factory = Factory(lambda: Source(3))
    bridge = AsyncExtractionBridge(factory)
    await bridge.aclose()
    with pytest.raises(StopAsyncIteration):
        await bridge.__anext__()
    assert factory.calls == 0


async def test_aclose_is_shared() -> None:
    factory = Factory(lambda: Source(1000))
    bridge = AsyncExtractionBridge(factory, batch_size=4)
    await bridge.__anext__()
    await asyncio.gather(bridge.aclose(), bridge.aclose())
    await bridge.aclose()
    assert factory.made.closed == 1 and factory.made.active == 0


async def test_async_with_closes_and_lets_the_body_error_through() -> None:
    factory = Factory(lambda: Source(1000))
    error = Boom("body")
    with pytest.raises(Boom) as info:
        async with AsyncExtractionBridge(factory) as bridge:
            await bridge.__anext__()
            raise error
    assert info.value is error
    assert factory.made.closed == 1


async def test_close_errors() -> None:
    failure = Boom("close failed")
    bridge = AsyncExtractionBridge(lambda: Source(1000, close_error=failure))
    await bridge.__anext__()
    for _ in range(2):
        with pytest.raises(Boom) as info:
            await bridge.aclose()
        assert info.value is failure


async def test_close_error_at_the_end_replaces_the_end() -> None:
    failure = Boom("close failed")
    bridge = AsyncExtractionBridge(lambda: Source(3, close_error=failure))
    with pytest.raises(Boom) as info:
        await drain(bridge)
    assert info.value is failure
    with pytest.raises(Boom):
        await bridge.aclose()


async def test_leaving_early_keeps_the_bridge_usable() -> None:
    factory = Factory(lambda: Source(1000))
    bridge = AsyncExtractionBridge(factory, batch_size=4)
    async for item in bridge:
        if item == 4:
            break
    assert await bridge.__anext__() == 5
    assert factory.made.closed == 0
    await bridge.aclose()
    assert factory.made.closed == 1


async def test_stop_reaches_a_worker_waiting_in_its_hand_over() -> None:
    # With one slot the end-of-window marker waits until the consumer takes the only batch.
    factory = Factory(lambda: Source(None))
    bridge = AsyncExtractionBridge(factory, maxsize=1, batch_size=3)
    assert await bridge.__anext__() == 0
    assert await bridge.__anext__() == 1
    await asyncio.sleep(0.1)
    assert factory.made.pulled == 3
    await asyncio.wait_for(bridge.aclose(), GUARD)
    assert factory.made.closed == 1


async def test_with_one_slot_every_item_arrives() -> None:
    assert await drain(AsyncExtractionBridge(lambda: Source(20), maxsize=1, batch_size=3)) == list(
        range(20)
    )


# ---------------------------------------------------------------------------------------------
# Cancellation and the loop


async def test_cancelled_wait_loses_no_item() -> None:
    gate = threading.Event()
    factory = Factory(lambda: Source(10, gate=gate))
    bridge = AsyncExtractionBridge(factory, batch_size=2)
    waiting = asyncio.create_task(bridge.__anext__())
    await asyncio.sleep(0.05)
    waiting.cancel()
    with pytest.raises(asyncio.CancelledError):
        await waiting
    gate.set()
    assert await drain(bridge) == list(range(10))


async def test_cancelling_a_consumer_stops_the_worker_and_leaks_no_thread() -> None:
    loop = asyncio.get_running_loop()
    executor = ThreadPoolExecutor(max_workers=4, thread_name_prefix="bridge-test")
    loop.set_default_executor(executor)
    factory = Factory(lambda: Source(None))
    consumed = 0

    async def consume() -> None:
        nonlocal consumed
        async with AsyncExtractionBridge(factory, batch_size=16) as bridge:
            async for _item in bridge:
                consumed += 1
                await asyncio.sleep(0)

    task = asyncio.create_task(consume())
    await wait_until(lambda: consumed > 200)
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    source = factory.made
    assert source.closed == 1 and source.active == 0
    # The worker read no further than one window ahead of the consumer.
    assert source.pulled <= consumed + 3 * 16
    pulled = source.pulled
    await asyncio.sleep(0.1)
    assert source.pulled == pulled
    closer = threading.Thread(target=executor.shutdown)
    closer.start()
    await wait_until(lambda: not closer.is_alive())
    assert not [t for t in threading.enumerate() if t.name.startswith("bridge-test")]


async def test_blocking_source_does_not_block_the_loop() -> None:
    ticks = 0
    stop = asyncio.Event()

    async def tick() -> None:
        nonlocal ticks
        while not stop.is_set():
            ticks += 1
            await asyncio.sleep(0.01)

    class Slow:
        def __iter__(self) -> Slow:
            return self

        def __next__(self) -> str:
            time.sleep(0.3)
            return "slow"

    ticker = asyncio.create_task(tick())
    bridge = AsyncExtractionBridge(Slow, batch_size=1, maxsize=2)
    assert await bridge.__anext__() == "slow"
    stop.set()
    await ticker
    assert ticks >= 10
    await bridge.aclose()


async def test_a_worker_that_cannot_start_reaches_the_consumer() -> None:
    executor = ThreadPoolExecutor(max_workers=1)
    executor.shutdown()
    asyncio.get_running_loop().set_default_executor(executor)
    bridge = AsyncExtractionBridge(lambda: Source(3))
    with pytest.raises(RuntimeError, match="shutdown"):
        await asyncio.wait_for(bridge.__anext__(), GUARD)


def test_loop_shutdown_while_a_worker_waits() -> None:
    # asyncio.run cancels what is left; the worker's hand-over is withdrawn and it returns,
    # and the clean-up still closes the source once the worker is gone.
    factory = Factory(lambda: Source(None))
    bridge = AsyncExtractionBridge(factory, maxsize=1, batch_size=2)

    async def main() -> None:
        assert await bridge.__anext__() == 0
        asyncio.create_task(bridge.aclose())
        await asyncio.sleep(0)

    asyncio.run(main())
    assert factory.made.closed == 1 and factory.made.active == 0


def test_finaliser_sets_the_stop_flag_only() -> None:
    factory = Factory(lambda: Source(5))
    bridge = AsyncExtractionBridge(factory)
    stop = bridge._stop
    bridge.__del__()
    assert stop.is_set() and factory.calls == 0


def test_finaliser_of_an_instance_whose_checks_failed(recwarn: pytest.WarningsRecorder) -> None:
    import gc

    for arguments in ({"maxsize": 0}, {"batch_size": 0}, {"maxsize": "x"}):
        try:
            AsyncExtractionBridge(lambda: iter(()), **arguments)  # type: ignore[arg-type]
        except (TypeError, ValueError):
            pass
    gc.collect()
    assert not [w for w in recwarn if "Exception ignored" in str(w.message)]
