"""Blocking entry to writing: twelve writers, one per output format. Each checks its arguments,
fills its defaults and hands every argument to its format's export function, imported at the
first call, returning None, or for DOCX and PPTX the exporter's `OfficeExportResult`.

`json` and `json_i18n` are one writer under two names. `regen` holds the regeneration writers,
`async_` the coroutine twins."""

from __future__ import annotations

from typing import TYPE_CHECKING, Any, TypeAlias

from vemra.data.structure import BaseStructure as BaseStructure
from vemra.data.structure import StreamingStructure as StreamingStructure
from vemra.parse.write import async_ as async_
from vemra.parse.write import regen as regen
from vemra.parse.write.async_ import _check_export_options

if TYPE_CHECKING:
    from vemra.office.models import OfficeExportResult

Structure: TypeAlias = BaseStructure | StreamingStructure

__all__ = [
    "async_",
    "csv",
    "docx",
    "html",
    "idml",
    "json",
    "json_i18n",
    "vemra",
    "po",
    "pptx",
    "regen",
    "tmx",
    "xliff",
    "xlsx",
]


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
    column_order: tuple[Any, ...] = (),
    resolve_placeholders: bool = True,
) -> None:
    """Writes a document as a CSV table, one row per unit.

    With several target locales there is one target column per locale. `header_style` "generic"
    names the columns id, source, target (target_fr, ...), status and comment, "locale" names source
    and targets by their locale codes; `source_column_name` and `target_column_name` override the
    names, the `include_*` flags leave optional columns out, and `column_order` gives the columns'
    order by name. `document` is a `BaseStructure` or a `StreamingStructure`. `resolve_placeholders`
    turns `{VEMRA_Pn}` tokens back into the placeholders and inline codes they stand for (False
    keeps them as literal text). The file is written atomically, owner-only (0600): a failure leaves
    no partial file and the target untouched. Raises `ValueError` for an unknown header style."""
    from vemra.exporters.csv import export_csv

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
    column_order: tuple[Any, ...] = (),
    resolve_placeholders: bool = True,
) -> None:
    """Writes a document as an XLSX workbook of one worksheet, one row per unit.

    The columns, the options and the errors are those of `csv`; the file is written atomically,
    owner-only (0600)."""
    from vemra.exporters.xlsx import export_xlsx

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


def tmx(
    document: Structure,
    filepath: Any,
    *,
    resolve_placeholders: bool = True,
) -> None:
    """Writes a document as a TMX 1.4 file, every target locale in each unit.

    `document` is a `BaseStructure` or a `StreamingStructure`. `resolve_placeholders` turns
    `{VEMRA_Pn}` tokens back into the placeholders and inline codes they stand for (False keeps them
    as literal text). The file is written atomically, owner-only (0600): a failure leaves no partial
    file and the target untouched."""
    from vemra.exporters.tmx import export_tmx

    export_tmx(
        document,
        filepath,
        resolve_placeholders=resolve_placeholders,
    )


def xliff(
    document: Structure,
    filepath: Any,
    *,
    group_by_resource: bool = False,
    resolve_placeholders: bool = True,
) -> None:
    """Writes a document as one XLIFF 1.2 file.

    There is one file element for the selected target locale, else one per target locale the
    document names, or with `group_by_resource` one per run of units of one resource. `document` is
    a `BaseStructure` or a `StreamingStructure`. `resolve_placeholders` turns `{VEMRA_Pn}` tokens
    back into the placeholders and inline codes they stand for (False keeps them as literal text).
    The file is written atomically, owner-only (0600): a failure leaves no partial file and the
    target untouched."""
    from vemra.exporters.xliff import export_xliff

    export_xliff(
        document,
        filepath,
        group_by_resource=group_by_resource,
        resolve_placeholders=resolve_placeholders,
    )


def html(
    document: Structure,
    filepath: Any,
    source_html: Any = None,
    *,
    resolve_placeholders: bool = True,
) -> None:
    """Writes the translations of a document as HTML.

    They go into the structure of `source_html` (the original page's path) when it is given, else
    into a minimal page. A document that lists target locales but selects none is written as one
    file per locale in the directory `filepath`. `document` is a `BaseStructure` or a
    `StreamingStructure`. `resolve_placeholders` turns `{VEMRA_Pn}` tokens back into the
    placeholders and inline codes they stand for (False keeps them as literal text). The file is
    written atomically, owner-only (0600): a failure leaves no partial file and the target
    untouched."""
    from vemra.exporters.html import export_html

    export_html(
        document,
        filepath,
        source_html,
        resolve_placeholders=resolve_placeholders,
    )


def po(
    document: Structure,
    filepath: Any,
    *,
    resolve_placeholders: bool = True,
) -> None:
    """Writes a document as a gettext PO file.

    A document that lists target locales but selects none is written as one file per locale in the
    directory `filepath`. `document` is a `BaseStructure` or a `StreamingStructure`.
    `resolve_placeholders` turns `{VEMRA_Pn}` tokens back into the placeholders and inline codes
    they stand for (False keeps them as literal text). The file is written atomically, owner-only
    (0600): a failure leaves no partial file and the target untouched."""
    from vemra.exporters.po import export_po

    export_po(
        document,
        filepath,
        resolve_placeholders=resolve_placeholders,
    )


