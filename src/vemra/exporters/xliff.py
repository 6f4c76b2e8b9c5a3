"""Writing documents as XLIFF 1.2 files, one pass over the units, atomically and cancellably.

One file holds one `file` element per target locale (or per run of units with equal resource
keys), each with an empty `header` and one `trans-unit` per unit. Everything goes through lxml's
incremental writer straight into the atomic output, one unit in hand at a time, and every piece of
layout is written by hand: a line feed and two spaces per level before each line's markup, and
nothing inside `source`, `target` and `note`.

Cancellation is a quiet stop here: the writers return normally once the token is found set, and
the atomic output has discarded the partly written file by then.
"""

from __future__ import annotations

import itertools
import os
import threading
from collections.abc import Callable, Iterable, Iterator, Mapping
from contextlib import AbstractContextManager
from pathlib import Path
from typing import IO, Any, Final, Protocol, TypeAlias, cast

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
    TextPart,
    TranslationStatus,
)
from vemra.data.tag_types import TieData, TieType
from vemra.data.targets import ExtractItem, StreamingTargetSplit, split_targets
from vemra.export_projection import (
    _close_iterator,
    _iter_items,
    prepare_export_document,
)
from vemra.exporters.tmx import (
    _PROPERTY_PREFIX,
    _unit_context,
    _written_as_po,
    _written_source_locale,
)
from vemra.io.atomic import (
    AsyncExportCancelled,
    _CancellationScope,
    _NamingTheTarget,
    atomic_output_path,
    raise_if_cancelled,
    run_cancellable_export,
)
from vemra.io.legacy_json_stream import stream_vemra_json
from vemra.parsers.interchange import PROPERTY_CONTEXT_PREFIX
from vemra.types.content import legacy_parts_match_text

__all__ = [
    "NSMAP",
    "XLIFF_NS",
    "export_xliff",
    "export_xliff_async",
    "export_xliff_from_json",
    "export_xliff_from_json_async",
    "export_xliff_targets",
    "export_xliff_targets_async",
]

Structure: TypeAlias = BaseStructure | StreamingStructure
StrPath: TypeAlias = str | os.PathLike[str]

XLIFF_NS: Final = "urn:oasis:names:tc:xliff:document:1.2"
NSMAP: Final[dict[str | None, str]] = {None: XLIFF_NS}

_QUALIFIED: Final = "{" + XLIFF_NS + "}"
_ROOT_TAG: Final = _QUALIFIED + "xliff"
_FILE_TAG: Final = _QUALIFIED + "file"
_BODY_TAG: Final = _QUALIFIED + "body"
_UNIT_TAG: Final = _QUALIFIED + "trans-unit"
_NOTE_TAG: Final = _QUALIFIED + "note"
_CONTEXT_GROUP_TAG: Final = _QUALIFIED + "context-group"
_CONTEXT_TAG: Final = _QUALIFIED + "context"
# The context type under which the reader takes a unit's context back (a gettext msgctxt).
_MSGCTXT_TYPE: Final = "x-po-msgctxt"
_VERSION: Final = "1.2"
_DEFAULT_RESOURCE: Final = "vemra"
_DEFAULT_DATATYPE: Final = "plaintext"
# The literal name: lxml's incremental writer binds "{http://www.w3.org/XML/1998/namespace}space"
# to a made-up prefix, which every XML parser then refuses.
_XML_SPACE: Final = "xml:space"
_INDENTS: Final = tuple("\n" + "  " * level for level in range(5))
# An isolated code's `pos`, as XLIFF spells it, from XLIFF's own spelling or TMX's.
_IT_POSITIONS: Final = {"open": "open", "close": "close", "begin": "open", "end": "close"}

_STATES: Final[dict[TranslationStatus, str]] = {
    TranslationStatus.APPROVED: "final",
    TranslationStatus.REVIEWED: "needs-review-l10n",
    TranslationStatus.TRANSLATED: "translated",
    TranslationStatus.NEW: "new",
    TranslationStatus.DRAFT: "needs-translation",
    TranslationStatus.REJECTED: "needs-translation",
}

