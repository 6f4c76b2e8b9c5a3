"""Helpers of the schema, statement, set-up and reindex tests: a schema made from the single
statements, unit rows written by hand, and a snapshot of everything a set-up could change."""

from __future__ import annotations

import asyncio
import sys
import threading
import uuid
from collections.abc import Callable, Coroutine, Iterable
from dataclasses import dataclass, field, fields
from random import Random
from typing import Any, cast

import psycopg
from psycopg import sql
from psycopg.rows import dict_row
from psycopg.types.json import Jsonb

from vemra.database.schema import database_schema_statements
from vemra.db import queries
from vemra.db.matching import canonical_match_text
from vemra.db.schema import (
    CREATE_TEMP_COMMENTS,
    CREATE_TEMP_PARTS,
    CREATE_TEMP_TAGS,
    CREATE_TEMP_UNIT_MAP,
    CREATE_TEMP_UNITS,
)


def _long_german(size: int) -> str:
    """About `size` characters of German-looking words that do not repeat, so that the
    server's compression cannot fit them in an index entry."""
    letters = "abcdefghijklmnopqrstuvwxyzäöüß"
    random = Random(69)
    words: list[str] = []
    while sum(len(word) + 1 for word in words) < size:
        words.append("".join(random.choice(letters) for _ in range(random.randint(2, 12))))
    return " ".join(words).capitalize() + "."


# A translation of about 6 KB, as long ones in real catalogues are.
LONG_GERMAN = _long_german(6000)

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
    """The fresh schema of the current version, one statement at a time, committed."""
    with conn.transaction():
        for statement in database_schema_statements(partitioned, include_extensions):
            conn.execute(statement)


def make_version_2(conn: psycopg.Connection[Any], version: str = "2") -> None:
    """A current schema taken back to what version 2 had: the raw target text in the
    de-duplication constraint, a trigram index of the match text alone. Rows stay; committed."""
    with conn.transaction():
        conn.execute("DROP INDEX uq_translation_units_dedup")
        conn.execute(
            "ALTER TABLE translation_units ADD CONSTRAINT uq_translation_units_dedup UNIQUE "
            "(source_hash, target_text, source_locale, target_locale, context_hash)"
        )
        conn.execute("DROP INDEX IF EXISTS idx_tu_match_source_trgm")
        conn.execute(
            "CREATE INDEX idx_tu_match_source_trgm ON translation_units "
            "USING GIN (source_match_text gin_trgm_ops)"
        )
        conn.execute("UPDATE _vemra_meta SET value = %s WHERE key = 'schema_version'", [version])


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


# ---------------------------------------------------------------------------------------------
# Hand-staged load batches, merged by the eleven statements as loading runs them

MERGE = (
    queries.UPDATE_EXISTING_UNTRANSLATED_QUERY,
    queries.MAP_EXISTING_UNTRANSLATED_QUERY,
    queries.DELETE_MAPPED_STAGED_UNITS_QUERY,
    queries.UPSERT_UNITS_QUERY,
    queries.DELETE_MAPPED_TAGS_QUERY,
    queries.DELETE_MAPPED_PARTS_QUERY,
    queries.DELETE_MAPPED_COMMENTS_QUERY,
    queries.INSERT_TAGS_QUERY,
    queries.INSERT_PARTS_QUERY,
    queries.INSERT_COMMENTS_QUERY,
    queries.COUNT_MAPPED_UNITS_QUERY,
)

# The merge statements that take the load's source locale, their one parameter.
LOCALE_BOUND = frozenset(
    {
        queries.UPDATE_EXISTING_UNTRANSLATED_QUERY,
        queries.MAP_EXISTING_UNTRANSLATED_QUERY,
    }
)

STAGING = (
    CREATE_TEMP_UNITS,
    CREATE_TEMP_TAGS,
    CREATE_TEMP_PARTS,
    CREATE_TEMP_COMMENTS,
    CREATE_TEMP_UNIT_MAP,
)

