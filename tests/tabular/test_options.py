from __future__ import annotations

import dataclasses
from typing import Any

import pytest
from hypothesis import given
from hypothesis import strategies as st

from vemra import tabular
from vemra.compat import StrEnum
from vemra.tabular import (
    ColumnSelector,
    ColumnSelectorMode,
    ExportHeaderStyle,
    HeaderMode,
    ResolvedTabularLayout,
    TabularExportOptions,
    TabularImportOptions,
    build_export_options,
    build_import_options,
    column_reference_to_index,
    selector_from_user,
)

AUTO = ColumnSelector.auto()
ABSENT = ColumnSelector.absent()


def name(text: str) -> ColumnSelector:
    return ColumnSelector.name_selector(text)


def index(number: int) -> ColumnSelector:
    return ColumnSelector.index_selector(number)


def letters(number: int) -> str:
    """Spreadsheet letters of a zero-based column, written independently of the reader."""
    out = ""
    number += 1
    while number:
        number, rest = divmod(number - 1, 26)
        out = chr(65 + rest) + out
    return out


@pytest.mark.parametrize(
    ("enumeration", "members"),
    [
        (HeaderMode, [("AUTO", "auto"), ("PRESENT", "present"), ("ABSENT", "absent")]),
        (
            ColumnSelectorMode,
            [("AUTO", "auto"), ("NAME", "name"), ("INDEX", "index"), ("ABSENT", "absent")],
        ),
        (ExportHeaderStyle, [("GENERIC", "generic"), ("LOCALE", "locale")]),
    ],
)
def test_enumerations(enumeration: Any, members: list[tuple[str, str]]) -> None:
    assert issubclass(enumeration, StrEnum)
    assert [(member.name, member.value) for member in enumeration] == members
    for _, value in members:
        assert enumeration(value) is getattr(enumeration, value.upper())
        assert str(enumeration(value)) == value == enumeration(value)
    for wrong in (members[0][1].upper(), " " + members[0][1], ""):
        with pytest.raises(ValueError):
            enumeration(wrong)


@pytest.mark.parametrize(
    ("selector", "expected"),
    [
        (ColumnSelector.auto(), (ColumnSelectorMode.AUTO, "", -1)),
        (ColumnSelector.name_selector(" Notes "), (ColumnSelectorMode.NAME, " Notes ", -1)),
        (ColumnSelector.name_selector(""), (ColumnSelectorMode.NAME, "", -1)),
        (ColumnSelector.index_selector(-7), (ColumnSelectorMode.INDEX, "", -7)),
        (ColumnSelector.index_selector(99999), (ColumnSelectorMode.INDEX, "", 99999)),
        (ColumnSelector.absent(), (ColumnSelectorMode.ABSENT, "", -1)),
        (ColumnSelector(), (ColumnSelectorMode.AUTO, "", -1)),
    ],
)
def test_selector_operations(selector: ColumnSelector, expected: tuple[Any, ...]) -> None:
    assert (selector.mode, selector.name, selector.index) == expected


@pytest.mark.parametrize(
    ("value", "allow_absent", "expected"),
    [
        ("", True, AUTO),
        ("  ", True, AUTO),
        ("AUTO", True, AUTO),
        (" auto ", False, AUTO),
        ("None", True, ABSENT),
        ("None", False, name("None")),
        ("absent", True, ABSENT),
        (" FALSE ", True, ABSENT),
        ("off", True, ABSENT),
        ("off", False, name("off")),
        ("OFF", False, index(10301)),
        ("OFF", True, ABSENT),
        ("a", True, index(0)),
        ("A", True, index(0)),
        ("ab", True, name("ab")),
        ("Ab", True, name("Ab")),
        ("AB", True, index(27)),
        ("EN", True, index(143)),
        ("XFD", True, index(16383)),
        ("ABCD", True, name("ABCD")),
        (" B ", True, index(1)),
        ("  Source Text ", True, name("Source Text")),
        ("A1", True, name("A1")),
        ("Ä", True, name("Ä")),
    ],
)
def test_selector_from_user(value: str, allow_absent: bool, expected: ColumnSelector) -> None:
    assert selector_from_user(value, allow_absent=allow_absent) == expected


