"""Reading one package entry: the backend reads an entry's bytes itself over the runtime
archive reader's directory, and for every archive, intact or damaged, it gives what that
reader's own read gives (the same bytes, or the same exception with the same message)."""

from __future__ import annotations

import bz2
import io
import struct
import tracemalloc
import zipfile
import zlib
from collections.abc import Callable
from dataclasses import dataclass, replace
from pathlib import Path

import pytest

from vemra.office import backend
from vemra.office.errors import OfficePackageError

PART = "ppt/slides/slide1.xml"
TEXT = (
    b'<?xml version="1.0"?><p:sld xmlns:p="urn:p"><p:t>'
    + b"Gr\xc3\xbc\xc3\x9fe " * 40
    + b"</p:t></p:sld>"
)
NEXT = "ppt/slides/slide2.xml"
LIMIT = 1 << 20


@dataclass(frozen=True)
class Member:
    """One entry as it is laid out in the archive; every field may be made to lie."""

    name: bytes
    stored: bytes
    method: int
    crc: int
    size: int
    compressed_size: int
    flags: int = 0
    local_name: bytes | None = None
    local_extra: bytes = b""
    central_extra: bytes = b""
    signature: bytes = b"PK\x03\x04"
    trailer: bytes = b""


def deflated(data: bytes) -> bytes:
    packer = zlib.compressobj(6, zlib.DEFLATED, -15)
    return packer.compress(data) + packer.flush()


def member(name: str = PART, data: bytes = TEXT, method: int = zipfile.ZIP_DEFLATED) -> Member:
    stored = {zipfile.ZIP_STORED: data, zipfile.ZIP_BZIP2: bz2.compress(data)}.get(
        method, deflated(data)
    )
    return Member(name.encode(), stored, method, zlib.crc32(data), len(data), len(stored))


def archive(members: list[Member], prefix: bytes = b"") -> bytes:
    """The archive of `members` in order, its offsets counted from its own start, so that
    a prefix makes the reader shift them all."""
    body = b""
    directory = b""
    for entry in members:
        local_name = entry.name if entry.local_name is None else entry.local_name
        local = struct.pack(
            "<4s2B4HL2L2H",
            entry.signature,
            20,
            0,
            entry.flags,
            entry.method,
            0,
            0x21,
            entry.crc,
            len(entry.stored),
            entry.size,
            len(local_name),
            len(entry.local_extra),
        )
        record = struct.pack(
            "<4s4B4HL2L5H2L",
            b"PK\x01\x02",
            20,
            0,
            20,
            0,
            entry.flags,
            entry.method,
            0,
            0x21,
            entry.crc,
            entry.compressed_size,
            entry.size,
            len(entry.name),
            len(entry.central_extra),
            0,
            0,
            0,
            0,
            len(body),
        )
        directory += record + entry.name + entry.central_extra
        body += local + local_name + entry.local_extra + entry.stored + entry.trailer
    end = struct.pack(
        "<4s4H2LH", b"PK\x05\x06", 0, 0, len(members), len(members), len(directory), len(body), 0
    )
    return prefix + body + directory + end


