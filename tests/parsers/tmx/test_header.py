from __future__ import annotations

import dataclasses
from typing import Any

import pytest
from lxml import etree

from vemra.parsers.tmx.header import TmxHeaderParser
from vemra.parsers.tmx.models import HeaderData, TmxParseMode

PARSER = TmxHeaderParser()


def header(attrs: str = "", body: str = "") -> Any:
    xml = f"<header {attrs}>{body}</header>"
    return etree.fromstring(xml.encode(), etree.XMLParser(resolve_entities=False))


BASE = {"input_format": "tmx", "tool_name": "unknown_origin"}

CASES: list[tuple[str, str, str, HeaderData]] = [
    ("bare", "", "", HeaderData("unknown_origin", "", "", "", BASE)),
    ("empty tool", 'creationtool=""', "", HeaderData("unknown_origin", "", "", "", BASE)),
    (
        "version without tool",
        'creationtoolversion="2.0"',
        "",
        HeaderData(
            "unknown_origin 2.0",
            "",
            "",
            "",
            {**BASE, "tool_version": "2.0"},
        ),
    ),
    (
        "tool with spaces",
        'creationtool="  Tool " creationtoolversion="1"',
        "",
        HeaderData(
            "Tool  1",
            "",
            "",
            "",
            {"input_format": "tmx", "tool_name": "  Tool ", "tool_version": "1"},
        ),
    ),
    (
        "every attribute, in the table's order",
        'o-tmf="abc" segtype="sentence" datatype="plaintext" adminlang="en-US" '
        'creationdate="20240101T000000Z" creationtool="T" srclang="en" tgtlang="de" '
        'changedate="x"',
        "",
        HeaderData(
            "T",
            "20240101T000000Z",
            "en",
            "de",
            {
                "input_format": "tmx",
                "admin_locale": "en-US",
                "data_type": "plaintext",
                "segmentation": "sentence",
                "translation_memory_format": "abc",
                "tool_name": "T",
            },
        ),
    ),
    (
        "empty attributes are absent",
        'datatype="" srclang=""',
        "",
        HeaderData("unknown_origin", "", "", "", BASE),
    ),
    ("all languages", 'srclang="*all*"', "", HeaderData("unknown_origin", "", "", "", BASE)),
    (
        "all languages in capitals",
        'srclang="*ALL*"',
        "",
        HeaderData("unknown_origin", "", "*ALL*", "", BASE),
    ),
    (
        "props and notes",
        "",
        '<prop type="x-Domain">d</prop><prop type="Client Name">ACME</prop><prop>u</prop>'
        "<note>n</note><ude> x </ude>",
        HeaderData(
            "unknown_origin",
            "",
            "",
            "",
            {
                **BASE,
                "property.x_domain": "d",
                "property.client_name": "ACME",
                "property.unknown": "u",
                "property.note": "n",
                "property.ude": " x ",
            },
        ),
    ),
    (
        "a repeated prop keeps its first place",
        "",
        '<prop type="a">1</prop><prop type="b">2</prop><prop type="A">3</prop>',
        HeaderData("unknown_origin", "", "", "", {**BASE, "property.a": "3", "property.b": "2"}),
    ),
    (
        "empty prop kept, empty note dropped",
        "",
        '<prop type="e"/><note/><note></note>',
        HeaderData("unknown_origin", "", "", "", {**BASE, "property.e": ""}),
    ),
    (
        "leading text only, comments and instructions passed over",
        "",
        '<!-- c --><prop type="p">lead<b>inner</b>tail</prop><?pi data?><note><b>x</b></note>',
        HeaderData("unknown_origin", "", "", "", {**BASE, "property.p": "lead"}),
    ),
    (
        "namespaced children by local name",
        'xmlns:v="urn:v"',
        '<v:prop type="k">1</v:prop><v:note>n</v:note>',
        HeaderData("unknown_origin", "", "", "", {**BASE, "property.k": "1", "property.note": "n"}),
    ),
]


@pytest.mark.parametrize(
    ("attrs", "body", "expected"), [case[1:] for case in CASES], ids=[case[0] for case in CASES]
)
def test_parse(attrs: str, body: str, expected: HeaderData) -> None:
    result = PARSER.parse(header(attrs, body))
    assert result == expected
    assert list(result.extensions) == list(expected.extensions)


def test_parser_keeps_nothing_between_headers() -> None:
    first = PARSER.parse(header('creationtool="A"', '<prop type="x">1</prop>'))
    second = PARSER.parse(header())
    assert first.extensions["property.x"] == "1"
    assert second == HeaderData("unknown_origin", "", "", "", BASE)


@pytest.mark.parametrize(
    ("value", "expected"),
    [("x-Domain", "x_domain"), ("Client Name", "client_name"), ("a-b c", "a_b_c"), ("", "")],
)
def test_normalize_key(value: str, expected: str) -> None:
    assert PARSER._normalize_key(value) == expected


@pytest.mark.parametrize(
    ("value", "stored"), [("v", {"k": "v"}), ("", {}), (None, {})], ids=["text", "empty", "none"]
)
def test_add_if_present(value: str | None, stored: dict[str, str]) -> None:
    extensions: dict[str, str] = {}
    PARSER._add_if_present(extensions, "k", value)
    assert extensions == stored


def test_header_data_record() -> None:
    data = HeaderData(origin="o", timestamp="t", srclang="s", tgtlang="g", extensions={"a": "b"})
    assert [f.name for f in dataclasses.fields(HeaderData)] == [
        "origin",
        "timestamp",
        "srclang",
        "tgtlang",
        "extensions",
    ]
    assert data == HeaderData("o", "t", "s", "g", {"a": "b"})
    assert data != HeaderData("o", "t", "s", "x", {"a": "b"})
    assert repr(data) == (
        "HeaderData(origin='o', timestamp='t', srclang='s', tgtlang='g', extensions={'a': 'b'})"
    )
    data.srclang = "en"
    assert data.srclang == "en"


def test_parse_modes() -> None:
    assert [(member.name, member.value) for member in TmxParseMode] == [
        ("FULL", "full"),
        ("TEXT", "text"),
        ("TEXT_WITH_STATUS", "text_status"),
    ]
    assert TmxParseMode("text_status") is TmxParseMode.TEXT_WITH_STATUS
    assert str(TmxParseMode.TEXT) == "text"
    assert TmxParseMode.FULL == "full"
    with pytest.raises(ValueError):
        TmxParseMode("Full")


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("field", "value", "message"),
    [
        ("origin", 1, "str object expected; got int"),
        ("extensions", [], "dict object expected; got list"),
    ],
)
def test_header_data_field_types(field: str, value: object, message: str) -> None:
    data = HeaderData("o", "t", "s", "g", {})
    with pytest.raises(TypeError, match=message):
        setattr(data, field, value)


@pytest.mark.compiled
@pytest.mark.parametrize(
    "call",
    [
        lambda: PARSER._add_if_present([], "k", "v"),  # type: ignore[arg-type]
        lambda: PARSER._add_if_present({}, 1, "v"),  # type: ignore[arg-type]
        lambda: PARSER._add_if_present({}, "k", 1),  # type: ignore[arg-type]
        lambda: PARSER._normalize_key(None),  # type: ignore[arg-type]
    ],
    ids=["extensions", "key", "value", "normalize"],
)
def test_argument_types(call: Any) -> None:
    with pytest.raises(TypeError):
        call()
