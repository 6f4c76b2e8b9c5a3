"""Asynchronous entry to reading: the single-file entry points of `vemra.parse`, less `progress`,
each returning the import pipeline's asynchronous iterator of (unit id, unit) pairs unchanged (read
on the bridge's worker thread once the caller iterates), and the coroutine `to_dict`.

`vemra.importers` and `vemra.stream.async_` are imported inside the entry points, at their first
run."""

from __future__ import annotations

import importlib
import inspect
from typing import TYPE_CHECKING, Any, Final, TypeAlias

from vemra.core.checks import wrong_type
from vemra.data.structure import Data as Data
from vemra.parsers.po.extraction import PoImportMode as PoImportMode
from vemra.parsers.tmx.models import TmxParseMode as TmxParseMode
from vemra.types import DEFAULT_DICT_FIELDS as DEFAULT_DICT_FIELDS
from vemra.types import DictField as DictField
from vemra.types import StringMode as StringMode
from vemra.types import TagSyntax as TagSyntax
from vemra.types import TranslationRow as TranslationRow
from vemra.types import UnsupportedTagPolicy as UnsupportedTagPolicy

if TYPE_CHECKING:
    from vemra.parsers.async_bridge import AsyncExtractionBridge

__all__ = [
    "csv",
    "docx",
    "file",
    "html",
    "idml",
    "json_i18n",
    "vemra",
    "vemra_json",
    "po",
    "pptx",
    "tmx",
    "to_dict",
    "xliff",
    "xlsx",
]

ExtractItem: TypeAlias = tuple[str, Data]

# Looked up by name: the streaming front end takes its Office check from this module.
_STREAM_ASYNC_MODULE: Final = "vemra.stream.async_"

_SANITIZED = StringMode.SANITIZED
_NATIVE = TagSyntax.NATIVE
_ERROR = UnsupportedTagPolicy.ERROR
_FULL = TmxParseMode.FULL
_AUTO = PoImportMode.AUTO


