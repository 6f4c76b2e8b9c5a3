"""Raw row strings: inline codes written back as the markup of the format they were read
from."""

from __future__ import annotations

from typing import Any

import pytest

from vemra.data.dict_projection import (
    _attribute_name,
    _is_structural_container,
    _raw_source,
    _raw_target,
    _render_attributes,
    _render_native_code,
    _render_native_fragment,
    _render_target_fragment,
    _xml_namespaces,
    iter_structure_rows,
)
from vemra.data.interchange_types import DictField, StringMode
from vemra.data.structure import (
    CodePart,
    Data,
    StreamingStructure,
    Tags,
    TargetData,
    TargetTags,
    TextPart,
)
from vemra.data.tag_types import TieData, TieType
from vemra.types.content import TagIntegrityError

XLIFF_12 = "urn:oasis:names:tc:xliff:document:1.2"
XHTML = "http://www.w3.org/1999/xhtml"
XML = "http://www.w3.org/XML/1998/namespace"
STALE = "raw strings require current inline-code parts"


def code(
    id: str,
    type: TieType,
    name: str | None,
    text: str | None = None,
    attributes: dict[str, Any] | None = None,
    namespaces: str = "",
) -> TieData:
    return TieData(id, type, attributes or {}, namespaces, 0, 0, None, name, text)


def declared(*pairs: str) -> str:
    return "vemra:xml-namespaces\n" + "\n".join(pairs)


BOLD = {
    "1": code("1", TieType.B_OPEN, "b", "<b>", {"class": "x"}),
    "2": code("2", TieType.B_CLOSE, "b", "</b>"),
}
BOLD_PARTS: list[Any] = [TextPart("a < "), CodePart("1"), TextPart("b & c"), CodePart("2")]


# Which structure is rendered


def test_source_without_codes_is_the_text_unchanged() -> None:
    assert _raw_source(Data("1 < 2 & 3"), "html") == "1 < 2 & 3"
    assert _raw_source(Data("1 < 2", tags=Tags({}, BOLD, [], BOLD_PARTS)), "html") == "1 < 2"


def test_source_with_codes_escapes_its_text_parts() -> None:
    data = Data("a < b & c", tags=Tags(BOLD, {}, BOLD_PARTS, []))
    assert _raw_source(data, "html") == 'a &lt; <b class="x">b &amp; c</b>'


def test_legacy_target_comes_from_the_units_target_side() -> None:
    data = Data("s", target="a < b & c", tags=Tags({}, BOLD, [], BOLD_PARTS))
    assert _raw_target(data, None, "a < b & c", "html") == 'a &lt; <b class="x">b &amp; c</b>'
    assert _raw_target(Data("s", target="x < y"), None, "x < y", "html") == "x < y"


@pytest.mark.parametrize("target_tags", [None, TargetTags({}, []), TargetTags({}, [TextPart("zz")])])
def test_per_locale_target_never_uses_the_units_tags(target_tags: TargetTags | None) -> None:
    data = Data("s", target="a < b & c", tags=Tags({}, BOLD, [], BOLD_PARTS))
    selected = TargetData("x < y", tags=target_tags)
    assert _raw_target(data, selected, "x < y", "html") == "x < y"


def test_per_locale_target_with_its_own_codes() -> None:
    selected = TargetData("a < b & c", tags=TargetTags(BOLD, BOLD_PARTS))
    expected = 'a &lt; <b class="x">b &amp; c</b>'
    assert _raw_target(Data("s"), selected, "a < b & c", "html") == expected
    assert _render_target_fragment("a < b & c", TargetTags(BOLD, BOLD_PARTS), "html") == expected


# Integrity


