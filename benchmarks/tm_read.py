"""Reading units back out of the translation memory against bare reads of the same rows.

Usage: .venv/bin/python benchmarks/tm_read.py [--segments N] [--dsn DSN]

N segments of the shared corpus (`tm_corpus.py`, default 1,000,000) are stored with `load`,
one load per source locale, in a partitioned memory. Then, each phase in a fresh interpreter so
that its peak memory is its own, the package's reader beside a bare psycopg read of the same
rows and the same child statements (`vemra.db.queries`, rows left as tuples):

- "unit": 1,000 `unit()` lookups of random stored keys (p50 and p95), beside
  `FETCH_UNIT_BY_KEY_QUERY` and the three child statements;
- "document": `to_document` of one locale pair (en-US to de-DE), beside a `fetchall` of
  `FETCH_UNITS_QUERY` and the child statements over all its ids;
- "multilingual": `to_multilingual_document` of one source locale (en-US), beside a `fetchall`
  of `FETCH_UNITS_BY_SOURCE_QUERY` and the child statements over all its ids.

Prints latencies, units per second and peak RSS of both sides and their ratios, and the plan of
the lookup statement. Every phase runs the installed compiled package (`-P -s` in a neutral
directory, PYTHONPATH kept, checked). Without `--dsn` it runs on a private cluster of its own
(the test suite's starter). The machine may be shared with other jobs; figures vary with its
load.
"""

from __future__ import annotations

import argparse
import asyncio
import json
import random
import statistics
import sys
import time
from collections.abc import Iterator
from pathlib import Path
from typing import Any

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import peak_rss_mib, print_figures, require_installed_build, run_phase  # noqa: E402
from pg_cluster import add_dsn_argument, benchmark_database  # noqa: E402
from tm_corpus import DEFAULT_SEGMENTS, SOURCE_LOCALES, iter_segments, segment_unit  # noqa: E402

PAIR = ("en-US", "de-DE")
LOOKUPS = 1000
SEED = 43


def _units(count: int, source_locale: str) -> Iterator[tuple[str, Any]]:
    for segment in iter_segments(count):
        if segment.source_locale == source_locale:
            yield segment.key, segment_unit(segment)


def run_load(dsn: str, count: int) -> dict[str, float]:
    from vemra.data.structure import StreamingStructure
    from vemra.db import operations
    from vemra.db.connection import connect_sync

    require_installed_build(operations)
    memory = connect_sync(dsn, pool_size=1, min_size=1)
    try:
        memory.setup_sync()
        began = time.perf_counter()
        written = 0
        for locale in SOURCE_LOCALES:
            document = StreamingStructure(locale, None, _units(count, locale))
            written += memory.load_sync(document, progress=False).units_written
        return {"units": written, "seconds": time.perf_counter() - began}
    finally:
        memory.close_sync()


def _lookup_keys(dsn: str) -> list[str]:
    import psycopg

    with psycopg.connect(dsn) as conn:
        keys = [str(row[0]) for row in conn.execute("SELECT unit_key FROM translation_units")]
    return random.Random(SEED).sample(keys, min(LOOKUPS, len(keys)))


def _children(include_tags: bool = True) -> list[str]:
    from vemra.db import queries

    found = [queries.FETCH_COMMENTS_FOR_UNITS_QUERY]
    if include_tags:
        found = [queries.FETCH_TAGS_FOR_UNITS_QUERY, queries.FETCH_PARTS_FOR_UNITS_QUERY, *found]
    return found


def _figures(units: int, seconds: float, latencies: list[float]) -> dict[str, float]:
    figures = {"units": units, "seconds": seconds, "peak_rss_mib": peak_rss_mib()}
    if latencies:
        cuts = statistics.quantiles(latencies, n=20)
        figures["p50"] = statistics.median(latencies)
        figures["p95"] = cuts[18]
    return figures


def run_package(dsn: str, phase: str) -> dict[str, float]:
    from vemra.db import operations
    from vemra.db.connection import connect

    require_installed_build(operations)
    keys = _lookup_keys(dsn) if phase == "unit" else []

    async def body() -> dict[str, float]:
        memory = await connect(dsn, pool_size=2, min_size=2)
        try:
            latencies: list[float] = []
            began = time.perf_counter()
            if phase == "unit":
                for key in keys:
                    start = time.perf_counter()
                    await memory.unit(key)
                    latencies.append(time.perf_counter() - start)
                units = len(keys)
            elif phase == "document":
                document = await memory.to_document(source_locale=PAIR[0], target_locale=PAIR[1])
                units = len(document.data)
            else:
                document = await memory.to_multilingual_document(source_locale=PAIR[0])
                units = len(document.data)
            return _figures(units, time.perf_counter() - began, latencies)
        finally:
            await memory.close()

    return asyncio.run(body())


