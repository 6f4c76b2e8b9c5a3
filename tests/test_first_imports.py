"""Every module of the package can be the first one a fresh interpreter imports: the order in
which packages initialise never meets a half-initialised module."""

from __future__ import annotations

import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

SOURCES = Path(__file__).resolve().parents[1] / "src"


def _modules() -> list[str]:
    names = []
    for path in sorted((SOURCES / "vemra").rglob("*.py")):
        parts = list(path.relative_to(SOURCES).with_suffix("").parts)
        if parts[-1] == "__init__":
            parts.pop()
        names.append(".".join(parts))
    return names


def _first_import(module: str) -> tuple[str, str]:
    result = subprocess.run(
        [sys.executable, "-c", f"import {module}"], capture_output=True, text=True, check=False
    )
    return module, result.stderr.strip().splitlines()[-1] if result.returncode else ""


def test_every_module_imports_first() -> None:
    with ThreadPoolExecutor(max_workers=8) as pool:
        failures = [(module, error) for module, error in pool.map(_first_import, _modules()) if error]
    assert failures == []
