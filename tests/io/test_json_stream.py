from __future__ import annotations

import dataclasses
import json
import os
import re
from collections.abc import Callable
from pathlib import Path
from typing import Any

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from vemra.data.structure import BaseStructure, Data, StreamingStructure, TargetData
from vemra.io import load_vemra_json
from vemra.io.legacy_json_stream import (
    _METADATA_KEYS,
    _iter_data_object,
    _JsonStreamReader,
    _read_metadata,
    stream_vemra_json,
)
from vemra.logic import Vemra

Reader = Callable[..., _JsonStreamReader]

# The ten header fields: every field of the document but its units.
HEADER_FIELDS = tuple(f.name for f in dataclasses.fields(BaseStructure) if f.name != "data")


def header_of(document: BaseStructure | StreamingStructure) -> dict[str, Any]:
    return {name: getattr(document, name) for name in HEADER_FIELDS}


def open_paths() -> set[str]:
    """Files this process holds open."""
    paths = set()
    for name in os.listdir("/proc/self/fd"):
        try:
            paths.add(os.readlink(f"/proc/self/fd/{name}"))
        except OSError:
            pass
    return paths


def test_metadata_keys_are_the_header_fields() -> None:
    assert len(HEADER_FIELDS) == 10 and _METADATA_KEYS == frozenset(HEADER_FIELDS)


def _document(count: int) -> str:
    units = {
        f"u{i}-é" * (1 + i % 3): {
            "source": "x" * (i * 37 % 300) + "😀",
            "targets": {"de": {"text": f"t{i}", "status": "draft"}},
            "extensions": {"i": i, "nested": [[i], {"k": None}]},
            "status": "translated",
        }
        for i in range(count)
    }
    header = {name: "v" for name in ("format_version", "export_origin", "export_timestamp")}
    return json.dumps(
        {
            "source_locale": "en",
            "unknown": [1, {"a": "}"}],
            "data": units,
            **header,
            "target_locales": ["de"],
            "extensions": {"e": 1},
        },
        ensure_ascii=False,
        indent=1,
    )


def test_same_header_and_units_as_the_whole_document_reader(temp_file: Callable[..., Path]) -> None:
    # Units of varying length put chunk boundaries at every kind of position.
    path = temp_file(_document(1500), "doc.json")
    assert path.stat().st_size > 4 * 65536
    whole = load_vemra_json(path)
    streamed = stream_vemra_json(path)
    assert isinstance(streamed, StreamingStructure)
    assert header_of(streamed) == header_of(whole)
    assert list(streamed.items) == list(whole.data.items())


def test_units_at_every_chunk_size(reader_over: Reader, size: int | None) -> None:
    text = ' { "a" : {"source": "1"} ,\n"b":{"source":"2","targets":{"de":{"text":"é"}}} } tail'
    reader = reader_over(text, size)
    items = _iter_data_object(reader)
    assert next(items) == ("a", Data("1"))
    # The unit is decoded when asked for; the separator after it is still unread.
    assert reader._buffer_start + reader._position == text.index(" ,")
    assert list(items) == [("b", Data("2", targets={"de": TargetData("é")}))]
    assert reader._buffer_start + reader._position == text.index(" tail")


@pytest.mark.parametrize(
    ("text", "message"),
    [
        (
            '{"a": {"source": "1"} "b": {}}',
            "Expected ',' or '}' in JSON data object at character offset 23",
        ),
        (
            '{"a": {"source": "1"}]',
            "Expected ',' or '}' in JSON data object at character offset 22",
        ),
        ('{"a": {"source": "1"},}', "Expected a JSON object member name at character offset 22"),
        ('["a"]', "Expected '{', got '[' at character offset 1"),
    ],
)
def test_data_object_faults(reader_over: Reader, size: int | None, text: str, message: str) -> None:
    items = _iter_data_object(reader_over(text, size))
    with pytest.raises(json.JSONDecodeError) as info:
        list(items)
    assert info.value.msg == message


