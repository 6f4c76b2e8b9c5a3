"""Helpers and fixtures of the IDML writer tests: packages built with `zipfile`, translated documents, and
the checks that an export left nothing behind."""

from __future__ import annotations

import os
import tempfile
import zipfile
from collections.abc import Iterator
from pathlib import Path

import pytest

from tests.parsers.idml.conftest import (
    PACKAGE_NAMESPACE,
    character_range,
    paragraph,
    story,
    text,
)
from vemra.data.structure import BaseStructure
from vemra.importers import import_idml

__all__ = [
    "MIMETYPE",
    "PACKAGE_NAMESPACE",
    "character_range",
    "leftovers",
    "package",
    "paragraph",
    "read_units",
    "simple",
    "snapshot",
    "story",
    "text",
    "translated",
]

MIMETYPE = b"application/vnd.adobe.indesign-idml-package"


def package(path: Path, stories: dict[str, bytes], *, comment: bytes = b"") -> Path:
    """A package laid out as InDesign writes one: the stored mimetype first, a directory
    entry, the stories and two other members, deflated."""
    with zipfile.ZipFile(path, "w") as archive:
        archive.writestr("mimetype", MIMETYPE, zipfile.ZIP_STORED)
        archive.writestr(zipfile.ZipInfo("META-INF/"), b"")
        archive.writestr("designmap.xml", b'<?xml version="1.0"?><Document/>', zipfile.ZIP_DEFLATED)
        for name, data in stories.items():
            archive.writestr(name, data, zipfile.ZIP_DEFLATED)
        archive.writestr("Resources/Styles.xml", b"<Styles>" + b"s" * 500 + b"</Styles>", 8)
        archive.comment = comment
    return path


def simple(value: str) -> str:
    """A paragraph of one character range holding `value`."""
    return paragraph(character_range(text(value)))


def read_units(path: Path) -> dict[str, str]:
    """Unit id to source text, as the IDML reader reads the package."""
    document = import_idml(str(path), progress=False)
    return {unit_id: unit.source for unit_id, unit in document.data.items()}


def translated(path: Path, keep: object = None, **header: object) -> BaseStructure:
    """The package read and every unit given the target "T(" + source + ")"; `keep` (a set of
    unit ids) leaves those untranslated."""
    document = import_idml(str(path), progress=False)
    for unit_id, unit in document.data.items():
        if keep is None or unit_id not in keep:  # type: ignore[operator]
            unit.target = "T(" + unit.source + ")"
    for name, value in header.items():
        setattr(document, name, value)
    return document


def snapshot(directory: Path) -> dict[str, bytes]:
    """Every file below `directory` with its bytes."""
    found = {}
    for root, _dirs, files in os.walk(directory):
        for name in files:
            path = Path(root, name)
            found[str(path.relative_to(directory))] = path.read_bytes()
    return found


def leftovers(directory: Path) -> list[str]:
    """Temporary files of atomic output and working directories left in `directory`."""
    return sorted(
        name
        for name in os.listdir(directory)
        if name.endswith(".tmp") or name.startswith("vemra-idml-export-")
    )


@pytest.fixture
def private_tempdir(tmp_path: Path) -> Iterator[Path]:
    """The system's temporary location redirected to a directory of the test's own."""
    directory = tmp_path / "system-tmp"
    directory.mkdir()
    saved = tempfile.tempdir
    tempfile.tempdir = str(directory)
    try:
        yield directory
    finally:
        tempfile.tempdir = saved
