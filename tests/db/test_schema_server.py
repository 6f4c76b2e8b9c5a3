"""The schema as the server holds it, created from the single statements."""

from __future__ import annotations

from collections.abc import Iterator
from typing import Any

import psycopg
import pytest
from psycopg import errors

from tests.db.schema_helpers import LONG_GERMAN, create_schema, insert_unit, new_id, rows
from vemra.db.schema import (
    CREATE_PLACEHOLDER_INDEXES,
    CREATE_TEMP_COMMENTS,
    CREATE_TEMP_PARTS,
    CREATE_TEMP_TAGS,
    CREATE_TEMP_UNIT_MAP,
    CREATE_TEMP_UNITS,
    MIGRATION_V2,
)

_EMPTY = "''::text"
_CONTEXT_HASH = (
    "md5(((((lower(source_text) || '|'::text) || lower(COALESCE(previous_source, ''::text))) "
    "|| '|'::text) || lower(COALESCE(next_source, ''::text))))"
)

# (column, type, nullable, default, generated expression)
_UNIT_COLUMNS = [
    ("id", "uuid", "NO", "gen_random_uuid()", None),
    ("unit_key", "text", "NO", None, None),
    ("source_text", "text", "NO", None, None),
    ("source_match_text", "text", "NO", None, None),
    ("placeholder_signature", "text", "NO", None, None),
    ("placeholder_index_version", "smallint", "NO", "1", None),
    ("target_text", "text", "YES", None, None),
    ("source_locale", "text", "NO", None, None),
    ("target_locale", "text", "NO", _EMPTY, None),
    ("status", "text", "NO", "'unknown'::text", None),
    ("previous_source", "text", "NO", _EMPTY, None),
    ("next_source", "text", "NO", _EMPTY, None),
    ("source_hash", "text", "NO", None, "md5(lower(source_text))"),
    ("context_hash", "text", "NO", None, _CONTEXT_HASH),
    ("project", "text", "NO", _EMPTY, None),
    ("domain", "text", "NO", _EMPTY, None),
    ("usage_count", "integer", "NO", "0", None),
    ("created_at", "timestamp with time zone", "NO", "now()", None),
    ("updated_at", "timestamp with time zone", "NO", "now()", None),
    ("plural_variant", "text", "NO", _EMPTY, None),
    ("plural_count", "integer", "YES", None, None),
    ("plural_category", "text", "NO", _EMPTY, None),
    ("extensions", "jsonb", "NO", "'{}'::jsonb", None),
]

_CHILD_COLUMNS = {
    "unit_tags": [
        ("unit_id", "uuid", "NO", None),
        ("source_locale", "text", "NO", None),
        ("tag_id", "text", "NO", None),
        ("tag_type", "text", "NO", None),
        ("position", "integer", "NO", "0"),
        ("tag_order", "integer", "NO", "0"),
        ("attribute_data", "text", "NO", _EMPTY),
        ("pair_id", "text", "NO", _EMPTY),
        ("original_name", "text", "NO", _EMPTY),
        ("original_text", "text", "NO", _EMPTY),
        ("attributes", "jsonb", "NO", "'{}'::jsonb"),
        ("is_source", "boolean", "NO", None),
    ],
    "segment_parts": [
        ("unit_id", "uuid", "NO", None),
        ("source_locale", "text", "NO", None),
        ("is_source", "boolean", "NO", None),
        ("position", "integer", "NO", None),
        ("part_type", "text", "NO", None),
        ("value", "text", "NO", None),
    ],
    "unit_comments": [
        ("id", "uuid", "NO", "gen_random_uuid()"),
        ("unit_id", "uuid", "NO", None),
        ("source_locale", "text", "NO", None),
        ("context", "text", "NO", None),
        ("timestamp", "text", "NO", _EMPTY),
        ("context_key", "text", "NO", _EMPTY),
        ("system", "text", "NO", _EMPTY),
        ("project", "text", "NO", _EMPTY),
        ("creator_id", "text", "NO", _EMPTY),
        ("extensions", "jsonb", "NO", "'{}'::jsonb"),
    ],
    "_vemra_meta": [("key", "text", "NO", None), ("value", "text", "NO", None)],
}

