from __future__ import annotations

import sys
import types
import uuid
from collections.abc import Iterator
from typing import Any

import pytest

from tests.db.row_builders import unit_insert_row
from vemra.data.structure import (
    AdjacentContext,
    BaseStructure,
    CodePart,
    Comment,
    Data,
    Meta,
    Origin,
    Plural,
    PluralCategory,
    StreamingStructure,
    Tags,
    TargetData,
    TargetTags,
    TextPart,
    TranslationStatus,
)
from vemra.data.tag_types import TieData, TieType
from vemra.db.matching import canonical_match_text
from vemra.db.models import (
    CommentInsertRow,
    PartInsertRow,
    SerializedUnit,
    TagInsertRow,
    UnitInsertRow,
)
from vemra.db.serialization import (
    META_KEY,
    NEXT_CONTEXT_KEY,
    PLURAL_EXTENSIONS_KEY,
    PLURAL_PRESENT_KEY,
    PREVIOUS_CONTEXT_KEY,
    TAG_ORIGINAL_TEXT_PRESENCE_KEY,
    Structure,
    _data_for_target,
    _iter_document,
    _merge_meta,
    _tags_for_target,
    _uuid_text,
    iter_serialized_units,
    serialize_unit,
)

L = "load"
I = "row"  # noqa: E741


def settle(serialized: SerializedUnit) -> SerializedUnit:
    """Checks the two fresh UUIDs and the load id of every child, then fixes them for comparison."""
    unit = serialized.unit
    for value in (unit.load_id, unit.id):
        assert len(value) == 36 and str(uuid.UUID(value)) == value
        assert uuid.UUID(value).version == 4 and uuid.UUID(value).variant == uuid.RFC_4122
    assert unit.load_id != unit.id
    children: list[Any] = [*serialized.tags, *serialized.parts, *serialized.comments]
    for child in children:
        assert child.load_id == unit.load_id
        child.load_id = L
    unit.load_id, unit.id = L, I
    return serialized


def encode(data: Data, target_locale: str = "de", **options: str) -> SerializedUnit:
    return settle(serialize_unit("k1", data, "en", target_locale, **options))


def unit_row(source: str = "Hello", **changes: Any) -> UnitInsertRow:
    key = canonical_match_text(source)
    values: dict[str, Any] = dict(
        load_id=L,
        id=I,
        source_text=source,
        extensions={},
        source_match_text=key.text,
        placeholder_signature=key.signature,
        placeholder_index_version=1,
    )
    values.update(changes)
    return unit_insert_row(**values)


def test_minimal_unit_gives_one_plain_row() -> None:
    assert encode(Data("Hello")) == SerializedUnit(unit_row(), [], [], [])


def test_rows_draw_fresh_uuids_every_time() -> None:
    data = Data("Hello")
    first, second = serialize_unit("k", data, "en", "de"), serialize_unit("k", data, "en", "de")
    ids = {first.unit.load_id, first.unit.id, second.unit.load_id, second.unit.id}
    assert len(ids) == 4


@pytest.mark.parametrize("raw", [bytes(16), b"\xff" * 16, bytes(range(16)), bytes(range(240, 256))])
def test_uuid_text_is_the_standard_form_of_a_version_4_uuid(raw: bytes) -> None:
    assert _uuid_text(raw) == str(uuid.UUID(bytes=raw, version=4))


def tie(tag_id: str, tag_type: TieType = TieType.B_OPEN, **fields: Any) -> TieData:
    return TieData(tag_id, tag_type, **fields)


def rich_unit() -> Data:
    return Data(
        "Hello {name} <b>world</b>",
        target="Hallo",
        plural=Plural("worlds", 2, PluralCategory.OTHER, {"gettext_index": "1"}),
        tags=Tags(
            {
                "s1": tie(
                    "other-id",
                    TieType.B_OPEN,
                    attributes={"class": "x"},
                    attribute_data='class="x"',
                    position=13,
                    order=1,
                    pair_id="p1",
                    original_name="b",
                    original_text="<b>",
                ),
                "s2": tie("s2", TieType.B_CLOSE, position=18, order=2, original_text=""),
            },
            {"t1": tie("t1", TieType.BR, position=0, order=0)},
            [TextPart("Hello {name} "), CodePart("s1"), TextPart("world"), CodePart("s2")],
            [CodePart("t1"), TextPart("Hallo")],
        ),
        meta=Meta(3, "2024-02-01", None, "2024-01-01", "", 40, None, {"m": "1"}),
        status=TranslationStatus.REVIEWED,
        comments=[
            Comment("first", "2024", Origin("tmx", "P1", "me"), "ctx", {"kind": "note"}),
            Comment("second"),
        ],
        previous_context=AdjacentContext("u0", "Before", "Davor", {"e": "1"}),
        next_context=AdjacentContext(None, "After", None),
        extensions={"x-own": "1", "domain": "ui"},
    )


