"""Helpers of the IDML reader tests: stories, packages written by `zipfile`, and packages laid
out byte by byte where a test needs a directory that `zipfile` would not write."""

from __future__ import annotations

import os
import struct
import zipfile
import zlib
from dataclasses import dataclass
from pathlib import Path

PACKAGE_NAMESPACE = "http://ns.adobe.com/AdobeInDesign/idml/1.0/packaging"


def story(body: str, story_id: str = "u1") -> bytes:
    """A story member whose Story element holds `body`."""
    return (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        f'<idPkg:Story xmlns:idPkg="{PACKAGE_NAMESPACE}" DOMVersion="8.0">'
        f'<Story Self="{story_id}">{body}</Story></idPkg:Story>'
    ).encode()


def paragraph(*ranges: str, style: str = "ParagraphStyle/$ID/NormalParagraphStyle") -> str:
    return f'<ParagraphStyleRange AppliedParagraphStyle="{style}">{"".join(ranges)}</ParagraphStyleRange>'


def character_range(content: str, style: str | None = None) -> str:
    applied = "" if style is None else f' AppliedCharacterStyle="{style}"'
    return f"<CharacterStyleRange{applied}>{content}</CharacterStyleRange>"


def text(value: str) -> str:
    return f"<Content>{value}</Content>"


def write_package(path: Path, members: list[tuple[str, bytes]]) -> str:
    """A package as InDesign lays it out: the stored mimetype first, then deflated members."""
    with zipfile.ZipFile(path, "w") as archive:
        archive.writestr("mimetype", b"application/vnd.adobe.indesign-idml-package")
        for name, data in members:
            archive.writestr(name, data, zipfile.ZIP_DEFLATED)
    return str(path)


@dataclass
class RawEntry:
    name: bytes
    data: bytes = b""
    flag_bits: int = 0x800
    external_attr: int = 0o100644 << 16
    file_size: int | None = None
    compress_size: int | None = None


_LOCAL = struct.Struct("<IHHHHHIIIHH")
_CENTRAL = struct.Struct("<IHHHHHHIIIHHHHHII")
_END = struct.Struct("<IHHHHIIH")
_END64 = struct.Struct("<IQHHIIQQQQ")
_LOCATOR = struct.Struct("<IIQI")


def write_raw_zip(path: Path, entries: list[RawEntry]) -> str:
    """Stored members with exactly the directory fields given; ZIP64 end records when the
    entries do not fit the classic ones."""
    local = bytearray()
    directory = bytearray()
    for entry in entries:
        offset = len(local)
        crc = zlib.crc32(entry.data)
        size = len(entry.data) if entry.file_size is None else entry.file_size
        packed = len(entry.data) if entry.compress_size is None else entry.compress_size
        local += _LOCAL.pack(
            0x04034B50,
            20,
            entry.flag_bits,
            0,
            0,
            0x21,
            crc,
            len(entry.data),
            len(entry.data),
            len(entry.name),
            0,
        )
        local += entry.name + entry.data
        directory += _CENTRAL.pack(
            0x02014B50,
            (3 << 8) | 20,
            20,
            entry.flag_bits,
            0,
            0,
            0x21,
            crc,
            packed,
            size,
            len(entry.name),
            0,
            0,
            0,
            0,
            entry.external_attr,
            offset,
        )
        directory += entry.name
    with open(path, "wb") as out:
        out.write(local)
        out.write(directory)
        write_end_records(out, len(entries), len(directory), len(local))
    return str(path)


def write_end_records(out: object, count: int, size: int, offset: int) -> None:
    write = out.write  # type: ignore[attr-defined]
    position = out.tell()  # type: ignore[attr-defined]
    if count > 0xFFFF:
        write(_END64.pack(0x06064B50, 44, 45, 45, 0, 0, count, count, size, offset))
        write(_LOCATOR.pack(0x07064B50, 0, position, 1))
        write(_END.pack(0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0))
    else:
        write(_END.pack(0x06054B50, 0, 0, count, count, size, offset, 0))


def many_entries_zip(path: Path, count: int) -> str:
    """A package of `count` empty members (the first a story holding one paragraph)."""
    first = story(paragraph(character_range(text("only"))))
    entries = [RawEntry(b"Stories/Story_a.xml", first)]
    entries += [RawEntry(b"f/%07d" % number) for number in range(1, count)]
    return write_raw_zip(path, entries)


def declared_directory_zip(path: Path, declared: int, written: int) -> str:
    """A directory that declares `declared` records and really holds its first `written`;
    the rest of its span is a hole in a sparse file, so the file is large but costs no disk."""
    record = (
        _CENTRAL.pack(
            0x02014B50,
            (3 << 8) | 20,
            20,
            0x800,
            0,
            0,
            0x21,
            0,
            0,
            0,
            1,
            0,
            0,
            0,
            0,
            0o100644 << 16,
            0,
        )
        + b"x"
    )
    size = declared * len(record)
    with open(path, "wb") as out:
        out.write(record * written)
        out.seek(size)
        write_end_records(out, declared, size, 0)
    return str(path)


def sparse_file(path: Path, size: int) -> str:
    with open(path, "wb") as out:
        out.truncate(size)
    return str(path)


def open_descriptors(path: str) -> list[str]:
    """The descriptors of this process that are open on `path`."""
    target = os.path.realpath(path)
    found = []
    for descriptor in os.listdir("/proc/self/fd"):
        try:
            if os.readlink(f"/proc/self/fd/{descriptor}") == target:
                found.append(descriptor)
        except OSError:
            continue
    return found
