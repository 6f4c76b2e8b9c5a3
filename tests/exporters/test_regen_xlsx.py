"""XLSX regeneration: the selected worksheet comes back with the document's translations as
inline strings, every other member of the package as it was, in the original's order and under
its records; rows are numbered and id cells read as the importer reads them."""

from __future__ import annotations

import asyncio
import datetime
import io
import os
import re
import struct
import tempfile
import zipfile
from pathlib import Path
from typing import Any

import pytest
import xlsxwriter
from lxml import etree

from tests.exporters.test_json_i18n_regen_rewrite import CountingToken
from tests.exporters.test_regen_csv import ENGINE_DEFAULTS as CSV_ENGINE_DEFAULTS
from tests.exporters.xlsx_packages import (
    SHEET_NS,
    Member,
    extra_block_ids,
    local_extra,
    package,
    relationships_xml,
    sheet_xml,
    workbook_xml,
    zip_bytes,
)
from vemra.data.structure import BaseStructure, Data, StreamingStructure, TargetData
from vemra.exporters import regen
from vemra.exporters.regen import regen_xlsx, regen_xlsx_async
from vemra.exporters.regen._xlsx import _copy_xlsx_member, _ensure_cell, _regen_xlsx
from vemra.exporters.regen._xlsx_package import _cell_column_index
from vemra.importers import import_xlsx
from vemra.io.atomic import AsyncExportCancelled

ENGINE_DEFAULTS: dict[str, Any] = {**CSV_ENGINE_DEFAULTS, "sheet_name": "", "sheet_index": 0}
SHEET = "xl/worksheets/sheet1.xml"

pytestmark = pytest.mark.usefixtures("private_tempdir")


def inline(reference: str, text: str) -> str:
    return f'<c r="{reference}" t="inlineStr"><is><t>{text}</t></is></c>'


def header(*names: str) -> str:
    cells = "".join(inline(f"{chr(65 + index)}1", name) for index, name in enumerate(names))
    return f'<row r="1">{cells}</row>'


def sheet_data(path: Path, member: str = SHEET) -> str:
    with zipfile.ZipFile(path) as archive:
        text = archive.read(member).decode("utf-8")
    found = re.search("<sheetData>(.*)</sheetData>", text, re.S)
    assert found is not None, text
    return found.group(1)


def doc(target_locale: str | None, **texts: Any) -> BaseStructure:
    found: dict[str, Data] = {}
    for key, value in texts.items():
        unit_id = key.replace("_", ":")
        if isinstance(value, dict):
            found[unit_id] = Data("s", targets={k: TargetData(v) for k, v in value.items()})
        else:
            found[unit_id] = Data("s", target=value)
    return BaseStructure("en", target_locale, found)


def spools() -> set[str]:
    return {
        name for name in os.listdir(tempfile.gettempdir()) if name.startswith("vemra-xlsx-regen-")
    }


# ---------------------------------------------------------------------------------------------
# The cells of the rewritten sheet

HEAD = header("source", "target")

