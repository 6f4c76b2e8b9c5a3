"""The PO regeneration engine: each entry's msgstr lines replaced, every other line as the
original has it."""

from __future__ import annotations

import re
from collections.abc import Iterable
from pathlib import Path
from typing import Protocol, cast

import vemra.exporters.regen._limits as _limits
from vemra._api import native_attribute
from vemra.data.structure import Data, StreamingStructure, TranslationStatus
from vemra.data.targets import target_status
from vemra.exporters.regen._base import (
    Structure,
    TextWriter,
    _as_path,
    _GatheredText,
    _replacement_for_unit,
    _TextLines,
    _token,
    _UnitProvider,
)
from vemra.io.atomic import atomic_output_path, raise_if_cancelled
from vemra.parsers.po.extraction import _is_xml_1_0
from vemra.parsers.po.stream import _decode_po_string

_PO_BLOCK_MESSAGE = "PO entry exceeds its regeneration size limit"
# The most characters of a blank line read at a time past the block's room.
_READ_CHUNK_CHARACTERS = 65536


class _PoLiteralError(ValueError):
    """A string token of an entry that does not decode; the driver names the file and line."""


# The escapes of a quoted PO value; every other C0 control as a three-digit octal escape,
# which gettext and both of the package's PO readers decode to the same character.
_PO_ESCAPES: dict[int, str] = {code: f"\\{code:03o}" for code in range(32)}
_PO_ESCAPES.update(
    {
        0x08: "\\b",
        0x09: "\\t",
        0x0A: "\\n",
        0x0C: "\\f",
        0x0D: "\\r",
        0x22: '\\"',
        0x5C: "\\\\",
    }
)
_PO_ESCAPED: re.Pattern[str] = re.compile('[\\x00-\\x1f"\\\\]')
_PO_CONTROL: re.Pattern[str] = re.compile("[\\x00-\\x1f]")

_UNIT_ID_MARKER = "vemra-unit-id-v1:"
_HEX_DIGITS = frozenset("0123456789abcdefABCDEF")


class _UniqueIds(Protocol):
    def unique(self, preferred: str, /) -> str: ...


class _PoEntryIds:
    """The unit ids that the package's PO importers give the entries of one file, formed in
    file order: the unit-id marker's id, else the msgid of an entry without context whose
    msgid is XML text, else "po-" and the entry's number; a repeat gets "#" and a number, and
    the forms of a plural entry their own ids after the entry's."""

    _ids: _UniqueIds
    _entry_index: int

    def __init__(self, ids: _UniqueIds) -> None:
        self._ids = ids
        self._entry_index = 0

    def entry_id(self, block: list[str], msgid: str, has_context: bool, marker: bool) -> str:
        """The id of the next entry; `marker` tells whether an extracted comment may hold the
        unit-id marker."""
        index = self._entry_index
        self._entry_index = index + 1
        candidate = _po_marker_id(block) if marker else None
        if candidate is None:
            if not has_context and _is_xml_1_0(msgid):
                candidate = msgid
            else:
                candidate = "po-" + str(index)
        return self._ids.unique(candidate)

    def form_id(self, entry_id: str, form: int) -> str:
        return self._ids.unique(entry_id + "[" + str(form) + "]")


def _po_marker_id(block: list[str]) -> str | None:
    """The id of the first unit-id marker among the block's extracted comments, as the
    importers decode it: hexadecimal UTF-8 that is XML text."""
    for line in block:
        if not line.startswith("#."):
            continue
        text = line[2:].rstrip("\r\n").lstrip()
        if not text.startswith(_UNIT_ID_MARKER):
            continue
        digits = text[len(_UNIT_ID_MARKER) :]
        if not digits or len(digits) % 2 or not _HEX_DIGITS.issuperset(digits):
            continue
        try:
            decoded = bytes.fromhex(digits).decode("utf-8")
        except UnicodeDecodeError:
            continue
        if _is_xml_1_0(decoded):
            return decoded
    return None