_UNIT_PAIR: Final = "tuple[str, vemra.data.structure.Data]"
_FIRST_UNIT_PAIR: Final = _UNIT_PAIR + " or None"
_TARGET_DOCUMENT_PAIR: Final = "tuple[str, vemra.data.structure.BaseStructure]"
_DOCUMENT_PAIR: Final = (
    "tuple[str, union[vemra.data.structure.BaseStructure, vemra.data.structure.StreamingStructure]]"
)
_SEGMENT_PART: Final = "union[vemra.data.structure.TextPart, vemra.data.structure.CodePart]"


class XmlWriter(Protocol):
    """What the writers use of lxml's incremental writer."""

    def element(
        self, tag: str, attrs: Mapping[str, str] | None = None, **kwargs: Any
    ) -> AbstractContextManager[object]: ...

    def write(self, value: str | etree._Element) -> None: ...


class _DocumentPairs(Protocol):
    """A mapping of documents, or anything else whose `items()` gives (key, document) pairs."""

    def items(self) -> Iterable[Any]: ...


# Public entry points


def export_xliff(
    document: Structure,
    filepath: StrPath,
    *,
    group_by_resource: bool = False,
    resolve_placeholders: bool = True,
) -> None:
    """Writes `document` as one XLIFF 1.2 file: one `file` element for the selected target
    locale, or one per target locale the document names, or, grouped by resource, one per run
    of equal resource keys."""
    if not group_by_resource and _written_as_po(document, filepath, "xliff", resolve_placeholders):
        return
    prepared = prepare_export_document(document, resolve_placeholders=resolve_placeholders)
    _export_xliff(prepared, filepath, group_by_resource, None)


def export_xliff_targets(
    documents: _DocumentPairs,
    filepath: StrPath,
    *,
    group_by_resource: bool = False,
    resolve_placeholders: bool = True,
) -> None:
    """Writes one XLIFF 1.2 file with the `file` elements of every in-memory document of
    `documents`, in its order; the keys are checked but never written."""
    prepared = _prepare_targets(documents, resolve_placeholders)
    _export_xliff_targets(prepared, filepath, group_by_resource, None)


def export_xliff_from_json(
    source_json: StrPath, target_xliff: StrPath, *, resolve_placeholders: bool = True
) -> None:
    """A whole-document JSON file written as XLIFF 1.2, its units read as they are written."""
    document = stream_vemra_json(source_json)
    export_xliff(document, target_xliff, resolve_placeholders=resolve_placeholders)


async def export_xliff_async(
    document: Structure,
    filepath: StrPath,
    *,
    group_by_resource: bool = False,
    resolve_placeholders: bool = True,
) -> None:
    """`export_xliff` on a worker thread; cancelling the awaiting task stops the export at its
    next check, waits until it has stopped and passes the cancellation on."""

    def worker(cancellation: threading.Event) -> None:
        # The native PO-derived writer polls the thread's token and places nothing once set.
        if not group_by_resource:
            with _CancellationScope(cancellation):
                if _written_as_po(document, filepath, "xliff", resolve_placeholders):
                    return
        prepared = prepare_export_document(document, resolve_placeholders=resolve_placeholders)
        _export_xliff(prepared, filepath, group_by_resource, cancellation)

    await run_cancellable_export(worker)


async def export_xliff_targets_async(
    documents: _DocumentPairs,
    filepath: StrPath,
    *,
    group_by_resource: bool = False,
    resolve_placeholders: bool = True,
) -> None:
    """`export_xliff_targets` on a worker thread, the documents checked there; cancellable as
    `export_xliff_async`."""

    def worker(cancellation: threading.Event) -> None:
        prepared = _prepare_targets(documents, resolve_placeholders)
        _export_xliff_targets(prepared, filepath, group_by_resource, cancellation)

    await run_cancellable_export(worker)


async def export_xliff_from_json_async(
    source_json: StrPath, target_xliff: StrPath, *, resolve_placeholders: bool = True
) -> None:
    """`export_xliff_from_json` on a worker thread, the JSON file opened there; cancellable as
    `export_xliff_async`."""

    def worker(cancellation: threading.Event) -> None:
        document = stream_vemra_json(source_json)
        prepared = prepare_export_document(document, resolve_placeholders=resolve_placeholders)
        _export_xliff(prepared, target_xliff, False, cancellation)

    await run_cancellable_export(worker)


