"""What XLSX regeneration refuses before anything is written: hostile packages (limits, names,
encrypted or linked members, lying sizes), unresolvable worksheets, bad rows and cells; and the
shared strings' spool, made only at the first lookup and gone on every way out."""

from __future__ import annotations

import os
import re
import subprocess
import sys
import tempfile
import textwrap
import threading
import zipfile
from pathlib import Path
from random import Random
from typing import Any

import pytest
from lxml import etree

from tests.exporters.xlsx_packages import (
    Member,
    package,
    relationships_xml,
    shared_strings_xml,
    sheet_xml,
    workbook_xml,
    zip_bytes,
)
from vemra.data.structure import BaseStructure, Data, StreamingStructure
from vemra.exporters import regen
from vemra.exporters.idml import _BoundedReader
from vemra.exporters.regen import regen_xlsx
from vemra.exporters.regen._xlsx_package import (
    _BoundedWriter,
    _parse_bounded_xml_member,
    _preflight_xlsx_package,
    _read_xlsx_member,
    _SharedStringStore,
)
from vemra.io.atomic import AsyncExportCancelled

DOCUMENT = BaseStructure("en", "fr", {"xlsx:0": Data("a", target="A")})
HEADER = (
    '<row r="1"><c r="A1" t="inlineStr"><is><t>source</t></is></c>'
    '<c r="B1" t="inlineStr"><is><t>target</t></is></c></row>'
)
ROWS = HEADER + '<row r="2"><c r="A2" t="inlineStr"><is><t>a</t></is></c></row>'

pytestmark = pytest.mark.usefixtures("private_tempdir")


def spools() -> set[str]:
    return {
        name for name in os.listdir(tempfile.gettempdir()) if name.startswith("vemra-xlsx-regen-")
    }


@pytest.fixture
def no_spool_left() -> Any:
    before = spools()
    yield
    assert spools() == before


def refused(tmp_path: Path, data: bytes, **keywords: Any) -> str:
    original = tmp_path / "in.xlsx"
    original.write_bytes(data)
    output = tmp_path / "out.xlsx"
    with pytest.raises(ValueError) as raised:
        regen_xlsx(DOCUMENT, original, output, **keywords)
    assert sorted(path.name for path in tmp_path.iterdir()) == ["in.xlsx"]
    return str(raised.value)


# ---------------------------------------------------------------------------------------------
# Package preflight


def big(name: str, size: int, packed: int, **fields: Any) -> Member:
    return Member(name, b"", file_size=size, compress_size=packed, **fields)


PREFLIGHT_REFUSALS = [
    (
        "duplicate",
        [Member("xl/a.xml", b"x"), Member("xl/a.xml", b"x")],
        "duplicate XLSX ZIP entry: xl/a.xml",
    ),
    ("encrypted", [Member("docProps/x", b"x", flag_bits=0x801)], "encrypted XLSX ZIP entries"),
    (
        "symbolic-link",
        [Member("xl/link", b"x", external_attr=0o120777 << 16)],
        "symbolic-link XLSX ZIP entry is not supported: xl/link",
    ),
    ("directory-with-data", [Member("xl/d/", b"x")], "XLSX directory entry contains data: xl/d/"),
    (
        "member-size",
        [big("xl/big.bin", 2147483649, 2147484)],
        "XLSX ZIP entry exceeds its size limit: xl/big.bin",
    ),
    (
        "shared-strings-size",
        [big("xl/sharedStrings.xml", 536870913, 536871)],
        "XLSX sharedStrings.xml exceeds its decompression limit",
    ),
    (
        "uncompressed-total",
        [big(f"xl/m{index}.bin", 2000000000, 2000000) for index in range(5)],
        "XLSX package exceeds its decompression limit",
    ),
    (
        "compressed-total",
        [big(f"xl/m{index}.bin", 1000, 1000000000) for index in range(3)],
        "XLSX package exceeds its compressed size limit",
    ),
    (
        "ratio",
        [big("xl/r.bin", 1001, 1)],
        "suspicious compression ratio in XLSX ZIP entry: xl/r.bin",
    ),
    (
        "data-from-nothing",
        [big("xl/r.bin", 1, 0)],
        "suspicious compression ratio in XLSX ZIP entry",
    ),
    ("nul-in-name", [Member("xl/a\x00.xml", b"x")], "unsafe XLSX ZIP entry: 'xl/a\\x00.xml'"),
]


