"""Malformed TMX/XLIFF documents: each fails with its exact message, whatever the batch size,
and keeps every unit read before the fault."""

from __future__ import annotations

from collections.abc import Callable
from pathlib import Path

import pytest

from vemra import _travex

from .support import read_all, tmx, tu

GOOD = tu("g", ("en", "ok"))

# (case, document, message); every document is TMX unless its root says otherwise.
MALFORMED = [
    (
        "blank_before_declaration",
        ' <?xml version="1.0"?><tmx/>',
        "XML declaration must be the first token and appear only once",
    ),
    (
        "second_declaration",
        '<?xml version="1.0"?><?xml version="1.0"?><tmx/>',
        "XML declaration must be the first token and appear only once",
    ),
    (
        "declaration_after_comment",
        '<!-- c --><?xml version="1.0"?><tmx/>',
        "XML declaration must be the first token and appear only once",
    ),
    (
        "declaration_after_pi",
        '<?pi x?><?xml version="1.0"?><tmx/>',
        "XML declaration must be the first token and appear only once",
    ),
    ("text_after_root", tmx(GOOD) + "junk", "XML document contains text outside the root element"),
    ("text_before_root", "junk" + tmx(GOOD), "XML document contains text outside the root element"),
    (
        "cdata_outside",
        tmx(GOOD) + "<![CDATA[x]]>",
        "XML document contains CDATA outside the root element",
    ),
    (
        "reference_outside",
        tmx(GOOD) + "&amp;",
        "XML document contains an entity reference outside the root element",
    ),
    (
        "element_after_root",
        tmx(GOOD) + "<tmx/>",
        "XML document contains an element after the root element",
    ),
    (
        "element_after_empty_root",
        "<tmx/><x/>",
        "XML document contains an element after the root element",
    ),
    (
        "closing_after_root",
        tmx(GOOD) + "</tmx>",
        "XML document contains an unexpected closing element",
    ),
    (
        "doctype_after_root_start",
        '<tmx version="1.4"><!DOCTYPE tmx></tmx>',
        "XML doctype must appear before the root element and only once",
    ),
    (
        "two_doctypes",
        "<!DOCTYPE tmx><!DOCTYPE tmx><tmx/>",
        "XML doctype must appear before the root element and only once",
    ),
    (
        "cut_inside_unit",
        tmx(GOOD)[: tmx(GOOD).index("</tu>")],
        "XML document ended inside a translation unit",
    ),
    (
        "cut_before_root_end",
        tmx(GOOD)[: tmx(GOOD).index("</tmx>")],
        "XML document ended before the root element was closed",
    ),
    ("nbsp", tmx(tu("a", ("en", "a&nbsp;b"))), "unresolved XML entity reference: &nbsp;"),
    (
        "declared_entity",
        tmx(tu("a", ("en", "&nbsp;"))).replace(
            "\n", '\n<!DOCTYPE tmx [<!ENTITY nbsp "&#160;">]>', 1
        ),
        "unresolved XML entity reference: &nbsp;",
    ),
    (
        "char_ref_1",
        tmx(tu("a", ("en", "&#1;"))),
        "XML character reference contains character U+0001, which is not permitted in XML 1.0",
    ),
    (
        "char_ref_fffe",
        tmx(tu("a", ("en", "&#xFFFE;"))),
        "XML character reference contains character U+FFFE, which is not permitted in XML 1.0",
    ),
    (
        "char_ref_surrogate",
        tmx(tu("a", ("en", "&#xD800;"))),
        "invalid XML character reference: &#xD800; is not a Unicode scalar value",
    ),
    (
        "char_ref_too_big",
        tmx(tu("a", ("en", "&#1114112;"))),
        "invalid XML character reference: &#1114112; is not a Unicode scalar value",
    ),
    (
        "char_ref_not_a_number",
        tmx(tu("a", ("en", "&#x12G;"))),
        "invalid XML character reference: &#x12G; is not a number",
    ),
    (
        "text_fffe",
        tmx(tu("a", ("en", "a\ufffeb"))),
        "XML text contains character U+FFFE, which is not permitted in XML 1.0",
    ),
    (
        "text_control",
        tmx(tu("a", ("en", "ä\x01"))),
        "XML text contains character U+0001, which is not permitted in XML 1.0",
    ),
    (
        "cdata_control",
        tmx(tu("a", ("en", "<![CDATA[\x0b]]>"))),
        "XML CDATA contains character U+000B, which is not permitted in XML 1.0",
    ),
    (
        "attribute_control",
        tmx('<tu tuid="&#2;"/>'),
        "XML attribute value contains character U+0002, which is not permitted in XML 1.0",
    ),
    (
        "attribute_entity",
        tmx('<tu tuid="&nbsp;"/>'),
        'invalid XML: cannot unescape the value of attribute "tuid": unresolved entity reference &nbsp; at line 2, column 58',
    ),
    ("wrong_root_tmx", "<xliff/>", "expected TMX XML root, found xliff"),
    (
        "mismatched_tags",
        tmx('<tu><tuv xml:lang="en"><seg>é</tuv></tu>'),
        'invalid XML: end tag "tuv" does not match the start tag "seg" at line 2, column 77',
    ),
    (
        "duplicate_attribute",
        tmx('<tu tuid="a" tuid="b"/>'),
        'invalid XML: duplicate attribute "tuid" at line 2, column 61',
    ),
    (
        "bare_ampersand",
        tmx(tu("a", ("en", "fish & chips"))),
        "invalid XML: '&' is not followed by a reference ending in ';' at line 2, column 90",
    ),
    (
        "unterminated_comment",
        '<tmx version="1.4"><!-- never',
        "invalid XML: unexpected end of file inside a comment at line 1, column 20",
    ),
]


