"""Regenerating an original JSON i18n file with the translations of a document.

The original comes back as it was written, token for token: member order, duplicate members,
member names, numbers, literals and every untranslated string keep their exact spelling; only
the whitespace between tokens is laid out again with one indentation, and a string whose
position has a translation is written as that translation. A file that keeps one root object
per locale has each target locale's root rewritten in place, and the roots it lacks cloned from
the source locale's root.

Nothing is held whole: the document's target texts go to an on-disk index keyed by position and
locale slot, the original is streamed in two passes (three when roots are cloned), and the
result is written once through atomic output.
"""

from __future__ import annotations

import json
import json.encoder
import os
import tempfile
import threading
from dataclasses import dataclass
from pathlib import Path
from types import TracebackType
from typing import TYPE_CHECKING, Final, Protocol, TypeAlias, cast

from vemra.data.structure import BaseStructure, Data, StreamingStructure
from vemra.data.targets import target_text
from vemra.export_projection import (
    _close_iterator,
    _iter_items,
    _prepare_export_unit,
    _unit_item,
)
from vemra.exporters.json_i18n import (
    _COMPONENT_TOO_LONG,
    _JSON_WRITE_CHUNK_CHARS,
    _MAX_TARGET_LOCALES,
    _PATH_TOO_DEEP,
    _emit,
    _write_json_string,
)
from vemra.io.atomic import (
    _close_spool_database,
    _open_spool_database,
    atomic_output_path,
    raise_if_cancelled,
    run_cancellable_export,
)
from vemra.io.json import _MAX_JSON_DEPTH, _NESTING_MESSAGE
from vemra.io.legacy_json_stream import (
    _SURROGATE_RE,
    _TOP_LEVEL_SEPARATOR,
    _begin_object,
    _ConfiguredDecoder,
    _decode_raw,
    _JsonStreamReader,
    _next_member,
    _Utf8Document,
)
from vemra.parsers.json_i18n.streaming import (
    _OBJECT_SEPARATOR,
    _expect_object_root,
    _refuse_lone_surrogates,
)
from vemra.tabular import normalize_language_header

# The spool database is opened by the first call that needs one.
if TYPE_CHECKING:
    import sqlite3

__all__ = ["regenerate_json_i18n", "regenerate_json_i18n_async"]

Structure: TypeAlias = BaseStructure | StreamingStructure
StrPath: TypeAlias = str | os.PathLike[str]
JsonPath: TypeAlias = tuple[str, ...]

_MAX_CAPTURE_CHARS: Final = 67108864
_MAX_LOCALE_CHARS: Final = 1024
_MAX_INDENT: Final = 32
_WRITE_CHUNK_CHARS: Final = _JSON_WRITE_CHUNK_CHARS

_ARRAY_SEPARATOR: Final = "Expected ',' or ']' in JSON array"
_MEMBER_NAME_MESSAGE: Final = "Expected a JSON object member name"
_NO_INDEX_MESSAGE: Final = "JSON replacement index is unavailable"
_INDENT_MESSAGE: Final = f"JSON indentation exceeds the {_MAX_INDENT}-space safety limit"
_TOO_MANY_LOCALES_MESSAGE: Final = (
    f"JSON i18n regeneration supports at most {_MAX_TARGET_LOCALES} target locales"
)
_LOCALE_MESSAGE: Final = f"JSON i18n locale exceeds the {_MAX_LOCALE_CHARS}-character safety limit"
_SOURCE_LOCALE_MESSAGE: Final = (
    f"JSON i18n source locale exceeds the {_MAX_LOCALE_CHARS}-character safety limit"
)
_NO_SOURCE_ROOT_MESSAGE: Final = "Multilingual JSON source root is unavailable for target cloning"
_ENCODED_PATH_MESSAGE: Final = "Encoded JSON path exceeds the 64-million-character safety limit"
_PATH_METADATA_MESSAGE: Final = "JSON path metadata exceeds the 64-million-character safety limit"

