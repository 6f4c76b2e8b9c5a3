"""The worksheet rows as the reader streams them: cell texts against the spreadsheet package
over generated workbooks, the table below empty rows, the limits, damaged packages, and memory
that stays bounded in a child process with a capped address space."""

from __future__ import annotations

import datetime
import os
import subprocess
import sys
import textwrap
import zipfile
from pathlib import Path
from typing import Any

import pytest
import xlsxwriter
from python_calamine import CalamineWorkbook

from vemra.importers import import_xlsx
from vemra.parsers.xlsx.extraction import XlsxExtractor, _cell_str

MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
RELS = "http://schemas.openxmlformats.org/package/2006/relationships"
OFFICE = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"


def package(
    path: Path,
    sheet_data: str,
    shared: list[str] | None = None,
    shared_name: str = "xl/sharedStrings.xml",
    head: str = "",
) -> str:
    """A workbook of one worksheet whose sheetData holds `sheet_data`, with a shared-strings
    table of the given `si` bodies at `shared_name`."""
    relations = [
        f'<Relationship Id="rId1" Type="{OFFICE}/worksheet" Target="worksheets/sheet1.xml"/>'
    ]
    if shared is not None:
        target = shared_name.removeprefix("xl/")
        relations.append(
            f'<Relationship Id="rId2" Type="{OFFICE}/sharedStrings" Target="{target}"/>'
        )
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr(
            "_rels/.rels",
            f'<Relationships xmlns="{RELS}"><Relationship Id="rId1" '
            f'Type="{OFFICE}/officeDocument" Target="xl/workbook.xml"/></Relationships>',
        )
        archive.writestr(
            "xl/workbook.xml",
            f'<workbook xmlns="{MAIN}" xmlns:r="{OFFICE}"><sheets>'
            '<sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>',
        )
        archive.writestr(
            "xl/_rels/workbook.xml.rels",
            f'<Relationships xmlns="{RELS}">{"".join(relations)}</Relationships>',
        )
        archive.writestr(
            "xl/worksheets/sheet1.xml",
            f'<worksheet xmlns="{MAIN}">{head}<sheetData>{sheet_data}</sheetData></worksheet>',
        )
        if shared is not None:
            items = "".join(f"<si>{item}</si>" for item in shared)
            archive.writestr(shared_name, f'<sst xmlns="{MAIN}">{items}</sst>')
    return str(path)


def inline(reference: str, text: str) -> str:
    return f'<c r="{reference}" t="inlineStr"><is><t>{text}</t></is></c>'


def calamine_rows(path: str) -> list[list[str]]:
    book = CalamineWorkbook.from_path(path)
    try:
        sheet = book.get_sheet_by_name(book.sheet_names[0])
        return [[_cell_str(value) for value in row] for row in sheet.iter_rows()]
    finally:
        book.close()


def trimmed(rows: list[list[str]]) -> list[list[str]]:
    """Rows without their trailing empty cells, and the table without empty rows around it:
    what differs between a rectangle of cells and rows that end at their last text."""
    result = [list(row) for row in rows]
    for row in result:
        while row and row[-1] == "":
            row.pop()
    while result and not result[0]:
        result.pop(0)
    while result and not result[-1]:
        result.pop()
    return result


def streamed(path: str) -> list[list[str]]:
    return list(XlsxExtractor(path)._rows())


FORMATS = {
    "date": "yyyy-mm-dd",
    "datetime": "yyyy-mm-dd hh:mm:ss",
    "time": "hh:mm:ss",
    "duration": "[h]:mm:ss",
    "percent": "0.00%",
    "quoted": '"Day "0',
    "coloured": "[Red]0.00",
    "locale": "[$-409]mmmm d, yyyy;@",
    "elapsed minutes": "[mm]:ss",
    "builtin 14": 14,
    "builtin 22": 22,
    "builtin 46": 46,
    "builtin 47": 47,
    "builtin 10": 10,
}
SERIALS = [45293, 45293.5, 0.75, 1, 59, 60, 61, 1.5, -1, 2958465, 2958466, 1.00000578703]


