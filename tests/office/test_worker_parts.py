"""The worker client's parts that need no worker: field readers, the options object, the
stderr tail and drainer, the operation runner and the frame exchange over stand-in pipes."""

from __future__ import annotations

import io
import os
import threading
import time
import uuid
from collections.abc import Callable, Iterator
from typing import Any

import pytest

from vemra.io.atomic import AsyncExportCancelled
from vemra.office import process
from vemra.office.errors import OfficeProtocolError, OfficeWorkerError
from vemra.office.models import OfficeWarning
from vemra.office.options import OfficeExportOptions, OfficeImportOptions
from vemra.office.protocol import HEADER, MAGIC, FrameType, ProtocolFrame, encode_frame

ZERO = uuid.UUID(int=0)


# --- Options and fields -------------------------------------------------------------------


def test_options_payload() -> None:
    imported = process._options_payload(OfficeImportOptions())
    assert len(imported) == 22
    assert list(imported)[0] == "max_frame_bytes" and list(imported)[-1] == "include_hidden_slides"
    assert imported["max_compression_ratio"] == 100.0
    assert isinstance(imported["max_compression_ratio"], float)
    exported = process._options_payload(OfficeExportOptions())
    assert list(exported)[:22] == list(imported)
    assert list(exported.items())[22:] == [
        ("max_translation_units", 1000000),
        ("max_translation_bytes", 1073741824),
        ("missing_translation_policy", "preserve"),
        ("extra_translation_policy", "warn"),
    ]
    assert type(exported["missing_translation_policy"]) is str
    for key in exported:
        assert "timeout" not in key and "validation" not in key and "tag_mismatch" not in key


@pytest.mark.parametrize(
    ("payload", "message"),
    [
        ({}, "Office worker error"),
        ({"required": []}, "Office worker error"),
        ({"required": {"message": 5}}, "Office worker error"),
        ({"required": {"message": "disk full"}}, "disk full"),
    ],
)
def test_error_message(payload: dict[str, Any], message: str) -> None:
    assert process._error_message(payload) == message


@pytest.mark.parametrize(
    ("payload", "warning"),
    [
        ({"required": {"code": "c", "message": "m"}}, OfficeWarning("c", "m")),
        ({"required": {"code": "c", "message": "m"}, "optional": None}, OfficeWarning("c", "m")),
        (
            {
                "required": {"code": "c", "message": "m"},
                "optional": {"unit_id": "u", "part": None, "extensions": {"a": "b"}},
            },
            OfficeWarning("c", "m", "u", None, {"a": "b"}),
        ),
    ],
)
def test_warning_from_payload(payload: dict[str, Any], warning: OfficeWarning) -> None:
    assert process._warning_from_payload(payload) == warning


@pytest.mark.parametrize(
    ("payload", "message"),
    [
        ({"required": 1}, "Office worker frame is missing required object"),
        ({"required": {"code": "c"}}, "Office worker warning is missing code or message"),
        (
            {"required": {"code": 1, "message": "m"}},
            "Office worker warning is missing code or message",
        ),
        (
            {"required": {"code": "c", "message": "m"}, "optional": []},
            "Office worker warning optional value is not an object",
        ),
        (
            {"required": {"code": "c", "message": "m"}, "optional": {"extensions": "x"}},
            "Office worker warning extensions value is not an object",
        ),
        (
            {
                "required": {"code": "c", "message": "m"},
                "optional": {"unit_id": 5, "extensions": {"k": 1}},
            },
            "Office worker warning extension is not a string pair",
        ),
        (
            {"required": {"code": "c", "message": "m"}, "optional": {"unit_id": 5}},
            "Office worker optional field is not a string: unit_id",
        ),
        (
            {"required": {"code": "c", "message": "m"}, "optional": {"part": False}},
            "Office worker optional field is not a string: part",
        ),
    ],
)
def test_warning_refusals(payload: dict[str, Any], message: str) -> None:
    with pytest.raises(OfficeProtocolError) as caught:
        process._warning_from_payload(payload)
    assert str(caught.value) == message


