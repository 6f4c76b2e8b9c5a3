"""The unit, child and tag-signature fetches, and units read back through the codec."""

from __future__ import annotations

from collections.abc import Iterator
from datetime import UTC, datetime, timedelta
from typing import Any

import psycopg
import pytest
from psycopg.rows import class_row

from tests.db.schema_helpers import (
    Batch,
    comment,
    create_schema,
    insert_unit,
    load,
    new_id,
    part,
    serialized_batch,
    staged,
    tag,
)
from vemra.data.structure import (
    AdjacentContext,
    BaseStructure,
    CodePart,
    Comment,
    Data,
    Meta,
    Plural,
    PluralCategory,
    Tags,
    TextPart,
    TranslationStatus,
)
from vemra.data.tag_types import TieData, TieType
from vemra.db import queries
from vemra.db.matching import tag_rows_signature
from vemra.db.models import (
    CommentFetchRow,
    PartFetchRow,
    TagFetchRow,
    UnitFetchRow,
    UnitWithChildren,
)
from vemra.db.serialization import deserialize_unit, iter_serialized_units

_EARLY = datetime(2024, 1, 1, tzinfo=UTC)


def _at(hours: int) -> datetime:
    return _EARLY + timedelta(hours=hours)


@pytest.fixture(params=[True, False], ids=["partitioned", "flat"])
def db(pg_dsn: str, request: pytest.FixtureRequest) -> Iterator[psycopg.Connection[Any]]:
    with psycopg.connect(pg_dsn) as conn:
        create_schema(conn, bool(request.param))
        yield conn


def units(conn: psycopg.Connection[Any], query: str, params: tuple[Any, ...]) -> list[UnitFetchRow]:
    with conn.cursor(row_factory=class_row(UnitFetchRow)) as cur:
        found = cur.execute(query, params).fetchall()
    conn.rollback()
    return found


def by_key(conn: psycopg.Connection[Any], key: str, source: str, target: str) -> str | None:
    found = units(conn, queries.FETCH_UNIT_BY_KEY_QUERY, (key, source, source, target, target))
    assert len(found) <= 1
    return found[0].target_text if found else None


def test_unit_by_key_is_the_newest_row_of_the_wanted_locales(
    db: psycopg.Connection[Any],
) -> None:
    insert_unit(db, unit_key="k", target_text="en-de", updated_at=_at(1))
    insert_unit(db, unit_key="k", target_text="en-fr", target_locale="fr-FR", updated_at=_at(2))
    insert_unit(db, unit_key="k", target_text="gb-de", source_locale="en-GB", updated_at=_at(3))
    insert_unit(db, unit_key="other", target_text="newest", updated_at=_at(9))
    db.commit()
    assert by_key(db, "k", "", "") == "gb-de"
    assert by_key(db, "k", "en-US", "") == "en-fr"
    assert by_key(db, "k", "", "de-DE") == "gb-de"
    assert by_key(db, "k", "en-US", "de-DE") == "en-de"
    assert by_key(db, "k", "en-GB", "fr-FR") is None
    assert by_key(db, "missing", "", "") is None


def test_unit_by_key_breaks_a_tie_in_time_by_id(db: psycopg.Connection[Any]) -> None:
    ids = sorted(new_id() for _ in range(3))
    for index, unit_id in enumerate(ids):
        insert_unit(db, id=unit_id, unit_key="k", target_text=f"t{index}", updated_at=_EARLY)
    db.commit()
    found = units(db, queries.FETCH_UNIT_BY_KEY_QUERY, ("k", "", "", "", ""))
    assert [row.id for row in found] == [ids[-1]]


def test_units_of_a_locale_pair_come_by_key_newest_last(db: psycopg.Connection[Any]) -> None:
    # A unit loaded untranslated and later translated keeps both rows.
    insert_unit(db, unit_key="b", target_text="b")
    insert_unit(db, unit_key="a", target_text="a new", updated_at=_at(5))
    insert_unit(db, unit_key="a", target_text=None, status="new", updated_at=_at(1))
    insert_unit(db, unit_key="a", target_text="elsewhere", target_locale="fr-FR")
    insert_unit(db, unit_key="a", target_text="elsewhere", source_locale="en-GB")
    db.commit()
    found = units(db, queries.FETCH_UNITS_QUERY, ("en-US", "de-DE"))
    assert [(row.unit_key, row.target_text) for row in found] == [
        ("a", None),
        ("a", "a new"),
        ("b", "b"),
    ]
    # The bilingual document keeps the last row of each key.
    assert {row.unit_key: row.target_text for row in found} == {"a": "a new", "b": "b"}


