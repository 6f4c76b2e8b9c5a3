"""One-call converters: one file into a file of another format, without the caller holding a
document. Each checks its arguments and hands the whole job to one converter of the import
pipeline, the JSON Lines stream writer or a JSON-to-interchange exporter, imported at its first
call."""

from __future__ import annotations

from typing import TYPE_CHECKING, Any

from vemra.quick_parse import async_ as async_
from vemra.types import TagSyntax as TagSyntax
from vemra.types import UnsupportedTagPolicy as UnsupportedTagPolicy

if TYPE_CHECKING:
    from pathlib import Path

    from vemra.data.structure import ConversionStats

__all__ = [
    "async_",
    "csv_to_xliff",
    "tmx_from_json",
    "tmx_to_csv",
    "tmx_to_json",
    "tmx_to_tmx",
    "tmx_to_xliff",
    "xliff_from_json",
    "xlsx_to_xliff",
]

_NATIVE = TagSyntax.NATIVE
_ERROR = UnsupportedTagPolicy.ERROR


def tmx_to_json(
    source: Any,
    output: Any,
    *,
    source_language: str | None = None,
    target_language: str | None = None,
    include_tags: bool = False,
    tag_syntax: TagSyntax = _NATIVE,
    unsupported_tags: UnsupportedTagPolicy = _ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> Path:
    """The units of any detected input format as a JSON Lines stream at `output`."""
    import asyncio

    from vemra.io.stream_json import write_vemra_json_stream

    coroutine = write_vemra_json_stream(
        source,
        output,
        source_language=source_language,
        target_language=target_language,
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
        # Refused inside a running loop before it started: closed, it is not reported as
        # never awaited.
        coroutine.close()
        raise


def tmx_to_csv(
    source: str,
    target: str,
    *,
    source_language: str | None = None,
    target_language: str | None = None,
) -> ConversionStats:
    """Converts a TMX file into a CSV table, streamed unit by unit.

    `source_language` and `target_language` select the languages of the TMX file (a TMX header names
    no target language: say which where the file holds several). Returns a `ConversionStats` (units
    read and written, the two files' sizes in bytes, seconds taken). The output is written
    atomically."""
    from vemra.importers import convert_tmx_to_csv

    return convert_tmx_to_csv(
        source, target, source_language=source_language, target_language=target_language
    )


def tmx_to_tmx(
    source: str,
    target: str,
    *,
    source_language: str | None = None,
    target_language: str | None = None,
) -> ConversionStats:
    """Rewrites a TMX file as TMX 1.4, natively where the native converter takes it.

    `source_language` and `target_language` select the languages of the TMX file (a TMX header names
    no target language: say which where the file holds several). Returns a `ConversionStats` (units
    read and written, the two files' sizes in bytes, seconds taken). The output is written
    atomically."""
    from vemra.importers import convert_tmx_to_tmx

    return convert_tmx_to_tmx(
        source, target, source_language=source_language, target_language=target_language
    )


def tmx_to_xliff(
    source: str,
    target: str,
    *,
    source_language: str | None = None,
    target_language: str | None = None,
) -> ConversionStats:
    """Converts a TMX file into XLIFF 1.2, natively where the native converter takes it.

    `source_language` and `target_language` select the languages of the TMX file (a TMX header names
    no target language: say which where the file holds several). Returns a `ConversionStats` (units
    read and written, the two files' sizes in bytes, seconds taken). The output is written
    atomically."""
    from vemra.importers import convert_tmx_to_xliff

    return convert_tmx_to_xliff(
        source, target, source_language=source_language, target_language=target_language
    )


def csv_to_xliff(
    source: str,
    target: str,
    *,
    source_locale: str = "",
    target_locale: str | None = None,
    progress: bool = True,
) -> None:
    """Converts a CSV table into XLIFF 1.2, the roles of its columns found automatically.

    `source_locale` and `target_locale` are the table's languages, `progress` shows a bar while it
    is read. A table with several target columns and no target locale chosen gives one file element
    per target locale. The output is written atomically; returns None."""
    from vemra.importers import convert_csv_to_xliff

    convert_csv_to_xliff(
        source, target, source_locale=source_locale, target_locale=target_locale, progress=progress
    )


def xlsx_to_xliff(
    source: str,
    target: str,
    *,
    source_locale: str = "",
    target_locale: str | None = None,
    progress: bool = True,
) -> None:
    """Converts the first worksheet of an XLSX workbook into XLIFF 1.2, as `csv_to_xliff` does.

    `source_locale` and `target_locale` are the table's languages, `progress` shows a bar while it
    is read. A table with several target columns and no target locale chosen gives one file element
    per target locale. The output is written atomically; returns None."""
    from vemra.importers import convert_xlsx_to_xliff

    convert_xlsx_to_xliff(
        source, target, source_locale=source_locale, target_locale=target_locale, progress=progress
    )


def xliff_from_json(source_json: Any, target_xliff: Any) -> None:
    """Converts the package's own whole-document JSON file into XLIFF 1.2.

    The units are read as they are written, placeholders resolved; the output is written atomically.
    Returns None."""
    from vemra.exporters.xliff import export_xliff_from_json

    export_xliff_from_json(source_json, target_xliff)


def tmx_from_json(source_json: Any, target_tmx: Any) -> None:
    """Converts the package's own whole-document JSON file into TMX 1.4.

    The units are read as they are written, placeholders resolved; the output is written atomically.
    Returns None."""
    from vemra.exporters.tmx import export_tmx_from_json

    export_tmx_from_json(source_json, target_tmx)
