"""The translation memory, whose operations are coroutines already."""

from vemra.database import TranslationMemory as TranslationMemory
from vemra.database import connect as connect

__all__ = ["TranslationMemory", "connect"]
