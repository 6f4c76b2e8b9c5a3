"""The translation memory's public names: `connect` and the memory, the row records, the
schema statements and the row codec, each the very object of the module it comes from.

`vemra.database.serialization` gathers the records and the codec alone; it loads only when
imported.
"""

from vemra.database.schema import DATABASE_SCHEMA_VERSION, database_schema_statements
from vemra.db.connection import connect, connect_sync
from vemra.db.models import (
    CommentFetchRow,
    CommentInsertRow,
    JsonDict,
    JsonScalar,
    JsonValue,
    LoadStats,
    MatchInput,
    MatchRow,
    PartFetchRow,
    PartInsertRow,
    SerializedUnit,
    TagFetchRow,
    TagInsertRow,
    UnitFetchRow,
    UnitInsertRow,
    UnitWithChildren,
)
from vemra.db.operations import TranslationMemory, TranslationMemoryStream
from vemra.db.serialization import deserialize_unit, iter_serialized_units, serialize_unit

__all__ = [
    "DATABASE_SCHEMA_VERSION",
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
    "TranslationMemory",
    "TranslationMemoryStream",
    "UnitFetchRow",
    "UnitInsertRow",
    "UnitWithChildren",
    "connect",
    "connect_sync",
    "database_schema_statements",
    "deserialize_unit",
    "iter_serialized_units",
    "serialize_unit",
]
