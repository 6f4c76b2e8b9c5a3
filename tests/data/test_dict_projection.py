"""Dictionary rows of documents and files: fields, row kinds, languages and the closing of the
item source."""

from __future__ import annotations

import subprocess
import sys
import types
from collections.abc import Callable, Iterator
from pathlib import Path
from typing import Any

import pytest

import vemra.data.targets
from vemra.data import dict_projection
from vemra.data.dict_projection import (
    _base_language,
    _domain,
    _matches_language,
    _normalize_locale,
    _open_streaming_document,
    _project,
    _row,
    iter_file_rows,
    iter_structure_rows,
    normalize_fields,
    normalize_string_mode,
)
from vemra.data.interchange_types import DEFAULT_DICT_FIELDS, DictField, StringMode
from vemra.data.structure import (
    BaseStructure,
    CodePart,
    Comment,
    Data,
    Origin,
    StreamingStructure,
    Tags,
    TargetData,
    TextPart,
    TranslationStatus,
)
from vemra.data.tag_types import TieData, TieType
from vemra.types.content import TagIntegrityError, TagSyntax, UnsupportedTagPolicy

ALL_FIELDS = tuple(DictField)
SANITIZED = StringMode.SANITIZED


def rows(
    units: list[tuple[str, Data]],
    *,
    fields: tuple[DictField, ...] = ALL_FIELDS,
    strings: StringMode = SANITIZED,
    source_language: str = "",
    target_language: str = "",
    domain: str = "",
    **header: Any,
) -> list[dict[str, str]]:
    header.setdefault("source_locale", "en")
    header.setdefault("target_locale", None)
    document = StreamingStructure(items=iter(units), **header)
    return list(
        iter_structure_rows(
            document,
            fields=fields,
            strings=strings,
            source_language=source_language,
            target_language=target_language,
            domain=domain,
        )
    )


def picked(found: list[dict[str, str]], *names: str) -> list[tuple[str, ...]]:
    return [tuple(row[name] for name in names) for row in found]


# Normalisers


@pytest.mark.parametrize(
    ("fields", "expected"),
    [
        ([], ()),
        (DEFAULT_DICT_FIELDS, DEFAULT_DICT_FIELDS),
        (["target", DictField.UNIT_ID, "status"], (DictField.TARGET, DictField.UNIT_ID, DictField.STATUS)),
        ((name for name in ("project", "resource")), (DictField.PROJECT, DictField.RESOURCE)),
        ([member.value for member in DictField], ALL_FIELDS),
    ],
    ids=["empty", "defaults", "mixed", "generator", "every-value"],
)
def test_normalize_fields(fields: Any, expected: tuple[DictField, ...]) -> None:
    result = normalize_fields(fields)
    assert type(result) is tuple and result == expected
    assert all(type(member) is DictField for member in result)


@pytest.mark.parametrize(
    ("fields", "error", "message"),
    [
        (["source", DictField.SOURCE], ValueError, "duplicate dictionary field: source"),
        ([DictField.DOMAIN, "target", "domain"], ValueError, "duplicate dictionary field: domain"),
        (["SOURCE"], ValueError, "'SOURCE' is not a valid DictField"),
        (["source", " target"], ValueError, "' target' is not a valid DictField"),
    ],
)
def test_normalize_fields_refusals(fields: list[Any], error: type[Exception], message: str) -> None:
    with pytest.raises(error) as info:
        normalize_fields(fields)
    assert str(info.value) == message


@pytest.mark.compiled
@pytest.mark.parametrize(("element", "got"), [(5, "int"), (None, "None"), (b"source", "bytes")])
def test_normalize_fields_element_type(element: object, got: str) -> None:
    with pytest.raises(TypeError) as info:
        normalize_fields(["source", element])
    assert str(info.value) == (
        "union[vemra.data.interchange_types.DictField, str] object expected; got " + got
    )


@pytest.mark.parametrize(
    ("strings", "expected"),
    [
        (StringMode.RAW, StringMode.RAW),
        (StringMode.SANITIZED, StringMode.SANITIZED),
        ("raw", StringMode.RAW),
        ("sanitized", StringMode.SANITIZED),
    ],
)
def test_normalize_string_mode(strings: str, expected: StringMode) -> None:
    assert normalize_string_mode(strings) is expected


