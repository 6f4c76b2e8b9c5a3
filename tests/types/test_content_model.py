from __future__ import annotations

import copy
import dataclasses
import importlib
import pickle
from typing import Any

import pytest

import vemra
from vemra.compat import StrEnum
from vemra.data.structure import CodePart, TextPart
from vemra.types import content
from vemra.types.content import (
    ConversionDiagnostic,
    ConversionOutcome,
    ConversionReport,
    InlineCode,
    InlineCodeKind,
    InlineSemantic,
    NativeCode,
    Segment,
    TagAttribute,
    TagIntegrityError,
    TagSyntax,
    UnsupportedTagPolicy,
)

ENUMERATIONS = [
    (
        TagSyntax,
        [
            ("NATIVE", "native"),
            ("HTML", "html"),
            ("XLIFF_12", "xliff-1.2"),
            ("XLIFF_20", "xliff-2.0"),
            ("XLIFF_21", "xliff-2.1"),
            ("TMX_14", "tmx-1.4"),
            ("IDML", "idml"),
            ("DOCX", "docx"),
            ("PPTX", "pptx"),
        ],
    ),
    (
        InlineCodeKind,
        [
            ("OPEN", "open"),
            ("CLOSE", "close"),
            ("STANDALONE", "standalone"),
            ("ISOLATED_OPEN", "isolated-open"),
            ("ISOLATED_CLOSE", "isolated-close"),
            ("ANNOTATION_OPEN", "annotation-open"),
            ("ANNOTATION_CLOSE", "annotation-close"),
        ],
    ),
    (
        InlineSemantic,
        [
            ("GENERIC", "generic"),
            ("EMPHASIS", "emphasis"),
            ("STRONG", "strong"),
            ("LINK", "link"),
            ("LINE_BREAK", "line-break"),
            ("IMAGE", "image"),
            ("VARIABLE", "variable"),
            ("ANNOTATION", "annotation"),
        ],
    ),
    (
        UnsupportedTagPolicy,
        [("ERROR", "error"), ("PLACEHOLDER", "placeholder"), ("DROP", "drop")],
    ),
    (
        ConversionOutcome,
        [("EXACT", "exact"), ("PLACEHOLDER", "placeholder"), ("DROPPED", "dropped")],
    ),
]

PUBLIC_NAMES = [
    "TagSyntax",
    "InlineCodeKind",
    "InlineSemantic",
    "UnsupportedTagPolicy",
    "ConversionOutcome",
    "TagAttribute",
    "NativeCode",
    "InlineCode",
    "ConversionDiagnostic",
    "ConversionReport",
    "TagIntegrityError",
    "Segment",
    "segment_from_legacy",
    "legacy_parts_match_text",
    "iter_rendered",
    "render_segment",
]


def native_b() -> NativeCode:
    return NativeCode(TagSyntax.HTML, "b")


def inline_code(**changes: Any) -> InlineCode:
    fields: dict[str, Any] = {
        "id": "c1",
        "kind": InlineCodeKind.OPEN,
        "semantic": InlineSemantic.STRONG,
        "pair_id": "p1",
        "alignment_id": None,
        "text_offset": 0,
        "order": 0,
        "native": native_b(),
    }
    fields.update(changes)
    return InlineCode(**fields)


def diagnostic(**changes: Any) -> ConversionDiagnostic:
    fields: dict[str, Any] = {
        "code_id": "c1",
        "source_syntax": TagSyntax.HTML,
        "destination_syntax": TagSyntax.DOCX,
        "outcome": ConversionOutcome.DROPPED,
        "message": "dropped",
    }
    fields.update(changes)
    return ConversionDiagnostic(**fields)


# One instance of each immutable record with its fields in declaration order.
IMMUTABLE = [
    (TagAttribute(None, "class", "x"), ["namespace", "name", "value"]),
    (
        NativeCode(TagSyntax.TMX_14, "bpt", "ns", (TagAttribute("ns", "i", "1"),), "<b>", "[b]"),
        ["syntax", "name", "namespace", "attributes", "payload", "equivalent_text"],
    ),
    (
        inline_code(),
        [
            "id",
            "kind",
            "semantic",
            "pair_id",
            "alignment_id",
            "text_offset",
            "order",
            "native",
        ],
    ),
    (
        diagnostic(),
        ["code_id", "source_syntax", "destination_syntax", "outcome", "message"],
    ),
    (ConversionReport((diagnostic(),)), ["diagnostics"]),
]


def test_public_names_exist_and_no_export_list() -> None:
    assert all(hasattr(content, name) for name in PUBLIC_NAMES)
    assert not hasattr(content, "__all__")


