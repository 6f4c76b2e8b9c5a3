"""The batch flush and the road of a load as a scripted connection records them: statements
in their order, COPY rows as written, the count, the exits of a failing load."""

from __future__ import annotations

import asyncio
import logging
from collections.abc import Iterator
from decimal import Decimal
from typing import Any

import pytest
from psycopg.types.json import Jsonb

import vemra.db.operations as operations
from tests.db import schema_helpers
from tests.db.recording_db import ScriptedConnection, ScriptedServer
from tests.db.row_builders import unit_insert_row
from tests.fix_db import LogRecorder
from vemra.data.structure import BaseStructure, Data, StreamingStructure
from vemra.db import queries
from vemra.db.models import CommentInsertRow, PartInsertRow, SerializedUnit, TagInsertRow
from vemra.db.operations import (
    _COPY_COMMENTS,
    _COPY_PARTS,
    _COPY_TAGS,
    _COPY_UNITS,
    _LOAD_LOCK,
    _LOAD_SETTINGS,
    TranslationMemory,
    WriterReaderPool,
)
from vemra.db.schema import (
    CREATE_TEMP_COMMENTS,
    CREATE_TEMP_PARTS,
    CREATE_TEMP_TAGS,
    CREATE_TEMP_UNIT_MAP,
    CREATE_TEMP_UNITS,
)

TRUNCATE = (
    "TRUNCATE tmp_vemra_units, tmp_vemra_tags, tmp_vemra_parts, tmp_vemra_comments, "
    "tmp_vemra_unit_map"
)
MERGE = list(schema_helpers.MERGE)
SERVER_DUPLICATES = operations._DELETE_SERVER_DUPLICATES


def counting(*rows: Any) -> Any:
    """An answer that gives `rows` to the count statement and nothing to any other."""

    def answer(statement: str, params: Any) -> list[Any]:
        return list(rows) if statement == queries.COUNT_MAPPED_UNITS_QUERY else []

    return answer


def memory_on(server: ScriptedServer, partitioned: bool = True) -> TranslationMemory:
    pool = server.pool()
    memory = TranslationMemory(WriterReaderPool(pool, pool), True)  # type: ignore[arg-type]
    memory._partitioned = partitioned
    return memory


def unit(number: int, **changes: Any) -> Any:
    values: dict[str, Any] = dict(
        load_id=f"load-{number}",
        id=f"id-{number}",
        unit_key=f"key-{number}",
        source_text=f"Source {number}",
        target_text=f"Ziel {number}",
        source_match_text=f"source {number}",
        placeholder_signature="sig",
        placeholder_index_version=1,
        status="translated",
        usage_count=number,
        plural_count=None,
        extensions={"k": "é", "n": [1, None]},
    )
    values.update(changes)
    return unit_insert_row(**values)


def tag(number: int, tag_id: str) -> TagInsertRow:
    return TagInsertRow(
        f"load-{number}", "en", tag_id, "b.open", 3, 1, "data", "p1", "b", "<b>",
        {"class": "ü"}, False,
    )  # fmt: skip


def part(number: int, position: int) -> PartInsertRow:
    return PartInsertRow(f"load-{number}", "en", True, position, "text", "Hi\tthere")


def comment(number: int) -> CommentInsertRow:
    return CommentInsertRow(f"load-{number}", "en", "Note", "t", "ck", "sys", "proj", "me", {})


def unit_row(row: Any) -> tuple[Any, ...]:
    return (
        row.load_id, row.id, row.unit_key, row.source_text, row.source_match_text,
        row.placeholder_signature, row.placeholder_index_version, row.target_text,
        row.source_locale, row.target_locale, row.status, row.previous_source,
        row.next_source, row.project, row.domain, row.usage_count, row.plural_variant,
        row.plural_count, row.plural_category, row.extensions,
    )  # fmt: skip


def written(row: tuple[Any, ...]) -> tuple[Any, ...]:
    """A written COPY row with every `Jsonb` replaced by the text it sends."""
    return tuple(
        ("jsonb", value.dumps(value.obj)) if isinstance(value, Jsonb) else value
        for value in row
    )


def flush(server: ScriptedServer, batch: Any) -> int:
    memory = memory_on(server)
    return asyncio.run(memory._flush_batch(ScriptedConnection(server), batch, "en"))


