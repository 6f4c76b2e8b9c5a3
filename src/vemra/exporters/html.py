"""Writing translations as HTML: into a source page in two streaming passes, or as a minimal
page built from the units alone; one file, or one per target locale in a directory.

With a source, the first pass walks the page with the HTML reader's own segmentation (its tag
tables and element functions, on a tree released element by element as the reader releases
it) and numbers every translatable place as the reader numbers its units, so that a unit finds
its place by its id. Places and translations wait in a capped SQLite spool. The second pass
feeds the page to lxml's HTML parser again and re-serialises it event by event, putting each
translation in its place. Memory holds the open elements and one spool row, whatever the size
of the page or of the document.

Nothing a unit carries becomes markup the source did not have: translations are escaped, and
inline codes are rendered through the allow-listed HTML renderer; a code's own markup is
written as markup only when it is one bare tag of an element that renderer writes, and as text
otherwise.
"""

from __future__ import annotations

import contextlib
import os
import re
import tempfile
import threading
from collections.abc import Iterator, Mapping
from pathlib import Path
from typing import IO, TYPE_CHECKING, Any, Final, Protocol, TextIO, TypeAlias, cast

from lxml import etree

from vemra.core.checks import wrong_type as _wrong_type
from vemra.data.structure import BaseStructure, CodePart, Data, StreamingStructure
from vemra.data.targets import StreamingTargetSplit
from vemra.export_projection import _Closable as _Closable
from vemra.export_projection import (
    _close_iterator,
    _iter_items,
    _unit_item,
    prepare_export_document,
)
from vemra.io.atomic import (
    _close_spool_database,
    _naming_the_target,
    _open_spool_database,
    atomic_output_path,
    raise_if_cancelled,
    run_cancellable_export,
)
from vemra.io.filenames import FILENAME_COLLISION, LocaleFilenameError, locale_output_names
from vemra.parsers.html.extraction import (
    _BLOCK_TAGS,
    _INLINE_TAGS,
    HtmlExtractor,
    _raise_for_parser_limit,
    _source_label,
    _stopped_at_a_limit,
)
from vemra.parsers.html.markup_scan import HtmlSource
from vemra.types.content import (
    _ALLOWED_HTML_NAMES,
    _HTML_NAMES_BY_SEMANTIC,
    TagSyntax,
    iter_rendered,
    segment_from_legacy,
)
from vemra.types.content import _escape as _escape_markup

# The spool database is opened by the first call that needs one.
if TYPE_CHECKING:
    import sqlite3

__all__ = ["export_html", "export_html_async"]

Structure: TypeAlias = BaseStructure | StreamingStructure
StrPath: TypeAlias = str | os.PathLike[str]

_MAX_TARGET_LOCALES: Final = 256
_MAX_SPOOL_BYTES: Final = 4294967296
_READ_CHUNK_BYTES: Final = 1048576

_KIND_META: Final = 0
_KIND_IMAGE: Final = 1
_KIND_BLOCK_TEXT: Final = 2
_KIND_BLOCK_DIRECT: Final = 3
_KIND_BLOCK_INLINE: Final = 4

_HEAD_METADATA: Final = 0
_HEAD_CONTENT: Final = 1

_VOID_TAGS: Final = frozenset(
    {
        "area",
        "base",
        "br",
        "col",
        "embed",
        "hr",
        "img",
        "input",
        "link",
        "meta",
        "param",
        "source",
        "track",
        "wbr",
    }
)
_RAW_TEXT_TAGS: Final = frozenset({"script", "style"})

_UNBALANCED: Final = "HTML parser returned an unbalanced element stream"
_SOURCE_CHANGED_BETWEEN_PASSES: Final = "HTML source changed between indexing and serialization"
_SOURCE_CHANGED: Final = "source HTML changed while it was being exported"
_DOCTYPE: Final = "<!DOCTYPE html>"
_CHARSET_META: Final = '<meta charset="utf-8">'
_CONTENT_TYPE: Final = "text/html; charset=utf-8"

# A code's own markup is written as markup only when it is one bare tag of an element the
# HTML renderer writes itself: no attributes, so no handlers, styles or URLs.
_BARE_TAG: Final = re.compile(r"<(/?)([A-Za-z][A-Za-z0-9]*)(/?)>")
_BARE_TAG_NAMES: Final = _ALLOWED_HTML_NAMES | frozenset(_HTML_NAMES_BY_SEMANTIC.values())

# The elements a minimal page may take its element names from, the unit ids coming from any
# input: plain flow and phrasing elements only, none of which changes how a browser reads what
# follows it (raw text, foreign content, tables, forms, the document's own structure), runs,
# loads or hides anything.
_PLAIN_ELEMENT_NAMES: Final = frozenset(
    {
        "address",
        "article",
        "aside",
        "blockquote",
        "dd",
        "div",
        "dt",
        "figcaption",
        "footer",
        "h1",
        "h2",
        "h3",
        "h4",
        "h5",
        "h6",
        "header",
        "li",
        "main",
        "nav",
        "p",
        "pre",
        "section",
        "abbr",
        "b",
        "bdi",
        "cite",
        "code",
        "data",
        "del",
        "dfn",
        "em",
        "i",
        "ins",
        "kbd",
        "label",
        "mark",
        "q",
        "s",
        "samp",
        "small",
        "span",
        "strong",
        "sub",
        "sup",
        "time",
        "u",
        "var",
    }
)

# Rows sent to the spool database in one statement, and the most body places held in memory
# while they wait for their outermost block.
_ROW_BATCH: Final = 4096
_MAX_HELD_PLACES: Final = 4096
# Pieces of output the second pass joins before it writes them.
_WRITE_BATCH: Final = 512

