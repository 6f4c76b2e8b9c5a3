"""What DOCX and PPTX calls take and return: the source and sink types, the export result
with its warnings, and the description of the Office worker runtime."""

from __future__ import annotations

from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, BinaryIO, TypeAlias

__all__ = [
    "DocumentSink",
    "DocumentSource",
    "OfficeExportResult",
    "OfficeRuntimeInfo",
    "OfficeWarning",
]

# A package by its path, by its bytes, or as a readable binary stream.
DocumentSource: TypeAlias = str | Path | bytes | BinaryIO
# An output by its path or as a writable binary stream.
DocumentSink: TypeAlias = str | Path | BinaryIO


@dataclass(frozen=True, slots=True)
class OfficeWarning:
    """One non-fatal finding of an export."""

    code: str
    message: str
    unit_id: str | None = None
    part: str | None = None
    extensions: dict[str, str] = field(default_factory=dict)


@dataclass(frozen=True, slots=True)
class OfficeExportResult:
    """The outcome of one export call. `output_path` is a path, the output directory of a
    per-locale export, or None for a stream output; it is kept as given."""

    output_path: Any
    units_written: int
    warnings: tuple[OfficeWarning, ...] = ()
    source_fingerprint: str = ""
    output_bytes: int = 0


@dataclass(frozen=True, slots=True)
class OfficeRuntimeInfo:
    """The Office worker in use, as its runtime metadata records it."""

    worker_version: str
    protocol_major: int
    protocol_minor: int
    rid: str = ""
    build_commit: str = ""
    openxml_sdk_version: str = ""
    sha256: str = ""
