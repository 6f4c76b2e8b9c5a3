"""The streaming read side of JSON i18n files: locale roots and string leaves.

A JSON i18n file is a JSON object of nested objects; each string value is one text, addressed
by the member names above it. A multilingual file holds one such object per locale under
top-level members named by locale codes (its locale roots).

Nothing here builds the document. Every operation opens the file itself and walks it with the
incremental tokenizer, which holds one chunk of the text at a time; values that are not needed
are validated and skipped without being decoded. Only member names and string leaves are
decoded, one at a time, and each leaf is yielded as soon as it is read, so a fault further on
surfaces after the leaves before it.

Every fault of a file's content (a root that is no object, malformed JSON, bytes that are not
UTF-8, an escape of a lone surrogate, which no UTF-8 text can hold) is a `json.JSONDecodeError`
located from the start of the file: "path:line:column: message at character offset N", with
the same position in `lineno`, `colno` and `pos` (a byte-order mark not counted).
"""

from __future__ import annotations

import re
from collections.abc import Generator, Mapping
from dataclasses import dataclass
from typing import Final, NoReturn, TypeAlias, cast

from vemra.core.checks import wrong_type as _wrong_type
from vemra.io.json import _MAX_JSON_DEPTH, _NESTING_MESSAGE
from vemra.io.legacy_json_stream import (
    _SURROGATE_RE,
    _TOP_LEVEL_SEPARATOR,
    _begin_object,
    _JsonStreamReader,
    _next_member,
    _Utf8Document,
)
from vemra.parsers.async_bridge import ClosingIterator
from vemra.tabular import normalize_language_header

__all__ = ["LocaleRoot", "inspect_locale_roots", "iter_selected_root_leaves", "iter_string_leaves"]

LeafPath: TypeAlias = tuple[str, ...]
Leaf: TypeAlias = tuple[LeafPath, str]
LocaleLeaf: TypeAlias = tuple[str, LeafPath, str]

_ROOT_MESSAGE: Final = "Expected JSON object at translation root"
# Shared with the JSON i18n regeneration (exporters/json_i18n_regen.py).
_OBJECT_SEPARATOR: Final = "Expected ',' or '}' in JSON object"
_SELECTED_ROOT_MESSAGE: Final = "Selected locale root is not a JSON object"
# One escape of a JSON string, taken whole so that an escaped backslash is never read as the
# start of another.
_STRING_ESCAPE_RE: Final = re.compile(r"\\(?:u([0-9a-fA-F]{4})|.)", re.DOTALL)


@dataclass(frozen=True, slots=True)
class LocaleRoot:
    """A top-level member whose name is a locale code and whose value is an object.

    `occurrence` tells apart members of the same name: this one is the n-th top-level member
    carrying exactly `member_name`, whatever the values of the others."""

    locale: str
    member_name: str
    occurrence: int


# Shared with the JSON i18n regeneration (exporters/json_i18n_regen.py).
def _expect_object_root(reader: _JsonStreamReader) -> None:
    """Refuses a document whose first non-whitespace character is not an opening brace: a
    fault of the file's content like any other, so located like any other."""
    reader.skip_whitespace()
    if reader.peek() != "{":
        reader.fail(_ROOT_MESSAGE)


def _root_reader(stream: _Utf8Document, filepath: str) -> _JsonStreamReader:
    """A tokenizer over an open document, moved past the whitespace before its root object."""
    reader = _JsonStreamReader(stream, filepath)
    _expect_object_root(reader)
    return reader


def _read_name(reader: _JsonStreamReader) -> str:
    """The next member name, refused when it holds a lone surrogate."""
    start = reader.offset()
    name = reader.read_member_name()
    if not name.isascii() and _SURROGATE_RE.search(name) is not None:
        _refuse_lone_surrogates(reader, start)
    return name


# Shared with the JSON i18n regeneration (exporters/json_i18n_regen.py).
def _refuse_lone_surrogates(reader: _JsonStreamReader, start: int) -> NoReturn:
    """Refuses the string just read from `start` (white space before it allowed), whose text
    holds a lone surrogate: only an escape can have put it there, and no UTF-8 text can hold
    one, so it would fail wherever it is written."""
    raw = reader.reread(start)
    # A high surrogate escape followed at once by a low one is a pair: one character.
    waiting: re.Match[str] | None = None
    for escape in _STRING_ESCAPE_RE.finditer(raw):
        code = escape.group(1)
        value = -1 if code is None else int(code, 16)
        if waiting is not None:
            if 0xDC00 <= value <= 0xDFFF and escape.start() == waiting.end():
                waiting = None
                continue
            break
        if 0xD800 <= value <= 0xDBFF:
            waiting = escape
        elif 0xDC00 <= value <= 0xDFFF:
            waiting = escape
            break
    if waiting is None:
        # Not where the decoder found it: refuse the string itself.
        reader.fail("Lone surrogate in JSON string", start)
    reader.fail(
        "Lone surrogate escape " + waiting.group(0) + " in JSON string", start + waiting.start()
    )


