from __future__ import annotations

import io
import json
import math
import re
from collections.abc import Callable
from typing import Any

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from vemra.io import legacy_json_stream as stream_module
from vemra.io.legacy_json_stream import _JsonStreamReader

OFFSET = re.compile(r" at character offset (\d+)$")


Reader = Callable[..., _JsonStreamReader]


def absolute(reader: _JsonStreamReader) -> int:
    return reader._buffer_start + reader._position


def outcome(call: Any) -> tuple[Any, ...]:
    try:
        return ("ok", call())
    except json.JSONDecodeError as error:
        return ("decode", error.msg)
    except (TypeError, ValueError) as error:
        return (type(error).__name__, str(error))


def walk(reader: _JsonStreamReader, leaf: str) -> list[Any]:
    """Walks a whole input the way the package's readers do, recording every token and the
    reader's offset after it; leaves are read, captured or skipped."""
    trace: list[Any] = []

    def value(depth: int) -> None:
        reader.skip_whitespace()
        opening = reader.peek()
        if opening in ("{", "["):
            closing = "}" if opening == "{" else "]"
            reader.expect(opening)
            trace.append((opening, absolute(reader)))
            reader.skip_whitespace()
            if reader.peek() == closing:
                reader.take()
                return
            while True:
                if opening == "{":
                    trace.append(("name", reader.read_member_name(), absolute(reader)))
                    reader.expect(":")
                value(depth + 1)
                reader.skip_whitespace()
                separator = reader.take()
                trace.append((separator, absolute(reader)))
                if separator == closing:
                    return
                if separator != ",":
                    reader.fail("walker: bad separator")
        elif leaf == "read":
            trace.append(("value", normal(reader.read_value()), absolute(reader)))
        elif leaf == "raw":
            trace.append(("raw", reader.read_raw_value(), absolute(reader)))
        else:
            reader.skip_value(depth)
            trace.append(("skipped", absolute(reader)))

    value(0)
    reader.ensure_finished()
    return trace


def normal(value: Any) -> Any:
    """NaN compares unequal to itself; make decoded values comparable."""
    if isinstance(value, float) and math.isnan(value):
        return "NaN"
    if isinstance(value, list):
        return [normal(item) for item in value]
    if isinstance(value, dict):
        return {key: normal(item) for key, item in value.items()}
    return value


OPERATIONS = {
    "skip": lambda r: (r.skip_value(), r.ensure_finished(), absolute(r))[2],
    "read": lambda r: (normal(r.read_value()), absolute(r)),
    "raw": lambda r: (r.read_raw_value(), absolute(r)),
    "walk-read": lambda r: walk(r, "read"),
    "walk-raw": lambda r: walk(r, "raw"),
    "walk-skip": lambda r: walk(r, "skip"),
}

CORPUS = [
    "",
    "   ",
    '{"a": [1, 2.5, -0.5e+3, true, false, null], "b": {"c": "d"}, "": {}}',
    '{"é€😀": "ünïcödé – ✓ 😀", "k": ["\\u00e9\\ud83d\\ude00", "\\"\\\\\\/\\b\\f\\n\\r\\t"]}',
    '"a\\\\"',
    '"\\\\\\""',
    '["]", "[", "}", "{\\"", 1]',
    '{"a":1,}',
    "[1,]",
    "[1 2]",
    '{"a" 1}',
    '{"a":1 "b":2}',
    "{1: 2}",
    '["a\tb"]',
    '["\\x"]',
    '["\\u12G4"]',
    "[01]",
    "[-]",
    "[1.]",
    "[1e+]",
    "[0x]",
    "[tru",
    "[trux]",
    "[truex]",
    "[NaN, Infinity, -Infinity]",
    "[1\u0663\u0664]",
    "[\u00a01,\u30001\u2028]",
    "[1}",
    '{"a": [1, 2}',
    '{"a": "unterminated',
    '{"a": [1, 2',
    '"\\',
    '{"a": 1} x',
    '{"a": 1}  {',
    "\u00a0 [ ] \u3000",
    "123 ",
    "123abc",
    "-",
    "}",
    ",",
    "\ufeff[]",
    '{"a": ' + "[" * 40 + "]" * 40 + "}",
    '{"a": ' + '{"b": ' * 20 + "1" + "}" * 20 + "}",
]


