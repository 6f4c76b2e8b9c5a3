from __future__ import annotations

import copy
import dataclasses
import importlib
import pickle
from typing import Any

import pytest

import vemra
import vemra.placeholders as placeholders
from vemra.compat import StrEnum
from vemra.data.structure import CodePart, TextPart
from vemra.data.tag_types import TieData, TieType
from vemra.placeholders import (
    CanonicalPlaceholderText,
    PlaceholderOccurrence,
    PlaceholderProjection,
    PlaceholderRole,
    PlaceholderSyntax,
    PlaceholderValueType,
    ReformedTarget,
)

SYNTAX_VALUES = [
    "c-printf", "objective-c-printf", "cxx-printf", "cxx-std-format", "python-percent",
    "python-brace", "java-message-format", "java-formatter", "icu-message-format-1",
    "unicode-message-format-2", "dotnet-composite", "javascript-printf", "ecmascript-template",
    "rust-format", "go-format", "ruby-format", "php-printf", "shell-printf", "awk-printf",
    "lua-printf", "object-pascal", "modula2-printf", "d-format", "ocaml-printf", "qt-arg",
    "qt-plural", "kde", "kde-kuit", "boost", "tcl-printf", "perl-printf", "perl-brace", "scheme",
    "lisp", "elisp", "librep", "smalltalk", "fluent", "mustache", "handlebars", "shell-parameter",
    "swift-interpolation", "gcc-internal", "gfc-internal", "ycp",
]  # fmt: skip

EXPORTS = [
    "CanonicalPlaceholderText",
    "PlaceholderOccurrence",
    "PlaceholderProjection",
    "PlaceholderRole",
    "PlaceholderSyntax",
    "PlaceholderValueType",
    "ReformedTarget",
    "canonicalize",
    "detect",
    "literalize_data",
    "project",
    "project_data",
    "reform",
    "resolve_data",
]


def occurrence(**changes: Any) -> PlaceholderOccurrence:
    fields: dict[str, Any] = {
        "syntax": PlaceholderSyntax.C_PRINTF,
        "role": PlaceholderRole.VALUE,
        "value_type": PlaceholderValueType.STRING,
        "key": "@0",
        "start_byte": 3,
        "end_byte": 5,
        "key_start_byte": None,
        "key_end_byte": None,
        "original_text": "%s",
    }
    fields.update(changes)
    return PlaceholderOccurrence(**fields)


def test_export_list_and_package_route() -> None:
    assert placeholders.__all__ == EXPORTS
    assert all(hasattr(placeholders, name) for name in EXPORTS)
    assert vemra.placeholders is placeholders
    assert importlib.import_module("vemra.placeholders") is placeholders
    assert "placeholders" in dir(vemra)


def test_syntax_names_in_engine_order() -> None:
    assert [member.value for member in PlaceholderSyntax] == SYNTAX_VALUES
    assert [member.name for member in PlaceholderSyntax] == [
        value.upper().replace("-", "_") for value in SYNTAX_VALUES
    ]
    assert PlaceholderSyntax("kde") is PlaceholderSyntax.KDE and str(PlaceholderSyntax.KDE) == "kde"
    with pytest.raises(ValueError):
        PlaceholderSyntax("KDE")


@pytest.mark.parametrize(
    ("enum", "values"),
    [
        (PlaceholderRole, ["value", "width", "precision", "selector", "markup"]),
        (
            PlaceholderValueType,
            [
                "any", "string", "integer", "number", "float", "character", "date", "time",
                "pointer", "count",
            ],
        ),
    ],
)  # fmt: skip
def test_role_and_value_type(enum: type[StrEnum], values: list[str]) -> None:
    assert [m.value for m in enum] == values
    assert [m.name for m in enum] == [v.upper() for v in values]
    for value in values:
        assert enum(value) == value and str(enum(value)) == value
    with pytest.raises(ValueError):
        enum(values[0].upper())


def tag_map() -> dict[str, TieData]:
    return {"p0": TieData("p0", TieType.PLACEHOLDER_STANDALONE)}


RECORDS = [
    (
        occurrence(key_start_byte=4, key_end_byte=5),
        [
            "syntax",
            "role",
            "value_type",
            "key",
            "start_byte",
            "end_byte",
            "key_start_byte",
            "key_end_byte",
            "original_text",
        ],
    ),
    (
        PlaceholderProjection("{VEMRA_P0}", tag_map(), [CodePart("p0")], "VEMRA"),
        ["text", "tag_map", "parts", "token_prefix"],
    ),
    (CanonicalPlaceholderText("hi {0}", "s:1"), ["text", "signature"]),
    (ReformedTarget("hallo {0}", True, "s:1"), ["text", "changed", "signature"]),
]


