from __future__ import annotations

import itertools
from typing import Any

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from lxml import etree

from vemra.data.structure import TextPart
from vemra.data.tag_types import TieType
from vemra.parsers.tmx import tags as tags_module
from vemra.parsers.tmx.tags import TmxTagParser
from vemra.types.content import TagSyntax

from ..inline_trees import (
    TEXT,
    FakeSegment,
    check_invariants,
    code_rows,
    escaped,
    parse_xml,
    shown,
)

PARSER = TmxTagParser()
OPEN, CLOSE, ALONE = "custom.open", "custom.close", "custom.standalone"

# (xml, text, parts, codes as (id, type, position, order, pair id))
CASES: list[tuple[str, str, str, list[str], list[tuple[str, str, int, int, str | None]]]] = [
    (
        "bpt, ept and ph",
        '<seg>Click <bpt i="1" x="1">&lt;b&gt;</bpt>here<ept i="1">&lt;/b&gt;</ept> now'
        '<ph x="2">&lt;br/&gt;</ph></seg>',
        "Click here now",
        ["Click ", "[c0]", "here", "[c1]", " now", "[c2]"],
        [("c0", OPEN, 6, 0, "p0"), ("c1", CLOSE, 10, 1, "p0"), ("c2", ALONE, 14, 2, None)],
    ),
    (
        "hi flattened around its content",
        "<seg>A<hi>B<ph/>C</hi>D</seg>",
        "ABCD",
        ["A", "[c0]", "B", "[c1]", "C", "[c2]", "D"],
        [("c0", OPEN, 1, 0, "p0"), ("c1", ALONE, 2, 1, None), ("c2", CLOSE, 3, 2, "p0")],
    ),
    ("only an empty ph", "<seg><ph/></seg>", "", ["[c0]"], [("c0", ALONE, 0, 0, None)]),
    (
        "white space counts",
        "<seg> <ph/>\t\n<ph/> </seg>",
        " \t\n ",
        [" ", "[c0]", "\t\n", "[c1]", " "],
        [("c0", ALONE, 1, 0, None), ("c1", ALONE, 3, 1, None)],
    ),
    (
        "two pairs",
        '<seg><bpt i="1"/><bpt i="2"/>x<ept i="2"/><ept i="1"/></seg>',
        "x",
        ["[c0]", "[c1]", "x", "[c2]", "[c3]"],
        [
            ("c0", OPEN, 0, 0, "p0"),
            ("c1", OPEN, 0, 1, "p1"),
            ("c2", CLOSE, 1, 2, "p1"),
            ("c3", CLOSE, 1, 3, "p0"),
        ],
    ),
    (
        "empty i gives way to id; neither gives no pair",
        '<seg><bpt i="" id="7"/><ept id="7"/><bpt/></seg>',
        "",
        ["[c0]", "[c1]", "[c2]"],
        [("c0", OPEN, 0, 0, "p0"), ("c1", CLOSE, 0, 1, "p0"), ("c2", OPEN, 0, 2, None)],
    ),
    (
        "an empty id is a pair id",
        '<seg><bpt id=""/><ept i="" id=""/></seg>',
        "",
        ["[c0]", "[c1]"],
        [("c0", OPEN, 0, 0, "p0"), ("c1", CLOSE, 0, 1, "p0")],
    ),
    (
        "it by its pos in any case",
        '<seg><it pos="BEGIN"/><it pos="End"/><it pos="middle"/><it pos=""/><it/></seg>',
        "",
        ["[c0]", "[c1]", "[c2]", "[c3]", "[c4]"],
        [
            ("c0", OPEN, 0, 0, None),
            ("c1", CLOSE, 0, 1, None),
            ("c2", ALONE, 0, 2, None),
            ("c3", ALONE, 0, 3, None),
            ("c4", ALONE, 0, 4, None),
        ],
    ),
    (
        "a generated pair uses up its number",
        '<seg><hi>a</hi><bpt i="1"/><ept i="1"/></seg>',
        "a",
        ["[c0]", "a", "[c1]", "[c2]", "[c3]"],
        [
            ("c0", OPEN, 0, 0, "p0"),
            ("c1", CLOSE, 1, 1, "p0"),
            ("c2", OPEN, 1, 2, "p1"),
            ("c3", CLOSE, 1, 3, "p1"),
        ],
    ),
    (
        "a file's own i never meets a generated pair",
        '<seg><hi>a</hi><bpt i="__generated_0"/><ept i="__generated_0"/></seg>',
        "a",
        ["[c0]", "a", "[c1]", "[c2]", "[c3]"],
        [
            ("c0", OPEN, 0, 0, "p0"),
            ("c1", CLOSE, 1, 1, "p0"),
            ("c2", OPEN, 1, 2, "p1"),
            ("c3", CLOSE, 1, 3, "p1"),
        ],
    ),
    (
        "a bpt whose ept lies in another segment stands alone",
        '<seg>a<bpt i="1">&lt;b&gt;</bpt>b</seg>',
        "ab",
        ["a", "[c0]", "b"],
        [("c0", OPEN, 1, 0, None)],
    ),
    (
        "an ept whose bpt lies in another segment stands alone",
        '<seg>a<ept i="1">&lt;/b&gt;</ept>b</seg>',
        "ab",
        ["a", "[c0]", "b"],
        [("c0", CLOSE, 1, 0, None)],
    ),
    (
        "an it that names a pair stands alone",
        '<seg><it pos="begin" i="3"/>a<it pos="end" id="4"/></seg>',
        "a",
        ["[c0]", "a", "[c1]"],
        [("c0", OPEN, 0, 0, None), ("c1", CLOSE, 1, 1, None)],
    ),
    (
        "a one-sided pair stands alone beside a whole one",
        '<seg><bpt i="1"/><bpt i="2"/>x<ept i="2"/><bpt i="1"/></seg>',
        "x",
        ["[c0]", "[c1]", "x", "[c2]", "[c3]"],
        [
            ("c0", OPEN, 0, 0, None),
            ("c1", OPEN, 0, 1, "p1"),
            ("c2", CLOSE, 1, 2, "p1"),
            ("c3", OPEN, 1, 3, None),
        ],
    ),
    (
        "a hi with an i joins the pair of that i",
        '<seg><bpt i="1"/><hi i="1">a</hi><ept i="1"/></seg>',
        "a",
        ["[c0]", "[c1]", "a", "[c2]", "[c3]"],
        [
            ("c0", OPEN, 0, 0, "p0"),
            ("c1", OPEN, 0, 1, "p0"),
            ("c2", CLOSE, 1, 2, "p0"),
            ("c3", CLOSE, 1, 3, "p0"),
        ],
    ),
    (
        "nested containers",
        "<seg>a<hi>b<sub>c</sub>d</hi>e</seg>",
        "abcde",
        ["a", "[c0]", "b", "[c1]", "c", "[c2]", "d", "[c3]", "e"],
        [
            ("c0", OPEN, 1, 0, "p0"),
            ("c1", OPEN, 2, 1, "p1"),
            ("c2", CLOSE, 3, 2, "p1"),
            ("c3", CLOSE, 4, 3, "p0"),
        ],
    ),
    (
        "empty container",
        "<seg>x<hi/>y</seg>",
        "xy",
        ["x", "[c0]", "[c1]", "y"],
        [("c0", OPEN, 1, 0, "p0"), ("c1", CLOSE, 1, 1, "p0")],
    ),
    (
        "content of a non-container beyond its text is dropped",
        '<seg><bpt i="1">&lt;a href="<sub>link text</sub>"&gt;</bpt>after<ept i="1"/></seg>',
        "after",
        ["[c0]", "after", "[c1]"],
        [("c0", OPEN, 0, 0, "p0"), ("c1", CLOSE, 5, 1, "p0")],
    ),
    (
        "unknown, ut and x are standalone",
        "<seg><foo>f</foo><ut>u</ut><x/></seg>",
        "",
        ["[c0]", "[c1]", "[c2]"],
        [("c0", ALONE, 0, 0, None), ("c1", ALONE, 0, 1, None), ("c2", ALONE, 0, 2, None)],
    ),
    (
        "comments and processing instructions pass, their tails stay",
        "<seg>a<!--c-->b<?pi x?>c<hi>d<!--e-->f</hi><!--g--></seg>",
        "abcdf",
        ["a", "b", "c", "[c0]", "d", "f", "[c1]"],
        [("c0", OPEN, 3, 0, "p0"), ("c1", CLOSE, 5, 1, "p0")],
    ),
    (
        "entity references pass, their tails stay",
        '<!DOCTYPE seg [<!ENTITY e "x">]><seg>a&e;b<ph/></seg>',
        "ab",
        ["a", "b", "[c0]"],
        [("c0", ALONE, 2, 0, None)],
    ),
    (
        "positions in code points",
        "<seg>é😀<ph/>𝄞<ph/></seg>",
        "é😀𝄞",
        ["é😀", "[c0]", "𝄞", "[c1]"],
        [("c0", ALONE, 2, 0, None), ("c1", ALONE, 3, 1, None)],
    ),
    (
        "containers and codes by local name, in any namespace",
        '<seg xmlns:t="urn:t"><t:hi>a</t:hi><t:bpt i="1"/><t:ept i="1"/></seg>',
        "a",
        ["[c0]", "a", "[c1]", "[c2]", "[c3]"],
        [
            ("c0", OPEN, 0, 0, "p0"),
            ("c1", CLOSE, 1, 1, "p0"),
            ("c2", OPEN, 1, 2, "p1"),
            ("c3", CLOSE, 1, 3, "p1"),
        ],
    ),
]


