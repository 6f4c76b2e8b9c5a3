"""Vocabulary of the flat dictionary rows that documents are projected into."""

from __future__ import annotations

from typing import Final, TypeAlias

from vemra.compat import StrEnum

__all__ = ["DEFAULT_DICT_FIELDS", "DictField", "StringMode", "TranslationRow"]


class StringMode(StrEnum):
    """How dictionary rows give texts: "sanitized", as the units hold them, or "raw", with their
    inline codes as the file has them."""
    SANITIZED = "sanitized"
    RAW = "raw"


class DictField(StrEnum):
    """A field of a dictionary row; the value is the row's key."""
    SOURCE_LANGUAGE = "source_language"
    TARGET_LANGUAGE = "target_language"
    SOURCE = "source"
    TARGET = "target"
    DOMAIN = "domain"
    UNIT_ID = "unit_id"
    SOURCE_LOCALE = "source_locale"
    TARGET_LOCALE = "target_locale"
    STATUS = "status"
    RESOURCE = "resource"
    PROJECT = "project"


TranslationRow: TypeAlias = dict[str, str]

DEFAULT_DICT_FIELDS: Final[tuple[DictField, ...]] = (
    DictField.SOURCE_LANGUAGE,
    DictField.TARGET_LANGUAGE,
    DictField.SOURCE,
    DictField.TARGET,
    DictField.DOMAIN,
)
