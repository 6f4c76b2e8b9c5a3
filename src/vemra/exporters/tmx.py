"""Writing a document as a TMX 1.4 file, one unit at a time, atomically and cancellably.

The units are read once, in document order; each `tu` goes through lxml's incremental writer
before the next unit is read, and within a unit one `tuv` is filled at a time, so memory holds
one unit whatever the size of the document (the few elements reused from unit to unit keep
short texts only). The layout is fixed: two spaces per nesting level, written by hand before
each piece, and one line feed after the root's end tag.

Every unit is written in two forms that give the same elements in the same order: the streaming
form (`_write_tu` and its helpers, what the export uses) and the element form (`_build_tu` and
its helpers), a detached tree without whitespace.
"""

from __future__ import annotations

import threading
from collections.abc import Iterator, Mapping
from contextlib import AbstractContextManager
from dataclasses import dataclass
from pathlib import Path
from typing import Any, BinaryIO, Final, Protocol, TypeAlias, cast

from lxml import etree

from vemra.core.checks import wrong_type as _wrong_type
from vemra.data.structure import (
    BaseStructure,
    CodePart,
    Comment,
    Data,
    SegmentPart,
    StreamingStructure,
    TargetData,
    TargetTags,
    TextPart,
    TranslationStatus,
)
from vemra.data.tag_types import TieData, TieType
from vemra.export_projection import _Closable as _Closable
from vemra.export_projection import (
    _close_iterator,
    _document_as_set,
    _iter_items,
    _unit_item,
    prepare_export_document,
)
from vemra.io.atomic import (
    AsyncExportCancelled,
    _CancellationScope,
    _name_refusal,
    _NamingTheTarget,
    _UnitRefusedError,
    atomic_output_path,
    raise_if_cancelled,
    run_cancellable_export,
)
from vemra.io.legacy_json_stream import stream_vemra_json
from vemra.parsers.interchange import try_native_base_po_interchange_export
from vemra.types.content import legacy_parts_match_text

__all__ = ["export_tmx", "export_tmx_async", "export_tmx_from_json"]

Structure: TypeAlias = BaseStructure | StreamingStructure
_XML_LANG = "{http://www.w3.org/XML/1998/namespace}lang"
# The language of a document that names no source locale (a PO catalogue): TMX needs one on the
# header and on every variant, and an empty one would read back without its source.
UNDETERMINED_LOCALE: Final = "und"
_PROPERTY_PREFIX = "property."
# Paired codes of these names enclose their text as nested elements.
# Also the TMX regeneration's (exporters/regen.py), with `_fill_seg` and `_keeps_parts`: it
# rebuilds a changed segment as this writer builds one.
_CONTAINER_NAMES = frozenset({"hi", "sub"})
# Codes read from these TMX elements are written back as the element they came from.
_TMX_CODE_NAMES = frozenset({"bpt", "ept", "hi", "it", "ph", "ut"})
# What of an XLIFF native-code element's attributes TMX's element of the same name takes.
_XLIFF_CODE_ATTRIBUTES: Final[dict[str, frozenset[str]]] = {
    "bpt": frozenset({"x", "type"}),
    "ept": frozenset(),
    "ph": frozenset({"x", "type", "assoc"}),
    "it": frozenset({"pos", "x", "type"}),
}
# XLIFF's `pos` of an isolated code as TMX spells it.
_TMX_IT_POSITIONS: Final = {"open": "begin", "close": "end"}
_PART_TYPE = "union[vemra.data.structure.TextPart, vemra.data.structure.CodePart]"
_CODE_TYPE = "vemra.data.tag_types.TieData or None"
# The texts `_indent` writes at the levels a file uses, made once.
_INDENTS: Final = tuple("\n" + "  " * level for level in range(5))
# The layout inside a streamed `tuv`.
_TUV_TEXT: Final = "\n        "
_SEG_TAIL: Final = "\n      "
# The streaming form keeps at most this many `tuv` (one per language) and `prop` (one per
# type) elements from unit to unit, each holding a text of at most `_MAX_KEPT_TEXT` characters.
_MAX_KEPT_ELEMENTS: Final = 32
_MAX_KEPT_TEXT: Final = 1024


