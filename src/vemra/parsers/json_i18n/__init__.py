"""The reader of JSON i18n files: single-locale, with one target file per locale, or one
multilingual file keyed by locale."""

from __future__ import annotations

from vemra.parsers.json_i18n.extraction import JsonI18nExtractor

__all__ = ["JsonI18nExtractor"]
