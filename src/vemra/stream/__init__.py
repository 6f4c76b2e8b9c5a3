"""Blocking streaming front end: one reader per input format returning a one-pass document whose
units the import pipeline produces lazily, `write_jsonl`, which turns any supported file into the
JSON Lines unit stream, and the dictionary rows of `to_dict`.

`vemra.importers` is imported by the first reader call, `vemra.data.dict_projection` by the
first `to_dict`."""

from __future__ import annotations

import asyncio as asyncio
from typing import TYPE_CHECKING, Any

from vemra.io.stream_json import VemraJsonContext as VemraJsonContext
from vemra.parsers.po.extraction import PoImportMode as PoImportMode
from vemra.parsers.tmx.models import TmxParseMode as TmxParseMode
from vemra.parsers.tmx.parallel import TmxParallelOptions
from vemra.stream import async_ as async_
from vemra.stream.async_ import _check_import_options
from vemra.types import DEFAULT_DICT_FIELDS as DEFAULT_DICT_FIELDS
from vemra.types import DictField as DictField
from vemra.types import StringMode as StringMode
from vemra.types import TagSyntax as TagSyntax
from vemra.types import TranslationRow as TranslationRow
from vemra.types import UnsupportedTagPolicy as UnsupportedTagPolicy

if TYPE_CHECKING:
    from collections.abc import Iterator
    from pathlib import Path

    from vemra.data.structure import StreamingStructure

__all__ = [
    "VemraJsonContext",
    "async_",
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
    "tmx_parallel",
    "to_dict",
    "write_jsonl",
    "xliff",
    "xlsx",
]

_SANITIZED = StringMode.SANITIZED
_NATIVE = TagSyntax.NATIVE
_ERROR = UnsupportedTagPolicy.ERROR
_FULL = TmxParseMode.FULL
_AUTO = PoImportMode.AUTO