class XmlWriter(Protocol):
    """What the streaming functions use of lxml's incremental writer (`etree.xmlfile`): a
    scope per element (start tag on entry, end tag on exit, attributes in the order given) and
    `write` of escaped text or of a whole detached element."""

    def element(
        self, tag: str, attrs: dict[str, str] | None = None, /
    ) -> AbstractContextManager[Any]: ...

    # Declared as returning any object so that a writer returning something is caught here.
    def write(self, value: Any) -> object: ...


@dataclass(slots=True)
class _CommentSummary:
    """The first non-empty creator, project and system among a unit's comment origins."""

    creator_id: str | None = None
    project: str | None = None
    system: str | None = None

    def __init__(
        self, creator_id: str | None = None, project: str | None = None, system: str | None = None
    ) -> None:
        self.creator_id = creator_id
        self.project = project
        self.system = system


# ---------------------------------------------------------------------------------------------
# Entry points and the document frame


def export_tmx(document: Structure, filepath: Any, *, resolve_placeholders: bool = True) -> None:
    """Writes `document` to `filepath` as TMX 1.4; the target is replaced only by a whole file."""
    if _written_as_po(document, filepath, "tmx", resolve_placeholders):
        return
    prepared = prepare_export_document(document, resolve_placeholders=resolve_placeholders)
    _export_tmx(prepared, filepath, None)


async def export_tmx_async(
    document: Structure, filepath: Any, *, resolve_placeholders: bool = True
) -> None:
    """`export_tmx` on a worker thread; cancelling the awaiting task stops it at the next unit,
    waits until it has stopped, and then raises `CancelledError`."""

    def worker(cancellation: threading.Event) -> None:
        # The native PO-derived writer polls the thread's token and places nothing once set.
        with _CancellationScope(cancellation):
            if _written_as_po(document, filepath, "tmx", resolve_placeholders):
                return
        prepared = prepare_export_document(document, resolve_placeholders=resolve_placeholders)
        _export_tmx(prepared, filepath, cancellation)

    await run_cancellable_export(worker)


def export_tmx_from_json(
    source_json: Any, target_tmx: Any, *, resolve_placeholders: bool = True
) -> None:
    """A whole-document JSON file written as TMX, its units read while they are written."""
    export_tmx(
        stream_vemra_json(source_json), target_tmx, resolve_placeholders=resolve_placeholders
    )


# Also the awaited one-call converter's (quick_parse/async_.py).
def _export_tmx_from_json(
    source_json: Any, target_tmx: Any, cancellation: threading.Event | None
) -> None:
    """`export_tmx_from_json` with its defaults, stopped by `cancellation` at the next unit with
    the target as it was."""
    prepared = prepare_export_document(stream_vemra_json(source_json), resolve_placeholders=True)
    _export_tmx(prepared, target_tmx, cancellation)


# Shared with the XLIFF writer.
def _written_as_po(
    document: Structure, filepath: Any, output_format: str, resolve_placeholders: bool
) -> bool:
    """Whether a document read from a PO file was written by the native PO-derived writer, which
    keeps what the units alone cannot say (contexts, plural forms, flags, references, previous
    strings, the header), as the document facade has it written. Any other document, or one the
    native writer declines, is left to the caller's writer."""
    # Anything but True is left to the writer, which checks its type.
    if resolve_placeholders is not True or not isinstance(document, BaseStructure):
        return False
    if document.extensions.get("input_format") != "po":
        return False
    # A translation the user set goes to the native writer as every writer reads it.
    try:
        as_set = _document_as_set(document)
    except _UnitRefusedError as error:
        _name_refusal(error, filepath)
        raise
    written = try_native_base_po_interchange_export(as_set, filepath, output_format)
    return written is not None


