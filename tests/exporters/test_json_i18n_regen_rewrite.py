"""The layout-preserving rewrite of one JSON value, its string writer and the replacement index
with its path keys, run over whole and one-character-per-read streams."""

from __future__ import annotations

import contextlib
import io
import json
import os
import re
import sqlite3
import tempfile
import threading
from collections.abc import Callable, Iterator
from pathlib import Path
from typing import Any

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from vemra.data.structure import Data, TargetData
from vemra.exporters.json_i18n_regen import (
    _DiscardWriter,
    _encode_path,
    _encoded_unit_path,
    _expect_object_root,
    _normalize_indent,
    _ReplacementIndex,
    _write_json_string,
    _write_raw_text,
    _write_value,
)
from vemra.io.atomic import AsyncExportCancelled
from vemra.io.legacy_json_stream import _JsonStreamReader

OFFSET = re.compile(r"^(.*) at character offset (\d+)$")
NESTING = "JSON nesting exceeds the 256-level safety limit"
LIMIT = 67108864
INDEX_PREFIX = "vemra-json-i18n-regen-"


class OneCharStream:
    """A text stream that hands out one character per read, whatever is asked."""

    def __init__(self, text: str) -> None:
        self._text = text
        self._at = 0

    def read(self, size: int) -> str:
        chunk = self._text[self._at : self._at + 1]
        self._at += len(chunk)
        return chunk


STREAMS = [pytest.param(io.StringIO, id="whole"), pytest.param(OneCharStream, id="one-char")]


class CallLog:
    """A sink that keeps each write call apart."""

    def __init__(self) -> None:
        self.calls: list[bytes] = []

    def write(self, value: bytes) -> int:
        self.calls.append(bytes(value))
        return len(value)


def unit(
    texts: dict[str, str | None], path: list[str] | None = None, legacy: str | None = None
) -> Data:
    """A unit with these target texts, at `path` when given, else where its id points."""
    extensions = {} if path is None else {"json_path": json.dumps(path)}
    targets = {locale: TargetData(text) for locale, text in texts.items()}
    return Data("", target=legacy, targets=targets, extensions=extensions)


@pytest.fixture
def scratch(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> Callable[[], list[str]]:
    """The index directories standing in a temporary location of the test's own."""
    location = tmp_path / "scratch"
    location.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(location))

    def listing() -> list[str]:
        return sorted(name for name in os.listdir(location) if name.startswith(INDEX_PREFIX))

    return listing


@contextlib.contextmanager
def filled_index(
    texts: dict[tuple[str, ...], str], locale: str = "fr", root_name: str | None = None
) -> Iterator[_ReplacementIndex]:
    with _ReplacementIndex((locale,), root_name) as index:
        for number, (path, text) in enumerate(texts.items()):
            index.add(f"u{number}", unit({locale: text}, list(path)))
        index.finish()
        yield index


def rewrite(
    text: str,
    stream: Callable[[str], Any] = io.StringIO,
    *,
    indent: int | None = 2,
    index: _ReplacementIndex | None = None,
    locale: str | None = "fr",
    apply: bool = False,
    depth: int = 0,
    cancellation: threading.Event | None = None,
) -> bytes:
    reader = _JsonStreamReader(stream(text))
    output = io.BytesIO()
    _write_value(
        reader,
        output,
        index,
        (),
        locale,
        apply_replacements=apply,
        depth=depth,
        indent=indent,
        cancellation=cancellation,
    )
    return output.getvalue()


def split_offset(error: BaseException) -> tuple[str, int]:
    assert isinstance(error, json.JSONDecodeError), repr(error)
    match = OFFSET.match(error.msg)
    assert match is not None, error.msg
    return match.group(1), int(match.group(2))


# ---------------------------------------------------------------------------------------------
# Layout

SAMPLE = '{ "b" :1.50,"e":{  },"c":[ "x" ,true ]}'


