from __future__ import annotations

import copy
from typing import Any

import pytest
from hypothesis import given
from hypothesis import strategies as st

from tests.db.row_builders import unit_fetch_row
from vemra.data.structure import (
    AdjacentContext,
    CodePart,
    Comment,
    Data,
    Meta,
    Origin,
    Plural,
    PluralCategory,
    Tags,
    TextPart,
    TranslationStatus,
)
from vemra.data.tag_types import TieData, TieType
from vemra.db import serialization
from vemra.db.models import (
    CommentFetchRow,
    JsonValue,
    PartFetchRow,
    TagFetchRow,
    UnitFetchRow,
    UnitWithChildren,
)
from vemra.db.serialization import (
    META_KEY,
    NEXT_CONTEXT_KEY,
    PLURAL_EXTENSIONS_KEY,
    PLURAL_PRESENT_KEY,
    PREVIOUS_CONTEXT_KEY,
    TAG_ORIGINAL_TEXT_PRESENCE_KEY,
    _deserialize_parts,
    _json_bool,
    _json_dict,
    _json_int,
    _json_str,
    _json_str_dict,
    _json_str_or_none,
    _json_str_set,
    _plural_category,
    _tie_type,
    _translation_status,
    deserialize_unit,
)

RESERVED = [
    META_KEY,
    PLURAL_EXTENSIONS_KEY,
    PLURAL_PRESENT_KEY,
    PREVIOUS_CONTEXT_KEY,
    NEXT_CONTEXT_KEY,
    TAG_ORIGINAL_TEXT_PRESENCE_KEY,
]


def test_reserved_keys_in_definition_order() -> None:
    constants = [name for name in vars(serialization) if name.endswith("_KEY") and name.isupper()]
    assert constants == [
        "META_KEY",
        "PLURAL_EXTENSIONS_KEY",
        "PLURAL_PRESENT_KEY",
        "PREVIOUS_CONTEXT_KEY",
        "NEXT_CONTEXT_KEY",
        "TAG_ORIGINAL_TEXT_PRESENCE_KEY",
    ]
    assert RESERVED == [
        "_vemra_meta",
        "_vemra_plural_extensions",
        "_vemra_plural_present",
        "_vemra_previous_context",
        "_vemra_next_context",
        "_vemra_tag_original_text_presence",
    ]


def tag_row(tag_id: str, *, is_source: bool = True, **changes: Any) -> TagFetchRow:
    values: dict[str, Any] = dict(
        unit_id="i1",
        source_locale="en",
        tag_id=tag_id,
        tag_type="b.open",
        position=0,
        tag_order=0,
        attribute_data="",
        pair_id="",
        original_name="",
        original_text="",
        attributes={},
        is_source=is_source,
    )
    values.update(changes)
    return TagFetchRow(**values)


def part_row(
    value: str, position: int, *, is_source: bool = True, part_type: str = "text"
) -> PartFetchRow:
    return PartFetchRow("i1", "en", is_source, position, part_type, value)


def comment_row(context: str = "c", **changes: Any) -> CommentFetchRow:
    values: dict[str, Any] = dict(
        unit_id="i1",
        source_locale="en",
        context=context,
        timestamp="",
        context_key="",
        system="",
        project="",
        creator_id="",
        extensions={},
    )
    values.update(changes)
    return CommentFetchRow(**values)


def decode(
    unit: UnitFetchRow | None = None,
    tags: list[TagFetchRow] | None = None,
    parts: list[PartFetchRow] | None = None,
    comments: list[CommentFetchRow] | None = None,
) -> Data:
    children = UnitWithChildren(unit or unit_fetch_row(), tags or [], parts or [], comments or [])
    key, data = deserialize_unit(children)
    assert key == children.unit.unit_key
    return data


def test_plain_row() -> None:
    assert decode() == Data("Hello", status=TranslationStatus.TRANSLATED)