def test_units_of_a_source_locale_come_grouped_by_unit(db: psycopg.Connection[Any]) -> None:
    made = [
        ("b", "Hello", "", "de-DE", "b"),
        ("a", "Hello", "", "fr-FR", "a fr"),
        ("a", "Hello", "", "de-DE", "a de"),
        ("a", "Hello", "", "de-DE", None),
        ("a", "Hello", "Before", "de-DE", "a ctx"),
        ("a", "Bye", "", "ja-JP", "a bye"),
    ]
    for key, source, previous, locale, target in made:
        insert_unit(
            db,
            unit_key=key,
            source_text=source,
            previous_source=previous,
            target_locale=locale,
            target_text=target,
        )
    insert_unit(db, unit_key="a", target_text="gb", source_locale="en-GB")
    db.commit()
    found = units(db, queries.FETCH_UNITS_BY_SOURCE_QUERY, ("en-US",))
    assert [row.target_text for row in found] == [
        "a bye", None, "a de", "a fr", "a ctx", "b"
    ]
    chosen = units(
        db, queries.FETCH_UNITS_BY_SOURCE_TARGETS_QUERY, ("en-US", ["fr-FR", "ja-JP"])
    )
    assert [row.target_text for row in chosen] == ["a bye", "a fr"]
    assert units(db, queries.FETCH_UNITS_BY_SOURCE_TARGETS_QUERY, ("en-US", [])) == []


def test_unit_rows_carry_every_record_field(db: psycopg.Connection[Any]) -> None:
    unit_id = insert_unit(
        db,
        unit_key="k",
        usage_count=3,
        plural_variant="other",
        plural_count=2,
        plural_category="other",
        project="p",
        domain="d",
        extensions={"a": "b"},
        previous_source="P",
        next_source="N",
    )
    db.commit()
    for query, params in [
        (queries.FETCH_UNIT_BY_KEY_QUERY, ("k", "", "", "", "")),
        (queries.FETCH_UNITS_QUERY, ("en-US", "de-DE")),
        (queries.FETCH_UNITS_BY_SOURCE_QUERY, ("en-US",)),
        (queries.FETCH_UNITS_BY_SOURCE_TARGETS_QUERY, ("en-US", ["de-DE"])),
    ]:
        assert units(db, query, params) == [
            UnitFetchRow(
                id=unit_id,
                unit_key="k",
                source_text="Hello world",
                target_text="Hallo Welt",
                source_locale="en-US",
                target_locale="de-DE",
                status="translated",
                previous_source="P",
                next_source="N",
                usage_count=3,
                plural_variant="other",
                plural_count=2,
                plural_category="other",
                extensions={"a": "b"},
                project="p",
                domain="d",
            )
        ]


def _fetch(
    conn: psycopg.Connection[Any], query: str, record: type[Any], ids: list[str]
) -> list[Any]:
    with conn.cursor(row_factory=class_row(record)) as cur:
        found = cur.execute(query, (ids,)).fetchall()
    conn.rollback()
    return found


def test_child_fetches_take_every_unit_at_once(db: psycopg.Connection[Any]) -> None:
    first = {"load_id": new_id(), "id": new_id(), "source_locale": "en-US"}
    second = {"load_id": new_id(), "id": new_id(), "source_locale": "fr-FR"}
    third = {"load_id": new_id(), "id": new_id(), "source_locale": "en-US"}
    staged_units = []
    for unit, key in ((first, "a"), (second, "b"), (third, "c")):
        staged_units.append(
            {**unit, **_staged_unit_columns(key, unit["source_locale"])}
        )
    load(
        db,
        Batch(
            staged_units,
            tags=[
                tag(first, "2", tag_order=1),
                tag(first, "1", is_source=False, tag_order=0),
                tag(first, "b", tag_order=0),
                tag(first, "a", tag_order=0),
                tag(second, "1"),
                tag(third, "1"),
            ],
            parts=[
                part(first, 1, "x", is_source=False),
                part(first, 1, "world"),
                part(first, 0, "Hello "),
                part(second, 0, "Bonjour"),
            ],
            comments=[comment(first, "c1"), comment(first, "c2"), comment(second, "c3")],
        ),
    )
    wanted = [first["id"], second["id"]]
    found_tags = _fetch(db, queries.FETCH_TAGS_FOR_UNITS_QUERY, TagFetchRow, wanted)
    order = sorted(wanted)
    assert [(row.unit_id, row.is_source, row.tag_id) for row in found_tags] == [
        row
        for unit_id in order
        for row in (
            [
                (first["id"], True, "a"),
                (first["id"], True, "b"),
                (first["id"], True, "2"),
                (first["id"], False, "1"),
            ]
            if unit_id == first["id"]
            else [(second["id"], True, "1")]
        )
    ]
    assert {row.source_locale for row in found_tags if row.unit_id == second["id"]} == {"fr-FR"}
    found_parts = _fetch(db, queries.FETCH_PARTS_FOR_UNITS_QUERY, PartFetchRow, wanted)
    assert [(r.unit_id, r.is_source, r.position, r.value) for r in found_parts] == sorted(
        [
            (first["id"], True, 0, "Hello "),
            (first["id"], True, 1, "world"),
            (first["id"], False, 1, "x"),
            (second["id"], True, 0, "Bonjour"),
        ],
        key=lambda r: (r[0], not r[1], r[2]),
    )
    found_comments = _fetch(db, queries.FETCH_COMMENTS_FOR_UNITS_QUERY, CommentFetchRow, wanted)
    assert sorted((r.unit_id, r.context) for r in found_comments) == sorted(
        [(first["id"], "c1"), (first["id"], "c2"), (second["id"], "c3")]
    )
    assert [r.unit_id for r in found_comments] == sorted(r.unit_id for r in found_comments)
    for query, record in (
        (queries.FETCH_TAGS_FOR_UNITS_QUERY, TagFetchRow),
        (queries.FETCH_PARTS_FOR_UNITS_QUERY, PartFetchRow),
        (queries.FETCH_COMMENTS_FOR_UNITS_QUERY, CommentFetchRow),
    ):
        assert _fetch(db, query, record, []) == []


