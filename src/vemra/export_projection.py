"""Pre-export projection: the first step of every writer.

Units come from extraction with their placeholders projected into tokens and codes; before a
writer sees a unit, those are turned back into text or made literal. The result is always a
one-pass document whose units are prepared one at a time as the writer reads them.

A text whose parts no longer spell it is what the user set: a translation typed over a read
one, or a text whose codes the reader rendered as markup. Its parts are rebuilt from the text
before the engine sees the unit (`_with_texts_as_set`).
"""

from __future__ import annotations

import copy
import re
from collections.abc import Iterable, Iterator, Mapping, Sequence
from typing import Any, Final, Protocol, TypeAlias, cast

from vemra.data.structure import (
    HEADER_FIELDS,
    BaseStructure,
    CodePart,
    Data,
    SegmentPart,
    StreamingStructure,
    TargetTags,
    TextPart,
)
from vemra.data.tag_types import TieData
from vemra.io.atomic import _UnitRefusedError
from vemra.parsers.projection import ExtractItem, _has_target_tags, _native_syntax_for_extensions
from vemra.placeholders import literalize_data, resolve_data
from vemra.types.content import (
    _ESCAPED_TEXT_SYNTAXES,
    _TOKEN_ATTRIBUTE,
    TagSyntax,
    _rendered_forms,
    _unescape,
    legacy_parts_match_text,
)

__all__ = ["prepare_export_data", "prepare_export_document"]

Structure: TypeAlias = BaseStructure | StreamingStructure

_ITEM_TYPE: Final = "tuple[str, vemra.data.structure.Data]"
_SEQUENCE_ATTRIBUTE: Final = "vemra.placeholder.sequence"
# A projected token: "{" prefix "_P" number "}".
_TOKEN: Final = re.compile(r"\{([A-Za-z][A-Za-z0-9]*)_P([0-9]+)\}")
_DEFAULT_TOKEN_PREFIX: Final = "VEMRA"
# The markup of texts that no reader input format names (PO, JSON, tables).
_DEFAULT_SYNTAX: Final = TagSyntax.HTML
# The slot of a unit whose parts are rebuilt: its text, parts and tag map.
_Slot: TypeAlias = tuple[str, list[SegmentPart], dict[str, TieData]]


# Shared with the TMX writer (exporters/tmx.py).
class _Closable(Protocol):
    def close(self) -> object: ...


def prepare_export_document(
    document: Structure, *, resolve_placeholders: bool
) -> StreamingStructure:
    """A new one-pass document with the same header over the prepared units of `document`.

    Header values are the input's own objects, except `extensions`, copied one level deep.
    """
    source = _iter_items(document)
    header = {name: getattr(document, name) for name in HEADER_FIELDS}
    extensions = dict(document.extensions)
    header["extensions"] = extensions
    items = _prepare_items(
        source,
        resolve_placeholders=resolve_placeholders,
        native_syntax=_rendered_syntax(extensions),
    )
    return StreamingStructure(items=items, **header)


def prepare_export_data(data: Data, *, resolve_placeholders: bool) -> Data:
    """`data` itself when it has no inline structure, else the engine's resolved or literal
    copy; `data` is never changed."""
    return _prepare_export_unit(None, data, resolve_placeholders=resolve_placeholders)


def _prepare_export_unit(
    unit_id: str | None, data: Data, *, resolve_placeholders: bool
) -> Data:
    """`prepare_export_data` of the unit `unit_id`, which a refusal of the unit names."""
    if data.tags is None and not _has_target_tags(data):
        return data
    return _prepare_marked(unit_id, data, resolve_placeholders, _DEFAULT_SYNTAX)


# The engine's refusals of a token in a translation, which name the token but not the unit.
_TARGET_TOKEN_REFUSALS: Final = (
    "translated target contains unknown projected placeholder token ",
    "translated target repeats projected placeholder token ",
)


