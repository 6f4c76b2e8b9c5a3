"""The Office worker process of this interpreter and the client side of its protocol.

One worker process serves every request of the interpreter process and is lent to one
request at a time under `_WORKER_LOCK`, held for the whole conversation (a lazy extraction
holds it from its first item until it ends or is closed). Every pipe operation runs on the
worker's I/O thread; the requesting thread waits for it in slices of at most
`_CANCELLATION_POLL_SECONDS`, watching its cancellation token and its time window, so no
silent, flooding or misbehaving worker can hang a caller. Any exception inside a request
discards and stops the worker; the next request starts a new one. The worker is never told
that a request failed.
"""

from __future__ import annotations

import asyncio
import atexit
import collections
import os
import queue
import signal
import subprocess
import threading
import time
import uuid
from collections.abc import Callable, Iterable, Iterator
from dataclasses import dataclass
from pathlib import Path
from types import TracebackType
from typing import Any, Final, Protocol, TypeVar, cast

from vemra.core.checks import wrong_type as _wrong_type
from vemra.data.structure import Data
from vemra.export_projection import _close_iterator
from vemra.io.atomic import AsyncExportCancelled, raise_if_cancelled
from vemra.office.errors import (
    OfficeError,
    OfficeProtocolError,
    OfficeReinsertionError,
    OfficeTimeoutError,
    OfficeWorkerError,
)
from vemra.office.models import OfficeExportResult, OfficeWarning
from vemra.office.options import OfficeExportOptions, OfficeImportOptions
from vemra.office.protocol import (
    HEADER,
    FrameType,
    ProtocolFrame,
    _checked_header,
    _frame_from_parts,
    data_to_unit_payload,
    encode_frame,
    unit_payload_to_data,
)
from vemra.office.runtime import (
    PROTOCOL_MAJOR,
    PROTOCOL_MINOR,
    _int_value,
    executable_path,
    load_runtime_info,
    validate_executable_digest,
)
from vemra.parsers.projection import ExtractItem

__all__ = [
    "WorkerDiagnostics",
    "extract_with_worker",
    "extract_with_worker_iter",
    "reinsert_with_worker",
    "run_worker_command",
    "worker_available",
]

_T = TypeVar("_T")

# Bytes of worker stderr kept for diagnostics, and the size of one read of it.
_DIAGNOSTIC_TAIL_BYTES: Final = 65536
_DIAGNOSTIC_READ_BYTES = 8192
# One read of the worker's output takes up to this much: many unit frames at once.
_READ_AHEAD_BYTES: Final = 262144
# The longest single wait of a caller between two looks at its token and its deadline.
_CANCELLATION_POLL_SECONDS = 0.05
# How long the final wait for a client-side thread, or for the drains of a one-shot command
# whose child has exited, may take: a descendant of the worker that keeps the pipes open
# would otherwise make every time-out and every discard hang. The thread is left behind.
_FINAL_JOIN_SECONDS: Final = 2.0
# Grace period of a child asked to terminate before it is killed.
_TERMINATE_GRACE_SECONDS: Final = 2.0
_CLOSE_WAIT_SECONDS: Final = 1.0
_STDERR_EOF_WAIT_SECONDS: Final = 0.25
_SHUTDOWN_LOCK_SECONDS: Final = 1.0

# What one conversation takes from the worker, modelled on the translation limits of an
# export: a worker that floods units, warnings or bytes is stopped at these, not at the end
# of the client's memory (a million small units cost about a gigabyte here). Not final: read
# at run time, so that a test can lower them.
_MAX_WORKER_UNITS = 1000000
_MAX_WORKER_WARNINGS = 1000000
_MAX_WORKER_BYTES = 1073741824

_CLIENT_NAME: Final = "vemra-python"
_CLIENT_VERSION: Final = "0.5.3"

_RUNNER_CLOSED: Final = "Office worker I/O runner is closed"
_NESTED_REQUEST: Final = (
    "Office worker is already serving a request of this thread; finish or close it first"
)


class _ClosableIterator(Protocol):
    def close(self) -> None: ...


class _ByteReader(Protocol):
    def read(self, size: int, /) -> bytes | None: ...
    def close(self) -> None: ...


class _ByteWriter(Protocol):
    def write(self, data: memoryview, /) -> int | None: ...
    def flush(self) -> None: ...


class _WorkerPipes(Protocol):
    """What the frame exchange needs of a child process: its two frame pipes."""

    @property
    def stdin(self) -> _ByteWriter | None: ...
    @property
    def stdout(self) -> _ByteReader | None: ...


class _AsyncByteReader(Protocol):
    async def read(self, n: int, /) -> object: ...


# --- Stderr capture -----------------------------------------------------------------------


@dataclass(frozen=True, slots=True)
class WorkerDiagnostics:
    """What a one-shot worker command left: the tail of its stderr and its exit status."""

    stderr: str = ""
    returncode: int | None = None


class _BoundedByteTail:
    """The last `max_bytes` bytes appended, safe to append from one thread and to read from
    any; an append costs time in proportion to the chunks it retires."""

    def __init__(self, max_bytes: int = _DIAGNOSTIC_TAIL_BYTES) -> None:
        if max_bytes <= 0:
            raise ValueError("max_bytes must be positive")
        self._max_bytes = max_bytes
        self._chunks: collections.deque[bytes] = collections.deque()
        self._size = 0
        self._lock = threading.Lock()

    def append(self, data: bytes) -> None:
        if not data:
            return
        if len(data) >= self._max_bytes:
            with self._lock:
                self._chunks.clear()
                self._chunks.append(data[len(data) - self._max_bytes :])
                self._size = self._max_bytes
            return
        with self._lock:
            self._chunks.append(data)
            self._size += len(data)
            excess = self._size - self._max_bytes
            while excess > 0:
                oldest = self._chunks.popleft()
                if len(oldest) <= excess:
                    self._size -= len(oldest)
                    excess -= len(oldest)
                else:
                    self._chunks.appendleft(oldest[excess:])
                    self._size -= excess
                    excess = 0

    def text(self) -> str:
        with self._lock:
            data = b"".join(self._chunks)
        return data.decode("utf-8", "replace")


