"""Loading documents into the real server: stored columns and children, the merge, partitions,
all or nothing on every failure, and the letters the two lower-casings disagree on."""

from __future__ import annotations

import asyncio
import dataclasses
import logging
from collections.abc import AsyncIterator, Iterator
from typing import Any

import psycopg
import psycopg_pool
import pytest
from psycopg.rows import dict_row

from tests.db.schema_helpers import stored
from tests.fix_db import LogRecorder
from vemra.data.structure import (
    AdjacentContext,
    BaseStructure,
    CodePart,
    Comment,
    Data,
    Meta,
    Origin,
    Plural,
    PluralCategory,
    StreamingStructure,
    Tags,
    TargetData,
    TargetTags,
    TextPart,
    TranslationStatus,
)
from vemra.data.tag_types import TieData, TieType
from vemra.db.connection import connect
from vemra.db.operations import TranslationMemory, _serialized_unit_bytes
from vemra.db.schema import partition_name_for_locale
from vemra.db.serialization import iter_serialized_units

BATCH_SIZES = [1, 2, 7, 5000]


@pytest.fixture(params=[True, False], ids=["partitioned", "flat"])
def partitioned(request: pytest.FixtureRequest) -> bool:
    return bool(request.param)


@pytest.fixture
async def memory(pg_dsn: str, partitioned: bool) -> AsyncIterator[TranslationMemory]:
    tm = await connect(pg_dsn, pool_size=1, min_size=1, timeout=10.0)
    try:
        await tm.setup(partitioned=partitioned)
        yield tm
    finally:
        await tm.close()


@pytest.fixture
def admin(pg_dsn: str) -> Iterator[psycopg.Connection[Any]]:
    with psycopg.connect(pg_dsn, autocommit=True) as conn:
        yield conn


def bold(order: int) -> TieData:
    return TieData("1", TieType.B_OPEN, {"class": "em"}, "x=1", 5, order, "p1", "b", "<b>")


def rich_document() -> BaseStructure:
    """Units of every kind a load stores, none repeating another."""
    tags = Tags(
        {"1": bold(0), "2": TieData("2", TieType.B_CLOSE, {}, "", 9, 1, "p1", "b", "")},
        {},
        [TextPart("Open "), CodePart("1"), TextPart("it"), CodePart("2")],
        [],
    )
    data = {
        "menu.open": Data(
            "Open <b>it</b>",
            targets={
                "de-DE": TargetData(
                    "Öffne <b>es</b>",
                    TranslationStatus.REVIEWED,
                    TargetTags({"1": bold(0)}, [TextPart("Öffne "), CodePart("1")]),
                ),
                "fr-FR": TargetData("Ouvre-le", TranslationStatus.TRANSLATED),
            },
            tags=tags,
            meta=Meta(usage_count=4, created="2024-01-01"),
            status=TranslationStatus.TRANSLATED,
            comments=[
                Comment("Menu entry", "2024-01-02", Origin("tms", "Proj", "ann"), "ck"),
                Comment("Second note"),
            ],
            previous_context=AdjacentContext("menu.file", "File"),
            next_context=AdjacentContext(source="Close"),
            extensions={"screen": "main"},
        ),
        "untranslated": Data("Nothing yet", status=TranslationStatus.NEW),
        "files": Data(
            "Delete %d files from {folder}?",
            "%d Dateien aus {folder} löschen?",
            plural=Plural("%d files", 2, PluralCategory.OTHER),
            status=TranslationStatus.TRANSLATED,
        ),
        "escapes": Data(
            "Tab\there, line\nbreak, back\\slash, 'quote' \"double\" \U0001f600",
            "Tab\tda \\ é",
            comments=[Comment("ctx\twith\ttabs\\", extensions={"k": "ü\\"})],
            extensions={"nested": "{\"a\": 1}", "project": "ignored"},
        ),
        "empty": Data("", ""),
    }
    return BaseStructure("en-US", "de-DE", data, target_locales=("de-DE", "fr-FR"))