@pytest.mark.parametrize("operation", sorted(OPERATIONS))
@pytest.mark.parametrize("text", CORPUS)
def test_results_do_not_depend_on_how_the_input_is_cut(
    text: str, operation: str, reader_over: Reader, chunk_sizes: tuple[int | None, ...]
) -> None:
    run = OPERATIONS[operation]
    results = {
        size: outcome(lambda size=size: run(reader_over(text, size))) for size in chunk_sizes
    }
    assert len(set(map(repr, results.values()))) == 1, results


JSONISH = st.text(alphabet='{}[]:,"\\ \t\n01-9.eE+tfrulnsaNI\u00e9\u00a0u', max_size=40)


@settings(max_examples=300, deadline=None)
@given(text=JSONISH, operation=st.sampled_from(sorted(OPERATIONS)))
def test_random_text_is_cut_independent_and_fails_only_as_documented(
    text: str, operation: str, reader_over: Reader
) -> None:
    run = OPERATIONS[operation]
    results = [outcome(lambda size=size: run(reader_over(text, size))) for size in (1, 3, None)]
    assert results[0] == results[1] == results[2]
    kind, detail = results[0]
    assert kind in ("ok", "decode"), results[0]
    if kind == "decode" and operation == "skip":
        # Validation never reaches the decoder: every fault is its own, with its offset.
        assert OFFSET.search(detail), detail


json_values = st.recursive(
    st.none()
    | st.booleans()
    | st.integers()
    | st.floats(allow_nan=False, allow_infinity=False)
    | st.text(),
    lambda children: (
        st.lists(children, max_size=4) | st.dictionaries(st.text(max_size=5), children, max_size=4)
    ),
    max_leaves=20,
)


@settings(max_examples=200, deadline=None)
@given(value=json_values, indent=st.sampled_from([None, 2]), ascii_only=st.booleans())
def test_valid_json_is_read_as_the_decoder_reads_it(
    value: Any, indent: int | None, ascii_only: bool, reader_over: Reader
) -> None:
    text = json.dumps(value, indent=indent, ensure_ascii=ascii_only)
    for size in (1, 5, None):
        reader = reader_over(text, size)
        assert reader.read_value() == value
        reader.ensure_finished()
        reader = reader_over(text, size)
        reader.skip_value()
        reader.ensure_finished()
        assert absolute(reader) == len(text)
        assert reader_over(text, size).read_raw_value() == text.strip()


def error_of(reader: _JsonStreamReader, operation: str) -> json.JSONDecodeError:
    with pytest.raises(json.JSONDecodeError) as info:
        {
            "skip": reader.skip_value,
            "skip-250": lambda: reader.skip_value(250),
            "skip-257": lambda: reader.skip_value(257),
            "read": reader.read_value,
            "raw": reader.read_raw_value,
            "take": reader.take,
            "finish": reader.ensure_finished,
            "name": reader.read_member_name,
            "expect-colon": lambda: reader.expect(":"),
        }[operation]()
    return info.value


