"""Streaming parser of PO and POT files: physical lines grouped into one record per entry.

The file is read as bytes, one bounded line at a time, and each line is decoded as strict UTF-8.
Memory holds only the entry being assembled; fixed limits bound a line, an entry and every
repeated list of an entry, so that a huge or hostile file fails with a message naming the limit.
The parser knows nothing of headers, units or modes: the extractor decides what entries mean.
"""

from __future__ import annotations

import re
from collections.abc import Generator
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, BinaryIO, Final, cast

__all__ = ["PoEntryRecord", "iter_po_entries", "metadata_from_header"]

_MAX_PO_LINE_BYTES: Final = 1048576
_MAX_PO_ENTRY_BYTES: Final = 16777216
_MAX_PO_ENTRY_LINES: Final = 65536
_MAX_REPEATED_FIELDS: Final = 65536

# One read may hold the content limit, CR LF and one byte more, which tells a line that is too
# long from one that just fits.
_LINE_READ_BYTES: Final = _MAX_PO_LINE_BYTES + 3

_PLURAL_FIELD: Final = re.compile(r"msgstr\[(\d+)\]\s+(.*)")

_ESCAPES: Final[dict[str, str]] = {
    "a": "\a",
    "b": "\b",
    "f": "\f",
    "n": "\n",
    "r": "\r",
    "t": "\t",
    "v": "\v",
    "\\": "\\",
    '"': '"',
}

_OCTAL_DIGITS: Final = frozenset("01234567")
# The characters whose lower-case form is a hexadecimal digit.
_HEX_DIGITS: Final = frozenset("0123456789abcdefABCDEF")
# chr() refuses every value from here on; a value too large for a C int would make it raise
# OverflowError instead of ValueError, so larger values are clamped to this one first.
_FIRST_BEYOND_UNICODE: Final = 0x110000
# Escaped values in this range are bytes of the text: a run of them is read as UTF-8.
_FIRST_BYTE_VALUE: Final = 0x80
_LAST_BYTE_VALUE: Final = 0xFF
# What the surrogate escapes of a UTF-8 decode stand for: the byte values themselves.
_ESCAPED_BYTES: Final[dict[int, int]] = {0xDC00 + value: value for value in range(0x80, 0x100)}

# The default of the list and dictionary arguments of the records: a new one each time.
_NEW: Final = object()


class _Field:
    """Which field a continuation string extends; 0 is "no keyword line yet"."""

    MSGCTXT: Final = 1
    MSGID: Final = 2
    MSGID_PLURAL: Final = 3
    MSGSTR: Final = 4
    MSGSTR_PLURAL: Final = 5


@dataclass(slots=True)
class PoEntryRecord:
    """One entry of a PO file, every text decoded and every continuation joined."""

    obsolete: int = 0
    msgctxt: str | None = None
    msgid: str = ""
    msgid_plural: str = ""
    msgstr: str = ""
    msgstr_plural: dict[int, str] = field(default_factory=dict)
    flags: list[str] = field(default_factory=list)
    comment: str = ""
    tcomment: str = ""
    comment_lines: list[str] = field(default_factory=list)
    tcomment_lines: list[str] = field(default_factory=list)
    occurrences: list[tuple[str, str]] = field(default_factory=list)
    previous: list[str] = field(default_factory=list)

    # Written out, as the data model's records are, so that it compiles to native code; the
    # lists and the dictionary default to new ones.
    def __init__(
        self,
        obsolete: int = 0,
        msgctxt: str | None = None,
        msgid: str = "",
        msgid_plural: str = "",
        msgstr: str = "",
        msgstr_plural: object = _NEW,
        flags: object = _NEW,
        comment: str = "",
        tcomment: str = "",
        comment_lines: object = _NEW,
        tcomment_lines: object = _NEW,
        occurrences: object = _NEW,
        previous: object = _NEW,
    ) -> None:
        self.obsolete = obsolete
        self.msgctxt = msgctxt
        self.msgid = msgid
        self.msgid_plural = msgid_plural
        self.msgstr = msgstr
        self.msgstr_plural = {} if msgstr_plural is _NEW else cast(dict[int, str], msgstr_plural)
        self.flags = [] if flags is _NEW else cast(list[str], flags)
        self.comment = comment
        self.tcomment = tcomment
        self.comment_lines = [] if comment_lines is _NEW else cast(list[str], comment_lines)
        self.tcomment_lines = [] if tcomment_lines is _NEW else cast(list[str], tcomment_lines)
        self.occurrences = [] if occurrences is _NEW else cast(list[tuple[str, str]], occurrences)
        self.previous = [] if previous is _NEW else cast(list[str], previous)


