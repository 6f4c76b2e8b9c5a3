"""Rows the translation memory moves to and from PostgreSQL, and its JSON value types.

Insert rows are what the unit encoder builds and loading copies into its staging tables; fetch
rows are what reading gets back, built by column name, and what the decoder turns into units;
`MatchRow` is one candidate of a match statement. The records are mutable slotted data classes
compared by value and not hashable; they carry no behaviour of their own.
"""

from __future__ import annotations

from dataclasses import dataclass, field, fields
from typing import Any, Final, TypeAlias, TypedDict, cast

__all__ = [
    "CommentFetchRow",
    "CommentInsertRow",
    "JsonDict",
    "JsonScalar",
    "JsonValue",
    "LoadStats",
    "MatchInput",
    "MatchRow",
    "PartFetchRow",
    "PartInsertRow",
    "SerializedUnit",
    "TagFetchRow",
    "TagInsertRow",
    "UnitFetchRow",
    "UnitInsertRow",
    "UnitWithChildren",
]

JsonScalar: TypeAlias = str | int | float | bool | None
JsonValue: TypeAlias = JsonScalar | list["JsonValue"] | dict[str, "JsonValue"]
JsonDict: TypeAlias = dict[str, JsonValue]


class MatchInput(TypedDict):
    """One query of a batch match."""

    source: str
    source_locale: str
    target_locale: str
    previous_source: str
    next_source: str


class _Missing:
    """Marks an argument that was not given, so the default factory runs."""


# Initialisers are written out so that they compile to native code; dataclasses would generate
# interpreted ones. The one field with a default factory takes this marker as its default.
# A compiled constructor always runs the initialiser, so copying and pickling go through
# `__reduce__`, which hands every field back to the constructor in field order.
_NEW: Final = _Missing()


def _field_values(record: Any) -> tuple[object, ...]:
    return tuple([getattr(record, item.name) for item in fields(record)])


@dataclass(slots=True)
class LoadStats:
    """What a load into the translation memory did.

    It counts the units read and the unit rows written or merged, and gives the seconds taken;
    `units_read` counts one per unit and target locale, before duplicates are merged."""
    units_read: int
    units_written: int
    seconds: float

    def __init__(self, units_read: int, units_written: int, seconds: float) -> None:
        self.units_read = units_read
        self.units_written = units_written
        self.seconds = seconds

    def __reduce__(self) -> tuple[Any, ...]:
        return (LoadStats, _field_values(self))


@dataclass(slots=True)
class UnitInsertRow:
    """One unit for one target locale as loading stages it for the translation units table."""
    load_id: str
    id: str
    unit_key: str
    source_text: str
    target_text: str | None
    source_locale: str
    target_locale: str
    status: str
    previous_source: str
    next_source: str
    project: str
    domain: str
    usage_count: int
    plural_variant: str
    plural_count: int | None
    plural_category: str
    extensions: JsonDict = field(default_factory=dict)
    source_match_text: str = ""
    placeholder_signature: str = ""
    placeholder_index_version: int = 0

    def __init__(
        self,
        load_id: str,
        id: str,
        unit_key: str,
        source_text: str,
        target_text: str | None,
        source_locale: str,
        target_locale: str,
        status: str,
        previous_source: str,
        next_source: str,
        project: str,
        domain: str,
        usage_count: int,
        plural_variant: str,
        plural_count: int | None,
        plural_category: str,
        extensions: object = _NEW,
        source_match_text: str = "",
        placeholder_signature: str = "",
        placeholder_index_version: int = 0,
    ) -> None:
        self.load_id = load_id
        self.id = id
        self.unit_key = unit_key
        self.source_text = source_text
        self.target_text = target_text
        self.source_locale = source_locale
        self.target_locale = target_locale
        self.status = status
        self.previous_source = previous_source
        self.next_source = next_source
        self.project = project
        self.domain = domain
        self.usage_count = usage_count
        self.plural_variant = plural_variant
        self.plural_count = plural_count
        self.plural_category = plural_category
        self.extensions = {} if extensions is _NEW else cast(JsonDict, extensions)
        self.source_match_text = source_match_text
        self.placeholder_signature = placeholder_signature
        self.placeholder_index_version = placeholder_index_version

    def __reduce__(self) -> tuple[Any, ...]:
        return (UnitInsertRow, _field_values(self))


