"""Whole-document JSON: the package's own document format read into a `BaseStructure`.

The mapping from JSON members to records (`_parse_base`, `_parse_data` and the parsers they call)
is shared with the streaming reader, so both readers turn the same JSON into the same records.
Loosely typed values are converted by fixed rules, and values of the wrong shape are refused
with fixed messages; unknown members are ignored at every level.
"""

from __future__ import annotations

import json
import os
import re
from collections.abc import Mapping
from pathlib import Path
from typing import Any, Final, TypeAlias

from vemra.core.checks import python_type_name as _type_name
from vemra.core.collector import CollectorPause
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
    Tags,
    TargetData,
    TargetTags,
    TextPart,
    TranslationStatus,
)
from vemra.data.tag_types import TieData, TieType, _shared_text

__all__ = ["JsonObject", "JsonScalar", "JsonValue", "load_vemra_json", "load_vemra_json_bytes"]

JsonScalar: TypeAlias = str | int | float | bool | None
JsonValue: TypeAlias = JsonScalar | list["JsonValue"] | Mapping[str, "JsonValue"]
JsonObject: TypeAlias = Mapping[str, JsonValue]

# Members looked up by exact value; a miss goes to the enumeration itself for its own error.
_STATUSES: Final[dict[str, TranslationStatus]] = {m.value: m for m in TranslationStatus}
_CATEGORIES: Final[dict[str, PluralCategory]] = {m.value: m for m in PluralCategory}
_TIE_TYPES: Final[dict[str, TieType]] = {m.value: m for m in TieType}

# Containers nested deeper are refused, by both readers, with this message. Shared with
# io/legacy_json_stream.py, the JSON i18n streaming reader and the JSON i18n writers.
_MAX_JSON_DEPTH: Final = 256
_NESTING_MESSAGE: Final = f"JSON nesting exceeds the {_MAX_JSON_DEPTH}-level safety limit"

# Tells an absent member from one that is present and null.
_ABSENT: Final = object()
# Stands for an absent `meta`: parsed like an empty object, never changed.
_EMPTY: Final[dict[str, Any]] = {}


def load_vemra_json(filepath: str | os.PathLike[str]) -> BaseStructure:
    """Reads a whole-document JSON file (strict UTF-8; a byte-order mark is refused)."""
    return _load_text(Path(filepath).read_text(encoding="utf-8"))


def load_vemra_json_bytes(data: bytes) -> BaseStructure:
    """Reads whole-document JSON from bytes (strict UTF-8; one leading byte-order mark dropped)."""
    if not isinstance(data, bytes):
        raise TypeError("bytes object expected; got " + type(data).__name__)
    return _load_text(data.decode("utf-8-sig"))


def _load_text(text: str) -> BaseStructure:
    # The decoder recurses once per nesting level, so nesting is bounded before it runs.
    _refuse_deep_nesting(text)
    # Everything built from here on lives as long as the document and forms no cycles, so
    # collections while it is built would only scan it over and over (most of the load time
    # on large documents).
    with CollectorPause():
        return _parse_base(_as_object(json.loads(text)))


# The whole-document reader decodes a whole text at once, and its decoder recurses once per
# nesting level, so deep nesting is refused before the decoder sees it.
_ESCAPE_BYTES_RE: Final = re.compile(rb"\\.", re.DOTALL)
_NON_STRUCTURAL_BYTES: Final = bytes([byte for byte in range(256) if byte not in b'"[]{}'])
_NESTING_TOKEN_RE: Final = re.compile(r'"[^"\\]*(?:\\.[^"\\]*)*(?:"|\\?\Z)|[\[\]{}]', re.DOTALL)


def _refuse_deep_nesting(text: str) -> None:
    """Fails like the tokenizer's capture when the 257th container of `text` is opened."""
    # Quotes and brackets alone, escapes removed, measured as UTF-8 (where no byte of a
    # multibyte character is one of them): the exact depth of well-formed text, cheaply.
    # Where the text is malformed, the decoder stops at the first fault, before any depth
    # that this measure could miss after it.
    encoded = text.encode("utf-8", "surrogatepass")
    if encoded.count(b"[") + encoded.count(b"{") <= _MAX_JSON_DEPTH:
        return
    structure = _ESCAPE_BYTES_RE.sub(b"", encoded).translate(None, _NON_STRUCTURAL_BYTES)
    # Dropping two adjacent quotes keeps every bracket on its side of every string.
    structure = structure.replace(b'""', b"")
    if _structural_depth(structure) <= _MAX_JSON_DEPTH:
        return
    depth = 0
    for match in _NESTING_TOKEN_RE.finditer(text):
        character = text[match.start()]
        if character == "[" or character == "{":
            depth += 1
            if depth > _MAX_JSON_DEPTH:
                offset = match.end()
                raise json.JSONDecodeError(
                    f"{_NESTING_MESSAGE} at character offset {offset}", text, offset
                )
        elif character != '"' and depth > 0:
            depth -= 1


