"""Laws of the placeholder engine on generated texts and units: detection reports exact,
ordered slices; projecting then resolving gives the unit back; projecting twice is projecting
once; canonical texts depend only on what placeholders mean, not how their keys are spelt, and
decode back into the text's literals and the signature; reform with the source itself changes
nothing."""

from __future__ import annotations

import re
from typing import Any

from hypothesis import given, settings
from hypothesis import strategies as st

from vemra import _travex
from vemra.data.structure import CodePart, Data, Tags, TargetData, TargetTags, TextPart
from vemra.data.tag_types import TieData, TieType

PLACEHOLDERS = [
    "%s",
    "%d",
    "%1$s",
    "%1",
    "{name}",
    "{0}",
    "{}",
    "{x:.2f}",
    "${v}",
    "{{tag}}",
    "{ $n }",
]
LITERAL = st.text(alphabet="ab é€\x1f{}%$~\\()'\"-:#?/", max_size=8)
SYNTAXES = st.sampled_from(
    [
        None,
        ["c-printf"],
        ["python-brace", "c-printf"],
        ["lisp", "swift-interpolation"],
        ["mustache", "fluent"],
        ["shell-parameter", "ruby-format", "go-format"],
    ]
)


@st.composite
def texts(draw: Any) -> str:
    pieces = draw(st.lists(st.one_of(LITERAL, st.sampled_from(PLACEHOLDERS)), max_size=8))
    text = "".join(pieces)
    return text.replace("{VEMRA_P", "{VEMRA P")


@settings(max_examples=300, deadline=None)
@given(texts(), SYNTAXES)
def test_detection_reports_ordered_exact_slices(text: str, syntaxes: Any) -> None:
    try:
        found = _travex.detect_placeholders(text, syntaxes)
    except ValueError as error:
        assert str(error).startswith("placeholder at byte ")
        return
    data = text.encode()
    previous_end = 0
    for _syntax, _role, _type, key, start, end, key_start, key_end, original in found:
        assert previous_end <= start < end <= len(data)
        assert data[start:end].decode() == original
        assert (key_start is None) == (key_end is None)
        if key_start is not None:
            assert start <= key_start <= key_end <= end
            assert data[key_start:key_end].decode() == key or key.startswith("@")
        else:
            assert re.fullmatch(r"@\d+", key)
        previous_end = end


INLINE_TYPES = [TieType.B_OPEN, TieType.BR, TieType.IMG, TieType.B_CLOSE]


@st.composite
def slots(draw: Any, prefix: str) -> tuple[str, dict[str, TieData], list[Any]]:
    """A text with inline codes: non-empty text parts never side by side, codes between them."""
    count = draw(st.integers(0, 3))
    parts: list[Any] = []
    tag_map: dict[str, TieData] = {}
    for i in range(count + 1):
        literal = draw(texts())
        if literal:
            parts.append(TextPart(literal))
        if i < count:
            code = f"{prefix}{i}"
            tag_map[code] = TieData(
                id=code, type=draw(st.sampled_from(INLINE_TYPES)), attributes={"k": str(i)}
            )
            parts.append(CodePart(code))
    text = "".join(p.value for p in parts if isinstance(p, TextPart))
    return text, tag_map, parts


@st.composite
def units(draw: Any) -> Data:
    source, source_map, source_parts = draw(slots("s"))
    with_tags = bool(source_map) or draw(st.booleans())
    target = draw(st.none() | texts())
    targets = {}
    for locale in draw(st.lists(st.sampled_from(["de", "fr", "it"]), unique=True, max_size=2)):
        text, tag_map, parts = draw(slots("t"))
        tags = TargetTags(tag_map, parts) if tag_map or draw(st.booleans()) else None
        targets[locale] = TargetData(text, tags=tags)
    tags = Tags(source_tag_map=source_map, source_parts=source_parts) if with_tags else None
    return Data(source, target=target, targets=targets, tags=tags)


def project_unit(unit: Data, syntaxes: Any) -> Data | None:
    try:
        return _travex.project_data_placeholders(unit, True, True, True, syntaxes)
    except ValueError as error:
        assert str(error).startswith("placeholder at byte ")
        return None


@settings(max_examples=300, deadline=None)
@given(units(), SYNTAXES)
def test_projecting_then_resolving_gives_the_unit_back(unit: Data, syntaxes: Any) -> None:
    projected = project_unit(unit, syntaxes)
    if projected is None:
        return
    resolved = _travex.resolve_data_placeholders(projected)
    assert resolved.source == unit.source and resolved.target == unit.target
    for locale, target in unit.targets.items():
        back = resolved.targets[locale]
        assert back.text == target.text
        if target.tags is not None:
            assert back.tags == target.tags
        elif back.tags is not None:
            assert back.tags.tag_map == {}
            assert "".join(p.value for p in back.tags.parts) == target.text
    if unit.tags is not None and unit.tags.source_parts:
        assert resolved.tags.source_parts == unit.tags.source_parts
        assert resolved.tags.source_tag_map == unit.tags.source_tag_map
    elif resolved.tags is not None:
        assert resolved.tags.source_tag_map == {} and resolved.tags.target_tag_map == {}


