from __future__ import annotations

import copy
import sys
import types
from typing import Any

import pytest

import vemra._travex
import vemra.export_projection
from vemra.data.structure import (
    BaseStructure,
    Data,
    StreamingStructure,
    Tags,
    TargetData,
    TargetTags,
    TextPart,
    TranslationStatus,
)
from vemra.export_projection import _prepare_items, prepare_export_data, prepare_export_document
from vemra.placeholders import project_data as project_placeholder_data

STRUCTURES = "union[vemra.data.structure.BaseStructure, vemra.data.structure.StreamingStructure]"


def header(**overrides: Any) -> dict[str, Any]:
    values: dict[str, Any] = {
        "source_locale": "en-US",
        "target_locale": None,
        "target_locales": ("de", "fr"),
        "format_version": "0.1",
        "export_origin": "tests",
        "export_timestamp": "2024-05-01T10:00:00Z",
        "source_language": None,
        "target_language": "de",
        "target_languages": ("de", "fr"),
        "extensions": {"input_format": "po", "shared": ["a"]},
    }
    values.update(overrides)
    return values


def projected(text: str, target: str | None = None) -> Data:
    """A unit as extraction leaves it: placeholders as tokens with their codes."""
    return project_placeholder_data(Data(text, target=target))


@pytest.fixture
def engine_calls(monkeypatch: pytest.MonkeyPatch) -> list[tuple[str, Data]]:
    """Records which engine function each prepared unit reached; the engine still runs."""
    calls: list[tuple[str, Data]] = []

    def spy(name: str) -> Any:
        def call(data: Data) -> Any:
            calls.append((name, data))
            return getattr(vemra._travex, name)(data)

        return call

    names = ("resolve_data_placeholders", "literalize_data_placeholders")
    fake = types.SimpleNamespace(
        project_data_placeholders=vemra._travex.project_data_placeholders,
        **{name: spy(name) for name in names},
    )
    monkeypatch.setitem(sys.modules, "vemra._travex", fake)
    return calls


def test_public_names() -> None:
    assert vemra.export_projection.__all__ == ["prepare_export_data", "prepare_export_document"]


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("call", "message"),
    [
        (
            lambda: prepare_export_document({}, resolve_placeholders=True),
            STRUCTURES + " object expected; got dict",
        ),
        (
            lambda: prepare_export_document(None, resolve_placeholders=1),
            STRUCTURES + " object expected; got None",
        ),
        (
            lambda: prepare_export_document(BaseStructure("en", None, {}), resolve_placeholders=1),
            "bool object expected; got int",
        ),
        (
            lambda: prepare_export_data(Data("x"), resolve_placeholders=None),
            "bool object expected; got None",
        ),
        (
            lambda: prepare_export_data(("u", Data("x")), resolve_placeholders=True),
            "vemra.data.structure.Data object expected; got tuple[str, vemra.data.structure.Data]",
        ),
        (
            lambda: _prepare_items([], resolve_placeholders="yes"),
            "bool object expected; got str",
        ),
    ],
)
def test_arguments_checked_at_the_call(call: Any, message: str) -> None:
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


def test_resolve_placeholders_is_required() -> None:
    with pytest.raises(TypeError):
        prepare_export_document(BaseStructure("en", None, {}))  # type: ignore[call-arg]
    with pytest.raises(TypeError):
        prepare_export_data(Data("x"))  # type: ignore[call-arg]


@pytest.mark.parametrize("kind", ["base", "streaming"])
def test_result_is_a_new_stream_sharing_the_header(kind: str, counting_source: Any) -> None:
    values = header()
    source = counting_source([("u1", Data("one"))])
    if kind == "base":
        document: Any = BaseStructure(data={"u1": Data("one")}, **values)
    else:
        document = StreamingStructure(items=source, **values)
    result = prepare_export_document(document, resolve_placeholders=True)
    assert type(result) is StreamingStructure and result is not document
    for name, value in values.items():
        if name != "extensions":
            assert getattr(result, name) is value, name
    assert result.extensions == values["extensions"]
    assert result.extensions is not document.extensions
    assert result.extensions["shared"] is document.extensions["shared"]
    result.extensions["added"] = "x"
    assert "added" not in document.extensions
    # Nothing is read until the writer iterates.
    assert (source.iterated, source.reads) == (0, 0)
    assert [unit_id for unit_id, _ in result.items] == ["u1"]
    assert list(result.items) == []