def test_required_and_optional_string() -> None:
    assert process._required({"required": {"a": 1}}) == {"a": 1}
    with pytest.raises(
        OfficeProtocolError, match="^Office worker frame is missing required object$"
    ):
        process._required({})
    assert process._optional_string({}, "k") is None
    assert process._optional_string({"k": None}, "k") is None
    assert process._optional_string({"k": "v"}, "k") == "v"


@pytest.mark.parametrize(
    ("value", "number"),
    [
        (12, 12),
        ("12", 12),
        (" -3 ", -3),
        (True, 1),
        (False, 0),
        (None, 0),
        (12.5, 0),
        ([1], 0),
        ({}, 0),
    ],
)
def test_int_value(value: object, number: int) -> None:
    assert process._int_value(value) == number


def test_int_value_of_text_that_is_no_integer() -> None:
    with pytest.raises(ValueError):
        process._int_value("12a")


def test_close_iterator() -> None:
    process._close_iterator([1])

    def items() -> Iterator[int]:
        yield 1
        yield 2

    generator = items()
    next(generator)
    process._close_iterator(generator)
    assert list(generator) == []


# --- Stderr tail and drainer --------------------------------------------------------------


@pytest.mark.parametrize(
    ("capacity", "appends", "kept"),
    [
        (4, [b""], b""),
        (4, [b"abc", b"de"], b"bcde"),
        (4, [b"ab", b"abcd"], b"abcd"),
        (4, [b"x", b"0123456789"], b"6789"),
        (1, [b"ab", b"c", b"de"], b"e"),
        (5, [b"a", b"b", b"c", b"d", b"e", b"fgh"], b"defgh"),
        (3, [b"a", b"b", b"cd"], b"bcd"),
    ],
)
def test_bounded_tail(capacity: int, appends: list[bytes], kept: bytes) -> None:
    tail = process._BoundedByteTail(capacity)
    for data in appends:
        tail.append(data)
    assert tail.text() == kept.decode()
    assert tail._size == len(kept) <= capacity
    assert all(tail._chunks)


def test_bounded_tail_text_and_capacity() -> None:
    tail = process._BoundedByteTail()
    assert tail._max_bytes == 65536 and tail.text() == ""
    tail.append(b"\xffA")
    assert tail.text() == "\ufffdA"
    for capacity in (0, -1):
        with pytest.raises(ValueError, match="^max_bytes must be positive$"):
            process._BoundedByteTail(capacity)
    cut = process._BoundedByteTail(max_bytes=2)
    cut.append("é".encode() + b"x")  # the front byte of é is trimmed
    assert cut.text() == "\ufffdx"


@pytest.mark.compiled
@pytest.mark.parametrize(
    "call", [lambda: process._BoundedByteTail("4"), lambda: process._BoundedByteTail().append("x")]
)
def test_bounded_tail_argument_types(call: Callable[[], object]) -> None:
    with pytest.raises(TypeError):
        call()


def _pipe() -> tuple[io.FileIO, int]:
    read_end, write_end = os.pipe()
    return io.FileIO(read_end, "rb"), write_end


def test_drainer_reads_to_the_end_of_its_pipe() -> None:
    stream, write_end = _pipe()
    drainer = process._StderrDrainer(stream)
    # More than the pipe holds: the drainer reads while it is written.
    os.write(write_end, b"x" * 100000)
    os.close(write_end)
    assert drainer.text(wait_for_eof=True) == "x" * 65536
    drainer._reader_thread.join(5)
    start = time.monotonic()
    drainer.finish()
    drainer.finish()
    assert time.monotonic() - start < 0.5
    assert stream.closed and drainer.text() == "x" * 65536


