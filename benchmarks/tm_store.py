"""The translation memory at scale: store the shared corpus, then time the three match stages.

Usage: .venv/bin/python benchmarks/tm_store.py [--segments N] [--dsn DSN] [--queries Q]

Without `--dsn` it starts the test suite's private PostgreSQL cluster (benchmarks/pg_cluster.py)
and works in a fresh database there. It sets up a partitioned memory with the installed
compiled package's `setup()`, then stores N segments of benchmarks/tm_corpus.py (default
1,000,000) as a load does: one transaction, a partition per source locale, every segment
encoded by the package's row codec, batches of 5,000 de-duplicated, copied into the staging
tables and merged by the twelve statements of `vemra.db.queries`; then ANALYZE.

On that table it times Q (default 1,000) statements of each stage, prepared as matching
prepares them: the exact stage (`MATCH_QUERY`) and the in-context stage (`ICE_MATCH_QUERY`)
for sources taken from the store, and one fuzzy page (`FUZZY_MATCH_QUERY`, limit 5: page size
21, threshold 0.5, set for the transaction as matching sets it) for the same sources with one
word changed. Beside them, on the same table and the same perturbed sources, the bare pg_trgm
top-5 query (`%` with the locale filters, ordered by similarity, LIMIT 5) at the extension's
default threshold and at 0.5. It prints p50 and p95 of each, the ratio of the bare query's
p95 to the fuzzy page's, and each statement's EXPLAIN (ANALYZE, BUFFERS) after more than five
executions of it, as the server plans it by then.

It measures the installed compiled build (src/ is never on the path; the module files are
checked). The machine may be shared with other jobs; figures vary with its load.
"""

from __future__ import annotations

import argparse
import asyncio
import random
import statistics
import sys
import time
from collections.abc import Iterator
from pathlib import Path
from typing import Any

sys.path.insert(0, str(Path(__file__).resolve().parent))
# The repository root: the test suite's cluster starter and its staging helpers.
sys.path.insert(0, str(Path(__file__).resolve().parent.parent))

import psycopg  # noqa: E402
from harness import require_installed_build  # noqa: E402
from pg_cluster import add_dsn_argument, benchmark_database, explain_plan  # noqa: E402
from psycopg import sql  # noqa: E402
from psycopg.types.json import Jsonb  # noqa: E402
from tm_corpus import (  # noqa: E402
    DEFAULT_SEGMENTS,
    SOURCE_LOCALES,
    iter_segments,
    perturb,
    segment_unit,
)

from tests.db.schema_helpers import (  # noqa: E402
    LOCALE_BOUND,
    MERGE,
    STAGED_UNIT_COLUMNS,
    STAGING,
)

_BATCH = 5000
_LIMIT = 5
_PAGE_SIZE = 21  # the page size matching uses for a limit of 5
_THRESHOLD = 0.5
_EXPLAIN_AFTER = 6

_BARE_TOP5 = """
SELECT id::text, source_match_text, similarity(source_match_text, %s) AS score
FROM translation_units
WHERE source_match_text %% %s AND source_locale = %s AND target_locale = %s
ORDER BY similarity(source_match_text, %s) DESC
LIMIT 5
"""


def _batches(count: int) -> Iterator[list[Any]]:
    """The corpus's serialized units in batches, each without repeats of the dedup key."""
    from vemra.db.serialization import serialize_unit

    batch: list[Any] = []
    seen: set[tuple[Any, ...]] = set()
    for segment in iter_segments(count):
        row = serialize_unit(
            segment.key, segment_unit(segment), segment.source_locale, segment.target_locale
        )
        unit = row.unit
        key = (
            unit.source_text.lower(), unit.target_text, unit.source_locale,
            unit.target_locale, unit.previous_source.lower(), unit.next_source.lower(),
        )  # fmt: skip
        if key not in seen:
            seen.add(key)
            batch.append(row)
        if len(batch) == _BATCH:
            yield batch
            batch, seen = [], set()
    if batch:
        yield batch


