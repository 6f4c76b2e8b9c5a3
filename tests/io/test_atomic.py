from __future__ import annotations

import contextlib
import errno
import os
import re
import signal
import stat
import subprocess
import sys
import tempfile
import textwrap
import time
from collections.abc import Callable
from pathlib import Path
from typing import Any

import pytest

from vemra.io import atomic
from vemra.io.atomic import AsyncExportCancelled, _AtomicOutput, atomic_output_path

Leftovers = Callable[[Path, str], list[Path]]


class Token:
    def __init__(self, answers: list[Any]) -> None:
        self.answers = answers

    def is_set(self) -> Any:
        return self.answers.pop(0)


@pytest.fixture
def target(tmp_path: Path) -> Path:
    path = tmp_path / "out.po"
    path.write_bytes(b"old content")
    return path


def test_commit_replaces_target_and_leaves_nothing_else(target: Path) -> None:
    with atomic_output_path(target) as stream:
        stream.write(b"new ")
        # The target is untouched until the exit, and the stream names its temporary file.
        assert target.read_bytes() == b"old content"
        assert re.fullmatch(r"\.out\.po\.[a-z0-9_]{8}\.tmp", Path(stream.name).name)
        assert Path(stream.name).parent == target.parent
        stream.write(b"content")
    assert target.read_bytes() == b"new content"
    assert sorted(p.name for p in target.parent.iterdir()) == ["out.po"]


def test_object_states() -> None:
    output = _AtomicOutput(Path("never/created"), "wb", None, None, None)
    assert isinstance(output, contextlib.AbstractContextManager)
    assert (output._stream, output._temporary_path) == (None, "")
    # Exiting an object that was never entered does nothing, also with an exception.
    assert output.__exit__(None, None, None) is None
    assert output.__exit__(ValueError, ValueError("x"), None) is None
    assert not Path("never").exists()


def test_second_exit_does_nothing(target: Path) -> None:
    output = atomic_output_path(target)
    stream = output.__enter__()
    stream.write(b"x")
    temporary = output._temporary_path
    assert temporary and Path(temporary).exists()
    output.__exit__(None, None, None)
    assert (output._stream, output._temporary_path) == (None, "")
    output.__exit__(None, None, None)
    assert target.read_bytes() == b"x"


@pytest.mark.parametrize("existing", [True, False])
def test_block_that_raises_leaves_target_as_it_was(
    tmp_path: Path, existing: bool, leftovers: Leftovers
) -> None:
    path = tmp_path / "out.json"
    if existing:
        path.write_text("old")
    with pytest.raises(KeyError, match="boom"), atomic_output_path(path) as stream:
        stream.write(b"partial")
        raise KeyError("boom")
    assert (path.read_text() if existing else path.exists()) == ("old" if existing else False)
    assert leftovers(tmp_path, "out.json") == []


def test_missing_directories_are_created_and_stay_when_the_write_fails(tmp_path: Path) -> None:
    path = tmp_path / "a" / "b" / "c" / "out.xliff"
    with pytest.raises(RuntimeError), atomic_output_path(path):
        raise RuntimeError
    assert (tmp_path / "a" / "b" / "c").is_dir() and list((tmp_path / "a/b/c").iterdir()) == []
    with atomic_output_path(path, "w", encoding="utf-8") as stream:
        stream.write("ok")
    assert path.read_text() == "ok"


@pytest.mark.parametrize("answers", [[True], [False, True]], ids=["before-flush", "after-close"])
def test_cancellation_found_at_exit(target: Path, answers: list[Any], leftovers: Leftovers) -> None:
    token = Token(list(answers))
    with pytest.raises(AsyncExportCancelled) as info:
        with atomic_output_path(target, cancellation=token) as stream:  # type: ignore[arg-type]
            stream.write(b"new")
    assert str(info.value) == "" and info.value.args == ()
    assert token.answers == []
    assert target.read_bytes() == b"old content"
    assert leftovers(target.parent, "out.po") == []