# Also the one-call converters' (importers.py), which hand it a token.
def _export_tmx(document: Structure, filepath: Any, cancellation: threading.Event | None) -> None:
    """Writes the frame and one `tu` per unit; a cancellation leaves quietly with the target as
    it was. The item iterator is closed last on every path."""
    path = Path(filepath)
    items: Iterator[Any] = iter(_iter_items(document))
    try:
        with (
            _NamingTheTarget(path),
            atomic_output_path(path, "wb", cancellation=cancellation) as stream,
        ):
            handle = cast(BinaryIO, stream)
            with etree.xmlfile(handle, encoding="UTF-8") as xf:
                xf.write_declaration()
                with xf.element("tmx", version="1.4"):
                    _indent(xf, 1)
                    header = _build_header(document)
                    etree.indent(header, space="  ", level=1)
                    _write(xf, header)
                    _indent(xf, 1)
                    with xf.element("body"):
                        # One unit writer for the whole body, so that its elements are reused.
                        units = _UnitWriter(xf)
                        for item in items:
                            unit_id, unit = _unit_item(item)
                            raise_if_cancelled(cancellation)
                            _indent(xf, 2)
                            units.write_tu(unit_id, unit, document)
                        raise_if_cancelled(cancellation)
                        _indent(xf, 1)
                    _indent(xf, 0)
            raise_if_cancelled(cancellation)
            handle.write(b"\n")
    except AsyncExportCancelled:
        pass
    finally:
        _close_iterator(items)


def _build_header(document: Structure) -> etree._Element:
    """The detached `header`: seven attributes with defaults for absent keys, the timestamp when
    there is one, and a `prop` per "property." extension in the dictionary's order."""
    extensions = document.extensions
    source_locale = _written_source_locale(document)
    attributes: dict[str, str] = {}
    for name, key, default in (
        ("creationtool", "tool_name", "vemra"),
        ("creationtoolversion", "tool_version", "0.1"),
        ("segtype", "segmentation", "sentence"),
        ("o-tmf", "translation_memory_format", "vemra"),
        ("adminlang", "admin_locale", source_locale),
    ):
        attributes[name] = _text(extensions[key] if key in extensions else default)
    attributes["srclang"] = _text(source_locale)
    attributes["datatype"] = _text(extensions["data_type"] if "data_type" in extensions else "text")
    timestamp = _text(document.export_timestamp)
    if timestamp != "":
        attributes["creationdate"] = timestamp
    header = etree.Element("header", attributes)
    for key, value in extensions.items():
        name = _text(key)
        text = _text(value)
        if name.startswith(_PROPERTY_PREFIX):
            prop = etree.SubElement(header, "prop", type=_property_type(name))
            prop.text = text
    return header


# ---------------------------------------------------------------------------------------------
# Units: the streaming form


def _write_tu(xf: XmlWriter, unit_id: str, unit: Data, document: Structure) -> None:
    """One `tu` on indented lines: properties, notes, then one `tuv` per language."""
    _UnitWriter(xf).write_tu(unit_id, unit, document)


def _write_unit_properties(xf: XmlWriter, unit: Data, comment_summary: _CommentSummary) -> None:
    _UnitWriter(xf).write_unit_properties(unit, comment_summary)


def _write_comments(xf: XmlWriter, unit: Data) -> None:
    _UnitWriter(xf).write_comments(unit)


def _write_tuv(
    xf: XmlWriter,
    locale: str,
    text: str,
    parts: list[SegmentPart],
    tag_map: dict[str, TieData],
) -> None:
    _UnitWriter(xf).write_tuv(locale, text, parts, tag_map)


def _write_prop_if_present(xf: XmlWriter, prop_type: str, value: str | None) -> None:
    if value is not None and value != "":
        _write_prop(xf, prop_type, value)