def test_rich_unit_rows() -> None:
    data = rich_unit()
    assert encode(data) == SerializedUnit(
        unit_row(
            "Hello {name} <b>world</b>",
            target_text="Hallo",
            status="reviewed",
            previous_source="Before",
            next_source="After",
            project="P1",
            domain="ui",
            usage_count=3,
            plural_variant="worlds",
            plural_count=2,
            plural_category="other",
            extensions={
                "x-own": "1",
                "domain": "ui",
                META_KEY: {
                    "usage_count": 3,
                    "last_used": "2024-02-01",
                    "created": "2024-01-01",
                    "updated": "",
                    "max_length": 40,
                    "extensions": {"m": "1"},
                },
                PLURAL_PRESENT_KEY: True,
                PLURAL_EXTENSIONS_KEY: {"gettext_index": "1"},
                PREVIOUS_CONTEXT_KEY: {
                    "unit_id": "u0",
                    "target": "Davor",
                    "extensions": {"e": "1"},
                },
                TAG_ORIGINAL_TEXT_PRESENCE_KEY: {"source": ["s2"]},
            },
        ),
        [
            TagInsertRow(
                L, "en", "s1", "b.open", 13, 1, 'class="x"', "p1", "b", "<b>", {"class": "x"}, True
            ),
            TagInsertRow(L, "en", "s2", "b.close", 18, 2, "", "", "", "", {}, True),
            TagInsertRow(L, "en", "t1", "br.standalone", 0, 0, "", "", "", "", {}, False),
        ],
        [
            PartInsertRow(L, "en", True, 0, "text", "Hello {name} "),
            PartInsertRow(L, "en", True, 1, "code", "s1"),
            PartInsertRow(L, "en", True, 2, "text", "world"),
            PartInsertRow(L, "en", True, 3, "code", "s2"),
            PartInsertRow(L, "en", False, 0, "code", "t1"),
            PartInsertRow(L, "en", False, 1, "text", "Hallo"),
        ],
        [
            CommentInsertRow(L, "en", "first", "2024", "ctx", "tmx", "P1", "me", {"kind": "note"}),
            CommentInsertRow(L, "en", "second", "", "", "", "", "", {}),
        ],
    )
    assert list(encode(data).unit.extensions)[2:] == [
        META_KEY,
        PLURAL_PRESENT_KEY,
        PLURAL_EXTENSIONS_KEY,
        PREVIOUS_CONTEXT_KEY,
        TAG_ORIGINAL_TEXT_PRESENCE_KEY,
    ]


def test_encoding_copies_and_never_changes_the_unit() -> None:
    data = rich_unit()
    before = repr(data)
    rows = encode(data)
    assert repr(data) == before
    assert data.tags is not None
    assert rows.tags[0].attributes is not data.tags.source_tag_map["s1"].attributes
    assert rows.comments[0].extensions is not data.comments[0].extensions
    assert rows.unit.extensions is not data.extensions
    meta_payload = rows.unit.extensions[META_KEY]
    assert isinstance(meta_payload, dict)
    assert meta_payload["extensions"] is not data.meta.extensions


