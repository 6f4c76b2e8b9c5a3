from __future__ import annotations

import copy
import dataclasses
import pickle

import pytest

from vemra.data.tag_types import TieData, TieType

FIELDS = [
    "id",
    "type",
    "attributes",
    "attribute_data",
    "position",
    "order",
    "pair_id",
    "original_name",
    "original_text",
]

PAIRED = [
    "a",
    "abbr",
    "b",
    "bdi",
    "bdo",
    None,
    "cite",
    "code",
    "data",
    "dfn",
    "em",
    "i",
    None,
    "kbd",
    "mark",
    "q",
    "rp",
    "rt",
    "ruby",
    "s",
    "samp",
    "small",
    "span",
    "strong",
    "sub",
    "sup",
    "time",
    "u",
    "var",
]


def expected_values() -> list[str]:
    values: list[str] = []
    empty = iter(["br", "img"])
    for name in PAIRED:
        if name is None:
            values.append(next(empty) + ".standalone")
        else:
            values += [name + ".open", name + ".close"]
    return values + [
        "wbr.standalone",
        "custom.open",
        "custom.close",
        "custom.standalone",
        "placeholder.standalone",
    ]


def test_members_in_table_order() -> None:
    assert len(TieType) == 61
    assert [m.value for m in TieType] == expected_values()
    assert TieType("br.standalone") is TieType.BR
    assert TieType["A_OPEN"] is TieType.A_OPEN
    assert str(TieType.PLACEHOLDER_STANDALONE) == "placeholder.standalone"
    assert TieType.A_OPEN == "a.open"
    names = [m.name for m in TieType]
    assert names[:3] == ["A_OPEN", "A_CLOSE", "ABBR_OPEN"]
    assert {"BR", "IMG", "WBR", "CUSTOM_STANDALONE", "PLACEHOLDER_STANDALONE"} <= set(names)


@pytest.mark.parametrize(
    ("lookup", "error"),
    [(lambda: TieType("A_OPEN"), ValueError), (lambda: TieType["a.open"], KeyError)],
)
def test_lookup_failures(lookup: object, error: type[Exception]) -> None:
    with pytest.raises(error):
        lookup()  # type: ignore[operator]


def test_defaults_and_fresh_attributes() -> None:
    a, b = TieData("1", TieType.B_OPEN), TieData("1", TieType.B_OPEN)
    assert (a.attributes, a.attribute_data, a.position, a.order) == ({}, "", 0, 0)
    assert a.pair_id is None and a.original_name is None and a.original_text is None
    assert a == b and a.attributes is not b.attributes
    assert [f.name for f in dataclasses.fields(TieData)] == FIELDS
    assert TieData.__match_args__ == tuple(FIELDS)


def test_attributes_are_shared_not_copied() -> None:
    attributes = {"href": "x"}
    tie = TieData(id="1", type=TieType.A_OPEN, attributes=attributes)
    assert tie.attributes is attributes


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("kwargs", "message"),
    [
        ({"type": "b.open"}, "vemra.data.tag_types.TieType object expected; got str"),
        ({"pair_id": 7}, "str or None object expected; got int"),
        ({"position": "0"}, "int object expected; got str"),
        ({"attributes": []}, "dict object expected; got list"),
        ({"id": None}, "str object expected; got None"),
    ],
)
def test_refused_fields(kwargs: dict[str, object], message: str) -> None:
    base: dict[str, object] = {"id": "1", "type": TieType.B_OPEN}
    base.update(kwargs)
    with pytest.raises(TypeError) as info:
        TieData(**base)  # type: ignore[arg-type]
    assert str(info.value) == message


def test_booleans_pass_as_integers_and_fields_change_equality() -> None:
    tie = TieData("1", TieType.B_OPEN, position=True)
    # Integer fields are native integers in the compiled build: the boolean is kept as its value.
    assert tie.position == 1
    other = TieData("1", TieType.B_OPEN, position=True, order=1)
    assert tie != other
    tie.order = 1
    assert tie == other
    tie.pair_id = "p"
    assert tie != other
    assert tie != dataclasses.astuple(tie) and tie != dataclasses.asdict(tie)


@pytest.mark.compiled
def test_unhashable_slotted_and_copyable() -> None:
    tie = TieData("1", TieType.SPAN_OPEN, {"class": "c"}, "d", 3, 2, "p", "span", "<span>")
    with pytest.raises(TypeError):
        hash(tie)
    with pytest.raises(AttributeError):
        tie.extra = 1  # type: ignore[attr-defined]
    for clone in (copy.copy(tie), copy.deepcopy(tie), pickle.loads(pickle.dumps(tie))):
        assert clone == tie
        assert list(clone.__getstate__()) == FIELDS
    assert list(dataclasses.asdict(tie)) == FIELDS
