"""Units of PO and POT files, read by the package's own streaming PO parser.

`PoExtractor` turns the entries of `vemra.parsers.po.stream` into units: the first entry with
an empty msgid is the header, obsolete entries are skipped, plural entries become groups of
units, and the import mode decides what is source, target and status. Unit ids are made unique
within a pass by `_PoIdIndex`, which keeps them in memory while they are few and in a spool
database beyond.
"""

from __future__ import annotations

import json
import re
import tempfile
from collections.abc import Generator, Iterable, Iterator
from contextlib import AbstractContextManager
from types import TracebackType
from typing import TYPE_CHECKING, Final

from vemra.compat import StrEnum
from vemra.data.structure import (
    Comment,
    Data,
    Meta,
    Plural,
    PluralCategory,
    TranslationStatus,
)
from vemra.io.atomic import _close_spool_database, _open_spool_database
from vemra.messages.gettext_plural import GettextPluralRule, parse_gettext_plural_forms
from vemra.messages.plural_rules import plural_category
from vemra.parsers.async_bridge import AsyncExtractionBridge, bridge_extraction
from vemra.parsers.po.stream import PoEntryRecord, iter_po_entries, metadata_from_header
from vemra.parsers.projection import ExtractItem, project_items
from vemra.parsers.unit_ids import first_keeps_id
from vemra.placeholders import PlaceholderSyntax
from vemra.types.content import TagSyntax, UnsupportedTagPolicy

# The spool database is opened by the first call that needs one.
if TYPE_CHECKING:
    import sqlite3

__all__ = ["PoExtractor", "PoImportMode", "normalize_po_import_mode"]

# Bounds of the unit-id registry in memory. Plain globals, read at every insertion, so that a
# changed value applies from the next one.
_PO_ID_MEMORY_COUNT = 4096
_PO_ID_MEMORY_BYTES = 2097152

_SPILL_PREFIX: Final = "vemra-po-ids-"
_SPILL_FILE: Final = "ids.sqlite3"
_SPILL_PRAGMAS: Final[tuple[str, ...]] = (
    "PRAGMA journal_mode=OFF",
    "PRAGMA synchronous=OFF",
    "PRAGMA temp_store=FILE",
    "PRAGMA cache_size=-2048",
)
_SPILL_TABLE: Final = (
    "CREATE TABLE ids (value TEXT PRIMARY KEY, next_suffix INTEGER NOT NULL) WITHOUT ROWID"
)
_SPILL_INSERT_ALL: Final = "INSERT INTO ids (value, next_suffix) VALUES (?, ?)"
_SPILL_INSERT: Final = "INSERT INTO ids (value, next_suffix) VALUES (?, 2)"
_SPILL_SELECT: Final = "SELECT next_suffix FROM ids WHERE value = ?"
_SPILL_UPDATE: Final = "UPDATE ids SET next_suffix = ? WHERE value = ?"


# The PO writer (vemra.exporters.po) keeps the (msgctxt, msgid) pairs of the file it writes in
# one of these too, through `_insert` and `_next_suffix`.
class _PoIdIndex(AbstractContextManager["_PoIdIndex"]):
    """The unit ids handed out in one pass: the first occurrence keeps its id, every repeat
    gets "#" and the next free number from 2.

    The registry is a dictionary until it would pass the memory bounds, then, once and for
    good, a table in a temporary SQLite file that leaving the `with` block removes.
    """

    def __init__(self) -> None:
        self._ids: dict[str, int] = {}
        self._id_bytes = 0
        self._directory: tempfile.TemporaryDirectory[str] | None = None
        self._connection: sqlite3.Connection | None = None

    def __enter__(self) -> _PoIdIndex:
        return self

    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc_value: BaseException | None,
        traceback: TracebackType | None,
    ) -> None:
        connection = self._connection
        directory = self._directory
        self._connection = None
        self._directory = None
        if connection is not None and directory is not None:
            _close_spool_database(connection, directory)
        self._ids = {}
        self._id_bytes = 0

    def __del__(self) -> None:
        # A pass dropped unclosed never leaves its `with` block; release the store anyway.
        self.__exit__(None, None, None)

    def unique(self, preferred: str) -> str:
        """`preferred` the first time, else `preferred` + "#" + the first free number."""
        return first_keeps_id(preferred, self._insert, self._next_suffix)

    def _insert(self, value: str) -> bool:
        """Registers `value`; False when it was registered already."""
        connection = self._connection
        if connection is None:
            ids = self._ids
            if value in ids:
                return False
            size = len(value.encode("utf-8"))
            if len(ids) < _PO_ID_MEMORY_COUNT and self._id_bytes + size <= _PO_ID_MEMORY_BYTES:
                ids[value] = 2
                self._id_bytes += size
                return True
            connection = self._spill()
        import sqlite3

        try:
            connection.execute(_SPILL_INSERT, (value,))
        except sqlite3.IntegrityError:
            return False
        return True

    def _next_suffix(self, value: str) -> int:
        """The number to try next for the registered id `value`; its counter moves on."""
        connection = self._connection
        if connection is None:
            current = self._ids.get(value)
            if current is None:
                raise RuntimeError("PO unit ID registry lost its base entry")
            self._ids[value] = current + 1
            return current
        row = connection.execute(_SPILL_SELECT, (value,)).fetchone()
        if row is None:
            raise RuntimeError("PO unit ID registry lost its base entry")
        stored: int = row[0]
        connection.execute(_SPILL_UPDATE, (stored + 1, value))
        return stored

    def _spill(self) -> sqlite3.Connection:
        """Moves the registry into a new spool database and returns its connection; on any
        failure the registry stays in memory, whole, and no directory is left behind."""
        ids = self._ids
        directory, connection = _open_spool_database(
            _SPILL_PREFIX,
            _SPILL_FILE,
            (*_SPILL_PRAGMAS, _SPILL_TABLE),
            # The reading loop may resume on another thread between batches (the async bridge).
            check_same_thread=False,
            fill=lambda spill: spill.executemany(_SPILL_INSERT_ALL, ids.items()),
        )
        self._ids = {}
        self._id_bytes = 0
        self._directory = directory
        self._connection = connection
        return connection