@pytest.mark.parametrize(
    ("data", "expected"),
    [
        (Data("a", meta=Meta()), {}),
        (Data("a", meta=Meta(usage_count=0)), {META_KEY: {"usage_count": 0}}),
        (
            Data("a", meta=Meta(None, "", "f", "c", "u", 0, 9, {"k": "v"})),
            {
                META_KEY: {
                    "last_used": "",
                    "first_used": "f",
                    "created": "c",
                    "updated": "u",
                    "max_length": 0,
                    "min_length": 9,
                    "extensions": {"k": "v"},
                }
            },
        ),
        (Data("a", meta=Meta(extensions={"k": "v"})), {META_KEY: {"extensions": {"k": "v"}}}),
        (Data("a", plural=Plural("")), {PLURAL_PRESENT_KEY: True}),
        (
            Data("a", plural=Plural("", extensions={"i": "0"})),
            {PLURAL_PRESENT_KEY: True, PLURAL_EXTENSIONS_KEY: {"i": "0"}},
        ),
        (Data("a", previous_context=AdjacentContext(source="Before")), {}),
        (Data("a", previous_context=AdjacentContext()), {}),
        (
            Data("a", previous_context=AdjacentContext(unit_id="")),
            {PREVIOUS_CONTEXT_KEY: {"unit_id": ""}},
        ),
        (
            Data("a", next_context=AdjacentContext("u2", "s", "t", {"e": "x"})),
            {NEXT_CONTEXT_KEY: {"unit_id": "u2", "target": "t", "extensions": {"e": "x"}}},
        ),
        (Data("a", next_context=AdjacentContext(target="")), {NEXT_CONTEXT_KEY: {"target": ""}}),
        (Data("a", tags=Tags()), {}),
        (Data("a", tags=Tags({"1": tie("1", original_text=None)})), {}),
        (
            Data(
                "a",
                tags=Tags(
                    {
                        "1": tie("1", original_text=""),
                        "2": tie("2", original_text="x"),
                        "3": tie("3", original_text=""),
                    },
                    {"9": tie("9", original_text="")},
                ),
            ),
            {TAG_ORIGINAL_TEXT_PRESENCE_KEY: {"source": ["1", "3"], "target": ["9"]}},
        ),
        (
            Data("a", tags=Tags({}, {"9": tie("9", original_text="")})),
            {TAG_ORIGINAL_TEXT_PRESENCE_KEY: {"target": ["9"]}},
        ),
    ],
)
def test_reserved_payloads(data: Data, expected: dict[str, Any]) -> None:
    assert encode(data).unit.extensions == expected


@pytest.mark.parametrize(
    "data",
    [
        # Whether or not a payload of its own would be written under the key.
        Data("a", plural=Plural("p"), extensions={PLURAL_PRESENT_KEY: "no"}),
        Data("a", extensions={META_KEY: "own"}),
        Data("a", meta=Meta(usage_count=1), extensions={"z": "last", META_KEY: "own"}),
    ],
)
def test_an_own_entry_under_a_reserved_key_is_refused(data: Data) -> None:
    (name,) = [key for key in data.extensions if key.startswith("_vemra_")]
    with pytest.raises(ValueError) as caught:
        encode(data)
    assert str(caught.value).endswith(
        f": extension key {name!r} is reserved for the memory's own payloads"
    )


def test_usage_count_column() -> None:
    assert encode(Data("a", meta=Meta(usage_count=0))).unit.usage_count == 0
    assert encode(Data("a", meta=Meta(usage_count=None))).unit.usage_count == 0
    assert encode(Data("a", meta=Meta(usage_count=7))).unit.usage_count == 7


@pytest.mark.parametrize(
    ("plural", "columns"),
    [
        (None, ("", None, "")),
        (Plural(""), ("", None, "")),
        (Plural("many", 5, PluralCategory.MANY), ("many", 5, "many")),
        (Plural("x", None, None), ("x", None, "")),
    ],
)
def test_plural_columns(plural: Plural | None, columns: tuple[Any, ...]) -> None:
    row = encode(Data("a", plural=plural)).unit
    assert (row.plural_variant, row.plural_count, row.plural_category) == columns


def test_empty_and_missing_original_texts_store_alike() -> None:
    rows = encode(
        Data("a", tags=Tags({"e": tie("e", original_text=""), "n": tie("n", original_text=None)}))
    )
    assert [tag.original_text for tag in rows.tags] == ["", ""]
    assert rows.unit.extensions == {TAG_ORIGINAL_TEXT_PRESENCE_KEY: {"source": ["e"]}}


def test_comment_rows_store_absent_origin_values_as_empty() -> None:
    comments = [
        Comment("a", origin=Origin("sys", None, None, {"dropped": "yes"})),
        Comment("", None, Origin(), None, {"k": "v"}),
    ]
    assert encode(Data("x", comments=comments)).comments == [
        CommentInsertRow(L, "en", "a", "", "", "sys", "", "", {}),
        CommentInsertRow(L, "en", "", "", "", "", "", "", {"k": "v"}),
    ]


def origin(project: str | None) -> Origin:
    return Origin(project=project)


