"""Status-word classifier, optionally compiled by numba when the environment asks for it."""

from __future__ import annotations

import importlib
import os
from collections.abc import Callable
from typing import Any, Final, Protocol, TypeAlias

StatusClassifier: TypeAlias = Callable[[str], int]

_NUMBA_ENV: Final = "VEMRA_ENABLE_NUMBA"
_ENABLING_VALUES: Final = frozenset({"1", "on", "true", "yes"})

# Status words by code, in comparison order.
_STATUS_WORDS: Final[tuple[tuple[int, tuple[str, ...]], ...]] = (
    (1, ("approved", "signed-off", "final")),
    (2, ("reviewed", "review")),
    (3, ("translated", "complete")),
    (4, ("new",)),
    (5, ("draft", "notapproved", "not-approved", "unapproved")),
    (6, ("rejected",)),
)


def _classifier_source() -> str:
    """The classifier as plain Python source: numba compiles from bytecode, which this module's
    compiled functions do not carry."""
    lines = ["def _status_code_python(value):"]
    for code, words in _STATUS_WORDS:
        test = " or ".join(f"value == {word!r}" for word in words)
        lines.append(f"    if {test}:")
        lines.append(f"        return {code}")
    lines.append("    return 0")
    return "\n".join(lines) + "\n"


def _classifier_file(source: str) -> str:
    """A real file holding `source`: numba's on-disk cache is keyed by the function's source file.

    It lives in the user's cache directory (private, unlike a shared temporary directory, since
    numba loads its cache from beside it) and is rewritten only when the source changes, so the
    cache stays valid between runs."""
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    directory = os.path.join(base, "vemra")
    os.makedirs(directory, mode=0o700, exist_ok=True)
    path = os.path.join(directory, "status_classifier.py")
    try:
        with open(path, encoding="utf-8") as existing:
            current: str | None = existing.read()
    except FileNotFoundError:
        current = None
    if current != source:
        partial = f"{path}.{os.getpid()}.tmp"
        with open(partial, "w", encoding="utf-8") as out:
            out.write(source)
        os.replace(partial, path)
    return path


class _NumbaModule(Protocol):
    def njit(self, *, cache: bool = False) -> Callable[[Any], Any]:
        return None  # type: ignore[return-value]


def numba_enabled() -> bool:
    raw: str = os.environ.get(_NUMBA_ENV, "")
    return raw.lower() in _ENABLING_VALUES


def _status_code_python(value: str) -> int:
    for code, words in _STATUS_WORDS:
        for word in words:
            if value == word:
                return code
    return 0


def _compile_status_classifier() -> StatusClassifier | None:
    if not numba_enabled():
        return None
    try:
        numba: _NumbaModule = importlib.import_module("numba")
    except ImportError:
        return None
    source = _classifier_source()
    # numba's cache rebuilds the function's environment from the module it names.
    namespace: dict[str, Any] = {"__name__": __name__}
    exec(compile(source, _classifier_file(source), "exec"), namespace)
    classifier: StatusClassifier = numba.njit(cache=True)(namespace["_status_code_python"])
    return classifier


def _select_classifier() -> StatusClassifier:
    compiled = _compile_status_classifier()
    if compiled:
        return compiled
    return _status_code_python


STATUS_CODE: Final[StatusClassifier] = _select_classifier()
