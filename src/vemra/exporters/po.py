"""Writing documents as new gettext PO files, one file or one per target locale.

The document is read once, as a stream. Entries go to a private SQLite spool first, for two
reasons: the header must come first in the file while the unit that carries an imported gettext
header may come last, and the forms of one plural entry may be spread over the input. The spool
hands the entries back one at a time in input order; polib renders each of them and the header,
and the text reaches an atomically written file in bounded slices.

Where a unit's id cannot be read back from its entry (a context, an id that differs from the
msgid), the entry carries the id in one extracted comment, "vemra-unit-id-v1:" followed by the
hexadecimal of the id's UTF-8 bytes, from which the package's PO readers restore it.
"""

from __future__ import annotations

import contextlib
import json
import os
import re
import tempfile
import threading
import unicodedata
from collections.abc import Iterator, Mapping
from pathlib import Path
from types import TracebackType
from typing import TYPE_CHECKING, Any, Final, Protocol, TypeAlias, cast

from vemra.core.checks import optional_text as _require_optional_text
from vemra.core.checks import text as _require_text
from vemra.core.checks import type_error as _type_error
from vemra.data.structure import (
    BaseStructure,
    Data,
    PluralCategory,
    StreamingStructure,
    TranslationStatus,
)
from vemra.data.targets import StreamingTargetSplit, target_status, target_text
from vemra.export_projection import _close_iterator, _iter_items, prepare_export_document
from vemra.io.atomic import (
    AsyncExportCancelled,
    _close_spool_database,
    _NamingTheTarget,
    _open_spool_database,
    atomic_output_path,
    raise_if_cancelled,
    run_cancellable_export,
)
from vemra.io.filenames import (
    FILENAME_COLLISION,
    MAX_LOCALE_OUTPUTS,
    TOO_MANY_OUTPUTS,
    LocaleFilenameError,
    locale_output_names,
)
from vemra.messages.plural_rules import gettext_category_indexes, gettext_plural_forms
from vemra.parsers.po.extraction import _is_xml_1_0, _PoIdIndex
from vemra.parsers.po.stream import _ESCAPES, _HEX_DIGITS, _OCTAL_DIGITS

# The spool database is opened by the first call that needs one.
if TYPE_CHECKING:
    import sqlite3

__all__ = ["export_po", "export_po_async"]

Structure: TypeAlias = BaseStructure | StreamingStructure
StrPath: TypeAlias = str | os.PathLike[str]
# The four optional texts of an entry: msgctxt and the three previous-value fields.
_OptionalFields: TypeAlias = tuple[str | None, str | None, str | None, str | None]


class _ByteSink(Protocol):
    def write(self, data: bytes, /) -> object: ...


_SINGULAR_ENTRY: Final = 0
_PLURAL_ENTRY: Final = 1

_MAX_METADATA_BYTES: Final = 16777216
_MAX_METADATA_FIELDS: Final = 4096
_MAX_PO_ENTRY_BYTES: Final = 16777216
_MAX_REPEATED_FIELDS: Final = 65536
_MAX_PLURAL_OUTPUT_FORMS: Final = 256
_MAX_GETTEXT_INDEX: Final = 4294967295
_WRITE_CHUNK_CHARS: Final = 65536
# The spool's rows wait in memory and go to the database in batches, one batched insert per
# statement: at most this many entries and forms, or this many characters of their texts.
_MAX_SPOOL_BATCH_ROWS: Final = 2048
_MAX_SPOOL_BATCH_CHARS: Final = 4194304

# Matched against the whole id (fullmatch): "." stops at a line feed, so an id holding one,
# also as its last character, never has a plural suffix.
_PLURAL_SUFFIX_PATTERN: Final = re.compile(r"^(.*)\[(\d+)\]$")
_NPLURALS_PATTERN: Final = re.compile(r"^nplurals\s*=\s*(\d+)\s*$")
# A CR LF or a CR alone in a comment: the readers end a line at each, so each is written as the
# line feed that ends a comment line.
_COMMENT_LINE_BREAK: Final = re.compile(r"\r\n?")
_VEMRA_UNIT_ID_COMMENT_PREFIX: Final = "vemra-unit-id-v1:"
# polib's default wrap width and the marks of its translator and extracted comment lines.
_POLIB_WRAP_WIDTH: Final = 78
_TRANSLATOR_COMMENT_MARK: Final = "# "
_EXTRACTED_COMMENT_MARK: Final = "#. "
_COMMENT_MARKS: Final = (_TRANSLATOR_COMMENT_MARK, _EXTRACTED_COMMENT_MARK)
# Half of what an entry may hold once the prefix is written: two digits per byte.
_MAX_MARKER_IDENTITY_BYTES: Final = (_MAX_PO_ENTRY_BYTES - len(_VEMRA_UNIT_ID_COMMENT_PREFIX)) // 2

_PLAIN_CONTENT_TYPE: Final = "text/plain; charset=UTF-8"
_PLAIN_TRANSFER_ENCODING: Final = "8bit"
_GETTEXT_HEADER_RESTYPE: Final = "x-gettext-domain-header"
_TRUE_WORDS: Final = frozenset({"1", "on", "true", "yes"})
_PREVIOUS_KEYWORDS: Final = ("msgctxt", "msgid_plural", "msgid")
_HEX_ESCAPE_LENGTHS: Final = {"x": 2, "u": 4, "U": 8}
# The states besides a draft in which a text is not to go live.
_UNCONFIRMED_STATUSES: Final = frozenset({TranslationStatus.REJECTED, TranslationStatus.NEW})

