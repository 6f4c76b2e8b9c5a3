"""Build of the two deliverables: the mypyc core library and the native extension."""

from __future__ import annotations

import os
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path
from typing import Any

from setuptools import Extension, setup
from setuptools._distutils import ccompiler

ROOT = Path(__file__).resolve().parent
sys.path.insert(0, str(ROOT / "src"))

from mypyc.build import mypycify  # noqa: E402

# The package's top-level module stays interpreted: it only routes lookups into vemra._api.
_INTERPRETED = {Path("src/vemra/__init__.py")}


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


def _native_sources() -> list[str]:
    sources: list[str] = []
    for top in ("native/vemra-format/src", "native/extension/src"):
        sources.extend(str(p.relative_to(ROOT)) for p in sorted((ROOT / top).glob("*.cpp")))
    return sources


def _parallel_compile(
    self: Any,
    sources: list[str],
    output_dir: str | None = None,
    macros: Any = None,
    include_dirs: Any = None,
    debug: bool = False,
    extra_preargs: Any = None,
    extra_postargs: Any = None,
    depends: Any = None,
) -> list[str]:
    """Compiles one extension's sources concurrently: the native module has dozens of them."""
    macros, objects, extra_postargs, pp_opts, build = self._setup_compile(
        output_dir, macros, include_dirs, sources, depends, extra_postargs
    )
    cc_args = self._get_cc_args(pp_opts, debug, extra_preargs)

    def compile_one(obj: str) -> None:
        if obj in build:
            src, ext = build[obj]
            self._compile(obj, src, ext, cc_args, extra_postargs, pp_opts)

    with ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        list(pool.map(compile_one, objects))
    return list(objects)


ccompiler.CCompiler.compile = _parallel_compile  # type: ignore[method-assign]


def _native_headers() -> list[str]:
    return [
        str(p.relative_to(ROOT))
        for top in ("native/vemra-format/include", "native/extension/src")
        for p in sorted((ROOT / top).rglob("*.hpp"))
    ]


_CXXFLAGS = ["-std=c++20", "-O2", "-fvisibility=hidden", "-Wall", "-Wextra"]
if os.environ.get("VEMRA_NATIVE_DEBUG"):
    _CXXFLAGS += ["-g", "-O0", "-UNDEBUG"]

travex = Extension(
    "vemra._travex",
    sources=_native_sources(),
    depends=_native_headers(),
    include_dirs=["native/vemra-format/include", "native/extension/src"],
    extra_compile_args=_CXXFLAGS,
    language="c++",
)

# VEMRA_BUILD_NATIVE_ONLY=1 rebuilds just the extension (for fast in-place iteration).
if os.environ.get("VEMRA_BUILD_NATIVE_ONLY"):
    _modules = [travex]
else:
    _modules = [
        *mypycify(_core_sources(), group_name="vemracore", opt_level="3", debug_level="1"),
        travex,
    ]

setup(ext_modules=_modules)