_INDEX_PREFIX: Final = "vemra-json-i18n-regen-"
_INDEX_FILE: Final = "replacements.sqlite3"
_ROOT_SPOOL_FILE: Final = "source-root.json"
_INDEX_SETUP: Final = (
    "PRAGMA journal_mode=OFF",
    "PRAGMA synchronous=OFF",
    "PRAGMA temp_store=FILE",
    "PRAGMA cache_size=-2048",
    # Held from the first write to the close: every lookup then skips taking and dropping a
    # file lock, which costs about as much as the lookup itself. The file is private to one
    # call, so nothing else ever wants it.
    "PRAGMA locking_mode=EXCLUSIVE",
    "CREATE TABLE replacements (path TEXT NOT NULL, locale_slot INTEGER NOT NULL, "
    "text TEXT NOT NULL, PRIMARY KEY (path, locale_slot)) WITHOUT ROWID",
)
_DELETE_PATH: Final = "DELETE FROM replacements WHERE path = ?"
_INSERT_TEXT: Final = "INSERT INTO replacements (path, locale_slot, text) VALUES (?, ?, ?)"
_SELECT_TEXT: Final = "SELECT text FROM replacements WHERE path = ? AND locale_slot = ?"

# The standard encoder's own string escaping with non-ASCII output allowed, quotes included.
_ENCODE_STRING: Final = json.encoder.encode_basestring


class _Integer:
    """What an integer decodes to here: copied by its spelling, its value is never needed."""


_INTEGER: Final = _Integer()


def _unconverted_integer(spelling: str) -> object:
    return _INTEGER


# Scalars are decoded to be validated, never used as numbers: converting an integer would only
# meet the interpreter's limit on the digits of an integer for nothing.
_SCALAR_DECODER: Final = _ConfiguredDecoder(json.JSONDecoder(parse_int=_unconverted_integer))


class _BinaryWriter(Protocol):
    def write(self, value: bytes, /) -> int: ...


class _DiscardWriter:
    """A sink that takes everything and keeps nothing: a value is read through it to be
    validated without being emitted."""

    def write(self, value: bytes) -> int:
        return len(value)


# ---------------------------------------------------------------------------------------------
# Replacement index


def _encode_path(path: JsonPath) -> str:
    """The key of a position: its member names as a compact JSON array."""
    if len(path) > _MAX_JSON_DEPTH:
        raise ValueError(_PATH_TOO_DEEP)
    parts: list[str] = []
    for component in cast(tuple[object, ...], path):
        if not isinstance(component, str):
            raise TypeError("str object expected; got " + type(component).__name__)
        if len(component) > _MAX_CAPTURE_CHARS:
            raise ValueError(_COMPONENT_TOO_LONG)
        parts.append(_ENCODE_STRING(component))
    encoded = "[" + ",".join(parts) + "]"
    if len(encoded) > _MAX_CAPTURE_CHARS:
        raise ValueError(_ENCODED_PATH_MESSAGE)
    return encoded


def _encoded_unit_path(unit_id: str, unit: Data) -> str:
    """The key of a unit: its recorded member names when it has them, else its id split at
    every dot. Decoding and encoding again makes the recorded spacing irrelevant."""
    recorded: object = unit.extensions.get("json_path")
    if recorded is not None and not isinstance(recorded, str):
        raise TypeError("str or None object expected; got " + type(recorded).__name__)
    if recorded:
        if len(recorded) > _MAX_CAPTURE_CHARS:
            raise ValueError(_PATH_METADATA_MESSAGE)
        names: object = _decode_raw(recorded)
        if isinstance(names, list) and all(isinstance(name, str) for name in names):
            return _encode_path(tuple(cast(list[str], names)))
    return _encode_path(tuple(unit_id.split(".")))


