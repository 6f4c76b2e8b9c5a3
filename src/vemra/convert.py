"""The one-call converters of `vemra.quick_parse` under the package's public name."""

from vemra.quick_parse import csv_to_xliff as csv_to_xliff
from vemra.quick_parse import tmx_from_json as tmx_from_json
from vemra.quick_parse import tmx_to_csv as tmx_to_csv
from vemra.quick_parse import tmx_to_json as tmx_to_json
from vemra.quick_parse import tmx_to_tmx as tmx_to_tmx
from vemra.quick_parse import tmx_to_xliff as tmx_to_xliff
from vemra.quick_parse import xliff_from_json as xliff_from_json
from vemra.quick_parse import xlsx_to_xliff as xlsx_to_xliff

__all__ = [
    "csv_to_xliff",
    "tmx_from_json",
    "tmx_to_csv",
    "tmx_to_json",
    "tmx_to_tmx",
    "tmx_to_xliff",
    "xliff_from_json",
    "xlsx_to_xliff",
]