def _write_prop(xf: XmlWriter, prop_type: str, value: str) -> None:
    _UnitWriter(xf).write_prop(prop_type, value)


def _indent(xf: XmlWriter, level: int) -> None:
    """A line feed and two spaces per nesting level, before the piece that follows."""
    _write(xf, _INDENTS[level] if 0 <= level < len(_INDENTS) else "\n" + "  " * level)


def _write(xf: XmlWriter, value: str | etree._Element) -> None:
    result = xf.write(value)
    if result is not None:
        raise _wrong_type("None", result)


class _UnitWriter:
    """The streaming form over one writer. lxml sets an attribute many times more slowly than
    a text, so a `tuv` per language and a `prop` per type are made once and then only take
    the next unit's text; each is written whole, as a fresh element would be, and the bytes
    are the same. What is kept between units is bounded: at most `_MAX_KEPT_ELEMENTS` of
    each kind, holding texts of at most `_MAX_KEPT_TEXT` characters and no inline codes;
    anything beyond goes through a fresh element dropped at once. A failure ends the export,
    so an element left half filled is never written again."""

    xf: XmlWriter
    # By language: the `tuv` and its `seg`, laid out for a plain-text segment.
    _tuvs: dict[str, tuple[etree._Element, etree._Element]]
    # By type: a `prop` with its `type` set.
    _props: dict[str, etree._Element]
    _note: etree._Element | None

    def __init__(self, xf: XmlWriter) -> None:
        self.xf = xf
        self._tuvs = {}
        self._props = {}
        self._note = None

    def write_tu(self, unit_id: str, unit: Data, document: Structure) -> None:
        summary = _comment_summary(unit)
        xf = self.xf
        with xf.element("tu", _tu_attributes(unit_id, unit, summary)):
            self.write_unit_properties(unit, summary)
            self.write_comments(unit)
            for locale, text, parts, tag_map in _tuv_contents(unit, document):
                self.write_tuv(locale, text, parts, tag_map)
            _indent(xf, 2)

    def write_unit_properties(self, unit: Data, comment_summary: _CommentSummary) -> None:
        for prop_type, value in _unit_properties(unit, comment_summary):
            if value is not None and value != "":
                self.write_prop(prop_type, value)

    def write_comments(self, unit: Data) -> None:
        xf = self.xf
        for text in _note_texts(unit):
            _indent(xf, 3)
            note = self._note
            if note is None or len(text) > _MAX_KEPT_TEXT:
                note = etree.Element("note")
                if len(text) <= _MAX_KEPT_TEXT:
                    self._note = note
            note.text = text
            _write(xf, note)

    def write_tuv(
        self, locale: str, text: str, parts: list[SegmentPart], tag_map: dict[str, TieData]
    ) -> None:
        xf = self.xf
        _indent(xf, 3)
        # The language is set first, as on a fresh `tuv`, so that a bad one is refused first.
        tuv, seg = self._kept_tuv(locale)
        if _keeps_parts(text, parts, tag_map):
            # The codes are taken out again once written: only the empty `tuv` is kept.
            seg.text = None
            _fill_seg_parts(seg, parts, tag_map)
            _write(xf, tuv)
            del seg[:]
            return
        if len(text) > _MAX_KEPT_TEXT:
            tuv, seg = _laid_out_tuv(locale)
        seg.text = text
        _write(xf, tuv)

    def _kept_tuv(self, locale: str) -> tuple[etree._Element, etree._Element]:
        kept = self._tuvs.get(locale)
        if kept is None:
            kept = _laid_out_tuv(locale)
            if len(self._tuvs) < _MAX_KEPT_ELEMENTS:
                self._tuvs[locale] = kept
        return kept

    def write_prop(self, prop_type: str, value: str) -> None:
        xf = self.xf
        _indent(xf, 3)
        prop = self._props.get(prop_type)
        if prop is None or len(value) > _MAX_KEPT_TEXT:
            prop = etree.Element("prop")
            prop.set("type", prop_type)
            if len(self._props) < _MAX_KEPT_ELEMENTS and len(value) <= _MAX_KEPT_TEXT:
                self._props[prop_type] = prop
        prop.text = value
        _write(xf, prop)


