"""Writing a document as an XLSX workbook, atomically and, under the awaited twin, cancellably.

The workbook has one worksheet, "Sheet1": the column names in row 1 and one row per unit
below, every cell an inline string. The rows go through the workbook writer package in its
constant-memory mode; a document without units becomes a small header-only package of this
module's own. Either way the workbook is written into a hidden temporary file beside the
target, synced and renamed over it; every failure removes that file.

Nothing is ever shortened, dropped or reinterpreted: a text is always written as a string
(never as a number, formula or link), and a cell text, a row or a column beyond what a
worksheet can hold fails the export instead of being cut or skipped.

Clean-up after a killed process: a process that dies while it writes leaves its temporary file
beside the target as "." + the target's file name + "." + a random part + ".tmp"; such files
hold no committed data.
"""

from __future__ import annotations

import os
import re
import tempfile
import threading
import zipfile
from collections.abc import Iterable, Iterator, Sequence
from typing import Any, BinaryIO, Final, TypeAlias

from vemra.data.structure import BaseStructure, StreamingStructure
from vemra.data.targets import ExtractItem
from vemra.export_projection import _close_iterator
from vemra.exporters.csv import (
    _export_table_async,
    _prepare_table,
    _table_columns,
)
from vemra.io.atomic import _naming_the_target, _NamingTheTarget, raise_if_cancelled
from vemra.tabular import TabularExportOptions, TargetColumns, export_record
from vemra.types.content import _escape

__all__ = ["export_xlsx", "export_xlsx_async"]

Structure: TypeAlias = BaseStructure | StreamingStructure
StrPath: TypeAlias = str | os.PathLike[str]
Record: TypeAlias = dict[str, str]

# What one worksheet holds. Plain module attributes, looked up at every use, so that each limit
# is one name. Row 1 holds the column names, so one row fewer is left for units.
_MAX_CELL_CHARACTERS: int = 32767
_MAX_UNITS: int = 1048575
_MAX_COLUMNS: int = 16384

_SHEET_NAME: Final = "Sheet1"
# Every text is a string: the package's conversions of numbers, formulas and links are off.
_WORKBOOK_OPTIONS: Final[dict[str, bool]] = {
    "constant_memory": True,
    "strings_to_numbers": False,
    "strings_to_formulas": False,
    "strings_to_urls": False,
}

# Characters that XML 1.0 cannot carry at all, escaped or not.
_XML_FORBIDDEN: Final = re.compile("[\x00-\x08\x0b\x0c\x0e-\x1f\ufffe\uffff]")
# Spreadsheets read "_x" + four hexadecimal digits + "_" in a cell text as the character of that
# code; such a run written literally keeps its text by escaping its underscore as "_x005F_".
_CHARACTER_ESCAPE: Final = re.compile("_(x[0-9A-Fa-f]{4}_)")

_DECLARATION: Final = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
_MAIN_NAMESPACE: Final = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
_RELATIONSHIPS: Final = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
_CONTENT_TYPES: Final = (
    _DECLARATION
    + '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
    + '<Default Extension="rels" '
    + 'ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
    + '<Default Extension="xml" ContentType="application/xml"/>'
    + '<Override PartName="/xl/workbook.xml" ContentType="application/'
    + 'vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
    + '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/'
    + 'vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
    + "</Types>"
)
_PACKAGE_RELATIONSHIPS: Final = (
    _DECLARATION
    + '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
    + '<Relationship Id="rId1" Type="'
    + _RELATIONSHIPS
    + '/officeDocument" Target="xl/workbook.xml"/>'
    + "</Relationships>"
)
_WORKBOOK: Final = (
    _DECLARATION
    + '<workbook xmlns="'
    + _MAIN_NAMESPACE
    + '" xmlns:r="'
    + _RELATIONSHIPS
    + '"><sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>'
)
_WORKBOOK_RELATIONSHIPS: Final = (
    _DECLARATION
    + '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
    + '<Relationship Id="rId1" Type="'
    + _RELATIONSHIPS
    + '/worksheet" Target="worksheets/sheet1.xml"/>'
    + "</Relationships>"
)
_WORKSHEET_START: Final = (
    _DECLARATION + '<worksheet xmlns="' + _MAIN_NAMESPACE + '"><sheetData><row r="1">'
)
_WORKSHEET_END: Final = "</row></sheetData></worksheet>"

_EMPTY_RECORDS: Final[tuple[Record, ...]] = ()


