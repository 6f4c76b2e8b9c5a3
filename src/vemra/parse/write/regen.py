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
    """Writes a copy of the CSV table `original_filepath` to `output_path` with the translations.

    The column options are those the table was read with (see `vemra.parse.csv`), so that the
    translations land in its target columns; every other cell is kept. `document` is a
    `BaseStructure` or a `StreamingStructure`; `target_locale` names the locale whose translations
    are written (None: the document's own); `resolve_placeholders` turns `{VEMRA_Pn}` tokens back
    into what they stand for. `output_path` is written atomically, owner-only (0600); the original
    is only read."""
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
    """Coroutine: regenerates a CSV table with a document's translations.

    It does what `csv` does, with the same arguments, on a worker thread, and evaluates to None;
    cancelling the awaiting task stops it and leaves the output untouched."""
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
    """Writes a copy of the XLSX workbook `original_filepath` with the translations.

    The copy is written to `output_path`. The translations go into the selected worksheet
    (`sheet_name`, else `sheet_index`). The column options are those the table was read with (see
    `vemra.parse.csv`), so that the translations land in its target columns; every other cell is
    kept. `document` is a `BaseStructure` or a `StreamingStructure`; `target_locale` names the
    locale whose translations are written (None: the document's own); `resolve_placeholders` turns
    `{VEMRA_Pn}` tokens back into what they stand for. `output_path` is written atomically,
    owner-only (0600); the original is only read."""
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
    """Coroutine: regenerates an XLSX workbook with a document's translations.

    It does what `xlsx` does, with the same arguments, on a worker thread, and evaluates to None;
    cancelling the awaiting task stops it and leaves the output untouched."""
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
    """Writes a copy of the XLIFF file `original_filepath` to `output_path` with the translations.

    The translations go into its targets; everything else stays as the original has it. `document`
    is a `BaseStructure` or a `StreamingStructure`; `target_locale` names the locale whose
    translations are written (None: the document's own); `resolve_placeholders` turns `{VEMRA_Pn}`
    tokens back into what they stand for. `output_path` is written atomically, owner-only (0600);
    the original is only read."""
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
    """Coroutine: regenerates an XLIFF file with a document's translations.

    It does what `xliff` does, with the same arguments, on a worker thread, and evaluates to None;
    cancelling the awaiting task stops it and leaves the output untouched."""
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
    """Writes a copy of the TMX file `original_filepath` to `output_path` with the translations.

    The translations go into its target variants; everything else stays as the original has it.
    `document` is a `BaseStructure` or a `StreamingStructure`; `target_locale` names the locale
    whose translations are written (None: the document's own); `resolve_placeholders` turns
    `{VEMRA_Pn}` tokens back into what they stand for. `output_path` is written atomically,
    owner-only (0600); the original is only read."""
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
    """Coroutine: regenerates a TMX file with a document's translations.

    It does what `tmx` does, with the same arguments, on a worker thread, and evaluates to None;
    cancelling the awaiting task stops it and leaves the output untouched."""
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
    """Writes a copy of the PO file `original_filepath` to `output_path` with the translations.

    The translations go into its msgstr lines, every other line as the original has it. `document`
    is a `BaseStructure` or a `StreamingStructure`; `target_locale` names the locale whose
    translations are written (None: the document's own); `resolve_placeholders` turns `{VEMRA_Pn}`
    tokens back into what they stand for. `output_path` is written atomically, owner-only (0600);
    the original is only read."""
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
    """Coroutine: regenerates a PO file with a document's translations.

    It does what `po` does, with the same arguments, on a worker thread, and evaluates to None;
    cancelling the awaiting task stops it and leaves the output untouched."""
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
    """Writes a copy of the JSON i18n file `original_filepath` with the translations.

    The copy is written to `output_path`. The translations go into its string values, in the
    original's layout; `indent` is the indentation of the written JSON. `document` is a
    `BaseStructure` or a `StreamingStructure`; `target_locale` names the locale whose translations
    are written (None: the document's own); `resolve_placeholders` turns `{VEMRA_Pn}` tokens back
    into what they stand for. `output_path` is written atomically, owner-only (0600); the original
    is only read."""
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
    """Coroutine: regenerates a JSON i18n file with a document's translations.

    It does what `json_i18n` does, with the same arguments, on a worker thread, and evaluates to
    None; cancelling the awaiting task stops it and leaves the output untouched."""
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
    """Writes a copy of a JSON i18n file with the translations, as `json_i18n` does.

    The arguments are those of `json_i18n`."""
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
    """Coroutine: regenerates a JSON i18n file with a document's translations.

    It does what `json` does, with the same arguments, on a worker thread, and evaluates to None;
    cancelling the awaiting task stops it and leaves the output untouched."""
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
    """Writes a copy of the HTML page `original_filepath` to `output_path` with the translations.

    A document that lists target locales but selects none gives one page per locale in the directory
    `output_path`. `document` is a `BaseStructure` or a `StreamingStructure`; `resolve_placeholders`
    turns `{VEMRA_Pn}` tokens back into what they stand for. The output is written atomically,
    owner-only (0600); the original is only read."""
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
    """Coroutine: regenerates an HTML page with a document's translations.

    It does what `html` does, with the same arguments, on a worker thread, and evaluates to None;
    cancelling the awaiting task stops it and leaves the output untouched."""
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
    """Writes a copy of the IDML package `original_filepath` to `output_path` with the translations.

    The translations go into its stories; a document that lists target locales but selects none
    gives one package per locale in the directory `output_path`. `document` is a `BaseStructure` or
    a `StreamingStructure`; `resolve_placeholders` turns `{VEMRA_Pn}` tokens back into what they
    stand for. The output is written atomically, owner-only (0600); the original is only read."""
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
    """Coroutine: regenerates an IDML package with a document's translations.

    It does what `idml` does, with the same arguments, on a worker thread, and evaluates to None;
    cancelling the awaiting task stops it and leaves the output untouched."""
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
    """Writes a copy of the DOCX package `original_filepath` to `output_path` with the translations.

    Returns the `OfficeExportResult`. `original_filepath` is a path or the package's bytes (empty:
    the file the document's "source_file" extension names); the default Office export options apply.
    `document` is a `BaseStructure` or a `StreamingStructure`; `target_locale` names the locale
    whose translations are written (None: the document's own); `resolve_placeholders` turns
    `{VEMRA_Pn}` tokens back into what they stand for. `output_path` is written atomically,
    owner-only (0600); the original is only read. Raises the Office errors (`OfficeError` and its
    subclasses)."""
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
    """Coroutine: regenerates a DOCX package with a document's translations.

    It does what `docx` does, with the same arguments, on a worker thread, and evaluates to the
    `OfficeExportResult`; cancelling the awaiting task stops it and leaves the output untouched."""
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
    """Writes a copy of the PPTX package `original_filepath` to `output_path` with the translations.

    Returns the `OfficeExportResult`. `original_filepath` is a path or the package's bytes (empty:
    the file the document's "source_file" extension names); `options` (an `OfficeExportOptions`)
    tunes the Office writer. `document` is a `BaseStructure` or a `StreamingStructure`;
    `target_locale` names the locale whose translations are written (None: the document's own);
    `resolve_placeholders` turns `{VEMRA_Pn}` tokens back into what they stand for. `output_path` is
    written atomically, owner-only (0600); the original is only read. Raises `TypeError` for options
    of another type and the Office errors (`OfficeError` and its subclasses)."""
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
    """Coroutine: regenerates a PPTX package with a document's translations.

    It does what `pptx` does, with the same arguments, on a worker thread, and evaluates to the
    `OfficeExportResult`; cancelling the awaiting task stops it and leaves the output untouched."""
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
