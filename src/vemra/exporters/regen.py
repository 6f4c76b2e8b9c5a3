"""Regenerating an original source file with the translations of a document.

The original is read again, once and in its own order, and written out record by record with
each unit's translation in place of its target text; everything else comes through as the
format's engine carries it. Every engine writes through atomic output, opens the original inside
that scope and closes it before the commit (so the two may be one file), and asks one
`_UnitProvider` for the units: any order for an in-memory document, forward only for a one-pass
document, whose units must come in the original's order.

The limits below are plain module globals, read by name at each use, so that a value assigned
from outside applies from the next use.
"""

from __future__ import annotations

import codecs
import copy
import csv
import inspect
import io
import os
import posixpath
import re
import tempfile
import threading
import zipfile
from collections.abc import Callable, Generator, Iterable, Iterator, Mapping, Sequence
from pathlib import Path
from types import TracebackType
from typing import IO, TYPE_CHECKING, Any, BinaryIO, NoReturn, Protocol, TypeAlias, cast

from lxml import etree

from vemra._api import native_attribute
from vemra.core.checks import wrong_type as _wrong_type
from vemra.data.structure import (
    BaseStructure,
    CodePart,
    Data,
    SegmentPart,
    StreamingStructure,
    TargetTags,
    TextPart,
    TranslationStatus,
)
from vemra.data.tag_types import TieData
from vemra.data.targets import target_status, target_text
from vemra.export_projection import (
    _close_iterator,
    _prepare_export_unit,
    _unit_item,
    prepare_export_document,
)
from vemra.exporters.docx import export_docx, export_docx_async
from vemra.exporters.html import export_html, export_html_async
from vemra.exporters.idml import _BoundedReader, export_idml, export_idml_async
from vemra.exporters.pptx import export_pptx, export_pptx_async
from vemra.exporters.tmx import _CONTAINER_NAMES, _fill_seg, _keeps_parts
from vemra.format_detection import _without_zip64_extra
from vemra.io.atomic import (
    _close_spool_database,
    _open_spool_database,
    atomic_output_path,
    raise_if_cancelled,
    run_cancellable_export,
)
from vemra.office.backend import _checked_export_result
from vemra.office.models import OfficeExportResult
from vemra.office.options import OfficeExportOptions
from vemra.parsers.csv.extraction import _MAX_CSV_RECORD_CHARACTERS
from vemra.parsers.po.extraction import _is_xml_1_0, _PoIdIndex
from vemra.parsers.po.stream import _decode_po_string
from vemra.parsers.tmx.base import _parsed_locale
from vemra.parsers.tmx.xml_utils import _XML_NAMESPACE_DATA_PREFIX, find_child, local_name
from vemra.parsers.xlsx.extraction import (
    _add_entry_sizes,
    _checked_directory_entries,
    _package_file,
    _unsafe_member_name,
)
from vemra.parsers.xlsx.workbook import _plain_value_text, _row_number, _runs_text, _Styles
from vemra.tabular import (
    ResolvedTabularLayout,
    TabularImportOptions,
    _cell,
    _row_unit_id,
    build_import_options,
    column_reference_to_index,
    normalize_language_header,
    resolve_tabular_layout,
)

# The spool database is opened by the first call that needs one.
if TYPE_CHECKING:
    import sqlite3

__all__ = [
    "regen_csv",
    "regen_csv_async",
    "regen_docx",
    "regen_docx_async",
    "regen_html",
    "regen_html_async",
    "regen_idml",
    "regen_idml_async",
    "regen_json_i18n",
    "regen_json_i18n_async",
    "regen_po",
    "regen_po_async",
    "regen_pptx",
    "regen_pptx_async",
    "regen_tmx",
    "regen_tmx_async",
    "regen_xliff",
    "regen_xliff_async",
    "regen_xlsx",
    "regen_xlsx_async",
]

Structure: TypeAlias = BaseStructure | StreamingStructure
StrPath: TypeAlias = str | os.PathLike[str]
# A target plan: the columns to fill, each with the locale key it is filled from.
TargetPlan: TypeAlias = tuple[tuple[str | None, int], ...]

# Namespaces.
XLIFF_NS = "urn:oasis:names:tc:xliff:document:1.2"
SHEET_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
PACKAGE_REL_NS = "http://schemas.openxmlformats.org/package/2006/relationships"
OFFICE_REL_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
XML_NS = "http://www.w3.org/XML/1998/namespace"

# Limits: plain globals (never Final, which the compiler would inline at each use).
_COPY_BUFFER_BYTES = 1048576
_MAX_ZIP_ENTRIES = 100000
_MAX_COMPRESSED_BYTES = 2147483648
_MAX_UNCOMPRESSED_BYTES = 8589934592
_MAX_MEMBER_BYTES = 2147483648
_MAX_WORKBOOK_XML_BYTES = 16777216
_MAX_RELATIONSHIPS_XML_BYTES = 16777216
_MAX_SHARED_STRINGS_XML_BYTES = 536870912
_MAX_WORKSHEET_XML_BYTES = 536870912
_MAX_OUTPUT_WORKSHEET_BYTES = 4294967296
_MAX_COMPRESSION_RATIO = 1000.0
_MAX_MEMBER_NAME_BYTES = 4096
_MAX_SHARED_STRINGS = 10000000
_MAX_CELL_CHARACTERS = 32767
_MAX_ROW_COLUMNS = 16384
_SHARED_STRING_CACHE_ENTRIES = 256
_MAX_PO_BLOCK_CHARACTERS = 67108864
_MAX_XML_EPILOG_BYTES = 16777216
_MAX_XML_RECORD_ELEMENTS = 250000
_MAX_XML_RECORD_CHARACTERS = 67108864

_STRUCTURE_TYPE = (
    "union[vemra.data.structure.BaseStructure, vemra.data.structure.StreamingStructure]"
)
_PO_BLOCK_MESSAGE = "PO entry exceeds its regeneration size limit"
# The most characters of a blank line read at a time past the block's room.
_READ_CHUNK_CHARACTERS = 65536
# What the CSV and PO engines gather before each write to the output.
_GATHERED_CHARACTERS = 65536


def _as_path(value: object) -> Path:
    """A path argument as given: nothing resolved, expanded or tested."""
    return Path(cast(StrPath, value))


# ---------------------------------------------------------------------------------------------
# Unit provider


class _UnitProvider:
    """The translations of one engine call: direct lookups in an in-memory document, a forward
    scan of a one-pass document's items that holds one prepared unit at a time."""

    _document: Structure
    _resolve_placeholders: bool
    _items: Iterator[Any] | None
    _last_unit_id: str
    _last_unit: Data | None

    def __init__(self, document: Structure, *, resolve_placeholders: bool) -> None:
        self._document = document
        self._resolve_placeholders = resolve_placeholders
        self._items = None
        self._last_unit_id = ""
        self._last_unit = None
        if isinstance(document, StreamingStructure):
            self._items = iter(document.items)

    def __enter__(self) -> _UnitProvider:
        return self

    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc_value: BaseException | None,
        traceback: TracebackType | None,
    ) -> None:
        self.close()

    def close(self) -> None:
        items = self._items
        self._items = None
        if items is not None:
            _close_iterator(items)

    def get(self, unit_id: str, locale: str | None = None) -> Data | None:
        """The prepared unit `unit_id`, or None; `locale` takes no part in the lookup."""
        last = self._last_unit
        if last is not None and self._last_unit_id == unit_id:
            return last
        document = self._document
        if isinstance(document, BaseStructure):
            found: object = cast(dict[str, object], document.data).get(unit_id)
            if found is None:
                return None
            if not isinstance(found, Data):
                raise _wrong_type("vemra.data.structure.Data or None", found)
            prepared = _prepare_export_unit(
                unit_id, found, resolve_placeholders=self._resolve_placeholders
            )
            self._last_unit_id = unit_id
            self._last_unit = prepared
            return prepared
        items = self._items
        if items is None:
            return None
        resolve = self._resolve_placeholders
        try:
            for item in items:
                item_id, unit = _unit_item(item)
                self._last_unit_id = item_id
                self._last_unit = None
                prepared = _prepare_export_unit(item_id, unit, resolve_placeholders=resolve)
                self._last_unit = prepared
                if item_id == unit_id:
                    return prepared
        except BaseException:
            self.close()
            raise
        self.close()
        return None


def _replacement_for_unit(unit: Data | None, locale: str | None) -> str | None:
    """The text to write for a provided unit and locale; None for nothing to write."""
    if unit is None:
        return None
    return target_text(unit, locale)


# ---------------------------------------------------------------------------------------------
# Entry points


def regen_csv(
    document: Structure,
    original_filepath: object,
    output_path: object,
    *,
    target_locale: str | None = None,
    source_locale: str = "",
    header_mode: str = "auto",
    include_header_as_data: bool = False,
    source_column: str = "auto",
    target_column: str = "auto",
    target_columns: object = None,
    id_column: str = "auto",
    status_column: str = "auto",
    comment_column: str = "auto",
    preserve_extra_columns: bool = True,
    strict_language_headers: bool = True,
    resolve_placeholders: bool = True,
) -> None:
    """Writes `original_filepath` to `output_path` with the translations of `document` in the
    target columns of the layout it was imported under."""
    _regen_csv(
        document,
        original_filepath,
        output_path,
        target_locale=target_locale,
        source_locale=source_locale,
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
        resolve_placeholders=resolve_placeholders,
        cancellation=None,
    )


def regen_xlsx(
    document: Structure,
    original_filepath: object,
    output_path: object,
    *,
    target_locale: str | None = None,
    source_locale: str = "",
    header_mode: str = "auto",
    include_header_as_data: bool = False,
    source_column: str = "auto",
    target_column: str = "auto",
    target_columns: object = None,
    id_column: str = "auto",
    status_column: str = "auto",
    comment_column: str = "auto",
    sheet_name: str = "",
    sheet_index: int = 0,
    preserve_extra_columns: bool = True,
    strict_language_headers: bool = True,
    resolve_placeholders: bool = True,
) -> None:
    """Writes the workbook `original_filepath` to `output_path` with the translations of
    `document` in its selected worksheet."""
    _regen_xlsx(
        document,
        original_filepath,
        output_path,
        target_locale=target_locale,
        source_locale=source_locale,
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
        resolve_placeholders=resolve_placeholders,
        cancellation=None,
    )


def regen_xliff(
    document: Structure,
    original_filepath: object,
    output_path: object,
    *,
    target_locale: str | None = None,
    resolve_placeholders: bool = True,
) -> None:
    """Writes the XLIFF 1.2 file `original_filepath` to `output_path` with the translations of
    `document` in its targets."""
    _regen_xliff(
        document,
        original_filepath,
        output_path,
        target_locale=target_locale,
        resolve_placeholders=resolve_placeholders,
        cancellation=None,
    )


def regen_tmx(
    document: Structure,
    original_filepath: object,
    output_path: object,
    *,
    target_locale: str | None = None,
    resolve_placeholders: bool = True,
) -> None:
    """Writes the TMX file `original_filepath` to `output_path` with the translations of
    `document` in its target variants."""
    _regen_tmx(
        document,
        original_filepath,
        output_path,
        target_locale=target_locale,
        resolve_placeholders=resolve_placeholders,
        cancellation=None,
    )


def regen_po(
    document: Structure,
    original_filepath: object,
    output_path: object,
    *,
    target_locale: str | None = None,
    resolve_placeholders: bool = True,
) -> None:
    """Writes the PO file `original_filepath` to `output_path` with the translations of
    `document` in its msgstr lines, every other line as the original has it."""
    _regen_po(
        document,
        original_filepath,
        output_path,
        target_locale=target_locale,
        resolve_placeholders=resolve_placeholders,
        cancellation=None,
    )


def _token(cancellation: object) -> threading.Event | None:
    """The cancellation token of an engine call; `raise_if_cancelled` judges what it answers."""
    return cast(threading.Event | None, cancellation)


# ---------------------------------------------------------------------------------------------
# Streaming XML rewrite


class _XmlElementContext(Protocol):
    def __enter__(self) -> object: ...

    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc_value: BaseException | None,
        traceback: TracebackType | None,
    ) -> object: ...


class _XmlWriter(Protocol):
    def element(
        self, tag: str, attrib: dict[str, str], nsmap: dict[str | None, str] | None = None
    ) -> _XmlElementContext: ...

    def write(
        self, content: Any, *, with_tail: bool = True, pretty_print: bool = False
    ) -> None: ...

    def write_declaration(self) -> None: ...

    def write_doctype(self, doctype: str) -> None: ...


class _BinaryReader(Protocol):
    def read(self, size: int = -1, /) -> bytes: ...


class _BinaryWriter(Protocol):
    def write(self, value: bytes, /) -> int: ...


class _Closable(Protocol):
    def close(self) -> None: ...


_XML_PREFIX = "{" + XML_NS + "}"
_XML_NESTING_MESSAGE = "XML event stream is not properly nested"


# The namespace declarations at the front of a serialised start tag: the element's own and
# those its ancestors' bindings add when it is serialised out of its document.
_LEADING_DECLARATIONS = re.compile(rb'<[^\s/>]+((?: xmlns(?::[^\s="]+)?="[^"]*")+)')


class _XmlOutputFrame:
    """One open element outside records: its start tag is written, its end tag waits.
    `nsmap` is the element's bindings in the input, which are also those in scope in the
    output: every name is written with the prefix it has in the input."""

    context: _XmlElementContext
    element: Any
    text_written: bool
    nsmap: dict[str | None, str]

    def __init__(
        self, element: Any, context: _XmlElementContext, nsmap: dict[str | None, str]
    ) -> None:
        self.context = context
        self.element = element
        self.text_written = False
        self.nsmap = nsmap


def _stream_xml_rewrite(
    source: Path,
    output: Path,
    *,
    record_name: str,
    rewrite_record: Callable[[Any], object],
    on_start: Callable[[Any], object] | None = None,
    on_end: Callable[[Any], object] | None = None,
    cancellation: threading.Event | None = None,
) -> None:
    """Rewrites the XML file `source` into `output` through atomic output (see
    `_stream_xml_rewrite_stream`); the original is closed before the output is committed."""
    if not isinstance(record_name, str):
        raise _wrong_type("str", record_name)
    with atomic_output_path(output, "wb", cancellation=cancellation) as stream:
        with source.open("rb") as original:
            _stream_xml_rewrite_stream(
                original,
                # The file object itself, where the stream is a wrapper around one: every write
                # through a wrapper costs a call of its own.
                cast(_BinaryWriter, getattr(stream, "file", stream)),
                record_name=record_name,
                rewrite_record=rewrite_record,
                on_start=on_start,
                on_end=on_end,
                cancellation=cancellation,
            )


