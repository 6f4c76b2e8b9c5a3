"""What the operations module fixes besides its functions: statement texts, byte limits, the
measuring encoder, the declared candidate row and result collector, and what it imports."""

from __future__ import annotations

import dataclasses
import datetime
import inspect
import json
import pickle
from typing import Any

import psycopg
import psycopg.types.json
import pytest
from psycopg.rows import class_row

import vemra.db.operations as operations
from vemra.db.models import MatchRow, UnitFetchRow, UnitInsertRow
from vemra.db.operations import _BoundedMatchResults, _MatchCandidateRow


def copy_text(table: str, columns: list[str]) -> str:
    lines = ["", f"COPY {table} ("]
    lines += [f"    {column}," for column in columns[:-1]]
    lines += [f"    {columns[-1]}", ") FROM STDIN", ""]
    return "\n".join(lines)


UNIT_COLUMNS = [
    "load_id", "id", "unit_key", "source_text", "source_match_text", "placeholder_signature",
    "placeholder_index_version", "target_text", "source_locale", "target_locale", "status",
    "previous_source", "next_source", "project", "domain", "usage_count", "plural_variant",
    "plural_count", "plural_category", "extensions",
]
TAG_COLUMNS = [
    "load_id", "source_locale", "tag_id", "tag_type", "position", "tag_order",
    "attribute_data", "pair_id", "original_name", "original_text", "attributes", "is_source",
]
PART_COLUMNS = ["load_id", "source_locale", "is_source", "position", "part_type", "value"]
COMMENT_COLUMNS = [
    "load_id", "source_locale", "context", "timestamp", "context_key", "system", "project",
    "creator_id", "extensions",
]


@pytest.mark.parametrize(
    ("name", "table", "columns"),
    [
        ("_COPY_UNITS", "tmp_vemra_units", UNIT_COLUMNS),
        ("_COPY_TAGS", "tmp_vemra_tags", TAG_COLUMNS),
        ("_COPY_PARTS", "tmp_vemra_parts", PART_COLUMNS),
        ("_COPY_COMMENTS", "tmp_vemra_comments", COMMENT_COLUMNS),
    ],
)
def test_copy_statements(name: str, table: str, columns: list[str]) -> None:
    assert getattr(operations, name) == copy_text(table, columns)


def test_unit_copy_puts_the_match_key_after_the_source() -> None:
    record = [field.name for field in dataclasses.fields(UnitInsertRow)]
    moved = ["source_match_text", "placeholder_signature", "placeholder_index_version"]
    assert record[-3:] == moved
    assert UNIT_COLUMNS[4:7] == moved
    assert [c for c in UNIT_COLUMNS if c not in moved] == record[:-3]
    # The fifth value of a row is the match text, the eighth the target.
    assert (UNIT_COLUMNS[4], UNIT_COLUMNS[7]) == ("source_match_text", "target_text")
    assert record[4] == "target_text"


@pytest.mark.parametrize(
    ("name", "lines"),
    [
        (
            "_FETCH_PLACEHOLDER_REINDEX_BATCH",
            [
                "SELECT id::text, source_locale, octet_length(source_text)",
                "FROM translation_units",
                "WHERE placeholder_index_version < 1",
                "ORDER BY",
                "    translation_units.placeholder_index_version,",
                "    translation_units.source_locale,",
                "    translation_units.id",
                "LIMIT %s",
                "FOR UPDATE;",
            ],
        ),
        (
            "_FETCH_PLACEHOLDER_REINDEX_SOURCES",
            [
                "SELECT target.id::text, target.source_locale, target.source_text",
                "FROM unnest(",
                "    %s::uuid[],",
                "    %s::text[]",
                ") WITH ORDINALITY AS requested(id, source_locale, position)",
                "JOIN translation_units AS target",
                "  ON target.id = requested.id",
                " AND target.source_locale = requested.source_locale",
                "ORDER BY requested.position;",
            ],
        ),
        (
            "_UPDATE_PLACEHOLDER_REINDEX_BATCH",
            [
                "UPDATE translation_units AS target",
                "SET",
                "    source_match_text = incoming.source_match_text,",
                "    placeholder_signature = incoming.placeholder_signature,",
                "    placeholder_index_version = %s",
                "FROM unnest(",
                "    %s::uuid[],",
                "    %s::text[],",
                "    %s::text[],",
                "    %s::text[]",
                ") AS incoming(id, source_locale, source_match_text, placeholder_signature)",
                "WHERE target.id = incoming.id",
                "  AND target.source_locale = incoming.source_locale;",
            ],
        ),
    ],
)
def test_reindex_statements(name: str, lines: list[str]) -> None:
    assert getattr(operations, name) == "\n" + "".join(line + "\n" for line in lines)


