"""The worker client against a scriptable fake worker: handshake, reuse and replacement,
the conversations, every refusal, the time windows, cancellation, at-exit and fork."""

from __future__ import annotations

import asyncio
import hashlib
import inspect
import json
import os
import sys
import threading
import time
import uuid
import warnings
from pathlib import Path
from typing import Any

import pytest

from vemra.data.structure import Data, TargetData, TranslationStatus
from vemra.io.atomic import AsyncExportCancelled
from vemra.office import backend, process
from vemra.office.errors import (
    OfficeProtocolError,
    OfficeReinsertionError,
    OfficeRuntimeUnavailable,
    OfficeTimeoutError,
    OfficeWorkerError,
)
from vemra.office.models import OfficeExportResult, OfficeWarning
from vemra.office.options import OfficeExportOptions, OfficeImportOptions

from .test_runtime import fake_runtime
from .worker_fixtures import DONE, HANDSHAKE, FakeWorker, alive, ends_soon, fake, request_then

__all__ = ["fake"]

OPTIONS = OfficeImportOptions()
UNIT = {
    "op": "reply",
    "type": 17,
    "payload": {
        "required": {"unit_id": "u1", "source": "Hello", "status": "translated"},
        "optional": {"extensions": {"office.part": "word/document.xml"}},
    },
}


def extract(options: OfficeImportOptions = OPTIONS) -> tuple[str, list[Any]]:
    return process.extract_with_worker("in.docx", "docx", "en", None, options)


def published() -> process._WorkerSession | None:
    return process._PERSISTENT_WORKER


# --- Handshake, reuse and replacement -----------------------------------------------------


def test_extraction_conversation_and_reuse(fake: FakeWorker) -> None:
    start = {"op": "reply", "type": 16, "payload": {"required": {"source_fingerprint": 12}}}
    warning = {"op": "reply", "type": 18, "payload": {"required": {"code": "c", "message": "m"}}}
    fake.install(
        [
            HANDSHAKE,
            {"op": "read"},
            start,
            UNIT,
            warning,
            UNIT,
            DONE,
            {"op": "read"},
            DONE,
        ]
    )
    fingerprint, items = extract()
    assert fingerprint == "12"
    assert [unit_id for unit_id, _ in items] == ["u1", "u1"]
    assert items[0][1].status is TranslationStatus.TRANSLATED
    assert items[0][1].extensions == {"office.part": "word/document.xml"}
    pid = process._persistent_worker_pid()
    assert pid is not None and pid == fake.starts()[0]
    # The second request reuses the process: no second HELLO.
    assert extract() == ("", [])
    assert process._persistent_worker_pid() == pid
    assert fake.types() == [1, 3, 3]
    hello, request = fake.frames()[:2]
    assert hello["payload"]["required"]["client"] == "vemra-python"
    assert request["payload"] == {
        "required": {
            "format": "docx",
            "source_path": "in.docx",
            "source_locale": "en",
            "target_locale": None,
            "options": process._options_payload(OPTIONS),
        }
    }
    assert request["id"] != hello["id"]


def test_lazy_extraction_yields_as_frames_arrive(fake: FakeWorker) -> None:
    fake.install(request_then({"op": "reply", "type": 16, "payload": {}}, UNIT, UNIT, DONE))
    items = process.extract_with_worker_iter("in.docx", "docx", "en", "de", OPTIONS)
    assert fake.starts() == []
    first = next(items)
    assert first[0] == "u1" and process._WORKER_LOCK.locked()
    assert [unit_id for unit_id, _ in items] == ["u1"]
    assert not process._WORKER_LOCK.locked() and published() is not None
    assert fake.frames()[1]["payload"]["required"]["target_locale"] == "de"


def test_lazy_extraction_closed_or_dropped_discards_the_worker(fake: FakeWorker) -> None:
    fake.install(request_then(UNIT, UNIT, DONE))
    items = process.extract_with_worker_iter("in.docx", "docx", "en", None, OPTIONS)
    next(items)
    first = published()
    assert first is not None
    items.close()  # type: ignore[attr-defined]
    assert published() is None and first.process.poll() is not None
    assert not process._WORKER_LOCK.locked()
    # Dropped unfinished: destroying it frees the lock the same way.
    items = process.extract_with_worker_iter("in.docx", "docx", "en", None, OPTIONS)
    next(items)
    second = published()
    del items
    assert not process._WORKER_LOCK.locked()
    assert second is not None and second.process.poll() is not None and published() is None
    # Dropped unstarted: nothing happens.
    process.extract_with_worker_iter("in.docx", "docx", "en", None, OPTIONS)
    assert len(fake.starts()) == 2


