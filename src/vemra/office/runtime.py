"""What Office worker runtime is installed: its metadata, and the client's protocol version."""

from __future__ import annotations

import hashlib
import importlib
import importlib.resources
import json
import os
from pathlib import Path
from typing import Any, Final

from vemra.office.errors import OfficeProtocolVersionError, OfficeRuntimeUnavailable
from vemra.office.models import OfficeRuntimeInfo

__all__ = [
    "PROTOCOL_MAJOR",
    "PROTOCOL_MINOR",
    "PYTHON_FALLBACK_RUNTIME",
    "executable_path",
    "load_runtime_info",
    "validate_executable_digest",
]

PROTOCOL_MAJOR: Final = 1
PROTOCOL_MINOR: Final = 0
PYTHON_FALLBACK_RUNTIME: Final = OfficeRuntimeInfo(
    worker_version="python-fallback", protocol_major=PROTOCOL_MAJOR, protocol_minor=PROTOCOL_MINOR
)

_RUNTIME_MODULE: Final = "vemra_office_runtime"
_RUNTIME_METADATA: Final = "runtime.json"
_WORKER_ENVIRONMENT: Final = "VEMRA_OFFICE_WORKER"
_NOT_FOUND: Final = "Office worker executable not found: "
# The executable is hashed in reads of this size, so memory stays bounded.
_DIGEST_READ_BYTES: Final = 1048576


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


def _int_value(value: object) -> int:
    """A JSON integer (a boolean counting as one) as it is, a string read as a base-10
    integer (a string that is none fails with `int`'s own `ValueError`), anything else 0.
    The worker client reads the counts of its payloads with it too."""
    if isinstance(value, int):
        return int(value)
    if isinstance(value, str):
        return int(value, 10)
    return 0


def _metadata_int(metadata: dict[str, Any], key: str) -> int:
    return _int_value(metadata.get(key))


def load_runtime_info() -> OfficeRuntimeInfo:
    """The installed runtime's record, or the fallback record when none is installed.
    Nothing is cached: the metadata is read again at every call."""
    try:
        importlib.import_module(_RUNTIME_MODULE)
    except ModuleNotFoundError:
        return PYTHON_FALLBACK_RUNTIME
    metadata = _load_runtime_json(_RUNTIME_MODULE)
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


def _executable_name() -> str:
    """The worker executable's file name on this operating system."""
    return "vemra-office.exe" if os.name == "nt" else "vemra-office"


def executable_path() -> Path:
    """The worker executable: `VEMRA_OFFICE_WORKER` as written when set (no fall-back to the
    runtime package), else the runtime package's own. Nothing is cached."""
    override = os.environ.get(_WORKER_ENVIRONMENT, "")
    if override:
        path = Path(override)
        if not path.exists():
            raise OfficeRuntimeUnavailable(_NOT_FOUND + str(path))
        return path
    try:
        package = importlib.import_module(_RUNTIME_MODULE)
    except ModuleNotFoundError:
        raise OfficeRuntimeUnavailable(
            "Install vemra-python[office] to use the external Office worker runtime."
        ) from None
    locate = getattr(package, "executable_path", None)
    if locate is not None:
        return Path(locate())
    resource = importlib.resources.files(_RUNTIME_MODULE).joinpath("bin", _executable_name())
    with importlib.resources.as_file(resource) as located:
        path = Path(located)
    if not path.exists():
        raise OfficeRuntimeUnavailable(_NOT_FOUND + str(path))
    return path


def validate_executable_digest(path: Path, expected_sha256: str) -> None:
    """Refuses an executable whose SHA-256 digest is not the recorded one; an empty record
    means that nothing is compared and the file is not opened."""
    if not expected_sha256:
        return
    digest = hashlib.sha256()
    with open(path, "rb") as handle:
        while chunk := handle.read(_DIGEST_READ_BYTES):
            digest.update(chunk)
    if digest.hexdigest() != expected_sha256.lower():
        raise OfficeRuntimeUnavailable("Office worker executable digest mismatch")
