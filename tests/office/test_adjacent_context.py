"""The two adjacent-context passes: neighbours within one part, one record of look-ahead, a
failing source reaching the consumer in place of the current unit, and the source closed
however the pass ends."""

from __future__ import annotations

import pytest

from vemra.data.structure import AdjacentContext, Data
from vemra.office import backend

from .conftest import FINGERPRINT


def unit(unit_id: str, part: str, source: str | None = None) -> backend._OfficeUnit:
    data = backend._office_data(source or unit_id, "docx", part, "body", FINGERPRINT)
    return backend._OfficeUnit(unit_id, data, part, 0)


def contexts(data: Data) -> tuple[str | None, str | None]:
    previous = data.previous_context.unit_id if data.previous_context else None
    following = data.next_context.unit_id if data.next_context else None
    return previous, following


def test_neighbours_only_within_a_part() -> None:
    units = [
        unit("p/0", "a.xml"),
        unit("p/2", "a.xml"),
        unit("alt/9", "a.xml"),
        unit("b1", "b.xml"),
        unit("c1", "c.xml"),
        unit("c2", "c.xml"),
    ]
    items = list(backend._with_adjacent_context(units))
    assert [unit_id for unit_id, _ in items] == [u.unit_id for u in units]
    assert [contexts(data) for _, data in items] == [
        (None, "p/2"),
        ("p/0", "alt/9"),
        ("p/2", None),
        (None, None),
        (None, "c2"),
        ("c1", None),
    ]
    first = items[0][1].next_context
    assert first == AdjacentContext("p/2", "p/2")
    assert (first.target, first.extensions) == (None, {})
    assert items[0][1] is units[0].data


def test_one_record_of_look_ahead_and_one_close(counting_source: type) -> None:
    source = counting_source([unit("a", "x.xml"), unit("b", "x.xml"), unit("c", "x.xml")])
    items = backend._with_adjacent_context(source)
    assert source.reads == 0
    assert next(items)[0] == "a"
    assert source.reads == 2
    items.close()
    assert source.closes == 1 and source.reads == 2


def test_a_failing_source_replaces_the_current_unit(
    counting_source: type, source_failure: type
) -> None:
    source = counting_source(
        [unit("a", "x.xml"), unit("b", "x.xml"), unit("c", "x.xml")], fail_after=2
    )
    items = backend._with_adjacent_context(source)
    assert next(items)[0] == "a"
    with pytest.raises(source_failure):
        next(items)
    assert source.closes == 1
    assert list(items) == []


def test_exhaustion_closes_the_source(counting_source: type) -> None:
    source = counting_source([unit("a", "x.xml")])
    assert [unit_id for unit_id, _ in backend._with_adjacent_context(source)] == ["a"]
    assert source.closes == 1 and source.iterated == 1


def test_units_of_another_type_are_refused(counting_source: type) -> None:
    source = counting_source([unit("a", "x.xml"), ("b", Data(source="b"))])
    with pytest.raises(TypeError) as raised:
        list(backend._with_adjacent_context(source))
    assert str(raised.value) == (
        "vemra.office.backend._OfficeUnit object expected; got tuple[str, vemra.data.structure.Data]"
    )
    assert source.closes == 1


def worker_item(unit_id: str, **extensions: object) -> tuple[str, Data]:
    return unit_id, Data(source="text " + unit_id, extensions=dict(extensions))


def test_worker_items_get_the_fingerprint_and_neighbours(counting_source: type) -> None:
    kept = AdjacentContext("elsewhere", "kept")
    lone = worker_item("lone", **{"office.part": "b.xml"})
    lone[1].previous_context = kept
    replaced = worker_item("second", **{"office.part": "a.xml"})
    replaced[1].previous_context = kept
    source = counting_source(
        [
            worker_item("first", **{"office.part": "a.xml", "office.source_fingerprint": "mine"}),
            replaced,
            lone,
            worker_item("x1"),
            worker_item("x2"),
        ]
    )
    items = list(backend._with_adjacent_context_items(source, "sha256:given"))
    assert [data.extensions["office.source_fingerprint"] for _, data in items] == [
        "mine",
        "sha256:given",
        "sha256:given",
        "sha256:given",
        "sha256:given",
    ]
    assert [contexts(data) for _, data in items] == [
        (None, "second"),
        ("first", None),
        ("elsewhere", None),
        (None, "x2"),
        ("x1", None),
    ]
    assert items[1][1].previous_context == AdjacentContext("first", "text first")
    assert source.closes == 1 and source.iterated == 0


@pytest.mark.parametrize(
    ("item", "message"),
    [
        (("id",), "tuple[str, vemra.data.structure.Data] object expected; got tuple[str]"),
        (
            ["id", Data(source="x")],
            "tuple[str, vemra.data.structure.Data] object expected; got list",
        ),
        (
            worker_item("a", **{"office.part": 3}),
            "str object expected; got int",
        ),
        (
            worker_item("a", **{"office.source_fingerprint": None}),
            "str object expected; got None",
        ),
    ],
)
def test_worker_items_of_another_shape_are_refused(
    counting_source: type, item: object, message: str
) -> None:
    source = counting_source([item])
    with pytest.raises(TypeError) as raised:
        list(backend._with_adjacent_context_items(source, FINGERPRINT))
    assert str(raised.value) == message
    assert source.closes == 1


def test_office_data_and_part() -> None:
    first = backend._office_data(" text ", "pptx", "ppt/slides/slide1.xml", "slide/1", "fp")
    second = backend._office_data(" text ", "pptx", "ppt/slides/slide1.xml", "slide/1", "fp")
    assert first.source == " text " and first.meta is not second.meta
    assert first.extensions is not second.extensions
    assert first.previous_context is None and first.target is None
    assert backend._office_part(first) == "ppt/slides/slide1.xml"
    assert backend._office_part(Data(source="x")) == ""