def _laid_out_tuv(locale: str) -> tuple[etree._Element, etree._Element]:
    """An empty `tuv` with the streaming layout: its `seg` on a line of its own, its end tag on
    the next."""
    tuv, seg = _empty_tuv(locale)
    tuv.text = _TUV_TEXT
    seg.tail = _SEG_TAIL
    return tuv, seg


# ---------------------------------------------------------------------------------------------
# Units: the element form


def _build_tu(unit_id: str, unit: Data, document: BaseStructure) -> etree._Element:
    """The unit as a detached `tu` tree, without any whitespace."""
    summary = _comment_summary(unit)
    tu = etree.Element("tu", _tu_attributes(unit_id, unit, summary))
    _append_unit_properties(tu, unit, summary)
    _append_comments(tu, unit)
    for locale, text, parts, tag_map in _tuv_contents(unit, document):
        tu.append(_build_tuv(locale, text, parts, tag_map))
    return tu


def _append_unit_properties(
    tu: etree._Element, unit: Data, comment_summary: _CommentSummary | None = None
) -> None:
    summary = _comment_summary(unit) if comment_summary is None else comment_summary
    for prop_type, value in _unit_properties(unit, summary):
        _append_prop_if_present(tu, prop_type, value)


def _append_comments(tu: etree._Element, unit: Data) -> None:
    for text in _note_texts(unit):
        note = etree.SubElement(tu, "note")
        note.text = text


def _build_tuv(
    locale: str, text: str, parts: list[SegmentPart], tag_map: dict[str, TieData]
) -> etree._Element:
    tuv, seg = _empty_tuv(locale)
    _fill_seg(seg, text, parts, tag_map)
    return tuv


def _empty_tuv(locale: str) -> tuple[etree._Element, etree._Element]:
    """A detached `tuv` of `locale` and its empty `seg`, built in one document: a `seg` made on
    its own and appended would be moved between two documents, name by name."""
    tuv = etree.Element("tuv")
    # Set after creation: lxml reads an attribute dictionary given at creation more slowly.
    tuv.set(_XML_LANG, locale)
    seg = etree.SubElement(tuv, "seg")
    return tuv, seg


def _append_prop_if_present(tu: etree._Element, prop_type: str, value: str | None) -> None:
    if value is not None and value != "":
        prop = etree.SubElement(tu, "prop", type=prop_type)
        prop.text = value


# ---------------------------------------------------------------------------------------------
# Units: what both forms share


def _tu_attributes(unit_id: str, unit: Data, summary: _CommentSummary) -> dict[str, str]:
    attributes = _unit_id_attributes(unit_id, unit)
    meta = unit.meta
    created = meta.created
    if created is not None and created != "":
        attributes["creationdate"] = created
    updated = meta.updated
    if updated is not None and updated != "":
        attributes["changedate"] = updated
    creator_id = summary.creator_id
    if creator_id is not None and creator_id != "":
        attributes["creationid"] = creator_id
    change_id: object = meta.extensions.get("change_id")
    if change_id is not None and not isinstance(change_id, str):
        raise _wrong_type("str or None", change_id)
    if change_id:
        attributes["changeid"] = change_id
    usage_count = meta.usage_count
    if usage_count is not None:
        attributes["usagecount"] = str(usage_count)
    return attributes


def _unit_id_attributes(unit_id: str, unit: Data) -> dict[str, str]:
    """ "tuid": the "unit_id" extension when the unit has one (empty: no `tuid`), else the id."""
    extensions = unit.extensions
    if "unit_id" not in extensions:
        return {"tuid": unit_id}
    stored = _text(extensions["unit_id"])
    return {"tuid": stored} if stored != "" else {}


