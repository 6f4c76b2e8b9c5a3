"""Fixtures of the import pipeline's tests."""

from __future__ import annotations

import sys
from collections.abc import Callable
from pathlib import Path

import pytest

import vemra.importers as importers

from .support import CountingSource, FakeBar, Files, NativeRecorder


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


@pytest.fixture
def native(monkeypatch: pytest.MonkeyPatch) -> NativeRecorder:
    """The native module as the package finds it, recording what it is asked for."""
    recorder = NativeRecorder()
    monkeypatch.setitem(sys.modules, "vemra._travex", recorder)
    return recorder
