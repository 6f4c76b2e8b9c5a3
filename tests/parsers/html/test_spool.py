"""The pending spool: its database, its drains, its payloads and its clean-up."""

from __future__ import annotations

import os
import pickle
import sqlite3
import threading
from pathlib import Path
from typing import Any

import pytest

from vemra.data.structure import Data
from vemra.parsers.html.extraction import (
    _BODY_ITEM,
    _HEAD_ITEM,
    _HEAD_METADATA,
    _HtmlPendingSpool,
    _spool_page_cap,
)

from .conftest import spool_directories


def item(name: str) -> tuple[str, Data]:
    return ("html:" + name, Data(source=name, extensions={"n": name}))


def sources(drain: Any) -> list[str]:
    return [data.source for _prefix, data in drain]


def stored(spool: _HtmlPendingSpool) -> list[tuple[int, int]]:
    rows = spool._connection.execute("SELECT ordinal, category FROM items ORDER BY ordinal")
    return [(ordinal, category) for ordinal, category in rows]


@pytest.fixture
def spool(spool_root: Path) -> Any:
    with _HtmlPendingSpool() as opened:
        yield opened


def test_database_and_directory(spool_root: Path) -> None:
    with _HtmlPendingSpool() as spool:
        (directory,) = spool_directories(spool_root)
        assert os.listdir(directory) == ["pending.sqlite3"]
        assert os.stat(directory).st_mode & 0o777 == 0o700
        connection = spool._connection
        schema = connection.execute("SELECT sql FROM sqlite_master ORDER BY name").fetchall()
        assert schema == [
            (
                "CREATE TABLE items (ordinal INTEGER PRIMARY KEY, category INTEGER NOT NULL, "
                "payload BLOB NOT NULL)",
            ),
            ("CREATE INDEX items_category_ordinal ON items(category, ordinal)",),
        ]
        pragmas = [
            connection.execute(f"PRAGMA {name}").fetchone()[0]
            for name in ("journal_mode", "synchronous", "temp_store", "cache_size", "page_size")
        ]
        assert pragmas == ["off", 0, 1, -2048, 4096]
        assert connection.execute("PRAGMA max_page_count").fetchone()[0] == 1048576
    assert spool_directories(spool_root) == []


@pytest.mark.parametrize(
    ("page_size", "cap"),
    [(4096, 1048576), (65536, 65536), (512, 8388608), (1 << 33, 1)],
)
def test_page_cap(page_size: int, cap: int) -> None:
    assert _spool_page_cap(page_size) == cap


ROWS = [
    (0, _BODY_ITEM, "b0"),
    (1, _HEAD_ITEM, "title"),
    (2, _HEAD_METADATA, "meta2"),
    (3, _BODY_ITEM, "b3"),
    (4, _BODY_ITEM, "b4"),
    (6, _HEAD_METADATA, "meta6"),
    (7, _BODY_ITEM, "b7"),
]


@pytest.mark.parametrize(
    ("start", "stop", "expected", "left"),
    [
        (0, 8, ["b0", "b3", "b4", "b7"], [1, 2, 6]),
        (3, 7, ["b3", "b4"], [0, 1, 2, 6, 7]),
        (3, 3, [], [0, 1, 2, 3, 4, 6, 7]),
        (5, 2, [], [0, 1, 2, 3, 4, 6, 7]),
        (1, 3, [], [0, 1, 2, 3, 4, 6, 7]),
        (-5, 1, ["b0"], [1, 2, 3, 4, 6, 7]),
    ],
)
def test_pop_body(spool: Any, start: int, stop: int, expected: list[str], left: list[int]) -> None:
    for ordinal, category, name in ROWS:
        spool.add(ordinal, category, item(name))
    assert sources(spool.pop_body(start, stop)) == expected
    assert [ordinal for ordinal, _category in stored(spool)] == left


def test_pop_head_puts_metadata_first(spool: Any) -> None:
    for ordinal, category, name in ROWS:
        spool.add(ordinal, category, item(name))
    assert sources(spool.pop_head()) == ["meta2", "meta6", "title"]
    assert stored(spool) == [(0, 0), (3, 0), (4, 0), (7, 0)]


def test_pop_head_without_head_items(spool: Any) -> None:
    spool.add(0, _BODY_ITEM, item("b"))
    assert sources(spool.pop_head()) == []
    assert stored(spool) == [(0, _BODY_ITEM)]


