"""Incremental JSON tokenizer, and the streaming reader of whole-document JSON built on it.

`_JsonStreamReader` walks JSON text of any size one token at a time, holding one chunk of the
input and the text of at most one captured value. Skipping validates a value character by
character and builds nothing; reading captures a value's exact source text by its structure
and hands it to the standard decoder. Every fault it finds itself is a `json.JSONDecodeError`
whose message ends in " at character offset " and the absolute character offset.

`stream_vemra_json` reads a whole-document JSON file in two passes: the first, during the call,
validates the whole file and collects the header; the second yields the units of the last
`data` member one at a time, so memory stays bounded by the header and one unit.
"""

from __future__ import annotations

import codecs
import json
import json.scanner
import os
import re
from collections.abc import Callable, Iterator
from pathlib import Path
from typing import Any, BinaryIO, Final, NoReturn, cast

from vemra._api import native_attribute
from vemra.data.structure import HEADER_FIELDS, BaseStructure, Data, StreamingStructure
from vemra.io.json import _MAX_JSON_DEPTH, _NESTING_MESSAGE, JsonValue, _parse_base, _parse_data

__all__ = ["stream_vemra_json"]

_READ_CHUNK_CHARS: Final = 65536
# The JSON i18n writers refuse a string that this limit would refuse on reading.
_MAX_CAPTURE_BYTES: Final = 67108864

_STRING_SPECIAL_RE: Final = re.compile(r'["\\\x00-\x1f]')
_RAW_STRING_BOUNDARY_RE: Final = re.compile(r'["\\]')
_COMPOSITE_BOUNDARY_RE: Final = re.compile(r'["{}\[\]]')

_CAPTURE_MESSAGE: Final = f"JSON value exceeds the {_MAX_CAPTURE_BYTES}-byte safety limit"

# The standard decoder's own scanner, configured as `json.loads` uses it by default: it decodes
# one value at an index without the per-call checks of `json.loads`. Anything it does not take
# whole goes through `json.loads` for that decoder's exact error.
_SCAN_ONCE: Final[Callable[[str, int], tuple[Any, int]]] = json.scanner.make_scanner(
    cast(Any, json.JSONDecoder())
)


# Part of the JSON stream reader family shared with the JSON i18n regeneration.
class _ConfiguredDecoder:
    """A configured standard decoder with its scanner, for callers of `_decode_raw` that
    decode differently from `json.loads` (the JSON i18n regeneration imports it)."""

    decoder: json.JSONDecoder
    scan: Callable[[str, int], tuple[Any, int]]

    def __init__(self, decoder: json.JSONDecoder) -> None:
        self.decoder = decoder
        self.scan = json.scanner.make_scanner(cast(Any, decoder))


def _refuse_constant(name: str) -> NoReturn:
    raise ValueError(name)


# The same scanner refusing NaN and the infinities, which validation does not accept as values.
_SCAN_FINITE: Final[Callable[[str, int], tuple[Any, int]]] = json.scanner.make_scanner(
    cast(Any, json.JSONDecoder(parse_constant=_refuse_constant))
)

# A value that runs past the end of the chunk costs a decoder attempt up to that end before the
# character-level path takes it; trying the decoder only near the top of a skipped value bounds
# such attempts to a few per chunk boundary, however deep the nesting there.
_DECODER_SKIP_DEPTH: Final = 4

# Shared with the JSON i18n streaming reader and the regeneration.
_SURROGATE_RE: Final = re.compile(r"[\ud800-\udfff]")

_METADATA_KEYS: Final = frozenset(HEADER_FIELDS)