def test_empty_data_and_missing_data(temp_file: Callable[..., Path]) -> None:
    assert (
        list(stream_vemra_json(temp_file('{"source_locale": "en", "data": {}}', "doc.json")).items)
        == []
    )
    path = temp_file('{"data": {}, "source_locale": "en", "target_locale": "de"}', "doc.json")
    document = stream_vemra_json(path)
    assert (document.source_locale, document.target_locale) == ("en", "de")
    path = temp_file('{"source_locale": "en"}', "doc.json")
    document = stream_vemra_json(path)
    path.unlink()
    # Without a `data` member the file is not opened a second time.
    assert list(document.items) == []
    assert _read_metadata(temp_file('{"source_locale": "en"}', "doc.json"))[1] is None


@pytest.mark.parametrize(
    ("value", "name"),
    [
        ("null", "NoneType"),
        ("[]", "list"),
        ('"x"', "str"),
        ("3", "int"),
        ("1.5", "float"),
        ("true", "bool"),
    ],
)
def test_data_that_is_not_an_object(temp_file: Callable[..., Path], value: str, name: str) -> None:
    with pytest.raises(TypeError) as info:
        stream_vemra_json(temp_file('{"source_locale": "en", "data": ' + value + "}", "doc.json"))
    assert str(info.value) == f"Expected JSON object, got {name}"


def test_last_data_member_decides(temp_file: Callable[..., Path]) -> None:
    path = temp_file(
        '{"data": 5, "source_locale": "en", "data": {"u": {"source": "s"}}}', "doc.json"
    )
    assert _read_metadata(path)[1] == 2
    assert list(stream_vemra_json(path).items) == [("u", Data("s"))]
    path = temp_file(
        '{"data": {"u": {"source": "s"}}, "source_locale": "en", "data": 7}', "doc.json"
    )
    with pytest.raises(TypeError, match="^Expected JSON object, got int$"):
        stream_vemra_json(path)


def test_escaped_member_names_count_as_what_they_decode_to(temp_file: Callable[..., Path]) -> None:
    path = temp_file(
        '{"\\u0064ata": {"u": {"source": "s"}}, "source\\u005flocale": "en"}', "doc.json"
    )
    document = stream_vemra_json(path)
    assert document.source_locale == "en"
    assert list(document.items) == [("u", Data("s"))]


@pytest.mark.parametrize(
    ("ids", "repeated"),
    [
        (["a", "b", "a"], "'a'"),
        (["", "x", ""], "''"),
        # Ids UTF-8 cannot hold are told apart all the same.
        (["\\ud800", "\\udc00", "\\ud800"], "'\\ud800'"),
        # A suffix the reader's registry would make for a repeat is an id like any other.
        (["a#2", "a", "a#2"], "'a#2'"),
    ],
)
def test_a_repeated_unit_id_is_refused_naming_it(
    temp_file: Callable[..., Path], ids: list[str], repeated: str
) -> None:
    members = ", ".join(f'"{unit_id}": {{"source": "{n}"}}' for n, unit_id in enumerate(ids))
    path = temp_file('{"source_locale": "en", "data": {' + members + "}}", "doc.json")
    items = stream_vemra_json(path).items
    assert [unit_id for unit_id, _ in (next(items), next(items))] == [
        json.loads(f'"{unit_id}"') for unit_id in ids[:2]
    ]
    with pytest.raises(ValueError, match="^Unit id " + re.escape(repeated) + " occurs twice"):
        next(items)
    # The whole import refuses the file and keeps neither unit.
    with pytest.raises(ValueError, match="occurs twice in JSON data object"):
        Vemra.parse(path)


def test_ids_that_only_look_alike_are_distinct(temp_file: Callable[..., Path]) -> None:
    members = '"a": {"source": "1"}, "A": {"source": "2"}, "a ": {"source": "3"}'
    path = temp_file('{"source_locale": "en", "data": {' + members + "}}", "doc.json")
    assert [unit_id for unit_id, _ in stream_vemra_json(path).items] == ["a", "A", "a "]