def store(dsn: str, count: int) -> tuple[int, float]:
    """Store the corpus as one load would; the units written and the seconds taken."""
    from vemra.db import operations, schema
    from vemra.db.connection import connect

    require_installed_build(operations)

    async def set_up() -> None:
        memory = await connect(dsn, pool_size=1, min_size=1)
        try:
            await memory.setup(True)
        finally:
            await memory.close()

    asyncio.run(set_up())
    copy_units = sql.SQL("COPY tmp_vemra_units ({}) FROM STDIN").format(
        sql.SQL(", ").join(map(sql.Identifier, STAGED_UNIT_COLUMNS))
    )
    written = 0
    start = time.perf_counter()
    with psycopg.connect(dsn) as conn, conn.transaction(), conn.cursor() as cur:
        for locale in SOURCE_LOCALES:
            name = schema.partition_name_for_locale(locale)
            cur.execute(
                sql.SQL(
                    "CREATE TABLE IF NOT EXISTS {} PARTITION OF translation_units "
                    "FOR VALUES IN ({})"
                ).format(sql.Identifier(name), sql.Literal(locale))
            )
            cur.execute(
                "INSERT INTO _vemra_meta (key, value) VALUES (%s, %s) "
                "ON CONFLICT (key) DO UPDATE SET value = EXCLUDED.value",
                ("partition:" + locale, name),
            )
        for statement in STAGING:
            cur.execute(statement)
        for batch in _batches(count):
            cur.execute(
                "TRUNCATE tmp_vemra_units, tmp_vemra_tags, tmp_vemra_parts, "
                "tmp_vemra_comments, tmp_vemra_unit_map"
            )
            with cur.copy(copy_units) as copy:
                for row in batch:
                    unit = row.unit
                    copy.write_row(
                        [
                            Jsonb(unit.extensions) if name == "extensions" else getattr(unit, name)
                            for name in STAGED_UNIT_COLUMNS
                        ]
                    )
            # A batch mixes the source locales; the look-ups that take the load's locale run
            # once for each, as a load of one locale runs them once.
            locales = sorted({row.unit.source_locale for row in batch})
            for statement in MERGE:
                if statement in LOCALE_BOUND:
                    for locale in locales:
                        cur.execute(statement, (locale,))
                else:
                    cur.execute(statement)
            found = cur.fetchone()
            written += int(found[0]) if found else 0
    seconds = time.perf_counter() - start
    return written, seconds


def _samples(conn: psycopg.Connection[Any], count: int) -> tuple[list[Any], list[Any]]:
    """Stored rows to query by: any rows, and rows with a context."""
    columns = "source_text, previous_source, next_source, source_locale, target_locale"
    plain = conn.execute(
        f"SELECT {columns} FROM translation_units ORDER BY md5(id::text) LIMIT %s", (count,)
    ).fetchall()
    context = conn.execute(
        f"SELECT {columns} FROM translation_units WHERE previous_source <> '' "
        "ORDER BY md5(id::text) LIMIT %s",
        (count,),
    ).fetchall()
    conn.rollback()
    return plain, context


def _stage_parameters(samples: tuple[list[Any], list[Any]]) -> dict[str, list[tuple[Any, ...]]]:
    from vemra.db.matching import canonical_match_text

    rng = random.Random(39)
    plain, context = samples
    found: dict[str, list[tuple[Any, ...]]] = {"exact": [], "ice": [], "fuzzy": [], "bare": []}
    for source, _, _, source_locale, target_locale in plain:
        key = canonical_match_text(source)
        found["exact"].append((
            key.text, key.text, key.signature, source_locale, target_locale, "", "", False,
            None, None, None, _PAGE_SIZE,
        ))  # fmt: skip
        changed = canonical_match_text(perturb(source, rng))
        found["fuzzy"].append((
            changed.text, changed.text, changed.signature, source_locale, target_locale,
            _THRESHOLD, None, None, None, None, _PAGE_SIZE,
        ))  # fmt: skip
        found["bare"].append(
            (changed.text, changed.text, source_locale, target_locale, changed.text)
        )
    for source, previous, following, source_locale, target_locale in context:
        key = canonical_match_text(source)
        found["ice"].append((
            key.text, key.text, key.signature, source_locale, target_locale, previous,
            following, None, None, None, _PAGE_SIZE,
        ))  # fmt: skip
    return found