def test_full_row() -> None:
    unit = unit_fetch_row(
        target_text="",
        status="approved",
        previous_source="Before",
        next_source="",
        usage_count=4,
        plural_variant="worlds",
        plural_count=2,
        plural_category="other",
        project="P",
        domain="D",
        extensions={
            "own": "x",
            "number": 3,
            META_KEY: {
                "usage_count": 9,
                "created": "2024",
                "max_length": "12",
                "extensions": {"m": 1},
            },
            PLURAL_PRESENT_KEY: True,
            PLURAL_EXTENSIONS_KEY: {"gettext_index": "1"},
            PREVIOUS_CONTEXT_KEY: {"unit_id": "u0", "target": "Davor"},
            NEXT_CONTEXT_KEY: {"unit_id": "u2"},
            TAG_ORIGINAL_TEXT_PRESENCE_KEY: {"source": ["2"]},
        },
    )
    tags = [
        tag_row(
            "1",
            tag_type="b.open",
            position=6,
            tag_order=1,
            attribute_data="a",
            pair_id="p",
            original_name="b",
            original_text="<b>",
            attributes={"class": "x"},
        ),
        tag_row("2", tag_type="b.close", position=9, tag_order=2),
        tag_row("9", is_source=False, tag_type="br.standalone"),
    ]
    parts = [
        part_row("Hello ", 0),
        part_row("1", 1, part_type="code"),
        part_row("9", 0, is_source=False, part_type="code"),
        part_row("Hallo", 1, is_source=False),
    ]
    comments = [
        comment_row(
            "note",
            timestamp="t",
            context_key="ctx",
            system="tmx",
            project="P1",
            creator_id="me",
            extensions={"k": True},
        )
    ]
    assert decode(unit, tags, parts, comments) == Data(
        source="Hello",
        target="",
        plural=Plural("worlds", 2, PluralCategory.OTHER, {"gettext_index": "1"}),
        tags=Tags(
            {
                "1": TieData("1", TieType.B_OPEN, {"class": "x"}, "a", 6, 1, "p", "b", "<b>"),
                "2": TieData("2", TieType.B_CLOSE, {}, "", 9, 2, None, None, ""),
            },
            {"9": TieData("9", TieType.BR, {}, "", 0, 0, None, None, None)},
            [TextPart("Hello "), CodePart("1")],
            [CodePart("9"), TextPart("Hallo")],
        ),
        meta=Meta(4, None, None, "2024", None, 12, None, {"m": "1"}),
        status=TranslationStatus.APPROVED,
        comments=[Comment("note", "t", Origin("tmx", "P1", "me"), "ctx", {"k": "True"})],
        previous_context=AdjacentContext("u0", "Before", "Davor"),
        next_context=AdjacentContext("u2", None, None),
        extensions={"own": "x", "number": "3", "project": "P", "domain": "D"},
    )


def test_no_child_rows_give_no_tags_even_with_presence_ids() -> None:
    unit = unit_fetch_row(extensions={TAG_ORIGINAL_TEXT_PRESENCE_KEY: {"source": ["1"]}})
    assert decode(unit).tags is None


def test_part_rows_without_tag_rows_and_tag_rows_without_part_rows() -> None:
    parts = [part_row("a", 0), part_row("b", 0, is_source=False), part_row("c", 1)]
    assert decode(parts=parts).tags == Tags({}, {}, [TextPart("a"), TextPart("c")], [TextPart("b")])
    tags = decode(tags=[tag_row("1")]).tags
    assert tags is not None and tags.source_parts == [] and tags.target_parts == []


@pytest.mark.parametrize(
    ("part_type", "expected"),
    [
        ("code", CodePart("x")),
        ("text", TextPart("x")),
        ("", TextPart("x")),
        ("CODE", TextPart("x")),
    ],
)
def test_part_types(part_type: str, expected: Any) -> None:
    assert _deserialize_parts([part_row("x", 5, part_type=part_type)], True) == [expected]
    assert _deserialize_parts([part_row("x", 5, part_type=part_type)], False) == []


def test_tag_rows_keep_row_order_and_a_repeated_id_keeps_its_first_place() -> None:
    rows = [
        tag_row("b", tag_order=0),
        tag_row("a", tag_order=1),
        tag_row("b", tag_order=2, position=7),
    ]
    tags = decode(tags=rows).tags
    assert tags is not None
    assert list(tags.source_tag_map) == ["b", "a"]
    assert tags.source_tag_map["b"].position == 7


@pytest.mark.parametrize(
    ("presence", "source_text", "target_text"),
    [
        ({"source": ["1"]}, "", None),
        ({"target": ["1"]}, None, ""),
        ({"source": ["1"], "target": ["1"]}, "", ""),
        ({"source": "1"}, None, None),
        ({"source": [1, None, ["1"]]}, None, None),
        ({"source": [1, "1"]}, "", None),
        ("not an object", None, None),
        (None, None, None),
    ],
)
def test_original_text_presence(
    presence: JsonValue, source_text: str | None, target_text: str | None
) -> None:
    unit = unit_fetch_row(extensions={TAG_ORIGINAL_TEXT_PRESENCE_KEY: presence})
    tags = decode(unit, [tag_row("1"), tag_row("1", is_source=False)]).tags
    assert tags is not None
    assert (tags.source_tag_map["1"].original_text, tags.target_tag_map["1"].original_text) == (
        source_text,
        target_text,
    )


