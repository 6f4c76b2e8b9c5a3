"""Which target a locale means: per-unit accessors, single-target clones of units, and the
selection and split of in-memory documents by target locale.

A unit carries its targets in two forms: the legacy single target (`Data.target`, its status in
`Data.status`, its inline tags on the target side of `Data.tags`) and per-locale targets
(`Data.targets`). Writers of formats that hold one language pair read only the legacy fields, so
a document is narrowed for them into single-target units: an empty `targets` map, the one
target, if any, laid over the legacy fields. Locales are compared as exact strings throughout.
"""

from __future__ import annotations

from collections.abc import Iterable
from typing import Final, TypeAlias

from vemra.data.structure import (
    AdjacentContext,
    BaseStructure,
    CodePart,
    Comment,
    Data,
    Meta,
    Origin,
    Plural,
    SegmentPart,
    Tags,
    TargetData,
    TargetTags,
    TextPart,
    TranslationStatus,
)
from vemra.data.tag_types import TieData

__all__ = [
    "ExtractItem",
    "get_target",
    "has_targets",
    "select_target",
    "selected_target",
    "split_targets",
    "target_status",
    "target_text",
]

ExtractItem: TypeAlias = tuple[str, Data]

# Plain module attributes, not Final: they are looked up each time they are read, so the limits
# stay one name each that callers and tests can see and move.
_MAX_SPLIT_TARGET_LOCALES: int = 256
# Up to this many requested locales a streaming split writes every per-locale file in one pass.
_MAX_DIRECT_SPLIT_TARGET_LOCALES: int = 32

_EMPTY_LOCALE: Final = "target locales cannot contain an empty value"


# Per-unit accessors


def has_targets(data: Data) -> bool:
    """Whether the unit holds a per-locale target or a legacy one (the empty text counts)."""
    if data.targets:
        return True
    return data.target is not None


def get_target(data: Data, locale: str) -> TargetData | None:
    """The per-locale target stored under exactly `locale`, or None."""
    found: TargetData | None = data.targets.get(locale)
    return found


def selected_target(data: Data, locale: str | None) -> TargetData | None:
    """The target `locale` means for the unit; without a locale, its only per-locale target,
    else its legacy target as a new record that the unit does not hold."""
    targets = data.targets
    if locale is not None:
        found: TargetData | None = targets.get(locale)
        return found
    if len(targets) == 1:
        for key in targets:
            # Read by key, as for a given locale, so that a stored value of another kind is
            # refused the same way.
            only: TargetData | None = targets.get(key)
            return only
    if data.target is None:
        return None
    return TargetData(text=data.target, status=data.status)


def target_text(data: Data, locale: str | None) -> str | None:
    selected = selected_target(data, locale)
    if selected is None:
        return data.target
    return selected.text


def target_status(data: Data, locale: str | None) -> TranslationStatus:
    selected = selected_target(data, locale)
    if selected is None:
        return data.status
    return selected.status


# Locale routines


def _extend_unique(target: list[str], values: Iterable[str]) -> None:
    """Appends each non-empty value that `target` does not hold yet, in order."""
    for value in values:
        if value and value not in target:
            target.append(value)


def _unique_locales(values: Iterable[str]) -> tuple[str, ...]:
    found: list[str] = []
    _extend_unique(found, values)
    return tuple(found)


def _document_target_locales(document: BaseStructure) -> tuple[str, ...]:
    """The header's locales, then every unit's per-locale keys, in first-seen order. Legacy
    targets bring no locale of their own."""
    found: list[str] = []
    _extend_unique(found, document.target_locales)
    if document.target_locale is not None:
        _extend_unique(found, (document.target_locale,))
    for unit in document.data.values():
        _extend_unique(found, unit.targets)
    return tuple(found)


def _legacy_target_locale(target_locale: str | None, target_locales: tuple[str, ...]) -> str | None:
    """The locale a document's legacy single targets belong to: the header's target locale,
    else the one distinct non-empty entry of its target locales, else None."""
    if target_locale is not None:
        return target_locale
    distinct = _unique_locales(target_locales)
    if len(distinct) == 1:
        return distinct[0]
    return None


