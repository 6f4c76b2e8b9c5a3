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
    """Reads a file of any supported format as a list of flat dictionary rows.

    A unit gives one row per target (a unit without targets a source-only row). `fields` picks the
    `DictField` columns of each row (`DEFAULT_DICT_FIELDS` by default); `strings` "sanitized" gives
    the units' texts, "raw" the texts with their inline codes as the file has them; the languages
    and `domain` fill the rows' own fields. `filepath` may be any path-like object. Every row is
    held in memory: `vemra.stream.to_dict` gives them one at a time. Raises `TypeError` for an
    argument of the wrong type and whatever the file's reader raises."""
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
    """Reads a file of any supported format as a whole document.

    The format is detected by the file's suffix and content. Returns a `BaseStructure` whose `data`
    maps unit id to `Data` in document order; the format's importer runs with its own defaults (a
    progress bar where it shows one). The projection keywords, which every reader takes:
    `include_tags` renders inline codes into the texts as `tag_syntax` markup (`unsupported_tags`
    says what becomes of a code that markup cannot express); `runtime_placeholders` and
    `inline_placeholders` turn format placeholders (%s, {name}, ...) and inline codes into
    `{VEMRA_Pn}` tokens, which the writers turn back (pass False to both for the raw text);
    `placeholder_syntaxes` names the `PlaceholderSyntax` values to look for (None: the engine's
    default). `filepath` must be a `str`. Raises `ValueError` "Could not detect input format for
    file: ..." when no format is recognised, `TypeError` for an argument of the wrong type, and
    whatever the format's reader raises."""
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
    """Reads several files as `file` does and returns their documents in input order.

    They are read one after another. Each element of `filepaths` is read by its string form; the
    first failure propagates and the documents already read are dropped. A single `str` is refused
    with `TypeError` ("filepaths must be a sequence of paths, not a single path")."""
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
    """Reads a file of the package's own `.vemra` line format as a whole document.

    Every header field is taken as the file has it. `progress` shows a bar on standard error. The
    projection keywords are those of `file`. Raises `ValueError` for a malformed file (the message
    names the line)."""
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
    """Reads the package's own whole-document JSON file as a whole document.

    That is the file `Vemra.output` writes for a ".json" path. `progress` shows a bar on standard
    error. The projection keywords are those of `file`. Raises `ValueError` for malformed JSON."""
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
    """Reads a TMX 1.4 file as a whole document.

    `source_language` and `target_language` select the languages to read (where omitted, the file's
    header decides); `domain`, when given, is recorded in each unit's extensions. `mode` (a
    `TmxParseMode`) is how much of each unit is read: everything, the text only, or the text and its
    status. `progress` shows a bar on standard error. The projection keywords are those of `file`.
    Raises `ValueError` for a file whose root is not tmx or that is malformed XML."""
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
    """Reads a TMX 1.4 file as `tmx` does, projecting its units on a pool of threads.

    `options` (a `TmxParallelOptions`) sets the worker count and the size of the batches handed to
    them; the units and their order are those of `tmx`. Raises `ValueError` for options out of
    range, and what `tmx` raises."""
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
    """Reads an XLIFF 1.2, 2.0 or 2.1 file as a whole document.

    Copies of one unit in several file elements fold into one unit when the file has several target
    locales; with one target locale the units carry it in their single-target fields (`target`,
    `status`). `progress` shows a bar on standard error. The projection keywords are those of
    `file`. Raises `ValueError` for a file whose root is not xliff or that is malformed XML."""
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
    """Reads a CSV table as a whole document.

    The roles of its columns are resolved from its first record. A column option is "auto" (found
    from the header), a header text, spreadsheet letters ("A", "BC") or, for the id, status and
    comment columns, an absence word ("none"). `target_columns` maps locale to column (or column to
    locale) for a table with several target columns and wins over `target_column`; `header_mode` is
    "auto", "present" or "absent". `strict_language_headers` refuses two columns naming one language
    with `ValueError`; `preserve_extra_columns` keeps the other columns in the units' extensions.
    `progress` shows a bar on standard error. The projection keywords are those of `file`."""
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
    """Reads a CSV table as one single-target document per target locale.

    Returns a dictionary from target locale to `BaseStructure`, in the order the table gives the
    locales. The column options are those of `csv`, and so are the projection keywords of `file`."""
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
    """Reads one worksheet of an XLSX workbook as a whole document, as `csv` reads a table.

    `sheet_name` picks the worksheet by name, else `sheet_index` by zero-based position; the column
    options are those of `csv`. The projection keywords are those of `file`. Raises `ValueError` for
    a workbook that is no valid package or exceeds the package limits."""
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
    """Reads one worksheet as one single-target document per target locale.

    Returns a dictionary from target locale to `BaseStructure`. The worksheet and column options are
    those of `xlsx`, and so are the projection keywords of `file`."""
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
    """Reads an HTML document as a whole document, one unit per segment of text.

    `source_locale` and `target_locale` are the document's languages (an HTML file holds no
    translation). `progress` shows a bar on standard error. The projection keywords are those of
    `file`."""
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
    """Reads a gettext PO or POT file as a whole document, its units keyed by msgid.

    `source_locale` is the language of the msgids; `target_locale` defaults to the header's
    "Language". `mode` (a `PoImportMode` or its value) says what becomes source and target: "auto"
    reads a ".pot" path as "source" (msgids only) and any other as "gettext" (msgid the source,
    msgstr the target); "target_as_source" makes a non-empty msgstr the source. `progress` shows a
    bar on standard error. The projection keywords are those of `file`. Raises `ValueError` for a
    malformed file or an unknown mode."""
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
    """Reads a source PO file and one PO file per target locale as one multi-target document.

    `target_filepaths` maps each target locale to its PO file; units are matched by unit id and the
    target files read in the mapping's order. `progress` shows a bar on standard error. The
    projection keywords are those of `file`."""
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
    """Reads a JSON i18n file and its target files as a whole document.

    The file may be flat, nested or keyed by locale. The keys (nested keys joined) are the unit ids;
    `target_filepath` names the one file of `target_locale`, or `target_filepaths` maps each target
    locale to its file. `progress` shows a bar on standard error. The projection keywords are those
    of `file`. Raises `ValueError` for malformed JSON or a file nested too deep."""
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
    """Reads an InDesign IDML package as a whole document, one unit per segment of its stories.

    `progress` shows a bar on standard error. The projection keywords are those of `file`. Raises
    `ValueError` for a package that is no valid ZIP or exceeds the package limits."""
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
    """Reads a Word DOCX package as a whole document.

    `filepath` may be a path, bytes or a readable byte stream. `options` (an `OfficeImportOptions`)
    tunes the Office reader and its limits; the package is read in-process or by the Office worker.
    `progress` shows a bar on standard error. The projection keywords are those of `file`. Raises
    `TypeError` for options of another type and the Office errors (`OfficeError` and its
    subclasses)."""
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
    """Reads a PowerPoint PPTX package as a whole document.

    `filepath` may be a path, bytes or a readable byte stream; `options` is as for `docx`.
    `progress` shows a bar on standard error. The projection keywords are those of `file`. Raises
    `TypeError` for options of another type and the Office errors (`OfficeError` and its
    subclasses)."""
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
