"""Matching against the facade's own units: the indexes follow the document, `fuzzy_find` ranks
exact matches first and applicable results before the others, `match` classifies one unit.
`fuzzy_find` and `_candidate_ids` are also compared with a plain rendering of their rules (count
the shared words of every unit, sort them all, score every candidate, sort every result) over a
generated document: the same results in the same order with the same scores."""

from __future__ import annotations

import difflib
import os
import random
import subprocess
import sys
from pathlib import Path

import pytest

from vemra.data.structure import AdjacentContext, BaseStructure, CodePart, Data, Tags, TextPart
from vemra.data.tag_types import TieData, TieType
from vemra.logic import (
    Vemra,
    _canonical_match_text,
    _common_subsequence_length,
    _normalize_canonical_text,
    _normalize_text,
    _ratio,
    _ScoreBounds,
    _tokens,
)
from vemra.types.match import MatchResult


def _facade(sources: dict[str, tuple[str, str | None]]) -> Vemra:
    units = {
        unit_id: Data(source=source, target=target) for unit_id, (source, target) in sources.items()
    }
    return Vemra(BaseStructure("en", "de", units, target_locales=("de",)))


@pytest.mark.parametrize(
    ("value", "text", "canonical"),
    [
        ("A \x1f  B", "a b", "a \x1f b"),
        ("  Straße\u00a0\u2028X ", "strasse x", "strasse x"),
        ("", "", ""),
        (
            "\ufdd0vemra0\ufdef x\x1f",
            "\ufdd0vemra0\ufdef x\x1f".casefold().strip(),
            "\ufdd0vemra0\ufdef x\x1f",
        ),
    ],
)
def test_text_normalisation(value: str, text: str, canonical: str) -> None:
    assert _normalize_text(value) == " ".join(text.split())
    assert _normalize_canonical_text(value) == canonical


def test_tokens_and_canonical_text() -> None:
    assert _tokens("a b  a") == {"a", "b"}
    assert _tokens("") == set()
    assert _canonical_match_text("Hello {0}").text == _canonical_match_text("hello   {name}").text


def test_the_indexes_follow_the_document() -> None:
    facade = _facade({"a": ("Open File", "Öffnen"), "b": ("open  file", None), "c": ("", None)})
    source_index, normalized, tokens = facade._match_indexes()
    assert source_index["open file"] == ["a", "b"] and source_index[""] == ["c"]
    # Each unit's canonical match text alone, in document order: no record, no signature.
    assert list(normalized.items()) == [("a", "open file"), ("b", "open file"), ("c", "")]
    assert {type(text) for text in normalized.values()} == {str}
    placeholders = _facade({"p": ("Hello {name}", None)})._match_indexes()[1]
    assert placeholders == {"p": _canonical_match_text("Hello {name}").text}
    assert tokens["open"] == {"a", "b"} and "" not in tokens
    assert facade._match_indexes()[0] is source_index
    assert facade._positions is None and facade._ids == ["a", "b", "c"]
    facade.document.data["a"].target = "changed"
    assert facade._match_indexes_are_current()
    facade.document.data["a"].source = "open file"
    assert not facade._match_indexes_are_current()
    assert facade._match_indexes()[0] is not source_index
    del facade.document.data["b"]
    facade.ids()
    assert facade._source_index is None and facade._ids == ["a", "c"]


def test_an_empty_document_has_empty_indexes() -> None:
    facade = Vemra(BaseStructure("en", None, {}))
    assert facade._match_indexes() == ({}, {}, {})
    assert facade._match_indexes_are_current()
    assert facade.fuzzy_find("anything") == []


def test_fuzzy_find_ranks_exact_then_applicable_then_score() -> None:
    facade = _facade(
        {
            "same-untranslated": ("Save the file", None),
            "same": ("save  THE file", "Datei speichern"),
            "close": ("Save the files", "Dateien speichern"),
            "far": ("Quit now", "Beenden"),
        }
    )
    results = facade.fuzzy_find("Save the file", limit=10)
    # "far" shares no word with the query, so it is no candidate while others are.
    assert [result.unit_id for result in results] == ["same", "close", "same-untranslated"]
    assert [result.kind for result in results] == ["exact", "fuzzy", "exact"]
    assert results[0].score == 1.0 and results[0].translation == "Datei speichern"
    assert [result.unit_id for result in facade.fuzzy_find("Save the file", threshold=1.0)] == [
        "same",
        "same-untranslated",
    ]


