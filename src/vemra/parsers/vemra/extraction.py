"""Units of a ".vemra" file, read by the native line-format reader.

The native reader parses every byte; the extractor opens it (at construction, or lazily at the
first step of an iteration), mirrors its document header in ten attributes shaped like the
header of `BaseStructure`, and turns its lists of units into one-pass iterators that close the
reader on every way out. No projection is applied: the import pipeline does that.
"""

from __future__ import annotations

from collections.abc import Iterator
from typing import Any, Final, Protocol, TypeAlias

from vemra._api import native_attribute
from vemra.data.structure import HEADER_FIELDS, Data
from vemra.parsers.async_bridge import AsyncExtractionBridge
from vemra.parsers.interchange import _copy_header_fields, _NativeHeaderReader, _read_batches

__all__ = ["ExtractItem", "NativeVemraReader", "VemraExtractor"]

ExtractItem: TypeAlias = tuple[str, Data]

# Units per native read of extract() and extract_batches(); plain attributes, looked up when
# an iteration starts.
_NATIVE_BATCH_SIZE = 256
_ASYNC_BATCH_SIZE = 256

# The header fields copied as the reader gives them; the extensions are copied apart.
_COPIED_HEADER_FIELDS: Final = tuple(name for name in HEADER_FIELDS if name != "extensions")


class NativeVemraReader(_NativeHeaderReader, Protocol):
    """What the extractor uses of the native line-format reader `vemra._travex.VemraReader`."""

    @property
    def source_locale(self) -> str: ...
    @property
    def format_version(self) -> str: ...
    def read_batch(self, batch_size: int = _NATIVE_BATCH_SIZE) -> list[ExtractItem]: ...
    def read_target_batch(
        self,
        locale: str,
        legacy_locale: str | None = None,
        include_missing: bool = True,
        batch_size: int = _NATIVE_BATCH_SIZE,
    ) -> list[ExtractItem]: ...


class VemraExtractor:
    """The units of the line-format file `filepath` and its document header.

    Each iteration uses the open reader, or opens a fresh one at the start of the file when
    there is none or the last one is closed, and closes it when it ends. Iterations of one
    extractor run one after the other: they share its reader.
    """

    filepath: str
    source_locale: str
    target_locale: str | None
    target_locales: tuple[str, ...]
    format_version: str
    export_origin: str
    export_timestamp: str
    source_language: str | None
    target_language: str | None
    target_languages: tuple[str, ...]
    extensions: dict[str, Any]
    _reader: NativeVemraReader | None

    def __init__(self, filepath: str, *, eager: bool = True) -> None:
        self.filepath = filepath
        self.source_locale = ""
        self.target_locale = None
        self.target_locales = ()
        self.format_version = "0.1"
        self.export_origin = ""
        self.export_timestamp = ""
        self.source_language = None
        self.target_language = None
        self.target_languages = ()
        self.extensions = {}
        self._reader = None
        if eager:
            self._ensure_reader()

    def extract(self) -> Iterator[ExtractItem]:
        """Every unit of the file in document order, one pass."""
        reader = self._ensure_reader()
        yield from _read_batches(reader, _NATIVE_BATCH_SIZE, items=True)

    def extract_async(self) -> AsyncExtractionBridge[ExtractItem]:
        """The units for asyncio code, read list by list on the bridge's worker threads;
        closing the bridge closes the reader."""
        return AsyncExtractionBridge.from_batches(self.extract_batches)

    def extract_batches(self) -> Iterator[list[ExtractItem]]:
        """The units in the non-empty lists the reader returns, passed on uncopied."""
        reader = self._ensure_reader()
        yield from _read_batches(reader, _ASYNC_BATCH_SIZE, items=False)

    def _ensure_reader(self) -> NativeVemraReader:
        current: Any = self._reader
        if current is not None:
            closed: bool = current.closed
            if not closed:
                reader: NativeVemraReader = current
                return reader
        opened = self._open_reader()
        self._reader = opened
        self._sync_metadata(opened)
        return opened

    def _open_reader(self) -> NativeVemraReader:
        reader: NativeVemraReader = native_attribute("VemraReader")(self.filepath)
        return reader

    def _sync_metadata(self, reader: NativeVemraReader) -> None:
        """Copies the reader's header, attribute by attribute in field order; lists become
        tuples and the extensions a copy of their own."""
        _copy_header_fields(self, reader, _COPIED_HEADER_FIELDS)
        source: Any = reader
        extensions: dict[str, Any] = source.extensions
        self.extensions = dict(extensions)
