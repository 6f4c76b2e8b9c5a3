from __future__ import annotations

import itertools
from typing import Any

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from lxml import etree

from vemra.data.structure import TextPart
from vemra.data.tag_types import TieType
from vemra.parsers.xliff import tags as tags_module
from vemra.parsers.xliff.tags import XliffTagParser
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

PARSER = XliffTagParser()
OPEN, CLOSE, ALONE = "custom.open", "custom.close", "custom.standalone"
X12 = "urn:oasis:names:tc:xliff:document:1.2"
X20 = "urn:oasis:names:tc:xliff:document:2.0"


def source(body: str, namespace: str | None = X12, extra: str = "") -> str:
    declaration = f' xmlns="{namespace}"' if namespace else ""
    return f'<source{declaration} xmlns:f="urn:foreign"{extra}>{body}</source>'


# (name, xml, text, parts, codes as (id, type, position, order, pair id))
CASES: list[tuple[str, str, str, list[str], list[tuple[str, str, int, int, str | None]]]] = [
    (
        "g and x",
        source('Press <g id="1" ctype="bold">Save</g> now<x id="2"/>.'),
        "Press Save now.",
        ["Press ", "[c0]", "Save", "[c1]", " now", "[c2]", "."],
        [("c0", "b.open", 6, 0, "p0"), ("c1", "b.close", 10, 1, "p0"), ("c2", ALONE, 14, 2, "p1")],
    ),
    (
        "pc, and sc and ec paired by startRef",
        source('A<pc id="1" type="fmt">B</pc><sc id="2"/>C<ec startRef="2"/>', X20),
        "ABC",
        ["A", "[c0]", "B", "[c1]", "[c2]", "C", "[c3]"],
        [
            ("c0", OPEN, 1, 0, "p0"),
            ("c1", CLOSE, 2, 1, "p0"),
            ("c2", OPEN, 2, 2, "p1"),
            ("c3", CLOSE, 3, 3, "p1"),
        ],
    ),
    (
        "white space counts",
        source(' <x id="1"/>\t\n<x id="2"/> '),
        " \t\n ",
        [" ", "[c0]", "\t\n", "[c1]", " "],
        [("c0", ALONE, 1, 0, "p0"), ("c1", ALONE, 3, 1, "p1")],
    ),
    (
        "empty g is a container",
        source('a<g id="1"/>b'),
        "ab",
        ["a", "[c0]", "[c1]", "b"],
        [("c0", OPEN, 1, 0, "p0"), ("c1", CLOSE, 1, 1, "p0")],
    ),
    (
        "empty unknown element is standalone, with text a container",
        source("<foo/><foo>t</foo>") + "",
        "t",
        ["[c0]", "[c1]", "t", "[c2]"],
        [("c0", ALONE, 0, 0, None), ("c1", OPEN, 0, 1, None), ("c2", CLOSE, 1, 2, None)],
    ),
    (
        "unknown element without namespace",
        source("<foo/><foo>t</foo>", None),
        "t",
        ["[c0]", "[c1]", "t", "[c2]"],
        [("c0", ALONE, 0, 0, None), ("c1", OPEN, 0, 1, None), ("c2", CLOSE, 1, 2, None)],
    ),
    (
        "foreign ph with text is a container, ours an atomic code",
        source('<f:ph>a</f:ph><ph id="1">b</ph>'),
        "a",
        ["[c0]", "a", "[c1]", "[c2]"],
        [("c0", OPEN, 0, 0, None), ("c1", CLOSE, 1, 1, None), ("c2", ALONE, 1, 2, "p0")],
    ),
    (
        "an empty foreign element is atomic, typed by its local name",
        source("<f:bpt/><f:ex/><f:zz/>"),
        "",
        ["[c0]", "[c1]", "[c2]"],
        [("c0", OPEN, 0, 0, None), ("c1", CLOSE, 0, 1, None), ("c2", ALONE, 0, 2, None)],
    ),
    (
        "a structural name in a foreign namespace is a container",
        source("<f:g/>"),
        "",
        ["[c0]", "[c1]"],
        [("c0", OPEN, 0, 0, None), ("c1", CLOSE, 0, 1, None)],
    ),
    (
        "content of an atomic code beyond its text is dropped",
        source(
            '<ph id="1">a<sub>b</sub>c</ph>d<bpt id="2">&lt;b&gt;<sub>s</sub></bpt><ept id="2"/>'
        ),
        "d",
        ["[c0]", "d", "[c1]", "[c2]"],
        [("c0", ALONE, 0, 0, "p0"), ("c1", OPEN, 1, 1, "p1"), ("c2", CLOSE, 1, 2, "p1")],
    ),
    (
        "bpt and ept by id, a second pair next",
        source('<bpt id="1"/><bpt id="2"/><ept id="2"/><ept id="1"/>'),
        "",
        ["[c0]", "[c1]", "[c2]", "[c3]"],
        [
            ("c0", OPEN, 0, 0, "p0"),
            ("c1", OPEN, 0, 1, "p1"),
            ("c2", CLOSE, 0, 2, "p1"),
            ("c3", CLOSE, 0, 3, "p0"),
        ],
    ),
    (
        "bx and ex by rid before id",
        source('<bx id="5" rid="1"/><ex id="6" rid="1"/>'),
        "",
        ["[c0]", "[c1]"],
        [("c0", OPEN, 0, 0, "p0"), ("c1", CLOSE, 0, 1, "p0")],
    ),
    (
        "pair attributes in order: rid, id, xid, ctype",
        source(
            '<x xid="a" ctype="b"/><x xid="a"/><x ctype="b"/><x rid="" id="" xid="" ctype="b"/>'
        ),
        "",
        ["[c0]", "[c1]", "[c2]", "[c3]"],
        [
            ("c0", ALONE, 0, 0, "p0"),
            ("c1", ALONE, 0, 1, "p0"),
            ("c2", ALONE, 0, 2, "p1"),
            ("c3", ALONE, 0, 3, "p1"),
        ],
    ),
    (
        "an empty ctype names the pair of the empty string",
        source('<x ctype=""/><ph id="" ctype=""/><x/>'),
        "",
        ["[c0]", "[c1]", "[c2]"],
        [("c0", ALONE, 0, 0, "p0"), ("c1", ALONE, 0, 1, "p0"), ("c2", ALONE, 0, 2, None)],
    ),
    (
        "mrk with only mid has no pair",
        source('<mrk mid="1" mtype="seg">a</mrk>'),
        "a",
        ["[c0]", "a", "[c1]"],
        [("c0", OPEN, 0, 0, None), ("c1", CLOSE, 1, 1, None)],
    ),
    (
        "isolated codes have no pair",
        source(
            '<sc id="1" isolated="yes"/><ec id="2" isolated="yes"/><sc id="3" isolated="no"/>'
            '<ec startRef="3"/>',
            X20,
        ),
        "",
        ["[c0]", "[c1]", "[c2]", "[c3]"],
        [
            ("c0", OPEN, 0, 0, None),
            ("c1", CLOSE, 0, 1, None),
            ("c2", OPEN, 0, 2, "p0"),
            ("c3", CLOSE, 0, 3, "p0"),
        ],
    ),
    (
        "codes whose other side is outside the segment stand alone",
        source('<sc id="1"/>a<ec startRef="9"/><bx rid="4"/><bx rid="4"/><ex rid="5"/>'),
        "a",
        ["[c0]", "a", "[c1]", "[c2]", "[c3]", "[c4]"],
        [
            ("c0", OPEN, 0, 0, None),
            ("c1", CLOSE, 1, 1, None),
            ("c2", OPEN, 1, 2, None),
            ("c3", OPEN, 1, 3, None),
            ("c4", CLOSE, 1, 4, None),
        ],
    ),
    (
        "sm and em share the pair of the marker",
        source('<sm id="m1" type="term"/>a<em startRef="m1"/><em startRef=""/>', X20),
        "a",
        ["[c0]", "a", "[c1]", "[c2]"],
        [("c0", ALONE, 0, 0, "p0"), ("c1", ALONE, 1, 1, "p0"), ("c2", ALONE, 1, 2, None)],
    ),
    (
        "atomic codes ignore their attributes for their type",
        source('<it id="1" pos="open"/><cp hex="0001"/><ut/>'),
        "",
        ["[c0]", "[c1]", "[c2]"],
        [("c0", ALONE, 0, 0, "p0"), ("c1", ALONE, 0, 1, None), ("c2", ALONE, 0, 2, None)],
    ),
    (
        "nested containers",
        source('a<g id="1">b<g id="2" ctype="x-italic">c</g>d</g>e'),
        "abcde",
        ["a", "[c0]", "b", "[c1]", "c", "[c2]", "d", "[c3]", "e"],
        [
            ("c0", OPEN, 1, 0, "p0"),
            ("c1", "i.open", 2, 1, "p1"),
            ("c2", "i.close", 3, 2, "p1"),
            ("c3", CLOSE, 4, 3, "p0"),
        ],
    ),
    (
        "comments and processing instructions pass, their tails stay",
        source('a<!--c-->b<?pi x?>c<g id="1">d<!--e-->f</g><!--g-->'),
        "abcdf",
        ["a", "b", "c", "[c0]", "d", "f", "[c1]"],
        [("c0", OPEN, 3, 0, "p0"), ("c1", CLOSE, 5, 1, "p0")],
    ),
    (
        "entity references pass, their tails stay",
        '<!DOCTYPE source [<!ENTITY e "x">]><source>a&e;b<x/></source>',
        "ab",
        ["a", "b", "[c0]"],
        [("c0", ALONE, 2, 0, None)],
    ),
    (
        "positions in code points",
        source('é😀<x id="1"/>𝄞<x id="2"/>'),
        "é😀𝄞",
        ["é😀", "[c0]", "𝄞", "[c1]"],
        [("c0", ALONE, 2, 0, "p0"), ("c1", ALONE, 3, 1, "p1")],
    ),
]


@pytest.mark.parametrize(
    ("xml", "text", "parts", "codes"), [case[1:] for case in CASES], ids=[c[0] for c in CASES]
)
def test_parse(xml: str, text: str, parts: list[str], codes: list[Any]) -> None:
    element = parse_xml(xml)
    result = PARSER.parse_fast(element)
    assert result[0] == text
    assert shown(result[2]) == parts
    assert code_rows(result[1]) == codes
    assert PARSER.parse(element) == result


@pytest.mark.parametrize(
    ("attributes", "expected"),
    [
        ('ctype="bold"', "b"),
        ('ctype="BOLD"', "b"),
        ('ctype="b"', "b"),
        ('ctype="fmt:bold"', "b"),
        ('ctype="x-bold"', "b"),
        ('ctype="x-italic"', "i"),
        ('ctype="Italic"', "i"),
        ('ctype="i"', "i"),
        ('ctype="fmt:italic"', "i"),
        ('ctype="em"', "em"),
        ('ctype="emphasis"', "em"),
        ('ctype="fmt:emphasis"', "em"),
        ('ctype="strong"', "strong"),
        ('ctype="fmt:STRONG"', "strong"),
        ('ctype="x-link"', "custom"),
        ('type="fmt"', "custom"),
        ('type="bold"', "b"),
        ('ctype="italic" type="bold"', "i"),
        ('ctype="" type="strong"', "strong"),
        ('ctype=" bold"', "custom"),
        ("", "custom"),
    ],
)
def test_container_types(attributes: str, expected: str) -> None:
    _, tag_map, _ = PARSER.parse(parse_xml(source(f"<pc {attributes}>a</pc>", X20)))
    assert [code.type.value for code in tag_map.values()] == [
        expected + ".open",
        expected + ".close",
    ]
    assert all(type(code.type) is TieType for code in tag_map.values())


def test_fields_of_the_codes() -> None:
    xml = source(
        'Press <g id="1" ctype="bold">Save</g> now<x id="2"/>.<f:foo f:a="1">t</f:foo>'
        '<ph xml:space="preserve" f:k="v" id="3">{0}</ph>'
    )
    _, tag_map, _ = PARSER.parse(parse_xml(xml))
    rows = [
        (code.attributes, code.attribute_data, code.original_name, code.original_text)
        for code in tag_map.values()
    ]
    foreign = "vemra:xml-namespaces\nf=urn:foreign"
    assert rows == [
        # A container's content is segment text: its codes carry none of it.
        ({"id": "1", "ctype": "bold"}, "", "g", None),
        ({"id": "1", "ctype": "bold"}, "", "g", None),
        ({"id": "2"}, "", "x", None),
        ({"f:a": "1"}, foreign, "f:foo", None),
        ({"f:a": "1"}, foreign, "f:foo", None),
        ({"xml:space": "preserve", "f:k": "v", "id": "3"}, foreign, "ph", "{0}"),
    ]


@pytest.mark.parametrize(
    ("xml", "original_text"),
    [
        ('<g id="1">a</g>', None),
        ('<pc id="1">a<ph id="2"/></pc>', None),
        ('<mrk mid="1">a</mrk>', None),
        ('<f:ph xmlns:f="urn:foreign">a</f:ph>', None),
        ("<foo>a</foo>", None),
        ('<ph id="1">{0}</ph>', "{0}"),
        ('<bpt id="1">&lt;b&gt;</bpt>', "<b>"),
        ("<x/>", None),
    ],
)
def test_tie_data_keeps_text_for_atomic_codes_only(xml: str, original_text: str | None) -> None:
    code = PARSER._tie_data(parse_xml(xml), "c0", TieType.CUSTOM_OPEN, 0, 0, None)
    assert code.original_text == original_text