def runtime_archive(*, force_zip64: bool = False) -> bytes:
    """An archive the runtime writes itself, with the entry streamed in."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as zf:
        with zf.open(PART, "w", force_zip64=force_zip64) as writer:
            writer.write(TEXT)
        zf.writestr(NEXT, TEXT)
    return buffer.getvalue()


def with_next(entry: Member) -> bytes:
    return archive([entry, member(NEXT)])


# A UT extra record (modification time), laid out as the ZIP format's tagged fields.
TIME_EXTRA = b"UT\x05\x00\x01\x00\x00\x00\x00"
EMPTY = member(data=b"")


# (case, archive, part, whether the backend reads it itself, what the outcome shows)
CASES: list[tuple[str, bytes, str, bool, str]] = [
    ("deflated", with_next(member()), PART, True, ""),
    ("stored", with_next(member(method=zipfile.ZIP_STORED)), PART, True, ""),
    ("empty deflated", with_next(EMPTY), PART, True, ""),
    ("empty stored", with_next(member(data=b"", method=zipfile.ZIP_STORED)), PART, True, ""),
    ("last entry", with_next(member()), NEXT, True, ""),
    (
        "local extra field longer than the directory's",
        with_next(replace(member(), local_extra=TIME_EXTRA * 3)),
        PART,
        True,
        "",
    ),
    (
        "directory extra field longer than the local one",
        with_next(replace(member(), central_extra=TIME_EXTRA * 9)),
        PART,
        True,
        "",
    ),
    ("streamed by the runtime", runtime_archive(), PART, True, ""),
    ("ZIP64 local header by the runtime", runtime_archive(force_zip64=True), PART, True, ""),
    (
        "data descriptor after the data",
        with_next(replace(member(), flags=0x8, trailer=struct.pack("<4L", 0x08074B50, 0, 0, 0))),
        PART,
        True,
        "",
    ),
    ("archive behind a prefix", archive([member(), member(NEXT)], b"MZ" * 700), PART, True, ""),
    (
        "UTF-8 name",
        with_next(replace(member("ppt/slides/f\u00f6lie.xml"), flags=0x800)),
        "ppt/slides/f\u00f6lie.xml",
        False,
        "",
    ),
    ("bzip2", with_next(member(method=zipfile.ZIP_BZIP2)), PART, False, ""),
    (
        "bad local header signature",
        with_next(replace(member(), signature=b"PK\x03\x05")),
        PART,
        False,
        "Bad magic number for file header",
    ),
    (
        "another name in the local header",
        with_next(replace(member(), local_name=PART.replace("1", "7").encode())),
        PART,
        False,
        "differ",
    ),
    (
        "a longer name in the local header",
        with_next(replace(member(), local_name=PART.encode() + b"x")),
        PART,
        False,
        "differ",
    ),
    (
        "compressed size running into the next entry",
        with_next(replace(member(), compressed_size=len(member().stored) + 8)),
        PART,
        False,
        "Overlapped entries",
    ),
    ("wrong CRC", with_next(replace(member(), crc=member().crc ^ 1)), PART, False, "Bad CRC-32"),
    (
        "declared size below the inflated size",
        with_next(replace(member(), size=len(TEXT) - 3)),
        PART,
        False,
        "Bad CRC-32",
    ),
    (
        "declared size above the inflated size",
        with_next(replace(member(), size=len(TEXT) + 3)),
        PART,
        False,
        "",
    ),
    (
        "inflating past the declared size, the CRC of the declared bytes",
        with_next(replace(member(), size=40, crc=zlib.crc32(TEXT[:40]))),
        PART,
        False,
        "",
    ),
    (
        "damaged deflate stream",
        with_next(replace(member(), stored=b"\xff" * 40, compressed_size=40)),
        PART,
        False,
        "Error -3",
    ),
    (
        "deflate stream cut short",
        with_next(
            replace(member(), stored=member().stored[:-9], compressed_size=len(member().stored) - 9)
        ),
        PART,
        False,
        "",
    ),
    (
        "stored entry whose sizes differ",
        with_next(replace(member(method=zipfile.ZIP_STORED), size=len(TEXT) - 1)),
        PART,
        False,
        "",
    ),
    ("unknown method", with_next(replace(member(), method=99)), PART, False, "not supported"),
    ("encrypted", with_next(replace(member(), flags=0x1)), PART, False, "password required"),
    ("strong encryption", with_next(replace(member(), flags=0x40)), PART, False, "strong"),
    ("patched data", with_next(replace(member(), flags=0x20)), PART, False, "patched"),
    ("missing part", with_next(member()), "ppt/slides/slide9.xml", False, "slide9.xml"),
]


def outcome(
    read: Callable[[zipfile.ZipFile, str, int], bytes], data: bytes, part: str, limit: int
) -> object:
    """The bytes read, or the type and message of the exception."""
    with zipfile.ZipFile(io.BytesIO(data)) as zf:
        try:
            return read(zf, part, limit)
        except Exception as error:
            return (type(error), str(error))


def runtime_read(zf: zipfile.ZipFile, part: str, limit: int) -> bytes:
    """Reading one part the plain way, through the runtime reader's own entry."""
    with zf.open(part) as entry:
        data = entry.read(max(limit + 1, 0))
    if len(data) > limit:
        raise OfficePackageError("Office XML part exceeds max_unit_bytes: " + part)
    return data


