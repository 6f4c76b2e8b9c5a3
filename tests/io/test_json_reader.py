from __future__ import annotations

import json
import subprocess
import sys
from pathlib import Path
from typing import Any

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from vemra.data.structure import (
    AdjacentContext,
    BaseStructure,
    CodePart,
    Comment,
    Data,
    Meta,
    Origin,
    Plural,
    PluralCategory,
    Tags,
    TargetData,
    TargetTags,
    TextPart,
    TranslationStatus,
)
from vemra.data.tag_types import TieData, TieType
from vemra.io import json as reader
from vemra.io import load_vemra_json, load_vemra_json_bytes


def load(document: Any) -> BaseStructure:
    return load_vemra_json_bytes(json.dumps(document).encode())


def unit(raw_unit: dict[str, Any]) -> Data:
    return load({"source_locale": "en", "data": {"u": raw_unit}}).data["u"]


def test_package_surface() -> None:
    import vemra.io.atomic
    import vemra.io.filenames
    import vemra.io.legacy_json_stream
    import vemra.io.stream_json  # noqa: F401

    assert vemra.io.__all__ == ["load_vemra_json", "load_vemra_json_bytes"]
    assert vemra.io.load_vemra_json is load_vemra_json
    assert vemra.io.load_vemra_json_bytes is load_vemra_json_bytes
    assert vemra._api.get_attribute("io") is sys.modules["vemra.io"]
    submodules = {"atomic", "filenames", "json", "legacy_json_stream", "stream_json"}
    defined = {name for name in vars(vemra.io) if not name.startswith("_")}
    assert defined - submodules - {"annotations"} == {"load_vemra_json", "load_vemra_json_bytes"}


def test_io_resolves_lazily_through_the_package(tmp_path: Path) -> None:
    path = tmp_path / "doc.json"
    path.write_text('{"source_locale": "en", "data": {"u": {"source": "s"}}}')
    script = (
        "import sys, vemra; print(vemra.io.__all__, vemra.io.load_vemra_json(sys.argv[1]).data)"
    )
    done = subprocess.run(
        [sys.executable, "-c", script, str(path)], capture_output=True, text=True, check=True
    )
    assert (
        done.stdout.strip()
        == "['load_vemra_json', 'load_vemra_json_bytes'] {'u': " + repr(Data("s")) + "}"
    )


FULL = {
    "source_locale": "en",
    "target_locale": "de",
    "target_locales": ["de", "fr"],
    "format_version": "2",
    "export_origin": "tool",
    "export_timestamp": "2024-01-01",
    "source_language": "en",
    "target_language": "de",
    "target_languages": ["de", "fr"],
    "extensions": {"k": 1},
    "data": {
        "u1": {
            "source": "Hello <b>world</b>",
            "target": "Hallo",
            "targets": {
                "de": {
                    "text": "Hallo <b>Welt</b>",
                    "status": "translated",
                    "tags": {
                        "tag_map": {"1": {"id": "1", "type": "b.open"}},
                        "parts": [{"value": "Hallo "}, {"ref": "1"}],
                    },
                    "plural": {"variant": "one", "count": 1, "category": "one"},
                    "meta": {"usage_count": 2},
                    "comments": [{"context": "c"}],
                    "extensions": {"x": "y"},
                }
            },
            "plural": {"variant": "v", "count": "7", "category": None, "extensions": {"e": 1}},
            "tags": {
                "source_tag_map": {
                    "t1": {
                        "id": "1",
                        "type": "b.open",
                        "attributes": {"class": "x"},
                        "attribute_data": "d",
                        "position": "3",
                        "order": 2,
                        "pair_id": "2",
                        "original_name": "b",
                        "original_text": "<b>",
                    }
                },
                "source_parts": [{"value": "Hello "}, {"ref": "t1"}],
            },
            "meta": {
                "usage_count": 3,
                "last_used": "l",
                "first_used": "f",
                "created": "c",
                "updated": "u",
                "max_length": 10,
                "min_length": 1,
                "extensions": {"m": "n"},
            },
            "status": "approved",
            "comments": [
                {
                    "context": "note",
                    "timestamp": "t",
                    "origin": {"system": "s", "project": "p", "creator_id": "c", "extensions": {}},
                    "context_key": "k",
                    "extensions": {"a": "b"},
                }
            ],
            "previous_context": {"unit_id": "u0", "source": "s", "target": "t", "extensions": {}},
            "next_context": None,
            "extensions": {"row": 1},
            "unknown": {"ignored": [1, 2]},
        }
    },
    "unknown": True,
}