@settings(max_examples=200, deadline=None)
@given(units(), SYNTAXES)
def test_projecting_a_projected_unit_again_changes_nothing(unit: Data, syntaxes: Any) -> None:
    projected = project_unit(unit, syntaxes)
    if projected is None:
        return
    assert _travex.project_data_placeholders(projected, True, True, True, syntaxes) == projected


@settings(max_examples=200, deadline=None)
@given(units())
def test_literalising_keeps_every_text(unit: Data) -> None:
    projected = project_unit(unit, None)
    if projected is None:
        return
    literal = _travex.literalize_data_placeholders(projected)
    assert literal.source == projected.source and literal.target == projected.target
    for key, entry in (literal.tags.source_tag_map if literal.tags else {}).items():
        assert not any(name.startswith("vemra.placeholder.") for name in entry.attributes), key


NAMES = ["a", "b", "c", "user", "n"]


@st.composite
def named_texts(draw: Any) -> tuple[str, str]:
    """The same text twice, its brace keys renamed one-to-one the second time."""
    renamed = dict(zip(NAMES, draw(st.permutations(NAMES)), strict=True))
    pieces = draw(
        st.lists(
            st.one_of(
                st.text(alphabet="xy é.,", max_size=5),
                st.sampled_from(NAMES).map(lambda n: ("key", n)),
            ),
            max_size=8,
        )
    )
    first = "".join(p if isinstance(p, str) else "{" + p[1] + "}" for p in pieces)
    second = "".join(p if isinstance(p, str) else "{" + renamed[p[1]] + "}" for p in pieces)
    return first, second


@settings(max_examples=200, deadline=None)
@given(named_texts())
def test_canonical_texts_ignore_how_keys_are_spelt(pair: tuple[str, str]) -> None:
    first, second = pair
    assert _travex.canonicalize_placeholders(first) == _travex.canonicalize_placeholders(second)
    assert _travex.canonicalize_placeholders(first) == _travex.canonicalize_placeholders(first)


def decode_canonical(canonical: str) -> tuple[list[str], list[str]]:
    """Literal stretches (U+001F halved) and the markers of a canonical text."""
    literals, markers, current, i = [], [], [], 0
    while i < len(canonical):
        if canonical[i] != "\x1f":
            current.append(canonical[i])
            i += 1
        elif canonical[i + 1 : i + 2] == "\x1f":
            current.append("\x1f")
            i += 2
        else:
            end = canonical.index("\x1f", i + 1)
            literals.append("".join(current))
            current = []
            markers.append(canonical[i + 1 : end])
            i = end + 1
    literals.append("".join(current))
    return literals, markers


@settings(max_examples=300, deadline=None)
@given(texts(), SYNTAXES)
def test_canonical_texts_decode_into_literals_and_signature(text: str, syntaxes: Any) -> None:
    try:
        canonical, signature = _travex.canonicalize_placeholders(text, syntaxes)
    except ValueError:
        return
    found = _travex.detect_placeholders(text, syntaxes)
    data = text.encode()
    bounds = [0, *[b for o in found for b in (o[4], o[5])], len(data)]
    expected_literals = [data[bounds[i] : bounds[i + 1]].decode() for i in range(0, len(bounds), 2)]
    literals, markers = decode_canonical(canonical)
    assert literals == expected_literals
    assert signature == "v1|" + ";".join(m.removeprefix("vemra:") for m in markers)
    assert all(m.startswith("vemra:") for m in markers)


@st.composite
def candidates(draw: Any) -> tuple[str, str]:
    source_pieces = draw(
        st.lists(
            st.one_of(st.text(alphabet="ab é", max_size=4), st.sampled_from(PLACEHOLDERS)),
            max_size=6,
        )
    )
    source = "".join(source_pieces)
    used = [p for p in source_pieces if p in PLACEHOLDERS and not p.startswith(("{}", "%s", "%d"))]
    target_pieces = draw(
        st.lists(
            st.one_of(st.text(alphabet="xy ü", max_size=4), st.sampled_from(used or ["z"])),
            max_size=6,
        )
    )
    return source, "".join(target_pieces)


@settings(max_examples=300, deadline=None)
@given(candidates())
def test_reform_against_its_own_source_changes_nothing(pair: tuple[str, str]) -> None:
    source, target = pair
    try:
        text, changed, signature = _travex.reform_placeholders(source, target, source)
    except ValueError as error:
        # Only a target whose placeholders mean something else than the source's can be refused.
        assert str(error).startswith("target placeholder ")
        return
    assert (text, changed) == (target, False)
    assert signature == _travex.canonicalize_placeholders(source)[1]
