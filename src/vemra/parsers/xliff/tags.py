"""The inline markup of an XLIFF `source` or `target` (1.2, 2.0 and 2.1 alike).

Containers (`g`, `mrk`, `pc`, `sub`, and any other element with content that is foreign or no
known atomic code) become an open and a close code around their flattened content, typed bold,
italic, emphasis, strong or custom by their `ctype` or `type`; atomic elements (and any empty
element) become one code each. Codes pair through their `rid`, `id`, `xid` or `ctype`, and an
XLIFF 2 end code through its `startRef`. Code ids are "c" and the code's number, pair ids "p"
and the pair's number, both counted afresh in every segment; a code's position is the number of
code points of plain text before it.
"""

from __future__ import annotations

from collections.abc import Iterator
from typing import Any, Final

from lxml import etree

from vemra.data.structure import CodePart, SegmentPart
from vemra.data.tag_types import TieData, TieType
from vemra.parsers.tmx.tags import _append_text, _namespace_data
from vemra.parsers.tmx.xml_utils import (
    element_children,
    local_name,
    qualified_name,
)

__all__ = ["XliffTagParser"]

# Read by name at every use, so not final.
_STRUCTURAL_ELEMENTS = frozenset({"g", "mrk", "pc", "sub"})
_ATOMIC_ELEMENTS = frozenset(
    {"bpt", "bx", "cp", "ec", "em", "ept", "ex", "it", "ph", "sc", "sm", "ut", "x"}
)
_XLIFF_NAMESPACE_PREFIX = "urn:oasis:names:tc:xliff:document:"

_XML_NAMESPACE: Final = "http://www.w3.org/XML/1998/namespace"

_OPEN_TYPES: Final[frozenset[str]] = frozenset({"bpt", "bx", "sc"})
_CLOSE_TYPES: Final[frozenset[str]] = frozenset({"ept", "ex", "ec"})

# Container types by the lower-cased `ctype` or `type`: (open, close).
_SEMANTIC_TYPES: Final[dict[str, tuple[TieType, TieType]]] = {
    "b": (TieType.B_OPEN, TieType.B_CLOSE),
    "bold": (TieType.B_OPEN, TieType.B_CLOSE),
    "fmt:bold": (TieType.B_OPEN, TieType.B_CLOSE),
    "x-bold": (TieType.B_OPEN, TieType.B_CLOSE),
    "fmt:italic": (TieType.I_OPEN, TieType.I_CLOSE),
    "i": (TieType.I_OPEN, TieType.I_CLOSE),
    "italic": (TieType.I_OPEN, TieType.I_CLOSE),
    "x-italic": (TieType.I_OPEN, TieType.I_CLOSE),
    "em": (TieType.EM_OPEN, TieType.EM_CLOSE),
    "emphasis": (TieType.EM_OPEN, TieType.EM_CLOSE),
    "fmt:emphasis": (TieType.EM_OPEN, TieType.EM_CLOSE),
    "fmt:strong": (TieType.STRONG_OPEN, TieType.STRONG_CLOSE),
    "strong": (TieType.STRONG_OPEN, TieType.STRONG_CLOSE),
}
_CUSTOM_TYPES: Final = (TieType.CUSTOM_OPEN, TieType.CUSTOM_CLOSE)

# The attributes that name a code's pair, in the order they are consulted.
_PAIR_ATTRIBUTES: Final = ("rid", "id", "xid", "ctype")

_OPEN_KIND: Final = 1
_CLOSE_KIND: Final = 2
_OTHER_KIND: Final = 4


