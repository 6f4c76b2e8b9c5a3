"""Writing a document as a CSV file, atomically and, under the awaited twin, cancellably.

The bytes are fixed whatever the platform: UTF-8 without a byte-order mark, comma-separated,
a field quoted only when it holds a comma, a double quote, CR or LF (inner quotes doubled), and
every record ending in CR LF; line breaks inside a field are written as they are. The columns
come from the document's header alone, so the units are read once, one at a time.
"""

from __future__ import annotations

import csv
import os
import threading
from collections.abc import Iterable
from pathlib import Path
from typing import TextIO, TypeAlias, cast

from vemra.data.structure import BaseStructure, StreamingStructure
from vemra.data.targets import ExtractItem
from vemra.export_projection import _close_iterator, prepare_export_document
from vemra.io.atomic import atomic_output_path, raise_if_cancelled, run_cancellable_export
from vemra.tabular import (
    TabularExportOptions,
    build_export_options,
    export_fieldnames,
    export_record,
    iter_items,
)

__all__ = ["export_csv", "export_csv_async"]

Structure: TypeAlias = BaseStructure | StreamingStructure
StrPath: TypeAlias = str | os.PathLike[str]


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

    def worker(cancellation: threading.Event) -> None:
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
            cancellation=cancellation,
        )

    await run_cancellable_export(worker)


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
    prepared, target, options, fieldnames = _prepare_table(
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
    items: Iterable[ExtractItem] = iter_items(prepared)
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
                writer.writerow(fieldnames)
            for item in items:
                raise_if_cancelled(cancellation)
                pair: ExtractItem = item
                record = export_record(prepared, pair[0], pair[1], fieldnames, options)
                writer.writerow([record[name] for name in fieldnames])
    finally:
        _close_iterator(items)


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
) -> tuple[StreamingStructure, Path, TabularExportOptions, list[str]]:
    """What every table writer settles before any file exists: the prepared one-pass document,
    the target path, the layout options (a bad header style fails here) and the column names,
    which come from the header alone."""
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
    return prepared, target, options, export_fieldnames(prepared, options)