def test_full_document_maps_every_member() -> None:
    document = load(FULL)
    expected = BaseStructure(
        source_locale="en",
        target_locale="de",
        data={
            "u1": Data(
                source="Hello <b>world</b>",
                target="Hallo",
                targets={
                    "de": TargetData(
                        text="Hallo <b>Welt</b>",
                        status=TranslationStatus.TRANSLATED,
                        tags=TargetTags(
                            tag_map={"1": TieData(id="1", type=TieType.B_OPEN)},
                            parts=[TextPart("Hallo "), CodePart("1")],
                        ),
                        plural=Plural("one", 1, PluralCategory.ONE),
                        meta=Meta(usage_count=2),
                        comments=[Comment("c")],
                        extensions={"x": "y"},
                    )
                },
                plural=Plural("v", 7, None, {"e": "1"}),
                tags=Tags(
                    source_tag_map={
                        "t1": TieData(
                            "1", TieType.B_OPEN, {"class": "x"}, "d", 3, 2, "2", "b", "<b>"
                        )
                    },
                    source_parts=[TextPart("Hello "), CodePart("t1")],
                ),
                meta=Meta(3, "l", "f", "c", "u", 10, 1, {"m": "n"}),
                status=TranslationStatus.APPROVED,
                comments=[Comment("note", "t", Origin("s", "p", "c"), "k", {"a": "b"})],
                previous_context=AdjacentContext("u0", "s", "t"),
                next_context=None,
                extensions={"row": "1"},
            )
        },
        target_locales=("de", "fr"),
        format_version="2",
        export_origin="tool",
        export_timestamp="2024-01-01",
        source_language="en",
        target_language="de",
        target_languages=("de", "fr"),
        extensions={"k": "1"},
    )
    assert document == expected
    assert type(document.data["u1"].status) is TranslationStatus


def test_minimal_document_gets_the_defaults() -> None:
    document = load({"source_locale": "en"})
    assert document == BaseStructure("en", None, {})
    assert (document.format_version, document.export_origin, document.export_timestamp) == (
        "0.1",
        "",
        "",
    )
    assert document.target_locales == () and document.target_languages == ()
    assert unit({"source": "s"}) == Data("s")


@pytest.mark.parametrize(
    ("document", "error", "message"),
    [
        ([], TypeError, "Expected JSON object, got list"),
        ("text", TypeError, "Expected JSON object, got str"),
        ({"source_locale": "en", "data": None}, TypeError, "Expected JSON object, got NoneType"),
        ({"source_locale": "en", "data": []}, TypeError, "Expected JSON object, got list"),
        ({"data": {}}, KeyError, "'source_locale'"),
        ({"source_locale": "en", "data": {"u": 1}}, TypeError, "Expected JSON object, got int"),
        ({"source_locale": "en", "target_locales": {}}, TypeError, "Expected JSON list, got dict"),
        (
            {"source_locale": "en", "target_languages": "de"},
            TypeError,
            "Expected JSON list, got str",
        ),
        ({"source_locale": "en", "extensions": []}, TypeError, "Expected JSON object, got list"),
        ({"source_locale": "en", "extensions": 1.5}, TypeError, "Expected JSON object, got float"),
    ],
)
def test_document_refusals(document: Any, error: type[Exception], message: str) -> None:
    with pytest.raises(error) as info:
        load(document)
    assert str(info.value) == message


