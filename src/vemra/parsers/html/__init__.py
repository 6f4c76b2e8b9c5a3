"""The reader of HTML documents: block, head-metadata and image-text units in one pass."""

from __future__ import annotations

from vemra.parsers.html.extraction import HtmlExtractor

__all__ = ["HtmlExtractor"]
