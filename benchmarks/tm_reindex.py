"""Placeholder reindexing of a migrated translation memory against a bare client-side pass.

Usage: .venv/bin/python benchmarks/tm_reindex.py [--segments N] [--dsn DSN]

N segments of the shared corpus (`tm_corpus.py`, default 1,000,000) are copied into a flat
memory made by `setup()`, with placeholder index version 0 and empty match keys, as a migrated
memory holds them, and into an identical copy of its unit table (`LIKE translation_units
INCLUDING ALL`). Then, each phase in a fresh interpreter so that its peak memory is its own:

- "reindex": `reindex_placeholders()` with its defaults, while a ticker task measures the
  longest stall of the event loop;
- "bare": the same keys computed on the client with `canonical_match_text` and written to the
  copy by one unlocked `UPDATE ... FROM unnest(...)` per 50,000 rows;
- "setup": `setup()` of the memory turned back into a version-1 schema, which migrates it,
  reindexes every row and creates the match indexes.

Without `--dsn` it runs on a private cluster of its own (the test suite's starter). Every phase
runs the installed compiled package (`-P -s` in a neutral directory, PYTHONPATH kept, checked).
Prints rows per second, passes, peak RSS and the longest loop stall of each, and the ratio. The
machine may be shared with other jobs; figures vary with its load.
"""

from __future__ import annotations

import argparse
import asyncio
import sys
import time
from pathlib import Path
from typing import Any

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import peak_rss_mib, print_figures, require_installed_build, run_phase  # noqa: E402
from pg_cluster import add_dsn_argument, benchmark_database  # noqa: E402
from tm_corpus import DEFAULT_SEGMENTS, iter_segments  # noqa: E402

_BARE_CHUNK = 50_000
_COLUMNS = (
    "id, unit_key, source_text, source_match_text, placeholder_signature, "
    "placeholder_index_version, target_text, source_locale, target_locale, status, "
    "previous_source, next_source, project, domain, usage_count, created_at, updated_at, "
    "plural_variant, plural_count, plural_category, extensions"
)


def prepare(dsn: str, segments: int) -> int:
    """A set-up flat memory holding the corpus as stale rows, and its copy; the row count."""
    import psycopg

    from vemra.db.connection import connect_sync

    memory = connect_sync(dsn, pool_size=1, min_size=1)
    try:
        memory.setup_sync(partitioned=False)
    finally:
        memory.close_sync()
    seen: set[tuple[str, ...]] = set()
    count = 0
    with psycopg.connect(dsn) as conn:
        with conn.cursor().copy(
            "COPY translation_units (unit_key, source_text, source_match_text, "
            "placeholder_signature, placeholder_index_version, target_text, source_locale, "
            "target_locale, status, previous_source, next_source) FROM STDIN"
        ) as copy:
            for segment in iter_segments(segments):
                key = (
                    segment.source.lower(), segment.target, segment.source_locale,
                    segment.target_locale, segment.previous_source.lower(),
                    segment.next_source.lower(),
                )  # fmt: skip
                if key in seen:
                    continue
                seen.add(key)
                copy.write_row((
                    segment.key, segment.source, "", "", 0, segment.target,
                    segment.source_locale, segment.target_locale, "translated",
                    segment.previous_source, segment.next_source,
                ))  # fmt: skip
                count += 1
        conn.execute("CREATE TABLE tu_bare (LIKE translation_units INCLUDING ALL)")
        conn.execute(f"INSERT INTO tu_bare ({_COLUMNS}) SELECT {_COLUMNS} FROM translation_units")
        conn.commit()
    with psycopg.connect(dsn, autocommit=True) as conn:
        conn.execute("VACUUM ANALYZE translation_units")
        conn.execute("VACUUM ANALYZE tu_bare")
    return count


async def _ticked(work: Any) -> tuple[Any, float]:
    """Await `work` while a ticker measures the longest gap of the loop beyond its 1 ms tick."""
    longest = 0.0
    stop = False

    async def ticker() -> None:
        nonlocal longest
        last = time.perf_counter()
        while not stop:
            await asyncio.sleep(0.001)
            now = time.perf_counter()
            longest = max(longest, now - last - 0.001)
            last = now

    tick = asyncio.create_task(ticker())
    try:
        result = await work
    finally:
        stop = True
        await tick
    return result, longest


def run_reindex(dsn: str) -> dict[str, float]:
    import psycopg

    from vemra.db import operations
    from vemra.db.connection import connect

    require_installed_build(operations)

    async def body() -> tuple[int, float, float]:
        memory = await connect(dsn, pool_size=1, min_size=1)
        try:
            start = time.perf_counter()
            count, stall = await _ticked(memory.reindex_placeholders())
            return count, time.perf_counter() - start, stall
        finally:
            await memory.close()

    rows, seconds, stall = asyncio.run(body())
    with psycopg.connect(dsn) as conn:
        found = conn.execute(
            "SELECT count(DISTINCT xmin::text), "
            "count(*) FILTER (WHERE placeholder_index_version < 1) FROM translation_units"
        ).fetchone()
    assert found is not None
    if found[1]:
        raise SystemExit(f"{found[1]} rows are still stale")
    # Every pass that wrote committed in one transaction; the last pass found nothing.
    return {
        "rows": rows,
        "seconds": seconds,
        "passes": found[0] + 1,
        "stall": stall,
        "peak_rss_mib": peak_rss_mib(),
    }


