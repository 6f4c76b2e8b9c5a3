"""Names the format of an input file or byte buffer, and refuses what the package must not read.

Paths are decided by their suffix first and read only where the suffix says too little; buffers
have no name and are decided by their content. Every probe reads a bounded amount (a line, an
archive directory and one member, a chunk of JSON at a time) and turns malformed input into "not
this format" rather than an error.
"""

from __future__ import annotations

import io
import json
import os
import re
import struct
import zipfile
from collections.abc import Iterator
from pathlib import Path
from typing import IO, Final, Protocol, TypeAlias

from vemra.compat import StrEnum

__all__ = ["VemraInputFormat", "detect_format", "detect_format_from_bytes"]


class VemraInputFormat(StrEnum):
    VEMRA = "vemra"
    TMX = "tmx"
    XLIFF = "xliff"
    VEMRA_JSON = "vemra_json"
    CSV = "csv"
    XLSX = "xlsx"
    DOCX = "docx"
    PPTX = "pptx"
    HTML = "html"
    PO = "po"
    JSON_I18N = "json_i18n"
    IDML = "idml"


# Limits are plain module attributes, looked up at every use.
_VEMRA_MAX_LINE_BYTES = 1048576
_ZIP_PROBE_MAX_ENTRIES = 100000
_ZIP_PROBE_MAX_CONTENT_TYPES_BYTES = 2097152
# Python's archive reader reads the whole central directory into memory before it lists a single
# entry; 64 MiB is several times what the most entries allowed can need.
_ZIP_PROBE_MAX_DIRECTORY_BYTES = 67108864
_JSON_PROBE_CHUNK_CHARS = 8192
_JSON_PROBE_CAPTURE_CHARS = 256
_JSON_PROBE_MAX_DEPTH = 128
# Decoded characters the line scan of a buffer with a byte-order mark takes at a time.
_TEXT_SCAN_CHARS = 65536

_MACRO_ENABLED_OFFICE_SUFFIXES = frozenset(
    {".docm", ".dotm", ".pptm", ".potm", ".ppsm", ".sldm", ".xlsm", ".xltm", ".xlam"}
)

_VEMRA_MAGIC: Final = b"@vemra"
_VEMRA_MAGIC_TEXT: Final = "@vemra"
_BYTE_HEAD_BYTES: Final = 1000
_ASCII_WHITESPACE: Final = b" \t\n\r\x0b\x0c"
_ZIP_SIGNATURE: Final = b"PK\x03\x04"
_HTML_MARKERS: Final = (b"<!doctype html", b"<html")
_CSV_DELIMITERS: Final = (b",", b";", b"\t")

_SUFFIX_FORMATS: Final[dict[str, VemraInputFormat]] = {
    ".vemra": VemraInputFormat.VEMRA,
    ".csv": VemraInputFormat.CSV,
    ".html": VemraInputFormat.HTML,
    ".htm": VemraInputFormat.HTML,
    ".po": VemraInputFormat.PO,
    ".pot": VemraInputFormat.PO,
    ".idml": VemraInputFormat.IDML,
}
_OFFICE_SUFFIX_FORMATS: Final[dict[str, VemraInputFormat]] = {
    ".xlsx": VemraInputFormat.XLSX,
    ".docx": VemraInputFormat.DOCX,
    ".pptx": VemraInputFormat.PPTX,
}
_ROOT_FORMATS: Final[dict[str, VemraInputFormat]] = {
    "tmx": VemraInputFormat.TMX,
    "xliff": VemraInputFormat.XLIFF,
    "html": VemraInputFormat.HTML,
}
_MARKUP_FORMATS: Final[dict[str, VemraInputFormat]] = {
    "tmx": VemraInputFormat.TMX,
    "xliff": VemraInputFormat.XLIFF,
    "html": VemraInputFormat.HTML,
    "head": VemraInputFormat.HTML,
    "body": VemraInputFormat.HTML,
    "p": VemraInputFormat.HTML,
    "div": VemraInputFormat.HTML,
}
_MAIN_PARTS: Final[tuple[tuple[str, VemraInputFormat], ...]] = (
    ("word/document.xml", VemraInputFormat.DOCX),
    ("ppt/presentation.xml", VemraInputFormat.PPTX),
    ("xl/workbook.xml", VemraInputFormat.XLSX),
)
_MAIN_CONTENT_TYPES: Final[tuple[tuple[bytes, VemraInputFormat], ...]] = (
    (b"wordprocessingml.document.main+xml", VemraInputFormat.DOCX),
    (b"presentationml.presentation.main+xml", VemraInputFormat.PPTX),
    (b"spreadsheetml.sheet.main+xml", VemraInputFormat.XLSX),
)
_CONTENT_TYPES_NAME: Final = "[content_types].xml"
_VBA_PROJECT_NAME: Final = "vbaproject.bin"
_MACRO_MARKER: Final = b"macroenabled"
_IDML_STORY_PREFIX: Final = "Stories/"