def _stream_xml_rewrite_stream(
    input_stream: _BinaryReader | BinaryIO,
    output_stream: _BinaryWriter,
    *,
    record_name: str,
    rewrite_record: Callable[[Any], object],
    on_start: Callable[[Any], object] | None = None,
    on_end: Callable[[Any], object] | None = None,
    cancellation: threading.Event | None,
) -> None:
    """Copies an XML document event by event: every element outside the elements named
    `record_name` (by local name) is written as it is met, every record is collected whole,
    handed to `rewrite_record` and then written. Only the open ancestors, one record and the
    one node whose tail is still arriving are held.

    A node's tail is written at the next event at its level, never at its own end: the parser
    reads its input in pieces and may hand over the rest of a tail after the node's end event.
    Internal entities are expanded by the parser; external and undeclared ones are refused
    with its syntax error, so no entity reference can be dropped."""
    if not isinstance(record_name, str):
        raise _wrong_type("str", record_name)
    frames: list[_XmlOutputFrame] = []
    epilog: list[bytes] = []
    epilog_size = 0
    record_depth = 0
    record_elements = 0
    record_characters = 0
    root_seen = False
    # The last node written at the innermost open level, whose tail is not yet written.
    pending: Any = None
    parse: Any = etree.iterparse
    events: Iterator[tuple[str, Any]] = parse(
        input_stream,
        events=("start", "end", "comment", "pi"),
        no_network=True,
        resolve_entities="internal",
        load_dtd=False,
        huge_tree=False,
        remove_blank_text=False,
    )
    with etree.xmlfile(cast(Any, output_stream), encoding="UTF-8", buffered=False) as xml_file:
        writer = cast(_XmlWriter, xml_file)
        writer.write_declaration()
        for event, node in events:
            raise_if_cancelled(cancellation)
            if record_depth > 0:
                if event == "start":
                    record_depth += 1
                    record_elements += 1
                    record_characters += _attribute_characters(node)
                elif event == "end":
                    record_characters += _content_characters(node)
                    record_depth -= 1
                else:
                    record_elements += 1
                    text = node.text
                    if text is not None:
                        record_characters += len(text)
                _validate_xml_record_size(record_elements, record_characters)
                if record_depth == 0:
                    rewrite_record(node)
                    _write_record(writer, output_stream, node, frames[-1] if frames else None)
                    pending = node
                continue
            if event == "start":
                if frames:
                    _write_frame_text(writer, frames[-1])
                if pending is not None:
                    _flush_pending(writer, pending)
                    pending = None
                if local_name(node.tag) == record_name:
                    record_depth = 1
                    record_elements = 1
                    record_characters = _attribute_characters(node)
                    _validate_xml_record_size(1, record_characters)
                    continue
                if not frames:
                    if root_seen:
                        raise ValueError("XML document contains multiple roots")
                    root_seen = True
                    doctype: object = getattr(node.getroottree().docinfo, "doctype", "")
                    if isinstance(doctype, str) and doctype:
                        writer.write_doctype(doctype)
                if on_start is not None:
                    on_start(node)
                nsmap: dict[str | None, str] = node.nsmap
                context = _open_element(writer, node, nsmap, frames[-1].nsmap if frames else {})
                frames.append(_XmlOutputFrame(node, context, nsmap))
            elif event == "end":
                if not frames or frames[-1].element is not node:
                    raise ValueError(_XML_NESTING_MESSAGE)
                frame = frames.pop()
                _write_frame_text(writer, frame)
                if pending is not None:
                    _flush_pending(writer, pending)
                frame.context.__exit__(None, None, None)
                if on_end is not None:
                    on_end(node)
                pending = node
            elif frames or not root_seen:
                if frames:
                    _write_frame_text(writer, frames[-1])
                if pending is not None:
                    _flush_pending(writer, pending)
                writer.write(node, with_tail=False)
                pending = node
            else:
                if pending is not None:
                    _flush_pending(writer, pending)
                    pending = None
                item = etree.tostring(node, encoding="UTF-8", with_tail=True)
                epilog_size += len(item)
                if epilog_size > _MAX_XML_EPILOG_BYTES:
                    raise ValueError("XML epilog exceeds its regeneration size limit")
                epilog.append(item)
                _clear_emitted_element(node)
        if pending is not None:
            _flush_pending(writer, pending)
            pending = None
    for item in epilog:
        raise_if_cancelled(cancellation)
        output_stream.write(item)
    if record_depth != 0 or frames:
        raise ValueError("XML document ended before all elements were closed")
    if not root_seen:
        raise ValueError("XML document does not contain a root element")


def _flush_pending(writer: _XmlWriter, node: Any) -> None:
    """Writes the tail of a node that has been written, complete now, and empties it."""
    _write_tail(writer, node.tail)
    _clear_emitted_element(node)


def _attribute_characters(element: Any) -> int:
    count = 0
    for name, value in element.attrib.items():
        count += len(name) + len(value)
    return count


def _content_characters(element: Any) -> int:
    """The characters of an element's text and of its children's tails, all complete at its
    end event (its own tail may still be arriving, and lies outside it)."""
    text = element.text
    count = len(text) if text is not None else 0
    for child in element:
        tail = child.tail
        if tail is not None:
            count += len(tail)
    return count


def _validate_xml_record_size(elements: int, characters: int) -> None:
    limit = _MAX_XML_RECORD_ELEMENTS
    if elements > limit:
        raise ValueError("XML record has more than " + str(limit) + " elements")
    if characters > _MAX_XML_RECORD_CHARACTERS:
        raise ValueError("XML record exceeds its regeneration text limit")


def _write_frame_text(writer: _XmlWriter, frame: _XmlOutputFrame) -> None:
    if frame.text_written:
        return
    text = frame.element.text
    if text is not None:
        writer.write(text)
    frame.text_written = True


def _write_completed_element(writer: _XmlWriter, element: Any) -> None:
    _write_element_without_tail(writer, element)
    _write_tail(writer, element.tail)


def _write_record(
    writer: _XmlWriter,
    output_stream: _BinaryWriter,
    element: Any,
    parent: _XmlOutputFrame | None,
) -> None:
    """Writes a rewritten record without its tail. In the scope of no namespace binding the
    library's serialiser writes what the element-by-element walk would (each element's own
    declarations where they stand), in one call. Within bindings it repeats on the record every
    declaration of the record's ancestors; the record is then serialised whole, those leading
    declarations are cut and the ones the walk would write put in their place, provided none
    stands deeper (both write every name with its input prefix)."""
    nsmap: dict[str | None, str] = element.nsmap
    if not nsmap:
        writer.write(element, with_tail=False)
        return
    if parent is not None:
        inherited = parent.nsmap
        declarations = b""
        if nsmap != inherited:
            declared = _declaration_bytes(_new_bindings(nsmap, inherited))
            if declared is None:
                _write_element_without_tail(writer, element)
                return
            declarations = declared
        # The walk opens and closes an empty element in two tags; so does the serialiser once
        # the element has an (empty) text.
        for descendant in element.iter(etree.Element):
            if descendant.text is None and len(descendant) == 0:
                descendant.text = ""
        data: bytes = etree.tostring(element, encoding="UTF-8", with_tail=False)
        match = _LEADING_DECLARATIONS.match(data)
        if match is not None:
            start, end = match.span(1)
            data = data[:start] + data[end:]
            if b"xmlns" not in data:
                if declarations:
                    data = data[:start] + declarations + data[start:]
                output_stream.write(data)
                return
    _write_element_without_tail(writer, element)


# What the writer escapes in an attribute value; a declaration holding one is left to it.
_ESCAPED_IN_ATTRIBUTES = re.compile(r'[&<>"\t\n\r]')


def _declaration_bytes(declared: dict[str | None, str] | None) -> bytes | None:
    """The declarations the walk writes for `declared`, as the writer writes them; None where
    a namespace name needs escaping."""
    parts: list[str] = []
    for name, namespace in _ordered_declarations(declared):
        if _ESCAPED_IN_ATTRIBUTES.search(namespace) is not None:
            return None
        parts.append(" " + name + '="' + namespace + '"')
    return "".join(parts).encode("utf-8")


def _write_element_without_tail(writer: _XmlWriter, element: Any) -> None:
    tag = element.tag
    if not isinstance(tag, str):
        writer.write(element, with_tail=False)
        return
    parent = element.getparent()
    _write_subtree(writer, element, parent.nsmap if parent is not None else {})


def _write_subtree(writer: _XmlWriter, element: Any, inherited: dict[str | None, str]) -> None:
    """`_write_element_without_tail` with the parent's bindings handed down, so that each
    element's bindings are looked up once."""
    own: dict[str | None, str] = element.nsmap
    context = _open_element(writer, element, own, inherited)
    text = element.text
    if text is not None:
        writer.write(text)
    for child in element:
        if isinstance(child.tag, str):
            _write_subtree(writer, child, own)
        else:
            writer.write(child, with_tail=False)
        tail = child.tail
        if tail is not None:
            writer.write(tail)
    context.__exit__(None, None, None)


def _write_tail(writer: _XmlWriter, tail: str | None) -> None:
    if tail is not None:
        writer.write(tail)


def _new_bindings(
    own: dict[str | None, str], inherited: dict[str | None, str]
) -> dict[str | None, str] | None:
    """The bindings of `own` that `inherited` does not have: those an element declares."""
    kept: dict[str | None, str] = {}
    for prefix, namespace in own.items():
        if namespace != XML_NS and inherited.get(prefix) != namespace:
            kept[prefix] = namespace
    return kept if kept else None


def _open_element(
    writer: _XmlWriter,
    element: Any,
    own: dict[str | None, str],
    inherited: dict[str | None, str],
) -> _XmlElementContext:
    """Writes the start tag of `element`, whose bindings are `own` inside `inherited`, and
    returns the context that writes its end tag. Names go to the writer already qualified,
    with their input prefixes, and declarations as attributes: its own prefix choice keys on
    the namespace alone, so it would merge two prefixes bound to one namespace and keep a
    prefix an inner element has rebound."""
    attributes: dict[str, str] = {}
    for declaration, namespace in _ordered_declarations(_new_bindings(own, inherited)):
        attributes[declaration] = namespace
    index = 0
    for name, value in element.attrib.items():
        index += 1
        key: str = name.decode("utf-8") if isinstance(name, bytes) else name
        text: str = value.decode("utf-8") if isinstance(value, bytes) else value
        if key.startswith("{"):
            key = _qualified_attribute_name(element, index, key, own)
        attributes[key] = text
    context = writer.element(_qualified_tag(element), attributes)
    context.__enter__()
    return context


def _ordered_declarations(declared: dict[str | None, str] | None) -> list[tuple[str, str]]:
    """The attribute names and values of the declarations `declared`, in the order the writer
    gives them: the default namespace, then by prefix."""
    if declared is None:
        return []
    ordered: list[tuple[str, str]] = []
    default = declared.get(None)
    if default is not None:
        ordered.append(("xmlns", default))
    for prefix in sorted(prefix for prefix in declared if prefix is not None):
        ordered.append(("xmlns:" + prefix, declared[prefix]))
    return ordered


def _qualified_tag(element: Any) -> str:
    tag: str = element.tag
    if not tag.startswith("{"):
        return tag
    end = tag.index("}")
    if tag.startswith(_XML_PREFIX):
        return "xml:" + tag[end + 1 :]
    prefix: str | None = element.prefix
    return prefix + ":" + tag[end + 1 :] if prefix else tag[end + 1 :]


def _qualified_attribute_name(
    element: Any, index: int, key: str, own: dict[str | None, str]
) -> str:
    """The prefixed name of the `index`-th attribute (from 1), whose expanded name is `key`:
    through the one prefix bound to its namespace, or where several are, the one it uses."""
    if key.startswith(_XML_PREFIX):
        return "xml:" + key[len(_XML_PREFIX) :]
    end = key.index("}")
    namespace = key[1:end]
    found: str | None = None
    for prefix, bound in own.items():
        if prefix is not None and bound == namespace:
            if found is not None:
                found = None
                break
            found = prefix
    if found is not None:
        return found + ":" + key[end + 1 :]
    qualified: object = element.xpath("name(@*[$index])", index=index)
    return str(qualified)


def _clear_emitted_element(element: Any) -> None:
    """Empties a node that has been written and deletes its earlier siblings."""
    element.clear()
    parent = element.getparent()
    if parent is not None:
        while element.getprevious() is not None:
            del parent[0]


def _iter_direct_children(parent: Any, name: str) -> Generator[Any, Any]:
    if not isinstance(name, str):
        raise _wrong_type("str", name)
    for child in parent:
        if local_name(child.tag) == name:
            yield child


# ---------------------------------------------------------------------------------------------
# XLIFF


def _regen_xliff(
    document: Structure,
    original_filepath: object,
    output_path: object,
    *,
    target_locale: str | None,
    resolve_placeholders: bool,
    cancellation: object,
) -> None:
    original = _as_path(original_filepath)
    output = _as_path(output_path)
    token = _token(cancellation)
    # One entry per open file element: its index and its declared target language.
    file_stack: list[tuple[int, str | None]] = []
    file_index = 0
    streaming = isinstance(document, StreamingStructure)
    with (
        _UnitProvider(document, resolve_placeholders=resolve_placeholders) as provider,
        _PoIdIndex() as id_index,
    ):

        def start_element(element: Any) -> None:
            nonlocal file_index
            if not file_stack and local_name(element.tag) == "xliff":
                _check_xliff_version(element, original)
            if local_name(element.tag) == "file":
                file_stack.append((file_index, element.get("target-language")))
                file_index += 1

        def end_element(element: Any) -> None:
            if local_name(element.tag) == "file" and file_stack:
                file_stack.pop()

        def rewrite_unit(trans_unit: Any) -> None:
            bare: str = trans_unit.get("id") or ""
            index = file_stack[-1][0] if file_stack else 0
            # Every trans-unit takes its id, so that later ones get the ids the import gave.
            unit_id = _xliff_unit_id(id_index, bare, index)
            if not file_stack:
                return
            declared = file_stack[-1][1]
            locale: str | None
            if target_locale:
                locale = target_locale
            elif declared:
                locale = declared
            else:
                locale = document.target_locale
            unit = provider.get(unit_id, locale)
            key = _target_key(unit, locale)
            replacement = _replacement_for_unit(unit, key)
            if replacement is None and not streaming and bare and bare != unit_id:
                # Copies folded into one unit at import keep the first copy's id.
                unit = provider.get(bare, locale)
                key = _target_key(unit, locale)
                replacement = _replacement_for_unit(unit, key)
            if replacement is None:
                return
            _replace_xliff_target(trans_unit, unit, replacement, key)

        _stream_xml_rewrite(
            original,
            output,
            record_name="trans-unit",
            rewrite_record=rewrite_unit,
            on_start=start_element,
            on_end=end_element,
            cancellation=token,
        )


_XLIFF_2_NAMESPACE_PREFIX = "urn:oasis:names:tc:xliff:document:2."


def _check_xliff_version(root: Any, path: Path) -> None:
    """Refuses an XLIFF 2 document (by its version or its namespace), whose units and
    segments this engine has no place to write into: it would come back without a
    translation."""
    version: str = root.get("version") or ""
    namespace = etree.QName(root).namespace or ""
    if namespace.startswith(_XLIFF_2_NAMESPACE_PREFIX):
        if not version:
            version = namespace[len(_XLIFF_2_NAMESPACE_PREFIX) - 2 :]
    elif not version.strip().startswith("2"):
        return
    raise ValueError(
        "XLIFF regeneration rewrites XLIFF 1.x files only; "
        + str(path)
        + " is XLIFF "
        + version.strip()
    )


