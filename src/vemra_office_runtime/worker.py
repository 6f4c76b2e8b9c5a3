"""The project's stand-in Office worker: it speaks the worker protocol on descriptors 0 and 1
and serves every request with the in-process Office reader and writer.

It answers HELLO with READY once, then serves requests one after the other until its input
ends, and exits with status 0 then. A failure of a request becomes one ERROR frame with the
in-process message; a frame it cannot read ends it with a message on stderr and status 2. It
never writes a frame outside a request, and checks every frame it sends against the
request's `max_frame_bytes`.

Run as a program it serves; `python -m vemra_office_runtime.worker --install` writes its
launcher `bin/vemra-office` and the metadata `runtime.json` (with the launcher's digest) into
the installed package. This module stays interpreted: it is a program, not part of the core
library.
"""

from __future__ import annotations

import hashlib
import json
import os
import sys
import uuid
from dataclasses import fields
from pathlib import Path
from typing import Any, BinaryIO, Final

from vemra.data.structure import Data
from vemra.office import backend
from vemra.office.errors import OfficeUnsupportedPackageError
from vemra.office.options import (
    ExtraTranslationPolicy,
    MissingTranslationPolicy,
    OfficeExportOptions,
    OfficeImportOptions,
)
from vemra.office.protocol import (
    HEADER,
    FrameType,
    ProtocolFrame,
    _checked_header,
    _frame_from_parts,
    encode_frame,
)

_BACKEND_ENVIRONMENT: Final = "VEMRA_OFFICE_BACKEND"
_FORMATS: Final = ("docx", "pptx")
# Frames of one answer are written in batches of about this size: one write for many units.
_OUTPUT_BUFFER_BYTES: Final = 65536
# Request frames come before any options are known: they are read under the default limit.
_REQUEST_FRAME_BYTES: Final = OfficeImportOptions().max_frame_bytes
# Option fields the client keeps to itself: they stay at their defaults here.
_CLIENT_SIDE_OPTIONS: Final = frozenset(
    {"timeout_seconds", "startup_timeout_seconds", "idle_timeout_seconds", "validation_mode"}
)
_POLICIES: Final[dict[str, Any]] = {
    "missing_translation_policy": MissingTranslationPolicy,
    "extra_translation_policy": ExtraTranslationPolicy,
}


class _InputEnded(Exception):
    """The client closed the worker's input."""


class _Channel:
    """Frames on the two descriptors, read and written whole."""

    def __init__(self, reader: BinaryIO, writer: BinaryIO) -> None:
        self._reader = reader
        self._writer = writer
        self._output = bytearray()

    def _read_exact(self, length: int, *, at_boundary: bool) -> bytes:
        chunks: list[bytes] = []
        remaining = length
        while remaining > 0:
            chunk = self._reader.read(remaining)
            if not chunk:
                if at_boundary and remaining == length:
                    raise _InputEnded
                raise ValueError("Office worker input ended inside a frame")
            chunks.append(chunk)
            remaining -= len(chunk)
        return b"".join(chunks)

    def read(self, max_frame_bytes: int) -> ProtocolFrame:
        header = self._read_exact(HEADER.size, at_boundary=True)
        fields = _checked_header(header, max_frame_bytes)
        return _frame_from_parts(fields, self._read_exact(fields[5], at_boundary=False))

    def write(self, frame: ProtocolFrame, max_frame_bytes: int) -> None:
        """Queues one frame; the queue goes out when it holds `_OUTPUT_BUFFER_BYTES` and
        whenever an answer is complete, so the client never waits for a frame sent."""
        self._output += encode_frame(frame, max_frame_bytes)
        if len(self._output) >= _OUTPUT_BUFFER_BYTES:
            self.flush()

    def flush(self) -> None:
        data = memoryview(self._output)
        while data:
            written = self._writer.write(data)
            data = data[written:]
        self._writer.flush()
        data.release()
        self._output.clear()