def _unit_properties(unit: Data, summary: _CommentSummary) -> list[tuple[str, str | None]]:
    """The unit's candidate properties in their written order; empty ones are left out later."""
    properties: list[tuple[str, str | None]] = []
    if unit.status is not TranslationStatus.UNKNOWN:
        properties.append(("x-status", unit.status.value))
    previous = unit.previous_context
    if previous is not None:
        properties.append(("x-previous-id", previous.unit_id))
        properties.append(("x-previous-source-text", previous.source))
        properties.append(("x-previous-target-text", previous.target))
    following = unit.next_context
    if following is not None:
        properties.append(("x-next-id", following.unit_id))
        properties.append(("x-next-source-text", following.source))
        properties.append(("x-next-target-text", following.target))
    properties.append(("x-project", summary.project))
    properties.append(("x-system", summary.system))
    properties.append(("x-context", _unit_context(unit)))
    for key, value in unit.extensions.items():
        name = _text(key)
        text = _text(value)
        if name.startswith(_PROPERTY_PREFIX):
            properties.append((_property_type(name), text))
    return properties


# Shared with the XLIFF writer.
def _unit_context(unit: Data) -> str | None:
    """What tells the unit from others of the same source (a gettext msgctxt): the first
    comment's context key, else the PO context an XLIFF or PO reader kept; None without one."""
    for comment in _comments(unit):
        if comment.context_key:
            return comment.context_key
    context: object = unit.extensions.get("po_msgctxt")
    if context is None or isinstance(context, str):
        return context or None
    raise _wrong_type("str or None", context)


def _note_texts(unit: Data) -> list[str]:
    texts: list[str] = []
    for comment in _comments(unit):
        if comment.context != "":
            texts.append(comment.context)
    return texts


def _comments(unit: Data) -> list[Comment]:
    comments: list[Comment] = []
    for comment in unit.comments:
        entry: object = comment
        if not isinstance(entry, Comment):
            raise _wrong_type("vemra.data.structure.Comment", entry)
        comments.append(entry)
    return comments


def _comment_summary(unit: Data) -> _CommentSummary:
    """Each field the first non-empty value of that field among the comments' origins."""
    summary = _CommentSummary()
    for comment in _comments(unit):
        origin = comment.origin
        if origin is None:
            continue
        if summary.creator_id is None and origin.creator_id:
            summary.creator_id = origin.creator_id
        if summary.project is None and origin.project:
            summary.project = origin.project
        if summary.system is None and origin.system:
            summary.system = origin.system
        if summary.creator_id is not None and summary.project is not None:
            if summary.system is not None:
                break
    return summary


def _tuv_contents(
    unit: Data, document: Structure
) -> list[tuple[str, str, list[SegmentPart], dict[str, TieData]]]:
    """(language, text, parts, tag map) of each `tuv`: the source, the legacy target of the
    selected locale, then every target with text, in the dictionary's order."""
    tags = unit.tags
    contents: list[tuple[str, str, list[SegmentPart], dict[str, TieData]]] = []
    source_locale = _written_source_locale(document)
    if tags is None:
        contents.append((source_locale, unit.source, [], {}))
    else:
        contents.append((source_locale, unit.source, tags.source_parts, tags.source_tag_map))
    target_locale = document.target_locale
    target = unit.target
    if target_locale is not None and target is not None:
        if tags is None:
            contents.append((target_locale, target, [], {}))
        else:
            contents.append((target_locale, target, tags.target_parts, tags.target_tag_map))
    for key, value in unit.targets.items():
        locale = _text(key)
        entry: object = value
        if not isinstance(entry, TargetData):
            raise _wrong_type("vemra.data.structure.TargetData", entry)
        if entry.text is not None:
            contents.append(
                (locale, entry.text, _target_parts(entry.tags), _target_tag_map(entry.tags))
            )
    return contents