STAGED_UNIT_COLUMNS = (
    "load_id", "id", "unit_key", "source_text", "source_match_text", "placeholder_signature",
    "placeholder_index_version", "target_text", "source_locale", "target_locale", "status",
    "previous_source", "next_source", "project", "domain", "usage_count", "plural_variant",
    "plural_count", "plural_category", "extensions",
)  # fmt: skip


def staged(**values: Any) -> dict[str, Any]:
    """A staged unit row: a fresh load id and id unless given."""
    row = unit_values(**values)
    row.setdefault("load_id", new_id())
    row.setdefault("id", new_id())
    row.setdefault("placeholder_index_version", 1)
    return row


def tag(unit: dict[str, Any], tag_id: str, is_source: bool = True, **values: Any) -> dict[str, Any]:
    return {
        "load_id": unit["load_id"],
        "source_locale": unit["source_locale"],
        "tag_id": tag_id,
        "tag_type": values.get("tag_type", "b.open"),
        "position": values.get("position", 0),
        "tag_order": values.get("tag_order", 0),
        "attribute_data": values.get("attribute_data", ""),
        "pair_id": values.get("pair_id", ""),
        "original_name": values.get("original_name", ""),
        "original_text": values.get("original_text", ""),
        "attributes": Jsonb(values.get("attributes", {})),
        "is_source": is_source,
    }


def part(unit: dict[str, Any], position: int, value: str, is_source: bool = True) -> dict[str, Any]:
    return {
        "load_id": unit["load_id"],
        "source_locale": unit["source_locale"],
        "is_source": is_source,
        "position": position,
        "part_type": "text",
        "value": value,
    }


def comment(unit: dict[str, Any], context: str) -> dict[str, Any]:
    return {
        "load_id": unit["load_id"],
        "source_locale": unit["source_locale"],
        "context": context,
        "timestamp": "",
        "context_key": "",
        "system": "",
        "project": "",
        "creator_id": "",
        "extensions": Jsonb({}),
    }


@dataclass
class Batch:
    units: list[dict[str, Any]]
    tags: list[dict[str, Any]] = field(default_factory=list)
    parts: list[dict[str, Any]] = field(default_factory=list)
    comments: list[dict[str, Any]] = field(default_factory=list)


def _stage(conn: psycopg.Connection[Any], table: str, staged_rows: list[dict[str, Any]]) -> None:
    for row in staged_rows:
        values = dict(row)
        if table == "tmp_vemra_units":
            values = {name: values[name] for name in STAGED_UNIT_COLUMNS}
            values["extensions"] = Jsonb(values["extensions"])
        conn.execute(
            sql.SQL("INSERT INTO {} ({}) VALUES ({})").format(
                sql.Identifier(table),
                sql.SQL(", ").join(map(sql.Identifier, values)),
                sql.SQL(", ").join(sql.Placeholder() * len(values)),
            ),
            list(values.values()),
        )


def load(conn: psycopg.Connection[Any], *batches: Batch) -> list[int]:
    """One load: every batch staged and merged in one transaction; the count of each batch."""
    counts: list[int] = []
    with conn.transaction():
        for statement in STAGING:
            conn.execute(statement)
        for batch in batches:
            conn.execute(
                "TRUNCATE tmp_vemra_units, tmp_vemra_tags, tmp_vemra_parts, "
                "tmp_vemra_comments, tmp_vemra_unit_map"
            )
            _stage(conn, "tmp_vemra_units", batch.units)
            _stage(conn, "tmp_vemra_tags", batch.tags)
            _stage(conn, "tmp_vemra_parts", batch.parts)
            _stage(conn, "tmp_vemra_comments", batch.comments)
            cursor = None
            # A load's batch stages one source locale; a hand-staged one may mix them, and
            # its look-ups then run once per locale, each finding the rows of its own.
            locales = sorted({row["source_locale"] for row in batch.units}) or [""]
            for statement in MERGE:
                if statement in LOCALE_BOUND:
                    for locale in locales:
                        cursor = conn.execute(statement, (locale,))
                else:
                    cursor = conn.execute(statement)
            assert cursor is not None
            row = cursor.fetchone()
            assert row is not None
            counts.append(row[0])
    return counts


