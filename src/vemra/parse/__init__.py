"""Blocking entry to reading: one function per input format, a detecting `file`, a list-building
`files` and the dictionary rows of `to_dict`.

Each function checks its arguments, fills its defaults and hands every argument to its importer
of `vemra.importers` (or, for `to_dict`, to `vemra.stream.to_dict`), imported at the first call
that needs it, and returns that function's result unchanged."""

from __future__ import annotations

from typing import TYPE_CHECKING, Any

from vemra.parse import async_ as async_
from vemra.parse import write as write
from vemra.parse.async_ import _check_import_options
from vemra.parsers.po.extraction import PoImportMode as PoImportMode
from vemra.parsers.tmx.models import TmxParseMode as TmxParseMode
from vemra.parsers.tmx.parallel import TmxParallelOptions as TmxParallelOptions
from vemra.types import DEFAULT_DICT_FIELDS as DEFAULT_DICT_FIELDS
from vemra.types import DictField as DictField
from vemra.types import StringMode as StringMode
from vemra.types import TagSyntax as TagSyntax
from vemra.types import TranslationRow as TranslationRow
from vemra.types import UnsupportedTagPolicy as UnsupportedTagPolicy

if TYPE_CHECKING:
    from vemra.data.structure import BaseStructure

__all__ = [
    "TmxParallelOptions",
    "TmxParseMode",
    "async_",
    "csv",
    "csv_targets",
    "docx",
    "file",
    "files",
    "html",
    "idml",
    "json_i18n",
    "vemra",
    "vemra_json",
    "po",
    "po_targets",
    "pptx",
    "tmx",
    "tmx_parallel",
    "to_dict",
    "write",
    "xliff",
    "xlsx",
    "xlsx_targets",
]

_SANITIZED = StringMode.SANITIZED
_NATIVE = TagSyntax.NATIVE
_ERROR = UnsupportedTagPolicy.ERROR
_FULL = TmxParseMode.FULL
_AUTO = PoImportMode.AUTO