# Shared with the XLIFF writer.
def _written_source_locale(document: Structure) -> str:
    """The source locale as written: "und" for a document that names none."""
    source_locale = _text(document.source_locale)
    return source_locale if source_locale != "" else UNDETERMINED_LOCALE


def _target_parts(tags: TargetTags | None) -> list[SegmentPart]:
    return [] if tags is None else tags.parts


def _target_tag_map(tags: TargetTags | None) -> dict[str, TieData]:
    return {} if tags is None else tags.tag_map


def _property_type(key: str) -> str:
    return key[len(_PROPERTY_PREFIX) :] if key.startswith(_PROPERTY_PREFIX) else key


# ---------------------------------------------------------------------------------------------
# Segments and inline codes


def _build_seg(text: str, parts: list[SegmentPart], tag_map: dict[str, TieData]) -> etree._Element:
    """The detached `seg` of one text: its parts when they still spell the text, else the text
    alone; `hi` and `sub` pairs become nested elements, other codes TMX code elements."""
    seg = etree.Element("seg")
    _fill_seg(seg, text, parts, tag_map)
    return seg


def _fill_seg(
    seg: etree._Element, text: str, parts: list[SegmentPart], tag_map: dict[str, TieData]
) -> None:
    """The content of `_build_seg` put into an empty `seg` element."""
    if _keeps_parts(text, parts, tag_map):
        _fill_seg_parts(seg, parts, tag_map)
    else:
        # The whole text as one text part, without codes.
        seg.text = text


def _keeps_parts(text: str, parts: list[SegmentPart], tag_map: dict[str, TieData]) -> bool:
    """Whether a segment is written from its parts: only when they still spell its text."""
    return len(parts) != 0 and legacy_parts_match_text(text, parts, tag_map)


def _fill_seg_parts(
    seg: etree._Element, parts: list[SegmentPart], tag_map: dict[str, TieData]
) -> None:
    """The parts put into an empty `seg`: text where it stands, codes as elements, `hi` and
    `sub` pairs as nested containers."""
    pair_numbers = _pair_numbers(tag_map)
    # The elements open for content, `seg` at the bottom, each with its last child element.
    containers: list[etree._Element] = [seg]
    last_children: list[etree._Element | None] = [None]
    open_pairs: list[str] = []
    for part in parts:
        entry: object = part
        parent = containers[-1]
        if isinstance(entry, TextPart):
            _append_text(parent, last_children[-1], entry.value)
            continue
        if not isinstance(entry, CodePart):
            raise _wrong_type(_PART_TYPE, entry)
        found: object = tag_map.get(entry.ref)
        if found is None:
            continue
        if not isinstance(found, TieData):
            raise _wrong_type(_CODE_TYPE, found)
        code = found
        name = code.original_name
        if name is not None and name in _CONTAINER_NAMES and _is_open(code.type):
            container = etree.SubElement(parent, name, _copy_attributes(code.attributes))
            last_children[-1] = container
            containers.append(container)
            last_children.append(None)
            open_pairs.append(_pair_key(code))
            continue
        if name is not None and name in _CONTAINER_NAMES and _is_close(code.type):
            key = _pair_key(code)
            if len(open_pairs) == 0 or open_pairs[-1] != key:
                raise ValueError("TMX inline pair " + repr(key) + " is not properly nested")
            open_pairs.pop()
            containers.pop()
            last_children.pop()
            continue
        # Made in the segment's own document: a detached element would start one of its own.
        name, attributes, element_text = _code_element_form(code, pair_numbers)
        element = etree.SubElement(parent, name, attributes)
        if element_text is not None:
            element.text = element_text
        last_children[-1] = element
    if len(open_pairs) != 0:
        raise ValueError("TMX inline pair " + repr(open_pairs[-1]) + " is not closed")