def _options(values: object, export: bool) -> OfficeImportOptions:
    """The request's options; every field the client does not send keeps its default, and a
    value of the wrong type fails as the options record refuses it."""
    if not isinstance(values, dict):
        raise TypeError("Office worker request options must be an object")
    kind = OfficeExportOptions if export else OfficeImportOptions
    arguments: dict[str, Any] = {}
    for item in fields(kind):
        if item.name in _CLIENT_SIDE_OPTIONS or item.name not in values:
            continue
        value = values[item.name]
        policy = _POLICIES.get(item.name)
        arguments[item.name] = value if policy is None else policy(value)
    return kind(**arguments)


def _request_fields(frame: ProtocolFrame, export: bool) -> tuple[str, Path, OfficeImportOptions]:
    required = frame.payload.get("required")
    if not isinstance(required, dict):
        raise TypeError("Office worker request is missing its required object")
    file_format = required.get("format")
    if file_format not in _FORMATS:
        raise OfficeUnsupportedPackageError("Unsupported Office format: " + str(file_format))
    return (
        str(file_format),
        Path(str(required.get("source_path"))),
        _options(required.get("options"), export),
    )


class _Worker:
    def __init__(self, channel: _Channel) -> None:
        self._channel = channel
        self._ready = False

    def _send(
        self, frame_type: int, request_id: uuid.UUID, payload: dict[str, Any], limit: int
    ) -> None:
        self._channel.write(ProtocolFrame(frame_type, request_id, payload), limit)

    def serve(self) -> None:
        while True:
            try:
                frame = self._channel.read(_REQUEST_FRAME_BYTES)
            except _InputEnded:
                return
            if frame.frame_type == FrameType.HELLO and not self._ready:
                self._ready = True
                self._send(FrameType.READY, frame.request_id, _ready_payload(), 1024)
                self._channel.flush()
                continue
            if not self._ready:
                raise ValueError(f"Office worker expected HELLO, got frame {frame.frame_type}")
            if frame.frame_type == FrameType.EXTRACT_REQUEST:
                self._answer(frame, self._extract)
            elif frame.frame_type == FrameType.REINSERT_REQUEST:
                self._answer(frame, self._reinsert)
            else:
                raise ValueError(f"Office worker cannot serve frame {frame.frame_type}")
            self._channel.flush()

    def _answer(self, frame: ProtocolFrame, serve: Any) -> None:
        # The failure of a request is answered with the limit of the default options: the
        # request's own may be what failed.
        try:
            serve(frame)
        except Exception as error:
            message = str(error) or type(error).__name__
            payload = {"required": {"message": message, "code": type(error).__name__}}
            self._send(FrameType.ERROR, frame.request_id, payload, _REQUEST_FRAME_BYTES)

    def _extract(self, frame: ProtocolFrame) -> None:
        file_format, source, options = _request_fields(frame, export=False)
        limit = options.max_frame_bytes
        fingerprint = backend._sha256_file(source, options.max_compressed_bytes, None)
        # Everything is sent in one pass; a failure midway ends the answer with ERROR.
        self._send(
            FrameType.DOCUMENT_START,
            frame.request_id,
            {"required": {"source_fingerprint": fingerprint}},
            limit,
        )
        for unit in backend._iter_extract_units(source, file_format, fingerprint, options):
            data = unit.data
            payload = {
                "required": {
                    "unit_id": unit.unit_id,
                    "source": data.source,
                    "target": data.target,
                    "status": data.status.value,
                },
                "optional": {"extensions": data.extensions},
            }
            self._send(FrameType.UNIT, frame.request_id, payload, limit)
        self._send(FrameType.DONE, frame.request_id, {"required": {}}, limit)

    def _reinsert(self, frame: ProtocolFrame) -> None:
        # Every translation is read before anything is written: the client does not read
        # while it sends.
        translations: list[tuple[str, Data]] = []
        failure: Exception | None = None
        limit = _REQUEST_FRAME_BYTES
        try:
            file_format, source, options = _request_fields(frame, export=True)
            limit = options.max_frame_bytes
        except Exception as error:
            failure = error
        while True:
            unit = self._channel.read(limit)
            if unit.request_id != frame.request_id:
                raise ValueError("Office worker request ID mismatch")
            if unit.frame_type == FrameType.TRANSLATION_END:
                break
            if unit.frame_type != FrameType.TRANSLATION_UNIT:
                raise ValueError(f"Office worker cannot serve frame {unit.frame_type}")
            if failure is None:
                required = unit.payload.get("required", {})
                translations.append(
                    (
                        str(required.get("unit_id", "")),
                        Data(
                            source=str(required.get("source", "")),
                            target=str(required.get("target", "")),
                        ),
                    )
                )
        if failure is not None:
            raise failure
        assert isinstance(options, OfficeExportOptions)
        output = Path(str(frame.payload["required"].get("output_path")))
        rewrite = getattr(backend, "_rewrite_package", None)
        spool_class = getattr(backend, "_TranslationSpool", None)
        if rewrite is None or spool_class is None:
            raise RuntimeError("Office reinsertion is not available in this build")
        fingerprint = backend._sha256_file(source, options.max_compressed_bytes, None)
        spool = spool_class(translations, None, options, None)
        try:
            warnings, units_written = rewrite(source, output, file_format, spool, options, None)
        finally:
            spool.close()
        for warning in warnings:
            payload = {
                "required": {"code": warning.code, "message": warning.message},
                "optional": {
                    "unit_id": warning.unit_id,
                    "part": warning.part,
                    "extensions": warning.extensions,
                },
            }
            self._send(FrameType.WARNING, frame.request_id, payload, limit)
        result = {
            "required": {
                "units_written": units_written,
                "source_fingerprint": fingerprint,
                "output_bytes": output.stat().st_size,
            }
        }
        self._send(FrameType.RESULT, frame.request_id, result, limit)
        self._send(FrameType.DONE, frame.request_id, {"required": {}}, limit)


