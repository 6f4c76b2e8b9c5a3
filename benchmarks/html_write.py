"""The HTML writer against bare lxml passes, on a generated page and its translated document.

Usage: .venv/bin/python benchmarks/html_write.py [--blocks N] [--rounds R] [--keep DIR]

Generates the page of `html_blocks`/`write_html` of benchmarks/html_idml_read.py with N block
units (default 500,000, about 100 MB: paragraphs with inline markup, nested lists, tables,
images with alternative text, head metadata), reads its unit ids once with the HTML reader and
writes the fully translated document as lines of id and target, which every export phase
streams as a one-pass document. Then, each in a fresh interpreter against the installed
compiled build (checked with `require_installed_build`), so that its peak memory is its own:

- "export-source": `export_html` of the document into the page (both passes and the spool); it
  samples the size on disk of its spool database;
- "export-minimal": `export_html` of the document without a source;
- "lxml-floor": lxml's `iterparse(html=True)` over the page, clearing each element (the floor:
  `run_html_lxml(path, html=True)` of html_idml_read.py);
- "lxml-xml": the same walk with the XML parser, whose peak leaves out the HTML parser's own
  growth (it keeps the input it has read: the "64 + S" allowance);
- "lxml-tree": `lxml.html` parses the whole page, replaces the text of every block and
  serialises the tree (the usual way).

The phases run in turn, R rounds of them (default 3): each figure is the phase's median time
and its highest peak RSS. On a shared machine the load changes from one phase to the next; taking
the export and the bare pass in turn, several times, measures both under the same load.

Ends with `html_write: ratio R (vemra X units/s, lxml Y units/s, RSS A MiB / B MiB, source S
MiB)`: R is the export into the source over the bare pass, A and B their peak RSS, S the size
of the page. Goal: R at least 0.33 and A at most 64 + S, while the whole tree grows several
times the page.
"""

from __future__ import annotations

import argparse
import shutil
import sys
import tempfile
import time
from collections.abc import Iterator
from pathlib import Path
from typing import Any

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import peak_rss_mib, print_figures, require_installed_build, run_phase  # noqa: E402
from html_idml_read import (  # noqa: E402
    BLOCK_TAGS,
    SpoolWatcher,
    rate,
    run_html_lxml,
    write_html,
)

PHASES = ("units", "export-source", "export-minimal", "lxml-floor", "lxml-xml", "lxml-tree")


def translation(source: str) -> str:
    return "Übersetzt: " + source


# ---------------------------------------------------------------------------------------------
# Phases (each in its own interpreter)


def run_units(page: Path, units: Path) -> dict[str, float]:
    """Writes the translated document: one line per unit, its id and its target."""
    import vemra.parsers.html.extraction as extraction

    require_installed_build(extraction)
    count = 0
    with units.open("w", encoding="utf-8", newline="\n") as out:
        for unit_id, data in extraction.HtmlExtractor(str(page)).extract(
            include_tags=False, runtime_placeholders=False, inline_placeholders=False
        ):
            target = translation(" ".join(data.source.split()))
            out.write(unit_id + "\t" + target + "\n")
            count += 1
    return {"units": count}


def translated_document(units: Path) -> Any:
    from vemra.data.structure import Data, StreamingStructure

    def items() -> Iterator[tuple[str, Any]]:
        with units.open(encoding="utf-8") as lines:
            for line in lines:
                unit_id, _, target = line.rstrip("\n").partition("\t")
                yield (unit_id, Data("", target=target))

    return StreamingStructure("en", "de", items())


def count_lines(path: Path) -> int:
    with path.open("rb") as lines:
        return sum(1 for _ in lines)


def run_export(page: Path | None, units: Path, output: Path) -> dict[str, float]:
    import vemra.exporters.html as html

    require_installed_build(html)
    spool_directory = tempfile.mkdtemp(prefix="bench-spool-")
    tempfile.tempdir = spool_directory
    # The spool only grows until the export ends: a coarse sample finds its peak, and takes
    # the interpreter lock from the export less often.
    watcher = SpoolWatcher(spool_directory, "vemra-html-export-", "export.sqlite3", 0.25)
    with watcher:
        html.export_html(translated_document(units), output, page)
    shutil.rmtree(spool_directory)
    return {"units": count_lines(units), "spool_peak_bytes": watcher.peak}


def run_tree(page: Path, output: Path) -> dict[str, float]:
    import lxml.html

    tree = lxml.html.parse(str(page))
    count = 0
    for element in tree.getroot().iter(*BLOCK_TAGS):
        # The block's own text is replaced; nested blocks get their own turn.
        text = " ".join((element.text or "").split())
        if text:
            element.text = translation(text)
            count += 1
    tree.write(str(output), encoding="utf-8", method="html")
    return {"units": count}


