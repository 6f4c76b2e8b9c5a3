from __future__ import annotations

import io
import json
import os
import re
import tempfile
from collections.abc import Callable, Iterator
from pathlib import Path
from typing import Any

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from tests.parsers.json_i18n.conftest import Writer, open_handles
from vemra.io.legacy_json_stream import _JsonStreamReader
from vemra.parsers.json_i18n import streaming
from vemra.parsers.json_i18n.streaming import (
    LocaleRoot,
    _expect_object_root,
    _iter_object,
    inspect_locale_roots,
    iter_selected_root_leaves,
    iter_string_leaves,
)

CHUNK = 65536
OFFSET = re.compile(r"^(.*) at character offset (\d+)$")
NESTING = "JSON nesting exceeds the 256-level safety limit"
ROOT = "Expected JSON object at translation root"


class Obj(list[tuple[str, Any]]):
    """A decoded JSON object with its members in order, duplicates kept."""


def reference_leaves(text: str) -> list[tuple[tuple[str, ...], str]]:
    """The string leaves of a document as the standard decoder sees it."""
    found: list[tuple[tuple[str, ...], str]] = []

    def walk(value: Obj, path: tuple[str, ...]) -> None:
        for name, member in value:
            if isinstance(member, Obj):
                walk(member, (*path, name))
            elif isinstance(member, str):
                found.append(((*path, name), member))

    walk(json.loads(text, object_pairs_hook=Obj), ())
    return found


def nested(depth: int) -> str:
    """`depth` objects, each the only member "k" of the one around it, "v" in the innermost;
    each opening takes six characters."""
    return '{"k": ' * depth + '"v"' + "}" * depth


def drain(iterator: Iterator[Any]) -> tuple[list[Any], BaseException | None]:
    items: list[Any] = []
    try:
        for item in iterator:
            items.append(item)
    except Exception as error:
        return items, error
    return items, None


def split_offset(error: BaseException) -> tuple[str, int]:
    assert isinstance(error, json.JSONDecodeError), repr(error)
    match = OFFSET.match(error.msg)
    assert match is not None, error.msg
    return match.group(1), int(match.group(2))


EN_DE = '{"en": {"a": "x"}, "de": {"a": "y"}}'
BOTH: dict[tuple[str, int], str | None] = {("en", 1): "en", ("de", 1): "de"}


# ---------------------------------------------------------------------------------------------
# Locale roots


@pytest.mark.parametrize(
    ("text", "roots"),
    [
        ("{}", []),
        (" \n{ }\n ", []),
        (EN_DE, [("en", "en", 1), ("de", "de", 1)]),
        ('{"en": "x", "de": {}}', [("de", "de", 1)]),
        ('{"title": {"a": "x"}, "app": {}}', []),
        ('{"a": {"en": {}, "de": {}}}', []),
        ('{"en": {}, "en": "x"}', []),
        ('{"en": {}, "en": {}}', [("en", "en", 2)]),
        ('{"en": "x", "en": {"a": "y"}}', [("en", "en", 2)]),
        ('{"de": 1, "title": {}, "de": [], "de": {}}', [("de", "de", 3)]),
        # One locale from two names: the place of the first, the root of the last.
        ('{"en_US": {}, "de": {}, "en-us": {}}', [("en-US", "en-us", 1), ("de", "de", 1)]),
        (
            '{"en-us": {}, "de": {}, "en_US": {}, "en-us": {}}',
            [("en-US", "en_US", 1), ("de", "de", 1)],
        ),
        # A name whose last occurrence is no object gives way to the other names.
        ('{"en_US": {}, "en-us": "x"}', [("en-US", "en_US", 1)]),
        (
            '{" en ": {}, "zh-hant-tw": {}, "pt_br": {}}',
            [("en", " en ", 1), ("zh-Hant-TW", "zh-hant-tw", 1), ("pt-BR", "pt_br", 1)],
        ),
        ('{"\\u0065n": {}, "d\\u0065": {}}', [("en", "en", 1), ("de", "de", 1)]),
        ('{"fr": {"deep": {"en": {}}}, "x": [{"de": {}}]}', [("fr", "fr", 1)]),
    ],
)
def test_locale_roots(write_file: Writer, text: str, roots: list[tuple[str, str, int]]) -> None:
    found = inspect_locale_roots(write_file("doc.json", text))
    assert type(found) is tuple
    assert found == tuple(LocaleRoot(*root) for root in roots)