def export_xlsx(
    document: Structure,
    filepath: StrPath,
    *,
    header_style: str = "generic",
    write_header: bool = True,
    source_column_name: str = "",
    target_column_name: str = "",
    include_id: bool = True,
    include_status: bool = True,
    include_comment: bool = True,
    include_target: bool = True,
    column_order: tuple[str, ...] = (),
    resolve_placeholders: bool = True,
) -> None:
    """Writes `document` to `filepath` as a workbook; the target is replaced only by a complete
    file."""
    _export_xlsx(
        document,
        filepath,
        header_style=header_style,
        write_header=write_header,
        source_column_name=source_column_name,
        target_column_name=target_column_name,
        include_id=include_id,
        include_status=include_status,
        include_comment=include_comment,
        include_target=include_target,
        column_order=column_order,
        resolve_placeholders=resolve_placeholders,
        cancellation=None,
    )


async def export_xlsx_async(
    document: Structure,
    filepath: StrPath,
    *,
    header_style: str = "generic",
    write_header: bool = True,
    source_column_name: str = "",
    target_column_name: str = "",
    include_id: bool = True,
    include_status: bool = True,
    include_comment: bool = True,
    include_target: bool = True,
    column_order: tuple[str, ...] = (),
    resolve_placeholders: bool = True,
) -> None:
    """`export_xlsx` on a worker thread; cancelling the awaiting task stops it at the next unit,
    waits until it has stopped, and then raises `CancelledError`."""
    await _export_table_async(
        _export_xlsx,
        document,
        filepath,
        header_style=header_style,
        write_header=write_header,
        source_column_name=source_column_name,
        target_column_name=target_column_name,
        include_id=include_id,
        include_status=include_status,
        include_comment=include_comment,
        include_target=include_target,
        column_order=column_order,
        resolve_placeholders=resolve_placeholders,
    )


def _export_xlsx(
    document: Structure,
    filepath: StrPath,
    *,
    header_style: str,
    write_header: bool,
    source_column_name: str,
    target_column_name: str,
    include_id: bool,
    include_status: bool,
    include_comment: bool,
    include_target: bool,
    column_order: tuple[str, ...],
    resolve_placeholders: bool,
    cancellation: threading.Event | None,
) -> None:
    prepared, target, options = _prepare_table(
        document,
        filepath,
        header_style=header_style,
        write_header=write_header,
        source_column_name=source_column_name,
        target_column_name=target_column_name,
        include_id=include_id,
        include_status=include_status,
        include_comment=include_comment,
        include_target=include_target,
        column_order=column_order,
        resolve_placeholders=resolve_placeholders,
    )
    parent = target.parent
    parent.mkdir(parents=True, exist_ok=True)
    # A unit refused on the way is refused naming the workbook.
    with _NamingTheTarget(target):
        fieldnames, items, columns = _table_columns(document, prepared, options)
        try:
            handle = tempfile.NamedTemporaryFile(
                dir=parent, prefix="." + target.name + ".", suffix=".tmp", delete=False
            )
        except BaseException:
            _close_iterator(items)
            raise
        tmp_path = handle.name
        handle.close()
        records: Iterator[Record] = iter(_EMPTY_RECORDS)
        try:
            try:
                first, records = _records_with_first(
                    prepared, items, fieldnames, options, cancellation, columns
                )
                if first is None:
                    _write_header_only_xlsx(tmp_path, fieldnames if options.write_header else [])
                else:
                    _write_workbook(tmp_path, records)
                raise_if_cancelled(cancellation)
                _sync_file(tmp_path)
                raise_if_cancelled(cancellation)
                os.replace(tmp_path, target)
            except OSError as error:
                _remove_if_present(tmp_path)
                renamed = _naming_the_target(error, target)
                if renamed is None:
                    raise
                raise renamed from error
            except BaseException:
                _remove_if_present(tmp_path)
                raise
        finally:
            _close_iterator(records)


def _records_with_first(
    document: Structure,
    items: Iterable[ExtractItem],
    fieldnames: list[str],
    options: TabularExportOptions,
    cancellation: threading.Event | None,
    columns: TargetColumns | None = None,
) -> tuple[Record | None, Iterator[Record]]:
    """The first unit's record, built ahead to choose the way of writing, and the lazy records
    of all units; without units, None and no records."""
    iterator = iter(items)
    try:
        item = next(iterator)
    except StopIteration:
        _close_iterator(iterator)
        return None, iter(_EMPTY_RECORDS)
    except BaseException:
        _close_iterator(iterator)
        raise
    try:
        pair: ExtractItem = item
        first = export_record(document, pair[0], pair[1], fieldnames, options, columns)
    except BaseException:
        _close_iterator(iterator)
        raise
    return first, _Records(first, iterator, document, fieldnames, options, cancellation, columns)


