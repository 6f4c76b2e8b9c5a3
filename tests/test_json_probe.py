from __future__ import annotations

import io
from pathlib import Path
from typing import Any

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import vemra.format_detection as detection
from vemra.format_detection import VemraInputFormat

CHUNKS = (1, 2, 3, 7, 8192)
VALID = '{"source_locale": "en", "data": {}}'
LONG = "x" * 10000


def probe(text: str) -> bool:
    return detection._is_vemra_json_stream(io.StringIO(text))


@pytest.fixture(params=CHUNKS)
def chunk(request: pytest.FixtureRequest, monkeypatch: pytest.MonkeyPatch) -> int:
    size: int = request.param
    monkeypatch.setattr(detection, "_JSON_PROBE_CHUNK_CHARS", size)
    return size


CASES = [
    ("", False),
    ("  \n\t", False),
    ("[1, 2]", False),
    ('"text"', False),
    ("12", False),
    ("<tmx/>", False),
    ("{}", False),
    ("{ }", False),
    (VALID, True),
    ('{"data": {}, "source_locale": "en"}', True),
    ('{"source_locale": "", "data": {}}', True),
    ('{"source_locale": "日本語", "data": {"ключ": {"source": "текст"}}}', True),
    ('{"data": {}}', False),
    ('{"source_locale": "en"}', False),
    ('{"source_locale": null, "data": {}}', False),
    ('{"source_locale": 5, "data": {}}', False),
    ('{"source_locale": {"a": "en"}, "data": {}}', False),
    ('{"source_locale": ["en"], "data": {}}', False),
    ('{"data": {}, "source_locale": null}', False),
    ('{"source_locale": "en", "data": []}', False),
    ('{"source_locale": "en", "data": "x"}', False),
    ('{"data": [1, 2], "source_locale": "en"}', False),
    ('{"source_locale": "en", "data": {"u": 1}}', False),
    ('{"source_locale": "en", "data": {"u": {}}}', False),
    ('{"source_locale": "en", "data": {"u": {"target": "x"}}}', False),
    ('{"source_locale": "en", "data": {"u": {"t": "x"}, "v": {"source": "y"}}}', False),
    ('{"source_locale": "en", "data": {"u": {"source": null}}}', False),
    ('{"source_locale": "en", "data": {"u": {"source": 1}}}', False),
    ('{"source_locale": "en", "data": {"u": {"source": ["x"]}}}', False),
    ('{"source_locale": "en", "data": {"u": {"source": {"x": 1}}}}', False),
    ('{"source_locale": "en", "data": {"u": {"source": "' + LONG + '"}}}', True),
    ('{"source_locale": "en", "data": {"u": {"id": 1, "source": "a", "target": null}}}', True),
    ('{"source_locale": "en", "data": {"u": {"source": 1, "source": "a"}}}', True),
    # Source locale first: the probe stops inside the first unit.
    ('{"source_locale": "en", "data": {"u": {"source": "a"}, "v": {', True),
    ('{"source_locale": "en", "data": {"u": {"source": "a"}', True),
    ('{"source_locale": "en", "data": {"u": {"source": "a"', True),
    ('{"source_locale": "en", "data": {"u": {"source": "a"}, garbage', True),
    # Data first: the whole data value is read and checked.
    ('{"data": {"u": {"source": "a"}, "v": {', False),
    ('{"data": {"u": {"source": "a"}', False),
    ('{"data": {"u": {"source": "a"}, "v": [1,]}, "source_locale": "en"}', False),
    ('{"data": {"u": {"source": "a"} "v": 1}, "source_locale": "en"}', False),
    ('{"data": {"u": {"source": "a"}, 5: 1}, "source_locale": "en"}', False),
    (
        '{"data": {"u": {"source": "a"}, "v": {"deep": [1, {"x": null}]}}, "source_locale": "en"}',
        True,
    ),
    # Nothing after the decisive member is looked at.
    (VALID + " trailing [ garbage", True),
    ('{"data": {}, "source_locale": "en" xx', True),
    ('{"source_locale": "en", "data": {}, "x": ', True),
    # Repeated members replace each other as they come.
    ('{"source_locale": "en", "source_locale": 1, "data": {}}', False),
    ('{"source_locale": 1, "source_locale": "en", "data": {}}', True),
    ('{"data": {"u": 1}, "data": {}, "source_locale": "en"}', True),
    ('{"data": {}, "data": {"u": 1}, "source_locale": "en"}', False),
    # Whitespace is whatever the host calls whitespace.
    ('{\u00a0"source_locale"\u2028:\u3000"en",\x1c"data"\x85:{}}', True),
    ('{"source_locale": "en",\ufeff "data": {}}', False),
    # Escapes in member names are decoded before comparing.
    ('{"source\\u005flocale": "en", "d\\u0061ta": {"u": {"sourc\\u0065": "x"}}}', True),
    # Primitives are not validated.
    ('{"x": nope, "y": -garbage, "source_locale": "en", "data": {}}', True),
    ('{"x": truefalse"quoted", "source_locale": "en", "data": {}}', True),
    # Structure of skipped values is.
    ('{"x": {1: 2}, "source_locale": "en", "data": {}}', False),
    ('{"x": {"a": 1,}, "source_locale": "en", "data": {}}', False),
    ('{"x": [1,], "source_locale": "en", "data": {}}', False),
    ('{"x": [1 2], "source_locale": "en", "data": {}}', False),
    ('{"x": ], "source_locale": "en", "data": {}}', False),
    ('{"x" 1, "source_locale": "en", "data": {}}', False),
    ('{"x": @, "source_locale": "en", "data": {}}', False),
    ('{"source_locale": "en" "data": {}}', False),
    ('{5: 1, "source_locale": "en", "data": {}}', False),
]


