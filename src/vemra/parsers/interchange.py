"""Where the package meets the native TMX, XLIFF and PO codecs of `vemra._travex`.

Reading: the native record readers, one-pass iterators over their batches, and whole-file
materialisation. Writing: in-memory documents and untouched source files go through the native
writers and the file-to-file converter, always into an atomic output, so that a target is
either replaced whole or left as it was. A streamed document read from a TMX, XLIFF or PO file
carries a `NativeInterchangeItems` source that can still convert its file directly, as long as
no unit has been drawn from it and its header is unchanged.

Loading this module never loads the native module: each operation that needs it imports it
when it runs, and a missing module (or name) surfaces there as ImportError, with no fallback.
Results named `try_native_...` are None when the native side declines a job: nothing was
written and the caller writes the file with its own writer.
"""

from __future__ import annotations

import functools
import os
from collections.abc import Callable, Iterable, Iterator
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Final, Protocol, TypeAlias, cast

from vemra._api import native_attribute, read_batches
from vemra.data.structure import (
    HEADER_FIELDS,
    BaseStructure,
    Data,
    StreamingStructure,
    TranslationStatus,
)

__all__ = [
    "NATIVE_STATUSES",
    "PO_FIELD_TYPES",
    "PO_HEADER_TYPES",
    "ExtractItem",
    "NativeDocumentSnapshot",
    "NativeInterchangeItems",
    "NativePoReader",
    "NativeReader",
    "NativeRecord",
    "attach_native_items",
    "convert_native_path",
    "has_fuzzy_flag",
    "iter_native_po_records",
    "iter_native_records",
    "native_backend_version",
    "native_status",
    "open_native_po_reader",
    "open_native_reader",
    "try_native_base_export",
    "try_native_base_po_export",
    "try_native_base_po_interchange_export",
    "try_native_interchange_export",
    "try_native_materialize",
    "try_native_po_materialize",
]

ExtractItem: TypeAlias = tuple[str, Data]
# (complex, unit id, source, main target, all targets as (locale, text), status word,
#  extensions, XML of a complex unit); a complex unit is parsed by the package's own reader.
NativeRecord: TypeAlias = tuple[
    bool, str, str, str | None, list[tuple[str, str]], str, dict[str, str], bytes | None
]
StrPath: TypeAlias = str | os.PathLike[str]

# Units per native read. Not final: the drains of the header refresh look it up at every
# batch, while the iterators' defaults took its value when the module was loaded.
_DEFAULT_BATCH_SIZE = 256


def _path_text(path: StrPath) -> str:
    """The text of a str or path-like argument; anything else fails before any file is used."""
    text: str = os.fspath(path)
    return text


# --- What the TMX and XLIFF readers read alike -------------------------------------------------

# The status word of a simple record -> its status.
NATIVE_STATUSES: Final[dict[str, TranslationStatus]] = {
    member.value: member for member in TranslationStatus
}

# The fields of a PO entry that our TMX and XLIFF writers keep in a unit's `prop` (TMX) or
# `context` (XLIFF) elements, by prop or context type -> the extension key they are read into.
PO_FIELD_TYPES: Final[dict[str, str]] = {
    "x-po-msgid": "po_msgid",
    "x-po-msgctxt": "po_msgctxt",
    "x-po-msgid-plural": "po_msgid_plural",
    "x-po-plural-index": "gettext_index",
    "x-po-entry-index": "po_entry_index",
    "x-po-flags": "flags",
    "x-po-references": "references",
    "x-po-previous": "po_previous",
}

# The `context-type` prefix under which an XLIFF unit carries a "property." extension (a TMX
# prop of no meaning of its own): "x-property-client" stands for "property.client".
PROPERTY_CONTEXT_PREFIX: Final = "x-property-"

# The PO header properties of a file's header, by prop type -> the document extension key.
PO_HEADER_TYPES: Final[dict[str, str]] = {
    "x-po-metadata-json": "po_metadata_json",
    "x-po-header-translator-comments": "po_header_translator_comments",
    "x-po-header-extracted-comments": "po_header_extracted_comments",
    "x-po-header-flags": "po_header_flags",
    "x-po-header-previous": "po_header_previous",
}

_FUZZY: Final = "fuzzy"


def native_status(word: str) -> TranslationStatus:
    """The status a simple record's status word names; unknown for any other word."""
    return NATIVE_STATUSES.get(word, TranslationStatus.UNKNOWN)


