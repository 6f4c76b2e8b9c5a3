from __future__ import annotations

import threading
from typing import Any

import pytest

from vemra import tabular
from vemra.data.structure import Comment, Data, TargetData, TranslationStatus
from vemra.tabular import ResolvedTabularLayout, make_tabular_data, parse_status

S = TranslationStatus


def layout(**changes: Any) -> ResolvedTabularLayout:
    fields: dict[str, Any] = {
        "has_header": True,
        "include_header_as_data": False,
        "source_column": 1,
        "target_columns": {"fr": 2, "de": 3},
        "id_column": 0,
        "status_column": 4,
        "comment_column": 5,
        "extra_columns": {"note": 6, "column_7": 7},
        "source_locale": "en",
        "target_locale": None,
        "target_locales": ("fr", "de"),
        "source_language": "en",
        "target_language": None,
        "target_languages": ("fr", "de"),
    }
    fields.update(changes)
    return ResolvedTabularLayout(**fields)


ROW = ["u1", "Hello", "Bonjour", "", " Translated ", " see note ", " kept ", ""]


def test_all_targets_without_a_target_locale() -> None:
    unit_id, data = make_tabular_data(ROW, 0, layout(), "csv", None)
    assert unit_id == "u1"
    assert data == Data(
        source="Hello",
        targets={
            "fr": TargetData(text="Bonjour", status=S.TRANSLATED),
            "de": TargetData(text=None, status=S.TRANSLATED),
        },
        status=S.TRANSLATED,
        comments=[Comment("see note")],
        extensions={"note": " kept "},
    )
    assert list(data.targets) == ["fr", "de"]
    assert data.target is None
    assert data.targets["fr"].status is data.status


@pytest.mark.parametrize(("locale", "expected"), [("fr", "Bonjour"), ("de", None), ("it", None)])
def test_one_target_with_a_target_locale(locale: str, expected: str | None) -> None:
    _, data = make_tabular_data(ROW, 0, layout(), "csv", locale)
    assert data.target == expected
    assert data.targets == {}


def test_the_generic_target_column() -> None:
    generic = layout(target_columns={"": 2})
    _, data = make_tabular_data(ROW, 0, generic, "csv", None)
    assert (data.target, data.targets) == (None, {})
    _, data = make_tabular_data(ROW, 0, generic, "csv", "")
    assert (data.target, data.targets) == ("Bonjour", {})


@pytest.mark.parametrize(
    ("row", "row_index", "label", "expected_id"),
    [
        (["", "x"], 0, "xlsx", "xlsx:0"),
        (["", "x"], 3, "csv", "csv:3"),
        ([" ", "x"], 3, "csv", " "),
        ([" id ", "x"], 3, "csv", " id "),
        ([], 12, "csv", "csv:12"),
    ],
)
def test_unit_ids(row: list[str], row_index: int, label: str, expected_id: str) -> None:
    assert make_tabular_data(row, row_index, layout(), label, None)[0] == expected_id


def test_short_long_and_empty_rows() -> None:
    short = layout(source_column=3, id_column=-1, status_column=-1, comment_column=-1)
    unit_id, data = make_tabular_data(["a", "b"], 5, short, "csv", None)
    assert unit_id == "csv:5"
    assert data.source == ""
    assert data.targets == {"fr": TargetData(status=S.UNKNOWN), "de": TargetData(status=S.UNKNOWN)}
    assert (data.status, data.comments, data.extensions) == (S.UNKNOWN, [], {})
    _, data = make_tabular_data([], 0, layout(), "csv", "fr")
    assert data == Data(source="")
    _, data = make_tabular_data([*ROW, "more", "cells"], 0, layout(), "csv", "fr")
    assert data.source == "Hello" and data.target == "Bonjour"


def test_cells_are_used_untrimmed() -> None:
    _, data = make_tabular_data(["i", "  two  words ", " t "], 0, layout(), "csv", "fr")
    assert (data.source, data.target) == ("  two  words ", " t ")


@pytest.mark.parametrize(
    ("comment", "expected"),
    [("   ", []), ("", []), (" see note ", [Comment("see note")]), ("a\nb", [Comment("a\nb")])],
)
def test_comments(comment: str, expected: list[Comment]) -> None:
    row = ["u", "s", "", "", "", comment]
    assert make_tabular_data(row, 0, layout(), "csv", None)[1].comments == expected


