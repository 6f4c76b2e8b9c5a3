"""The translation memory at scale in many languages: load, matches, batch and set-up, each
beside a peer in the same run.

Usage: .venv/bin/python benchmarks/tm_scale.py [--sources N] [--locales L] [--queries Q]
       [--dsn DSN]

A generated memory shaped like a real one: N sources (default 10,000) in one source language
(en-US), each translated into L target languages (default 100), so N x L unit-target rows
(1,000,000 by default). The sources are sentences of the shared corpus (`tm_corpus.py`); a
third of them carry a placeholder, one in five its neighbouring sources as context, and they
come in ten documents, each of which repeats about one in twenty sources of the documents
before it (the same translations, so those rows merge). Every document is loaded with `load()`
into a fresh partitioned memory set up by the package.

Then a fixed query set, Q of each kind (default 250): exact (a stored source and one of its
target locales), in-context (a stored source with its stored context), edited (a stored source
with 1 to 3 words replaced) and unrelated (a sentence that was never stored). The phases, the
two loads each in a fresh interpreter so that its peak memory is its own:

- load: `load()` of the ten documents, against the staged-copy peer: the same unit-target
  rows copied into a staging table and de-duplicated into a table shaped like the memory's
  (`LIKE translation_units INCLUDING ALL`) with one insert, in the same transaction, per
  document. RSS A / B is the loading process's peak after its first tenth of the rows / at
  the end;
- exact, in-context, fuzzy: p95 of awaited `match` (limit 1 for exact and in-context, 5 for
  fuzzy, threshold 0.5; fuzzy over the edited and unrelated queries) against the memory's own
  first-page statement of that stage run through psycopg directly (`bare`), the two sides
  alternating query by query after a warm-up of both. Recall@1 is over the edited queries: the
  first result is the translation of the source they were made from;
- batch: `match_batch` of every query (limit 5) against the same queries as single `match`
  calls, in queries per second;
- setup: `setup()` of the memory with every row's match key made stale, as a migrated memory
  holds them, against the bare pass of `tm_reindex.py`: the same keys computed on the client
  and written to a copy of the unit table by one `UPDATE ... FROM unnest(...)` per 50,000
  rows.

It prints, as its last six lines:

    tm_scale-load: ratio R (vemra X/s, staged-copy Y/s, RSS A MiB / B MiB)
    tm_scale-exact: p95 P ms (bare P2 ms)
    tm_scale-in-context: p95 P ms (bare P2 ms)
    tm_scale-fuzzy: p95 P ms (bare pg_trgm P2 ms, recall@1 E vs bare E2)
    tm_scale-batch: ratio R (batch X/s, single Y/s)
    tm_scale-setup: ratio R (reindex S s, bare pass S2 s)

with R = X / Y for load and batch and R = S / S2 for set-up. `--explain` prints before them
the `EXPLAIN (ANALYZE, BUFFERS)` of each match statement, prepared with a query's parameters
after six executions. It measures a compiled build installed in a `site-packages` directory
(src/ is never on the path; the module's file is checked; a build of one's own is taken through
PYTHONPATH). Without `--dsn` it runs on a private cluster of its own (the test
suite's starter). The machine may be shared with other jobs; figures vary with its load.
"""

from __future__ import annotations

import argparse
import asyncio
import itertools
import random
import statistics
import sys
import time
from collections.abc import Iterator
from dataclasses import dataclass
from pathlib import Path
from typing import Any

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import peak_rss_mib, print_figures, require_installed_build, run_phase  # noqa: E402
from pg_cluster import add_dsn_argument, benchmark_database, explain_plan  # noqa: E402
from tm_corpus import iter_segments  # noqa: E402
from tm_load import _TABLE_COLUMNS, prepare  # noqa: E402
from tm_reindex import run_bare  # noqa: E402

DEFAULT_SOURCES = 10_000
DEFAULT_LOCALES = 100
DEFAULT_QUERIES = 250
SOURCE_LOCALE = "en-US"

