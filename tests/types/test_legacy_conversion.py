from __future__ import annotations

import html
import re
from typing import Any

import pytest
from hypothesis import given
from hypothesis import strategies as st

from vemra.data.structure import CodePart, TextPart
from vemra.data.tag_types import TieData, TieType
from vemra.types.content import (
    InlineCode,
    InlineCodeKind,
    InlineSemantic,
    Segment,
    TagAttribute,
    TagIntegrityError,
    TagSyntax,
    UnsupportedTagPolicy,
    legacy_parts_match_text,
    render_segment,
    segment_from_legacy,
)

TOKEN = "vemra.placeholder.token"


def tie(tie_id: str = "c1", tie_type: TieType = TieType.B_OPEN, **fields: Any) -> TieData:
    return TieData(tie_id, tie_type, **fields)


@pytest.mark.parametrize(
    ("text", "parts", "tag_map", "expected"),
    [
        ("ab", [TextPart("a"), CodePart("c1"), TextPart("b")], None, True),
        ("ab", [TextPart("a"), CodePart("c1"), TextPart("b")], {}, True),
        ("ab", [TextPart("a"), CodePart("c1"), TextPart("b")], {"c1": tie()}, True),
        ("", [], None, True),
        ("", [CodePart("c1")], {"c1": tie()}, True),
        ("a", [], None, False),
        ("abc", [TextPart("a"), TextPart("b")], None, False),
        ("ab", [TextPart("a"), TextPart("b"), TextPart("")], None, True),
        ("Ab", [TextPart("a"), TextPart("b")], None, False),
        # A projected placeholder takes the room of its token, at its own place.
        (
            "x {P0} y",
            [TextPart("x "), CodePart("p"), TextPart(" y")],
            {"p": tie("p", TieType.PLACEHOLDER_STANDALONE, attributes={TOKEN: "{P0}"})},
            True,
        ),
        (
            "x  y{P0}",
            [TextPart("x "), CodePart("p"), TextPart(" y")],
            {"p": tie("p", TieType.PLACEHOLDER_STANDALONE, attributes={TOKEN: "{P0}"})},
            False,
        ),
        (
            "x  y",
            [TextPart("x "), CodePart("p"), TextPart(" y")],
            {"p": tie("p", TieType.PLACEHOLDER_STANDALONE, attributes={TOKEN: "{P0}"})},
            False,
        ),
        # Without the tag map the token is not known, so the code takes no room.
        (
            "x  y",
            [TextPart("x "), CodePart("p"), TextPart(" y")],
            None,
            True,
        ),
        ("e\u0301", [TextPart("é")], None, False),
    ],
)
def test_legacy_parts_match_text(
    text: str, parts: list[Any], tag_map: dict[str, TieData] | None, expected: bool
) -> None:
    assert legacy_parts_match_text(text, parts, tag_map) is expected


def test_parts_without_codes_give_the_plain_segment() -> None:
    plain = segment_from_legacy("abc", [], {"c1": tie()}, syntax=TagSyntax.HTML)
    assert plain == Segment([TextPart("abc")], {})
    assert segment_from_legacy("", [], {}, syntax=TagSyntax.HTML) == Segment()


@pytest.mark.parametrize("text", ["Hello  world", "Hello world!", "", "hello world"])
def test_stale_parts_give_the_plain_segment(text: str) -> None:
    parts = [TextPart("Hello "), CodePart("c1"), TextPart("world")]
    # The tag map would not even validate: stale parts drop it without a look.
    tag_map = {"c1": tie(), "orphan": tie("orphan")}
    result = segment_from_legacy(text, parts, tag_map, syntax=TagSyntax.TMX_14)
    assert result == Segment([TextPart(text)] if text else [], {})


def test_current_parts_keep_their_records() -> None:
    parts = [TextPart("Hello "), CodePart("c1"), TextPart("world")]
    tag_map = {"c1": tie(tie_type=TieType.BR)}
    result = segment_from_legacy("Hello world", parts, tag_map, syntax=TagSyntax.HTML)
    assert result.parts == parts and result.parts is not parts
    assert all(a is b for a, b in zip(result.parts, parts, strict=True))
    assert list(result.codes) == ["c1"]


