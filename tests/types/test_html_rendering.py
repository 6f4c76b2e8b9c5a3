from __future__ import annotations

import html
from collections.abc import Callable
from html.parser import HTMLParser
from typing import Any

import pytest

from vemra.types.content import (
    InlineCode,
    InlineCodeKind,
    InlineSemantic,
    Segment,
    TagIntegrityError,
    TagSyntax,
    UnsupportedTagPolicy,
    render_segment,
)

OPEN, CLOSE, STANDALONE = InlineCodeKind.OPEN, InlineCodeKind.CLOSE, InlineCodeKind.STANDALONE
GENERIC = InlineSemantic.GENERIC
ALLOWED = {
    "abbr", "b", "bdi", "bdo", "cite", "code", "data", "dfn", "i", "kbd", "mark", "q", "rp",
    "rt", "ruby", "s", "samp", "small", "span", "sub", "sup", "time", "u", "wbr",
}  # fmt: skip
BY_SEMANTIC = {
    InlineSemantic.STRONG: "strong",
    InlineSemantic.EMPHASIS: "em",
    InlineSemantic.LINK: "a",
    InlineSemantic.LINE_BREAK: "br",
    InlineSemantic.IMAGE: "img",
    InlineSemantic.VARIABLE: "var",
}


def html_of(segment: Segment, policy: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR) -> str:
    # Rendered for an HTML destination from codes read elsewhere unless a code says HTML.
    return render_segment(
        segment, TagSyntax.HTML, unsupported_tags=policy, native_syntax=TagSyntax.TMX_14
    )


@pytest.mark.parametrize(
    ("fields", "expected"),
    [
        # The semantic decides the element, whatever the native name.
        (dict(kind=OPEN, semantic=InlineSemantic.STRONG, name="b"), "<strong>"),
        (dict(kind=CLOSE, semantic=InlineSemantic.STRONG, name="b"), "</strong>"),
        (dict(kind=STANDALONE, semantic=InlineSemantic.LINE_BREAK, name="x"), "<br>"),
        (dict(kind=STANDALONE, semantic=InlineSemantic.IMAGE, name="ph"), "<img>"),
        (dict(kind=OPEN, semantic=InlineSemantic.EMPHASIS, name="i"), "<em>"),
        (dict(kind=OPEN, semantic=InlineSemantic.LINK, name="a"), "<a>"),
        (dict(kind=CLOSE, semantic=InlineSemantic.VARIABLE, name="var"), "</var>"),
        # Otherwise the lower-cased native name, when it is allowed.
        *((dict(kind=OPEN, name=name), f"<{name}>") for name in sorted(ALLOWED)),
        (dict(kind=OPEN, name="SPAN"), "<span>"),
        (dict(kind=CLOSE, name="Sub"), "</sub>"),
        (dict(kind=STANDALONE, name="wbr"), "<wbr>"),
        (dict(kind=InlineCodeKind.ISOLATED_OPEN, name="u"), "<u>"),
        (dict(kind=InlineCodeKind.ISOLATED_CLOSE, name="u"), "<u>"),
        (dict(kind=InlineCodeKind.ANNOTATION_OPEN, name="mark"), "<mark>"),
        (dict(kind=InlineCodeKind.ANNOTATION_CLOSE, name="mark"), "<mark>"),
        (
            dict(kind=InlineCodeKind.ANNOTATION_OPEN, semantic=InlineSemantic.ANNOTATION, name="q"),
            "<q>",
        ),
        # An interchange wrapper stands for the element in its payload.
        (dict(kind=OPEN, name="bpt", payload="<span>"), "<span>"),
        (dict(kind=OPEN, name="bpt", payload='<span class="x" onclick="y">'), "<span>"),
        (dict(kind=CLOSE, name="EPT", payload="</SPAN >"), "</span>"),
        (dict(kind=STANDALONE, name="ph", payload=" \n<wbr/>\t"), "<wbr>"),
        (dict(kind=STANDALONE, name="x", payload="\x1c<wbr>\x1f\u2003"), "<wbr>"),
        (dict(kind=OPEN, name="it", payload="<code\nid=a>"), "<code>"),
        *(
            (dict(kind=OPEN, name=name, payload="<b>"), "<b>")
            for name in ("bx", "ec", "ex", "sc", "ut")
        ),
    ],
)
def test_allowed_elements(
    one_code: Callable[..., Segment], fields: dict[str, Any], expected: str
) -> None:
    fields.setdefault("semantic", GENERIC)
    fields.setdefault("syntax", TagSyntax.TMX_14)
    assert html_of(one_code(**fields)) == expected


