"""The inline markup of a TMX `seg`: its plain text, its parts and its inline codes.

Every TMX inline element (`bpt`, `ept`, `it`, `ph`, `ut`, `x`, and any element we do not know)
becomes one code; the containers `hi` and `sub` become an open and a close code around their
content, which is flattened in place. Code ids are "c" and the code's number, pair ids "p" and
the pair's number, both counted afresh in every segment; a code's position is the number of
code points of plain text before it. A pair whose codes all open or all close (a `bpt` whose
`ept` lies in another segment, an `it`) has its other side elsewhere: its codes stand alone.
An attribute of the reserved XML namespace is named as written, "xml:lang", as the XLIFF reader
names it: that prefix is never declared, so the braced form would leave it to be guessed.
"""

from __future__ import annotations

from collections.abc import Iterator
from typing import Any, Final, cast

from lxml import etree

from vemra.data.structure import CodePart, SegmentPart, TextPart
from vemra.data.tag_types import TieData, TieType
from vemra.parsers.tmx.base import XML_NAMESPACE
from vemra.parsers.tmx.helpers import TMX_TAG_MAP
from vemra.parsers.tmx.xml_utils import local_name, xml_namespace_data

__all__ = ["TmxTagParser"]

# The key of a container pair that names none: it starts with a NUL character, which no XML
# attribute value can hold, so no `i` or `id` of the file can meet it.
_GENERATED_PAIR: Final = "\x00generated_"
# An attribute key of the reserved XML namespace as the tree gives it, and as it is written.
_XML_ATTRIBUTE_KEY: Final = "{" + XML_NAMESPACE + "}"
_XML_ATTRIBUTE_PREFIX: Final = "xml:"

_OPEN_KIND: Final = 1
_CLOSE_KIND: Final = 2
_OTHER_KIND: Final = 4


