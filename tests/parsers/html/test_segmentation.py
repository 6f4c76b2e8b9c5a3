"""Block segmentation: tag names, the inline test, direct text, parts and codes, trimming."""

from __future__ import annotations

from typing import Any

import pytest

from vemra.data.structure import CodePart, Data, TextPart, TranslationStatus
from vemra.data.tag_types import TieType
from vemra.parsers.html.extraction import (
    _BLOCK_TAGS,
    _INLINE_TAGS,
    _STANDALONE_TAGS,
    _TAG_TYPE_MAP,
    HtmlExtractor,
)

from .conftest import describe, first_element, parse_body, part_values

EXTRACTOR = HtmlExtractor("page.html")

PAIRED = sorted(_INLINE_TAGS - _STANDALONE_TAGS)


def test_tag_tables() -> None:
    assert _BLOCK_TAGS == {
        "p",
        "h1",
        "h2",
        "h3",
        "h4",
        "h5",
        "h6",
        "li",
        "td",
        "th",
        "dt",
        "dd",
        "caption",
        "figcaption",
        "blockquote",
        "label",
        "option",
        "title",
    }
    assert len(_INLINE_TAGS) == 23 and _STANDALONE_TAGS == {"br", "img", "wbr"}
    assert not {"bdi", "bdo", "data", "rp", "rt", "ruby", "time"} & _INLINE_TAGS
    assert set(_TAG_TYPE_MAP) == _INLINE_TAGS
    for tag in PAIRED:
        assert _TAG_TYPE_MAP[tag] == (TieType(tag + ".open"), TieType(tag + ".close"))
    for tag in _STANDALONE_TAGS:
        assert _TAG_TYPE_MAP[tag] == (TieType(tag + ".standalone"), None)


BLOCKS: list[tuple[str, tuple[str, str, list[str] | None] | None]] = [
    ("<p>Hello</p>", ("html:p", "Hello", None)),
    ("<ul><LI>Item</LI></ul>", ("html:li", "Item", None)),
    ("<H2>Title <EM>x</EM></H2>", ("html:h2", "Title x", ["Title ", "<t0", "x", "<t1"])),
    ("<p>  \n\t </p>", None),
    ("<p></p>", None),
    ("<p><img src='a.png' alt='A'></p>", None),
    ("<p> <b> </b> </p>", None),
    ("<p>\n  one\n\n  two   three \n</p>", ("html:p", "one\n\n  two   three", None)),
    # The blank before the b is a part of its own and goes; the b's text stays whole.
    ("<p> <b> x</b></p>", ("html:p", " x", ["<t0", " x", "<t1"])),
    ("<p>x <b></b> </p>", ("html:p", "x ", ["x ", "<t0", "<t1"])),
    (
        "<p>A <b>B <i>C</i> D</b> E<br>F</p>",
        (
            "html:p",
            "A B C D EF",
            ["A ", "<t0", "B ", "<t1", "C", "<t2", " D", "<t3", " E", "<t4", "F"],
        ),
    ),
    ("<p>line<br>break</p>", ("html:p", "linebreak", ["line", "<t0", "break"])),
    # libxml2 makes what follows a wbr its content; the text is kept after the code.
    ("<p>a<wbr>b <b>c</b></p>", ("html:p", "ab c", ["a", "<t0", "b ", "<t1", "c", "<t2"])),
    # bdi and bdo are no inline elements: the direct text takes their tails only.
    ("<p>a <bdi>x</bdi> b</p>", ("html:p", "a  b", None)),
    (
        "<p>a <bdo dir='rtl'>x</bdo><b>y</b> b</p>",
        ("html:p", "a y b", ["a ", "<t0", "y", "<t1", " b"]),
    ),
    # Comments are no codes, and the text after them is the block's own.
    ("<p>a<!-- note --> b <b>x</b></p>", ("html:p", "a b x", ["a", " b ", "<t0", "x", "<t1"])),
    ("<p>a<!-- note --> b</p>", ("html:p", "a b", None)),
    (
        "<p>a<?php echo 1 ?> b <i>c</i></p>",
        ("html:p", "a b c", ["a", " b ", "<t0", "c", "<t1"]),
    ),
]


@pytest.mark.parametrize(("markup", "expected"), BLOCKS)
def test_extract_block(markup: str, expected: tuple[str, str, list[str] | None] | None) -> None:
    element = first_element(markup)
    if element.tag == "ul":
        element = element[0]
    item = EXTRACTOR._extract_block(element)
    if expected is None:
        assert item is None
        return
    prefix, data = item
    assert (prefix, *describe(data)) == expected
    assert data.meta.usage_count is None and data.status is TranslationStatus.UNKNOWN
    assert data.target is None and data.targets == {} and data.extensions == {}
    if data.tags is not None:
        assert data.tags.target_tag_map == {} and data.tags.target_parts == []