def test_enough_applicable_exact_matches_skip_the_candidates() -> None:
    units = {f"u{n}": ("Same text", f"T{n}") for n in range(12)}
    units["near"] = ("Same texts", "near")
    results = _facade(units).fuzzy_find("same text", limit=10)
    assert [result.unit_id for result in results] == [f"u{n}" for n in range(10)]
    assert {result.kind for result in results} == {"exact"}


def test_placeholders_are_reformed_to_the_query() -> None:
    facade = _facade({"a": ("Delete {0} files", "{0} Dateien löschen")})
    (result,) = facade.fuzzy_find("Delete {count} files", limit=1)
    assert result.kind == "exact"
    assert result.translation == "{count} Dateien löschen" and result.placeholders_reformed


@pytest.mark.parametrize(
    ("limit", "threshold", "message"),
    [
        (0, 0.5, "limit must be at least 1"),
        (0, 2.0, "limit must be at least 1"),
        (1, -0.1, "threshold"),
        (1, 1.5, "threshold"),
    ],
)
def test_fuzzy_find_bounds(limit: int, threshold: float, message: str) -> None:
    with pytest.raises(ValueError, match=message):
        _facade({"a": ("x", None)}).fuzzy_find("x", limit=limit, threshold=threshold)


def test_a_query_sharing_no_word_falls_back_to_the_first_units() -> None:
    facade = _facade({"a": ("alpha", "A"), "b": ("beta", "B")})
    results = facade.fuzzy_find("zzz")
    assert {result.unit_id for result in results} == {"a", "b"}
    assert all(result.kind == "fuzzy" for result in results)
    assert facade.fuzzy_find("zzz", threshold=0.9) == []


def _tagged(source: str) -> Data:
    tie = TieData(
        id="1",
        type=TieType.A_OPEN,
        position=0,
        order=0,
    )
    return Data(
        source=source,
        target="Fett",
        tags=Tags(
            source_tag_map={"1": tie}, source_parts=[CodePart(ref="1"), TextPart(value=source)]
        ),
        previous_context=AdjacentContext("p", "Before  it"),
    )


def test_match_in_context_and_with_tags() -> None:
    unit = _tagged("Bold")
    facade = Vemra(BaseStructure("en", "de", {"u": unit}))
    signature = (("a.open", None),)
    plain = facade.match("bold", "u")
    assert plain.kind == "exact" and plain.score == 1.0 and plain.source_equal
    ice = facade.match(
        "Bold", "u", previous_source="before it", next_source="", require_context=True
    )
    assert ice.kind == "ice" and ice.previous_equal and ice.next_equal
    no_previous = facade.match("Bold", "u", require_context=True)
    assert not no_previous.previous_equal and no_previous.kind == "exact"
    tagged = facade.match("Bold", "u", tag_signature=signature, require_tags=True)
    assert tagged.kind == "ice" and tagged.can_apply
    untagged = facade.match("Bold", "u", require_tags=True)
    assert not untagged.tags_equal and not untagged.can_apply
    other = facade.match("Something else", "u")
    assert other.kind == "fuzzy" and 0.0 <= other.score < 1.0
    with pytest.raises(KeyError):
        facade.match("Bold", "missing")


def test_a_translation_that_cannot_be_reformed_is_not_offered() -> None:
    facade = _facade({"a": ("Copy %s to %s", "Kopiere %s")})
    result = facade.match("Copy {0} to {1} now", "a")
    assert result.kind == "fuzzy"
    if result.translation is None:
        assert not result.can_apply and not result.placeholders_reformed


_MARK = "\ufdd0VEMRA{}\ufdef"
_FOLDED = "\ufdd0vemra{}\ufdef"


@pytest.mark.parametrize(
    ("value", "plain", "canonical"),
    [
        ("Straße", "strasse", "strasse"),
        ("a\u3000b\u0085c\u001cd\u202fe", "a b c d e", "a b c d e"),
        ("x \x1f y", "x y", "x \x1f y"),
        # The text already holds the folded markers for 0 (and 1): the next free one protects.
        (_FOLDED.format(0) + " \x1f", _FOLDED.format(0), _FOLDED.format(0) + " \x1f"),
        (
            _MARK.format(0) + _MARK.format(1) + "\x1f",
            (_FOLDED.format(0) + _FOLDED.format(1)),
            _FOLDED.format(0) + _FOLDED.format(1) + "\x1f",
        ),
    ],
)
def test_normalisation_table(value: str, plain: str, canonical: str) -> None:
    assert _normalize_text(value) == plain
    assert _normalize_canonical_text(value) == canonical