# Also the one-call converters' (importers.py), with `_export_xliff` and
# `_export_xliff_targets`, which they hand a token.
def _prepare_targets(
    documents: _DocumentPairs, resolve_placeholders: bool
) -> dict[str, StreamingStructure]:
    """Every pair checked before the output is opened; preparing reads no unit yet."""
    prepared: dict[str, StreamingStructure] = {}
    for pair in documents.items():
        if not (
            isinstance(pair, tuple)
            and len(pair) == 2
            and isinstance(pair[0], str)
            and isinstance(pair[1], BaseStructure)
        ):
            raise _wrong_type(_TARGET_DOCUMENT_PAIR, pair)
        prepared[pair[0]] = prepare_export_document(
            pair[1], resolve_placeholders=resolve_placeholders
        )
    return prepared


# Drivers


def _export_xliff(
    document: Structure,
    filepath: StrPath,
    group_by_resource: bool,
    cancellation: threading.Event | None,
) -> None:
    """One prepared document to one file: as it stands when a target locale is selected, else
    split into one single-target document per target locale found."""
    if document.target_locale is not None:
        _export_xliff_single(document, filepath, group_by_resource, cancellation)
        return
    if isinstance(document, BaseStructure):
        documents = split_targets(document)
        if documents:
            _export_xliff_targets(documents, filepath, group_by_resource, cancellation)
        else:
            _export_xliff_single(document, filepath, group_by_resource, cancellation)
        return
    split = StreamingTargetSplit(document, (), _cancellation=cancellation)
    try:
        with split as localized:
            if localized:
                _export_xliff_targets(localized, filepath, group_by_resource, cancellation)
            else:
                # The split has consumed the document's items; its spooled copy stands in.
                _export_xliff_single(
                    split._source_stream(), filepath, group_by_resource, cancellation
                )
    except AsyncExportCancelled:
        return


def _export_xliff_single(
    document: Structure,
    filepath: StrPath,
    group_by_resource: bool,
    cancellation: threading.Event | None,
) -> None:
    path = Path(filepath)
    items = iter(_iter_items(document))

    def write_files(xf: XmlWriter) -> None:
        if group_by_resource:
            _write_resource_files(xf, document, items, cancellation)
        else:
            _write_file(xf, document, _DEFAULT_RESOURCE, items, cancellation)

    try:
        _write_output(path, cancellation, write_files)
    except AsyncExportCancelled:
        return
    finally:
        # Last, after the file is in place: an error of the source's close still reaches the
        # caller.
        _close_iterator(items)


def _export_xliff_targets(
    documents: _DocumentPairs,
    filepath: StrPath,
    group_by_resource: bool,
    cancellation: threading.Event | None,
) -> None:
    path = Path(filepath)

    def write_files(xf: XmlWriter) -> None:
        for pair in documents.items():
            if not (
                isinstance(pair, tuple)
                and len(pair) == 2
                and isinstance(pair[0], str)
                and isinstance(pair[1], (BaseStructure, StreamingStructure))
            ):
                raise _wrong_type(_DOCUMENT_PAIR, pair)
            raise_if_cancelled(cancellation)
            document: Structure = pair[1]
            items = iter(_iter_items(document))
            try:
                if group_by_resource:
                    written = False
                    for resource_key, group in _iter_resource_groups(items):
                        _write_file(xf, document, resource_key, group, cancellation)
                        written = True
                    if not written:
                        _write_file(xf, document, _DEFAULT_RESOURCE, (), cancellation)
                else:
                    _write_file(xf, document, _DEFAULT_RESOURCE, items, cancellation)
            finally:
                _close_iterator(items)

    try:
        _write_output(path, cancellation, write_files)
    except AsyncExportCancelled:
        return


def _write_output(
    path: Path,
    cancellation: threading.Event | None,
    write_files: Callable[[XmlWriter], None],
) -> None:
    """The frame of every file: declaration, root, the `file` elements that `write_files`
    writes, one line feed before the root's end tag and one after it."""
    raise_if_cancelled(cancellation)
    with (
        _NamingTheTarget(path),
        atomic_output_path(path, "wb", cancellation=cancellation) as stream,
    ):
        with etree.xmlfile(cast(IO[bytes], stream), encoding="UTF-8") as writer:
            writer.write_declaration()
            xf = cast(XmlWriter, writer)
            with xf.element(_ROOT_TAG, nsmap=NSMAP, version=_VERSION):
                write_files(xf)
                raise_if_cancelled(cancellation)
                _indent(xf, 0)
        raise_if_cancelled(cancellation)
        cast(IO[bytes], stream).write(b"\n")