@pytest.mark.parametrize(
    ("text", "parts", "tag_map", "message"),
    [
        ("a < b & c!", BOLD_PARTS, BOLD, STALE),
        ("a < b & c", [], BOLD, STALE),
        ("ab", [TextPart("a"), CodePart("9"), TextPart("b")], BOLD, "raw string contains dangling inline code '9'"),
        ("a", [TextPart("a"), CodePart("it's")], BOLD, 'raw string contains dangling inline code "it\'s"'),
        # Codes already rendered into the text no longer match its parts.
        ('a &lt; <b class="x">b &amp; c</b>', BOLD_PARTS, BOLD, STALE),
    ],
    ids=["edited", "no-parts", "dangling", "dangling-quoted", "rendered-already"],
)
def test_integrity_failures(text: str, parts: list[Any], tag_map: dict[str, TieData], message: str) -> None:
    with pytest.raises(TagIntegrityError) as info:
        _render_native_fragment(text, parts, tag_map, "html")
    assert str(info.value) == message


def test_code_without_a_name() -> None:
    assert _render_native_code(code("c", TieType.CUSTOM_STANDALONE, None, "<br> & <"), "html") == "<br> & <"
    assert _render_native_code(code("c", TieType.CUSTOM_STANDALONE, "", "{0}"), "xliff") == "{0}"
    with pytest.raises(TagIntegrityError) as info:
        _render_native_code(code("c'1", TieType.CUSTOM_STANDALONE, None), "tmx")
    assert str(info.value) == "inline code \"c'1\" has no native tag name"


def test_placeholder_tokens_stand_in_the_text() -> None:
    token = {"vemra.placeholder.token": "{VEMRA_P1}", "vemra.placeholder.kind": "printf"}
    tag_map = {"p1": code("p1", TieType.PLACEHOLDER_STANDALONE, None, "%s", token)}
    parts: list[Any] = [TextPart("Hi "), CodePart("p1"), TextPart("!")]
    assert _render_native_fragment("Hi {VEMRA_P1}!", parts, tag_map, "") == "Hi %s!"
    with pytest.raises(TagIntegrityError):
        _render_native_fragment("Hi !", parts, tag_map, "")


# Rendering, by input format


