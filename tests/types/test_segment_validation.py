from __future__ import annotations

import copy
from collections.abc import Callable
from typing import Any

import pytest

from vemra.data.structure import CodePart, TextPart
from vemra.types.content import InlineCode, InlineCodeKind, Segment, TagIntegrityError

OPEN, CLOSE, STANDALONE = InlineCodeKind.OPEN, InlineCodeKind.CLOSE, InlineCodeKind.STANDALONE


def test_empty_segment(segment: Callable[..., Segment]) -> None:
    empty = segment()
    empty.validate()
    assert empty.plain_text == ""


@pytest.mark.parametrize(
    ("equivalent", "expected"),
    [("[b]", "Hi [b]there"), (None, "Hi there"), ("", "Hi there"), ("&amp;", "Hi &amp;there")],
)
def test_plain_text_uses_equivalent_texts(
    segment: Callable[..., Segment],
    code: Callable[..., InlineCode],
    equivalent: str | None,
    expected: str,
) -> None:
    assert segment("Hi ", code(equivalent_text=equivalent), "there").plain_text == expected


def test_plain_text_skips_dangling_references(code: Callable[..., InlineCode]) -> None:
    known = code("c1", equivalent_text="*")
    dangling = Segment(
        [TextPart("a"), CodePart("missing"), CodePart("c1"), TextPart("b")], {"c1": known}
    )
    assert dangling.plain_text == "a*b"


# (parts as refs, codes as (id, kind, pair id), the message of the first failure)
BROKEN = [
    (["c1", "c1"], [("c1", STANDALONE, None)], "Inline code 'c1' is referenced more than once"),
    (["x", "x"], [], "Inline code reference 'x' is dangling"),
    (
        ["c1"],
        [("c1", STANDALONE, None), ("c2", STANDALONE, None), ("c10", STANDALONE, None)],
        "Inline codes are not referenced by parts: c10, c2",
    ),
    (["o"], [("o", OPEN, "p1")], "Inline pair 'p1' is incomplete"),
    (["e"], [("e", CLOSE, "p1")], "Inline pair 'p1' is incomplete"),
    (
        ["a", "b"],
        [("a", OPEN, "p1"), ("b", OPEN, "p1")],
        "Inline pair 'p1' is incomplete",
    ),
    # The quoted form is the interpreter's repr of the id.
    (
        ["it's", "it's"],
        [("it's", STANDALONE, None)],
        'Inline code "it\'s" is referenced more than once',
    ),
    (["tab\there"], [], "Inline code reference 'tab\\there' is dangling"),
    (["é\x00"], [], "Inline code reference 'é\\x00' is dangling"),
    (["a'\"b"], [], "Inline code reference 'a\\'\"b' is dangling"),
    (["ok"], [("ok", OPEN, "\u200b日本")], "Inline pair '\\u200b日本' is incomplete"),
    # Only the first failure is reported, in the fixed order of the checks.
    (
        ["c1", "c1", "zz"],
        [("c1", STANDALONE, None)],
        "Inline code 'c1' is referenced more than once",
    ),
    (["zz", "c1", "c1"], [("c1", STANDALONE, None)], "Inline code reference 'zz' is dangling"),
    (
        ["o"],
        [("o", OPEN, "p1"), ("unused", STANDALONE, None)],
        "Inline codes are not referenced by parts: unused",
    ),
    (
        ["a", "b", "c"],
        [("a", CLOSE, "p2"), ("b", OPEN, "p1"), ("c", OPEN, "p2")],
        "Inline pair 'p1' is incomplete",
    ),
    (
        ["a", "b"],
        [("a", OPEN, "first"), ("b", CLOSE, "second")],
        "Inline pair 'first' is incomplete",
    ),
]


def build(
    refs: list[str], codes: list[tuple[str, InlineCodeKind, str | None]], make: Any
) -> Segment:
    parts: list[TextPart | CodePart] = [TextPart("t")]
    for ref in refs:
        parts.extend([CodePart(ref), TextPart("t")])
    table = {code_id: make(code_id, kind, pair_id=pair_id) for code_id, kind, pair_id in codes}
    return Segment(parts, table)


@pytest.mark.parametrize(("refs", "codes", "message"), BROKEN)
def test_validate_reports_the_first_failure(
    refs: list[str],
    codes: list[tuple[str, InlineCodeKind, str | None]],
    message: str,
    code: Callable[..., InlineCode],
) -> None:
    broken = build(refs, codes, code)
    before = copy.deepcopy(broken)
    with pytest.raises(TagIntegrityError) as info:
        broken.validate()
    assert str(info.value) == message
    assert broken == before


@pytest.mark.parametrize(
    "kinds",
    [
        [OPEN, CLOSE],
        [CLOSE, OPEN],
        [OPEN, CLOSE, OPEN],
        [OPEN, STANDALONE],
        [CLOSE, STANDALONE],
        [InlineCodeKind.ISOLATED_OPEN],
        [InlineCodeKind.ISOLATED_CLOSE],
        [STANDALONE],
        [InlineCodeKind.ANNOTATION_OPEN],
    ],
)
def test_pairs_that_pass(kinds: list[InlineCodeKind], code: Callable[..., InlineCode]) -> None:
    codes = [(f"c{n}", kind, "p") for n, kind in enumerate(kinds)]
    build([c[0] for c in codes], codes, code).validate()


def test_codes_without_pair_ids_are_never_incomplete(code: Callable[..., InlineCode]) -> None:
    build(["a", "b"], [("a", OPEN, None), ("b", OPEN, None)], code).validate()


@pytest.mark.compiled
@pytest.mark.parametrize(
    "parts",
    [["text"], [TextPart("a"), None], [CodePart("c1"), ("c1",)]],
)
def test_wrong_part_types(parts: list[Any], code: Callable[..., InlineCode]) -> None:
    odd = Segment(parts, {"c1": code("c1")})
    with pytest.raises(TypeError):
        odd.validate()
    with pytest.raises(TypeError):
        odd.plain_text  # noqa: B018


@pytest.mark.compiled
def test_wrong_code_types() -> None:
    odd = Segment([CodePart("c1")], {"c1": "not a code"})
    with pytest.raises(TypeError):
        odd.validate()
    with pytest.raises(TypeError):
        odd.plain_text  # noqa: B018
