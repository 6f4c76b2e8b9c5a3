from __future__ import annotations

import dataclasses
import sys
import types
from typing import Any

import pytest

from vemra.data.interchange_types import DEFAULT_DICT_FIELDS, StringMode
from vemra.data.structure import (
    HEADER_FIELDS,
    BaseStructure,
    ConversionStats,
    Data,
    ExportProxy,
    RegenProxy,
    StreamingStructure,
)


@pytest.mark.parametrize(("cls", "units"), [(BaseStructure, "data"), (StreamingStructure, "items")])
def test_the_header_is_every_field_but_the_units(cls: type, units: str) -> None:
    names = [field.name for field in dataclasses.fields(cls)]
    assert names[:2] + names[3:] == list(HEADER_FIELDS) and names[2] == units


def test_base_defaults() -> None:
    doc = BaseStructure("en", None, {})
    assert doc.target_locales == () and doc.target_languages == ()
    assert doc.format_version == "0.1"
    assert doc.export_origin == "" and doc.export_timestamp == ""
    assert doc.source_language is None and doc.target_language is None
    assert doc.extensions == {}
    other = BaseStructure("en", None, {})
    assert doc == other and doc.extensions is not other.extensions


def test_missing_target_locale_is_an_error() -> None:
    with pytest.raises(TypeError):
        BaseStructure("en", data={})  # type: ignore[call-arg]
    assert BaseStructure("en", None, data={}).target_locale is None


def test_values_are_shared() -> None:
    data = {"u": Data("a")}
    extensions: dict[str, Any] = {}
    items = iter([])
    doc = BaseStructure("en", "de", data, extensions=extensions)
    stream = StreamingStructure("en", None, items)
    assert doc.data is data and doc.extensions is extensions and stream.items is items


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("cls", "kwargs", "message"),
    [
        (BaseStructure, {"data": []}, "dict object expected; got list"),
        (BaseStructure, {"target_locales": ["de"]}, "tuple object expected; got list"),
        (BaseStructure, {"target_locale": 1}, "str or None object expected; got int"),
        (StreamingStructure, {"source_locale": None}, "str object expected; got None"),
        (StreamingStructure, {"extensions": None}, "dict object expected; got None"),
    ],
)
def test_document_field_checks(cls: type, kwargs: dict[str, Any], message: str) -> None:
    base: dict[str, Any] = {"source_locale": "en", "target_locale": None}
    base["data" if cls is BaseStructure else "items"] = {} if cls is BaseStructure else []
    base.update(kwargs)
    with pytest.raises(TypeError) as info:
        cls(**base)
    assert str(info.value) == message


@pytest.mark.parametrize("items", [[], iter(()), object(), (x for x in ())])
def test_streaming_items_take_anything(items: Any) -> None:
    assert StreamingStructure("en", None, items).items is items


def test_equality_and_hashing() -> None:
    assert StreamingStructure("en", None, iter(())) != StreamingStructure("en", None, iter(()))
    same = []
    assert StreamingStructure("en", None, same) == StreamingStructure("en", None, same)
    doc = BaseStructure("en", None, {"u": Data("a")})
    assert doc == BaseStructure("en", None, {"u": Data("a")})
    assert doc != BaseStructure("en", None, {"u": Data("b")})
    with pytest.raises(TypeError):
        hash(doc)
    with pytest.raises(TypeError):
        doc < doc  # type: ignore[operator]  # noqa: B015
    with pytest.raises(AttributeError):
        doc.other = 1  # type: ignore[attr-defined]
    assert repr(doc).startswith(
        "BaseStructure(source_locale='en', target_locale=None, data={'u': Data("
    )


def test_proxies_are_new_on_every_read() -> None:
    doc = BaseStructure("en", None, {})
    first, second = doc.export, doc.export
    assert isinstance(first, ExportProxy) and first is not second
    assert first._document is doc and second._document is doc
    assert isinstance(doc.regen, RegenProxy) and doc.regen is not doc.regen
    stream = StreamingStructure("en", None, [])
    assert stream.export._document is stream
    with pytest.raises(AttributeError):
        doc.export = first  # type: ignore[misc]


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("call", "message"),
    [
        (
            lambda d: d.to_dict(strings=5),
            "union[vemra.data.interchange_types.StringMode, str] object expected; got int",
        ),
        (lambda d: d.to_dict(5), "str object expected; got int"),
        (lambda d: d.split_targets(["de"]), "tuple object expected; got list"),
        (lambda d: d.split_targets(("de",), include_missing=1), "bool object expected; got int"),
    ],
)
@pytest.mark.parametrize("kind", ["base", "stream"])
def test_projection_argument_checks(call: Any, message: str, kind: str) -> None:
    doc = BaseStructure("en", None, {}) if kind == "base" else StreamingStructure("en", None, [])
    with pytest.raises(TypeError) as info:
        call(doc)
    assert str(info.value) == message


