"""In-memory matching of the document facade against a brute-force difflib search, on the
installed compiled build.

Usage: .venv/bin/python benchmarks/facade_matching.py [--max-units N] [--queries Q]
       [--reference-queries R]

For documents of 10,000, 100,000 and 1,000,000 sentence-like units (those up to N, default
1,000,000) from the translation-memory corpus of benchmarks/tm_corpus.py (placeholders, repeats
and near-duplicates), each in a fresh interpreter: the time and memory of the index build, then
`fuzzy_find` p50 and p95 over Q mixed queries (default 500: a third exact sources, a third near
misses made by `perturb`, a third unrelated text). In the same run, up to 100,000 units, the
reference `difflib.get_close_matches(query, normalised_sources, n=10, cutoff=0.0)` over the same
sources, on the first R of those queries (default 9, three of each kind): it scores every source,
so each of its queries costs about the same, a third of a minute at 100,000 units. Also the time
to normalise one hostile 1 MiB source made of the protection markers.
"""

from __future__ import annotations

import argparse
import random
import statistics
import sys
import time
from pathlib import Path
from typing import Any

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import print_figures, require_installed_build, spawn, status_kib  # noqa: E402
from tm_corpus import iter_segments, perturb, segment_unit  # noqa: E402

SIZES = (10_000, 100_000, 1_000_000)
REFERENCE_MAX = 100_000
_UNRELATED = "zygomorphic quartzite ballooning underwriters"


def _queries(sources: list[str], count: int) -> list[str]:
    rng = random.Random(7)
    queries: list[str] = []
    for index in range(count):
        source = sources[rng.randrange(len(sources))]
        kind = index % 3
        queries.append(source if kind == 0 else perturb(source, rng) if kind == 1 else _UNRELATED)
    return queries


def _percentiles(samples: list[float]) -> tuple[float, float]:
    ordered = sorted(samples)
    return statistics.median(ordered), ordered[min(len(ordered) - 1, int(len(ordered) * 0.95))]


def run_size(units: int, queries: int, reference_queries: int) -> dict[str, Any]:
    import difflib

    import vemra.logic

    require_installed_build(vemra.logic)
    from vemra.data.structure import BaseStructure
    from vemra.logic import Vemra, _normalize_text

    data = {
        f"u{index}": segment_unit(segment) for index, segment in enumerate(iter_segments(units))
    }
    sources = [unit.source for unit in data.values()]
    source_bytes = sum(len(source.encode("utf-8")) for source in sources)
    facade = Vemra(BaseStructure("en", "de", data, target_locales=("de",)))
    before = status_kib("VmRSS")
    started = time.perf_counter()
    facade._match_indexes()
    build = time.perf_counter() - started
    index_kib = status_kib("VmRSS") - before
    asked = _queries(sources, queries)
    timings: list[float] = []
    for query in asked:
        started = time.perf_counter()
        facade.fuzzy_find(query)
        timings.append((time.perf_counter() - started) * 1000)
    p50, p95 = _percentiles(timings)
    result: dict[str, Any] = {
        "units": units,
        "build_s": build,
        "index_mib": index_kib / 1024,
        "source_mib": source_bytes / 2**20,
        "p50_ms": p50,
        "p95_ms": p95,
    }
    if reference_queries:
        normalised = [_normalize_text(source) for source in sources]
        reference_timings: list[float] = []
        for query in asked[:reference_queries]:
            started = time.perf_counter()
            difflib.get_close_matches(_normalize_text(query), normalised, n=10, cutoff=0.0)
            reference_timings.append((time.perf_counter() - started) * 1000)
        result["reference_p50_ms"], result["reference_p95_ms"] = _percentiles(reference_timings)
    return result


def run_hostile() -> dict[str, Any]:
    import vemra.logic

    require_installed_build(vemra.logic)
    from vemra.logic import _normalize_canonical_text

    parts: list[str] = []
    size = 0
    k = 0
    while size < 2**20:
        marker = f"\ufdd0VEMRA{k}\ufdef"
        parts.append(marker)
        size += len(marker.encode("utf-8"))
        k += 1
    value = "".join(parts) + " \x1f"
    started = time.perf_counter()
    _normalize_canonical_text(value)
    return {"seconds": time.perf_counter() - started}


def main() -> None:
    parser = argparse.ArgumentParser(description=(__doc__ or "").splitlines()[0])
    parser.add_argument("--max-units", type=int, default=1_000_000)
    parser.add_argument("--queries", type=int, default=500)
    parser.add_argument("--reference-queries", type=int, default=9)
    parser.add_argument("--phase", choices=("size", "hostile"), help=argparse.SUPPRESS)
    parser.add_argument("--units", type=int, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.phase == "size":
        print_figures(run_size(args.units, args.queries, args.reference_queries))
        return
    if args.phase == "hostile":
        print_figures(run_hostile())
        return
    import vemra.logic

    require_installed_build(vemra.logic)
    sizes = [size for size in SIZES if size <= args.max_units] or [args.max_units]
    at_reference: dict[str, Any] | None = None
    columns = ("build s", "index MiB", "x sources", "p50 ms", "p95 ms", "difflib p50")
    print(f"{'units':>10} " + " ".join(f"{column:>11}" for column in columns))
    for size in sizes:
        reference = size <= REFERENCE_MAX and args.reference_queries > 0
        reference_queries = args.reference_queries if reference else 0
        arguments = ["--phase", "size", "--units", str(size), "--queries", str(args.queries)]
        arguments += ["--reference-queries", str(reference_queries)]
        result = spawn(__file__, *arguments, label=f"size {size:,}")
        factor = result["index_mib"] / result["source_mib"]
        difflib_p50 = f"{result['reference_p50_ms']:10.1f}ms" if reference else " " * 12
        print(
            f"{size:>10,} {result['build_s']:11.2f} {result['index_mib']:11.1f} {factor:11.2f} "
            f"{result['p50_ms']:11.2f} {result['p95_ms']:11.2f} {difflib_p50}"
        )
        if reference:
            at_reference = result
    hostile = spawn(__file__, "--phase", "hostile", label="phase hostile")
    if at_reference is not None:
        ours, theirs = at_reference["p50_ms"], at_reference["reference_p50_ms"]
        factor = at_reference["index_mib"] / at_reference["source_mib"]
        print(
            f"facade_matching fuzzy_find: ratio {theirs / ours:.2f} (vemra p50 {ours:.2f} ms, "
            f"difflib p50 {theirs:.2f} ms at {at_reference['units']} units; "
            f"index RSS {factor:.2f} x sources)"
        )
    print(f"facade_matching hostile: {hostile['seconds']:.3f} s for 1 MiB")


if __name__ == "__main__":
    main()