@pytest.mark.parametrize(("record", "fields"), RECORDS)
def test_records(record: Any, fields: list[str]) -> None:
    cls = type(record)
    values = [getattr(record, name) for name in fields]
    assert [f.name for f in dataclasses.fields(cls)] == fields
    by_keyword = cls(**dict(zip(fields, values, strict=True)))
    assert cls(*values) == record == by_keyword
    assert (
        repr(record)
        == cls.__name__
        + "("
        + ", ".join(f"{name}={value!r}" for name, value in zip(fields, values, strict=True))
        + ")"
    )
    for name in fields:
        with pytest.raises(AttributeError):
            setattr(record, name, values[0])
    with pytest.raises(AttributeError):
        delattr(record, fields[-1])
    assert [getattr(record, name) for name in fields] == values
    assert not hasattr(record, "__dict__")
    assert pickle.loads(pickle.dumps(record)) == record and copy.copy(record) == record
    for name in fields:
        with pytest.raises(TypeError):
            cls(**{n: v for n, v in zip(fields, values, strict=True) if n != name})
    with pytest.raises(TypeError):
        cls(*values, values[0])


# Interpreted, a frozen slotted data class answers a new attribute with a TypeError of its own.
@pytest.mark.compiled
@pytest.mark.parametrize(("record", "fields"), RECORDS)
def test_records_take_no_new_attributes(record: Any, fields: list[str]) -> None:
    with pytest.raises(AttributeError):
        record.other = 1


def test_hashing() -> None:
    first, second = occurrence(), occurrence()
    assert first == second and hash(first) == hash(second)
    assert hash(first) == hash(tuple(getattr(first, f.name) for f in dataclasses.fields(first)))
    assert hash(ReformedTarget("a", False, "s")) == hash(("a", False, "s"))
    with pytest.raises(TypeError):
        hash(PlaceholderProjection("", {}, [], "VEMRA"))


def test_records_of_different_classes_are_never_equal() -> None:
    assert ReformedTarget("a", False, "s") != CanonicalPlaceholderText("a", "s")
    assert CanonicalPlaceholderText("a", "s") != ("a", "s")
    assert occurrence() != occurrence(end_byte=6)


def test_projection_keeps_the_objects_it_was_given() -> None:
    mapping, parts = tag_map(), [TextPart("x")]
    projection = PlaceholderProjection("x", mapping, parts, "VEMRA")
    assert projection.tag_map is mapping and projection.parts is parts


def test_key_offsets_may_be_absent() -> None:
    found = occurrence()
    assert found.key_start_byte is None and found.key_end_byte is None


# (builder given the wrong value, the expected type as the message names it, the value's type)
REFUSED = [
    (lambda v: occurrence(syntax=v), "c-printf", "vemra.placeholders.PlaceholderSyntax", "str"),
    (lambda v: occurrence(role=v), "value", "vemra.placeholders.PlaceholderRole", "str"),
    (
        lambda v: occurrence(value_type=v),
        PlaceholderRole.VALUE,
        "vemra.placeholders.PlaceholderValueType",
        "vemra.placeholders.PlaceholderRole",
    ),
    (lambda v: occurrence(key=v), 0, "str", "int"),
    (lambda v: occurrence(start_byte=v), None, "int", "None"),
    (lambda v: occurrence(end_byte=v), 1.0, "int", "float"),
    (lambda v: occurrence(key_start_byte=v), "4", "int or None", "str"),
    (lambda v: occurrence(key_end_byte=v), [], "int or None", "list"),
    (lambda v: occurrence(original_text=v), b"%s", "str", "bytes"),
    (lambda v: PlaceholderProjection(v, {}, [], "P"), None, "str", "None"),
    (lambda v: PlaceholderProjection("", v, [], "P"), [], "dict", "list"),
    (lambda v: PlaceholderProjection("", {}, v, "P"), set(), "list", "set"),
    (lambda v: PlaceholderProjection("", {}, [], v), 1, "str", "int"),
    (lambda v: CanonicalPlaceholderText("t", v), None, "str", "None"),
    (lambda v: ReformedTarget("t", v, "s"), 1, "bool", "int"),
    (lambda v: ReformedTarget("t", v, "s"), None, "bool", "None"),
]


@pytest.mark.compiled
@pytest.mark.parametrize(("build", "value", "expected", "got"), REFUSED)
def test_construction_checks_field_types(build: Any, value: Any, expected: str, got: str) -> None:
    with pytest.raises(TypeError) as info:
        build(value)
    assert str(info.value) == f"{expected} object expected; got {got}"


def test_subclasses_of_plain_types_are_accepted() -> None:
    text = type("Text", (str,), {})("t")
    mapping = type("Map", (dict,), {})()
    items = type("Items", (list,), {})()
    projection = PlaceholderProjection(text, mapping, items, text)
    assert projection.text is text and projection.tag_map is mapping and projection.parts is items


@pytest.mark.compiled
@pytest.mark.parametrize(
    "cls", [PlaceholderOccurrence, PlaceholderProjection, CanonicalPlaceholderText, ReformedTarget]
)
def test_records_cannot_be_subclassed(cls: type) -> None:
    sub = type("Sub", (cls,), {})
    with pytest.raises(TypeError, match="interpreted classes cannot inherit from compiled"):
        sub()