def test_clear_token_commits(target: Path) -> None:
    token = Token([False, False])
    with atomic_output_path(target, cancellation=token) as stream:  # type: ignore[arg-type]
        stream.write(b"new")
    assert target.read_bytes() == b"new" and token.answers == []


def test_stream_closed_by_the_caller_fails_in_the_flush(target: Path, leftovers: Leftovers) -> None:
    with pytest.raises(ValueError, match="closed file"):
        with atomic_output_path(target) as stream:
            stream.write(b"new")
            stream.close()
    assert target.read_bytes() == b"old content"
    assert leftovers(target.parent, "out.po") == []


def test_empty_block_gives_an_empty_file(target: Path) -> None:
    with atomic_output_path(target):
        pass
    assert target.read_bytes() == b""


@pytest.mark.skipif(os.name != "posix", reason="POSIX permissions")
def test_replaced_target_carries_owner_only_permissions(target: Path) -> None:
    target.chmod(0o644)
    with atomic_output_path(target) as stream:
        stream.write(b"x")
    assert stat.S_IMODE(target.stat().st_mode) == 0o600


@pytest.mark.parametrize(
    ("newline", "expected"),
    [
        ("\n", "a\nb\n"),
        ("", "a\nb\n"),
        ("\r\n", "a\r\nb\r\n"),
        (None, "a" + os.linesep + "b" + os.linesep),
    ],
)
def test_text_mode_newlines(tmp_path: Path, newline: str | None, expected: str) -> None:
    path = tmp_path / "out.txt"
    with atomic_output_path(path, "w", encoding="utf-8", newline=newline) as stream:
        stream.write("a\nb\n")
    assert path.read_bytes() == expected.encode()


def test_text_mode_encodes(tmp_path: Path) -> None:
    path = tmp_path / "out.txt"
    with atomic_output_path(path, "w", encoding="utf-8", newline="\n") as stream:
        stream.write("é✓😀")
    assert path.read_bytes() == "é✓😀".encode()


def test_read_write_binary_mode_reads_back(tmp_path: Path) -> None:
    path = tmp_path / "out.idml"
    with atomic_output_path(path, "w+b") as stream:
        stream.write(b"header-body")
        stream.seek(0)
        assert stream.read(6) == b"header"
        stream.seek(0, os.SEEK_END)
        stream.write(b"-tail")
    assert path.read_bytes() == b"header-body-tail"


@pytest.mark.parametrize(
    ("keywords", "message"),
    [
        ({"encoding": "utf-8"}, "binary mode doesn't take an encoding argument"),
        ({"newline": "\n"}, "binary mode doesn't take a newline argument"),
    ],
)
def test_binary_mode_refuses_text_options(tmp_path: Path, keywords: Any, message: str) -> None:
    path = tmp_path / "new" / "out.tmx"
    with pytest.raises(ValueError, match=message):
        with atomic_output_path(path, "wb", **keywords):
            pass
    assert (tmp_path / "new").is_dir() and list((tmp_path / "new").iterdir()) == []


def test_plain_string_path_fails_at_entry(tmp_path: Path) -> None:
    output = atomic_output_path(str(tmp_path / "out.po"))  # type: ignore[arg-type]
    with pytest.raises(AttributeError):
        output.__enter__()
    assert list(tmp_path.iterdir()) == []


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("arguments", "message"),
    [
        ((Path("x"), 1), "str object expected; got int"),
        ((Path("x"), "wb", None, b"utf-8", None), "str or None object expected; got bytes"),
        ((Path("x"), "w", None, None, 1), "str or None object expected; got int"),
    ],
)
def test_argument_types_are_checked_before_anything_happens(
    arguments: tuple[Any, ...], message: str
) -> None:
    with pytest.raises(TypeError, match=f"^{re.escape(message)}$"):
        _AtomicOutput(*arguments, *([None] * (5 - len(arguments))))
    keywords = dict(zip(("encoding", "newline"), arguments[3:], strict=False))
    with pytest.raises(TypeError, match=f"^{re.escape(message)}$"):
        atomic_output_path(arguments[0], arguments[1], **keywords)


