"""The workbook package under its bounds: the ZIP directory and member checks, the shared
strings spool and the worksheet reading of the XLSX regeneration."""

from __future__ import annotations

import posixpath
import re
import tempfile
import threading
import zipfile
from collections.abc import Callable, Generator, Iterator, Mapping
from pathlib import Path
from types import TracebackType
from typing import IO, TYPE_CHECKING, Any

from lxml import etree

import vemra.exporters.regen._limits as _limits
from vemra.exporters.idml import _BoundedReader
from vemra.exporters.regen._base import OFFICE_REL_NS, PACKAGE_REL_NS, SHEET_NS
from vemra.exporters.regen._xml_rewrite import (
    _XML_PREFIX,
    _attribute_characters,
    _BinaryWriter,
    _clear_emitted_element,
    _content_characters,
    _validate_xml_record_size,
)
from vemra.io.atomic import _close_spool_database, _open_spool_database, raise_if_cancelled
from vemra.parsers.tmx.xml_utils import local_name
from vemra.parsers.xlsx.extraction import (
    _add_entry_sizes,
    _checked_directory_entries,
    _package_file,
    _unsafe_member_name,
)
from vemra.parsers.xlsx.workbook import _plain_value_text, _runs_text, _Styles
from vemra.tabular import column_reference_to_index

# The spool database is opened by the first call that needs one.
if TYPE_CHECKING:
    import sqlite3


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
    with _package_file(source_path, _limits._MAX_COMPRESSED_BYTES) as handle:
        _check_xlsx_entries(handle, names)
    return names


def _check_xlsx_entries(handle: IO[bytes], names: list[str]) -> None:
    """The checks of `_preflight_xlsx_package` over the directory of `handle`; the names are
    added to `names` as they are judged."""
    totals = [0, 0]
    for entry in _checked_directory_entries(
        handle, _limits._MAX_ZIP_ENTRIES, _limits._MAX_MEMBER_NAME_BYTES
    ):
        name = entry.filename
        names.append(name)
        size = entry.file_size
        packed = entry.compress_size
        if name.endswith("/") and (size != 0 or packed != 0):
            raise ValueError("XLSX directory entry contains data: " + name)
        if size > _limits._MAX_MEMBER_BYTES:
            raise ValueError("XLSX ZIP entry exceeds its size limit: " + name)
        if name == _SHARED_STRINGS_MEMBER and size > _limits._MAX_SHARED_STRINGS_XML_BYTES:
            raise ValueError("XLSX sharedStrings.xml exceeds its decompression limit")
        _add_entry_sizes(
            totals,
            name,
            size,
            packed,
            (
                _limits._MAX_COMPRESSED_BYTES,
                _limits._MAX_UNCOMPRESSED_BYTES,
                _limits._MAX_COMPRESSION_RATIO,
            ),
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
    if _unsafe_member_name(name, _limits._MAX_MEMBER_NAME_BYTES):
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
            chunk = reader.read(_limits._COPY_BUFFER_BYTES)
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
        if len(pending) >= _limits._COPY_BUFFER_BYTES:
            self.flush()
        return len(value)

    def flush(self) -> None:
        pending = self._pending
        if pending:
            self._stream.write(bytes(pending))
            pending.clear()


def _validate_cell_text(value: str, label: str) -> None:
    limit = _limits._MAX_CELL_CHARACTERS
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
                if cells > _limits._MAX_ROW_COLUMNS:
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
    return "XLSX row has more than " + str(_limits._MAX_ROW_COLUMNS) + " cells"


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
        if len(cache) > _limits._SHARED_STRING_CACHE_ENTRIES:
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
                min(info.file_size, _limits._MAX_SHARED_STRINGS_XML_BYTES),
                "XLSX sharedStrings.xml",
                token,
            )
            for item in _scan_xml_records(reader, _is_shared_string, False, token):
                limit = _limits._MAX_SHARED_STRINGS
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
        _limits._MAX_WORKBOOK_XML_BYTES,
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
    if info.file_size > _limits._MAX_WORKSHEET_XML_BYTES:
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
        _limits._MAX_RELATIONSHIPS_XML_BYTES,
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
            min(worksheet.file_size, _limits._MAX_WORKSHEET_XML_BYTES),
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
    limit = _limits._MAX_ROW_COLUMNS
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
        _limits._MAX_WORKBOOK_XML_BYTES,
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