@pytest.mark.parametrize("value", ["Raw", "RAW", "plain", ""])
def test_normalize_string_mode_refuses_other_strings(value: str) -> None:
    with pytest.raises(ValueError) as info:
        normalize_string_mode(value)
    assert str(info.value) == repr(value) + " is not a valid StringMode"


@pytest.mark.compiled
@pytest.mark.parametrize(("value", "got"), [(1, "int"), (None, "None"), (DictField, "enum.EnumType")])
def test_normalize_string_mode_type(value: object, got: str) -> None:
    with pytest.raises(TypeError) as info:
        normalize_string_mode(value)  # type: ignore[arg-type]
    assert str(info.value) == "str object expected; got " + got


# Arguments of the generators


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("document", "options", "message"),
    [
        (
            BaseStructure("en", None, {}),
            {},
            "vemra.data.structure.StreamingStructure object expected; got "
            "vemra.data.structure.BaseStructure",
        ),
        (None, {}, "vemra.data.structure.StreamingStructure object expected; got None"),
        ("doc", {"fields": [DictField.SOURCE]}, "vemra.data.structure.StreamingStructure object expected; got str"),
        (..., {"fields": [DictField.SOURCE]}, "tuple object expected; got list"),
        (..., {"strings": "raw"}, "vemra.data.interchange_types.StringMode object expected; got str"),
        (..., {"source_language": None}, "str object expected; got None"),
        (..., {"target_language": 1}, "str object expected; got int"),
        (..., {"domain": b""}, "str object expected; got bytes"),
    ],
    ids=["base", "none", "first-wins", "fields-list", "strings-str", "source", "target", "domain"],
)
def test_iter_structure_rows_arguments(
    document: Any, options: dict[str, Any], message: str, counting_source: Any
) -> None:
    source = counting_source([("a", Data("x"))])
    if document is ...:
        document = StreamingStructure("en", None, source)
    arguments: dict[str, Any] = {"fields": ALL_FIELDS, "strings": SANITIZED, **options}
    with pytest.raises(TypeError) as info:
        iter_structure_rows(document, **arguments)
    assert str(info.value) == message
    assert (source.iterated, source.closes) == (0, 0)


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("arguments", "options", "message"),
    [
        (("x.csv", None, "", "", (), SANITIZED), {}, "str object expected; got None"),
        (("x.csv", "", "", "", [], SANITIZED), {}, "tuple object expected; got list"),
        (("x.csv", "", "", "", (), "raw"), {}, "vemra.data.interchange_types.StringMode object expected; got str"),
        (("x.csv", "", "", "", (), SANITIZED), {"runtime_placeholders": 1}, "bool object expected; got int"),
        (("x.csv", "", "", "", (), SANITIZED), {"inline_placeholders": None}, "bool object expected; got None"),
    ],
)
def test_iter_file_rows_arguments(
    arguments: tuple[Any, ...], options: dict[str, Any], message: str
) -> None:
    with pytest.raises(TypeError) as info:
        iter_file_rows(*arguments, **options)
    assert str(info.value) == message


# Row kinds, languages and values


FULL_UNIT = Data(
    "Hello",
    target="Bonjour",
    targets={
        "de-DE": TargetData("Hallo", TranslationStatus.REVIEWED, extensions={"project": "Zielprojekt"}),
        "pt_BR": TargetData(None),
    },
    status=TranslationStatus.TRANSLATED,
    extensions={"resource": "ui.json", "property.domain": "menus", "project": "Einheit"},
)


def test_every_field_of_every_row_kind() -> None:
    found = rows(
        [("u1", FULL_UNIT), ("u2", Data("Bare"))],
        source_locale="en_US",
        target_locale="fr-CA",
    )
    common = {"source_language": "en", "source": "Hello", "unit_id": "u1", "source_locale": "en_US"}
    assert found == [
        {
            **common,
            "target_language": "fr",
            "target": "Bonjour",
            "domain": "menus",
            "target_locale": "fr-CA",
            "status": "translated",
            "resource": "ui.json",
            "project": "Einheit",
        },
        {
            **common,
            "target_language": "de",
            "target": "Hallo",
            "domain": "menus",
            "target_locale": "de-DE",
            "status": "reviewed",
            "resource": "ui.json",
            "project": "Zielprojekt",
        },
        {
            **common,
            "target_language": "pt",
            "target": "",
            "domain": "menus",
            "target_locale": "pt_BR",
            "status": "translated",
            "resource": "ui.json",
            "project": "Einheit",
        },
        {
            "source_language": "en",
            "target_language": "",
            "source": "Bare",
            "target": "",
            "domain": "",
            "unit_id": "u2",
            "source_locale": "en_US",
            "target_locale": "",
            "status": "unknown",
            "resource": "",
            "project": "",
        },
    ]
    assert [list(row) for row in found] == [[member.value for member in DictField]] * 4
    assert all(type(key) is str for row in found for key in row)


