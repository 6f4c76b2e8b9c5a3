"""Single-target clones of units: every record rebuilt, the selected target laid over the copy."""

from __future__ import annotations

import copy
import dataclasses
from typing import Any

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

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
    Tags,
    TargetData,
    TargetTags,
    TextPart,
    TranslationStatus,
)
from vemra.data.tag_types import TieData, TieType
from vemra.data.targets import (
    _clear_target_tags,
    _clone_comments,
    _clone_context,
    _clone_for_target,
    _clone_meta,
    _clone_origin,
    _clone_parts,
    _clone_plural,
    _clone_tag_map,
    _clone_tags,
    _clone_target_tags,
    _merge_meta,
    _set_target_tags,
    split_targets,
)

S = TranslationStatus
RECORDS = (
    Data,
    TargetData,
    Tags,
    TargetTags,
    TieData,
    TextPart,
    CodePart,
    Plural,
    Meta,
    Comment,
    Origin,
    AdjacentContext,
)
# Dictionaries copied one level deep: the dictionary is new, the values inside are shared.
SHALLOW_FIELDS = ("extensions", "attributes")


def mutable_parts(value: Any, found: dict[int, Any]) -> dict[int, Any]:
    """Every record, list and dictionary reachable from `value`, except the values held inside
    one-level dictionaries, keyed by identity."""
    if isinstance(value, RECORDS):
        found[id(value)] = value
        for spec in dataclasses.fields(value):
            child = getattr(value, spec.name)
            if spec.name in SHALLOW_FIELDS:
                found[id(child)] = child
            else:
                mutable_parts(child, found)
    elif isinstance(value, list):
        found[id(value)] = value
        for child in value:
            mutable_parts(child, found)
    elif isinstance(value, dict):
        found[id(value)] = value
        for child in value.values():
            mutable_parts(child, found)
    return found


def assert_nothing_shared(clone: Any, source: Any) -> None:
    shared = mutable_parts(clone, {}).keys() & mutable_parts(source, {}).keys()
    assert not shared


def tie(code_id: str, **attributes: Any) -> TieData:
    return TieData(code_id, TieType.B_OPEN, attributes, "data", 3, 4, "p", "b", "<b>")


def tags(side: str) -> Tags:
    source = {"s": tie("s")}
    target = {"t": tie("t")}
    return Tags(source, target, [TextPart(side), CodePart("s")], [CodePart("t"), TextPart(side)])


def target_tags() -> TargetTags:
    return TargetTags({"x": tie("x", lang="de")}, [TextPart("Hallo "), CodePart("x")])


def full_unit(**fields: Any) -> Data:
    values: dict[str, Any] = {
        "source": "Hello",
        "target": "legacy",
        "targets": {
            "fr": TargetData("Bonjour", S.REVIEWED, comments=[Comment("fr note")]),
            "de": TargetData("Hallo", S.TRANSLATED, extensions={"de only": 1}),
        },
        "plural": Plural("Hellos", 2, PluralCategory.OTHER, {"p": ["plural"]}),
        "tags": tags("unit"),
        "meta": Meta(usage_count=5, created="2020", extensions={"m": ["meta"]}),
        "status": S.DRAFT,
        "comments": [Comment("note", "t", Origin("sys", "proj", "me", {"o": 1}), "key", {"c": 2})],
        "previous_context": AdjacentContext("p", "prev", "vorher", {"a": [1]}),
        "next_context": AdjacentContext("n", "next", None),
        "extensions": {"a": 1, "b": ["unit"]},
    }
    values.update(fields)
    return Data(**values)


def without_target_side(value: Tags) -> Tags:
    return Tags(value.source_tag_map, {}, value.source_parts, [])


