"""JSONL unit streams: one compact JSON record per translation unit, one record per line.

`write_vemra_json_stream` reads any supported input once, lazily, through an asynchronous unit
source, encodes every unit into one line with the fields the caller selected, and writes the
lines through atomic output in batches of 256 on worker threads.

The unit sources and format detection belong to other parts of the package and are looked up
when a stream is written, so this module imports without them.
"""

from __future__ import annotations

import asyncio
import copy
import dataclasses
import importlib
import json
import json.encoder
import os
import threading
from collections.abc import Callable, Iterable
from pathlib import Path
from typing import Any, Final, Protocol, TextIO, cast

from vemra.compat import StrEnum
from vemra.data.structure import Data
from vemra.data.tag_types import TieData
from vemra.io.atomic import atomic_output_path, run_cancellable_export
from vemra.types.content import TagSyntax, UnsupportedTagPolicy

__all__ = ["DEFAULT_JSON_CONTEXT", "VemraJsonContext", "write_vemra_json_stream"]


class VemraJsonContext(StrEnum):
    """A unit field that a JSONL record can hold; the value is the record key."""

    SOURCE = "source"
    TARGET = "target"
    PLURAL = "plural"
    TAGS = "tags"
    META = "meta"
    STATUS = "status"
    COMMENTS = "comments"
    PREVIOUS_CONTEXT = "previous_context"
    NEXT_CONTEXT = "next_context"
    EXTENSIONS = "extensions"


DEFAULT_JSON_CONTEXT: Final[tuple[VemraJsonContext, ...]] = (
    VemraJsonContext.SOURCE,
    VemraJsonContext.TARGET,
)

_WRITE_BATCH_SIZE: Final = 256

# What json.dumps(value, ensure_ascii=False, separators=(",", ":"), default=str) writes, without
# building an encoder per call.
_ENCODE: Final[Callable[[object], str]] = json.JSONEncoder(
    ensure_ascii=False, separators=(",", ":"), default=str
).encode
_ENCODE_STRING: Final[Callable[[str], str]] = json.encoder.encode_basestring

# Fields beyond source, target and status need the TMX reader's full mode.
_FULL_FIELDS: Final = frozenset(
    {
        VemraJsonContext.PLURAL,
        VemraJsonContext.TAGS,
        VemraJsonContext.META,
        VemraJsonContext.COMMENTS,
        VemraJsonContext.PREVIOUS_CONTEXT,
        VemraJsonContext.NEXT_CONTEXT,
        VemraJsonContext.EXTENSIONS,
    }
)

# Looked up by name when a file is first streamed: detection and the import pipeline sit above
# this module.
_DETECTION_MODULE: Final = "vemra.format_detection"
_TMX_MODELS_MODULE: Final = "vemra.parsers.tmx.models"
_TMX_READER_MODULE: Final = "vemra.parsers.tmx.extraction"
_IMPORTERS_MODULE: Final = "vemra.importers"
_EXPORT_PROJECTION_MODULE: Final = "vemra.export_projection"
_TOKEN_ATTRIBUTE: Final = "vemra.placeholder.token"


class _AsyncClosable(Protocol):
    """The close call of a unit source."""

    async def aclose(self) -> None: ...


def _lookup(module: str, name: str) -> Any:
    return getattr(importlib.import_module(module), name)


def _normalize_context(
    context: Iterable[VemraJsonContext | str] | None,
) -> tuple[VemraJsonContext, ...]:
    """The selected fields in the caller's order, repetitions kept."""
    if context is None:
        return DEFAULT_JSON_CONTEXT
    selected: list[VemraJsonContext] = []
    for item in context:
        if not isinstance(item, str):
            # Worded like the package's other argument checks.
            received = "None" if item is None else type(item).__name__
            raise TypeError(
                "union[vemra.io.stream_json.VemraJsonContext, str] object expected; got " + received
            )
        selected.append(_normalize_context_item(item))
    return tuple(selected)


def _normalize_context_item(item: VemraJsonContext | str) -> VemraJsonContext:
    if isinstance(item, VemraJsonContext):
        return item
    return VemraJsonContext(item)


