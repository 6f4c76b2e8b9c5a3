"""The XLSX regeneration engine: the workbook copied member by member, its selected
worksheet rewritten row by row with the translations in the target columns."""

from __future__ import annotations

import copy
import threading
import zipfile
from collections.abc import Sequence
from typing import Any, BinaryIO, cast

from lxml import etree

import vemra.exporters.regen._limits as _limits
from vemra.exporters.idml import _BoundedReader
from vemra.exporters.regen._base import (
    Structure,
    TargetPlan,
    _as_path,
    _planned_replacements,
    _resolve_regen_layout,
    _target_columns_for_layout,
    _token,
    _UnitProvider,
)
from vemra.exporters.regen._xlsx_package import (
    _FORCE_ZIP64_BYTES,
    _SHARED_STRINGS_MEMBER,
    _SHEET_CELL,
    _SHEET_INLINE_STRING,
    _SHEET_TEXT,
    _XML_SPACE,
    _BoundedWriter,
    _cell_column_index,
    _cell_styles,
    _cell_text,
    _CellStyles,
    _ChunkedWriter,
    _column_reference,
    _first_worksheet_row,
    _imported_cell_text,
    _in_sheet_data,
    _preflight_xlsx_package,
    _row_cells,
    _SharedStringStore,
    _sheet_cells,
    _validate_cell_text,
    _worksheet_info,
    _xlsx_package_entries,
)
from vemra.exporters.regen._xml_rewrite import _stream_xml_rewrite_stream
from vemra.format_detection import _without_zip64_extra
from vemra.io.atomic import atomic_output_path, raise_if_cancelled
from vemra.parsers.xlsx.workbook import _row_number
from vemra.tabular import ResolvedTabularLayout, _row_unit_id, build_import_options


def _regen_xlsx(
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
    sheet_name: str,
    sheet_index: int,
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
        sheet_name=sheet_name,
        sheet_index=sheet_index,
        preserve_extra_columns=preserve_extra_columns,
        strict_language_headers=strict_language_headers,
    )
    with atomic_output_path(output, "w+b", cancellation=token) as stream:
        names = _preflight_xlsx_package(original)
        with zipfile.ZipFile(original) as archive:
            infos, entries = _xlsx_package_entries(archive, names)
            worksheet = _worksheet_info(archive, entries, sheet_name, sheet_index, token)
            with (
                _SharedStringStore(
                    archive, entries.get(_SHARED_STRINGS_MEMBER), token
                ) as shared_strings,
                _UnitProvider(document, resolve_placeholders=resolve_placeholders) as provider,
            ):
                first_row = _first_worksheet_row(archive, worksheet, shared_strings, token)
                layout: ResolvedTabularLayout | None = None
                columns: TargetPlan = ()
                styles: _CellStyles | None = None
                if first_row is not None:
                    layout = _resolve_regen_layout(
                        first_row, options, document, source_locale, target_locale, "xlsx"
                    )
                    columns = _target_columns_for_layout(document, layout, target_locale)
                    if layout.id_column >= 0:
                        styles = _cell_styles(archive, entries, token)
                _write_xlsx_package(
                    archive,
                    infos,
                    cast(BinaryIO, getattr(stream, "file", stream)),
                    worksheet,
                    shared_strings,
                    provider,
                    document,
                    layout,
                    columns,
                    token,
                    styles,
                )


def _write_xlsx_package(
    source: zipfile.ZipFile,
    infos: Sequence[zipfile.ZipInfo],
    output_stream: BinaryIO,
    worksheet: zipfile.ZipInfo,
    shared_strings: _SharedStringStore,
    provider: _UnitProvider,
    document: Structure,
    layout: ResolvedTabularLayout | None,
    columns: TargetPlan,
    cancellation: threading.Event | None,
    styles: _CellStyles | None = None,
) -> None:
    """The original's members in its order, the selected worksheet rewritten when it has a
    layout and every other member copied, under the original's archive comment."""
    with zipfile.ZipFile(output_stream, "w", allowZip64=True) as target:
        target.comment = source.comment
        for info in infos:
            raise_if_cancelled(cancellation)
            if layout is not None and info.filename == worksheet.filename:
                _rewrite_worksheet_member(
                    source,
                    target,
                    info,
                    shared_strings,
                    provider,
                    document,
                    layout,
                    columns,
                    cancellation,
                    styles,
                )
            else:
                _copy_xlsx_member(source, target, info, cancellation)


