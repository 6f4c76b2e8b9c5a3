"""Units of JSON i18n files: one per string leaf of the source, with the texts of its targets.

Three layouts are read:

- a single-locale source file alone: units without targets;
- a single-locale source file and target files of the same shape, one per target locale
  (`target_filepath` and `target_filepaths`);
- one multilingual file whose top-level members named by locale codes each hold the object of
  one locale: one of them is the source, the others are the targets.

A file is multilingual when two or more of its top-level members are objects named like
language codes; its other top-level members are then not read, and target files given as
arguments are ignored. A file with a single such member is read as a single-locale file, so its
keys begin with that member's name ("en.title").

A unit's id is its member names joined with "."; the second and later occurrences of the same
joined key get "#2", "#3" and so on, and a target text belongs to the unit whose key it has at
the same occurrence. Memory stays bounded whatever the size of the files: the source is walked
leaf by leaf, and the keys handed out and the target texts are kept on disk, in a scratch
SQLite index that lives for one pass and is removed however the pass ends.
"""

from __future__ import annotations

import functools
import json
import os
import tempfile
from collections.abc import Generator, Iterable, Iterator, Mapping
from contextlib import AbstractContextManager
from types import TracebackType
from typing import TYPE_CHECKING, Any, Final, TypeAlias

from vemra.core.checks import wrong_type as _wrong_type
from vemra.data.structure import Data, Meta, TargetData, TranslationStatus
from vemra.io.atomic import _close_spool_database, _open_spool_database
from vemra.parsers.async_bridge import AsyncExtractionBridge, ClosingIterator, bridge_extraction
from vemra.parsers.json_i18n.streaming import (
    LeafPath,
    LocaleRoot,
    inspect_locale_roots,
    iter_selected_root_leaves,
    iter_string_leaves,
)
from vemra.parsers.projection import ExtractItem, project_items
from vemra.parsers.unit_ids import first_keeps_id
from vemra.placeholders import PlaceholderSyntax
from vemra.tabular import normalize_language_header, parse_base_lang
from vemra.types.content import TagSyntax, UnsupportedTagPolicy

# The spool database is opened by the first call that needs one.
if TYPE_CHECKING:
    import sqlite3

__all__ = ["JsonI18nExtractor"]

KeyedLeaf: TypeAlias = tuple[str, LeafPath, str]

_INPUT_FORMAT: Final = "json_i18n"
_SOURCE_SCOPE: Final = "source"
_TARGET_SCOPE_PREFIX: Final = "target:"

_INDEX_SETUP: Final = (
    "PRAGMA journal_mode=OFF",
    "PRAGMA synchronous=OFF",
    "PRAGMA temp_store=FILE",
    "PRAGMA cache_size=-2048",
    "CREATE TABLE seen_keys (scope TEXT NOT NULL, key TEXT NOT NULL, "
    "PRIMARY KEY (scope, key)) WITHOUT ROWID",
    "CREATE TABLE key_suffixes (scope TEXT NOT NULL, base_key TEXT NOT NULL, "
    "next_suffix INTEGER NOT NULL, PRIMARY KEY (scope, base_key)) WITHOUT ROWID",
    "CREATE TABLE target_values (flat_key TEXT NOT NULL, locale TEXT NOT NULL, "
    "text TEXT NOT NULL, PRIMARY KEY (flat_key, locale)) WITHOUT ROWID",
)
_INSERT_SEEN: Final = "INSERT INTO seen_keys (scope, key) VALUES (?, ?)"
_SELECT_SUFFIX: Final = "SELECT next_suffix FROM key_suffixes WHERE scope = ? AND base_key = ?"
_INSERT_SUFFIX: Final = "INSERT INTO key_suffixes (scope, base_key, next_suffix) VALUES (?, ?, ?)"
_UPDATE_SUFFIX: Final = "UPDATE key_suffixes SET next_suffix = ? WHERE scope = ? AND base_key = ?"
_STORE_TARGET: Final = (
    "INSERT OR REPLACE INTO target_values (flat_key, locale, text) VALUES (?, ?, ?)"
)
_SELECT_TARGETS: Final = "SELECT locale, text FROM target_values WHERE flat_key = ?"
_FORGET_SEEN: Final = "DELETE FROM seen_keys WHERE scope = ?"
_FORGET_SUFFIXES: Final = "DELETE FROM key_suffixes WHERE scope = ?"