_SPOOL_PREFIX: Final = "vemra-po-export-"
_SPOOL_FILE: Final = "entries.sqlite3"
_SPOOL_SETTINGS: Final = (
    "PRAGMA journal_mode=OFF",
    "PRAGMA synchronous=OFF",
    "PRAGMA temp_store=FILE",
    "PRAGMA cache_size=-2048",
    "PRAGMA locking_mode=EXCLUSIVE",
)
_SPOOL_TABLES: Final = (
    "CREATE TABLE entries (sequence INTEGER PRIMARY KEY, group_key TEXT UNIQUE, "
    "kind INTEGER NOT NULL, msgctxt TEXT, msgid TEXT NOT NULL, msgid_plural TEXT NOT NULL, "
    "msgstr TEXT NOT NULL, base_target TEXT NOT NULL, comment TEXT NOT NULL, "
    "tcomment TEXT NOT NULL, previous_msgctxt TEXT, previous_msgid TEXT, "
    "previous_msgid_plural TEXT, obsolete INTEGER NOT NULL)",
    "CREATE TABLE flags (entry_sequence INTEGER NOT NULL, position INTEGER NOT NULL, "
    "value TEXT NOT NULL, PRIMARY KEY (entry_sequence, position)) WITHOUT ROWID",
    "CREATE TABLE occurrences (entry_sequence INTEGER NOT NULL, position INTEGER NOT NULL, "
    "path TEXT NOT NULL, line TEXT NOT NULL, PRIMARY KEY (entry_sequence, position)) "
    "WITHOUT ROWID",
    "CREATE TABLE plural_forms (entry_sequence INTEGER NOT NULL, "
    "form_sequence INTEGER NOT NULL, gettext_index INTEGER, category TEXT, "
    "suffix_index INTEGER, target TEXT NOT NULL, "
    "PRIMARY KEY (entry_sequence, form_sequence)) WITHOUT ROWID",
)
_SELECT_GROUP: Final = "SELECT sequence FROM entries WHERE group_key = ?"
_UPDATE_PLURAL_SOURCE: Final = (
    "UPDATE entries SET msgid_plural = ? WHERE sequence = ? AND msgid_plural = ''"
)
_INSERT_FORM: Final = (
    "INSERT INTO plural_forms (entry_sequence, form_sequence, gettext_index, category, "
    "suffix_index, target) VALUES (?, ?, ?, ?, ?, ?)"
)
_INSERT_ENTRY: Final = (
    "INSERT INTO entries (sequence, group_key, kind, msgctxt, msgid, msgid_plural, msgstr, "
    "base_target, comment, tcomment, previous_msgctxt, previous_msgid, previous_msgid_plural, "
    "obsolete) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
)
_INSERT_FLAG: Final = "INSERT INTO flags (entry_sequence, position, value) VALUES (?, ?, ?)"
_INSERT_OCCURRENCE: Final = (
    "INSERT INTO occurrences (entry_sequence, position, path, line) VALUES (?, ?, ?, ?)"
)
_SELECT_ENTRIES: Final = (
    "SELECT sequence, kind, msgctxt, msgid, msgid_plural, msgstr, base_target, comment, "
    "tcomment, previous_msgctxt, previous_msgid, previous_msgid_plural, obsolete "
    "FROM entries ORDER BY sequence"
)
# Each read once, in key order beside the entry scan, and split by entry sequence: one query
# per table rather than one per entry.
_SELECT_FLAGS: Final = "SELECT entry_sequence, value FROM flags ORDER BY entry_sequence, position"
_SELECT_OCCURRENCES: Final = (
    "SELECT entry_sequence, path, line FROM occurrences ORDER BY entry_sequence, position"
)
_SELECT_FORMS: Final = (
    "SELECT entry_sequence, gettext_index, category, suffix_index, target FROM plural_forms "
    "ORDER BY entry_sequence, form_sequence"
)


# Type checks of values read from open-ended dictionaries and polib entries


def _require_list(value: object) -> list[Any]:
    if isinstance(value, list):
        return value
    raise _type_error("list", value)


# Limits and small text helpers


def _utf8_size(value: str) -> int:
    """Bytes of the strict UTF-8 encoding; a lone surrogate raises `UnicodeEncodeError`."""
    if value.isascii():
        return len(value)
    return len(value.encode("utf-8"))


def _append_line_block(existing: str, value: str) -> str:
    if not existing:
        return value
    if not value:
        return existing + "\n"
    return existing + "\n" + value


def _validate_field(value: str, field_name: str) -> None:
    if _utf8_size(value) > _MAX_PO_ENTRY_BYTES:
        raise ValueError(
            "PO "
            + field_name
            + " exceeds the "
            + str(_MAX_PO_ENTRY_BYTES)
            + "-byte rendering limit"
        )


def _entry_optional_text(entry: Any, attribute: str) -> str | None:
    try:
        value = getattr(entry, attribute)
    except AttributeError:
        return None
    if value is None or isinstance(value, str):
        return value
    raise TypeError("PO entry field " + repr(attribute) + " must be a string or None")


def _entry_optional_fields(entry: Any) -> _OptionalFields:
    return (
        _entry_optional_text(entry, "msgctxt"),
        _entry_optional_text(entry, "previous_msgctxt"),
        _entry_optional_text(entry, "previous_msgid"),
        _entry_optional_text(entry, "previous_msgid_plural"),
    )


def _optional_size(value: str | None) -> int:
    return 0 if value is None else _utf8_size(value)


def _validate_entry(entry: Any, *, optional_fields: _OptionalFields | None = None) -> None:
    """Refuses an entry with too many flags or references, or whose texts together exceed the
    entry limit; only raw texts count, not what rendering adds."""
    flags = _require_list(entry.flags)
    if len(flags) > _MAX_REPEATED_FIELDS:
        raise ValueError("PO entry exceeds the " + str(_MAX_REPEATED_FIELDS) + "-flag limit")
    occurrences = _require_list(entry.occurrences)
    if len(occurrences) > _MAX_REPEATED_FIELDS:
        raise ValueError("PO entry exceeds the " + str(_MAX_REPEATED_FIELDS) + "-reference limit")
    optional = _entry_optional_fields(entry) if optional_fields is None else optional_fields
    total = _optional_size(optional[0])
    total += _utf8_size(_require_text(entry.msgid))
    total += _utf8_size(_require_text(entry.msgid_plural))
    total += _utf8_size(_require_text(entry.msgstr))
    total += _utf8_size(_require_text(entry.comment))
    total += _utf8_size(_require_text(entry.tcomment))
    total += _optional_size(optional[1])
    total += _optional_size(optional[2])
    total += _optional_size(optional[3])
    plural = entry.msgstr_plural
    if not isinstance(plural, dict):
        raise _type_error("dict", plural)
    for text in plural.values():
        total += _utf8_size(_require_text(text))
    for flag in flags:
        total += _utf8_size(_require_text(flag))
    for occurrence in occurrences:
        path, line = _occurrence_pair(occurrence)
        total += _utf8_size(path) + _utf8_size(line)
    if total > _MAX_PO_ENTRY_BYTES:
        raise ValueError(
            "PO entry exceeds the " + str(_MAX_PO_ENTRY_BYTES) + "-byte rendering limit"
        )


def _occurrence_pair(occurrence: object) -> tuple[str, str]:
    if not isinstance(occurrence, tuple) or len(occurrence) != 2:
        raise _type_error("tuple[str, str]", occurrence)
    return (_require_text(occurrence[0]), _require_text(occurrence[1]))


# Rendering and output


def _render_entry(entry: Any) -> str:
    """The PO text of one entry; an obsolete one is its active text with "#~ " before every
    line that is neither empty nor a comment line."""
    _validate_entry(entry)
    obsolete = entry.obsolete
    if not isinstance(obsolete, bool):
        raise _type_error("bool", obsolete)
    if not obsolete:
        return _active_text(entry)
    entry.obsolete = False
    try:
        active = _active_text(entry)
    finally:
        entry.obsolete = True
    return "\n".join(_obsolete_lines(active))