def _output_record(info: zipfile.ZipInfo) -> zipfile.ZipInfo:
    """A copy of a member's record to write it under. The copy drops the record's own ZIP64
    block: the archive writer adds one of its own where it writes ZIP64, and two in one local
    header, one of them stale, is a damaged entry."""
    record = copy.copy(info)
    record.extra = _without_zip64_extra(info.extra)
    return record


def _copy_xlsx_member(
    source: zipfile.ZipFile,
    target: zipfile.ZipFile,
    info: zipfile.ZipInfo,
    cancellation: threading.Event | None,
) -> None:
    """One member with its content unchanged, compressed anew by its own method."""
    record = _output_record(info)
    name = info.filename
    if info.is_dir():
        # Flags of the original's data, such as a data descriptor, describe nothing here.
        record.flag_bits = 0
        target.mkdir(record)
        return
    declared = info.file_size
    with (
        source.open(info) as original,
        target.open(record, "w", force_zip64=declared >= _FORCE_ZIP64_BYTES) as entry,
    ):
        copied = 0
        while True:
            raise_if_cancelled(cancellation)
            chunk = original.read(_limits._COPY_BUFFER_BYTES)
            if not chunk:
                break
            copied += len(chunk)
            if copied > declared or copied > _limits._MAX_MEMBER_BYTES:
                raise ValueError("XLSX ZIP entry exceeds its declared size: " + name)
            entry.write(chunk)
        if copied != declared:
            raise ValueError("XLSX ZIP entry size does not match its directory record: " + name)


def _rewrite_worksheet_member(
    source: zipfile.ZipFile,
    target: zipfile.ZipFile,
    info: zipfile.ZipInfo,
    shared_strings: _SharedStringStore,
    provider: _UnitProvider,
    document: Structure,
    layout: ResolvedTabularLayout,
    columns: TargetPlan,
    cancellation: threading.Event | None,
    styles: _CellStyles | None = None,
) -> None:
    """The selected worksheet, re-serialised row by row with the translations in place.

    Data rows are numbered as the importer numbers them: by their row numbers, counted from
    the sheet data's first row, so a row the sheet does not store still takes its number; an
    id cell reads as the importer renders it (`styles`)."""
    worksheet_row_index = 0
    data_row_index = 0
    first_number = 0
    previous_number = 0
    header = layout.has_header and not layout.include_header_as_data
    skipped = 1 if header else 0
    id_column = layout.id_column
    # The sheet data element of the rows so far: held, so each row's parent is that object.
    sheet_data: Any = None

    def rewrite_row(row: Any) -> None:
        nonlocal worksheet_row_index, data_row_index, first_number, previous_number, sheet_data
        parent = row.getparent()
        if parent is None or parent is not sheet_data:
            if not _in_sheet_data(row):
                return
            sheet_data = parent
        # Of a row's texts only the id cell's makes a difference; the header was read whole.
        cells, cell_columns = _row_cells(row, shared_strings, None, id_column)
        number = _row_number(row.get("r"), previous_number)
        previous_number = number
        if worksheet_row_index == 0:
            first_number = number
        is_header = worksheet_row_index == 0 and header
        worksheet_row_index += 1
        if is_header:
            return
        data_row_index = number - first_number - skipped
        id_text = ""
        if id_column >= 0:
            for position, column in enumerate(cell_columns):
                if column == id_column:
                    cell = cells[position]
                    if styles is not None:
                        id_text = _imported_cell_text(cell, shared_strings, styles)
                    else:
                        id_text = _cell_text(cell, shared_strings)
                    break
        unit_id = _row_unit_id(id_text, data_row_index, "xlsx")
        _replace_xlsx_targets(row, provider, document, unit_id, columns, cells, cell_columns)

    name = info.filename
    label = "XLSX worksheet " + name
    with (
        source.open(info) as original,
        target.open(_output_record(info), "w", force_zip64=True) as entry,
    ):
        reader = _BoundedReader(
            original, min(info.file_size, _limits._MAX_WORKSHEET_XML_BYTES), label, cancellation
        )
        chunks = _ChunkedWriter(entry)
        writer = _BoundedWriter(chunks, _limits._MAX_OUTPUT_WORKSHEET_BYTES, label, cancellation)
        _stream_xml_rewrite_stream(
            reader,
            writer,
            record_name="row",
            rewrite_record=rewrite_row,
            cancellation=cancellation,
        )
        chunks.flush()
        if reader.bytes_read != info.file_size:
            raise ValueError("XLSX worksheet size does not match its directory record: " + name)