def test_keys_follow_the_requested_order() -> None:
    fields = (DictField.PROJECT, DictField.UNIT_ID, DictField.SOURCE)
    assert rows([("u", Data("x"))], fields=fields) == [
        {"project": "", "unit_id": "u", "source": "x"}
    ]


@pytest.mark.parametrize(
    ("units", "header", "request_language", "expected"),
    [
        ([Data("s", target="")], {}, "", [("", "", "unknown")]),
        (
            [Data("s", target="legacy", targets={"fr": TargetData("per-locale", TranslationStatus.APPROVED)}, status=TranslationStatus.DRAFT)],
            {"target_locale": "fr"},
            "",
            [("fr", "legacy", "draft")],
        ),
        (
            [Data("s", target="legacy", targets={"fr": TargetData("per-locale", TranslationStatus.APPROVED)}, status=TranslationStatus.DRAFT)],
            {"target_locale": "FR"},
            "",
            [("FR", "legacy", "draft"), ("fr", "per-locale", "approved")],
        ),
        ([Data("s", target="legacy")], {}, "fr", [("fr", "legacy", "unknown")]),
        (
            [Data("s", target="legacy", targets={"fr": TargetData("per-locale")})],
            {},
            "fr",
            [("fr", "legacy", "unknown"), ("fr", "per-locale", "unknown")],
        ),
        ([Data("s", target="legacy")], {"target_locale": ""}, "", [("", "legacy", "unknown")]),
        ([Data("s")], {}, "", [("", "", "unknown")]),
        ([Data("s")], {"target_locale": "fr"}, "fr", []),
        (
            [Data("s", targets={"pt-BR": TargetData("a"), "pt_PT": TargetData("b"), "es-PT": TargetData("c")})],
            {},
            "pt",
            [("pt-BR", "a", "unknown"), ("pt_PT", "b", "unknown")],
        ),
        (
            [Data("s", targets={"pt-BR": TargetData("a"), "pt_PT": TargetData("b")})],
            {},
            "pt_br",
            [("pt-BR", "a", "unknown")],
        ),
        (
            [Data("s", targets={"fr": TargetData("x", TranslationStatus.UNKNOWN)}, status=TranslationStatus.TRANSLATED)],
            {},
            "",
            [("fr", "x", "translated")],
        ),
        ([Data("s", target="legacy")], {"target_locale": "de"}, "fr", []),
        ([Data("s", targets={})], {}, "", [("", "", "unknown")]),
    ],
    ids=[
        "empty-legacy",
        "legacy-stands-for-its-locale",
        "locale-compared-exactly",
        "legacy-takes-the-request",
        "legacy-then-per-locale",
        "empty-target-locale",
        "source-only",
        "no-source-only-row-on-request",
        "bare-language-request",
        "region-request",
        "unknown-falls-back",
        "legacy-filtered-out",
        "empty-targets",
    ],
)
def test_row_kinds(
    units: list[Data], header: dict[str, Any], request_language: str, expected: list[tuple[str, ...]]
) -> None:
    found = rows(
        [(f"u{index}", unit) for index, unit in enumerate(units)],
        target_language=request_language,
        **header,
    )
    assert picked(found, "target_locale", "target", "status") == expected


def test_target_language_is_the_base_of_the_row_locale() -> None:
    unit = Data("s", targets={"pt-BR": TargetData("a"), "PT_pt": TargetData("b")})
    found = rows([("u", unit)], target_language="pt")
    assert picked(found, "target_locale", "target_language") == [("pt-BR", "pt"), ("PT_pt", "pt")]