CELLS = [
    # name, data rows, document, keywords, expected rows after the header
    (
        "new-cell-in-column-order",
        '<row r="7"><c r="A7" s="2"><v>1</v></c><c r="C7"><v>x</v></c></row>',
        doc("fr", xlsx_5="T"),
        {},
        '<row r="7"><c r="A7" s="2"><v>1</v></c>'
        '<c r="B7" t="inlineStr"><is><t>T</t></is></c><c r="C7"><v>x</v></c></row>',
    ),
    (
        "shared-formula-and-inline-cells-keep-r-and-s",
        '<row r="2"><c r="A2"/><c r="B2" s="3" t="s"><v>0</v></c></row>'
        '<row r="3"><c r="A3"/><c r="B3" s="4" t="str" cm="1"><f>A1&amp;"x"</f><v>ax</v></c></row>'
        '<row r="4"><c r="A4"/><c r="B4" t="inlineStr"><is><r><t>o</t></r></is></c></row>',
        doc("fr", xlsx_0="one", xlsx_1="two", xlsx_2="three"),
        {},
        '<row r="2"><c r="A2"></c><c r="B2" s="3" t="inlineStr"><is><t>one</t></is></c></row>'
        '<row r="3"><c r="A3"></c><c r="B3" s="4" t="inlineStr"><is><t>two</t></is></c></row>'
        '<row r="4"><c r="A4"></c><c r="B4" t="inlineStr"><is><t>three</t></is></c></row>',
    ),
    (
        "white-space-and-empty-translations",
        '<row r="2"/><row r="3"/><row r="4"/><row r="5"/>',
        doc("fr", xlsx_0=" lead", xlsx_1="in side", xlsx_2="", xlsx_3="tail\u00a0"),
        {},
        '<row r="2"><c r="B2" t="inlineStr"><is><t xml:space="preserve"> lead</t></is></c></row>'
        '<row r="3"><c r="B3" t="inlineStr"><is><t>in side</t></is></c></row>'
        '<row r="4"><c r="B4" t="inlineStr"><is><t></t></is></c></row>'
        '<row r="5"><c r="B5" t="inlineStr"><is><t xml:space="preserve">tail\u00a0</t></is></c>'
        "</row>",
    ),
    (
        "missing-unit-and-missing-target-leave-the-row",
        '<row r="2"><c r="A2"/></row><row r="3"><c r="A3"/></row>',
        BaseStructure("en", "fr", {"xlsx:1": Data("s")}),
        {},
        '<row r="2"><c r="A2"></c></row><row r="3"><c r="A3"></c></row>',
    ),
    (
        "row-without-r-and-tails-kept",
        "<row>\n  <c/>\n  <c>old</c>\n</row>",
        doc("fr", xlsx_0="new"),
        {},
        '<row>\n  <c></c>\n  <c t="inlineStr"><is><t>new</t></is></c>\n</row>',
    ),
    (
        "new-cell-in-a-row-without-r",
        '<row><c r="A1"/></row>',
        doc("fr", xlsx_0="new"),
        {},
        '<row><c r="A1"></c><c r="B1" t="inlineStr"><is><t>new</t></is></c></row>',
    ),
    (
        "rows-outside-sheet-data-are-not-counted",
        '<row r="2"><c r="A2"/></row>',
        doc("fr", xlsx_0="zero", xlsx_1="one"),
        {},
        '<row r="2"><c r="A2"></c><c r="B2" t="inlineStr"><is><t>zero</t></is></c></row>',
    ),
]


@pytest.mark.parametrize(
    ("rows", "document", "keywords", "expected"),
    [case[1:] for case in CELLS],
    ids=[case[0] for case in CELLS],
)
def test_the_cells_after_the_rewrite(
    rows: str,
    document: BaseStructure,
    keywords: dict[str, Any],
    expected: str,
    tmp_path: Path,
) -> None:
    original = tmp_path / "in.xlsx"
    nested = "<extLst><row><c>not a row of the sheet</c></row></extLst>"
    original.write_bytes(
        package("", sheet=sheet_xml(HEAD + rows, after=nested), strings=("<t>shared</t>",))
    )
    output = tmp_path / "out.xlsx"
    regen_xlsx(document, original, output, **keywords)
    result = sheet_data(output)
    assert result == HEAD + expected
    with zipfile.ZipFile(output) as archive:
        assert nested.encode() in archive.read(SHEET)


def test_the_header_taken_as_data_is_data_row_0(tmp_path: Path) -> None:
    original = tmp_path / "in.xlsx"
    original.write_bytes(package(HEAD))
    output = tmp_path / "out.xlsx"
    regen_xlsx(doc("fr", xlsx_0="H"), original, output, include_header_as_data=True)
    assert sheet_data(output) == HEAD.replace(inline("B1", "target"), inline("B1", "H"))
    regen_xlsx(doc("fr", xlsx_0="H"), original, output)
    assert sheet_data(output) == HEAD


