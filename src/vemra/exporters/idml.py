"""IDML export: a document's translations written into copies of a source IDML package.

The source package is copied member by member; only its story members are rewritten, each in
one streaming pass, with the translated text in the Content elements of their paragraphs, and
every other member is copied with its content unchanged. A document that lists target locales
and selects none gets one package per locale in a directory; any other gets one package.

The units are read once, before any package is written: each translated paragraph becomes a
replacement plan, keyed by output, story member, numbering and paragraph index, in a temporary
SQLite database, and each story is then rewritten from its plans in paragraph order. The
paragraph index of a plan is the one the IDML reader gave the unit, so a rewrite numbers
paragraph ranges exactly as the reader does: in the order their ends are met, counting only
the ranges the reader takes a unit from, each judged as the reader sees it, its nested ranges
emptied, and those whose text is all XML-tagged apart from the others.

A translation is placed over the paragraph's character ranges (those inside XMLElement
children too) with its line feeds on the paragraph's Br elements: each stretch of text between
two breaks goes into the Content elements between them, so every break stays one break.

Packages come from outside: the ZIP directory is checked against the reader's limits before
anything is spooled or written, members are read and written through byte-capped streams, and
every output goes through atomic output, so a refused or cancelled export leaves each output
path as it was.
"""

from __future__ import annotations

import copy
import io
import itertools
import json
import tempfile
import threading
import zipfile
from collections.abc import Callable, Iterator
from dataclasses import dataclass
from pathlib import Path
from typing import IO, TYPE_CHECKING, Any, Final, Protocol, TypeAlias, cast, final

from lxml import etree

from vemra._api import native_attribute
from vemra.core.checks import wrong_type as _wrong_type
from vemra.data.structure import (
    BaseStructure,
    CodePart,
    Data,
    StreamingStructure,
    TargetData,
    TextPart,
)
from vemra.data.targets import _clone_for_target
from vemra.export_projection import (
    _close_iterator,
    _iter_items,
    _prepare_export_unit,
    _unit_item,
)
from vemra.format_detection import _without_zip64_extra
from vemra.io.atomic import (
    AsyncExportCancelled,
    _close_spool_database,
    _open_spool_database,
    atomic_output_path,
    raise_if_cancelled,
    run_cancellable_export,
)
from vemra.io.filenames import FILENAME_COLLISION, LocaleFilenameError, locale_output_names
from vemra.parsers.idml.extraction import _MAX_COMPRESSED_BYTES as _MAX_COMPRESSED_BYTES
from vemra.parsers.idml.extraction import _MAX_COMPRESSION_RATIO as _MAX_COMPRESSION_RATIO
from vemra.parsers.idml.extraction import _MAX_MEMBER_BYTES as _MAX_MEMBER_BYTES
from vemra.parsers.idml.extraction import _MAX_MEMBER_NAME_BYTES as _MAX_MEMBER_NAME_BYTES
from vemra.parsers.idml.extraction import _MAX_STORY_BYTES as _MAX_STORY_BYTES
from vemra.parsers.idml.extraction import _MAX_UNCOMPRESSED_BYTES as _MAX_UNCOMPRESSED_BYTES
from vemra.parsers.idml.extraction import _MAX_ZIP_ENTRIES as _MAX_ZIP_ENTRIES
from vemra.parsers.idml.extraction import _NUMBERED as _NUMBERED
from vemra.parsers.idml.extraction import _TAGGED_ONLY as _TAGGED_ONLY
from vemra.parsers.idml.extraction import (
    _bounded_read,
    _character_ranges,
    _check_entry_count,
    _EntityReference,
    _is_story,
    _package_entries,
    _paragraph_numbering,
    _story_name,
    _validate_member_name,
)
from vemra.parsers.tmx.xml_utils import local_name
from vemra.placeholders import literalize_data, resolve_data

# The spool database is opened by the first call that needs one.
if TYPE_CHECKING:
    import sqlite3

__all__ = ["export_idml", "export_idml_async"]

Structure: TypeAlias = BaseStructure | StreamingStructure
_Outputs: TypeAlias = tuple[tuple[str, Path], ...]

_COPY_BUFFER_BYTES: Final = 1048576
_MAX_OUTPUT_STORY_BYTES: Final = 1073741824
_MAX_TRANSLATION_UNITS: Final = 10000000
_MAX_TARGET_LOCALES: Final = 256
_MAX_UNIT_ID_BYTES: Final = 4096
_MAX_SPOOL_BYTES: Final = 4294967296
_SINGLE_TARGET_KEY: Final = ""

# The runtime's archive writer would switch to ZIP64 itself only somewhat later; a copied
# member this large gets it from the start, so that its sizes always fit.
_FORCE_ZIP64_BYTES: Final = 2000000000
_WORKING_DIRECTORY_PREFIX: Final = "vemra-idml-export-"
_SPOOL_FILENAME: Final = "replacements.sqlite3"
_STAGED_SOURCE: Final = "source.idml"
_OUTPUT_SUFFIX: Final = ".idml"
_STORY_PATH_LABEL: Final = "IDML translation story path"
_PARAGRAPH: Final = "ParagraphStyleRange"
_CONTENT: Final = "Content"
_PARAGRAPH_TAG: Final = "{*}ParagraphStyleRange"
_CONTENT_TAG: Final = "{*}Content"
_BREAK: Final = "Br"
_BREAK_TAG: Final = "{*}Br"
_STYLE_ATTRIBUTE: Final = "AppliedCharacterStyle"
_DEFAULT_CHARACTER_STYLE: Final = "CharacterStyle/$ID/[No character style]"
_STORY_EVENTS: Final = ("start", "end", "comment", "pi")
_PLAN_TYPE: Final = "vemra.exporters.idml._ReplacementPlan or None"
_COMPRESSED_LIMIT: Final = "IDML package exceeds its compressed size limit"
_BAD_SPOOL_DATA: Final = "invalid IDML replacement spool data"
# Plan rows handed to the native rewrite at a time, and plans inserted into the spool at a time.
_PLAN_BATCH: Final = 512
_SPOOL_BATCH: Final = 1024

