"""What the columns of a CSV file or worksheet mean, shared by the table readers, writers and
regeneration.

A user names a column by "auto", by its header text, by its spreadsheet letters or by "absent";
`resolve_tabular_layout` settles, from a table's first row alone, which column holds the unit
id, the source, each target locale, the status and the comment, and `make_tabular_data` turns
each row into a unit under that layout. Language codes in header cells and file names are
recognised here and written in one canonical form. Negative answers of the language functions
are empty strings, never None: callers test the result for emptiness.
"""

from __future__ import annotations

import functools
import re
from collections.abc import Iterable, Mapping, Sequence
from dataclasses import dataclass, field
from typing import Any, Final, TypeAlias, cast

from vemra.compat import StrEnum
from vemra.data.lang_codes import Language
from vemra.data.structure import (
    BaseStructure,
    Comment,
    Data,
    StreamingStructure,
    TargetData,
    TranslationStatus,
)
from vemra.data.targets import target_status, target_text

__all__ = [
    "ColumnSelector",
    "ColumnSelectorMode",
    "ExportHeaderStyle",
    "HeaderMode",
    "ResolvedTabularLayout",
    "TargetColumns",
    "TabularExportOptions",
    "TabularImportOptions",
    "build_export_options",
    "Structure",
    "build_import_options",
    "column_reference_to_index",
    "ensure_single_target",
    "export_fieldnames",
    "export_record",
    "infer_locales_from_filename",
    "iter_items",
    "make_tabular_data",
    "normalize_language_header",
    "parse_base_lang",
    "parse_status",
    "plan_target_columns",
    "resolve_tabular_layout",
    "selector_from_user",
]


# ---------------------------------------------------------------------------------------------
# Options and column selectors


class HeaderMode(StrEnum):
    AUTO = "auto"
    PRESENT = "present"
    ABSENT = "absent"


class ColumnSelectorMode(StrEnum):
    AUTO = "auto"
    NAME = "name"
    INDEX = "index"
    ABSENT = "absent"


class ExportHeaderStyle(StrEnum):
    GENERIC = "generic"
    LOCALE = "locale"


_COLUMN_LETTER_RE: Final = re.compile(r"^[A-Za-z]+$")
# Words that name no column at all, where absence is allowed.
_ABSENT_WORDS: Final = frozenset({"absent", "false", "none", "off"})


# The records are frozen data classes whose initialisers are written out, so that they compile
# to native code with a type check per field.


@dataclass(frozen=True, slots=True)
class ColumnSelector:
    """One column of a table as the user named it: found automatically, by header text, by
    zero-based index, or absent."""

    mode: ColumnSelectorMode = ColumnSelectorMode.AUTO
    name: str = ""
    index: int = -1

    def __init__(
        self, mode: ColumnSelectorMode = ColumnSelectorMode.AUTO, name: str = "", index: int = -1
    ) -> None:
        object.__setattr__(self, "mode", mode)
        object.__setattr__(self, "name", name)
        object.__setattr__(self, "index", index)

    @classmethod
    def auto(cls) -> ColumnSelector:
        return ColumnSelector(ColumnSelectorMode.AUTO, "", -1)

    @classmethod
    def name_selector(cls, name: str) -> ColumnSelector:
        return ColumnSelector(ColumnSelectorMode.NAME, name, -1)

    @classmethod
    def index_selector(cls, index: int) -> ColumnSelector:
        return ColumnSelector(ColumnSelectorMode.INDEX, "", index)

    @classmethod
    def absent(cls) -> ColumnSelector:
        return ColumnSelector(ColumnSelectorMode.ABSENT, "", -1)


# Stand-ins for defaults that each record creates anew; found by identity, never stored.
_FRESH_SELECTOR: Final = ColumnSelector()
_FRESH_TARGETS: Final[Mapping[str, ColumnSelector]] = {}


def _fresh_selector(selector: ColumnSelector) -> ColumnSelector:
    return ColumnSelector.auto() if selector is _FRESH_SELECTOR else selector


@dataclass(frozen=True, slots=True)
class TabularImportOptions:
    """How a table is read: header detection, one selector per column role, the worksheet of
    a workbook, and what happens to the columns that play no role."""

    header_mode: HeaderMode = HeaderMode.AUTO
    include_header_as_data: bool = False
    source_column: ColumnSelector = field(default_factory=ColumnSelector.auto)
    target_columns: Mapping[str, ColumnSelector] = field(default_factory=dict)
    id_column: ColumnSelector = field(default_factory=ColumnSelector.auto)
    status_column: ColumnSelector = field(default_factory=ColumnSelector.auto)
    comment_column: ColumnSelector = field(default_factory=ColumnSelector.auto)
    sheet_name: str = ""
    sheet_index: int = 0
    preserve_extra_columns: bool = True
    strict_language_headers: bool = True

    def __init__(
        self,
        header_mode: HeaderMode = HeaderMode.AUTO,
        include_header_as_data: bool = False,
        source_column: ColumnSelector = _FRESH_SELECTOR,
        target_columns: Mapping[str, ColumnSelector] = _FRESH_TARGETS,
        id_column: ColumnSelector = _FRESH_SELECTOR,
        status_column: ColumnSelector = _FRESH_SELECTOR,
        comment_column: ColumnSelector = _FRESH_SELECTOR,
        sheet_name: str = "",
        sheet_index: int = 0,
        preserve_extra_columns: bool = True,
        strict_language_headers: bool = True,
    ) -> None:
        object.__setattr__(self, "header_mode", header_mode)
        object.__setattr__(self, "include_header_as_data", include_header_as_data)
        object.__setattr__(self, "source_column", _fresh_selector(source_column))
        targets: Mapping[str, ColumnSelector] = (
            {} if target_columns is _FRESH_TARGETS else target_columns
        )
        object.__setattr__(self, "target_columns", targets)
        object.__setattr__(self, "id_column", _fresh_selector(id_column))
        object.__setattr__(self, "status_column", _fresh_selector(status_column))
        object.__setattr__(self, "comment_column", _fresh_selector(comment_column))
        object.__setattr__(self, "sheet_name", sheet_name)
        object.__setattr__(self, "sheet_index", sheet_index)
        object.__setattr__(self, "preserve_extra_columns", preserve_extra_columns)
        object.__setattr__(self, "strict_language_headers", strict_language_headers)