class _ReplacementIndex:
    """The document's target texts on disk, keyed by encoded position and locale slot.

    Used in one order: construct, enter, `add` once per unit, `finish`, lookups, exit. Every row
    is written in one transaction that `finish` commits; leaving removes the directory with the
    database and the source-root spool beside it.

    A file keeping one root per locale has its positions counted from inside each root, while a
    document read from such a file with a single locale root counts them from the file's top,
    the root's name first. With `root_name` set, a position that finds nothing is asked once
    more with that name in front, so those translations are not lost."""

    _directory: tempfile.TemporaryDirectory[str]
    root_spool_path: Path
    _connection: sqlite3.Connection
    _locales: tuple[str | None, ...]
    _slots: dict[str | None, int]
    _cursor: sqlite3.Cursor
    _root_name: str | None

    def __init__(self, locales: tuple[str | None, ...], root_name: str | None = None) -> None:
        directory, connection = _open_spool_database(_INDEX_PREFIX, _INDEX_FILE, _INDEX_SETUP)
        self._directory = directory
        self.root_spool_path = Path(directory.name) / _ROOT_SPOOL_FILE
        self._connection = connection
        self._locales = locales
        self._slots = {locale: slot for slot, locale in enumerate(locales)}
        self._cursor = connection.cursor()
        self._root_name = root_name

    def __enter__(self) -> _ReplacementIndex:
        return self

    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc_value: BaseException | None,
        traceback: TracebackType | None,
    ) -> None:
        _close_spool_database(self._connection, self._directory)

    def add(self, unit_id: str, unit: Data) -> None:
        """Stores the unit's text for every slot; a later unit at the same position replaces an
        earlier one in every slot, also where the later one has no text."""
        path = _encoded_unit_path(unit_id, unit)
        cursor = self._cursor
        cursor.execute(_DELETE_PATH, (path,))
        rows: list[tuple[str, int, str]] = []
        slot = 0
        for locale in self._locales:
            text = target_text(unit, locale)
            if text is not None:
                rows.append((path, slot, text))
            slot += 1
        if len(rows) == 1:
            cursor.execute(_INSERT_TEXT, rows[0])
        elif rows:
            cursor.executemany(_INSERT_TEXT, rows)

    def finish(self) -> None:
        self._connection.commit()

    def replacement(self, path: JsonPath, locale: str | None) -> str | None:
        slot = self._slots[locale]
        found = self._lookup(_encode_path(path), slot)
        root_name = self._root_name
        if found is None and root_name is not None:
            found = self._lookup(_encode_path((root_name, *path)), slot)
        return found

    def _lookup(self, encoded: str, slot: int) -> str | None:
        row: tuple[object, ...] | None = self._cursor.execute(
            _SELECT_TEXT, (encoded, slot)
        ).fetchone()
        if row is None:
            return None
        text = row[0]
        if not isinstance(text, str):
            raise TypeError("str object expected; got " + type(text).__name__)
        return text


# ---------------------------------------------------------------------------------------------
# Layout-preserving rewrite


def _normalize_indent(indent: int) -> int:
    if indent > _MAX_INDENT:
        raise ValueError(_INDENT_MESSAGE)
    return max(indent, 0)


def _write_value(
    reader: _JsonStreamReader,
    output: _BinaryWriter,
    replacements: _ReplacementIndex | None,
    path: JsonPath,
    locale: str | None,
    *,
    apply_replacements: bool,
    depth: int,
    indent: int | None,
    cancellation: threading.Event | None,
) -> None:
    """Copies the next value of `reader` to `output` in the layout of `indent`, writing each
    string that has a replacement for `locale` as that replacement."""
    raise_if_cancelled(cancellation)
    if depth > _MAX_JSON_DEPTH:
        reader.fail(_NESTING_MESSAGE)
    reader.skip_whitespace()
    character = reader.peek()
    if character == "{":
        _write_object(
            reader,
            output,
            replacements,
            path,
            locale,
            apply_replacements,
            depth,
            indent,
            cancellation,
        )
        return
    if character == "[":
        _write_array(
            reader,
            output,
            replacements,
            path,
            locale,
            apply_replacements,
            depth,
            indent,
            cancellation,
        )
        return
    start = reader.offset()
    raw = reader.read_raw_value()
    # The capture checks only where a value ends; decoding is what refuses a malformed one.
    try:
        value = _decode_raw(raw, _SCALAR_DECODER)
    except json.JSONDecodeError as error:
        reader.fail_decoding(error, start)
    if apply_replacements and isinstance(value, str):
        if replacements is None:
            raise RuntimeError(_NO_INDEX_MESSAGE)
        text = replacements.replacement(path, locale)
        if text is not None:
            _write_json_string(output, text, ".".join(path))
            return
    _write_raw_text(output, raw)


