"""Matching one segment and batches of them through the memory, against the suite's own server:
argument checks, tag signatures and context, debug lines, connections, both batch paths."""

from __future__ import annotations

import asyncio
import re
from collections.abc import AsyncIterator, Iterator
from datetime import UTC, datetime
from typing import Any

import psycopg
import psycopg_pool
import pytest
from psycopg_pool import AsyncConnectionPool

import vemra.db.operations as operations
from tests.db.recording_connection import RecordingConnection
from tests.db.schema_helpers import create_schema, in_a_plain_thread, insert_unit
from tests.fix_db import LogRecorder
from vemra.data.structure import Tags
from vemra.data.tag_types import TieData, TieType
from vemra.db.connection import connect_sync
from vemra.db.operations import _SET_MATCH_THRESHOLD as SET_THRESHOLD
from vemra.db.operations import _SET_MATCH_THRESHOLD_CUSTOM_PLAN as SET_THRESHOLD_CUSTOM
from vemra.db.operations import _SET_MATCH_THRESHOLD_GENERIC_PLAN as SET_THRESHOLD_GENERIC
from vemra.db.operations import TranslationMemory, WriterReaderPool, _required_match_value
from vemra.db.queries import (
    EXACT_THEN_FUZZY_MATCH_QUERY,
    FETCH_TAG_SIGNATURES_QUERY,
    FUZZY_MATCH_QUERY,
    ICE_MATCH_QUERY,
    MATCH_QUERY,
)
from vemra.types.match import MatchResult

PAIR = {"source_locale": "en-US", "target_locale": "de-DE"}
MATCHING = "Matching source_locale=%s target_locale=%s limit=%d threshold=%.2f"
RETURNED = "Match returned %d results"


@pytest.fixture
def db(pg_dsn: str) -> Iterator[psycopg.Connection[Any]]:
    with psycopg.connect(pg_dsn) as conn:
        create_schema(conn)
        insert_unit(
            conn,
            unit_key="in_context",
            source_text="Save the file",
            target_text="Datei speichern",
            previous_source="Open it",
            next_source="Close it",
            updated_at=datetime(2024, 5, 1, tzinfo=UTC),
        )
        insert_unit(
            conn,
            unit_key="greeting",
            source_text="Hello {name}, welcome back",
            target_text="Hallo {name}, willkommen",
        )
        unit_id = insert_unit(
            conn, unit_key="tagged", source_text="Bold text", target_text="Fetter Text"
        )
        conn.execute(
            "INSERT INTO unit_tags (unit_id, source_locale, tag_id, tag_type, tag_order, "
            "pair_id, is_source) VALUES (%s, 'en-US', 't1', 'b.open', 0, 'p1', true)",
            (unit_id,),
        )
        conn.commit()
        yield conn


class Memory:
    """A memory over one recording reader pool, as `connect` makes one."""

    def __init__(self, dsn: str, pipeline: bool, size: int = 1) -> None:
        self.pool = AsyncConnectionPool(
            dsn,
            min_size=size,
            max_size=size,
            timeout=5.0,
            open=False,
            connection_class=RecordingConnection,
        )
        self.memory = TranslationMemory(WriterReaderPool(self.pool, self.pool), pipeline)

    def taken(self) -> int:
        return int(self.pool.get_stats().get("requests_num", 0))

    async def sent(self) -> list[Any]:
        """Every statement that the pool's connections sent."""
        async with self.pool.connection() as conn:
            assert isinstance(conn, RecordingConnection)
            return list(conn.sent)


@pytest.fixture(params=[True, False], ids=["pipelined", "per-input"])
async def pooled(db: Any, pg_dsn: str, request: pytest.FixtureRequest) -> AsyncIterator[Memory]:
    memory = Memory(pg_dsn, bool(request.param))
    await memory.pool.open(wait=True)
    try:
        yield memory
    finally:
        await memory.pool.close()


@pytest.fixture
def unopened(pg_dsn: str) -> TranslationMemory:
    # A memory over a pool that is never opened: taking a connection would fail.
    return Memory(pg_dsn, True).memory


def lines(log: LogRecorder) -> list[tuple[str, tuple[Any, ...]]]:
    return [(str(r.msg), tuple(r.args or ())) for r in log.records if r.name == "vemra"]


