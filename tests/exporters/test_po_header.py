"""The PO header: imported metadata, forced and derived fields, gettext header units, limits
and rendering."""

from __future__ import annotations

import json
from typing import Any

import polib  # type: ignore[import-untyped]
import pytest

from vemra.data.structure import (
    BaseStructure,
    Comment,
    Data,
    StreamingStructure,
    TargetData,
    TranslationStatus,
)
from vemra.exporters.po import (
    _build_metadata,
    _gettext_header_metadata,
    _gettext_nplurals,
    _header_flags,
    _HeaderState,
    _is_gettext_header,
    _metadata_from_extensions,
    _render_header,
    _validate_metadata,
)
from vemra.messages.plural_rules import gettext_plural_forms

MIB16 = 16777216
HEADER_RESTYPE = {"xliff_restype": "x-gettext-domain-header"}
UTF8 = "text/plain; charset=UTF-8"


def document(
    *, target_locale: str | None = None, export_origin: str = "", **extensions: Any
) -> BaseStructure:
    return BaseStructure(
        source_locale="en",
        target_locale=target_locale,
        data={},
        export_origin=export_origin,
        extensions=extensions,
    )


def header_unit(text: str, **fields: Any) -> Data:
    extensions = dict(HEADER_RESTYPE)
    extensions.update(fields.pop("extensions", {}))
    return Data(source=fields.pop("source", ""), target=text, extensions=extensions, **fields)


def test_selected_target_locale_without_extensions() -> None:
    state = _HeaderState.from_document(document(target_locale="de"))
    assert list(state.metadata.items()) == [
        ("Content-Type", UTF8),
        ("Content-Transfer-Encoding", "8bit"),
        ("Language", "de"),
        ("Plural-Forms", gettext_plural_forms("de")),
    ]
    assert state.preserve_gettext_indexes is False
    assert (state.translator_comments, state.extracted_comments, state.flags, state.previous) == (
        "",
        "",
        "",
        "",
    )


@pytest.mark.parametrize("target_locale", [None, ""])
def test_no_selected_locale_gives_no_language(target_locale: str | None) -> None:
    metadata = _build_metadata(document(target_locale=target_locale, export_origin="tool 1"))
    assert list(metadata) == ["Content-Type", "Content-Transfer-Encoding", "X-Generator"]
    assert metadata["X-Generator"] == "tool 1"


def test_streaming_documents_build_the_same_header() -> None:
    streaming = StreamingStructure(
        source_locale="en", target_locale="fr", items=iter(()), export_origin="o"
    )
    assert _build_metadata(streaming) == _build_metadata(
        document(target_locale="fr", export_origin="o")
    )


def test_imported_metadata_keeps_plural_forms_and_drops_non_strings() -> None:
    imported = json.dumps(
        {
            "Project-Id-Version": "app 2",
            "Content-Type": "text/plain; charset=ISO-8859-1",
            "Plural-Forms": "nplurals=3; plural=(n%3);",
            "Count": 3,
        }
    )
    state = _HeaderState.from_document(
        document(target_locale="de", export_origin="origin", po_metadata_json=imported)
    )
    assert list(state.metadata.items()) == [
        ("Project-Id-Version", "app 2"),
        ("Content-Type", UTF8),
        ("Plural-Forms", "nplurals=3; plural=(n%3);"),
        ("Content-Transfer-Encoding", "8bit"),
        ("Language", "de"),
    ]
    assert state.preserve_gettext_indexes is True


def test_imported_language_keeps_its_place_with_the_target_value() -> None:
    imported = json.dumps({"Language": "fr", "X-Other": "1"})
    metadata = _build_metadata(document(target_locale="de_AT", po_metadata_json=imported))
    assert list(metadata.items())[:2] == [("Language", "de_AT"), ("X-Other", "1")]


@pytest.mark.parametrize("raw", ["not json", "[1, 2]", '"text"', ""])
def test_metadata_that_is_not_an_object_counts_as_none(raw: str) -> None:
    metadata = _build_metadata(document(export_origin="origin", po_metadata_json=raw))
    assert metadata == {
        "Content-Type": UTF8,
        "Content-Transfer-Encoding": "8bit",
        "X-Generator": "origin",
    }


def test_the_first_non_none_alias_wins_even_when_empty() -> None:
    state = _HeaderState.from_document(
        document(
            po_header_flags="",
            **{
                "property.x_po_header_flags": "c-format",
                "property.x_po_header_translator_comments": "from alias",
                "po_header_extracted_comments": None,
                "property.x_po_header_extracted_comments": "extracted",
                "property.x_po_metadata_json": '{"A": "1"}',
            },
        )
    )
    assert (state.flags, state.translator_comments, state.extracted_comments) == (
        "",
        "from alias",
        "extracted",
    )
    assert state.metadata["A"] == "1"