@pytest.mark.parametrize("count", [2000, 50_000])
def test_many_markers_are_normalised_in_one_pass(count: int) -> None:
    value = "".join(_MARK.format(k) for k in range(count)) + " A \x1f B"
    expected = "".join(_FOLDED.format(k) for k in range(count)) + " a \x1f b"
    assert _normalize_canonical_text(value) == expected


def test_nan_threshold_is_refused() -> None:
    with pytest.raises(ValueError, match="^threshold must be between 0.0 and 1.0$"):
        _facade({"a": ("x", "y")}).fuzzy_find("x", threshold=float("nan"))


def test_empty_and_whitespace_queries() -> None:
    facade = _facade({"blank": ("   ", "leer"), "a": ("alpha", "A"), "b": ("", None)})
    results = facade.fuzzy_find(" \t")
    # Both empty texts match exactly, but applicable results come first: the fallback
    # candidate "a" (ratio 0.0) before the untranslated exact one.
    assert [(result.unit_id, result.kind) for result in results] == [
        ("blank", "exact"),
        ("a", "fuzzy"),
        ("b", "exact"),
    ]
    assert {result.unit_id for result in results} == {"blank", "b", "a"}
    assert [result.unit_id for result in facade.fuzzy_find("", threshold=0.5)] == ["blank", "b"]


def test_an_untranslated_exact_unit_ranks_after_applicable_fuzzy_ones() -> None:
    facade = _facade(
        {"bare": ("Save all files", None), "near": ("Save all the files", "Alle speichern")}
    )
    assert [result.unit_id for result in facade.fuzzy_find("save all files")] == ["near", "bare"]


def test_reform_success_and_failure() -> None:
    facade = _facade({"a": ("Hello {name}", "Hallo {name}"), "b": ("Copy %s", "Kopiere %s und %s")})
    reformed = facade.match("Hello {user}", "a")
    assert (
        reformed.translation == "Hallo {user}"
        and reformed.placeholders_reformed
        and reformed.can_apply
    )
    failed = facade.match("Copy {0}", "b")
    assert failed.translation is None and not failed.can_apply and not failed.placeholders_reformed
    assert failed.kind == facade.match("Copy {0}", "b").kind


def test_match_reads_the_unit_as_it_is_now() -> None:
    facade = _facade({"a": ("Open", "Öffnen")})
    facade.fuzzy_find("Open")
    facade.document.data["a"].source = "Close"
    assert facade.match("Close", "a").kind == "exact"
    facade.document.data["new"] = Data(source="Fresh", target="Neu")
    assert facade.match("Fresh", "new").kind == "exact"


@pytest.mark.parametrize(
    ("signature", "tags_equal"),
    [((("a.open", None),), True), ((), False), (None, False), ((("a.close", None),), False)],
)
def test_tag_signatures(signature: tuple[object, ...] | None, tags_equal: bool) -> None:
    facade = Vemra(BaseStructure("en", "de", {"u": _tagged("Bold")}))
    assert (
        facade.match("Bold", "u", tag_signature=signature, require_tags=True).tags_equal
        is tags_equal
    )


def test_results_do_not_depend_on_the_hash_seed(tmp_path: Path) -> None:
    script = (
        "from vemra.logic import Vemra\n"
        "from vemra.data.structure import BaseStructure, Data\n"
        "units = {f'u{n}': Data(source=f'word{n % 7} common tail{n % 3}', target='t') for n in range(60)}\n"
        "facade = Vemra(BaseStructure('en', 'de', units))\n"
        "print([(r.unit_id, round(r.score, 6)) for r in facade.fuzzy_find('common tail1 other', limit=25)])\n"
    )
    assert len(_outputs_under_seeds(script, ("1", "2", "3"))) == 1


def _outputs_under_seeds(script: str, seeds: tuple[str, ...]) -> set[str]:
    """What `script` prints, run once under each hash seed."""
    return {
        subprocess.run(
            [sys.executable, "-c", script],
            capture_output=True,
            text=True,
            check=True,
            env={**os.environ, "PYTHONHASHSEED": seed},
        ).stdout
        for seed in seeds
    }


@pytest.mark.compiled
def test_fuzzy_find_reports_its_declared_signature() -> None:
    import inspect

    assert str(inspect.signature(Vemra.fuzzy_find)) == "(self, /, source, limit=10, threshold=0.0)"
    facade = _facade({"a": ("x", "y")})
    assert [r.unit_id for r in facade.fuzzy_find(source="x", limit=1, threshold=0.0)] == ["a"]