def has_fuzzy_flag(extensions: dict[str, Any]) -> bool:
    """Whether the unit's gettext flags (the "flags" extension, comma-separated) hold "fuzzy"."""
    flags: object = extensions.get("flags", "")
    if not isinstance(flags, str):
        got = "None" if flags is None else type(flags).__name__
        raise TypeError("str object expected; got " + got)
    for flag in flags.split(","):
        if flag.strip() == _FUZZY:
            return True
    return False


# --- Reader interfaces --------------------------------------------------------------------------


# Shared with the line-format extractor (parsers/vemra/extraction.py).
class _NativeHeaderReader(Protocol):
    """What every native batch reader offers besides its source locale and its batches: the
    document header (kept readable after closing), `closed` and `close()`."""

    @property
    def target_locale(self) -> str | None: ...
    @property
    def source_language(self) -> str | None: ...
    @property
    def target_language(self) -> str | None: ...
    @property
    def target_locales(self) -> list[str]: ...
    @property
    def target_languages(self) -> list[str]: ...
    @property
    def export_origin(self) -> str: ...
    @property
    def export_timestamp(self) -> str: ...
    @property
    def extensions(self) -> dict[str, Any]: ...
    @property
    def closed(self) -> bool: ...
    def close(self) -> None: ...


class NativeReader(_NativeHeaderReader, Protocol):
    """What the package uses of the native TMX and XLIFF reader `vemra._travex.Reader`."""

    @property
    def version(self) -> str: ...
    @property
    def source_locale(self) -> str | None: ...
    def read_batch(self, batch_size: int = 256) -> list[NativeRecord]: ...


class NativePoReader(_NativeHeaderReader, Protocol):
    """What the package uses of the native PO reader `vemra._travex.PoReader`."""

    @property
    def source_locale(self) -> str: ...
    def read_batch(self, batch_size: int = 256) -> list[ExtractItem]: ...


class _ClosableIterator(Protocol):
    """An item iterator that can also be closed (its items typed Any, as the compiled iterator
    slot needs)."""

    def __next__(self) -> Any: ...
    def close(self) -> None: ...


class _NativeStreamingExporter(Protocol):
    """An item source that can write its whole document natively."""

    def export(
        self, document: StreamingStructure, target_path: StrPath, output_format: str
    ) -> int | None: ...


class _NamedBinaryStream(Protocol):
    """The stream of an atomic output: writable bytes, `name` the temporary file's path."""

    @property
    def name(self) -> str: ...
    def write(self, data: bytes, /) -> int: ...


# --- Reading ------------------------------------------------------------------------------------


def open_native_reader(
    path: str,
    format_name: str,
    source_language: str | None = None,
    target_language: str | None = None,
    mode: str = "full",
) -> NativeReader:
    """A native TMX or XLIFF record reader standing at the first unit of `path`."""
    reader: NativeReader = native_attribute("Reader")(
        path, format_name, source_language, target_language, mode
    )
    return reader


def open_native_po_reader(
    path: str,
    source_locale: str | None = None,
    target_locale: str | None = None,
    mode: str = "auto",
) -> NativePoReader:
    """A native PO reader standing at the first entry of `path`."""
    reader: NativePoReader = native_attribute("PoReader")(path, source_locale, target_locale, mode)
    return reader


def iter_native_records(
    reader: NativeReader, batch_size: int = _DEFAULT_BATCH_SIZE
) -> Iterator[NativeRecord]:
    """The records of `reader`, read `batch_size` at a time; the reader is closed on every way
    out once the first read has been made."""
    records: Iterator[NativeRecord] = _batch_items(reader, batch_size)
    return records


def iter_native_po_records(
    reader: NativePoReader, batch_size: int = _DEFAULT_BATCH_SIZE
) -> Iterator[ExtractItem]:
    """The units of a native PO reader, as `iter_native_records` reads records."""
    items: Iterator[ExtractItem] = _batch_items(reader, batch_size)
    return items


def _batch_items(reader: Any, batch_size: int) -> Iterator[Any]:
    if batch_size < 1:
        raise ValueError("batch_size must be at least 1")
    yield from _read_batches(reader, batch_size, items=True)


# Shared with the line-format extractor (parsers/vemra/extraction.py).
def _read_batches(reader: Any, batch_size: int, *, items: bool) -> Iterator[Any]:
    """The one batch loop over `reader.read_batch(batch_size)`, the reader closed on every way
    out once the first read has been made. The line-format extractor reads through it too."""
    read = functools.partial(reader.read_batch, batch_size)
    return read_batches(read, functools.partial(_close_reader, reader), items=items)