class _StderrDrainer:
    """Copies the worker's stderr into a tail on a daemon thread until the pipe ends."""

    def __init__(self, stream: _ByteReader) -> None:
        self._stream = stream
        self._tail = _BoundedByteTail()
        self._finished = False
        self._reader_thread = threading.Thread(
            target=self._run, name="vemra-office-stderr", daemon=True
        )
        self._reader_thread.start()

    def _run(self) -> None:
        try:
            while True:
                chunk = self._stream.read(_DIAGNOSTIC_READ_BYTES)
                if not chunk:
                    return
                self._tail.append(chunk)
        except (OSError, ValueError):
            # A pipe error, or the stream closed under the reader by `finish`.
            return

    def text(self, *, wait_for_eof: bool = False) -> str:
        if wait_for_eof:
            self._reader_thread.join(_STDERR_EOF_WAIT_SECONDS)
        return self._tail.text()

    def finish(self) -> None:
        """Ends the drainer once the worker has exited or been stopped; the tail stays
        readable. A later call returns at once, also when the reader was left behind."""
        if self._finished:
            return
        self._finished = True
        self._reader_thread.join(_CLOSE_WAIT_SECONDS)
        try:
            self._stream.close()
        except OSError:
            pass
        if self._reader_thread.is_alive():
            self._reader_thread.join(_FINAL_JOIN_SECONDS)


# --- Operation runner ---------------------------------------------------------------------


class _TimedOperationExpired(Exception):
    """A caller's window ran out while its pipe operation was outstanding."""


@dataclass(frozen=True, slots=True)
class _OperationCall:
    operation: Callable[[], object]
    # Receives exactly one outcome. The queue of the C implementation: a call's hand-over
    # between the two threads costs half of what the general queue's does.
    result: queue.SimpleQueue[tuple[bool, object]]


class _OperationRunner:
    """Runs every blocking pipe operation of one worker on its I/O thread, one at a time; a
    caller that gives up leaves its operation running there."""

    def __init__(self) -> None:
        self._requests: queue.SimpleQueue[_OperationCall | None] = queue.SimpleQueue()
        self._closed = False
        self._worker_thread = threading.Thread(
            target=self._run, name="vemra-office-io", daemon=True
        )
        self._worker_thread.start()

    def execute(
        self,
        operation: Callable[[], _T],
        timeout: float,
        cancellation: threading.Event | None = None,
    ) -> _T:
        if self._closed:
            raise OfficeWorkerError(_RUNNER_CLOSED)
        raise_if_cancelled(cancellation)
        result: queue.SimpleQueue[tuple[bool, object]] = queue.SimpleQueue()
        self._requests.put(_OperationCall(operation, result))
        deadline = time.monotonic() + timeout
        while True:
            raise_if_cancelled(cancellation)
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise _TimedOperationExpired
            try:
                ok, value = result.get(timeout=min(remaining, _CANCELLATION_POLL_SECONDS))
            except queue.Empty:
                continue
            if ok:
                return cast(_T, value)
            raise cast(BaseException, value)

    def _run(self) -> None:
        while True:
            call = self._requests.get()
            if call is None:
                return
            try:
                value = call.operation()
            except BaseException as error:
                call.result.put((False, error))
            else:
                call.result.put((True, value))

    def close(self) -> None:
        if self._closed:
            return
        self._closed = True
        self._requests.put(None)
        if threading.current_thread() is not self._worker_thread:
            self._worker_thread.join(_FINAL_JOIN_SECONDS)

    def _finished(self) -> bool:
        return not self._worker_thread.is_alive()


# --- Frame exchange -----------------------------------------------------------------------


def _write_frame(process: _WorkerPipes, frame: ProtocolFrame, max_frame_bytes: int) -> None:
    """Writes one frame whole, from a view over its one encoded buffer."""
    stdin = process.stdin
    if stdin is None:
        raise OfficeWorkerError("Office worker stdin is unavailable")
    view = memoryview(encode_frame(frame, max_frame_bytes))
    while view:
        written = stdin.write(view)
        if written is None or written < 1:
            raise OfficeWorkerError("Office worker stdin ended unexpectedly")
        view = view[written:]
    stdin.flush()


def _read_exact(process: _WorkerPipes, stderr_drainer: _StderrDrainer, length: int) -> bytes:
    stdout = process.stdout
    if stdout is None:
        raise OfficeWorkerError("Office worker stdout is unavailable")
    if length <= 0:
        return b""
    remaining = length
    chunks: list[bytes] = []
    while remaining > 0:
        chunk = stdout.read(remaining)
        if not chunk:
            tail = stderr_drainer.text(wait_for_eof=True)
            raise OfficeWorkerError("Office worker ended unexpectedly: " + tail)
        chunks.append(chunk)
        remaining -= len(chunk)
    return chunks[0] if len(chunks) == 1 else b"".join(chunks)


def _read_frame(
    process: _WorkerPipes, stderr_drainer: _StderrDrainer, max_frame_bytes: int
) -> ProtocolFrame:
    """Reads one frame; a header that fails its checks leaves its payload unread, and a
    payload that is not UTF-8 JSON is refused as the worker's fault."""
    if process.stdout is None:
        raise OfficeWorkerError("Office worker stdout is unavailable")
    header = _read_exact(process, stderr_drainer, HEADER.size)
    fields = _checked_header(header, max_frame_bytes)
    payload = _read_exact(process, stderr_drainer, fields[5])
    return _frame_from_parts(fields, payload, worker=True)