def _validate_requested_locales(locales: tuple[str, ...]) -> None:
    for locale in locales:
        if not locale.strip():
            raise ValueError(_EMPTY_LOCALE)


def _validate_locale_count(locales: tuple[str, ...]) -> None:
    limit = _MAX_SPLIT_TARGET_LOCALES
    if len(locales) > limit:
        raise ValueError(f"target split supports at most {limit} locales")


def _base_language(locale: str) -> str:
    """The first subtag, "_" read as "-", lower-cased: pt_BR gives pt, zh-Hant-TW gives zh."""
    return locale.replace("_", "-").split("-", 1)[0].lower()


# Single-target clones. Every record is rebuilt; dictionaries are copied one level deep, so only
# the values held inside them are shared with the source.


def _clone_plural(value: Plural | None) -> Plural | None:
    if value is None:
        return None
    return Plural(
        variant=value.variant,
        count=value.count,
        category=value.category,
        extensions=dict(value.extensions),
    )


def _clone_meta(value: Meta) -> Meta:
    return Meta(
        usage_count=value.usage_count,
        last_used=value.last_used,
        first_used=value.first_used,
        created=value.created,
        updated=value.updated,
        max_length=value.max_length,
        min_length=value.min_length,
        extensions=dict(value.extensions),
    )


def _merge_meta(base: Meta, target: Meta) -> Meta:
    """Field by field the target's value when it is set (0 and "" are set), else the base's."""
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


def _clone_origin(value: Origin | None) -> Origin | None:
    if value is None:
        return None
    return Origin(
        system=value.system,
        project=value.project,
        creator_id=value.creator_id,
        extensions=dict(value.extensions),
    )


def _clone_comments(values: list[Comment]) -> list[Comment]:
    cloned: list[Comment] = []
    for comment in values:
        cloned.append(
            Comment(
                context=comment.context,
                timestamp=comment.timestamp,
                origin=_clone_origin(comment.origin),
                context_key=comment.context_key,
                extensions=dict(comment.extensions),
            )
        )
    return cloned


def _clone_context(value: AdjacentContext | None) -> AdjacentContext | None:
    if value is None:
        return None
    return AdjacentContext(
        unit_id=value.unit_id,
        source=value.source,
        target=value.target,
        extensions=dict(value.extensions),
    )


def _clone_tag_map(values: dict[str, TieData]) -> dict[str, TieData]:
    cloned: dict[str, TieData] = {}
    for key, tie in values.items():
        cloned[key] = TieData(
            id=tie.id,
            type=tie.type,
            attributes=dict(tie.attributes),
            attribute_data=tie.attribute_data,
            position=tie.position,
            order=tie.order,
            pair_id=tie.pair_id,
            original_name=tie.original_name,
            original_text=tie.original_text,
        )
    return cloned


def _clone_parts(values: list[SegmentPart]) -> list[SegmentPart]:
    cloned: list[SegmentPart] = []
    for part in values:
        if isinstance(part, TextPart):
            cloned.append(TextPart(part.value))
        else:
            cloned.append(CodePart(part.ref))
    return cloned


def _clone_tags(value: Tags | None) -> Tags | None:
    if value is None:
        return None
    return Tags(
        source_tag_map=_clone_tag_map(value.source_tag_map),
        target_tag_map=_clone_tag_map(value.target_tag_map),
        source_parts=_clone_parts(value.source_parts),
        target_parts=_clone_parts(value.target_parts),
    )


def _clone_target_tags(value: TargetTags | None) -> TargetTags | None:
    if value is None:
        return None
    return TargetTags(tag_map=_clone_tag_map(value.tag_map), parts=_clone_parts(value.parts))


