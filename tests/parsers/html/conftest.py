"""Helpers of the HTML reader tests: elements parsed as the reader parses, and the spool's
temporary directories."""

from __future__ import annotations

import tempfile
from pathlib import Path
from typing import Any

import pytest
from lxml import etree

from vemra.data.structure import Data, SegmentPart, TextPart

SPOOL_PREFIX = "vemra-html-import-"


def parse_body(markup: str) -> Any:
    """The body of `markup` parsed by lxml's HTML parser with the reader's settings."""
    parser = etree.HTMLParser(recover=True, no_network=True)
    root = etree.fromstring("<html><body>" + markup + "</body></html>", parser)
    return root.find("body")


def first_element(markup: str) -> Any:
    """The first element of `markup` inside the body."""
    return parse_body(markup)[0]


def part_values(parts: list[SegmentPart]) -> list[str]:
    """Text parts as their text, code parts as "<" and their id, in order."""
    return [part.value if isinstance(part, TextPart) else "<" + part.ref for part in parts]


def describe(data: Data) -> tuple[str, list[str] | None]:
    tags = data.tags
    return data.source, None if tags is None else part_values(tags.source_parts)


def spool_directories(root: Path) -> list[Path]:
    return sorted(root.glob(SPOOL_PREFIX + "*"))


@pytest.fixture
def spool_root(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> Path:
    """The temporary directories of the test go here, so that they can be seen."""
    root = tmp_path / "spool"
    root.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(root))
    return root