class _ReadAheadPipe:
    """The worker's standard output read in chunks: one read on the I/O thread takes every
    frame the worker has written so far, so that the frames already in memory need no
    hand-over between the two threads."""

    def __init__(self, raw: _ByteReader) -> None:
        self._raw = raw
        self._buffer = bytearray()
        # Bytes handed out so far: what the frames read took of the pipe.
        self.consumed = 0

    def read(self, size: int, /) -> bytes | None:
        buffer = self._buffer
        if not buffer:
            chunk = self._raw.read(max(size, _READ_AHEAD_BYTES))
            if not chunk or len(chunk) <= size:
                if chunk:
                    self.consumed += len(chunk)
                return chunk
            buffer += chunk
        data = bytes(buffer[:size])
        del buffer[:size]
        self.consumed += len(data)
        return data

    def holds_frame(self) -> bool:
        """Whether a whole frame is in memory, so that reading it cannot block; the read
        still runs every check of the header and the payload."""
        buffer = self._buffer
        if len(buffer) < HEADER.size:
            return False
        length: int = HEADER.unpack_from(buffer)[6]
        return len(buffer) - HEADER.size >= length

    def close(self) -> None:
        self._buffer.clear()
        self._raw.close()


@dataclass(frozen=True, slots=True)
class _SessionPipes:
    """The session's frame pipes: its worker's input, and its output read ahead."""

    stdin: _ByteWriter | None
    stdout: _ReadAheadPipe | None


def _validate_request(frame: ProtocolFrame, request_id: uuid.UUID) -> None:
    if frame.request_id != request_id:
        raise OfficeProtocolError("Office worker request ID mismatch")


# --- Request options and response fields --------------------------------------------------


def _options_payload(options: OfficeImportOptions) -> dict[str, Any]:
    """The options the worker acts on; time-outs, the validation mode and the tag policy
    stay with the client."""
    payload: dict[str, Any] = {
        "max_frame_bytes": options.max_frame_bytes,
        "max_unit_bytes": options.max_unit_bytes,
        "max_zip_entries": options.max_zip_entries,
        "max_compressed_bytes": options.max_compressed_bytes,
        "max_uncompressed_bytes": options.max_uncompressed_bytes,
        "max_compression_ratio": float(options.max_compression_ratio),
        "max_text_unit_chars": options.max_text_unit_chars,
        "include_headers_footers": options.include_headers_footers,
        "include_comments": options.include_comments,
        "include_slides": options.include_slides,
        "include_speaker_notes": options.include_speaker_notes,
        "include_notes": options.include_notes,
        "include_slide_masters": options.include_slide_masters,
        "include_slide_layouts": options.include_slide_layouts,
        "include_notes_masters": options.include_notes_masters,
        "include_handout_masters": options.include_handout_masters,
        "include_master_layout_content": options.include_master_layout_content,
        "include_alt_text": options.include_alt_text,
        "include_charts": options.include_charts,
        "include_diagrams": options.include_diagrams,
        "include_document_metadata": options.include_document_metadata,
        "include_hidden_slides": options.include_hidden_slides,
    }
    if isinstance(options, OfficeExportOptions):
        payload["max_translation_units"] = options.max_translation_units
        payload["max_translation_bytes"] = options.max_translation_bytes
        payload["missing_translation_policy"] = options.missing_translation_policy.value
        payload["extra_translation_policy"] = options.extra_translation_policy.value
    return payload


def _required(payload: dict[str, Any]) -> dict[str, Any]:
    required = payload.get("required")
    if not isinstance(required, dict):
        raise OfficeProtocolError("Office worker frame is missing required object")
    return required


def _error_message(payload: dict[str, Any]) -> str:
    """The worker's message of an ERROR frame; never fails."""
    required = payload.get("required")
    if isinstance(required, dict):
        message = required.get("message")
        if isinstance(message, str):
            return message
    return "Office worker error"


def _optional_string(values: dict[str, Any], key: str) -> str | None:
    value = values.get(key)
    if value is None or isinstance(value, str):
        return value
    raise OfficeProtocolError("Office worker optional field is not a string: " + key)


def _warning_from_payload(payload: dict[str, Any]) -> OfficeWarning:
    required = _required(payload)
    code = required.get("code")
    message = required.get("message")
    if not isinstance(code, str) or not isinstance(message, str):
        raise OfficeProtocolError("Office worker warning is missing code or message")
    optional = payload.get("optional")
    if optional is None:
        optional = {}
    elif not isinstance(optional, dict):
        raise OfficeProtocolError("Office worker warning optional value is not an object")
    raw_extensions = optional.get("extensions")
    extensions: dict[str, str] = {}
    if isinstance(raw_extensions, dict):
        for key, value in raw_extensions.items():
            if not isinstance(key, str) or not isinstance(value, str):
                raise OfficeProtocolError("Office worker warning extension is not a string pair")
            extensions[key] = value
    elif raw_extensions is not None:
        raise OfficeProtocolError("Office worker warning extensions value is not an object")
    unit_id = _optional_string(optional, "unit_id")
    part = _optional_string(optional, "part")
    return OfficeWarning(code, message, unit_id, part, extensions)


