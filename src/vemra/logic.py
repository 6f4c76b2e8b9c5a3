"""`Vemra`, the object most callers hold: a facade over one in-memory document that parses files
and byte buffers, writes the whole-document JSON file, writes by output suffix, streams any file
to JSON Lines, answers navigation queries and matches sources against its own units, over caches
that follow every change of the document."""

from __future__ import annotations

import asyncio
import collections
import dataclasses
import errno
import heapq
import importlib
import json
import os
import stat
import sys
import tempfile
from collections.abc import Callable, Iterator
from pathlib import Path
from typing import Any, Final, TextIO, TypeVar, cast

from vemra.core.checks import wrong_type as _wrong_type
from vemra.data.structure import HEADER_FIELDS, BaseStructure, Data, RegenProxy, TargetData

# The translation memory's text rules are the facade's: one home for each.
from vemra.db.matching import _normalize_canonical_text as _normalize_canonical_text
from vemra.db.matching import _reformed_translation as _store_reformed_translation
from vemra.db.matching import canonical_match_text as _canonical_match_text
from vemra.db.matching import normalize_text as _normalize_text
from vemra.db.matching import tags_signature as _tags_signature
from vemra.export_projection import _prepare_export_unit
from vemra.format_detection import VemraInputFormat, detect_format, detect_format_from_bytes
from vemra.io.atomic import _NamingTheTarget, atomic_output_path
from vemra.io.stream_json import write_vemra_json_stream
from vemra.placeholders import CanonicalPlaceholderText
from vemra.types.content import TagSyntax, UnsupportedTagPolicy
from vemra.types.match import MatchResult as MatchResult

__all__ = ["MatchResult", "Vemra", "VemraT"]

VemraT = TypeVar("VemraT", bound="Vemra")

# Texts of at least this many characters have their most frequent characters left out of the
# search for matching blocks (difflib's default junk heuristic): those occurring more often than
# one in this many characters, and once more.
_POPULAR_FROM: Final = 200
_POPULAR_SHARE: Final = 100

# Texts up to this length get a cheap upper bound of their ratio before the ratio itself: the
# bound's cost grows with the product of both lengths.
_MAX_BOUNDED_TEXT: Final = 2048

# What is known of a candidate's score while it waits in `fuzzy_find`'s heap.
_LENGTH_BOUND: Final = 0
_SUBSEQUENCE_BOUND: Final = 1
_SCORED: Final = 2

_PAYLOAD_SUFFIXES: Final[dict[VemraInputFormat, str]] = {
    VemraInputFormat.VEMRA: ".vemra",
    VemraInputFormat.VEMRA_JSON: ".json",
    VemraInputFormat.TMX: ".tmx",
    VemraInputFormat.XLIFF: ".xliff",
    VemraInputFormat.CSV: ".csv",
    VemraInputFormat.XLSX: ".xlsx",
    VemraInputFormat.DOCX: ".docx",
    VemraInputFormat.PPTX: ".pptx",
    VemraInputFormat.HTML: ".html",
    VemraInputFormat.PO: ".po",
    VemraInputFormat.JSON_I18N: ".json",
    VemraInputFormat.IDML: ".idml",
}

# The deepest values the package's own readers take back from a whole-document JSON file, in
# lists and mappings counted from the value itself: format detection reads a header value to
# 127 levels (deeper, it takes the file for JSON i18n), the readers a unit to 255 (deeper, they
# refuse the file's nesting).
_MAX_HEADER_VALUE_DEPTH: Final = 127
_MAX_UNIT_DEPTH: Final = 255
_TOO_DEEP: Final = "value nested too deeply for whole-document JSON"

# The public entry modules, loaded by the first `parse` or `output`.
_PARSE_MODULE: Final = "vemra.parse"
_WRITE_MODULE: Final = "vemra.parse.write"

_NATIVE = TagSyntax.NATIVE
_ERROR = UnsupportedTagPolicy.ERROR

# The suffixes a source file that a document's extensions name must have, by the key of the
# rebuilding writer's format: the same a caller's path gets that writer by.
_SOURCE_SUFFIXES: Final[dict[str, tuple[str, ...]]] = {
    "source_html": (".html", ".htm"),
    "source_idml": (".idml",),
    "source_docx": (".docx",),
    "source_pptx": (".pptx",),
}


def _tokens(value: str) -> set[str]:
    """The whitespace-separated pieces of a canonical match text."""
    return set(value.split())


def _ratio(first: str, second: str) -> float:
    """The fuzzy score: `difflib.SequenceMatcher(None, first, second).ratio()`, computed by the
    same rules in compiled code. Twice the characters of the matching blocks over the length of
    both texts, 1.0 for two empty ones."""
    total = len(first) + len(second)
    if not total:
        return 1.0
    return 2.0 * _matching_characters(first, second) / total