@dataclass(slots=True)
class TagInsertRow:
    """One inline code of a unit's source or target text as loading stages it."""
    load_id: str
    source_locale: str
    tag_id: str
    tag_type: str
    position: int
    tag_order: int
    attribute_data: str
    pair_id: str
    original_name: str
    original_text: str
    attributes: JsonDict
    is_source: bool

    def __init__(
        self,
        load_id: str,
        source_locale: str,
        tag_id: str,
        tag_type: str,
        position: int,
        tag_order: int,
        attribute_data: str,
        pair_id: str,
        original_name: str,
        original_text: str,
        attributes: JsonDict,
        is_source: bool,
    ) -> None:
        self.load_id = load_id
        self.source_locale = source_locale
        self.tag_id = tag_id
        self.tag_type = tag_type
        self.position = position
        self.tag_order = tag_order
        self.attribute_data = attribute_data
        self.pair_id = pair_id
        self.original_name = original_name
        self.original_text = original_text
        self.attributes = attributes
        self.is_source = is_source

    def __reduce__(self) -> tuple[Any, ...]:
        return (TagInsertRow, _field_values(self))


@dataclass(slots=True)
class PartInsertRow:
    """One part (text or code reference) of a unit's segmented source or target text as loading
    stages it."""
    load_id: str
    source_locale: str
    is_source: bool
    position: int
    part_type: str
    value: str

    def __init__(
        self,
        load_id: str,
        source_locale: str,
        is_source: bool,
        position: int,
        part_type: str,
        value: str,
    ) -> None:
        self.load_id = load_id
        self.source_locale = source_locale
        self.is_source = is_source
        self.position = position
        self.part_type = part_type
        self.value = value

    def __reduce__(self) -> tuple[Any, ...]:
        return (PartInsertRow, _field_values(self))


@dataclass(slots=True)
class CommentInsertRow:
    """One comment of a unit as loading stages it."""
    load_id: str
    source_locale: str
    context: str
    timestamp: str
    context_key: str
    system: str
    project: str
    creator_id: str
    extensions: JsonDict

    def __init__(
        self,
        load_id: str,
        source_locale: str,
        context: str,
        timestamp: str,
        context_key: str,
        system: str,
        project: str,
        creator_id: str,
        extensions: JsonDict,
    ) -> None:
        self.load_id = load_id
        self.source_locale = source_locale
        self.context = context
        self.timestamp = timestamp
        self.context_key = context_key
        self.system = system
        self.project = project
        self.creator_id = creator_id
        self.extensions = extensions

    def __reduce__(self) -> tuple[Any, ...]:
        return (CommentInsertRow, _field_values(self))


@dataclass(slots=True)
class SerializedUnit:
    """Every row of one unit for one target locale: the unit row with its tag, part and comment
    rows."""
    unit: UnitInsertRow
    tags: list[TagInsertRow]
    parts: list[PartInsertRow]
    comments: list[CommentInsertRow]

    def __init__(
        self,
        unit: UnitInsertRow,
        tags: list[TagInsertRow],
        parts: list[PartInsertRow],
        comments: list[CommentInsertRow],
    ) -> None:
        self.unit = unit
        self.tags = tags
        self.parts = parts
        self.comments = comments

    def __reduce__(self) -> tuple[Any, ...]:
        return (SerializedUnit, _field_values(self))


@dataclass(slots=True)
class MatchRow:
    """One candidate row of a match statement, with its score and kind.

    It holds the stored unit's texts and context. `kind` is "ice" (in-context exact), "exact" or
    "fuzzy"; `score` is 1.0 for the first two and the trigram similarity of the match texts for
    fuzzy candidates."""
    id: str
    unit_key: str
    source_text: str
    target_text: str
    status: str
    previous_source: str
    next_source: str
    score: float
    kind: str
    source_match_text: str = ""
    placeholder_signature: str = ""

    def __init__(
        self,
        id: str,
        unit_key: str,
        source_text: str,
        target_text: str,
        status: str,
        previous_source: str,
        next_source: str,
        score: float,
        kind: str,
        source_match_text: str = "",
        placeholder_signature: str = "",
    ) -> None:
        self.id = id
        self.unit_key = unit_key
        self.source_text = source_text
        self.target_text = target_text
        self.status = status
        self.previous_source = previous_source
        self.next_source = next_source
        self.score = score
        self.kind = kind
        self.source_match_text = source_match_text
        self.placeholder_signature = placeholder_signature

    def __reduce__(self) -> tuple[Any, ...]:
        return (MatchRow, _field_values(self))


