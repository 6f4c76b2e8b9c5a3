"""Writing documents as new JSON i18n files: flat or nested, one file or one per target locale.

A flat file maps each unit id to its text; a nested file builds a tree of objects from each
unit's member path. A single flat file is streamed from the items straight into its output;
everything else goes through a private SQLite spool first: the nested tree must be complete
before its first member can be written, and a one-pass document can only feed several per-locale
files from a copy.

Nested output follows fixed key-tree rules, which the package's JSON i18n reader and the
regeneration rely on: a member keeps the place where it was first created, and a later unit at
the same path takes its text over. A member cannot be a text and an object at once, so units
whose paths make it both (the ids "a" and "a.b") are refused, naming both ids, before any file
is written: keeping either would silently lose the other's text.

Every string leaves through `_write_json_string`, escaped as the standard library's encoder
escapes with non-ASCII output allowed, so the files equal `json.dumps(..., indent=2,
ensure_ascii=False)` plus a final line feed. Every file is written through atomic output; in a
per-locale export, the files finished before a failure stay in the output directory.
"""

from __future__ import annotations

import functools
import json
import os
import tempfile
import threading
from collections.abc import Generator, Iterable, Iterator
from json.encoder import encode_basestring
from pathlib import Path
from types import TracebackType
from typing import TYPE_CHECKING, Any, BinaryIO, Final, Protocol, TypeAlias, cast

from vemra.data.structure import BaseStructure, Data, StreamingStructure
from vemra.data.targets import target_text
from vemra.export_projection import _close_iterator, _iter_items, prepare_export_document
from vemra.io.atomic import (
    _close_spool_database,
    _NamingTheTarget,
    _open_spool_database,
    atomic_output_path,
    raise_if_cancelled,
    run_cancellable_export,
)
from vemra.io.filenames import FILENAME_COLLISION, LocaleFilenameError, locale_output_names
from vemra.io.json import _MAX_JSON_DEPTH
from vemra.io.legacy_json_stream import _MAX_CAPTURE_BYTES

# The spool database is opened by the first call that needs one.
if TYPE_CHECKING:
    import sqlite3

__all__ = ["export_json_i18n", "export_json_i18n_async"]

Structure: TypeAlias = BaseStructure | StreamingStructure
StrPath: TypeAlias = str | os.PathLike[str]

# This limit and the write chunk are the regeneration's too (exporters/json_i18n_regen.py).
_MAX_TARGET_LOCALES: Final = 256
_MAX_PATH_COMPONENT_CHARS: Final = 67108864
_JSON_WRITE_CHUNK_CHARS: Final = 65536

_ROOT_NODE_ID: Final = 1
_BRANCH_NODE: Final = 0
_VALUE_NODE: Final = 1

_SPOOL_PREFIX: Final = "vemra-json-i18n-export-"
_SPOOL_FILE: Final = "export.sqlite3"
# Rows are gathered into text of about this many characters before they are encoded and
# written: one write per row would cost more than the row itself.
_OUTPUT_BATCH_CHARS: Final = 65536

_SPLIT_NEEDS_DIRECTORY: Final = (
    "JSON i18n export needs a target locale or directory output for multi-target documents"
)
_COLLIDING_FILENAMES: Final = "Target locales produce colliding JSON filenames"
_UNSAFE_FILENAME: Final = "Unsafe target locale for JSON filename: "
_EMPTY_PATH: Final = "JSON i18n export paths must contain at least one component"
# These two path messages are the regeneration's too (exporters/json_i18n_regen.py).
_PATH_TOO_DEEP: Final = f"JSON path exceeds the {_MAX_JSON_DEPTH}-level safety limit"
_COMPONENT_TOO_LONG: Final = "JSON path component exceeds the 64-million-character safety limit"
_BAD_ORDERING: Final = "Invalid JSON i18n path ordering in export spool"
_BAD_VALUE_NODE: Final = "Invalid value node in JSON i18n export spool"

