"""Inline markup at the sizes and depths of hostile input, through the parsers the readers use."""

from __future__ import annotations

from typing import Any

import pytest
from lxml import etree

from vemra.data.tag_types import TieType
from vemra.parsers.tmx.tags import TmxTagParser
from vemra.parsers.xliff.tags import XliffTagParser

from .inline_trees import shown

BIG_TEXT = 64 * 1024 * 1024

# (parser, segment element, its unit's opening and closing, a container, the empty maps of
# the fast road)
PARSERS = [
    pytest.param(TmxTagParser(), "seg", "<tu><tuv>", "</tuv></tu>", "hi", None, id="tmx"),
    pytest.param(
        XliffTagParser(),
        "source",
        '<trans-unit xmlns="urn:oasis:names:tc:xliff:document:1.2" id="1">',
        "</trans-unit>",
        "g",
        {},
        id="xliff",
    ),
]
SIGNATURE = ("parser", "segment", "opening", "closing", "container", "empty")


def reader_parser(*, huge_tree: bool = False) -> Any:
    """The parser the readers use for a unit's fragment, optionally with lxml's size limits
    lifted to reach the inline parsers with what those limits refuse."""
    return etree.XMLParser(resolve_entities=False, no_network=True, huge_tree=huge_tree)


@pytest.mark.parametrize(SIGNATURE, PARSERS)
def test_deep_nesting_is_refused_by_the_readers_parser(
    parser: Any, segment: str, opening: str, closing: str, container: str, empty: Any
) -> None:
    depth = 100_000
    inner = f"<{container}>" * depth + "x" + f"</{container}>" * depth
    xml = f"{opening}<{segment}>{inner}</{segment}>{closing}"
    for xml_parser in (reader_parser(), reader_parser(huge_tree=True)):
        with pytest.raises(etree.XMLSyntaxError, match="Excessive depth"):
            etree.fromstring(xml.encode(), xml_parser)


@pytest.mark.parametrize(SIGNATURE, PARSERS)
def test_deepest_nesting_the_parser_accepts(
    parser: Any, segment: str, opening: str, closing: str, container: str, empty: Any
) -> None:
    depth = 250
    inner = f'<{container} id="1">' * depth + "x" + f"</{container}>" * depth
    xml = f"{opening}<{segment}>{inner}</{segment}>{closing}"
    unit = etree.fromstring(xml.encode(), reader_parser())
    text, tag_map, parts = parser.parse_fast(unit[0] if segment == "source" else unit[0][0])
    assert text == "x"
    assert len(parts) == 2 * depth + 1
    assert {code.pair_id for code in tag_map.values()} == {"p0"}
    assert tag_map[f"c{depth - 1}"].position == 0 and tag_map[f"c{depth}"].position == 1


@pytest.mark.parametrize(SIGNATURE, PARSERS)
def test_nesting_deeper_than_any_stack(
    parser: Any, segment: str, opening: str, closing: str, container: str, empty: Any
) -> None:
    # Built without a parser, which refuses such depths.
    depth = 20_000
    element = etree.Element(segment)
    current = element
    for _ in range(depth):
        current = etree.SubElement(current, container)
    current.text = "x"
    text, tag_map, parts = parser.parse(element)
    assert text == "x"
    first, last = tag_map["c0"], tag_map[f"c{2 * depth - 1}"]
    assert (first.type, first.position, first.order) == (TieType.CUSTOM_OPEN, 0, 0)
    assert (last.type, last.position, last.order) == (TieType.CUSTOM_CLOSE, 1, 2 * depth - 1)
    assert shown(parts)[depth] == "x"


@pytest.mark.parametrize(SIGNATURE, PARSERS)
def test_big_segments(
    parser: Any, segment: str, opening: str, closing: str, container: str, empty: Any
) -> None:
    half = "é" * (BIG_TEXT // 4)
    marked = f'<{segment}>{half}<{container} id="1">{half}</{container}></{segment}>'.encode()
    with pytest.raises(etree.XMLSyntaxError, match="Text node too long"):
        etree.fromstring(marked, reader_parser())
    text, tag_map, parts = parser.parse_fast(
        etree.fromstring(marked, reader_parser(huge_tree=True))
    )
    assert text == half + half
    assert (tag_map["c0"].position, tag_map["c1"].position) == (len(half), 2 * len(half))
    assert len(parts) == 4
    plain = f"<{segment}>{half}{half}</{segment}>".encode()
    result = parser.parse_fast(etree.fromstring(plain, reader_parser(huge_tree=True)))
    assert result == (half + half, empty, None if empty is None else [])
