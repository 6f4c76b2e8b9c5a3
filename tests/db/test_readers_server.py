"""One unit by its key, the bilingual document of a locale pair and the multilingual document of
a source locale, read against the real server."""

from __future__ import annotations

import re
from collections.abc import AsyncIterator, Iterator
from datetime import UTC, datetime, timedelta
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
    memory_over_pool,
    nothing_handled,
    store,
)
from tests.db.schema_helpers import (
    comment,
    create_schema,
    in_a_plain_thread,
    insert_unit,
    part,
    staged,
    tag,
)
from vemra.data.structure import (
    AdjacentContext,
    BaseStructure,
    Comment,
    Data,
    TargetData,
    TranslationStatus,
)
from vemra.db import queries
from vemra.db.connection import WriterReaderPool, connect, connect_sync
from vemra.db.operations import TranslationMemory

_EARLY = datetime(2024, 1, 1, tzinfo=UTC)
RUNNING_LOOP = "asyncio.run() cannot be called from a running event loop"


def at(hours: int) -> datetime:
    return _EARLY + timedelta(hours=hours)


@pytest.fixture(params=[True, False], ids=["partitioned", "flat"])
def schema_dsn(pg_dsn: str, request: pytest.FixtureRequest) -> str:
    with psycopg.connect(pg_dsn) as conn:
        create_schema(conn, bool(request.param))
    return pg_dsn


@pytest.fixture
def admin(schema_dsn: str) -> Iterator[psycopg.Connection[Any]]:
    with psycopg.connect(schema_dsn, autocommit=True) as conn:
        yield conn


@pytest.fixture
async def noted(
    schema_dsn: str,
) -> AsyncIterator[tuple[TranslationMemory, AsyncConnectionPool]]:
    NotingConnection.noted = []
    async with memory_over_pool(schema_dsn, connection_class=NotingConnection) as made:
        yield made


def noted_queries() -> list[str]:
    names = {
        queries.FETCH_UNIT_BY_KEY_QUERY: "by key",
        queries.FETCH_UNITS_QUERY: "pair",
        queries.FETCH_UNITS_BY_SOURCE_QUERY: "source",
        queries.FETCH_UNITS_BY_SOURCE_TARGETS_QUERY: "source targets",
        queries.FETCH_TAGS_FOR_UNITS_QUERY: "tags",
        queries.FETCH_PARTS_FOR_UNITS_QUERY: "parts",
        queries.FETCH_COMMENTS_FOR_UNITS_QUERY: "comments",
    }
    return [names[n.query] for n in NotingConnection.noted]


# ---------------------------------------------------------------------------------------------
# One unit


@pytest.fixture
def keyed(admin: psycopg.Connection[Any]) -> psycopg.Connection[Any]:
    """The key k under four locale pairs, each newer than the one before, and K once."""
    for hours, (source, target) in enumerate(
        [("en-US", "de-DE"), ("en-US", "fr-FR"), ("en-GB", "de-DE"), ("en_US", "de-DE")]
    ):
        insert_unit(
            admin,
            unit_key="k",
            source_text=f"{source} {target}",
            target_text=f"{source} > {target}",
            source_locale=source,
            target_locale=target,
            updated_at=at(hours),
        )
    insert_unit(admin, unit_key="K", source_text="upper", updated_at=at(9))
    return admin


@pytest.mark.parametrize(
    ("key", "source_locale", "target_locale", "found"),
    [
        ("k", "", "", "en_US de-DE"),
        ("k", "en-US", "", "en-US fr-FR"),
        ("k", "", "de-DE", "en_US de-DE"),
        ("k", "en-GB", "de-DE", "en-GB de-DE"),
        ("k", "en-US", "de-DE", "en-US de-DE"),
        ("k", "en_GB", "", None),
        ("k", "en-us", "", None),
        ("k", "", "fr_FR", None),
        ("K", "", "", "upper"),
        ("k ", "", "", None),
    ],
)
async def test_lookup_is_the_newest_row_of_the_wanted_locales(
    keyed: psycopg.Connection[Any],
    noted: tuple[TranslationMemory, AsyncConnectionPool],
    key: str,
    source_locale: str,
    target_locale: str,
    found: str | None,
) -> None:
    memory, pool = noted
    lookup = memory.unit(key, source_locale=source_locale, target_locale=target_locale)
    if found is None:
        with pytest.raises(KeyError) as raised:
            await lookup
        assert raised.value.args == (key,)
        assert noted_queries() == ["by key"]
    else:
        data = await lookup
        assert data.source == found and isinstance(data, Data)
        assert noted_queries() == ["by key", "tags", "parts", "comments"]
    assert NotingConnection.noted[0].params == (
        key,
        source_locale,
        source_locale,
        target_locale,
        target_locale,
    )
    assert idle_connections(pool) == (2, 2)


