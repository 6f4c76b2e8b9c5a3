from __future__ import annotations

import io
import os
import struct
import zipfile
from pathlib import Path
from typing import Any

import pytest
import xlsxwriter

from vemra.format_detection import _ZipDirectoryScanner
from vemra.parsers.xlsx import extraction
from vemra.parsers.xlsx.extraction import _preflight_workbook, _validate_member_name

from .zip_support import Entry, archive, central_record

GIB = 1 << 30
MIB = 1 << 20


def check(tmp_path: Path, data: bytes) -> None:
    path = tmp_path / "book.xlsx"
    path.write_bytes(data)
    _preflight_workbook(path)


def refused(tmp_path: Path, data: bytes) -> str:
    with pytest.raises(ValueError) as info:
        check(tmp_path, data)
    assert type(info.value) is ValueError
    return str(info.value)


def test_a_real_workbook_passes(tmp_path: Path) -> None:
    path = tmp_path / "real.xlsx"
    workbook = xlsxwriter.Workbook(str(path))
    workbook.add_worksheet().write_row(0, 0, ["source", "de"])
    workbook.close()
    assert _preflight_workbook(path) is None


@pytest.mark.parametrize(
    ("entries", "message"),
    [
        ([Entry("../x.xml")], "unsafe XLSX ZIP entry: '../x.xml'"),
        ([Entry("a"), Entry("a")], "duplicate XLSX ZIP entry: a"),
        ([Entry("a", flag_bits=1)], "encrypted XLSX ZIP entries are not supported"),
        (
            [Entry("xl/link", external_attr=0o120777 << 16)],
            "symbolic-link XLSX ZIP entry is not supported: xl/link",
        ),
        (
            [Entry("xl/media/big.bin", file_size=2 * GIB + 1, compress_size=3 * MIB)],
            "XLSX ZIP entry exceeds its size limit: xl/media/big.bin",
        ),
        (
            [Entry("xl/worksheets/sheet1.xml", file_size=512 * MIB + 1, compress_size=MIB)],
            "XLSX worksheet exceeds its decompression limit: xl/worksheets/sheet1.xml",
        ),
        (
            [
                Entry(
                    "xl/worksheets/_rels/sheet1.xml.rels",
                    file_size=512 * MIB + 1,
                    compress_size=MIB,
                )
            ],
            "XLSX worksheet exceeds its decompression limit: xl/worksheets/_rels/sheet1.xml.rels",
        ),
        (
            [Entry("xl/sharedStrings.xml", file_size=512 * MIB + 1, compress_size=MIB)],
            "XLSX shared strings exceed their decompression limit",
        ),
        # Part names are case-insensitive: the caps hold whatever the letter case.
        (
            [Entry("xl/SharedStrings.xml", file_size=512 * MIB + 1, compress_size=MIB)],
            "XLSX shared strings exceed their decompression limit",
        ),
        (
            [Entry("XL/Worksheets/sheet1.xml", file_size=512 * MIB + 1, compress_size=MIB)],
            "XLSX worksheet exceeds its decompression limit: XL/Worksheets/sheet1.xml",
        ),
        (
            [
                Entry("a", compress_size=GIB),
                Entry("b", compress_size=GIB),
                Entry("c", compress_size=1),
            ],
            "XLSX package exceeds its compressed size limit",
        ),
        (
            [Entry(f"m{n}", file_size=2 * GIB, compress_size=4 * MIB) for n in range(5)],
            "XLSX package exceeds its decompression limit",
        ),
        (
            [Entry("a", file_size=1, compress_size=0)],
            "suspicious compression ratio in XLSX ZIP entry: a",
        ),
        (
            [Entry("a", file_size=1_000_001, compress_size=1000)],
            "suspicious compression ratio in XLSX ZIP entry: a",
        ),
    ],
)
def test_refusals(tmp_path: Path, entries: list[Entry], message: str) -> None:
    assert refused(tmp_path, archive(entries)) == message


@pytest.mark.parametrize(
    "entries",
    [
        [Entry("xl/")],
        [Entry("a", file_size=0, compress_size=0)],
        [Entry("a", file_size=0, compress_size=5)],
        # Every limit met exactly.
        [Entry("a", file_size=1_000_000, compress_size=1000)],
        [Entry("xl/worksheets/sheet1.xml", file_size=512 * MIB, compress_size=MIB)],
        [Entry("xl/sharedStrings.xml", file_size=512 * MIB, compress_size=MIB)],
        [Entry("xl/media/image1.png", file_size=512 * MIB + 1, compress_size=MIB)],
        [Entry("xl/media/big.bin", file_size=2 * GIB, compress_size=3 * MIB)],
        [
            Entry("a", compress_size=GIB, file_size=GIB),
            Entry("b", compress_size=GIB, file_size=GIB),
        ],
        [Entry(f"m{n}", file_size=2 * GIB, compress_size=4 * MIB) for n in range(4)],
        # Other letter case: no duplicate.
        [Entry("a"), Entry("A")],
        # A directory, a regular file and an executable: no links.
        [Entry("xl/", external_attr=0o40755 << 16), Entry("x", external_attr=0o100755 << 16)],
        [Entry("x", external_attr=0o120777)],
        [Entry("x", flag_bits=0x808)],
    ],
)
def test_packages_that_pass(tmp_path: Path, entries: list[Entry]) -> None:
    check(tmp_path, archive(entries))