@pytest.mark.parametrize(
    ("text", "operation", "message"),
    [
        ("", "take", "Unexpected end of JSON input at character offset 0"),
        ("", "skip", "Expected a JSON value at character offset 0"),
        ("", "read", "Expected a JSON value at character offset 0"),
        ("  ", "raw", "Expected a JSON value at character offset 2"),
        ("[1,]", "skip", "Unexpected JSON character ']' at character offset 3"),
        ("[1 2]", "skip", "Expected ',' or ']' in JSON array at character offset 4"),
        ('{"a":1,}', "skip", "Expected a JSON string at character offset 8"),
        ('{"a":1 "b"}', "skip", "Expected ',' or '}' in JSON object at character offset 8"),
        ("01", "skip", "Leading zero in JSON number at character offset 1"),
        ("-", "skip", "Invalid JSON number at character offset 1"),
        ("-x", "skip", "Invalid JSON number at character offset 1"),
        ("1.", "skip", "Expected digit after JSON decimal point at character offset 2"),
        ("1e+", "skip", "Expected digit in JSON exponent at character offset 3"),
        ("0x", "skip", "Invalid character after JSON value at character offset 1"),
        ("tru", "skip", "Unexpected end of JSON input at character offset 3"),
        ("trux", "skip", "Invalid JSON literal; expected 'true' at character offset 4"),
        ("truex", "skip", "Invalid character after JSON value at character offset 4"),
        ("nul", "skip", "Unexpected end of JSON input at character offset 3"),
        ("fals3", "skip", "Invalid JSON literal; expected 'false' at character offset 5"),
        ('"a\tb"', "skip", "Unescaped control character in JSON string at character offset 3"),
        ('"é😀\x01"', "skip", "Unescaped control character in JSON string at character offset 4"),
        ('"\\q"', "skip", "Invalid JSON escape at character offset 3"),
        ('"\\u12g4"', "skip", "Invalid JSON unicode escape at character offset 6"),
        ('"abc', "skip", "Unterminated JSON string at character offset 4"),
        ('"abc', "raw", "Unterminated JSON string at character offset 4"),
        ('"ab\\', "raw", "Unterminated JSON string at character offset 4"),
        ("[1, [2]", "raw", "Unterminated JSON value at character offset 7"),
        ("[1}", "raw", "Mismatched JSON delimiter at character offset 3"),
        ('["é😀", 1}', "raw", "Mismatched JSON delimiter at character offset 9"),
        ("NaN", "skip", "Unexpected JSON character 'N' at character offset 0"),
        ("\u00a0 é", "skip", "Unexpected JSON character 'é' at character offset 2"),
        ("\x00", "skip", "Unexpected JSON character '\\x00' at character offset 0"),
        (
            '{"a": 1} x',
            "finish",
            "Extra data after the top-level JSON object at character offset 0",
        ),
        ("5", "name", "Expected a JSON object member name at character offset 0"),
        ("", "name", "Expected a JSON object member name at character offset 0"),
        (" ,", "expect-colon", "Expected ':', got ',' at character offset 2"),
        ("\n}", "expect-colon", "Expected ':', got '}' at character offset 2"),
        ("\t\n", "expect-colon", "Unexpected end of JSON input at character offset 2"),
    ],
)
def test_faults_and_offsets(
    reader_over: Reader, text: str, operation: str, message: str, size: int | None
) -> None:
    error = error_of(reader_over(text, size), operation)
    assert error.msg == message


def test_extra_data_offset_after_a_walked_object(reader_over: Reader) -> None:
    reader = reader_over('{"a": 1}  x')
    reader.expect("{")
    assert reader.read_member_name() == "a"
    reader.expect(":")
    assert reader.read_value() == 1
    reader.skip_whitespace()
    assert reader.take() == "}"
    with pytest.raises(json.JSONDecodeError) as info:
        reader.ensure_finished()
    assert info.value.msg == "Extra data after the top-level JSON object at character offset 10"


def test_offsets_run_across_chunks(reader_over: Reader) -> None:
    text = " " * 65536 + "1.x"
    error = error_of(reader_over(text, None), "skip")
    assert error.msg == "Expected digit after JSON decimal point at character offset 65538"
    # The error's own position and document are those of the current chunk.
    assert (error.pos, error.doc) == (2, "1.x")


def test_decoder_errors_are_reported_on_the_captured_text(reader_over: Reader) -> None:
    for text, document in (('["a\tb"]', '["a\tb"]'), ("1\u0663", "1\u0663"), ("}", "")):
        reader = reader_over("  " + text)
        with pytest.raises(json.JSONDecodeError) as info:
            reader.read_value()
        reference = pytest.raises(json.JSONDecodeError, json.loads, document).value
        assert (info.value.msg, info.value.doc, info.value.pos) == (
            reference.msg,
            document,
            reference.pos,
        )
        assert "character offset" not in info.value.msg