def try_native_materialize(
    source_path: object,
    input_format: str,
    *,
    source_language: str | None = None,
    target_language: str | None = None,
    domain: str | None = None,
    mode: str = "full",
) -> BaseStructure | None:
    """The whole TMX or XLIFF file as a document, or None when it needs the package's own
    reader (a complex unit, unless the native reader read its inline codes with it, which TMX
    units whose only markup they are have; for XLIFF also several target locales)."""
    materialize = native_attribute("materialize_interchange")
    document: BaseStructure | None = materialize(
        str(source_path), input_format, source_language, target_language, domain, mode
    )
    return document


def try_native_materialize_projected(
    source_path: str,
    input_format: str,
    *,
    source_language: str | None,
    target_language: str | None,
    domain: str | None,
    mode: str,
    runtime_placeholders: bool,
    inline_placeholders: bool,
    syntaxes: tuple[str, ...] | None,
) -> tuple[BaseStructure, set[str] | None] | None:
    """`try_native_materialize` with the units' placeholders projected as they are read, and
    the ids whose unit is still as read, its projection having failed there (None when there
    are none); None when the native module declines the file."""
    materialize = native_attribute("_materialize_interchange_projected")
    result: tuple[BaseStructure, set[str] | None] | None = materialize(
        source_path,
        input_format,
        source_language,
        target_language,
        domain,
        mode,
        runtime_placeholders,
        inline_placeholders,
        syntaxes,
    )
    return result


def try_native_po_materialize(
    source_path: object,
    *,
    source_locale: str = "",
    target_locale: str | None = None,
    mode: str = "auto",
) -> BaseStructure:
    """The whole PO file as a document; the empty source locale stands for none given."""
    materialize = native_attribute("materialize_po")
    document: BaseStructure = materialize(
        str(source_path), source_locale or None, target_locale, mode
    )
    return document


def try_native_po_materialize_projected(
    source_path: str,
    *,
    source_locale: str,
    target_locale: str | None,
    mode: str,
    runtime_placeholders: bool,
    inline_placeholders: bool,
    syntaxes: tuple[str, ...] | None,
) -> tuple[BaseStructure, set[str] | None]:
    """`try_native_po_materialize` with the units' placeholders projected as they are read,
    and the ids whose unit is still as read, its projection having failed there (None when
    there are none)."""
    materialize = native_attribute("_materialize_po_projected")
    result: tuple[BaseStructure, set[str] | None] = materialize(
        source_path,
        source_locale or None,
        target_locale,
        mode,
        runtime_placeholders,
        inline_placeholders,
        syntaxes,
    )
    return result


def try_native_po_batch_projected(
    reader: NativePoReader,
    batch_size: int = _DEFAULT_BATCH_SIZE,
    *,
    runtime_placeholders: bool,
    inline_placeholders: bool,
    syntaxes: tuple[str, ...] | None,
) -> tuple[list[Any], set[str] | None] | None:
    """The next batch of an open PO reader with its units' placeholders projected as they are
    read, and the ids whose unit is still as read, its projection having failed there (None
    when there are none); None when `reader` is not the native class (a stand-in), whose own
    `read_batch` is then to be used."""
    read = native_attribute("_read_po_batch_projected")
    result: tuple[list[Any], set[str] | None] | None = read(
        reader, batch_size, runtime_placeholders, inline_placeholders, syntaxes
    )
    return result


def try_native_interchange_batch_projected(
    reader: NativeReader,
    batch_size: int = _DEFAULT_BATCH_SIZE,
    *,
    domain: str | None,
    runtime_placeholders: bool,
    inline_placeholders: bool,
    syntaxes: tuple[str, ...] | None,
) -> tuple[list[Any], set[str] | None] | None:
    """The next batch of an open TMX reader: a (unit id, unit) pair for each plain record,
    its placeholders projected as it was read and `domain` (when not empty) in its
    extensions, and the record itself (a `NativeRecord`) for each complex one (of an XLIFF
    reader: a pair for each record that came with its inline codes and notes, the record
    itself for every other, `domain` unused); then the ids
    whose unit is still as read, its projection having failed there (None when there are
    none). None when `reader` is not the native class (a stand-in), whose own `read_batch` is
    then to be used."""
    read = native_attribute("_read_interchange_batch_projected")
    result: tuple[list[Any], set[str] | None] | None = read(
        reader, batch_size, domain, runtime_placeholders, inline_placeholders, syntaxes
    )
    return result