@pytest.fixture
def rich(admin: psycopg.Connection[Any]) -> psycopg.Connection[Any]:
    unit = staged(unit_key="rich", source_text="Bold", target_text="Fett")
    store(
        admin,
        [unit],
        tags=[tag(unit, "1"), tag(unit, "1", is_source=False)],
        parts=[part(unit, 0, "Bold"), part(unit, 0, "Fett", is_source=False)],
        comments=[comment(unit, "a note")],
    )
    return admin


@pytest.mark.parametrize("include_tags", [True, False])
async def test_lookup_with_and_without_tags(
    rich: psycopg.Connection[Any],
    noted: tuple[TranslationMemory, AsyncConnectionPool],
    include_tags: bool,
) -> None:
    memory, _ = noted
    data = await memory.unit("rich", include_tags=include_tags)
    assert [c.context for c in data.comments] == ["a note"]
    if include_tags:
        assert data.tags is not None and list(data.tags.target_tag_map) == ["1"]
    else:
        assert data.tags is None
        assert noted_queries() == ["by key", "comments"]


# ---------------------------------------------------------------------------------------------
# The bilingual document


async def test_document_keeps_key_order_and_the_newest_row_of_a_key(
    admin: psycopg.Connection[Any], noted: tuple[TranslationMemory, AsyncConnectionPool]
) -> None:
    memory, pool = noted
    insert_unit(admin, unit_key="b", source_text="b old", updated_at=at(1))
    insert_unit(admin, unit_key="a", source_text="a")
    insert_unit(admin, unit_key="b", source_text="b new", updated_at=at(5))
    insert_unit(admin, unit_key="b", source_text="b middle", updated_at=at(3))
    insert_unit(admin, unit_key="c", source_text="c")
    insert_unit(admin, unit_key="d", source_text="other pair", target_locale="fr-FR")
    document = await memory.to_document(source_locale="en-US", target_locale="de-DE")
    assert [(key, data.source) for key, data in document.data.items()] == [
        ("a", "a"),
        ("b", "b new"),
        ("c", "c"),
    ]
    expected = BaseStructure(source_locale="en-US", target_locale="de-DE", data=document.data)
    assert document == expected
    assert noted_queries() == ["pair", "tags", "parts", "comments"]
    assert idle_connections(pool) == (2, 2)


@pytest.mark.parametrize(
    ("source_locale", "target_locale", "keys"),
    [
        ("en-US", "", ["untargeted"]),
        ("", "de-DE", ["unsourced"]),
        ("en-US", "ja-JP", []),
        ("en_US", "de-DE", []),
    ],
)
async def test_document_compares_locales_exactly(
    admin: psycopg.Connection[Any],
    noted: tuple[TranslationMemory, AsyncConnectionPool],
    source_locale: str,
    target_locale: str,
    keys: list[str],
) -> None:
    memory, _ = noted
    insert_unit(admin, unit_key="paired")
    insert_unit(admin, unit_key="untargeted", target_locale="", target_text=None)
    insert_unit(admin, unit_key="unsourced", source_locale="")
    document = await memory.to_document(
        source_locale=source_locale, target_locale=target_locale, include_tags=False
    )
    assert list(document.data) == keys
    assert (document.source_locale, document.target_locale) == (
        source_locale,
        target_locale or None,
    )
    assert noted_queries() == (["pair", "comments"] if keys else ["pair"])


async def test_document_with_and_without_tags(
    rich: psycopg.Connection[Any], noted: tuple[TranslationMemory, AsyncConnectionPool]
) -> None:
    memory, _ = noted
    tagged = await memory.to_document(source_locale="en-US", target_locale="de-DE")
    bare = await memory.to_document(
        source_locale="en-US", target_locale="de-DE", include_tags=False
    )
    assert tagged.data["rich"].tags is not None and bare.data["rich"].tags is None
    assert [c.context for c in bare.data["rich"].comments] == ["a note"]


