"""The wire format of the Office worker: one frame is a 32-byte header and a compact UTF-8
JSON object, in both directions; and the mapping between unit payloads and `Data`.

Everything here is pure: no state, no I/O, usable from any thread.
"""

from __future__ import annotations

import json
import struct
import uuid
from typing import Any, Final, final

from vemra.data.structure import Data, Tags, TargetTags, TextPart, TranslationStatus
from vemra.office.errors import OfficeProtocolError
from vemra.office.runtime import PROTOCOL_MAJOR, PROTOCOL_MINOR
from vemra.parsers.interchange import NATIVE_STATUSES
from vemra.parsers.projection import ExtractItem

__all__ = [
    "HEADER",
    "MAGIC",
    "FrameType",
    "ProtocolFrame",
    "data_to_unit_payload",
    "decode_frame",
    "encode_frame",
    "target_tags_from_data",
    "unit_payload_to_data",
]

MAGIC: Final = b"VEM1"
# magic, major, minor, frame type, flags, request id, payload length; big-endian, no padding.
HEADER: Final = struct.Struct(">4sHHHH16sI")
_DEFAULT_MAX_FRAME_BYTES: Final = 16777216
_FLAG_REQUIRED: Final = 1

_FRAME_TOO_LARGE: Final = "Office protocol frame exceeds max_frame_bytes"


class FrameType:
    """The frame-type codes; frames carry them as plain integers."""

    HELLO: Final = 1
    READY: Final = 2
    EXTRACT_REQUEST: Final = 3
    REINSERT_REQUEST: Final = 4
    TRANSLATION_UNIT: Final = 5
    TRANSLATION_END: Final = 6
    CANCEL: Final = 7
    DOCUMENT_START: Final = 16
    UNIT: Final = 17
    WARNING: Final = 18
    PROGRESS: Final = 19
    RESULT: Final = 20
    ERROR: Final = 21
    DONE: Final = 22


@final
class ProtocolFrame:
    """One decoded frame. Frames this system builds keep the defaults of the last three.

    An immutable record compared by value: a compiled class of read-only properties, since a
    frozen dataclass is made by an interpreted constructor, once for every unit on both sides
    of the pipe."""

    _frame_type: int
    _request_id: uuid.UUID
    _payload: dict[str, Any]
    _required: bool
    _major: int
    _minor: int

    def __init__(
        self,
        frame_type: int,
        request_id: uuid.UUID,
        payload: dict[str, Any],
        required: bool = True,
        major: int = PROTOCOL_MAJOR,
        minor: int = PROTOCOL_MINOR,
    ) -> None:
        self._frame_type = frame_type
        self._request_id = request_id
        self._payload = payload
        self._required = required
        self._major = major
        self._minor = minor

    @property
    def frame_type(self) -> int:
        return self._frame_type

    @property
    def request_id(self) -> uuid.UUID:
        return self._request_id

    @property
    def payload(self) -> dict[str, Any]:
        return self._payload

    @property
    def required(self) -> bool:
        return self._required

    @property
    def major(self) -> int:
        return self._major

    @property
    def minor(self) -> int:
        return self._minor

    def _fields(self) -> tuple[int, uuid.UUID, dict[str, Any], bool, int, int]:
        return (
            self._frame_type,
            self._request_id,
            self._payload,
            self._required,
            self._major,
            self._minor,
        )

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, ProtocolFrame):
            return NotImplemented
        return self._fields() == other._fields()

    def __repr__(self) -> str:
        return (
            f"ProtocolFrame(frame_type={self._frame_type!r}, request_id={self._request_id!r}, "
            f"payload={self._payload!r}, required={self._required!r}, major={self._major!r}, "
            f"minor={self._minor!r})"
        )


# No blanks, members in insertion order, raw UTF-8; only quotes, backslashes and control
# characters are escaped (lower-case \u00xx), and non-finite numbers are bare words. One
# encoder for every frame: `json.dumps` with these arguments builds a new one per call, and
# encoding keeps no state in it.
_PAYLOAD_ENCODER: Final = json.JSONEncoder(separators=(",", ":"), ensure_ascii=False)


def _payload_bytes(payload: dict[str, Any]) -> bytes:
    return _PAYLOAD_ENCODER.encode(payload).encode("utf-8")


def encode_frame(frame: ProtocolFrame, max_frame_bytes: int = _DEFAULT_MAX_FRAME_BYTES) -> bytes:
    """The header and payload of one frame; the limit counts payload bytes only."""
    payload = _payload_bytes(frame.payload)
    if len(payload) > max_frame_bytes:
        raise OfficeProtocolError(_FRAME_TOO_LARGE)
    flags = _FLAG_REQUIRED if frame.required else 0
    header = HEADER.pack(
        MAGIC,
        frame.major,
        frame.minor,
        frame.frame_type,
        flags,
        frame.request_id.bytes,
        len(payload),
    )
    return header + payload


def _checked_header(header: bytes, max_frame_bytes: int) -> tuple[int, int, int, int, bytes, int]:
    """The unpacked fields of a 32-byte header that passed the magic, major and limit checks;
    the pipe reader runs them before it reads any payload."""
    magic, major, minor, frame_type, flags, request_id, length = HEADER.unpack(header)
    if magic != MAGIC:
        raise OfficeProtocolError("Invalid Office protocol frame magic")
    if major != PROTOCOL_MAJOR:
        raise OfficeProtocolError(f"Unsupported Office protocol major version: {major}")
    if length > max_frame_bytes:
        raise OfficeProtocolError(_FRAME_TOO_LARGE)
    return (major, minor, frame_type, flags, request_id, length)