_SPOOL_PREFIX: Final = "vemra-html-export-"
_SPOOL_FILE: Final = "export.sqlite3"
_SPOOL_PRAGMAS: Final = (
    "PRAGMA journal_mode=OFF",
    "PRAGMA synchronous=OFF",
    "PRAGMA temp_store=FILE",
    "PRAGMA cache_size=-2048",
)
_SCHEMA: Final = (
    "CREATE TABLE replacements (unit_id TEXT PRIMARY KEY, target TEXT NOT NULL, "
    "rendered TEXT, is_markup INTEGER NOT NULL) WITHOUT ROWID",
    "CREATE TABLE mappings (ordinal INTEGER PRIMARY KEY, unit_id TEXT NOT NULL, "
    "kind INTEGER NOT NULL, tag TEXT NOT NULL)",
    "CREATE TABLE pending (ordinal INTEGER PRIMARY KEY, prefix TEXT NOT NULL, "
    "kind INTEGER NOT NULL, tag TEXT NOT NULL, owner INTEGER, head_category INTEGER)",
    "CREATE INDEX pending_owner ON pending(owner, ordinal)",
    "CREATE INDEX pending_head ON pending(head_category, ordinal)",
)
# Rows are sent many to a statement: each statement costs a round through the database
# module, a row in it only its values.
_ROWS_PER_STATEMENT: Final = 256
_INSERT_MAPPINGS: Final = "INSERT INTO mappings (ordinal, unit_id, kind, tag) VALUES "
_MAPPING_WIDTH: Final = 4
_INSERT_PENDING: Final = (
    "INSERT INTO pending (ordinal, prefix, kind, tag, owner, head_category) "
    "VALUES (?, ?, ?, ?, ?, ?)"
)
_SELECT_OWNER: Final = (
    "SELECT ordinal, prefix, kind, tag FROM pending "
    "WHERE owner = ? AND head_category IS NULL ORDER BY ordinal"
)
_DELETE_OWNER: Final = "DELETE FROM pending WHERE owner = ? AND head_category IS NULL"
_SELECT_HEAD: Final = (
    "SELECT ordinal, prefix, kind, tag FROM pending "
    "WHERE head_category IS NOT NULL ORDER BY head_category, ordinal"
)
_DELETE_HEAD: Final = "DELETE FROM pending WHERE head_category IS NOT NULL"
_ANY_BODY_PENDING: Final = "SELECT 1 FROM pending WHERE head_category IS NULL LIMIT 1"
_DELETE_REPLACEMENT: Final = "DELETE FROM replacements WHERE unit_id = ?"
# Rows of one statement are inserted in their order, so a later one of the same id still
# overwrites an earlier one.
_UPSERT_REPLACEMENTS: Final = (
    "INSERT INTO replacements (unit_id, target, rendered, is_markup) VALUES "
)
_ON_CONFLICT_REPLACE: Final = (
    " ON CONFLICT(unit_id) DO UPDATE SET target = excluded.target, "
    "rendered = excluded.rendered, is_markup = excluded.is_markup"
)
_REPLACEMENT_WIDTH: Final = 4
_SELECT_JOINED: Final = (
    "SELECT m.ordinal, m.kind, m.tag, r.target, r.rendered, r.is_markup FROM mappings AS m "
    "LEFT JOIN replacements AS r ON r.unit_id = m.unit_id ORDER BY m.ordinal"
)

_Mapping: TypeAlias = tuple[int, int, str, str | None, str | None]
_Replacement: TypeAlias = tuple[int, str | None, str | None]


class _TextReader(Protocol):
    def read(self, size: int = -1, /) -> str: ...


class _TextWriter(Protocol):
    def write(self, text: str, /) -> int: ...


# ---------------------------------------------------------------------------------------------
# Entry points and outputs


def export_html(
    document: Structure,
    filepath: StrPath,
    source_html: StrPath | None = None,
    *,
    resolve_placeholders: bool = True,
) -> None:
    """Writes the translations of `document` as HTML: into `source_html` when it is given, else
    as a minimal page; one file, or one per target locale in the directory `filepath` when the
    document lists target locales and selects none."""
    _export_html(
        document,
        filepath,
        source_html,
        resolve_placeholders=resolve_placeholders,
        cancellation=None,
    )


async def export_html_async(
    document: Structure,
    filepath: StrPath,
    source_html: StrPath | None = None,
    *,
    resolve_placeholders: bool = True,
) -> None:
    """`export_html` on a worker thread; cancelling the awaiting task stops it at its next
    cancellation point, waits until it has stopped, and leaves no file of the output in
    progress."""

    def worker(cancellation: threading.Event) -> None:
        _export_html(
            document,
            filepath,
            source_html,
            resolve_placeholders=resolve_placeholders,
            cancellation=cancellation,
        )

    await run_cancellable_export(worker)


def _export_html(
    document: Structure,
    filepath: StrPath,
    source_html: StrPath | None,
    *,
    resolve_placeholders: bool,
    cancellation: threading.Event | None,
) -> None:
    prepared = prepare_export_document(document, resolve_placeholders=resolve_placeholders)
    output = Path(filepath)
    target_locales = tuple(prepared.target_locales)
    if prepared.target_locale is not None or not target_locales:
        _export_html_single(prepared, output, source_html, cancellation)
        return
    if _has_suffix(output.name):
        _close_iterator(prepared.items)
        raise ValueError("HTML export needs a selected target locale for a single output path")
    try:
        names = _locale_output_names(target_locales)
    except BaseException:
        _close_iterator(prepared.items)
        raise
    output.mkdir(parents=True, exist_ok=True)
    # Only the listed locales are split out: a locale that units carry beside them has no
    # file name, and gets no file.
    with StreamingTargetSplit(prepared, target_locales, _cancellation=cancellation) as split:
        for locale, localized in split.items():
            raise_if_cancelled(cancellation)
            _export_html_single(localized, output / names[locale], source_html, cancellation)


