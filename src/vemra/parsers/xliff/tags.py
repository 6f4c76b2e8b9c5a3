"""The inline markup of an XLIFF `source` or `target` (1.2, 2.0 and 2.1 alike).

Containers (`g`, `mrk`, `pc`, `sub`, and any other element with content that is foreign or no
known atomic code) become an open and a close code around their flattened content, typed bold,
italic, emphasis, strong or custom by their `ctype` or `type`; their codes carry no text, since
what a container holds is segment text. Atomic elements (and any empty element) become one code
each, whose text is the element's text: the markup the code stands for. Codes pair through their
`rid`, `id`, `xid` or `ctype`, and an XLIFF 2 end code through its `startRef`. Code ids are "c"
and the code's number, pair ids "p" and the pair's number, both counted afresh in every segment;
a code's position is the number of code points of plain text before it.
"""

from __future__ import annotations

from collections.abc import Iterator
from typing import Any, Final

from lxml import etree

from vemra.data.structure import CodePart, SegmentPart
from vemra.data.tag_types import TieData, TieType
from vemra.parsers.tmx.tags import _append_text, _close_code, _drop_one_sided_pairs, _new_code
from vemra.parsers.tmx.xml_utils import (
    element_children,
    local_name,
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
_CLOSE_TYPE_OF: Final[dict[TieType, TieType]] = {
    opening: closing for opening, closing in [*_SEMANTIC_TYPES.values(), _CUSTOM_TYPES]
}

# The attributes that name a code's pair, in the order they are consulted.
_PAIR_ATTRIBUTES: Final = ("rid", "id", "xid", "ctype")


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
        recursion, so that no nesting depth can exhaust the stack. Each element's tag, text and
        attributes are read once; a container's close code repeats its open code's fields.
        """
        container: Any = element
        text: str | None = element.text
        opening: TieData | None = None
        if include_element_code:
            opening = _open_code(
                self,
                element,
                text_length,
                order,
                parts,
                tag_map,
                pair_ids,
            )
            order += 1
        text_length = _append_text(text, text_chunks, parts, text_length)
        children: Iterator[Any] = element_children(element)
        # The enclosing containers, each with its open code (None for an element passed
        # without codes of its own) and its child iterator.
        enclosing: list[tuple[Any, TieData | None, Iterator[Any]]] = []
        while True:
            child: Any = next(children, None)
            if child is None:
                if opening is not None:
                    _close_code(
                        opening, _CLOSE_TYPE_OF[opening.type], text_length, order, parts, tag_map
                    )
                    order += 1
                if not enclosing:
                    return text_length, order
                finished = container
                container, opening, children = enclosing.pop()
                text_length = _append_text(finished.tail, text_chunks, parts, text_length)
                continue
            child_tag: object = child.tag
            if not isinstance(child_tag, str):
                # A comment, processing instruction or entity reference: no code, but the
                # text after it belongs to the segment.
                text_length = _append_text(child.tail, text_chunks, parts, text_length)
                continue
            name = local_name(child_tag)
            text = child.text
            if _is_container_named(self, child, child_tag, name, text):
                enclosing.append((container, opening, children))
                container = child
                children = element_children(child)
                opening = _open_code(self, child, text_length, order, parts, tag_map, pair_ids)
                order += 1
                text_length = _append_text(text, text_chunks, parts, text_length)
                continue
            # An atomic code; its own children (a `sub` in a `ph`, say) are dropped.
            code_id = "c" + str(order)
            attributes, plain, namespaced = _read_attributes(self, child)
            tag_map[code_id] = _new_code(
                child,
                code_id,
                _inline_type_named(name),
                text_length,
                order,
                _pair_of(plain, pair_ids),
                attributes,
                namespaced,
                text,
            )
            parts.append(CodePart(code_id))
            order += 1
            text_length = _append_text(child.tail, text_chunks, parts, text_length)

    def _is_container(self, element: etree._Element) -> bool:
        tag: str = element.tag  # type: ignore[assignment]
        return _is_container_named(self, element, tag, local_name(tag), element.text)

    def _namespace(self, tag: object) -> str:
        """The namespace URI of a braced tag, "" for anything else."""
        if not isinstance(tag, str) or not tag.startswith("{"):
            return ""
        close = tag.find("}")
        return "" if close < 0 else tag[1:close]

    def _pair_id(self, element: etree._Element, pair_ids: dict[str, str]) -> str | None:
        return _pair_of(_read_attributes(self, element)[1], pair_ids)

    def _inline_type(self, element: etree._Element) -> TieType:
        return _inline_type_named(local_name(element.tag))

    def _open_type(self, element: etree._Element) -> TieType:
        return self._semantic_type(element, True)

    def _close_type(self, element: etree._Element) -> TieType:
        return self._semantic_type(element, False)

    def _semantic_type(self, element: etree._Element, is_open: bool) -> TieType:
        types = _semantic_types(_read_attributes(self, element)[1])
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
        attributes, _, namespaced = _read_attributes(self, element)
        text: str | None = element.text
        if self._is_container(element):
            # A container's text is segment text, not markup of its codes.
            text = None
        return _new_code(
            element,
            code_id,
            tie_type,
            position,
            order,
            pair_id,
            attributes,
            namespaced,
            text,
        )

    def _qualified_attributes(self, element: etree._Element) -> dict[str, Any]:
        """The attributes under their names as written ("xml:lang", "its:translate")."""
        return _read_attributes(self, element)[0]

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


# The hot road of `_append_content`: each element's tag, text and attributes are read once
# and shared by the steps that the methods above take one at a time.


def _is_container_named(
    parser: XliffTagParser, element: Any, tag: str, name: str, text: str | None
) -> bool:
    """`_is_container`, given the element's tag, local name and leading text."""
    if name in _STRUCTURAL_ELEMENTS:
        return True
    namespace = parser._namespace(tag)
    has_content = text is not None or len(element) > 0
    if namespace and not namespace.startswith(_XLIFF_NAMESPACE_PREFIX):
        return has_content
    if name in _ATOMIC_ELEMENTS:
        return False
    return has_content


def _inline_type_named(name: str) -> TieType:
    if name in _OPEN_TYPES:
        return TieType.CUSTOM_OPEN
    if name in _CLOSE_TYPES:
        return TieType.CUSTOM_CLOSE
    return TieType.CUSTOM_STANDALONE


def _read_attributes(
    parser: XliffTagParser, element: Any
) -> tuple[dict[str, Any], dict[str, Any], bool]:
    """The qualified attributes; the attributes without a namespace, which answer a look-up by
    plain name as the element would; and whether any attribute is namespaced (the two maps are
    one when none is)."""
    attributes: dict[str, Any] = {}
    plain = attributes
    namespaced = False
    index = 0
    for key, value in element.items():
        index += 1
        name: object = key
        if isinstance(name, bytes):
            name = name.decode("utf-8")
        text = str(name)
        if text.startswith("{"):
            if not namespaced:
                namespaced = True
                plain = attributes.copy()
            attributes[parser._qualified_attribute_name(element, text, index)] = str(value)
            continue
        attributes[text] = str(value)
        if namespaced:
            plain[text] = attributes[text]
    return attributes, plain, namespaced


def _pair_of(attributes: dict[str, Any], pair_ids: dict[str, str]) -> str | None:
    """The segment's pair id of a code, from the first of `rid`, `id`, `xid` and `ctype` that
    is non-empty; an empty `ctype` names the pair "", and an end code that names none of them
    pairs through its `startRef`. An isolated code has no pair. `attributes` are the code's
    attributes without a namespace."""
    source_pair_id: str | None = None
    for name in _PAIR_ATTRIBUTES:
        value: str | None = attributes.get(name)
        if value:
            source_pair_id = value
            break
    if source_pair_id is None:
        source_pair_id = attributes.get("ctype")
        if source_pair_id is None:
            start: str | None = attributes.get("startRef")
            if not start:
                return None
            source_pair_id = start
    if attributes.get("isolated") == "yes":
        return None
    pair_id = pair_ids.get(source_pair_id)
    if pair_id is None:
        pair_id = "p" + str(len(pair_ids))
        pair_ids[source_pair_id] = pair_id
    return pair_id


def _semantic_types(attributes: dict[str, Any]) -> tuple[TieType, TieType]:
    """The open and close types of a container, by its `ctype` or else its `type` (from its
    attributes without a namespace)."""
    value: str | None = attributes.get("ctype")
    if not value:
        value = attributes.get("type")
    if not value:
        return _CUSTOM_TYPES
    return _SEMANTIC_TYPES.get(value.lower(), _CUSTOM_TYPES)


def _open_code(
    parser: XliffTagParser,
    element: Any,
    text_length: int,
    order: int,
    parts: list[SegmentPart],
    tag_map: dict[str, TieData],
    pair_ids: dict[str, str],
) -> TieData:
    """Adds a container's open code and returns it. Its text, and its close code's, is None:
    what the container holds is segment text, already in the text parts, and a code's text is
    the markup it stands for, which renderers write back in place of the code."""
    code_id = "c" + str(order)
    attributes, plain, namespaced = _read_attributes(parser, element)
    pair_id = _pair_of(plain, pair_ids)
    code = _new_code(
        element,
        code_id,
        _semantic_types(plain)[0],
        text_length,
        order,
        pair_id,
        attributes,
        namespaced,
        None,
    )
    tag_map[code_id] = code
    parts.append(CodePart(code_id))
    return code
