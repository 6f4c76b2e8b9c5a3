"""Pure-code reading of PO and POT files."""

from vemra.parsers.po.extraction import PoExtractor

__all__ = ["PoExtractor"]
