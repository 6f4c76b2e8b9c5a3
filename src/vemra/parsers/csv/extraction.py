"""Units of a CSV table, one per data row, with the columns' roles taken from its first record.

The reader frame here (construction, header fields, the single-target and multi-target passes,
the projected and asynchronous passes) is shared by the XLSX reader, which differs only in
where its rows come from. Readers are lazy and can be read again: constructing one, or asking
for a pass, touches no file; each pass opens the table at its first item, resolves the layout
from the first record again, rewrites the header fields before it hands out that item, and
closes the table however it ends.

Every error of a CSV file names the file, and the row where one is known, as
"path:row: message": rows are the file's records counted from 1, the header included (a record
may span several lines inside quotes). Bytes that are no UTF-8 fail with the runtime's
`UnicodeDecodeError`, which names the file, the row and the line in a note. No physical line
is taken into memory beyond what a record may hold, so a hostile file fails at the limit
instead of exhausting memory first.
"""

from __future__ import annotations

import codecs
import csv
import signal
import threading
from collections.abc import Generator, Iterable, Iterator
from typing import Any, BinaryIO, Final, NoReturn, Protocol, TypeAlias

from vemra.core.checks import note_reading as _note_reading
from vemra.data.structure import Data
from vemra.parsers.async_bridge import AsyncExtractionBridge, bridge_extraction
from vemra.parsers.projection import ExtractItem, project_items
from vemra.tabular import (
    ResolvedTabularLayout,
    TabularImportOptions,
    _cell,
    _refuse_missing_target,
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

# The most bytes of a line the CSV file is read and decoded in at a time; a plain attribute,
# looked up at each read, so that the tests can move record boundaries and characters across
# reads.
_READ_CHUNK_BYTES = 65536

# The longest field a CSV file may hold, in characters: the runtime's CSV reader refuses a
# longer one (its default field-size limit, which the reader leaves as it is). The CSV writer
# imports this name, so that it never writes what the reader refuses.
_MAX_CSV_FIELD_CHARACTERS: Final = 131072
# The longest record, in characters as written (quotes, separators and line ends included):
# what one record may hold in memory while it is read. The CSV writer imports it too.
_MAX_CSV_RECORD_CHARACTERS: Final = 16 * _MAX_CSV_FIELD_CHARACTERS
# A longer run of characters without a comma lies inside one field, whose text is then longer
# than the field limit however its quotes are doubled (its two quotes and a CR LF included).
_MAX_CSV_UNBROKEN_CHARACTERS: Final = 2 * _MAX_CSV_FIELD_CHARACTERS + 4
_BYTE_ORDER_MARK: Final = "\ufeff"
# Lines read between two looks for a signal that arrived (Ctrl-C).
_SIGNAL_CHECK_LINES: Final = 4096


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
        return _single_target_pass(self, self._records(), "csv", True)

    def extract_targets(self) -> dict[str, dict[str, Data]]:
        return _collect_targets(self, self.extract_target_rows())

    def extract_target_rows(self) -> Iterator[TargetExtractRow]:
        return _multi_target_pass(self, self._records(), "csv", True)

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
        path = self.filepath
        with open(path, "rb") as handle:
            lines = _CsvLines(handle, path)
            reader = csv.reader(lines)
            while True:
                try:
                    record = next(reader)
                except StopIteration:
                    return
                except csv.Error as error:
                    if error is lines.raised:
                        raise
                    raise csv.Error(lines.located(str(error))) from error
                lines.end_record(record)
                yield record


class _CsvLines:
    """The physical lines of a CSV file for the runtime's CSV reader, which takes a whole line
    at a time: each line decoded as UTF-8 and ending at LF, CR LF or a lone CR (kept, as the
    reader wants them). A line is read in bounded pieces and refused as soon as it shows a
    field or a record over the limits; the reader's records are counted, so that every error
    names its row."""

    _handle: BinaryIO
    _path: str
    _pending: bytes
    _undecoded: bytes
    _at_start: bool
    _record_characters: int
    _record_line: int
    line: int
    row: int
    exhausted: bool
    raised: BaseException | None

    def __init__(self, handle: BinaryIO, path: str) -> None:
        self._handle = handle
        self._path = path
        self._pending = b""
        self._undecoded = b""
        self._at_start = True
        self._record_characters = 0
        self._record_line = 1
        self.line = 0
        self.row = 1
        self.exhausted = False
        self.raised = None

    def __iter__(self) -> _CsvLines:
        return self

    def __next__(self) -> str:
        text = self._read_line()
        if not text:
            self.exhausted = True
            raise StopIteration
        self.line += 1
        if self.line % _SIGNAL_CHECK_LINES == 0:
            _run_signal_handlers()
        return text

    def located(self, message: str) -> str:
        return self._path + ":" + str(self.row) + ": " + message

    def end_record(self, record: list[str]) -> None:
        """Checks a record the CSV reader has completed and counts it."""
        if self.exhausted:
            # The reader hands out a record after the last line only for a quoted field that
            # the file never closes: it would take the rest of the file.
            self._fail(
                csv.Error(
                    self.located(
                        "unexpected end of data: a quoted field of the record that starts on"
                        " line " + str(self._record_line) + " is not closed"
                    )
                )
            )
        if self._record_characters > _MAX_CSV_FIELD_CHARACTERS:
            # The runtime's limit is the process's setting; the package's own is this one.
            for cell in record:
                if len(cell) > _MAX_CSV_FIELD_CHARACTERS:
                    self._fail(self._field_too_large())
        self.row += 1
        self._record_characters = 0
        self._record_line = self.line + 1

    def _fail(self, error: BaseException) -> NoReturn:
        self.raised = error
        raise error

    def _field_too_large(self) -> csv.Error:
        # The runtime reader's own words for it.
        return csv.Error(
            self.located("field larger than field limit (" + str(_MAX_CSV_FIELD_CHARACTERS) + ")")
        )

    def _record_too_large(self) -> csv.Error:
        return csv.Error(
            self.located(
                "record larger than record limit ("
                + str(_MAX_CSV_RECORD_CHARACTERS)
                + " characters)"
            )
        )

    def _read_line(self) -> str:
        """The next physical line, "" at the end of the file."""
        readline = self._handle.readline
        if not self._pending and not self._undecoded and not self._at_start:
            # The usual line: read whole, ending in LF with no CR before its end.
            data = readline(_READ_CHUNK_BYTES)
            size = len(data)
            if size and data[size - 1] == 0x0A and data.find(b"\r", 0, size - 2) < 0:
                try:
                    text = data.decode("utf-8")
                except UnicodeDecodeError:
                    text = ""
                if text:
                    self._record_characters += len(text)
                    if self._record_characters > _MAX_CSV_RECORD_CHARACTERS:
                        self._fail(self._record_too_large())
                    return text
            # Anything else takes the long way, which also locates a decoding error.
            self._pending = data
        pieces: list[str] = []
        # Characters of the line so far, and since its last comma.
        size = 0
        unbroken = 0
        while True:
            data = self._pending
            if data:
                self._pending = b""
            else:
                data = readline(_READ_CHUNK_BYTES)
            if not data:
                pieces.append(self._decode(b"", True))
                break
            complete = False
            cr = data.find(b"\r")
            if cr >= 0 and cr + 1 < len(data):
                if data[cr + 1] != 0x0A:
                    # A lone CR ends the line; the rest is the next line's start.
                    self._pending = data[cr + 1 :]
                    data = data[: cr + 1]
                complete = True
            elif cr >= 0:
                # A CR at the end of what was read: a LF right after it belongs to it.
                following = readline(1)
                if following == b"\n":
                    data += following
                else:
                    self._pending = following
                complete = True
            elif data[-1] == 0x0A:
                complete = True
            text = self._decode(data, False)
            pieces.append(text)
            size += len(text)
            if self._record_characters + size > _MAX_CSV_RECORD_CHARACTERS:
                self._fail(self._record_too_large())
            if complete and len(pieces) == 1:
                break
            comma = text.find(",")
            if comma < 0:
                unbroken += len(text)
            else:
                if unbroken + comma > _MAX_CSV_UNBROKEN_CHARACTERS:
                    self._fail(self._field_too_large())
                unbroken = len(text) - text.rfind(",") - 1
            if unbroken > _MAX_CSV_UNBROKEN_CHARACTERS:
                self._fail(self._field_too_large())
            if complete:
                break
        self._record_characters += size
        return "".join(pieces)

    def _decode(self, data: bytes, final: bool) -> str:
        if self._undecoded:
            data = self._undecoded + data
        try:
            text, used = codecs.utf_8_decode(data, "strict", final)
        except UnicodeDecodeError as error:
            _note_reading(
                error, self._path, " at row " + str(self.row) + ", line " + str(self.line + 1)
            )
            raise
        self._undecoded = data[used:] if used < len(data) else b""
        if self._at_start and text:
            self._at_start = False
            if text[0] == _BYTE_ORDER_MARK:
                text = text[1:]
        return text


# Part of the reader frame that the XLSX reader shares (see the section below).
def _run_signal_handlers() -> None:
    """Runs the handlers of the signals that have arrived, so that Ctrl-C raises
    KeyboardInterrupt here. The interpreter runs them between its own instructions, but a
    read in compiled code (the CSV reader, the import's collector) may never return to it
    before the end of the file; a null signal to the own thread makes the runtime look for
    them. Outside the main thread no handler runs and nothing happens."""
    signal.pthread_kill(threading.get_ident(), 0)


def _prepend(first: list[str], rows: Iterable[Any]) -> Iterator[Any]:
    """`first`, then every element of `rows`."""
    yield first
    yield from rows


# ---------------------------------------------------------------------------------------------
# The frame shared with the XLSX reader: parsers/xlsx/extraction.py imports these functions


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
    reader: _TabularReader,
    rows: Iterator[list[str]],
    label: str,
    single_target: bool,
    named: bool = False,
) -> tuple[ResolvedTabularLayout, str | None, Iterator[list[str]]] | None:
    """Resolves the layout from the first row and stores it; None for a table without rows.
    Returns the layout, the target locale the header fields were given, and the data rows.
    With `named`, a layout error names the file ("path: message")."""
    first = next(rows, None)
    if first is None:
        return None
    try:
        layout = resolve_tabular_layout(
            first, len(first), reader.options, reader.source_locale, reader.target_locale, label
        )
        requested = reader._requested_target_locale
        if requested is not None and not reader.options.target_columns:
            _refuse_missing_target(layout, first, requested, label)
    except ValueError as error:
        if not named:
            raise
        raise ValueError(reader.filepath + ": " + str(error)) from error
    if single_target:
        target = ensure_single_target(layout, reader._requested_target_locale)
    else:
        target = layout.target_locale
    reader._update_layout(layout, target)
    if layout.has_header and not layout.include_header_as_data:
        return layout, target, rows
    return layout, target, _prepend(first, rows)


def _single_target_pass(
    reader: _TabularReader, rows: _RowSource, label: str, named: bool = False
) -> Iterator[ExtractItem]:
    try:
        started = _start_pass(reader, rows, label, True, named)
        if started is None:
            return
        layout, target, data_rows = started
        generic = -1
        if target is None and _only_generic_target(layout):
            # The generic "target" column read without a target locale is keyed "", which a
            # unit's targets never hold: its text goes to the unit's single target instead.
            target = ""
        elif target is None:
            # Beside target_<locale> columns it does the same, while they fill the targets.
            generic = layout.target_columns.get("", -1)
        index = 0
        for row in data_rows:
            item = make_tabular_data(row, index, layout, label, target)
            if generic >= 0:
                text = _cell(row, generic)
                if text:
                    item[1].target = text
            yield item
            index += 1
    finally:
        rows.close()


def _only_generic_target(layout: ResolvedTabularLayout) -> bool:
    columns = layout.target_columns
    return len(columns) == 1 and "" in columns


def _multi_target_pass(
    reader: _TabularReader, rows: _RowSource, label: str, named: bool = False
) -> Iterator[TargetExtractRow]:
    try:
        started = _start_pass(reader, rows, label, False, named)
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
