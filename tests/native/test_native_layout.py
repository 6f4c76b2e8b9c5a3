"""The shape of `native/`: includes run only downward, every source has its own header, and
namespaces follow the folders. A newcomer can then tell from a path what a file may use."""

from __future__ import annotations

import re
from pathlib import Path

import pytest

NATIVE = Path(__file__).resolve().parents[2] / "native"
GLUE = NATIVE / "_travex"
TEST_SUPPORT = NATIVE / "test_support"
QUOTED_INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
ANGLE_INCLUDE = re.compile(r"^\s*#\s*include\s+<([^>]+)>", re.M)
NAMESPACE = re.compile(r"^namespace\s+(vemra(?:::\w+)*)\s*\{", re.M)


def libraries() -> dict[str, Path]:
    """Library name -> folder: core, every formats/<name> and placeholders with a src/."""
    found = {"core": NATIVE / "core"}
    for src in sorted([*NATIVE.glob("formats/*/src"), *NATIVE.glob("placeholders/src")]):
        found[src.parent.name] = src.parent
    return found


def sources(folder: Path) -> list[Path]:
    return sorted(p for p in folder.rglob("*") if p.suffix in {".cpp", ".hpp"})


def library_of(path: Path) -> str | None:
    for name, folder in libraries().items():
        if folder in path.parents:
            return name
    return None


def native_files() -> list[Path]:
    build = NATIVE / "build"
    return [p for p in sources(NATIVE) if build not in p.parents]


def test_the_layout_has_its_libraries() -> None:
    assert {"core", "line"} <= set(libraries())
    assert (GLUE / "module.cpp").is_file()
    assert (TEST_SUPPORT / "include" / "vemra" / "test_support" / "support.hpp").is_file()


def test_the_test_support_builds_only_on_the_core() -> None:
    for header in sources(TEST_SUPPORT):
        text = header.read_text()
        assert set(NAMESPACE.findall(text)) == {"vemra::test_support"}
        for include in QUOTED_INCLUDE.findall(text):
            assert include.startswith("vemra/core/"), f"{header.name} includes {include}"


@pytest.mark.parametrize("path", native_files(), ids=lambda p: str(p.relative_to(NATIVE)))
def test_includes_run_only_downward(path: Path) -> None:
    text = path.read_text()
    own = library_of(path)
    names = set(libraries())
    for include in QUOTED_INCLUDE.findall(text):
        if path.parent / include == path.with_suffix(".hpp") or (path.parent / include).is_file():
            # A header beside the file: the glue's own, or a test's helpers.
            assert GLUE in path.parents or "tests" in path.parts, f"{include} beside {path.name}"
            continue
        assert include.startswith("vemra/"), f"{path.name} includes {include}"
        target = include.split("/")[1]
        if target == TEST_SUPPORT.name:
            # What every suite shares; nothing but the suites may use it.
            assert "tests" in path.parts, f"{path.name} includes {include}"
            continue
        assert target in names, f"{path.name} includes {include}, which is no library"
        if own == "core":
            assert target == "core", f"the core includes {include}"
    for include in ANGLE_INCLUDE.findall(text):
        if include == "Python.h":
            assert GLUE in path.parents, f"{path.name} includes Python.h outside the glue"


@pytest.mark.parametrize(
    "path", sorted(sources(GLUE / "support")), ids=lambda p: str(p.relative_to(NATIVE))
)
def test_the_glue_support_layer_builds_on_nothing_of_the_glue_above_it(path: Path) -> None:
    for include in QUOTED_INCLUDE.findall(path.read_text()):
        if include.startswith("vemra/"):
            assert include.split("/")[1] == "core", f"{path.name} includes {include}"
        else:
            assert "/" not in include and (path.parent / include).is_file(), (
                f"{path.name} includes {include}"
            )