def test_locale_root_record() -> None:
    root = LocaleRoot("en-US", "en_us", 2)
    assert (root.locale, root.member_name, root.occurrence) == ("en-US", "en_us", 2)
    assert root == LocaleRoot("en-US", "en_us", 2) and root != LocaleRoot("en-US", "en_us", 1)
    assert hash(root) == hash(LocaleRoot("en-US", "en_us", 2))
    assert not hasattr(root, "__dict__")
    with pytest.raises(AttributeError):
        root.locale = "de"  # type: ignore[misc]


# ---------------------------------------------------------------------------------------------
# String leaves


@pytest.mark.parametrize(
    ("text", "leaves"),
    [
        ("{}", []),
        ('{"a": "x"}', [(("a",), "x")]),
        ('{"a": ""}', [(("a",), "")]),
        (
            '{"a": {"b": "x", "c": ["s", {"d": "t"}], "d": 1.5e3, "e": null, "f": true}, "h": "w"}',
            [(("a", "b"), "x"), (("h",), "w")],
        ),
        ('{"a.b": "x", "": "y", "#2": "z"}', [(("a.b",), "x"), (("",), "y"), (("#2",), "z")]),
        (
            '{"a": "x", "a": "y", "a": {"a": "z"}}',
            [(("a",), "x"), (("a",), "y"), (("a", "a"), "z")],
        ),
        ('{"a": {"b": {}}, "c": {"d": "x"}}', [(("c", "d"), "x")]),
        ('{"k\\u00fc\\"y": "line\\nbreak \\ud83d\\ude00"}', [(('kü"y',), "line\nbreak 😀")]),
        ('{"ü": "€", "😀": {"✓": "ß"}}', [(("ü",), "€"), (("😀", "✓"), "ß")]),
        ('\u3000{\u00a0"a"\u2028:\t"x"\u0085}\u2029', [(("a",), "x")]),
        ('{"a": "x\\r\\n"}', [(("a",), "x\r\n")]),
    ],
)
def test_string_leaves(write_file: Writer, text: str, leaves: list[Any]) -> None:
    assert list(iter_string_leaves(write_file("doc.json", text))) == leaves


def test_line_ends_are_read_as_they_stand(write_file: Writer) -> None:
    # A raw carriage return between tokens is whitespace; offsets count it as one character.
    path = write_file("doc.json", '{"a": "x",\r\n"b": "y"\r\n"c": 1}')
    items, error = drain(iter_string_leaves(path))
    assert items == [(("a",), "x"), (("b",), "y")]
    assert error is not None and split_offset(error) == ("Expected ',' or '}' in JSON object", 23)


def test_walk_of_one_object_leaves_the_reader_after_it() -> None:
    reader = _JsonStreamReader(io.StringIO('{"a": {"b": "x"}, "c": "y"} rest'))
    assert list(_iter_object(reader, ("top",), 0)) == [
        (("top", "a", "b"), "x"),
        (("top", "c"), "y"),
    ]
    assert reader._buffer_start + reader._position == 27
    assert reader.peek() == " "


@pytest.mark.parametrize(
    ("text", "consumed"), [("{}", 0), ("  \n{", 3), ("\ufeff{", None), ("[", None), ("", None)]
)
def test_root_check(text: str, consumed: int | None) -> None:
    reader = _JsonStreamReader(io.StringIO(text))
    if consumed is None:
        # A fault of the content, as every other: a ValueError.
        with pytest.raises(json.JSONDecodeError) as raised:
            _expect_object_root(reader)
        assert split_offset(raised.value) == (ROOT, 0)
    else:
        _expect_object_root(reader)
        assert reader._buffer_start + reader._position == consumed
        assert reader.peek() == "{"


# ---------------------------------------------------------------------------------------------
# Selected roots


