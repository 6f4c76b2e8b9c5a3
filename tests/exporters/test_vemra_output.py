"""The path-based atomic output of the line-format writer, and its cancellation checks."""

from __future__ import annotations

import os
import re
import secrets
import stat
import threading
from collections.abc import Callable, Iterator
from pathlib import Path
from typing import Any

import pytest

import vemra.exporters.vemra as module
from vemra.exporters.vemra import (
    _AsyncExportCancelled,
    _atomic_native_path,
    _cancel_requested,
    _create_temporary_path,
    _raise_if_cancelled,
)

TEMPORARY = re.compile(r"\.out\.vemra\.[0-9a-f]{16}\.tmp")
posix_only = pytest.mark.skipif(os.name == "nt", reason="permission bits are POSIX")


class Answers:
    """A token whose `is_set` gives the listed answers in turn, then the last one forever."""

    def __init__(self, *answers: Any) -> None:
        self.answers = list(answers)
        self.calls = 0

    def is_set(self) -> Any:
        self.calls += 1
        return self.answers[min(self.calls, len(self.answers)) - 1]


def names(directory: Path) -> list[str]:
    return sorted(path.name for path in directory.iterdir())


def leftovers(directory: Path) -> list[str]:
    return [name for name in names(directory) if name.endswith(".tmp")]


@pytest.fixture
def target(tmp_path: Path) -> Path:
    return tmp_path / "out.vemra"


@pytest.fixture
def tokens(monkeypatch: pytest.MonkeyPatch) -> Callable[[list[str]], list[str]]:
    """Makes the random tokens of temporary names come from a list; returns the tokens drawn."""
    drawn: list[str] = []

    def install(values: list[str]) -> list[str]:
        supply: Iterator[str] = iter(values)

        def token_hex(count: int) -> str:
            assert count == 8
            value = next(supply, values[-1])
            drawn.append(value)
            return value

        monkeypatch.setattr(secrets, "token_hex", token_hex)
        return drawn

    return install


# Cancellation checks.


def test_cancel_requested_asks_the_token_every_time() -> None:
    assert _cancel_requested(None) is False
    event = threading.Event()
    assert _cancel_requested(event) is False
    event.set()
    assert _cancel_requested(event) is True
    token = Answers(False, True, False)
    assert [_cancel_requested(token) for _ in range(3)] == [False, True, False]
    assert token.calls == 3


def test_raise_if_cancelled() -> None:
    assert _raise_if_cancelled(None) is None
    assert _raise_if_cancelled(threading.Event()) is None
    event = threading.Event()
    event.set()
    with pytest.raises(_AsyncExportCancelled) as info:
        _raise_if_cancelled(event)
    assert info.value.args == () and str(info.value) == ""
    assert _AsyncExportCancelled.__bases__ == (Exception,)


@pytest.mark.compiled
@pytest.mark.parametrize(("answer", "got"), [(1, "int"), (None, "None"), ("", "str")])
def test_token_must_answer_a_bool(answer: object, got: str) -> None:
    for check in (_cancel_requested, _raise_if_cancelled):
        with pytest.raises(TypeError) as info:
            check(Answers(answer))
        assert str(info.value) == "bool object expected; got " + got


# The temporary file.


