"""XML helpers shared by every XML-reading part of the package.

All streaming parses start in `iterparse_safe`, so that none of them fetches anything over the
network, loads a DTD or expands an entity; names are compared by local name, whatever the
namespace; `clear_element` keeps a streaming parse bounded by one record.
"""

from __future__ import annotations

import threading
from collections.abc import Iterable, Iterator
from typing import Any, Final, Protocol, cast

from lxml import etree

__all__ = [
    "clear_element",
    "element_children",
    "find_child",
    "fragment_parser",
    "is_tag",
    "iterparse_safe",
    "local_name",
    "qualified_name",
    "xml_namespace_data",
]

_XML_NAMESPACE_DATA_PREFIX: Final = "vemra:xml-namespaces\n"

# One fragment parser per thread: an lxml parser is not to be used by two threads at once, and
# building one for every unit costs about a third of a small unit's parse.
_PARSERS: Final = threading.local()


class _ElementWithNullablePrefix(Protocol):
    @property
    def prefix(self) -> str | None: ...


def iterparse_safe(
    source: Any, events: tuple[str, ...], tag: str | tuple[str, ...] | None = None
) -> Iterator[tuple[str, Any]]:
    """A streaming parse of `source` (a path or a binary file object) with network access and
    entity expansion off; every other parser option keeps lxml's default (no DTD loading, no
    recovery, the huge-tree limits in force)."""
    parse: Any = etree.iterparse
    result: Iterator[tuple[str, Any]] = parse(
        source, events=events, tag=tag, no_network=True, resolve_entities=False
    )
    return result


def fragment_parser() -> etree.XMLParser:
    """This thread's parser for the XML of one unit that a native reader hands over, with
    network access and entity expansion off (every other option lxml's default)."""
    parser: etree.XMLParser | None = getattr(_PARSERS, "parser", None)
    if parser is None:
        parser = etree.XMLParser(no_network=True, resolve_entities=False)
        _PARSERS.parser = parser
    return parser


def local_name(tag: object) -> str:
    """The name without its namespace; the empty string for what has no name (the tag of a
    comment, a processing instruction or an entity reference)."""
    if not isinstance(tag, str):
        return ""
    if tag.startswith("{"):
        return tag.rsplit("}", 1)[-1]
    return tag


def _element_prefix(element: _ElementWithNullablePrefix) -> str:
    prefix: object = element.prefix
    return prefix if isinstance(prefix, str) else ""


def qualified_name(element: etree._Element) -> str:
    """The element's name as written: prefix, colon and local name, or the local name alone."""
    # The compiled cast refuses an element whose tag is no string (a comment, for instance).
    tag = cast(str, element.tag)
    name = local_name(tag)
    prefix = _element_prefix(element)
    return name if not prefix else prefix + ":" + name


def is_tag(element: etree._Element, local: str) -> bool:
    """Whether the element is named `local`, in any namespace or none (case-sensitive)."""
    tag = cast(str, element.tag)
    return tag == local or (tag.startswith("{") and tag.endswith("}" + local))


def element_children(element: etree._Element, name: str | None = None) -> Iterator[Any]:
    """The children in document order; with `name`, only the elements of that local name."""
    for child in element:
        if name is None:
            yield child
            continue
        tag: object = child.tag
        if isinstance(tag, str) and local_name(tag) == name:
            yield child


def find_child(element: etree._Element, name: str) -> Any:
    """The first child element of local name `name`, or None."""
    # A loop of its own rather than `element_children`: it runs for every segment of a unit
    # read from XML, and a generator per call costs about as much as the search itself.
    for child in element:
        tag: object = child.tag
        if isinstance(tag, str) and local_name(tag) == name:
            return child
    return None


def xml_namespace_data(element: etree._Element) -> str:
    """The namespace declarations that the element's own prefix and its namespaced attributes
    need, one "prefix=uri" line each in the order of the namespace map, after a fixed first
    line; the empty string when they need none."""
    used: set[str] = set()
    own = _element_prefix(element)
    if own:
        used.add(own)
    nsmap: dict[str | None, str] = element.nsmap
    names: Iterable[object] = element.attrib
    for key in names:
        attribute = key
        if isinstance(attribute, bytes):
            attribute = attribute.decode("utf-8")
        if not isinstance(attribute, str) or not attribute.startswith("{"):
            continue
        close = attribute.find("}")
        if close < 0:
            continue
        namespace = attribute[1:close]
        for prefix, uri in nsmap.items():
            bound: str | None = prefix
            target: str = uri
            if bound is not None and target == namespace:
                used.add(bound)
                break
    if not used:
        return ""
    lines: list[str] = []
    for prefix, uri in nsmap.items():
        bound = prefix
        target = uri
        if bound is not None and bound in used:
            lines.append(bound + "=" + target)
    return _XML_NAMESPACE_DATA_PREFIX + "\n".join(lines)


def clear_element(element: etree._Element) -> None:
    """Empties a processed element and drops the siblings before it, so a streaming parse holds
    one record and its open ancestors at a time."""
    element.clear()
    parent = element.getparent()
    if parent is None:
        return
    while element.getprevious() is not None:
        del parent[0]
