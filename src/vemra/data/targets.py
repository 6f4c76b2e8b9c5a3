"""Which target a locale means: per-unit accessors, single-target clones of units, and the
selection and split of documents by target locale, in memory or, for one-pass documents,
through spool files in the package's own line format.

A unit carries its targets in two forms: the legacy single target (`Data.target`, its status in
`Data.status`, its inline tags on the target side of `Data.tags`) and per-locale targets
(`Data.targets`). Writers of formats that hold one language pair read only the legacy fields, so
a document is narrowed for them into single-target units: an empty `targets` map, the one
target, if any, laid over the legacy fields. Locales are compared as exact strings throughout.
"""

from __future__ import annotations

import contextlib
import functools
import tempfile
import threading
from collections.abc import Iterable, Iterator
from pathlib import Path
from types import TracebackType
from typing import Any, Final, Protocol, TypeAlias

from vemra._api import native_attribute, read_batches
from vemra.core.checks import type_error
from vemra.data.structure import (
    HEADER_FIELDS,
    AdjacentContext,
    BaseStructure,
    CodePart,
    Comment,
    Data,
    Meta,
    Origin,
    Plural,
    SegmentPart,
    StreamingStructure,
    Tags,
    TargetData,
    TargetTags,
    TextPart,
    TranslationStatus,
)
from vemra.data.tag_types import TieData
from vemra.io.atomic import raise_if_cancelled