def test_unit_fault_arrives_at_the_request_that_reaches_it(temp_file: Callable[..., Path]) -> None:
    path = temp_file(
        '{"source_locale": "en", "data": {"a": {"source": "1"}, "b": "x", "c": {}}}', "doc.json"
    )
    items = stream_vemra_json(path).items
    assert next(items) == ("a", Data("1"))
    with pytest.raises(TypeError, match="^Expected JSON object, got str$"):
        next(items)
    path = temp_file(
        '{"source_locale": "en", "data": {"a": {"source": "1"}, "b": {"status": "x"}}}', "doc.json"
    )
    items = stream_vemra_json(path).items
    assert next(items)[0] == "a"
    with pytest.raises(KeyError, match="'source'"):
        next(items)


@pytest.mark.parametrize(
    ("text", "error", "message"),
    [
        (
            '{"source_locale": "en", "data": {} "x": 1}',
            json.JSONDecodeError,
            "Expected ',' or '}' in top-level JSON object at character offset 36",
        ),
        (
            '{"source_locale": "en", "data": {}} x',
            json.JSONDecodeError,
            "Extra data after the top-level JSON object at character offset 36",
        ),
        (
            '{"source_locale": "en", "skipped": [1 2], "data": {}}',
            json.JSONDecodeError,
            "Expected ',' or ']' in JSON array at character offset 39",
        ),
        (
            '{"source_locale": "en", "data": {"u": {"source": tru}}}',
            json.JSONDecodeError,
            "Invalid JSON literal; expected 'true' at character offset 53",
        ),
        (
            '{"source_locale": "en", "data": {},}',
            json.JSONDecodeError,
            "Expected a JSON object member name at character offset 35",
        ),
        ('["source_locale"]', json.JSONDecodeError, "Expected '{', got '[' at character offset 1"),
        ("{}", KeyError, "'source_locale'"),
        ('{"data": {}}', KeyError, "'source_locale'"),
        (
            '{"source_locale": "en", "target_locales": "de"}',
            TypeError,
            "Expected JSON list, got str",
        ),
        (
            '{"source_locale": "en", "data": ' + "[" * 300,
            json.JSONDecodeError,
            "JSON nesting exceeds the 256-level safety limit at character offset 289",
        ),
    ],
)
def test_first_pass_faults_fail_the_call(
    temp_file: Callable[..., Path], text: str, error: type[Exception], message: str
) -> None:
    with pytest.raises(error) as info:
        stream_vemra_json(temp_file(text, "doc.json"))
    assert (
        info.value.msg if isinstance(info.value, json.JSONDecodeError) else str(info.value)
    ) == message


def test_header_members_anywhere_and_the_last_one_kept(temp_file: Callable[..., Path]) -> None:
    path = temp_file(
        '{"target_locale": "fr", "data": {"u": {"source": "s"}}, "source_locale": "en",'
        ' "target_locale": "de", "extensions": {"k": [1]}, "other": {"source_locale": "no"}}',
        "doc.json",
    )
    document = stream_vemra_json(path)
    assert header_of(document) == header_of(BaseStructure("en", "de", {}, extensions={"k": "[1]"}))


def test_byte_order_mark_is_dropped_and_offsets_count_after_it(
    temp_file: Callable[..., Path],
) -> None:
    path = temp_file('\ufeff{"source_locale": "en", "data": {"u": {"source": "s"}}}', "doc.json")
    assert list(stream_vemra_json(path).items) == [("u", Data("s"))]
    path = temp_file('\ufeff{"source_locale": "en" "data": {}}', "doc.json")
    with pytest.raises(json.JSONDecodeError) as info:
        stream_vemra_json(path)
    assert info.value.msg == "Expected ',' or '}' in top-level JSON object at character offset 24"


def test_newlines_are_counted_as_stored(temp_file: Callable[..., Path]) -> None:
    with pytest.raises(json.JSONDecodeError) as info:
        stream_vemra_json(temp_file('{\r\n"source_locale": "en"\r\n"x": 1}', "doc.json"))
    assert info.value.msg == "Expected ',' or '}' in top-level JSON object at character offset 27"