_MACRO_ENABLED_FILE: Final = "Macro-enabled Office files are not supported: "
_UNDETECTED_FILE: Final = "Could not detect input format for file: "

# The ZIP records the central-directory scan reads: the end record (with a comment of up to
# 65535 bytes after it), the ZIP64 locator and end record just before it, and the directory's
# records, each followed by its name, extra field and comment.
_END_RECORD: Final = struct.Struct("<4s4H2LH")
_END_RECORD_SIGNATURE: Final = b"PK\x05\x06"
_END_RECORD_SEARCH_BYTES: Final = 65536 + 22
_ZIP64_LOCATOR: Final = struct.Struct("<4sLQL")
_ZIP64_LOCATOR_SIGNATURE: Final = b"PK\x06\x07"
_ZIP64_END_RECORD: Final = struct.Struct("<4sQ2H2L4Q")
_ZIP64_END_RECORD_SIGNATURE: Final = b"PK\x06\x06"
_CENTRAL_RECORD: Final = struct.Struct("<4s4B4HL2L5H2L")
_CENTRAL_RECORD_SIGNATURE: Final = b"PK\x01\x02"
_EXTRA_BLOCK: Final = struct.Struct("<2H")
_ZIP64_EXTRA_ID: Final = 1
_ZIP64_SIZE: Final = struct.Struct("<Q")
_ZIP64_SENTINEL: Final = 0xFFFFFFFF
_UTF8_NAME_FLAG: Final = 0x800
# Directory bytes read at a time: the scan holds this much, and one record, whatever the size.
_ZIP_DIRECTORY_CHUNK_BYTES = 65536


class _MacroEnabledOfficeError(ValueError):
    pass


class _ZipProbeLimitError(ValueError):
    pass


class _JsonProbeError(ValueError):
    pass


# ---------------------------------------------------------------------------------------------
# Detection


def detect_format(filepath: str | os.PathLike[str]) -> VemraInputFormat:
    """The format of the file at `filepath`: by suffix where one decides, else by content."""
    path = Path(filepath)
    suffix = path.suffix.lower()
    simple = _SUFFIX_FORMATS.get(suffix)
    if simple is not None:
        return simple
    office = _OFFICE_SUFFIX_FORMATS.get(suffix)
    if office is not None:
        return _office_path_format(path, office)
    if suffix in _MACRO_ENABLED_OFFICE_SUFFIXES:
        raise ValueError(_MACRO_ENABLED_FILE + str(path))
    if suffix == ".json":
        if _path_has_vemra_json_schema(path):
            return VemraInputFormat.VEMRA_JSON
        if _path_has_vemra_magic(path):
            return VemraInputFormat.VEMRA
        return VemraInputFormat.JSON_I18N
    if _path_has_vemra_magic(path):
        return VemraInputFormat.VEMRA
    found, seen = _root_element_format(path)
    if found is None:
        raise ValueError(_UNDETECTED_FILE + str(path) + seen)
    return found


def detect_format_from_bytes(data: bytes) -> VemraInputFormat:
    """The format of a byte buffer, by its content alone.

    A buffer that starts with a UTF-8 or UTF-16 byte-order mark is judged by the text after it,
    as the readers of a file with such a mark see it.
    """
    encoding = _byte_order_mark_encoding(data)
    if encoding is None:
        start, end = _first_significant_span(data)
        if data.startswith(_VEMRA_MAGIC, start, end):
            return VemraInputFormat.VEMRA
        head = data[:_BYTE_HEAD_BYTES]
        json_encoding = "utf-8-sig"
    else:
        with _text_stream(data, encoding, "replace") as text:
            if _text_has_vemra_magic(text):
                return VemraInputFormat.VEMRA
        with _text_stream(data, encoding, "replace") as text:
            head = text.read(_BYTE_HEAD_BYTES).encode("utf-8")[:_BYTE_HEAD_BYTES]
        json_encoding = encoding
    head = head.lstrip(_ASCII_WHITESPACE)
    if not head:
        raise ValueError("Could not detect input format for empty byte input")
    if head.startswith(b"{"):
        with _text_stream(data, json_encoding, "strict") as text:
            if _is_vemra_json_stream(text):
                return VemraInputFormat.VEMRA_JSON
            return VemraInputFormat.JSON_I18N
    if head.startswith(_ZIP_SIGNATURE):
        archived = _zip_bytes_format(data)
        if archived is not None:
            return archived
    if head.startswith(b"<"):
        marked = _markup_format(data)
        if marked is not None:
            return marked
        lowered = head.lower()
        if any(marker in lowered for marker in _HTML_MARKERS):
            return VemraInputFormat.HTML
    if b"msgid" in head:
        return VemraInputFormat.PO
    if any(delimiter in head for delimiter in _CSV_DELIMITERS):
        return VemraInputFormat.CSV
    raise ValueError("Could not detect input format for byte input")


