"""Table writers and dictionary rows against plain-Python peers.

Usage: .venv/bin/python benchmarks/tabular_export.py [--units N] [--keep DIR]

Every phase runs in a fresh interpreter started in a neutral directory (so `src/` is never on
the path; the vemra phases check that the package is the installed compiled build), so that each
peak memory (`ru_maxrss`, which also sees native memory) is that phase's alone. The units are
generated lazily and deterministically (non-ASCII texts, one target for fr with its status, a
comment on some, now and then a comma, a double quote or a line break); generating them alone is
a phase of its own whose time is subtracted from every side.

- `export_csv` writes N units (default 1,000,000) as CSV; the peer is the standard library's
  `csv.writer` fed by a plain loop that builds the same five values (id, source, target, status,
  comment) from each unit.
- `export_xlsx` writes N/5 units as a workbook; the peer is xlsxwriter in constant-memory mode
  writing the same five strings per row with `write_string`, under the same header row.
- `iter_structure_rows` with the default fields over N units; the peer is a plain loop building
  the same dictionaries. Raw mode is printed beside it, without a goal.

Ends with the three ratio lines: the package's rows per second over the peer's.
"""

from __future__ import annotations

import argparse
import csv
import shutil
import sys
import tempfile
import time
from collections.abc import Iterator
from pathlib import Path
from typing import Any

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import (  # noqa: E402
    peak_rss_mib,
    print_figures,
    ratio_line,
    require_installed_build,
    run_phase,
)

HEADER = ["id", "source", "target", "status", "comment"]
PHASES = (
    "generate",
    "generate-xlsx",
    "csv-vemra",
    "csv-peer",
    "xlsx-vemra",
    "xlsx-peer",
    "rows-vemra",
    "rows-peer",
    "rows-raw",
)
XLSX_SHARE = 5


def make_units(count: int) -> Iterator[tuple[str, Any]]:
    """The same units every time, built one by one as they are asked for."""
    from vemra.data.structure import Comment, Data, TargetData, TranslationStatus

    statuses = [status for status in TranslationStatus if status is not TranslationStatus.UNKNOWN]
    extras = ("", ", mit Komma", ' und "Zitat"', "\nzweite Zeile", "", "")
    for index in range(count):
        extra = extras[index % len(extras)]
        yield (
            f"unit-{index:07d}",
            Data(
                f"Quelltext {index}: grüße aus Zürich – ✓{extra}",
                targets={
                    "fr": TargetData(
                        f"Texte {index} – ça «marche»{extra}", statuses[index % len(statuses)]
                    )
                },
                status=statuses[(index + 3) % len(statuses)],
                comments=[Comment(f"Kommentar {index}")] if index % 5 == 0 else [],
            ),
        )


def document(count: int) -> Any:
    from vemra.data.structure import StreamingStructure

    return StreamingStructure("de", None, make_units(count), ("fr",), source_language="de")


def peer_values(unit_id: str, unit: Any) -> list[str]:
    """The five cells of a unit, built directly from its fields."""
    target = unit.targets.get("fr")
    text = target.text if target is not None and target.text else ""
    status = unit.status
    if target is not None and target.status.value != "unknown":
        status = target.status
    comment = "; ".join(entry.context for entry in unit.comments if entry.context)
    return [unit_id, unit.source, text, "" if status.value == "unknown" else status.value, comment]


def check_installed_build() -> None:
    import vemra._api
    import vemra.data.dict_projection
    import vemra.exporters.csv
    import vemra.exporters.xlsx
    from vemra import _travex

    modules = (vemra._api, vemra.data.dict_projection, vemra.exporters.csv, vemra.exporters.xlsx)
    require_installed_build(*modules, _travex)


def phase_generate(count: int, _path: Path) -> tuple[int, float]:
    started = time.perf_counter()
    units = sum(1 for _ in make_units(count))
    return units, time.perf_counter() - started


def phase_csv_vemra(count: int, path: Path) -> tuple[int, float]:
    from vemra.exporters.csv import export_csv

    prepared = document(count)
    started = time.perf_counter()
    export_csv(prepared, path)
    return count, time.perf_counter() - started


def phase_csv_peer(count: int, path: Path) -> tuple[int, float]:
    written = 0
    started = time.perf_counter()
    with open(path, "w", encoding="utf-8", newline="") as stream:
        writer = csv.writer(stream, lineterminator="\r\n")
        writer.writerow(HEADER)
        for unit_id, unit in make_units(count):
            writer.writerow(peer_values(unit_id, unit))
            written += 1
    return written, time.perf_counter() - started


def phase_xlsx_vemra(count: int, path: Path) -> tuple[int, float]:
    from vemra.exporters.xlsx import export_xlsx

    prepared = document(count)
    started = time.perf_counter()
    export_xlsx(prepared, path)
    return count, time.perf_counter() - started


def phase_xlsx_peer(count: int, path: Path) -> tuple[int, float]:
    import xlsxwriter

    written = 0
    started = time.perf_counter()
    workbook = xlsxwriter.Workbook(str(path), {"constant_memory": True})
    sheet = workbook.add_worksheet("Sheet1")
    for column, name in enumerate(HEADER):
        sheet.write_string(0, column, name)
    for row, (unit_id, unit) in enumerate(make_units(count), start=1):
        for column, value in enumerate(peer_values(unit_id, unit)):
            sheet.write_string(row, column, value)
        written += 1
    workbook.close()
    return written, time.perf_counter() - started


