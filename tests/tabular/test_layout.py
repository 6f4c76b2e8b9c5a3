from __future__ import annotations

from typing import Any

import pytest

from vemra import tabular
from vemra.tabular import (
    ColumnSelector,
    HeaderMode,
    ResolvedTabularLayout,
    TabularImportOptions,
    _refuse_missing_target,
    build_import_options,
    ensure_single_target,
    resolve_tabular_layout,
)

AUTO = ColumnSelector.auto()
ABSENT = ColumnSelector.absent()


def resolve(
    cells: list[str],
    *,
    width: int | None = None,
    source: str = "",
    target: str | None = None,
    label: str = "csv",
    options: TabularImportOptions | None = None,
    **keywords: Any,
) -> ResolvedTabularLayout:
    chosen = options if options is not None else build_import_options(**keywords)
    return resolve_tabular_layout(
        cells, len(cells) if width is None else width, chosen, source, target, label
    )


def roles(layout: ResolvedTabularLayout) -> dict[str, Any]:
    return {
        "header": layout.has_header,
        "source": layout.source_column,
        "targets": dict(layout.target_columns),
        "id": layout.id_column,
        "status": layout.status_column,
        "comment": layout.comment_column,
        "extra": dict(layout.extra_columns),
    }


def locales(layout: ResolvedTabularLayout) -> tuple[Any, ...]:
    return (
        layout.source_locale,
        layout.target_locale,
        layout.target_locales,
        layout.source_language,
        layout.target_language,
        layout.target_languages,
    )


def test_a_full_header() -> None:
    layout = resolve(["\ufeffID", " Source ", "fr_fr", "Notes"])
    assert roles(layout) == {
        "header": True,
        "source": 1,
        "targets": {"fr-FR": 2},
        "id": 0,
        "status": -1,
        "comment": -1,
        "extra": {"Notes": 3},
    }
    assert locales(layout) == ("", "fr-FR", ("fr-FR",), None, "fr", ("fr",))
    assert layout.include_header_as_data is False


@pytest.mark.parametrize(
    ("cells", "keywords", "expected"),
    [
        # Nothing recognised: no header.
        (
            ["hello", "world"],
            {},
            {
                "header": False,
                "source": 0,
                "targets": {},
                "id": -1,
                "status": -1,
                "comment": -1,
                "extra": {},
            },
        ),
        # A header that names nothing: the lowest column is the source, the rest are extras.
        (
            ["hello", "world", ""],
            {"header_mode": "present"},
            {
                "header": True,
                "source": 0,
                "targets": {},
                "id": -1,
                "status": -1,
                "comment": -1,
                "extra": {"world": 1, "column_2": 2},
            },
        ),
        # A recognised header read as having none: column 0, and no role from names.
        (
            ["id", "source", "de"],
            {"header_mode": "absent"},
            {
                "header": False,
                "source": 0,
                "targets": {},
                "id": -1,
                "status": -1,
                "comment": -1,
                "extra": {},
            },
        ),
        # Every metadata role, in any case and padding; later cells of a role are extras.
        (
            [" STATUS", "Comment ", "Id", "target", "Source", "id", "comment"],
            {},
            {
                "header": True,
                "source": 4,
                "targets": {"": 3},
                "id": 2,
                "status": 0,
                "comment": 1,
                "extra": {"id": 5, "comment": 6},
            },
        ),
        # Metadata cells that also read as languages (id) stay metadata.
        (
            ["id", "en", "de"],
            {},
            {
                "header": True,
                "source": 1,
                "targets": {"de": 2},
                "id": 0,
                "status": -1,
                "comment": -1,
                "extra": {},
            },
        ),
        # Only metadata columns: the lowest other column is the source.
        (
            ["id", "status", "text"],
            {},
            {
                "header": True,
                "source": 2,
                "targets": {},
                "id": 0,
                "status": 1,
                "comment": -1,
                "extra": {},
            },
        ),
        # Every column is a metadata column: column 0.
        (
            ["status", "comment"],
            {},
            {
                "header": True,
                "source": 0,
                "targets": {},
                "id": -1,
                "status": 0,
                "comment": 1,
                "extra": {},
            },
        ),
        # Extra columns are not preserved on request.
        (
            ["source", "de", "note"],
            {"preserve_extra_columns": False},
            {
                "header": True,
                "source": 0,
                "targets": {"de": 1},
                "id": -1,
                "status": -1,
                "comment": -1,
                "extra": {},
            },
        ),
        # Optional columns switched off, source picked by name, status by letter.
        (
            ["id", "Text", "de", "state"],
            {"id_column": "none", "source_column": "text", "status_column": "D"},
            {
                "header": True,
                "source": 1,
                "targets": {"de": 2},
                "id": -1,
                "status": 3,
                "comment": -1,
                "extra": {"id": 0},
            },
        ),
        # Index selectors need no header.
        (
            ["x", "y", "z"],
            {"source_column": "C", "target_columns": {"de": "A"}, "comment_column": "B"},
            {
                "header": False,
                "source": 2,
                "targets": {"de": 0},
                "id": -1,
                "status": -1,
                "comment": 1,
                "extra": {},
            },
        ),
    ],
)
def test_layout_scenarios(cells: list[str], keywords: dict[str, Any], expected: Any) -> None:
    assert roles(resolve(cells, **keywords)) == expected