def _regen_po(
    document: Structure,
    original_filepath: object,
    output_path: object,
    *,
    target_locale: str | None,
    resolve_placeholders: bool,
    cancellation: object,
) -> None:
    original = _as_path(original_filepath)
    output = _as_path(output_path)
    token = _token(cancellation)
    locale = target_locale if target_locale else document.target_locale
    streaming = isinstance(document, StreamingStructure)
    with (
        atomic_output_path(output, "w", cancellation=token, encoding="utf-8", newline="") as out,
        _UnitProvider(document, resolve_placeholders=resolve_placeholders) as provider,
        open(original, "rb") as handle,
    ):
        lines = _TextLines(handle, "utf-8")
        # The native readers' own registry, in the same bounded memory: the ids and their
        # repeats come out as theirs do, at a fraction of the cost of the spool database.
        ids = _PoEntryIds(native_attribute("_UnitIds")())
        # The file object itself, where the stream is a wrapper around one: every write
        # through a wrapper costs a call of its own.
        writer = _GatheredText(cast(TextWriter, getattr(out, "file", out)))
        block: list[str] = []
        size = 0
        line_number = 0
        block_line = 1
        while True:
            raise_if_cancelled(token)
            limit = _limits._MAX_PO_BLOCK_CHARACTERS
            # Read with a bound: a line longer than the block has room for fails at the limit
            # without coming into memory whole.
            room = limit - size + 1
            line = lines.readline(room)
            if not line:
                break
            line_number += 1
            if line_number == 1 and line.startswith("\ufeff"):
                # The mark stays where it is, first in the file, while the line is read without
                # it, as the importers read it: a first entry keeps its directives and its id.
                writer.write("\ufeff")
                line = line[1:]
                if not line:
                    continue
            if line.isspace():
                _write_located_block(
                    writer, provider, block, locale, ids, streaming, original, block_line
                )
                block = []
                size = 0
                block_line = line_number + 1
                writer.write(line)
                if len(line) == room and line[-1] not in "\r\n":
                    _copy_blank_rest(lines, writer)
                continue
            size += len(line)
            if size > limit:
                raise ValueError(_PO_BLOCK_MESSAGE)
            block.append(line)
        _write_located_block(writer, provider, block, locale, ids, streaming, original, block_line)
        writer.flush()


def _copy_blank_rest(lines: _TextLines, writer: TextWriter) -> None:
    """Copies the rest of a blank line longer than the block limit, which blank lines do not
    count towards; a character that is no white space makes it an over-long entry line."""
    while True:
        piece = lines.readline(_READ_CHUNK_CHARACTERS)
        if not piece:
            return
        if not piece.isspace():
            raise ValueError(_PO_BLOCK_MESSAGE)
        writer.write(piece)
        if piece[-1] in "\r\n":
            return


def _write_located_block(
    out: TextWriter,
    provider: _UnitProvider,
    block: list[str],
    locale: str | None,
    ids: _PoEntryIds,
    streaming: bool,
    path: Path,
    line: int,
) -> None:
    if not block:
        return
    try:
        lines = _updated_po_block(provider, block, locale, ids=ids, streaming=streaming)
    except _PoLiteralError as error:
        located = ValueError(str(path) + ":" + str(line) + ": " + str(error))
        # Set by hand: the compiled build loses a cause given by "raise ... from".
        located.__cause__ = error
        raise located  # noqa: B904 - the cause is set just above
    out.write("".join(lines))


def _write_po_block(
    out: TextWriter, provider: _UnitProvider, block: list[str], locale: str | None
) -> None:
    """Writes the block's lines, its translation in place; an empty block writes nothing."""
    if not block:
        return
    for text in _updated_po_block(provider, block, locale):
        out.write(text)