def _ready_payload() -> dict[str, Any]:
    from vemra.office.runtime import PROTOCOL_MAJOR, PROTOCOL_MINOR

    return {
        "required": {
            "worker": "vemra-standin",
            "protocol_major": PROTOCOL_MAJOR,
            "protocol_minor": PROTOCOL_MINOR,
        },
        "optional": {},
    }


def main() -> int:
    # The stand-in itself always reads and writes in-process (its launcher says so first,
    # before anything of vemra is imported; importing this module changes nothing).
    os.environ[_BACKEND_ENVIRONMENT] = "python"
    reader = open(0, "rb", buffering=0, closefd=False)
    writer = open(1, "wb", buffering=0, closefd=False)
    try:
        _Worker(_Channel(reader, writer)).serve()
    except Exception as error:
        sys.stderr.write(f"vemra-office: {type(error).__name__}: {error}\n")
        return 2
    return 0


# --- Installation -------------------------------------------------------------------------


def launcher_text(interpreter: str) -> str:
    """The worker executable: the interpreter itself runs the stand-in, so the started
    process is the worker and a termination request reaches it."""
    return (
        f"#!{interpreter}\n"
        "import os\n"
        f"os.environ[{_BACKEND_ENVIRONMENT!r}] = 'python'\n"
        "import sys\n"
        "from vemra_office_runtime.worker import main\n"
        "sys.exit(main())\n"
    )


def install(package_directory: Path, interpreter: str) -> Path:
    """Writes `bin/vemra-office` and `runtime.json` with its digest into an installed
    runtime package; returns the executable's path."""
    from importlib.metadata import version

    from vemra_office_runtime import _executable_name

    executable = package_directory / "bin" / _executable_name()
    executable.parent.mkdir(exist_ok=True)
    executable.write_text(launcher_text(interpreter), encoding="utf-8")
    executable.chmod(0o755)
    metadata = {
        "worker_version": "vemra-standin-" + version("vemra"),
        "protocol_major": 1,
        "protocol_minor": 0,
        "rid": "",
        "build_commit": "",
        "openxml_sdk_version": "",
        "sha256": hashlib.sha256(executable.read_bytes()).hexdigest(),
    }
    metadata_text = json.dumps(metadata, indent=2) + "\n"
    (package_directory / "runtime.json").write_text(metadata_text, encoding="utf-8")
    return executable


if __name__ == "__main__":
    if sys.argv[1:] == ["--install"]:
        import vemra_office_runtime

        target = Path(vemra_office_runtime.__file__).resolve().parent
        print(install(target, sys.executable))
        sys.exit(0)
    sys.exit(main())