@pytest.mark.parametrize(
    ("xml", "text", "parts", "codes"), [case[1:] for case in CASES], ids=[c[0] for c in CASES]
)
def test_parse(xml: str, text: str, parts: list[str], codes: list[Any]) -> None:
    element = parse_xml(xml)
    result = PARSER.parse_fast(element)
    assert result[0] == text
    assert result[1] is not None and result[2] is not None
    assert shown(result[2]) == parts
    assert code_rows(result[1]) == codes
    assert PARSER.parse(element) == result


def test_fields_of_the_codes() -> None:
    element = parse_xml(
        '<seg xmlns:v="urn:v">Click <bpt i="1" x="1">&lt;b&gt;</bpt>here<ept i="1">&lt;/b&gt;'
        '</ept><hi x="3" type="bold">now</hi><v:foo v:a="1" b="2">t<sub>s</sub></v:foo>'
        '<ph xml:lang="de"/></seg>'
    )
    _, tag_map, _ = PARSER.parse(element)
    rows = [
        (code.attributes, code.attribute_data, code.original_name, code.original_text)
        for code in tag_map.values()
    ]
    assert rows == [
        ({"i": "1", "x": "1"}, "", "bpt", "<b>"),
        ({"i": "1"}, "", "ept", "</b>"),
        ({"x": "3", "type": "bold"}, "", "hi", None),
        ({"x": "3", "type": "bold"}, "", "hi", None),
        ({"{urn:v}a": "1", "b": "2"}, "vemra:xml-namespaces\nv=urn:v", "v:foo", "t"),
        ({"xml:lang": "de"}, "", "ph", None),
    ]
    assert [code.type for code in tag_map.values()][4] is TieType.CUSTOM_STANDALONE