def try_native_interchange_batch_made(
    reader: NativeReader, batch_size: int = _DEFAULT_BATCH_SIZE, *, domain: str | None
) -> list[Any] | None:
    """The next batch of an open TMX reader as `read_batch` reads it, but for each complex unit
    the native reader read whole (its codes, properties and notes), which comes made, as a
    (unit id, unit) pair with `domain` (when not empty) in its extensions; None when `reader`
    is not the native class (a stand-in), whose own `read_batch` is then to be used."""
    read = native_attribute("_read_interchange_batch_made")
    result: tuple[list[Any], set[str] | None] | None = read(reader, batch_size, domain)
    return None if result is None else result[0]


def _apply_po_reader_metadata(document: StreamingStructure, reader: NativePoReader) -> None:
    """Copies the header of a PO reader into `document`, field by field; the document keeps
    its own extensions dictionary, whose entries are replaced in place."""
    source: Any = reader
    source_locale: str = source.source_locale
    document.source_locale = source_locale
    _copy_header_fields(document, source, _READER_HEADER_FIELDS)
    extensions = document.extensions
    extensions.clear()
    reader_extensions: dict[str, Any] = source.extensions
    extensions.update(reader_extensions)


# The header fields between the source locale and the extensions that every native reader
# names alike (the TMX, XLIFF and PO readers have no `format_version`).
_READER_HEADER_FIELDS: Final = tuple(
    name for name in HEADER_FIELDS if name not in ("source_locale", "format_version", "extensions")
)
# The header fields that a reader gives as lists and a header holds as tuples.
_LIST_HEADER_FIELDS: Final = frozenset({"target_locales", "target_languages"})


# Shared with the line-format and XLIFF extractors (parsers/vemra, parsers/xliff).
def _copy_header_fields(target: object, reader: object, names: Iterable[str]) -> None:
    """Assigns the header fields `names` of a native reader to `target`, in that order, each
    checked and assigned before the next is read; lists become tuples."""
    for name in names:
        value: Any = getattr(reader, name)
        if name in _LIST_HEADER_FIELDS:
            values: list[str] = value
            value = tuple(values)
        setattr(target, name, value)


def native_backend_version() -> str:
    """The version of the native module."""
    version: str = native_attribute("backend_version")()
    return version


# --- Writing ------------------------------------------------------------------------------------


class _NativeConversionFallback(Exception):
    """Raised inside an atomic output when the native side declines, to discard it."""


def _write_natively(target_path: str, write: Callable[[str], Any]) -> int | None:
    """Runs `write` on the temporary path of an atomic output on `target_path`: its count puts
    the file in place, its None or its exception discards it and leaves the target untouched.
    The thread's cancellation token, which the native call polls, also keeps the file from
    being put in place once it is set."""
    from vemra.io.atomic import _NamingTheTarget, _thread_cancellation, atomic_output_path

    try:
        with (
            _NamingTheTarget(Path(target_path)),
            atomic_output_path(
                Path(target_path), "wb", cancellation=_thread_cancellation()
            ) as output,
        ):
            stream = cast(_NamedBinaryStream, output)
            temporary: str = stream.name
            # The native side opens the path itself; the atomic output's stream stays unwritten.
            written: int | None = write(temporary)
            if written is None:
                raise _NativeConversionFallback()
    except _NativeConversionFallback:
        return None
    return written


def convert_native_path(
    source_path: StrPath,
    target_path: StrPath,
    input_format: str,
    output_format: str,
    *,
    source_language: str | None = None,
    target_language: str | None = None,
    mode: str = "full",
    copy_if_same: bool = False,
) -> int | None:
    """Converts a TMX, XLIFF or PO file into another without building units; the number of
    units written (or counted, for a byte copy), or None when the converter declines."""
    source = _path_text(source_path)
    target = _path_text(target_path)
    convert = native_attribute("convert_interchange")

    def write(temporary: str) -> Any:
        return convert(
            source,
            temporary,
            input_format,
            output_format,
            source_language,
            target_language,
            mode,
            copy_if_same,
        )

    return _write_natively(target, write)


def convert_tmx_to_document_xliff_path(
    source_path: StrPath,
    target_path: StrPath,
    *,
    source_language: str | None = None,
    target_language: str | None = None,
) -> int | None:
    """Converts a TMX file into XLIFF 1.2 natively, byte for byte as `export_xliff` writes the
    streamed TMX document; the number of units written, or None when the converter leaves the
    file to that writer."""
    source = _path_text(source_path)
    target = _path_text(target_path)
    convert = native_attribute("_convert_tmx_to_document_xliff")

    def write(temporary: str) -> Any:
        return convert(source, temporary, source_language, target_language)

    return _write_natively(target, write)


