"""CSV and XLSX reading through the tabular readers, against peers on the same files.

Usage: .venv/bin/python benchmarks/tabular_read.py [--rows N] [--keep DIR]

Generates a CSV table of N rows (default 1,000,000) with the columns id, source, three target
locales, status and comment (non-ASCII text, one row in ten with a quoted line break), an
XLSX workbook of the same shape with N/5 rows (written by xlsxwriter in constant memory, so its
texts are inline strings), and one of N rows whose texts are shared strings (written here a
row at a time: its sheet and shared-strings table stay under the package caps, where N rows of
inline strings would not). Then, each in a fresh interpreter so that its peak memory
(`ru_maxrss`) is its own:

- "csv vemra": `CsvExtractor.extract` with projection off (units with their three targets);
- "csv translate_toolkit": translate-toolkit's CSV store parses the same file;
- "csv csv_reader": a bare loop over the runtime's `csv.reader`;
- "xlsx vemra": `XlsxExtractor.extract` with projection off, the workbook check included;
- "xlsx iter_rows": a bare loop over the spreadsheet package's `iter_rows`;
- "xlsx vemra large": `XlsxExtractor.extract` over the N-row workbook, for its peak memory
  (goal: at most 64 MiB, whatever N);
- "xlsx shared vemra" and "xlsx shared calamine": `XlsxExtractor.extract` and a bare
  python-calamine pass over an N-row workbook that xlsxwriter writes with its shared-strings
  table (not in constant-memory mode, as spreadsheet applications write their texts), each with
  the time to its first row (goals: at least 0.67 of calamine's rate, at most 64 MiB). Making it
  takes xlsxwriter a while and much memory: with `--keep`, the workbook stays in that folder and
  a later run with the same N reads it again;
- "preflight": the workbook check alone on a package of 100,000 entries.

The vemra phases run against the installed compiled package: every phase starts with `-s` in a
neutral directory, so `src/` is never on the path, and checks that the module it imported is
the compiled one. Prints rows per second and peak RSS per run, then one line per goal:
`ratio <name> <value>`, vemra's rows per second over the peer's, and
`peak_rss <name> <MiB>` for the large workbook; then `xlsx_shared_vs_calamine: ratio R (vemra X
rows/s, calamine Y rows/s, RSS A MiB / B MiB)` and `xlsx_shared_first_row: vemra S s, calamine
T s` for the xlsxwriter workbook.
"""

from __future__ import annotations

import argparse
import os
import shutil
import sys
import tempfile
import time
from pathlib import Path
from typing import Any

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import print_figures, require_installed_build, run_phase, status_kib  # noqa: E402

HEADER = ["id", "source", "fr", "de", "ja", "status", "comment"]
STATUSES = ["translated", "new", "reviewed", "", "Draft"]
PREFLIGHT_ENTRIES = 100_000


def row(index: int) -> list[str]:
    source = f"Open the “settings” page for item {index} – ünïcödé"
    if index % 10 == 0:
        source += "\nsecond line, with a comma"
    return [
        f"unit-{index}",
        source,
        f"Ouvrir la page « réglages » de l’élément {index}",
        f"Öffne die Seite „Einstellungen“ für Eintrag {index}",
        f"項目 {index} の設定ページを開く",
        STATUSES[index % len(STATUSES)],
        f"note {index}" if index % 3 == 0 else "",
    ]


def generate_csv(path: Path, count: int) -> None:
    import csv

    with path.open("w", encoding="utf-8", newline="") as out:
        writer = csv.writer(out)
        writer.writerow(HEADER)
        for index in range(count):
            writer.writerow(row(index))


def generate_xlsx(path: Path, count: int) -> None:
    import xlsxwriter  # type: ignore[import-untyped]

    workbook = xlsxwriter.Workbook(str(path), {"constant_memory": True})
    sheet = workbook.add_worksheet("Units")
    sheet.write_row(0, 0, HEADER)
    for index in range(count):
        sheet.write_row(index + 1, 0, row(index))
    workbook.close()


