"""Faults of JSON i18n files as a user meets them through the importer: every one a ValueError
that names the file and the place, counted from the start of the file (line, column and
character offset, as the standard decoder counts them), wherever the read chunks fall."""

from __future__ import annotations

import io
import json
from collections.abc import Callable
from pathlib import Path
from typing import Any

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from tests.parsers.json_i18n.conftest import open_handles
from vemra.importers import import_json_i18n, stream_json_i18n
from vemra.io.legacy_json_stream import _JsonStreamReader, _Utf8Document
from vemra.parsers.json_i18n.streaming import _iter_object, inspect_locale_roots

CHUNK = 65536
FILLER = "grüße € 😀"


def body(lines: int, at: int | None = None) -> str:
    """The start of a document: `lines` members of multibyte text, one per line, then the
    indentation of the next member; with `at`, a padding member first makes the whole of it
    exactly `at` characters long."""
    text = "{\n" + "".join(f'  "k{number}": "{FILLER}",\n' for number in range(lines))
    if at is not None:
        fixed = len(text) + len('  "pad": "",\n  ')
        assert at >= fixed
        text += '  "pad": "' + "p" * (at - fixed) + '",\n'
    return text + "  "


def located(text: str, offset: int) -> tuple[int, int]:
    """Line and column of a character offset, as the standard decoder counts them."""
    return text.count("\n", 0, offset) + 1, offset - text.rfind("\n", 0, offset)


# (fault, what follows the body, characters from the end of the body to the fault, message).
# The importer validates the source's escapes before it decodes a string: the fault is then
# found once the escape's letter is taken.
FAULTS: list[tuple[str, str, int, str]] = [
    ("member", '7: "x"}', 0, "Expected a JSON object member name"),
    ("escape", '"bad": "ab\\qc"}', len('"bad": "ab\\q'), "Invalid JSON escape"),
    (
        "surrogate",
        '"bad": "ab\\ud800c"}',
        len('"bad": "ab'),
        "Lone surrogate escape \\ud800 in JSON string",
    ),
    ("truncated", '"bad": "abc', len('"bad": "abc'), "Unterminated JSON string"),
]

# Where the fault stands: near the top, around the ends of the first read chunk (counted in
# characters, and in bytes, which the multibyte text makes fewer characters), far down.
PLACES = [
    pytest.param(0, None, id="first-line"),
    pytest.param(0, CHUNK - 1, id="chunk-end-minus-one"),
    pytest.param(0, CHUNK, id="chunk-end"),
    pytest.param(0, CHUNK + 1, id="chunk-end-plus-one"),
    pytest.param(3000, None, id="past-the-first-bytes-chunk"),
    pytest.param(20000, None, id="line-20002"),
]


@pytest.mark.parametrize("lines, at", PLACES)
@pytest.mark.parametrize(("fault", "tail", "shift", "message"), FAULTS, ids=[f[0] for f in FAULTS])
def test_positions_count_from_the_start_of_the_file(
    temp_file: Callable[..., Path],
    lines: int,
    at: int | None,
    fault: str,
    tail: str,
    shift: int,
    message: str,
) -> None:
    start = body(lines, at)
    text = start + tail
    path = temp_file(text, "en.json")
    offset = len(start) + shift
    line, column = located(text, offset)
    with pytest.raises(ValueError) as raised:
        import_json_i18n(str(path), progress=False)
    error = raised.value
    assert isinstance(error, json.JSONDecodeError)
    assert str(error) == f"{path}:{line}:{column}: {message} at character offset {offset}"
    assert (error.lineno, error.colno, error.pos) == (line, column, offset)
    if fault == "member":
        # The standard decoder, over the whole text, finds the same place.
        with pytest.raises(json.JSONDecodeError) as reference:
            json.loads(text)
        assert (reference.value.lineno, reference.value.colno, reference.value.pos) == (
            line,
            column,
            offset,
        )
    assert open_handles(str(path)) == []


@pytest.mark.parametrize("lines, at", PLACES)
def test_bytes_that_are_not_utf8_are_located_by_character_and_byte(
    temp_file: Callable[..., Path], lines: int, at: int | None
) -> None:
    start = body(lines, at) + '"bad": "ab'
    path = temp_file(start.encode("utf-8") + b'\xe2\x82"}', "en.json")
    offset = len(start)
    line, column = located(start, offset)
    with pytest.raises(ValueError) as raised:
        import_json_i18n(str(path), progress=False)
    assert str(raised.value) == (
        f"{path}:{line}:{column}: Invalid UTF-8 in JSON text, byte 0xe2 at byte offset "
        f"{len(start.encode('utf-8'))}: invalid continuation byte at character offset {offset}"
    )


class Pieces(io.StringIO):
    """A text stream that hands out at most `size` characters per read."""

    def __init__(self, text: str, size: int) -> None:
        super().__init__(text)
        self.size = size

    def read(self, size: int | None = -1) -> str:
        return super().read(self.size)