def _write_object(
    reader: _JsonStreamReader,
    output: _BinaryWriter,
    replacements: _ReplacementIndex | None,
    path: JsonPath,
    locale: str | None,
    apply_replacements: bool,
    depth: int,
    indent: int | None,
    cancellation: threading.Event | None,
) -> None:
    reader.expect("{")
    _emit(output, b"{")
    reader.skip_whitespace()
    if reader.peek() == "}":
        reader.take()
        _emit(output, b"}")
        return
    wrote_item = False
    while True:
        raise_if_cancelled(cancellation)
        raw_name, name = _read_raw_member_name(reader)
        reader.expect(":")
        _write_item_prefix(output, wrote_item, depth + 1, indent)
        _write_raw_text(output, raw_name)
        _write_name_separator(output, indent)
        _write_value(
            reader,
            output,
            replacements,
            (*path, name),
            locale,
            apply_replacements=apply_replacements,
            depth=depth + 1,
            indent=indent,
            cancellation=cancellation,
        )
        reader.skip_whitespace()
        character = reader.take()
        if character == "}":
            _write_line_break(output, depth, indent)
            _emit(output, b"}")
            return
        if character != ",":
            reader.fail(_OBJECT_SEPARATOR)
        reader.skip_whitespace()
        wrote_item = True


def _write_array(
    reader: _JsonStreamReader,
    output: _BinaryWriter,
    replacements: _ReplacementIndex | None,
    path: JsonPath,
    locale: str | None,
    apply_replacements: bool,
    depth: int,
    indent: int | None,
    cancellation: threading.Event | None,
) -> None:
    reader.expect("[")
    _emit(output, b"[")
    reader.skip_whitespace()
    if reader.peek() == "]":
        reader.take()
        _emit(output, b"]")
        return
    wrote_item = False
    while True:
        _write_item_prefix(output, wrote_item, depth + 1, indent)
        # Elements have no name of their own: each is looked up under its array's path.
        _write_value(
            reader,
            output,
            replacements,
            path,
            locale,
            apply_replacements=apply_replacements,
            depth=depth + 1,
            indent=indent,
            cancellation=cancellation,
        )
        reader.skip_whitespace()
        character = reader.take()
        if character == "]":
            break
        if character != ",":
            reader.fail(_ARRAY_SEPARATOR)
        reader.skip_whitespace()
        wrote_item = True
    _write_line_break(output, depth, indent)
    _emit(output, b"]")


def _read_raw_member_name(reader: _JsonStreamReader) -> tuple[str, str]:
    """The member name as written, to be copied, and decoded, to enter the path."""
    reader.skip_whitespace()
    start = reader.offset()
    raw = reader.read_raw_value()
    try:
        name = _decode_raw(raw, _SCALAR_DECODER)
    except json.JSONDecodeError as error:
        reader.fail_decoding(error, start)
    if not isinstance(name, str):
        reader.fail(_MEMBER_NAME_MESSAGE)
    if not name.isascii() and _SURROGATE_RE.search(name) is not None:
        # It would enter the replacement index, which takes UTF-8 text only.
        _refuse_lone_surrogates(reader, start)
    return raw, name


def _write_item_prefix(
    output: _BinaryWriter, wrote_item: bool, depth: int, indent: int | None
) -> None:
    if wrote_item:
        _emit(output, b",")
    _write_line_break(output, depth, indent)


def _write_line_break(output: _BinaryWriter, depth: int, indent: int | None) -> None:
    if indent is None:
        return
    _emit(output, b"\n")
    if indent != 0:
        _emit(output, b" " * (depth * indent))


def _write_name_separator(output: _BinaryWriter, indent: int | None) -> None:
    _emit(output, b":" if indent is None else b": ")