def _prepare_marked(
    unit_id: str | None, data: Data, resolve_placeholders: bool, native_syntax: TagSyntax
) -> Data:
    """`prepare_export_data` of a unit with inline structure, its texts as set."""
    unit = _with_texts_as_set(unit_id, data, native_syntax)
    try:
        if resolve_placeholders:
            return resolve_data(unit)
        return literalize_data(unit)
    except ValueError as error:
        # A token the engine cannot place in a translation (one the user typed) is refused
        # like those the slot's own reading refuses: naming the unit and, on the way out,
        # the file.
        message = str(error)
        if unit_id is None or not message.startswith(_TARGET_TOKEN_REFUSALS):
            raise
        raise _UnitRefusedError("unit " + repr(unit_id) + ": " + message) from error


def _prepare_items(
    source_items: Iterable[Any],
    *,
    resolve_placeholders: bool,
    native_syntax: TagSyntax = _DEFAULT_SYNTAX,
) -> Iterator[ExtractItem]:
    """The pairs of `source_items`, each unit prepared when the writer asks for it; the source
    is closed however the iteration ends. `native_syntax` is the markup the reader of the
    document rendered its texts in, where it did."""
    source = iter(source_items)
    try:
        for item in source:
            pair: ExtractItem = item
            unit = pair[1]
            if unit.tags is not None or _has_target_tags(unit):
                unit = _prepare_marked(pair[0], unit, resolve_placeholders, native_syntax)
            yield (pair[0], unit)
    finally:
        _close_iterator(source)


# Shared with the TMX and XLIFF writers (exporters/tmx.py), which hand a document read from PO
# to the native writers that take units with their inline structure as they are.
def _document_as_set(document: BaseStructure) -> BaseStructure:
    """`document` itself when every unit's parts still spell its texts; otherwise a document with
    the same header over the units with the texts the user set read back into parts, as every
    writer's preparation reads them (`_with_texts_as_set`)."""
    syntax = _rendered_syntax(document.extensions)
    units: dict[str, Data] = {}
    changed = False
    for unit_id, unit in document.data.items():
        if unit.tags is not None or _has_target_tags(unit):
            as_set = _with_texts_as_set(unit_id, unit, syntax)
            changed = changed or as_set is not unit
            unit = as_set
        units[unit_id] = unit
    if not changed:
        return document
    header = {name: getattr(document, name) for name in HEADER_FIELDS}
    return BaseStructure(data=units, **header)


def _rendered_syntax(extensions: Mapping[str, Any]) -> TagSyntax:
    """The markup the reader of a document with these extensions renders inline codes in; any
    value that is not a text reads as absent, since a writer takes extensions as they come."""
    known: dict[str, Any] = {}
    for key in ("input_format", "xliff_version"):
        value = extensions.get(key)
        if isinstance(value, str):
            known[key] = value
    return _native_syntax_for_extensions(known)


def _with_texts_as_set(unit_id: str | None, data: Data, native_syntax: TagSyntax) -> Data:
    """`data` itself when the parts of each of its texts still spell it; otherwise a copy in
    which each text whose parts do not is read back into parts (`_read_slot`).

    A source whose parts do not spell it was rendered by the reader (or typed over): the
    unit's texts then hold their codes as markup, and escape what the reader's markup
    escapes. Otherwise a text holds its codes as tokens only: a placeholder typed out, such
    as "%s", is text the user wrote."""
    tags = data.tags
    source_map: dict[str, TieData] = {}
    source_slot: _Slot | None = None
    target_slot: _Slot | None = None
    rendered = False
    escaped = False
    if tags is not None:
        source_map = tags.source_tag_map
        rendered = _stale(data.source, tags.source_parts, source_map)
        if rendered:
            escaped = native_syntax in _ESCAPED_TEXT_SYNTAXES
            source_slot = _read_slot(
                unit_id, data.source, tags.source_parts, source_map, {}, rendered, escaped
            )
        target = data.target
        if target is not None:
            target_slot = _read_slot(
                unit_id,
                target,
                tags.target_parts,
                tags.target_tag_map,
                source_map,
                rendered,
                escaped,
            )
    target_slots: dict[str, _Slot] = {}
    for locale, target_data in data.targets.items():
        text = target_data.text
        if text is None:
            continue
        target_tags = target_data.tags
        own_parts: list[SegmentPart] = [] if target_tags is None else target_tags.parts
        own_map: dict[str, TieData] = {} if target_tags is None else target_tags.tag_map
        slot = _read_slot(unit_id, text, own_parts, own_map, source_map, rendered, escaped)
        if slot is not None:
            target_slots[locale] = slot
    if source_slot is None and target_slot is None and not target_slots:
        return data
    unit = copy.copy(data)
    if tags is not None and (source_slot is not None or target_slot is not None):
        new_tags = copy.copy(tags)
        if source_slot is not None:
            unit.source = source_slot[0]
            new_tags.source_parts = source_slot[1]
            new_tags.source_tag_map = source_slot[2]
        if target_slot is not None:
            unit.target = target_slot[0]
            new_tags.target_parts = target_slot[1]
            new_tags.target_tag_map = target_slot[2]
        unit.tags = new_tags
    if target_slots:
        targets = dict(data.targets)
        for locale, slot in target_slots.items():
            target_copy = copy.copy(targets[locale])
            target_copy.text = slot[0]
            target_copy.tags = TargetTags(slot[2], slot[1])
            targets[locale] = target_copy
        unit.targets = targets
    return unit