@dataclass(frozen=True, slots=True)
class TabularExportOptions:
    """How a table is written: the naming of the source and target columns, which optional
    columns are written, and an explicit column order."""

    header_style: ExportHeaderStyle = ExportHeaderStyle.GENERIC
    write_header: bool = True
    source_column_name: str = ""
    target_column_name: str = ""
    include_id: bool = True
    include_status: bool = True
    include_comment: bool = True
    include_target: bool = True
    column_order: tuple[object, ...] = ()

    def __init__(
        self,
        header_style: ExportHeaderStyle = ExportHeaderStyle.GENERIC,
        write_header: bool = True,
        source_column_name: str = "",
        target_column_name: str = "",
        include_id: bool = True,
        include_status: bool = True,
        include_comment: bool = True,
        include_target: bool = True,
        column_order: tuple[object, ...] = (),
    ) -> None:
        object.__setattr__(self, "header_style", header_style)
        object.__setattr__(self, "write_header", write_header)
        object.__setattr__(self, "source_column_name", source_column_name)
        object.__setattr__(self, "target_column_name", target_column_name)
        object.__setattr__(self, "include_id", include_id)
        object.__setattr__(self, "include_status", include_status)
        object.__setattr__(self, "include_comment", include_comment)
        object.__setattr__(self, "include_target", include_target)
        object.__setattr__(self, "column_order", column_order)


@dataclass(frozen=True, slots=True)
class ResolvedTabularLayout:
    """The column roles of one concrete table, as `resolve_tabular_layout` settled them; -1
    stands for a column the table does not have."""

    has_header: bool
    include_header_as_data: bool
    source_column: int
    target_columns: Mapping[str, int]
    id_column: int
    status_column: int
    comment_column: int
    extra_columns: Mapping[str, int]
    source_locale: str
    target_locale: str | None
    target_locales: tuple[str, ...]
    source_language: str | None
    target_language: str | None
    target_languages: tuple[str, ...]

    def __init__(
        self,
        has_header: bool,
        include_header_as_data: bool,
        source_column: int,
        target_columns: Mapping[str, int],
        id_column: int,
        status_column: int,
        comment_column: int,
        extra_columns: Mapping[str, int],
        source_locale: str,
        target_locale: str | None,
        target_locales: tuple[str, ...],
        source_language: str | None,
        target_language: str | None,
        target_languages: tuple[str, ...],
    ) -> None:
        object.__setattr__(self, "has_header", has_header)
        object.__setattr__(self, "include_header_as_data", include_header_as_data)
        object.__setattr__(self, "source_column", source_column)
        object.__setattr__(self, "target_columns", target_columns)
        object.__setattr__(self, "id_column", id_column)
        object.__setattr__(self, "status_column", status_column)
        object.__setattr__(self, "comment_column", comment_column)
        object.__setattr__(self, "extra_columns", extra_columns)
        object.__setattr__(self, "source_locale", source_locale)
        object.__setattr__(self, "target_locale", target_locale)
        object.__setattr__(self, "target_locales", target_locales)
        object.__setattr__(self, "source_language", source_language)
        object.__setattr__(self, "target_language", target_language)
        object.__setattr__(self, "target_languages", target_languages)


def selector_from_user(value: str, *, allow_absent: bool = True) -> ColumnSelector:
    """The selector a user-level column value names: "auto" or nothing, an absence word,
    spreadsheet letters, or else a header text (trimmed, its case kept)."""
    text = value.strip()
    folded = text.lower()
    if not text or folded == "auto":
        return ColumnSelector.auto()
    if allow_absent and folded in _ABSENT_WORDS:
        return ColumnSelector.absent()
    if _looks_like_column_reference(text):
        return ColumnSelector.index_selector(column_reference_to_index(text))
    return ColumnSelector.name_selector(text)


def _looks_like_column_reference(value: str) -> bool:
    """Whether the text reads as column letters: one letter of either case, or two or three
    upper-case ones (so a header called "ab" or "Id" stays a name)."""
    text = value.strip()
    if _COLUMN_LETTER_RE.fullmatch(text) is None:
        return False
    size = len(text)
    if size == 1:
        return True
    if size <= 3:
        return text.isupper()
    return False


