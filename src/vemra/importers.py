"""The one door through which files enter the package.

Every supported input format has a whole-document import (`import_po`), a one-pass streaming
import (`stream_po`) and an asynchronous import (`import_po_async`); CSV, XLSX and PO also have
a multi-target import (`import_csv_targets`). `import_file`, `stream_file` and
`import_file_async` take a file of any format and hand it to the entry point of the format
that detection finds. Large TMX memories also have imports that project on a pool of threads
(`import_tmx_parallel`) or hand out batches to asyncio code (`import_tmx_batches_async`), and
TMX, CSV and XLSX files have one-call conversions (`convert_tmx_to_xliff`).

Every unit passes the tag and placeholder projection with the caller's six projection options,
in the reader or here. Repeated unit ids never replace the first unit: the later one is merged
into it, and copies of one XLIFF unit with disjoint target locales fold into one. Whatever reader,
bar or file an entry point opens is closed on every way out of it, and a stream leaves its
reader open only for its own items, which close it when they end or are closed.
"""

from __future__ import annotations

import functools
import importlib
import os
import threading
import time
from collections.abc import Awaitable, Callable, Iterable, Iterator, Mapping
from dataclasses import dataclass
from typing import Any, Final, Protocol, TypeAlias, cast

from tqdm import tqdm

from vemra._api import read_batches
from vemra.core.checks import optional_text as _optional_text
from vemra.core.checks import text as _text
from vemra.core.checks import type_error as _type_error
from vemra.core.collector import CollectorPause as _CollectorPause
from vemra.core.logger import logger

# isort: off
# Loaded in this order: every reader module (the XLSX reader included) comes in with this
# module; the native module and the Office API do not.
from vemra.data.structure import (
    HEADER_FIELDS,
    BaseStructure,
    ConversionStats,
    Data,
    StreamingStructure,
    Tags,
    TargetData,
)
from vemra.data.targets import split_targets
from vemra.export_projection import prepare_export_document
from vemra.exporters import export_csv, export_tmx, export_xliff
from vemra.exporters.csv import _export_csv
from vemra.exporters.tmx import _export_tmx
from vemra.exporters.xliff import _export_xliff, _export_xliff_targets, _prepare_targets
from vemra.io.atomic import _CancellationScope, _poll_thread_cancellation, raise_if_cancelled
from vemra.format_detection import VemraInputFormat, detect_format
from vemra.parsers.async_bridge import AsyncExtractionBridge, ClosingIterator
from vemra.parsers.csv.extraction import CsvExtractor
from vemra.parsers.html.extraction import HtmlExtractor
from vemra.parsers.idml.extraction import IdmlExtractor
from vemra.parsers.json_i18n.extraction import JsonI18nExtractor
from vemra.parsers.vemra.extraction import VemraExtractor
from vemra.parsers.tmx.extraction import TmxExtractor
from vemra.parsers.xliff.extraction import XliffExtractor
from vemra.parsers.xlsx.extraction import XlsxExtractor
from vemra.parsers.po.extraction import PoImportMode, normalize_po_import_mode
from vemra.parsers.interchange import (
    NativePoReader,
    attach_native_items,
    convert_native_path,
    convert_tmx_to_document_xliff_path,
    iter_native_po_records,
    open_native_po_reader,
    try_native_materialize,
    try_native_materialize_projected,
    try_native_po_batch_projected,
    try_native_po_materialize,
    try_native_po_materialize_projected,
)
from vemra.parsers.projection import (
    _finish_read_unit,
    _finish_reader_items,
    _finish_reader_projection,
    _native_syntax_for_extensions,
    _project_items_with,
    _projects_while_reading,
    _xliff_native_syntax,
)
from vemra.parsers.tmx.models import TmxParseMode
from vemra.parsers.tmx.parallel import TmxParallelOptions, extract_tmx_parallel
from vemra.parsers.tmx.xml_utils import local_name
from vemra.placeholders import _syntax_values
from vemra.tabular import build_import_options
from vemra.types.content import TagSyntax, UnsupportedTagPolicy, _ProjectionOptions

# isort: on

__all__ = [
    "TmxBatch",
    "convert_csv_to_xliff",
    "convert_tmx_to_csv",
    "convert_tmx_to_tmx",
    "convert_tmx_to_xliff",
    "convert_xlsx_to_xliff",
    "import_csv",
    "import_csv_async",
    "import_csv_targets",
    "import_docx",
    "import_docx_async",
    "import_file",
    "import_file_async",
    "import_html",
    "import_html_async",
    "import_idml",
    "import_idml_async",
    "import_json_i18n",
    "import_json_i18n_async",
    "import_po",
    "import_po_async",
    "import_po_targets",
    "import_pptx",
    "import_pptx_async",
    "import_tmx",
    "import_tmx_async",
    "import_tmx_batches_async",
    "import_tmx_parallel",
    "import_vemra",
    "import_vemra_async",
    "import_vemra_json",
    "import_vemra_json_async",
    "import_xliff",
    "import_xliff_async",
    "import_xlsx",
    "import_xlsx_async",
    "import_xlsx_targets",
    "process_tmx_async",
    "stream_csv",
    "stream_docx",
    "stream_file",
    "stream_html",
    "stream_idml",
    "stream_json_i18n",
    "stream_po",
    "stream_pptx",
    "stream_tmx",
    "stream_tmx_parallel",
    "stream_vemra",
    "stream_vemra_json",
    "stream_xliff",
    "stream_xlsx",
    "target_unit_as_target",
]

ExtractItem: TypeAlias = tuple[str, Data]
TmxBatch: TypeAlias = list[ExtractItem]
# A table row of the multi-target pass: target locale to that locale's unit of the row.
TargetExtractRow: TypeAlias = dict[str, ExtractItem]
# (resource, unit id and segment id, source text): what copies of one XLIFF unit share.
_MergeIdentity: TypeAlias = tuple[str, str, str]

# Looked up by name when first used: the Office API, which only the DOCX and PPTX entry points
# need.
_OFFICE_MODULE: Final = "vemra.office"

# Records asked of the native PO reader per call when the import shows progress.
_NATIVE_PO_BATCH_SIZE: Final = 2048
# Bytes of a file looked at for its root element.
_ROOT_PEEK_BYTES: Final = 4096
# The bytes that end an element name in the root check.
_NAME_DELIMITERS: Final = b" />\t\r\n"
# What an XML document may hold before its first "<": a byte-order mark (UTF-8, or UTF-16 in
# either order, whose zero bytes pad the white space) and white space.
_XML_LEADING_BYTES: Final = b" \t\r\n\x00\xef\xbb\xbf\xfe\xff"


class _Closable(Protocol):
    def close(self) -> None: ...


class _Sendable(Protocol):
    def send(self, value: Any, /) -> Any: ...


def _checked_item(item: object) -> ExtractItem:
    """An item of a reader's stream: a pair of a unit id and its unit."""
    if not isinstance(item, tuple) or len(item) != 2:
        raise _type_error("tuple[str, vemra.data.structure.Data]", item)
    unit_id: object = item[0]
    unit: object = item[1]
    if not isinstance(unit_id, str):
        raise _type_error("str", unit_id)
    if not isinstance(unit, Data):
        raise _type_error("vemra.data.structure.Data", unit)
    return unit_id, unit


def _primary_language(locale: str) -> str:
    """The language part of a locale, lower-cased: pt_BR gives pt, zh-Hant-TW gives zh."""
    return locale.replace("_", "-").split("-", 1)[0].lower()


# ---------------------------------------------------------------------------------------------
# Collection and assembly


# The units collected between two polls of the thread's cancellation token, less one.
_CANCELLATION_POLL_MASK: Final = 1023


def _collect_items(
    items: Iterable[ExtractItem], desc: str, progress: bool, *, merge_xliff: bool = True
) -> dict[str, Data]:
    """The units of `items` by unit id, in the order each kept id first came; a repeated id,
    and with `merge_xliff` a copy of an XLIFF unit kept earlier, is merged into the kept unit.
    The bar and the source are closed however the loop ends."""
    result: dict[str, Data] = {}
    identities: dict[_MergeIdentity, list[str]] = {}
    # Items taken untyped: each is checked as it comes, with the message of that check.
    source: Iterator[Any] = iter(items)
    bar: tqdm[Any] | None = tqdm(source, desc=desc, unit="units") if progress else None
    count = 0
    try:
        with _CollectorPause():
            for item in source if bar is None else bar:
                count += 1
                if count & _CANCELLATION_POLL_MASK == 0:
                    # A reader that polls no token of its own still stops with its thread.
                    _poll_thread_cancellation()
                unit_id, unit = _checked_item(item)
                if merge_xliff:
                    identity = _xliff_merge_identity(unit)
                    if identity is not None and _merge_by_identity(
                        result, identities, identity, unit_id, unit
                    ):
                        continue
                present = result.setdefault(unit_id, unit)
                if present is not unit:
                    _merge_data(present, unit)
    finally:
        try:
            if bar is not None:
                bar.close()
        finally:
            _close_iterator(source)
    return result


def _merge_by_identity(
    kept: dict[str, Data],
    index: dict[_MergeIdentity, list[str]],
    identity: _MergeIdentity,
    unit_id: str,
    unit: Data,
) -> bool:
    """Merges `unit` into the earliest unit kept under `identity` that accepts it; when none
    does, lists `unit_id` under the identity and answers False."""
    listed = index.get(identity)
    if listed is None:
        index[identity] = [unit_id]
        return False
    for kept_id in listed:
        existing = kept[kept_id]
        if _can_merge_xliff_targets(existing, unit):
            _merge_data(existing, unit)
            return True
    listed.append(unit_id)
    return False


def _prime_items(items: Iterator[ExtractItem]) -> Iterator[ExtractItem]:
    """The items of `items`, the first of them read now, so that a bad file or first unit
    fails here and the reader's header is set before the caller reads it."""
    try:
        first = next(items)
    except StopIteration:
        return iter(())
    return _prepend_item(first, items)


def _prepend_item(first: ExtractItem, items: Iterator[ExtractItem]) -> Iterator[ExtractItem]:
    """`first`, then everything of `items`; `items` is closed on every way out. The table
    writers use it too, for the unit they read ahead."""
    return _PrimedItems(first, items)


# The phases of a primed stream.
_WAITING: Final = 0
_AT_FIRST: Final = 1
_DELEGATING: Final = 2


class _PrimedItems:
    """A stream whose first item has been read ahead: hands it out, then delegates to the
    source as a generator's `yield from` would (sent values and thrown exceptions go on to the
    source where it takes them). Once it ends, fails or is closed it closes the source; a
    close while the source's own items are being handed out is also passed on to the source
    first, so such a source sees `close()` twice. Closed or dropped before its first item, it
    closes the source too."""

    _first: Any
    _items: Iterator[ExtractItem]
    _phase: int
    _finished: bool

    def __init__(self, first: ExtractItem, items: Iterator[ExtractItem]) -> None:
        self._first = first
        self._items = items
        self._phase = _WAITING
        self._finished = False

    def __iter__(self) -> _PrimedItems:
        return self

    # Typed Any: the compiled iterator slot cannot return an unboxed tuple.
    def __next__(self) -> Any:
        return self.send(None)

    def send(self, value: Any) -> Any:
        if self._finished:
            raise StopIteration
        phase = self._phase
        if phase == _WAITING:
            if value is not None:
                raise TypeError("can't send non-None value to a just-started generator")
            self._phase = _AT_FIRST
            first = self._first
            self._first = None
            return first
        self._phase = _DELEGATING
        try:
            if phase == _AT_FIRST or value is None:
                item = next(self._items)
            else:
                item = cast(_Sendable, self._items).send(value)
        except BaseException:
            self._finish()
            raise
        return item

    def throw(self, error: Any, value: Any = None, traceback: Any = None) -> Any:
        exception = _exception_of(error, value)
        if not self._finished and self._phase == _DELEGATING:
            thrower: Callable[[BaseException], Any] | None = getattr(self._items, "throw", None)
            if thrower is not None:
                try:
                    return thrower(exception)
                except BaseException:
                    self._finish()
                    raise
        self._finish()
        raise exception

    def close(self) -> None:
        if self._finished:
            return
        if self._phase == _DELEGATING:
            try:
                _close_iterator(self._items)
            finally:
                self._finish()
            return
        self._finish()

    def __del__(self) -> None:
        # Dropped unclosed (a compiled owner runs no clean-up of its own): release the source.
        if not getattr(self, "_finished", True):
            self.close()

    def _finish(self) -> None:
        if self._finished:
            return
        self._finished = True
        self._first = None
        _close_iterator(self._items)