def test_reached_through_the_package() -> None:
    assert vemra.types is importlib.import_module("vemra.types")
    assert importlib.import_module("vemra.types.content") is vemra.types.content
    assert vemra.types.content.Segment is Segment


@pytest.mark.parametrize(("enum", "members"), ENUMERATIONS)
def test_enumerations(enum: type[StrEnum], members: list[tuple[str, str]]) -> None:
    assert [(m.name, m.value) for m in enum] == members
    for name, value in members:
        member = enum(value)
        assert member is enum[name]
        assert isinstance(member, str) and isinstance(member, StrEnum)
        assert member == value and str(member) == value
    with pytest.raises(ValueError):
        enum(members[0][0])  # a member's name is not its value


@pytest.mark.parametrize("value", ["xliff-2", "XLIFF-2.1", "xliff_2.1", ""])
def test_tag_syntax_lookup_refuses_other_spellings(value: str) -> None:
    assert TagSyntax("xliff-2.1") is TagSyntax.XLIFF_21
    with pytest.raises(ValueError):
        TagSyntax(value)


def test_native_code_defaults() -> None:
    native = NativeCode(TagSyntax.HTML, "b")
    assert native.namespace is None and native.attributes == ()
    assert native.payload is None and native.equivalent_text is None


def test_conversion_report() -> None:
    empty = ConversionReport()
    assert empty.diagnostics == () and empty.is_exact is True
    assert ConversionReport((diagnostic(),)).is_exact is False


@pytest.mark.compiled
def test_is_exact_has_no_setter() -> None:
    with pytest.raises(AttributeError):
        ConversionReport().is_exact = False  # type: ignore[misc]


@pytest.mark.parametrize(("record", "fields"), IMMUTABLE)
def test_immutable_records(record: Any, fields: list[str]) -> None:
    cls = type(record)
    values = [getattr(record, name) for name in fields]
    assert [f.name for f in dataclasses.fields(cls)] == fields
    positional, by_keyword = cls(*values), cls(**dict(zip(fields, values, strict=True)))
    assert positional == record == by_keyword and hash(positional) == hash(record)
    assert hash(record) == hash(tuple(values))
    assert repr(record) == (
        cls.__name__
        + "("
        + ", ".join(f"{name}={value!r}" for name, value in zip(fields, values, strict=True))
        + ")"
    )
    for name in (fields[0], fields[-1]):
        with pytest.raises(AttributeError):
            setattr(record, name, values[0])
    with pytest.raises(AttributeError):
        delattr(record, fields[0])
    assert [getattr(record, name) for name in fields] == values
    assert not hasattr(record, "__dict__")
    assert pickle.loads(pickle.dumps(record)) == record
    assert copy.deepcopy(record) == record and copy.copy(record) == record


# Interpreted, a frozen slotted data class answers a new attribute with a TypeError of its own.
@pytest.mark.compiled
@pytest.mark.parametrize(("record", "fields"), IMMUTABLE)
def test_immutable_records_take_no_new_attributes(record: Any, fields: list[str]) -> None:
    with pytest.raises(AttributeError):
        record.unknown = 1


def test_equality_needs_the_same_class() -> None:
    attribute = TagAttribute(None, "n", "v")
    assert attribute != (None, "n", "v")
    assert inline_code() != inline_code(order=1)
    assert ConversionReport() != Segment()
    with pytest.raises(TypeError):
        attribute < attribute  # type: ignore[operator]  # noqa: B015


@pytest.mark.parametrize(
    "build",
    [
        lambda: TagAttribute(None, "n"),  # type: ignore[call-arg]
        lambda: NativeCode(TagSyntax.HTML),  # type: ignore[call-arg]
        lambda: NativeCode(TagSyntax.HTML, "b", colour="red"),  # type: ignore[call-arg]
        lambda: InlineCode("c1", InlineCodeKind.OPEN),  # type: ignore[call-arg]
        lambda: ConversionReport((), ()),  # type: ignore[call-arg]
        lambda: Segment([], {}, []),  # type: ignore[call-arg]
    ],
)
def test_missing_or_unexpected_arguments(build: Any) -> None:
    with pytest.raises(TypeError):
        build()


