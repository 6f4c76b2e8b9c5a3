"""The translation spool and the translation items: which text a unit gives for a locale,
the three limits at, below and above, and nothing left behind by a failed load."""

from __future__ import annotations

import threading
from collections.abc import Iterator
from pathlib import Path

import pytest

from vemra.data.structure import Data, TargetData
from vemra.io.atomic import AsyncExportCancelled
from vemra.office import backend
from vemra.office.errors import OfficeReinsertionError
from vemra.office.options import OfficeExportOptions

from .reinsert_support import in_memory, streaming


def unit(target: str | None = None, **targets: str | None) -> Data:
    data = Data(source="s", target=target)
    for locale, text in targets.items():
        data.targets[locale] = TargetData(text)
    return data


def spool(
    pairs: object,
    target_locale: str | None = None,
    cancellation: threading.Event | None = None,
    **limits: int,
) -> backend._TranslationSpool:
    return backend._TranslationSpool(
        pairs, target_locale, OfficeExportOptions(**limits), cancellation
    )


@pytest.mark.parametrize(
    ("data", "locale", "expected"),
    [
        (unit("x", fr=None), "fr", None),
        (unit("x", de="d"), "fr", "x"),
        (unit("x", fr="f"), None, "x"),
        (unit("x", fr="f"), "", "x"),
        (unit("x", fr=""), "fr", ""),
        (unit(None), "fr", None),
    ],
)
def test_translation_text_prefers_the_locale_entry(
    data: Data, locale: str | None, expected: str | None
) -> None:
    assert backend._translation_text(data, locale) == expected


def test_lookup_consume_and_extra_count(system_tmp: Path) -> None:
    pairs = [("a", unit("1")), ("b", unit(None)), ("c", unit("")), ("a", unit("2"))]
    translations = spool(pairs)
    try:
        assert translations.lookup("a") == "2"
        assert translations.lookup("b") is None
        assert translations.lookup("c") == ""
        assert translations.extra_count() == 2
        assert translations.consume("missing") is None
        assert translations.extra_count() == 2
        assert translations.consume("a") == "2"
        assert translations.consume("a") == "2"
        assert translations.extra_count() == 1
        assert translations.lookup("a") == "2"
    finally:
        translations.close()
    translations.close()
    assert list(system_tmp.iterdir()) == []


def test_an_empty_source_gives_an_empty_committed_table(system_tmp: Path) -> None:
    translations = spool([])
    assert translations.extra_count() == 0
    translations.close()
    assert list(system_tmp.iterdir()) == []


@pytest.mark.parametrize(
    ("limits", "message"),
    [
        (
            {"max_text_unit_chars": 0, "max_translation_units": 0, "max_translation_bytes": 0},
            "max_text_unit_chars must be at least 1",
        ),
        ({"max_text_unit_chars": -5}, "max_text_unit_chars must be at least 1"),
        (
            {"max_translation_units": 0, "max_translation_bytes": 0},
            "max_translation_units must be at least 1",
        ),
        ({"max_translation_bytes": -1}, "max_translation_bytes must be at least 1"),
    ],
)
def test_limits_below_one_are_refused_before_anything_exists(
    system_tmp: Path, limits: dict[str, int], message: str
) -> None:
    def pairs() -> Iterator[tuple[str, Data]]:
        yield ("a", unit("x"))

    source = pairs()
    with pytest.raises(OfficeReinsertionError) as raised:
        spool(source, **limits)
    assert str(raised.value) == message
    assert list(system_tmp.iterdir()) == []
    # Never started, so closing it runs no clean-up of its own; it is closed all the same.
    assert next(source, None) is None


@pytest.mark.parametrize(
    ("pairs", "limits", "message"),
    [
        ([("u", unit("abc"))], {"max_text_unit_chars": 3}, None),
        (
            [("u", unit("abcd"))],
            {"max_text_unit_chars": 3},
            "Office translation exceeds max_text_unit_chars",
        ),
        # A character beyond the Basic Multilingual Plane is one character, four bytes.
        ([("u", unit("\U0001f600"))], {"max_text_unit_chars": 1, "max_translation_bytes": 5}, None),
        (
            [("u", unit("\U0001f600"))],
            {"max_translation_bytes": 4},
            "Office translations exceed max_translation_bytes (4)",
        ),
        ([("u1", unit("é"))], {"max_translation_bytes": 4}, None),
        (
            [("u1", unit("é"))],
            {"max_translation_bytes": 3},
            "Office translations exceed max_translation_bytes (3)",
        ),
        (
            [("a", unit("x")), ("b", unit(None)), ("c", unit("y"))],
            {"max_translation_units": 2},
            None,
        ),
        (
            [("a", unit("x")), ("b", unit("z")), ("c", unit("y"))],
            {"max_translation_units": 2},
            "Office translations exceed max_translation_units (2)",
        ),
        # A repeated id counts again although it keeps one row.
        (
            [("a", unit("x")), ("a", unit("y"))],
            {"max_translation_units": 1},
            "Office translations exceed max_translation_units (1)",
        ),
        # Length before units before bytes.
        (
            [("a", unit("xx"))],
            {"max_text_unit_chars": 1, "max_translation_bytes": 1},
            "Office translation exceeds max_text_unit_chars",
        ),
    ],
)
def test_translation_limits(
    system_tmp: Path, pairs: list[tuple[str, Data]], limits: dict[str, int], message: str | None
) -> None:
    closed: list[bool] = []

    def source() -> Iterator[tuple[str, Data]]:
        try:
            yield from pairs
        finally:
            closed.append(True)

    if message is None:
        spool(source(), **limits).close()
    else:
        with pytest.raises(OfficeReinsertionError) as raised:
            spool(source(), **limits)
        assert str(raised.value) == message
    assert closed == [True]
    assert list(system_tmp.iterdir()) == []


@pytest.mark.parametrize("pairs", [[("a", unit("x"))], []])
def test_cancellation_before_the_load(system_tmp: Path, pairs: list[tuple[str, Data]]) -> None:
    token = threading.Event()
    token.set()
    with pytest.raises(AsyncExportCancelled):
        spool(pairs, cancellation=token)
    assert list(system_tmp.iterdir()) == []


@pytest.mark.parametrize("bad", [("a",), ("a", "text"), (1, Data(source="s")), "ab"])
def test_a_malformed_pair_is_a_type_error(system_tmp: Path, bad: object) -> None:
    with pytest.raises(TypeError, match="object expected; got "):
        spool([("ok", unit("x")), bad])
    assert list(system_tmp.iterdir()) == []


def test_items_skip_units_without_text_and_close_their_source() -> None:
    closed: list[bool] = []

    def pairs() -> Iterator[tuple[str, Data]]:
        try:
            yield ("a", unit(None))
            yield ("b", unit("x"))
            yield ("c", unit("y"))
        finally:
            closed.append(True)

    items = backend._translation_items_for(streaming(list(pairs())), None, None)
    assert [unit_id for unit_id, _ in items] == ["b", "c"]
    generator = pairs()
    document = streaming([])
    document.items = generator
    items = backend._translation_items_for(document, None, None)
    assert next(items)[0] == "b"
    items.close()
    assert closed == [True, True]
    memory = in_memory([("a", unit("x", fr="f")), ("b", unit("y", fr=None))])
    assert [unit_id for unit_id, _ in backend._translation_items_for(memory, "fr", None)] == ["a"]
