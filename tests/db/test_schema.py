"""The schema scripts as text: statement order, the single-statement form, partition names."""

from __future__ import annotations

import hashlib
import re

import pytest

import vemra.database.schema as public_schema
from vemra.database.schema import (
    DATABASE_SCHEMA_VERSION,
    _metadata_statement,
    _split_statements,
    database_schema_statements,
)
from vemra.db import schema
from vemra.db.schema import (
    CREATE_EXTENSIONS,
    CREATE_META_TABLE,
    CREATE_PLACEHOLDER_INDEXES,
    CREATE_TEMP_COMMENTS,
    CREATE_TEMP_PARTS,
    CREATE_TEMP_TAGS,
    CREATE_TEMP_UNIT_MAP,
    CREATE_TEMP_UNITS,
    CURRENT_VERSION,
    MIGRATION_V2,
    MIGRATION_V3,
    MIGRATIONS,
    SCHEMA_V2_FLAT,
    SCHEMA_V2_PARTITIONED,
    SCHEMA_V2_SHARED,
    partition_name_for_locale,
    schema_for_partitioning,
)

_OBJECT = re.compile(
    r"^(?:--[^\n]*\n)*\s*(CREATE EXTENSION IF NOT EXISTS|CREATE TABLE IF NOT EXISTS|"
    r"CREATE TEMP TABLE|CREATE INDEX IF NOT EXISTS|CREATE UNIQUE INDEX IF NOT EXISTS|"
    r"ALTER TABLE|DROP INDEX IF EXISTS|INSERT INTO)\s+(\w+)"
)


def _objects(script: str) -> list[tuple[str, str]]:
    """(statement kind, object name) of each statement of a script, in order."""
    found = []
    for statement in _split_statements(script):
        match = _OBJECT.match(statement)
        assert match is not None, statement
        found.append((match.group(1), match.group(2)))
    return found


_TABLE = "CREATE TABLE IF NOT EXISTS"
_INDEX = "CREATE INDEX IF NOT EXISTS"
_DEDUP = ("CREATE UNIQUE INDEX IF NOT EXISTS", "uq_translation_units_dedup")
_TU_INDEXES = [
    "idx_tu_source_trgm",
    "idx_tu_source_hash",
    "idx_tu_ice",
    "idx_tu_match_source_trgm",
    "idx_tu_match_exact",
    "idx_tu_match_ice",
    "idx_tu_placeholder_reindex",
    "idx_tu_locale",
    "idx_tu_project",
    "idx_tu_domain",
]


@pytest.mark.parametrize(
    ("script", "expected"),
    [
        (
            CREATE_EXTENSIONS,
            [
                ("CREATE EXTENSION IF NOT EXISTS", "pg_trgm"),
                ("CREATE EXTENSION IF NOT EXISTS", "pgcrypto"),
                ("CREATE EXTENSION IF NOT EXISTS", "btree_gin"),
            ],
        ),
        (CREATE_META_TABLE, [(_TABLE, "_vemra_meta")]),
        (
            SCHEMA_V2_PARTITIONED,
            [(_TABLE, "translation_units"), (_TABLE, "tu_default"), _DEDUP],
        ),
        (SCHEMA_V2_FLAT, [(_TABLE, "translation_units"), _DEDUP]),
        (
            SCHEMA_V2_SHARED,
            [(_INDEX, name) for name in _TU_INDEXES]
            + [(_TABLE, "unit_tags"), (_TABLE, "segment_parts"), (_TABLE, "unit_comments")]
            + [
                (_INDEX, "idx_unit_tags_unit"),
                (_INDEX, "idx_segment_parts_unit"),
                (_INDEX, "idx_unit_comments_unit"),
            ],
        ),
        (CREATE_TEMP_UNITS, [("CREATE TEMP TABLE", "tmp_vemra_units")]),
        (CREATE_TEMP_TAGS, [("CREATE TEMP TABLE", "tmp_vemra_tags")]),
        (CREATE_TEMP_PARTS, [("CREATE TEMP TABLE", "tmp_vemra_parts")]),
        (CREATE_TEMP_COMMENTS, [("CREATE TEMP TABLE", "tmp_vemra_comments")]),
        (CREATE_TEMP_UNIT_MAP, [("CREATE TEMP TABLE", "tmp_vemra_unit_map")]),
        (
            MIGRATION_V2,
            [("ALTER TABLE", "translation_units"), (_INDEX, "idx_tu_placeholder_reindex")],
        ),
        (
            MIGRATION_V3,
            [
                ("ALTER TABLE", "translation_units"),
                _DEDUP,
                ("DROP INDEX IF EXISTS", "idx_tu_match_source_trgm"),
            ],
        ),
        (
            CREATE_PLACEHOLDER_INDEXES,
            [
                (_INDEX, "idx_tu_match_source_trgm"),
                (_INDEX, "idx_tu_match_exact"),
                (_INDEX, "idx_tu_match_ice"),
            ],
        ),
    ],
)
def test_scripts_hold_their_statements_in_order(
    script: str, expected: list[tuple[str, str]]
) -> None:
    assert _objects(script) == expected


