"""Reading of the package's own indented line format (".vemra" files)."""

from vemra.parsers.vemra.extraction import VemraExtractor

__all__ = ["VemraExtractor"]
