"""The worker frame format and the unit payloads, without any process."""

from __future__ import annotations

import json
import math
import struct
import uuid
from typing import Any

import pytest

from vemra.data.structure import Data, Tags, TargetData, TargetTags, TextPart, TranslationStatus
from vemra.office.errors import OfficeProtocolError
from vemra.office.protocol import (
    HEADER,
    MAGIC,
    FrameType,
    ProtocolFrame,
    data_to_unit_payload,
    decode_frame,
    encode_frame,
    target_tags_from_data,
    unit_payload_to_data,
)

ZERO = uuid.UUID(bytes=bytes(16))
LIMIT = 16777216


def header(
    *,
    magic: bytes = MAGIC,
    major: int = 1,
    minor: int = 0,
    kind: int = 1,
    flags: int = 1,
    length: int = 2,
) -> bytes:
    return HEADER.pack(magic, major, minor, kind, flags, bytes(16), length)


def test_header_layout_and_known_frame() -> None:
    assert HEADER.size == 32 and HEADER.format == ">4sHHHH16sI"
    frame = ProtocolFrame(FrameType.HELLO, ZERO, {"required": {}, "optional": {}})
    data = encode_frame(frame)
    assert data[:12] == bytes.fromhex("56454d31 0001 0000 0001 0001".replace(" ", ""))
    assert data[12:28] == bytes(16)
    assert data[28:32] == bytes.fromhex("0000001d")
    assert data[32:] == b'{"required":{},"optional":{}}'


def test_frame_type_codes() -> None:
    codes = {name: getattr(FrameType, name) for name in dir(FrameType) if name.isupper()}
    assert codes == {
        "HELLO": 1,
        "READY": 2,
        "EXTRACT_REQUEST": 3,
        "REINSERT_REQUEST": 4,
        "TRANSLATION_UNIT": 5,
        "TRANSLATION_END": 6,
        "CANCEL": 7,
        "DOCUMENT_START": 16,
        "UNIT": 17,
        "WARNING": 18,
        "PROGRESS": 19,
        "RESULT": 20,
        "ERROR": 21,
        "DONE": 22,
    }


@pytest.mark.parametrize(
    ("payload", "text"),
    [
        ({"b": 1, "a": [1.0, True, None]}, '{"b":1,"a":[1.0,true,null]}'),
        ({"t": "é\u2028"}, '{"t":"é\u2028"}'),
        ({"t": '"\\\b\f\n\r\t\x01\x1f\x7f'}, '{"t":"\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\x7f"}'),
        ({"n": [math.nan, math.inf, -math.inf, 0.1]}, '{"n":[NaN,Infinity,-Infinity,0.1]}'),
    ],
)
def test_payload_text(payload: dict[str, Any], text: str) -> None:
    data = encode_frame(ProtocolFrame(FrameType.UNIT, ZERO, payload))
    assert data[32:] == text.encode("utf-8")
    assert struct.unpack(">I", data[28:32])[0] == len(text.encode("utf-8"))


def test_payload_limit_counts_payload_bytes_only() -> None:
    payload = {"t": "é" * 10}  # 8 bytes of JSON around 20 bytes of UTF-8
    frame = ProtocolFrame(FrameType.UNIT, ZERO, payload)
    assert len(encode_frame(frame, 28)) == 32 + 28
    with pytest.raises(
        OfficeProtocolError, match="^Office protocol frame exceeds max_frame_bytes$"
    ):
        encode_frame(frame, 27)


def test_flags() -> None:
    data = encode_frame(ProtocolFrame(FrameType.DONE, ZERO, {}, required=False))
    assert data[10:12] == b"\x00\x00"
    assert decode_frame(header(flags=0xFFFE) + b"{}").required is False
    assert decode_frame(header(flags=0x0001) + b"{}").required is True


def test_minor_is_passed_on() -> None:
    frame = decode_frame(header(minor=9, kind=99) + b"{}")
    assert (frame.major, frame.minor, frame.frame_type, frame.payload) == (1, 9, 99, {})