_SPOOL_SETUP: Final[tuple[str, ...]] = (
    "PRAGMA journal_mode=OFF",
    "PRAGMA synchronous=OFF",
    "PRAGMA temp_store=FILE",
    "PRAGMA cache_size=-2048",
    "CREATE TABLE units (sequence INTEGER PRIMARY KEY, key TEXT NOT NULL, source TEXT NOT NULL, "
    "legacy_target TEXT, default_target TEXT)",
    "CREATE TABLE targets (unit_sequence INTEGER NOT NULL, locale TEXT NOT NULL, text TEXT, "
    "PRIMARY KEY (unit_sequence, locale)) WITHOUT ROWID",
    "CREATE TABLE nodes (id INTEGER PRIMARY KEY, parent_id INTEGER, name TEXT NOT NULL, "
    "kind INTEGER NOT NULL, created_sequence INTEGER NOT NULL, unit_sequence INTEGER, "
    "UNIQUE (parent_id, name))",
)
_INSERT_ROOT: Final = (
    "INSERT INTO nodes (id, parent_id, name, kind, created_sequence, unit_sequence) "
    "VALUES (?, NULL, '', ?, 0, NULL)"
)
_INSERT_UNIT: Final = (
    "INSERT INTO units (sequence, key, source, legacy_target, default_target) "
    "VALUES (?, ?, ?, ?, ?)"
)
_INSERT_TARGET: Final = "INSERT INTO targets (unit_sequence, locale, text) VALUES (?, ?, ?)"
_FIND_CHILD: Final = "SELECT id, kind FROM nodes WHERE parent_id = ? AND name = ?"
_INSERT_NODE: Final = (
    "INSERT INTO nodes (parent_id, name, kind, created_sequence, unit_sequence) "
    "VALUES (?, ?, ?, ?, ?)"
)
_MAKE_VALUE: Final = "UPDATE nodes SET kind = ?, unit_sequence = ? WHERE id = ?"
_UNIT_KEY: Final = "SELECT key FROM units WHERE sequence = ?"
_VALUE_NODE_KEY: Final = (
    "SELECT units.key FROM nodes JOIN units ON units.sequence = nodes.unit_sequence "
    "WHERE nodes.id = ?"
)
# The first unit, in input order, whose path runs through a branch.
_FIRST_KEY_BELOW: Final = (
    "WITH RECURSIVE below(id, unit_sequence) AS (SELECT id, unit_sequence FROM nodes "
    "WHERE parent_id = ? UNION ALL SELECT nodes.id, nodes.unit_sequence FROM nodes "
    "JOIN below ON nodes.parent_id = below.id) SELECT units.key FROM below "
    "JOIN units ON units.sequence = below.unit_sequence ORDER BY units.sequence LIMIT 1"
)
_FLAT_ROWS: Final = (
    "SELECT key, COALESCE(NULLIF(default_target, ''), source) FROM units ORDER BY sequence"
)
_FLAT_LOCALE_ROWS: Final = (
    "SELECT units.key, CASE WHEN targets.unit_sequence IS NOT NULL "
    "THEN COALESCE(NULLIF(targets.text, ''), units.source) "
    "ELSE COALESCE(NULLIF(units.legacy_target, ''), units.source) END "
    "FROM units LEFT JOIN targets ON targets.unit_sequence = units.sequence "
    "AND targets.locale = ? ORDER BY units.sequence"
)
_DEFAULT_VALUE: Final = "COALESCE(NULLIF(units.default_target, ''), units.source)"
_LOCALE_VALUE: Final = (
    "CASE WHEN targets.unit_sequence IS NOT NULL "
    "THEN COALESCE(NULLIF(targets.text, ''), units.source) "
    "ELSE COALESCE(NULLIF(units.legacy_target, ''), units.source) END"
)
_LOCALE_JOIN: Final = (
    "LEFT JOIN targets ON targets.unit_sequence = units.sequence AND targets.locale = ? "
)
# The depth-first walk: a node's sort path is its parent's plus its creation number in fixed
# width, so text order puts a node before its descendants and siblings in creation order.
_TREE_HEAD: Final = (
    "WITH RECURSIVE tree (id, parent_id, name, kind, unit_sequence, depth, sort_path) AS "
    "(SELECT id, parent_id, name, kind, unit_sequence, 0, '' FROM nodes WHERE id = 1 "
    "UNION ALL SELECT child.id, child.parent_id, child.name, child.kind, child.unit_sequence, "
    "tree.depth + 1, tree.sort_path || '/' || printf('%020d', child.created_sequence) "
    "FROM nodes AS child JOIN tree ON child.parent_id = tree.id) "
    "SELECT tree.depth, tree.name, tree.kind, "
)
_TREE_UNITS: Final = " FROM tree LEFT JOIN units ON units.sequence = tree.unit_sequence "
_TREE_TAIL: Final = "WHERE tree.depth > 0 ORDER BY tree.sort_path"