def _lookup_po_unit(
    provider: _UnitProvider,
    unit_id: str,
    key: str,
    locale: str | None,
    streaming: bool,
) -> tuple[Data | None, str | None]:
    """The unit the importer named `unit_id` and its replacement; an in-memory document is
    also asked under the gettext key `key`. A one-pass document gets one question per unit,
    as a miss ends its scan."""
    unit = provider.get(unit_id, locale)
    text = _replacement_for_unit(unit, locale)
    if text is None and not streaming and key != unit_id:
        unit = provider.get(key, locale)
        text = _replacement_for_unit(unit, locale)
    return unit, text


def _updated_po_block(
    provider: _UnitProvider,
    block: list[str],
    locale: str | None,
    *,
    ids: _PoEntryIds | None = None,
    streaming: bool = False,
) -> list[str]:
    """The lines to write for one block: obsolete entries, the header and entries without a
    msgid as they are, else the block with the translation of its unit in its msgstr lines.
    With `ids`, units are looked up under the ids the importers give the entries."""
    scanned = _scan_po_block(block)
    if scanned is None:
        return block
    msgid_at, context_at, plural_at, marker = scanned
    msgid = _po_value_at(block, msgid_at, 5)
    if not msgid:
        return block
    context = _po_value_at(block, context_at, 7)
    key = context + "\x04" + msgid if context else msgid
    unit_id = key if ids is None else ids.entry_id(block, msgid, context_at >= 0, marker)
    if _po_value_at(block, plural_at, 12):
        return _plural_block(provider, block, unit_id, key, locale, ids, streaming)
    unit, text = _lookup_po_unit(provider, unit_id, key, locale, streaming)
    if text is None:
        return block
    updated = _replace_po_directive(block, "msgstr", text)
    return _with_po_fuzzy_flag(updated, _implied_fuzzy(unit, locale))


def _scan_po_block(block: list[str]) -> tuple[int, int, int, bool] | None:
    """One pass over a block: None for an obsolete one, else the positions of its msgid,
    msgctxt and msgid_plural directives (-1 for absent) and whether an extracted comment may
    hold the unit-id marker."""
    msgid = -1
    context = -1
    plural = -1
    marker = False
    index = 0
    for line in block:
        if line.startswith("m"):
            if msgid < 0 and line.startswith("msgid "):
                msgid = index
            elif context < 0 and line.startswith("msgctxt "):
                context = index
            elif plural < 0 and line.startswith("msgid_plural "):
                plural = index
        elif line.startswith("#"):
            if line.startswith("#~"):
                return None
            if line.startswith("#.") and _UNIT_ID_MARKER in line:
                marker = True
        index += 1
    return msgid, context, plural, marker


def _updated_po_plural_block(
    provider: _UnitProvider, block: list[str], unit_id: str, locale: str | None
) -> list[str]:
    """The block with each plural form's translation, form n from the unit of the key
    followed by "[n]"; a form without one keeps its lines."""
    return _plural_block(provider, block, unit_id, unit_id, locale, None, False)


def _plural_block(
    provider: _UnitProvider,
    block: list[str],
    unit_id: str,
    key: str,
    locale: str | None,
    ids: _PoEntryIds | None,
    streaming: bool,
) -> list[str]:
    updated = list(block)
    # What the statuses of the rewritten forms say of the entry's fuzzy flag.
    fuzzy: bool | None = None
    unit, text = _lookup_po_unit(provider, unit_id, key, locale, streaming)
    if text is not None:
        updated = _replace_po_directive(updated, "msgstr[0]", text)
        fuzzy = _implied_fuzzy(unit, locale)
    forms: Iterable[int]
    if ids is None:
        forms = _po_plural_indexes(block)
    else:
        # The importers' order, which is a one-pass document's: each form once, by number.
        forms = sorted({form for form in _po_plural_indexes(block) if form >= 0})
    for form in forms:
        if form == 0:
            continue
        suffix = "[" + str(form) + "]"
        form_id = key + suffix if ids is None else ids.form_id(unit_id, form)
        unit, text = _lookup_po_unit(provider, form_id, key + suffix, locale, streaming)
        if text is not None:
            updated = _replace_po_directive(updated, "msgstr" + suffix, text)
            implied = _implied_fuzzy(unit, locale)
            if implied is not None and fuzzy is not True:
                # One unconfirmed form makes the whole entry fuzzy.
                fuzzy = implied
    return _with_po_fuzzy_flag(updated, fuzzy)


