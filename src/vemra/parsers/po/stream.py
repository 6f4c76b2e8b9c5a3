"""Streaming parser of PO and POT files: physical lines grouped into one record per entry.

The file is read as bytes in bounded chunks and cut into lines at LF, CR LF and a CR alone, as
gettext's tools cut them. Lines are decoded by the charset that the header entry declares
(UTF-8 when it declares none, "CHARSET" or ASCII): the lines up to the end of the first entry
are held, at most one entry's worth, until the header is known. Memory holds only the entry
being assembled; fixed limits bound a line, an entry and every repeated list of an entry, so
that a huge or hostile file fails with a message naming the limit. Every failure of the input
names the file and the line: "path:line: message", except bytes that its charset cannot decode,
which fail with the runtime's `UnicodeDecodeError`, the file and line in a note. The parser
knows nothing of headers, units or modes beyond the charset: the extractor decides what
entries mean.
"""

from __future__ import annotations

import codecs
import os
import re
from collections.abc import Generator, Iterator
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, BinaryIO, Final, cast

from vemra.core.checks import note_reading as _note_reading

__all__ = ["PoEntryRecord", "iter_po_entries", "metadata_from_header"]

_MAX_PO_LINE_BYTES: Final = 1048576
_MAX_PO_ENTRY_BYTES: Final = 16777216
_MAX_PO_ENTRY_LINES: Final = 65536
_MAX_REPEATED_FIELDS: Final = 65536

# Bytes asked of the file per read. A plain global, read at every read, so that tests can move
# the read boundaries.
_READ_CHUNK_BYTES = 65536
# The most raw bytes held before the header's charset is known; past it the file is read as
# UTF-8. It is the size of the one entry that may declare the charset.
_MAX_CHARSET_PEEK_BYTES: Final = _MAX_PO_ENTRY_BYTES

_UTF8_BOM: Final = b"\xef\xbb\xbf"
# The charset parameter of a Content-Type value.
_CHARSET_PARAMETER: Final = re.compile(r"charset\s*=\s*\"?([^\s;\"]*)", re.IGNORECASE)
_CHARSET_MARK: Final = b"charset"
# Declared names that mean UTF-8: the template's placeholder, and ASCII, which UTF-8 contains.
_UTF8_CODECS: Final = frozenset({"utf-8", "utf-8-sig", "ascii"})
_TEMPLATE_CHARSET: Final = "CHARSET"
# A charset must read and write these characters as ASCII does (PO syntax is ASCII), and must
# leave escapes alone: that rules out UTF-16, UTF-7, the escape codecs and the like.
_ASCII_PROBE: Final = "".join(chr(code) for code in range(0x20, 0x7F)) + '\t\r\n\\u0041\\x41"'

_PLURAL_FIELD: Final = re.compile(r"msgstr\[(\d+)\]\s+(.*)")

# The PO escape table, in one place: the PO writer (exporters/po.py) decodes previous values
# with it and its digit sets below.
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
# The largest code point, and the code points that are no Unicode scalar value: an escape that
# gives one of these is refused, as the native reader refuses it.
_LAST_CODE_POINT: Final = 0x10FFFF
_FIRST_SURROGATE: Final = 0xD800
_LAST_SURROGATE: Final = 0xDFFF
# Hexadecimal digits past leading zeros beyond which a value cannot be a code point (and the
# native reader's 32-bit value overflows).
_MAX_ESCAPE_HEX_DIGITS: Final = 8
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


def _located(display: str, line_number: int, message: str) -> ValueError:
    return ValueError(display + ":" + str(line_number) + ": " + message)


def _line_limit_message() -> str:
    return "PO physical line exceeds the " + str(_MAX_PO_LINE_BYTES) + "-byte content limit"


def _iter_raw_lines(handle: BinaryIO) -> Generator[tuple[bytes, bytes]]:
    """Each line of the file as (content, terminator): LF, CR LF, a CR alone, or nothing for
    a last line without one. A line whose content already exceeds the line limit is handed
    over as far as it was read, so that no more of it is held."""
    pending = b""
    while True:
        chunk: bytes = handle.read(_READ_CHUNK_BYTES)
        if not chunk:
            if pending:
                yield from _split_lines(pending.splitlines(True))
            return
        lines = (pending + chunk).splitlines(True)
        # The last line may go on in the next chunk; so may a CR that ends it (CR LF).
        pending = b"" if lines[-1].endswith(b"\n") else lines.pop()
        yield from _split_lines(lines)
        if len(pending) > _MAX_PO_LINE_BYTES:
            content = pending[:-1] if pending.endswith(b"\r") else pending
            if len(content) > _MAX_PO_LINE_BYTES:
                yield content, b""
                return