def _exception_of(error: Any, value: Any) -> BaseException:
    """The exception that a generator's `throw(type, value)` or `throw(exception)` raises."""
    if isinstance(error, BaseException):
        return error
    if isinstance(error, type) and issubclass(error, BaseException):
        if isinstance(value, error):
            return value
        return error() if value is None else error(value)
    raise TypeError("exceptions must be classes or instances deriving from BaseException")


def _streaming_structure(metadata: BaseStructure, items: Any) -> StreamingStructure:
    """A streaming document over `items` with the header of `metadata` (its own objects)."""
    return StreamingStructure(
        source_locale=metadata.source_locale,
        target_locale=metadata.target_locale,
        items=items,
        target_locales=metadata.target_locales,
        format_version=metadata.format_version,
        export_origin=metadata.export_origin,
        export_timestamp=metadata.export_timestamp,
        source_language=metadata.source_language,
        target_language=metadata.target_language,
        target_languages=metadata.target_languages,
        extensions=metadata.extensions,
    )


# Every header field but `format_version`, which only the package's own formats record.
_UNVERSIONED_HEADER_FIELDS: Final = tuple(
    name for name in HEADER_FIELDS if name != "format_version"
)


def _reader_structure(
    reader: object, parsed_data: dict[str, Data], fields: tuple[str, ...]
) -> BaseStructure:
    """A document of `parsed_data` whose header `fields` are the reader's own objects; the
    others, `format_version` always among them, keep their defaults."""
    header: dict[str, Any] = {name: getattr(reader, name) for name in fields}
    return BaseStructure(data=parsed_data, **header)


def _close_iterator(candidate: object) -> None:
    """Closes what can be closed; anything else is left as it is."""
    if hasattr(candidate, "close"):
        cast(_Closable, candidate).close()


# ---------------------------------------------------------------------------------------------
# The extractor contract, and the one driver of the readers that share it


class _DocumentReader(Protocol):
    """What every format's extractor offers: a constructor that opens nothing, one lazy pass
    over its projected units (`extract`), the same pass for asyncio code (`extract_async`,
    started when the bridge is iterated), and the header fields of its document as
    attributes, settled by the time the first unit is read."""

    def extract(
        self,
        *,
        include_tags: bool = False,
        tag_syntax: TagSyntax = TagSyntax.NATIVE,
        unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
        runtime_placeholders: bool = True,
        inline_placeholders: bool = True,
        placeholder_syntaxes: Any = None,
    ) -> Iterator[ExtractItem]: ...

    def extract_async(
        self,
        *,
        include_tags: bool = False,
        tag_syntax: TagSyntax = TagSyntax.NATIVE,
        unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
        runtime_placeholders: bool = True,
        inline_placeholders: bool = True,
        placeholder_syntaxes: Any = None,
    ) -> AsyncExtractionBridge[ExtractItem]: ...


class _ClosingReader(_DocumentReader, Protocol):
    """An extractor that holds its file between passes (TMX, XLIFF) and must be closed."""

    def close(self) -> None: ...


def _reader_items(reader: _DocumentReader, projection: _ProjectionOptions) -> Iterator[ExtractItem]:
    """The reader's projected pass, not yet started."""
    return reader.extract(**projection.keywords())


def _reader_async(
    reader: _DocumentReader, projection: _ProjectionOptions
) -> AsyncExtractionBridge[ExtractItem]:
    """The reader's projected pass for asyncio code; it starts when the bridge is iterated."""
    return reader.extract_async(**projection.keywords())


def _collect_reader(
    reader: _ClosingReader,
    projection: _ProjectionOptions,
    desc: str,
    progress: bool,
    *,
    merge_xliff: bool = True,
) -> dict[str, Data]:
    """The units of the reader's projected pass by unit id; the reader is closed after it."""
    try:
        items = _reader_items(reader, projection)
        return _collect_items(items, desc, progress, merge_xliff=merge_xliff)
    finally:
        reader.close()


# The header fields that the tabular readers carry: all of them but `format_version`.
_TABULAR_HEADER_FIELDS: Final = _UNVERSIONED_HEADER_FIELDS
# The HTML and IDML readers settle one target locale and no `format_version`.
_MARKUP_HEADER_FIELDS: Final = tuple(
    name
    for name in HEADER_FIELDS
    if name not in ("target_locales", "format_version", "target_languages")
)
# The JSON i18n reader has every field but `format_version` and `export_timestamp`.
_JSON_I18N_HEADER_FIELDS: Final = tuple(
    name for name in HEADER_FIELDS if name not in ("format_version", "export_timestamp")
)


# The header builders of the formats that the one driver reads: each document's header is the
# reader's own objects of its format's fields, `data` the collected dictionary itself.


def _build_csv_structure(extractor: CsvExtractor, parsed_data: dict[str, Data]) -> BaseStructure:
    return _reader_structure(extractor, parsed_data, _TABULAR_HEADER_FIELDS)


def _build_xlsx_structure(extractor: XlsxExtractor, parsed_data: dict[str, Data]) -> BaseStructure:
    return _reader_structure(extractor, parsed_data, _TABULAR_HEADER_FIELDS)


def _build_html_structure(extractor: HtmlExtractor, parsed_data: dict[str, Data]) -> BaseStructure:
    return _reader_structure(extractor, parsed_data, _MARKUP_HEADER_FIELDS)


def _build_idml_structure(extractor: IdmlExtractor, parsed_data: dict[str, Data]) -> BaseStructure:
    return _reader_structure(extractor, parsed_data, _MARKUP_HEADER_FIELDS)


def _build_json_i18n_structure(
    extractor: JsonI18nExtractor, parsed_data: dict[str, Data]
) -> BaseStructure:
    return _reader_structure(extractor, parsed_data, _JSON_I18N_HEADER_FIELDS)


@dataclass(frozen=True, slots=True)
class _ReaderFormat:
    """A format whose three entry points are the one driver over its extractor: the
    extractor, the bar's text of a whole import, and the header builder of its document."""

    reader: Callable[..., _DocumentReader]
    desc: str
    header: Callable[[Any, dict[str, Data]], BaseStructure]


_CSV: Final = _ReaderFormat(CsvExtractor, "Parsing CSV", _build_csv_structure)
_XLSX: Final = _ReaderFormat(XlsxExtractor, "Parsing XLSX", _build_xlsx_structure)
_HTML: Final = _ReaderFormat(HtmlExtractor, "Parsing HTML", _build_html_structure)
_IDML: Final = _ReaderFormat(IdmlExtractor, "Parsing IDML", _build_idml_structure)
_JSON_I18N: Final = _ReaderFormat(JsonI18nExtractor, "Parsing JSON", _build_json_i18n_structure)


def _import_document(
    form: _ReaderFormat, arguments: tuple[Any, ...], progress: bool, projection: _ProjectionOptions
) -> BaseStructure:
    """A whole document: the extractor made of `arguments`, its units collected."""
    reader = form.reader(*arguments)
    parsed = _collect_items(_reader_items(reader, projection), form.desc, progress)
    return form.header(reader, parsed)


def _stream_document(
    form: _ReaderFormat, arguments: tuple[Any, ...], projection: _ProjectionOptions
) -> StreamingStructure:
    """A streaming document whose first unit is read now, so that a bad file fails here."""
    reader = form.reader(*arguments)
    # Primed before the header is taken: the reader settles it on its first unit.
    primed = _prime_items(_reader_items(reader, projection))
    return _streaming_structure(form.header(reader, {}), primed)


def _document_async(
    form: _ReaderFormat, arguments: tuple[Any, ...], projection: _ProjectionOptions
) -> AsyncExtractionBridge[ExtractItem]:
    """The units for asyncio code; the file is first read when the bridge is iterated."""
    return _reader_async(form.reader(*arguments), projection)


# ---------------------------------------------------------------------------------------------
# XLIFF identity merge


def _extension_text(extensions: dict[str, Any], key: str, default: str = "") -> str:
    """A string entry of a unit's or a document's extensions, `default` when absent."""
    if key not in extensions:
        return default
    return _text(extensions[key])


def _xliff_merge_identity(data: Data) -> _MergeIdentity | None:
    """(resource, unit key, source) of a unit read from an XLIFF file element, else None."""
    extensions = data.extensions
    unit_id = _extension_text(extensions, "unit_id")
    if not unit_id:
        return None
    if "resource_index" not in extensions:
        return None
    segment_id = _extension_text(extensions, "segment_id")
    unit_key = unit_id + ":" + segment_id if segment_id else unit_id
    resource = _extension_text(extensions, "resource")
    return resource, unit_key, data.source


def _can_merge_xliff_targets(existing: Data, incoming: Data) -> bool:
    """Whether two units of one identity can be folded: no legacy single target on either,
    some target between them, and no target locale in common."""
    if existing.target is not None or incoming.target is not None:
        return False
    existing_targets = existing.targets
    incoming_targets = incoming.targets
    if not existing_targets and not incoming_targets:
        return False
    for locale in incoming_targets:
        if locale in existing_targets:
            return False
    return True


def _merge_data(existing: Data, incoming: Data) -> None:
    """Merges `incoming` into `existing` in place: targets and extensions are added (incoming
    entries win), source, legacy target, tags and comments only fill what `existing` lacks.
    Plural, metadata, status and adjacent contexts stay as `existing` has them."""
    if not existing.source and incoming.source:
        existing.source = incoming.source
    existing.targets.update(incoming.targets)
    if existing.target is None and incoming.target is not None:
        existing.target = incoming.target
    if existing.tags is None and incoming.tags is not None:
        existing.tags = incoming.tags
    if not existing.comments and incoming.comments:
        existing.comments = incoming.comments
    existing.extensions.update(incoming.extensions)


def _merge_xliff_identities(data: dict[str, Data]) -> dict[str, Data]:
    """`data` in its order with every unit folded into the earliest kept unit of its identity
    that accepts it; `data` itself is not changed (its units may be)."""
    result: dict[str, Data] = {}
    identities: dict[_MergeIdentity, list[str]] = {}
    for unit_id, unit in data.items():
        identity = _xliff_merge_identity(unit)
        if identity is not None and _merge_by_identity(result, identities, identity, unit_id, unit):
            continue
        result[unit_id] = unit
    return result


# ---------------------------------------------------------------------------------------------
# Projection of whole unit dictionaries


def _project_data_dict(
    data: dict[str, Data],
    *,
    include_tags: bool,
    tag_syntax: TagSyntax,
    native_syntax: TagSyntax,
    unsupported_tags: UnsupportedTagPolicy,
    runtime_placeholders: bool,
    inline_placeholders: bool,
    placeholder_syntaxes: Any,
) -> dict[str, Data]:
    """A new dictionary of the projected units of `data`, same ids, same order."""
    projection = _ProjectionOptions(
        include_tags,
        tag_syntax,
        unsupported_tags,
        runtime_placeholders,
        inline_placeholders,
        placeholder_syntaxes,
    )
    projected = _project_items_with(iter(data.items()), projection, native_syntax)
    units: dict[str, Data] = {}
    with _CollectorPause():
        _store_projected(units, projected)
    return units


def _store_projected(units: dict[str, Data], projected: Iterator[ExtractItem]) -> None:
    """Stores each projected unit under its id, in order (a repeated id replaces the earlier
    unit in its place), with none of the unprojected unit's objects kept (`_own_ids`)."""
    for unit_id, unit in _own_ids(projected):
        units[unit_id] = unit


def _own_ids(projected: Iterator[ExtractItem]) -> Iterator[ExtractItem]:
    """The projected units, each with an id of none of the unprojected unit's objects: an id
    equal to the projected source is that str (the document holds the text once), any other
    a copy. The unprojected units were made together and are dropped together, and a single
    str of theirs left alive would keep the whole block of memory it shares with them."""
    for unit_id, unit in projected:
        source = unit.source
        yield (source if source == unit_id else "".join((unit_id, "")), unit)