def expected_units(document: Any, project: str = "", domain: str = "") -> list[dict[str, Any]]:
    rows = []
    for record in iter_serialized_units(document, project=project, domain=domain):
        values = {f.name: getattr(record.unit, f.name) for f in dataclasses.fields(record.unit)}
        del values["load_id"], values["id"]
        rows.append(values)
    return sorted(rows, key=lambda row: (row["unit_key"], row["target_locale"]))


def expected_children(document: Any) -> dict[tuple[str, str], dict[str, list[Any]]]:
    found: dict[tuple[str, str], dict[str, list[Any]]] = {}
    for record in iter_serialized_units(document):
        def plain(rows: list[Any]) -> list[tuple[Any, ...]]:
            return sorted(
                tuple(getattr(row, f.name) for f in dataclasses.fields(row) if f.name != "load_id")
                for row in rows
            )

        found[(record.unit.unit_key, record.unit.target_locale)] = {
            "tags": plain(record.tags),
            "parts": plain(record.parts),
            "comments": plain(record.comments),
        }
    return found


UNIT_SELECT = (
    "SELECT id::text, unit_key, source_text, target_text, source_locale, target_locale, status, "
    "previous_source, next_source, project, domain, usage_count, plural_variant, plural_count, "
    "plural_category, extensions, source_match_text, placeholder_signature, "
    "placeholder_index_version FROM translation_units ORDER BY unit_key, target_locale"
)


def stored_units(admin: psycopg.Connection[Any]) -> list[dict[str, Any]]:
    with admin.cursor(row_factory=dict_row) as cur:
        return cur.execute(UNIT_SELECT).fetchall()


def stored_children(admin: psycopg.Connection[Any]) -> dict[tuple[str, str], dict[str, list[Any]]]:
    found: dict[tuple[str, str], dict[str, list[Any]]] = {}
    for unit in stored_units(admin):
        unit_id = unit["id"]
        found[(unit["unit_key"], unit["target_locale"])] = {
            "tags": sorted(admin.execute(
                "SELECT source_locale, tag_id, tag_type, position, tag_order, attribute_data, "
                "pair_id, original_name, original_text, attributes, is_source FROM unit_tags "
                "WHERE unit_id = %s", [unit_id]).fetchall()),
            "parts": sorted(admin.execute(
                "SELECT source_locale, is_source, position, part_type, value FROM segment_parts "
                "WHERE unit_id = %s", [unit_id]).fetchall()),
            "comments": sorted(admin.execute(
                "SELECT source_locale, context, timestamp, context_key, system, project, "
                "creator_id, extensions FROM unit_comments WHERE unit_id = %s",
                [unit_id]).fetchall()),
        }  # fmt: skip
    return found


def flush_sizes(total: int, batch_size: int) -> list[int]:
    return [min(batch_size, total - start) for start in range(0, total, batch_size)]


@pytest.mark.parametrize("batch_size", BATCH_SIZES)
async def test_every_column_and_child_lands_where_it_belongs(
    memory: TranslationMemory,
    admin: psycopg.Connection[Any],
    partitioned: bool,
    batch_size: int,
    vemra_log: LogRecorder,
) -> None:
    document = rich_document()
    stats = await memory.load(
        document, batch_size=batch_size, project="Web", domain="ui", progress=False
    )
    assert (stats.units_read, stats.units_written) == (6, 6)
    assert stats.seconds > 0
    found = stored_units(admin)
    assert [{k: v for k, v in row.items() if k != "id"} for row in found] == expected_units(
        document, project="Web", domain="ui"
    )
    assert stored_children(admin) == expected_children(document)
    lines = [line for line in vemra_log.lines() if not line[1].startswith("Closing")]
    name = partition_name_for_locale("en-US")
    assert lines[0] == ("INFO", "Loading data (source_locale=en-US, target_locale=de-DE)")
    assert lines[1:-1] == (
        [("DEBUG", f"Ensuring partition {name} for source_locale=en-US")] if partitioned else []
    ) + [("DEBUG", f"Flushing batch of {size} units") for size in flush_sizes(6, batch_size)]
    assert lines[-1] == ("INFO", f"Loaded 6 units (6 written) in {stats.seconds:.2f}s")
    # The document is left as it was and loads again, merging into the same rows.
    again = await memory.load(document, batch_size=batch_size, progress=False)
    assert (again.units_read, again.units_written) == (6, 6)
    assert [row["id"] for row in stored_units(admin)] == [row["id"] for row in found]