def _format_from_root(root_name: str) -> VemraInputFormat:
    found = _ROOT_FORMATS.get(root_name.lower())
    if found is None:
        raise ValueError("Unsupported localization format root: " + root_name)
    return found


def _root_element_format(path: Path) -> tuple[VemraInputFormat | None, str]:
    """The format named by the file's first element, or None, with what a file that opens
    markup showed instead (else the empty string) for the detection error to name: the parser
    reads ahead, so XML damaged well after the first element stops it before it hands that
    element over. The file is opened here, not by the parser, so that stopping at the first
    element closes it."""
    # At the call: the readers' package, which holds the XML helpers, loads this module.
    from lxml import etree

    from vemra.parsers.tmx.xml_utils import iterparse_safe, local_name

    markup = False
    try:
        with open(path, "rb") as handle:
            markup = _looks_like_markup(handle.read(_BYTE_HEAD_BYTES))
            handle.seek(0)
            for _event, element in iterparse_safe(handle, ("start",)):
                name = local_name(element.tag)
                try:
                    return _format_from_root(name), ""
                except ValueError:
                    return None, f" (its root element <{name}> is none of tmx, xliff, html)"
    except etree.XMLSyntaxError as error:
        if not markup:
            return None, ""
        return None, f" (its XML is not well-formed: {error.msg})"
    except Exception:
        return None, ""
    return None, ""


def _looks_like_markup(head: bytes) -> bool:
    """Whether a file's first bytes open markup: after a UTF-8 byte-order mark and white space,
    a "<"."""
    if head.startswith(b"\xef\xbb\xbf"):
        head = head[3:]
    return head.lstrip(_ASCII_WHITESPACE).startswith(b"<")


def _markup_format(data: bytes) -> VemraInputFormat | None:
    """The format named by the first telling element anywhere in the buffer, or None."""
    from vemra.parsers.tmx.xml_utils import clear_element, iterparse_safe, local_name

    try:
        # End events only release what has been looked at, so a long document stays small.
        for event, element in iterparse_safe(io.BytesIO(data), ("start", "end")):
            if event == "end":
                clear_element(element)
                continue
            found = _MARKUP_FORMATS.get(local_name(element.tag).lower())
            if found is not None:
                return found
    except Exception:
        return None
    return None


# ---------------------------------------------------------------------------------------------
# Magic line


def _significant_end(data: bytes, start: int, end: int) -> int:
    """The end of line data[start:end] without its trailing CRs and spaces, or -1 when the line
    is blank or a comment."""
    while end > start and (data[end - 1] == 13 or data[end - 1] == 32):
        end -= 1
    if end == start:
        return -1
    lead = start
    while lead < end and (data[lead] == 32 or data[lead] == 9):
        lead += 1
    if lead < end and data[lead] == 35:
        return -1
    return end


def _first_significant_span(data: bytes) -> tuple[int, int]:
    offset = 0
    size = len(data)
    while offset < size:
        newline = data.find(b"\n", offset)
        line_end = size if newline < 0 else newline
        end = _significant_end(data, offset, line_end)
        if end >= 0:
            return offset, end
        if newline < 0:
            break
        offset = newline + 1
    return 0, 0


def _first_significant_line(data: bytes) -> bytes:
    start, end = _first_significant_span(data)
    return data[start:end]


def _path_has_vemra_magic(path: Path) -> bool:
    try:
        with path.open("rb") as handle:
            while True:
                line = handle.readline(_VEMRA_MAX_LINE_BYTES + 2)
                if not line:
                    return False
                if line.endswith(b"\n"):
                    line = line[:-1]
                if len(line) > _VEMRA_MAX_LINE_BYTES:
                    return False
                end = _significant_end(line, 0, len(line))
                if end >= 0:
                    return line.startswith(_VEMRA_MAGIC, 0, end)
    except OSError:
        return False


def _text_has_vemra_magic(stream: _TextSource) -> bool:
    """The magic-line test over decoded text, read in chunks: of each line it keeps only its
    first characters, its first character that is no space or tab, and whether it holds
    anything but CRs and spaces, which is all the test looks at."""
    width = len(_VEMRA_MAGIC_TEXT)
    head = ""
    lead = ""
    blank = True
    while True:
        chunk = stream.read(_TEXT_SCAN_CHARS)
        if not chunk:
            return not blank and lead != "#" and head.startswith(_VEMRA_MAGIC_TEXT)
        position = 0
        while True:
            newline = chunk.find("\n", position)
            segment = chunk[position:] if newline < 0 else chunk[position:newline]
            if len(head) < width:
                head += segment[: width - len(head)]
            if blank and segment.strip("\r "):
                blank = False
            if not lead:
                lead = segment.lstrip(" \t")[:1]
            if newline < 0:
                break
            if not blank and lead != "#":
                return head.startswith(_VEMRA_MAGIC_TEXT)
            head = ""
            lead = ""
            blank = True
            position = newline + 1


