"""The codec between translation units and the rows of the translation memory.

Encoding turns every unit and target locale of a document into one `SerializedUnit`: a unit
row carrying the match key, and its tag, part and comment rows. What has no column of its own
(metadata, the plural's presence and extensions, the adjacent contexts' ids, targets and
extensions, which tags had an empty original text) rides in the unit row's `extensions` object
under six reserved keys, each written only when its payload is not empty. Absent texts are
stored as the empty string; only `target_text` and `plural_count` are ever None.

Decoding is lenient: a payload that is missing or of the wrong JSON type gives empty or absent
values, and an unknown status, plural category or tag type maps to a fixed fallback. The one
stored content that raises is a malformed integer in the meta payload (`int()`'s own
`ValueError`). The decoder never modifies the row and shares no mutable object with it.

The round trip is lossy by design:
- comments come back in the order of their stored ids, which are random;
- an origin's `extensions` are not stored;
- the empty string becomes None in every optional text, and an origin or adjacent context
  whose texts are all empty becomes None;
- a tag's `id` comes back as the key it had in its tag map;
- extension values that are not text come back as their `str()` text (None as "");
- a target whose status is "unknown" takes the unit's status.

Values that PostgreSQL cannot store (U+0000, lone surrogates, integers outside 32 bits in
`usage_count`, `plural_count`, `position` and `tag_order`, NaN inside extensions) fail the load
that carries them; so does a source beyond the placeholder engine's limits (4096 placeholders,
64 MiB), with the engine's `ValueError`.
"""

from __future__ import annotations

import os
from collections.abc import Iterable, Iterator
from typing import Any, Final, Protocol, TypeAlias, cast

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
    SegmentPart,
    StreamingStructure,
    Tags,
    TargetData,
    TextPart,
    TranslationStatus,
)
from vemra.data.tag_types import TieData, TieType
from vemra.db.matching import PLACEHOLDER_INDEX_VERSION, canonical_match_text
from vemra.db.models import (
    CommentFetchRow,
    CommentInsertRow,
    JsonDict,
    JsonValue,
    PartFetchRow,
    PartInsertRow,
    SerializedUnit,
    TagFetchRow,
    TagInsertRow,
    UnitFetchRow,
    UnitInsertRow,
    UnitWithChildren,
)
from vemra.placeholders import CanonicalPlaceholderText

__all__ = [
    "META_KEY",
    "NEXT_CONTEXT_KEY",
    "PLURAL_EXTENSIONS_KEY",
    "PLURAL_PRESENT_KEY",
    "PREVIOUS_CONTEXT_KEY",
    "TAG_ORIGINAL_TEXT_PRESENCE_KEY",
    "Structure",
    "deserialize_unit",
    "iter_serialized_units",
    "serialize_unit",
]

META_KEY: Final = "_vemra_meta"
PLURAL_EXTENSIONS_KEY: Final = "_vemra_plural_extensions"
PLURAL_PRESENT_KEY: Final = "_vemra_plural_present"
PREVIOUS_CONTEXT_KEY: Final = "_vemra_previous_context"
NEXT_CONTEXT_KEY: Final = "_vemra_next_context"
TAG_ORIGINAL_TEXT_PRESENCE_KEY: Final = "_vemra_tag_original_text_presence"

_RESERVED_KEYS: Final = frozenset(
    [
        META_KEY,
        PLURAL_EXTENSIONS_KEY,
        PLURAL_PRESENT_KEY,
        PREVIOUS_CONTEXT_KEY,
        NEXT_CONTEXT_KEY,
        TAG_ORIGINAL_TEXT_PRESENCE_KEY,
    ]
)

_PART_CODE: Final = "code"
_PART_TEXT: Final = "text"
_PROJECT: Final = "project"
_DOMAIN: Final = "domain"

Structure: TypeAlias = BaseStructure | StreamingStructure


class _ClosableIterator(Protocol):
    def close(self) -> None: ...


# ---------------------------------------------------------------------------------------------
# Encoding


