"""The unit stream of one locale pair, read against the real server."""

from __future__ import annotations

import asyncio
from collections.abc import Iterator
from typing import Any

import psycopg
import pytest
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
    store_numbered,
)
from tests.db.schema_helpers import comment, create_schema, part, staged, tag
from vemra.data.structure import Data
from vemra.db import queries
from vemra.db.connection import WriterReaderPool
from vemra.db.operations import TranslationMemory, TranslationMemoryStream


@pytest.fixture
def schema_dsn(pg_dsn: str) -> str:
    with psycopg.connect(pg_dsn) as conn:
        create_schema(conn, True)
    return pg_dsn


@pytest.fixture
def admin(schema_dsn: str) -> Iterator[psycopg.Connection[Any]]:
    with psycopg.connect(schema_dsn) as conn:
        yield conn


def stream_of(
    memory: TranslationMemory, batch_size: int, **options: Any
) -> TranslationMemoryStream:
    return memory.stream(
        source_locale=options.pop("source_locale", "en-US"),
        target_locale=options.pop("target_locale", "de-DE"),
        batch_size=batch_size,
        **options,
    )


async def drain(stream: TranslationMemoryStream) -> list[tuple[str, Data]]:
    return [item async for item in stream]


def refills() -> list[tuple[str, int]]:
    """The statements noted since the last reset: the unit query as ("units", 0), each child
    query as (its table, the number of ids it was sent)."""
    names = {
        queries.FETCH_TAGS_FOR_UNITS_QUERY: "tags",
        queries.FETCH_PARTS_FOR_UNITS_QUERY: "parts",
        queries.FETCH_COMMENTS_FOR_UNITS_QUERY: "comments",
    }
    found: list[tuple[str, int]] = []
    for noted in NotingConnection.noted:
        if noted.query == queries.FETCH_UNITS_QUERY:
            assert noted.cursor_name == "vemra_stream"
            assert noted.params == ("en-US", "de-DE")
            found.append(("units", 0))
        else:
            assert noted.cursor_name == ""
            found.append((names[noted.query], len(ids_sent(noted.params[0]))))
    return found


@pytest.mark.parametrize(
    ("batch_size", "sizes"),
    [(10, [10, 10, 5]), (24, [24, 1]), (25, [25]), (1000, [25])],
)
async def test_refills_of_25_rows(
    admin: psycopg.Connection[Any], schema_dsn: str, batch_size: int, sizes: list[int]
) -> None:
    keys = store_numbered(admin, 25)
    NotingConnection.noted = []
    async with memory_over_pool(schema_dsn, connection_class=NotingConnection) as (memory, pool):
        stream = stream_of(memory, batch_size)
        assert NotingConnection.noted == [] and idle_connections(pool) == (2, 2)
        seen: list[str] = []
        pending: list[int] = []
        async for key, data in stream:
            seen.append(key)
            pending.append(len(stream._pending))
            assert data.source == f"Source {int(key[1:])}"
            assert [c.context for c in data.comments] == [f"note {key}"]
            assert idle_connections(pool) == (1, 2)
        assert seen == keys
        # Each refill decodes its rows at once and hands them out one by one.
        assert pending == [left for size in sizes for left in range(size - 1, -1, -1)]
        assert stream._closed and stream._connection is None and stream._cursor is None
        assert idle_connections(pool) == (2, 2)
        expected = [("units", 0)]
        for size in sizes:
            expected += [("tags", size), ("parts", size), ("comments", size)]
        assert refills() == expected


@pytest.mark.parametrize("batch_size", [1, 99, 100, 101, 250, 1000])
async def test_no_row_lost_repeated_or_out_of_order(
    admin: psycopg.Connection[Any], schema_dsn: str, batch_size: int
) -> None:
    keys = store_numbered(admin, 250)
    async with memory_over_pool(schema_dsn) as (memory, pool):
        async with stream_of(memory, batch_size, include_tags=False) as stream:
            seen = await drain(stream)
        assert [key for key, _ in seen] == keys
        assert all(data.tags is None for _, data in seen)
        assert idle_connections(pool) == (2, 2)


async def test_a_pair_without_rows_opens_closes_and_ends(
    admin: psycopg.Connection[Any], schema_dsn: str
) -> None:
    store_numbered(admin, 3)
    NotingConnection.noted = []
    async with memory_over_pool(schema_dsn, connection_class=NotingConnection) as (memory, pool):
        stream = stream_of(memory, 10, target_locale="de-de")
        with pytest.raises(StopAsyncIteration):
            await stream.__anext__()
        assert stream._closed and idle_connections(pool) == (2, 2)
        assert [n.params for n in NotingConnection.noted] == [("en-US", "de-de")]
        with pytest.raises(StopAsyncIteration):
            await stream.__anext__()
        assert len(NotingConnection.noted) == 1