def test_header_unit_merges_fields_and_keeps_utf8() -> None:
    state = _HeaderState.from_document(document(target_locale="de"))
    unit = header_unit(
        "Language: fr\n"
        "Plural-Forms: nplurals=2; plural=(n > 1);\n"
        "no colon here\n"
        "Content-Type: text/plain; charset=ISO-8859-1\n"
        "Content-Transfer-Encoding: quoted-printable\n"
        " Spaced :  value \r\n"
        "Dup: 1\n"
        "X-New: a\n"
        "Dup: 2\n"
        ": empty name"
    )
    state.merge_gettext_header(unit, "de")
    assert list(state.metadata.items()) == [
        ("Content-Type", UTF8),
        ("Content-Transfer-Encoding", "8bit"),
        ("Language", "fr"),
        ("Plural-Forms", "nplurals=2; plural=(n > 1);"),
        ("Spaced", "value"),
        ("Dup", "2"),
        ("X-New", "a"),
        ("", "empty name"),
    ]
    assert state.preserve_gettext_indexes is True


def test_header_unit_text_falls_back_to_the_source() -> None:
    unit = header_unit("", source="Project-Id-Version: p 1")
    assert _gettext_header_metadata(unit, None) == {"Project-Id-Version": "p 1"}
    localized = Data(
        source="A: source", targets={"de": TargetData("A: target")}, extensions=HEADER_RESTYPE
    )
    assert _gettext_header_metadata(localized, "de") == {"A": "target"}
    assert _gettext_header_metadata(localized, "fr") == {"A": "source"}


def test_header_unit_comments_flags_and_previous_extend_the_blocks() -> None:
    state = _HeaderState.from_document(
        document(
            po_header_translator_comments="first",
            po_header_flags="no-wrap",
            po_header_previous='msgid "x"',
        )
    )
    unit = header_unit(
        "A: 1",
        status=TranslationStatus.DRAFT,
        comments=[
            Comment("translator", extensions={"po_comment_kind": "translator"}),
            Comment("plain"),
            Comment("other kind", extensions={"po_comment_kind": "extracted"}),
        ],
        extensions={"flags": "c-format", "po_previous": 'msgctxt "c"'},
    )
    state.merge_gettext_header(unit, None)
    state.merge_gettext_header(header_unit("B: 2", extensions={"flags": "x, y"}), None)
    assert state.translator_comments == "first\ntranslator"
    assert state.extracted_comments == "plain\nother kind"
    assert state.flags == "no-wrap\nfuzzy\nc-format\nx, y"
    assert state.previous == 'msgid "x"\nmsgctxt "c"'
    assert state.preserve_gettext_indexes is False


def test_later_header_units_override_earlier_ones() -> None:
    state = _HeaderState.from_document(document())
    state.merge_gettext_header(header_unit("A: 1\nB: 1"), None)
    state.merge_gettext_header(header_unit("B: 2\nC: 2"), None)
    assert {k: state.metadata[k] for k in ("A", "B", "C")} == {"A": "1", "B": "2", "C": "2"}


@pytest.mark.parametrize(
    ("unit", "expected"),
    [
        (Data(source="", extensions=HEADER_RESTYPE), True),
        (Data(source="", extensions={"xliff_restype": "other"}), False),
        (Data(source="", extensions={"xliff_restype": None}), False),
        (Data(source=""), False),
    ],
)
def test_is_gettext_header(unit: Data, expected: bool) -> None:
    assert _is_gettext_header(unit) is expected


@pytest.mark.parametrize(
    ("value", "expected"),
    [
        ("nplurals=2; plural=(n != 1);", 2),
        ("plural=(n%10); nplurals = 3 ;", 3),
        ("nplurals=\u0664; plural=0;", 4),
        ("nplurals=x; plural=0;", None),
        ("plural=0;", None),
        ("", None),
        (None, None),
    ],
)
def test_gettext_nplurals(value: str | None, expected: int | None) -> None:
    assert _gettext_nplurals(value) == expected


def test_header_flags() -> None:
    assert _header_flags("") == []
    assert _header_flags(" fuzzy \n\nc-format, x\r\n") == ["fuzzy", "c-format, x"]
    assert len(_header_flags("\n".join(["f"] * 65536) + "\n\n")) == 65536
    with pytest.raises(ValueError) as caught:
        _header_flags("\n".join(["f"] * 65537))
    assert str(caught.value) == "PO header exceeds the 65536-flag limit"


FIELD_LIMIT = "PO metadata exceeds the 4096-field limit"
BYTE_LIMIT = "PO metadata exceeds the 16777216-byte limit"


def fields(count: int) -> dict[str, str]:
    return {f"K{index}": "v" for index in range(count)}


def test_validate_metadata_limits() -> None:
    _validate_metadata(fields(4096))
    with pytest.raises(ValueError, match=FIELD_LIMIT):
        _validate_metadata(fields(4097))
    _validate_metadata({"k": "v" * (MIB16 - 1)})
    with pytest.raises(ValueError, match=BYTE_LIMIT):
        _validate_metadata({"k": "v" * MIB16})
    with pytest.raises(TypeError, match="str object expected; got int"):
        _validate_metadata({"k": 1})  # type: ignore[dict-item]


