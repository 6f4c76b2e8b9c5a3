"""Writers of the package, one module per output format, and their entry points in one place.

Importing the package loads every writer module and binds each entry point as the very object
of its module. The classes `write`, `async_` and `from_json` group the writers by calling
style; each method checks its arguments, forwards them unchanged to one writer and returns
what that writer returns for DOCX and PPTX, None otherwise. Sibling modules never import from
the package itself, only from each other's module path.
"""

from __future__ import annotations

from pathlib import Path as Path
from typing import Any, TypeAlias

from vemra.data.structure import BaseStructure, StreamingStructure

# isort: off
# Bound module by module, in the order the package lists its writers.
from vemra.exporters.csv import export_csv, export_csv_async
from vemra.exporters.docx import export_docx, export_docx_async
from vemra.exporters.html import export_html, export_html_async
from vemra.exporters.idml import export_idml, export_idml_async
from vemra.exporters.json_i18n import export_json_i18n, export_json_i18n_async
from vemra.exporters.vemra import export_vemra, export_vemra_async
from vemra.exporters.po import export_po, export_po_async
from vemra.exporters.pptx import export_pptx, export_pptx_async
from vemra.exporters.regen import (
    regen_csv,
    regen_csv_async,
    regen_docx,
    regen_docx_async,
    regen_html,
    regen_html_async,
    regen_idml,
    regen_idml_async,
    regen_json_i18n,
    regen_json_i18n_async,
    regen_po,
    regen_po_async,
    regen_pptx,
    regen_pptx_async,
    regen_tmx,
    regen_tmx_async,
    regen_xliff,
    regen_xliff_async,
    regen_xlsx,
    regen_xlsx_async,
)
from vemra.exporters.tmx import export_tmx, export_tmx_async, export_tmx_from_json
from vemra.exporters.xliff import (
    export_xliff,
    export_xliff_async,
    export_xliff_from_json,
    export_xliff_from_json_async,
    export_xliff_targets,
    export_xliff_targets_async,
)
from vemra.exporters.xlsx import export_xlsx, export_xlsx_async
from vemra.office.backend import _checked_export_result
from vemra.office.models import DocumentSource as DocumentSource
from vemra.office.models import OfficeExportResult
from vemra.office.options import OfficeExportOptions
# isort: on

Structure: TypeAlias = BaseStructure | StreamingStructure