@pytest.mark.parametrize("keep_legacy", [False, True])
def test_clone_without_a_selected_target(keep_legacy: bool) -> None:
    source = full_unit()
    snapshot = copy.deepcopy(source)
    clone = _clone_for_target(source, None, keep_legacy=keep_legacy)
    assert source == snapshot
    assert_nothing_shared(clone, source)
    assert clone.targets == {}
    assert clone.target == ("legacy" if keep_legacy else None)
    assert clone.status is S.DRAFT
    assert clone.tags == (source.tags if keep_legacy else without_target_side(tags("unit")))
    for name in (
        "source",
        "plural",
        "meta",
        "comments",
        "previous_context",
        "next_context",
        "extensions",
    ):
        assert getattr(clone, name) == getattr(source, name)
    assert clone.extensions["b"] is source.extensions["b"]


def test_clone_with_a_selected_target_drops_every_other_target() -> None:
    source = full_unit()
    clone = _clone_for_target(source, source.targets["fr"], keep_legacy=False)
    assert (clone.target, clone.status, clone.targets) == ("Bonjour", S.REVIEWED, {})
    assert clone.comments == [Comment("fr note")]
    assert "de only" not in clone.extensions
    assert_nothing_shared(clone, source)


def test_clone_lays_every_field_of_the_target() -> None:
    selected = TargetData(
        "Hallo",
        S.APPROVED,
        target_tags(),
        Plural("Hallos", 1, PluralCategory.ONE),
        Meta(usage_count=0, updated="", extensions={"m": "target", "n": 1}),
        [Comment("t1"), Comment("t2")],
        {"b": "target", "c": 3},
    )
    source = full_unit(targets={"de": selected})
    snapshot = copy.deepcopy(source)
    for keep_legacy in (False, True):
        clone = _clone_for_target(source, selected, keep_legacy=keep_legacy)
        assert clone == Data(
            source="Hello",
            target="Hallo",
            targets={},
            plural=Plural("Hallos", 1, PluralCategory.ONE),
            tags=Tags(
                tags("unit").source_tag_map,
                target_tags().tag_map,
                tags("unit").source_parts,
                target_tags().parts,
            ),
            meta=Meta(
                usage_count=0, created="2020", updated="", extensions={"m": "target", "n": 1}
            ),
            status=S.APPROVED,
            comments=[Comment("t1"), Comment("t2")],
            previous_context=source.previous_context,
            next_context=source.next_context,
            extensions={"a": 1, "b": "target", "c": 3},
        )
        assert list(clone.extensions) == ["a", "b", "c"]
        assert_nothing_shared(clone, source)
    assert source == snapshot


@pytest.mark.parametrize("status", list(S))
def test_unknown_target_status_keeps_the_units(status: TranslationStatus) -> None:
    for unit_status in (S.DRAFT, S.UNKNOWN):
        source = full_unit(status=unit_status)
        clone = _clone_for_target(source, TargetData("x", status), keep_legacy=False)
        assert clone.status is (unit_status if status is S.UNKNOWN else status)


@pytest.mark.parametrize("keep_legacy", [False, True])
def test_selected_target_without_text_clears_the_legacy_text(keep_legacy: bool) -> None:
    clone = _clone_for_target(full_unit(), TargetData(None), keep_legacy=keep_legacy)
    assert clone.target is None


@pytest.mark.parametrize(
    ("selected_plural", "expected"),
    [
        (None, Plural("Hellos", 2, PluralCategory.OTHER, {"p": ["plural"]})),
        (Plural("Hallos"), Plural("Hallos")),
    ],
)
def test_plural_of_the_target_wins_when_present(
    selected_plural: Plural | None, expected: Plural
) -> None:
    selected = TargetData("x", plural=selected_plural)
    clone = _clone_for_target(full_unit(), selected, keep_legacy=False)
    assert clone.plural == expected
    assert clone.plural is not selected_plural


@pytest.mark.parametrize(
    ("selected_comments", "expected"),
    [
        ([], ["note"]),
        ([Comment("a")], ["a"]),
        ([Comment("a"), Comment("b")], ["a", "b"]),
    ],
)
def test_target_comments_replace_the_units_when_present(
    selected_comments: list[Comment], expected: list[str]
) -> None:
    selected = TargetData("x", comments=selected_comments)
    clone = _clone_for_target(full_unit(), selected, keep_legacy=False)
    assert [c.context for c in clone.comments] == expected
    assert clone.comments is not selected.comments