def test_several_target_columns_each_take_their_locale(tmp_path: Path) -> None:
    original = tmp_path / "in.xlsx"
    original.write_bytes(package(header("source", "fr", "de") + '<row r="2"><c r="A2"/></row>'))
    output = tmp_path / "out.xlsx"
    regen_xlsx(doc(None, xlsx_0={"fr": "F", "de": "D"}), original, output)
    assert sheet_data(output).endswith(
        '<row r="2"><c r="A2"></c>' + inline("B2", "F") + inline("C2", "D") + "</row>"
    )
    regen_xlsx(doc(None, xlsx_0={"fr": "F", "de": "D"}), original, output, target_locale="de")
    assert sheet_data(output).endswith('<row r="2"><c r="A2"></c>' + inline("C2", "D") + "</row>")


@pytest.mark.parametrize(
    ("column", "reference"),
    [(0, "A12"), (25, "Z12"), (26, "AA12"), (702, "AAA12"), (16383, "XFD12")],
)
def test_new_cells_are_made_in_column_order(column: int, reference: str) -> None:
    row = etree.fromstring(
        f'<row xmlns="{SHEET_NS}" r="12"><c r="B12"/><c/><c r="ZZ12"/><c r="AAB12"/></row>'
    )
    made = _ensure_cell(row, column)
    assert made.attrib == {"r": reference}
    columns = [_cell_column_index(cell, index) for index, cell in enumerate(row)]
    assert columns == sorted(columns)
    assert _ensure_cell(row, column) is made


def test_an_existing_cell_is_found_by_its_column() -> None:
    row = etree.fromstring(f'<row xmlns="{SHEET_NS}"><c/><c r="C1"/><c/></row>')
    # A cell without a reference takes its position among the cells.
    assert _ensure_cell(row, 2) is row[1]
    assert _ensure_cell(row, 0) is row[0]
    assert len(row) == 3


@pytest.mark.parametrize("order", [(3, 1, 2), (1, 2, 3), (2, 3, 1), (6, 0, 5)])
def test_cells_made_one_after_another_from_the_known_cells(order: tuple[int, ...]) -> None:
    """Given the row's cells and their columns, each cell made is added to both, so the next
    one finds its place among the cells made before it."""
    row = etree.fromstring(f'<row xmlns="{SHEET_NS}" r="2"><c r="A2"/><c r="E2"/></row>')
    cells = list(row)
    columns = [0, 4]
    for column in order:
        made = _ensure_cell(row, column, cells, columns)
        assert _ensure_cell(row, column, cells, columns) is made
    assert cells == list(row)
    assert columns == [_cell_column_index(cell, 0) for cell in row]
    assert columns == sorted(columns)


@pytest.mark.parametrize(
    ("reference", "column"),
    [("A1", 0), ("ab7", 27), ("XFD1", 16383), ("XFE1", 16384), ("$A$1", 5), ("", 5), ("7", 5)],
)
def test_cell_columns(reference: str, column: int) -> None:
    cell = etree.fromstring(f'<c xmlns="{SHEET_NS}" r="{reference}"/>')
    assert _cell_column_index(cell, 5) == column


@pytest.mark.parametrize("reference", ["ABCD1", "\u00e91", "A\u00e91"])
def test_letters_that_name_no_column(reference: str) -> None:
    cell = etree.fromstring(f'<c xmlns="{SHEET_NS}" r="{reference}"/>')
    with pytest.raises(ValueError, match="^Column reference .* must use spreadsheet letters"):
        _cell_column_index(cell, 0)


@pytest.mark.parametrize("column", [-1, 16384])
def test_a_target_column_outside_the_sheet(column: int) -> None:
    row = etree.fromstring(f'<row xmlns="{SHEET_NS}"/>')
    with pytest.raises(ValueError, match="^XLSX target column exceeds the 16384-column worksheet"):
        _ensure_cell(row, column)