# ---------------------------------------------------------------------------------------------
# Value checks


BAD_VALUES = [
    ({"limit": 0}, "limit must be at least 1"),
    ({"limit": -4}, "limit must be at least 1"),
    ({"threshold": -0.01}, "threshold must be between 0.0 and 1.0"),
    ({"threshold": 1.01}, "threshold must be between 0.0 and 1.0"),
    # NaN fails every comparison, the bounds' too.
    ({"threshold": float("nan")}, "threshold must be between 0.0 and 1.0"),
    ({"threshold": -float("nan")}, "threshold must be between 0.0 and 1.0"),
    ({"limit": 0, "threshold": 2.0}, "limit must be at least 1"),
]


@pytest.mark.parametrize(("values", "message"), BAD_VALUES)
async def test_match_checks_values_when_awaited(
    unopened: TranslationMemory, vemra_log: LogRecorder, values: dict[str, Any], message: str
) -> None:
    pending = unopened.match(source="x", **PAIR, **values)
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        await pending
    assert vemra_log.records == []


@pytest.mark.parametrize(("values", "message"), BAD_VALUES)
async def test_batch_checks_values_before_touching_inputs(
    unopened: TranslationMemory, vemra_log: LogRecorder, values: dict[str, Any], message: str
) -> None:
    drawn: list[int] = []

    def inputs() -> Iterator[Any]:
        drawn.append(1)
        yield {"source": "x", **PAIR}

    for given in (inputs(), 42):
        pending = unopened.match_batch(given, **values)  # type: ignore[arg-type]
        with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
            await pending
    assert drawn == [] and vemra_log.records == []


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("values", "message"),
    [
        ({"source": 1}, "str object expected; got int"),
        ({"target_locale": None}, "str object expected; got None"),
        ({"limit": 2.0}, "int object expected; got float"),
        ({"threshold": "0.5"}, "float object expected; got str"),
        ({"source_tags": {}}, "vemra.data.structure.Tags or None object expected; got dict"),
        ({"tag_signature": []}, "tuple or None object expected; got list"),
        ({"require_tags": 1}, "bool object expected; got int"),
    ],
)
def test_match_checks_types_at_the_call(
    unopened: TranslationMemory, values: dict[str, Any], message: str
) -> None:
    arguments = {"source": "x", **PAIR, **values}
    with pytest.raises(TypeError, match=f"^{re.escape(message)}$"):
        unopened.match(**arguments)
    with pytest.raises(TypeError, match=f"^{re.escape(message)}$"):
        unopened.match_sync(**arguments)


@pytest.mark.compiled
def test_match_takes_keywords_only(unopened: TranslationMemory) -> None:
    with pytest.raises(TypeError, match="^match\\(\\) takes no positional arguments$"):
        unopened.match("x", "en-US", "de-DE")  # type: ignore[misc]
    with pytest.raises(TypeError, match="source"):
        unopened.match(**PAIR)  # type: ignore[call-arg]


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("values", "message"),
    [
        ({"progress": 1}, "bool object expected; got int"),
        ({"limit": 2.0}, "int object expected; got float"),
        ({"threshold": None}, "float object expected; got None"),
    ],
)
def test_batch_checks_types_at_the_call(
    unopened: TranslationMemory, values: dict[str, Any], message: str
) -> None:
    with pytest.raises(TypeError, match=f"^{re.escape(message)}$"):
        unopened.match_batch([], **values)
    with pytest.raises(TypeError, match=f"^{re.escape(message)}$"):
        unopened.match_batch_sync([], **values)


# ---------------------------------------------------------------------------------------------
# One match


def exact(key: str, translation: str, **flags: Any) -> MatchResult:
    values: dict[str, Any] = {
        "unit_id": key,
        "score": 1.0,
        "kind": "exact",
        "source_equal": True,
        "tags_equal": True,
        "previous_equal": True,
        "next_equal": True,
        "translation": translation,
        "placeholders_reformed": False,
        "can_apply": True,
    }
    values.update(flags)
    return MatchResult(**values)


