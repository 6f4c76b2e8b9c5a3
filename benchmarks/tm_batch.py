"""Batch matching, pipelined and per input, beside bare pg_trgm loops, in the same run.

Usage: .venv/bin/python benchmarks/tm_batch.py [--segments N] [--dsn DSN]

The memory and its corpus are those of benchmarks/tm_match.py (a partitioned memory holding N
segments of benchmarks/tm_corpus.py, default 1,000,000, then VACUUM ANALYZE). The inputs are a
generator of exact hits, in-context hits, near misses (one word changed) and misses (made-up
words) in turn, 2,000 of them, then 20,000. Each set runs through `match_batch` on a memory
opened with `pipeline=True` and on one opened with `pipeline=False`, and, on the same inputs,
through two bare loops on one psycopg connection (the threshold set, the pg_trgm top-5 query
run) with and without psycopg's pipeline mode, each loop one transaction as the pipelined
batch is. It prints queries per second, p50 and p95 per input (the time between two draws of
the generator), the reader connections taken, the peak RSS after each run and the ratios to
the bare loops. It measures the installed compiled build (src/ is never on the path; the
module's file is checked). The machine may be shared with other jobs; figures vary with its
load.
"""

from __future__ import annotations

import argparse
import asyncio
import random
import sys
import time
from collections.abc import Iterator
from pathlib import Path
from typing import Any

sys.path.insert(0, str(Path(__file__).resolve().parent))

import psycopg  # noqa: E402
from harness import peak_rss_mib, require_installed_build  # noqa: E402
from pg_cluster import add_dsn_argument, benchmark_database  # noqa: E402
from tm_corpus import DEFAULT_SEGMENTS  # noqa: E402
from tm_match import (  # noqa: E402
    Query,
    bare_top5,
    percentiles,
    samples,
    set_up_and_store,
)

from vemra.db import operations  # noqa: E402
from vemra.db.connection import connect  # noqa: E402

_SIZES = (2_000, 20_000)


def mixed(pools: dict[str, list[Query]], count: int) -> list[Query]:
    """`count` queries, the four kinds in turn."""
    rng = random.Random(45)
    misses = [
        Query(" ".join("zq" + "".join(rng.choices("xkvw", k=5)) for _ in range(6)), q.source_locale,
              q.target_locale)
        for q in pools["exact"]
    ]  # fmt: skip
    kinds = [pools["exact"], pools["in-context"], pools["fuzzy"], misses]
    return [kinds[n % 4][(n // 4) % len(kinds[n % 4])] for n in range(count)]


def as_input(query: Query) -> dict[str, str]:
    return {
        "source": query.source,
        "source_locale": query.source_locale,
        "target_locale": query.target_locale,
        "previous_source": query.previous_source,
        "next_source": query.next_source,
    }


class Draws:
    """A generator of the inputs that notes when each one is drawn."""

    def __init__(self, queries: list[Query]) -> None:
        self.queries = queries
        self.stamps: list[float] = []

    def __iter__(self) -> Iterator[dict[str, str]]:
        for query in self.queries:
            self.stamps.append(time.perf_counter())
            yield as_input(query)
        self.stamps.append(time.perf_counter())

    def per_input(self) -> list[float]:
        return [
            later - earlier for earlier, later in zip(self.stamps, self.stamps[1:], strict=False)
        ]


async def batch(dsn: str, queries: list[Query], pipeline: bool) -> dict[str, Any]:
    memory = await connect(dsn, pool_size=2, min_size=1, pipeline=pipeline)
    try:
        # Prepared statements are per connection: warm both of the pool's.
        await memory.match_batch(map(as_input, queries[:8]), progress=False)
        before = memory._pools.reader.get_stats().get("requests_num", 0)
        draws = Draws(queries)
        start = time.perf_counter()
        results = await memory.match_batch(iter(draws), progress=False)
        seconds = time.perf_counter() - start
        taken = memory._pools.reader.get_stats().get("requests_num", 0) - before
    finally:
        await memory.close()
    return {
        "seconds": seconds,
        "per_input": draws.per_input(),
        "taken": taken,
        "results": sum(len(found) for found in results),
        "rss": peak_rss_mib(),
    }


def bare(dsn: str, queries: list[Query], pipeline: bool) -> dict[str, Any]:
    """The pg_trgm top 5 of every query on one connection, in one transaction."""
    per_input: list[float] = []
    rows = 0
    with psycopg.connect(dsn) as conn:
        start = time.perf_counter()
        with conn.pipeline() if pipeline else _no_pipeline(), conn.cursor() as cur:
            for query in queries:
                began = time.perf_counter()
                rows += bare_top5(cur, query)
                per_input.append(time.perf_counter() - began)
        conn.commit()
        seconds = time.perf_counter() - start
    return {"seconds": seconds, "per_input": per_input, "taken": 1, "results": rows,
            "rss": peak_rss_mib()}  # fmt: skip


class _no_pipeline:
    def __enter__(self) -> None:
        return None

    def __exit__(self, *exc: object) -> None:
        return None


def report(label: str, count: int, run: dict[str, Any]) -> float:
    p50, p95 = percentiles(run["per_input"])
    rate = count / run["seconds"]
    print(
        f"{label}, {count} inputs: {rate:.1f} queries/s, p50 {p50:.3f} ms, p95 {p95:.3f} ms "
        f"per input, {run['taken']} connections taken, {run['results']} results, "
        f"peak RSS {run['rss']:.1f} MiB"
    )
    return rate


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--segments", type=int, default=DEFAULT_SEGMENTS)
    add_dsn_argument(parser)
    args = parser.parse_args()
    require_installed_build(operations)
    with benchmark_database(args.dsn) as dsn:
        set_up_and_store(dsn, args.segments)
        pools = samples(dsn, 500)
        for size in _SIZES:
            queries = mixed(pools, size)
            rates = {
                "match_batch pipelined": report(
                    "match_batch pipelined", size, asyncio.run(batch(dsn, queries, True))
                ),
                "match_batch per input": report(
                    "match_batch per input", size, asyncio.run(batch(dsn, queries, False))
                ),
                "bare loop pipelined": report(
                    "bare loop pipelined", size, bare(dsn, queries, True)
                ),
                "bare loop": report("bare loop", size, bare(dsn, queries, False)),
            }
            print(
                f"tm_batch {size}: pipelined batch {rates['match_batch pipelined']:.1f} q/s, "
                f"bare pipelined loop / pipelined batch "
                f"{rates['bare loop pipelined'] / rates['match_batch pipelined']:.2f}, "
                f"bare loop / per-input batch "
                f"{rates['bare loop'] / rates['match_batch per input']:.2f}, "
                f"pipelined / per-input rate "
                f"{rates['match_batch pipelined'] / rates['match_batch per input']:.2f}"
            )


if __name__ == "__main__":
    main()