def column_reference_to_index(value: str) -> int:
    """The zero-based index of the column that one to three letters name (A is 0, AB 27)."""
    text = value.strip()
    # Only ASCII letters are folded: a letter such as "ß" upper-cases to two ASCII ones and
    # would otherwise pass as a column.
    if text.isascii():
        text = text.upper()
    if not _looks_like_column_reference(text):
        raise ValueError(
            "Column reference " + repr(value) + " must use spreadsheet letters such as A or AB"
        )
    number = 0
    for letter in text:
        number = number * 26 + (ord(letter) - 64)
    return number - 1


def _target_selectors_from_user(
    target_column: str, target_columns: Mapping[str, str] | None
) -> dict[str, ColumnSelector]:
    """The target selectors of the import options. A mapping wins over `target_column`; each
    of its pairs is locale to column, or column letters to locale. A single column is stored
    under the empty key: the target locale the table is read with."""
    selectors: dict[str, ColumnSelector] = {}
    if target_columns is not None and target_columns:
        # Each pair is checked as it is unpacked: tuple[str, str] or TypeError.
        for key, value in target_columns.items():
            if _looks_like_column_reference(key):
                selectors[value] = selector_from_user(key, allow_absent=False)
            else:
                selectors[key] = selector_from_user(value, allow_absent=False)
        return selectors
    if target_column.strip().lower() == "auto":
        return selectors
    selectors[""] = selector_from_user(target_column, allow_absent=False)
    return selectors


def build_import_options(
    *,
    header_mode: str = "auto",
    include_header_as_data: bool = False,
    source_column: str = "auto",
    target_column: str = "auto",
    target_columns: Mapping[str, str] | None = None,
    id_column: str = "auto",
    status_column: str = "auto",
    comment_column: str = "auto",
    sheet_name: str = "",
    sheet_index: int = 0,
    preserve_extra_columns: bool = True,
    strict_language_headers: bool = True,
) -> TabularImportOptions:
    """The import options that user-level keyword values name. The source column can never
    be absent: a value such as "none" names a column called none."""
    mode = HeaderMode(header_mode)
    source = selector_from_user(source_column, allow_absent=False)
    targets = _target_selectors_from_user(target_column, target_columns)
    id_selector = selector_from_user(id_column)
    status_selector = selector_from_user(status_column)
    comment_selector = selector_from_user(comment_column)
    return TabularImportOptions(
        mode,
        include_header_as_data,
        source,
        targets,
        id_selector,
        status_selector,
        comment_selector,
        sheet_name,
        sheet_index,
        preserve_extra_columns,
        strict_language_headers,
    )


def build_export_options(
    *,
    header_style: str = "generic",
    write_header: bool = True,
    source_column_name: str = "",
    target_column_name: str = "",
    include_id: bool = True,
    include_status: bool = True,
    include_comment: bool = True,
    include_target: bool = True,
    column_order: Iterable[object] = (),
) -> TabularExportOptions:
    """The export options that user-level keyword values name."""
    style = ExportHeaderStyle(header_style)
    order = tuple(column_order)
    return TabularExportOptions(
        style,
        write_header,
        source_column_name,
        target_column_name,
        include_id,
        include_status,
        include_comment,
        include_target,
        order,
    )


# ---------------------------------------------------------------------------------------------
# Language headers and file-name locales

_LANGUAGE_HEADER_RE: Final = re.compile(r"^[A-Za-z]{2,3}(?:[-_][A-Za-z0-9]{2,8})*$")
# Every name of the table counts, aliases included (iterating the enumeration would skip them);
# the names that dodge Python keywords lose their trailing underscore.
_LANGUAGE_CODES: Final[frozenset[str]] = frozenset(
    name.rstrip("_").lower() for name in Language.__members__
)


def normalize_language_header(value: str) -> str:
    """The canonical code of the locale that `value` names (en-US, zh-Hant-TW, es-419), or ""
    when it names none: its base language must be one the language table knows."""
    text = value.strip().lstrip("\ufeff")
    if _LANGUAGE_HEADER_RE.fullmatch(text) is None:
        return ""
    subtags = text.replace("_", "-").split("-")
    base = subtags[0].lower()
    if base not in _LANGUAGE_CODES:
        return ""
    parts = [base]
    for subtag in subtags[1:]:
        parts.append(_recase_subtag(subtag))
    return "-".join(parts)


def _recase_subtag(subtag: str) -> str:
    """A subtag cased by its shape: a script in title case, a region in upper case, a numeric
    region as it is, anything else in lower case."""
    size = len(subtag)
    if size == 4 and subtag.isalpha():
        return subtag[0].upper() + subtag[1:].lower()
    if size == 2 and subtag.isalpha():
        return subtag.upper()
    if size == 3 and subtag.isdigit():
        return subtag
    return subtag.lower()


def parse_base_lang(locale: str) -> str:
    """The part of `locale` before its first hyphen or underscore, in lower case."""
    for index, character in enumerate(locale):
        if character == "-" or character == "_":
            return locale[:index].lower()
    return locale.lower()


def infer_locales_from_filename(filepath: str) -> tuple[str, str | None]:
    """The source and target locale a file name such as en-de.csv or en_US-fr_FR.xlsx names,
    or "" and None. Hyphens are tried first; a split into two or four parts decides."""
    name = filepath.rsplit("/", 1)[-1]
    dot = name.rfind(".")
    if dot >= 0:
        name = name[:dot]
    for separator in ("-", "_"):
        if separator not in name:
            continue
        parts = name.split(separator)
        if len(parts) == 2:
            return _filename_locale_pair(parts[0], parts[1])
        if len(parts) == 4:
            return _filename_locale_pair(
                parts[0] + separator + parts[1], parts[2] + separator + parts[3]
            )
    return "", None