class write:
    """The blocking writers, one static method per output format."""

    @staticmethod
    def csv(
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
        column_order: tuple[str, ...] = (),
        resolve_placeholders: bool = True,
    ) -> None:
        export_csv(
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

    @staticmethod
    def html(
        document: Structure,
        filepath: Any,
        source_html: Any = None,
        *,
        resolve_placeholders: bool = True,
    ) -> None:
        export_html(document, filepath, source_html, resolve_placeholders=resolve_placeholders)

    @staticmethod
    def idml(
        document: Structure, filepath: Any, source_idml: Any, *, resolve_placeholders: bool = True
    ) -> None:
        export_idml(document, filepath, source_idml, resolve_placeholders=resolve_placeholders)

    @staticmethod
    def docx(
        document: Structure,
        filepath: Any,
        source_docx: Any = None,
        *,
        target_locale: str | None = None,
        options: OfficeExportOptions | None = None,
        resolve_placeholders: bool = True,
    ) -> OfficeExportResult:
        return export_docx(
            document,
            filepath,
            source_docx,
            target_locale=target_locale,
            options=options,
            resolve_placeholders=resolve_placeholders,
        )

    @staticmethod
    def json(
        document: Structure,
        filepath: Any,
        nested: bool = True,
        *,
        resolve_placeholders: bool = True,
    ) -> None:
        export_json_i18n(document, filepath, nested, resolve_placeholders=resolve_placeholders)

    @staticmethod
    def json_i18n(
        document: Structure,
        filepath: Any,
        nested: bool = True,
        *,
        resolve_placeholders: bool = True,
    ) -> None:
        export_json_i18n(document, filepath, nested, resolve_placeholders=resolve_placeholders)

    @staticmethod
    def vemra(document: Structure, filepath: Any, *, resolve_placeholders: bool = True) -> None:
        export_vemra(document, filepath, resolve_placeholders=resolve_placeholders)

    @staticmethod
    def po(document: Structure, filepath: Any, *, resolve_placeholders: bool = True) -> None:
        export_po(document, filepath, resolve_placeholders=resolve_placeholders)

    @staticmethod
    def pptx(
        document: Structure,
        filepath: Any,
        source_pptx: Any = None,
        *,
        target_locale: str | None = None,
        options: OfficeExportOptions | None = None,
        resolve_placeholders: bool = True,
    ) -> OfficeExportResult:
        return export_pptx(
            document,
            filepath,
            source_pptx,
            target_locale=target_locale,
            options=options,
            resolve_placeholders=resolve_placeholders,
        )

    @staticmethod
    def tmx(document: Structure, filepath: Any, *, resolve_placeholders: bool = True) -> None:
        export_tmx(document, filepath, resolve_placeholders=resolve_placeholders)

    @staticmethod
    def xliff(
        document: Structure,
        filepath: Any,
        *,
        group_by_resource: bool = False,
        resolve_placeholders: bool = True,
    ) -> None:
        export_xliff(
            document,
            filepath,
            group_by_resource=group_by_resource,
            resolve_placeholders=resolve_placeholders,
        )

    @staticmethod
    def xliff_targets(
        documents: dict[Any, Any],
        filepath: Any,
        *,
        group_by_resource: bool = False,
        resolve_placeholders: bool = True,
    ) -> None:
        export_xliff_targets(
            documents,
            filepath,
            group_by_resource=group_by_resource,
            resolve_placeholders=resolve_placeholders,
        )

    @staticmethod
    def xlsx(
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
        column_order: tuple[str, ...] = (),
        resolve_placeholders: bool = True,
    ) -> None:
        export_xlsx(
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


class async_:
    """The writers as coroutine functions: each awaits its format's asynchronous writer in the
    caller's own task, which runs the writing on a worker thread and stops it when the task is
    cancelled."""

    @staticmethod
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
        column_order: tuple[str, ...] = (),
        resolve_placeholders: bool = True,
    ) -> None:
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

    @staticmethod
    async def html(
        document: Structure,
        filepath: Any,
        source_html: Any = None,
        *,
        resolve_placeholders: bool = True,
    ) -> None:
        await export_html_async(
            document, filepath, source_html, resolve_placeholders=resolve_placeholders
        )

    @staticmethod
    async def idml(
        document: Structure, filepath: Any, source_idml: Any, *, resolve_placeholders: bool = True
    ) -> None:
        await export_idml_async(
            document, filepath, source_idml, resolve_placeholders=resolve_placeholders
        )

    @staticmethod
    async def docx(
        document: Structure,
        filepath: Any,
        source_docx: Any = None,
        *,
        target_locale: str | None = None,
        options: OfficeExportOptions | None = None,
        resolve_placeholders: bool = True,
    ) -> OfficeExportResult:
        result: object = await export_docx_async(
            document,
            filepath,
            source_docx,
            target_locale=target_locale,
            options=options,
            resolve_placeholders=resolve_placeholders,
        )
        return _checked_export_result(result)

    @staticmethod
    async def json(
        document: Structure,
        filepath: Any,
        nested: bool = True,
        *,
        resolve_placeholders: bool = True,
    ) -> None:
        await export_json_i18n_async(
            document, filepath, nested, resolve_placeholders=resolve_placeholders
        )

    @staticmethod
    async def json_i18n(
        document: Structure,
        filepath: Any,
        nested: bool = True,
        *,
        resolve_placeholders: bool = True,
    ) -> None:
        await export_json_i18n_async(
            document, filepath, nested, resolve_placeholders=resolve_placeholders
        )

    @staticmethod
    async def vemra(
        document: Structure, filepath: Any, *, resolve_placeholders: bool = True
    ) -> None:
        await export_vemra_async(document, filepath, resolve_placeholders=resolve_placeholders)

    @staticmethod
    async def po(document: Structure, filepath: Any, *, resolve_placeholders: bool = True) -> None:
        await export_po_async(document, filepath, resolve_placeholders=resolve_placeholders)

    @staticmethod
    async def pptx(
        document: Structure,
        filepath: Any,
        source_pptx: Any = None,
        *,
        target_locale: str | None = None,
        options: OfficeExportOptions | None = None,
        resolve_placeholders: bool = True,
    ) -> OfficeExportResult:
        result: object = await export_pptx_async(
            document,
            filepath,
            source_pptx,
            target_locale=target_locale,
            options=options,
            resolve_placeholders=resolve_placeholders,
        )
        return _checked_export_result(result)

    @staticmethod
    async def tmx(document: Structure, filepath: Any, *, resolve_placeholders: bool = True) -> None:
        await export_tmx_async(document, filepath, resolve_placeholders=resolve_placeholders)

    @staticmethod
    async def xliff(
        document: Structure,
        filepath: Any,
        *,
        group_by_resource: bool = False,
        resolve_placeholders: bool = True,
    ) -> None:
        await export_xliff_async(
            document,
            filepath,
            group_by_resource=group_by_resource,
            resolve_placeholders=resolve_placeholders,
        )

    @staticmethod
    async def xliff_targets(
        documents: dict[Any, Any],
        filepath: Any,
        *,
        group_by_resource: bool = False,
        resolve_placeholders: bool = True,
    ) -> None:
        await export_xliff_targets_async(
            documents,
            filepath,
            group_by_resource=group_by_resource,
            resolve_placeholders=resolve_placeholders,
        )

    @staticmethod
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
        column_order: tuple[str, ...] = (),
        resolve_placeholders: bool = True,
    ) -> None:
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


