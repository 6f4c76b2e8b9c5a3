"""The child rows of fetched unit rows, read against the real server."""

from __future__ import annotations

import re
from collections.abc import AsyncIterator, Iterator
from typing import Any

import psycopg
import pytest
from psycopg.pq import TransactionStatus
from psycopg.rows import class_row
from psycopg_pool import AsyncConnectionPool

from tests.db.reading_helpers import (
    FailurePlan,
    NotingConnection,
    Planned,
    failing_memory,
    idle_connections,
    ids_sent,
    memory_over_pool,
    nothing_handled,
    store,
)
from tests.db.row_builders import unit_fetch_row
from tests.db.schema_helpers import comment, create_schema, part, staged, tag
from vemra.db import operations, queries
from vemra.db.connection import WriterReaderPool
from vemra.db.models import UnitFetchRow
from vemra.db.operations import TranslationMemory

CHILD_QUERIES = (
    queries.FETCH_TAGS_FOR_UNITS_QUERY,
    queries.FETCH_PARTS_FOR_UNITS_QUERY,
    queries.FETCH_COMMENTS_FOR_UNITS_QUERY,
)


@pytest.fixture(params=[True, False], ids=["partitioned", "flat"])
def schema_dsn(pg_dsn: str, request: pytest.FixtureRequest) -> str:
    with psycopg.connect(pg_dsn) as conn:
        create_schema(conn, bool(request.param))
    return pg_dsn


@pytest.fixture
def seeded(schema_dsn: str) -> Iterator[str]:
    """Three units: `rich` with source and target tags, parts and two comments, `bare`
    without child rows, `noted` with one comment only."""
    rich = staged(unit_key="rich", source_text="Rich")
    bare = staged(unit_key="bare", source_text="Bare")
    noted = staged(unit_key="noted", source_text="Noted")
    with psycopg.connect(schema_dsn) as conn:
        store(
            conn,
            [rich, bare, noted],
            tags=[
                tag(rich, "t-b", is_source=False, tag_order=0),
                tag(rich, "s-z", tag_order=1),
                tag(rich, "t-a", is_source=False, tag_order=0),
                tag(rich, "s-b", tag_order=0),
                tag(rich, "s-a", tag_order=1),
            ],
            parts=[
                part(rich, 1, "target one", is_source=False),
                part(rich, 1, "source one"),
                part(rich, 0, "target zero", is_source=False),
                part(rich, 0, "source zero"),
            ],
            comments=[comment(rich, "first"), comment(rich, "second"), comment(noted, "only")],
        )
    yield schema_dsn


async def fetch_units(dsn: str) -> dict[str, UnitFetchRow]:
    async with await psycopg.AsyncConnection.connect(dsn) as conn:
        async with conn.cursor(row_factory=class_row(UnitFetchRow)) as cur:
            await cur.execute(queries.FETCH_UNITS_QUERY, ("en-US", "de-DE"))
            return {row.unit_key: row for row in await cur.fetchall()}


@pytest.fixture
async def noted_memory(seeded: str) -> AsyncIterator[tuple[TranslationMemory, AsyncConnectionPool]]:
    NotingConnection.noted = []
    async with memory_over_pool(seeded, connection_class=NotingConnection) as made:
        yield made


def child_statements() -> list[tuple[str, int]]:
    """The child queries noted so far: (which, number of ids sent)."""
    names = {
        query: name
        for query, name in zip(CHILD_QUERIES, ("tags", "parts", "comments"), strict=True)
    }
    return [(names[n.query], len(ids_sent(n.params[0]))) for n in NotingConnection.noted]


async def test_children_in_unit_order_with_repeats_sharing_lists(
    seeded: str, noted_memory: tuple[TranslationMemory, AsyncConnectionPool]
) -> None:
    memory, pool = noted_memory
    found = await fetch_units(seeded)
    units = [found["noted"], found["rich"], found["bare"], found["rich"]]
    result = await memory._children_for_units(units, True)
    assert [item.unit for item in result] == units
    noted_record, rich, bare, rich_again = result
    assert [(row.tag_id, row.is_source) for row in rich.tags] == [
        ("s-b", True),
        ("s-a", True),
        ("s-z", True),
        ("t-a", False),
        ("t-b", False),
    ]
    assert [row.value for row in rich.parts] == [
        "source zero",
        "source one",
        "target zero",
        "target one",
    ]
    assert sorted(row.context for row in rich.comments) == ["first", "second"]
    assert {row.unit_id for row in rich.tags + rich.parts + rich.comments} == {found["rich"].id}
    assert (rich_again.tags, rich_again.parts, rich_again.comments) == (
        rich.tags,
        rich.parts,
        rich.comments,
    )
    assert rich_again.tags is rich.tags and rich_again.comments is rich.comments
    assert (bare.tags, bare.parts, bare.comments) == ([], [], [])
    assert ([c.context for c in noted_record.comments], noted_record.tags) == (["only"], [])
    # One statement per child table, every id sent, repeats included, as one uuid[] array.
    assert child_statements() == [("tags", 4), ("parts", 4), ("comments", 4)]
    (sent,) = NotingConnection.noted[0].params
    assert ids_sent(sent) == [unit.id for unit in units]
    assert all(n.cursor_name == "" for n in NotingConnection.noted)
    assert idle_connections(pool) == (2, 2)


async def test_without_tags_only_comments_are_read(
    seeded: str, noted_memory: tuple[TranslationMemory, AsyncConnectionPool]
) -> None:
    memory, _ = noted_memory
    found = await fetch_units(seeded)
    result = await memory._children_for_units([found["rich"]], False)
    assert (result[0].tags, result[0].parts) == ([], [])
    assert len(result[0].comments) == 2
    assert child_statements() == [("comments", 1)]