def _filename_locale_pair(source: str, target: str) -> tuple[str, str | None]:
    source_locale = normalize_language_header(source)
    target_locale = normalize_language_header(target)
    if source_locale and target_locale:
        return source_locale, target_locale
    return "", None


# ---------------------------------------------------------------------------------------------
# Layout resolution

# Header texts (trimmed, lower-cased) that name a metadata column, and the role each names.
_METADATA_ALIASES: Final[dict[str, str]] = {
    "id": "id",
    "source": "source",
    "target": "target",
    "status": "status",
    "comment": "comment",
}
# The words of a header cell, to find a language code in a label such as "German (de)".
_HEADER_WORD_RE: Final = re.compile(r"[a-z]+")
# The writers name a target column by this prefix and its locale where a table has several
# (target_de, target_fr); the readers take such a header cell as that locale's target column.
_OWN_TARGET_PREFIX: Final = "target_"


def resolve_tabular_layout(
    raw_header_cells: Iterable[str],
    row_width: int,
    options: TabularImportOptions,
    source_locale: str,
    target_locale: str | None,
    format_label: str,
) -> ResolvedTabularLayout:
    """The column roles of a table, from its first row as read, that row's width, the
    caller's options and locales; `format_label` ("csv", "xlsx") names the format in
    messages."""
    header_cells = _normalize_header_cells(raw_header_cells)
    metadata_columns = _metadata_columns(header_cells)
    language_columns = _language_columns(header_cells, metadata_columns, options)
    own_columns = _own_target_columns(header_cells, metadata_columns, language_columns, options)
    has_header = _has_header(
        options.header_mode, metadata_columns, language_columns if language_columns else own_columns
    )
    if options.header_mode is HeaderMode.PRESENT and not header_cells:
        raise ValueError(format_label.upper() + " header row is required but file is empty")
    width = max(row_width, len(header_cells), 1)
    source_column = _resolve_source_column(
        options.source_column,
        has_header,
        header_cells,
        metadata_columns,
        language_columns,
        source_locale,
        width,
        format_label,
    )
    targets = _resolve_target_columns(
        options.target_columns,
        has_header,
        header_cells,
        metadata_columns,
        language_columns,
        source_column,
        target_locale,
        width,
        format_label,
        own_columns,
    )
    resolved_source_locale = _resolve_source_locale(source_locale, source_column, language_columns)
    resolved_target_locale = _resolve_target_locale(target_locale, targets)
    target_locales = _resolve_target_locales(target_locale, targets)
    id_column = _resolve_optional_column(
        options.id_column, "id", has_header, header_cells, metadata_columns, width, format_label
    )
    status_column = _resolve_optional_column(
        options.status_column,
        "status",
        has_header,
        header_cells,
        metadata_columns,
        width,
        format_label,
    )
    comment_column = _resolve_optional_column(
        options.comment_column,
        "comment",
        has_header,
        header_cells,
        metadata_columns,
        width,
        format_label,
    )
    used_columns = {source_column, id_column, status_column, comment_column}
    used_columns.update(targets.values())
    extra_columns = _extra_columns(
        header_cells, width, used_columns, has_header and options.preserve_extra_columns
    )
    return ResolvedTabularLayout(
        has_header,
        options.include_header_as_data,
        source_column,
        targets,
        id_column,
        status_column,
        comment_column,
        extra_columns,
        resolved_source_locale,
        resolved_target_locale,
        target_locales,
        parse_base_lang(resolved_source_locale) if resolved_source_locale else None,
        parse_base_lang(resolved_target_locale) if resolved_target_locale else None,
        tuple(parse_base_lang(locale) for locale in target_locales),
    )


def ensure_single_target(layout: ResolvedTabularLayout, requested_target: str | None) -> str | None:
    """The target locale a single-target read uses: the layout's."""
    return layout.target_locale


# Shared with the table readers (parsers/csv/extraction.py), which read the targets of a
# requested locale; regeneration writes into the columns there are and needs none.
def _refuse_missing_target(
    layout: ResolvedTabularLayout,
    raw_header_cells: Iterable[str],
    target_locale: str,
    format_label: str,
) -> None:
    """Refuses a table that holds translations but none under the requested target locale,
    rather than read every target as missing: a column that names another language, or whose
    header names the requested language in a way the layout does not read as a locale
    (German (de)). A table without any such column (id,source) holds no translations."""
    if layout.target_columns or not layout.has_header:
        return
    header_cells = _normalize_header_cells(raw_header_cells)
    wanted = parse_base_lang(target_locale)
    role_columns = set(_metadata_columns(header_cells).values())
    role_columns.update(
        (layout.source_column, layout.id_column, layout.status_column, layout.comment_column)
    )
    present: list[str] = []
    for index, cell in enumerate(header_cells):
        if index in role_columns or not cell:
            continue
        name = cell[len(_OWN_TARGET_PREFIX) :] if cell.startswith(_OWN_TARGET_PREFIX) else cell
        if normalize_language_header(name) or wanted in _HEADER_WORD_RE.findall(cell.lower()):
            present.append(cell)
    if present:
        raise ValueError(
            format_label.upper()
            + " has no target column for "
            + repr(target_locale)
            + "; its translation columns are "
            + ", ".join(repr(cell) for cell in present)
        )