class _Records:
    """The records of the units, one per pull, each handed out only after a cancellation poll.
    It owns the item iterator and closes it when it ends, fails or is closed, started or not."""

    _first: Record | None
    _items: Iterator[Any]
    _document: Structure
    _fieldnames: list[str]
    _options: TabularExportOptions
    _cancellation: threading.Event | None
    _columns: TargetColumns | None
    _closed: bool

    def __init__(
        self,
        first: Record,
        items: Iterator[Any],
        document: Structure,
        fieldnames: list[str],
        options: TabularExportOptions,
        cancellation: threading.Event | None,
        columns: TargetColumns | None,
    ) -> None:
        self._first = first
        self._items = items
        self._document = document
        self._fieldnames = fieldnames
        self._options = options
        self._cancellation = cancellation
        self._columns = columns
        self._closed = False

    def __iter__(self) -> _Records:
        return self

    def __next__(self) -> Record:
        if self._closed:
            raise StopIteration
        try:
            first = self._first
            if first is not None:
                self._first = None
                raise_if_cancelled(self._cancellation)
                return first
            item = next(self._items)
            raise_if_cancelled(self._cancellation)
            pair: ExtractItem = item
            return export_record(
                self._document, pair[0], pair[1], self._fieldnames, self._options, self._columns
            )
        except BaseException:
            self.close()
            raise

    def close(self) -> None:
        if self._closed:
            return
        self._closed = True
        self._first = None
        _close_iterator(self._items)


class _Workbook:
    """The workbook writer package behind the three operations the export needs: a writer for
    a path (columns are never fitted automatically: that is only done on request), one sheet
    filled from records, and the save.

    Cells are written as strings only, each checked first against what a worksheet holds, so
    that the package never shortens a text or skips a cell; any refusal of the package fails
    the export.
    """

    _book: Any

    def __init__(self, output: _WorkbookFile, scratch: str) -> None:
        from xlsxwriter import Workbook  # type: ignore[import-untyped]

        options: dict[str, object] = dict(_WORKBOOK_OPTIONS)
        # The package's own temporary row file lives there, so a failure leaves nothing behind.
        options["tmpdir"] = scratch
        self._book = Workbook(output, options)

    def add_sheet(self, name: str, records: Iterable[Record]) -> None:
        """A sheet of the record keys in its first row and each record's values below, the
        records pulled one at a time."""
        sheet = self._book.add_worksheet(name)
        try:
            _fill_sheet(sheet, records)
        except BaseException:
            # The package closes its row file only when it saves.
            release = getattr(sheet, "_opt_close", None)
            if release is not None:
                release()
            raise

    def save(self) -> None:
        self._book.close()


class _WorkbookFile:
    """The workbook's file as the writer package's archive writes it. The first failure of the
    file goes out as it is; from then on, and once the package has failed in any other way,
    the file is given up and every call does nothing, so that the archive the failure leaves
    open is closed later without writing again (and without an error printed to stderr when
    it is collected)."""

    _file: BinaryIO
    _live: bool
    _position: int
    failure: OSError | None

    def __init__(self, file: BinaryIO) -> None:
        self._file = file
        self._live = True
        self._position = 0
        self.failure = None

    def give_up(self) -> None:
        self._live = False

    def write(self, data: bytes | bytearray | memoryview) -> int:
        size = memoryview(data).nbytes
        if self._live:
            try:
                self._file.write(data)
            except OSError as error:
                self._fail(error)
                raise
        self._position += size
        return size

    def tell(self) -> int:
        return self._position

    def seek(self, offset: int, whence: int = 0) -> int:
        if self._live:
            try:
                self._position = self._file.seek(offset, whence)
            except OSError as error:
                self._fail(error)
                raise
        elif whence == 0:
            self._position = offset
        return self._position

    def seekable(self) -> bool:
        return True

    def flush(self) -> None:
        if self._live:
            try:
                self._file.flush()
            except OSError as error:
                self._fail(error)
                raise

    def _fail(self, error: OSError) -> None:
        self.failure = error
        self._live = False