def decode_frame(data: bytes, max_frame_bytes: int = _DEFAULT_MAX_FRAME_BYTES) -> ProtocolFrame:
    """One whole frame, header and payload, nothing more. Invalid UTF-8 or JSON text reaches
    the caller as the decoder's own `ValueError`."""
    if len(data) < HEADER.size:
        raise OfficeProtocolError("Office protocol frame is truncated")
    header = _checked_header(data[: HEADER.size], max_frame_bytes)
    return _frame_from_parts(header, data[HEADER.size :])


def _refuse_constant(name: str) -> object:
    raise ValueError(name + " is not a JSON number")


# The worker's payloads are read as JSON is written down: the host's reader would also take
# NaN and the infinities, which no JSON text holds (a unit id of NaN read as "nan").
_WORKER_PAYLOAD_DECODER: Final = json.JSONDecoder(parse_constant=_refuse_constant)


def _worker_payload(payload_data: bytes) -> object:
    """The decoded payload of a frame from the worker; text that is not UTF-8 JSON is the
    worker's fault, refused as such."""
    try:
        text = payload_data.decode("utf-8")
    except UnicodeDecodeError as error:
        raise OfficeProtocolError(
            "Office worker frame payload is not UTF-8: " + str(error)
        ) from None
    try:
        return _WORKER_PAYLOAD_DECODER.decode(text)
    except ValueError as error:
        raise OfficeProtocolError(
            "Office worker frame payload is not JSON: " + str(error)
        ) from None


def _frame_from_parts(
    header: tuple[int, int, int, int, bytes, int], payload_data: bytes, *, worker: bool = False
) -> ProtocolFrame:
    """The frame of a header that passed `_checked_header` and the payload bytes after it:
    a pipe reader holds the two apart and need not join them. `worker`: the frame comes
    from the worker, whose undecodable payload is an Office error; otherwise the decoder's
    own `ValueError` reaches the caller."""
    major, minor, frame_type, flags, request_id, length = header
    if len(payload_data) != length:
        raise OfficeProtocolError("Office protocol payload length mismatch")
    if worker:
        payload = _worker_payload(payload_data)
    else:
        payload = json.loads(payload_data.decode("utf-8"))
    if not isinstance(payload, dict):
        raise OfficeProtocolError("Office protocol payload must be an object")
    return ProtocolFrame(
        frame_type=frame_type,
        request_id=uuid.UUID(bytes=request_id),
        payload=payload,
        required=bool(flags & _FLAG_REQUIRED),
        major=major,
        minor=minor,
    )


# --- Unit payloads ------------------------------------------------------------------------


def _selected_target(data: Data, target_locale: str | None) -> str | None:
    # The legacy target, unless the unit holds a translation for the requested locale.
    if target_locale and target_locale in data.targets:
        return data.targets[target_locale].text
    return data.target


def data_to_unit_payload(
    unit_id: str, data: Data, target_locale: str | None = None
) -> dict[str, Any]:
    """The TRANSLATION_UNIT payload of one unit; an absent translation is the empty string."""
    target = _selected_target(data, target_locale)
    return {
        "required": {"unit_id": unit_id, "source": data.source, "target": target or ""},
        "optional": {"target_locale": target_locale, "extensions": data.extensions},
    }


def unit_payload_to_data(payload: dict[str, Any]) -> ExtractItem:
    """The (unit id, `Data`) pair of one UNIT payload; a status that is no status value is
    refused, naming it."""
    required = payload.get("required")
    optional = payload.get("optional", {})
    if not isinstance(required, dict):
        raise OfficeProtocolError("Office unit payload is missing required fields")
    if not isinstance(optional, dict):
        optional = {}
    unit_id = str(required.get("unit_id", ""))
    source = str(required.get("source", ""))
    raw_target = required.get("target")
    target = None if raw_target is None else str(raw_target)
    status = str(required.get("status", TranslationStatus.UNKNOWN.value))
    extensions: dict[str, Any] = {}
    raw_extensions = optional.get("extensions")
    if isinstance(raw_extensions, dict):
        extensions = {key: str(value) for key, value in raw_extensions.items()}
    tags = Tags(source_parts=[TextPart(source)]) if source else None
    # Looked up by value without the enumeration's interpreted call.
    member = NATIVE_STATUSES.get(status)
    if member is None:
        raise OfficeProtocolError(
            "Office unit payload status is not a translation status: " + status
        )
    data = Data(source=source, target=target, tags=tags, status=member, extensions=extensions)
    return (unit_id, data)


def target_tags_from_data(data: Data, target_locale: str | None) -> TargetTags | None:
    """The inline tags of the translation `data_to_unit_payload` would send; the unit's own
    target tags are handed out as they are, not copied."""
    if target_locale and target_locale in data.targets:
        return data.targets[target_locale].tags
    if data.tags is None or not data.tags.target_parts:
        return None
    return TargetTags(data.tags.target_tag_map, data.tags.target_parts)
