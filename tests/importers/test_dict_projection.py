"""Projecting whole unit dictionaries, and the inline markup a document's input format implies."""

from __future__ import annotations

from typing import Any

import pytest

from vemra.data.structure import BaseStructure, Data
from vemra.importers import (
    _native_syntax_for_extensions,
    _project_data_dict,
    _project_materialized,
    _xliff_native_syntax,
)
from vemra.types.content import TagSyntax, UnsupportedTagPolicy

OFF: dict[str, Any] = {
    "include_tags": False,
    "tag_syntax": TagSyntax.NATIVE,
    "native_syntax": TagSyntax.HTML,
    "unsupported_tags": UnsupportedTagPolicy.ERROR,
    "runtime_placeholders": False,
    "inline_placeholders": False,
    "placeholder_syntaxes": None,
}
ON: dict[str, Any] = dict(OFF, runtime_placeholders=True, inline_placeholders=True)


def test_all_flags_off_keeps_the_very_units() -> None:
    data = {"b": Data("Hello %s"), "a": Data("World")}
    result = _project_data_dict(data, **OFF)
    assert result is not data and list(result) == ["b", "a"]
    assert all(result[key] is data[key] for key in data)
    assert _project_data_dict({}, **OFF) == {}


def test_projection_makes_new_units_and_leaves_the_input() -> None:
    unit = Data("Hello %s")
    data = {"u": unit}
    result = _project_data_dict(data, **ON)
    assert data == {"u": Data("Hello %s")} and data["u"] is unit
    assert result["u"] is not unit and result["u"].source == "Hello {VEMRA_P1}"


def test_projected_ids_keep_nothing_of_the_input_units() -> None:
    # The input units are dropped together once projected; one str of theirs kept alive would
    # hold the memory they shared.
    ids = ["".join(("Hello", " there")), "".join(("greeting", "-1"))]
    data = {ids[0]: Data("Hello there"), ids[1]: Data("Hello %s")}
    result = _project_data_dict(data, **ON)
    assert list(result) == ids and list(data) == ids
    [(first, unit), (second, _)] = result.items()
    assert first is unit.source and first is not ids[0]
    assert second is not ids[1]


def test_materialized_document_is_the_same_object() -> None:
    data = {"u": Data("Hello %s")}
    extensions = {"input_format": "po"}
    document = BaseStructure("en", "de", data, target_locales=("de",), extensions=extensions)
    result = _project_materialized(document, **ON)
    assert result is document and result.data is not data
    assert result.data["u"].source == "Hello {VEMRA_P1}"
    assert (result.source_locale, result.target_locales, result.extensions) == (
        "en",
        ("de",),
        {"input_format": "po"},
    )
    assert result.extensions is extensions


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("name", "value", "message"),
    [
        ("include_tags", 1, "bool object expected; got int"),
        ("tag_syntax", "html", "vemra.types.content.TagSyntax object expected; got str"),
        ("native_syntax", "html", "vemra.types.content.TagSyntax object expected; got str"),
        (
            "unsupported_tags",
            "drop",
            "vemra.types.content.UnsupportedTagPolicy object expected; got str",
        ),
    ],
)
def test_options_are_checked(name: str, value: object, message: str) -> None:
    with pytest.raises(TypeError) as info:
        _project_data_dict({"u": Data("x")}, **dict(OFF, **{name: value}))
    assert str(info.value) == message


@pytest.mark.compiled
def test_data_must_be_a_dict() -> None:
    with pytest.raises(TypeError, match="^dict object expected; got list$"):
        _project_data_dict([("u", Data("x"))], **OFF)  # type: ignore[arg-type]


@pytest.mark.parametrize(
    ("extensions", "syntax"),
    [
        ({}, TagSyntax.XLIFF_12),
        ({"xliff_version": "1.2"}, TagSyntax.XLIFF_12),
        ({"xliff_version": "1.1"}, TagSyntax.XLIFF_12),
        ({"xliff_version": "2.0"}, TagSyntax.XLIFF_20),
        ({"xliff_version": "2"}, TagSyntax.XLIFF_20),
        ({"xliff_version": "2.1"}, TagSyntax.XLIFF_21),
        ({"xliff_version": "2.10"}, TagSyntax.XLIFF_21),
        ({"xliff_version": ""}, TagSyntax.XLIFF_12),
    ],
)
def test_xliff_native_syntax(extensions: dict[str, Any], syntax: TagSyntax) -> None:
    assert _xliff_native_syntax(extensions) is syntax


@pytest.mark.parametrize(
    ("extensions", "syntax"),
    [
        ({}, TagSyntax.HTML),
        ({"input_format": "tmx"}, TagSyntax.TMX_14),
        ({"input_format": "xliff"}, TagSyntax.XLIFF_12),
        ({"input_format": "xliff", "xliff_version": "2.0"}, TagSyntax.XLIFF_20),
        ({"input_format": "xliff", "xliff_version": "2.1"}, TagSyntax.XLIFF_21),
        ({"input_format": "idml"}, TagSyntax.IDML),
        ({"input_format": "docx"}, TagSyntax.DOCX),
        ({"input_format": "pptx"}, TagSyntax.PPTX),
        ({"input_format": "po"}, TagSyntax.HTML),
        ({"input_format": "TMX"}, TagSyntax.HTML),
        # Only an XLIFF document's version is read.
        ({"input_format": "csv", "xliff_version": 2}, TagSyntax.HTML),
    ],
)
def test_native_syntax_for_extensions(extensions: dict[str, Any], syntax: TagSyntax) -> None:
    assert _native_syntax_for_extensions(extensions) is syntax


@pytest.mark.parametrize(
    "extensions",
    [
        {"input_format": 1},
        {"input_format": None},
        {"input_format": "xliff", "xliff_version": 2.1},
    ],
)
def test_recorded_format_must_be_text(extensions: dict[str, Any]) -> None:
    with pytest.raises(TypeError, match="^str object expected; got "):
        _native_syntax_for_extensions(extensions)