class PoImportMode(StrEnum):
    """What of a PO entry becomes source, target and status."""

    AUTO = "auto"
    GETTEXT = "gettext"
    MSGID_AS_SOURCE = "msgid_as_source"
    SOURCE = "source"
    TARGET_AS_SOURCE = "target_as_source"
    MSGID_AS_ID = "msgid_as_id"


def normalize_po_import_mode(mode: PoImportMode | str) -> PoImportMode:
    """The member a mode or mode name stands for; the two old spellings become the modes they
    always meant. `AUTO` stays: the reader resolves it by the file name."""
    if not isinstance(mode, str):
        raise TypeError(f"PoImportMode or str object expected; got {type(mode).__name__}")
    value: str = mode.value if isinstance(mode, PoImportMode) else mode
    if value == "msgid_as_source":
        return PoImportMode.GETTEXT
    if value == "msgid_as_id":
        return PoImportMode.TARGET_AS_SOURCE
    return PoImportMode(value)


# Characters outside the Char production of XML 1.0.
_NOT_XML_1_0: Final = re.compile(r"[^\t\n\r\x20-\uD7FF\uE000-\uFFFD\U00010000-\U0010FFFF]")


# Shared with the PO writer (exporters/po.py).
def _is_xml_1_0(value: str) -> bool:
    # Printable text holds no control, surrogate or noncharacter, so only the rest is searched.
    return value.isprintable() or _NOT_XML_1_0.search(value) is None


# The counts whose gettext index and CLDR category are compared.
_CATEGORY_SAMPLES: Final[tuple[int, ...]] = (*range(1001), 10000, 100000, 1000000)

# A Plural-Forms "nplurals" assignment and its value.
_NPLURALS_VALUE: Final = re.compile(r"(?:^|;)\s*nplurals\s*=([^;]*)")
_NUMBER: Final = re.compile(r"\d+")

_FUZZY: Final = "fuzzy"


def _plural_rule_of(value: str) -> GettextPluralRule | None:
    """The rule of a Plural-Forms value; None for the template that extraction tools write,
    whose nplurals is no number ("nplurals=INTEGER; plural=EXPRESSION;")."""
    count = _NPLURALS_VALUE.search(value)
    if count is not None and _NUMBER.fullmatch(count.group(1).strip()) is None:
        return None
    return parse_gettext_plural_forms(value)