def _active_text(entry: Any) -> str:
    """polib's text of the entry, except that a unit-id marker stays on one line.

    polib wraps a comment line longer than its wrap width at hyphens, and the marker's prefix
    has three: a wrapped marker no longer reads back, and the unit would lose its id. Such a
    marker is left out of polib's rendering and put back, whole, as the last extracted comment
    line, where polib would have written it unwrapped.
    """
    comment = _require_text(entry.comment)
    head, newline, marker = comment.rpartition("\n")
    if (
        not marker.startswith(_VEMRA_UNIT_ID_COMMENT_PREFIX)
        or len(marker) + len(_EXTRACTED_COMMENT_MARK) <= _POLIB_WRAP_WIDTH
    ):
        return str(entry)
    entry.comment = head
    try:
        text = str(entry)
    finally:
        entry.comment = comment
    lines = text.split("\n")
    # polib writes translator comments, then extracted ones, then everything else.
    position = 0
    while position < len(lines) and lines[position].startswith(_COMMENT_MARKS):
        position += 1
    restored = [_EXTRACTED_COMMENT_MARK + marker]
    if newline and not head:
        # An empty first comment line, which polib drops with an empty comment text.
        restored.insert(0, _EXTRACTED_COMMENT_MARK)
    lines[position:position] = restored
    return "\n".join(lines)


def _obsolete_lines(active: str) -> Iterator[str]:
    for line in _iter_lines(active):
        if line and not line.startswith("#"):
            yield "#~ " + line
        else:
            yield line


def _write_utf8(output: _ByteSink, value: str) -> None:
    """Encodes and writes `value` one slice of at most `_WRITE_CHUNK_CHARS` characters at a
    time, so no more than one slice is ever held as bytes."""
    length = len(value)
    start = 0
    while start < length:
        output.write(value[start : start + _WRITE_CHUNK_CHARS].encode("utf-8"))
        start += _WRITE_CHUNK_CHARS


def _iter_lines(value: str) -> Iterator[str]:
    """The lines of `value` at "\\n", each without one trailing "\\r"; the last piece, also an
    empty one, is always given."""
    start = 0
    while True:
        end = value.find("\n", start)
        piece = value[start:] if end < 0 else value[start:end]
        if piece.endswith("\r"):
            piece = piece[:-1]
        yield piece
        if end < 0:
            return
        start = end + 1


def _iter_delimited(value: str, delimiter: str) -> Iterator[str]:
    """The pieces of `value` between occurrences of `delimiter`, untrimmed."""
    start = 0
    step = len(delimiter)
    while True:
        end = value.find(delimiter, start)
        if end < 0:
            yield value[start:]
            return
        yield value[start:end]
        start = end + step


# Entry building


def _extension_alias(extensions: Mapping[str, Any], keys: tuple[str, ...]) -> str | None:
    """The value of the first key whose value is not None (an empty one counts)."""
    for key in keys:
        value = extensions.get(key)
        if value is not None:
            return _require_text(value)
    return None


def _extension_bool(extensions: Mapping[str, Any], *keys: str) -> bool:
    value = _extension_alias(extensions, keys)
    if value is None:
        return False
    return value.strip().casefold() in _TRUE_WORDS


def _decimal_text(digits: str) -> str:
    """The decimal digits of `digits` (any Unicode decimal digits) in ASCII, without leading
    zeros; no integer conversion, whose host limit a very long run would exceed."""
    ascii_digits = "".join(str(unicodedata.digit(character)) for character in digits)
    return ascii_digits.lstrip("0") or "0"


def _plural_suffix(unit_id: str) -> tuple[str, int] | None:
    """(base id, index) for an id that ends in "[", decimal digits and "]"."""
    match = _PLURAL_SUFFIX_PATTERN.fullmatch(unit_id)
    if match is None:
        return None
    digits = _decimal_text(match.group(2))
    if len(digits) > len(str(_MAX_GETTEXT_INDEX)) or int(digits) > _MAX_GETTEXT_INDEX:
        raise ValueError(
            "Gettext plural index must not exceed " + str(_MAX_GETTEXT_INDEX) + ", got " + digits
        )
    return (match.group(1), int(digits))


def _explicit_gettext_index(unit: Data) -> int | None:
    raw: str | None = None
    plural = unit.plural
    if plural is not None:
        raw = _require_optional_text(plural.extensions.get("gettext_index"))
    if raw is None:
        raw = _require_optional_text(unit.extensions.get("gettext_index"))
    if raw is None:
        return None
    try:
        index = int(raw)
    except ValueError:
        raise ValueError("Invalid gettext plural index: " + repr(raw)) from None
    if index < 0 or index > _MAX_GETTEXT_INDEX:
        raise ValueError(
            "Gettext plural index must be between 0 and "
            + str(_MAX_GETTEXT_INDEX)
            + ", got "
            + str(index)
        )
    return index


def _parse_unit_id(unit_id: str) -> tuple[str | None, str]:
    context, separator, msgid = unit_id.partition("\x04")
    if not separator:
        return (None, unit_id)
    return (context, msgid)


def _find_context_key(unit: Data) -> str | None:
    for comment in unit.comments:
        if comment.context_key is not None:
            return comment.context_key
    return None


def _build_entry(
    unit_id: str,
    unit: Data,
    *,
    identity_unit_id: str | None = None,
    target_locale: str | None = None,
) -> Any:
    """One validated polib entry for the unit; `unit_id` gives context and msgid, and
    `identity_unit_id`, when non-empty, the id that the marker records."""
    import polib  # type: ignore[import-untyped]

    context, parsed_msgid = _parse_unit_id(unit_id)
    extensions = unit.extensions
    msgctxt: str | None = context
    if "po_msgctxt" in extensions:
        msgctxt = _require_optional_text(extensions["po_msgctxt"])
    if "po_msgid" in extensions:
        msgid = _require_text(extensions["po_msgid"])
    elif context is not None:
        msgid = parsed_msgid
    else:
        msgid = unit.source
    context_key = _find_context_key(unit)
    if context_key is not None:
        msgctxt = context_key
    entry = polib.POEntry(
        msgid=msgid, msgstr=target_text(unit, target_locale) or "", msgctxt=msgctxt
    )
    _apply_comments(entry, unit)
    _apply_flags(entry, unit, target_locale)
    _apply_occurrences(entry, unit)
    _apply_previous(entry, _require_text(extensions.get("po_previous", "")))
    entry.obsolete = _extension_bool(extensions, "po_obsolete", "obsolete")
    _apply_unit_id_marker(entry, identity_unit_id if identity_unit_id else unit_id, unit)
    _validate_entry(entry)
    return entry


def _apply_comments(entry: Any, unit: Data) -> None:
    comments = unit.comments
    if len(comments) > _MAX_REPEATED_FIELDS:
        raise ValueError("PO entry exceeds the " + str(_MAX_REPEATED_FIELDS) + "-comment limit")
    translator: list[str] = []
    extracted: list[str] = []
    for comment in comments:
        kind = _require_optional_text(comment.extensions.get("po_comment_kind"))
        text = _COMMENT_LINE_BREAK.sub("\n", comment.context)
        if kind == "translator":
            translator.append(text)
        else:
            extracted.append(text)
    if translator:
        entry.tcomment = "\n".join(translator)
    if extracted:
        entry.comment = "\n".join(extracted)