@pytest.mark.parametrize(
    ("raw", "error", "message"),
    [
        ({}, KeyError, "'source'"),
        (
            {"source": "s", "status": "Translated"},
            ValueError,
            "'Translated' is not a valid TranslationStatus",
        ),
        ({"source": "s", "status": None}, ValueError, "'None' is not a valid TranslationStatus"),
        ({"source": "s", "meta": None}, TypeError, "Expected JSON object, got NoneType"),
        ({"source": "s", "comments": None}, TypeError, "Expected JSON list, got NoneType"),
        ({"source": "s", "comments": ["c"]}, TypeError, "Expected JSON object, got str"),
        ({"source": "s", "targets": []}, TypeError, "Expected JSON object, got list"),
        ({"source": "s", "targets": {"de": "x"}}, TypeError, "Expected JSON object, got str"),
        ({"source": "s", "plural": {}}, KeyError, "'variant'"),
        ({"source": "s", "plural": []}, TypeError, "Expected JSON object, got list"),
        (
            {"source": "s", "plural": {"variant": "v", "count": 2.0}},
            TypeError,
            "Expected int-compatible value, got float",
        ),
        (
            {"source": "s", "plural": {"variant": "v", "count": "2.5"}},
            ValueError,
            "invalid literal for int() with base 10: '2.5'",
        ),
        (
            {"source": "s", "plural": {"variant": "v", "count": []}},
            TypeError,
            "Expected int-compatible value, got list",
        ),
        (
            {"source": "s", "plural": {"variant": "v", "category": "One"}},
            ValueError,
            "'One' is not a valid PluralCategory",
        ),
        (
            {"source": "s", "meta": {"max_length": {}}},
            TypeError,
            "Expected int-compatible value, got dict",
        ),
        (
            {"source": "s", "tags": {"source_tag_map": [1]}},
            TypeError,
            "Expected JSON object, got list",
        ),
        (
            {"source": "s", "tags": {"source_tag_map": "x"}},
            TypeError,
            "Expected JSON object, got str",
        ),
        ({"source": "s", "tags": {"source_tag_map": {"1": {"type": "b.open"}}}}, KeyError, "'id'"),
        ({"source": "s", "tags": {"source_tag_map": {"1": {"id": "1"}}}}, KeyError, "'type'"),
        (
            {"source": "s", "tags": {"source_tag_map": {"1": {"id": "1", "type": "b"}}}},
            ValueError,
            "'b' is not a valid TieType",
        ),
        (
            {"source": "s", "tags": {"source_tag_map": {"1": []}}},
            TypeError,
            "Expected JSON object, got list",
        ),
        (
            {"source": "s", "tags": {"source_parts": {"a": 1}}},
            TypeError,
            "Expected JSON list, got dict",
        ),
        (
            {"source": "s", "tags": {"source_parts": ["x"]}},
            TypeError,
            "Expected JSON object, got str",
        ),
        ({"source": "s", "tags": 1}, TypeError, "Expected JSON object, got int"),
        ({"source": "s", "comments": [{"origin": 1}]}, TypeError, "Expected JSON object, got int"),
        ({"source": "s", "previous_context": True}, TypeError, "Expected JSON object, got bool"),
        ({"source": "s", "extensions": ["x"]}, TypeError, "Expected JSON object, got list"),
        # Members are taken in table order: `targets` fails before the later `status`.
        (
            {"source": "s", "status": "bad", "targets": 1},
            TypeError,
            "Expected JSON object, got int",
        ),
    ],
)
def test_unit_refusals(raw: dict[str, Any], error: type[Exception], message: str) -> None:
    with pytest.raises(error) as info:
        unit(raw)
    assert str(info.value) == message


@pytest.mark.parametrize(
    ("raw", "field", "expected"),
    [
        ({"source": None}, "source", "None"),
        ({"source": 5}, "source", "5"),
        ({"source": 1.5e16}, "source", "1.5e+16"),
        ({"source": 1e-5}, "source", "1e-05"),
        ({"source": 100.0}, "source", "100.0"),
        ({"source": True}, "source", "True"),
        ({"source": [1, "a"]}, "source", "[1, 'a']"),
        ({"source": "s", "target": 3}, "target", "3"),
        ({"source": "s", "target": None}, "target", None),
        ({"source": "s", "targets": None}, "targets", {}),
        ({"source": "s", "plural": None}, "plural", None),
        ({"source": "s", "tags": None}, "tags", None),
        ({"source": "s", "previous_context": None}, "previous_context", None),
        ({"source": "s", "status": "new"}, "status", TranslationStatus.NEW),
        ({"source": "s", "plural": {"variant": "v", "count": True}}, "plural", Plural("v", 1)),
        ({"source": "s", "plural": {"variant": "v", "count": False}}, "plural", Plural("v", 0)),
        ({"source": "s", "plural": {"variant": "v", "count": " 7 "}}, "plural", Plural("v", 7)),
        (
            {"source": "s", "plural": {"variant": "v", "count": "-1_000"}},
            "plural",
            Plural("v", -1000),
        ),
        ({"source": "s", "plural": {"variant": 2, "count": 10**30}}, "plural", Plural("2", 10**30)),
        ({"source": "s", "comments": [{}]}, "comments", [Comment("")]),
        (
            {"source": "s", "comments": [{"context": None, "origin": None}]},
            "comments",
            [Comment("None")],
        ),
        ({"source": "s", "meta": {}}, "meta", Meta()),
        (
            {
                "source": "s",
                "extensions": {"a": 3, "b": True, "c": None, "d": [1, "a"], "e": {"k": None}},
            },
            "extensions",
            {"a": "3", "b": "True", "c": "None", "d": "[1, 'a']", "e": "{'k': None}"},
        ),
        ({"source": "s", "extensions": None}, "extensions", {}),
    ],
)
def test_unit_conversions(raw: dict[str, Any], field: str, expected: Any) -> None:
    assert getattr(unit(raw), field) == expected


