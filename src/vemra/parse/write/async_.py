"""The coroutine writers: one per output format, with the parameters and defaults of their
blocking twins in `vemra.parse.write`. Each checks its arguments at the call and, when it first
runs, awaits its format's asynchronous exporter with them unchanged (no task, thread or queue in
between), evaluating to None, or for DOCX and PPTX to the exporter's `OfficeExportResult`.

The exporters are imported by the first coroutine that runs."""

from __future__ import annotations

from typing import TYPE_CHECKING, Any, TypeAlias

from vemra.core.checks import wrong_type
from vemra.data.structure import BaseStructure, StreamingStructure

if TYPE_CHECKING:
    from vemra.office.models import OfficeExportResult

__all__ = [
    "csv",
    "docx",
    "html",
    "idml",
    "json",
    "json_i18n",
    "vemra",
    "po",
    "pptx",
    "tmx",
    "xliff",
    "xlsx",
]

Structure: TypeAlias = BaseStructure | StreamingStructure


async def csv(
    document: Structure,
    filepath: Any,
    *,
    header_style: str = "generic",
    write_header: bool = True,
    source_column_name: str = "",
    target_column_name: str = "",
    include_id: bool = True,
    include_status: bool = True,
    include_comment: bool = True,
    include_target: bool = True,
    column_order: tuple[Any, ...] = (),
    resolve_placeholders: bool = True,
) -> None:
    """Coroutine: writes a document as a CSV table.

    It writes as `vemra.parse.write.csv` does, with the same arguments. The arguments are checked at
    the call; awaited, it runs the writer on a worker thread and evaluates to None. Cancelling the
    awaiting task stops the writer and leaves the target untouched (the cancellation is re-raised
    once the worker has stopped)."""
    from vemra.exporters.csv import export_csv_async

    await export_csv_async(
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


async def xlsx(
    document: Structure,
    filepath: Any,
    *,
    header_style: str = "generic",
    write_header: bool = True,
    source_column_name: str = "",
    target_column_name: str = "",
    include_id: bool = True,
    include_status: bool = True,
    include_comment: bool = True,
    include_target: bool = True,
    column_order: tuple[Any, ...] = (),
    resolve_placeholders: bool = True,
) -> None:
    """Coroutine: writes a document as an XLSX workbook.

    It writes as `vemra.parse.write.xlsx` does, with the same arguments. The arguments are checked
    at the call; awaited, it runs the writer on a worker thread and evaluates to None. Cancelling
    the awaiting task stops the writer and leaves the target untouched (the cancellation is
    re-raised once the worker has stopped)."""
    from vemra.exporters.xlsx import export_xlsx_async

    await export_xlsx_async(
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


async def tmx(
    document: Structure,
    filepath: Any,
    *,
    resolve_placeholders: bool = True,
) -> None:
    """Coroutine: writes a document as a TMX 1.4 file.

    It writes as `vemra.parse.write.tmx` does, with the same arguments. The arguments are checked at
    the call; awaited, it runs the writer on a worker thread and evaluates to None. Cancelling the
    awaiting task stops the writer and leaves the target untouched (the cancellation is re-raised
    once the worker has stopped)."""
    from vemra.exporters.tmx import export_tmx_async

    await export_tmx_async(
        document,
        filepath,
        resolve_placeholders=resolve_placeholders,
    )


async def xliff(
    document: Structure,
    filepath: Any,
    *,
    group_by_resource: bool = False,
    resolve_placeholders: bool = True,
) -> None:
    """Coroutine: writes a document as one XLIFF 1.2 file.

    It writes as `vemra.parse.write.xliff` does, with the same arguments. The arguments are checked
    at the call; awaited, it runs the writer on a worker thread and evaluates to None. Cancelling
    the awaiting task stops the writer and leaves the target untouched (the cancellation is
    re-raised once the worker has stopped)."""
    from vemra.exporters.xliff import export_xliff_async

    await export_xliff_async(
        document,
        filepath,
        group_by_resource=group_by_resource,
        resolve_placeholders=resolve_placeholders,
    )


async def html(
    document: Structure,
    filepath: Any,
    source_html: Any = None,
    *,
    resolve_placeholders: bool = True,
) -> None:
    """Coroutine: writes the translations of a document as HTML.

    It writes as `vemra.parse.write.html` does, with the same arguments. The arguments are checked
    at the call; awaited, it runs the writer on a worker thread and evaluates to None. Cancelling
    the awaiting task stops the writer and leaves the target untouched (the cancellation is
    re-raised once the worker has stopped)."""
    from vemra.exporters.html import export_html_async

    await export_html_async(
        document,
        filepath,
        source_html,
        resolve_placeholders=resolve_placeholders,
    )


async def po(
    document: Structure,
    filepath: Any,
    *,
    resolve_placeholders: bool = True,
) -> None:
    """Coroutine: writes a document as a gettext PO file.

    It writes as `vemra.parse.write.po` does, with the same arguments. The arguments are checked at
    the call; awaited, it runs the writer on a worker thread and evaluates to None. Cancelling the
    awaiting task stops the writer and leaves the target untouched (the cancellation is re-raised
    once the worker has stopped)."""
    from vemra.exporters.po import export_po_async

    await export_po_async(
        document,
        filepath,
        resolve_placeholders=resolve_placeholders,
    )


async def json(
    document: Structure,
    filepath: Any,
    nested: bool = True,
    *,
    resolve_placeholders: bool = True,
) -> None:
    """Coroutine: writes a document as JSON i18n.

    It writes as `vemra.parse.write.json` does, with the same arguments. The arguments are checked
    at the call; awaited, it runs the writer on a worker thread and evaluates to None. Cancelling
    the awaiting task stops the writer and leaves the target untouched (the cancellation is
    re-raised once the worker has stopped)."""
    from vemra.exporters.json_i18n import export_json_i18n_async

    await export_json_i18n_async(
        document,
        filepath,
        nested,
        resolve_placeholders=resolve_placeholders,
    )


async def json_i18n(
    document: Structure,
    filepath: Any,
    nested: bool = True,
    *,
    resolve_placeholders: bool = True,
) -> None:
    """Coroutine: writes a document as JSON i18n.

    It writes as `vemra.parse.write.json_i18n` does, with the same arguments. The arguments are
    checked at the call; awaited, it runs the writer on a worker thread and evaluates to None.
    Cancelling the awaiting task stops the writer and leaves the target untouched (the cancellation
    is re-raised once the worker has stopped)."""
    from vemra.exporters.json_i18n import export_json_i18n_async

    await export_json_i18n_async(
        document,
        filepath,
        nested,
        resolve_placeholders=resolve_placeholders,
    )


async def vemra(
    document: Structure,
    filepath: Any,
    *,
    resolve_placeholders: bool = True,
) -> None:
    """Coroutine: writes a document in the package's own line format.

    It writes as `vemra.parse.write.vemra` does, with the same arguments. The arguments are checked
    at the call; awaited, it runs the writer on a worker thread and evaluates to None. Cancelling
    the awaiting task stops the writer and leaves the target untouched (the cancellation is
    re-raised once the worker has stopped)."""
    from vemra.exporters.vemra import export_vemra_async

    await export_vemra_async(
        document,
        filepath,
        resolve_placeholders=resolve_placeholders,
    )


async def idml(
    document: Structure,
    filepath: Any,
    source_idml: Any,
    *,
    resolve_placeholders: bool = True,
) -> None:
    """Coroutine: writes the translations of a document into an IDML package.

    It writes as `vemra.parse.write.idml` does, with the same arguments. The arguments are checked
    at the call; awaited, it runs the writer on a worker thread and evaluates to None. Cancelling
    the awaiting task stops the writer and leaves the target untouched (the cancellation is
    re-raised once the worker has stopped)."""
    from vemra.exporters.idml import export_idml_async

    await export_idml_async(
        document,
        filepath,
        source_idml,
        resolve_placeholders=resolve_placeholders,
    )


async def docx(
    document: Structure,
    filepath: Any,
    source_docx: Any = None,
    *,
    target_locale: str | None = None,
    options: Any = None,
    resolve_placeholders: bool = True,
) -> OfficeExportResult:
    """Coroutine: writes the translations of a document into a DOCX package.

    It writes as `vemra.parse.write.docx` does, with the same arguments. The arguments are checked
    at the call; awaited, it runs the writer on a worker thread and evaluates to the
    `OfficeExportResult`. Cancelling the awaiting task stops the writer and leaves the target
    untouched (the cancellation is re-raised once the worker has stopped)."""
    _check_export_options(options)
    from vemra.exporters.docx import export_docx_async

    result = await export_docx_async(
        document,
        filepath,
        source_docx,
        target_locale=target_locale,
        options=options,
        resolve_placeholders=resolve_placeholders,
    )
    return _export_result(result)


async def pptx(
    document: Structure,
    filepath: Any,
    source_pptx: Any = None,
    *,
    target_locale: str | None = None,
    options: Any = None,
    resolve_placeholders: bool = True,
) -> OfficeExportResult:
    """Coroutine: writes the translations of a document into a PPTX package.

    It writes as `vemra.parse.write.pptx` does, with the same arguments. The arguments are checked
    at the call; awaited, it runs the writer on a worker thread and evaluates to the
    `OfficeExportResult`. Cancelling the awaiting task stops the writer and leaves the target
    untouched (the cancellation is re-raised once the worker has stopped)."""
    _check_export_options(options)
    from vemra.exporters.pptx import export_pptx_async

    result = await export_pptx_async(
        document,
        filepath,
        source_pptx,
        target_locale=target_locale,
        options=options,
        resolve_placeholders=resolve_placeholders,
    )
    return _export_result(result)


def _check_export_options(options: object) -> None:
    """The Office writing options, exactly an `OfficeExportOptions` or None (the blocking writers
    check with it too); the Office options module is loaded only by a call that passes some."""
    if options is None:
        return
    from vemra.office.options import OfficeExportOptions

    if type(options) is not OfficeExportOptions:
        raise wrong_type("vemra.office.options.OfficeExportOptions or None", options)


def _export_result(result: object) -> OfficeExportResult:
    """What an Office exporter returned, passed on only when it is its result record."""
    from vemra.office.models import OfficeExportResult

    if type(result) is not OfficeExportResult:
        raise wrong_type("vemra.office.models.OfficeExportResult", result)
    return result