def _is_unconfirmed(unit: Data, target_locale: str | None) -> bool:
    """Whether the unit's translation is to be written fuzzy: a draft, and any rejected text
    or text still marked new (what an XLIFF target that needs translation reads as), so that
    gettext never serves text that nobody has confirmed. A translation whose own state is
    unknown has the unit's (a TMX variant carries no state: the unit's properties do)."""
    status = target_status(unit, target_locale)
    if status is TranslationStatus.UNKNOWN:
        status = unit.status
    if status is TranslationStatus.DRAFT:
        return True
    if status not in _UNCONFIRMED_STATUSES:
        return False
    return bool(target_text(unit, target_locale))


def _apply_flags(entry: Any, unit: Data, target_locale: str | None) -> None:
    """ "fuzzy" first exactly for unconfirmed text, then the unit's own flags; a "fuzzy" of
    the flag text never survives on its own."""
    flags: list[str] = []
    if _is_unconfirmed(unit, target_locale):
        flags.append("fuzzy")
    raw = _require_optional_text(unit.extensions.get("flags"))
    if raw:
        for piece in _iter_delimited(raw, ","):
            flag = piece.strip()
            if not flag or flag == "fuzzy":
                continue
            if len(flags) >= _MAX_REPEATED_FIELDS:
                raise ValueError(
                    "PO entry exceeds the " + str(_MAX_REPEATED_FIELDS) + "-flag limit"
                )
            flags.append(flag)
    entry.flags = flags


def _apply_occurrences(entry: Any, unit: Data) -> None:
    raw = _require_optional_text(unit.extensions.get("references"))
    if not raw:
        return
    occurrences: list[tuple[str, str]] = []
    for piece in _iter_delimited(raw, ","):
        reference = piece.strip()
        if not reference:
            continue
        if len(occurrences) >= _MAX_REPEATED_FIELDS:
            raise ValueError(
                "PO entry exceeds the " + str(_MAX_REPEATED_FIELDS) + "-reference limit"
            )
        path, separator, line = reference.rpartition(":")
        if separator:
            occurrences.append((path, line))
        else:
            occurrences.append((reference, ""))
    entry.occurrences = occurrences


def _apply_previous(entry: Any, raw_previous: str) -> None:
    """Reads previous-value lines in PO syntax (msgctxt, msgid and msgid_plural with their
    continuation lines) into the entry; any other line is ignored."""
    if not raw_previous:
        return
    _validate_field(raw_previous, "previous fields")
    current: str | None = None
    number = 0
    for line in _iter_lines(raw_previous):
        number += 1
        if number > _MAX_REPEATED_FIELDS:
            raise ValueError(
                "PO entry exceeds the " + str(_MAX_REPEATED_FIELDS) + "-previous-line limit"
            )
        stripped = line.strip()
        keyword = _previous_keyword(stripped)
        if keyword is not None:
            current = keyword
            literal = stripped[len(keyword) + 1 :].strip()
            _set_previous(entry, keyword, _decode_po_literal(literal), append=False)
        elif current is not None and stripped.startswith('"'):
            _set_previous(entry, current, _decode_po_literal(stripped), append=True)


def _previous_keyword(line: str) -> str | None:
    for keyword in _PREVIOUS_KEYWORDS:
        if line.startswith(keyword + " "):
            return keyword
    return None


def _set_previous(entry: Any, field: str, value: str, *, append: bool) -> None:
    if field == "msgctxt":
        attribute = "previous_msgctxt"
    elif field == "msgid":
        attribute = "previous_msgid"
    elif field == "msgid_plural":
        attribute = "previous_msgid_plural"
    else:
        return
    if append:
        value = (_entry_optional_text(entry, attribute) or "") + value
    setattr(entry, attribute, value)


def _decode_po_literal(literal: str) -> str:
    """The text of one double-quoted PO string with C-style escapes."""
    if len(literal) < 2 or not literal.startswith('"') or not literal.endswith('"'):
        raise ValueError("Invalid previous PO string literal: " + repr(literal))
    body = literal[1:-1]
    pieces: list[str] = []
    length = len(body)
    position = 0
    while position < length:
        backslash = body.find("\\", position)
        if backslash < 0:
            pieces.append(body[position:])
            break
        pieces.append(body[position:backslash])
        position = backslash + 1
        if position >= length:
            raise ValueError("Previous PO string ends with an escape prefix")
        letter = body[position]
        position += 1
        simple = _ESCAPES.get(letter)
        if simple is not None:
            pieces.append(simple)
        elif letter in _OCTAL_DIGITS:
            end = position
            while end < length and end < position + 2 and body[end] in _OCTAL_DIGITS:
                end += 1
            pieces.append(chr(int(letter + body[position:end], 8)))
            position = end
        elif letter in _HEX_ESCAPE_LENGTHS:
            count = _HEX_ESCAPE_LENGTHS[letter]
            taken = body[position : position + count]
            if len(taken) < count or any(digit not in _HEX_DIGITS for digit in taken):
                raise ValueError("Invalid previous PO hexadecimal escape: \\" + letter + taken)
            pieces.append(chr(int(taken, 16)))
            position += count
        else:
            pieces.append(letter)
    return "".join(pieces)


def _marker_identity(unit_id: str, unit: Data) -> str:
    """The id that the unit-id marker of the unit's entry records: the kept id, else the unit
    id without the index suffix of a plural form."""
    extensions = unit.extensions
    if "vemra_unit_id" in extensions:
        return _require_text(extensions["vemra_unit_id"])
    if unit.plural is not None:
        suffix = _plural_suffix(unit_id)
        if suffix is not None:
            return suffix[0]
    return unit_id


def _unit_id_marker(identity: str) -> str:
    if _utf8_size(identity) > _MAX_MARKER_IDENTITY_BYTES:
        raise ValueError(
            "PO unit ID exceeds the " + str(_MAX_MARKER_IDENTITY_BYTES) + "-byte marker limit"
        )
    return _VEMRA_UNIT_ID_COMMENT_PREFIX + identity.encode("utf-8").hex()


def _apply_unit_id_marker(entry: Any, unit_id: str, unit: Data) -> None:
    """Appends the unit-id marker as the last extracted comment unless the entry itself gives
    the id back (no context, a non-empty XML 1.0 msgid equal to the id)."""
    extensions = unit.extensions
    if "vemra_unit_id" not in extensions and "po_msgid" in extensions:
        return
    identity = _marker_identity(unit_id, unit)
    msgid = _require_text(entry.msgid)
    natural = (
        _entry_optional_text(entry, "msgctxt") is None
        and msgid != ""
        and _is_xml_1_0(msgid)
        and identity == msgid
    )
    if natural:
        return
    entry.comment = _append_line_block(_require_text(entry.comment), _unit_id_marker(identity))


def _message_key(msgctxt: str | None, msgid: str) -> str:
    """One text per (msgctxt, msgid) pair: an absent context differs from an empty one, and
    the context's length keeps it apart from the msgid."""
    if msgctxt is None:
        return "-" + msgid
    return "+" + str(len(msgctxt)) + ":" + msgctxt + msgid


