"""One match on a connection of its caller, against the suite's own server: the stages and
their statements, keyset pages, tag signatures and the threshold of the transaction."""

from __future__ import annotations

import math
import uuid
from collections.abc import AsyncIterator, Iterator
from datetime import UTC, datetime
from typing import Any

import psycopg
import pytest
from psycopg.rows import dict_row
from psycopg_pool import AsyncConnectionPool

from tests.db.recording_connection import RecordingConnection
from tests.db.schema_helpers import create_schema, insert_unit
from vemra.db.connection import connect
from vemra.db.matching import canonical_match_text
from vemra.db.models import MatchRow
from vemra.db.operations import (
    _SET_MATCH_THRESHOLD_CUSTOM_PLAN,
    _SET_MATCH_THRESHOLD_GENERIC_PLAN,
    TranslationMemory,
    WriterReaderPool,
    _BoundedMatchResults,
    _MatchCandidateRow,
)
from vemra.db.queries import (
    EXACT_THEN_FUZZY_MATCH_QUERY,
    FETCH_TAG_SIGNATURES_QUERY,
    FUZZY_MATCH_QUERY,
    ICE_MATCH_QUERY,
    MATCH_QUERY,
)
from vemra.types.match import MatchResult

SET_THRESHOLD = "SELECT set_config('pg_trgm.similarity_threshold', %s, true)"
STAMP = datetime(2024, 5, 1, 12, tzinfo=UTC)
SOURCE = "Save the file"
# Its match key and this one's share 13 of their 16 distinct trigrams: similarity 0.8125.
NEIGHBOUR = "Save the files"
# The translation has a placeholder that its source lacks: it cannot be fitted to a query.
BROKEN_SOURCE = "Hello {name}, welcome back"
BROKEN_TARGET = "Hallo {name} {other}, willkommen"


@pytest.fixture(params=[True, False], ids=["partitioned", "flat"])
def db(pg_dsn: str, request: pytest.FixtureRequest) -> Iterator[psycopg.Connection[Any]]:
    with psycopg.connect(pg_dsn) as conn:
        create_schema(conn, bool(request.param))
        yield conn


@pytest.fixture
async def conn(db: psycopg.Connection[Any], pg_dsn: str) -> AsyncIterator[RecordingConnection]:
    connection = await RecordingConnection.connect(pg_dsn)
    try:
        yield connection
    finally:
        await connection.close()


@pytest.fixture
def memory(pg_dsn: str) -> TranslationMemory:
    # The search reads nothing of the memory: its pools are never opened.
    pool = AsyncConnectionPool(pg_dsn, open=False)
    return TranslationMemory(WriterReaderPool(pool, pool), True)


def add(db: psycopg.Connection[Any], key: str, source: str = SOURCE, **values: Any) -> str:
    values.setdefault("target_text", "T " + key)
    values.setdefault("updated_at", STAMP)
    unit_id = insert_unit(db, unit_key=key, source_text=source, **values)
    db.commit()
    return unit_id


async def search(
    memory: TranslationMemory,
    conn: RecordingConnection,
    source: str = SOURCE,
    *,
    previous: str = "",
    following: str = "",
    limit: int = 5,
    threshold: float = 0.5,
    require_tags: bool = False,
    signature: tuple[tuple[str, str | None], ...] = (),
) -> list[MatchResult]:
    return await memory._match_results_on_connection(
        conn,
        source,
        "en-US",
        "de-DE",
        previous,
        following,
        limit,
        threshold,
        bool(previous or following),
        require_tags,
        signature,
    )


def found(
    key: str,
    kind: str,
    score: float = 1.0,
    *,
    source_equal: bool = True,
    context: tuple[bool, bool] = (True, True),
    translation: str | None = None,
    reformed: bool = False,
    tags_equal: bool = True,
) -> MatchResult:
    translation = "T " + key if translation is None else translation
    return MatchResult(
        unit_id=key,
        score=score,
        kind=kind,
        source_equal=source_equal,
        tags_equal=tags_equal,
        previous_equal=context[0],
        next_equal=context[1],
        translation=translation,
        placeholders_reformed=reformed,
        can_apply=tags_equal and bool(translation),
    )


# ---------------------------------------------------------------------------------------------
# Results