@pytest.mark.parametrize(
    ("text", "selections", "items"),
    [
        ("{}", BOTH, []),
        (EN_DE, BOTH, [("en", ("a",), "x"), ("de", ("a",), "y")]),
        (EN_DE, {("de", 1): "de"}, [("de", ("a",), "y")]),
        (EN_DE, {("de", 1): "fr-CA"}, [("fr-CA", ("a",), "y")]),
        (EN_DE, {("en", 1): ""}, [("", ("a",), "x")]),
        (EN_DE, {("en", 1): None, ("de", 1): "de"}, [("de", ("a",), "y")]),
        (EN_DE, {("en", 0): "en"}, []),
        (EN_DE, {("en", 2): "en"}, []),
        (EN_DE, {}, []),
        (
            '{"en": {"a": "1"}, "x": {"a": "no"}, "en": {"a": "2", "b": {"c": "3"}}}',
            {("en", 2): "en"},
            [("en", ("a",), "2"), ("en", ("b", "c"), "3")],
        ),
        (
            '{"en": {"a": "1"}, "en": {"a": "2"}}',
            {("en", 1): "en-GB", ("en", 2): "en-US"},
            [("en-GB", ("a",), "1"), ("en-US", ("a",), "2")],
        ),
        # Occurrences count every member of the name, whatever its value or whether selected.
        ('{"en": "s", "en": {"a": "2"}}', {("en", 2): "en"}, [("en", ("a",), "2")]),
        # Any member name may be selected; unselected values are skipped whatever they are.
        (
            '{"texts": {"a": "x"}, "n": [1, {"a": "no"}]}',
            {("texts", 1): "fr"},
            [("fr", ("a",), "x")],
        ),
    ],
)
def test_selected_root_leaves(
    write_file: Writer, text: str, selections: dict[tuple[str, int], str | None], items: list[Any]
) -> None:
    assert list(iter_selected_root_leaves(write_file("doc.json", text), selections)) == items


def test_selections_are_looked_up_through_get(write_file: Writer) -> None:
    class Lookup(dict[tuple[str, int], str | None]):
        asked: list[tuple[str, int]] = []

        def get(self, key: Any, default: Any = None) -> Any:
            self.asked.append(key)
            return super().get(key, default)

    selections = Lookup({("de", 1): "de"})
    path = write_file("doc.json", '{"en": {}, "de": {"a": "y"}, "de": {}, "x": 1}')
    assert list(iter_selected_root_leaves(path, selections)) == [("de", ("a",), "y")]
    assert selections.asked == [("en", 0), ("de", 1), ("de", 2), ("x", 0)]


@pytest.mark.parametrize(
    ("selections", "message"),
    [
        ({"en": "en"}, "tuple[str, int] object expected; got str"),
        ({("en",): "en"}, "tuple[str, int] object expected; got tuple[str]"),
        ({("en", 1, 2): "en"}, "tuple[str, int] object expected; got tuple[str, int, int]"),
        ({(1, 1): "en"}, "tuple[str, int] object expected; got tuple[int, int]"),
        ({("en", "1"): "en"}, "tuple[str, int] object expected; got tuple[str, str]"),
        ({("en", None): "en"}, "tuple[str, int] object expected; got tuple[str, None]"),
        ({("en", 1): 5}, "str or None object expected; got int"),
        ({("en", 1): b"en"}, "str or None object expected; got bytes"),
        ({("en", 1): Path("en")}, "str or None object expected; got pathlib._local.PosixPath"),
    ],
)
def test_selection_types(write_file: Writer, selections: Any, message: str) -> None:
    path = write_file("doc.json", EN_DE)
    with pytest.raises(TypeError, match=f"^{re.escape(message)}$"):
        list(iter_selected_root_leaves(path, selections))
    assert open_handles(path) == []


def test_key_types_are_checked_before_the_file_is_opened(tmp_path: Path) -> None:
    leaves = iter_selected_root_leaves(str(tmp_path / "missing.json"), {("en", "1"): "en"})  # type: ignore[dict-item]
    with pytest.raises(TypeError, match="tuple"):
        next(leaves)


# ---------------------------------------------------------------------------------------------
# Faults: exact messages and offsets


def selected_all(path: str) -> Iterator[Any]:
    return iter_selected_root_leaves(path, {("en", 1): "en", ("de", 1): "de", ("a", 1): "a"})


def roots(path: str) -> Iterator[LocaleRoot]:
    yield from inspect_locale_roots(path)


OPERATIONS: dict[str, Callable[[str], Iterator[Any]]] = {
    "leaves": iter_string_leaves,
    "roots": roots,
    "selected": selected_all,
}

