"""Helpers of the PO reader tests: whole reads at a batch size, and catalogues declaring a
charset."""

from __future__ import annotations

from pathlib import Path
from typing import Any

from vemra import _travex
from vemra.data.structure import Data

from ..conftest import BATCH_SIZES

__all__ = ["BATCH_SIZES", "declared_catalogue", "read_units", "read_until_error"]


def read_units(path: Path, batch_size: int = 256, **options: Any) -> list[tuple[str, Data]]:
    """Every unit of the file, checking the batch bound and the end-of-input state."""
    reader = _travex.PoReader(str(path), **options)
    units: list[tuple[str, Data]] = []
    while True:
        batch = reader.read_batch(batch_size)
        assert len(batch) <= batch_size
        if not batch:
            break
        units.extend(batch)
    assert reader.closed
    assert reader.read_batch(batch_size) == []
    reader.close()
    return units


def read_until_error(path: Path, batch_size: int = 256, **options: Any) -> tuple[list[str], str]:
    """The ids read before the first ValueError, and its message."""
    ids: list[str] = []
    try:
        reader = _travex.PoReader(str(path), **options)
        while True:
            batch = reader.read_batch(batch_size)
            if not batch:
                break
            ids.extend(unit_id for unit_id, _ in batch)
    except ValueError as error:
        return ids, str(error)
    raise AssertionError("no error was raised")


def declared_catalogue(
    charset: str, entries: list[tuple[str, str]], translator: str = "Jos\u00e9"
) -> str:
    """A catalogue with a complete header declaring `charset`, as text to encode in it."""
    header = (
        'msgid ""\nmsgstr ""\n'
        '"Project-Id-Version: demo 1.0\\n"\n'
        '"PO-Revision-Date: 2024-01-01 00:00+0000\\n"\n'
        f'"Last-Translator: {translator} <t@example.org>\\n"\n'
        '"Language-Team: none\\n"\n'
        '"Language: de\\n"\n'
        '"MIME-Version: 1.0\\n"\n'
        f'"Content-Type: text/plain; charset={charset}\\n"\n'
        '"Content-Transfer-Encoding: 8bit\\n"\n\n'
    )
    return header + "".join(f'msgid "{i}"\nmsgstr "{s}"\n\n' for i, s in entries)