# (unit tags, selected target's tags, keep_legacy) -> clone's tags
@pytest.mark.parametrize(
    ("unit_tags", "selected", "keep_legacy", "expected"),
    [
        (None, None, False, None),
        (None, None, True, None),
        (None, TargetData("x"), False, None),
        (
            None,
            TargetData("x", tags=target_tags()),
            False,
            Tags({}, target_tags().tag_map, [], target_tags().parts),
        ),
        (tags("u"), TargetData("x"), True, without_target_side(tags("u"))),
        (tags("u"), TargetData("x", tags=TargetTags()), False, without_target_side(tags("u"))),
        (
            tags("u"),
            TargetData("x", tags=target_tags()),
            False,
            Tags(
                tags("u").source_tag_map,
                target_tags().tag_map,
                tags("u").source_parts,
                target_tags().parts,
            ),
        ),
        (tags("u"), None, False, without_target_side(tags("u"))),
        (tags("u"), None, True, tags("u")),
    ],
)
def test_target_side_of_the_tags(
    unit_tags: Tags | None, selected: TargetData | None, keep_legacy: bool, expected: Tags | None
) -> None:
    source = full_unit(tags=unit_tags)
    clone = _clone_for_target(source, selected, keep_legacy=keep_legacy)
    assert clone.tags == expected
    assert_nothing_shared(clone, source)
    if selected is not None:
        assert_nothing_shared(clone, selected)


@pytest.mark.parametrize(
    ("base", "target", "expected"),
    [
        (Meta(usage_count=5), Meta(usage_count=0), Meta(usage_count=0)),
        (Meta(usage_count=5), Meta(), Meta(usage_count=5)),
        (Meta(), Meta(usage_count=7), Meta(usage_count=7)),
        (Meta(created="2020"), Meta(created=""), Meta(created="")),
        (
            Meta(1, "a", "b", "c", "d", 10, 2),
            Meta(None, "A", None, "C", None, 0, None),
            Meta(1, "A", "b", "C", "d", 0, 2),
        ),
        (
            Meta(extensions={"k": 1, "base": 2}),
            Meta(extensions={"new": 3, "k": 4}),
            Meta(extensions={"k": 4, "base": 2, "new": 3}),
        ),
    ],
)
def test_merge_meta(base: Meta, target: Meta, expected: Meta) -> None:
    before = (copy.deepcopy(base), copy.deepcopy(target))
    merged = _merge_meta(base, target)
    assert merged == expected
    assert list(merged.extensions) == list(expected.extensions)
    assert (base, target) == before
    assert merged.extensions is not base.extensions
    assert merged.extensions is not target.extensions


@pytest.mark.parametrize(
    ("clone", "value"),
    [
        (_clone_plural, Plural("p", 1, PluralCategory.FEW, {"x": [1]})),
        (_clone_meta, Meta(1, "a", "b", "c", "d", 2, 3, {"x": [1]})),
        (_clone_origin, Origin("s", "p", "c", {"x": [1]})),
        (_clone_context, AdjacentContext("u", "s", "t", {"x": [1]})),
        (_clone_tags, tags("t")),
        (_clone_target_tags, target_tags()),
        (_clone_comments, [Comment("a", "t", Origin("s"), "k", {"x": [1]}), Comment("b")]),
        (_clone_tag_map, {"b": tie("b", x=[1]), "a": tie("a")}),
        (_clone_parts, [CodePart("1"), TextPart("t"), TextPart("u"), CodePart("2")]),
        (_clone_parts, []),
        (_clone_comments, []),
        (_clone_tag_map, {}),
    ],
)
def test_clone_routines_rebuild_every_record(clone: Any, value: Any) -> None:
    snapshot = copy.deepcopy(value)
    cloned = clone(value)
    assert cloned == value
    assert value == snapshot
    assert type(cloned) is type(value)
    assert_nothing_shared(cloned, value)
    if isinstance(value, dict):
        assert list(cloned) == list(value)
    if isinstance(value, list):
        assert [type(p) for p in cloned] == [type(p) for p in value]


