"""Translation-memory matches at scale beside the bare pg_trgm query, in the same run.

Usage: .venv/bin/python benchmarks/tm_match.py [--segments N] [--queries N]
       [--neardup-units N] [--neardup-queries N] [--only-neardup] [--dsn DSN]

Without `--dsn` it starts the test suite's private PostgreSQL cluster (benchmarks/pg_cluster.py)
and works in a fresh database there. A partitioned memory is set up with the installed compiled
package's `setup()` and N segments of benchmarks/tm_corpus.py (default 1,000,000) are loaded
with `load`, one streaming document per source locale (so a partition each), then VACUUM
ANALYZE.

Then Q (default 500) queries of each kind, each one awaited `match` (a reader connection of
the memory's pool, one transaction):

- exact: a stored source, limit 1 (the exact stage fills the set);
- in-context: a stored source with its stored context, limit 1;
- fuzzy: a stored source with one word changed, limit 5, threshold 0.5;
- worst case: the fuzzy queries with tags required that no candidate has, so every fuzzy page
  is read and each page's tag signatures are asked for;

the exact queries once more through `match_sync` on a memory of `connect_sync`, and on the
same table, for the fuzzy queries, the bare pg_trgm top-5 query on one psycopg connection (the
threshold set for the transaction, `%` with the locale and signature filters, ordered by
similarity, LIMIT 5). It prints p50 and p95 per kind, pages and statements per match (counted
over the first 100 queries of each kind on a connection of its own), peak RSS, the plan of
each match statement after more than five executions with the match indexes it used, and as
its last lines

    tm_match fuzzy: p95 X ms (bare pg_trgm p95 Y ms, ratio R)
    tm_match exact: p95 X ms
    tm_match in-context: p95 X ms

with R = Y / X.

Then the near-duplicate shape, in a database of its own: `--neardup-units` (default 100,000)
units whose sources differ only by a number, in the shape of software strings that differ by
an id ("Segment 777 with {VEMRA_P1}bold{VEMRA_P2} and {VEMRA_P3}"), each translated into two
target locales. `--neardup-queries` (default 30) stored sources are matched with the default
`match` (limit 5, threshold 0.5: an exact hit, and a fuzzy stage over a candidate set that
holds nearly every row), beside the bare pg_trgm top 5 of the same sources on the same tables;
and with limit 1 (the exact hit alone answers). Its last line:

    tm_match-neardup: p95 A ms (bare pg_trgm B ms), ratio A/B

and then `match_batch` of the same inputs (limit 5) on four readers beside the same inputs
matched one by one:

    tm_match-neardup-batch: N inputs in X s (single matches Y s), ratio Y/X, results identical

`--only-neardup` measures the near-duplicate shape alone. It measures the installed compiled
build (src/ is never on the path; the module's file is checked). The machine may be shared
with other jobs; figures vary with its load.
"""

from __future__ import annotations

import argparse
import asyncio
import random
import re
import statistics
import sys
import time
from collections.abc import Awaitable, Callable
from dataclasses import dataclass
from pathlib import Path
from typing import Any

sys.path.insert(0, str(Path(__file__).resolve().parent))

import psycopg  # noqa: E402
from harness import peak_rss_mib, require_installed_build  # noqa: E402
from pg_cluster import add_dsn_argument, benchmark_database, explain_plan  # noqa: E402
from psycopg import AsyncConnection, AsyncCursor  # noqa: E402
from tm_corpus import (  # noqa: E402
    DEFAULT_SEGMENTS,
    SOURCE_LOCALES,
    iter_segments,
    perturb,
    segment_unit,
)

from vemra.data.structure import Data, StreamingStructure, TargetData  # noqa: E402
from vemra.db import operations  # noqa: E402
from vemra.db.connection import connect, connect_sync  # noqa: E402
from vemra.db.matching import canonical_match_text  # noqa: E402
from vemra.db.models import MatchInput  # noqa: E402
from vemra.db.operations import TranslationMemory  # noqa: E402
from vemra.db.queries import FUZZY_MATCH_QUERY, ICE_MATCH_QUERY, MATCH_QUERY  # noqa: E402

