"""Public types of the package under one short name: the data-model records and enumerations,
inline tags, the target split, the placeholder results, the inline-content model and the match
result. Every name is the very object of its home module."""

# The data-model modules come before the placeholder API and this package's two submodules, so
# that a first import of `vemra.types.content` or `vemra.placeholders` meets no cycle.
from vemra.data.interchange_types import DEFAULT_DICT_FIELDS as DEFAULT_DICT_FIELDS
from vemra.data.interchange_types import DictField as DictField
from vemra.data.interchange_types import StringMode as StringMode
from vemra.data.interchange_types import TranslationRow as TranslationRow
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
from vemra.data.structure import StreamingStructure as StreamingStructure
from vemra.data.structure import Tags as Tags
from vemra.data.structure import TargetData as TargetData
from vemra.data.structure import TargetTags as TargetTags
from vemra.data.structure import TextPart as TextPart
from vemra.data.structure import TranslationStatus as TranslationStatus
from vemra.data.tag_types import TieData as TieData
from vemra.data.tag_types import TieType as TieType
from vemra.data.targets import StreamingTargetSplit as StreamingTargetSplit
from vemra.placeholders import CanonicalPlaceholderText as CanonicalPlaceholderText
from vemra.placeholders import PlaceholderOccurrence as PlaceholderOccurrence
from vemra.placeholders import PlaceholderProjection as PlaceholderProjection
from vemra.placeholders import PlaceholderRole as PlaceholderRole
from vemra.placeholders import PlaceholderSyntax as PlaceholderSyntax
from vemra.placeholders import PlaceholderValueType as PlaceholderValueType
from vemra.placeholders import ReformedTarget as ReformedTarget
from vemra.types.content import ConversionDiagnostic as ConversionDiagnostic
from vemra.types.content import ConversionOutcome as ConversionOutcome
from vemra.types.content import ConversionReport as ConversionReport
from vemra.types.content import InlineCode as InlineCode
from vemra.types.content import InlineCodeKind as InlineCodeKind
from vemra.types.content import InlineSemantic as InlineSemantic
from vemra.types.content import NativeCode as NativeCode
from vemra.types.content import Segment as Segment
from vemra.types.content import TagAttribute as TagAttribute
from vemra.types.content import TagIntegrityError as TagIntegrityError
from vemra.types.content import TagSyntax as TagSyntax
from vemra.types.content import UnsupportedTagPolicy as UnsupportedTagPolicy
from vemra.types.content import iter_rendered as iter_rendered
from vemra.types.content import legacy_parts_match_text as legacy_parts_match_text
from vemra.types.content import render_segment as render_segment
from vemra.types.content import segment_from_legacy as segment_from_legacy
from vemra.types.match import MatchResult as MatchResult

__all__ = [
    "DEFAULT_DICT_FIELDS",
    "AdjacentContext",
    "BaseStructure",
    "CanonicalPlaceholderText",
    "CodePart",
    "Comment",
    "ConversionDiagnostic",
    "ConversionOutcome",
    "ConversionReport",
    "ConversionStats",
    "Data",
    "DictField",
    "InlineCode",
    "InlineCodeKind",
    "InlineSemantic",
    "MatchResult",
    "Meta",
    "NativeCode",
    "Origin",
    "PlaceholderOccurrence",
    "PlaceholderProjection",
    "PlaceholderRole",
    "PlaceholderSyntax",
    "PlaceholderValueType",
    "Plural",
    "PluralCategory",
    "ReformedTarget",
    "Segment",
    "StreamingStructure",
    "StreamingTargetSplit",
    "StringMode",
    "TagAttribute",
    "TagIntegrityError",
    "TagSyntax",
    "Tags",
    "TargetData",
    "TargetTags",
    "TextPart",
    "TieData",
    "TieType",
    "TranslationRow",
    "TranslationStatus",
    "UnsupportedTagPolicy",
    "iter_rendered",
    "legacy_parts_match_text",
    "render_segment",
    "segment_from_legacy",
]