def test_a_second_request_from_the_holding_thread_is_refused(fake: FakeWorker) -> None:
    fake.install(request_then(UNIT, DONE))
    items = process.extract_with_worker_iter("in.docx", "docx", "en", None, OPTIONS)
    next(items)
    with pytest.raises(OfficeWorkerError) as caught:
        extract()
    assert str(caught.value) == process._NESTED_REQUEST
    # Refused before the lock was asked for: the lazy request is untouched and finishes.
    assert list(items) == []
    assert published() is not None


def test_other_threads_wait_for_the_lock(fake: FakeWorker) -> None:
    fake.install(request_then(UNIT, DONE, {"op": "read"}, DONE))
    items = process.extract_with_worker_iter("in.docx", "docx", "en", None, OPTIONS)
    next(items)
    results: list[Any] = []
    waiter = threading.Thread(target=lambda: results.append(extract()))
    waiter.start()
    waiter.join(0.3)
    assert waiter.is_alive() and results == []
    assert list(items) == []
    waiter.join(10)
    assert results == [("", [])]


def test_replacement(fake: FakeWorker, tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    # The worker exits after its first request: the next one starts a new process.
    fake.install(request_then(DONE, {"op": "exit", "code": 0}))
    extract()
    first = fake.starts()[0]
    deadline = time.monotonic() + 5
    while alive(first) and time.monotonic() < deadline:
        time.sleep(0.02)
    fake.install(request_then(DONE))
    extract()
    assert len(fake.starts()) == 2
    # Another executable path replaces it too.
    fake.install(request_then(DONE), name="other-worker")
    extract()
    assert len(fake.starts()) == 3 and fake.types().count(1) == 3


def test_identity_with_a_recorded_digest(
    fake: FakeWorker, tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    program = fake.install(request_then(DONE, {"op": "read"}, DONE))

    def record(digest: str) -> None:
        fake_runtime(monkeypatch, tmp_path / digest[:8], {"protocol_major": 1, "sha256": digest})

    record(hashlib.sha256(program.read_bytes()).hexdigest())
    extract()
    pid = process._persistent_worker_pid()
    # The same file at the same path with the same digest: kept, even though it changed.
    extract()
    assert process._persistent_worker_pid() == pid
    with program.open("a") as handle:
        handle.write("\n# changed\n")
    record("0" * 64)
    with pytest.raises(
        OfficeRuntimeUnavailable, match="^Office worker executable digest mismatch$"
    ):
        extract()
    assert published() is None and not alive(pid)
    record(hashlib.sha256(program.read_bytes()).hexdigest())
    fake.install(request_then(DONE))
    extract()
    assert len(fake.starts()) == 2


def test_identity_failure_keeps_the_worker(
    fake: FakeWorker, monkeypatch: pytest.MonkeyPatch
) -> None:
    program = fake.install(request_then(DONE, {"op": "read"}, DONE))
    extract()
    pid = process._persistent_worker_pid()
    monkeypatch.setenv("VEMRA_OFFICE_WORKER", str(program) + ".missing")
    with pytest.raises(OfficeRuntimeUnavailable, match="^Office worker executable not found: "):
        extract()
    monkeypatch.setenv("VEMRA_OFFICE_WORKER", str(program))
    extract()
    assert process._persistent_worker_pid() == pid


def test_worker_available_and_backend_choice(
    fake: FakeWorker, monkeypatch: pytest.MonkeyPatch
) -> None:
    assert process.worker_available() is False
    assert backend._use_worker() is False
    program = fake.install([])
    assert process.worker_available() is True
    # The backend variable is read at every call.
    assert backend._use_worker() is True
    monkeypatch.setenv("VEMRA_OFFICE_BACKEND", "Python")
    assert backend._use_worker() is False
    monkeypatch.setenv("VEMRA_OFFICE_BACKEND", "python ")
    assert backend._use_worker() is True
    monkeypatch.delenv("VEMRA_OFFICE_BACKEND")
    program.unlink()
    assert process.worker_available() is False


# --- Refusals -------------------------------------------------------------------------------


BAD_REPLIES: list[tuple[list[dict[str, Any]], type[Exception], str]] = [
    ([{"op": "reply", "type": 19}], OfficeProtocolError, "Unexpected Office worker frame: 19"),
    ([{"op": "reply", "type": 20}], OfficeProtocolError, "Unexpected Office worker frame: 20"),
    ([{"op": "reply", "type": 9}], OfficeProtocolError, "Unexpected Office worker frame: 9"),
    (
        [{"op": "reply", "type": 22, "id": "other"}],
        OfficeProtocolError,
        "Office worker request ID mismatch",
    ),
    (
        [{"op": "reply", "type": 21, "payload": {"required": {"message": "no such file"}}}],
        OfficeWorkerError,
        "no such file",
    ),
    ([{"op": "reply", "type": 21, "payload": {}}], OfficeWorkerError, "Office worker error"),
    (
        [{"op": "reply", "type": 18, "payload": {"required": {"code": "c"}}}],
        OfficeProtocolError,
        "Office worker warning is missing code or message",
    ),
    (
        [{"op": "reply", "type": 17, "payload": {"optional": {}}}],
        OfficeProtocolError,
        "Office unit payload is missing required fields",
    ),
    (
        [{"op": "reply", "type": 22, "magic": "VEM0"}],
        OfficeProtocolError,
        "Invalid Office protocol frame magic",
    ),
    (
        [{"op": "reply", "type": 22, "major": 2}],
        OfficeProtocolError,
        "Unsupported Office protocol major version: 2",
    ),
    (
        [{"op": "reply", "type": 22, "length_delta": 2000}],
        OfficeProtocolError,
        "Office protocol frame exceeds max_frame_bytes",
    ),
    (
        [{"op": "reply", "type": 22, "payload_hex": "5b5d"}],
        OfficeProtocolError,
        "Office protocol payload must be an object",
    ),
    (
        [{"op": "reply", "type": 17, "payload_hex": b'{"required":'.hex()}],
        OfficeProtocolError,
        "Office worker frame payload is not JSON: Expecting value: line 1 column 13 (char 12)",
    ),
    (
        [{"op": "reply", "type": 22, "payload_hex": "ff"}],
        OfficeProtocolError,
        "Office worker frame payload is not UTF-8: "
        "'utf-8' codec can't decode byte 0xff in position 0: invalid start byte",
    ),
    (
        [{"op": "reply", "type": 17, "payload_hex": b'{"required":{"unit_id":NaN}}'.hex()}],
        OfficeProtocolError,
        "Office worker frame payload is not JSON: NaN is not a JSON number",
    ),
    (
        [{"op": "reply", "type": 17, "payload_hex": b'{"required":{"source":-Infinity}}'.hex()}],
        OfficeProtocolError,
        "Office worker frame payload is not JSON: -Infinity is not a JSON number",
    ),
    (
        [{"op": "reply", "type": 17, "payload": {"required": {"status": "finished"}}}],
        OfficeProtocolError,
        "Office unit payload status is not a translation status: finished",
    ),
    (
        [{"op": "exit", "code": 3, "stderr": "worker gave up"}],
        OfficeWorkerError,
        "Office worker ended unexpectedly: worker gave up",
    ),
    (
        [{"op": "stderr", "text": "half"}, {"op": "reply", "type": 22, "stop_after": 10}],
        OfficeWorkerError,
        "Office worker ended unexpectedly: half",
    ),
]


@pytest.mark.parametrize(("replies", "error", "message"), BAD_REPLIES)
def test_bad_replies_to_an_extraction(
    fake: FakeWorker, replies: list[dict[str, Any]], error: type[Exception], message: str
) -> None:
    fake.install(request_then(UNIT, *replies))
    options = OfficeImportOptions(max_frame_bytes=1000)
    for form in ("eager", "lazy"):
        with pytest.raises(error) as caught:
            if form == "eager":
                extract(options)
            else:
                list(process.extract_with_worker_iter("in.docx", "docx", "en", None, options))
        assert str(caught.value) == message
        assert type(caught.value) is error
        # The worker was discarded and stopped; the lock is free.
        assert published() is None and not process._WORKER_LOCK.locked()
        assert not alive(fake.starts()[-1])


def test_document_start_is_read_by_the_eager_form_only(fake: FakeWorker) -> None:
    bad_start = {"op": "reply", "type": 16, "payload": {"required": 1}}
    fake.install(request_then(bad_start, UNIT, DONE))
    with pytest.raises(
        OfficeProtocolError, match="^Office worker frame is missing required object$"
    ):
        extract()
    fake.install(request_then(bad_start, UNIT, DONE))
    items = process.extract_with_worker_iter("in.docx", "docx", "en", None, OPTIONS)
    assert [unit_id for unit_id, _ in items] == ["u1"]


@pytest.mark.parametrize(
    ("replies", "error", "message"),
    [
        (
            [{"op": "reply", "type": 2, "id": "other"}],
            OfficeProtocolError,
            "Office worker request ID mismatch",
        ),
        (
            [{"op": "reply", "type": 21}],
            OfficeProtocolError,
            "Expected Office worker frame 2, got 21",
        ),
        (
            [{"op": "reply", "type": 18, "payload": 1}],
            OfficeProtocolError,
            "Office protocol payload must be an object",
        ),
        (
            [{"op": "exit", "code": 1, "stderr": "no licence"}],
            OfficeWorkerError,
            "Office worker ended unexpectedly: no licence",
        ),
    ],
)
def test_bad_handshakes(
    fake: FakeWorker, replies: list[dict[str, Any]], error: type[Exception], message: str
) -> None:
    fake.install([{"op": "read"}, *replies])
    with pytest.raises(error) as caught:
        extract()
    assert str(caught.value) == message
    assert published() is None and not alive(fake.starts()[0])
    assert fake.types()[:1] == [1]


def test_stderr_flood_is_drained_and_only_its_tail_kept(fake: FakeWorker) -> None:
    flood = {"op": "stderr", "text": "0123456789abcdef", "repeat": 65536}  # 1 MiB
    fake.install(request_then(flood, UNIT, flood, {"op": "exit", "code": 1, "stderr": "END"}))
    with pytest.raises(OfficeWorkerError) as caught:
        extract()
    message = str(caught.value)
    prefix = "Office worker ended unexpectedly: "
    assert message.startswith(prefix) and message.endswith("END")
    assert len(message) - len(prefix) == 65536


@pytest.mark.parametrize("ending", ["sleep", "exit"])
def test_a_worker_whose_descendant_keeps_the_pipes_open(fake: FakeWorker, ending: str) -> None:
    # The worker hangs, or ends, while what it started keeps its pipes open.
    last = {"op": "sleep", "seconds": 60} if ending == "sleep" else {"op": "exit", "code": 0}
    fake.install(request_then({"op": "hold_pipes", "seconds": 60}, last))
    options = OfficeImportOptions(idle_timeout_seconds=0.5)
    start = time.monotonic()
    with pytest.raises(OfficeTimeoutError, match="^Office worker idle timeout$"):
        extract(options)
    # On time: the worker's process group is stopped with it, so no thread waits for the
    # descendant (which took about five seconds more before).
    assert time.monotonic() - start < options.idle_timeout_seconds + 2.5
    assert published() is None and not alive(fake.starts()[0])
    # Killed with it.
    assert fake.holders() and ends_soon(fake.holders()[0])


# --- What a reply may hold ---------------------------------------------------------------

UNIT_FLOOD = {**UNIT, "op": "flood"}
WARNING_FLOOD = {
    "op": "flood",
    "type": 18,
    "payload": {"required": {"code": "c", "message": "m" * 100}},
}


@pytest.mark.parametrize(
    ("cap", "value", "flood", "forms"),
    [
        ("_MAX_WORKER_UNITS", 40, UNIT_FLOOD, ("eager", "lazy")),
        ("_MAX_WORKER_WARNINGS", 40, WARNING_FLOOD, ("eager", "lazy", "reinsertion")),
        ("_MAX_WORKER_BYTES", 10000, WARNING_FLOOD, ("eager", "lazy", "reinsertion")),
        ("_MAX_WORKER_BYTES", 10000, UNIT_FLOOD, ("eager", "lazy")),
    ],
)
def test_a_flooding_worker_is_stopped_at_the_reply_caps(
    fake: FakeWorker,
    monkeypatch: pytest.MonkeyPatch,
    cap: str,
    value: int,
    flood: dict[str, Any],
    forms: tuple[str, ...],
) -> None:
    monkeypatch.setattr(process, cap, value)
    what = {"_MAX_WORKER_UNITS": "units", "_MAX_WORKER_WARNINGS": "warnings"}.get(cap, "bytes")
    for form in forms:
        with pytest.raises(OfficeProtocolError) as caught:
            if form == "reinsertion":
                fake.install(reinsert_plan(flood))
                reinsert([("u", Data(source="s", target="t"))])
            elif form == "eager":
                fake.install(request_then(flood))
                extract()
            else:
                fake.install(request_then(flood))
                list(process.extract_with_worker_iter("in.docx", "docx", "en", None, OPTIONS))
        assert str(caught.value) == f"Office worker reply exceeds the limit of {value} {what}"
        # The worker was stopped and reaped; the lock is free.
        assert published() is None and not process._WORKER_LOCK.locked()
        assert not alive(fake.starts()[-1])


def test_a_reply_at_the_caps_passes(fake: FakeWorker, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setattr(process, "_MAX_WORKER_UNITS", 2)
    monkeypatch.setattr(process, "_MAX_WORKER_WARNINGS", 1)
    warning = {"op": "reply", "type": 18, "payload": {"required": {"code": "c", "message": "m"}}}
    fake.install(request_then(UNIT, warning, UNIT, DONE))
    assert len(extract()[1]) == 2


# --- Time windows ---------------------------------------------------------------------------


# The windows before the first frame leave the fake worker (a Python program) time to start
# and log its process on a loaded machine, so that the test can check it was stopped.
@pytest.mark.parametrize(
    ("plan", "options", "message"),
    [
        (
            [{"op": "read"}, {"op": "sleep", "seconds": 30}],
            OfficeImportOptions(startup_timeout_seconds=2.0),
            "Office worker startup timeout",
        ),
        (
            [{"op": "read"}, {"op": "sleep", "seconds": 30}],
            OfficeImportOptions(timeout_seconds=2.0),
            "Office worker total timeout",
        ),
        (
            request_then(UNIT, {"op": "sleep", "seconds": 30}),
            OfficeImportOptions(idle_timeout_seconds=0.3),
            "Office worker idle timeout",
        ),
        (
            request_then(UNIT, {"op": "sleep", "seconds": 30}),
            OfficeImportOptions(timeout_seconds=1.0),
            "Office worker total timeout",
        ),
        (
            request_then(DONE),
            OfficeImportOptions(idle_timeout_seconds=0),
            "Office worker idle timeout",
        ),
    ],
)
def test_windows(
    fake: FakeWorker, plan: list[dict[str, Any]], options: OfficeImportOptions, message: str
) -> None:
    fake.install(plan)
    with pytest.raises(OfficeTimeoutError) as caught:
        extract(options)
    assert str(caught.value) == message
    assert published() is None and not alive(fake.starts()[0])


def test_idle_zero_refuses_before_anything_is_queued(fake: FakeWorker) -> None:
    fake.install(request_then(DONE))
    with pytest.raises(OfficeTimeoutError, match="^Office worker idle timeout$"):
        extract(OfficeImportOptions(idle_timeout_seconds=0))
    # The handshake ran under the start-up window; the request itself was never written.
    assert fake.types() == [1]


def test_a_lazy_consumer_pausing_past_the_total_window(fake: FakeWorker) -> None:
    fake.install(request_then(UNIT, UNIT, DONE))
    items = process.extract_with_worker_iter(
        "in.docx", "docx", "en", None, OfficeImportOptions(timeout_seconds=1.0)
    )
    next(items)
    time.sleep(1.1)
    with pytest.raises(OfficeTimeoutError, match="^Office worker total timeout$"):
        next(items)
    assert published() is None and not process._WORKER_LOCK.locked()


def test_session_windows_and_ended_sessions(fake: FakeWorker) -> None:
    fake.install([HANDSHAKE, {"op": "sleep", "seconds": 30}])
    started = time.monotonic()
    session = process._start_worker(OPTIONS, started, process._worker_identity(), None)
    try:
        assert session.startup_deadline == started + 10.0
        session.configure_request(
            OfficeImportOptions(timeout_seconds=10, idle_timeout_seconds=30), started
        )
        assert session.total_deadline == started + 10 and session.idle_timeout_seconds == 30
        assert session._timeout_window(startup=False)[1] == "total"
        session.configure_request(OfficeImportOptions(idle_timeout_seconds=5), time.monotonic())
        window, phase = session._timeout_window(startup=False)
        assert (window, phase) == (5, "idle")
        # A start-up window longer than what is left of the total window is cut to it.
        session.total_deadline = time.monotonic() + 3
        assert session._timeout_window(startup=True)[1] == "total"
        assert session.startup_deadline == started + 10.0
        session.idle_timeout_seconds = 0.2
        with pytest.raises(OfficeTimeoutError, match="^Office worker idle timeout$"):
            session.read_frame(100)
        assert session.process.poll() is not None
        session.total_deadline = time.monotonic() + 30
        with pytest.raises(OfficeWorkerError, match="^Office worker I/O runner is closed$"):
            session.read_frame(100)
        begin = time.monotonic()
        session.terminate()
        session.close()
        assert time.monotonic() - begin < 0.5
    finally:
        session.terminate()


def test_startup_deadline_spent_before_anything_is_queued(fake: FakeWorker) -> None:
    fake.install([{"op": "sleep", "seconds": 30}])
    past = time.monotonic() - 20
    with pytest.raises(OfficeTimeoutError, match="^Office worker startup timeout$"):
        process._start_worker(OPTIONS, past, process._worker_identity(), None)
    assert fake.types() == []
    assert all(not alive(pid) for pid in fake.starts())


# --- Reinsertion ----------------------------------------------------------------------------

EXPORT = OfficeExportOptions()
RESULT = {
    "op": "reply",
    "type": 20,
    "payload": {
        "required": {"units_written": "2", "source_fingerprint": "sha256:ab", "output_bytes": 99}
    },
}


def reinsert_plan(*replies: dict[str, Any]) -> list[dict[str, Any]]:
    return [HANDSHAKE, {"op": "read_until", "type": 6}, *replies]


def reinsert(
    translations: Any, options: OfficeExportOptions = EXPORT, **kwargs: Any
) -> OfficeExportResult:
    return process.reinsert_with_worker(
        Path("in.docx"),
        kwargs.pop("output", Path("out.docx")),
        "docx",
        translations,
        "de",
        options,
        **kwargs,
    )


def warning(code: str) -> dict[str, Any]:
    return {"op": "reply", "type": 18, "payload": {"required": {"code": code, "message": "m"}}}


def test_reinsertion_conversation(fake: FakeWorker) -> None:
    fake.install(reinsert_plan(warning("a"), RESULT, warning("b"), DONE))
    output = Path("out.docx")
    translations = {
        "u1": Data(
            source="ab",
            target="legacy",
            targets={"de": TargetData(text="é")},
            extensions={"k": "v"},
        ),
        "u2": Data(source="cd", target="own"),
        "u3": Data(source="ef", targets={"de": TargetData(text="")}),
    }
    result = reinsert(translations, output=output)
    assert result.output_path is output
    assert (result.units_written, result.source_fingerprint, result.output_bytes) == (
        2,
        "sha256:ab",
        99,
    )
    assert result.warnings == (OfficeWarning("a", "m"), OfficeWarning("b", "m"))
    frames = fake.frames()
    assert [frame["type"] for frame in frames] == [1, 4, 5, 5, 5, 6]
    assert frames[1]["payload"] == {
        "required": {
            "format": "docx",
            "source_path": "in.docx",
            "output_path": "out.docx",
            "target_locale": "de",
            "options": process._options_payload(EXPORT),
        }
    }
    assert [frame["payload"]["required"]["target"] for frame in frames[2:5]] == ["é", "own", ""]
    assert frames[2]["payload"]["optional"] == {"target_locale": "de", "extensions": {"k": "v"}}
    assert frames[5]["payload"] == {"required": {}}
    assert len({frame["id"] for frame in frames[1:]}) == 1
    assert published() is not None


@pytest.mark.parametrize(
    ("replies", "check"),
    [
        ([RESULT, {"op": "reply", "type": 20, "payload": {"required": {}}}, DONE], (0, "", 0)),
        (
            [
                {"op": "reply", "type": 20, "payload": {"required": {"source_fingerprint": None}}},
                DONE,
            ],
            (0, "None", 0),
        ),
    ],
)
def test_the_latest_result_counts(
    fake: FakeWorker, replies: list[dict[str, Any]], check: tuple[int, str, int]
) -> None:
    fake.install(reinsert_plan(*replies))
    result = reinsert([])
    assert (result.units_written, result.source_fingerprint, result.output_bytes) == check
    assert fake.types() == [1, 4, 6]


@pytest.mark.parametrize(
    ("replies", "error", "message"),
    [
        ([DONE], OfficeProtocolError, "Office worker completed reinsertion without a result frame"),
        (
            [RESULT, {"op": "reply", "type": 19}],
            OfficeProtocolError,
            "Unexpected Office worker frame: 19",
        ),
        (
            [RESULT, {"op": "reply", "type": 22, "id": "other"}],
            OfficeProtocolError,
            "Office worker request ID mismatch",
        ),
        (
            [{"op": "reply", "type": 20, "payload": {}}],
            OfficeProtocolError,
            "Office worker frame is missing required object",
        ),
        (
            [{"op": "reply", "type": 21, "payload": {"required": {"message": "locked"}}}],
            OfficeWorkerError,
            "locked",
        ),
        (
            [warning("a"), {"op": "reply", "type": 18, "payload": {"required": {}}}],
            OfficeProtocolError,
            "Office worker warning is missing code or message",
        ),
        (
            [{"op": "reply", "type": 20, "payload": {"required": {"units_written": "many"}}}],
            OfficeProtocolError,
            "Office worker result field is not an integer: units_written",
        ),
        (
            [{"op": "reply", "type": 20, "payload": {"required": {"output_bytes": "1.5"}}}],
            OfficeProtocolError,
            "Office worker result field is not an integer: output_bytes",
        ),
    ],
)
def test_bad_replies_to_a_reinsertion(
    fake: FakeWorker, replies: list[dict[str, Any]], error: type[Exception], message: str
) -> None:
    fake.install(reinsert_plan(*replies))
    with pytest.raises(error) as caught:
        reinsert({"u": Data(source="s", target="t")})
    assert str(caught.value) == message
    assert published() is None and not alive(fake.starts()[0])


def test_a_worker_that_ends_while_translations_are_sent(fake: FakeWorker) -> None:
    # It reads the request and dies; the client has about a megabyte still to send.
    fake.install([HANDSHAKE, {"op": "read"}, {"op": "exit", "code": 3, "stderr": "gave up"}])
    translations = [(f"u{n}", Data(source="s" * 1000, target="t")) for n in range(1000)]
    with pytest.raises(OfficeWorkerError) as caught:
        reinsert(translations)
    assert str(caught.value) == "Office worker stopped reading its input: gave up"
    assert published() is None and not alive(fake.starts()[0])


def test_translation_limits_are_checked_as_units_are_sent(fake: FakeWorker) -> None:
    fake.install(reinsert_plan(RESULT, DONE))
    closed: list[bool] = []

    def items() -> Any:
        try:
            yield ("u1", Data(source="a", target="x"))
            yield ("u2", Data(source="b", target="y"))
        finally:
            closed.append(True)

    with pytest.raises(OfficeReinsertionError) as caught:
        reinsert(items(), OfficeExportOptions(max_translation_units=1))
    assert str(caught.value) == "Office translations exceed max_translation_units (1)"
    assert closed == [True] and fake.types() == [1, 4, 5]
    assert published() is None


@pytest.mark.parametrize(
    ("options", "translation", "message"),
    [
        (
            OfficeExportOptions(max_text_unit_chars=3),
            "abcd",
            "Office translation exceeds max_text_unit_chars",
        ),
        (
            OfficeExportOptions(max_translation_bytes=6),
            "éé",
            "Office translations exceed max_translation_bytes (6)",
        ),
    ],
)
def test_translation_size_limits(
    fake: FakeWorker, options: OfficeExportOptions, translation: str, message: str
) -> None:
    fake.install(reinsert_plan(RESULT, DONE))
    with pytest.raises(OfficeReinsertionError) as caught:
        reinsert([("u1", Data(source="ab", target=translation))], options)
    assert str(caught.value) == message
    assert fake.types() == [1, 4]


def test_translations_at_their_limits_pass(fake: FakeWorker) -> None:
    fake.install(reinsert_plan(RESULT, DONE))
    # u1 + ab + é is 6 bytes, é one character.
    options = OfficeExportOptions(
        max_text_unit_chars=1, max_translation_bytes=6, max_translation_units=1
    )
    assert reinsert([("u1", Data(source="ab", target="é"))], options).units_written == 2


@pytest.mark.parametrize(
    ("options", "message"),
    [
        (
            OfficeExportOptions(max_text_unit_chars=0, max_translation_units=0),
            "max_text_unit_chars must be at least 1",
        ),
        (OfficeExportOptions(max_translation_units=0), "max_translation_units must be at least 1"),
        (OfficeExportOptions(max_translation_bytes=-1), "max_translation_bytes must be at least 1"),
    ],
)
def test_limit_options_are_refused_before_the_request(
    fake: FakeWorker, options: OfficeExportOptions, message: str
) -> None:
    fake.install(reinsert_plan(RESULT, DONE))

    class Items:
        closed = False

        def __iter__(self) -> Items:
            return self

        def __next__(self) -> Any:
            raise StopIteration

        def close(self) -> None:
            self.closed = True

    items = Items()
    with pytest.raises(OfficeReinsertionError) as caught:
        reinsert(items, options)
    assert str(caught.value) == message
    assert fake.starts() == [] and not process._WORKER_LOCK.locked()
    assert items.closed


def test_an_element_that_is_not_a_pair_tuple(fake: FakeWorker) -> None:
    fake.install(reinsert_plan(RESULT, DONE))
    with pytest.raises(TypeError):
        reinsert([["u1", Data(source="a")]])
    assert fake.types() == [1, 4] and published() is None


def test_cancellation_of_a_reinsertion(fake: FakeWorker) -> None:
    fake.install(reinsert_plan({"op": "sleep", "seconds": 30}))
    token = threading.Event()
    token.set()
    with pytest.raises(AsyncExportCancelled):
        reinsert([], cancellation=token)
    assert fake.starts() == []
    token.clear()
    set_at: list[float] = []

    def cancel() -> None:
        set_at.append(time.monotonic())
        token.set()

    timer = threading.Timer(1.5, cancel)
    timer.start()
    with pytest.raises(AsyncExportCancelled):
        reinsert([("u", Data(source="s"))], cancellation=token)
    assert time.monotonic() - set_at[0] < 0.5
    assert published() is None and not alive(fake.starts()[0])


def test_cancellation_while_waiting_for_the_lock(fake: FakeWorker) -> None:
    fake.install(request_then(UNIT, DONE))
    items = process.extract_with_worker_iter("in.docx", "docx", "en", None, OPTIONS)
    next(items)
    token = threading.Event()
    outcome: list[BaseException] = []

    def wait() -> None:
        try:
            reinsert([], cancellation=token)
        except BaseException as error:
            outcome.append(error)

    waiter = threading.Thread(target=wait)
    waiter.start()
    time.sleep(0.2)
    token.set()
    waiter.join(0.3)
    assert not waiter.is_alive() and isinstance(outcome[0], AsyncExportCancelled)
    assert list(items) == [] and published() is not None


# --- At exit and after fork -----------------------------------------------------------------


def test_shutdown_closes_an_idle_worker_gracefully(fake: FakeWorker) -> None:
    process._shutdown_worker()  # no worker: nothing to do
    fake.install(request_then(DONE))
    extract()
    session = published()
    assert session is not None
    process._shutdown_worker()
    assert published() is None and session.process.returncode == 0


def test_shutdown_leaves_a_busy_worker_alone(fake: FakeWorker) -> None:
    fake.install(request_then(UNIT, DONE))
    items = process.extract_with_worker_iter("in.docx", "docx", "en", None, OPTIONS)
    next(items)
    outcome: list[float] = []
    closer = threading.Thread(target=lambda: (process._shutdown_worker(), outcome.append(1.0)))
    begin = time.monotonic()
    closer.start()
    closer.join(5)
    assert outcome and 0.9 <= time.monotonic() - begin < 3
    assert published() is not None and published().process.poll() is None  # type: ignore[union-attr]
    assert list(items) == []


@pytest.mark.skipif(not hasattr(os, "fork"), reason="no fork on this platform")
def test_a_forked_child_forgets_the_worker(fake: FakeWorker) -> None:
    fake.install(request_then(DONE, {"op": "read"}, DONE))
    extract()
    pid = process._persistent_worker_pid()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        child = os.fork()
    if child == 0:
        code = 0 if process._PERSISTENT_WORKER is None and not process._WORKER_LOCK.locked() else 1
        os._exit(code)
    _pid, status = os.waitpid(child, 0)
    assert os.waitstatus_to_exitcode(status) == 0
    # The parent's worker kept working for the parent.
    assert process._persistent_worker_pid() == pid
    extract()
    assert len(fake.starts()) == 1


# --- One-shot command -----------------------------------------------------------------------


def command(plan: list[dict[str, Any]], timeout: float = 10.0) -> Any:
    return asyncio.run(process.run_worker_command((json.dumps(plan),), timeout))


def test_command_diagnostics(fake: FakeWorker) -> None:
    fake.install([])
    assert command([]) == process.WorkerDiagnostics("", 0)
    assert command([{"op": "raw", "hex": "41" * 1000}]) == process.WorkerDiagnostics("", 0)
    flood = [{"op": "stderr", "text": "0123456789", "repeat": 10000}, {"op": "exit", "code": 3}]
    with pytest.raises(OfficeWorkerError) as caught:
        command(flood)
    assert (
        str(caught.value)
        == "Office worker exited with status 3: " + ("0123456789" * 10000)[-65536:]
    )
    assert inspect.iscoroutinefunction(process.run_worker_command)


def test_command_leaves_nothing_holding_its_pipes(fake: FakeWorker) -> None:
    fake.install([])
    begin = time.monotonic()
    assert command([{"op": "hold_pipes", "seconds": 60}]) == process.WorkerDiagnostics("", 0)
    # Neither waited for (the wait for the child's exit waited for its pipes before) nor
    # left running.
    assert time.monotonic() - begin < 1.5
    assert fake.holders() and ends_soon(fake.holders()[0])


def test_command_time_out(fake: FakeWorker) -> None:
    fake.install([])
    begin = time.monotonic()
    with pytest.raises(OfficeTimeoutError, match="^Office worker timed out$"):
        command([{"op": "ignore_term"}, {"op": "sleep", "seconds": 30}], timeout=0.3)
    assert 2.0 <= time.monotonic() - begin < 6.0
    # The waits that stopped the child leave no exception behind for the next error to chain to.
    assert sys.exc_info() == (None, None, None)
    with pytest.raises(ValueError) as later:
        raise ValueError("next")
    assert later.value.__context__ is None


def test_command_cancellation_stops_the_child(fake: FakeWorker) -> None:
    fake.install([])

    async def run() -> float:
        task = asyncio.create_task(
            process.run_worker_command((json.dumps([{"op": "sleep", "seconds": 30}]),), 60.0)
        )
        await asyncio.sleep(0.5)
        begin = time.monotonic()
        task.cancel()
        with pytest.raises(asyncio.CancelledError):
            await task
        return time.monotonic() - begin

    assert asyncio.run(run()) < 2.0
    assert not alive(fake.starts()[0])


@pytest.mark.compiled
def test_command_argument_types() -> None:
    with pytest.raises(TypeError):
        process.run_worker_command(["a"], 1.0)  # type: ignore[arg-type]
    with pytest.raises(TypeError):
        process.run_worker_command((), "1")  # type: ignore[arg-type]


def test_drain_of_no_stream() -> None:
    tail = process._BoundedByteTail()
    asyncio.run(process._drain_async_stream(None, tail))
    assert tail.text() == ""


def test_the_handshake_request_id_is_fresh(fake: FakeWorker) -> None:
    fake.install(request_then(DONE))
    extract()
    hello = fake.frames()[0]
    assert uuid.UUID(hello["id"]).version == 4
    assert sys.modules["vemra_office_runtime"] is None