DEEP_ROOT = '{"a": "x", "k": ' + nested(256) + "}"
DEEP_ARRAYS = '{"a": ' + "[" * 257 + "]" * 257 + "}"
DEEPER_ARRAYS = '{"a": ' + "[" * 258 + "]" * 258 + "}"
FAULTS = [
    # A missing comma inside an object, in the walk and in a skipped value.
    ("leaves", '{"a": {"b": "x" "c": "y"}}', "Expected ',' or '}' in JSON object", 17, 1),
    ("roots", '{"a": {"b": "x" "c": "y"}}', "Expected ',' or '}' in JSON object", 17, 0),
    # A missing comma at the top level.
    ("leaves", '{"a": "x" "b": "y"}', "Expected ',' or '}' in JSON object", 11, 1),
    ("roots", '{"a": "x" "b": "y"}', "Expected ',' or '}' in top-level JSON object", 11, 0),
    (
        "selected",
        '{"en": {"a": "x"} "de": {}}',
        "Expected ',' or '}' in top-level JSON object",
        19,
        1,
    ),
    # A trailing comma.
    ("leaves", '{"a": "x",}', "Expected a JSON object member name", 10, 1),
    ("leaves", '{"a": {"b": "x",}}', "Expected a JSON object member name", 16, 1),
    ("roots", '{"en": {},}', "Expected a JSON object member name", 10, 0),
    ("selected", '{"en": {"a": "x"},}', "Expected a JSON object member name", 18, 1),
    # Extra data after the root.
    ("leaves", '{"a": "x"} x', "Extra data after the top-level JSON object", 11, 1),
    ("leaves", '{"a": "x"}}', "Extra data after the top-level JSON object", 10, 1),
    ("roots", '{"en": {}}\n{}', "Extra data after the top-level JSON object", 11, 0),
    ("selected", '{"en": {"a": "x"}} 0', "Extra data after the top-level JSON object", 19, 1),
    # The 257th nested object, counting the root; a skipped value nested too deep.
    ("leaves", DEEP_ROOT, NESTING, 16 + 255 * 6, 1),
    ("leaves", DEEP_ARRAYS, NESTING, 6 + 256, 0),
    ("roots", DEEPER_ARRAYS, NESTING, 6 + 257, 0),
    ("selected", '{"en": {"a": "x", "b": ' + nested(256) + "}}", NESTING, 23 + 255 * 6, 1),
    # A selected root that is not an object.
    ("selected", '{"en": "x", "de": {}}', "Selected locale root is not a JSON object", 7, 0),
    (
        "selected",
        '{"de": {"a": "y"}, "en": [{}]}',
        "Selected locale root is not a JSON object",
        25,
        1,
    ),
    ("selected", '{"en":', "Selected locale root is not a JSON object", 6, 0),
    # Non-ASCII text before the fault: offsets count characters, not bytes.
    ("leaves", '{"ü€": "😀 ✓", "b": "x" "c": 1}', "Expected ',' or '}' in JSON object", 24, 2),
    (
        "roots",
        '{"ü€": "😀 ✓", "b": "x" "c": 1}',
        "Expected ',' or '}' in top-level JSON object",
        24,
        0,
    ),
    # Truncated and malformed input, as the tokenizer reports it.
    ("leaves", '{"a" "x"}', "Expected ':', got '\"'", 6, 0),
    ("leaves", '{"a": "x', "Unterminated JSON string", 8, 0),
    ("leaves", '{"a": "x"', "Unexpected end of JSON input", 9, 1),
    ("leaves", '{"a":', "Expected a JSON value", 5, 0),
    ("leaves", "{", "Expected a JSON object member name", 1, 0),
    ("leaves", '{"a": tru}', "Invalid JSON literal; expected 'true'", 10, 0),
    ("leaves", '{"a": [1,]}', "Unexpected JSON character ']'", 9, 0),
    ("leaves", '{"a": 01}', "Leading zero in JSON number", 7, 0),
    ("roots", '{"en": {"a": "x\\q"}}', "Invalid JSON escape", 17, 0),
    ("roots", '{"en": {"a": "x\ty"}}', "Unescaped control character in JSON string", 16, 0),
    ("roots", '{"en": NaN}', "Unexpected JSON character 'N'", 7, 0),
]


