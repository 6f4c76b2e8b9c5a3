"""What Office worker runtime is installed: its metadata, and the client's protocol version."""

from __future__ import annotations

import importlib
import importlib.resources
import json
from typing import Any, Final

from vemra.office.errors import OfficeProtocolVersionError, OfficeRuntimeUnavailable
from vemra.office.models import OfficeRuntimeInfo

__all__ = ["PROTOCOL_MAJOR", "PROTOCOL_MINOR", "PYTHON_FALLBACK_RUNTIME", "load_runtime_info"]

PROTOCOL_MAJOR: Final = 1
PROTOCOL_MINOR: Final = 0
PYTHON_FALLBACK_RUNTIME: Final = OfficeRuntimeInfo(
    worker_version="python-fallback", protocol_major=PROTOCOL_MAJOR, protocol_minor=PROTOCOL_MINOR
)

_RUNTIME_PACKAGE: Final = "vemra_office_runtime"
_RUNTIME_METADATA: Final = "runtime.json"


def _load_runtime_json(package: str) -> dict[str, Any]:
    try:
        text = importlib.resources.files(package).joinpath(_RUNTIME_METADATA).read_text("utf-8")
    except FileNotFoundError:
        raise OfficeRuntimeUnavailable("Office runtime metadata is missing") from None
    value = json.loads(text)
    if not isinstance(value, dict):
        raise OfficeRuntimeUnavailable("Office runtime metadata must be a JSON object")
    return value


def _metadata_text(metadata: dict[str, Any], key: str) -> str:
    return str(metadata[key]) if key in metadata else ""


def _metadata_int(metadata: dict[str, Any], key: str) -> int:
    """A JSON integer (a boolean counting as one) as it is, a string read as a base-10
    integer, anything else 0."""
    value = metadata.get(key)
    if isinstance(value, int):
        return int(value)
    if isinstance(value, str):
        return int(value, 10)
    return 0


def load_runtime_info() -> OfficeRuntimeInfo:
    """The installed runtime's record, or the fallback record when none is installed.
    Nothing is cached: the metadata is read again at every call."""
    try:
        importlib.import_module(_RUNTIME_PACKAGE)
    except ModuleNotFoundError:
        return PYTHON_FALLBACK_RUNTIME
    metadata = _load_runtime_json(_RUNTIME_PACKAGE)
    info = OfficeRuntimeInfo(
        worker_version=_metadata_text(metadata, "worker_version"),
        protocol_major=_metadata_int(metadata, "protocol_major"),
        protocol_minor=_metadata_int(metadata, "protocol_minor"),
        rid=_metadata_text(metadata, "rid"),
        build_commit=_metadata_text(metadata, "build_commit"),
        openxml_sdk_version=_metadata_text(metadata, "openxml_sdk_version"),
        sha256=_metadata_text(metadata, "sha256"),
    )
    if info.protocol_major != PROTOCOL_MAJOR:
        raise OfficeProtocolVersionError(
            f"Office runtime protocol {info.protocol_major}.{info.protocol_minor}"
            f" is incompatible with client protocol {PROTOCOL_MAJOR}.{PROTOCOL_MINOR}"
        )
    return info