def _percentiles(times: list[float]) -> tuple[float, float]:
    ordered = sorted(times)
    p50 = statistics.median(ordered)
    p95 = ordered[min(len(ordered) - 1, int(round(0.95 * (len(ordered) - 1))))]
    return p50 * 1000, p95 * 1000


def _time(
    conn: psycopg.Connection[Any],
    statement: str,
    params: list[tuple[Any, ...]],
    threshold: float | None,
) -> tuple[list[float], int]:
    """Seconds of each statement, prepared; the threshold set for each one's transaction."""
    times: list[float] = []
    rows = 0
    with conn.cursor() as cur:
        for values in params:
            if threshold is not None:
                cur.execute(
                    "SELECT set_config('pg_trgm.similarity_threshold', %s, true)",
                    (repr(threshold),),
                )
            start = time.perf_counter()
            cur.execute(statement, values, prepare=True)
            rows += len(cur.fetchall())
            times.append(time.perf_counter() - start)
            conn.commit()
    return times, rows


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--segments", type=int, default=DEFAULT_SEGMENTS)
    parser.add_argument("--queries", type=int, default=1000)
    add_dsn_argument(parser)
    args = parser.parse_args()

    from vemra.db import matching, queries, serialization

    for module in (queries, matching, serialization):
        require_installed_build(module)
    with benchmark_database(args.dsn) as dsn:
        written, seconds = store(dsn, args.segments)
        with psycopg.connect(dsn) as conn:
            start = time.perf_counter()
            conn.execute("ANALYZE")
            conn.commit()
            analyze = time.perf_counter() - start
            stored = conn.execute("SELECT count(*) FROM translation_units").fetchone()
            version = conn.execute("SHOW server_version").fetchone()
            conn.rollback()
            print(
                f"stored {args.segments} segments: {written} units written, "
                f"{stored[0] if stored else 0} rows, in {seconds:.1f} s "
                f"({args.segments / seconds:.0f} segments/s); ANALYZE {analyze:.1f} s; "
                f"PostgreSQL {version[0] if version else '?'}"
            )
            stages = _stage_parameters(_samples(conn, args.queries))
            runs = [
                ("exact", "exact (MATCH_QUERY)", queries.MATCH_QUERY, None),
                ("ice", "in-context (ICE_MATCH_QUERY)", queries.ICE_MATCH_QUERY, None),
                (
                    "fuzzy",
                    f"fuzzy page (FUZZY_MATCH_QUERY, threshold {_THRESHOLD}, page {_PAGE_SIZE})",
                    queries.FUZZY_MATCH_QUERY,
                    _THRESHOLD,
                ),
                ("bare", "bare pg_trgm top-5 (default threshold 0.3)", _BARE_TOP5, None),
                ("bare", f"bare pg_trgm top-5 (threshold {_THRESHOLD})", _BARE_TOP5, _THRESHOLD),
            ]
            p95: dict[str, float] = {}
            plans: list[tuple[str, str]] = []
            for stage, label, statement, threshold in runs:
                params = stages[stage]
                times, rows = _time(conn, statement, params, threshold)
                low, high = _percentiles(times)
                p95[label] = high
                print(
                    f"{label}: p50 {low:.3f} ms, p95 {high:.3f} ms "
                    f"({len(times)} statements, {rows / max(len(times), 1):.1f} rows each)"
                )
                plan = explain_plan(dsn, statement, params, threshold, _EXPLAIN_AFTER)
                plans.append((label, "\n".join("    " + line for line in plan)))
            fuzzy = runs[2][1]
            for label in (runs[3][1], runs[4][1]):
                print(f"ratio {label} p95 / fuzzy page p95: {p95[label] / p95[fuzzy]:.2f}")
            for label, plan in plans:
                print(f"EXPLAIN (ANALYZE, BUFFERS) of {label}, after {_EXPLAIN_AFTER} executions:")
                print(plan)


if __name__ == "__main__":
    main()
