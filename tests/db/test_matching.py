from __future__ import annotations

import sys
import types
from concurrent.futures import ThreadPoolExecutor
from typing import Any

import pytest
from hypothesis import given
from hypothesis import strategies as st

from vemra.data.structure import Data, Tags
from vemra.data.tag_types import TieData, TieType
from vemra.db.matching import (
    PLACEHOLDER_INDEX_VERSION,
    TagSignature,
    _normalize_canonical_text,
    _reformed_translation,
    canonical_match_text,
    normalize_text,
    rows_to_match_results,
    tag_rows_signature,
    tags_signature,
    tags_signature_from_tags,
)
from vemra.db.models import MatchRow
from vemra.placeholders import CanonicalPlaceholderText, canonicalize
from vemra.types.match import MatchResult

SEP = "\x1f"
WHITESPACE = [
    *range(0x09, 0x0E),
    *range(0x1C, 0x21),
    0x85,
    0xA0,
    0x1680,
    *range(0x2000, 0x200B),
    0x2028,
    0x2029,
    0x202F,
    0x205F,
    0x3000,
]


def marker(number: int, name: str = "VEMRA") -> str:
    return f"\ufdd0{name}{number}\ufdef"


def test_module_constants() -> None:
    assert PLACEHOLDER_INDEX_VERSION == 1
    assert TagSignature == tuple[tuple[str, str | None], ...]


def test_whitespace_is_exactly_the_29_code_points() -> None:
    collapsing = [
        code
        for code in range(0x110000)
        if not 0xD800 <= code <= 0xDFFF and normalize_text(f"a{chr(code)}b") == "a b"
    ]
    assert collapsing == WHITESPACE


@pytest.mark.parametrize(
    ("value", "expected"),
    [
        ("", ""),
        (
            " \t\n\r\x0b\x0c\x1c\x1d\x1e\x1f\x85\xa0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000",
            "",
        ),
        ("  Hello\t\tWorld \n", "hello world"),
        ("a\u3000b\xa0c\x1fd", "a b c d"),
        ("a\u200bb", "a\u200bb"),  # a zero-width space is not whitespace
        ("a\u180eb", "a\u180eb"),
        ("STRASSE Straße", "strasse strasse"),
        ("\ufb01ne \ufb03", "fine ffi"),  # ligatures fold to their letters
        ("ΣΑΣ", "σασ"),
        ("\u0130", "i\u0307"),
        ("\u1e9e", "ss"),
    ],
)
def test_normalize_text(value: str, expected: str) -> None:
    assert normalize_text(value) == expected


@pytest.mark.parametrize(
    ("value", "expected"),
    [
        ("", ""),
        ("   ", ""),
        ("Plain  TEXT", "plain text"),
        ("a\x1fb", "a\x1fb"),
        (" \x1fa\x1f ", "\x1fa\x1f"),
        ("a  \x1f  b", "a \x1f b"),
        ("a\t\x1f\n b", "a \x1f b"),
        ("\x1f\x1f", "\x1f\x1f"),
        ("  \x1f \x1f  ", "\x1f \x1f"),
        ("\x1fVEMRA:Brace\x1f Straße", "\x1fvemra:brace\x1f strasse"),
        # Markers already in the text, in any letter case, push the search to the next number.
        (marker(0) + " \x1f", marker(0, "vemra") + " \x1f"),
        (
            marker(0, "vEmRa") + marker(1, "Vemra") + "\x1f",
            marker(0, "vemra") + marker(1, "vemra") + "\x1f",
        ),
        (marker(1) + "\x1f", marker(1, "vemra") + "\x1f"),
        ("\ufdd0vemra00\ufdef\x1f", "\ufdd0vemra00\ufdef\x1f"),
        ("\ufdd0VEMRA\x1f0\ufdef", "\ufdd0vemra\x1f0\ufdef"),
        ("\ufdd0VEMRA0\x1f", "\ufdd0vemra0\x1f"),
        ("\ufdd0VEMRA0\ufdef", "\ufdd0vemra0\ufdef"),
    ],
)
def test_normalize_canonical_text(value: str, expected: str) -> None:
    assert _normalize_canonical_text(value) == expected