def _write_raw_text(output: _BinaryWriter, value: str) -> None:
    size = len(value)
    start = 0
    while start < size:
        _emit(output, value[start : start + _WRITE_CHUNK_CHARS].encode("utf-8"))
        start += _WRITE_CHUNK_CHARS


# ---------------------------------------------------------------------------------------------
# Multilingual root layout


@dataclass(frozen=True, slots=True)
class _RootMember:
    """A watched top-level member: its decoded name, which occurrence of its root key it is,
    and whether its value is an object."""

    name: str
    occurrence: int
    is_object: bool


@dataclass(frozen=True, slots=True)
class _RootLayout:
    """The watched top-level members of a file, each root key with its last occurrence."""

    source: _RootMember | None
    members: dict[str, _RootMember]


def _root_key(locale: str) -> str:
    """How a member name and a locale are compared: the canonical tag when the text names a
    known language, else the text itself, matched exactly."""
    return normalize_language_header(locale) or locale


def _watched_root_names(source_locale: str, locales: tuple[str, ...]) -> frozenset[str]:
    if len(source_locale) > _MAX_LOCALE_CHARS:
        raise ValueError(_SOURCE_LOCALE_MESSAGE)
    return frozenset([_root_key(source_locale), *(_root_key(locale) for locale in locales)])


def _inspect_root(
    path: Path,
    source_locale: str,
    watched_names: frozenset[str],
    cancellation: threading.Event | None,
) -> _RootLayout:
    """Validates the whole original and records its watched top-level members."""
    counts: dict[str, int] = {}
    members: dict[str, _RootMember] = {}
    with _Utf8Document(path) as stream:
        reader = _JsonStreamReader(stream, str(path))
        _expect_object_root(reader)
        more = _begin_object(reader)
        while more:
            raise_if_cancelled(cancellation)
            name = reader.read_member_name()
            reader.expect(":")
            reader.skip_whitespace()
            key = _root_key(name)
            if key in watched_names:
                occurrence = counts.get(key, 0) + 1
                counts[key] = occurrence
                members[key] = _RootMember(name, occurrence, reader.peek() == "{")
            reader.skip_value()
            more = _next_member(reader, _TOP_LEVEL_SEPARATOR)
        reader.ensure_finished()
    return _RootLayout(members.get(_root_key(source_locale)), members)


def _is_multilingual(layout: _RootLayout, document: Structure, locales: tuple[str, ...]) -> bool:
    source = layout.source
    if source is None or not source.is_object:
        return False
    declared = frozenset(_root_key(locale) for locale in document.target_locales)
    for locale in locales:
        key = _root_key(locale)
        if key in layout.members or key in declared:
            return True
    return False


def _clone_locales(layout: _RootLayout, locales: tuple[str, ...]) -> tuple[str, ...]:
    """The target locales without an object root of their own."""
    clones: list[str] = []
    for locale in locales:
        member = layout.members.get(_root_key(locale))
        if member is None or not member.is_object:
            clones.append(locale)
    return tuple(clones)


def _spool_source_root(
    source_path: Path,
    spool_path: Path,
    selection: _RootMember,
    cancellation: threading.Event | None,
) -> None:
    """Copies the selected top-level member's value, compact, into the spool file, reading the
    original no further than its end."""
    wanted = _root_key(selection.name)
    with _Utf8Document(source_path) as stream, open(spool_path, "wb") as spool:
        reader = _JsonStreamReader(stream, str(source_path))
        reader.expect("{")
        reader.skip_whitespace()
        if reader.peek() == "}":
            raise ValueError(_NO_SOURCE_ROOT_MESSAGE)
        count = 0
        more = True
        while more:
            raise_if_cancelled(cancellation)
            name = reader.read_member_name()
            reader.expect(":")
            if _root_key(name) == wanted:
                count += 1
                if count == selection.occurrence:
                    _write_value(
                        reader,
                        spool,
                        None,
                        (),
                        None,
                        apply_replacements=False,
                        depth=0,
                        indent=None,
                        cancellation=cancellation,
                    )
                    return
            reader.skip_value()
            more = _next_member(reader, _TOP_LEVEL_SEPARATOR)
    raise ValueError(_NO_SOURCE_ROOT_MESSAGE)