@pytest.mark.parametrize(
    ("values", "expected"),
    [
        ({}, [exact("in_context", "Datei speichern")]),
        ({"limit": 1, "threshold": 1}, [exact("in_context", "Datei speichern")]),
        ({"limit": 1, "threshold": 0.0}, [exact("in_context", "Datei speichern")]),
        # One neighbour is enough to ask for the context.
        (
            {"next_source": "close IT"},
            [exact("in_context", "Datei speichern", previous_equal=False)],
        ),
        (
            {"previous_source": "Open it", "next_source": "Close it"},
            [exact("in_context", "Datei speichern", kind="ice")],
        ),
    ],
)
async def test_match_results_and_debug_lines(
    pooled: Memory, vemra_log: LogRecorder, values: dict[str, Any], expected: list[MatchResult]
) -> None:
    results = await pooled.memory.match(source="Save the file", **PAIR, **values)
    assert results == expected
    limit = values.get("limit", 5)
    threshold = values.get("threshold", 0.5)
    assert lines(vemra_log) == [
        (MATCHING, ("en-US", "de-DE", limit, threshold)),
        (RETURNED, (1,)),
    ]
    sent = await pooled.sent()
    # The threshold, where a fuzzy stage needs it, goes as the shortest text of its float.
    settings = (SET_THRESHOLD, SET_THRESHOLD_CUSTOM, SET_THRESHOLD_GENERIC)
    assert all(s.params == (repr(float(threshold)),) for s in sent if s.query in settings)
    assert (ICE_MATCH_QUERY in [s.query for s in sent]) == ("next_source" in values)
    assert pooled.taken() == 2  # the match, then this test's look


def tags_of(*ties: tuple[str, TieType, int, str | None]) -> Tags:
    return Tags(
        source_tag_map={
            tie_id: TieData(id=tie_id, type=kind, order=order, pair_id=pair)
            for tie_id, kind, order, pair in ties
        }
    )


STORED_TAGS = (("b.open", "p1"),)


@pytest.mark.parametrize(
    ("values", "tags_equal"),
    [
        ({"source_tags": tags_of(("t1", TieType.B_OPEN, 0, "p1"))}, True),
        ({"source_tags": tags_of(("t1", TieType.B_OPEN, 0, "p1")), "tag_signature": ()}, True),
        # A given signature wins over the tags.
        ({"source_tags": Tags(), "tag_signature": STORED_TAGS}, True),
        (
            {
                "source_tags": tags_of(("t1", TieType.B_OPEN, 0, "p1")),
                "tag_signature": (("i", None),),
            },
            False,
        ),
        ({"source_tags": Tags()}, False),
        ({}, False),
    ],
)
async def test_match_compares_the_query_tags(
    pooled: Memory, values: dict[str, Any], tags_equal: bool
) -> None:
    results = await pooled.memory.match(
        source="Bold text", **PAIR, require_tags=True, limit=1, **values
    )
    assert [(r.unit_id, r.kind, r.tags_equal, r.can_apply) for r in results] == [
        ("tagged", "ice" if tags_equal else "exact", tags_equal, tags_equal)
    ]
    assert FETCH_TAG_SIGNATURES_QUERY in [s.query for s in await pooled.sent()]


async def test_an_empty_memory_matches_nothing(pooled: Memory, vemra_log: LogRecorder) -> None:
    assert await pooled.memory.match(source="Nothing like it", **PAIR) == []
    assert lines(vemra_log)[-1] == (RETURNED, (0,))


async def test_a_failing_match_gives_its_connection_back(
    pg_dsn: str, vemra_log: LogRecorder
) -> None:
    # No schema at all: the first page statement fails.
    memory = Memory(pg_dsn, True)
    await memory.pool.open(wait=True)
    try:
        for _ in range(2):  # the pool's one connection is back for the second match
            with pytest.raises(psycopg.errors.UndefinedTable):
                await memory.memory.match(source="x", **PAIR)
        # Back in transaction mode for its next borrower.
        async with memory.pool.connection() as conn:
            assert not conn.autocommit
    finally:
        await memory.pool.close()
    assert [message for message, _ in lines(vemra_log)] == [MATCHING, MATCHING]


