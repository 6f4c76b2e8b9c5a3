"""Writing documents as XLSX workbooks, blocking and awaited: the header-only package member by
member, workbooks read back with the spreadsheet reader, the limits that fail instead of
losing data, the failures that change nothing, and cancellation."""

from __future__ import annotations

import asyncio
import inspect
import os
import stat
import subprocess
import sys
import tempfile
import threading
import zipfile
from pathlib import Path
from typing import Any

import pytest
import xlsxwriter.worksheet
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st
from python_calamine import CalamineWorkbook

from tests.exporters.test_csv import (
    BAD_ARGUMENTS,
    DRIVER_OPTIONS,
    ONLY_SOURCE,
    SIZES,
    HeldSource,
    TokenProbe,
    assert_untouched,
    expected_rows,
    files,
    in_thread,
    make_unit,
    one_pass_expected_rows,
)
from vemra.data.structure import (
    BaseStructure,
    Comment,
    Data,
    StreamingStructure,
    TargetData,
    TranslationStatus,
)
from vemra.exporters import xlsx as xlsx_module
from vemra.exporters.xlsx import (
    _close_iterator,
    _column_letters,
    _export_xlsx,
    _inline_string_cell,
    _records_with_first,
    _write_header_only_xlsx,
    export_xlsx,
    export_xlsx_async,
)
from vemra.io.atomic import AsyncExportCancelled
from vemra.tabular import build_export_options

WAIT = 10.0
DECLARATION = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
MEMBERS = [
    "[Content_Types].xml",
    "_rels/.rels",
    "xl/workbook.xml",
    "xl/_rels/workbook.xml.rels",
    "xl/worksheets/sheet1.xml",
]
CONTENT_TYPES = (
    DECLARATION + '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
    '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
    '<Default Extension="xml" ContentType="application/xml"/>'
    '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
    '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
    "</Types>"
)
PACKAGE_RELATIONSHIPS = (
    DECLARATION + '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
    '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>'
    "</Relationships>"
)
WORKBOOK = (
    DECLARATION + '<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
    'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">'
    '<sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>'
)
WORKBOOK_RELATIONSHIPS = (
    DECLARATION + '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
    '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>'
    "</Relationships>"
)


def sheet_xml(cells: str) -> str:
    return DECLARATION + f'<worksheet xmlns="{MAIN}"><sheetData><row r="1">{cells}</row></sheetData></worksheet>'


def read_sheet(path: Path) -> list[list[Any]]:
    workbook = CalamineWorkbook.from_path(str(path))
    try:
        assert workbook.sheet_names == ["Sheet1"]
        rows: list[list[Any]] = workbook.get_sheet_by_name("Sheet1").to_python(skip_empty_area=False)
        return rows
    finally:
        workbook.close()


def members(path: Path) -> dict[str, str]:
    with zipfile.ZipFile(path) as archive:
        return {info.filename: archive.read(info).decode("utf-8") for info in archive.infolist()}


@pytest.fixture
def target(tmp_path: Path) -> Path:
    return tmp_path / "out.xlsx"


@pytest.fixture
def scratch(tmp_path_factory: pytest.TempPathFactory, monkeypatch: pytest.MonkeyPatch) -> Path:
    """The system temporary directory, for this test alone: the workbook package's row files
    go there and must not stay."""
    directory = tmp_path_factory.mktemp("system-tmp")
    monkeypatch.setattr(tempfile, "tempdir", str(directory))
    return directory


@pytest.fixture
def probe(monkeypatch: pytest.MonkeyPatch) -> TokenProbe:
    return TokenProbe(monkeypatch)


def base(*units: Data, **header: Any) -> BaseStructure:
    header.setdefault("source_locale", "en")
    header.setdefault("target_locale", None)
    return BaseStructure(data={f"u{i}": u for i, u in enumerate(units)}, **header)


def assert_clean_failure(target: Path, existing: bytes | None, scratch: Path) -> None:
    assert_untouched(target, existing)
    assert files(scratch) == []


# The header-only package.


