"""The imports and the conversion for large translation memories, against lxml and
translate-toolkit reading the same file and against the bare native converter.

Usage: .venv/bin/python benchmarks/tmx_large.py [--units N] [--keep DIR]

Generates a TMX file of N units (default 1,000,000) with non-ASCII text, in which one unit in
ten carries inline codes and some units carry placeholders. Then, each in a fresh interpreter
so that its peak memory (the kernel's high-water mark, which also sees native memory) is its
own:

- "stream_tmx": every unit of `stream_tmx` with the default projection, each dropped as it comes;
- "parallel_1", "parallel_2", "parallel_4": the same through `stream_tmx_parallel` with 1, 2
  and 4 projecting threads;
- "dense_parallel_1", "dense_parallel_2", "dense_parallel_4": `stream_tmx_parallel` again on a
  third file of the same number of units in which most units carry placeholders and inline
  codes, where the projection is most of the work;
- "batches_async": `import_tmx_batches_async` drained batch by batch on an event loop;
- "convert_tmx_to_tmx": the one-call conversion, and "native_convert": a bare
  `convert_native_path` call on the same file; both read a second file of the same units
  without inline codes, because the native converter declines any unit with inline codes (its
  plain record cannot carry them) and the conversion would then time the fallback instead;
- "convert_tmx_to_csv": the streaming conversion through the CSV writer (no native road);
- "lxml": lxml's `iterparse(tag="tu")` with clearing, collecting each unit's texts;
- "translate_toolkit": translate-toolkit's TMX store over the same file.

Every phase runs against the installed compiled package: it starts with `-s` in a neutral
directory, so `src/` is never on the path, and checks that the modules it imported are the
compiled ones. Prints units per second and peak RSS per run, the peaks of the streams and of
the streaming conversion against their 64 MiB bound, then one line per goal,
`ratio <name> <value>` (higher is better): `stream_vs_lxml`, `parallel1_vs_stream`,
`parallel4_vs_parallel1` and `convert_vs_native`, then `parallel2_vs_parallel1` and, on the
dense file, `dense_parallel2_vs_parallel1` and `dense_parallel4_vs_parallel1`.
"""

from __future__ import annotations

import argparse
import asyncio
import os
import shutil
import sys
import tempfile
import time
from collections.abc import Callable
from pathlib import Path
from typing import Any

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import print_figures, run_phase  # noqa: E402
from import_pipeline import (  # noqa: E402
    STREAM_RSS_LIMIT_MIB,
    drain,
    figures,
    importers,
    rate,
    speedup,
)
from tmx_extract import generate, run_lxml, run_ttk  # noqa: E402


def unit_text(i: int) -> str:
    if i % 10 == 0:
        return coded_unit_text(i)
    return plain_unit_text(i)


def coded_unit_text(i: int) -> str:
    return (
        f'<tu tuid="u{i}"><tuv xml:lang="en-US"><seg>Open <bpt i="1">&lt;b&gt;</bpt>file {i}'
        f'<ept i="1">&lt;/b&gt;</ept> in %(folder)s <ph x="2">&lt;br/&gt;</ph></seg></tuv>'
        f'<tuv xml:lang="de-DE"><seg>Öffne <bpt i="1">&lt;b&gt;</bpt>Datei {i}'
        f'<ept i="1">&lt;/b&gt;</ept> in %(folder)s <ph x="2">&lt;br/&gt;</ph></seg></tuv>'
        "</tu>\n"
    )


def plain_unit_text(i: int) -> str:
    placeholder = " {0}" if i % 3 == 0 else ""
    return (
        f'<tu tuid="u{i}"><tuv xml:lang="en-US"><seg>Settings page for item {i} – ünïcödé'
        f'{placeholder}</seg></tuv><tuv xml:lang="de-DE"><seg>Einstellungsseite für Eintrag '
        f"{i} – ✓{placeholder}</seg></tuv></tu>\n"
    )