@pytest.mark.parametrize(
    ("members", "message"),
    [case[1:] for case in PREFLIGHT_REFUSALS],
    ids=[case[0] for case in PREFLIGHT_REFUSALS],
)
def test_the_preflight_refuses_before_anything_is_read(
    members: list[Member], message: str, tmp_path: Path, no_spool_left: None
) -> None:
    data = zip_bytes([*members, Member("xl/workbook.xml", b"<")])
    assert refused(tmp_path, data).startswith(message)


@pytest.mark.parametrize(
    ("name", "quoted"),
    [
        ("", "''"),
        ("/", "'/'"),
        ("/xl/a.xml", "'/xl/a.xml'"),
        ("xl\\a.xml", "'xl\\\\a.xml'"),
        ("a//b", "'a//b'"),
        ("a/./b", "'a/./b'"),
        ("../x", "'../x'"),
        ("a/..", "'a/..'"),
        ("C:/x", "'C:/x'"),
        ("a:", "'a:'"),
        ("xl//", "'xl//'"),
        ("it's\n/../x", '"it\'s\\n/../x"'),
        ("x" * 4097, repr("x" * 4097)),
    ],
)
def test_unsafe_names_are_refused_quoted(name: str, quoted: str, tmp_path: Path) -> None:
    data = zip_bytes([Member(name, b"")])
    assert refused(tmp_path, data) == "unsafe XLSX ZIP entry: " + quoted


def test_the_name_check_comes_before_the_duplicate_check(tmp_path: Path) -> None:
    data = zip_bytes([Member("a/../b", b""), Member("a/../b", b"")])
    assert refused(tmp_path, data) == "unsafe XLSX ZIP entry: 'a/../b'"
    data = zip_bytes([Member("xl/a", b"", flag_bits=0x801), Member("xl/a", b"")])
    assert refused(tmp_path, data) == "encrypted XLSX ZIP entries are not supported"


def test_what_is_at_each_limit_passes(tmp_path: Path) -> None:
    members = [
        Member("xl/", b""),
        Member("xl/worksheets/sheet1.xml", b""),
        Member("x" * 4096, b""),
        big("xl/ratio.bin", 1000, 1),
        big("xl/sharedStrings.xml", 536870912, 536871),
        Member("xl/empty.bin", b"", file_size=0, compress_size=0),
    ]
    path = tmp_path / "in.xlsx"
    path.write_bytes(zip_bytes(members))
    assert _preflight_xlsx_package(path) == [str(member.name) for member in members]