class TmxTagParser:
    """Turns a TMX segment into text, parts and codes; holds nothing between calls."""

    def parse_fast(
        self, element: etree._Element
    ) -> tuple[str, dict[str, TieData] | None, list[SegmentPart] | None]:
        """`parse`, except that a segment without child nodes, the common case, gives its text
        alone and builds no list or map."""
        if len(element) == 0:
            text: str | None = element.text
            return ("" if text is None else text), None, None
        return self.parse(element)

    def parse(self, element: etree._Element) -> tuple[str, dict[str, TieData], list[SegmentPart]]:
        text_chunks: list[str] = []
        tag_map: dict[str, TieData] = {}
        parts: list[SegmentPart] = []
        pair_ids: dict[str, str] = {}
        self._append_content(element, text_chunks, parts, tag_map, pair_ids, 0, 0)
        if pair_ids:
            _drop_one_sided_pairs(tag_map)
        return "".join(text_chunks), tag_map, parts

    def _append_content(
        self,
        element: etree._Element,
        text_chunks: list[str],
        parts: list[SegmentPart],
        tag_map: dict[str, TieData],
        pair_ids: dict[str, str],
        text_length: int,
        order: int,
    ) -> tuple[int, int]:
        """Adds the element's content (not the element itself) and returns the text length and
        the number of codes reached.

        Containers are entered through a stack of their child iterators rather than by
        recursion, so that no nesting depth can exhaust the stack.
        """
        text_length = _append_text(element.text, text_chunks, parts, text_length)
        children: Iterator[Any] = iter(element)
        # The containers entered and not yet closed, each with its open code and the iterator
        # it was found in.
        open_containers: list[tuple[Any, TieData, Iterator[Any]]] = []
        while True:
            child: Any = next(children, None)
            if child is None:
                if not open_containers:
                    return text_length, order
                container, opening, children = open_containers.pop()
                _close_code(opening, TieType.CUSTOM_CLOSE, text_length, order, parts, tag_map)
                order += 1
                text_length = _append_text(container.tail, text_chunks, parts, text_length)
                continue
            tag: object = child.tag
            if not isinstance(tag, str):
                # A comment, processing instruction or entity reference: no code, but the
                # text after it belongs to the segment.
                text_length = _append_text(child.tail, text_chunks, parts, text_length)
                continue
            name = local_name(tag)
            code_id = "c" + str(order)
            # Each element's attributes are read once; their map answers `i` and `id`.
            attributes, namespaced = _attribute_map(child)
            if name == "hi" or name == "sub":
                opening = _new_code(
                    child,
                    code_id,
                    TieType.CUSTOM_OPEN,
                    text_length,
                    order,
                    _container_pair_of(attributes, pair_ids),
                    attributes,
                    namespaced,
                    None,
                )
                tag_map[code_id] = opening
                parts.append(CodePart(code_id))
                order += 1
                text_length = _append_text(child.text, text_chunks, parts, text_length)
                open_containers.append((child, opening, children))
                children = iter(child)
                continue
            original_text: str | None = child.text
            # The element's own children (a `sub` in a `bpt`, say) and their tails are dropped.
            tag_map[code_id] = _new_code(
                child,
                code_id,
                self._tie_type(child, name),
                text_length,
                order,
                self._normalize_pair_id(_source_pair_id(attributes), pair_ids),
                attributes,
                namespaced,
                original_text,
            )
            parts.append(CodePart(code_id))
            order += 1
            text_length = _append_text(child.tail, text_chunks, parts, text_length)

    def _tie_type(self, element: etree._Element, tag_name: str) -> TieType:
        if tag_name == "it":
            position: str | None = element.get("pos")
            if position is not None:
                lowered = position.lower()
                if lowered == "begin":
                    return TieType.CUSTOM_OPEN
                if lowered == "end":
                    return TieType.CUSTOM_CLOSE
        tie_type: TieType | None = TMX_TAG_MAP.get(tag_name)
        return TieType.CUSTOM_STANDALONE if tie_type is None else tie_type

    def _code(
        self,
        element: etree._Element,
        code_id: str,
        tie_type: TieType,
        text_length: int,
        order: int,
        pair_id: str | None,
        *,
        original_text: str | None,
    ) -> TieData:
        attributes, namespaced = _attribute_map(element)
        return _new_code(
            element,
            code_id,
            tie_type,
            text_length,
            order,
            pair_id,
            attributes,
            namespaced,
            original_text,
        )

    def _container_pair_id(self, element: etree._Element, pair_ids: dict[str, str]) -> str:
        """The pair of a container's two codes: its `i` or `id`, or a number of its own."""
        return _container_pair_of(_attribute_map(element)[0], pair_ids)

    def _normalize_pair_id(
        self, source_pair_id: str | None, pair_ids: dict[str, str]
    ) -> str | None:
        if source_pair_id is None:
            return None
        return _pair_for(source_pair_id, pair_ids)


def _container_pair_of(attributes: dict[str, Any], pair_ids: dict[str, str]) -> str:
    """`_container_pair_id`, from the element's attribute map."""
    source_pair_id = _source_pair_id(attributes)
    if source_pair_id is not None:
        return _pair_for(source_pair_id, pair_ids)
    number = str(len(pair_ids))
    pair_id = "p" + number
    # Entered under a key of its own so that the number is used up.
    pair_ids[_GENERATED_PAIR + number] = pair_id
    return pair_id


def _source_pair_id(attributes: dict[str, Any]) -> str | None:
    """The `i` attribute when it is non-empty, else the `id` (possibly empty, or None), from
    the element's attribute map (whose keys are the tree's own)."""
    source_pair_id: str | None = attributes.get("i")
    if source_pair_id:
        return source_pair_id
    identifier: str | None = attributes.get("id")
    return identifier


def _pair_for(source_pair_id: str, pair_ids: dict[str, str]) -> str:
    """The segment's pair id for a source pair id, numbered in order of first use."""
    pair_id = pair_ids.get(source_pair_id)
    if pair_id is None:
        pair_id = "p" + str(len(pair_ids))
        pair_ids[source_pair_id] = pair_id
    return pair_id