@pytest.mark.parametrize("batch_size", BATCH_SIZES)
async def test_a_streaming_document_is_loaded_once_and_closed(
    memory: TranslationMemory, admin: psycopg.Connection[Any], batch_size: int
) -> None:
    closed: list[bool] = []

    def items() -> Iterator[tuple[str, Data]]:
        try:
            for number in range(9):
                yield f"u{number}", Data(f"Text {number}", f"Text {number} de")
        finally:
            closed.append(True)

    stats = await memory.load(
        StreamingStructure("en", "de", items()), batch_size=batch_size, progress=True
    )
    assert (stats.units_read, stats.units_written, closed) == (9, 9, [True])
    assert len(stored_units(admin)) == 9


# ---------------------------------------------------------------------------------------------
# The merge


def single(key: str, source: str, target: str | None, **options: Any) -> BaseStructure:
    return BaseStructure("en", "de", {key: Data(source, target, **options)})


def many(*units: tuple[str, str, str | None], **options: Any) -> BaseStructure:
    """Units in order; a repeated key gets a suffix so the dictionary keeps them all."""
    data: dict[str, Data] = {}
    for index, (key, source, target) in enumerate(units):
        data[key if key not in data else f"{key}#{index}"] = Data(source, target, **options)
    return BaseStructure("en", "de", data)


async def test_a_translated_unit_loaded_again_is_merged(
    memory: TranslationMemory, admin: psycopg.Connection[Any]
) -> None:
    first = single(
        "k1", "Hello", "Hallo", meta=Meta(usage_count=5), extensions={"a": "1", "b": "1"},
        comments=[Comment("old")], tags=Tags({"1": bold(0)}, {}, [CodePart("1")], []),
    )  # fmt: skip
    await memory.load(first, progress=False)
    (before,) = stored_units(admin)
    second = single("k2", "HELLO", "Hallo", meta=Meta(usage_count=2), extensions={"b": "2"})
    stats = await memory.load(second, progress=False)
    assert (stats.units_read, stats.units_written) == (1, 1)
    (after,) = stored_units(admin)
    assert after["id"] == before["id"]
    assert (after["unit_key"], after["source_text"], after["usage_count"]) == ("k2", "HELLO", 6)
    assert after["extensions"]["a"] == "1" and after["extensions"]["b"] == "2"
    # The children are those of the second load: none.
    assert stored_children(admin)[("k2", "de")] == {"tags": [], "parts": [], "comments": []}
    third = single("k3", "hello", "Hallo", comments=[Comment("new")],
                   tags=Tags({"7": bold(2)}, {}, [], []))  # fmt: skip
    await memory.load(third, progress=False)
    children = stored_children(admin)[("k3", "de")]
    assert [row[1] for row in children["comments"]] == ["new"]
    assert [(row[1], row[4]) for row in children["tags"]] == [("7", 2)]
    assert [row["usage_count"] for row in stored_units(admin)] == [7]


@pytest.mark.parametrize(
    ("batch_size", "written", "source", "usage"),
    [
        # In one batch the first record of a key wins and the second is dropped.
        (2, 1, "Hello", 3),
        # Across batches both are merged: the last one's text stays, its count is raised.
        (1, 2, "HELLO", 8),
    ],
)
async def test_repeats_within_and_across_batches(
    memory: TranslationMemory,
    admin: psycopg.Connection[Any],
    batch_size: int,
    written: int,
    source: str,
    usage: int,
) -> None:
    data = {
        "a": Data("Hello", "Hallo", meta=Meta(usage_count=3)),
        "b": Data("HELLO", "Hallo", meta=Meta(usage_count=7)),
    }
    stats = await memory.load(BaseStructure("en", "de", data), batch_size=batch_size, progress=False)
    assert (stats.units_read, stats.units_written) == (2, written)
    (row,) = stored_units(admin)
    assert (row["source_text"], row["usage_count"]) == (source, usage)


