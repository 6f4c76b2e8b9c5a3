from __future__ import annotations

import datetime
import gc
import os
import re
import subprocess
import sys
import tomllib
import zipfile
from collections.abc import Iterator
from pathlib import Path
from typing import Any

import pytest
import xlsxwriter

import vemra.parse
from vemra.data.structure import Data, TargetData, TranslationStatus
from vemra.parsers.async_bridge import AsyncExtractionBridge
from vemra.parsers.csv import extraction as csv_extraction
from vemra.parsers.xlsx import extraction
from vemra.parsers.xlsx.extraction import XlsxExtractor, _cell_str
from vemra.tabular import build_import_options

from .zip_support import Entry, archive

S = TranslationStatus


def workbook(
    tmp_path: Path, sheets: dict[str, dict[str, list[Any]]], name: str = "book.xlsx"
) -> str:
    """A workbook of the named sheets, each a map from a first cell (such as B2) to a row of
    values written from there."""
    path = str(tmp_path / name)
    book = xlsxwriter.Workbook(path)
    dates = book.add_format({"num_format": "yyyy-mm-dd"})
    times = book.add_format({"num_format": "yyyy-mm-dd hh:mm:ss"})
    for sheet_name, rows in sheets.items():
        sheet = book.add_worksheet(sheet_name)
        for cell, values in rows.items():
            row, column = xlsxwriter.utility.xl_cell_to_rowcol(cell)
            for offset, value in enumerate(values):
                if isinstance(value, datetime.datetime):
                    sheet.write_datetime(row, column + offset, value, times)
                elif isinstance(value, datetime.date):
                    sheet.write_datetime(row, column + offset, value, dates)
                elif value is not None:
                    sheet.write(row, column + offset, value)
    book.close()
    return path


class RecordingArchive(zipfile.ZipFile):
    """The runtime's archive reader, with every opening for reading and every closing
    counted."""

    opened: list[str] = []
    closed: list[str] = []

    def __init__(self, file: Any, mode: str = "r", *args: Any, **kwargs: Any) -> None:
        super().__init__(file, mode, *args, **kwargs)
        self._recorded = mode == "r"
        if self._recorded:
            RecordingArchive.opened.append(str(file))

    def close(self) -> None:
        if self._recorded and self.fp is not None:
            RecordingArchive.closed.append(str(self.filename))
        super().close()


@pytest.fixture
def recording(monkeypatch: pytest.MonkeyPatch) -> type[RecordingArchive]:
    RecordingArchive.opened = []
    RecordingArchive.closed = []
    monkeypatch.setattr(zipfile, "ZipFile", RecordingArchive)
    return RecordingArchive


TWO_SHEETS = {
    "First": {"A1": ["id", "source", "de"], "A2": ["u1", "Hello", "Hallo"]},
    "Second": {"A1": ["source", "fr"], "A2": ["Bye", "Salut"], "A3": ["Yes", "Oui"]},
}


@pytest.mark.parametrize(
    ("keywords", "expected"),
    [
        ({}, ["Hello"]),
        ({"sheet_index": 1}, ["Bye", "Yes"]),
        ({"sheet_name": "Second"}, ["Bye", "Yes"]),
        # A name decides alone, whatever the index says.
        ({"sheet_name": "Second", "sheet_index": 7}, ["Bye", "Yes"]),
        ({"sheet_name": "First", "sheet_index": -1}, ["Hello"]),
    ],
)
def test_sheet_choice(tmp_path: Path, keywords: dict[str, Any], expected: list[str]) -> None:
    reader = XlsxExtractor(
        workbook(tmp_path, TWO_SHEETS), "en", options=build_import_options(**keywords)
    )
    assert [data.source for _, data in reader.extract()] == expected


@pytest.mark.parametrize("index", [2, -1, 99])
def test_sheet_index_out_of_range(tmp_path: Path, recording: Any, index: int) -> None:
    path = workbook(tmp_path, TWO_SHEETS)
    reader = XlsxExtractor(path, options=build_import_options(sheet_index=index))
    with pytest.raises(ValueError) as info:
        list(reader.extract())
    assert str(info.value) == f"{path}: XLSX sheet index {index} does not resolve"
    assert recording.closed == [path]


def test_unknown_sheet_name(tmp_path: Path, recording: Any) -> None:
    path = workbook(tmp_path, TWO_SHEETS)
    reader = XlsxExtractor(path, options=build_import_options(sheet_name="first"))
    with pytest.raises(ValueError) as info:
        list(reader.extract())
    assert str(info.value) == f"{path}: XLSX sheet 'first' does not resolve"
    assert recording.closed == [path]


