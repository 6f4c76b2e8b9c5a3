"""Merging the stored rows of one identity into one multilingual unit, and naming the units."""

from __future__ import annotations

from typing import Any

import pytest

from tests.db.row_builders import unit_fetch_row
from tests.db.test_serialization_decode import comment_row, part_row, tag_row
from vemra.data.structure import Data, Meta, Tags, TargetTags, TextPart, TranslationStatus
from vemra.data.tag_types import TieData, TieType
from vemra.db.models import UnitWithChildren
from vemra.db.operations import (
    _allocate_multilingual_key,
    _multilingual_data,
    _source_tags,
    _target_tags,
)

# ---------------------------------------------------------------------------------------------
# Keys


def allocate_all(
    unit_keys: list[str], reserved: set[str] | None = None
) -> tuple[list[str], dict[str, int]]:
    reserved_keys = set(unit_keys) if reserved is None else reserved
    used: set[str] = set()
    next_suffix: dict[str, int] = {}
    keys = [_allocate_multilingual_key(key, reserved_keys, used, next_suffix) for key in unit_keys]
    assert used == set(keys)
    return keys, next_suffix


@pytest.mark.parametrize(
    ("unit_keys", "reserved", "expected", "suffixes"),
    [
        (["greeting"] * 3, None, ["greeting", "greeting#2", "greeting#3"], {"greeting": 4}),
        (
            ["greeting", "greeting", "greeting", "greeting#2"],
            None,
            ["greeting", "greeting#3", "greeting#4", "greeting#2"],
            {"greeting": 5},
        ),
        # The chunks of one unit key in the order a document walks them: (k, Open) de, fr, fr,
        # (k, Save), then the row stored as k#2.
        (["k", "k", "k", "k", "k#2"], None, ["k", "k#3", "k#4", "k#5", "k#2"], {"k": 6}),
        # Stored keys are skipped as suffixes and keep their own units.
        (["a", "a", "a#2", "a#3", "a"], None, ["a", "a#4", "a#2", "a#3", "a#5"], {"a": 6}),
        # Only reserved keys and used keys are skipped; a reserved key never given out stays
        # free for its own unit.
        (["x", "x"], {"x", "x#2", "x#3"}, ["x", "x#4"], {"x": 5}),
        (["x#2", "x", "x"], None, ["x#2", "x", "x#3"], {"x": 4}),
        (["k", "k#2", "k#2", "k"], None, ["k", "k#2", "k#2#2", "k#3"], {"k#2": 3, "k": 4}),
    ],
)
def test_key_sequences(
    unit_keys: list[str],
    reserved: set[str] | None,
    expected: list[str],
    suffixes: dict[str, int],
) -> None:
    assert allocate_all(unit_keys, reserved) == (expected, suffixes)


def test_remembered_suffix_is_where_the_search_goes_on() -> None:
    used = {"k"}
    next_suffix = {"k": 7}
    assert _allocate_multilingual_key("k", {"k"}, used, next_suffix) == "k#7"
    assert next_suffix == {"k": 8} and used == {"k", "k#7"}


def test_reserved_keys_are_only_read() -> None:
    reserved_keys = {"k", "k#2"}
    used: set[str] = set()
    keys = [_allocate_multilingual_key("k", reserved_keys, used, {}) for _ in range(2)]
    assert keys == ["k", "k#3"] and reserved_keys == {"k", "k#2"}


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("arguments", "message"),
    [
        ((1, set(), set(), {}), "str object expected; got int"),
        (("k", ["k"], set(), {}), "set object expected; got list"),
        (("k", set(), frozenset(), {}), "set object expected; got frozenset"),
        (("k", set(), set(), [("k", 2)]), "dict object expected; got list"),
        (("k", set(), {"k"}, {"k": "2"}), "int object expected; got str"),
    ],
)
def test_key_argument_types(arguments: tuple[Any, ...], message: str) -> None:
    with pytest.raises(TypeError, match=f"^{message}$"):
        _allocate_multilingual_key(*arguments)


# ---------------------------------------------------------------------------------------------
# Merging