class _ByteOutput(Protocol):
    def write(self, data: bytes, /) -> object: ...


# Strings and member paths


# Shared with the regeneration (exporters/json_i18n_regen.py).
def _emit(output: _ByteOutput, value: bytes) -> None:
    """One write to `output`, which must answer how many bytes it took."""
    # Typed loosely on purpose, so that a sink answering anything but a count is refused in
    # every build, not only where the compiled call checks its result.
    written: object = output.write(value)
    if not isinstance(written, int):
        raise TypeError("int object expected; got " + type(written).__name__)


# Shared with the regeneration (exporters/json_i18n_regen.py).
def _write_json_string(output: _ByteOutput, value: str, member: str | None = None) -> None:
    """Writes `value` as one JSON string: the quote, the escaped text a bounded slice at a time,
    the quote. No escape spans two characters, so slicing anywhere gives the bytes of the whole
    value.

    A string longer, as written, than the package's JSON reader takes is refused before its
    slice beyond the limit is written; `member` names it in the message."""
    _emit(output, b'"')
    size = len(value)
    start = 0
    # Counted as the reader counts a captured string: its UTF-8 bytes, both quotes included.
    written = 2
    while start < size:
        escaped = encode_basestring(value[start : start + _JSON_WRITE_CHUNK_CHARS])
        encoded = escaped[1:-1].encode("utf-8")
        written += len(encoded)
        if written > _MAX_CAPTURE_BYTES:
            raise ValueError(_string_limit_message(member))
        _emit(output, encoded)
        start += _JSON_WRITE_CHUNK_CHARS
    _emit(output, b'"')


def _string_limit_message(member: str | None) -> str:
    named = "" if member is None else " of " + repr(member)
    return (
        f"JSON i18n string{named} exceeds the {_MAX_CAPTURE_BYTES}-byte safety limit of the "
        "JSON reader"
    )


def _unit_path(key: str, unit: Data) -> tuple[str, ...]:
    """The member names of a unit in nested output: the reader's recorded path when it holds
    an array of strings, else the id split at every "."."""
    recorded: object = unit.extensions.get("json_path")
    if recorded is not None:
        if not isinstance(recorded, str):
            raise TypeError(
                "json_path extension must be a str or None; got " + type(recorded).__name__
            )
        if recorded:
            parsed: object = json.loads(recorded)
            if isinstance(parsed, list) and all(isinstance(name, str) for name in parsed):
                return tuple(cast(list[str], parsed))
    return tuple(key.split("."))


def _validate_path(path: tuple[str, ...]) -> None:
    if not path:
        raise ValueError(_EMPTY_PATH)
    if len(path) > _MAX_JSON_DEPTH:
        raise ValueError(_PATH_TOO_DEEP)
    for component in path:
        if len(component) > _MAX_PATH_COMPONENT_CHARS:
            raise ValueError(_COMPONENT_TOO_LONG)


# The spool and the key tree


def _insert_root_node(connection: sqlite3.Connection) -> None:
    connection.execute(_INSERT_ROOT, (_ROOT_NODE_ID, _BRANCH_NODE))


