"""TMX extraction through `TmxExtractor` and `extract_tmx_parallel` against lxml and
translate-toolkit, on one generated file.

Usage: .venv/bin/python benchmarks/tmx_extract.py [--units N] [--keep DIR]

Generates a TMX file of N units (default 1,000,000) with non-ASCII text, in which one unit in
twenty is complex: inline codes in its segments, properties (a status, a domain, PO fields)
and a note. Then, each in a fresh interpreter so that its peak memory (`ru_maxrss`, which also
sees native memory) is its own, against the installed compiled package (`-s`, a neutral working
directory, and a check that the modules imported are the compiled ones):

- "extract-off": `TmxExtractor.extract` with projection off (no tags, no placeholders);
- "extract": `TmxExtractor.extract` with the default projection;
- "parallel-1", "parallel-2", "parallel-4": `extract_tmx_parallel` with 1, 2 and 4 workers on
  the default projection;
- "lxml": lxml's `iterparse` with clearing, collecting each unit's source and target texts;
- "ttk": translate-toolkit's TMX store, which holds the whole tree, on a 100,000-unit copy.

Every phase drops each unit once it has looked at it, as a streaming import does. Prints units
per second and peak RSS of each phase, the speed-up of 2 and 4 workers over 1, and last the
ratio of `TmxExtractor` with projection off to lxml with its peak RSS in MiB.
"""

from __future__ import annotations

import argparse
import os
import sys
import tempfile
import time
from collections.abc import Callable
from pathlib import Path
from typing import Any

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import peak_rss_mib, print_figures, require_installed_build, run_phase  # noqa: E402

TTK_UNITS = 100_000
PHASES = ("extract-off", "extract", "parallel-1", "parallel-2", "parallel-4", "lxml", "ttk")

HEADER = (
    '<?xml version="1.0" encoding="UTF-8"?>\n<tmx version="1.4">\n'
    '<header creationtool="bench" creationtoolversion="1" segtype="sentence" o-tmf="bench" '
    'adminlang="en-US" srclang="en-US" datatype="plaintext">'
    '<prop type="x-po-header-flags">bench</prop></header>\n<body>\n'
)
FOOTER = "</body>\n</tmx>\n"


def unit_text(i: int) -> str:
    if i % 20 == 0:
        return (
            f'<tu tuid="u{i}" changedate="20240101T000000Z">'
            f'<prop type="x-status">translated</prop><prop type="x-domain">ui</prop>'
            f'<prop type="x-po-msgid">Open file {i}</prop>'
            f'<prop type="x-po-flags">python-format</prop><note>Button label {i}</note>'
            f'<tuv xml:lang="en-US"><seg>Open <bpt i="1">&lt;b&gt;</bpt>file {i}'
            f'<ept i="1">&lt;/b&gt;</ept> in %(folder)s <ph x="2">&lt;br/&gt;</ph></seg></tuv>'
            f'<tuv xml:lang="de-DE"><seg>Öffne <bpt i="1">&lt;b&gt;</bpt>Datei {i}'
            f'<ept i="1">&lt;/b&gt;</ept> in %(folder)s <ph x="2">&lt;br/&gt;</ph></seg></tuv>'
            "</tu>\n"
        )
    return (
        f'<tu tuid="u{i}"><tuv xml:lang="en-US"><seg>Settings page for item {i} – ünïcödé</seg>'
        f'</tuv><tuv xml:lang="de-DE"><seg>Einstellungsseite für Eintrag {i} – ✓ {{0}}</seg>'
        "</tuv></tu>\n"
    )


def generate(path: Path, count: int, unit: Callable[[int], str] = unit_text) -> None:
    with path.open("w", encoding="utf-8", newline="\n") as out:
        out.write(HEADER)
        chunk: list[str] = []
        for i in range(count):
            chunk.append(unit(i))
            if len(chunk) == 4096:
                out.write("".join(chunk))
                chunk.clear()
        out.write("".join(chunk))
        out.write(FOOTER)


def run_extract(path: Path, projection: bool) -> int:
    import vemra.parsers.tmx.extraction as extraction
    from vemra import _travex

    require_installed_build(extraction, _travex)
    options: dict[str, bool] = {}
    if not projection:
        options = {"runtime_placeholders": False, "inline_placeholders": False}
    count = 0
    for _unit_id, _data in extraction.TmxExtractor(str(path)).extract(**options):
        count += 1
    return count