@pytest.mark.parametrize(
    ("data", "part", "direct", "shown"),
    [case[1:] for case in CASES],
    ids=[case[0] for case in CASES],
)
def test_entry_read_gives_what_the_runtime_reader_gives(
    data: bytes, part: str, direct: bool, shown: str
) -> None:
    expected = outcome(runtime_read, data, part, LIMIT)
    assert outcome(backend._read_office_bytes, data, part, LIMIT) == expected
    # The damage each case is built with is the one the runtime reader reports.
    if shown:
        assert isinstance(expected, tuple) and shown in expected[1]
    with zipfile.ZipFile(io.BytesIO(data)) as zf:
        assert (backend._entry_bytes(zf, part, LIMIT) is not None) is direct


@pytest.mark.parametrize("over", [0, 1])
def test_part_size_limit(over: int) -> None:
    data = with_next(member())
    limit = len(TEXT) - over
    expected = outcome(runtime_read, data, PART, limit)
    assert outcome(backend._read_office_bytes, data, PART, limit) == expected
    assert (expected == TEXT) is (over == 0)
    if over:
        assert expected == (OfficePackageError, "Office XML part exceeds max_unit_bytes: " + PART)


def test_entry_read_from_a_file_and_after_other_reads(tmp_path: Path) -> None:
    path = tmp_path / "deck.pptx"
    path.write_bytes(runtime_archive())
    with zipfile.ZipFile(path) as zf:
        # An entry of the runtime's open first moves the shared file; the reads stay exact.
        with zf.open(NEXT) as entry:
            assert entry.read(5) == TEXT[:5]
            assert backend._read_office_bytes(zf, PART, LIMIT) == TEXT
            assert entry.read() == TEXT[5:]
        assert backend._entry_bytes(zf, NEXT, LIMIT) == TEXT
    with pytest.raises(ValueError, match="already closed"):
        backend._read_office_bytes(zf, PART, LIMIT)


def inflating_past_its_size() -> tuple[Member, bytes]:
    # 64 MiB of zeros declared as 100 bytes: the directory's ratio looks harmless.
    zeros = member(data=bytes(64 << 20))
    return replace(zeros, size=100, crc=zlib.crc32(bytes(100))), bytes(100)


def compressed_past_its_data() -> tuple[Member, bytes]:
    # A small part followed by 64 MiB of what its compressed size claims as its own.
    return replace(member(), stored=member().stored + bytes(64 << 20)), TEXT


@pytest.mark.parametrize("lying", [inflating_past_its_size, compressed_past_its_data])
def test_a_lying_entry_is_read_in_bounded_memory(
    tmp_path: Path, lying: Callable[[], tuple[Member, bytes]]
) -> None:
    entry, expected = lying()
    path = tmp_path / "bomb.pptx"
    path.write_bytes(with_next(replace(entry, compressed_size=len(entry.stored))))
    with zipfile.ZipFile(path) as zf:
        tracemalloc.start()
        try:
            data = backend._read_office_bytes(zf, PART, LIMIT)
            _, peak = tracemalloc.get_traced_memory()
        finally:
            tracemalloc.stop()
    # What the runtime reader gives, its CRC being right for the bytes it stops at.
    assert data == expected
    # No more than about the part limit is read or inflated.
    assert peak < 4 * LIMIT