# Grouping by resource


def _resource_key(item: object) -> str:
    unit = _unit_pair(item, _UNIT_PAIR)[1]
    extensions = unit.extensions
    if "resource" not in extensions:
        return _DEFAULT_RESOURCE
    key = extensions["resource"]
    if not isinstance(key, str):
        raise _wrong_type("str", key)
    return key


def _iter_resource_groups(items: Iterable[Any]) -> Iterator[tuple[str, Iterator[Any]]]:
    """One (resource key, units) pair per run of consecutive units with equal keys; a key that
    comes back after another starts a new run. A run left partly read is skipped."""
    yield from itertools.groupby(items, key=_resource_key)


def _write_resource_files(
    xf: XmlWriter, document: Structure, items: Iterable[Any], cancellation: threading.Event | None
) -> None:
    written = False
    for resource_key, group in _iter_resource_groups(items):
        raise_if_cancelled(cancellation)
        _write_file(xf, document, resource_key, group, cancellation)
        written = True
    if not written:
        # Every document gives at least one file element.
        _write_file(xf, document, _DEFAULT_RESOURCE, (), cancellation)


# File elements and trans-units


def _indent(xf: XmlWriter, level: int) -> None:
    indent = _INDENTS[level] if level < len(_INDENTS) else "\n" + "  " * level
    xf.write(indent)


def _unit_pair(item: object, expected: str) -> ExtractItem:
    if (
        isinstance(item, tuple)
        and len(item) == 2
        and isinstance(item[0], str)
        and isinstance(item[1], Data)
    ):
        return cast(ExtractItem, item)
    raise _wrong_type(expected, item)


def _optional_text_extension(unit: Data, key: str) -> str | None:
    value = unit.extensions.get(key)
    if value is None or isinstance(value, str):
        return value
    raise _wrong_type("str or None", value)


def _text_extension(unit: Data, key: str) -> str:
    value = unit.extensions[key]
    if isinstance(value, str):
        return value
    raise _wrong_type("str", value)


def _write_file(
    xf: XmlWriter,
    document: Structure,
    resource_key: str,
    units: Iterable[Any],
    cancellation: threading.Event | None,
) -> None:
    """One `file` element with a trans-unit per pair of `units`; only the first pair is read
    before the element is opened, for its data type."""
    iterator = iter(units)
    raise_if_cancelled(cancellation)
    first_item = next(iterator, None)
    raise_if_cancelled(cancellation)
    first = None if first_item is None else _unit_pair(first_item, _FIRST_UNIT_PAIR)
    data_type = _DEFAULT_DATATYPE
    if first is not None and "data_type" in first[1].extensions:
        data_type = _text_extension(first[1], "data_type")
    attributes = {
        "original": resource_key if resource_key else _DEFAULT_RESOURCE,
        "datatype": data_type,
        "source-language": _written_source_locale(document),
    }
    target_locale = document.target_locale
    if target_locale is not None:
        attributes["target-language"] = target_locale
    _indent(xf, 1)
    with xf.element(_FILE_TAG, attributes):
        _indent(xf, 2)
        # Detached and without namespace: it lies in the root's default namespace.
        xf.write(etree.Element("header"))
        _indent(xf, 2)
        with xf.element(_BODY_TAG):
            if first is not None:
                _write_trans_unit(xf, first[0], first[1], target_locale)
                for item in iterator:
                    raise_if_cancelled(cancellation)
                    pair = _unit_pair(item, _UNIT_PAIR)
                    _write_trans_unit(xf, pair[0], pair[1], target_locale)
            raise_if_cancelled(cancellation)
            _indent(xf, 2)
        _indent(xf, 1)