@pytest.mark.parametrize(
    ("data", "limit", "message"),
    [
        (bytes(31), LIMIT, "Office protocol frame is truncated"),
        (header(magic=b"VEM2", major=2) + b"{}", LIMIT, "Invalid Office protocol frame magic"),
        (header(major=2) + b"{}", LIMIT, "Unsupported Office protocol major version: 2"),
        (header(major=0) + b"{}", LIMIT, "Unsupported Office protocol major version: 0"),
        (header(length=11), 10, "Office protocol frame exceeds max_frame_bytes"),
        (header() + b"{} ", LIMIT, "Office protocol payload length mismatch"),
        (header(length=3) + b"{}", LIMIT, "Office protocol payload length mismatch"),
        (header() + b"[]", LIMIT, "Office protocol payload must be an object"),
        (header(length=1) + b"7", LIMIT, "Office protocol payload must be an object"),
    ],
)
def test_decode_refusals(data: bytes, limit: int, message: str) -> None:
    with pytest.raises(OfficeProtocolError) as caught:
        decode_frame(data, limit)
    assert str(caught.value) == message


@pytest.mark.parametrize("payload", [b"", b"{", b"\xff\xfe"])
def test_undecodable_payload_is_the_decoders_error(payload: bytes) -> None:
    with pytest.raises(ValueError) as caught:
        decode_frame(header(length=len(payload)) + payload)
    assert not isinstance(caught.value, OfficeProtocolError)


def test_frame_is_an_immutable_record_compared_by_value() -> None:
    frame = ProtocolFrame(FrameType.UNIT, ZERO, {"required": {}})
    assert (frame.required, frame.major, frame.minor) == (True, 1, 0)
    same = ProtocolFrame(
        frame_type=FrameType.UNIT, request_id=ZERO, payload={"required": {}}, required=True
    )
    assert frame == same and frame != ProtocolFrame(FrameType.UNIT, ZERO, {}, minor=1)
    assert frame != (FrameType.UNIT, ZERO, {"required": {}}, True, 1, 0)
    for field in ("frame_type", "request_id", "payload", "required", "major", "minor"):
        with pytest.raises(AttributeError):
            setattr(frame, field, getattr(frame, field))
        with pytest.raises(AttributeError):
            delattr(frame, field)
    assert repr(frame) == (
        "ProtocolFrame(frame_type=17, request_id=UUID('00000000-0000-0000-0000-000000000000'), "
        "payload={'required': {}}, required=True, major=1, minor=0)"
    )


def test_round_trip() -> None:
    payload = {"required": {"a": [1, -2, 2.5, "ü", None, False, {"k": []}]}, "optional": {}}
    frame = ProtocolFrame(65535, uuid.uuid4(), payload, required=False, minor=65535)
    assert decode_frame(encode_frame(frame)) == frame


@pytest.mark.parametrize(
    "frame",
    [
        ProtocolFrame(65536, ZERO, {}),
        ProtocolFrame(1, ZERO, {}, minor=-1),
        ProtocolFrame(1, ZERO, {"t": "\ud800"}),
        ProtocolFrame(1, ZERO, {"t": object()}),
    ],
)
def test_unencodable_frames_fail_in_the_host(frame: ProtocolFrame) -> None:
    with pytest.raises((struct.error, UnicodeEncodeError, TypeError)):
        encode_frame(frame)


# --- Unit payloads ------------------------------------------------------------------------