__all__ = [
    "ExtractItem",
    "StreamingTargetSplit",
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

# Units per native read of a spooled source narrowed to one locale.
_TARGET_BATCH_SIZE: Final = 256
# Locales whose files one pass over a spooled source writes at once (one open file each).
_SPOOL_GROUP_LOCALES: Final = 32
_SPLIT_PREFIX: Final = "vemra-target-split-"
_SOURCE_FILE: Final = "source.vemra"
# What `next` gives back once a reader is exhausted; no item is ever this object.
_EXHAUSTED: Final = object()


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


def _locale_key(locale: str) -> str:
    """A locale as the readers' normalisation compares it: "_" read as "-", case folded, so
    that pt_BR and pt-BR are one."""
    return locale.replace("_", "-").lower()


def _stored_locale(locale: str, present: tuple[str, ...]) -> str:
    """The locale a document keeps the targets of a requested locale under: the locale itself,
    or else the one locale of the document that is one with it (pt-BR for pt_BR).

    A request that only shares its language with the document's locales (de for de-DE, fr_FR
    for fr) is refused, rather than split into a document whose every target is missing."""
    if locale in present:
        return locale
    key = _locale_key(locale)
    same = [found for found in present if _locale_key(found) == key]
    if len(same) == 1:
        return same[0]
    language = _base_language(locale)
    near = [found for found in present if _base_language(found) == language]
    if same or near:
        raise ValueError(
            "The document has no targets in "
            + repr(locale)
            + "; its target locales are "
            + ", ".join(repr(found) for found in present)
        )
    return locale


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
    without any the locales the document's header and units name. A requested locale takes
    the targets of the document's locale that is one with it (pt_BR, pt-BR: the document is
    then that locale's); one that only shares its language with the document's locales is
    refused (`_stored_locale`)."""
    # The caller's locales are checked before any unit is copied.
    _validate_requested_locales(target_locales)
    found = target_locales if target_locales else _document_target_locales(document)
    locales = _unique_locales(found)
    _validate_locale_count(locales)
    present = _document_target_locales(document) if target_locales else locales
    split: dict[str, BaseStructure] = {}
    for locale in locales:
        stored = _stored_locale(locale, present)
        split[locale] = _select_target(document, stored, include_missing=include_missing)
    return split


# Spooled per-locale item sources


class _ClosableIterator(Iterator[ExtractItem], Protocol):
    """A live reader of a spooled file, which the split closes when it closes."""

    def close(self) -> None: ...


class _SplitLifetime:
    """Whether the owning split is open; shared by reference with every item source it hands
    out, which only read it."""

    active: bool

    def __init__(self) -> None:
        self.active = False


class _LazyVemraItems:
    """The units of one spooled file; every iteration is a new pass that opens the file at its
    first step and reads only while the split is open."""

    _path: Path
    _active: set[_ClosableIterator]
    _lifetime: _SplitLifetime

    def __init__(
        self, path: Path, active: set[_ClosableIterator], lifetime: _SplitLifetime
    ) -> None:
        self._path = path
        self._active = active
        self._lifetime = lifetime

    def __iter__(self) -> Iterator[ExtractItem]:
        return self._iter_items()

    def _iter_items(self) -> Iterator[ExtractItem]:
        lifetime = self._lifetime
        if not lifetime.active:
            # The split has closed and removed its files.
            raise FileNotFoundError(self._path)
        from vemra.parsers.vemra.extraction import VemraExtractor

        extracted: Any = VemraExtractor(str(self._path), eager=False).extract()
        if not hasattr(extracted, "close"):
            raise RuntimeError("Vemra extraction iterator is not closable")
        reader: _ClosableIterator = extracted
        active = self._active
        active.add(reader)
        try:
            # The flag is read before every step: a pass suspended across the close ends at
            # its next step, quietly.
            while lifetime.active:
                item: Any = next(reader, _EXHAUSTED)
                if item is _EXHAUSTED:
                    return
                _expect_pair(item)
                yield item
        finally:
            try:
                reader.close()
            finally:
                active.discard(reader)


class _NativeTargetItems:
    """One locale of the spooled whole source, narrowed by the native reader batch by batch;
    every iteration is a new pass that opens the file at its first step."""

    _path: Path
    _locale: str
    _legacy_locale: str | None
    _include_missing: bool
    _cancellation: threading.Event | None

    def __init__(
        self,
        path: Path,
        locale: str,
        legacy_locale: str | None,
        include_missing: bool,
        cancellation: threading.Event | None,
    ) -> None:
        self._path = path
        self._locale = locale
        self._legacy_locale = legacy_locale
        self._include_missing = include_missing
        self._cancellation = cancellation

    def __iter__(self) -> Iterator[ExtractItem]:
        return self._iter_items()

    def _iter_items(self) -> Iterator[ExtractItem]:
        reader: Any = native_attribute("VemraReader")(str(self._path))
        yield from read_batches(
            functools.partial(self._read_batch, reader), reader.close, items=True
        )

    def _read_batch(self, reader: Any) -> list[Any]:
        # Polled before every read, the last one that finds the file exhausted too.
        raise_if_cancelled(self._cancellation)
        batch: list[Any] = reader.read_target_batch(
            self._locale, self._legacy_locale, self._include_missing, _TARGET_BATCH_SIZE
        )
        return batch


def _discovering_items(
    items: Iterable[Any], locales: list[str], cancellation: threading.Event | None
) -> Iterator[ExtractItem]:
    """The pairs of `items` unchanged, while every new target locale they carry is appended to
    `locales`; the unit that brings more locales than a split accepts is not passed on."""
    iterator = iter(items)
    try:
        for item in iterator:
            pair: ExtractItem = item
            raise_if_cancelled(cancellation)
            _extend_unique(locales, pair[1].targets)
            if len(locales) > _MAX_SPLIT_TARGET_LOCALES:
                _validate_locale_count(tuple(locales))
            # The pair as it came, not a copy of it.
            yield item
    finally:
        _close_iterator(iterator)


def _close_iterator(iterator: object) -> None:
    # Looked up at the call: the writers' module imports the content model, whose package
    # gathers this module's split, so a load-time import would be a cycle.
    from vemra.export_projection import _close_iterator as close

    close(iterator)


def _streaming_metadata(
    document: StreamingStructure,
    target_locale: str | None,
    items: object,
    target_locales: tuple[str, ...],
) -> StreamingStructure:
    """A streaming document over `items` with the source's header; the target language always
    follows from `target_locale`, never from the source."""
    language = None if target_locale is None else _base_language(target_locale)
    return StreamingStructure(
        source_locale=document.source_locale,
        target_locale=target_locale,
        items=items,
        target_locales=target_locales,
        format_version=document.format_version,
        export_origin=document.export_origin,
        export_timestamp=document.export_timestamp,
        source_language=document.source_language,
        target_language=language,
        target_languages=() if language is None else (language,),
        extensions=dict(document.extensions),
    )


def _expect_pair(item: ExtractItem) -> None:
    """Takes a (unit id, Data) pair, which is then passed on as the very object it is; the
    compiled argument check refuses anything else."""


def _closed_result(result: None) -> None:
    """Takes what a reader's close() returned; the compiled argument check refuses all but
    None. Kept here, not imported when the split closes, so that closing has no step that
    could fail before the directory is removed."""


# Streaming documents


class StreamingTargetSplit:
    """One single-target streaming document per target locale of a one-pass document.

    Entering spools the source into line-format files in a new temporary directory and returns
    a dictionary from locale to document; each document reads its file afresh every time it is
    iterated, until the split closes and removes the directory. A split is entered once.
    """

    _document: StreamingStructure
    _requested_locales: tuple[str, ...]
    _include_missing: bool
    _cancellation: threading.Event | None
    _temporary_directory: tempfile.TemporaryDirectory[str] | None
    _documents: dict[str, StreamingStructure]
    _source_document: StreamingStructure | None
    _active_iterators: set[_ClosableIterator]
    _lifetime: _SplitLifetime
    _consumed: bool

    def __init__(
        self,
        document: StreamingStructure,
        target_locales: tuple[str, ...] = (),
        *,
        include_missing: bool = True,
        _cancellation: threading.Event | None = None,
    ) -> None:
        self._document = document
        _validate_requested_locales(target_locales)
        self._requested_locales = _unique_locales(target_locales)
        self._include_missing = include_missing
        self._cancellation = _cancellation
        self._temporary_directory = None
        self._documents = {}
        self._source_document = None
        self._active_iterators = set()
        self._lifetime = _SplitLifetime()
        self._consumed = False
        _validate_locale_count(self._requested_locales)

    def __enter__(self) -> dict[str, StreamingStructure]:
        if self._temporary_directory is not None:
            raise RuntimeError("streaming target split is already open")
        if self._consumed:
            raise RuntimeError("streaming target split cannot be reused")
        self._consumed = True
        directory = tempfile.TemporaryDirectory(prefix=_SPLIT_PREFIX)
        self._temporary_directory = directory
        self._lifetime.active = True
        try:
            documents = self._spool(Path(directory.name))
        except BaseException:
            # Interruptions included: nothing of a failed spooling may stay on disk.
            self.close()
            raise
        self._documents = documents
        return documents

    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc_value: BaseException | None,
        traceback: TracebackType | None,
    ) -> None:
        self.close()

    def close(self) -> None:
        """Closes every open reader and removes the spool directory. Every step runs whatever
        an earlier one raised, so the directory never outlives the split; the first error is
        raised at the end."""
        first: BaseException | None = None
        self._lifetime.active = False
        for iterator in list(self._active_iterators):
            reader: Any = iterator
            try:
                _closed_result(reader.close())
            except BaseException as error:
                if first is None:
                    first = error
        self._active_iterators.clear()
        self._documents = {}
        self._source_document = None
        directory = self._temporary_directory
        self._temporary_directory = None
        if directory is not None:
            try:
                directory.cleanup()
            except BaseException as error:
                if first is None:
                    first = error
        if first is not None:
            raise first

    def _source_stream(self) -> StreamingStructure:
        """The spooled whole source, every unit with all its targets (discovery way only)."""
        source = self._source_document
        if source is None:
            raise RuntimeError("streaming target split has no spooled source")
        return source

    def _spool(self, directory: Path) -> dict[str, StreamingStructure]:
        requested = self._requested_locales
        if requested and len(requested) <= _MAX_DIRECT_SPLIT_TARGET_LOCALES:
            return self._spool_requested(directory)
        from vemra.exporters.vemra import _export_vemra

        source = self._document
        cancellation = self._cancellation
        # Requested and header locales count toward the limit while the units are read.
        locales = list(requested)
        _extend_unique(locales, source.target_locales)
        if source.target_locale is not None:
            _extend_unique(locales, (source.target_locale,))
        source_path = directory / _SOURCE_FILE
        header = _streaming_metadata(
            source,
            source.target_locale,
            _discovering_items(source.items, locales, cancellation),
            source.target_locales,
        )
        raise_if_cancelled(cancellation)
        _export_vemra(header, source_path, cancellation)
        # The export returns quietly when it finds the token set.
        raise_if_cancelled(cancellation)
        self._source_document = _streaming_metadata(
            source,
            source.target_locale,
            _LazyVemraItems(source_path, self._active_iterators, self._lifetime),
            source.target_locales,
        )
        targets = requested if requested else tuple(locales)
        _validate_locale_count(targets)
        legacy = _legacy_target_locale(source.target_locale, source.target_locales)
        # One pass over the spool per group of locales, each unit narrowed to every locale of
        # the group as it is read: the spool is read a bounded number of times, not once per
        # locale.
        for start in range(0, len(targets), _SPOOL_GROUP_LOCALES):
            group = targets[start : start + _SPOOL_GROUP_LOCALES]
            raise_if_cancelled(cancellation)
            if len(group) == 1:
                # One locale streams through the one-locale read.
                path = directory / _target_file(start)
                items = _NativeTargetItems(
                    source_path, group[0], legacy, self._include_missing, cancellation
                )
                header = _streaming_metadata(source, group[0], items, group)
                _export_vemra(header, path, cancellation)
            else:
                self._spool_group(source_path, directory, start, group, legacy)
            raise_if_cancelled(cancellation)
        documents: dict[str, StreamingStructure] = {}
        for position, locale in enumerate(targets):
            documents[locale] = self._spooled_document(locale, directory / _target_file(position))
        return documents

    def _spool_group(
        self,
        source_path: Path,
        directory: Path,
        start: int,
        locales: tuple[str, ...],
        legacy: str | None,
    ) -> None:
        """The target files of `locales` (the first at position `start`) from one pass over the
        spooled source, each unit narrowed to each locale as a single-locale read narrows it."""
        source = self._document
        cancellation = self._cancellation
        read = native_attribute("_read_vemra_target_batches")
        reader: Any = native_attribute("VemraReader")(str(source_path))
        opened: list[Any] = []
        try:
            try:
                writer_class = native_attribute("VemraWriter")
                for offset, locale in enumerate(locales):
                    header = _streaming_metadata(source, locale, (), (locale,))
                    # The header goes positionally, in field order.
                    fields = [getattr(header, name) for name in HEADER_FIELDS]
                    path = directory / _target_file(start + offset)
                    opened.append(writer_class(str(path), *fields))
                # As many units in hand per read as a single-locale read holds.
                size = max(1, _TARGET_BATCH_SIZE // len(locales))
                while True:
                    raise_if_cancelled(cancellation)
                    batches: list[list[Any]] | None = read(
                        reader, list(locales), legacy, self._include_missing, size
                    )
                    if batches is None:
                        raise type_error("vemra._travex.VemraReader", reader)
                    if not batches:
                        break
                    for writer, batch in zip(opened, batches, strict=True):
                        for item in batch:
                            pair: ExtractItem = item
                            writer.write(pair[0], pair[1])
                for writer in opened:
                    raise_if_cancelled(cancellation)
                    writer.close()
                raise_if_cancelled(cancellation)
            except BaseException:
                # Every partial file goes; the error that stopped the pass is the one to report.
                for writer in opened:
                    with contextlib.suppress(BaseException):
                        writer.abort()
                raise
        finally:
            _closed_result(reader.close())

    def _spool_requested(self, directory: Path) -> dict[str, StreamingStructure]:
        """One pass over the source with one writer per requested locale."""
        source = self._document
        cancellation = self._cancellation
        include_missing = self._include_missing
        legacy = _legacy_target_locale(source.target_locale, source.target_locales)
        iterator = iter(source.items)
        opened: list[tuple[str, Path, Any]] = []
        try:
            try:
                writer_class = native_attribute("VemraWriter")
                for position, locale in enumerate(self._requested_locales):
                    path = directory / _target_file(position)
                    header = _streaming_metadata(source, locale, (), (locale,))
                    # The header goes positionally, in field order.
                    fields = [getattr(header, name) for name in HEADER_FIELDS]
                    writer = writer_class(str(path), *fields)
                    opened.append((locale, path, writer))
                for item in iterator:
                    pair: ExtractItem = item
                    raise_if_cancelled(cancellation)
                    unit_id = pair[0]
                    unit = pair[1]
                    for locale, _, writer in opened:
                        narrowed = _narrow_unit(unit, locale, legacy, include_missing)
                        if narrowed is not None:
                            writer.write(unit_id, narrowed)
                for _, _, writer in opened:
                    raise_if_cancelled(cancellation)
                    writer.close()
                raise_if_cancelled(cancellation)
            except BaseException:
                # Every partial file goes; the error that stopped the pass is the one to report.
                for _, _, writer in opened:
                    with contextlib.suppress(BaseException):
                        writer.abort()
                raise
        finally:
            _close_iterator(iterator)
        documents: dict[str, StreamingStructure] = {}
        for locale, path, _ in opened:
            documents[locale] = self._spooled_document(locale, path)
        return documents

    def _spooled_document(self, locale: str, path: Path) -> StreamingStructure:
        items = _LazyVemraItems(path, self._active_iterators, self._lifetime)
        return _streaming_metadata(self._document, locale, items, (locale,))


def _target_file(position: int) -> str:
    return "target-" + str(position) + ".vemra"