def test_a_workbook_of_units(tmp_path: Path) -> None:
    path = workbook(
        tmp_path,
        {
            "Units": {
                "A1": ["id", "source", "fr", "de", "status", "comment", "note"],
                "A2": ["u1", "Hello", "Bonjour", "Hallo", "Translated", " see ", "x"],
                "A4": ["u2", "Bye", None, "Tschüss", "new"],
            }
        },
        "en-fr.xlsx",
    )
    reader = XlsxExtractor(path)
    assert reader.extensions == {"input_format": "xlsx"}
    assert (reader.source_locale, reader.target_locale) == ("en", "fr")
    items = list(reader.extract())
    assert [unit_id for unit_id, _ in items] == ["u1", "xlsx:1", "u2"]
    assert items[0][1].target == "Bonjour" and items[0][1].status is S.TRANSLATED
    assert items[0][1].comments[0].context == "see"
    assert items[0][1].extensions == {"de": "Hallo", "note": "x"}
    assert items[1][1] == Data(source="")
    assert items[2][1].target is None
    assert (reader.target_locale, reader.target_locales, reader.target_languages) == (
        "fr",
        ("fr",),
        ("fr",),
    )
    rows = list(reader.extract_target_rows())
    assert [list(row) for row in rows] == [["fr"], ["fr"], ["fr"]]
    assert reader.extract_targets() == {
        "fr": {unit_id: data for unit_id, data in items},
    }


def test_all_target_columns_without_a_requested_target(tmp_path: Path) -> None:
    path = workbook(tmp_path, {"S": {"A1": ["source", "fr", "de"], "A2": ["Hi", "Salut", "Hallo"]}})
    reader = XlsxExtractor(path, "en")
    ((unit_id, data),) = list(reader.extract())
    assert unit_id == "xlsx:0"
    assert data.targets == {"fr": TargetData(text="Salut"), "de": TargetData(text="Hallo")}
    assert reader.target_locales == ("fr", "de")
    targets = reader.extract_targets()
    assert list(targets) == ["fr", "de"]
    assert targets["de"]["xlsx:0"].target == "Hallo"


@pytest.mark.parametrize(
    ("values", "expected"),
    [
        # Numbers arrive as floats: an id cell holding 1 reads 1.0.
        ([1, 3.0, 0.1, 1e16, -2.5], ["1.0", "3.0", "0.1", "1e+16", "-2.5"]),
        ([True, False], ["True", "False"]),
        ([datetime.date(2024, 1, 2)], ["2024-01-02"]),
        ([datetime.datetime(2024, 1, 2, 3, 4, 5)], ["2024-01-02 03:04:05"]),
        (["  padded  ", "multi\nline", "é漢😀"], ["  padded  ", "multi\nline", "é漢😀"]),
    ],
)
def test_cell_values(tmp_path: Path, values: list[Any], expected: list[str]) -> None:
    letters = "ABCDEFGH"[: len(values)]
    options = build_import_options(
        header_mode="absent", target_columns={letter: letter for letter in letters}
    )
    reader = XlsxExtractor(workbook(tmp_path, {"S": {"A1": values}}), "en", options=options)
    (row,) = list(reader.extract_target_rows())
    assert [row[letter][1].target for letter in letters] == expected
    assert row["A"][0] == "xlsx:0"


def test_an_empty_column_a_keeps_the_letters(tmp_path: Path) -> None:
    # The data starts at C3: the rows above and the columns to the left are empty.
    path = workbook(
        tmp_path, {"S": {"C3": ["source", "de", "status"], "C4": ["Hello", "Hallo", "new"]}}
    )
    options = build_import_options(source_column="C", target_columns={"de": "D"}, status_column="E")
    reader = XlsxExtractor(path, "en", options=options)
    items = list(reader.extract())
    # The two empty rows above the table are no part of it: its header is found on row 3.
    assert [(unit_id, data.source, data.target, data.status) for unit_id, data in items] == [
        ("xlsx:0", "Hello", "Hallo", S.NEW),
    ]
    # A table that starts in column B: its header row is found by name, column A is column_0.
    path = workbook(
        tmp_path, {"S": {"B1": ["source", "de", "note"], "B2": ["Hi", "Hallo", "n"]}}, "b.xlsx"
    )
    reader = XlsxExtractor(path, "en")
    ((_, data),) = list(reader.extract())
    assert (data.source, data.target, data.extensions) == ("Hi", "Hallo", {"note": "n"})
    assert reader.layout is not None
    assert (reader.layout.source_column, dict(reader.layout.target_columns)) == (1, {"de": 2})
    assert reader.layout.extra_columns == {"column_0": 0, "note": 3}