def _structural_depth(structure: bytes) -> int:
    """The deepest nesting outside strings of a text of quotes and brackets; counting stops
    past the limit."""
    depth = 0
    deepest = 0
    in_string = False
    for byte in structure:
        if byte == 34:
            in_string = not in_string
        elif in_string:
            continue
        elif byte == 91 or byte == 123:
            depth += 1
            if depth > deepest:
                deepest = depth
                if deepest > _MAX_JSON_DEPTH:
                    break
        elif depth > 0:
            depth -= 1
    return deepest


def _optional_str(value: object) -> str | None:
    if value is None:
        return None
    return str(value)


def _shared_str(value: object) -> str:
    return _shared_text(str(value))


def _optional_shared_str(value: object) -> str | None:
    if value is None:
        return None
    return _shared_str(value)


def _optional_int(value: object) -> int | None:
    if value is None:
        return None
    if isinstance(value, bool):
        return 1 if value else 0
    if isinstance(value, int):
        return value
    if isinstance(value, str):
        return int(value, 10)
    raise TypeError("Expected int-compatible value, got " + _type_name(value))


def _int_or_default(value: object, default: int) -> int:
    result = _optional_int(value)
    return default if result is None else result


def _str_dict(value: object) -> dict[str, Any]:
    if value is None:
        return {}
    if not isinstance(value, dict):
        raise TypeError("Expected JSON object, got " + _type_name(value))
    return {str(key): str(item) for key, item in value.items()}


def _str_tuple(value: object) -> tuple[str, ...]:
    if value is None:
        return ()
    if not isinstance(value, list):
        raise TypeError("Expected JSON list, got " + _type_name(value))
    return tuple([str(item) for item in value])


def _as_object(value: object) -> dict[str, Any]:
    if not isinstance(value, dict):
        raise TypeError("Expected JSON object, got " + _type_name(value))
    return value


def _as_list(value: object) -> list[Any]:
    if not isinstance(value, list):
        raise TypeError("Expected JSON list, got " + _type_name(value))
    return value


def _status(value: object) -> TranslationStatus:
    text = str(value)
    member = _STATUSES.get(text)
    return TranslationStatus(text) if member is None else member


# Shared with the streaming reader (io/legacy_json_stream.py).
def _parse_base(raw: JsonObject) -> BaseStructure:
    document = _as_object(raw)
    units = _as_object(document.get("data", {}))
    source_locale = str(document["source_locale"])
    target_locale = _optional_str(document.get("target_locale"))
    data: dict[str, Data] = {}
    for unit_id, unit in units.items():
        data[str(unit_id)] = _parse_data(_as_object(unit))
    format_version = document.get("format_version", _ABSENT)
    export_origin = document.get("export_origin", _ABSENT)
    export_timestamp = document.get("export_timestamp", _ABSENT)
    return BaseStructure(
        source_locale=source_locale,
        target_locale=target_locale,
        data=data,
        target_locales=_str_tuple(document.get("target_locales")),
        format_version="0.1" if format_version is _ABSENT else str(format_version),
        export_origin="" if export_origin is _ABSENT else str(export_origin),
        export_timestamp="" if export_timestamp is _ABSENT else str(export_timestamp),
        source_language=_optional_str(document.get("source_language")),
        target_language=_optional_str(document.get("target_language")),
        target_languages=_str_tuple(document.get("target_languages")),
        extensions=_str_dict(document.get("extensions")),
    )


# Shared with the streaming reader (io/legacy_json_stream.py).
def _parse_data(raw: JsonObject) -> Data:
    unit = _as_object(raw)
    source = str(unit["source"])
    target = _optional_str(unit.get("target"))
    targets = _parse_targets(unit.get("targets"))
    plural = _parse_plural(unit.get("plural"))
    tags = _parse_tags(unit.get("tags"))
    meta = _parse_meta(_as_object(unit.get("meta", _EMPTY)))
    status = unit.get("status", _ABSENT)
    return Data(
        source=source,
        target=target,
        targets=targets,
        plural=plural,
        tags=tags,
        meta=meta,
        status=TranslationStatus.UNKNOWN if status is _ABSENT else _status(status),
        comments=_parse_comments(unit),
        previous_context=_parse_adjacent_context(unit.get("previous_context")),
        next_context=_parse_adjacent_context(unit.get("next_context")),
        extensions=_str_dict(unit.get("extensions")),
    )


def _parse_comments(owner: dict[str, Any]) -> list[Comment]:
    raw = owner.get("comments", _ABSENT)
    if raw is _ABSENT:
        return []
    return [_parse_comment(_as_object(item)) for item in _as_list(raw)]


def _parse_targets(raw: JsonValue) -> dict[str, TargetData]:
    if raw is None:
        return {}
    return {
        str(locale): _parse_target_data(_as_object(target))
        for locale, target in _as_object(raw).items()
    }