def test_header_only_package_member_by_member(target: Path) -> None:
    export_xlsx(base(), target)
    with zipfile.ZipFile(target) as archive:
        infos = archive.infolist()
        assert [info.filename for info in infos] == MEMBERS
        assert all(info.compress_type == zipfile.ZIP_DEFLATED for info in infos)
    cells = "".join(
        f'<c r="{column}1" t="inlineStr"><is><t>{text}</t></is></c>'
        for column, text in zip("ABCD", ["id", "source", "status", "comment"], strict=True)
    )
    assert members(target) == {
        "[Content_Types].xml": CONTENT_TYPES,
        "_rels/.rels": PACKAGE_RELATIONSHIPS,
        "xl/workbook.xml": WORKBOOK,
        "xl/_rels/workbook.xml.rels": WORKBOOK_RELATIONSHIPS,
        "xl/worksheets/sheet1.xml": sheet_xml(cells),
    }
    assert read_sheet(target) == [["id", "source", "status", "comment"]]


def test_header_only_without_header(target: Path) -> None:
    export_xlsx(base(), target, write_header=False)
    assert members(target)["xl/worksheets/sheet1.xml"] == sheet_xml("")
    assert list(members(target)) == MEMBERS
    assert read_sheet(target) == []


@pytest.mark.parametrize(
    ("number", "letters"),
    [(1, "A"), (2, "B"), (26, "Z"), (27, "AA"), (52, "AZ"), (53, "BA"), (702, "ZZ"), (703, "AAA"), (16384, "XFD")],
)
def test_column_letters(number: int, letters: str) -> None:
    assert _column_letters(number) == letters


def test_header_only_column_names(target: Path) -> None:
    names = tuple(f"c{index}" for index in range(1, 61))
    export_xlsx(base(), target, column_order=names)
    sheet = members(target)["xl/worksheets/sheet1.xml"]
    for index, column in [(1, "A"), (27, "AA"), (52, "AZ"), (53, "BA"), (60, "BH")]:
        assert f'<c r="{column}1" t="inlineStr"><is><t>c{index}</t></is></c>' in sheet
    assert read_sheet(target) == [list(names)]


@pytest.mark.parametrize(
    ("column", "row", "value", "expected"),
    [
        ("A", 1, "id", '<c r="A1" t="inlineStr"><is><t>id</t></is></c>'),
        ("AB", 12, "a & b < c > d", '<c r="AB12" t="inlineStr"><is><t>a &amp; b &lt; c &gt; d</t></is></c>'),
        ("C", 1, "say \"hi\" 'there'", "<c r=\"C1\" t=\"inlineStr\"><is><t>say \"hi\" 'there'</t></is></c>"),
        ("A", 1, "&amp;", '<c r="A1" t="inlineStr"><is><t>&amp;amp;</t></is></c>'),
        ("A", 1, "", '<c r="A1" t="inlineStr"><is><t></t></is></c>'),
        ("A", 1, "Grüße\n東京", '<c r="A1" t="inlineStr"><is><t>Grüße\n東京</t></is></c>'),
        # Runs a spreadsheet would read as escapes, a CR, and edge whitespace keep their text.
        ("A", 1, "_x0041_", '<c r="A1" t="inlineStr"><is><t>_x005F_x0041_</t></is></c>'),
        ("A", 1, "_x41_ _xZZZZ_", '<c r="A1" t="inlineStr"><is><t>_x41_ _xZZZZ_</t></is></c>'),
        ("A", 1, "a\r\nb", '<c r="A1" t="inlineStr"><is><t>a_x000D_\nb</t></is></c>'),
        ("A", 1, " lead", '<c r="A1" t="inlineStr"><is><t xml:space="preserve"> lead</t></is></c>'),
        ("A", 1, "trail\t", '<c r="A1" t="inlineStr"><is><t xml:space="preserve">trail\t</t></is></c>'),
        ("A", 1, "in side", '<c r="A1" t="inlineStr"><is><t>in side</t></is></c>'),
    ],
)
def test_inline_string_cell(column: str, row: int, value: str, expected: str) -> None:
    assert _inline_string_cell(column, row, value) == expected


