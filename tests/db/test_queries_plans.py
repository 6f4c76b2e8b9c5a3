"""The match stages use their indexes: plans of the three statements over 50,000 rows.

The rows are those of a multilingual memory of short interface strings: each source is stored
in ten contexts and translated into four target locales, so that a lookup by source alone reads
forty rows, by source and locales ten, and each stage's own index is the narrowest. Both plan kinds are checked: the custom plan
of the first executions and the generic plan that a prepared statement may switch to.
"""

from __future__ import annotations

import random
import re
from collections.abc import Iterator
from typing import Any

import psycopg
import pytest
from psycopg import ClientCursor, sql

from benchmarks.tm_corpus import TARGET_LOCALES, iter_segments
from tests.db.schema_helpers import LOCALE_BOUND, STAGING, create_schema
from vemra.db import queries
from vemra.db.matching import canonical_match_text
from vemra.db.schema import partition_name_for_locale

_SOURCE_LOCALE = "en-US"
_SOURCES = 1250
_CONTEXTS = 10
_QUERY = 345


def _positional(statement: str) -> str:
    """The statement with the server's own numbered parameters, for PREPARE."""
    numbers = iter(range(1, statement.count("%s") + 1))
    return re.sub(r"%s", lambda _: f"${next(numbers)}", statement).replace("%%", "%")


def _index_names(plan: Any) -> list[str]:
    found: list[str] = []
    if isinstance(plan, dict):
        for key, value in plan.items():
            if key == "Index Name":
                found.append(value)
            found.extend(_index_names(value))
    elif isinstance(plan, list):
        for value in plan:
            found.extend(_index_names(value))
    return found


def _node_types(plan: Any) -> set[str]:
    found: set[str] = set()
    if isinstance(plan, dict):
        if "Node Type" in plan:
            found.add(plan["Node Type"])
        for value in plan.values():
            found |= _node_types(value)
    elif isinstance(plan, list):
        for value in plan:
            found |= _node_types(value)
    return found


def _fill(conn: psycopg.Connection[Any]) -> list[str]:
    sources = [segment.source for segment in iter_segments(_SOURCES + _CONTEXTS + 1)]
    rng = random.Random(5)
    columns = (
        "unit_key, source_text, source_match_text, placeholder_signature, target_text, "
        "source_locale, target_locale, previous_source, next_source, usage_count"
    )
    with conn.cursor() as cur, cur.copy(f"COPY translation_units ({columns}) FROM STDIN") as copy:
        for index in range(1, _SOURCES + 1):
            source = sources[index]
            key = canonical_match_text(source)
            contexts = [("", "")] + [
                (sources[index - 1], sources[index + step]) for step in range(1, _CONTEXTS)
            ]
            for number, (previous, following) in enumerate(contexts):
                for locale in TARGET_LOCALES:
                    copy.write_row((
                        f"u{index}-{number}", source, key.text, key.signature,
                        f"{locale} {index} {number}", _SOURCE_LOCALE, locale, previous,
                        following, rng.randrange(10),
                    ))  # fmt: skip
    conn.execute("ANALYZE")
    conn.commit()
    return sources


@pytest.fixture(scope="module", params=[True, False], ids=["partitioned", "flat"])
def filled(request: pytest.FixtureRequest, pg_server: str) -> Iterator[tuple[str, list[str]]]:
    from tests.fix_db import fresh_database

    with fresh_database(pg_server) as dsn, psycopg.connect(dsn) as conn:
        create_schema(conn, bool(request.param))
        if request.param:
            conn.execute(
                sql.SQL("CREATE TABLE {} PARTITION OF translation_units FOR VALUES IN ({})").format(
                    sql.Identifier(partition_name_for_locale(_SOURCE_LOCALE)),
                    sql.Literal(_SOURCE_LOCALE),
                )
            )
        sources = _fill(conn)
        yield dsn, sources