def _byte_order_mark_encoding(data: bytes) -> str | None:
    """The codec that decodes the buffer and drops its byte-order mark, or None without one."""
    if data.startswith(b"\xef\xbb\xbf"):
        return "utf-8-sig"
    if data.startswith(b"\xff\xfe") or data.startswith(b"\xfe\xff"):
        return "utf-16"
    return None


def _text_stream(data: bytes, encoding: str, errors: str) -> io.TextIOWrapper:
    return io.TextIOWrapper(io.BytesIO(data), encoding=encoding, errors=errors, newline="")


# ---------------------------------------------------------------------------------------------
# ZIP packages


def _office_path_format(path: Path, expected: VemraInputFormat) -> VemraInputFormat:
    """`expected` for a file that its suffix names an Office package, unless the package must
    be refused; a file that is no readable archive is left to the reader that opens it."""
    refusal: str | None = None
    try:
        with path.open("rb") as handle:
            _check_zip_directory(handle, "Office ZIP")
            with zipfile.ZipFile(handle) as archive:
                _vet_office_archive(archive, path)
    except _ZipProbeLimitError as error:
        refusal = str(error)
    except (OSError, zipfile.BadZipFile):
        return expected
    if refusal is not None:
        raise ValueError(refusal)
    return expected


def _vet_office_archive(archive: zipfile.ZipFile, path: Path) -> None:
    entries = archive.infolist()
    lowered = [entry.filename.lower() for entry in entries]
    if any(_is_vba_project(name) for name in lowered):
        raise ValueError(_MACRO_ENABLED_FILE + str(path))
    content_types = [
        entry for entry, name in zip(entries, lowered, strict=True) if name == _CONTENT_TYPES_NAME
    ]
    if len(content_types) > 1:
        raise ValueError("Office ZIP contains duplicate [Content_Types].xml entries")
    if not content_types:
        return
    limit = _ZIP_PROBE_MAX_CONTENT_TYPES_BYTES
    too_large = "Office [Content_Types].xml exceeds the format-detection size limit"
    if content_types[0].file_size > limit:
        raise ValueError(too_large)
    # The declared size may understate the content: the read is capped all the same.
    with archive.open(content_types[0]) as member:
        content = member.read(limit + 1)
    if len(content) > limit:
        raise ValueError(too_large)
    if _MACRO_MARKER in content.lower():
        raise ValueError(_MACRO_ENABLED_FILE + str(path))


def _detect_zip_office_format(zf: zipfile.ZipFile, names: set[str]) -> VemraInputFormat | None:
    spelled: dict[str, str] = {}
    for name in names:
        spelled[name.lower()] = name
    content = b""
    member = spelled.get(_CONTENT_TYPES_NAME)
    if member is not None:
        limit = _ZIP_PROBE_MAX_CONTENT_TYPES_BYTES
        try:
            with zf.open(member) as stream:
                raw = stream.read(limit + 1)
            if len(raw) > limit:
                return None
            content = raw.lower()
        except Exception:
            return None
    if _MACRO_MARKER in content or any(_is_vba_project(name) for name in spelled):
        raise _MacroEnabledOfficeError("Macro-enabled Office byte input is not supported")
    for part, part_format in _MAIN_PARTS:
        if part in spelled:
            return part_format
    if not content:
        return None
    for content_type, type_format in _MAIN_CONTENT_TYPES:
        if content_type in content:
            return type_format
    return None


def _zip_bytes_format(data: bytes) -> VemraInputFormat | None:
    """The package a ZIP buffer holds; None when it is no readable archive."""
    found: VemraInputFormat | None = None
    refusal: str | None = None
    try:
        stream = io.BytesIO(data)
        _check_zip_directory(stream, "ZIP byte input")
        with zipfile.ZipFile(stream) as archive:
            names = set(archive.namelist())
            found = _detect_zip_office_format(archive, names)
            if found is None and any(name.startswith(_IDML_STORY_PREFIX) for name in names):
                found = VemraInputFormat.IDML
    except (_MacroEnabledOfficeError, _ZipProbeLimitError) as error:
        refusal = str(error)
    except Exception:
        return None
    if refusal is not None:
        raise ValueError(refusal)
    if found is None:
        raise ValueError("Could not detect input format for ZIP byte input")
    return found


def _is_vba_project(lowered_name: str) -> bool:
    return lowered_name == _VBA_PROJECT_NAME or lowered_name.endswith("/" + _VBA_PROJECT_NAME)