def _build_code_element(code: TieData, pair_numbers: dict[str, str]) -> etree._Element:
    """The code as the TMX element it was read from, else as a synthetic `bpt`, `ept` or `ph`
    whose text stands in for the markup the code does not carry."""
    name, attributes, text = _code_element_form(code, pair_numbers)
    element = etree.Element(name, attributes)
    if text is not None:
        element.text = text
    return element


def _code_element_form(
    code: TieData, pair_numbers: dict[str, str]
) -> tuple[str, dict[str, Any], str | None]:
    """The name, attributes and text (None: no text) of a code's element."""
    name = code.original_name
    if name is not None and name in _TMX_CODE_NAMES:
        attributes = _copy_attributes(code.attributes)
        if name in _XLIFF_CODE_ATTRIBUTES and "id" in attributes and "i" not in attributes:
            # Read from XLIFF's element of the same name: its attributes are XLIFF's, and TMX
            # pairs by "i".
            attributes = {
                key: value
                for key, value in attributes.items()
                if key in _XLIFF_CODE_ATTRIBUTES[name]
            }
            if name in ("bpt", "ept"):
                attributes["i"] = _pair_number(code, pair_numbers)
            elif name == "it" and attributes.get("pos") in _TMX_IT_POSITIONS:
                attributes["pos"] = _TMX_IT_POSITIONS[attributes["pos"]]
        elif "i" in attributes and code.pair_id is not None:
            attributes["i"] = _pair_number(code, pair_numbers)
        return name, attributes, code.original_text
    if _is_open(code.type):
        attributes = {"i": _pair_number(code, pair_numbers), "type": code.type.value}
        return "bpt", attributes, '<vemra id="' + _pair_key(code) + '">'
    if _is_close(code.type):
        return "ept", {"i": _pair_number(code, pair_numbers)}, "</vemra>"
    return "ph", {"x": str(code.order), "type": code.type.value}, '<vemra id="' + code.id + '"/>'


def _append_text(
    seg: etree._Element, last_child: etree._Element | None, value: str
) -> etree._Element | None:
    """Text where it stands in the flow: the parent's text before its first child, else the
    tail of the child it follows."""
    if last_child is None:
        seg.text = (seg.text or "") + value
    else:
        last_child.tail = (last_child.tail or "") + value
    return last_child


def _pair_numbers(tag_map: Mapping[str, TieData | None]) -> dict[str, str]:
    """Every pair id of the map numbered from "0" by ascending code order."""
    codes: list[TieData] = []
    # A map may hold None for an id: its values are read as such, never as codes only.
    for value in tag_map.values():
        found: object = value
        if found is None:
            continue
        if not isinstance(found, TieData):
            raise _wrong_type(_CODE_TYPE, found)
        codes.append(found)
    codes.sort(key=_code_order)
    numbers: dict[str, str] = {}
    for code in codes:
        pair_id = code.pair_id
        if pair_id is not None and pair_id not in numbers:
            numbers[pair_id] = str(len(numbers))
    return numbers


def _pair_number(code: TieData, pair_numbers: dict[str, str]) -> str:
    pair_id = code.pair_id
    if pair_id is not None and pair_id in pair_numbers:
        return pair_numbers[pair_id]
    return str(code.order)


def _is_open(tie_type: TieType) -> bool:
    return tie_type.value.endswith(".open")


def _is_close(tie_type: TieType) -> bool:
    return tie_type.value.endswith(".close")


def _pair_key(code: TieData) -> str:
    pair_id = code.pair_id
    return pair_id if pair_id is not None and pair_id != "" else code.id


def _code_order(code: TieData) -> int:
    return code.order


def _copy_attributes(attributes: dict[str, Any]) -> dict[str, Any]:
    # A copy: the element must not share the record's dictionary, and "i" may be renumbered.
    return dict(attributes)


# ---------------------------------------------------------------------------------------------
# Type checks of values read from open-ended dictionaries


def _text(value: object) -> str:
    if isinstance(value, str):
        return value
    raise _wrong_type("str", value)