@pytest.mark.parametrize(
    "clone",
    [_clone_plural, _clone_origin, _clone_context, _clone_tags, _clone_target_tags],
)
def test_optional_records_clone_to_none(clone: Any) -> None:
    assert clone(None) is None


def test_clones_share_the_values_inside_copied_dictionaries() -> None:
    nested = ["shared"]
    value = Comment("c", origin=Origin(extensions={"k": nested}), extensions={"k": nested})
    cloned = _clone_comments([value])[0]
    assert cloned.extensions["k"] is nested
    assert cloned.origin is not None and cloned.origin.extensions["k"] is nested
    mapped = _clone_tag_map({"1": tie("1", k=nested)})
    assert mapped["1"].attributes["k"] is nested


@pytest.mark.parametrize(
    ("start", "value", "expected"),
    [
        (None, None, None),
        (None, TargetTags(), Tags()),
        (None, target_tags(), Tags({}, target_tags().tag_map, [], target_tags().parts)),
        (tags("u"), None, without_target_side(tags("u"))),
        (
            tags("u"),
            target_tags(),
            Tags(
                tags("u").source_tag_map,
                target_tags().tag_map,
                tags("u").source_parts,
                target_tags().parts,
            ),
        ),
    ],
)
def test_set_target_tags(
    start: Tags | None, value: TargetTags | None, expected: Tags | None
) -> None:
    data = Data("s", tags=start)
    source_side = None if start is None else (start.source_tag_map, start.source_parts)
    assert _set_target_tags(data, value) is None
    assert data.tags == expected
    if start is not None:
        assert data.tags is start
        assert (start.source_tag_map, start.source_parts) == source_side
    if value is not None:
        assert_nothing_shared(data.tags, value)


@pytest.mark.parametrize(
    ("start", "expected"),
    [(None, None), (Tags(), Tags()), (tags("u"), without_target_side(tags("u")))],
)
def test_clear_target_tags(start: Tags | None, expected: Tags | None) -> None:
    data = Data("s", tags=start)
    source_map = None if start is None else start.source_tag_map
    assert _clear_target_tags(data) is None
    assert data.tags == expected
    if start is not None:
        assert data.tags is start and start.source_tag_map is source_map


def test_clone_changes_leave_the_source_alone() -> None:
    source = full_unit()
    snapshot = copy.deepcopy(source)
    clone = _clone_for_target(source, None, keep_legacy=True)
    assert clone.tags is not None and clone.previous_context is not None
    clone.tags.source_parts.append(TextPart("more"))
    clone.tags.source_parts[0].value = "changed"
    clone.tags.source_tag_map["s"].attributes["new"] = "x"
    clone.tags.target_tag_map.clear()
    clone.comments[0].context = "changed"
    assert clone.comments[0].origin is not None
    clone.comments[0].origin.system = "changed"
    clone.previous_context.extensions["b"] = 2
    clone.meta.usage_count = 99
    assert clone.plural is not None
    clone.plural.extensions.clear()
    clone.extensions["a"] = "changed"
    assert source == snapshot