def _replace_xlsx_targets(
    row: Any,
    provider: _UnitProvider,
    document: Structure,
    unit_id: str,
    columns: TargetPlan,
    cells: list[Any] | None = None,
    cell_columns: list[int] | None = None,
) -> None:
    """Writes the unit's translations into the row; `cells` and `cell_columns`, where given,
    are the row's cells and their columns (`_row_cells`), kept up to date as cells are made."""
    for column, text in _planned_replacements(provider, document, unit_id, columns):
        _set_inline_string(_ensure_cell(row, column, cells, cell_columns), text)


def _ensure_cell(
    row: Any,
    column_index: int,
    cells: list[Any] | None = None,
    cell_columns: list[int] | None = None,
) -> Any:
    """The row's cell in `column_index`, made in column order when the row has none. Given the
    row's cells and their columns, it reads them from there and adds a cell it makes to both."""
    limit = _limits._MAX_ROW_COLUMNS
    if column_index < 0 or column_index >= limit:
        raise ValueError("XLSX target column exceeds the " + str(limit) + "-column worksheet limit")
    row_cells: list[Any] = _sheet_cells(row) if cells is None else cells
    columns: list[int] | None = cell_columns if cells is not None else None
    following = -1
    for position, cell in enumerate(row_cells):
        column = columns[position] if columns is not None else _cell_column_index(cell, position)
        if column == column_index:
            return cell
        if following < 0 and column > column_index:
            following = position
    row_number: str | None = row.get("r")
    reference = _column_reference(column_index) + (row_number if row_number is not None else "1")
    # Made inside the row: a detached element would cost a document of its own.
    made = etree.SubElement(row, _SHEET_CELL, {"r": reference})
    if following >= 0:
        row_cells[following].addprevious(made)
    if cells is not None:
        place = following if following >= 0 else len(row_cells)
        row_cells.insert(place, made)
        if columns is not None:
            columns.insert(place, column_index)
    return made


def _set_inline_string(cell: Any, value: str) -> None:
    """Makes `cell` an inline-string cell holding `value`, keeping its reference, style and
    tail."""
    _validate_cell_text(value, "XLSX replacement")
    tail: str | None = cell.tail
    reference: str | None = cell.get("r")
    style: str | None = cell.get("s")
    cell.clear()
    if reference is not None:
        cell.set("r", reference)
    if style is not None:
        cell.set("s", style)
    cell.set("t", "inlineStr")
    text = etree.SubElement(etree.SubElement(cell, _SHEET_INLINE_STRING), _SHEET_TEXT)
    if value and (value[0].isspace() or value[-1].isspace()):
        text.set(_XML_SPACE, "preserve")
    text.text = value
    cell.tail = tail