class _MessageKeys:
    """The (msgctxt, msgid) pairs of the file being written, the header's among them.

    gettext's tools refuse a file in which two entries share one, as units with one source
    text and no context give (two translation units for "Save"). An entry whose pair is taken
    takes its unit id as its context, or the id with "#2", "#3", ... for the first pair still
    free, and the unit-id marker, so that reading gets the id back; every other entry is
    written as it was built. The pairs live in a unit-id registry, which moves to disk when
    they are many.
    """

    def __init__(self) -> None:
        self._index = _PoIdIndex()
        self._index._insert(_message_key(None, ""))

    def close(self) -> None:
        """Forgets the pairs and removes their store, if any."""
        self._index.__exit__(None, None, None)

    def claim(self, entry: Any, unit_id: str) -> None:
        index = self._index
        msgid = _require_text(entry.msgid)
        if index._insert(_message_key(_entry_optional_text(entry, "msgctxt"), msgid)):
            return
        # The unit id's own pair counts the suffixes tried, as unit ids do.
        context = unit_id
        base = _message_key(context, msgid)
        free = index._insert(base)
        while not free:
            context = unit_id + "#" + str(index._next_suffix(base))
            free = index._insert(_message_key(context, msgid))
        entry.msgctxt = context
        marker = _unit_id_marker(unit_id)
        comment = _require_text(entry.comment)
        if marker not in comment.split("\n"):
            entry.comment = _append_line_block(comment, marker)


# The header


def _is_gettext_header(unit: Data) -> bool:
    restype = _require_optional_text(unit.extensions.get("xliff_restype"))
    return restype == _GETTEXT_HEADER_RESTYPE


def _metadata_limit_error() -> ValueError:
    return ValueError("PO metadata exceeds the " + str(_MAX_METADATA_BYTES) + "-byte limit")


def _field_limit_error() -> ValueError:
    return ValueError("PO metadata exceeds the " + str(_MAX_METADATA_FIELDS) + "-field limit")


def _validate_metadata(metadata: Mapping[Any, Any]) -> None:
    if len(metadata) > _MAX_METADATA_FIELDS:
        raise _field_limit_error()
    total = 0
    for name, value in metadata.items():
        total += _utf8_size(_require_text(name))
        total += _utf8_size(_require_text(value))
        if total > _MAX_METADATA_BYTES:
            raise _metadata_limit_error()


def _metadata_from_extensions(extensions: Mapping[str, Any]) -> dict[str, str]:
    """The metadata imported with the document; text that is not a JSON object counts as
    none, and members whose value is not a string are dropped."""
    raw = _extension_alias(extensions, ("po_metadata_json", "property.x_po_metadata_json"))
    if not raw:
        return {}
    # Measured before parsing, so an oversized text costs no parse.
    if _utf8_size(raw) > _MAX_METADATA_BYTES:
        raise _metadata_limit_error()
    try:
        parsed = json.loads(raw)
    except json.JSONDecodeError:
        return {}
    if not isinstance(parsed, dict):
        return {}
    result: dict[str, str] = {}
    for name, value in parsed.items():
        if not isinstance(value, str):
            continue
        if len(result) >= _MAX_METADATA_FIELDS:
            raise _field_limit_error()
        result[name] = value
    _validate_metadata(result)
    return result


def _gettext_header_metadata(unit: Data, target_locale: str | None) -> dict[str, str]:
    """The "Name: value" lines of a gettext header unit's translation, else of its source."""
    text = target_text(unit, target_locale) or unit.source
    if _utf8_size(text) > _MAX_METADATA_BYTES:
        raise _metadata_limit_error()
    result: dict[str, str] = {}
    for line in _iter_lines(text):
        name, separator, value = line.partition(":")
        if not separator:
            continue
        if len(result) >= _MAX_METADATA_FIELDS:
            raise _field_limit_error()
        result[name.strip()] = value.strip()
    _validate_metadata(result)
    return result


def _build_metadata(document: Structure) -> dict[str, str]:
    return _HeaderState.from_document(document).metadata


def _gettext_nplurals(plural_forms: str | None) -> int | None:
    """The count of the first "nplurals=N" clause of a Plural-Forms value."""
    if not plural_forms:
        return None
    for piece in _iter_delimited(plural_forms, ";"):
        match = _NPLURALS_PATTERN.fullmatch(piece.strip())
        if match is not None:
            return int(match.group(1))
    return None


def _header_flags(raw_flags: str) -> list[str]:
    flags: list[str] = []
    if not raw_flags:
        return flags
    for line in _iter_lines(raw_flags):
        flag = line.strip()
        if not flag:
            continue
        if len(flags) >= _MAX_REPEATED_FIELDS:
            raise ValueError("PO header exceeds the " + str(_MAX_REPEATED_FIELDS) + "-flag limit")
        flags.append(flag)
    return flags


class _HeaderState:
    """The header of one output file: metadata fields in order and the header's comment, flag
    and previous-value line blocks."""

    metadata: dict[str, str]
    # The input gave its own Plural-Forms: plural forms keep their own indexes.
    preserve_gettext_indexes: bool
    translator_comments: str
    extracted_comments: str
    flags: str
    previous: str

    def __init__(
        self,
        *,
        metadata: dict[str, str],
        preserve_gettext_indexes: bool,
        translator_comments: str,
        extracted_comments: str,
        flags: str,
        previous: str,
    ) -> None:
        self.metadata = metadata
        self.preserve_gettext_indexes = preserve_gettext_indexes
        self.translator_comments = translator_comments
        self.extracted_comments = extracted_comments
        self.flags = flags
        self.previous = previous

    @classmethod
    def from_document(cls, document: Structure) -> _HeaderState:
        extensions = document.extensions
        imported = _metadata_from_extensions(extensions)
        metadata = dict(imported)
        # The file is always written as UTF-8, whatever the input declared.
        metadata["Content-Type"] = _PLAIN_CONTENT_TYPE
        metadata["Content-Transfer-Encoding"] = _PLAIN_TRANSFER_ENCODING
        target_locale = document.target_locale
        if target_locale:
            metadata["Language"] = target_locale
            derived = gettext_plural_forms(target_locale)
            if "Plural-Forms" not in metadata:
                metadata["Plural-Forms"] = derived
        if document.export_origin and not imported:
            metadata["X-Generator"] = document.export_origin
        _validate_metadata(metadata)
        return cls(
            metadata=metadata,
            preserve_gettext_indexes="Plural-Forms" in imported,
            translator_comments=_header_text(
                extensions,
                "po_header_translator_comments",
                "property.x_po_header_translator_comments",
            ),
            extracted_comments=_header_text(
                extensions,
                "po_header_extracted_comments",
                "property.x_po_header_extracted_comments",
            ),
            flags=_header_text(extensions, "po_header_flags", "property.x_po_header_flags"),
            previous=_header_text(
                extensions, "po_header_previous", "property.x_po_header_previous"
            ),
        )

    def merge_gettext_header(self, unit: Data, target_locale: str | None) -> None:
        """Folds one gettext header unit in: its fields override, its comments, flags and
        previous lines extend the blocks."""
        fields = _gettext_header_metadata(unit, target_locale)
        metadata = self.metadata
        metadata.update(fields)
        # A header carried over from another file may declare its old encoding; the file is
        # written as UTF-8 all the same, so the declaration must say so. Both names are
        # present since the state was built, so they keep their places.
        metadata["Content-Type"] = _PLAIN_CONTENT_TYPE
        metadata["Content-Transfer-Encoding"] = _PLAIN_TRANSFER_ENCODING
        if "Plural-Forms" in fields:
            self.preserve_gettext_indexes = True
        for comment in unit.comments:
            kind = _require_optional_text(comment.extensions.get("po_comment_kind"))
            if kind == "translator":
                self.translator_comments = _append_line_block(
                    self.translator_comments, comment.context
                )
            else:
                self.extracted_comments = _append_line_block(
                    self.extracted_comments, comment.context
                )
        raw_flags = _require_text(unit.extensions.get("flags", ""))
        if _is_unconfirmed(unit, target_locale):
            self.flags = _append_line_block(self.flags, "fuzzy")
        if raw_flags:
            self.flags = _append_line_block(self.flags, raw_flags)
        raw_previous = _require_text(unit.extensions.get("po_previous", ""))
        if raw_previous:
            self.previous = _append_line_block(self.previous, raw_previous)
        _validate_metadata(metadata)