def _reference_normalize_canonical_text(value: str) -> str:
    """The separator-keeping normalisation written the slow, obvious way."""
    folded = value.casefold()
    number = 0
    while marker(number).casefold() in folded:
        number += 1
    return normalize_text(value.replace(SEP, marker(number))).replace(
        marker(number).casefold(), SEP
    )


_PIECES = st.sampled_from(
    ["a", "B", "ß", " ", "\t", SEP, "\ufdd0", "\ufdef", "VEMRA", "vemra", "0", "1", "2", "01", "10"]
)


@given(st.lists(_PIECES, max_size=40).map("".join))
def test_normalize_canonical_text_agrees_with_the_plain_search(value: str) -> None:
    assert _normalize_canonical_text(value) == _reference_normalize_canonical_text(value)


@given(st.lists(st.integers(0, 12), max_size=14), st.text(max_size=5))
def test_marker_search_takes_the_smallest_absent_number(present: list[int], tail: str) -> None:
    value = "".join(marker(number) for number in present) + SEP + tail
    assert _normalize_canonical_text(value) == _reference_normalize_canonical_text(value)


def test_marker_search_stays_linear_on_hostile_text() -> None:
    # Many prefixes with long digit runs: one scan, and no integer conversion of the long runs.
    value = ("\ufdd0vemra" + "9" * 5000 + "\ufdef") * 200 + "".join(marker(n) for n in range(50))
    result = _normalize_canonical_text(value + SEP)
    assert result == value.casefold() + SEP


@pytest.mark.parametrize(
    ("left", "right"),
    [
        ("Hello {name}, you have %d messages", "hello  {user},\nYOU have %i messages "),
        ("Hi %1$s", "HI %2$s"),
        ("{0} of {1}", "{a}   OF {b}"),
        ("Straße", "STRASSE"),
        ("Plain", "  plain  "),
    ],
)
def test_match_keys_are_equal_across_spelling_and_case(left: str, right: str) -> None:
    assert canonical_match_text(left) == canonical_match_text(right)


@pytest.mark.parametrize(
    ("left", "right"),
    [
        ("Hello {name}", "Hello %s"),
        ("You have %d", "You have %s"),
        ("{a} and {b}", "{a} and {a}"),
        ("Hello", "Hello!"),
    ],
)
def test_match_keys_differ_by_placeholder_kind_or_text(left: str, right: str) -> None:
    assert canonical_match_text(left) != canonical_match_text(right)


def test_match_key_normalises_the_canonical_text_and_keeps_the_signature() -> None:
    source = "  Hello {name},\tyou have %d  MESSAGES "
    canonical = canonicalize(source)
    key = canonical_match_text(source)
    assert key == CanonicalPlaceholderText(
        "hello \x1fvemra:brace:0:value:any\x1f, you have \x1fvemra:printf:1:value:integer\x1f messages",
        canonical.signature,
    )
    assert key.signature == "v1|brace:0:value:any;printf:1:value:integer"
    assert canonical_match_text("") == CanonicalPlaceholderText("", "v1|")


def test_match_keys_from_worker_threads_equal_the_sequential_ones() -> None:
    texts = [f"Item {n}: {{name}} has %d  NEW\tmessages\x1f{n % 7}" for n in range(400)]
    expected = [canonical_match_text(text) for text in texts]
    with ThreadPoolExecutor(max_workers=4) as pool:
        assert list(pool.map(canonical_match_text, texts)) == expected


def test_match_key_lets_engine_limits_through() -> None:
    with pytest.raises(ValueError, match="^placeholder occurrence limit 4096 exceeded$"):
        canonical_match_text("%s" * 4097)