# ---------------------------------------------------------------------------------------------
# The multilingual document


async def test_worked_example(
    admin: psycopg.Connection[Any], noted: tuple[TranslationMemory, AsyncConnectionPool]
) -> None:
    memory, pool = noted
    for key, source, target_locale, target in [
        ("k", "Open", "de-DE", "Offen"),
        ("k", "Open", "fr-FR", None),
        ("k", "Open", "fr-FR", "Ouvrir"),
        ("k", "Save", "fr-FR", "Enregistrer"),
        ("k#2", "Close", "fr-FR", "Fermer"),
    ]:
        insert_unit(
            admin,
            unit_key=key,
            source_text=source,
            target_locale=target_locale,
            target_text=target,
        )
    document = await memory.to_multilingual_document(source_locale="en-US")
    assert [
        (key, data.source, {locale: t.text for locale, t in data.targets.items()})
        for key, data in document.data.items()
    ] == [
        ("k", "Open", {"de-DE": "Offen"}),
        ("k#3", "Open", {"fr-FR": None}),
        ("k#4", "Open", {"fr-FR": "Ouvrir"}),
        ("k#5", "Save", {"fr-FR": "Enregistrer"}),
        ("k#2", "Close", {"fr-FR": "Fermer"}),
    ]
    assert (document.target_locales, document.target_languages) == (
        ("de-DE", "fr-FR"),
        ("de", "fr"),
    )
    assert (document.source_locale, document.target_locale) == ("en-US", None)
    assert noted_queries() == ["source", "tags", "parts", "comments"]
    assert idle_connections(pool) == (2, 2)


@pytest.mark.parametrize("given", ["de-DE", "d"])
async def test_multilingual_locales_as_one_string_are_refused(
    admin: psycopg.Connection[Any],
    noted: tuple[TranslationMemory, AsyncConnectionPool],
    given: str,
) -> None:
    memory, _ = noted
    insert_unit(admin, unit_key="k", source_text="Open", target_locale="d", target_text="Offen")
    # Read as an iterable, "de-DE" would ask for "d", "e" and "-".
    with pytest.raises(TypeError, match="^target_locales must be an iterable of locales, not a single string: "):
        await memory.to_multilingual_document(source_locale="en-US", target_locales=given)
    assert noted_queries() == []
    document = await memory.to_multilingual_document(source_locale="en-US", target_locales=[given])
    assert list(document.target_locales) == ([given] if given == "d" else [])


async def test_identities_merge_and_split(
    admin: psycopg.Connection[Any], noted: tuple[TranslationMemory, AsyncConnectionPool]
) -> None:
    memory, _ = noted
    # One identity: a row without a target locale and one for fr.
    insert_unit(admin, unit_key="m", source_text="Merge", target_locale="", target_text="x",
                status="reviewed")  # fmt: skip
    insert_unit(admin, unit_key="m", source_text="Merge", target_locale="fr-FR", status="new")
    # Two rows without a target locale: one unit each.
    insert_unit(admin, unit_key="n", source_text="None", target_locale="", target_text=None)
    insert_unit(admin, unit_key="n", source_text="None", target_locale="", target_text="t")
    # Letter case and context: identities of their own.
    insert_unit(admin, unit_key="s", source_text="Save", target_locale="pt_BR")
    insert_unit(admin, unit_key="s", source_text="save", target_locale="pt_BR", target_text="b")
    insert_unit(admin, unit_key="s", source_text="Save", next_source="Then",
                target_locale="zh-Hant-TW")  # fmt: skip
    document = await memory.to_multilingual_document(source_locale="en-US")
    merged = document.data["m"]
    assert list(merged.targets) == ["fr-FR"] and merged.target is None
    assert merged.status is TranslationStatus.REVIEWED
    assert merged.targets["fr-FR"].status is TranslationStatus.NEW
    assert [(key, data.source, data.next_context) for key, data in document.data.items()][2:] == [
        ("n#2", "None", None),
        ("s", "Save", None),
        ("s#2", "Save", AdjacentContext(source="Then")),
        ("s#3", "save", None),
    ]
    assert list(document.data)[:2] == ["m", "n"]
    assert document.target_locales == ("fr-FR", "pt_BR", "zh-Hant-TW")
    assert document.target_languages == ("fr", "pt", "zh")


