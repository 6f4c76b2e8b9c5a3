"""Compiling an extension's sources side by side, reusing the objects whose inputs are unchanged.

setuptools compiles the sources of one extension one after the other, and all of them again
whenever the extension is out of date. The core library is one generated C file per module, so
the build compiles those files at once, the largest first, and keeps each object until one of
its inputs changes.

An object is reused only when the record written beside it after its last compilation still
matches: the compile command, the compiler's version, the names in each include directory (a
file added ahead of one that was read would be read instead), and the contents of the source
and of every file the compiler read for it (the list the compiler writes with `-MMD`). The record
also holds the object's own digest; it is removed before the object is compiled again and
written only once that compilation succeeded, so an object whose inputs differ from those it
was built from is never linked. Compilers that cannot list what they read compile every source.
"""

from __future__ import annotations

import hashlib
import json
import os
import re
import subprocess
from collections.abc import Callable, Sequence
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path
from typing import Any

# The record beside each object, and the list of files the compiler read for it.
_RECORD_SUFFIX = ".inputs.json"
_DEPENDENCY_SUFFIX = ".d"
# Splits a make rule's prerequisites on blanks that are not escaped.
_BLANKS = re.compile(r"(?<!\\)\s+")


def run_side_by_side[Item](work: Callable[[Item], None], items: Sequence[Item], jobs: int) -> None:
    """Calls `work` on every item, up to `jobs` at once, in the order given; the first failure
    is raised once the calls under way have ended, and the calls not yet started are dropped."""
    with ThreadPoolExecutor(max_workers=max(1, min(jobs, len(items)))) as pool:
        futures = [pool.submit(work, item) for item in items]
        try:
            for future in futures:
                future.result()
        except BaseException:
            pool.shutdown(cancel_futures=True)
            raise


class _Digests:
    """The SHA-256 of each input file, read once per build: the inputs do not change while the
    build runs (the generated sources are all written before the first compilation)."""

    def __init__(self) -> None:
        self._known: dict[str, str | None] = {}

    def of(self, path: str) -> str | None:
        if path not in self._known:
            self._known[path] = _digest(path)
        return self._known[path]


def _digest(path: str) -> str | None:
    try:
        return hashlib.sha256(Path(path).read_bytes()).hexdigest()
    except OSError:
        return None


def _dependencies(listing: Path) -> list[str]:
    # "object: source header ...", continued over lines ending in a backslash.
    text = listing.read_text(encoding="utf-8").replace("\\\n", " ")
    _, _, prerequisites = text.partition(": ")
    return [name.replace("\\ ", " ") for name in _BLANKS.split(prerequisites.strip()) if name]


def _read_record(path: Path) -> dict[str, Any] | None:
    try:
        record = json.loads(path.read_text(encoding="utf-8"))
    except (OSError, ValueError):
        return None
    return record if isinstance(record, dict) else None


class ParallelCompile:
    """A replacement for `compiler.compile` that runs up to `jobs` compilations at once and
    reuses up-to-date objects; it keeps the signature and result of `CCompiler.compile`."""

    def __init__(self, compiler: Any, jobs: int) -> None:
        self._compiler = compiler
        self._jobs = max(1, jobs)
        self._digests = _Digests()
        self._cached = compiler.compiler_type == "unix"
        self._version = self._compiler_version() if self._cached else ""

    def _compiler_version(self) -> str:
        found = subprocess.run(
            [self._compiler.compiler_so[0], "--version"],
            capture_output=True,
            text=True,
            check=False,
        )
        return found.stdout

    def __call__(
        self,
        sources: Sequence[str],
        output_dir: str | None = None,
        macros: list[Any] | None = None,
        include_dirs: list[str] | None = None,
        debug: bool = False,
        extra_preargs: list[str] | None = None,
        extra_postargs: list[str] | None = None,
        depends: list[str] | None = None,
    ) -> list[str]:
        compiler = self._compiler
        objects: list[str]
        _, objects, extra_postargs, pp_opts, build = compiler._setup_compile(
            output_dir, macros, include_dirs, sources, depends, extra_postargs
        )
        cc_args = compiler._get_cc_args(pp_opts, debug, extra_preargs)
        searched = _include_listing(pp_opts) if self._cached else {}

        def compile_one(obj: str) -> None:
            src, ext = build[obj]
            if not self._cached:
                compiler._compile(obj, src, ext, cc_args, extra_postargs, pp_opts)
                return
            command = [
                *compiler.compiler_so,
                *getattr(compiler, "compiler_so_cxx", []),
                *cc_args,
                src,
                obj,
                *extra_postargs,
            ]
            self._compile_unless_current(
                obj,
                {"command": command, "compiler": self._version, "searched": searched},
                lambda listing: compiler._compile(
                    obj, src, ext, cc_args, [*extra_postargs, "-MMD", "-MF", listing], pp_opts
                ),
            )

        # The largest first, so that the longest compilations do not start last.
        run_side_by_side(
            compile_one, sorted(objects, key=lambda obj: -_size(build[obj][0])), self._jobs
        )
        return objects

    def _compile_unless_current(
        self, obj: str, key: dict[str, Any], compile_to: Callable[[str], None]
    ) -> None:
        record_path = Path(obj + _RECORD_SUFFIX)
        record = _read_record(record_path)
        if record is not None and record.get("key") == key:
            inputs = record.get("inputs")
            if (
                isinstance(inputs, dict)
                and inputs
                and record.get("object") == _digest(obj)
                and all(self._digests.of(path) == digest for path, digest in inputs.items())
            ):
                return
        record_path.unlink(missing_ok=True)
        listing = Path(obj + _DEPENDENCY_SUFFIX)
        listing.unlink(missing_ok=True)
        compile_to(str(listing))
        inputs = {path: self._digests.of(path) for path in _dependencies(listing)}
        if not inputs or None in inputs.values():
            return  # what the compiler read cannot be checked later: compile it again then
        partial = record_path.with_name(record_path.name + ".partial")
        made = {"key": key, "inputs": inputs, "object": _digest(obj)}
        partial.write_text(json.dumps(made), encoding="utf-8")
        os.replace(partial, record_path)


def _include_listing(pp_opts: list[str]) -> dict[str, list[str]]:
    listing: dict[str, list[str]] = {}
    for option in pp_opts:
        if option.startswith("-I"):
            folder = Path(option[2:])
            names = folder.iterdir() if folder.is_dir() else iter(())
            listing[option[2:]] = sorted(entry.name for entry in names if entry.is_file())
    return listing


def _size(path: str) -> int:
    try:
        return os.path.getsize(path)
    except OSError:
        return 0