def test_selector_from_user_allows_absence_by_default() -> None:
    assert selector_from_user("none") == ABSENT


@pytest.mark.parametrize(
    ("value", "expected"),
    [
        ("a", True),
        ("Z", True),
        (" z ", True),
        ("AB", True),
        ("XFD", True),
        ("ab", False),
        ("Ab", False),
        ("aBC", False),
        ("ABCD", False),
        ("", False),
        ("A1", False),
        ("A B", False),
        ("ß", False),
        ("É", False),
    ],
)
def test_looks_like_column_reference(value: str, expected: bool) -> None:
    assert tabular._looks_like_column_reference(value) is expected


@pytest.mark.parametrize(
    ("value", "expected"),
    [
        ("A", 0),
        ("Z", 25),
        ("AA", 26),
        ("AB", 27),
        ("ZZ", 701),
        ("AAA", 702),
        ("XFD", 16383),
        ("ZZZ", 18277),
        ("ab", 27),
        (" xfd\t", 16383),
        ("Zz", 701),
    ],
)
def test_column_reference_to_index(value: str, expected: int) -> None:
    assert column_reference_to_index(value) == expected


@pytest.mark.parametrize("value", ["ABCD", "A1", "", "  ", " a b ", "ß", "ﬀ", "1", "$A"])
def test_column_reference_errors_quote_the_value_as_passed(value: str) -> None:
    with pytest.raises(ValueError) as info:
        column_reference_to_index(value)
    assert str(info.value) == (
        "Column reference " + repr(value) + " must use spreadsheet letters such as A or AB"
    )


@given(st.integers(min_value=0, max_value=18277))
def test_column_reference_inverts_the_letters(number: int) -> None:
    assert column_reference_to_index(letters(number)) == number
    assert column_reference_to_index(letters(number).lower()) == number


@pytest.mark.parametrize(
    ("target_column", "target_columns", "expected"),
    [
        ("auto", None, {}),
        (" AUTO ", {}, {}),
        ("", None, {"": AUTO}),
        ("B", {}, {"": index(1)}),
        ("none", None, {"": name("none")}),
        ("Translation", None, {"": name("Translation")}),
        ("B", {"de": "C", "F": "fr"}, {"de": index(2), "fr": index(5)}),
        ("auto", {"DE": "C"}, {"C": index(108)}),
        ("auto", {"fr_fr": "French"}, {"fr_fr": name("French")}),
        ("auto", {"de": "absent"}, {"de": name("absent")}),
        ("auto", {"de": "", "fr": "auto"}, {"de": AUTO, "fr": AUTO}),
        # A later pair for the same locale replaces the earlier one, in the earlier place.
        ("auto", {"de": "C", "fr": "D", "E": "de"}, {"de": index(4), "fr": index(3)}),
    ],
)
def test_target_selectors_from_user(
    target_column: str, target_columns: dict[str, str] | None, expected: dict[str, Any]
) -> None:
    result = tabular._target_selectors_from_user(target_column, target_columns)
    assert result == expected
    assert list(result) == list(expected)


def test_target_selectors_need_a_mapping() -> None:
    with pytest.raises(AttributeError):
        tabular._target_selectors_from_user("auto", ["de"])  # type: ignore[arg-type]


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("mapping", "got"),
    [({"de": 2}, "tuple[str, int]"), ({3: "C"}, "tuple[int, str]")],
)
def test_target_selector_pairs_must_be_strings(mapping: Any, got: str) -> None:
    with pytest.raises(TypeError) as info:
        build_import_options(target_columns=mapping)
    assert str(info.value) == f"tuple[str, str] object expected; got {got}"