def test_capture_and_validation_differ_as_documented(size: int | None, reader_over: Reader) -> None:
    # A raw tab is copied by the capture but refused by validation and by the decoder.
    assert reader_over('"a\tb" ', size).read_raw_value() == '"a\tb"'
    # Non-ASCII digits and white space pass validation; the decoder refuses the number.
    reader = reader_over("\u00a0[1\u0663\u0664,\u3000true]", size)
    reader.skip_value()
    reader.ensure_finished()
    with pytest.raises(json.JSONDecodeError):
        reader_over("1\u0663", size).read_value()
    # Brackets inside strings do not count for the capture.
    assert reader_over('["]", 1] tail', size).read_raw_value() == '["]", 1]'
    # A backslash at the end of one chunk escapes the quote at the start of the next.
    assert reader_over('"a\\"b" x', size).read_raw_value() == '"a\\"b"'
    assert reader_over('["\\\\", "\\u00e9"]', size).read_value() == ["\\", "é"]
    # Primitives end at a terminator and are not validated.
    assert reader_over("12abc, 3", size).read_raw_value() == "12abc"
    for text in ("}", ","):
        reader = reader_over(text, size)
        assert reader.read_raw_value() == "" and absolute(reader) == 0
    assert normal(reader_over("NaN", size).read_value()) == "NaN"
    assert reader_over("-Infinity]", size).read_value() == float("-inf")
    # The last of repeated member names wins in a decoded object.
    assert reader_over('{"a": 1, "a": 2}', size).read_value() == {"a": 2}


def test_what_each_operation_consumes(size: int | None, reader_over: Reader) -> None:
    reader = reader_over(' "key" : 12 , "x"', size)
    assert reader.read_member_name() == "key"
    assert reader.peek() == " " and absolute(reader) == 6
    reader.expect(":")
    assert reader.read_value() == 12 and absolute(reader) == 11
    reader.skip_whitespace()
    assert reader.take() == ","
    reader = reader_over("12 ,", size)
    reader.skip_value()
    assert absolute(reader) == 2
    reader = reader_over('"s"x', size)
    reader.skip_value()
    # After a string nothing more is looked at.
    assert absolute(reader) == 3 and reader.peek() == "x"


def test_nesting_limit(size: int | None, reader_over: Reader) -> None:
    empty = "[" * 257 + "]" * 257
    holding = "[" * 257 + "1" + "]" * 257
    reader = reader_over(empty, size)
    reader.skip_value()
    reader.ensure_finished()
    nesting = "JSON nesting exceeds the 256-level safety limit at character offset "
    assert error_of(reader_over(holding, size), "skip").msg == nesting + "257"
    assert error_of(reader_over(empty, size), "raw").msg == nesting + "257"
    assert error_of(reader_over(holding, size), "read").msg == nesting + "257"
    assert reader_over("[" * 256 + "]" * 256, size).read_value() is not None
    # The capture counts the value's own containers; validation counts the caller's depth.
    reader = reader_over("[[[[[[1]]]]]]", size)
    reader.skip_value(250)
    assert error_of(reader_over("[[[[[[[1]]]]]]]", size), "skip-250").msg == nesting + "7"
    reader = reader_over("[]", size)
    assert error_of(reader, "skip-257").msg == nesting + "0"
    assert absolute(reader) == 0 and reader._stream.reads == 0