async def test_targets_that_differ_in_case_are_two_rows(
    memory: TranslationMemory, admin: psycopg.Connection[Any]
) -> None:
    stats = await memory.load(many(("a", "Hello", "Hallo"), ("b", "Hello", "hallo")), progress=False)
    assert (stats.units_read, stats.units_written) == (2, 2)
    assert sorted(row["target_text"] for row in stored_units(admin)) == ["Hallo", "hallo"]


@pytest.mark.parametrize("batch_size", [1, 5000])
async def test_untranslated_units_reload_by_their_key(
    memory: TranslationMemory, admin: psycopg.Connection[Any], batch_size: int
) -> None:
    await memory.load(single("k", "Save file", None, meta=Meta(usage_count=1)), progress=False)
    (first,) = stored_units(admin)
    stats = await memory.load(
        many(("k", "SAVE FILE", None), ("other", "Save file", None)),
        batch_size=batch_size,
        progress=False,
    )
    assert (stats.units_read, stats.units_written) == (2, 2)
    rows = stored_units(admin)
    assert [(row["unit_key"], row["source_text"]) for row in rows] == [
        ("k", "Save file"), ("other", "Save file"),
    ]  # fmt: skip
    assert rows[0]["id"] == first["id"] and rows[0]["usage_count"] == 2


@pytest.mark.parametrize("batch_size", [1, 5000])
async def test_untranslated_units_under_two_keys_in_one_batch(
    memory: TranslationMemory, admin: psycopg.Connection[Any], batch_size: int
) -> None:
    stats = await memory.load(
        many(("a", "Same text", None), ("b", "same TEXT", None)), batch_size=batch_size,
        progress=False,
    )  # fmt: skip
    assert (stats.units_read, stats.units_written) == (2, 2)
    assert [row["unit_key"] for row in stored_units(admin)] == ["a", "b"]


# ---------------------------------------------------------------------------------------------
# Partitions


def partitions(admin: psycopg.Connection[Any]) -> dict[str, str]:
    """Partition name -> its bound, for every partition of the unit table."""
    return dict(
        admin.execute(
            "SELECT c.relname, pg_get_expr(c.relpartbound, c.oid) FROM pg_inherits AS i "
            "JOIN pg_class AS c ON c.oid = i.inhrelid "
            "WHERE i.inhparent = 'translation_units'::regclass"
        ).fetchall()
    )


def partition_entries(admin: psycopg.Connection[Any]) -> dict[str, str]:
    return dict(
        admin.execute("SELECT key, value FROM _vemra_meta WHERE key LIKE 'partition:%'").fetchall()
    )


@pytest.mark.parametrize("partitioned", [True], ids=["partitioned"])
async def test_each_source_locale_gets_its_partition(
    memory: TranslationMemory, admin: psycopg.Connection[Any]
) -> None:
    locales = ["en-US", "en_us", "it's\\x", ""]
    for locale in locales:
        await memory.load(BaseStructure(locale, "de", {"k": Data("Hi", "Hallo")}), progress=False)
    names = {locale: partition_name_for_locale(locale) for locale in locales}
    assert partitions(admin) == {
        "tu_default": "DEFAULT",
        names["en-US"]: "FOR VALUES IN ('en-US')",
        names["en_us"]: "FOR VALUES IN ('en_us')",
        names["it's\\x"]: "FOR VALUES IN ('it''s\\x')",
        names[""]: "FOR VALUES IN ('')",
    }
    assert names[""].startswith("tu_empty_")
    assert partition_entries(admin) == {"partition:" + locale: names[locale] for locale in locales}
    placed = admin.execute(
        "SELECT source_locale, tableoid::regclass::text FROM translation_units"
    ).fetchall()
    assert sorted(placed) == sorted((locale, names[locale]) for locale in locales)
    # A locale whose partition exists: the load goes on and nothing changes.
    before = (partitions(admin), partition_entries(admin))
    await memory.load(BaseStructure("en-US", "fr", {"k": Data("Hi", "Salut")}), progress=False)
    assert (partitions(admin), partition_entries(admin)) == before