def _xliff_unit_id(ids: _PoIdIndex, bare: str, file_index: int) -> str:
    """The id the XLIFF importers give a trans-unit: its id, or the file's index for none; a
    repeat is prefixed with the file's index, then numbered."""
    base = bare if bare else str(file_index)
    if ids._insert(base):
        return base
    return ids.unique(str(file_index) + ":" + base)


def _replace_xliff_target(
    trans_unit: Any, unit: Data | None, replacement: str, locale: str | None
) -> None:
    source = find_child(trans_unit, "source")
    target = find_child(trans_unit, "target")
    if target is None:
        # In the trans-unit's own namespace (or none), where the file's readers look for it;
        # made inside the trans-unit, so that it takes the namespace bindings in scope there.
        namespace = etree.QName(trans_unit).namespace
        name = "target" if namespace is None else "{" + namespace + "}target"
        target = etree.SubElement(trans_unit, name)
        if source is not None:
            source.addnext(target)
        else:
            trans_unit.insert(0, target)
    _replace_xml_payload(
        target,
        replacement,
        _target_parts(unit, locale),
        _target_tag_map(unit, locale),
        namespaces=trans_unit.nsmap,
    )


def _replace_xml_payload(
    element: Any,
    value: str,
    parts: Sequence[object] | None,
    tag_map: Mapping[str, object],
    *,
    namespaces: Mapping[str | None, str] | None = None,
) -> None:
    """Empties `element` (keeping its tag, attributes and tail) and fills it with `value`, or
    with the text and rebuilt inline codes of `parts` when there are any. An opening and a
    closing code of one element (its two ties) come back as that one element around the parts
    between them."""
    tail = element.tail
    del element[:]
    element.text = None
    items: Sequence[object] = parts if parts is not None else ()
    if items:
        ties: list[TieData | None] = []
        for item in items:
            if isinstance(item, TextPart):
                ties.append(None)
            elif isinstance(item, CodePart):
                found = tag_map.get(item.ref)
                if found is not None and not isinstance(found, TieData):
                    raise _wrong_type("vemra.data.tag_types.TieData or None", found)
                ties.append(found)
            else:
                raise _wrong_type(
                    "vemra.data.structure.TextPart or vemra.data.structure.CodePart", item
                )
        wrapped = _wrapped_pairs(items, ties)
        # The open containers, innermost last, each with its last child so far.
        stack: list[tuple[Any, Any]] = [(element, None)]
        for position, item in enumerate(items):
            container, last = stack[-1]
            if isinstance(item, TextPart):
                stack[-1] = (container, _append_text(container, last, item.value))
                continue
            tie = ties[position]
            if tie is None:
                continue
            closing = wrapped.get(position)
            if closing is not None and closing < 0:
                # The close of a rebuilt wrapper: text goes on after the wrapper.
                stack.pop()
                continue
            new = _inline_placeholder(tie, namespaces, with_text=closing is None)
            container.append(new)
            stack[-1] = (container, new)
            if closing is not None:
                stack.append((new, None))
    else:
        element.text = value
    element.tail = tail


def _wrapped_pairs(parts: Sequence[object], ties: list[TieData | None]) -> dict[int, int]:
    """The opening codes that come back as one element around the parts up to their closing
    code (position of the open code to that of the close code, and each close code to -1):
    an open and a close tie of the same element, properly nested, with the same pair id."""
    result: dict[int, int] = {}
    opened: list[int] = []
    for position, tie in enumerate(ties):
        if tie is None or not tie.original_name:
            continue
        kind = tie.type.value
        if kind.endswith(".open"):
            opened.append(position)
        elif kind.endswith(".close") and opened:
            start = opened[-1]
            first = ties[start]
            if (
                first is not None
                and first.original_name == tie.original_name
                and first.pair_id == tie.pair_id
            ):
                opened.pop()
                result[start] = position
                result[position] = -1
    return result


def _append_text(parent: Any, last_child: Any, value: str) -> Any:
    if last_child is None:
        text = parent.text
        parent.text = value if text is None else text + value
    else:
        tail = last_child.tail
        last_child.tail = value if tail is None else tail + value
    return last_child


def _inline_placeholder(
    tie: TieData,
    namespaces: Mapping[str | None, str] | None = None,
    *,
    with_text: bool = True,
) -> Any:
    """A new element for an inline code: its original element with its attributes (a prefixed
    name resolved through `namespaces`, then the code's own declarations), or "ph" with its id.
    `with_text` false leaves out the code's text (the parts give a wrapper its content)."""
    name = tie.original_name
    if not name:
        return etree.Element("ph", {"id": tie.id})
    scope = _code_namespaces(tie, namespaces)
    element = etree.Element(_resolved_name(name, scope))
    for key, value in tie.attributes.items():
        attribute = str(key)
        if attribute == "xmlns" or attribute.startswith("xmlns:"):
            continue
        element.set(_resolved_name(attribute, scope), str(value))
    if with_text:
        element.text = tie.original_text
    return element


def _code_namespaces(
    tie: TieData, namespaces: Mapping[str | None, str] | None
) -> dict[str | None, str]:
    scope: dict[str | None, str] = dict(namespaces) if namespaces is not None else {}
    data = tie.attribute_data
    if data.startswith(_XML_NAMESPACE_DATA_PREFIX):
        for line in data[len(_XML_NAMESPACE_DATA_PREFIX) :].split("\n"):
            prefix, equals, uri = line.partition("=")
            if equals:
                scope[prefix if prefix else None] = uri
    for key, value in tie.attributes.items():
        attribute = str(key)
        if attribute == "xmlns":
            scope[None] = str(value)
        elif attribute.startswith("xmlns:"):
            scope[attribute[6:]] = str(value)
    return scope


def _resolved_name(name: str, scope: Mapping[str | None, str]) -> str:
    """A name as stored ("x:foo", "xml:lang") in the braced form; a prefix in no scope stays,
    and the XML library refuses it."""
    prefix, colon, local = name.partition(":")
    if not colon or name.startswith("{"):
        return name
    if prefix == "xml":
        return _XML_PREFIX + local
    namespace = scope.get(prefix)
    if namespace is None:
        return name
    return "{" + namespace + "}" + local


def _replace_plain_xml_payload(element: Any, value: str) -> None:
    _replace_xml_payload(element, value, (), {})


def _selected_target_tags(unit: Data | None, locale: str | None) -> TargetTags | None:
    if unit is None or locale is None:
        return None
    entry = unit.targets.get(locale)
    if entry is None:
        return None
    return entry.tags


def _target_parts(unit: Data | None, locale: str | None) -> Sequence[object]:
    selected = _selected_target_tags(unit, locale)
    if selected is not None:
        return cast(Sequence[object], selected.parts)
    if unit is None or unit.tags is None:
        return ()
    return cast(Sequence[object], unit.tags.target_parts)


def _target_tag_map(unit: Data | None, locale: str | None) -> Mapping[str, object]:
    selected = _selected_target_tags(unit, locale)
    if selected is not None:
        return cast(Mapping[str, object], selected.tag_map)
    if unit is not None and unit.tags is not None:
        return cast(Mapping[str, object], unit.tags.target_tag_map)
    return {}


# ---------------------------------------------------------------------------------------------
# TMX


def _regen_tmx(
    document: Structure,
    original_filepath: object,
    output_path: object,
    *,
    target_locale: str | None,
    resolve_placeholders: bool,
    cancellation: object,
) -> None:
    original = _as_path(original_filepath)
    output = _as_path(output_path)
    token = _token(cancellation)
    generated_index = 0
    document_target = document.target_locale
    # The canonical forms of the language attributes met so far (a file has few).
    normal: dict[str, str] = {}
    with (
        _UnitProvider(document, resolve_placeholders=resolve_placeholders) as provider,
        _PoIdIndex() as id_index,
    ):

        def rewrite_unit(tu: Any) -> None:
            nonlocal generated_index
            tuid: str | None = tu.get("tuid")
            if not tuid:
                # As the importers: an empty tuid is no id, and a repeat is numbered.
                tuid = "auto_" + str(generated_index)
                generated_index += 1
            unit_id = id_index.unique(tuid)
            source_locale = document.source_locale
            for tuv in _iter_direct_children(tu, "tuv"):
                variant = _xml_lang(tuv)
                if _same_locale_cached(variant, source_locale, normal):
                    continue
                if target_locale is not None:
                    if not _same_locale_cached(variant, target_locale, normal):
                        continue
                elif (
                    document_target
                    and variant
                    and not _same_locale_cached(variant, document_target, normal)
                ):
                    # A document imported for one locale holds only that locale's texts: other
                    # languages' variants are no targets of it.
                    continue
                lookup: str | None
                if target_locale:
                    lookup = target_locale
                elif variant:
                    lookup = variant
                else:
                    lookup = document.target_locale
                unit = provider.get(unit_id, lookup)
                key = _target_key(unit, lookup)
                replacement = _replacement_for_unit(unit, key)
                if replacement is None:
                    continue
                seg = find_child(tuv, "seg")
                if seg is None:
                    continue
                _replace_tmx_segment(seg, unit, replacement, key)

        _stream_xml_rewrite(
            original,
            output,
            record_name="tu",
            rewrite_record=rewrite_unit,
            cancellation=token,
        )


def _target_key(unit: Data | None, locale: str | None) -> str | None:
    """The key of the unit's target for `locale`: the locale as given where the unit has a
    target under it, else as the readers key a variant's or a file's language (pt_BR and PT-BR
    both as pt-BR) where it has one under that."""
    if unit is None or not locale:
        return locale
    targets = unit.targets
    if locale in targets:
        return locale
    canonical = _parsed_locale(locale)[1]
    return canonical if canonical in targets else locale


def _replace_tmx_segment(seg: Any, unit: Data | None, replacement: str, locale: str | None) -> None:
    """Writes the translation into a variant's `seg`. A segment that already reads as the
    translation stays as it stands, codes and all; otherwise its content is rebuilt as the TMX
    writer builds a segment: the codes of the target's parts where those still spell the text,
    else the text alone. The element keeps its attributes and tail."""
    parts = cast(list[SegmentPart], list(_target_parts(unit, locale)))
    tag_map = cast(dict[str, TieData], dict(_target_tag_map(unit, locale)))
    if _tmx_segment_reads_as(seg, replacement, parts, tag_map):
        return
    tail = seg.tail
    del seg[:]
    seg.text = None
    _fill_seg(seg, replacement, parts, tag_map)
    seg.tail = tail


def _tmx_segment_reads_as(
    seg: Any, text: str, parts: list[SegmentPart], tag_map: dict[str, TieData]
) -> bool:
    """Whether the TMX reader reads `seg` as `text` (with the codes of `parts`, in order, when
    they are what the writer would write): its text and the text of `hi` and `sub`, never the
    content of a code element, comments or processing instructions."""
    pieces: list[str] = []
    codes: list[str] = []
    _read_tmx_segment(seg, pieces, codes)
    if "".join(pieces) != text:
        return False
    if not _keeps_parts(text, parts, tag_map):
        return True
    written: list[str] = []
    for part in parts:
        if isinstance(part, CodePart):
            # Read as what it is: a value of another kind is the writer's to refuse.
            found: object = tag_map.get(part.ref)
            if isinstance(found, TieData):
                written.append(found.original_name or "")
    return written == codes


def _read_tmx_segment(element: Any, pieces: list[str], codes: list[str]) -> None:
    text = element.text
    if text is not None:
        pieces.append(text)
    for child in element:
        tag = child.tag
        if isinstance(tag, str):
            name = local_name(tag)
            codes.append(name)
            if name in _CONTAINER_NAMES:
                _read_tmx_segment(child, pieces, codes)
                codes.append(name)
        tail = child.tail
        if tail is not None:
            pieces.append(tail)


def _xml_lang(element: Any) -> str:
    value: str | None = element.get(_XML_PREFIX + "lang")
    if value:
        return value
    plain: str | None = element.get("lang")
    return plain if plain else ""


def _same_locale(left: str | None, right: str | None) -> bool:
    if left is None or right is None:
        return False
    normal_left = normalize_language_header(left)
    normal_right = normalize_language_header(right)
    return (normal_left if normal_left else left) == (normal_right if normal_right else right)


_MAX_CACHED_LOCALES = 1024


def _same_locale_cached(left: str | None, right: str | None, normal: dict[str, str]) -> bool:
    """`_same_locale`, each side's canonical form kept in `normal` (emptied when it has taken
    `_MAX_CACHED_LOCALES` texts)."""
    if left is None or right is None:
        return False
    return _canonical_locale(left, normal) == _canonical_locale(right, normal)


def _canonical_locale(value: str, normal: dict[str, str]) -> str:
    found = normal.get(value)
    if found is not None:
        return found
    canonical = normalize_language_header(value)
    result = canonical if canonical else value
    if len(normal) >= _MAX_CACHED_LOCALES:
        normal.clear()
    normal[value] = result
    return result


# ---------------------------------------------------------------------------------------------
# XLSX: package bounds

# Names of the package members the regeneration reads itself.
_WORKBOOK_MEMBER = "xl/workbook.xml"
_WORKBOOK_RELATIONSHIPS_MEMBER = "xl/_rels/workbook.xml.rels"
_SHARED_STRINGS_MEMBER = "xl/sharedStrings.xml"
_DEFAULT_STYLES_MEMBER = "xl/styles.xml"
_STYLES_RELATIONSHIP_SUFFIX = "/styles"
# Declared bytes from which a copied member is written with ZIP64 records whatever it
# compresses to.
_FORCE_ZIP64_BYTES = 2000000000
# The styles are read only to render id cells as the importer did.
_MAX_STYLES_XML_BYTES = 16777216
# Shared strings written to the spool in one statement.
_SHARED_STRING_BATCH = 1000
# The largest position the spool's integer key holds; the binding refuses a larger one.
_MAX_SPOOL_POSITION = 9223372036854775807

_SHEET_PREFIX = "{" + SHEET_NS + "}"
_SHEET_CELL = _SHEET_PREFIX + "c"
_SHEET_VALUE = _SHEET_PREFIX + "v"
_SHEET_SHARED_STRING = _SHEET_PREFIX + "si"
_SHEET_INLINE_STRING = _SHEET_PREFIX + "is"
_SHEET_TEXT = _SHEET_PREFIX + "t"
_XML_SPACE = _XML_PREFIX + "space"
_SHEET_RELATIONSHIP_ID = "{" + OFFICE_REL_NS + "}id"
_PACKAGE_RELATIONSHIP = "{" + PACKAGE_REL_NS + "}Relationship"
# A shared-string index as a cell holds it: decimal digits, a sign and white space around.
_DECIMAL_INDEX_RE = re.compile(r"\s*[+-]?[0-9]+\s*", re.ASCII)
_SHARED_STRINGS_SETUP = (
    "PRAGMA journal_mode=OFF",
    "PRAGMA synchronous=OFF",
    "PRAGMA temp_store=FILE",
    "PRAGMA cache_size=-2048",
    "CREATE TABLE strings (position INTEGER PRIMARY KEY, value TEXT NOT NULL)",
)


def _preflight_xlsx_package(source_path: Path) -> list[str]:
    """Judges every record of the package's central directory before anything is opened or
    decompressed, and returns the member names in directory order.

    The directory is walked in bounded chunks and counted before the runtime's archive reader
    opens the package (it builds a record for every entry at once), and names are judged as
    recorded: that reader cuts a name at its first NUL."""
    names: list[str] = []
    with _package_file(source_path, _MAX_COMPRESSED_BYTES) as handle:
        _check_xlsx_entries(handle, names)
    return names