def tie(tag_id: str, tag_type: TieType, order: int, pair_id: str | None = None) -> TieData:
    return TieData(tag_id, tag_type, order=order, pair_id=pair_id)


def test_tag_signature_sorts_by_order_stably_and_ignores_target_tags() -> None:
    tags = Tags(
        {
            "3": tie("3", TieType.B_CLOSE, 2, "p1"),
            "1": tie("1", TieType.B_OPEN, 1, "p1"),
            "2": tie("2", TieType.BR, 1),
        },
        {"9": tie("9", TieType.IMG, 0)},
    )
    expected = (("b.open", "p1"), ("br.standalone", None), ("b.close", "p1"))
    signature = tags_signature_from_tags(tags)
    assert signature == expected
    assert [type(kind) for kind, _ in signature] == [str, str, str]
    assert tags_signature(Data("x", tags=tags)) == expected


@pytest.mark.parametrize("tags", [None, Tags()])
def test_tag_signature_of_a_unit_without_source_tags_is_empty(tags: Tags | None) -> None:
    assert tags_signature(Data("x", tags=tags)) == ()


@pytest.mark.parametrize(
    ("rows", "expected"),
    [
        ([], ()),
        ([("b.open", "p1"), ("b.close", "")], (("b.open", "p1"), ("b.close", None))),
        ([("br.standalone", "")], (("br.standalone", None),)),
    ],
)
def test_tag_rows_signature(rows: list[tuple[str, str]], expected: TagSignature) -> None:
    assert tag_rows_signature(rows) == expected


def test_stored_tag_rows_match_the_loaded_signature() -> None:
    tags = Tags({"1": tie("1", TieType.B_OPEN, 0, "p"), "2": tie("2", TieType.BR, 1)})
    stored = [("b.open", "p"), ("br.standalone", "")]
    assert tag_rows_signature(stored) == tags_signature_from_tags(tags)


@pytest.mark.parametrize(
    ("candidate_source", "candidate_target", "query_source", "expected"),
    [
        ("Hello {name}", "Hallo {name}", "Hello {user}", ("Hallo {user}", True)),
        ("Hello %d", "Hallo %d", "Bye %d", ("Hallo %d", False)),
        ("Hello", "Hallo", "Hello", ("Hallo", False)),
        ("Hello {name}", "Hallo {x}", "Hello {user}", (None, False)),
        ("Hello {name}", "Hallo {name}", "Hello %s", (None, False)),
    ],
)
def test_reformed_translation(
    candidate_source: str, candidate_target: str, query_source: str, expected: Any
) -> None:
    assert _reformed_translation(candidate_source, candidate_target, query_source) == expected


class _EngineFailure(Exception):
    pass


def _fake_engine(monkeypatch: pytest.MonkeyPatch, error: Exception) -> None:
    def reform_placeholders(*args: object) -> tuple[str, bool, str]:
        raise error

    fake = types.ModuleType("vemra._travex")
    fake.reform_placeholders = reform_placeholders  # type: ignore[attr-defined]
    monkeypatch.setitem(sys.modules, "vemra._travex", fake)


def test_reformed_translation_lets_other_errors_through(monkeypatch: pytest.MonkeyPatch) -> None:
    _fake_engine(monkeypatch, _EngineFailure("broken engine"))
    with pytest.raises(_EngineFailure, match="broken engine"):
        _reformed_translation("a", "b", "a")


def test_reformed_translation_treats_a_value_error_subclass_as_no_translation(
    monkeypatch: pytest.MonkeyPatch,
) -> None:
    _fake_engine(monkeypatch, UnicodeEncodeError("utf-8", "x", 0, 1, "surrogate"))
    assert _reformed_translation("a", "b", "a") == (None, False)