@pytest.mark.parametrize("empty", [None, False, 0, 0.0, "", [], {}])
def test_false_like_tag_maps_and_parts(empty: Any) -> None:
    tags = unit(
        {
            "source": "s",
            "tags": {"source_tag_map": empty, "target_tag_map": empty, "source_parts": empty},
        }
    ).tags
    assert tags == Tags()
    target_tags = (
        unit({"source": "s", "targets": {"de": {"tags": {"tag_map": empty, "parts": empty}}}})
        .targets["de"]
        .tags
    )
    assert target_tags == TargetTags()


def test_parts_and_ties() -> None:
    tags = unit(
        {
            "source": "s",
            "tags": {
                "source_parts": [{"ref": "r", "value": "ignored"}, {}, {"ref": None}, {"value": 5}],
                "target_tag_map": {
                    "2": {"id": "other", "type": "br.standalone", "position": None},
                    "3": {"id": "3", "type": "i.open", "attribute_data": None, "attributes": None},
                },
            },
        }
    ).tags
    assert tags is not None
    assert tags.source_parts == [CodePart("r"), TextPart(""), CodePart("None"), TextPart("5")]
    # The id in the object and the member name are taken independently.
    assert tags.target_tag_map == {
        "2": TieData("other", TieType.BR, position=0),
        "3": TieData("3", TieType.I_OPEN, attribute_data="None"),
    }


def test_legacy_target_and_targets_stay_unrelated() -> None:
    data = unit({"source": "s", "target": "legacy", "targets": {"de": {"text": "neu"}}})
    assert data.target == "legacy" and data.targets == {"de": TargetData("neu")}


def test_repeated_unit_id_keeps_the_later_value_at_the_earlier_position() -> None:
    text = '{"source_locale": "en", "data": {"a": {"source": "1"}, "b": {"source": "2"}, "a": {"source": "3"}}}'
    document = load_vemra_json_bytes(text.encode())
    assert list(document.data) == ["a", "b"] and document.data["a"].source == "3"


def test_units_before_a_failing_unit_are_discarded() -> None:
    with pytest.raises(KeyError, match="'source'"):
        load({"source_locale": "en", "data": {"ok": {"source": "s"}, "bad": {}}})


def test_byte_order_mark(tmp_path: Path) -> None:
    path = tmp_path / "doc.json"
    content = "\ufeff" + json.dumps({"source_locale": "en"})
    path.write_text(content, encoding="utf-8")
    with pytest.raises(json.JSONDecodeError) as info:
        load_vemra_json(path)
    assert (
        str(info.value) == "Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)"
    )
    assert load_vemra_json_bytes(path.read_bytes()).source_locale == "en"


def test_file_reader_takes_text_and_path_like(tmp_path: Path) -> None:
    path = tmp_path / "doc.json"
    path.write_text('{"source_locale": "fr",\r\n "data": {"u": {"source": "a"}}}', encoding="utf-8")
    assert load_vemra_json(str(path)).source_locale == "fr"
    assert load_vemra_json(path).data == {"u": Data("a")}


@pytest.mark.parametrize(
    ("call", "error"),
    [
        (lambda p: load_vemra_json(p / "missing.json"), FileNotFoundError),
        (lambda p: load_vemra_json(p), IsADirectoryError),
        (lambda p: load_vemra_json(42), TypeError),
    ],
)
def test_file_errors(tmp_path: Path, call: Any, error: type[Exception]) -> None:
    with pytest.raises(error):
        call(tmp_path)


@pytest.mark.parametrize(
    ("data", "name"),
    [("text", "str"), (bytearray(b"{}"), "bytearray"), (memoryview(b"{}"), "memoryview")],
)
def test_bytes_reader_takes_bytes_only(data: Any, name: str) -> None:
    with pytest.raises(TypeError) as info:
        load_vemra_json_bytes(data)
    assert str(info.value) == f"bytes object expected; got {name}"


@pytest.mark.parametrize(
    ("data", "error"),
    [
        (b'{"source_locale": "\xff"}', UnicodeDecodeError),
        (b'{"source_locale": "en",}', json.JSONDecodeError),
        (b"", json.JSONDecodeError),
    ],
)
def test_decoding_errors(data: bytes, error: type[Exception]) -> None:
    with pytest.raises(error):
        load_vemra_json_bytes(data)


