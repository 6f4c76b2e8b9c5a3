"""Shared test set-up: make sure the package under test is the compiled build when asked, and
that no compiled module left in the source tree hides an edit of its source."""

from __future__ import annotations

import importlib.machinery
import itertools
import os
import sys
from collections.abc import Callable, Iterable
from pathlib import Path

import pytest

SOURCE_PACKAGE = Path(__file__).resolve().parents[1] / "src" / "vemra"
# The native module is built in place on purpose; it has no Python source.
NATIVE_MODULE = "_travex"


def stale_compiled_modules(package: Path) -> list[Path]:
    """The sources under `package` that are newer than the compiled module beside them: Python
    imports the compiled module first, so an edit of such a source is silently ignored."""
    stale: list[Path] = []
    for compiled in sorted(package.rglob("*.so")):
        name = compiled.name.partition(".")[0]
        source = compiled.with_name(name + ".py")
        if name == NATIVE_MODULE or not source.is_file():
            continue
        if source.stat().st_mtime > compiled.stat().st_mtime:
            stale.append(source)
    return stale


def _refuse_stale_compiled_modules() -> None:
    # Before anything imports the package: a stale compiled module may fail that import itself,
    # and its traceback would not say what to run.
    stale = stale_compiled_modules(SOURCE_PACKAGE)
    if stale:
        sys.stderr.write(
            f"ERROR: {stale[0]} is newer than the compiled module beside it, which Python "
            "imports instead, so the edit would be ignored: remove the compiled modules of src/ "
            "with `find src -name '*.so' ! -name '_travex*' -delete`, then rebuild only the "
            "native module with `VEMRA_BUILD_NATIVE_ONLY=1 .venv/bin/python setup.py -q "
            "build_ext --inplace`\n"
        )
        raise SystemExit(pytest.ExitCode.USAGE_ERROR)


_refuse_stale_compiled_modules()

import vemra.data.structure  # noqa: E402

# The PostgreSQL server of the translation-memory tests.
pytest_plugins = ["tests.fix_db"]


def _is_compiled(module: object) -> bool:
    path = getattr(module, "__file__", "") or ""
    return path.endswith(tuple(importlib.machinery.EXTENSION_SUFFIXES))


COMPILED = _is_compiled(vemra.data.structure)


@pytest.fixture
def temp_file(tmp_path: Path) -> Callable[..., Path]:
    """Writes text (as UTF-8) or bytes to a file of the test's temporary directory and returns
    its path: `temp_file(content, name)`, or without a name a new file on every call
    (file<n><suffix>)."""
    counter = itertools.count()

    def make(content: str | bytes, name: str | None = None, *, suffix: str = "") -> Path:
        path = tmp_path / (name if name is not None else f"file{next(counter)}{suffix}")
        path.write_bytes(content.encode("utf-8") if isinstance(content, str) else content)
        return path

    return make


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


class CountingSource:
    """A one-pass item source that counts what its consumer does to it.

    `fail_after` makes the read after that many items raise `SourceFailure`; `close()` may be
    called any number of times, as item sources must allow.
    """

    def __init__(self, items: Iterable[object], fail_after: int | None = None) -> None:
        self.items = list(items)
        self.fail_after = fail_after
        self.iterated = 0
        self.reads = 0
        self.closes = 0

    def __iter__(self) -> CountingSource:
        self.iterated += 1
        return self

    def __next__(self) -> object:
        if self.fail_after is not None and self.reads == self.fail_after:
            raise SourceFailure("source failed after " + str(self.reads) + " items")
        if self.reads >= len(self.items):
            raise StopIteration
        item = self.items[self.reads]
        self.reads += 1
        return item

    def close(self) -> None:
        self.closes += 1


class SourceFailure(Exception):
    """What a `CountingSource` raises when told to fail."""


@pytest.fixture(scope="session")
def counting_source() -> type[CountingSource]:
    return CountingSource


@pytest.fixture(scope="session")
def source_failure() -> type[SourceFailure]:
    return SourceFailure