DEFAULT_QUERIES = 500
_THRESHOLD = 0.5
_FUZZY_LIMIT = 5
_EXPLAIN_AFTER = 6
# Pages and statements are counted over the first queries of each kind.
_COUNTED = 100
# The near-duplicate shape: sources that differ by a number, two target locales each.
DEFAULT_NEARDUP_UNITS = 100_000
DEFAULT_NEARDUP_QUERIES = 30
_NEARDUP_LOCALES = ("de", "fr")
_NEARDUP_SOURCE = "Segment {} with {{VEMRA_P1}}bold{{VEMRA_P2}} and {{VEMRA_P3}}"
# A signature that no stored unit has: the corpus stores no tags.
_NO_SUCH_TAGS = (("bench.none", None),)
# An index named in a plan line: "Index Scan using X on T", "Bitmap Index Scan on X".
_INDEX_IN_PLAN = re.compile(r"(?:using|Index Scan on) (\w+)")
_MATCH_INDEXES = ("idx_tu_match_exact", "idx_tu_match_ice", "idx_tu_match_source_trgm")

_BARE_QUERY = """
SELECT id::text, target_text, similarity(source_match_text, %s) AS score
FROM translation_units
WHERE source_match_text %% %s
  AND source_locale = %s
  AND target_locale = %s
  AND placeholder_signature = %s
  AND target_text IS NOT NULL
ORDER BY score DESC
LIMIT 5
"""


@dataclass(frozen=True)
class Query:
    source: str
    source_locale: str
    target_locale: str
    previous_source: str = ""
    next_source: str = ""


def percentiles(seconds: list[float]) -> tuple[float, float]:
    ordered = sorted(seconds)
    p95 = ordered[min(len(ordered) - 1, round(0.95 * (len(ordered) - 1)))]
    return statistics.median(ordered) * 1000, p95 * 1000


# ---------------------------------------------------------------------------------------------
# The stored corpus


async def store(memory: TranslationMemory, segments: int) -> tuple[int, int]:
    """The corpus loaded into the memory, one document per source locale (each in its own
    partition); the units read and written."""
    read = written = 0
    for locale in SOURCE_LOCALES:
        units = (
            (segment.key, segment_unit(segment))
            for segment in iter_segments(segments)
            if segment.source_locale == locale
        )
        stats = await memory.load(StreamingStructure(locale, None, units), progress=False)
        read += stats.units_read
        written += stats.units_written
    return read, written


def set_up_and_store(dsn: str, segments: int) -> None:
    """A partitioned memory set up by the package, holding the corpus; says what it stored."""
    start = time.perf_counter()

    async def set_up() -> tuple[int, int]:
        memory = await connect(dsn, pool_size=1, min_size=1)
        try:
            await memory.setup(partitioned=True)
            return await store(memory, segments)
        finally:
            await memory.close()

    read, written = asyncio.run(set_up())
    with psycopg.connect(dsn, autocommit=True) as conn:
        conn.execute("VACUUM ANALYZE translation_units")
        version = conn.execute("SHOW server_version").fetchone()
        row = conn.execute("SELECT count(*) FROM translation_units").fetchone()
    print(
        f"loaded {segments} segments: {read} units read, {written} written, "
        f"{row[0] if row else '?'} rows in a partitioned memory, "
        f"{time.perf_counter() - start:.1f} s with VACUUM ANALYZE; "
        f"PostgreSQL {version[0] if version else '?'}"
    )