def _header_text(extensions: Mapping[str, Any], key: str, alias: str) -> str:
    return _extension_alias(extensions, (key, alias)) or ""


def _render_header(header: _HeaderState) -> str:
    import polib

    _validate_metadata(header.metadata)
    po_file = polib.POFile()
    po_file.metadata = header.metadata
    entry = po_file.metadata_as_entry()
    entry.tcomment = header.translator_comments
    entry.comment = header.extracted_comments
    entry.flags = _header_flags(header.flags)
    _apply_previous(entry, header.previous)
    _validate_entry(entry)
    # polib would wrap the comment lines at its width; a file's header comments (a title, a
    # copyright line, a licence) are written line for line as they came, as polib writes the
    # header of a file it reads. polib puts the comments first, so they go before the rest.
    entry.tcomment = ""
    entry.comment = ""
    lines = [*_comment_lines(_TRANSLATOR_COMMENT_MARK, header.translator_comments)]
    lines.extend(_comment_lines(_EXTRACTED_COMMENT_MARK, header.extracted_comments))
    lines.append(_require_text(str(entry)))
    return "\n".join(lines)


def _comment_lines(mark: str, block: str) -> Iterator[str]:
    """The lines of a comment block, each after `mark`; an empty block has none."""
    if block:
        for line in _COMMENT_LINE_BREAK.sub("\n", block).split("\n"):
            yield mark + line


# The spool


def _iter_flag_rows(entry_sequence: int, flags: list[Any]) -> Iterator[tuple[int, int, str]]:
    position = 0
    for flag in flags:
        yield (entry_sequence, position, _require_text(flag))
        position += 1


def _iter_occurrence_rows(
    entry_sequence: int, occurrences: list[Any]
) -> Iterator[tuple[int, int, str, str]]:
    position = 0
    for occurrence in occurrences:
        path, line = _occurrence_pair(occurrence)
        yield (entry_sequence, position, path, line)
        position += 1


def _write_batch(cursor: sqlite3.Cursor, statement: str, rows: list[Any]) -> None:
    """Runs `statement` once over every row of `rows`, which it empties."""
    if rows:
        cursor.executemany(statement, rows)
        rows.clear()


