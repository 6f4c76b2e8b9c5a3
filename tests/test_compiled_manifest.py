from __future__ import annotations

import importlib
import importlib.machinery
import importlib.util
import os
from pathlib import Path

import pytest

import vemra
from vemra._compiled_manifest import EXPECTED_COMPILED_MODULES


def test_manifest_shape() -> None:
    assert len(EXPECTED_COMPILED_MODULES) == 132
    assert len(set(EXPECTED_COMPILED_MODULES)) == 132
    assert EXPECTED_COMPILED_MODULES[0] == "vemra._accelerators"
    assert EXPECTED_COMPILED_MODULES[-1] == "vemra_office_runtime.licenses"
    assert "vemra.db" not in EXPECTED_COMPILED_MODULES


def _present_modules() -> list[str]:
    present = []
    for name in EXPECTED_COMPILED_MODULES:
        try:
            spec = importlib.util.find_spec(name)
        except ModuleNotFoundError:
            spec = None
        if spec is not None:
            present.append(name)
    return present


@pytest.mark.compiled
def test_every_present_module_is_compiled_into_the_core_library() -> None:
    present = _present_modules()
    assert "vemra.data.structure" in present
    suffixes = tuple(importlib.machinery.EXTENSION_SUFFIXES)
    for name in present:
        module = importlib.import_module(name)
        assert str(module.__file__).endswith(suffixes), name
    # One shared library carries all of them: each module file is only a shim that loads it.
    site = Path(vemra.__file__).resolve().parent.parent
    assert list(site.glob("vemracore__mypyc*")), "core library vemracore is missing"


@pytest.mark.compiled
def test_every_package_module_is_listed() -> None:
    root = Path(vemra.__file__).resolve().parent
    found = set()
    for path in root.rglob("*"):
        if path.suffix not in (".py", ".so") or path.name.startswith("_travex"):
            continue
        rel = path.relative_to(root.parent)
        parts = list(rel.with_suffix("").parts)
        parts[-1] = parts[-1].split(".")[0]
        if parts[-1] == "__init__":
            parts.pop()
        found.add(".".join(parts))
    found.discard("vemra")
    assert found <= set(EXPECTED_COMPILED_MODULES)


def test_top_level_module_stays_interpreted() -> None:
    assert vemra.__file__ is not None and vemra.__file__.endswith("__init__.py")
    assert os.path.basename(os.path.dirname(vemra.__file__)) == "vemra"
