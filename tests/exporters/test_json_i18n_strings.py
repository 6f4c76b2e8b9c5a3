"""JSON strings, unit member paths and their limits, as the JSON i18n writers use them."""

from __future__ import annotations

import io
import json
from pathlib import Path
from typing import Any

import pytest

from vemra.data.structure import Data, StreamingStructure
from vemra.exporters.json_i18n import (
    _JSON_WRITE_CHUNK_CHARS,
    _MAX_JSON_DEPTH,
    _MAX_PATH_COMPONENT_CHARS,
    _unit_path,
    _validate_path,
    _write_json_string,
    export_json_i18n,
)
from vemra.exporters.json_i18n_regen import regenerate_json_i18n
from vemra.importers import import_json_i18n
from vemra.io.legacy_json_stream import _MAX_CAPTURE_BYTES

CHUNK = 65536


class RecordingOutput:
    """A byte sink that keeps every write apart, to show how a long string is cut."""

    def __init__(self) -> None:
        self.writes: list[bytes] = []

    def write(self, data: bytes) -> int:
        assert isinstance(data, bytes)
        self.writes.append(data)
        return len(data)


def written(value: str) -> bytes:
    output = io.BytesIO()
    _write_json_string(output, value)
    return output.getvalue()


def reference(value: str) -> bytes:
    return json.dumps(value, ensure_ascii=False).encode("utf-8")


def test_constants() -> None:
    assert (_JSON_WRITE_CHUNK_CHARS, _MAX_JSON_DEPTH, _MAX_PATH_COMPONENT_CHARS) == (
        CHUNK,
        256,
        64 * 1024 * 1024,
    )


@pytest.mark.parametrize(
    ("value", "expected"),
    [
        ("", b'""'),
        ("plain", b'"plain"'),
        ('say "hi"', b'"say \\"hi\\""'),
        ("back\\slash", b'"back\\\\slash"'),
        ('q"b\\n\nt\t\x01', b'"q\\"b\\\\n\\nt\\t\\u0001"'),
        ("\b\f\n\r\t", b'"\\b\\f\\n\\r\\t"'),
        ("\x00\x07\x0b\x0e\x1b\x1f", b'"\\u0000\\u0007\\u000b\\u000e\\u001b\\u001f"'),
        ("a/b", b'"a/b"'),
        ("\x7f", b'"\x7f"'),
        (" \u2028\u2029", b'" \xe2\x80\xa8\xe2\x80\xa9"'),
        ("grüße – ✓ 😀", '"grüße – ✓ 😀"'.encode()),
        ("\u00a0\ufeff\U0010ffff", '"\u00a0\ufeff\U0010ffff"'.encode()),
    ],
)
def test_escapes(value: str, expected: bytes) -> None:
    assert written(value) == expected
    assert expected == reference(value)


def edged(length: int, edge_characters: str) -> str:
    """ASCII filler with `edge_characters` placed across every slice boundary."""
    characters = ["x"] * length
    half = len(edge_characters) // 2
    for boundary in range(CHUNK, length, CHUNK):
        for offset, character in enumerate(edge_characters):
            characters[boundary - half + offset] = character
    return "".join(characters)


@pytest.mark.parametrize(
    "value",
    [
        "é" * (CHUNK + 1),
        "😀" * (3 * CHUNK + 5),
        edged(200_000, "é😀"),
        edged(200_000, '\n"'),
        edged(200_000, "\\\x01"),
        edged(3 * CHUNK, "✓\u2028"),
        "x" * CHUNK,
        "x" * (CHUNK - 1) + "😀",
    ],
    ids=[
        "two-byte-over-one-slice",
        "four-byte-three-slices",
        "multibyte-across-edges",
        "escapes-across-edges",
        "backslash-and-control-across-edges",
        "exact-three-slices",
        "exactly-one-slice",
        "one-slice-ending-in-four-bytes",
    ],
)
def test_long_strings_equal_one_piece(value: str) -> None:
    assert written(value) == reference(value)


def test_long_strings_are_written_a_slice_at_a_time() -> None:
    value = edged(200_000, "é😀")
    output = RecordingOutput()
    _write_json_string(output, value)
    body = output.writes[1:-1]
    assert (output.writes[0], output.writes[-1]) == (b'"', b'"')
    assert [len(piece.decode("utf-8")) for piece in body] == [CHUNK, CHUNK, CHUNK, 3392]
    assert b"".join(output.writes) == reference(value)


@pytest.mark.parametrize(
    "value",
    ["\ud800", "before \udfff after", "x" * (CHUNK + 10) + "\ud83d", "\ude00" + "y" * CHUNK],
)
def test_lone_surrogate_is_refused(value: str) -> None:
    with pytest.raises(UnicodeEncodeError):
        written(value)


def unit(json_path: Any = None, *, has_entry: bool = True) -> Data:
    extensions = {"json_path": json_path} if has_entry else {}
    return Data("source", extensions=extensions)