def test_drainer_on_a_pipe_that_stays_open() -> None:
    stream, write_end = _pipe()
    try:
        os.write(write_end, b"so far")
        drainer = process._StderrDrainer(stream)
        start = time.monotonic()
        assert drainer.text(wait_for_eof=True) == "so far"
        assert 0.2 <= time.monotonic() - start
        assert drainer._reader_thread.name == "vemra-office-stderr"
        assert drainer._reader_thread.daemon
    finally:
        os.close(write_end)
    drainer.finish()
    assert not drainer._reader_thread.is_alive()


# --- Operation runner ---------------------------------------------------------------------


@pytest.fixture
def runner() -> Iterator[process._OperationRunner]:
    made = process._OperationRunner()
    yield made
    made.close()


def test_runner_runs_on_its_thread(runner: process._OperationRunner) -> None:
    assert runner._worker_thread.name == "vemra-office-io" and runner._worker_thread.daemon
    assert runner.execute(threading.current_thread, 5.0) is runner._worker_thread
    error = ValueError("kept")
    assert runner.execute(lambda: error, 5.0) is error

    def fail() -> None:
        raise error

    with pytest.raises(ValueError) as caught:
        runner.execute(fail, 5.0)
    assert caught.value is error


def test_runner_passes_interrupts_on_and_carries_on(runner: process._OperationRunner) -> None:
    def interrupt() -> None:
        raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        runner.execute(interrupt, 5.0)
    assert runner.execute(lambda: 7, 5.0) == 7


def test_runner_windows(runner: process._OperationRunner) -> None:
    ran = threading.Event()
    with pytest.raises(process._TimedOperationExpired):
        runner.execute(ran.set, 0)
    # The call was queued all the same and still runs.
    assert ran.wait(5)
    release = threading.Event()
    start = time.monotonic()
    with pytest.raises(process._TimedOperationExpired):
        runner.execute(lambda: release.wait(5), 0.2)
    assert 0.2 <= time.monotonic() - start < 1.0
    release.set()
    assert runner.execute(lambda: "next", 5.0) == "next"


def test_runner_cancellation(runner: process._OperationRunner) -> None:
    token = threading.Event()
    token.set()
    ran = threading.Event()
    with pytest.raises(AsyncExportCancelled):
        runner.execute(ran.set, 5.0, token)
    assert runner.execute(lambda: 1, 5.0) == 1 and not ran.is_set()
    token.clear()
    release = threading.Event()
    set_at: list[float] = []

    def cancel() -> None:
        set_at.append(time.monotonic())
        token.set()

    threading.Timer(0.2, cancel).start()
    with pytest.raises(AsyncExportCancelled):
        runner.execute(lambda: release.wait(5), 30.0, cancellation=token)
    # Seen within one poll interval of the token being set, with room for a loaded machine.
    assert time.monotonic() - set_at[0] < 0.25
    release.set()
    assert runner.execute(lambda: 2, 5.0) == 2


def test_runner_close(runner: process._OperationRunner) -> None:
    runner.close()
    runner.close()
    assert not runner._worker_thread.is_alive()
    with pytest.raises(OfficeWorkerError, match="^Office worker I/O runner is closed$"):
        runner.execute(lambda: 1, 5.0)
    assert runner._requests.empty()


def test_runner_close_is_bounded_for_a_call_that_never_ends() -> None:
    stuck = process._OperationRunner()
    never = threading.Event()
    with pytest.raises(process._TimedOperationExpired):
        stuck.execute(lambda: never.wait(30), 0.05)
    start = time.monotonic()
    stuck.close()
    assert time.monotonic() - start < 3.0
    assert stuck._worker_thread.is_alive()
    never.set()
    stuck._worker_thread.join(5)
    assert not stuck._worker_thread.is_alive()


# --- Frame exchange over stand-in pipes ---------------------------------------------------