@pytest.mark.parametrize(
    ("input_format", "tie", "expected"),
    [
        # TMX: hi and sub enclose text; everything else is a whole element.
        ("tmx", code("1", TieType.CUSTOM_OPEN, "bpt", "<b>", {"i": "1"}), '<bpt i="1">&lt;b&gt;</bpt>'),
        ("tmx", code("2", TieType.CUSTOM_CLOSE, "ept", "</b>", {"i": "1"}), '<ept i="1">&lt;/b&gt;</ept>'),
        ("tmx", code("3", TieType.CUSTOM_OPEN, "hi", None, {"type": "bold"}), '<hi type="bold">'),
        ("tmx", code("4", TieType.CUSTOM_CLOSE, "hi", None, {"type": "bold"}), "</hi>"),
        ("tmx", code("5", TieType.CUSTOM_OPEN, "sub"), "<sub>"),
        ("tmx", code("6", TieType.CUSTOM_STANDALONE, "ph", None, {"x": "1"}), '<ph x="1"/>'),
        ("tmx", code("7", TieType.CUSTOM_OPEN, "g", None, {"id": "1"}), '<g id="1"/>'),
        ("tmx", code("8", TieType.CUSTOM_STANDALONE, "hi"), "<hi>"),
        # XLIFF: g, mrk, pc and sub enclose; XLIFF's own inline codes are whole elements.
        ("xliff", code("1", TieType.CUSTOM_OPEN, "g", None, {"id": "1"}), '<g id="1">'),
        ("xliff", code("2", TieType.CUSTOM_CLOSE, "g", None, {"id": "1"}), "</g>"),
        ("xliff", code("3", TieType.CUSTOM_STANDALONE, "x", None, {"id": "3"}), '<x id="3"/>'),
        ("xliff", code("4", TieType.CUSTOM_STANDALONE, "ph", "<br/>", {"id": "4"}), '<ph id="4">&lt;br/&gt;</ph>'),
        ("xliff", code("5", TieType.CUSTOM_OPEN, "bpt", "<b>", {"id": "5"}), '<bpt id="5">&lt;b&gt;</bpt>'),
        ("xliff", code("6", TieType.CUSTOM_OPEN, "pc", None, {"id": "6"}), '<pc id="6">'),
        ("xliff", code("7", TieType.CUSTOM_CLOSE, "mrk"), "</mrk>"),
        ("xliff", code("8", TieType.CUSTOM_STANDALONE, "mrk"), "<mrk>"),
        (
            "xliff",
            code("9", TieType.CUSTOM_OPEN, "h:b", None, {"class": "k"}, declared("h=" + XHTML)),
            '<h:b class="k">',
        ),
        ("xliff", code("10", TieType.CUSTOM_CLOSE, "h:b", None, {}, declared("h=" + XHTML)), "</h:b>"),
        # A foreign prefix makes even an inline-code name a container.
        ("xliff", code("11", TieType.CUSTOM_OPEN, "h:ph", None, {}, declared("h=" + XHTML)), "<h:ph>"),
        # Prefixed XLIFF elements are judged by their local name.
        ("xliff", code("12", TieType.CUSTOM_OPEN, "x:bpt", "<i>", {}, declared("x=" + XLIFF_12)), "<x:bpt>&lt;i&gt;</x:bpt>"),
        ("xliff", code("13", TieType.CUSTOM_OPEN, "x:span", None, {}, declared("x=" + XLIFF_12)), "<x:span>"),
        # An undeclared prefix counts as no namespace.
        ("xliff", code("14", TieType.CUSTOM_OPEN, "q:ph", None, {}, declared("h=" + XHTML)), "<q:ph/>"),
        ("xliff", code("15", TieType.CUSTOM_OPEN, "q:b"), "<q:b>"),
        # Codes that are neither begin nor end codes never enclose.
        ("xliff", code("16", TieType.CUSTOM_STANDALONE, "h:b", None, {}, declared("h=" + XHTML)), "<h:b/>"),
        ("xliff", code("17", TieType.CUSTOM_STANDALONE, "span", "t"), "<span>t</span>"),
        # HTML: begin and end codes are start and end tags whatever their name.
        ("html", code("1", TieType.B_OPEN, "b", "<b>", {"class": "k"}), '<b class="k">'),
        ("html", code("2", TieType.B_CLOSE, "b", "</b>"), "</b>"),
        ("html", code("3", TieType.BR, "br"), "<br/>"),
        ("html", code("4", TieType.IMG, "img", None, {"src": "a.png", "alt": 'say "hi"'}), '<img src="a.png" alt="say &quot;hi&quot;"/>'),
        ("html", code("5", TieType.CUSTOM_STANDALONE, "span", "x<y"), "<span>x&lt;y</span>"),
        ("html", code("6", TieType.CUSTOM_OPEN, "hi"), "<hi>"),
        ("html", code("7", TieType.CUSTOM_STANDALONE, "mrk"), "<mrk>"),
        # Any other format: only the container names enclose; begin and end codes are elements.
        ("", code("1", TieType.B_OPEN, "b", "<b>"), "<b>&lt;b&gt;</b>"),
        ("", code("2", TieType.B_CLOSE, "b"), "<b/>"),
        ("", code("3", TieType.CUSTOM_OPEN, "hi"), "<hi>"),
        ("", code("4", TieType.CUSTOM_CLOSE, "x:g"), "</x:g>"),
        ("po", code("5", TieType.CUSTOM_OPEN, "pc"), "<pc>"),
        ("HTML", code("6", TieType.B_OPEN, "b"), "<b/>"),
    ],
)
def test_render_native_code(input_format: str, tie: TieData, expected: str) -> None:
    assert _render_native_code(tie, input_format) == expected


