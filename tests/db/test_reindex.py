"""The two steps of a reindex pass that need no server: the byte budget and the match keys."""

from __future__ import annotations

import uuid
from decimal import Decimal
from typing import Any

import pytest

from vemra.db import operations
from vemra.db.matching import canonical_match_text
from vemra.db.operations import (
    _DEFAULT_REINDEX_BATCH_BYTES,
    _MAX_REINDEX_SOURCE_BYTES,
    _bounded_reindex_keys,
    _canonicalize_reindex_batch,
)

_MIB = 1024 * 1024


def _rows(*sizes: Any) -> list[tuple[Any, ...]]:
    return [(f"id{index}", f"loc{index}", size) for index, size in enumerate(sizes)]


def test_constants() -> None:
    assert _DEFAULT_REINDEX_BATCH_BYTES == 16 * _MIB
    assert _MAX_REINDEX_SOURCE_BYTES == 64 * _MIB
    assert operations._FETCH_PLACEHOLDER_REINDEX_BATCH == (
        "\nSELECT id::text, source_locale, octet_length(source_text)\n"
        "FROM translation_units\n"
        "WHERE placeholder_index_version < 1\n"
        "ORDER BY source_locale, id\n"
        "LIMIT %s\n"
        "FOR UPDATE;\n"
    )
    assert operations._FETCH_PLACEHOLDER_REINDEX_SOURCES.splitlines() == [
        "",
        "SELECT target.id::text, target.source_locale, target.source_text",
        "FROM unnest(",
        "    %s::uuid[],",
        "    %s::text[]",
        ") WITH ORDINALITY AS requested(id, source_locale, position)",
        "JOIN translation_units AS target",
        "  ON target.id = requested.id",
        " AND target.source_locale = requested.source_locale",
        "ORDER BY requested.position;",
    ]
    update = operations._UPDATE_PLACEHOLDER_REINDEX_BATCH
    assert update.startswith("\nUPDATE translation_units AS target\nSET\n")
    assert update.endswith("\nWHERE target.id = incoming.id\n  AND target.source_locale = incoming.source_locale;\n")
    assert len(update.splitlines()) == 14


@pytest.mark.parametrize(
    ("sizes", "budget", "taken"),
    [
        ([], 16 * _MIB, 0),
        ([10], 16 * _MIB, 1),
        ([6_000_000, 6_000_000, 6_000_000], 16_777_216, 2),
        ([8_388_608, 8_388_608, 8_388_608], 16_777_216, 2),
        # The first row is taken whatever its size; then the budget is full.
        ([20_000_000], 16_777_216, 1),
        ([20_000_000, 1], 16_777_216, 1),
        ([5, 5], 1, 1),
        ([1, 1], 1, 1),
        ([1, 0, 0, 1], 1, 3),
        # Empty sources add nothing while the total stays within the budget.
        ([0, 0, 3, 0], 1, 2),
        ([3, 0], 1, 1),
        # The cut stops at the first row over the budget, whatever follows.
        ([10, 100, 1], 50, 1),
        ([10, 20, 20, 1], 50, 3),
        ([_MAX_REINDEX_SOURCE_BYTES], 16 * _MIB, 1),
    ],
)
def test_bounded_reindex_keys(sizes: list[int], budget: int, taken: int) -> None:
    rows = _rows(*sizes)
    assert _bounded_reindex_keys(rows, budget) == (
        [f"id{index}" for index in range(taken)],
        [f"loc{index}" for index in range(taken)],
    )


@pytest.mark.parametrize(
    "sizes",
    [
        [_MAX_REINDEX_SOURCE_BYTES + 1],
        [1, _MAX_REINDEX_SOURCE_BYTES + 1],
        # The row at which the cut happens is tested against the limit too.
        [10, _MAX_REINDEX_SOURCE_BYTES + 1],
    ],
)
def test_a_source_over_the_limit_fails_the_pass(sizes: list[int]) -> None:
    row_id = f"id{len(sizes) - 1}"
    with pytest.raises(ValueError) as raised:
        _bounded_reindex_keys(_rows(*sizes), 5)
    assert str(raised.value) == (
        f"translation-memory source '{row_id}' is 67108865 bytes; "
        "the placeholder index limit is 67108864"
    )


@pytest.mark.parametrize(
    ("size", "taken"),
    [(Decimal(3), 1), ("3", 1), (True, 1), (Decimal(60), 0)],
)
def test_sizes_that_are_not_integers_count_by_their_text(size: Any, taken: int) -> None:
    rows = [("a", "x", 40), ("b", "y", size)]
    assert len(_bounded_reindex_keys(rows, 50)[0]) == 1 + taken


def test_ids_and_locales_are_taken_as_text() -> None:
    row_id = uuid.uuid4()
    assert _bounded_reindex_keys([(row_id, 7, 1)], 10) == ([str(row_id)], ["7"])


@pytest.mark.parametrize(
    ("row", "error"),
    [
        (["a", "b", 1], TypeError),
        (None, TypeError),
        (("a", "b"), IndexError),
    ],
)
def test_malformed_locked_rows(row: Any, error: type[Exception]) -> None:
    with pytest.raises(error):
        _bounded_reindex_keys([("ok", "x", 1), row], 10)


def test_a_malformed_size_fails_with_the_conversion_error() -> None:
    with pytest.raises(ValueError, match="invalid literal"):
        _bounded_reindex_keys([("a", "x", 1.5)], 10)


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("rows", "budget"), [((("a", "b", 1),), 10), ([("a", "b", 1)], "10"), ([("a", "b", 1)], None)]
)
def test_bounded_reindex_keys_checks_its_argument_types(rows: Any, budget: Any) -> None:
    with pytest.raises(TypeError):
        _bounded_reindex_keys(rows, budget)


_SOURCES = [
    "Hello world",
    "  Hello   WORLD  ",
    "Delete %s files from {folder}?",
    "Copy %(count)d items to ${path}",
    "",
    "Ünïcode ß text",
]


def test_canonicalize_reindex_batch_gives_the_match_keys() -> None:
    rows = [(f"id{index}", f"loc{index % 2}", source) for index, source in enumerate(_SOURCES)]
    ids, locales, texts, signatures = _canonicalize_reindex_batch(rows)
    assert ids == [row[0] for row in rows]
    assert locales == [row[1] for row in rows]
    keys = [canonical_match_text(source) for source in _SOURCES]
    assert texts == [key.text for key in keys]
    assert signatures == [key.signature for key in keys]
    assert texts[0] == texts[1] and signatures[2] != signatures[0]
    assert _canonicalize_reindex_batch([]) == ([], [], [], [])


@pytest.mark.parametrize(
    "row",
    [["a", "b", "c"], ("a", "b"), ("a", "b", "c", "d"), ("a", "b", 3), (None, "b", "c"), "abc"],
)
def test_canonicalize_reindex_batch_takes_only_three_texts(row: Any) -> None:
    with pytest.raises(TypeError, match="tuple of three str expected"):
        _canonicalize_reindex_batch([("ok", "x", "fine"), row])


def test_canonicalize_reindex_batch_lets_the_engine_refuse() -> None:
    with pytest.raises(ValueError):
        _canonicalize_reindex_batch([("a", "x", "%s " * 5000)])


@pytest.mark.compiled
def test_canonicalize_reindex_batch_takes_a_list() -> None:
    with pytest.raises(TypeError):
        _canonicalize_reindex_batch((("a", "b", "c"),))  # type: ignore[arg-type]
