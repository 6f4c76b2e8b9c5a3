from __future__ import annotations

from typing import Any

import pytest

from vemra import tabular
from vemra.data.structure import (
    BaseStructure,
    Comment,
    Data,
    StreamingStructure,
    TargetData,
    TranslationStatus,
)
from vemra.tabular import build_export_options, export_fieldnames, export_record, iter_items

S = TranslationStatus


def document(
    source: str = "en", target: str | None = None, targets: tuple[str, ...] = (), **data: Data
) -> BaseStructure:
    return BaseStructure(
        source_locale=source, target_locale=target, data=dict(data), target_locales=targets
    )


@pytest.mark.parametrize(
    ("doc", "keywords", "expected"),
    [
        (document(target="fr"), {}, ["id", "source", "target", "status", "comment"]),
        (
            document(target="fr"),
            {"header_style": "locale"},
            ["id", "en", "fr", "status", "comment"],
        ),
        (
            document(targets=("fr", "de")),
            {},
            ["id", "source", "target_fr", "target_de", "status", "comment"],
        ),
        (
            document(targets=("fr", "de")),
            {"header_style": "locale"},
            ["id", "en", "fr", "de", "status", "comment"],
        ),
        # A lone target locale with no selected one: the generic name, even by locale.
        (
            document(targets=("fr",)),
            {"header_style": "locale"},
            ["id", "en", "target", "status", "comment"],
        ),
        # No target at all: no target column, whatever include_target says.
        (document(), {"include_target": True}, ["id", "source", "status", "comment"]),
        # The empty target locale is a target.
        (document(target=""), {}, ["id", "source", "target", "status", "comment"]),
        (
            document(target=""),
            {"header_style": "locale"},
            ["id", "en", "target", "status", "comment"],
        ),
        (document(source=""), {"header_style": "locale"}, ["id", "source", "status", "comment"]),
        (
            document(targets=("fr", "de")),
            {
                "target_column_name": "Translation",
                "source_column_name": "Text",
                "header_style": "locale",
            },
            ["id", "Text", "Translation", "status", "comment"],
        ),
        (
            document(target="fr"),
            {"include_id": False, "include_status": False, "include_comment": False},
            ["source", "target"],
        ),
        (document(target="fr"), {"include_target": False}, ["id", "source", "status", "comment"]),
        (
            document(target="fr"),
            {"column_order": ["source", "fr", "note"]},
            ["source", "fr", "note"],
        ),
        (document(), {"column_order": ("x",), "include_id": False}, ["x"]),
    ],
)
def test_export_fieldnames(
    doc: BaseStructure, keywords: dict[str, Any], expected: list[str]
) -> None:
    assert export_fieldnames(doc, build_export_options(**keywords)) == expected


def record(
    doc: BaseStructure, unit: Data, fieldnames: list[str] | None = None, **keywords: Any
) -> dict[str, str]:
    options = build_export_options(**keywords)
    names = export_fieldnames(doc, options) if fieldnames is None else fieldnames
    return export_record(doc, "u1", unit, names, options)


def test_records_of_a_single_target_document() -> None:
    unit = Data(
        source="Hello",
        target="Bonjour",
        status=S.TRANSLATED,
        comments=[Comment("a"), Comment(""), Comment("b")],
    )
    assert record(document(target="fr"), unit) == {
        "id": "u1",
        "source": "Hello",
        "target": "Bonjour",
        "status": "translated",
        "comment": "a; b",
    }
    assert record(document(target="fr"), unit, header_style="locale") == {
        "id": "u1",
        "en": "Hello",
        "fr": "Bonjour",
        "status": "translated",
        "comment": "a; b",
    }


def test_records_of_a_multi_target_document() -> None:
    unit = Data(
        source="Hello",
        targets={"fr": TargetData("Bonjour", S.UNKNOWN), "de": TargetData(None, S.REVIEWED)},
    )
    doc = document(targets=("fr", "de", "it"))
    assert record(doc, unit) == {
        "id": "u1",
        "source": "Hello",
        "target_fr": "Bonjour",
        "target_de": "",
        "target_it": "",
        "status": "reviewed",
        "comment": "",
    }
    # Every target is reachable by its locale too.
    assert record(doc, unit, ["fr", "de", "target", "source", "context"]) == {
        "fr": "Bonjour",
        "de": "",
        "target": "",
        "source": "Hello",
        "context": "",
    }


@pytest.mark.parametrize(
    ("unit", "target", "expected"),
    [
        (Data(source="s"), None, ""),
        (Data(source="s", status=S.NEW), None, "new"),
        (Data(source="s", status=S.NEW, targets={"fr": TargetData(status=S.UNKNOWN)}), None, "new"),
        (
            Data(
                source="s",
                targets={"fr": TargetData(status=S.UNKNOWN), "de": TargetData(status=S.REVIEWED)},
            ),
            None,
            "reviewed",
        ),
        (
            Data(
                source="s",
                targets={"fr": TargetData(status=S.DRAFT), "de": TargetData(status=S.REVIEWED)},
            ),
            None,
            "draft",
        ),
        # With a selected target the unit's own status stays.
        (
            Data(source="s", status=S.NEW, targets={"fr": TargetData(status=S.REVIEWED)}),
            "fr",
            "new",
        ),
    ],
)
def test_status_cells(unit: Data, target: str | None, expected: str) -> None:
    doc = document(target=target, targets=("fr", "de"))
    assert record(doc, unit, ["status"]) == {"status": expected}