def _normalize_header_cells(raw_header_cells: Iterable[str]) -> list[str]:
    """The first row's cells trimmed, the first one also without leading byte-order marks
    (whitespace after a mark stays)."""
    cells: list[str] = []
    for cell in raw_header_cells:
        text: str = cell
        cells.append(text.strip())
    if cells:
        cells[0] = cells[0].lstrip("\ufeff")
    return cells


def _metadata_columns(header_cells: list[str]) -> dict[str, int]:
    """Role to column for the cells that name a metadata role; the first cell of a role wins."""
    found: dict[str, int] = {}
    for index, cell in enumerate(header_cells):
        role = _METADATA_ALIASES.get(cell.strip().lower())
        if role is not None and role not in found:
            found[role] = index
    return found


def _language_columns(
    header_cells: list[str], metadata_columns: dict[str, int], options: TabularImportOptions
) -> dict[str, int]:
    """Canonical locale to column for the cells, other than metadata columns, that name a
    language."""
    metadata_indexes = set(metadata_columns.values())
    found: dict[str, int] = {}
    for index, cell in enumerate(header_cells):
        if index in metadata_indexes:
            continue
        locale = normalize_language_header(cell)
        if not locale:
            continue
        if locale in found and options.strict_language_headers:
            raise ValueError("Duplicate language header " + repr(locale) + " is ambiguous")
        found[locale] = index
    return found


def _own_target_columns(
    header_cells: list[str],
    metadata_columns: dict[str, int],
    language_columns: dict[str, int],
    options: TabularImportOptions,
) -> dict[str, int]:
    """Canonical locale to column for the cells the writers name a locale's target column by
    (target_de); a locale that a language header also names is as ambiguous as a repeated
    language header."""
    metadata_indexes = set(metadata_columns.values())
    found: dict[str, int] = {}
    for index, cell in enumerate(header_cells):
        if index in metadata_indexes or not cell.startswith(_OWN_TARGET_PREFIX):
            continue
        locale = normalize_language_header(cell[len(_OWN_TARGET_PREFIX) :])
        if not locale:
            continue
        if (locale in found or locale in language_columns) and options.strict_language_headers:
            raise ValueError("Duplicate language header " + repr(locale) + " is ambiguous")
        found[locale] = index
    return found


def _has_header(
    header_mode: HeaderMode, metadata_columns: dict[str, int], language_columns: dict[str, int]
) -> bool:
    if header_mode is HeaderMode.PRESENT:
        return True
    if header_mode is HeaderMode.ABSENT:
        return False
    return bool(metadata_columns) or bool(language_columns)


def _resolve_source_column(
    selector: ColumnSelector,
    has_header: bool,
    header_cells: list[str],
    metadata_columns: dict[str, int],
    language_columns: dict[str, int],
    source_locale: str,
    width: int,
    format_label: str,
) -> int:
    chosen = _resolve_selector(selector, has_header, header_cells, width, "source", format_label)
    if chosen >= 0:
        return chosen
    if not has_header:
        return 0
    matched = _match_locale(source_locale, language_columns)
    if matched >= 0:
        return matched
    source = metadata_columns.get("source")
    if source is not None:
        return source
    for index in language_columns.values():
        return index
    metadata_indexes = set(metadata_columns.values())
    for index in range(width):
        if index not in metadata_indexes:
            return index
    return 0


def _resolve_target_columns(
    selectors: Mapping[str, ColumnSelector],
    has_header: bool,
    header_cells: list[str],
    metadata_columns: dict[str, int],
    language_columns: dict[str, int],
    source_column: int,
    target_locale: str | None,
    width: int,
    format_label: str,
    own_columns: dict[str, int] | None = None,
) -> dict[str, int]:
    """Locale key to column of every target. The key is a canonical locale, or "" for the
    generic target column (or an explicit one under the empty key) when no target locale was
    requested. `own_columns` are the target_<locale> columns the writers name: they serve
    their locale, and without a requested locale they are targets beside the generic column
    too, in column order."""
    own: dict[str, int] = {} if own_columns is None else own_columns
    targets: dict[str, int] = {}
    if selectors:
        for key, selector in selectors.items():
            locale: str = key
            chosen: ColumnSelector = selector
            if not locale and target_locale is not None:
                locale = target_locale
            column = _resolve_selector(
                chosen, has_header, header_cells, width, "target", format_label
            )
            if column < 0:
                raise ValueError("Target column selector for " + repr(locale) + " does not resolve")
            targets[_canonical_locale(locale)] = column
        return targets
    if not has_header:
        return targets
    generic = metadata_columns.get("target")
    if target_locale is not None:
        matched = _match_locale(target_locale, language_columns)
        if matched < 0:
            matched = _match_locale(target_locale, own)
        if matched >= 0:
            targets[_canonical_locale(target_locale)] = matched
        elif generic is not None:
            targets[_canonical_locale(target_locale)] = generic
        return targets
    found: list[tuple[int, str]] = []
    if generic is not None:
        found.append((generic, ""))
    else:
        for locale, index in language_columns.items():
            if index != source_column:
                found.append((index, locale))
    for locale, index in own.items():
        if index != source_column:
            found.append((index, locale))
    found.sort()
    for index, locale in found:
        targets[locale] = index
    return targets


