"""XLSX regeneration through the installed compiled `regen_xlsx`, against a bare `zipfile` and
lxml copy of the same workbook.

Usage: .venv/bin/python benchmarks/regen_xlsx.py [--rows N] [--keep DIR]

Generates a one-sheet workbook of N rows by four columns (an id number, then source, target and
note texts, each text cell pointing into a shared-strings table of N entries), its members
written with `zipfile` as they are made (xlsxwriter's constant-memory mode writes inline
strings instead); default N = 1,000,000.

Each side runs in a fresh interpreter started with `-s` from a neutral directory, so that its
peak memory is its own and `src/` is never on the path; the vemra side refuses to run unless
the modules come from the installed compiled build (the children inherit PYTHONPATH, so a
build installed into a directory of its own is measured).

- vemra: `regen_xlsx` of a streaming document (`stream_xlsx` of the original, without
  placeholder projection) that translates every row as it is read. Its shared strings go to
  the spool on disk, whose largest size is printed.
- lxml: every member copied with `zipfile`, the worksheet through lxml's `iterparse` into an
  `xmlfile` writer, each row written and cleared; nothing is translated.

Rows per second count the N data rows. The last line is
`regen_xlsx: ratio R (vemra X rows/s, lxml Y rows/s, RSS A MiB / B MiB)`, R being vemra's rows
per second over lxml's.
"""

from __future__ import annotations

import argparse
import os
import shutil
import sys
import tempfile
import threading
import time
import zipfile
from collections.abc import Iterator
from pathlib import Path
from typing import Any

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import print_figures, ratio_line, require_installed_build, spawn  # noqa: E402
from tabular_read import peak_rss_mib  # noqa: E402

MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
RELATIONSHIPS = "http://schemas.openxmlformats.org/package/2006/relationships"
OFFICE = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
SHEET = "xl/worksheets/sheet1.xml"
BATCH = 10000


def source_text(index: int) -> str:
    return f"Open the settings page for item {index}"


