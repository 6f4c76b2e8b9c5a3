from __future__ import annotations

import html
from collections.abc import Callable
from typing import Any

import pytest
from hypothesis import given
from hypothesis import strategies as st

from vemra.data.structure import CodePart, TextPart
from vemra.types.content import (
    InlineCode,
    InlineCodeKind,
    InlineSemantic,
    NativeCode,
    Segment,
    TagIntegrityError,
    TagSyntax,
    UnsupportedTagPolicy,
    iter_rendered,
    render_segment,
)

OPEN, CLOSE, STANDALONE = InlineCodeKind.OPEN, InlineCodeKind.CLOSE, InlineCodeKind.STANDALONE
ERROR, PLACEHOLDER, DROP = (
    UnsupportedTagPolicy.ERROR,
    UnsupportedTagPolicy.PLACEHOLDER,
    UnsupportedTagPolicy.DROP,
)
XML_SYNTAXES = [TagSyntax.TMX_14, TagSyntax.XLIFF_12, TagSyntax.XLIFF_20, TagSyntax.XLIFF_21]


def render(segment: Segment, syntax: TagSyntax, native: TagSyntax, **options: Any) -> str:
    return render_segment(segment, syntax, native_syntax=native, **options)


def test_empty_segment_renders_nothing() -> None:
    for syntax in TagSyntax:
        assert list(iter_rendered(Segment(), syntax, native_syntax=TagSyntax.HTML)) == []
        assert render(Segment(), syntax, TagSyntax.HTML) == ""


@pytest.mark.parametrize(
    ("syntax", "expected"),
    [
        *(
            (s, "a &lt; b &amp; c &gt; \"d\" 'e' &amp;amp; é")
            for s in [TagSyntax.HTML, *XML_SYNTAXES]
        ),
        *(
            (s, "a < b & c > \"d\" 'e' &amp; é")
            for s in [TagSyntax.IDML, TagSyntax.DOCX, TagSyntax.PPTX, TagSyntax.NATIVE]
        ),
    ],
)
def test_text_escaping(syntax: TagSyntax, expected: str) -> None:
    text = Segment([TextPart("a < b & c > \"d\" 'e' &amp; é")])
    assert render(text, syntax, TagSyntax.NATIVE) == expected


