"""Shared helpers of the JSON i18n reader tests."""

from __future__ import annotations

import os
import tempfile
from collections.abc import Callable, Iterator
from pathlib import Path

import pytest

INDEX_PREFIX = "vemra-json-i18n-"

Writer = Callable[..., str]


@pytest.fixture
def write_file(tmp_path: Path) -> Writer:
    """Writes `text` as UTF-8 (with a byte-order mark when asked) and returns its path as a
    string, the only path type the reader takes."""

    def write(name: str, text: str, *, bom: bool = False) -> str:
        path = tmp_path / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes((b"\xef\xbb\xbf" if bom else b"") + text.encode("utf-8"))
        return str(path)

    return write


def open_handles(path: str) -> list[str]:
    """The descriptors of this process that are open on `path`."""
    target = os.path.realpath(path)
    found = []
    for descriptor in os.listdir("/proc/self/fd"):
        try:
            if os.readlink(f"/proc/self/fd/{descriptor}") == target:
                found.append(descriptor)
        except OSError:
            continue
    return found


@pytest.fixture
def index_dirs(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> Iterator[Callable[[], list[str]]]:
    """The scratch index directories standing in a temporary location of the test's own."""
    scratch = tmp_path / "scratch"
    scratch.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(scratch))

    def listing() -> list[str]:
        return sorted(entry for entry in os.listdir(scratch) if entry.startswith(INDEX_PREFIX))

    yield listing