class PoExtractor:
    """The units of the PO or POT file `filepath` and the document header found in it.

    Each call of `extract` is a new pass over the file, started by the first request for a
    unit; the header fields are set when the pass reads the file's first entry.
    """

    filepath: str
    source_locale: str
    target_locale: str | None
    mode: PoImportMode
    source_language: str | None
    target_language: str | None
    export_origin: str
    extensions: dict[str, str]
    _plural_rule: GettextPluralRule | None
    _plural_category_cache: dict[int, PluralCategory | None]

    def __init__(
        self,
        filepath: str,
        source_locale: str = "",
        target_locale: str | None = None,
        mode: PoImportMode = PoImportMode.AUTO,
    ) -> None:
        self.filepath = filepath
        self.source_locale = source_locale
        self.target_locale = target_locale
        if mode is PoImportMode.AUTO:
            template = filepath.lower().endswith(".pot")
            mode = PoImportMode.SOURCE if template else PoImportMode.GETTEXT
        self.mode = mode
        self.source_language = None
        self.target_language = None
        self.export_origin = ""
        self.extensions = {"input_format": "po"}
        self._plural_rule = None
        self._plural_category_cache = {}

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
        """The units of one pass, projected; nothing is read before the first is asked for."""
        return project_items(
            self._extract(),
            include_tags=include_tags,
            tag_syntax=tag_syntax,
            native_syntax=TagSyntax.HTML,
            unsupported_tags=unsupported_tags,
            runtime_placeholders=runtime_placeholders,
            inline_placeholders=inline_placeholders,
            placeholder_syntaxes=placeholder_syntaxes,
        )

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
        """The same units for asyncio code; the file is opened when they are first awaited."""

        return bridge_extraction(
            self.extract,
            include_tags=include_tags,
            tag_syntax=tag_syntax,
            unsupported_tags=unsupported_tags,
            runtime_placeholders=runtime_placeholders,
            inline_placeholders=inline_placeholders,
            placeholder_syntaxes=placeholder_syntaxes,
        )

    def _extract(self) -> Generator[ExtractItem]:
        """One pass: the units of the file, unprojected, in file order."""
        with _PoIdIndex() as id_index:
            entries = iter_po_entries(self.filepath)
            try:
                header_read = False
                entry_index = 0
                for entry in entries:
                    if not header_read:
                        header_read = True
                        if not entry.msgid:
                            self._read_metadata(metadata_from_header(entry), entry)
                            continue
                        self._read_metadata({}, None)
                    if entry.obsolete:
                        continue
                    if entry.msgid_plural:
                        yield from self._extract_plural(entry, entry_index, id_index)
                    else:
                        yield self._extract_singular(entry, entry_index, id_index)
                    entry_index += 1
            finally:
                entries.close()

    def _read_metadata(self, metadata: dict[str, str], entry: PoEntryRecord | None = None) -> None:
        """The header step: document extensions, locales, languages, origin and plural rule."""
        extensions = self.extensions
        if metadata:
            extensions["po_metadata_json"] = json.dumps(
                metadata, sort_keys=True, separators=(",", ":"), ensure_ascii=False
            )
        language = metadata.get("Language", "")
        if language and not self.target_locale and self.mode is PoImportMode.GETTEXT:
            self.target_locale = language
        target_locale = self.target_locale
        if target_locale:
            self.target_language = self._base_language(target_locale)
        if self.source_locale:
            self.source_language = self._base_language(self.source_locale)
        self.export_origin = metadata.get("X-Generator", "")
        plural_forms = metadata.get("Plural-Forms", "")
        if plural_forms:
            rule = _plural_rule_of(plural_forms)
            if rule is not None:
                self._plural_rule = rule
        if entry is None:
            return
        if entry.tcomment_lines:
            extensions["po_header_translator_comments"] = "\n".join(entry.tcomment_lines)
        if entry.comment_lines:
            extensions["po_header_extracted_comments"] = "\n".join(entry.comment_lines)
        if entry.flags:
            extensions["po_header_flags"] = "\n".join(entry.flags)
        if entry.previous:
            extensions["po_header_previous"] = "\n".join(entry.previous)

    def _extract_singular(
        self, entry: PoEntryRecord, entry_index: int, id_index: _PoIdIndex
    ) -> ExtractItem:
        unit_id = self._unit_id(entry, entry_index, id_index)
        source = self._source_text(entry)
        target = self._target_text(entry)
        status = self._status(entry)
        comments = self._comments(entry)
        extensions = self._extensions(entry, entry_index)
        data = Data(
            source=source,
            target=target,
            meta=Meta(),
            status=status,
            comments=comments,
            extensions=extensions,
        )
        return unit_id, data

    def _extract_plural(
        self, entry: PoEntryRecord, entry_index: int, id_index: _PoIdIndex
    ) -> Generator[ExtractItem]:
        """The base unit (msgstr[0]) of a plural entry, then one unit per further index."""
        unit_id = self._unit_id(entry, entry_index, id_index)
        forms = entry.msgstr_plural
        variant = entry.msgid_plural
        gettext = self.mode is PoImportMode.GETTEXT
        base_translation = forms.get(0, "")
        source = self._plural_source(entry, 0, base_translation)
        status = self._status(entry)
        comments = self._comments(entry)
        extensions = self._extensions(entry, entry_index)
        extensions["gettext_index"] = "0"
        further = sorted([index for index in forms if index != 0])
        # The forms copy the base unit's extensions as they were built, whatever the consumer
        # does with the base unit.
        form_base = dict(extensions) if further else extensions
        base = Data(
            source=source,
            target=base_translation if gettext else None,
            plural=Plural(
                variant=variant,
                category=self._category_from_index(0),
                extensions={"gettext_index": "0"},
            ),
            meta=Meta(),
            status=status,
            comments=comments,
            extensions=extensions,
        )
        yield unit_id, base
        for index in further:
            translation = forms[index]
            target = translation if gettext else None
            index_text = str(index)
            form_extensions = dict(form_base)
            form_extensions["gettext_index"] = index_text
            data = Data(
                source=self._plural_source(entry, index, translation),
                target=target,
                plural=Plural(
                    variant=variant,
                    category=self._category_from_index(index),
                    extensions={"gettext_index": index_text},
                ),
                meta=Meta(),
                status=self._plural_form_status(target, entry),
                comments=[],
                extensions=form_extensions,
            )
            yield id_index.unique(f"{unit_id}[{index_text}]"), data

    def _category_from_index(self, index: int) -> PluralCategory | None:
        """The one CLDR category of every sample count that the plural rule sends to `index`,
        or None when the samples disagree, none reaches it, or nothing says."""
        cache = self._plural_category_cache
        if index in cache:
            return cache[index]
        rule = self._plural_rule
        if rule is None:
            return None
        # No count reaches an index the rule cannot return; index 0, asked first for every
        # group, has already tried the rule on every sample.
        if index >= rule.nplurals:
            return None
        locale = self.target_locale if self.mode is PoImportMode.GETTEXT else self.source_locale
        if not locale:
            return None
        categories: set[PluralCategory] = set()
        for count in _CATEGORY_SAMPLES:
            if rule.index(count) == index:
                categories.add(plural_category(locale, count))
        result = categories.pop() if len(categories) == 1 else None
        cache[index] = result
        return result

    def _unit_id(self, entry: PoEntryRecord, entry_index: int, id_index: _PoIdIndex) -> str:
        msgid = entry.msgid
        if not entry.msgctxt and _is_xml_1_0(msgid):
            return id_index.unique(msgid)
        return id_index.unique(f"po-{entry_index}")

    def _status(self, entry: PoEntryRecord) -> TranslationStatus:
        if self.mode is PoImportMode.SOURCE:
            return TranslationStatus.NEW
        if _FUZZY in entry.flags:
            return TranslationStatus.DRAFT
        translation = entry.msgstr_plural.get(0, "") if entry.msgid_plural else entry.msgstr
        return TranslationStatus.TRANSLATED if translation else TranslationStatus.NEW

    def _source_text(self, entry: PoEntryRecord) -> str:
        if self.mode is PoImportMode.TARGET_AS_SOURCE and entry.msgstr:
            return entry.msgstr
        return entry.msgid

    def _target_text(self, entry: PoEntryRecord) -> str | None:
        if self.mode is PoImportMode.GETTEXT and entry.msgstr:
            return entry.msgstr
        return None

    def _plural_form_status(self, target: str | None, entry: PoEntryRecord) -> TranslationStatus:
        if _FUZZY in entry.flags:
            return TranslationStatus.DRAFT
        return TranslationStatus.TRANSLATED if target else TranslationStatus.NEW

    def _plural_source(self, entry: PoEntryRecord, index: int, translation: str) -> str:
        if self.mode is PoImportMode.TARGET_AS_SOURCE and translation:
            return translation
        return entry.msgid_plural if index != 0 else entry.msgid

    def _comments(self, entry: PoEntryRecord) -> list[Comment]:
        comments = [
            Comment(context=line, extensions={"po_comment_kind": "translator"})
            for line in entry.tcomment_lines
        ]
        extracted = entry.comment_lines
        if extracted:
            context_key = entry.msgctxt or None
            for line in extracted:
                comments.append(
                    Comment(
                        context=line,
                        context_key=context_key,
                        extensions={"po_comment_kind": "extracted"},
                    )
                )
        return comments

    def _extensions(self, entry: PoEntryRecord, entry_index: int) -> dict[str, str]:
        extensions = {"po_entry_index": str(entry_index), "po_msgid": entry.msgid}
        context = entry.msgctxt
        if context is not None:
            extensions["po_msgctxt"] = context
        if entry.msgid_plural:
            extensions["po_msgid_plural"] = entry.msgid_plural
        occurrences = entry.occurrences
        if occurrences:
            extensions["references"] = ", ".join([f"{path}:{line}" for path, line in occurrences])
        flags = entry.flags
        if flags:
            kept = [flag for flag in flags if flag != _FUZZY]
            if kept:
                extensions["flags"] = ", ".join(kept)
        if entry.previous:
            extensions["po_previous"] = "\n".join(entry.previous)
        return extensions

    def _base_language(self, locale: str) -> str:
        return locale.replace("_", "-").partition("-")[0].lower()