# The JSON stream reader, shared with parsers/json_i18n/streaming.py and the regeneration.
class _JsonStreamReader:
    """A forward-only JSON token reader over a text stream it neither opens nor closes.

    Given the `name` of the file the stream reads, every fault of the text (its own, the
    decoder's and undecodable bytes) is located from the start of that file: the message
    begins with "name:line:column: " and ends in the absolute character offset, and the
    error's `lineno`, `colno` and `pos` hold the same position."""

    _stream: Any
    _buffer: str
    _position: int
    _buffer_start: int
    _at_eof: bool
    _name: str | None

    def __init__(self, stream: Any, name: str | None = None) -> None:
        self._stream = stream
        self._buffer = ""
        self._position = 0
        self._buffer_start = 0
        self._at_eof = False
        self._name = name

    def skip_whitespace(self) -> None:
        while True:
            buffer = self._buffer
            position = self._position
            end = len(buffer)
            while position < end and buffer[position].isspace():
                position += 1
            self._position = position
            if position < end or not self._refill():
                return

    def peek(self) -> str | None:
        if self._position >= len(self._buffer) and not self._refill():
            return None
        return self._buffer[self._position]

    def take(self) -> str:
        if self._position >= len(self._buffer) and not self._refill():
            self.fail("Unexpected end of JSON input")
        character = self._buffer[self._position]
        self._position += 1
        return character

    def expect(self, expected: str) -> None:
        self.skip_whitespace()
        character = self.take()
        if character != expected:
            self.fail(f"Expected {expected!r}, got {character!r}")

    def read_member_name(self) -> str:
        self.skip_whitespace()
        if self.peek() != '"':
            self.fail("Expected a JSON object member name")
        return cast(str, self.read_value())

    def read_value(self) -> JsonValue:
        self.skip_whitespace()
        decoded = _decode_in_chunk(self, _SCAN_ONCE, _MAX_JSON_DEPTH)
        if decoded is not None:
            value, self._position = decoded
            return value
        raw = self._read_raw_value()
        if self._name is None:
            return _decode_raw(raw)
        try:
            return _decode_raw(raw)
        except json.JSONDecodeError as error:
            # The capture has consumed exactly the raw text.
            self.fail_decoding(error, self.offset() - len(raw))

    def fail_decoding(self, error: json.JSONDecodeError, start: int) -> NoReturn:
        """Raises the decoder's `error` about a value read from `start`: located in the file
        by a named reader, as it is otherwise."""
        if self._name is None:
            raise error
        self.fail(error.msg, start + error.pos)

    def offset(self) -> int:
        """The absolute character offset of the next unread character."""
        return self._buffer_start + self._position

    def reread(self, start: int) -> str:
        """The text from the absolute offset `start` to the reader's position, read again from
        the named file: for messages that quote what has been read already."""
        name = self._name
        if name is None:
            raise RuntimeError("Only a reader given its file name can read text again")
        return _read_span(name, start, self.offset())

    def read_raw_value(self) -> str:
        self.skip_whitespace()
        start = self._position
        decoded = _decode_in_chunk(self, _SCAN_ONCE, _MAX_JSON_DEPTH)
        if decoded is not None:
            self._position = decoded[1]
            return self._buffer[start : self._position]
        return self._read_raw_value()

    def skip_value(self, depth: int = 0) -> None:
        if depth > _MAX_JSON_DEPTH:
            self.fail(_NESTING_MESSAGE)
        self.skip_whitespace()
        if depth <= _DECODER_SKIP_DEPTH:
            decoded = _decode_in_chunk(self, _SCAN_FINITE, _MAX_JSON_DEPTH - depth)
            if decoded is not None:
                self._position = decoded[1]
                return
        character = self.peek()
        if character is None:
            self.fail("Expected a JSON value")
        if character == '"':
            self._skip_string()
        elif character == "{":
            self._skip_object(depth)
        elif character == "[":
            self._skip_array(depth)
        elif character in "-0123456789":
            self._skip_number()
        elif character == "t":
            self._skip_literal("true")
        elif character == "f":
            self._skip_literal("false")
        elif character == "n":
            self._skip_literal("null")
        else:
            self.fail(f"Unexpected JSON character {character!r}")

    def ensure_finished(self) -> None:
        self.skip_whitespace()
        if self.peek() is not None:
            self.fail("Extra data after the top-level JSON object")

    def fail(self, message: str, offset: int | None = None) -> NoReturn:
        """Raises the error of a fault at `offset`, by default the reader's position."""
        if offset is None:
            offset = self._buffer_start + self._position
        name = self._name
        if name is not None:
            raise _located_error(name, message, offset)
        raise json.JSONDecodeError(
            f"{message} at character offset {offset}", self._buffer, self._position
        )

    def _refill(self) -> bool:
        # Only called once the chunk is used up, so the whole old chunk is dropped at once.
        if self._at_eof:
            return False
        self._buffer_start += len(self._buffer)
        # Empty while the stream is read, so that a failing read leaves a consistent position.
        self._buffer = ""
        self._position = 0
        if self._name is None:
            self._buffer = self._stream.read(_READ_CHUNK_CHARS)
        else:
            try:
                self._buffer = self._stream.read(_READ_CHUNK_CHARS)
            except UnicodeDecodeError as error:
                self.fail("Invalid UTF-8 in JSON text, " + error.reason)
        if not self._buffer:
            self._at_eof = True
            return False
        return True

    def _read_raw_value(self) -> str:
        character = self.peek()
        if character is None:
            self.fail("Expected a JSON value")
        if character == '"':
            return self._read_raw_string()
        if character == "[" or character == "{":
            return self._read_raw_composite()
        return self._read_raw_primitive()

    def _read_raw_string(self) -> str:
        if self.take() != '"':
            self.fail("Expected a JSON string")
        return _capture_structure(self, True)

    def _read_raw_composite(self) -> str:
        return _capture_structure(self, False)

    def _read_raw_primitive(self) -> str:
        parts: list[str] = []
        captured = 0
        while True:
            if self._position >= len(self._buffer) and not self._refill():
                return "".join(parts)
            buffer = self._buffer
            start = self._position
            position = start
            end = len(buffer)
            while position < end:
                character = buffer[position]
                if character.isspace() or character in ",]}":
                    self._position = position
                    self._capture(parts, buffer[start:position], captured)
                    return "".join(parts)
                position += 1
            self._position = position
            captured = self._capture(parts, buffer[start:position], captured)

    def _capture(self, parts: list[str], fragment: str, captured_bytes: int) -> int:
        # ASCII text is its own UTF-8 length; anything else is encoded, which also refuses
        # lone surrogates with the codec's error.
        size = len(fragment) if fragment.isascii() else len(fragment.encode("utf-8"))
        total = captured_bytes + size
        if total > _MAX_CAPTURE_BYTES:
            self.fail(_CAPTURE_MESSAGE)
        parts.append(fragment)
        return total

    def _skip_string(self) -> None:
        if self.take() != '"':
            self.fail("Expected a JSON string")
        while True:
            if self._position >= len(self._buffer) and not self._refill():
                self.fail("Unterminated JSON string")
            buffer = self._buffer
            match = _STRING_SPECIAL_RE.search(buffer, self._position)
            if match is None:
                self._position = len(buffer)
                continue
            position = match.end()
            self._position = position
            character = buffer[position - 1]
            if character == '"':
                return
            if character == "\\":
                self._skip_escape()
            else:
                self.fail("Unescaped control character in JSON string")

    def _skip_escape(self) -> None:
        character = self.take()
        if character in '"\\/bfnrt':
            return
        if character != "u":
            self.fail("Invalid JSON escape")
        for _ in range(4):
            if self.take() not in "0123456789abcdefABCDEF":
                self.fail("Invalid JSON unicode escape")

    def _skip_object(self, depth: int) -> None:
        self.expect("{")
        self.skip_whitespace()
        if self.peek() == "}":
            self.take()
            return
        while True:
            self._skip_string()
            self.expect(":")
            self.skip_value(depth + 1)
            self.skip_whitespace()
            character = self.take()
            if character == "}":
                return
            if character != ",":
                self.fail("Expected ',' or '}' in JSON object")
            self.skip_whitespace()

    def _skip_array(self, depth: int) -> None:
        self.expect("[")
        self.skip_whitespace()
        if self.peek() == "]":
            self.take()
            return
        while True:
            self.skip_value(depth + 1)
            self.skip_whitespace()
            character = self.take()
            if character == "]":
                return
            if character != ",":
                self.fail("Expected ',' or ']' in JSON array")

    def _skip_number(self) -> None:
        if self.peek() == "-":
            self.take()
        character = self.peek()
        if character == "0":
            self.take()
            following = self.peek()
            if following is not None and following.isdigit():
                self.fail("Leading zero in JSON number")
        elif character is not None and character in "123456789":
            self._skip_digits()
        else:
            self.fail("Invalid JSON number")
        if self.peek() == ".":
            self.take()
            following = self.peek()
            if following is None or not following.isdigit():
                self.fail("Expected digit after JSON decimal point")
            self._skip_digits()
        character = self.peek()
        if character == "e" or character == "E":
            self.take()
            sign = self.peek()
            if sign == "+" or sign == "-":
                self.take()
            following = self.peek()
            if following is None or not following.isdigit():
                self.fail("Expected digit in JSON exponent")
            self._skip_digits()
        self._ensure_value_boundary()

    def _skip_digits(self) -> None:
        while True:
            character = self.peek()
            if character is None or not character.isdigit():
                return
            self._position += 1

    def _skip_literal(self, literal: str) -> None:
        for expected in literal:
            if self.take() != expected:
                self.fail(f"Invalid JSON literal; expected {literal!r}")
        self._ensure_value_boundary()

    def _ensure_value_boundary(self) -> None:
        character = self.peek()
        if character is None or character.isspace() or character in ",]}":
            return
        self.fail("Invalid character after JSON value")