@pytest.mark.parametrize("bom", [False, True], ids=["plain", "bom"])
@pytest.mark.parametrize(("operation", "text", "message", "offset", "before"), FAULTS)
def test_faults(
    write_file: Writer,
    bom: bool,
    operation: str,
    text: str,
    message: str,
    offset: int,
    before: int,
) -> None:
    # A byte-order mark is dropped before the text is counted: the offsets do not move.
    path = write_file("doc.json", text, bom=bom)
    items, error = drain(OPERATIONS[operation](path))
    assert error is not None
    assert split_offset(error) == (message, offset)
    assert len(items) == before
    assert open_handles(path) == []


def test_leaves_before_a_fault_are_yielded_first(write_file: Writer) -> None:
    text = '{"a": "x", "b": {"c": "y"}, "d": "z", "e": "w" "f": "v"}'
    items, error = drain(iter_string_leaves(write_file("doc.json", text)))
    assert items == [(("a",), "x"), (("b", "c"), "y"), (("d",), "z"), (("e",), "w")]
    assert error is not None and split_offset(error)[0] == "Expected ',' or '}' in JSON object"


@pytest.mark.parametrize(
    ("text", "position"),
    [
        # Faults the decoder finds inside a decoded string: its own message, at the position
        # in the file.
        ('{"a": "x\\qy"}', 8),
        ('{"a": "x\ty"}', 8),
        ('{"a\\x": "y"}', 3),
        ('{"a": 1,\n "b": "\u00e9\u00e9\\qy"}', 18),
    ],
)
def test_faults_inside_decoded_strings(write_file: Writer, text: str, position: int) -> None:
    path = write_file("doc.json", text)
    with pytest.raises(json.JSONDecodeError) as raised:
        list(iter_string_leaves(path))
    message, offset = split_offset(raised.value)
    assert message in ("Invalid \\escape", "Invalid control character at")
    assert (raised.value.pos, offset) == (position, position)
    line = text.count("\n", 0, position) + 1
    column = position - text.rfind("\n", 0, position)
    assert (raised.value.lineno, raised.value.colno) == (line, column)
    assert str(raised.value) == f"{path}:{line}:{column}: {raised.value.msg}"


@pytest.mark.parametrize("text", ["[]", '"x"', "1", "null", "", "  \n\t ", "\u3000", "x{}"])
@pytest.mark.parametrize("bom", [False, True], ids=["plain", "bom"])
@pytest.mark.parametrize("operation", sorted(OPERATIONS))
def test_root_that_is_no_object(write_file: Writer, operation: str, text: str, bom: bool) -> None:
    path = write_file("doc.json", text, bom=bom)
    with pytest.raises(json.JSONDecodeError) as raised:
        list(OPERATIONS[operation](path))
    # At the first character that is not white space, the byte-order mark not counted.
    offset = len(text) - len(text.lstrip())
    line = text.count("\n", 0, offset) + 1
    column = offset - text.rfind("\n", 0, offset)
    assert str(raised.value) == f"{path}:{line}:{column}: {ROOT} at character offset {offset}"
    assert open_handles(path) == []


@pytest.mark.parametrize("operation", sorted(OPERATIONS))
def test_bytes_that_are_not_utf8(write_file: Writer, tmp_path: Path, operation: str) -> None:
    path = tmp_path / "doc.json"
    path.write_bytes(b'{"en": {"a": "caf\xe9"}}')
    with pytest.raises(json.JSONDecodeError) as raised:
        list(OPERATIONS[operation](str(path)))
    assert str(raised.value) == (
        f"{path}:1:18: Invalid UTF-8 in JSON text, byte 0xe9 at byte offset 17: invalid "
        "continuation byte at character offset 17"
    )
    assert open_handles(str(path)) == []


@pytest.mark.parametrize("operation", sorted(OPERATIONS))
def test_missing_file(tmp_path: Path, operation: str) -> None:
    with pytest.raises(FileNotFoundError):
        list(OPERATIONS[operation](str(tmp_path / "missing.json")))


# ---------------------------------------------------------------------------------------------
# Nesting


@pytest.mark.parametrize(("depth", "fails"), [(255, False), (256, False), (257, True)])
def test_nesting_counts_the_root(write_file: Writer, depth: int, fails: bool) -> None:
    text = '{"a": "x", "k": ' + nested(depth - 1) + "}" if depth > 1 else '{"a": "x"}'
    items, error = drain(iter_string_leaves(write_file("doc.json", text)))
    if fails:
        assert error is not None and split_offset(error) == (NESTING, 16 + 255 * 6)
        assert items == [(("a",), "x")]
    else:
        assert error is None
        assert items == [(("a",), "x"), (("k",) * depth, "v")]