@pytest.mark.parametrize(
    ("requested", "keys", "locales"),
    [
        (tuple, ["a", "b", "c"], ("EN", "fr_CA", "fr_FR")),
        (lambda: ["fr_FR", "xx", "fr_CA"], ["a", "b"], ("fr_CA", "fr_FR")),
        # Any iterable, read once: a generator, the keys of a dictionary.
        (lambda: (locale for locale in ["", "EN"]), ["a", "c"], ("EN",)),
        (lambda: {"xx": 1}, [], ()),
    ],
)
async def test_requested_target_locales(
    admin: psycopg.Connection[Any],
    noted: tuple[TranslationMemory, AsyncConnectionPool],
    requested: Any,
    keys: list[str],
    locales: tuple[str, ...],
) -> None:
    memory, pool = noted
    insert_unit(admin, unit_key="a", source_text="A", target_locale="fr_FR")
    insert_unit(admin, unit_key="a", source_text="A", target_locale="fr_CA")
    insert_unit(admin, unit_key="a", source_text="A", target_locale="EN")
    insert_unit(admin, unit_key="b", source_text="B", target_locale="fr_CA")
    insert_unit(admin, unit_key="c", source_text="C", target_locale="")
    document = await memory.to_multilingual_document(
        source_locale="en-US", target_locales=requested(), include_tags=False
    )
    assert list(document.data) == keys
    assert document.target_locales == locales
    languages = {"EN": "en", "fr_CA": "fr", "fr_FR": "fr"}
    assert document.target_languages == tuple(languages[x] for x in document.target_locales)
    first = NotingConnection.noted[0]
    if requested is tuple:
        assert (noted_queries()[0], first.params) == ("source", ("en-US",))
    else:
        assert noted_queries()[0] == "source targets"
        assert isinstance(first.params[1], list)
    assert idle_connections(pool) == (2, 2)


async def test_an_uniterable_target_locales_fails_before_any_connection(
    schema_dsn: str,
) -> None:
    async with memory_over_pool(schema_dsn, size=1) as (_, pool):
        plan = FailurePlan(fail={"connection entry": 1})
        coroutine = failing_memory(pool, plan).to_multilingual_document(
            source_locale="en", target_locales=5
        )
        with pytest.raises(TypeError):
            await coroutine
        assert plan.calls == {}


# ---------------------------------------------------------------------------------------------
# Failures: every connection back in the pool


def the_readers(memory: TranslationMemory) -> list[Any]:
    return [
        memory.unit("rich"),
        memory.to_document(source_locale="en-US", target_locale="de-DE"),
        memory.to_multilingual_document(source_locale="en-US"),
        memory.to_multilingual_document(source_locale="en-US", target_locales=["de-DE"]),
    ]


@pytest.mark.parametrize("reader", range(4))
@pytest.mark.parametrize(
    "fail",
    [{"connection entry": 1}, {"cursor entry": 1}, {"child execute": 1}, {"child execute": 3},
     {"connection entry": 2}, {"cursor exit": 1}],
)  # fmt: skip
async def test_failures_give_every_connection_back(
    rich: psycopg.Connection[Any], schema_dsn: str, reader: int, fail: dict[str, int]
) -> None:
    async with memory_over_pool(schema_dsn) as (_, pool):
        plan = FailurePlan(fail=dict(fail))
        readers = the_readers(failing_memory(pool, plan))
        for index, coroutine in enumerate(readers):
            if index != reader:
                coroutine.close()
        with pytest.raises(Planned):
            await readers[reader]
        assert idle_connections(pool) == (2, 2) and nothing_handled()


async def test_a_failing_statement_gives_the_connection_back(schema_dsn: str) -> None:
    async with memory_over_pool(schema_dsn, size=1) as (memory, pool):
        with psycopg.connect(schema_dsn, autocommit=True) as conn:
            conn.execute("DROP TABLE translation_units CASCADE")
        for coroutine in the_readers(memory):
            with pytest.raises(psycopg.errors.UndefinedTable):
                await coroutine
            assert idle_connections(pool) == (1, 1) and nothing_handled()


# ---------------------------------------------------------------------------------------------
# Round trips, twins and argument types