def run_bare(dsn: str, phase: str) -> dict[str, float]:
    import psycopg

    from vemra.db import queries

    require_installed_build(queries)
    keys = _lookup_keys(dsn) if phase == "unit" else []

    async def children(conn: Any, ids: list[str]) -> None:
        for query in _children():
            async with conn.cursor() as cur:
                await cur.execute(query, (ids,))
                await cur.fetchall()

    async def body() -> dict[str, float]:
        async with await psycopg.AsyncConnection.connect(dsn) as conn:
            latencies: list[float] = []
            began = time.perf_counter()
            units = 0
            if phase == "unit":
                for key in keys:
                    start = time.perf_counter()
                    async with conn.cursor() as cur:
                        await cur.execute(queries.FETCH_UNIT_BY_KEY_QUERY, (key, "", "", "", ""))
                        row = await cur.fetchone()
                    assert row is not None
                    await conn.commit()
                    await children(conn, [row[0]])
                    await conn.commit()
                    latencies.append(time.perf_counter() - start)
                    units += 1
            else:
                query, params = (
                    (queries.FETCH_UNITS_QUERY, PAIR)
                    if phase == "document"
                    else (queries.FETCH_UNITS_BY_SOURCE_QUERY, (PAIR[0],))
                )
                async with conn.cursor() as cur:
                    await cur.execute(query, params)
                    rows = await cur.fetchall()
                await conn.commit()
                await children(conn, [row[0] for row in rows])
                units = len(rows)
            return _figures(units, time.perf_counter() - began, latencies)

    return asyncio.run(body())


def lookup_plan(dsn: str) -> str:
    import psycopg

    from vemra.db import queries

    key = _lookup_keys(dsn)[0]
    with psycopg.connect(dsn) as conn:
        rows = conn.execute(
            "EXPLAIN (ANALYZE, BUFFERS) " + queries.FETCH_UNIT_BY_KEY_QUERY,
            (key, "", "", "", ""),
        ).fetchall()
    return "\n".join(str(row[0]) for row in rows)


def phase_figures(dsn: str, phase: str, *arguments: object) -> dict[str, Any]:
    return run_phase(__file__, phase, "--dsn", dsn, "--arguments", json.dumps(arguments))


def main() -> None:
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("--segments", type=int, default=DEFAULT_SEGMENTS)
    parser.add_argument("--phase", choices=("load", "package", "bare"), help=argparse.SUPPRESS)
    parser.add_argument("--arguments", default="[]", help=argparse.SUPPRESS)
    add_dsn_argument(parser)
    args = parser.parse_args()
    if args.phase:
        runner = {"load": run_load, "package": run_package, "bare": run_bare}[args.phase]
        print_figures(runner(args.dsn, *json.loads(args.arguments)))
        return

    with benchmark_database(args.dsn) as dsn:
        loaded = phase_figures(dsn, "load", args.segments)
        print(f"loaded {args.segments:,} segments: {loaded['units']:,.0f} units written "
              f"in {loaded['seconds']:.1f} s")  # fmt: skip
        for phase in ("unit", "document", "multilingual"):
            package = phase_figures(dsn, "package", phase)
            bare = phase_figures(dsn, "bare", phase)
            for side, figures in (("package", package), ("bare", bare)):
                latency = (
                    f"p50 {figures['p50'] * 1000:7.2f} ms  p95 {figures['p95'] * 1000:7.2f} ms  "
                    if "p50" in figures
                    else ""
                )
                print(
                    f"{phase:12} {side:7} {figures['units']:>9,.0f} units "
                    f"{figures['seconds']:7.2f} s {figures['units'] / figures['seconds']:>9,.0f} "
                    f"units/s  {latency}peak RSS {figures['peak_rss_mib']:7.1f} MiB"
                )
            ratio = package["seconds"] / bare["seconds"]
            rss = package["peak_rss_mib"] / bare["peak_rss_mib"]
            extra = f", p95 {package['p95'] / bare['p95']:.2f}x" if "p95" in package else ""
            print(f"{phase:12} ratio: {ratio:.2f}x the bare read's time{extra}, "
                  f"{rss:.2f}x its peak RSS")  # fmt: skip
        print("plan of the lookup statement:")
        print(lookup_plan(dsn))


if __name__ == "__main__":
    main()