class _JsonExportSpool:
    """Every unit of one export, and the key tree of nested output, in a private database."""

    _nested: bool
    _target_locales: tuple[str, ...]
    _directory: tempfile.TemporaryDirectory[str]
    _connection: sqlite3.Connection
    _unit_sequence: int
    _node_sequence: int
    # The previous path and the node ids of its objects (every component but the last): a
    # path sharing its start with the previous one reuses those ids instead of looking them up.
    # Still valid after any change, since a change only deletes nodes below the path's end.
    _cached_path: tuple[str, ...]
    _cached_ids: list[int]

    def __init__(self, *, nested: bool, target_locales: tuple[str, ...]) -> None:
        self._nested = nested
        self._target_locales = target_locales
        self._directory, self._connection = _open_spool_database(
            _SPOOL_PREFIX, _SPOOL_FILE, _SPOOL_SETUP, fill=_insert_root_node
        )
        self._unit_sequence = 0
        self._node_sequence = 0
        self._cached_path = ()
        self._cached_ids = []

    def __enter__(self) -> _JsonExportSpool:
        return self

    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc_value: BaseException | None,
        traceback: TracebackType | None,
    ) -> None:
        # A failed removal is reported, but never in place of the error already leaving.
        _close_spool_database(self._connection, self._directory, quiet_removal=exc_type is not None)

    def add(self, key: str, unit: Data) -> None:
        self._unit_sequence += 1
        sequence = self._unit_sequence
        connection = self._connection
        connection.execute(
            _INSERT_UNIT, (sequence, key, unit.source, unit.target, target_text(unit, None))
        )
        if self._target_locales:
            targets = unit.targets
            for locale in self._target_locales:
                target = targets.get(locale)
                if target is not None:
                    connection.execute(_INSERT_TARGET, (sequence, locale, target.text))
        if self._nested:
            self._assign_path(_unit_path(key, unit), sequence)

    def finish(self) -> None:
        self._connection.commit()

    def flat_rows(self, locale: str | None) -> Generator[tuple[str, str]]:
        if locale is None:
            cursor = self._connection.execute(_FLAT_ROWS)
        else:
            cursor = self._connection.execute(_FLAT_LOCALE_ROWS, (locale,))
        try:
            yield from cursor
        finally:
            cursor.close()

    def nested_rows(self, locale: str | None) -> Generator[tuple[int, str, int, str | None]]:
        target_join = ""
        value_expression = _DEFAULT_VALUE
        parameters: tuple[str, ...] = ()
        if locale is not None:
            target_join = _LOCALE_JOIN
            value_expression = _LOCALE_VALUE
            parameters = (locale,)
        query = _TREE_HEAD + value_expression + _TREE_UNITS + target_join + _TREE_TAIL
        cursor = self._connection.execute(query, parameters)
        try:
            yield from cursor
        finally:
            cursor.close()

    def _assign_path(self, path: tuple[str, ...], unit_sequence: int) -> None:
        _validate_path(path)
        connection = self._connection
        cached_path = self._cached_path
        cached_ids = self._cached_ids
        cached_count = len(cached_ids)
        branch_ids: list[int] = []
        leaf_index = len(path) - 1
        parent = _ROOT_NODE_ID
        # True while every component so far matched the previous path's objects.
        on_cached = cached_count > 0
        # True once this path created a node: a new node has no children to look up.
        created = False
        for index in range(len(path)):
            component = path[index]
            is_leaf = index == leaf_index
            if on_cached:
                if not is_leaf and index < cached_count and cached_path[index] == component:
                    parent = cached_ids[index]
                    branch_ids.append(parent)
                    continue
                on_cached = False
            found: Any = None
            if not created:
                found = connection.execute(_FIND_CHILD, (parent, component)).fetchone()
            if found is None:
                self._node_sequence += 1
                inserted = connection.execute(
                    _INSERT_NODE,
                    (
                        parent,
                        component,
                        _VALUE_NODE if is_leaf else _BRANCH_NODE,
                        self._node_sequence,
                        unit_sequence if is_leaf else None,
                    ),
                )
                node: int = cast(int, inserted.lastrowid)
                created = True
            else:
                node = found[0]
                kind: int = found[1]
                if (kind == _BRANCH_NODE) == is_leaf:
                    raise self._conflict(node, kind, unit_sequence, path[: index + 1])
                if is_leaf:
                    connection.execute(_MAKE_VALUE, (_VALUE_NODE, unit_sequence, node))
            if not is_leaf:
                branch_ids.append(node)
            parent = node
        self._cached_path = path
        self._cached_ids = branch_ids

    def _conflict(
        self, node_id: int, kind: int, unit_sequence: int, member: tuple[str, ...]
    ) -> ValueError:
        """The refusal of a unit whose path makes an existing text member an object, or an
        existing object a text, naming the unit that made the member what it is."""
        connection = self._connection
        query = _FIRST_KEY_BELOW if kind == _BRANCH_NODE else _VALUE_NODE_KEY
        earlier: str = connection.execute(query, (node_id,)).fetchone()[0]
        later: str = connection.execute(_UNIT_KEY, (unit_sequence,)).fetchone()[0]
        return ValueError(
            f"Nested JSON i18n output cannot hold both {earlier!r} and {later!r}: "
            f"the member {'.'.join(member)!r} would be a text and an object"
        )


# The byte writers