def test_import_options_defaults() -> None:
    first, second = TabularImportOptions(), build_import_options()
    assert first == second
    assert first.header_mode is HeaderMode.AUTO
    assert first.include_header_as_data is False
    assert first.source_column == AUTO
    assert first.target_columns == {}
    assert (first.id_column, first.status_column, first.comment_column) == (AUTO, AUTO, AUTO)
    assert (first.sheet_name, first.sheet_index) == ("", 0)
    assert first.preserve_extra_columns is True
    assert first.strict_language_headers is True
    # Fresh defaults: no two records share their dictionary or selectors.
    assert first.target_columns is not second.target_columns
    assert first.source_column is not second.source_column
    assert first.id_column is not first.status_column
    assert first.source_column is not tabular._FRESH_SELECTOR
    assert first.target_columns is not tabular._FRESH_TARGETS


def test_import_options_store_what_they_are_given() -> None:
    targets = {"fr": index(2)}
    values = [
        HeaderMode.PRESENT,
        True,
        name("text"),
        targets,
        ABSENT,
        index(3),
        name("note"),
        "Data",
        -2,
        False,
        False,
    ]
    options = TabularImportOptions(*values)
    assert options.target_columns is targets
    assert [getattr(options, field.name) for field in dataclasses.fields(options)] == values


def test_build_import_options() -> None:
    options = build_import_options(
        header_mode="present",
        include_header_as_data=True,
        source_column="none",
        target_column="C",
        id_column="none",
        status_column="Status word",
        comment_column="D",
        sheet_name="Sheet 2",
        sheet_index=-1,
        preserve_extra_columns=False,
        strict_language_headers=False,
    )
    assert options == TabularImportOptions(
        header_mode=HeaderMode.PRESENT,
        include_header_as_data=True,
        source_column=name("none"),
        target_columns={"": index(2)},
        id_column=ABSENT,
        status_column=name("Status word"),
        comment_column=index(3),
        sheet_name="Sheet 2",
        sheet_index=-1,
        preserve_extra_columns=False,
        strict_language_headers=False,
    )


@pytest.mark.parametrize("mode", ["Present", "PRESENT", " present", "yes", ""])
def test_build_import_options_wants_an_exact_header_mode(mode: str) -> None:
    with pytest.raises(ValueError, match="HeaderMode"):
        build_import_options(header_mode=mode)


def test_build_import_options_fails_before_building() -> None:
    # The header mode is looked at before the selectors.
    with pytest.raises(ValueError, match="HeaderMode"):
        build_import_options(header_mode="x", target_columns={"de": 2})  # type: ignore[dict-item]


def test_export_options() -> None:
    assert TabularExportOptions() == build_export_options()
    default = TabularExportOptions()
    assert [getattr(default, field.name) for field in dataclasses.fields(default)] == [
        ExportHeaderStyle.GENERIC,
        True,
        "",
        "",
        True,
        True,
        True,
        True,
        (),
    ]
    options = build_export_options(
        header_style="locale",
        write_header=False,
        source_column_name=" Text ",
        target_column_name="Translation",
        include_id=False,
        include_status=False,
        include_comment=False,
        include_target=False,
        column_order=["source", "fr"],
    )
    assert options == TabularExportOptions(
        ExportHeaderStyle.LOCALE,
        False,
        " Text ",
        "Translation",
        False,
        False,
        False,
        False,
        ("source", "fr"),
    )
    assert build_export_options(column_order=iter(["a", 1])).column_order == ("a", 1)


def test_export_options_refuse_bad_values() -> None:
    with pytest.raises(ValueError, match="ExportHeaderStyle"):
        build_export_options(header_style="LOCALE")
    with pytest.raises(TypeError):
        build_export_options(column_order=5)  # type: ignore[arg-type]


def layout(**changes: Any) -> ResolvedTabularLayout:
    fields: dict[str, Any] = {
        "has_header": True,
        "include_header_as_data": False,
        "source_column": 1,
        "target_columns": {"fr": 2},
        "id_column": 0,
        "status_column": -1,
        "comment_column": -1,
        "extra_columns": {},
        "source_locale": "en",
        "target_locale": "fr",
        "target_locales": ("fr",),
        "source_language": "en",
        "target_language": "fr",
        "target_languages": ("fr",),
    }
    fields.update(changes)
    return ResolvedTabularLayout(**fields)


