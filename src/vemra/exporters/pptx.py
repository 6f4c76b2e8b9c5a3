"""The PPTX writer: a document's translations written into a copy of its source package
through the Office backend."""

from __future__ import annotations

from typing import Any

from vemra.data.structure import BaseStructure, StreamingStructure
from vemra.office import export_pptx as _export_pptx
from vemra.office import export_pptx_async as _export_pptx_async
from vemra.office.backend import _checked_export_result, _export_signature
from vemra.office.models import OfficeExportResult
from vemra.office.options import OfficeExportOptions

__all__ = ["export_pptx", "export_pptx_async"]


def export_pptx(
    document: BaseStructure | StreamingStructure,
    filepath: Any,
    source_pptx: Any = None,
    *,
    target_locale: str | None = None,
    options: OfficeExportOptions | None = None,
    resolve_placeholders: bool = True,
) -> OfficeExportResult:
    return _export_pptx(
        document,
        filepath,
        source_pptx=source_pptx,
        target_locale=target_locale,
        options=options,
        resolve_placeholders=resolve_placeholders,
    )


async def export_pptx_async(
    document: BaseStructure | StreamingStructure,
    filepath: Any,
    source_pptx: Any = None,
    *,
    target_locale: str | None = None,
    options: OfficeExportOptions | None = None,
    resolve_placeholders: bool = True,
) -> OfficeExportResult:
    result: object = await _export_pptx_async(
        document,
        filepath,
        source_pptx=source_pptx,
        target_locale=target_locale,
        options=options,
        resolve_placeholders=resolve_placeholders,
    )
    return _checked_export_result(result)


# A compiled coroutine function reports no parameters of its own; introspection reads these.
setattr(  # noqa: B010
    export_pptx_async,
    "__signature__",
    _export_signature("filepath", "source_pptx", positional_source=True),
)