def _matching_characters(first: str, second: str) -> int:
    """The characters of the blocks difflib's `get_matching_blocks` finds between `first` and
    `second` (no junk predicate, the popular characters of a long `second` left out): the
    longest matching block of a range, the earliest in `first` then in `second` among equal
    ones, then the same on both sides of it."""
    a = [ord(character) for character in first]
    b = [ord(character) for character in second]
    places: dict[int, list[int]] = {}
    nothing: list[int] = []
    for index, code in enumerate(b):
        found = places.get(code)
        if found is None:
            places[code] = [index]
        else:
            found.append(index)
    if len(b) >= _POPULAR_FROM:
        most = len(b) // _POPULAR_SHARE + 1
        for code in [code for code, found in places.items() if len(found) > most]:
            del places[code]
    a_places = [places.get(code, nothing) for code in a]
    # The lengths of the diagonal runs of the previous and the current row, each stored one
    # place after its end in `second`; both rows are all zeros between two ranges.
    previous = [0] * (len(b) + 1)
    current = [0] * (len(b) + 1)
    matched = 0
    ranges = [(0, len(a), 0, len(b))]
    while ranges:
        a_low, a_high, b_low, b_high = ranges.pop()
        best_a, best_b, best_size = a_low, b_low, 0
        for i in range(a_low, a_high):
            for j in a_places[i]:
                if j < b_low:
                    continue
                if j >= b_high:
                    break
                size = previous[j] + 1
                current[j + 1] = size
                if size > best_size:
                    best_a, best_b, best_size = i - size + 1, j - size + 1, size
            if i > a_low:
                _clear_row(previous, a_places[i - 1], b_low, b_high)
            previous, current = current, previous
        if a_high > a_low:
            _clear_row(previous, a_places[a_high - 1], b_low, b_high)
        while best_a > a_low and best_b > b_low and a[best_a - 1] == b[best_b - 1]:
            best_a, best_b, best_size = best_a - 1, best_b - 1, best_size + 1
        while (
            best_a + best_size < a_high
            and best_b + best_size < b_high
            and a[best_a + best_size] == b[best_b + best_size]
        ):
            best_size += 1
        if best_size:
            matched += best_size
            if a_low < best_a and b_low < best_b:
                ranges.append((a_low, best_a, b_low, best_b))
            if best_a + best_size < a_high and best_b + best_size < b_high:
                ranges.append((best_a + best_size, a_high, best_b + best_size, b_high))
    return matched


def _clear_row(row: list[int], places: list[int], low: int, high: int) -> None:
    """Zero the runs `_matching_characters` stored for `places` within `low` to `high`."""
    for j in places:
        if j < low:
            continue
        if j >= high:
            break
        row[j + 1] = 0


class _ScoreBounds:
    """Upper bounds of `SequenceMatcher(None, query, candidate).ratio()` for one query. The
    ratio counts the characters of matching blocks, which keep their order in both texts: they
    never outnumber the shorter text, nor the longest common subsequence of the two."""

    def __init__(self, query: str) -> None:
        self.length = len(query)
        # The positions of each character of the query, as bits.
        self.masks: dict[str, int] = {}
        if self.length <= _MAX_BOUNDED_TEXT:
            for position, character in enumerate(query):
                self.masks[character] = self.masks.get(character, 0) | (1 << position)

    def length_bound(self, candidate: str) -> float:
        total = self.length + len(candidate)
        return 2.0 * min(self.length, len(candidate)) / total if total else 1.0

    def subsequence_bound(self, candidate: str) -> float:
        total = self.length + len(candidate)
        if self.length > _MAX_BOUNDED_TEXT or len(candidate) > _MAX_BOUNDED_TEXT or not total:
            return self.length_bound(candidate)
        return 2.0 * _common_subsequence_length(self.masks, self.length, candidate) / total


def _common_subsequence_length(masks: dict[str, int], length: int, other: str) -> int:
    """The length of the longest common subsequence of `other` and the text of `length`
    characters whose positions per character `masks` holds as bits: one row of the usual
    table per character of `other`, kept as the bits of one integer (a zero bit where the
    row steps up)."""
    full = (1 << length) - 1
    row = full
    for character in other:
        matched = row & masks.get(character, 0)
        row = ((row + matched) | (row - matched)) & full
    return length - row.bit_count()


def _most_shared(
    counts: collections.Counter[str], positions: dict[str, int], max_candidates: int
) -> list[str]:
    """The first `max_candidates` counted units by count, descending, then by document
    position; only the units at or above the count where the cut falls are sorted."""
    if max_candidates <= 0 or max_candidates >= len(counts):
        return sorted(counts, key=lambda unit_id: (-counts[unit_id], positions[unit_id]))[
            :max_candidates
        ]
    levels = collections.Counter(counts.values())
    cut = 0
    taken = 0
    for count in sorted(levels, reverse=True):
        taken += levels[count]
        if taken >= max_candidates:
            cut = count
            break
    above: list[str] = []
    level: list[str] = []
    for unit_id, count in counts.items():
        if count > cut:
            above.append(unit_id)
        elif count == cut:
            level.append(unit_id)
    above.sort(key=lambda unit_id: (-counts[unit_id], positions[unit_id]))
    level.sort(key=positions.__getitem__)
    return above + level[: max_candidates - len(above)]


def _depth_within(value: object, limit: int) -> bool:
    """Whether `value` nests at most `limit` lists and mappings deep (a plain value is 0 deep).
    Walked with an explicit stack: compiled code has no recursion guard."""
    stack: list[tuple[object, int]] = [(value, 0)]
    while stack:
        item, depth = stack.pop()
        if isinstance(item, (list, tuple)):
            children: Any = item
        elif isinstance(item, dict):
            children = item.values()
        else:
            continue
        depth += 1
        if depth > limit:
            return False
        for child in children:
            if isinstance(child, (list, tuple, dict)):
                stack.append((child, depth))
    return True