def _check_xlsx_entries(handle: IO[bytes], names: list[str]) -> None:
    """The checks of `_preflight_xlsx_package` over the directory of `handle`; the names are
    added to `names` as they are judged."""
    totals = [0, 0]
    for entry in _checked_directory_entries(handle, _MAX_ZIP_ENTRIES, _MAX_MEMBER_NAME_BYTES):
        name = entry.filename
        names.append(name)
        size = entry.file_size
        packed = entry.compress_size
        if name.endswith("/") and (size != 0 or packed != 0):
            raise ValueError("XLSX directory entry contains data: " + name)
        if size > _MAX_MEMBER_BYTES:
            raise ValueError("XLSX ZIP entry exceeds its size limit: " + name)
        if name == _SHARED_STRINGS_MEMBER and size > _MAX_SHARED_STRINGS_XML_BYTES:
            raise ValueError("XLSX sharedStrings.xml exceeds its decompression limit")
        _add_entry_sizes(
            totals,
            name,
            size,
            packed,
            (_MAX_COMPRESSED_BYTES, _MAX_UNCOMPRESSED_BYTES, _MAX_COMPRESSION_RATIO),
        )


def _xlsx_package_entries(
    archive: zipfile.ZipFile, names: list[str]
) -> tuple[tuple[zipfile.ZipInfo, ...], dict[str, zipfile.ZipInfo]]:
    """The archive reader's records, through which members open, in directory order, and the
    map from name to record; they must be the records the preflight judged."""
    infos = tuple(archive.infolist())
    entries: dict[str, zipfile.ZipInfo] = {}
    for info in infos:
        entries[info.filename] = info
    if len(infos) != len(names) or any(
        info.filename != name for info, name in zip(infos, names, strict=True)
    ):
        raise zipfile.BadZipFile("XLSX package directory changed while it was read")
    return infos, entries


def _validate_xlsx_member_name(name: str) -> None:
    if _unsafe_member_name(name, _MAX_MEMBER_NAME_BYTES):
        raise ValueError("unsafe XLSX ZIP entry: " + repr(name))


def _required_xlsx_member(entries: Mapping[str, zipfile.ZipInfo], name: str) -> zipfile.ZipInfo:
    info = entries.get(name)
    if info is None or info.is_dir():
        raise ValueError("XLSX package is missing required member: " + name)
    return info


def _read_xlsx_member(
    archive: zipfile.ZipFile,
    info: zipfile.ZipInfo,
    limit: int,
    label: str,
    cancellation: threading.Event | None,
) -> bytes:
    """A whole small member, refused before it is opened when its record is over `limit`."""
    if info.file_size > limit:
        raise ValueError(label + " exceeds its decompression limit")
    buffer = bytearray()
    with archive.open(info) as member:
        reader = _BoundedReader(member, min(limit, info.file_size), label, cancellation)
        while True:
            chunk = reader.read(_COPY_BUFFER_BYTES)
            if not chunk:
                break
            buffer += chunk
        if reader.bytes_read != info.file_size:
            raise ValueError(label + " size does not match its directory record")
    return bytes(buffer)


def _parse_bounded_xml_member(
    archive: zipfile.ZipFile,
    info: zipfile.ZipInfo,
    limit: int,
    label: str,
    cancellation: threading.Event | None,
) -> Any:
    data = _read_xlsx_member(archive, info, limit, label, cancellation)
    parser = etree.XMLParser(
        resolve_entities=False,
        load_dtd=False,
        no_network=True,
        huge_tree=False,
        remove_blank_text=False,
    )
    return etree.fromstring(data, parser)


class _BoundedWriter:
    """A member's bytes as they are written, refused before a write would pass `_limit`; the
    token is polled at every write."""

    _stream: _BinaryWriter
    _limit: int
    _label: str
    _cancellation: threading.Event | None
    bytes_written: int

    def __init__(
        self,
        stream: _BinaryWriter,
        limit: int,
        label: str,
        cancellation: threading.Event | None,
    ) -> None:
        self._stream = stream
        self._limit = limit
        self._label = label
        self._cancellation = cancellation
        self.bytes_written = 0

    def write(self, value: bytes) -> int:
        raise_if_cancelled(self._cancellation)
        if self.bytes_written + len(value) > self._limit:
            raise ValueError(self._label + " exceeds its output size limit")
        written = self._stream.write(value)
        self.bytes_written += written
        return written


class _ChunkedWriter:
    """Gathers the many small writes of the XML writer into chunks of `_COPY_BUFFER_BYTES`
    for a sink where each call costs (a compressing archive entry); `flush` hands over the
    rest. What is not flushed is dropped with the writer."""

    _stream: _BinaryWriter
    _pending: bytearray

    def __init__(self, stream: _BinaryWriter) -> None:
        self._stream = stream
        self._pending = bytearray()

    def write(self, value: bytes) -> int:
        pending = self._pending
        pending += value
        if len(pending) >= _COPY_BUFFER_BYTES:
            self.flush()
        return len(value)

    def flush(self) -> None:
        pending = self._pending
        if pending:
            self._stream.write(bytes(pending))
            pending.clear()


def _validate_cell_text(value: str, label: str) -> None:
    limit = _MAX_CELL_CHARACTERS
    if len(value) > limit:
        raise ValueError(label + " exceeds Excel's " + str(limit) + "-character limit")


def _scan_xml_records(
    source: _BoundedReader,
    is_record: Callable[[Any], bool],
    count_cells: bool,
    cancellation: threading.Event | None,
) -> Generator[Any, Any]:
    """Every complete element of `source` that `is_record` accepts at its start, in document
    order; the element is released once the consumer asks for the next.

    No tag filter: the parser would keep every element it does not report. Every element
    completed outside a record is released at its end, and a record's nodes are counted as
    they arrive, so neither a record nor what lies between records grows without bound. With
    `count_cells`, a record under the sheet data fails at its 16,385th cell."""
    parse: Any = etree.iterparse
    events: Iterator[tuple[str, Any]] = parse(
        source,
        events=("start", "end"),
        resolve_entities=False,
        no_network=True,
        load_dtd=False,
        huge_tree=False,
    )
    record: Any = None
    depth = 0
    elements = 0
    characters = 0
    cells = 0
    counting = False
    for event, node in events:
        if record is None:
            if event == "end":
                _clear_emitted_element(node)
            elif is_record(node):
                record = node
                depth = 1
                elements = 1
                characters = _attribute_characters(node)
                cells = 0
                counting = count_cells and _in_sheet_data(node)
                _validate_xml_record_size(elements, characters)
            continue
        if event == "start":
            depth += 1
            elements += 1
            characters += _attribute_characters(node)
            if counting and depth == 2 and node.tag == _SHEET_CELL:
                cells += 1
                if cells > _MAX_ROW_COLUMNS:
                    raise ValueError(_too_many_cells_message())
        else:
            characters += _content_characters(node)
            depth -= 1
        _validate_xml_record_size(elements, characters)
        if depth == 0:
            raise_if_cancelled(cancellation)
            yield record
            _clear_emitted_element(record)
            record = None


def _too_many_cells_message() -> str:
    return "XLSX row has more than " + str(_MAX_ROW_COLUMNS) + " cells"


def _is_row(element: Any) -> bool:
    return local_name(element.tag) == "row"


def _is_shared_string(element: Any) -> bool:
    return bool(element.tag == _SHEET_SHARED_STRING)


def _in_sheet_data(row: Any) -> bool:
    parent = row.getparent()
    return parent is not None and local_name(parent.tag) == "sheetData"


# ---------------------------------------------------------------------------------------------
# XLSX: shared strings


class _SharedStringStore:
    """The package's shared strings, spooled into a private SQLite database at the first
    lookup and answered through a small cache of the texts last looked up. A text is what the
    importer reads: rich-text runs joined, phonetic runs left out, escapes decoded."""

    _archive: zipfile.ZipFile
    _info: zipfile.ZipInfo | None
    _cancellation: threading.Event | None
    _directory: tempfile.TemporaryDirectory[str] | None
    _connection: sqlite3.Connection | None
    _cache: dict[int, str]
    _loaded: bool

    def __init__(
        self,
        archive: zipfile.ZipFile,
        info: zipfile.ZipInfo | None,
        cancellation: threading.Event | None,
    ) -> None:
        self._archive = archive
        self._info = info
        self._cancellation = cancellation
        self._directory = None
        self._connection = None
        self._cache = {}
        self._loaded = False

    def __enter__(self) -> _SharedStringStore:
        return self

    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc_value: BaseException | None,
        traceback: TracebackType | None,
    ) -> None:
        self.close()

    def close(self) -> None:
        connection = self._connection
        directory = self._directory
        self._connection = None
        self._directory = None
        self._cache.clear()
        if connection is not None and directory is not None:
            _close_spool_database(connection, directory)

    def get(self, index: int) -> str:
        """Shared string `index`; "" for an index outside the table."""
        if index < 0:
            return ""
        self._load()
        cache = self._cache
        found = cache.pop(index, None)
        if found is not None:
            cache[index] = found
            return found
        connection = self._connection
        if connection is None:
            return ""
        row = connection.execute(
            "SELECT value FROM strings WHERE position = ?", (index,)
        ).fetchone()
        if row is None:
            return ""
        text: str = row[0]
        cache[index] = text
        if len(cache) > _SHARED_STRING_CACHE_ENTRIES:
            del cache[next(iter(cache))]
        return text

    def check(self, index: int) -> None:
        """What `get(index)` does but read the text: the table loaded at the first lookup of a
        non-negative index, and an index the database cannot hold refused by its binding."""
        if index < 0:
            return
        if not self._loaded or index > _MAX_SPOOL_POSITION:
            self.get(index)

    def _load(self) -> None:
        """Fills the spool once; a failed load closes the store and is never retried."""
        if self._loaded:
            return
        self._loaded = True
        info = self._info
        if info is None:
            return
        directory, connection = _open_spool_database(
            "vemra-xlsx-regen-", "shared-strings.sqlite3", _SHARED_STRINGS_SETUP
        )
        self._directory = directory
        self._connection = connection
        try:
            self._fill(connection, info)
        except BaseException:
            self.close()
            raise

    def _fill(self, connection: sqlite3.Connection, info: zipfile.ZipInfo) -> None:
        statement = "INSERT INTO strings(position, value) VALUES (?, ?)"
        token = self._cancellation
        batch: list[tuple[int, str]] = []
        position = 0
        with self._archive.open(info) as member:
            reader = _BoundedReader(
                member,
                min(info.file_size, _MAX_SHARED_STRINGS_XML_BYTES),
                "XLSX sharedStrings.xml",
                token,
            )
            for item in _scan_xml_records(reader, _is_shared_string, False, token):
                limit = _MAX_SHARED_STRINGS
                if position >= limit:
                    raise ValueError(
                        "XLSX sharedStrings.xml has more than " + str(limit) + " entries"
                    )
                text = _runs_text(item)
                _validate_cell_text(text, "XLSX shared string")
                batch.append((position, text))
                position += 1
                if len(batch) >= _SHARED_STRING_BATCH:
                    connection.executemany(statement, batch)
                    batch = []
            if reader.bytes_read != info.file_size:
                raise ValueError("XLSX sharedStrings.xml size does not match its directory record")
        if batch:
            connection.executemany(statement, batch)
        connection.commit()


# ---------------------------------------------------------------------------------------------
# XLSX: worksheet reading


def _worksheet_info(
    archive: zipfile.ZipFile,
    entries: Mapping[str, zipfile.ZipInfo],
    sheet_name: str,
    sheet_index: int,
    cancellation: threading.Event | None,
) -> zipfile.ZipInfo:
    """The record of the worksheet member that the workbook and its relationships select."""
    workbook = _parse_bounded_xml_member(
        archive,
        _required_xlsx_member(entries, _WORKBOOK_MEMBER),
        _MAX_WORKBOOK_XML_BYTES,
        "XLSX workbook.xml",
        cancellation,
    )
    sheets = list(workbook.iter(_SHEET_PREFIX + "sheet"))
    if not sheets:
        raise ValueError("XLSX workbook does not contain worksheets")
    sheet = _select_sheet(sheets, sheet_name, sheet_index)
    relationship_id: str | None = sheet.get(_SHEET_RELATIONSHIP_ID)
    if not relationship_id:
        raise ValueError("XLSX worksheet relationship is missing")
    target = _workbook_relationship_target(archive, entries, cancellation, relationship_id)
    if target is None:
        raise ValueError(
            "XLSX worksheet relationship " + repr(relationship_id) + " does not resolve"
        )
    name = _relationship_member_name(target)
    _validate_xlsx_member_name(name)
    if not name.startswith("xl/"):
        raise ValueError(
            "XLSX worksheet relationship escapes the workbook directory: " + repr(name)
        )
    info = entries.get(name)
    if info is None or info.is_dir():
        raise ValueError("XLSX worksheet relationship resolves to a missing member: " + repr(name))
    if info.file_size > _MAX_WORKSHEET_XML_BYTES:
        raise ValueError("XLSX worksheet exceeds its decompression limit: " + name)
    return info


def _workbook_relationships(
    archive: zipfile.ZipFile,
    entries: Mapping[str, zipfile.ZipInfo],
    cancellation: threading.Event | None,
) -> list[Any]:
    root = _parse_bounded_xml_member(
        archive,
        _required_xlsx_member(entries, _WORKBOOK_RELATIONSHIPS_MEMBER),
        _MAX_RELATIONSHIPS_XML_BYTES,
        "XLSX workbook relationships",
        cancellation,
    )
    return [child for child in root if child.tag == _PACKAGE_RELATIONSHIP]


def _workbook_relationship_target(
    archive: zipfile.ZipFile,
    entries: Mapping[str, zipfile.ZipInfo],
    cancellation: threading.Event | None,
    relationship_id: str,
) -> str | None:
    """The target of the workbook's first relationship `relationship_id`; None when there is
    none or it names no target. An external one is refused whatever it names."""
    for relationship in _workbook_relationships(archive, entries, cancellation):
        if relationship.get("Id") != relationship_id:
            continue
        if (relationship.get("TargetMode") or "").lower() == "external":
            raise ValueError("external XLSX worksheet relationships are not supported")
        target: str | None = relationship.get("Target")
        return target if target else None
    return None


def _relationship_member_name(target: str) -> str:
    """The member a workbook relationship's target names: an absolute target as it stands, a
    relative one under "xl" with its "." and ".." segments resolved."""
    if target.startswith("/"):
        return target.lstrip("/")
    return posixpath.normpath("xl/" + target)


def _select_sheet(sheets: list[Any], sheet_name: str, sheet_index: int) -> Any:
    if sheet_name:
        for sheet in sheets:
            if sheet.get("name") == sheet_name:
                return sheet
        raise ValueError("XLSX sheet " + repr(sheet_name) + " does not resolve")
    if sheet_index < 0 or sheet_index >= len(sheets):
        raise ValueError("XLSX sheet index " + str(sheet_index) + " does not resolve")
    return sheets[sheet_index]