class _PoExportSpool(contextlib.AbstractContextManager["_PoExportSpool"]):
    """The entries of one output file in a temporary SQLite database, in input order; the
    forms of a plural entry are gathered under its group key and assembled on the way out."""

    _temporary_directory: tempfile.TemporaryDirectory[str]
    _connection: sqlite3.Connection
    # One cursor for every batch written and every statement run once per unit, entry or form,
    # so that no cursor is made for each; the entry scan of `entries` keeps a cursor of its own.
    _cursor: sqlite3.Cursor
    _target_locale: str | None
    _entry_sequence: int
    _form_sequence: int
    _message_keys: _MessageKeys
    # Rows not yet in the database, each list in the order its statement runs them; a plural
    # group created since the last batch is found here, not by its SELECT.
    _batch_entries: list[tuple[object, ...]]
    _batch_flags: list[tuple[int, int, str]]
    _batch_occurrences: list[tuple[int, int, str, str]]
    _batch_plural_sources: list[tuple[str, int]]
    _batch_forms: list[tuple[int, int, int | None, str | None, int | None, str]]
    _batch_groups: dict[str, int]
    _batch_chars: int

    def __init__(self, target_locale: str | None) -> None:
        directory, connection = _open_spool_database(
            _SPOOL_PREFIX, _SPOOL_FILE, _SPOOL_SETTINGS + _SPOOL_TABLES
        )
        self._temporary_directory = directory
        self._connection = connection
        self._cursor = connection.cursor()
        self._target_locale = target_locale
        self._entry_sequence = 0
        self._form_sequence = 0
        self._message_keys = _MessageKeys()
        self._batch_entries = []
        self._batch_flags = []
        self._batch_occurrences = []
        self._batch_plural_sources = []
        self._batch_forms = []
        self._batch_groups = {}
        self._batch_chars = 0

    def __enter__(self) -> _PoExportSpool:
        return self

    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc_value: BaseException | None,
        traceback: TracebackType | None,
    ) -> None:
        try:
            _close_spool_database(self._connection, self._temporary_directory)
        finally:
            self._message_keys.close()

    def _check_thread(self) -> None:
        """Raises the connection's own error on a thread other than the spool's: its rows may
        wait in memory, so a unit may reach no statement at once. Reading a limit is the
        cheapest call that checks the thread."""
        import sqlite3

        self._connection.getlimit(sqlite3.SQLITE_LIMIT_LENGTH)

    def add_singular(self, unit_id: str, unit: Data) -> None:
        self._check_thread()
        entry = _build_entry(unit_id, unit, target_locale=self._target_locale)
        # Entries are spooled in the order in which they are written.
        self._message_keys.claim(entry, _marker_identity(unit_id, unit))
        self._insert_entry(entry, group_key=None, kind=_SINGULAR_ENTRY, base_target="")

    def add_plural(self, base_id: str, unit_id: str, unit: Data) -> None:
        """Spools one plural form; the group's first unit also makes the entry, whose fields
        then come from that unit alone."""
        self._check_thread()
        _validate_field(base_id, "plural group ID")
        extensions = unit.extensions
        plural = unit.plural
        if "po_msgid_plural" in extensions:
            plural_source = _require_text(extensions["po_msgid_plural"])
        elif plural is not None:
            plural_source = plural.variant
        else:
            plural_source = ""
        _validate_field(plural_source, "plural source")
        known = self._batch_groups.get(base_id)
        if known is None:
            row = self._cursor.execute(_SELECT_GROUP, (base_id,)).fetchone()
            if row is not None:
                known = int(row[0])
        target_locale = self._target_locale
        if known is None:
            entry = _build_entry(
                base_id, unit, identity_unit_id=unit_id, target_locale=target_locale
            )
            entry.msgid_plural = plural_source
            entry.msgstr = ""
            self._message_keys.claim(entry, _marker_identity(unit_id or base_id, unit))
            base_target = target_text(unit, target_locale) or ""
            sequence = self._insert_entry(
                entry, group_key=base_id, kind=_PLURAL_ENTRY, base_target=base_target
            )
            self._batch_groups[base_id] = sequence
        else:
            sequence = known
            if plural_source:
                # Run after the batch's entries, in order: the first non-empty source wins.
                self._batch_plural_sources.append((plural_source, sequence))
                self._batch_chars += len(plural_source)
        gettext_index = _explicit_gettext_index(unit)
        category: str | None = None
        if plural is not None and plural.category is not None:
            category = plural.category.value
        suffix = _plural_suffix(unit_id)
        suffix_index = None if suffix is None else suffix[1]
        self._form_sequence += 1
        target = target_text(unit, target_locale) or ""
        self._batch_forms.append(
            (sequence, self._form_sequence, gettext_index, category, suffix_index, target)
        )
        self._batch_chars += len(target)
        self._flush_if_full()

    def finish(self) -> None:
        self._flush()
        self._connection.commit()

    def entries(
        self,
        target_locale: str | None,
        *,
        preserve_gettext_indexes: bool,
        nplurals: int | None,
        cancellation: threading.Event | None,
    ) -> Iterator[Any]:
        """The spooled entries in input order, rebuilt one at a time as they are asked for."""
        import polib

        category_indexes: dict[PluralCategory, int] = {}
        if target_locale is not None and not preserve_gettext_indexes:
            category_indexes = gettext_category_indexes(target_locale)
        connection = self._connection
        flags = _RowsBySequence(connection.execute(_SELECT_FLAGS))
        occurrences = _RowsBySequence(connection.execute(_SELECT_OCCURRENCES))
        forms = _RowsBySequence(connection.execute(_SELECT_FORMS))
        for row in connection.execute(_SELECT_ENTRIES):
            raise_if_cancelled(cancellation)
            sequence: int = row[0]
            entry = polib.POEntry(
                msgctxt=row[2],
                msgid=row[3],
                msgid_plural=row[4],
                msgstr=row[5],
                comment=row[7],
                tcomment=row[8],
                previous_msgctxt=row[9],
                previous_msgid=row[10],
                previous_msgid_plural=row[11],
                obsolete=row[12] != 0,
                flags=[flag[1] for flag in flags.take(sequence)],
                occurrences=[(pair[1], pair[2]) for pair in occurrences.take(sequence)],
            )
            if row[1] == _PLURAL_ENTRY:
                if not entry.msgid_plural:
                    entry.msgid_plural = entry.msgid
                entry.msgstr_plural = _plural_translations(
                    forms.take(sequence), row[6], category_indexes, nplurals, cancellation
                )
            yield entry

    def _insert_entry(
        self, entry: Any, *, group_key: str | None, kind: int, base_target: str
    ) -> int:
        optional = _entry_optional_fields(entry)
        _validate_entry(entry, optional_fields=optional)
        _validate_field(base_target, "plural target")
        self._entry_sequence += 1
        sequence = self._entry_sequence
        obsolete = entry.obsolete
        if not isinstance(obsolete, bool):
            raise _type_error("bool", obsolete)
        msgid = _require_text(entry.msgid)
        msgid_plural = _require_text(entry.msgid_plural)
        msgstr = _require_text(entry.msgstr)
        comment = _require_text(entry.comment)
        tcomment = _require_text(entry.tcomment)
        self._batch_entries.append(
            (
                sequence,
                group_key,
                kind,
                optional[0],
                msgid,
                msgid_plural,
                msgstr,
                base_target,
                comment,
                tcomment,
                optional[1],
                optional[2],
                optional[3],
                1 if obsolete else 0,
            )
        )
        chars = len(msgid) + len(msgid_plural) + len(msgstr) + len(base_target)
        chars += len(comment) + len(tcomment)
        for value in optional:
            if value is not None:
                chars += len(value)
        flags = _require_list(entry.flags)
        if flags:
            for flag_row in _iter_flag_rows(sequence, flags):
                self._batch_flags.append(flag_row)
                chars += len(flag_row[2])
        occurrences = _require_list(entry.occurrences)
        if occurrences:
            for occurrence_row in _iter_occurrence_rows(sequence, occurrences):
                self._batch_occurrences.append(occurrence_row)
                chars += len(occurrence_row[2]) + len(occurrence_row[3])
        self._batch_chars += chars
        self._flush_if_full()
        return sequence

    def _flush_if_full(self) -> None:
        if (
            len(self._batch_entries) + len(self._batch_forms) >= _MAX_SPOOL_BATCH_ROWS
            or self._batch_chars >= _MAX_SPOOL_BATCH_CHARS
        ):
            self._flush()

    def _flush(self) -> None:
        """Writes the waiting rows, entries first, so that the plural sources of the batch find
        the entries they update."""
        cursor = self._cursor
        _write_batch(cursor, _INSERT_ENTRY, self._batch_entries)
        _write_batch(cursor, _INSERT_FLAG, self._batch_flags)
        _write_batch(cursor, _INSERT_OCCURRENCE, self._batch_occurrences)
        _write_batch(cursor, _UPDATE_PLURAL_SOURCE, self._batch_plural_sources)
        _write_batch(cursor, _INSERT_FORM, self._batch_forms)
        self._batch_groups.clear()
        self._batch_chars = 0

class _RowsBySequence:
    """The rows of a scan ordered by entry sequence (its first column), handed out one entry's
    rows at a time for ascending sequences."""

    _rows: Iterator[tuple[Any, ...]]
    # The first row not yet handed out, None once the scan is over.
    _pending: tuple[Any, ...] | None

    def __init__(self, rows: Iterator[tuple[Any, ...]]) -> None:
        self._rows = rows
        self._pending = next(rows, None)

    def take(self, entry_sequence: int) -> list[tuple[Any, ...]]:
        """The rows of `entry_sequence`, in scan order; those of lower sequences are dropped."""
        taken: list[tuple[Any, ...]] = []
        pending = self._pending
        rows = self._rows
        while pending is not None and pending[0] <= entry_sequence:
            if pending[0] == entry_sequence:
                taken.append(pending)
            pending = next(rows, None)
        self._pending = pending
        return taken


