"""The CSV regeneration engine: each record written out with the translations in the target
columns of the layout the file was imported under."""

from __future__ import annotations

import csv
from collections.abc import Generator, Iterable, Iterator
from typing import Any, NoReturn, cast

from vemra.exporters.regen._base import (
    Structure,
    TextWriter,
    _as_path,
    _GatheredText,
    _planned_replacements,
    _resolve_regen_layout,
    _target_columns_for_layout,
    _TextLines,
    _token,
    _UnitProvider,
)
from vemra.io.atomic import atomic_output_path, raise_if_cancelled
from vemra.parsers.csv.extraction import _MAX_CSV_RECORD_CHARACTERS
from vemra.tabular import ResolvedTabularLayout, _cell, _row_unit_id, build_import_options


def _regen_csv(
    document: Structure,
    original_filepath: object,
    output_path: object,
    *,
    target_locale: str | None,
    source_locale: str,
    header_mode: str,
    include_header_as_data: bool,
    source_column: str,
    target_column: str,
    target_columns: object,
    id_column: str,
    status_column: str,
    comment_column: str,
    preserve_extra_columns: bool,
    strict_language_headers: bool,
    resolve_placeholders: bool,
    cancellation: object,
) -> None:
    original = _as_path(original_filepath)
    output = _as_path(output_path)
    token = _token(cancellation)
    options = build_import_options(
        header_mode=header_mode,
        include_header_as_data=include_header_as_data,
        source_column=source_column,
        target_column=target_column,
        target_columns=cast(Any, target_columns),
        id_column=id_column,
        status_column=status_column,
        comment_column=comment_column,
        preserve_extra_columns=preserve_extra_columns,
        strict_language_headers=strict_language_headers,
    )
    with (
        atomic_output_path(output, "w", cancellation=token, encoding="utf-8", newline="") as stream,
        _UnitProvider(document, resolve_placeholders=resolve_placeholders) as provider,
        open(original, "rb") as handle,
    ):
        # Read as the text stream with "utf-8-sig" reads it, which drops a byte-order mark.
        lines = _CsvRecordLines(_TextLines(handle, "utf-8-sig"), str(original))
        reader = csv.reader(lines)
        raise_if_cancelled(token)
        first = lines.next_record(reader)
        if first is None:
            return
        layout = _resolve_regen_layout(
            first, options, document, source_locale, target_locale, "csv"
        )
        plan = _target_columns_for_layout(document, layout, target_locale)
        out = _GatheredText(cast(TextWriter, getattr(stream, "file", stream)))
        writer = _CsvRowWriter(out)
        rows: Iterator[list[str]]
        if layout.has_header and not layout.include_header_as_data:
            writer.writerow(first)
            rows = lines.records(reader)
        else:
            rows = _prepend_row(first, lines.records(reader))
        index = 0
        for row in rows:
            raise_if_cancelled(token)
            # The id the importer gave the row; the rest of its unit is never used.
            unit_id = _row_unit_id(_cell(row, layout.id_column), index, "csv")
            if plan:
                _replace_row_targets(row, provider, document, unit_id, plan)
            writer.writerow(row)
            index += 1
        out.flush()


class _CsvRowWriter:
    """Rows as the runtime's writer writes them in the default dialect: fields joined by
    commas and the row ended by CR LF, a field quoted when it holds a comma, a quote or a
    line break, its quotes doubled, and a row of one empty field written as two quotes."""

    _out: _GatheredText

    def __init__(self, out: _GatheredText) -> None:
        self._out = out

    def writerow(self, row: list[str]) -> None:
        line = ",".join(row)
        if (
            '"' in line
            or "\n" in line
            or "\r" in line
            or line.count(",") != len(row) - 1
            or (not line and len(row) == 1)
        ):
            if len(row) == 1 and not line:
                line = '""'
            else:
                line = ",".join([_csv_field(field) for field in row])
        self._out.write(line + "\r\n")