def _encode_record(unit_id: str, data: Data, selected: tuple[VemraJsonContext, ...]) -> str:
    """One record line, ending in its line feed."""
    if selected == DEFAULT_JSON_CONTEXT:
        target = data.target
        encoded_target = "null" if target is None else _ENCODE_STRING(target)
        # One formatted string: built in one go, without the intermediate strings of `+`.
        return (
            f'{{"id":{_ENCODE_STRING(unit_id)},"source":{_ENCODE_STRING(data.source)},'
            f'"target":{encoded_target}}}\n'
        )
    record: dict[str, Any] = {"id": unit_id}
    for member in selected:
        record[member.value] = _json_value(data, member)
    return _ENCODE(record) + "\n"


def _record_unit(
    data: Data,
    selected: tuple[VemraJsonContext, ...],
    include_tags: bool,
    target_language: str | None,
) -> Data:
    """The unit as its record shows it.

    A record without the tag map cannot give tokens their placeholders back, so it holds its
    texts resolved (unless the texts hold their codes as rendered markup). A unit whose one
    translation the reader put among its per-locale targets (XLIFF and TMX do, one unit at a
    time) shows that one as its target: the asked target language's where it has it, else its
    only one."""
    unit = data
    texts = VemraJsonContext.SOURCE in selected or VemraJsonContext.TARGET in selected
    if texts and not include_tags and VemraJsonContext.TAGS not in selected and _has_tokens(unit):
        prepare = _lookup(_EXPORT_PROJECTION_MODULE, "prepare_export_data")
        unit = prepare(unit, resolve_placeholders=True)
    if unit.target is not None or not unit.targets:
        return unit
    chosen = None
    if target_language is not None:
        chosen = unit.targets.get(target_language)
    if chosen is None and len(unit.targets) == 1:
        chosen = next(iter(unit.targets.values()))
    if chosen is None or chosen.text is None:
        return unit
    shown = copy.copy(unit)
    shown.target = chosen.text
    return shown


def _has_tokens(data: Data) -> bool:
    """Whether a text of the unit may hold a projected token: one of its codes has one."""
    tags = data.tags
    if tags is not None and (
        _map_has_tokens(tags.source_tag_map) or _map_has_tokens(tags.target_tag_map)
    ):
        return True
    for target in data.targets.values():
        target_tags = target.tags
        if target_tags is not None and _map_has_tokens(target_tags.tag_map):
            return True
    return False


def _map_has_tokens(tag_map: dict[str, TieData]) -> bool:
    for entry in tag_map.values():
        if _TOKEN_ATTRIBUTE in entry.attributes:
            return True
    return False


def _json_value(data: Data, key: VemraJsonContext) -> Any:
    if key is VemraJsonContext.SOURCE:
        return data.source
    if key is VemraJsonContext.TARGET:
        return data.target
    if key is VemraJsonContext.STATUS:
        status: str = data.status.value
        return status
    # Every other member is named after the unit field it selects.
    return _to_jsonable(getattr(data, key.value))


def _to_jsonable(value: Any) -> Any:
    if dataclasses.is_dataclass(value) and not isinstance(value, type):
        return dataclasses.asdict(value)
    if isinstance(value, list):
        return [_to_jsonable(item) for item in value]
    if isinstance(value, dict):
        return {str(key): _to_jsonable(item) for key, item in value.items()}
    return value


def _write_batch(stream: TextIO, lines: list[str]) -> None:
    stream.writelines(lines)


async def _write_batch_quiescent(stream: TextIO, lines: list[str]) -> None:
    """Writes one batch on a worker thread; a cancellation waits until the write has ended."""

    def worker(cancellation: threading.Event) -> None:
        # The token is ignored on purpose: a batch write in progress always completes.
        _write_batch(stream, lines)

    await run_cancellable_export(worker)


def _split_suffix(name: str) -> tuple[str, str]:
    """(stem, suffix): the suffix runs from the last dot, unless that dot is the first or the
    last character of the name."""
    dot = name.rfind(".")
    if dot <= 0 or dot == len(name) - 1:
        return name, ""
    return name[:dot], name[dot:]