def _capture_structure(reader: _JsonStreamReader, in_string: bool) -> str:
    """Captures a string (its opening quote already taken) or a container by its structure
    alone: string boundaries and balanced brackets, each chunk searched for the next
    character that matters. Nothing between them is validated."""
    parts: list[str] = ['"'] if in_string else []
    captured = len(parts)
    unterminated = "Unterminated JSON string" if in_string else "Unterminated JSON value"
    closers: list[str] = []
    escape_pending = False
    finished = False
    while not finished:
        if reader._position >= len(reader._buffer) and not reader._refill():
            reader.fail(unterminated)
        buffer = reader._buffer
        start = reader._position
        position = start
        end = len(buffer)
        if escape_pending:
            position += 1
            escape_pending = False
        while position < end:
            if in_string:
                match = _RAW_STRING_BOUNDARY_RE.search(buffer, position)
            else:
                match = _COMPOSITE_BOUNDARY_RE.search(buffer, position)
            if match is None:
                position = end
                break
            position = match.end()
            character = buffer[position - 1]
            if in_string:
                if character == '"':
                    in_string = False
                    finished = not closers
                elif position >= end:
                    # The escaped character is the first of the next chunk.
                    escape_pending = True
                else:
                    position += 1
            elif character == '"':
                in_string = True
            elif character == "{" or character == "[":
                closers.append("}" if character == "{" else "]")
                if len(closers) > _MAX_JSON_DEPTH:
                    reader._position = position
                    reader.fail(_NESTING_MESSAGE)
            elif not closers or closers.pop() != character:
                reader._position = position
                reader.fail("Mismatched JSON delimiter")
            else:
                finished = not closers
            if finished:
                break
        reader._position = position
        captured = reader._capture(parts, buffer[start:position], captured)
    return "".join(parts)