def serialize_unit(
    unit_key: str,
    data: Data,
    source_locale: str,
    target_locale: str,
    project: str = "",
    domain: str = "",
) -> SerializedUnit:
    """The rows of one unit for one target locale."""
    return _serialize(
        unit_key,
        data,
        source_locale,
        target_locale,
        project,
        domain,
        canonical_match_text(data.source),
    )


def _serialize(
    unit_key: str,
    data: Data,
    source_locale: str,
    target_locale: str,
    project: str,
    domain: str,
    key: CanonicalPlaceholderText,
) -> SerializedUnit:
    """`serialize_unit` with the match key of `data.source` already computed."""
    for name in data.extensions:
        # The decoder removes these keys, so a user's value under one would be lost unseen.
        if name in _RESERVED_KEYS:
            raise ValueError(
                "translation-memory unit "
                + repr(unit_key)
                + ": extension key "
                + repr(name)
                + " is reserved for the memory's own payloads"
            )
    load_id, row_id = _random_uuids()
    previous_source = _context_source(data.previous_context)
    next_source = _context_source(data.next_context)
    if not project:
        project = _extension_text(data.extensions, _PROJECT)
        if not project:
            project = _comment_project(data.comments)
    if not domain:
        domain = _extension_text(data.extensions, _DOMAIN)
    usage_count = data.meta.usage_count
    plural = data.plural
    if plural is None:
        plural_variant = ""
        plural_count: int | None = None
        plural_category = ""
    else:
        plural_variant = plural.variant
        plural_count = plural.count
        category = plural.category
        plural_category = "" if category is None else _enum_value(category)
    unit = UnitInsertRow(
        load_id=load_id,
        id=row_id,
        unit_key=unit_key,
        source_text=data.source,
        target_text=data.target,
        source_locale=source_locale,
        target_locale=target_locale,
        status=_enum_value(data.status),
        previous_source=previous_source,
        next_source=next_source,
        project=project,
        domain=domain,
        usage_count=usage_count if usage_count else 0,
        plural_variant=plural_variant,
        plural_count=plural_count,
        plural_category=plural_category,
        extensions=_data_extensions(data),
        source_match_text=key.text,
        placeholder_signature=key.signature,
        placeholder_index_version=PLACEHOLDER_INDEX_VERSION,
    )
    tags, parts = _serialize_tags(load_id, source_locale, data.tags)
    comments = _serialize_comments(load_id, source_locale, data.comments)
    return SerializedUnit(unit=unit, tags=tags, parts=parts, comments=comments)


def _uuid_text(raw: bytes) -> str:
    """The standard text form of a random (version 4, RFC 4122 variant) UUID from 16 bytes."""
    octets = bytearray(raw)
    octets[6] = (octets[6] & 0x0F) | 0x40
    octets[8] = (octets[8] & 0x3F) | 0x80
    digits = octets.hex()
    return "-".join([digits[0:8], digits[8:12], digits[12:16], digits[16:20], digits[20:32]])


def _random_uuids() -> tuple[str, str]:
    """Two independent fresh random UUIDs, from one read of the system's random source.

    Built here rather than through `uuid.uuid4()`, whose object costs more than the rest of
    a row's encoding.
    """
    raw = os.urandom(32)
    return _uuid_text(raw[:16]), _uuid_text(raw[16:])


def iter_serialized_units(
    document: Structure, *, project: str = "", domain: str = ""
) -> Iterator[SerializedUnit]:
    """The rows of every unit and target locale of `document`, in document order, lazily.

    A unit with translations in `targets` gives one row per entry; any other unit gives one
    row in the document's target locale. The item source is closed however the walk ends.
    """
    source_locale = document.source_locale
    target_locale = document.target_locale or ""
    items = iter(_iter_document(document))
    try:
        for item in items:
            entry: tuple[str, Data] = item
            unit_key, data = entry
            try:
                key = canonical_match_text(data.source)
            except UnicodeEncodeError as error:
                # A lone surrogate, which neither the engine's UTF-8 nor the server can hold.
                raise _unstorable_unit(unit_key, error) from error
            if data.targets:
                for locale, target in data.targets.items():
                    yield _serialize(
                        unit_key,
                        _data_for_target(data, target),
                        source_locale,
                        locale,
                        project,
                        domain,
                        key,
                    )
            else:
                yield _serialize(unit_key, data, source_locale, target_locale, project, domain, key)
    finally:
        if hasattr(items, "close"):
            cast(_ClosableIterator, items).close()


# Shared with the load's batching (operations.py), which refuses the values it measures.
def _unstorable_unit(unit_key: str, error: ValueError) -> ValueError:
    """The refusal of a unit that holds a value PostgreSQL cannot store, naming the unit."""
    return ValueError(
        "translation-memory unit " + repr(unit_key) + " cannot be stored: " + str(error)
    )


def _iter_document(document: Structure) -> Iterable[Any]:
    if isinstance(document, BaseStructure):
        return document.data.items()
    items: Iterable[Any] = document.items
    return items


def _data_for_target(data: Data, target: TargetData) -> Data:
    """The unit as it stands for one of its translations."""
    extensions = dict(data.extensions)
    extensions.update(target.extensions)
    return Data(
        source=data.source,
        target=target.text,
        plural=data.plural if target.plural is None else target.plural,
        tags=_tags_for_target(data.tags, target),
        meta=_merge_meta(data.meta, target.meta),
        status=data.status if target.status is TranslationStatus.UNKNOWN else target.status,
        comments=target.comments if target.comments else data.comments,
        previous_context=data.previous_context,
        next_context=data.next_context,
        extensions=extensions,
    )


def _tags_for_target(base: Tags | None, target: TargetData) -> Tags | None:
    target_tags = target.tags
    if base is None and target_tags is None:
        return None
    return Tags(
        source_tag_map={} if base is None else dict(base.source_tag_map),
        target_tag_map={} if target_tags is None else dict(target_tags.tag_map),
        source_parts=[] if base is None else list(base.source_parts),
        target_parts=[] if target_tags is None else list(target_tags.parts),
    )


def _merge_meta(base: Meta, target: Meta) -> Meta:
    """The target's metadata over the unit's; the unit's own when the target has none."""
    if (
        target.usage_count is None
        and target.last_used is None
        and target.first_used is None
        and target.created is None
        and target.updated is None
        and target.max_length is None
        and target.min_length is None
        and not target.extensions
    ):
        return base
    extensions = dict(base.extensions)
    extensions.update(target.extensions)
    return Meta(
        usage_count=base.usage_count if target.usage_count is None else target.usage_count,
        last_used=base.last_used if target.last_used is None else target.last_used,
        first_used=base.first_used if target.first_used is None else target.first_used,
        created=base.created if target.created is None else target.created,
        updated=base.updated if target.updated is None else target.updated,
        max_length=base.max_length if target.max_length is None else target.max_length,
        min_length=base.min_length if target.min_length is None else target.min_length,
        extensions=extensions,
    )


def _data_extensions(data: Data) -> JsonDict:
    """The unit's own extensions, then the reserved payloads that are not empty."""
    extensions: JsonDict = dict(data.extensions)
    meta = _meta_payload(data.meta)
    if meta:
        extensions[META_KEY] = meta
    plural = data.plural
    if plural is not None:
        extensions[PLURAL_PRESENT_KEY] = True
        if plural.extensions:
            extensions[PLURAL_EXTENSIONS_KEY] = _str_dict_json(plural.extensions)
    previous_context = _context_payload(data.previous_context)
    if previous_context:
        extensions[PREVIOUS_CONTEXT_KEY] = previous_context
    next_context = _context_payload(data.next_context)
    if next_context:
        extensions[NEXT_CONTEXT_KEY] = next_context
    presence = _tag_original_text_presence(data.tags)
    if presence:
        extensions[TAG_ORIGINAL_TEXT_PRESENCE_KEY] = presence
    return extensions


def _meta_payload(meta: Meta) -> JsonDict:
    payload: JsonDict = {}
    _put_optional_int(payload, "usage_count", meta.usage_count)
    _put_optional_str(payload, "last_used", meta.last_used)
    _put_optional_str(payload, "first_used", meta.first_used)
    _put_optional_str(payload, "created", meta.created)
    _put_optional_str(payload, "updated", meta.updated)
    _put_optional_int(payload, "max_length", meta.max_length)
    _put_optional_int(payload, "min_length", meta.min_length)
    if meta.extensions:
        payload["extensions"] = _str_dict_json(meta.extensions)
    return payload