# (code fields, destination, expected markup); every code is read from HTML unless said.
MARKUP = [
    # An HTML b start tag read from HTML, with a pair id.
    (dict(code_id="1", kind=OPEN, pair_id="p1", payload="<b>"), TagSyntax.HTML, "<b>"),
    (
        dict(code_id="1", kind=OPEN, pair_id="p1", payload="<b>"),
        TagSyntax.TMX_14,
        '<bpt id="1" rid="p1">&lt;b&gt;</bpt>',
    ),
    (
        dict(code_id="1", kind=OPEN, pair_id="p1", payload="<b>"),
        TagSyntax.XLIFF_12,
        '<bpt id="1" rid="p1">&lt;b&gt;</bpt>',
    ),
    (
        dict(code_id="1", kind=OPEN, pair_id="p1", payload="<b>"),
        TagSyntax.XLIFF_20,
        '<sc id="1" rid="p1"/>',
    ),
    (
        dict(code_id="1", kind=OPEN, pair_id="p1", payload="<b>"),
        TagSyntax.XLIFF_21,
        '<sc id="1" rid="p1"/>',
    ),
    (
        dict(code_id="1", kind=OPEN, pair_id="p1", payload="<b>"),
        TagSyntax.IDML,
        "<CharacterStyleRange>",
    ),
    (
        dict(code_id="2", kind=CLOSE, pair_id="p1", payload="</b>"),
        TagSyntax.TMX_14,
        '<ept id="2" rid="p1">&lt;/b&gt;</ept>',
    ),
    (dict(code_id="2", kind=CLOSE, pair_id="p1"), TagSyntax.XLIFF_20, '<ec id="2" rid="p1"/>'),
    (dict(code_id="2", kind=CLOSE, pair_id="p1"), TagSyntax.IDML, "</CharacterStyleRange>"),
    # Standalone without payload: empty content.
    (dict(code_id="x", kind=STANDALONE, name="br"), TagSyntax.TMX_14, '<ph id="x"></ph>'),
    (
        dict(code_id="x", kind=STANDALONE, name="br", payload=""),
        TagSyntax.XLIFF_12,
        '<ph id="x"></ph>',
    ),
    (dict(code_id="x", kind=STANDALONE), TagSyntax.XLIFF_21, '<ph id="x"/>'),
    (dict(code_id="x", kind=STANDALONE), TagSyntax.IDML, "<CharacterStyleRange/>"),
    # An equivalent text comes after id and rid, escaped with quotes; values are escaped too.
    (
        dict(code_id='a"1', kind=OPEN, pair_id="p&q", equivalent_text='<"it\'s">'),
        TagSyntax.TMX_14,
        '<bpt id="a&quot;1" rid="p&amp;q" equiv-text="&lt;&quot;it&#x27;s&quot;&gt;"></bpt>',
    ),
    (
        dict(code_id="e", kind=STANDALONE, equivalent_text="[x]"),
        TagSyntax.XLIFF_20,
        '<ph id="e" equiv-text="[x]"/>',
    ),
    (
        dict(code_id="e", kind=STANDALONE, payload="{0} & <x/>", syntax=TagSyntax.TMX_14),
        TagSyntax.XLIFF_12,
        '<ph id="e">{0} &amp; &lt;x/&gt;</ph>',
    ),
    # The other kinds become placeholders (IDML: an opening range).
    *(
        (dict(code_id="k", kind=kind, payload="<i>"), syntax, expected)
        for kind in (
            InlineCodeKind.ISOLATED_OPEN,
            InlineCodeKind.ISOLATED_CLOSE,
            InlineCodeKind.ANNOTATION_OPEN,
            InlineCodeKind.ANNOTATION_CLOSE,
        )
        for syntax, expected in (
            (TagSyntax.TMX_14, '<ph id="k">&lt;i&gt;</ph>'),
            (TagSyntax.XLIFF_12, '<ph id="k">&lt;i&gt;</ph>'),
            (TagSyntax.XLIFF_20, '<ph id="k"/>'),
            (TagSyntax.IDML, "<CharacterStyleRange>"),
        )
    ),
    # IDML keeps only attributes named exactly "style".
    (
        dict(kind=OPEN, attributes=(("style", 'Char"Bold'), ("class", "x"), ("Style", "no"))),
        TagSyntax.IDML,
        '<CharacterStyleRange style="Char&quot;Bold">',
    ),
    (
        dict(kind=STANDALONE, attributes=(("style", "a"), ("style", "b"))),
        TagSyntax.IDML,
        '<CharacterStyleRange style="a" style="b"/>',
    ),
    (dict(kind=CLOSE, attributes=(("style", "a"),)), TagSyntax.IDML, "</CharacterStyleRange>"),
    # A payload read in the destination's markup passes verbatim, whatever it holds.
    (
        dict(kind=OPEN, syntax=TagSyntax.TMX_14, payload='<bpt i="1">&lt;b></bpt>'),
        TagSyntax.TMX_14,
        '<bpt i="1">&lt;b></bpt>',
    ),
    (dict(kind=STANDALONE, syntax=TagSyntax.IDML, payload="<Br/>"), TagSyntax.IDML, "<Br/>"),
    (dict(kind=STANDALONE, syntax=TagSyntax.DOCX, payload="<w:br/>"), TagSyntax.DOCX, "<w:br/>"),
    (dict(kind=STANDALONE, syntax=TagSyntax.PPTX, payload=""), TagSyntax.PPTX, ""),
    # ... but only in that very syntax: XLIFF 2.0 codes are re-rendered for XLIFF 2.1.
    (
        dict(code_id="s", kind=STANDALONE, syntax=TagSyntax.XLIFF_20, payload='<ph id="s"/>'),
        TagSyntax.XLIFF_21,
        '<ph id="s"/>',
    ),
    (
        dict(code_id="s", kind=OPEN, syntax=TagSyntax.XLIFF_20, payload='<sc id="9"/>'),
        TagSyntax.XLIFF_21,
        '<sc id="s"/>',
    ),
]


@pytest.mark.parametrize(("fields", "syntax", "expected"), MARKUP)
def test_code_markup(
    segment: Callable[..., Segment],
    code: Callable[..., InlineCode],
    fields: dict[str, Any],
    syntax: TagSyntax,
    expected: str,
) -> None:
    made = code(**fields)
    items = [made]
    if made.pair_id is not None:  # the other half keeps the pair complete
        items.append(code("partner", CLOSE if made.kind is OPEN else OPEN, pair_id=made.pair_id))
    rendered = list(iter_rendered(segment(*items), syntax, native_syntax=TagSyntax.HTML))
    assert rendered[0] == expected