TIE = tie("1")
TYPE_ERRORS = [
    (
        lambda: _clone_for_target("u", None, keep_legacy=False),
        "vemra.data.structure.Data object expected; got str",
    ),
    (
        lambda: _clone_for_target(Data("s"), Data("s"), keep_legacy=False),
        "vemra.data.structure.TargetData or None object expected; got vemra.data.structure.Data",
    ),
    (lambda: _clone_for_target(Data("s"), None, keep_legacy=1), "bool object expected; got int"),
    (
        lambda: _clone_for_target(Data("s"), None, keep_legacy=None),
        "bool object expected; got None",
    ),
    (lambda: _clone_plural("p"), "vemra.data.structure.Plural or None object expected; got str"),
    (lambda: _clone_meta(None), "vemra.data.structure.Meta object expected; got None"),
    (lambda: _merge_meta(Meta(), {}), "vemra.data.structure.Meta object expected; got dict"),
    (lambda: _merge_meta(None, Meta()), "vemra.data.structure.Meta object expected; got None"),
    (
        lambda: _clone_origin(Comment("c")),
        "vemra.data.structure.Origin or None object expected; got vemra.data.structure.Comment",
    ),
    (
        lambda: _clone_comments((Comment("c"),)),
        "list object expected; got tuple[vemra.data.structure.Comment]",
    ),
    (
        lambda: _clone_comments([Comment("c"), "c"]),
        "vemra.data.structure.Comment object expected; got str",
    ),
    (
        lambda: _clone_context({}),
        "vemra.data.structure.AdjacentContext or None object expected; got dict",
    ),
    (
        lambda: _clone_tags(TargetTags()),
        "vemra.data.structure.Tags or None object expected; got vemra.data.structure.TargetTags",
    ),
    (
        lambda: _clone_target_tags(Tags()),
        "vemra.data.structure.TargetTags or None object expected; got vemra.data.structure.Tags",
    ),
    (lambda: _clone_tag_map([TIE]), "dict object expected; got list"),
    (lambda: _clone_tag_map({1: TIE}), "str object expected; got int"),
    (
        lambda: _clone_tag_map({"1": TIE, "2": None}),
        "vemra.data.tag_types.TieData object expected; got None",
    ),
    (
        lambda: _clone_parts((TextPart("t"),)),
        "list object expected; got tuple[vemra.data.structure.TextPart]",
    ),
    (
        lambda: _clone_parts([TextPart("t"), "t"]),
        "union[vemra.data.structure.TextPart, vemra.data.structure.CodePart] object expected; got str",
    ),
    (
        lambda: _clone_parts([TIE]),
        "union[vemra.data.structure.TextPart, vemra.data.structure.CodePart] object expected; got vemra.data.tag_types.TieData",
    ),
    (lambda: _set_target_tags(None, None), "vemra.data.structure.Data object expected; got None"),
    (
        lambda: _set_target_tags(Data("s"), Tags()),
        "vemra.data.structure.TargetTags or None object expected; got vemra.data.structure.Tags",
    ),
    (
        lambda: _clear_target_tags(Tags()),
        "vemra.data.structure.Data object expected; got vemra.data.structure.Tags",
    ),
]


@pytest.mark.compiled
@pytest.mark.parametrize(("call", "message"), TYPE_ERRORS)
def test_clone_type_errors(call: Any, message: str) -> None:
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


# A bad record deep inside the unit or the target: the clone fails and changes neither.
@pytest.mark.compiled
@pytest.mark.parametrize(
    ("unit_fields", "selected", "message"),
    [
        (
            {"tags": Tags(target_parts=[TextPart("t"), 5])},
            None,
            "union[vemra.data.structure.TextPart, vemra.data.structure.CodePart] object expected; got int",
        ),
        (
            {"comments": [Comment("c"), 5]},
            None,
            "vemra.data.structure.Comment object expected; got int",
        ),
        (
            {},
            TargetData("x", tags=TargetTags({"1": "tie"})),
            "vemra.data.tag_types.TieData object expected; got str",
        ),
        (
            {},
            TargetData("x", comments=[Comment("c"), None]),
            "vemra.data.structure.Comment object expected; got None",
        ),
    ],
)
def test_failed_clone_changes_nothing(
    unit_fields: dict[str, Any], selected: TargetData | None, message: str
) -> None:
    source = full_unit(**unit_fields)
    before = (copy.deepcopy(source), copy.deepcopy(selected))
    with pytest.raises(TypeError) as info:
        _clone_for_target(source, selected, keep_legacy=False)
    assert str(info.value) == message
    assert (source, selected) == before


# Random units for the sharing property.