def _decode_in_chunk(
    reader: _JsonStreamReader, scan: Callable[[str, int], tuple[Any, int]], allowance: int
) -> tuple[JsonValue, int] | None:
    """The decoded value at the reader's position and the index just after its text, when the
    whole value lies in the current chunk, the decoder takes it and it is nested at most
    `allowance` deep; otherwise None, and the character-level path decides, errors included.

    For such a value the decoder stops exactly where the capture and the validation stop, so
    decoding it at once is the same as capturing and then decoding it, only without stepping
    through it character by character."""
    buffer = reader._buffer
    position = reader._position
    if position >= len(buffer):
        return None
    first = buffer[position]
    try:
        value, end = scan(buffer, position)
    except (StopIteration, ValueError, RecursionError):
        return None
    if first == "{" or first == "[":
        # Counts brackets inside strings too, so it never underestimates the depth.
        if buffer.count("{", position, end) + buffer.count("[", position, end) > allowance:
            return None
    elif first != '"':
        # A number or literal ends only at a terminator, which may still be in the next chunk.
        if end >= len(buffer):
            return None
        following = buffer[end]
        if not (following.isspace() or following in ",]}"):
            return None
    if not buffer.isascii() and _SURROGATE_RE.search(buffer, position, end) is not None:
        return None
    return value, end


# Shared with the JSON i18n regeneration (exporters/json_i18n_regen.py).
def _decode_raw(raw: str, decoder: _ConfiguredDecoder | None = None) -> JsonValue:
    """Decodes one captured value as `json.loads` does (or as `decoder` does, when given),
    with its errors re-raised on `raw`."""
    scan = _SCAN_ONCE if decoder is None else decoder.scan
    try:
        value, end = scan(raw, 0)
        if end == len(raw):
            decoded: JsonValue = value
            return decoded
    except (StopIteration, ValueError):
        pass
    try:
        result: JsonValue = json.loads(raw) if decoder is None else decoder.decoder.decode(raw)
    except json.JSONDecodeError as error:
        raise json.JSONDecodeError(error.msg, raw, error.pos) from None
    return result


