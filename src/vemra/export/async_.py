"""The coroutine writers of `vemra.parse.write.async_` under their format names."""

from vemra.parse.write.async_ import csv as csv
from vemra.parse.write.async_ import docx as docx
from vemra.parse.write.async_ import html as html
from vemra.parse.write.async_ import idml as idml
from vemra.parse.write.async_ import json as json
from vemra.parse.write.async_ import json_i18n as json_i18n
from vemra.parse.write.async_ import po as po
from vemra.parse.write.async_ import pptx as pptx
from vemra.parse.write.async_ import tmx as tmx
from vemra.parse.write.async_ import vemra as vemra
from vemra.parse.write.async_ import xliff as xliff
from vemra.parse.write.async_ import xlsx as xlsx

__all__ = [
    "csv",
    "docx",
    "html",
    "idml",
    "json",
    "json_i18n",
    "vemra",
    "po",
    "pptx",
    "tmx",
    "xliff",
    "xlsx",
]