@pytest.mark.parametrize(
    ("input_format", "tag_map", "parts", "text", "expected"),
    [
        (
            "tmx",
            {
                "1": code("1", TieType.CUSTOM_OPEN, "bpt", "<b>", {"i": "1"}),
                "2": code("2", TieType.CUSTOM_CLOSE, "ept", "</b>", {"i": "1"}),
                "3": code("3", TieType.CUSTOM_OPEN, "hi", None, {"type": "x"}),
                "4": code("4", TieType.CUSTOM_CLOSE, "hi"),
            },
            [CodePart("1"), TextPart("bold"), CodePart("2"), TextPart(" & "), CodePart("3"), TextPart("hi"), CodePart("4")],
            "bold & hi",
            '<bpt i="1">&lt;b&gt;</bpt>bold<ept i="1">&lt;/b&gt;</ept> &amp; <hi type="x">hi</hi>',
        ),
        (
            "xliff",
            {
                "g": code("g", TieType.CUSTOM_OPEN, "g", None, {"id": "1", "ctype": "bold"}),
                "x": code("x", TieType.CUSTOM_STANDALONE, "x", None, {"id": "2"}),
                "/g": code("/g", TieType.CUSTOM_CLOSE, "g"),
            },
            [TextPart("1 < 2 "), CodePart("g"), TextPart("B"), CodePart("x"), CodePart("/g")],
            "1 < 2 B",
            '1 &lt; 2 <g id="1" ctype="bold">B<x id="2"/></g>',
        ),
        (
            "html",
            {
                "a": code("a", TieType.A_OPEN, "a", "<a href='x'>", {"href": "x?a=1&b=2"}),
                "/a": code("/a", TieType.A_CLOSE, "a", "</a>"),
                "br": code("br", TieType.BR, "br"),
            },
            [CodePart("a"), TextPart("link"), CodePart("/a"), CodePart("br"), TextPart(">")],
            "link>",
            '<a href="x?a=1&amp;b=2">link</a><br/>&gt;',
        ),
        (
            "",
            {"1": code("1", TieType.CUSTOM_STANDALONE, None, "{name}")},
            [TextPart("Hello "), CodePart("1")],
            "Hello ",
            "Hello {name}",
        ),
    ],
    ids=["tmx", "xliff", "html", "empty"],
)
def test_render_fragment_per_format(
    input_format: str, tag_map: dict[str, TieData], parts: list[Any], text: str, expected: str
) -> None:
    assert _render_native_fragment(text, parts, tag_map, input_format) == expected


# Attributes and namespaces


def test_attributes_in_order_with_hidden_ones_left_out() -> None:
    attributes = {
        "z": "1",
        "vemra.placeholder.token": "{VEMRA_P1}",
        "a": "2",
        "vemra.placeholder.": "x",
        "vemra.placeholders": "kept",
    }
    assert _render_attributes(attributes, {}) == ' z="1" a="2" vemra.placeholders="kept"'
    assert _render_attributes({}, {}) == ""
    assert _render_attributes({"vemra.placeholder.kind": "x"}, {}) == ""


@pytest.mark.parametrize(
    ("value", "expected"),
    [
        ('both "double" and \'single\'', ' t="both &quot;double&quot; and &#x27;single&#x27;"'),
        ("a & b < c > d", ' t="a &amp; b &lt; c &gt; d"'),
        ("&quot;", ' t="&amp;quot;"'),
        ("", ' t=""'),
    ],
)
def test_attribute_values_are_escaped(value: str, expected: str) -> None:
    assert _render_attributes({"t": value}, {}) == expected


@pytest.mark.parametrize(
    ("name", "namespaces", "expected"),
    [
        ("{" + XML + "}lang", {}, "xml:lang"),
        ("{" + XML + "}space", {"x": XML}, "xml:space"),
        ("{" + XHTML + "}class", {"a": "urn:other", "h": XHTML, "k": XHTML}, "h:class"),
        ("{" + XHTML + "}class", {"a": "urn:other"}, "class"),
        ("{urn:a}{b}c", {"p": "urn:a"}, "p:{b}c"),
        ("{}local", {"e": ""}, "e:local"),
        ("plain", {"p": "urn:a"}, "plain"),
        ("p:name", {"p": "urn:a"}, "p:name"),
        ("{unclosed", {}, "{unclosed"),
    ],
)
def test_attribute_name(name: str, namespaces: dict[str, str], expected: str) -> None:
    assert _attribute_name(name, namespaces) == expected