class Writer:
    def __init__(self, takes: list[int | None]) -> None:
        self.takes = takes
        self.data = b""
        self.flushes = 0

    def write(self, view: memoryview) -> int | None:
        take = self.takes.pop(0) if self.takes else len(view)
        if take:
            self.data += bytes(view[:take])
        return take

    def flush(self) -> None:
        self.flushes += 1


class Reader:
    def __init__(self, data: bytes, most: int = 1 << 30) -> None:
        self.stream = io.BytesIO(data)
        self.most = most
        self.asked: list[int] = []

    def read(self, size: int) -> bytes:
        self.asked.append(size)
        return self.stream.read(min(size, self.most))


class Pipes:
    def __init__(self, stdin: object = None, stdout: object = None) -> None:
        self.stdin = stdin
        self.stdout = stdout


def _frame_of(length: int) -> ProtocolFrame:
    # {"t":"..."} is 8 bytes around the text.
    return ProtocolFrame(FrameType.UNIT, ZERO, {"t": "x" * (length - 32 - 8)})


def test_partial_writes_complete_the_frame() -> None:
    frame = _frame_of(100)
    writer = Writer([40, 40, 20])
    process._write_frame(Pipes(stdin=writer), frame, 1000)
    assert writer.data == encode_frame(frame) and len(writer.data) == 100
    assert writer.flushes == 1 and writer.takes == []


@pytest.mark.parametrize("take", [0, None, -1])
def test_a_write_that_takes_nothing(take: int | None) -> None:
    writer = Writer([10, take])
    with pytest.raises(OfficeWorkerError, match="^Office worker stdin ended unexpectedly$"):
        process._write_frame(Pipes(stdin=writer), _frame_of(100), 1000)
    assert writer.flushes == 0


def test_write_refusals() -> None:
    with pytest.raises(OfficeWorkerError, match="^Office worker stdin is unavailable$"):
        process._write_frame(Pipes(), _frame_of(100), 1000)
    writer = Writer([])
    with pytest.raises(
        OfficeProtocolError, match="^Office protocol frame exceeds max_frame_bytes$"
    ):
        process._write_frame(Pipes(stdin=writer), _frame_of(100), 59)
    assert writer.data == b""


@pytest.fixture
def drainer() -> Iterator[process._StderrDrainer]:
    stream, write_end = _pipe()
    os.write(write_end, "worker said é".encode())
    os.close(write_end)
    made = process._StderrDrainer(stream)
    yield made
    made.finish()


def test_read_frame_in_pieces(drainer: process._StderrDrainer) -> None:
    frame = _frame_of(100)
    reader = Reader(encode_frame(frame), most=30)
    assert process._read_frame(Pipes(stdout=reader), drainer, 1000) == frame
    assert reader.asked == [32, 2, 68, 38, 8]


def test_read_ahead_takes_many_frames_in_one_read(drainer: process._StderrDrainer) -> None:
    frames = [_frame_of(100 + number) for number in range(50)]
    data = b"".join(encode_frame(frame) for frame in frames)
    # A worker output that arrives in pieces which cut headers and payloads anywhere.
    reader = Reader(data, most=1000)
    pipe = process._ReadAheadPipe(reader)
    pipes = Pipes(stdout=pipe)
    read: list[ProtocolFrame] = []
    whole: list[bool] = []
    while len(read) < len(frames):
        whole.append(pipe.holds_frame())
        read.append(process._read_frame(pipes, drainer, 1000))
    assert read == frames
    # Most frames were whole in memory before they were asked for, after few reads.
    assert sum(whole) > 40 and len(reader.asked) < 15
    assert not pipe.holds_frame()
    with pytest.raises(OfficeWorkerError, match="^Office worker ended unexpectedly: "):
        process._read_frame(pipes, drainer, 1000)


