"""The PO unit-id registry: unique ids in memory, the one-time spill, and its clean-up."""

from __future__ import annotations

import sqlite3
from collections.abc import Iterator
from pathlib import Path
from typing import Any

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from vemra.parsers.po import extraction
from vemra.parsers.po.extraction import _PoIdIndex

from .conftest import spill_directories


def stored(index: _PoIdIndex) -> dict[str, int]:
    connection = index._connection
    assert connection is not None
    return dict(connection.execute("SELECT value, next_suffix FROM ids").fetchall())


# Ids offered in order and the ids handed out; the native registry answers the same table.
UNIQUE_ID_CASES = [
    (["x", "x", "x"], ["x", "x#2", "x#3"]),
    (["x#2", "x", "x"], ["x#2", "x", "x#3"]),
    (["x", "x", "x#2"], ["x", "x#2", "x#2#2"]),
    (["x", "x#2", "x", "x"], ["x", "x#2", "x#3", "x#4"]),
    (["", "", "#2", ""], ["", "#2", "#2#2", "#3"]),
    (["Save", "save", "SAVE"], ["Save", "save", "SAVE"]),
    (["\u00e9", "e\u0301", "\u00e9"], ["\u00e9", "e\u0301", "\u00e9#2"]),
]


@pytest.mark.parametrize(("offered", "expected"), UNIQUE_ID_CASES)
@pytest.mark.parametrize("spilled", [False, True])
def test_unique_ids(
    spill_root: Path, offered: list[str], expected: list[str], spilled: bool
) -> None:
    with _PoIdIndex() as index:
        if spilled:
            index._spill()
        assert [index.unique(value) for value in offered] == expected
        assert (index._connection is not None) is spilled


def test_spill_at_the_id_count_bound(spill_root: Path) -> None:
    with _PoIdIndex() as index:
        assert index.unique("x") == "x"
        assert index.unique("x") == "x#2"
        for number in range(4094):
            index.unique(f"id{number}")
        assert len(index._ids) == 4096
        assert index._connection is None
        assert spill_directories(spill_root) == []

        assert index.unique("new") == "new"
        [directory] = spill_directories(spill_root)
        assert [path.name for path in directory.iterdir()] == ["ids.sqlite3"]
        assert (index._ids, index._id_bytes) == ({}, 0)
        rows = stored(index)
        assert len(rows) == 4097
        assert (rows["x"], rows["x#2"], rows["id0"], rows["new"]) == (3, 2, 2, 2)
        # The counter moved with the id: the third x is x#3.
        assert index.unique("x") == "x#3"
        assert index.unique("new") == "new#2"
    assert spill_directories(spill_root) == []


def test_spill_at_the_byte_bound(spill_root: Path) -> None:
    with _PoIdIndex() as index:
        # Four bytes a character outside the BMP, two an accented letter: 2 MiB exactly.
        index.unique("\U0001f600" * 262144)
        index.unique("\u00e9" * 524288)
        index.unique("")
        assert index._id_bytes == 2097152
        assert index._connection is None
        assert index.unique("a") == "a"
        assert index._connection is not None
        assert len(stored(index)) == 4


def test_an_oversize_id_spills_an_empty_registry(spill_root: Path) -> None:
    huge = "a" * 2097153
    with _PoIdIndex() as index:
        assert index.unique(huge) == huge
        assert index._connection is not None
        assert stored(index) == {huge: 2}
        assert index.unique(huge) == huge + "#2"