# The statuses of a confirmed translation, which gettext is to serve.
_CONFIRMED_STATUSES = frozenset(
    {TranslationStatus.TRANSLATED, TranslationStatus.REVIEWED, TranslationStatus.APPROVED}
)


def _implied_fuzzy(unit: Data | None, locale: str | None) -> bool | None:
    """Whether the status of the translation (the unit's where its own is unknown) asks for
    the fuzzy flag: yes for a draft, no for a confirmed translation; None for any other
    status, which leaves the flag as it stands (a translation filled into an entry read as
    new, for one)."""
    if unit is None:
        return None
    status = target_status(unit, locale)
    if status is TranslationStatus.UNKNOWN:
        status = unit.status
    if status is TranslationStatus.DRAFT:
        return True
    if status in _CONFIRMED_STATUSES:
        return False
    return None


def _with_po_fuzzy_flag(block: list[str], fuzzy: bool | None) -> list[str]:
    """The block with the fuzzy flag `fuzzy` asks for: added to its flag line (or on a flag
    line of its own before the previous-message lines and the directives), or taken from it
    together with the previous-message lines, which describe what the fuzzy translation was
    made from. Every other flag and comment stays as it stands."""
    if fuzzy is None or fuzzy == _po_has_fuzzy(block):
        return block
    if fuzzy:
        return _po_with_fuzzy(block)
    return _po_without_fuzzy(block)


def _po_flags_of(line: str) -> list[str]:
    """The comma-separated pieces of a flag line ("#,"), white space and terminator kept."""
    return line[2:].rstrip("\r\n").split(",")


def _po_has_fuzzy(block: list[str]) -> bool:
    for line in block:
        if line.startswith("#,"):
            for piece in _po_flags_of(line):
                if piece.strip() == "fuzzy":
                    return True
    return False


def _po_line_end(line: str) -> str:
    return line[len(line.rstrip("\r\n")) :]


def _po_with_fuzzy(block: list[str]) -> list[str]:
    for index, line in enumerate(block):
        if line.startswith("#,"):
            rest = line[2:]
            if not rest.strip():
                flagged = "#, fuzzy" + _po_line_end(line)
            else:
                flagged = "#, fuzzy," + (rest if rest.startswith(" ") else " " + rest)
            return [*block[:index], flagged, *block[index + 1 :]]
    position = len(block)
    for index, line in enumerate(block):
        if not line.startswith("#") or line.startswith("#|"):
            position = index
            break
    end = "\n"
    for line in block:
        found = _po_line_end(line)
        if found:
            end = found
            break
    return [*block[:position], "#, fuzzy" + end, *block[position:]]


def _po_without_fuzzy(block: list[str]) -> list[str]:
    kept: list[str] = []
    for line in block:
        if line.startswith("#|"):
            continue
        if line.startswith("#,"):
            pieces = [piece for piece in _po_flags_of(line) if piece.strip() != "fuzzy"]
            if not any(piece.strip() for piece in pieces):
                continue
            if pieces[0].strip() and not pieces[0].startswith(" "):
                pieces[0] = " " + pieces[0]
            line = "#," + ",".join(pieces) + _po_line_end(line)
        kept.append(line)
    return kept


def _is_obsolete_po_block(block: list[str]) -> bool:
    for line in block:
        if line.startswith("#~"):
            return True
    return False