def dense_unit_text(i: int) -> str:
    """A unit whose texts are mostly placeholders, with inline codes in two units of three."""
    if i % 3 == 2:
        return (
            f'<tu tuid="u{i}"><tuv xml:lang="en-US"><seg>%(user)s sent {{count}} files to '
            f"%s on {{date}} ({i}) – ünïcödé %d of %(total)d</seg></tuv>"
            f'<tuv xml:lang="de-DE"><seg>%(user)s hat {{count}} Dateien an %s am {{date}} '
            f"gesendet ({i}) – %d von %(total)d</seg></tuv></tu>\n"
        )
    return (
        f'<tu tuid="u{i}"><tuv xml:lang="en-US"><seg>Hello <bpt i="1">&lt;b&gt;</bpt>%(name)s'
        f'<ept i="1">&lt;/b&gt;</ept>, {{count}} new {i} in %s <ph x="2">&lt;br/&gt;</ph> %d'
        f'</seg></tuv><tuv xml:lang="de-DE"><seg>Hallo <bpt i="1">&lt;b&gt;</bpt>%(name)s'
        f'<ept i="1">&lt;/b&gt;</ept>, {{count}} neue {i} in %s <ph x="2">&lt;br/&gt;</ph> %d'
        "</seg></tuv></tu>\n"
    )


def run_stream(path: Path, scratch: Path) -> dict[str, float]:
    pipeline = importers()
    start = time.perf_counter()
    return figures(drain(pipeline.stream_tmx(str(path)).items), start)


def run_parallel(workers: int) -> Callable[[Path, Path], dict[str, float]]:
    def run(path: Path, scratch: Path) -> dict[str, float]:
        pipeline = importers()
        options = pipeline.TmxParallelOptions(workers=workers)
        start = time.perf_counter()
        return figures(drain(pipeline.stream_tmx_parallel(str(path), options=options).items), start)

    return run


def run_batches(path: Path, scratch: Path) -> dict[str, float]:
    pipeline = importers()

    async def drain_batches() -> int:
        units = 0
        async with pipeline.import_tmx_batches_async(str(path)) as bridge:
            async for batch in bridge:
                units += len(batch)
        return units

    start = time.perf_counter()
    return figures(asyncio.run(drain_batches()), start)


def run_convert(path: Path, scratch: Path) -> dict[str, float]:
    pipeline = importers()
    start = time.perf_counter()
    stats = pipeline.convert_tmx_to_tmx(str(path), str(scratch / "out.tmx"))
    return figures(stats.units_written, start)


def run_native_convert(path: Path, scratch: Path) -> dict[str, float]:
    importers()
    from vemra.parsers.interchange import convert_native_path

    start = time.perf_counter()
    written = convert_native_path(str(path), str(scratch / "native.tmx"), "tmx", "tmx")
    if written is None:
        raise SystemExit("the native converter declined the file")
    return figures(written, start)


def run_convert_csv(path: Path, scratch: Path) -> dict[str, float]:
    pipeline = importers()
    start = time.perf_counter()
    stats = pipeline.convert_tmx_to_csv(str(path), str(scratch / "out.csv"))
    return figures(stats.units_written, start)


def run_lxml_pass(path: Path, scratch: Path) -> dict[str, float]:
    start = time.perf_counter()
    return figures(run_lxml(path), start)


def run_translate_toolkit(path: Path, scratch: Path) -> dict[str, float]:
    start = time.perf_counter()
    return figures(run_ttk(path), start)


# Phase: what it runs and which file it reads ("plain": the same units without inline codes,
# which the native converter declines, so that the conversion pair times the native road).
PHASES: dict[str, tuple[Callable[[Path, Path], dict[str, float]], str]] = {
    "stream_tmx": (run_stream, "main"),
    "parallel_1": (run_parallel(1), "main"),
    "parallel_2": (run_parallel(2), "main"),
    "parallel_4": (run_parallel(4), "main"),
    "dense_parallel_1": (run_parallel(1), "dense"),
    "dense_parallel_2": (run_parallel(2), "dense"),
    "dense_parallel_4": (run_parallel(4), "dense"),
    "batches_async": (run_batches, "main"),
    "convert_tmx_to_tmx": (run_convert, "plain"),
    "native_convert": (run_native_convert, "plain"),
    "convert_tmx_to_csv": (run_convert_csv, "main"),
    "lxml": (run_lxml_pass, "main"),
    "translate_toolkit": (run_translate_toolkit, "main"),
}
BOUNDED = ("stream_tmx", "parallel_1", "parallel_2", "parallel_4", "convert_tmx_to_csv")