def _write_trans_unit(xf: XmlWriter, unit_id: str, unit: Data, target_locale: str | None) -> None:
    identifier = _text_extension(unit, "unit_id") if "unit_id" in unit.extensions else unit_id
    # An empty one (a TMX unit without a tuid) would repeat in every such unit, and XLIFF wants
    # each id once: the id the reader gave the unit stands in.
    attributes = {"id": identifier if identifier else unit_id}
    tags = unit.tags
    text = unit.target
    status = unit.status
    parts: list[SegmentPart] = [] if tags is None else tags.target_parts
    tag_map: dict[str, TieData] = {} if tags is None else tags.target_tag_map
    selected = _selected_target(unit, target_locale)
    if selected is not None:
        text = selected.text
        if selected.status is not TranslationStatus.UNKNOWN:
            status = selected.status
        target_tags = selected.tags
        parts = [] if target_tags is None else target_tags.parts
        tag_map = {} if target_tags is None else target_tags.tag_map
    space = _optional_text_extension(unit, "space")
    if space:
        attributes[_XML_SPACE] = space
    elif _needs_preserved_space(unit.source) or (text is not None and _needs_preserved_space(text)):
        # Without it a conforming reader may trim and collapse the texts' white space.
        attributes[_XML_SPACE] = "preserve"
    _indent(xf, 3)
    with xf.element(_UNIT_TAG, attributes):
        _indent(xf, 4)
        if tags is None:
            _write_segment(xf, "source", unit.source, [], {})
        else:
            _write_segment(xf, "source", unit.source, tags.source_parts, tags.source_tag_map)
        if text is not None:
            _indent(xf, 4)
            _write_segment(xf, "target", text, parts, tag_map, _target_attributes(status))
        context = _unit_context(unit)
        properties = _unit_properties(unit)
        if context is not None or properties:
            _indent(xf, 4)
            with xf.element(_CONTEXT_GROUP_TAG, {"purpose": "information"}):
                if context is not None:
                    with xf.element(_CONTEXT_TAG, {"context-type": _MSGCTXT_TYPE}):
                        xf.write(context)
                for context_type, value in properties:
                    with xf.element(_CONTEXT_TAG, {"context-type": context_type}):
                        xf.write(value)
        for comment in unit.comments:
            if not isinstance(comment, Comment):
                raise _wrong_type("vemra.data.structure.Comment", comment)
            context = comment.context
            if not context:
                continue
            _indent(xf, 4)
            with xf.element(_NOTE_TAG):
                xf.write(context)
        _indent(xf, 3)


def _unit_properties(unit: Data) -> list[tuple[str, str]]:
    """The unit's "property." extensions (the TMX props of no meaning of their own) as
    (context type, text) pairs in the dictionary's order: XLIFF 1.2 has no unit property
    element outside its deprecated ones, so each goes into a `context` whose type the XLIFF
    reader reads back under the same key."""
    properties: list[tuple[str, str]] = []
    for key, value in unit.extensions.items():
        name: object = key
        if isinstance(name, str) and name.startswith(_PROPERTY_PREFIX):
            if not isinstance(value, str):
                raise _wrong_type("str", value)
            properties.append((PROPERTY_CONTEXT_PREFIX + name[len(_PROPERTY_PREFIX) :], value))
    return properties


def _needs_preserved_space(text: str) -> bool:
    """Whether white space in `text` would not survive a reader that normalises it: at either
    end, doubled, or other than a plain space."""
    if not text:
        return False
    if text[0] == " " or text[-1] == " ":
        return True
    return "\t" in text or "\n" in text or "\r" in text or "  " in text


def _selected_target(unit: Data, target_locale: str | None) -> TargetData | None:
    """The selected locale's target, else the one target of a unit without a legacy one."""
    targets = unit.targets
    if target_locale is not None:
        found = targets.get(target_locale)
        if found is not None:
            if not isinstance(found, TargetData):
                raise _wrong_type("vemra.data.structure.TargetData or None", found)
            return found
    if unit.target is None and len(targets) == 1:
        only = next(iter(targets.values()))
        if not isinstance(only, TargetData):
            raise _wrong_type("vemra.data.structure.TargetData", only)
        return only
    return None


def _target_attributes(status: TranslationStatus) -> dict[str, str] | None:
    state = _STATES.get(status)
    if state is None:
        return None
    return {"state": state}


def _first_extension(units: list[ExtractItem], key: str, fallback: str) -> str:
    """The first non-empty text under `key` among the units' extensions, else `fallback`."""
    for _, unit in units:
        value = _optional_text_extension(unit, key)
        if value:
            return value
    return fallback