def _write_workbook(path: str, records: Iterable[Record]) -> None:
    # The workbook package is loaded by the first write: it costs memory to every process that
    # loads the writers, and most never write a workbook.
    from xlsxwriter.exceptions import XlsxWriterException  # type: ignore[import-untyped]

    with (
        tempfile.TemporaryDirectory(prefix="vemra-xlsx-", ignore_cleanup_errors=True) as scratch,
        open(path, "wb") as file,
    ):
        output = _WorkbookFile(file)
        try:
            book = _Workbook(output, scratch)
            book.add_sheet(_SHEET_NAME, records)
            book.save()
        except XlsxWriterException as error:
            # The package wraps a failure of the file system in an exception of its own.
            failure = output.failure
            if failure is None and error.args and isinstance(error.args[0], OSError):
                failure = error.args[0]
            if failure is not None:
                raise failure from None
            raise
        finally:
            output.give_up()


def _fill_sheet(sheet: Any, records: Iterable[Record]) -> None:
    write = sheet.write_string
    row = 0
    for record in records:
        if row == 0:
            names = list(record)
            if len(names) > _MAX_COLUMNS:
                raise ValueError(f"XLSX export supports at most {_MAX_COLUMNS} columns")
            _write_row(write, 0, names)
            row = 1
        if row > _MAX_UNITS:
            raise ValueError(f"XLSX export supports at most {_MAX_UNITS} units")
        _write_row(write, row, record.values())
        row += 1


def _write_row(write: Any, row: int, values: Iterable[str]) -> None:
    column = 0
    for entry in values:
        value: str = entry
        _check_cell_text(value)
        code: int = write(row, column, value)
        if code != 0:
            raise RuntimeError(
                f"XLSX writer refused the cell at row {row + 1}, column {column + 1}: code {code}"
            )
        column += 1


def _check_cell_text(value: str) -> None:
    """Refuses a text longer than a cell holds, counted in UTF-16 units as the spreadsheet and
    the package count it (a text of at most half the limit cannot exceed it)."""
    limit = _MAX_CELL_CHARACTERS
    if len(value) > limit // 2 and len(value.encode("utf-16-le", "surrogatepass")) > 2 * limit:
        raise ValueError(f"XLSX cell exceeds Excel's {limit}-character limit")


def _write_header_only_xlsx(path: StrPath, headers: Sequence[str]) -> None:
    """The smallest workbook package with the header row alone: five DEFLATE members and no
    styles, shared strings or properties."""
    if len(headers) > _MAX_COLUMNS:
        raise ValueError(f"XLSX export supports at most {_MAX_COLUMNS} columns")
    cells: list[str] = []
    column = 0
    for entry in headers:
        header: str = entry
        column += 1
        if _XML_FORBIDDEN.search(header) is not None:
            raise ValueError(
                "XLSX column name holds a character that XML does not allow: " + repr(header)
            )
        cells.append(_inline_string_cell(_column_letters(column), 1, header))
    members = (
        ("[Content_Types].xml", _CONTENT_TYPES),
        ("_rels/.rels", _PACKAGE_RELATIONSHIPS),
        ("xl/workbook.xml", _WORKBOOK),
        ("xl/_rels/workbook.xml.rels", _WORKBOOK_RELATIONSHIPS),
        ("xl/worksheets/sheet1.xml", _WORKSHEET_START + "".join(cells) + _WORKSHEET_END),
    )
    # Encoded before the archive exists, so that a text UTF-8 cannot carry writes nothing.
    encoded = [(name, text.encode("utf-8")) for name, text in members]
    with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for name, data in encoded:
            archive.writestr(name, data)


def _inline_string_cell(column: str, row: int, value: str) -> str:
    """One cell whose text reads back exactly as `value`: beyond the markup characters, a
    literal "_x" escape run, a CR (which XML would read as LF) and edge whitespace (which
    spreadsheets trim) are written in the forms that keep them."""
    reference = column + str(row)
    text = _escape(value)
    if "_x" in text:
        text = _CHARACTER_ESCAPE.sub("_x005F_\\1", text)
    if "\r" in text:
        text = text.replace("\r", "_x000D_")
    opening = "<t>"
    if value and (value[0].isspace() or value[-1].isspace()):
        opening = '<t xml:space="preserve">'
    return '<c r="' + reference + '" t="inlineStr"><is>' + opening + text + "</t></is></c>"


def _column_letters(number: int) -> str:
    """The A1 name of a column counted from 1: A to Z, then AA to ZZ, then AAA, and so on."""
    letters: list[str] = []
    while number > 0:
        number, remainder = divmod(number - 1, 26)
        letters.append(chr(ord("A") + remainder))
    return "".join(reversed(letters))


def _sync_file(path: str) -> None:
    with open(path, "rb") as stream:
        os.fsync(stream.fileno())


def _remove_if_present(path: str) -> None:
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass
