"""Units to rows and back: equal to the unit, up to what the row layout does not keep.

The rows go through what the database does to them on the way: every JSON column through a JSON
round trip, the unit row rebuilt from its stored columns by name, and the child rows in the
order the fetch statements give (tags and parts by side, source first, then by order or
position; comments by their random row id).
"""

from __future__ import annotations

import json
import uuid
from typing import Any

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
    StreamingStructure,
    Tags,
    TargetData,
    TargetTags,
    TextPart,
    TranslationStatus,
)
from vemra.data.tag_types import TieData, TieType
from vemra.db.models import (
    CommentFetchRow,
    PartFetchRow,
    SerializedUnit,
    TagFetchRow,
    UnitFetchRow,
    UnitWithChildren,
)
from vemra.db.serialization import deserialize_unit, iter_serialized_units

# PostgreSQL cannot store U+0000 or lone surrogates, nor integers beyond 32 bits in its
# INTEGER columns; NaN and infinities are no JSON.
TEXT = st.text(st.characters(exclude_categories=["Cs"], exclude_characters="\x00"), max_size=6)
OPTIONAL_TEXT = st.none() | TEXT
INT32 = st.integers(-(2**31), 2**31 - 1)
OPTIONAL_INT32 = st.none() | INT32
JSON = st.recursive(
    st.none()
    | st.booleans()
    | st.integers(-(2**60), 2**60)
    | st.floats(allow_nan=False, allow_infinity=False)
    | TEXT,
    lambda inner: st.lists(inner, max_size=2) | st.dictionaries(TEXT, inner, max_size=2),
    max_leaves=4,
)
# Mostly text values, as the data model declares; other JSON values come back as their text.
VALUES = TEXT | JSON
STRING_MAP = st.dictionaries(TEXT, VALUES, max_size=2)
# The keys with a payload of their own are the codec's; a unit's own entry there does not
# round-trip by design.
OWN_KEYS = TEXT.filter(lambda key: not key.startswith("_vemra_")) | st.sampled_from(
    ["project", "domain"]
)
OWN_MAP = st.dictionaries(OWN_KEYS, VALUES, max_size=3)

PLURALS = st.none() | st.builds(
    Plural, TEXT, OPTIONAL_INT32, st.none() | st.sampled_from(list(PluralCategory)), STRING_MAP
)
METAS = st.builds(
    Meta,
    OPTIONAL_INT32,
    OPTIONAL_TEXT,
    OPTIONAL_TEXT,
    OPTIONAL_TEXT,
    OPTIONAL_TEXT,
    st.none() | st.integers(-(2**60), 2**60),
    st.none() | st.integers(-(2**60), 2**60),
    STRING_MAP,
)
ORIGINS = st.none() | st.builds(Origin, OPTIONAL_TEXT, OPTIONAL_TEXT, OPTIONAL_TEXT, STRING_MAP)
COMMENTS = st.lists(
    st.builds(Comment, TEXT, OPTIONAL_TEXT, ORIGINS, OPTIONAL_TEXT, STRING_MAP), max_size=3
)
CONTEXTS = st.none() | st.builds(
    AdjacentContext, OPTIONAL_TEXT, OPTIONAL_TEXT, OPTIONAL_TEXT, STRING_MAP
)
STATUSES = st.sampled_from(list(TranslationStatus))


@st.composite
def tag_maps(draw: st.DrawFn) -> dict[str, TieData]:
    keys = draw(st.lists(TEXT, max_size=3, unique=True))
    ties = {}
    for key in keys:
        ties[key] = TieData(
            draw(TEXT),
            draw(st.sampled_from(list(TieType))),
            draw(STRING_MAP),
            draw(TEXT),
            draw(INT32),
            draw(INT32),
            draw(OPTIONAL_TEXT),
            draw(OPTIONAL_TEXT),
            draw(OPTIONAL_TEXT),
        )
    return ties


@st.composite
def part_lists(draw: st.DrawFn, refs: list[str]) -> list[TextPart | CodePart]:
    part = st.builds(TextPart, TEXT)
    if refs:
        part = part | st.builds(CodePart, st.sampled_from(refs))
    return draw(st.lists(part, max_size=4))


@st.composite
def unit_tags(draw: st.DrawFn) -> Tags | None:
    if draw(st.booleans()):
        return None
    source, target = draw(tag_maps()), draw(tag_maps())
    return Tags(source, target, draw(part_lists(list(source))), draw(part_lists(list(target))))


@st.composite
def target_tags(draw: st.DrawFn) -> TargetTags | None:
    if draw(st.booleans()):
        return None
    tag_map = draw(tag_maps())
    return TargetTags(tag_map, draw(part_lists(list(tag_map))))


TARGETS = st.builds(
    TargetData, OPTIONAL_TEXT, STATUSES, target_tags(), PLURALS, METAS, COMMENTS, OWN_MAP
)
SOURCES = TEXT | st.sampled_from(["Hello {name}", "%d files in %s", "Hi {0}\x1f{1}"])
UNITS = st.builds(
    Data,
    SOURCES,
    OPTIONAL_TEXT,
    st.dictionaries(TEXT, TARGETS, max_size=2) | st.just({}),
    PLURALS,
    unit_tags(),
    METAS,
    STATUSES,
    COMMENTS,
    CONTEXTS,
    CONTEXTS,
    OWN_MAP,
)


def _through_json(value: Any) -> Any:
    return json.loads(json.dumps(value))


def fetch_rows(serialized: SerializedUnit) -> UnitWithChildren:
    """What reading gets back for one stored row: columns by name, children in fetch order."""
    unit = serialized.unit
    columns = {name: getattr(unit, name) for name in UnitFetchRow.__match_args__}
    columns["extensions"] = _through_json(unit.extensions)
    tags = [
        TagFetchRow(
            unit.id,
            tag.source_locale,
            tag.tag_id,
            tag.tag_type,
            tag.position,
            tag.tag_order,
            tag.attribute_data,
            tag.pair_id,
            tag.original_name,
            tag.original_text,
            _through_json(tag.attributes),
            tag.is_source,
        )
        for tag in sorted(serialized.tags, key=lambda t: (not t.is_source, t.tag_order, t.tag_id))
    ]
    parts = [
        PartFetchRow(unit.id, p.source_locale, p.is_source, p.position, p.part_type, p.value)
        for p in sorted(serialized.parts, key=lambda p: (not p.is_source, p.position))
    ]
    stored_comments = sorted((str(uuid.uuid4()), n) for n in range(len(serialized.comments)))
    comments = []
    for _, index in stored_comments:
        c = serialized.comments[index]
        comments.append(
            CommentFetchRow(
                unit.id,
                c.source_locale,
                c.context,
                c.timestamp,
                c.context_key,
                c.system,
                c.project,
                c.creator_id,
                _through_json(c.extensions),
            )
        )
    return UnitWithChildren(UnitFetchRow(**columns), tags, parts, comments)


# What the row layout keeps, as the expected unit for one row.


def _text(value: Any) -> str:
    """An extension value as it comes back: text unchanged, anything else as its str()."""
    value = _through_json(value)
    return "" if value is None else value if isinstance(value, str) else str(value)


def _texts(values: dict[str, Any]) -> dict[str, str]:
    return {key: _text(value) for key, value in values.items()}


def _none_if_empty(value: str | None) -> str | None:
    return value or None


def _expected_tie(key: str, tie: TieData) -> TieData:
    return TieData(
        key,
        tie.type,
        _texts(tie.attributes),
        tie.attribute_data,
        tie.position,
        tie.order,
        _none_if_empty(tie.pair_id),
        _none_if_empty(tie.original_name),
        tie.original_text,
    )


def _expected_tags(
    source_map: dict[str, TieData],
    target_map: dict[str, TieData],
    source_parts: list[TextPart | CodePart],
    target_parts: list[TextPart | CodePart],
) -> Tags | None:
    if not (source_map or target_map or source_parts or target_parts):
        return None
    return Tags(
        {key: _expected_tie(key, tie) for key, tie in source_map.items()},
        {key: _expected_tie(key, tie) for key, tie in target_map.items()},
        list(source_parts),
        list(target_parts),
    )


def _expected_comment(comment: Comment) -> Comment:
    origin = comment.origin
    kept = None
    if origin is not None and (origin.system or origin.project or origin.creator_id):
        kept = Origin(
            _none_if_empty(origin.system),
            _none_if_empty(origin.project),
            _none_if_empty(origin.creator_id),
        )
    return Comment(
        comment.context,
        _none_if_empty(comment.timestamp),
        kept,
        _none_if_empty(comment.context_key),
        _texts(comment.extensions),
    )


def _expected_context(context: AdjacentContext | None) -> AdjacentContext | None:
    if context is None:
        return None
    if (
        not context.source
        and context.unit_id is None
        and context.target is None
        and not context.extensions
    ):
        return None
    return AdjacentContext(
        context.unit_id, _none_if_empty(context.source), context.target, _texts(context.extensions)
    )


def _project(data: Data, extensions: dict[str, Any], comments: list[Comment]) -> str:
    project = _text(extensions.get("project"))
    if project:
        return project
    for comment in comments:
        if comment.origin is not None and comment.origin.project is not None:
            return comment.origin.project
    return ""


def expected_rows(data: Data) -> list[Data]:
    """One expected unit per row that `data` gives, in row order."""
    views: list[tuple[Any, ...]] = []
    if data.targets:
        for target in data.targets.values():
            tags = target.tags
            meta = data.meta
            if target.meta != Meta():
                meta = Meta(
                    *(
                        getattr(target.meta, name)
                        if getattr(target.meta, name) is not None
                        else getattr(data.meta, name)
                        for name in (
                            "usage_count",
                            "last_used",
                            "first_used",
                            "created",
                            "updated",
                            "max_length",
                            "min_length",
                        )
                    ),
                    {**data.meta.extensions, **target.meta.extensions},
                )
            views.append(
                (
                    target.text,
                    target.plural or data.plural,
                    data.tags.source_tag_map if data.tags else {},
                    tags.tag_map if tags else {},
                    data.tags.source_parts if data.tags else [],
                    tags.parts if tags else [],
                    meta,
                    data.status if target.status is TranslationStatus.UNKNOWN else target.status,
                    target.comments or data.comments,
                    {**data.extensions, **target.extensions},
                )
            )
    else:
        tags = data.tags
        views.append(
            (
                data.target,
                data.plural,
                tags.source_tag_map if tags else {},
                tags.target_tag_map if tags else {},
                tags.source_parts if tags else [],
                tags.target_parts if tags else [],
                data.meta,
                data.status,
                data.comments,
                data.extensions,
            )
        )
    expected = []
    for (
        target,
        plural,
        source_map,
        target_map,
        source_parts,
        target_parts,
        meta,
        status,
        comments,
        extensions,
    ) in views:
        own = _texts(extensions)
        project = _project(data, extensions, comments)
        if project:
            own["project"] = project
        domain = _text(extensions.get("domain"))
        if domain:
            own["domain"] = domain
        expected.append(
            Data(
                source=data.source,
                target=target,
                plural=None
                if plural is None
                else Plural(
                    plural.variant, plural.count, plural.category, _texts(plural.extensions)
                ),
                tags=_expected_tags(source_map, target_map, source_parts, target_parts),
                meta=Meta(
                    meta.usage_count,
                    meta.last_used,
                    meta.first_used,
                    meta.created,
                    meta.updated,
                    meta.max_length,
                    meta.min_length,
                    _texts(meta.extensions),
                ),
                status=status,
                comments=[_expected_comment(comment) for comment in comments],
                previous_context=_expected_context(data.previous_context),
                next_context=_expected_context(data.next_context),
                extensions=own,
            )
        )
    return expected


def _comment_order(comment: Comment) -> str:
    return repr(comment)


@settings(max_examples=300, deadline=None)
@given(
    units=st.lists(UNITS, min_size=1, max_size=3),
    streamed=st.booleans(),
    target_locale=st.none() | TEXT,
)
def test_units_survive_the_row_round_trip(
    units: list[Data], streamed: bool, target_locale: str | None
) -> None:
    keyed = {f"u{n}": unit for n, unit in enumerate(units)}
    before = repr(keyed)
    if streamed:
        document: BaseStructure | StreamingStructure = StreamingStructure(
            "en", target_locale, iter(list(keyed.items()))
        )
    else:
        document = BaseStructure("en", target_locale, keyed)
    rows = list(iter_serialized_units(document))
    assert repr(keyed) == before
    expected = [(key, unit) for key, data in keyed.items() for unit in expected_rows(data)]
    assert len(rows) == len(expected)
    for serialized, (key, wanted) in zip(rows, expected, strict=True):
        assert serialized.unit.target_locale in ((target_locale or ""), *keyed[key].targets)
        decoded_key, decoded = deserialize_unit(fetch_rows(serialized))
        assert decoded_key == key
        # Comments come back in the order of their random row ids.
        decoded.comments.sort(key=_comment_order)
        wanted.comments.sort(key=_comment_order)
        assert decoded == wanted