def _values_at_path(root: object, path: list[str]) -> list[str]:
    """The string forms of the values reached from `root` along `path`: mapping keys select
    entries, record fields are named as attributes, and lists are walked without consuming a
    path element. A list or mapping already being walked further up the same path is not entered
    again, so a self-containing value ends the walk instead of recursing."""
    found: list[str] = []
    # (value, position in path, the containers above it on this path)
    stack: list[tuple[object, int, frozenset[int]]] = [(root, 0, frozenset())]
    while stack:
        value, position, above = stack.pop()
        if position == len(path):
            if value is not None:
                found.append(str(value))
            continue
        if isinstance(value, list):
            if id(value) in above:
                continue
            inside = above | {id(value)}
            elements: list[object] = value
            # Pushed in reverse, so the elements are walked in their order.
            for element in reversed(elements):
                stack.append((element, position, inside))
            continue
        key = path[position]
        if isinstance(value, dict):
            if id(value) in above:
                continue
            mapping: dict[Any, Any] = value
            if key in mapping:
                stack.append((mapping[key], position + 1, above | {id(value)}))
        elif dataclasses.is_dataclass(value) and not isinstance(value, type):
            if hasattr(value, key):
                stack.append((getattr(value, key), position + 1, above))
    return found


def _bind_module(name: str, attribute: str) -> Any:
    """The public entry module `name`, imported at its first use and bound in this module under
    `attribute` from then on."""
    module = importlib.import_module(name)
    setattr(sys.modules[__name__], attribute, module)
    return module


def _exact_facade(value: object) -> Vemra:
    if type(value) is not Vemra:
        raise _wrong_type("vemra.logic.Vemra", value)
    facade: Vemra = value
    return facade