def _resolve_output_path(input_path: Path, output: Path) -> Path:
    """`output` itself when its name has a suffix, else the input's stem + ".jsonl" inside it."""
    if _split_suffix(output.name)[1]:
        return output
    return output / (_split_suffix(input_path.name)[0] + ".jsonl")


def _tmx_mode(selected: tuple[VemraJsonContext, ...]) -> StrEnum:
    modes = _lookup(_TMX_MODELS_MODULE, "TmxParseMode")
    if any(member in _FULL_FIELDS for member in selected):
        mode: StrEnum = modes.FULL
    elif VemraJsonContext.STATUS in selected:
        mode = modes.TEXT_WITH_STATUS
    else:
        mode = modes.TEXT
    return mode


def _stream_units(
    input_path: Path,
    input_format: Any,
    selected: tuple[VemraJsonContext, ...],
    source_language: str | None,
    target_language: str | None,
    include_tags: bool,
    tag_syntax: TagSyntax,
    unsupported_tags: UnsupportedTagPolicy,
    runtime_placeholders: bool,
    inline_placeholders: bool,
    placeholder_syntaxes: Any,
) -> Any:
    """The asynchronous unit source: the TMX reader's for TMX, the import pipeline's else."""
    projection: dict[str, Any] = {
        "include_tags": include_tags,
        "tag_syntax": tag_syntax,
        "unsupported_tags": unsupported_tags,
        "runtime_placeholders": runtime_placeholders,
        "inline_placeholders": inline_placeholders,
        "placeholder_syntaxes": placeholder_syntaxes,
    }
    if input_format is _lookup(_DETECTION_MODULE, "VemraInputFormat").TMX:
        extractor = _lookup(_TMX_READER_MODULE, "TmxExtractor")(
            str(input_path),
            source_language=source_language,
            target_language=target_language,
            mode=_tmx_mode(selected),
        )
        return extractor.extract_async(**projection)
    return _lookup(_IMPORTERS_MODULE, "import_file_async")(str(input_path), **projection)


async def write_vemra_json_stream(
    filepath: str | os.PathLike[str],
    output: str | os.PathLike[str],
    context: Iterable[VemraJsonContext | str] | None = None,
    *,
    source_language: str | None = None,
    target_language: str | None = None,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> Path:
    """Writes the units of `filepath` as JSONL to `output` (a file, or a directory to hold
    one) and returns the path written."""
    input_path = Path(filepath)
    output_path = _resolve_output_path(input_path, Path(output))
    selected = _normalize_context(context)
    detect_format = _lookup(_DETECTION_MODULE, "detect_format")
    input_format = await asyncio.to_thread(detect_format, input_path)
    with atomic_output_path(output_path, "w", encoding="utf-8", newline="\n") as opened:
        stream = cast(TextIO, opened)
        batch: list[str] = []
        source = _stream_units(
            input_path,
            input_format,
            selected,
            source_language,
            target_language,
            include_tags,
            tag_syntax,
            unsupported_tags,
            runtime_placeholders,
            inline_placeholders,
            placeholder_syntaxes,
        )
        # The source is closed however the loop ends. Compiled coroutines must not await while
        # an exception is being handled (the thread's handled-exception state would leak into
        # the event loop while they are suspended), so the close is awaited after the handler.
        failure: BaseException | None = None
        try:
            async for item in source:
                unit_id: str
                data: Data
                unit_id, data = item
                data = _record_unit(data, selected, include_tags, target_language)
                batch.append(_encode_record(unit_id, data, selected))
                if len(batch) >= _WRITE_BATCH_SIZE:
                    await _write_batch_quiescent(stream, batch)
                    batch = []
            if batch:
                await _write_batch_quiescent(stream, batch)
        except BaseException as error:
            failure = error
        if hasattr(source, "aclose"):
            closable: _AsyncClosable = source
            try:
                await closable.aclose()
            except BaseException as close_error:
                # It replaces the failure in flight, which stays its context.
                if failure is not None and close_error.__context__ is None:
                    close_error.__context__ = failure
                raise
        if failure is not None:
            raise failure
    return output_path
