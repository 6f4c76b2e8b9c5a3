"""Shared helpers of the file output and JSON document tests.

The directory has no package marker (its name would shadow the standard `io` module), so the
test modules reach these helpers through fixtures.
"""

from __future__ import annotations

import re
from collections.abc import Callable
from pathlib import Path

import pytest

from vemra.io.legacy_json_stream import _JsonStreamReader

# Every streaming read is run at these chunk sizes (None: the stream hands over whatever is
# asked for): chunk boundaries are where a streaming tokenizer breaks.
CHUNK_SIZES = (1, 2, 3, 7, 64, None)


class ChunkedStream:
    """A text stream that hands over at most `size` characters per read."""

    def __init__(self, text: str, size: int | None = None) -> None:
        self.text = text
        self.size = size
        self.position = 0
        self.reads = 0

    def read(self, count: int) -> str:
        self.reads += 1
        if self.size is not None:
            count = min(count, self.size)
        chunk = self.text[self.position : self.position + count]
        self.position += len(chunk)
        return chunk


def pytest_generate_tests(metafunc: pytest.Metafunc) -> None:
    """Runs every test that takes `size` at each chunk size."""
    if "size" in metafunc.fixturenames:
        metafunc.parametrize("size", CHUNK_SIZES)


@pytest.fixture(scope="session")
def chunk_sizes() -> tuple[int | None, ...]:
    return CHUNK_SIZES


@pytest.fixture(scope="session")
def reader_over() -> Callable[..., _JsonStreamReader]:
    """A tokenizer over a text cut into reads of at most `size` characters."""

    def make(text: str, size: int | None = None) -> _JsonStreamReader:
        return _JsonStreamReader(ChunkedStream(text, size))

    return make


@pytest.fixture(scope="session")
def leftovers() -> Callable[[Path, str], list[Path]]:
    """The temporary files of outputs to a target name that stand in a directory."""

    def find(directory: Path, target_name: str) -> list[Path]:
        pattern = re.compile(re.escape("." + target_name + ".") + r"[a-z0-9_]{8}\.tmp")
        return sorted(p for p in directory.iterdir() if pattern.fullmatch(p.name))

    return find
