"""Loading a document into the translation memory against raw COPY of the same unit rows.

Usage: .venv/bin/python benchmarks/tm_load.py [--segments N] [--dsn DSN]

N segments of the shared corpus (`tm_corpus.py`, default 1,000,000), one unit each, on one
server, each phase in a fresh interpreter so that its peak memory is its own:

- (a) "raw": the unit rows that a load would stage (`iter_serialized_units`), written by COPY
  into an unindexed table with the staging table's columns;
- (b) "indexed": the same rows by COPY into a table made `LIKE translation_units INCLUDING
  ALL`, so with the memory's indexes and de-duplication constraint (rows the constraint would
  merge are left out);
- (c) "load": `load(progress=False)` of a streaming document of the same units into a fresh
  partitioned memory.

Building the corpus's units is timed apart and taken off every phase; encoding the rows counts
in (c), which does it itself, and not in (a) and (b). The client's share of (c) is the CPU time
of its event loop's thread over the load's wall time: the time spent outside its awaits. Every
phase runs the installed compiled package (`-P -s` in a neutral directory, PYTHONPATH kept,
checked). Without `--dsn` it runs on a private cluster of its own (the test suite's starter).
The machine may be shared with other jobs; figures vary with its load.
"""

from __future__ import annotations

import argparse
import asyncio
import itertools
import sys
import time
from collections.abc import Iterator
from pathlib import Path
from typing import Any

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import peak_rss_mib, print_figures, require_installed_build, run_phase  # noqa: E402
from pg_cluster import add_dsn_argument, benchmark_database  # noqa: E402
from tm_corpus import DEFAULT_SEGMENTS, iter_segments, segment_unit  # noqa: E402

_CHUNK = 1000
_STAGED_COLUMNS = """
    load_id UUID NOT NULL, id UUID NOT NULL, unit_key TEXT NOT NULL, source_text TEXT NOT NULL,
    source_match_text TEXT NOT NULL, placeholder_signature TEXT NOT NULL,
    placeholder_index_version SMALLINT NOT NULL, target_text TEXT, source_locale TEXT NOT NULL,
    target_locale TEXT NOT NULL, status TEXT NOT NULL, previous_source TEXT NOT NULL,
    next_source TEXT NOT NULL, project TEXT NOT NULL, domain TEXT NOT NULL,
    usage_count INTEGER NOT NULL, plural_variant TEXT NOT NULL, plural_count INTEGER,
    plural_category TEXT NOT NULL, extensions JSONB NOT NULL
"""
_TABLE_COLUMNS = (
    "id, unit_key, source_text, source_match_text, placeholder_signature, "
    "placeholder_index_version, target_text, source_locale, target_locale, status, "
    "previous_source, next_source, project, domain, usage_count, plural_variant, "
    "plural_count, plural_category, extensions"
)


class TimedUnits:
    """The corpus's units, made in chunks, with the time spent making them."""

    def __init__(self, segments: int) -> None:
        self.segments = segments
        self.seconds = 0.0

    def __iter__(self) -> Iterator[tuple[str, Any]]:
        source = iter_segments(self.segments)
        while True:
            start = time.perf_counter()
            chunk = [(s.key, s, segment_unit(s)) for s in itertools.islice(source, _CHUNK)]
            self.seconds += time.perf_counter() - start
            if not chunk:
                return
            for key, _, unit in chunk:
                yield key, unit


def staged_rows(segments: int, indexed: bool) -> Iterator[tuple[list[tuple[Any, ...]], float]]:
    """Chunks of unit rows as a load stages them, with the seconds spent making each chunk."""
    from psycopg.types.json import Jsonb

    from vemra.data.structure import StreamingStructure
    from vemra.db.serialization import iter_serialized_units

    units = TimedUnits(segments)
    records = iter_serialized_units(StreamingStructure("en-US", None, iter(units)))
    seen: set[tuple[Any, ...]] = set()
    while True:
        start = time.perf_counter()
        rows = []
        for record in itertools.islice(records, _CHUNK):
            u = record.unit
            if indexed:
                key = (u.source_text.lower(), u.target_text, u.source_locale, u.target_locale,
                       u.previous_source.lower(), u.next_source.lower())  # fmt: skip
                if key in seen:
                    continue
                seen.add(key)
            rows.append((
                u.load_id, u.id, u.unit_key, u.source_text, u.source_match_text,
                u.placeholder_signature, u.placeholder_index_version, u.target_text,
                u.source_locale, u.target_locale, u.status, u.previous_source, u.next_source,
                u.project, u.domain, u.usage_count, u.plural_variant, u.plural_count,
                u.plural_category, Jsonb(u.extensions),
            ))  # fmt: skip
        if not rows:
            return
        yield rows, time.perf_counter() - start