@pytest.mark.parametrize(
    ("data", "options", "project", "domain"),
    [
        (Data("a"), {}, "", ""),
        (
            Data("a", extensions={"project": "own", "domain": "d"}),
            {"project": "arg", "domain": "dom"},
            "arg",
            "dom",
        ),
        (
            Data(
                "a",
                comments=[Comment("c", origin=origin("from comment"))],
                extensions={"project": "own"},
            ),
            {},
            "own",
            "",
        ),
        (
            Data(
                "a",
                comments=[Comment("c", origin=origin("from comment"))],
                extensions={"project": ""},
            ),
            {},
            "from comment",
            "",
        ),
        # The first origin whose project is not None decides, even when it is empty.
        (
            Data(
                "a",
                comments=[
                    Comment("1"),
                    Comment("2", origin=origin(None)),
                    Comment("3", origin=origin("")),
                    Comment("4", origin=origin("late")),
                ],
            ),
            {},
            "",
            "",
        ),
        (Data("a", comments=[Comment("1"), Comment("2", origin=origin("P"))]), {}, "P", ""),
        # The domain has no fallback to comments.
        (
            Data("a", comments=[Comment("c", origin=Origin("sys", "P", "me"))]),
            {"project": "arg"},
            "arg",
            "",
        ),
        (Data("a", extensions={"domain": "ui"}), {"domain": ""}, "", "ui"),
        # Extension values that are not text are read as their text, as decoding reads them.
        (Data("a", extensions={"project": 5, "domain": None}), {}, "5", ""),
    ],
)
def test_project_and_domain_resolution(
    data: Data, options: dict[str, str], project: str, domain: str
) -> None:
    row = encode(data, **options).unit
    assert (row.project, row.domain) == (project, domain)


def document_with(*units: Data, target_locale: str | None = None, **header: Any) -> BaseStructure:
    return BaseStructure(
        "en", target_locale, {f"u{n}": unit for n, unit in enumerate(units)}, **header
    )


def rows_of(document: Structure, **options: str) -> list[SerializedUnit]:
    return [settle(rows) for rows in iter_serialized_units(document, **options)]


@pytest.mark.parametrize(
    ("target_locale", "expected"),
    [(None, ""), ("", ""), ("fr", "fr")],
)
def test_unit_without_targets_takes_the_document_target_locale(
    target_locale: str | None, expected: str
) -> None:
    [rows] = rows_of(document_with(Data("Hello"), target_locale=target_locale))
    assert (rows.unit.target_locale, rows.unit.target_text) == (expected, None)


def test_legacy_target_becomes_the_target_text() -> None:
    [rows] = rows_of(document_with(Data("Hello", target="Hallo"), target_locale="de"))
    assert rows.unit == unit_row(target_text="Hallo", unit_key="u0")


def test_one_row_per_target_in_map_order() -> None:
    unit = Data(
        "Hello",
        target="legacy",
        targets={"fr": TargetData("Bonjour"), "de": TargetData(None)},
        status=TranslationStatus.DRAFT,
    )
    document = document_with(unit, target_locale="it", target_locales=("it", "fr", "de", "es"))
    rows = rows_of(document)
    assert [(r.unit.target_locale, r.unit.target_text) for r in rows] == [
        ("fr", "Bonjour"),
        ("de", None),
    ]
    for r in rows:
        assert r.unit == unit_row(
            unit_key="u0",
            target_locale=r.unit.target_locale,
            target_text=r.unit.target_text,
            status="draft",
        )


def test_target_rows_draw_their_own_uuids_and_children() -> None:
    tags = Tags({"1": tie("1")}, {}, [CodePart("1")])
    unit = Data("Hi", tags=tags, targets={"fr": TargetData("Salut"), "de": TargetData("Hallo")})
    first, second = iter_serialized_units(document_with(unit))
    assert first.unit.load_id != second.unit.load_id and first.unit.id != second.unit.id
    assert first.tags[0] is not second.tags[0]
    assert (
        first.tags[0].load_id == first.unit.load_id
        and second.tags[0].load_id == second.unit.load_id
    )


