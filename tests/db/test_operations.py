"""The translation-memory object: construction, the context manager, closing, blocking calls."""

from __future__ import annotations

import asyncio
import inspect
import re
from typing import Any

import pytest

import vemra.db.connection as connection_module
import vemra.db.operations as operations
from tests.db.pool_standins import PoolWorld
from tests.fix_db import LogRecorder
from vemra.data.structure import BaseStructure
from vemra.db.connection import WriterReaderPool, connect_sync
from vemra.db.operations import TranslationMemory, TranslationMemoryStream

RUNNING_LOOP = "asyncio.run() cannot be called from a running event loop"
CLOSING = ("INFO", "Closing database connection pools")
PAIR_CLOSING = ("DEBUG", "Closing database connection pools")


def memory_over(world: PoolWorld, separate_reader: bool = True) -> TranslationMemory:
    writer = world.pool("w")
    reader = world.pool("r") if separate_reader else writer
    return TranslationMemory(WriterReaderPool(writer, reader), True)


class BlockError(Exception):
    pass


# ---------------------------------------------------------------------------------------------
# Construction


@pytest.mark.parametrize("by_keyword", [False, True])
@pytest.mark.parametrize("pipeline", [False, True])
def test_construction(by_keyword: bool, pipeline: bool) -> None:
    world = PoolWorld()
    pools = WriterReaderPool(world.pool("w"), world.pool("r"))
    if by_keyword:
        memory = TranslationMemory(pools=pools, pipeline=pipeline)
    else:
        memory = TranslationMemory(pools, pipeline)
    assert memory._pools is pools
    assert memory._pipeline is pipeline
    # Until set-up has looked, the memory assumes the partitioned layout.
    assert memory._partitioned is True
    assert world.journal == []


def test_attributes_can_be_assigned() -> None:
    world = PoolWorld()
    memory = memory_over(world)
    other = WriterReaderPool(world.pool("x"), world.pool("y"))
    memory._partitioned = False
    memory._pipeline = False
    memory._pools = other
    assert (memory._pools, memory._pipeline, memory._partitioned) == (other, False, False)


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("attribute", "value", "message"),
    [
        ("_partitioned", 1, "bool object expected; got int"),
        ("_pipeline", "yes", "bool object expected; got str"),
        ("_pools", None, "vemra.db.operations.WriterReaderPool object expected; got None"),
    ],
)
def test_attributes_keep_their_types(attribute: str, value: object, message: str) -> None:
    memory = memory_over(PoolWorld())
    with pytest.raises(TypeError, match=f"^{message}$"):
        setattr(memory, attribute, value)


@pytest.mark.compiled
def test_three_attributes_and_no_instance_dictionary() -> None:
    memory = memory_over(PoolWorld())
    assert not hasattr(memory, "__dict__")
    with pytest.raises(AttributeError):
        memory.other = 1


@pytest.mark.compiled
def test_a_second_initialiser_call_replaces_nothing() -> None:
    world = PoolWorld()
    memory = memory_over(world)
    pools = memory._pools
    memory._partitioned = False
    memory.__init__(WriterReaderPool(world.pool("x"), world.pool("y")), False)
    assert (memory._pools, memory._pipeline, memory._partitioned) == (pools, True, False)


@pytest.mark.parametrize("protocol", ["_AsyncContext", "_UnitCursor", "_UnitConnection"])
def test_protocols_cannot_be_instantiated(protocol: str) -> None:
    with pytest.raises(TypeError):
        getattr(operations, protocol)()


@pytest.mark.compiled
@pytest.mark.parametrize("protocol", ["_AsyncContext", "_UnitCursor", "_UnitConnection"])
def test_protocols_cannot_be_instantiated_through_a_subclass(protocol: str) -> None:
    with pytest.raises(TypeError):
        subclass = type("Sub", (getattr(operations, protocol),), {})
        subclass()


def test_byte_limits_are_the_load_and_reindex_defaults() -> None:
    assert operations._DEFAULT_REINDEX_BATCH_BYTES == 16777216
    assert operations._DEFAULT_LOAD_BATCH_BYTES == 16777216