@pytest.mark.parametrize(
    ("name", "payload"),
    [
        ("div", None),
        ("script", None),
        ("SCRIPT", None),
        ("strong", None),  # reachable only through the semantic
        ("a", None),
        ("br", None),
        ("img", None),
        ("em", None),
        ("var", None),
        ("ph", "{0}"),
        ("ph", None),
        ("ph", ""),
        ("bpt", "<div>"),
        ("bpt", "<span>text</span>"),
        ("bpt", "<b><i>"),
        ("bpt", "<1b>"),
        ("bpt", "< b>"),
        ("ph", "<img src=x onerror=alert(1)>"),
        ("bpt", "<script>"),
        ("g", "<b>"),  # not a wrapper: the payload is not read
        ("", None),
        ("spaN\u0130", None),
    ],
)
def test_elements_that_go_to_the_policy(
    one_code: Callable[..., Segment], name: str, payload: str | None
) -> None:
    segment = one_code(code_id="c1", name=name, payload=payload, syntax=TagSyntax.TMX_14)
    assert html_of(segment, UnsupportedTagPolicy.DROP) == ""
    assert html_of(segment, UnsupportedTagPolicy.PLACEHOLDER) == '&lt;vemra-code id="c1"/&gt;'
    with pytest.raises(TagIntegrityError) as info:
        html_of(segment)
    assert str(info.value) == f"Inline code 'c1' ({name!r}) cannot be represented as html"


def test_error_names_the_native_name_as_stored(one_code: Callable[..., Segment]) -> None:
    with pytest.raises(TagIntegrityError) as info:
        html_of(one_code(code_id="c1", name="DIV"))
    assert str(info.value) == "Inline code 'c1' ('DIV') cannot be represented as html"


@pytest.mark.parametrize(
    ("attributes", "expected"),
    [
        ((("Title", "Hello"),), ' title="Hello"'),
        ((("class", "a"), ("lang", "de")), ' class="a" lang="de"'),
        ((("title", "&\"'<>"),), ' title="&amp;&quot;&#x27;&lt;&gt;"'),
        ((("onclick", "x"), ("OnLoad", "x"), ("onmouseover", "x"), ("on", "x")), ""),
        ((("style", "x"), ("STYLE", "x"), ("Style", "x")), ""),
        ((("xmlns:x", "u"), ("xmlns", "u"), ("XMLNS:svg", "u")), ""),
        ((("href", "page.html"),), ' href="page.html"'),
        ((("HREF", "https://example.org/?a=1&b=2"),), ' href="https://example.org/?a=1&amp;b=2"'),
        (
            (("src", "data:image/png;base64,iVBORw0KGgo="),),
            ' src="data:image/png;base64,iVBORw0KGgo="',
        ),
        ((("href", "JavaScript:alert(1)"),), ""),
        ((("href", "java script:alert(1)"),), ""),
        ((("href", "java\nscript:alert(1)"),), ""),
        ((("href", "\tjavascript:x"),), ""),
        ((("src", "vbscript:msgbox(1)"),), ""),
        ((("src", "data:text/html,<script>alert(1)</script>"),), ""),
        ((("src", "data:text/html;base64,PHNjcmlwdD4="),), ""),
        # A URL that merely mentions a scheme is fine.
        ((("href", "page.html?next=javascript:x"),), ' href="page.html?next=javascript:x"'),
        ((("title", "javascript:x"),), ' title="javascript:x"'),
        # DEL is no C0 control: browsers keep it, and no scheme can start with it.
        ((("href", "\x7fjavascript:x"),), ' href="\x7fjavascript:x"'),
        # Attributes keep their order; the namespace is not written.
        ((("b", "2"), ("a", "1"), ("b", "3")), ' b="2" a="1" b="3"'),
    ],
)
def test_attributes_of_codes_read_from_html(
    one_code: Callable[..., Segment], attributes: tuple[tuple[str, str], ...], expected: str
) -> None:
    segment = one_code(kind=OPEN, name="span", syntax=TagSyntax.HTML, attributes=attributes)
    assert html_of(segment) == "<span" + expected + ">"
    # Codes read from any other markup carry no attributes into HTML.
    other = one_code(kind=OPEN, name="span", syntax=TagSyntax.XLIFF_12, attributes=attributes)
    assert html_of(other) == "<span>"