def _split_lines(lines: list[bytes]) -> Iterator[tuple[bytes, bytes]]:
    """(content, terminator) of each line of `bytes.splitlines(True)`, which ends lines at
    LF, CR LF and CR, as gettext's tools do."""
    for line in lines:
        if line.endswith(b"\n"):
            if line.endswith(b"\r\n"):
                yield line[:-2], b"\r\n"
            else:
                yield line[:-1], b"\n"
        elif line.endswith(b"\r"):
            yield line[:-1], b"\r"
        else:
            yield line, b""


def _declared_charset(record: PoEntryRecord | None) -> str:
    """The charset that the header entry `record` declares; "" for none."""
    if record is None or record.msgid or record.obsolete:
        return ""
    content_type = metadata_from_header(record).get("Content-Type", "")
    found = _CHARSET_PARAMETER.search(content_type)
    return "" if found is None else found.group(1)


def _codec_of(charset: str) -> str | None:
    """The Python codec that reads `charset`; None for UTF-8 and the names that mean it."""
    if not charset or charset.upper() == _TEMPLATE_CHARSET:
        return None
    try:
        name = codecs.lookup(charset).name
        if name in _UTF8_CODECS:
            return None
        ascii_probe = _ASCII_PROBE.encode("ascii")
        if _ASCII_PROBE.encode(name) == ascii_probe and ascii_probe.decode(name) == _ASCII_PROBE:
            return name
    except (LookupError, UnicodeError, TypeError):
        pass
    raise ValueError("unsupported charset in PO header: " + charset)


def _peek_lines(
    raw: Iterator[tuple[bytes, bytes]], held: list[tuple[bytes, bytes]]
) -> Generator[tuple[str, int]]:
    """The lines of `raw` as ISO-8859-1 text (every byte a character: enough to read an
    ASCII-compatible header), each kept in `held`; stops at a line that the real reading will
    refuse for its size, after a byte-order mark, and when more than an entry's worth is
    held."""
    total = 0
    for content, terminator in raw:
        held.append((content, terminator))
        # A byte-order mark says UTF-8, whatever the header says; so does a line too long.
        if len(content) > _MAX_PO_LINE_BYTES or (len(held) == 1 and content.startswith(_UTF8_BOM)):
            return
        raw_length = len(content) + len(terminator)
        total += raw_length
        if total > _MAX_CHARSET_PEEK_BYTES:
            return
        yield content.decode("latin-1"), raw_length


def _first_record(lines: Iterator[tuple[str, int]], display: str) -> PoEntryRecord | None:
    """The first record of `lines`; None when there is none or the lines do not parse (the
    real reading then says why)."""
    entries = _iter_entries(lines, display)
    try:
        return next(entries, None)
    except ValueError:
        return None
    finally:
        entries.close()


def _iter_physical_lines(path: Path, display: str) -> Generator[tuple[str, int]]:
    """Each line of the file as (decoded content, raw length with its terminator)."""
    source = _OpenFile(open(path, "rb"))
    raw = _iter_raw_lines(source.handle)
    try:
        # The lines up to the end of the first entry are held until its charset is known.
        held: list[tuple[bytes, bytes]] = []
        peek = _peek_lines(raw, held)
        charset = _declared_charset(_first_record(peek, display))
        peek.close()
        codec: str | None = None
        if charset:
            try:
                codec = _codec_of(charset)
            except ValueError as error:
                raise _located(display, _charset_line(held), str(error)) from None
        lines = _replay(held, raw)
        if codec is None:
            yield from _decode_utf8_lines(lines, display)
        else:
            yield from _decode_lines(lines, display, codec, charset)
    finally:
        raw.close()
        source.close()


def _replay(
    held: list[tuple[bytes, bytes]], raw: Iterator[tuple[bytes, bytes]]
) -> Generator[tuple[bytes, bytes]]:
    """The held lines, then the rest; the held ones are let go once they are handed over."""
    yield from held
    held.clear()
    yield from raw


def _charset_line(held: list[tuple[bytes, bytes]]) -> int:
    """The number of the first held line that names a charset (1 when none does)."""
    number = 0
    for content, _ in held:
        number += 1
        if _CHARSET_MARK in content.lower():
            return number
    return 1


def _decode_utf8_lines(
    lines: Iterator[tuple[bytes, bytes]], display: str
) -> Generator[tuple[str, int]]:
    number = 0
    for content, terminator in lines:
        number += 1
        if len(content) > _MAX_PO_LINE_BYTES:
            raise _located(display, number, _line_limit_message())
        # Only the first line may start with a byte-order mark.
        data = (
            content[len(_UTF8_BOM) :] if number == 1 and content.startswith(_UTF8_BOM) else content
        )
        try:
            text = data.decode("utf-8")
        except UnicodeDecodeError as error:
            _note_reading(error, display, " at line " + str(number))
            raise
        yield text, len(content) + len(terminator)