def vemra(
    filepath: str,
    *,
    include_tags: bool = False,
    tag_syntax: TagSyntax = _NATIVE,
    unsupported_tags: UnsupportedTagPolicy = _ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> StreamingStructure:
    """Streams the units of a file of the package's own `.vemra` line format.

    Returns a `StreamingStructure`: its header is read now, its `items` (one pass of (unit id,
    `Data`) pairs) as they are iterated; no document is built and no progress bar shown. The
    arguments are those of `vemra.parse.vemra`, less `progress`."""
    from vemra.importers import stream_vemra

    return stream_vemra(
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
) -> StreamingStructure:
    """Streams the units of the package's own whole-document JSON file.

    Returns a `StreamingStructure`: its header is read now, its `items` (one pass of (unit id,
    `Data`) pairs) as they are iterated; no document is built and no progress bar shown. The
    arguments are those of `vemra.parse.vemra_json`, less `progress`."""
    from vemra.importers import stream_vemra_json

    return stream_vemra_json(
        filepath,
        include_tags=include_tags,
        tag_syntax=tag_syntax,
        unsupported_tags=unsupported_tags,
        runtime_placeholders=runtime_placeholders,
        inline_placeholders=inline_placeholders,
        placeholder_syntaxes=placeholder_syntaxes,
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
) -> StreamingStructure:
    """Streams the units of a file of any supported format, detected by its suffix and content.

    Returns a `StreamingStructure`: its header is read now, its `items` (one pass of (unit id,
    `Data`) pairs) as they are iterated; no document is built and no progress bar shown. Raises
    `ValueError` "Could not detect input format for file: ..." when no format is recognised. The
    arguments are those of `vemra.parse.file`."""
    from vemra.importers import stream_file

    return stream_file(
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
) -> StreamingStructure:
    """Streams the units of a TMX 1.4 file.

    Returns a `StreamingStructure`: its header is read now, its `items` (one pass of (unit id,
    `Data`) pairs) as they are iterated; no document is built and no progress bar shown. While no
    unit has been drawn, a writer can still convert the file natively. The arguments are those of
    `vemra.parse.tmx`, less `progress`."""
    from vemra.importers import stream_tmx

    return stream_tmx(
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


def tmx_parallel(
    filepath: str,
    source_language: str | None = None,
    target_language: str | None = None,
    domain: str | None = None,
    mode: TmxParseMode = _FULL,
    options: TmxParallelOptions | None = None,
    *,
    include_tags: bool = False,
    tag_syntax: TagSyntax = _NATIVE,
    unsupported_tags: UnsupportedTagPolicy = _ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> StreamingStructure:
    """Streams the units of a TMX 1.4 file, projected on a pool of threads.

    Returns a `StreamingStructure`: its header is read now, its `items` (one pass of (unit id,
    `Data`) pairs) as they are iterated; no document is built and no progress bar shown. The units
    and their order are those of `tmx`; `options` is checked when the items are first asked for. The
    arguments are those of `vemra.parse.tmx_parallel`, less `progress`."""
    from vemra.importers import stream_tmx_parallel

    return stream_tmx_parallel(
        filepath,
        source_language,
        target_language,
        domain,
        mode,
        options,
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
) -> StreamingStructure:
    """Streams the units of an XLIFF 1.2, 2.0 or 2.1 file.

    Returns a `StreamingStructure`: its header is read now, its `items` (one pass of (unit id,
    `Data`) pairs) as they are iterated; no document is built and no progress bar shown. The units
    come as the reader yields them (copies in several file elements not folded); while none has been
    drawn, a writer can still convert the file natively. The arguments are those of
    `vemra.parse.xliff`, less `progress`."""
    from vemra.importers import stream_xliff

    return stream_xliff(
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
) -> StreamingStructure:
    """Streams the units of a CSV table.

    Returns a `StreamingStructure`: its header is read now, its `items` (one pass of (unit id,
    `Data`) pairs) as they are iterated; no document is built and no progress bar shown. Its first
    unit is read now, so that a bad file fails here. The arguments are those of `vemra.parse.csv`,
    less `progress`."""
    from vemra.importers import stream_csv

    return stream_csv(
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
) -> StreamingStructure:
    """Streams the units of one worksheet of an XLSX workbook.

    Returns a `StreamingStructure`: its header is read now, its `items` (one pass of (unit id,
    `Data`) pairs) as they are iterated; no document is built and no progress bar shown. Its first
    unit is read now, so that a bad file fails here. The arguments are those of `vemra.parse.xlsx`,
    less `progress`."""
    from vemra.importers import stream_xlsx

    return stream_xlsx(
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
) -> StreamingStructure:
    """Streams the units of an HTML document.

    Returns a `StreamingStructure`: its header is read now, its `items` (one pass of (unit id,
    `Data`) pairs) as they are iterated; no document is built and no progress bar shown. Its first
    unit is read now, so that a bad file fails here. The arguments are those of `vemra.parse.html`,
    less `progress`."""
    from vemra.importers import stream_html

    return stream_html(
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
) -> StreamingStructure:
    """Streams the units of a JSON i18n file and its target files.

    Returns a `StreamingStructure`: its header is read now, its `items` (one pass of (unit id,
    `Data`) pairs) as they are iterated; no document is built and no progress bar shown. Its first
    unit is read now, so that a bad file fails here. The arguments are those of
    `vemra.parse.json_i18n`, less `progress`."""
    from vemra.importers import stream_json_i18n

    return stream_json_i18n(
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
) -> StreamingStructure:
    """Streams the units of an InDesign IDML package.

    Returns a `StreamingStructure`: its header is read now, its `items` (one pass of (unit id,
    `Data`) pairs) as they are iterated; no document is built and no progress bar shown. Its first
    unit is read now, so that a bad file fails here. The arguments are those of `vemra.parse.idml`,
    less `progress`."""
    from vemra.importers import stream_idml

    return stream_idml(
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
) -> StreamingStructure:
    """Streams the units of a gettext PO or POT file.

    Returns a `StreamingStructure`: its header is read now, its `items` (one pass of (unit id,
    `Data`) pairs) as they are iterated; no document is built and no progress bar shown. While no
    unit has been drawn, a writer can still re-export the file natively. The arguments are those of
    `vemra.parse.po`, less `progress`."""
    from vemra.importers import stream_po

    return stream_po(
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


def docx(
    filepath: Any,
    source_locale: str = "",
    target_locale: str | None = None,
    *,
    options: Any = None,
    progress: bool = False,
    include_tags: bool = False,
    tag_syntax: TagSyntax = _NATIVE,
    unsupported_tags: UnsupportedTagPolicy = _ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> StreamingStructure:
    """Streams the units of a Word DOCX package.

    Returns a `StreamingStructure`: its header is read now, its `items` (one pass of (unit id,
    `Data`) pairs) as they are iterated; no document is built. `progress` (off by default) is handed
    to the Office reader. The arguments are those of `vemra.parse.docx`."""
    _check_import_options(options)
    from vemra.importers import stream_docx

    return stream_docx(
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
    progress: bool = False,
    include_tags: bool = False,
    tag_syntax: TagSyntax = _NATIVE,
    unsupported_tags: UnsupportedTagPolicy = _ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> StreamingStructure:
    """Streams the units of a PowerPoint PPTX package.

    Returns a `StreamingStructure`: its header is read now, its `items` (one pass of (unit id,
    `Data`) pairs) as they are iterated; no document is built. `progress` (off by default) is handed
    to the Office reader. The arguments are those of `vemra.parse.pptx`."""
    _check_import_options(options)
    from vemra.importers import stream_pptx

    return stream_pptx(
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


def write_jsonl(
    filepath: Any,
    output: Any,
    context: Any = None,
    *,
    include_tags: bool = False,
    tag_syntax: TagSyntax = _NATIVE,
    unsupported_tags: UnsupportedTagPolicy = _ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> Path:
    """Writes the units of a file of any supported format as JSON Lines, one record per unit.

    `output` is the file to write, or a directory (a name without suffix) that gets the input's stem
    plus ".jsonl". `context` lists the `VemraJsonContext` fields each record holds after its id
    (None: source and target). The file is written atomically; returns the path written. A blocking
    call: it runs its coroutine twin with `asyncio.run`, so it cannot be called from a running event
    loop (`RuntimeError`)."""
    coroutine = async_.write_jsonl(
        filepath,
        output,
        context,
        include_tags=include_tags,
        tag_syntax=tag_syntax,
        unsupported_tags=unsupported_tags,
        runtime_placeholders=runtime_placeholders,
        inline_placeholders=inline_placeholders,
        placeholder_syntaxes=placeholder_syntaxes,
    )
    try:
        return asyncio.run(coroutine)
    except RuntimeError:
        # asyncio.run refuses inside a running loop before it starts the coroutine: closed
        # here, it is not reported as never awaited.
        coroutine.close()
        raise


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
) -> Iterator[TranslationRow]:
    """Reads a file of any supported format as flat dictionary rows, one at a time.

    Returns an iterator of the rows `vemra.parse.to_dict` lists, the file opened at the first row
    asked for; the arguments are those of `vemra.parse.to_dict`."""
    from vemra.data.dict_projection import iter_file_rows, normalize_fields, normalize_string_mode

    return iter_file_rows(
        filepath,
        source_language,
        target_language,
        domain,
        normalize_fields(fields),
        normalize_string_mode(strings),
        runtime_placeholders=runtime_placeholders,
        inline_placeholders=inline_placeholders,
        placeholder_syntaxes=placeholder_syntaxes,
    )
