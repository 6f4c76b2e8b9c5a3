"""Every PO file written in these tests is checked by GNU msgfmt; temporary files of the code
under test can be kept in a directory of the test's own."""

from __future__ import annotations

import tempfile
from pathlib import Path

import pytest

from tests.gettext_check import po_files_pass_msgfmt

__all__ = ["po_files_pass_msgfmt", "private_tempdir"]


@pytest.fixture
def private_tempdir(
    tmp_path_factory: pytest.TempPathFactory, monkeypatch: pytest.MonkeyPatch
) -> Path:
    """The temporary directory of the code under test (and of its child processes) for one
    test: a check that no spool is left is not misled by other processes' files in the
    machine's shared one."""
    directory = tmp_path_factory.mktemp("tempdir")
    monkeypatch.setattr(tempfile, "tempdir", str(directory))
    monkeypatch.setenv("TMPDIR", str(directory))
    return directory