@pytest.mark.parametrize("batch_size", [0, -3])
async def test_direct_construction_below_one_reads_nothing_and_closes(
    admin: psycopg.Connection[Any], schema_dsn: str, batch_size: int
) -> None:
    store_numbered(admin, 3)
    async with memory_over_pool(schema_dsn) as (memory, pool):
        stream = TranslationMemoryStream(
            memory,
            source_locale="en-US",
            target_locale="de-DE",
            include_tags=True,
            batch_size=batch_size,
        )
        assert await drain(stream) == []
        assert stream._closed and idle_connections(pool) == (2, 2)
        with pytest.raises(ValueError, match="^batch_size must be at least 1$"):
            stream_of(memory, batch_size)


async def test_close_before_use_twice_and_with_pending_pairs(
    admin: psycopg.Connection[Any], schema_dsn: str
) -> None:
    store_numbered(admin, 5)
    async with memory_over_pool(schema_dsn) as (memory, pool):
        unused = stream_of(memory, 10)
        await unused.aclose()
        assert unused._closed and unused._connection_context is None
        assert await drain(unused) == []
        assert idle_connections(pool) == (2, 2)

        stream = stream_of(memory, 10)
        key, _ = await stream.__anext__()
        assert key == "k0000" and len(stream._pending) == 4
        await stream.aclose()
        await stream.aclose()
        assert len(stream._pending) == 4
        assert await drain(stream) == []
        assert idle_connections(pool) == (2, 2)


async def test_async_with_body_that_raises(admin: psycopg.Connection[Any], schema_dsn: str) -> None:
    store_numbered(admin, 5)

    class Body(Exception):
        pass

    async with memory_over_pool(schema_dsn) as (memory, pool):
        with pytest.raises(Body):
            async with stream_of(memory, 2) as stream:
                assert (await stream.__anext__())[0] == "k0000"
                raise Body
        assert stream._closed and idle_connections(pool) == (2, 2)


async def test_units_with_tags_and_two_rows_under_one_key(
    admin: psycopg.Connection[Any], schema_dsn: str
) -> None:
    first = staged(unit_key="dup", source_text="One")
    second = staged(unit_key="dup", source_text="Two")
    tagged = staged(unit_key="a-tagged", source_text="Tagged")
    store(
        admin,
        [first, second, tagged],
        tags=[tag(tagged, "1"), tag(tagged, "2", is_source=False)],
        parts=[part(tagged, 0, "Tagged")],
        comments=[comment(second, "on two")],
    )
    async with memory_over_pool(schema_dsn) as (memory, _):
        for include_tags in (True, False):
            async with stream_of(memory, 1, include_tags=include_tags) as stream:
                seen = await drain(stream)
            assert [key for key, _ in seen] == ["a-tagged", "dup", "dup"]
            assert sorted(data.source for _, data in seen[1:]) == ["One", "Two"]
            assert [c.context for _, d in seen[1:] for c in d.comments] == ["on two"]
            tags = seen[0][1].tags
            if include_tags:
                assert tags is not None
                assert (list(tags.source_tag_map), list(tags.target_tag_map)) == (["1"], ["2"])
            else:
                assert tags is None


# ---------------------------------------------------------------------------------------------
# Failures: every connection back in the pool


async def failing_stream(
    pool: AsyncConnectionPool, plan: FailurePlan, batch_size: int = 2
) -> TranslationMemoryStream:
    return stream_of(failing_memory(pool, plan), batch_size)


@pytest.mark.parametrize("point", ["connection entry", "cursor entry", "execute", "child execute"])
async def test_failure_while_reading_leaves_the_stream_open_until_closed(
    admin: psycopg.Connection[Any], schema_dsn: str, point: str
) -> None:
    keys = store_numbered(admin, 5)
    async with memory_over_pool(schema_dsn) as (_, pool):
        plan = FailurePlan(fail={point: 1})
        stream = await failing_stream(pool, plan)
        with pytest.raises(Planned, match=point):
            await stream.__anext__()
        assert stream._closed is False and nothing_handled()
        if point == "execute":
            # The cursor is held: later calls read on it and fail as it fails.
            with pytest.raises(psycopg.Error):
                await stream.__anext__()
            assert stream._cursor is not None
        elif point == "child execute":
            # The two rows of the failed refill are dropped; the stream goes on after them.
            assert [key for key, _ in await drain(stream)] == keys[2:]
        else:
            # The failed opening is left before the next one borrows again (the test holds
            # its context, which a collection would otherwise leave too).
            failed_opening = stream._connection_context
            assert failed_opening is not None
            assert (await stream.__anext__())[0] == keys[0]
            assert idle_connections(pool) == (1, 2)
            assert [key for key, _ in await drain(stream)] == keys[1:]
        await stream.aclose()
        assert stream._closed and idle_connections(pool) == (2, 2)