def test_header_texts_read_back(target: Path) -> None:
    names = ("a & b", "<tag>", 'quote "x"', "_x0041_", "a\r\nb\rc", "  padded  ", "\t", "😀 ü")
    export_xlsx(base(), target, column_order=names)
    assert read_sheet(target) == [list(names)]


@pytest.mark.parametrize("character", ["\x00", "\x01", "\x08", "\x0b", "\x0c", "\x0e", "\x1f", "\ufffe", "\uffff"])
def test_header_only_refuses_characters_xml_cannot_carry(
    character: str, target: Path, scratch: Path, counting_source: Any
) -> None:
    name = "bad" + character + "name"
    target.write_bytes(b"old")
    source = counting_source([])
    with pytest.raises(ValueError) as info:
        export_xlsx(StreamingStructure("en", None, source), target, column_order=("ok", name))
    assert str(info.value) == "XLSX column name holds a character that XML does not allow: " + repr(name)
    assert source.closes == 1
    assert_clean_failure(target, b"old", scratch)


def test_header_only_writes_nothing_for_a_refused_header(tmp_path: Path) -> None:
    path = tmp_path / "direct.xlsx"
    for headers in (["fine", "\x02"], ["x"] * 16385):
        with pytest.raises(ValueError):
            _write_header_only_xlsx(path, headers)
        assert not path.exists()
    with pytest.raises(UnicodeEncodeError):
        _write_header_only_xlsx(path, ["\udc80"])
    assert not path.exists()


@pytest.mark.parametrize("kind", ["header-only", "workbook"])
def test_column_limit(kind: str, target: Path, scratch: Path) -> None:
    document = base() if kind == "header-only" else base(Data("s"))
    names = tuple(f"c{index}" for index in range(16384))
    export_xlsx(document, target, column_order=names)
    rows = read_sheet(target)
    assert rows[0] == list(names) and len(rows) == (1 if kind == "header-only" else 2)
    target.write_bytes(b"old")
    with pytest.raises(ValueError) as info:
        export_xlsx(document, target, column_order=(*names, "one more"))
    assert str(info.value) == "XLSX export supports at most 16384 columns"
    assert_clean_failure(target, b"old", scratch)


# Workbooks with units.

TEXTS = [
    "=1+1",
    "+1",
    "-2",
    "@SUM(A1:A2)",
    "=HYPERLINK(\"http://x\")",
    "http://example.com/a?b=c",
    "https://example.com",
    "mailto:someone@example.com",
    "ftp://host/file",
    "007",
    "1e5",
    "3.0",
    "TRUE",
    "2024-01-01",
    "line\nbreak",
    "cr\r\nlf\rcr",
    "\ttab",
    "  padded  ",
    "_x0041_",
    "\x01\x1f",
    "\ufffe\uffff",
    "&<>\"'",
    "Grüße 東京 😀",
    "A" * 32767,
    "😀" * 16383 + "a",
]


@pytest.mark.parametrize("text", TEXTS, ids=range(len(TEXTS)))
def test_texts_stay_strings(text: str, target: Path, scratch: Path) -> None:
    export_xlsx(base(Data(text), Data("after")), target, **ONLY_SOURCE)
    assert read_sheet(target) == [["source"], [text], ["after"]]
    sheet = members(target)["xl/worksheets/sheet1.xml"]
    assert "<f>" not in sheet and "<v>" not in sheet and sheet.count('t="inlineStr"') == 3
    assert not any("hyperlink" in name for name in members(target))
    assert files(scratch) == []


@pytest.mark.parametrize(
    "text",
    ["A" * 32768, "😀" * 16384, "A" * 32766 + "😀", "é" * 40000],
    ids=["32768", "astral-32768-units", "32767-chars-32768-units", "40000"],
)
@pytest.mark.parametrize("where", ["first", "later", "column-name"])
def test_cell_text_limit(text: str, where: str, target: Path, scratch: Path, counting_source: Any) -> None:
    target.write_bytes(b"old")
    units = [("a", Data("fine")), ("b", Data(text if where == "later" else "x"))]
    if where == "first":
        units = [("a", Data(text))]
    options: dict[str, Any] = {"source_column_name": text} if where == "column-name" else {}
    source = counting_source(units)
    with pytest.raises(ValueError) as info:
        export_xlsx(StreamingStructure("en", None, source), target, **options)
    assert str(info.value) == "XLSX cell exceeds Excel's 32767-character limit"
    assert source.closes == 1
    assert_clean_failure(target, b"old", scratch)