@pytest.mark.parametrize(
    ("requested", "document_language", "source_locale", "expected"),
    [
        ("en_US", "de", "fr", "en"),
        ("", "en-GB", "fr", "en-GB"),
        ("", None, "EN_gb", "en"),
        ("", "", "EN_gb", "en"),
        ("", None, "", ""),
        ("PT-br", None, "", "pt"),
    ],
)
def test_resolved_source_language(
    requested: str, document_language: str | None, source_locale: str, expected: str
) -> None:
    document = StreamingStructure(
        source_locale, None, iter([("u", Data("s"))]), source_language=document_language
    )
    found = list(
        iter_structure_rows(
            document,
            fields=(DictField.SOURCE_LANGUAGE,),
            strings=SANITIZED,
            source_language=requested,
        )
    )
    assert found == [{"source_language": expected}]


@pytest.mark.parametrize(
    ("locale", "requested", "expected"),
    [
        ("", "", True),
        ("anything", "", True),
        ("pt", "pt", True),
        ("PT", "pt", True),
        ("pt_BR", "pt", True),
        ("pt-pt", "pt", True),
        ("", "pt", False),
        ("ptb", "pt", False),
        ("es-PT", "pt", False),
        ("pt-BR", "pt_BR", True),
        ("PT-br", "pt_BR", True),
        ("pt", "pt_BR", False),
        ("pt-BR-x", "pt_BR", False),
        ("zh-Hant-TW", "ZH", True),
        ("zh-Hant-TW", "zh_hant_tw", True),
    ],
)
def test_matches_language(locale: str, requested: str, expected: bool) -> None:
    assert _matches_language(locale, requested) is expected


@pytest.mark.parametrize(
    ("locale", "normalized", "base"),
    [
        ("", "", ""),
        ("pt_BR", "pt-br", "pt"),
        ("EN", "en", "en"),
        ("zh-Hant_TW", "zh-hant-tw", "zh"),
        ("-x", "-x", ""),
    ],
)
def test_locale_forms(locale: str, normalized: str, base: str) -> None:
    assert _normalize_locale(locale) == normalized
    assert _base_language(locale) == base


def test_base_language_is_the_target_selection_one() -> None:
    assert dict_projection._base_language is vemra.data.targets._base_language


@pytest.mark.parametrize(
    ("target_locale", "requested", "expected"),
    [("de-AT", "fr", "de"), ("", "pt_BR", "pt"), ("", "", "")],
)
def test_row_target_language_falls_back_to_the_request(
    target_locale: str, requested: str, expected: str
) -> None:
    row = _row(
        (DictField.TARGET_LANGUAGE, DictField.TARGET_LOCALE),
        SANITIZED,
        "",
        "u",
        Data("s"),
        None,
        target_locale,
        "en",
        "en",
        requested,
        "",
    )
    assert row == {"target_language": expected, "target_locale": target_locale}


@pytest.mark.parametrize(
    ("extensions", "explicit", "expected"),
    [
        ({"domain": "a", "property.domain": "b"}, "", "a"),
        ({"domain": "", "property.domain": "b"}, "", ""),
        ({"property.domain": "b"}, "", "b"),
        ({}, "", ""),
        ({"domain": "a"}, "given", "given"),
    ],
)
def test_domain(extensions: dict[str, Any], explicit: str, expected: str) -> None:
    assert _domain(Data("s", extensions=extensions), explicit) == expected
    found = rows([("u", Data("s", extensions=extensions))], fields=(DictField.DOMAIN,), domain=explicit)
    assert found == [{"domain": expected}]


def origin_comment(project: str | None) -> Comment:
    return Comment("note", origin=Origin(project=project))


@pytest.mark.parametrize(
    ("selected", "unit", "expected"),
    [
        (
            TargetData("t", comments=[origin_comment(""), origin_comment("From comment")]),
            Data("s", extensions={"project": "Unit project"}),
            "From comment",
        ),
        (
            TargetData("t", extensions={"project": "Target"}, comments=[origin_comment("c")]),
            Data("s"),
            "Target",
        ),
        (
            TargetData("t", extensions={"project": None}, comments=[Comment("none")]),
            Data("s", extensions={"project": ""}, comments=[origin_comment(None), origin_comment("Unit comment")]),
            "Unit comment",
        ),
        (None, Data("s", extensions={"project": "Unit"}, comments=[origin_comment("c")]), "Unit"),
        (None, Data("s", comments=[Comment("x"), origin_comment("Late")]), "Late"),
        (None, Data("s"), ""),
    ],
    ids=["target-comment-first", "target-extension", "unit-comment", "unit", "no-origin-skipped", "none"],
)
def test_project(selected: TargetData | None, unit: Data, expected: str) -> None:
    assert _project(unit, selected) == expected


