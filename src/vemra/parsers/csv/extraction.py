"""Units of a CSV table, one per data row, with the columns' roles taken from its first record.

The reader frame here (construction, header fields, the single-target and multi-target passes,
the projected and asynchronous passes) is shared by the XLSX reader, which differs only in
where its rows come from. Readers are lazy and can be read again: constructing one, or asking
for a pass, touches no file; each pass opens the table at its first item, resolves the layout
from the first record again, rewrites the header fields before it hands out that item, and
closes the table however it ends.
"""

from __future__ import annotations

import csv
from collections.abc import Generator, Iterable, Iterator
from typing import Any, Protocol, TypeAlias

from vemra.data.structure import Data
from vemra.parsers.async_bridge import AsyncExtractionBridge, bridge_extraction
from vemra.parsers.projection import ExtractItem, project_items
from vemra.tabular import (
    ResolvedTabularLayout,
    TabularImportOptions,
    ensure_single_target,
    infer_locales_from_filename,
    make_tabular_data,
    parse_base_lang,
    resolve_tabular_layout,
)
from vemra.types.content import TagSyntax, UnsupportedTagPolicy

__all__ = ["CsvExtractor", "ExtractItem", "TargetExtractRow"]

TargetExtractRow: TypeAlias = dict[str, ExtractItem]
# A pass's rows: a generator, so that closing it closes the table it reads.
_RowSource: TypeAlias = Generator[list[str]]

# Bytes the CSV file is read and decoded in at a time; a plain attribute, looked up at each
# open, so that the tests can move record boundaries and characters across reads.
_READ_CHUNK_BYTES = 65536


class _TabularReader(Protocol):
    """What the shared frame uses of a table reader: its fields."""

    filepath: str
    options: TabularImportOptions
    _requested_target_locale: str | None
    source_locale: str
    target_locale: str | None
    source_language: str | None
    target_language: str | None
    target_locales: tuple[str, ...]
    target_languages: tuple[str, ...]
    export_origin: str
    export_timestamp: str
    extensions: dict[str, Any]
    layout: ResolvedTabularLayout | None

    def _update_layout(self, layout: ResolvedTabularLayout, target_locale: str | None) -> None: ...


class CsvExtractor:
    """The units of the CSV file `filepath`, and the header of the document they make.

    With no source locale given, the locales come from the file name (en-de.csv); a pass then
    settles them from the table's header row. Passes of one reader run one after the other:
    they write the same header fields.
    """

    filepath: str
    options: TabularImportOptions
    _requested_target_locale: str | None
    source_locale: str
    target_locale: str | None
    source_language: str | None
    target_language: str | None
    target_locales: tuple[str, ...]
    target_languages: tuple[str, ...]
    export_origin: str
    export_timestamp: str
    extensions: dict[str, Any]
    layout: ResolvedTabularLayout | None

    def __init__(
        self,
        filepath: str,
        source_locale: str = "",
        target_locale: str | None = None,
        options: TabularImportOptions | None = None,
    ) -> None:
        _start_reader(self, filepath, source_locale, target_locale, options, "csv")

    def extract(
        self,
        *,
        include_tags: bool = False,
        tag_syntax: TagSyntax = TagSyntax.NATIVE,
        unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
        runtime_placeholders: bool = True,
        inline_placeholders: bool = True,
        placeholder_syntaxes: Any = None,
    ) -> Iterator[ExtractItem]:
        """The single-target pass, each unit projected from the HTML markup of table cells."""
        return _projected(
            self._extract(),
            include_tags,
            tag_syntax,
            unsupported_tags,
            runtime_placeholders,
            inline_placeholders,
            placeholder_syntaxes,
        )

    def _extract(self) -> Iterator[ExtractItem]:
        return _single_target_pass(self, self._records(), "csv")

    def extract_targets(self) -> dict[str, dict[str, Data]]:
        return _collect_targets(self, self.extract_target_rows())

    def extract_target_rows(self) -> Iterator[TargetExtractRow]:
        return _multi_target_pass(self, self._records(), "csv")

    def extract_async(
        self,
        *,
        include_tags: bool = False,
        tag_syntax: TagSyntax = TagSyntax.NATIVE,
        unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
        runtime_placeholders: bool = True,
        inline_placeholders: bool = True,
        placeholder_syntaxes: Any = None,
    ) -> AsyncExtractionBridge[ExtractItem]:
        """The projected pass for asyncio code; the bridge starts it on its worker thread."""
        return bridge_extraction(
            self.extract,
            include_tags=include_tags,
            tag_syntax=tag_syntax,
            unsupported_tags=unsupported_tags,
            runtime_placeholders=runtime_placeholders,
            inline_placeholders=inline_placeholders,
            placeholder_syntaxes=placeholder_syntaxes,
        )

    def _update_layout(self, layout: ResolvedTabularLayout, target_locale: str | None) -> None:
        _apply_layout(self, layout, target_locale)

    def _records(self) -> _RowSource:
        """The file's records, read as UTF-8 (one byte-order mark dropped) by the runtime's
        CSV reader in its default dialect, line endings untranslated."""
        with open(
            self.filepath, encoding="utf-8-sig", newline="", buffering=_READ_CHUNK_BYTES
        ) as handle:
            # The decoder takes as much at a time as the buffer reads.
            setattr(handle, "_CHUNK_SIZE", _READ_CHUNK_BYTES)  # noqa: B010
            yield from csv.reader(handle)


def _prepend(first: list[str], rows: Iterable[Any]) -> Iterator[Any]:
    """`first`, then every element of `rows`."""
    yield first
    yield from rows


