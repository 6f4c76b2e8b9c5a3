"""Writing a document as a CSV file, atomically and, under the awaited twin, cancellably.

The bytes are fixed whatever the platform: UTF-8 without a byte-order mark, comma-separated,
a field quoted only when it holds a comma, a double quote, CR or LF (inner quotes doubled), and
every record ending in CR LF; line breaks inside a field are written as they are. The columns
come from the document's header alone, so the units are read once, one at a time.
"""

from __future__ import annotations

import csv
import importlib
import os
import threading
from collections.abc import Callable, Iterator
from pathlib import Path
from typing import Any, Final, TextIO, TypeAlias, cast

from vemra.data.structure import BaseStructure, StreamingStructure
from vemra.data.targets import ExtractItem
from vemra.export_projection import _close_iterator, prepare_export_document
from vemra.io.atomic import (
    _naming_the_target,
    atomic_output_path,
    raise_if_cancelled,
    run_cancellable_export,
)
from vemra.parsers.csv.extraction import _MAX_CSV_FIELD_CHARACTERS, _MAX_CSV_RECORD_CHARACTERS
from vemra.tabular import (
    TabularExportOptions,
    TargetColumns,
    build_export_options,
    export_fieldnames,
    export_record,
    iter_items,
    plan_target_columns,
)

__all__ = ["export_csv", "export_csv_async"]

Structure: TypeAlias = BaseStructure | StreamingStructure
StrPath: TypeAlias = str | os.PathLike[str]

# The read-ahead stream is the importers' own, and the importers bind this writer when they load:
# looked up by name when a unit is first read ahead.
_IMPORTERS_MODULE: Final = "vemra.importers"

# A field holding one of these is written in quotes.
_QUOTED_CHARACTERS: Final = (",", '"', "\r", "\n")
# Names quoted in messages are cut to this many characters.
_MAX_QUOTED_CHARACTERS: Final = 80


def export_csv(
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
    """Writes `document` to `filepath` as CSV; the target is replaced only by a complete file."""
    _export_csv(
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


async def export_csv_async(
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
    """`export_csv` on a worker thread; cancelling the awaiting task stops it at the next unit,
    waits until it has stopped, and then raises `CancelledError`."""
    await _export_table_async(
        _export_csv,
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


# Also the one-call converters' (importers.py), which hand it a token.
def _export_csv(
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
    fieldnames, items, columns = _table_columns(document, prepared, options)
    try:
        with atomic_output_path(
            target, "w", cancellation=cancellation, encoding="utf-8", newline=""
        ) as stream:
            writer = csv.writer(
                cast(TextIO, stream),
                delimiter=",",
                quotechar='"',
                doublequote=True,
                escapechar=None,
                lineterminator="\r\n",
                quoting=csv.QUOTE_MINIMAL,
            )
            if options.write_header:
                _check_readable(fieldnames, fieldnames, "the header")
                writer.writerow(fieldnames)
            for item in items:
                raise_if_cancelled(cancellation)
                pair: ExtractItem = item
                record = export_record(prepared, pair[0], pair[1], fieldnames, options, columns)
                values = [record[name] for name in fieldnames]
                _check_readable(values, fieldnames, "unit " + _quoted(pair[0]))
                writer.writerow(values)
    except OSError as error:
        renamed = _naming_the_target(error, target)
        if renamed is None:
            raise
        raise renamed from error
    finally:
        _close_iterator(items)


def _check_readable(values: list[str], names: list[str], what: str) -> None:
    """Refuses a record the package's CSV reader would refuse: a field or the whole record, as
    written, over the reader's limits."""
    total = 0
    for value in values:
        total += len(value)
    # Written, a field at most doubles and gains two quotes and a comma; the record a CR LF.
    if 2 * total + 3 * len(values) + 2 <= _MAX_CSV_FIELD_CHARACTERS:
        return
    written = len(values) + 1
    for index, value in enumerate(values):
        size = len(value)
        if size > _MAX_CSV_FIELD_CHARACTERS:
            raise ValueError(
                "CSV field of "
                + what
                + " in column "
                + _quoted(names[index])
                + " has "
                + str(size)
                + " characters, over the CSV reader's "
                + str(_MAX_CSV_FIELD_CHARACTERS)
                + "-character field limit"
            )
        written += size
        if any(character in value for character in _QUOTED_CHARACTERS):
            written += 2 + value.count('"')
    if written > _MAX_CSV_RECORD_CHARACTERS:
        raise ValueError(
            "CSV record of "
            + what
            + " has "
            + str(written)
            + " characters as written, over the CSV reader's "
            + str(_MAX_CSV_RECORD_CHARACTERS)
            + "-character record limit"
        )


def _quoted(name: str) -> str:
    if len(name) <= _MAX_QUOTED_CHARACTERS:
        return repr(name)
    return repr(name[: _MAX_QUOTED_CHARACTERS - 3] + "...")


# Shared with the XLSX writer (exporters/xlsx.py).
def _prepare_table(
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
) -> tuple[StreamingStructure, Path, TabularExportOptions]:
    """What every table writer settles before any file exists: the prepared one-pass document,
    the target path and the layout options (a bad header style fails here)."""
    prepared = prepare_export_document(document, resolve_placeholders=resolve_placeholders)
    target = Path(filepath)
    options = build_export_options(
        header_style=header_style,
        write_header=write_header,
        source_column_name=source_column_name,
        target_column_name=target_column_name,
        include_id=include_id,
        include_status=include_status,
        include_comment=include_comment,
        include_target=include_target,
        column_order=column_order,
    )
    return prepared, target, options


# Shared with the XLSX writer (exporters/xlsx.py).
async def _export_table_async(
    export: Callable[..., None], document: Structure, filepath: StrPath, **options: Any
) -> None:
    """The awaited twin of every table writer: the blocking body `export` (`_export_csv`,
    `_export_xlsx`) runs on a worker thread with the layout keywords `options` and the token
    that `run_cancellable_export` hands to its worker."""

    def worker(cancellation: threading.Event) -> None:
        export(document, filepath, **options, cancellation=cancellation)

    await run_cancellable_export(worker)


# Shared with the XLSX writer (exporters/xlsx.py).
def _table_columns(
    document: Structure, prepared: StreamingStructure, options: TabularExportOptions
) -> tuple[list[str], Iterator[ExtractItem], TargetColumns | None]:
    """The column names of a table of `document`, the items to write and the target columns
    they need. These come from the header and the units, so that no target is dropped for want
    of a column: every unit of an in-memory document; of a one-pass document whose header names
    no target locale, its first unit, read ahead here (a later unit that needs another column
    fails the export)."""
    items: Iterator[ExtractItem] = iter(iter_items(prepared))
    columns: TargetColumns | None = None
    if isinstance(document, BaseStructure):
        columns = plan_target_columns(prepared, options, document.data.values(), True)
    elif prepared.target_locale is not None or prepared.target_locales:
        columns = plan_target_columns(prepared, options, (), False)
    elif plan_target_columns(prepared, options, (), True) is not None:
        try:
            first = next(items)
        except StopIteration:
            columns = plan_target_columns(prepared, options, (), True)
        except BaseException:
            _close_iterator(items)
            raise
        else:
            columns = plan_target_columns(prepared, options, (first[1],), False)
            prepend: Callable[[ExtractItem, Iterator[ExtractItem]], Iterator[ExtractItem]] = (
                importlib.import_module(_IMPORTERS_MODULE)._prepend_item
            )
            items = prepend(first, items)
    return export_fieldnames(prepared, options, columns), items, columns