def test_braced_names_lose_their_namespace_without_the_marker_line() -> None:
    tie = code(
        "1",
        TieType.CUSTOM_STANDALONE,
        "ph",
        None,
        {"{" + XHTML + "}class": "k", "{" + XML + "}lang": "de"},
        "h=" + XHTML,
    )
    assert _render_native_code(tie, "xliff") == '<ph class="k" xml:lang="de"/>'
    tie.attribute_data = declared("h=" + XHTML)
    assert _render_native_code(tie, "xliff") == '<ph h:class="k" xml:lang="de"/>'


@pytest.mark.parametrize(
    ("attribute_data", "expected"),
    [
        ("", {}),
        ("h=" + XHTML, {}),
        ("vemra:xml-namespaces", {}),
        (" vemra:xml-namespaces\nh=x", {}),
        ("vemra:xml-namespaces\n", {}),
        ("vemra:xml-namespaces\nh=" + XHTML, {"h": XHTML}),
        ("vemra:xml-namespaces\na=urn:1\r\nb=urn:2\rc=urn:3\x0bd=urn:4\u2028e=urn:5", {"a": "urn:1", "b": "urn:2", "c": "urn:3", "d": "urn:4", "e": "urn:5"}),
        ("vemra:xml-namespaces\na=urn:1\na=urn:2", {"a": "urn:2"}),
        ("vemra:xml-namespaces\n=urn:1\nb=\nc\n\nd=urn:x=y", {"d": "urn:x=y"}),
    ],
    ids=["empty", "no-marker", "marker-alone", "marker-not-first", "nothing-declared", "one", "line-breaks", "later-wins", "skipped-lines"],
)
def test_xml_namespaces(attribute_data: str, expected: dict[str, str]) -> None:
    found = _xml_namespaces(attribute_data)
    assert found == expected
    assert list(found) == list(expected)


@pytest.mark.parametrize(
    ("input_format", "tie", "namespaces", "expected"),
    [
        ("tmx", code("1", TieType.CUSTOM_OPEN, "x:hi"), {}, True),
        ("tmx", code("1", TieType.CUSTOM_OPEN, "g"), {}, False),
        ("xliff", code("1", TieType.CUSTOM_STANDALONE, "sub"), {}, True),
        ("xliff", code("1", TieType.CUSTOM_STANDALONE, "span"), {}, False),
        ("xliff", code("1", TieType.CUSTOM_CLOSE, "span"), {}, True),
        ("xliff", code("1", TieType.CUSTOM_CLOSE, "ept"), {}, False),
        ("xliff", code("1", TieType.CUSTOM_CLOSE, "h:ept"), {"h": XHTML}, True),
        ("xliff", code("1", TieType.CUSTOM_CLOSE, "h:ept"), {"h": "urn:oasis:names:tc:xliff:document:2.0"}, False),
        ("xliff", code("1", TieType.CUSTOM_CLOSE, "h:ept"), {"h": "urn:oasis:names:tc:xliff:documents"}, True),
        ("xliff", code("1", TieType.CUSTOM_OPEN, None), {}, True),
        ("html", code("1", TieType.B_OPEN, "b"), {}, False),
        ("html", code("1", TieType.CUSTOM_OPEN, "pc"), {}, True),
        ("", code("1", TieType.CUSTOM_OPEN, None), {}, False),
        ("Xliff", code("1", TieType.CUSTOM_STANDALONE, "g"), {}, True),
        ("Xliff", code("1", TieType.CUSTOM_CLOSE, "span"), {}, False),
    ],
)
def test_structural_containers(
    input_format: str, tie: TieData, namespaces: dict[str, str], expected: bool
) -> None:
    assert _is_structural_container(tie, input_format, namespaces) is expected


# Values of the wrong type


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("call", "message"),
    [
        (lambda: _render_native_fragment("a", ["a"], {}, ""), "union[vemra.data.structure.TextPart, vemra.data.structure.CodePart] object expected; got str"),
        (lambda: _render_native_fragment("", [CodePart("1")], {"1": "x"}, ""), "vemra.data.tag_types.TieData or None object expected; got str"),
        (lambda: _render_attributes({"a": 1}, {}), "str object expected; got int"),
        (lambda: _render_attributes({1: "a"}, {}), "tuple[str, object] object expected; got tuple[int, str]"),
        (lambda: _attribute_name("{urn:a}b", {"p": 1}), "str object expected; got int"),
        (lambda: _raw_source("text", ""), "vemra.data.structure.Data object expected; got str"),
        (lambda: _raw_target(Data("s"), "t", "t", ""), "vemra.data.structure.TargetData or None object expected; got str"),
        (lambda: _xml_namespaces(None), "str object expected; got None"),
    ],
    ids=["part", "tie", "attribute-value", "attribute-name", "namespace-uri", "data", "selected", "attribute-data"],
)
def test_wrong_types(call: Any, message: str) -> None:
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


# Through the row generator


def tagged_unit() -> Data:
    source_map = {"1": code("1", TieType.CUSTOM_OPEN, "g", None, {"id": "1"}), "2": code("2", TieType.CUSTOM_CLOSE, "g")}
    target_map = {"1": code("1", TieType.CUSTOM_STANDALONE, "x", None, {"id": "9"})}
    return Data(
        "A & B",
        target="C",
        tags=Tags(source_map, target_map, [CodePart("1"), TextPart("A & B"), CodePart("2")], [TextPart("C"), CodePart("1")]),
        targets={"de": TargetData("D < E", tags=TargetTags({"p": code("p", TieType.CUSTOM_STANDALONE, "ph", "&")}, [TextPart("D < E"), CodePart("p")]))},
    )


@pytest.mark.parametrize(
    ("input_format", "strings", "expected"),
    [
        ("xliff", StringMode.RAW, [('<g id="1">A &amp; B</g>', 'C<x id="9"/>'), ('<g id="1">A &amp; B</g>', "D &lt; E<ph>&amp;</ph>")]),
        ("html", StringMode.RAW, [('<g id="1">A &amp; B</g>', 'C<x id="9"/>'), ('<g id="1">A &amp; B</g>', "D &lt; E<ph>&amp;</ph>")]),
        ("tmx", StringMode.RAW, [('<g id="1"/>A &amp; B<g/>', 'C<x id="9"/>'), ('<g id="1"/>A &amp; B<g/>', "D &lt; E<ph>&amp;</ph>")]),
        ("xliff", StringMode.SANITIZED, [("A & B", "C"), ("A & B", "D < E")]),
    ],
)
def test_raw_rows(input_format: str, strings: StringMode, expected: list[tuple[str, str]]) -> None:
    document = StreamingStructure("en", "fr", iter([("u", tagged_unit())]), extensions={"input_format": input_format})
    found = list(iter_structure_rows(document, fields=(DictField.SOURCE, DictField.TARGET), strings=strings))
    assert [(row["source"], row["target"]) for row in found] == expected


def test_raw_strings_only_for_requested_fields(counting_source: Any) -> None:
    stale = tagged_unit()
    stale.source = "edited"
    stale.target = "edited"
    document = StreamingStructure("en", None, iter([("u", stale)]))
    fields = (DictField.UNIT_ID, DictField.TARGET_LOCALE)
    found = list(iter_structure_rows(document, fields=fields, strings=StringMode.RAW))
    assert found == [{"unit_id": "u", "target_locale": ""}, {"unit_id": "u", "target_locale": "de"}]
    source = counting_source([("u", stale)])
    rows = iter_structure_rows(StreamingStructure("en", None, source), fields=(DictField.TARGET,), strings=StringMode.RAW)
    with pytest.raises(TagIntegrityError) as info:
        next(rows)
    assert str(info.value) == STALE and source.closes == 1


def test_document_without_input_format_renders_as_any_other_format() -> None:
    document = StreamingStructure("en", None, iter([("u", tagged_unit())]))
    found = list(iter_structure_rows(document, fields=(DictField.SOURCE,), strings=StringMode.RAW))
    assert found[0] == {"source": '<g id="1">A &amp; B</g>'}
