"""ZIP central directories built byte by byte, for the package check: entries with any sizes,
flags, attributes and names, with or without ZIP64 end records, and no member data at all
(the check must never need it)."""

from __future__ import annotations

import struct
from dataclasses import dataclass

UTF8_FLAG = 0x800


@dataclass
class Entry:
    name: bytes | str
    file_size: int = 10
    compress_size: int = 10
    flag_bits: int = 0
    external_attr: int = 0
    extra: bytes = b""

    def raw_name(self) -> bytes:
        return self.name.encode("utf-8") if isinstance(self.name, str) else self.name

    def flags(self) -> int:
        # Text names are written as UTF-8 and say so; byte names keep the flags given.
        return self.flag_bits | (UTF8_FLAG if isinstance(self.name, str) else 0)


def central_record(entry: Entry) -> bytes:
    name = entry.raw_name()
    file_size = min(entry.file_size, 0xFFFFFFFF)
    compress_size = min(entry.compress_size, 0xFFFFFFFF)
    extra = entry.extra
    if entry.file_size >= 0xFFFFFFFF or entry.compress_size >= 0xFFFFFFFF:
        fields = b""
        if file_size == 0xFFFFFFFF:
            fields += struct.pack("<Q", entry.file_size)
        if compress_size == 0xFFFFFFFF:
            fields += struct.pack("<Q", entry.compress_size)
        extra = struct.pack("<2H", 1, len(fields)) + fields + extra
    return (
        struct.pack(
            "<4s4B4HL2L5H2L",
            b"PK\x01\x02",
            20,
            3,
            20,
            0,
            entry.flags(),
            8,
            0,
            0,
            0,
            compress_size,
            file_size,
            len(name),
            len(extra),
            0,
            0,
            0,
            entry.external_attr,
            0,
        )
        + name
        + extra
    )


def end_record(count: int, size: int, offset: int, comment: bytes = b"") -> bytes:
    return (
        struct.pack("<4s4H2LH", b"PK\x05\x06", 0, 0, count, count, size, offset, len(comment))
        + comment
    )


def zip64_end(count: int, size: int, offset: int) -> bytes:
    record = struct.pack("<4sQ2H2L4Q", b"PK\x06\x06", 44, 45, 45, 0, 0, count, count, size, offset)
    locator = struct.pack("<4sLQL", b"PK\x06\x07", 0, offset + size, 1)
    return record + locator


def archive(
    entries: list[Entry] | list[bytes],
    *,
    zip64: bool = False,
    prefix: bytes = b"",
    comment: bytes = b"",
) -> bytes:
    """A file of `prefix` and a central directory of the entries (or of ready-made records),
    closed by the end records."""
    records = [item if isinstance(item, bytes) else central_record(item) for item in entries]
    directory = b"".join(records)
    offset = len(prefix)
    if zip64:
        tail = zip64_end(len(records), len(directory), offset) + end_record(
            0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, comment
        )
    else:
        tail = end_record(min(len(records), 0xFFFF), len(directory), offset, comment)
    return prefix + directory + tail