def test_limits_agree_with_the_package() -> None:
    sheet = xlsxwriter.worksheet.Worksheet()
    assert xlsx_module._MAX_UNITS == sheet.xls_rowmax - 1 == 1048575
    assert xlsx_module._MAX_COLUMNS == sheet.xls_colmax == 16384
    assert xlsx_module._MAX_CELL_CHARACTERS == sheet.xls_strmax == 32767


def test_unit_limit(target: Path, scratch: Path, monkeypatch: pytest.MonkeyPatch, counting_source: Any) -> None:
    monkeypatch.setattr(xlsx_module, "_MAX_UNITS", 3)
    export_xlsx(base(Data("1"), Data("2"), Data("3")), target, **ONLY_SOURCE)
    assert read_sheet(target) == [["source"], ["1"], ["2"], ["3"]]
    before = target.read_bytes()
    source = counting_source([(str(index), Data(str(index))) for index in range(5)])
    with pytest.raises(ValueError) as info:
        export_xlsx(StreamingStructure("en", None, source), target)
    assert str(info.value) == "XLSX export supports at most 3 units"
    assert (source.reads, source.closes) == (4, 1)
    assert_clean_failure(target, before, scratch)


@pytest.mark.parametrize(
    ("limit", "options", "document", "code", "cell"),
    [
        ("_MAX_COLUMNS", {"column_order": tuple(f"c{i}" for i in range(16385))}, base(Data("s")), -1, "row 1, column 16385"),
        ("_MAX_CELL_CHARACTERS", ONLY_SOURCE, base(Data("A" * 32768)), -2, "row 2, column 1"),
    ],
    ids=["columns", "cell"],
)
def test_any_refusal_of_the_package_fails_the_export(
    limit: str,
    options: dict[str, Any],
    document: BaseStructure,
    code: int,
    cell: str,
    target: Path,
    scratch: Path,
    monkeypatch: pytest.MonkeyPatch,
) -> None:
    # With the check moved out of the way, the package's own return code is what is left.
    monkeypatch.setattr(xlsx_module, limit, 100_000)
    with pytest.raises(RuntimeError) as info:
        export_xlsx(document, target, **options)
    assert str(info.value) == f"XLSX writer refused the cell at {cell}: code {code}"
    assert_clean_failure(target, None, scratch)


def test_units_go_through_the_package_whatever_write_header_says(target: Path) -> None:
    export_xlsx(base(Data("s", target="t"), target_locale="fr"), target, write_header=False)
    assert read_sheet(target) == [["id", "source", "target", "status", "comment"], ["u0", "s", "t", "", ""]]
    assert "xl/styles.xml" in members(target)


@pytest.mark.parametrize("count", SIZES)
@pytest.mark.parametrize("kind", ["base", "streaming"])
def test_documents_of_every_size(count: int, kind: str, target: Path, scratch: Path) -> None:
    units = [(f"unit-{index:06d}", make_unit(index)) for index in range(count)]
    if kind == "base":
        document: Any = BaseStructure("de", None, dict(units), ("fr",))
    else:
        document = StreamingStructure("de", None, iter(units), ("fr",))
    export_xlsx(document, target)
    assert read_sheet(target) == expected_rows(BaseStructure("de", None, {}, ("fr",)), units)
    assert files(target.parent) == ["out.xlsx"] and files(scratch) == []


def test_several_targets_and_the_locale_style(target: Path) -> None:
    document = base(
        Data("s", targets={"fr": TargetData("f"), "de": TargetData("d", TranslationStatus.REVIEWED)}),
        source_locale="en-US",
        target_locales=("fr", "de"),
    )
    export_xlsx(document, target, header_style="locale")
    assert read_sheet(target) == [["id", "en-US", "fr", "de", "status", "comment"], ["u0", "s", "f", "d", "reviewed", ""]]