@pytest.mark.parametrize("shared", [True, False], ids=["shared strings", "inline strings"])
@pytest.mark.parametrize(
    "group",
    ["numbers", "formats", "formulas", "texts"],
)
def test_cell_texts_match_the_spreadsheet_package(tmp_path: Path, group: str, shared: bool) -> None:
    path = str(tmp_path / f"{group}.xlsx")
    book = xlsxwriter.Workbook(path, {"constant_memory": not shared})
    sheet = book.add_worksheet("S")
    bold = book.add_format({"bold": True})
    if group == "numbers":
        sheet.write_row(0, 0, [1, 2.5, -0.0, 1e16, 123456789012345678, 1e-7, True, False])
        sheet.write_row(2, 1, [0.1, 3.0, -2.5])
    elif group == "formats":
        for column, number_format in enumerate(FORMATS.values()):
            style = book.add_format({"num_format": number_format})
            for row, serial in enumerate(SERIALS):
                sheet.write_number(row, column, serial, style)
        sheet.write_datetime(len(SERIALS), 0, datetime.datetime(2024, 1, 2, 3, 4, 5, 600000))
    elif group == "formulas":
        sheet.write_formula(0, 0, "=1+1", None, 2)
        sheet.write_formula(0, 1, '="a"&"b"', None, "ab")
        sheet.write_formula(0, 2, "=1/0", None, "#DIV/0!")
        sheet.write_formula(0, 3, "=TRUE()", None, True)
        sheet.write_formula(0, 4, "=A1")
    else:
        sheet.write_rich_string(0, 0, "plain ", bold, "bold", " end")
        sheet.write_string(0, 1, "line\r\nbreak _x0041_ tab\t")
        sheet.write_string(0, 3, "_xD83D__xDE00_ pair, _xD83D_ alone")
        sheet.write_string(0, 2, "  padded  ")
        sheet.write_string(1, 0, 'é漢😀 & <tag> "quoted"')
        sheet.write_string(1, 3, "x" * 32767)
        sheet.write_string(4, 1, "after a gap")
    book.close()
    assert trimmed(streamed(path)) == trimmed(calamine_rows(path))


def test_a_serial_beyond_every_date_keeps_its_number(tmp_path: Path) -> None:
    path = str(tmp_path / "far.xlsx")
    book = xlsxwriter.Workbook(path)
    sheet = book.add_worksheet("S")
    for column, number_format in enumerate(["yyyy-mm-dd", "[h]:mm:ss", "hh:mm"]):
        style = book.add_format({"num_format": number_format})
        sheet.write_number(0, column, 1e305, style)
        sheet.write_number(1, column, -1e305, style)
    book.close()
    assert streamed(path) == [["1e+305"] * 3, ["-1e+305"] * 3]


def test_a_shared_strings_table_on_disk_reads_the_same(tmp_path: Path) -> None:
    # More characters than the table keeps in memory: the reader moves it to a file.
    path = str(tmp_path / "big.xlsx")
    book = xlsxwriter.Workbook(path)
    sheet = book.add_worksheet("S")
    sheet.write_row(0, 0, ["id", "source", "de"])
    for row in range(1, 40001):
        sheet.write_row(row, 0, [f"u{row}", f"source text {row} " * 6, "translated"])
    book.close()
    rows = streamed(path)
    assert len(rows) == 40001
    assert rows == trimmed(calamine_rows(path))


@pytest.mark.parametrize("blank_rows", [1, 3])
def test_a_header_below_empty_rows_is_found(tmp_path: Path, blank_rows: int) -> None:
    path = str(tmp_path / "en-de.xlsx")
    book = xlsxwriter.Workbook(path)
    sheet = book.add_worksheet("S")
    # An empty row with a style of its own is a row of the worksheet's XML without a text.
    sheet.set_row(0, 30)
    sheet.write_row(blank_rows, 0, ["id", "source", "de"])
    sheet.write_row(blank_rows + 1, 0, ["u1", "Hello", "Hallo"])
    sheet.write_row(blank_rows + 3, 0, ["u2", "Bye", "Tschüss"])
    book.close()
    document = import_xlsx(path, progress=False)
    assert [(key, unit.source, unit.target) for key, unit in document.data.items()] == [
        ("u1", "Hello", "Hallo"),
        ("xlsx:1", "", None),
        ("u2", "Bye", "Tschüss"),
    ]
    assert document.target_locale == "de"


