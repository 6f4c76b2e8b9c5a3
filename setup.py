"""Build of the two deliverables: the mypyc core library and the native extension."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
import sysconfig
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent
NATIVE = ROOT / "native"
sys.path.insert(0, str(ROOT / "src"))
sys.path.insert(0, str(ROOT))

from mypyc.build import include_dir, mypycify  # noqa: E402
from mypyc.common import shared_lib_name  # noqa: E402

from build_support.mypyc_constructors import vector_constructors  # noqa: E402
from build_support.mypyc_docs import document_sources  # noqa: E402
from build_support.mypyc_runtime import corrected_runtime, corrected_sources  # noqa: E402
from build_support.parallel_compile import ParallelCompile, run_side_by_side  # noqa: E402

# The package's top-level module stays interpreted: it only routes lookups into vemra._api.
# So does the stand-in Office worker: it is a program run by its launcher, not core library.
_INTERPRETED = {Path("src/vemra/__init__.py"), Path("src/vemra_office_runtime/worker.py")}
_TRAVEX = "vemra._travex"
_CORE_GROUP = "vemracore"
_CORE_LIBRARY = shared_lib_name(_CORE_GROUP)
# The machine is shared with other builds: at most this many native compilations at once.
_MAX_JOBS = 4


def _jobs() -> int:
    return min(_MAX_JOBS, os.cpu_count() or 2)


def _core_sources() -> list[str]:
    found: list[str] = []
    for top in ("src/vemra", "src/vemra_office_runtime"):
        base = ROOT / top
        if not base.is_dir():
            continue
        for path in sorted(base.rglob("*.py")):
            rel = path.relative_to(ROOT)
            if rel not in _INTERPRETED:
                found.append(str(rel))
    return found


class BuildExtensions(build_ext):
    """Builds `vemra._travex` with the native Makefile, the one build of the native code that
    the C++ tests and fuzz targets share. Every other extension's C files (the core library's
    are one per module) are compiled side by side, each object kept while its inputs are
    unchanged (build_support/parallel_compile.py), and every extension is linked again on each
    build, so none is older than its sources."""

    def build_extensions(self) -> None:
        self.check_extensions_list(self.extensions)
        # The compilations of every extension share the one limit, whatever `parallel` says.
        self.compiler.compile = ParallelCompile(self.compiler, _jobs())
        self.force = self.compiler.force = True
        rest = []
        for ext in self.extensions:
            if ext.name in (_TRAVEX, _CORE_LIBRARY):
                # Each compiles its own sources side by side: one of them at a time.
                self.build_extension(ext)
            else:
                rest.append(ext)
        run_side_by_side(self.build_extension, rest, _jobs())

    def build_extension(self, ext: Extension) -> None:
        if ext.name != _TRAVEX:
            super().build_extension(ext)
            return
        suffix = sysconfig.get_config_var("EXT_SUFFIX") or ".so"
        debug = bool(os.environ.get("VEMRA_NATIVE_DEBUG"))
        build_dir = "build/debug" if debug else "build"
        command = [
            "make",
            "-C",
            str(NATIVE),
            "--no-print-directory",
            f"-j{_jobs()}",
            f"BUILD={build_dir}",
            f"PYTHON_INCLUDE={sysconfig.get_paths()['include']}",
            f"EXT_SUFFIX={suffix}",
        ]
        if debug:
            command.append("OPT=-O0 -g")
        subprocess.run([*command, f"{build_dir}/_travex{suffix}"], check=True)
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(NATIVE / build_dir / f"_travex{suffix}", target)


travex = Extension(
    _TRAVEX,
    sources=[str(p.relative_to(ROOT)) for p in sorted((NATIVE / "_travex").rglob("*.cpp"))],
    language="c++",
)

# VEMRA_BUILD_NATIVE_ONLY=1 rebuilds just the extension (for fast in-place iteration).
if os.environ.get("VEMRA_BUILD_NATIVE_ONLY"):
    _modules = [travex]
else:
    _core = mypycify(
        _core_sources(),
        group_name=_CORE_GROUP,
        opt_level="3",
        debug_level="1",
        # One C file per module, compiled side by side, beside the runtime's own files.
        multi_file=True,
    )
    # The corrected runtime files are compiled instead of mypyc's (build_support/mypyc_runtime.py).
    _runtime = corrected_runtime(
        Path(include_dir()), ROOT / "build" / "mypyc-runtime", ROOT / "src"
    )
    for _extension in _core:
        if _extension.name == _CORE_LIBRARY:
            # The sources' docstrings and text signatures in the generated C files.
            document_sources([ROOT / source for source in _extension.sources], ROOT / "src")
            # The data model's classes are called without an argument tuple.
            vector_constructors([ROOT / source for source in _extension.sources])
            _extension.sources = corrected_sources(_extension.sources, _runtime.relative_to(ROOT))
    _modules = [*_core, travex]

setup(ext_modules=_modules, cmdclass={"build_ext": BuildExtensions})