@pytest.mark.parametrize(("text", "expected"), CASES)
def test_stream_probe(chunk: int, text: str, expected: bool) -> None:
    assert probe(text) is expected


def _literal(body: str) -> str:
    return '"' + body + '"'


@pytest.mark.parametrize(
    ("fault", "raw", "expected"),
    [
        # Raw literals of at most 256 characters are decoded (and checked); longer ones only
        # for their end.
        ("\\x", 256, False),
        ("\\x", 257, True),
        ("\t", 256, False),
        ("\t", 257, True),
        ("\\u00zz", 256, False),
        ("\\u00zz", 257, True),
        ("", 256, True),
    ],
)
def test_capture_limit(chunk: int, fault: str, raw: int, expected: bool) -> None:
    literal = _literal("a" * (raw - 2 - len(fault)) + fault)
    assert len(literal) == raw
    assert probe('{"source_locale": ' + literal + ', "data": {}}') is expected


def test_member_names_too_long_to_capture_are_skipped(chunk: int) -> None:
    padded = '"source_locale' + "\\u0020" * 50 + '"'
    assert probe("{" + padded + ': "en", "data": {}}') is False
    assert detection._JsonTokenReader(io.StringIO(_literal("a" * 254))).next_token() == (
        "string",
        "a" * 254,
    )
    assert detection._JsonTokenReader(io.StringIO(_literal("a" * 255))).next_token() == (
        "string",
        None,
    )


@pytest.mark.parametrize(("depth", "expected"), [(127, True), (128, True), (129, False)])
def test_nesting_limit(chunk: int, depth: int, expected: bool) -> None:
    nested = "[" * depth + "]" * depth
    assert probe('{"x": ' + nested + ', "source_locale": "en", "data": {}}') is expected


@pytest.mark.parametrize(("depth", "expected"), [(128, True), (129, False)])
def test_nesting_limit_counts_from_the_top_level_members(depth: int, expected: bool) -> None:
    # A scalar at depth 129 is refused too: the test comes before the kind is looked at.
    value = '{"a": ' * (depth - 1) + "1" + "}" * (depth - 1)
    assert probe('{"x": ' + value + ', "source_locale": "en", "data": {}}') is expected


def test_nesting_inside_later_units_counts_from_the_unit(chunk: int) -> None:
    inner = "[" * 126 + "]" * 126
    text = '{"data": {"u": {"source": "a"}, "v": {"x": ' + inner + '}}, "source_locale": "en"}'
    assert probe(text) is True
    inner = "[" * 127 + "]" * 127
    text = '{"data": {"u": {"source": "a"}, "v": {"x": ' + inner + '}}, "source_locale": "en"}'
    assert probe(text) is False


class CountingStream:
    def __init__(self, text: str) -> None:
        self._stream = io.StringIO(text)
        self.characters = 0
        self.closed = False

    def read(self, size: int) -> str:
        chunk = self._stream.read(size)
        self.characters += len(chunk)
        return chunk

    def close(self) -> None:
        self.closed = True


@pytest.mark.parametrize(
    ("prefix", "verdict"),
    [
        ('{"source_locale": "en", "data": {"u": {"source": "a"}', True),
        ("[", False),
        ("{}", False),
    ],
)
def test_reading_stops_once_the_answer_is_known(prefix: str, verdict: bool) -> None:
    stream = CountingStream(prefix + " " + "x" * 1_000_000)
    assert detection._is_vemra_json_stream(stream) is verdict
    assert stream.characters <= detection._JSON_PROBE_CHUNK_CHARS
    assert stream.closed is False


def test_short_reads_are_fine() -> None:
    class Trickle:
        def __init__(self, text: str) -> None:
            self._text = text

        def read(self, size: int) -> str:
            segment, self._text = self._text[:1], self._text[1:]
            return segment

    assert detection._is_vemra_json_stream(Trickle(VALID)) is True