def test_stored_original_text_wins_over_presence() -> None:
    unit = unit_fetch_row(extensions={TAG_ORIGINAL_TEXT_PRESENCE_KEY: {"source": ["1"]}})
    tags = decode(unit, [tag_row("1", original_text="<x/>")]).tags
    assert tags is not None and tags.source_tag_map["1"].original_text == "<x/>"


@pytest.mark.parametrize(
    ("value", "expected"),
    [
        ("span.open", TieType.SPAN_OPEN),
        ("custom.close", TieType.CUSTOM_CLOSE),
        ("marquee.open", TieType.CUSTOM_STANDALONE),
        ("", TieType.CUSTOM_STANDALONE),
        ("B.OPEN", TieType.CUSTOM_STANDALONE),
    ],
)
def test_tie_type_fallback(value: str, expected: TieType) -> None:
    assert _tie_type(value) is expected
    tags = decode(tags=[tag_row("1", tag_type=value)]).tags
    assert tags is not None and tags.source_tag_map["1"].type is expected


@pytest.mark.parametrize(
    ("value", "expected"),
    [
        ("approved", TranslationStatus.APPROVED),
        ("new", TranslationStatus.NEW),
        ("", TranslationStatus.UNKNOWN),
        ("Approved", TranslationStatus.UNKNOWN),
        ("done", TranslationStatus.UNKNOWN),
    ],
)
def test_status_fallback(value: str, expected: TranslationStatus) -> None:
    assert _translation_status(value) is expected
    assert decode(unit_fetch_row(status=value)).status is expected


@pytest.mark.parametrize(
    ("value", "expected"),
    [
        ("few", PluralCategory.FEW),
        ("generic", PluralCategory.GENERIC),
        ("", None),
        ("several", None),
    ],
)
def test_plural_category_fallback(value: str, expected: PluralCategory | None) -> None:
    assert _plural_category(value) is expected


@pytest.mark.parametrize(
    ("columns", "flag", "extensions", "expected"),
    [
        (("", None, ""), None, None, None),
        (("", None, ""), False, {"i": "1"}, None),
        (("", None, ""), True, None, Plural("", None, None, {})),
        (("", None, ""), "TRUE", None, Plural("")),
        (("", None, ""), "yes", None, None),
        (("", None, ""), 1, None, None),
        (("", 0, ""), None, None, Plural("", 0)),
        (("v", None, ""), None, None, Plural("v")),
        (("", None, "several"), None, None, Plural("", None, None)),
        (
            ("v", 3, "one"),
            True,
            {"i": 2, "j": None},
            Plural("v", 3, PluralCategory.ONE, {"i": "2", "j": ""}),
        ),
        (("v", None, ""), True, ["not", "an", "object"], Plural("v")),
    ],
)
def test_plural(
    columns: tuple[Any, ...], flag: JsonValue, extensions: JsonValue, expected: Plural | None
) -> None:
    stored: dict[str, JsonValue] = {}
    if flag is not None:
        stored[PLURAL_PRESENT_KEY] = flag
    if extensions is not None:
        stored[PLURAL_EXTENSIONS_KEY] = extensions
    variant, count, category = columns
    unit = unit_fetch_row(
        plural_variant=variant, plural_count=count, plural_category=category, extensions=stored
    )
    assert decode(unit).plural == expected


@pytest.mark.parametrize(
    ("usage_column", "payload", "expected"),
    [
        (0, None, Meta()),
        (0, "junk", Meta()),
        (5, None, Meta(usage_count=5)),
        (5, {"usage_count": 9}, Meta(usage_count=5)),
        (0, {"usage_count": 0}, Meta(usage_count=0)),
        (0, {"usage_count": "12"}, Meta(usage_count=12)),
        (0, {"max_length": "40"}, Meta(max_length=40)),
        (0, {"max_length": ""}, Meta()),
        (0, {"max_length": 4.5}, Meta()),
        (0, {"max_length": True, "min_length": False}, Meta(max_length=1, min_length=0)),
        (0, {"max_length": [1], "min_length": {"a": 1}}, Meta()),
        (
            0,
            {"last_used": "", "first_used": 7, "created": None, "updated": False},
            Meta(last_used="", first_used="7", updated="False"),
        ),
        (
            0,
            {"extensions": {"a": 1.5, "b": [1, "x"]}},
            Meta(extensions={"a": "1.5", "b": "[1, 'x']"}),
        ),
        (0, {"extensions": "junk"}, Meta()),
    ],
)
def test_meta(usage_column: int, payload: JsonValue, expected: Meta) -> None:
    stored: dict[str, JsonValue] = {} if payload is None else {META_KEY: payload}
    assert decode(unit_fetch_row(usage_count=usage_column, extensions=stored)).meta == expected