def _check_zip_directory(stream: IO[bytes], subject: str) -> None:
    """Walks the central directory the way the archive reader will, without building entries,
    so that a crafted directory (millions of records, or a size that reaches far into a huge
    file) is refused or found broken before the reader loads it whole."""
    scanner = _ZipDirectoryScanner(stream)
    directory_limit = _ZIP_PROBE_MAX_DIRECTORY_BYTES
    if scanner.size > directory_limit:
        raise _ZipProbeLimitError(
            f"{subject} directory exceeds the {directory_limit}-byte format-detection limit"
        )
    entry_limit = _ZIP_PROBE_MAX_ENTRIES
    if scanner.count(entry_limit) > entry_limit:
        raise _ZipProbeLimitError(
            f"{subject} exceeds the {entry_limit}-entry format-detection limit"
        )
    stream.seek(0)


class _ZipDirectoryEntry:
    """One record of a ZIP central directory: the fields the package checks judge, named as
    the runtime's archive reader names them. `filename` is the name as recorded, NUL
    characters included: UTF-8 under flag bit 11, else code page 437."""

    filename: str
    flag_bits: int
    external_attr: int
    file_size: int
    compress_size: int

    def __init__(
        self, filename: str, flag_bits: int, external_attr: int, file_size: int, compress_size: int
    ) -> None:
        self.filename = filename
        self.flag_bits = flag_bits
        self.external_attr = external_attr
        self.file_size = file_size
        self.compress_size = compress_size


# Shared with the IDML and XLSX readers' package checks (parsers/idml, parsers/xlsx).
class _ZipDirectoryScanner:
    """The central directory of a ZIP archive, read from its end records the way the
    runtime's archive reader finds it (the directory ends where the end records begin), then
    walked record by record in bounded chunks, so that no list of entries is ever built.

    Construction reads the end records and checks that the directory lies inside the file;
    each walk reads the directory again. Damage raises `zipfile.BadZipFile`.
    """

    start: int
    size: int

    def __init__(self, stream: IO[bytes]) -> None:
        self._stream = stream
        self.start, self.size = _locate_zip_directory(stream)

    def count(self, limit: int) -> int:
        """The number of records, counted no further than `limit` + 1. Only each record's
        fixed part is read; like the archive reader, a last record whose variable part runs
        past the directory ends the walk."""
        reader = _DirectoryReader(self._stream, self.start, self.size)
        counted = 0
        while counted <= limit and not reader.at_end():
            position = reader.ensure(_CENTRAL_RECORD.size)
            buffer = reader.buffer
            if not buffer.startswith(_CENTRAL_RECORD_SIGNATURE, position):
                raise zipfile.BadZipFile("Bad magic number for central directory")
            counted += 1
            fields = _CENTRAL_RECORD.unpack_from(buffer, position)
            reader.skip(_CENTRAL_RECORD.size + fields[12] + fields[13] + fields[14])
        return counted

    def entries(self) -> Iterator[_ZipDirectoryEntry]:
        """Every record in directory order, one at a time; a record whose name or extra field
        runs past the directory is damage."""
        reader = _DirectoryReader(self._stream, self.start, self.size)
        while not reader.at_end():
            position = reader.ensure(_CENTRAL_RECORD.size)
            if not reader.buffer.startswith(_CENTRAL_RECORD_SIGNATURE, position):
                raise zipfile.BadZipFile("Bad magic number for central directory")
            fields = _CENTRAL_RECORD.unpack_from(reader.buffer, position)
            name_length: int = fields[12]
            extra_length: int = fields[13]
            record_size = _CENTRAL_RECORD.size + name_length + extra_length + fields[14]
            position = reader.ensure(record_size)
            buffer = reader.buffer
            name_start = position + _CENTRAL_RECORD.size
            flag_bits: int = fields[5]
            name = _decode_entry_name(buffer[name_start : name_start + name_length], flag_bits)
            extra_start = name_start + name_length
            file_size: int = fields[11]
            compress_size: int = fields[10]
            if extra_length:
                file_size, compress_size = _zip64_sizes(
                    buffer, extra_start, extra_start + extra_length, file_size, compress_size
                )
            reader.skip(record_size)
            yield _ZipDirectoryEntry(name, flag_bits, fields[17], file_size, compress_size)