def child(
    target_locale: str,
    target_text: str | None = "text",
    *,
    unit_id: str = "i1",
    tags: list[Any] | None = None,
    parts: list[Any] | None = None,
    comments: list[Any] | None = None,
    **changes: Any,
) -> UnitWithChildren:
    return UnitWithChildren(
        unit=unit_fetch_row(
            id=unit_id, target_locale=target_locale, target_text=target_text, **changes
        ),
        tags=tags or [],
        parts=parts or [],
        comments=comments or [],
    )


def test_targets_in_row_order_and_new_locales_appended() -> None:
    locales: list[str] = []
    data = _multilingual_data(
        [child("de", "Hallo", status="translated"), child("fr", "Bonjour", status="approved")],
        locales,
    )
    assert list(data.targets) == ["de", "fr"]
    assert (data.targets["de"].text, data.targets["de"].status) == (
        "Hallo",
        TranslationStatus.TRANSLATED,
    )
    assert data.targets["fr"].status is TranslationStatus.APPROVED
    assert locales == ["de", "fr"]
    assert data.target is None and data.source == "Hello"


def test_row_without_target_locale_gives_the_unit_level_fields() -> None:
    unit_level = child(
        "",
        "dropped",
        unit_id="i0",
        source_text="Open",
        status="reviewed",
        usage_count=4,
        plural_variant="one",
        plural_count=1,
        extensions={"origin": "po"},
        comments=[comment_row("unit note", unit_id="i0")],
        previous_source="Before",
        tags=[tag_row("s1", unit_id="i0"), tag_row("t1", is_source=False, unit_id="i0")],
    )
    target = child(
        "de",
        "Offen",
        unit_id="i1",
        source_text="ignored",
        status="translated",
        usage_count=9,
        extensions={"origin": "xliff"},
        comments=[comment_row("target note")],
    )
    locales: list[str] = []
    data = _multilingual_data([unit_level, target], locales)
    assert data.source == "Open"
    assert data.previous_context is not None and data.previous_context.source == "Before"
    assert data.tags is not None and list(data.tags.source_tag_map) == ["s1"]
    assert data.tags.target_tag_map == {}
    assert data.status is TranslationStatus.REVIEWED
    assert data.meta.usage_count == 4
    assert data.plural is not None and (data.plural.variant, data.plural.count) == ("one", 1)
    assert data.extensions == {"origin": "po"}
    assert [comment.context for comment in data.comments] == ["unit note"]
    assert list(data.targets) == ["de"] and data.target is None
    target_data = data.targets["de"]
    assert (target_data.text, target_data.meta.usage_count) == ("Offen", 9)
    assert target_data.extensions == {"origin": "xliff"}
    assert [comment.context for comment in target_data.comments] == ["target note"]
    assert locales == ["de"]


def test_the_last_row_without_target_locale_wins() -> None:
    data = _multilingual_data(
        [child("", status="reviewed"), child("de"), child("", status="approved")], []
    )
    assert data.status is TranslationStatus.APPROVED and list(data.targets) == ["de"]


def test_without_a_unit_level_row_the_unit_keeps_the_defaults() -> None:
    data = _multilingual_data(
        [
            child(
                "de",
                status="approved",
                usage_count=3,
                plural_variant="few",
                extensions={"a": 1},
                comments=[comment_row()],
            )
        ],
        [],
    )
    defaults = Data(source="Hello")
    assert (data.status, data.meta, data.plural) == (TranslationStatus.UNKNOWN, Meta(), None)
    assert (data.comments, data.extensions) == ([], {})
    assert data.status == defaults.status and data.meta is not defaults.meta
    assert data.targets["de"].plural is not None


def test_repeated_locale_replaced_in_place() -> None:
    locales = ["de"]
    data = _multilingual_data(
        [child("fr", "first"), child("de", "Hallo"), child("fr", "second")], locales
    )
    assert [(locale, target.text) for locale, target in data.targets.items()] == [
        ("fr", "second"),
        ("de", "Hallo"),
    ]
    assert locales == ["de", "fr"]