def generate_shared_xlsx(path: Path, count: int) -> None:
    """A one-sheet workbook of `count` rows whose texts are shared strings, each new text
    entered in the table where it is first used. Both members are written as they are made."""
    import zipfile
    from xml.sax.saxutils import escape

    main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
    relationships = "http://schemas.openxmlformats.org/package/2006/relationships"
    office = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    letters = "ABCDEFG"
    statuses: dict[str, int] = {}
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as package:
        package.writestr(
            "[Content_Types].xml",
            '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.'
            'relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>'
            '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-'
            'officedocument.spreadsheetml.sheet.main+xml"/></Types>',
        )
        package.writestr(
            "_rels/.rels",
            f'<Relationships xmlns="{relationships}"><Relationship Id="rId1" '
            f'Type="{office}/officeDocument" Target="xl/workbook.xml"/></Relationships>',
        )
        package.writestr(
            "xl/workbook.xml",
            f'<workbook xmlns="{main}" xmlns:r="{office}"><sheets><sheet name="Units" '
            'sheetId="1" r:id="rId1"/></sheets></workbook>',
        )
        package.writestr(
            "xl/_rels/workbook.xml.rels",
            f'<Relationships xmlns="{relationships}"><Relationship Id="rId1" '
            f'Type="{office}/worksheet" Target="worksheets/sheet1.xml"/><Relationship '
            f'Id="rId2" Type="{office}/sharedStrings" Target="sharedStrings.xml"/>'
            "</Relationships>",
        )
        # One member at a time can be written: the table goes to a spool meanwhile.
        with (
            tempfile.TemporaryFile() as spool,
            package.open("xl/worksheets/sheet1.xml", "w", force_zip64=True) as sheet,
        ):
            sheet.write(f'<worksheet xmlns="{main}"><sheetData>'.encode())
            spool.write(f'<sst xmlns="{main}">'.encode())
            entries = 0
            for index in range(-1, count):
                cells = HEADER if index < 0 else row(index)
                parts = [f'<row r="{index + 2}">']
                texts = []
                for letter, text in zip(letters, cells, strict=True):
                    if not text:
                        continue
                    position = statuses.get(text) if text in STATUSES else None
                    if position is None:
                        position = entries
                        entries += 1
                        texts.append(f'<si><t xml:space="preserve">{escape(text)}</t></si>')
                        if text in STATUSES:
                            statuses[text] = position
                    parts.append(f'<c r="{letter}{index + 2}" t="s"><v>{position}</v></c>')
                parts.append("</row>")
                sheet.write("".join(parts).encode())
                spool.write("".join(texts).encode())
            sheet.write(b"</sheetData></worksheet>")
            spool.write(b"</sst>")
            sheet.close()
            spool.seek(0)
            with package.open("xl/sharedStrings.xml", "w", force_zip64=True) as table:
                shutil.copyfileobj(spool, table, 1048576)


def generate_xlsxwriter_shared(path: Path, count: int) -> None:
    """The same rows as xlsxwriter writes them by default: every text in the shared-strings
    table, the whole sheet held until it is written. Made under a temporary name and renamed,
    so that an interrupted run leaves no workbook to be taken for a finished one."""
    import xlsxwriter  # type: ignore[import-untyped]

    partial = path.with_name(path.name + ".partial")
    workbook = xlsxwriter.Workbook(str(partial))
    sheet = workbook.add_worksheet("Units")
    sheet.write_row(0, 0, HEADER)
    for index in range(count):
        sheet.write_row(index + 1, 0, row(index))
    workbook.close()
    partial.rename(path)


def generate_package(path: Path, count: int) -> None:
    import zipfile

    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as package:
        for index in range(count):
            package.writestr(f"xl/media/part{index}.bin", b"x")


def peak_rss_mib() -> float:
    """This process's peak resident set. The kernel's high-water mark starts afresh at exec,
    where `ru_maxrss` would carry the forking parent's peak over."""
    return status_kib("VmHWM") / 1024.0


def compiled_module(name: str) -> Any:
    import importlib

    module = importlib.import_module(name)
    require_installed_build(module)
    return module


def run_reader(module: str, reader_class: str, path: Path) -> dict[str, float]:
    """A projection-free single-target pass of one of vemra's table readers."""
    extraction = compiled_module(module)
    start = time.perf_counter()
    reader = getattr(extraction, reader_class)(str(path), "en")
    rows = 0
    for _ in reader.extract(
        include_tags=False, runtime_placeholders=False, inline_placeholders=False
    ):
        rows += 1
    return {"rows": rows, "seconds": time.perf_counter() - start, "peak_rss_mib": peak_rss_mib()}


def run_csv_vemra(path: Path) -> dict[str, float]:
    return run_reader("vemra.parsers.csv.extraction", "CsvExtractor", path)


def run_csv_translate_toolkit(path: Path) -> dict[str, float]:
    from translate.storage import csvl10n  # type: ignore[import-untyped]

    start = time.perf_counter()
    with path.open("rb") as handle:
        store = csvl10n.csvfile(handle, encoding="utf-8")
    rows = len(store.units)
    return {"rows": rows, "seconds": time.perf_counter() - start, "peak_rss_mib": peak_rss_mib()}


