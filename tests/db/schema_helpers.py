"""Helpers of the schema, statement, set-up and reindex tests: a schema made from the single
statements, unit rows written by hand, and a snapshot of everything a set-up could change."""

from __future__ import annotations

import uuid
from collections.abc import Iterable
from typing import Any

import psycopg
from psycopg.types.json import Jsonb

from vemra.database.schema import database_schema_statements
from vemra.db.matching import canonical_match_text

UNIT_DEFAULTS: dict[str, Any] = {
    "unit_key": "u1",
    "source_text": "Hello world",
    "target_text": "Hallo Welt",
    "source_locale": "en-US",
    "target_locale": "de-DE",
    "status": "translated",
    "previous_source": "",
    "next_source": "",
    "project": "",
    "domain": "",
    "usage_count": 0,
    "plural_variant": "",
    "plural_count": None,
    "plural_category": "",
    "extensions": {},
}


def create_schema(
    conn: psycopg.Connection[Any], partitioned: bool = True, include_extensions: bool = True
) -> None:
    """The fresh version-2 schema, one statement at a time, committed."""
    with conn.transaction():
        for statement in database_schema_statements(partitioned, include_extensions):
            conn.execute(statement)


def unit_values(**values: Any) -> dict[str, Any]:
    """A full unit row: the defaults above, the given columns, and the match key of the source
    unless given."""
    row = {**UNIT_DEFAULTS, **values}
    if "source_match_text" not in values or "placeholder_signature" not in values:
        key = canonical_match_text(row["source_text"])
        row.setdefault("source_match_text", key.text)
        row.setdefault("placeholder_signature", key.signature)
    return row


def insert_unit(conn: psycopg.Connection[Any], **values: Any) -> str:
    """Write one `translation_units` row as given (the server fills what is not); its id."""
    row = unit_values(**values)
    row["extensions"] = Jsonb(row["extensions"])
    columns = list(row)
    placeholders = ", ".join(["%s"] * len(columns))
    found = conn.execute(
        f"INSERT INTO translation_units ({', '.join(columns)}) VALUES ({placeholders}) "
        "RETURNING id::text",
        [row[name] for name in columns],
    ).fetchone()
    assert found is not None
    return str(found[0])


def new_id() -> str:
    return str(uuid.uuid4())


def rows(conn: psycopg.Connection[Any], query: str, params: Iterable[Any] = ()) -> list[Any]:
    return conn.execute(query, list(params)).fetchall()  # type: ignore[arg-type]


def database_state(conn: psycopg.Connection[Any]) -> dict[str, Any]:
    """What a set-up could have created or changed: extensions, relations with their columns,
    indexes and constraints, and the contents of the metadata and unit tables."""
    state: dict[str, Any] = {
        "extensions": rows(
            conn, "SELECT extname, extversion FROM pg_extension ORDER BY extname"
        ),
        "relations": rows(
            conn,
            "SELECT c.relname, c.relkind FROM pg_class AS c "
            "JOIN pg_namespace AS n ON n.oid = c.relnamespace "
            "WHERE n.nspname = 'public' ORDER BY c.relname",
        ),
        "columns": rows(
            conn,
            "SELECT table_name, column_name, data_type, is_nullable, column_default, "
            "is_generated, generation_expression FROM information_schema.columns "
            "WHERE table_schema = 'public' ORDER BY table_name, ordinal_position",
        ),
        "indexes": rows(
            conn,
            "SELECT indexname, indexdef FROM pg_indexes WHERE schemaname = 'public' "
            "ORDER BY indexname",
        ),
        "constraints": rows(
            conn,
            "SELECT conname, pg_get_constraintdef(oid) FROM pg_constraint "
            "WHERE connamespace = 'public'::regnamespace ORDER BY conname",
        ),
    }
    names = {name for name, _ in state["relations"]}
    if "_vemra_meta" in names:
        state["meta"] = rows(conn, "SELECT key, value FROM _vemra_meta ORDER BY key")
    if "translation_units" in names:
        state["units"] = rows(
            conn, "SELECT to_jsonb(tu) FROM translation_units AS tu ORDER BY id"
        )
    conn.rollback()
    return state