def test_parts_render_in_order_one_string_each(
    segment: Callable[..., Segment], code: Callable[..., InlineCode]
) -> None:
    bold = segment(
        "x<",
        code("o", OPEN, InlineSemantic.STRONG, pair_id="p", payload="<b>"),
        "",
        "y",
        code("c", CLOSE, InlineSemantic.STRONG, pair_id="p", payload="</b>"),
    )
    assert list(iter_rendered(bold, TagSyntax.XLIFF_20, native_syntax=TagSyntax.HTML)) == [
        "x&lt;",
        '<sc id="o" rid="p"/>',
        "",
        "y",
        '<ec id="c" rid="p"/>',
    ]
    assert render(bold, TagSyntax.HTML, TagSyntax.HTML) == "x&lt;<b>y</b>"
    assert render(bold, TagSyntax.NATIVE, TagSyntax.HTML) == "x&lt;<b>y</b>"


def test_native_stands_for_the_native_syntax(one_code: Callable[..., Segment]) -> None:
    tmx = one_code(kind=STANDALONE, syntax=TagSyntax.HTML, payload="<br>")
    assert render(tmx, TagSyntax.NATIVE, TagSyntax.TMX_14) == '<ph id="c1">&lt;br&gt;</ph>'
    passing = one_code(kind=STANDALONE, syntax=TagSyntax.NATIVE, payload="<x/>")
    assert render(passing, TagSyntax.NATIVE, TagSyntax.NATIVE) == "<x/>"
    without_payload = one_code(code_id="n1", kind=STANDALONE, name="x", syntax=TagSyntax.NATIVE)
    with pytest.raises(TagIntegrityError) as info:
        render(without_payload, TagSyntax.NATIVE, TagSyntax.NATIVE)
    assert str(info.value) == "Inline code 'n1' ('x') cannot be represented as native"
    other = one_code(code_id="h", kind=STANDALONE, syntax=TagSyntax.HTML, payload="<br>")
    assert render(other, TagSyntax.NATIVE, TagSyntax.NATIVE, unsupported_tags=DROP) == ""


@pytest.mark.parametrize("syntax", [TagSyntax.DOCX, TagSyntax.PPTX])
@pytest.mark.parametrize(
    ("policy", "expected"),
    [
        (DROP, "a  b"),
        (PLACEHOLDER, 'a &lt;vemra-code id="c1"/&gt; b'),
    ],
)
def test_unsupported_policies(
    segment: Callable[..., Segment],
    code: Callable[..., InlineCode],
    syntax: TagSyntax,
    policy: UnsupportedTagPolicy,
    expected: str,
) -> None:
    read_from_html = segment("a ", code("c1", payload="<br>"), " b")
    assert render(read_from_html, syntax, TagSyntax.HTML, unsupported_tags=policy) == expected


@pytest.mark.parametrize("syntax", [TagSyntax.DOCX, TagSyntax.PPTX])
def test_error_policy_is_the_default(one_code: Callable[..., Segment], syntax: TagSyntax) -> None:
    segment = one_code(code_id="c1", name="b", payload="<b>")
    for options in ({}, {"unsupported_tags": ERROR}):
        with pytest.raises(TagIntegrityError) as info:
            render(segment, syntax, TagSyntax.HTML, **options)
        assert str(info.value) == f"Inline code 'c1' ('b') cannot be represented as {syntax.value}"


@pytest.mark.parametrize(
    ("code_id", "name", "marker", "message"),
    [
        (
            '"><x>',
            "B",
            '&lt;vemra-code id="&quot;&gt;&lt;x&gt;"/&gt;',
            "Inline code '\"><x>' ('B')",
        ),
        ("it's", "n\n", '&lt;vemra-code id="it&#x27;s"/&gt;', "Inline code \"it's\" ('n\\n')"),
        ("日本", "é", '&lt;vemra-code id="日本"/&gt;', "Inline code '日本' ('é')"),
    ],
)
def test_unsupported_codes_are_quoted(
    one_code: Callable[..., Segment], code_id: str, name: str, marker: str, message: str
) -> None:
    segment = one_code(code_id=code_id, name=name)
    assert render(segment, TagSyntax.DOCX, TagSyntax.HTML, unsupported_tags=PLACEHOLDER) == marker
    with pytest.raises(TagIntegrityError) as info:
        render(segment, TagSyntax.DOCX, TagSyntax.HTML)
    assert str(info.value) == message + " cannot be represented as docx"