def test_capture_limit_in_utf8_bytes(reader_over: Reader) -> None:
    limit = stream_module._MAX_CAPTURE_BYTES
    assert limit == 67108864 and stream_module._MAX_JSON_DEPTH == 256
    exact = '"' + "é" * ((limit - 2) // 2) + '"'
    assert len(exact.encode()) == limit
    assert len(reader_over(exact + " ").read_raw_value()) == len(exact)
    over = '"' + "a" * (limit - 1) + '"'
    with pytest.raises(json.JSONDecodeError) as info:
        reader_over(over).read_raw_value()
    assert info.value.msg.startswith("JSON value exceeds the 67108864-byte safety limit")


def test_lone_surrogate_from_the_stream(size: int | None, reader_over: Reader) -> None:
    text = '["a\udc80"]'
    with pytest.raises(UnicodeEncodeError):
        reader_over(text, size).read_raw_value()
    with pytest.raises(UnicodeEncodeError):
        reader_over(text, size).read_value()
    reader = reader_over(text, size)
    reader.skip_value()
    assert absolute(reader) == len(text)


def test_empty_input_and_end_of_input_state(reader_over: Reader) -> None:
    reader = reader_over("")
    stream = reader._stream
    assert reader.peek() is None and reader.peek() is None
    assert stream.reads == 1
    reader.ensure_finished()
    reader = reader_over("[1, 2]", 4)
    stream = reader._stream
    reader.skip_value()
    assert reader.peek() is None
    assert (reader._buffer, reader._position, reader._buffer_start, reader._at_eof) == (
        "",
        0,
        6,
        True,
    )
    assert stream.reads == 3
    reader.peek()
    assert stream.reads == 3


def test_initial_fields(reader_over: Reader) -> None:
    reader = reader_over("[1]")
    stream = reader._stream
    assert (reader._buffer, reader._position, reader._buffer_start, reader._at_eof) == (
        "",
        0,
        0,
        False,
    )
    # Construction reads nothing.
    assert stream.reads == 0
    reader.skip_value()
    assert reader._stream is stream


def test_reading_starts_at_the_stream_position() -> None:
    stream = io.StringIO("xx[1]")
    stream.read(2)
    assert _JsonStreamReader(stream).read_value() == [1]


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("field", "value", "message"),
    [
        ("_buffer", 1, "str object expected; got int"),
        ("_position", "0", "int object expected; got str"),
        ("_buffer_start", None, "int object expected; got None"),
        ("_at_eof", 1, "bool object expected; got int"),
    ],
)
def test_field_types_are_checked(field: str, value: Any, message: str, reader_over: Reader) -> None:
    reader = reader_over("")
    with pytest.raises(TypeError, match=f"^{re.escape(message)}$"):
        setattr(reader, field, value)
    reader._stream = object()
    for name in ("_stream", "_buffer", "_position", "_buffer_start", "_at_eof"):
        with pytest.raises(AttributeError):
            delattr(reader, name)


@pytest.mark.compiled
def test_stream_that_returns_bytes() -> None:
    with pytest.raises(TypeError, match="^str object expected; got bytes$"):
        _JsonStreamReader(io.BytesIO(b"[]")).peek()


def test_fail_raises_the_positioned_error(reader_over: Reader) -> None:
    reader = reader_over("abc")
    reader.take()
    with pytest.raises(json.JSONDecodeError) as info:
        reader.fail("Custom structure message")
    assert info.value.msg == "Custom structure message at character offset 1"
    assert (info.value.doc, info.value.pos) == ("abc", 1)
    assert (
        str(info.value)
        == "Custom structure message at character offset 1: line 1 column 2 (char 1)"
    )


def test_operation_table_order() -> None:
    names = [name for name in vars(_JsonStreamReader) if callable(getattr(_JsonStreamReader, name))]
    expected = [
        "__init__", "skip_whitespace", "peek", "take", "expect", "read_member_name",
        "read_value", "read_raw_value", "skip_value", "ensure_finished", "fail", "_refill",
        "_read_raw_value", "_read_raw_string", "_read_raw_composite", "_read_raw_primitive",
        "_capture", "_skip_string", "_skip_escape", "_skip_object", "_skip_array",
        "_skip_number", "_skip_digits", "_skip_literal", "_ensure_value_boundary",
    ]  # fmt: skip
    assert [name for name in names if name in expected] == expected