@pytest.mark.parametrize(("length", "fails"), [(32767, False), (32768, True)])
def test_a_translation_at_the_cell_limit(length: int, fails: bool, tmp_path: Path) -> None:
    original = tmp_path / "in.xlsx"
    original.write_bytes(package(HEAD + '<row r="2"/>'))
    output = tmp_path / "out.xlsx"
    document = doc("fr", xlsx_0="x" * length)
    if fails:
        with pytest.raises(ValueError, match="^XLSX replacement exceeds Excel's 32767-character"):
            regen_xlsx(document, original, output)
        assert not output.exists()
    else:
        regen_xlsx(document, original, output)
        assert "x" * length in sheet_data(output)


def test_a_sheet_without_rows_is_copied(tmp_path: Path) -> None:
    original = tmp_path / "in.xlsx"
    sheet = b'<worksheet xmlns="' + SHEET_NS.encode() + b'"><sheetData/>\n</worksheet>'
    original.write_bytes(package("", sheet=sheet))
    output = tmp_path / "out.xlsx"
    regen_xlsx(doc("fr", xlsx_0="T"), original, output)
    with zipfile.ZipFile(output) as archive:
        assert archive.read(SHEET) == sheet


def test_a_layout_without_target_columns_still_rewrites(tmp_path: Path) -> None:
    original = tmp_path / "in.xlsx"
    original.write_bytes(package(header("source") + "<row r='2'><c r='A2'/></row>"))
    output = tmp_path / "out.xlsx"
    regen_xlsx(doc("fr", xlsx_0="T"), original, output)
    assert sheet_data(output) == header("source") + '<row r="2"><c r="A2"></c></row>'


def test_a_streaming_document_meets_its_units_in_row_order(tmp_path: Path) -> None:
    original = tmp_path / "in.xlsx"
    original.write_bytes(package(HEAD + "<row r='2'/><row r='3'/><row r='4'/>"))
    output = tmp_path / "out.xlsx"
    items = [("xlsx:0", Data("s", target="a")), ("xlsx:2", Data("s", target="c"))]
    regen_xlsx(StreamingStructure("en", "fr", iter(items)), original, output)
    result = sheet_data(output)
    assert inline("B2", "a") in result
    assert inline("B4", "c") in result
    # Out of order: the scan for the first row's unit passes the other, which is lost.
    items = [("xlsx:2", Data("s", target="c")), ("xlsx:0", Data("s", target="a"))]
    regen_xlsx(StreamingStructure("en", "fr", iter(items)), original, output)
    result = sheet_data(output)
    assert inline("B2", "a") in result
    assert "<t>c</t>" not in result


# ---------------------------------------------------------------------------------------------
# Rows and ids as the importer makes them


def write_workbook(path: Path) -> None:
    """Several sheets; the second holds gaps, numbers, booleans, dates, an empty column A and
    shared strings (xlsxwriter writes texts as shared strings)."""
    book = xlsxwriter.Workbook(str(path))
    first = book.add_worksheet("First")
    first.write_row(0, 0, ["source", "target"])
    first.write_row(1, 0, ["not this sheet", "x"])
    sheet = book.add_worksheet("Data")
    dates = book.add_format({"num_format": "yyyy-mm-dd"})
    sheet.write_row(1, 1, ["id", "source", "target", "note"])
    sheet.write_row(2, 1, ["a", "Hello", "", "n"])
    # Rows 4 and 5 are not stored at all.
    sheet.write_row(5, 1, [1, "One", "old"])
    sheet.write_boolean(6, 1, True)
    sheet.write_row(6, 2, ["True"])
    sheet.write_datetime(7, 1, datetime.datetime(2024, 1, 2), dates)
    sheet.write_row(7, 2, ["Dated"])
    sheet.write_number(8, 1, 3.5)
    sheet.write_row(8, 2, ["Half", "", "shared"])
    sheet.write_row(9, 2, ["No id", "keep"])
    book.close()