_MATCH_ICE_KEY = (
    "md5(source_match_text), md5(((((source_match_text || '|'::text) || lower(previous_source)) "
    "|| '|'::text) || lower(next_source))), placeholder_signature, source_locale, target_locale"
)

# index -> (table, the definition from USING on)
_INDEXES = {
    "idx_tu_source_trgm": ("translation_units", "gin (source_text gin_trgm_ops)"),
    "idx_tu_source_hash": ("translation_units", "btree (source_hash)"),
    "idx_tu_ice": ("translation_units", "btree (source_hash, context_hash)"),
    "idx_tu_match_source_trgm": (
        "translation_units",
        "gin (target_locale, source_match_text gin_trgm_ops)",
    ),
    "idx_tu_match_exact": (
        "translation_units",
        "btree (md5(source_match_text), placeholder_signature, source_locale, target_locale)",
    ),
    "idx_tu_match_ice": ("translation_units", f"btree ({_MATCH_ICE_KEY})"),
    "idx_tu_placeholder_reindex": (
        "translation_units",
        "btree (placeholder_index_version, source_locale, id) "
        "WHERE (placeholder_index_version < 1)",
    ),
    "idx_tu_locale": ("translation_units", "btree (source_locale, target_locale)"),
    "idx_tu_project": ("translation_units", "btree (project) WHERE (project <> ''::text)"),
    "idx_tu_domain": ("translation_units", "btree (domain) WHERE (domain <> ''::text)"),
    "idx_unit_tags_unit": ("unit_tags", "btree (unit_id, source_locale)"),
    "idx_segment_parts_unit": ("segment_parts", "btree (unit_id, source_locale)"),
    "idx_unit_comments_unit": ("unit_comments", "btree (unit_id, source_locale)"),
}

_DEDUP = "btree (source_hash, md5(target_text), source_locale, target_locale, context_hash)"
_CHILD_KEY = (
    "FOREIGN KEY (unit_id, source_locale) REFERENCES translation_units(id, source_locale) "
    "ON DELETE CASCADE"
)


@pytest.fixture(params=[True, False], ids=["partitioned", "flat"])
def partitioned(request: pytest.FixtureRequest) -> bool:
    return bool(request.param)


@pytest.fixture
def db(pg_dsn: str, partitioned: bool) -> Iterator[psycopg.Connection[Any]]:
    with psycopg.connect(pg_dsn) as conn:
        create_schema(conn, partitioned)
        yield conn


def _columns(conn: psycopg.Connection[Any], table: str) -> list[tuple[Any, ...]]:
    return rows(
        conn,
        "SELECT column_name, data_type, is_nullable, column_default, generation_expression "
        "FROM information_schema.columns WHERE table_schema = 'public' AND table_name = %s "
        "ORDER BY ordinal_position",
        [table],
    )


def test_unit_table_columns(db: psycopg.Connection[Any]) -> None:
    assert _columns(db, "translation_units") == _UNIT_COLUMNS
    generated = rows(
        db,
        "SELECT column_name FROM information_schema.columns WHERE table_name = "
        "'translation_units' AND is_generated = 'ALWAYS' ORDER BY ordinal_position",
    )
    assert generated == [("source_hash",), ("context_hash",)]


@pytest.mark.parametrize("table", sorted(_CHILD_COLUMNS))
def test_child_and_metadata_table_columns(db: psycopg.Connection[Any], table: str) -> None:
    expected = [(*column, None) for column in _CHILD_COLUMNS[table]]
    assert _columns(db, table) == expected


def test_indexes(db: psycopg.Connection[Any], partitioned: bool) -> None:
    found = {
        name: (table, definition.split(" USING ", 1)[1])
        for name, table, definition in rows(
            db,
            "SELECT indexname, tablename, indexdef FROM pg_indexes "
            "WHERE schemaname = 'public' AND indexname LIKE 'idx\\_%%'",
        )
    }
    assert found == _INDEXES
    # A partitioned table's index is built on each partition.
    on_only = rows(
        db,
        "SELECT indexname FROM pg_indexes WHERE indexname LIKE 'idx\\_tu\\_%%' "
        "AND indexdef LIKE '%% ON ONLY %%'",
    )
    assert len(on_only) == (10 if partitioned else 0)