# The spool: settings first (no journal, no syncing: it lives for one call), then the page cap
# and the one table, clustered by its key so that a story's plans are one ordered range scan.
_SPOOL_SETTINGS: Final = (
    "PRAGMA journal_mode = OFF",
    "PRAGMA synchronous = OFF",
    "PRAGMA temp_store = FILE",
)
_CREATE_TABLE: Final = (
    "CREATE TABLE replacements ("
    "locale TEXT NOT NULL, "
    "story TEXT NOT NULL, "
    "numbering TEXT NOT NULL, "
    "paragraph_index INTEGER NOT NULL, "
    "target_text TEXT NOT NULL, "
    "range_texts TEXT, "
    "plain_text TEXT, "
    "PRIMARY KEY (locale, story, numbering, paragraph_index)"
    ") WITHOUT ROWID"
)
_INSERT_PLAN: Final = (
    "INSERT OR REPLACE INTO replacements "
    "(locale, story, numbering, paragraph_index, target_text, range_texts, plain_text) "
    "VALUES (?, ?, ?, ?, ?, ?, ?)"
)
_HAS_STORY: Final = "SELECT 1 FROM replacements WHERE locale = ? AND story = ? LIMIT 1"
_SELECT_STORY: Final = (
    "SELECT paragraph_index, target_text, range_texts, plain_text FROM replacements "
    "WHERE locale = ? AND story = ? AND numbering = ? ORDER BY paragraph_index ASC"
)
# The same rows with their texts as stored: the native rewrite takes UTF-8 as it is.
_SELECT_STORY_BYTES: Final = (
    "SELECT paragraph_index, CAST(target_text AS BLOB), range_texts, "
    "CAST(plain_text AS BLOB) FROM replacements "
    "WHERE locale = ? AND story = ? AND numbering = ? ORDER BY paragraph_index ASC"
)


class _BinaryReader(Protocol):
    def read(self, size: int = -1) -> bytes: ...


class _BinaryWriter(Protocol):
    def write(self, data: bytes) -> int: ...


class _ClosableIterator(Protocol):
    """An iterator that may also be closed; whoever stops reading one closes it."""

    def __iter__(self) -> Any: ...

    def __next__(self) -> Any: ...

    def close(self) -> None: ...


# ---------------------------------------------------------------------------------------------
# Entry points and outputs


def export_idml(
    document: Structure, filepath: Any, source_idml: Any, *, resolve_placeholders: bool = True
) -> None:
    """Writes the translations of `document` into a copy of the IDML package `source_idml`:
    one package at `filepath`, or one per target locale in the directory `filepath`."""
    _export_idml(
        document,
        filepath,
        source_idml,
        resolve_placeholders=resolve_placeholders,
        cancellation=None,
    )


async def export_idml_async(
    document: Structure, filepath: Any, source_idml: Any, *, resolve_placeholders: bool = True
) -> None:
    """`export_idml` on a worker thread; cancelling the awaiting task stops it at the next
    check, waits until it has stopped, and then raises `CancelledError`."""

    def worker(cancellation: threading.Event) -> None:
        _export_idml(
            document,
            filepath,
            source_idml,
            resolve_placeholders=resolve_placeholders,
            cancellation=cancellation,
        )

    await run_cancellable_export(worker)


def _export_idml(
    document: Structure,
    filepath: Any,
    source_idml: Any,
    *,
    resolve_placeholders: bool,
    cancellation: threading.Event | None,
) -> None:
    """Checks the package, spools the plans, then writes each output in turn; the spool, the
    archive and the working directory are released in that order on every exit."""
    output_path = Path(filepath)
    source_path = Path(source_idml)
    outputs = _resolve_outputs(document, output_path)
    keys = tuple([output[0] for output in outputs])
    # The spool's own directory is the call's working directory: the staged copy goes there.
    store = _ReplacementStore()
    handle: IO[bytes] | None = None
    archive: zipfile.ZipFile | None = None
    failed = True
    try:
        package = _stage_in_place_source(source_path, outputs, store.directory, cancellation)
        try:
            handle, archive = _open_package(package)
            infos = _preflight_package(package, archive)
        except AsyncExportCancelled:
            raise
        except Exception as error:
            _note_package(error, source_path)
            raise
        _spool_replacements(
            document,
            store,
            keys,
            resolve_placeholders=resolve_placeholders,
            cancellation=cancellation,
        )
        raise_if_cancelled(cancellation)
        for key, path in outputs:
            raise_if_cancelled(cancellation)
            try:
                _write_package(archive, infos, path, store, key, cancellation)
            except AsyncExportCancelled:
                raise
            except Exception as error:
                _note_package(error, source_path)
                raise
        failed = False
    finally:
        try:
            store.close()
        finally:
            try:
                if archive is not None:
                    archive.close()
                if handle is not None:
                    handle.close()
            finally:
                store.remove(quiet=failed)


def _note_package(error: Exception, source_path: Path) -> None:
    """Names the source package on an error of reading it or writing from it: the ZIP and XML
    libraries' own errors pass on as they are, and name neither the package nor the member."""
    error.add_note("IDML package: " + str(source_path))


def _open_package(path: Path) -> tuple[IO[bytes], zipfile.ZipFile]:
    """The package opened for reading, its entries counted from the directory itself before
    the archive reader loads a record for each of them."""
    if path.stat().st_size > _MAX_COMPRESSED_BYTES:
        raise ValueError(_COMPRESSED_LIMIT)
    handle = path.open("rb")
    try:
        _check_entry_count(handle)
        handle.seek(0)
        archive = zipfile.ZipFile(handle)
    except BaseException:
        handle.close()
        raise
    return handle, archive