def run_csv_reader(path: Path) -> dict[str, float]:
    import csv

    start = time.perf_counter()
    rows = 0
    with path.open(encoding="utf-8-sig", newline="") as handle:
        records = csv.reader(handle)
        next(records)
        for _ in records:
            rows += 1
    return {"rows": rows, "seconds": time.perf_counter() - start, "peak_rss_mib": peak_rss_mib()}


def run_xlsx_vemra(path: Path) -> dict[str, float]:
    return run_reader("vemra.parsers.xlsx.extraction", "XlsxExtractor", path)


def run_xlsx_vemra_large(path: Path) -> dict[str, float]:
    return run_reader("vemra.parsers.xlsx.extraction", "XlsxExtractor", path)


def run_xlsx_iter_rows(path: Path) -> dict[str, float]:
    from python_calamine import CalamineWorkbook

    start = time.perf_counter()
    workbook = CalamineWorkbook.from_path(str(path))
    sheet = workbook.get_sheet_by_name(workbook.sheet_names[0])
    rows = -1
    for _ in sheet.iter_rows():
        rows += 1
    workbook.close()
    return {"rows": rows, "seconds": time.perf_counter() - start, "peak_rss_mib": peak_rss_mib()}


def run_xlsx_shared_vemra(path: Path) -> dict[str, float]:
    extraction = compiled_module("vemra.parsers.xlsx.extraction")
    start = time.perf_counter()
    reader = extraction.XlsxExtractor(str(path), "en")
    rows = 0
    first = 0.0
    for _ in reader.extract(
        include_tags=False, runtime_placeholders=False, inline_placeholders=False
    ):
        if not rows:
            first = time.perf_counter() - start
        rows += 1
    return {
        "rows": rows,
        "seconds": time.perf_counter() - start,
        "first_row_seconds": first,
        "peak_rss_mib": peak_rss_mib(),
    }


def run_xlsx_shared_calamine(path: Path) -> dict[str, float]:
    from python_calamine import CalamineWorkbook

    start = time.perf_counter()
    workbook = CalamineWorkbook.from_path(str(path))
    sheet = workbook.get_sheet_by_name(workbook.sheet_names[0])
    rows = -1
    first = 0.0
    for _ in sheet.iter_rows():
        rows += 1
        if rows == 1:
            first = time.perf_counter() - start
    workbook.close()
    return {
        "rows": rows,
        "seconds": time.perf_counter() - start,
        "first_row_seconds": first,
        "peak_rss_mib": peak_rss_mib(),
    }


def run_preflight(path: Path) -> dict[str, float]:
    extraction = compiled_module("vemra.parsers.xlsx.extraction")
    before = peak_rss_mib()
    start = time.perf_counter()
    extraction._preflight_workbook(path)
    seconds = time.perf_counter() - start
    return {
        "rows": PREFLIGHT_ENTRIES,
        "seconds": seconds,
        "peak_rss_mib": peak_rss_mib(),
        "rss_before_mib": before,
    }


PHASES = {
    "csv_vemra": run_csv_vemra,
    "csv_translate_toolkit": run_csv_translate_toolkit,
    "csv_reader": run_csv_reader,
    "xlsx_vemra": run_xlsx_vemra,
    "xlsx_iter_rows": run_xlsx_iter_rows,
    "xlsx_vemra_large": run_xlsx_vemra_large,
    "preflight": run_preflight,
    "xlsx_shared_vemra": run_xlsx_shared_vemra,
    "xlsx_shared_calamine": run_xlsx_shared_calamine,
}


def rate(figures: dict[str, float]) -> float:
    return figures["rows"] / figures["seconds"]