_WORDS = (
    "the file save open a of to and settings user name page view print report cannot "
    "delete folder window value text error message server access button default select "
    "create new document table number format image search update key mode list system"
).split()
_PLACEHOLDERS = ("{name}", "{0}", "%s", "%(count)d")
_UNITS = 1_300
_SETTINGS = ((10, 0.0), (1, 0.0), (3, 0.45), (25, 0.2), (10, 0.75), (4, 1.0))


def _sentence(rng: random.Random) -> str:
    count = rng.randint(1, 9)
    words = rng.choices(_WORDS, weights=[1 / (rank + 1) for rank in range(len(_WORDS))], k=count)
    if rng.random() < 0.1:
        words.insert(rng.randrange(len(words) + 1), rng.choice(_PLACEHOLDERS))
    text = " ".join(words)
    return text.capitalize() if rng.random() < 0.5 else text


def _variant(rng: random.Random, text: str) -> str:
    words = text.split()
    choice = rng.randrange(4)
    if choice == 0:
        return "  ".join(word.upper() for word in words)
    if choice == 1 and len(words) > 1:
        del words[rng.randrange(len(words))]
    elif choice == 2:
        words.insert(rng.randrange(len(words) + 1), rng.choice(_WORDS))
    elif len(words) > 1:
        first, second = rng.sample(range(len(words)), 2)
        words[first], words[second] = words[second], words[first]
    return " ".join(words)


def _document(rng: random.Random) -> dict[str, Data]:
    sources: list[str] = []
    units: dict[str, Data] = {}
    for number in range(_UNITS):
        roll = rng.random()
        if roll < 0.12 and sources:
            source = rng.choice(sources[-50:])
            source = source if rng.random() < 0.5 else _variant(rng, source)
        elif roll < 0.14:
            source = rng.choice(("", "   ", "\t"))
        elif roll < 0.142:
            # Longer than the texts whose ratio gets a bound first.
            source = " ".join(_sentence(rng) for _ in range(100))
        else:
            source = _sentence(rng)
        sources.append(source)
        target_roll = rng.random()
        if target_roll < 0.1:
            target: str | None = None
        elif target_roll < 0.14:
            # Placeholders that no query's can take over.
            target = "{a} {b} {c} " + source
        else:
            target = source.upper()
        units[f"u{number}"] = Data(source=source, target=target)
    return units


def _queries(rng: random.Random, units: dict[str, Data]) -> list[str]:
    sources = [unit.source for unit in units.values()]
    queries = ["", "  ", "zzz qqq", "the", "%s the file", "the {user} name"]
    for _ in range(14):
        source = rng.choice(sources)
        queries.append(source if rng.random() < 0.4 else _variant(rng, source))
    return queries


def _fields(result: MatchResult) -> tuple[object, ...]:
    return (
        result.unit_id,
        result.score,
        result.kind,
        result.source_equal,
        result.tags_equal,
        result.previous_equal,
        result.next_equal,
        result.translation,
        result.placeholders_reformed,
        result.can_apply,
    )


def _plain_candidates(
    facade: Vemra,
    text: str,
    exclude: set[str],
    max_candidates: int,
    exclude_source: str | None,
) -> list[str]:
    _, normalized, token_index = facade._match_indexes()
    positions = {unit_id: index for index, unit_id in enumerate(facade.document.data)}

    def skipped(unit_id: str) -> bool:
        return unit_id in exclude or normalized[unit_id] == exclude_source

    counts: dict[str, int] = {}
    for token in sorted(_tokens(text)):
        for unit_id in token_index.get(token, ()):
            if not skipped(unit_id):
                counts[unit_id] = counts.get(unit_id, 0) + 1
    if counts:
        ranked = sorted(counts, key=lambda unit_id: (-counts[unit_id], positions[unit_id]))
        return ranked[:max_candidates]
    gathered: list[str] = []
    for unit_id in facade.document.data:
        if not skipped(unit_id):
            gathered.append(unit_id)
            if len(gathered) >= max_candidates:
                break
    return gathered