def _resolve_optional_column(
    selector: ColumnSelector,
    role: str,
    has_header: bool,
    header_cells: list[str],
    metadata_columns: dict[str, int],
    width: int,
    format_label: str,
) -> int:
    if selector.mode is ColumnSelectorMode.AUTO:
        if not has_header:
            return -1
        return metadata_columns.get(role, -1)
    return _resolve_selector(selector, has_header, header_cells, width, role, format_label)


def _resolve_selector(
    selector: ColumnSelector,
    has_header: bool,
    header_cells: list[str],
    width: int,
    role: str,
    format_label: str,
) -> int:
    """The column an explicit selector picks, -1 for "auto" and "absent"."""
    mode = selector.mode
    if mode is ColumnSelectorMode.INDEX:
        index = selector.index
        if 0 <= index < width:
            return index
        raise ValueError(
            _role_word(role)
            + " column index "
            + str(index)
            + " is outside the "
            + format_label
            + " row width"
        )
    if mode is ColumnSelectorMode.NAME:
        name = selector.name
        if not has_header:
            raise ValueError(
                _role_word(role) + " column selector " + repr(name) + " requires a header row"
            )
        wanted = name.strip().lower()
        for index, cell in enumerate(header_cells):
            if cell.strip().lower() == wanted:
                return index
        raise ValueError(_role_word(role) + " column selector " + repr(name) + " does not resolve")
    return -1


def _role_word(role: str) -> str:
    return role[:1].upper() + role[1:]


def _match_locale(locale: str, language_columns: dict[str, int]) -> int:
    """The column of the language header that names `locale`, exactly or else as the one
    header of its base language; -1 for none or several."""
    if not locale:
        return -1
    exact = language_columns.get(_canonical_locale(locale))
    if exact is not None:
        return exact
    base = parse_base_lang(locale)
    found = -1
    for key, index in language_columns.items():
        if parse_base_lang(key) == base:
            if found >= 0:
                return -1
            found = index
    return found


def _canonical_locale(locale: str) -> str:
    normalized = normalize_language_header(locale)
    return normalized if normalized else locale


def _resolve_source_locale(
    source_locale: str, source_column: int, language_columns: dict[str, int]
) -> str:
    """A language header over the source column wins over the caller's source locale."""
    for locale, index in language_columns.items():
        if index == source_column:
            return locale
    if not source_locale:
        return ""
    return _canonical_locale(source_locale)


def _resolve_target_locale(target_locale: str | None, targets: dict[str, int]) -> str | None:
    if target_locale is not None:
        return _canonical_locale(target_locale)
    if len(targets) == 1:
        for key in targets:
            return key if key else None
    return None


def _resolve_target_locales(target_locale: str | None, targets: dict[str, int]) -> tuple[str, ...]:
    if target_locale is not None:
        return (_canonical_locale(target_locale),)
    return tuple(key for key in targets if key)


def _extra_columns(
    header_cells: list[str], width: int, used_columns: set[int], preserve: bool
) -> dict[str, int]:
    """Name to column of every column that plays no role: its header text, or column_N."""
    extra: dict[str, int] = {}
    if not preserve:
        return extra
    count = len(header_cells)
    for index in range(width):
        if index in used_columns:
            continue
        cell = header_cells[index] if index < count else ""
        extra[cell if cell else "column_" + str(index)] = index
    return extra


# ---------------------------------------------------------------------------------------------
# Rows to units

_STATUS_BY_VALUE: Final[dict[str, TranslationStatus]] = {
    status.value: status for status in TranslationStatus
}


def make_tabular_data(
    row: Sequence[str],
    row_index: int,
    layout: ResolvedTabularLayout,
    format_label: str,
    target_locale: str | None,
) -> tuple[str, Data]:
    """The unit id and unit of one row. With a target locale its column fills `target`;
    without one every target column with a locale fills `targets`. A missing or negative
    column reads as an empty cell."""
    unit_id = _row_unit_id(_cell(row, layout.id_column), row_index, format_label)
    status = parse_status(_cell(row, layout.status_column))
    targets: dict[str, TargetData] = {}
    target_text = ""
    if target_locale is None:
        for locale, column in layout.target_columns.items():
            if not locale:
                continue
            text = _cell(row, column)
            targets[locale] = TargetData(text if text else None, status)
    else:
        target_text = _cell(row, layout.target_columns.get(target_locale, -1))
    comments: list[Comment] = []
    comment = _cell(row, layout.comment_column).strip()
    if comment:
        comments.append(Comment(comment))
    extensions: dict[str, object] = {}
    for name, column in layout.extra_columns.items():
        value = _cell(row, column)
        if value:
            extensions[name] = value
    return unit_id, Data(
        source=_cell(row, layout.source_column),
        target=target_text if target_text else None,
        targets=targets,
        status=status,
        comments=comments,
        extensions=extensions,
    )


# Shared with the CSV and XLSX regenerations (exporters/regen/), which read only a row's id
# cell.
def _row_unit_id(id_text: str, row_index: int, format_label: str) -> str:
    """A row's unit id: its id cell's text, else the format label and the row's index."""
    if id_text:
        return id_text
    return format_label + ":" + str(row_index)


# The table readers' passes (parsers/csv/extraction.py) and the CSV regeneration read a cell by
# this rule too.
def _cell(row: Sequence[str], index: int) -> str:
    if 0 <= index < len(row):
        return row[index]
    return ""