def test_selected_root_starts_its_count_again(write_file: Writer) -> None:
    # The selected root and 255 objects below it: 256 levels for the selected walk, one more
    # for the walk of the whole file.
    path = write_file("doc.json", '{"en": ' + nested(256) + "}")
    assert list(iter_selected_root_leaves(path, {("en", 1): "en"})) == [("en", ("k",) * 256, "v")]
    items, error = drain(iter_string_leaves(path))
    assert error is not None and split_offset(error) == (NESTING, 1537)


@pytest.mark.parametrize("operation", sorted(OPERATIONS))
@pytest.mark.parametrize(
    "text",
    [
        '{"en": ' + '{"a": ' * 1_000_000,
        '{"en": {"a": ' + "[" * 1_000_000,
        '{"en": {"a": ' + '[{"b": ' * 500_000 + "]}" * 500_000 + "}}",
    ],
    ids=["objects", "arrays", "mixed"],
)
def test_a_million_levels(write_file: Writer, operation: str, text: str) -> None:
    path = write_file("doc.json", text)
    with pytest.raises(json.JSONDecodeError) as raised:
        list(OPERATIONS[operation](path))
    assert split_offset(raised.value)[0] == NESTING


# ---------------------------------------------------------------------------------------------
# Chunk boundaries: the tokenizer reads 65,536 characters at a time


def padded(offset: int, fragment: str, padding: str = "x") -> str:
    """A document whose `fragment` (members of the root) starts at character `offset`."""
    prefix = '{"pad": "'
    count = offset - len(prefix) - 3
    assert count >= 0
    return prefix + padding * count + '", ' + fragment + "}"


STRADDLING = [
    '"key": "a value with ü, € and 😀 that runs on and on"',
    '"a long member name with ü and 😀 in it": "v"',
    '"esc": "\\n\\"\\\\\\/\\b\\f\\r\\t\\u00e9\\ud83d\\ude00 end"',
    '"n\\u00e9st": {"inner": {"deep": "\\u20ac"}, "after": "z"}',
    '"skipped": [1.5e-3, "s", {"x": "y"}, true, null, -0], "then": "t"',
    '"en": {"a": "x"}, "de": {"a": "y"}',
]


@pytest.mark.parametrize("padding", ["x", "ü", "€", "😀"])
@pytest.mark.parametrize("fragment", STRADDLING)
def test_values_straddling_a_chunk_boundary(
    write_file: Writer, fragment: str, padding: str
) -> None:
    # Every character of the fragment lands on the boundary once; padding of multi-byte
    # characters moves the byte boundaries of the file's decoding too.
    for offset in range(CHUNK - len(fragment) - 1, CHUNK + 2):
        text = padded(offset, fragment, padding)
        path = write_file("doc.json", text)
        assert list(iter_string_leaves(path)) == reference_leaves(text)
        roots = inspect_locale_roots(path)
        assert [root.locale for root in roots] == (["en", "de"] if '"en"' in fragment else [])
        if roots:
            selections = {(root.member_name, root.occurrence): root.locale for root in roots}
            assert list(iter_selected_root_leaves(path, selections)) == [
                ("en", ("a",), "x"),
                ("de", ("a",), "y"),
            ]


@pytest.mark.parametrize("start", [70_000, CHUNK - 9, CHUNK - 10, 3 * CHUNK + 5])
@pytest.mark.parametrize("operation", ["leaves", "roots"])
def test_faults_beyond_the_first_chunk(write_file: Writer, start: int, operation: str) -> None:
    # The offending quote is the tenth character of the fragment; its offset is reported
    # just after it.
    path = write_file("doc.json", padded(start, '"b": "x" "c": 1'))
    items, error = drain(OPERATIONS[operation](path))
    assert error is not None
    message = "Expected ',' or '}' in " + (
        "JSON object" if operation == "leaves" else "top-level JSON object"
    )
    assert split_offset(error) == (message, start + 10)