def _plain_fuzzy_find(
    facade: Vemra, source: str, limit: int, threshold: float, ratios: dict[tuple[str, str], float]
) -> list[MatchResult]:
    source_index, normalized, _ = facade._match_indexes()
    query = _canonical_match_text(source)
    text = query.text
    cap = max(limit * 4, limit + 16)
    results: list[MatchResult] = []
    applicable = 0
    for unit_id in source_index.get(text, []):
        result = facade._match_against_unit(source, unit_id, query_match=query)
        if result.can_apply:
            results.append(result)
            applicable += 1
            if applicable == limit:
                return [kept for kept in results if kept.can_apply]
        elif len(results) < cap:
            results.append(result)
    for unit_id in _plain_candidates(facade, text, set(), max(limit * 200, 1000), text):
        key = (text, unit_id)
        if key not in ratios:
            ratios[key] = difflib.SequenceMatcher(None, text, normalized[unit_id]).ratio()
        if ratios[key] >= threshold:
            results.append(
                facade._match_against_unit(source, unit_id, query_match=query, score=ratios[key])
            )
    results.sort(key=lambda result: (result.can_apply, result.score), reverse=True)
    return results[:limit]


def report() -> tuple[list[str], list[object]]:
    """The differences from the plain rendering, and every result, for comparing runs."""
    rng = random.Random(66)
    units = _document(rng)
    facade = Vemra(BaseStructure("en", "de", units, target_locales=("de",)))
    differences: list[str] = []
    seen: list[object] = []
    ratios: dict[tuple[str, str], float] = {}
    for query in _queries(rng, units):
        for limit, threshold in _SETTINGS:
            got = [_fields(result) for result in facade.fuzzy_find(query, limit, threshold)]
            expected = [
                _fields(result)
                for result in _plain_fuzzy_find(facade, query, limit, threshold, ratios)
            ]
            if got != expected:
                differences.append(f"fuzzy_find({query!r}, {limit}, {threshold})")
            seen.append(got)
        text = _canonical_match_text(query).text
        exclude = {f"u{number}" for number in range(0, _UNITS, 7)}
        for wanted, left_out, skipped_text in (
            (0, set(), text),
            (1, exclude, None),
            (7, exclude, text),
            (1000, set(), None),
            (5000, exclude, text),
        ):
            got_ids = facade._candidate_ids(text, left_out, wanted, skipped_text)
            if got_ids != _plain_candidates(facade, text, left_out, wanted, skipped_text):
                differences.append(f"_candidate_ids({text!r}, {wanted}, {skipped_text!r})")
            seen.append(got_ids)
    return differences, seen


def test_fuzzy_find_equals_the_plain_rendering() -> None:
    differences, seen = report()
    assert differences == []
    # Queries both with results and without, so that the comparison covers both.
    assert any(entry == [] for entry in seen) and any(entry != [] for entry in seen)


def test_the_same_results_under_other_hash_seeds() -> None:
    script = (
        "import sys\n"
        f"sys.path.insert(0, {str(Path(__file__).parent)!r})\n"
        "import test_matching\n"
        "print(repr(test_matching.report()))\n"
    )
    runs = _outputs_under_seeds(script, ("0", "1", "4242"))
    assert len(runs) == 1
    assert runs.pop().startswith("([], [")


def _longest_common_subsequence(first: str, second: str) -> int:
    row = [0] * (len(second) + 1)
    for character in first:
        previous = 0
        for index, other in enumerate(second):
            current = row[index + 1]
            row[index + 1] = previous + 1 if character == other else max(row[index + 1], row[index])
            previous = current
    return row[-1]


@pytest.mark.parametrize("alphabet", ["ab", "abcde", "the quick brown fox"])
def test_the_subsequence_bound_is_the_longest_common_subsequence(alphabet: str) -> None:
    rng = random.Random(alphabet)
    for _ in range(200):
        first = "".join(rng.choices(alphabet, k=rng.randint(0, 70)))
        second = "".join(rng.choices(alphabet, k=rng.randint(0, 70)))
        bounds = _ScoreBounds(first)
        assert _common_subsequence_length(bounds.masks, bounds.length, second) == (
            _longest_common_subsequence(first, second)
        )


@pytest.mark.parametrize(
    ("alphabet", "longest"),
    [
        ("ab", 60),
        ("abcde", 450),
        ("aaaaaaaab c", 450),
        ("the quick brown fox jumps over a lazy dog", 450),
        ("\x1f\ufdd0ä漢 z", 300),
    ],
)
def test_the_score_is_difflibs_ratio(alphabet: str, longest: int) -> None:
    # Lengths on both sides of 200, where difflib starts leaving popular characters out.
    rng = random.Random(alphabet)
    for _ in range(150):
        first = "".join(rng.choices(alphabet, k=rng.randint(0, longest)))
        second = "".join(rng.choices(alphabet, k=rng.randint(0, longest)))
        assert _ratio(first, second) == difflib.SequenceMatcher(None, first, second).ratio()