@pytest.mark.parametrize("batch_size", [1, 2, 256])
@pytest.mark.parametrize(("case", "document", "message"), MALFORMED, ids=[m[0] for m in MALFORMED])
def test_malformed_documents(
    temp_file: Callable[..., Path], case: str, document: str, message: str, batch_size: int
) -> None:
    path = temp_file(document, "doc.xml")
    with pytest.raises(ValueError) as raised:
        reader = _travex.Reader(str(path), "tmx")
        while reader.read_batch(batch_size):
            pass
    assert str(raised.value) == message


def test_a_tmx_root_read_as_xliff(temp_file: Callable[..., Path]) -> None:
    with pytest.raises(ValueError, match="^expected XLIFF XML root, found tmx$"):
        _travex.Reader(str(temp_file("<tmx/>", "doc.xml")), "xliff")


def test_invalid_utf8_in_text_names_its_position(temp_file: Callable[..., Path]) -> None:
    path = temp_file(tmx(tu("a", ("en", "ok"))).encode().replace(b"ok", b"\xc3\xa9\xff"), "doc.xml")
    with pytest.raises(ValueError) as raised:
        read_all(path, "tmx")
    assert (
        str(raised.value)
        == "cannot decode XML text: invalid utf-8 byte sequence at line 2, column 86"
    )


def test_invalid_utf8_where_nothing_reads_it_is_ignored(temp_file: Callable[..., Path]) -> None:
    document = tmx(tu("a", ("en", "ok")).replace("<tu", "<!-- \xff --><tu")).encode("latin-1")
    assert [r[2] for r in read_all(temp_file(document, "doc.xml"), "tmx")] == ["ok"]


def test_unprefixed_and_prefixed_units_are_units(temp_file: Callable[..., Path]) -> None:
    body = '<t:tu xmlns:t="urn:t" tuid="p"><t:tuv xml:lang="en"><t:seg>x</t:seg></t:tuv></t:tu>'
    assert [r[:3] for r in read_all(temp_file(tmx(body), "doc.xml"), "tmx")] == [(False, "p", "x")]


@pytest.mark.parametrize(
    ("content", "expected"),
    [
        (tu("a", ("en", "&#x1F600;")), "\U0001f600"),
        (tu("a", ("en", "&amp;lt;")), "&lt;"),
        (tu("a", ("en", "&lt;&gt;&amp;&apos;&quot;&#65;&#x42;")), "<>&'\"AB"),
        (tu("a", ("en", "a<![CDATA[<&>]]>b")), "a<&>b"),
    ],
)
def test_references_are_resolved_once(
    temp_file: Callable[..., Path], content: str, expected: str
) -> None:
    [record] = read_all(temp_file(tmx(content), "doc.xml"), "tmx", mode="text")
    assert record[2] == expected


def test_comments_and_pis_after_the_root_are_ignored(temp_file: Callable[..., Path]) -> None:
    document = tmx(GOOD) + "<!-- after -- dashes --><?pi data?>\n \t"
    assert [r[1] for r in read_all(temp_file(document, "doc.xml"), "tmx")] == ["g"]
