"""The names of `vemra` as type checkers see them: the package resolves them lazily at run time
(`vemra._api`), so without this stub `import vemra` would type every name as `Any`. The suite
checks it against the run-time names."""

# The public modules, and the modules kept importable under their earlier top-level names
# (db, exporters, io, office, parsers, quick_parse).
from vemra import async_ as async_
from vemra import convert as convert
from vemra import database as database
from vemra import db as db
from vemra import export as export
from vemra import exporters as exporters
from vemra import io as io
from vemra import office as office
from vemra import parse as parse
from vemra import parsers as parsers
from vemra import placeholders as placeholders
from vemra import quick_parse as quick_parse
from vemra import stream as stream
from vemra import types as types
from vemra import write as write

# The facade, the data model and the match result.
from vemra.data.structure import AdjacentContext as AdjacentContext
from vemra.data.structure import BaseStructure as BaseStructure
from vemra.data.structure import CodePart as CodePart
from vemra.data.structure import Comment as Comment
from vemra.data.structure import ConversionStats as ConversionStats
from vemra.data.structure import Data as Data
from vemra.data.structure import Meta as Meta
from vemra.data.structure import Origin as Origin
from vemra.data.structure import Plural as Plural
from vemra.data.structure import PluralCategory as PluralCategory
from vemra.data.structure import SegmentPart as SegmentPart
from vemra.data.structure import StreamingStructure as StreamingStructure
from vemra.data.structure import Tags as Tags
from vemra.data.structure import TargetData as TargetData
from vemra.data.structure import TargetTags as TargetTags
from vemra.data.structure import TextPart as TextPart
from vemra.data.structure import TranslationStatus as TranslationStatus
from vemra.data.tag_types import TieData as TieData
from vemra.data.tag_types import TieType as TieType
from vemra.logic import MatchResult as MatchResult
from vemra.logic import Vemra as Vemra

def __dir__() -> list[str]: ...