@pytest.fixture
def fake_workers(monkeypatch: pytest.MonkeyPatch) -> dict[str, list[Any]]:
    """Stand-ins for the projection and split workers, recording how they are called."""
    calls: dict[str, list[Any]] = {"rows": [], "split": [], "stream_split": []}
    projection = types.ModuleType("vemra.data.dict_projection")

    def iter_structure_rows(document: Any, **kwargs: Any) -> Any:
        calls["rows"].append((document, kwargs))
        for unit_id, unit in document.items:
            yield {"unit_id": unit_id, "source": unit.source}

    projection.normalize_fields = lambda fields: tuple(fields)  # type: ignore[attr-defined]
    projection.normalize_string_mode = lambda strings: StringMode(strings)  # type: ignore[attr-defined]
    projection.iter_structure_rows = iter_structure_rows  # type: ignore[attr-defined]
    targets = types.ModuleType("vemra.data.targets")
    targets.split_targets = lambda *a, **k: calls["split"].append((a, k)) or {"de": None}  # type: ignore[attr-defined]
    targets.StreamingTargetSplit = lambda *a, **k: calls["stream_split"].append((a, k)) or "split"  # type: ignore[attr-defined]
    monkeypatch.setitem(sys.modules, "vemra.data.dict_projection", projection)
    monkeypatch.setitem(sys.modules, "vemra.data.targets", targets)
    return calls


def test_base_to_dict_projects_a_live_view(fake_workers: dict[str, list[Any]]) -> None:
    doc = BaseStructure("en", "de", {"u1": Data("a"), "u2": Data("b")}, ("de",))
    rows = doc.to_dict("English", domain="d", strings="raw")
    assert rows == [{"unit_id": "u1", "source": "a"}, {"unit_id": "u2", "source": "b"}]
    view, kwargs = fake_workers["rows"][0]
    assert isinstance(view, StreamingStructure)
    assert view.target_locales is doc.target_locales and view.extensions is doc.extensions
    assert kwargs == {
        "fields": DEFAULT_DICT_FIELDS,
        "strings": StringMode.RAW,
        "source_language": "English",
        "target_language": "",
        "domain": "d",
    }


def test_streaming_to_dict_is_lazy_and_one_pass(fake_workers: dict[str, list[Any]]) -> None:
    read: list[str] = []

    def items() -> Any:
        for unit_id in ("u1", "u2"):
            read.append(unit_id)
            yield unit_id, Data(unit_id)

    doc = StreamingStructure("en", None, items())
    rows = doc.to_dict()
    assert read == []
    assert [r["unit_id"] for r in rows] == ["u1", "u2"]
    assert list(doc.to_dict()) == []


def test_split_targets_forwards(fake_workers: dict[str, list[Any]]) -> None:
    doc = BaseStructure("en", None, {})
    assert doc.split_targets(("de",)) == {"de": None}
    assert fake_workers["split"] == [((doc, ("de",)), {"include_missing": True})]
    stream = StreamingStructure("en", None, [])
    assert stream.split_targets(include_missing=False) == "split"
    assert fake_workers["stream_split"] == [
        ((stream, ()), {"include_missing": False, "_cancellation": None})
    ]


@pytest.mark.compiled
def test_conversion_stats() -> None:
    stats = ConversionStats(1, 2, 3, 4, 2)
    assert stats.seconds == 2.0 and isinstance(stats.seconds, float)
    assert [stats.units_read, stats.units_written, stats.input_bytes, stats.output_bytes] == [
        1,
        2,
        3,
        4,
    ]


@pytest.mark.compiled
def test_conversion_stats_refuses_text_seconds() -> None:
    with pytest.raises(TypeError, match="^float object expected; got str$"):
        ConversionStats(1, 2, 3, 4, "x")  # type: ignore[arg-type]


@pytest.mark.compiled
@pytest.mark.parametrize("cls", [BaseStructure, StreamingStructure, ConversionStats])
def test_documents_are_final(cls: type) -> None:
    sub = type("Sub", (cls,), {})
    with pytest.raises(TypeError):
        sub("en", None, {}) if cls is not ConversionStats else sub(1, 1, 1, 1, 1.0)
