"""The translation memory's row records and its unit row codec, for callers that encode units
to rows or decode rows to units themselves."""

from vemra.db.models import (
    CommentFetchRow,
    CommentInsertRow,
    JsonDict,
    JsonScalar,
    JsonValue,
    PartFetchRow,
    PartInsertRow,
    SerializedUnit,
    TagFetchRow,
    TagInsertRow,
    UnitFetchRow,
    UnitInsertRow,
    UnitWithChildren,
)
from vemra.db.serialization import deserialize_unit, iter_serialized_units, serialize_unit

__all__ = [
    "CommentFetchRow",
    "CommentInsertRow",
    "JsonDict",
    "JsonScalar",
    "JsonValue",
    "PartFetchRow",
    "PartInsertRow",
    "SerializedUnit",
    "TagFetchRow",
    "TagInsertRow",
    "UnitFetchRow",
    "UnitInsertRow",
    "UnitWithChildren",
    "deserialize_unit",
    "iter_serialized_units",
    "serialize_unit",
]
