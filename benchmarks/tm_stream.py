"""Streaming the units of one locale pair out of the translation memory against a bare read.

Usage: .venv/bin/python benchmarks/tm_stream.py [--segments N [N ...]] [--dsn DSN]

The segments of the shared corpus (`tm_corpus.py`) are stored with `load` as units of one
locale pair (en-US to de-DE, each translation kept, so that the pair holds every segment), in
one memory that grows from size to size (default 100,000 then 1,000,000: the first segments of
a larger size are those of the smaller one). At each size, each phase in a fresh interpreter so
that its peak memory is its own:

- "stream": every unit of the pair through `stream(batch_size=1000)`, with and without tags;
- "bare": the same rows through a bare psycopg named cursor over `FETCH_UNITS_QUERY`, 1,000
  rows per `fetchmany`, each batch's tag, part and comment rows fetched by the same three
  statements (tags and parts only with tags), rows left as tuples.

Prints units per second, the time to the first unit and the peak RSS of each, and the ratio of
the stream's time to the bare read's. Every phase runs the installed compiled package (`-P -s`
in a neutral directory, PYTHONPATH kept, checked). Without `--dsn` it runs on a private cluster
of its own (the test suite's starter). The machine may be shared with other jobs; figures vary
with its load.
"""

from __future__ import annotations

import argparse
import asyncio
import dataclasses
import itertools
import json
import sys
import time
from collections.abc import Iterator
from pathlib import Path
from typing import Any

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import peak_rss_mib, print_figures, require_installed_build, run_phase  # noqa: E402
from pg_cluster import add_dsn_argument, benchmark_database  # noqa: E402
from tm_corpus import iter_segments, segment_unit  # noqa: E402

SOURCE_LOCALE = "en-US"
TARGET_LOCALE = "de-DE"
BATCH_SIZE = 1000
DEFAULT_SIZES = (100_000, 1_000_000)


def _units(start: int, stop: int) -> Iterator[tuple[str, Any]]:
    for segment in itertools.islice(iter_segments(stop), start, None):
        pair = dataclasses.replace(
            segment, source_locale=SOURCE_LOCALE, target_locale=TARGET_LOCALE
        )
        yield segment.key, segment_unit(pair)


def run_load(dsn: str, start: int, stop: int) -> dict[str, float]:
    """Store segments `start` to `stop` with `load` (a new memory is set up at 0)."""
    from vemra.data.structure import StreamingStructure
    from vemra.db import operations
    from vemra.db.connection import connect_sync

    require_installed_build(operations)
    memory = connect_sync(dsn, pool_size=1, min_size=1)
    try:
        if start == 0:
            memory.setup_sync()
        began = time.perf_counter()
        stats = memory.load_sync(
            StreamingStructure(SOURCE_LOCALE, None, _units(start, stop)), progress=False
        )
        return {"units": stats.units_written, "seconds": time.perf_counter() - began}
    finally:
        memory.close_sync()


def run_stream(dsn: str, include_tags: bool) -> dict[str, float]:
    from vemra.db import operations
    from vemra.db.connection import connect

    require_installed_build(operations)

    async def body() -> tuple[int, float, float]:
        memory = await connect(dsn, pool_size=1, min_size=1)
        try:
            count = 0
            first = 0.0
            began = time.perf_counter()
            async with memory.stream(
                source_locale=SOURCE_LOCALE,
                target_locale=TARGET_LOCALE,
                include_tags=include_tags,
                batch_size=BATCH_SIZE,
            ) as stream:
                async for _ in stream:
                    if count == 0:
                        first = time.perf_counter() - began
                    count += 1
            return count, time.perf_counter() - began, first
        finally:
            await memory.close()

    count, seconds, first = asyncio.run(body())
    return {"units": count, "seconds": seconds, "first": first, "peak_rss_mib": peak_rss_mib()}


def run_bare(dsn: str, include_tags: bool) -> dict[str, float]:
    import psycopg

    from vemra.db import queries

    require_installed_build(queries)
    children = [queries.FETCH_COMMENTS_FOR_UNITS_QUERY]
    if include_tags:
        children = [
            queries.FETCH_TAGS_FOR_UNITS_QUERY,
            queries.FETCH_PARTS_FOR_UNITS_QUERY,
            *children,
        ]

    async def body() -> tuple[int, float, float]:
        count = 0
        first = 0.0
        began = time.perf_counter()
        async with await psycopg.AsyncConnection.connect(dsn) as conn:
            async with conn.cursor(name="bare_stream") as cur:
                await cur.execute(queries.FETCH_UNITS_QUERY, (SOURCE_LOCALE, TARGET_LOCALE))
                while rows := await cur.fetchmany(BATCH_SIZE):
                    ids = [row[0] for row in rows]
                    for query in children:
                        async with conn.cursor() as child:
                            await child.execute(query, (ids,))
                            await child.fetchall()
                    if count == 0:
                        first = time.perf_counter() - began
                    count += len(rows)
        return count, time.perf_counter() - began, first

    count, seconds, first = asyncio.run(body())
    return {"units": count, "seconds": seconds, "first": first, "peak_rss_mib": peak_rss_mib()}


def phase_figures(dsn: str, phase: str, *arguments: object) -> dict[str, Any]:
    return run_phase(__file__, phase, "--dsn", dsn, "--arguments", json.dumps(arguments))


def main() -> None:
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("--segments", type=int, nargs="+", default=list(DEFAULT_SIZES))
    parser.add_argument("--phase", choices=("load", "stream", "bare"), help=argparse.SUPPRESS)
    parser.add_argument("--arguments", default="[]", help=argparse.SUPPRESS)
    add_dsn_argument(parser)
    args = parser.parse_args()
    if args.phase:
        runner = {"load": run_load, "stream": run_stream, "bare": run_bare}[args.phase]
        print_figures(runner(args.dsn, *json.loads(args.arguments)))
        return

    with benchmark_database(args.dsn) as dsn:
        stored = 0
        for size in sorted(set(args.segments)):
            loaded = phase_figures(dsn, "load", stored, size)
            print(f"loaded segments {stored:,} to {size:,}: {loaded['units']:,.0f} units written "
                  f"in {loaded['seconds']:.1f} s")  # fmt: skip
            stored = size
            for include_tags in (True, False):
                results = {
                    "stream": phase_figures(dsn, "stream", include_tags),
                    "bare": phase_figures(dsn, "bare", include_tags),
                }
                label = "with tags" if include_tags else "without tags"
                for phase, figures in results.items():
                    print(
                        f"{size:>9,} segments {label:12} {phase:6} {figures['units']:>9,.0f} "
                        f"units {figures['seconds']:7.2f} s "
                        f"{figures['units'] / figures['seconds']:>9,.0f} units/s  first unit "
                        f"{figures['first'] * 1000:7.1f} ms  peak RSS "
                        f"{figures['peak_rss_mib']:6.1f} MiB"
                    )
                if results["stream"]["units"] != results["bare"]["units"]:
                    raise SystemExit("the stream and the bare read saw different row counts")
                ratio = results["stream"]["seconds"] / results["bare"]["seconds"]
                print(f"{size:>9,} segments {label:12} ratio: the stream takes {ratio:.2f}x "
                      "the time of the bare read")  # fmt: skip


if __name__ == "__main__":
    main()