def _store_variants(db: psycopg.Connection[Any]) -> None:
    add(db, "in_context", previous_source="Open it", next_source="Close it", usage_count=1)
    add(db, "plain", usage_count=3)
    add(db, "elsewhere", previous_source="Earlier", next_source="Close it", usage_count=2)
    add(db, "neighbour", NEIGHBOUR, usage_count=9)
    add(db, "other_pair", target_locale="fr-FR")
    add(db, "untranslated", NEIGHBOUR, target_text=None)


@pytest.mark.parametrize(
    ("query", "threshold", "expected"),
    [
        (
            {"previous": "open IT", "following": "close it"},
            0.8125,
            [
                found("in_context", "ice"),
                found("plain", "exact", context=(False, False)),
                found("elsewhere", "exact", context=(False, True)),
                found("neighbour", "fuzzy", 0.8125, source_equal=False, context=(False, False)),
            ],
        ),
        (
            {"previous": "open IT", "following": "close it"},
            0.82,
            [
                found("in_context", "ice"),
                found("plain", "exact", context=(False, False)),
                found("elsewhere", "exact", context=(False, True)),
            ],
        ),
        # Without context every stored form of the source is an exact match, most used first.
        (
            {},
            0.8125,
            [
                found("plain", "exact"),
                found("elsewhere", "exact"),
                found("in_context", "exact"),
                found("neighbour", "fuzzy", 0.8125, source_equal=False),
            ],
        ),
    ],
)
async def test_stages_give_whole_results(
    db: psycopg.Connection[Any],
    memory: TranslationMemory,
    conn: RecordingConnection,
    query: dict[str, str],
    threshold: float,
    expected: list[MatchResult],
) -> None:
    _store_variants(db)
    assert await search(memory, conn, threshold=threshold, **query) == expected


async def test_placeholders_are_reformed_and_unreformable_candidates_come_last(
    db: psycopg.Connection[Any], memory: TranslationMemory, conn: RecordingConnection
) -> None:
    add(db, "reformed", "Hello {name}, welcome back", target_text="Hallo {name}, willkommen")
    # More used, so offered first; its translation cannot be fitted to the query.
    add(db, "broken", BROKEN_SOURCE, target_text=BROKEN_TARGET, usage_count=5)
    results = await search(memory, conn, "Hello {user}, welcome back")
    assert results == [
        found("reformed", "exact", translation="Hallo {user}, willkommen", reformed=True),
        MatchResult("broken", 1.0, "exact", True, True, True, True, None, False, False),
    ]


async def test_threshold_holds_for_the_transaction_only(
    db: psycopg.Connection[Any], memory: TranslationMemory, conn: RecordingConnection
) -> None:
    async def setting() -> object:
        cur = await conn.execute("SELECT current_setting('pg_trgm.similarity_threshold')")
        row = await cur.fetchone()
        assert row is not None
        return row[0]

    await search(memory, conn, threshold=0.8125)
    assert await setting() == "0.8125"
    await conn.commit()
    # The extension's own default again.
    assert await setting() == "0.3"


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("position", "value", "message"),
    [
        (6, "5", "int object expected; got str"),
        (7, "0.5", "float object expected; got str"),
        (8, 1, "bool object expected; got int"),
        (10, None, "tuple object expected; got None"),
    ],
)
async def test_search_checks_its_arguments(
    memory: TranslationMemory, conn: RecordingConnection, position: int, value: object, message: str
) -> None:
    arguments: list[Any] = [conn, SOURCE, "en-US", "de-DE", "", "", 5, 0.5, False, False, ()]
    arguments[position] = value
    with pytest.raises(TypeError, match=f"^{message}$"):
        await memory._match_results_on_connection(*arguments)
    assert conn.sent == []


# ---------------------------------------------------------------------------------------------
# Statements


def sent_pages(conn: RecordingConnection) -> list[tuple[str, tuple[Any, ...] | None]]:
    names = {
        SET_THRESHOLD: "threshold",
        _SET_MATCH_THRESHOLD_GENERIC_PLAN: "threshold, generic plan",
        _SET_MATCH_THRESHOLD_CUSTOM_PLAN: "threshold, custom plan",
        ICE_MATCH_QUERY: "ice",
        MATCH_QUERY: "exact",
        FUZZY_MATCH_QUERY: "fuzzy",
        EXACT_THEN_FUZZY_MATCH_QUERY: "exact+fuzzy",
        FETCH_TAG_SIGNATURES_QUERY: "tags",
    }
    return [(names[sent.query], sent.params) for sent in conn.sent]


def key_values(source: str = SOURCE) -> tuple[str, str, str]:
    key = canonical_match_text(source)
    return key.text, key.text, key.signature