def _stage_values(stage: str, sources: list[str]) -> tuple[Any, ...]:
    source = sources[_QUERY]
    if stage == "fuzzy":
        words = source.split()
        words[len(words) // 2] = "zyxwv"
        source = " ".join(words)
    key = canonical_match_text(source)
    values = (key.text, key.text, key.signature, _SOURCE_LOCALE, TARGET_LOCALES[0])
    if stage == "ice":
        return (*values, sources[_QUERY - 1], sources[_QUERY + 2], None, None, None, 21)
    if stage == "exact":
        return (*values, "", "", False, None, None, None, 21)
    return (*values, 0.5, None, None, None, None, 21)


_STATEMENTS = {
    "ice": queries.ICE_MATCH_QUERY,
    "exact": queries.MATCH_QUERY,
    "fuzzy": queries.FUZZY_MATCH_QUERY,
}


@pytest.mark.parametrize(
    ("stage", "index"),
    [
        ("ice", "idx_tu_match_ice"),
        ("exact", "idx_tu_match_exact"),
        ("fuzzy", "idx_tu_match_source_trgm"),
    ],
)
@pytest.mark.parametrize("plan_kind", ["force_custom_plan", "force_generic_plan"])
def test_each_stage_uses_its_index(
    filled: tuple[str, list[str]], stage: str, index: str, plan_kind: str
) -> None:
    dsn, sources = filled
    values = _stage_values(stage, sources)
    with psycopg.connect(dsn, autocommit=True) as conn:
        # A partition's index stands for the index of the partitioned table it belongs to.
        parents = dict(
            conn.execute(
                "SELECT c.relname, p.relname FROM pg_inherits AS i "
                "JOIN pg_class AS c ON c.oid = i.inhrelid "
                "JOIN pg_class AS p ON p.oid = i.inhparent WHERE c.relkind = 'i'"
            ).fetchall()
        )
        conn.execute(sql.SQL("SET plan_cache_mode = {}").format(sql.Identifier(plan_kind)))
        conn.execute("SELECT set_config('pg_trgm.similarity_threshold', '0.5', false)")
        conn.execute(sql.SQL("PREPARE page AS {}").format(sql.SQL(_positional(_STATEMENTS[stage]))))
        cursor = ClientCursor(conn)
        arguments = ", ".join(["%s"] * len(values))
        row = cursor.execute(
            f"EXPLAIN (ANALYZE, FORMAT JSON) EXECUTE page({arguments})", values
        ).fetchone()
        assert row is not None
        plan = row[0][0]["Plan"]
    used = {parents.get(name, name) for name in _index_names(plan)}
    assert index in used
    assert used <= {index, "idx_tu_locale"}
    assert "Seq Scan" not in _node_types(plan)
    # The query's source in one target locale: one context, every context, and (for the fuzzy
    # stage) a page of the rows of the source it was made from.
    assert plan["Actual Rows"] == {"ice": 1, "exact": _CONTEXTS, "fuzzy": _CONTEXTS}[stage]


def _seq_scans(plan: Any) -> list[str]:
    """The relations that a plan reads whole."""
    found: list[str] = []
    if isinstance(plan, dict):
        if plan.get("Node Type") == "Seq Scan":
            found.append(plan["Relation Name"])
        for value in plan.values():
            found.extend(_seq_scans(value))
    elif isinstance(plan, list):
        for value in plan:
            found.extend(_seq_scans(value))
    return found


_HASH_INDEXES = {"idx_tu_source_hash", "idx_tu_ice", "uq_translation_units_dedup"}


@pytest.mark.parametrize(
    ("statement", "table", "indexes"),
    [
        (queries.UPDATE_EXISTING_UNTRANSLATED_QUERY, "translation_units", _HASH_INDEXES),
        (queries.MAP_EXISTING_UNTRANSLATED_QUERY, "translation_units", _HASH_INDEXES),
        # The upsert maps what it wrote from the rows it returns: it looks nothing up.
        (queries.UPSERT_UNITS_QUERY, "translation_units", set()),
        (queries.DELETE_MAPPED_TAGS_QUERY, "unit_tags", {"idx_unit_tags_unit", "unit_tags_pkey"}),
        (
            queries.DELETE_MAPPED_PARTS_QUERY,
            "segment_parts",
            {"idx_segment_parts_unit", "segment_parts_pkey"},
        ),
        (queries.DELETE_MAPPED_COMMENTS_QUERY, "unit_comments", {"idx_unit_comments_unit"}),
    ],
)
@pytest.mark.parametrize("partitioned", [True, False], ids=["partitioned", "flat"])
def test_merge_lookups_probe_their_indexes_without_statistics(
    pg_dsn: str, statement: str, table: str, indexes: set[str], partitioned: bool
) -> None:
    # A large first load: everything written in its own transaction, nothing analyzed yet.
    with psycopg.connect(pg_dsn) as conn:
        create_schema(conn, partitioned)
        if partitioned:
            conn.execute(
                sql.SQL("CREATE TABLE {} PARTITION OF translation_units FOR VALUES IN ({})").format(
                    sql.Identifier(partition_name_for_locale(_SOURCE_LOCALE)),
                    sql.Literal(_SOURCE_LOCALE),
                )
            )
        conn.execute(
            "INSERT INTO translation_units (unit_key, source_text, source_match_text, "
            "placeholder_signature, target_text, source_locale, target_locale) "
            "SELECT 'k' || g, 'Source ' || g, 'source ' || g, 'v1|', "
            "CASE WHEN g % 10 = 0 THEN NULL ELSE 'T' || g END, 'en-US', 'de-DE' "
            "FROM generate_series(1, 10000) AS g"
        )
        for child in (
            "INSERT INTO unit_tags (unit_id, source_locale, tag_id, tag_type, is_source) "
            "SELECT id, source_locale, t::text, 'b.open', true "
            "FROM translation_units, generate_series(1, 3) AS t",
            "INSERT INTO segment_parts SELECT id, source_locale, true, 0, 'text', 'x' "
            "FROM translation_units",
            "INSERT INTO unit_comments (unit_id, source_locale, context) "
            "SELECT id, source_locale, 'c' FROM translation_units",
        ):
            conn.execute(child)
        for create in STAGING:
            conn.execute(create)
        conn.execute(
            "INSERT INTO tmp_vemra_units SELECT gen_random_uuid(), gen_random_uuid(), unit_key, "
            "source_text, source_match_text, placeholder_signature, 1, target_text, "
            "source_locale, target_locale, status, previous_source, next_source, project, "
            "domain, usage_count, plural_variant, plural_count, plural_category, extensions "
            "FROM translation_units LIMIT 2000"
        )
        conn.execute(
            "INSERT INTO tmp_vemra_unit_map SELECT gen_random_uuid(), id, source_locale "
            "FROM translation_units LIMIT 2000"
        )
        row = conn.execute(
            "EXPLAIN (FORMAT JSON) " + statement,
            (_SOURCE_LOCALE,) if statement in LOCALE_BOUND else None,
        ).fetchone()
        assert row is not None
        parents = dict(
            conn.execute(
                "SELECT c.relname, p.relname FROM pg_inherits AS i "
                "JOIN pg_class AS c ON c.oid = i.inhrelid "
                "JOIN pg_class AS p ON p.oid = i.inhparent"
            ).fetchall()
        )
        owners = dict(conn.execute("SELECT indexname, tablename FROM pg_indexes").fetchall())
        conn.rollback()
    # The empty default partition may be read whole; it holds nothing here.
    read_whole = [
        name for name in _seq_scans(row[0]) if parents.get(name, name) == table
        and name != "tu_default"
    ]
    assert read_whole == []
    used = {
        parents.get(index, index)
        for index in _index_names(row[0])
        if parents.get(owners[index], owners[index]) == table
    }
    if indexes:
        assert used and used <= indexes, used
    else:
        assert used == set(), used
