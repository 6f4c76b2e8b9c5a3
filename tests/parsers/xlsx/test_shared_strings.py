"""The shared-strings table as the reader resolves it: every item's text against a whole-tree
lxml reading of the same table, small tables and one that moves to disk, and the rows that come
before the table is read to its end."""

from __future__ import annotations

import os
import random
import zipfile
from pathlib import Path
from typing import Any

import pytest
from lxml import etree

from vemra.parsers.xlsx.extraction import XlsxExtractor
from vemra.parsers.xlsx.workbook import _checked_text, _runs_text

from .test_streaming import MAIN, inline, package, streamed


def lxml_texts(table: str) -> list[str]:
    """Each string item's text as a pull parse over lxml takes it: every element named `si`
    in the order it ends, its text by the rule the regeneration shares, each finished item
    emptied and its earlier siblings dropped, as a reader that holds one item at a time does."""
    parser: Any = etree.XMLPullParser(
        events=("end",), tag=("{*}si",), resolve_entities=False, no_network=True, load_dtd=False
    )
    data = table.encode()
    texts = []
    for start in range(0, len(data) + 1, 65536):
        if start < len(data):
            parser.feed(data[start : start + 65536])
        else:
            parser.close()
        for _, element in parser.read_events():
            texts.append(_checked_text(_runs_text(element), "XLSX shared string"))
            element.clear()
            parent = element.getparent()
            if parent is not None:
                while element.getprevious() is not None:
                    del parent[0]
    return texts