@pytest.mark.parametrize("partitioned", [False], ids=["flat"])
async def test_a_flat_memory_has_no_partitions(
    memory: TranslationMemory, admin: psycopg.Connection[Any], vemra_log: LogRecorder
) -> None:
    await memory.load(BaseStructure("en", "de", {"k": Data("Hi", "Hallo")}), progress=False)
    assert partitions(admin) == {}
    assert partition_entries(admin) == {}
    assert not any(message.startswith("Ensuring") for _, message in vemra_log.lines())


# ---------------------------------------------------------------------------------------------
# All or nothing


class Items:
    """A streaming document's items that fail or cancel the load at one unit; notes closing."""

    def __init__(self, count: int, fail_at: int | None = None, cancel_at: int | None = None):
        self.count = count
        self.fail_at = fail_at
        self.cancel_at = cancel_at
        self.closed = False
        self.started = False

    def __iter__(self) -> Iterator[tuple[str, Data]]:
        self.started = True
        try:
            for number in range(self.count):
                if number == self.fail_at:
                    raise LookupError("the source broke")
                if number == self.cancel_at:
                    task = asyncio.current_task()
                    assert task is not None
                    task.cancel()
                yield f"u{number}", Data(f"Unit number {number}", f"Einheit {number}")
        finally:
            self.closed = True


async def assert_nothing_left(
    memory: TranslationMemory, admin: psycopg.Connection[Any], before: dict[str, Any]
) -> None:
    assert stored(admin) == before["units"]
    assert (partitions(admin), partition_entries(admin)) == (before["partitions"], before["meta"])
    stats = memory._pools.writer.get_stats()
    assert stats["pool_available"] == stats["pool_size"] == 1
    # The connection went back clean: idle, without the staging tables.
    async with memory._pools.writer.connection() as conn, conn.cursor() as cur:
        await cur.execute(
            "SELECT to_regclass('tmp_vemra_units'), to_regclass('tmp_vemra_unit_map')"
        )
        assert await cur.fetchone() == (None, None)


def snapshot(admin: psycopg.Connection[Any]) -> dict[str, Any]:
    return {"units": stored(admin), "partitions": partitions(admin), "meta": partition_entries(admin)}


async def test_a_failing_item_source_leaves_nothing(
    memory: TranslationMemory, admin: psycopg.Connection[Any], vemra_log: LogRecorder
) -> None:
    before = snapshot(admin)
    items = Items(10, fail_at=7)
    with pytest.raises(LookupError, match="the source broke"):
        await memory.load(StreamingStructure("xx-NEW", "de", iter(items)), batch_size=2)
    assert items.closed
    await assert_nothing_left(memory, admin, before)
    assert [m for _, m in vemra_log.lines(logging.DEBUG) if m.startswith("Flushing")] == [
        "Flushing batch of 2 units"
    ] * 3
    assert not any(m.startswith("Loaded") for _, m in vemra_log.lines())


async def test_a_failing_statement_leaves_nothing(
    memory: TranslationMemory, admin: psycopg.Connection[Any]
) -> None:
    await memory.load(single("kept", "Stored before", "Vorher"), progress=False)
    before = snapshot(admin)
    # A placeholder signature beyond the B-tree entry limit of the exact-match index, in batch
    # three.
    data = {f"u{n}": Data(f"Unit {n}", f"Einheit {n}") for n in range(4)}
    data["big"] = Data(" ".join(f"{{n{i}}}" for i in range(3000)), "Groß")
    with pytest.raises(psycopg.errors.ProgramLimitExceeded):
        await memory.load(BaseStructure("xx-NEW", "de", data), batch_size=2, progress=False)
    await assert_nothing_left(memory, admin, before)


