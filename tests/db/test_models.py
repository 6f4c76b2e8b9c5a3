from __future__ import annotations

import copy
import dataclasses
import pickle
import types
import typing
from typing import Any

import pytest

from tests.db.row_builders import unit_fetch_row, unit_insert_row
from vemra.db import models
from vemra.db.models import (
    CommentFetchRow,
    CommentInsertRow,
    JsonDict,
    JsonScalar,
    JsonValue,
    LoadStats,
    MatchInput,
    MatchRow,
    PartFetchRow,
    PartInsertRow,
    SerializedUnit,
    TagFetchRow,
    TagInsertRow,
    UnitFetchRow,
    UnitInsertRow,
    UnitWithChildren,
)

_NO_DEFAULT = dataclasses.MISSING
_FRESH_DICT = "new dict"


def required(names: str) -> list[tuple[str, Any]]:
    return [(name, _NO_DEFAULT) for name in names.split()]


TAG_COLUMNS = (
    "source_locale tag_id tag_type position tag_order attribute_data pair_id original_name"
    " original_text attributes is_source"
)
PART_COLUMNS = "source_locale is_source position part_type value"
COMMENT_COLUMNS = "source_locale context timestamp context_key system project creator_id extensions"
GROUP_FIELDS = "unit tags parts comments"

# Field names in order, each with its default (a marker for the default factory). The child
# fetch rows have the insert rows' columns with `unit_id` in place of `load_id`.
LAYOUT: dict[type, list[tuple[str, Any]]] = {
    LoadStats: required("units_read units_written seconds"),
    UnitInsertRow: [
        *required(
            "load_id id unit_key source_text target_text source_locale target_locale status"
            " previous_source next_source project domain usage_count plural_variant"
            " plural_count plural_category"
        ),
        ("extensions", _FRESH_DICT),
        ("source_match_text", ""),
        ("placeholder_signature", ""),
        ("placeholder_index_version", 0),
    ],
    TagInsertRow: required("load_id " + TAG_COLUMNS),
    PartInsertRow: required("load_id " + PART_COLUMNS),
    CommentInsertRow: required("load_id " + COMMENT_COLUMNS),
    SerializedUnit: required(GROUP_FIELDS),
    MatchRow: [
        *required(
            "id unit_key source_text target_text status previous_source next_source score kind"
        ),
        ("source_match_text", ""),
        ("placeholder_signature", ""),
    ],
    UnitFetchRow: [
        *required(
            "id unit_key source_text target_text source_locale target_locale status"
            " previous_source next_source usage_count plural_variant plural_count"
            " plural_category extensions"
        ),
        ("project", ""),
        ("domain", ""),
    ],
    TagFetchRow: required("unit_id " + TAG_COLUMNS),
    PartFetchRow: required("unit_id " + PART_COLUMNS),
    CommentFetchRow: required("unit_id " + COMMENT_COLUMNS),
    UnitWithChildren: required(GROUP_FIELDS),
}
RECORDS = list(LAYOUT)


def match_row(**changes: Any) -> MatchRow:
    values: dict[str, Any] = dict(
        id="i1",
        unit_key="k",
        source_text="Hello",
        target_text="Hallo",
        status="translated",
        previous_source="",
        next_source="",
        score=1.0,
        kind="exact",
    )
    values.update(changes)
    return MatchRow(**values)


TAG_VALUES = ("u1", "en", "1", "b.open", 0, 1, "", "p1", "b", "<b>", {"class": "x"}, True)
PART_VALUES = ("u1", "en", True, 0, "text", "Hello")
COMMENT_VALUES = ("u1", "en", "note", "", "", "sys", "proj", "", {})


def sample(cls: type) -> Any:
    """One record of `cls` built by position from every field without default."""
    if cls is LoadStats:
        return LoadStats(10, 8, 0.25)
    if cls is UnitInsertRow:
        return unit_insert_row()
    if cls is UnitFetchRow:
        return unit_fetch_row()
    if cls is MatchRow:
        return match_row()
    if cls in (TagInsertRow, TagFetchRow):
        return cls(*TAG_VALUES)
    if cls in (PartInsertRow, PartFetchRow):
        return cls(*PART_VALUES)
    if cls in (CommentInsertRow, CommentFetchRow):
        return cls(*COMMENT_VALUES)
    if cls is SerializedUnit:
        return SerializedUnit(unit_insert_row(), [TagInsertRow(*TAG_VALUES)], [], [])
    return UnitWithChildren(unit_fetch_row(), [], [PartFetchRow(*PART_VALUES)], [])