def test_target_narrowing() -> None:
    unit_tags = Tags(
        {"s": tie("s")}, {"legacy": tie("legacy")}, [CodePart("s")], [CodePart("legacy")]
    )
    unit = Data(
        "Hello",
        plural=Plural("unit plural"),
        tags=unit_tags,
        meta=Meta(1, "l", None, "c", None, 10, None, {"a": "unit", "b": "unit"}),
        status=TranslationStatus.APPROVED,
        comments=[Comment("unit comment", origin=origin("unit project"))],
        previous_context=AdjacentContext("p", "Before"),
        extensions={"x": "unit", "y": "unit"},
        targets={
            "de": TargetData(
                "Hallo",
                TranslationStatus.UNKNOWN,
                TargetTags({"t": tie("t", TieType.BR)}, [CodePart("t"), TextPart("Hallo")]),
                None,
                Meta(usage_count=5, first_used="f", extensions={"b": "target"}),
                [],
                {"y": "target", "project": "target project"},
            ),
            "fr": TargetData(
                "Bonjour",
                TranslationStatus.REJECTED,
                None,
                Plural("target plural", 2),
                Meta(),
                [Comment("target comment", origin=origin("comment project"))],
            ),
        },
    )
    de, fr = rows_of(document_with(unit))
    assert de.unit.status == "approved" and fr.unit.status == "rejected"
    assert de.unit.plural_variant == "unit plural" and fr.unit.plural_variant == "target plural"
    assert (de.unit.project, fr.unit.project) == ("target project", "comment project")
    assert [c.context for c in de.comments] == ["unit comment"]
    assert [c.context for c in fr.comments] == ["target comment"]
    assert de.unit.previous_source == fr.unit.previous_source == "Before"
    assert [(t.tag_id, t.is_source) for t in de.tags] == [("s", True), ("t", False)]
    assert [(p.value, p.is_source) for p in de.parts] == [
        ("s", True),
        ("t", False),
        ("Hallo", False),
    ]
    assert [(t.tag_id, t.is_source) for t in fr.tags] == [("s", True)]
    assert de.unit.usage_count == 5 and fr.unit.usage_count == 1
    assert de.unit.extensions == {
        "x": "unit",
        "y": "target",
        "project": "target project",
        META_KEY: {
            "usage_count": 5,
            "last_used": "l",
            "first_used": "f",
            "created": "c",
            "max_length": 10,
            "extensions": {"a": "unit", "b": "target"},
        },
        PLURAL_PRESENT_KEY: True,
        PREVIOUS_CONTEXT_KEY: {"unit_id": "p"},
    }
    assert fr.unit.extensions[META_KEY] == {
        "usage_count": 1,
        "last_used": "l",
        "created": "c",
        "max_length": 10,
        "extensions": {"a": "unit", "b": "unit"},
    }


def test_data_for_target_builds_a_new_unit() -> None:
    unit = Data("s", extensions={"a": "1"}, targets={"de": TargetData("t")})
    target = unit.targets["de"]
    narrowed = _data_for_target(unit, target)
    assert narrowed == Data("s", "t", extensions={"a": "1"})
    assert narrowed.extensions is not unit.extensions and narrowed.targets == {}
    assert narrowed.meta is unit.meta


def test_tags_for_target() -> None:
    assert _tags_for_target(None, TargetData()) is None
    base = Tags({"s": tie("s")}, {"old": tie("old")}, [CodePart("s")], [CodePart("old")])
    target = TargetData(tags=TargetTags({"t": tie("t")}, [CodePart("t")]))
    narrowed = _tags_for_target(base, target)
    assert narrowed == Tags({"s": tie("s")}, {"t": tie("t")}, [CodePart("s")], [CodePart("t")])
    assert narrowed is not None and target.tags is not None
    assert narrowed.source_tag_map is not base.source_tag_map
    assert narrowed.source_tag_map["s"] is base.source_tag_map["s"]
    assert narrowed.target_parts is not target.tags.parts
    assert _tags_for_target(None, target) == Tags({}, {"t": tie("t")}, [], [CodePart("t")])
    assert _tags_for_target(base, TargetData()) == Tags({"s": tie("s")}, {}, [CodePart("s")], [])


@pytest.mark.parametrize(
    "target",
    [Meta(usage_count=0), Meta(last_used=""), Meta(min_length=1), Meta(extensions={"k": "v"})],
)
def test_merge_meta_builds_a_new_record_when_the_target_says_anything(target: Meta) -> None:
    base = Meta(usage_count=3, extensions={"k": "base", "b": "1"})
    merged = _merge_meta(base, target)
    assert merged is not base and merged is not target
    assert merged.usage_count == (3 if target.usage_count is None else target.usage_count)
    assert merged.extensions == {"k": target.extensions.get("k", "base"), "b": "1"}


def test_merge_meta_keeps_the_base_for_an_empty_target() -> None:
    base = Meta(usage_count=3)
    assert _merge_meta(base, Meta()) is base


def test_iter_document_walks_the_unit_map_without_copying() -> None:
    document = document_with(Data("a"))
    view = _iter_document(document)
    document.data["late"] = Data("b")
    assert list(view) == list(document.data.items())
    items = iter([("k", Data("a"))])
    assert _iter_document(StreamingStructure("en", None, items)) is items


