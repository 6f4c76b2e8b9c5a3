"""The streaming read side of JSON i18n files: locale roots and string leaves.

A JSON i18n file is a JSON object of nested objects; each string value is one text, addressed
by the member names above it. A multilingual file holds one such object per locale under
top-level members named by locale codes (its locale roots).

Nothing here builds the document. Every operation opens the file itself and walks it with the
incremental tokenizer, which holds one chunk of the text at a time; values that are not needed
are validated and skipped without being decoded. Only member names and string leaves are
decoded, one at a time, and each leaf is yielded as soon as it is read, so a fault further on
surfaces after the leaves before it. Every structural fault is a `json.JSONDecodeError` whose
message ends in the absolute character offset of the text (a byte-order mark not counted).
"""

from __future__ import annotations

from collections.abc import Generator, Mapping
from dataclasses import dataclass
from pathlib import Path
from typing import Final, TextIO, TypeAlias, cast

from vemra.io.json import _MAX_JSON_DEPTH, _NESTING_MESSAGE
from vemra.io.legacy_json_stream import (
    _TOP_LEVEL_SEPARATOR,
    _begin_object,
    _JsonStreamReader,
    _next_member,
    _open_document,
)
from vemra.parsers.async_bridge import ClosingIterator
from vemra.tabular import normalize_language_header

__all__ = ["LocaleRoot", "inspect_locale_roots", "iter_selected_root_leaves", "iter_string_leaves"]

LeafPath: TypeAlias = tuple[str, ...]
Leaf: TypeAlias = tuple[LeafPath, str]
LocaleLeaf: TypeAlias = tuple[str, LeafPath, str]

_ROOT_MESSAGE: Final = "Expected JSON object at translation root"
_OBJECT_SEPARATOR: Final = "Expected ',' or '}' in JSON object"
_SELECTED_ROOT_MESSAGE: Final = "Selected locale root is not a JSON object"


@dataclass(frozen=True, slots=True)
class LocaleRoot:
    """A top-level member whose name is a locale code and whose value is an object.

    `occurrence` tells apart members of the same name: this one is the n-th top-level member
    carrying exactly `member_name`, whatever the values of the others."""

    locale: str
    member_name: str
    occurrence: int


def _expect_object_root(reader: _JsonStreamReader) -> None:
    """Refuses a document whose first non-whitespace character is not an opening brace."""
    reader.skip_whitespace()
    if reader.peek() != "{":
        raise TypeError(_ROOT_MESSAGE)


def _root_reader(stream: TextIO) -> _JsonStreamReader:
    """A tokenizer over an open document, moved past the whitespace before its root object."""
    reader = _JsonStreamReader(stream)
    _expect_object_root(reader)
    return reader


def inspect_locale_roots(filepath: str) -> tuple[LocaleRoot, ...]:
    """The locale roots of the file, one per distinct locale, in order of first appearance.

    The last occurrence of a member name decides whether it is a root (its value must be an
    object). When several names give one locale, the last of them (in order of their first
    appearance) provides the root, which stands at the place of the first. The whole file is
    validated; values are skipped, never decoded."""
    roots: dict[str, LocaleRoot | None] = {}
    order: list[str] = []
    counts: dict[str, int] = {}
    with _open_document(Path(filepath)) as stream:
        reader = _root_reader(stream)
        members = _begin_object(reader)
        while members:
            name = reader.read_member_name()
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
    with _open_document(Path(filepath)) as stream:
        reader = _root_reader(stream)
        yield from _iter_object(reader, (), 0)
        reader.ensure_finished()


def _selected_root_leaves(
    filepath: str, selections: Mapping[tuple[str, int], str | None]
) -> Generator[LocaleLeaf]:
    names = _selected_names(selections)
    counts: dict[str, int] = {}
    with _open_document(Path(filepath)) as stream:
        reader = _root_reader(stream)
        members = _begin_object(reader)
        while members:
            name = reader.read_member_name()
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


def _wrong_type(expected: str, value: object) -> TypeError:
    """The error of a value of another type, worded as the compiled argument checks word it."""
    # Imported on this path alone: the module brings the plural tables with it.
    from vemra.messages.message_format import _type_name

    return TypeError(expected + " object expected; got " + _type_name(value))


def _iter_object(reader: _JsonStreamReader, path: LeafPath, depth: int) -> Generator[Leaf]:
    """The string leaves of the object at the reader's position, which has `depth` objects
    around it in the walk; the reader is left just after its closing brace.

    Arrays, numbers, literals and null are validated and skipped with all they contain. A
    repeated member name is walked once per occurrence."""
    if depth >= _MAX_JSON_DEPTH:
        reader.fail(_NESTING_MESSAGE)
    members = _begin_object(reader)
    while members:
        name = reader.read_member_name()
        member_path = path + (name,)
        reader.expect(":")
        reader.skip_whitespace()
        marker = reader.peek()
        if marker == "{":
            yield from _iter_object(reader, member_path, depth + 1)
        elif marker == '"':
            yield member_path, cast(str, reader.read_value())
        else:
            reader.skip_value(depth + 1)
        members = _next_member(reader, _OBJECT_SEPARATOR)
