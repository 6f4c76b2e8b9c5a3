"""The DOCX writer: a document's translations written into a copy of its source package
through the Office backend."""

from __future__ import annotations

from typing import Any

from vemra.data.structure import BaseStructure, StreamingStructure
from vemra.office import export_docx as _export_docx
from vemra.office import export_docx_async as _export_docx_async
from vemra.office.backend import _checked_export_result, _export_signature
from vemra.office.models import OfficeExportResult
from vemra.office.options import OfficeExportOptions

__all__ = ["export_docx", "export_docx_async"]


def export_docx(
    document: BaseStructure | StreamingStructure,
    filepath: Any,
    source_docx: Any = None,
    *,
    target_locale: str | None = None,
    options: OfficeExportOptions | None = None,
    resolve_placeholders: bool = True,
) -> OfficeExportResult:
    return _export_docx(
        document,
        filepath,
        source_docx=source_docx,
        target_locale=target_locale,
        options=options,
        resolve_placeholders=resolve_placeholders,
    )


async def export_docx_async(
    document: BaseStructure | StreamingStructure,
    filepath: Any,
    source_docx: Any = None,
    *,
    target_locale: str | None = None,
    options: OfficeExportOptions | None = None,
    resolve_placeholders: bool = True,
) -> OfficeExportResult:
    result: object = await _export_docx_async(
        document,
        filepath,
        source_docx=source_docx,
        target_locale=target_locale,
        options=options,
        resolve_placeholders=resolve_placeholders,
    )
    return _checked_export_result(result)


# A compiled coroutine function reports no parameters of its own; introspection reads these.
setattr(  # noqa: B010
    export_docx_async,
    "__signature__",
    _export_signature("filepath", "source_docx", positional_source=True),
)