def test_attribute_names_where_one_namespace_has_several_prefixes() -> None:
    xml = '<source xmlns:a="urn:a" xmlns:b="urn:a"><x b:k="1" a:z="2" plain="3"/></source>'
    _, tag_map, _ = PARSER.parse(parse_xml(xml))
    assert tag_map["c0"].attributes == {"b:k": "1", "a:z": "2", "plain": "3"}


@pytest.mark.parametrize(
    ("name", "index", "expected"),
    [
        ("plain", 1, "plain"),
        ("{urn:a", 1, "{urn:a"),
        ("{http://www.w3.org/XML/1998/namespace}lang", 1, "xml:lang"),
        ("{urn:one}k", 1, "o:k"),
        ("{urn:none}k", 1, "k"),
        ("{urn:default}k", 1, "k"),
        # Bound twice: the name as the document writes its attribute at that index.
        ("{urn:two}k", 1, "t2:k"),
        ("{urn:two}k", 5, "k"),
        ("{}k", 1, "k"),
    ],
)
def test_qualified_attribute_name(name: str, index: int, expected: str) -> None:
    element = parse_xml(
        '<x xmlns="urn:default" xmlns:o="urn:one" xmlns:t1="urn:two" xmlns:t2="urn:two" t2:k="1"/>'
    )
    assert PARSER._qualified_attribute_name(element, name, index) == expected


@pytest.mark.parametrize(
    ("tag", "expected"),
    [
        ("{urn:a}x", "urn:a"),
        ("{urn:a}b}x", "urn:a"),
        ("{}x", ""),
        ("x", ""),
        ("{urn:a", ""),
        ("", ""),
        (None, ""),
        (etree.Comment, ""),
        (b"{urn:a}x", ""),
    ],
)
def test_namespace(tag: object, expected: str) -> None:
    assert PARSER._namespace(tag) == expected