def test_streaming_input_is_consumed_by_the_result(counting_source: Any) -> None:
    source = counting_source([("a", Data("1")), ("b", Data("2"))])
    document = StreamingStructure(items=source, **header())
    result = prepare_export_document(document, resolve_placeholders=False)
    pairs = list(result.items)
    assert [(unit_id, data.source) for unit_id, data in pairs] == [("a", "1"), ("b", "2")]
    assert pairs[0][1] is source.items[0][1]
    assert (source.reads, source.closes) == (2, 1)
    assert document.items is source


def test_base_structure_units_without_structure_are_the_same_objects(
    engine_calls: list[Any],
) -> None:
    plain = Data("plain", target="x", targets={"de": TargetData("y", TranslationStatus.NEW)})
    tagged = projected("Hello %s", "Hallo %s")
    data = {"plain": plain, "tagged": tagged}
    snapshot = copy.deepcopy(data)
    document = BaseStructure("en", "de", data)
    pairs = list(prepare_export_document(document, resolve_placeholders=True).items)
    assert [unit_id for unit_id, _ in pairs] == ["plain", "tagged"]
    assert pairs[0][1] is plain
    assert pairs[1][1] is not tagged
    resolved = pairs[1][1]
    assert (resolved.source, resolved.target) == ("Hello %s", "Hallo %s")
    assert resolved.tags == Tags({}, {}, [TextPart("Hello %s")], [TextPart("Hallo %s")])
    assert document.data is data and data == snapshot
    assert [name for name, _ in engine_calls] == ["resolve_data_placeholders"]


def test_empty_document_yields_nothing() -> None:
    result = prepare_export_document(BaseStructure("en", None, {}), resolve_placeholders=True)
    assert list(result.items) == []


@pytest.mark.parametrize(
    ("resolve", "engine", "source"),
    [
        (True, "resolve_data_placeholders", "Hi %s and {name}"),
        (False, "literalize_data_placeholders", "Hi {VEMRA_P1} and {VEMRA_P2}"),
    ],
)
@pytest.mark.parametrize(
    "make",
    [
        lambda: projected("Hi %s and {name}"),
        # Inline structure only on a target.
        lambda: Data(
            "Hi %s and {name}",
            targets={"de": TargetData("Hallo", tags=TargetTags())},
        ),
        # An empty record counts as structure.
        lambda: Data("Hi %s and {name}", tags=Tags()),
    ],
)
def test_units_with_structure_go_to_the_engine(
    make: Any, resolve: bool, engine: str, source: str, engine_calls: list[Any]
) -> None:
    unit = make()
    before = copy.deepcopy(unit)
    result = prepare_export_data(unit, resolve_placeholders=resolve)
    assert result is not unit and unit == before
    assert [(name, data is unit) for name, data in engine_calls] == [(engine, True)]
    if unit.tags is not None and unit.tags.source_parts:
        assert result.source == source
    else:
        # Nothing was projected: the engine leaves the texts as they are.
        assert result.source == "Hi %s and {name}"


@pytest.mark.parametrize("resolve", [True, False])
def test_units_without_structure_are_returned_themselves(
    resolve: bool, engine_calls: list[Any]
) -> None:
    unit = Data("x %s", target="y", targets={"de": TargetData("z"), "fr": TargetData(None)})
    assert prepare_export_data(unit, resolve_placeholders=resolve) is unit
    assert engine_calls == []


# The closing step of the item generator.


def test_never_started_result_leaves_the_source_alone(counting_source: Any) -> None:
    source = counting_source([("a", Data("1"))])
    result = prepare_export_document(
        StreamingStructure("en", None, source), resolve_placeholders=True
    )
    result.items.close()
    assert (source.iterated, source.reads, source.closes) == (0, 0, 0)


def test_empty_source_is_closed(counting_source: Any) -> None:
    source = counting_source([])
    assert list(_prepare_items(source, resolve_placeholders=True)) == []
    assert source.closes == 1


def test_writer_stopping_after_one_unit(counting_source: Any, engine_calls: list[Any]) -> None:
    source = counting_source([(f"u{i}", projected(f"{i} %s")) for i in range(3)])
    items = _prepare_items(source, resolve_placeholders=True)
    assert next(items)[0] == "u0"
    assert (source.reads, source.closes, len(engine_calls)) == (1, 0, 1)
    items.close()
    assert (source.reads, source.closes, len(engine_calls)) == (1, 1, 1)