@pytest.mark.parametrize(
    ("cells", "source", "target", "expected_source", "expected_targets", "expected_locales"),
    [
        (["en", "fr"], "", None, 0, {"fr": 1}, ("en", "fr", ("fr",), "en", "fr", ("fr",))),
        (["fr", "en"], "en_US", None, 1, {"fr": 0}, ("en", "fr", ("fr",), "en", "fr", ("fr",))),
        # A language header over the source column overrides the caller's locale.
        (["de", "fr"], "en", None, 0, {"fr": 1}, ("de", "fr", ("fr",), "de", "fr", ("fr",))),
        (
            ["source", "target"],
            "",
            None,
            0,
            {"": 1},
            ("", None, (), None, None, ()),
        ),
        (
            ["source", "target"],
            "en",
            "de_de",
            0,
            {"de-DE": 1},
            ("en", "de-DE", ("de-DE",), "en", "de", ("de",)),
        ),
        (["en", "fr"], "", "de", 0, {}, ("en", "de", ("de",), "en", "de", ("de",))),
        (
            ["en", "fr", "de"],
            "",
            None,
            0,
            {"fr": 1, "de": 2},
            ("en", None, ("fr", "de"), "en", None, ("fr", "de")),
        ),
        # The base language finds a lone regional header, not one of several.
        (
            ["en", "fr-FR"],
            "",
            "fr",
            0,
            {"fr": 1},
            ("en", "fr", ("fr",), "en", "fr", ("fr",)),
        ),
        (
            ["en", "fr-FR", "fr-CA"],
            "",
            "fr",
            0,
            {},
            ("en", "fr", ("fr",), "en", "fr", ("fr",)),
        ),
        (
            ["en", "fr-FR", "fr-CA"],
            "",
            "fr_ca",
            0,
            {"fr-CA": 2},
            ("en", "fr-CA", ("fr-CA",), "en", "fr", ("fr",)),
        ),
        # The requested target may be the source column: the rule does not exclude it.
        (["en", "fr"], "", "en", 0, {"en": 0}, ("en", "en", ("en",), "en", "en", ("en",))),
        # Without a header there are no targets, but a requested one still names the locale.
        (
            ["hello", "world"],
            "en",
            "de",
            0,
            {},
            ("en", "de", ("de",), "en", "de", ("de",)),
        ),
        # A requested target that names no language stays as given.
        (
            ["source", "target"],
            "Klingon",
            "Elvish",
            0,
            {"Elvish": 1},
            ("Klingon", "Elvish", ("Elvish",), "klingon", "elvish", ("elvish",)),
        ),
        # An empty requested target is a request: the generic column is keyed by it.
        (["source", "target"], "", "", 0, {"": 1}, ("", "", ("",), None, None, ("",))),
        # The source locale finds its header by base language.
        (
            ["source", "de", "fr"],
            "de_AT",
            None,
            1,
            {"fr": 2},
            ("de", "fr", ("fr",), "de", "fr", ("fr",)),
        ),
    ],
)
def test_layout_locales(
    cells: list[str],
    source: str,
    target: str | None,
    expected_source: int,
    expected_targets: dict[str, int],
    expected_locales: tuple[Any, ...],
) -> None:
    layout = resolve(cells, source=source, target=target)
    assert layout.source_column == expected_source
    assert dict(layout.target_columns) == expected_targets
    assert list(layout.target_columns) == list(expected_targets)
    assert locales(layout) == expected_locales