texts = st.text(max_size=6)
opt_texts = st.none() | texts
locales = st.sampled_from(["de", "fr", "fr_FR", "pt-BR", "", " de"])
# Extension values include mutable ones: they are shared, never copied, by design.
ext_values = st.none() | st.integers() | texts | st.lists(st.integers(), max_size=2)
extensions = st.dictionaries(texts, ext_values, max_size=3)
statuses = st.sampled_from(list(S))
origins = st.none() | st.builds(Origin, opt_texts, opt_texts, opt_texts, extensions)
comments = st.lists(
    st.builds(Comment, texts, opt_texts, origins, opt_texts, extensions), max_size=2
)
ties = st.builds(
    TieData,
    texts,
    st.sampled_from(list(TieType)),
    st.dictionaries(texts, ext_values, max_size=2),
    texts,
    st.integers(),
    st.integers(),
    opt_texts,
    opt_texts,
    opt_texts,
)
tag_maps = st.dictionaries(texts, ties, max_size=2)
parts = st.lists(st.builds(TextPart, texts) | st.builds(CodePart, texts), max_size=3)
opt_ints = st.none() | st.integers(min_value=0, max_value=9)
metas = st.builds(
    Meta, opt_ints, opt_texts, opt_texts, opt_texts, opt_texts, opt_ints, opt_ints, extensions
)
plurals = st.none() | st.builds(
    Plural, texts, opt_ints, st.none() | st.sampled_from(list(PluralCategory)), extensions
)
contexts = st.none() | st.builds(AdjacentContext, opt_texts, opt_texts, opt_texts, extensions)
target_datas = st.builds(
    TargetData,
    opt_texts,
    statuses,
    st.none() | st.builds(TargetTags, tag_maps, parts),
    plurals,
    metas,
    comments,
    extensions,
)
units = st.builds(
    Data,
    texts,
    opt_texts,
    st.dictionaries(locales, target_datas, max_size=3),
    plurals,
    st.none() | st.builds(Tags, tag_maps, tag_maps, parts, parts),
    metas,
    statuses,
    comments,
    contexts,
    contexts,
    extensions,
)


@settings(max_examples=150, deadline=None)
@given(source=units, locale=locales, keep_legacy=st.booleans())
def test_no_clone_shares_a_record_with_its_source_or_changes_it(
    source: Data, locale: str, keep_legacy: bool
) -> None:
    snapshot = copy.deepcopy(source)
    selected = source.targets.get(locale)
    clone = _clone_for_target(source, selected, keep_legacy=keep_legacy)
    assert source == snapshot
    assert_nothing_shared(clone, source)
    assert clone.targets == {}
    assert clone.source == source.source
    assert (clone.previous_context, clone.next_context) == (
        source.previous_context,
        source.next_context,
    )
    if source.tags is not None:
        assert clone.tags is not None
        assert clone.tags.source_tag_map == source.tags.source_tag_map
        assert clone.tags.source_parts == source.tags.source_parts
    if selected is None:
        assert clone.target == (source.target if keep_legacy else None)
        assert clone.status is source.status
    else:
        assert clone.target == selected.text
        for key, value in selected.extensions.items():
            assert clone.extensions[key] is value


@settings(max_examples=60, deadline=None)
@given(
    data=st.dictionaries(texts, units, max_size=4),
    header=st.tuples(st.none() | locales, st.lists(locales, max_size=3).map(tuple)),
    include_missing=st.booleans(),
)
def test_split_shares_nothing_and_changes_nothing(
    data: dict[str, Data], header: tuple[str | None, tuple[str, ...]], include_missing: bool
) -> None:
    document = BaseStructure("en", header[0], data, header[1])
    snapshot = copy.deepcopy(document)
    split = split_targets(document, include_missing=include_missing)
    assert document == snapshot
    seen: dict[int, Any] = {}
    for locale, result in split.items():
        assert result.target_locale == locale
        parts_of_result = mutable_parts(list(result.data.values()), {})
        assert not parts_of_result.keys() & mutable_parts(document.data, {}).keys()
        assert not parts_of_result.keys() & seen.keys()
        seen.update(parts_of_result)
        for unit_id, narrowed in result.data.items():
            original = data[unit_id]
            if locale in original.targets:
                assert narrowed.target == original.targets[locale].text
        if include_missing:
            assert list(result.data) == list(data)