@pytest.mark.parametrize(
    ("name", "value"),
    [
        ("_DEFAULT_REINDEX_BATCH_BYTES", 16777216),
        ("_MAX_REINDEX_SOURCE_BYTES", 67108864),
        ("_DEFAULT_LOAD_BATCH_BYTES", 16777216),
    ],
)
def test_byte_limits(name: str, value: int) -> None:
    assert getattr(operations, name) == value


@pytest.mark.parametrize(
    ("value", "text"),
    [
        ({"k": "é"}, '{"k":"é"}'),
        ({"a": [1, 2.5, None, True], "b": {"c": []}}, '{"a":[1,2.5,null,true],"b":{"c":[]}}'),
        ({"z": 1, "a": 2}, '{"z":1,"a":2}'),
        ({"t": "tab\there \\ \n"}, '{"t":"tab\\there \\\\ \\n"}'),
        ({"astral": "\U0001f600"}, '{"astral":"\U0001f600"}'),
    ],
)
def test_compact_json_encoder(value: dict[str, Any], text: str) -> None:
    encoder = operations._COMPACT_JSON_ENCODER
    assert isinstance(encoder, json.JSONEncoder)
    assert encoder.encode(value) == text
    assert "".join(encoder.iterencode(value)) == text


def test_compact_json_encoder_options() -> None:
    encoder = operations._COMPACT_JSON_ENCODER
    assert (encoder.ensure_ascii, encoder.item_separator, encoder.key_separator) == (
        False, ",", ":",
    )
    assert (encoder.indent, encoder.sort_keys, encoder.skipkeys) == (None, False, False)
    rendered = encoder.encode({"k": "é"})
    assert (len(rendered), len(rendered.encode())) == (9, 10)


# ---------------------------------------------------------------------------------------------
# Declared classes

CANDIDATE = {
    "id": "0b6f1c1e-2d1e-4a36-9a6a-8b8f1c3e9d10",
    "unit_key": "greeting",
    "source_text": "Hello",
    "target_text": "Hallo",
    "status": "translated",
    "previous_source": "",
    "next_source": "",
    "score": 1.0,
    "kind": "exact",
    "source_match_text": "hello",
    "placeholder_signature": "",
}


def test_candidate_row_is_a_match_row_with_its_keyset_position() -> None:
    assert issubclass(_MatchCandidateRow, MatchRow)
    names = [field.name for field in dataclasses.fields(_MatchCandidateRow)]
    assert names == [*CANDIDATE, "page_usage_count", "page_updated_at"]
    row = _MatchCandidateRow(**CANDIDATE)
    assert (row.page_usage_count, row.page_updated_at) == (0, None)
    stamp = datetime.datetime(2024, 5, 1, tzinfo=datetime.UTC)
    paged = _MatchCandidateRow(**CANDIDATE, page_usage_count=3, page_updated_at=stamp)
    assert (paged.page_usage_count, paged.page_updated_at, paged.kind) == (3, stamp, "exact")
    assert paged != row
    assert pickle.loads(pickle.dumps(paged)) == paged


def test_candidate_rows_come_from_the_row_factory_by_column_name(pg_dsn: str) -> None:
    columns = ", ".join(f"%s AS {name}" for name in CANDIDATE)
    with psycopg.connect(pg_dsn) as conn, conn.cursor(
        row_factory=class_row(_MatchCandidateRow)
    ) as cur:
        cur.execute(
            f"SELECT {columns}, 7 AS page_usage_count, "
            "'2024-05-01 10:00+00'::timestamptz AS page_updated_at",
            list(CANDIDATE.values()),
        )
        row = cur.fetchone()
    assert isinstance(row, _MatchCandidateRow)
    assert dataclasses.asdict(row) == {
        **CANDIDATE,
        "page_usage_count": 7,
        "page_updated_at": datetime.datetime(2024, 5, 1, 10, tzinfo=datetime.UTC),
    }


_CANDIDATE_ROW = {
    **CANDIDATE,
    "page_usage_count": 7,
    "page_updated_at": datetime.datetime(2024, 5, 1, 10, tzinfo=datetime.UTC),
}
_UNIT_ROW = {
    "id": CANDIDATE["id"], "unit_key": "greeting", "source_text": "Hello", "target_text": None,
    "source_locale": "en-US", "target_locale": "de-DE", "status": "new",
    "previous_source": "", "next_source": "Bye", "usage_count": 2, "plural_variant": "",
    "plural_count": None, "plural_category": "", "extensions": {"note": "x"}, "project": "p",
    "domain": "d",
}  # fmt: skip


