"""The inline markup of a TMX `seg`: its plain text, its parts and its inline codes.

Every TMX inline element (`bpt`, `ept`, `it`, `ph`, `ut`, `x`, and any element we do not know)
becomes one code; the containers `hi` and `sub` become an open and a close code around their
content, which is flattened in place. Code ids are "c" and the code's number, pair ids "p" and
the pair's number, both counted afresh in every segment; a code's position is the number of
code points of plain text before it.
"""

from __future__ import annotations

from collections.abc import Iterator
from typing import Any, Final

from lxml import etree

from vemra.data.structure import CodePart, SegmentPart, TextPart
from vemra.data.tag_types import TieData, TieType
from vemra.parsers.tmx.helpers import TMX_TAG_MAP
from vemra.parsers.tmx.xml_utils import local_name, qualified_name, xml_namespace_data

__all__ = ["TmxTagParser"]

_GENERATED_PAIR: Final = "__generated_"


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
        # The containers entered and not yet closed, each with the iterator it was found in.
        open_containers: list[tuple[Any, str, Iterator[Any]]] = []
        while True:
            child: Any = next(children, None)
            if child is None:
                if not open_containers:
                    return text_length, order
                container, pair_id, children = open_containers.pop()
                order = _container_code(
                    self,
                    container,
                    TieType.CUSTOM_CLOSE,
                    text_length,
                    order,
                    pair_id,
                    parts,
                    tag_map,
                )
                text_length = _append_text(container.tail, text_chunks, parts, text_length)
                continue
            tag: object = child.tag
            if not isinstance(tag, str):
                # A comment, processing instruction or entity reference: no code, but the
                # text after it belongs to the segment.
                text_length = _append_text(child.tail, text_chunks, parts, text_length)
                continue
            name = local_name(tag)
            if name == "hi" or name == "sub":
                pair_id = self._container_pair_id(child, pair_ids)
                order = _container_code(
                    self, child, TieType.CUSTOM_OPEN, text_length, order, pair_id, parts, tag_map
                )
                text_length = _append_text(child.text, text_chunks, parts, text_length)
                open_containers.append((child, pair_id, children))
                children = iter(child)
                continue
            code_id = "c" + str(order)
            source_pair_id = _source_pair_id(child)
            original_text: str | None = child.text
            # The element's own children (a `sub` in a `bpt`, say) and their tails are dropped.
            tag_map[code_id] = self._code(
                child,
                code_id,
                self._tie_type(child, name),
                text_length,
                order,
                self._normalize_pair_id(source_pair_id, pair_ids),
                original_text=original_text,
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
        attributes: dict[str, Any] = {}
        for key, value in element.items():
            attributes[str(key)] = str(value)
        attribute_data = _namespace_data(element)
        original_name = qualified_name(element)
        return TieData(
            code_id,
            tie_type,
            attributes,
            attribute_data,
            text_length,
            order,
            pair_id,
            original_name,
            original_text,
        )

    def _container_pair_id(self, element: etree._Element, pair_ids: dict[str, str]) -> str:
        """The pair of a container's two codes: its `i` or `id`, or a number of its own."""
        source_pair_id = _source_pair_id(element)
        if source_pair_id is not None:
            return _pair_for(source_pair_id, pair_ids)
        number = str(len(pair_ids))
        pair_id = "p" + number
        # Entered under a key of its own so that the number is used up.
        pair_ids[_GENERATED_PAIR + number] = pair_id
        return pair_id

    def _normalize_pair_id(
        self, source_pair_id: str | None, pair_ids: dict[str, str]
    ) -> str | None:
        if source_pair_id is None:
            return None
        return _pair_for(source_pair_id, pair_ids)


def _container_code(
    parser: TmxTagParser,
    container: Any,
    tie_type: TieType,
    text_length: int,
    order: int,
    pair_id: str,
    parts: list[SegmentPart],
    tag_map: dict[str, TieData],
) -> int:
    """Adds the open or close code of a container and returns the number of codes reached."""
    code_id = "c" + str(order)
    tag_map[code_id] = parser._code(
        container, code_id, tie_type, text_length, order, pair_id, original_text=None
    )
    parts.append(CodePart(code_id))
    return order + 1


def _source_pair_id(element: Any) -> str | None:
    """The `i` attribute when it is non-empty, else the `id` (possibly empty, or None)."""
    source_pair_id: str | None = element.get("i")
    if source_pair_id:
        return source_pair_id
    identifier: str | None = element.get("id")
    return identifier


def _pair_for(source_pair_id: str, pair_ids: dict[str, str]) -> str:
    """The segment's pair id for a source pair id, numbered in order of first use."""
    pair_id = pair_ids.get(source_pair_id)
    if pair_id is None:
        pair_id = "p" + str(len(pair_ids))
        pair_ids[source_pair_id] = pair_id
    return pair_id


def _namespace_data(element: Any) -> str:
    """`xml_namespace_data` of an inline element. Most elements use no prefix: they are answered
    without the namespace map, which lxml builds by walking every ancestor."""
    prefix: str | None = element.prefix
    if not prefix:
        keys: list[Any] = element.keys()
        for key in keys:
            if isinstance(key, str) and key.startswith("{"):
                return xml_namespace_data(element)
            if isinstance(key, bytes) and key.startswith(b"{"):
                return xml_namespace_data(element)
        return ""
    return xml_namespace_data(element)


def _append_text(
    text: str | None, text_chunks: list[str], parts: list[SegmentPart], text_length: int
) -> int:
    if text:
        text_chunks.append(text)
        parts.append(TextPart(text))
        return text_length + len(text)
    return text_length