class _DirectoryReader:
    """The bytes of a directory span, buffered a chunk at a time."""

    def __init__(self, stream: IO[bytes], start: int, size: int) -> None:
        stream.seek(start)
        self._stream = stream
        self._remaining = size
        self.buffer = b""
        self._offset = 0

    def at_end(self) -> bool:
        return self._offset >= len(self.buffer) and self._remaining == 0

    def ensure(self, count: int) -> int:
        """Makes the next `count` bytes available in `buffer` and returns where they start."""
        available = len(self.buffer) - self._offset
        if available < count:
            if available + self._remaining < count:
                raise zipfile.BadZipFile("Truncated central directory")
            wanted = min(self._remaining, max(count - available, _ZIP_DIRECTORY_CHUNK_BYTES))
            data = self._stream.read(wanted)
            if len(data) != wanted:
                raise zipfile.BadZipFile("Truncated central directory")
            self.buffer = self.buffer[self._offset :] + data
            self._offset = 0
            self._remaining -= wanted
        return self._offset

    def skip(self, count: int) -> None:
        """Moves past `count` bytes; past the end of the span it stops there."""
        available = len(self.buffer) - self._offset
        if count <= available:
            self._offset += count
            return
        beyond = count - available
        self.buffer = b""
        self._offset = 0
        if beyond >= self._remaining:
            self._remaining = 0
            return
        self._stream.seek(beyond, io.SEEK_CUR)
        self._remaining -= beyond


def _locate_zip_directory(stream: IO[bytes]) -> tuple[int, int]:
    """The start and size of the central directory: the end record is the last one in the
    file's final 64 KiB (the common case, no comment, looked at first), and a ZIP64 end
    record with its locator, where they directly precede it, gives the directory's size.
    The directory ends where those records begin, so it always lies inside the file."""
    file_size = stream.seek(0, io.SEEK_END)
    if file_size < _END_RECORD.size:
        raise zipfile.BadZipFile("File is not a zip file")
    stream.seek(file_size - _END_RECORD.size)
    tail = stream.read(_END_RECORD.size)
    if tail.startswith(_END_RECORD_SIGNATURE) and tail.endswith(b"\x00\x00"):
        location = file_size - _END_RECORD.size
        record = tail
    else:
        search_start = max(file_size - _END_RECORD_SEARCH_BYTES, 0)
        stream.seek(search_start)
        tail = stream.read()
        found = tail.rfind(_END_RECORD_SIGNATURE)
        if found < 0 or found + _END_RECORD.size > len(tail):
            raise zipfile.BadZipFile("File is not a zip file")
        location = search_start + found
        record = tail[found : found + _END_RECORD.size]
    size: int = _END_RECORD.unpack(record)[5]
    end = location
    if location >= _ZIP64_LOCATOR.size:
        stream.seek(location - _ZIP64_LOCATOR.size)
        locator = stream.read(_ZIP64_LOCATOR.size)
        if len(locator) == _ZIP64_LOCATOR.size and locator.startswith(_ZIP64_LOCATOR_SIGNATURE):
            fields = _ZIP64_LOCATOR.unpack(locator)
            if fields[1] != 0 or fields[3] > 1:
                raise zipfile.BadZipFile("zipfiles that span multiple disks are not supported")
            record_start = location - _ZIP64_LOCATOR.size - _ZIP64_END_RECORD.size
            if record_start >= 0:
                stream.seek(record_start)
                zip64 = stream.read(_ZIP64_END_RECORD.size)
                if len(zip64) == _ZIP64_END_RECORD.size and zip64.startswith(
                    _ZIP64_END_RECORD_SIGNATURE
                ):
                    size = _ZIP64_END_RECORD.unpack(zip64)[8]
                    end = record_start
    start = end - size
    if start < 0:
        raise zipfile.BadZipFile("Bad offset for central directory")
    return start, size


def _decode_entry_name(raw: bytes, flag_bits: int) -> str:
    if flag_bits & _UTF8_NAME_FLAG:
        try:
            return raw.decode("utf-8")
        except UnicodeDecodeError:
            raise zipfile.BadZipFile("Invalid UTF-8 entry name in central directory") from None
    return raw.decode("cp437")


def _without_zip64_extra(extra: bytes) -> bytes:
    """A record's extra field without its ZIP64 blocks, every other block kept in order: the
    runtime's archive writer adds a ZIP64 block of its own to a local header without dropping
    the one a copied record carries, so a copy strips it first. Bytes after the last whole
    block are kept as they are."""
    kept: list[bytes] = []
    position = 0
    end = len(extra)
    while end - position >= _EXTRA_BLOCK.size:
        block_id, length = _EXTRA_BLOCK.unpack_from(extra, position)
        block_end = position + _EXTRA_BLOCK.size + length
        if block_end > end:
            break
        if block_id != _ZIP64_EXTRA_ID:
            kept.append(extra[position:block_end])
        position = block_end
    kept.append(extra[position:])
    return b"".join(kept)