class _ReplyBudget:
    """What one conversation has taken from the worker, against the caps of what a reply
    may hold: units, warnings, and the bytes of all its frames."""

    def __init__(self, session: _WorkerSession) -> None:
        self._pipe = session.pipes.stdout
        self._start = 0 if self._pipe is None else self._pipe.consumed
        self._units = 0
        self._warnings = 0

    def take(self, frame: ProtocolFrame) -> None:
        """Counts a frame just read; the first one past a cap fails the conversation."""
        pipe = self._pipe
        limit = _MAX_WORKER_BYTES
        if pipe is not None and pipe.consumed - self._start > limit:
            raise OfficeProtocolError(f"Office worker reply exceeds the limit of {limit} bytes")
        kind = frame.frame_type
        if kind == FrameType.UNIT:
            self._units += 1
            limit = _MAX_WORKER_UNITS
            if self._units > limit:
                raise OfficeProtocolError(f"Office worker reply exceeds the limit of {limit} units")
        elif kind == FrameType.WARNING:
            self._warnings += 1
            limit = _MAX_WORKER_WARNINGS
            if self._warnings > limit:
                raise OfficeProtocolError(
                    f"Office worker reply exceeds the limit of {limit} warnings"
                )


def _count_value(required: dict[str, Any], key: str) -> int:
    """A count of a RESULT payload (`_int_value`, 0 when absent); text that is no integer
    is the worker's fault, refused naming the field."""
    try:
        return _int_value(required.get(key, 0))
    except ValueError:
        raise OfficeProtocolError("Office worker result field is not an integer: " + key) from None


def _refuse_frame(frame: ProtocolFrame) -> OfficeError:
    """The error of a frame a conversation cannot take: the worker's own error, or an
    unexpected frame."""
    if frame.frame_type == FrameType.ERROR:
        return OfficeWorkerError(_error_message(frame.payload))
    return OfficeProtocolError(f"Unexpected Office worker frame: {frame.frame_type}")


# --- Worker session -----------------------------------------------------------------------


