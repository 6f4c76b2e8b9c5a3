"""The typed face of `import vemra`: the package resolves its top-level names lazily, so type
checkers read them from `vemra/__init__.pyi`. The stub names what the package resolves, each as
the object it resolves to, and a type checker sees the real signatures through it."""

from __future__ import annotations

import ast
import importlib
import subprocess
import sys
from pathlib import Path

import pytest

import vemra
from vemra import _api

STUB = Path(vemra.__file__).resolve().parent / "__init__.pyi"


def stub_imports() -> dict[str, tuple[str, str]]:
    """name -> (module, attribute) of every name the stub re-exports."""
    assert STUB.is_file(), f"{STUB} is missing: the stub must ship with the package"
    found: dict[str, tuple[str, str]] = {}
    for node in ast.parse(STUB.read_text(encoding="utf-8")).body:
        if isinstance(node, ast.ImportFrom):
            assert node.module is not None
            for alias in node.names:
                # Only `import x as x` re-exports a name from a stub.
                assert alias.asname == alias.name, f"{alias.name} must be imported as itself"
                found[alias.name] = (node.module, alias.name)
    return found


def runtime_names() -> set[str]:
    return set(_api.PUBLIC_NAMES) | set(_api._LEGACY_MODULES) | set(_api._LEGACY_TYPES)


def test_the_stub_names_every_top_level_name_and_nothing_else() -> None:
    assert set(stub_imports()) == runtime_names()


@pytest.mark.parametrize("name", sorted(runtime_names()))
def test_each_stubbed_name_is_the_object_the_package_resolves(name: str) -> None:
    module, attribute = stub_imports()[name]
    imported = importlib.import_module(module)
    declared = getattr(imported, attribute, None)
    if declared is None:
        declared = importlib.import_module(f"{module}.{attribute}")
    assert declared is getattr(vemra, name)


def test_the_stub_does_not_accept_unknown_names() -> None:
    # A module-level __getattr__ in the stub would type every misspelt name as Any.
    functions = {
        node.name
        for node in ast.parse(STUB.read_text(encoding="utf-8")).body
        if isinstance(node, ast.FunctionDef)
    }
    assert "__getattr__" not in functions
    with pytest.raises(AttributeError):
        vemra.Parse  # noqa: B018


USER_SCRIPT = """\
import vemra

document: vemra.BaseStructure = vemra.parse.po("messages.po", progress=False)
units: int = vemra.parse.po("messages.po")
vemra.parse.po("messages.po", progres=False)
vemra.parse.po(42)
vemra.Vemra(document).parse_file
vemra.prase
"""


def test_a_type_checker_sees_the_signatures_through_import_vemra(tmp_path: Path) -> None:
    script = tmp_path / "user.py"
    script.write_text(USER_SCRIPT, encoding="utf-8")
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-incremental", str(script)],
        cwd=tmp_path,
        capture_output=True,
        text=True,
        check=False,
    )
    report = result.stdout + result.stderr
    # The typed lines pass; each faulty one is flagged on its own line.
    flagged = sorted({int(line.split(":")[1]) for line in report.splitlines() if ": error:" in line})
    assert flagged == [4, 5, 6, 7, 8], report
    assert 'Unexpected keyword argument "progres"' in report
    assert 'incompatible type "int"; expected "str"' in report
    assert 'Module has no attribute "prase"' in report