def _zip64_sizes(
    buffer: bytes, start: int, end: int, file_size: int, compress_size: int
) -> tuple[int, int]:
    """The sizes a record's ZIP64 extra block gives for those its fixed part leaves at the
    sentinel: the uncompressed size first, then the compressed one."""
    position = start
    while end - position >= _EXTRA_BLOCK.size:
        block_id, length = _EXTRA_BLOCK.unpack_from(buffer, position)
        data_start = position + _EXTRA_BLOCK.size
        if data_start + length > end:
            raise zipfile.BadZipFile(f"Corrupt extra field {block_id:04x} (size={length})")
        if block_id == _ZIP64_EXTRA_ID:
            field = data_start
            data_end = data_start + length
            if file_size == _ZIP64_SENTINEL:
                if field + _ZIP64_SIZE.size > data_end:
                    raise zipfile.BadZipFile("Corrupt zip64 extra field. File size not found.")
                file_size = _ZIP64_SIZE.unpack_from(buffer, field)[0]
                field += _ZIP64_SIZE.size
            if compress_size == _ZIP64_SENTINEL:
                if field + _ZIP64_SIZE.size > data_end:
                    raise zipfile.BadZipFile("Corrupt zip64 extra field. Compress size not found.")
                compress_size = _ZIP64_SIZE.unpack_from(buffer, field)[0]
        position = data_start + length
    return file_size, compress_size


# ---------------------------------------------------------------------------------------------
# Whole-document JSON


class _TextSource(Protocol):
    def read(self, size: int, /) -> str: ...


_Token: TypeAlias = tuple[str, str | None]

_STRUCTURAL: Final = "{}[]:,"
_PRIMITIVE_START: Final = "-0123456789tfn"
_CONTROL_CHARACTER: Final = re.compile(r"[\x00-\x1f]")


class _JsonTokenReader:
    """A tokenizer that holds one chunk of the stream and one capped string literal."""

    def __init__(self, stream: _TextSource) -> None:
        self._stream = stream
        self._buffer = ""
        self._offset = 0

    def next_token(self) -> _Token:
        character = self._read_non_whitespace()
        if character is None:
            raise _JsonProbeError("Unexpected end of JSON input")
        if character in _STRUCTURAL:
            return (character, None)
        if character == '"':
            return ("string", self._read_string())
        if character in _PRIMITIVE_START:
            self._read_primitive()
            return ("primitive", None)
        raise _JsonProbeError("Unexpected JSON character: " + repr(character))

    def _read_non_whitespace(self) -> str | None:
        while True:
            character = self._read_character()
            if character is None or not character.isspace():
                return character

    def _read_character(self) -> str | None:
        if self._offset >= len(self._buffer):
            self._buffer = self._stream.read(_JSON_PROBE_CHUNK_CHARS)
            self._offset = 0
            if not self._buffer:
                return None
        character = self._buffer[self._offset]
        self._offset += 1
        return character

    def _unread_character(self) -> None:
        if self._offset < 1:
            raise _JsonProbeError("Cannot unread past the JSON probe buffer")
        self._offset -= 1

    def _read_string(self) -> str | None:
        """The rest of a string literal, decoded while its raw text fits the capture, else
        None (it is then only checked for its end)."""
        buffer = self._buffer
        start = self._offset
        end = buffer.find('"', start)
        if end >= 0 and buffer.find("\\", start, end) < 0:
            # The common case at the speed of string search, with the same outcome as the
            # reading below: the literal ends within this chunk and has nothing to unescape.
            self._offset = end + 1
            if end - start + 2 > _JSON_PROBE_CAPTURE_CHARS:
                return None
            if _CONTROL_CHARACTER.search(buffer, start, end) is not None:
                raise _JsonProbeError("Invalid JSON string")
            return buffer[start:end]
        captured = ['"']
        capturing = True
        while True:
            character = self._read_character()
            if character is None:
                raise _JsonProbeError("Unterminated JSON string")
            capturing = self._capture(captured, character, capturing)
            if character == '"':
                break
            if character == "\\":
                escaped = self._read_character()
                if escaped is None:
                    raise _JsonProbeError("Unterminated JSON escape")
                capturing = self._capture(captured, escaped, capturing)
                if escaped == "u":
                    for _ in range(4):
                        digit = self._read_character()
                        if digit is None:
                            raise _JsonProbeError("Unterminated JSON unicode escape")
                        capturing = self._capture(captured, digit, capturing)
        if not capturing:
            return None
        try:
            decoded: str = json.loads("".join(captured))
        except (json.JSONDecodeError, TypeError):
            raise _JsonProbeError("Invalid JSON string") from None
        return decoded

    def _capture(self, captured: list[str], character: str, enabled: bool) -> bool:
        if not enabled:
            return False
        if len(captured) >= _JSON_PROBE_CAPTURE_CHARS:
            captured.clear()
            return False
        captured.append(character)
        return True

    def _read_primitive(self) -> None:
        while True:
            character = self._read_character()
            if character is None or character.isspace():
                return
            if character in _STRUCTURAL:
                self._unread_character()
                return


def _path_has_vemra_json_schema(path: Path) -> bool:
    try:
        with path.open("r", encoding="utf-8-sig") as handle:
            return _is_vemra_json_stream(handle)
    except (OSError, UnicodeError):
        return False


