"""Fixtures of the import pipeline's tests."""

from __future__ import annotations

from collections.abc import Callable
from pathlib import Path

import pytest

import vemra.importers as importers

from .support import CountingSource, FakeBar, Files


@pytest.fixture
def files(tmp_path: Path) -> Files:
    return Files(tmp_path)


@pytest.fixture
def bars(monkeypatch: pytest.MonkeyPatch) -> list[FakeBar]:
    """The bars the pipeline makes, each a `FakeBar`."""
    FakeBar.made = []
    monkeypatch.setattr(importers, "tqdm", FakeBar)
    return FakeBar.made


@pytest.fixture
def counting() -> Callable[..., CountingSource]:
    return CountingSource
