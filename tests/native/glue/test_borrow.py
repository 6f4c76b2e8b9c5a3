"""One call at a time per instance: conflicts from a second thread fail at once."""

from __future__ import annotations

import threading
from pathlib import Path
from typing import Any

import pytest

from vemra import _travex
from vemra.data.structure import Data, TargetData

from ..conftest import header_kwargs, write_document

UNITS = 60_000


@pytest.fixture(scope="module")
def large_file(tmp_path_factory: pytest.TempPathFactory) -> Path:
    path = tmp_path_factory.mktemp("borrow") / "large.vemra"
    units = (
        (f"unit-{i}", Data("ü" * 60, targets={"de": TargetData("ä" * 60)})) for i in range(UNITS)
    )
    return write_document(path, units)


def run_conflicts(busy: Any, attempts: dict[str, Any]) -> dict[str, set[str]]:
    """Runs `busy` on a thread while the main thread keeps trying the other calls.

    Returns the distinct outcomes of each attempted call while `busy` ran. A
    call is no longer tried once it has been refused, so the busy thread is
    not starved by the attempts.
    """
    started = threading.Event()
    done = threading.Event()
    failure: list[BaseException] = []

    def worker() -> None:
        started.set()
        try:
            busy()
        except BaseException as error:  # noqa: BLE001 - reported to the main thread
            failure.append(error)
        finally:
            done.set()

    outcomes: dict[str, set[str]] = {name: set() for name in attempts}
    thread = threading.Thread(target=worker)
    thread.start()
    started.wait()
    pending = dict(attempts)
    while pending and not done.is_set():
        for name, call in list(pending.items()):
            try:
                call()
                outcomes[name].add("ok")
            except RuntimeError as error:
                outcomes[name].add(str(error))
                del pending[name]
    thread.join()
    assert not failure, failure
    return outcomes


def test_reader_conflicts_while_a_batch_runs(large_file: Path) -> None:
    reader = _travex.VemraReader(str(large_file))

    def read_everything() -> None:
        # The main thread's own read_batch may hold the reader between two
        # batches of this thread: retry then, as any caller sharing it would.
        while True:
            try:
                if not reader.read_batch(16384):
                    return
            except RuntimeError as error:
                assert str(error) == "Already borrowed"

    outcomes = run_conflicts(
        read_everything,
        {"closed": lambda: reader.closed, "read_batch": lambda: reader.read_batch(1)},
    )
    assert "Already mutably borrowed" in outcomes["closed"]
    assert "Already borrowed" in outcomes["read_batch"]
    # Once the batches have returned, both work again; the end does not close.
    assert reader.closed is False
    assert reader.read_batch(1) == []
    reader.close()
    assert reader.closed is True


def test_writer_conflicts_while_writes_run(tmp_path: Path) -> None:
    path = tmp_path / "w.vemra"
    writer = _travex.VemraWriter(str(path), **header_kwargs())
    data = Data("x" * 2000)

    def write_many() -> None:
        for i in range(20_000):
            while True:
                try:
                    writer.write(f"u{i}", data)
                    break
                except RuntimeError as error:
                    assert str(error) == "Already borrowed"

    ids = iter(range(10**9))
    outcomes = run_conflicts(
        write_many,
        {"closed": lambda: writer.closed, "write": lambda: writer.write(f"main-{next(ids)}", data)},
    )
    assert "Already mutably borrowed" in outcomes["closed"]
    assert "Already borrowed" in outcomes["write"]
    assert writer.closed is False
    writer.close()
    assert path.exists()


def test_separate_instances_do_not_interfere(large_file: Path) -> None:
    first = _travex.VemraReader(str(large_file))
    second = _travex.VemraReader(str(large_file))
    counts: list[int] = []

    def read_first() -> None:
        total = 0
        while batch := first.read_batch(4096):
            total += len(batch)
        counts.append(total)

    outcomes = run_conflicts(read_first, {"other": lambda: second.source_locale})
    assert outcomes["other"] == {"ok"}
    assert counts == [UNITS]


def test_reader_moves_between_threads(large_file: Path) -> None:
    reader = _travex.VemraReader(str(large_file))
    seen: list[str] = []

    def one_batch() -> None:
        seen.extend(uid for uid, _ in reader.read_batch(1000))

    for _ in range(3):
        thread = threading.Thread(target=one_batch)
        thread.start()
        thread.join()
    assert seen == [f"unit-{i}" for i in range(3000)]
    reader.close()