@pytest.mark.parametrize(
    ("data", "locale", "target"),
    [
        (Data(source="s"), "de", ""),
        (Data(source="s", targets={"de": TargetData(text="Hallo")}), "de", "Hallo"),
        (Data(source="s", target="own", targets={"de": TargetData(text=None)}), "de", ""),
        (Data(source="s", target="own", targets={"": TargetData(text="x")}), "", "own"),
        (Data(source="s", target="own"), None, "own"),
        (Data(source="s", target="own"), "fr", "own"),
    ],
)
def test_data_to_unit_payload(data: Data, locale: str | None, target: str) -> None:
    data.extensions["k"] = "v"
    payload = data_to_unit_payload("u1", data, locale)
    assert payload == {
        "required": {"unit_id": "u1", "source": "s", "target": target},
        "optional": {"target_locale": locale, "extensions": {"k": "v"}},
    }
    assert payload["optional"]["extensions"] is data.extensions
    assert list(payload["required"]) == ["unit_id", "source", "target"]


@pytest.mark.parametrize(
    ("payload", "unit_id", "source", "target", "status", "extensions"),
    [
        ({"required": {}}, "", "", None, TranslationStatus.UNKNOWN, {}),
        (
            {"required": {"unit_id": None, "source": "ab", "target": 5, "status": "translated"}},
            "None",
            "ab",
            "5",
            TranslationStatus.TRANSLATED,
            {},
        ),
        (
            {"required": {"unit_id": 7}, "optional": None},
            "7",
            "",
            None,
            TranslationStatus.UNKNOWN,
            {},
        ),
        (
            {"required": {"source": True}, "optional": {"extensions": {"n": 3, "s": "x"}}},
            "",
            "True",
            None,
            TranslationStatus.UNKNOWN,
            {"n": "3", "s": "x"},
        ),
        (
            {"required": {}, "optional": {"extensions": [1]}},
            "",
            "",
            None,
            TranslationStatus.UNKNOWN,
            {},
        ),
    ],
)
def test_unit_payload_to_data(
    payload: dict[str, Any],
    unit_id: str,
    source: str,
    target: str | None,
    status: TranslationStatus,
    extensions: dict[str, str],
) -> None:
    got_id, data = unit_payload_to_data(payload)
    assert (got_id, data.source, data.target, data.status, data.extensions) == (
        unit_id,
        source,
        target,
        status,
        extensions,
    )
    if source:
        assert data.tags == Tags(source_parts=[TextPart(source)])
    else:
        assert data.tags is None


@pytest.mark.parametrize("payload", [{}, {"required": None}, {"required": [1]}])
def test_unit_payload_without_required_object(payload: dict[str, Any]) -> None:
    with pytest.raises(
        OfficeProtocolError, match="^Office unit payload is missing required fields$"
    ):
        unit_payload_to_data(payload)


def test_unit_payload_with_unknown_status_is_refused_naming_it() -> None:
    with pytest.raises(
        OfficeProtocolError, match="^Office unit payload status is not a translation status: done$"
    ):
        unit_payload_to_data({"required": {"status": "done"}})


def test_target_tags_from_data() -> None:
    own = TargetTags(parts=[TextPart("x")])
    data = Data(source="s", targets={"de": TargetData(text="t", tags=own)})
    assert target_tags_from_data(data, "de") is own
    data.targets["fr"] = TargetData(text="t")
    assert target_tags_from_data(data, "fr") is None
    tags = Tags(target_tag_map={"1": None}, target_parts=[])  # type: ignore[dict-item]
    assert target_tags_from_data(Data(source="s", tags=tags), None) is None
    parts = [TextPart("y")]
    tags = Tags(target_parts=parts)
    built = target_tags_from_data(Data(source="s", tags=tags), "")
    assert built is not None and built.parts is parts and built.tag_map is tags.target_tag_map


def test_encoded_unit_payload_reads_back() -> None:
    payload = data_to_unit_payload("u", Data(source="é", target="t", extensions={"a": "b"}))
    frame = decode_frame(encode_frame(ProtocolFrame(FrameType.UNIT, ZERO, payload)))
    unit_id, data = unit_payload_to_data(frame.payload)
    assert (unit_id, data.source, data.target, data.extensions) == ("u", "é", "t", {"a": "b"})
    assert json.loads(encode_frame(ProtocolFrame(1, ZERO, payload))[32:]) == payload