def test_temporary_file_is_new_empty_and_closed(
    target: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    opened: list[tuple[Any, ...]] = []
    real_open = os.open

    def spy(*args: Any) -> int:
        opened.append(args)
        return real_open(*args)

    monkeypatch.setattr(os, "open", spy)
    first = _create_temporary_path(target)
    second = _create_temporary_path(target)
    assert first.parent == target.parent and TEMPORARY.fullmatch(first.name)
    assert first != second and first.read_bytes() == b"" and not target.exists()
    assert [(Path(path), flags, mode) for path, flags, mode in opened] == [
        (first, os.O_CREAT | os.O_EXCL | os.O_RDWR, 0o666),
        (second, os.O_CREAT | os.O_EXCL | os.O_RDWR, 0o666),
    ]
    # The descriptor was closed: none of this process's descriptors points at the file.
    fd_dir = Path("/proc/self/fd")
    if fd_dir.is_dir():
        assert not any(os.path.realpath(link) == str(first) for link in fd_dir.iterdir())


def test_a_taken_name_moves_on_to_the_next(target: Path, tokens: Any) -> None:
    taken = target.parent / ".out.vemra.0000000000000000.tmp"
    taken.write_bytes(b"someone else's")
    drawn = tokens(["0" * 16, "1" * 16])
    created = _create_temporary_path(target)
    assert created.name == ".out.vemra.1111111111111111.tmp"
    assert drawn == ["0" * 16, "1" * 16]
    assert taken.read_bytes() == b"someone else's"


def test_every_name_taken(target: Path, tokens: Any) -> None:
    (target.parent / ".out.vemra.aaaaaaaaaaaaaaaa.tmp").write_bytes(b"")
    drawn = tokens(["a" * 16])
    with pytest.raises(FileExistsError) as info:
        _create_temporary_path(target)
    assert str(info.value) == "could not allocate a temporary output beside " + str(target)
    assert len(drawn) == 128
    assert names(target.parent) == [".out.vemra.aaaaaaaaaaaaaaaa.tmp"]


@pytest.mark.parametrize(
    "error", [PermissionError(13, "Permission denied"), OSError(28, "No space left on device")]
)
def test_another_create_error_is_not_retried(
    target: Path, monkeypatch: pytest.MonkeyPatch, error: OSError
) -> None:
    attempts: list[Any] = []

    def refuse(*args: Any) -> int:
        attempts.append(args)
        raise error

    monkeypatch.setattr(os, "open", refuse)
    with pytest.raises(OSError) as info:
        _create_temporary_path(target)
    assert info.value is error and len(attempts) == 1


@posix_only
def test_no_descriptor_mode_setter(target: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    target.write_bytes(b"old")
    monkeypatch.setattr(module, "_FILE_MODE_SETTER", None)
    with pytest.raises(OSError) as info:
        _create_temporary_path(target)
    assert str(info.value) == "descriptor mode preservation is unavailable on this platform"
    assert type(info.value) is OSError
    assert names(target.parent) == ["out.vemra"] and target.read_bytes() == b"old"
    # Without an existing target there is no mode to carry, so no setter is needed.
    target.unlink()
    assert TEMPORARY.fullmatch(_create_temporary_path(target).name)


@posix_only
def test_failing_mode_setter_closes_and_removes(
    target: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    target.write_bytes(b"old")
    seen: list[int] = []

    def fail(descriptor: int, mode: int) -> None:
        seen.append(descriptor)
        raise PermissionError(1, "Operation not permitted")

    monkeypatch.setattr(module, "_FILE_MODE_SETTER", fail)
    with pytest.raises(PermissionError):
        _create_temporary_path(target)
    assert names(target.parent) == ["out.vemra"]
    with pytest.raises(OSError):
        os.fstat(seen[0])


def test_status_error_other_than_absence(target: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    if os.name == "nt":
        pytest.skip("the target's status is not read on Windows")
    real_stat = os.stat

    def refuse(path: Any, *args: Any, **kwargs: Any) -> Any:
        if Path(path) == target:
            raise PermissionError(13, "Permission denied")
        return real_stat(path, *args, **kwargs)

    monkeypatch.setattr(os, "stat", refuse)
    with pytest.raises(PermissionError):
        _create_temporary_path(target)
    assert names(target.parent) == []


# The context.


def test_parents_created_and_new_file_placed(tmp_path: Path) -> None:
    target = tmp_path / "a" / "b" / "out.vemra"
    with _atomic_native_path(target, None) as temporary:
        assert temporary.parent == target.parent and TEMPORARY.fullmatch(temporary.name)
        assert temporary.read_bytes() == b""
        temporary.write_bytes(b"new")
    assert target.read_bytes() == b"new" and names(target.parent) == ["out.vemra"]
    umask = os.umask(0)
    os.umask(umask)
    if os.name != "nt":
        assert stat.S_IMODE(target.stat().st_mode) == 0o666 & ~umask


@posix_only
@pytest.mark.parametrize("mode", [0o640, 0o600, 0o755, 0o2750])
def test_existing_permission_bits_kept(target: Path, mode: int) -> None:
    target.write_bytes(b"old")
    os.chmod(target, mode)
    with _atomic_native_path(target, None) as temporary:
        temporary.write_bytes(b"new")
    assert target.read_bytes() == b"new"
    assert stat.S_IMODE(target.stat().st_mode) == mode


@posix_only
def test_link_target_mode_followed(tmp_path: Path) -> None:
    real = tmp_path / "real.vemra"
    real.write_bytes(b"old")
    os.chmod(real, 0o640)
    link = tmp_path / "out.vemra"
    link.symlink_to(real)
    with _atomic_native_path(link, None) as temporary:
        temporary.write_bytes(b"new")
    # The rename replaces the link itself, carrying the mode of the file it pointed at.
    assert not link.is_symlink() and stat.S_IMODE(link.stat().st_mode) == 0o640
    assert real.read_bytes() == b"old"


def test_windows_copies_no_bits_and_syncs_no_directory(
    target: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    target.write_bytes(b"old")
    os.chmod(target, 0o640)
    opened: list[Any] = []
    real_open = os.open

    def spy(path: Any, flags: int, *rest: Any) -> int:
        opened.append(str(path))
        return real_open(path, flags, *rest)

    real_stat = os.stat
    # Paths made while os.name says "nt" would be Windows paths: kept as text.
    stated: list[str] = []

    def spy_stat(path: Any, *args: Any, **kwargs: Any) -> Any:
        stated.append(str(path))
        return real_stat(path, *args, **kwargs)

    monkeypatch.setattr(os, "open", spy)
    monkeypatch.setattr(os, "stat", spy_stat)
    monkeypatch.setattr(os, "name", "nt")
    if hasattr(os, "O_DIRECTORY"):
        monkeypatch.delattr(os, "O_DIRECTORY")
    with _atomic_native_path(target, None) as temporary:
        temporary.write_bytes(b"new")
    monkeypatch.undo()
    assert target.read_bytes() == b"new"
    assert [Path(path).parent for path in opened] == [target.parent]
    assert str(target) not in stated
    umask = os.umask(0)
    os.umask(umask)
    assert stat.S_IMODE(target.stat().st_mode) == 0o666 & ~umask


@pytest.mark.skipif(not hasattr(os, "O_DIRECTORY"), reason="directories cannot be opened")
def test_directory_synced_after_the_rename(target: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    events: list[str] = []
    real_open, real_replace, real_fsync = os.open, os.replace, os.fsync

    def spy_open(path: Any, flags: int, *rest: Any) -> int:
        if flags == os.O_DIRECTORY:
            events.append("open directory " + str(path))
        return real_open(path, flags, *rest)

    def spy_replace(source: Any, destination: Any) -> None:
        events.append("replace")
        real_replace(source, destination)

    def spy_fsync(descriptor: int) -> None:
        events.append("fsync")
        real_fsync(descriptor)

    monkeypatch.setattr(os, "open", spy_open)
    monkeypatch.setattr(os, "replace", spy_replace)
    monkeypatch.setattr(os, "fsync", spy_fsync)
    with _atomic_native_path(target, None) as temporary:
        temporary.write_bytes(b"new")
    assert events == ["fsync", "replace", "open directory " + str(target.parent), "fsync"]


@pytest.mark.parametrize("existing", [None, b"old"])
@pytest.mark.parametrize(
    ("answers", "placed", "calls"),
    [
        ((False,), True, 2),
        ((True,), False, 1),
        # Set while the file was being synced: the second check stops it.
        ((False, True), False, 2),
        # Set after the last check: too late, the target is replaced.
        ((False, False, True), True, 2),
    ],
)
def test_token_checked_twice_after_the_block(
    target: Path, existing: bytes | None, answers: tuple[bool, ...], placed: bool, calls: int
) -> None:
    if existing is not None:
        target.write_bytes(existing)
    token = Answers(*answers)
    with _atomic_native_path(target, token) as temporary:
        temporary.write_bytes(b"new")
        assert token.calls == 0
    assert token.calls == calls
    assert leftovers(target.parent) == []
    if placed:
        assert target.read_bytes() == b"new"
    elif existing is None:
        assert not target.exists()
    else:
        assert target.read_bytes() == existing


def test_return_from_the_block_counts_as_completion(target: Path) -> None:
    def write() -> str:
        with _atomic_native_path(target, None) as temporary:
            temporary.write_bytes(b"new")
            return "returned"

    assert write() == "returned" and target.read_bytes() == b"new"


def removed(temporary: Path) -> None:
    temporary.unlink()


def into_directory(temporary: Path) -> None:
    temporary.write_bytes(b"new")


def raising(temporary: Path) -> None:
    temporary.write_bytes(b"partial")
    raise KeyError("unit 7")


def interrupted(temporary: Path) -> None:
    raise KeyboardInterrupt


def token_set(temporary: Path) -> None:
    temporary.write_bytes(b"partial")
    TOKEN.set()


TOKEN = threading.Event()


@pytest.mark.parametrize("existing", [None, b"old"])
@pytest.mark.parametrize(
    ("block", "error"),
    [
        (raising, KeyError),
        (interrupted, KeyboardInterrupt),
        (removed, FileNotFoundError),
        (token_set, None),
    ],
    ids=["block-raises", "block-interrupted", "file-vanished", "token-set-in-block"],
)
def test_failures_leave_the_target_and_no_temporary(
    target: Path, existing: bytes | None, block: Callable[[Path], None], error: Any
) -> None:
    if existing is not None:
        target.write_bytes(existing)
    TOKEN.clear()
    if error is None:
        with _atomic_native_path(target, TOKEN) as temporary:
            block(temporary)
    else:
        with pytest.raises(error):
            with _atomic_native_path(target, TOKEN) as temporary:
                block(temporary)
    assert leftovers(target.parent) == []
    if existing is None:
        assert not target.exists()
    else:
        assert target.read_bytes() == existing


def test_directory_as_target(target: Path) -> None:
    target.mkdir()
    (target / "inside").write_bytes(b"kept")
    with pytest.raises(OSError):
        with _atomic_native_path(target, None) as temporary:
            into_directory(temporary)
    assert leftovers(target.parent) == [] and names(target) == ["inside"]


@pytest.mark.compiled
def test_token_answering_a_non_bool_after_the_block(target: Path) -> None:
    target.write_bytes(b"old")
    with pytest.raises(TypeError, match="^bool object expected; got int$"):
        with _atomic_native_path(target, Answers(0)) as temporary:
            temporary.write_bytes(b"new")
    assert leftovers(target.parent) == [] and target.read_bytes() == b"old"


def test_failing_rename(target: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    target.write_bytes(b"old")

    def refuse(source: Any, destination: Any) -> None:
        raise PermissionError(13, "Permission denied")

    monkeypatch.setattr(os, "replace", refuse)
    with pytest.raises(PermissionError):
        with _atomic_native_path(target, None) as temporary:
            temporary.write_bytes(b"new")
    assert leftovers(target.parent) == [] and target.read_bytes() == b"old"


@pytest.mark.skipif(not hasattr(os, "O_DIRECTORY"), reason="directories cannot be opened")
def test_failing_directory_sync_reports_after_the_rename(
    target: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    real_open = os.open

    def refuse_directories(path: Any, flags: int, *rest: Any) -> int:
        if flags == os.O_DIRECTORY:
            raise OSError(5, "Input/output error")
        return real_open(path, flags, *rest)

    monkeypatch.setattr(os, "open", refuse_directories)
    with pytest.raises(OSError, match="Input/output error"):
        with _atomic_native_path(target, None) as temporary:
            temporary.write_bytes(b"new")
    assert target.read_bytes() == b"new" and leftovers(target.parent) == []


def test_creation_failure_leaves_nothing(target: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    def refuse(*args: Any) -> int:
        raise PermissionError(13, "Permission denied")

    monkeypatch.setattr(os, "open", refuse)
    entered = []
    with pytest.raises(PermissionError):
        with _atomic_native_path(target, None):
            entered.append(True)
    assert entered == [] and names(target.parent) == []


def test_parent_that_is_a_file(tmp_path: Path) -> None:
    (tmp_path / "file").write_bytes(b"x")
    with pytest.raises(FileExistsError):
        with _atomic_native_path(tmp_path / "file" / "out.vemra", None):
            pass
    assert names(tmp_path) == ["file"]