def stored(conn: psycopg.Connection[Any]) -> list[dict[str, Any]]:
    with conn.cursor(row_factory=dict_row) as cur:
        found = cur.execute(
            "SELECT id::text AS id, unit_key, source_text, target_text, source_locale, "
            "target_locale, status, previous_source, next_source, usage_count, project, domain, "
            "plural_variant, plural_count, plural_category, extensions, source_match_text, "
            "placeholder_signature, placeholder_index_version, created_at, updated_at, "
            "tableoid::regclass::text AS partition "
            "FROM translation_units ORDER BY created_at, unit_key, target_text NULLS FIRST"
        ).fetchall()
    conn.rollback()
    return found


def children(conn: psycopg.Connection[Any], unit_id: str) -> dict[str, list[Any]]:
    found = {
        "tags": rows(
            conn,
            "SELECT tag_id, is_source, tag_type, source_locale FROM unit_tags "
            "WHERE unit_id = %s ORDER BY is_source DESC, tag_id",
            [unit_id],
        ),
        "parts": rows(
            conn,
            "SELECT is_source, position, value FROM segment_parts WHERE unit_id = %s "
            "ORDER BY is_source DESC, position",
            [unit_id],
        ),
        "comments": rows(
            conn, "SELECT context FROM unit_comments WHERE unit_id = %s ORDER BY context",
            [unit_id],
        ),
    }
    conn.rollback()
    return found


def serialized_batch(units: Iterable[Any]) -> Batch:
    """A batch staged from the codec's `SerializedUnit` records, as a load stages them."""
    batch = Batch([])
    for unit in units:
        batch.units.append({f.name: getattr(unit.unit, f.name) for f in fields(unit.unit)})
        for kind, target in ((unit.tags, batch.tags), (unit.parts, batch.parts),
                             (unit.comments, batch.comments)):
            for child in kind:
                values = {f.name: getattr(child, f.name) for f in fields(child)}
                for name in ("attributes", "extensions"):
                    if name in values:
                        values[name] = Jsonb(values[name])
                target.append(values)
    return batch


def in_a_plain_thread(work: Callable[[], Any]) -> Any:
    """Run `work` in a new thread without an event loop; its result, or its error raised here."""
    outcome: dict[str, Any] = {}

    def body() -> None:
        try:
            outcome["result"] = work()
        except BaseException as error:  # handed to the caller's thread
            outcome["error"] = error

    thread = threading.Thread(target=body)
    thread.start()
    thread.join()
    if "error" in outcome:
        raise outcome["error"]
    return outcome["result"]


def after_a_run(coroutine: Coroutine[Any, Any, Any]) -> tuple[Any, Any, BaseException | None]:
    """Run `coroutine` with `asyncio.run` in a plain thread: its result, the exception the
    thread still handles afterwards, and the context that a new exception takes there."""

    def run() -> tuple[Any, Any, BaseException | None]:
        result = asyncio.run(coroutine)
        left = sys.exc_info()
        probe = KeyError("probe")
        try:
            raise probe
        except KeyError:
            pass
        return result, left, probe.__context__

    return cast(tuple[Any, Any, "BaseException | None"], in_a_plain_thread(run))


async def end_backends(dsn: str, pids: list[int]) -> None:
    """End the given backends as a restart would, and wait until they are gone: by then each
    has said its farewell on its socket."""
    async with await psycopg.AsyncConnection.connect(dsn, autocommit=True) as admin:
        await admin.execute(
            "SELECT pg_terminate_backend(pid) FROM unnest(%s::int[]) AS pid", (pids,)
        )
        for _ in range(500):
            cursor = await admin.execute(
                "SELECT count(*) FROM pg_stat_activity WHERE pid = ANY(%s)", (pids,)
            )
            row = await cursor.fetchone()
            if row is not None and row[0] == 0:
                return
            await asyncio.sleep(0.01)
    raise AssertionError(f"backends {pids} did not end")