def test_rows_are_cut_to_the_table_width(tmp_path: Path) -> None:
    path = package(
        tmp_path / "wide.xlsx",
        '<row r="1">' + inline("A1", "source") + inline("B1", "de") + "</row>"
        '<row r="2">' + inline("A2", "Hi") + inline("XFD2", "far") + "</row>"
        '<row r="5">' + inline("XFD5", "far") + "</row>",
    )
    # The cell at XFD lies beyond every column the table has; the row after the last text
    # of the table is not given.
    assert streamed(path) == [["source", "de"], ["Hi"]]


def test_the_declared_width_keeps_unnamed_columns(tmp_path: Path) -> None:
    path = package(
        tmp_path / "declared.xlsx",
        '<row r="1">' + inline("A1", "source") + inline("B1", "de") + "</row>"
        '<row r="2">' + inline("A2", "Hi") + inline("D2", "note") + "</row>",
        head='<dimension ref="A1:D2"/>',
    )
    reader = XlsxExtractor(path, "en")
    ((_, data),) = list(reader.extract())
    assert (data.source, data.extensions) == ("Hi", {"column_3": "note"})


LONG = "y" * 32768


@pytest.mark.parametrize(
    ("sheet_data", "shared", "message"),
    [
        (
            '<row r="1048577">' + inline("A1048577", "a") + "</row>",
            None,
            ("XLSX row number exceeds the 1048576-row worksheet limit"),
        ),
        (
            "<row>" + inline("XFE1", "a") + "</row>",
            None,
            ("XLSX cell column exceeds the 16384-column worksheet limit"),
        ),
        (
            "<row>" + '<c t="inlineStr"><is><t>a</t></is></c>' * 16385 + "</row>",
            None,
            ("XLSX row has more than 16384 cells"),
        ),
        (
            "<row>" + inline("A1", LONG) + "</row>",
            None,
            ("XLSX cell exceeds Excel's 32767-character limit"),
        ),
        (
            '<row><c r="A1" t="s"><v>0</v></c></row>',
            [f"<t>{LONG}</t>"],
            ("XLSX shared string exceeds Excel's 32767-character limit"),
        ),
        (
            '<row><c r="A1" t="s"><v>1</v></c></row>',
            ["<t>only</t>"],
            ("XLSX shared string index 1 does not resolve"),
        ),
        (
            "<row>"
            + inline("A1", "a")
            + '</row><row r="65539">'
            + inline("A65539", "b")
            + "</row>",
            None,
            "XLSX worksheet has more than 65536 empty rows in a row before row 65539",
        ),
        (
            '<row r="2">' + inline("A2", "a") + '</row><row r="1"/>',
            None,
            ("XLSX worksheet rows are out of order at row 1"),
        ),
        (
            "<row>" + "".join(f'<x n="{n}"/>' for n in range(400000)) + "</row>",
            None,
            ("XLSX worksheet row exceeds the 4194304-byte XML limit"),
        ),
        (
            '<row><c r="A1" t="s"><v>0</v></c></row>',
            ["".join(f"<t>{n}</t>" for n in range(400000))],
            ("XLSX shared string exceeds the 4194304-byte XML limit"),
        ),
        ("<row>" + inline("A1", "a"), None, "XLSX package cannot be read: "),
        ("<row>" + inline("A1", "a&e;b") + "</row>", None, "XLSX package cannot be read: "),
    ],
    ids=[
        "row limit",
        "column limit",
        "cells per row",
        "cell text",
        "shared string text",
        "shared string index",
        "empty rows",
        "row order",
        "row XML",
        "shared string XML",
        "unclosed XML",
        "undeclared entity",
    ],
)
def test_limits_and_malformed_worksheets(
    tmp_path: Path, sheet_data: str, shared: list[str] | None, message: str
) -> None:
    path = package(tmp_path / "bad.xlsx", sheet_data, shared)
    with pytest.raises(ValueError) as info:
        list(XlsxExtractor(path)._rows())
    assert type(info.value) is ValueError
    assert str(info.value).startswith(f"{path}: {message}")