def _has_suffix(name: str) -> bool:
    """Whether the last dot of a path's last component is neither its first nor its last
    character."""
    dot = name.rfind(".")
    return 0 < dot < len(name) - 1


def _export_html_single(
    document: Structure,
    path: Path,
    source_html: StrPath | None,
    cancellation: threading.Event | None,
) -> None:
    path.parent.mkdir(parents=True, exist_ok=True)
    if source_html is not None:
        _export_from_source(document, path, Path(source_html), cancellation)
    else:
        _export_minimal(document, path, cancellation)


def _export_from_source(
    document: Structure, output: Path, source: Path, cancellation: threading.Event | None
) -> None:
    """The page at `source` with the document's translations in their places, written to
    `output`; refused when the page changes while it is read."""
    items = _iter_items(document)
    try:
        raise_if_cancelled(cancellation)
        first = _source_fingerprint(source)
        with _HtmlExportSpool(cancellation) as spool:
            if not spool.index_source(source):
                _export_minimal(document, output, cancellation)
                return
            spool.add_units(document)
            if _source_fingerprint(source) != first:
                raise RuntimeError(_SOURCE_CHANGED)
            with (
                _naming_output(output),
                atomic_output_path(
                    output, "w", cancellation=cancellation, encoding="utf-8", newline="\n"
                ) as stream,
            ):
                spool.write_document(
                    source, cast(TextIO, stream), target_locale=document.target_locale
                )
                if _source_fingerprint(source) != first:
                    raise RuntimeError(_SOURCE_CHANGED)
    finally:
        # A unit source that was never reached is released too.
        _close_iterator(items)


@contextlib.contextmanager
def _naming_output(output: Path) -> Iterator[None]:
    """Names the output in a failure of writing it that names no file (a full disk, a file
    size limit): the written stream and its atomic replacement do not."""
    try:
        yield
    except OSError as error:
        renamed = _naming_the_target(error, output)
        if renamed is None:
            raise
        raise renamed from error


def _source_fingerprint(path: Path) -> tuple[int, int, int, int, int]:
    status = os.stat(path)
    return (
        status.st_dev,
        status.st_ino,
        status.st_size,
        status.st_mtime_ns,
        status.st_ctime_ns,
    )


def _locale_output_names(locales: tuple[str, ...]) -> dict[str, str]:
    """The file name of every locale, "index." + its portable form + ".html"."""
    if len(locales) > _MAX_TARGET_LOCALES:
        raise ValueError(
            "HTML export supports at most " + str(_MAX_TARGET_LOCALES) + " target locales"
        )
    unique: list[str] = []
    seen: set[str] = set()
    for locale in locales:
        if locale not in seen:
            seen.add(locale)
            unique.append(locale)
    try:
        return dict(locale_output_names(tuple(unique), prefix="index.", suffix=".html"))
    except LocaleFilenameError as error:
        if error.reason == FILENAME_COLLISION:
            raise ValueError("Target locales produce colliding HTML filenames") from None
        raise ValueError("Unsafe target locale for HTML filename: " + repr(error.locale)) from None


# ---------------------------------------------------------------------------------------------
# Shared helpers


class _CancellationAwareReader:
    """The bytes of the source for the first-pass parser: every read is a cancellation point,
    and none reads more than `_READ_CHUNK_BYTES`."""

    _source: Any
    _cancellation: threading.Event | None

    def __init__(self, source: Any, cancellation: threading.Event | None) -> None:
        self._source = source
        self._cancellation = cancellation

    def read(self, size: int = -1) -> bytes:
        raise_if_cancelled(self._cancellation)
        if size < 0 or size > _READ_CHUNK_BYTES:
            size = _READ_CHUNK_BYTES
        data: object = self._source.read(size)
        if not isinstance(data, bytes):
            raise _wrong_type("bytes", data)
        return data


def _copy_text(
    source: _TextReader, destination: _TextWriter, cancellation: threading.Event | None
) -> None:
    while True:
        chunk = source.read(_READ_CHUNK_BYTES)
        if not chunk:
            return
        raise_if_cancelled(cancellation)
        destination.write(chunk)


def _parser_text(value: str | bytes) -> str:
    if isinstance(value, bytes):
        return value.decode("utf-8")
    return value


def _normalize_html_encoding(attributes: dict[str, str]) -> None:
    """Makes the attributes of a `meta` element declare UTF-8, in place."""
    declaring = _encoding_declaration(attributes)
    if not declaring:
        return
    if declaring[0].lower() == "charset":
        attributes[declaring[0]] = "utf-8"
        return
    attributes[declaring[2] if len(declaring) > 2 else "content"] = _CONTENT_TYPE


def _encoding_declaration(attributes: Mapping[str, object]) -> tuple[str, ...]:
    """The attributes by which a `meta` element declares the page's encoding, as they are
    named there: its charset, or an http-equiv content type and its content; none when it
    declares nothing."""
    names: dict[str, str] = {}
    for name in attributes:
        names[name.lower()] = name
    declaring: list[str] = []
    charset = names.get("charset")
    if charset is not None:
        declaring.append(charset)
    http_equiv = names.get("http-equiv")
    if http_equiv is not None:
        value = attributes[http_equiv]
        if isinstance(value, str) and value.strip().lower() == "content-type":
            declaring.append(http_equiv)
            content = names.get("content")
            if content is not None:
                declaring.append(content)
    return tuple(declaring)