@pytest.mark.parametrize("stream", STREAMS)
@pytest.mark.parametrize(
    ("indent", "expected"),
    [
        (None, '{"b":1.50,"e":{},"c":["x",true]}'),
        (0, '{\n"b": 1.50,\n"e": {},\n"c": [\n"x",\ntrue\n]\n}'),
        (2, '{\n  "b": 1.50,\n  "e": {},\n  "c": [\n    "x",\n    true\n  ]\n}'),
        (4, '{\n    "b": 1.50,\n    "e": {},\n    "c": [\n        "x",\n        true\n    ]\n}'),
    ],
)
def test_layout_bytes_of_each_indentation(
    stream: Callable[[str], Any], indent: int | None, expected: str
) -> None:
    assert rewrite(SAMPLE, stream, indent=indent) == expected.encode()


@pytest.mark.parametrize("stream", STREAMS)
@pytest.mark.parametrize(
    ("original", "compact"),
    [
        ("{ \n\t }", "{}"),
        ("[\u3000]", "[]"),
        ('[ {}, [ ] ,{ "a" : [ ] } ]', '[{},[],{"a":[]}]'),
        (
            '{"n": [1E3, -0, 0.5e-7, 12345678901234567890], "s": "\\u00e9\\n\\/", "é": "ü"}',
            '{"n":[1E3,-0,0.5e-7,12345678901234567890],"s":"\\u00e9\\n\\/","é":"ü"}',
        ),
        ('{"d": "1", "d": "2", "d": {"d": "3"}}', '{"d":"1","d":"2","d":{"d":"3"}}'),
    ],
)
def test_tokens_come_through_as_spelled(
    stream: Callable[[str], Any], original: str, compact: str
) -> None:
    assert rewrite(original, stream, indent=None) == compact.encode()
    for indent in (0, 3):
        # Laid out again, and compacted once more: only whitespace has changed.
        indented = rewrite(original, stream, indent=indent).decode()
        assert rewrite(indented, indent=None) == compact.encode()
        assert "\n" in indented or compact in ("{}", "[]")


def test_duplicates_non_ascii_and_escapes_are_kept_in_place() -> None:
    original = '{"d":"1","\\u0041":"\\u00e9","d":{"é":[-0,1.50,"\\ud800"]},"d":null}'
    assert (
        rewrite(original, indent=1)
        == (
            '{\n "d": "1",\n "\\u0041": "\\u00e9",\n "d": {\n  "é": [\n   -0,\n   1.50,\n'
            '   "\\ud800"\n  ]\n },\n "d": null\n}'
        ).encode()
    )


scalars = (
    st.none()
    | st.booleans()
    | st.integers()
    | st.floats(allow_nan=False, allow_infinity=False)
    | st.text(st.characters(exclude_categories=["Cs"]))
)
json_values = st.recursive(
    scalars,
    lambda children: (
        st.lists(children, max_size=4)
        | st.dictionaries(st.text(st.characters(exclude_categories=["Cs"])), children, max_size=4)
    ),
    max_leaves=30,
)


@settings(max_examples=150, deadline=None)
@given(value=json_values, indent=st.sampled_from([None, 0, 1, 2, 4, 32]), ascii=st.booleans())
def test_standard_encoder_output_comes_back_byte_for_byte(
    value: Any, indent: int | None, ascii: bool
) -> None:
    separators = (",", ":") if indent is None else (",", ": ")
    text = json.dumps(value, indent=indent, ensure_ascii=ascii, separators=separators)
    assert rewrite(text, indent=indent) == text.encode()
    assert rewrite(text, OneCharStream, indent=indent) == text.encode()


@settings(max_examples=100, deadline=None)
@given(value=json_values, indent=st.sampled_from([0, 3, 7]))
def test_any_whitespace_is_laid_out_again(value: Any, indent: int) -> None:
    spaced = json.dumps(value, indent=indent, ensure_ascii=False, separators=(" ,\t", " :\n "))
    compact = json.dumps(value, ensure_ascii=False, separators=(",", ":"))
    assert rewrite(spaced, indent=None) == compact.encode()


def test_reader_stands_just_after_the_value() -> None:
    reader = _JsonStreamReader(io.StringIO('  {"a": [1, 2]}  , tail'))
    output = io.BytesIO()
    _write_value(
        reader,
        output,
        None,
        (),
        None,
        apply_replacements=False,
        depth=0,
        indent=None,
        cancellation=None,
    )
    assert output.getvalue() == b'{"a":[1,2]}'
    assert reader.peek() == " "
    reader.skip_whitespace()
    assert reader.take() == ","