def _materialize_projected(
    filepath: str,
    input_format: str,
    source_language: str | None,
    target_language: str | None,
    domain: str | None,
    mode: str,
    projection: _ProjectionOptions,
) -> tuple[BaseStructure, set[str] | None] | None:
    """A TMX or XLIFF file read whole with its placeholders projected, or None when the
    native module declines it."""
    return try_native_materialize_projected(
        filepath,
        input_format,
        source_language=source_language,
        target_language=target_language,
        domain=domain,
        mode=mode,
        runtime_placeholders=projection.runtime_placeholders,
        inline_placeholders=projection.inline_placeholders,
        syntaxes=_syntax_values(projection.placeholder_syntaxes),
    )


def _project_materialized(
    document: BaseStructure,
    *,
    include_tags: bool,
    tag_syntax: TagSyntax,
    native_syntax: TagSyntax,
    unsupported_tags: UnsupportedTagPolicy,
    runtime_placeholders: bool,
    inline_placeholders: bool,
    placeholder_syntaxes: Any,
) -> BaseStructure:
    """`document` itself, its `data` replaced by the projected units. A projection that asks
    for nothing passes every unit through as it is, so the reader's own dictionary stays: a
    copy would only cost a second dictionary and a new key for every unit."""
    if include_tags or runtime_placeholders or inline_placeholders:
        document.data = _project_data_dict(
            document.data,
            include_tags=include_tags,
            tag_syntax=tag_syntax,
            native_syntax=native_syntax,
            unsupported_tags=unsupported_tags,
            runtime_placeholders=runtime_placeholders,
            inline_placeholders=inline_placeholders,
            placeholder_syntaxes=placeholder_syntaxes,
        )
    return document


# ---------------------------------------------------------------------------------------------
# XML roots of TMX and XLIFF files


def _validate_xml_root(filepath: str, expected: str) -> None:
    """Refuses a file whose first element, within its first bytes, is not `expected`."""
    with open(filepath, "rb") as handle:
        head = handle.read(_ROOT_PEEK_BYTES)
    root = _peek_xml_root(head)
    if root == expected:
        return
    message = "Expected " + expected.upper() + " XML root in " + repr(filepath) + ", found "
    if _starts_with_text(head):
        # A PO catalogue, say: whatever follows its first "<" names no element of it.
        raise ValueError(message + "no XML document: text comes before any element")
    raise ValueError(message + repr(root if root else "unknown"))


def _starts_with_text(data: bytes) -> bool:
    """Whether `data` holds anything but a byte-order mark and white space before its first
    "<" (or, without one, at all): an XML document never does."""
    start = data.find(b"<")
    leading = data if start < 0 else data[:start]
    return bool(leading.strip(_XML_LEADING_BYTES))


def _peek_xml_root(data: bytes) -> str:
    """The lower-cased local name of the first element of `data`, found by a plain byte scan
    (declarations, comments and DOCTYPE skipped, each up to its first ">"); the empty string
    when none is found. Nothing is decoded before the name is cut out, so a UTF-16 file keeps
    its zero bytes in the name and fails any comparison."""
    length = len(data)
    position = 0
    while position < length:
        start = data.find(b"<", position)
        if start < 0 or start == length - 1:
            break
        following = data[start + 1]
        if following == 0x3F or following == 0x21:  # "?" or "!"
            end = data.find(b">", start + 1)
            if end < 0:
                break
            position = end + 1
            continue
        stop = start + 1
        while stop < length and data[stop] not in _NAME_DELIMITERS:
            stop += 1
        name = data[start + 1 : stop].decode("utf-8", "ignore")
        if ":" in name:
            name = name.rsplit(":", 1)[1]
        return local_name(name).lower()
    return ""


# ---------------------------------------------------------------------------------------------
# TMX


def _tmx_reader(
    filepath: str,
    source_language: str | None,
    target_language: str | None,
    domain: str | None,
    mode: TmxParseMode,
) -> TmxExtractor:
    """The TMX reader for the caller's selection; the header is read from the file unless
    both languages are given."""
    parse_header = not (bool(source_language) and bool(target_language))
    return TmxExtractor(filepath, source_language, target_language, domain, parse_header, mode)