async def to_dict(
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
    """Coroutine: reads a file of any supported format as a list of flat dictionary rows.

    Awaited, it returns the list that `vemra.parse.to_dict` returns for the same arguments, the file
    read on a worker thread; `vemra.stream.async_.to_dict` gives the rows one at a time."""
    rows = importlib.import_module(_STREAM_ASYNC_MODULE).to_dict
    collected: list[TranslationRow] = []
    async for row in rows(
        filepath,
        source_language,
        target_language,
        domain,
        fields=fields,
        strings=strings,
        runtime_placeholders=runtime_placeholders,
        inline_placeholders=inline_placeholders,
        placeholder_syntaxes=placeholder_syntaxes,
    ):
        if not isinstance(row, dict):
            raise wrong_type("dict", row)
        collected.append(row)
    return collected


def file(
    filepath: str,
    *,
    include_tags: bool = False,
    tag_syntax: TagSyntax = _NATIVE,
    unsupported_tags: UnsupportedTagPolicy = _ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> AsyncExtractionBridge[ExtractItem]:
    """Reads the units of a file of any supported format, detected by its suffix and content.

    Returns at once, awaiting nothing, an async iterator (and async context manager) of (unit id,
    `Data`) pairs, read on a worker thread as the caller iterates with `async for`; no document is
    built. The format is detected now, on the calling thread: `ValueError` "Could not detect input
    format for file: ..." when none is recognised. The arguments are those of `vemra.parse.file`."""
    from vemra.importers import import_file_async

    return import_file_async(
        filepath,
        include_tags=include_tags,
        tag_syntax=tag_syntax,
        unsupported_tags=unsupported_tags,
        runtime_placeholders=runtime_placeholders,
        inline_placeholders=inline_placeholders,
        placeholder_syntaxes=placeholder_syntaxes,
    )


def vemra(
    filepath: str,
    *,
    include_tags: bool = False,
    tag_syntax: TagSyntax = _NATIVE,
    unsupported_tags: UnsupportedTagPolicy = _ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> AsyncExtractionBridge[ExtractItem]:
    """Reads the units of a file of the package's own `.vemra` line format.

    Returns at once, awaiting nothing, an async iterator (and async context manager) of (unit id,
    `Data`) pairs, read on a worker thread as the caller iterates with `async for`; no document is
    built. The arguments are those of `vemra.parse.vemra`, less `progress`."""
    from vemra.importers import import_vemra_async

    return import_vemra_async(
        filepath,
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
    include_tags: bool = False,
    tag_syntax: TagSyntax = _NATIVE,
    unsupported_tags: UnsupportedTagPolicy = _ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> AsyncExtractionBridge[ExtractItem]:
    """Reads the units of the package's own whole-document JSON file.

    Returns at once, awaiting nothing, an async iterator (and async context manager) of (unit id,
    `Data`) pairs, read on a worker thread as the caller iterates with `async for`; no document is
    built. The arguments are those of `vemra.parse.vemra_json`, less `progress`."""
    from vemra.importers import import_vemra_json_async

    return import_vemra_json_async(
        filepath,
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
    include_tags: bool = False,
    tag_syntax: TagSyntax = _NATIVE,
    unsupported_tags: UnsupportedTagPolicy = _ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> AsyncExtractionBridge[ExtractItem]:
    """Reads the units of a TMX 1.4 file.

    Returns at once, awaiting nothing, an async iterator (and async context manager) of (unit id,
    `Data`) pairs, read on a worker thread as the caller iterates with `async for`; no document is
    built. The root element is checked now (`ValueError` when it is not tmx). The arguments are
    those of `vemra.parse.tmx`, less `progress`."""
    from vemra.importers import import_tmx_async

    return import_tmx_async(
        filepath,
        source_language,
        target_language,
        domain,
        mode,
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
    include_tags: bool = False,
    tag_syntax: TagSyntax = _NATIVE,
    unsupported_tags: UnsupportedTagPolicy = _ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> AsyncExtractionBridge[ExtractItem]:
    """Reads the units of an XLIFF 1.2, 2.0 or 2.1 file.

    Returns at once, awaiting nothing, an async iterator (and async context manager) of (unit id,
    `Data`) pairs, read on a worker thread as the caller iterates with `async for`; no document is
    built. The units come as the reader yields them: copies in several file elements are not folded,
    nor collapsed to a single target. The arguments are those of `vemra.parse.xliff`, less
    `progress`."""
    from vemra.importers import import_xliff_async

    return import_xliff_async(
        filepath,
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
) -> AsyncExtractionBridge[ExtractItem]:
    """Reads the units of a CSV table.

    Returns at once, awaiting nothing, an async iterator (and async context manager) of (unit id,
    `Data`) pairs, read on a worker thread as the caller iterates with `async for`; no document is
    built. The arguments are those of `vemra.parse.csv`, less `progress`."""
    from vemra.importers import import_csv_async

    return import_csv_async(
        filepath,
        source_locale,
        target_locale,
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


def xlsx(
    filepath: str,
    source_locale: str = "",
    target_locale: str | None = None,
    *,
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
) -> AsyncExtractionBridge[ExtractItem]:
    """Reads the units of one worksheet of an XLSX workbook.

    Returns at once, awaiting nothing, an async iterator (and async context manager) of (unit id,
    `Data`) pairs, read on a worker thread as the caller iterates with `async for`; no document is
    built. The arguments are those of `vemra.parse.xlsx`, less `progress`."""
    from vemra.importers import import_xlsx_async

    return import_xlsx_async(
        filepath,
        source_locale,
        target_locale,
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


def html(
    filepath: str,
    source_locale: str = "",
    target_locale: str | None = None,
    *,
    include_tags: bool = False,
    tag_syntax: TagSyntax = _NATIVE,
    unsupported_tags: UnsupportedTagPolicy = _ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> AsyncExtractionBridge[ExtractItem]:
    """Reads the units of an HTML document.

    Returns at once, awaiting nothing, an async iterator (and async context manager) of (unit id,
    `Data`) pairs, read on a worker thread as the caller iterates with `async for`; no document is
    built. The arguments are those of `vemra.parse.html`, less `progress`."""
    from vemra.importers import import_html_async

    return import_html_async(
        filepath,
        source_locale,
        target_locale,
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
    include_tags: bool = False,
    tag_syntax: TagSyntax = _NATIVE,
    unsupported_tags: UnsupportedTagPolicy = _ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> AsyncExtractionBridge[ExtractItem]:
    """Reads the units of a gettext PO or POT file.

    Returns at once, awaiting nothing, an async iterator (and async context manager) of (unit id,
    `Data`) pairs, read on a worker thread as the caller iterates with `async for`; no document is
    built. The mode is checked now. The arguments are those of `vemra.parse.po`, less `progress`."""
    from vemra.importers import import_po_async

    return import_po_async(
        filepath,
        source_locale,
        target_locale,
        mode=mode,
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
    include_tags: bool = False,
    tag_syntax: TagSyntax = _NATIVE,
    unsupported_tags: UnsupportedTagPolicy = _ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> AsyncExtractionBridge[ExtractItem]:
    """Reads the units of a JSON i18n file and its target files.

    Returns at once, awaiting nothing, an async iterator (and async context manager) of (unit id,
    `Data`) pairs, read on a worker thread as the caller iterates with `async for`; no document is
    built. The arguments are those of `vemra.parse.json_i18n`, less `progress`."""
    from vemra.importers import import_json_i18n_async

    return import_json_i18n_async(
        filepath,
        source_locale,
        target_locale,
        target_filepath,
        target_filepaths,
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
    include_tags: bool = False,
    tag_syntax: TagSyntax = _NATIVE,
    unsupported_tags: UnsupportedTagPolicy = _ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> AsyncExtractionBridge[ExtractItem]:
    """Reads the units of an InDesign IDML package.

    Returns at once, awaiting nothing, an async iterator (and async context manager) of (unit id,
    `Data`) pairs, read on a worker thread as the caller iterates with `async for`; no document is
    built. The arguments are those of `vemra.parse.idml`, less `progress`."""
    from vemra.importers import import_idml_async

    return import_idml_async(
        filepath,
        source_locale,
        target_locale,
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
    include_tags: bool = False,
    tag_syntax: TagSyntax = _NATIVE,
    unsupported_tags: UnsupportedTagPolicy = _ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> AsyncExtractionBridge[ExtractItem]:
    """Reads the units of a Word DOCX package.

    Returns at once, awaiting nothing, an async iterator (and async context manager) of (unit id,
    `Data`) pairs, read on a worker thread as the caller iterates with `async for`; no document is
    built. `options` is checked now (`TypeError` unless an `OfficeImportOptions` or None). The
    arguments are those of `vemra.parse.docx`, less `progress`."""
    _check_import_options(options)
    from vemra.importers import import_docx_async

    return import_docx_async(
        filepath,
        source_locale,
        target_locale,
        options=options,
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
    include_tags: bool = False,
    tag_syntax: TagSyntax = _NATIVE,
    unsupported_tags: UnsupportedTagPolicy = _ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> AsyncExtractionBridge[ExtractItem]:
    """Reads the units of a PowerPoint PPTX package.

    Returns at once, awaiting nothing, an async iterator (and async context manager) of (unit id,
    `Data`) pairs, read on a worker thread as the caller iterates with `async for`; no document is
    built. `options` is checked now (`TypeError` unless an `OfficeImportOptions` or None). The
    arguments are those of `vemra.parse.pptx`, less `progress`."""
    _check_import_options(options)
    from vemra.importers import import_pptx_async

    return import_pptx_async(
        filepath,
        source_locale,
        target_locale,
        options=options,
        include_tags=include_tags,
        tag_syntax=tag_syntax,
        unsupported_tags=unsupported_tags,
        runtime_placeholders=runtime_placeholders,
        inline_placeholders=inline_placeholders,
        placeholder_syntaxes=placeholder_syntaxes,
    )


def _check_import_options(options: object) -> None:
    """The Office reading options, checked in their place among the arguments (the blocking
    facade checks with it too): the Office options module is loaded only by a call that passes
    some."""
    if options is None:
        return
    from vemra.office.options import OfficeImportOptions

    if not isinstance(options, OfficeImportOptions):
        raise wrong_type("vemra.office.options.OfficeImportOptions or None", options)


def _to_dict_signature() -> inspect.Signature:
    # Its default tuple of fields has no text form, so the signature is given whole.
    positional = inspect.Parameter.POSITIONAL_OR_KEYWORD
    keyword = inspect.Parameter.KEYWORD_ONLY
    return inspect.Signature(
        [
            inspect.Parameter("filepath", positional),
            inspect.Parameter("source_language", positional, default=""),
            inspect.Parameter("target_language", positional, default=""),
            inspect.Parameter("domain", positional, default=""),
            inspect.Parameter("fields", keyword, default=DEFAULT_DICT_FIELDS),
            inspect.Parameter("strings", keyword, default=_SANITIZED),
            inspect.Parameter("runtime_placeholders", keyword, default=True),
            inspect.Parameter("inline_placeholders", keyword, default=True),
            inspect.Parameter("placeholder_syntaxes", keyword, default=None),
        ]
    )


setattr(to_dict, "__signature__", _to_dict_signature())  # noqa: B010