PAIR = ("en-US", "de-DE")
FIRST_PAGE = (None, None, None)


@pytest.mark.parametrize(
    ("query", "limit", "threshold", "stages"),
    [
        # No context: no in-context statement, and the exact one excludes nothing.
        (
            {},
            5,
            0.5,
            [
                ("exact", (*key_values(), *PAIR, "", "", False, *FIRST_PAGE, 21)),
                ("threshold, custom plan", ("0.5",)),
                ("fuzzy", (*key_values(), *PAIR, 0.5, None, *FIRST_PAGE, 21)),
            ],
        ),
        # The in-context stage alone fills a set of one.
        (
            {"previous": "Open it", "following": "Close it"},
            1,
            1,
            [
                ("ice", (*key_values(), *PAIR, "Open it", "Close it", *FIRST_PAGE, 17)),
            ],
        ),
        # Without context the exact stage fills a set of three.
        (
            {},
            3,
            0.7,
            [
                ("exact", (*key_values(), *PAIR, "", "", False, *FIRST_PAGE, 19)),
            ],
        ),
        # In context the exact stage leaves out what the first stage offered.
        (
            {"following": "close IT"},
            4,
            0.25,
            [
                ("ice", (*key_values(), *PAIR, "", "close IT", *FIRST_PAGE, 20)),
                ("exact", (*key_values(), *PAIR, "", "close IT", True, *FIRST_PAGE, 20)),
                ("threshold, custom plan", ("0.25",)),
                ("fuzzy", (*key_values(), *PAIR, 0.25, None, *FIRST_PAGE, 20)),
            ],
        ),
        # An empty source has no case of its own.
        (
            {"source": ""},
            2,
            0.5,
            [
                ("exact", (*key_values(""), *PAIR, "", "", False, *FIRST_PAGE, 18)),
                ("threshold, custom plan", ("0.5",)),
                ("fuzzy", (*key_values(""), *PAIR, 0.5, None, *FIRST_PAGE, 18)),
            ],
        ),
    ],
)
async def test_stages_send_their_statements_in_order(
    db: psycopg.Connection[Any],
    memory: TranslationMemory,
    conn: RecordingConnection,
    query: dict[str, str],
    limit: int,
    threshold: float,
    stages: list[tuple[str, tuple[Any, ...]]],
) -> None:
    _store_variants(db)
    await search(memory, conn, limit=limit, threshold=threshold, **query)
    assert sent_pages(conn) == stages
    # Page statements are prepared, the threshold goes plain (and only before a fuzzy stage,
    # whose pages are planned for their values).
    assert [sent.prepare for sent in conn.sent] == [
        None if name.startswith("threshold") else True for name, _ in stages
    ]
    assert not any(sent.pipelined for sent in conn.sent)
    # The caller's transaction stays open.
    assert conn.info.transaction_status == psycopg.pq.TransactionStatus.INTRANS


EXACT_FIRST = (*key_values(), *PAIR, "", "", False, *FIRST_PAGE)
FUZZY_FIRST = (*key_values(), *PAIR)