def run_bare(dsn: str) -> dict[str, float]:
    import psycopg

    from vemra.db import matching
    from vemra.db.matching import canonical_match_text

    require_installed_build(matching)
    rows = passes = 0
    start = time.perf_counter()
    with psycopg.connect(dsn, autocommit=True) as conn:
        while True:
            chunk = conn.execute(
                "SELECT id::text, source_locale, source_text FROM tu_bare "
                "WHERE placeholder_index_version < 1 ORDER BY source_locale, id LIMIT %s",
                [_BARE_CHUNK],
            ).fetchall()
            passes += 1
            if not chunk:
                break
            keys = [canonical_match_text(source) for _, _, source in chunk]
            conn.execute(
                "UPDATE tu_bare AS target SET source_match_text = incoming.text, "
                "placeholder_signature = incoming.signature, placeholder_index_version = 1 "
                "FROM unnest(%s::uuid[], %s::text[], %s::text[], %s::text[]) "
                "AS incoming(id, source_locale, text, signature) "
                "WHERE target.id = incoming.id AND target.source_locale = incoming.source_locale",
                [
                    [row[0] for row in chunk],
                    [row[1] for row in chunk],
                    [key.text for key in keys],
                    [key.signature for key in keys],
                ],
            )
            rows += len(chunk)
    return {
        "rows": rows,
        "seconds": time.perf_counter() - start,
        "passes": passes,
        "stall": 0.0,
        "peak_rss_mib": peak_rss_mib(),
    }


def run_setup(dsn: str) -> dict[str, float]:
    from vemra.db import operations
    from vemra.db.connection import connect

    require_installed_build(operations)

    async def body() -> tuple[float, float]:
        memory = await connect(dsn, pool_size=1, min_size=1)
        try:
            start = time.perf_counter()
            _, stall = await _ticked(memory.setup(partitioned=False))
            return time.perf_counter() - start, stall
        finally:
            await memory.close()

    seconds, stall = asyncio.run(body())
    return {"rows": 0, "seconds": seconds, "passes": 0, "stall": stall,
            "peak_rss_mib": peak_rss_mib()}  # fmt: skip


def to_version_one(dsn: str) -> None:
    """The memory as a version-1 schema holds it: without the three match-key columns."""
    import psycopg

    with psycopg.connect(dsn) as conn:
        conn.execute("DROP TABLE tu_bare")
        conn.execute(
            "ALTER TABLE translation_units DROP COLUMN source_match_text, "
            "DROP COLUMN placeholder_signature, DROP COLUMN placeholder_index_version"
        )
        conn.execute("UPDATE _vemra_meta SET value = '1' WHERE key = 'schema_version'")
    with psycopg.connect(dsn, autocommit=True) as conn:
        conn.execute("VACUUM FULL translation_units")


def main() -> None:
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("--segments", type=int, default=DEFAULT_SEGMENTS)
    parser.add_argument("--phase", choices=("reindex", "bare", "setup"), help=argparse.SUPPRESS)
    add_dsn_argument(parser)
    args = parser.parse_args()
    if args.phase:
        runner = {"reindex": run_reindex, "bare": run_bare, "setup": run_setup}[args.phase]
        print_figures(runner(args.dsn))
        return

    with benchmark_database(args.dsn) as dsn:
        start = time.perf_counter()
        count = prepare(dsn, args.segments)
        print(f"stored {count:,} stale rows of {args.segments:,} segments "
              f"in {time.perf_counter() - start:.1f} s")  # fmt: skip
        results = {phase: run_phase(__file__, phase, "--dsn", dsn) for phase in ("reindex", "bare")}
        for phase, figures in results.items():
            print(
                f"{phase:8} {figures['rows']:>10,.0f} rows {figures['seconds']:8.2f} s "
                f"{figures['rows'] / figures['seconds']:>10,.0f} rows/s "
                f"{figures['passes']:>6,.0f} passes  peak RSS {figures['peak_rss_mib']:7.1f} MiB"
                f"  longest loop stall {figures['stall'] * 1000:7.1f} ms"
            )
        ratio = results["reindex"]["seconds"] / results["bare"]["seconds"]
        print(f"ratio: reindex_placeholders takes {ratio:.2f}x the time of the bare pass")
        to_version_one(dsn)
        setup = run_phase(__file__, "setup", "--dsn", dsn)
        print(
            f"setup() of the migrated memory: {setup['seconds']:.2f} s "
            f"({count / setup['seconds']:,.0f} rows/s), peak RSS {setup['peak_rss_mib']:.1f} MiB, "
            f"longest loop stall {setup['stall'] * 1000:.1f} ms"
        )


if __name__ == "__main__":
    main()