def test_constraints(db: psycopg.Connection[Any], partitioned: bool) -> None:
    found = set(
        rows(
            db,
            "SELECT conrelid::regclass::text, conname, pg_get_constraintdef(oid) "
            "FROM pg_constraint WHERE connamespace = 'public'::regnamespace "
            "AND conrelid::regclass::text IN ('translation_units', '_vemra_meta', "
            "'unit_tags', 'segment_parts', 'unit_comments') "
            "AND conparentid = 0",
        )
    )
    expected = {
        ("_vemra_meta", "_vemra_meta_pkey", "PRIMARY KEY (key)"),
        (
            "unit_tags",
            "unit_tags_pkey",
            "PRIMARY KEY (unit_id, source_locale, tag_id, is_source)",
        ),
        ("unit_tags", "unit_tags_unit_id_source_locale_fkey", _CHILD_KEY),
        (
            "segment_parts",
            "segment_parts_pkey",
            'PRIMARY KEY (unit_id, source_locale, is_source, "position")',
        ),
        ("segment_parts", "segment_parts_unit_id_source_locale_fkey", _CHILD_KEY),
        ("unit_comments", "unit_comments_pkey", "PRIMARY KEY (id)"),
        ("unit_comments", "unit_comments_unit_id_source_locale_fkey", _CHILD_KEY),
    }
    if partitioned:
        expected.add(("translation_units", "pk_translation_units", "PRIMARY KEY (id, source_locale)"))
    else:
        expected.add(("translation_units", "translation_units_pkey", "PRIMARY KEY (id)"))
        expected.add(
            ("translation_units", "uq_translation_units_identity", "UNIQUE (id, source_locale)")
        )
    assert found == expected


def test_dedup_index(db: psycopg.Connection[Any], partitioned: bool) -> None:
    found = rows(
        db,
        "SELECT i.indisunique, pg_get_indexdef(i.indexrelid) FROM pg_index AS i "
        "WHERE i.indexrelid = 'uq_translation_units_dedup'::regclass",
    )
    assert [(unique, text.split(" USING ", 1)[1]) for unique, text in found] == [(True, _DEDUP)]
    # A partition made later gets it too.
    if partitioned:
        db.execute("CREATE TABLE tu_xx PARTITION OF translation_units FOR VALUES IN ('xx')")
        on_partition = rows(
            db,
            "SELECT indisunique FROM pg_index WHERE indrelid = 'tu_xx'::regclass "
            "AND pg_get_indexdef(indexrelid) LIKE '%%md5(target_text)%%'",
        )
        assert on_partition == [(True,)]
        db.rollback()


def test_partitions(db: psycopg.Connection[Any], partitioned: bool) -> None:
    kind = rows(db, "SELECT relkind FROM pg_class WHERE relname = 'translation_units'")
    assert kind == [("p" if partitioned else "r",)]
    children = rows(
        db,
        "SELECT c.relname, pg_get_expr(c.relpartbound, c.oid) FROM pg_inherits AS i "
        "JOIN pg_class AS c ON c.oid = i.inhrelid "
        "WHERE i.inhparent = 'translation_units'::regclass",
    )
    assert children == ([("tu_default", "DEFAULT")] if partitioned else [])
    if partitioned:
        strategy = rows(
            db,
            "SELECT partstrat, pg_get_partkeydef('translation_units'::regclass) "
            "FROM pg_partitioned_table WHERE partrelid = 'translation_units'::regclass",
        )
        assert strategy == [("l", "LIST (source_locale)")]
        unit_id = insert_unit(db, source_locale="xx-YY")
        placed = rows(db, "SELECT tableoid::regclass::text FROM translation_units WHERE id = %s",
                      [unit_id])
        assert placed == [("tu_default",)]
    db.rollback()