class from_json:
    """Conversions of a whole-document JSON file, read as a stream, to TMX or XLIFF."""

    @staticmethod
    def tmx(source_json: Any, target_tmx: Any, *, resolve_placeholders: bool = True) -> None:
        export_tmx_from_json(source_json, target_tmx, resolve_placeholders=resolve_placeholders)

    @staticmethod
    def xliff(source_json: Any, target_xliff: Any, *, resolve_placeholders: bool = True) -> None:
        export_xliff_from_json(source_json, target_xliff, resolve_placeholders=resolve_placeholders)

    @staticmethod
    async def xliff_async(
        source_json: Any, target_xliff: Any, *, resolve_placeholders: bool = True
    ) -> None:
        await export_xliff_from_json_async(
            source_json, target_xliff, resolve_placeholders=resolve_placeholders
        )


__all__ = [
    "async_",
    "export_csv",
    "export_csv_async",
    "export_docx",
    "export_docx_async",
    "export_html",
    "export_html_async",
    "export_idml",
    "export_idml_async",
    "export_json_i18n",
    "export_json_i18n_async",
    "export_vemra",
    "export_vemra_async",
    "export_po",
    "export_po_async",
    "export_pptx",
    "export_pptx_async",
    "export_tmx",
    "export_tmx_async",
    "export_tmx_from_json",
    "export_xliff",
    "export_xliff_async",
    "export_xliff_from_json",
    "export_xliff_from_json_async",
    "export_xliff_targets",
    "export_xliff_targets_async",
    "export_xlsx",
    "export_xlsx_async",
    "from_json",
    "regen_csv",
    "regen_csv_async",
    "regen_docx",
    "regen_docx_async",
    "regen_html",
    "regen_html_async",
    "regen_idml",
    "regen_idml_async",
    "regen_json_i18n",
    "regen_json_i18n_async",
    "regen_po",
    "regen_po_async",
    "regen_pptx",
    "regen_pptx_async",
    "regen_tmx",
    "regen_tmx_async",
    "regen_xliff",
    "regen_xliff_async",
    "regen_xlsx",
    "regen_xlsx_async",
    "write",
]