def test_failing_source_is_closed(counting_source: Any, source_failure: type[Exception]) -> None:
    source = counting_source([("a", Data("1")), ("b", Data("2"))], fail_after=1)
    delivered = []
    with pytest.raises(source_failure):
        for unit_id, _ in _prepare_items(source, resolve_placeholders=True):
            delivered.append(unit_id)
    assert delivered == ["a"] and source.closes == 1


def test_thrown_error_closes_the_source(counting_source: Any) -> None:
    source = counting_source([("a", Data("1")), ("b", Data("2"))])
    items = _prepare_items(source, resolve_placeholders=True)
    next(items)
    with pytest.raises(OSError, match="disk full"):
        items.throw(OSError("disk full"))
    assert source.closes == 1


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("item", "got"),
    [
        (["a", Data("1")], "list"),
        (("a", Data("1"), 3), "tuple[str, vemra.data.structure.Data, int]"),
        ((b"a", Data("1")), "tuple[bytes, vemra.data.structure.Data]"),
        (("a", None), "tuple[str, None]"),
    ],
)
def test_malformed_item_is_refused_when_reached(
    item: object, got: str, counting_source: Any
) -> None:
    source = counting_source([("ok", Data("1")), item, ("never", Data("3"))])
    items = _prepare_items(source, resolve_placeholders=True)
    assert next(items)[0] == "ok"
    with pytest.raises(TypeError) as info:
        next(items)
    assert str(info.value) == "tuple[str, vemra.data.structure.Data] object expected; got " + got
    assert (source.reads, source.closes) == (2, 1)


def test_engine_error_closes_the_source_and_keeps_the_unit(counting_source: Any) -> None:
    # A placeholder code that no part names any more: the engine refuses it.
    refused = projected("Hello %s")
    assert refused.tags is not None
    refused.source = "Hello "
    refused.tags.source_parts = [TextPart("Hello ")]
    before = copy.deepcopy(refused)
    source = counting_source([("ok", Data("fine")), ("bad", refused), ("never", Data("x"))])
    delivered = []
    with pytest.raises(ValueError, match="^tag-map entry vemra-ph-1 has no code-part reference$"):
        for unit_id, _ in _prepare_items(source, resolve_placeholders=False):
            delivered.append(unit_id)
    assert delivered == ["ok"] and (source.reads, source.closes) == (2, 1)
    assert refused == before


def test_resizing_the_dictionary_while_exporting() -> None:
    data = {"a": Data("1"), "b": Data("2")}
    items = prepare_export_document(
        BaseStructure("en", None, data), resolve_placeholders=True
    ).items
    next(items)
    data["c"] = Data("3")
    with pytest.raises(RuntimeError, match="dictionary changed size during iteration"):
        next(items)


def test_a_target_built_with_its_codes_as_their_payload_goes_through_the_line_format(
    tmp_path: Any,
) -> None:
    # Codes standing in the text as their own markup, in a unit the reader did not render: the
    # line format keeps them as built, instead of reading the text again as plain text.
    import vemra.parse
    import vemra.write
    from vemra.data.structure import BaseStructure, CodePart, TargetData, TargetTags, TextPart
    from vemra.data.tag_types import TieData, TieType

    bold = TieData("1", TieType.B_OPEN, pair_id="p1", original_name="b", original_text="<b>")
    close = TieData("2", TieType.B_CLOSE, pair_id="p1", original_name="b", original_text="</b>")
    tags = TargetTags(
        {"1": bold, "2": close},
        [TextPart("Hallo "), CodePart("1"), TextPart("Welt"), CodePart("2")],
    )
    unit = Data("Hello <b>world</b>", targets={"de": TargetData("Hallo <b>Welt</b>", tags=tags)})
    path = tmp_path / "units.vemra"
    vemra.write.vemra(BaseStructure("en", None, {"greeting": unit}, ("de",)), str(path))
    read = vemra.parse.vemra(
        str(path), progress=False, runtime_placeholders=False, inline_placeholders=False
    )
    assert read.data["greeting"].targets["de"] == unit.targets["de"]