def _resolve_outputs(document: Structure, output_path: Path) -> _Outputs:
    """One output at `output_path`, or one package per target locale in that directory."""
    if document.target_locale is not None or not document.target_locales:
        return ((_SINGLE_TARGET_KEY, output_path),)
    if output_path.suffix:
        raise ValueError("IDML export needs a selected target locale for a single output path")
    locales = document.target_locales
    if len(locales) > _MAX_TARGET_LOCALES:
        raise ValueError(_too_many_locales())
    try:
        names = locale_output_names(tuple(dict.fromkeys(locales)), suffix=_OUTPUT_SUFFIX)
    except LocaleFilenameError as error:
        if error.reason == FILENAME_COLLISION:
            raise ValueError("IDML target locales produce colliding output filenames") from error
        raise ValueError("unsafe IDML target locale filename: " + repr(error.locale)) from error
    return tuple([(locale, output_path / name) for locale, name in names])


def _too_many_locales() -> str:
    return "IDML export supports at most " + str(_MAX_TARGET_LOCALES) + " target locales"


def _stage_in_place_source(
    source_path: Path,
    outputs: _Outputs,
    temporary_directory: Path,
    cancellation: threading.Event | None,
) -> Path:
    """The package to read: the source itself, or a copy of it in the working directory when
    an output is the source file (also through another path or a symbolic link)."""
    resolved = source_path.resolve()
    if not any(output[1].resolve() == resolved for output in outputs):
        return source_path
    if source_path.stat().st_size > _MAX_COMPRESSED_BYTES:
        raise ValueError(_COMPRESSED_LIMIT)
    staged = temporary_directory / _STAGED_SOURCE
    with source_path.open("rb") as source, staged.open("xb") as copied:
        total = 0
        while True:
            raise_if_cancelled(cancellation)
            chunk = source.read(_COPY_BUFFER_BYTES)
            if not chunk:
                break
            total += len(chunk)
            if total > _MAX_COMPRESSED_BYTES:
                raise ValueError(_COMPRESSED_LIMIT)
            copied.write(chunk)
    return staged


# ---------------------------------------------------------------------------------------------
# Limits and shared helpers


@final
class _BoundedReader:
    """A package member as a parser reads it: at most one byte beyond `_limit` is ever asked
    of the stream, and reading past the limit is an error; every read is a cancellation
    point. Shared with the workbook regeneration of `vemra.exporters.regen`."""

    _stream: _BinaryReader
    _limit: int
    _label: str
    _cancellation: threading.Event | None
    bytes_read: int

    def __init__(
        self,
        stream: _BinaryReader,
        limit: int,
        label: str,
        cancellation: threading.Event | None,
    ) -> None:
        self._stream = stream
        self._limit = limit
        self._label = label
        self._cancellation = cancellation
        self.bytes_read = 0

    def read(self, size: int = -1) -> bytes:
        raise_if_cancelled(self._cancellation)
        chunk = _bounded_read(self._stream, size, self._limit, self.bytes_read)
        self.bytes_read += len(chunk)
        if self.bytes_read > self._limit:
            raise ValueError(self._label + " exceeds its decompression limit")
        return chunk


@final
class _BoundedWriter:
    """A member as the story serialiser writes it: a write that would pass `_limit` is
    refused whole; every write is a cancellation point."""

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

    def write(self, data: bytes) -> int:
        raise_if_cancelled(self._cancellation)
        if self.bytes_written + len(data) > self._limit:
            raise ValueError(self._label + " exceeds its output limit")
        count = self._stream.write(data)
        self.bytes_written += count
        return count


def _tagged_replacement_texts(unit: Data) -> tuple[dict[str, str], str | None]:
    """The target of a unit cut at its character-style codes: the text of each styled range
    by the pair id of its codes, which tells the ranges apart as the reader numbered them (by
    style for codes without one, a style met twice keeping its last text; nested ranges
    flattened), and the text outside every range, or None when there is none."""
    tags = unit.tags
    range_texts: dict[str, str] = {}
    if tags is None:
        return range_texts, None
    tag_map = tags.target_tag_map
    style: str | None = None
    pieces: list[str] = []
    plain: list[str] = []
    for part in tags.target_parts:
        if isinstance(part, TextPart):
            if style is not None:
                pieces.append(part.value)
            else:
                plain.append(part.value)
        elif isinstance(part, CodePart):
            tie = tag_map.get(part.ref)
            if tie is None:
                continue
            kind: str = tie.type.value
            if kind.endswith(".open"):
                if style is not None:
                    range_texts[style] = "".join(pieces)
                    pieces = []
                value: object = tie.attributes.get("style", "")
                if not isinstance(value, str):
                    raise _wrong_type("str", value)
                pair_id: object = tie.pair_id
                if pair_id is not None and not isinstance(pair_id, str):
                    raise _wrong_type("str or None", pair_id)
                style = pair_id or value
            elif kind.endswith(".close"):
                if style is not None:
                    range_texts[style] = "".join(pieces)
                    pieces = []
                style = None
        else:
            raise _wrong_type(
                "union[vemra.data.structure.TextPart, vemra.data.structure.CodePart]", part
            )
    if style is not None:
        range_texts[style] = "".join(pieces)
    return range_texts, ("".join(plain) if plain else None)


# ---------------------------------------------------------------------------------------------
# The replacement spool


@dataclass(frozen=True, slots=True)
class _ReplacementPlan:
    """One translated paragraph of one output: its index in its story as the reader numbers
    it, the whole target text, and for a target with inline parts its text per character
    style and outside every style."""

    paragraph_index: int
    target_text: str
    range_texts: dict[str, str] | None
    plain_text: str | None