@dataclass(slots=True)
class _PoEntryBuilder:
    """The pieces of the entry being read; texts are joined once, by `build`."""

    obsolete: int = 0
    msgctxt: list[str] | None = None
    msgid: list[str] = field(default_factory=list)
    msgid_plural: list[str] = field(default_factory=list)
    msgstr: list[str] = field(default_factory=list)
    msgstr_plural: dict[int, list[str]] = field(default_factory=dict)
    flags: list[str] = field(default_factory=list)
    comment_lines: list[str] = field(default_factory=list)
    tcomment_lines: list[str] = field(default_factory=list)
    occurrences: list[tuple[str, str]] = field(default_factory=list)
    previous: list[str] = field(default_factory=list)

    def __init__(
        self,
        obsolete: int = 0,
        msgctxt: list[str] | None = None,
        msgid: object = _NEW,
        msgid_plural: object = _NEW,
        msgstr: object = _NEW,
        msgstr_plural: object = _NEW,
        flags: object = _NEW,
        comment_lines: object = _NEW,
        tcomment_lines: object = _NEW,
        occurrences: object = _NEW,
        previous: object = _NEW,
    ) -> None:
        self.obsolete = obsolete
        self.msgctxt = msgctxt
        self.msgid = [] if msgid is _NEW else cast(list[str], msgid)
        self.msgid_plural = [] if msgid_plural is _NEW else cast(list[str], msgid_plural)
        self.msgstr = [] if msgstr is _NEW else cast(list[str], msgstr)
        self.msgstr_plural = (
            {} if msgstr_plural is _NEW else cast(dict[int, list[str]], msgstr_plural)
        )
        self.flags = [] if flags is _NEW else cast(list[str], flags)
        self.comment_lines = [] if comment_lines is _NEW else cast(list[str], comment_lines)
        self.tcomment_lines = [] if tcomment_lines is _NEW else cast(list[str], tcomment_lines)
        self.occurrences = [] if occurrences is _NEW else cast(list[tuple[str, str]], occurrences)
        self.previous = [] if previous is _NEW else cast(list[str], previous)

    def build(self) -> PoEntryRecord:
        context = self.msgctxt
        plural: dict[int, str] = {}
        for index, pieces in self.msgstr_plural.items():
            plural[index] = "".join(pieces)
        # The builder is dropped right after, so the record takes its lists over.
        return PoEntryRecord(
            self.obsolete,
            None if context is None else "".join(context),
            "".join(self.msgid),
            "".join(self.msgid_plural),
            "".join(self.msgstr),
            plural,
            self.flags,
            "\n".join(self.comment_lines),
            "\n".join(self.tcomment_lines),
            self.comment_lines,
            self.tcomment_lines,
            self.occurrences,
            self.previous,
        )


class _OpenFile:
    """Owns the open input file, so that an iterator dropped unclosed still closes it."""

    def __init__(self, handle: BinaryIO) -> None:
        self.handle = handle

    def close(self) -> None:
        self.handle.close()

    def __del__(self) -> None:
        self.handle.close()


def _iter_physical_lines(path: Path) -> Generator[tuple[str, int]]:
    """Each line of the file as (decoded content, raw length with its terminator)."""
    source = _OpenFile(open(path, "rb"))
    try:
        readline = source.handle.readline
        first = True
        while True:
            raw: bytes = readline(_LINE_READ_BYTES)
            raw_length = len(raw)
            if raw_length == 0:
                break
            terminator = 0
            if raw[raw_length - 1] == 0x0A:
                terminator = 2 if raw_length > 1 and raw[raw_length - 2] == 0x0D else 1
            if raw_length - terminator > _MAX_PO_LINE_BYTES:
                raise ValueError(
                    f"PO physical line exceeds the {_MAX_PO_LINE_BYTES}-byte content limit"
                )
            content = raw[: raw_length - terminator] if terminator else raw
            # Only the first line may start with a byte-order mark.
            text = content.decode("utf-8-sig") if first else content.decode("utf-8")
            first = False
            yield text, raw_length
    finally:
        source.close()


