"""Helpers of the PO reader tests: files from text or bytes, open files and spill directories."""

from __future__ import annotations

import os
import tempfile
from pathlib import Path

import pytest

from tests.gettext_check import po_files_pass_msgfmt

__all__ = ["po_files_pass_msgfmt"]


def write_po(directory: Path, content: str | bytes, name: str = "messages.po") -> Path:
    path = directory / name
    path.write_bytes(content.encode("utf-8") if isinstance(content, str) else content)
    return path


def open_paths() -> set[str]:
    """The files this process holds open."""
    paths: set[str] = set()
    for name in os.listdir("/proc/self/fd"):
        try:
            paths.add(os.readlink(f"/proc/self/fd/{name}"))
        except OSError:
            continue
    return paths


def spill_directories(root: Path) -> list[Path]:
    return sorted(root.glob("vemra-po-ids-*"))


@pytest.fixture
def spill_root(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> Path:
    """The temporary directories of the test go here, so that they can be seen and counted."""
    root = tmp_path / "spill"
    root.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(root))
    return root