def _write_cloned_root(
    spool_path: Path,
    output: _BinaryWriter,
    replacements: _ReplacementIndex,
    locale: str,
    depth: int,
    indent: int | None,
    cancellation: threading.Event | None,
) -> None:
    """The spooled source root written for `locale`: its translations where it has them, the
    source's raw text everywhere else."""
    with open(spool_path, encoding="utf-8", newline="") as stream:
        reader = _JsonStreamReader(stream)
        _write_value(
            reader,
            output,
            replacements,
            (),
            locale,
            apply_replacements=True,
            depth=depth,
            indent=indent,
            cancellation=cancellation,
        )
        reader.ensure_finished()


def _write_multilingual_document(
    reader: _JsonStreamReader,
    output: _BinaryWriter,
    replacements: _ReplacementIndex,
    layout: _RootLayout,
    locales: tuple[str, ...],
    clone_locales: tuple[str, ...],
    indent: int,
    cancellation: threading.Event | None,
) -> None:
    """The whole top-level object: the last root of each target locale rewritten with its
    translations (or replaced by a clone when it is no object), every other member copied, and
    the roots the file lacks appended as clones."""
    key_locales: dict[str, str] = {}
    for locale in locales:
        key_locales[_root_key(locale)] = locale
    clone_set = frozenset(clone_locales)
    counts: dict[str, int] = {}
    wrote_item = False
    reader.expect("{")
    _emit(output, b"{")
    reader.skip_whitespace()
    if reader.peek() == "}":
        reader.take()
    else:
        more = True
        while more:
            raise_if_cancelled(cancellation)
            raw_name, name = _read_raw_member_name(reader)
            reader.expect(":")
            key = _root_key(name)
            member_locale = key_locales.get(key)
            occurrence = 0
            if member_locale is not None:
                occurrence = counts.get(key, 0) + 1
                counts[key] = occurrence
            recorded = layout.members.get(key)
            if recorded is None or recorded.occurrence != occurrence:
                member_locale = None
            _write_item_prefix(output, wrote_item, 1, indent)
            _write_raw_text(output, raw_name)
            _write_name_separator(output, indent)
            if member_locale is not None and member_locale in clone_set:
                _write_value(
                    reader,
                    _DiscardWriter(),
                    replacements,
                    (),
                    member_locale,
                    apply_replacements=False,
                    depth=1,
                    indent=None,
                    cancellation=cancellation,
                )
                _write_cloned_root(
                    replacements.root_spool_path,
                    output,
                    replacements,
                    member_locale,
                    1,
                    indent,
                    cancellation,
                )
            else:
                _write_value(
                    reader,
                    output,
                    replacements,
                    (),
                    member_locale,
                    apply_replacements=member_locale is not None,
                    depth=1,
                    indent=indent,
                    cancellation=cancellation,
                )
            wrote_item = True
            more = _next_member(reader, _TOP_LEVEL_SEPARATOR)
    for locale in clone_locales:
        if _root_key(locale) in layout.members:
            continue
        _write_item_prefix(output, wrote_item, 1, indent)
        _write_json_string(output, locale)
        _write_name_separator(output, indent)
        _write_cloned_root(
            replacements.root_spool_path, output, replacements, locale, 1, indent, cancellation
        )
        wrote_item = True
    if wrote_item:
        _write_line_break(output, 0, indent)
    _emit(output, b"}")


# ---------------------------------------------------------------------------------------------
# Driver


def regenerate_json_i18n(
    document: Structure,
    original_filepath: StrPath,
    output_path: StrPath,
    *,
    target_locale: str | None = None,
    indent: int = 2,
) -> None:
    """Writes `original_filepath` to `output_path` with the translations of `document` in it,
    everything else as the original spells it; the target is replaced only by a whole file."""
    _regenerate_json_i18n(
        document,
        original_filepath,
        output_path,
        target_locale=target_locale,
        indent=indent,
        cancellation=None,
    )