def samples(dsn: str, count: int) -> dict[str, list[Query]]:
    columns = "source_text, source_locale, target_locale, previous_source, next_source"
    with psycopg.connect(dsn) as conn:
        plain = conn.execute(
            f"SELECT {columns} FROM translation_units ORDER BY md5(id::text) LIMIT %s", (count,)
        ).fetchall()
        context = conn.execute(
            f"SELECT {columns} FROM translation_units "
            "WHERE previous_source <> '' OR next_source <> '' ORDER BY md5(id::text) LIMIT %s",
            (count,),
        ).fetchall()
    rng = random.Random(44)
    return {
        "exact": [Query(row[0], row[1], row[2]) for row in plain],
        "in-context": [Query(*row) for row in context],
        "fuzzy": [Query(perturb(row[0], rng), row[1], row[2]) for row in plain],
    }


# ---------------------------------------------------------------------------------------------
# Matches


Matcher = Callable[[Query], Awaitable[list[Any]]]


def matcher(memory: TranslationMemory, limit: int, require_tags: bool = False) -> Matcher:
    """One awaited `match`: a reader connection of the pool, one transaction."""

    async def run(query: Query) -> list[Any]:
        return await memory.match(
            source=query.source,
            source_locale=query.source_locale,
            target_locale=query.target_locale,
            previous_source=query.previous_source,
            next_source=query.next_source,
            limit=limit,
            threshold=_THRESHOLD,
            tag_signature=_NO_SUCH_TAGS if require_tags else None,
            require_tags=require_tags,
        )

    return run


async def timed(matcher: Matcher, queries: list[Query]) -> tuple[list[float], int]:
    seconds: list[float] = []
    results = 0
    for query in queries:
        start = time.perf_counter()
        found = await matcher(query)
        seconds.append(time.perf_counter() - start)
        results += len(found)
    return seconds, results


class CountingCursor(AsyncCursor[Any]):
    async def execute(self, query: Any, params: Any = None, **kwargs: Any) -> CountingCursor:
        conn = self.connection
        assert isinstance(conn, CountingConnection)
        conn.statements += 1
        if query in (ICE_MATCH_QUERY, MATCH_QUERY, FUZZY_MATCH_QUERY):
            conn.pages += 1
        await super().execute(query, params, **kwargs)
        return self


class CountingConnection(AsyncConnection[Any]):
    statements = 0
    pages = 0


async def counted(
    memory: TranslationMemory, dsn: str, queries: list[Query], limit: int, require_tags: bool
) -> tuple[float, float]:
    """Pages and statements per match, on a connection that counts them."""
    conn = await CountingConnection.connect(dsn, cursor_factory=CountingCursor)
    try:
        for query in queries:
            await memory._match_results_on_connection(
                conn,
                query.source,
                query.source_locale,
                query.target_locale,
                query.previous_source,
                query.next_source,
                limit,
                _THRESHOLD,
                bool(query.previous_source or query.next_source),
                require_tags,
                _NO_SUCH_TAGS if require_tags else (),
            )
            await conn.commit()
    finally:
        await conn.close()
    return conn.pages / len(queries), conn.statements / len(queries)


def blocking(dsn: str, queries: list[Query]) -> list[float]:
    """Seconds of each exact lookup through `match_sync` on a memory of `connect_sync`."""
    memory = connect_sync(dsn, pool_size=2, min_size=1)
    seconds: list[float] = []
    try:
        for number, query in enumerate([*queries[:4], *queries]):
            start = time.perf_counter()
            memory.match_sync(
                source=query.source,
                source_locale=query.source_locale,
                target_locale=query.target_locale,
                limit=1,
                threshold=_THRESHOLD,
            )
            if number >= 4:  # the first four only prepare the pool's connections
                seconds.append(time.perf_counter() - start)
    finally:
        memory.close_sync()
    return seconds


def bare_top5(cur: psycopg.Cursor[Any], query: Query) -> int:
    """The bare pg_trgm top 5 of one query, its threshold set as a match sets it; the rows."""
    key = canonical_match_text(query.source)
    cur.execute("SELECT set_config('pg_trgm.similarity_threshold', %s, true)", (repr(_THRESHOLD),))
    cur.execute(
        _BARE_QUERY, (key.text, key.text, query.source_locale, query.target_locale, key.signature)
    )
    return len(cur.fetchall())