def test_full_unicode_lower_casing_of_names(one_code: Callable[..., Segment]) -> None:
    segment = one_code(kind=OPEN, name="SPAN", syntax=TagSyntax.HTML, attributes=(("TİTLE", "x"),))
    assert html_of(segment) == '<span ti̇tle="x">'


def test_html_codes_with_markup_pass_through(one_code: Callable[..., Segment]) -> None:
    # Markup read from the HTML document itself is written back as it was read.
    segment = one_code(
        kind=STANDALONE, name="img", syntax=TagSyntax.HTML, payload='<img src="a.png" alt=x>'
    )
    assert render_segment(segment, TagSyntax.HTML, native_syntax=TagSyntax.HTML) == (
        '<img src="a.png" alt=x>'
    )


# Hostile codes: each is rendered under every policy and must come out inert.

URL_TRICKS = [
    "javascript:alert(1)",
    "JAVASCRIPT:alert(1)",
    "JaVaScRiPt:alert(1)",
    " javascript:alert(1)",
    "\x01javascript:alert(1)",
    "\x00javascript:alert(1)",
    "\x1b\x1ejavascript:alert(1)",
    "\x08\x01 \x1f javascript:alert(1)",
    "\u00a0javascript:alert(1)",
    "\u2028javascript:alert(1)",
    "java\tscript:alert(1)",
    "java\r\nscript:alert(1)",
    "javascript\n:alert(1)",
    "&#106;avascript:alert(1)",
    "&#x6A;avascript:alert(1)",
    "javascript&colon;alert(1)",
    "javascript&#58;alert(1)",
    "vbscript:msgbox(1)",
    "\x02VBScript:msgbox(1)",
    "data:text/html,<script>alert(1)</script>",
    "DATA:TEXT/HTML;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==",
    " data:text/html,x",
    "\x0cdata:text/html,x",
    "\x03data : text/html,x",
]

XSS = [
    # Elements that run script, by name, by wrapper payload or by semantic.
    *(
        dict(name=name, syntax=syntax, payload=payload)
        for name, payload in [
            ("script", None),
            ("ScRiPt", None),
            ("iframe", None),
            ("svg", None),
            ("object", None),
            ("style", None),
            ("ph", "<script>alert(1)</script>"),
            ("bpt", "<script>"),
            ("bpt", "<SCRIPT SRC=//x.js>"),
            ("ph", "<img src=x onerror=alert(1)>"),
            ("ph", "<svg onload=alert(1)>"),
            ("bpt", "<iframe src=javascript:alert(1)>"),
            ("ph", "<span onmouseover=alert(1)>"),
            ("bpt", '<a href="javascript:alert(1)">'),
        ]
        for syntax in (TagSyntax.TMX_14, TagSyntax.XLIFF_20)
    ),
    dict(
        name="a",
        semantic=InlineSemantic.LINK,
        syntax=TagSyntax.XLIFF_12,
        payload='<a href="javascript:x">',
        attributes=(("href", "javascript:alert(1)"),),
    ),
    # Event handlers and styles on allowed elements read from HTML.
    dict(name="b", attributes=(("onclick", "alert(1)"),)),
    dict(name="b", attributes=(("ONCLICK", "alert(1)"),)),
    dict(name="b", attributes=(("OnMouseOver", "alert(1)"),)),
    dict(name="span", attributes=(("style", "background:url(javascript:alert(1))"),)),
    dict(name="span", attributes=(("STYLE", "x:expression(alert(1))"),)),
    dict(name="span", attributes=(("xmlns:ev", "http://www.w3.org/2001/xml-events"),)),
    # Attribute names that would end the name and start an event handler.
    dict(name="b", attributes=(("x onclick", "alert(1)"),)),
    dict(name="b", attributes=(("x\tonclick", "alert(1)"),)),
    dict(name="b", attributes=(("x\nonclick", "alert(1)"),)),
    dict(name="b", attributes=(("x/onclick", "alert(1)"),)),
    dict(name="b", attributes=(("a=b onclick", "alert(1)"),)),
    dict(name="b", attributes=(("\fonclick", "alert(1)"),)),
    dict(name="b", attributes=(("x\x00onclick", "alert(1)"),)),
    dict(name="b", attributes=(('x"onclick', "alert(1)"),)),
    dict(name="b", attributes=(("x>", "<script>alert(1)</script>"),)),
    dict(name="b", attributes=(("", "x"),)),
    # Values that try to leave their quotes.
    dict(name="b", attributes=(("title", '" onclick="alert(1)'),)),
    dict(name="b", attributes=(("title", "' onclick='alert(1)"),)),
    dict(name="b", attributes=(("title", '"><script>alert(1)</script>'),)),
    # Links and images with unsafe URLs, read from HTML.
    *(
        dict(name=name, semantic=semantic, attributes=((attribute, url),))
        for url in URL_TRICKS
        for name, semantic, attribute in [
            ("a", InlineSemantic.LINK, "href"),
            ("A", InlineSemantic.LINK, "HREF"),
            ("img", InlineSemantic.IMAGE, "src"),
            ("img", InlineSemantic.IMAGE, "SrC"),
        ]
    ),
    # An id that tries to break out of the placeholder marker.
    dict(code_id='"/><script>alert(1)</script>', name="div"),
    dict(code_id="x' onload='alert(1)", name="script"),
]

