from __future__ import annotations

import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

from vemra import _accelerators as acc

CODES = [
    ("approved", 1),
    ("signed-off", 1),
    ("final", 1),
    ("reviewed", 2),
    ("review", 2),
    ("translated", 3),
    ("complete", 3),
    ("new", 4),
    ("draft", 5),
    ("notapproved", 5),
    ("not-approved", 5),
    ("unapproved", 5),
    ("rejected", 6),
    ("Approved", 0),
    ("APPROVED", 0),
    (" approved", 0),
    ("approved ", 0),
    ("needs-review", 0),
    ("", 0),
]


@pytest.mark.parametrize(("word", "code"), CODES)
def test_status_codes(word: str, code: int) -> None:
    assert acc._status_code_python(word) == code
    assert acc.STATUS_CODE(word) == code


@pytest.mark.compiled
def test_classifier_wants_text() -> None:
    with pytest.raises(TypeError, match="^str object expected; got int$"):
        acc._status_code_python(1)  # type: ignore[arg-type]


@pytest.mark.parametrize(
    ("value", "enabled"),
    [
        (None, False),
        ("", False),
        ("0", False),
        (" 1", False),
        ("1", True),
        ("TRUE", True),
        ("On", True),
        ("yEs", True),
        ("no", False),
    ],
)
def test_numba_enabled(monkeypatch: pytest.MonkeyPatch, value: str | None, enabled: bool) -> None:
    if value is None:
        monkeypatch.delenv("VEMRA_ENABLE_NUMBA", raising=False)
    else:
        monkeypatch.setenv("VEMRA_ENABLE_NUMBA", value)
    assert acc.numba_enabled() is enabled


def run(
    env_value: str | None, extra_path: Path | None = None, cache: Path | None = None
) -> subprocess.CompletedProcess[str]:
    env = {k: v for k, v in os.environ.items() if k != "VEMRA_ENABLE_NUMBA"}
    if cache is not None:
        env["XDG_CACHE_HOME"] = str(cache)
    if env_value is not None:
        env["VEMRA_ENABLE_NUMBA"] = env_value
    if extra_path is not None:
        env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(extra_path), env.get("PYTHONPATH")]))
    code = textwrap.dedent("""
        import sys
        from vemra import _accelerators as acc
        print(acc.STATUS_CODE is acc._status_code_python, acc.STATUS_CODE("final"))
        print(getattr(sys.modules.get("numba"), "calls", None))
    """)
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True)


def test_disabled_or_missing_numba_selects_plain_classifier(tmp_path: Path) -> None:
    blocker = tmp_path / "numba.py"
    blocker.write_text("raise ImportError('no numba here')\n")
    for value, path in ((None, None), ("1", tmp_path)):
        result = run(value, path)
        assert result.returncode == 0, result.stderr
        assert result.stdout.splitlines()[0] == "True 1"


def test_enabled_numba_compiles_with_cache(tmp_path: Path) -> None:
    (tmp_path / "numba.py").write_text(
        textwrap.dedent("""
        calls = []
        def njit(*, cache=False):
            calls.append(cache)
            def decorate(fn):
                def accelerated(value):
                    return fn(value) + 100
                return accelerated
            return decorate
    """)
    )
    result = run("yes", tmp_path, cache=tmp_path / "cache")
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["False 101", "[True]"]
    source = (tmp_path / "cache" / "vemra" / "status_classifier.py").read_text()
    assert source.startswith("def _status_code_python(value):")


def test_real_numba_when_installed(tmp_path: Path) -> None:
    import importlib.util

    if importlib.util.find_spec("numba") is None:
        pytest.skip("numba is not installed")
    for _ in range(2):  # the second run loads numba's on-disk cache
        result = run("1", cache=tmp_path)
        assert result.returncode == 0, result.stderr
        assert result.stdout.splitlines()[0] == "False 1"


def test_numba_failures_other_than_import_error_propagate(tmp_path: Path) -> None:
    (tmp_path / "numba.py").write_text("def njit(*, cache=False):\n    raise RuntimeError('bad')\n")
    result = run("1", tmp_path)
    assert result.returncode != 0
    assert "RuntimeError: bad" in result.stderr