@pytest.mark.parametrize("cls", RECORDS)
def test_field_order_defaults_and_match_pattern(cls: type) -> None:
    assert dataclasses.is_dataclass(cls)
    found = []
    for item in dataclasses.fields(cls):
        if item.default_factory is not dataclasses.MISSING:
            assert item.default_factory() == {}
            found.append((item.name, _FRESH_DICT))
        else:
            found.append((item.name, item.default))
    assert found == LAYOUT[cls]
    assert cls.__match_args__ == tuple(name for name, _ in LAYOUT[cls])
    assert cls.__mro__ == (cls, object)


@pytest.mark.parametrize("cls", RECORDS)
def test_records_are_slotted_mutable_and_unhashable(cls: type) -> None:
    record = sample(cls)
    assert not hasattr(record, "__dict__")
    with pytest.raises(AttributeError):
        record.not_a_field = 1
    with pytest.raises(TypeError, match="unhashable"):
        hash(record)
    with pytest.raises(TypeError):
        set([record])
    first = LAYOUT[cls][0][0]
    replacement = sample(cls)
    setattr(record, first, getattr(replacement, first))
    assert record == replacement


@pytest.mark.parametrize("cls", RECORDS)
def test_printable_form_lists_every_field_in_order(cls: type) -> None:
    record = sample(cls)
    inner = ", ".join(f"{name}={getattr(record, name)!r}" for name, _ in LAYOUT[cls])
    assert repr(record) == f"{cls.__name__}({inner})"


@pytest.mark.parametrize("cls", RECORDS)
@pytest.mark.parametrize(
    "clone", [copy.copy, copy.deepcopy, lambda r: pickle.loads(pickle.dumps(r))]
)
def test_records_copy_and_pickle_by_value(cls: type, clone: Any) -> None:
    record = sample(cls)
    twin = clone(record)
    assert twin == record and twin is not record and type(twin) is cls


def test_deep_copy_copies_the_json_payload() -> None:
    record = unit_insert_row(extensions={"a": {"b": [1]}})
    twin = copy.deepcopy(record)
    assert twin.extensions == record.extensions and twin.extensions is not record.extensions
    assert copy.copy(record).extensions is record.extensions


def test_load_stats_printable_form() -> None:
    assert repr(LoadStats(3, 2, 1.5)) == "LoadStats(units_read=3, units_written=2, seconds=1.5)"


@pytest.mark.parametrize("cls", RECORDS)
def test_keyword_construction_by_column_name(cls: type) -> None:
    # The row factory of the reader calls the class with one keyword per result column.
    record = sample(cls)
    columns = {name: getattr(record, name) for name, _ in LAYOUT[cls]}
    assert cls(**columns) == record
    positional = [getattr(record, name) for name, _ in LAYOUT[cls]]
    assert cls(*positional) == record


@pytest.mark.parametrize("cls", RECORDS)
def test_constructor_refuses_missing_or_repeated_fields(cls: type) -> None:
    record = sample(cls)
    required = [name for name, default in LAYOUT[cls] if default is _NO_DEFAULT]
    values = [getattr(record, name) for name in required]
    with pytest.raises(TypeError):
        cls(*values[:-1])
    with pytest.raises(TypeError):
        cls(*values, **{required[0]: values[0]})


def test_unit_insert_row_defaults_are_fresh() -> None:
    first, second = unit_insert_row(), unit_insert_row()
    assert first.extensions == {} and first.extensions is not second.extensions
    assert first.source_match_text == "" and first.placeholder_signature == ""
    assert first.placeholder_index_version == 0
    given = {"a": 1}
    assert unit_insert_row(extensions=given).extensions is given


@pytest.mark.parametrize(
    ("build", "defaults"),
    [
        (unit_fetch_row, {"project": "", "domain": ""}),
        (match_row, {"source_match_text": "", "placeholder_signature": ""}),
    ],
)
def test_optional_columns_default_to_empty(build: Any, defaults: dict[str, str]) -> None:
    record = build()
    assert {name: getattr(record, name) for name in defaults} == defaults


@pytest.mark.parametrize("cls", [SerializedUnit, UnitWithChildren])
@pytest.mark.parametrize("missing", ["tags", "parts", "comments"])
def test_grouping_records_have_no_empty_list_default(cls: type, missing: str) -> None:
    head = unit_insert_row() if cls is SerializedUnit else unit_fetch_row()
    values = {"unit": head, "tags": [], "parts": [], "comments": []}
    del values[missing]
    with pytest.raises(TypeError):
        cls(**values)