# (builder given the wrong value, the expected type as the message names it, the value's type)
REFUSED = [
    (lambda v: TagAttribute(v, "n", "v"), 5, "str or None", "int"),
    (lambda v: TagAttribute(None, v, "v"), None, "str", "None"),
    (lambda v: TagAttribute(None, "n", v), b"v", "str", "bytes"),
    (lambda v: NativeCode(v, "b"), "html", "vemra.types.content.TagSyntax", "str"),
    (lambda v: NativeCode(TagSyntax.HTML, "b", attributes=v), [], "tuple", "list"),
    (lambda v: NativeCode(TagSyntax.HTML, "b", payload=v), 1.5, "str or None", "float"),
    (lambda v: inline_code(kind=v), "open", "vemra.types.content.InlineCodeKind", "str"),
    (
        lambda v: inline_code(semantic=v),
        InlineCodeKind.OPEN,
        "vemra.types.content.InlineSemantic",
        "vemra.types.content.InlineCodeKind",
    ),
    (lambda v: inline_code(text_offset=v), "0", "int", "str"),
    (lambda v: inline_code(order=v), None, "int", "None"),
    (lambda v: inline_code(pair_id=v), 1, "str or None", "int"),
    (lambda v: inline_code(native=v), "b", "vemra.types.content.NativeCode", "str"),
    (
        lambda v: diagnostic(outcome=v),
        "exact",
        "vemra.types.content.ConversionOutcome",
        "str",
    ),
    (lambda v: diagnostic(source_syntax=v), None, "vemra.types.content.TagSyntax", "None"),
    (lambda v: ConversionReport(v), [diagnostic()], "tuple", "list"),
    (lambda v: Segment(parts=v), {}, "list", "dict"),
    (lambda v: Segment(codes=v), [], "dict", "list"),
]


@pytest.mark.compiled
@pytest.mark.parametrize(("build", "value", "expected", "got"), REFUSED)
def test_construction_checks_field_types(build: Any, value: Any, expected: str, got: str) -> None:
    with pytest.raises(TypeError) as info:
        build(value)
    assert str(info.value) == f"{expected} object expected; got {got}"


@pytest.mark.parametrize(
    "build",
    [
        lambda: TagAttribute(None, type("Name", (str,), {})("n"), "v"),
        lambda: NativeCode(TagSyntax.HTML, "b", attributes=("not", "checked")),
        lambda: ConversionReport(("not", "checked")),  # type: ignore[arg-type]
        lambda: Segment(["unchecked"], {"k": "unchecked"}),
    ],
)
def test_subclasses_and_unchecked_elements_are_accepted(build: Any) -> None:
    build()


def test_segment_defaults_are_fresh() -> None:
    first, second = Segment(), Segment()
    assert first.parts == [] and first.codes == {}
    first.parts.append(TextPart("x"))
    first.codes["c1"] = inline_code()
    assert second.parts == [] and second.codes == {}


def test_segment_equality_and_hashing() -> None:
    parts = [TextPart("Hi "), CodePart("c1")]
    assert Segment(list(parts), {"c1": inline_code()}) == Segment(parts, {"c1": inline_code()})
    assert Segment(parts) != Segment(parts, {"c1": inline_code()})
    with pytest.raises(TypeError):
        hash(Segment())
    assert repr(Segment([TextPart("a")])) == "Segment(parts=[TextPart(value='a')], codes={})"


def test_segment_fields_are_reassignable_and_copyable() -> None:
    segment = Segment()
    parts = [TextPart("x")]
    segment.parts = parts
    segment.codes = {"c1": inline_code()}
    assert segment.parts is parts and list(segment.codes) == ["c1"]
    clone = copy.deepcopy(segment)
    assert clone == segment and clone.parts is not segment.parts
    assert pickle.loads(pickle.dumps(segment)) == segment


@pytest.mark.compiled
def test_segment_fields_are_checked_and_not_deletable() -> None:
    segment = Segment([TextPart("kept")])
    with pytest.raises(TypeError, match="^list object expected; got str$"):
        segment.parts = "abc"  # type: ignore[assignment]
    with pytest.raises(TypeError, match="^dict object expected; got list$"):
        segment.codes = []  # type: ignore[assignment]
    for name in ("parts", "codes"):
        with pytest.raises(AttributeError):
            delattr(segment, name)
    with pytest.raises(AttributeError):
        segment.extra = 1  # type: ignore[attr-defined]
    assert segment == Segment([TextPart("kept")])


@pytest.mark.compiled
@pytest.mark.parametrize("cls", [TagAttribute, NativeCode, InlineCode, ConversionReport, Segment])
def test_records_cannot_be_subclassed(cls: type) -> None:
    sub = type("Sub", (cls,), {})
    with pytest.raises(TypeError, match="interpreted classes cannot inherit from compiled"):
        sub()


def test_tag_integrity_error_is_a_value_error() -> None:
    assert issubclass(TagIntegrityError, ValueError)
    with pytest.raises(ValueError, match="^broken$"):
        raise TagIntegrityError("broken")