def test_a_round_trip_puts_every_translation_on_its_row(tmp_path: Path) -> None:
    original = tmp_path / "book.xlsx"
    write_workbook(original)
    document = import_xlsx(str(original), "en", "fr", progress=False, sheet_name="Data")
    ids = list(document.data)
    # The reader's own ids: its cell text for each id, its row number without one.
    assert ids == ["a", "xlsx:1", "xlsx:2", "1.0", "True", "2024-01-02", "3.5", "xlsx:7"]
    for unit in document.data.values():
        unit.target = "fr:" + unit.source
    output = tmp_path / "out.xlsx"
    regen_xlsx(document, original, output, sheet_name="Data")
    again = import_xlsx(str(output), "en", "fr", progress=False, sheet_name="Data")
    assert list(again.data) == ids
    for unit_id, unit in document.data.items():
        if unit.source:
            assert again.data[unit_id].target == "fr:" + unit.source, unit_id
    first = import_xlsx(str(output), "en", "fr", progress=False)
    assert [unit.target for unit in first.data.values()] == ["x"]


def test_numbered_rows_follow_the_row_numbers(tmp_path: Path) -> None:
    original = tmp_path / "in.xlsx"
    rows = HEAD + '<row r="2"><c r="A2"/></row><row r="5"><c r="A5"/></row><row><c/></row>'
    original.write_bytes(package(rows))
    output = tmp_path / "out.xlsx"
    regen_xlsx(doc("fr", xlsx_0="two", xlsx_3="five", xlsx_4="six"), original, output)
    result = sheet_data(output)
    assert inline("B2", "two") in result
    assert inline("B5", "five") in result
    assert '<row><c></c><c r="B1" t="inlineStr"><is><t>six</t></is></c></row>' in result


def test_rows_out_of_order_are_refused(tmp_path: Path) -> None:
    original = tmp_path / "in.xlsx"
    original.write_bytes(package(HEAD + '<row r="3"/><row r="2"/>'))
    with pytest.raises(ValueError, match="^XLSX worksheet rows are out of order at row 2$"):
        regen_xlsx(doc("fr"), original, tmp_path / "out.xlsx")
    assert not (tmp_path / "out.xlsx").exists()


@pytest.mark.parametrize(
    ("cell", "unit_id"),
    [
        ('<c r="A2"><v>7</v></c>', "7.0"),
        ('<c r="A2" t="n"><v>1E-3</v></c>', "0.001"),
        ('<c r="A2" t="b"><v>0</v></c>', "False"),
        ('<c r="A2" t="e"><v>#N/A</v></c>', "xlsx:0"),
        ('<c r="A2" t="str"><f>x</f><v>_x0041_b</v></c>', "Ab"),
        ('<c r="A2" t="s"><v> 1 </v></c>', "x"),
        ('<c r="A2"><is><t>i</t></is></c>', "i"),
    ],
)
def test_id_cells_read_as_the_importer_reads_them(cell: str, unit_id: str, tmp_path: Path) -> None:
    original = tmp_path / "in.xlsx"
    rows = header("id", "source", "target") + f'<row r="2">{cell}{inline("B2", "s")}</row>'
    # The phonetic run of the second string is no part of its text.
    original.write_bytes(package(rows, strings=("<t>a</t>", "<t>x</t><rPh><t>y</t></rPh>")))
    document = import_xlsx(str(original), "en", "fr", progress=False)
    assert list(document.data) == [unit_id]
    output = tmp_path / "out.xlsx"
    regen_xlsx(doc("fr", **{unit_id.replace(":", "_"): "T"}), original, output)
    assert inline("C2", "T") in sheet_data(output)


# ---------------------------------------------------------------------------------------------
# The package around the sheet


def members_of(path: Path) -> list[tuple[Any, ...]]:
    with zipfile.ZipFile(path) as archive:
        return [
            (
                info.filename,
                info.date_time,
                info.compress_type,
                info.external_attr,
                info.comment,
                archive.read(info) if not info.is_dir() else b"",
            )
            for info in archive.infolist()
        ]


def repackaged(source: Path, target: Path) -> None:
    """`source` with a directory entry, a member comment, a stored member and an archive
    comment added, as another tool might write them."""
    with zipfile.ZipFile(source) as original, zipfile.ZipFile(target, "w") as copy:
        copy.comment = b"archive comment"
        for info in original.infolist():
            copy.writestr(info, original.read(info))
            if info.filename == "[Content_Types].xml":
                copy.mkdir("customXml/")
                stored = zipfile.ZipInfo("customXml/item1.xml", (2020, 5, 6, 7, 8, 10))
                stored.comment = b"member comment"
                stored.external_attr = 0o640 << 16
                copy.writestr(stored, b"<item/>", zipfile.ZIP_STORED)


