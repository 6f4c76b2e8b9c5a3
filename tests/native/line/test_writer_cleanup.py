"""VemraWriter clean-up under hostile paths: an ended writer removes only the regular file that
it opened and that no one else has written since; what it cannot remove it empties through its
own descriptor; it never touches another object at its path."""

from __future__ import annotations

import gc
import os
import stat
from collections.abc import Callable
from pathlib import Path
from typing import Any

import pytest

from vemra import _travex
from vemra.data.structure import Data

from ..conftest import header_kwargs, make_device_node, read_all

# Enough units that part of them has reached the file when the writer ends.
UNITS = [(f"u{i}", Data("x" * 60)) for i in range(2000)]


def start(path: Path) -> Any:
    writer = _travex.VemraWriter(str(path), **header_kwargs())
    for unit_id, data in UNITS:
        writer.write(unit_id, data)
    return writer


def end_by_abort(writers: list[Any]) -> None:
    writers.pop().abort()


def end_by_failure(writers: list[Any]) -> None:
    with pytest.raises(ValueError, match='^duplicate key "u0" in document.units$'):
        writers[-1].write("u0", Data("again"))
    writers.pop()


def end_by_release(writers: list[Any]) -> None:
    writers.pop()
    gc.collect()


ENDS: dict[str, Callable[[list[Any]], None]] = {
    "abort": end_by_abort,
    "failure": end_by_failure,
    "release": end_by_release,
}


@pytest.fixture(params=sorted(ENDS))
def end(request: pytest.FixtureRequest) -> Callable[[list[Any]], None]:
    return ENDS[request.param]


def test_through_a_symlink_the_target_is_emptied_and_the_link_stays(
    tmp_path: Path, end: Callable[[list[Any]], None]
) -> None:
    real = tmp_path / "real.vemra"
    real.write_text("what was there before")
    link = tmp_path / "link.vemra"
    link.symlink_to(real)
    writers = [start(link)]
    assert real.stat().st_size > 0  # units have reached the real file
    end(writers)
    assert link.is_symlink() and os.readlink(link) == str(real)
    assert real.read_bytes() == b""  # no aborted unit reads back as a document


def test_under_another_name_the_file_is_emptied(
    tmp_path: Path, end: Callable[[list[Any]], None]
) -> None:
    path = tmp_path / "out.vemra"
    other = tmp_path / "other-name.vemra"
    path.write_text("")
    os.link(path, other)
    writers = [start(path)]
    end(writers)
    assert not path.exists()
    assert other.read_bytes() == b""


def test_a_file_put_in_its_place_is_left_alone(
    tmp_path: Path, end: Callable[[list[Any]], None]
) -> None:
    path = tmp_path / "out.vemra"
    replacement = tmp_path / "replacement"
    replacement.write_text("someone else's file")
    writers = [start(path)]
    os.replace(replacement, path)
    end(writers)
    assert path.read_text() == "someone else's file"


def test_a_second_writer_keeps_its_finished_file(
    tmp_path: Path, end: Callable[[list[Any]], None]
) -> None:
    path = tmp_path / "shared.vemra"
    writers = [start(path)]
    second = _travex.VemraWriter(str(path), **header_kwargs())
    second.write("mine", Data("kept"))
    second.close()
    end(writers)
    assert read_all(path, 256) == [("mine", Data("kept"))]


def test_a_second_writer_still_at_work_keeps_its_file(
    tmp_path: Path, end: Callable[[list[Any]], None]
) -> None:
    path = tmp_path / "shared.vemra"
    writers = [_travex.VemraWriter(str(path), **header_kwargs())]
    writers[0].write("u0", Data("first"))
    second = _travex.VemraWriter(str(path), **header_kwargs())
    end(writers)
    second.write("mine", Data("kept"))
    second.close()
    assert read_all(path, 256) == [("mine", Data("kept"))]


def make_fifo(path: Path) -> int:
    os.mkfifo(path)
    # A reader end, so that opening the FIFO for writing does not wait.
    return os.open(path, os.O_RDONLY | os.O_NONBLOCK)


def make_device(path: Path) -> int:
    make_device_node(path, 3)  # like /dev/null
    return -1


@pytest.mark.parametrize(
    ("kind", "make", "check"),
    [("fifo", make_fifo, stat.S_ISFIFO), ("device", make_device, stat.S_ISCHR)],
    ids=["fifo", "device"],
)
def test_a_node_that_is_no_regular_file_is_never_removed(
    tmp_path: Path,
    end: Callable[[list[Any]], None],
    kind: str,
    make: Callable[[Path], int],
    check: Callable[[int], bool],
) -> None:
    path = tmp_path / kind
    held = make(path)
    try:
        writer = _travex.VemraWriter(str(path), **header_kwargs())
        writer.write("u0", Data("a"))  # stays in the buffer: a FIFO with no reader would block
        writers = [writer]
        del writer
        end(writers)
        assert check(os.lstat(path).st_mode)
    finally:
        if held >= 0:
            os.close(held)