def test_entries_are_counted_before_the_archive_opens(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    monkeypatch.setattr(regen, "_MAX_ZIP_ENTRIES", 5)
    path = tmp_path / "in.xlsx"
    path.write_bytes(zip_bytes([Member(f"xl/{index}", b"") for index in range(5)]))
    assert len(_preflight_xlsx_package(path)) == 5
    path.write_bytes(zip_bytes([Member(f"xl/{index}", b"") for index in range(6)]))
    assert refused(tmp_path, path.read_bytes()) == "XLSX package has more than 5 ZIP entries"


def test_a_hundred_thousand_and_one_records_fail_early(tmp_path: Path) -> None:
    members = [Member(f"{index}", b"") for index in range(100001)]
    # The 100,001st record fails however its name would fare.
    members[-1] = Member("", b"")
    assert refused(tmp_path, zip_bytes(members)) == "XLSX package has more than 100000 ZIP entries"
    path = tmp_path / "in.xlsx"
    path.write_bytes(zip_bytes(members[:100000]))
    assert len(_preflight_xlsx_package(path)) == 100000


def test_a_package_file_over_the_compressed_limit(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    data = package(ROWS)
    monkeypatch.setattr(regen, "_MAX_COMPRESSED_BYTES", len(data) - 1)
    assert refused(tmp_path, data) == "XLSX package exceeds its compressed size limit"


def test_a_file_that_is_no_package(tmp_path: Path) -> None:
    original = tmp_path / "in.xlsx"
    original.write_bytes(b"no zip at all, just some text")
    with pytest.raises(zipfile.BadZipFile):
        regen_xlsx(DOCUMENT, original, tmp_path / "out.xlsx")
    assert sorted(path.name for path in tmp_path.iterdir()) == ["in.xlsx"]


# ---------------------------------------------------------------------------------------------
# Bounded streams and small members


class Chunks:
    def __init__(self, data: bytes) -> None:
        self.data = data
        self.asked: list[int] = []

    def read(self, size: int = -1) -> bytes:
        self.asked.append(size)
        chunk = self.data[:size]
        self.data = self.data[size:]
        return chunk


def test_a_bounded_reader_asks_one_byte_past_its_limit_at_most() -> None:
    stream = Chunks(b"0123456789")
    reader = _BoundedReader(stream, 10, "XLSX thing", None)
    assert reader.read() == b"0123456789"
    assert reader.read(5) == b""
    assert stream.asked == [11, 1]
    reader = _BoundedReader(Chunks(b"0123456789A"), 10, "XLSX thing", None)
    assert reader.read(4) == b"0123"
    with pytest.raises(ValueError, match="^XLSX thing exceeds its decompression limit$"):
        reader.read(100)


def test_a_bounded_writer_refuses_a_write_whole() -> None:
    written: list[bytes] = []

    class Sink:
        def write(self, value: bytes) -> int:
            written.append(value)
            return len(value)

    writer = _BoundedWriter(Sink(), 10, "XLSX worksheet x", None)
    assert writer.write(b"abcd") == 4
    assert writer.write(b"efghij") == 6
    with pytest.raises(ValueError, match="^XLSX worksheet x exceeds its output size limit$"):
        writer.write(b"k")
    assert written == [b"abcd", b"efghij"]
    assert writer.bytes_written == 10


def test_bounded_streams_poll_the_token() -> None:
    token = threading.Event()
    token.set()
    with pytest.raises(AsyncExportCancelled):
        _BoundedReader(Chunks(b"x"), 10, "x", token).read(1)
    with pytest.raises(AsyncExportCancelled):
        _BoundedWriter(Chunks(b""), 10, "x", token).write(b"x")  # type: ignore[arg-type]


@pytest.mark.compiled
def test_argument_types_are_checked(tmp_path: Path) -> None:
    with pytest.raises(TypeError, match="^int object expected; got str$"):
        _BoundedReader(Chunks(b""), "10", "x", None)  # type: ignore[arg-type]
    with pytest.raises(TypeError, match="^str object expected; got int$"):
        _BoundedWriter(Chunks(b""), 10, 1, None)  # type: ignore[arg-type]
    with pytest.raises(TypeError, match="^bool object expected; got int$"):
        regen_xlsx(DOCUMENT, "a", "b", include_header_as_data=1)  # type: ignore[arg-type]


def test_whole_member_reads(tmp_path: Path) -> None:
    path = tmp_path / "in.xlsx"
    short = Member("xl/short.xml", b"<a/>", file_size=10, compress_size=4)
    path.write_bytes(zip_bytes([Member("xl/a.xml", b"<a>&amp;</a>"), short]))
    with zipfile.ZipFile(path) as archive:
        info = archive.getinfo("xl/a.xml")
        assert _read_xlsx_member(archive, info, 12, "XLSX a", None) == b"<a>&amp;</a>"
        with pytest.raises(ValueError, match="^XLSX a exceeds its decompression limit$"):
            _read_xlsx_member(archive, info, 11, "XLSX a", None)
        with pytest.raises(ValueError, match="^XLSX s size does not match its directory record$"):
            _read_xlsx_member(archive, archive.getinfo("xl/short.xml"), 100, "XLSX s", None)


def test_small_members_load_no_dtd_and_expand_no_entity(tmp_path: Path) -> None:
    xml = (
        b'<?xml version="1.0"?><!DOCTYPE a SYSTEM "http://127.0.0.1:9/x.dtd" '
        b'[<!ENTITY e "expanded">]><a>&e;</a>'
    )
    path = tmp_path / "in.xlsx"
    path.write_bytes(zip_bytes([Member("xl/a.xml", xml)]))
    with zipfile.ZipFile(path) as archive:
        root = _parse_bounded_xml_member(archive, archive.getinfo("xl/a.xml"), 1000, "a", None)
    assert root.text is None
    assert etree.tostring(root) == b"<a>&e;</a>"


# ---------------------------------------------------------------------------------------------
# Worksheet selection


def workbook(
    sheets: tuple[tuple[str, str], ...], relationships: tuple[tuple[str, ...], ...]
) -> bytes:
    return zip_bytes(
        [
            Member("xl/workbook.xml", workbook_xml(*sheets)),
            Member("xl/_rels/workbook.xml.rels", relationships_xml(*relationships)),  # type: ignore[arg-type]
            Member("xl/worksheets/sheet2.xml", sheet_xml(ROWS)),
            Member("xl/styles.xml", b"<styleSheet/>"),
            Member("xl/dir/", b""),
        ]
    )


WORKSHEET_REFUSALS = [
    (
        "missing-workbook",
        zip_bytes([Member("xl/x", b"")]),
        {},
        "XLSX package is missing required member: xl/workbook.xml",
    ),
    (
        "no-sheets",
        zip_bytes([Member("xl/workbook.xml", workbook_xml())]),
        {},
        "XLSX workbook does not contain worksheets",
    ),
    (
        "no-relationship-id",
        workbook((("Data", ""),), ()),
        {},
        "XLSX worksheet relationship is missing",
    ),
    (
        "missing-relationships",
        zip_bytes([Member("xl/workbook.xml", workbook_xml(("Data", "rId1")))]),
        {},
        "XLSX package is missing required member: xl/_rels/workbook.xml.rels",
    ),
    (
        "unknown-relationship",
        workbook((("Data", "rId9"),), (("rId1", "worksheets/sheet2.xml"),)),
        {},
        "XLSX worksheet relationship 'rId9' does not resolve",
    ),
    (
        "empty-target",
        workbook((("Data", "rId1"),), (("rId1", ""),)),
        {},
        "XLSX worksheet relationship 'rId1' does not resolve",
    ),
    (
        "external",
        workbook((("Data", "rId1"),), (("rId1", "worksheets/sheet2.xml", "External"),)),
        {},
        "external XLSX worksheet relationships are not supported",
    ),
    (
        "external-without-target",
        workbook((("Data", "rId1"),), (("rId1", "", "EXTERNAL"),)),
        {},
        "external XLSX worksheet relationships are not supported",
    ),
    (
        "escaping",
        workbook((("Data", "rId1"),), (("rId1", "../styles.xml"),)),
        {},
        "XLSX worksheet relationship escapes the workbook directory: 'styles.xml'",
    ),
    (
        "unsafe",
        workbook((("Data", "rId1"),), (("rId1", "../../x.xml"),)),
        {},
        "unsafe XLSX ZIP entry: '../x.xml'",
    ),
    (
        "missing-member",
        workbook((("Data", "rId1"),), (("rId1", "worksheets/sheet9.xml"),)),
        {},
        "XLSX worksheet relationship resolves to a missing member: 'xl/worksheets/sheet9.xml'",
    ),
    (
        "directory-member",
        workbook((("Data", "rId1"),), (("rId1", "/xl/dir/"),)),
        {},
        "XLSX worksheet relationship resolves to a missing member: 'xl/dir/'",
    ),
    (
        "name-case-counts",
        workbook((("Data", "rId1"),), (("rId1", "worksheets/sheet2.xml"),)),
        {"sheet_name": "data"},
        "XLSX sheet 'data' does not resolve",
    ),
    (
        "index-below",
        workbook((("Data", "rId1"),), (("rId1", "worksheets/sheet2.xml"),)),
        {"sheet_index": -1},
        "XLSX sheet index -1 does not resolve",
    ),
    (
        "index-past",
        workbook((("Data", "rId1"),), (("rId1", "worksheets/sheet2.xml"),)),
        {"sheet_index": 1},
        "XLSX sheet index 1 does not resolve",
    ),
]


@pytest.mark.parametrize(
    ("data", "keywords", "message"),
    [case[1:] for case in WORKSHEET_REFUSALS],
    ids=[case[0] for case in WORKSHEET_REFUSALS],
)
def test_worksheet_selection_refusals(
    data: bytes, keywords: dict[str, Any], message: str, tmp_path: Path, no_spool_left: None
) -> None:
    assert refused(tmp_path, data, **keywords) == message


@pytest.mark.parametrize(
    "target", ["worksheets/sheet2.xml", "/xl/worksheets/sheet2.xml", "../xl/worksheets/sheet2.xml"]
)
def test_relationship_targets_resolve(target: str, tmp_path: Path) -> None:
    original = tmp_path / "in.xlsx"
    original.write_bytes(workbook((("Data", "rId1"),), (("rId1", target),)))
    regen_xlsx(DOCUMENT, original, tmp_path / "out.xlsx")
    with zipfile.ZipFile(tmp_path / "out.xlsx") as archive:
        assert b"<t>A</t>" in archive.read("xl/worksheets/sheet2.xml")


def test_the_sheet_name_decides_alone(tmp_path: Path) -> None:
    original = tmp_path / "in.xlsx"
    original.write_bytes(
        workbook(
            (("Hidden", "rId2"), ("Data", "rId1")),
            (("rId1", "worksheets/sheet2.xml"), ("rId2", "worksheets/sheet9.xml")),
        )
    )
    regen_xlsx(DOCUMENT, original, tmp_path / "out.xlsx", sheet_name="Data", sheet_index=5)
    (tmp_path / "out.xlsx").unlink()
    # Without a name, index 0 is the first sheet, whose member is missing.
    message = refused(tmp_path, original.read_bytes())
    assert message.endswith("missing member: 'xl/worksheets/sheet9.xml'")


def test_a_worksheet_over_its_limit(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    data = package(ROWS)
    size = len(sheet_xml(ROWS))
    monkeypatch.setattr(regen, "_MAX_WORKSHEET_XML_BYTES", size - 1)
    message = refused(tmp_path, data)
    assert message == "XLSX worksheet exceeds its decompression limit: xl/worksheets/sheet1.xml"
    monkeypatch.setattr(regen, "_MAX_WORKSHEET_XML_BYTES", size)
    original = tmp_path / "in.xlsx"
    regen_xlsx(DOCUMENT, original, tmp_path / "out.xlsx")


def test_a_worksheet_shorter_than_its_record(tmp_path: Path) -> None:
    sheet = sheet_xml("")
    data = zip_bytes(
        [
            Member("xl/workbook.xml", workbook_xml(("Data", "rId1"))),
            Member("xl/_rels/workbook.xml.rels", relationships_xml(("rId1", "worksheets/s.xml"))),
            Member("xl/worksheets/s.xml", sheet, file_size=len(sheet) + 5),
        ]
    )
    message = refused(tmp_path, data)
    assert message == "XLSX worksheet size does not match its directory record: xl/worksheets/s.xml"


# ---------------------------------------------------------------------------------------------
# Rows and cells as read


def cell(reference: str, text: str = "x") -> str:
    attribute = f' r="{reference}"' if reference else ""
    return f'<c{attribute} t="inlineStr"><is><t>{text}</t></is></c>'


ROW_REFUSALS = [
    ("duplicate", cell("B1") + cell("B1"), "XLSX row contains duplicate cell column B"),
    ("beyond-xfd", cell("XFE1"), "XLSX cell column exceeds the 16384-column worksheet limit"),
    (
        "four-letters",
        cell("ABCD1"),
        "Column reference 'ABCD' must use spreadsheet letters such as A or AB",
    ),
    ("long-cell", cell("A1", "x" * 32768), "XLSX cell exceeds Excel's 32767-character limit"),
    (
        "long-value",
        '<c r="B1"><v>' + "1" * 32768 + "</v></c>",
        "XLSX cell exceeds Excel's 32767-character limit",
    ),
    ("too-many-cells", "<c/>" * 16385, "XLSX row has more than 16384 cells"),
]


@pytest.mark.parametrize(
    ("cells", "message"),
    [case[1:] for case in ROW_REFUSALS],
    ids=[case[0] for case in ROW_REFUSALS],
)
@pytest.mark.parametrize("where", ["header", "data"])
def test_bad_rows_are_refused(cells: str, message: str, where: str, tmp_path: Path) -> None:
    rows = f"<row>{cells}</row>" if where == "header" else HEADER + f'<row r="2">{cells}</row>'
    assert refused(tmp_path, package(rows)) == message


def test_rows_at_their_limits_pass(tmp_path: Path) -> None:
    rows = HEADER + '<row r="2">' + "<c/>" * 16383 + cell("XFD2", "y" * 32767) + "</row>"
    original = tmp_path / "in.xlsx"
    original.write_bytes(package(rows))
    regen_xlsx(DOCUMENT, original, tmp_path / "out.xlsx")
    assert (tmp_path / "out.xlsx").exists()


def test_a_row_of_other_elements_is_bounded_as_it_arrives(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    monkeypatch.setattr(regen, "_MAX_XML_RECORD_ELEMENTS", 100)
    rows = "<row>" + "<x/>" * 100 + "</row>"
    assert refused(tmp_path, package(rows)) == "XML record has more than 100 elements"


# ---------------------------------------------------------------------------------------------
# Shared strings


def store_package(tmp_path: Path, strings: bytes | None, **member: Any) -> zipfile.ZipFile:
    members = [Member("xl/workbook.xml", b"<w/>")]
    if strings is not None:
        members.append(Member("xl/sharedStrings.xml", strings, **member))
    path = tmp_path / "store.xlsx"
    path.write_bytes(zip_bytes(members))
    return zipfile.ZipFile(path)


def open_store(
    archive: zipfile.ZipFile, token: threading.Event | None = None
) -> _SharedStringStore:
    info = archive.NameToInfo.get("xl/sharedStrings.xml")
    return _SharedStringStore(archive, info, token)


def test_the_spool_is_made_at_the_first_lookup_only(tmp_path: Path, no_spool_left: None) -> None:
    before = spools()
    with store_package(tmp_path, shared_strings_xml("<t>a</t>", "<t>b</t>")) as archive:
        with open_store(archive) as store:
            assert store.get(-1) == ""
            assert spools() == before
            assert store.get(1) == "b"
            made = spools() - before
            assert len(made) == 1
            assert os.listdir(os.path.join(tempfile.gettempdir(), made.pop())) == [
                "shared-strings.sqlite3"
            ]
            assert store.get(2) == ""
            assert 2 not in store._cache
        assert spools() == before
        store.close()


def test_no_shared_strings_member_makes_no_spool(tmp_path: Path, no_spool_left: None) -> None:
    before = spools()
    with store_package(tmp_path, None) as archive, open_store(archive) as store:
        assert store.get(0) == ""
        assert spools() == before


@pytest.mark.parametrize(
    ("item", "text"),
    [
        ("<t>a</t>", "a"),
        ("<r><rPr><b/></rPr><t>a</t></r><r><t>b</t></r>", "ab"),
        # The importer leaves phonetic runs out of the text, and so does regeneration, so that
        # a header or an id cell reads the same on both sides.
        ("<t>x</t><rPh sb='0' eb='1'><t>y</t></rPh>", "x"),
        ("", ""),
        ("<t/>", ""),
        ("<t> a\n</t>", " a\n"),
        ("<t>_x0041_</t>", "A"),
    ],
)
def test_shared_string_texts(item: str, text: str, tmp_path: Path) -> None:
    with store_package(tmp_path, shared_strings_xml(item, "<t>next</t>")) as archive:
        with open_store(archive) as store:
            assert store.get(0) == text
            assert store.get(1) == "next"


def test_strings_in_another_namespace_are_no_entries(tmp_path: Path) -> None:
    strings = shared_strings_xml("<t>a</t>", namespace="urn:other")
    with store_package(tmp_path, strings) as archive, open_store(archive) as store:
        assert store.get(0) == ""


def test_the_cache_keeps_the_last_256_lookups(tmp_path: Path) -> None:
    strings = shared_strings_xml(*(f"<t>s{index}</t>" for index in range(300)))
    with store_package(tmp_path, strings) as archive, open_store(archive) as store:
        for index in range(256):
            store.get(index)
        store.get(0)
        store.get(256)
        assert len(store._cache) == 256
        assert 1 not in store._cache
        assert list(store._cache)[-2:] == [0, 256]
        assert store.get(1) == "s1"


@pytest.mark.parametrize("count", [1000, 1001])
def test_batches_of_a_thousand(count: int, tmp_path: Path) -> None:
    strings = shared_strings_xml(*(f"<t>s{index}</t>" for index in range(count)))
    with store_package(tmp_path, strings) as archive, open_store(archive) as store:
        assert store.get(count - 1) == f"s{count - 1}"
        assert store.get(count) == ""


STORE_FAILURES = [
    (
        "too-many",
        shared_strings_xml("<t>a</t>", "<t>b</t>", "<t>c</t>"),
        {},
        "XLSX sharedStrings.xml has more than 2 entries",
    ),
    (
        "long-string",
        shared_strings_xml("<t>" + "x" * 32768 + "</t>"),
        {},
        "XLSX shared string exceeds Excel's 32767-character limit",
    ),
    (
        "short-member",
        shared_strings_xml("<t>a</t>"),
        {"file_size": 500},
        "XLSX sharedStrings.xml size does not match its directory record",
    ),
]


@pytest.mark.parametrize(
    ("strings", "member", "message"),
    [case[1:] for case in STORE_FAILURES],
    ids=[case[0] for case in STORE_FAILURES],
)
def test_a_failed_load_closes_the_store_and_is_not_retried(
    strings: bytes,
    member: dict[str, Any],
    message: str,
    tmp_path: Path,
    monkeypatch: pytest.MonkeyPatch,
    no_spool_left: None,
) -> None:
    monkeypatch.setattr(regen, "_MAX_SHARED_STRINGS", 2)
    with store_package(tmp_path, strings, **member) as archive, open_store(archive) as store:
        with pytest.raises(ValueError, match="^" + message + "$"):
            store.get(0)
        assert store._connection is None
        assert store.get(0) == ""
        store.close()


def test_a_shared_string_limit_reached_exactly_loads(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    monkeypatch.setattr(regen, "_MAX_SHARED_STRINGS", 2)
    strings = shared_strings_xml("<t>a</t>", "<t>" + "x" * 32767 + "</t>")
    with store_package(tmp_path, strings) as archive, open_store(archive) as store:
        assert len(store.get(1)) == 32767


def test_cancelling_a_load(tmp_path: Path, no_spool_left: None) -> None:
    token = threading.Event()
    token.set()
    with store_package(tmp_path, shared_strings_xml("<t>a</t>")) as archive:
        with open_store(archive, token) as store, pytest.raises(AsyncExportCancelled):
            store.get(0)


@pytest.mark.parametrize(
    "rows",
    [
        '<row><c t="s"><v>0</v></c></row>',
        # A cell of a data row outside the id column: its text makes no difference, but the
        # table is loaded all the same.
        HEADER + '<row r="2"><c r="B2" t="s"><v>0</v></c></row>',
    ],
    ids=["header", "data"],
)
def test_a_bad_shared_strings_member_fails_the_regeneration(
    rows: str, tmp_path: Path, no_spool_left: None
) -> None:
    data = zip_bytes(
        [
            Member("xl/workbook.xml", workbook_xml(("Data", "rId1"))),
            Member("xl/_rels/workbook.xml.rels", relationships_xml(("rId1", "worksheets/s.xml"))),
            Member("xl/worksheets/s.xml", sheet_xml(rows)),
            Member("xl/sharedStrings.xml", b"<sst xmlns='" + regen.SHEET_NS.encode() + b"'><si>"),
        ]
    )
    original = tmp_path / "in.xlsx"
    original.write_bytes(data)
    with pytest.raises(SyntaxError):
        regen_xlsx(DOCUMENT, original, tmp_path / "out.xlsx")
    assert sorted(path.name for path in tmp_path.iterdir()) == ["in.xlsx"]


SPOOL_AT_THE_FIRST_ROW = [
    ("shared", '<c r="B2" t="s"><v> 1 </v></c>', True),
    ("shared-at-the-key-limit", '<c r="B2" t="s"><v>9223372036854775807</v></c>', True),
    ("negative-index", '<c r="B2" t="s"><v>-1</v></c>', False),
    ("no-number", '<c r="B2" t="s"><v>x</v></c>', False),
    ("no-value", '<c r="B2" t="s"/>', False),
    ("inline", cell("B2"), False),
    ("number", '<c r="B2"><v>1</v></c>', False),
]


@pytest.mark.parametrize(
    ("data_cell", "spooled"),
    [case[1:] for case in SPOOL_AT_THE_FIRST_ROW],
    ids=[case[0] for case in SPOOL_AT_THE_FIRST_ROW],
)
def test_a_data_row_loads_the_shared_strings_as_a_lookup_would(
    data_cell: str, spooled: bool, tmp_path: Path, no_spool_left: None
) -> None:
    """The header is inline and the sheet has no id column, so no text of the data row is
    wanted: a cell that names a shared string still loads the table, and nothing else does."""
    seen: list[set[str]] = []
    before = spools()

    def items() -> Any:
        # Asked for the first time once the row's cells have been read.
        seen.append(spools() - before)
        yield "xlsx:0", Data("a", target="A")

    original = tmp_path / "in.xlsx"
    original.write_bytes(
        package(HEADER + f'<row r="2">{data_cell}</row>', strings=("<t>a</t>", "<t>b</t>"))
    )
    regen_xlsx(StreamingStructure("en", "fr", items()), original, tmp_path / "out.xlsx")
    assert len(seen) == 1
    assert len(seen[0]) == (1 if spooled else 0)


@pytest.mark.parametrize("where", ["header", "data"])
def test_a_shared_string_index_beyond_the_database_key(where: str, tmp_path: Path) -> None:
    index = '<c r="B{0}" t="s"><v>9223372036854775808</v></c>'
    if where == "header":
        rows = f'<row r="1">{cell("A1", "source")}{index.format(1)}</row>'
    else:
        # After a row that has loaded the table.
        loading = '<row r="2"><c r="B2" t="s"><v>0</v></c></row>'
        rows = HEADER + loading + f'<row r="3">{index.format(3)}</row>'
    original = tmp_path / "in.xlsx"
    original.write_bytes(package(rows, strings=("<t>a</t>",)))
    with pytest.raises(OverflowError):
        regen_xlsx(DOCUMENT, original, tmp_path / "out.xlsx")
    assert sorted(path.name for path in tmp_path.iterdir()) == ["in.xlsx"]


# ---------------------------------------------------------------------------------------------
# Memory, in a child whose address space is capped a little above what it uses once
# everything is imported.

CAPPED_CHILD = textwrap.dedent(
    """
    import resource, sys
    from vemra.data.structure import Data, StreamingStructure
    from vemra.exporters import regen

    mode, original, output, room, rows = sys.argv[1:6]

    def items():
        for index in range(int(rows)):
            yield "xlsx:%d" % index, Data("s", target="t%d" % index)

    document = StreamingStructure("en", "fr", items())
    with open("/proc/self/status") as status:
        size = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize"))
    limit = size + int(room) * 2**20
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    try:
        regen.regen_xlsx(document, original, output)
    except ValueError as error:
        print("refused:", error)
    else:
        print("written")
    """
)


def run_capped(original: Path, output: Path, room_mib: int, rows: int) -> str:
    result = subprocess.run(
        [
            sys.executable,
            "-c",
            CAPPED_CHILD,
            "x",
            str(original),
            str(output),
            str(room_mib),
            str(rows),
        ],
        capture_output=True,
        text=True,
        check=False,
    )
    assert result.returncode == 0, result.stderr
    return result.stdout.strip()


def write_large_workbook(path: Path, rows: int) -> None:
    """A sheet of `rows` rows under a header, each row's source a shared string of its own."""
    ns = regen.SHEET_NS
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as archive:
        archive.writestr("xl/workbook.xml", workbook_xml(("Data", "rId1")))
        archive.writestr(
            "xl/_rels/workbook.xml.rels", relationships_xml(("rId1", "worksheets/s.xml"))
        )
        with archive.open("xl/sharedStrings.xml", "w", force_zip64=True) as member:
            member.write(f'<sst xmlns="{ns}">'.encode())
            for start in range(0, rows, 10000):
                end = min(rows, start + 10000)
                member.write("".join(f"<si><t>s{i}</t></si>" for i in range(start, end)).encode())
            member.write(b"</sst>")
        with archive.open("xl/worksheets/s.xml", "w", force_zip64=True) as member:
            member.write(f'<worksheet xmlns="{ns}"><sheetData>'.encode())
            member.write(
                b'<row r="1"><c r="A1" t="inlineStr"><is><t>source</t></is></c>'
                b'<c r="B1" t="inlineStr"><is><t>target</t></is></c></row>'
            )
            for start in range(0, rows, 10000):
                end = min(rows, start + 10000)
                member.write(
                    "".join(
                        f'<row r="{i + 2}"><c r="A{i + 2}" t="s"><v>{i}</v></c></row>'
                        for i in range(start, end)
                    ).encode()
                )
            member.write(b"</sheetData></worksheet>")


def test_a_million_rows_and_strings_in_bounded_memory(tmp_path: Path, no_spool_left: None) -> None:
    original = tmp_path / "big.xlsx"
    rows = 1000000
    write_large_workbook(original, rows)
    output = tmp_path / "out.xlsx"
    assert run_capped(original, output, 64, rows) == "written"
    with zipfile.ZipFile(output) as archive, archive.open("xl/worksheets/s.xml") as sheet:
        data = sheet.read()
    assert len(re.findall(rb't="inlineStr"><is><t>t[0-9]+</t>', data)) == rows
    assert b'<c r="B1000001" t="inlineStr"><is><t>t999999</t></is></c>' in data


def test_a_hostile_huge_header_row_is_refused_early(tmp_path: Path) -> None:
    original = tmp_path / "hostile.xlsx"
    ns = regen.SHEET_NS
    # Empty cells with a little random white space between them, so that the member
    # compresses well within the ratio the package check allows.
    random = Random(58)
    piece = b"<c/>" * 254
    chunk = b"".join(
        piece + bytes(random.choice(b" \t\r\n") for _ in range(8)) for _ in range(1024)
    )
    with zipfile.ZipFile(original, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as archive:
        archive.writestr("xl/workbook.xml", workbook_xml(("Data", "rId1")))
        archive.writestr(
            "xl/_rels/workbook.xml.rels", relationships_xml(("rId1", "worksheets/s.xml"))
        )
        with archive.open("xl/worksheets/s.xml", "w", force_zip64=True) as member:
            head = f'<worksheet xmlns="{ns}"><sheetData><row>'.encode()
            tail = b"</row></sheetData></worksheet>"
            member.write(head)
            remaining = 536870912 - len(head) - len(tail)
            while remaining >= len(chunk):
                member.write(chunk)
                remaining -= len(chunk)
            member.write(b" " * remaining + tail)
    with zipfile.ZipFile(original) as archive:
        info = archive.getinfo("xl/worksheets/s.xml")
        assert info.file_size == 536870912
        assert info.file_size / info.compress_size <= 1000
    output = tmp_path / "out.xlsx"
    assert run_capped(original, output, 32, 1) == "refused: XLSX row has more than 16384 cells"
    assert not output.exists()
