"""The reader of IDML packages: one unit per paragraph of text in the package's stories."""

from __future__ import annotations

from vemra.parsers.idml.extraction import IdmlExtractor

__all__ = ["IdmlExtractor"]