def _plural_translations(
    forms: list[tuple[Any, ...]],
    base_target: str,
    category_indexes: Mapping[PluralCategory, int],
    nplurals: int | None,
    cancellation: threading.Event | None,
) -> dict[int, str]:
    """Gettext index to text: the locale's forms empty, the base target at index 0, then every
    form (rows of entry sequence, gettext index, category, suffix index and target, in form
    order) at its explicit index, else its category's, else its id's suffix index."""
    translations: dict[int, str] = {}
    for category_index in category_indexes.values():
        if nplurals is None or category_index < nplurals:
            translations[category_index] = ""
    if len(translations) > _MAX_PLURAL_OUTPUT_FORMS:
        raise _form_limit_error()
    size = 0
    if nplurals is None or nplurals > 0:
        translations[0] = base_target
        size = _utf8_size(base_target)
    for row in forms:
        raise_if_cancelled(cancellation)
        index: int | None = row[1]
        category: str | None = row[2]
        if index is None and category is not None:
            index = category_indexes.get(PluralCategory(category))
        if index is None:
            index = row[3]
        if index is None or (nplurals is not None and index >= nplurals):
            continue
        target: str = row[4]
        present = translations.get(index)
        if present is None and len(translations) >= _MAX_PLURAL_OUTPUT_FORMS:
            raise _form_limit_error()
        size += _utf8_size(target) - (0 if present is None else _utf8_size(present))
        if size > _MAX_PO_ENTRY_BYTES:
            raise ValueError(
                "PO plural translations exceed the "
                + str(_MAX_PO_ENTRY_BYTES)
                + "-byte rendering limit"
            )
        translations[index] = target
    return translations


def _form_limit_error() -> ValueError:
    return ValueError(
        "PO plural entry exceeds the "
        + str(_MAX_PLURAL_OUTPUT_FORMS)
        + "-form in-memory rendering limit"
    )


# The driver


def export_po(document: Structure, filepath: StrPath, *, resolve_placeholders: bool = True) -> None:
    """Writes `document` as a PO file at `filepath`, or, when it lists target locales without
    selecting one, one file per locale in the directory `filepath`."""
    prepared = prepare_export_document(document, resolve_placeholders=resolve_placeholders)
    _export_po(prepared, filepath, None)


async def export_po_async(
    document: Structure, filepath: StrPath, *, resolve_placeholders: bool = True
) -> None:
    """`export_po` on a worker thread; cancelling the awaiting task stops the export at its
    next check, waits until it has stopped and passes the cancellation on."""

    def worker(cancellation: threading.Event) -> None:
        prepared = prepare_export_document(document, resolve_placeholders=resolve_placeholders)
        _export_po(prepared, filepath, cancellation)

    await run_cancellable_export(worker)


def _export_po(
    document: Structure, filepath: StrPath, cancellation: threading.Event | None
) -> None:
    """The export; a cancellation ends it quietly, with every output it had not committed
    left as it was."""
    path = Path(filepath)
    try:
        _export_po_impl(document, path, cancellation)
    except AsyncExportCancelled:
        return


def _export_po_impl(document: Structure, path: Path, cancellation: threading.Event | None) -> None:
    raise_if_cancelled(cancellation)
    target_locales = document.target_locales
    if document.target_locale is None and target_locales:
        _export_po_directory(document, path, cancellation)
    else:
        _export_po_file(document, path, cancellation)


def _export_po_directory(
    document: Structure, path: Path, cancellation: threading.Event | None
) -> None:
    if path.suffix:
        raise ValueError("PO export needs a selected target locale for a single .po path")
    target_locales = document.target_locales
    # Every name is checked before anything is created.
    names = _target_output_names(target_locales)
    path.mkdir(parents=True, exist_ok=True)
    streaming = (
        prepare_export_document(document, resolve_placeholders=True)
        if isinstance(document, BaseStructure)
        else document
    )
    # Only the listed locales have file names; a locale met only in units' targets is not
    # written.
    with StreamingTargetSplit(streaming, target_locales, _cancellation=cancellation) as split:
        for locale, localized in split.items():
            raise_if_cancelled(cancellation)
            _export_po_impl(localized, path / names[locale], cancellation)


def _export_po_file(document: Structure, path: Path, cancellation: threading.Event | None) -> None:
    target_locale = document.target_locale
    items = iter(_iter_items(document))
    released = False
    try:
        # Inside the scope that closes the source: a refused header releases it too.
        header = _HeaderState.from_document(document)
        with _NamingTheTarget(path), _PoExportSpool(target_locale) as spool:
            try:
                for item in items:
                    unit_id, unit = _unit_pair(item)
                    raise_if_cancelled(cancellation)
                    if _is_gettext_header(unit):
                        header.merge_gettext_header(unit, target_locale)
                    elif unit.plural is None:
                        spool.add_singular(unit_id, unit)
                    else:
                        spool.add_plural(_plural_group_id(unit_id, unit), unit_id, unit)
            finally:
                released = True
                _close_iterator(items)
            spool.finish()
            raise_if_cancelled(cancellation)
            _write_entries(header, spool, path, target_locale, cancellation)
    finally:
        if not released:
            _close_iterator(items)


def _write_entries(
    header: _HeaderState,
    spool: _PoExportSpool,
    path: Path,
    target_locale: str | None,
    cancellation: threading.Event | None,
) -> None:
    """The header, then every spooled entry after one line feed, into an atomic output."""
    nplurals = _gettext_nplurals(_require_optional_text(header.metadata.get("Plural-Forms")))
    entries = spool.entries(
        target_locale,
        preserve_gettext_indexes=header.preserve_gettext_indexes,
        nplurals=nplurals,
        cancellation=cancellation,
    )
    with atomic_output_path(path, "wb", cancellation=cancellation) as stream:
        output = cast(_ByteSink, stream)
        _write_utf8(output, _render_header(header))
        # Entries are gathered up to one slice's worth of text, so that most writes are whole
        # slices rather than one or two per entry; the bytes are the same.
        pending: list[str] = []
        pending_chars = 0
        for entry in entries:
            raise_if_cancelled(cancellation)
            text = _render_entry(entry)
            pending.append("\n")
            pending.append(text)
            pending_chars += len(text) + 1
            if pending_chars >= _WRITE_CHUNK_CHARS:
                _write_utf8(output, "".join(pending))
                pending.clear()
                pending_chars = 0
        _write_utf8(output, "".join(pending))
        raise_if_cancelled(cancellation)


def _plural_group_id(unit_id: str, unit: Data) -> str:
    """The key under which the forms of one plural entry meet."""
    entry_index = _require_optional_text(unit.extensions.get("po_entry_index"))
    # Computed for every plural unit: an over-large index fails even where the entry index
    # decides.
    suffix = _plural_suffix(unit_id)
    if entry_index is not None:
        return "po-entry-" + entry_index
    if suffix is not None:
        return suffix[0]
    return unit_id


def _unit_pair(item: object) -> tuple[str, Data]:
    if not isinstance(item, tuple) or len(item) != 2:
        raise _type_error("tuple[str, vemra.data.structure.Data]", item)
    unit = item[1]
    if not isinstance(unit, Data):
        raise _type_error("vemra.data.structure.Data", unit)
    return (_require_text(item[0]), unit)


def _target_output_names(locales: tuple[str, ...]) -> dict[str, str]:
    try:
        pairs = locale_output_names(locales, suffix=".po")
    except LocaleFilenameError as error:
        if error.reason == FILENAME_COLLISION:
            raise ValueError("Target locales produce colliding PO output filenames") from error
        if error.reason == TOO_MANY_OUTPUTS:
            raise ValueError(
                "PO export supports at most " + str(MAX_LOCALE_OUTPUTS) + " target locales"
            ) from error
        raise ValueError(
            "Unsafe target locale for PO output filename: " + repr(error.locale)
        ) from error
    return dict(pairs)