# ---------------------------------------------------------------------------------------------
# Replacements

REPLACED_DOC = (
    '{"a": "\\u00e9", "n": 1, "t": true, "f": false, "z": null,'
    ' "arr": ["x", 2, "y", ["z"], {"in": "w"}], "o": {"a": "keep"}, "m": "miss"}'
)
REPLACED_TEXTS = {
    ("a",): 'new "é"\n',
    ("n",): "N",
    ("t",): "T",
    ("f",): "F",
    ("z",): "Z",
    ("arr",): "R",
    ("arr", "in"): "I",
    ("o", "a"): "deep",
}


@pytest.mark.parametrize("stream", STREAMS)
def test_strings_take_their_replacement_and_nothing_else_does(
    scratch: Callable[[], list[str]], stream: Callable[[str], Any]
) -> None:
    with filled_index(REPLACED_TEXTS) as index:
        written = rewrite(REPLACED_DOC, stream, indent=None, index=index, apply=True)
    assert (
        written
        == (
            '{"a":"new \\"é\\"\\n","n":1,"t":true,"f":false,"z":null,'
            '"arr":["R",2,"R",["R"],{"in":"I"}],"o":{"a":"deep"},"m":"miss"}'
        ).encode()
    )


def test_replacements_off_leaves_every_string_as_written(
    scratch: Callable[[], list[str]],
) -> None:
    with filled_index(REPLACED_TEXTS) as index:
        written = rewrite(REPLACED_DOC, indent=None, index=index, apply=False)
    assert json.loads(written) == json.loads(REPLACED_DOC)
    assert b'"\\u00e9"' in written


@pytest.mark.parametrize(
    ("original", "texts", "expected"),
    [
        ('{"\\u0041": "x", "A": "y"}', {("A",): "Z"}, '{"\\u0041":"Z","A":"Z"}'),
        ('{"d": "1", "d": "2"}', {("d",): "X"}, '{"d":"X","d":"X"}'),
        ('{"a": "x"}', {("a",): ""}, '{"a":""}'),
        ('{"a": "x"}', {("a",): "\u2028/\x7f\x1b\b"}, '{"a":"\u2028/\x7f\\u001b\\b"}'),
        ('{"a": "x"}', {(): "root"}, '{"a":"x"}'),
        ('"x"', {(): "root"}, '"root"'),
        ('["x", "y"]', {(): "root"}, '["root","root"]'),
        ('{"a": NaN, "b": Infinity, "c": -Infinity}', {("a",): "1", ("c",): "3"}, None),
    ],
)
def test_replacement_cases(
    scratch: Callable[[], list[str]],
    original: str,
    texts: dict[tuple[str, ...], str],
    expected: str | None,
) -> None:
    with filled_index(texts) as index:
        written = rewrite(original, indent=None, index=index, apply=True)
    assert written == (expected or re.sub(r"\s", "", original)).encode()


def test_each_locale_reads_its_own_slot(scratch: Callable[[], list[str]]) -> None:
    with _ReplacementIndex(("fr", "de")) as index:
        index.add("a", unit({"fr": "Salut", "de": "Hallo"}, ["a"]))
        index.add("b", unit({"de": "Tschüss"}, ["b"]))
        index.finish()
        french = rewrite('{"a": "Hi", "b": "Bye"}', indent=None, index=index, apply=True)
        german = rewrite(
            '{"a": "Hi", "b": "Bye"}', indent=None, index=index, apply=True, locale="de"
        )
        with pytest.raises(KeyError):
            rewrite('{"a": "Hi"}', indent=None, index=index, apply=True, locale="es")
    assert french == b'{"a":"Salut","b":"Bye"}'
    assert german == '{"a":"Hallo","b":"Tschüss"}'.encode()


def test_strings_need_an_index_when_replacements_are_on() -> None:
    with pytest.raises(RuntimeError, match="^JSON replacement index is unavailable$"):
        rewrite('{"n": 1, "s": "x"}', index=None, apply=True)
    assert rewrite('{"n": [1, true, null]}', indent=None, index=None, apply=True) == (
        b'{"n":[1,true,null]}'
    )