def bare(dsn: str, queries: list[Query]) -> tuple[list[float], int]:
    """The bare top 5 of each query on one connection, each in its own transaction."""
    seconds: list[float] = []
    results = 0
    with psycopg.connect(dsn) as conn, conn.cursor() as cur:
        for query in queries:
            start = time.perf_counter()
            results += bare_top5(cur, query)
            conn.commit()
            seconds.append(time.perf_counter() - start)
    return seconds, results


# ---------------------------------------------------------------------------------------------
# Plans


def stage_parameters(kind: str, query: Query, limit: int) -> tuple[Any, ...]:
    key = canonical_match_text(query.source)
    page = operations._match_page_size(limit)
    leading = (key.text, key.text, key.signature, query.source_locale, query.target_locale)
    if kind == "in-context":
        return (*leading, query.previous_source, query.next_source, None, None, None, page)
    if kind == "exact":
        return (*leading, "", "", False, None, None, None, page)
    return (*leading, _THRESHOLD, None, None, None, None, page)


def index_names(dsn: str) -> dict[str, str]:
    """Each match index and the indexes of its partitions, by name, to the match index."""
    names = {name: name for name in _MATCH_INDEXES}
    with psycopg.connect(dsn) as conn:
        for child, parent in conn.execute(
            "SELECT c.relname, p.relname FROM pg_inherits AS i "
            "JOIN pg_class AS c ON c.oid = i.inhrelid JOIN pg_class AS p ON p.oid = i.inhparent "
            "WHERE p.relname = ANY(%s)",
            (list(_MATCH_INDEXES),),
        ):
            names[child] = parent
    return names


# ---------------------------------------------------------------------------------------------


async def measure(dsn: str, queries: dict[str, list[Query]]) -> dict[str, Any]:
    memory = await connect(dsn, pool_size=2, min_size=1)
    figures: dict[str, Any] = {}
    try:
        kinds = {
            "exact": (queries["exact"], 1, False),
            "in-context": (queries["in-context"], 1, False),
            "fuzzy": (queries["fuzzy"], _FUZZY_LIMIT, False),
            "worst case": (queries["fuzzy"], _FUZZY_LIMIT, True),
        }
        for kind, (chosen, limit, require_tags) in kinds.items():
            # A few untimed matches first: every connection of the pool has prepared them.
            await timed(matcher(memory, limit, require_tags), chosen[:4])
            seconds, results = await timed(matcher(memory, limit, require_tags), chosen)
            pages, statements = await counted(memory, dsn, chosen[:_COUNTED], limit, require_tags)
            figures[kind] = (seconds, results, pages, statements)
    finally:
        await memory.close()
    return figures


# ---------------------------------------------------------------------------------------------
# Near-duplicate sources


def neardup_document(units: int) -> StreamingStructure:
    def items() -> Any:
        for number in range(units):
            source = _NEARDUP_SOURCE.format(number)
            targets = {locale: TargetData(text=f"{locale} {number}") for locale in _NEARDUP_LOCALES}
            yield f"neardup.{number}", Data(source=source, targets=targets)

    return StreamingStructure("en", None, items(), target_locales=_NEARDUP_LOCALES)


async def neardup_matches(dsn: str, queries: list[Query], limit: int) -> tuple[list[float], int]:
    memory = await connect(dsn, pool_size=1, min_size=1)
    try:
        run = matcher(memory, limit)
        await timed(run, queries[:2])
        return await timed(run, queries)
    finally:
        await memory.close()