@pytest.mark.parametrize(
    "name",
    [
        "",
        "/",
        "/xl/workbook.xml",
        "C:x.xml",
        "a:",
        "xl\\workbook.xml",
        "../x.xml",
        "xl/./a.xml",
        "xl/../a.xml",
        "xl/..",
        "xl//",
        "a//b",
        "xl/a\x00.xml",
        "\x00",
        "x" * 4097,
        "é" * 2049,
        "漢" * 1366,
        'it\'s/../"q"\t\n',
    ],
)
def test_unsafe_names(name: str) -> None:
    with pytest.raises(ValueError) as info:
        _validate_member_name(name)
    assert str(info.value) == "unsafe XLSX ZIP entry: " + repr(name)


@pytest.mark.parametrize(
    "name",
    [
        "xl/",
        "xl/worksheets/sheet1.xml",
        "x" * 4096,
        "é" * 2048,
        "漢" * 1365 + "x",
        "ab:c",
        "ü/ß.xml",
        "a.b/.c/d..",
    ],
)
def test_safe_names(name: str) -> None:
    assert _validate_member_name(name) is None


def test_unsafe_name_message_quotes() -> None:
    with pytest.raises(ValueError) as info:
        _validate_member_name("../it's")
    assert str(info.value) == 'unsafe XLSX ZIP entry: "../it\'s"'
    with pytest.raises(ValueError) as info:
        _validate_member_name("../x.xml")
    assert str(info.value) == "unsafe XLSX ZIP entry: '../x.xml'"


@pytest.mark.parametrize(
    ("entries", "message"),
    [
        # The name check runs before the duplicate check, which runs before the others.
        ([Entry("../a"), Entry("../a")], "unsafe XLSX ZIP entry: '../a'"),
        ([Entry("a"), Entry("a", flag_bits=1)], "duplicate XLSX ZIP entry: a"),
        (
            [Entry("a", flag_bits=1, external_attr=0o120777 << 16)],
            "encrypted XLSX ZIP entries are not supported",
        ),
        (
            [Entry("a", external_attr=0o120777 << 16, file_size=3 * GIB, compress_size=MIB)],
            "symbolic-link XLSX ZIP entry is not supported: a",
        ),
        (
            [Entry("xl/worksheets/s.xml", file_size=3 * GIB, compress_size=1)],
            "XLSX ZIP entry exceeds its size limit: xl/worksheets/s.xml",
        ),
        # Totals before the ratio; the compressed total before the uncompressed one.
        (
            [Entry(f"m{n}", file_size=2 * GIB, compress_size=512 * MIB) for n in range(4)]
            + [Entry("z", file_size=1, compress_size=1)],
            "XLSX package exceeds its compressed size limit",
        ),
        (
            [Entry(f"m{n}", file_size=2 * GIB, compress_size=1) for n in range(5)],
            "suspicious compression ratio in XLSX ZIP entry: m0",
        ),
        (
            [Entry(f"m{n}", file_size=2 * GIB, compress_size=3 * MIB) for n in range(4)]
            + [Entry("z", file_size=1, compress_size=0)],
            "XLSX package exceeds its decompression limit",
        ),
        # The failure comes at the entry that carries a total over its limit.
        (
            [Entry("a", file_size=1, compress_size=0)] + [Entry("b", compress_size=3 * GIB)],
            "suspicious compression ratio in XLSX ZIP entry: a",
        ),
    ],
)
def test_check_order(tmp_path: Path, entries: list[Entry], message: str) -> None:
    assert refused(tmp_path, archive(entries)) == message


def many(count: int) -> list[bytes]:
    return [central_record(Entry(f"e{n}")) for n in range(count)]


@pytest.mark.parametrize("zip64", [False, True])
@pytest.mark.parametrize(("count", "passes"), [(100000, True), (100001, False)])
def test_entry_count(tmp_path: Path, zip64: bool, count: int, passes: bool) -> None:
    data = archive(many(count), zip64=zip64)
    if passes:
        check(tmp_path, data)
    else:
        assert refused(tmp_path, data) == "XLSX package has more than 100000 ZIP entries"