def phase_rows(count: int, raw: bool) -> tuple[int, float]:
    from vemra.data.dict_projection import iter_structure_rows
    from vemra.data.interchange_types import DEFAULT_DICT_FIELDS, StringMode

    strings = StringMode.RAW if raw else StringMode.SANITIZED
    rows = iter_structure_rows(document(count), fields=DEFAULT_DICT_FIELDS, strings=strings)
    delivered = 0
    started = time.perf_counter()
    for _ in rows:
        delivered += 1
    return delivered, time.perf_counter() - started


def peer_rows(count: int) -> Iterator[dict[str, str]]:
    for _unit_id, unit in make_units(count):
        domain = unit.extensions.get("domain", unit.extensions.get("property.domain", ""))
        for locale, target in unit.targets.items():
            yield {
                "source_language": "de",
                "target_language": locale.replace("_", "-").split("-", 1)[0].lower(),
                "source": unit.source,
                "target": target.text or "",
                "domain": domain,
            }


def phase_rows_peer(count: int) -> tuple[int, float]:
    delivered = 0
    started = time.perf_counter()
    for _ in peer_rows(count):
        delivered += 1
    return delivered, time.perf_counter() - started


def measure(phase: str, count: int, path: Path) -> None:
    """Runs inside the child interpreter and prints one JSON line."""
    check_installed_build()
    if phase in ("generate", "generate-xlsx"):
        units, seconds = phase_generate(count, path)
    elif phase == "csv-vemra":
        units, seconds = phase_csv_vemra(count, path)
    elif phase == "csv-peer":
        units, seconds = phase_csv_peer(count, path)
    elif phase == "xlsx-vemra":
        units, seconds = phase_xlsx_vemra(count, path)
    elif phase == "xlsx-peer":
        units, seconds = phase_xlsx_peer(count, path)
    elif phase == "rows-peer":
        units, seconds = phase_rows_peer(count)
    else:
        units, seconds = phase_rows(count, raw=phase == "rows-raw")
    print_figures({"units": units, "seconds": seconds, "peak_mib": peak_rss_mib()})


def net_ratio_line(name: str, peer_name: str, vemra: dict[str, Any], peer: dict[str, Any]) -> str:
    rss = (vemra["peak_mib"], peer["peak_mib"])
    return ratio_line(name, vemra["net"], peer_name, peer["net"], rss, number=",.0f")


def main() -> None:
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("--units", type=int, default=1_000_000)
    parser.add_argument("--keep", type=Path, help="directory for the written files (kept)")
    parser.add_argument("--phase", choices=PHASES, help=argparse.SUPPRESS)
    parser.add_argument("--path", type=Path, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.phase:
        measure(args.phase, args.units, args.path)
        return

    workdir = args.keep or Path(tempfile.mkdtemp(prefix="vemra-tabular-bench-"))
    workdir.mkdir(parents=True, exist_ok=True)
    xlsx_units = max(1, args.units // XLSX_SHARE)
    counts = {phase: xlsx_units if "xlsx" in phase else args.units for phase in PHASES}
    paths = {
        "csv-vemra": workdir / "vemra.csv",
        "csv-peer": workdir / "peer.csv",
        "xlsx-vemra": workdir / "vemra.xlsx",
        "xlsx-peer": workdir / "peer.xlsx",
    }
    try:
        print(
            f"CSV and rows: {args.units:,} units; XLSX: {xlsx_units:,} units; "
            "each phase in a fresh interpreter"
        )
        print(f"{'phase':<14} {'rows':>11} {'seconds':>9} {'net rows/s':>13} {'peak MiB':>9}")
        results: dict[str, dict[str, Any]] = {}
        for phase in PHASES:
            path = paths.get(phase, workdir / "unused")
            result = run_phase(__file__, phase, "--units", str(counts[phase]), "--path", str(path))
            if result["units"] != counts[phase]:
                raise SystemExit(f"{phase}: {result['units']} rows instead of {counts[phase]}")
            seconds = result["seconds"]
            if not phase.startswith("generate"):
                # Building the units is not writing them.
                generated = results["generate-xlsx" if "xlsx" in phase else "generate"]
                seconds -= generated["seconds"]
            result["net"] = result["units"] / seconds if seconds > 0 else float("inf")
            results[phase] = result
            print(
                f"{phase:<14} {result['units']:>11,} {result['seconds']:>9.2f} "
                f"{result['net']:>13,.0f} {result['peak_mib']:>9.1f}"
            )
        for phase, path in paths.items():
            print(f"{phase} file: {path.stat().st_size / 2**20:.1f} MiB")
        if paths["csv-vemra"].read_bytes() != paths["csv-peer"].read_bytes():
            raise SystemExit("the two CSV files differ")
        print(f"rows raw: {results['rows-raw']['net']:,.0f}/s")
        print(net_ratio_line("export_csv", "csv", results["csv-vemra"], results["csv-peer"]))
        xlsx = (results["xlsx-vemra"], results["xlsx-peer"])
        print(net_ratio_line("export_xlsx", "xlsxwriter", *xlsx))
        print(net_ratio_line("rows", "loop", results["rows-vemra"], results["rows-peer"]))
    finally:
        if args.keep is None:
            shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