def _kill_worker_group(pid: int) -> None:
    """Kills what is left of the process group a worker leads (its id is the worker's): a
    descendant that holds the worker's pipes would keep every client-side reader waiting on
    them. A group that is gone, or a child that leads none, is no error."""
    if os.name != "posix":
        return
    try:
        os.killpg(pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass


def _terminate_worker(process: subprocess.Popen[bytes]) -> None:
    """Stops a child: terminate, then kill, then the rest of its process group; a child
    that outlives the kill's wait raises the wait's `TimeoutExpired`."""
    try:
        if process.poll() is not None:
            return
        process.terminate()
        try:
            process.wait(_TERMINATE_GRACE_SECONDS)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(_TERMINATE_GRACE_SECONDS)
    finally:
        _kill_worker_group(process.pid)


@dataclass(slots=True)
class _WorkerSession:
    """One running worker: its process, its two client-side threads, the identity it was
    started for, its owner and the deadlines of the current request."""

    process: subprocess.Popen[bytes]
    pipes: _SessionPipes
    runner: _OperationRunner
    stderr_drainer: _StderrDrainer
    identity: tuple[Path, str]
    owner_pid: int
    total_deadline: float
    startup_deadline: float
    idle_timeout_seconds: float

    def configure_request(self, options: OfficeImportOptions, started: float) -> None:
        self.total_deadline = started + options.timeout_seconds
        self.idle_timeout_seconds = options.idle_timeout_seconds

    def _timeout_window(self, *, startup: bool) -> tuple[float, str]:
        now = time.monotonic()
        if startup:
            window = self.startup_deadline - now
            phase = "startup"
        else:
            window = self.idle_timeout_seconds
            phase = "idle"
        total_remaining = self.total_deadline - now
        if window >= total_remaining:
            window = total_remaining
            phase = "total"
        if window <= 0:
            self.terminate()
            raise OfficeTimeoutError("Office worker " + phase + " timeout")
        return (window, phase)

    def _execute(
        self,
        operation: Callable[[], _T],
        *,
        startup: bool,
        cancellation: threading.Event | None,
    ) -> _T:
        window, phase = self._timeout_window(startup=startup)
        try:
            return self.runner.execute(operation, window, cancellation)
        except _TimedOperationExpired:
            self.terminate()
            raise OfficeTimeoutError("Office worker " + phase + " timeout") from None

    def write_frame(
        self,
        frame: ProtocolFrame,
        max_frame_bytes: int,
        *,
        startup: bool = False,
        cancellation: threading.Event | None = None,
    ) -> None:
        process = self.process
        drainer = self.stderr_drainer

        def write() -> None:
            try:
                _write_frame(cast(_WorkerPipes, process), frame, max_frame_bytes)
            except OSError:
                # A broken pipe: the worker ended, or closed its input, while frames were
                # still due to it.
                tail = drainer.text(wait_for_eof=True)
                raise OfficeWorkerError(
                    "Office worker stopped reading its input: " + tail
                ) from None

        self._execute(write, startup=startup, cancellation=cancellation)

    def read_frame(
        self,
        max_frame_bytes: int,
        *,
        startup: bool = False,
        cancellation: threading.Event | None = None,
    ) -> ProtocolFrame:
        pipes = self.pipes
        drainer = self.stderr_drainer

        def read() -> ProtocolFrame:
            return _read_frame(pipes, drainer, max_frame_bytes)

        stdout = pipes.stdout
        if stdout is not None and not self.runner._closed and stdout.holds_frame():
            # No operation is outstanding (the last one returned), and this one cannot block:
            # it runs here, under the same windows and token.
            raise_if_cancelled(cancellation)
            self._timeout_window(startup=startup)
            return read()
        return self._execute(read, startup=startup, cancellation=cancellation)

    def close(self) -> None:
        """The graceful end: the worker sees the end of its input and may exit by itself."""
        try:
            try:
                if self.process.stdin is not None:
                    self.process.stdin.close()
                self.process.wait(_CLOSE_WAIT_SECONDS)
            except (OSError, subprocess.TimeoutExpired):
                _terminate_worker(self.process)
        finally:
            _kill_worker_group(self.process.pid)
            self._finish_threads()

    def terminate(self) -> None:
        try:
            _terminate_worker(self.process)
        finally:
            self._finish_threads()

    def _finish_threads(self) -> None:
        self.stderr_drainer.finish()
        self.runner.close()
        if self.runner._finished():
            # Nothing uses the frame pipes any more: give their descriptors back now.
            for pipe in (self.process.stdin, self.process.stdout):
                if pipe is not None:
                    try:
                        pipe.close()
                    except OSError:
                        pass

    def detach_after_fork(self) -> None:
        """In a forked child: drop the inherited pipe copies; the worker stays the
        parent's, and the threads do not exist here."""
        for pipe in (self.process.stdin, self.process.stdout, self.process.stderr):
            if pipe is not None:
                try:
                    pipe.close()
                except OSError:
                    pass


def _expect_frame(
    session: _WorkerSession,
    frame_type: int,
    request_id: uuid.UUID,
    max_frame_bytes: int,
    *,
    startup: bool = False,
    cancellation: threading.Event | None = None,
) -> ProtocolFrame:
    frame = session.read_frame(max_frame_bytes, startup=startup, cancellation=cancellation)
    _validate_request(frame, request_id)
    if frame.frame_type != frame_type:
        raise OfficeProtocolError(
            f"Expected Office worker frame {frame_type}, got {frame.frame_type}"
        )
    return frame


# --- Worker process lifecycle -------------------------------------------------------------

_WORKER_LOCK = threading.Lock()
_PERSISTENT_WORKER: _WorkerSession | None = None
# The thread that holds `_WORKER_LOCK` for a request: a second request of that same thread
# would wait for itself for ever, so it is refused at once instead.
_WORKER_HOLDER: int | None = None


def worker_available() -> bool:
    """Whether a worker executable can be located and exists; no digest is checked."""
    try:
        path = executable_path()
    except Exception:
        return False
    return path.exists()


def _worker_identity() -> tuple[Path, str]:
    """The resolved executable and the digest recorded for it, for the next request."""
    info = load_runtime_info()
    return (executable_path().resolve(), info.sha256)


def _hello_frame(request_id: uuid.UUID) -> ProtocolFrame:
    payload: dict[str, Any] = {
        "required": {
            "client": _CLIENT_NAME,
            "client_version": _CLIENT_VERSION,
            "protocol_major": PROTOCOL_MAJOR,
            "protocol_minor": PROTOCOL_MINOR,
        },
        "optional": {"debug": False},
    }
    return ProtocolFrame(FrameType.HELLO, request_id, payload)


def _start_worker(
    options: OfficeImportOptions,
    started: float,
    identity: tuple[Path, str],
    cancellation: threading.Event | None,
) -> _WorkerSession:
    """Launches a verified worker and shakes hands with it; a failed start leaves no
    process behind."""
    path, expected_sha256 = identity
    validate_executable_digest(path, expected_sha256)
    # The worker leads a process group of its own, so that stopping it stops whatever it
    # started (which may hold its pipes) too.
    process = subprocess.Popen(
        [str(path)],
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        bufsize=0,
        process_group=0 if os.name == "posix" else None,
    )
    if process.stderr is None:
        _terminate_worker(process)
        raise OfficeWorkerError("Office worker stderr is unavailable")
    runner: _OperationRunner | None = None
    try:
        runner = _OperationRunner()
        drainer = _StderrDrainer(cast(_ByteReader, process.stderr))
    except BaseException:
        # No session owns the process yet: stop it before the error leaves.
        if runner is not None:
            runner.close()
        _terminate_worker(process)
        raise
    session = _WorkerSession(
        process=process,
        pipes=_SessionPipes(
            cast(_ByteWriter | None, process.stdin),
            None if process.stdout is None else _ReadAheadPipe(cast(_ByteReader, process.stdout)),
        ),
        runner=runner,
        stderr_drainer=drainer,
        identity=identity,
        owner_pid=os.getpid(),
        total_deadline=started + options.timeout_seconds,
        startup_deadline=started + options.startup_timeout_seconds,
        idle_timeout_seconds=options.idle_timeout_seconds,
    )
    request_id = uuid.uuid4()
    try:
        session.write_frame(
            _hello_frame(request_id),
            options.max_frame_bytes,
            startup=True,
            cancellation=cancellation,
        )
        _expect_frame(
            session,
            FrameType.READY,
            request_id,
            options.max_frame_bytes,
            startup=True,
            cancellation=cancellation,
        )
    except BaseException:
        session.terminate()
        raise
    return session


def _discard_worker(session: _WorkerSession) -> None:
    global _PERSISTENT_WORKER
    if _PERSISTENT_WORKER is session:
        _PERSISTENT_WORKER = None
    session.terminate()


def _stale(session: _WorkerSession, identity: tuple[Path, str]) -> bool:
    return (
        session.owner_pid != os.getpid()
        or session.identity != identity
        or session.process.poll() is not None
    )


class _WorkerRequest:
    """One request's hold on the worker: entering waits for the module lock and hands out
    a session ready for the request's windows; leaving by an exception discards it."""

    def __init__(
        self, options: OfficeImportOptions, cancellation: threading.Event | None = None
    ) -> None:
        self._options = options
        self._cancellation = cancellation
        self._lock: threading.Lock | None = None
        self._session: _WorkerSession | None = None

    def __enter__(self) -> _WorkerSession:
        global _PERSISTENT_WORKER, _WORKER_HOLDER
        if _WORKER_HOLDER == threading.get_ident():
            raise OfficeWorkerError(_NESTED_REQUEST)
        lock = _WORKER_LOCK
        cancellation = self._cancellation
        if cancellation is None:
            lock.acquire()
        else:
            raise_if_cancelled(cancellation)
            while not lock.acquire(timeout=_CANCELLATION_POLL_SECONDS):
                raise_if_cancelled(cancellation)
            if cancellation.is_set():
                lock.release()
                raise AsyncExportCancelled()
        self._lock = lock
        _WORKER_HOLDER = threading.get_ident()
        try:
            started = time.monotonic()
            identity = _worker_identity()
            session = _PERSISTENT_WORKER
            if session is not None and _stale(session, identity):
                _discard_worker(session)
                session = None
            if session is None:
                session = _start_worker(self._options, started, identity, cancellation)
                self._session = session
                _PERSISTENT_WORKER = session
            else:
                self._session = session
                session.configure_request(self._options, started)
            return session
        except BaseException as error:
            self.__exit__(type(error), error, error.__traceback__)
            raise

    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc: BaseException | None,
        traceback: TracebackType | None,
    ) -> None:
        global _WORKER_HOLDER
        session = self._session
        self._session = None
        lock = self._lock
        self._lock = None
        try:
            if exc_type is not None and session is not None and session.owner_pid == os.getpid():
                _discard_worker(session)
        finally:
            if lock is not None:
                _WORKER_HOLDER = None
                lock.release()