def test_a_header_only_worksheet(tmp_path: Path) -> None:
    reader = XlsxExtractor(workbook(tmp_path, {"S": {"A1": ["id", "source", "pt_br"]}}))
    assert list(reader.extract()) == []
    assert (reader.target_locale, reader.target_languages) == ("pt-BR", ("pt",))


def empty_workbook(tmp_path: Path) -> str:
    path = tmp_path / "empty.xlsx"
    main = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"
    with zipfile.ZipFile(path, "w") as package:
        package.writestr(
            "[Content_Types].xml",
            '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.'
            'relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>'
            f'<Override PartName="/xl/workbook.xml" ContentType="{main}"/></Types>',
        )
        package.writestr(
            "_rels/.rels",
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
            'relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>',
        )
        package.writestr(
            "xl/workbook.xml",
            '<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheets/>'
            "</workbook>",
        )
        package.writestr(
            "xl/_rels/workbook.xml.rels",
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"/>',
        )
    return str(path)


@pytest.mark.parametrize(
    "keywords", [{}, {"sheet_index": 5}, {"sheet_index": -1}, {"header_mode": "present"}]
)
def test_a_workbook_without_worksheets(
    tmp_path: Path, recording: Any, keywords: dict[str, Any]
) -> None:
    path = empty_workbook(tmp_path)
    reader = XlsxExtractor(path, options=build_import_options(**keywords))
    assert list(reader.extract()) == []
    assert list(reader.extract_target_rows()) == []
    assert reader.extract_targets() == {}
    assert reader.layout is None
    assert recording.opened == recording.closed == [path] * 3


def test_an_empty_worksheet(tmp_path: Path) -> None:
    reader = XlsxExtractor(workbook(tmp_path, {"Empty": {}}), "en", "de")
    assert list(reader.extract()) == []
    assert reader.layout is None and reader.target_locales == ()


def test_a_refused_package_fails_at_the_first_item(tmp_path: Path, recording: Any) -> None:
    path = tmp_path / "hostile.xlsx"
    path.write_bytes(
        archive([Entry("xl/worksheets/sheet1.xml", file_size=1 << 40, compress_size=1)])
    )
    reader = XlsxExtractor(str(path))
    items = reader.extract()
    with pytest.raises(ValueError) as info:
        next(items)
    assert str(info.value) == f"{path}: XLSX ZIP entry exceeds its size limit: " + (
        "xl/worksheets/sheet1.xml"
    )
    with pytest.raises(ValueError, match="size limit"):
        reader.extract_targets()
    # The spreadsheet package never saw the file.
    assert recording.opened == []


@pytest.mark.parametrize(
    ("content", "error", "message"),
    [
        (None, FileNotFoundError, "No such file or directory"),
        # The archive reader's own error, not a ValueError, the file named in a note.
        (b"PK\x03\x04 not really", zipfile.BadZipFile, "File is not a zip file"),
        (b"id,source\n1,Hello\n", zipfile.BadZipFile, "File is not a zip file"),
    ],
)
def test_unreadable_files(
    tmp_path: Path, recording: Any, content: bytes | None, error: type, message: str
) -> None:
    path = tmp_path / "book.xlsx"
    if content is not None:
        path.write_bytes(content)
    with pytest.raises(error) as info:
        list(XlsxExtractor(str(path)).extract())
    assert type(info.value) is error
    assert message in str(info.value)
    if error is zipfile.BadZipFile:
        assert info.value.__notes__ == [f"while reading {path}"]
    else:
        assert str(path) in str(info.value)
    assert recording.opened == []


def test_a_package_without_a_workbook(tmp_path: Path, recording: Any) -> None:
    path = tmp_path / "book.xlsx"
    with zipfile.ZipFile(path, "w") as package:
        package.writestr("hello.txt", "not a workbook")
    with pytest.raises(ValueError) as info:
        list(XlsxExtractor(str(path)).extract())
    assert str(info.value) == f"{path}: XLSX package is missing required member: xl/workbook.xml"
    assert recording.closed == [str(path)]


def test_every_pass_checks_and_opens_again(tmp_path: Path, recording: Any) -> None:
    path = workbook(tmp_path, TWO_SHEETS)
    reader = XlsxExtractor(path, "en")
    first, second = reader.extract(), reader._extract()
    assert recording.opened == []
    next(first)
    next(second)
    assert recording.opened == [path, path]
    assert list(first) == [] and list(second) == []
    assert recording.closed == [path, path]