def _first_worksheet_row(
    archive: zipfile.ZipFile,
    worksheet: zipfile.ZipInfo,
    shared_strings: _SharedStringStore,
    cancellation: threading.Event | None,
) -> list[str] | None:
    """The values of the sheet data's first row, or None when it has none; the rest of the
    member stays unread."""
    name = worksheet.filename
    with archive.open(worksheet) as member:
        reader = _BoundedReader(
            member,
            min(worksheet.file_size, _MAX_WORKSHEET_XML_BYTES),
            "XLSX worksheet " + name,
            cancellation,
        )
        for row in _scan_xml_records(reader, _is_row, True, cancellation):
            if _in_sheet_data(row):
                return _row_values(row, shared_strings)
        if reader.bytes_read != worksheet.file_size:
            raise ValueError("XLSX worksheet size does not match its directory record: " + name)
    return None


def _sheet_cells(row: Any) -> list[Any]:
    return [child for child in row if child.tag == _SHEET_CELL]


def _row_values(row: Any, shared_strings: _SharedStringStore) -> list[str]:
    """The row's cell texts by column, "" where it has no cell."""
    values: list[str] = []
    _row_cells(row, shared_strings, values, -1)
    return values


def _row_cells(
    row: Any, shared_strings: _SharedStringStore, values: list[str] | None, read_column: int
) -> tuple[list[Any], list[int]]:
    """The row's cells in document order and the column of each, found in one pass that makes
    every check of `_row_values` in its order. With `values`, each cell's text is stored at its
    column. Without, only the cell in `read_column` is read; any other is read only as far as
    its checks go: a shared string's text is not looked up (each entry was held to the cell
    limit as the table was loaded), though the lookup's other effects remain (`check`)."""
    cells = _sheet_cells(row)
    limit = _MAX_ROW_COLUMNS
    if len(cells) > limit:
        raise ValueError(_too_many_cells_message())
    columns: list[int] = []
    seen: set[int] = set()
    for ordinal, cell in enumerate(cells):
        column = _cell_column_index(cell, ordinal)
        if column < 0 or column >= limit:
            raise ValueError(
                "XLSX cell column exceeds the " + str(limit) + "-column worksheet limit"
            )
        if column in seen:
            raise ValueError("XLSX row contains duplicate cell column " + _column_reference(column))
        seen.add(column)
        columns.append(column)
        if values is not None:
            if column >= len(values):
                values.extend([""] * (column + 1 - len(values)))
            text = _cell_text(cell, shared_strings)
            _validate_cell_text(text, "XLSX cell")
            values[column] = text
        elif column != read_column and (cell.get("t") or "") == "s":
            shared_strings.check(_shared_string_index(_cell_value_text(cell)))
        else:
            _validate_cell_text(_cell_text(cell, shared_strings), "XLSX cell")
    return cells, columns


def _cell_column_index(cell: Any, fallback_index: int) -> int:
    """The column its reference's letters name; `fallback_index` for a reference that starts
    with no letter."""
    reference: str = cell.get("r") or ""
    # The common case first: one to three ASCII letters, summed as they are met.
    column = 0
    end = 0
    length = len(reference)
    while end < length and end < 3:
        code = ord(reference[end])
        if 65 <= code <= 90:
            column = column * 26 + code - 64
        elif 97 <= code <= 122:
            column = column * 26 + code - 96
        else:
            break
        end += 1
    if end > 0 and (end == length or not reference[end].isalpha()):
        return column - 1
    while end < length and reference[end].isalpha():
        end += 1
    if end == 0:
        return fallback_index
    return column_reference_to_index(reference[:end])


def _cell_text(cell: Any, shared_strings: _SharedStringStore) -> str:
    kind = cell.get("t") or ""
    if kind == "inlineStr":
        inline = cell.find(_SHEET_INLINE_STRING)
        return _runs_text(inline) if inline is not None else ""
    text = _cell_value_text(cell)
    if kind != "s":
        return text if text is not None else ""
    return shared_strings.get(_shared_string_index(text))


def _shared_string_index(text: str | None) -> int:
    """The shared-string index a cell's value names; -1 where it names none."""
    if text is None:
        return -1
    if not (text.isascii() and text.isdigit()) and _DECIMAL_INDEX_RE.fullmatch(text) is None:
        return -1
    return int(text)


def _cell_value_text(cell: Any) -> str | None:
    """The text of the cell's value (`_value_child`); None without one."""
    value = _value_child(cell)
    return value.text if value is not None else None


def _value_child(cell: Any) -> Any:
    """The cell's first child of local name `v` (`find_child`), looked for by its usual
    qualified name first."""
    for child in cell:
        tag = child.tag
        if tag == _SHEET_VALUE or local_name(tag) == "v":
            return child
    return None


def _column_reference(index: int) -> str:
    letters: list[str] = []
    number = index + 1
    while number > 0:
        number, remainder = divmod(number - 1, 26)
        letters.append(chr(65 + remainder))
    letters.reverse()
    return "".join(letters)


class _CellStyles:
    """What the importer renders number cells by: the number-format kind of each cell style
    and the workbook's date system."""

    kinds: list[int]
    date1904: bool

    def __init__(self, kinds: list[int], date1904: bool) -> None:
        self.kinds = kinds
        self.date1904 = date1904


def _cell_styles(
    archive: zipfile.ZipFile,
    entries: Mapping[str, zipfile.ZipInfo],
    cancellation: threading.Event | None,
) -> _CellStyles:
    """The styles of the workbook, read as the importer reads them."""
    workbook = _parse_bounded_xml_member(
        archive,
        _required_xlsx_member(entries, _WORKBOOK_MEMBER),
        _MAX_WORKBOOK_XML_BYTES,
        "XLSX workbook.xml",
        cancellation,
    )
    date1904 = False
    for child in workbook:
        if local_name(child.tag) == "workbookPr":
            date1904 = (child.get("date1904") or "").lower() in ("1", "true")
    name = _DEFAULT_STYLES_MEMBER
    for relationship in _workbook_relationships(archive, entries, cancellation):
        target: str | None = relationship.get("Target")
        if (
            target
            and (relationship.get("Type") or "").endswith(_STYLES_RELATIONSHIP_SUFFIX)
            and (relationship.get("TargetMode") or "").lower() != "external"
        ):
            name = _relationship_member_name(target)
            break
    info = entries.get(name)
    if info is None or info.is_dir():
        return _CellStyles([], date1904)
    root = _parse_bounded_xml_member(
        archive, info, _MAX_STYLES_XML_BYTES, "XLSX styles.xml", cancellation
    )
    return _CellStyles(_Styles(root).kinds, date1904)


def _imported_cell_text(cell: Any, shared_strings: _SharedStringStore, styles: _CellStyles) -> str:
    """A cell's text as the importer renders it: numbers in floating-point form or as dates
    by their style, booleans True or False, error cells empty."""
    kind: str | None = cell.get("t")
    if kind == "s" or kind == "inlineStr":
        return _cell_text(cell, shared_strings)
    text = _cell_value_text(cell)
    if text is None:
        inline = cell.find(_SHEET_INLINE_STRING)
        if kind is None and inline is not None:
            return _runs_text(inline)
        return ""
    return _plain_value_text(kind, text, cell.get("s"), styles.kinds, styles.date1904)


# ---------------------------------------------------------------------------------------------
# XLSX regeneration


def _regen_xlsx(
    document: Structure,
    original_filepath: object,
    output_path: object,
    *,
    target_locale: str | None,
    source_locale: str,
    header_mode: str,
    include_header_as_data: bool,
    source_column: str,
    target_column: str,
    target_columns: object,
    id_column: str,
    status_column: str,
    comment_column: str,
    sheet_name: str,
    sheet_index: int,
    preserve_extra_columns: bool,
    strict_language_headers: bool,
    resolve_placeholders: bool,
    cancellation: object,
) -> None:
    original = _as_path(original_filepath)
    output = _as_path(output_path)
    token = _token(cancellation)
    options = build_import_options(
        header_mode=header_mode,
        include_header_as_data=include_header_as_data,
        source_column=source_column,
        target_column=target_column,
        target_columns=cast(Any, target_columns),
        id_column=id_column,
        status_column=status_column,
        comment_column=comment_column,
        sheet_name=sheet_name,
        sheet_index=sheet_index,
        preserve_extra_columns=preserve_extra_columns,
        strict_language_headers=strict_language_headers,
    )
    with atomic_output_path(output, "w+b", cancellation=token) as stream:
        names = _preflight_xlsx_package(original)
        with zipfile.ZipFile(original) as archive:
            infos, entries = _xlsx_package_entries(archive, names)
            worksheet = _worksheet_info(archive, entries, sheet_name, sheet_index, token)
            with (
                _SharedStringStore(
                    archive, entries.get(_SHARED_STRINGS_MEMBER), token
                ) as shared_strings,
                _UnitProvider(document, resolve_placeholders=resolve_placeholders) as provider,
            ):
                first_row = _first_worksheet_row(archive, worksheet, shared_strings, token)
                layout: ResolvedTabularLayout | None = None
                columns: TargetPlan = ()
                styles: _CellStyles | None = None
                if first_row is not None:
                    layout = _resolve_regen_layout(
                        first_row, options, document, source_locale, target_locale, "xlsx"
                    )
                    columns = _target_columns_for_layout(document, layout, target_locale)
                    if layout.id_column >= 0:
                        styles = _cell_styles(archive, entries, token)
                _write_xlsx_package(
                    archive,
                    infos,
                    cast(BinaryIO, getattr(stream, "file", stream)),
                    worksheet,
                    shared_strings,
                    provider,
                    document,
                    layout,
                    columns,
                    token,
                    styles,
                )


def _write_xlsx_package(
    source: zipfile.ZipFile,
    infos: Sequence[zipfile.ZipInfo],
    output_stream: BinaryIO,
    worksheet: zipfile.ZipInfo,
    shared_strings: _SharedStringStore,
    provider: _UnitProvider,
    document: Structure,
    layout: ResolvedTabularLayout | None,
    columns: TargetPlan,
    cancellation: threading.Event | None,
    styles: _CellStyles | None = None,
) -> None:
    """The original's members in its order, the selected worksheet rewritten when it has a
    layout and every other member copied, under the original's archive comment."""
    with zipfile.ZipFile(output_stream, "w", allowZip64=True) as target:
        target.comment = source.comment
        for info in infos:
            raise_if_cancelled(cancellation)
            if layout is not None and info.filename == worksheet.filename:
                _rewrite_worksheet_member(
                    source,
                    target,
                    info,
                    shared_strings,
                    provider,
                    document,
                    layout,
                    columns,
                    cancellation,
                    styles,
                )
            else:
                _copy_xlsx_member(source, target, info, cancellation)


def _output_record(info: zipfile.ZipInfo) -> zipfile.ZipInfo:
    """A copy of a member's record to write it under. The copy drops the record's own ZIP64
    block: the archive writer adds one of its own where it writes ZIP64, and two in one local
    header, one of them stale, is a damaged entry."""
    record = copy.copy(info)
    record.extra = _without_zip64_extra(info.extra)
    return record


def _copy_xlsx_member(
    source: zipfile.ZipFile,
    target: zipfile.ZipFile,
    info: zipfile.ZipInfo,
    cancellation: threading.Event | None,
) -> None:
    """One member with its content unchanged, compressed anew by its own method."""
    record = _output_record(info)
    name = info.filename
    if info.is_dir():
        # Flags of the original's data, such as a data descriptor, describe nothing here.
        record.flag_bits = 0
        target.mkdir(record)
        return
    declared = info.file_size
    with (
        source.open(info) as original,
        target.open(record, "w", force_zip64=declared >= _FORCE_ZIP64_BYTES) as entry,
    ):
        copied = 0
        while True:
            raise_if_cancelled(cancellation)
            chunk = original.read(_COPY_BUFFER_BYTES)
            if not chunk:
                break
            copied += len(chunk)
            if copied > declared or copied > _MAX_MEMBER_BYTES:
                raise ValueError("XLSX ZIP entry exceeds its declared size: " + name)
            entry.write(chunk)
        if copied != declared:
            raise ValueError("XLSX ZIP entry size does not match its directory record: " + name)


def _rewrite_worksheet_member(
    source: zipfile.ZipFile,
    target: zipfile.ZipFile,
    info: zipfile.ZipInfo,
    shared_strings: _SharedStringStore,
    provider: _UnitProvider,
    document: Structure,
    layout: ResolvedTabularLayout,
    columns: TargetPlan,
    cancellation: threading.Event | None,
    styles: _CellStyles | None = None,
) -> None:
    """The selected worksheet, re-serialised row by row with the translations in place.

    Data rows are numbered as the importer numbers them: by their row numbers, counted from
    the sheet data's first row, so a row the sheet does not store still takes its number; an
    id cell reads as the importer renders it (`styles`)."""
    worksheet_row_index = 0
    data_row_index = 0
    first_number = 0
    previous_number = 0
    header = layout.has_header and not layout.include_header_as_data
    skipped = 1 if header else 0
    id_column = layout.id_column
    # The sheet data element of the rows so far: held, so each row's parent is that object.
    sheet_data: Any = None

    def rewrite_row(row: Any) -> None:
        nonlocal worksheet_row_index, data_row_index, first_number, previous_number, sheet_data
        parent = row.getparent()
        if parent is None or parent is not sheet_data:
            if not _in_sheet_data(row):
                return
            sheet_data = parent
        # Of a row's texts only the id cell's makes a difference; the header was read whole.
        cells, cell_columns = _row_cells(row, shared_strings, None, id_column)
        number = _row_number(row.get("r"), previous_number)
        previous_number = number
        if worksheet_row_index == 0:
            first_number = number
        is_header = worksheet_row_index == 0 and header
        worksheet_row_index += 1
        if is_header:
            return
        data_row_index = number - first_number - skipped
        id_text = ""
        if id_column >= 0:
            for position, column in enumerate(cell_columns):
                if column == id_column:
                    cell = cells[position]
                    if styles is not None:
                        id_text = _imported_cell_text(cell, shared_strings, styles)
                    else:
                        id_text = _cell_text(cell, shared_strings)
                    break
        unit_id = _row_unit_id(id_text, data_row_index, "xlsx")
        _replace_xlsx_targets(row, provider, document, unit_id, columns, cells, cell_columns)

    name = info.filename
    label = "XLSX worksheet " + name
    with (
        source.open(info) as original,
        target.open(_output_record(info), "w", force_zip64=True) as entry,
    ):
        reader = _BoundedReader(
            original, min(info.file_size, _MAX_WORKSHEET_XML_BYTES), label, cancellation
        )
        chunks = _ChunkedWriter(entry)
        writer = _BoundedWriter(chunks, _MAX_OUTPUT_WORKSHEET_BYTES, label, cancellation)
        _stream_xml_rewrite_stream(
            reader,
            writer,
            record_name="row",
            rewrite_record=rewrite_row,
            cancellation=cancellation,
        )
        chunks.flush()
        if reader.bytes_read != info.file_size:
            raise ValueError("XLSX worksheet size does not match its directory record: " + name)


def _replace_xlsx_targets(
    row: Any,
    provider: _UnitProvider,
    document: Structure,
    unit_id: str,
    columns: TargetPlan,
    cells: list[Any] | None = None,
    cell_columns: list[int] | None = None,
) -> None:
    """Writes the unit's translations into the row; `cells` and `cell_columns`, where given,
    are the row's cells and their columns (`_row_cells`), kept up to date as cells are made."""
    for column, text in _planned_replacements(provider, document, unit_id, columns):
        _set_inline_string(_ensure_cell(row, column, cells, cell_columns), text)