def row(
    row_id: str = "r1",
    source: str = "Hello",
    target: str = "Hallo",
    *,
    previous: str = "",
    next_: str = "",
    score: float = 1.0,
    kind: str = "exact",
    stored: tuple[str, str] | None = None,
) -> MatchRow:
    key = canonical_match_text(source) if stored is None else CanonicalPlaceholderText(*stored)
    return MatchRow(
        row_id,
        "key-" + row_id,
        source,
        target,
        "translated",
        previous,
        next_,
        score,
        kind,
        key.text,
        key.signature,
    )


def classify(rows: list[MatchRow], source: str = "Hello", **options: Any) -> list[MatchResult]:
    arguments: dict[str, Any] = dict(
        previous_source="",
        next_source="",
        require_context=False,
        require_tags=False,
        source_tag_signature=(),
        candidate_tag_signatures={},
    )
    arguments.update(options)
    return rows_to_match_results(rows, source, **arguments)


def test_no_rows_give_no_results() -> None:
    assert classify([]) == []


def test_full_result_of_an_exact_row() -> None:
    [result] = classify([row(score=1.0, kind="fuzzy")], require_context=False)
    assert result == MatchResult(
        unit_id="key-r1",
        score=1.0,
        kind="exact",
        source_equal=True,
        tags_equal=True,
        previous_equal=True,
        next_equal=True,
        translation="Hallo",
        placeholders_reformed=False,
        can_apply=True,
    )


CONTEXT = ("Before", "After")


@pytest.mark.parametrize(
    ("candidate", "source", "options", "expected"),
    [
        # Without a requirement a matching context still gives "exact", with the row's score.
        (
            row(previous="Before", next_="After", score=0.75),
            "Hello",
            {},
            ("exact", 0.75, True, True, True, True),
        ),
        # "ice" needs a requirement, and then scores 1.0 whatever the row said.
        (
            row(previous="  BEFORE ", next_="after", score=0.5, kind="fuzzy"),
            "hello",
            {"previous_source": CONTEXT[0], "next_source": CONTEXT[1], "require_context": True},
            ("ice", 1.0, True, True, True, True),
        ),
        (
            row(previous="Before", next_="Elsewhere"),
            "Hello",
            {"previous_source": CONTEXT[0], "next_source": CONTEXT[1], "require_context": True},
            ("exact", 1.0, True, True, False, True),
        ),
        (
            row(previous="Other", next_="After"),
            "Hello",
            {"previous_source": CONTEXT[0], "next_source": CONTEXT[1], "require_context": True},
            ("exact", 1.0, True, False, True, True),
        ),
        # The row's own kind is never consulted: the key decides.
        (
            row(source="HELLO", score=0.9, kind="fuzzy"),
            "hello",
            {},
            ("exact", 0.9, True, True, True, True),
        ),
        (
            row(source="Hello there", score=0.6, kind="exact"),
            "Hello",
            {},
            ("fuzzy", 0.6, False, True, True, True),
        ),
        # A stored key is used as stored when both of its columns are set.
        (
            row(stored=("something else", "v1|"), score=0.3),
            "Hello",
            {},
            ("fuzzy", 0.3, False, True, True, True),
        ),
        # Otherwise the key is computed from the row's source text.
        (
            row(stored=("something else", ""), score=0.3),
            "Hello",
            {},
            ("exact", 0.3, True, True, True, True),
        ),
        (row(stored=("", ""), score=0.3), "Hello", {}, ("exact", 0.3, True, True, True, True)),
        (
            row(source="  ", stored=("", "v1|"), score=0.3),
            "",
            {},
            ("exact", 0.3, True, True, True, True),
        ),
        (row(stored=("", "v1|"), score=0.3), "Hello", {}, ("exact", 0.3, True, True, True, True)),
        # Tags: an id without signature counts as the empty signature.
        (
            row(),
            "Hello",
            {
                "require_tags": True,
                "source_tag_signature": (("b.open", None),),
                "candidate_tag_signatures": {"r1": (("b.open", None),)},
            },
            ("ice", 1.0, True, True, True, True),
        ),
        (row(), "Hello", {"require_tags": True}, ("ice", 1.0, True, True, True, True)),
        (
            row(score=0.8),
            "Hello",
            {"require_tags": True, "source_tag_signature": (("b.open", None),)},
            ("exact", 0.8, True, True, True, False),
        ),
        (
            row(score=0.8),
            "Hello",
            {"require_tags": True, "candidate_tag_signatures": {"r1": (("br.standalone", None),)}},
            ("exact", 0.8, True, True, True, False),
        ),
        # Tags not required: a different signature does not matter.
        (
            row(score=0.8),
            "Hello",
            {"source_tag_signature": (("b.open", None),), "candidate_tag_signatures": {"r1": ()}},
            ("exact", 0.8, True, True, True, True),
        ),
    ],
)
def test_classification(
    candidate: MatchRow, source: str, options: dict[str, Any], expected: tuple[Any, ...]
) -> None:
    [result] = classify([candidate], source, **options)
    assert (
        result.kind,
        result.score,
        result.source_equal,
        result.previous_equal,
        result.next_equal,
        result.tags_equal,
    ) == expected
    assert result.can_apply is result.tags_equal


