"""Fixtures and helpers shared by the JSON i18n exporter tests (no tests of its own).

A test module imports the fixtures by their function names; pytest knows them by `name`."""

from __future__ import annotations

import tempfile
from pathlib import Path

import pytest

# What a file at an output path holds before an export that must leave it alone.
OLD_BYTES = b"old content\n"


@pytest.fixture(name="spool_root")
def spool_root_fixture(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> Path:
    """Temporary directories of the test are made here, where they can be seen."""
    root = tmp_path / "temporary"
    root.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(root))
    return root


@pytest.fixture(name="out")
def out_fixture(tmp_path: Path) -> Path:
    directory = tmp_path / "out"
    directory.mkdir()
    return directory


def tree(directory: Path) -> dict[str, bytes | None]:
    """Every entry below `directory`: files with their bytes, directories as None."""
    found: dict[str, bytes | None] = {}
    for entry in sorted(directory.rglob("*")):
        name = entry.relative_to(directory).as_posix()
        found[name] = entry.read_bytes() if entry.is_file() else None
    return found