def executed(statement: str) -> tuple[Any, ...]:
    return ("execute", statement, ("en",) if statement in schema_helpers.LOCALE_BOUND else None)


def test_flush_of_units_without_children() -> None:
    server = ScriptedServer(counting((2,)))
    rows = [unit(1), unit(2, target_text=None, plural_count=4, extensions={})]
    assert flush(server, [SerializedUnit(row, [], [], []) for row in rows]) == 2
    assert [written(entry[1]) if entry[0] == "row" else entry for entry in server.journal] == [
        ("cursor",),
        executed(TRUNCATE),
        ("copy", _COPY_UNITS),
        (
            "load-1", "id-1", "key-1", "Source 1", "source 1", "sig", 1, "Ziel 1", "en", "de",
            "translated", "", "", "", "", 1, "", None, "", ("jsonb", '{"k":"é","n":[1,null]}'),
        ),
        (
            "load-2", "id-2", "key-2", "Source 2", "source 2", "sig", 1, None, "en", "de",
            "translated", "", "", "", "", 2, "", 4, "", ("jsonb", "{}"),
        ),
        ("copy end", None),
        executed(SERVER_DUPLICATES),
        *[executed(statement) for statement in MERGE],
        ("cursor closed",),
    ]  # fmt: skip


def test_unit_rows_follow_the_copy_columns_not_the_record() -> None:
    server = ScriptedServer(counting((1,)))
    row = unit(1)
    flush(server, [SerializedUnit(row, [], [], [])])
    (sent,) = [entry[1] for entry in server.journal if entry[0] == "row"]
    assert sent[4] == row.source_match_text and sent[7] == row.target_text
    assert written(sent) == unit_row(row)[:-1] + (("jsonb", '{"k":"é","n":[1,null]}'),)
    # The very dictionary travels, wrapped.
    assert sent[19].obj is row.extensions


def test_children_are_copied_only_when_some_unit_has_them() -> None:
    server = ScriptedServer(counting((3,)))
    batch = [
        SerializedUnit(unit(1), [tag(1, "1"), tag(1, "2")], [part(1, 0)], []),
        SerializedUnit(unit(2), [], [], []),
        SerializedUnit(unit(3), [tag(3, "9")], [part(3, 0), part(3, 1)], [comment(3)]),
    ]
    assert flush(server, batch) == 3
    journal = [written(entry[1]) if entry[0] == "row" else entry for entry in server.journal]
    after_units = journal.index(executed(SERVER_DUPLICATES))
    tag_rest = (
        "b.open", 3, 1, "data", "p1", "b", "<b>", ("jsonb", '{"class":"ü"}'), False,
    )  # fmt: skip
    assert journal[after_units:] == [
        executed(SERVER_DUPLICATES),
        ("copy", _COPY_TAGS),
        ("load-1", "en", "1", *tag_rest),
        ("load-1", "en", "2", *tag_rest),
        ("load-3", "en", "9", *tag_rest),
        ("copy end", None),
        ("copy", _COPY_PARTS),
        ("load-1", "en", True, 0, "text", "Hi\tthere"),
        ("load-3", "en", True, 0, "text", "Hi\tthere"),
        ("load-3", "en", True, 1, "text", "Hi\tthere"),
        ("copy end", None),
        ("copy", _COPY_COMMENTS),
        ("load-3", "en", "Note", "t", "ck", "sys", "proj", "me", ("jsonb", "{}")),
        ("copy end", None),
        *[executed(statement) for statement in MERGE],
        ("cursor closed",),
    ]


@pytest.mark.parametrize(
    ("children", "copies"),
    [
        (([], [], [comment(2)]), [_COPY_COMMENTS]),
        (([], [part(2, 0)], []), [_COPY_PARTS]),
        (([tag(2, "a")], [], [comment(2)]), [_COPY_TAGS, _COPY_COMMENTS]),
        (([], [], []), []),
    ],
)
def test_only_the_needed_child_copies_run(children: tuple[Any, ...], copies: list[str]) -> None:
    server = ScriptedServer(counting((2,)))
    flush(server, [SerializedUnit(unit(1), [], [], []), SerializedUnit(unit(2), *children)])
    opened = [entry[1] for entry in server.journal if entry[0] == "copy"]
    assert opened == [_COPY_UNITS, *copies]
    # The merge always runs whole.
    assert server.statements()[-len(MERGE):] == MERGE