def test_suffixed_ids_count_against_the_bounds(
    spill_root: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    monkeypatch.setattr(extraction, "_PO_ID_MEMORY_COUNT", 3)
    with _PoIdIndex() as index:
        assert [index.unique("x") for _ in range(3)] == ["x", "x#2", "x#3"]
        assert index._connection is None
        assert index.unique("x") == "x#4"
        assert index._connection is not None
    monkeypatch.setattr(extraction, "_PO_ID_MEMORY_COUNT", 4096)
    monkeypatch.setattr(extraction, "_PO_ID_MEMORY_BYTES", 6)
    with _PoIdIndex() as index:
        assert [index.unique("ab") for _ in range(2)] == ["ab", "ab#2"]
        assert (index._id_bytes, index._connection) == (6, None)
        assert index.unique("c") == "c"
        assert index._connection is not None


def test_settings_are_read_at_every_insertion(
    spill_root: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    with _PoIdIndex() as index:
        index.unique("a")
        index.unique("b")
        monkeypatch.setattr(extraction, "_PO_ID_MEMORY_COUNT", 2)
        assert index._connection is None
        index.unique("c")
        assert stored(index) == {"a": 2, "b": 2, "c": 2}


def test_the_spill_store(spill_root: Path) -> None:
    with _PoIdIndex() as index:
        index.unique("x")
        connection = index._spill()
        assert connection is index._connection
        assert connection.execute("PRAGMA journal_mode").fetchone() == ("off",)
        assert connection.execute("PRAGMA synchronous").fetchone() == (0,)
        assert connection.execute("PRAGMA temp_store").fetchone() == (1,)
        assert connection.execute("PRAGMA cache_size").fetchone() == (-2048,)
        [sql] = connection.execute("SELECT sql FROM sqlite_master").fetchone()
        assert sql == (
            "CREATE TABLE ids (value TEXT PRIMARY KEY, next_suffix INTEGER NOT NULL) WITHOUT ROWID"
        )
        assert index._directory is not None
        assert Path(index._directory.name).name.startswith("vemra-po-ids-")


def test_lost_base_entry(spill_root: Path) -> None:
    with _PoIdIndex() as index:
        with pytest.raises(RuntimeError, match="^PO unit ID registry lost its base entry$"):
            index._next_suffix("never")
        index._spill()
        with pytest.raises(RuntimeError, match="^PO unit ID registry lost its base entry$"):
            index._next_suffix("never")


def test_exit_forgets_every_id(spill_root: Path) -> None:
    index = _PoIdIndex()
    with index:
        assert index.unique("x") == "x"
        index._spill()
        assert index.unique("x") == "x#2"
    assert spill_directories(spill_root) == []
    assert (index._ids, index._id_bytes, index._directory, index._connection) == ({}, 0, None, None)
    with index:
        assert index.unique("x") == "x"


def test_exit_after_an_error_removes_the_spill(spill_root: Path) -> None:
    with pytest.raises(LookupError, match="in the block"):
        with _PoIdIndex() as index:
            index._spill()
            assert len(spill_directories(spill_root)) == 1
            raise LookupError("in the block")
    assert spill_directories(spill_root) == []


class _Faults:
    """Which store operation of the next spill connection fails, and with what."""

    def __init__(self) -> None:
        self.statement: str | None = None
        self.error: BaseException = sqlite3.OperationalError("database or disk is full")
        self.close_error: BaseException | None = None


@pytest.fixture
def faults(monkeypatch: pytest.MonkeyPatch) -> Iterator[_Faults]:
    plan = _Faults()
    real_connect = sqlite3.connect

    class FaultyConnection(sqlite3.Connection):
        def execute(self, sql: str, parameters: Any = ()) -> sqlite3.Cursor:
            if plan.statement is not None and sql.startswith(plan.statement):
                raise plan.error
            return super().execute(sql, parameters)

        def executemany(self, sql: str, parameters: Any) -> sqlite3.Cursor:
            if plan.statement is not None and sql.startswith(plan.statement):
                raise plan.error
            return super().executemany(sql, parameters)

        def close(self) -> None:
            super().close()
            if plan.close_error is not None:
                raise plan.close_error

    def connect(database: str, **options: Any) -> sqlite3.Connection:
        return real_connect(database, factory=FaultyConnection, **options)

    monkeypatch.setattr(sqlite3, "connect", connect)
    yield plan


@pytest.mark.parametrize(
    ("statement", "error"),
    [
        ("PRAGMA temp_store", KeyboardInterrupt()),
        ("CREATE TABLE", sqlite3.OperationalError("disk I/O error")),
        ("INSERT INTO ids (value, next_suffix) VALUES (?, ?)", sqlite3.OperationalError("full")),
    ],
)
def test_a_failed_spill_keeps_the_registry(
    spill_root: Path,
    monkeypatch: pytest.MonkeyPatch,
    faults: _Faults,
    statement: str,
    error: BaseException,
) -> None:
    monkeypatch.setattr(extraction, "_PO_ID_MEMORY_COUNT", 3)
    with _PoIdIndex() as index:
        assert [index.unique(value) for value in ("a", "a", "b")] == ["a", "a#2", "b"]
        faults.statement, faults.error = statement, error
        with pytest.raises(type(error)):
            index.unique("c")
        assert spill_directories(spill_root) == []
        assert (index._ids, index._id_bytes) == ({"a": 3, "a#2": 2, "b": 2}, 5)
        assert (index._directory, index._connection) == (None, None)
        # The next insertion that needs room tries again.
        faults.statement = None
        assert index.unique("a") == "a#3"
        assert stored(index) == {"a": 4, "a#2": 2, "b": 2, "a#3": 2}
    assert spill_directories(spill_root) == []


def test_store_errors_other_than_a_repeat_propagate(spill_root: Path, faults: _Faults) -> None:
    with _PoIdIndex() as index:
        index._spill()
        faults.statement = "INSERT INTO ids (value, next_suffix) VALUES (?, 2)"
        with pytest.raises(sqlite3.OperationalError, match="database or disk is full"):
            index.unique("x")
        faults.statement = None
        assert index.unique("x") == "x"


def test_a_failed_close_still_removes_the_directory(spill_root: Path, faults: _Faults) -> None:
    index = _PoIdIndex()
    index.__enter__()
    index.unique("x")
    index._spill()
    faults.close_error = sqlite3.OperationalError("close failed")
    with pytest.raises(sqlite3.OperationalError, match="close failed"):
        index.__exit__(None, None, None)
    assert spill_directories(spill_root) == []
    assert (index._directory, index._connection) == (None, None)


def is_consistent(offered: list[str], given_ids: list[str]) -> bool:
    """Every id unique; a value keeps its text unless that text was handed out before."""
    seen: set[str] = set()
    for value, unit_id in zip(offered, given_ids, strict=True):
        if unit_id in seen:
            return False
        if value in seen:
            if not unit_id.startswith(value + "#"):
                return False
        elif unit_id != value:
            return False
        seen.add(unit_id)
    return True


IDS = st.lists(
    st.sampled_from(["x", "x#2", "x#3", "y", "", "#2", "x#2#2", "é", "😀"]) | st.text(max_size=4),
    max_size=40,
)


@settings(max_examples=200, deadline=None)
@given(IDS, st.integers(1, 6))
def test_random_ids_stay_unique(offered: list[str], count_bound: int) -> None:
    with _PoIdIndex() as index:
        in_memory = [index.unique(value) for value in offered]
        assert index._connection is None
    assert is_consistent(offered, in_memory)
    with pytest.MonkeyPatch.context() as patch:
        patch.setattr(extraction, "_PO_ID_MEMORY_COUNT", count_bound)
        patch.setattr(extraction, "_PO_ID_MEMORY_BYTES", 3 * count_bound)
        with _PoIdIndex() as index:
            spilled = [index.unique(value) for value in offered]
            directory = index._directory
        assert directory is None or not Path(directory.name).exists()
    assert spilled == in_memory