def _context_payload(context: AdjacentContext | None) -> JsonDict:
    payload: JsonDict = {}
    if context is None:
        return payload
    # The context's source has a column of its own.
    _put_optional_str(payload, "unit_id", context.unit_id)
    _put_optional_str(payload, "target", context.target)
    if context.extensions:
        payload["extensions"] = _str_dict_json(context.extensions)
    return payload


def _tag_original_text_presence(tags: Tags | None) -> JsonDict:
    """Which tags have an empty original text, as opposed to none: both are stored as ""."""
    payload: JsonDict = {}
    if tags is None:
        return payload
    source = _empty_original_texts(tags.source_tag_map)
    if source:
        payload["source"] = source
    target = _empty_original_texts(tags.target_tag_map)
    if target:
        payload["target"] = target
    return payload


def _empty_original_texts(tag_map: dict[str, TieData]) -> list[JsonValue]:
    return [tag_id for tag_id, tag in tag_map.items() if tag.original_text == ""]


def _serialize_tags(
    load_id: str, source_locale: str, tags: Tags | None
) -> tuple[list[TagInsertRow], list[PartInsertRow]]:
    if tags is None:
        return [], []
    tag_rows = [
        _serialize_tag(load_id, source_locale, tag_id, tag, True)
        for tag_id, tag in tags.source_tag_map.items()
    ]
    for tag_id, tag in tags.target_tag_map.items():
        tag_rows.append(_serialize_tag(load_id, source_locale, tag_id, tag, False))
    part_rows = _serialize_parts(load_id, source_locale, tags.source_parts, True)
    part_rows.extend(_serialize_parts(load_id, source_locale, tags.target_parts, False))
    return tag_rows, part_rows


def _serialize_tag(
    load_id: str, source_locale: str, tag_id: str, tag: TieData, is_source: bool
) -> TagInsertRow:
    pair_id = tag.pair_id
    original_name = tag.original_name
    original_text = tag.original_text
    return TagInsertRow(
        load_id=load_id,
        source_locale=source_locale,
        tag_id=tag_id,
        tag_type=_enum_value(tag.type),
        position=tag.position,
        tag_order=tag.order,
        attribute_data=tag.attribute_data,
        pair_id="" if pair_id is None else pair_id,
        original_name="" if original_name is None else original_name,
        original_text="" if original_text is None else original_text,
        attributes=_str_dict_json(tag.attributes),
        is_source=is_source,
    )


def _serialize_parts(
    load_id: str, source_locale: str, parts: list[SegmentPart], is_source: bool
) -> list[PartInsertRow]:
    rows: list[PartInsertRow] = []
    for position, part in enumerate(parts):
        if isinstance(part, CodePart):
            part_type = _PART_CODE
            value = part.ref
        else:
            part_type = _PART_TEXT
            value = part.value
        rows.append(
            PartInsertRow(
                load_id=load_id,
                source_locale=source_locale,
                is_source=is_source,
                position=position,
                part_type=part_type,
                value=value,
            )
        )
    return rows


def _serialize_comments(
    load_id: str, source_locale: str, comments: list[Comment]
) -> list[CommentInsertRow]:
    rows: list[CommentInsertRow] = []
    for comment in comments:
        origin = comment.origin
        timestamp = comment.timestamp
        context_key = comment.context_key
        system: str | None = None
        project: str | None = None
        creator_id: str | None = None
        if origin is not None:
            system = origin.system
            project = origin.project
            creator_id = origin.creator_id
        rows.append(
            CommentInsertRow(
                load_id=load_id,
                source_locale=source_locale,
                context=comment.context,
                timestamp="" if timestamp is None else timestamp,
                context_key="" if context_key is None else context_key,
                system="" if system is None else system,
                project="" if project is None else project,
                creator_id="" if creator_id is None else creator_id,
                extensions=_str_dict_json(comment.extensions),
            )
        )
    return rows