async def regenerate_json_i18n_async(
    document: Structure,
    original_filepath: StrPath,
    output_path: StrPath,
    *,
    target_locale: str | None = None,
    indent: int = 2,
) -> None:
    """`regenerate_json_i18n` on one worker thread; cancelling the caller stops it at its next
    poll and re-raises the cancellation once it has stopped."""

    def work(cancellation: threading.Event) -> None:
        _regenerate_json_i18n(
            document,
            original_filepath,
            output_path,
            target_locale=target_locale,
            indent=indent,
            cancellation=cancellation,
        )

    await run_cancellable_export(work)


def _regenerate_json_i18n(
    document: Structure,
    original_filepath: StrPath,
    output_path: StrPath,
    *,
    target_locale: str | None,
    indent: int,
    cancellation: threading.Event | None,
) -> None:
    width = _normalize_indent(indent)
    original = Path(original_filepath)
    # Taken as a path at once, so that an unusable one fails before the document is read.
    output_file = Path(output_path)
    selected = target_locale if target_locale else document.target_locale
    locales = _target_locales(document, selected)
    watched = _watched_root_names(document.source_locale, locales)
    # Validates the whole original before any unit of the document is read.
    layout = _inspect_root(original, document.source_locale, watched, cancellation)
    multilingual = _is_multilingual(layout, document, locales)
    source = layout.source
    if multilingual and source is not None:
        index = _ReplacementIndex(locales, source.name)
    else:
        index = _ReplacementIndex((selected,))
    with index:
        _index_document(document, index, cancellation)
        clone_locales = _clone_locales(layout, locales) if multilingual else ()
        if clone_locales:
            if source is None or not source.is_object:
                raise ValueError(_NO_SOURCE_ROOT_MESSAGE)
            _spool_source_root(original, index.root_spool_path, source, cancellation)
        with _Utf8Document(original) as stream:
            with atomic_output_path(output_file, "wb", cancellation=cancellation) as output:
                # The file object itself, where the stream is a wrapper around one: the
                # rewrite writes a few bytes at a time, and each write through a wrapper
                # costs a call of its own.
                writer = cast(_BinaryWriter, getattr(output, "file", output))
                reader = _JsonStreamReader(stream, str(original))
                if multilingual:
                    _write_multilingual_document(
                        reader, writer, index, layout, locales, clone_locales, width, cancellation
                    )
                else:
                    _write_value(
                        reader,
                        writer,
                        index,
                        (),
                        selected,
                        apply_replacements=True,
                        depth=0,
                        indent=width,
                        cancellation=cancellation,
                    )
                reader.ensure_finished()
                _emit(writer, b"\n")


def _target_locales(document: Structure, selected_locale: str | None) -> tuple[str, ...]:
    """The target locales of a regeneration, first occurrences in order, within the limits."""
    candidates: tuple[str, ...]
    if selected_locale is not None:
        candidates = (selected_locale,)
    elif document.target_locales:
        candidates = document.target_locales
    elif document.target_locale is not None:
        candidates = (document.target_locale,)
    else:
        candidates = ()
    if len(candidates) > _MAX_TARGET_LOCALES:
        raise ValueError(_TOO_MANY_LOCALES_MESSAGE)
    unique = tuple(dict.fromkeys(candidates))
    for locale in unique:
        if len(locale) > _MAX_LOCALE_CHARS:
            raise ValueError(_LOCALE_MESSAGE)
    return unique


def _index_document(
    document: Structure, replacements: _ReplacementIndex, cancellation: threading.Event | None
) -> None:
    items = iter(_iter_items(document))
    try:
        for item in items:
            unit_id, unit = _unit_item(item)
            raise_if_cancelled(cancellation)
            # Units carry their placeholders as projection tokens, which must not reach the
            # file: each is prepared as every writer prepares its units.
            prepared = _prepare_export_unit(unit_id, unit, resolve_placeholders=True)
            replacements.add(unit_id, prepared)
        replacements.finish()
    finally:
        _close_iterator(items)