@pytest.mark.parametrize(
    ("bad", "problem"),
    [
        (Data("Save\x00file", "Speichern"), "holds U+0000"),
        (Data("Save", "Speichern \ud800"), "surrogates not allowed"),
        (Data("Save \udc00", "Speichern"), "surrogates not allowed"),
        (Data("Save", "Speichern", extensions={"note": "a\x00b"}), "JSON value holds U+0000"),
        (Data("Save", "Speichern", meta=Meta(usage_count=2**31)), "beyond the 32 bits"),
        # A value the typed field does not allow, as an untyped caller can pass it.
        (Data("Save", "Speichern", extensions={"score": float("nan")}), "nan"),  # type: ignore[dict-item]
        (
            Data("Save", "Speichern", comments=[Comment(context="x", extensions={"w": "\udfff"})]),
            "surrogates not allowed",
        ),
    ],
    ids=[
        "nul",
        "surrogate",
        "source-surrogate",
        "json-nul",
        "integer",
        "nan",
        "comment-surrogate",
    ],
)
async def test_a_value_the_server_cannot_store_names_its_unit(
    memory: TranslationMemory, admin: psycopg.Connection[Any], bad: Data, problem: str
) -> None:
    before = snapshot(admin)
    data = {f"u{n}": Data(f"Unit {n}", f"Einheit {n}") for n in range(4)}
    data["menu.bad"] = bad
    message = "^translation-memory unit 'menu.bad' cannot be stored: "
    with pytest.raises(ValueError, match=message) as caught:
        await memory.load(BaseStructure("xx-NEW", "de", data), batch_size=2, progress=False)
    assert problem in str(caught.value)
    await assert_nothing_left(memory, admin, before)


@pytest.mark.parametrize(
    ("placeholder", "most"),
    [("%s", 614), ("%{}$s", 614), ("{{{}}}", 620)],
    ids=["printf", "positional", "brace"],
)
async def test_the_placeholders_a_source_holds_are_those_documented(
    memory: TranslationMemory, admin: psycopg.Connection[Any], placeholder: str, most: int
) -> None:
    def source(count: int) -> str:
        return " ".join(placeholder.format(n) for n in range(count))

    await memory.load(single("most", source(most), "Ziel"), progress=False)
    before = snapshot(admin)
    # One more and the placeholder signature is beyond the exact-match indexes' entry limit.
    with pytest.raises(psycopg.errors.ProgramLimitExceeded):
        await memory.load(single("over", source(most + 1), "Ziel"), progress=False)
    await assert_nothing_left(memory, admin, before)


@pytest.mark.parametrize(
    "key",
    [
        "_vemra_meta",
        "_vemra_plural_present",
        "_vemra_plural_extensions",
        "_vemra_previous_context",
        "_vemra_next_context",
        "_vemra_tag_original_text_presence",
    ],
)
async def test_a_reserved_extension_key_is_refused_by_name(
    memory: TranslationMemory, admin: psycopg.Connection[Any], key: str
) -> None:
    before = snapshot(admin)
    data = {
        "u0": Data("Unit", "Einheit"),
        "menu.x": Data("Save", "Speichern", extensions={"kept": "1", key: "mine"}),
    }
    with pytest.raises(ValueError) as caught:
        await memory.load(BaseStructure("xx-NEW", "de", data), progress=False)
    assert str(caught.value) == (
        f"translation-memory unit 'menu.x': extension key {key!r} is reserved for the "
        "memory's own payloads"
    )
    await assert_nothing_left(memory, admin, before)
    # A key that only looks like one is stored and read back.
    data["menu.x"] = Data("Save", "Speichern", extensions={"_vemra_mine": "1"})
    await memory.load(BaseStructure("xx-NEW", "de", data), progress=False)
    assert (await memory.unit("menu.x")).extensions == {"_vemra_mine": "1"}


