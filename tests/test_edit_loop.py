"""A compiled module left beside its source in src/ hides every later edit of that source: the
suite refuses to start then, and says what to run."""

from __future__ import annotations

import importlib.util
import os
import shutil
import subprocess
import sys
from pathlib import Path
from types import ModuleType

import pytest

TESTS = Path(__file__).resolve().parent
SUFFIX = ".cpython-313-x86_64-linux-gnu.so"


def _conftest() -> ModuleType:
    spec = importlib.util.spec_from_file_location("root_conftest", TESTS / "conftest.py")
    assert spec is not None and spec.loader is not None
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def _touch(path: Path, mtime: int) -> Path:
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(b"")
    os.utime(path, (mtime, mtime))
    return path


def _run_suite(tests: Path) -> subprocess.CompletedProcess[str]:
    command = [sys.executable, "-m", "pytest", "-p", "no:cacheprovider", "-q", str(tests)]
    return subprocess.run(command, cwd=tests.parent, capture_output=True, text=True, check=False)


@pytest.mark.parametrize(
    ("files", "stale"),
    [
        ({"io/json.py": 200, f"io/json{SUFFIX}": 100}, ["io/json.py"]),
        ({"io/json.py": 100, f"io/json{SUFFIX}": 200}, []),
        ({"io/__init__.py": 200, f"io/__init__{SUFFIX}": 100}, ["io/__init__.py"]),
        # The native module is built in place on purpose and has no Python source.
        ({"_travex.pyi": 200, f"_travex{SUFFIX}": 100}, []),
        ({f"gone{SUFFIX}": 100}, []),
        ({"io/json.py": 200}, []),
        (
            {
                "a.py": 300,
                f"a{SUFFIX}": 100,
                "b.py": 100,
                f"b{SUFFIX}": 200,
                "c/d.py": 201,
                f"c/d{SUFFIX}": 200,
            },
            ["a.py", "c/d.py"],
        ),
    ],
)
def test_stale_compiled_modules(tmp_path: Path, files: dict[str, int], stale: list[str]) -> None:
    for name, mtime in files.items():
        _touch(tmp_path / name, mtime)
    found = _conftest().stale_compiled_modules(tmp_path)
    assert found == [tmp_path / name for name in stale]


def test_a_stale_compiled_module_stops_the_suite_with_what_to_run(tmp_path: Path) -> None:
    tests = tmp_path / "tests"
    tests.mkdir()
    # The suite's conftest loads its plugins by module name.
    for name in ("conftest.py", "fix_db.py"):
        shutil.copyfile(TESTS / name, tests / name)
    (tests / "test_nothing.py").write_text("def test_nothing() -> None:\n    pass\n")
    _touch(tmp_path / "src" / "vemra" / "data" / f"structure{SUFFIX}", 100)
    source = _touch(tmp_path / "src" / "vemra" / "data" / "structure.py", 200)
    result = _run_suite(tests)
    assert result.returncode == pytest.ExitCode.USAGE_ERROR
    assert (
        f"ERROR: {source} is newer than the compiled module beside it, which Python imports instead, "
        "so the edit would be ignored: remove the compiled modules of src/ with "
        "`find src -name '*.so' ! -name '_travex*' -delete`, then rebuild only the native module "
        "with `VEMRA_BUILD_NATIVE_ONLY=1 .venv/bin/python setup.py -q build_ext --inplace`"
    ) in result.stderr
    # Once the source is older again, the same suite runs.
    os.utime(source, (50, 50))
    rerun = _run_suite(tests)
    assert rerun.returncode == pytest.ExitCode.OK, rerun.stdout + rerun.stderr