@pytest.mark.parametrize("pass_name", ["extract", "_extract", "extract_target_rows"])
def test_passes_close_the_workbook(tmp_path: Path, recording: Any, pass_name: str) -> None:
    rows = {f"A{n + 2}": [f"u{n}", f"text {n}", f"Text {n}"] for n in range(20)}
    path = workbook(tmp_path, {"S": {"A1": ["id", "source", "de"], **rows}})
    reader = XlsxExtractor(path, "en")
    assert len(list(getattr(reader, pass_name)())) == 20
    assert recording.closed == [path]
    items: Iterator[Any] = getattr(reader, pass_name)()
    next(items)
    assert recording.closed == [path]
    items.close()  # type: ignore[attr-defined]
    assert recording.closed == [path, path]
    # Dropped unfinished: the workbook goes with the pass, and with it the open file.
    descriptors = open_files()
    items = getattr(reader, pass_name)()
    next(items)
    assert len(open_files()) == len(descriptors) + 1
    del items
    gc.collect()
    assert open_files() == descriptors


def open_files() -> set[str]:
    return set(os.listdir("/proc/self/fd"))


def test_a_layout_error_closes_the_workbook(tmp_path: Path, recording: Any) -> None:
    path = workbook(tmp_path, {"S": {"A1": ["de", "DE"], "A2": ["a", "b"]}})
    reader = XlsxExtractor(path)
    with pytest.raises(ValueError, match="^Duplicate language header 'de' is ambiguous$"):
        list(reader.extract())
    assert recording.closed == [path]
    assert reader.layout is None


async def test_extract_async(tmp_path: Path) -> None:
    reader = XlsxExtractor(workbook(tmp_path, TWO_SHEETS), "en")
    bridge = reader.extract_async()
    assert isinstance(bridge, AsyncExtractionBridge)
    assert [item async for item in bridge] == list(reader.extract())
    missing = XlsxExtractor(str(tmp_path / "missing.xlsx")).extract_async()
    with pytest.raises(FileNotFoundError):
        async for _ in missing:
            pass


def test_the_generic_target_column(tmp_path: Path) -> None:
    reader = XlsxExtractor(
        workbook(tmp_path, {"S": {"A1": ["source", "target"], "A2": ["Hi", "Salut"]}})
    )
    assert [(data.source, data.target) for _, data in reader.extract()] == [("Hi", "Salut")]
    assert (reader.target_locale, reader.target_locales) == (None, ())


@pytest.mark.parametrize(
    ("value", "expected"),
    [
        (None, ""),
        ("", ""),
        ("text", "text"),
        (3, "3"),
        (3.0, "3.0"),
        (0.1, "0.1"),
        (1e16, "1e+16"),
        (True, "True"),
        (datetime.date(2024, 1, 2), "2024-01-02"),
        (datetime.datetime(2024, 1, 2, 3, 4, 5), "2024-01-02 03:04:05"),
        (datetime.datetime(2024, 1, 2, 3, 4, 5, 6), "2024-01-02 03:04:05.000006"),
        (datetime.time(1, 2, 3), "01:02:03"),
        (datetime.timedelta(hours=25), "1 day, 1:00:00"),
    ],
)
def test_cell_str(value: Any, expected: str) -> None:
    assert _cell_str(value) == expected


def test_the_frame_is_shared() -> None:
    assert extraction._prepend is csv_extraction._prepend
    assert XlsxExtractor.__bases__ == (object,)


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("call", "message"),
    [
        (
            lambda: XlsxExtractor(Path("a.xlsx")),
            "str object expected; got pathlib._local.PosixPath",
        ),
        (lambda: XlsxExtractor("a.xlsx", target_locale=0), "str or None object expected; got int"),
        (
            lambda: XlsxExtractor("a.xlsx").extract(inline_placeholders=0),
            "bool object expected; got int",
        ),
        (
            lambda: XlsxExtractor("a.xlsx").extract_async(unsupported_tags=None),
            "vemra.types.content.UnsupportedTagPolicy object expected; got None",
        ),
        (
            lambda: XlsxExtractor("a.xlsx")._update_layout(None, None),
            "vemra.tabular.ResolvedTabularLayout object expected; got None",
        ),
        (lambda: extraction._validate_member_name(b"a"), "str object expected; got bytes"),
    ],
)
def test_argument_types(call: Any, message: str) -> None:
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


PROJECT = Path(__file__).resolve().parents[3]