async def test_empty_list_returns_at_once_without_a_connection(schema_dsn: str) -> None:
    untouchable: Any = object()
    async with memory_over_pool(schema_dsn, size=1) as (memory, pool):
        plan = FailurePlan(fail={"connection entry": 1})
        failing = failing_memory(pool, plan)
        assert await failing._children_for_units([], True) == []
        assert await memory._children_for_units([], True, untouchable) == []
        assert plan.calls == {}


@pytest.mark.parametrize("include_tags", [True, False])
async def test_on_a_given_connection_it_stays_open_in_its_transaction(
    seeded: str,
    noted_memory: tuple[TranslationMemory, AsyncConnectionPool],
    include_tags: bool,
) -> None:
    memory, _ = noted_memory
    found = await fetch_units(seeded)
    async with await NotingConnection.connect(seeded) as conn:
        await conn.execute("SELECT 1")
        NotingConnection.noted = []
        result = await memory._children_for_units_on_connection([], include_tags, conn)
        assert result == []
        expected = (
            [("tags", 0), ("parts", 0), ("comments", 0)] if include_tags else [("comments", 0)]
        )
        assert child_statements() == expected
        given = await memory._children_for_units([found["noted"]], include_tags, conn)
        assert [c.context for c in given[0].comments] == ["only"]
        assert not conn.closed
        assert conn.info.transaction_status == TransactionStatus.INTRANS


async def test_child_fetch_failure_gives_the_connection_back(seeded: str) -> None:
    found = await fetch_units(seeded)
    async with memory_over_pool(seeded, size=1) as (_, pool):
        for failing_call in (1, 2, 3):
            plan = FailurePlan(fail={"child execute": failing_call})
            with pytest.raises(Planned):
                await failing_memory(pool, plan)._children_for_units([found["rich"]], True)
            assert plan.calls["child execute"] == failing_call
            assert idle_connections(pool) == (1, 1) and nothing_handled()


async def test_bad_id_is_the_servers_error_and_the_connection_goes_back(schema_dsn: str) -> None:
    async with memory_over_pool(schema_dsn, size=1) as (memory, pool):
        with pytest.raises(psycopg.errors.InvalidTextRepresentation):
            await memory._children_for_units([unit_fetch_row(id="not-a-uuid")], True)
        assert idle_connections(pool) == (1, 1) and nothing_handled()


@pytest.mark.compiled
async def test_an_element_of_another_type_is_refused_before_any_query(schema_dsn: str) -> None:
    NotingConnection.noted = []
    async with memory_over_pool(schema_dsn, size=1, connection_class=NotingConnection) as (
        memory,
        pool,
    ):
        units: Any = [unit_fetch_row(id="00000000-0000-0000-0000-000000000001"), "row"]
        with pytest.raises(
            TypeError, match="^vemra.db.models.UnitFetchRow object expected; got str$"
        ):
            await memory._children_for_units(units, True)
        assert NotingConnection.noted == []
        assert idle_connections(pool) == (1, 1)


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("arguments", "message"),
    [
        (((), True), "list object expected; got tuple"),
        (({}, True), "list object expected; got dict"),
        (([], 1), "bool object expected; got int"),
        (([], None), "bool object expected; got None"),
    ],
)
@pytest.mark.parametrize("method", ["_children_for_units", "_children_for_units_on_connection"])
def test_argument_types_at_the_call(arguments: tuple[Any, ...], message: str, method: str) -> None:
    # No pool is used: the call is refused before a coroutine exists.
    unused: Any = object()
    memory = TranslationMemory(WriterReaderPool(unused, unused), False)
    # The compiled check names a tuple with its item types: "tuple[...]".
    with pytest.raises(TypeError, match=f"^{re.escape(message)}($|\\[)"):
        getattr(memory, method)(*arguments, None)


# ---------------------------------------------------------------------------------------------
# The ids of a child read as one uuid[] parameter

_ID = "0b7e3c1a-5d2f-4e8b-9a61-3f0c2d4e5a6b"


@pytest.mark.parametrize(
    ("ids", "as_literal"),
    [
        ([], True),
        ([_ID], True),
        ([_ID, _ID.upper(), "00000000-0000-0000-0000-000000000000"], True),
        ([_ID, _ID[:-1]], False),
        ([_ID, "0b7e3c1a5d2f4e8b9a613f0c2d4e5a6b"], False),
        ([_ID[:8] + "," + _ID[9:]], False),
        (["{" + _ID[1:]], False),
        ([_ID[:-1] + "}"], False),
        (['"' + _ID[1:]], False),
        (["\\" + _ID[1:]], False),
        ([" " + _ID[1:]], False),
        ([_ID[:-1] + "\t"], False),
        ([_ID[:-1] + "\n"], False),
        (["NULL" + " " * 32], False),
    ],
)
def test_child_ids_go_as_one_literal_only_when_the_server_reads_it_back_as_the_ids(
    pg_dsn: str, ids: list[str], as_literal: bool
) -> None:
    parameter = operations._uuid_array_parameter(ids)
    assert isinstance(parameter, str) == as_literal
    if not as_literal:
        assert parameter is ids
        return
    with psycopg.connect(pg_dsn) as conn:
        row = conn.execute(
            "SELECT %s::uuid[]::text[] = %s::uuid[]::text[], cardinality(%s::uuid[])",
            (parameter, ids, parameter),
        ).fetchone()
    assert row == (True, len(ids))
