"""The README's main job must keep working, through the public modules only."""

from __future__ import annotations

import ast
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
MAIN = ROOT / "examples" / "main.py"
PUBLIC_MODULES = {
    "vemra",
    "vemra.async_",
    "vemra.convert",
    "vemra.database",
    "vemra.export",
    "vemra.parse",
    "vemra.placeholders",
    "vemra.stream",
    "vemra.types",
    "vemra.write",
}


def test_main_example_imports_only_public_modules() -> None:
    imported: set[str] = set()
    for node in ast.walk(ast.parse(MAIN.read_text(encoding="utf-8"))):
        if isinstance(node, ast.Import):
            imported.update(alias.name for alias in node.names)
        elif isinstance(node, ast.ImportFrom) and node.module is not None:
            imported.add(node.module)
            if node.module == "vemra":
                # `from vemra import _travex` imports a module too.
                imported.update(
                    f"vemra.{alias.name}" for alias in node.names if alias.name[0] == "_"
                )
    package = {name for name in imported if name == "vemra" or name.startswith("vemra.")}
    assert package and package <= PUBLIC_MODULES, package - PUBLIC_MODULES


def test_main_example_round_trips_and_converts() -> None:
    result = subprocess.run(
        [sys.executable, str(MAIN)],
        capture_output=True,
        text=True,
        check=False,
    )
    assert result.returncode == 0, result.stderr
    assert "pickle round trip equal: True" in result.stdout
    assert "@vemra 1" in result.stdout
    lines = result.stdout.rstrip().splitlines()
    assert "line format round trip: 2 units, equal: True" in lines
    assert "read glossary.tmx: 5 units (en -> de, fr), vemra example 1.0" in lines
    assert any(line.startswith("converted glossary.tmx -> glossary.xlf: 5 units") for line in lines)
    assert any(line.startswith("converted glossary.tmx -> glossary.po: 5 units") for line in lines)
    assert any(line.startswith("menu.open") and line.count("Datei öffnen…") == 2 for line in lines)
    assert lines[-1] == (
        "conversion summary: 5 XLIFF units (en -> de), 5 PO entries, targets agree: True"
    )