def _po_plural_indexes(block: list[str]) -> tuple[int, ...]:
    """The form numbers of the block's msgstr[n] lines, indented ones included, in line order
    with repeats."""
    forms: list[int] = []
    for line in block:
        rest = line.lstrip()
        if not rest.startswith("msgstr["):
            continue
        end = rest.find("]")
        if end < 0:
            continue
        number = rest[7:end].strip()
        digits = number[1:] if number[:1] in ("+", "-") else number
        if not digits or not digits.isdigit() or not digits.isascii():
            continue
        forms.append(int(number))
    return tuple(forms)


def _po_directive_index(block: list[str], directive: str) -> int:
    prefix = directive + " "
    for index, line in enumerate(block):
        if line.startswith(prefix):
            return index
    return -1


def _po_field_value(block: list[str], directive: str) -> str:
    """The decoded text of a directive and its continuation lines; "" when it is absent."""
    return _po_value_at(block, _po_directive_index(block, directive), len(directive))


def _po_value_at(block: list[str], index: int, keyword_length: int) -> str:
    """The decoded text of the directive at `index` (-1: absent, "") whose keyword has
    `keyword_length` characters, with its continuation lines."""
    if index < 0:
        return ""
    pieces: list[str] = []
    token = block[index].strip()[keyword_length:].strip()
    if token:
        pieces.append(_po_string_value(token))
    count = len(block)
    following = index + 1
    while following < count:
        stripped = block[following].strip()
        if not stripped.startswith('"'):
            break
        pieces.append(_po_string_value(stripped))
        following += 1
    if len(pieces) == 1:
        return pieces[0]
    return "".join(pieces)


def _po_string_value(token: str) -> str:
    """The text of a string token, decoded as the package's PO importers decode it."""
    try:
        return _decode_po_string(token)
    except ValueError as error:
        raise _PoLiteralError(str(error)) from error


def _replace_po_directive(block: list[str], directive: str, value: str) -> list[str]:
    """A new block with the directive and its continuation lines replaced by one line holding
    `value`, or with that line appended when the directive is absent. A directive that already
    holds `value` keeps its lines as they stand (wrapped, escaped and ended as they are)."""
    line = directive + " " + _po_quote(value) + "\n"
    index = _po_directive_index(block, directive)
    if index >= 0 and _po_directive_holds(block, index, len(directive), value):
        return list(block)
    if index < 0:
        updated = list(block)
        last = updated[-1] if updated else "\n"
        if last[-1] not in "\r\n":
            # An unterminated last line would otherwise run into the new one.
            updated[-1] = last + "\n"
        updated.append(line)
        return updated
    end = index + 1
    count = len(block)
    while end < count and block[end].strip().startswith('"'):
        end += 1
    return [*block[:index], line, *block[end:]]


def _po_directive_holds(block: list[str], index: int, keyword_length: int, value: str) -> bool:
    """Whether the directive at `index` decodes to `value`; one that does not decode is
    replaced, as before it was read."""
    try:
        return _po_value_at(block, index, keyword_length) == value
    except _PoLiteralError:
        return False


def _po_quote(value: str) -> str:
    """`value` as one PO string token on one line."""
    if value.isprintable():
        # No control character: at most quotes and backslashes to escape.
        if '"' not in value and "\\" not in value:
            return '"' + value + '"'
        return '"' + value.replace("\\", "\\\\").replace('"', '\\"') + '"'
    if _PO_ESCAPED.search(value) is None:
        return '"' + value + '"'
    # Backslashes first, so that no escape written after them is doubled.
    escaped = value.replace("\\", "\\\\").replace('"', '\\"')
    if _PO_CONTROL.search(escaped) is not None:
        escaped = _PO_CONTROL.sub(_po_control_escape, escaped)
    return '"' + escaped + '"'


def _po_control_escape(match: re.Match[str]) -> str:
    return _PO_ESCAPES[ord(match.group())]