def test_stream_constructor_stores_and_starts_closed_off() -> None:
    memory = memory_over(PoolWorld())
    stream = TranslationMemoryStream(
        memory, source_locale="en", target_locale="de", include_tags=False, batch_size=7
    )
    assert (
        stream._memory,
        stream._source_locale,
        stream._target_locale,
        stream._include_tags,
        stream._batch_size,
    ) == (memory, "en", "de", False, 7)
    assert (stream._connection_context, stream._connection) == (None, None)
    assert (stream._cursor_context, stream._cursor) == (None, None)
    assert list(stream._pending) == [] and stream._closed is False
    with pytest.raises(TypeError):
        TranslationMemoryStream(memory, "en", "de", False, 7)


# ---------------------------------------------------------------------------------------------
# The context manager and closing


def test_entering_gives_the_memory_and_does_nothing() -> None:
    world = PoolWorld()
    memory = memory_over(world)

    async def scenario() -> list[TranslationMemory]:
        return [await memory.__aenter__(), await memory.__aenter__()]

    assert asyncio.run(scenario()) == [memory, memory]
    assert world.journal == []


@pytest.mark.parametrize(
    ("separate_reader", "closes"),
    [(True, [("close", "w"), ("close", "r")]), (False, [("close", "w")])],
)
def test_leaving_closes_writer_then_reader_once(
    vemra_log: LogRecorder, separate_reader: bool, closes: list[tuple[str, ...]]
) -> None:
    world = PoolWorld()
    memory = memory_over(world, separate_reader)

    async def scenario() -> None:
        async with memory as entered:
            assert entered is memory
            assert world.journal == []

    asyncio.run(scenario())
    assert world.journal == closes
    assert vemra_log.lines() == [CLOSING, PAIR_CLOSING]


def test_leaving_on_an_exception_closes_and_re_raises_it() -> None:
    world = PoolWorld()
    memory = memory_over(world)
    error = BlockError("inside the block")

    async def scenario() -> None:
        async with memory:
            raise error

    with pytest.raises(BlockError) as caught:
        asyncio.run(scenario())
    assert caught.value is error
    assert world.journal == [("close", "w"), ("close", "r")]


def test_exit_returns_none_so_nothing_is_suppressed() -> None:
    memory = memory_over(PoolWorld())
    result = asyncio.run(memory.__aexit__(BlockError, BlockError("x"), None))
    assert result is None


def test_closing_twice_closes_twice(vemra_log: LogRecorder) -> None:
    world = PoolWorld()
    memory = memory_over(world)

    async def scenario() -> None:
        await memory.close()
        await memory.close()

    asyncio.run(scenario())
    assert world.journal == [("close", "w"), ("close", "r")] * 2
    assert vemra_log.lines() == [CLOSING, PAIR_CLOSING] * 2


def test_close_failure_is_logged_first_and_passes_unchanged(vemra_log: LogRecorder) -> None:
    world = PoolWorld()
    error = OSError("writer close failed")
    world.behaviour("w").close_error = error
    memory = memory_over(world)
    with pytest.raises(OSError) as caught:
        asyncio.run(memory.close())
    assert caught.value is error
    # The reader pool is left open when the writer's close fails.
    assert world.journal == [("close", "w")]
    assert vemra_log.lines() == [CLOSING, PAIR_CLOSING]


def test_exit_lets_a_close_failure_through() -> None:
    world = PoolWorld()
    error = OSError("writer close failed")
    world.behaviour("w").close_error = error
    memory = memory_over(world)

    async def scenario() -> None:
        async with memory:
            pass

    with pytest.raises(OSError) as caught:
        asyncio.run(scenario())
    assert caught.value is error


def test_close_sync_of_a_memory_of_ones_own_pools(vemra_log: LogRecorder) -> None:
    world = PoolWorld()
    memory = memory_over(world)
    assert memory.close_sync() is None
    memory.close_sync()
    assert world.journal == [("close", "w"), ("close", "r")] * 2
    assert vemra_log.lines() == [CLOSING, PAIR_CLOSING] * 2


# ---------------------------------------------------------------------------------------------
# Blocking calls inside a running loop


def test_close_sync_refused_inside_a_running_loop() -> None:
    world = PoolWorld()
    memory = memory_over(world)

    async def scenario() -> None:
        memory.close_sync()

    with pytest.raises(RuntimeError, match=f"^{re.escape(RUNNING_LOOP)}$"):
        asyncio.run(scenario())
    assert world.journal == []