class Vemra:
    """One in-memory document and what a caller asks of it. Every operation reads `document`
    afresh, so it may be changed in place; the caches notice by their own checks."""

    document: BaseStructure
    _ids: list[str] | None
    _positions: dict[str, int] | None
    _source_index: dict[str, list[str]] | None
    _normalized_sources: dict[str, str] | None
    _token_index: dict[str, set[str]] | None
    _match_source_snapshot: list[str] | None
    # The folder of the whole-document JSON file `parse` read `_json_document` from: the source
    # files that document names are confined to it.
    _json_document: BaseStructure | None
    _json_folder: Path | None

    def __init__(self, document: BaseStructure) -> None:
        if type(document) is not BaseStructure:
            raise _wrong_type("vemra.data.structure.BaseStructure", document)
        self.document = document
        self._ids = None
        self._positions = None
        self._source_index = None
        self._normalized_sources = None
        self._token_index = None
        self._match_source_snapshot = None
        self._json_document = None
        self._json_folder = None

    # Construction and parsing

    @classmethod
    def parse(
        cls: type[VemraT],
        filepath: Any,
        *,
        include_tags: bool = False,
        tag_syntax: TagSyntax = _NATIVE,
        unsupported_tags: UnsupportedTagPolicy = _ERROR,
        runtime_placeholders: bool = True,
        inline_placeholders: bool = True,
        placeholder_syntaxes: Any = None,
    ) -> VemraT:
        """Reads a file of any supported format into a new facade, as `vemra.parse.file` does.

        `filepath` may be a `str` or a path object; the projection keywords are those of
        `vemra.parse.file`. For a document read from the package's own whole-document JSON file,
        `output` reads the source files the document names (to rebuild HTML, IDML and Office files)
        only from that file's folder or below. Raises `ValueError` "Could not detect input format
        for file: ..." when no format is recognised, and whatever the format's reader raises."""
        parse = _bind_module(_PARSE_MODULE, "parse")
        document = parse.file(
            str(filepath),
            include_tags=include_tags,
            tag_syntax=tag_syntax,
            unsupported_tags=unsupported_tags,
            runtime_placeholders=runtime_placeholders,
            inline_placeholders=inline_placeholders,
            placeholder_syntaxes=placeholder_syntaxes,
        )
        facade = _exact(cls(document))
        if detect_format(str(filepath)) is VemraInputFormat.VEMRA_JSON:
            facade._json_document = document
            facade._json_folder = Path(os.path.abspath(str(filepath))).parent.resolve()
        return facade

    @classmethod
    def parse_bytes(
        cls: type[VemraT],
        data: bytes,
        *,
        include_tags: bool = False,
        tag_syntax: TagSyntax = _NATIVE,
        unsupported_tags: UnsupportedTagPolicy = _ERROR,
        runtime_placeholders: bool = True,
        inline_placeholders: bool = True,
        placeholder_syntaxes: Any = None,
    ) -> VemraT:
        """Reads the bytes of a file of any supported format into a new facade.

        The format is detected from the bytes, which are written to a temporary file that is read as
        `parse` reads a path and then removed (so the document cannot rebuild its source for the
        HTML, IDML and Office writers). Raises `ValueError` "Could not detect input format for empty
        byte input" (or "... for byte input") when no format is recognised."""
        detected = detect_format_from_bytes(data)
        suffix = _PAYLOAD_SUFFIXES.get(detected, ".json")
        with tempfile.TemporaryDirectory(prefix="vemra-parse-bytes-") as directory:
            payload = Path(directory) / ("payload" + suffix)
            payload.write_bytes(data)
            parsed = cls.parse(
                payload,
                include_tags=include_tags,
                tag_syntax=tag_syntax,
                unsupported_tags=unsupported_tags,
                runtime_placeholders=runtime_placeholders,
                inline_placeholders=inline_placeholders,
                placeholder_syntaxes=placeholder_syntaxes,
            )
        return _exact(parsed)

    @classmethod
    def from_document(cls: type[VemraT], document: BaseStructure) -> VemraT:
        """Returns a new facade over `document`, a `BaseStructure`, as `Vemra(document)` does."""
        return _exact(cls(document))

    # JSON Lines

    @classmethod
    def to_json(
        cls,
        filepath: Any,
        output: Any,
        context: Any = None,
        *,
        include_tags: bool = False,
        tag_syntax: TagSyntax = _NATIVE,
        unsupported_tags: UnsupportedTagPolicy = _ERROR,
        runtime_placeholders: bool = True,
        inline_placeholders: bool = True,
        placeholder_syntaxes: Any = None,
    ) -> Path:
        """Writes the units of a file of any supported format as JSON Lines, as `to_jsonl` does.

        The arguments are those of `to_jsonl`; returns the path written."""
        return Vemra.to_jsonl(
            filepath,
            output,
            context,
            include_tags=include_tags,
            tag_syntax=tag_syntax,
            unsupported_tags=unsupported_tags,
            runtime_placeholders=runtime_placeholders,
            inline_placeholders=inline_placeholders,
            placeholder_syntaxes=placeholder_syntaxes,
        )

    @classmethod
    def to_jsonl(
        cls,
        filepath: Any,
        output: Any,
        context: Any = None,
        *,
        include_tags: bool = False,
        tag_syntax: TagSyntax = _NATIVE,
        unsupported_tags: UnsupportedTagPolicy = _ERROR,
        runtime_placeholders: bool = True,
        inline_placeholders: bool = True,
        placeholder_syntaxes: Any = None,
    ) -> Path:
        """Writes the units of a file of any supported format as JSON Lines, one record per unit.

        `output` is the file to write, or a directory (a name without suffix) that gets the input's
        stem plus ".jsonl"; `context` lists the `VemraJsonContext` fields each record holds after
        its id (None: source and target). The input is streamed, never held whole; the output is
        written atomically. Returns the path written. A blocking call: it runs `to_jsonl_async` with
        `asyncio.run`, so it cannot be called from a running event loop (`RuntimeError`)."""
        coroutine = Vemra.to_jsonl_async(
            filepath,
            output,
            context,
            include_tags=include_tags,
            tag_syntax=tag_syntax,
            unsupported_tags=unsupported_tags,
            runtime_placeholders=runtime_placeholders,
            inline_placeholders=inline_placeholders,
            placeholder_syntaxes=placeholder_syntaxes,
        )
        try:
            return asyncio.run(coroutine)
        except RuntimeError:
            # asyncio.run refuses inside a running loop before it starts the coroutine: closed
            # here, it is not reported as never awaited.
            coroutine.close()
            raise

    @classmethod
    async def to_json_async(
        cls,
        filepath: Any,
        output: Any,
        context: Any = None,
        *,
        include_tags: bool = False,
        tag_syntax: TagSyntax = _NATIVE,
        unsupported_tags: UnsupportedTagPolicy = _ERROR,
        runtime_placeholders: bool = True,
        inline_placeholders: bool = True,
        placeholder_syntaxes: Any = None,
    ) -> Path:
        """Coroutine: writes the units of a file as JSON Lines, as `to_jsonl_async` does.

        Awaited, it evaluates to the path written."""
        return await Vemra.to_jsonl_async(
            filepath,
            output,
            context,
            include_tags=include_tags,
            tag_syntax=tag_syntax,
            unsupported_tags=unsupported_tags,
            runtime_placeholders=runtime_placeholders,
            inline_placeholders=inline_placeholders,
            placeholder_syntaxes=placeholder_syntaxes,
        )

    @classmethod
    async def to_jsonl_async(
        cls,
        filepath: Any,
        output: Any,
        context: Any = None,
        *,
        include_tags: bool = False,
        tag_syntax: TagSyntax = _NATIVE,
        unsupported_tags: UnsupportedTagPolicy = _ERROR,
        runtime_placeholders: bool = True,
        inline_placeholders: bool = True,
        placeholder_syntaxes: Any = None,
    ) -> Path:
        """Coroutine: writes the units of a file of any supported format as JSON Lines.

        Awaited with the arguments of `to_jsonl`, it evaluates to the path written; a cancelled call
        leaves no partial output."""
        return await write_vemra_json_stream(
            filepath,
            output,
            context,
            include_tags=include_tags,
            tag_syntax=tag_syntax,
            unsupported_tags=unsupported_tags,
            runtime_placeholders=runtime_placeholders,
            inline_placeholders=inline_placeholders,
            placeholder_syntaxes=placeholder_syntaxes,
        )

    # Output

    def output(self, filepath: Any, *, resolve_placeholders: bool = True) -> None:
        """Writes the document in the format the suffix of `filepath` names (case aside), the
        whole-document JSON file for ".json" (unless the document came from JSON i18n) and for
        any other suffix. For ".html", ".htm", ".idml", ".docx" and ".pptx" the writer rebuilds
        the source file that the document's "source_*" extensions name, so never write a
        document of unknown origin there; a document parsed from bytes cannot rebuild its
        source (its payload file is gone)."""
        _exact_facade(self)
        write = _bind_module(_WRITE_MODULE, "write")
        path = Path(filepath)
        path.parent.mkdir(parents=True, exist_ok=True)
        suffix = path.suffix.lower()
        document = self.document
        if suffix == ".vemra":
            write.vemra(document, path, resolve_placeholders=resolve_placeholders)
        elif suffix == ".tmx":
            write.tmx(document, path, resolve_placeholders=resolve_placeholders)
        elif suffix in (".xlf", ".xliff"):
            write.xliff(document, path, resolve_placeholders=resolve_placeholders)
        elif suffix == ".csv":
            write.csv(document, path, resolve_placeholders=resolve_placeholders)
        elif suffix == ".xlsx":
            write.xlsx(document, path, resolve_placeholders=resolve_placeholders)
        elif suffix in (".html", ".htm"):
            source_html = self._checked_source(document, "source_html")
            write.html(document, path, source_html, resolve_placeholders=resolve_placeholders)
        elif suffix in (".po", ".pot"):
            write.po(document, path, resolve_placeholders=resolve_placeholders)
        elif suffix == ".json" and _extension_text(document, "input_format") == "json_i18n":
            write.json_i18n(document, path, resolve_placeholders=resolve_placeholders)
        elif suffix == ".idml":
            source_idml = self._checked_source(document, "source_idml")
            if not source_idml:
                raise ValueError(
                    "Original IDML file path not found in document extensions. "
                    "Cannot export IDML without source IDML."
                )
            write.idml(document, path, source_idml, resolve_placeholders=resolve_placeholders)
        elif suffix == ".docx":
            source_docx = self._checked_source(document, "source_docx")
            write.docx(
                document,
                path,
                source_docx,
                target_locale=None,
                options=None,
                resolve_placeholders=resolve_placeholders,
            )
        elif suffix == ".pptx":
            source_pptx = self._checked_source(document, "source_pptx")
            write.pptx(
                document,
                path,
                source_pptx,
                target_locale=None,
                options=None,
                resolve_placeholders=resolve_placeholders,
            )
        else:
            self._write_document_json(path, resolve_placeholders=resolve_placeholders)

    @property
    def regen(self) -> RegenProxy:
        return self.document.regen

    def _write_document_json(self, path: Path, *, resolve_placeholders: bool) -> None:
        """Writes the whole-document JSON file: the header members in field order, then "data",
        one prepared unit at a time, through atomic output. Values the package's own readers
        would refuse (non-finite numbers, nesting past their depth) are refused before the
        target is replaced."""
        _exact_facade(self)
        encoder = json.JSONEncoder(ensure_ascii=False, indent=2, default=str, allow_nan=False)
        document = self.document
        header = [(name, getattr(document, name)) for name in HEADER_FIELDS]
        with (
            _NamingTheTarget(path),
            atomic_output_path(path, "w", encoding="utf-8", newline="\n") as opened,
        ):
            handle = cast(TextIO, opened)
            handle.write("{\n")
            first = True
            for name, value in header:
                if not _depth_within(value, _MAX_HEADER_VALUE_DEPTH):
                    raise ValueError(_TOO_DEEP)
                if not first:
                    handle.write(",\n")
                first = False
                text = encoder.encode(value).replace("\n", "\n  ")
                handle.write("  " + encoder.encode(name) + ": " + text)
            handle.write(",\n  " + encoder.encode("data") + ": {")
            first = True
            for unit_id, unit in document.data.items():
                key: object = unit_id
                if not isinstance(key, str):
                    raise _wrong_type("str", key)
                value_object: object = unit
                if type(value_object) is not Data:
                    raise _wrong_type("vemra.data.structure.Data", value_object)
                prepared = _prepare_export_unit(
                    unit_id, unit, resolve_placeholders=resolve_placeholders
                )
                tree = dataclasses.asdict(prepared)
                if not _depth_within(tree, _MAX_UNIT_DEPTH):
                    raise ValueError(_TOO_DEEP)
                handle.write(("\n    " if first else ",\n    ") + encoder.encode(key) + ": ")
                first = False
                handle.write(encoder.encode(tree).replace("\n", "\n    "))
            handle.write("\n  }\n}\n")

    def _checked_source(self, document: BaseStructure, key: str) -> str | None:
        """The source path of `document` for the writer of `key`'s format. A path a document
        names is outside input: it is read only when it is a regular file with that format's
        suffix and, for a document `parse` read from a whole-document JSON file, when it lies
        in that file's folder or below (a relative path read against that folder)."""
        name, value = _source_path(document, key)
        if not value:
            return value
        path = Path(value)
        suffixes = _SOURCE_SUFFIXES[key]
        if path.suffix.lower() not in suffixes:
            raise ValueError(
                f"document extension {name!r} names {value!r}, which is not a "
                + " or ".join(suffixes)
                + " file"
            )
        folder = self._json_folder if self._json_document is document else None
        if folder is not None:
            path = (folder / path).resolve()
            if not path.is_relative_to(folder):
                raise ValueError(
                    f"document extension {name!r} names {value!r}, which lies outside "
                    f"{str(folder)!r}, the folder of the document's JSON file"
                )
        try:
            mode = os.stat(path).st_mode
        except FileNotFoundError:
            raise FileNotFoundError(
                errno.ENOENT,
                f"document extension {name!r} names {value!r}, which does not exist",
                value,
            ) from None
        if not stat.S_ISREG(mode):
            raise ValueError(
                f"document extension {name!r} names {value!r}, which is not a regular file"
            )
        return value if folder is None else str(path)

    # Navigation and queries

    def unit(self, unit_id: str) -> Data:
        """Returns the unit (`Data`) stored under `unit_id`; raises `KeyError` when there is
        none."""
        _exact_facade(self)
        return _checked_unit(self.document.data[unit_id])

    def target(self, unit_id: str, locale: str) -> TargetData | None:
        """Returns the translation of unit `unit_id` for `locale` (a `TargetData`), or None.

        Raises `KeyError` when the document holds no unit `unit_id`."""
        _exact_facade(self)
        return _checked_unit(self.document.data[unit_id]).targets.get(locale)

    def targets(self, unit_id: str) -> dict[str, TargetData]:
        """Returns a new dictionary of the translations of unit `unit_id`, by target locale.

        Raises `KeyError` when the document holds no unit `unit_id`."""
        _exact_facade(self)
        return dict(_checked_unit(self.document.data[unit_id]).targets)

    def all(self) -> Iterator[tuple[str, Data]]:
        """Returns an iterator of the document's (unit id, `Data`) pairs in document order."""
        _exact_facade(self)
        return _all_units(self)

    def ids(self) -> list[str]:
        """Returns the document's unit ids in document order, as a new list."""
        _exact_facade(self)
        return list(self._ordered_ids())

    def previous(self, unit_id: str) -> tuple[str, Data] | None:
        """Returns the (unit id, `Data`) pair before unit `unit_id` in document order, or None.

        None also for the first unit and for an id the document does not hold."""
        _exact_facade(self)
        positions = self._unit_positions()
        ids = self._ordered_ids()
        position = positions.get(unit_id)
        if position is None or position == 0:
            return None
        neighbour = ids[position - 1]
        return neighbour, _checked_unit(self.document.data[neighbour])

    def next(self, unit_id: str) -> tuple[str, Data] | None:
        """Returns the (unit id, `Data`) pair after unit `unit_id` in document order, or None.

        None also for the last unit and for an id the document does not hold."""
        _exact_facade(self)
        positions = self._unit_positions()
        ids = self._ordered_ids()
        position = positions.get(unit_id)
        if position is None or position + 1 >= len(ids):
            return None
        neighbour = ids[position + 1]
        return neighbour, _checked_unit(self.document.data[neighbour])

    def plurals(self) -> Iterator[tuple[str, Data]]:
        """Returns an iterator of the (unit id, `Data`) pairs of the units that have plural
        forms."""
        _exact_facade(self)
        return _plural_units(self)

    def filter(self, predicate: Callable[[str, Data], bool]) -> list[str]:
        """Returns the ids of the units for which `predicate(unit_id, unit)` is True.

        They come in document order; the predicate must return a `bool` (`TypeError` otherwise)."""
        _exact_facade(self)
        kept: list[str] = []
        for unit_id, unit in self.document.data.items():
            verdict: object = predicate(_checked_id(unit_id), _checked_unit(unit))
            if not isinstance(verdict, bool):
                raise _wrong_type("bool", verdict)
            if verdict:
                kept.append(unit_id)
        return kept

    def where(self, key_path: str, value: object) -> list[str]:
        """Returns the ids of the units that hold `value` at `key_path`, in document order.

        `key_path` is a dotted path of fields and mapping keys from the unit ("meta.max_length",
        "comments.context"); lists on the way are searched element by element, and a unit matches
        when the string form of any value reached equals `str(value)`."""
        _exact_facade(self)
        wanted = str(value)
        path = key_path.split(".")
        return [
            unit_id
            for unit_id, unit in self.document.data.items()
            if wanted in _values_at_path(_checked_unit(unit), path)
        ]

    # Matching against the document's own units

    # A float parameter with a default makes the compiler describe every parameter as
    # positional-only; the signature is restored as declared.
    def fuzzy_find(self, source: str, limit: int = 10, threshold: float = 0.0) -> list[MatchResult]:
        """The best `limit` matches of `source` among the document's units: units whose
        canonical match text equals the query's first, then units sharing words with it whose
        similarity reaches `threshold`; applicable results before the others. Scores are
        difflib ratios of canonical match texts, not comparable with the translation memory's.
        A unit source the placeholder engine refuses fails every query until it is changed."""
        _exact_facade(self)
        if limit < 1:
            raise ValueError("limit must be at least 1")
        if not 0.0 <= threshold <= 1.0:
            # NaN included: it compares false with both bounds.
            raise ValueError("threshold must be between 0.0 and 1.0")
        source_index, normalized, token_index = self._match_indexes()
        query = _canonical_match_text(source)
        text = query.text
        fallback_cap = max(limit * 4, limit + 16)
        results: list[MatchResult] = []
        applicable = 0
        data = self.document.data
        for unit_id in source_index.get(text, []):
            if len(results) >= fallback_cap and _checked_unit(data[unit_id]).target is None:
                # Past the cap a unit without a translation could only be discarded.
                continue
            result = self._match_against_unit(source, unit_id, query_match=query)
            if result.can_apply:
                results.append(result)
                applicable += 1
                if applicable == limit:
                    return [kept for kept in results if kept.can_apply]
            elif len(results) < fallback_cap:
                results.append(result)
        candidates = self._ranked_candidates(
            source_index, normalized, token_index, text, set(), max(limit * 200, 1000), text
        )
        # The results, applicable ones first, then by score, ties in the order gathered: the
        # exact ones first, then the candidates in their order. Candidates leave the heap in
        # that order, each under an upper bound of its score until its turn comes, so only
        # those that can still reach the first `limit` cost a ratio and a result.
        kept = [result for result in results if result.can_apply]
        others = [result for result in results if not result.can_apply]
        bounds = _ScoreBounds(text)
        heap: list[tuple[float, int, int]] = []
        for order, unit_id in enumerate(candidates):
            heap.append((-bounds.length_bound(normalized[unit_id]), order, _LENGTH_BOUND))
        heapq.heapify(heap)
        while heap and len(kept) < limit:
            negated, order, stage = heapq.heappop(heap)
            if -negated < threshold:
                break
            unit_id = candidates[order]
            candidate_text = normalized[unit_id]
            if stage == _LENGTH_BOUND:
                bound = bounds.subsequence_bound(candidate_text)
                heapq.heappush(heap, (-bound, order, _SUBSEQUENCE_BOUND))
            elif stage == _SUBSEQUENCE_BOUND:
                ratio = _ratio(text, candidate_text)
                heapq.heappush(heap, (-ratio, order, _SCORED))
            else:
                result = self._match_against_unit(
                    source, unit_id, query_match=query, score=-negated
                )
                if result.can_apply:
                    kept.append(result)
                elif len(others) < limit:
                    others.append(result)
        return (kept + others)[:limit]

    def _candidate_ids(
        self,
        normalized_source: str,
        exclude: set[str],
        max_candidates: int,
        exclude_source: str | None = None,
    ) -> list[str]:
        """Units worth a fuzzy comparison, those sharing most words first; the first units of
        the document when none shares a word."""
        _exact_facade(self)
        source_index, normalized, token_index = self._match_indexes()
        return self._ranked_candidates(
            source_index,
            normalized,
            token_index,
            normalized_source,
            exclude,
            max_candidates,
            exclude_source,
        )

    def _ranked_candidates(
        self,
        source_index: dict[str, list[str]],
        normalized: dict[str, str],
        token_index: dict[str, set[str]],
        normalized_source: str,
        exclude: set[str],
        max_candidates: int,
        exclude_source: str | None,
    ) -> list[str]:
        """`_candidate_ids` over indexes known to be current."""
        counts: collections.Counter[str] = collections.Counter()
        for token in _tokens(normalized_source):
            shared = token_index.get(token)
            if shared is not None:
                counts.update(shared)
        # Skipped units are taken out after counting: the units whose text is `exclude_source`
        # are exactly those of its source-index list.
        for unit_id in exclude:
            counts.pop(unit_id, None)
        if exclude_source is not None:
            for unit_id in source_index.get(exclude_source, ()):
                counts.pop(unit_id, None)
        if counts:
            # Equal counts in document order, so that no result depends on the hash seed.
            ids = self._ids if self._ids is not None else self._ordered_ids()
            return _most_shared(counts, self._positions_of(ids), max_candidates)
        gathered: list[str] = []
        for unit_id in self.document.data:
            if unit_id in exclude:
                continue
            if exclude_source is not None and normalized[unit_id] == exclude_source:
                continue
            gathered.append(unit_id)
            if len(gathered) >= max_candidates:
                break
        return gathered

    def match(
        self,
        source: str,
        target_unit_id: str,
        previous_source: str | None = None,
        next_source: str | None = None,
        tag_signature: tuple[Any, ...] | None = None,
        require_context: bool = False,
        require_tags: bool = False,
    ) -> MatchResult:
        """How the unit `target_unit_id` matches `source`, optionally requiring equal
        neighbouring sources and equal inline tags."""
        _exact_facade(self)
        return self._match_against_unit(
            source,
            target_unit_id,
            previous_source,
            next_source,
            tag_signature,
            require_context,
            require_tags,
        )

    def _match_against_unit(
        self,
        source: str,
        unit_id: str,
        previous_source: str | None = None,
        next_source: str | None = None,
        tag_signature: tuple[Any, ...] | None = None,
        require_context: bool = False,
        require_tags: bool = False,
        query_match: CanonicalPlaceholderText | None = None,
        score: float | None = None,
    ) -> MatchResult:
        _exact_facade(self)
        unit = _checked_unit(self.document.data[unit_id])
        normalized = self._normalized_sources
        if query_match is None or normalized is None:
            # A direct match reads the unit as it is now, never an entry the caller's edits
            # have outdated.
            query_text = (query_match or _canonical_match_text(source)).text
            candidate_text = _canonical_match_text(unit.source).text
        else:
            # From `fuzzy_find`, which has just brought the map up to date.
            query_text = query_match.text
            candidate_text = normalized[unit_id]
        source_equal = query_text == candidate_text
        if score is None:
            score = 1.0 if source_equal else _ratio(query_text, candidate_text)
        tags_equal = True
        if require_tags:
            if tag_signature is None:
                tags_equal = False
            else:
                verdict: object = tag_signature == _tags_signature(unit)
                if not isinstance(verdict, bool):
                    raise _wrong_type("bool", verdict)
                tags_equal = verdict
        previous_equal = True
        next_equal = True
        if require_context:
            previous_equal = _same_context(previous_source, unit.previous_context)
            next_equal = _same_context(next_source, unit.next_context)
        in_context = (
            (require_context or require_tags)
            and source_equal
            and tags_equal
            and previous_equal
            and next_equal
        )
        translation, reformed = _reformed_translation(unit.source, unit.target, source)
        if in_context:
            kind = "ice"
            score = 1.0
        elif source_equal:
            kind = "exact"
        else:
            kind = "fuzzy"
        return MatchResult(
            unit_id=unit_id,
            score=score,
            kind=kind,
            source_equal=source_equal,
            tags_equal=tags_equal,
            previous_equal=previous_equal,
            next_equal=next_equal,
            translation=translation,
            placeholders_reformed=reformed,
            can_apply=tags_equal and translation is not None,
        )

    # Cached ids and positions

    def _ordered_ids(self) -> list[str]:
        _exact_facade(self)
        ids = self._ids
        if ids is not None and self._ordered_ids_are_current():
            return ids
        self._invalidate_match_indexes()
        rebuilt = [_checked_id(unit_id) for unit_id in self.document.data]
        self._ids = rebuilt
        self._positions = None
        return rebuilt

    def _unit_positions(self) -> dict[str, int]:
        _exact_facade(self)
        return self._positions_of(self._ordered_ids())

    def _positions_of(self, ids: list[str]) -> dict[str, int]:
        """The positions of `ids`, which are the current `_ids`: `_unit_positions` without its
        walk over the document where `_match_indexes` has just made one."""
        positions = self._positions
        if positions is None:
            positions = {unit_id: index for index, unit_id in enumerate(ids)}
            self._positions = positions
        return positions

    def _match_indexes(
        self,
    ) -> tuple[dict[str, list[str]], dict[str, str], dict[str, set[str]]]:
        _exact_facade(self)
        source_index = self._source_index
        normalized = self._normalized_sources
        token_index = self._token_index
        if (
            source_index is not None
            and normalized is not None
            and token_index is not None
            and self._match_source_snapshot is not None
            and self._ids is not None
            and self._match_indexes_are_current()
        ):
            return source_index, normalized, token_index
        new_sources: collections.defaultdict[str, list[str]] = collections.defaultdict(list)
        new_normalized: dict[str, str] = {}
        new_tokens: collections.defaultdict[str, set[str]] = collections.defaultdict(set)
        ids: list[str] = []
        snapshot: list[str] = []
        for unit_id, unit in self.document.data.items():
            checked = _checked_unit(unit)
            # Only the text: the signature is never compared here.
            text = _canonical_match_text(checked.source).text
            ids.append(_checked_id(unit_id))
            snapshot.append(checked.source)
            new_normalized[unit_id] = text
            new_sources[text].append(unit_id)
            for token in _tokens(text):
                new_tokens[token].add(unit_id)
        self._ids = ids
        self._positions = None
        self._source_index = new_sources
        self._normalized_sources = new_normalized
        self._token_index = new_tokens
        self._match_source_snapshot = snapshot
        return new_sources, new_normalized, new_tokens

    def _ordered_ids_are_current(self) -> bool:
        _exact_facade(self)
        ids = self._ids
        if ids is None:
            return False
        data = self.document.data
        if len(ids) != len(data):
            return False
        for cached, unit_id in zip(ids, data, strict=True):
            if cached != unit_id:
                return False
        return True

    def _match_indexes_are_current(self) -> bool:
        _exact_facade(self)
        ids = self._ids
        snapshot = self._match_source_snapshot
        if ids is None or snapshot is None:
            return False
        data = self.document.data
        if len(ids) != len(data) or len(ids) != len(snapshot):
            return False
        for (unit_id, unit), cached_id, cached_source in zip(
            data.items(), ids, snapshot, strict=True
        ):
            if unit_id != cached_id or _checked_unit(unit).source != cached_source:
                return False
        return True

    def _invalidate_match_indexes(self) -> None:
        _exact_facade(self)
        self._source_index = None
        self._normalized_sources = None
        self._token_index = None
        self._match_source_snapshot = None


