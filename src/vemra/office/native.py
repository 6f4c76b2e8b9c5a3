"""The item source of a streamed DOCX or PPTX import that the native module can write as XLIFF in
one pass, while nobody has started reading it and its header is unchanged."""

from __future__ import annotations

from collections.abc import Iterator
from pathlib import Path
from typing import Any, Protocol, cast

from vemra._api import native_attribute
from vemra.data.structure import Data, StreamingStructure
from vemra.io.atomic import atomic_output_path
from vemra.parsers.interchange import NativeDocumentSnapshot

_ITEM_TYPE = "tuple[str, vemra.data.structure.Data]"


class _NamedBinaryStream(Protocol):
    name: str


class _ClosableIterator(Protocol):
    def close(self) -> None: ...


class _NativeOfficeFallback(Exception):
    """The native exporter declined: the temporary output is abandoned."""


class NativeOfficeItems:
    """Wraps the (unit id, unit) pairs of a streamed Office document. Reading it, closing it or an
    export in progress rules the native path out; a declined export leaves it unread."""

    _vemra_native_office: bool = True
    _items: Iterator[Any]
    _snapshot: NativeDocumentSnapshot
    _started: bool
    _closed: bool
    _exporting: bool

    def __init__(self, items: Iterator[Any], snapshot: NativeDocumentSnapshot) -> None:
        self._items = items
        self._snapshot = snapshot
        self._started = False
        self._closed = False
        self._exporting = False

    def __iter__(self) -> NativeOfficeItems:
        return self

    # Typed loosely: the compiled iterator slot takes an object result, not a native tuple.
    def __next__(self) -> Any:
        if self._closed:
            raise StopIteration
        self._started = True
        try:
            item: object = next(self._items)
            if isinstance(item, tuple) and len(item) == 2:
                unit_id: object = item[0]
                unit: object = item[1]
                if isinstance(unit_id, str) and isinstance(unit, Data):
                    return unit_id, unit
            from vemra.messages.message_format import _type_name

            raise TypeError(_ITEM_TYPE + " object expected; got " + _type_name(item))
        except BaseException:
            self.close()
            raise

    def close(self) -> None:
        if self._closed:
            return
        self._closed = True
        items: object = self._items
        if hasattr(items, "close"):
            cast(_ClosableIterator, items).close()

    def export(
        self, document: StreamingStructure, target_path: Any, output_format: str
    ) -> int | None:
        """The units written natively as XLIFF, or None when this source cannot take that road
        (the caller then writes the document itself, from the first unit)."""
        if output_format != "xliff" or self._started or self._closed or self._exporting:
            return None
        if not self._snapshot.matches(document):
            return None
        self._exporting = True
        try:
            written = _export_native_office_stream(document, target_path)
        except BaseException:
            self._exporting = False
            self.close()
            raise
        self._exporting = False
        if written is not None:
            self.close()
        return written


def attach_native_office_items(document: StreamingStructure) -> None:
    """Puts a `NativeOfficeItems` over the document's items."""
    items = iter(document.items)
    document.items = NativeOfficeItems(items, NativeDocumentSnapshot.from_document(document))


def _export_native_office_stream(document: StreamingStructure, target_path: Any) -> int | None:
    # Looked up at every call, so a stand-in for the native module is found.
    exporter = native_attribute("export_stream_interchange")
    try:
        with atomic_output_path(Path(target_path), "wb") as handle:
            name: object = cast(_NamedBinaryStream, handle).name
            if not isinstance(name, str):
                from vemra.messages.message_format import _type_name

                raise TypeError("str object expected; got " + _type_name(name))
            # The native exporter writes the temporary file through a handle of its own.
            written: object = exporter(document, name, "xliff")
            if written is None:
                raise _NativeOfficeFallback
            if not isinstance(written, int):
                from vemra.messages.message_format import _type_name

                raise TypeError("int or None object expected; got " + _type_name(written))
    except _NativeOfficeFallback:
        return None
    return written