def test_worked_example_codes() -> None:
    element = first_element("<p>A <b>B <i>C</i> D</b> E<br>F</p>")
    parts: list[Any] = []
    tag_map: dict[str, Any] = {}
    assert EXTRACTOR._build_parts(element, parts, tag_map, 0, 0) == (5, 2)
    codes = [
        (code.id, code.type, code.pair_id, code.position, code.order, code.original_name)
        for code in tag_map.values()
    ]
    assert codes == [
        ("t0", TieType.B_OPEN, "pair0", 0, 0, "b"),
        ("t1", TieType.I_OPEN, "pair1", 1, 1, "i"),
        ("t2", TieType.I_CLOSE, "pair1", 2, 2, "i"),
        ("t3", TieType.B_CLOSE, "pair0", 3, 3, "b"),
        ("t4", TieType.BR, None, 4, 4, "br"),
    ]
    assert all(
        code.attribute_data == "" and code.original_text is None for code in tag_map.values()
    )


def test_build_parts_continues_from_the_numbers_given() -> None:
    element = first_element("<p>x<span>y</span><img src=i></p>")
    parts: list[Any] = [TextPart("before")]
    tag_map: dict[str, Any] = {}
    assert EXTRACTOR._build_parts(element, parts, tag_map, 7, 3) == (10, 4)
    assert part_values(parts) == ["before", "x", "<t7", "y", "<t8", "<t9"]
    assert [(code.id, code.pair_id) for code in tag_map.values()] == [
        ("t7", "pair3"),
        ("t8", "pair3"),
        ("t9", None),
    ]


def test_open_codes_carry_every_attribute_in_order() -> None:
    element = first_element(
        "<p>Go <a href='/x?a=1&amp;b=2' title='T' data-n='3'>here</a><img alt='A' src='i'></p>"
    )
    _prefix, data = EXTRACTOR._extract_block(element)
    codes = data.tags.source_tag_map
    assert list(codes["t0"].attributes.items()) == [
        ("href", "/x?a=1&b=2"),
        ("title", "T"),
        ("data-n", "3"),
    ]
    assert codes["t1"].attributes == {} and codes["t1"].type is TieType.A_CLOSE
    assert list(codes["t2"].attributes.items()) == [("alt", "A"), ("src", "i")]


def test_every_paired_tag_gives_its_own_pair() -> None:
    markup = "".join(f"<{tag}>{tag}</{tag}> " for tag in PAIRED)
    _prefix, data = EXTRACTOR._extract_block(first_element("<p>" + markup + "</p>"))
    kinds = [code.type.value for code in data.tags.source_tag_map.values()]
    assert kinds == [f"{tag}.{end}" for tag in PAIRED for end in ("open", "close")]


@pytest.mark.parametrize(
    "markup",
    [markup for markup, _ in BLOCKS]
    + [
        "<p> <b> <i>x</i> </b> </p>",
        "<p> <b> <i> </i> </b> \n</p>",
        "<p><b> </b><!-- c -->x</p>",
        "<p><b> </b><!-- x --> </p>",
        "<p><b> </b>\u00a0</p>",
        "<p>\u2003<b>\u3000</b></p>",
        # A tail after an element that is neither inline nor a comment is not the block's.
        "<p><bdi>x</bdi> y <b> </b></p>",
        "<p><bdi>x</bdi> y </p>",
        "<p><span>a<bdi>b</bdi>c</span></p>",
        "<p><span> <bdi>b</bdi> </span></p>",
        "<li>Item<ul><li>Nested</li></ul></li>",
        "<td><table><tr><td> </td></tr></table> </td>",
    ],
)
def test_the_stem_decides_as_the_unit_does(markup: str) -> None:
    element = first_element(markup)
    if element.tag == "ul":
        element = element[0]
    item = EXTRACTOR._extract_block(element)
    inline = EXTRACTOR._has_inline_children(element)
    assert EXTRACTOR._block_stem(element, inline) == (None if item is None else item[0])


@pytest.mark.parametrize(
    ("markup", "expected"),
    [
        ("<p>text</p>", False),
        ("<p>a <span>b</span></p>", True),
        ("<p><br></p>", True),
        ("<p>a <bdi><b>b</b></bdi></p>", False),
        ("<p>a <!-- b --></p>", False),
    ],
)
def test_has_inline_children_looks_at_direct_children(markup: str, expected: bool) -> None:
    assert EXTRACTOR._has_inline_children(first_element(markup)) is expected


@pytest.mark.parametrize(
    ("markup", "expected"),
    [
        ("<p>  own <b>bold</b> tail  </p>", "own  tail"),
        ("<p><b>only inner</b></p>", ""),
        ("<p>a\n<b>x</b>  b<!-- c -->c </p>", "a\n  bc"),
    ],
)
def test_direct_text(markup: str, expected: str) -> None:
    assert EXTRACTOR._get_direct_text(first_element(markup)) == expected