class _TextBatcher:
    """Output text gathered into batches of bounded size, each encoded and written at once;
    a string too long for one escaping slice is written through `_write_json_string`."""

    _output: _ByteOutput
    _pieces: list[str]
    _size: int

    def __init__(self, output: _ByteOutput) -> None:
        self._output = output
        self._pieces = []
        self._size = 0

    def text(self, literal: str) -> None:
        self._pieces.append(literal)
        self._size += len(literal)

    def string(self, value: str, member: str) -> None:
        if len(value) > _JSON_WRITE_CHUNK_CHARS:
            self.flush()
            _write_json_string(self._output, value, member)
            return
        escaped = encode_basestring(value)
        self._pieces.append(escaped)
        self._size += len(escaped)
        if self._size >= _OUTPUT_BATCH_CHARS:
            self.flush()

    def flush(self) -> None:
        if self._pieces:
            self._output.write("".join(self._pieces).encode("utf-8"))
            self._pieces.clear()
            self._size = 0


def _flat_row(row: object) -> tuple[str, str]:
    if isinstance(row, tuple) and len(row) == 2:
        key = row[0]
        text = row[1]
        if isinstance(key, str) and isinstance(text, str):
            return (key, text)
    raise TypeError("JSON i18n flat rows must be (str, str) pairs; got " + _describe_shape(row))


def _nested_row(row: object) -> tuple[int, str, int, str | None]:
    if isinstance(row, tuple) and len(row) == 4:
        depth = row[0]
        name = row[1]
        kind = row[2]
        value = row[3]
        if (
            isinstance(depth, int)
            and isinstance(name, str)
            and isinstance(kind, int)
            and (value is None or isinstance(value, str))
        ):
            return (depth, name, kind, value)
    raise TypeError(
        "JSON i18n nested rows must be (int, str, int, str or None) tuples; got "
        + _describe_shape(row)
    )


def _describe_shape(row: object) -> str:
    if isinstance(row, tuple):
        return "tuple of (" + ", ".join(type(value).__name__ for value in row) + ")"
    return type(row).__name__


def _write_flat_rows(
    path: Path, rows: Iterable[tuple[str, str]], cancellation: threading.Event | None
) -> None:
    with atomic_output_path(path, "wb", cancellation=cancellation) as stream:
        output = _TextBatcher(cast(BinaryIO, stream))
        output.text("{")
        written = False
        for row in cast(Iterable[object], rows):
            raise_if_cancelled(cancellation)
            key, text = _flat_row(row)
            output.text(",\n  " if written else "\n  ")
            output.string(key, key)
            output.text(": ")
            output.string(text, key)
            written = True
        output.text("\n}\n" if written else "}\n")
        output.flush()


def _write_nested_rows(
    path: Path,
    rows: Iterable[tuple[int, str, int, str | None]],
    cancellation: threading.Event | None,
) -> None:
    with atomic_output_path(path, "wb", cancellation=cancellation) as stream:
        output = _TextBatcher(cast(BinaryIO, stream))
        # One flag per open object: whether it has received a member yet.
        opened: list[bool] = [False]
        output.text("{")
        for row in cast(Iterable[object], rows):
            raise_if_cancelled(cancellation)
            depth, name, kind, value = _nested_row(row)
            if depth < 1:
                # Below the top-level object there is nothing to close into.
                raise ValueError(_BAD_ORDERING)
            while depth < len(opened):
                if opened.pop():
                    output.text("\n" + "  " * len(opened))
                output.text("}")
            if depth != len(opened):
                raise ValueError(_BAD_ORDERING)
            if opened[-1]:
                output.text(",")
            output.text("\n" + "  " * depth)
            output.string(name, name)
            output.text(": ")
            opened[-1] = True
            if kind == _BRANCH_NODE:
                output.text("{")
                opened.append(False)
            elif kind == _VALUE_NODE and value is not None:
                output.string(value, name)
            else:
                raise ValueError(_BAD_VALUE_NODE)
        while len(opened) > 1:
            if opened.pop():
                output.text("\n" + "  " * len(opened))
            output.text("}")
        output.text("\n}\n" if opened[0] else "}\n")
        output.flush()


def _write_spooled(
    spool: _JsonExportSpool,
    path: Path,
    nested: bool,
    locale: str | None,
    cancellation: threading.Event | None,
) -> None:
    if nested:
        tree_rows = spool.nested_rows(locale)
        try:
            _write_nested_rows(path, tree_rows, cancellation)
        finally:
            tree_rows.close()
    else:
        flat_rows = spool.flat_rows(locale)
        try:
            _write_flat_rows(path, flat_rows, cancellation)
        finally:
            flat_rows.close()


# The driver