def _exact[F: Vemra](facade: F) -> F:
    """A facade a class method built, passed on only when it is exactly a `Vemra`."""
    _exact_facade(facade)
    return facade


def _checked_id(unit_id: object) -> str:
    if not isinstance(unit_id, str):
        raise _wrong_type("str", unit_id)
    return unit_id


def _checked_unit(unit: object) -> Data:
    if type(unit) is not Data:
        raise _wrong_type("vemra.data.structure.Data", unit)
    checked: Data = unit
    return checked


def _all_units(facade: Vemra) -> Iterator[tuple[str, Data]]:
    yield from facade.document.data.items()


def _plural_units(facade: Vemra) -> Iterator[tuple[str, Data]]:
    for unit_id, unit in facade.document.data.items():
        if _checked_unit(unit).plural is not None:
            yield unit_id, unit


def _extension_text(document: BaseStructure, key: str) -> str | None:
    value: object = document.extensions.get(key)
    if value is not None and not isinstance(value, str):
        raise _wrong_type("str or None", value)
    return value


def _source_path(document: BaseStructure, key: str) -> tuple[str, str | None]:
    """The source file a rebuilding writer reads, with the key that named it: a non-empty
    "source_file" extension, else the format's own key, whatever it holds."""
    source_file = _extension_text(document, "source_file")
    if source_file:
        return "source_file", source_file
    return key, _extension_text(document, key)


def _reformed_translation(
    candidate_source: str, candidate_target: str | None, query_source: str
) -> tuple[str | None, bool]:
    """The candidate's translation fitted to the query's placeholders, and whether that changed
    it; none when there is no translation or its placeholders cannot be carried over."""
    if candidate_target is None:
        return None, False
    return _store_reformed_translation(candidate_source, candidate_target, query_source)


def _context_text(context: object) -> str | None:
    """The source text of a neighbouring unit's context."""
    if context is None:
        return None
    text: object = getattr(context, "source", None)
    if text is not None and not isinstance(text, str):
        raise _wrong_type("str or None", text)
    return text


def _same_context(query: str | None, context: object) -> bool:
    if query is None:
        return False
    return _normalize_text(query) == _normalize_text(_context_text(context) or "")