def parse_status(value: str) -> TranslationStatus:
    """The status a cell names: one of the status values, after trimming and lower-casing;
    anything else is unknown."""
    if not value:
        return TranslationStatus.UNKNOWN
    return _parse_status_cached(value)


# Keyed by the raw cell text: a column repeats a handful of spellings, each looked up once.
# The cache is the host's, safe for concurrent use from the import worker threads.
@functools.lru_cache(maxsize=64)
def _parse_status_cached(value: str) -> TranslationStatus:
    text = value.strip().lower()
    if not text:
        return TranslationStatus.UNKNOWN
    return _STATUS_BY_VALUE.get(text, TranslationStatus.UNKNOWN)


# ---------------------------------------------------------------------------------------------
# Export field names and records

Structure: TypeAlias = BaseStructure | StreamingStructure


def export_fieldnames(
    document: Structure, options: TabularExportOptions, columns: TargetColumns | None = None
) -> list[str]:
    """The column names a table of `document` is written with, in order: an explicit order
    as given, else id, source, the target columns, status and comment as the options ask.
    Without `columns` the target columns come from the document header alone."""
    if options.column_order:
        return cast(list[str], list(options.column_order))
    names: list[str] = []
    if options.include_id:
        names.append("id")
    names.append(_source_export_name(document, options))
    if columns is not None:
        names.extend(_planned_target_names(document, options, columns))
    elif options.include_target and _document_has_target(document):
        names.extend(_target_export_names(document, options))
    if options.include_status:
        names.append("status")
    if options.include_comment:
        names.append("comment")
    return names


def export_record(
    document: Structure,
    unit_id: str,
    unit: Data,
    fieldnames: Iterable[str],
    options: TabularExportOptions,
    columns: TargetColumns | None = None,
) -> dict[str, str]:
    """One row of the table: each field name to its cell text, "" for a name the unit's
    record does not hold. Every source and target column is also reachable under its
    generic name and, for a target, under its locale.

    With `columns` (from `plan_target_columns`), a unit whose targets those columns cannot
    hold fails instead of losing them."""
    record: dict[str, str] = {"id": unit_id}
    record[_source_export_name(document, options)] = unit.source
    record["source"] = unit.source
    single = unit.target if unit.target else ""
    record[_target_export_name(document, options)] = single
    record["target"] = single
    status = unit.status
    record["status"] = "" if status is TranslationStatus.UNKNOWN else status.value
    contexts: list[str] = []
    for comment in unit.comments:
        entry: Comment = comment
        if entry.context:
            contexts.append(entry.context)
    record["comment"] = "; ".join(contexts)
    # A target is also reachable under its bare locale, unless a column already goes by that
    # name: a locale such as Indonesian ("id") never takes the place of the unit's id.
    aliases: dict[str, str] = {}
    for locale in _document_target_locales(document):
        text = target_text(unit, locale)
        value = text if text else ""
        name = (
            _target_export_name_for_locale(document, options, locale)
            if columns is None
            else _planned_target_name(document, options, columns, locale)
        )
        record[name] = value
        aliases[locale] = value
    if columns is not None:
        _check_unit_fits(document, unit_id, unit, columns)
        for locale in columns.found_locales:
            # A locale of the units alone: only the unit's own target in it, never the legacy
            # single target, which has a column of its own.
            found = unit.targets.get(locale)
            text = found.text if found is not None else None
            record[_planned_target_name(document, options, columns, locale)] = text if text else ""
    for locale, value in aliases.items():
        if locale not in record:
            record[locale] = value
    if document.target_locale is None and unit.targets:
        first = _first_non_unknown_status(unit)
        if first is not TranslationStatus.UNKNOWN:
            record["status"] = first.value
    row: dict[str, str] = {}
    for name in fieldnames:
        row[name] = record.get(name, "")
    return row


def iter_items(document: Structure) -> Iterable[tuple[str, Data]]:
    """The units of a document in order: a live view of an in-memory document's data, or a
    streaming document's own one-pass items (reading them consumes the document)."""
    if isinstance(document, BaseStructure):
        return document.data.items()
    items: Any = document.items
    return cast(Iterable[tuple[str, Data]], items)


def _source_export_name(document: Structure, options: TabularExportOptions) -> str:
    if options.source_column_name:
        return options.source_column_name
    locale = document.source_locale
    if options.header_style is ExportHeaderStyle.LOCALE and locale and _free_locale_name(locale):
        return locale
    return "source"


def _target_export_name(document: Structure, options: TabularExportOptions) -> str:
    if options.target_column_name:
        return options.target_column_name
    locale = document.target_locale
    if (
        options.header_style is ExportHeaderStyle.LOCALE
        and locale
        and _free_target_name(document, options, locale)
    ):
        return locale
    return "target"


def _free_locale_name(locale: str) -> bool:
    """Whether a column may be named by its bare locale: the readers take a header that names
    a metadata role (id, source, target, status, comment) for that role, whatever its case."""
    return locale.strip().lower() not in _METADATA_ALIASES


def _free_target_name(document: Structure, options: TabularExportOptions, locale: str) -> bool:
    """Whether a target column may be named by its bare locale: no role takes the name, and
    the source column does not go by it."""
    return _free_locale_name(locale) and locale != _source_export_name(document, options)