def _decode_lines(
    lines: Iterator[tuple[bytes, bytes]], display: str, codec: str, charset: str
) -> Generator[tuple[str, int]]:
    """The lines decoded by one incremental decoder, so that a charset with shift states
    reads across line ends as it was written."""
    decoder = codecs.getincrementaldecoder(codec)("strict")
    number = 0
    for content, terminator in lines:
        number += 1
        if len(content) > _MAX_PO_LINE_BYTES:
            raise _located(display, number, _line_limit_message())
        try:
            text: str = decoder.decode(content + terminator, not terminator)
        except UnicodeDecodeError as error:
            _note_reading(error, display, " at line " + str(number))
            raise
        if terminator:
            ending = terminator.decode("ascii")
            if not text.endswith(ending):
                raise _located(
                    display,
                    number,
                    "PO input is not valid " + charset + ": a character spans a line end",
                )
            text = text[: len(text) - len(ending)]
        yield text, len(content) + len(terminator)
    try:
        decoder.decode(b"", True)
    except UnicodeDecodeError as error:
        _note_reading(error, display, " at line " + str(number))
        raise


def _escaped_bytes_text(run: bytearray) -> str:
    """A run of escaped byte values: each valid UTF-8 sequence in it as its character, every
    other byte as the character of its value."""
    data = bytes(run)
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        return data.decode("utf-8", "surrogateescape").translate(_ESCAPED_BYTES)


def _invalid_literal(value: str) -> ValueError:
    return ValueError(f"Invalid PO string literal: {value!r}")


def _closing_quote(value: str, start: int) -> int:
    """The position of the first double quote from `start` that no backslash escapes; -1 when
    there is none."""
    position = value.find('"', start)
    while position >= 0:
        slashes = 0
        before = position - 1
        while before >= start and value[before] == "\\":
            slashes += 1
            before -= 1
        if slashes % 2 == 0:
            return position
        position = value.find('"', position + 1)
    return -1


def _decode_po_string(value: str) -> str:
    """The text of the quoted string literals of one line: one literal, or several that only
    whitespace separates, whose texts are joined, as gettext's tools read them."""
    length = len(value)
    if length < 2 or value[0] != '"' or value[length - 1] != '"':
        raise _invalid_literal(value)
    end = _closing_quote(value, 1)
    if end == length - 1:
        return _decode_po_body(value[1:end])
    pieces: list[str] = []
    start = 0
    while True:
        if end < 0:
            # The last quote is escaped: the rest is one literal whose body ends in an escape
            # prefix, which its decoding refuses.
            end = length - 1
        pieces.append(_decode_po_body(value[start + 1 : end]))
        start = end + 1
        while start < length and value[start].isspace():
            start += 1
        if start == length:
            return "".join(pieces)
        # A quote that is the last character opens a literal that never closes.
        if value[start] != '"' or start == length - 1:
            raise _invalid_literal(value)
        end = _closing_quote(value, start + 1)


def _escaped_code_point(code: int) -> str:
    """The character of an escaped value; a value that is no Unicode scalar value (a lone
    surrogate, or beyond U+10FFFF) is refused, as no text may hold one."""
    if _FIRST_SURROGATE <= code <= _LAST_SURROGATE or code > _LAST_CODE_POINT:
        raise ValueError(f"PO escape does not encode a Unicode scalar value: U+{code:X}")
    return chr(code)


def _decode_po_body(body: str) -> str:
    """The text of the body of one literal, its escapes decoded."""
    if "\\" not in body:
        return body
    if body.count("\\") == body.count('\\"'):
        # Every backslash escapes a quote, the commonest escape of real catalogues.
        return body.replace('\\"', '"')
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
            digits = body[position + 2 : end].lstrip("0")
            if len(digits) > _MAX_ESCAPE_HEX_DIGITS:
                raise ValueError("invalid PO escape: number too large to fit in target type")
            code = int(digits or "0", 16)
            position = end
            if _FIRST_BYTE_VALUE <= code <= _LAST_BYTE_VALUE:
                run.append(code)
                continue
            literal = _escaped_code_point(code)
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