@pytest.mark.parametrize(
    ("query", "limit", "threshold", "stages"),
    [
        # Three exact rows cannot fill a set of five, but an exact hit keeps the fuzzy part
        # shut: the fuzzy stage follows in a page of its own, planned for its values.
        (
            {},
            5,
            0.5,
            [
                ("threshold, generic plan", ("0.5",)),
                ("exact+fuzzy", (*EXACT_FIRST, 21, *FUZZY_FIRST, 0.5, None, *FIRST_PAGE, 21, 1)),
                ("threshold, custom plan", ("0.5",)),
                ("fuzzy", (*FUZZY_FIRST, 0.5, None, *FIRST_PAGE, 21)),
            ],
        ),
        # They can fill a set of three: the fuzzy part stays shut, and nothing else is sent.
        (
            {},
            3,
            0.7,
            [
                ("threshold, generic plan", ("0.7",)),
                ("exact+fuzzy", (*EXACT_FIRST, 19, *FUZZY_FIRST, 0.7, None, *FIRST_PAGE, 19, 1)),
            ],
        ),
        # The in-context stage alone fills a set of one.
        (
            {"previous": "Open it", "following": "Close it"},
            1,
            1,
            [("ice", (*key_values(), *PAIR, "Open it", "Close it", *FIRST_PAGE, 17))],
        ),
        # After an in-context stage the gate opens only for an empty exact page: two exact
        # rows fill the two places left.
        (
            {"previous": "Open it", "following": "Close it"},
            3,
            0.5,
            [
                ("ice", (*key_values(), *PAIR, "Open it", "Close it", *FIRST_PAGE, 19)),
                ("threshold, generic plan", ("0.5",)),
                (
                    "exact+fuzzy",
                    (
                        *key_values(), *PAIR, "Open it", "Close it", True, *FIRST_PAGE, 19,
                        *FUZZY_FIRST, 0.5, None, *FIRST_PAGE, 19, 1,
                    ),
                ),
            ],
        ),
        # Exact rows that cannot be applied fill nothing: the fuzzy stage is sent after them.
        (
            {"require_tags": True, "signature": (("x", None),)},
            1,
            0.5,
            [
                ("threshold, generic plan", ("0.5",)),
                ("exact+fuzzy", (*EXACT_FIRST, 17, *FUZZY_FIRST, 0.5, None, *FIRST_PAGE, 17, 1)),
                ("tags", None),
                ("threshold, custom plan", ("0.5",)),
                ("fuzzy", (*FUZZY_FIRST, 0.5, None, *FIRST_PAGE, 17)),
                ("tags", None),
            ],
        ),
    ],
)  # fmt: skip
async def test_outside_a_transaction_the_first_exact_page_brings_the_first_fuzzy_one(
    db: psycopg.Connection[Any],
    memory: TranslationMemory,
    conn: RecordingConnection,
    pg_dsn: str,
    query: dict[str, Any],
    limit: int,
    threshold: float,
    stages: list[tuple[str, tuple[Any, ...] | None]],
) -> None:
    _store_variants(db)
    in_transaction = await search(memory, conn, limit=limit, threshold=threshold, **query)
    await conn.rollback()
    conn.sent.clear()
    await conn.set_autocommit(True)
    outside = await search(memory, conn, limit=limit, threshold=threshold, **query)
    assert outside == in_transaction
    sent = sent_pages(conn)
    assert [(name, None if name == "tags" else params) for name, params in sent] == stages
    # Every page and threshold goes in a pipeline; a tag statement goes alone.
    assert [s.pipelined for s in conn.sent] == [name not in ("tags", "ice") for name, _ in sent]
    assert conn.info.transaction_status == psycopg.pq.TransactionStatus.IDLE
    # Both settings ended with the pipeline's implicit transaction.
    cursor = await conn.execute(
        "SELECT current_setting('plan_cache_mode'), "
        "current_setting('pg_trgm.similarity_threshold')"
    )
    assert await cursor.fetchone() == ("auto", "0.3")


def fuzzy_rows(db: psycopg.Connection[Any], count: int) -> None:
    """`count` fuzzy candidates of `SOURCE` with tied scores, usage counts and update times,
    each with one source tag."""
    for number in range(count):
        unit_id = add(
            db, f"f{number:02}", SOURCE + " " + "x" * (number % 3 + 1), usage_count=number % 2
        )
        db.execute(
            "INSERT INTO unit_tags (unit_id, source_locale, tag_id, tag_type, is_source) "
            "VALUES (%s, 'en-US', 't1', 'b.open', true)",
            (unit_id,),
        )
    db.commit()


@pytest.mark.parametrize("count", [34, 40])
async def test_fuzzy_pages_with_tags_never_equal_read_every_row(
    db: psycopg.Connection[Any], memory: TranslationMemory, conn: RecordingConnection, count: int
) -> None:
    fuzzy_rows(db, count)
    # The query's tags are not the candidates' ones: nothing ever applies.
    results = await search(memory, conn, limit=1, require_tags=True, signature=(("x", None),))
    sent = sent_pages(conn)
    pages = [params for name, params in sent if name == "fuzzy"]
    assert len(pages) == math.ceil((count + 1) / 17)
    # A tag statement after every non-empty page, none after an empty one.
    expected = ["exact", "threshold, custom plan"]
    for number in range(len(pages)):
        expected += ["fuzzy", "tags"] if number * 17 < count else ["fuzzy"]
    assert [name for name, _ in sent] == expected
    every = await conn.execute(
        FUZZY_MATCH_QUERY, (*key_values(), *PAIR, 0.5, None, *FIRST_PAGE, count)
    )
    ordered = await every.fetchall()
    keysets = [(None, *FIRST_PAGE)] + [
        (row[9], row[11], row[12], row[0]) for row in ordered[16::17]
    ]
    assert [params[6:10] for params in pages if params is not None] == keysets[: len(pages)]
    tag_ids = [params[0] for name, params in sent if name == "tags" and params is not None]
    assert sum(tag_ids, []) == [row[0] for row in ordered]
    best = ordered[0]
    assert results == [
        found(
            best[1],
            "fuzzy",
            best[9],
            source_equal=False,
            translation="T " + best[1],
            tags_equal=False,
        )
    ]