def _ensure_cell(
    row: Any,
    column_index: int,
    cells: list[Any] | None = None,
    cell_columns: list[int] | None = None,
) -> Any:
    """The row's cell in `column_index`, made in column order when the row has none. Given the
    row's cells and their columns, it reads them from there and adds a cell it makes to both."""
    limit = _MAX_ROW_COLUMNS
    if column_index < 0 or column_index >= limit:
        raise ValueError("XLSX target column exceeds the " + str(limit) + "-column worksheet limit")
    row_cells: list[Any] = _sheet_cells(row) if cells is None else cells
    columns: list[int] | None = cell_columns if cells is not None else None
    following = -1
    for position, cell in enumerate(row_cells):
        column = columns[position] if columns is not None else _cell_column_index(cell, position)
        if column == column_index:
            return cell
        if following < 0 and column > column_index:
            following = position
    row_number: str | None = row.get("r")
    reference = _column_reference(column_index) + (row_number if row_number is not None else "1")
    # Made inside the row: a detached element would cost a document of its own.
    made = etree.SubElement(row, _SHEET_CELL, {"r": reference})
    if following >= 0:
        row_cells[following].addprevious(made)
    if cells is not None:
        place = following if following >= 0 else len(row_cells)
        row_cells.insert(place, made)
        if columns is not None:
            columns.insert(place, column_index)
    return made


def _set_inline_string(cell: Any, value: str) -> None:
    """Makes `cell` an inline-string cell holding `value`, keeping its reference, style and
    tail."""
    _validate_cell_text(value, "XLSX replacement")
    tail: str | None = cell.tail
    reference: str | None = cell.get("r")
    style: str | None = cell.get("s")
    cell.clear()
    if reference is not None:
        cell.set("r", reference)
    if style is not None:
        cell.set("s", style)
    cell.set("t", "inlineStr")
    text = etree.SubElement(etree.SubElement(cell, _SHEET_INLINE_STRING), _SHEET_TEXT)
    if value and (value[0].isspace() or value[-1].isspace()):
        text.set(_XML_SPACE, "preserve")
    text.text = value
    cell.tail = tail


# ---------------------------------------------------------------------------------------------
# CSV


def _regen_csv(
    document: Structure,
    original_filepath: object,
    output_path: object,
    *,
    target_locale: str | None,
    source_locale: str,
    header_mode: str,
    include_header_as_data: bool,
    source_column: str,
    target_column: str,
    target_columns: object,
    id_column: str,
    status_column: str,
    comment_column: str,
    preserve_extra_columns: bool,
    strict_language_headers: bool,
    resolve_placeholders: bool,
    cancellation: object,
) -> None:
    original = _as_path(original_filepath)
    output = _as_path(output_path)
    token = _token(cancellation)
    options = build_import_options(
        header_mode=header_mode,
        include_header_as_data=include_header_as_data,
        source_column=source_column,
        target_column=target_column,
        target_columns=cast(Any, target_columns),
        id_column=id_column,
        status_column=status_column,
        comment_column=comment_column,
        preserve_extra_columns=preserve_extra_columns,
        strict_language_headers=strict_language_headers,
    )
    with (
        atomic_output_path(output, "w", cancellation=token, encoding="utf-8", newline="") as stream,
        _UnitProvider(document, resolve_placeholders=resolve_placeholders) as provider,
        open(original, "rb") as handle,
    ):
        # Read as the text stream with "utf-8-sig" reads it, which drops a byte-order mark.
        lines = _CsvRecordLines(_TextLines(handle, "utf-8-sig"), str(original))
        reader = csv.reader(lines)
        raise_if_cancelled(token)
        first = lines.next_record(reader)
        if first is None:
            return
        layout = _resolve_regen_layout(
            first, options, document, source_locale, target_locale, "csv"
        )
        plan = _target_columns_for_layout(document, layout, target_locale)
        out = _GatheredText(cast(TextWriter, getattr(stream, "file", stream)))
        writer = _CsvRowWriter(out)
        rows: Iterator[list[str]]
        if layout.has_header and not layout.include_header_as_data:
            writer.writerow(first)
            rows = lines.records(reader)
        else:
            rows = _prepend_row(first, lines.records(reader))
        index = 0
        for row in rows:
            raise_if_cancelled(token)
            # The id the importer gave the row; the rest of its unit is never used.
            unit_id = _row_unit_id(_cell(row, layout.id_column), index, "csv")
            if plan:
                _replace_row_targets(row, provider, document, unit_id, plan)
            writer.writerow(row)
            index += 1
        out.flush()


class _GatheredText:
    """Gathers the many small writes of a row or block writer and hands them on in pieces of
    at least `_GATHERED_CHARACTERS`: each write through a text stream costs a call and an
    encoding of its own. `flush` hands over the rest; what is not flushed is dropped."""

    _stream: TextWriter
    _pieces: list[str]
    _characters: int

    def __init__(self, stream: TextWriter) -> None:
        self._stream = stream
        self._pieces = []
        self._characters = 0

    def write(self, text: str) -> int:
        self._pieces.append(text)
        characters = self._characters + len(text)
        self._characters = characters
        if characters >= _GATHERED_CHARACTERS:
            self.flush()
        return len(text)

    def flush(self) -> None:
        pieces = self._pieces
        if pieces:
            self._stream.write("".join(pieces))
            pieces.clear()
            self._characters = 0


class _CsvRowWriter:
    """Rows as the runtime's writer writes them in the default dialect: fields joined by
    commas and the row ended by CR LF, a field quoted when it holds a comma, a quote or a
    line break, its quotes doubled, and a row of one empty field written as two quotes."""

    _out: _GatheredText

    def __init__(self, out: _GatheredText) -> None:
        self._out = out

    def writerow(self, row: list[str]) -> None:
        line = ",".join(row)
        if (
            '"' in line
            or "\n" in line
            or "\r" in line
            or line.count(",") != len(row) - 1
            or (not line and len(row) == 1)
        ):
            if len(row) == 1 and not line:
                line = '""'
            else:
                line = ",".join([_csv_field(field) for field in row])
        self._out.write(line + "\r\n")


def _csv_field(field: str) -> str:
    if '"' in field:
        return '"' + field.replace('"', '""') + '"'
    if "," in field or "\n" in field or "\r" in field:
        return '"' + field + '"'
    return field


class _CsvRecordLines:
    """The physical lines of a CSV original for the runtime's CSV reader, each read with a
    bound, so that no record takes more than the CSV reader's record limit into memory; the
    records are counted, so that an error names its row, and a quoted field that the file
    never closes is refused as the importer refuses it."""

    _handle: _TextLines
    _path: str
    characters: int
    row: int
    line: int
    _record_line: int
    exhausted: bool
    raised: BaseException | None

    def __init__(self, handle: _TextLines, path: str) -> None:
        self._handle = handle
        self._path = path
        self.characters = 0
        self.row = 1
        self.line = 0
        self._record_line = 1
        self.exhausted = False
        self.raised = None

    def __iter__(self) -> _CsvRecordLines:
        return self

    def __next__(self) -> str:
        remaining = _MAX_CSV_RECORD_CHARACTERS - self.characters
        line = self._handle.readline(remaining + 1)
        if not line:
            self.exhausted = True
            raise StopIteration
        self.line += 1
        self.characters += len(line)
        if self.characters > _MAX_CSV_RECORD_CHARACTERS:
            self._fail(
                "record larger than record limit ("
                + str(_MAX_CSV_RECORD_CHARACTERS)
                + " characters)"
            )
        return line

    def _fail(self, message: str) -> NoReturn:
        error = csv.Error(self._path + ":" + str(self.row) + ": " + message)
        self.raised = error
        raise error

    def next_record(self, reader: Iterator[list[str]]) -> list[str] | None:
        """The next record of `reader`, None at the end; a reader's error names the row."""
        try:
            record = next(reader)
        except StopIteration:
            return None
        except csv.Error as error:
            if error is self.raised:
                raise
            located = csv.Error(self._path + ":" + str(self.row) + ": " + str(error))
            # Set by hand: the compiled build loses a cause given by "raise ... from".
            located.__cause__ = error
            raise located  # noqa: B904 - the cause is set just above
        if self.exhausted:
            # The reader hands out a record after the last line only for a quoted field that
            # is never closed: it took the rest of the file.
            self._fail(
                "unexpected end of data: a quoted field of the record that starts on line "
                + str(self._record_line)
                + " is not closed"
            )
        self.characters = 0
        self.row += 1
        self._record_line = self.line + 1
        return record

    def records(self, reader: Iterator[list[str]]) -> Iterator[list[str]]:
        while True:
            record = self.next_record(reader)
            if record is None:
                return
            yield record


def _resolve_regen_layout(
    first: list[str],
    options: TabularImportOptions,
    document: Structure,
    source_locale: str,
    target_locale: str | None,
    format_label: str,
) -> ResolvedTabularLayout:
    """The layout of a table whose first row is `first`, for the locales the call names or
    else the document's."""
    document_target = document.target_locale
    layout = resolve_tabular_layout(
        first,
        len(first),
        options,
        source_locale if source_locale else document.source_locale,
        target_locale if target_locale else document_target,
        format_label,
    )
    if (
        target_locale is None
        and document_target is not None
        and _find_target_column(layout, document_target) < 0
    ):
        # The document's locale has no column: every target column is filled from its own
        # locale, under the layout that knows them all.
        layout = resolve_tabular_layout(
            first,
            len(first),
            options,
            source_locale if source_locale else document.source_locale,
            None,
            format_label,
        )
    return layout


def _id_only_layout(layout: ResolvedTabularLayout) -> ResolvedTabularLayout:
    """The layout with its id column alone: the importer's rule builds each row's unit id
    under it without the rest of the unit."""
    return ResolvedTabularLayout(
        False, False, -1, {}, layout.id_column, -1, -1, {}, "", None, (), None, None, ()
    )


def _layout_target_locale(layout: ResolvedTabularLayout) -> str | None:
    """The locale the layout was resolved for, under which the importer built each row."""
    return layout.target_locale


def _target_columns_for_layout(
    document: Structure, layout: ResolvedTabularLayout, requested_locale: str | None
) -> TargetPlan:
    """The columns to fill and their locales: the requested locale's column alone (the empty
    string counts as requested), else the document's locale's column, else every target
    column of the layout from its own locale."""
    if requested_locale is not None:
        column = _find_target_column(layout, requested_locale)
        if column < 0:
            return ()
        return ((requested_locale, column),)
    document_locale = document.target_locale
    if document_locale is not None:
        column = _find_target_column(layout, document_locale)
        if column >= 0:
            return ((document_locale, column),)
    plan: list[tuple[str | None, int]] = []
    for key, column in layout.target_columns.items():
        plan.append((key if key else None, column))
    return tuple(plan)


def _find_target_column(layout: ResolvedTabularLayout, locale: str) -> int:
    """The column of `locale`: its own, else the only one of its base language, else the
    target column that names no locale; -1 for none."""
    key = normalize_language_header(locale)
    if not key:
        key = locale
    columns = layout.target_columns
    found = columns.get(key)
    if found is not None:
        return found
    base = _base_language(key)
    matches: list[int] = []
    for name, column in columns.items():
        if name and _base_language(name) == base:
            matches.append(column)
    if len(matches) == 1:
        return matches[0]
    generic = columns.get("")
    return -1 if generic is None else generic


def _base_language(locale: str) -> str:
    return locale.replace("_", "-").partition("-")[0].lower()


def _replace_row_targets(
    row: list[str],
    provider: _UnitProvider,
    document: Structure,
    unit_id: str,
    columns: Iterable[tuple[str | None, int]],
) -> None:
    """Writes the unit's translation into each planned column of `row`, padding a short row;
    a column with nothing to write keeps its cell."""
    for column, text in _planned_replacements(provider, document, unit_id, columns):
        while column >= len(row):
            row.append("")
        row[column] = text


def _planned_replacements(
    provider: _UnitProvider,
    document: Structure,
    unit_id: str,
    columns: Iterable[tuple[str | None, int]],
) -> Iterator[tuple[int, str]]:
    """Each planned column with the translation to write there, in plan order; a column whose
    locale has nothing to write is left out. A pair without a locale reads the document's."""
    for locale, column in columns:
        lookup = locale if locale else document.target_locale
        text = _replacement_for_unit(provider.get(unit_id, lookup), lookup)
        if text is not None:
            yield column, text


def _prepend_row(first: list[str], rows: Iterable[list[str]]) -> Generator[list[str], Any]:
    """`first`, then the rows of `rows`, to which `send`, `throw` and `close` pass through."""
    yield first
    yield from rows


# ---------------------------------------------------------------------------------------------
# PO


class TextWriter(Protocol):
    def write(self, text: str, /) -> int: ...


class _PoLiteralError(ValueError):
    """A string token of an entry that does not decode; the driver names the file and line."""


# The escapes of a quoted PO value; every other C0 control as a three-digit octal escape,
# which gettext and both of the package's PO readers decode to the same character.
_PO_ESCAPES: dict[int, str] = {code: f"\\{code:03o}" for code in range(32)}
_PO_ESCAPES.update(
    {
        0x08: "\\b",
        0x09: "\\t",
        0x0A: "\\n",
        0x0C: "\\f",
        0x0D: "\\r",
        0x22: '\\"',
        0x5C: "\\\\",
    }
)
_PO_ESCAPED: re.Pattern[str] = re.compile('[\\x00-\\x1f"\\\\]')
_PO_CONTROL: re.Pattern[str] = re.compile("[\\x00-\\x1f]")

_UNIT_ID_MARKER = "vemra-unit-id-v1:"
_HEX_DIGITS = frozenset("0123456789abcdefABCDEF")


class _UniqueIds(Protocol):
    def unique(self, preferred: str, /) -> str: ...


class _PoEntryIds:
    """The unit ids that the package's PO importers give the entries of one file, formed in
    file order: the unit-id marker's id, else the msgid of an entry without context whose
    msgid is XML text, else "po-" and the entry's number; a repeat gets "#" and a number, and
    the forms of a plural entry their own ids after the entry's."""

    _ids: _UniqueIds
    _entry_index: int

    def __init__(self, ids: _UniqueIds) -> None:
        self._ids = ids
        self._entry_index = 0

    def entry_id(self, block: list[str], msgid: str, has_context: bool, marker: bool) -> str:
        """The id of the next entry; `marker` tells whether an extracted comment may hold the
        unit-id marker."""
        index = self._entry_index
        self._entry_index = index + 1
        candidate = _po_marker_id(block) if marker else None
        if candidate is None:
            if not has_context and _is_xml_1_0(msgid):
                candidate = msgid
            else:
                candidate = "po-" + str(index)
        return self._ids.unique(candidate)

    def form_id(self, entry_id: str, form: int) -> str:
        return self._ids.unique(entry_id + "[" + str(form) + "]")