def _select(row: dict[str, Any], names: list[str]) -> tuple[str, list[Any]]:
    columns = ", ".join(f"%s AS {name}" for name in names)
    values = [psycopg.types.json.Jsonb(row[n]) if isinstance(row[n], dict) else row[n] for n in names]
    return f"SELECT {columns}", values


@pytest.mark.parametrize(
    ("row_type", "row"),
    [(_MatchCandidateRow, _CANDIDATE_ROW), (UnitFetchRow, _UNIT_ROW)],
    ids=["candidate", "unit"],
)
@pytest.mark.parametrize("order", ["fields", "reversed"])
def test_record_rows_are_the_class_rows_in_any_column_order(
    pg_dsn: str, row_type: type[Any], row: dict[str, Any], order: str
) -> None:
    names = list(row) if order == "fields" else list(reversed(row))
    statement, values = _select(row, names)
    found = []
    with psycopg.connect(pg_dsn) as conn:
        for factory in (operations._record_row(row_type), class_row(row_type)):
            with conn.cursor(row_factory=factory) as cur:
                cur.execute(statement, values)
                found.append(cur.fetchall())
    assert type(found[0][0]) is row_type
    assert found[0] == found[1]
    assert dataclasses.asdict(found[0][0]) == row


@pytest.mark.parametrize(
    "names",
    [list(_UNIT_ROW)[:-1], [*_UNIT_ROW, "unknown"], [*list(_UNIT_ROW)[:-1], "unknown"]],
    ids=["one-defaulted-missing", "one-more", "one-other"],
)
def test_record_rows_of_other_columns_are_read_as_class_rows_read_them(
    pg_dsn: str, names: list[str]
) -> None:
    statement, values = _select({**_UNIT_ROW, "unknown": 1}, names)
    outcomes: list[object] = []
    with psycopg.connect(pg_dsn) as conn:
        for factory in (operations._record_row(UnitFetchRow), class_row(UnitFetchRow)):
            with conn.cursor(row_factory=factory) as cur:
                cur.execute(statement, values)
                try:
                    outcomes.append(cur.fetchall())
                except TypeError as error:
                    outcomes.append(str(error))
    assert outcomes[0] == outcomes[1]
    # The defaulted field is filled in; an unknown column is refused.
    assert isinstance(outcomes[0], list) == ("unknown" not in names)


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("field", "value", "message"),
    [
        ("page_usage_count", "3", "int object expected; got str"),
        ("page_usage_count", None, "int object expected; got None"),
        ("kind", 1, "str object expected; got int"),
    ],
)
def test_candidate_row_fields_keep_their_types(field: str, value: object, message: str) -> None:
    row = _MatchCandidateRow(**CANDIDATE)
    with pytest.raises(TypeError, match=f"^{message}$"):
        setattr(row, field, value)
    # Any value stands for the update time.
    row.page_updated_at = "later"
    assert row.page_updated_at == "later"


def test_bounded_results_declares_its_members() -> None:
    assert _BoundedMatchResults.__bases__ == (object,)
    for name in ("full", "missing"):
        member = vars(_BoundedMatchResults)[name]
        assert inspect.isdatadescriptor(member) and getattr(member, "fset", None) is None
    for name in ("__init__", "add", "finish"):
        assert callable(vars(_BoundedMatchResults)[name])


@pytest.mark.compiled
def test_bounded_results_declares_its_fields() -> None:
    assert [name for name in vars(_BoundedMatchResults) if name.startswith("_") and not name.startswith("__")][:4] == [
        "_limit", "_fallback_limit", "_safe", "_fallback",
    ]


# ---------------------------------------------------------------------------------------------
# What the module binds, and in which order

