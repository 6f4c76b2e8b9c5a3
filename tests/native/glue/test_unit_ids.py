"""`_UnitIds`, the native unit-id registry of the package's own passes: the ids and repeats
that `_PoIdIndex` gives, in memory and once spilled to its temporary files."""

from __future__ import annotations

import random

import pytest

from tests.parsers.po.test_id_index import UNIQUE_ID_CASES
from vemra import _travex
from vemra.parsers.po.extraction import _PoIdIndex

# More than the registry holds in memory before it spills.
SPILLING = 40000


@pytest.mark.parametrize(
    ("offered", "expected"),
    [
        *UNIQUE_ID_CASES,
        (
            ["\U0001f600\x00", "\U0001f600", "\U0001f600\x00"],
            ["\U0001f600\x00", "\U0001f600", "\U0001f600\x00#2"],
        ),
    ],
)
@pytest.mark.parametrize("spilled", [False, True])
def test_unique_ids(offered: list[str], expected: list[str], spilled: bool) -> None:
    ids = _travex._UnitIds()
    if spilled:
        for number in range(SPILLING):
            ids.unique(f"filler {number}")
    assert [ids.unique(value) for value in offered] == expected


@pytest.mark.parametrize("seed", [1, 2])
def test_agrees_with_the_pure_code_index_past_the_spill(seed: int) -> None:
    chooser = random.Random(seed)
    # Repeats near and far, ids that look like generated ones, long and non-ASCII ids.
    pool = [f"id {n}" for n in range(20000)] + [f"id {n}#2" for n in range(0, 20000, 97)]
    pool += ["ünïcödé " * n for n in range(1, 40)] + ["x" * 70000]
    offered = [chooser.choice(pool) for _ in range(2 * SPILLING)]
    native = _travex._UnitIds()
    with _PoIdIndex() as reference:
        expected = [reference.unique(value) for value in offered]
    assert [native.unique(value) for value in offered] == expected
    assert len(set(expected)) == len(expected)


def test_the_returned_object_is_the_one_offered_when_new() -> None:
    ids = _travex._UnitIds()
    value = "".join(["new ", "id"])
    assert ids.unique(value) is value


@pytest.mark.parametrize("wrong", [None, b"x", 1])
def test_only_text_is_taken(wrong: object) -> None:
    with pytest.raises(TypeError, match="argument 'preferred'"):
        _travex._UnitIds().unique(wrong)  # type: ignore[arg-type]


def test_constructor_takes_nothing() -> None:
    with pytest.raises(TypeError):
        _travex._UnitIds(1)  # type: ignore[call-arg]