TEXT = st.text(st.characters(exclude_categories=("Cs",)), max_size=20)


@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(
    units=st.lists(
        st.tuples(
            TEXT,
            st.builds(
                Data,
                TEXT,
                target=st.none() | TEXT,
                status=st.sampled_from(list(TranslationStatus)),
                comments=st.lists(st.builds(Comment, TEXT), max_size=3),
            ),
        ),
        max_size=8,
    ),
    target_locale=st.none() | st.sampled_from(["", "fr"]),
    header_style=st.sampled_from(["generic", "locale"]),
    names=st.none() | st.lists(TEXT.filter(lambda text: text.isprintable()), min_size=1, max_size=4).map(tuple),
)
def test_generated_units_read_back(
    units: list[tuple[str, Data]],
    target_locale: str | None,
    header_style: str,
    names: tuple[str, ...] | None,
    tmp_path: Path,
) -> None:
    target = tmp_path / "generated.xlsx"
    # Hypothesis runs every example in the same directory.
    target.unlink(missing_ok=True)
    options: dict[str, Any] = {"header_style": header_style}
    if names is not None:
        options["column_order"] = names
    expected = one_pass_expected_rows(target_locale, units, **options)
    if expected is None:
        with pytest.raises(ValueError, match="which has no column"):
            export_xlsx(StreamingStructure("en", target_locale, iter(units)), target, **options)
        assert not target.exists()
        return
    export_xlsx(StreamingStructure("en", target_locale, iter(units)), target, **options)
    if units and names is not None:
        # The package's first row holds the record's keys: a name given twice is one column.
        expected[0] = list(dict.fromkeys(expected[0]))
    assert read_sheet(target) == expected


def test_placeholders_resolved_or_literal(target: Path) -> None:
    from vemra.placeholders import project_data

    document = base(project_data(Data("Hello %s")))
    export_xlsx(document, target, **ONLY_SOURCE)
    assert read_sheet(target) == [["source"], ["Hello %s"]]
    export_xlsx(document, target, **ONLY_SOURCE, resolve_placeholders=False)
    assert read_sheet(target) == [["source"], ["Hello {VEMRA_P1}"]]


# Files, permissions and the item source.


def test_parents_created_and_target_replaced(tmp_path: Path) -> None:
    target = tmp_path / "a" / "b" / "out.xlsx"
    target.parent.mkdir(parents=True)
    target.write_bytes(b"old")
    os.chmod(target, 0o644)
    export_xlsx(base(Data("new")), str(target), **ONLY_SOURCE)
    assert read_sheet(target) == [["source"], ["new"]]
    # The new file keeps the rights the temporary-file facility gave it.
    assert stat.S_IMODE(target.stat().st_mode) == 0o600
    assert files(target.parent) == ["out.xlsx"]


def test_parents_created_even_when_the_export_fails(tmp_path: Path, counting_source: Any, source_failure: type[Exception]) -> None:
    target = tmp_path / "new" / "dir" / "out.xlsx"
    source = counting_source([("a", Data("1"))], fail_after=0)
    with pytest.raises(source_failure):
        export_xlsx(StreamingStructure("en", None, source), target)
    assert target.parent.is_dir() and files(target.parent) == []


@pytest.mark.parametrize("count", [0, 1, 3])
def test_streaming_source_consumed_and_closed_once(count: int, target: Path, counting_source: Any) -> None:
    source = counting_source([(f"u{index}", Data(str(index))) for index in range(count)])
    document = StreamingStructure("en", None, source)
    assert export_xlsx(document, target, **ONLY_SOURCE) is None
    assert (source.reads, source.closes) == (count, 1)
    export_xlsx(document, target, **ONLY_SOURCE)
    assert read_sheet(target) == [["source"]]