@pytest.mark.parametrize(
    ("key", "data", "expected"),
    [
        ("a.b.c", unit(has_entry=False), ("a", "b", "c")),
        ("plain", unit(has_entry=False), ("plain",)),
        ("a.b", unit(None), ("a", "b")),
        ("a.b", unit(""), ("a", "b")),
        (".lead", unit(has_entry=False), ("", "lead")),
        ("trail.", unit(has_entry=False), ("trail", "")),
        ("a..b", unit(has_entry=False), ("a", "", "b")),
        ("", unit(has_entry=False), ("",)),
        ("ignored", unit('["a.b", "c"]'), ("a.b", "c")),
        ("ignored", unit('["só", "", "#2"]'), ("só", "", "#2")),
        ("ignored", unit("[]"), ()),
        ("x.y", unit("7"), ("x", "y")),
        ("x.y", unit('"a.b"'), ("x", "y")),
        ("x.y", unit('{"a": "b"}'), ("x", "y")),
        ("x.y", unit('["a", 1]'), ("x", "y")),
        ("x.y", unit('[["a"]]'), ("x", "y")),
        ("x.y", unit("null"), ("x", "y")),
    ],
)
def test_unit_path(key: str, data: Data, expected: tuple[str, ...]) -> None:
    assert _unit_path(key, data) == expected


@pytest.mark.parametrize("recorded", ["[", '["a"', "nope", '["a"] x'])
def test_unit_path_invalid_json_propagates(recorded: str) -> None:
    with pytest.raises(json.JSONDecodeError):
        _unit_path("a.b", unit(recorded))


@pytest.mark.parametrize("recorded", [["a", "b"], ("a",), 3, b'["a"]'])
def test_unit_path_refuses_a_non_string_entry(recorded: object) -> None:
    with pytest.raises(TypeError) as info:
        _unit_path("a.b", unit(recorded))
    assert str(info.value) == (
        "json_path extension must be a str or None; got " + type(recorded).__name__
    )


LONGEST = 64 * 1024 * 1024


def built(lengths: tuple[int, ...]) -> tuple[str, ...]:
    """A path of components of these lengths, built only when the test runs."""
    return tuple("c" * length for length in lengths)


@pytest.mark.parametrize(
    "lengths",
    [(1,), (0,), (0, 0), (1,) * 256, (LONGEST,), (1, LONGEST, 1)],
    ids=["one", "empty-name", "two-empty-names", "256-levels", "longest", "longest-inside"],
)
def test_path_accepted(lengths: tuple[int, ...]) -> None:
    assert _validate_path(built(lengths)) is None


@pytest.mark.parametrize(
    ("lengths", "message"),
    [
        ((), "JSON i18n export paths must contain at least one component"),
        ((1,) * 257, "JSON path exceeds the 256-level safety limit"),
        ((LONGEST + 1,), "JSON path component exceeds the 64-million-character safety limit"),
        (
            (1, LONGEST, LONGEST + 1),
            "JSON path component exceeds the 64-million-character safety limit",
        ),
        # The checks run in order: depth before component length.
        ((1,) * 256 + (LONGEST + 1,), "JSON path exceeds the 256-level safety limit"),
    ],
    ids=["empty", "257-levels", "too-long", "too-long-after-longest", "depth-first"],
)
def test_path_refused(lengths: tuple[int, ...], message: str) -> None:
    path = built(lengths)
    with pytest.raises(ValueError) as info:
        _validate_path(path)
    assert str(info.value) == message


# ---------------------------------------------------------------------------------------------
# The reader's limit on one string, held by every writer

LIMIT = _MAX_CAPTURE_BYTES
OLD = b"the file as it was\n"


def write_one(how: str, text: str, directory: Path) -> Path:
    """Writes one unit "s" holding `text`: flat, nested (under "n.s") or regenerated."""
    target = directory / "out.json"
    if how == "regenerated":
        original = directory / "original.json"
        original.write_text('{"s": "x"}', encoding="utf-8")
        document = StreamingStructure("en", "fr", iter([("s", Data("x", target=text))]))
        regenerate_json_i18n(document, original, target)
    else:
        key = "n.s" if how == "nested" else "s"
        document = StreamingStructure("en", None, iter([(key, Data(text))]))
        export_json_i18n(document, target, how == "nested")
    return target


def read_back(path: Path) -> str:
    units = import_json_i18n(str(path), progress=False).data
    return next(iter(units.values())).source


@pytest.mark.parametrize("how", ["flat", "nested", "regenerated"])
@pytest.mark.parametrize(
    ("text", "fits"),
    [
        # Both quotes count, as the reader counts them.
        ("x" * (LIMIT - 2), True),
        ("x" * (LIMIT - 1), False),
        # Escapes and multibyte characters count as written: two bytes each.
        ("é" * ((LIMIT - 2) // 2), True),
        ('"' * ((LIMIT - 2) // 2) + "x", False),
    ],
    ids=["ascii-at-limit", "ascii-over", "multibyte-at-limit", "escapes-over"],
)
def test_writers_refuse_what_the_reader_would_refuse(
    how: str, text: str, fits: bool, tmp_path: Path
) -> None:
    target = tmp_path / "out.json"
    target.write_bytes(OLD)
    if fits:
        assert read_back(write_one(how, text, tmp_path)) == text
        return
    with pytest.raises(ValueError) as raised:
        write_one(how, text, tmp_path)
    # The member is named as it stands in the file: "s", also under "n".
    assert str(raised.value) == (
        f"JSON i18n string of 's' exceeds the {LIMIT}-byte safety limit of the JSON reader"
    )
    assert target.read_bytes() == OLD
    assert sorted(entry.name for entry in tmp_path.iterdir()) == (
        ["original.json", "out.json"] if how == "regenerated" else ["out.json"]
    )