@pytest.mark.parametrize(
    ("usage_column", "payload", "literal"),
    [
        (0, {"usage_count": "abc"}, "abc"),
        (3, {"usage_count": "3.5"}, "3.5"),
        (0, {"max_length": "ten"}, "ten"),
        (0, {"min_length": " "}, " "),
    ],
)
def test_meta_malformed_integer_raises(usage_column: int, payload: JsonValue, literal: str) -> None:
    unit = unit_fetch_row(usage_count=usage_column, extensions={META_KEY: payload})
    with pytest.raises(
        ValueError, match=rf"^invalid literal for int\(\) with base 10: {literal!r}$"
    ):
        decode(unit)


@pytest.mark.parametrize(
    ("source", "payload", "expected"),
    [
        ("", None, None),
        ("", {}, None),
        ("", "junk", None),
        ("Before", None, AdjacentContext(None, "Before", None)),
        ("", {"unit_id": "u0"}, AdjacentContext("u0", None, None)),
        ("", {"unit_id": ""}, AdjacentContext("", None, None)),
        ("", {"target": 12}, AdjacentContext(None, None, "12")),
        ("", {"target": None}, AdjacentContext(None, None, None)),
        (
            "s",
            {"unit_id": "u", "target": "t", "extensions": {"e": None}},
            AdjacentContext("u", "s", "t", {"e": ""}),
        ),
    ],
)
def test_contexts(source: str, payload: JsonValue, expected: AdjacentContext | None) -> None:
    previous: dict[str, JsonValue] = {} if payload is None else {PREVIOUS_CONTEXT_KEY: payload}
    nxt: dict[str, JsonValue] = {} if payload is None else {NEXT_CONTEXT_KEY: payload}
    assert (
        decode(unit_fetch_row(previous_source=source, extensions=previous)).previous_context
        == expected
    )
    assert decode(unit_fetch_row(next_source=source, extensions=nxt)).next_context == expected
    assert decode(unit_fetch_row(previous_source=source, extensions=previous)).next_context is None


@pytest.mark.parametrize(
    ("columns", "expected"),
    [
        (("", "", ""), None),
        (("", "", "me"), Origin(None, None, "me")),
        (("sys", "", ""), Origin("sys", None, None)),
        (("sys", "P", "me"), Origin("sys", "P", "me")),
    ],
)
def test_comment_origin(columns: tuple[str, str, str], expected: Origin | None) -> None:
    system, project, creator_id = columns
    row = comment_row(system=system, project=project, creator_id=creator_id)
    [comment] = decode(comments=[row]).comments
    assert comment.origin == expected


def test_comments_keep_row_order_and_turn_empty_texts_into_none() -> None:
    rows = [
        comment_row("b", timestamp="t", extensions={"n": 1}),
        comment_row("", context_key="k"),
        comment_row("a"),
    ]
    assert decode(comments=rows).comments == [
        Comment("b", "t", None, None, {"n": "1"}),
        Comment("", None, None, "k"),
        Comment("a"),
    ]


@pytest.mark.parametrize(
    ("stored", "project", "domain", "expected"),
    [
        (
            {"a": None, "b": 5, "c": True, "d": 1.25, "e": "x"},
            "",
            "",
            {"a": "", "b": "5", "c": "True", "d": "1.25", "e": "x"},
        ),
        ({key: "own" for key in RESERVED}, "", "", {}),
        (
            {"project": "stored", "domain": "stored"},
            "",
            "",
            {"project": "stored", "domain": "stored"},
        ),
        ({"project": "stored", "domain": "stored"}, "P", "D", {"project": "P", "domain": "D"}),
        ({}, "P", "", {"project": "P"}),
        ({"domain": 1}, "", "D", {"domain": "D"}),
        ({"nested": {"a": [1, None]}}, "", "", {"nested": "{'a': [1, None]}"}),
    ],
)
def test_unit_extensions(
    stored: dict[str, JsonValue], project: str, domain: str, expected: dict[str, str]
) -> None:
    assert (
        decode(unit_fetch_row(extensions=stored, project=project, domain=domain)).extensions
        == expected
    )