@pytest.mark.parametrize(
    ("attributes", "keys", "attribute_data"),
    [
        ('xml:lang="de"', {"xml:lang": "de"}, ""),
        ('xml:space="preserve" x="1"', {"xml:space": "preserve", "x": "1"}, ""),
        (
            'xml:lang="de" v:a="1"',
            {"xml:lang": "de", "{urn:v}a": "1"},
            "vemra:xml-namespaces\nv=urn:v",
        ),
    ],
)
def test_attributes_of_the_xml_namespace_are_named_as_written(
    attributes: str, keys: dict[str, str], attribute_data: str
) -> None:
    element = parse_xml(f'<seg xmlns:v="urn:v">a<ph {attributes}/><hi {attributes}>b</hi></seg>')
    _, tag_map, _ = PARSER.parse(element)
    assert [(code.attributes, code.attribute_data) for code in tag_map.values()] == [
        (keys, attribute_data)
    ] * 3


@pytest.mark.parametrize(
    ("xml", "text"),
    [("<seg/>", ""), ("<seg></seg>", ""), ("<seg>  a  b </seg>", "  a  b "), ("<seg>é</seg>", "é")],
)
def test_fast_road(xml: str, text: str) -> None:
    assert PARSER.parse_fast(parse_xml(xml)) == (text, None, None)


