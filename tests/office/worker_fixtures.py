"""The scriptable fake worker as a fixture, and the check that a test leaves no worker
process and no client thread behind."""

from __future__ import annotations

import json
import os
import signal
import sys
import threading
import time
from collections.abc import Iterator
from pathlib import Path
from typing import Any

import pytest

from vemra.office import process

FAKE_SOURCE = (Path(__file__).parent / "fake_worker.py").read_text(encoding="utf-8")
_CLIENT_THREADS = ("vemra-office-io", "vemra-office-stderr")


def client_threads() -> list[threading.Thread]:
    return [thread for thread in threading.enumerate() if thread.name in _CLIENT_THREADS]


class FakeWorker:
    """Installs fake worker programs (one file per name) and reads what they logged."""

    def __init__(self, root: Path, monkeypatch: pytest.MonkeyPatch) -> None:
        self.root = root
        self.log = root / "fake-worker.log"
        self._monkeypatch = monkeypatch

    def install(self, plan: list[dict[str, Any]], name: str = "fake-worker") -> Path:
        """Writes the plan the next started worker follows; returns the program, which
        VEMRA_OFFICE_WORKER now names."""
        program = self.root / name
        if not program.exists():
            program.write_text("#!" + sys.executable + "\n" + FAKE_SOURCE, encoding="utf-8")
            program.chmod(0o755)
        plan_path = self.root / "plan.json"
        plan_path.write_text(json.dumps(plan), encoding="utf-8")
        self._monkeypatch.setenv("VEMRA_OFFICE_WORKER", str(program))
        self._monkeypatch.setenv("FAKE_WORKER_PLAN", str(plan_path))
        self._monkeypatch.setenv("FAKE_WORKER_LOG", str(self.log))
        return program

    def events(self) -> list[dict[str, Any]]:
        if not self.log.exists():
            return []
        lines = self.log.read_text(encoding="utf-8").splitlines()
        return [json.loads(line) for line in lines]

    def frames(self) -> list[dict[str, Any]]:
        return [event["frame"] for event in self.events() if "frame" in event]

    def types(self) -> list[int]:
        return [frame["type"] for frame in self.frames()]

    def starts(self) -> list[int]:
        return [event["pid"] for event in self.events() if event.get("event") == "start"]

    def holders(self) -> list[int]:
        return [event["holder"] for event in self.events() if "holder" in event]


@pytest.fixture
def fake(tmp_path: Path, monkeypatch: pytest.MonkeyPatch, no_runtime: None) -> Iterator[FakeWorker]:
    worker = FakeWorker(tmp_path, monkeypatch)
    yield worker
    process._shutdown_worker()
    for holder in worker.holders():
        try:
            os.kill(holder, signal.SIGKILL)
        except ProcessLookupError:
            pass
    deadline = time.monotonic() + 5.0
    while client_threads() and time.monotonic() < deadline:
        time.sleep(0.02)
    assert not client_threads(), "a worker client thread was left behind"
    assert not process._WORKER_LOCK.locked()
    for pid in worker.starts():
        assert not alive(pid), f"fake worker {pid} was left running"


def alive(pid: int) -> bool:
    """Whether a process of ours still runs (a reaped or never-waited child counts as gone
    only once it has exited)."""
    try:
        waited, _status = os.waitpid(pid, os.WNOHANG)
    except ChildProcessError:
        # Not our child, or already reaped.
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return False
        return _is_running(pid)
    return waited == 0


def ends_soon(pid: int, seconds: float = 1.0) -> bool:
    """Whether a process that was killed is gone within `seconds`: it releases its pipes a
    moment before it stops being a running process."""
    deadline = time.monotonic() + seconds
    while alive(pid):
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.02)
    return True


def _is_running(pid: int) -> bool:
    try:
        state = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except (FileNotFoundError, IndexError):
        return False
    return state != "Z"


HANDSHAKE: dict[str, Any] = {"op": "handshake"}
DONE: dict[str, Any] = {"op": "reply", "type": 22}


def request_then(*replies: dict[str, Any]) -> list[dict[str, Any]]:
    """A plan: the handshake, one request read, then the replies."""
    return [HANDSHAKE, {"op": "read"}, *replies]