def test_items_come_back_equal(spool: Any) -> None:
    original = item("x")
    original[1].comments = []
    spool.add(9, _BODY_ITEM, original)
    ((prefix, data),) = list(spool.pop_body(0, 10))
    assert prefix == original[0] and data == original[1] and data is not original[1]


def test_a_drain_closed_early_deletes_its_whole_selection(spool: Any) -> None:
    for ordinal in range(5):
        spool.add(ordinal, _BODY_ITEM, item(str(ordinal)))
    spool.add(5, _HEAD_ITEM, item("head"))
    drain = spool.pop_body(0, 5)
    assert next(drain)[1].source == "0"
    drain.close()
    assert stored(spool) == [(5, _HEAD_ITEM)]
    assert sources(spool.pop_body(0, 5)) == []


def test_a_drain_never_advanced_deletes_nothing(spool: Any) -> None:
    spool.add(0, _BODY_ITEM, item("a"))
    spool.pop_body(0, 1)
    spool.pop_head().close()
    spool.pop_body(0, 1).close()
    assert stored(spool) == [(0, _BODY_ITEM)]


def test_an_error_raised_into_a_drain_still_deletes(spool: Any) -> None:
    spool.add(0, _BODY_ITEM, item("a"))
    spool.add(1, _BODY_ITEM, item("b"))
    drain = spool.pop_body(0, 2)
    next(drain)
    with pytest.raises(KeyError):
        drain.throw(KeyError("stop"))
    assert stored(spool) == []


def test_send_asks_for_the_next_item(spool: Any) -> None:
    spool.add(0, _HEAD_ITEM, item("a"))
    spool.add(1, _HEAD_ITEM, item("b"))
    drain = spool.pop_head()
    assert drain.send(None)[1].source == "a"
    assert drain.send("ignored")[1].source == "b"


def test_an_ordinal_is_stored_once_whatever_its_category(spool: Any) -> None:
    spool.add(5, _HEAD_ITEM, item("first"))
    with pytest.raises(sqlite3.IntegrityError):
        spool.add(5, _BODY_ITEM, item("second"))
    assert stored(spool) == [(5, _HEAD_ITEM)]
    assert sources(spool.pop_head()) == ["first"]


def test_an_item_that_cannot_be_pickled_stores_nothing(spool: Any) -> None:
    unpicklable = Data(source="x", extensions={"lock": threading.Lock()})
    with pytest.raises(TypeError):
        spool.add(0, _BODY_ITEM, ("html:p", unpicklable))
    assert stored(spool) == []


def test_a_full_spool_refuses_the_write(spool: Any) -> None:
    connection = spool._connection
    pages = connection.execute("PRAGMA page_count").fetchone()[0]
    connection.execute(f"PRAGMA max_page_count={pages + 2}")
    spool.add(0, _BODY_ITEM, item("small"))
    with pytest.raises(sqlite3.OperationalError, match="full"):
        spool.add(1, _BODY_ITEM, ("html:p", Data(source="x" * 100000)))
    # SQLite rolls the open transaction back with the failed write: the pass is over anyway.
    assert 1 not in [ordinal for ordinal, _category in stored(spool)]


@pytest.mark.parametrize(
    ("payload", "message"),
    [
        ("text", "HTML pending spool returned an invalid payload"),
        (5, "HTML pending spool returned an invalid payload"),
        (
            pickle.dumps(("a", Data(source="x"), 3), protocol=5),
            "HTML pending spool returned an invalid item",
        ),
        (
            pickle.dumps(["a", Data(source="x")], protocol=5),
            "HTML pending spool returned an invalid item",
        ),
        (
            pickle.dumps((1, Data(source="x")), protocol=5),
            "HTML pending spool returned an invalid item",
        ),
        (pickle.dumps(("a", "x"), protocol=5), "HTML pending spool returned an invalid item"),
    ],
)
def test_deserialize_refuses_other_shapes(payload: Any, message: str) -> None:
    with pytest.raises(RuntimeError) as caught:
        _HtmlPendingSpool._deserialize(payload)
    assert str(caught.value) == message


def test_deserialize_takes_bytes_and_memory_views() -> None:
    payload = pickle.dumps(item("x"), protocol=5)
    assert _HtmlPendingSpool._deserialize(payload) == _HtmlPendingSpool._deserialize(
        memoryview(payload)
    )
    assert _HtmlPendingSpool._deserialize(payload) == item("x")