@pytest.mark.compiled
def test_stream_returning_bytes_is_a_type_error() -> None:
    with pytest.raises(TypeError, match="^str object expected; got bytes$"):
        detection._is_vemra_json_stream(io.BytesIO(VALID.encode()))  # type: ignore[arg-type]


@pytest.mark.parametrize(
    "error", [OSError("disk"), UnicodeDecodeError("utf-8", b"\xff", 0, 1, "bad")]
)
def test_read_failures_give_false(error: Exception) -> None:
    class Failing:
        def read(self, size: int) -> str:
            raise error

    assert detection._is_vemra_json_stream(Failing()) is False


def test_other_errors_propagate() -> None:
    class Failing:
        def read(self, size: int) -> str:
            raise KeyError("boom")

    with pytest.raises(KeyError):
        detection._is_vemra_json_stream(Failing())


def reader(text: str) -> Any:
    return detection._JsonTokenReader(io.StringIO(text))


def tokens(text: str) -> list[tuple[str, str | None]]:
    source = reader(text)
    found = []
    while True:
        try:
            found.append(source.next_token())
        except detection._JsonProbeError:
            return found


def test_tokens() -> None:
    assert tokens('{"a\\n": [1.5e3, -2, true, null], "b": false}') == [
        ("{", None),
        ("string", "a\n"),
        (":", None),
        ("[", None),
        ("primitive", None),
        (",", None),
        ("primitive", None),
        (",", None),
        ("primitive", None),
        (",", None),
        ("primitive", None),
        ("]", None),
        (",", None),
        ("string", "b"),
        (":", None),
        ("primitive", None),
        ("}", None),
    ]
    assert tokens('"\\ud83d\\ude00 é"') == [("string", "😀 é")]


@pytest.mark.parametrize(
    ("text", "message"),
    [
        ("", "Unexpected end of JSON input"),
        (" \n ", "Unexpected end of JSON input"),
        ("@", "Unexpected JSON character: '@'"),
        ("é", "Unexpected JSON character: 'é'"),
        ("\x01", "Unexpected JSON character: '\\x01'"),
        ("\ufeff{}", "Unexpected JSON character: '\\ufeff'"),
        ("'a'", 'Unexpected JSON character: "\'"'),
        ('"abc', "Unterminated JSON string"),
        ('"ab\\"', "Unterminated JSON string"),
        ('"ab\\', "Unterminated JSON escape"),
        ('"\\u12', "Unterminated JSON unicode escape"),
        ('"a\tb"', "Invalid JSON string"),
        ('"\\q"', "Invalid JSON string"),
        ('"\\u12g4"', "Invalid JSON string"),
    ],
)
def test_token_errors(chunk: int, text: str, message: str) -> None:
    with pytest.raises(detection._JsonProbeError) as info:
        reader(text).next_token()
    assert str(info.value) == message


@pytest.mark.parametrize(
    ("text", "message"),
    [
        ("{1: 2}", "Expected a JSON object key"),
        ('{"a": 1,}', "Expected a JSON object key"),
        ('{"a": 1 "b": 2}', "Expected a JSON object separator"),
        ('{"a" 1}', "Expected JSON token ':'"),
        ("[1 2]", "Expected a JSON array separator"),
        ("[1,]", "Expected a JSON value"),
        ("]", "Expected a JSON value"),
        (":", "Expected a JSON value"),
        ("[" * 130, "JSON probe nesting limit exceeded"),
        ('{"a": [1, {"b": ', "Unexpected end of JSON input"),
    ],
)
def test_skip_errors(chunk: int, text: str, message: str) -> None:
    source = reader(text)
    with pytest.raises(detection._JsonProbeError) as info:
        detection._skip_json_value(source, source.next_token(), 1)
    assert str(info.value) == message


@pytest.mark.parametrize(
    ("function", "text", "message"),
    [
        ("data", "{1: 2}", "Expected a Vemra unit identifier"),
        ("data", '{"u": {"source": "a"} 1', "Expected the end of the Vemra data object"),
        ("data", '{"u": {"source": "a"}, 1: 2}', "Expected a Vemra unit identifier"),
        ("data", '{"u" {}}', "Expected JSON token ':'"),
        ("unit", "{1: 2}", "Expected a Vemra unit field"),
        ("unit", '{"source": "a" "x": 1}', "Expected a Vemra unit field separator"),
        ("unit", '{"source": 1,}', "Expected a Vemra unit field"),
    ],
)
def test_probe_errors(function: str, text: str, message: str) -> None:
    probe_function = (
        detection._probe_vemra_data if function == "data" else detection._probe_vemra_unit
    )
    source = reader(text)
    with pytest.raises(detection._JsonProbeError) as info:
        probe_function(source, source.next_token(), consume_all=True)
    assert str(info.value) == message


