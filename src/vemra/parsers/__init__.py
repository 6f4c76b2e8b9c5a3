"""Readers of the package, one subpackage per input format, and the helpers they share; the
reader classes are gathered here and in `extractors`, one record naming the reader of each
format."""

from __future__ import annotations

from dataclasses import dataclass

from vemra.parsers.csv.extraction import CsvExtractor
from vemra.parsers.html.extraction import HtmlExtractor
from vemra.parsers.idml.extraction import IdmlExtractor
from vemra.parsers.json_i18n.extraction import JsonI18nExtractor
from vemra.parsers.po.extraction import PoExtractor
from vemra.parsers.tmx.extraction import TmxExtractor
from vemra.parsers.tmx.models import TmxParseMode
from vemra.parsers.tmx.parallel import TmxParallelOptions
from vemra.parsers.vemra.extraction import VemraExtractor
from vemra.parsers.xliff.extraction import XliffExtractor
from vemra.parsers.xlsx.extraction import XlsxExtractor


@dataclass(frozen=True)
class ExtractorNamespace:
    """The reader class of each input format; any class may be put in a namespace of one's own."""

    csv: type = CsvExtractor
    html: type = HtmlExtractor
    idml: type = IdmlExtractor
    json: type = JsonI18nExtractor
    json_i18n: type = JsonI18nExtractor
    vemra: type = VemraExtractor
    po: type = PoExtractor
    tmx: type = TmxExtractor
    xliff: type = XliffExtractor
    xlsx: type = XlsxExtractor


extractors = ExtractorNamespace()

__all__ = [
    "CsvExtractor",
    "ExtractorNamespace",
    "HtmlExtractor",
    "IdmlExtractor",
    "JsonI18nExtractor",
    "VemraExtractor",
    "PoExtractor",
    "TmxExtractor",
    "TmxParallelOptions",
    "TmxParseMode",
    "XliffExtractor",
    "XlsxExtractor",
    "extractors",
]