def _po_marker_id(block: list[str]) -> str | None:
    """The id of the first unit-id marker among the block's extracted comments, as the
    importers decode it: hexadecimal UTF-8 that is XML text."""
    for line in block:
        if not line.startswith("#."):
            continue
        text = line[2:].rstrip("\r\n").lstrip()
        if not text.startswith(_UNIT_ID_MARKER):
            continue
        digits = text[len(_UNIT_ID_MARKER) :]
        if not digits or len(digits) % 2 or not _HEX_DIGITS.issuperset(digits):
            continue
        try:
            decoded = bytes.fromhex(digits).decode("utf-8")
        except UnicodeDecodeError:
            continue
        if _is_xml_1_0(decoded):
            return decoded
    return None


def _regen_po(
    document: Structure,
    original_filepath: object,
    output_path: object,
    *,
    target_locale: str | None,
    resolve_placeholders: bool,
    cancellation: object,
) -> None:
    original = _as_path(original_filepath)
    output = _as_path(output_path)
    token = _token(cancellation)
    locale = target_locale if target_locale else document.target_locale
    streaming = isinstance(document, StreamingStructure)
    with (
        atomic_output_path(output, "w", cancellation=token, encoding="utf-8", newline="") as out,
        _UnitProvider(document, resolve_placeholders=resolve_placeholders) as provider,
        open(original, "rb") as handle,
    ):
        lines = _TextLines(handle, "utf-8")
        # The native readers' own registry, in the same bounded memory: the ids and their
        # repeats come out as theirs do, at a fraction of the cost of the spool database.
        ids = _PoEntryIds(native_attribute("_UnitIds")())
        # The file object itself, where the stream is a wrapper around one: every write
        # through a wrapper costs a call of its own.
        writer = _GatheredText(cast(TextWriter, getattr(out, "file", out)))
        block: list[str] = []
        size = 0
        line_number = 0
        block_line = 1
        while True:
            raise_if_cancelled(token)
            limit = _MAX_PO_BLOCK_CHARACTERS
            # Read with a bound: a line longer than the block has room for fails at the limit
            # without coming into memory whole.
            room = limit - size + 1
            line = lines.readline(room)
            if not line:
                break
            line_number += 1
            if line_number == 1 and line.startswith("\ufeff"):
                # The mark stays where it is, first in the file, while the line is read without
                # it, as the importers read it: a first entry keeps its directives and its id.
                writer.write("\ufeff")
                line = line[1:]
                if not line:
                    continue
            if line.isspace():
                _write_located_block(
                    writer, provider, block, locale, ids, streaming, original, block_line
                )
                block = []
                size = 0
                block_line = line_number + 1
                writer.write(line)
                if len(line) == room and line[-1] not in "\r\n":
                    _copy_blank_rest(lines, writer)
                continue
            size += len(line)
            if size > limit:
                raise ValueError(_PO_BLOCK_MESSAGE)
            block.append(line)
        _write_located_block(writer, provider, block, locale, ids, streaming, original, block_line)
        writer.flush()


# What a text stream reads and decodes at a time: `_TextLines` reads the same chunks.
_TEXT_CHUNK_BYTES = 8192


class _TextLines:
    """The lines of a file in `codec` exactly as `readline(size)` of the file opened as text
    in that encoding with newline="" gives them: split after LF, CR LF and CR, terminators
    kept, at most `size` characters at a time. The bytes are read and decoded as that stream
    reads and decodes them, in the same chunks through the same decoders, and only when a
    line needs them, so a file that does not decode fails with the same error at the same
    line; but a line costs a slice of the decoded text and no call into the stream."""

    _read: Callable[[int], bytes]
    _decoder: Any
    _text: str
    _pos: int
    # The next LF and CR at or after `_pos` (the text's length for none), -1 when not known.
    _lf: int
    _cr: int
    _eof: bool

    def __init__(self, handle: io.BufferedReader, codec: str) -> None:
        self._read = handle.read1
        self._decoder = io.IncrementalNewlineDecoder(
            codecs.getincrementaldecoder(codec)("strict"), False
        )
        self._text = ""
        self._pos = 0
        self._lf = -1
        self._cr = -1
        self._eof = False

    def readline(self, size: int) -> str:
        """The next line, or its first `size` characters; "" at the end of the file."""
        while True:
            text = self._text
            pos = self._pos
            length = len(text)
            lf = _next_at(text, "\n", pos, self._lf)
            self._lf = lf
            cr = _next_at(text, "\r", pos, self._cr)
            self._cr = cr
            if cr < lf:
                # The decoder holds a CR back until it knows whether an LF follows.
                end = cr + 2 if text.startswith("\n", cr + 1) else cr + 1
            elif lf < length:
                end = lf + 1
            elif length - pos >= size or self._eof:
                end = length
            else:
                self._fill(size)
                continue
            if end - pos > size:
                end = pos + size
            self._pos = end
            return text[pos:end]

    def _fill(self, size: int) -> None:
        """Reads on until a line ends, `size` characters are there, or the file ends."""
        pieces = [self._text[self._pos :]]
        have = len(pieces[0])
        decoder = self._decoder
        while True:
            chunk = self._read(_TEXT_CHUNK_BYTES)
            decoded: str = decoder.decode(chunk, not chunk)
            pieces.append(decoded)
            have += len(decoded)
            if not chunk:
                self._eof = True
                break
            if "\n" in decoded or "\r" in decoded or have >= size:
                break
        self._text = "".join(pieces)
        self._pos = 0
        self._lf = -1
        self._cr = -1


def _next_at(text: str, character: str, pos: int, known: int) -> int:
    """The first `character` of `text` at or after `pos` (the text's length for none), taken
    from `known` while that is not behind `pos`."""
    if known >= pos:
        return known
    found = text.find(character, pos)
    return len(text) if found < 0 else found


def _copy_blank_rest(lines: _TextLines, writer: TextWriter) -> None:
    """Copies the rest of a blank line longer than the block limit, which blank lines do not
    count towards; a character that is no white space makes it an over-long entry line."""
    while True:
        piece = lines.readline(_READ_CHUNK_CHARACTERS)
        if not piece:
            return
        if not piece.isspace():
            raise ValueError(_PO_BLOCK_MESSAGE)
        writer.write(piece)
        if piece[-1] in "\r\n":
            return


def _write_located_block(
    out: TextWriter,
    provider: _UnitProvider,
    block: list[str],
    locale: str | None,
    ids: _PoEntryIds,
    streaming: bool,
    path: Path,
    line: int,
) -> None:
    if not block:
        return
    try:
        lines = _updated_po_block(provider, block, locale, ids=ids, streaming=streaming)
    except _PoLiteralError as error:
        located = ValueError(str(path) + ":" + str(line) + ": " + str(error))
        # Set by hand: the compiled build loses a cause given by "raise ... from".
        located.__cause__ = error
        raise located  # noqa: B904 - the cause is set just above
    out.write("".join(lines))


def _write_po_block(
    out: TextWriter, provider: _UnitProvider, block: list[str], locale: str | None
) -> None:
    """Writes the block's lines, its translation in place; an empty block writes nothing."""
    if not block:
        return
    for text in _updated_po_block(provider, block, locale):
        out.write(text)


def _lookup_po_unit(
    provider: _UnitProvider,
    unit_id: str,
    key: str,
    locale: str | None,
    streaming: bool,
) -> tuple[Data | None, str | None]:
    """The unit the importer named `unit_id` and its replacement; an in-memory document is
    also asked under the gettext key `key`. A one-pass document gets one question per unit,
    as a miss ends its scan."""
    unit = provider.get(unit_id, locale)
    text = _replacement_for_unit(unit, locale)
    if text is None and not streaming and key != unit_id:
        unit = provider.get(key, locale)
        text = _replacement_for_unit(unit, locale)
    return unit, text


def _updated_po_block(
    provider: _UnitProvider,
    block: list[str],
    locale: str | None,
    *,
    ids: _PoEntryIds | None = None,
    streaming: bool = False,
) -> list[str]:
    """The lines to write for one block: obsolete entries, the header and entries without a
    msgid as they are, else the block with the translation of its unit in its msgstr lines.
    With `ids`, units are looked up under the ids the importers give the entries."""
    scanned = _scan_po_block(block)
    if scanned is None:
        return block
    msgid_at, context_at, plural_at, marker = scanned
    msgid = _po_value_at(block, msgid_at, 5)
    if not msgid:
        return block
    context = _po_value_at(block, context_at, 7)
    key = context + "\x04" + msgid if context else msgid
    unit_id = key if ids is None else ids.entry_id(block, msgid, context_at >= 0, marker)
    if _po_value_at(block, plural_at, 12):
        return _plural_block(provider, block, unit_id, key, locale, ids, streaming)
    unit, text = _lookup_po_unit(provider, unit_id, key, locale, streaming)
    if text is None:
        return block
    updated = _replace_po_directive(block, "msgstr", text)
    return _with_po_fuzzy_flag(updated, _implied_fuzzy(unit, locale))


def _scan_po_block(block: list[str]) -> tuple[int, int, int, bool] | None:
    """One pass over a block: None for an obsolete one, else the positions of its msgid,
    msgctxt and msgid_plural directives (-1 for absent) and whether an extracted comment may
    hold the unit-id marker."""
    msgid = -1
    context = -1
    plural = -1
    marker = False
    index = 0
    for line in block:
        if line.startswith("m"):
            if msgid < 0 and line.startswith("msgid "):
                msgid = index
            elif context < 0 and line.startswith("msgctxt "):
                context = index
            elif plural < 0 and line.startswith("msgid_plural "):
                plural = index
        elif line.startswith("#"):
            if line.startswith("#~"):
                return None
            if line.startswith("#.") and _UNIT_ID_MARKER in line:
                marker = True
        index += 1
    return msgid, context, plural, marker


def _updated_po_plural_block(
    provider: _UnitProvider, block: list[str], unit_id: str, locale: str | None
) -> list[str]:
    """The block with each plural form's translation, form n from the unit of the key
    followed by "[n]"; a form without one keeps its lines."""
    return _plural_block(provider, block, unit_id, unit_id, locale, None, False)


def _plural_block(
    provider: _UnitProvider,
    block: list[str],
    unit_id: str,
    key: str,
    locale: str | None,
    ids: _PoEntryIds | None,
    streaming: bool,
) -> list[str]:
    updated = list(block)
    # What the statuses of the rewritten forms say of the entry's fuzzy flag.
    fuzzy: bool | None = None
    unit, text = _lookup_po_unit(provider, unit_id, key, locale, streaming)
    if text is not None:
        updated = _replace_po_directive(updated, "msgstr[0]", text)
        fuzzy = _implied_fuzzy(unit, locale)
    forms: Iterable[int]
    if ids is None:
        forms = _po_plural_indexes(block)
    else:
        # The importers' order, which is a one-pass document's: each form once, by number.
        forms = sorted({form for form in _po_plural_indexes(block) if form >= 0})
    for form in forms:
        if form == 0:
            continue
        suffix = "[" + str(form) + "]"
        form_id = key + suffix if ids is None else ids.form_id(unit_id, form)
        unit, text = _lookup_po_unit(provider, form_id, key + suffix, locale, streaming)
        if text is not None:
            updated = _replace_po_directive(updated, "msgstr" + suffix, text)
            implied = _implied_fuzzy(unit, locale)
            if implied is not None and fuzzy is not True:
                # One unconfirmed form makes the whole entry fuzzy.
                fuzzy = implied
    return _with_po_fuzzy_flag(updated, fuzzy)


# The statuses of a confirmed translation, which gettext is to serve.
_CONFIRMED_STATUSES = frozenset(
    {TranslationStatus.TRANSLATED, TranslationStatus.REVIEWED, TranslationStatus.APPROVED}
)


def _implied_fuzzy(unit: Data | None, locale: str | None) -> bool | None:
    """Whether the status of the translation (the unit's where its own is unknown) asks for
    the fuzzy flag: yes for a draft, no for a confirmed translation; None for any other
    status, which leaves the flag as it stands (a translation filled into an entry read as
    new, for one)."""
    if unit is None:
        return None
    status = target_status(unit, locale)
    if status is TranslationStatus.UNKNOWN:
        status = unit.status
    if status is TranslationStatus.DRAFT:
        return True
    if status in _CONFIRMED_STATUSES:
        return False
    return None


def _with_po_fuzzy_flag(block: list[str], fuzzy: bool | None) -> list[str]:
    """The block with the fuzzy flag `fuzzy` asks for: added to its flag line (or on a flag
    line of its own before the previous-message lines and the directives), or taken from it
    together with the previous-message lines, which describe what the fuzzy translation was
    made from. Every other flag and comment stays as it stands."""
    if fuzzy is None or fuzzy == _po_has_fuzzy(block):
        return block
    if fuzzy:
        return _po_with_fuzzy(block)
    return _po_without_fuzzy(block)


def _po_flags_of(line: str) -> list[str]:
    """The comma-separated pieces of a flag line ("#,"), white space and terminator kept."""
    return line[2:].rstrip("\r\n").split(",")


def _po_has_fuzzy(block: list[str]) -> bool:
    for line in block:
        if line.startswith("#,"):
            for piece in _po_flags_of(line):
                if piece.strip() == "fuzzy":
                    return True
    return False


def _po_line_end(line: str) -> str:
    return line[len(line.rstrip("\r\n")) :]


def _po_with_fuzzy(block: list[str]) -> list[str]:
    for index, line in enumerate(block):
        if line.startswith("#,"):
            rest = line[2:]
            if not rest.strip():
                flagged = "#, fuzzy" + _po_line_end(line)
            else:
                flagged = "#, fuzzy," + (rest if rest.startswith(" ") else " " + rest)
            return [*block[:index], flagged, *block[index + 1 :]]
    position = len(block)
    for index, line in enumerate(block):
        if not line.startswith("#") or line.startswith("#|"):
            position = index
            break
    end = "\n"
    for line in block:
        found = _po_line_end(line)
        if found:
            end = found
            break
    return [*block[:position], "#, fuzzy" + end, *block[position:]]


def _po_without_fuzzy(block: list[str]) -> list[str]:
    kept: list[str] = []
    for line in block:
        if line.startswith("#|"):
            continue
        if line.startswith("#,"):
            pieces = [piece for piece in _po_flags_of(line) if piece.strip() != "fuzzy"]
            if not any(piece.strip() for piece in pieces):
                continue
            if pieces[0].strip() and not pieces[0].startswith(" "):
                pieces[0] = " " + pieces[0]
            line = "#," + ",".join(pieces) + _po_line_end(line)
        kept.append(line)
    return kept


def _is_obsolete_po_block(block: list[str]) -> bool:
    for line in block:
        if line.startswith("#~"):
            return True
    return False


def _po_plural_indexes(block: list[str]) -> tuple[int, ...]:
    """The form numbers of the block's msgstr[n] lines, indented ones included, in line order
    with repeats."""
    forms: list[int] = []
    for line in block:
        rest = line.lstrip()
        if not rest.startswith("msgstr["):
            continue
        end = rest.find("]")
        if end < 0:
            continue
        number = rest[7:end].strip()
        digits = number[1:] if number[:1] in ("+", "-") else number
        if not digits or not digits.isdigit() or not digits.isascii():
            continue
        forms.append(int(number))
    return tuple(forms)


def _po_directive_index(block: list[str], directive: str) -> int:
    prefix = directive + " "
    for index, line in enumerate(block):
        if line.startswith(prefix):
            return index
    return -1


