from __future__ import annotations

import sys
import tempfile
from collections.abc import Callable
from pathlib import Path

import pytest

from vemra.data.structure import Data
from vemra.office import backend
from vemra.office.options import OfficeImportOptions

from .packages import Entry, write_zip

FINGERPRINT = "sha256:" + "0" * 64

Units = list[tuple[str, Data]]


@pytest.fixture
def no_runtime(monkeypatch: pytest.MonkeyPatch) -> None:
    """No worker runtime package and no worker override: the fall-back record is used and no
    worker can be located."""
    monkeypatch.setitem(sys.modules, "vemra_office_runtime", None)
    monkeypatch.delenv("VEMRA_OFFICE_WORKER", raising=False)


@pytest.fixture
def package(tmp_path: Path) -> Callable[..., Path]:
    """Writes a package of entries to a new file of the test's directory."""
    counter = iter(range(1000))

    def make(entries: list[Entry], suffix: str = ".docx", **kwargs: int) -> Path:
        return write_zip(tmp_path / f"package{next(counter)}{suffix}", entries, **kwargs)

    return make


def extract(path: Path, file_format: str, options: OfficeImportOptions | None = None) -> Units:
    """Every unit of a package through the driver and the adjacent-context pass."""
    units = backend._iter_extract_units(
        path, file_format, FINGERPRINT, options or OfficeImportOptions()
    )
    return list(backend._with_adjacent_context(units))


@pytest.fixture
def system_tmp(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> Path:
    """The system temporary location redirected to a fresh directory of the test, so that a
    spool, a staging directory or a temporary output left behind shows."""
    directory = tmp_path / "system-tmp"
    directory.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(directory))
    return directory