@dataclass(slots=True)
class UnitFetchRow:
    """One stored unit row as reading gets it back from the translation units table."""
    id: str
    unit_key: str
    source_text: str
    target_text: str | None
    source_locale: str
    target_locale: str
    status: str
    previous_source: str
    next_source: str
    usage_count: int
    plural_variant: str
    plural_count: int | None
    plural_category: str
    extensions: JsonDict
    project: str = ""
    domain: str = ""

    def __init__(
        self,
        id: str,
        unit_key: str,
        source_text: str,
        target_text: str | None,
        source_locale: str,
        target_locale: str,
        status: str,
        previous_source: str,
        next_source: str,
        usage_count: int,
        plural_variant: str,
        plural_count: int | None,
        plural_category: str,
        extensions: JsonDict,
        project: str = "",
        domain: str = "",
    ) -> None:
        self.id = id
        self.unit_key = unit_key
        self.source_text = source_text
        self.target_text = target_text
        self.source_locale = source_locale
        self.target_locale = target_locale
        self.status = status
        self.previous_source = previous_source
        self.next_source = next_source
        self.usage_count = usage_count
        self.plural_variant = plural_variant
        self.plural_count = plural_count
        self.plural_category = plural_category
        self.extensions = extensions
        self.project = project
        self.domain = domain

    def __reduce__(self) -> tuple[Any, ...]:
        return (UnitFetchRow, _field_values(self))


@dataclass(slots=True)
class TagFetchRow:
    """One stored inline code of a unit, as reading gets it back; `unit_id` is the stored unit's
    id."""
    unit_id: str
    source_locale: str
    tag_id: str
    tag_type: str
    position: int
    tag_order: int
    attribute_data: str
    pair_id: str
    original_name: str
    original_text: str
    attributes: JsonDict
    is_source: bool

    def __init__(
        self,
        unit_id: str,
        source_locale: str,
        tag_id: str,
        tag_type: str,
        position: int,
        tag_order: int,
        attribute_data: str,
        pair_id: str,
        original_name: str,
        original_text: str,
        attributes: JsonDict,
        is_source: bool,
    ) -> None:
        self.unit_id = unit_id
        self.source_locale = source_locale
        self.tag_id = tag_id
        self.tag_type = tag_type
        self.position = position
        self.tag_order = tag_order
        self.attribute_data = attribute_data
        self.pair_id = pair_id
        self.original_name = original_name
        self.original_text = original_text
        self.attributes = attributes
        self.is_source = is_source

    def __reduce__(self) -> tuple[Any, ...]:
        return (TagFetchRow, _field_values(self))


@dataclass(slots=True)
class PartFetchRow:
    """One stored part of a unit's segmented text, as reading gets it back."""
    unit_id: str
    source_locale: str
    is_source: bool
    position: int
    part_type: str
    value: str

    def __init__(
        self,
        unit_id: str,
        source_locale: str,
        is_source: bool,
        position: int,
        part_type: str,
        value: str,
    ) -> None:
        self.unit_id = unit_id
        self.source_locale = source_locale
        self.is_source = is_source
        self.position = position
        self.part_type = part_type
        self.value = value

    def __reduce__(self) -> tuple[Any, ...]:
        return (PartFetchRow, _field_values(self))


@dataclass(slots=True)
class CommentFetchRow:
    """One stored comment of a unit, as reading gets it back."""
    unit_id: str
    source_locale: str
    context: str
    timestamp: str
    context_key: str
    system: str
    project: str
    creator_id: str
    extensions: JsonDict

    def __init__(
        self,
        unit_id: str,
        source_locale: str,
        context: str,
        timestamp: str,
        context_key: str,
        system: str,
        project: str,
        creator_id: str,
        extensions: JsonDict,
    ) -> None:
        self.unit_id = unit_id
        self.source_locale = source_locale
        self.context = context
        self.timestamp = timestamp
        self.context_key = context_key
        self.system = system
        self.project = project
        self.creator_id = creator_id
        self.extensions = extensions

    def __reduce__(self) -> tuple[Any, ...]:
        return (CommentFetchRow, _field_values(self))


@dataclass(slots=True)
class UnitWithChildren:
    """One stored unit row with its tag, part and comment rows, as reading hands them to the
    decoder."""
    unit: UnitFetchRow
    tags: list[TagFetchRow]
    parts: list[PartFetchRow]
    comments: list[CommentFetchRow]

    def __init__(
        self,
        unit: UnitFetchRow,
        tags: list[TagFetchRow],
        parts: list[PartFetchRow],
        comments: list[CommentFetchRow],
    ) -> None:
        self.unit = unit
        self.tags = tags
        self.parts = parts
        self.comments = comments

    def __reduce__(self) -> tuple[Any, ...]:
        return (UnitWithChildren, _field_values(self))