@pytest.mark.parametrize(
    ("target_columns", "target", "expected"),
    [
        ({"fr": "B", "de": "C"}, None, {"fr": 1, "de": 2}),
        ({"fr_fr": "fr", "de": "C"}, None, {"fr-FR": 1, "de": 2}),
        # An empty key takes the requested target.
        ({"": "C"}, "de_de", {"de-DE": 2}),
        ({"": "C"}, None, {"": 2}),
        # Two keys of one canonical locale keep the later column, in the first place.
        ({"fr-fr": "B", "de": "C", "FR_FR": "D"}, None, {"fr-FR": 3, "de": 2}),
        ({"xx": "B"}, None, {"xx": 1}),
    ],
)
def test_explicit_target_selectors(
    target_columns: dict[str, str], target: str | None, expected: dict[str, int]
) -> None:
    layout = resolve(["source", "fr", "de", "x"], target=target, target_columns=target_columns)
    assert dict(layout.target_columns) == expected
    assert list(layout.target_columns) == list(expected)


def test_an_absent_source_selector_counts_as_automatic() -> None:
    layout = resolve(["de", "source"], options=TabularImportOptions(source_column=ABSENT))
    assert (layout.source_column, dict(layout.target_columns)) == (1, {"de": 0})
    # Through the user-level options the word names a column instead.
    with pytest.raises(ValueError, match="^Source column selector 'absent' does not resolve$"):
        resolve(["de", "source"], source_column="absent")


def test_a_lone_explicit_target_names_the_target_locale() -> None:
    layout = resolve(["source", "fr", "de"], target_columns={"de": "C"})
    assert (layout.target_locale, layout.target_locales) == ("de", ("de",))
    assert layout.extra_columns == {"fr": 1}


@pytest.mark.parametrize(
    ("cells", "keywords", "message"),
    [
        (["fr", "FR"], {}, "Duplicate language header 'fr' is ambiguous"),
        (["source", "de_de", "de-DE"], {}, "Duplicate language header 'de-DE' is ambiguous"),
        ([], {"header_mode": "present"}, "CSV header row is required but file is empty"),
        (
            ["a", "b", "c"],
            {"source_column": "F"},
            "Source column index 5 is outside the csv row width",
        ),
        (
            ["source", "de"],
            {"target_columns": {"de": "AA"}},
            "Target column index 26 is outside the csv row width",
        ),
        (["a"], {"id_column": "B"}, "Id column index 1 is outside the csv row width"),
        (
            ["a", "b"],
            {"status_column": "state"},
            "Status column selector 'state' requires a header row",
        ),
        (
            ["source", "de"],
            {"comment_column": "Notes"},
            "Comment column selector 'Notes' does not resolve",
        ),
        (
            ["a", "b"],
            {"source_column": "text"},
            "Source column selector 'text' requires a header row",
        ),
        (
            ["source", "de"],
            {"target_column": "Translation"},
            "Target column selector 'Translation' does not resolve",
        ),
        (
            ["source", "de"],
            {"target_columns": {"fr": "auto"}},
            "Target column selector for 'fr' does not resolve",
        ),
        (
            ["source", "de"],
            {"target_column": ""},
            "Target column selector for '' does not resolve",
        ),
        (
            ["source", "de"],
            {"target_columns": {"it's": "it's"}},
            'Target column selector "it\'s" does not resolve',
        ),
    ],
)
def test_layout_messages(cells: list[str], keywords: dict[str, Any], message: str) -> None:
    with pytest.raises(ValueError) as info:
        resolve(cells, **keywords)
    assert str(info.value) == message


def test_a_required_header_names_the_format() -> None:
    with pytest.raises(ValueError) as info:
        resolve([], label="xlsx", header_mode="present")
    assert str(info.value) == "XLSX header row is required but file is empty"