def test_read_ahead_leaves_a_refused_header_to_the_read(
    drainer: process._StderrDrainer,
) -> None:
    pipe = process._ReadAheadPipe(Reader(_header(magic=b"XXXX", length=11) + b"{}"))
    pipes = Pipes(stdout=pipe)
    # Nothing is in memory yet; once the first read took the bytes, the announced payload
    # is still missing, so the frame is not whole and the checks run in the read.
    assert not pipe.holds_frame()
    with pytest.raises(OfficeProtocolError, match="^Invalid Office protocol frame magic$"):
        process._read_frame(pipes, drainer, 1000)


def _header(*, magic: bytes = MAGIC, major: int = 1, length: int = 2) -> bytes:
    return HEADER.pack(magic, major, 0, 17, 1, bytes(16), length)


@pytest.mark.parametrize(
    ("header", "message"),
    [
        (_header(length=11), "Office protocol frame exceeds max_frame_bytes"),
        (_header(magic=b"XXXX", length=11), "Invalid Office protocol frame magic"),
        (_header(major=3, length=11), "Unsupported Office protocol major version: 3"),
    ],
)
def test_header_refused_before_the_payload(
    drainer: process._StderrDrainer, header: bytes, message: str
) -> None:
    reader = Reader(header + b"{}")
    with pytest.raises(OfficeProtocolError) as caught:
        process._read_frame(Pipes(stdout=reader), drainer, 10)
    assert str(caught.value) == message
    assert reader.asked == [32]


def test_zero_length_payload_is_not_read(drainer: process._StderrDrainer) -> None:
    reader = Reader(_header(length=0))
    # No JSON text at all: the worker's fault, an Office error.
    with pytest.raises(OfficeProtocolError) as caught:
        process._read_frame(Pipes(stdout=reader), drainer, 10)
    assert str(caught.value) == (
        "Office worker frame payload is not JSON: Expecting value: line 1 column 1 (char 0)"
    )
    assert reader.asked == [32]


def test_output_ending_inside_a_header(drainer: process._StderrDrainer) -> None:
    reader = Reader(_header()[:10])
    with pytest.raises(OfficeWorkerError) as caught:
        process._read_frame(Pipes(stdout=reader), drainer, 10)
    assert str(caught.value) == "Office worker ended unexpectedly: worker said é"
    with pytest.raises(OfficeWorkerError, match="^Office worker stdout is unavailable$"):
        process._read_frame(Pipes(), drainer, 10)
    with pytest.raises(OfficeWorkerError, match="^Office worker stdout is unavailable$"):
        process._read_exact(Pipes(), drainer, 10)
    assert process._read_exact(Pipes(stdout=Reader(b"")), drainer, 0) == b""


def test_validate_request() -> None:
    frame = ProtocolFrame(FrameType.DONE, uuid.UUID(int=5), {})
    process._validate_request(frame, uuid.UUID(int=5))
    with pytest.raises(OfficeProtocolError, match="^Office worker request ID mismatch$"):
        process._validate_request(frame, uuid.UUID(int=6))


def test_hello_frame() -> None:
    request_id = uuid.uuid4()
    frame = process._hello_frame(request_id)
    assert (frame.frame_type, frame.request_id, frame.required, frame.major, frame.minor) == (
        1,
        request_id,
        True,
        1,
        0,
    )
    assert encode_frame(frame)[32:] == (
        b'{"required":{"client":"vemra-python","client_version":"0.5.3",'
        b'"protocol_major":1,"protocol_minor":0},"optional":{"debug":false}}'
    )


def test_translation_text_and_size() -> None:
    from vemra.data.structure import Data, TargetData

    data = Data(
        source="ab", target="own", targets={"de": TargetData(text=""), "fr": TargetData(text="é")}
    )
    assert process._translation_text(data, "de") == ""
    assert process._translation_text(data, "fr") == "é"
    assert process._translation_text(data, "it") == "own"
    assert process._translation_text(data, "") == "own"
    assert process._translation_text(Data(source="s"), None) == ""
    assert process._translation_size("u1", "ab", "é") == 6
    with pytest.raises(UnicodeEncodeError):
        process._translation_size("u", "\ud800", "")