class _EntryReader:
    """The entry being read: the lines of one block go in one at a time, and a block's record
    comes out when a blank line or the end of the file ends it."""

    entry: _PoEntryBuilder
    # Which field a continuation extends, and the index of the last "msgstr[" line.
    field_kind: int
    plural_index: int
    byte_count: int
    line_count: int
    has_fields: bool
    # The last plain "msgstr" line and the first "msgstr[" line of the block (0: none).
    plain_msgstr_line: int
    plural_msgstr_line: int
    # The line a failure is about when it is not the line just read (0: that line).
    fault_line: int

    def __init__(self) -> None:
        self._reset()
        self.fault_line = 0

    def _reset(self) -> None:
        self.entry = _PoEntryBuilder()
        self.field_kind = 0
        self.plural_index = 0
        self.byte_count = 0
        self.line_count = 0
        self.has_fields = False
        self.plain_msgstr_line = 0
        self.plural_msgstr_line = 0

    def finish(self) -> PoEntryRecord | None:
        """The record of the block read so far, if it has a keyword line; a new block starts.

        A plural entry keeps its translations in "msgstr[N]" lines and a singular one in
        "msgstr": gettext's tools refuse the other kind, and the extractor would drop it, so a
        translation written in it is refused here rather than lost.
        """
        if not self.has_fields:
            self._reset()
            return None
        record = self.entry.build()
        if record.msgid_plural:
            if record.msgstr:
                self.fault_line = self.plain_msgstr_line
                raise ValueError(
                    "PO entry with msgid_plural has a plain msgstr; its forms need msgstr[N]"
                )
        elif any(record.msgstr_plural.values()):
            self.fault_line = self.plural_msgstr_line
            raise ValueError("PO msgstr[N] in an entry without msgid_plural")
        self._reset()
        return record

    def take(self, line: str, raw_length: int, number: int) -> PoEntryRecord | None:
        """Reads line `number`; the record of the block that a blank line ends, if any."""
        if not line or line.isspace():
            return self.finish()
        entry = self.entry
        self.byte_count += raw_length
        self.line_count += 1
        if self.byte_count > _MAX_PO_ENTRY_BYTES:
            raise ValueError(f"PO entry exceeds the {_MAX_PO_ENTRY_BYTES}-byte raw-input limit")
        if self.line_count > _MAX_PO_ENTRY_LINES:
            raise ValueError("PO entry exceeds the 65536-line limit")
        if line.startswith("#~"):
            entry.obsolete = 1
            line = line[2:].lstrip()
            if not line:
                return None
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
            self._take_keyword(entry, line, number)
        elif lead == '"':
            _append_field(
                entry, self.field_kind, self.plural_index, _decode_po_string(line.strip())
            )
        else:
            raise _unsupported(line)
        return None

    def _take_keyword(self, entry: _PoEntryBuilder, line: str, number: int) -> None:
        if line.startswith("msgctxt "):
            entry.msgctxt = [_decode_po_string(line[8:].strip())]
            self.field_kind = _Field.MSGCTXT
        elif line.startswith("msgid_plural "):
            entry.msgid_plural = [_decode_po_string(line[13:].strip())]
            self.field_kind = _Field.MSGID_PLURAL
        elif line.startswith("msgid "):
            entry.msgid = [_decode_po_string(line[6:].strip())]
            self.field_kind = _Field.MSGID
        elif line.startswith("msgstr "):
            entry.msgstr = [_decode_po_string(line[7:].strip())]
            self.field_kind = _Field.MSGSTR
            self.plain_msgstr_line = number
        else:
            plural = _PLURAL_FIELD.fullmatch(line) if line.startswith("msgstr[") else None
            if plural is None:
                raise _unsupported(line)
            if not self.plural_msgstr_line:
                self.plural_msgstr_line = number
            self.plural_index = int(plural.group(1))
            entry.msgstr_plural[self.plural_index] = [_decode_po_string(plural.group(2).strip())]
            self.field_kind = _Field.MSGSTR_PLURAL
        self.has_fields = True


def _iter_entries(lines: Iterator[tuple[str, int]], display: str) -> Generator[PoEntryRecord]:
    """The records of the decoded lines; a line that fails is named with its number."""
    reader = _EntryReader()
    number = 0
    for line, raw_length in lines:
        number += 1
        try:
            record = reader.take(line, raw_length, number)
        except ValueError as error:
            raise _located(display, reader.fault_line or number, str(error)) from error
        if record is not None:
            yield record
    try:
        record = reader.finish()
    except ValueError as error:
        raise _located(display, reader.fault_line or number, str(error)) from error
    if record is not None:
        yield record


def iter_po_entries(path: object) -> Generator[PoEntryRecord]:
    """One record per entry of the PO file at `path`, in file order, read lazily.

    Nothing happens until the first record is asked for; the file is closed when the records
    run out, on a failure, and when the iterator is closed or dropped early. A failure of the
    input is a `ValueError` whose message starts with the file and the line ("path:line: ").
    """
    where: Any = path
    location = Path(where)
    display = where if isinstance(where, str) else os.fspath(location)
    lines = _iter_physical_lines(location, display)
    try:
        yield from _iter_entries(lines, display)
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