def _context_source(context: AdjacentContext | None) -> str:
    if context is None or context.source is None:
        return ""
    return context.source


def _comment_project(comments: list[Comment]) -> str:
    """The first project that a comment's origin names, even an empty one."""
    for comment in comments:
        origin = comment.origin
        if origin is not None and origin.project is not None:
            return origin.project
    return ""


def _extension_text(extensions: dict[str, Any], key: str) -> str:
    """A unit extension read as text, the way decoding reads every stored extension value."""
    return _json_str(extensions.get(key))


def _put_optional_str(payload: JsonDict, key: str, value: str | None) -> None:
    if value is not None:
        payload[key] = value


def _put_optional_int(payload: JsonDict, key: str, value: int | None) -> None:
    if value is not None:
        payload[key] = value


def _str_dict_json(values: dict[str, Any]) -> JsonDict:
    copy: JsonDict = dict(values)
    return copy


def _enum_value(member: TranslationStatus | PluralCategory | TieType) -> str:
    value: str = member.value
    return value


# ---------------------------------------------------------------------------------------------
# Decoding


def deserialize_unit(children: UnitWithChildren) -> tuple[str, Data]:
    """The unit key and the unit that one fetched unit row and its child rows describe."""
    row = children.unit
    extensions = row.extensions
    tags = _deserialize_tags(children.tags, children.parts, extensions)
    plural = _deserialize_plural(row)
    meta = _deserialize_meta(row)
    status = _translation_status(row.status)
    comments = _deserialize_comments(children.comments)
    previous_context = _deserialize_context(row.previous_source, extensions, PREVIOUS_CONTEXT_KEY)
    next_context = _deserialize_context(row.next_source, extensions, NEXT_CONTEXT_KEY)
    data = Data(
        source=row.source_text,
        target=row.target_text,
        plural=plural,
        tags=tags,
        meta=meta,
        status=status,
        comments=comments,
        previous_context=previous_context,
        next_context=next_context,
        extensions=_deserialize_data_extensions(extensions, row.project, row.domain),
    )
    return row.unit_key, data


def _deserialize_meta(row: UnitFetchRow) -> Meta:
    payload = _json_dict(row.extensions.get(META_KEY))
    # Converted even when the row's own count wins, so that a malformed value always fails.
    payload_usage_count = _json_int(payload.get("usage_count"))
    return Meta(
        usage_count=row.usage_count if row.usage_count != 0 else payload_usage_count,
        last_used=_json_str_or_none(payload.get("last_used")),
        first_used=_json_str_or_none(payload.get("first_used")),
        created=_json_str_or_none(payload.get("created")),
        updated=_json_str_or_none(payload.get("updated")),
        max_length=_json_int(payload.get("max_length")),
        min_length=_json_int(payload.get("min_length")),
        extensions=_json_str_dict(payload.get("extensions")),
    )


def _deserialize_plural(row: UnitFetchRow) -> Plural | None:
    extensions = row.extensions
    present = _json_bool(extensions.get(PLURAL_PRESENT_KEY))
    category = row.plural_category
    if not present and row.plural_variant == "" and row.plural_count is None and category == "":
        return None
    return Plural(
        variant=row.plural_variant,
        count=row.plural_count,
        category=_plural_category(category) if category else None,
        extensions=_json_str_dict(extensions.get(PLURAL_EXTENSIONS_KEY)),
    )


def _deserialize_tags(
    tag_rows: list[TagFetchRow], part_rows: list[PartFetchRow], extensions: JsonDict
) -> Tags | None:
    if not tag_rows and not part_rows:
        return None
    presence = _json_dict(extensions.get(TAG_ORIGINAL_TEXT_PRESENCE_KEY))
    source_empty = _json_str_set(presence.get("source"))
    target_empty = _json_str_set(presence.get("target"))
    source_map: dict[str, TieData] = {}
    target_map: dict[str, TieData] = {}
    for tag_row in tag_rows:
        is_source = tag_row.is_source
        tag_id = tag_row.tag_id
        original_text: str | None = tag_row.original_text
        if not original_text:
            empty = source_empty if is_source else target_empty
            original_text = "" if tag_id in empty else None
        tie = TieData(
            id=tag_id,
            type=_tie_type(tag_row.tag_type),
            attributes=_json_str_dict(tag_row.attributes),
            attribute_data=tag_row.attribute_data,
            position=tag_row.position,
            order=tag_row.tag_order,
            pair_id=tag_row.pair_id or None,
            original_name=tag_row.original_name or None,
            original_text=original_text,
        )
        if is_source:
            source_map[tag_id] = tie
        else:
            target_map[tag_id] = tie
    return Tags(
        source_tag_map=source_map,
        target_tag_map=target_map,
        source_parts=_deserialize_parts(part_rows, True),
        target_parts=_deserialize_parts(part_rows, False),
    )