def test_extensions_keep_the_layout_order() -> None:
    extra = layout(extra_columns={"b": 7, "a": 6, "gone": 99})
    _, data = make_tabular_data([*ROW[:6], "x", "y"], 0, extra, "csv", None)
    assert list(data.extensions.items()) == [("b", "y"), ("a", "x")]


def test_missing_columns_read_as_empty_cells() -> None:
    assert tabular._cell(["a", "b"], -1) == ""
    assert tabular._cell(["a", "b"], 2) == ""
    assert tabular._cell(["a", "b"], 1) == "b"
    assert tabular._cell(("a",), 0) == "a"


@pytest.mark.parametrize(
    ("value", "expected"),
    [
        (" Translated ", S.TRANSLATED),
        ("TRANSLATED", S.TRANSLATED),
        ("new", S.NEW),
        ("Draft", S.DRAFT),
        ("reviewed", S.REVIEWED),
        ("\tapproved\n", S.APPROVED),
        ("rejected", S.REJECTED),
        ("unknown", S.UNKNOWN),
        ("Final", S.UNKNOWN),
        ("needs review", S.UNKNOWN),
        ("", S.UNKNOWN),
        ("   ", S.UNKNOWN),
        ("translated.", S.UNKNOWN),
    ],
)
def test_status_words(value: str, expected: TranslationStatus) -> None:
    assert parse_status(value) is expected
    assert tabular._parse_status_cached(value) is expected


def test_status_table() -> None:
    assert list(tabular._STATUS_BY_VALUE.items()) == [(s.value, s) for s in TranslationStatus]
    assert len(tabular._STATUS_BY_VALUE) == 7


def test_status_cache_keeps_the_64_most_recent_raw_texts() -> None:
    cached = tabular._parse_status_cached
    cached.cache_clear()
    assert parse_status("") is S.UNKNOWN
    assert cached.cache_info().currsize == 0
    for number in range(64):
        cached(f"text {number}")
    cached("text 0")
    cached(" new ")
    info = cached.cache_info()
    assert (info.maxsize, info.currsize) == (64, 64)
    # "text 1" was the least recently used and went; "text 0" stayed.
    hits = info.hits
    cached("text 0")
    assert cached.cache_info().hits == hits + 1
    cached("text 1")
    assert cached.cache_info().misses == info.misses + 1
    # Keys are raw: a spelling with other padding is another entry.
    assert cached(" new") is cached(" new ") is S.NEW


def test_status_cache_under_concurrent_use() -> None:
    words = ["new", " Draft", "final", "TRANSLATED ", "x"] + [f"w{n}" for n in range(200)]
    expected = {word: parse_status(word) for word in words}
    failures: list[str] = []

    def work(offset: int) -> None:
        for round_ in range(50):
            for position in range(len(words)):
                word = words[(position + offset + round_) % len(words)]
                if parse_status(word) is not expected[word]:
                    failures.append(word)

    threads = [threading.Thread(target=work, args=(n,)) for n in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []
    assert tabular._parse_status_cached.cache_info().currsize <= 64


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("call", "message"),
    [
        (
            lambda: make_tabular_data(["a"], "0", layout(), "csv", None),
            "int object expected; got str",
        ),
        (
            lambda: make_tabular_data(["a"], 0, {}, "csv", None),
            "vemra.tabular.ResolvedTabularLayout object expected; got dict",
        ),
        (
            lambda: make_tabular_data(["a"], 0, layout(), None, None),
            "str object expected; got None",
        ),
        (
            lambda: make_tabular_data(["a"], 0, layout(), "csv", 1),
            "str or None object expected; got int",
        ),
        (
            lambda: make_tabular_data(["u", 5], 0, layout(), "csv", None),
            "str object expected; got int",
        ),
        (lambda: parse_status(None), "str object expected; got None"),
        (lambda: tabular._parse_status_cached(3), "str object expected; got int"),
        (lambda: tabular._cell(["a"], "0"), "int object expected; got str"),
        (lambda: tabular._cell([1], 0), "str object expected; got int"),
    ],
)
def test_row_argument_types(call: Any, message: str) -> None:
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message