def test_a_damaged_payload_stops_the_drain_and_it_still_deletes(spool: Any) -> None:
    spool.add(0, _BODY_ITEM, item("good"))
    spool._connection.execute("INSERT INTO items VALUES (1, 0, 'not a blob')")
    drain = spool.pop_body(0, 2)
    assert next(drain)[1].source == "good"
    with pytest.raises(RuntimeError, match="invalid payload"):
        next(drain)
    assert stored(spool) == []


def test_a_row_of_another_shape_stops_the_drain(spool: Any) -> None:
    spool.add(0, _BODY_ITEM, item("a"))
    spool._connection.row_factory = lambda _cursor, row: list(row)
    with pytest.raises(RuntimeError) as caught:
        sources(spool.pop_body(0, 1))
    assert str(caught.value) == "HTML pending spool returned an invalid row"
    spool._connection.row_factory = None
    assert stored(spool) == []


def test_exit_removes_the_directory_and_lets_the_error_through(spool_root: Path) -> None:
    with pytest.raises(LookupError, match="body"):
        with _HtmlPendingSpool() as spool:
            spool.add(0, _BODY_ITEM, item("a"))
            raise LookupError("body")
    assert spool_directories(spool_root) == []
    with pytest.raises(sqlite3.ProgrammingError):
        spool.add(1, _BODY_ITEM, item("b"))


def test_a_drain_closed_after_the_spool_is_harmless(spool_root: Path) -> None:
    with _HtmlPendingSpool() as spool:
        spool.add(0, _BODY_ITEM, item("a"))
        spool.add(1, _BODY_ITEM, item("b"))
        drain = spool.pop_body(0, 2)
        next(drain)
    drain.close()
    assert spool_directories(spool_root) == []


def test_another_thread_carries_on(spool: Any) -> None:
    spool.add(0, _BODY_ITEM, item("a"))
    drain = spool.pop_body(0, 10)
    seen: list[str] = []

    def work() -> None:
        spool.add(1, _HEAD_ITEM, item("h"))
        seen.extend(sources(spool.pop_head()))

    thread = threading.Thread(target=work)
    thread.start()
    thread.join()
    assert seen == ["h"] and sources(drain) == ["a"]


class _NoPageSize:
    """A connection that answers everything but the page-size query."""

    def __init__(self, real: sqlite3.Connection) -> None:
        self.real = real
        self.closed = False

    def execute(self, sql: str, *args: Any) -> Any:
        if sql == "PRAGMA page_size":
            return self.real.execute("SELECT 1 WHERE 0")
        return self.real.execute(sql, *args)

    def close(self) -> None:
        self.closed = True
        self.real.close()


def test_no_page_size_fails_and_leaves_nothing(
    spool_root: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    opened: list[_NoPageSize] = []
    connect = sqlite3.connect

    def fake_connect(*args: Any, **kwargs: Any) -> _NoPageSize:
        assert kwargs == {"check_same_thread": False}
        opened.append(_NoPageSize(connect(*args, **kwargs)))
        return opened[-1]

    monkeypatch.setattr(sqlite3, "connect", fake_connect)
    with pytest.raises(RuntimeError) as caught:
        _HtmlPendingSpool()
    assert str(caught.value) == "could not determine SQLite page size"
    assert opened[0].closed and spool_directories(spool_root) == []


def test_a_failed_connection_leaves_nothing(
    spool_root: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    def refuse(*_args: Any, **_kwargs: Any) -> Any:
        raise sqlite3.OperationalError("unable to open database file")

    monkeypatch.setattr(sqlite3, "connect", refuse)
    with pytest.raises(sqlite3.OperationalError, match="unable to open"):
        _HtmlPendingSpool()
    assert spool_directories(spool_root) == []


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("arguments", "message"),
    [
        (("0", _BODY_ITEM, item("a")), "int object expected; got str"),
        ((0, None, item("a")), "int object expected; got None"),
        (
            (0, _BODY_ITEM, ["html:p", Data(source="a")]),
            "tuple[str, vemra.data.structure.Data] object expected; got list",
        ),
    ],
)
def test_add_refuses_wrong_types_before_storing(
    spool: Any, arguments: tuple[Any, ...], message: str
) -> None:
    with pytest.raises(TypeError) as caught:
        spool.add(*arguments)
    assert str(caught.value) == message
    assert stored(spool) == []
