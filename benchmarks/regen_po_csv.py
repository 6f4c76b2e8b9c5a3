"""PO and CSV regeneration through the installed compiled `regen_po` and `regen_csv`, against
polib and a bare `csv` copy, on generated originals.

Usage: .venv/bin/python benchmarks/regen_po_csv.py [--entries N] [--keep DIR]

Generates a PO file of N entries (`generate` of po_read.py: references, flags, translator and
extracted comments, msgctxt on one entry in seven, one in twenty plural) and a CSV file of N rows
(`generate_csv` of tabular_read.py: target columns fr, de and ja), default N = 1,000,000.

Each side runs in a fresh interpreter started from a neutral directory, so that its
peak memory (`ru_maxrss`) is its own and `src/` is never on the path; the vemra side refuses to
run unless the modules come from the installed compiled build (a build installed into a
directory of its own is measured through PYTHONPATH).

The streaming documents are read without placeholder projection, so each translation is plain
text set on the unit as it passes.

- regen_po: `regen_po` of a streaming document (`stream_po` of the original) that translates
  every unit as it is read; polib 1.2.0 loads the file, sets every msgstr (each plural form)
  to the same translations and saves it.
- regen_csv: `regen_csv` of a streaming document (`stream_csv`) that translates every target
  of every row; the peer is a bare `csv.reader` to `csv.writer` copy, which translates nothing.

Units per second count the N entries or rows. The last two lines are
`regen_po: ratio R (vemra X units/s, polib Y units/s, RSS A MiB / B MiB)` and
`regen_csv: ratio R (vemra X units/s, csv Y units/s, RSS A MiB / B MiB)`, R being vemra's units
per second over the peer's.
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

from harness import peak_rss_mib, print_figures, ratio_line, require_installed_build, spawn  # noqa: E402
from po_read import generate  # noqa: E402
from tabular_read import generate_csv  # noqa: E402

PHASES = {"po": ("vemra", "polib"), "csv": ("vemra", "csv")}


def translation(text: str, locale: str) -> str:
    return locale + ": " + text


def translated_items(items: Any, locale: str | None) -> Iterator[Any]:
    """The document's units, each target set as it passes."""
    for unit_id, unit in items:
        if locale is not None:
            unit.target = translation(unit.source, locale)
        for target_locale, target in unit.targets.items():
            target.text = translation(unit.source, target_locale)
        yield unit_id, unit


def phase_vemra(kind: str, original: Path, output: Path) -> None:
    import vemra._api
    from vemra.exporters import regen
    from vemra.importers import stream_csv, stream_po

    require_installed_build(vemra._api, regen)
    if kind == "po":
        document = stream_po(
            str(original), "en", "de", runtime_placeholders=False, inline_placeholders=False
        )
        document.items = translated_items(document.items, "de")
        regen.regen_po(document, original, output)
    else:
        document = stream_csv(
            str(original), "en", runtime_placeholders=False, inline_placeholders=False
        )
        document.items = translated_items(document.items, None)
        regen.regen_csv(document, original, output)


def phase_polib(original: Path, output: Path) -> None:
    import polib  # type: ignore[import-untyped]

    catalogue = polib.pofile(str(original), wrapwidth=0)
    for entry in catalogue:
        if entry.msgid_plural:
            entry.msgstr_plural = {
                0: translation(entry.msgid, "de"),
                1: translation(entry.msgid_plural, "de"),
            }
        else:
            entry.msgstr = translation(entry.msgid, "de")
    catalogue.save(str(output))


def phase_csv(original: Path, output: Path) -> None:
    import csv

    with (
        original.open(encoding="utf-8", newline="") as source,
        output.open("w", encoding="utf-8", newline="") as target,
    ):
        writer = csv.writer(target)
        for row in csv.reader(source):
            writer.writerow(row)


def measure(kind: str, phase: str, directory: Path) -> None:
    """Runs inside the child interpreter and prints one JSON line."""
    original = directory / ("original.po" if kind == "po" else "original.csv")
    output = directory / f"{phase}.out.{kind}"
    started = time.perf_counter()
    if phase == "vemra":
        phase_vemra(kind, original, output)
    elif phase == "polib":
        phase_polib(original, output)
    else:
        phase_csv(original, output)
    seconds = time.perf_counter() - started
    print_figures({"seconds": seconds, "peak_mib": peak_rss_mib()})


def check_po(output: Path, entries: int) -> None:
    """Every entry of the regenerated PO file carries its translation."""
    translated = 0
    with output.open(encoding="utf-8") as handle:
        for line in handle:
            if line.startswith(('msgstr "de: ', 'msgstr[0] "de: ')):
                translated += 1
    if translated != entries:
        raise SystemExit(f"regen_po: {translated} of {entries} entries translated")


def check_csv(output: Path, rows: int) -> None:
    import csv

    translated = 0
    with output.open(encoding="utf-8", newline="") as handle:
        reader = csv.reader(handle)
        next(reader)
        for row in reader:
            prefixes = (row[2][:4], row[3][:4], row[4][:4])
            if prefixes == ("fr: ", "de: ", "ja: "):
                translated += 1
    if translated != rows:
        raise SystemExit(f"regen_csv: {translated} of {rows} rows translated")


def main() -> None:
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("--entries", type=int, default=1_000_000)
    parser.add_argument("--keep", type=Path, help="directory for the generated files (kept)")
    parser.add_argument("--kind", choices=tuple(PHASES), help=argparse.SUPPRESS)
    parser.add_argument("--phase", choices=("vemra", "polib", "csv"), help=argparse.SUPPRESS)
    parser.add_argument("--dir", type=Path, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.phase:
        measure(args.kind, args.phase, args.dir)
        return
    if args.entries < 1:
        raise SystemExit("--entries must be at least 1")
    workdir = args.keep or Path(tempfile.mkdtemp(prefix="vemra-regen-po-csv-bench-"))
    workdir.mkdir(parents=True, exist_ok=True)
    try:
        generate(workdir / "original.po", args.entries)
        generate_csv(workdir / "original.csv", args.entries)
        print(f"{args.entries:,} units per file; each side in a fresh interpreter")
        print(f"{'file':<5} {'side':<6} {'units':>10} {'seconds':>9} {'peak MiB':>9}")
        lines = []
        for kind, (ours, peer) in PHASES.items():
            results = {}
            for phase in (ours, peer):
                arguments = ("--kind", kind, "--phase", phase, "--dir", str(workdir))
                result = spawn(__file__, *arguments, label=f"{kind} {phase}")
                results[phase] = result
                print(
                    f"{kind:<5} {phase:<6} {args.entries:>10,} {result['seconds']:9.2f} "
                    f"{result['peak_mib']:9.1f}"
                )
            if kind == "po":
                check_po(workdir / "vemra.out.po", args.entries)
            else:
                check_csv(workdir / "vemra.out.csv", args.entries)
            vemra_rate = args.entries / results[ours]["seconds"]
            peer_rate = args.entries / results[peer]["seconds"]
            rss = (results[ours]["peak_mib"], results[peer]["peak_mib"])
            name = f"regen_{kind}"
            line = ratio_line(
                name, vemra_rate, peer, peer_rate, rss, unit=" units/s", number=",.0f"
            )
            lines.append(line)
        for line in lines:
            print(line)
    finally:
        if args.keep is None:
            shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
