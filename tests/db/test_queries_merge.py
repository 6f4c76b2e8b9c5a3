"""The eleven merge statements of a load batch, on hand-staged rows, against the real server."""

from __future__ import annotations

import random
import string
from collections.abc import Iterator, Sequence
from typing import Any

import psycopg
import pytest
from psycopg import errors, sql

from tests.db.schema_helpers import (
    Batch,
    children,
    comment,
    create_schema,
    insert_unit,
    load,
    new_id,
    part,
    rows,
    staged,
    stored,
    tag,
)
from vemra.db.schema import partition_name_for_locale


@pytest.fixture(params=[True, False], ids=["partitioned", "flat"])
def partitioned(request: pytest.FixtureRequest) -> bool:
    return bool(request.param)


@pytest.fixture
def db(pg_dsn: str, partitioned: bool) -> Iterator[psycopg.Connection[Any]]:
    with psycopg.connect(pg_dsn) as conn:
        create_schema(conn, partitioned)
        if partitioned:
            # The locale the tests load into has a partition of its own, as loading makes it.
            conn.execute(
                sql.SQL(
                    "CREATE TABLE {} PARTITION OF translation_units FOR VALUES IN ({})"
                ).format(sql.Identifier(partition_name_for_locale("en-US")), sql.Literal("en-US"))
            )
            conn.commit()
        yield conn


def test_new_units_are_inserted_with_their_children(
    db: psycopg.Connection[Any], partitioned: bool
) -> None:
    first = staged(unit_key="a", usage_count=4, extensions={"x": "1"})
    second = staged(unit_key="b", source_text="Other", target_text="Anders", status="draft")
    untranslated = staged(unit_key="c", source_text="Third", target_text=None, status="new")
    assert load(
        db,
        Batch(
            [first, second, untranslated],
            tags=[tag(first, "1"), tag(first, "1", is_source=False), tag(second, "2")],
            parts=[part(first, 0, "Hello "), part(first, 1, "world")],
            comments=[comment(untranslated, "note")],
        ),
    ) == [3]
    found = {row["unit_key"]: row for row in stored(db)}
    assert {key: row["id"] for key, row in found.items()} == {
        "a": first["id"], "b": second["id"], "c": untranslated["id"]
    }
    assert found["a"]["usage_count"] == 4
    assert found["a"]["extensions"] == {"x": "1"}
    assert found["c"]["target_text"] is None
    assert found["a"]["created_at"] == found["a"]["updated_at"] == found["c"]["updated_at"]
    assert children(db, first["id"]) == {
        "tags": [("1", True, "b.open", "en-US"), ("1", False, "b.open", "en-US")],
        "parts": [(True, 0, "Hello "), (True, 1, "world")],
        "comments": [],
    }
    assert children(db, untranslated["id"])["comments"] == [("note",)]
    assert found["a"]["partition"] == (
        partition_name_for_locale("en-US") if partitioned else "translation_units"
    )


@pytest.mark.parametrize(("stored_count", "staged_count", "merged"), [(3, 1, 4), (1, 9, 10), (0, 0, 1)])
def test_a_translated_unit_loaded_again_merges_into_its_row(
    db: psycopg.Connection[Any], stored_count: int, staged_count: int, merged: int
) -> None:
    first = staged(
        unit_key="first",
        usage_count=stored_count,
        previous_source="Before",
        extensions={
            "keep": "1",
            "over": "old",
            "_vemra_meta": {"usage_count": 3},
            "_vemra_plural_present": True,
            "_vemra_previous_context": {"unit_id": "p"},
            "_vemra_tag_original_text_presence": {"source": ["1"]},
        },
    )
    load(
        db,
        Batch(
            [first],
            tags=[tag(first, "1"), tag(first, "2")],
            parts=[part(first, 0, "Hello world")],
            comments=[comment(first, "first note")],
        ),
    )
    before = stored(db)[0]
    # Source and context differ in case only; the key, counts and payloads are new.
    again = staged(
        unit_key="second",
        source_text="HELLO World",
        previous_source="BEFORE",
        usage_count=staged_count,
        status="reviewed",
        project="p2",
        extensions={"over": "new", "add": "x", "_vemra_next_context": {"unit_id": "n"}},
    )
    assert load(db, Batch([again], tags=[tag(again, "3")], comments=[comment(again, "second")])) == [1]
    (after,) = stored(db)
    assert after["id"] == before["id"] and after["created_at"] == before["created_at"]
    assert after["updated_at"] > before["updated_at"]
    assert after["unit_key"] == "second"
    assert after["source_text"] == "HELLO World"
    assert after["previous_source"] == "BEFORE"
    assert (after["status"], after["project"]) == ("reviewed", "p2")
    assert after["usage_count"] == merged
    # The stored reserved payloads are gone; the caller's own keys merge.
    assert after["extensions"] == {
        "keep": "1",
        "over": "new",
        "add": "x",
        "_vemra_next_context": {"unit_id": "n"},
    }
    assert children(db, after["id"]) == {
        "tags": [("3", True, "b.open", "en-US")],
        "parts": [],
        "comments": [("second",)],
    }