def test_a_code_takes_every_field_from_its_tag() -> None:
    entry = TieData(
        "c7",
        TieType.A_OPEN,
        {
            "href": "page.html",
            "vemra.placeholder.kind": "inline",
            "xid": "x9",
            TOKEN: "{P0}",
            "i": "3",
            "equiv-text": "[link]",
        },
        "ignored attribute data",
        12,
        4,
        "p2",
        "link",
        '<a href="page.html">',
    )
    closing = TieData("c8", TieType.A_CLOSE, pair_id="p2")
    result = segment_from_legacy(
        "Go {P0}",
        [TextPart("Go "), CodePart("c7"), CodePart("c8")],
        {"c7": entry, "c8": closing},
        syntax=TagSyntax.XLIFF_12,
    )
    assert result.codes["c7"] == InlineCode(
        "c7",
        InlineCodeKind.OPEN,
        InlineSemantic.LINK,
        "p2",
        "x9",
        12,
        4,
        result.codes["c7"].native,
    )
    native = result.codes["c7"].native
    assert native.syntax is TagSyntax.XLIFF_12 and native.name == "link"
    assert native.namespace is None
    assert native.attributes == (
        TagAttribute(None, "href", "page.html"),
        TagAttribute(None, "xid", "x9"),
        TagAttribute(None, "i", "3"),
        TagAttribute(None, "equiv-text", "[link]"),
    )
    assert native.payload == '<a href="page.html">' and native.equivalent_text == "[link]"


@pytest.mark.parametrize(
    ("tie_type", "original_name", "kind", "semantic", "name"),
    [
        (TieType.B_OPEN, None, InlineCodeKind.OPEN, InlineSemantic.STRONG, "b"),
        (TieType.STRONG_CLOSE, None, InlineCodeKind.CLOSE, InlineSemantic.STRONG, "strong"),
        (TieType.I_OPEN, None, InlineCodeKind.OPEN, InlineSemantic.EMPHASIS, "i"),
        (TieType.EM_CLOSE, None, InlineCodeKind.CLOSE, InlineSemantic.EMPHASIS, "em"),
        (TieType.A_CLOSE, None, InlineCodeKind.CLOSE, InlineSemantic.LINK, "a"),
        (TieType.ABBR_OPEN, None, InlineCodeKind.OPEN, InlineSemantic.GENERIC, "abbr"),
        (TieType.BR, None, InlineCodeKind.STANDALONE, InlineSemantic.LINE_BREAK, "br"),
        (TieType.IMG, "", InlineCodeKind.STANDALONE, InlineSemantic.IMAGE, "img"),
        (TieType.VAR_OPEN, None, InlineCodeKind.OPEN, InlineSemantic.VARIABLE, "var"),
        (TieType.WBR, None, InlineCodeKind.STANDALONE, InlineSemantic.GENERIC, "wbr"),
        (TieType.CUSTOM_CLOSE, "g", InlineCodeKind.CLOSE, InlineSemantic.GENERIC, "g"),
        (TieType.CUSTOM_OPEN, None, InlineCodeKind.OPEN, InlineSemantic.GENERIC, "custom"),
        (
            TieType.PLACEHOLDER_STANDALONE,
            None,
            InlineCodeKind.STANDALONE,
            InlineSemantic.GENERIC,
            "placeholder",
        ),
        (TieType.B_OPEN, "bpt", InlineCodeKind.OPEN, InlineSemantic.STRONG, "bpt"),
    ],
)
def test_tie_types(
    tie_type: TieType,
    original_name: str | None,
    kind: InlineCodeKind,
    semantic: InlineSemantic,
    name: str,
) -> None:
    pair = "p" if tie_type.endswith((".open", ".close")) else None
    codes = {
        "c1": tie("c1", tie_type, original_name=original_name, pair_id=pair),
        "c2": tie("c2", TieType.CUSTOM_STANDALONE, pair_id=pair),
    }
    parts = [CodePart("c1"), CodePart("c2")]
    made = segment_from_legacy("", parts, codes, syntax=TagSyntax.HTML).codes["c1"]
    assert (made.kind, made.semantic, made.native.name) == (kind, semantic, name)


@pytest.mark.parametrize(
    ("attributes", "alignment_id"),
    [
        ({}, None),
        ({"i": "3"}, "3"),
        ({"xid": "", "i": "3"}, "3"),
        ({"xid": "t1", "i": "3"}, "t1"),
        ({"i": "3", "xid": "t1"}, "t1"),
        ({"xid": ""}, None),
        ({"xid": "", "i": ""}, ""),
        ({"i": ""}, ""),
    ],
)
def test_alignment_id(attributes: dict[str, str], alignment_id: str | None) -> None:
    codes = {"c1": tie(tie_type=TieType.BR, attributes=attributes)}
    made = segment_from_legacy("", [CodePart("c1")], codes, syntax=TagSyntax.HTML)
    assert made.codes["c1"].alignment_id == alignment_id