_DOCUMENTS = 10
_REPEAT_RATE = 0.05
_PLACEHOLDER_EVERY = 3
_PLACEHOLDERS = ("{name}", "{0}", "%s", "%d", "{count}", "%(count)d")
_THRESHOLD = 0.5
_FUZZY_LIMIT = 5
_EXPLAIN_AFTER = 6
_CHUNK = 1000
_REAL_LOCALES = (
    "de-DE", "fr-FR", "es-ES", "it-IT", "pt-BR", "ja-JP", "zh-CN", "zh-TW", "ko-KR", "ru-RU",
    "pl-PL", "nl-NL", "sv-SE", "da-DK", "fi-FI", "nb-NO", "cs-CZ", "hu-HU", "tr-TR", "el-GR",
    "he-IL", "ar-SA", "th-TH", "vi-VN", "id-ID", "uk-UA", "ro-RO", "bg-BG", "hr-HR", "sk-SK",
)  # fmt: skip


def percentiles(seconds: list[float]) -> tuple[float, float]:
    ordered = sorted(seconds)
    p95 = ordered[min(len(ordered) - 1, round(0.95 * (len(ordered) - 1)))]
    return statistics.median(ordered) * 1000, p95 * 1000


# ---------------------------------------------------------------------------------------------
# The generated memory


def target_locales(count: int) -> list[str]:
    made = [f"x{number:03d}-ZZ" for number in range(max(0, count - len(_REAL_LOCALES)))]
    return [*_REAL_LOCALES[:count], *made]


@dataclass(frozen=True, slots=True)
class Source:
    key: str
    text: str
    previous_source: str
    next_source: str


def translation(text: str, locale: str) -> str:
    """A stand-in translation of `text` into `locale`: its words reversed and tagged, with any
    placeholder kept."""
    words = [word if word in _PLACEHOLDERS else word[::-1] for word in text.split()]
    return locale[:2] + ": " + " ".join(words)