def test_nesting_fault_beyond_the_first_chunk(write_file: Writer) -> None:
    text = padded(100_000, '"k": ' + nested(256))
    items, error = drain(iter_string_leaves(write_file("doc.json", text, bom=True)))
    assert items == [(("pad",), "x" * (100_000 - 12))]
    assert error is not None
    assert split_offset(error) == (NESTING, 100_005 + 255 * 6)


def test_largest_value(write_file: Writer) -> None:
    # The captured text of a value, its quotes included, may be 64 MiB long.
    limit = 67108864
    text = '{"a": "' + "x" * (limit - 2) + '"}'
    leaves = list(iter_string_leaves(write_file("doc.json", text)))
    assert len(leaves) == 1 and leaves[0][0] == ("a",) and len(leaves[0][1]) == limit - 2
    del leaves, text
    path = write_file("doc.json", '{"b": "y", "a": "' + "x" * (limit - 1) + '"}')
    items, error = drain(iter_string_leaves(path))
    assert items == [(("b",), "y")]
    assert error is not None
    # The capture fails on the chunk that would pass the limit, at that chunk's end.
    assert split_offset(error) == (f"JSON value exceeds the {limit}-byte safety limit", limit + 17)
    # Validating the same value is not capturing it.
    assert inspect_locale_roots(path) == ()


def test_largest_value_counts_utf8_bytes(write_file: Writer) -> None:
    limit = 67108864
    # 2-byte characters: half as many fit.
    text = '{"a": "' + "ü" * ((limit - 2) // 2) + '"}'
    leaves = list(iter_string_leaves(write_file("doc.json", text)))
    assert len(leaves[0][1]) == (limit - 2) // 2
    del leaves
    items, error = drain(iter_string_leaves(write_file("doc.json", text[:-2] + 'x"}')))
    assert error is not None
    assert split_offset(error)[0] == f"JSON value exceeds the {limit}-byte safety limit"


# ---------------------------------------------------------------------------------------------
# Files are the operations' own


def test_generators_open_nothing_before_the_first_request(tmp_path: Path) -> None:
    missing = str(tmp_path / "missing.json")
    leaves = iter_string_leaves(missing)
    selected = iter_selected_root_leaves(missing, {("en", 1): "en"})
    for iterator in (leaves, selected):
        with pytest.raises(FileNotFoundError):
            next(iterator)


@pytest.mark.parametrize("operation", ["leaves", "selected"])
@pytest.mark.parametrize("ending", ["close", "drop", "exhaust"])
def test_file_is_closed_however_the_walk_ends(
    write_file: Writer, operation: str, ending: str
) -> None:
    path = write_file("doc.json", '{"en": {"a": "x", "b": "y"}, "de": {"a": "z"}}')
    iterator = OPERATIONS[operation](path)
    assert next(iterator)[-1] == "x"
    assert len(open_handles(path)) == 1
    if ending == "close":
        iterator.close()  # type: ignore[attr-defined]
        with pytest.raises(StopIteration):
            next(iterator)
    elif ending == "drop":
        del iterator
    else:
        assert [item[-1] for item in iterator] == ["y", "z"]
    assert open_handles(path) == []


def test_each_walk_reads_the_file_afresh(write_file: Writer) -> None:
    path = write_file("doc.json", EN_DE)
    first = iter_selected_root_leaves(path, BOTH)
    second = iter_selected_root_leaves(path, BOTH)
    assert next(first) == next(second) == ("en", ("a",), "x")
    assert len(open_handles(path)) == 2
    assert list(second) == [("de", ("a",), "y")]
    assert list(first) == [("de", ("a",), "y")]


def test_depth_limit_is_the_module_constant() -> None:
    assert streaming._MAX_JSON_DEPTH == 256


@pytest.mark.compiled
@pytest.mark.parametrize(
    "call",
    [
        lambda: inspect_locale_roots(Path("doc.json")),  # type: ignore[arg-type]
        lambda: iter_string_leaves(Path("doc.json")),  # type: ignore[arg-type]
        lambda: iter_selected_root_leaves(b"doc.json", {}),  # type: ignore[arg-type]
    ],
)
def test_paths_must_be_strings(call: Callable[[], object]) -> None:
    with pytest.raises(TypeError, match="^str object expected; got "):
        call()


# ---------------------------------------------------------------------------------------------
# Properties

NAMES = st.sampled_from(["a", "b", "a.b", "", "#2", "a#2", "ü", "😀", 'q"', "\\", "\n"])
SCALARS = st.one_of(
    st.text(max_size=8),
    st.integers(),
    st.floats(allow_nan=False, allow_infinity=False),
    st.booleans(),
    st.none(),
)


def render(value: Any, ascii_only: bool, space: str) -> str:
    """JSON text of a value; objects are lists of (name, value) pairs, so names may repeat."""
    if isinstance(value, Obj):
        members = [
            json.dumps(name, ensure_ascii=ascii_only)
            + ":"
            + space
            + render(member, ascii_only, space)
            for name, member in value
        ]
        return "{" + space + ("," + space).join(members) + space + "}"
    if isinstance(value, list):
        return "[" + ",".join(render(element, ascii_only, space) for element in value) + "]"
    return json.dumps(value, ensure_ascii=ascii_only)


VALUES = st.recursive(
    SCALARS,
    lambda children: st.one_of(
        st.lists(children, max_size=3),
        st.lists(st.tuples(NAMES, children), max_size=4).map(Obj),
    ),
    max_leaves=30,
)
DOCUMENTS = st.lists(st.tuples(NAMES, VALUES), max_size=6).map(Obj)


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(DOCUMENTS, st.booleans(), st.sampled_from(["", " ", "\n  ", "\t\r\n"]), st.booleans())
def test_leaves_are_those_of_a_reference_flatten(
    document: Obj, ascii_only: bool, space: str, bom: bool
) -> None:
    text = render(document, ascii_only, space)
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "doc.json")
        with open(path, "wb") as handle:
            handle.write((b"\xef\xbb\xbf" if bom else b"") + text.encode("utf-8"))
        assert list(iter_string_leaves(path)) == reference_leaves(text)


