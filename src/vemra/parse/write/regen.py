"""Regeneration of an original file: a copy of a CSV, XLSX, XLIFF, TMX, PO, JSON i18n, HTML,
IDML, DOCX or PPTX file with a document's translations written in. One blocking function and one
coroutine function per format, each forwarding every argument unchanged to its function of the
regeneration engine `vemra.exporters.regen`, which the first entry point that runs imports."""

from __future__ import annotations

from typing import TYPE_CHECKING, Any, TypeAlias

from vemra.data.structure import BaseStructure, StreamingStructure
from vemra.parse.write.async_ import _check_export_options, _export_result

if TYPE_CHECKING:
    from vemra.office.models import OfficeExportResult

Structure: TypeAlias = BaseStructure | StreamingStructure

__all__ = [
    "csv",
    "csv_async",
    "docx",
    "docx_async",
    "html",
    "html_async",
    "idml",
    "idml_async",
    "json",
    "json_async",
    "json_i18n",
    "json_i18n_async",
    "po",
    "po_async",
    "pptx",
    "pptx_async",
    "tmx",
    "tmx_async",
    "xliff",
    "xliff_async",
    "xlsx",
    "xlsx_async",
]


def _engine(name: str) -> Any:
    """A function of the regeneration engine, imported at its first use (a failed import is
    tried again by the next call)."""
    import vemra.exporters.regen as engine

    return getattr(engine, name)


def csv(
    document: Structure,
    original_filepath: Any,
    output_path: Any,
    *,
    target_locale: str | None = None,
    source_locale: str = "",
    header_mode: str = "auto",
    include_header_as_data: bool = False,
    source_column: str = "auto",
    target_column: str = "auto",
    target_columns: Any = None,
    id_column: str = "auto",
    status_column: str = "auto",
    comment_column: str = "auto",
    preserve_extra_columns: bool = True,
    strict_language_headers: bool = True,
    resolve_placeholders: bool = True,
) -> None:
    _engine("regen_csv")(
        document,
        original_filepath,
        output_path,
        target_locale=target_locale,
        source_locale=source_locale,
        header_mode=header_mode,
        include_header_as_data=include_header_as_data,
        source_column=source_column,
        target_column=target_column,
        target_columns=target_columns,
        id_column=id_column,
        status_column=status_column,
        comment_column=comment_column,
        preserve_extra_columns=preserve_extra_columns,
        strict_language_headers=strict_language_headers,
        resolve_placeholders=resolve_placeholders,
    )


async def csv_async(
    document: Structure,
    original_filepath: Any,
    output_path: Any,
    *,
    target_locale: str | None = None,
    source_locale: str = "",
    header_mode: str = "auto",
    include_header_as_data: bool = False,
    source_column: str = "auto",
    target_column: str = "auto",
    target_columns: Any = None,
    id_column: str = "auto",
    status_column: str = "auto",
    comment_column: str = "auto",
    preserve_extra_columns: bool = True,
    strict_language_headers: bool = True,
    resolve_placeholders: bool = True,
) -> None:
    await _engine("regen_csv_async")(
        document,
        original_filepath,
        output_path,
        target_locale=target_locale,
        source_locale=source_locale,
        header_mode=header_mode,
        include_header_as_data=include_header_as_data,
        source_column=source_column,
        target_column=target_column,
        target_columns=target_columns,
        id_column=id_column,
        status_column=status_column,
        comment_column=comment_column,
        preserve_extra_columns=preserve_extra_columns,
        strict_language_headers=strict_language_headers,
        resolve_placeholders=resolve_placeholders,
    )


def xlsx(
    document: Structure,
    original_filepath: Any,
    output_path: Any,
    *,
    target_locale: str | None = None,
    source_locale: str = "",
    header_mode: str = "auto",
    include_header_as_data: bool = False,
    source_column: str = "auto",
    target_column: str = "auto",
    target_columns: Any = None,
    id_column: str = "auto",
    status_column: str = "auto",
    comment_column: str = "auto",
    sheet_name: str = "",
    sheet_index: int = 0,
    preserve_extra_columns: bool = True,
    strict_language_headers: bool = True,
    resolve_placeholders: bool = True,
) -> None:
    _engine("regen_xlsx")(
        document,
        original_filepath,
        output_path,
        target_locale=target_locale,
        source_locale=source_locale,
        header_mode=header_mode,
        include_header_as_data=include_header_as_data,
        source_column=source_column,
        target_column=target_column,
        target_columns=target_columns,
        id_column=id_column,
        status_column=status_column,
        comment_column=comment_column,
        sheet_name=sheet_name,
        sheet_index=sheet_index,
        preserve_extra_columns=preserve_extra_columns,
        strict_language_headers=strict_language_headers,
        resolve_placeholders=resolve_placeholders,
    )