def _attribute_map(element: Any) -> tuple[dict[str, Any], bool]:
    """The element's attributes as strings, keys as the tree gives them (a namespaced one in
    braces) except that the XML namespace's are named "xml:" and the local name, and whether
    any other is namespaced."""
    attributes: dict[str, Any] = {}
    namespaced = False
    for key, value in element.items():
        name = str(key)
        if name.startswith(_XML_ATTRIBUTE_KEY):
            name = _XML_ATTRIBUTE_PREFIX + name[len(_XML_ATTRIBUTE_KEY) :]
        elif name.startswith("{"):
            namespaced = True
        attributes[name] = str(value)
    return attributes, namespaced


# Shared with the XLIFF tag parser, whose codes are built the same way.


def _new_code(
    element: Any,
    code_id: str,
    tie_type: TieType,
    position: int,
    order: int,
    pair_id: str | None,
    attributes: dict[str, Any],
    namespaced: bool,
    original_text: str | None,
) -> TieData:
    """A code of `element`, given its attribute map and whether any attribute is namespaced,
    which the caller has read once for all its uses."""
    prefix: str | None = element.prefix
    # Without a prefix or a namespaced attribute there is no namespace to record, and lxml's
    # namespace map, which it builds by walking every ancestor, is not needed.
    attribute_data = xml_namespace_data(element) if namespaced or prefix else ""
    # The name as written, from the prefix read above (`qualified_name` would read it again).
    name = local_name(cast(str, element.tag))
    return TieData(
        code_id,
        tie_type,
        attributes,
        attribute_data,
        position,
        order,
        pair_id,
        name if not prefix else prefix + ":" + name,
        original_text,
    )


# Shared with the XLIFF tag parser (parsers/xliff/tags.py).
def _close_code(
    opening: TieData,
    tie_type: TieType,
    text_length: int,
    order: int,
    parts: list[SegmentPart],
    tag_map: dict[str, TieData],
) -> None:
    """Adds a container's close code: its open code's fields, at the end of its content."""
    code_id = "c" + str(order)
    attributes: dict[str, Any] = opening.attributes
    tag_map[code_id] = TieData(
        code_id,
        tie_type,
        attributes.copy(),
        opening.attribute_data,
        text_length,
        order,
        opening.pair_id,
        opening.original_name,
        opening.original_text,
    )
    parts.append(CodePart(code_id))


# Shared with the XLIFF tag parser (parsers/xliff/tags.py).
def _drop_one_sided_pairs(tag_map: dict[str, TieData]) -> None:
    """A pair whose codes all open or all close has its other side outside this segment (a TMX
    `bpt` or `ept` whose partner lies in another segment, an XLIFF 2 pair spanning segments, an
    XLIFF 1.2 one spanning units): its codes stand alone."""
    kinds: dict[str, int] = {}
    for code in tag_map.values():
        pair_id = code.pair_id
        if pair_id is not None:
            kinds[pair_id] = kinds.get(pair_id, 0) | _kind(code.type)
    for code in tag_map.values():
        pair_id = code.pair_id
        if pair_id is not None:
            found = kinds[pair_id]
            if found == _OPEN_KIND or found == _CLOSE_KIND:
                code.pair_id = None


def _kind(tie_type: TieType) -> int:
    value: str = tie_type
    if value.endswith(".open"):
        return _OPEN_KIND
    if value.endswith(".close"):
        return _CLOSE_KIND
    return _OTHER_KIND


# Shared with the XLIFF tag parser (parsers/xliff/tags.py).
def _append_text(
    text: str | None, text_chunks: list[str], parts: list[SegmentPart], text_length: int
) -> int:
    if text:
        text_chunks.append(text)
        parts.append(TextPart(text))
        return text_length + len(text)
    return text_length