@pytest.mark.parametrize(
    ("xml", "text"),
    [("<source/>", ""), ("<source>  a  b </source>", "  a  b "), ("<target>é</target>", "é")],
)
def test_fast_road_gives_new_empty_map_and_list(xml: str, text: str) -> None:
    element = parse_xml(xml)
    first = PARSER.parse_fast(element)
    second = PARSER.parse_fast(element)
    assert first == (text, {}, [])
    assert first[1] is not second[1] and first[2] is not second[2]


def test_fast_road_counts_every_child_node() -> None:
    assert PARSER.parse_fast(parse_xml("<source>a<?pi?>b</source>")) == (
        "ab",
        {},
        [TextPart("a"), TextPart("b")],
    )


def test_numbering_restarts_in_every_segment() -> None:
    element = parse_xml(source('<bpt id="7"/><ept id="7"/>'))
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


def test_pair_of_a_pair_spanning_segments_is_kept_within_each() -> None:
    # Each segment of a unit is parsed on its own: the start code in one, the end in the next.
    first = parse_xml(source('a<sc id="1"/>b', X20))
    second = parse_xml(source('c<ec startRef="1"/>d', X20))
    assert code_rows(PARSER.parse(first)[1]) == [("c0", OPEN, 1, 0, None)]
    assert code_rows(PARSER.parse(second)[1]) == [("c0", CLOSE, 1, 0, None)]


def test_element_is_left_unchanged() -> None:
    element = parse_xml(source('a<g id="1">b<!--c--><ph>p</ph></g>tail<bx rid="1"/>'))
    before = etree.tostring(element)
    PARSER.parse(element)
    assert etree.tostring(element) == before


def test_append_content_of_a_container_continues_from_its_counters() -> None:
    chunks: list[str] = []
    parts: list[Any] = []
    tag_map: dict[str, Any] = {}
    pair_ids: dict[str, str] = {"x": "p0"}
    g = parse_xml('<g id="1">ab</g>')
    assert PARSER._append_content(g, chunks, 4, parts, tag_map, pair_ids, 2, True) == (6, 4)
    assert code_rows(tag_map) == [("c2", OPEN, 4, 2, "p1"), ("c3", CLOSE, 6, 3, "p1")]
    assert shown(parts) == ["[c2]", "ab", "[c3]"]


def test_module_constants() -> None:
    assert tags_module._STRUCTURAL_ELEMENTS == frozenset({"g", "mrk", "pc", "sub"})
    assert tags_module._ATOMIC_ELEMENTS == frozenset(
        {"bpt", "bx", "cp", "ec", "em", "ept", "ex", "it", "ph", "sc", "sm", "ut", "x"}
    )
    assert tags_module._XLIFF_NAMESPACE_PREFIX == "urn:oasis:names:tc:xliff:document:"