def test_empty_fields_give_one_empty_row_per_row() -> None:
    units = [("a", Data("s", target="t", targets={"de": TargetData("d")})), ("b", Data("s"))]
    assert rows(units, fields=normalize_fields([])) == [{}, {}, {}]


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("units", "header", "fields", "message"),
    [
        ([["a", Data("s")]], {}, ALL_FIELDS, "tuple[str, vemra.data.structure.Data] object expected; got list"),
        ([(1, Data("s"))], {}, ALL_FIELDS, "tuple[str, vemra.data.structure.Data] object expected; got tuple[int, vemra.data.structure.Data]"),
        ([("a", Data("s", targets={"fr": "t"}))], {}, ALL_FIELDS, "vemra.data.structure.TargetData object expected; got str"),
        ([("a", Data("s", targets={1: TargetData("t")}))], {}, ALL_FIELDS, "str object expected; got int"),
        ([("a", Data("s"))], {}, ("source",), "vemra.data.interchange_types.DictField object expected; got str"),
        ([("a", Data("s", extensions={"resource": 1}))], {}, (DictField.RESOURCE,), "str object expected; got int"),
        ([("a", Data("s", extensions={"domain": None}))], {}, (DictField.DOMAIN,), "str object expected; got None"),
        (
            [("a", Data("s", extensions={"domain": "d", "property.domain": 2}))],
            {},
            (DictField.DOMAIN,),
            "str object expected; got int",
        ),
        ([("a", Data("s", extensions={"project": 3}))], {}, (DictField.PROJECT,), "str or None object expected; got int"),
        ([("a", Data("s"))], {"extensions": {"input_format": 4}}, ALL_FIELDS, "str object expected; got int"),
    ],
    ids=["item-list", "item-id", "target-value", "target-key", "field", "resource", "domain", "property-domain", "project", "input-format"],
)
def test_values_of_the_wrong_type_during_the_walk(
    units: list[Any], header: dict[str, Any], fields: Any, message: str
) -> None:
    with pytest.raises(TypeError) as info:
        rows(units, fields=fields, **header)
    assert str(info.value) == message


# Laziness and the item source


def test_nothing_happens_before_the_first_request(counting_source: Any) -> None:
    source = counting_source([("a", Data("s"))])
    document = StreamingStructure("en", None, source)
    generator = iter_structure_rows(document, fields=(DictField.SOURCE_LOCALE,), strings=SANITIZED)
    assert (source.iterated, source.reads) == (0, 0)
    # The per-document values are taken at the first request, then kept.
    document.source_locale = "de"
    assert next(generator) == {"source_locale": "de"}
    document.source_locale = "fr"
    source.items.append(("b", Data("t")))
    assert list(generator) == [{"source_locale": "de"}]
    assert source.closes == 1


def test_rows_are_built_one_request_at_a_time(counting_source: Any) -> None:
    source = counting_source([("a", Data("s", targets={"x": TargetData("1"), "y": TargetData("2")})), ("b", Data("t"))])
    generator = iter_structure_rows(StreamingStructure("en", None, source), fields=(DictField.TARGET,), strings=SANITIZED)
    assert next(generator) == {"target": "1"} and source.reads == 1
    assert next(generator) == {"target": "2"} and source.reads == 1
    assert next(generator) == {"target": ""} and source.reads == 2


@pytest.mark.parametrize("taken", [0, 1, 2])
def test_closing_early_closes_the_source_once(taken: int, counting_source: Any) -> None:
    source = counting_source([("a", Data("s")), ("b", Data("t")), ("c", Data("u"))])
    generator = iter_structure_rows(StreamingStructure("en", None, source), fields=ALL_FIELDS, strings=SANITIZED)
    for _ in range(taken):
        next(generator)
    generator.close()
    # A generator closed before it started never touched its source.
    assert source.closes == (1 if taken else 0)
    assert list(generator) == []