def export_json_i18n(
    document: Structure,
    filepath: StrPath,
    nested: bool = True,
    *,
    resolve_placeholders: bool = True,
) -> None:
    """Writes `document` as JSON i18n: one file at `filepath`, or, for several target locales
    and none selected, the directory `filepath` with one file per locale."""
    prepared = prepare_export_document(document, resolve_placeholders=resolve_placeholders)
    _export_json_i18n(prepared, filepath, nested, None)


async def export_json_i18n_async(
    document: Structure,
    filepath: StrPath,
    nested: bool = True,
    *,
    resolve_placeholders: bool = True,
) -> None:
    """`export_json_i18n` on a worker thread, preparation included; cancelling the awaiting
    task stops the export at its next check and leaves no file behind."""
    worker = functools.partial(
        _prepare_and_export, document, filepath, nested, resolve_placeholders
    )
    await run_cancellable_export(worker)


def _prepare_and_export(
    document: Structure,
    filepath: StrPath,
    nested: bool,
    resolve_placeholders: bool,
    cancellation: threading.Event,
) -> None:
    prepared = prepare_export_document(document, resolve_placeholders=resolve_placeholders)
    _export_json_i18n(prepared, filepath, nested, cancellation)


def _export_json_i18n(
    document: Structure, filepath: StrPath, nested: bool, cancellation: threading.Event | None
) -> None:
    path = Path(filepath)
    locales = _document_target_locales(document)
    split = document.target_locale is None and len(locales) > 1
    # Every refusal is settled here, before the first unit is read.
    if split and path.suffix:
        raise ValueError(_SPLIT_NEEDS_DIRECTORY)
    selected: str | None
    if document.target_locale:
        selected = document.target_locale
    elif locales:
        selected = locales[0]
    else:
        selected = None
    names: dict[str, str] = {}
    if split:
        names = _locale_output_names(locales)
    if not nested and not split:
        with _NamingTheTarget(path):
            _write_flat_items(document, path, selected, cancellation)
        return
    spooled: tuple[str, ...]
    if split:
        spooled = locales
    elif selected is not None:
        spooled = (selected,)
    else:
        spooled = ()
    with _NamingTheTarget(path), _JsonExportSpool(nested=nested, target_locales=spooled) as spool:
        items = iter(_iter_items(document))
        try:
            for item in items:
                raise_if_cancelled(cancellation)
                key, unit = _item_pair(item)
                spool.add(key, unit)
        finally:
            _close_iterator(items)
        spool.finish()
        raise_if_cancelled(cancellation)
        if split:
            path.mkdir(parents=True, exist_ok=True)
            for locale in locales:
                raise_if_cancelled(cancellation)
                _write_spooled(spool, path / names[locale], nested, locale, cancellation)
        else:
            _write_spooled(spool, path, nested, selected, cancellation)


def _document_target_locales(document: Structure) -> tuple[str, ...]:
    listed: tuple[str, ...] = document.target_locales
    if not listed and document.target_locale is not None:
        listed = (document.target_locale,)
    if len(listed) > _MAX_TARGET_LOCALES:
        raise ValueError(f"JSON i18n export supports at most {_MAX_TARGET_LOCALES} target locales")
    return tuple(dict.fromkeys(listed))


def _locale_output_names(locales: tuple[str, ...]) -> dict[str, str]:
    try:
        return dict(locale_output_names(locales, suffix=".json"))
    except LocaleFilenameError as error:
        # Raised while the refusal is handled, so that the refusal stays its context.
        if error.reason == FILENAME_COLLISION:
            raise ValueError(_COLLIDING_FILENAMES)  # noqa: B904
        raise ValueError(_UNSAFE_FILENAME + repr(error.locale))  # noqa: B904


def _write_flat_items(
    document: Structure, path: Path, locale: str | None, cancellation: threading.Event | None
) -> None:
    items = iter(_iter_items(document))
    try:
        _write_flat_rows(path, _iter_flat_rows(items, locale), cancellation)
    finally:
        _close_iterator(items)


def _iter_flat_rows(items: Iterator[Any], locale: str | None) -> Iterator[tuple[str, str]]:
    for item in items:
        key, unit = _item_pair(item)
        text = target_text(unit, locale)
        yield (key, text if text else unit.source)


def _item_pair(item: object) -> tuple[str, Data]:
    if isinstance(item, tuple) and len(item) == 2:
        key = item[0]
        unit = item[1]
        if isinstance(key, str) and isinstance(unit, Data):
            return (key, unit)
    raise TypeError(
        "JSON i18n export items must be (str, Data) pairs; got " + _describe_shape(item)
    )