IMPORTED = [
    ("asyncio", "asyncio"),
    ("deque", "collections"),
    ("dataclass", "dataclasses"),
    ("JSONEncoder", "json"),
    ("length_hint", "operator"),
    ("perf_counter", "time"),
    ("TYPE_CHECKING", "typing"),
    ("Protocol", "typing"),
    ("TypeAlias", "typing"),
    ("TypeVar", "typing"),
    ("cast", "typing"),
    ("AsyncConnection", "psycopg"),
    ("class_row", "psycopg.rows"),
    ("SQL", "psycopg.sql"),
    ("Identifier", "psycopg.sql"),
    ("Literal", "psycopg.sql"),
    ("Jsonb", "psycopg.types.json"),
    ("tqdm", "tqdm"),
    ("logger", "vemra.core.logger"),
    *[
        (name, "vemra.data.structure")
        for name in ["BaseStructure", "Data", "StreamingStructure", "Tags", "TargetData", "TargetTags"]
    ],
    *[
        (name, "vemra.db.matching")
        for name in [
            "PLACEHOLDER_INDEX_VERSION", "TagSignature", "canonical_match_text",
            "rows_to_match_results", "tag_rows_signature", "tags_signature_from_tags",
        ]
    ],
    *[
        (name, "vemra.db.models")
        for name in [
            "CommentFetchRow", "CommentInsertRow", "JsonDict", "LoadStats", "MatchInput",
            "MatchRow", "PartFetchRow", "PartInsertRow", "SerializedUnit", "TagFetchRow",
            "TagInsertRow", "UnitFetchRow", "UnitInsertRow", "UnitWithChildren",
        ]
    ],
    *[
        (name, "vemra.db.queries")
        for name in [
            "COUNT_MAPPED_UNITS_QUERY", "DELETE_MAPPED_COMMENTS_QUERY",
            "DELETE_MAPPED_PARTS_QUERY", "DELETE_MAPPED_STAGED_UNITS_QUERY",
            "DELETE_MAPPED_TAGS_QUERY", "EXACT_THEN_FUZZY_MATCH_QUERY",
            "FETCH_COMMENTS_FOR_UNITS_QUERY",
            "FETCH_PARTS_FOR_UNITS_QUERY", "FETCH_TAG_SIGNATURES_QUERY",
            "FETCH_TAGS_FOR_UNITS_QUERY", "FETCH_UNIT_BY_KEY_QUERY",
            "FETCH_UNITS_BY_SOURCE_QUERY", "FETCH_UNITS_BY_SOURCE_TARGETS_QUERY",
            "FETCH_UNITS_QUERY", "FUZZY_MATCH_QUERY", "ICE_MATCH_QUERY",
            "INSERT_COMMENTS_QUERY", "INSERT_PARTS_QUERY", "INSERT_TAGS_QUERY",
            "MAP_EXISTING_UNTRANSLATED_QUERY", "MATCH_QUERY",
            "UPDATE_EXISTING_UNTRANSLATED_QUERY", "UPSERT_UNITS_QUERY",
        ]
    ],
    *[
        (name, "vemra.db.schema")
        for name in [
            "CREATE_EXTENSIONS", "CREATE_META_TABLE", "CREATE_PLACEHOLDER_INDEXES",
            "CREATE_TEMP_COMMENTS", "CREATE_TEMP_PARTS", "CREATE_TEMP_TAGS",
            "CREATE_TEMP_UNIT_MAP", "CREATE_TEMP_UNITS", "CURRENT_VERSION", "MIGRATIONS",
            "partition_name_for_locale", "schema_for_partitioning",
        ]
    ],
    ("deserialize_unit", "vemra.db.serialization"),
    ("iter_serialized_units", "vemra.db.serialization"),
]

DEFINED = [
    "_T_co",
    "_AsyncContext",
    "_UnitCursor",
    "_UnitConnection",
    "Structure",
    "Connection",
    "_MatchCandidateRow",
    "_BoundedMatchResults",
    "_COPY_UNITS",
    "_FETCH_PLACEHOLDER_REINDEX_BATCH",
    "_FETCH_PLACEHOLDER_REINDEX_SOURCES",
    "_UPDATE_PLACEHOLDER_REINDEX_BATCH",
    "_DEFAULT_REINDEX_BATCH_BYTES",
    "_MAX_REINDEX_SOURCE_BYTES",
    "_DEFAULT_LOAD_BATCH_BYTES",
    "_COMPACT_JSON_ENCODER",
    "_COPY_TAGS",
    "_COPY_PARTS",
    "_COPY_COMMENTS",
    "TranslationMemory",
    "TranslationMemoryStream",
]


@pytest.mark.parametrize(("name", "module"), IMPORTED)
def test_imported_names_are_those_of_their_modules(name: str, module: str) -> None:
    source = __import__(module, fromlist=["_"])
    expected = source if name == "asyncio" else getattr(source, name)
    assert getattr(operations, name) is expected


def test_module_binds_its_names_in_order() -> None:
    bound = list(vars(operations))
    wanted = [name for name, _ in IMPORTED] + DEFINED
    assert [name for name in bound if name in set(wanted)] == wanted