def test_a_string_flag_under_a_reserved_key_is_read_as_its_payload() -> None:
    data = decode(unit_fetch_row(extensions={PLURAL_PRESENT_KEY: "true"}))
    assert data.plural == Plural("") and data.extensions == {}


def test_decoding_never_changes_the_row_and_shares_nothing_with_it() -> None:
    inner = {"k": "v"}
    unit = unit_fetch_row(
        extensions={
            META_KEY: {"extensions": inner},
            PLURAL_PRESENT_KEY: True,
            PLURAL_EXTENSIONS_KEY: inner,
            PREVIOUS_CONTEXT_KEY: {"extensions": inner},
            "own": "x",
        },
        previous_source="p",
    )
    tags = [tag_row("1", attributes=inner)]
    comments = [comment_row(extensions=inner)]
    children = UnitWithChildren(unit, tags, [part_row("a", 0)], comments)
    before = copy.deepcopy(children)
    _, data = deserialize_unit(children)
    assert children == before
    row_objects = {id(inner), id(unit.extensions), id(tags), id(comments), id(children.parts)}
    assert data.tags is not None and data.plural is not None and data.previous_context is not None
    result_objects = [
        data.extensions,
        data.meta.extensions,
        data.plural.extensions,
        data.previous_context.extensions,
        data.tags.source_tag_map,
        data.tags.source_tag_map["1"].attributes,
        data.tags.source_parts,
        data.comments,
        data.comments[0].extensions,
    ]
    assert not row_objects & {id(item) for item in result_objects}


@pytest.mark.parametrize(
    ("function", "value", "expected"),
    [
        (_json_str, None, ""),
        (_json_str, "x", "x"),
        (_json_str, 10, "10"),
        (_json_str, -3, "-3"),
        (_json_str, True, "True"),
        (_json_str, False, "False"),
        (_json_str, 0.1, "0.1"),
        (_json_str, 1e16, "1e+16"),
        (_json_str, [1, "a"], "[1, 'a']"),
        (_json_str, {"a": None}, "{'a': None}"),
        (_json_str_or_none, None, None),
        (_json_str_or_none, "", ""),
        (_json_str_or_none, 2, "2"),
        (_json_int, None, None),
        (_json_int, True, 1),
        (_json_int, False, 0),
        (_json_int, 7, 7),
        (_json_int, 2**40, 2**40),
        (_json_int, 7.0, None),
        (_json_int, [7], None),
        (_json_int, {"a": 7}, None),
        (_json_int, "", None),
        (_json_int, "42", 42),
        (_json_int, " -8 ", -8),
        (_json_bool, None, False),
        (_json_bool, True, True),
        (_json_bool, False, False),
        (_json_bool, 1, False),
        (_json_bool, 1.0, False),
        (_json_bool, "true", True),
        (_json_bool, "TrUe", True),
        (_json_bool, "yes", False),
        (_json_bool, "", False),
        (_json_bool, ["true"], False),
        (_json_str_set, None, set()),
        (_json_str_set, "a", set()),
        (_json_str_set, {"a": 1}, set()),
        (_json_str_set, ["a", 1, None, "b", "a", ["c"]], {"a", "b"}),
        (_json_str_dict, None, {}),
        (_json_str_dict, [["a", 1]], {}),
        (_json_str_dict, {"b": 1, "a": None, "c": "x"}, {"b": "1", "a": "", "c": "x"}),
        (_json_dict, None, {}),
        (_json_dict, [1], {}),
        (_json_dict, "x", {}),
    ],
)
def test_json_helpers(function: Any, value: JsonValue, expected: Any) -> None:
    assert function(value) == expected
    assert type(function(value)) is type(expected)


def test_json_dict_returns_an_object_itself_and_fresh_empties() -> None:
    payload: dict[str, JsonValue] = {"a": 1}
    assert _json_dict(payload) is payload
    assert _json_dict(None) is not _json_dict(None)
    assert list(_json_str_dict({"z": 1, "a": 2})) == ["z", "a"]


def test_json_int_raises_ints_own_error() -> None:
    with pytest.raises(ValueError, match=r"^invalid literal for int\(\) with base 10: '0x10'$"):
        _json_int("0x10")