def test_projection_attributes_are_left_out() -> None:
    attributes = {TOKEN: "{P0}", "vemra.placeholder.kind": "runtime", "vemra.placeholders": "kept"}
    codes = {"p": tie("p", TieType.PLACEHOLDER_STANDALONE, attributes=attributes)}
    made = segment_from_legacy("{P0}", [CodePart("p")], codes, syntax=TagSyntax.HTML)
    assert made.codes["p"].native.attributes == (TagAttribute(None, "vemra.placeholders", "kept"),)


@pytest.mark.parametrize(
    ("parts", "tag_map", "message"),
    [
        (
            [TextPart("a"), CodePart("c1")],
            {"c1": tie(tie_type=TieType.BR), "c2": tie("c2", TieType.BR)},
            "Inline codes are not referenced by parts: c2",
        ),
        ([CodePart("gone")], {}, "Inline code reference 'gone' is dangling"),
        (
            [CodePart("c1"), CodePart("c1")],
            {"c1": tie(tie_type=TieType.BR)},
            "Inline code 'c1' is referenced more than once",
        ),
        (
            [CodePart("c1"), CodePart("c2")],
            {"c1": tie(pair_id="p"), "c2": tie("c2", TieType.I_OPEN, pair_id="p")},
            "Inline pair 'p' is incomplete",
        ),
    ],
)
def test_invalid_legacy_codes(parts: list[Any], tag_map: dict[str, TieData], message: str) -> None:
    text = "".join(p.value for p in parts if isinstance(p, TextPart))
    with pytest.raises(TagIntegrityError) as info:
        segment_from_legacy(text, parts, tag_map, syntax=TagSyntax.HTML)
    assert str(info.value) == message


@pytest.mark.parametrize("tag_map", [None, [("c1", tie())]])
def test_codes_need_a_tag_map(tag_map: Any) -> None:
    with pytest.raises(TypeError, match="^Mapping object expected; got "):
        segment_from_legacy("", [CodePart("c1")], tag_map, syntax=TagSyntax.HTML)


@pytest.mark.compiled
@pytest.mark.parametrize(
    "call",
    [
        lambda: segment_from_legacy(b"a", [TextPart("a")], {}, syntax=TagSyntax.HTML),
        lambda: segment_from_legacy("a", [TextPart("a")], {}, syntax="html"),
        lambda: segment_from_legacy("", [CodePart("c1")], {1: tie()}, syntax=TagSyntax.HTML),
        lambda: segment_from_legacy("", [CodePart("c1")], {"c1": "b"}, syntax=TagSyntax.HTML),
        lambda: legacy_parts_match_text(None, []),
        *(
            lambda attributes=attributes: segment_from_legacy(
                "", [CodePart("c1")], {"c1": tie(attributes=attributes)}, syntax=TagSyntax.HTML
            )
            for attributes in (
                {"xid": 1},
                {"i": None},
                {"equiv-text": b"x"},
                {"class": 2},
                {3: "name"},
            )
        ),
        lambda: legacy_parts_match_text(
            "", [CodePart("p")], {"p": tie("p", attributes={TOKEN: 5})}
        ),
    ],
)
def test_refused_values(call: Any) -> None:
    with pytest.raises(TypeError):
        call()


def test_syntax_is_keyword_only() -> None:
    with pytest.raises(TypeError):
        segment_from_legacy("a", [], {}, TagSyntax.HTML)  # type: ignore[misc]


# Legacy text with codes, generated: runs of text and inline tags in any order.

_TEXT = st.text(alphabet=st.characters(codec="utf-8"), max_size=6)
_ATTRIBUTE_NAMES = st.sampled_from(["class", "xid", "i", "equiv-text", "style", "x-data"])
_TIE_TYPES = st.sampled_from(list(TieType))


@st.composite
def legacy_units(draw: st.DrawFn) -> tuple[str, list[Any], dict[str, TieData]]:
    """(text, parts, tag map) of a consistent legacy unit."""
    count = draw(st.integers(0, 5))
    parts: list[Any] = []
    text = ""
    entries: list[tuple[str, TieData]] = []
    for n in range(count + 1):
        run = draw(_TEXT)
        parts.append(TextPart(run))
        text += run
        if n == count:
            break
        code_id = f"c{n}"
        tie_type = draw(_TIE_TYPES)
        if tie_type.endswith((".open", ".close")):
            tie_type = draw(st.sampled_from([TieType.BR, TieType.WBR, TieType.CUSTOM_STANDALONE]))
        attributes = draw(st.dictionaries(_ATTRIBUTE_NAMES, _TEXT, max_size=3))
        if draw(st.booleans()):
            token = "{VEMRA_P" + str(n) + "}"
            attributes[TOKEN] = token
            text += token
        entry = TieData(
            code_id,
            tie_type,
            attributes,
            "",
            draw(st.integers(0, 99)),
            draw(st.integers(0, 99)),
            None,
            draw(st.one_of(st.none(), _TEXT)),
            draw(st.one_of(st.none(), _TEXT)),
        )
        parts.append(CodePart(code_id))
        entries.append((code_id, entry))
    order = draw(st.permutations(entries))
    return text, parts, dict(order)


