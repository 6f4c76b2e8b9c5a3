"""The XLIFF 1.2 regeneration engine: each trans-unit's target replaced in place."""

from __future__ import annotations

from collections.abc import Mapping, Sequence
from pathlib import Path
from typing import Any

from lxml import etree

from vemra.core.checks import wrong_type as _wrong_type
from vemra.data.structure import CodePart, Data, StreamingStructure, TextPart
from vemra.data.tag_types import TieData
from vemra.exporters.regen._base import (
    Structure,
    _as_path,
    _replacement_for_unit,
    _target_key,
    _target_parts,
    _target_tag_map,
    _token,
    _UnitProvider,
)
from vemra.exporters.regen._xml_rewrite import _XML_PREFIX, _stream_xml_rewrite
from vemra.parsers.po.extraction import _PoIdIndex
from vemra.parsers.tmx.xml_utils import _XML_NAMESPACE_DATA_PREFIX, find_child, local_name


def _regen_xliff(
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
    # One entry per open file element: its index and its declared target language.
    file_stack: list[tuple[int, str | None]] = []
    file_index = 0
    streaming = isinstance(document, StreamingStructure)
    with (
        _UnitProvider(document, resolve_placeholders=resolve_placeholders) as provider,
        _PoIdIndex() as id_index,
    ):

        def start_element(element: Any) -> None:
            nonlocal file_index
            if not file_stack and local_name(element.tag) == "xliff":
                _check_xliff_version(element, original)
            if local_name(element.tag) == "file":
                file_stack.append((file_index, element.get("target-language")))
                file_index += 1

        def end_element(element: Any) -> None:
            if local_name(element.tag) == "file" and file_stack:
                file_stack.pop()

        def rewrite_unit(trans_unit: Any) -> None:
            bare: str = trans_unit.get("id") or ""
            index = file_stack[-1][0] if file_stack else 0
            # Every trans-unit takes its id, so that later ones get the ids the import gave.
            unit_id = _xliff_unit_id(id_index, bare, index)
            if not file_stack:
                return
            declared = file_stack[-1][1]
            locale: str | None
            if target_locale:
                locale = target_locale
            elif declared:
                locale = declared
            else:
                locale = document.target_locale
            unit = provider.get(unit_id, locale)
            key = _target_key(unit, locale)
            replacement = _replacement_for_unit(unit, key)
            if replacement is None and not streaming and bare and bare != unit_id:
                # Copies folded into one unit at import keep the first copy's id.
                unit = provider.get(bare, locale)
                key = _target_key(unit, locale)
                replacement = _replacement_for_unit(unit, key)
            if replacement is None:
                return
            _replace_xliff_target(trans_unit, unit, replacement, key)

        _stream_xml_rewrite(
            original,
            output,
            record_name="trans-unit",
            rewrite_record=rewrite_unit,
            on_start=start_element,
            on_end=end_element,
            cancellation=token,
        )


_XLIFF_2_NAMESPACE_PREFIX = "urn:oasis:names:tc:xliff:document:2."


def _check_xliff_version(root: Any, path: Path) -> None:
    """Refuses an XLIFF 2 document (by its version or its namespace), whose units and
    segments this engine has no place to write into: it would come back without a
    translation."""
    version: str = root.get("version") or ""
    namespace = etree.QName(root).namespace or ""
    if namespace.startswith(_XLIFF_2_NAMESPACE_PREFIX):
        if not version:
            version = namespace[len(_XLIFF_2_NAMESPACE_PREFIX) - 2 :]
    elif not version.strip().startswith("2"):
        return
    raise ValueError(
        "XLIFF regeneration rewrites XLIFF 1.x files only; "
        + str(path)
        + " is XLIFF "
        + version.strip()
    )


def _xliff_unit_id(ids: _PoIdIndex, bare: str, file_index: int) -> str:
    """The id the XLIFF importers give a trans-unit: its id, or the file's index for none; a
    repeat is prefixed with the file's index, then numbered."""
    base = bare if bare else str(file_index)
    if ids._insert(base):
        return base
    return ids.unique(str(file_index) + ":" + base)


def _replace_xliff_target(
    trans_unit: Any, unit: Data | None, replacement: str, locale: str | None
) -> None:
    source = find_child(trans_unit, "source")
    target = find_child(trans_unit, "target")
    if target is None:
        # In the trans-unit's own namespace (or none), where the file's readers look for it;
        # made inside the trans-unit, so that it takes the namespace bindings in scope there.
        namespace = etree.QName(trans_unit).namespace
        name = "target" if namespace is None else "{" + namespace + "}target"
        target = etree.SubElement(trans_unit, name)
        if source is not None:
            source.addnext(target)
        else:
            trans_unit.insert(0, target)
    _replace_xml_payload(
        target,
        replacement,
        _target_parts(unit, locale),
        _target_tag_map(unit, locale),
        namespaces=trans_unit.nsmap,
    )


def _replace_xml_payload(
    element: Any,
    value: str,
    parts: Sequence[object] | None,
    tag_map: Mapping[str, object],
    *,
    namespaces: Mapping[str | None, str] | None = None,
) -> None:
    """Empties `element` (keeping its tag, attributes and tail) and fills it with `value`, or
    with the text and rebuilt inline codes of `parts` when there are any. An opening and a
    closing code of one element (its two ties) come back as that one element around the parts
    between them."""
    tail = element.tail
    del element[:]
    element.text = None
    items: Sequence[object] = parts if parts is not None else ()
    if items:
        ties: list[TieData | None] = []
        for item in items:
            if isinstance(item, TextPart):
                ties.append(None)
            elif isinstance(item, CodePart):
                found = tag_map.get(item.ref)
                if found is not None and not isinstance(found, TieData):
                    raise _wrong_type("vemra.data.tag_types.TieData or None", found)
                ties.append(found)
            else:
                raise _wrong_type(
                    "vemra.data.structure.TextPart or vemra.data.structure.CodePart", item
                )
        wrapped = _wrapped_pairs(items, ties)
        # The open containers, innermost last, each with its last child so far.
        stack: list[tuple[Any, Any]] = [(element, None)]
        for position, item in enumerate(items):
            container, last = stack[-1]
            if isinstance(item, TextPart):
                stack[-1] = (container, _append_text(container, last, item.value))
                continue
            tie = ties[position]
            if tie is None:
                continue
            closing = wrapped.get(position)
            if closing is not None and closing < 0:
                # The close of a rebuilt wrapper: text goes on after the wrapper.
                stack.pop()
                continue
            new = _inline_placeholder(tie, namespaces, with_text=closing is None)
            container.append(new)
            stack[-1] = (container, new)
            if closing is not None:
                stack.append((new, None))
    else:
        element.text = value
    element.tail = tail


def _wrapped_pairs(parts: Sequence[object], ties: list[TieData | None]) -> dict[int, int]:
    """The opening codes that come back as one element around the parts up to their closing
    code (position of the open code to that of the close code, and each close code to -1):
    an open and a close tie of the same element, properly nested, with the same pair id."""
    result: dict[int, int] = {}
    opened: list[int] = []
    for position, tie in enumerate(ties):
        if tie is None or not tie.original_name:
            continue
        kind = tie.type.value
        if kind.endswith(".open"):
            opened.append(position)
        elif kind.endswith(".close") and opened:
            start = opened[-1]
            first = ties[start]
            if (
                first is not None
                and first.original_name == tie.original_name
                and first.pair_id == tie.pair_id
            ):
                opened.pop()
                result[start] = position
                result[position] = -1
    return result


def _append_text(parent: Any, last_child: Any, value: str) -> Any:
    if last_child is None:
        text = parent.text
        parent.text = value if text is None else text + value
    else:
        tail = last_child.tail
        last_child.tail = value if tail is None else tail + value
    return last_child


def _inline_placeholder(
    tie: TieData,
    namespaces: Mapping[str | None, str] | None = None,
    *,
    with_text: bool = True,
) -> Any:
    """A new element for an inline code: its original element with its attributes (a prefixed
    name resolved through `namespaces`, then the code's own declarations), or "ph" with its id.
    `with_text` false leaves out the code's text (the parts give a wrapper its content)."""
    name = tie.original_name
    if not name:
        return etree.Element("ph", {"id": tie.id})
    scope = _code_namespaces(tie, namespaces)
    element = etree.Element(_resolved_name(name, scope))
    for key, value in tie.attributes.items():
        attribute = str(key)
        if attribute == "xmlns" or attribute.startswith("xmlns:"):
            continue
        element.set(_resolved_name(attribute, scope), str(value))
    if with_text:
        element.text = tie.original_text
    return element


def _code_namespaces(
    tie: TieData, namespaces: Mapping[str | None, str] | None
) -> dict[str | None, str]:
    scope: dict[str | None, str] = dict(namespaces) if namespaces is not None else {}
    data = tie.attribute_data
    if data.startswith(_XML_NAMESPACE_DATA_PREFIX):
        for line in data[len(_XML_NAMESPACE_DATA_PREFIX) :].split("\n"):
            prefix, equals, uri = line.partition("=")
            if equals:
                scope[prefix if prefix else None] = uri
    for key, value in tie.attributes.items():
        attribute = str(key)
        if attribute == "xmlns":
            scope[None] = str(value)
        elif attribute.startswith("xmlns:"):
            scope[attribute[6:]] = str(value)
    return scope


def _resolved_name(name: str, scope: Mapping[str | None, str]) -> str:
    """A name as stored ("x:foo", "xml:lang") in the braced form; a prefix in no scope stays,
    and the XML library refuses it."""
    prefix, colon, local = name.partition(":")
    if not colon or name.startswith("{"):
        return name
    if prefix == "xml":
        return _XML_PREFIX + local
    namespace = scope.get(prefix)
    if namespace is None:
        return name
    return "{" + namespace + "}" + local


def _replace_plain_xml_payload(element: Any, value: str) -> None:
    _replace_xml_payload(element, value, (), {})