def json(
    document: Structure,
    filepath: Any,
    nested: bool = True,
    *,
    resolve_placeholders: bool = True,
) -> None:
    """Writes a document as JSON i18n, exactly as `json_i18n` does, with the same arguments."""
    from vemra.exporters.json_i18n import export_json_i18n

    export_json_i18n(
        document,
        filepath,
        nested,
        resolve_placeholders=resolve_placeholders,
    )


def json_i18n(
    document: Structure,
    filepath: Any,
    nested: bool = True,
    *,
    resolve_placeholders: bool = True,
) -> None:
    """Writes a document as JSON i18n, nested or with flat keys.

    `nested` writes dotted unit ids as nested objects, False as flat keys. A document that lists
    target locales but selects none is written as one file per locale in the directory `filepath`.
    `document` is a `BaseStructure` or a `StreamingStructure`. `resolve_placeholders` turns
    `{VEMRA_Pn}` tokens back into the placeholders and inline codes they stand for (False keeps them
    as literal text). The file is written atomically, owner-only (0600): a failure leaves no partial
    file and the target untouched."""
    from vemra.exporters.json_i18n import export_json_i18n

    export_json_i18n(
        document,
        filepath,
        nested,
        resolve_placeholders=resolve_placeholders,
    )


def vemra(
    document: Structure,
    filepath: Any,
    *,
    resolve_placeholders: bool = True,
) -> None:
    """Writes a document in the package's own `.vemra` line format.

    `document` is a `BaseStructure` or a `StreamingStructure`; `resolve_placeholders` is as for the
    other writers. The file replaces the target only once it is complete; an existing file keeps its
    mode, a new one gets the umask's."""
    from vemra.exporters.vemra import export_vemra

    export_vemra(
        document,
        filepath,
        resolve_placeholders=resolve_placeholders,
    )


def idml(
    document: Structure,
    filepath: Any,
    source_idml: Any,
    *,
    resolve_placeholders: bool = True,
) -> None:
    """Writes the translations of a document into a copy of the IDML package `source_idml`.

    A document that lists target locales but selects none is written as one package per locale in
    the directory `filepath`. `document` is a `BaseStructure` or a `StreamingStructure`.
    `resolve_placeholders` turns `{VEMRA_Pn}` tokens back into the placeholders and inline codes
    they stand for (False keeps them as literal text). The file is written atomically, owner-only
    (0600): a failure leaves no partial file and the target untouched."""
    from vemra.exporters.idml import export_idml

    export_idml(
        document,
        filepath,
        source_idml,
        resolve_placeholders=resolve_placeholders,
    )


def docx(
    document: Structure,
    filepath: Any,
    source_docx: Any = None,
    *,
    target_locale: str | None = None,
    options: Any = None,
    resolve_placeholders: bool = True,
) -> OfficeExportResult:
    """Writes the translations of a document into a copy of a DOCX package.

    Returns the `OfficeExportResult`. `source_docx` is the original package (a path or its bytes; by
    default the file the document's "source_file" extension names); `target_locale` picks the
    translation to write, `options` (an `OfficeExportOptions`) tunes the Office writer and its
    limits. `document` is a `BaseStructure` or a `StreamingStructure`. `resolve_placeholders` turns
    `{VEMRA_Pn}` tokens back into the placeholders and inline codes they stand for (False keeps them
    as literal text). The file is written atomically, owner-only (0600): a failure leaves no partial
    file and the target untouched. Raises `TypeError` for options of another type and the Office
    errors (`OfficeError` and its subclasses)."""
    _check_export_options(options)
    from vemra.exporters.docx import export_docx

    result: OfficeExportResult = export_docx(
        document,
        filepath,
        source_docx,
        target_locale=target_locale,
        options=options,
        resolve_placeholders=resolve_placeholders,
    )
    return result


def pptx(
    document: Structure,
    filepath: Any,
    source_pptx: Any = None,
    *,
    target_locale: str | None = None,
    options: Any = None,
    resolve_placeholders: bool = True,
) -> OfficeExportResult:
    """Writes the translations of a document into a copy of a PPTX package.

    Returns the `OfficeExportResult`. `source_pptx` is the original package (a path or its bytes; by
    default the file the document's "source_file" extension names); `target_locale` and `options`
    are as for `docx`. `document` is a `BaseStructure` or a `StreamingStructure`.
    `resolve_placeholders` turns `{VEMRA_Pn}` tokens back into the placeholders and inline codes
    they stand for (False keeps them as literal text). The file is written atomically, owner-only
    (0600): a failure leaves no partial file and the target untouched. Raises `TypeError` for
    options of another type and the Office errors (`OfficeError` and its subclasses)."""
    _check_export_options(options)
    from vemra.exporters.pptx import export_pptx

    result: OfficeExportResult = export_pptx(
        document,
        filepath,
        source_pptx,
        target_locale=target_locale,
        options=options,
        resolve_placeholders=resolve_placeholders,
    )
    return result
