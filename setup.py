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

from build_support.mypyc_runtime import corrected_runtime  # noqa: E402

# The package's top-level module stays interpreted: it only routes lookups into vemra._api.
_INTERPRETED = {Path("src/vemra/__init__.py")}
_TRAVEX = "vemra._travex"
# The machine is shared with other builds: at most this many native compilations at once.
_MAX_JOBS = 4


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
    the C++ tests and fuzz targets share; every other extension is built as setuptools does."""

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
            f"-j{min(_MAX_JOBS, os.cpu_count() or 2)}",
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
    _core = mypycify(_core_sources(), group_name="vemracore", opt_level="3", debug_level="1")
    # The corrected runtime files come first on the include path (build_support/mypyc_runtime.py).
    _runtime = corrected_runtime(
        Path(include_dir()), ROOT / "build" / "mypyc-runtime", ROOT / "src"
    )
    for _extension in _core:
        _extension.include_dirs.insert(0, str(_runtime))
    _modules = [*_core, travex]

setup(ext_modules=_modules, cmdclass={"build_ext": BuildExtensions})
