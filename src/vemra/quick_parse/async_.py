"""The coroutine twins of the one-call converters. `tmx_to_json` and `xliff_from_json` await an
asynchronous writer (the second stops its worker when cancelled); the six others run their
blocking converter on a worker thread under the cancellable export runner: a cancellation sets
the worker's token, which the native converter, the readers and the writers poll, waits until the
worker has stopped (the target left as it was) and is then raised."""

from __future__ import annotations

import asyncio  # noqa: F401 - the twins run on the caller's event loop
import threading
from typing import TYPE_CHECKING, Any

from vemra.io.atomic import run_cancellable_export
from vemra.types import TagSyntax, UnsupportedTagPolicy

if TYPE_CHECKING:
    from pathlib import Path

    from vemra.data.structure import ConversionStats

__all__ = [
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


async def tmx_to_json(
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
    """Coroutine: writes the units of a file as a JSON Lines stream.

    It writes as `vemra.convert.tmx_to_json` does: awaited with the same arguments, it evaluates to
    the path written; the input may be of any supported format, detected by its suffix and content.
    A cancelled call leaves the target as it was."""
    from vemra.io.stream_json import write_vemra_json_stream

    return await write_vemra_json_stream(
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


async def tmx_to_csv(
    source: str,
    target: str,
    *,
    source_language: str | None = None,
    target_language: str | None = None,
) -> ConversionStats:
    """Coroutine: converts a TMX file into a CSV table.

    It converts as `vemra.convert.tmx_to_csv` does: awaited with the same arguments, it runs the
    conversion on a worker thread and evaluates to its `ConversionStats`. Cancelling the awaiting
    task stops the conversion and leaves the target as it was (the cancellation is re-raised once
    the worker has stopped)."""
    from vemra.importers import _convert_tmx_cancellable

    def worker(cancellation: threading.Event) -> ConversionStats:
        return _convert_tmx_cancellable(
            source, target, "csv", source_language, target_language, cancellation
        )

    return await run_cancellable_export(worker)


async def tmx_to_tmx(
    source: str,
    target: str,
    *,
    source_language: str | None = None,
    target_language: str | None = None,
) -> ConversionStats:
    """Coroutine: rewrites a TMX file as TMX 1.4.

    It converts as `vemra.convert.tmx_to_tmx` does: awaited with the same arguments, it runs the
    conversion on a worker thread and evaluates to its `ConversionStats`. Cancelling the awaiting
    task stops the conversion and leaves the target as it was (the cancellation is re-raised once
    the worker has stopped)."""
    from vemra.importers import _convert_tmx_cancellable

    def worker(cancellation: threading.Event) -> ConversionStats:
        return _convert_tmx_cancellable(
            source, target, "tmx", source_language, target_language, cancellation
        )

    return await run_cancellable_export(worker)


async def tmx_to_xliff(
    source: str,
    target: str,
    *,
    source_language: str | None = None,
    target_language: str | None = None,
) -> ConversionStats:
    """Coroutine: converts a TMX file into XLIFF 1.2.

    It converts as `vemra.convert.tmx_to_xliff` does: awaited with the same arguments, it runs the
    conversion on a worker thread and evaluates to its `ConversionStats`. Cancelling the awaiting
    task stops the conversion and leaves the target as it was (the cancellation is re-raised once
    the worker has stopped)."""
    from vemra.importers import _convert_tmx_cancellable

    def worker(cancellation: threading.Event) -> ConversionStats:
        return _convert_tmx_cancellable(
            source, target, "xliff", source_language, target_language, cancellation
        )

    return await run_cancellable_export(worker)


async def csv_to_xliff(
    source: str,
    target: str,
    *,
    source_locale: str = "",
    target_locale: str | None = None,
    progress: bool = True,
) -> None:
    """Coroutine: converts a CSV table into XLIFF 1.2.

    It converts as `vemra.convert.csv_to_xliff` does: awaited with the same arguments, it runs the
    conversion on a worker thread and evaluates to None. Cancelling the awaiting task stops the
    conversion and leaves the target as it was (the cancellation is re-raised once the worker has
    stopped)."""
    from vemra.importers import _convert_table_to_xliff_cancellable, import_csv

    def worker(cancellation: threading.Event) -> None:
        _convert_table_to_xliff_cancellable(
            source,
            target,
            import_csv,
            source_locale=source_locale,
            target_locale=target_locale,
            progress=progress,
            cancellation=cancellation,
        )

    await run_cancellable_export(worker)


async def xlsx_to_xliff(
    source: str,
    target: str,
    *,
    source_locale: str = "",
    target_locale: str | None = None,
    progress: bool = True,
) -> None:
    """Coroutine: converts an XLSX worksheet into XLIFF 1.2.

    It converts as `vemra.convert.xlsx_to_xliff` does: awaited with the same arguments, it runs the
    conversion on a worker thread and evaluates to None. Cancelling the awaiting task stops the
    conversion and leaves the target as it was (the cancellation is re-raised once the worker has
    stopped)."""
    from vemra.importers import _convert_table_to_xliff_cancellable, import_xlsx

    def worker(cancellation: threading.Event) -> None:
        _convert_table_to_xliff_cancellable(
            source,
            target,
            import_xlsx,
            source_locale=source_locale,
            target_locale=target_locale,
            progress=progress,
            cancellation=cancellation,
        )

    await run_cancellable_export(worker)


async def xliff_from_json(source_json: Any, target_xliff: Any) -> None:
    """Coroutine: converts the package's own whole-document JSON file into XLIFF 1.2.

    Awaited with the arguments of `vemra.convert.xliff_from_json`, it writes the file and evaluates
    to None. Cancelling the awaiting task stops the conversion and leaves the target as it was (the
    cancellation is re-raised once the worker has stopped)."""
    from vemra.exporters.xliff import export_xliff_from_json_async

    await export_xliff_from_json_async(source_json, target_xliff)


async def tmx_from_json(source_json: Any, target_tmx: Any) -> None:
    """Coroutine: converts the package's own whole-document JSON file into TMX 1.4.

    It converts as `vemra.convert.tmx_from_json` does: awaited with the same arguments, it runs the
    conversion on a worker thread and evaluates to None. Cancelling the awaiting task stops the
    conversion and leaves the target as it was (the cancellation is re-raised once the worker has
    stopped)."""
    from vemra.exporters.tmx import _export_tmx_from_json

    def worker(cancellation: threading.Event) -> None:
        _export_tmx_from_json(source_json, target_tmx, cancellation)

    await run_cancellable_export(worker)