def test_source_without_close_is_left_alone() -> None:
    class Plain:
        def __init__(self) -> None:
            self.items = iter([("a", Data("s"))])

        def __iter__(self) -> Plain:
            return self

        def __next__(self) -> Any:
            return next(self.items)

    generator = iter_structure_rows(StreamingStructure("en", None, Plain()), fields=ALL_FIELDS, strings=SANITIZED)
    assert len(list(generator)) == 1


def test_failing_source_is_closed(counting_source: Any, source_failure: type[Exception]) -> None:
    source = counting_source([("a", Data("s")), ("b", Data("t"))], fail_after=1)
    generator = iter_structure_rows(StreamingStructure("en", None, source), fields=(DictField.UNIT_ID,), strings=SANITIZED)
    assert next(generator) == {"unit_id": "a"}
    with pytest.raises(source_failure):
        next(generator)
    assert source.closes == 1
    assert list(generator) == []


def test_exception_thrown_in_closes_the_source(counting_source: Any) -> None:
    source = counting_source([("a", Data("s")), ("b", Data("t"))])
    generator = iter_structure_rows(StreamingStructure("en", None, source), fields=ALL_FIELDS, strings=SANITIZED)
    next(generator)
    with pytest.raises(KeyError):
        generator.throw(KeyError("stop"))
    assert source.closes == 1


def test_failing_row_closes_the_source(counting_source: Any) -> None:
    stale = Data("edited", tags=Tags({"1": TieData("1", TieType.BR, {}, "", 0, 0, None, "br", None)}, {}, [TextPart("old"), CodePart("1")], []))
    source = counting_source([("a", Data("fine")), ("b", stale), ("c", Data("never"))])
    generator = iter_structure_rows(StreamingStructure("en", None, source), fields=(DictField.SOURCE,), strings=StringMode.RAW)
    assert next(generator) == {"source": "fine"}
    with pytest.raises(TagIntegrityError) as info:
        next(generator)
    assert str(info.value) == "raw strings require current inline-code parts"
    assert (source.reads, source.closes) == (2, 1)


@pytest.mark.compiled
def test_failure_before_the_walk_closes_nothing(counting_source: Any) -> None:
    source = counting_source([("a", Data("s"))])
    document = StreamingStructure("en", None, source, extensions={"input_format": 1})
    generator = iter_structure_rows(document, fields=ALL_FIELDS, strings=SANITIZED)
    with pytest.raises(TypeError):
        next(generator)
    assert (source.iterated, source.closes) == (0, 0)


def test_a_document_is_walked_once() -> None:
    document = StreamingStructure("en", None, iter([("a", Data("s"))]))
    assert len(list(iter_structure_rows(document, fields=ALL_FIELDS, strings=SANITIZED))) == 1
    assert list(iter_structure_rows(document, fields=ALL_FIELDS, strings=SANITIZED)) == []


@pytest.mark.parametrize("kind", ["base", "streaming"])
def test_documents_to_dict(kind: str) -> None:
    units = {"a": Data("Hi", target="Salut"), "b": Data("Bye")}
    if kind == "base":
        document: Any = BaseStructure("en_US", "fr", units)
    else:
        document = StreamingStructure("en_US", "fr", iter(units.items()))
    found = list(document.to_dict(fields=["unit_id", DictField.TARGET, "target_language"]))
    assert found == [
        {"unit_id": "a", "target": "Salut", "target_language": "fr"},
        {"unit_id": "b", "target": "", "target_language": ""},
    ]
    default = BaseStructure("en_US", "fr", units).to_dict("de", domain="ui")
    assert default[0] == {
        "source_language": "de",
        "target_language": "fr",
        "source": "Hi",
        "target": "Salut",
        "domain": "ui",
    }


# Files: the openers of the import pipeline faked, to see their arguments and make them fail
# (rows of real files are tested beside this module)