def test_server_fills_the_defaults_and_the_hashes(db: psycopg.Connection[Any]) -> None:
    row = db.execute(
        "INSERT INTO translation_units (unit_key, source_text, source_match_text, "
        "placeholder_signature, source_locale, previous_source, next_source) "
        "VALUES ('k', 'Héllo WORLD', 'm', 's', 'en', 'Préc', 'NEXT') "
        "RETURNING id, placeholder_index_version, target_text, target_locale, status, project, "
        "domain, usage_count, created_at = now(), updated_at = now(), plural_variant, "
        "plural_count, plural_category, extensions, source_hash = md5('héllo world'), "
        "context_hash = md5('héllo world|préc|next')"
    ).fetchone()
    assert row is not None
    assert row[0] is not None
    assert row[1:] == (1, None, "", "unknown", "", "", 0, True, True, "", None, "", {}, True, True)
    with pytest.raises(errors.GeneratedAlways):
        db.execute(
            "INSERT INTO translation_units (unit_key, source_text, source_match_text, "
            "placeholder_signature, source_locale, source_hash) VALUES "
            "('k', 's', 'm', 's', 'en', 'x')"
        )
    db.rollback()


@pytest.mark.parametrize(
    ("first", "second", "collide"),
    [
        # NULL targets are never equal in the constraint.
        ({"target_text": None}, {"target_text": None}, False),
        ({}, {}, True),
        ({}, {"unit_key": "other"}, True),
        ({}, {"target_text": "HALLO WELT"}, False),
        ({}, {"source_text": "HELLO WORLD"}, True),
        ({"previous_source": "Before"}, {"previous_source": "BEFORE"}, True),
        ({"next_source": "After"}, {"next_source": "after"}, True),
        ({"previous_source": "Before"}, {"previous_source": "Beforehand"}, False),
        ({}, {"target_locale": "fr-FR"}, False),
        ({}, {"source_locale": "en-GB"}, False),
        ({}, {"status": "draft", "usage_count": 4}, True),
        # A translation far beyond an index entry is keyed by its digest.
        ({"target_text": LONG_GERMAN}, {"target_text": LONG_GERMAN}, True),
        ({"target_text": LONG_GERMAN}, {"target_text": LONG_GERMAN + "."}, False),
    ],
)
def test_dedup_constraint(
    db: psycopg.Connection[Any], first: dict[str, Any], second: dict[str, Any], collide: bool
) -> None:
    insert_unit(db, **first)
    if collide:
        with pytest.raises(errors.UniqueViolation, match="uq_translation_units_dedup|_idx"):
            insert_unit(db, **second)
    else:
        insert_unit(db, **second)
        assert rows(db, "SELECT count(*) FROM translation_units") == [(2,)]
    db.rollback()


def _add_children(db: psycopg.Connection[Any], unit_id: str, locale: str) -> None:
    db.execute(
        "INSERT INTO unit_tags (unit_id, source_locale, tag_id, tag_type, is_source) "
        "VALUES (%s, %s, '1', 'b.open', true)",
        [unit_id, locale],
    )
    db.execute(
        "INSERT INTO segment_parts VALUES (%s, %s, true, 0, 'text', 'Hello')", [unit_id, locale]
    )
    db.execute(
        "INSERT INTO unit_comments (unit_id, source_locale, context) VALUES (%s, %s, 'note')",
        [unit_id, locale],
    )


_CHILD_COUNTS = (
    "SELECT (SELECT count(*) FROM unit_tags), (SELECT count(*) FROM segment_parts), "
    "(SELECT count(*) FROM unit_comments)"
)


def test_deleting_a_unit_deletes_its_children(db: psycopg.Connection[Any]) -> None:
    kept = insert_unit(db, unit_key="kept", source_text="Kept")
    gone = insert_unit(db, unit_key="gone", source_text="Gone")
    _add_children(db, kept, "en-US")
    _add_children(db, gone, "en-US")
    assert rows(db, _CHILD_COUNTS) == [(2, 2, 2)]
    db.execute("DELETE FROM translation_units WHERE id = %s", [gone])
    assert rows(db, _CHILD_COUNTS) == [(1, 1, 1)]
    assert rows(db, "SELECT DISTINCT unit_id::text FROM unit_tags") == [(kept,)]
    db.rollback()