def documents(sources: int) -> list[list[Source]]:
    """The ten documents of the memory, the same for the same count."""
    rng = random.Random(69)
    made: list[Source] = []
    for index, segment in enumerate(iter_segments(sources, seed=69)):
        text = segment.source
        if index % _PLACEHOLDER_EVERY == 0 and not any(p in text for p in _PLACEHOLDERS):
            words = text.split()
            words.insert(rng.randrange(len(words) + 1), rng.choice(_PLACEHOLDERS))
            text = " ".join(words)
        made.append(Source(f"s{index:07d}", text, segment.previous_source, segment.next_source))
    per_document = -(-sources // _DOCUMENTS)
    result: list[list[Source]] = []
    for number in range(_DOCUMENTS):
        own = made[number * per_document : (number + 1) * per_document]
        earlier = made[: number * per_document]
        repeats = [
            Source(f"d{number}-again-{source.key}", source.text, source.previous_source,
                   source.next_source)
            for source in (rng.sample(earlier, min(len(earlier), int(len(own) * _REPEAT_RATE)))
                           if earlier else [])
        ]  # fmt: skip
        result.append(own + repeats)
    return result


def document_units(document: list[Source], locales: list[str]) -> Iterator[tuple[str, Any]]:
    from vemra.data.structure import AdjacentContext, Data, TargetData, TranslationStatus

    for source in document:
        yield (
            source.key,
            Data(
                source.text,
                targets={
                    locale: TargetData(
                        translation(source.text, locale), TranslationStatus.TRANSLATED
                    )
                    for locale in locales
                },
                status=TranslationStatus.TRANSLATED,
                previous_context=(
                    AdjacentContext(source=source.previous_source)
                    if source.previous_source
                    else None
                ),
                next_context=AdjacentContext(source=source.next_source)
                if source.next_source
                else None,
            ),
        )


@dataclass(frozen=True)
class Query:
    kind: str
    source: str
    target_locale: str
    previous_source: str = ""
    next_source: str = ""
    expected: str | None = None


def edited(text: str, rng: random.Random) -> str:
    """`text` with 1 to 3 of its words (never a placeholder) replaced by words never stored."""
    words = text.split()
    places = [i for i, word in enumerate(words) if word not in _PLACEHOLDERS]
    for place in rng.sample(places, min(len(places), rng.randint(1, 3))):
        words[place] = rng.choice(("quorbix", "zentrafol", "blimmeth", "vostrange"))
    return " ".join(words)


def queries(sources: int, locales: list[str], count: int) -> list[Query]:
    rng = random.Random(70)
    stored = [source for document in documents(sources) for source in document]
    with_context = [s for s in stored if s.previous_source or s.next_source]
    found: list[Query] = []
    for source in rng.sample(stored, min(count, len(stored))):
        locale = rng.choice(locales)
        found.append(Query("exact", source.text, locale))
    for source in rng.sample(with_context, min(count, len(with_context))):
        locale = rng.choice(locales)
        found.append(Query("in-context", source.text, locale, source.previous_source,
                           source.next_source))  # fmt: skip
    for source in rng.sample(stored, min(count, len(stored))):
        locale = rng.choice(locales)
        found.append(Query("edited", edited(source.text, rng), locale,
                           expected=translation(source.text, locale)))  # fmt: skip
    for segment in itertools.islice(iter_segments(count, seed=71), count):
        found.append(Query("unrelated", segment.source, rng.choice(locales)))
    return found


# ---------------------------------------------------------------------------------------------
# Load, and the staged-copy peer (each in a process of its own)


class _Rss:
    """The process's peak RSS once a tenth of the rows went by."""

    def __init__(self, rows: int) -> None:
        self.tenth = max(1, rows // 10)
        self.seen = 0
        self.at_tenth = 0.0

    def count(self, rows: int) -> None:
        before = self.seen
        self.seen += rows
        if before < self.tenth <= self.seen:
            self.at_tenth = peak_rss_mib()


def run_load(dsn: str, sources: int, locales: int) -> dict[str, float]:
    from vemra.data.structure import StreamingStructure
    from vemra.db import operations
    from vemra.db.connection import connect

    require_installed_build(operations)
    chosen = target_locales(locales)
    loaded = documents(sources)
    rows = sum(len(document) for document in loaded) * len(chosen)
    rss = _Rss(rows)

    made = 0.0

    def counted(document: list[Source]) -> Iterator[tuple[str, Any]]:
        # Making the units is the caller's work, taken off the load's time.
        nonlocal made
        units = document_units(document, chosen)
        while True:
            start = time.perf_counter()
            item = next(units, None)
            made += time.perf_counter() - start
            if item is None:
                return
            rss.count(len(chosen))
            yield item

    async def body() -> float:
        memory = await connect(dsn, pool_size=1, min_size=1)
        try:
            start = time.perf_counter()
            for document in loaded:
                await memory.load(
                    StreamingStructure(SOURCE_LOCALE, None, counted(document)), progress=False
                )
            return time.perf_counter() - start
        finally:
            await memory.close()

    seconds = asyncio.run(body()) - made
    return {"rows": rows, "seconds": seconds, "rss_tenth": rss.at_tenth, "rss": peak_rss_mib()}


def run_peer(dsn: str, sources: int, locales: int) -> dict[str, float]:
    """The same unit-target rows by COPY into a staging table and one de-duplicating insert,
    per document in one transaction; the rows' match keys are made outside the time."""
    import uuid

    import psycopg
    from psycopg.types.json import Jsonb

    from vemra.db import matching
    from vemra.db.matching import canonical_match_text

    require_installed_build(matching)
    chosen = target_locales(locales)
    loaded = documents(sources)
    rows = 0
    seconds = 0.0
    with psycopg.connect(dsn) as conn:
        for document in loaded:
            keys = [canonical_match_text(source.text) for source in document]
            start = time.perf_counter()
            with conn.transaction(), conn.cursor() as cur:
                cur.execute(
                    "CREATE TEMP TABLE peer_staged (LIKE bench_indexed INCLUDING DEFAULTS "
                    "INCLUDING GENERATED) ON COMMIT DROP"
                )
                with cur.copy(f"COPY peer_staged ({_TABLE_COLUMNS}) FROM STDIN") as copy:
                    for source, key in zip(document, keys, strict=True):
                        for locale in chosen:
                            copy.write_row((
                                uuid.uuid4(), source.key, source.text, key.text, key.signature,
                                1, translation(source.text, locale), SOURCE_LOCALE, locale,
                                "translated", source.previous_source, source.next_source, "",
                                "", 0, "", None, "", Jsonb({}),
                            ))  # fmt: skip
                            rows += 1
                cur.execute(
                    f"INSERT INTO bench_indexed ({_TABLE_COLUMNS}) SELECT {_TABLE_COLUMNS} "
                    "FROM peer_staged ON CONFLICT DO NOTHING"
                )
            seconds += time.perf_counter() - start
    return {"rows": rows, "seconds": seconds, "rss_tenth": 0.0, "rss": peak_rss_mib()}


# ---------------------------------------------------------------------------------------------
# Matches


def match_arguments(query: Query, limit: int) -> dict[str, Any]:
    return {
        "source": query.source,
        "source_locale": SOURCE_LOCALE,
        "target_locale": query.target_locale,
        "previous_source": query.previous_source,
        "next_source": query.next_source,
        "limit": limit,
        "threshold": _THRESHOLD,
    }


def limit_of(query: Query) -> int:
    return 1 if query.kind in ("exact", "in-context") else _FUZZY_LIMIT


def bare_match(cur: Any, query: Query) -> tuple[float, list[Any]]:
    """The memory's first-page statement of the query's stage through psycopg, timed, with its
    rows; a fuzzy one takes its threshold in the same transaction."""
    statement, params = stage(query)
    start = time.perf_counter()
    if query.kind in ("edited", "unrelated"):
        cur.execute(
            "SELECT set_config('pg_trgm.similarity_threshold', %s, true)", (repr(_THRESHOLD),)
        )
    cur.execute(statement, params)
    found: list[Any] = cur.fetchall()
    cur.connection.commit()
    return time.perf_counter() - start, found


async def matches(dsn: str, chosen: list[Query]) -> tuple[dict[str, Any], dict[str, Any]]:
    """Every query through `match` and through the bare statement, the two sides alternating
    query by query (each goes first on every other query) after a warm-up of both, so that
    neither finds the pages and plans that the other just brought in more often than it
    leaves them; then the batch against single calls."""
    import psycopg

    from vemra.db.connection import connect

    memory = await connect(dsn, pool_size=2, min_size=1)
    package: dict[str, Any] = {"seconds": {}, "hits": 0}
    bare: dict[str, Any] = {"seconds": {}, "hits": 0}

    async def through_match(query: Query) -> None:
        start = time.perf_counter()
        found = await memory.match(**match_arguments(query, limit_of(query)))
        package["seconds"].setdefault(query.kind, []).append(time.perf_counter() - start)
        if query.kind == "edited" and found and found[0].translation == query.expected:
            package["hits"] += 1

    def through_bare(cur: Any, query: Query) -> None:
        seconds, found = bare_match(cur, query)
        bare["seconds"].setdefault(query.kind, []).append(seconds)
        if query.kind == "edited" and found and found[0][3] == query.expected:
            bare["hits"] += 1

    try:
        with psycopg.connect(dsn) as conn, conn.cursor() as cur:
            # The pool's connections prepare their statements; the bare session plans its own.
            for query in chosen[:4]:
                await memory.match(**match_arguments(query, limit_of(query)))
                bare_match(cur, query)
            for number, query in enumerate(chosen):
                if number % 2 == 0:
                    await through_match(query)
                    through_bare(cur, query)
                else:
                    through_bare(cur, query)
                    await through_match(query)
        start = time.perf_counter()
        for query in chosen:
            await memory.match(**match_arguments(query, _FUZZY_LIMIT))
        single = time.perf_counter() - start
        inputs = [
            {"source": q.source, "source_locale": SOURCE_LOCALE, "target_locale": q.target_locale,
             "previous_source": q.previous_source, "next_source": q.next_source}
            for q in chosen
        ]  # fmt: skip
        start = time.perf_counter()
        await memory.match_batch(inputs, limit=_FUZZY_LIMIT, threshold=_THRESHOLD, progress=False)
        batch = time.perf_counter() - start
    finally:
        await memory.close()
    package["single"] = single
    package["batch"] = batch
    return package, bare


def stage(query: Query) -> tuple[str, tuple[Any, ...]]:
    """The memory's first-page statement of the query's stage, with its parameters."""
    from vemra.db import operations
    from vemra.db.matching import canonical_match_text
    from vemra.db.queries import FUZZY_MATCH_QUERY, ICE_MATCH_QUERY, MATCH_QUERY

    key = canonical_match_text(query.source)
    page = operations._match_page_size(limit_of(query))
    leading = (key.text, key.text, key.signature, SOURCE_LOCALE, query.target_locale)
    if query.kind == "in-context":
        return ICE_MATCH_QUERY, (
            *leading, query.previous_source, query.next_source, None, None, None, page,
        )  # fmt: skip
    if query.kind == "exact":
        return MATCH_QUERY, (*leading, "", "", False, None, None, None, page)
    return FUZZY_MATCH_QUERY, (*leading, _THRESHOLD, None, None, None, None, page)


def explain(dsn: str, chosen: list[Query]) -> None:
    for kind in ("exact", "in-context", "edited"):
        of_kind = [query for query in chosen if query.kind == kind]
        statement = stage(of_kind[0])[0]
        params = [stage(query)[1] for query in of_kind]
        threshold = _THRESHOLD if kind == "edited" else None
        print(f"EXPLAIN (ANALYZE, BUFFERS) of the {kind} stage:")
        for line in explain_plan(dsn, statement, params, threshold, _EXPLAIN_AFTER):
            print("    " + line)


# ---------------------------------------------------------------------------------------------
# Set-up of a memory whose match keys are stale, and the bare pass


def make_stale(dsn: str) -> int:
    import psycopg

    with psycopg.connect(dsn, autocommit=True) as conn:
        conn.execute("DROP TABLE bench_raw, bench_indexed")
        conn.execute(
            "UPDATE translation_units SET source_match_text = '', placeholder_signature = '', "
            "placeholder_index_version = 0"
        )
        conn.execute("CREATE TABLE tu_bare (LIKE translation_units INCLUDING ALL)")
        columns = _TABLE_COLUMNS + ", created_at, updated_at"
        conn.execute(f"INSERT INTO tu_bare ({columns}) SELECT {columns} FROM translation_units")
        conn.execute("VACUUM ANALYZE")
        row = conn.execute("SELECT count(*) FROM translation_units").fetchone()
    return int(row[0]) if row else 0


def run_setup(dsn: str) -> dict[str, float]:
    from vemra.db import operations
    from vemra.db.connection import connect

    require_installed_build(operations)

    async def body() -> float:
        memory = await connect(dsn, pool_size=1, min_size=1)
        try:
            start = time.perf_counter()
            await memory.setup()
            return time.perf_counter() - start
        finally:
            await memory.close()

    return {"seconds": asyncio.run(body()), "rss": peak_rss_mib()}


# ---------------------------------------------------------------------------------------------


_PHASES = {"load": run_load, "peer": run_peer}
_DSN_PHASES = {"setup": run_setup, "bare-pass": run_bare}


def main() -> None:
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("--sources", type=int, default=DEFAULT_SOURCES)
    parser.add_argument("--locales", type=int, default=DEFAULT_LOCALES)
    parser.add_argument("--queries", type=int, default=DEFAULT_QUERIES)
    parser.add_argument("--explain", action="store_true")
    parser.add_argument("--phase", choices=(*_PHASES, *_DSN_PHASES), help=argparse.SUPPRESS)
    add_dsn_argument(parser)
    args = parser.parse_args()
    if args.phase in _PHASES:
        print_figures(_PHASES[args.phase](args.dsn, args.sources, args.locales))
        return
    if args.phase in _DSN_PHASES:
        print_figures(_DSN_PHASES[args.phase](args.dsn))
        return

    import psycopg

    from vemra.db import operations

    require_installed_build(operations)
    sizes = ("--dsn", "{dsn}", "--sources", str(args.sources), "--locales", str(args.locales))
    with benchmark_database(args.dsn) as dsn:
        options = [dsn if option == "{dsn}" else option for option in sizes]
        prepare(dsn)
        load = run_phase(__file__, "load", *options)
        peer = run_phase(__file__, "peer", *options)
        with psycopg.connect(dsn, autocommit=True) as conn:
            conn.execute("VACUUM ANALYZE")
            stored = conn.execute("SELECT count(*) FROM translation_units").fetchone()
        print(f"stored {stored[0] if stored else '?'} rows of {load['rows']:.0f} loaded")
        chosen = queries(args.sources, target_locales(args.locales), args.queries)
        package, bare = asyncio.run(matches(dsn, chosen))
        if args.explain:
            explain(dsn, chosen)
        rows = make_stale(dsn)
        setup = run_phase(__file__, "setup", "--dsn", dsn)
        bare_pass = run_phase(__file__, "bare-pass", "--dsn", dsn)

    edited = len([query for query in chosen if query.kind == "edited"])
    load_rate = load["rows"] / load["seconds"]
    peer_rate = peer["rows"] / peer["seconds"]
    lines = [
        f"tm_scale-load: ratio {load_rate / peer_rate:.2f} (vemra {load_rate:,.0f}/s, "
        f"staged-copy {peer_rate:,.0f}/s, RSS {load['rss_tenth']:.1f} MiB / "
        f"{load['rss']:.1f} MiB)"
    ]
    for kind, label in (("exact", "exact"), ("in-context", "in-context")):
        lines.append(
            f"tm_scale-{label}: p95 {percentiles(package['seconds'][kind])[1]:.2f} ms "
            f"(bare {percentiles(bare['seconds'][kind])[1]:.2f} ms)"
        )
    fuzzy = package["seconds"]["edited"] + package["seconds"]["unrelated"]
    bare_fuzzy = bare["seconds"]["edited"] + bare["seconds"]["unrelated"]
    lines.append(
        f"tm_scale-fuzzy: p95 {percentiles(fuzzy)[1]:.2f} ms (bare pg_trgm "
        f"{percentiles(bare_fuzzy)[1]:.2f} ms, recall@1 {package['hits'] / edited:.3f} vs bare "
        f"{bare['hits'] / edited:.3f})"
    )
    batch_rate = len(chosen) / package["batch"]
    single_rate = len(chosen) / package["single"]
    lines.append(
        f"tm_scale-batch: ratio {batch_rate / single_rate:.2f} (batch {batch_rate:,.1f}/s, "
        f"single {single_rate:,.1f}/s)"
    )
    lines.append(
        f"tm_scale-setup: ratio {setup['seconds'] / bare_pass['seconds']:.2f} (reindex "
        f"{setup['seconds']:.2f} s, bare pass {bare_pass['seconds']:.2f} s)"
    )
    print(f"set-up over {rows} stale rows: peak RSS {setup['rss']:.1f} MiB")
    print("\n".join(lines))


if __name__ == "__main__":
    main()
