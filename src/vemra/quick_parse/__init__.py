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
    from vemra.importers import convert_xlsx_to_xliff

    convert_xlsx_to_xliff(
        source, target, source_locale=source_locale, target_locale=target_locale, progress=progress
    )


def xliff_from_json(source_json: Any, target_xliff: Any) -> None:
    from vemra.exporters.xliff import export_xliff_from_json

    export_xliff_from_json(source_json, target_xliff)


def tmx_from_json(source_json: Any, target_tmx: Any) -> None:
    from vemra.exporters.tmx import export_tmx_from_json

    export_tmx_from_json(source_json, target_tmx)
