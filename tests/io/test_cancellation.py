from __future__ import annotations

import asyncio
import concurrent.futures
import inspect
import threading
from collections.abc import Callable
from pathlib import Path
from typing import Any

import pytest

from vemra.io.atomic import (
    AsyncExportCancelled,
    _quiesce_cancelled_worker,
    atomic_output_path,
    raise_if_cancelled,
    run_cancellable_export,
)

WAIT = 10.0


class FakeToken:
    def __init__(self, answer: Any) -> None:
        self.answer = answer

    def is_set(self) -> Any:
        return self.answer


def test_raise_if_cancelled() -> None:
    token = threading.Event()
    assert raise_if_cancelled(None) is None
    assert raise_if_cancelled(token) is None
    assert raise_if_cancelled(cancellation=token) is None
    token.set()
    with pytest.raises(AsyncExportCancelled) as info:
        raise_if_cancelled(token)
    assert str(info.value) == "" and info.value.args == ()
    assert issubclass(AsyncExportCancelled, Exception)
    assert not issubclass(AsyncExportCancelled, (asyncio.CancelledError, ValueError))


@pytest.mark.compiled
@pytest.mark.parametrize(("answer", "name"), [(1, "int"), (None, "None"), ("yes", "str")])
def test_token_answer_must_be_a_bool(answer: Any, name: str) -> None:
    with pytest.raises(TypeError, match=f"^bool object expected; got {name}$"):
        raise_if_cancelled(FakeToken(answer))  # type: ignore[arg-type]


def test_coroutine_functions() -> None:
    assert inspect.iscoroutinefunction(run_cancellable_export)
    assert inspect.iscoroutinefunction(_quiesce_cancelled_worker)


def test_calling_creates_only_the_coroutine() -> None:
    calls: list[Any] = []
    coroutine = run_cancellable_export(calls.append)
    assert asyncio.iscoroutine(coroutine) and calls == []
    coroutine.close()


def test_result_and_token() -> None:
    seen: list[Any] = []

    def worker(token: threading.Event) -> str:
        seen.append((token, token.is_set(), threading.current_thread()))
        return "done"

    assert asyncio.run(run_cancellable_export(worker)) == "done"
    token, was_set, thread = seen[0]
    assert isinstance(token, threading.Event) and not was_set and not token.is_set()
    assert thread is not threading.main_thread()


def test_worker_failure_passes_unchanged() -> None:
    error = ValueError("bad unit")

    def worker(token: threading.Event) -> None:
        raise error

    with pytest.raises(ValueError) as info:
        asyncio.run(run_cancellable_export(worker))
    assert info.value is error


def test_each_export_gets_a_fresh_token() -> None:
    tokens: list[threading.Event] = []

    async def main() -> None:
        await asyncio.gather(*(run_cancellable_export(tokens.append) for _ in range(3)))

    asyncio.run(main())
    assert len({id(token) for token in tokens}) == 3


class Unit:
    """A worker that stays inside one unit until released, then polls its token."""

    def __init__(self, after: Callable[[threading.Event], Any] | None = None) -> None:
        self.inside = threading.Event()
        self.release = threading.Event()
        self.finished = threading.Event()
        self.after = after
        self.outcome: Any = None

    def __call__(self, token: threading.Event) -> Any:
        self.inside.set()
        try:
            assert self.release.wait(WAIT)
            if self.after is not None:
                return self.after(token)
            raise_if_cancelled(token)
            return "finished"
        except BaseException as error:
            self.outcome = error
            raise
        finally:
            self.finished.set()


async def _wait_inside(unit: Unit) -> None:
    assert await asyncio.to_thread(unit.inside.wait, WAIT)


def _release_later(unit: Unit, delay: float = 0.05) -> None:
    threading.Timer(delay, unit.release.set).start()


def _run_and_capture_loop_errors(coroutine: Any) -> list[dict[str, Any]]:
    reported: list[dict[str, Any]] = []

    async def main() -> None:
        asyncio.get_running_loop().set_exception_handler(lambda _loop, ctx: reported.append(ctx))
        await coroutine

    asyncio.run(main())
    return reported