def stream_vemra_json(filepath: str | os.PathLike[str]) -> StreamingStructure:
    """A whole-document JSON file as a one-pass document: header now, units while iterated."""
    path = Path(filepath)
    header, selected_occurrence = _read_metadata(path)
    fields = {name: getattr(header, name) for name in HEADER_FIELDS}
    return StreamingStructure(items=_iter_data(path, selected_occurrence), **fields)


def _open_document(path: Path) -> Any:
    # Offsets count the characters as stored: one byte-order mark dropped, newlines untouched.
    return open(path, encoding="utf-8-sig", newline="")


_UTF8_BOM: Final = b"\xef\xbb\xbf"


# Shared with the JSON i18n streaming reader and the regeneration.
class _Utf8Document:
    """The text of a UTF-8 file as `_open_document` reads it, except that undecodable bytes
    are met where they stand: the text before them is delivered first, and the next read
    raises a `UnicodeDecodeError` whose reason names the byte and its offset in the file.
    A context manager that closes the file."""

    _file: BinaryIO
    _decoder: codecs.IncrementalDecoder
    _carry: bytes
    _consumed: int
    _failure: UnicodeDecodeError | None

    def __init__(self, path: str | os.PathLike[str]) -> None:
        self._file = open(os.fspath(path), "rb")
        self._decoder = codecs.getincrementaldecoder("utf-8")()
        # One leading byte-order mark is dropped; other first bytes wait for the first read.
        head = self._file.read(len(_UTF8_BOM))
        self._carry = b"" if head == _UTF8_BOM else head
        self._consumed = len(head) - len(self._carry)
        self._failure = None

    def __enter__(self) -> _Utf8Document:
        return self

    def __exit__(self, *exc_info: object) -> None:
        self._file.close()

    def read(self, size: int) -> str:
        """At most `size` characters; the empty text at the end of the file."""
        failure = self._failure
        if failure is not None:
            raise failure
        while True:
            carry = self._carry
            data = carry[:size]
            self._carry = carry[size:]
            if len(data) < size:
                data += self._file.read(size - len(data))
            pending = len(self._decoder.getstate()[0])
            try:
                text = self._decoder.decode(data, not data)
            except UnicodeDecodeError as error:
                return self._fail(error, self._consumed - pending)
            self._consumed += len(data)
            if text or not data:
                return text

    def _fail(self, error: UnicodeDecodeError, base: int) -> str:
        bad = error.object[error.start : error.end]
        where = base + error.start
        self._failure = UnicodeDecodeError(
            "utf-8",
            bad,
            0,
            len(bad),
            f"byte 0x{bad[0]:02x} at byte offset {where}: {error.reason}",
        )
        # What precedes the bad bytes decodes, as it did before them.
        before = bytes(error.object[: error.start]).decode("utf-8")
        if before:
            return before
        raise self._failure


def _located_error(name: str, message: str, offset: int) -> json.JSONDecodeError:
    """The error of a fault at an absolute character offset of the file `name`, which is read
    again up to there for the line and column."""
    text = f"{message} at character offset {offset}"
    error = json.JSONDecodeError(text, "", 0)
    error.pos = offset
    try:
        line, column = _line_and_column(name, offset)
    except OSError:
        # Gone since it was read: the offset alone locates the fault.
        error.args = (f"{name}: {text}",)
        return error
    error.lineno = line
    error.colno = column
    error.args = (f"{name}:{line}:{column}: {text}",)
    return error


def _line_and_column(name: str, offset: int) -> tuple[int, int]:
    """The 1-based line and column of a character offset of the file `name`."""
    line, column, _ = _read_again(name, offset, offset)
    return line, column


def _read_span(name: str, start: int, end: int) -> str:
    """The characters from `start` to `end` of the file `name`, read again."""
    return _read_again(name, start, end)[2]


def _read_again(name: str, start: int, end: int) -> tuple[int, int, str]:
    """Reads the file `name` again up to the character offset `end`: the line and column of
    `start`, counted as the standard decoder counts them (lines end at line feeds), and the
    text from `start` to `end`."""
    line = 1
    line_start = 0
    parts: list[str] = []
    seen = 0
    # Undecodable bytes can only follow what was read, so replacing them changes nothing before.
    with open(name, encoding="utf-8-sig", errors="replace", newline="") as stream:
        while seen < end:
            chunk = stream.read(_READ_CHUNK_CHARS)
            if not chunk:
                break
            before = min(len(chunk), start - seen)
            if before > 0:
                line += chunk.count("\n", 0, before)
                last = chunk.rfind("\n", 0, before)
                if last >= 0:
                    line_start = seen + last + 1
            low = max(start - seen, 0)
            high = min(end - seen, len(chunk))
            if low < high:
                parts.append(chunk[low:high])
            seen += len(chunk)
    return line, start - line_start + 1, "".join(parts)