def _worker_request(
    options: OfficeImportOptions, cancellation: threading.Event | None = None
) -> _WorkerRequest:
    return _WorkerRequest(options, cancellation)


def _shutdown_worker() -> None:
    """At exit: closes an idle worker gracefully; a request that keeps the lock for over a
    second leaves it alone."""
    global _PERSISTENT_WORKER
    lock = _WORKER_LOCK
    if not lock.acquire(timeout=_SHUTDOWN_LOCK_SECONDS):
        return
    try:
        session = _PERSISTENT_WORKER
        _PERSISTENT_WORKER = None
        if session is not None:
            session.close()
    finally:
        lock.release()


def _reset_worker_after_fork() -> None:
    """In the child of a fork: forget the parent's worker without signalling it."""
    global _PERSISTENT_WORKER, _WORKER_LOCK, _WORKER_HOLDER
    session = _PERSISTENT_WORKER
    _PERSISTENT_WORKER = None
    _WORKER_LOCK = threading.Lock()
    _WORKER_HOLDER = None
    if session is not None:
        session.detach_after_fork()


def _persistent_worker_pid() -> int | None:
    with _WORKER_LOCK:
        session = _PERSISTENT_WORKER
        if (
            session is None
            or session.owner_pid != os.getpid()
            or session.process.poll() is not None
        ):
            return None
        return session.process.pid


atexit.register(_shutdown_worker)
if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_reset_worker_after_fork)


# --- Extraction conversation --------------------------------------------------------------


def _extract_request_frame(
    request_id: uuid.UUID,
    source_path: object,
    file_format: str,
    source_locale: str,
    target_locale: str | None,
    options: OfficeImportOptions,
) -> ProtocolFrame:
    payload: dict[str, Any] = {
        "required": {
            "format": file_format,
            "source_path": str(source_path),
            "source_locale": source_locale,
            "target_locale": target_locale,
            "options": _options_payload(options),
        }
    }
    return ProtocolFrame(FrameType.EXTRACT_REQUEST, request_id, payload)


def extract_with_worker(
    source_path: object,
    file_format: str,
    source_locale: str,
    target_locale: str | None,
    options: OfficeImportOptions,
) -> tuple[str, list[ExtractItem]]:
    """The source fingerprint and every unit of one package, read by the worker."""
    request_id = uuid.uuid4()
    limit = options.max_frame_bytes
    fingerprint = ""
    items: list[ExtractItem] = []
    with _worker_request(options) as session:
        request = _extract_request_frame(
            request_id, source_path, file_format, source_locale, target_locale, options
        )
        session.write_frame(request, limit)
        budget = _ReplyBudget(session)
        while True:
            frame = session.read_frame(limit)
            _validate_request(frame, request_id)
            budget.take(frame)
            kind = frame.frame_type
            if kind == FrameType.DOCUMENT_START:
                required = _required(frame.payload)
                fingerprint = (
                    str(required["source_fingerprint"]) if "source_fingerprint" in required else ""
                )
            elif kind == FrameType.UNIT:
                items.append(unit_payload_to_data(frame.payload))
            elif kind == FrameType.WARNING:
                # Checked, then dropped: an extraction has nowhere to report warnings.
                _warning_from_payload(frame.payload)
            elif kind == FrameType.DONE:
                break
            else:
                raise _refuse_frame(frame)
    return (fingerprint, items)