def test_a_lone_surrogate_in_a_target_text_cannot_be_stored(
    scratch: Callable[[], list[str]],
) -> None:
    with _ReplacementIndex(("fr",)) as index, pytest.raises(UnicodeEncodeError):
        index.add("a", unit({"fr": "bad \ud800"}, ["a"]))


# ---------------------------------------------------------------------------------------------
# Depth and malformed values


def nested(depth: int) -> str:
    """`depth` objects, each the only member "k" of the one around it, "v" in the innermost;
    each opening takes six characters."""
    return '{"k": ' * depth + '"v"' + "}" * depth


@pytest.mark.parametrize("stream", STREAMS)
def test_values_are_written_down_to_depth_256(stream: Callable[[str], Any]) -> None:
    assert rewrite(nested(256), stream, indent=None) == nested(256).replace(" ", "").encode()
    # The innermost of 257 arrays stands at depth 256.
    assert rewrite("[" * 257 + "]" * 257, stream, indent=None) == ("[" * 257 + "]" * 257).encode()


@pytest.mark.parametrize("stream", STREAMS)
@pytest.mark.parametrize(
    ("original", "depth", "offset"),
    [
        # Refused at the value's first character, before any of it is read.
        (nested(257), 0, 6 * 257 - 1),
        ("[" * 257 + "1" + "]" * 257, 0, 257),
        ("[" * 258 + "]" * 258, 0, 257),
        ("1", 257, 0),
        ('  "x"', 257, 0),
        ("[1]", 256, 1),
    ],
)
def test_a_value_deeper_than_256_is_refused_before_it_is_read(
    stream: Callable[[str], Any], original: str, depth: int, offset: int
) -> None:
    with pytest.raises(json.JSONDecodeError) as caught:
        rewrite(original, stream, depth=depth)
    assert split_offset(caught.value) == (NESTING, offset)


READER_FAILURES = [
    ('{"a" 1}', "Expected ':', got '1'", 6),
    ('{"a":1 "b":2}', "Expected ',' or '}' in JSON object", 8),
    ('{"a": {"b": 1]}', "Expected ',' or '}' in JSON object", 14),
    ("[1 2]", "Expected ',' or ']' in JSON array", 4),
    ('{"a": [1}', "Expected ',' or ']' in JSON array", 9),
    ("{1 : 2}", "Expected a JSON object member name", 2),
    ('{"a": 1', "Unexpected end of JSON input", 7),
    ('{"a": [1, 2', "Unexpected end of JSON input", 11),
    ('{"a": "x', "Unterminated JSON string", 8),
    ("", "Expected a JSON value", 0),
    ("  ", "Expected a JSON value", 2),
    ('{"a": ', "Expected a JSON value", 6),
]


@pytest.mark.parametrize("stream", STREAMS)
@pytest.mark.parametrize(("original", "message", "offset"), READER_FAILURES)
def test_structural_faults_fail_through_the_reader(
    stream: Callable[[str], Any], original: str, message: str, offset: int
) -> None:
    with pytest.raises(json.JSONDecodeError) as caught:
        rewrite(original, stream)
    assert split_offset(caught.value) == (message, offset)


DECODER_FAILURES = [
    ('{"a":1,}', "Expecting value", "", 0),
    ('{"a": }', "Expecting value", "", 0),
    ('{"a": [1,]}', "Expecting value", "", 0),
    # The capture of a name runs to the next terminator, so the colon comes with it.
    ("{1: 2}", "Extra data", "1:", 1),
    ('{"a": tru}', "Expecting value", "tru", 0),
    ('{"a": truex}', "Extra data", "truex", 4),
    ('{"a": nan}', "Expecting value", "nan", 0),
    ('{"a": 01}', "Extra data", "01", 1),
    ('{"a": 1.}', "Extra data", "1.", 1),
    ('{"a": 1e}', "Extra data", "1e", 1),
    ('{"a": -}', "Expecting value", "-", 0),
    ('{"a": 0x1}', "Extra data", "0x1", 1),
    ('{"a": "x\ty"}', "Invalid control character at", '"x\ty"', 2),
    ('{"a": "\\q"}', "Invalid \\escape", '"\\q"', 1),
    ('{"\\q": 1}', "Invalid \\escape", '"\\q"', 1),
]


