"""The async extraction bridge against the ways one could do without it, on one generated source.

Usage: .venv/bin/python benchmarks/async_bridge.py [--items N]

Every run consumes the same blocking source of N items (default 200,000; each item a small tuple
built on the fly) on one asyncio loop:

- `sync`: a plain `for` loop over the source, no loop at all (the floor);
- `bridge-items`: `AsyncExtractionBridge` in item mode, batches of 128, queue of 4;
- `bridge-lists`: `AsyncExtractionBridge.from_batches` over lists of 256;
- `to-thread-per-item`: `await asyncio.to_thread(next, source)` for every item, the naive peer
  that keeps the loop free too, but crosses threads once per item.

It also reports how many ticks a concurrent task that wakes every millisecond got meanwhile,
which shows that the loop stays free, and each run's ratio as vemra / peer: the per-item peer's
time over the run's, higher is better. The benchmark imports the installed package (run it with
the project's .venv); it refuses to run on anything but the installed compiled build.
"""

from __future__ import annotations

import argparse
import asyncio
import sys
import time
from collections.abc import Iterator
from pathlib import Path
from typing import Any

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import require_installed_build  # noqa: E402

import vemra.parsers.async_bridge as bridge_module  # noqa: E402
from vemra.parsers.async_bridge import AsyncExtractionBridge  # noqa: E402


def source(count: int) -> Iterator[tuple[str, int]]:
    for i in range(count):
        yield (f"unit-{i}", i)


def lists(count: int, size: int) -> Iterator[list[tuple[str, int]]]:
    batch: list[tuple[str, int]] = []
    for item in source(count):
        batch.append(item)
        if len(batch) == size:
            yield batch
            batch = []
    if batch:
        yield batch


async def ticker(counter: list[int], stop: asyncio.Event) -> None:
    # Sleeps between ticks so that it does not compete with the worker for the interpreter.
    while not stop.is_set():
        counter[0] += 1
        await asyncio.sleep(0.001)


async def timed(name: str, count: int, body: Any) -> tuple[str, float, int]:
    counter = [0]
    stop = asyncio.Event()
    tick = asyncio.create_task(ticker(counter, stop))
    started = time.perf_counter()
    seen = await body()
    seconds = time.perf_counter() - started
    stop.set()
    await tick
    assert seen == count, (name, seen)
    return name, seconds, counter[0]


async def run(count: int) -> list[tuple[str, float, int]]:
    async def bridge_items() -> int:
        seen = 0
        async with AsyncExtractionBridge(lambda: source(count)) as bridge:
            async for _item in bridge:
                seen += 1
        return seen

    async def bridge_lists() -> int:
        seen = 0
        async with AsyncExtractionBridge.from_batches(lambda: lists(count, 256)) as bridge:
            async for _item in bridge:
                seen += 1
        return seen

    async def per_item() -> int:
        seen = 0
        items = source(count)
        done = object()
        while await asyncio.to_thread(next, items, done) is not done:
            seen += 1
        return seen

    results = []
    for name, body in (
        ("bridge-items", bridge_items),
        ("bridge-lists", bridge_lists),
        ("to-thread-per-item", per_item),
    ):
        results.append(await timed(name, count, body))
    return results


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--items", type=int, default=200_000)
    args = parser.parse_args()
    require_installed_build(bridge_module)
    started = time.perf_counter()
    assert sum(1 for _ in source(args.items)) == args.items
    floor = time.perf_counter() - started
    results = asyncio.run(run(args.items))
    peer = dict((name, seconds) for name, seconds, _ in results)["to-thread-per-item"]
    print(f"{args.items} items")
    print(f"{'sync':20} {floor:8.3f} s  {args.items / floor:12,.0f} items/s")
    for name, seconds, ticks in results:
        print(
            f"{name:20} {seconds:8.3f} s  {args.items / seconds:12,.0f} items/s  "
            f"{ticks:9} loop ticks meanwhile  vemra / peer {peer / seconds:6.1f}x"
        )


if __name__ == "__main__":
    main()