def _document_has_target(document: Structure) -> bool:
    return document.target_locale is not None or bool(document.target_locales)


def _document_target_locales(document: Structure) -> tuple[str, ...]:
    if document.target_locales:
        return document.target_locales
    if document.target_locale is not None:
        return (document.target_locale,)
    return ()


def _target_export_names(document: Structure, options: TabularExportOptions) -> list[str]:
    locales = _document_target_locales(document)
    if len(locales) > 1 and not options.target_column_name:
        return [_target_export_name_for_locale(document, options, locale) for locale in locales]
    return [_target_export_name(document, options)]


def _target_export_name_for_locale(
    document: Structure, options: TabularExportOptions, locale: str
) -> str:
    if len(_document_target_locales(document)) == 1:
        return _target_export_name(document, options)
    if options.header_style is ExportHeaderStyle.LOCALE and _free_target_name(
        document, options, locale
    ):
        return locale
    return _OWN_TARGET_PREFIX + locale


def _first_non_unknown_status(unit: Data) -> TranslationStatus:
    """The status of the unit's first target, in order, that is not unknown."""
    for locale in unit.targets:
        status = target_status(unit, locale)
        if status is not TranslationStatus.UNKNOWN:
            return status
    return TranslationStatus.UNKNOWN


# ---------------------------------------------------------------------------------------------
# Target columns from the units

# The name of the column that holds targets under no locale (the legacy single target).
_UNTAGGED_TARGET_COLUMN: Final = "target"


@dataclass(frozen=True, slots=True)
class TargetColumns:
    """The target columns of a table as the units need them: the locales the document
    header names, then those only the units carry (in first-seen order), and whether a
    "target" column holds targets under no locale. `complete` tells whether every unit was
    seen; otherwise a later unit whose targets these columns cannot hold is refused."""

    named_locales: tuple[str, ...]
    found_locales: tuple[str, ...]
    untagged: bool
    complete: bool

    def __init__(
        self,
        named_locales: tuple[str, ...],
        found_locales: tuple[str, ...],
        untagged: bool,
        complete: bool,
    ) -> None:
        object.__setattr__(self, "named_locales", named_locales)
        object.__setattr__(self, "found_locales", found_locales)
        object.__setattr__(self, "untagged", untagged)
        object.__setattr__(self, "complete", complete)


def plan_target_columns(
    document: Structure, options: TabularExportOptions, units: Iterable[Data], complete: bool
) -> TargetColumns | None:
    """The target columns a table of `document` needs so that no target of `units` is
    dropped: the header's locales first, then every other locale a unit holds a text in,
    and a "target" column when a unit holds a target under no locale. `complete` tells
    whether `units` are all the units, not only the first ones. None where the caller chose
    the target columns itself (an explicit order or target column name) or left them out."""
    if options.column_order or options.target_column_name or not options.include_target:
        return None
    named = _document_target_locales(document)
    found: list[str] = []
    untagged = False
    for entry in units:
        unit: Data = entry
        for locale, target in unit.targets.items():
            if locale and target.text and locale not in named and locale not in found:
                found.append(locale)
        if not untagged and _needs_untagged_column(document, named, unit):
            untagged = True
    return TargetColumns(named, tuple(found), untagged, complete)


def _needs_untagged_column(document: Structure, named: tuple[str, ...], unit: Data) -> bool:
    """Whether the unit's legacy single target would be lost without a column of its own:
    it has text, no selected target locale holds it, and the locale columns show it only
    for a unit without per-locale targets of a header that names a locale."""
    if not unit.target or document.target_locale is not None:
        return False
    return not named or bool(unit.targets)


def _check_unit_fits(document: Structure, unit_id: str, unit: Data, columns: TargetColumns) -> None:
    if columns.complete:
        return
    for locale, target in unit.targets.items():
        if (
            locale
            and target.text
            and locale not in columns.named_locales
            and locale not in columns.found_locales
        ):
            raise ValueError(
                "Unit "
                + repr(unit_id)
                + " has a target in "
                + repr(locale)
                + ", which has no column: a one-pass document's target columns come from its"
                + " header and first unit"
            )
    if not columns.untagged and _needs_untagged_column(document, columns.named_locales, unit):
        raise ValueError(
            "Unit "
            + repr(unit_id)
            + " has a target under no locale, which has no column: a one-pass document's"
            + " target columns come from its header and first unit"
        )


def _planned_target_names(
    document: Structure, options: TabularExportOptions, columns: TargetColumns
) -> list[str]:
    names: list[str] = []
    if columns.untagged:
        names.append(_UNTAGGED_TARGET_COLUMN)
    if not columns.found_locales and not columns.untagged:
        if columns.named_locales:
            names.extend(_target_export_names(document, options))
        return names
    for locale in columns.named_locales + columns.found_locales:
        names.append(_planned_target_name(document, options, columns, locale))
    return names


def _planned_target_name(
    document: Structure, options: TabularExportOptions, columns: TargetColumns, locale: str
) -> str:
    """A locale's column name: as the header alone would name it while the header's locales
    are all the columns, else always by its locale, so that no two columns share a name."""
    if not columns.found_locales and not columns.untagged:
        return _target_export_name_for_locale(document, options, locale)
    if options.header_style is ExportHeaderStyle.LOCALE and _free_target_name(
        document, options, locale
    ):
        return locale
    return _OWN_TARGET_PREFIX + locale