async def neardup_batch(
    dsn: str, queries: list[Query], limit: int
) -> tuple[float, list[list[Any]], float, list[list[Any]]]:
    """`match_batch` of `queries` on a pool of four readers, and the same inputs matched one by
    one on the same memory: each one's seconds and results."""
    memory = await connect(dsn, pool_size=4, min_size=4)
    try:
        inputs = [
            MatchInput(
                source=q.source,
                source_locale=q.source_locale,
                target_locale=q.target_locale,
                previous_source=q.previous_source,
                next_source=q.next_source,
            )
            for q in queries
        ]
        await memory.match_batch(inputs[:2], limit=limit, threshold=_THRESHOLD, progress=False)
        start = time.perf_counter()
        batch = await memory.match_batch(inputs, limit=limit, threshold=_THRESHOLD, progress=False)
        batch_seconds = time.perf_counter() - start
        run = matcher(memory, limit)
        start = time.perf_counter()
        single = [await run(query) for query in queries]
        single_seconds = time.perf_counter() - start
        return batch_seconds, batch, single_seconds, single
    finally:
        await memory.close()


def neardup(dsn: str, units: int, count: int) -> None:
    """The near-duplicate shape: its load, then the default match of stored sources beside
    the bare pg_trgm top 5, and the exact hit alone (limit 1)."""
    start = time.perf_counter()

    async def set_up() -> int:
        memory = await connect(dsn, pool_size=1, min_size=1)
        try:
            await memory.setup(partitioned=True)
            stats = await memory.load(neardup_document(units), progress=False)
            return stats.units_written
        finally:
            await memory.close()

    written = asyncio.run(set_up())
    with psycopg.connect(dsn, autocommit=True) as conn:
        conn.execute("VACUUM ANALYZE translation_units")
    print(
        f"near-duplicate shape: {units} units in {len(_NEARDUP_LOCALES)} target locales, "
        f"{written} rows, {time.perf_counter() - start:.1f} s with VACUUM ANALYZE"
    )
    rng = random.Random(45)
    queries = [
        Query(_NEARDUP_SOURCE.format(rng.randrange(units)), "en", rng.choice(_NEARDUP_LOCALES))
        for _ in range(count)
    ]
    seconds, results = asyncio.run(neardup_matches(dsn, queries, _FUZZY_LIMIT))
    exact_seconds, exact_results = asyncio.run(neardup_matches(dsn, queries, 1))
    bare(dsn, queries[:2])
    bare_seconds, bare_results = bare(dsn, queries)
    p50, p95 = percentiles(seconds)
    exact_p50, exact_p95 = percentiles(exact_seconds)
    bare_p50, bare_p95 = percentiles(bare_seconds)
    print(
        f"neardup match (limit {_FUZZY_LIMIT}, threshold {_THRESHOLD}): p50 {p50:.3f} ms, "
        f"p95 {p95:.3f} ms ({len(seconds)} matches, {results / len(seconds):.2f} results)"
    )
    print(
        f"neardup exact hit (limit 1): p50 {exact_p50:.3f} ms, p95 {exact_p95:.3f} ms "
        f"({exact_results / len(exact_seconds):.2f} results)"
    )
    print(
        f"neardup bare pg_trgm top-5: p50 {bare_p50:.3f} ms, p95 {bare_p95:.3f} ms "
        f"({bare_results / len(bare_seconds):.2f} rows each)"
    )
    print(
        f"tm_match-neardup: p95 {p95:.3f} ms (bare pg_trgm {bare_p95:.3f} ms), "
        f"ratio {p95 / bare_p95:.2f}"
    )
    batch_seconds, batch, single_seconds, single = asyncio.run(
        neardup_batch(dsn, queries, _FUZZY_LIMIT)
    )
    same = [[(r.unit_id, r.score) for r in found] for found in batch] == [
        [(r.unit_id, r.score) for r in found] for found in single
    ]
    print(
        f"tm_match-neardup-batch: {len(queries)} inputs in {batch_seconds:.3f} s "
        f"(single matches {single_seconds:.3f} s), ratio {single_seconds / batch_seconds:.2f}, "
        f"results {'identical' if same else 'DIFFER'}"
    )


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--segments", type=int, default=DEFAULT_SEGMENTS)
    parser.add_argument("--queries", type=int, default=DEFAULT_QUERIES)
    parser.add_argument("--neardup-units", type=int, default=DEFAULT_NEARDUP_UNITS)
    parser.add_argument("--neardup-queries", type=int, default=DEFAULT_NEARDUP_QUERIES)
    parser.add_argument("--only-neardup", action="store_true")
    add_dsn_argument(parser)
    args = parser.parse_args()
    require_installed_build(operations)
    if not args.only_neardup:
        with benchmark_database(args.dsn) as dsn:
            corpus(dsn, args)
    with benchmark_database(args.dsn) as dsn:
        neardup(dsn, args.neardup_units, args.neardup_queries)