@pytest.mark.parametrize("table", ["unit_tags", "segment_parts", "unit_comments"])
def test_children_need_their_unit_and_its_locale(db: psycopg.Connection[Any], table: str) -> None:
    unit_id = insert_unit(db)
    db.commit()
    for target, locale in ((new_id(), "en-US"), (unit_id, "fr-FR")):
        with pytest.raises(errors.ForeignKeyViolation):
            if table == "unit_tags":
                db.execute(
                    "INSERT INTO unit_tags (unit_id, source_locale, tag_id, tag_type, is_source) "
                    "VALUES (%s, %s, '1', 'b.open', true)",
                    [target, locale],
                )
            elif table == "segment_parts":
                db.execute(
                    "INSERT INTO segment_parts VALUES (%s, %s, true, 0, 'text', 'x')",
                    [target, locale],
                )
            else:
                db.execute(
                    "INSERT INTO unit_comments (unit_id, source_locale, context) "
                    "VALUES (%s, %s, 'c')",
                    [target, locale],
                )
        db.rollback()


def test_a_unit_id_may_repeat_only_under_another_locale(
    db: psycopg.Connection[Any], partitioned: bool
) -> None:
    unit_id = new_id()
    insert_unit(db, id=unit_id, source_locale="en-US")
    db.commit()
    with pytest.raises(errors.UniqueViolation):
        insert_unit(db, id=unit_id, source_locale="en-US", target_text="Other")
    db.rollback()
    if partitioned:
        insert_unit(db, id=unit_id, source_locale="fr-FR")
        assert rows(db, "SELECT count(*) FROM translation_units WHERE id = %s", [unit_id]) == [
            (2,)
        ]
    else:
        with pytest.raises(errors.UniqueViolation, match="translation_units_pkey"):
            insert_unit(db, id=unit_id, source_locale="fr-FR")
    db.rollback()


_STAGING = [
    (CREATE_TEMP_UNITS, "tmp_vemra_units"),
    (CREATE_TEMP_TAGS, "tmp_vemra_tags"),
    (CREATE_TEMP_PARTS, "tmp_vemra_parts"),
    (CREATE_TEMP_COMMENTS, "tmp_vemra_comments"),
    (CREATE_TEMP_UNIT_MAP, "tmp_vemra_unit_map"),
]

_STAGING_COLUMNS = {
    "tmp_vemra_units": [
        ("load_id", "uuid", "NO"),
        ("id", "uuid", "NO"),
        ("unit_key", "text", "NO"),
        ("source_text", "text", "NO"),
        ("source_match_text", "text", "NO"),
        ("placeholder_signature", "text", "NO"),
        ("placeholder_index_version", "smallint", "NO"),
        ("target_text", "text", "YES"),
        ("source_locale", "text", "NO"),
        ("target_locale", "text", "NO"),
        ("status", "text", "NO"),
        ("previous_source", "text", "NO"),
        ("next_source", "text", "NO"),
        ("project", "text", "NO"),
        ("domain", "text", "NO"),
        ("usage_count", "integer", "NO"),
        ("plural_variant", "text", "NO"),
        ("plural_count", "integer", "YES"),
        ("plural_category", "text", "NO"),
        ("extensions", "jsonb", "NO"),
    ],
    "tmp_vemra_tags": [("load_id", "uuid", "NO")]
    + [(name, kind, "NO") for name, kind, _, _ in _CHILD_COLUMNS["unit_tags"][1:]],
    "tmp_vemra_parts": [("load_id", "uuid", "NO")]
    + [(name, kind, "NO") for name, kind, _, _ in _CHILD_COLUMNS["segment_parts"][1:]],
    "tmp_vemra_comments": [("load_id", "uuid", "NO")]
    + [(name, kind, "NO") for name, kind, _, _ in _CHILD_COLUMNS["unit_comments"][2:]],
    "tmp_vemra_unit_map": [
        ("load_id", "uuid", "NO"),
        ("unit_id", "uuid", "NO"),
        ("source_locale", "text", "NO"),
    ],
}