@pytest.mark.parametrize(
    ("source", "limit", "statements"),
    [
        ("Bold text", 1, [MATCH_QUERY]),
        ("Save the file", 5, [MATCH_QUERY, SET_THRESHOLD_CUSTOM, FUZZY_MATCH_QUERY]),
    ],
    ids=["exact", "fuzzy"],
)
async def test_a_single_match_in_pipeline_mode_sends_no_transaction_block(
    pooled: Memory, source: str, limit: int, statements: list[str]
) -> None:
    before = len(await pooled.sent())
    assert await pooled.memory.match(source=source, **PAIR, limit=limit) != []
    sent = (await pooled.sent())[before:]
    pipelined = pooled.memory._pipeline
    # In pipeline mode the threshold and the first exact page go in one pipeline outside any
    # transaction block, and after an exact hit the fuzzy page goes in one of its own;
    # otherwise the pages go one by one in a transaction, the threshold only before a fuzzy
    # page.
    if pipelined:
        fuzzy = [SET_THRESHOLD_CUSTOM, FUZZY_MATCH_QUERY] if limit > 1 else []
        statements = [SET_THRESHOLD_GENERIC, EXACT_THEN_FUZZY_MATCH_QUERY, *fuzzy]
    assert [s.query for s in sent] == statements
    assert [(s.autocommit, s.pipelined) for s in sent] == [(pipelined, pipelined)] * len(sent)
    async with pooled.pool.connection() as conn:
        assert not conn.autocommit


# ---------------------------------------------------------------------------------------------
# Batches


BATCH: list[dict[str, Any]] = [
    {"source": "Save the file", **PAIR, "previous_source": "open it", "next_source": "Close it"},
    {"source": "Nothing like it", **PAIR},
    {"source": "Hello {user}, welcome back", **PAIR, "tag_signature": (("b.open", "p1"),)},
]


async def per_input(memory: TranslationMemory, limit: int = 5) -> list[list[MatchResult]]:
    found = []
    for item in BATCH:
        found.append(
            await memory.match(
                source=item["source"],
                source_locale=item["source_locale"],
                target_locale=item["target_locale"],
                previous_source=item.get("previous_source", ""),
                next_source=item.get("next_source", ""),
                limit=limit,
            )
        )
    return found


@pytest.mark.parametrize("as_generator", [False, True], ids=["list", "generator"])
async def test_batch_equals_match_per_input(
    pooled: Memory,
    vemra_log: LogRecorder,
    capsys: pytest.CaptureFixture[str],
    as_generator: bool,
) -> None:
    drawn: list[int] = []

    def generate() -> Iterator[dict[str, Any]]:
        for item in BATCH:
            # The previous input was matched to the end before this one is drawn.
            drawn.append(pooled.taken())
            yield item

    inputs: Any = generate() if as_generator else list(BATCH)
    results = await pooled.memory.match_batch(inputs, progress=True)
    bar = capsys.readouterr().err
    batch_lines = lines(vemra_log)
    sent = await pooled.sent()
    taken = pooled.taken() - 1
    expected = await per_input(pooled.memory)
    assert results == expected
    assert results[0][0].kind == "ice" and results[1] == []
    assert results[2][0].placeholders_reformed
    suffix = "" if as_generator else " for 3 queries"
    pipelined = pooled.memory._pipeline
    per_match = [] if pipelined else [MATCHING, RETURNED]
    assert [m for m, _ in batch_lines] == ["Running batch match%s", *per_match * 3]
    assert batch_lines[0][1] == (suffix,)
    assert "Matching: " in bar and ("3/3" in bar) != as_generator
    # One connection for the pipelined batch, one per input otherwise.
    assert taken == (1 if pipelined else 3)
    if as_generator:
        assert drawn == ([1, 1, 1] if pipelined else [0, 1, 2])
    assert {s.pipelined for s in sent} == {pipelined}
    # Fuzzy pages are planned for their values: a generic plan of the prepared page reads
    # nearly every row of a locale whose sources differ by an id.
    queries = [s.query for s in sent]
    assert FUZZY_MATCH_QUERY in queries
    assert SET_THRESHOLD_CUSTOM in queries[: queries.index(FUZZY_MATCH_QUERY)]


async def test_a_batch_without_its_connection_draws_no_bar(
    unopened: TranslationMemory, capsys: pytest.CaptureFixture[str]
) -> None:
    drawn: list[Any] = []

    def inputs() -> Iterator[Any]:
        drawn.append(BATCH[0])
        yield BATCH[0]

    # The pool is not open: the pipelined batch cannot hold its connection.
    with pytest.raises(psycopg_pool.PoolClosed):
        await unopened.match_batch(inputs(), progress=True)
    assert drawn == []
    assert "Matching" not in capsys.readouterr().err


