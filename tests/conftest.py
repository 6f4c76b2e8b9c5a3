"""Shared test set-up: make sure the package under test is the compiled build when asked."""

from __future__ import annotations

import importlib.machinery
import os

import pytest

import vemra.data.structure

# The PostgreSQL server of the translation-memory tests.
pytest_plugins = ["tests.fix_db"]


def _is_compiled(module: object) -> bool:
    path = getattr(module, "__file__", "") or ""
    return path.endswith(tuple(importlib.machinery.EXTENSION_SUFFIXES))


COMPILED = _is_compiled(vemra.data.structure)


def pytest_configure(config: pytest.Config) -> None:
    if os.environ.get("VEMRA_REQUIRE_COMPILED") and not COMPILED:
        raise pytest.UsageError(
            "the package under test is not the compiled build: "
            f"vemra.data.structure comes from {vemra.data.structure.__file__}"
        )


def pytest_collection_modifyitems(config: pytest.Config, items: list[pytest.Item]) -> None:
    if COMPILED:
        return
    skip = pytest.mark.skip(reason="holds only for the compiled build")
    for item in items:
        if "compiled" in item.keywords:
            item.add_marker(skip)