@pytest.mark.parametrize(
    ("left", "right", "equal"),
    [
        (TagInsertRow(*TAG_VALUES), TagInsertRow(*TAG_VALUES), True),
        (TagInsertRow(*TAG_VALUES), TagFetchRow(*TAG_VALUES), False),
        (PartInsertRow(*PART_VALUES), PartFetchRow(*PART_VALUES), False),
        (CommentInsertRow(*COMMENT_VALUES), CommentFetchRow(*COMMENT_VALUES), False),
        (unit_fetch_row(), unit_fetch_row(project="x"), False),
        (match_row(), match_row(score=0.5), False),
        (LoadStats(1, 1, 0.0), LoadStats(1, 1, 0.0), True),
    ],
)
def test_equality_is_by_class_and_fields(left: Any, right: Any, equal: bool) -> None:
    assert (left == right) is equal
    assert (left != right) is not equal


def test_records_have_no_ordering() -> None:
    with pytest.raises(TypeError):
        _ = LoadStats(1, 1, 0.0) < LoadStats(2, 2, 0.0)  # type: ignore[operator]


@pytest.mark.parametrize("build", [unit_insert_row, unit_fetch_row])
def test_target_text_and_plural_count_may_be_none(build: Any) -> None:
    record = build(target_text=None, plural_count=None)
    assert record.target_text is None and record.plural_count is None
    record.target_text = "x"
    record.plural_count = 2
    assert (record.target_text, record.plural_count) == ("x", 2)


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("record", "name", "value", "expected", "got"),
    [
        (unit_insert_row(), "source_text", None, "str", "None"),
        (unit_insert_row(), "usage_count", "1", "int", "str"),
        (unit_insert_row(), "extensions", [], "dict", "list"),
        (unit_insert_row(), "placeholder_index_version", None, "int", "None"),
        (unit_fetch_row(), "project", None, "str", "None"),
        (match_row(), "target_text", None, "str", "None"),
        (match_row(), "score", "1.0", "float", "str"),
        (TagFetchRow(*TAG_VALUES), "is_source", 1, "bool", "int"),
        (
            SerializedUnit(unit_insert_row(), [], [], []),
            "unit",
            unit_fetch_row(),
            "vemra.db.models.UnitInsertRow",
            "vemra.db.models.UnitFetchRow",
        ),
        (LoadStats(1, 1, 0.0), "units_read", 1.5, "int", "float"),
    ],
)
def test_fields_check_their_type(
    record: Any, name: str, value: Any, expected: str, got: str
) -> None:
    before = getattr(record, name)
    with pytest.raises(TypeError, match=f"^{expected} object expected; got {got}$"):
        setattr(record, name, value)
    assert getattr(record, name) == before


def test_json_aliases_are_runtime_unions() -> None:
    assert JsonScalar == str | int | float | bool | None
    assert isinstance(JsonScalar, types.UnionType)
    assert typing.get_args(JsonScalar) == (str, int, float, bool, type(None))
    assert isinstance(JsonValue, types.UnionType)
    members = typing.get_args(JsonValue)
    assert members[:5] == (str, int, float, bool, type(None))
    assert members[5] == list["JsonValue"] and members[6] == dict[str, "JsonValue"]
    assert typing.get_origin(JsonDict) is dict
    assert typing.get_args(JsonDict) == (str, JsonValue)


def test_match_input_is_a_total_typed_dict_of_five_strings() -> None:
    assert typing.is_typeddict(MatchInput)
    assert MatchInput.__total__ is True
    keys = ["source", "source_locale", "target_locale", "previous_source", "next_source"]
    assert list(MatchInput.__annotations__) == keys
    assert MatchInput.__required_keys__ == frozenset(keys)
    assert typing.get_type_hints(MatchInput) == dict.fromkeys(keys, str)
    query: MatchInput = {
        "source": "a",
        "source_locale": "en",
        "target_locale": "de",
        "previous_source": "",
        "next_source": "",
    }
    assert type(query) is dict


def test_public_names() -> None:
    assert sorted(models.__all__) == sorted(
        [cls.__name__ for cls in RECORDS] + ["MatchInput", "JsonScalar", "JsonValue", "JsonDict"]
    )
