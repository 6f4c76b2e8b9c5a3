from __future__ import annotations

import copy
import dataclasses
import gc
import pickle
from typing import Any

import pytest

from vemra.compat import StrEnum
from vemra.data.structure import (
    AdjacentContext,
    CodePart,
    Comment,
    Data,
    Meta,
    Origin,
    Plural,
    PluralCategory,
    SegmentPart,
    Tags,
    TargetData,
    TargetTags,
    TextPart,
    TranslationStatus,
)
from vemra.data.tag_types import TieData, TieType

RECORDS = [
    Plural,
    Meta,
    Origin,
    Comment,
    TextPart,
    CodePart,
    Tags,
    TargetTags,
    TargetData,
    AdjacentContext,
    Data,
]

FIELDS = {
    Plural: ["variant", "count", "category", "extensions"],
    Meta: [
        "usage_count",
        "last_used",
        "first_used",
        "created",
        "updated",
        "max_length",
        "min_length",
        "extensions",
    ],
    Origin: ["system", "project", "creator_id", "extensions"],
    Comment: ["context", "timestamp", "origin", "context_key", "extensions"],
    TextPart: ["value"],
    CodePart: ["ref"],
    Tags: ["source_tag_map", "target_tag_map", "source_parts", "target_parts"],
    TargetTags: ["tag_map", "parts"],
    TargetData: ["text", "status", "tags", "plural", "meta", "comments", "extensions"],
    AdjacentContext: ["unit_id", "source", "target", "extensions"],
    Data: [
        "source",
        "target",
        "targets",
        "plural",
        "tags",
        "meta",
        "status",
        "comments",
        "previous_context",
        "next_context",
        "extensions",
    ],
}

MINIMAL: dict[type, tuple[Any, ...]] = {
    Plural: ("one",),
    Comment: ("note",),
    TextPart: ("t",),
    CodePart: ("1",),
    Data: ("a",),
}


def make(cls: type) -> Any:
    return cls(*MINIMAL.get(cls, ()))


def build_with(cls: type, name: str, value: Any) -> Any:
    """The minimal record of `cls`, with `name` given `value` in the initializer."""
    args = list(MINIMAL.get(cls, ()))
    if args and FIELDS[cls][0] == name:
        args[0] = value
        return cls(*args)
    return cls(*args, **{name: value})


def rich_unit() -> Data:
    tie = TieData("1", TieType.B_OPEN, {"class": "x"}, "", 0, 0, "p1", "b", "<b>")
    return Data(
        "Hello <b>world",
        target="Hallo",
        targets={
            "de": TargetData(
                "Hallo Welt",
                TranslationStatus.TRANSLATED,
                TargetTags({"1": tie}, [TextPart("Hallo "), CodePart("1")]),
                Plural("Welten", 2, PluralCategory.OTHER),
                Meta(usage_count=3, created="2024-01-01"),
                [Comment("c", "t", Origin("sys", "proj", "me"), "ctx")],
                {"k": [1, 2]},
            )
        },
        plural=Plural("worlds", None, PluralCategory.ONE, {"gettext_index": 1}),
        tags=Tags({"1": tie}, {}, [TextPart("Hello "), CodePart("1")], []),
        status=TranslationStatus.REVIEWED,
        comments=[Comment("first")],
        previous_context=AdjacentContext("u0", "before"),
        next_context=AdjacentContext("u2", "after", "danach"),
        extensions={"x": {"y": None}},
    )


def test_str_enum_members_are_their_values() -> None:
    member = TranslationStatus.APPROVED
    assert str(member) == "approved"
    assert format(member) == "approved" and f"{member}" == "approved"
    assert member == "approved" and {"approved": 1}[member] == 1
    assert TranslationStatus("new") is TranslationStatus.NEW
    assert TranslationStatus["DRAFT"] is TranslationStatus.DRAFT
    assert isinstance(member, str) and isinstance(member, StrEnum)


@pytest.mark.parametrize(
    ("enum", "values"),
    [
        (
            TranslationStatus,
            ["new", "draft", "translated", "reviewed", "approved", "rejected", "unknown"],
        ),
        (PluralCategory, ["generic", "zero", "one", "two", "few", "many", "other"]),
    ],
)
def test_enumeration_order(enum: Any, values: list[str]) -> None:
    assert [m.value for m in enum] == values
    assert [m.name for m in enum] == [v.upper() for v in values]


@pytest.mark.compiled
def test_str_enum_str_checks_self() -> None:
    with pytest.raises(TypeError, match=r"^vemra\.compat\.StrEnum object expected; got int$"):
        StrEnum.__str__(5)  # type: ignore[arg-type]


def test_minimal_unit_defaults() -> None:
    unit = Data("a")
    assert unit.target is None and unit.targets == {} and unit.plural is None
    assert unit.tags is None and unit.status is TranslationStatus.UNKNOWN
    assert unit.comments == [] and unit.previous_context is None and unit.next_context is None
    assert unit.extensions == {}
    assert unit.meta == Meta() and unit.meta.extensions == {}
    assert all(getattr(unit.meta, f) is None for f in FIELDS[Meta][:-1])


def test_defaults_are_fresh_per_instance() -> None:
    a, b = Data("a"), Data("a")
    assert a == b
    for name in ("targets", "comments", "extensions", "meta"):
        assert getattr(a, name) is not getattr(b, name)
    assert Data("a") != Data("b")
    assert TargetData().meta is not TargetData().meta