class _WorkerExtraction:
    """The lazy extraction: nothing happens before the first step; from then on it holds
    the module lock and the worker until DONE, an error, `close()`, or its destruction
    unfinished, which closes it (the worker is then discarded)."""

    def __init__(
        self,
        source_path: object,
        file_format: str,
        source_locale: str,
        target_locale: str | None,
        options: OfficeImportOptions,
    ) -> None:
        self._source_path = source_path
        self._file_format = file_format
        self._source_locale = source_locale
        self._target_locale = target_locale
        self._options = options
        self._request: _WorkerRequest | None = None
        self._session: _WorkerSession | None = None
        self._budget: _ReplyBudget | None = None
        self._request_id = uuid.UUID(int=0)
        self._finished = False

    def __iter__(self) -> _WorkerExtraction:
        return self

    # Typed loosely: the compiled iterator slot takes an object result, not a native tuple.
    def __next__(self) -> Any:
        if self._finished:
            raise StopIteration
        try:
            item = self._step()
        except BaseException as error:
            self._end(error)
            raise
        if item is None:
            self._end(None)
            raise StopIteration
        return item

    def _step(self) -> ExtractItem | None:
        options = self._options
        limit = options.max_frame_bytes
        session = self._session
        if session is None:
            self._request_id = uuid.uuid4()
            request = _worker_request(options)
            session = request.__enter__()
            self._request = request
            self._session = session
            session.write_frame(
                _extract_request_frame(
                    self._request_id,
                    self._source_path,
                    self._file_format,
                    self._source_locale,
                    self._target_locale,
                    options,
                ),
                limit,
            )
            self._budget = _ReplyBudget(session)
        budget = self._budget
        assert budget is not None
        while True:
            frame = session.read_frame(limit)
            _validate_request(frame, self._request_id)
            budget.take(frame)
            kind = frame.frame_type
            if kind == FrameType.UNIT:
                return unit_payload_to_data(frame.payload)
            if kind == FrameType.WARNING:
                _warning_from_payload(frame.payload)
            elif kind == FrameType.DONE:
                return None
            elif kind != FrameType.DOCUMENT_START:
                raise _refuse_frame(frame)

    def _end(self, error: BaseException | None) -> None:
        self._finished = True
        self._session = None
        self._budget = None
        request = self._request
        self._request = None
        if request is not None:
            if error is None:
                request.__exit__(None, None, None)
            else:
                request.__exit__(type(error), error, error.__traceback__)

    def close(self) -> None:
        """Ends the extraction; an unfinished one discards the worker and frees the lock."""
        if self._finished:
            return
        self._end(GeneratorExit())

    def __del__(self) -> None:
        try:
            self.close()
        except BaseException:
            pass


def extract_with_worker_iter(
    source_path: object,
    file_format: str,
    source_locale: str,
    target_locale: str | None,
    options: OfficeImportOptions,
) -> Iterator[ExtractItem]:
    """The units of one package as the worker's frames arrive; see `_WorkerExtraction`."""
    return _WorkerExtraction(source_path, file_format, source_locale, target_locale, options)


# --- Reinsertion conversation -------------------------------------------------------------


def _validate_translation_limits(options: OfficeExportOptions) -> None:
    if options.max_text_unit_chars < 1:
        raise OfficeReinsertionError("max_text_unit_chars must be at least 1")
    if options.max_translation_units < 1:
        raise OfficeReinsertionError("max_translation_units must be at least 1")
    if options.max_translation_bytes < 1:
        raise OfficeReinsertionError("max_translation_bytes must be at least 1")


def _translation_text(data: Data, target_locale: str | None) -> str:
    """The translation a unit payload carries: the requested locale's text when the unit
    has that locale (no fall-back when it is empty), else the legacy target."""
    text = data.target
    if target_locale and target_locale in data.targets:
        text = data.targets[target_locale].text
    return text or ""


def _translation_size(unit_id: str, source: str, target: str) -> int:
    return len(unit_id.encode("utf-8")) + len(source.encode("utf-8")) + len(target.encode("utf-8"))


def _translation_item(item: object) -> ExtractItem:
    if (
        isinstance(item, tuple)
        and len(item) == 2
        and isinstance(item[0], str)
        and isinstance(item[1], Data)
    ):
        return (item[0], item[1])
    raise _wrong_type("tuple[str, vemra.data.structure.Data]", item)


def _reinsert_with_worker_items(
    source_path: object,
    output_path: object,
    file_format: str,
    items: Iterator[object],
    target_locale: str | None,
    options: OfficeExportOptions,
    cancellation: threading.Event | None,
) -> OfficeExportResult:
    request_id = uuid.uuid4()
    limit = options.max_frame_bytes
    with _worker_request(options, cancellation) as session:
        request: dict[str, Any] = {
            "required": {
                "format": file_format,
                "source_path": str(source_path),
                "output_path": str(output_path),
                "target_locale": target_locale,
                "options": _options_payload(options),
            }
        }
        session.write_frame(
            ProtocolFrame(FrameType.REINSERT_REQUEST, request_id, request),
            limit,
            cancellation=cancellation,
        )
        byte_total = 0
        index = 0
        for element in items:
            index += 1
            unit_id, data = _translation_item(element)
            raise_if_cancelled(cancellation)
            if index > options.max_translation_units:
                raise OfficeReinsertionError(
                    f"Office translations exceed max_translation_units "
                    f"({options.max_translation_units})"
                )
            text = _translation_text(data, target_locale)
            if len(text) > options.max_text_unit_chars:
                raise OfficeReinsertionError("Office translation exceeds max_text_unit_chars")
            byte_total += _translation_size(unit_id, data.source, text)
            if byte_total > options.max_translation_bytes:
                raise OfficeReinsertionError(
                    f"Office translations exceed max_translation_bytes "
                    f"({options.max_translation_bytes})"
                )
            frame = ProtocolFrame(
                FrameType.TRANSLATION_UNIT,
                request_id,
                data_to_unit_payload(unit_id, data, target_locale),
            )
            session.write_frame(frame, limit, cancellation=cancellation)
        raise_if_cancelled(cancellation)
        session.write_frame(
            ProtocolFrame(FrameType.TRANSLATION_END, request_id, {"required": {}}),
            limit,
            cancellation=cancellation,
        )
        warnings: list[OfficeWarning] = []
        result: OfficeExportResult | None = None
        budget = _ReplyBudget(session)
        while True:
            frame = session.read_frame(limit, cancellation=cancellation)
            _validate_request(frame, request_id)
            budget.take(frame)
            kind = frame.frame_type
            if kind == FrameType.RESULT:
                required = _required(frame.payload)
                result = OfficeExportResult(
                    output_path=output_path,
                    units_written=_count_value(required, "units_written"),
                    source_fingerprint=(
                        str(required["source_fingerprint"])
                        if "source_fingerprint" in required
                        else ""
                    ),
                    output_bytes=_count_value(required, "output_bytes"),
                )
            elif kind == FrameType.WARNING:
                warnings.append(_warning_from_payload(frame.payload))
            elif kind == FrameType.DONE:
                if result is None:
                    raise OfficeProtocolError(
                        "Office worker completed reinsertion without a result frame"
                    )
                return OfficeExportResult(
                    output_path=result.output_path,
                    units_written=result.units_written,
                    warnings=tuple(warnings),
                    source_fingerprint=result.source_fingerprint,
                    output_bytes=result.output_bytes,
                )
            else:
                raise _refuse_frame(frame)