def run_copy(dsn: str, segments: int, indexed: bool) -> dict[str, float]:
    import psycopg

    from vemra.db import serialization

    require_installed_build(serialization)
    table = "bench_indexed" if indexed else "bench_raw"
    columns = _TABLE_COLUMNS if indexed else "load_id, " + _TABLE_COLUMNS
    copied = 0
    seconds = 0.0
    with psycopg.connect(dsn) as conn:
        with conn.cursor() as cur:
            start = time.perf_counter()
            with cur.copy(f"COPY {table} ({columns}) FROM STDIN") as copy:
                for rows, made in staged_rows(segments, indexed):
                    seconds -= made
                    for row in rows:
                        copy.write_row(row[1:] if indexed else row)
                    copied += len(rows)
        conn.commit()
        seconds += time.perf_counter() - start
    return {"rows": copied, "seconds": seconds, "peak_rss_mib": peak_rss_mib()}


def run_load(dsn: str, segments: int) -> dict[str, float]:
    from vemra.data.structure import StreamingStructure
    from vemra.db import operations
    from vemra.db.connection import connect

    require_installed_build(operations)
    units = TimedUnits(segments)

    async def body() -> tuple[Any, float, float]:
        memory = await connect(dsn, pool_size=1, min_size=1)
        try:
            document = StreamingStructure("en-US", None, iter(units))
            cpu = time.thread_time()
            start = time.perf_counter()
            stats = await memory.load(document, progress=False)
            return stats, time.perf_counter() - start, time.thread_time() - cpu
        finally:
            await memory.close()

    stats, seconds, cpu = asyncio.run(body())
    seconds -= units.seconds
    cpu -= units.seconds
    return {
        "rows": stats.units_read,
        "written": stats.units_written,
        "seconds": seconds,
        "client_share": cpu / seconds,
        "peak_rss_mib": peak_rss_mib(),
    }


def prepare(dsn: str) -> None:
    """A fresh partitioned memory, and the two tables of the raw copies beside it."""
    import psycopg

    from vemra.db.connection import connect_sync

    memory = connect_sync(dsn, pool_size=1, min_size=1)
    try:
        memory.setup_sync()
    finally:
        memory.close_sync()
    with psycopg.connect(dsn) as conn:
        conn.execute(f"CREATE TABLE bench_raw ({_STAGED_COLUMNS})")
        conn.execute("CREATE TABLE bench_indexed (LIKE translation_units INCLUDING ALL)")


def main() -> None:
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("--segments", type=int, default=DEFAULT_SEGMENTS)
    parser.add_argument("--phase", choices=("raw", "indexed", "load"), help=argparse.SUPPRESS)
    add_dsn_argument(parser)
    args = parser.parse_args()
    if args.phase == "load":
        print_figures(run_load(args.dsn, args.segments))
        return
    if args.phase:
        print_figures(run_copy(args.dsn, args.segments, indexed=args.phase == "indexed"))
        return

    with benchmark_database(args.dsn) as dsn:
        prepare(dsn)
        phases = ("raw", "indexed", "load")
        options = ("--dsn", dsn, "--segments", str(args.segments))
        results = {phase: run_phase(__file__, phase, *options) for phase in phases}
        labels = {"raw": "(a) raw COPY, unindexed", "indexed": "(b) raw COPY, indexed",
                  "load": "(c) load"}  # fmt: skip
        for phase, figures in results.items():
            print(
                f"{labels[phase]:25} {figures['rows']:>10,.0f} rows {figures['seconds']:8.2f} s "
                f"{figures['rows'] / figures['seconds']:>10,.0f} rows/s "
                f"peak RSS {figures['peak_rss_mib']:7.1f} MiB"
            )
        load = results["load"]
        print(
            f"load: {load['written']:,.0f} units written; client share "
            f"{load['client_share']:.2f} of the load's time"
        )
        with __import__("psycopg").connect(dsn) as conn:
            conn.execute("DROP TABLE bench_raw, bench_indexed")
        rate = load["rows"] / load["seconds"]
        indexed_rate = results["indexed"]["rows"] / results["indexed"]["seconds"]
        print(
            f"tm_load: ratio {rate / indexed_rate:.2f} (load {rate:.0f} units/s, "
            f"indexed raw COPY {indexed_rate:.0f} rows/s, RSS {load['peak_rss_mib']:.1f} MiB)"
        )


if __name__ == "__main__":
    main()