@pytest.mark.parametrize("existing", [None, b"old"])
@pytest.mark.parametrize("fail_after", [0, 1, 2])
def test_failing_source(
    existing: bytes | None, fail_after: int, target: Path, scratch: Path, counting_source: Any, source_failure: type[Exception]
) -> None:
    if existing is not None:
        target.write_bytes(existing)
    source = counting_source([("a", Data("1")), ("b", Data("2")), ("c", Data("3"))], fail_after=fail_after)
    with pytest.raises(source_failure):
        export_xlsx(StreamingStructure("en", None, source), target)
    assert source.closes == 1
    assert_clean_failure(target, existing, scratch)


@pytest.mark.parametrize("where", [0, 1])
def test_text_utf8_cannot_encode(where: int, target: Path, scratch: Path, counting_source: Any) -> None:
    target.write_bytes(b"old")
    units = [("a", Data("fine")), ("b", Data("fine"))]
    units[where] = (units[where][0], Data("bad \udc80"))
    source = counting_source(units)
    with pytest.raises(UnicodeEncodeError):
        export_xlsx(StreamingStructure("en", None, source), target)
    assert source.closes == 1
    assert_clean_failure(target, b"old", scratch)


@pytest.mark.compiled
@pytest.mark.parametrize("position", [0, 1])
def test_malformed_item(position: int, target: Path, scratch: Path, counting_source: Any) -> None:
    target.write_bytes(b"old")
    items: list[Any] = [("a", Data("1")), ("b", Data("2"))]
    items[position] = ["x", Data("3")]
    source = counting_source(items)
    with pytest.raises(TypeError) as info:
        export_xlsx(StreamingStructure("en", None, source), target)
    assert str(info.value) == "tuple[str, vemra.data.structure.Data] object expected; got list"
    assert (source.reads, source.closes) == (position + 1, 1)
    assert_clean_failure(target, b"old", scratch)


@pytest.mark.compiled
def test_first_record_failure(target: Path, scratch: Path, counting_source: Any) -> None:
    target.write_bytes(b"old")
    source = counting_source([("a", Data("1", comments=["not a comment"]))])  # type: ignore[list-item]
    with pytest.raises(TypeError, match="^vemra.data.structure.Comment object expected; got str$"):
        export_xlsx(StreamingStructure("en", None, source), target)
    assert source.closes == 1
    assert_clean_failure(target, b"old", scratch)


def test_target_that_cannot_be_replaced(tmp_path: Path, counting_source: Any) -> None:
    target = tmp_path / "out.xlsx"
    target.mkdir()
    source = counting_source([("a", Data("1"))])
    with pytest.raises(OSError):
        export_xlsx(StreamingStructure("en", None, source), target)
    assert source.closes == 1 and files(tmp_path) == ["out.xlsx"] and files(target) == []


def test_the_workbook_package_is_loaded_by_the_first_write(tmp_path: Path) -> None:
    code = (
        "import sys, os\n"
        "import vemra.exporters.xlsx as writer\n"
        "from vemra.data.structure import BaseStructure, Data\n"
        "print('xlsxwriter' in sys.modules)\n"
        "sys.modules['xlsxwriter'] = None\n"
        "document = BaseStructure('en', 'de', {'a': Data('1', target='2')})\n"
        "try:\n"
        f"    writer.export_xlsx(document, {str(tmp_path / 'out.xlsx')!r})\n"
        "except ImportError as error:\n"
        "    print(type(error).__name__)\n"
        f"print(os.listdir({str(tmp_path)!r}))\n"
    )
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert done.stdout.split("\n")[:3] == ["False", "ModuleNotFoundError", "[]"]


# The records sequence.


def layout() -> Any:
    return build_export_options(column_order=("id", "source"))


def test_records_without_units(counting_source: Any) -> None:
    source = counting_source([])
    document = StreamingStructure("en", None, source)
    first, records = _records_with_first(document, source, ["id"], layout(), None)
    assert first is None and list(records) == [] and source.closes == 1