def test_rendering_is_lazy_and_validates_first(
    segment: Callable[..., Segment], code: Callable[..., InlineCode]
) -> None:
    broken = Segment([TextPart("a"), CodePart("gone")], {})
    parts = iter_rendered(broken, TagSyntax.HTML, native_syntax=TagSyntax.HTML)
    with pytest.raises(TagIntegrityError, match="^Inline code reference 'gone' is dangling$"):
        next(parts)
    with pytest.raises(StopIteration):
        next(parts)
    with pytest.raises(TagIntegrityError):
        render(broken, TagSyntax.IDML, TagSyntax.HTML, unsupported_tags=DROP)
    # Nothing runs before the first request: a segment mended in between renders.
    later = iter_rendered(broken, TagSyntax.HTML, native_syntax=TagSyntax.HTML)
    broken.parts = [TextPart("a")]
    assert list(later) == ["a"]


def test_output_before_an_unsupported_code_is_handed_out(
    segment: Callable[..., Segment], code: Callable[..., InlineCode]
) -> None:
    mixed = segment("before", code("c1"), "after")
    parts = iter_rendered(mixed, TagSyntax.DOCX, native_syntax=TagSyntax.HTML)
    assert next(parts) == "before"
    with pytest.raises(TagIntegrityError):
        next(parts)
    with pytest.raises(TagIntegrityError):
        render(mixed, TagSyntax.DOCX, TagSyntax.HTML)


def test_rendering_is_an_ordinary_generator(segment: Callable[..., Segment]) -> None:
    text = segment("a", "b", "c")
    parts = iter_rendered(text, TagSyntax.HTML, native_syntax=TagSyntax.HTML)
    assert next(parts) == "a"
    assert parts.send("ignored") == "b"  # type: ignore[attr-defined]
    with pytest.raises(KeyError):
        parts.throw(KeyError("into the generator"))  # type: ignore[attr-defined]
    with pytest.raises(StopIteration):
        next(parts)
    closed = iter_rendered(text, TagSyntax.HTML, native_syntax=TagSyntax.HTML)
    assert next(closed) == "a"
    closed.close()  # type: ignore[attr-defined]
    assert list(closed) == []


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("call", "message"),
    [
        (
            lambda: iter_rendered("a", TagSyntax.HTML, native_syntax=TagSyntax.HTML),
            "vemra.types.content.Segment object expected; got str",
        ),
        (
            lambda: iter_rendered(Segment(), "html", native_syntax=TagSyntax.HTML),
            "vemra.types.content.TagSyntax object expected; got str",
        ),
        (
            lambda: iter_rendered(Segment(), TagSyntax.HTML, native_syntax=None),
            "vemra.types.content.TagSyntax object expected; got None",
        ),
        (
            lambda: render_segment(
                Segment(), TagSyntax.HTML, unsupported_tags="drop", native_syntax=TagSyntax.HTML
            ),
            "vemra.types.content.UnsupportedTagPolicy object expected; got str",
        ),
    ],
)
def test_arguments_are_checked_on_the_call(call: Any, message: str) -> None:
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


@pytest.mark.parametrize(
    "call",
    [
        lambda: render_segment(Segment(), TagSyntax.HTML),
        lambda: iter_rendered(Segment(), TagSyntax.HTML, DROP, TagSyntax.HTML),
        lambda: render_segment(Segment(), TagSyntax.HTML, DROP, native_syntax=TagSyntax.HTML),
    ],
)
def test_native_syntax_is_required_and_options_keyword_only(call: Any) -> None:
    with pytest.raises(TypeError):
        call()


@given(st.text())
def test_escaping_is_the_standard_html_escape(value: str) -> None:
    text = Segment([TextPart(value)])
    assert render(text, TagSyntax.XLIFF_12, TagSyntax.HTML) == html.escape(value, quote=False)
    native = NativeCode(TagSyntax.HTML, "b", equivalent_text=value)
    standalone = InlineCode(value, STANDALONE, InlineSemantic.GENERIC, None, None, 0, 0, native)
    quoted = Segment([CodePart(value)], {value: standalone})
    expected = html.escape(value, quote=True)
    assert render(quoted, TagSyntax.XLIFF_20, TagSyntax.HTML) == (
        f'<ph id="{expected}" equiv-text="{expected}"/>'
    )