@pytest.mark.parametrize(
    ("call", "error"),
    [
        (lambda p: stream_vemra_json(p / "missing.json"), FileNotFoundError),
        (lambda p: stream_vemra_json(p), IsADirectoryError),
        (lambda p: stream_vemra_json(3), TypeError),
    ],
)
def test_open_errors_fail_the_call(tmp_path: Path, call: Any, error: type[Exception]) -> None:
    with pytest.raises(error):
        call(tmp_path)


def test_invalid_utf8_fails_the_call(tmp_path: Path) -> None:
    path = tmp_path / "doc.json"
    path.write_bytes(b'{"source_locale": "\xff"}')
    with pytest.raises(UnicodeDecodeError):
        stream_vemra_json(path)


def test_text_path(temp_file: Callable[..., Path]) -> None:
    path = temp_file('{"source_locale": "en", "data": {"u": {"source": "s"}}}', "doc.json")
    assert list(stream_vemra_json(str(path)).items) == [("u", Data("s"))]


@pytest.mark.skipif(not os.path.isdir("/proc/self/fd"), reason="needs /proc")
def test_the_file_is_open_only_while_units_are_read(temp_file: Callable[..., Path]) -> None:
    path = temp_file(_document(50), "doc.json")
    real = os.path.realpath(path)
    document = stream_vemra_json(path)
    assert real not in open_paths()
    items = document.items
    next(items)
    assert real in open_paths()
    items.close()
    assert real not in open_paths()
    items = stream_vemra_json(path).items
    list(items)
    assert real not in open_paths()


def test_file_changed_between_the_passes(temp_file: Callable[..., Path]) -> None:
    path = temp_file('{"source_locale": "en", "data": {"u": {"source": "s"}}}', "doc.json")
    document = stream_vemra_json(path)
    path.unlink()
    with pytest.raises(FileNotFoundError):
        next(document.items)
    path = temp_file('{"source_locale": "en", "data": {"u": {"source": "s"}}}', "doc.json")
    document = stream_vemra_json(path)
    path.write_text("")
    with pytest.raises(
        json.JSONDecodeError, match="^Unexpected end of JSON input at character offset 0"
    ):
        next(document.items)
    path = temp_file('{"source_locale": "en", "data": {"u": {"source": "s"}}}', "doc.json")
    document = stream_vemra_json(path)
    path.write_text('{"source_locale": "en", "data": []}')
    with pytest.raises(json.JSONDecodeError, match="^Expected '{', got '\\['"):
        next(document.items)
    # Fewer `data` members than were counted: no items and no error.
    path = temp_file(
        '{"data": 1, "source_locale": "en", "data": {"u": {"source": "s"}}}', "doc.json"
    )
    document = stream_vemra_json(path)
    path.write_text('{"source_locale": "en", "data": {"u": {"source": "s"}}}')
    assert list(document.items) == []


members = st.dictionaries(
    st.sampled_from(["source", "target", "status", "meta", "extensions", "comments", "x"]),
    st.none()
    | st.text(max_size=5)
    | st.integers()
    | st.sampled_from(["new", "draft"])
    | st.lists(st.dictionaries(st.sampled_from(["context", "origin"]), st.text(max_size=3))),
    max_size=5,
)


@settings(
    max_examples=150, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture]
)
@given(units=st.dictionaries(st.text(max_size=4), members, max_size=6), pad=st.integers(0, 70000))
def test_streamed_units_are_the_whole_documents_units(
    temp_file: Callable[..., Path], units: dict[str, Any], pad: int
) -> None:
    """Both readers give the same records or fail with the same error, wherever the chunk
    boundaries fall."""
    text = json.dumps({"source_locale": "en", "pad": " " * pad, "data": units})
    path = temp_file(text, "doc.json")
    try:
        expected: Any = list(load_vemra_json(path).data.items())
    except (TypeError, KeyError, ValueError) as error:
        expected = (type(error), str(error))
    try:
        streamed: Any = list(stream_vemra_json(path).items)
    except (TypeError, KeyError, ValueError) as error:
        streamed = (type(error), str(error))
    assert streamed == expected