def run_parallel(path: Path, workers: int) -> int:
    import vemra.parsers.tmx.parallel as parallel

    require_installed_build(parallel)
    options = parallel.TmxParallelOptions(workers=workers)
    count = 0
    for _unit_id, _data in parallel.extract_tmx_parallel(str(path), options=options):
        count += 1
    return count


def run_lxml(path: Path) -> int:
    from lxml import etree

    count = 0
    xml_lang = "{http://www.w3.org/XML/1998/namespace}lang"
    for _event, element in etree.iterparse(
        str(path), events=("end",), tag="tu", resolve_entities=False, no_network=True
    ):
        texts: dict[str | None, str] = {}
        for variant in element.iterchildren("tuv"):
            segment = variant.find("seg")
            if segment is not None:
                texts[variant.get(xml_lang)] = "".join(segment.itertext())
        count += 1 if texts else 0
        element.clear()
        while element.getprevious() is not None:
            del element.getparent()[0]
    return count


def run_ttk(path: Path) -> int:
    from translate.storage import tmx  # type: ignore[import-untyped]

    with path.open("rb") as stream:
        store = tmx.tmxfile(stream, "en-US", "de-DE")
    count = 0
    for unit in store.units:
        if unit.source is not None:
            count += 1
    return count


def run(phase: str, path: Path) -> dict[str, float]:
    start = time.perf_counter()
    if phase == "extract-off":
        units = run_extract(path, projection=False)
    elif phase == "extract":
        units = run_extract(path, projection=True)
    elif phase.startswith("parallel-"):
        units = run_parallel(path, int(phase.rpartition("-")[2]))
    elif phase == "lxml":
        units = run_lxml(path)
    else:
        units = run_ttk(path)
    seconds = time.perf_counter() - start
    return {"units": units, "seconds": seconds, "peak_rss_mib": peak_rss_mib()}


def rate(figures: dict[str, Any]) -> float:
    return figures["units"] / figures["seconds"]


def main() -> None:
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("--units", type=int, default=1_000_000)
    parser.add_argument(
        "--keep", type=Path, default=None, help="directory for the generated files (kept)"
    )
    parser.add_argument("--phase", choices=PHASES, help=argparse.SUPPRESS)
    parser.add_argument("--file", type=Path, help=argparse.SUPPRESS)
    args = parser.parse_args()

    if args.phase is not None:
        print_figures(run(args.phase, args.file))
        return

    directory = args.keep or Path(tempfile.mkdtemp(prefix="vemra-tmx-bench-"))
    directory.mkdir(parents=True, exist_ok=True)
    path = directory / "bench.tmx"
    small = directory / "bench-ttk.tmx"
    start = time.perf_counter()
    generate(path, args.units)
    generate(small, min(args.units, TTK_UNITS))
    size_mib = path.stat().st_size / (1024 * 1024)
    seconds = time.perf_counter() - start
    print(f"generated {args.units:,} units, {size_mib:.1f} MiB in {seconds:.1f} s")

    results: dict[str, dict[str, Any]] = {}
    for phase in PHASES:
        figures = run_phase(__file__, phase, "--file", str(small if phase == "ttk" else path))
        results[phase] = figures
        print(
            f"{phase:12} {figures['units']:>10,.0f} units {figures['seconds']:8.2f} s "
            f"{rate(figures):>12,.0f} units/s  peak RSS {figures['peak_rss_mib']:8.1f} MiB"
        )
    expected = {args.units: [p for p in PHASES if p != "ttk"], min(args.units, TTK_UNITS): ["ttk"]}
    for count, phases in expected.items():
        for phase in phases:
            if results[phase]["units"] != count:
                print(f"warning: {phase} read {results[phase]['units']:,.0f} of {count:,} units")
    one = rate(results["parallel-1"])
    print(
        f"speed-up over 1 worker: 2 workers {rate(results['parallel-2']) / one:.2f}x, "
        f"4 workers {rate(results['parallel-4']) / one:.2f}x"
    )
    off = results["extract-off"]
    print(f"extract-off reads {rate(off) / rate(results['ttk']):.1f}x the units per second of ttk")
    ratio = rate(off) / rate(results["lxml"])
    if args.keep is None:
        path.unlink()
        small.unlink()
        os.rmdir(directory)
    print(f"ratio {ratio:.2f} rss {off['peak_rss_mib']:.1f}")


if __name__ == "__main__":
    main()