def test_tag_names() -> None:
    body = parse_body("<DIV>x</DIV><!-- c -->")
    assert EXTRACTOR._tag_name(body) == "body"
    assert EXTRACTOR._tag_name(body[0]) == "div"
    assert EXTRACTOR._tag_name(body[1]) == ""


def code(ref: str) -> CodePart:
    return CodePart(ref)


@pytest.mark.parametrize(
    ("parts", "expected"),
    [
        ([], []),
        ([code("t0")], ["<t0"]),
        ([TextPart(" x ")], ["x"]),
        ([TextPart("   ")], []),
        (
            [code("t0"), TextPart(" a "), code("t1"), TextPart(" b "), code("t2")],
            ["<t0", "a ", "<t1", " b", "<t2"],
        ),
        # Only the first text part is looked at, even when it goes.
        ([TextPart("  "), TextPart("  x ")], ["  x"]),
        ([TextPart(" "), code("t0"), TextPart(" ")], ["<t0"]),
        ([TextPart(" x"), TextPart(" "), TextPart(" ")], ["x", " "]),
    ],
)
def test_trim_parts(parts: list[Any], expected: list[str]) -> None:
    EXTRACTOR._trim_parts(parts)
    assert part_values(parts) == expected


def test_blocks_of_one_tag_share_their_prefix() -> None:
    body = parse_body("<p>one</p><p>two <b>x</b></p>")
    assert [EXTRACTOR._extract_block(element)[0] for element in body] == ["html:p", "html:p"]


class FakeElement:
    """An element whose text, tail and children are whatever a test sets."""

    def __init__(self, tag: Any = "p", text: Any = None, tail: Any = None) -> None:
        self.tag = tag
        self.text = text
        self.tail = tail
        self.attrib: dict[str, str] = {}
        self.children: list[FakeElement] = []

    def __iter__(self) -> Any:
        return iter(self.children)

    def items(self) -> list[tuple[str, str]]:
        return list(self.attrib.items())


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("call", "message"),
    [
        (
            lambda: EXTRACTOR._extract_with_tags(first_element("<p>x</p>"), 5),
            "str object expected; got int",
        ),
        (
            lambda: EXTRACTOR._build_parts(first_element("<p>x</p>"), "x", {}, 0, 0),
            "list object expected; got str",
        ),
        (
            lambda: EXTRACTOR._build_parts(first_element("<p>x</p>"), [], [], 0, 0),
            "dict object expected; got list",
        ),
        (
            lambda: EXTRACTOR._build_parts(first_element("<p>x</p>"), [], {}, "0", 0),
            "int object expected; got str",
        ),
        (
            lambda: EXTRACTOR._build_parts(first_element("<p>x</p>"), [], {}, 0, None),
            "int object expected; got None",
        ),
        (lambda: EXTRACTOR._trim_parts("x"), "list object expected; got str"),
        (
            lambda: EXTRACTOR._trim_parts([code("t0"), 5]),
            "union[vemra.data.structure.TextPart, vemra.data.structure.CodePart] object expected; got int",
        ),
        (
            lambda: EXTRACTOR._get_direct_text(FakeElement(text=5)),
            "str or None object expected; got int",
        ),
        (
            lambda: EXTRACTOR._extract_block(FakeElement(text=b"x")),
            "str or None object expected; got bytes",
        ),
        (
            lambda: HtmlExtractor._tag_name(object(), FakeElement()),
            "descriptor '_tag_name' for 'HtmlExtractor' objects doesn't apply to a 'object' object",
        ),
    ],
)
def test_wrong_types_are_refused(call: Any, message: str) -> None:
    with pytest.raises(TypeError) as caught:
        call()
    assert str(caught.value) == message


@pytest.mark.compiled
def test_a_failing_tree_leaves_what_was_built() -> None:
    broken = FakeElement(text="a")
    bold = FakeElement(tag="b", text="b")
    broken.children = [bold, FakeElement(tag="i", text="c", tail=b"x")]
    parts: list[Any] = []
    tag_map: dict[str, Any] = {}
    with pytest.raises(TypeError):
        EXTRACTOR._build_parts(broken, parts, tag_map, 0, 0)
    assert part_values(parts) == ["a", "<t0", "b", "<t1"]
    assert list(tag_map) == ["t0", "t1"]


def test_data_is_a_new_record_per_block() -> None:
    element = first_element("<p>x <b>y</b></p>")
    first = EXTRACTOR._extract_block(element)[1]
    second = EXTRACTOR._extract_block(element)[1]
    assert isinstance(first, Data) and first == second and first is not second
    assert first.tags is not second.tags and first.meta is not second.meta