async def test_an_empty_batch_still_takes_its_connection(
    pooled: Memory, vemra_log: LogRecorder
) -> None:
    assert await pooled.memory.match_batch([], progress=False) == []
    assert lines(vemra_log) == [("Running batch match%s", ("",))]
    assert pooled.taken() == (1 if pooled.memory._pipeline else 0)


@pytest.mark.parametrize(
    ("bad", "error", "message"),
    [
        ({"source_locale": "en-US", "target_locale": "de-DE"}, ValueError, "match input is missing 'source'"),
        ({"source": "x", "source_locale": 7, "target_locale": "de-DE"}, ValueError, "match input is missing 'source_locale'"),
        ({"source": "x", **PAIR, "previous_source": None}, TypeError, "str object expected; got None"),
        ({"source": "x", "source_locale": "en-US", "target_locale": "de\x00DE"}, psycopg.DataError, "NUL"),
        pytest.param(
            ["x"], TypeError, "dict object expected; got list", marks=pytest.mark.compiled
        ),
    ],
)  # fmt: skip
async def test_a_failing_input_ends_the_batch(
    pooled: Memory, bad: Any, error: type[Exception], message: str
) -> None:
    drawn: list[Any] = []

    def inputs() -> Iterator[Any]:
        for item in (BATCH[0], bad, BATCH[1]):
            drawn.append(item)
            yield item

    with pytest.raises(error, match=re.escape(message)):
        await pooled.memory.match_batch(inputs(), progress=False)
    assert drawn == [BATCH[0], bad]
    # The one connection is back, out of pipeline mode and in transaction mode: in pipeline
    # mode the next match opens a pipeline of its own for its first page, outside a
    # transaction block.
    async with pooled.pool.connection() as conn:
        assert conn.pgconn.pipeline_status == psycopg.pq.PipelineStatus.OFF
        assert not conn.autocommit
    before = len(await pooled.sent())
    assert await pooled.memory.match(source="Save the file", **PAIR) != []
    sent = (await pooled.sent())[before:]
    if pooled.memory._pipeline:
        # An exact hit: the fuzzy stage follows in a page of its own.
        expected = [
            SET_THRESHOLD_GENERIC,
            EXACT_THEN_FUZZY_MATCH_QUERY,
            SET_THRESHOLD_CUSTOM,
            FUZZY_MATCH_QUERY,
        ]
    else:
        expected = [MATCH_QUERY, SET_THRESHOLD_CUSTOM, FUZZY_MATCH_QUERY]
    mode = pooled.memory._pipeline
    assert [(s.query, s.pipelined, s.autocommit) for s in sent] == [
        (query, mode, mode) for query in expected
    ]


@pytest.fixture
async def two_lanes(db: Any, pg_dsn: str) -> AsyncIterator[Memory]:
    memory = Memory(pg_dsn, True, size=2)
    await memory.pool.open(wait=True)
    try:
        yield memory
    finally:
        await memory.pool.close()


def idle(memory: Memory) -> int:
    return int(memory.pool.get_stats().get("pool_available", 0))


# A chunk of a pipelined batch is 64 inputs: these make two whole chunks and a short one.
LONG_BATCH = (BATCH * 47)[:138]


@pytest.mark.parametrize("limit", [1, 5])
async def test_a_batch_of_many_chunks_equals_match_per_input(
    two_lanes: Memory, limit: int
) -> None:
    expected = await per_input(two_lanes.memory, limit)
    before = two_lanes.taken()
    tasks = asyncio.all_tasks()
    results = await two_lanes.memory.match_batch(iter(LONG_BATCH), limit=limit, progress=False)
    assert results == (expected * 46)[: len(LONG_BATCH)]
    # One connection per chunk, all of them back in the pool, no chunk left running.
    assert two_lanes.taken() - before == 3
    assert idle(two_lanes) == 2
    assert asyncio.all_tasks() <= tasks