def to_dict(
    filepath: Any,
    source_language: str = "",
    target_language: str = "",
    domain: str = "",
    *,
    fields: Any = DEFAULT_DICT_FIELDS,
    strings: StringMode | str = _SANITIZED,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> list[TranslationRow]:
    from vemra.stream import to_dict as rows

    return list(
        rows(
            filepath,
            source_language,
            target_language,
            domain,
            fields=fields,
            strings=strings,
            runtime_placeholders=runtime_placeholders,
            inline_placeholders=inline_placeholders,
            placeholder_syntaxes=placeholder_syntaxes,
        )
    )


def file(
    filepath: str,
    *,
    include_tags: bool = False,
    tag_syntax: TagSyntax = _NATIVE,
    unsupported_tags: UnsupportedTagPolicy = _ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> BaseStructure:
    from vemra.importers import import_file

    return import_file(
        filepath,
        include_tags=include_tags,
        tag_syntax=tag_syntax,
        unsupported_tags=unsupported_tags,
        runtime_placeholders=runtime_placeholders,
        inline_placeholders=inline_placeholders,
        placeholder_syntaxes=placeholder_syntaxes,
    )


def files(
    filepaths: Any,
    *,
    include_tags: bool = False,
    tag_syntax: TagSyntax = _NATIVE,
    unsupported_tags: UnsupportedTagPolicy = _ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> list[BaseStructure]:
    if isinstance(filepaths, str):
        raise TypeError("filepaths must be a sequence of paths, not a single path")
    documents: list[BaseStructure] = []
    for path in filepaths:
        documents.append(
            file(
                str(path),
                include_tags=include_tags,
                tag_syntax=tag_syntax,
                unsupported_tags=unsupported_tags,
                runtime_placeholders=runtime_placeholders,
                inline_placeholders=inline_placeholders,
                placeholder_syntaxes=placeholder_syntaxes,
            )
        )
    return documents


def vemra(
    filepath: str,
    *,
    progress: bool = True,
    include_tags: bool = False,
    tag_syntax: TagSyntax = _NATIVE,
    unsupported_tags: UnsupportedTagPolicy = _ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> BaseStructure:
    from vemra.importers import import_vemra

    return import_vemra(
        filepath,
        progress=progress,
        include_tags=include_tags,
        tag_syntax=tag_syntax,
        unsupported_tags=unsupported_tags,
        runtime_placeholders=runtime_placeholders,
        inline_placeholders=inline_placeholders,
        placeholder_syntaxes=placeholder_syntaxes,
    )


def vemra_json(
    filepath: str,
    *,
    progress: bool = True,
    include_tags: bool = False,
    tag_syntax: TagSyntax = _NATIVE,
    unsupported_tags: UnsupportedTagPolicy = _ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> BaseStructure:
    from vemra.importers import import_vemra_json

    return import_vemra_json(
        filepath,
        progress=progress,
        include_tags=include_tags,
        tag_syntax=tag_syntax,
        unsupported_tags=unsupported_tags,
        runtime_placeholders=runtime_placeholders,
        inline_placeholders=inline_placeholders,
        placeholder_syntaxes=placeholder_syntaxes,
    )


def tmx(
    filepath: str,
    source_language: str | None = None,
    target_language: str | None = None,
    domain: str | None = None,
    mode: TmxParseMode = _FULL,
    *,
    progress: bool = True,
    include_tags: bool = False,
    tag_syntax: TagSyntax = _NATIVE,
    unsupported_tags: UnsupportedTagPolicy = _ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> BaseStructure:
    from vemra.importers import import_tmx

    return import_tmx(
        filepath,
        source_language,
        target_language,
        domain,
        mode,
        progress=progress,
        include_tags=include_tags,
        tag_syntax=tag_syntax,
        unsupported_tags=unsupported_tags,
        runtime_placeholders=runtime_placeholders,
        inline_placeholders=inline_placeholders,
        placeholder_syntaxes=placeholder_syntaxes,
    )


def tmx_parallel(
    filepath: str,
    source_language: str | None = None,
    target_language: str | None = None,
    domain: str | None = None,
    mode: TmxParseMode = _FULL,
    options: TmxParallelOptions | None = None,
    *,
    progress: bool = True,
    include_tags: bool = False,
    tag_syntax: TagSyntax = _NATIVE,
    unsupported_tags: UnsupportedTagPolicy = _ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> BaseStructure:
    from vemra.importers import import_tmx_parallel

    return import_tmx_parallel(
        filepath,
        source_language,
        target_language,
        domain,
        mode,
        options,
        progress=progress,
        include_tags=include_tags,
        tag_syntax=tag_syntax,
        unsupported_tags=unsupported_tags,
        runtime_placeholders=runtime_placeholders,
        inline_placeholders=inline_placeholders,
        placeholder_syntaxes=placeholder_syntaxes,
    )


def xliff(
    filepath: str,
    *,
    progress: bool = True,
    include_tags: bool = False,
    tag_syntax: TagSyntax = _NATIVE,
    unsupported_tags: UnsupportedTagPolicy = _ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> BaseStructure:
    from vemra.importers import import_xliff

    return import_xliff(
        filepath,
        progress=progress,
        include_tags=include_tags,
        tag_syntax=tag_syntax,
        unsupported_tags=unsupported_tags,
        runtime_placeholders=runtime_placeholders,
        inline_placeholders=inline_placeholders,
        placeholder_syntaxes=placeholder_syntaxes,
    )


def csv(
    filepath: str,
    source_locale: str = "",
    target_locale: str | None = None,
    *,
    progress: bool = True,
    header_mode: str = "auto",
    include_header_as_data: bool = False,
    source_column: str = "auto",
    target_column: str = "auto",
    target_columns: dict[Any, Any] | None = None,
    id_column: str = "auto",
    status_column: str = "auto",
    comment_column: str = "auto",
    preserve_extra_columns: bool = True,
    strict_language_headers: bool = True,
    include_tags: bool = False,
    tag_syntax: TagSyntax = _NATIVE,
    unsupported_tags: UnsupportedTagPolicy = _ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> BaseStructure:
    from vemra.importers import import_csv

    return import_csv(
        filepath,
        source_locale,
        target_locale,
        progress=progress,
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
        include_tags=include_tags,
        tag_syntax=tag_syntax,
        unsupported_tags=unsupported_tags,
        runtime_placeholders=runtime_placeholders,
        inline_placeholders=inline_placeholders,
        placeholder_syntaxes=placeholder_syntaxes,
    )


def csv_targets(
    filepath: str,
    source_locale: str = "",
    *,
    progress: bool = True,
    header_mode: str = "auto",
    include_header_as_data: bool = False,
    source_column: str = "auto",
    target_columns: dict[Any, Any] | None = None,
    id_column: str = "auto",
    status_column: str = "auto",
    comment_column: str = "auto",
    preserve_extra_columns: bool = True,
    strict_language_headers: bool = True,
    include_tags: bool = False,
    tag_syntax: TagSyntax = _NATIVE,
    unsupported_tags: UnsupportedTagPolicy = _ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> dict[str, BaseStructure]:
    from vemra.importers import import_csv_targets

    return import_csv_targets(
        filepath,
        source_locale,
        progress=progress,
        header_mode=header_mode,
        include_header_as_data=include_header_as_data,
        source_column=source_column,
        target_columns=target_columns,
        id_column=id_column,
        status_column=status_column,
        comment_column=comment_column,
        preserve_extra_columns=preserve_extra_columns,
        strict_language_headers=strict_language_headers,
        include_tags=include_tags,
        tag_syntax=tag_syntax,
        unsupported_tags=unsupported_tags,
        runtime_placeholders=runtime_placeholders,
        inline_placeholders=inline_placeholders,
        placeholder_syntaxes=placeholder_syntaxes,
    )


def xlsx(
    filepath: str,
    source_locale: str = "",
    target_locale: str | None = None,
    *,
    progress: bool = True,
    header_mode: str = "auto",
    include_header_as_data: bool = False,
    source_column: str = "auto",
    target_column: str = "auto",
    target_columns: dict[Any, Any] | None = None,
    id_column: str = "auto",
    status_column: str = "auto",
    comment_column: str = "auto",
    sheet_name: str = "",
    sheet_index: int = 0,
    preserve_extra_columns: bool = True,
    strict_language_headers: bool = True,
    include_tags: bool = False,
    tag_syntax: TagSyntax = _NATIVE,
    unsupported_tags: UnsupportedTagPolicy = _ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> BaseStructure:
    from vemra.importers import import_xlsx

    return import_xlsx(
        filepath,
        source_locale,
        target_locale,
        progress=progress,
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
        include_tags=include_tags,
        tag_syntax=tag_syntax,
        unsupported_tags=unsupported_tags,
        runtime_placeholders=runtime_placeholders,
        inline_placeholders=inline_placeholders,
        placeholder_syntaxes=placeholder_syntaxes,
    )


def xlsx_targets(
    filepath: str,
    source_locale: str = "",
    *,
    progress: bool = True,
    header_mode: str = "auto",
    include_header_as_data: bool = False,
    source_column: str = "auto",
    target_columns: dict[Any, Any] | None = None,
    id_column: str = "auto",
    status_column: str = "auto",
    comment_column: str = "auto",
    sheet_name: str = "",
    sheet_index: int = 0,
    preserve_extra_columns: bool = True,
    strict_language_headers: bool = True,
    include_tags: bool = False,
    tag_syntax: TagSyntax = _NATIVE,
    unsupported_tags: UnsupportedTagPolicy = _ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> dict[str, BaseStructure]:
    from vemra.importers import import_xlsx_targets

    return import_xlsx_targets(
        filepath,
        source_locale,
        progress=progress,
        header_mode=header_mode,
        include_header_as_data=include_header_as_data,
        source_column=source_column,
        target_columns=target_columns,
        id_column=id_column,
        status_column=status_column,
        comment_column=comment_column,
        sheet_name=sheet_name,
        sheet_index=sheet_index,
        preserve_extra_columns=preserve_extra_columns,
        strict_language_headers=strict_language_headers,
        include_tags=include_tags,
        tag_syntax=tag_syntax,
        unsupported_tags=unsupported_tags,
        runtime_placeholders=runtime_placeholders,
        inline_placeholders=inline_placeholders,
        placeholder_syntaxes=placeholder_syntaxes,
    )


def html(
    filepath: str,
    source_locale: str = "",
    target_locale: str | None = None,
    *,
    progress: bool = True,
    include_tags: bool = False,
    tag_syntax: TagSyntax = _NATIVE,
    unsupported_tags: UnsupportedTagPolicy = _ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> BaseStructure:
    from vemra.importers import import_html

    return import_html(
        filepath,
        source_locale,
        target_locale,
        progress=progress,
        include_tags=include_tags,
        tag_syntax=tag_syntax,
        unsupported_tags=unsupported_tags,
        runtime_placeholders=runtime_placeholders,
        inline_placeholders=inline_placeholders,
        placeholder_syntaxes=placeholder_syntaxes,
    )


def po(
    filepath: str,
    source_locale: str = "",
    target_locale: str | None = None,
    *,
    mode: PoImportMode | str = _AUTO,
    progress: bool = True,
    include_tags: bool = False,
    tag_syntax: TagSyntax = _NATIVE,
    unsupported_tags: UnsupportedTagPolicy = _ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> BaseStructure:
    from vemra.importers import import_po

    return import_po(
        filepath,
        source_locale,
        target_locale,
        mode=mode,
        progress=progress,
        include_tags=include_tags,
        tag_syntax=tag_syntax,
        unsupported_tags=unsupported_tags,
        runtime_placeholders=runtime_placeholders,
        inline_placeholders=inline_placeholders,
        placeholder_syntaxes=placeholder_syntaxes,
    )


def po_targets(
    source_filepath: str,
    target_filepaths: Any,
    source_locale: str = "",
    *,
    progress: bool = True,
    include_tags: bool = False,
    tag_syntax: TagSyntax = _NATIVE,
    unsupported_tags: UnsupportedTagPolicy = _ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> BaseStructure:
    from vemra.importers import import_po_targets

    return import_po_targets(
        source_filepath,
        target_filepaths,
        source_locale,
        progress=progress,
        include_tags=include_tags,
        tag_syntax=tag_syntax,
        unsupported_tags=unsupported_tags,
        runtime_placeholders=runtime_placeholders,
        inline_placeholders=inline_placeholders,
        placeholder_syntaxes=placeholder_syntaxes,
    )


def json_i18n(
    filepath: str,
    source_locale: str = "",
    target_locale: str | None = None,
    target_filepath: str | None = None,
    target_filepaths: Any = None,
    *,
    progress: bool = True,
    include_tags: bool = False,
    tag_syntax: TagSyntax = _NATIVE,
    unsupported_tags: UnsupportedTagPolicy = _ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> BaseStructure:
    from vemra.importers import import_json_i18n

    return import_json_i18n(
        filepath,
        source_locale,
        target_locale,
        target_filepath,
        target_filepaths,
        progress=progress,
        include_tags=include_tags,
        tag_syntax=tag_syntax,
        unsupported_tags=unsupported_tags,
        runtime_placeholders=runtime_placeholders,
        inline_placeholders=inline_placeholders,
        placeholder_syntaxes=placeholder_syntaxes,
    )


def idml(
    filepath: str,
    source_locale: str = "",
    target_locale: str | None = None,
    *,
    progress: bool = True,
    include_tags: bool = False,
    tag_syntax: TagSyntax = _NATIVE,
    unsupported_tags: UnsupportedTagPolicy = _ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> BaseStructure:
    from vemra.importers import import_idml

    return import_idml(
        filepath,
        source_locale,
        target_locale,
        progress=progress,
        include_tags=include_tags,
        tag_syntax=tag_syntax,
        unsupported_tags=unsupported_tags,
        runtime_placeholders=runtime_placeholders,
        inline_placeholders=inline_placeholders,
        placeholder_syntaxes=placeholder_syntaxes,
    )


def docx(
    filepath: Any,
    source_locale: str = "",
    target_locale: str | None = None,
    *,
    options: Any = None,
    progress: bool = True,
    include_tags: bool = False,
    tag_syntax: TagSyntax = _NATIVE,
    unsupported_tags: UnsupportedTagPolicy = _ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> BaseStructure:
    _check_import_options(options)
    from vemra.importers import import_docx

    return import_docx(
        filepath,
        source_locale,
        target_locale,
        options=options,
        progress=progress,
        include_tags=include_tags,
        tag_syntax=tag_syntax,
        unsupported_tags=unsupported_tags,
        runtime_placeholders=runtime_placeholders,
        inline_placeholders=inline_placeholders,
        placeholder_syntaxes=placeholder_syntaxes,
    )


def pptx(
    filepath: Any,
    source_locale: str = "",
    target_locale: str | None = None,
    *,
    options: Any = None,
    progress: bool = True,
    include_tags: bool = False,
    tag_syntax: TagSyntax = _NATIVE,
    unsupported_tags: UnsupportedTagPolicy = _ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> BaseStructure:
    _check_import_options(options)
    from vemra.importers import import_pptx

    return import_pptx(
        filepath,
        source_locale,
        target_locale,
        options=options,
        progress=progress,
        include_tags=include_tags,
        tag_syntax=tag_syntax,
        unsupported_tags=unsupported_tags,
        runtime_placeholders=runtime_placeholders,
        inline_placeholders=inline_placeholders,
        placeholder_syntaxes=placeholder_syntaxes,
    )