def test_the_entry_count_is_checked_before_any_entry(tmp_path: Path) -> None:
    data = archive([central_record(Entry("../bad"))] + many(100000))
    assert refused(tmp_path, data) == "XLSX package has more than 100000 ZIP entries"


@pytest.mark.parametrize(
    ("name", "value", "entries", "message"),
    [
        (
            "_MAX_ZIP_ENTRIES",
            2,
            [Entry("a"), Entry("b"), Entry("c")],
            "XLSX package has more than 2 ZIP entries",
        ),
        ("_MAX_MEMBER_BYTES", 9, [Entry("a")], "XLSX ZIP entry exceeds its size limit: a"),
        (
            "_MAX_WORKSHEET_BYTES",
            9,
            [Entry("xl/worksheets/a")],
            "XLSX worksheet exceeds its decompression limit: xl/worksheets/a",
        ),
        (
            "_MAX_SHARED_STRINGS_BYTES",
            9,
            [Entry("xl/sharedStrings.xml")],
            "XLSX shared strings exceed their decompression limit",
        ),
        (
            "_MAX_COMPRESSED_BYTES",
            15,
            [Entry("a"), Entry("b")],
            "XLSX package exceeds its compressed size limit",
        ),
        (
            "_MAX_UNCOMPRESSED_BYTES",
            15,
            [Entry("a"), Entry("b")],
            "XLSX package exceeds its decompression limit",
        ),
        (
            "_MAX_COMPRESSION_RATIO",
            0.5,
            [Entry("a")],
            "suspicious compression ratio in XLSX ZIP entry: a",
        ),
        ("_MAX_MEMBER_NAME_BYTES", 2, [Entry("abc")], "unsafe XLSX ZIP entry: 'abc'"),
    ],
)
def test_limits_assigned_from_outside(
    tmp_path: Path,
    monkeypatch: pytest.MonkeyPatch,
    name: str,
    value: Any,
    entries: list[Entry],
    message: str,
) -> None:
    data = archive(entries)
    check(tmp_path, data)
    monkeypatch.setattr(extraction, name, value)
    assert refused(tmp_path, data) == message


def test_the_file_size_is_checked_first(tmp_path: Path) -> None:
    path = tmp_path / "sparse.xlsx"
    with path.open("wb") as handle:
        handle.truncate(2 * GIB + 1)
    with pytest.raises(ValueError) as info:
        _preflight_workbook(path)
    assert str(info.value) == "XLSX package exceeds its compressed size limit"
    # One byte less passes that check, and the file is then no archive.
    with path.open("r+b") as handle:
        handle.truncate(2 * GIB)
    with pytest.raises(zipfile.BadZipFile):
        _preflight_workbook(path)


def test_a_large_sparse_package_is_judged_by_its_directory(tmp_path: Path) -> None:
    path = tmp_path / "sparse.xlsx"
    directory = archive([Entry("a", file_size=1, compress_size=0)])
    with path.open("wb") as handle:
        handle.truncate(2 * GIB - len(directory))
        handle.seek(0, os.SEEK_END)
        handle.write(directory)
    with pytest.raises(ValueError, match="^suspicious compression ratio in XLSX ZIP entry: a$"):
        _preflight_workbook(path)


def test_names_with_a_nul_are_refused(tmp_path: Path) -> None:
    # The runtime's archive reader would cut this name at the NUL and see xl/a.
    data = archive([Entry("xl/a\x00../../evil")])
    assert refused(tmp_path, data) == "unsafe XLSX ZIP entry: 'xl/a\\x00../../evil'"


@pytest.mark.parametrize(
    ("raw", "flags", "message"),
    [
        (b"dup\x81", 0, "duplicate XLSX ZIP entry: dupü"),
        ("dupü".encode(), 0x800, "duplicate XLSX ZIP entry: dupü"),
    ],
)
def test_names_are_decoded_by_their_flag(
    tmp_path: Path, raw: bytes, flags: int, message: str
) -> None:
    # Code page 437 without bit 11, UTF-8 with it: both spell the same name here.
    data = archive([Entry(raw, flag_bits=flags), Entry("dupü")])
    assert refused(tmp_path, data) == message


def test_zip64_sizes_come_from_the_extra_field(tmp_path: Path) -> None:
    data = archive([Entry("xl/media/huge", file_size=5 * GIB, compress_size=6 * MIB)])
    assert refused(tmp_path, data) == "XLSX ZIP entry exceeds its size limit: xl/media/huge"
    data = archive([Entry("a", file_size=10, compress_size=0xFFFFFFFF + 1)])
    assert refused(tmp_path, data) == "XLSX package exceeds its compressed size limit"