def import_tmx(
    filepath: str,
    source_language: str | None = None,
    target_language: str | None = None,
    domain: str | None = None,
    mode: TmxParseMode = TmxParseMode.FULL,
    *,
    progress: bool = True,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> BaseStructure:
    """A TMX file as a whole document. Without progress the native module may read it in one
    call; otherwise, and whenever it declines, the TMX reader's units are collected."""
    projection = _ProjectionOptions(
        include_tags,
        tag_syntax,
        unsupported_tags,
        runtime_placeholders,
        inline_placeholders,
        placeholder_syntaxes,
    )
    _validate_xml_root(filepath, "tmx")
    if not progress:
        if _projects_while_reading(projection):
            with _CollectorPause():
                projected = _materialize_projected(
                    filepath,
                    "tmx",
                    source_language,
                    target_language,
                    domain,
                    mode.value,
                    projection,
                )
                if projected is not None:
                    _finish_reader_projection(
                        projected[0].data, projected[1], projection, TagSyntax.TMX_14
                    )
                    return projected[0]
        else:
            with _CollectorPause():
                document = try_native_materialize(
                    filepath,
                    "tmx",
                    source_language=source_language,
                    target_language=target_language,
                    domain=domain,
                    mode=mode.value,
                )
            if document is not None:
                return _project_materialized(
                    document, native_syntax=TagSyntax.TMX_14, **projection.keywords()
                )
    extractor = _tmx_reader(filepath, source_language, target_language, domain, mode)
    parsed = _collect_reader(extractor, projection, "Parsing TMX", progress)
    return _build_tmx_structure(extractor, parsed)


def import_tmx_async(
    filepath: str,
    source_language: str | None = None,
    target_language: str | None = None,
    domain: str | None = None,
    mode: TmxParseMode = TmxParseMode.FULL,
    *,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> AsyncExtractionBridge[ExtractItem]:
    """A TMX file's units for asyncio code; the root is checked now, the units read as the
    bridge is iterated."""
    projection = _ProjectionOptions(
        include_tags,
        tag_syntax,
        unsupported_tags,
        runtime_placeholders,
        inline_placeholders,
        placeholder_syntaxes,
    )
    _validate_xml_root(filepath, "tmx")
    extractor = _tmx_reader(filepath, source_language, target_language, domain, mode)
    return _reader_async(extractor, projection)


def stream_tmx(
    filepath: str,
    source_language: str | None = None,
    target_language: str | None = None,
    domain: str | None = None,
    mode: TmxParseMode = TmxParseMode.FULL,
    *,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> StreamingStructure:
    """A TMX file as a streaming document: the header is read now, the units as the items
    are iterated; while none has been drawn the file can still be converted natively."""
    projection = _ProjectionOptions(
        include_tags,
        tag_syntax,
        unsupported_tags,
        runtime_placeholders,
        inline_placeholders,
        placeholder_syntaxes,
    )
    _validate_xml_root(filepath, "tmx")
    extractor = _tmx_reader(filepath, source_language, target_language, domain, mode)
    try:
        extractor._initialize_from_file()
        extractor._initialize_target_from_first_unit()
        source = extractor.source_locale
        document = StreamingStructure(
            source_locale=source if source else extractor.native_source,
            target_locale=_resolved_target_locale(
                extractor.target_locale, extractor.target_locales, extractor.native_target
            ),
            items=_reader_items(extractor, projection),
            target_locales=extractor.target_locales,
            source_language=extractor.source_language,
            target_language=extractor.target_language,
            target_languages=extractor.target_languages,
            extensions=extractor.extensions,
        )
        attach_native_items(
            document,
            source_path=filepath,
            input_format="tmx",
            source_language=source_language,
            target_language=target_language,
            mode=mode.value,
            copy_if_same=(
                include_tags and tag_syntax is TagSyntax.NATIVE and mode is TmxParseMode.FULL
            ),
            close_source=extractor.close,
        )
    except BaseException:
        extractor.close()
        raise
    return document


def _build_tmx_structure(extractor: TmxExtractor, parsed_data: dict[str, Data]) -> BaseStructure:
    """The document of a TMX reader after its pass: the locales it settled on, its header."""
    source = extractor.source_locale
    return BaseStructure(
        source_locale=source if source else extractor.native_source,
        target_locale=_resolved_target_locale(
            extractor.target_locale, extractor.target_locales, extractor.native_target
        ),
        data=parsed_data,
        target_locales=extractor.target_locales,
        source_language=extractor.source_language,
        target_language=extractor.target_language,
        target_languages=extractor.target_languages,
        export_origin=extractor.export_origin,
        export_timestamp=extractor.export_timestamp,
        extensions=extractor.extensions,
    )


def _resolved_target_locale(
    target_locale: str | None, target_locales: tuple[str, ...], native_target: str
) -> str | None:
    """The document's selected target: none among several, else the reader's, else the one
    target locale, else the native reader's when it has one."""
    if len(target_locales) > 1:
        return None
    if target_locale is not None:
        return target_locale
    if len(target_locales) == 1:
        return target_locales[0]
    return native_target if native_target else None


# ---------------------------------------------------------------------------------------------
# TMX for large memories: projection on a thread pool, batches for asyncio code


def _tmx_header_reader(
    filepath: str,
    source_language: str | None,
    target_language: str | None,
    domain: str | None,
    mode: TmxParseMode,
) -> TmxExtractor:
    """A TMX reader that has taken over the file's header (and, when neither the caller nor
    the header names a target, the first unit's target locales), its file closed again: the
    units come from a pass of their own."""
    extractor = _tmx_reader(filepath, source_language, target_language, domain, mode)
    try:
        extractor._initialize_from_file()
        extractor._initialize_target_from_first_unit()
    finally:
        extractor.close()
    return extractor


def _parallel_items(
    filepath: str,
    header: TmxExtractor,
    target_language: str | None,
    domain: str | None,
    mode: TmxParseMode,
    options: TmxParallelOptions | None,
    projection: _ProjectionOptions,
) -> Iterator[ExtractItem]:
    """The units projected on the pool, read with the locales the header settled on; one
    target is selected only when the caller named one. Nothing is read before the first."""
    return extract_tmx_parallel(
        filepath,
        header.native_source,
        header.native_target,
        domain,
        mode,
        options,
        target_language is not None,
        **projection.keywords(),
    )


def import_tmx_parallel(
    filepath: str,
    source_language: str | None = None,
    target_language: str | None = None,
    domain: str | None = None,
    mode: TmxParseMode = TmxParseMode.FULL,
    options: TmxParallelOptions | None = None,
    *,
    progress: bool = True,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> BaseStructure:
    """A TMX file as a whole document, its units projected on a pool of threads; the header
    is the one the file gives."""
    projection = _ProjectionOptions(
        include_tags,
        tag_syntax,
        unsupported_tags,
        runtime_placeholders,
        inline_placeholders,
        placeholder_syntaxes,
    )
    _validate_xml_root(filepath, "tmx")
    header = _tmx_header_reader(filepath, source_language, target_language, domain, mode)
    items = _parallel_items(filepath, header, target_language, domain, mode, options, projection)
    parsed = _collect_items(items, "Parsing TMX", progress)
    # The header reader saw the header and the first unit; the document lists every target
    # locale of its units, in order of first appearance, as the sequential import does.
    for unit in parsed.values():
        for locale in unit.targets:
            header._register_target_locale(locale)
    return _build_tmx_structure(header, parsed)


def stream_tmx_parallel(
    filepath: str,
    source_language: str | None = None,
    target_language: str | None = None,
    domain: str | None = None,
    mode: TmxParseMode = TmxParseMode.FULL,
    options: TmxParallelOptions | None = None,
    *,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> StreamingStructure:
    """A TMX file as a streaming document whose units are projected on a pool of threads: the
    header is read now, the units (and the options checked) when the items are first asked
    for. It cannot be re-exported natively from the file."""
    projection = _ProjectionOptions(
        include_tags,
        tag_syntax,
        unsupported_tags,
        runtime_placeholders,
        inline_placeholders,
        placeholder_syntaxes,
    )
    _validate_xml_root(filepath, "tmx")
    header = _tmx_header_reader(filepath, source_language, target_language, domain, mode)
    source = header.source_locale
    return StreamingStructure(
        source_locale=source if source else header.native_source,
        target_locale=_resolved_target_locale(
            header.target_locale, header.target_locales, header.native_target
        ),
        items=_parallel_items(filepath, header, target_language, domain, mode, options, projection),
        target_locales=header.target_locales,
        source_language=header.source_language,
        target_language=header.target_language,
        target_languages=header.target_languages,
        extensions=header.extensions,
    )


def _iter_batches(items: Iterable[Any], batch_size: int) -> Iterator[TmxBatch]:
    """Lists of `batch_size` pairs of `items` (the last one shorter, none empty); nothing is
    checked or read before the first list is asked for, and `items` is closed on every way
    out, also when the lists are dropped unfinished."""
    return ClosingIterator(_batches(items, batch_size))


def _batches(items: Iterable[Any], batch_size: int) -> Iterator[TmxBatch]:
    source: Iterator[Any] = iter(items)
    try:
        if batch_size < 1:
            raise ValueError("batch_size must be at least 1")
        batch: TmxBatch = []
        for item in source:
            batch.append(_checked_item(item))
            if len(batch) >= batch_size:
                yield batch
                batch = []
        if batch:
            yield batch
    finally:
        _close_iterator(source)


def _tmx_batch_source(
    extractor: TmxExtractor, batch_size: int, projection: _ProjectionOptions
) -> Iterator[TmxBatch]:
    """The batches of the reader's projected pass; run on the bridge's worker thread."""
    return _iter_batches(_reader_items(extractor, projection), batch_size)


def _tmx_batches(
    filepath: str,
    source_language: str | None,
    target_language: str | None,
    domain: str | None,
    batch_size: int,
    mode: TmxParseMode,
    projection: _ProjectionOptions,
) -> AsyncExtractionBridge[TmxBatch]:
    """The bridge of `import_tmx_batches_async`; the root is checked now."""
    _validate_xml_root(filepath, "tmx")
    extractor = _tmx_reader(filepath, source_language, target_language, domain, mode)
    factory = functools.partial(_tmx_batch_source, extractor, batch_size, projection)
    # One list per hand-over: the caller awaits once per batch.
    return AsyncExtractionBridge(factory, batch_size=1)


def import_tmx_batches_async(
    filepath: str,
    source_language: str | None = None,
    target_language: str | None = None,
    domain: str | None = None,
    *,
    batch_size: int = 1000,
    mode: TmxParseMode = TmxParseMode.FULL,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> AsyncExtractionBridge[TmxBatch]:
    """A TMX file's units for asyncio code in lists of `batch_size`, one list per await; the
    root is checked now, the units read (and `batch_size` checked) as the bridge is
    iterated."""
    projection = _ProjectionOptions(
        include_tags,
        tag_syntax,
        unsupported_tags,
        runtime_placeholders,
        inline_placeholders,
        placeholder_syntaxes,
    )
    return _tmx_batches(
        filepath, source_language, target_language, domain, batch_size, mode, projection
    )


async def process_tmx_async(
    filepath: str,
    callback: Callable[[TmxBatch], Awaitable[Any]],
    source_language: str | None = None,
    target_language: str | None = None,
    domain: str | None = None,
    *,
    batch_size: int = 1000,
    mode: TmxParseMode = TmxParseMode.FULL,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> None:
    """Awaits `callback` on each batch of a TMX file in turn, in document order; the next
    batch is asked for only once the callback's awaitable is done. However it ends, the
    stream's worker and reader are released before it returns or raises."""
    projection = _ProjectionOptions(
        include_tags,
        tag_syntax,
        unsupported_tags,
        runtime_placeholders,
        inline_placeholders,
        placeholder_syntaxes,
    )
    bridge = _tmx_batches(
        filepath, source_language, target_language, domain, batch_size, mode, projection
    )
    async with bridge:
        async for batch in bridge:
            # Typed Any: whatever the callback returns is awaited as it is, so that a result
            # that cannot be awaited fails with the interpreter's own TypeError.
            pending: Any = callback(batch)
            await pending


# ---------------------------------------------------------------------------------------------
# XLIFF


def import_xliff(
    filepath: str,
    *,
    progress: bool = True,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> BaseStructure:
    """An XLIFF file as a whole document. Copies of one unit in several file elements fold
    into one when the file has several target locales; with one target locale selected the
    units carry it in their single-target fields."""
    projection = _ProjectionOptions(
        include_tags,
        tag_syntax,
        unsupported_tags,
        runtime_placeholders,
        inline_placeholders,
        placeholder_syntaxes,
    )
    _validate_xml_root(filepath, "xliff")
    if not progress:
        if _projects_while_reading(projection):
            with _CollectorPause():
                projected = _materialize_projected(
                    filepath, "xliff", None, None, None, TmxParseMode.FULL.value, projection
                )
                if projected is not None:
                    native_syntax = _xliff_native_syntax(projected[0].extensions)
                    _finish_reader_projection(
                        projected[0].data, projected[1], projection, native_syntax
                    )
                    return projected[0]
        else:
            with _CollectorPause():
                document = try_native_materialize(filepath, "xliff")
            if document is not None:
                native_syntax = _xliff_native_syntax(document.extensions)
                return _project_materialized(
                    document, native_syntax=native_syntax, **projection.keywords()
                )
    extractor = XliffExtractor(filepath)
    parsed = _collect_reader(extractor, projection, "Parsing XLIFF", progress, merge_xliff=False)
    if len(extractor.target_locales) >= 2:
        parsed = _merge_xliff_identities(parsed)
    return _build_xliff_structure(extractor, parsed)


def import_xliff_async(
    filepath: str,
    *,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> AsyncExtractionBridge[ExtractItem]:
    """An XLIFF file's units for asyncio code, as the reader yields them (neither folded
    nor collapsed to a single target)."""
    projection = _ProjectionOptions(
        include_tags,
        tag_syntax,
        unsupported_tags,
        runtime_placeholders,
        inline_placeholders,
        placeholder_syntaxes,
    )
    _validate_xml_root(filepath, "xliff")
    return _reader_async(XliffExtractor(filepath), projection)


def stream_xliff(
    filepath: str,
    *,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> StreamingStructure:
    """An XLIFF file as a streaming document of the reader's units as they come; while none
    has been drawn the file can still be converted natively."""
    projection = _ProjectionOptions(
        include_tags,
        tag_syntax,
        unsupported_tags,
        runtime_placeholders,
        inline_placeholders,
        placeholder_syntaxes,
    )
    _validate_xml_root(filepath, "xliff")
    extractor = XliffExtractor(filepath)
    try:
        extractor._initialize_from_file()
        source = extractor.source_locale
        document = StreamingStructure(
            source_locale=source if source else "",
            target_locale=extractor.target_locale,
            items=_reader_items(extractor, projection),
            target_locales=extractor.target_locales,
            export_origin=extractor.export_origin,
            export_timestamp=extractor.export_timestamp,
            source_language=extractor.source_language,
            target_language=extractor.target_language,
            target_languages=extractor.target_languages,
            extensions=extractor.extensions,
        )
        attach_native_items(
            document,
            source_path=filepath,
            input_format="xliff",
            source_language=None,
            target_language=None,
            mode="full",
            copy_if_same=include_tags and tag_syntax is TagSyntax.NATIVE,
            close_source=extractor.close,
        )
    except BaseException:
        extractor.close()
        raise
    return document


def _build_xliff_structure(
    extractor: XliffExtractor, parsed_data: dict[str, Data]
) -> BaseStructure:
    """The document of an XLIFF reader after its pass; a document with one selected target
    locale has its units' targets folded into their single-target fields."""
    source = extractor.source_locale
    document = BaseStructure(
        source_locale=source if source else "",
        target_locale=extractor.target_locale,
        data=parsed_data,
        target_locales=extractor.target_locales,
        source_language=extractor.source_language,
        target_language=extractor.target_language,
        target_languages=extractor.target_languages,
        export_origin=extractor.export_origin,
        export_timestamp=extractor.export_timestamp,
        extensions=extractor.extensions,
    )
    target_locale = document.target_locale
    if len(document.target_locales) == 1 and target_locale is not None:
        _collapse_single_target(document.data, target_locale)
    return document


def _collapse_single_target(data: dict[str, Data], locale: str) -> None:
    """Moves each unit's target for `locale` into the unit's own single-target fields; every
    unit's `targets` ends empty."""
    for unit in data.values():
        target = unit.targets.get(locale)
        unit.targets = {}
        if target is None:
            continue
        unit.target = target.text
        unit.status = target.status
        if target.plural is not None:
            unit.plural = target.plural
        unit.meta = target.meta
        if target.comments:
            unit.comments = list(target.comments)
        if target.extensions:
            unit.extensions.update(target.extensions)
        tags = unit.tags
        target_tags = target.tags
        if tags is None:
            # A source without codes or placeholders does not make the target's map any less
            # needed: its tokens resolve through it.
            if target_tags is not None and (target_tags.tag_map or target_tags.parts):
                unit.tags = Tags(target_tag_map=target_tags.tag_map, target_parts=target_tags.parts)
            continue
        if target_tags is None:
            tags.target_tag_map = {}
            tags.target_parts = []
        else:
            tags.target_tag_map = target_tags.tag_map
            tags.target_parts = target_tags.parts


# ---------------------------------------------------------------------------------------------
# PO


# How each header field of a native PO reader (all but `format_version`) is checked: the
# locale and language lists come as lists, three fields may be None, the rest are strings.
_PO_LIST_FIELDS: Final = frozenset({"target_locales", "target_languages"})
_PO_OPTIONAL_FIELDS: Final = frozenset({"target_locale", "source_language", "target_language"})


def _po_header_structure(reader: NativePoReader, data: dict[str, Data]) -> BaseStructure:
    """A document of `data` with the header of a native PO reader, each field checked."""
    header: dict[str, Any] = {}
    for name in _UNVERSIONED_HEADER_FIELDS:
        header[name] = _po_header_field(name, getattr(reader, name))
    return BaseStructure(data=data, **header)


def _po_header_field(name: str, value: object) -> object:
    """One header field of a PO reader, checked by its kind; lists become tuples."""
    if name in _PO_LIST_FIELDS:
        return _text_tuple(value)
    if name in _PO_OPTIONAL_FIELDS:
        return _optional_text(value)
    if name == "extensions":
        if not isinstance(value, dict):
            raise _type_error("dict", value)
        return value
    return _text(value)


def _text_tuple(value: object) -> tuple[str, ...]:
    """A reader's list of strings as a tuple."""
    if not isinstance(value, list):
        raise _type_error("list", value)
    return tuple(_text(item) for item in value)


def import_po(
    filepath: str,
    source_locale: str = "",
    target_locale: str | None = None,
    *,
    mode: PoImportMode | str = PoImportMode.AUTO,
    progress: bool = True,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> BaseStructure:
    """A PO or POT file as a whole document: read batch by batch under a progress bar, or
    without progress in one native call."""
    projection = _ProjectionOptions(
        include_tags,
        tag_syntax,
        unsupported_tags,
        runtime_placeholders,
        inline_placeholders,
        placeholder_syntaxes,
    )
    po_mode = normalize_po_import_mode(mode)
    return _import_po(filepath, source_locale, target_locale, po_mode, progress, projection)


def _import_po(
    filepath: str,
    source_locale: str,
    target_locale: str | None,
    po_mode: PoImportMode,
    progress: bool,
    projection: _ProjectionOptions,
) -> BaseStructure:
    """The body of `import_po`, its mode settled."""
    if progress:
        reader = open_native_po_reader(
            filepath, source_locale or None, target_locale, po_mode.value
        )
        return _materialize_native_po_with_progress(reader, **projection.keywords())
    if _projects_while_reading(projection):
        with _CollectorPause():
            projected, pending = try_native_po_materialize_projected(
                filepath,
                source_locale=source_locale,
                target_locale=target_locale,
                mode=po_mode.value,
                runtime_placeholders=projection.runtime_placeholders,
                inline_placeholders=projection.inline_placeholders,
                syntaxes=_syntax_values(projection.placeholder_syntaxes),
            )
            _finish_reader_projection(projected.data, pending, projection, TagSyntax.HTML)
        return projected
    with _CollectorPause():
        document = try_native_po_materialize(
            filepath, source_locale=source_locale, target_locale=target_locale, mode=po_mode.value
        )
    return _project_materialized(
        document, native_syntax=TagSyntax.HTML, **projection.keywords()
    )


def _materialize_native_po_with_progress(
    reader: NativePoReader,
    *,
    include_tags: bool,
    tag_syntax: TagSyntax,
    unsupported_tags: UnsupportedTagPolicy,
    runtime_placeholders: bool,
    inline_placeholders: bool,
    placeholder_syntaxes: Any,
) -> BaseStructure:
    """The units of an open PO reader, projected batch by batch, the bar moving by batches.
    A unit id met again replaces the earlier unit in its place (the reader gives repeated
    entries ids of their own, so a valid file has none). The reader is closed on every way
    out; its header stays readable."""
    projection = _ProjectionOptions(
        include_tags,
        tag_syntax,
        unsupported_tags,
        runtime_placeholders,
        inline_placeholders,
        placeholder_syntaxes,
    )
    units: dict[str, Data] = {}
    read = functools.partial(_projected_po_batch, reader, projection)
    batches = read_batches(read, reader.close, items=False)
    with tqdm(desc="Parsing PO", unit="units") as bar, _CollectorPause():
        try:
            for batch in batches:
                for pair in batch:
                    item: ExtractItem = pair
                    units[item[0]] = item[1]
                bar.update(len(batch))
        finally:
            batches.close()
    return _po_header_structure(reader, units)


def _projected_po_batch(reader: NativePoReader, projection: _ProjectionOptions) -> list[Any]:
    """The next batch of a PO reader, projected, its ids to be stored as they are: by the
    native reader as it reads when it can (`_projects_while_reading`), the rest of the
    projection then done here, the ids made with their units; else read and projected unit by
    unit, the ids none of the unprojected units' objects (`_own_ids`)."""
    if _projects_while_reading(projection):
        found = try_native_po_batch_projected(
            reader,
            _NATIVE_PO_BATCH_SIZE,
            runtime_placeholders=projection.runtime_placeholders,
            inline_placeholders=projection.inline_placeholders,
            syntaxes=_syntax_values(projection.placeholder_syntaxes),
        )
        if found is not None:
            batch, pending = found
            _finish_reader_items(batch, pending, projection, TagSyntax.HTML)
            return batch
    return list(_own_ids(_project_items_with(iter(_po_batch(reader)), projection, TagSyntax.HTML)))


def _po_batch(reader: NativePoReader) -> list[Any]:
    """The next batch of a PO reader, read untyped and checked here, with the message of this
    check."""
    source: Any = reader
    batch: object = source.read_batch(_NATIVE_PO_BATCH_SIZE)
    if not isinstance(batch, list):
        raise _type_error("list", batch)
    return batch


def import_po_targets(
    source_filepath: str,
    target_filepaths: Mapping[str, str],
    source_locale: str = "",
    *,
    progress: bool = True,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> BaseStructure:
    """A source PO file and one PO file per target locale as one multi-target document; units
    are matched by unit id, the target files read in the mapping's order."""
    projection = _ProjectionOptions(
        include_tags,
        tag_syntax,
        unsupported_tags,
        runtime_placeholders,
        inline_placeholders,
        placeholder_syntaxes,
    )
    document = _import_po(
        source_filepath, source_locale, None, PoImportMode.SOURCE, progress, projection
    )
    units = document.data
    locales: list[str] = []
    entries: Iterable[tuple[object, object]] = target_filepaths.items()
    for entry in entries:
        locale = _text(entry[0])
        target_path = _text(entry[1])
        target_document = _import_po(
            target_path, document.source_locale, locale, PoImportMode.GETTEXT, progress, projection
        )
        locales.append(locale)
        for unit_id, target_unit in target_document.data.items():
            if not isinstance(target_unit, Data):
                raise _type_error("vemra.data.structure.Data", target_unit)
            unit = units.get(unit_id)
            if unit is None:
                unit = Data(source=target_unit.source)
                units[unit_id] = unit
            unit.targets[locale] = target_unit_as_target(target_unit)
    document.target_locale = None
    document.target_locales = tuple(locales)
    document.target_language = None
    document.target_languages = tuple(_primary_language(locale) for locale in locales)
    return document


def target_unit_as_target(unit: Data) -> TargetData:
    """A unit of a target-locale file as that locale's target: its legacy target text, status,
    plural and metadata, copies of its comments and extensions, no inline tags."""
    return TargetData(
        text=unit.target,
        status=unit.status,
        plural=unit.plural,
        meta=unit.meta,
        comments=list(unit.comments),
        extensions=dict(unit.extensions),
    )


def _projected_po_records(
    reader: NativePoReader, projection: _ProjectionOptions
) -> Iterator[ExtractItem]:
    """The projected units of an open PO reader, 256 records per native call; the reader is
    closed when they end or are closed."""
    if _projects_while_reading(projection):
        return _po_records_projected_as_read(reader, projection)
    return _project_items_with(iter_native_po_records(reader), projection, TagSyntax.HTML)


def _po_records_projected_as_read(
    reader: NativePoReader, projection: _ProjectionOptions
) -> Iterator[ExtractItem]:
    """`_projected_po_records` with the placeholders of each batch projected by the native
    reader as it reads it, so that each unit is made once. What is left (a unit whose
    projection failed there, the tags) is done as the unit is drawn: its error then comes when
    it is drawn, after every unit before it, as in a pass projected unit by unit. A stand-in
    reader is read and projected unit by unit. Nothing is read before the first unit is asked
    for; once the first read has been made, the reader is closed on every way out."""
    syntaxes = _syntax_values(projection.placeholder_syntaxes)
    stand_in = False
    try:
        while True:
            found = try_native_po_batch_projected(
                reader,
                runtime_placeholders=projection.runtime_placeholders,
                inline_placeholders=projection.inline_placeholders,
                syntaxes=syntaxes,
            )
            if found is None:
                stand_in = True
                break
            batch, pending = found
            if not batch:
                break
            if pending is None and not projection.include_tags:
                yield from batch
            else:
                for pair in batch:
                    item: ExtractItem = pair
                    unit_id = item[0]
                    yield (
                        unit_id,
                        _finish_read_unit(unit_id, item[1], pending, projection, TagSyntax.HTML),
                    )
            # Let the used batch go before the next read, so that one is held at a time.
            batch = []
    finally:
        if not stand_in:
            reader.close()
    if stand_in:
        yield from _project_items_with(iter_native_po_records(reader), projection, TagSyntax.HTML)


def _po_async_items(
    filepath: str,
    source_locale: str | None,
    target_locale: str | None,
    mode: str,
    projection: _ProjectionOptions,
) -> Iterator[ExtractItem]:
    """Opens the PO reader on the bridge's worker thread, when iteration starts."""
    reader = open_native_po_reader(filepath, source_locale, target_locale, mode)
    return _projected_po_records(reader, projection)


def import_po_async(
    filepath: str,
    source_locale: str = "",
    target_locale: str | None = None,
    *,
    mode: PoImportMode | str = PoImportMode.AUTO,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> AsyncExtractionBridge[ExtractItem]:
    """A PO file's units for asyncio code; the mode is checked now, the file opened only when
    the bridge is iterated."""
    projection = _ProjectionOptions(
        include_tags,
        tag_syntax,
        unsupported_tags,
        runtime_placeholders,
        inline_placeholders,
        placeholder_syntaxes,
    )
    po_mode = normalize_po_import_mode(mode)
    return AsyncExtractionBridge(
        functools.partial(
            _po_async_items,
            filepath,
            source_locale or None,
            target_locale,
            po_mode.value,
            projection,
        )
    )


def stream_po(
    filepath: str,
    source_locale: str = "",
    target_locale: str | None = None,
    *,
    mode: PoImportMode | str = PoImportMode.AUTO,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> StreamingStructure:
    """A PO file as a streaming document: the file is opened and its header read now, the
    units as the items are iterated; while none has been drawn it can be re-exported natively."""
    projection = _ProjectionOptions(
        include_tags,
        tag_syntax,
        unsupported_tags,
        runtime_placeholders,
        inline_placeholders,
        placeholder_syntaxes,
    )
    po_mode = normalize_po_import_mode(mode)
    native_source = source_locale or None
    reader = open_native_po_reader(filepath, native_source, target_locale, po_mode.value)
    try:
        header = _po_header_structure(reader, {})
        document = _streaming_structure(header, _projected_po_records(reader, projection))
        attach_native_items(
            document,
            source_path=filepath,
            input_format="po",
            source_language=native_source,
            target_language=target_locale,
            mode=po_mode.value,
            copy_if_same=False,
            close_source=reader.close,
        )
    except BaseException:
        reader.close()
        raise
    return document


# ---------------------------------------------------------------------------------------------
# The own line format


def import_vemra(
    filepath: str,
    *,
    progress: bool = True,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> BaseStructure:
    """A line-format file as a whole document, every header field as the file has it."""
    projection = _ProjectionOptions(
        include_tags,
        tag_syntax,
        unsupported_tags,
        runtime_placeholders,
        inline_placeholders,
        placeholder_syntaxes,
    )
    extractor = VemraExtractor(filepath)
    parsed = _collect_items(_vemra_items(extractor, projection), "Parsing Vemra", progress)
    return _build_vemra_structure(extractor, parsed)


def _vemra_items(
    extractor: VemraExtractor, projection: _ProjectionOptions
) -> Iterator[ExtractItem]:
    """The projected pass of an opened line-format reader, from the markup its header names."""
    native_syntax = _native_syntax_for_extensions(extractor.extensions)
    return _project_items_with(extractor.extract(), projection, native_syntax)


def _build_vemra_structure(
    extractor: VemraExtractor, parsed_data: dict[str, Data]
) -> BaseStructure:
    """The document of a line-format reader: all ten header fields, the extensions a copy."""
    return BaseStructure(
        source_locale=extractor.source_locale,
        target_locale=extractor.target_locale,
        data=parsed_data,
        target_locales=extractor.target_locales,
        format_version=extractor.format_version,
        export_origin=extractor.export_origin,
        export_timestamp=extractor.export_timestamp,
        source_language=extractor.source_language,
        target_language=extractor.target_language,
        target_languages=extractor.target_languages,
        extensions=dict(extractor.extensions),
    )


def stream_vemra(
    filepath: str,
    *,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> StreamingStructure:
    """A line-format file as a streaming document: opened and its header read now, no unit
    read before the items are iterated."""
    projection = _ProjectionOptions(
        include_tags,
        tag_syntax,
        unsupported_tags,
        runtime_placeholders,
        inline_placeholders,
        placeholder_syntaxes,
    )
    extractor = VemraExtractor(filepath)
    items = _vemra_items(extractor, projection)
    return _streaming_structure(_build_vemra_structure(extractor, {}), items)


def _project_vemra_batches(
    filepath: str,
    *,
    include_tags: bool,
    tag_syntax: TagSyntax,
    unsupported_tags: UnsupportedTagPolicy,
    runtime_placeholders: bool,
    inline_placeholders: bool,
    placeholder_syntaxes: Any,
) -> Iterator[list[ExtractItem]]:
    """The line-format file's units in projected lists of up to one native batch; nothing is
    opened before the first list is asked for, and the reader is closed on every way out."""
    projection = _ProjectionOptions(
        include_tags,
        tag_syntax,
        unsupported_tags,
        runtime_placeholders,
        inline_placeholders,
        placeholder_syntaxes,
    )
    extractor = VemraExtractor(filepath, eager=False)
    batches = extractor.extract_batches()
    try:
        for batch in batches:
            checked: object = batch
            if not isinstance(checked, list):
                raise _type_error("list", checked)
            # The header, and with it the units' own markup, is known once a batch was read.
            native_syntax = _native_syntax_for_extensions(extractor.extensions)
            yield list(_project_items_with(iter(batch), projection, native_syntax))
    finally:
        _close_iterator(batches)


def import_vemra_async(
    filepath: str,
    *,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> AsyncExtractionBridge[ExtractItem]:
    """A line-format file's units for asyncio code, handed over a projected native batch at a
    time; the file is opened when the bridge is iterated."""
    projection = _ProjectionOptions(
        include_tags,
        tag_syntax,
        unsupported_tags,
        runtime_placeholders,
        inline_placeholders,
        placeholder_syntaxes,
    )
    return AsyncExtractionBridge.from_batches(
        functools.partial(_project_vemra_batches, filepath, **projection.keywords())
    )


# ---------------------------------------------------------------------------------------------
# Whole-document JSON


def stream_vemra_json(
    filepath: str,
    *,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> StreamingStructure:
    """A whole-document JSON file as a streaming document of projected units: the JSON
    reader's own document, its header read now and its items replaced."""
    projection = _ProjectionOptions(
        include_tags,
        tag_syntax,
        unsupported_tags,
        runtime_placeholders,
        inline_placeholders,
        placeholder_syntaxes,
    )
    return _stream_vemra_json(filepath, projection)


def _stream_vemra_json(filepath: str, projection: _ProjectionOptions) -> StreamingStructure:
    """The body of `stream_vemra_json`."""
    from vemra.io.legacy_json_stream import stream_vemra_json as _open_vemra_json

    document = _open_vemra_json(filepath)
    native_syntax = _native_syntax_for_extensions(document.extensions)
    document.items = _project_items_with(iter(document.items), projection, native_syntax)
    return document


def import_vemra_json(
    filepath: str,
    *,
    progress: bool = True,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> BaseStructure:
    """A whole-document JSON file as a whole document, every header field as the file has it."""
    projection = _ProjectionOptions(
        include_tags,
        tag_syntax,
        unsupported_tags,
        runtime_placeholders,
        inline_placeholders,
        placeholder_syntaxes,
    )
    stream = _stream_vemra_json(filepath, projection)
    parsed = _collect_items(iter(stream.items), "Parsing Vemra JSON", progress)
    return BaseStructure(
        source_locale=stream.source_locale,
        target_locale=stream.target_locale,
        data=parsed,
        target_locales=stream.target_locales,
        format_version=stream.format_version,
        export_origin=stream.export_origin,
        export_timestamp=stream.export_timestamp,
        source_language=stream.source_language,
        target_language=stream.target_language,
        target_languages=stream.target_languages,
        extensions=dict(stream.extensions),
    )


def _vemra_json_async_items(filepath: str, projection: _ProjectionOptions) -> Iterator[ExtractItem]:
    """Opens the JSON document on the bridge's worker thread, when iteration starts."""
    items: Iterator[ExtractItem] = iter(_stream_vemra_json(filepath, projection).items)
    return items


def import_vemra_json_async(
    filepath: str,
    *,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> AsyncExtractionBridge[ExtractItem]:
    """A whole-document JSON file's units for asyncio code; the file is opened, and its header
    read, when the bridge is iterated."""
    projection = _ProjectionOptions(
        include_tags,
        tag_syntax,
        unsupported_tags,
        runtime_placeholders,
        inline_placeholders,
        placeholder_syntaxes,
    )
    return AsyncExtractionBridge(functools.partial(_vemra_json_async_items, filepath, projection))


# ---------------------------------------------------------------------------------------------
# CSV


def import_csv(
    filepath: str,
    source_locale: str = "",
    target_locale: str | None = None,
    *,
    progress: bool = True,
    header_mode: str = "auto",
    include_header_as_data: bool = False,
    source_column: str = "auto",
    target_column: str = "auto",
    target_columns: dict[str, str] | None = None,
    id_column: str = "auto",
    status_column: str = "auto",
    comment_column: str = "auto",
    preserve_extra_columns: bool = True,
    strict_language_headers: bool = True,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> BaseStructure:
    """A CSV table as a whole document, the columns' roles resolved from its first record."""
    options = build_import_options(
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
    )
    projection = _ProjectionOptions(
        include_tags,
        tag_syntax,
        unsupported_tags,
        runtime_placeholders,
        inline_placeholders,
        placeholder_syntaxes,
    )
    arguments = (filepath, source_locale, target_locale, options)
    return _import_document(_CSV, arguments, progress, projection)


def stream_csv(
    filepath: str,
    source_locale: str = "",
    target_locale: str | None = None,
    *,
    header_mode: str = "auto",
    include_header_as_data: bool = False,
    source_column: str = "auto",
    target_column: str = "auto",
    target_columns: dict[str, str] | None = None,
    id_column: str = "auto",
    status_column: str = "auto",
    comment_column: str = "auto",
    preserve_extra_columns: bool = True,
    strict_language_headers: bool = True,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> StreamingStructure:
    """A CSV table as a streaming document; its first unit is read now, so that a bad file
    fails here and the header is settled."""
    options = build_import_options(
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
    )
    projection = _ProjectionOptions(
        include_tags,
        tag_syntax,
        unsupported_tags,
        runtime_placeholders,
        inline_placeholders,
        placeholder_syntaxes,
    )
    return _stream_document(_CSV, (filepath, source_locale, target_locale, options), projection)


def import_csv_async(
    filepath: str,
    source_locale: str = "",
    target_locale: str | None = None,
    *,
    header_mode: str = "auto",
    include_header_as_data: bool = False,
    source_column: str = "auto",
    target_column: str = "auto",
    target_columns: dict[str, str] | None = None,
    id_column: str = "auto",
    status_column: str = "auto",
    comment_column: str = "auto",
    preserve_extra_columns: bool = True,
    strict_language_headers: bool = True,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> AsyncExtractionBridge[ExtractItem]:
    """A CSV table's units for asyncio code; the file is first read when the bridge is
    iterated."""
    options = build_import_options(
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
    )
    projection = _ProjectionOptions(
        include_tags,
        tag_syntax,
        unsupported_tags,
        runtime_placeholders,
        inline_placeholders,
        placeholder_syntaxes,
    )
    return _document_async(_CSV, (filepath, source_locale, target_locale, options), projection)


def import_csv_targets(
    filepath: str,
    source_locale: str = "",
    *,
    progress: bool = True,
    header_mode: str = "auto",
    include_header_as_data: bool = False,
    source_column: str = "auto",
    target_columns: dict[str, str] | None = None,
    id_column: str = "auto",
    status_column: str = "auto",
    comment_column: str = "auto",
    preserve_extra_columns: bool = True,
    strict_language_headers: bool = True,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> dict[str, BaseStructure]:
    """A CSV table as one single-target document per target locale the reader reports, in
    its order; the bar counts rows."""
    options = build_import_options(
        header_mode=header_mode,
        include_header_as_data=include_header_as_data,
        source_column=source_column,
        target_columns=target_columns,
        id_column=id_column,
        status_column=status_column,
        comment_column=comment_column,
        preserve_extra_columns=preserve_extra_columns,
        strict_language_headers=strict_language_headers,
    )
    projection = _ProjectionOptions(
        include_tags,
        tag_syntax,
        unsupported_tags,
        runtime_placeholders,
        inline_placeholders,
        placeholder_syntaxes,
    )
    extractor = CsvExtractor(filepath, source_locale, None, options)
    return _table_targets(
        extractor, "Parsing CSV", progress, projection, _build_csv_structure_for_target
    )


# ---------------------------------------------------------------------------------------------
# Multi-target tables, CSV and XLSX alike


def _collect_target_rows(
    rows: Iterable[TargetExtractRow], desc: str, progress: bool
) -> dict[str, dict[str, Data]]:
    """The units of every row by target locale, each locale's units by id in first-seen
    order, a repeated id merged into the kept unit. The bar counts rows; bar and source are
    closed however the loop ends."""
    collected: dict[str, dict[str, Data]] = {}
    source: Iterator[Any] = iter(rows)
    bar: tqdm[Any] | None = tqdm(source, desc=desc, unit="units") if progress else None
    try:
        with _CollectorPause():
            for row in source if bar is None else bar:
                if not isinstance(row, dict):
                    raise _type_error("dict", row)
                cells: dict[str, Any] = row
                for locale, item in cells.items():
                    units = collected.get(locale)
                    if units is None:
                        units = {}
                        collected[locale] = units
                    unit_id, unit = _checked_item(item)
                    present = units.setdefault(unit_id, unit)
                    if present is not unit:
                        _merge_data(present, unit)
    finally:
        try:
            if bar is not None:
                bar.close()
        finally:
            _close_iterator(source)
    return collected


def _project_target_rows(
    collected: dict[str, dict[str, Data]],
    target_locales: tuple[str, ...],
    projection: _ProjectionOptions,
) -> None:
    """Projects the units of each reported locale from the HTML markup of table cells, as the
    single-target pass does; a reported locale without rows gets an empty dictionary."""
    for locale in target_locales:
        collected[locale] = _project_data_dict(
            collected.get(locale, {}), native_syntax=TagSyntax.HTML, **projection.keywords()
        )


def _table_targets(
    reader: CsvExtractor | XlsxExtractor,
    desc: str,
    progress: bool,
    projection: _ProjectionOptions,
    header: Callable[[Any, str, dict[str, Data]], BaseStructure],
) -> dict[str, BaseStructure]:
    """One single-target document per target locale the table's reader reports, in its
    order, each made by the format's `header` builder; the bar counts rows."""
    collected = _collect_target_rows(reader.extract_target_rows(), desc, progress)
    _project_target_rows(collected, reader.target_locales, projection)
    result: dict[str, BaseStructure] = {}
    for locale in reader.target_locales:
        result[locale] = header(reader, locale, collected[locale])
    return result


def _tabular_structure_for_target(
    reader: CsvExtractor | XlsxExtractor, target_locale: str, parsed_data: dict[str, Data]
) -> BaseStructure:
    """The single-target document of one locale of a multi-target table, with an extensions
    dictionary of its own."""
    language = _primary_language(target_locale)
    return BaseStructure(
        source_locale=reader.source_locale,
        target_locale=target_locale,
        data=parsed_data,
        target_locales=(target_locale,),
        source_language=reader.source_language,
        target_language=language,
        target_languages=(language,),
        export_origin=reader.export_origin,
        export_timestamp=reader.export_timestamp,
        extensions=dict(reader.extensions),
    )


def _build_csv_structure_for_target(
    extractor: CsvExtractor, target_locale: str, parsed_data: dict[str, Data]
) -> BaseStructure:
    return _tabular_structure_for_target(extractor, target_locale, parsed_data)


def _build_xlsx_structure_for_target(
    extractor: XlsxExtractor, target_locale: str, parsed_data: dict[str, Data]
) -> BaseStructure:
    return _tabular_structure_for_target(extractor, target_locale, parsed_data)


# ---------------------------------------------------------------------------------------------
# XLSX


def import_xlsx(
    filepath: str,
    source_locale: str = "",
    target_locale: str | None = None,
    *,
    progress: bool = True,
    header_mode: str = "auto",
    include_header_as_data: bool = False,
    source_column: str = "auto",
    target_column: str = "auto",
    target_columns: dict[str, str] | None = None,
    id_column: str = "auto",
    status_column: str = "auto",
    comment_column: str = "auto",
    sheet_name: str = "",
    sheet_index: int = 0,
    preserve_extra_columns: bool = True,
    strict_language_headers: bool = True,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> BaseStructure:
    """One worksheet of an XLSX workbook as a whole document."""
    options = build_import_options(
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
    )
    projection = _ProjectionOptions(
        include_tags,
        tag_syntax,
        unsupported_tags,
        runtime_placeholders,
        inline_placeholders,
        placeholder_syntaxes,
    )
    arguments = (filepath, source_locale, target_locale, options)
    return _import_document(_XLSX, arguments, progress, projection)


def stream_xlsx(
    filepath: str,
    source_locale: str = "",
    target_locale: str | None = None,
    *,
    header_mode: str = "auto",
    include_header_as_data: bool = False,
    source_column: str = "auto",
    target_column: str = "auto",
    target_columns: dict[str, str] | None = None,
    id_column: str = "auto",
    status_column: str = "auto",
    comment_column: str = "auto",
    sheet_name: str = "",
    sheet_index: int = 0,
    preserve_extra_columns: bool = True,
    strict_language_headers: bool = True,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> StreamingStructure:
    """One worksheet as a streaming document; its first unit is read now."""
    options = build_import_options(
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
    )
    projection = _ProjectionOptions(
        include_tags,
        tag_syntax,
        unsupported_tags,
        runtime_placeholders,
        inline_placeholders,
        placeholder_syntaxes,
    )
    return _stream_document(_XLSX, (filepath, source_locale, target_locale, options), projection)


def import_xlsx_async(
    filepath: str,
    source_locale: str = "",
    target_locale: str | None = None,
    *,
    header_mode: str = "auto",
    include_header_as_data: bool = False,
    source_column: str = "auto",
    target_column: str = "auto",
    target_columns: dict[str, str] | None = None,
    id_column: str = "auto",
    status_column: str = "auto",
    comment_column: str = "auto",
    sheet_name: str = "",
    sheet_index: int = 0,
    preserve_extra_columns: bool = True,
    strict_language_headers: bool = True,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> AsyncExtractionBridge[ExtractItem]:
    """One worksheet's units for asyncio code; the workbook is first read when the bridge is
    iterated."""
    options = build_import_options(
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
    )
    projection = _ProjectionOptions(
        include_tags,
        tag_syntax,
        unsupported_tags,
        runtime_placeholders,
        inline_placeholders,
        placeholder_syntaxes,
    )
    return _document_async(_XLSX, (filepath, source_locale, target_locale, options), projection)


def import_xlsx_targets(
    filepath: str,
    source_locale: str = "",
    *,
    progress: bool = True,
    header_mode: str = "auto",
    include_header_as_data: bool = False,
    source_column: str = "auto",
    target_columns: dict[str, str] | None = None,
    id_column: str = "auto",
    status_column: str = "auto",
    comment_column: str = "auto",
    sheet_name: str = "",
    sheet_index: int = 0,
    preserve_extra_columns: bool = True,
    strict_language_headers: bool = True,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> dict[str, BaseStructure]:
    """One worksheet as one single-target document per target locale the reader reports."""
    options = build_import_options(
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
    )
    projection = _ProjectionOptions(
        include_tags,
        tag_syntax,
        unsupported_tags,
        runtime_placeholders,
        inline_placeholders,
        placeholder_syntaxes,
    )
    extractor = XlsxExtractor(filepath, source_locale, None, options)
    return _table_targets(
        extractor, "Parsing XLSX", progress, projection, _build_xlsx_structure_for_target
    )


# ---------------------------------------------------------------------------------------------
# HTML


def import_html(
    filepath: str,
    source_locale: str = "",
    target_locale: str | None = None,
    *,
    progress: bool = True,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> BaseStructure:
    """An HTML document as a whole document."""
    projection = _ProjectionOptions(
        include_tags,
        tag_syntax,
        unsupported_tags,
        runtime_placeholders,
        inline_placeholders,
        placeholder_syntaxes,
    )
    return _import_document(_HTML, (filepath, source_locale, target_locale), progress, projection)


def stream_html(
    filepath: str,
    source_locale: str = "",
    target_locale: str | None = None,
    *,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> StreamingStructure:
    """An HTML document as a streaming document; its first unit is read now."""
    projection = _ProjectionOptions(
        include_tags,
        tag_syntax,
        unsupported_tags,
        runtime_placeholders,
        inline_placeholders,
        placeholder_syntaxes,
    )
    return _stream_document(_HTML, (filepath, source_locale, target_locale), projection)


def import_html_async(
    filepath: str,
    source_locale: str = "",
    target_locale: str | None = None,
    *,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> AsyncExtractionBridge[ExtractItem]:
    """An HTML document's units for asyncio code; the file is read when the bridge is iterated."""
    projection = _ProjectionOptions(
        include_tags,
        tag_syntax,
        unsupported_tags,
        runtime_placeholders,
        inline_placeholders,
        placeholder_syntaxes,
    )
    return _document_async(_HTML, (filepath, source_locale, target_locale), projection)


# ---------------------------------------------------------------------------------------------
# IDML


def import_idml(
    filepath: str,
    source_locale: str = "",
    target_locale: str | None = None,
    *,
    progress: bool = True,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> BaseStructure:
    """An IDML package as a whole document."""
    projection = _ProjectionOptions(
        include_tags,
        tag_syntax,
        unsupported_tags,
        runtime_placeholders,
        inline_placeholders,
        placeholder_syntaxes,
    )
    return _import_document(_IDML, (filepath, source_locale, target_locale), progress, projection)


def stream_idml(
    filepath: str,
    source_locale: str = "",
    target_locale: str | None = None,
    *,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> StreamingStructure:
    """An IDML package as a streaming document; its first unit is read now."""
    projection = _ProjectionOptions(
        include_tags,
        tag_syntax,
        unsupported_tags,
        runtime_placeholders,
        inline_placeholders,
        placeholder_syntaxes,
    )
    return _stream_document(_IDML, (filepath, source_locale, target_locale), projection)


def import_idml_async(
    filepath: str,
    source_locale: str = "",
    target_locale: str | None = None,
    *,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> AsyncExtractionBridge[ExtractItem]:
    """An IDML package's units for asyncio code; the file is read when the bridge is iterated."""
    projection = _ProjectionOptions(
        include_tags,
        tag_syntax,
        unsupported_tags,
        runtime_placeholders,
        inline_placeholders,
        placeholder_syntaxes,
    )
    return _document_async(_IDML, (filepath, source_locale, target_locale), projection)


# ---------------------------------------------------------------------------------------------
# JSON i18n


def import_json_i18n(
    filepath: str,
    source_locale: str = "",
    target_locale: str | None = None,
    target_filepath: str | None = None,
    target_filepaths: Any = None,
    *,
    progress: bool = True,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> BaseStructure:
    """A JSON i18n source file, with its target files, as a whole document."""
    projection = _ProjectionOptions(
        include_tags,
        tag_syntax,
        unsupported_tags,
        runtime_placeholders,
        inline_placeholders,
        placeholder_syntaxes,
    )
    arguments = (filepath, source_locale, target_locale, target_filepath, target_filepaths)
    return _import_document(_JSON_I18N, arguments, progress, projection)


def stream_json_i18n(
    filepath: str,
    source_locale: str = "",
    target_locale: str | None = None,
    target_filepath: str | None = None,
    target_filepaths: Any = None,
    *,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> StreamingStructure:
    """A JSON i18n source file as a streaming document; its first unit is read now."""
    projection = _ProjectionOptions(
        include_tags,
        tag_syntax,
        unsupported_tags,
        runtime_placeholders,
        inline_placeholders,
        placeholder_syntaxes,
    )
    arguments = (filepath, source_locale, target_locale, target_filepath, target_filepaths)
    return _stream_document(_JSON_I18N, arguments, projection)


def import_json_i18n_async(
    filepath: str,
    source_locale: str = "",
    target_locale: str | None = None,
    target_filepath: str | None = None,
    target_filepaths: Any = None,
    *,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> AsyncExtractionBridge[ExtractItem]:
    """A JSON i18n source file's units for asyncio code; the files are read when the bridge
    is iterated."""
    projection = _ProjectionOptions(
        include_tags,
        tag_syntax,
        unsupported_tags,
        runtime_placeholders,
        inline_placeholders,
        placeholder_syntaxes,
    )
    arguments = (filepath, source_locale, target_locale, target_filepath, target_filepaths)
    return _document_async(_JSON_I18N, arguments, projection)


# ---------------------------------------------------------------------------------------------
# DOCX and PPTX, through the Office API, which is loaded only when one of them is called

OfficeSource: TypeAlias = str | bytes | os.PathLike[str]


def _office_function(name: str) -> Callable[..., Any]:
    """The function `name` of the Office API, as `from vemra.office import name` finds it."""
    module = importlib.import_module(_OFFICE_MODULE)
    try:
        function: Callable[..., Any] = getattr(module, name)
    except AttributeError:
        raise ImportError(f"cannot import name {name!r} from 'vemra.office'") from None
    return function


def _office_entry(
    name: str,
    filepath: OfficeSource,
    source_locale: str,
    target_locale: str | None,
    options: Any,
    progress: bool | None,
    projection: _ProjectionOptions,
) -> Any:
    """What the Office API's `name` returns for the caller's arguments; `progress` is passed
    on unless it is None (the asynchronous imports take none)."""
    # In the order the Office API lists them: options, progress, then the projection.
    keywords: dict[str, Any] = {"options": options}
    if progress is not None:
        keywords["progress"] = progress
    keywords.update(projection.keywords())
    return _office_function(name)(filepath, source_locale, target_locale, **keywords)


def import_docx(
    filepath: OfficeSource,
    source_locale: str = "",
    target_locale: str | None = None,
    *,
    options: Any = None,
    progress: bool = True,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> BaseStructure:
    """A DOCX package (path or bytes) as a whole document."""
    projection = _ProjectionOptions(
        include_tags,
        tag_syntax,
        unsupported_tags,
        runtime_placeholders,
        inline_placeholders,
        placeholder_syntaxes,
    )
    document: BaseStructure = _office_entry(
        "import_docx", filepath, source_locale, target_locale, options, progress, projection
    )
    return document


def stream_docx(
    filepath: OfficeSource,
    source_locale: str = "",
    target_locale: str | None = None,
    *,
    options: Any = None,
    progress: bool = False,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> StreamingStructure:
    """A DOCX package as a streaming document."""
    projection = _ProjectionOptions(
        include_tags,
        tag_syntax,
        unsupported_tags,
        runtime_placeholders,
        inline_placeholders,
        placeholder_syntaxes,
    )
    document: StreamingStructure = _office_entry(
        "stream_docx", filepath, source_locale, target_locale, options, progress, projection
    )
    return document


def import_docx_async(
    filepath: OfficeSource,
    source_locale: str = "",
    target_locale: str | None = None,
    *,
    options: Any = None,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> AsyncExtractionBridge[ExtractItem]:
    """A DOCX package's units for asyncio code."""
    projection = _ProjectionOptions(
        include_tags,
        tag_syntax,
        unsupported_tags,
        runtime_placeholders,
        inline_placeholders,
        placeholder_syntaxes,
    )
    bridge: AsyncExtractionBridge[ExtractItem] = _office_entry(
        "import_docx_async", filepath, source_locale, target_locale, options, None, projection
    )
    return bridge


def import_pptx(
    filepath: OfficeSource,
    source_locale: str = "",
    target_locale: str | None = None,
    *,
    options: Any = None,
    progress: bool = True,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> BaseStructure:
    """A PPTX package (path or bytes) as a whole document."""
    projection = _ProjectionOptions(
        include_tags,
        tag_syntax,
        unsupported_tags,
        runtime_placeholders,
        inline_placeholders,
        placeholder_syntaxes,
    )
    document: BaseStructure = _office_entry(
        "import_pptx", filepath, source_locale, target_locale, options, progress, projection
    )
    return document


def stream_pptx(
    filepath: OfficeSource,
    source_locale: str = "",
    target_locale: str | None = None,
    *,
    options: Any = None,
    progress: bool = False,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> StreamingStructure:
    """A PPTX package as a streaming document."""
    projection = _ProjectionOptions(
        include_tags,
        tag_syntax,
        unsupported_tags,
        runtime_placeholders,
        inline_placeholders,
        placeholder_syntaxes,
    )
    document: StreamingStructure = _office_entry(
        "stream_pptx", filepath, source_locale, target_locale, options, progress, projection
    )
    return document


def import_pptx_async(
    filepath: OfficeSource,
    source_locale: str = "",
    target_locale: str | None = None,
    *,
    options: Any = None,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> AsyncExtractionBridge[ExtractItem]:
    """A PPTX package's units for asyncio code."""
    projection = _ProjectionOptions(
        include_tags,
        tag_syntax,
        unsupported_tags,
        runtime_placeholders,
        inline_placeholders,
        placeholder_syntaxes,
    )
    bridge: AsyncExtractionBridge[ExtractItem] = _office_entry(
        "import_pptx_async", filepath, source_locale, target_locale, options, None, projection
    )
    return bridge


# ---------------------------------------------------------------------------------------------
# Dispatch by detected format

# Detected format, its whole, streaming and asynchronous entry points, and for the formats
# that the one driver serves the extractor and its header subset, in the order the
# dispatchers compare the detected member (by identity). A plain module attribute.
_EntryPoints: TypeAlias = tuple[Callable[..., Any], Callable[..., Any], Callable[..., Any]]
_DISPATCH: tuple[tuple[VemraInputFormat, _EntryPoints, _ReaderFormat | None], ...] = (
    (VemraInputFormat.VEMRA, (import_vemra, stream_vemra, import_vemra_async), None),
    (
        VemraInputFormat.VEMRA_JSON,
        (import_vemra_json, stream_vemra_json, import_vemra_json_async),
        None,
    ),
    (VemraInputFormat.TMX, (import_tmx, stream_tmx, import_tmx_async), None),
    (VemraInputFormat.XLIFF, (import_xliff, stream_xliff, import_xliff_async), None),
    (VemraInputFormat.CSV, (import_csv, stream_csv, import_csv_async), _CSV),
    (VemraInputFormat.XLSX, (import_xlsx, stream_xlsx, import_xlsx_async), _XLSX),
    (VemraInputFormat.DOCX, (import_docx, stream_docx, import_docx_async), None),
    (VemraInputFormat.PPTX, (import_pptx, stream_pptx, import_pptx_async), None),
    (VemraInputFormat.HTML, (import_html, stream_html, import_html_async), _HTML),
    (VemraInputFormat.PO, (import_po, stream_po, import_po_async), None),
    (
        VemraInputFormat.JSON_I18N,
        (import_json_i18n, stream_json_i18n, import_json_i18n_async),
        _JSON_I18N,
    ),
    (VemraInputFormat.IDML, (import_idml, stream_idml, import_idml_async), _IDML),
)


def _entry_points(filepath: str) -> _EntryPoints:
    """The entry points of the format detected for `filepath`."""
    detected = detect_format(filepath)
    for member, entry_points, _ in _DISPATCH:
        if member is detected:
            return entry_points
    raise ValueError("Unsupported input format: " + str(filepath))


def import_file(
    filepath: str,
    *,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> BaseStructure:
    """A file of any supported format as a whole document, by its format's importer with
    every other option at that importer's default (progress shown where it shows one)."""
    projection = _ProjectionOptions(
        include_tags,
        tag_syntax,
        unsupported_tags,
        runtime_placeholders,
        inline_placeholders,
        placeholder_syntaxes,
    )
    document: BaseStructure = _entry_points(filepath)[0](filepath, **projection.keywords())
    return document


def stream_file(
    filepath: str,
    *,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> StreamingStructure:
    """A file of any supported format as a streaming document."""
    projection = _ProjectionOptions(
        include_tags,
        tag_syntax,
        unsupported_tags,
        runtime_placeholders,
        inline_placeholders,
        placeholder_syntaxes,
    )
    document: StreamingStructure = _entry_points(filepath)[1](filepath, **projection.keywords())
    return document


def import_file_async(
    filepath: str,
    *,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> AsyncExtractionBridge[ExtractItem]:
    """A file of any supported format as an asynchronous stream of units; the format is
    detected now, on the calling thread."""
    projection = _ProjectionOptions(
        include_tags,
        tag_syntax,
        unsupported_tags,
        runtime_placeholders,
        inline_placeholders,
        placeholder_syntaxes,
    )
    bridge: AsyncExtractionBridge[ExtractItem] = _entry_points(filepath)[2](
        filepath, **projection.keywords()
    )
    return bridge


# ---------------------------------------------------------------------------------------------
# One-call conversions

# A writer: takes a document and a target path, and replaces the target only by a whole file.
_Writer: TypeAlias = Callable[[Any, str], object]
# The same with a cancellation token (or None), which stops it with the target as it was.
_CancellableWriter: TypeAlias = Callable[[Any, str, threading.Event | None], object]


def _write_tmx(document: Any, target_path: str, cancellation: threading.Event | None) -> None:
    """`export_tmx` with its defaults, stopped by `cancellation`."""
    prepared = prepare_export_document(document, resolve_placeholders=True)
    _export_tmx(prepared, target_path, cancellation)


def _write_xliff(document: Any, target_path: str, cancellation: threading.Event | None) -> None:
    """`export_xliff` with its defaults, stopped by `cancellation`."""
    prepared = prepare_export_document(document, resolve_placeholders=True)
    _export_xliff(prepared, target_path, False, cancellation)


def _write_csv(document: Any, target_path: str, cancellation: threading.Event | None) -> None:
    """`export_csv` with its defaults, stopped by `cancellation`."""
    _export_csv(
        document,
        target_path,
        header_style="generic",
        write_header=True,
        source_column_name="",
        target_column_name="",
        include_id=True,
        include_status=True,
        include_comment=True,
        include_target=True,
        column_order=(),
        resolve_placeholders=True,
        cancellation=cancellation,
    )


# The TMX conversions by output: the native converter's format (None: no native road) and the
# writer of the package's own road.
_TMX_CONVERSIONS: Final[dict[str, tuple[str | None, _CancellableWriter]]] = {
    "tmx": ("tmx", _write_tmx),
    "xliff": ("xliff", _write_xliff),
    "csv": (None, _write_csv),
}


# Why a TMX conversion went to the package's writer, by (no native road, XLIFF output).
_PACKAGE_WRITER_REASONS: Final[dict[tuple[bool, bool], str]] = {
    (True, False): "no native converter for this output",
    (False, False): "the native converter declined: several target languages or units it "
    "does not carry (inline codes, notes, props)",
    (False, True): "the native converters declined: units read as XML, or a file they leave "
    "to the reader's errors",
}


def convert_tmx_to_tmx(
    source_path: str,
    target_path: str,
    *,
    source_language: str | None = None,
    target_language: str | None = None,
) -> ConversionStats:
    """A TMX file rewritten as TMX, natively where the converter takes it."""
    return _convert_tmx(
        source_path, target_path, "tmx", export_tmx, source_language, target_language
    )


def convert_tmx_to_xliff(
    source_path: str,
    target_path: str,
    *,
    source_language: str | None = None,
    target_language: str | None = None,
) -> ConversionStats:
    """A TMX file written as XLIFF 1.2, natively where the converter takes it."""
    return _convert_tmx(
        source_path, target_path, "xliff", export_xliff, source_language, target_language
    )


def convert_tmx_to_csv(
    source_path: str,
    target_path: str,
    *,
    source_language: str | None = None,
    target_language: str | None = None,
) -> ConversionStats:
    """A TMX file written as CSV, streamed through the CSV writer."""
    return _convert_tmx(
        source_path, target_path, None, export_csv, source_language, target_language
    )


def _convert_tmx(
    source_path: str,
    target_path: str,
    output_format: str | None,
    exporter: _Writer,
    source_language: str | None,
    target_language: str | None,
) -> ConversionStats:
    """The native converter first (when there is an output format for it), else the TMX
    file streamed into `exporter`; the counts are the units written."""
    start = time.perf_counter()
    written: int | None = None
    if output_format is not None:
        written = convert_native_path(
            source_path,
            target_path,
            "tmx",
            output_format,
            source_language=source_language,
            target_language=target_language,
        )
        if written is not None:
            logger.debug("TMX to %s: %s: native converter", output_format, source_path)
    if written is None and output_format == "xliff":
        # Several target languages, or units with codes, notes or props: the native
        # converter writes them as the document writer would.
        written = convert_tmx_to_document_xliff_path(
            source_path,
            target_path,
            source_language=source_language,
            target_language=target_language,
        )
        if written is not None:
            logger.debug("TMX to xliff: %s: native document converter", source_path)
    if written is not None:
        return ConversionStats(
            written,
            written,
            os.path.getsize(source_path),
            os.path.getsize(target_path),
            time.perf_counter() - start,
        )
    logger.debug(
        "TMX to %s: %s: package writer (%s)",
        output_format or "csv",
        source_path,
        _PACKAGE_WRITER_REASONS[output_format is None, output_format == "xliff"],
    )
    document = stream_tmx(source_path, source_language, target_language)
    items = document.items
    counted = _CountingItems(items)
    document.items = counted
    try:
        if output_format is None:
            # A table takes its columns before its first row: every language the units carry
            # gets one, also those the header and the first unit do not name.
            _add_unit_target_locales(document, source_path, source_language, target_language)
        exporter(document, target_path)
    finally:
        # The wrapper leaves its items open: a writer that failed half-way must not leave the
        # reader behind.
        _close_iterator(items)
    output_bytes = os.path.getsize(target_path) if os.path.isfile(target_path) else 0
    return ConversionStats(
        counted.count,
        counted.count,
        os.path.getsize(source_path),
        output_bytes,
        time.perf_counter() - start,
    )


def _convert_tmx_cancellable(
    source_path: str,
    target_path: str,
    output: str,
    source_language: str | None,
    target_language: str | None,
    cancellation: threading.Event | None,
) -> ConversionStats:
    """`convert_tmx_to_tmx`, `convert_tmx_to_xliff` or `convert_tmx_to_csv` (`output` "tmx",
    "xliff" or "csv") stopped by `cancellation`: the native converter and the TMX reader poll
    it as the thread's token, the writer as its own; a stopped conversion raises
    `AsyncExportCancelled` and leaves the target as it was."""
    output_format, write = _TMX_CONVERSIONS[output]
    raise_if_cancelled(cancellation)

    def exporter(document: Any, path: str) -> None:
        write(document, path, cancellation)

    with _CancellationScope(cancellation):
        stats = _convert_tmx(
            source_path, target_path, output_format, exporter, source_language, target_language
        )
    # A writer stopped by the token leaves quietly.
    raise_if_cancelled(cancellation)
    return stats


def convert_csv_to_xliff(
    source_path: str,
    target_path: str,
    *,
    source_locale: str = "",
    target_locale: str | None = None,
    header_mode: str = "auto",
    include_header_as_data: bool = False,
    source_column: str = "auto",
    target_column: str = "auto",
    target_columns: dict[str, str] | None = None,
    id_column: str = "auto",
    status_column: str = "auto",
    comment_column: str = "auto",
    preserve_extra_columns: bool = True,
    strict_language_headers: bool = True,
    progress: bool = True,
) -> None:
    """A CSV table written as XLIFF 1.2: one file element per target locale when the table
    has several and none was chosen."""
    document = import_csv(
        source_path,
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
    )
    _write_table_as_xliff(document, target_path)


def convert_xlsx_to_xliff(
    source_path: str,
    target_path: str,
    *,
    source_locale: str = "",
    target_locale: str | None = None,
    header_mode: str = "auto",
    include_header_as_data: bool = False,
    source_column: str = "auto",
    target_column: str = "auto",
    target_columns: dict[str, str] | None = None,
    id_column: str = "auto",
    status_column: str = "auto",
    comment_column: str = "auto",
    sheet_name: str = "",
    sheet_index: int = 0,
    preserve_extra_columns: bool = True,
    strict_language_headers: bool = True,
    progress: bool = True,
) -> None:
    """One worksheet written as XLIFF 1.2, as `convert_csv_to_xliff` writes a table."""
    document = import_xlsx(
        source_path,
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
    )
    _write_table_as_xliff(document, target_path)


def _write_table_as_xliff(
    document: BaseStructure, target_path: str, cancellation: threading.Event | None = None
) -> None:
    """`export_xliff_targets` of the document split by target locale where it selects none
    and names several, else `export_xliff`, stopped by `cancellation`."""
    if document.target_locale is None and document.target_locales:
        prepared = _prepare_targets(split_targets(document), True)
        _export_xliff_targets(prepared, target_path, False, cancellation)
        return
    _write_xliff(document, target_path, cancellation)


def _convert_table_to_xliff_cancellable(
    source_path: str,
    target_path: str,
    read_table: Callable[..., BaseStructure],
    *,
    source_locale: str,
    target_locale: str | None,
    progress: bool,
    cancellation: threading.Event | None,
) -> None:
    """`convert_csv_to_xliff` or `convert_xlsx_to_xliff` (`read_table` is `import_csv` or
    `import_xlsx`) with its other options at their defaults, stopped by `cancellation`: the
    reading polls it as the thread's token, the writer as its own; a stopped conversion raises
    `AsyncExportCancelled` and leaves the target as it was."""
    raise_if_cancelled(cancellation)
    with _CancellationScope(cancellation):
        document = read_table(source_path, source_locale, target_locale, progress=progress)
    raise_if_cancelled(cancellation)
    _write_table_as_xliff(document, target_path, cancellation)
    # A writer stopped by the token leaves quietly.
    raise_if_cancelled(cancellation)


def _add_unit_target_locales(
    document: StreamingStructure,
    source_path: str,
    source_language: str | None,
    target_language: str | None,
) -> None:
    """Adds to `document`'s target locales, after those it names, every other locale a unit
    of the TMX file carries a target in, in the order first met, read in one pass over the
    file before `document`'s own items are drawn."""
    named = list(document.target_locales)
    if not named and document.target_locale is not None:
        named.append(document.target_locale)
    found = list(named)
    scan = stream_tmx(
        source_path,
        source_language,
        target_language,
        runtime_placeholders=False,
        inline_placeholders=False,
    )
    try:
        for _, unit in scan.items:
            for locale in unit.targets:
                if locale not in found:
                    found.append(locale)
    finally:
        _close_iterator(scan.items)
    if len(found) > len(named):
        document.target_locales = tuple(found)


class _CountingItems:
    """The items of `_items`, counted as they are taken; `_items` is never closed here."""

    _items: Iterable[ExtractItem]
    count: int

    def __init__(self, items: Iterable[ExtractItem]) -> None:
        self._items = items
        self.count = 0

    def __iter__(self) -> Iterator[ExtractItem]:
        for item in self._items:
            self.count += 1
            yield item