def _set_target_tags(data: Data, value: TargetTags | None) -> None:
    """Puts a copy of `value` on the target side of `data.tags`; the source side stays."""
    cloned = _clone_target_tags(value)
    tags = data.tags
    if tags is None:
        if cloned is not None:
            data.tags = Tags(
                source_tag_map={},
                target_tag_map=cloned.tag_map,
                source_parts=[],
                target_parts=cloned.parts,
            )
        return
    if cloned is None:
        tags.target_tag_map = {}
        tags.target_parts = []
    else:
        tags.target_tag_map = cloned.tag_map
        tags.target_parts = cloned.parts


def _clear_target_tags(data: Data) -> None:
    tags = data.tags
    if tags is not None:
        tags.target_tag_map = {}
        tags.target_parts = []


def _clone_for_target(unit: Data, selected: TargetData | None, *, keep_legacy: bool) -> Data:
    """A new single-target unit: `selected` laid over a copy of `unit`, or without a selected
    target the unit's legacy target when `keep_legacy` says it belongs to the locale."""
    clone = Data(
        source=unit.source,
        target=unit.target if keep_legacy else None,
        targets={},
        plural=_clone_plural(unit.plural),
        tags=_clone_tags(unit.tags),
        meta=_clone_meta(unit.meta),
        status=unit.status,
        comments=_clone_comments(unit.comments),
        previous_context=_clone_context(unit.previous_context),
        next_context=_clone_context(unit.next_context),
        extensions=dict(unit.extensions),
    )
    if selected is None:
        if not keep_legacy:
            _clear_target_tags(clone)
        return clone
    clone.target = selected.text
    # "unknown" is what a target says when it was never given a status of its own.
    if selected.status is not TranslationStatus.UNKNOWN:
        clone.status = selected.status
    if selected.plural is not None:
        clone.plural = _clone_plural(selected.plural)
    clone.meta = _merge_meta(clone.meta, selected.meta)
    if selected.comments:
        clone.comments = _clone_comments(selected.comments)
    clone.extensions.update(selected.extensions)
    _set_target_tags(clone, selected.tags)
    return clone


def _narrow_unit(
    unit: Data, locale: str, legacy_locale: str | None, include_missing: bool
) -> Data | None:
    """The unit narrowed to `locale`, or None when it has nothing for the locale and missing
    units are left out. Its legacy target survives only for the legacy target locale."""
    selected: TargetData | None = unit.targets.get(locale)
    keep_legacy = unit.target is not None and legacy_locale is not None and legacy_locale == locale
    if selected is None and not keep_legacy and not include_missing:
        return None
    return _clone_for_target(unit, selected, keep_legacy=keep_legacy)


# In-memory documents


def _select_target(document: BaseStructure, locale: str, *, include_missing: bool) -> BaseStructure:
    legacy = _legacy_target_locale(document.target_locale, document.target_locales)
    data: dict[str, Data] = {}
    for unit_id, unit in document.data.items():
        narrowed = _narrow_unit(unit, locale, legacy, include_missing)
        if narrowed is not None:
            data[unit_id] = narrowed
    language = _base_language(locale)
    return BaseStructure(
        source_locale=document.source_locale,
        target_locale=locale,
        data=data,
        target_locales=(locale,),
        format_version=document.format_version,
        export_origin=document.export_origin,
        export_timestamp=document.export_timestamp,
        source_language=document.source_language,
        target_language=language,
        target_languages=(language,),
        extensions=dict(document.extensions),
    )


def select_target(document: BaseStructure, locale: str) -> BaseStructure:
    """A new document of single-target units for `locale`; every unit of the source is kept."""
    return _select_target(document, locale, include_missing=True)


def split_targets(
    document: BaseStructure, target_locales: tuple[str, ...] = (), *, include_missing: bool = True
) -> dict[str, BaseStructure]:
    """One new single-target document per locale, in locale order: the requested locales, or
    without any the locales the document's header and units name."""
    # The caller's locales are checked before any unit is copied.
    _validate_requested_locales(target_locales)
    found = target_locales if target_locales else _document_target_locales(document)
    locales = _unique_locales(found)
    _validate_locale_count(locales)
    split: dict[str, BaseStructure] = {}
    for locale in locales:
        split[locale] = _select_target(document, locale, include_missing=include_missing)
    return split
