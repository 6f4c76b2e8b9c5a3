"""The blocking writers of `vemra.parse.write` under their format names, with the regeneration
writers and the coroutine twins."""

from vemra.export import async_ as async_
from vemra.parse.write import csv as csv
from vemra.parse.write import docx as docx
from vemra.parse.write import html as html
from vemra.parse.write import idml as idml
from vemra.parse.write import json as json
from vemra.parse.write import json_i18n as json_i18n
from vemra.parse.write import po as po
from vemra.parse.write import pptx as pptx
from vemra.parse.write import regen as regen
from vemra.parse.write import tmx as tmx
from vemra.parse.write import vemra as vemra
from vemra.parse.write import xliff as xliff
from vemra.parse.write import xlsx as xlsx

__all__ = [
    "async_",
    "csv",
    "docx",
    "html",
    "idml",
    "json",
    "json_i18n",
    "vemra",
    "po",
    "pptx",
    "regen",
    "tmx",
    "xliff",
    "xlsx",
]