def _po_field_value(block: list[str], directive: str) -> str:
    """The decoded text of a directive and its continuation lines; "" when it is absent."""
    return _po_value_at(block, _po_directive_index(block, directive), len(directive))


def _po_value_at(block: list[str], index: int, keyword_length: int) -> str:
    """The decoded text of the directive at `index` (-1: absent, "") whose keyword has
    `keyword_length` characters, with its continuation lines."""
    if index < 0:
        return ""
    pieces: list[str] = []
    token = block[index].strip()[keyword_length:].strip()
    if token:
        pieces.append(_po_string_value(token))
    count = len(block)
    following = index + 1
    while following < count:
        stripped = block[following].strip()
        if not stripped.startswith('"'):
            break
        pieces.append(_po_string_value(stripped))
        following += 1
    if len(pieces) == 1:
        return pieces[0]
    return "".join(pieces)


def _po_string_value(token: str) -> str:
    """The text of a string token, decoded as the package's PO importers decode it."""
    try:
        return _decode_po_string(token)
    except ValueError as error:
        raise _PoLiteralError(str(error)) from error


def _replace_po_directive(block: list[str], directive: str, value: str) -> list[str]:
    """A new block with the directive and its continuation lines replaced by one line holding
    `value`, or with that line appended when the directive is absent. A directive that already
    holds `value` keeps its lines as they stand (wrapped, escaped and ended as they are)."""
    line = directive + " " + _po_quote(value) + "\n"
    index = _po_directive_index(block, directive)
    if index >= 0 and _po_directive_holds(block, index, len(directive), value):
        return list(block)
    if index < 0:
        updated = list(block)
        last = updated[-1] if updated else "\n"
        if last[-1] not in "\r\n":
            # An unterminated last line would otherwise run into the new one.
            updated[-1] = last + "\n"
        updated.append(line)
        return updated
    end = index + 1
    count = len(block)
    while end < count and block[end].strip().startswith('"'):
        end += 1
    return [*block[:index], line, *block[end:]]


def _po_directive_holds(block: list[str], index: int, keyword_length: int, value: str) -> bool:
    """Whether the directive at `index` decodes to `value`; one that does not decode is
    replaced, as before it was read."""
    try:
        return _po_value_at(block, index, keyword_length) == value
    except _PoLiteralError:
        return False


def _po_quote(value: str) -> str:
    """`value` as one PO string token on one line."""
    if value.isprintable():
        # No control character: at most quotes and backslashes to escape.
        if '"' not in value and "\\" not in value:
            return '"' + value + '"'
        return '"' + value.replace("\\", "\\\\").replace('"', '\\"') + '"'
    if _PO_ESCAPED.search(value) is None:
        return '"' + value + '"'
    # Backslashes first, so that no escape written after them is doubled.
    escaped = value.replace("\\", "\\\\").replace('"', '\\"')
    if _PO_CONTROL.search(escaped) is not None:
        escaped = _PO_CONTROL.sub(_po_control_escape, escaped)
    return '"' + escaped + '"'


def _po_control_escape(match: re.Match[str]) -> str:
    return _PO_ESCAPES[ord(match.group())]


# ---------------------------------------------------------------------------------------------
# Asynchronous twins


async def regen_csv_async(
    document: Structure,
    original_filepath: object,
    output_path: object,
    *,
    target_locale: str | None = None,
    source_locale: str = "",
    header_mode: str = "auto",
    include_header_as_data: bool = False,
    source_column: str = "auto",
    target_column: str = "auto",
    target_columns: object = None,
    id_column: str = "auto",
    status_column: str = "auto",
    comment_column: str = "auto",
    preserve_extra_columns: bool = True,
    strict_language_headers: bool = True,
    resolve_placeholders: bool = True,
) -> None:
    """`regen_csv` on a worker thread; cancelling the awaiting task stops it at its next
    check and raises `CancelledError` once it has stopped."""

    def worker(cancellation: threading.Event) -> None:
        _regen_csv(
            document,
            original_filepath,
            output_path,
            target_locale=target_locale,
            source_locale=source_locale,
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
            resolve_placeholders=resolve_placeholders,
            cancellation=cancellation,
        )

    await run_cancellable_export(worker)


async def regen_xlsx_async(
    document: Structure,
    original_filepath: object,
    output_path: object,
    *,
    target_locale: str | None = None,
    source_locale: str = "",
    header_mode: str = "auto",
    include_header_as_data: bool = False,
    source_column: str = "auto",
    target_column: str = "auto",
    target_columns: object = None,
    id_column: str = "auto",
    status_column: str = "auto",
    comment_column: str = "auto",
    sheet_name: str = "",
    sheet_index: int = 0,
    preserve_extra_columns: bool = True,
    strict_language_headers: bool = True,
    resolve_placeholders: bool = True,
) -> None:
    """`regen_xlsx` on a worker thread, cancellable as `regen_csv_async` is."""

    def worker(cancellation: threading.Event) -> None:
        _regen_xlsx(
            document,
            original_filepath,
            output_path,
            target_locale=target_locale,
            source_locale=source_locale,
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
            resolve_placeholders=resolve_placeholders,
            cancellation=cancellation,
        )

    await run_cancellable_export(worker)


async def regen_xliff_async(
    document: Structure,
    original_filepath: object,
    output_path: object,
    *,
    target_locale: str | None = None,
    resolve_placeholders: bool = True,
) -> None:
    """`regen_xliff` on a worker thread, cancellable as `regen_csv_async` is."""

    def worker(cancellation: threading.Event) -> None:
        _regen_xliff(
            document,
            original_filepath,
            output_path,
            target_locale=target_locale,
            resolve_placeholders=resolve_placeholders,
            cancellation=cancellation,
        )

    await run_cancellable_export(worker)


async def regen_tmx_async(
    document: Structure,
    original_filepath: object,
    output_path: object,
    *,
    target_locale: str | None = None,
    resolve_placeholders: bool = True,
) -> None:
    """`regen_tmx` on a worker thread, cancellable as `regen_csv_async` is."""

    def worker(cancellation: threading.Event) -> None:
        _regen_tmx(
            document,
            original_filepath,
            output_path,
            target_locale=target_locale,
            resolve_placeholders=resolve_placeholders,
            cancellation=cancellation,
        )

    await run_cancellable_export(worker)


async def regen_po_async(
    document: Structure,
    original_filepath: object,
    output_path: object,
    *,
    target_locale: str | None = None,
    resolve_placeholders: bool = True,
) -> None:
    """`regen_po` on a worker thread, cancellable as `regen_csv_async` is."""

    def worker(cancellation: threading.Event) -> None:
        _regen_po(
            document,
            original_filepath,
            output_path,
            target_locale=target_locale,
            resolve_placeholders=resolve_placeholders,
            cancellation=cancellation,
        )

    await run_cancellable_export(worker)


# The keywords of each family after the three positional parameters, with their defaults.
_TABULAR_HEAD: tuple[tuple[str, object], ...] = (
    ("target_locale", None),
    ("source_locale", ""),
    ("header_mode", "auto"),
    ("include_header_as_data", False),
    ("source_column", "auto"),
    ("target_column", "auto"),
    ("target_columns", None),
    ("id_column", "auto"),
    ("status_column", "auto"),
    ("comment_column", "auto"),
)
_TABULAR_TAIL: tuple[tuple[str, object], ...] = (
    ("preserve_extra_columns", True),
    ("strict_language_headers", True),
    ("resolve_placeholders", True),
)
_CSV_KEYWORDS: tuple[tuple[str, object], ...] = (*_TABULAR_HEAD, *_TABULAR_TAIL)
_XLSX_KEYWORDS: tuple[tuple[str, object], ...] = (
    *_TABULAR_HEAD,
    ("sheet_name", ""),
    ("sheet_index", 0),
    *_TABULAR_TAIL,
)
_INTERCHANGE_KEYWORDS: tuple[tuple[str, object], ...] = (
    ("target_locale", None),
    ("resolve_placeholders", True),
)


def _signature(keywords: tuple[tuple[str, object], ...]) -> inspect.Signature:
    """The text signature of a twin: the three paths and document, then its keywords."""
    positional = inspect.Parameter.POSITIONAL_OR_KEYWORD
    keyword = inspect.Parameter.KEYWORD_ONLY
    parameters = [
        inspect.Parameter("document", positional),
        inspect.Parameter("original_filepath", positional),
        inspect.Parameter("output_path", positional),
    ]
    for name, default in keywords:
        parameters.append(inspect.Parameter(name, keyword, default=default))
    return inspect.Signature(parameters)


# A compiled coroutine function reports no parameters of its own; introspection reads these.
setattr(regen_csv_async, "__signature__", _signature(_CSV_KEYWORDS))  # noqa: B010
setattr(regen_xlsx_async, "__signature__", _signature(_XLSX_KEYWORDS))  # noqa: B010
setattr(regen_xliff_async, "__signature__", _signature(_INTERCHANGE_KEYWORDS))  # noqa: B010
setattr(regen_tmx_async, "__signature__", _signature(_INTERCHANGE_KEYWORDS))  # noqa: B010
setattr(regen_po_async, "__signature__", _signature(_INTERCHANGE_KEYWORDS))  # noqa: B010


# ---------------------------------------------------------------------------------------------
# Formats regenerated by their own writers: each writer already writes a translated copy of a
# source file, so these only map the regeneration order (original, then output) onto the
# writer's (output, then source) and return what it returns. The JSON i18n regenerator is the
# one delegate that does not prepare the document itself, and its module loads at first use.


def regen_json_i18n(
    document: Structure,
    original_filepath: Any,
    output_path: Any,
    *,
    target_locale: str | None = None,
    indent: int = 2,
    resolve_placeholders: bool = True,
) -> None:
    """Writes the JSON i18n file `original_filepath` to `output_path` with the translations of
    `document` in its string values."""
    from vemra.exporters.json_i18n_regen import regenerate_json_i18n

    prepared = prepare_export_document(document, resolve_placeholders=resolve_placeholders)
    regenerate_json_i18n(
        prepared, original_filepath, output_path, target_locale=target_locale, indent=indent
    )


def regen_html(
    document: Structure,
    original_filepath: Any,
    output_path: Any,
    *,
    resolve_placeholders: bool = True,
) -> None:
    """The page `original_filepath` written to `output_path` with the translations of
    `document` (one page per target locale in a directory when the document selects none)."""
    export_html(
        document,
        output_path,
        source_html=original_filepath,
        resolve_placeholders=resolve_placeholders,
    )


def regen_idml(
    document: Structure,
    original_filepath: Any,
    output_path: Any,
    *,
    resolve_placeholders: bool = True,
) -> None:
    """The package `original_filepath` written to `output_path` with the translations of
    `document` in its stories (one package per target locale as `regen_html` does)."""
    export_idml(document, output_path, original_filepath, resolve_placeholders=resolve_placeholders)


def regen_docx(
    document: Structure,
    original_filepath: Any,
    output_path: Any,
    *,
    target_locale: str | None = None,
    resolve_placeholders: bool = True,
) -> OfficeExportResult:
    """The DOCX package `original_filepath` (a path or its bytes) written to `output_path` with
    the translations of `document`, under the default Office export options."""
    return export_docx(
        document,
        output_path,
        original_filepath,
        target_locale=target_locale,
        options=None,
        resolve_placeholders=resolve_placeholders,
    )


def regen_pptx(
    document: Structure,
    original_filepath: Any,
    output_path: Any,
    *,
    target_locale: str | None = None,
    options: OfficeExportOptions | None = None,
    resolve_placeholders: bool = True,
) -> OfficeExportResult:
    """The PPTX package `original_filepath` (a path or its bytes) written to `output_path` with
    the translations of `document`."""
    return export_pptx(
        document,
        output_path,
        original_filepath,
        target_locale=target_locale,
        options=options,
        resolve_placeholders=resolve_placeholders,
    )


# The twins await their writer's own twin, which runs the writer on a worker thread and stops
# it when the awaiting task is cancelled; none starts a thread of its own.


async def regen_json_i18n_async(
    document: Structure,
    original_filepath: Any,
    output_path: Any,
    *,
    target_locale: str | None = None,
    indent: int = 2,
    resolve_placeholders: bool = True,
) -> None:
    """`regen_json_i18n` on the regenerator's worker thread; the units are prepared there as
    it reads them."""
    from vemra.exporters.json_i18n_regen import regenerate_json_i18n_async

    prepared = prepare_export_document(document, resolve_placeholders=resolve_placeholders)
    await regenerate_json_i18n_async(
        prepared, original_filepath, output_path, target_locale=target_locale, indent=indent
    )


async def regen_html_async(
    document: Structure,
    original_filepath: Any,
    output_path: Any,
    *,
    resolve_placeholders: bool = True,
) -> None:
    """`regen_html` on the HTML writer's worker thread."""
    await export_html_async(
        document,
        output_path,
        source_html=original_filepath,
        resolve_placeholders=resolve_placeholders,
    )


async def regen_idml_async(
    document: Structure,
    original_filepath: Any,
    output_path: Any,
    *,
    resolve_placeholders: bool = True,
) -> None:
    """`regen_idml` on the IDML writer's worker thread."""
    await export_idml_async(
        document, output_path, original_filepath, resolve_placeholders=resolve_placeholders
    )


async def regen_docx_async(
    document: Structure,
    original_filepath: Any,
    output_path: Any,
    *,
    target_locale: str | None = None,
    resolve_placeholders: bool = True,
) -> OfficeExportResult:
    """`regen_docx` on the Office writer's worker thread."""
    result: object = await export_docx_async(
        document,
        output_path,
        original_filepath,
        target_locale=target_locale,
        resolve_placeholders=resolve_placeholders,
    )
    return _checked_export_result(result)


async def regen_pptx_async(
    document: Structure,
    original_filepath: Any,
    output_path: Any,
    *,
    target_locale: str | None = None,
    options: OfficeExportOptions | None = None,
    resolve_placeholders: bool = True,
) -> OfficeExportResult:
    """`regen_pptx` on the Office writer's worker thread."""
    result: object = await export_pptx_async(
        document,
        output_path,
        original_filepath,
        target_locale=target_locale,
        options=options,
        resolve_placeholders=resolve_placeholders,
    )
    return _checked_export_result(result)


_JSON_I18N_KEYWORDS: tuple[tuple[str, object], ...] = (
    ("target_locale", None),
    ("indent", 2),
    ("resolve_placeholders", True),
)
_PAGE_KEYWORDS: tuple[tuple[str, object], ...] = (("resolve_placeholders", True),)
_PPTX_KEYWORDS: tuple[tuple[str, object], ...] = (
    ("target_locale", None),
    ("options", None),
    ("resolve_placeholders", True),
)

setattr(regen_json_i18n_async, "__signature__", _signature(_JSON_I18N_KEYWORDS))  # noqa: B010
setattr(regen_html_async, "__signature__", _signature(_PAGE_KEYWORDS))  # noqa: B010
setattr(regen_idml_async, "__signature__", _signature(_PAGE_KEYWORDS))  # noqa: B010
setattr(regen_docx_async, "__signature__", _signature(_INTERCHANGE_KEYWORDS))  # noqa: B010
setattr(regen_pptx_async, "__signature__", _signature(_PPTX_KEYWORDS))  # noqa: B010