def _escaped_bytes_text(run: bytearray) -> str:
    """A run of escaped byte values: each valid UTF-8 sequence in it as its character, every
    other byte as the character of its value."""
    data = bytes(run)
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        return data.decode("utf-8", "surrogateescape").translate(_ESCAPED_BYTES)


def _decode_po_string(value: str) -> str:
    """The text of one quoted string literal."""
    length = len(value)
    if length < 2 or value[0] != '"' or value[length - 1] != '"':
        raise ValueError(f"Invalid PO string literal: {value!r}")
    body = value[1 : length - 1]
    if "\\" not in body:
        return body
    size = len(body)
    pieces: list[str] = []
    run = bytearray()
    position = 0
    while position < size:
        slash = body.find("\\", position)
        if slash < 0:
            slash = size
        if slash > position:
            if run:
                pieces.append(_escaped_bytes_text(run))
                run.clear()
            pieces.append(body[position:slash])
            position = slash
            if position >= size:
                break
        if position + 1 >= size:
            raise ValueError("PO string ends with an escape prefix")
        escaped = body[position + 1]
        simple = _ESCAPES.get(escaped)
        code: int
        if simple is not None:
            literal = simple
            position += 2
        elif escaped in _OCTAL_DIGITS:
            end = position + 2
            limit = min(position + 4, size)
            while end < limit and body[end] in _OCTAL_DIGITS:
                end += 1
            code = int(body[position + 1 : end], 8)
            position = end
            if _FIRST_BYTE_VALUE <= code <= _LAST_BYTE_VALUE:
                run.append(code)
                continue
            literal = chr(code)
        elif escaped == "x":
            end = position + 2
            while end < size and body[end] in _HEX_DIGITS:
                end += 1
            if end == position + 2:
                raise ValueError("PO hexadecimal escape has no digits")
            code = int(body[position + 2 : end], 16)
            position = end
            if _FIRST_BYTE_VALUE <= code <= _LAST_BYTE_VALUE:
                run.append(code)
                continue
            literal = chr(min(code, _FIRST_BEYOND_UNICODE))
        else:
            # Any other escaped character stands for itself.
            literal = escaped
            position += 2
        if run:
            pieces.append(_escaped_bytes_text(run))
            run.clear()
        pieces.append(literal)
    if run:
        pieces.append(_escaped_bytes_text(run))
    return "".join(pieces)


def _append_bounded(target: list[Any], value: Any, field_name: str) -> None:
    if len(target) >= _MAX_REPEATED_FIELDS:
        raise ValueError(f"PO entry exceeds the 65536-{field_name} limit")
    target.append(value)


def _extend_flags(target: list[str], value: str) -> None:
    # The runs between commas; the empty ones are skipped like the blank ones.
    for piece in value.split(","):
        flag = piece.strip()
        if flag:
            _append_bounded(target, flag, "flag")


def _extend_occurrences(target: list[tuple[str, str]], value: str) -> None:
    # The runs of non-whitespace: str.split knows the same whitespace as the pattern.
    for token in value.split():
        path, colon, line = token.rpartition(":")
        if colon and line and line.isdigit():
            _append_bounded(target, (path, line), "reference")
        else:
            _append_bounded(target, (token, ""), "reference")