@pytest.mark.parametrize("stream", STREAMS)
@pytest.mark.parametrize(("original", "message", "document", "position"), DECODER_FAILURES)
def test_malformed_scalars_and_names_fail_in_the_decoder(
    stream: Callable[[str], Any], original: str, message: str, document: str, position: int
) -> None:
    with pytest.raises(json.JSONDecodeError) as caught:
        rewrite(original, stream)
    error = caught.value
    assert (error.msg, error.doc, error.pos) == (message, document, position)


@pytest.mark.parametrize("stream", STREAMS)
def test_nan_and_infinities_are_copied_through(stream: Callable[[str], Any]) -> None:
    original = '[NaN, Infinity, -Infinity, {"x": NaN}]'
    assert rewrite(original, stream, indent=None) == b'[NaN,Infinity,-Infinity,{"x":NaN}]'


def test_a_value_over_the_capture_limit_is_refused() -> None:
    fits = '"' + "a" * (LIMIT - 2) + '"'
    assert rewrite(fits, indent=None) == fits.encode()
    with pytest.raises(json.JSONDecodeError) as caught:
        rewrite('"' + "é" * (LIMIT // 2) + '"', indent=None)
    message, _offset = split_offset(caught.value)
    assert message == "JSON value exceeds the 67108864-byte safety limit"


# ---------------------------------------------------------------------------------------------
# Cancellation and sinks


class CountingToken(threading.Event):
    """A token that answers set from its `after`-th poll on, counting every poll."""

    def __init__(self, after: int | None) -> None:
        super().__init__()
        self.after = after
        self.polls = 0

    def is_set(self) -> bool:
        self.polls += 1
        return self.after is not None and self.polls > self.after


@pytest.mark.parametrize("stream", STREAMS)
def test_cancellation_is_polled_per_value_and_member(stream: Callable[[str], Any]) -> None:
    original = '{"a": [1, "x", {}], "b": {"c": null}}'
    token = CountingToken(None)
    rewrite(original, stream, cancellation=token)
    # Values: the root, a, its three elements, b, c; members: a, b, c.
    assert token.polls == 10
    for after in range(token.polls):
        with pytest.raises(AsyncExportCancelled):
            rewrite(original, stream, cancellation=CountingToken(after))


def test_discard_writer_keeps_nothing() -> None:
    sink = _DiscardWriter()
    assert sink.write(b"abc") == 3
    assert sink.write(b"") == 0
    reader = _JsonStreamReader(io.StringIO('{"a": [1, "b"]} '))
    _write_value(
        reader,
        sink,
        None,
        (),
        None,
        apply_replacements=False,
        depth=0,
        indent=2,
        cancellation=None,
    )
    reader.ensure_finished()


@pytest.mark.parametrize("answer", [None, "3", 3.0, b"3"])
def test_a_sink_must_answer_a_count(answer: object) -> None:
    class Sink:
        def write(self, value: bytes) -> object:
            return answer

    with pytest.raises(TypeError):
        _write_raw_text(Sink(), "x")  # type: ignore[arg-type]
    with pytest.raises(TypeError):
        _write_json_string(Sink(), "x")  # type: ignore[arg-type]


# ---------------------------------------------------------------------------------------------
# Raw text and JSON strings


@pytest.mark.parametrize(
    ("value", "calls"),
    [
        ("", []),
        ("a", [b"a"]),
        ("a" * 65537, [b"a" * 65536, b"a"]),
        ("é" * 65537, ["é".encode() * 65536, "é".encode()]),
        ("a" * 131072, [b"a" * 65536, b"a" * 65536]),
    ],
)
def test_raw_text_is_written_in_slices_of_65536_characters(value: str, calls: list[bytes]) -> None:
    log = CallLog()
    _write_raw_text(log, value)
    assert log.calls == calls


@pytest.mark.parametrize(
    ("value", "calls"),
    [
        ("", [b'"', b'"']),
        ('a"', [b'"', b'a\\"', b'"']),
        ("a" * 65537, [b'"', b"a" * 65536, b"a", b'"']),
        ("\n" * 65537, [b'"', b"\\n" * 65536, b"\\n", b'"']),
    ],
)
def test_json_strings_are_written_in_slices(value: str, calls: list[bytes]) -> None:
    log = CallLog()
    _write_json_string(log, value)
    assert log.calls == calls


@pytest.mark.parametrize(
    ("value", "expected"),
    [
        ("", '""'),
        ('"\\\n\t\x01', '"\\"\\\\\\n\\t\\u0001"'),
        ("\b\f\r\x1b\x1f\x00", '"\\b\\f\\r\\u001b\\u001f\\u0000"'),
        ("/\x7f\u2028\u2029éß✓\U0001f600", '"/\x7f\u2028\u2029éß✓\U0001f600"'),
    ],
)
def test_json_string_escapes(value: str, expected: str) -> None:
    output = io.BytesIO()
    _write_json_string(output, value)
    assert output.getvalue() == expected.encode()


def test_a_long_string_gives_the_bytes_of_one_piece() -> None:
    value = "".join(chr(code) for code in range(0x2FF)) * 300 + '"\\'
    assert len(value) > 200000
    output = io.BytesIO()
    _write_json_string(output, value)
    assert output.getvalue() == json.dumps(value, ensure_ascii=False).encode()


@given(st.text(st.characters(exclude_categories=["Cs"])))
def test_json_strings_match_the_standard_encoder(value: str) -> None:
    output = io.BytesIO()
    _write_json_string(output, value)
    assert output.getvalue() == json.dumps(value, ensure_ascii=False).encode()


def test_a_lone_surrogate_string_fails_to_encode() -> None:
    with pytest.raises(UnicodeEncodeError):
        _write_json_string(io.BytesIO(), "a\udc80")


# ---------------------------------------------------------------------------------------------
# Indentation and the root check


@pytest.mark.parametrize(("indent", "expected"), [(0, 0), (1, 1), (32, 32), (-1, 0), (-99, 0)])
def test_indentation_is_normalised(indent: int, expected: int) -> None:
    assert _normalize_indent(indent) == expected


def test_indentation_above_32_is_refused() -> None:
    with pytest.raises(ValueError, match="^JSON indentation exceeds the 32-space safety limit$"):
        _normalize_indent(33)


@pytest.mark.parametrize("original", ["", "   ", "[]", '"text"', "1", "null", " x{"])
def test_root_must_be_an_object(original: str) -> None:
    with pytest.raises(json.JSONDecodeError) as caught:
        _expect_object_root(_JsonStreamReader(io.StringIO(original)))
    offset = len(original) - len(original.lstrip())
    assert (
        caught.value.msg == f"Expected JSON object at translation root at character offset {offset}"
    )


def test_root_check_consumes_only_whitespace() -> None:
    reader = _JsonStreamReader(io.StringIO(" \n\u00a0{}"))
    _expect_object_root(reader)
    assert reader.take() == "{"


# ---------------------------------------------------------------------------------------------
# Path keys


@pytest.mark.parametrize(
    ("path", "expected"),
    [
        ((), "[]"),
        (("a", "b"), '["a","b"]'),
        (("é", "a/b"), '["é","a/b"]'),
        (("",), '[""]'),
        (('"\\\b\f\n\r\t\x00\x1f\x7f',), '["\\"\\\\\\b\\f\\n\\r\\t\\u0000\\u001f\x7f"]'),
        (("a",) * 256, "[" + ",".join(['"a"'] * 256) + "]"),
    ],
)
def test_encode_path(path: tuple[str, ...], expected: str) -> None:
    assert _encode_path(path) == expected


def test_encode_path_limits() -> None:
    with pytest.raises(ValueError, match="^JSON path exceeds the 256-level safety limit$"):
        _encode_path(("a",) * 257)
    with pytest.raises(TypeError):
        _encode_path(("a", 1))  # type: ignore[arg-type]
    # A component within its limit whose key grows past the same limit.
    assert len(_encode_path(("a" * (LIMIT - 4),))) == LIMIT
    with pytest.raises(
        ValueError, match="^Encoded JSON path exceeds the 64-million-character safety limit$"
    ):
        _encode_path(("a" * (LIMIT - 3),))
    with pytest.raises(
        ValueError, match="^Encoded JSON path exceeds the 64-million-character safety limit$"
    ):
        _encode_path(('"' * (LIMIT // 2),))
    with pytest.raises(
        ValueError, match="^JSON path component exceeds the 64-million-character safety limit$"
    ):
        _encode_path(("ok", "a" * (LIMIT + 1), 1))  # type: ignore[arg-type]


@pytest.mark.parametrize(
    ("unit_id", "json_path", "expected"),
    [
        ("a.b.c", None, '["a","b","c"]'),
        ("a..b", None, '["a","","b"]'),
        (".a.", None, '["","a",""]'),
        ("", None, '[""]'),
        ("a.b", '["a.b"]', '["a.b"]'),
        ("x", '["a.b", "c"]', '["a.b","c"]'),
        ("x", '[ "é" ,"\\u0041"]', '["é","A"]'),
        ("x", "[]", "[]"),
        ("a.b", "", '["a","b"]'),
        ("a.b", "{}", '["a","b"]'),
        ("a.b", '["a", 1]', '["a","b"]'),
        ("a.b", "1", '["a","b"]'),
        ("a.b", '"a"', '["a","b"]'),
        ("a.b", '[["a"]]', '["a","b"]'),
    ],
)
def test_encoded_unit_path(unit_id: str, json_path: str | None, expected: str) -> None:
    extensions = {} if json_path is None else {"json_path": json_path}
    assert _encoded_unit_path(unit_id, Data("", extensions=extensions)) == expected


def test_encoded_unit_path_failures() -> None:
    with pytest.raises(json.JSONDecodeError):
        _encoded_unit_path("a", Data("", extensions={"json_path": "[not json"}))
    with pytest.raises(TypeError):
        _encoded_unit_path("a", Data("", extensions={"json_path": ["a"]}))
    with pytest.raises(
        ValueError, match="^JSON path metadata exceeds the 64-million-character safety limit$"
    ):
        _encoded_unit_path("a", Data("", extensions={"json_path": " " * (LIMIT + 1)}))
    with pytest.raises(ValueError, match="^JSON path exceeds the 256-level safety limit$"):
        _encoded_unit_path("a", Data("", extensions={"json_path": json.dumps(["a"] * 257)}))
    with pytest.raises(ValueError, match="^JSON path exceeds the 256-level safety limit$"):
        _encoded_unit_path(".".join(["a"] * 257), Data(""))


# ---------------------------------------------------------------------------------------------
# The index


def table_rows(index: _ReplacementIndex) -> list[tuple[str, int, str]]:
    connection: sqlite3.Connection = index._connection
    rows = connection.execute("SELECT path, locale_slot, text FROM replacements").fetchall()
    return sorted(rows)


def test_index_layout_on_disk(scratch: Callable[[], list[str]]) -> None:
    with _ReplacementIndex(("fr",)) as index:
        (directory,) = scratch()
        location = Path(tempfile.gettempdir()) / directory
        assert index.root_spool_path == location / "source-root.json"
        assert not index.root_spool_path.exists()
        assert sorted(os.listdir(location)) == ["replacements.sqlite3"]
        connection: sqlite3.Connection = index._connection
        settings_now = [
            connection.execute(f"PRAGMA {name}").fetchone()[0]
            for name in ("journal_mode", "synchronous", "temp_store", "cache_size")
        ]
        assert settings_now == ["off", 0, 1, -2048]
        (schema,) = connection.execute("SELECT sql FROM sqlite_master").fetchone()
        assert schema == (
            "CREATE TABLE replacements (path TEXT NOT NULL, locale_slot INTEGER NOT NULL, "
            "text TEXT NOT NULL, PRIMARY KEY (path, locale_slot)) WITHOUT ROWID"
        )
    assert scratch() == []


def test_index_rows_per_slot(scratch: Callable[[], list[str]]) -> None:
    with _ReplacementIndex(("fr", "de", "es")) as index:
        index.add("a", unit({"fr": "Salut", "de": None, "es": ""}, ["a"]))
        assert index._connection.in_transaction
        index.add("b.c", Data("", targets={"de": TargetData("Tief")}))
        index.finish()
        assert not index._connection.in_transaction
        assert table_rows(index) == [
            ('["a"]', 0, "Salut"),
            ('["a"]', 2, ""),
            ('["b","c"]', 1, "Tief"),
        ]
        assert index.replacement(("a",), "fr") == "Salut"
        assert index.replacement(("a",), "de") is None
        assert index.replacement(("a",), "es") == ""
        assert index.replacement(("b", "c"), "de") == "Tief"
        assert index.replacement(("b",), "de") is None
        with pytest.raises(KeyError):
            index.replacement(("a",), "it")


def test_a_later_unit_at_the_same_position_replaces_every_slot(
    scratch: Callable[[], list[str]],
) -> None:
    with _ReplacementIndex(("fr", "de")) as index:
        index.add("a.b", Data("", targets={"fr": TargetData("1"), "de": TargetData("2")}))
        index.add("other", unit({"fr": "3"}, ["a", "b"]))
        index.finish()
        assert table_rows(index) == [('["a","b"]', 0, "3")]


def test_the_none_slot_takes_the_selected_target(scratch: Callable[[], list[str]]) -> None:
    with _ReplacementIndex((None,)) as index:
        index.add("one", Data("", targets={"de": TargetData("only")}))
        index.add(
            "legacy", Data("", target="old", targets={"de": TargetData("1"), "fr": TargetData("2")})
        )
        index.add("neither", Data("", targets={"de": TargetData("1"), "fr": TargetData("2")}))
        index.add("plain", Data("", target="t"))
        index.finish()
        assert table_rows(index) == [
            ('["legacy"]', 0, "old"),
            ('["one"]', 0, "only"),
            ('["plain"]', 0, "t"),
        ]


def test_root_name_is_tried_only_when_the_path_finds_nothing(
    scratch: Callable[[], list[str]],
) -> None:
    with _ReplacementIndex(("fr",), "en") as index:
        index.add("en.hi", unit({"fr": "Bonjour"}, ["en", "hi"]))
        index.add("en.both", unit({"fr": "prefixed"}, ["en", "both"]))
        index.add("both", unit({"fr": "plain"}, ["both"]))
        index.finish()
        assert index.replacement(("hi",), "fr") == "Bonjour"
        assert index.replacement(("en", "hi"), "fr") == "Bonjour"
        assert index.replacement(("both",), "fr") == "plain"
        assert index.replacement(("bye",), "fr") is None
    with _ReplacementIndex(("fr",)) as index:
        index.add("en.hi", unit({"fr": "Bonjour"}, ["en", "hi"]))
        index.finish()
        assert index.replacement(("hi",), "fr") is None


def test_a_stored_text_that_is_no_string_is_refused(scratch: Callable[[], list[str]]) -> None:
    with _ReplacementIndex(("fr",)) as index:
        index.finish()
        index._connection.execute("INSERT INTO replacements VALUES ('[\"a\"]', 0, x'00')")
        with pytest.raises(TypeError):
            index.replacement(("a",), "fr")


def test_leaving_removes_the_directory_also_on_failure(
    scratch: Callable[[], list[str]],
) -> None:
    with pytest.raises(LookupError, match="^inside$"), _ReplacementIndex(("fr",)) as index:
        index.root_spool_path.write_bytes(b"{}")
        assert len(scratch()) == 1
        raise LookupError("inside")
    assert scratch() == []


def test_a_failed_construction_leaves_no_directory(
    scratch: Callable[[], list[str]], monkeypatch: pytest.MonkeyPatch
) -> None:
    def refuse(*args: object, **kwargs: object) -> None:
        raise sqlite3.OperationalError("no database today")

    monkeypatch.setattr(sqlite3, "connect", refuse)
    with pytest.raises(sqlite3.OperationalError, match="^no database today$"):
        _ReplacementIndex(("fr",))
    assert scratch() == []