def try_native_base_export(
    document: BaseStructure,
    target_path: StrPath,
    output_format: str,
    *,
    group_by_resource: bool = False,
) -> int | None:
    """Writes an in-memory document as TMX or XLIFF natively; None when the native writers
    decline (always so when units are to be grouped by resource)."""
    target = _path_text(target_path)
    if group_by_resource:
        return None
    input_format: str | None = document.extensions.get("input_format")
    if input_format == "po":
        written = try_native_base_po_interchange_export(document, target, output_format)
        if written is not None:
            return written
    export = native_attribute("export_base_interchange")

    def write(temporary: str) -> Any:
        return export(document, temporary, output_format)

    return _write_natively(target, write)


def try_native_base_po_interchange_export(
    document: BaseStructure, target_path: StrPath, output_format: str
) -> int | None:
    """Writes a document read from a PO file as TMX or XLIFF, keeping its PO header and entry
    fields; None for any other document or when the writer declines."""
    target = _path_text(target_path)
    export = native_attribute("export_base_po_interchange")

    def write(temporary: str) -> Any:
        # The XLIFF `original` names the target as given, not the file written in its place.
        return export(document, temporary, output_format, target)

    return _write_natively(target, write)


def try_native_base_po_export(
    document: BaseStructure, target_path: StrPath, *, mode: str = "auto"
) -> int | None:
    """Writes a document as a PO file in the PO `mode`; None when the writer declines."""
    target = _path_text(target_path)
    export = native_attribute("export_base_po")

    def write(temporary: str) -> Any:
        return export(document, temporary, mode)

    return _write_natively(target, write)


# --- Streamed documents -------------------------------------------------------------------------


@dataclass(frozen=True, slots=True)
class NativeDocumentSnapshot:
    """The ten header fields of a streamed document, the extensions as (key, value) pairs
    sorted by key. The values are the document's own objects, compared by equality."""

    source_locale: str
    target_locale: str | None
    target_locales: tuple[str, ...]
    format_version: str
    export_origin: str
    export_timestamp: str
    source_language: str | None
    target_language: str | None
    target_languages: tuple[str, ...]
    extensions: tuple[Any, ...]

    @classmethod
    def from_document(cls, document: StreamingStructure) -> NativeDocumentSnapshot:
        header = {name: getattr(document, name) for name in HEADER_FIELDS}
        extensions: dict[str, Any] = header["extensions"]
        header["extensions"] = tuple(sorted(extensions.items(), key=_entry_key))
        return cls(**header)

    def matches(self, document: StreamingStructure) -> bool:
        """Whether the header of `document` still equals this snapshot."""
        return type(self).from_document(document) == self


def _entry_key(entry: tuple[str, Any]) -> str:
    # By key alone: two values are never compared, whatever their types.
    return entry[0]