UNITS = [
    ("a", Data("one")),
    ("b", Data("two", targets={"fr": TargetData("deux"), "de": TargetData()})),
    ("c", Data("three")),
]


def test_streaming_reads_nothing_before_the_first_request(counting_source: Any) -> None:
    source = counting_source(UNITS)
    document = StreamingStructure("en", "de", source)
    rows = iter_serialized_units(document)
    document.source_locale = "en-GB"
    document.target_locale = None
    assert (source.iterated, source.reads) == (0, 0)
    first = next(rows)
    assert (first.unit.source_locale, first.unit.target_locale) == ("en-GB", "")
    assert (source.reads, source.closes) == (1, 0)


def test_streaming_holds_one_unit_at_a_time_and_closes_when_exhausted(
    counting_source: Any,
) -> None:
    source = counting_source(UNITS)
    seen = []
    for row in iter_serialized_units(StreamingStructure("en", "de", source)):
        seen.append((row.unit.unit_key, row.unit.target_locale, source.reads))
    assert seen == [("a", "de", 1), ("b", "fr", 2), ("b", "de", 2), ("c", "de", 3)]
    assert source.closes == 1


def test_streaming_closed_early_closes_the_source(counting_source: Any) -> None:
    source = counting_source(UNITS)
    rows = iter_serialized_units(StreamingStructure("en", "de", source))
    next(rows)
    assert source.closes == 0
    rows.close()
    assert (source.reads, source.closes) == (1, 1)


def test_streaming_error_of_the_encoder_closes_the_source(counting_source: Any) -> None:
    source = counting_source([("a", Data("one")), ("b", Data("%s" * 4097)), ("c", Data("three"))])
    rows = iter_serialized_units(StreamingStructure("en", "de", source))
    assert next(rows).unit.unit_key == "a"
    with pytest.raises(ValueError, match="^placeholder occurrence limit 4096 exceeded$"):
        next(rows)
    assert (source.reads, source.closes) == (2, 1)


def test_streaming_error_of_the_source_closes_it(counting_source: Any, source_failure: Any) -> None:
    source = counting_source(UNITS, fail_after=1)
    rows = iter_serialized_units(StreamingStructure("en", "de", source))
    assert next(rows).unit.unit_key == "a"
    with pytest.raises(source_failure, match="^source failed after 1 items$"):
        next(rows)
    assert source.closes == 1


def test_streaming_bad_item_closes_the_source(counting_source: Any) -> None:
    source = counting_source([("a", "not a unit")])
    with pytest.raises((TypeError, AttributeError)):
        list(iter_serialized_units(StreamingStructure("en", "de", source)))
    assert source.closes == 1


def test_a_generator_of_items_is_closed_when_the_consumer_stops() -> None:
    state = {"read": 0, "closed": False}

    def items() -> Iterator[tuple[str, Data]]:
        try:
            for item in UNITS:
                state["read"] += 1
                yield item
        finally:
            state["closed"] = True

    rows = iter_serialized_units(StreamingStructure("en", None, items()))
    for _ in rows:
        break
    rows.close()
    assert state == {"read": 1, "closed": True}


def test_list_items_and_documents_pass_project_and_domain_to_every_row() -> None:
    document = StreamingStructure("en", None, list(UNITS))
    rows = list(iter_serialized_units(document, project="P", domain="D"))
    assert {(r.unit.project, r.unit.domain) for r in rows} == {("P", "D")}
    assert [r.unit.unit_key for r in rows] == ["a", "b", "b", "c"]


def test_options_are_keyword_only() -> None:
    with pytest.raises(TypeError):
        iter_serialized_units(document_with(Data("a")), "P")  # type: ignore[misc]


def test_match_key_is_computed_once_per_unit(monkeypatch: pytest.MonkeyPatch) -> None:
    real = sys.modules["vemra._travex"]
    calls: list[str] = []

    def canonicalize_placeholders(text: str, *rest: object) -> tuple[str, str]:
        calls.append(text)
        result: tuple[str, str] = real.canonicalize_placeholders(text, *rest)
        return result

    fake = types.ModuleType("vemra._travex")
    fake.canonicalize_placeholders = canonicalize_placeholders  # type: ignore[attr-defined]
    monkeypatch.setitem(sys.modules, "vemra._travex", fake)
    rows = list(iter_serialized_units(StreamingStructure("en", None, list(UNITS))))
    assert calls == ["one", "two", "three"]
    assert rows[1].unit.source_match_text == rows[2].unit.source_match_text == "two"