def _csv_field(field: str) -> str:
    if '"' in field:
        return '"' + field.replace('"', '""') + '"'
    if "," in field or "\n" in field or "\r" in field:
        return '"' + field + '"'
    return field


class _CsvRecordLines:
    """The physical lines of a CSV original for the runtime's CSV reader, each read with a
    bound, so that no record takes more than the CSV reader's record limit into memory; the
    records are counted, so that an error names its row, and a quoted field that the file
    never closes is refused as the importer refuses it."""

    _handle: _TextLines
    _path: str
    characters: int
    row: int
    line: int
    _record_line: int
    exhausted: bool
    raised: BaseException | None

    def __init__(self, handle: _TextLines, path: str) -> None:
        self._handle = handle
        self._path = path
        self.characters = 0
        self.row = 1
        self.line = 0
        self._record_line = 1
        self.exhausted = False
        self.raised = None

    def __iter__(self) -> _CsvRecordLines:
        return self

    def __next__(self) -> str:
        remaining = _MAX_CSV_RECORD_CHARACTERS - self.characters
        line = self._handle.readline(remaining + 1)
        if not line:
            self.exhausted = True
            raise StopIteration
        self.line += 1
        self.characters += len(line)
        if self.characters > _MAX_CSV_RECORD_CHARACTERS:
            self._fail(
                "record larger than record limit ("
                + str(_MAX_CSV_RECORD_CHARACTERS)
                + " characters)"
            )
        return line

    def _fail(self, message: str) -> NoReturn:
        error = csv.Error(self._path + ":" + str(self.row) + ": " + message)
        self.raised = error
        raise error

    def next_record(self, reader: Iterator[list[str]]) -> list[str] | None:
        """The next record of `reader`, None at the end; a reader's error names the row."""
        try:
            record = next(reader)
        except StopIteration:
            return None
        except csv.Error as error:
            if error is self.raised:
                raise
            located = csv.Error(self._path + ":" + str(self.row) + ": " + str(error))
            # Set by hand: the compiled build loses a cause given by "raise ... from".
            located.__cause__ = error
            raise located  # noqa: B904 - the cause is set just above
        if self.exhausted:
            # The reader hands out a record after the last line only for a quoted field that
            # is never closed: it took the rest of the file.
            self._fail(
                "unexpected end of data: a quoted field of the record that starts on line "
                + str(self._record_line)
                + " is not closed"
            )
        self.characters = 0
        self.row += 1
        self._record_line = self.line + 1
        return record

    def records(self, reader: Iterator[list[str]]) -> Iterator[list[str]]:
        while True:
            record = self.next_record(reader)
            if record is None:
                return
            yield record


def _id_only_layout(layout: ResolvedTabularLayout) -> ResolvedTabularLayout:
    """The layout with its id column alone: the importer's rule builds each row's unit id
    under it without the rest of the unit."""
    return ResolvedTabularLayout(
        False, False, -1, {}, layout.id_column, -1, -1, {}, "", None, (), None, None, ()
    )


def _layout_target_locale(layout: ResolvedTabularLayout) -> str | None:
    """The locale the layout was resolved for, under which the importer built each row."""
    return layout.target_locale


def _replace_row_targets(
    row: list[str],
    provider: _UnitProvider,
    document: Structure,
    unit_id: str,
    columns: Iterable[tuple[str | None, int]],
) -> None:
    """Writes the unit's translation into each planned column of `row`, padding a short row;
    a column with nothing to write keeps its cell."""
    for column, text in _planned_replacements(provider, document, unit_id, columns):
        while column >= len(row):
            row.append("")
        row[column] = text


def _prepend_row(first: list[str], rows: Iterable[list[str]]) -> Generator[list[str], Any]:
    """`first`, then the rows of `rows`, to which `send`, `throw` and `close` pass through."""
    yield first
    yield from rows