def test_cancellation_waits_for_the_worker_and_its_cleanup(tmp_path: Path) -> None:
    target = tmp_path / "out.po"
    target.write_text("old")

    def write(token: threading.Event) -> None:
        with atomic_output_path(target, cancellation=token) as stream:
            stream.write(b"partial")
            raise_if_cancelled(token)

    unit = Unit(after=write)
    observed: dict[str, Any] = {}

    async def main() -> None:
        task = asyncio.create_task(run_cancellable_export(unit))
        await _wait_inside(unit)
        task.cancel()
        _release_later(unit)
        with pytest.raises(asyncio.CancelledError):
            await task
        observed["finished"] = unit.finished.is_set()
        observed["files"] = sorted(p.name for p in tmp_path.iterdir())

    asyncio.run(main())
    assert observed == {"finished": True, "files": ["out.po"]}
    assert isinstance(unit.outcome, AsyncExportCancelled)
    assert target.read_text() == "old"


@pytest.mark.parametrize(
    "after",
    [lambda token: "result", lambda token: 1 / 0],
    ids=["worker-result", "worker-error"],
)
def test_outcome_after_cancellation_is_dropped(after: Callable[[threading.Event], Any]) -> None:
    unit = Unit(after=after)
    outcome: list[str] = []

    async def main() -> None:
        task = asyncio.create_task(run_cancellable_export(unit))
        await _wait_inside(unit)
        task.cancel()
        _release_later(unit)
        try:
            await task
        except asyncio.CancelledError as error:
            outcome.append(f"cancelled {error.args}")

    reported = _run_and_capture_loop_errors(main())
    assert outcome == ["cancelled ()"] and unit.finished.is_set()
    # The worker's exception was retrieved, so the loop never reports it.
    assert reported == []


def test_repeated_cancellation_still_waits_for_the_worker() -> None:
    unit = Unit()
    outcome: list[Any] = []

    async def main() -> None:
        task = asyncio.create_task(run_cancellable_export(unit))
        await _wait_inside(unit)
        task.cancel()
        for _ in range(3):
            await asyncio.sleep(0.01)
            task.cancel()
        _release_later(unit)
        try:
            await task
        except asyncio.CancelledError:
            outcome.append(unit.finished.is_set())

    asyncio.run(main())
    assert outcome == [True]
    assert isinstance(unit.outcome, AsyncExportCancelled)


def test_cancellation_before_the_worker_thread_starts() -> None:
    """The only executor thread is busy, so the worker is still queued when the caller is
    cancelled; it starts later, finds its token set and stops."""
    busy = threading.Event()
    seen: list[bool] = []

    def worker(token: threading.Event) -> None:
        seen.append(token.is_set())
        raise_if_cancelled(token)

    async def main() -> None:
        loop = asyncio.get_running_loop()
        executor = concurrent.futures.ThreadPoolExecutor(max_workers=1)
        loop.set_default_executor(executor)
        blocker = loop.run_in_executor(None, busy.wait, WAIT)
        task = asyncio.create_task(run_cancellable_export(worker))
        await asyncio.sleep(0.05)
        assert seen == []
        task.cancel()
        threading.Timer(0.05, busy.set).start()
        with pytest.raises(asyncio.CancelledError):
            await task
        assert seen == [True]
        await blocker

    asyncio.run(main())


def test_cancelled_worker_task_ends_the_export_at_once() -> None:
    unit = Unit()
    outcome: list[Any] = []

    async def main() -> None:
        export = asyncio.create_task(run_cancellable_export(unit))
        await _wait_inside(unit)
        current = asyncio.current_task()
        (worker,) = [t for t in asyncio.all_tasks() if t not in (export, current)]
        worker.cancel()
        try:
            await export
        except asyncio.CancelledError:
            # The thread is still inside its unit: the export did not wait for it.
            outcome.append(unit.finished.is_set())
        unit.release.set()
        await asyncio.to_thread(unit.finished.wait, WAIT)

    asyncio.run(main())
    assert outcome == [False]
    assert isinstance(unit.outcome, AsyncExportCancelled)


def test_quiesce_drops_every_outcome() -> None:
    async def fails() -> None:
        raise ValueError("late")

    async def succeeds() -> int:
        return 1

    async def main() -> None:
        for body in (fails, succeeds):
            task = asyncio.create_task(body())
            assert await _quiesce_cancelled_worker(task) is None
            assert task.done()

    assert _run_and_capture_loop_errors(main()) == []