def test_translation_is_reformed_for_the_query_placeholders() -> None:
    [result] = classify([row(source="Hello {name}", target="Hallo {name}")], "hello   {user}")
    assert (result.kind, result.translation, result.placeholders_reformed, result.can_apply) == (
        "exact",
        "Hallo {user}",
        True,
        True,
    )


def test_failed_reformation_keeps_the_row_without_translation_and_sorts_it_last() -> None:
    broken = row("r1", "Hello {name}", "Hallo {other}", score=1.0)
    fitting = row("r2", "Hello {name} there", "Hallo {name} da", score=0.4, kind="fuzzy")
    results = classify([broken, fitting], "Hello {user}")
    assert [(r.unit_id, r.translation, r.can_apply, r.placeholders_reformed) for r in results] == [
        ("key-r2", "Hallo {user} da", True, True),
        ("key-r1", None, False, False),
    ]
    assert results[1].kind == "exact" and results[1].score == 1.0


def test_results_sort_by_applicability_then_score_keeping_row_order() -> None:
    rows = [
        row("a", "Hello you", score=0.5, kind="fuzzy"),
        row("b", "Hello me", score=0.7, kind="fuzzy"),
        row("c", "Hello them", score=0.5, kind="fuzzy"),
        row("d", "Hello", score=1.0),
        row("e", "Hello all", score=0.7, kind="fuzzy"),
    ]
    signatures = {"d": (("br.standalone", None),)}
    results = classify(rows, require_tags=True, candidate_tag_signatures=signatures)
    assert [r.unit_id for r in results] == ["key-b", "key-e", "key-a", "key-c", "key-d"]
    assert [r.can_apply for r in results] == [True, True, True, True, False]


def test_query_key_is_computed_once_per_call(monkeypatch: pytest.MonkeyPatch) -> None:
    # Every candidate carries its stored key, so the engine is asked once, for the query.
    calls: list[str] = []
    real = sys.modules["vemra._travex"]

    def canonicalize_placeholders(text: str, *rest: object) -> tuple[str, str]:
        calls.append(text)
        result: tuple[str, str] = real.canonicalize_placeholders(text, *rest)
        return result

    fake = types.ModuleType("vemra._travex")
    fake.canonicalize_placeholders = canonicalize_placeholders  # type: ignore[attr-defined]
    fake.reform_placeholders = real.reform_placeholders  # type: ignore[attr-defined]
    rows = [row(str(n), score=1.0) for n in range(3)]
    monkeypatch.setitem(sys.modules, "vemra._travex", fake)
    results = classify(rows)
    assert calls == ["Hello"]
    assert [r.kind for r in results] == ["exact"] * 3