async def test_cursor_exit_failure_still_gives_the_connection_back(
    admin: psycopg.Connection[Any], schema_dsn: str
) -> None:
    store_numbered(admin, 5)
    async with memory_over_pool(schema_dsn) as (_, pool):
        # Child cursors open and close first: the named cursor's exit is the first one that
        # a close makes before any refill.
        plan = FailurePlan(fail={"cursor exit": 4})
        stream = await failing_stream(pool, plan)
        assert (await stream.__anext__())[0] == "k0000"
        assert plan.calls["cursor exit"] == 3
        with pytest.raises(Planned, match="cursor exit"):
            await stream.aclose()
        assert stream._closed and stream._connection_context is None and nothing_handled()
        assert idle_connections(pool) == (2, 2)
        await stream.aclose()
        assert plan.calls["cursor exit"] == 4


async def test_opening_failures_repeated_borrow_one_connection_at_a_time(
    admin: psycopg.Connection[Any], schema_dsn: str
) -> None:
    keys = store_numbered(admin, 3)
    async with memory_over_pool(schema_dsn, size=1) as (_, pool):
        plan = FailurePlan(fail={"cursor entry": 1})
        stream = await failing_stream(pool, plan)
        with pytest.raises(Planned):
            await stream.__anext__()
        # With one connection in the pool, a second opening would wait if the first had kept
        # it; the test holds the failed opening's context, which a collection would leave too.
        failed_opening = stream._connection_context
        assert failed_opening is not None
        first = await asyncio.wait_for(stream.__anext__(), timeout=10)
        assert first[0] == keys[0] and idle_connections(pool) == (0, 1)
        await stream.aclose()
        assert idle_connections(pool) == (1, 1)


# ---------------------------------------------------------------------------------------------
# The object


def a_memory() -> TranslationMemory:
    """A memory whose pool is never used: the calls tested here touch no connection."""
    pool: Any = object()
    return TranslationMemory(WriterReaderPool(pool, pool), False)


def test_stream_builds_and_opens_nothing() -> None:
    memory = a_memory()
    stream = memory.stream(source_locale="en", target_locale="")
    assert isinstance(stream, TranslationMemoryStream)
    assert (stream._memory, stream._source_locale, stream._target_locale) == (memory, "en", "")
    assert (stream._include_tags, stream._batch_size) == (True, 1000)
    assert stream.__aiter__() is stream
    with pytest.raises(TypeError):
        memory.stream("en", "de")  # type: ignore[misc]


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("options", "message"),
    [
        ({"source_locale": None}, "str object expected; got None"),
        ({"target_locale": 1}, "str object expected; got int"),
        ({"include_tags": 1}, "bool object expected; got int"),
        ({"batch_size": "10"}, "int object expected; got str"),
        ({"batch_size": 1.0}, "int object expected; got float"),
    ],
)
@pytest.mark.parametrize("direct", [False, True])
def test_argument_types_before_the_batch_size(
    options: dict[str, Any], message: str, direct: bool
) -> None:
    memory = a_memory()
    arguments: dict[str, Any] = {
        "source_locale": "en",
        "target_locale": "de",
        "include_tags": True,
        "batch_size": 0,
    }
    arguments.update(options)
    with pytest.raises(TypeError, match=f"^{message}$"):
        if direct:
            TranslationMemoryStream(memory, **arguments)
        else:
            memory.stream(**arguments)


@pytest.mark.compiled
def test_fields_are_typed_any_valued_and_undeletable() -> None:
    stream = a_memory().stream(source_locale="en", target_locale="de")
    for name, value, message in [
        ("_memory", object(), "vemra.db.operations.TranslationMemory object expected; got object"),
        ("_source_locale", 1, "str object expected; got int"),
        ("_target_locale", None, "str object expected; got None"),
        ("_include_tags", 0, "bool object expected; got int"),
        ("_batch_size", "1", "int object expected; got str"),
        ("_closed", None, "bool object expected; got None"),
    ]:
        with pytest.raises(TypeError, match=f"^{message}$"):
            setattr(stream, name, value)
    for name in ("_connection_context", "_connection", "_cursor_context", "_cursor", "_pending"):
        setattr(stream, name, 5)
        assert getattr(stream, name) == 5
    with pytest.raises(
        AttributeError,
        match="^'TranslationMemoryStream' object attribute '_pending' cannot be deleted$",
    ):
        del stream._pending
    assert not hasattr(stream, "__dict__")


@pytest.mark.compiled
def test_interpreted_subclasses_are_refused() -> None:
    class Derived(TranslationMemoryStream):  # type: ignore[misc]
        pass

    with pytest.raises(TypeError, match="^interpreted classes cannot inherit from compiled$"):
        Derived(a_memory(), source_locale="", target_locale="", include_tags=True, batch_size=1)


STREAM_FIELDS = [
    "_memory", "_source_locale", "_target_locale", "_include_tags", "_batch_size",
    "_connection_context", "_connection", "_cursor_context", "_cursor", "_pending", "_closed",
]  # fmt: skip


@pytest.mark.compiled
def test_fields_in_their_order() -> None:
    declared = [name for name in vars(TranslationMemoryStream) if name in STREAM_FIELDS]
    assert declared == STREAM_FIELDS