@pytest.mark.parametrize("size", [1, 2, 7, 4096, CHUNK])
@pytest.mark.parametrize(("fault", "tail", "shift", "message"), FAULTS, ids=[f[0] for f in FAULTS])
def test_positions_hold_at_every_read_size(
    temp_file: Callable[..., Path], size: int, fault: str, tail: str, shift: int, message: str
) -> None:
    start = body(40)
    text = start + tail
    path = str(temp_file(text, "en.json"))
    if fault == "escape":
        # Decoded without being validated first: the standard decoder's fault, at the escape.
        shift, message = len('"bad": "ab'), "Invalid \\escape"
    offset = len(start) + shift
    line, column = located(text, offset)
    reader = _JsonStreamReader(Pieces(text, size), path)
    with pytest.raises(json.JSONDecodeError) as raised:
        for _ in _iter_object(reader, (), 0):
            pass
    assert str(raised.value) == f"{path}:{line}:{column}: {message} at character offset {offset}"


@pytest.mark.parametrize("size", [1, 2, 3, 5, CHUNK])
def test_the_utf8_source_reads_as_the_text_file_does(
    temp_file: Callable[..., Path], size: int
) -> None:
    text = "\ufeff" + '{"a": "' + FILLER * 50 + '\r\n", "b": "x"}'
    path = temp_file(text.encode("utf-8"))
    parts = []
    with _Utf8Document(path) as source:
        while piece := source.read(size):
            assert len(piece) <= size
            parts.append(piece)
    with open(path, encoding="utf-8-sig", newline="") as reference:
        assert "".join(parts) == reference.read()


# ---------------------------------------------------------------------------------------------
# Escapes of lone surrogates


@pytest.mark.parametrize(
    ("text", "at", "escape"),
    [
        ('{"a": "x\\ud800"}', 8, "\\ud800"),
        ('{"a": "x\\uDFFF y"}', 8, "\\uDFFF"),
        # A high one followed by another escape, or by a second high one, is still alone.
        ('{"a": "\\ud83d\\n"}', 7, "\\ud83d"),
        ('{"a": "\\ud83d\\ud83d\\ude00"}', 7, "\\ud83d"),
        # A low one after a complete pair.
        ('{"a": "\\ud83d\\ude00\\ude00"}', 19, "\\ude00"),
        # Not adjacent: a character stands between them.
        ('{"a": "\\ud83dx\\ude00"}', 7, "\\ud83d"),
        # In a member name, of a nested object or of the top level.
        ('{"o": {"\\udc00": "x"}}', 8, "\\udc00"),
        ('{"\\ud800": "x"}', 2, "\\ud800"),
        # After an escaped backslash, which must not be read as the start of an escape.
        ('{"a": "\\\\\\ud800"}', 9, "\\ud800"),
    ],
)
def test_lone_surrogate_escapes_are_refused_where_they_stand(
    temp_file: Callable[..., Path], text: str, at: int, escape: str
) -> None:
    path = temp_file("\n" + text, "en.json")
    with pytest.raises(ValueError) as raised:
        import_json_i18n(str(path), progress=False)
    assert str(raised.value) == (
        f"{path}:2:{at + 1}: Lone surrogate escape {escape} in JSON string "
        f"at character offset {at + 1}"
    )


@pytest.mark.parametrize(
    ("text", "expected"),
    [
        ('{"a": "\\ud83d\\ude00"}', {"a": "😀"}),
        ('{"\\ud83d\\ude00": "x\\uD83D\\uDE00y"}', {"😀": "x😀y"}),
        # An escaped backslash before the letters of an escape: plain text.
        ('{"a": "\\\\ud800"}', {"a": "\\ud800"}),
        ('{"a": "\\u00e9\\u20ac"}', {"a": "é€"}),
    ],
)
def test_pairs_and_other_escapes_read_as_characters(
    temp_file: Callable[..., Path], text: str, expected: dict[str, str]
) -> None:
    document = import_json_i18n(str(temp_file(text, "en.json")), progress=False)
    assert {key: unit.source for key, unit in document.data.items()} == expected


def test_a_lone_surrogate_in_a_target_file_names_that_file(
    temp_file: Callable[..., Path],
) -> None:
    source = temp_file('{"a": "x"}', "en.json")
    target = temp_file('{"a": "\\udfff"}', "de.json")
    with pytest.raises(ValueError) as raised:
        import_json_i18n(str(source), target_filepath=str(target), progress=False)
    assert str(raised.value).startswith(f"{target}:1:8: Lone surrogate escape \\udfff")


def test_top_level_names_of_a_multilingual_file_are_checked(
    temp_file: Callable[..., Path],
) -> None:
    path = temp_file('{"en": {}, "\\ud800": 1}', "all.json")
    with pytest.raises(ValueError, match=r"all\.json:1:13: Lone surrogate escape \\ud800"):
        inspect_locale_roots(str(path))