async def xlsx_async(
    document: Structure,
    original_filepath: Any,
    output_path: Any,
    *,
    target_locale: str | None = None,
    source_locale: str = "",
    header_mode: str = "auto",
    include_header_as_data: bool = False,
    source_column: str = "auto",
    target_column: str = "auto",
    target_columns: Any = None,
    id_column: str = "auto",
    status_column: str = "auto",
    comment_column: str = "auto",
    sheet_name: str = "",
    sheet_index: int = 0,
    preserve_extra_columns: bool = True,
    strict_language_headers: bool = True,
    resolve_placeholders: bool = True,
) -> None:
    await _engine("regen_xlsx_async")(
        document,
        original_filepath,
        output_path,
        target_locale=target_locale,
        source_locale=source_locale,
        header_mode=header_mode,
        include_header_as_data=include_header_as_data,
        source_column=source_column,
        target_column=target_column,
        target_columns=target_columns,
        id_column=id_column,
        status_column=status_column,
        comment_column=comment_column,
        sheet_name=sheet_name,
        sheet_index=sheet_index,
        preserve_extra_columns=preserve_extra_columns,
        strict_language_headers=strict_language_headers,
        resolve_placeholders=resolve_placeholders,
    )


def xliff(
    document: Structure,
    original_filepath: Any,
    output_path: Any,
    *,
    target_locale: str | None = None,
    resolve_placeholders: bool = True,
) -> None:
    _engine("regen_xliff")(
        document,
        original_filepath,
        output_path,
        target_locale=target_locale,
        resolve_placeholders=resolve_placeholders,
    )


async def xliff_async(
    document: Structure,
    original_filepath: Any,
    output_path: Any,
    *,
    target_locale: str | None = None,
    resolve_placeholders: bool = True,
) -> None:
    await _engine("regen_xliff_async")(
        document,
        original_filepath,
        output_path,
        target_locale=target_locale,
        resolve_placeholders=resolve_placeholders,
    )


def tmx(
    document: Structure,
    original_filepath: Any,
    output_path: Any,
    *,
    target_locale: str | None = None,
    resolve_placeholders: bool = True,
) -> None:
    _engine("regen_tmx")(
        document,
        original_filepath,
        output_path,
        target_locale=target_locale,
        resolve_placeholders=resolve_placeholders,
    )


async def tmx_async(
    document: Structure,
    original_filepath: Any,
    output_path: Any,
    *,
    target_locale: str | None = None,
    resolve_placeholders: bool = True,
) -> None:
    await _engine("regen_tmx_async")(
        document,
        original_filepath,
        output_path,
        target_locale=target_locale,
        resolve_placeholders=resolve_placeholders,
    )


def po(
    document: Structure,
    original_filepath: Any,
    output_path: Any,
    *,
    target_locale: str | None = None,
    resolve_placeholders: bool = True,
) -> None:
    _engine("regen_po")(
        document,
        original_filepath,
        output_path,
        target_locale=target_locale,
        resolve_placeholders=resolve_placeholders,
    )


async def po_async(
    document: Structure,
    original_filepath: Any,
    output_path: Any,
    *,
    target_locale: str | None = None,
    resolve_placeholders: bool = True,
) -> None:
    await _engine("regen_po_async")(
        document,
        original_filepath,
        output_path,
        target_locale=target_locale,
        resolve_placeholders=resolve_placeholders,
    )


def json_i18n(
    document: Structure,
    original_filepath: Any,
    output_path: Any,
    *,
    target_locale: str | None = None,
    indent: int = 2,
    resolve_placeholders: bool = True,
) -> None:
    _engine("regen_json_i18n")(
        document,
        original_filepath,
        output_path,
        target_locale=target_locale,
        indent=indent,
        resolve_placeholders=resolve_placeholders,
    )