def test_a_single_target_from_the_targets() -> None:
    # The only target locale is fr: the unit's fr target fills the target column.
    unit = Data(source="s", targets={"fr": TargetData("Salut")})
    assert record(document(targets=("fr",)), unit, ["target", "fr"]) == {
        "target": "Salut",
        "fr": "Salut",
    }
    assert record(document(target="fr"), Data(source="s"), ["target", "fr"]) == {
        "target": "",
        "fr": "",
    }


def test_an_explicit_target_column_holds_the_single_target() -> None:
    unit = Data(
        source="s", target="legacy", targets={"fr": TargetData("Salut"), "de": TargetData("Hallo")}
    )
    doc = document(targets=("fr", "de"))
    assert record(doc, unit, target_column_name="Translation") == {
        "id": "u1",
        "source": "s",
        "Translation": "legacy",
        "status": "",
        "comment": "",
    }


def test_column_order_records() -> None:
    unit = Data(source="Hello", target="Bonjour")
    assert record(document(target="fr"), unit, column_order=["source", "fr", "note"]) == {
        "source": "Hello",
        "fr": "Bonjour",
        "note": "",
    }


def test_a_locale_named_like_a_field_takes_its_place() -> None:
    unit = Data(source="Hello", targets={"status": TargetData("x", S.NEW)})
    assert record(document(targets=("status", "de")), unit, ["status"]) == {"status": "new"}


def test_helper_functions() -> None:
    generic = build_export_options()
    by_locale = build_export_options(header_style="locale")
    doc = document(source="en", target="fr", targets=("fr", "de"))
    assert tabular._source_export_name(doc, generic) == "source"
    assert tabular._source_export_name(doc, by_locale) == "en"
    assert tabular._target_export_name(doc, by_locale) == "fr"
    assert tabular._target_export_name(document(target=""), by_locale) == "target"
    assert tabular._document_has_target(document(target="")) is True
    assert tabular._document_has_target(document(targets=("fr",))) is True
    assert tabular._document_has_target(document()) is False
    assert tabular._document_target_locales(doc) == ("fr", "de")
    assert tabular._document_target_locales(document(target="fr")) == ("fr",)
    assert tabular._document_target_locales(document()) == ()
    assert tabular._target_export_names(doc, generic) == ["target_fr", "target_de"]
    assert tabular._target_export_name_for_locale(doc, by_locale, "de") == "de"
    assert tabular._target_export_name_for_locale(document(target="fr"), by_locale, "fr") == "fr"
    assert tabular._first_non_unknown_status(Data(source="s")) is S.UNKNOWN


def test_iter_items() -> None:
    units = {"a": Data(source="A"), "b": Data(source="B")}
    doc = BaseStructure(source_locale="en", target_locale=None, data=units)
    view = iter_items(doc)
    units["c"] = Data(source="C")
    assert list(view) == list(units.items())
    stream = iter([("a", Data(source="A"))])
    streaming = StreamingStructure(source_locale="en", target_locale=None, items=stream)
    assert iter_items(streaming) is stream
    assert list(iter_items(streaming)) == [("a", Data(source="A"))]
    assert list(iter_items(streaming)) == []


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("call", "message"),
    [
        (
            lambda: export_fieldnames({}, build_export_options()),
            "union[vemra.data.structure.BaseStructure, vemra.data.structure.StreamingStructure] "
            "object expected; got dict",
        ),
        (
            lambda: export_fieldnames(document(), None),
            "vemra.tabular.TabularExportOptions object expected; got None",
        ),
        (
            lambda: export_record(document(), 1, Data(source="s"), [], build_export_options()),
            "str object expected; got int",
        ),
        (
            lambda: export_record(document(), "u", {"source": "s"}, [], build_export_options()),
            "vemra.data.structure.Data object expected; got dict",
        ),
        (
            lambda: export_record(document(), "u", Data(source="s"), [1], build_export_options()),
            "str object expected; got int",
        ),
        (
            lambda: export_record(
                document(), "u", Data(source="s", comments=["c"]), [], build_export_options()
            ),
            "vemra.data.structure.Comment object expected; got str",
        ),
        (
            lambda: export_record(
                BaseStructure(source_locale="en", target_locale=None, data={}, target_locales=(1,)),
                "u",
                Data(source="s"),
                [],
                build_export_options(),
            ),
            "str object expected; got int",
        ),
        (
            lambda: iter_items([]),
            "union[vemra.data.structure.BaseStructure, vemra.data.structure.StreamingStructure] object expected; got list",
        ),
        (
            lambda: tabular._target_export_name_for_locale(
                document(), build_export_options(), None
            ),
            "str object expected; got None",
        ),
        (
            lambda: tabular._first_non_unknown_status(None),
            "vemra.data.structure.Data object expected; got None",
        ),
    ],
)
def test_export_argument_types(call: Any, message: str) -> None:
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message
