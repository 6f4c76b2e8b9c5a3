"""The three match statements on hand-made rows: candidates, filters, scores and keyset pages."""

from __future__ import annotations

import uuid
from collections.abc import Iterator
from dataclasses import fields
from datetime import UTC, datetime, timedelta
from typing import Any

import psycopg
import pytest
from psycopg.rows import dict_row

from tests.db.schema_helpers import create_schema, insert_unit, new_id
from vemra.db import queries
from vemra.db.matching import canonical_match_text
from vemra.db.models import MatchRow

_QUERIES = {
    "ice": queries.ICE_MATCH_QUERY,
    "exact": queries.MATCH_QUERY,
    "fuzzy": queries.FUZZY_MATCH_QUERY,
}
_RECORD_FIELDS = [f.name for f in fields(MatchRow)]
_ROW_COLUMNS = [
    "id", "unit_key", "source_text", "target_text", "status", "previous_source", "next_source",
    "source_match_text", "placeholder_signature", "score", "kind", "page_usage_count",
    "page_updated_at",
]  # fmt: skip


@pytest.fixture(params=[True, False], ids=["partitioned", "flat"])
def db(pg_dsn: str, request: pytest.FixtureRequest) -> Iterator[psycopg.Connection[Any]]:
    with psycopg.connect(pg_dsn) as conn:
        create_schema(conn, bool(request.param))
        yield conn


def leading(
    stage: str,
    text: str,
    *,
    previous: str = "",
    following: str = "",
    exclude_context: bool = False,
    threshold: float = 0.5,
    source_locale: str = "en-US",
    target_locale: str = "de-DE",
) -> tuple[Any, ...]:
    """The query values of a stage, before its keyset and page size."""
    key = canonical_match_text(text)
    values: tuple[Any, ...] = (key.text, key.text, key.signature, source_locale, target_locale)
    if stage == "ice":
        return (*values, previous, following)
    if stage == "exact":
        return (*values, previous, following, exclude_context)
    return (*values, threshold)


def page(conn: psycopg.Connection[Any], stage: str, params: tuple[Any, ...]) -> list[dict[str, Any]]:
    with conn.cursor(row_factory=dict_row) as cur:
        return cur.execute(_QUERIES[stage], params).fetchall()


def keyset(stage: str, last: dict[str, Any] | None) -> tuple[Any, ...]:
    if last is None:
        return (None, None, None, None) if stage == "fuzzy" else (None, None, None)
    after = (last["page_usage_count"], last["page_updated_at"], last["id"])
    return (last["score"], *after) if stage == "fuzzy" else after


def all_pages(
    conn: psycopg.Connection[Any], stage: str, values: tuple[Any, ...], page_size: int
) -> list[list[dict[str, Any]]]:
    """Every page of a stage as matching reads them: on while a page is full."""
    found: list[list[dict[str, Any]]] = []
    last = None
    while True:
        rows = page(conn, stage, (*values, *keyset(stage, last), page_size))
        found.append(rows)
        if len(rows) < page_size:
            return found
        last = rows[-1]


def set_threshold(conn: psycopg.Connection[Any], threshold: float) -> None:
    conn.execute("SELECT set_config('pg_trgm.similarity_threshold', %s, true)", [str(threshold)])


def keys(rows: list[dict[str, Any]]) -> list[str]:
    return [row["unit_key"] for row in rows]


_QUERY_CONTEXT = {"previous": "before", "following": "AFTER"}

# unit key -> columns of a stored row, against the query "Hello world" in context
_ROWS: dict[str, dict[str, Any]] = {
    "same": {"previous_source": "Before", "next_source": "After"},
    "case": {"previous_source": "BEFORE", "next_source": "after"},
    "spaced": {"source_text": "HELLO   World", "previous_source": "before", "next_source": "after"},
    "no_next": {"previous_source": "Before", "next_source": ""},
    "other_previous": {"previous_source": "Earlier", "next_source": "After"},
    "no_context": {},
    "untranslated": {"target_text": None, "previous_source": "Before", "next_source": "After"},
    "other_signature": {"placeholder_signature": "v1|other", "source_match_text": "hello world"},
    "other_source_locale": {"source_locale": "en-GB"},
    "other_target_locale": {"target_locale": "fr-FR"},
    "other_text": {"source_text": "Hello world again"},
}


def _insert_rows(conn: psycopg.Connection[Any]) -> None:
    for key, values in _ROWS.items():
        insert_unit(conn, unit_key=key, **{"target_text": "T " + key, **values})
    conn.commit()