def prepare(phase: str) -> None:
    """Imports what the phase uses, so that the timing leaves the imports out."""
    if phase == "units":
        import vemra.parsers.html.extraction  # noqa: F401
    elif phase.startswith("export"):
        import vemra.data.structure  # noqa: F401
        import vemra.exporters.html  # noqa: F401
    elif phase == "lxml-tree":
        import lxml.html  # noqa: F401
    else:
        from lxml import etree  # noqa: F401


def run(phase: str, page: Path, units: Path, output: Path) -> dict[str, float]:
    prepare(phase)
    start = time.perf_counter()
    if phase == "units":
        figures = run_units(page, units)
    elif phase == "export-source":
        figures = run_export(page, units, output)
    elif phase == "export-minimal":
        figures = run_export(None, units, output)
    elif phase == "lxml-floor":
        figures = run_html_lxml(page, html=True)
    elif phase == "lxml-xml":
        figures = run_html_lxml(page, html=False)
    else:
        figures = run_tree(page, output)
    figures["seconds"] = time.perf_counter() - start
    figures["peak_rss_mib"] = peak_rss_mib()
    return figures


def median_figures(runs: list[dict[str, float]]) -> dict[str, float]:
    """The run of median time, with the highest peak RSS and spool size of all runs."""
    figures = dict(sorted(runs, key=lambda run: run["seconds"])[len(runs) // 2])
    for key in ("peak_rss_mib", "spool_peak_bytes"):
        if key in figures:
            figures[key] = max(run[key] for run in runs)
    return figures


def main() -> None:
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("--blocks", type=int, default=500_000)
    parser.add_argument("--rounds", type=int, default=3, help="times each phase runs, in turn")
    parser.add_argument(
        "--keep", type=Path, default=None, help="directory for the generated files (kept)"
    )
    parser.add_argument("--phase", choices=PHASES, help=argparse.SUPPRESS)
    parser.add_argument("--page", type=Path, help=argparse.SUPPRESS)
    parser.add_argument("--units", type=Path, help=argparse.SUPPRESS)
    parser.add_argument("--output", type=Path, help=argparse.SUPPRESS)
    args = parser.parse_args()

    if args.phase is not None:
        print_figures(run(args.phase, args.page, args.units, args.output))
        return

    directory = args.keep or Path(tempfile.mkdtemp(prefix="vemra-html-write-bench-"))
    directory.mkdir(parents=True, exist_ok=True)
    page = directory / "bench.html"
    units = directory / "bench-units.tsv"
    start = time.perf_counter()
    write_html(page, args.blocks)
    page_mib = page.stat().st_size / (1 << 20)

    def phase_figures(phase: str, output: Path) -> dict[str, float]:
        files = ("--page", str(page), "--units", str(units), "--output", str(output))
        return run_phase(__file__, phase, *files)

    phase_figures("units", directory / "unused.html")
    print(
        f"generated {args.blocks:,} units: HTML {page_mib:.1f} MiB and its translation, "
        f"in {time.perf_counter() - start:.1f} s"
    )
    runs: dict[str, list[dict[str, float]]] = {phase: [] for phase in PHASES[1:]}
    for _ in range(max(1, args.rounds)):
        for phase in PHASES[1:]:
            output = directory / (phase + ".html")
            runs[phase].append(phase_figures(phase, output))
            if phase != "lxml-floor" and phase != "lxml-xml":
                output.unlink()
    results: dict[str, dict[str, float]] = {}
    for phase in PHASES[1:]:
        figures = median_figures(runs[phase])
        results[phase] = figures
        print(
            f"  {phase:16} {figures['units']:>10,.0f} units {figures['seconds']:8.2f} s "
            f"{rate(figures):>10,.0f} units/s  peak RSS {figures['peak_rss_mib']:7.1f} MiB"
        )
    if args.keep is None:
        shutil.rmtree(directory)
    growth = results["lxml-floor"]["peak_rss_mib"] - results["lxml-xml"]["peak_rss_mib"]
    print(
        f"HTML parser growth: the bare HTML walk peaks {growth:.1f} MiB above the XML walk "
        f"of the same {page_mib:.1f} MiB page"
    )
    print(f"spool peak on disk: {results['export-source']['spool_peak_bytes'] / (1 << 20):.1f} MiB")
    ours, floor = results["export-source"], results["lxml-floor"]
    print(
        f"html_write: ratio {rate(ours) / rate(floor):.2f} (vemra {rate(ours):.0f} units/s, "
        f"lxml {rate(floor):.0f} units/s, RSS {ours['peak_rss_mib']:.1f} MiB / "
        f"{floor['peak_rss_mib']:.1f} MiB, source {page_mib:.1f} MiB)"
    )


if __name__ == "__main__":
    main()