async def test_cancelled_mid_flush_leaves_nothing(
    memory: TranslationMemory, admin: psycopg.Connection[Any]
) -> None:
    before = snapshot(admin)
    items = Items(10, cancel_at=5)
    with pytest.raises(asyncio.CancelledError):
        await asyncio.create_task(
            memory.load(StreamingStructure("xx-NEW", "de", iter(items)), batch_size=2)
        )
    assert items.closed
    await assert_nothing_left(memory, admin, before)


async def test_a_unit_one_byte_over_the_limit_leaves_nothing(
    memory: TranslationMemory, admin: psycopg.Connection[Any]
) -> None:
    before = snapshot(admin)
    data = {f"u{n}": Data(f"Unit {n}", f"Einheit {n}") for n in range(4)}
    data["long"] = Data("Long " * 200, "Lang " * 200)
    (record,) = list(iter_serialized_units(BaseStructure("xx-NEW", "de", {"long": data["long"]})))
    limit = _serialized_unit_bytes(record) - 1
    closed: list[bool] = []

    def source() -> Iterator[tuple[str, Data]]:
        try:
            yield from data.items()
        finally:
            closed.append(True)

    with pytest.raises(ValueError) as raised:
        await memory.load(
            StreamingStructure("xx-NEW", "de", source()),
            batch_size=1,
            max_batch_bytes=limit,
            progress=False,
        )
    assert str(raised.value) == (
        f"translation-memory unit 'long' requires {limit + 1} serialized bytes; "
        f"max_batch_bytes is {limit}"
    )
    assert closed == [True]
    await assert_nothing_left(memory, admin, before)


async def test_no_connection_in_time_leaves_the_items_untouched(pg_dsn: str) -> None:
    memory = await connect(pg_dsn, pool_size=1, min_size=1, timeout=10.0)
    try:
        await memory.setup()
        items = Items(3)
        async with memory._pools.writer.connection():
            # The pool's one connection is taken: the load waits out the pool's time limit.
            memory._pools.writer.timeout = 0.2
            with pytest.raises(psycopg_pool.PoolTimeout):
                await memory.load(StreamingStructure("en", "de", iter(items)))
        assert not items.started and not items.closed
    finally:
        await memory.close()


# ---------------------------------------------------------------------------------------------
# Letters that Python's and the server's lower-casing disagree on


@pytest.mark.parametrize(
    ("first", "second"),
    [("ΟΔΟΣ", "οδοσ"), ("İstanbul", "istanbul"), ("ΟΔΟΣ ΣΟΦΟΣ", "οδοσ σοφοσ")],
)
@pytest.mark.parametrize("batch_size", [1, 5000])
async def test_pairs_one_lower_casing_keeps_apart(
    memory: TranslationMemory,
    admin: psycopg.Connection[Any],
    first: str,
    second: str,
    batch_size: int,
) -> None:
    document = many(("a", first, "Straße"), ("b", second, "Straße"))
    stats = await memory.load(document, batch_size=batch_size, progress=False)
    # The batch's de-duplication keeps both; the constraint makes them one row.
    assert stats.units_read == 2
    assert stats.units_written == (1 if batch_size == 5000 else 2)
    (row,) = stored_units(admin)
    # In one batch the first wins; across batches the last.
    assert row["source_text"] == (first if batch_size == 5000 else second)


@pytest.mark.parametrize(("first", "second"), [("ΟΔΟΣ", "οδοσ"), ("İstanbul", "istanbul")])
async def test_untranslated_pairs_under_one_key_with_tags(
    memory: TranslationMemory, admin: psycopg.Connection[Any], first: str, second: str
) -> None:
    tags = Tags({"1": bold(0)}, {}, [CodePart("1")], [])
    await memory.load(single("k", second, None, tags=tags), progress=False)
    # Two units under the one key "k", as a streaming document may hand them out.
    pair = [("k", Data(first, tags=tags)), ("k", Data(second, tags=tags))]
    stats = await memory.load(StreamingStructure("en", "de", iter(pair)), progress=False)
    assert (stats.units_read, stats.units_written) == (2, 1)
    (row,) = stored_units(admin)
    assert row["source_text"] == second
    assert len(stored_children(admin)[("k", "de")]["tags"]) == 1