def test_early_mode_leaves_the_rest_unread() -> None:
    source = reader('{"u": {"source": "a"}, broken')
    assert detection._probe_vemra_data(source, source.next_token(), consume_all=False) is True
    # It stopped right after the first unit's source string.
    assert source.next_token() == ("}", None)


def test_unread_past_the_buffer() -> None:
    source = reader("")
    with pytest.raises(detection._JsonProbeError) as info:
        source._unread_character()
    assert str(info.value) == "Cannot unread past the JSON probe buffer"


def test_primitive_leaves_the_structural_character_for_the_next_token() -> None:
    assert tokens("12}") == [("primitive", None), ("}", None)]
    assert tokens("12 }") == [("primitive", None), ("}", None)]


def test_probe_error_is_a_value_error() -> None:
    assert issubclass(detection._JsonProbeError, ValueError)


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("call", "message"),
    [
        (
            lambda: detection._skip_json_value("x", ("string", None), 1),
            "vemra.format_detection._JsonTokenReader object expected; got str",
        ),
        (
            lambda: detection._skip_json_value(reader(""), ["string", None], 1),
            "tuple[str, union[str, None]] object expected; got list",
        ),
        (
            lambda: detection._skip_json_value(reader(""), ("string", 1), 1),
            "tuple[str, union[str, None]] object expected; got tuple[str, int]",
        ),
        (
            lambda: detection._skip_json_value(reader(""), ("string", None), "1"),
            "int object expected; got str",
        ),
        (
            lambda: detection._probe_vemra_data(reader(""), ("{", None), consume_all=1),
            "bool object expected; got int",
        ),
        (lambda: detection._expect_json_token(reader(":"), b":"), "str object expected; got bytes"),
        (lambda: reader("")._capture(("a",), "a", True), "list object expected; got tuple[str]"),
        (lambda: reader("")._capture([], "a", None), "bool object expected; got None"),
    ],
)
def test_argument_types(call: Any, message: str) -> None:
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


@pytest.mark.parametrize(
    ("content", "expected"),
    [
        (VALID.encode(), True),
        (b"\xef\xbb\xbf" + VALID.encode(), True),
        (b'{"source_locale": "\xff", "data": {}}', False),
        (VALID.encode("utf-16"), False),
        (b"", False),
        ('{"source_locale": "ü", "data": {"ключ": {"source": "😀"}}}'.encode(), True),
    ],
)
def test_path_probe(tmp_path: Path, content: bytes, expected: bool) -> None:
    path = tmp_path / "doc.json"
    path.write_bytes(content)
    assert detection._path_has_vemra_json_schema(path) is expected


def test_path_probe_on_missing_files_and_directories(tmp_path: Path) -> None:
    assert detection._path_has_vemra_json_schema(tmp_path / "missing.json") is False
    assert detection._path_has_vemra_json_schema(tmp_path) is False


def test_path_probe_closes_the_file(tmp_path: Path) -> None:
    opened: list[Any] = []

    class Recording:
        def open(self, mode: str, encoding: str) -> Any:
            assert (mode, encoding) == ("r", "utf-8-sig")
            handle = io.StringIO('{"data": [}')
            opened.append(handle)
            return handle

    assert detection._path_has_vemra_json_schema(Recording()) is False  # type: ignore[arg-type]
    assert opened[0].closed


def test_json_rules_of_detection_agree_for_paths_and_bytes(tmp_path: Path) -> None:
    for text, expected in CASES:
        if not text.lstrip().startswith("{"):
            continue
        path = tmp_path / "doc.json"
        path.write_text(text, encoding="utf-8")
        wanted = VemraInputFormat.VEMRA_JSON if expected else VemraInputFormat.JSON_I18N
        assert detection.detect_format(path) is wanted, text
        assert detection.detect_format_from_bytes(text.encode()) is wanted, text


FRAGMENTS = [
    "{",
    "}",
    "[",
    "]",
    ":",
    ",",
    " ",
    "\u00a0",
    '"source_locale"',
    '"data"',
    '"source"',
    '"en"',
    '"u"',
    '"',
    "\\",
    "\\u00",
    "\\n",
    "12",
    "true",
    "é",
    "\t",
    "\x01",
    "a" * 120,
    "b" * 135,
]


@settings(max_examples=300, deadline=None)
@given(st.lists(st.sampled_from(FRAGMENTS), max_size=40))
def test_answer_does_not_depend_on_the_chunk_size(parts: list[str]) -> None:
    # A chunk of one character takes every literal character by character; a large chunk
    # takes most of them by string search.
    text = "".join(parts)
    answers = set()
    for size in (1, 2, 5, 8192):
        detection._JSON_PROBE_CHUNK_CHARS = size
        try:
            answers.add(probe(text))
        finally:
            detection._JSON_PROBE_CHUNK_CHARS = 8192
    assert len(answers) == 1