def test_concurrent_outputs_never_share_a_temporary_file(
    tmp_path: Path, leftovers: Leftovers
) -> None:
    path = tmp_path / "out.po"
    outputs = [atomic_output_path(path) for _ in range(20)]
    streams = [output.__enter__() for output in outputs]
    names = {stream.name for stream in streams}
    assert len(names) == 20
    for index, (output, stream) in enumerate(zip(outputs, streams, strict=True)):
        stream.write(str(index).encode())
        output.__exit__(None, None, None)
    # The last rename wins; readers only ever see one whole version.
    assert path.read_bytes() == b"19"
    assert leftovers(tmp_path, "out.po") == []


def test_rename_failure_keeps_target_and_removes_temporary_file(
    tmp_path: Path, leftovers: Leftovers
) -> None:
    path = tmp_path / "taken"
    path.mkdir()
    (path / "inside").write_text("kept")
    with pytest.raises(IsADirectoryError), atomic_output_path(path) as stream:
        stream.write(b"new")
    assert (path / "inside").read_text() == "kept"
    assert leftovers(tmp_path, "taken") == []


def _failing_fsync(fail_on: str, error: int, calls: list[str]) -> Any:
    real = os.fsync

    def fsync(descriptor: int) -> None:
        kind = "directory" if stat.S_ISDIR(os.fstat(descriptor).st_mode) else "file"
        calls.append(kind)
        if kind == fail_on:
            raise OSError(error, os.strerror(error))
        real(descriptor)

    return fsync


def test_full_disk_at_file_sync_keeps_target(
    monkeypatch: pytest.MonkeyPatch, target: Path, leftovers: Leftovers
) -> None:
    calls: list[str] = []
    monkeypatch.setattr(os, "fsync", _failing_fsync("file", errno.ENOSPC, calls))
    with pytest.raises(OSError) as info, atomic_output_path(target) as stream:
        stream.write(b"new")
    assert info.value.errno == errno.ENOSPC and calls == ["file"]
    assert target.read_bytes() == b"old content"
    assert leftovers(target.parent, "out.po") == []


def test_directory_sync_failure_is_reported_after_the_rename(
    monkeypatch: pytest.MonkeyPatch, target: Path, leftovers: Leftovers
) -> None:
    calls: list[str] = []
    monkeypatch.setattr(os, "fsync", _failing_fsync("directory", errno.EIO, calls))
    output = atomic_output_path(target)
    with pytest.raises(OSError) as info, output as stream:
        stream.write(b"new")
    # The new content is in place and nothing is deleted, but the caller learns that the
    # rename may not survive a crash.
    assert info.value.errno == errno.EIO and calls == ["file", "directory"]
    assert target.read_bytes() == b"new"
    assert leftovers(target.parent, "out.po") == []
    assert output._temporary_path == ""


@pytest.mark.parametrize("error", [errno.EINVAL, errno.ENOTSUP, errno.EOPNOTSUPP])
def test_file_system_that_cannot_sync_directories(
    monkeypatch: pytest.MonkeyPatch, target: Path, error: int
) -> None:
    calls: list[str] = []
    monkeypatch.setattr(os, "fsync", _failing_fsync("directory", error, calls))
    with atomic_output_path(target) as stream:
        stream.write(b"new")
    assert calls == ["file", "directory"] and target.read_bytes() == b"new"