@pytest.mark.parametrize(
    ("stage", "options", "expected"),
    [
        ("ice", _QUERY_CONTEXT, {"same", "case", "spaced"}),
        (
            "exact",
            {**_QUERY_CONTEXT, "exclude_context": False},
            {"same", "case", "spaced", "no_next", "other_previous", "no_context"},
        ),
        (
            "exact",
            {**_QUERY_CONTEXT, "exclude_context": True},
            {"no_next", "other_previous", "no_context"},
        ),
        # Without context the exact stage does not look at it.
        (
            "exact",
            {"exclude_context": True},
            {"same", "case", "spaced", "no_next", "other_previous"},
        ),
        ("fuzzy", {"threshold": 0.3}, {"other_text"}),
    ],
)
def test_candidates_of_each_stage(
    db: psycopg.Connection[Any], stage: str, options: dict[str, Any], expected: set[str]
) -> None:
    _insert_rows(db)
    set_threshold(db, options.get("threshold", 0.5))
    found = page(db, stage, (*leading(stage, "Hello world", **options), *keyset(stage, None), 50))
    assert set(keys(found)) == expected
    assert len(found) == len(expected)
    for row in found:
        assert list(row) == _ROW_COLUMNS
        assert row["kind"] == stage
        assert type(row["score"]) is float
        assert (row["score"] == 1.0) is (stage != "fuzzy")
        assert row["target_text"] is not None
        uuid.UUID(row["id"])


def test_candidate_rows_build_match_records(db: psycopg.Connection[Any]) -> None:
    _insert_rows(db)
    set_threshold(db, 0.3)
    for stage in _QUERIES:
        for row in page(db, stage, (*leading(stage, "Hello world"), *keyset(stage, None), 50)):
            assert set(_ROW_COLUMNS) - set(_RECORD_FIELDS) == {"page_usage_count", "page_updated_at"}
            record = MatchRow(**{name: row[name] for name in _RECORD_FIELDS})
            assert record.score == row["score"]
            assert type(row["page_usage_count"]) is int
            assert isinstance(row["page_updated_at"], datetime)


@pytest.mark.parametrize("stage", ["ice", "exact", "fuzzy"])
@pytest.mark.parametrize("page_size", [1, 2, 3, 4, 9, 10, 11])
def test_keyset_pages_neither_skip_nor_repeat_rows(
    db: psycopg.Connection[Any], stage: str, page_size: int
) -> None:
    early = datetime(2024, 1, 1, tzinfo=UTC)
    late = early + timedelta(hours=1)
    # (usage count, update time) with ties in both, and for the fuzzy stage two scores.
    shape = [(5, late), (5, late), (5, late), (5, early), (3, late), (3, late), (3, early),
             (1, early), (1, early), (0, late)]  # fmt: skip
    texts = ["Hello worlds", "Hello wonderful world"] if stage == "fuzzy" else ["Hello world"]
    made = []
    for index, (usage, updated) in enumerate(shape):
        text = texts[index % len(texts)]
        unit_id = new_id()
        insert_unit(
            db,
            id=unit_id,
            unit_key=f"k{index}",
            source_text=text,
            target_text=f"T{index}",
            usage_count=usage,
            updated_at=updated,
            previous_source="Before",
            next_source="After",
        )
        made.append((unit_id, usage, updated))
    db.commit()
    set_threshold(db, 0.3)
    values = leading(stage, "Hello world", previous="before", following="after", threshold=0.3)
    pages = all_pages(db, stage, values, page_size)
    flat = [row for rows in pages for row in rows]
    scores = {row["id"]: row["score"] for row in flat}
    expected = sorted(
        made,
        key=lambda m: (scores.get(m[0], 1.0), m[1], m[2], uuid.UUID(m[0])),
        reverse=True,
    )
    assert [row["id"] for row in flat] == [m[0] for m in expected]
    assert all(len(rows) == page_size for rows in pages[:-1])
    assert len(pages[-1]) < page_size
    if stage == "fuzzy":
        assert len(set(scores.values())) == 2


def test_fuzzy_never_offers_the_query_text_and_keeps_to_the_threshold(
    db: psycopg.Connection[Any],
) -> None:
    for key, text in [
        ("identical", "Hello world"),
        ("same_key", "HELLO   WORLD"),
        ("close", "Hello worlds"),
        ("further", "Hello wonderful world"),
        ("far", "Goodbye moon"),
    ]:
        insert_unit(db, unit_key=key, source_text=text, target_text="T " + key)
    db.commit()
    similarity = dict(
        db.execute(
            "SELECT unit_key, similarity(source_match_text, 'hello world')::double precision "
            "FROM translation_units"
        ).fetchall()
    )
    db.rollback()

    def fuzzy(setting: float, threshold: float) -> list[dict[str, Any]]:
        set_threshold(db, setting)
        found = page(db, "fuzzy", (*leading("fuzzy", "Hello world", threshold=threshold),
                                   None, None, None, None, 50))  # fmt: skip
        db.rollback()
        return found

    found = fuzzy(0.0, 0.0)
    assert keys(found) == ["close", "further", "far"]
    assert [row["score"] for row in found] == [similarity[key] for key in keys(found)]
    assert similarity["identical"] == similarity["same_key"] == 1.0
    # The statement's own threshold filters beyond the operator's setting ...
    cut = (similarity["close"] + similarity["further"]) / 2
    assert keys(fuzzy(0.0, cut)) == ["close"]
    # ... and the setting decides what the operator (and its index) lets through.
    assert keys(fuzzy(cut, 0.0)) == ["close"]
    assert keys(fuzzy(0.99, 0.0)) == []