def round_trip_document() -> BaseStructure:
    return BaseStructure(
        source_locale="en-US",
        target_locale=None,
        data={
            "greeting": Data(
                "Hello",
                targets={
                    "de-DE": TargetData(text="Hallo", status=TranslationStatus.TRANSLATED),
                    "fr-FR": TargetData(text="Bonjour", status=TranslationStatus.APPROVED),
                },
                comments=[Comment("for the home page")],
            ),
            "farewell": Data(
                "Bye",
                targets={"de-DE": TargetData(text="Tschüss")},
                previous_context=AdjacentContext(source="Hello"),
            ),
        },
        target_locales=("de-DE", "fr-FR"),
    )


def test_round_trips_and_twins(admin: psycopg.Connection[Any], schema_dsn: str) -> None:
    original = round_trip_document()
    kind = admin.execute("SELECT relkind FROM pg_class WHERE relname = 'translation_units'")
    partitioned = kind.fetchone() == ("p",)

    def read() -> tuple[Any, ...]:
        memory = connect_sync(schema_dsn, pool_size=1, min_size=1)
        try:
            memory._partitioned = partitioned
            memory.load_sync(original, progress=False)
            return (
                memory.unit_sync("greeting", target_locale="fr-FR"),
                memory.to_document_sync(source_locale="en-US", target_locale="de-DE"),
                memory.to_multilingual_document_sync(source_locale="en-US"),
            )
        finally:
            memory.close_sync()

    unit, bilingual, multilingual = in_a_plain_thread(read)
    assert (unit.source, unit.target, unit.status) == (
        "Hello",
        "Bonjour",
        TranslationStatus.APPROVED,
    )
    assert sorted(bilingual.data) == ["farewell", "greeting"]
    assert bilingual.data["farewell"].target == "Tschüss"
    assert multilingual.target_locales == ("de-DE", "fr-FR")
    for key, data in original.data.items():
        back = multilingual.data[key]
        assert {k: (t.text, t.status) for k, t in back.targets.items()} == {
            k: (t.text, t.status) for k, t in data.targets.items()
        }
        assert back.previous_context == data.previous_context
    assert [c.context for c in multilingual.data["greeting"].targets["de-DE"].comments] == [
        "for the home page"
    ]


async def test_twins_refuse_a_running_loop(schema_dsn: str) -> None:
    memory = await connect(schema_dsn, pool_size=1, min_size=1)
    try:
        for twin in (
            lambda: memory.unit_sync("k"),
            lambda: memory.to_document_sync(source_locale="en", target_locale="de"),
            lambda: memory.to_multilingual_document_sync(source_locale="en"),
        ):
            with pytest.raises(RuntimeError, match=f"^{re.escape(RUNNING_LOOP)}$"):
                twin()
    finally:
        await memory.close()


def unused_memory() -> TranslationMemory:
    pool: Any = object()
    return TranslationMemory(WriterReaderPool(pool, pool), False)


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("call", "message"),
    [
        (lambda m: m.unit(1), "str object expected; got int"),
        (lambda m: m.unit("k", source_locale=None), "str object expected; got None"),
        (lambda m: m.unit("k", include_tags=1), "bool object expected; got int"),
        (lambda m: m.to_document(source_locale="en", target_locale=b"de"),
         "str object expected; got bytes"),
        (lambda m: m.to_document(source_locale="en", target_locale="de", include_tags=0),
         "bool object expected; got int"),
        (lambda m: m.to_multilingual_document(source_locale=1), "str object expected; got int"),
        (lambda m: m.to_multilingual_document(source_locale="en", include_tags="yes"),
         "bool object expected; got str"),
        (lambda m: m.unit_sync("k", include_tags=1), "bool object expected; got int"),
    ],
)  # fmt: skip
def test_argument_types_at_the_call(call: Any, message: str) -> None:
    with pytest.raises(TypeError, match=f"^{message}$"):
        call(unused_memory())


def test_documents_take_keywords_only() -> None:
    memory = unused_memory()
    with pytest.raises(TypeError):
        memory.to_document("en", "de")  # type: ignore[misc]
    with pytest.raises(TypeError):
        memory.to_multilingual_document("en")  # type: ignore[misc]
    with pytest.raises(TypeError):
        memory.to_document(source_locale="en")  # type: ignore[call-arg]