# ---------------------------------------------------------------------------------------------
# Keyset pages of the exact stages


async def scan(
    memory: TranslationMemory,
    conn: RecordingConnection,
    retained: _BoundedMatchResults,
    page_size: int,
) -> None:
    await memory._scan_exact_match_pages(
        conn,
        (*key_values(), *PAIR, "", "", False),
        MATCH_QUERY,
        retained,
        page_size,
        SOURCE,
        "en-US",
        "",
        "",
        False,
        False,
        (),
    )


@pytest.mark.parametrize(
    ("limit", "page_size", "pages", "kept"),
    [
        (100, 1, 7, 6),
        (100, 2, 4, 6),
        (100, 4, 2, 6),
        # Exactly a page in all: the next page comes back empty.
        (100, 6, 2, 6),
        (100, 7, 1, 6),
        # The set fills in the second page.
        (3, 2, 2, 3),
    ],
)
async def test_exact_pages_follow_the_keyset(
    db: psycopg.Connection[Any],
    memory: TranslationMemory,
    conn: RecordingConnection,
    limit: int,
    page_size: int,
    pages: int,
    kept: int,
) -> None:
    # Tied on usage count and update time: the id alone orders them, descending.
    stored = {add(db, f"k{number}", usage_count=2): f"k{number}" for number in range(6)}
    by_id = sorted(stored, key=uuid.UUID, reverse=True)
    retained = _BoundedMatchResults(limit)
    await scan(memory, conn, retained, page_size)
    assert [result.unit_id for result in retained.finish()] == [stored[i] for i in by_id][:kept]
    keysets = [FIRST_PAGE] + [
        (2, STAMP, by_id[number * page_size - 1]) for number in range(1, pages)
    ]
    assert [sent.params for sent in conn.sent] == [
        (*key_values(), *PAIR, "", "", False, *keyset, page_size) for keyset in keysets
    ]
    assert all(sent.prepare for sent in conn.sent)


async def test_a_full_set_reads_no_page(
    db: psycopg.Connection[Any], memory: TranslationMemory, conn: RecordingConnection
) -> None:
    add(db, "stored")
    retained = _BoundedMatchResults(1)
    retained.add([found("held", "exact")])
    await scan(memory, conn, retained, 5)
    assert conn.sent == []
    assert [result.unit_id for result in retained.finish()] == ["held"]


@pytest.mark.parametrize(("page_size", "fails"), [(3, True), (4, False)])
async def test_a_page_without_its_update_time_cannot_be_continued(
    db: psycopg.Connection[Any],
    memory: TranslationMemory,
    conn: RecordingConnection,
    page_size: int,
    fails: bool,
) -> None:
    for number in range(3):
        add(db, f"k{number}")
    conn.unordered_pages = True
    retained = _BoundedMatchResults(10)
    if fails:
        with pytest.raises(
            RuntimeError, match="^database exact-match page is missing its ordering timestamp$"
        ):
            await scan(memory, conn, retained, page_size)
    else:
        await scan(memory, conn, retained, page_size)
    # The page was retained before the next one could not be asked for.
    assert len(retained.finish()) == 3
    assert len(conn.sent) == 1


async def test_a_fuzzy_page_without_its_update_time_cannot_be_continued(
    db: psycopg.Connection[Any], memory: TranslationMemory, conn: RecordingConnection
) -> None:
    fuzzy_rows(db, 17)
    conn.unordered_pages = True
    with pytest.raises(
        RuntimeError, match="^database fuzzy-match page is missing its ordering timestamp$"
    ):
        await search(memory, conn, limit=1, require_tags=True, signature=(("x", None),))
    assert [name for name, _ in sent_pages(conn)] == ["exact", "threshold, custom plan", "fuzzy", "tags"]


# ---------------------------------------------------------------------------------------------
# Tag signatures


def candidate(unit_id: str) -> _MatchCandidateRow:
    return _MatchCandidateRow(
        id=unit_id,
        unit_key="k",
        source_text=SOURCE,
        target_text="T",
        status="translated",
        previous_source="",
        next_source="",
        score=1.0,
        kind="exact",
    )