def test_fast_road_counts_every_child_node() -> None:
    # A comment alone is a child node: the full road, with no code.
    assert PARSER.parse_fast(parse_xml("<seg>a<!--c-->b</seg>")) == (
        "ab",
        {},
        [TextPart("a"), TextPart("b")],
    )


def test_numbering_restarts_in_every_segment() -> None:
    element = parse_xml('<seg><bpt i="9"/><ept i="9"/></seg>')
    first = PARSER.parse(element)
    second = PARSER.parse(element)
    assert (
        code_rows(second[1])
        == code_rows(first[1])
        == [
            ("c0", OPEN, 0, 0, "p0"),
            ("c1", CLOSE, 0, 1, "p0"),
        ]
    )
    assert second[1]["c0"] is not first[1]["c0"]


def test_element_is_left_unchanged() -> None:
    element = parse_xml('<seg>a<hi x="1">b<!--c--><ph>p</ph></hi>tail</seg>')
    before = etree.tostring(element)
    PARSER.parse(element)
    assert etree.tostring(element) == before


def test_pair_ids_of_the_helpers() -> None:
    pair_ids: dict[str, str] = {}
    hi = parse_xml("<hi/>")
    assert PARSER._container_pair_id(hi, pair_ids) == "p0"
    assert PARSER._normalize_pair_id("a", pair_ids) == "p1"
    assert PARSER._normalize_pair_id(None, pair_ids) is None
    assert PARSER._container_pair_id(parse_xml('<hi i="a"/>'), pair_ids) == "p1"
    assert PARSER._container_pair_id(hi, pair_ids) == "p2"
    assert pair_ids == {"\x00generated_0": "p0", "a": "p1", "\x00generated_2": "p2"}


def test_append_content_continues_from_its_counters() -> None:
    chunks: list[str] = ["x"]
    parts: list[Any] = []
    tag_map: dict[str, Any] = {}
    result = PARSER._append_content(
        parse_xml("<seg>ab<ph/></seg>"), chunks, parts, tag_map, {}, 5, 3
    )
    assert result == (7, 4)
    assert chunks == ["x", "ab"]
    assert code_rows(tag_map) == [("c3", ALONE, 7, 3, None)]


def test_tag_map_is_looked_up_at_every_call(monkeypatch: pytest.MonkeyPatch) -> None:
    element = parse_xml("<seg><ph/><zz/></seg>")
    monkeypatch.setattr(tags_module, "TMX_TAG_MAP", {"zz": TieType.CUSTOM_OPEN})
    assert code_rows(PARSER.parse(element)[1]) == [
        ("c0", ALONE, 0, 0, None),
        ("c1", OPEN, 0, 1, None),
    ]


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("call", "message"),
    [
        (lambda: PARSER._tie_type(parse_xml("<ph/>"), 5), "str object expected; got int"),
        (lambda: PARSER._normalize_pair_id(5, {}), "str or None object expected; got int"),
        (
            lambda: PARSER._container_pair_id(parse_xml("<hi/>"), []),
            "dict object expected; got list",
        ),
        (
            lambda: PARSER._code(
                parse_xml("<ph/>"), "c0", "custom.open", 0, 0, None, original_text=None
            ),
            "vemra.data.tag_types.TieType object expected; got str",
        ),
        (
            lambda: PARSER._code(parse_xml("<ph/>"), "c0", TieType.BR, 0, 0, None, original_text=1),
            "str or None object expected; got int",
        ),
        (
            lambda: PARSER._append_content(parse_xml("<seg/>"), [], [], {}, {}, 0, "0"),
            "int object expected; got str",
        ),
    ],
)
def test_argument_types(call: Any, message: str) -> None:
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