def reinsert_with_worker(
    source_path: object,
    output_path: object,
    file_format: str,
    translations: Iterable[object],
    target_locale: str | None,
    options: OfficeExportOptions,
    cancellation: threading.Event | None = None,
) -> OfficeExportResult:
    """Writes translations into a copy of a package through the worker; the worker reads
    the source and writes the output, the client never touches either file. The
    translations are streamed, each checked against the limits just before it is sent."""
    iterator: Iterator[object] = (
        iter(translations.items()) if isinstance(translations, dict) else iter(translations)
    )
    try:
        _validate_translation_limits(options)
        return _reinsert_with_worker_items(
            source_path,
            output_path,
            file_format,
            iterator,
            target_locale,
            options,
            cancellation,
        )
    finally:
        _close_iterator(iterator)


# --- One-shot worker command --------------------------------------------------------------


async def _drain_async_stream(stream: _AsyncByteReader | None, tail: _BoundedByteTail) -> None:
    """Copies one asynchronous pipe into `tail` until it ends; a pipe error only ends the
    copy early."""
    if stream is None:
        return
    try:
        while True:
            chunk = await stream.read(_DIAGNOSTIC_READ_BYTES)
            if not chunk:
                return
            if not isinstance(chunk, bytes):
                raise _wrong_type("bytes", chunk)
            tail.append(chunk)
    except (ConnectionError, OSError, ValueError):
        return


async def _child_exit(process: asyncio.subprocess.Process) -> None:
    """Waits for the child's exit alone. The process's own wait also waits for its pipes to
    close, which a descendant that holds them puts off for as long as it lives."""
    while process.returncode is None:
        await asyncio.sleep(_CANCELLATION_POLL_SECONDS)


async def _stop_child(process: asyncio.subprocess.Process) -> None:
    """Terminate, give the grace period, then kill and wait."""
    if process.returncode is not None:
        return
    try:
        process.terminate()
    except ProcessLookupError:
        return
    try:
        await asyncio.wait_for(_child_exit(process), _TERMINATE_GRACE_SECONDS)
        return
    except TimeoutError:
        pass
    # Awaited outside the handler: a compiled coroutine that awaits inside one leaves the
    # handled exception behind as the thread's current one.
    process.kill()
    await _child_exit(process)


async def _finish_drains(drains: list[asyncio.Task[None]]) -> None:
    # Bounded: a descendant that keeps the pipes open must not hold the call.
    done, pending = await asyncio.wait(drains, timeout=_FINAL_JOIN_SECONDS)
    for task in pending:
        task.cancel()
    for task in done:
        if not task.cancelled():
            task.exception()


async def run_worker_command(args: tuple[str, ...], timeout_seconds: float) -> WorkerDiagnostics:
    """Runs the verified worker executable once with `args` and returns the tail of its
    stderr and its exit status; its stdout is discarded."""
    info = load_runtime_info()
    executable = executable_path()
    validate_executable_digest(executable, info.sha256)
    process = await asyncio.create_subprocess_exec(
        str(executable),
        *args,
        stdin=asyncio.subprocess.PIPE,
        stdout=asyncio.subprocess.PIPE,
        stderr=asyncio.subprocess.PIPE,
        limit=_DIAGNOSTIC_READ_BYTES,
        # A group of its own, as the persistent worker's: what it leaves behind is stopped.
        process_group=0 if os.name == "posix" else None,
    )
    stdout_tail = _BoundedByteTail(1)
    stderr_tail = _BoundedByteTail()
    drains = [
        asyncio.create_task(_drain_async_stream(process.stdout, stdout_tail)),
        asyncio.create_task(_drain_async_stream(process.stderr, stderr_tail)),
    ]
    timed_out = False
    failure: BaseException | None = None
    try:
        if process.stdin is not None:
            process.stdin.close()
        await asyncio.wait_for(_child_exit(process), timeout_seconds)
    except TimeoutError:
        timed_out = True
    except BaseException as error:
        failure = error
    # Everything awaited after the handlers: a compiled coroutine that awaits inside one
    # leaves the handled exception behind as the thread's current one. The child is stopped
    # first, so that a cancellation never waits on a child that does not exit.
    if timed_out or isinstance(failure, asyncio.CancelledError):
        await _stop_child(process)
    if process.returncode is not None:
        # Whatever it left holding the pipes would keep the drains waiting.
        _kill_worker_group(process.pid)
    await _finish_drains(drains)
    if failure is not None:
        raise failure
    if timed_out:
        raise OfficeTimeoutError("Office worker timed out") from None
    diagnostics = WorkerDiagnostics(stderr=stderr_tail.text(), returncode=process.returncode)
    if diagnostics.returncode not in (0, None):
        raise OfficeWorkerError(
            f"Office worker exited with status {diagnostics.returncode}: {diagnostics.stderr}"
        )
    return diagnostics
