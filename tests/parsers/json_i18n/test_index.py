from __future__ import annotations

import json
import os
import sqlite3
import tempfile
import threading
from collections.abc import Callable
from typing import Any

import pytest

from tests.parsers.json_i18n.conftest import INDEX_PREFIX, Writer, open_handles
from vemra.parsers.json_i18n.extraction import _JsonI18nIndex
from vemra.parsers.json_i18n.streaming import LocaleRoot

Dirs = Callable[[], list[str]]


def rows(index: _JsonI18nIndex, table: str) -> list[tuple[Any, ...]]:
    return sorted(index._connection.execute(f"SELECT * FROM {table}").fetchall())


def test_scratch_store(index_dirs: Dirs) -> None:
    with _JsonI18nIndex() as index:
        directory = index._directory.name
        assert os.path.dirname(directory) == tempfile.gettempdir()
        assert index_dirs() == [os.path.basename(directory)]
        assert os.path.basename(directory).startswith(INDEX_PREFIX)
        assert os.listdir(directory) == ["index.sqlite3"]
        connection = index._connection
        settings = [
            connection.execute(f"PRAGMA {name}").fetchone()[0]
            for name in ("journal_mode", "synchronous", "temp_store", "cache_size")
        ]
        assert settings == ["off", 0, 1, -2048]
        tables = dict(
            connection.execute("SELECT name, sql FROM sqlite_master WHERE type = 'table'")
        )
        assert sorted(tables) == ["key_suffixes", "seen_keys", "target_values"]
        assert all(sql.endswith("WITHOUT ROWID") for sql in tables.values())
        assert connection.execute(
            "SELECT count(*) FROM sqlite_master WHERE type = 'index'"
        ).fetchone() == (0,)
    assert index_dirs() == []


@pytest.mark.parametrize(
    ("keys", "handed_out"),
    [
        (
            ["title", "title", "title#2", "title", "a#2", "a", "a"],
            ["title", "title#2", "title#2#2", "title#3", "a#2", "a", "a#3"],
        ),
        (["", "", "#2", ""], ["", "#2", "#2#2", "#3"]),
        (["a.b", "a.b"], ["a.b", "a.b#2"]),
        (["k#3", "k", "k", "k", "k"], ["k#3", "k", "k#2", "k#4", "k#5"]),
        (["k#2", "k#3", "k#4", "k", "k", "k#5"], ["k#2", "k#3", "k#4", "k", "k#5", "k#5#2"]),
        (["ü", "ü", "😀", "😀"], ["ü", "ü#2", "😀", "😀#2"]),
    ],
)
def test_unique_keys(keys: list[str], handed_out: list[str]) -> None:
    with _JsonI18nIndex() as index:
        assert [index._unique_key("source", key) for key in keys] == handed_out
        # Another scope starts from nothing.
        assert [index._unique_key("target:de", key) for key in keys] == handed_out


def test_a_flood_of_repeats() -> None:
    with _JsonI18nIndex() as index:
        taken = [index._unique_key("source", f"k#{n}") for n in range(2, 2002)]
        assert [index._unique_key("source", "k") for _ in range(3)] == ["k", "k#2002", "k#2003"]
        assert taken[-1] == "k#2001"
        assert rows(index, "key_suffixes") == [("source", "k", 2004)]


def test_next_suffix_consumes_a_number_per_call() -> None:
    with _JsonI18nIndex() as index:
        assert [index._next_suffix("source", "a") for _ in range(3)] == [2, 3, 4]
        assert index._next_suffix("target:de", "a") == 2
        assert index._next_suffix("source", "b") == 2
        assert rows(index, "key_suffixes") == [
            ("source", "a", 5),
            ("source", "b", 3),
            ("target:de", "a", 3),
        ]


def test_source_keys_and_paths(write_file: Writer) -> None:
    path = write_file("en.json", '{"a.b": "1", "a": {"b": "2"}, "a": "3", "": "4", "": "5"}')
    with _JsonI18nIndex() as index:
        assert list(index.iter_source_file(path)) == [
            ("a.b", ("a.b",), "1"),
            ("a.b#2", ("a", "b"), "2"),
            ("a", ("a",), "3"),
            ("", ("",), "4"),
            ("#2", ("",), "5"),
        ]