class NativeInterchangeItems:
    """The item source of a streamed TMX, XLIFF or PO document: yields its units unchanged and,
    while none has been drawn and the header is as it was, can convert the source file
    directly. Owns the previous item iterator and the call that releases the source."""

    _items: Iterator[ExtractItem]
    _source_path: str
    _input_format: str
    _source_language: str | None
    _target_language: str | None
    _mode: str
    _copy_if_same: bool
    _snapshot: NativeDocumentSnapshot
    _close_source: Callable[[], object]
    _started: bool
    _closed: bool
    _exporting: bool

    def __init__(
        self,
        items: Iterator[ExtractItem],
        source_path: str,
        input_format: str,
        source_language: str | None,
        target_language: str | None,
        mode: str,
        copy_if_same: bool,
        snapshot: NativeDocumentSnapshot,
        close_source: Callable[[], object],
    ) -> None:
        self._items = items
        self._source_path = source_path
        self._input_format = input_format
        self._source_language = source_language
        self._target_language = target_language
        self._mode = mode
        self._copy_if_same = copy_if_same
        self._snapshot = snapshot
        self._close_source = close_source
        self._started = False
        self._closed = False
        self._exporting = False

    def __iter__(self) -> NativeInterchangeItems:
        return self

    # Typed Any: the compiled iterator slot cannot return an unboxed tuple.
    def __next__(self) -> Any:
        if self._closed:
            raise StopIteration
        self._started = True
        try:
            item: ExtractItem = next(self._items)
        except BaseException:
            self.close()
            raise
        unit_id, data = item
        return (unit_id, data)

    def close(self) -> None:
        """Closes the wrapped iterator, then releases the source; runs once."""
        if self._closed:
            return
        self._closed = True
        items = self._items
        if hasattr(items, "close"):
            cast(_ClosableIterator, items).close()
        self._close_source()

    def export(
        self, document: StreamingStructure, target_path: StrPath, output_format: str
    ) -> int | None:
        """Converts the untouched source file into `target_path`; None when a unit has been
        drawn, the header has changed or the converter declines (the caller then writes the
        file from this same source, whose document header has been refreshed)."""
        if self._started or self._closed or self._exporting:
            return None
        if not self._snapshot.matches(document):
            return None
        self._exporting = True
        try:
            try:
                written = convert_native_path(
                    self._source_path,
                    target_path,
                    self._input_format,
                    output_format,
                    source_language=self._source_language,
                    target_language=self._target_language,
                    mode=self._mode,
                    copy_if_same=self._copy_if_same and self._input_format == output_format,
                )
                if written is None:
                    self._refresh_document_metadata(document)
            except BaseException:
                self.close()
                raise
        finally:
            self._exporting = False
        if written is not None:
            self.close()
        return written

    def _refresh_document_metadata(self, document: StreamingStructure) -> None:
        """Sets the document header to what a second reader finds after reading the whole
        source, such as the complete list of target locales."""
        if self._input_format == "po":
            po_reader = open_native_po_reader(
                self._source_path, self._source_language, self._target_language, self._mode
            )
            try:
                _drain(po_reader)
                _apply_po_reader_metadata(document, po_reader)
            finally:
                _close_reader(po_reader)
            return
        reader = open_native_reader(
            self._source_path,
            self._input_format,
            self._source_language,
            self._target_language,
            self._mode,
        )
        try:
            _drain(reader)
            _apply_reader_metadata(document, reader, self._input_format == "xliff")
        finally:
            _close_reader(reader)


def _drain(reader: object) -> None:
    """Reads a reader to its end, dropping every batch at once; the caller closes it."""
    source: Any = reader
    for _batch in read_batches(
        functools.partial(source.read_batch, _DEFAULT_BATCH_SIZE), None, items=False
    ):
        pass


def _close_reader(reader: object) -> None:
    source: Any = reader
    _closed(source.close())


def _closed(result: None) -> None:
    """Takes what a reader's close() returned; the compiled argument check refuses all but
    None."""


def _apply_reader_metadata(document: StreamingStructure, reader: NativeReader, xliff: bool) -> None:
    """Copies the header of a TMX or XLIFF reader into `document`; `format_version` stays."""
    source: Any = reader
    source_locale: str | None = source.source_locale
    document.source_locale = source_locale or ""
    _copy_header_fields(document, source, _READER_HEADER_FIELDS)
    reader_extensions: dict[str, Any] = source.extensions
    if xliff:
        version: str = source.version
        reader_extensions["xliff_version"] = version
    extensions = document.extensions
    extensions.clear()
    extensions.update(reader_extensions)


def attach_native_items(
    document: StreamingStructure,
    *,
    source_path: str,
    input_format: str,
    source_language: str | None,
    target_language: str | None,
    mode: str,
    copy_if_same: bool,
    close_source: Callable[[], object],
) -> None:
    """Replaces the items of a freshly streamed document by a `NativeInterchangeItems` over
    them, with a snapshot of the header as it stands now."""
    items = iter(document.items)
    snapshot = NativeDocumentSnapshot.from_document(document)
    document.items = NativeInterchangeItems(
        items,
        source_path,
        input_format,
        source_language,
        target_language,
        mode,
        copy_if_same,
        snapshot,
        close_source,
    )


def try_native_interchange_export(
    document: StreamingStructure,
    target_path: StrPath,
    output_format: str,
    *,
    group_by_resource: bool = False,
) -> int | None:
    """Writes a streamed document as TMX or XLIFF straight from its source, when its item
    source can; None when the caller must write it with its own writer."""
    items: Any = document.items
    if group_by_resource:
        return None
    if isinstance(items, NativeInterchangeItems):
        return items.export(document, target_path, output_format)
    # The Office backend's source declares itself with exactly True, not any true value.
    if getattr(items, "_vemra_native_office", False) is True:
        exporter: _NativeStreamingExporter = items
        written: int | None = cast(Any, exporter.export(document, target_path, output_format))
        return written
    return None
