"""The sizes of one match and the bounded set that collects its results, without a server."""

from __future__ import annotations

from collections.abc import Iterator

import pytest

from vemra.db.operations import _BoundedMatchResults, _candidate_match_limit, _match_page_size
from vemra.types.match import MatchResult


@pytest.mark.parametrize(
    ("limit", "candidates", "page"),
    [
        (1, 17, 17),
        (5, 21, 21),
        (6, 24, 24),
        (10, 40, 40),
        (100, 400, 400),
        (127, 508, 508),
        (128, 512, 512),
        (200, 800, 512),
        (333, 1332, 512),
        (334, 1334, 512),
        (1000, 2000, 512),
    ],
)
def test_sizes_follow_the_limit(limit: int, candidates: int, page: int) -> None:
    assert _candidate_match_limit(limit) == candidates
    assert _candidate_match_limit(limit=limit) == candidates
    assert _match_page_size(limit) == page
    assert _match_page_size(limit=limit) == page


@pytest.mark.compiled
@pytest.mark.parametrize("function", [_candidate_match_limit, _match_page_size])
def test_sizes_take_only_integers(function: object) -> None:
    with pytest.raises(TypeError, match="^int object expected; got float$"):
        function(5.0)  # type: ignore[operator]


def result(score: float, can_apply: bool = True, name: str = "") -> MatchResult:
    return MatchResult(
        unit_id=name or f"{'a' if can_apply else 'n'}{score}",
        score=score,
        kind="fuzzy",
        source_equal=False,
        tags_equal=can_apply,
        previous_equal=True,
        next_equal=True,
        translation="T",
        can_apply=can_apply,
    )


def scores(results: list[MatchResult]) -> list[tuple[bool, float]]:
    return [(r.can_apply, r.score) for r in results]


@pytest.mark.parametrize(
    ("limit", "added", "expected"),
    [
        # The sixth applicable result arrives after the set is full and is dropped.
        (
            5,
            [(True, s) for s in (0.1, 0.2, 0.3, 0.4, 0.5, 0.6)],
            [(True, s) for s in (0.5, 0.4, 0.3, 0.2, 0.1)],
        ),
        # Too few applicable results: the best held others fill the answer.
        (
            5,
            [(True, 0.7), (True, 0.6), (False, 0.99), (False, 0.98), (False, 0.97), (False, 0.5)],
            [(True, 0.7), (True, 0.6), (False, 0.99), (False, 0.98), (False, 0.97)],
        ),
        (1, [(False, 0.99), (True, 0.2), (False, 0.98)], [(True, 0.2)]),
        (3, [], []),
    ],
)
def test_finish_ranks_what_was_kept(
    limit: int, added: list[tuple[bool, float]], expected: list[tuple[bool, float]]
) -> None:
    retained = _BoundedMatchResults(limit)
    retained.add(result(score, can_apply) for can_apply, score in added)
    assert scores(retained.finish()) == expected


def test_capacities_of_both_lists() -> None:
    retained = _BoundedMatchResults(limit=5)
    assert (retained._limit, retained._fallback_limit) == (5, 21)
    others = [result(i / 100, False) for i in range(30)]
    retained.add(others)
    # A full reserve does not fill the set; later non-applicable results are dropped.
    assert not retained.full and retained.missing == 5
    assert retained._fallback == others[:21]
    applicable = [result(i / 10) for i in range(7)]
    for number, item in enumerate(applicable[:4]):
        retained.add([item])
        assert not retained.full and retained.missing == 4 - number
    retained.add(applicable[4:])
    assert retained.full and retained.missing == 0
    assert retained._safe == applicable[:5]
    assert retained._fallback == others[:21]


def test_equal_keys_keep_arrival_order_and_finish_changes_nothing() -> None:
    first, second, other = result(0.5, name="first"), result(0.5, name="second"), result(0.9, False)
    retained = _BoundedMatchResults(3)
    retained.add([other, first])
    retained.add(iter([second]))
    ranked = retained.finish()
    assert [r.unit_id for r in ranked] == ["first", "second", other.unit_id]
    assert ranked[0] is first and ranked[2] is other
    again = retained.finish()
    assert again == ranked and again is not ranked
    assert retained._safe == [first, second] and retained._fallback == [other]


def test_empty_collector_is_not_full() -> None:
    retained = _BoundedMatchResults(1)
    retained.add([])
    assert not retained.full
    assert retained.finish() == []


@pytest.mark.compiled
def test_add_stops_at_a_foreign_item() -> None:
    drawn: list[object] = []

    def items() -> Iterator[object]:
        for item in (result(0.4), result(0.3, False), "not a result", result(0.2)):
            drawn.append(item)
            yield item

    retained = _BoundedMatchResults(5)
    with pytest.raises(TypeError, match="^vemra.types.match.MatchResult object expected; got str$"):
        retained.add(items())  # type: ignore[arg-type]
    assert len(drawn) == 3
    assert scores(retained.finish()) == [(True, 0.4), (False, 0.3)]


def test_an_error_of_the_iterable_keeps_what_came_before() -> None:
    def items() -> Iterator[MatchResult]:
        yield result(0.4)
        raise LookupError("source failed")

    retained = _BoundedMatchResults(2)
    with pytest.raises(LookupError, match="source failed"):
        retained.add(items())
    assert scores(retained.finish()) == [(True, 0.4)]