def test_null_target_text_and_tag_sides() -> None:
    source_only = [tag_row("s1"), tag_row("s2", tag_order=1)]
    data = _multilingual_data(
        [
            child("de", None, tags=source_only, parts=[part_row("Hi", 0)]),
            child("fr", "Salut", tags=[tag_row("t1", is_source=False)]),
            child("es", "Hola"),
        ],
        [],
    )
    assert data.tags is not None and list(data.tags.source_tag_map) == ["s1", "s2"]
    assert data.tags.source_parts == [TextPart("Hi")]
    assert data.targets["de"].text is None and data.targets["de"].tags is None
    french = data.targets["fr"].tags
    assert french is not None and list(french.tag_map) == ["t1"]
    assert data.targets["es"].tags is None


def test_a_first_row_without_child_rows_gives_no_tags() -> None:
    data = _multilingual_data([child("de"), child("fr", tags=[tag_row("s1")])], [])
    assert data.tags is None


def test_empty_chunk_is_an_index_error() -> None:
    with pytest.raises(IndexError):
        _multilingual_data([], [])


def test_decoding_failure_keeps_the_locales_of_earlier_rows() -> None:
    locales: list[str] = []
    broken = child("fr", extensions={"_vemra_meta": {"usage_count": "many"}})
    with pytest.raises(ValueError, match="many"):
        _multilingual_data([child("de"), broken], locales)
    assert locales == ["de"]


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("arguments", "message"),
    [
        (({}, []), "list object expected; got dict"),
        (([object()], []), "vemra.db.models.UnitWithChildren object expected; got object"),
        (([], {"de"}), "list object expected; got set"),
    ],
)
def test_merge_argument_types(arguments: tuple[Any, ...], message: str) -> None:
    with pytest.raises(TypeError, match=f"^{message}$"):
        _multilingual_data(*arguments)


# ---------------------------------------------------------------------------------------------
# Tag sides


def tie(tag_id: str) -> TieData:
    return TieData(id=tag_id, type=TieType.B_OPEN)


def test_source_side_is_a_shallow_copy() -> None:
    tags = Tags(
        source_tag_map={"1": tie("1")},
        target_tag_map={"2": tie("2")},
        source_parts=[TextPart("a")],
        target_parts=[TextPart("b")],
    )
    side = _source_tags(tags)
    assert side is not None and side is not tags
    assert side.source_tag_map == tags.source_tag_map
    assert side.source_tag_map is not tags.source_tag_map
    assert side.source_tag_map["1"] is tags.source_tag_map["1"]
    assert side.source_parts == tags.source_parts and side.source_parts is not tags.source_parts
    assert (side.target_tag_map, side.target_parts) == ({}, [])


def test_target_side_is_a_shallow_copy() -> None:
    tags = Tags(source_tag_map={"1": tie("1")}, target_tag_map={"2": tie("2")})
    side = _target_tags(tags)
    assert isinstance(side, TargetTags)
    assert side.tag_map == {"2": tags.target_tag_map["2"]}
    assert side.tag_map is not tags.target_tag_map and side.tag_map["2"] is tags.target_tag_map["2"]
    assert side.parts == []
    parts_only = _target_tags(Tags(target_parts=[TextPart("x")]))
    assert parts_only is not None and parts_only.parts == [TextPart("x")]


@pytest.mark.parametrize(
    ("tags", "source", "target"),
    [
        (None, None, None),
        (Tags(), Tags(), None),
        (Tags(source_tag_map={"1": tie("1")}), Tags(source_tag_map={"1": tie("1")}), None),
    ],
)
def test_absent_sides(tags: Tags | None, source: Tags | None, target: TargetTags | None) -> None:
    assert (_source_tags(tags), _target_tags(tags)) == (source, target)


@pytest.mark.compiled
@pytest.mark.parametrize("function", [_source_tags, _target_tags])
@pytest.mark.parametrize(
    ("value", "found"), [(TargetTags(), "vemra.data.structure.TargetTags"), ({}, "dict")]
)
def test_tag_side_argument_type(function: Any, value: object, found: str) -> None:
    with pytest.raises(
        TypeError, match=f"^vemra.data.structure.Tags or None object expected; got {found}$"
    ):
        function(value)