MESSAGES = re.compile(
    "^(?:Expected .*|Unexpected .*|Unterminated JSON (?:string|value)|JSON nesting exceeds the "
    "256-level safety limit|Extra data after the top-level JSON object|Mismatched JSON "
    "delimiter|Unescaped control character in JSON string|Invalid JSON (?:escape|unicode "
    "escape|number|literal; expected .*)|Leading zero in JSON number|Invalid character after "
    "JSON value|Selected locale root is not a JSON object|Invalid UTF-8 in JSON text, byte 0x.. "
    "at byte offset \\d+: .*|Lone surrogate escape .*|"
    # The decoder's own, for faults inside a string it decodes.
    "Invalid .*|Unterminated string .*|Expecting .*) at character offset \\d+$",
    re.DOTALL,
)
JSONISH = st.lists(
    st.sampled_from(
        [
            b"{",
            b"}",
            b'"',
            b"a",
            b"en",
            b":",
            b",",
            b"[",
            b"]",
            b"\\",
            b"u",
            b"0",
            b"1",
            b" ",
            b"\xc3\xbc",
            b"\xff",
            b"e",
            b"-",
            b".",
            b"true",
            b"n",
            b"\x00",
            b"\xef\xbb\xbf",
        ]
    ),
    max_size=40,
).map(b"".join)


def documented(path: str, call: Callable[[], object]) -> None:
    """Runs `call`: it succeeds, or fails with a fault of the file located in it."""
    try:
        call()
    except json.JSONDecodeError as error:
        assert MESSAGES.match(error.msg), error.msg
        # The position is the file's: line and column as the standard decoder counts them.
        with open(path, encoding="utf-8-sig", errors="replace", newline="") as handle:
            text = handle.read()
        offset = int(error.msg.rsplit(" ", 1)[1])
        line = text.count("\n", 0, offset) + 1
        column = offset - text.rfind("\n", 0, offset)
        assert (error.pos, error.lineno, error.colno) == (offset, line, column)
        assert str(error) == f"{path}:{line}:{column}: {error.msg}"


@settings(max_examples=400, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(st.one_of(st.binary(max_size=60), JSONISH, JSONISH.map(lambda tail: b"{" + tail)))
def test_random_bytes_give_leaves_or_documented_errors(data: bytes) -> None:
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "doc.json")
        with open(path, "wb") as handle:
            handle.write(data)
        documented(path, lambda: list(iter_string_leaves(path)))
        documented(path, lambda: inspect_locale_roots(path))
        selections = {("en", 1): "en", ("a", 1): "a"}
        documented(path, lambda: list(iter_selected_root_leaves(path, selections)))
        assert open_handles(path) == []