def indexed_package(path: Path, table: str, indices: list[str]) -> str:
    """A workbook whose row n holds an inline "k" and the shared string `indices[n]`."""
    sheet = "".join(
        f'<row r="{row}">{inline(f"A{row}", "k")}<c r="B{row}" t="s"><v>{index}</v></c></row>'
        for row, index in enumerate(indices, start=1)
    )
    path_text = package(path, sheet, [])
    with zipfile.ZipFile(path_text) as archive:
        members = {name: archive.read(name) for name in archive.namelist()}
    members["xl/sharedStrings.xml"] = table.encode()
    with zipfile.ZipFile(path_text, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in members.items():
            archive.writestr(name, data)
    return path_text


def expected_rows(texts: list[str], indices: list[int]) -> list[list[str]]:
    return [["k", texts[index]] for index in indices]


def sst(items: str) -> str:
    return f'<sst xmlns="{MAIN}">{items}</sst>'


TABLES = {
    "plain and spaces": sst(
        '<si><t>Hello</t></si><si><t xml:space="preserve">  two  spaces </t></si>'
        "<si><t>\n\tlead</t></si>"
    ),
    "rich text runs": sst(
        '<si><r><rPr><b/><sz val="11"/></rPr><t>Bold</t></r><r><t xml:space="preserve"> and'
        " plain</t></r></si><si><t>own </t><r><t>run</t></r></si>"
    ),
    "phonetic runs": sst(
        '<si><t>漢字</t><rPh sb="0" eb="2"><t>かんじ</t></rPh><phoneticPr fontId="1"/></si>'
        '<si><r><t>東京</t></r><rPh sb="0" eb="1"><t>とう</t></rPh></si>'
    ),
    "empty items": sst('<si/><si><t/></si><si><t xml:space="preserve"></t></si><si></si>'),
    "escapes": sst(
        "<si><t>a_x000D_b</t></si><si><t>_xD83D__xDE00_ pair</t></si><si><t>_xd83d_ alone</t></si>"
        "<si><t>_x005F_x0041_</t></si><si><t>_x41_ _x00e9_ _x0000_</t></si>"
        "<si><t>_xDE00__xD83D_</t></si><si><t>_xD83D__xD83D__xDE00_</t></si>"
        "<si><r><t>_x00</t></r><r><t>41_ split</t></r></si><si><t>_x_x0042_</t></si>"
    ),
    "references and sections": sst(
        "<si><t>&lt;b&gt; &amp; &quot;q&quot; &#x41;&#66;&#13;</t></si>"
        "<si><t><![CDATA[<i>raw</i>]]> after</t></si>"
    ),
    "line ends": sst("<si><t>a\r\nb\rc\n\rd</t></si><si><t><![CDATA[x\r\ny]]></t></si>"),
    "leading text only": sst(
        "<si><t>a<!--note-->b</t></si><si><t>c<x/>d</t></si><si><t>e<?pi x?>f</t></si>"
        "<si>loose<t>in</t>tail</si><si><x><t>deep</t></x><t>near</t></si>"
    ),
    "nested items": sst(
        "<si><t>a</t><si><t>b</t></si><t>c</t></si>"
        "<si><r><t>d</t><si><t>e</t></si><t>f</t></r><t>g</t></si>"
        "<si><t>h<si><t>i</t></si>j</t></si>"
    ),
    "namespaces and depth": (
        '<x:sst xmlns:x="urn:other"><x:si><x:t>prefixed</x:t></x:si>'
        "<holder><si><t>held</t></si></holder><si><t>bare</t></si></x:sst>"
    ),
    "limits": sst(
        f"<si><t>{'z' * 32767}</t></si><si><t>{'_x0041_' * 5000}</t></si>"
        f"<si><t>{'ü' * 32767}</t></si>"
    ),
}


@pytest.mark.parametrize("table", list(TABLES.values()), ids=list(TABLES))
def test_item_texts_match_the_lxml_reading(tmp_path: Path, table: str) -> None:
    texts = lxml_texts(table)
    # Each item in order, then again in reverse, so that a lookup both reads ahead and goes back.
    order = list(range(len(texts))) + list(reversed(range(len(texts))))
    path = indexed_package(tmp_path / "table.xlsx", table, [str(index) for index in order])
    assert streamed(path) == expected_rows(texts, order)


BIG_TEXTS = [f"source text {index} with ünïcödé " * 4 for index in range(80_000)]
BIG_TABLE = sst("".join(f"<si><t>{text}</t></si>" for text in BIG_TEXTS))


def test_a_table_on_disk_matches_the_lxml_reading(tmp_path: Path) -> None:
    # Past the table's memory budget: later lookups go back to items that moved to disk.
    table = BIG_TABLE
    assert len(table.encode()) > 9 * 1024 * 1024
    chooser = random.Random(7)
    order = [index if index % 3 else chooser.randrange(index + 1) for index in range(80_000)]
    path = indexed_package(tmp_path / "big.xlsx", table, [str(index) for index in order])
    assert streamed(path) == expected_rows(lxml_texts(table), order)


def spool_files(folder: Path) -> list[str]:
    """The files under `folder` this process holds open (an anonymous one has no name but its
    folder)."""
    found = []
    for name in os.listdir("/proc/self/fd"):
        try:
            target = os.readlink(f"/proc/self/fd/{name}")
        except OSError:
            continue
        if target.startswith(str(folder) + os.sep):
            found.append(target)
    return found


@pytest.mark.parametrize("ending", ["read to the end", "left early", "failed"])
def test_the_table_file_is_gone_however_the_read_ends(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch, ending: str
) -> None:
    spool = tmp_path / "spool"
    spool.mkdir()
    indices = [str(index) for index in range(80_000)]
    if ending == "failed":
        indices.append("80000")
    path = indexed_package(tmp_path / "big.xlsx", BIG_TABLE, indices)
    monkeypatch.setenv("TMPDIR", str(spool))
    rows = XlsxExtractor(path)._rows()
    for _ in range(60_000):
        next(rows)
    # Well past its memory budget, the table is in its file.
    assert len(spool_files(spool)) == 1
    if ending == "left early":
        rows.close()
    elif ending == "failed":
        with pytest.raises(ValueError, match="XLSX shared string index 80000 does not resolve"):
            list(rows)
    else:
        assert len(list(rows)) == 20_000
    assert spool_files(spool) == []
    assert os.listdir(spool) == []


def test_a_table_that_cannot_move_to_disk_fails_with_the_os_error(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    path = indexed_package(tmp_path / "big.xlsx", BIG_TABLE, ["0", "79999"])
    missing = tmp_path / "missing"
    monkeypatch.setenv("TMPDIR", str(missing))
    with pytest.raises(OSError) as info:
        streamed(path)
    assert type(info.value) is FileNotFoundError
    assert info.value.filename == str(missing)


@pytest.mark.parametrize(
    ("value", "message"),
    [
        (" 1 ", None),
        ("01", None),
        ("2", "XLSX shared string index 2 does not resolve"),
        ("99999999999999999999999", "XLSX shared string index 99999999999999999999999 does not resolve"),
        ("-1", "XLSX shared string index '-1' is not a number"),
        ("1.0", "XLSX shared string index '1.0' is not a number"),
    ],
)
def test_indices_as_the_reader_reads_them(tmp_path: Path, value: str, message: str | None) -> None:
    table = sst("<si><t>zero</t></si><si><t>one</t></si>")
    path = indexed_package(tmp_path / "index.xlsx", table, ["0", value])
    if message is None:
        assert streamed(path) == [["k", "zero"], ["k", "one"]]
        return
    with pytest.raises(ValueError) as info:
        streamed(path)
    assert str(info.value).startswith(f"{path}: {message}")


@pytest.mark.parametrize(
    ("tail", "message"),
    [
        ("<si><t>a&e;b</t></si></sst>", "XLSX package cannot be read: "),
        ("<si><t>open</t></si>", "XLSX package cannot be read: "),
        (f"<si><t>{'y' * 32768}</t></si></sst>", "XLSX shared string exceeds Excel's 32767-"),
    ],
    ids=["undeclared entity", "unclosed", "long text"],
)
def test_the_first_rows_come_before_a_late_fault_of_the_table(
    tmp_path: Path, tail: str, message: str
) -> None:
    # The table is read as far as the rows need it, and to its end once they end: a fault
    # after the strings in use still fails the read, after the rows before it.
    items = "".join(f"<si><t>text {index}</t></si>" for index in range(2000))
    table = f'<sst xmlns="{MAIN}">{items}{tail}'
    path = indexed_package(tmp_path / "late.xlsx", table, ["0", "1"])
    rows = XlsxExtractor(path)._rows()
    assert next(rows) == ["k", "text 0"]
    assert next(rows) == ["k", "text 1"]
    with pytest.raises(ValueError) as info:
        next(rows)
    assert str(info.value).startswith(f"{path}: {message}")


def test_a_table_no_cell_uses_is_not_read(tmp_path: Path) -> None:
    path = indexed_package(tmp_path / "unused.xlsx", sst("<si><t>a&e;b</t></si>"), [])
    with zipfile.ZipFile(path) as archive:
        members = {name: archive.read(name) for name in archive.namelist()}
    sheet = f'<worksheet xmlns="{MAIN}"><sheetData><row>{inline("A1", "only")}</row>'
    members["xl/worksheets/sheet1.xml"] = (sheet + "</sheetData></worksheet>").encode()
    with zipfile.ZipFile(path, "w") as archive:
        for name, data in members.items():
            archive.writestr(name, data)
    assert streamed(path) == [["only"]]