def main() -> None:
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("--units", type=int, default=1_000_000)
    parser.add_argument(
        "--keep", type=Path, default=None, help="directory for the generated files (kept)"
    )
    parser.add_argument("--phase", choices=tuple(PHASES), help=argparse.SUPPRESS)
    parser.add_argument("--file", type=Path, help=argparse.SUPPRESS)
    parser.add_argument("--scratch", type=Path, help=argparse.SUPPRESS)
    args = parser.parse_args()

    if args.phase is not None:
        print_figures(PHASES[args.phase][0](args.file, args.scratch))
        return

    directory = args.keep or Path(tempfile.mkdtemp(prefix="vemra-tmx-large-bench-"))
    directory.mkdir(parents=True, exist_ok=True)
    paths = {
        "main": directory / "bench.tmx",
        "plain": directory / "bench-plain.tmx",
        "dense": directory / "bench-dense.tmx",
    }
    scratch = directory / "out"
    start = time.perf_counter()
    generate(paths["main"], args.units, unit_text)
    generate(paths["plain"], args.units, plain_unit_text)
    generate(paths["dense"], args.units, dense_unit_text)
    sizes = ", ".join(
        f"{kind} {path.stat().st_size / 1048576:.1f} MiB" for kind, path in paths.items()
    )
    print(f"generated {args.units:,} units ({sizes}) in {time.perf_counter() - start:.1f} s")

    results: dict[str, dict[str, Any]] = {}
    for phase, (_, kind) in PHASES.items():
        scratch.mkdir(exist_ok=True)
        found = run_phase(__file__, phase, "--file", str(paths[kind]), "--scratch", str(scratch))
        shutil.rmtree(scratch)
        results[phase] = found
        print(
            f"{phase:20} {found['units']:>10,.0f} units {found['seconds']:8.2f} s "
            f"{rate(found):>12,.0f} units/s  peak RSS {found['peak_rss_mib']:8.1f} MiB",
            flush=True,
        )
    for phase, found in results.items():
        if found["units"] != args.units:
            print(f"warning: {phase} handled {found['units']:,.0f} of {args.units:,} units")
    for phase in BOUNDED:
        peak = results[phase]["peak_rss_mib"]
        verdict = "within" if peak <= STREAM_RSS_LIMIT_MIB else "OVER"
        print(f"memory {phase} {peak:.1f} MiB, {verdict} the {STREAM_RSS_LIMIT_MIB:.0f} MiB bound")
    print(f"note machine has {os.cpu_count()} processors")
    ratios: dict[str, Any] = {
        "stream_vs_lxml": speedup(results, "stream_tmx", "lxml"),
        "parallel1_vs_stream": speedup(results, "parallel_1", "stream_tmx"),
        "parallel4_vs_parallel1": speedup(results, "parallel_4", "parallel_1"),
        "convert_vs_native": speedup(results, "convert_tmx_to_tmx", "native_convert"),
    }
    for name, value in ratios.items():
        print(f"ratio {name} {value:.2f}")
    # Every worker count against one worker, on both files.
    for name, ours, peer in (
        ("parallel2_vs_parallel1", "parallel_2", "parallel_1"),
        ("dense_parallel2_vs_parallel1", "dense_parallel_2", "dense_parallel_1"),
        ("dense_parallel4_vs_parallel1", "dense_parallel_4", "dense_parallel_1"),
    ):
        print(f"ratio {name} {speedup(results, ours, peer):.2f}")
    if args.keep is None:
        shutil.rmtree(directory)


if __name__ == "__main__":
    main()