async def json_i18n_async(
    document: Structure,
    original_filepath: Any,
    output_path: Any,
    *,
    target_locale: str | None = None,
    indent: int = 2,
    resolve_placeholders: bool = True,
) -> None:
    await _engine("regen_json_i18n_async")(
        document,
        original_filepath,
        output_path,
        target_locale=target_locale,
        indent=indent,
        resolve_placeholders=resolve_placeholders,
    )


def json(
    document: Structure,
    original_filepath: Any,
    output_path: Any,
    *,
    target_locale: str | None = None,
    indent: int = 2,
    resolve_placeholders: bool = True,
) -> None:
    json_i18n(
        document,
        original_filepath,
        output_path,
        target_locale=target_locale,
        indent=indent,
        resolve_placeholders=resolve_placeholders,
    )


async def json_async(
    document: Structure,
    original_filepath: Any,
    output_path: Any,
    *,
    target_locale: str | None = None,
    indent: int = 2,
    resolve_placeholders: bool = True,
) -> None:
    await json_i18n_async(
        document,
        original_filepath,
        output_path,
        target_locale=target_locale,
        indent=indent,
        resolve_placeholders=resolve_placeholders,
    )


def html(
    document: Structure,
    original_filepath: Any,
    output_path: Any,
    *,
    resolve_placeholders: bool = True,
) -> None:
    _engine("regen_html")(
        document,
        original_filepath,
        output_path,
        resolve_placeholders=resolve_placeholders,
    )


async def html_async(
    document: Structure,
    original_filepath: Any,
    output_path: Any,
    *,
    resolve_placeholders: bool = True,
) -> None:
    await _engine("regen_html_async")(
        document,
        original_filepath,
        output_path,
        resolve_placeholders=resolve_placeholders,
    )


def idml(
    document: Structure,
    original_filepath: Any,
    output_path: Any,
    *,
    resolve_placeholders: bool = True,
) -> None:
    _engine("regen_idml")(
        document,
        original_filepath,
        output_path,
        resolve_placeholders=resolve_placeholders,
    )


async def idml_async(
    document: Structure,
    original_filepath: Any,
    output_path: Any,
    *,
    resolve_placeholders: bool = True,
) -> None:
    await _engine("regen_idml_async")(
        document,
        original_filepath,
        output_path,
        resolve_placeholders=resolve_placeholders,
    )


def docx(
    document: Structure,
    original_filepath: Any,
    output_path: Any,
    *,
    target_locale: str | None = None,
    resolve_placeholders: bool = True,
) -> OfficeExportResult:
    result: OfficeExportResult = _engine("regen_docx")(
        document,
        original_filepath,
        output_path,
        target_locale=target_locale,
        resolve_placeholders=resolve_placeholders,
    )
    return result


async def docx_async(
    document: Structure,
    original_filepath: Any,
    output_path: Any,
    *,
    target_locale: str | None = None,
    resolve_placeholders: bool = True,
) -> OfficeExportResult:
    result = await _engine("regen_docx_async")(
        document,
        original_filepath,
        output_path,
        target_locale=target_locale,
        resolve_placeholders=resolve_placeholders,
    )
    return _export_result(result)


def pptx(
    document: Structure,
    original_filepath: Any,
    output_path: Any,
    *,
    target_locale: str | None = None,
    options: Any = None,
    resolve_placeholders: bool = True,
) -> OfficeExportResult:
    _check_export_options(options)
    result: OfficeExportResult = _engine("regen_pptx")(
        document,
        original_filepath,
        output_path,
        target_locale=target_locale,
        options=options,
        resolve_placeholders=resolve_placeholders,
    )
    return result


async def pptx_async(
    document: Structure,
    original_filepath: Any,
    output_path: Any,
    *,
    target_locale: str | None = None,
    options: Any = None,
    resolve_placeholders: bool = True,
) -> OfficeExportResult:
    _check_export_options(options)
    result = await _engine("regen_pptx_async")(
        document,
        original_filepath,
        output_path,
        target_locale=target_locale,
        options=options,
        resolve_placeholders=resolve_placeholders,
    )
    return _export_result(result)