def test_an_empty_batch_still_runs_every_statement() -> None:
    server = ScriptedServer(counting((0,)))
    assert flush(server, []) == 0
    assert server.journal == [
        ("cursor",),
        executed(TRUNCATE),
        ("copy", _COPY_UNITS),
        ("copy end", None),
        executed(SERVER_DUPLICATES),
        *[executed(statement) for statement in MERGE],
        ("cursor closed",),
    ]


@pytest.mark.parametrize(
    ("rows", "count"),
    [([], 0), ([(5,)], 5), ([("12",)], 12), ([(Decimal(7),)], 7), ([(" 9 ",)], 9), ([(0, "x")], 0)],
)
def test_the_count_row(rows: list[Any], count: int) -> None:
    assert flush(ScriptedServer(counting(*rows)), []) == count


def test_a_count_that_is_no_integer_fails_inside_the_cursor() -> None:
    server = ScriptedServer(counting(("twelve",)))
    with pytest.raises(ValueError, match="invalid literal"):
        flush(server, [])
    assert server.journal[-1] == ("cursor closed",)


@pytest.mark.compiled
def test_a_count_row_of_another_kind() -> None:
    with pytest.raises(TypeError, match=r"^tuple or None object expected; got list$"):
        flush(ScriptedServer(counting([3])), [])


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("batch", "message", "staged"),
    [
        ((), r"list object expected; got tuple\b.*", False),
        ([SerializedUnit(unit(1), [], [], []), "x"], "vemra.db.models.SerializedUnit object expected; got str", True),
        ([SerializedUnit(unit(1), [part(1, 0)], [], [])], "vemra.db.models.TagInsertRow object expected; got vemra.db.models.PartInsertRow", True),
        ([SerializedUnit(unit(1), [], [comment(1)], [])], "vemra.db.models.PartInsertRow object expected; got vemra.db.models.CommentInsertRow", True),
        ([SerializedUnit(unit(1), [], [], [tag(1, "1")])], "vemra.db.models.CommentInsertRow object expected; got vemra.db.models.TagInsertRow", True),
    ],
)
def test_wrong_kinds_are_refused(batch: Any, message: str, staged: bool) -> None:
    server = ScriptedServer(counting((1,)))
    with pytest.raises(TypeError, match=f"^{message}$"):
        flush(server, batch)
    if not staged:
        assert server.journal == []
    else:
        # The open COPY is ended with the error, then the cursor is closed.
        assert server.journal[-2:] == [("copy end", "TypeError"), ("cursor closed",)]
        assert server.statements()[-1] != queries.COUNT_MAPPED_UNITS_QUERY


def test_a_failing_statement_leaves_the_copy_and_the_cursor() -> None:
    failure = RuntimeError("server said no")

    def answer(statement: str, params: Any) -> list[Any] | BaseException:
        return failure if statement == queries.UPSERT_UNITS_QUERY else []

    server = ScriptedServer(answer)
    with pytest.raises(RuntimeError) as raised:
        flush(server, [SerializedUnit(unit(1), [], [], [])])
    assert raised.value is failure
    assert server.statements()[-1] == queries.UPSERT_UNITS_QUERY
    assert server.journal[-1] == ("cursor closed",)


# ---------------------------------------------------------------------------------------------
# Partitions and staging tables