def corpus(dsn: str, args: argparse.Namespace) -> None:
    """The corpus of tm_corpus.py and its matches of every kind."""
    set_up_and_store(dsn, args.segments)
    queries = samples(dsn, args.queries)
    rss_before = peak_rss_mib()
    figures = asyncio.run(measure(dsn, queries))
    bare_seconds, bare_results = bare(dsn, queries["fuzzy"])
    blocking_seconds = blocking(dsn, queries["exact"])
    for kind, (seconds, results, pages, statements) in figures.items():
        p50, p95 = percentiles(seconds)
        print(
            f"{kind}: p50 {p50:.3f} ms, p95 {p95:.3f} ms ({len(seconds)} matches, "
            f"{results / len(seconds):.2f} results, {pages:.2f} pages and "
            f"{statements:.2f} statements per match)"
        )
    sync_p50, sync_p95 = percentiles(blocking_seconds)
    exact_p95 = percentiles(figures["exact"][0])[1]
    print(
        f"exact through match_sync: p50 {sync_p50:.3f} ms, p95 {sync_p95:.3f} ms "
        f"({len(blocking_seconds)} matches; p95 {sync_p95 / exact_p95:.2f} times the "
        "awaited match)"
    )
    bare_p50, bare_p95 = percentiles(bare_seconds)
    print(
        f"bare pg_trgm top-5 (threshold {_THRESHOLD}): p50 {bare_p50:.3f} ms, "
        f"p95 {bare_p95:.3f} ms ({len(bare_seconds)} queries, "
        f"{bare_results / len(bare_seconds):.2f} rows each)"
    )
    print(f"peak RSS: {rss_before:.1f} MiB before matching, {peak_rss_mib():.1f} MiB after")
    names = index_names(dsn)
    statements = {
        "exact": MATCH_QUERY,
        "in-context": ICE_MATCH_QUERY,
        "fuzzy": FUZZY_MATCH_QUERY,
    }
    for kind, statement in statements.items():
        limit = _FUZZY_LIMIT if kind == "fuzzy" else 1
        params = [stage_parameters(kind, query, limit) for query in queries[kind]]
        plan = explain_plan(dsn, statement, params, _THRESHOLD, _EXPLAIN_AFTER)
        found = [name for line in plan for name in _INDEX_IN_PLAN.findall(line)]
        used = sorted({names[name] for name in found if name in names})
        print(
            f"EXPLAIN (ANALYZE, BUFFERS) of the {kind} page after {_EXPLAIN_AFTER} "
            f"executions: match indexes used: {', '.join(used) or 'none'}"
        )
        for line in plan:
            print("    " + line)
    fuzzy_p95 = percentiles(figures["fuzzy"][0])[1]
    print(
        f"tm_match fuzzy: p95 {fuzzy_p95:.3f} ms (bare pg_trgm p95 {bare_p95:.3f} ms, "
        f"ratio {bare_p95 / fuzzy_p95:.2f})"
    )
    print(f"tm_match exact: p95 {exact_p95:.3f} ms")
    print(f"tm_match in-context: p95 {percentiles(figures['in-context'][0])[1]:.3f} ms")


if __name__ == "__main__":
    main()