def _escape(text: str) -> str:
    """Text for an attribute value or a plain content: "&", "<", ">" and the double quote as
    references; the apostrophe stays."""
    escaped = _escape_markup(text)
    if '"' not in escaped:
        return escaped
    return escaped.replace('"', "&quot;")


def _escape_text(text: str) -> str:
    """Text for element content: "&", "<" and ">" as references."""
    return _escape_markup(text)


def _rebuild_inline(unit: Data, is_target: bool) -> str:
    """The source or target text of a unit as HTML, its inline codes as markup."""
    target = unit.target
    text = target if is_target and target is not None else unit.source
    tags = unit.tags
    if tags is None:
        return _escape(text)
    if is_target:
        parts = tags.target_parts
        tag_map = tags.target_tag_map
    else:
        parts = tags.source_parts
        tag_map = tags.source_tag_map
    segment = segment_from_legacy(text, parts, tag_map, syntax=TagSyntax.HTML)
    codes = segment.codes
    pieces: list[str] = []
    rendered = iter_rendered(segment, TagSyntax.HTML, native_syntax=TagSyntax.HTML)
    for part, piece in zip(segment.parts, rendered, strict=True):
        if isinstance(part, CodePart):
            payload = codes[part.ref].native.payload
            if payload is not None and not _is_bare_tag(payload):
                # Markup read from another format, or from no format at all: shown as text.
                piece = _escape_text(payload)
        pieces.append(piece)
    return "".join(pieces)


def _is_bare_tag(payload: str) -> bool:
    """Whether a payload is one start, end or empty tag without attributes of an element the
    HTML renderer writes."""
    match = _BARE_TAG.fullmatch(payload)
    if match is None or (match.group(1) and match.group(3)):
        return False
    return match.group(2).lower() in _BARE_TAG_NAMES


# ---------------------------------------------------------------------------------------------
# The spool


class _HtmlExportSpool:
    """The places of one source page and the translations of one document, on disk for the
    length of one export."""

    _cancellation: threading.Event | None
    _directory: tempfile.TemporaryDirectory[str]
    _connection: sqlite3.Connection
    _unit_index: int
    # How the page's bytes are decoded, as the first pass settled it; the second pass decodes
    # them the same way.
    _encoding: str | None
    # Whether a `meta` element of the page declares its encoding: the second pass then makes
    # the first such declaration the written one instead of adding one.
    _declares_encoding: bool
    # Rows on their way to the database, sent in batches: numbered places (their values one
    # after the other), and the body places waiting for their outermost block. Those wait here
    # while they are few, which is the usual case, and in the database once there are many.
    _mapping_values: list[object]
    _held_places: list[tuple[int, str, int, str, int | None, int | None]]
    _places_spilled: bool

    def __init__(self, cancellation: threading.Event | None) -> None:
        self._cancellation = cancellation
        self._directory, self._connection = _open_spool_database(
            _SPOOL_PREFIX, _SPOOL_FILE, (), fill=_prepare_spool
        )
        self._unit_index = 0
        self._encoding = None
        self._declares_encoding = False
        self._mapping_values = []
        self._held_places = []
        self._places_spilled = False

    def __enter__(self) -> _HtmlExportSpool:
        return self

    def __exit__(self, exc_type: object, exc_value: object, traceback: object) -> None:
        _close_spool_database(self._connection, self._directory, quiet_removal=exc_type is not None)

    def index_source(self, source: Path) -> bool:
        indexer = _HtmlSourceIndexer(self, source, self._cancellation)
        found = indexer.run()
        self._encoding = indexer.encoding
        self._declares_encoding = indexer.declares_encoding
        self._flush_mappings()
        self._connection.commit()
        return found

    def add_units(self, document: Structure) -> None:
        connection = self._connection
        cancellation = self._cancellation
        items = iter(_iter_items(document))
        # Consecutive translations go in batches (their values one after the other); a removal
        # sends the batch before it first, so that the last occurrence of an id still decides.
        batch: list[object] = []
        try:
            for item in items:
                raise_if_cancelled(cancellation)
                unit_id, unit = _unit_item(item)
                target = unit.target
                if target is None:
                    if batch:
                        _upsert_replacements(connection, batch)
                    connection.execute(_DELETE_REPLACEMENT, (unit_id,))
                    continue
                tags = unit.tags
                if tags is not None and tags.source_parts:
                    batch += (unit_id, target, _rebuild_inline(unit, True), 1)
                else:
                    batch += (unit_id, target, None, 0)
                if len(batch) >= _ROW_BATCH * _REPLACEMENT_WIDTH:
                    _upsert_replacements(connection, batch)
            if batch:
                _upsert_replacements(connection, batch)
        finally:
            _close_iterator(items)
        connection.commit()

    def write_document(
        self, source: Path, destination: _TextWriter, *, target_locale: str | None
    ) -> None:
        cancellation = self._cancellation
        cursor = self._connection.execute(_SELECT_JOINED)
        try:
            serializer = _StreamingHtmlSerializer(
                destination,
                cursor,
                cancellation=cancellation,
                target_locale=target_locale,
                declares_encoding=self._declares_encoding,
            )
            make_parser: Any = etree.HTMLParser
            parser: Any = make_parser(
                target=serializer,
                recover=True,
                no_network=True,
                huge_tree=False,
                encoding=self._encoding,
            )
            with open(source, "rb") as stream:
                # The page reaches this parser as it reached the first pass's, scanned and
                # with its CDATA sections in svg and math made text.
                scanned = HtmlSource(stream, _source_label(str(source)))
                scanned.stop_when(lambda: _stopped_at_a_limit(parser.feed_error_log))
                while True:
                    chunk: object = scanned.read(_READ_CHUNK_BYTES)
                    if not isinstance(chunk, bytes):
                        raise _wrong_type("bytes", chunk)
                    if not chunk:
                        break
                    raise_if_cancelled(cancellation)
                    parser.feed(chunk)
            raise_if_cancelled(cancellation)
            parser.close()
            serializer.verify_complete()
            serializer.flush()
        finally:
            cursor.close()

    def record_pending(
        self,
        ordinal: int,
        prefix: str,
        kind: int,
        tag: str,
        *,
        owner: int | None = None,
        head_category: int | None = None,
    ) -> None:
        row = (ordinal, prefix, kind, tag, owner, head_category)
        if head_category is not None:
            self._connection.execute(_INSERT_PENDING, row)
            return
        held = self._held_places
        held.append(row)
        if len(held) >= _MAX_HELD_PLACES:
            self._spill_places()

    def emit_owner(self, owner: int) -> None:
        held = self._held_places
        if not self._places_spilled:
            # Every waiting body place belongs to the one outermost block that is open.
            rows = [row for row in held if row[4] == owner]
            if len(rows) != len(held):
                held[:] = [row for row in held if row[4] != owner]
            else:
                held.clear()
            rows.sort()
            for row in rows:
                self._emit(row[0], row[1], row[2], row[3])
            return
        self._spill_places()
        connection = self._connection
        self._emit_selected(connection.execute(_SELECT_OWNER, (owner,)))
        connection.execute(_DELETE_OWNER, (owner,))
        self._places_spilled = connection.execute(_ANY_BODY_PENDING).fetchone() is not None

    def emit_head(self) -> None:
        connection = self._connection
        self._emit_selected(connection.execute(_SELECT_HEAD))
        connection.execute(_DELETE_HEAD)

    def emit_direct(self, ordinal: int, prefix: str, kind: int, tag: str) -> None:
        self._emit(ordinal, prefix, kind, tag)

    def _emit_selected(self, cursor: sqlite3.Cursor) -> None:
        try:
            while True:
                rows: list[Any] = cursor.fetchmany(_ROW_BATCH)
                if not rows:
                    return
                for row in rows:
                    self._emit(int(row[0]), str(row[1]), int(row[2]), str(row[3]))
        finally:
            cursor.close()

    def _spill_places(self) -> None:
        held = self._held_places
        if held:
            self._connection.executemany(_INSERT_PENDING, held)
            held.clear()
        self._places_spilled = True

    def _emit(self, ordinal: int, prefix: str, kind: int, tag: str) -> None:
        values = self._mapping_values
        values += (ordinal, prefix + ":" + str(self._unit_index), kind, tag)
        self._unit_index += 1
        if len(values) >= _ROW_BATCH * _MAPPING_WIDTH:
            self._flush_mappings()

    def _flush_mappings(self) -> None:
        values = self._mapping_values
        if values:
            _insert_rows(self._connection, _INSERT_MAPPINGS, "", _MAPPING_WIDTH, values)