class _JsonI18nIndex(AbstractContextManager["_JsonI18nIndex"]):
    """The scratch index of one extraction: unique keys per scope, and the target texts.

    Scopes are "source" and "target:" plus a locale. The same key paths met in the same order
    get the same flat keys in every scope, repeats included, which is how a target text finds
    its source unit. The key rows of a target scope are dropped once that target is read; the
    source's stay for the whole pass."""

    _directory: tempfile.TemporaryDirectory[str]
    _connection: sqlite3.Connection

    def __init__(self) -> None:
        # The reading loop may resume on another thread between batches (the async bridge).
        self._directory, self._connection = _open_spool_database(
            "vemra-json-i18n-", "index.sqlite3", _INDEX_SETUP, check_same_thread=False
        )

    def __enter__(self) -> _JsonI18nIndex:
        return self

    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc_value: BaseException | None,
        traceback: TracebackType | None,
    ) -> None:
        _close_spool_database(self._connection, self._directory)

    def add_target_file(self, locale: str, filepath: str) -> None:
        """Stores every text of a single-locale target file under its flat key."""
        scope = _TARGET_SCOPE_PREFIX + locale
        connection = self._connection
        for path, text in iter_string_leaves(filepath):
            flat_key = self._unique_key(scope, ".".join(path))
            connection.execute(_STORE_TARGET, (flat_key, locale, text))
        self._forget_scope(scope)

    def add_multilingual_targets(self, filepath: str, roots: tuple[LocaleRoot, ...]) -> None:
        """Stores the texts of the given locale roots of one multilingual file, in one read."""
        selections: dict[tuple[str, int], str | None] = {}
        for root in roots:
            selections[(root.member_name, root.occurrence)] = root.locale
        connection = self._connection
        for locale, path, text in iter_selected_root_leaves(filepath, selections):
            flat_key = self._unique_key(_TARGET_SCOPE_PREFIX + locale, ".".join(path))
            connection.execute(_STORE_TARGET, (flat_key, locale, text))
        for root in roots:
            self._forget_scope(_TARGET_SCOPE_PREFIX + root.locale)

    def iter_source_file(self, filepath: str) -> Generator[KeyedLeaf]:
        """The leaves of a single-locale source file as (unit id, path, text)."""
        leaves = iter_string_leaves(filepath)
        try:
            for path, text in leaves:
                yield self._unique_key(_SOURCE_SCOPE, ".".join(path)), path, text
        finally:
            # Released at once, not when this generator is freed.
            leaves.close()

    def iter_multilingual_source(self, filepath: str, root: LocaleRoot) -> Generator[KeyedLeaf]:
        """The leaves of the source locale root of a multilingual file as (unit id, path,
        text); paths start inside the root."""
        selection: dict[tuple[str, int], str | None] = {
            (root.member_name, root.occurrence): root.locale
        }
        leaves = iter_selected_root_leaves(filepath, selection)
        try:
            for _locale, path, text in leaves:
                yield self._unique_key(_SOURCE_SCOPE, ".".join(path)), path, text
        finally:
            leaves.close()

    def targets_for(self, flat_key: str) -> dict[str, str]:
        """The target texts stored under a source unit's id, by locale."""
        found: dict[str, str] = {}
        for locale, text in self._connection.execute(_SELECT_TARGETS, (flat_key,)):
            found[locale] = text
        return found

    def _unique_key(self, scope: str, flat_key: str) -> str:
        """`flat_key` when the scope has not handed it out yet, else the first of its suffixed
        forms that is free. Every key handed out is recorded, generated ones included."""
        return first_keeps_id(
            flat_key,
            functools.partial(self._insert_seen, scope),
            functools.partial(self._next_suffix, scope),
        )

    def _insert_seen(self, scope: str, key: str) -> bool:
        """Records `key` as handed out in `scope`; False when it was already."""
        import sqlite3

        try:
            self._connection.execute(_INSERT_SEEN, (scope, key))
        except sqlite3.IntegrityError as error:
            if error.sqlite_errorcode != sqlite3.SQLITE_CONSTRAINT_PRIMARYKEY:
                raise
            return False
        return True

    def _next_suffix(self, scope: str, flat_key: str) -> int:
        """The next suffix number of a repeated key, consumed by the call."""
        connection = self._connection
        row = connection.execute(_SELECT_SUFFIX, (scope, flat_key)).fetchone()
        if row is None:
            connection.execute(_INSERT_SUFFIX, (scope, flat_key, 3))
            return 2
        suffix: int = row[0]
        connection.execute(_UPDATE_SUFFIX, (suffix + 1, scope, flat_key))
        return suffix

    def _forget_scope(self, scope: str) -> None:
        connection = self._connection
        connection.execute(_FORGET_SEEN, (scope,))
        connection.execute(_FORGET_SUFFIXES, (scope,))