def test_platform_without_directory_flag_skips_the_directory_sync(
    monkeypatch: pytest.MonkeyPatch, target: Path
) -> None:
    calls: list[str] = []
    monkeypatch.setattr(os, "fsync", _failing_fsync("directory", errno.EIO, calls))
    monkeypatch.delattr(os, "O_DIRECTORY")
    with atomic_output_path(target) as stream:
        stream.write(b"new")
    assert calls == ["file"] and target.read_bytes() == b"new"


def test_directory_sync_closes_its_descriptor(
    monkeypatch: pytest.MonkeyPatch, tmp_path: Path
) -> None:
    opened: list[int] = []
    closed: list[int] = []
    real_open, real_close = os.open, os.close

    def spy_open(path: Any, flags: int, *args: Any) -> int:
        descriptor = real_open(path, flags, *args)
        opened.append(descriptor)
        return descriptor

    def spy_close(descriptor: int) -> None:
        closed.append(descriptor)
        real_close(descriptor)

    monkeypatch.setattr(os, "open", spy_open)
    monkeypatch.setattr(os, "close", spy_close)
    monkeypatch.setattr(os, "fsync", _failing_fsync("directory", errno.EIO, []))
    with pytest.raises(OSError):
        atomic._fsync_directory(tmp_path)
    assert opened and opened == closed


def test_failed_deletion_replaces_the_error_under_way(
    monkeypatch: pytest.MonkeyPatch, target: Path, leftovers: Leftovers
) -> None:
    def unlink(path: Any) -> None:
        raise PermissionError(errno.EACCES, "denied", str(path))

    monkeypatch.setattr(os, "unlink", unlink)
    output = atomic_output_path(target)
    with pytest.raises(PermissionError) as info, output:
        raise KeyError("original")
    assert isinstance(info.value.__context__, KeyError)
    assert (output._stream, output._temporary_path) == (None, "")
    monkeypatch.undo()
    remaining = leftovers(target.parent, "out.po")
    assert len(remaining) == 1
    remaining[0].unlink()


def test_vanished_temporary_file_is_no_error(target: Path) -> None:
    with pytest.raises(KeyError), atomic_output_path(target) as stream:
        os.unlink(stream.name)
        raise KeyError("x")
    assert target.read_bytes() == b"old content"


_KILLED_WRITER = textwrap.dedent(
    """
    import sys
    from pathlib import Path
    from vemra.io.atomic import atomic_output_path

    block = b"n" * (1 << 20)
    with atomic_output_path(Path(sys.argv[1])) as stream:
        while True:
            stream.write(block)
            stream.flush()
    """
)


@pytest.mark.skipif(not hasattr(signal, "SIGKILL"), reason="needs SIGKILL")
def test_process_killed_mid_write_leaves_the_old_target(
    tmp_path: Path, leftovers: Leftovers
) -> None:
    path = tmp_path / "big.tmx"
    old = os.urandom(3 << 20)
    path.write_bytes(old)
    child = subprocess.Popen(
        [sys.executable, "-c", _KILLED_WRITER, str(path)],
        cwd=tempfile.gettempdir(),
        stderr=subprocess.PIPE,
    )
    try:
        deadline = time.monotonic() + 60
        while True:
            remaining = leftovers(tmp_path, "big.tmx")
            if remaining and remaining[0].stat().st_size >= 32 << 20:
                break
            assert child.poll() is None, child.stderr.read() if child.stderr else ""
            assert time.monotonic() < deadline, "the writer never got going"
            time.sleep(0.01)
        child.send_signal(signal.SIGKILL)
        assert child.wait(timeout=30) == -signal.SIGKILL
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert path.read_bytes() == old
    # The one leftover is the documented hidden temporary file; deleting files of that
    # pattern is the clean-up, after which the directory holds the old target alone.
    remaining = leftovers(tmp_path, "big.tmx")
    assert len(remaining) == 1 and remaining[0].stat().st_size >= 32 << 20
    for leftover in remaining:
        leftover.unlink()
    assert [p.name for p in tmp_path.iterdir()] == ["big.tmx"]
    assert path.read_bytes() == old