def test_staging_tables_live_for_one_transaction(db: psycopg.Connection[Any]) -> None:
    with db.transaction():
        for statement, _ in _STAGING:
            db.execute(statement)
        for _, table in _STAGING:
            columns = rows(
                db,
                "SELECT a.attname, format_type(a.atttypid, NULL), "
                "CASE WHEN a.attnotnull THEN 'NO' ELSE 'YES' END "
                "FROM pg_attribute AS a WHERE a.attrelid = %s::regclass AND a.attnum > 0 "
                "ORDER BY a.attnum",
                [table],
            )
            assert columns == _STAGING_COLUMNS[table], table
            defaults = rows(
                db,
                "SELECT count(*) FROM pg_attrdef WHERE adrelid = %s::regclass",
                [table],
            )
            assert defaults == [(0,)]
        keys = rows(
            db,
            "SELECT conrelid::regclass::text, contype, pg_get_constraintdef(oid) "
            "FROM pg_constraint WHERE conrelid::regclass::text LIKE 'tmp_vemra_%%' "
            "ORDER BY 1",
        )
        assert keys == [
            ("tmp_vemra_unit_map", "p", "PRIMARY KEY (load_id)"),
            ("tmp_vemra_units", "p", "PRIMARY KEY (load_id)"),
        ]
        # Created once per transaction: there is no IF NOT EXISTS.
        with pytest.raises(errors.DuplicateTable), db.transaction():
            db.execute(CREATE_TEMP_UNITS)
    left = rows(db, "SELECT count(*) FROM pg_class WHERE relname LIKE 'tmp_vemra_%%'")
    assert left == [(0,)]
    with db.transaction():
        for statement, _ in _STAGING:
            db.execute(statement)
    db.rollback()


def test_placeholder_indexes_are_already_there(db: psycopg.Connection[Any]) -> None:
    before = rows(db, "SELECT indexname, indexdef FROM pg_indexes ORDER BY 1")
    db.execute(CREATE_PLACEHOLDER_INDEXES)
    db.commit()
    assert rows(db, "SELECT indexname, indexdef FROM pg_indexes ORDER BY 1") == before


def test_migration_adds_the_match_key_columns_to_a_version_1_table(
    db: psycopg.Connection[Any],
) -> None:
    insert_unit(db, unit_key="old")
    db.execute("DROP INDEX idx_tu_match_source_trgm, idx_tu_match_exact, idx_tu_match_ice, "
               "idx_tu_placeholder_reindex")
    db.execute(
        "ALTER TABLE translation_units DROP COLUMN source_match_text, "
        "DROP COLUMN placeholder_signature, DROP COLUMN placeholder_index_version"
    )
    db.commit()
    db.execute(MIGRATION_V2)
    db.commit()
    columns = {
        name: (kind, null, default)
        for name, kind, null, default, _ in _columns(db, "translation_units")
    }
    assert columns["source_match_text"] == ("text", "NO", _EMPTY)
    assert columns["placeholder_signature"] == ("text", "NO", _EMPTY)
    assert columns["placeholder_index_version"] == ("smallint", "NO", "0")
    assert rows(
        db,
        "SELECT unit_key, source_match_text, placeholder_signature, placeholder_index_version "
        "FROM translation_units",
    ) == [("old", "", "", 0)]
    stale = rows(
        db,
        "SELECT indexdef FROM pg_indexes WHERE indexname = 'idx_tu_placeholder_reindex'",
    )
    assert [d.split(" USING ", 1)[1] for (d,) in stale] == [
        _INDEXES["idx_tu_placeholder_reindex"][1]
    ]
    # Run again on a migrated table it changes nothing.
    db.execute(MIGRATION_V2)
    db.commit()