def test_an_auto_target_selector_under_a_locale_does_not_resolve() -> None:
    options = TabularImportOptions(target_columns={"fr": ColumnSelector.auto()})
    with pytest.raises(ValueError) as info:
        resolve(["source", "fr"], options=options)
    assert str(info.value) == "Target column selector for 'fr' does not resolve"
    options = TabularImportOptions(target_columns={"": ABSENT})
    with pytest.raises(ValueError) as info:
        resolve(["source", "fr"], options=options, target="de")
    assert str(info.value) == "Target column selector for 'de' does not resolve"


def test_duplicate_languages_are_tolerated_when_asked() -> None:
    layout = resolve(["en", "fr", "FR"], strict_language_headers=False)
    assert dict(layout.target_columns) == {"fr": 2}
    assert layout.extra_columns == {"fr": 1}
    # The later column wins but keeps the first one's place.
    layout = resolve(["de", "fr", "de"], strict_language_headers=False)
    assert tabular._language_columns(
        ["de", "fr", "de"], {}, build_import_options(strict_language_headers=False)
    ) == {"de": 2, "fr": 1}
    assert layout.source_column == 2


def test_empty_first_row() -> None:
    layout = resolve([])
    assert roles(layout) == {
        "header": False,
        "source": 0,
        "targets": {},
        "id": -1,
        "status": -1,
        "comment": -1,
        "extra": {},
    }
    layout = resolve([], header_mode="absent", source_column="A")
    assert layout.source_column == 0


@pytest.mark.parametrize(
    ("cells", "width", "expected_extra"),
    [
        (["id", "source", "fr", ""], 6, {"column_3": 3, "column_4": 4, "column_5": 5}),
        # The width is at least the header's.
        (["source", "fr", "a", "b"], 2, {"a": 2, "b": 3}),
        # Two columns of one name: the later index wins, in the first place.
        (["source", "x", "y", "x"], 4, {"x": 3, "y": 2}),
        (["source", "column_2", ""], 3, {"column_2": 2}),
    ],
)
def test_extra_columns(cells: list[str], width: int, expected_extra: dict[str, int]) -> None:
    layout = resolve(cells, width=width)
    assert dict(layout.extra_columns) == expected_extra
    assert list(layout.extra_columns) == list(expected_extra)


def test_a_wide_row_widens_index_selectors() -> None:
    assert resolve(["a"], width=4, source_column="D").source_column == 3


def test_include_header_as_data_is_copied() -> None:
    assert resolve(["source", "de"], include_header_as_data=True).include_header_as_data is True


@pytest.mark.parametrize("requested", ["de", None, "xx"])
def test_ensure_single_target(requested: str | None) -> None:
    layout = resolve(["source", "fr"], target="fr")
    assert ensure_single_target(layout, requested) == "fr"
    layout = resolve(["source", "fr", "de"])
    assert ensure_single_target(layout, requested) is None


def test_header_cells_keep_whitespace_after_a_mark() -> None:
    assert tabular._normalize_header_cells(["\ufeff\ufeff en ", " \ufeffx "]) == [" en", "\ufeffx"]
    assert tabular._normalize_header_cells(iter([" \ufeffid "])) == ["id"]
    assert tabular._normalize_header_cells([]) == []


@pytest.mark.parametrize(
    ("locale", "columns", "expected"),
    [
        ("", {"": 0}, -1),
        ("fr_fr", {"fr-FR": 3}, 3),
        ("fr", {"en": 0, "fr-FR": 3}, 3),
        ("fr", {"fr-CA": 1, "fr-FR": 3}, -1),
        ("FR", {"fr": 2, "fr-FR": 3}, 2),
        ("it", {"fr": 2}, -1),
        ("Klingon", {"klingon": 4}, 4),
    ],
)
def test_match_locale(locale: str, columns: dict[str, int], expected: int) -> None:
    assert tabular._match_locale(locale, columns) == expected


@pytest.mark.parametrize(
    ("locale", "expected"), [("fr_fr", "fr-FR"), ("Klingon", "Klingon"), ("", ""), (" de ", "de")]
)
def test_canonical_locale(locale: str, expected: str) -> None:
    assert tabular._canonical_locale(locale) == expected