def test_decoder_leniencies() -> None:
    document = load(
        {"source_locale": "en", "extensions": {"nan": float("nan"), "inf": float("inf")}}
    )
    assert document.extensions == {"nan": "nan", "inf": "inf"}


# The decoder recurses once per level; deep nesting is refused with the tokenizer's message
# and offset (just past the opening bracket of the 257th container) before it is decoded.
NESTING = "JSON nesting exceeds the 256-level safety limit at character offset "
EXTENSIONS = '{"source_locale": "en", "extensions": {"x": '
MULTIBYTE = '{"source_locale": "é€😀", "deep": '


@pytest.mark.parametrize(
    ("text", "offset"),
    [
        ("[" * 257 + "]" * 257, 257),
        ("[" * 100_000, 257),
        # Two containers are open before the brackets, so the 255th bracket is the 257th.
        (EXTENSIONS + "[" * 255 + "]" * 255 + "}}", len(EXTENSIONS) + 255),
        # Offsets count characters, not bytes; one container is open before the brackets.
        (MULTIBYTE + "[" * 300 + "]" * 300 + "}", len(MULTIBYTE) + 256),
    ],
)
def test_deep_nesting_is_refused_before_decoding(tmp_path: Path, text: str, offset: int) -> None:
    path = tmp_path / "deep.json"
    path.write_text(text, encoding="utf-8")
    for call in (lambda: load_vemra_json_bytes(text.encode()), lambda: load_vemra_json(path)):
        with pytest.raises(json.JSONDecodeError) as info:
            call()
        assert info.value.msg == NESTING + str(offset)
        assert info.value.pos == offset


@pytest.mark.parametrize(
    "text",
    [
        # 256 containers: the document, extensions and 254 arrays.
        EXTENSIONS + "[" * 254 + "]" * 254 + "}}",
        # Brackets inside strings, also after escaped quotes, do not count.
        '{"a": "[[[[\\"' + "[" * 300 + '", "source_locale": "en"}',
        '{"source_locale": "en", "b": "\\\\", "c": "' + "{" * 300 + '"}',
        '{"source_locale": "en", "unknown": ' + '[{"a": ' * 127 + "1" + "}]" * 127 + "}",
    ],
)
def test_nesting_within_the_limit_is_read(text: str) -> None:
    assert load_vemra_json_bytes(text.encode()).source_locale == "en"


def test_malformed_text_keeps_the_decoder_error() -> None:
    # An unterminated string hides the brackets after it: the decoder reports the string.
    with pytest.raises(json.JSONDecodeError, match="Unterminated string"):
        load_vemra_json_bytes(('{"source_locale": "en' + "[" * 300).encode())


def test_coercion_functions() -> None:
    assert reader._optional_str(None) is None and reader._optional_str(1.0) == "1.0"
    assert reader._optional_int(True) == 1 and type(reader._optional_int(True)) is int
    assert reader._int_or_default(None, 9) == 9 and reader._int_or_default("4", 9) == 4
    assert reader._str_dict(None) == {} and reader._str_dict({"a": None}) == {"a": "None"}
    assert reader._str_tuple(None) == () and reader._str_tuple([1, None]) == ("1", "None")
    value: dict[str, Any] = {}
    assert reader._as_object(value) is value
    items: list[Any] = []
    assert reader._as_list(items) is items
    for call, message in (
        (lambda: reader._as_object(None), "Expected JSON object, got NoneType"),
        (lambda: reader._as_list(None), "Expected JSON list, got NoneType"),
        (lambda: reader._str_tuple({}), "Expected JSON list, got dict"),
    ):
        with pytest.raises(TypeError) as info:
            call()
        assert str(info.value) == message


def test_header_parser_used_by_the_streaming_reader() -> None:
    header = reader._parse_base({"data": {}, "target_locale": None, "source_locale": 5})
    assert header == BaseStructure("5", None, {})
    with pytest.raises(KeyError, match="'source_locale'"):
        reader._parse_base({"data": {}})


@settings(max_examples=300, deadline=None)
@given(
    data=st.binary(max_size=60)
    | st.text(alphabet='{}[]:,"\\ 01-.eEtrufalsn', max_size=600).map(str.encode)
    | st.integers(250, 3000).map(lambda n: b"[" * n)
)
def test_any_bytes_are_read_or_refused_with_a_documented_error(data: bytes) -> None:
    try:
        load_vemra_json_bytes(data)
    except (UnicodeDecodeError, json.JSONDecodeError, TypeError, KeyError, ValueError):
        pass