@pytest.mark.parametrize(
    "record",
    [
        ColumnSelector.index_selector(3),
        TabularImportOptions(),
        TabularExportOptions(column_order=("a",)),
        layout(),
    ],
)
def test_records_are_frozen_values(record: Any) -> None:
    cls = type(record)
    names = [field.name for field in dataclasses.fields(cls)]
    values = [getattr(record, field) for field in names]
    assert cls(*values) == record == cls(**dict(zip(names, values, strict=True)))
    for field in (names[0], names[-1]):
        with pytest.raises(AttributeError):
            setattr(record, field, values[0])
        with pytest.raises(AttributeError):
            delattr(record, field)
    assert [getattr(record, field) for field in names] == values
    assert not hasattr(record, "__dict__")


def test_layout_fields_and_equality() -> None:
    assert [field.name for field in dataclasses.fields(ResolvedTabularLayout)] == [
        "has_header",
        "include_header_as_data",
        "source_column",
        "target_columns",
        "id_column",
        "status_column",
        "comment_column",
        "extra_columns",
        "source_locale",
        "target_locale",
        "target_locales",
        "source_language",
        "target_language",
        "target_languages",
    ]
    assert layout() == layout()
    assert layout() != layout(target_columns={"fr": 3})
    with pytest.raises(TypeError):
        ResolvedTabularLayout()  # type: ignore[call-arg]


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("build", "message"),
    [
        (
            lambda: ColumnSelector("auto"),
            "vemra.tabular.ColumnSelectorMode object expected; got str",
        ),
        (lambda: ColumnSelector(name=3), "str object expected; got int"),
        (lambda: ColumnSelector(index="1"), "int object expected; got str"),
        (lambda: ColumnSelector.name_selector(None), "str object expected; got None"),
        (lambda: ColumnSelector.index_selector(1.0), "int object expected; got float"),
        (lambda: TabularImportOptions("auto"), "vemra.tabular.HeaderMode object expected; got str"),
        (
            lambda: TabularImportOptions(source_column="A"),
            "vemra.tabular.ColumnSelector object expected; got str",
        ),
        (lambda: TabularImportOptions(include_header_as_data=1), "bool object expected; got int"),
        (lambda: TabularImportOptions(sheet_index=None), "int object expected; got None"),
        (
            lambda: TabularExportOptions("generic"),
            "vemra.tabular.ExportHeaderStyle object expected; got str",
        ),
        (lambda: TabularExportOptions(column_order=["a"]), "tuple object expected; got list"),
        (lambda: layout(target_locales=["fr"]), "tuple object expected; got list"),
        (lambda: layout(target_locale=3), "str or None object expected; got int"),
        (lambda: selector_from_user(None), "str object expected; got None"),
        (lambda: selector_from_user("a", allow_absent=1), "bool object expected; got int"),
        (lambda: column_reference_to_index(1), "str object expected; got int"),
        (lambda: build_import_options(include_header_as_data=1), "bool object expected; got int"),
        (lambda: build_import_options(source_column=None), "str object expected; got None"),
        (lambda: build_import_options(sheet_index="0"), "int object expected; got str"),
        (lambda: build_export_options(write_header=0), "bool object expected; got int"),
        (lambda: build_export_options(header_style=None), "str object expected; got None"),
        (
            lambda: tabular._target_selectors_from_user(None, None),
            "str object expected; got None",
        ),
    ],
)
def test_argument_types_are_checked(build: Any, message: str) -> None:
    with pytest.raises(TypeError) as info:
        build()
    assert str(info.value) == message


@pytest.mark.compiled
def test_integer_arguments_take_booleans() -> None:
    assert ColumnSelector.index_selector(True).index == 1
    assert build_import_options(sheet_index=True).sheet_index == 1
    assert type(build_import_options(sheet_index=False).sheet_index) is int


def test_mapping_fields_are_not_type_tested() -> None:
    assert TabularImportOptions(target_columns=[]).target_columns == []  # type: ignore[arg-type]