def test_step_functions_answer_alone() -> None:
    cells = ["id", "source", "de"]
    metadata = tabular._metadata_columns(cells)
    assert metadata == {"id": 0, "source": 1}
    languages = tabular._language_columns(cells, metadata, TabularImportOptions())
    assert languages == {"de": 2}
    assert tabular._has_header(HeaderMode.AUTO, {}, {}) is False
    assert tabular._has_header(HeaderMode.AUTO, {}, {"de": 0}) is True
    assert tabular._has_header(HeaderMode.ABSENT, metadata, languages) is False
    assert tabular._has_header(HeaderMode.PRESENT, {}, {}) is True
    assert tabular._resolve_source_locale("en_us", 0, {"de": 2}) == "en-US"
    assert tabular._resolve_source_locale("en", 2, {"de": 2}) == "de"
    assert tabular._resolve_source_locale("", 0, {}) == ""
    assert tabular._resolve_target_locale(None, {"": 1}) is None
    assert tabular._resolve_target_locale(None, {"fr": 1, "de": 2}) is None
    assert tabular._resolve_target_locale(None, {}) is None
    assert tabular._resolve_target_locale("de_at", {}) == "de-AT"
    assert tabular._resolve_target_locales(None, {"": 1, "fr": 2}) == ("fr",)
    assert tabular._resolve_target_locales("x", {"fr": 2}) == ("x",)
    assert tabular._resolve_optional_column(AUTO, "id", False, cells, metadata, 3, "csv") == -1
    assert tabular._resolve_optional_column(AUTO, "id", True, cells, metadata, 3, "csv") == 0
    assert tabular._resolve_optional_column(AUTO, "status", True, cells, metadata, 3, "csv") == -1
    assert tabular._resolve_optional_column(ABSENT, "id", True, cells, metadata, 3, "csv") == -1
    assert (
        tabular._resolve_selector(
            ColumnSelector.name_selector("  SOURCE "), True, cells, 3, "source", "csv"
        )
        == 1
    )
    assert tabular._extra_columns(cells, 4, {0, 1, -1}, True) == {"de": 2, "column_3": 3}
    assert tabular._extra_columns(cells, 4, set(), False) == {}


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("call", "message"),
    [
        (
            lambda: resolve_tabular_layout(["a"], "1", TabularImportOptions(), "", None, "csv"),
            "int object expected; got str",
        ),
        (
            lambda: resolve_tabular_layout(["a"], 1, None, "", None, "csv"),
            "vemra.tabular.TabularImportOptions object expected; got None",
        ),
        (
            lambda: resolve_tabular_layout(["a"], 1, TabularImportOptions(), None, None, "csv"),
            "str object expected; got None",
        ),
        (
            lambda: resolve_tabular_layout(["a"], 1, TabularImportOptions(), "", 1, "csv"),
            "str or None object expected; got int",
        ),
        (
            lambda: resolve_tabular_layout(["a", 2], 2, TabularImportOptions(), "", None, "csv"),
            "str object expected; got int",
        ),
        (
            lambda: resolve_tabular_layout(
                ["a"], 1, TabularImportOptions(target_columns={"de": "A"}), "", None, "csv"
            ),
            "tuple[str, vemra.tabular.ColumnSelector] object expected; got tuple[str, str]",
        ),
        (
            lambda: resolve_tabular_layout(
                ["a"], 1, TabularImportOptions(target_columns={1: AUTO}), "", None, "csv"
            ),
            "tuple[str, vemra.tabular.ColumnSelector] object expected; "
            "got tuple[int, vemra.tabular.ColumnSelector]",
        ),
        (
            lambda: ensure_single_target(None, None),
            "vemra.tabular.ResolvedTabularLayout object expected; got None",
        ),
        (
            lambda: ensure_single_target(resolve(["a"]), 1),
            "str or None object expected; got int",
        ),
        (lambda: tabular._normalize_header_cells([None]), "str object expected; got None"),
        (lambda: tabular._metadata_columns(("id",)), "list object expected; got tuple[str]"),
        (
            lambda: tabular._has_header("auto", {}, {}),
            "vemra.tabular.HeaderMode object expected; got str",
        ),
        (lambda: tabular._match_locale(None, {}), "str object expected; got None"),
        (lambda: tabular._canonical_locale(1), "str object expected; got int"),
        (
            lambda: tabular._resolve_selector(AUTO, 1, [], 1, "id", "csv"),
            "bool object expected; got int",
        ),
        (
            lambda: tabular._extra_columns([], 1, [], True),
            "set object expected; got list",
        ),
        (
            lambda: tabular._resolve_target_locales(None, []),
            "dict object expected; got list",
        ),
    ],
)
def test_layout_argument_types(call: Any, message: str) -> None:
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


