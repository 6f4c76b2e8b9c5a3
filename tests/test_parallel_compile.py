"""The build's object reuse: an object is kept only while everything it was compiled from is
unchanged, so a stale object never reaches the link."""

from __future__ import annotations

import shutil
from collections.abc import Callable
from pathlib import Path
from typing import Any

import pytest
from setuptools._distutils import ccompiler, sysconfig

from build_support.parallel_compile import ParallelCompile

pytestmark = pytest.mark.skipif(shutil.which("cc") is None, reason="no C compiler")


def _compiler() -> Any:
    # The compiler as the build configures it.
    compiler: Any = ccompiler.new_compiler()
    sysconfig.customize_compiler(compiler)
    return compiler


class _Tree:
    """Two sources that include a header found through the include path, compiled into `out`."""

    def __init__(self, root: Path) -> None:
        self.root = root
        self.first = root / "first"
        self.second = root / "second"
        self.out = root / "out"
        for folder in (self.first, self.second, self.out):
            folder.mkdir()
        (self.second / "value.h").write_text("#define VALUE 1\n")
        for name in ("one", "two"):
            (root / f"{name}.c").write_text(
                f'#include "value.h"\nint {name}(void) {{ return VALUE; }}\n'
            )

    def compile(self) -> dict[str, bytes]:
        objects = ParallelCompile(_compiler(), 2)(
            [str(self.root / "one.c"), str(self.root / "two.c")],
            output_dir=str(self.out),
            include_dirs=[str(self.first), str(self.second)],
        )
        return {Path(obj).stem: Path(obj).read_bytes() for obj in objects}

    def stamps(self) -> dict[str, int]:
        return {obj.stem: obj.stat().st_mtime_ns for obj in self.out.rglob("*.o")}


def _edit_header(tree: _Tree) -> None:
    (tree.second / "value.h").write_text("#define VALUE 2\n")


def _shadow_header(tree: _Tree) -> None:
    (tree.first / "value.h").write_text("#define VALUE 3\n")


def _edit_source(tree: _Tree) -> None:
    (tree.root / "one.c").write_text('#include "value.h"\nint one(void) { return VALUE + 4; }\n')


def test_unchanged_objects_are_kept(tmp_path: Path) -> None:
    tree = _Tree(tmp_path)
    built = tree.compile()
    stamps = tree.stamps()
    assert tree.compile() == built
    assert tree.stamps() == stamps


@pytest.mark.parametrize(
    ("change", "rebuilt"),
    [(_edit_header, {"one", "two"}), (_shadow_header, {"one", "two"}), (_edit_source, {"one"})],
)
def test_a_changed_input_compiles_again(
    tmp_path: Path, change: Callable[[_Tree], None], rebuilt: set[str]
) -> None:
    tree = _Tree(tmp_path)
    built = tree.compile()
    stamps = tree.stamps()
    change(tree)
    again = tree.compile()
    assert {name for name in built if again[name] != built[name]} == rebuilt
    assert {name for name, stamp in tree.stamps().items() if stamp != stamps[name]} == rebuilt


def test_an_object_changed_since_its_compilation_is_made_again(tmp_path: Path) -> None:
    tree = _Tree(tmp_path)
    built = tree.compile()
    (next(tree.out.rglob("one.o"))).write_bytes(b"not an object")
    assert tree.compile() == built


def test_a_failed_compilation_leaves_nothing_to_reuse(tmp_path: Path) -> None:
    tree = _Tree(tmp_path)
    built = tree.compile()
    (tree.second / "value.h").write_text("#define VALUE (\n")
    with pytest.raises(ccompiler.CompileError):
        tree.compile()
    (tree.second / "value.h").write_text("#define VALUE 1\n")
    assert tree.compile() == built