@pytest.mark.parametrize(
    "change",
    [
        {"target_text": "Hallo, Welt"},
        {"target_text": "HALLO WELT"},
        {"previous_source": "Earlier"},
        {"next_source": "Later"},
        {"target_locale": "fr-FR"},
    ],
)
def test_a_different_target_or_context_is_a_second_row(
    db: psycopg.Connection[Any], change: dict[str, Any]
) -> None:
    load(db, Batch([staged(unit_key="a")]))
    assert load(db, Batch([staged(unit_key="a", **change)])) == [1]
    assert len(stored(db)) == 2


def test_an_untranslated_unit_loaded_again_under_its_key_updates_its_row(
    db: psycopg.Connection[Any],
) -> None:
    first = staged(
        unit_key="a",
        source_text="Hello world",
        target_text=None,
        status="new",
        usage_count=2,
        next_source="After",
        extensions={"keep": "k", "_vemra_plural_present": True, "_vemra_meta": {"x": 1}},
    )
    load(db, Batch([first], tags=[tag(first, "1")], parts=[part(first, 0, "Hello world")]))
    (before,) = stored(db)
    again = staged(
        unit_key="a",
        source_text="HELLO WORLD",
        target_text=None,
        status="draft",
        usage_count=1,
        next_source="AFTER",
        project="proj",
        domain="dom",
        plural_variant="other",
        plural_count=2,
        plural_category="other",
        placeholder_index_version=1,
        extensions={"new": "n"},
    )
    assert load(db, Batch([again], parts=[part(again, 0, "HELLO WORLD")])) == [1]
    (after,) = stored(db)
    assert after["id"] == before["id"] and after["created_at"] == before["created_at"]
    # The stored source keeps its letter case; the rest comes from the new load.
    assert after["source_text"] == "Hello world"
    assert after["next_source"] == "AFTER"
    assert (after["status"], after["project"], after["domain"]) == ("draft", "proj", "dom")
    assert (after["plural_variant"], after["plural_count"], after["plural_category"]) == (
        "other", 2, "other"
    )
    assert after["usage_count"] == 3
    assert after["updated_at"] > before["updated_at"]
    assert after["extensions"] == {"keep": "k", "new": "n"}
    assert children(db, after["id"]) == {
        "tags": [],
        "parts": [(True, 0, "HELLO WORLD")],
        "comments": [],
    }


def test_an_untranslated_unit_under_another_key_is_a_new_row_with_its_own_children(
    db: psycopg.Connection[Any],
) -> None:
    first = staged(unit_key="a", target_text=None)
    load(db, Batch([first], tags=[tag(first, "old")]))
    other = staged(unit_key="b", target_text=None)
    assert load(db, Batch([other], tags=[tag(other, "new")])) == [1]
    found = {row["unit_key"]: row["id"] for row in stored(db)}
    assert found == {"a": first["id"], "b": other["id"]}
    assert children(db, first["id"])["tags"] == [("old", True, "b.open", "en-US")]
    assert children(db, other["id"])["tags"] == [("new", True, "b.open", "en-US")]


def test_a_translated_unit_under_another_key_moves_the_row(db: psycopg.Connection[Any]) -> None:
    first = staged(unit_key="a")
    load(db, Batch([first]))
    assert load(db, Batch([staged(unit_key="b")])) == [1]
    assert [(row["unit_key"], row["id"]) for row in stored(db)] == [("b", first["id"])]


def test_every_paired_untranslated_row_is_updated(db: psycopg.Connection[Any]) -> None:
    for _ in range(2):
        insert_unit(db, unit_key="a", target_text=None, status="new", usage_count=1)
    db.commit()
    again = staged(unit_key="a", target_text=None, status="draft", usage_count=5)
    assert load(db, Batch([again], comments=[comment(again, "once")])) == [1]
    found = stored(db)
    assert [(row["status"], row["usage_count"]) for row in found] == [("draft", 6)] * 2
    with_comment = [row["id"] for row in found if children(db, row["id"])["comments"]]
    assert len(with_comment) == 1


