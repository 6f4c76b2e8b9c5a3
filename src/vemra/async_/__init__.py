"""The asynchronous face of the package: the coroutine and bridge twins of the public modules."""

from vemra.async_ import database as database
from vemra.export import async_ as export
from vemra.parse import async_ as parse
from vemra.parse.write import async_ as write
from vemra.quick_parse import async_ as convert
from vemra.stream import async_ as stream

__all__ = ["convert", "database", "export", "parse", "stream", "write"]