def inspect_locale_roots(filepath: str) -> tuple[LocaleRoot, ...]:
    """The locale roots of the file, one per distinct locale, in order of first appearance.

    The last occurrence of a member name decides whether it is a root (its value must be an
    object). When several names give one locale, the last of them (in order of their first
    appearance) provides the root, which stands at the place of the first. The whole file is
    validated; values are skipped, never decoded."""
    roots: dict[str, LocaleRoot | None] = {}
    order: list[str] = []
    counts: dict[str, int] = {}
    with _Utf8Document(filepath) as stream:
        reader = _root_reader(stream, filepath)
        members = _begin_object(reader)
        while members:
            name = _read_name(reader)
            reader.expect(":")
            reader.skip_whitespace()
            locale = normalize_language_header(name)
            if locale:
                occurrence = counts.get(name, 0) + 1
                counts[name] = occurrence
                if name not in roots:
                    order.append(name)
                is_object = reader.peek() == "{"
                roots[name] = LocaleRoot(locale, name, occurrence) if is_object else None
            reader.skip_value()
            members = _next_member(reader, _TOP_LEVEL_SEPARATOR)
        reader.ensure_finished()
    selected: dict[str, LocaleRoot] = {}
    for name in order:
        root = roots[name]
        if root is not None:
            selected[root.locale] = root
    return tuple(selected.values())


def iter_string_leaves(filepath: str) -> ClosingIterator[Leaf]:
    """Every string leaf of the file as (member names from the top, text), depth first."""
    return ClosingIterator(_string_leaves(filepath))


def iter_selected_root_leaves(
    filepath: str, selections: Mapping[tuple[str, int], str | None]
) -> ClosingIterator[LocaleLeaf]:
    """The string leaves below the selected top-level members, as (locale, path, text).

    `selections` maps (member name, occurrence) to the locale that its leaves carry; a None
    locale selects nothing. Each selected member is walked as a root of its own: paths start
    inside it and its nesting is counted from 0."""
    return ClosingIterator(_selected_root_leaves(filepath, selections))


def _string_leaves(filepath: str) -> Generator[Leaf]:
    with _Utf8Document(filepath) as stream:
        reader = _root_reader(stream, filepath)
        yield from _iter_object(reader, (), 0)
        reader.ensure_finished()


def _selected_root_leaves(
    filepath: str, selections: Mapping[tuple[str, int], str | None]
) -> Generator[LocaleLeaf]:
    names = _selected_names(selections)
    counts: dict[str, int] = {}
    with _Utf8Document(filepath) as stream:
        reader = _root_reader(stream, filepath)
        members = _begin_object(reader)
        while members:
            name = _read_name(reader)
            occurrence = 0
            if name in names:
                occurrence = counts.get(name, 0) + 1
                counts[name] = occurrence
            reader.expect(":")
            selection = _selection(selections, name, occurrence)
            if selection is None:
                reader.skip_value()
            else:
                reader.skip_whitespace()
                if reader.peek() != "{":
                    reader.fail(_SELECTED_ROOT_MESSAGE)
                for path, text in _iter_object(reader, (), 0):
                    yield selection, path, text
            members = _next_member(reader, _TOP_LEVEL_SEPARATOR)
        reader.ensure_finished()


def _selected_names(selections: Mapping[tuple[str, int], str | None]) -> frozenset[str]:
    names: set[str] = set()
    key: object
    for key in selections:
        names.add(_selected_member_name(key))
    return frozenset(names)


def _selected_member_name(key: object) -> str:
    if isinstance(key, tuple) and len(key) == 2:
        name: object = key[0]
        occurrence: object = key[1]
        if isinstance(name, str) and isinstance(occurrence, int):
            return name
    raise _wrong_type("tuple[str, int]", key)


def _selection(
    selections: Mapping[tuple[str, int], str | None], name: str, occurrence: int
) -> str | None:
    value: object = selections.get((name, occurrence))
    if value is None or isinstance(value, str):
        return value
    raise _wrong_type("str or None", value)


def _iter_object(reader: _JsonStreamReader, path: LeafPath, depth: int) -> Generator[Leaf]:
    """The string leaves of the object at the reader's position, which has `depth` objects
    around it in the walk; the reader is left just after its closing brace.

    Arrays, numbers, literals and null are validated and skipped with all they contain. A
    repeated member name is walked once per occurrence."""
    if depth >= _MAX_JSON_DEPTH:
        reader.fail(_NESTING_MESSAGE)
    members = _begin_object(reader)
    while members:
        start = reader.offset()
        name = reader.read_member_name()
        if not name.isascii() and _SURROGATE_RE.search(name) is not None:
            _refuse_lone_surrogates(reader, start)
        member_path = path + (name,)
        reader.expect(":")
        reader.skip_whitespace()
        marker = reader.peek()
        if marker == "{":
            yield from _iter_object(reader, member_path, depth + 1)
        elif marker == '"':
            start = reader.offset()
            text = cast(str, reader.read_value())
            if not text.isascii() and _SURROGATE_RE.search(text) is not None:
                _refuse_lone_surrogates(reader, start)
            yield member_path, text
        else:
            reader.skip_value(depth + 1)
        members = _next_member(reader, _OBJECT_SEPARATOR)