@pytest.mark.parametrize("name", sorted(libraries()))
def test_every_source_has_its_own_header(name: str) -> None:
    folder = libraries()[name]
    headers = {
        p.relative_to(folder / "include" / "vemra" / name)
        for p in (folder / "include").rglob("*.hpp")
    }
    for source in sorted((folder / "src").glob("*.cpp")):
        stem = Path(source.stem + ".hpp")
        header = stem if stem in headers else Path("detail") / stem
        assert header in headers, f"{source.name} has no header of its own"
        first = QUOTED_INCLUDE.search(source.read_text())
        assert first is not None and first.group(1) == f"vemra/{name}/{header}", (
            f"{source.name} does not include its own header first"
        )


@pytest.mark.parametrize("name", sorted(libraries()))
def test_namespaces_follow_folders(name: str) -> None:
    root = libraries()[name] / "include" / "vemra" / name
    for header in sorted(root.rglob("*.hpp")):
        inner = header.parent.relative_to(root).parts
        expected = "::".join(["vemra", name, *inner])
        found = set(NAMESPACE.findall(header.read_text()))
        assert found == {expected}, f"{header.relative_to(NATIVE)} declares {sorted(found)}"


ERROR_CODES = re.compile(r"ErrorCategory& error_category\((\w+)\)\s*noexcept;")
ERRORS_HEADER = {"core": "error.hpp"}


def error_codes() -> dict[str, tuple[str, Path]]:
    """Error code enumeration -> the library that declares it and the header it is declared in."""
    found: dict[str, tuple[str, Path]] = {}
    for name, folder in libraries().items():
        for header in sorted((folder / "include").rglob("*.hpp")):
            for code in ERROR_CODES.findall(header.read_text()):
                found[code] = (name, header)
    return found


def test_every_library_with_errors_declares_them_in_its_errors_header() -> None:
    codes = error_codes()
    assert {
        "CoreCode",
        "XmlCode",
        "InterchangeCode",
        "PoCode",
        "DiagnosticKind",
        "PlaceholderCode",
    } <= set(codes)
    for code, (name, header) in codes.items():
        if name == "core":
            # The unit-id registry keeps its own codes beside it.
            continue
        expected = (
            libraries()[name] / "include" / "vemra" / name / ERRORS_HEADER.get(name, "errors.hpp")
        )
        assert header == expected, f"{code} is declared in {header.relative_to(NATIVE)}"


@pytest.mark.parametrize(
    "path",
    [p for p in native_files() if library_of(p) is not None and "tests" not in p.parts],
    ids=lambda p: str(p.relative_to(NATIVE)),
)
def test_errors_are_built_by_their_own_library(path: Path) -> None:
    # Another library's errors are made through its builders, so each message lives once.
    own = library_of(path)
    text = path.read_text()
    for code, (name, _) in error_codes().items():
        if name in (own, "core"):
            continue
        assert not re.search(rf"\b{code}::", text), f"{path.relative_to(NATIVE)} names {code}"


@pytest.mark.parametrize(
    "path",
    [p for p in native_files() if library_of(p) == "po" and "tests" not in p.parts],
    ids=lambda p: str(p.relative_to(NATIVE)),
)
def test_only_the_po_interchange_files_build_on_the_interchange_library(path: Path) -> None:
    # PO reading and writing stand on their own; the conversions to and from TMX and XLIFF,
    # and the PO fields they carry, are where the two libraries meet.
    for include in QUOTED_INCLUDE.findall(path.read_text()):
        if include.startswith("vemra/interchange/"):
            assert "interchange" in path.stem, f"{path.relative_to(NATIVE)} includes {include}"


PYTHON_NAMES = re.compile(
    r"\bPy[A-Z]\w*|\b(?:OS|Value|Runtime|Type|Memory|Key|Index|FileNotFound)Error\b"
)


@pytest.mark.parametrize(
    "path",
    [p for p in native_files() if GLUE not in p.parents],
    ids=lambda p: str(p.relative_to(NATIVE)),
)
def test_only_the_glue_names_python(path: Path) -> None:
    # Which exception an error becomes is decided once, in the glue.
    found = PYTHON_NAMES.findall(path.read_text())
    assert not found, f"{path.relative_to(NATIVE)} names {sorted(set(found))}"