def test_constants_are_looked_up_at_every_use(monkeypatch: pytest.MonkeyPatch) -> None:
    element = parse_xml(source('<ph id="1">a</ph>'))
    monkeypatch.setattr(tags_module, "_ATOMIC_ELEMENTS", frozenset())
    assert PARSER.parse(element)[0] == "a"
    monkeypatch.setattr(tags_module, "_STRUCTURAL_ELEMENTS", frozenset({"zz"}))
    assert PARSER._is_container(parse_xml("<zz/>"))


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("call", "message"),
    [
        (lambda: PARSER._semantic_type(parse_xml("<g/>"), 1), "bool object expected; got int"),
        (
            lambda: PARSER._qualified_attribute_name(parse_xml("<g/>"), b"x", 1),
            "str object expected; got bytes",
        ),
        (
            lambda: PARSER._qualified_attribute_name(parse_xml("<g/>"), "x", "1"),
            "int object expected; got str",
        ),
        (lambda: PARSER._pair_id(parse_xml("<g/>"), []), "dict object expected; got list"),
        (
            lambda: PARSER._tie_data(parse_xml("<g/>"), "c0", "b.open", 0, 0, None),
            "vemra.data.tag_types.TieType object expected; got str",
        ),
        (
            lambda: PARSER._tie_data(parse_xml("<g/>"), "c0", TieType.B_OPEN, 0, 0, 5),
            "str or None object expected; got int",
        ),
        (
            lambda: PARSER._append_content(parse_xml("<g/>"), [], "0", [], {}, {}, 0, False),
            "int object expected; got str",
        ),
        (
            lambda: PARSER._append_content(parse_xml("<g/>"), [], 0, [], {}, {}, 0, None),
            "bool object expected; got None",
        ),
    ],
)
def test_argument_types(call: Any, message: str) -> None:
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


@pytest.mark.compiled
def test_methods_refuse_other_receivers() -> None:
    with pytest.raises(TypeError, match=r"'XliffTagParser' objects doesn't apply to a 'str'"):
        XliffTagParser.parse_fast("x", parse_xml("<source/>"))  # type: ignore[arg-type]


@pytest.mark.compiled
def test_text_of_another_kind() -> None:
    with pytest.raises(TypeError) as info:
        PARSER.parse_fast(FakeSegment(5))  # type: ignore[arg-type]
    assert str(info.value) == "str or None object expected; got int"


@st.composite
def segments(draw: st.DrawFn) -> str:
    """An XLIFF source: text, containers nested in each other, atomic codes whose pair
    attributes may or may not meet their other side, isolated codes, foreign and unknown
    elements with and without content, comments and processing instructions, with tails."""
    numbers = itertools.count()
    pair_values = st.sampled_from(["1", "2", "3", ""])

    def attributes() -> str:
        names = draw(
            st.lists(st.sampled_from(["id", "rid", "xid", "ctype", "startRef"]), unique=True)
        )
        written = [f'{name}="{draw(pair_values)}"' for name in names]
        if draw(st.integers(0, 5)) == 0:
            written.append('isolated="yes"')
        return " ".join(written)

    def content(depth: int) -> str:
        pieces = [escaped(draw(TEXT))]
        for _ in range(draw(st.integers(0, 4 if depth < 4 else 0))):
            n = next(numbers)
            kind = draw(
                st.sampled_from(
                    ["g", "mrk", "pc", "sub", "f:span", "foo", "atomic", "f:ph", "!", "?"]
                )
            )
            if kind == "!":
                pieces.append("<!--c-->")
            elif kind == "?":
                pieces.append("<?pi x?>")
            elif kind == "atomic":
                name = draw(st.sampled_from(sorted(tags_module._ATOMIC_ELEMENTS)))
                inner = draw(st.sampled_from(["", "t", "t<sub>dropped</sub>tail"]))
                pieces.append(f'<{name} n="{n}" {attributes()}>{inner}</{name}>')
            elif kind in ("f:ph", "foo") and draw(st.booleans()):
                pieces.append(f'<{kind} n="{n}" {attributes()}/>')
            else:
                pieces.append(f'<{kind} n="{n}" {attributes()}>{content(depth + 1)}</{kind}>')
            pieces.append(escaped(draw(TEXT)))
        return "".join(pieces)

    namespace = draw(st.sampled_from([X12, X20, None]))
    return source(content(0), namespace)


@settings(max_examples=300, deadline=None)
@given(segments())
def test_random_segments(xml: str) -> None:
    element = parse_xml(xml)
    text, tag_map, parts = PARSER.parse(element)
    check_invariants(text, tag_map, parts, TagSyntax.XLIFF_12)
    assert PARSER.parse_fast(element) == (
        (text, tag_map, parts) if len(element) else (text, {}, [])
    )