def add_tag(
    db: psycopg.Connection[Any],
    unit_id: str,
    tag_id: str,
    order: int,
    pair_id: str = "",
    *,
    is_source: bool = True,
    locale: str = "en-US",
) -> None:
    db.execute(
        "INSERT INTO unit_tags (unit_id, source_locale, tag_id, tag_type, tag_order, pair_id, "
        "is_source) VALUES (%s, %s, %s, %s, %s, %s, %s)",
        (unit_id, locale, tag_id, "type-" + tag_id, order, pair_id, is_source),
    )
    db.commit()


async def test_tag_signatures_of_a_page(
    db: psycopg.Connection[Any], memory: TranslationMemory, conn: RecordingConnection
) -> None:
    tagged, target_only, elsewhere, untagged, upper = (
        add(db, "tagged"),
        add(db, "target_only"),
        add(db, "elsewhere", source_locale="en-GB"),
        add(db, "untagged"),
        add(db, "upper"),
    )
    # Ties on tag order go by tag id.
    add_tag(db, tagged, "t2", 1, "p1")
    add_tag(db, tagged, "t1", 1)
    add_tag(db, tagged, "t9", 0, "p0")
    add_tag(db, tagged, "t0", 0, is_source=False)
    add_tag(db, target_only, "t1", 0, is_source=False)
    add_tag(db, elsewhere, "t1", 0, locale="en-GB")
    add_tag(db, upper, "t5", 2)
    rows = [candidate(unit_id) for unit_id in (untagged, tagged, target_only, tagged, elsewhere)]
    rows.append(candidate(upper.upper()))
    signatures = await memory._candidate_tag_signatures_on_connection(
        (row for row in rows), "en-US", conn
    )
    assert list(signatures.items()) == [
        (untagged, ()),
        (tagged, (("type-t9", "p0"), ("type-t1", None), ("type-t2", "p1"))),
        (target_only, ()),
        (elsewhere, ()),
        (upper.upper(), ()),
        (upper, (("type-t5", None),)),
    ]
    assert [(sent.query, sent.params, sent.prepare) for sent in conn.sent] == [
        (
            FETCH_TAG_SIGNATURES_QUERY,
            ([untagged, tagged, target_only, elsewhere, upper.upper()], "en-US"),
            None,
        )
    ]


async def test_tag_signatures_of_no_rows_still_ask(
    db: psycopg.Connection[Any], memory: TranslationMemory, conn: RecordingConnection
) -> None:
    assert await memory._candidate_tag_signatures_on_connection([], "en-US", conn) == {}
    assert [sent.params for sent in conn.sent] == [([], "en-US")]


async def test_tag_signatures_on_a_borrowed_connection(
    db: psycopg.Connection[Any], pg_dsn: str
) -> None:
    unit_id = add(db, "tagged")
    add_tag(db, unit_id, "t1", 0, "p")
    memory = await connect(pg_dsn, pool_size=1, min_size=1, timeout=5.0)
    try:
        rows: list[MatchRow] = [candidate(unit_id)]
        for _ in range(2):  # a second call finds the one connection back in the pool
            assert await memory._candidate_tag_signatures(rows, "en-US") == {
                unit_id: (("type-t1", "p"),)
            }
    finally:
        await memory.close()


@pytest.mark.compiled
async def test_tag_signatures_refuse_other_rows_before_asking(
    memory: TranslationMemory, conn: RecordingConnection
) -> None:
    rows: list[Any] = [candidate(str(uuid.uuid4())), "not a row"]
    with pytest.raises(TypeError, match="^vemra.db.models.MatchRow object expected; got str$"):
        await memory._candidate_tag_signatures_on_connection(rows, "en-US", conn)
    with pytest.raises(TypeError, match="^str object expected; got None$"):
        await memory._candidate_tag_signatures_on_connection([], None, conn)  # type: ignore[arg-type]
    assert conn.sent == []


@pytest.mark.compiled
async def test_tag_signatures_need_tuple_rows(
    db: psycopg.Connection[Any], pg_dsn: str, memory: TranslationMemory
) -> None:
    unit_id = add(db, "tagged")
    add_tag(db, unit_id, "t1", 0)
    async with await RecordingConnection.connect(pg_dsn, row_factory=dict_row) as conn:
        with pytest.raises(TypeError, match="^tuple object expected; got dict$"):
            await memory._candidate_tag_signatures_on_connection(
                [candidate(unit_id)],
                "en-US",
                conn,  # type: ignore[arg-type]
            )