def main() -> None:
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument(
        "--keep", type=Path, default=None, help="directory for the generated files (kept)"
    )
    parser.add_argument("--phase", choices=tuple(PHASES), help=argparse.SUPPRESS)
    parser.add_argument("--file", type=Path, help=argparse.SUPPRESS)
    args = parser.parse_args()

    if args.phase is not None:
        print_figures(PHASES[args.phase](args.file))
        return

    directory = args.keep or Path(tempfile.mkdtemp(prefix="vemra-tabular-bench-"))
    directory.mkdir(parents=True, exist_ok=True)
    table = directory / "bench.csv"
    book = directory / "bench.xlsx"
    large = directory / "large.xlsx"
    package = directory / "entries.xlsx"
    shared = directory / f"xlsxwriter-shared-{args.rows}.xlsx"
    start = time.perf_counter()
    generate_csv(table, args.rows)
    generate_xlsx(book, args.rows // 5)
    generate_shared_xlsx(large, args.rows)
    generate_package(package, PREFLIGHT_ENTRIES)
    print(
        f"generated {args.rows:,} CSV rows ({table.stat().st_size / 1048576:.1f} MiB), "
        f"{args.rows // 5:,} XLSX rows ({book.stat().st_size / 1048576:.1f} MiB), "
        f"{args.rows:,} XLSX rows of shared strings ({large.stat().st_size / 1048576:.1f} MiB) "
        f"and a {PREFLIGHT_ENTRIES:,}-entry package in {time.perf_counter() - start:.1f} s"
    )
    start = time.perf_counter()
    made = "kept from an earlier run"
    if not shared.exists():
        generate_xlsxwriter_shared(shared, args.rows)
        made = f"made in {time.perf_counter() - start:.1f} s"
    print(
        f"xlsxwriter's shared-strings workbook of {args.rows:,} rows: "
        f"{shared.stat().st_size / 1048576:.1f} MiB, {made}"
    )

    inputs = {
        "csv_vemra": table,
        "csv_translate_toolkit": table,
        "csv_reader": table,
        "xlsx_vemra": book,
        "xlsx_iter_rows": book,
        "xlsx_vemra_large": large,
        "preflight": package,
        "xlsx_shared_vemra": shared,
        "xlsx_shared_calamine": shared,
    }
    results = {
        phase: run_phase(__file__, phase, "--file", str(path)) for phase, path in inputs.items()
    }
    for phase, figures in results.items():
        print(
            f"{phase:22} {figures['rows']:>10,.0f} rows {figures['seconds']:8.3f} s "
            f"{rate(figures):>12,.0f} rows/s  peak RSS {figures['peak_rss_mib']:8.1f} MiB"
        )
    preflight = results["preflight"]
    print(
        f"preflight of {PREFLIGHT_ENTRIES:,} entries: {preflight['seconds']:.3f} s, peak RSS "
        f"{preflight['rss_before_mib']:.1f} MiB before the check, "
        f"{preflight['peak_rss_mib']:.1f} MiB after"
    )
    for phase, peer in (("csv_vemra", "csv_translate_toolkit"), ("csv_vemra", "csv_reader")):
        if results[phase]["rows"] != results[peer]["rows"]:
            print(f"warning: row counts differ ({phase} {results[phase]['rows']}, {peer} ...)")
    ratios = {
        "csv_vs_translate_toolkit": rate(results["csv_vemra"])
        / rate(results["csv_translate_toolkit"]),
        "csv_vs_csv_reader": rate(results["csv_vemra"]) / rate(results["csv_reader"]),
        "xlsx_vs_iter_rows": rate(results["xlsx_vemra"]) / rate(results["xlsx_iter_rows"]),
    }
    for name, value in ratios.items():
        print(f"ratio {name} {value:.2f}")
    if results["xlsx_vemra_large"]["rows"] != args.rows:
        print(f"warning: the large workbook gave {results['xlsx_vemra_large']['rows']:,.0f} rows")
    print(f"peak_rss xlsx_vemra_rows_{args.rows} {results['xlsx_vemra_large']['peak_rss_mib']:.1f}")
    vemra_shared = results["xlsx_shared_vemra"]
    calamine_shared = results["xlsx_shared_calamine"]
    if vemra_shared["rows"] != calamine_shared["rows"]:
        print(
            f"warning: row counts differ (xlsx_shared_vemra {vemra_shared['rows']:,.0f}, "
            f"xlsx_shared_calamine {calamine_shared['rows']:,.0f})"
        )
    print(
        f"xlsx_shared_vs_calamine: ratio {rate(vemra_shared) / rate(calamine_shared):.2f} "
        f"(vemra {rate(vemra_shared):,.0f} rows/s, calamine {rate(calamine_shared):,.0f} rows/s, "
        f"RSS {vemra_shared['peak_rss_mib']:.1f} MiB / {calamine_shared['peak_rss_mib']:.1f} MiB)"
    )
    print(
        f"xlsx_shared_first_row: vemra {vemra_shared['first_row_seconds']:.3f} s, "
        f"calamine {calamine_shared['first_row_seconds']:.3f} s"
    )
    if args.keep is None:
        shutil.rmtree(directory)
    elif not os.listdir(directory):
        directory.rmdir()


if __name__ == "__main__":
    main()