def test_the_reader_is_the_packages_own(tmp_path: Path) -> None:
    # The spreadsheet package is only a peer of the tests and the benchmark: the package does
    # not require it, and reading a workbook never loads it.
    with (PROJECT / "pyproject.toml").open("rb") as handle:
        required = tomllib.load(handle)["project"]["dependencies"]
    names = {re.split(r"[\[<>=!~; ]", line, maxsplit=1)[0].lower() for line in required}
    assert "python-calamine" not in names and "xlsxwriter" in names
    development = (PROJECT / "requirements-dev.txt").read_text(encoding="utf-8").splitlines()
    assert any(line.startswith("python-calamine==") for line in development)
    path = workbook(tmp_path, {"Sheet1": {"A1": ["id", "source"], "A2": ["u1", "Hello"]}})
    script = (
        "import sys\n"
        "from vemra.importers import import_xlsx\n"
        f"document = import_xlsx({path!r}, 'en', progress=False)\n"
        "assert [d.source for d in document.data.values()] == ['Hello'], document.data\n"
        "assert not [m for m in sys.modules if m.startswith('python_calamine')]\n"
    )
    result = subprocess.run(
        [sys.executable, "-c", script], capture_output=True, text=True, check=False
    )
    assert result.returncode == 0, result.stderr


@pytest.mark.parametrize(
    ("header", "present"),
    [
        (["id", "English (en)", "German (de)"], "'German (de)'"),
        (["id", "en", "de-DE", "de-AT"], "'de-DE', 'de-AT'"),
    ],
)
def test_a_target_locale_without_its_column_is_refused(
    tmp_path: Path, header: list[str], present: str
) -> None:
    path = workbook(tmp_path, {"S": {"A1": header, "A2": ["a", "Save", "Speichern", "Sichern"]}})
    with pytest.raises(ValueError) as info:
        vemra.parse.xlsx(path, "en", "de", progress=False)
    assert str(info.value).endswith(
        "XLSX has no target column for 'de'; its translation columns are " + present
    )


def test_an_untranslated_table_with_a_target_locale_reads_as_before(tmp_path: Path) -> None:
    path = workbook(tmp_path, {"S": {"A1": ["id", "source"], "A2": ["a", "Save"]}})
    document = vemra.parse.xlsx(path, "en", "de", progress=False)
    assert [(u.source, u.target, u.targets) for u in document.data.values()] == [("Save", None, {})]


def rewritten(source: str, path: Path, drop: str = "", rels: tuple[str, str] = ("", "")) -> str:
    """A copy of the package at `source` without the member `drop`, its workbook
    relationships with the text rels[0] replaced by rels[1]."""
    with zipfile.ZipFile(source) as original, zipfile.ZipFile(path, "w") as copy:
        for info in original.infolist():
            if info.filename == drop:
                continue
            data = original.read(info)
            if info.filename == "xl/_rels/workbook.xml.rels" and rels[0]:
                data = data.replace(rels[0].encode(), rels[1].encode())
            copy.writestr(info, data)
    return str(path)


@pytest.mark.parametrize(
    ("drop", "rels", "message"),
    [
        ("xl/worksheets/sheet1.xml", ("", ""), "part is missing: xl/worksheets/sheet1.xml"),
        (
            "",
            ('Target="worksheets/sheet1.xml"', 'Target="../../sheet1.xml"'),
            "relationship points outside the package: ../../sheet1.xml",
        ),
        (
            "",
            (
                'Target="worksheets/sheet1.xml"',
                'Target="worksheets/sheet1.xml" TargetMode="External"',
            ),
            "relationship points outside the package: worksheets/sheet1.xml",
        ),
        ("", ('Id="rId1"', 'Id="rId9"'), "relationship 'rId1' does not resolve"),
    ],
)
def test_a_worksheet_without_its_part_is_refused(
    tmp_path: Path, drop: str, rels: tuple[str, str], message: str
) -> None:
    source = workbook(tmp_path, {"S": {"A1": ["source", "target"], "A2": ["Hi", "Salut"]}})
    path = rewritten(source, tmp_path / "broken.xlsx", drop, rels)
    with pytest.raises(ValueError) as info:
        vemra.parse.xlsx(path, progress=False)
    assert str(info.value) == f"{path}: XLSX worksheet 'S' {message}"


def test_a_broken_sheet_that_is_not_read_is_left_alone(tmp_path: Path) -> None:
    source = workbook(
        tmp_path,
        {"S": {"A1": ["source", "target"], "A2": ["Hi", "Salut"]}, "T": {"A1": ["x"]}},
    )
    path = rewritten(source, tmp_path / "broken.xlsx", "xl/worksheets/sheet2.xml")
    document = vemra.parse.xlsx(path, progress=False)
    assert [(u.source, u.target) for u in document.data.values()] == [("Hi", "Salut")]