def test_records_are_built_as_they_are_pulled(counting_source: Any) -> None:
    source = counting_source([("a", Data("1")), ("b", Data("2")), ("c", Data("3"))])
    document = StreamingStructure("en", None, source)
    first, records = _records_with_first(document, source, ["id", "source"], layout(), None)
    assert first == {"id": "a", "source": "1"} and source.reads == 1
    assert next(records) is first and source.reads == 1
    assert next(records) == {"id": "b", "source": "2"} and source.reads == 2
    assert list(records) == [{"id": "c", "source": "3"}]
    assert source.closes == 1
    records.close()  # type: ignore[attr-defined]
    assert source.closes == 1 and list(records) == []


@pytest.mark.parametrize("pulled", [0, 1, 2])
def test_closing_the_records_closes_the_items_started_or_not(pulled: int, counting_source: Any) -> None:
    source = counting_source([("a", Data("1")), ("b", Data("2")), ("c", Data("3"))])
    first, records = _records_with_first(StreamingStructure("en", None, source), source, ["id"], layout(), None)
    for _ in range(pulled):
        next(records)
    _close_iterator(records)
    assert source.closes == 1 and list(records) == []
    _close_iterator(records)
    assert source.closes == 1


def test_the_first_record_comes_before_any_poll(counting_source: Any) -> None:
    token = threading.Event()
    token.set()
    source = counting_source([("a", Data("1")), ("b", Data("2"))])
    first, records = _records_with_first(StreamingStructure("en", None, source), source, ["id"], layout(), token)
    assert first == {"id": "a"} and source.closes == 0
    with pytest.raises(AsyncExportCancelled):
        next(records)
    assert (source.reads, source.closes) == (1, 1)


def test_records_with_first_closes_on_a_failing_first_pull(counting_source: Any, source_failure: type[Exception]) -> None:
    source = counting_source([("a", Data("1"))], fail_after=0)
    with pytest.raises(source_failure):
        _records_with_first(StreamingStructure("en", None, source), source, ["id"], layout(), None)
    assert source.closes == 1


# Arguments.


@pytest.mark.compiled
@pytest.mark.parametrize(("document", "options", "message"), BAD_ARGUMENTS)
@pytest.mark.parametrize("function", [export_xlsx, export_xlsx_async])
def test_arguments_checked_at_the_call(
    function: Any, document: Any, options: dict[str, Any], message: str, target: Path, counting_source: Any
) -> None:
    source = counting_source([("a", Data("x"))])
    if document is ...:
        document = StreamingStructure("en", None, source)
    with pytest.raises(TypeError) as info:
        function(document, target, **options)
    assert str(info.value) == message
    assert files(target.parent) == [] and (source.iterated, source.closes) == (0, 0)


@pytest.mark.compiled
def test_helpers_check_their_arguments(tmp_path: Path) -> None:
    with pytest.raises(TypeError, match="^str object expected; got int$"):
        _inline_string_cell("A", 1, 5)  # type: ignore[arg-type]
    with pytest.raises(TypeError, match="^int object expected; got str$"):
        _inline_string_cell("A", "1", "x")  # type: ignore[arg-type]
    with pytest.raises(TypeError, match="^str object expected; got int$"):
        _write_header_only_xlsx(tmp_path / "h.xlsx", ["a", 2])  # type: ignore[list-item]
    assert not (tmp_path / "h.xlsx").exists()
    with pytest.raises(TypeError, match="^vemra.tabular.TabularExportOptions object expected; got dict$"):
        _records_with_first(base(), [], [], {}, None)  # type: ignore[arg-type]


@pytest.mark.parametrize("style", ["LOCALE", "other"])
def test_bad_header_style_before_any_file(style: str, target: Path) -> None:
    with pytest.raises(ValueError) as info:
        export_xlsx(base(Data("x")), target, header_style=style)
    assert str(info.value) == repr(style) + " is not a valid ExportHeaderStyle"
    assert files(target.parent) == []


def test_public_names_and_twin() -> None:
    assert xlsx_module.__all__ == ["export_xlsx", "export_xlsx_async"]
    assert inspect.iscoroutinefunction(export_xlsx_async)
    assert not inspect.iscoroutinefunction(export_xlsx)


def test_calling_the_twin_does_nothing_else(target: Path, counting_source: Any) -> None:
    source = counting_source([("a", Data("x"))])
    coroutine = export_xlsx_async(StreamingStructure("en", None, source), target)
    assert asyncio.iscoroutine(coroutine)
    coroutine.close()
    assert (source.iterated, source.closes) == (0, 0) and files(target.parent) == []