# Hostile payloads: anything JSON can hold, under every reserved key and in every JSON column.
JSON_VALUES = st.recursive(
    st.none() | st.booleans() | st.integers() | st.floats(allow_nan=False) | st.text(max_size=8),
    lambda inner: (
        st.lists(inner, max_size=4) | st.dictionaries(st.text(max_size=6), inner, max_size=4)
    ),
    max_leaves=12,
)
INT_WORDS = st.sampled_from(["", "1", "-2", " 3 ", "x", "1.5", "0x1", "true"])
NEAR_PAYLOADS = st.fixed_dictionaries(
    {},
    optional={
        "usage_count": JSON_VALUES | INT_WORDS,
        "max_length": JSON_VALUES | INT_WORDS,
        "min_length": JSON_VALUES | INT_WORDS,
        "last_used": JSON_VALUES,
        "unit_id": JSON_VALUES,
        "target": JSON_VALUES,
        "extensions": JSON_VALUES,
        "source": JSON_VALUES | st.lists(st.sampled_from(["1", "2", 1]), max_size=3),
    },
)
RESERVED_VALUES = st.dictionaries(
    st.sampled_from(RESERVED),
    JSON_VALUES | NEAR_PAYLOADS | st.sampled_from(["true", "True", "false"]),
)
WORDS = st.text(max_size=12) | st.sampled_from(["approved", "one", "b.open", "code", "text"])


def _malformed_meta_integer(extensions: dict[str, JsonValue]) -> bool:
    payload = extensions.get(META_KEY)
    if not isinstance(payload, dict):
        return False
    for name in ("usage_count", "max_length", "min_length"):
        value = payload.get(name)
        if isinstance(value, str) and value:
            try:
                int(value)
            except ValueError:
                return True
    return False


@given(
    reserved=RESERVED_VALUES,
    others=st.dictionaries(st.text(max_size=6), JSON_VALUES, max_size=3),
    status=WORDS,
    category=WORDS,
    usage_count=st.integers(-(2**31), 2**31 - 1),
    tag_types=st.lists(WORDS, max_size=3),
    attributes=st.dictionaries(st.text(max_size=4), JSON_VALUES, max_size=3),
    part_types=st.lists(WORDS, max_size=3),
    comment_extensions=st.dictionaries(st.text(max_size=4), JSON_VALUES, max_size=3),
)
def test_hostile_payloads_decode_to_defaults_or_the_one_integer_error(
    reserved: dict[str, JsonValue],
    others: dict[str, JsonValue],
    status: str,
    category: str,
    usage_count: int,
    tag_types: list[str],
    attributes: dict[str, JsonValue],
    part_types: list[str],
    comment_extensions: dict[str, JsonValue],
) -> None:
    extensions = {**others, **reserved}
    unit = unit_fetch_row(
        extensions=extensions, status=status, plural_category=category, usage_count=usage_count
    )
    tags = [
        tag_row(str(n % 2), is_source=n < 2, tag_type=kind, attributes=attributes)
        for n, kind in enumerate(tag_types)
    ]
    parts = [
        PartFetchRow("i1", "en", n % 2 == 0, n, kind, "v") for n, kind in enumerate(part_types)
    ]
    comments = [comment_row(system="s", extensions=comment_extensions)]
    children = UnitWithChildren(unit, tags, parts, comments)
    before = copy.deepcopy(children)
    try:
        key, data = deserialize_unit(children)
    except ValueError as error:
        assert _malformed_meta_integer(extensions), error
        assert str(error).startswith("invalid literal for int() with base 10: ")
        return
    assert not _malformed_meta_integer(extensions)
    assert children == before
    assert key == "k1"
    assert isinstance(data.status, TranslationStatus)
    assert all(type(value) is str for value in data.extensions.values())
    assert not set(RESERVED) & set(data.extensions)
    assert all(type(value) is str for value in data.meta.extensions.values())
    assert data.meta.usage_count == usage_count or usage_count == 0
    if data.plural is not None:
        assert data.plural.category is None or isinstance(data.plural.category, PluralCategory)
    if data.tags is not None:
        for tie in [*data.tags.source_tag_map.values(), *data.tags.target_tag_map.values()]:
            assert isinstance(tie.type, TieType) and tie.original_text in ("", None)
            assert all(type(value) is str for value in tie.attributes.values())
    assert [type(value) for value in data.comments[0].extensions.values()] == [str] * len(
        comment_extensions
    )
