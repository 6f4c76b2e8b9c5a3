"""Runs the C++ core's own suites, the fuzz targets' corpus smoke run and the coverage-guided
smoke run from pytest, so that one test command covers both deliverables and neither can rot
unbuilt.

Each GoogleTest binary, the benchmark drivers' build and each fuzz target is an item of its own,
so that parallel workers share them. What several items link (the libraries, the fuzz targets'
driver) is made once, under a lock, by whichever worker gets there first; each item then makes
only what is its own."""

from __future__ import annotations

import fcntl
import re
import subprocess
from collections.abc import Iterator
from contextlib import contextmanager
from pathlib import Path

import pytest

NATIVE = Path(__file__).resolve().parent.parent / "native"
BUILD = NATIVE / "build"
FUZZ_RUN = NATIVE / "fuzz" / "run.sh"

# The suites' own builds run beside other tests: two compilations each.
_JOBS = "-j2"


def _library_dirs() -> list[Path]:
    # A library is a folder with a src/, as the Makefile finds them.
    found = [NATIVE / "core"]
    found += sorted(path.parent for path in NATIVE.glob("formats/*/src"))
    found += [path.parent for path in [NATIVE / "placeholders" / "src"] if path.is_dir()]
    return found


def _suites() -> list[str]:
    return [library.name for library in _library_dirs() if any((library / "tests").glob("*.cpp"))]


def _fuzz_targets() -> list[Path]:
    return sorted(NATIVE.glob("*/fuzz/*.cpp")) + sorted(NATIVE.glob("*/*/fuzz/*.cpp"))


@contextmanager
def _build_lock(name: str) -> Iterator[None]:
    BUILD.mkdir(exist_ok=True)
    with open(BUILD / f".{name}.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            yield
        finally:
            fcntl.flock(lock, fcntl.LOCK_UN)


def _run(args: list[str]) -> subprocess.CompletedProcess[str]:
    return subprocess.run(args, capture_output=True, text=True, check=False)


def _output(result: subprocess.CompletedProcess[str]) -> str:
    return result.stdout[-4000:] + result.stderr[-4000:]


def _make(*targets: str) -> subprocess.CompletedProcess[str]:
    return _run(["make", "-C", str(NATIVE), "--no-print-directory", _JOBS, *targets])


@pytest.fixture(scope="session")
def native_libraries() -> None:
    # The libraries every suite, driver and fuzz target links; built by the set-up already, so
    # normally nothing is made. Each item then makes only what is its own.
    with _build_lock("native"):
        result = _make("libs")
    assert result.returncode == 0, _output(result)


@pytest.fixture(scope="session")
def standalone_fuzz_binaries(native_libraries: None) -> Path:
    # The targets share the plain driver's object, so they are made together.
    with _build_lock("native"):
        result = _make("fuzz-targets")
    assert result.returncode == 0, _output(result)
    return BUILD / "fuzz"


@pytest.fixture(scope="session")
def libfuzzer_build() -> None:
    # The documented coverage-guided command builds with clang, ASan and UBSan.
    with _build_lock("libfuzzer"):
        result = _run(["bash", str(FUZZ_RUN), "--build"])
    assert result.returncode == 0, _output(result)


@pytest.mark.parametrize("library", _suites())
def test_native_suite(native_libraries: None, library: str) -> None:
    binary = f"build/tests/{library}-tests"
    built = _make(binary)
    assert built.returncode == 0, _output(built)
    result = _run([str(NATIVE / binary)])
    assert result.returncode == 0, _output(result)
    ran = re.search(r"\[  PASSED  \] (\d+) tests?\.", result.stdout)
    assert ran is not None and int(ran.group(1)) > 0, _output(result)
    assert "FAILED" not in result.stdout, _output(result)


def test_benchmark_drivers_build(native_libraries: None) -> None:
    # Built with the suites, so that the drivers the benchmarks run cannot rot.
    result = _make("bench")
    assert result.returncode == 0, _output(result)
    drivers = sorted((NATIVE / "bench").glob("*.cpp"))
    assert drivers
    assert all((BUILD / "bench" / driver.stem).is_file() for driver in drivers)


@pytest.mark.parametrize("source", _fuzz_targets(), ids=lambda source: source.stem)
def test_fuzz_target_over_its_corpus(standalone_fuzz_binaries: Path, source: Path) -> None:
    # The plain driver runs the target over every checked-in seed of its library.
    corpus = source.parent.parent / "corpus"
    result = _run([str(standalone_fuzz_binaries / source.stem), str(corpus)])
    assert result.returncode == 0, _output(result)


@pytest.mark.parametrize("source", _fuzz_targets(), ids=lambda source: source.stem)
def test_libfuzzer_smoke_run(libfuzzer_build: None, source: Path) -> None:
    # The short fixed run of one target: the checked-in seeds, then a fixed seed and run count.
    result = _run(["bash", str(FUZZ_RUN), "--smoke", "--no-build", source.stem])
    assert result.returncode == 0, _output(result)
    # The target ends its round, by the run count or, for costly inputs, by the time bound.
    assert result.stderr.count("\nDone ") == 1, result.stderr[-4000:]