def test_versions_and_migrations() -> None:
    assert CURRENT_VERSION == 3 and type(CURRENT_VERSION) is int
    assert DATABASE_SCHEMA_VERSION == 3
    assert MIGRATIONS == {2: MIGRATION_V2, 3: MIGRATION_V3}
    assert public_schema.__all__ == ["DATABASE_SCHEMA_VERSION", "database_schema_statements"]


def test_placeholder_indexes_repeat_the_schema_statements_exactly() -> None:
    shared = _split_statements(SCHEMA_V2_SHARED)
    for statement in _split_statements(CREATE_PLACEHOLDER_INDEXES):
        assert statement in shared
    # The migrations' indexes are the schema's own, too.
    assert _split_statements(MIGRATION_V2)[1] in shared
    assert _split_statements(MIGRATION_V3)[1] in _split_statements(SCHEMA_V2_FLAT)
    assert _split_statements(MIGRATION_V3)[1] in _split_statements(SCHEMA_V2_PARTITIONED)


def test_the_dedup_key_holds_the_digest_of_the_target_and_the_trigram_key_the_locale() -> None:
    dedup = _split_statements(MIGRATION_V3)[1]
    assert "source_hash, md5(target_text), source_locale, target_locale, context_hash" in dedup
    assert "DROP CONSTRAINT IF EXISTS uq_translation_units_dedup" in MIGRATION_V3
    for script in (SCHEMA_V2_FLAT, SCHEMA_V2_PARTITIONED):
        assert "CONSTRAINT uq_translation_units_dedup" not in script
    trigram = [s for s in _split_statements(CREATE_PLACEHOLDER_INDEXES) if "trgm" in s]
    assert len(trigram) == 1
    assert "GIN (target_locale, source_match_text gin_trgm_ops)" in trigram[0]


def test_migration_begins_with_its_two_line_comment() -> None:
    lines = MIGRATION_V2.strip().splitlines()
    assert lines[0].startswith("-- ") and lines[1].startswith("-- ")
    assert not lines[2].startswith("--")
    comment = " ".join(lines[:2])
    assert "stale" in comment and "reindex" in comment
    alter = _split_statements(MIGRATION_V2)[0]
    assert alter.count("ADD COLUMN IF NOT EXISTS") == 3
    for clause in (
        "source_match_text TEXT NOT NULL DEFAULT ''",
        "placeholder_signature TEXT NOT NULL DEFAULT ''",
        "placeholder_index_version SMALLINT NOT NULL DEFAULT 0",
    ):
        assert clause in alter


@pytest.mark.parametrize("partitioned", [True, False])
def test_schema_for_partitioning_concatenates_its_scripts(partitioned: bool) -> None:
    first = SCHEMA_V2_PARTITIONED if partitioned else SCHEMA_V2_FLAT
    assert schema_for_partitioning(partitioned) == first + SCHEMA_V2_SHARED
    assert schema_for_partitioning(partitioned=partitioned) == first + SCHEMA_V2_SHARED


def test_schema_for_partitioning_reads_the_scripts_when_called(
    monkeypatch: pytest.MonkeyPatch,
) -> None:
    monkeypatch.setattr(schema, "SCHEMA_V2_SHARED", "SELECT 1;")
    assert schema_for_partitioning(False) == SCHEMA_V2_FLAT + "SELECT 1;"