def test_every_member_but_the_sheet_is_kept(tmp_path: Path) -> None:
    written = tmp_path / "written.xlsx"
    write_workbook(written)
    original = tmp_path / "book.xlsx"
    repackaged(written, original)
    output = tmp_path / "out.xlsx"
    document = import_xlsx(str(original), "en", "fr", progress=False, sheet_name="Data")
    regen_xlsx(doc("fr", a="translated"), original, output, sheet_name="Data")
    before = members_of(original)
    after = members_of(output)
    assert [member[0] for member in after] == [member[0] for member in before]
    sheet = "xl/worksheets/sheet2.xml"
    for old, new in zip(before, after, strict=True):
        if old[0] == sheet:
            assert old[:5] == new[:5]
            assert old[5] != new[5]
        else:
            assert old == new
    with zipfile.ZipFile(output) as archive:
        assert archive.comment == b"archive comment"
        assert archive.getinfo("customXml/").is_dir()
        assert archive.testzip() is None
    assert document.data["a"].target is None
    again = import_xlsx(str(output), "en", "fr", progress=False, sheet_name="Data")
    assert again.data["a"].target == "translated"


def local_header_offset(data: bytes, name: str) -> int:
    with zipfile.ZipFile(io.BytesIO(data)) as archive:
        return archive.getinfo(name).header_offset


def test_the_rewritten_sheet_has_one_zip64_record_in_its_local_header(tmp_path: Path) -> None:
    # The original's records already carry a ZIP64 block (no size at its sentinel), which a
    # copy must not repeat beside the writer's own.
    zip64 = struct.pack("<HHQ", 0x0001, 8, 0) + struct.pack("<HH", 0xCAFE, 2) + b"ok"
    members = [
        Member("xl/workbook.xml", workbook_xml(("Data", "rId1")), extra=zip64),
        Member("xl/_rels/workbook.xml.rels", relationships_xml(("rId1", "worksheets/s.xml"))),
        Member("xl/worksheets/s.xml", sheet_xml(HEAD + '<row r="2"/>'), extra=zip64, deflate=True),
    ]
    original = tmp_path / "in.xlsx"
    original.write_bytes(zip_bytes(members))
    output = tmp_path / "out.xlsx"
    regen_xlsx(doc("fr", xlsx_0="T"), original, output)
    data = output.read_bytes()
    sheet_extra = local_extra(data, local_header_offset(data, "xl/worksheets/s.xml"))
    assert extra_block_ids(sheet_extra) == [0xCAFE, 0x0001]
    book_extra = local_extra(data, local_header_offset(data, "xl/workbook.xml"))
    assert extra_block_ids(book_extra) == [0xCAFE]
    with zipfile.ZipFile(output) as archive:
        assert archive.testzip() is None
        assert archive.getinfo("xl/worksheets/s.xml").compress_type == zipfile.ZIP_DEFLATED


def test_a_member_shorter_than_its_record_is_refused(tmp_path: Path) -> None:
    short = Member("xl/media/a.bin", b"abc", file_size=6, compress_size=3)
    original = tmp_path / "in.xlsx"
    original.write_bytes(package(HEAD, extra=[short]))
    with pytest.raises(ValueError) as raised:
        regen_xlsx(doc("fr"), original, tmp_path / "out.xlsx")
    assert str(raised.value) == (
        "XLSX ZIP entry size does not match its directory record: xl/media/a.bin"
    )
    assert sorted(path.name for path in tmp_path.iterdir()) == ["in.xlsx"]


class LongMembers(zipfile.ZipFile):
    """An archive whose member streams yield more than their records declare, as a reader
    might that trusts a local header."""

    def open(self, name: Any, mode: str = "r", pwd: Any = None, **keywords: Any) -> Any:
        stream = super().open(name, mode, pwd, **keywords)
        if mode == "r" and str(getattr(name, "filename", name)).startswith("xl/media/"):
            return io.BytesIO(stream.read() + b"more")
        return stream