# Segments and inline codes


def _used_parts(
    text: str, parts: list[SegmentPart], tag_map: dict[str, TieData]
) -> tuple[list[SegmentPart], dict[str, TieData]]:
    """The parts when they still spell the text, else the text alone without codes."""
    if not parts or not legacy_parts_match_text(text, parts, tag_map):
        return [TextPart(text)], {}
    return parts, tag_map


def _part_code(part: object, tag_map: dict[str, TieData]) -> TieData | None:
    """The code a code part refers to (None when it refers to none); a text part has none."""
    if isinstance(part, TextPart):
        return None
    if not isinstance(part, CodePart):
        raise _wrong_type(_SEGMENT_PART, part)
    code = tag_map.get(part.ref)
    if code is None or isinstance(code, TieData):
        return code
    raise _wrong_type("vemra.data.tag_types.TieData or None", code)


def _write_segment(
    xf: XmlWriter,
    name: str,
    text: str,
    parts: list[SegmentPart],
    tag_map: dict[str, TieData],
    attributes: dict[str, str] | None = None,
) -> None:
    """A `source` or `target` element: its text unchanged and every code as its native markup
    in a `bpt`, `ept`, `it` or `ph`, or, without markup, as an empty `bx`, `ex` or `x`, written
    without a pair check."""
    used, codes = _used_parts(text, parts, tag_map)
    with xf.element(_QUALIFIED + name, attributes):
        for part in used:
            if isinstance(part, TextPart):
                xf.write(part.value)
                continue
            code = _part_code(part, codes)
            if code is not None:
                xf.write(_build_code(code, qualified=False))


def _build_segment(
    name: str, text: str, parts: list[SegmentPart], tag_map: dict[str, TieData]
) -> etree._Element:
    """The segment `_write_segment` writes, as a detached tree with qualified codes."""
    element = etree.Element(_QUALIFIED + name)
    used, codes = _used_parts(text, parts, tag_map)
    last_child: etree._Element | None = None
    for part in used:
        if isinstance(part, TextPart):
            last_child = _append_text(element, last_child, part.value)
            continue
        code = _part_code(part, codes)
        if code is not None:
            last_child = _build_code(code)
            element.append(last_child)
    return element


def _append_text(
    parent: etree._Element, last_child: etree._Element | None, value: str
) -> etree._Element | None:
    if last_child is None:
        parent.text = (parent.text or "") + value
    else:
        last_child.tail = (last_child.tail or "") + value
    return last_child


def _build_code(code: TieData, *, qualified: bool = True) -> etree._Element:
    prefix = _QUALIFIED if qualified else ""
    kind = code.type
    native_text = code.original_text
    if native_text is not None:
        return _build_native_code(prefix, code, native_text)
    local = "bx" if _is_open(kind) else "ex" if _is_close(kind) else "x"
    element = etree.Element(prefix + local)
    element.set("id", code.id)
    pair_id = code.pair_id
    if pair_id is not None:
        element.set("rid", pair_id)
    return element


def _build_native_code(prefix: str, code: TieData, native_text: str) -> etree._Element:
    """A code that carries its native markup (read from TMX or from XLIFF's own native-code
    elements) as `bpt`, `ept`, `it` or `ph` holding that markup, so that the code survives
    rather than an empty placeholder; pairs are linked by `rid`."""
    kind = code.type
    attributes: dict[str, str] = {"id": code.id}
    position = code.attributes.get("pos")
    if code.original_name == "it" and isinstance(position, str) and position in _IT_POSITIONS:
        # An isolated half stays isolated, whichever kind it was read as.
        local = "it"
        attributes["pos"] = _IT_POSITIONS[position]
    elif _is_open(kind) or _is_close(kind):
        local = "bpt" if _is_open(kind) else "ept"
        pair_id = code.pair_id
        if pair_id is not None:
            attributes["rid"] = pair_id
    else:
        local = "ph"
    element = etree.Element(prefix + local, attributes)
    element.text = native_text
    return element


def _is_open(tie_type: TieType) -> bool:
    return tie_type.value.endswith(".open")


def _is_close(tie_type: TieType) -> bool:
    return tie_type.value.endswith(".close")