def test_a_unit_loaded_in_two_batches_of_one_load(db: psycopg.Connection[Any]) -> None:
    first = staged(unit_key="a", usage_count=2)
    again = staged(unit_key="b", usage_count=1)
    assert load(
        db,
        Batch([first, staged(unit_key="x", source_text="Other")], tags=[tag(first, "1")]),
        Batch([again], tags=[tag(again, "2")]),
    ) == [2, 1]
    found = {row["unit_key"]: row for row in stored(db)}
    assert set(found) == {"b", "x"}
    assert found["b"]["id"] == first["id"]
    assert found["b"]["usage_count"] == 3
    # One transaction: one time for every row it wrote.
    assert found["b"]["updated_at"] == found["b"]["created_at"] == found["x"]["updated_at"]
    assert children(db, first["id"])["tags"] == [("2", True, "b.open", "en-US")]


def test_staged_children_without_a_mapped_unit_are_not_stored(
    db: psycopg.Connection[Any],
) -> None:
    unit = staged(unit_key="a")
    stray = {"load_id": new_id(), "source_locale": "en-US"}
    assert load(
        db,
        Batch(
            [unit],
            tags=[tag(stray, "x")],
            parts=[part(stray, 0, "x")],
            comments=[comment(stray, "x"), comment(unit, "kept")],
        ),
    ) == [1]
    assert rows(db, "SELECT count(*) FROM unit_tags") == [(0,)]
    assert rows(db, "SELECT count(*) FROM segment_parts") == [(0,)]
    assert rows(db, "SELECT context FROM unit_comments") == [("kept",)]


def test_an_empty_batch_writes_nothing(db: psycopg.Connection[Any]) -> None:
    assert load(db, Batch([])) == [0]
    assert stored(db) == []


def test_two_staged_children_meeting_one_stored_child_fail_the_load(
    db: psycopg.Connection[Any],
) -> None:
    load(db, Batch([staged(unit_key="kept", source_text="Kept")]))
    before = stored(db)
    unit = staged(unit_key="a")
    with pytest.raises(errors.CardinalityViolation):
        load(db, Batch([unit], tags=[tag(unit, "1", tag_type="a"), tag(unit, "1", tag_type="b")]))
    assert stored(db) == before


def test_two_staged_units_meeting_one_stored_row_fail_the_load(
    db: psycopg.Connection[Any],
) -> None:
    load(db, Batch([staged(unit_key="kept")]))
    before = stored(db)
    with pytest.raises(errors.CardinalityViolation):
        load(
            db,
            Batch([staged(unit_key="new", source_text="New")]),
            Batch([staged(unit_key="a"), staged(unit_key="b", source_text="HELLO WORLD")]),
        )
    assert stored(db) == before


def _incompressible(length: int) -> str:
    rng = random.Random(7)
    return "".join(rng.choice(string.ascii_letters + string.digits) for _ in range(length))


def test_a_value_beyond_the_index_entry_limit_fails_the_whole_load(
    db: psycopg.Connection[Any],
) -> None:
    load(db, Batch([staged(unit_key="kept")]))
    before = stored(db)
    with pytest.raises(errors.ProgramLimitExceeded, match="2704"):
        load(
            db,
            Batch([staged(unit_key="new", source_text="New")]),
            Batch(
                [
                    staged(
                        unit_key="long",
                        source_text="Long",
                        placeholder_signature=_incompressible(4000),
                    )
                ]
            ),
        )
    assert stored(db) == before


def test_a_target_beyond_the_index_entry_limit_is_stored_and_merged(
    db: psycopg.Connection[Any],
) -> None:
    # The de-duplication key holds the target's digest, not the target.
    long_target = _incompressible(8000)
    assert load(db, Batch([staged(unit_key="long", target_text=long_target)])) == [1]
    assert load(db, Batch([staged(unit_key="again", target_text=long_target)])) == [1]
    (row,) = stored(db)
    assert (row["unit_key"], row["target_text"]) == ("again", long_target)


def test_count_is_the_number_of_mapped_units(db: psycopg.Connection[Any]) -> None:
    load(db, Batch([staged(unit_key="a"), staged(unit_key="u", source_text="U", target_text=None)]))
    batch: Sequence[dict[str, Any]] = [
        staged(unit_key="a"),  # merged by the upsert
        staged(unit_key="u", source_text="U", target_text=None),  # updated in place
        staged(unit_key="n", source_text="New"),  # inserted
        staged(unit_key="m", source_text="New", target_text=None),  # inserted, untranslated
    ]
    assert load(db, Batch(list(batch))) == [4]
    assert len(stored(db)) == 4