def test_partition_and_staging_statements() -> None:
    server = ScriptedServer()
    memory = memory_on(server)
    conn = ScriptedConnection(server)

    async def prepare() -> None:
        await memory._ensure_partition(conn, "it's\\x")
        await memory._create_temp_tables(conn)

    asyncio.run(prepare())
    assert server.journal == [
        # Not attached yet (no row): made as a table and attached, in a savepoint, with a
        # short lock timeout that is given back afterwards.
        ("cursor",),
        ("execute", operations._PARTITION_ATTACHED, ("tu_it_s_x_6e77c177",)),
        ("cursor closed",),
        ("cursor",),
        executed("SAVEPOINT vemra_partition"),
        executed(operations._PARTITION_LOCK_TIMEOUT),
        executed(
            'CREATE TABLE IF NOT EXISTS "tu_it_s_x_6e77c177" (LIKE translation_units '
            "INCLUDING DEFAULTS INCLUDING GENERATED INCLUDING CONSTRAINTS)"
        ),
        executed(
            'ALTER TABLE translation_units ATTACH PARTITION "tu_it_s_x_6e77c177" '
            "FOR VALUES IN ( E'it''s\\\\x')"
        ),
        ("execute", operations._RESTORE_LOCK_TIMEOUT, ("0",)),
        executed("RELEASE SAVEPOINT vemra_partition"),
        ("cursor closed",),
        ("cursor",),
        (
            "execute",
            "INSERT INTO _vemra_meta (key, value)\nVALUES (%s, %s)\n"
            "ON CONFLICT (key) DO UPDATE SET value = EXCLUDED.value",
            ("partition:it's\\x", "tu_it_s_x_6e77c177"),
        ),
        ("cursor closed",),
        ("cursor",),
        *[
            executed(statement)
            for statement in (
                CREATE_TEMP_UNITS, CREATE_TEMP_TAGS, CREATE_TEMP_PARTS, CREATE_TEMP_COMMENTS,
                CREATE_TEMP_UNIT_MAP,
            )
        ],
        ("cursor closed",),
    ]  # fmt: skip


def test_a_flat_memory_sends_and_logs_nothing_for_its_partition(vemra_log: LogRecorder) -> None:
    server = ScriptedServer()
    memory = memory_on(server, partitioned=False)
    asyncio.run(memory._ensure_partition(ScriptedConnection(server), "en"))
    assert server.journal == []
    assert vemra_log.lines() == []


# ---------------------------------------------------------------------------------------------
# The road of a load


def streaming(units: int, journal: list[tuple[Any, ...]]) -> StreamingStructure:
    def items() -> Iterator[tuple[str, Data]]:
        try:
            for number in range(units):
                yield f"u{number}", Data(f"Source {number}", f"Ziel {number}")
        finally:
            journal.append(("items closed",))

    return StreamingStructure("en", "de", items())


class RecordingBar:
    """Takes the place of tqdm: passes the records on and notes how it was made and closed."""

    made: list[dict[str, Any]] = []

    def __init__(self, iterable: Any, **options: Any) -> None:
        self.iterable = iterable
        self.journal: list[tuple[Any, ...]] | None = options.pop("journal", None)
        RecordingBar.made.append(options)

    def __iter__(self) -> Iterator[Any]:
        return iter(self.iterable)

    def close(self) -> None:
        RecordingBar.made.append({"closed": True})


def test_a_failing_flush_leaves_in_order(vemra_log: LogRecorder) -> None:
    def answer(statement: str, params: Any) -> list[Any] | BaseException:
        if statement == queries.UPSERT_UNITS_QUERY and len(server.statements()) > 26:
            return RuntimeError("second batch refused")
        return [(2,)] if statement == queries.COUNT_MAPPED_UNITS_QUERY else []

    server = ScriptedServer(answer)
    memory = memory_on(server)
    document = streaming(5, server.journal)
    with pytest.raises(RuntimeError, match="second batch refused"):
        asyncio.run(memory.load(document, batch_size=2, progress=False))
    ends = [entry for entry in server.journal if entry[0] in ("rollback", "release", "items closed", "commit")]
    assert ends == [("rollback", "RuntimeError"), ("release", 1, "RuntimeError"), ("items closed",)]
    assert [message for _, message in vemra_log.lines()] == [
        "Loading data (source_locale=en, target_locale=de)",
        "Ensuring partition tu_en_9cfefed8 for source_locale=en",
        "Flushing batch of 2 units",
        "Flushing batch of 2 units",
    ]


def test_cancelled_mid_flush_leaves_in_order() -> None:
    server = ScriptedServer(counting((2,)))
    server.hold = queries.INSERT_TAGS_QUERY
    memory = memory_on(server)
    document = streaming(3, server.journal)

    async def scenario() -> None:
        task = asyncio.create_task(memory.load(document, batch_size=2, progress=False))
        await server.held.wait()
        task.cancel()
        await task

    with pytest.raises(asyncio.CancelledError):
        asyncio.run(scenario())
    ends = [entry for entry in server.journal if entry[0] in ("rollback", "release", "items closed", "commit")]
    assert ends == [("rollback", "CancelledError"), ("release", 1, "CancelledError"), ("items closed",)]