class JsonI18nExtractor:
    """The units of a JSON i18n source file, with the texts of its targets.

    Locales given as arguments are canonicalised (en_us becomes en-US); a value that names no
    known language passes unchanged. Missing locales are taken from the file names (fr.json,
    pt_br.json) in the separate-files layout, and from the locale roots of a multilingual file.
    With `target_locale` set, each unit carries the text of that locale alone in `target`;
    without it, every target locale has an entry in `targets`.

    Each iteration of an `extract` result is one pass over the files. The header fields
    (locales, languages, origin, extensions) are final once the first unit has been produced
    or the iteration has ended; every error of the files' top level and of the target files
    comes before the first unit.
    """

    filepath: str
    source_locale: str
    target_locale: str | None
    target_filepath: str | None
    target_filepaths: dict[str, str]
    source_language: str | None
    target_language: str | None
    target_locales: tuple[str, ...]
    target_languages: tuple[str, ...]
    export_origin: str
    extensions: dict[str, Any]

    def __init__(
        self,
        filepath: str,
        source_locale: str = "",
        target_locale: str | None = None,
        target_filepath: str | None = None,
        target_filepaths: Mapping[str, str] | Iterable[tuple[str, str]] | None = None,
    ) -> None:
        self.filepath = filepath
        self.source_locale = _canonical_locale(source_locale)
        self.target_locale = None if target_locale is None else _canonical_locale(target_locale)
        self.target_filepath = target_filepath
        self.target_filepaths = {} if target_filepaths is None else dict(target_filepaths)
        self.source_language = None
        self.target_language = None
        self.target_locales = ()
        self.target_languages = ()
        self.export_origin = ""
        self.extensions = {"input_format": _INPUT_FORMAT}

    def extract(
        self,
        *,
        include_tags: bool = False,
        tag_syntax: TagSyntax = TagSyntax.NATIVE,
        unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
        runtime_placeholders: bool = True,
        inline_placeholders: bool = True,
        placeholder_syntaxes: Iterable[PlaceholderSyntax | str] | None = None,
    ) -> Iterator[ExtractItem]:
        """The projected units, lazily: the pass starts when the first one is asked for.
        Closing the iterator ends the pass and removes its scratch index."""
        return project_items(
            ClosingIterator(self._extract()),
            include_tags=include_tags,
            tag_syntax=tag_syntax,
            native_syntax=TagSyntax.HTML,
            unsupported_tags=unsupported_tags,
            runtime_placeholders=runtime_placeholders,
            inline_placeholders=inline_placeholders,
            placeholder_syntaxes=placeholder_syntaxes,
        )

    def _extract(self) -> Generator[ExtractItem]:
        """One pass, unprojected, in the layout the source's top level calls for."""
        roots = inspect_locale_roots(self.filepath)
        if len(roots) >= 2:
            yield from self._extract_multilingual(roots)
        else:
            yield from self._extract_separate_files()

    def _extract_separate_files(self) -> Generator[ExtractItem]:
        """One pass over a single-locale source and its target files, each target read whole
        into the index before the first unit."""
        self._infer_locale()
        target_files: dict[str, str] = {}
        target_filepath = self.target_filepath
        if target_filepath is not None:
            locale = self.target_locale or self._locale_from_filename(target_filepath) or ""
            target_files[locale] = target_filepath
        # Checked here, as the pass starts: the field holds whatever the argument held.
        entries: Iterable[tuple[object, object]] = self.target_filepaths.items()
        for given, path in entries:
            if not isinstance(given, str):
                raise _wrong_type("str", given)
            if not isinstance(path, str):
                raise _wrong_type("str", path)
            # A locale named twice keeps its first place and takes the last file.
            target_files[_canonical_locale(given)] = path
        self._set_target_locales(tuple(locale for locale in target_files if locale))
        with _JsonI18nIndex() as index:
            for locale, target_path in target_files.items():
                index.add_target_file(locale, target_path)
            source = index.iter_source_file(self.filepath)
            yield from _iter_units(self, index, source, target_files)

    def extract_async(
        self,
        *,
        include_tags: bool = False,
        tag_syntax: TagSyntax = TagSyntax.NATIVE,
        unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
        runtime_placeholders: bool = True,
        inline_placeholders: bool = True,
        placeholder_syntaxes: Iterable[PlaceholderSyntax | str] | None = None,
    ) -> AsyncExtractionBridge[ExtractItem]:
        """The projected units for asyncio code; the pass runs on the bridge's worker thread."""

        return bridge_extraction(
            self.extract,
            include_tags=include_tags,
            tag_syntax=tag_syntax,
            unsupported_tags=unsupported_tags,
            runtime_placeholders=runtime_placeholders,
            inline_placeholders=inline_placeholders,
            placeholder_syntaxes=placeholder_syntaxes,
        )

    def _extract_multilingual(self, locale_roots: tuple[LocaleRoot, ...]) -> Generator[ExtractItem]:
        """One pass over a multilingual file: one read for every target root, then one for
        the source root."""
        source_root = self._select_multilingual_source(locale_roots)
        self.source_locale = source_root.locale
        self.source_language = parse_base_lang(source_root.locale)
        wanted = self.target_locale
        target_roots = tuple(
            root
            for root in locale_roots
            if root.locale != source_root.locale and (wanted is None or root.locale == wanted)
        )
        self._set_target_locales(tuple(root.locale for root in target_roots))
        with _JsonI18nIndex() as index:
            index.add_multilingual_targets(self.filepath, target_roots)
            target_files = {root.locale: self.filepath for root in target_roots}
            source = index.iter_multilingual_source(self.filepath, source_root)
            yield from _iter_units(self, index, source, target_files)

    def _select_multilingual_source(self, roots: tuple[LocaleRoot, ...]) -> LocaleRoot:
        """The root of `source_locale`, else that of the locale the file name states, else
        the first."""
        for root in roots:
            if root.locale == self.source_locale:
                return root
        named = self._locale_from_filename(self.filepath)
        if named is not None:
            for root in roots:
                if root.locale == named:
                    return root
        return roots[0]

    def _make_data(
        self,
        source_value: str,
        path: tuple[str, ...],
        found_targets: Mapping[str, str],
        target_files: Mapping[str, str],
    ) -> Data:
        """The unit of one source leaf, with the texts found for it in the targets."""
        wanted = self.target_locale
        target: str | None = None
        targets: dict[str, TargetData] = {}
        for locale in target_files:
            text = found_targets.get(locale)
            if wanted is not None:
                if locale == wanted:
                    target = text
            elif locale:
                targets[locale] = TargetData(text=text, status=_status_of(text))
        return Data(
            source=source_value,
            target=target,
            targets=targets,
            meta=Meta(),
            status=_status_of(target),
            extensions={
                "input_format": _INPUT_FORMAT,
                "json_path": json.dumps(list(path), ensure_ascii=False),
            },
        )

    def _infer_locale(self) -> None:
        """Fills the locales that the arguments left open from the file names, and their base
        languages."""
        if not self.source_locale:
            named = self._locale_from_filename(self.filepath)
            if named:
                self.source_locale = named
        if self.source_locale:
            self.source_language = parse_base_lang(self.source_locale)
        target_filepath = self.target_filepath
        if not self.target_locale and target_filepath:
            named = self._locale_from_filename(target_filepath)
            if named:
                self.target_locale = named
        target_locale = self.target_locale
        if target_locale:
            self.target_language = parse_base_lang(target_locale)

    def _locale_from_filename(self, filepath: str) -> str | None:
        """The locale a ".json" file name states: its stem canonicalised when it is a language
        tag, else the stem itself when it looks like a name (messages, app-strings); None for
        other names."""
        stem, dot, suffix = os.path.basename(filepath).rpartition(".")
        if not dot or "." + suffix.lower() != ".json":
            return None
        if len(stem) < 2 or not (stem[0].isalpha() and stem[1].isalpha()):
            return None
        for character in stem:
            if not (character.isalnum() or character == "_" or character == "-"):
                return None
        return normalize_language_header(stem) or stem

    def _set_target_locales(self, locales: tuple[str, ...]) -> None:
        """The document's target locales: the selected one alone when `target_locale` is set,
        else `locales`."""
        target_locale = self.target_locale
        if target_locale is not None:
            self.target_locales = (target_locale,)
            self.target_language = parse_base_lang(target_locale)
            self.target_languages = (self.target_language,)
        else:
            self.target_locales = locales
            self.target_languages = tuple(parse_base_lang(locale) for locale in locales)


def _iter_units(
    extractor: JsonI18nExtractor,
    index: _JsonI18nIndex,
    source: Generator[KeyedLeaf],
    target_files: Mapping[str, str],
) -> Iterator[ExtractItem]:
    """The units of the keyed source leaves, each with its targets looked up in the index."""
    try:
        for flat_key, path, text in source:
            found = index.targets_for(flat_key)
            yield flat_key, extractor._make_data(text, path, found, target_files)
    finally:
        source.close()


def _canonical_locale(value: str) -> str:
    return normalize_language_header(value) or value


def _status_of(text: str | None) -> TranslationStatus:
    return TranslationStatus.TRANSLATED if text else TranslationStatus.NEW