@pytest.mark.parametrize("cls", RECORDS)
def test_dataclass_introspection_follows_declaration_order(cls: type) -> None:
    assert dataclasses.is_dataclass(cls)
    assert [f.name for f in dataclasses.fields(cls)] == FIELDS[cls]
    assert cls.__match_args__ == tuple(FIELDS[cls])
    record = make(cls)
    assert list(dataclasses.asdict(record)) == FIELDS[cls]
    assert cls.__hash__ is None
    with pytest.raises(TypeError, match="unhashable"):
        hash(record)
    assert repr(record).startswith(cls.__name__ + "(" + FIELDS[cls][0] + "=")


def test_asdict_of_a_unit_nests_meta() -> None:
    as_dict = dataclasses.asdict(Data("a"))
    assert list(as_dict) == FIELDS[Data]
    assert list(as_dict["meta"]) == FIELDS[Meta]


def test_equality_is_per_class() -> None:
    assert Data("a") != TargetData("a")
    assert Data("a") != dataclasses.asdict(Data("a"))
    assert TextPart("x") != CodePart("x")
    assert Data("a").__eq__(5) is NotImplemented


# (class, field, value, declared type text, rejected type name)
REFUSED = [
    (TargetData, "status", "new", "vemra.data.structure.TranslationStatus", "str"),
    (Data, "source", None, "str", "None"),
    (Data, "extensions", None, "dict", "None"),
    (Plural, "count", 1.5, "int or None", "float"),
    (Plural, "category", "one", "vemra.data.structure.PluralCategory or None", "str"),
    (Data, "meta", None, "vemra.data.structure.Meta", "None"),
    (Data, "comments", "c", "list", "str"),
    (
        Data,
        "tags",
        TargetTags(),
        "vemra.data.structure.Tags or None",
        "vemra.data.structure.TargetTags",
    ),
    (Comment, "origin", {}, "vemra.data.structure.Origin or None", "dict"),
    (Meta, "last_used", 5, "str or None", "int"),
    (AdjacentContext, "unit_id", b"u", "str or None", "bytes"),
]


@pytest.mark.compiled
@pytest.mark.parametrize(("cls", "name", "value", "expected", "got"), REFUSED)
def test_checked_assignment_refuses_and_keeps_value(
    cls: type, name: str, value: Any, expected: str, got: str
) -> None:
    message = f"{expected} object expected; got {got}"
    with pytest.raises(TypeError) as info:
        build_with(cls, name, value)
    assert str(info.value) == message
    record = make(cls)
    before = getattr(record, name)
    with pytest.raises(TypeError) as info:
        setattr(record, name, value)
    assert str(info.value) == message
    assert getattr(record, name) is before


@pytest.mark.compiled
def test_refused_status_keeps_member() -> None:
    unit = Data("a", status=TranslationStatus.NEW)
    with pytest.raises(TypeError):
        unit.status = "draft"  # type: ignore[assignment]
    assert unit.status is TranslationStatus.NEW


@pytest.mark.parametrize(
    ("cls", "name", "value"),
    [
        (Plural, "count", True),
        (Data, "target", TranslationStatus.NEW),
        (TargetData, "status", TranslationStatus.NEW),
        (Data, "extensions", type("D", (dict,), {})()),
        (Data, "source", type("S", (str,), {})("sub")),
    ],
)
def test_accepted_values(cls: type, name: str, value: Any) -> None:
    record = build_with(cls, name, value)
    assert getattr(record, name) is value


@pytest.mark.compiled
def test_fields_cannot_be_deleted_or_added() -> None:
    unit = Data("a")
    with pytest.raises(AttributeError, match="source"):
        del unit.source
    assert unit.source == "a"
    with pytest.raises(AttributeError):
        unit.unknown = 1  # type: ignore[attr-defined]
    assert not hasattr(unit, "__dict__")


@pytest.mark.compiled
@pytest.mark.parametrize("cls", RECORDS + [TieData])
def test_subclass_instances_cannot_be_created(cls: type) -> None:
    sub = type("Sub", (cls,), {})
    args = MINIMAL.get(cls, ("1", TieType.BR) if cls is TieData else ())
    with pytest.raises(TypeError):
        sub(*args)


@pytest.mark.compiled
def test_state_dict_in_declaration_order() -> None:
    unit = rich_unit()
    state = unit.__getstate__()
    assert list(state) == FIELDS[Data]
    assert state["source"] is unit.source
    restored = Data("placeholder")
    restored.__setstate__(state)
    assert restored == unit


@pytest.mark.compiled
def test_setstate_checks_types() -> None:
    restored = Data("kept")
    with pytest.raises(TypeError, match="^str object expected; got int$"):
        restored.__setstate__({"source": 5})
    assert restored.source == "kept"


@pytest.mark.parametrize("clone", [copy.deepcopy, lambda u: pickle.loads(pickle.dumps(u))])
def test_deep_copies_share_no_records(clone: Any) -> None:
    unit = rich_unit()
    copied = clone(unit)
    assert copied == unit
    assert copied.targets["de"] is not unit.targets["de"]
    assert copied.targets["de"].tags.tag_map["1"] is not unit.targets["de"].tags.tag_map["1"]
    assert copied.comments[0] is not unit.comments[0]
    assert copied.tags is not unit.tags and copied.meta is not unit.meta
    assert copied.status is TranslationStatus.REVIEWED


def test_segment_part_union() -> None:
    assert isinstance(TextPart("x"), SegmentPart)
    assert isinstance(CodePart("x"), SegmentPart)
    assert not isinstance("x", SegmentPart)


class _Probe:
    pass


@pytest.mark.parametrize("cls", [Data, TargetData, Comment])
def test_records_are_collected_in_cycles(cls: type) -> None:
    import weakref

    record = make(cls)
    probe = _Probe()
    alive = weakref.ref(probe)
    record.extensions["probe"] = probe
    record.extensions["self"] = record
    del record, probe
    gc.collect()
    assert alive() is None