def generate(path: Path, rows: int) -> None:
    """The workbook: a header of inline strings, then rows of an id number and three text
    cells; row i's texts are all shared string i."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as package:
        package.writestr(
            "[Content_Types].xml",
            '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.'
            'relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>'
            "</Types>",
        )
        package.writestr(
            "_rels/.rels",
            f'<Relationships xmlns="{RELATIONSHIPS}"><Relationship Id="rId1" '
            f'Type="{OFFICE}/officeDocument" Target="xl/workbook.xml"/></Relationships>',
        )
        package.writestr(
            "xl/workbook.xml",
            f'<workbook xmlns="{MAIN}" xmlns:r="{OFFICE}"><sheets><sheet name="Units" '
            'sheetId="1" r:id="rId1"/></sheets></workbook>',
        )
        package.writestr(
            "xl/_rels/workbook.xml.rels",
            f'<Relationships xmlns="{RELATIONSHIPS}"><Relationship Id="rId1" '
            f'Type="{OFFICE}/worksheet" Target="worksheets/sheet1.xml"/><Relationship '
            f'Id="rId2" Type="{OFFICE}/sharedStrings" Target="sharedStrings.xml"/>'
            "</Relationships>",
        )
        with package.open(SHEET, "w", force_zip64=True) as sheet:
            header = "".join(
                f'<c r="{letter}1" t="inlineStr"><is><t>{name}</t></is></c>'
                for letter, name in zip("ABCD", ("id", "source", "target", "note"), strict=True)
            )
            sheet.write(f'<worksheet xmlns="{MAIN}"><sheetData><row r="1">{header}</row>'.encode())
            for start in range(0, rows, BATCH):
                parts = []
                for index in range(start, min(rows, start + BATCH)):
                    number = index + 2
                    parts.append(
                        f'<row r="{number}"><c r="A{number}"><v>{index}</v></c>'
                        f'<c r="B{number}" t="s"><v>{index}</v></c>'
                        f'<c r="C{number}" t="s"><v>{index}</v></c>'
                        f'<c r="D{number}" t="s"><v>{index}</v></c></row>'
                    )
                sheet.write("".join(parts).encode())
            sheet.write(b"</sheetData></worksheet>")
        with package.open("xl/sharedStrings.xml", "w", force_zip64=True) as table:
            table.write(f'<sst xmlns="{MAIN}" count="{rows}" uniqueCount="{rows}">'.encode())
            for start in range(0, rows, BATCH):
                table.write(
                    "".join(
                        f"<si><t>{source_text(index)}</t></si>"
                        for index in range(start, min(rows, start + BATCH))
                    ).encode()
                )
            table.write(b"</sst>")


def translated_items(items: Any) -> Iterator[Any]:
    for unit_id, unit in items:
        unit.target = "fr: " + unit.source
        yield unit_id, unit


class SpoolWatch:
    """The largest size the spool files under `directory` reach, polled on a thread."""

    def __init__(self, directory: Path) -> None:
        self.directory = directory
        self.largest = 0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def run(self) -> None:
        while not self.stop.wait(0.05):
            size = 0
            for root, _, files in os.walk(self.directory):
                for name in files:
                    try:
                        size += os.path.getsize(os.path.join(root, name))
                    except OSError:
                        pass
            self.largest = max(self.largest, size)


def phase_vemra(original: Path, output: Path, spool: Path) -> dict[str, float]:
    import vemra._api
    from vemra.exporters import regen
    from vemra.importers import stream_xlsx

    require_installed_build(vemra._api, regen)
    spool.mkdir(exist_ok=True)
    tempfile.tempdir = str(spool)
    watch = SpoolWatch(spool)
    watch.thread.start()
    started = time.perf_counter()
    document = stream_xlsx(
        str(original), "en", "fr", runtime_placeholders=False, inline_placeholders=False
    )
    document.items = translated_items(document.items)
    regen.regen_xlsx(document, original, output)
    seconds = time.perf_counter() - started
    watch.stop.set()
    watch.thread.join()
    return {"seconds": seconds, "peak_mib": peak_rss_mib(), "spool_bytes": watch.largest}


def phase_lxml(original: Path, output: Path) -> dict[str, float]:
    started = time.perf_counter()
    with zipfile.ZipFile(original) as source, zipfile.ZipFile(output, "w") as target:
        for info in source.infolist():
            if info.filename == SHEET:
                copy_sheet(source, target, info)
                continue
            with source.open(info) as member, target.open(info, "w") as entry:
                shutil.copyfileobj(member, entry, 1048576)
    seconds = time.perf_counter() - started
    return {"seconds": seconds, "peak_mib": peak_rss_mib()}


def copy_sheet(source: zipfile.ZipFile, target: zipfile.ZipFile, info: zipfile.ZipInfo) -> None:
    from lxml import etree

    with (
        source.open(info) as member,
        target.open(info, "w", force_zip64=True) as entry,
        etree.xmlfile(entry, encoding="UTF-8") as writer,
    ):
        writer.write_declaration()
        contexts = []
        for event, node in etree.iterparse(member, events=("start", "end")):
            name = etree.QName(node).localname
            if name in ("worksheet", "sheetData"):
                if event == "start":
                    context = writer.element(node.tag, dict(node.attrib), node.nsmap)
                    context.__enter__()
                    contexts.append(context)
                else:
                    contexts.pop().__exit__(None, None, None)
            elif event == "end" and name == "row":
                writer.write(node)
                node.clear()
                while node.getprevious() is not None:
                    del node.getparent()[0]


def check(output: Path, rows: int) -> None:
    """Every data row of the regenerated sheet carries its translation."""
    marker = b't="inlineStr"><is><t>fr: '
    translated = 0
    tail = b""
    with zipfile.ZipFile(output) as package, package.open(SHEET) as sheet:
        while True:
            chunk = sheet.read(1048576)
            if not chunk:
                break
            data = tail + chunk
            translated += data.count(marker)
            tail = data[-(len(marker) - 1) :]
    if translated != rows:
        raise SystemExit(f"regen_xlsx: {translated} of {rows} rows translated")


def main() -> None:
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--keep", type=Path, help="directory for the generated files (kept)")
    parser.add_argument("--phase", choices=("vemra", "lxml"), help=argparse.SUPPRESS)
    parser.add_argument("--dir", type=Path, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.phase:
        original = args.dir / "original.xlsx"
        output = args.dir / f"{args.phase}.out.xlsx"
        if args.phase == "vemra":
            result = phase_vemra(original, output, args.dir / "spool")
        else:
            result = phase_lxml(original, output)
        print_figures(result)
        return
    if args.rows < 1:
        raise SystemExit("--rows must be at least 1")
    workdir = args.keep or Path(tempfile.mkdtemp(prefix="vemra-regen-xlsx-bench-"))
    workdir.mkdir(parents=True, exist_ok=True)
    try:
        generate(workdir / "original.xlsx", args.rows)
        size = (workdir / "original.xlsx").stat().st_size
        print(
            f"{args.rows:,} rows, workbook {size / 2**20:.1f} MiB; each side in a fresh interpreter"
        )
        print(f"{'side':<6} {'rows':>10} {'seconds':>9} {'peak MiB':>9}")
        results = {}
        for phase in ("vemra", "lxml"):
            results[phase] = spawn(__file__, "--phase", phase, "--dir", str(workdir), label=phase)
            result = results[phase]
            print(f"{phase:<6} {args.rows:>10,} {result['seconds']:9.2f} {result['peak_mib']:9.1f}")
        check(workdir / "vemra.out.xlsx", args.rows)
        print(f"spool: {results['vemra']['spool_bytes'] / 2**20:.1f} MiB at its largest")
        ours = args.rows / results["vemra"]["seconds"]
        peer = args.rows / results["lxml"]["seconds"]
        rss = (results["vemra"]["peak_mib"], results["lxml"]["peak_mib"])
        print(ratio_line("regen_xlsx", ours, "lxml", peer, rss, unit=" rows/s", number=",.0f"))
    finally:
        if args.keep is None:
            shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