@given(legacy_units(), st.sampled_from(list(TagSyntax)))
def test_legacy_units_round_trip(
    unit: tuple[str, list[Any], dict[str, TieData]], syntax: TagSyntax
) -> None:
    text, parts, tag_map = unit
    assert legacy_parts_match_text(text, parts, tag_map)
    result = segment_from_legacy(text, parts, tag_map, syntax=syntax)
    assert result.parts == parts
    assert list(result.codes) == list(tag_map)
    for key, entry in tag_map.items():
        made = result.codes[key]
        native = made.native
        # Each code carries its tag back: enough to rebuild the legacy entry.
        rebuilt_attributes = {a.name: a.value for a in native.attributes}
        assert all(a.namespace is None for a in native.attributes)
        assert rebuilt_attributes == {
            k: v for k, v in entry.attributes.items() if not k.startswith("vemra.placeholder.")
        }
        assert list(rebuilt_attributes) == [
            k for k in entry.attributes if not k.startswith("vemra.placeholder.")
        ]
        assert (made.id, made.pair_id, made.text_offset, made.order) == (
            entry.id,
            entry.pair_id,
            entry.position,
            entry.order,
        )
        assert native.payload == entry.original_text and native.syntax is syntax
        assert native.equivalent_text == entry.attributes.get("equiv-text")
        assert native.name == (entry.original_name or entry.type.split(".")[0])
    equivalents = {key: entry.attributes.get("equiv-text", "") for key, entry in tag_map.items()}
    expected_plain = "".join(
        p.value if isinstance(p, TextPart) else equivalents[p.ref] for p in parts
    )
    assert result.plain_text == expected_plain
    # Rendered into a markup with no inline elements, only codes read in it keep their payload.
    rendered = render_segment(
        result, TagSyntax.DOCX, unsupported_tags=UnsupportedTagPolicy.DROP, native_syntax=syntax
    )
    kept = syntax is TagSyntax.DOCX
    assert rendered == "".join(
        p.value if isinstance(p, TextPart) else (tag_map[p.ref].original_text or "") * kept
        for p in parts
    )


@given(legacy_units(), _TEXT)
def test_edited_text_falls_back_to_plain(
    unit: tuple[str, list[Any], dict[str, TieData]], edit: str
) -> None:
    text, parts, tag_map = unit
    edited = text + edit + "\x00"
    result = segment_from_legacy(edited, parts, tag_map, syntax=TagSyntax.HTML)
    assert result == Segment([TextPart(edited)], {})
    assert result.plain_text == edited
    assert html.unescape(render_segment(result, TagSyntax.HTML, native_syntax=TagSyntax.HTML)) == (
        edited
    )


_MESSAGES = re.compile(
    r"Inline code '.*' is referenced more than once"
    r"|Inline code reference '.*' is dangling"
    r"|Inline codes are not referenced by parts: .*"
    r"|Inline pair '.*' is incomplete",
    re.DOTALL,
)


@given(
    st.lists(st.one_of(st.builds(TextPart, _TEXT), st.builds(CodePart, st.sampled_from("abc")))),
    st.dictionaries(
        st.sampled_from("abcd"),
        st.builds(
            TieData,
            st.sampled_from("abcd"),
            _TIE_TYPES,
            pair_id=st.one_of(st.none(), st.sampled_from(["p", "q"])),
        ),
    ),
)
def test_any_legacy_unit_converts_or_raises_the_documented_error(
    parts: list[Any], tag_map: dict[str, TieData]
) -> None:
    text = "".join(p.value for p in parts if isinstance(p, TextPart))
    try:
        result = segment_from_legacy(text, parts, tag_map, syntax=TagSyntax.XLIFF_20)
    except TagIntegrityError as error:
        assert _MESSAGES.fullmatch(str(error)), str(error)
        return
    result.validate()
    assert result.parts == (parts or ([TextPart(text)] if text else []))