# ---------------------------------------------------------------------------------------------
# The frame shared with the XLSX reader


def _start_reader(
    reader: _TabularReader,
    filepath: str,
    source_locale: str,
    target_locale: str | None,
    options: TabularImportOptions | None,
    input_format: str,
) -> None:
    """The fields of a new reader; no file is touched. Without a source locale the locales
    come from the file name."""
    reader.filepath = filepath
    reader.options = TabularImportOptions() if options is None else options
    reader._requested_target_locale = target_locale
    reader.source_locale, reader.target_locale = _initial_locales(
        filepath, source_locale, target_locale
    )
    reader.source_language = _base_language(reader.source_locale)
    reader.target_language = _base_language(reader.target_locale)
    reader.target_locales = ()
    reader.target_languages = ()
    reader.export_origin = ""
    reader.export_timestamp = ""
    reader.extensions = {"input_format": input_format}
    reader.layout = None


def _projected(
    items: Iterator[ExtractItem],
    include_tags: bool,
    tag_syntax: TagSyntax,
    unsupported_tags: UnsupportedTagPolicy,
    runtime_placeholders: bool,
    inline_placeholders: bool,
    placeholder_syntaxes: Any,
) -> Iterator[ExtractItem]:
    """A pass's units projected from the HTML markup of table cells."""
    return project_items(
        items,
        include_tags=include_tags,
        tag_syntax=tag_syntax,
        native_syntax=TagSyntax.HTML,
        unsupported_tags=unsupported_tags,
        runtime_placeholders=runtime_placeholders,
        inline_placeholders=inline_placeholders,
        placeholder_syntaxes=placeholder_syntaxes,
    )


def _initial_locales(
    filepath: str, source_locale: str, target_locale: str | None
) -> tuple[str, str | None]:
    """The locales a reader starts with: the caller's, or, without a source locale, those the
    file name gives, a given non-empty target locale winning."""
    if source_locale:
        return source_locale, target_locale
    inferred_source, inferred_target = infer_locales_from_filename(filepath)
    return inferred_source, target_locale if target_locale else inferred_target


def _base_language(locale: str | None) -> str | None:
    return parse_base_lang(locale) if locale else None


def _apply_layout(reader: Any, layout: ResolvedTabularLayout, target_locale: str | None) -> None:
    """Stores a pass's layout and the header fields it settles; a pass's target locale, when
    there is one, is the document's only one."""
    reader.layout = layout
    reader.source_locale = layout.source_locale
    reader.target_locale = target_locale
    reader.target_locales = (target_locale,) if target_locale else layout.target_locales
    reader.source_language = layout.source_language
    reader.target_language = _base_language(target_locale)
    reader.target_languages = (
        (parse_base_lang(target_locale),) if target_locale else layout.target_languages
    )


def _start_pass(
    reader: _TabularReader, rows: Iterator[list[str]], label: str, single_target: bool
) -> tuple[ResolvedTabularLayout, str | None, Iterator[list[str]]] | None:
    """Resolves the layout from the first row and stores it; None for a table without rows.
    Returns the layout, the target locale the header fields were given, and the data rows."""
    first = next(rows, None)
    if first is None:
        return None
    layout = resolve_tabular_layout(
        first, len(first), reader.options, reader.source_locale, reader.target_locale, label
    )
    if single_target:
        target = ensure_single_target(layout, reader._requested_target_locale)
    else:
        target = layout.target_locale
    reader._update_layout(layout, target)
    if layout.has_header and not layout.include_header_as_data:
        return layout, target, rows
    return layout, target, _prepend(first, rows)


def _single_target_pass(
    reader: _TabularReader, rows: _RowSource, label: str
) -> Iterator[ExtractItem]:
    try:
        started = _start_pass(reader, rows, label, True)
        if started is None:
            return
        layout, target, data_rows = started
        if target is None and _only_generic_target(layout):
            # The generic "target" column read without a target locale is keyed "", which a
            # unit's targets never hold: its text goes to the unit's single target instead.
            target = ""
        index = 0
        for row in data_rows:
            yield make_tabular_data(row, index, layout, label, target)
            index += 1
    finally:
        rows.close()


def _only_generic_target(layout: ResolvedTabularLayout) -> bool:
    columns = layout.target_columns
    return len(columns) == 1 and "" in columns


def _multi_target_pass(
    reader: _TabularReader, rows: _RowSource, label: str
) -> Iterator[TargetExtractRow]:
    try:
        started = _start_pass(reader, rows, label, False)
        if started is None:
            return
        layout, _, data_rows = started
        locales = list(layout.target_columns)
        index = 0
        for row in data_rows:
            targets: TargetExtractRow = {}
            for locale in locales:
                targets[locale] = make_tabular_data(row, index, layout, label, locale)
            yield targets
            index += 1
    finally:
        rows.close()


def _collect_targets(
    reader: _TabularReader, rows: Iterator[TargetExtractRow]
) -> dict[str, dict[str, Data]]:
    """Target locale to the units of its column, a repeated unit id replacing the earlier
    unit in its place; every target column of the layout has an entry."""
    result: dict[str, dict[str, Data]] = {}
    for row in rows:
        for locale, item in row.items():
            units = result.get(locale)
            if units is None:
                units = {}
                result[locale] = units
            units[item[0]] = item[1]
    layout = reader.layout
    if layout is None:
        return result
    for locale in layout.target_columns:
        if locale not in result:
            result[locale] = {}
    return result