def _configure_spool(connection: sqlite3.Connection) -> None:
    """Caps the spool file at `_MAX_SPOOL_BYTES` of pages and creates its table."""
    row = connection.execute("PRAGMA page_size").fetchone()
    if row is None:
        raise RuntimeError("could not determine SQLite page size")
    page_size = int(row[0])
    pages = max(_MAX_SPOOL_BYTES // page_size, 1)
    connection.execute("PRAGMA max_page_count = " + str(pages))
    connection.execute(_CREATE_TABLE)


@final
class _ReplacementStore:
    """The plans of one export in a SQLite file of the call's working directory: written in
    one transaction, then read story by story once per output."""

    _connection: sqlite3.Connection
    _directory: tempfile.TemporaryDirectory[str]
    # Plans put and not yet inserted: they go in a batch at a time.
    _pending: list[tuple[str, str, str, int, str, str | None, str | None]]

    def __init__(self) -> None:
        self._pending = []
        self._directory, self._connection = _open_spool_database(
            _WORKING_DIRECTORY_PREFIX, _SPOOL_FILENAME, _SPOOL_SETTINGS, fill=_configure_spool
        )

    @property
    def directory(self) -> Path:
        """The working directory, which holds the spool file and any staged source."""
        return Path(self._directory.name)

    def put(
        self, locale: str, story: str, plan: _ReplacementPlan, numbering: str = _NUMBERED
    ) -> None:
        range_texts = plan.range_texts
        encoded: str | None = None
        if range_texts is not None:
            encoded = json.dumps(range_texts, separators=(",", ":"), ensure_ascii=False)
        pending = self._pending
        pending.append(
            (
                locale,
                story,
                numbering,
                plan.paragraph_index,
                plan.target_text,
                encoded,
                plan.plain_text,
            )
        )
        if len(pending) >= _SPOOL_BATCH:
            self._insert_pending()

    def _insert_pending(self) -> None:
        """Inserts the plans put since the last insert, in the order they were put."""
        pending = self._pending
        if pending:
            self._pending = []
            self._connection.executemany(_INSERT_PLAN, pending)

    def finish(self) -> None:
        self._insert_pending()
        self._connection.commit()

    def rollback(self) -> None:
        self._pending = []
        self._connection.rollback()

    def has_story(self, locale: str, story: str) -> bool:
        self._insert_pending()
        row = self._connection.execute(_HAS_STORY, (locale, story)).fetchone()
        return row is not None

    def iter_story(
        self, locale: str, story: str, numbering: str = _NUMBERED
    ) -> Iterator[_ReplacementPlan]:
        """The plans of one story for one output and numbering in paragraph order, read
        lazily; the query's cursor is closed however the iteration ends."""
        self._insert_pending()
        return _decoded_plans(self._connection.execute(_SELECT_STORY, (locale, story, numbering)))

    def story_rows(self, locale: str, story: str, numbering: str = _NUMBERED) -> Iterator[Any]:
        """The rows of `iter_story` for the native rewrite, their texts as the UTF-8 bytes
        stored, for the caller to close."""
        self._insert_pending()
        return self._connection.execute(_SELECT_STORY_BYTES, (locale, story, numbering))

    def close(self) -> None:
        self._connection.close()

    def remove(self, *, quiet: bool) -> None:
        """Removes the working directory with everything in it (the connection is closed
        first, again if need be); `quiet` keeps a failure of the removal from replacing an
        error already leaving."""
        _close_spool_database(self._connection, self._directory, quiet_removal=quiet)


def _decoded_plans(cursor: Iterator[Any]) -> Iterator[_ReplacementPlan]:
    """The plans of a story's rows; the cursor is closed however the iteration ends."""
    try:
        for row in cursor:
            range_texts: object = row[2]
            plain_text: object = row[3]
            if range_texts is not None and not isinstance(range_texts, str):
                raise _wrong_type("str or None", range_texts)
            if plain_text is not None and not isinstance(plain_text, str):
                raise _wrong_type("str or None", plain_text)
            yield _ReplacementPlan(
                int(row[0]), str(row[1]), _decode_range_texts(range_texts), plain_text
            )
    finally:
        _close_iterator(cursor)


@final
class _PlanRows:
    """One story's plans for the native rewrite, a batch of rows at a time as they are
    stored, their range texts decoded; the native pass checks the rest, and leaves rows of
    any other shape to the lxml pass, whose cursor reports them."""

    _rows: Iterator[Any]

    def __init__(self, rows: Iterator[Any]) -> None:
        self._rows = rows

    def batch(self) -> list[Any]:
        return [
            row if row[2] is None else (row[0], row[1], json.loads(row[2]), row[3])
            for row in itertools.islice(self._rows, _PLAN_BATCH)
        ]

    def close(self) -> None:
        _close_iterator(self._rows)


def _decode_range_texts(value: str | None) -> dict[str, str] | None:
    if value is None:
        return None
    decoded: object = json.loads(value)
    if not isinstance(decoded, dict):
        raise ValueError(_BAD_SPOOL_DATA)
    result: dict[str, str] = {}
    for key, text in decoded.items():
        if not isinstance(key, str) or not isinstance(text, str):
            raise ValueError(_BAD_SPOOL_DATA)
        result[key] = text
    return result


def _next_plan(plans: Iterator[Any]) -> _ReplacementPlan | None:
    plan: object = next(plans, None)
    if plan is None or isinstance(plan, _ReplacementPlan):
        return plan
    raise _wrong_type(_PLAN_TYPE, plan)


@final
class _PlanCursor:
    """One story's plans read forward: at most one plan ahead of the rewrite. The plans of
    the paragraphs whose text is all XML-tagged, when given, come from a cursor of their own,
    which also counts those paragraphs."""

    _plans: Iterator[Any]
    _current: _ReplacementPlan | None
    _tagged: _PlanCursor | None
    _tagged_index: int

    def __init__(self, plans: Iterator[Any], tagged: Iterator[Any] | None = None) -> None:
        self._plans = plans
        self._tagged = None
        self._tagged_index = 0
        self._current = _next_plan(plans)
        if tagged is not None:
            self._tagged = _PlanCursor(tagged)

    def take_tagged(self) -> _ReplacementPlan | None:
        """The plan of the next paragraph whose text is all XML-tagged, or None."""
        index = self._tagged_index
        self._tagged_index = index + 1
        tagged = self._tagged
        return None if tagged is None else tagged.take(index)

    def take(self, paragraph_index: int) -> _ReplacementPlan | None:
        """The plan of `paragraph_index`, or None; plans of smaller indexes are dropped."""
        current = self._current
        while current is not None and current.paragraph_index < paragraph_index:
            current = _next_plan(self._plans)
        self._current = current
        if current is None or current.paragraph_index != paragraph_index:
            return None
        self._current = _next_plan(self._plans)
        return current

    def close(self) -> None:
        try:
            _close_iterator(self._plans)
        finally:
            if self._tagged is not None:
                self._tagged.close()


def _spool_replacements(
    document: Structure,
    store: _ReplacementStore,
    locale_keys: tuple[str, ...],
    *,
    resolve_placeholders: bool,
    cancellation: threading.Event | None,
) -> None:
    """One pass over the units: a plan per translated paragraph and output key, committed at
    the end or rolled back on any failure; the item source is closed on every path."""
    items = iter(_iter_items(document))
    per_locale = locale_keys != (_SINGLE_TARGET_KEY,)
    declared_locales = document.target_locales
    if len(declared_locales) > _MAX_TARGET_LOCALES:
        raise ValueError(_too_many_locales())
    declared = tuple(dict.fromkeys(declared_locales))
    sole_locale = declared[0] if len(declared) == 1 else None
    counted = 0
    # Units of one story come together: its path is checked, and its ids' prefixes made,
    # when it changes.
    checked_story = ""
    numbered_prefix = ""
    tagged_prefix = ""
    try:
        try:
            for item in items:
                unit_id, unit = _unit_item(item)
                raise_if_cancelled(cancellation)
                counted += 1
                if counted > _MAX_TRANSLATION_UNITS:
                    raise ValueError(
                        "IDML export exceeds " + str(_MAX_TRANSLATION_UNITS) + " translation units"
                    )
                if len(unit_id.encode("utf-8")) > _MAX_UNIT_ID_BYTES:
                    raise ValueError("IDML translation unit ID exceeds its size limit")
                story: object = unit.extensions.get("story", "")
                if not isinstance(story, str):
                    raise _wrong_type("str", story)
                if not story:
                    continue
                if story != checked_story:
                    _validate_member_name(story, _STORY_PATH_LABEL)
                    checked_story = story
                    story_name = _story_name(story)
                    numbered_prefix = story_name + _NUMBERED
                    tagged_prefix = story_name + _TAGGED_ONLY
                numbering = _NUMBERED
                paragraph_index = _ordinal(unit_id, numbered_prefix)
                if paragraph_index is None:
                    numbering = _TAGGED_ONLY
                    paragraph_index = _ordinal(unit_id, tagged_prefix)
                if paragraph_index is None:
                    continue
                for key in locale_keys:
                    chosen = unit
                    if per_locale:
                        selected: object = unit.targets.get(key)
                        if selected is not None and not isinstance(selected, TargetData):
                            raise _wrong_type("vemra.data.structure.TargetData", selected)
                        keep_legacy = (
                            unit.target is not None
                            and sole_locale is not None
                            and key == sole_locale
                        )
                        chosen = _clone_for_target(unit, selected, keep_legacy=keep_legacy)
                    if not chosen.target:
                        continue
                    prepared = _prepare_export_unit(
                        unit_id, chosen, resolve_placeholders=resolve_placeholders
                    )
                    plan = _replacement_plan(paragraph_index, prepared)
                    store.put(key, story, plan, numbering)
            store.finish()
        except BaseException:
            store.rollback()
            raise
    finally:
        _close_iterator(items)


def _paragraph_index(unit_id: str, story: str, numbering: str = _NUMBERED) -> int | None:
    """The paragraph ordinal of a reader unit id of `story` (its name, the numbering's marker,
    decimal digits), or None for an id of another form or an ordinal at or past the unit
    limit."""
    return _ordinal(unit_id, _story_name(story) + numbering)


def _ordinal(unit_id: str, prefix: str) -> int | None:
    """The ordinal of `_paragraph_index` after the id's story prefix and marker."""
    if not unit_id.startswith(prefix):
        return None
    digits = unit_id[len(prefix) :]
    if not digits:
        return None
    for character in digits:
        if character < "0" or character > "9":
            return None
    significant = digits.lstrip("0")
    # Far past the limit either way; the decimal conversion of very long digit runs is refused.
    if len(significant) > len(str(_MAX_TRANSLATION_UNITS)):
        return None
    value = int(digits)
    return value if value < _MAX_TRANSLATION_UNITS else None


def _replacement_plan(paragraph_index: int, unit: Data) -> _ReplacementPlan:
    target_text = unit.target or ""
    tags = unit.tags
    if tags is not None and tags.target_parts:
        range_texts, plain_text = _tagged_replacement_texts(unit)
        return _ReplacementPlan(paragraph_index, target_text, range_texts, plain_text)
    return _ReplacementPlan(paragraph_index, target_text, None, None)


# ---------------------------------------------------------------------------------------------
# Package preflight and copy


def _preflight_package(source_path: Path, source: zipfile.ZipFile) -> tuple[zipfile.ZipInfo, ...]:
    """Every entry of the source package in directory order, once the directory has passed
    the limits and the member-name rule (the IDML reader's own checks)."""
    return _package_entries(source_path, source)


def _write_package(
    source: zipfile.ZipFile,
    infos: tuple[zipfile.ZipInfo, ...],
    output_path: Path,
    store: _ReplacementStore,
    locale: str,
    cancellation: threading.Event | None,
) -> None:
    """One output package: the source's entries in directory order, the stories with plans
    for `locale` rewritten and every other entry copied, committed only when whole."""
    with atomic_output_path(output_path, "w+b", cancellation=cancellation) as stream:
        with zipfile.ZipFile(cast(IO[bytes], stream), "w", allowZip64=True) as target:
            target.comment = source.comment
            for info in infos:
                raise_if_cancelled(cancellation)
                name = info.filename
                story = _is_story(name)
                try:
                    if story and store.has_story(locale, name):
                        _rewrite_story_member(source, target, info, store, locale, cancellation)
                    else:
                        _copy_member(source, target, info, cancellation)
                except AsyncExportCancelled:
                    raise
                except Exception as error:
                    error.add_note(("IDML story: " if story else "IDML member: ") + name)
                    raise


def _output_record(info: zipfile.ZipInfo) -> zipfile.ZipInfo:
    """A copy of a source record for the output (name, time, method, attributes, extra field
    and comment), without the ZIP64 block that the writer adds afresh; the source's record
    stays as it was for the next output."""
    record = copy.copy(info)
    record.extra = _without_zip64_extra(info.extra)
    return record


def _copy_member(
    source: zipfile.ZipFile,
    target: zipfile.ZipFile,
    info: zipfile.ZipInfo,
    cancellation: threading.Event | None,
) -> None:
    """Copies one entry, decompressed and compressed again with its own method, a chunk at a
    time; data longer or shorter than the record declares is refused."""
    record = _output_record(info)
    if info.is_dir():
        target.writestr(record, b"")
        return
    name = info.filename
    declared = info.file_size
    with (
        source.open(info) as member,
        target.open(record, "w", force_zip64=declared >= _FORCE_ZIP64_BYTES) as output,
    ):
        copied = 0
        while True:
            raise_if_cancelled(cancellation)
            chunk = member.read(_COPY_BUFFER_BYTES)
            if not chunk:
                break
            copied += len(chunk)
            if copied > declared or copied > _MAX_MEMBER_BYTES:
                raise ValueError("IDML ZIP entry exceeds its declared size: " + name)
            output.write(chunk)
        if copied != declared:
            raise ValueError("IDML ZIP entry size does not match its directory record: " + name)


# ---------------------------------------------------------------------------------------------
# The story rewrite


def _rewrite_story_member(
    source: zipfile.ZipFile,
    target: zipfile.ZipFile,
    info: zipfile.ZipInfo,
    store: _ReplacementStore,
    locale: str,
    cancellation: threading.Event | None,
) -> None:
    """Rewrites one story entry from its plans for `locale`, through byte-capped streams."""
    record = _output_record(info)
    name = info.filename
    limit = min(info.file_size, _MAX_STORY_BYTES)
    with target.open(record, "w") as output:
        bytes_read = _rewrite_story(
            lambda: source.open(info),
            output,
            limit,
            name,
            lambda numbering: store.story_rows(locale, name, numbering),
            lambda numbering: store.iter_story(locale, name, numbering),
            cancellation,
        )
    if bytes_read != info.file_size:
        raise ValueError("IDML Story size does not match its directory record: " + name)


def _rewrite_story(
    open_member: Callable[[], IO[bytes]],
    output: _BinaryWriter,
    limit: int,
    name: str,
    story_rows: Callable[[str], Iterator[Any]],
    story_plans: Callable[[str], Iterator[Any]],
    cancellation: threading.Event | None,
) -> int:
    """One story from `open_member` into `output`, natively where the native pass takes it,
    else through the lxml pass from the start; the bytes read of the member. `story_rows`
    gives the story's stored plan rows of a numbering for the native pass, `story_plans` its
    plans for the lxml pass."""
    with open_member() as member:
        reader = _BoundedReader(member, limit, name, cancellation)
        writer = _BoundedWriter(output, _MAX_OUTPUT_STORY_BYTES, name, cancellation)
        numbered = _PlanRows(story_rows(_NUMBERED))
        try:
            tagged = _PlanRows(story_rows(_TAGGED_ONLY))
            try:
                rewritten = _native_rewrite_story(reader, writer, numbered, tagged)
            finally:
                tagged.close()
        finally:
            numbered.close()
    if rewritten:
        return reader.bytes_read
    # The story again from its start, through the lxml pass, which also gives any error its
    # own message; what the native pass wrote is that pass's first bytes.
    with open_member() as member:
        reader = _BoundedReader(member, limit, name, cancellation)
        skipping = _SkippedPrefix(output, writer.bytes_written)
        writer = _BoundedWriter(skipping, _MAX_OUTPUT_STORY_BYTES, name, cancellation)
        cursor = _PlanCursor(story_plans(_NUMBERED), story_plans(_TAGGED_ONLY))
        try:
            _stream_rewrite_story(reader, writer, cursor, cancellation)
        finally:
            cursor.close()
    return reader.bytes_read


def _native_rewrite_story(
    reader: _BoundedReader, writer: _BoundedWriter, numbered: _PlanRows, tagged: _PlanRows
) -> bool:
    """The story rewritten by the native pass; False when it is left to the lxml pass: XML
    the native pass does not write byte for byte as that pass does (a doctype, CDATA, other
    encodings, default namespaces, ...), malformed XML, or any failure but a cancellation,
    which that pass then meets again in its own order."""
    rewrite = native_attribute("_rewrite_idml_story")
    try:
        done: bool = rewrite(reader.read, writer.write, _story_frame, numbered.batch, tagged.batch)
    except AsyncExportCancelled:
        raise
    except Exception:
        return False
    return done


def _story_frame(element: bytes) -> tuple[bytes, bytes] | None:
    """The XML declaration with the root's start tag, and the root's end tag, as the lxml
    pass writes them, for the root's start tag as written (self-closed); None when lxml
    does not take it alone."""
    try:
        root = etree.fromstring(element, _frame_parser())
    except etree.XMLSyntaxError:
        return None
    buffer = io.BytesIO()
    with etree.xmlfile(buffer, encoding="UTF-8") as xf:
        xf.write_declaration()
        with xf.element(root.tag, dict(root.attrib), nsmap=dict(root.nsmap)):
            xf.flush()
            head = buffer.getvalue()
    return head, buffer.getvalue()[len(head) :]


def _frame_parser() -> etree.XMLParser:
    return etree.XMLParser(resolve_entities=False, load_dtd=False, no_network=True, huge_tree=False)


@final
class _SkippedPrefix:
    """A member written again from its start: the first `skip` bytes, already written, are
    passed over."""

    _stream: _BinaryWriter
    _skip: int

    def __init__(self, stream: _BinaryWriter, skip: int) -> None:
        self._stream = stream
        self._skip = skip

    def write(self, data: bytes) -> int:
        skip = self._skip
        if skip >= len(data):
            self._skip = skip - len(data)
        elif skip:
            self._skip = 0
            self._stream.write(data[skip:])
        else:
            self._stream.write(data)
        return len(data)


def _stream_rewrite_story(
    source: _BinaryReader,
    target: _BinaryWriter,
    plans: _PlanCursor,
    cancellation: threading.Event | None,
) -> None:
    """Parses the story as a stream and writes it back: the root with its attributes and
    namespaces, then each direct child of the root whole once it has ended, its paragraphs'
    plans applied, and released. What lies outside the root is not written."""
    parse: Any = etree.iterparse
    events: Iterator[tuple[str, Any]] = iter(
        parse(
            source,
            events=_STORY_EVENTS,
            resolve_entities=False,
            load_dtd=False,
            no_network=True,
            huge_tree=False,
        )
    )
    root: Any = None
    for event, node in events:
        if event == "start":
            root = node
            break
    if root is None:
        raise ValueError("IDML Story XML has no document element")
    attributes = dict(root.attrib)
    namespaces = dict(root.nsmap)
    paragraph_index = 0
    root_text_written = False
    closed = False
    # Elements open below the root: a node met at depth 0 is the root's own child.
    depth = 0
    # A node's tail is only complete once the parser has moved past it: it is written when
    # the next node of the root (or the root's end) comes.
    written: Any = None
    with etree.xmlfile(cast(Any, target), encoding="UTF-8") as xf:
        xf.write_declaration()
        with xf.element(root.tag, attributes, nsmap=namespaces):
            for event, node in events:
                raise_if_cancelled(cancellation)
                if closed:
                    # What follows the root is read to the end, and not written.
                    continue
                if event == "start":
                    depth += 1
                    if depth > 1:
                        continue
                elif event == "end":
                    if node is root:
                        closed = True
                    else:
                        depth -= 1
                        if depth > 0:
                            continue
                elif depth > 0:
                    continue
                if not root_text_written:
                    root_text: str | None = root.text
                    if root_text:
                        xf.write(root_text)
                    root_text_written = True
                if written is not None:
                    tail: str | None = written.tail
                    if tail:
                        xf.write(tail)
                    written = None
                if closed or event == "start":
                    continue
                if event == "end":
                    _refuse_entities(node)
                    paragraph_index = _apply_plans(node, paragraph_index, plans)
                    xf.write(node, with_tail=False)
                    _clear_written_element(node)
                else:
                    xf.write(node, with_tail=False)
                written = node
    if not closed:
        raise ValueError("IDML Story XML ended before its document element closed")


def _refuse_entities(element: Any) -> None:
    """Refuses a reference to a declared entity: it is kept unexpanded, and the declarations
    are not written, so the story written would refer to an entity it does not declare."""
    for node in element.iter(etree.Entity):
        raise _EntityReference(node)


def _clear_written_element(element: Any) -> None:
    """Empties a written element, keeping its tail, and drops the siblings before it."""
    parent = element.getparent()
    tail: str | None = element.tail
    element.clear()
    element.tail = tail
    if parent is not None:
        while element.getprevious() is not None:
            del parent[0]


def _apply_plans(element: Any, paragraph_index: int, plans: _PlanCursor) -> int:
    """Gives each paragraph range of `element`'s subtree that the reader numbers the plan of
    its number; returns the ":p" number of the next one (the cursor counts the others)."""
    for psr in _paragraphs_in_reading_order(element):
        numbering = _numbering_as_read(psr)
        if numbering == _NUMBERED:
            plan = plans.take(paragraph_index)
            paragraph_index += 1
        elif numbering == _TAGGED_ONLY:
            plan = plans.take_tagged()
        else:
            continue
        if plan is not None:
            _apply_plan(psr, plan)
    return paragraph_index


def _paragraphs_in_reading_order(element: Any) -> list[Any]:
    """The paragraph ranges of a subtree, `element` included, in the order their end tags
    occur: the reader's order, so a nested range comes before the range around it."""
    walk: Any = etree.iterwalk
    return [node for _event, node in walk(element, events=("end",), tag=_PARAGRAPH_TAG)]


def _nested_paragraphs(psr: Any) -> list[Any]:
    """The outermost paragraph ranges inside `psr`."""
    found: list[Any] = []
    stack: list[Any] = list(psr)
    while stack:
        node = stack.pop()
        if _element_local_name(node) == _PARAGRAPH:
            found.append(node)
        else:
            stack.extend(node)
    return found


def _numbering_as_read(psr: Any) -> str:
    """How the reader numbers the unit of `psr` (empty when it takes none), judged as the
    reader judges it: at its end, with the paragraph ranges nested in it already emptied.
    Their children are set aside for the test and put back in place."""
    if next(psr.iterdescendants(_PARAGRAPH_TAG), None) is None:
        return _paragraph_numbering(psr)
    set_aside: list[tuple[Any, list[Any]]] = []
    for nested in _nested_paragraphs(psr):
        children = list(nested)
        for child in children:
            nested.remove(child)
        set_aside.append((nested, children))
    try:
        return _paragraph_numbering(psr)
    finally:
        for nested, children in set_aside:
            nested.extend(children)


def _apply_plan(psr: Any, plan: _ReplacementPlan) -> None:
    char_ranges = _character_ranges(psr)
    if not char_ranges:
        return
    range_texts = plan.range_texts
    if range_texts is not None:
        _replace_with_tagged_texts(char_ranges, range_texts, plan.plain_text)
    else:
        _distribute_text(char_ranges, plan.target_text)


def _distribute_text(char_ranges: list[Any], text: str) -> None:
    """The whole text over the character ranges along their breaks (`_place_text`), from the
    stretch where the text as read begins: the breaks before its first text that is not white
    space, which the reader trimmed away, get no line of it."""
    _place_text(char_ranges, text, after_leading_breaks=True)


def _replace_with_tagged_texts(
    char_ranges: list[Any], range_texts: dict[str, str], plain_text: str | None
) -> None:
    """Each styled range the text of its pair of codes, numbered as the reader numbered the
    styled ranges with text (or, for texts keyed by style, its style's text); the unstyled
    ranges together the plain text; the rest empty."""
    unstyled: list[Any] = []
    pair = 0
    for char_range in char_ranges:
        style: str = char_range.get(_STYLE_ATTRIBUTE) or ""
        if not style or style == _DEFAULT_CHARACTER_STYLE:
            unstyled.append(char_range)
            continue
        text: str | None = None
        if _holds_text_as_read(char_range):
            text = range_texts.get("pair" + str(pair))
            pair += 1
        if text is None:
            text = range_texts.get(style, "")
        _place_text([char_range], text)
    if plain_text is None:
        for char_range in unstyled:
            _set_content_text(char_range, "")
    elif unstyled:
        _place_text(unstyled, plain_text)


def _place_text(char_ranges: list[Any], text: str, *, after_leading_breaks: bool = False) -> None:
    """`text` into the Content elements of `char_ranges`, cut at its line feeds along their Br
    elements: each stretch between two breaks gets one line, in its first Content (every later
    Content of the stretch empty), so that a break of the text is the break that stands there
    and no break is doubled. With `after_leading_breaks`, the stretches before the first text
    that is not white space get nothing. Line feeds beyond the last break stay in the last
    line; a stretch without a Content that gets a line gets a new Content beside its break. Br
    elements and other markup stay."""
    stretches: list[list[Any]] = [[]]
    breaks: list[Any] = []
    first = 0
    leading = after_leading_breaks
    for char_range in char_ranges:
        for node in _text_nodes(char_range):
            if _element_local_name(node) == _CONTENT:
                stretches[-1].append(node)
                if leading:
                    held: str | None = node.text
                    leading = not held or held.isspace()
            else:
                breaks.append(node)
                stretches.append([])
                if leading:
                    first += 1
    if leading:
        # No text at all: the translation goes where the first Content stands.
        first = 0
    lines = text.split("\n")
    room = len(stretches) - first
    if len(lines) > room:
        lines[room - 1 :] = ["\n".join(lines[room - 1 :])]
    for index, contents in enumerate(stretches):
        number = index - first
        line = lines[number] if 0 <= number < len(lines) else ""
        if contents:
            contents[0].text = line
            for content in contents[1:]:
                content.text = ""
        elif line and breaks:
            _new_content(breaks, index).text = line


def _new_content(breaks: list[Any], stretch: int) -> Any:
    """A new Content element for the stretch `stretch` of text that has none: before the
    break that ends it, or after the last break."""
    anchor = breaks[min(stretch, len(breaks) - 1)]
    namespace: str | None = etree.QName(anchor).namespace
    content = anchor.makeelement(
        _CONTENT if namespace is None else "{" + namespace + "}" + _CONTENT
    )
    if stretch < len(breaks):
        anchor.addprevious(content)
    else:
        anchor.addnext(content)
    return content


def _holds_text_as_read(csr: Any) -> bool:
    """Whether the reader read text from a character range (a Content with text or a Br), its
    nested paragraph ranges emptied: only such a styled range got a pair of codes."""
    for node in _text_nodes(csr):
        if _element_local_name(node) == _BREAK or node.text:
            return True
    return False


def _text_nodes(csr: Any) -> list[Any]:
    """The Content and Br elements of a character range in document order, except those of
    the paragraph ranges nested in it, which carry translations of their own."""
    if next(csr.iterdescendants(_PARAGRAPH_TAG), None) is None:
        return list(csr.iterdescendants(_CONTENT_TAG, _BREAK_TAG))
    found: list[Any] = []
    stack: list[Any] = list(reversed(list(csr)))
    while stack:
        node = stack.pop()
        name = _element_local_name(node)
        if name == _PARAGRAPH:
            continue
        if name == _CONTENT or name == _BREAK:
            found.append(node)
        stack.extend(reversed(list(node)))
    return found


def _contents(csr: Any) -> list[Any]:
    """The Content elements of a character range in document order, except those of the
    paragraph ranges nested in it, which carry translations of their own."""
    return [node for node in _text_nodes(csr) if _element_local_name(node) == _CONTENT]


def _set_content_text(csr: Any, text: str) -> None:
    """The leading text of the range's first Content becomes `text`, that of every later one
    empty; their children and everything else stay."""
    first = True
    for content in _contents(csr):
        content.text = text if first else ""
        first = False


def _local_name(tag: object) -> str:
    """A tag without its namespace; bytes decoded; the empty text for what has no name."""
    if isinstance(tag, bytes):
        return local_name(tag.decode("utf-8"))
    return local_name(tag)


def _element_local_name(element: Any) -> str:
    tag: object = element.tag
    return _local_name(tag)


# ---------------------------------------------------------------------------------------------
# The in-memory rewrite


def _apply_translations(root: Any, units: dict[str, Data], *, resolve_placeholders: bool) -> None:
    """Applies units by id to a whole parsed story, its paragraphs numbered as the reader and
    the streaming rewrite number them."""
    story_name = _story_name_from_units(units)
    numbers = {_NUMBERED: 0, _TAGGED_ONLY: 0}
    for psr in _paragraphs_in_reading_order(root):
        numbering = _numbering_as_read(psr)
        if not numbering:
            continue
        unit = units.get(story_name + numbering + str(numbers[numbering]))
        numbers[numbering] += 1
        if unit is None or not unit.target:
            continue
        prepared = resolve_data(unit) if resolve_placeholders else literalize_data(unit)
        _replace_paragraph_text(psr, prepared)


def _replace_paragraph_text(psr: Any, unit: Data) -> None:
    char_ranges = _character_ranges(psr)
    if not char_ranges:
        return
    tags = unit.tags
    if tags is not None and tags.target_parts:
        _replace_with_tagged_parts(char_ranges, unit)
    else:
        _distribute_text(char_ranges, unit.target or "")


def _replace_with_tagged_parts(char_ranges: list[Any], unit: Data) -> None:
    range_texts, plain_text = _tagged_replacement_texts(unit)
    _replace_with_tagged_texts(char_ranges, range_texts, plain_text)


def _story_name_from_units(units: dict[str, Data]) -> str:
    for unit_id in units:
        return unit_id.split(":", 1)[0]
    return ""