def _stale(text: str, parts: Sequence[SegmentPart], tag_map: Mapping[str, TieData]) -> bool:
    """Whether a text with inline structure is no longer spelt by its parts."""
    if not parts and not tag_map:
        return False
    return not legacy_parts_match_text(text, parts, tag_map)


def _spelt_with_payloads(
    text: str, parts: Sequence[SegmentPart], tag_map: Mapping[str, TieData]
) -> bool:
    """Whether `parts` spell `text` with each code standing as its payload (`original_text`);
    never for a projected placeholder, whose text form is its token."""
    pieces: list[str] = []
    for part in parts:
        if isinstance(part, TextPart):
            pieces.append(part.value)
            continue
        entry = tag_map.get(part.ref)
        if entry is None or not entry.original_text or _token_of(entry) is not None:
            return False
        pieces.append(entry.original_text)
    return "".join(pieces) == text


def _read_slot(
    unit_id: str | None,
    text: str,
    parts: Sequence[SegmentPart],
    own_map: Mapping[str, TieData],
    fallback_map: Mapping[str, TieData],
    markup: bool,
    escaped: bool,
) -> _Slot | None:
    """The text of a slot read back into (text, parts, tag map), or None to keep the slot.

    A slot whose parts still spell its text is kept. So is one without parts or codes of its
    own (a translation set where there was none) unless its text holds the markup of one of
    the source's codes (`markup`: the unit was rendered): the engine reads the tokens of such
    a text against the source itself. Otherwise each token, and with `markup` each rendered
    markup, of a code (the slot's own codes first, then the source's, since each text numbers
    its tokens in its own order) becomes a code part, once per code, and the rest is text
    (unescaped when `escaped`); codes the text no longer holds are dropped, and the tokens are
    numbered again in the order the text now has them.
    """
    unmarked = not parts and not own_map
    if unmarked:
        if not fallback_map or not markup:
            return None
    elif not _stale(text, parts, own_map):
        return None
    elif not markup and _spelt_with_payloads(text, parts, own_map):
        # A slot built with its codes standing in its text as their own payload ("<b>"), in a
        # unit that was not rendered: taken as it was built, never read again as plain text.
        return None
    codes: dict[str, TieData] = dict(own_map)
    for key, entry in fallback_map.items():
        if key not in codes:
            codes[key] = entry
    # (form, key, is markup) in order of preference: tokens first.
    forms: list[tuple[str, str, bool]] = []
    tokens: set[str] = set()
    prefixes: set[str] = set()
    for key, entry in codes.items():
        token = _token_of(entry)
        if token is not None and token not in tokens:
            tokens.add(token)
            forms.append((token, key, False))
            match = _TOKEN.fullmatch(token)
            if match is not None:
                prefixes.add(match.group(1))
    if not prefixes:
        prefixes.add(_DEFAULT_TOKEN_PREFIX)
    if markup:
        for key, entry in codes.items():
            for form in _rendered_forms(entry):
                forms.append((form, key, True))
    found: list[tuple[int, int, int]] = []
    for rank, form_item in enumerate(forms):
        form = form_item[0]
        at = text.find(form)
        while at >= 0:
            found.append((at, -len(form), rank))
            at = text.find(form, at + 1)
    found.sort()
    chosen: list[tuple[int, int, str]] = []
    used: set[str] = set()
    cursor = 0
    found_markup = False
    for occurrence in found:
        at = occurrence[0]
        form_item = forms[occurrence[2]]
        key = form_item[1]
        if at < cursor or key in used:
            continue
        used.add(key)
        end = at - occurrence[1]
        chosen.append((at, end, key))
        found_markup = found_markup or form_item[2]
        cursor = end
    if unmarked and not found_markup:
        return None
    pieces: list[str] = []
    new_parts: list[SegmentPart] = []
    new_map: dict[str, TieData] = {}
    sequence = 0
    cursor = 0
    for start, end, key in chosen:
        _add_text(unit_id, text[cursor:start], tokens, prefixes, escaped, pieces, new_parts)
        entry = codes[key]
        token = _token_of(entry)
        if token is not None:
            sequence += 1
            entry, token = _renumbered(entry, token, sequence)
            pieces.append(token)
        new_parts.append(CodePart(key))
        new_map[key] = entry
        cursor = end
    _add_text(unit_id, text[cursor:], tokens, prefixes, escaped, pieces, new_parts)
    return "".join(pieces), new_parts, new_map