# Shared with the JSON i18n streaming reader and the regeneration.
def _begin_object(reader: _JsonStreamReader) -> bool:
    """Consumes the opening brace; false when the object is empty (its brace consumed too)."""
    reader.expect("{")
    reader.skip_whitespace()
    if reader.peek() == "}":
        reader.take()
        return False
    return True


# Shared with the JSON i18n streaming reader and the regeneration.
def _next_member(reader: _JsonStreamReader, message: str) -> bool:
    """Consumes the separator after a member: true for ",", false for the closing brace."""
    reader.skip_whitespace()
    character = reader.take()
    if character == "}":
        return False
    if character != ",":
        reader.fail(message)
    reader.skip_whitespace()
    return True


# Shared with the JSON i18n streaming reader and the regeneration.
_TOP_LEVEL_SEPARATOR: Final = "Expected ',' or '}' in top-level JSON object"


def _read_metadata(path: Path) -> tuple[BaseStructure, int | None]:
    """The first pass: validates the whole file, keeps the header, counts `data` members."""
    header: dict[str, JsonValue] = {}
    count = 0
    is_object = True
    type_name = "dict"
    with _open_document(path) as stream:
        reader = _JsonStreamReader(stream)
        members = _begin_object(reader)
        while members:
            key = reader.read_member_name()
            reader.expect(":")
            reader.skip_whitespace()
            if key == "data":
                count += 1
                is_object = reader.peek() == "{"
                if is_object:
                    type_name = "dict"
                    reader.skip_value()
                else:
                    type_name = type(reader.read_value()).__name__
            elif key in _METADATA_KEYS:
                header[key] = reader.read_value()
            else:
                reader.skip_value()
            members = _next_member(reader, _TOP_LEVEL_SEPARATOR)
        reader.ensure_finished()
    if count > 0 and not is_object:
        raise TypeError("Expected JSON object, got " + type_name)
    header["data"] = {}
    return _parse_base(header), (count if count > 0 else None)


def _iter_data(path: Path, selected_occurrence: int | None) -> Iterator[tuple[str, Data]]:
    """The second pass: the units of the selected `data` member, read as they are asked for."""
    if selected_occurrence is None:
        return
    with _open_document(path) as stream:
        reader = _JsonStreamReader(stream)
        occurrence = 0
        members = _begin_object(reader)
        while members:
            key = reader.read_member_name()
            reader.expect(":")
            if key == "data":
                occurrence += 1
                if occurrence == selected_occurrence:
                    yield from _iter_data_object(reader)
                else:
                    reader.skip_value()
            else:
                reader.skip_value()
            members = _next_member(reader, _TOP_LEVEL_SEPARATOR)
        reader.ensure_finished()


def _iter_data_object(reader: _JsonStreamReader) -> Iterator[tuple[str, Data]]:
    """The units of the `data` object that starts at the reader's position. A unit id met a
    second time is refused: the two units cannot both be kept, and keeping either would lose
    the other without a word."""
    # The native readers' own id registry, in their bounded memory; ids that UTF-8 cannot
    # hold (lone surrogates from escapes) are kept aside.
    ids = native_attribute("_UnitIds")()
    odd_ids: set[str] = set()
    members = _begin_object(reader)
    while members:
        start = reader.offset()
        unit_id = reader.read_member_name()
        try:
            repeated = ids.unique(unit_id) != unit_id
        except UnicodeEncodeError:
            repeated = unit_id in odd_ids
            odd_ids.add(unit_id)
        if repeated:
            reader.fail("Unit id " + repr(unit_id) + " occurs twice in JSON data object", start)
        reader.expect(":")
        raw_data = reader.read_value()
        if not isinstance(raw_data, dict):
            raise TypeError("Expected JSON object, got " + type(raw_data).__name__)
        yield unit_id, _parse_data(raw_data)
        members = _next_member(reader, "Expected ',' or '}' in JSON data object")