def test_the_bar_is_closed_after_the_connection_and_before_the_records(
    monkeypatch: pytest.MonkeyPatch,
) -> None:
    events: list[Any] = []

    class Bar(RecordingBar):
        def __init__(self, iterable: Any, **options: Any) -> None:
            super().__init__(iterable, **options)
            events.append(("bar", options))

        def close(self) -> None:
            events.append(("bar closed", [e[0] for e in server.journal[-2:]]))

    monkeypatch.setattr(operations, "tqdm", Bar)
    server = ScriptedServer(counting((1,)))
    journal: list[tuple[Any, ...]] = []
    document = streaming(1, journal)
    memory = memory_on(server)
    stats = asyncio.run(memory.load(document, progress=False))
    if not events:
        pytest.skip("the compiled module binds tqdm at build time")
    assert events == [
        ("bar", {"total": None, "desc": "Loading TM", "unit": "units", "disable": True}),
        ("bar closed", ["commit", "release"]),
    ]
    assert journal == [("items closed",)]
    assert (stats.units_read, stats.units_written) == (1, 1)


@pytest.mark.parametrize(
    ("target_locale", "target_locales", "shown"),
    [
        (None, ("de-DE", "fr-FR"), "de-DE,fr-FR"),
        ("", ("de-DE", "fr-FR"), "de-DE,fr-FR"),
        ("de-DE", ("fr-FR",), "de-DE"),
        (None, (), ""),
    ],
)
def test_the_first_line_names_the_targets(
    target_locale: str | None, target_locales: tuple[str, ...], shown: str, vemra_log: LogRecorder
) -> None:
    server = ScriptedServer(counting((0,)))
    document = BaseStructure("fr", target_locale, {}, target_locales=target_locales)
    stats = asyncio.run(memory_on(server, partitioned=False).load(document, progress=False))
    assert vemra_log.lines(logging.INFO)[0] == (
        "INFO", f"Loading data (source_locale=fr, target_locale={shown})"
    )
    assert vemra_log.lines(logging.INFO)[1][1].startswith("Loaded 0 units (0 written) in ")
    assert (stats.units_read, stats.units_written) == (0, 0)
    # No unit, no batch: the load still takes its turn, and the staging tables are made.
    assert server.statements() == [
        _LOAD_SETTINGS, _LOAD_LOCK, CREATE_TEMP_UNITS, CREATE_TEMP_TAGS, CREATE_TEMP_PARTS, CREATE_TEMP_COMMENTS,
        CREATE_TEMP_UNIT_MAP,
    ]  # fmt: skip


@pytest.mark.parametrize(
    ("arguments", "message"),
    [
        ({"batch_size": 0}, "batch_size must be at least 1"),
        ({"batch_size": 0, "max_batch_bytes": 0}, "batch_size must be at least 1"),
        ({"batch_size": -1, "max_batch_bytes": 5}, "batch_size must be at least 1"),
        ({"max_batch_bytes": 0}, "max_batch_bytes must be at least 1"),
    ],
)
def test_values_are_checked_when_awaited(
    arguments: dict[str, Any], message: str, vemra_log: LogRecorder
) -> None:
    server = ScriptedServer()
    journal: list[tuple[Any, ...]] = []
    document = streaming(2, journal)
    memory = memory_on(server)
    pending = memory.load(document, **arguments)
    with pytest.raises(ValueError) as raised:
        asyncio.run(pending)
    assert str(raised.value) == message
    with pytest.raises(ValueError) as raised_sync:
        memory.load_sync(document, **arguments)
    assert str(raised_sync.value) == message
    assert (server.journal, journal, vemra_log.lines()) == ([], [], [])


@pytest.mark.compiled
@pytest.mark.parametrize(
    "arguments",
    [
        {"progress": 1},
        {"project": None},
        {"domain": None},
        {"batch_size": "5"},
        {"max_batch_bytes": 1.5},
        {"document": {"en": "x"}},
    ],
)
def test_types_are_checked_at_the_call(arguments: dict[str, Any]) -> None:
    server = ScriptedServer()
    memory = memory_on(server)
    given: dict[str, Any] = {"document": BaseStructure("en", None, {}), **arguments}
    with pytest.raises(TypeError):
        memory.load(**given)
    with pytest.raises(TypeError):
        memory.load_sync(**given)
    assert server.journal == []