# ---------------------------------------------------------------------------------------------
# Files that are no JSON i18n document


@pytest.mark.parametrize(
    ("content", "where", "message"),
    [
        (b"", "1:1", "Expected JSON object at translation root at character offset 0"),
        (b"  \n\n ", "3:2", "Expected JSON object at translation root at character offset 5"),
        (b'["a"]', "1:1", "Expected JSON object at translation root at character offset 0"),
        (b'{"a": "b", "c": "d', "1:19", "Unterminated JSON string at character offset 18"),
        (b'{"a": {"b": "c"}', "1:17", "Unexpected end of JSON input at character offset 16"),
        (
            '{"a":"x"}'.encode("utf-16"),
            "1:1",
            "Invalid UTF-8 in JSON text, byte 0xff at byte offset 0: invalid start byte "
            "at character offset 0",
        ),
        (
            '{"a":"x"}'.encode("utf-16-be"),
            "1:1",
            "Expected JSON object at translation root at character offset 0",
        ),
        (
            b'msgid "a"\nmsgstr "b"\n',
            "1:1",
            "Expected JSON object at translation root at character offset 0",
        ),
    ],
    ids=["empty", "blank", "array", "truncated", "unclosed", "utf-16", "utf-16-be", "po"],
)
@pytest.mark.parametrize("importer", ["import", "stream"])
def test_files_that_are_no_document_name_the_file(
    temp_file: Callable[..., Path], content: bytes, where: str, message: str, importer: str
) -> None:
    path = temp_file(content, "en.json")
    read: Callable[..., Any] = import_json_i18n if importer == "import" else stream_json_i18n
    options = {"progress": False} if importer == "import" else {}
    with pytest.raises(ValueError) as raised:
        read(str(path), **options)
    assert not isinstance(raised.value, TypeError)
    assert str(raised.value) == f"{path}:{where}: {message}"
    assert open_handles(str(path)) == []


# ---------------------------------------------------------------------------------------------
# Truncation at every byte

REAL_SHAPED = (
    "\ufeff{\n"
    '  "app": {\n'
    '    "title": "Grüße aus Köln",\n'
    '    "quote": "Sie sagte \\"Hallo\\"\\n\\tdann ging sie \\u2014 weg",\n'
    '    "emoji": "\\ud83d\\ude00 😀",\n'
    '    "count": 3,\n'
    '    "list": ["a", {"b": "c"}, 1.5e-3, true, null],\n'
    '    "empty": {},\n'
    '    "nested": {"deeper": {"deepest": "ünter"}}\n'
    "  },\n"
    '  "plural": {"one": "{{count}} Datei", "other": "{{count}} Dateien"},\n'
    '  "dotted.key": "€"\n'
    "}\n"
)


@pytest.mark.parametrize("layout", ["single", "multilingual"])
def test_every_truncation_reads_or_names_the_file(tmp_path: Path, layout: str) -> None:
    if layout == "single":
        text = REAL_SHAPED
    else:
        inner = REAL_SHAPED.lstrip("\ufeff").rstrip("\n")
        text = '{"en": ' + inner + ',\n "de": ' + inner.replace("Köln", "Bonn") + "}\n"
    whole = text.encode("utf-8")
    expected = import_json_i18n(str(_write(tmp_path / "whole.json", whole)), progress=False)
    assert len(expected.data) > 5
    path = tmp_path / "en.json"
    for end in range(len(whole)):
        _write(path, whole[:end])
        try:
            document = import_json_i18n(str(path), progress=False)
        except ValueError as error:
            assert isinstance(error, json.JSONDecodeError), (end, repr(error))
            assert str(error).startswith(f"{path}:"), (end, str(error))
            assert error.pos <= len(whole[:end].decode("utf-8", "replace")), end
        else:
            # Only the whole text, give or take its last line feed, is a document.
            assert whole[end:].strip() == b"", end
            assert document.data == expected.data
    assert open_handles(str(path)) == []


def _write(path: Path, content: bytes) -> Path:
    path.write_bytes(content)
    return path


PIECES = st.lists(
    st.sampled_from(
        ["{", "}", '"', "a", "en", ":", ",", "[", "]", "\\", "u", "d800", "dc00", "0", " ", "\n"]
        + ["ü", "😀", "\ufeff", "true", "-", "e", "\t"]
    ),
    max_size=40,
).map("".join)


@settings(
    max_examples=300, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture]
)
@given(
    st.one_of(
        st.binary(max_size=60), PIECES.map(str.encode), PIECES.map(lambda t: b"{" + t.encode())
    )
)
def test_random_bytes_import_or_name_the_file(tmp_path: Path, data: bytes) -> None:
    path = tmp_path / "random.json"
    path.write_bytes(data)
    try:
        import_json_i18n(str(path), progress=False)
    except ValueError as error:
        assert isinstance(error, json.JSONDecodeError), repr(error)
        assert str(error).startswith(f"{path}:"), str(error)