def _upsert_replacements(connection: sqlite3.Connection, values: list[object]) -> None:
    _insert_rows(connection, _UPSERT_REPLACEMENTS, _ON_CONFLICT_REPLACE, _REPLACEMENT_WIDTH, values)


def _insert_rows(
    connection: sqlite3.Connection, head: str, tail: str, width: int, values: list[object]
) -> None:
    """Sends the rows of `values`, `width` values a row one after the other, in their order,
    as `head` + a list of rows + `tail`, up to `_ROWS_PER_STATEMENT` rows a statement; empties
    `values`."""
    count = len(values)
    step = width * _ROWS_PER_STATEMENT
    start = 0
    if count >= step:
        # The database module keeps the prepared statement for the next full slice.
        statement = head + _value_rows(width, _ROWS_PER_STATEMENT) + tail
        while count - start >= step:
            connection.execute(statement, values[start : start + step])
            start += step
    if start < count:
        rest = values[start:]
        connection.execute(head + _value_rows(width, len(rest) // width) + tail, rest)
    values.clear()


def _value_rows(width: int, rows: int) -> str:
    row = "(" + ", ".join(["?"] * width) + ")"
    return ", ".join([row] * rows)


def _prepare_spool(connection: sqlite3.Connection) -> None:
    _configure(connection)
    _create_schema(connection)


def _configure(connection: sqlite3.Connection) -> None:
    for pragma in _SPOOL_PRAGMAS:
        connection.execute(pragma)
    row = connection.execute("PRAGMA page_size").fetchone()
    if row is None:
        raise RuntimeError("could not determine SQLite page size")
    limit = max(1, _MAX_SPOOL_BYTES // int(row[0]))
    connection.execute("PRAGMA max_page_count=" + str(limit))


def _create_schema(connection: sqlite3.Connection) -> None:
    for statement in _SCHEMA:
        connection.execute(statement)


# ---------------------------------------------------------------------------------------------
# The first pass


class _HtmlSourceIndexer:
    """Finds the translatable places of the source page with the HTML reader's own functions,
    and hands them to the spool in the order the reader hands out its units."""

    _spool: _HtmlExportSpool
    _source: Path
    _cancellation: threading.Event | None
    _extractor: HtmlExtractor
    _ordinal: int
    _element_stack: list[tuple[Any, int]]
    _open_blocks: list[tuple[Any, int]]
    _block_had_released_children: dict[Any, bool]
    _in_head: bool
    _head_emitted: bool
    encoding: str | None
    declares_encoding: bool

    def __init__(
        self, spool: _HtmlExportSpool, source: Path, cancellation: threading.Event | None
    ) -> None:
        self._spool = spool
        self._source = source
        self._cancellation = cancellation
        self._extractor = HtmlExtractor(str(source))
        self._ordinal = 0
        self._element_stack = []
        self._open_blocks = []
        self._block_had_released_children = {}
        self._in_head = False
        self._head_emitted = False
        self.encoding = None
        self.declares_encoding = False

    def run(self) -> bool:
        cancellation = self._cancellation
        extractor = self._extractor
        label = _source_label(str(self._source))
        with open(self._source, "rb") as stream:
            # The page reaches the parser as it reaches the reader's: scanned against the
            # reader's limits, its encoding settled the same way.
            source = HtmlSource(stream, label)
            self.encoding = source.encoding
            parse: Any = etree.iterparse
            context: Any = parse(
                _CancellationAwareReader(source, cancellation),
                events=("start", "end"),
                html=True,
                recover=True,
                no_network=True,
                huge_tree=False,
                encoding=source.encoding,
            )
            source.stop_when(lambda: _stopped_at_a_limit(context.error_log))
            events: Iterator[tuple[str, Any]] = iter(context)
            while True:
                try:
                    event, element = next(events)
                except StopIteration:
                    break
                except etree.XMLSyntaxError:
                    if self._ordinal != 0:
                        raise
                    break
                raise_if_cancelled(cancellation)
                tag = extractor._tag_name(element)
                if event == "start":
                    self._start(element, tag)
                else:
                    self._end(element, tag)
            # A page the parser cut short at one of its limits is refused, not half numbered.
            _raise_for_parser_limit(context, label)
        if self._element_stack or self._open_blocks:
            raise RuntimeError(_UNBALANCED)
        if not self._head_emitted:
            self._spool.emit_head()
            self._head_emitted = True
        return self._ordinal != 0

    def _start(self, element: Any, tag: str) -> None:
        self._ordinal += 1
        ordinal = self._ordinal
        self._element_stack.append((element, ordinal))
        if tag == "head":
            self._in_head = True
        elif tag == "meta" and self._in_head and not self.declares_encoding:
            # Only in the head, where no translation can stand in for the element.
            self.declares_encoding = bool(_encoding_declaration(element.attrib))
        elif tag == "body" and not self._head_emitted:
            self._spool.emit_head()
            self._head_emitted = True
        if tag in _BLOCK_TAGS:
            self._open_blocks.append((element, ordinal))
            self._block_had_released_children[element] = False

    def _end(self, element: Any, tag: str) -> None:
        stack = self._element_stack
        if not stack or stack[-1][0] is not element:
            raise RuntimeError(_UNBALANCED)
        ordinal = stack.pop()[1]
        extractor = self._extractor
        open_blocks = self._open_blocks
        is_block = tag in _BLOCK_TAGS
        on_top = is_block and bool(open_blocks) and open_blocks[-1][0] is element
        enclosing: Any = None
        if on_top:
            if len(open_blocks) > 1:
                enclosing = open_blocks[-2][0]
        elif open_blocks:
            enclosing = open_blocks[-1][0]
        if tag == "meta" and self._in_head:
            item = extractor._extract_meta_element(element)
            if item is not None and not self._head_emitted:
                self._spool.record_pending(
                    ordinal, _item_prefix(item), _KIND_META, tag, head_category=_HEAD_METADATA
                )
        elif is_block:
            had_released_children: object = self._block_had_released_children.pop(element)
            if not isinstance(had_released_children, bool):
                raise _wrong_type("bool", had_released_children)
            # The reader's own decision and stem, without the unit it would build; a block has
            # inline children exactly when it is of the inline kind.
            kind = self._block_kind(element, had_released_children)
            stem = extractor._block_stem(element, kind == _KIND_BLOCK_INLINE)
            if stem is not None:
                self._record_content(ordinal, stem, kind, tag)
            if not self._in_head and enclosing is None:
                self._spool.emit_owner(ordinal)
        elif tag == "img":
            item = extractor._extract_image(element)
            if item is not None:
                self._record_content(ordinal, _item_prefix(item), _KIND_IMAGE, tag)
        if tag == "head":
            self._in_head = False
            if not self._head_emitted:
                self._spool.emit_head()
                self._head_emitted = True
        if enclosing is not None and tag not in _INLINE_TAGS and element.getparent() is enclosing:
            self._block_had_released_children[enclosing] = True
        extractor._release_element(element, tag, enclosing)
        if on_top:
            open_blocks.pop()

    def _record_content(self, ordinal: int, prefix: str, kind: int, tag: str) -> None:
        spool = self._spool
        if self._in_head:
            if not self._head_emitted:
                spool.record_pending(ordinal, prefix, kind, tag, head_category=_HEAD_CONTENT)
            return
        open_blocks = self._open_blocks
        if not open_blocks:
            spool.emit_direct(ordinal, prefix, kind, tag)
            return
        spool.record_pending(ordinal, prefix, kind, tag, owner=open_blocks[0][1])

    def _block_kind(self, element: Any, had_released_children: bool) -> int:
        if len(element) == 0 and not had_released_children:
            return _KIND_BLOCK_TEXT
        if self._extractor._has_inline_children(element):
            return _KIND_BLOCK_INLINE
        return _KIND_BLOCK_DIRECT


def _item_prefix(item: object) -> str:
    """The unit-id stem of an item of the reader's element functions, checked."""
    if isinstance(item, tuple) and len(item) == 2:
        prefix: object = item[0]
        if isinstance(prefix, str) and isinstance(item[1], Data):
            return prefix
    raise _wrong_type("tuple[str, vemra.data.structure.Data]", item)


# ---------------------------------------------------------------------------------------------
# The second pass


class _OutputFrame:
    tag: str
    suppressed: bool
    translated_kind: int | None

    def __init__(self, tag: str, suppressed: bool, translated_kind: int | None) -> None:
        self.tag = tag
        self.suppressed = suppressed
        self.translated_kind = translated_kind


class _StreamingHtmlSerializer:
    """The target of the second pass's parser: writes the page back out, event by event, with
    each mapped place's translation in it."""

    _destination: _TextWriter
    _mappings: Iterator[Any]
    _cancellation: threading.Event | None
    _target_locale: str | None
    _next_mapping: _Mapping | None
    _ordinal: int
    _frames: list[_OutputFrame]
    _doctype_written: bool
    # The written declaration of the encoding is in the output, or the page's own first one
    # is to become it.
    _encoding_declared: bool
    _declares_encoding: bool
    # A callback has failed: the parser stops, and closes its target on the way out.
    _failed: bool
    # The last pieces of output, handed to the sink together.
    _pieces: list[str]

    def __init__(
        self,
        destination: _TextWriter,
        mappings: Iterator[Any],
        *,
        cancellation: threading.Event | None,
        target_locale: str | None,
        declares_encoding: bool = False,
    ) -> None:
        self._destination = destination
        self._mappings = mappings
        self._cancellation = cancellation
        self._target_locale = target_locale
        self._ordinal = 0
        self._frames = []
        self._doctype_written = False
        self._encoding_declared = declares_encoding
        self._declares_encoding = declares_encoding
        self._failed = False
        self._pieces = []
        self._next_mapping = self._read_mapping()

    def _read_mapping(self) -> _Mapping | None:
        row: Any = next(self._mappings, None)
        if row is None:
            return None
        if not isinstance(row, tuple) or len(row) != 6:
            raise _wrong_type("tuple[int, int, str, str | None, str | None, int | None]", row)
        ordinal: int = row[0]
        kind: int = row[1]
        tag: str = row[2]
        target: str | None = row[3]
        rendered: str | None = row[4]
        return (ordinal, kind, tag, target, rendered)

    def start(self, tag: str | bytes, attributes: Mapping[Any, Any]) -> None:
        self._poll()
        try:
            self._start(tag, attributes)
        except BaseException:
            self._failed = True
            raise

    def end(self, tag: str | bytes) -> None:
        self._poll()
        try:
            self._end(tag)
        except BaseException:
            self._failed = True
            raise

    def data(self, data: str | bytes) -> None:
        self._poll()
        try:
            self._data(data)
        except BaseException:
            self._failed = True
            raise

    def comment(self, comment: str | bytes) -> None:
        self._poll()
        try:
            self._comment(comment)
        except BaseException:
            self._failed = True
            raise

    def pi(self, target: str | bytes, data: str | bytes) -> None:
        self._poll()
        try:
            self._pi(target, data)
        except BaseException:
            self._failed = True
            raise

    def _poll(self) -> None:
        try:
            raise_if_cancelled(self._cancellation)
        except BaseException:
            self._failed = True
            raise

    def _mapping_for(self, ordinal: int, tag: str) -> _Replacement | None:
        mapping = self._next_mapping
        if mapping is None or ordinal < mapping[0]:
            return None
        if mapping[0] < ordinal or mapping[2] != tag:
            raise RuntimeError(_SOURCE_CHANGED_BETWEEN_PASSES)
        self._next_mapping = self._read_mapping()
        return (mapping[1], mapping[3], mapping[4])

    def _start(self, tag: str | bytes, attributes: Mapping[Any, Any]) -> None:
        self._ordinal += 1
        name = _parser_text(tag).lower()
        mapping = self._mapping_for(self._ordinal, name)
        frames = self._frames
        if frames:
            parent = frames[-1]
            parent_kind = parent.translated_kind
            if (
                parent.suppressed
                or parent_kind == _KIND_BLOCK_TEXT
                or (parent_kind == _KIND_BLOCK_INLINE and name in _INLINE_TAGS)
            ):
                frames.append(_OutputFrame(name, True, None))
                return
        if not self._doctype_written:
            self._write(_DOCTYPE)
            self._doctype_written = True
        kind = -1
        target: str | None = None
        rendered: str | None = None
        if mapping is not None:
            kind, target, rendered = mapping
        target_locale = self._target_locale
        values: dict[str, str] | None = None
        if (
            attributes
            or name == "meta"
            or (name == "html" and target_locale)
            or (target is not None and (kind == _KIND_META or kind == _KIND_IMAGE))
        ):
            values = {}
            for key, value in attributes.items():
                values[_parser_text(key)] = "" if value is None else _parser_text(value)
            if name == "html" and target_locale:
                values["lang"] = target_locale
            elif name == "meta":
                declaration = _encoding_declaration(values)
                if declaration and self._declares_encoding:
                    # The page's first declaration becomes the written one; any later one
                    # goes, and with it an element that declared nothing else.
                    self._declares_encoding = False
                    _normalize_html_encoding(values)
                elif declaration:
                    for declaring in declaration:
                        del values[declaring]
                    if not values:
                        frames.append(_OutputFrame(name, True, None))
                        return
            if target is not None:
                if kind == _KIND_META:
                    values["content"] = target
                elif kind == _KIND_IMAGE:
                    values["alt"] = target
        if name == "body" and not self._encoding_declared:
            self._write("<head>" + _CHARSET_META + "</head>")
            self._encoding_declared = True
        if values is None:
            # Most elements: no attribute to write and none to set.
            self._write("<" + name + ">")
        else:
            self._write_start(name, values)
        if name == "head" and not self._encoding_declared:
            self._write(_CHARSET_META)
            self._encoding_declared = True
        translated_kind: int | None = None
        if target is not None and (
            kind == _KIND_BLOCK_TEXT or kind == _KIND_BLOCK_DIRECT or kind == _KIND_BLOCK_INLINE
        ):
            self._write(rendered if rendered is not None else _escape(target))
            translated_kind = kind
        frames.append(_OutputFrame(name, False, translated_kind))

    def _end(self, tag: str | bytes) -> None:
        name = _parser_text(tag).lower()
        frames = self._frames
        if not frames:
            raise RuntimeError(_UNBALANCED)
        frame = frames.pop()
        if frame.tag != name:
            raise RuntimeError(_UNBALANCED)
        if not frame.suppressed and name not in _VOID_TAGS:
            self._write("</" + name + ">")

    def _data(self, data: str | bytes) -> None:
        text = _parser_text(data)
        if not text or self._dropped():
            return
        frames = self._frames
        if frames and frames[-1].tag in _RAW_TEXT_TAGS:
            self._write(text)
        else:
            self._write(_escape_text(text))

    def _comment(self, comment: str | bytes) -> None:
        if self._dropped():
            return
        text = _parser_text(comment).replace("--", "- -")
        if text.endswith("-"):
            text += " "
        self._write("<!--" + text + "-->")

    def _pi(self, target: str | bytes, data: str | bytes) -> None:
        if self._dropped():
            return
        name = _parser_text(target).replace("?>", "? >")
        text = _parser_text(data).replace("?>", "? >")
        self._write("<?" + name + " " + text + "?>")

    def doctype(self, _name: object, _public_id: object, _system_id: object) -> None:
        self._poll()
        if not self._doctype_written:
            self._write(_DOCTYPE)
            self._doctype_written = True

    def close(self) -> None:
        # lxml also closes its target when a callback failed; that failure is the one reported.
        if self._frames and not self._failed:
            raise RuntimeError(_UNBALANCED)

    def verify_complete(self) -> None:
        if self._next_mapping is not None:
            raise RuntimeError(_SOURCE_CHANGED_BETWEEN_PASSES)

    def _dropped(self) -> bool:
        """Whether the content now arriving stands where a translation or nothing is written."""
        frames = self._frames
        if not frames:
            return False
        frame = frames[-1]
        return frame.suppressed or frame.translated_kind is not None

    def _write_start(self, tag: str, attributes: dict[str, str]) -> None:
        if not attributes:
            self._write("<" + tag + ">")
            return
        pieces = ["<", tag]
        for name, value in attributes.items():
            pieces += (" ", name, '="', _escape(value), '"')
        pieces.append(">")
        self._write("".join(pieces))

    def _write(self, value: str) -> None:
        pieces = self._pieces
        pieces.append(value)
        if len(pieces) >= _WRITE_BATCH:
            self.flush()

    def flush(self) -> None:
        """Hands the pieces written so far to the sink."""
        pieces = self._pieces
        if pieces:
            self._destination.write("".join(pieces))
            pieces.clear()


# ---------------------------------------------------------------------------------------------
# The minimal page


def _export_minimal(
    document: Structure, output: Path, cancellation: threading.Event | None
) -> None:
    """A page of the units alone: head metadata in the head, one element per block unit in the
    body. Both halves are buffered in temporary files, so the units are read once."""
    target_locale = document.target_locale
    language = target_locale if target_locale else document.source_locale
    items = iter(_iter_items(document))
    # The buffers hold the page on its way out: their failures are the output's too.
    with _naming_output(output):
        head_buffer: IO[str] | None = None
        body_buffer: IO[str] | None = None
        try:
            head_buffer = _text_buffer()
            body_buffer = _text_buffer()
            try:
                for item in items:
                    raise_if_cancelled(cancellation)
                    unit_id, unit = _unit_item(item)
                    target = unit.target
                    text = target if target is not None else unit.source
                    if "meta." in unit_id:
                        meta_name: object = unit.extensions.get("meta_name", "")
                        if not isinstance(meta_name, str):
                            raise _wrong_type("str", meta_name)
                        head_buffer.write(
                            '<meta name="'
                            + _escape(meta_name)
                            + '" content="'
                            + _escape(text)
                            + '">\n'
                        )
                    elif "img.alt" in unit_id:
                        continue
                    else:
                        tag = _extract_tag_from_id(unit_id)
                        tags = unit.tags
                        if tags is not None and tags.source_parts:
                            content = _rebuild_inline(unit, target is not None)
                        else:
                            content = _escape(text)
                        body_buffer.write("<" + tag + ">" + content + "</" + tag + ">\n")
            finally:
                _close_iterator(items)
            head_buffer.seek(0)
            body_buffer.seek(0)
            with atomic_output_path(
                output, "w", cancellation=cancellation, encoding="utf-8", newline="\n"
            ) as stream:
                writer = cast(TextIO, stream)
                writer.write(
                    _DOCTYPE
                    + '\n<html lang="'
                    + _escape(language)
                    + '">\n<head>\n'
                    + _CHARSET_META
                    + "\n"
                )
                _copy_text(head_buffer, writer, cancellation)
                writer.write("</head>\n<body>\n")
                _copy_text(body_buffer, writer, cancellation)
                writer.write("</body>\n</html>")
        finally:
            if head_buffer is not None:
                head_buffer.close()
            if body_buffer is not None:
                body_buffer.close()


def _text_buffer() -> IO[str]:
    return tempfile.TemporaryFile("w+", encoding="utf-8", newline="")


def _extract_tag_from_id(unit_id: str) -> str:
    """The element a block unit is written as: the id's second field when that names one of
    the plain flow and phrasing elements, else "p"."""
    fields = unit_id.split(":")
    if len(fields) < 2:
        return "p"
    name = fields[1]
    # ASCII first: a few other letters lower-case to ASCII ones ("\u212a" to "k").
    if not name.isascii() or name.lower() not in _PLAIN_ELEMENT_NAMES:
        return "p"
    return name