def test_blocking_driver_with_a_set_token(target: Path, scratch: Path, counting_source: Any) -> None:
    token = threading.Event()
    token.set()
    source = counting_source([("a", Data("1")), ("b", Data("2"))])
    with pytest.raises(AsyncExportCancelled):
        _export_xlsx(StreamingStructure("en", None, source), target, **DRIVER_OPTIONS, cancellation=token)
    assert (source.reads, source.closes) == (1, 1)
    assert_clean_failure(target, None, scratch)


# Awaited.

PAIRS = [("a", Data("1")), ("b", Data("2")), ("c", Data("3"))]


async def test_awaited_export_runs_on_a_worker_thread(target: Path, probe: TokenProbe) -> None:
    source = HeldSource(PAIRS, hold_at=-1, release=lambda: None)
    assert await export_xlsx_async(StreamingStructure("en", None, source), target, **ONLY_SOURCE) is None
    assert read_sheet(target) == [["source"], ["1"], ["2"], ["3"]]
    assert threading.main_thread() not in source.threads and source.closes == 1
    assert not probe.token().is_set()


@pytest.mark.parametrize(("items", "hold_at"), [(PAIRS, 0), (PAIRS, 1), (PAIRS, 3), ([], 0)], ids=["first", "second", "end", "no-units"])
@pytest.mark.parametrize("existing", [None, b"old"])
async def test_cancelled_while_writing(
    items: list[Any], hold_at: int, existing: bytes | None, target: Path, scratch: Path, probe: TokenProbe
) -> None:
    """Held at one read of the items until the token is set: while the first record is made
    (polled when the package pulls it), inside the package's pulls, at the end of the items
    (polled after the workbook is written), and for a document without units (polled after the
    header-only package is written)."""
    if existing is not None:
        target.write_bytes(existing)
    source = HeldSource(items, hold_at=hold_at, release=probe.wait_for_token)
    task = asyncio.create_task(export_xlsx_async(StreamingStructure("en", None, source), target))
    assert await in_thread(lambda: source.held.wait(WAIT))
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    assert source.closes == 1 and source.reads == min(hold_at + 1, len(items))
    assert_clean_failure(target, existing, scratch)


async def test_cancelled_after_the_sync(target: Path, scratch: Path, probe: TokenProbe, monkeypatch: pytest.MonkeyPatch) -> None:
    target.write_bytes(b"old")
    synced = threading.Event()
    real_fsync = os.fsync

    def fsync(descriptor: int) -> None:
        real_fsync(descriptor)
        synced.set()
        probe.wait_for_token()

    monkeypatch.setattr(os, "fsync", fsync)
    task = asyncio.create_task(export_xlsx_async(base(Data("new")), target))
    assert await in_thread(lambda: synced.wait(WAIT))
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    assert_clean_failure(target, b"old", scratch)


async def test_cancelled_after_the_rename(target: Path, probe: TokenProbe, monkeypatch: pytest.MonkeyPatch) -> None:
    target.write_bytes(b"old")
    renamed = threading.Event()
    real_replace = os.replace

    def replace(source: Any, destination: Any) -> None:
        real_replace(source, destination)
        renamed.set()
        probe.wait_for_token()

    monkeypatch.setattr(os, "replace", replace)
    task = asyncio.create_task(export_xlsx_async(base(Data("new")), target, **ONLY_SOURCE))
    assert await in_thread(lambda: renamed.wait(WAIT))
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    assert read_sheet(target) == [["source"], ["new"]] and files(target.parent) == ["out.xlsx"]


async def test_awaited_failure_without_cancellation(target: Path, scratch: Path, probe: TokenProbe) -> None:
    with pytest.raises(ValueError, match="^XLSX cell exceeds Excel's 32767-character limit$"):
        await export_xlsx_async(base(Data("A" * 40000)), target)
    assert not probe.token().is_set()
    assert_clean_failure(target, None, scratch)