def _append_field(entry: _PoEntryBuilder, field_kind: int, plural_index: int, value: str) -> None:
    if field_kind == _Field.MSGCTXT:
        context = entry.msgctxt
        if context is None:
            entry.msgctxt = [value]
        else:
            context.append(value)
    elif field_kind == _Field.MSGID:
        entry.msgid.append(value)
    elif field_kind == _Field.MSGID_PLURAL:
        entry.msgid_plural.append(value)
    elif field_kind == _Field.MSGSTR:
        entry.msgstr.append(value)
    elif field_kind == _Field.MSGSTR_PLURAL:
        pieces = entry.msgstr_plural.get(plural_index)
        if pieces is None:
            entry.msgstr_plural[plural_index] = [value]
        else:
            pieces.append(value)
    else:
        raise ValueError("PO continuation appears before a field")


def _unsupported(line: str) -> ValueError:
    return ValueError(f"Unsupported PO syntax: {line!r}")


def iter_po_entries(path: object) -> Generator[PoEntryRecord]:
    """One record per entry of the PO file at `path`, in file order, read lazily.

    Nothing happens until the first record is asked for; the file is closed when the records
    run out, on a failure, and when the iterator is closed or dropped early.
    """
    where: Any = path
    lines = _iter_physical_lines(Path(where))
    try:
        entry = _PoEntryBuilder()
        field_kind = plural_index = byte_count = line_count = 0
        has_fields = False
        for line, raw_length in lines:
            if not line or line.isspace():
                if has_fields:
                    yield entry.build()
                entry = _PoEntryBuilder()
                field_kind = plural_index = byte_count = line_count = 0
                has_fields = False
                continue
            byte_count += raw_length
            line_count += 1
            if byte_count > _MAX_PO_ENTRY_BYTES:
                raise ValueError(f"PO entry exceeds the {_MAX_PO_ENTRY_BYTES}-byte raw-input limit")
            if line_count > _MAX_PO_ENTRY_LINES:
                raise ValueError("PO entry exceeds the 65536-line limit")
            if line.startswith("#~"):
                entry.obsolete = 1
                line = line[2:].lstrip()
                if not line:
                    continue
            lead = line[0]
            if lead == "#":
                kind = line[1] if len(line) > 1 else ""
                if kind == ",":
                    _extend_flags(entry.flags, line[2:])
                elif kind == ":":
                    _extend_occurrences(entry.occurrences, line[2:])
                elif kind == "|":
                    _append_bounded(entry.previous, line[2:].strip(), "previous-line")
                elif kind == ".":
                    _append_bounded(entry.comment_lines, line[2:].strip(), "extracted-comment")
                else:
                    _append_bounded(entry.tcomment_lines, line[1:].strip(), "translator-comment")
            elif lead == "m":
                if line.startswith("msgctxt "):
                    entry.msgctxt = [_decode_po_string(line[8:].strip())]
                    field_kind = _Field.MSGCTXT
                elif line.startswith("msgid_plural "):
                    entry.msgid_plural = [_decode_po_string(line[13:].strip())]
                    field_kind = _Field.MSGID_PLURAL
                elif line.startswith("msgid "):
                    entry.msgid = [_decode_po_string(line[6:].strip())]
                    field_kind = _Field.MSGID
                elif line.startswith("msgstr "):
                    entry.msgstr = [_decode_po_string(line[7:].strip())]
                    field_kind = _Field.MSGSTR
                else:
                    plural = _PLURAL_FIELD.fullmatch(line) if line.startswith("msgstr[") else None
                    if plural is None:
                        raise _unsupported(line)
                    plural_index = int(plural.group(1))
                    entry.msgstr_plural[plural_index] = [_decode_po_string(plural.group(2).strip())]
                    field_kind = _Field.MSGSTR_PLURAL
                has_fields = True
            elif lead == '"':
                _append_field(entry, field_kind, plural_index, _decode_po_string(line.strip()))
            else:
                raise _unsupported(line)
        if has_fields:
            yield entry.build()
    finally:
        lines.close()


def metadata_from_header(entry: PoEntryRecord) -> dict[str, str]:
    """The header fields ("Key: value" lines) of a header entry's translation."""
    if not isinstance(entry, PoEntryRecord):
        raise TypeError(f"PoEntryRecord object expected; got {type(entry).__name__}")
    metadata: dict[str, str] = {}
    for line in entry.msgstr.splitlines():
        key, colon, value = line.partition(":")
        if colon:
            metadata[key.strip()] = value.strip()
    return metadata