class Openers:
    """Stands in for the import pipeline: each opener records its call and returns a one-pass
    document over `items`."""

    NAMES = (
        "stream_vemra",
        "stream_vemra_json",
        "stream_tmx",
        "stream_xliff",
        "stream_csv",
        "stream_xlsx",
        "stream_docx",
        "stream_pptx",
        "stream_html",
        "stream_po",
        "stream_json_i18n",
        "stream_idml",
    )

    def __init__(self, make_items: Callable[[], Any], result: Any = None) -> None:
        self.calls: list[tuple[str, tuple[Any, ...], dict[str, Any]]] = []
        self.module = types.ModuleType("vemra.importers")
        for name in self.NAMES:
            setattr(self.module, name, self._opener(name, make_items, result))

    def _opener(self, name: str, make_items: Callable[[], Any], result: Any) -> Callable[..., Any]:
        def opener(*args: Any, **kwargs: Any) -> Any:
            self.calls.append((name, args, kwargs))
            if result is not None:
                return result
            return StreamingStructure(
                "en", "fr", make_items(), extensions={"input_format": name[len("stream_") :]}
            )

        return opener


@pytest.fixture
def openers(monkeypatch: pytest.MonkeyPatch) -> Callable[..., Openers]:
    def install(make_items: Callable[[], Any] = lambda: iter([("u", Data("s", target="t"))]), result: Any = None) -> Openers:
        fake = Openers(make_items, result)
        monkeypatch.setitem(sys.modules, "vemra.importers", fake.module)
        return fake

    return install


FILES: list[tuple[str, bytes, str]] = [
    ("a.vemra", b"@vemra 1\n", "stream_vemra"),
    ("a.json", b'{"source_locale": "en", "data": {}}', "stream_vemra_json"),
    ("a.tmx", b'<?xml version="1.0"?><tmx version="1.4"><body/></tmx>', "stream_tmx"),
    ("a.xlf", b'<xliff version="1.2"><file/></xliff>', "stream_xliff"),
    ("a.csv", b"source\nx\n", "stream_csv"),
    ("a.xlsx", b"not yet a workbook", "stream_xlsx"),
    ("a.docx", b"not yet a document", "stream_docx"),
    ("a.pptx", b"not yet a presentation", "stream_pptx"),
    ("a.html", b"<p>x</p>", "stream_html"),
    ("a.po", b'msgid "x"\nmsgstr ""\n', "stream_po"),
    ("b.json", b'{"key": "value"}', "stream_json_i18n"),
    ("a.idml", b"PK", "stream_idml"),
]
OPTIONS = {"runtime_placeholders": False, "inline_placeholders": True, "placeholder_syntaxes": ["printf"]}
# Raw rows read the inline codes from the units' tags: no opener renders them.
NO_TAG_PROJECTION = {"include_tags": False, "tag_syntax": TagSyntax.NATIVE, "unsupported_tags": UnsupportedTagPolicy.ERROR}


@pytest.mark.parametrize(("languages", "locale_pair"), [(("", "", ""), ("", None)), (("en_US", "fr", "ui"), ("en_US", "fr"))])
@pytest.mark.parametrize(("name", "content", "opener"), FILES, ids=[entry[2] for entry in FILES])
def test_each_format_has_its_opener(
    name: str,
    content: bytes,
    opener: str,
    languages: tuple[str, str, str],
    locale_pair: tuple[str, str | None],
    tmp_path: Path,
    openers: Callable[..., Openers],
) -> None:
    fake = openers()
    path = tmp_path / name
    path.write_bytes(content)
    source_language, target_language, domain = languages
    document = _open_streaming_document(path, source_language, target_language, domain, **OPTIONS)
    assert isinstance(document, StreamingStructure)
    [(called, args, kwargs)] = fake.calls
    assert called == opener
    assert type(args[0]) is str and args[0] == str(path)
    options = {key: kwargs.pop(key) for key in OPTIONS}
    assert options == OPTIONS and options["placeholder_syntaxes"] is OPTIONS["placeholder_syntaxes"]
    assert {key: kwargs.pop(key) for key in NO_TAG_PROJECTION} == NO_TAG_PROJECTION
    if opener == "stream_tmx":
        assert args[1:] == ()
        assert kwargs == {
            "source_language": source_language or None,
            "target_language": None,
            "domain": domain or None,
        }
    elif opener in ("stream_vemra", "stream_vemra_json", "stream_xliff"):
        assert (args[1:], kwargs) == ((), {})
    else:
        assert (args[1:], kwargs) == (locale_pair, {})


