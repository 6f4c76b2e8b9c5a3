"""XLSX packages for the regeneration tests, written byte by byte: every field of a record
(sizes, flags, attributes, extra field, names as bytes) can be what a hostile package makes it."""

from __future__ import annotations

import struct
import zlib
from dataclasses import dataclass, field

SHEET_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PACKAGE_REL_NS = "http://schemas.openxmlformats.org/package/2006/relationships"
UTF8_FLAG = 0x800


@dataclass
class Member:
    name: str | bytes
    data: bytes = b""
    deflate: bool = False
    flag_bits: int = UTF8_FLAG
    external_attr: int = 0
    extra: bytes = b""
    # What the central directory declares, where it is not the data's own.
    file_size: int | None = None
    compress_size: int | None = None
    date_time: tuple[int, int] = (0x5A21, 0x6000)
    payload: bytes = field(default=b"", init=False)


def zip_bytes(members: list[Member], comment: bytes = b"") -> bytes:
    out = bytearray()
    central = bytearray()
    for member in members:
        name = member.name.encode("utf-8") if isinstance(member.name, str) else member.name
        data = member.data
        if member.deflate:
            packer = zlib.compressobj(9, zlib.DEFLATED, -15)
            payload = packer.compress(data) + packer.flush()
            method = 8
        else:
            payload = data
            method = 0
        crc = zlib.crc32(data)
        file_size = len(data) if member.file_size is None else member.file_size
        compress_size = len(payload) if member.compress_size is None else member.compress_size
        offset = len(out)
        time, date = member.date_time[1], member.date_time[0]
        out += struct.pack(
            "<IHHHHHIIIHH",
            0x04034B50,
            20,
            member.flag_bits,
            method,
            time,
            date,
            crc,
            compress_size,
            file_size,
            len(name),
            0,
        )
        out += name + payload
        central += struct.pack(
            "<IHHHHHHIIIHHHHHII",
            0x02014B50,
            0x031E,
            20,
            member.flag_bits,
            method,
            time,
            date,
            crc,
            compress_size,
            file_size,
            len(name),
            len(member.extra),
            0,
            0,
            0,
            member.external_attr,
            offset,
        )
        central += name + member.extra
    count = len(members)
    directory_start = len(out)
    out += central
    short_count = count
    if count > 0xFFFF:
        # More records than the end record can count: a ZIP64 end record and its locator.
        zip64_start = len(out)
        out += struct.pack(
            "<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, count, count, len(central), directory_start
        )
        out += struct.pack("<IIQI", 0x07064B50, 0, zip64_start, 1)
        short_count = 0xFFFF
    end = struct.pack(
        "<IHHHHIIH",
        0x06054B50,
        0,
        0,
        short_count,
        short_count,
        len(central),
        directory_start,
        len(comment),
    )
    return bytes(out + end + comment)


def workbook_xml(*sheets: tuple[str, str]) -> bytes:
    items = "".join(
        f'<sheet name="{name}" sheetId="{index + 1}" r:id="{rid}"/>'
        for index, (name, rid) in enumerate(sheets)
    )
    return (
        f'<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="{SHEET_NS}" '
        f'xmlns:r="{REL_NS}"><sheets>{items}</sheets></workbook>'
    ).encode()


def relationships_xml(*relationships: tuple[str, str] | tuple[str, str, str]) -> bytes:
    items = ""
    for relationship in relationships:
        mode = f' TargetMode="{relationship[2]}"' if len(relationship) == 3 else ""
        items += (
            f'<Relationship Id="{relationship[0]}" Type="{REL_NS}/worksheet" '
            f'Target="{relationship[1]}"{mode}/>'
        )
    return (
        f'<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="{PACKAGE_REL_NS}">'
        f"{items}</Relationships>"
    ).encode()


def sheet_xml(rows: str, before: str = "", after: str = "") -> bytes:
    return (
        f'<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="{SHEET_NS}">{before}'
        f"<sheetData>{rows}</sheetData>{after}</worksheet>"
    ).encode()


def shared_strings_xml(*items: str, namespace: str = SHEET_NS) -> bytes:
    body = "".join(f"<si>{item}</si>" for item in items)
    return (
        f'<?xml version="1.0" encoding="UTF-8"?><sst xmlns="{namespace}" '
        f'count="{len(items)}">{body}</sst>'
    ).encode()


def package(
    rows: str,
    *,
    strings: tuple[str, ...] | None = None,
    extra: list[Member] | None = None,
    comment: bytes = b"",
    sheet: bytes | None = None,
) -> bytes:
    """A one-sheet workbook whose sheet data holds `rows`."""
    members = [
        Member("xl/workbook.xml", workbook_xml(("Data", "rId1"))),
        Member("xl/_rels/workbook.xml.rels", relationships_xml(("rId1", "worksheets/sheet1.xml"))),
        Member("xl/worksheets/sheet1.xml", sheet if sheet is not None else sheet_xml(rows)),
    ]
    if strings is not None:
        members.append(Member("xl/sharedStrings.xml", shared_strings_xml(*strings)))
    members.extend(extra or [])
    return zip_bytes(members, comment)


def local_extra(data: bytes, offset: int) -> bytes:
    """The extra field of the local header at `offset`."""
    name_length, extra_length = struct.unpack_from("<HH", data, offset + 26)
    start = offset + 30 + name_length
    return data[start : start + extra_length]


def extra_block_ids(extra: bytes) -> list[int]:
    ids: list[int] = []
    position = 0
    while position + 4 <= len(extra):
        block_id, length = struct.unpack_from("<HH", extra, position)
        ids.append(block_id)
        position += 4 + length
    return ids