@pytest.mark.parametrize("kwargs", [{}, {"reader_uri": "host=r"}, {"pool_size": 0}])
def test_connect_sync_refused_inside_a_running_loop(
    monkeypatch: pytest.MonkeyPatch, vemra_log: LogRecorder, kwargs: dict[str, Any]
) -> None:
    world = PoolWorld()
    monkeypatch.setattr(connection_module, "AsyncConnectionPool", world.pool_class())

    async def scenario() -> None:
        connect_sync("host=w", **kwargs)

    with pytest.raises(RuntimeError, match=f"^{re.escape(RUNNING_LOOP)}$"):
        asyncio.run(scenario())
    assert world.journal == []
    assert vemra_log.lines() == []


# ---------------------------------------------------------------------------------------------
# Blocking calls of a memory whose pools were opened elsewhere: a new loop per call


def test_blocking_call_without_an_own_loop_runs_on_a_new_loop_each_time() -> None:
    memory = memory_over(PoolWorld())
    loops: list[asyncio.AbstractEventLoop] = []

    async def where() -> None:
        loops.append(asyncio.get_running_loop())

    operations._run_blocking(memory._pools, where())
    operations._run_blocking(memory._pools, where())
    assert len(loops) == 2 and loops[0] is not loops[1]
    assert all(loop.is_closed() for loop in loops)


def test_blocking_call_passes_the_coroutines_exception_unchanged() -> None:
    memory = memory_over(PoolWorld())
    error = BlockError("from the coroutine")

    async def fail() -> None:
        raise error

    with pytest.raises(BlockError) as caught:
        operations._run_blocking(memory._pools, fail())
    assert caught.value is error


# ---------------------------------------------------------------------------------------------
# The method table

# In sections by operation, each private helper under the methods that use it.
METHOD_ORDER = [
    "__init__",
    "__aenter__",
    "__aexit__",
    "setup",
    "setup_sync",
    "reindex_placeholders",
    "reindex_placeholders_sync",
    "load",
    "load_sync",
    "_ensure_partition",
    "_create_temp_tables",
    "_flush_batch",
    "match",
    "match_sync",
    "match_batch",
    "match_batch_sync",
    "_match_from_input",
    "_match_results_on_connection",
    "_scan_exact_match_pages",
    "_fetch_match_page",
    "_retain_match_page",
    "_candidate_tag_signatures",
    "_candidate_tag_signatures_on_connection",
    "unit",
    "unit_sync",
    "to_document",
    "to_document_sync",
    "to_multilingual_document",
    "to_multilingual_document_sync",
    "_children_for_units",
    "_children_for_units_on_connection",
    "stream",
    "close",
    "close_sync",
]
PLAIN = {"__init__", "stream"} | {name for name in METHOD_ORDER if name.endswith("_sync")}


def test_methods_in_their_order() -> None:
    declared = [name for name in vars(TranslationMemory) if name in set(METHOD_ORDER)]
    assert declared == METHOD_ORDER


@pytest.mark.parametrize("name", METHOD_ORDER)
def test_coroutine_methods_report_themselves(name: str) -> None:
    assert inspect.iscoroutinefunction(getattr(TranslationMemory, name)) is (name not in PLAIN)


KW = inspect.Parameter.KEYWORD_ONLY
POS = inspect.Parameter.POSITIONAL_OR_KEYWORD
REQUIRED = inspect.Parameter.empty

PLAIN_SIGNATURES = {
    "setup_sync": [("partitioned", POS, True)],
    "reindex_placeholders_sync": [("batch_size", KW, 1000), ("max_batch_bytes", KW, 16777216)],
    "load_sync": [
        ("document", POS, REQUIRED),
        ("batch_size", KW, 5000),
        ("max_batch_bytes", KW, 16777216),
        ("project", KW, ""),
        ("domain", KW, ""),
        ("progress", KW, True),
    ],
    "match_sync": [
        ("source", KW, REQUIRED),
        ("source_locale", KW, REQUIRED),
        ("target_locale", KW, REQUIRED),
        ("previous_source", KW, ""),
        ("next_source", KW, ""),
        ("limit", KW, 5),
        ("threshold", KW, 0.5),
        ("source_tags", KW, None),
        ("tag_signature", KW, None),
        ("require_tags", KW, False),
    ],
    "match_batch_sync": [
        ("inputs", POS, REQUIRED),
        ("limit", KW, 5),
        ("threshold", KW, 0.5),
        ("progress", KW, True),
    ],
    "unit_sync": [
        ("unit_key", POS, REQUIRED),
        ("source_locale", KW, ""),
        ("target_locale", KW, ""),
        ("include_tags", KW, True),
    ],
    "to_document_sync": [
        ("source_locale", KW, REQUIRED),
        ("target_locale", KW, REQUIRED),
        ("include_tags", KW, True),
    ],
    "to_multilingual_document_sync": [
        ("source_locale", KW, REQUIRED),
        ("target_locales", KW, ()),
        ("include_tags", KW, True),
    ],
    "close_sync": [],
    "stream": [
        ("source_locale", KW, REQUIRED),
        ("target_locale", KW, REQUIRED),
        ("include_tags", KW, True),
        ("batch_size", KW, 1000),
    ],
}