def test_targets_meet_the_same_occurrence(write_file: Writer) -> None:
    source = write_file("en.json", '{"k": "one", "k": "two", "k": "three", "x": {"y": "z"}}')
    german = write_file("de.json", '{"k": "eins", "k": "zwei", "x": {"y": "Z"}, "extra": "e"}')
    french = write_file("fr.json", '{"x": {"y": "zed"}, "k": "un"}')
    with _JsonI18nIndex() as index:
        index.add_target_file("de", german)
        index.add_target_file("fr", french)
        found = {
            key: index.targets_for(key) for key, _path, _text in index.iter_source_file(source)
        }
    assert found == {
        "k": {"de": "eins", "fr": "un"},
        "k#2": {"de": "zwei"},
        "k#3": {},
        "x.y": {"de": "Z", "fr": "zed"},
    }


def test_key_rows_of_a_target_last_as_long_as_its_reading(write_file: Writer) -> None:
    first = write_file("a.json", '{"k": "1", "k": "2", "only": "first"}')
    second = write_file("b.json", '{"k": "one", "k": "two", "k": "three"}')
    with _JsonI18nIndex() as index:
        index._unique_key("source", "k")
        index.add_target_file("de", first)
        assert rows(index, "seen_keys") == [("source", "k")]
        assert rows(index, "key_suffixes") == []
        # The second file of one locale starts from an empty scope: it replaces what the two
        # share, and the first file's other texts stay.
        index.add_target_file("de", second)
        assert rows(index, "target_values") == [
            ("k", "de", "one"),
            ("k#2", "de", "two"),
            ("k#3", "de", "three"),
            ("only", "de", "first"),
        ]
        assert rows(index, "seen_keys") == [("source", "k")]


def test_an_interrupted_target_keeps_its_key_rows(write_file: Writer) -> None:
    broken = write_file("broken.json", '{"a": "1", "b": "2" "c": "3"}')
    good = write_file("good.json", '{"a": "A"}')
    with _JsonI18nIndex() as index:
        with pytest.raises(
            json.JSONDecodeError,
            match="broken.json:1:22: Expected ',' or '}' in JSON object at character offset 21$",
        ):
            index.add_target_file("de", broken)
        assert rows(index, "seen_keys") == [("target:de", "a"), ("target:de", "b")]
        index.add_target_file("de", good)
        assert index.targets_for("a") == {"de": "1"}
        assert index.targets_for("a#2") == {"de": "A"}
        assert open_handles(broken) == []


def test_multilingual_targets(write_file: Writer) -> None:
    path = write_file(
        "all.json",
        '{"en": {"a": "x", "a": "x2"}, "de": {"a": "y", "b": {"c": "yc"}}, "fr": {"a": "z"},'
        ' "fr": {"a": "z2"}, "pt": {"a": "w"}}',
    )
    roots = (LocaleRoot("de", "de", 1), LocaleRoot("fr-CA", "fr", 2), LocaleRoot("pt", "pt", 1))
    with _JsonI18nIndex() as index:
        index.add_multilingual_targets(path, roots)
        assert rows(index, "seen_keys") == []
        assert rows(index, "key_suffixes") == []
        source = list(index.iter_multilingual_source(path, LocaleRoot("en", "en", 1)))
        assert source == [("a", ("a",), "x"), ("a#2", ("a",), "x2")]
        assert index.targets_for("a") == {"de": "y", "fr-CA": "z2", "pt": "w"}
        assert index.targets_for("a#2") == {}
        assert index.targets_for("b.c") == {"de": "yc"}


def test_two_roots_of_one_locale_share_its_scope(write_file: Writer) -> None:
    path = write_file("all.json", '{"de": {"a": "1", "b": "2"}, "de-DE": {"a": "3"}}')
    roots = (LocaleRoot("de", "de", 1), LocaleRoot("de", "de-DE", 1))
    with _JsonI18nIndex() as index:
        index.add_multilingual_targets(path, roots)
        assert rows(index, "target_values") == [
            ("a", "de", "1"),
            ("a#2", "de", "3"),
            ("b", "de", "2"),
        ]


