"""Runs the C++ core's own suite, the fuzz targets' corpus smoke run and the coverage-guided
smoke run from pytest, so that one test command covers both deliverables and neither can rot
unbuilt."""

from __future__ import annotations

import subprocess
from pathlib import Path

import pytest

NATIVE = Path(__file__).resolve().parent.parent / "native"


@pytest.mark.parametrize("target", ["test", "fuzz-smoke"])
def test_native_make_target(target: str) -> None:
    result = subprocess.run(
        ["make", "-C", str(NATIVE), "--no-print-directory", target],
        capture_output=True,
        text=True,
    )
    assert result.returncode == 0, result.stdout[-4000:] + result.stderr[-4000:]
    if target == "test":
        assert "[  PASSED  ]" in result.stdout and "FAILED" not in result.stdout


def test_libfuzzer_smoke_run() -> None:
    # The documented coverage-guided command, in its short fixed form: clang with ASan and UBSan.
    targets = sorted(NATIVE.glob("*/fuzz/*.cpp")) + sorted(NATIVE.glob("*/*/fuzz/*.cpp"))
    result = subprocess.run(
        ["bash", str(NATIVE / "fuzz" / "run.sh"), "--smoke"],
        capture_output=True,
        text=True,
    )
    assert result.returncode == 0, result.stdout[-4000:] + result.stderr[-4000:]
    assert targets
    assert result.stderr.count("Done 20000 runs") == len(targets), result.stderr[-4000:]