def test_a_zip64_directory(tmp_path: Path) -> None:
    check(tmp_path, archive([Entry("a"), Entry("b")], zip64=True))
    assert refused(tmp_path, archive([Entry("a"), Entry("a")], zip64=True)) == (
        "duplicate XLSX ZIP entry: a"
    )


@pytest.mark.parametrize(
    ("data", "message"),
    [
        (b"", "File is not a zip file"),
        (b"not a zip archive at all, only text", "File is not a zip file"),
        # The directory would start before the file.
        (
            archive([Entry("a")])[:-22]
            + struct.pack("<4s4H2LH", b"PK\x05\x06", 0, 0, 1, 1, 10**6, 0, 0),
            "Bad offset for central directory",
        ),
        # A record without its signature.
        (
            archive([Entry("a")]).replace(b"PK\x01\x02", b"PK\x01\x09"),
            "Bad magic number for central directory",
        ),
        # The last record's name runs past the directory.
        (archive([central_record(Entry("abc"))[:-2]]), "Truncated central directory"),
        (archive([central_record(Entry("abc"))[:20]]), "Truncated central directory"),
        (archive([Entry("a", extra=b"\x01\x00\x10\x00")]), "Corrupt extra field 0001 (size=16)"),
        (
            archive([Entry("\x81".encode("latin-1"), flag_bits=0x800)]),
            "Invalid UTF-8 entry name in central directory",
        ),
    ],
)
def test_damaged_archives(tmp_path: Path, data: bytes, message: str) -> None:
    with pytest.raises(zipfile.BadZipFile) as info:
        check(tmp_path, data)
    assert str(info.value) == message


def test_a_zip64_size_that_overruns_the_file(tmp_path: Path) -> None:
    data = bytearray(archive([Entry("a")], zip64=True))
    # The ZIP64 end record's directory size, 22 + 20 + 56 bytes from the end, less 16.
    struct.pack_into("<Q", data, len(data) - 98 + 40, 1 << 40)
    with pytest.raises(zipfile.BadZipFile, match="^Bad offset for central directory$"):
        check(tmp_path, bytes(data))


def test_the_end_record_may_carry_a_comment_and_data_may_precede(tmp_path: Path) -> None:
    data = archive([Entry("a"), Entry("a")], prefix=b"stub" * 100, comment=b"PK" + b"c" * 500)
    assert refused(tmp_path, data) == "duplicate XLSX ZIP entry: a"


def test_missing_file(tmp_path: Path) -> None:
    with pytest.raises(FileNotFoundError):
        _preflight_workbook(tmp_path / "missing.xlsx")


def test_the_file_is_closed(tmp_path: Path) -> None:
    before = set(os.listdir("/proc/self/fd"))
    for data in (archive([Entry("a")]), archive([Entry("a"), Entry("a")]), b"junk"):
        try:
            check(tmp_path, data)
        except (ValueError, zipfile.BadZipFile):
            pass
    assert set(os.listdir("/proc/self/fd")) == before


def test_scanner_reads_what_the_runtime_reader_lists(tmp_path: Path) -> None:
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive_file:
        archive_file.writestr("xl/a.xml", b"<a/>" * 1000)
        archive_file.writestr("xl/é.xml", b"")
        archive_file.writestr(zipfile.ZipInfo("dir/"), b"")
        archive_file.writestr("stored", b"x" * 70000, compress_type=zipfile.ZIP_STORED)
    buffer.seek(0)
    expected = [
        (info.filename, info.flag_bits, info.external_attr, info.file_size, info.compress_size)
        for info in zipfile.ZipFile(buffer).infolist()
    ]
    scanner = _ZipDirectoryScanner(buffer)
    found = [
        (entry.filename, entry.flag_bits, entry.external_attr, entry.file_size, entry.compress_size)
        for entry in scanner.entries()
    ]
    assert found == expected
    assert scanner.count(100) == 4
    assert scanner.count(2) == 3


@pytest.mark.parametrize("chunk", [1, 7, 46, 65536])
def test_scanner_chunks(monkeypatch: pytest.MonkeyPatch, chunk: int) -> None:
    import vemra.format_detection as detection

    monkeypatch.setattr(detection, "_ZIP_DIRECTORY_CHUNK_BYTES", chunk)
    entries = [Entry(f"name{n}" * (n % 5 + 1), file_size=n, compress_size=n + 1) for n in range(40)]
    scanner = _ZipDirectoryScanner(io.BytesIO(archive(entries, comment=b"zz")))
    assert [(e.filename, e.file_size, e.compress_size) for e in scanner.entries()] == [
        (str(entry.name), entry.file_size, entry.compress_size) for entry in entries
    ]
    assert scanner.count(1000) == 40