@pytest.mark.parametrize("failing_at", [0, 64, 100, 137])
async def test_a_failing_input_in_a_later_chunk_ends_the_batch(
    two_lanes: Memory, failing_at: int
) -> None:
    drawn: list[int] = []
    bad = {"source": "x", **PAIR, "previous_source": None}

    def inputs() -> Iterator[Any]:
        for number, item in enumerate(LONG_BATCH):
            drawn.append(number)
            yield bad if number == failing_at else item

    tasks = asyncio.all_tasks()
    with pytest.raises(TypeError, match=re.escape("str object expected; got None")):
        await two_lanes.memory.match_batch(inputs(), progress=False)
    assert drawn == list(range(failing_at + 1))
    # The chunks sent before the failure ended, and every connection is back and usable.
    assert asyncio.all_tasks() <= tasks
    assert idle(two_lanes) == 2
    assert await two_lanes.memory.match_batch(BATCH, progress=False) == await per_input(
        two_lanes.memory
    )


# ---------------------------------------------------------------------------------------------
# Batch inputs


class Tricky(dict[str, Any]):
    def get(self, key: str, default: Any = None) -> Any:
        return "from get"

    def __missing__(self, key: str) -> Any:
        return "from missing"


@pytest.mark.parametrize(
    ("item", "key", "expected"),
    [
        ({"source": "Text "}, "source", "Text "),
        ({"source": ""}, "source", ""),
        ({}, "source", ValueError("match input is missing 'source'")),
        ({"source": None}, "source", ValueError("match input is missing 'source'")),
        ({"source_locale": 7}, "source_locale", ValueError("match input is missing 'source_locale'")),
        (Tricky(), "source", ValueError("match input is missing 'source'")),
        (Tricky(source="kept"), "source", "kept"),
    ],
)  # fmt: skip
def test_required_match_value(item: dict[str, Any], key: str, expected: Any) -> None:
    if isinstance(expected, Exception):
        with pytest.raises(type(expected), match=f"^{re.escape(str(expected))}$"):
            _required_match_value(item, key)  # type: ignore[arg-type]
    else:
        assert _required_match_value(item, key) == expected  # type: ignore[arg-type]


# ---------------------------------------------------------------------------------------------
# Blocking twins


def test_blocking_twins_on_a_memory_of_connect_sync(db: Any, pg_dsn: str) -> None:
    def work() -> tuple[Any, ...]:
        memory = connect_sync(pg_dsn, pool_size=1, min_size=1, timeout=5.0)
        try:
            single = memory.match_sync(source="Save the file", **PAIR)
            batch = memory.match_batch_sync(BATCH, progress=False)

            async def awaited() -> tuple[Any, Any]:
                return (
                    await memory.match(source="Save the file", **PAIR),
                    await memory.match_batch(BATCH, progress=False),
                )

            # The awaited calls on the memory's own loop, as its blocking calls run.
            awaited_single, awaited_batch = operations._run_blocking(memory._pools, awaited())
        finally:
            memory.close_sync()
        return single, batch, awaited_single, awaited_batch, memory._pools.reader.closed

    single, batch, awaited_single, awaited_batch, closed = in_a_plain_thread(work)
    assert single == awaited_single and single != []
    assert batch == awaited_batch and len(batch) == 3
    assert closed


@pytest.mark.parametrize("threshold", [0.0, 1.0, 1])
async def test_batch_takes_both_threshold_bounds(pooled: Memory, threshold: float) -> None:
    # A set of one that the in-context stage fills: no fuzzy rows are pinned at 0.0.
    results = await pooled.memory.match_batch(
        BATCH[:1], limit=1, threshold=threshold, progress=False
    )
    assert [[r.unit_id for r in found] for found in results] == [["in_context"]]
    sent = await pooled.sent()
    # A pipelined batch sets it for each chunk of inputs; a single match only before a fuzzy
    # stage, which this one never reaches.
    thresholds = [s.params for s in sent if s.query == SET_THRESHOLD]
    assert thresholds == ([(repr(float(threshold)),)] if pooled.memory._pipeline else [])


async def test_blocking_twins_refuse_a_running_loop(unopened: TranslationMemory) -> None:
    for call in (
        lambda: unopened.match_sync(source="x", **PAIR),
        lambda: unopened.match_batch_sync([], progress=False),
    ):
        with pytest.raises(
            RuntimeError, match="^asyncio.run\\(\\) cannot be called from a running event loop$"
        ):
            call()