def test_values_at_the_limits_pass(tmp_path: Path) -> None:
    text = "z" * 32767
    path = package(
        tmp_path / "edge.xlsx",
        '<row r="1"><c r="A1" t="s"><v>0</v></c>' + inline("XFD1", "last") + "</row>"
        '<row r="65538">' + inline("A65538", text) + "</row>",
        [f"<t>{text}</t>"],
    )
    rows = streamed(path)
    assert rows[0][0] == text and rows[0][16383] == "last" and len(rows[0]) == 16384
    # 65536 empty rows between two rows of the table are still a table.
    assert len(rows) == 65538 and rows[1] == [] and rows[-1] == [text]


def test_a_shared_strings_member_of_any_name_keeps_its_cap(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    from vemra.parsers.xlsx import extraction

    path = package(
        tmp_path / "named.xlsx",
        '<row><c r="A1" t="s"><v>0</v></c></row>',
        ["<t>" + "s" * 5000 + "</t>"],
        shared_name="xl/strings/table.xml",
    )
    monkeypatch.setattr(extraction, "_MAX_SHARED_STRINGS_BYTES", 4096)
    with pytest.raises(ValueError) as info:
        list(XlsxExtractor(path)._rows())
    assert str(info.value) == f"{path}: XLSX shared strings exceed their decompression limit"


def small_workbook(path: Path) -> bytes:
    book = xlsxwriter.Workbook(str(path))
    sheet = book.add_worksheet("Units")
    sheet.write_row(0, 0, ["id", "source", "de", "status"])
    sheet.write_row(1, 0, ["u1", "Hello", "Hallo", "translated"])
    sheet.write_row(2, 0, ["u2", "Bye", "Tschüss", "new"])
    sheet.write_rich_string(3, 1, "rich ", book.add_format({"bold": True}), "text")
    sheet.write_number(3, 0, 4)
    book.close()
    return path.read_bytes()


def inline_workbook(path: Path) -> bytes:
    book = xlsxwriter.Workbook(str(path), {"constant_memory": True})
    sheet = book.add_worksheet("Units")
    sheet.write_row(0, 0, ["source", "fr"])
    sheet.write_row(1, 0, ["Open", "Ouvrir"])
    book.close()
    return path.read_bytes()


@pytest.mark.filterwarnings("error")
@pytest.mark.parametrize("build", [small_workbook, inline_workbook])
def test_every_truncation_reads_or_names_the_file(tmp_path: Path, build: Any) -> None:
    whole = build(tmp_path / "whole.xlsx")
    expected = list(XlsxExtractor(str(tmp_path / "whole.xlsx"), "en").extract())
    assert expected
    path = tmp_path / "cut.xlsx"
    for size in range(len(whole) + 1):
        path.write_bytes(whole[:size])
        try:
            items = list(XlsxExtractor(str(path), "en").extract())
        except zipfile.BadZipFile as error:
            # The archive reader's own error, the file named in a note.
            assert error.__notes__ == [f"while reading {path}"], (size, error)
        except ValueError as error:
            assert type(error) is ValueError
            assert str(error).startswith(f"{path}: "), (size, error)
        else:
            assert items == expected, size


@pytest.mark.filterwarnings("error")
@pytest.mark.parametrize("build", [small_workbook, inline_workbook])
def test_every_damaged_byte_reads_or_names_the_file(tmp_path: Path, build: Any) -> None:
    whole = build(tmp_path / "whole.xlsx")
    path = tmp_path / "damaged.xlsx"
    for offset in range(0, len(whole), 3):
        damaged = bytearray(whole)
        damaged[offset] ^= 0x5A
        path.write_bytes(bytes(damaged))
        try:
            list(XlsxExtractor(str(path), "en").extract())
        except zipfile.BadZipFile as error:
            assert error.__notes__ == [f"while reading {path}"], (offset, error)
        except ValueError as error:
            assert str(error).startswith(f"{path}: "), (offset, error)


CHILD = textwrap.dedent(
    """
    import resource, sys
    from vemra.parsers.xlsx.extraction import XlsxExtractor
    with open("/proc/self/status") as status:
        size = next(int(line.split()[1]) for line in status if line.startswith("VmSize:"))
    limit = size * 1024 + int(sys.argv[2]) * 1048576
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    count = 0
    try:
        for _ in XlsxExtractor(sys.argv[1], "en").extract(
            runtime_placeholders=False, inline_placeholders=False
        ):
            count += 1
    except ValueError as error:
        print("refused", error)
    else:
        print("read", count)
    """
)


def bounded_run(path: str, headroom_mib: int) -> str:
    result = subprocess.run(
        [sys.executable, "-c", CHILD, path, str(headroom_mib)],
        capture_output=True,
        text=True,
        check=False,
        # The package under test, as this run imports it: the installed build, or the sources
        # where the run puts them first.
        env={"PATH": "", **{k: v for k, v in os.environ.items() if k == "PYTHONPATH"}},
    )
    assert result.returncode == 0, result.stderr[-2000:]
    return result.stdout.strip()


def test_a_cell_at_the_far_corner_costs_nothing(tmp_path: Path) -> None:
    path = tmp_path / "corner.xlsx"
    book = xlsxwriter.Workbook(str(path))
    sheet = book.add_worksheet("S")
    sheet.write(0, 0, "source")
    sheet.write(1048575, 16383, "far")
    book.close()
    # The worksheet declares its cells to reach XFD: the far cell is in the table, a million
    # empty rows below its header.
    assert bounded_run(str(path), 96) == (
        f"refused {path}: XLSX worksheet has more than 65536 empty rows in a row before row 1048576"
    )
    path = tmp_path / "row4000.xlsx"
    book = xlsxwriter.Workbook(str(path))
    sheet = book.add_worksheet("S")
    sheet.write(0, 0, "source")
    sheet.write(3999, 16383, "far")
    sheet.write(4000, 0, "near")
    book.close()
    assert bounded_run(str(path), 96) == "read 4000"


def test_a_huge_shared_string_is_refused_in_bounded_memory(tmp_path: Path) -> None:
    path = tmp_path / "huge.xlsx"
    text = "".join(f"{index:x}" for index in range(12_000_000))
    package(path, '<row><c r="A1" t="s"><v>0</v></c></row>', [f"<t>{text}</t>"])
    assert bounded_run(str(path), 96) == (
        f"refused {path}: XLSX shared string exceeds the 4194304-byte XML limit"
    )


def test_a_large_worksheet_reads_in_bounded_memory(tmp_path: Path) -> None:
    path = tmp_path / "large.xlsx"
    filler = "ü" * 400
    rows = "".join(
        f'<row r="{row}">' + inline(f"A{row}", f"unit {row} {filler}") + "</row>"
        for row in range(2, 120_002)
    )
    package(path, '<row r="1">' + inline("A1", "source") + "</row>" + rows)
    assert bounded_run(str(path), 96) == "read 120000"


@pytest.mark.parametrize(
    "text", ["a_x000D_b", "_xD83D__xDE00_ pair", "_xd83d_ alone", "_x005F_x0041_", "_x41_"]
)
def test_escaped_characters_match_the_spreadsheet_package(tmp_path: Path, text: str) -> None:
    path = package(
        tmp_path / "escaped.xlsx",
        "<row>" + inline("A1", text) + '<c r="B1" t="s"><v>0</v></c></row>',
        [f"<t>{text}</t>"],
    )
    rows = streamed(path)
    assert rows == trimmed(calamine_rows(path))
    assert rows[0][0] == rows[0][1]


@pytest.mark.parametrize("part", ["worksheet", "shared strings"])
def test_a_document_type_declaration_is_refused(tmp_path: Path, part: str) -> None:
    path = tmp_path / "doctype.xlsx"
    package(path, '<row><c r="A1" t="s"><v>0</v></c></row>', ["<t>a&e;b</t>"])
    member = "xl/worksheets/sheet1.xml" if part == "worksheet" else "xl/sharedStrings.xml"
    with zipfile.ZipFile(path) as archive:
        members = {name: archive.read(name) for name in archive.namelist()}
    declaration = b'<?xml version="1.0"?><!DOCTYPE x [<!ENTITY e "entity">]>'
    members[member] = declaration + members[member]
    with zipfile.ZipFile(path, "w") as archive:
        for name, data in members.items():
            archive.writestr(name, data)
    with pytest.raises(ValueError) as info:
        streamed(str(path))
    assert str(info.value) == (
        f"{path}: XLSX part {member} has a document type declaration, which XLSX does not allow"
    )