@pytest.mark.parametrize("ending", ["close", "throw"])
def test_file_rows_pass_through(ending: str, tmp_path: Path, openers: Callable[..., Openers], counting_source: Any) -> None:
    source = counting_source([("a", Data("s", targets={"fr": TargetData("x"), "de": TargetData("y")})), ("b", Data("t"))])
    fake = openers(lambda: source)
    path = tmp_path / "a.po"
    path.write_bytes(b"")
    generator = iter_file_rows(path, "", "fr", "", (DictField.UNIT_ID, DictField.TARGET_LOCALE), SANITIZED)
    assert fake.calls == [] and source.iterated == 0
    assert next(generator) == {"unit_id": "a", "target_locale": "fr"}
    assert fake.calls[0][1] == (str(path), "", "fr")
    if ending == "close":
        generator.close()
    else:
        with pytest.raises(KeyError):
            generator.throw(KeyError("stop"))
    assert source.closes == 1
    assert list(generator) == []


def test_detection_receives_the_callers_path_object(
    tmp_path: Path, openers: Callable[..., Openers], monkeypatch: pytest.MonkeyPatch
) -> None:
    openers()
    seen: list[object] = []
    fake = types.ModuleType("vemra.format_detection")

    def detect_format(filepath: object) -> str:
        seen.append(filepath)
        return "csv"

    fake.detect_format = detect_format  # type: ignore[attr-defined]
    monkeypatch.setitem(sys.modules, "vemra.format_detection", fake)
    path = tmp_path / "whatever"
    _open_streaming_document(path, "", "", "", runtime_placeholders=True, inline_placeholders=True, placeholder_syntaxes=None)
    assert seen == [path] and seen[0] is path


def test_format_without_an_opener(monkeypatch: pytest.MonkeyPatch, openers: Callable[..., Openers], tmp_path: Path) -> None:
    fake = openers()
    detection = types.ModuleType("vemra.format_detection")
    detection.detect_format = lambda filepath: "jsonl"  # type: ignore[attr-defined]
    monkeypatch.setitem(sys.modules, "vemra.format_detection", detection)
    generator = iter_file_rows(tmp_path / "a", "", "", "", ALL_FIELDS, SANITIZED)
    with pytest.raises(ValueError) as info:
        next(generator)
    assert str(info.value) == "Unsupported input format for dictionary projection: jsonl"
    assert fake.calls == []


@pytest.mark.compiled
@pytest.mark.parametrize(("result", "got"), [({}, "dict"), (BaseStructure("en", None, {}), "vemra.data.structure.BaseStructure")])
def test_opener_result_must_be_streaming(result: Any, got: str, tmp_path: Path, openers: Callable[..., Openers]) -> None:
    openers(result=result)
    path = tmp_path / "a.csv"
    path.write_bytes(b"")
    with pytest.raises(TypeError) as info:
        next(iter_file_rows(path, "", "", "", ALL_FIELDS, SANITIZED))
    assert str(info.value) == "vemra.data.structure.StreamingStructure object expected; got " + got


@pytest.mark.parametrize(
    ("name", "content", "message"),
    [
        ("a.bin", b"\x00\x01binary", "Could not detect input format for file: "),
        ("a.xlsm", b"", "Macro-enabled Office files are not supported: "),
    ],
)
def test_detection_errors_surface_at_the_first_request(
    name: str, content: bytes, message: str, tmp_path: Path, openers: Callable[..., Openers]
) -> None:
    fake = openers()
    path = tmp_path / name
    path.write_bytes(content)
    generator = iter_file_rows(path, "", "", "", ALL_FIELDS, SANITIZED)
    with pytest.raises(ValueError) as info:
        next(generator)
    assert str(info.value) == message + str(path)
    assert fake.calls == []


def test_loading_the_module_imports_neither_detection_nor_the_pipeline() -> None:
    code = (
        "import sys, vemra.data.dict_projection as m; "
        "print(m.__name__, 'vemra.format_detection' in sys.modules, 'vemra.importers' in sys.modules)"
    )
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert done.stdout.split() == ["vemra.data.dict_projection", "False", "False"]


def test_rows_are_generators() -> None:
    generator = iter_structure_rows(StreamingStructure("en", None, iter([])), fields=(), strings=SANITIZED)
    assert isinstance(generator, Iterator)
    assert list(generator) == []