# The writers name a locale's column target_<locale> where a table has several targets.
@pytest.mark.parametrize(
    ("cells", "target", "expected_targets", "expected_locale", "expected_locales", "extra"),
    [
        (
            ["id", "source", "target_de", "target_fr"],
            None,
            {"de": 2, "fr": 3},
            None,
            ("de", "fr"),
            {},
        ),
        (["source", "target_pt_BR"], None, {"pt-BR": 1}, "pt-BR", ("pt-BR",), {}),
        # Beside the generic column, in column order.
        (["source", "target_de", "target", "status"], None, {"de": 1, "": 2}, None, ("de",), {}),
        # A requested locale finds its own column.
        (["source", "target_de", "target_fr"], "fr", {"fr": 2}, "fr", ("fr",), {"target_de": 1}),
        (["source", "target", "target_fr"], "fr", {"fr": 2}, "fr", ("fr",), {"target": 1}),
        # Beside bare language columns.
        (["en", "de", "target_fr"], None, {"de": 1, "fr": 2}, None, ("de", "fr"), {}),
        # Only the writers' exact spelling, of a known language.
        (
            ["source", "target_xx", "Target_de", "target-de"],
            None,
            {},
            None,
            (),
            {"target_xx": 1, "Target_de": 2, "target-de": 3},
        ),
    ],
)
def test_own_target_columns(
    cells: list[str],
    target: str | None,
    expected_targets: dict[str, int],
    expected_locale: str | None,
    expected_locales: tuple[str, ...],
    extra: dict[str, int],
) -> None:
    layout = resolve(cells, target=target)
    assert layout.has_header
    assert dict(layout.target_columns) == expected_targets
    assert (layout.target_locale, layout.target_locales) == (expected_locale, expected_locales)
    assert dict(layout.extra_columns) == extra


def test_an_own_target_column_beside_its_language_header_is_ambiguous() -> None:
    with pytest.raises(ValueError, match="^Duplicate language header 'de' is ambiguous$"):
        resolve(["source", "de", "target_de"])
    layout = resolve(["source", "de", "target_de"], strict_language_headers=False)
    assert dict(layout.target_columns) == {"de": 2}


@pytest.mark.parametrize(
    ("cells", "target", "present"),
    [
        # The base language finds no header among several of it.
        (["en", "fr-FR", "fr-CA"], "fr", "'fr-FR', 'fr-CA'"),
        (["en", "fr"], "de", "'fr'"),
        (["id", "source", "target_fr"], "de", "'target_fr'"),
        # A label the layout does not read as a locale.
        (["id", "English (en)", "German (de)"], "de", "'German (de)'"),
    ],
)
def test_a_table_with_translations_but_none_in_the_target_is_refused(
    cells: list[str], target: str, present: str
) -> None:
    layout = resolve(cells, source="en", target=target)
    with pytest.raises(ValueError) as info:
        _refuse_missing_target(layout, cells, target, "csv")
    assert str(info.value) == (
        f"CSV has no target column for {target!r}; its translation columns are {present}"
    )


@pytest.mark.parametrize(
    "cells", [["id", "source"], ["source", "notes"], ["en", "Deutsch"], ["id", "en", "comment"]]
)
def test_a_table_without_translations_reads_no_target(cells: list[str]) -> None:
    layout = resolve(cells, source="en", target="de")
    assert dict(layout.target_columns) == {}
    assert layout.target_locale == "de"
    _refuse_missing_target(layout, cells, "de", "csv")
