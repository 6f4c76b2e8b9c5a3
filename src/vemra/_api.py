"""Lazy resolution of names: the package's top-level names, and those of the native module
`vemra._travex`, which is imported only when a name of it is first needed; and the one loop
that reads a native reader batch by batch."""

from __future__ import annotations

import importlib
import sys
from collections.abc import Callable, Generator
from typing import Any, Final

PUBLIC_NAMES: list[str] = [
    "Vemra",
    "async_",
    "convert",
    "database",
    "export",
    "parse",
    "placeholders",
    "stream",
    "types",
    "write",
]

_PUBLIC_MODULES: frozenset[str] = frozenset(
    {"async_", "convert", "database", "export", "parse", "placeholders", "stream", "types", "write"}
)

_LEGACY_MODULES: frozenset[str] = frozenset(
    {"db", "exporters", "io", "office", "parsers", "quick_parse"}
)

_STRUCTURE = "vemra.data.structure"

_LEGACY_TYPES: dict[str, tuple[str, str]] = {
    "AdjacentContext": (_STRUCTURE, "AdjacentContext"),
    "BaseStructure": (_STRUCTURE, "BaseStructure"),
    "CodePart": (_STRUCTURE, "CodePart"),
    "Comment": (_STRUCTURE, "Comment"),
    "ConversionStats": (_STRUCTURE, "ConversionStats"),
    "Data": (_STRUCTURE, "Data"),
    "MatchResult": ("vemra.logic", "MatchResult"),
    "Meta": (_STRUCTURE, "Meta"),
    "Origin": (_STRUCTURE, "Origin"),
    "Plural": (_STRUCTURE, "Plural"),
    "PluralCategory": (_STRUCTURE, "PluralCategory"),
    "SegmentPart": (_STRUCTURE, "SegmentPart"),
    "StreamingStructure": (_STRUCTURE, "StreamingStructure"),
    "Tags": (_STRUCTURE, "Tags"),
    "TargetData": (_STRUCTURE, "TargetData"),
    "TargetTags": (_STRUCTURE, "TargetTags"),
    "TextPart": (_STRUCTURE, "TextPart"),
    "TieData": ("vemra.data.tag_types", "TieData"),
    "TieType": ("vemra.data.tag_types", "TieType"),
    "TranslationStatus": (_STRUCTURE, "TranslationStatus"),
}


def get_attribute(name: str) -> Any:
    """The object a top-level name of `vemra` stands for, imported on demand."""
    if name == "Vemra":
        return importlib.import_module("vemra.logic").Vemra
    public: frozenset[str] = _PUBLIC_MODULES
    legacy: frozenset[str] = _LEGACY_MODULES
    if name in public or name in legacy:
        return importlib.import_module("vemra." + name)
    types: dict[str, tuple[str, str]] = _LEGACY_TYPES
    if name in types:
        entry: tuple[str, str] = types[name]
        module_name, attribute = entry
        return getattr(importlib.import_module(module_name), attribute)
    raise AttributeError(name)


_NATIVE_MODULE: Final = "vemra._travex"


def native_attribute(name: str) -> Any:
    """`name` of the native module, imported now; ImportError when the module is missing (or
    blocked by a None entry in `sys.modules`) or lacks the name. The one place the package
    imports the native module: it is looked up at every call, so a stand-in put into
    `sys.modules` is found."""
    module = sys.modules.get(_NATIVE_MODULE)
    if module is None:
        # Also raises when the module is missing, or blocked by a None entry.
        module = importlib.import_module(_NATIVE_MODULE)
    found = getattr(module, name, None)
    if found is None:
        message = f"cannot import name {name!r} from {_NATIVE_MODULE!r}"
        raise ImportError(message, name=_NATIVE_MODULE)
    return found


def read_batches(
    read: Callable[[], list[Any]], close: Callable[[], object] | None, *, items: bool
) -> Generator[Any]:
    """The non-empty lists that `read()` returns until its first empty one, passed on
    uncopied, or with `items` their items one by one. Once the first read has been made,
    `close()` (when given) is called on every way out: the end, a failure, or the generator
    closed. Nothing is read before the first value is asked for; what is not a list fails
    the compiled check of the assignment below."""
    try:
        while True:
            batch: list[Any] = read()
            if not batch:
                break
            if items:
                yield from batch
            else:
                yield batch
            # Let the used list go before the next read, so that one list is held at a time.
            batch = []
    finally:
        if close is not None:
            close()


def public_dir() -> list[str]:
    names: list[str] = PUBLIC_NAMES
    return list(names)