def test_a_member_longer_than_its_record_is_refused(tmp_path: Path) -> None:
    original = tmp_path / "in.xlsx"
    original.write_bytes(package(HEAD, extra=[Member("xl/media/a.bin", b"abc")]))
    target_stream = io.BytesIO()
    with LongMembers(original) as source, zipfile.ZipFile(target_stream, "w") as target:
        with pytest.raises(ValueError) as raised:
            _copy_xlsx_member(source, target, source.getinfo("xl/media/a.bin"), None)
    assert str(raised.value) == "XLSX ZIP entry exceeds its declared size: xl/media/a.bin"


def test_a_rewritten_sheet_over_its_output_limit(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    monkeypatch.setattr(regen, "_MAX_OUTPUT_WORKSHEET_BYTES", 100)
    original = tmp_path / "in.xlsx"
    original.write_bytes(package(HEAD + '<row r="2"/>'))
    with pytest.raises(ValueError, match=f"^XLSX worksheet {SHEET} exceeds its output size limit$"):
        regen_xlsx(doc("fr", xlsx_0="T"), original, tmp_path / "out.xlsx")
    assert sorted(path.name for path in tmp_path.iterdir()) == ["in.xlsx"]


def test_the_original_may_be_the_output(tmp_path: Path) -> None:
    original = tmp_path / "in.xlsx"
    original.write_bytes(package(HEAD + '<row r="2"/>'))
    regen_xlsx(doc("fr", xlsx_0="T"), original, original)
    assert inline("B2", "T") in sheet_data(original)
    assert sorted(path.name for path in tmp_path.iterdir()) == ["in.xlsx"]


# ---------------------------------------------------------------------------------------------
# Cancellation and the asynchronous twin


def test_cancellation_at_every_point_leaves_nothing(tmp_path: Path) -> None:
    original = tmp_path / "in.xlsx"
    rows = HEAD + "".join(f'<row r="{n}"><c r="A{n}" t="s"><v>0</v></c></row>' for n in range(2, 6))
    original.write_bytes(
        package(rows, strings=("<t>s</t>",), extra=[Member("xl/media/a.bin", b"x")])
    )
    output = tmp_path / "out.xlsx"
    output.write_bytes(b"before")
    before = spools()
    cancelled = 0
    after = 0
    while True:
        token = CountingToken(after)
        try:
            _regen_xlsx(
                doc("fr", xlsx_3="T"), original, output, cancellation=token, **ENGINE_DEFAULTS
            )
        except AsyncExportCancelled:
            cancelled += 1
            assert output.read_bytes() == b"before"
            assert sorted(path.name for path in tmp_path.iterdir()) == ["in.xlsx", "out.xlsx"]
            assert spools() == before
            after += 1
            continue
        break
    # Before every member, at every chunk of a copy, at every read, write and parser event of
    # the sheet, at every shared string.
    assert cancelled > 20
    assert inline("B5", "T") in sheet_data(output)


def test_the_asynchronous_twin(tmp_path: Path) -> None:
    original = tmp_path / "in.xlsx"
    original.write_bytes(package(HEAD + '<row r="2"/>'))
    output = tmp_path / "out.xlsx"
    asyncio.run(regen_xlsx_async(doc("fr", xlsx_0="T"), original, output))
    assert inline("B2", "T") in sheet_data(output)


def test_the_output_is_a_workbook_lxml_reads(tmp_path: Path) -> None:
    original = tmp_path / "book.xlsx"
    write_workbook(original)
    output = tmp_path / "out.xlsx"
    regen_xlsx(doc("fr", a="T"), original, output, sheet_name="Data")
    with zipfile.ZipFile(output) as archive:
        root = etree.fromstring(archive.read("xl/worksheets/sheet2.xml"))
    texts = [node.text for node in root.iter(f"{{{SHEET_NS}}}t")]
    assert texts == ["T"]