class XliffTagParser:
    """Turns an XLIFF segment into text, parts and codes; holds nothing between calls."""

    def parse_fast(
        self, element: etree._Element
    ) -> tuple[str, dict[str, TieData], list[SegmentPart]]:
        """`parse`, except that an element without child nodes, the common case, costs one
        child count and one text read."""
        if len(element) == 0:
            text: str | None = element.text
            return ("" if text is None else text), {}, []
        return self.parse(element)

    def parse(self, element: etree._Element) -> tuple[str, dict[str, TieData], list[SegmentPart]]:
        text_chunks: list[str] = []
        tag_map: dict[str, TieData] = {}
        parts: list[SegmentPart] = []
        pair_ids: dict[str, str] = {}
        self._append_content(element, text_chunks, 0, parts, tag_map, pair_ids, 0, False)
        if pair_ids:
            _drop_one_sided_pairs(tag_map)
        return "".join(text_chunks), tag_map, parts

    def _append_content(
        self,
        element: etree._Element,
        text_chunks: list[str],
        text_length: int,
        parts: list[SegmentPart],
        tag_map: dict[str, TieData],
        pair_ids: dict[str, str],
        order: int,
        include_element_code: bool,
    ) -> tuple[int, int]:
        """Adds the element's content, inside its own open and close codes when
        `include_element_code` is set, and returns the text length and the number of codes
        reached.

        Nested containers are entered through a stack of their child iterators rather than by
        recursion, so that no nesting depth can exhaust the stack.
        """
        if include_element_code:
            order = _open_code(self, element, text_length, parts, tag_map, pair_ids, order)
        text_length = _append_text(element.text, text_chunks, parts, text_length)
        container: Any = element
        coded = include_element_code
        children: Iterator[Any] = element_children(element)
        # The enclosing containers, each with whether it has codes and its child iterator.
        enclosing: list[tuple[Any, bool, Iterator[Any]]] = []
        while True:
            child: Any = next(children, None)
            if child is None:
                if coded:
                    code_id = "c" + str(order)
                    tie_type = self._close_type(container)
                    tag_map[code_id] = self._tie_data(
                        container,
                        code_id,
                        tie_type,
                        text_length,
                        order,
                        self._pair_id(container, pair_ids),
                    )
                    parts.append(CodePart(code_id))
                    order += 1
                if not enclosing:
                    return text_length, order
                finished = container
                container, coded, children = enclosing.pop()
                text_length = _append_text(finished.tail, text_chunks, parts, text_length)
                continue
            tag: object = child.tag
            if not isinstance(tag, str):
                # A comment, processing instruction or entity reference: no code, but the
                # text after it belongs to the segment.
                text_length = _append_text(child.tail, text_chunks, parts, text_length)
                continue
            if self._is_container(child):
                enclosing.append((container, coded, children))
                container = child
                coded = True
                children = element_children(child)
                order = _open_code(self, child, text_length, parts, tag_map, pair_ids, order)
                text_length = _append_text(child.text, text_chunks, parts, text_length)
                continue
            # An atomic code; its own children (a `sub` in a `ph`, say) are dropped.
            code_id = "c" + str(order)
            tie_type = self._inline_type(child)
            tag_map[code_id] = self._tie_data(
                child, code_id, tie_type, text_length, order, self._pair_id(child, pair_ids)
            )
            parts.append(CodePart(code_id))
            order += 1
            text_length = _append_text(child.tail, text_chunks, parts, text_length)

    def _is_container(self, element: etree._Element) -> bool:
        tag: str = element.tag  # type: ignore[assignment]
        name = local_name(tag)
        if name in _STRUCTURAL_ELEMENTS:
            return True
        namespace = self._namespace(tag)
        has_content = element.text is not None or len(element) > 0
        if namespace and not namespace.startswith(_XLIFF_NAMESPACE_PREFIX):
            return has_content
        if name in _ATOMIC_ELEMENTS:
            return False
        return has_content

    def _namespace(self, tag: object) -> str:
        """The namespace URI of a braced tag, "" for anything else."""
        if not isinstance(tag, str) or not tag.startswith("{"):
            return ""
        close = tag.find("}")
        return "" if close < 0 else tag[1:close]

    def _pair_id(self, element: etree._Element, pair_ids: dict[str, str]) -> str | None:
        """The segment's pair id of a code, from the first of `rid`, `id`, `xid` and `ctype`
        that is non-empty; an empty `ctype` names the pair "", and an end code that names none
        of them pairs through its `startRef`. An isolated code has no pair."""
        if element.get("isolated") == "yes":
            return None
        source_pair_id: str | None = None
        for name in _PAIR_ATTRIBUTES:
            value: str | None = element.get(name)
            if value:
                source_pair_id = value
                break
        if source_pair_id is None:
            source_pair_id = element.get("ctype")
            if source_pair_id is None:
                start: str | None = element.get("startRef")
                if not start:
                    return None
                source_pair_id = start
        pair_id = pair_ids.get(source_pair_id)
        if pair_id is None:
            pair_id = "p" + str(len(pair_ids))
            pair_ids[source_pair_id] = pair_id
        return pair_id

    def _inline_type(self, element: etree._Element) -> TieType:
        name = local_name(element.tag)
        if name in _OPEN_TYPES:
            return TieType.CUSTOM_OPEN
        if name in _CLOSE_TYPES:
            return TieType.CUSTOM_CLOSE
        return TieType.CUSTOM_STANDALONE

    def _open_type(self, element: etree._Element) -> TieType:
        return self._semantic_type(element, True)

    def _close_type(self, element: etree._Element) -> TieType:
        return self._semantic_type(element, False)

    def _semantic_type(self, element: etree._Element, is_open: bool) -> TieType:
        value: str | None = element.get("ctype")
        if not value:
            value = element.get("type")
        types = _SEMANTIC_TYPES.get(value.lower(), _CUSTOM_TYPES) if value else _CUSTOM_TYPES
        return types[0] if is_open else types[1]

    def _tie_data(
        self,
        element: etree._Element,
        code_id: str,
        tie_type: TieType,
        position: int,
        order: int,
        pair_id: str | None,
    ) -> TieData:
        attributes = self._qualified_attributes(element)
        attribute_data = _namespace_data(element)
        original_name = qualified_name(element)
        text: str | None = element.text
        return TieData(
            code_id,
            tie_type,
            attributes,
            attribute_data,
            position,
            order,
            pair_id,
            original_name,
            text,
        )

    def _qualified_attributes(self, element: etree._Element) -> dict[str, Any]:
        """The attributes under their names as written ("xml:lang", "its:translate")."""
        attributes: dict[str, Any] = {}
        index = 0
        for key, value in element.items():
            index += 1
            name: object = key
            if isinstance(name, bytes):
                name = name.decode("utf-8")
            attributes[self._qualified_attribute_name(element, str(name), index)] = str(value)
        return attributes

    def _qualified_attribute_name(self, element: etree._Element, name: str, index: int) -> str:
        if not name.startswith("{"):
            return name
        close = name.find("}")
        if close < 0:
            return name
        namespace = name[1:close]
        local = name[close + 1 :]
        if namespace == _XML_NAMESPACE:
            return "xml:" + local
        prefix: str | None = None
        bound = 0
        nsmap: dict[str | None, str] = element.nsmap
        for key, uri in nsmap.items():
            candidate: str | None = key
            target: str = uri
            if candidate is not None and target == namespace:
                bound += 1
                prefix = candidate
        if bound == 0 or prefix is None:
            return local
        if bound == 1:
            return prefix + ":" + local
        # Several prefixes for one namespace: only the document knows which one it wrote.
        written: object = element.xpath("name(@*[" + str(index) + "])")
        if isinstance(written, str) and written:
            return written
        return local


def _open_code(
    parser: XliffTagParser,
    element: Any,
    text_length: int,
    parts: list[SegmentPart],
    tag_map: dict[str, TieData],
    pair_ids: dict[str, str],
    order: int,
) -> int:
    """Adds a container's open code and returns the number of codes reached."""
    code_id = "c" + str(order)
    pair_id = parser._pair_id(element, pair_ids)
    tie_type = parser._open_type(element)
    tag_map[code_id] = parser._tie_data(element, code_id, tie_type, text_length, order, pair_id)
    parts.append(CodePart(code_id))
    return order + 1


def _drop_one_sided_pairs(tag_map: dict[str, TieData]) -> None:
    """A pair whose codes all open or all close has its other side outside this segment (an
    XLIFF 2 pair spanning segments, an XLIFF 1.2 one spanning units): its codes stand alone."""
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