def test_imported_metadata_limits() -> None:
    # The forced fields come on top: 4094 imported fields leave room for exactly two.
    assert len(_build_metadata(document(po_metadata_json=json.dumps(fields(4094))))) == 4096
    with pytest.raises(ValueError, match=FIELD_LIMIT):
        _build_metadata(document(po_metadata_json=json.dumps(fields(4095))))
    with pytest.raises(ValueError, match=FIELD_LIMIT):
        _metadata_from_extensions({"po_metadata_json": json.dumps(fields(4097))})
    assert len(_metadata_from_extensions({"po_metadata_json": json.dumps(fields(4096))})) == 4096
    # Measured before it is parsed, so even text that is no JSON at all is refused.
    with pytest.raises(ValueError, match=BYTE_LIMIT):
        _metadata_from_extensions({"po_metadata_json": "x" * (MIB16 + 1)})
    assert _metadata_from_extensions({"po_metadata_json": "x" * MIB16}) == {}


def test_header_unit_limits() -> None:
    _gettext_header_metadata(header_unit("\n".join(f"K{i}: v" for i in range(4096))), None)
    with pytest.raises(ValueError, match=FIELD_LIMIT):
        _gettext_header_metadata(header_unit("\n".join(f"K{i}: v" for i in range(4097))), None)
    # The count is checked before every store, also one that only replaces a value.
    with pytest.raises(ValueError, match=FIELD_LIMIT):
        _gettext_header_metadata(
            header_unit("\n".join(f"K{i}: v" for i in range(4096)) + "\nK0: again"), None
        )
    with pytest.raises(ValueError, match=BYTE_LIMIT):
        _gettext_header_metadata(header_unit("x" * (MIB16 + 1)), None)
    state = _HeaderState.from_document(document())
    with pytest.raises(ValueError, match=FIELD_LIMIT):
        state.merge_gettext_header(header_unit("\n".join(f"K{i}: v" for i in range(4095))), None)


@pytest.mark.parametrize(
    ("unit", "message"),
    [
        (header_unit("A: 1", extensions={"flags": None}), "str object expected; got NoneType"),
        (header_unit("A: 1", extensions={"po_previous": 1}), "str object expected; got int"),
        (
            header_unit("A: 1", comments=[Comment("c", extensions={"po_comment_kind": 2})]),
            "str or None object expected; got int",
        ),
    ],
)
def test_header_unit_values_of_the_wrong_type(unit: Data, message: str) -> None:
    state = _HeaderState.from_document(document())
    with pytest.raises(TypeError) as caught:
        state.merge_gettext_header(unit, None)
    assert str(caught.value) == message


@pytest.mark.parametrize(
    "extensions",
    [
        {"po_metadata_json": 1},
        {"po_header_flags": ["fuzzy"]},
        {"property.x_po_header_previous": b"x"},
    ],
)
def test_document_extensions_of_the_wrong_type(extensions: dict[str, Any]) -> None:
    with pytest.raises(TypeError, match="str object expected; got"):
        _HeaderState.from_document(document(**extensions))


def test_render_header_bytes() -> None:
    state = _HeaderState.from_document(
        document(
            target_locale="de",
            export_origin="vemra tests",
            po_header_translator_comments="Translation of app\nCopyright",
            po_header_extracted_comments="auto",
            po_header_flags="fuzzy\nc-format",
            po_header_previous='msgid "old header"',
        )
    )
    assert _render_header(state) == (
        "# Translation of app\n"
        "# Copyright\n"
        "#. auto\n"
        "#, fuzzy, c-format\n"
        '#| msgid "old header"\n'
        'msgid ""\n'
        'msgstr ""\n'
        '"Language: de\\n"\n'
        '"Content-Type: text/plain; charset=UTF-8\\n"\n'
        '"Content-Transfer-Encoding: 8bit\\n"\n'
        f'"Plural-Forms: {gettext_plural_forms("de")}\\n"\n'
        '"X-Generator: vemra tests\\n"\n'
    )


def test_render_header_is_polibs_header_entry() -> None:
    state = _HeaderState.from_document(document(po_metadata_json='{"Project-Id-Version": "p"}'))
    state.merge_gettext_header(
        header_unit("Report-Msgid-Bugs-To: me", status=TranslationStatus.DRAFT), None
    )
    po_file = polib.POFile()
    po_file.metadata = dict(state.metadata)
    expected = po_file.metadata_as_entry()
    expected.flags = ["fuzzy"]
    assert _render_header(state) == str(expected)


def test_render_header_meets_the_entry_limit() -> None:
    state = _HeaderState.from_document(document())
    state.translator_comments = "c" * (MIB16 - 60)
    with pytest.raises(ValueError, match="PO entry exceeds the 16777216-byte rendering limit"):
        _render_header(state)