def _add_text(
    unit_id: str | None,
    text: str,
    tokens: set[str],
    prefixes: set[str],
    escaped: bool,
    pieces: list[str],
    parts: list[SegmentPart],
) -> None:
    """Appends a run of plain text of a slot being read, refusing a token of the unit's
    prefixes that it still holds."""
    if not text:
        return
    for match in _TOKEN.finditer(text):
        if match.group(1) not in prefixes:
            continue
        token = match.group(0)
        where = "" if unit_id is None else "unit " + repr(unit_id) + ": "
        if token in tokens:
            raise _UnitRefusedError(where + "placeholder token " + token + " stands more than once")
        raise _UnitRefusedError(where + "placeholder token " + token + " names no code of the unit")
    value = _unescape(text) if escaped else text
    pieces.append(value)
    parts.append(TextPart(value))


def _token_of(entry: TieData) -> str | None:
    """The token a projected code stands as in its text, None for an ordinary code."""
    token = entry.attributes.get(_TOKEN_ATTRIBUTE)
    return token if isinstance(token, str) and token else None


def _renumbered(entry: TieData, token: str, sequence: int) -> tuple[TieData, str]:
    """A projected code as the `sequence`-th token of its text, and that token."""
    match = _TOKEN.fullmatch(token)
    if match is None or int(match.group(2)) == sequence:
        return entry, token
    new_token = "{" + match.group(1) + "_P" + str(sequence) + "}"
    attributes = dict(entry.attributes)
    attributes[_TOKEN_ATTRIBUTE] = new_token
    attributes[_SEQUENCE_ATTRIBUTE] = str(sequence)
    renumbered = copy.copy(entry)
    renumbered.attributes = attributes
    return renumbered, new_token


# Shared by the writers (exporters/json_i18n, json_i18n_regen, po, tmx, vemra, xliff).
def _iter_items(document: Structure) -> Iterable[Any]:
    """The (unit id, `Data`) pairs of a document: the items view of an in-memory document's
    data, or a one-pass document's own items, unchanged."""
    if isinstance(document, BaseStructure):
        return document.data.items()
    items: Iterable[Any] = document.items
    return items


# Shared with exporters/tmx.py and exporters/json_i18n_regen.py.
def _unit_item(item: object) -> ExtractItem:
    """The (unit id, unit) pair of one item read from a document, checked: item sources are
    open-ended, so a writer never trusts their shape. The TMX and JSON i18n writers import it."""
    if isinstance(item, tuple) and len(item) == 2:
        unit_id: object = item[0]
        unit: object = item[1]
        if isinstance(unit_id, str) and isinstance(unit, Data):
            return unit_id, unit
    raise TypeError(_ITEM_TYPE + " object expected; got " + type(item).__name__)


# Shared by every writer (exporters/*) and by data/targets.py and data/dict_projection.py.
def _close_iterator(items: object) -> None:
    """Closes an item source that can be closed, ignoring what its `close` returns; anything
    else is left as it is."""
    if hasattr(items, "close"):
        cast(_Closable, items).close()