def _parse_target_data(raw: JsonObject) -> TargetData:
    target = _as_object(raw)
    text = _optional_str(target.get("text"))
    status = target.get("status", _ABSENT)
    return TargetData(
        text=text,
        status=TranslationStatus.UNKNOWN if status is _ABSENT else _status(status),
        tags=_parse_target_tags(target.get("tags")),
        plural=_parse_plural(target.get("plural")),
        meta=_parse_meta(_as_object(target.get("meta", _EMPTY))),
        comments=_parse_comments(target),
        extensions=_str_dict(target.get("extensions")),
    )


def _parse_target_tags(raw: JsonValue) -> TargetTags | None:
    if raw is None:
        return None
    tags = _as_object(raw)
    return TargetTags(
        tag_map=_parse_tag_map(tags.get("tag_map")),
        parts=_parse_parts(tags.get("parts")),
    )


def _parse_plural(raw: JsonValue) -> Plural | None:
    if raw is None:
        return None
    plural = _as_object(raw)
    variant = str(plural["variant"])
    count = _optional_int(plural.get("count"))
    category_value = plural.get("category")
    category: PluralCategory | None = None
    if category_value is not None:
        text = str(category_value)
        found = _CATEGORIES.get(text)
        category = PluralCategory(text) if found is None else found
    return Plural(
        variant=variant,
        count=count,
        category=category,
        extensions=_str_dict(plural.get("extensions")),
    )


def _parse_meta(raw: JsonObject) -> Meta:
    meta = _as_object(raw)
    return Meta(
        usage_count=_optional_int(meta.get("usage_count")),
        last_used=_optional_str(meta.get("last_used")),
        first_used=_optional_str(meta.get("first_used")),
        created=_optional_str(meta.get("created")),
        updated=_optional_str(meta.get("updated")),
        max_length=_optional_int(meta.get("max_length")),
        min_length=_optional_int(meta.get("min_length")),
        extensions=_str_dict(meta.get("extensions")),
    )


def _parse_comment(raw: JsonObject) -> Comment:
    comment = _as_object(raw)
    context = comment.get("context", _ABSENT)
    return Comment(
        context="" if context is _ABSENT else str(context),
        timestamp=_optional_str(comment.get("timestamp")),
        origin=_parse_origin(comment.get("origin")),
        context_key=_optional_str(comment.get("context_key")),
        extensions=_str_dict(comment.get("extensions")),
    )


def _parse_origin(raw: JsonValue) -> Origin | None:
    if raw is None:
        return None
    origin = _as_object(raw)
    return Origin(
        system=_optional_str(origin.get("system")),
        project=_optional_str(origin.get("project")),
        creator_id=_optional_str(origin.get("creator_id")),
        extensions=_str_dict(origin.get("extensions")),
    )


def _parse_adjacent_context(raw: JsonValue) -> AdjacentContext | None:
    if raw is None:
        return None
    context = _as_object(raw)
    return AdjacentContext(
        unit_id=_optional_str(context.get("unit_id")),
        source=_optional_str(context.get("source")),
        target=_optional_str(context.get("target")),
        extensions=_str_dict(context.get("extensions")),
    )


def _parse_tags(raw: JsonValue) -> Tags | None:
    if raw is None:
        return None
    tags = _as_object(raw)
    return Tags(
        source_tag_map=_parse_tag_map(tags.get("source_tag_map")),
        target_tag_map=_parse_tag_map(tags.get("target_tag_map")),
        source_parts=_parse_parts(tags.get("source_parts")),
        target_parts=_parse_parts(tags.get("target_parts")),
    )


def _parse_tag_map(raw: JsonValue) -> dict[str, TieData]:
    # Writers have stored an empty tag map as any false-like value.
    if not raw:
        return {}
    return {
        _shared_str(tag_id): _parse_tie_data(_as_object(tie))
        for tag_id, tie in _as_object(raw).items()
    }


def _parse_tie_data(raw: JsonObject) -> TieData:
    tie = _as_object(raw)
    tie_id = _shared_str(tie["id"])
    type_text = str(tie["type"])
    found = _TIE_TYPES.get(type_text)
    attribute_data = tie.get("attribute_data", _ABSENT)
    return TieData(
        id=tie_id,
        type=TieType(type_text) if found is None else found,
        attributes=_str_dict(tie.get("attributes")),
        attribute_data="" if attribute_data is _ABSENT else str(attribute_data),
        position=_int_or_default(tie.get("position"), 0),
        order=_int_or_default(tie.get("order"), 0),
        pair_id=_optional_shared_str(tie.get("pair_id")),
        original_name=_optional_shared_str(tie.get("original_name")),
        original_text=_optional_shared_str(tie.get("original_text")),
    )


def _parse_parts(raw: JsonValue) -> list[SegmentPart]:
    if not raw:
        return []
    parts: list[SegmentPart] = []
    for item in _as_list(raw):
        element = _as_object(item)
        if "ref" in element:
            parts.append(CodePart(ref=_shared_str(element["ref"])))
        else:
            value = element.get("value", _ABSENT)
            parts.append(TextPart(value="" if value is _ABSENT else str(value)))
    return parts
