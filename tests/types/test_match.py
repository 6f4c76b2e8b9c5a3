from __future__ import annotations

import copy
import dataclasses
import pickle
from typing import Any

import pytest

import vemra.types
from vemra.types import match
from vemra.types.match import MatchResult

FIELDS = [
    ("unit_id", dataclasses.MISSING),
    ("score", dataclasses.MISSING),
    ("kind", dataclasses.MISSING),
    ("source_equal", dataclasses.MISSING),
    ("tags_equal", dataclasses.MISSING),
    ("previous_equal", dataclasses.MISSING),
    ("next_equal", dataclasses.MISSING),
    ("translation", None),
    ("placeholders_reformed", False),
    ("can_apply", False),
]


def result(**changes: Any) -> MatchResult:
    values: dict[str, Any] = dict(
        unit_id="u1",
        score=1.0,
        kind="exact",
        source_equal=True,
        tags_equal=True,
        previous_equal=True,
        next_equal=True,
    )
    values.update(changes)
    return MatchResult(**values)


def test_fields_defaults_and_match_pattern() -> None:
    assert dataclasses.is_dataclass(MatchResult)
    assert [(f.name, f.default) for f in dataclasses.fields(MatchResult)] == FIELDS
    assert MatchResult.__match_args__ == tuple(name for name, _ in FIELDS)
    assert MatchResult.__mro__ == (MatchResult, object)


def test_defaults_of_the_last_three_fields() -> None:
    record = MatchResult("u1", 0.5, "fuzzy", False, True, True, True)
    assert record.translation is None
    assert record.placeholders_reformed is False and record.can_apply is False


def test_positional_and_keyword_construction_agree() -> None:
    values = ["u1", 1.0, "ice", True, True, True, True, "Hallo", True, True]
    by_keyword = MatchResult(
        **{name: value for (name, _), value in zip(FIELDS, values, strict=True)}
    )
    assert MatchResult(*values) == by_keyword


def test_printable_form() -> None:
    assert repr(result(translation="Hallo", can_apply=True)) == (
        "MatchResult(unit_id='u1', score=1.0, kind='exact', source_equal=True, tags_equal=True,"
        " previous_equal=True, next_equal=True, translation='Hallo', placeholders_reformed=False,"
        " can_apply=True)"
    )


@pytest.mark.parametrize(
    ("other", "equal"),
    [
        (result(), True),
        (result(score=0.9), False),
        (result(can_apply=True), False),
        (result(translation=""), False),
        (dataclasses.asdict(result()), False),
        (tuple(dataclasses.astuple(result())), False),
    ],
)
def test_equality_is_by_class_and_every_field(other: Any, equal: bool) -> None:
    assert (result() == other) is equal


def test_record_is_mutable_slotted_and_unhashable() -> None:
    record = result()
    record.kind = "fuzzy"
    record.translation = "x"
    assert (record.kind, record.translation) == ("fuzzy", "x")
    assert not hasattr(record, "__dict__")
    with pytest.raises(AttributeError):
        record.extra = 1  # type: ignore[attr-defined]
    with pytest.raises(TypeError, match="unhashable"):
        set([record])
    with pytest.raises(TypeError):
        dict([(record, 1)])
    with pytest.raises(TypeError):
        _ = record < result()  # type: ignore[operator]


@pytest.mark.parametrize(
    "clone", [copy.copy, copy.deepcopy, lambda r: pickle.loads(pickle.dumps(r))]
)
def test_record_copies_and_pickles_by_value(clone: Any) -> None:
    record = result(translation="Hallo", placeholders_reformed=True, can_apply=True)
    twin = clone(record)
    assert twin == record and twin is not record


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("name", "value", "expected", "got"),
    [
        ("unit_id", None, "str", "None"),
        ("score", "1", "float", "str"),
        ("source_equal", 1, "bool", "int"),
        ("translation", 5, "str or None", "int"),
    ],
)
def test_fields_check_their_type(name: str, value: Any, expected: str, got: str) -> None:
    record = result()
    before = getattr(record, name)
    with pytest.raises(TypeError, match=f"^{expected} object expected; got {got}$"):
        setattr(record, name, value)
    assert getattr(record, name) == before


def test_public_type_module_re_exports_the_class() -> None:
    assert vemra.types.MatchResult is MatchResult
    assert match.__all__ == ["MatchResult"]