def _deserialize_parts(rows: list[PartFetchRow], is_source: bool) -> list[SegmentPart]:
    parts: list[SegmentPart] = []
    for part_row in rows:
        if part_row.is_source == is_source:
            if part_row.part_type == _PART_CODE:
                parts.append(CodePart(part_row.value))
            else:
                parts.append(TextPart(part_row.value))
    return parts


def _deserialize_comments(rows: list[CommentFetchRow]) -> list[Comment]:
    comments: list[Comment] = []
    for comment_row in rows:
        system = comment_row.system
        project = comment_row.project
        creator_id = comment_row.creator_id
        origin = None
        if system or project or creator_id:
            origin = Origin(
                system=system or None, project=project or None, creator_id=creator_id or None
            )
        comments.append(
            Comment(
                context=comment_row.context,
                timestamp=comment_row.timestamp or None,
                origin=origin,
                context_key=comment_row.context_key or None,
                extensions=_json_str_dict(comment_row.extensions),
            )
        )
    return comments


def _deserialize_context(source: str, extensions: JsonDict, key: str) -> AdjacentContext | None:
    payload = _json_dict(extensions.get(key))
    if not source and not payload:
        return None
    return AdjacentContext(
        unit_id=_json_str_or_none(payload.get("unit_id")),
        source=source or None,
        target=_json_str_or_none(payload.get("target")),
        extensions=_json_str_dict(payload.get("extensions")),
    )


def _deserialize_data_extensions(extensions: JsonDict, project: str, domain: str) -> dict[str, str]:
    result = {
        key: _json_str(value) for key, value in extensions.items() if key not in _RESERVED_KEYS
    }
    if project:
        result[_PROJECT] = project
    if domain:
        result[_DOMAIN] = domain
    return result


def _translation_status(value: str) -> TranslationStatus:
    try:
        return TranslationStatus(value)
    except ValueError:
        return TranslationStatus.UNKNOWN


def _plural_category(value: str) -> PluralCategory | None:
    try:
        return PluralCategory(value)
    except ValueError:
        return None


def _tie_type(value: str) -> TieType:
    try:
        return TieType(value)
    except ValueError:
        return TieType.CUSTOM_STANDALONE


def _json_dict(value: JsonValue) -> JsonDict:
    """An object payload itself (not copied), or a new empty one for anything else."""
    if isinstance(value, dict):
        return value
    return {}


def _json_str_dict(value: JsonValue) -> dict[str, str]:
    if isinstance(value, dict):
        return {key: _json_str(item) for key, item in value.items()}
    return {}


def _json_str_set(value: JsonValue) -> set[str]:
    if isinstance(value, list):
        return {item for item in value if isinstance(item, str)}
    return set()


def _json_str_or_none(value: JsonValue) -> str | None:
    if value is None:
        return None
    return _json_str(value)


def _json_str(value: JsonValue) -> str:
    if value is None:
        return ""
    if isinstance(value, str):
        return value
    return str(value)


def _json_int(value: JsonValue) -> int | None:
    if isinstance(value, bool):
        return 1 if value else 0
    if isinstance(value, int):
        return value
    if isinstance(value, str):
        if value == "":
            return None
        # A malformed literal raises int()'s own ValueError, which names it.
        return int(value)
    return None


def _json_bool(value: JsonValue) -> bool:
    if isinstance(value, bool):
        return value
    if isinstance(value, str):
        return value.lower() == "true"
    return False