@pytest.mark.parametrize(
    ("partitioned", "include_extensions", "count"),
    [(True, True, 24), (False, True, 23), (True, False, 21), (False, False, 20)],
)
def test_single_statements(partitioned: bool, include_extensions: bool, count: int) -> None:
    statements = database_schema_statements(partitioned, include_extensions)
    assert type(statements) is tuple
    assert len(statements) == count
    assert statements == database_schema_statements(
        partitioned=partitioned, include_extensions=include_extensions
    )
    for statement in statements:
        assert statement == statement.strip()
        assert statement.endswith(";") and not statement.endswith(";;")
        assert statement.count(";") == 1
    expected_first = (
        "CREATE EXTENSION IF NOT EXISTS pg_trgm;"
        if include_extensions
        else _split_statements(CREATE_META_TABLE)[0]
    )
    assert statements[0] == expected_first
    assert statements[-1] == _metadata_statement(partitioned)
    assert statements[-1].endswith("EXCLUDED.value;")
    assert any("tu_default" in s for s in statements) is partitioned
    assert not any("placeholder_index_version SMALLINT NOT NULL DEFAULT 0" in s for s in statements)


def test_single_statements_concatenate_the_split_scripts() -> None:
    expected = (
        _split_statements(CREATE_EXTENSIONS)
        + _split_statements(CREATE_META_TABLE)
        + _split_statements(schema_for_partitioning(True))
        + (_metadata_statement(True),)
    )
    assert database_schema_statements() == expected


@pytest.mark.parametrize(
    ("sql", "expected"),
    [
        ("", ()),
        ("  \n ", ()),
        ("SELECT 1", ("SELECT 1;",)),
        ("SELECT 1;", ("SELECT 1;",)),
        ("\n  SELECT 1 ;\n\nSELECT 2;\n  \n", ("SELECT 1;", "SELECT 2;")),
        (";;  ; SELECT 3;;", ("SELECT 3;",)),
        ("CREATE TABLE t (\n    a INT\n);\n", ("CREATE TABLE t (\n    a INT\n);",)),
    ],
)
def test_split_statements(sql: str, expected: tuple[str, ...]) -> None:
    assert _split_statements(sql) == expected


@pytest.mark.parametrize(("partitioned", "mode"), [(True, "true"), (False, "false")])
def test_metadata_statement(partitioned: bool, mode: str) -> None:
    assert _metadata_statement(partitioned) == (
        "INSERT INTO _vemra_meta (key, value) VALUES ('schema_version', '3'), "
        f"('created_at', now()::text), ('partitioned', '{mode}') "
        "ON CONFLICT (key) DO UPDATE SET value = EXCLUDED.value;"
    )


def test_metadata_statement_reads_the_version_when_called(
    monkeypatch: pytest.MonkeyPatch,
) -> None:
    monkeypatch.setattr(public_schema, "DATABASE_SCHEMA_VERSION", 7)
    assert "('schema_version', '7')" in _metadata_statement(True)


def _digest(locale: str) -> str:
    return hashlib.md5(locale.encode("utf-8")).hexdigest()[:8]


@pytest.mark.parametrize(
    ("locale", "safe"),
    [
        ("en-US", "en_us"),
        ("EN-us", "en_us"),
        ("en_us", "en_us"),
        ("de", "de"),
        ("zh-Hant-TW", "zh_hant_tw"),
        ("sr@latin", "sr_latin"),
        ("  pt--BR  ", "pt_br"),
        ("__x__", "x"),
        # "_" itself is kept: only the run of other characters becomes one "_".
        ("a_-b", "a__b"),
        ("", "empty"),
        ("---", "empty"),
        ("Ελληνικά", "empty"),
        ("x" * 50, "x" * 36),
        (
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwx",
            "abcdefghijklmnopqrstuvwxyzabcdefghij",
        ),
        # The cut comes after the strip, so the kept part may end in "_".
        ("a" * 35 + "-bc", "a" * 35 + "_"),
        ("Straße", "stra_e"),
    ],
)
def test_partition_name_for_locale(locale: str, safe: str) -> None:
    name = partition_name_for_locale(locale)
    assert name == "tu_" + safe + "_" + _digest(locale)
    assert len(name) <= 48
    assert re.fullmatch("[a-z0-9_]+", name)


def test_partition_names_stay_apart_where_the_safe_parts_agree() -> None:
    names = [partition_name_for_locale(locale) for locale in ("en-US", "EN-us", "en_us")]
    assert len(set(names)) == 3
    assert {name[: -len("_12345678")] for name in names} == {"tu_en_us"}
    empties = [partition_name_for_locale(locale) for locale in ("", "---", "Ελληνικά")]
    assert len(set(empties)) == 3
    assert partition_name_for_locale("x" * 200) == partition_name_for_locale("x" * 200)
    assert len(partition_name_for_locale("x" * 200)) == 48