@pytest.mark.parametrize(("name", "expected"), list(PLAIN_SIGNATURES.items()))
def test_plain_method_signatures(name: str, expected: list[tuple[str, Any, object]]) -> None:
    method = getattr(TranslationMemory, name)
    assert method.__name__ == name
    parameters = list(inspect.signature(method).parameters.values())
    assert parameters[0].name == "self"
    assert [(p.name, p.kind, p.default) for p in parameters[1:]] == expected


@pytest.mark.parametrize(
    "call",
    [
        lambda m: m.match("a", "en", "de"),
        lambda m: m.match("a", source_locale="en", target_locale="de"),
        lambda m: m.match_sync("a", "en", "de"),
        lambda m: m.match_batch([], 5),
        lambda m: m.match_batch_sync([], 5),
        lambda m: m.load(BaseStructure("en", None, {}), 5000),
        lambda m: m.unit("key", "en"),
        lambda m: m.reindex_placeholders(1000),
        lambda m: m.to_document("en", "de"),
        lambda m: m.to_multilingual_document("en"),
        lambda m: m.stream("en", "de"),
        lambda m: m.close(1),
    ],
)
def test_keyword_only_arguments_refused_by_position(call: Any) -> None:
    world = PoolWorld()
    with pytest.raises(TypeError):
        call(memory_over(world))
    assert world.journal == []


def test_batch_inputs_by_position_and_options_by_keyword_are_accepted() -> None:
    world = PoolWorld()
    memory = memory_over(world)
    pending = [
        memory.match_batch([], limit=3, threshold=0.1, progress=False),
        memory.match_batch(inputs=[], limit=3),
        memory.load(BaseStructure("en", None, {}), batch_size=10, project="p", domain="d"),
        memory.unit("key", source_locale="en", target_locale="de", include_tags=False),
        memory.match(source="a", source_locale="en", target_locale="de", limit=1),
        memory.setup(partitioned=False),
    ]
    assert all(inspect.isawaitable(coroutine) for coroutine in pending)
    for coroutine in pending:
        coroutine.close()
    assert world.journal == []


TWIN_CALLS = {
    "setup_sync": lambda m: m.setup_sync(),
    "reindex_placeholders_sync": lambda m: m.reindex_placeholders_sync(batch_size=10),
    "load_sync": lambda m: m.load_sync(BaseStructure("en", None, {})),
    "match_sync": lambda m: m.match_sync(source="a", source_locale="en", target_locale="de"),
    "match_batch_sync": lambda m: m.match_batch_sync([]),
    "unit_sync": lambda m: m.unit_sync("key"),
    "to_document_sync": lambda m: m.to_document_sync(source_locale="en", target_locale="de"),
    "to_multilingual_document_sync": lambda m: m.to_multilingual_document_sync(
        source_locale="en"
    ),
    "close_sync": lambda m: m.close_sync(),
}


@pytest.mark.filterwarnings("error")
@pytest.mark.parametrize("name", list(TWIN_CALLS))
def test_every_twin_refuses_a_running_loop_and_touches_nothing(
    name: str, vemra_log: LogRecorder
) -> None:
    world = PoolWorld()
    memory = memory_over(world)
    pools = memory._pools

    async def inside() -> None:
        TWIN_CALLS[name](memory)

    with pytest.raises(RuntimeError, match=f"^{re.escape(RUNNING_LOOP)}$"):
        asyncio.run(inside())
    assert world.journal == []
    assert vemra_log.lines() == []
    assert (memory._pools, memory._pipeline, memory._partitioned) == (pools, True, True)


def test_the_nine_twins_are_the_sync_methods() -> None:
    assert set(TWIN_CALLS) == {name for name in METHOD_ORDER if name.endswith("_sync")}
    assert len(TWIN_CALLS) == 9