def test_original_text_is_required_by_keyword() -> None:
    ph = parse_xml("<ph/>")
    with pytest.raises(TypeError):
        PARSER._code(ph, "c0", TieType.BR, 0, 0, None)  # type: ignore[call-arg]
    with pytest.raises(TypeError):
        PARSER._code(ph, "c0", TieType.BR, 0, 0, None, None)  # type: ignore[misc]


@pytest.mark.compiled
def test_methods_refuse_other_receivers() -> None:
    with pytest.raises(TypeError, match=r"'TmxTagParser' objects doesn't apply to a 'int' object"):
        TmxTagParser.parse(5, parse_xml("<seg/>"))  # type: ignore[arg-type]


@pytest.mark.compiled
def test_text_of_another_kind() -> None:
    with pytest.raises(TypeError) as info:
        PARSER.parse_fast(FakeSegment(b"x"))  # type: ignore[arg-type]
    assert str(info.value) == "str or None object expected; got bytes"


@st.composite
def segments(draw: st.DrawFn) -> str:
    """A TMX segment: text, bpt/ept pairs, isolated and standalone codes, nested hi and sub,
    unknown and prefixed elements, comments and processing instructions, with tails."""
    numbers = itertools.count()

    def content(depth: int) -> str:
        pieces = [escaped(draw(TEXT))]
        for _ in range(draw(st.integers(0, 4 if depth < 4 else 0))):
            n = next(numbers)
            kind = draw(
                st.sampled_from(
                    ["ph", "ut", "x", "it", "foo", "v:foo", "pair", "hi", "sub", "hi-i", "!", "?"]
                )
            )
            if kind == "!":
                pieces.append("<!--c-->")
            elif kind == "?":
                pieces.append("<?pi x?>")
            elif kind == "it":
                pos = draw(st.sampled_from(['pos="begin"', 'pos="END"', 'pos="x"', ""]))
                pieces.append(f'<it n="{n}" {pos}>{escaped(draw(TEXT))}</it>')
            elif kind == "pair":
                inner = content(depth + 1)
                pieces.append(
                    f'<bpt n="{n}" i="{n}">{escaped(draw(TEXT))}<sub>dropped</sub>x</bpt>{inner}'
                    f'<ept n="{n}a" i="{n}"/>'
                )
            elif kind in ("hi", "sub", "hi-i"):
                name = kind[:3].rstrip("-")
                pair = f' i="{n}"' if kind == "hi-i" else ""
                pieces.append(f'<{name} n="{n}"{pair}>{content(depth + 1)}</{name}>')
            else:
                pieces.append(f'<{kind} n="{n}">{escaped(draw(TEXT))}</{kind}>')
            pieces.append(escaped(draw(TEXT)))
        return "".join(pieces)

    return f'<seg xmlns:v="urn:v">{content(0)}</seg>'


@settings(max_examples=300, deadline=None)
@given(segments())
def test_random_segments(xml: str) -> None:
    element = parse_xml(xml)
    text, tag_map, parts = PARSER.parse(element)
    check_invariants(text, tag_map, parts, TagSyntax.TMX_14)
    assert PARSER.parse_fast(element) == (
        (text, tag_map, parts) if len(element) else (text, None, None)
    )