def _is_vemra_json_stream(stream: _TextSource) -> bool:
    """Whether the text is a whole-document JSON: a string `source_locale` and a `data` object
    that is empty or whose first unit has a string `source`. Reading stops once that is known."""
    try:
        reader = _JsonTokenReader(stream)
        if reader.next_token()[0] != "{":
            return False
        token = reader.next_token()
        if token[0] == "}":
            return False
        has_locale = False
        data_verdict: bool | None = None
        while True:
            kind, name = token
            if kind != "string":
                raise _JsonProbeError("Expected a JSON object key")
            _expect_json_token(reader, ":")
            value = reader.next_token()
            if name == "source_locale":
                has_locale = value[0] == "string"
                if not has_locale:
                    _skip_json_value(reader, value, 1)
                if data_verdict is not None:
                    return has_locale and data_verdict
            elif name == "data":
                if has_locale:
                    return _probe_vemra_data(reader, value, consume_all=False)
                data_verdict = _probe_vemra_data(reader, value, consume_all=True)
            else:
                _skip_json_value(reader, value, 1)
            token = reader.next_token()
            if token[0] == "}":
                return has_locale and data_verdict is True
            if token[0] != ",":
                raise _JsonProbeError("Expected a JSON object separator")
            token = reader.next_token()
    except (_JsonProbeError, OSError, UnicodeError):
        return False


def _probe_vemra_data(reader: _JsonTokenReader, first: _Token, *, consume_all: bool) -> bool:
    """The verdict on the value of `data`: only its first unit decides; in full mode the rest
    is read for structure, in early mode not at all."""
    if first[0] != "{":
        _skip_json_value(reader, first, 1)
        return False
    token = reader.next_token()
    if token[0] == "}":
        return True
    if token[0] != "string":
        raise _JsonProbeError("Expected a Vemra unit identifier")
    _expect_json_token(reader, ":")
    verdict = _probe_vemra_unit(reader, reader.next_token(), consume_all=consume_all)
    if not consume_all:
        return verdict
    while True:
        token = reader.next_token()
        if token[0] == "}":
            return verdict
        if token[0] != ",":
            raise _JsonProbeError("Expected the end of the Vemra data object")
        if reader.next_token()[0] != "string":
            raise _JsonProbeError("Expected a Vemra unit identifier")
        _expect_json_token(reader, ":")
        _skip_json_value(reader, reader.next_token(), 2)


def _probe_vemra_unit(reader: _JsonTokenReader, first: _Token, *, consume_all: bool) -> bool:
    if first[0] != "{":
        _skip_json_value(reader, first, 2)
        return False
    token = reader.next_token()
    if token[0] == "}":
        return False
    has_source = False
    while True:
        kind, name = token
        if kind != "string":
            raise _JsonProbeError("Expected a Vemra unit field")
        _expect_json_token(reader, ":")
        value = reader.next_token()
        if name == "source":
            has_source = value[0] == "string"
            if has_source and not consume_all:
                return True
            if not has_source:
                _skip_json_value(reader, value, 3)
        else:
            _skip_json_value(reader, value, 3)
        token = reader.next_token()
        if token[0] == "}":
            return has_source
        if token[0] != ",":
            raise _JsonProbeError("Expected a Vemra unit field separator")
        token = reader.next_token()


def _skip_json_value(reader: _JsonTokenReader, first: _Token, depth: int) -> None:
    """Consumes the value that `first` begins, checking its structure and nesting."""
    if depth > _JSON_PROBE_MAX_DEPTH:
        raise _JsonProbeError("JSON probe nesting limit exceeded")
    kind = first[0]
    if kind == "string" or kind == "primitive":
        return
    if kind == "{":
        token = reader.next_token()
        if token[0] == "}":
            return
        while True:
            if token[0] != "string":
                raise _JsonProbeError("Expected a JSON object key")
            _expect_json_token(reader, ":")
            _skip_json_value(reader, reader.next_token(), depth + 1)
            token = reader.next_token()
            if token[0] == "}":
                return
            if token[0] != ",":
                raise _JsonProbeError("Expected a JSON object separator")
            token = reader.next_token()
    if kind == "[":
        token = reader.next_token()
        if token[0] == "]":
            return
        while True:
            _skip_json_value(reader, token, depth + 1)
            token = reader.next_token()
            if token[0] == "]":
                return
            if token[0] != ",":
                raise _JsonProbeError("Expected a JSON array separator")
            token = reader.next_token()
    raise _JsonProbeError("Expected a JSON value")


def _expect_json_token(reader: _JsonTokenReader, expected: str) -> None:
    if reader.next_token()[0] != expected:
        raise _JsonProbeError("Expected JSON token " + repr(expected))
