"""Lazy resolution of the package's top-level names."""

from __future__ import annotations

import importlib
from typing import Any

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


def public_dir() -> list[str]:
    names: list[str] = PUBLIC_NAMES
    return list(names)