def test_the_source_scope_is_never_cleared(write_file: Writer) -> None:
    path = write_file("en.json", '{"a": "x", "b": "y"}')
    with _JsonI18nIndex() as index:
        assert [key for key, _, _ in index.iter_source_file(path)] == ["a", "b"]
        assert [key for key, _, _ in index.iter_source_file(path)] == ["a#2", "b#2"]


def test_a_source_closed_early_releases_its_file(write_file: Writer) -> None:
    path = write_file("en.json", '{"a": "x", "b": "y"}')
    with _JsonI18nIndex() as index:
        source = index.iter_source_file(path)
        assert next(source) == ("a", ("a",), "x")
        assert len(open_handles(path)) == 1
        source.close()
        assert open_handles(path) == []
        assert rows(index, "seen_keys") == [("source", "a")]


def test_an_error_in_the_block_removes_the_directory(index_dirs: Dirs) -> None:
    with pytest.raises(LookupError, match="^inside$"):
        with _JsonI18nIndex() as index:
            index._unique_key("source", "a")
            assert len(index_dirs()) == 1
            raise LookupError("inside")
    assert index_dirs() == []


def test_the_directory_goes_also_when_closing_fails(index_dirs: Dirs) -> None:
    class Failing(sqlite3.Connection):
        def close(self) -> None:
            super().close()
            raise sqlite3.OperationalError("disk I/O error")

    index = _JsonI18nIndex()
    database = os.path.join(index._directory.name, "index.sqlite3")
    index._connection.close()
    index._connection = Failing(database)
    with pytest.raises(sqlite3.OperationalError, match="^disk I/O error$"):
        with index:
            pass
    assert index_dirs() == []


def test_a_closed_index_refuses_every_operation(write_file: Writer) -> None:
    path = write_file("de.json", '{"a": "x"}')
    with _JsonI18nIndex() as index:
        pass
    for call in (
        lambda: index.targets_for("a"),
        lambda: index._unique_key("source", "a"),
        lambda: index.add_target_file("de", path),
        lambda: list(index.iter_source_file(path)),
    ):
        with pytest.raises(sqlite3.ProgrammingError, match="closed database"):
            call()
    assert open_handles(path) == []


def test_a_failed_construction_leaves_no_directory(
    index_dirs: Dirs, monkeypatch: pytest.MonkeyPatch
) -> None:
    def refuse(*args: object, **kwargs: object) -> sqlite3.Connection:
        raise sqlite3.OperationalError("unable to open database file")

    monkeypatch.setattr(sqlite3, "connect", refuse)
    with pytest.raises(sqlite3.OperationalError, match="^unable to open database file$"):
        _JsonI18nIndex()
    assert index_dirs() == []


def test_another_thread_may_carry_on(write_file: Writer) -> None:
    source = write_file("en.json", '{"a": "x", "b": "y"}')
    target = write_file("de.json", '{"b": "Y"}')
    results: list[Any] = []
    with _JsonI18nIndex() as index:
        leaves = index.iter_source_file(source)

        def work() -> None:
            index.add_target_file("de", target)
            results.append(next(leaves))

        worker = threading.Thread(target=work)
        worker.start()
        worker.join()
        results.extend((key, index.targets_for(key)) for key, _, _ in leaves)
    assert results == [("a", ("a",), "x"), ("b", {"de": "Y"})]


def test_arguments_by_keyword(write_file: Writer) -> None:
    target = write_file("de.json", '{"a": "y"}')
    multi = write_file("all.json", '{"en": {"a": "x"}, "de": {"a": "z"}}')
    with _JsonI18nIndex() as index:
        index.add_target_file(locale="de", filepath=target)
        index.add_multilingual_targets(filepath=multi, roots=(LocaleRoot("fr", "de", 1),))
        assert index._unique_key(scope="source", flat_key="a") == "a"
        assert index._next_suffix(scope="source", flat_key="a") == 2
        assert index.targets_for(flat_key="a") == {"de": "y", "fr": "z"}
        root = LocaleRoot("en", "en", 1)
        assert list(index.iter_multilingual_source(filepath=multi, root=root)) == [
            ("a#3", ("a",), "x")
        ]
        assert list(index.iter_source_file(filepath=target)) == [("a#4", ("a",), "y")]