SCRIPT_SCHEMES = ("javascript:", "vbscript:", "data:text/html")


class _Tags(HTMLParser):
    """Every element and attribute a browser-like tokenizer sees, references decoded."""

    def __init__(self) -> None:
        super().__init__(convert_charrefs=True)
        self.elements: list[tuple[str, list[tuple[str, str | None]]]] = []

    def handle_starttag(self, tag: str, attrs: list[tuple[str, str | None]]) -> None:
        self.elements.append((tag, attrs))

    def handle_startendtag(self, tag: str, attrs: list[tuple[str, str | None]]) -> None:
        self.elements.append((tag, attrs))


def _browser_url(value: str) -> str:
    """The URL as a browser reads its scheme: outer C0 controls and spaces gone, no tab or newline."""
    stripped = value.strip("".join(chr(n) for n in range(0x21)))
    return "".join(c for c in stripped if c not in "\t\n\r").lower()


def assert_inert(output: str) -> None:
    assert "<script" not in output.lower()
    parser = _Tags()
    parser.feed(output)
    parser.close()
    for tag, attrs in parser.elements:
        assert tag in ALLOWED or tag in BY_SEMANTIC.values(), output
        for name, value in attrs:
            assert not name.startswith("on") and name not in ("style", "srcdoc"), output
            assert "onclick" not in name and "<" not in name, output
            if name in ("href", "src") and value is not None:
                assert not _browser_url(value).startswith(SCRIPT_SCHEMES), output


@pytest.mark.parametrize("fields", XSS)
def test_hostile_codes_render_inert(
    segment: Callable[..., Segment], code: Callable[..., InlineCode], fields: dict[str, Any]
) -> None:
    fields = dict(fields)
    fields.setdefault("syntax", TagSyntax.HTML)
    fields.setdefault("kind", OPEN)
    hostile = segment("<script>alert('text')</script>", code(**fields), "&lt;script&gt;")
    for policy in UnsupportedTagPolicy:
        try:
            output = html_of(hostile, policy)
        except TagIntegrityError:
            assert policy is UnsupportedTagPolicy.ERROR
            continue
        assert output.startswith("&lt;script&gt;alert('text')&lt;/script&gt;")
        assert output.endswith("&amp;lt;script&amp;gt;")
        assert_inert(output)


@pytest.mark.parametrize("url", URL_TRICKS)
def test_unsafe_urls_are_dropped_whole(one_code: Callable[..., Segment], url: str) -> None:
    link = one_code(
        kind=OPEN,
        name="a",
        semantic=InlineSemantic.LINK,
        attributes=(("href", url), ("title", "kept")),
    )
    if "&" in url:  # written escaped, a reference stays text and cannot spell the scheme
        escaped = html.escape(url, quote=True)
        assert html_of(link) == '<a href="' + escaped + '" title="kept">'
    else:
        assert html_of(link) == '<a title="kept">'


def test_inert_check_sees_what_a_browser_sees() -> None:
    # The check itself must catch the forms it guards against.
    for unsafe in (
        '<b x onclick="alert(1)">',
        '<a href="&#106;avascript:alert(1)">',
        '<a href="\x01javascript:alert(1)">',
        '<img src=" java\tscript:x">',
        "<div>",
    ):
        with pytest.raises(AssertionError):
            assert_inert(unsafe)