def _staged_unit_columns(key: str, locale: str) -> dict[str, Any]:
    row = staged(unit_key=key, source_locale=locale, source_text="Source " + key)
    row.pop("load_id")
    row.pop("id")
    return row


def test_tag_signatures_of_source_tags_in_one_locale(db: psycopg.Connection[Any]) -> None:
    first = {"load_id": new_id(), "id": new_id(), "source_locale": "en-US"}
    second = {"load_id": new_id(), "id": new_id(), "source_locale": "en-US"}
    other = {"load_id": new_id(), "id": new_id(), "source_locale": "fr-FR"}
    load(
        db,
        Batch(
            [
                {**first, **_staged_unit_columns("a", "en-US")},
                {**second, **_staged_unit_columns("b", "en-US")},
                {**other, **_staged_unit_columns("c", "fr-FR")},
            ],
            tags=[
                tag(first, "2", tag_type="b.close", tag_order=1, pair_id="p1"),
                tag(first, "1", tag_type="b.open", tag_order=0, pair_id="p1"),
                tag(first, "3", tag_type="x.standalone", tag_order=1),
                tag(first, "9", is_source=False, tag_type="i.open"),
                tag(second, "1", tag_type="br.standalone"),
                tag(other, "1", tag_type="b.open"),
            ],
        ),
    )
    ids = [first["id"], second["id"], other["id"], new_id()]
    found = db.execute(queries.FETCH_TAG_SIGNATURES_QUERY, (ids, "en-US")).fetchall()
    db.rollback()
    grouped: dict[str, list[tuple[str, str]]] = {}
    for unit_id, tag_type, pair_id in found:
        grouped.setdefault(unit_id, []).append((tag_type, pair_id))
    assert [unit_id for unit_id, _, _ in found] == sorted(unit_id for unit_id, _, _ in found)
    assert {unit_id: tag_rows_signature(pairs) for unit_id, pairs in grouped.items()} == {
        first["id"]: (("b.open", "p1"), ("b.close", "p1"), ("x.standalone", None)),
        second["id"]: (("br.standalone", None),),
    }


def _read_back(conn: psycopg.Connection[Any], key: str) -> Data:
    (row,) = units(conn, queries.FETCH_UNIT_BY_KEY_QUERY, (key, "", "", "", ""))
    ids = [row.id]
    children = UnitWithChildren(
        unit=row,
        tags=_fetch(conn, queries.FETCH_TAGS_FOR_UNITS_QUERY, TagFetchRow, ids),
        parts=_fetch(conn, queries.FETCH_PARTS_FOR_UNITS_QUERY, PartFetchRow, ids),
        comments=_fetch(conn, queries.FETCH_COMMENTS_FOR_UNITS_QUERY, CommentFetchRow, ids),
    )
    found_key, data = deserialize_unit(children)
    assert found_key == key
    return data


def _document(key: str, data: Data) -> BaseStructure:
    return BaseStructure(source_locale="en-US", target_locale="de-DE", data={key: data})


def test_a_unit_loaded_again_without_payloads_reads_back_without_them(
    db: psycopg.Connection[Any],
) -> None:
    bold = TieData("1", TieType.B_OPEN, {}, "", 0, 0, None, None, "")
    rich = Data(
        "Hello world",
        target="Hallo Welt",
        plural=Plural(variant="other", count=2, category=PluralCategory.OTHER),
        tags=Tags({"1": bold}, {}, [CodePart("1"), TextPart("Hello world")], []),
        meta=Meta(usage_count=4, created="2024-01-01"),
        status=TranslationStatus.TRANSLATED,
        comments=[Comment(context="note")],
        previous_context=AdjacentContext(unit_id="prev"),
        extensions={"own": "kept", "replaced": "old"},
    )
    load(db, serialized_batch(iter_serialized_units(_document("a", rich))))
    first = _read_back(db, "a")
    assert first.plural is not None and first.meta.created == "2024-01-01"
    assert first.previous_context is not None and first.tags is not None
    plain = Data(
        "Hello world",
        target="Hallo Welt",
        status=TranslationStatus.REVIEWED,
        extensions={"replaced": "new"},
    )
    load(db, serialized_batch(iter_serialized_units(_document("a", plain))))
    again = _read_back(db, "a")
    assert again.plural is None
    assert again.meta == Meta(usage_count=5)
    assert again.previous_context is None
    assert again.tags is None
    assert again.comments == []
    assert again.status is TranslationStatus.REVIEWED
    assert again.extensions == {"own": "kept", "replaced": "new"}
