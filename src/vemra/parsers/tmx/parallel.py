"""TMX units projected in batches on a thread pool, in document order.

The calling thread reads, parses and batches the units; worker threads only run the tag and
placeholder projection of whole batches, and the results are taken back in submission order,
so the items are exactly those of the sequential projection. Where the native reader projects
the placeholders of plain units as it reads them, as the sequential reader has it do, a worker
gets only what is left: the complex units, those whose projection failed in the reader, and
the tags. A small sample read ahead decides whether the pool is worth its cost; at most
`max_pending_batches` batches are out at a time, each bounded in units and in estimated bytes.
"""

from __future__ import annotations

import itertools
import os
from collections import deque
from collections.abc import Callable, Iterable, Iterator
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Final, Protocol, TypeAlias, cast

from vemra._api import native_attribute
from vemra.core.collector import BatchCollectorPause
from vemra.data.structure import CodePart, Data, SegmentPart, Tags, TargetTags, TextPart
from vemra.data.tag_types import TieData
from vemra.parsers.async_bridge import ClosingIterator
from vemra.parsers.projection import (
    _project_items_with,
    _projects_while_reading,
    _UnfinishedItem,
)
from vemra.parsers.tmx.extraction import TmxExtractor
from vemra.parsers.tmx.models import TmxParseMode
from vemra.placeholders import PlaceholderSyntax
from vemra.types.content import TagSyntax, UnsupportedTagPolicy, _ProjectionOptions

# The pool is started by the first import that runs in parallel.
if TYPE_CHECKING:
    from concurrent.futures import Future, ThreadPoolExecutor

__all__ = ["ParallelExtractItem", "TmxParallelOptions", "extract_tmx_parallel"]

ParallelExtractItem: TypeAlias = tuple[str, Data]
# An item as the reading thread hands it on: finished, or with projection left to a worker.
_Slot: TypeAlias = ParallelExtractItem | _UnfinishedItem
# The native size walk of one unit: its estimate, or None when it leaves the unit to the
# package's own walk.
_Sizer: TypeAlias = Callable[[str, Data], int | None] | None

_MAX_WORKERS: Final = 64
_THREAD_NAME_PREFIX: Final = "vemra-tmx-project"
_AUTO_SAMPLE_UNITS: Final = 16
_AUTO_MIN_WORK_PER_UNIT: Final = 1024
_TAG_WORK_WEIGHT: Final = 32
_AUTO_MAX_WORKERS: Final = 4


@dataclass(frozen=True, slots=True)
class TmxParallelOptions:
    """How the parallel TMX reader batches and how many threads project."""

    workers: int = 0
    batch_units: int = 5000
    batch_bytes: int = 16777216
    max_pending_batches: int = 2

    def resolved_workers(self) -> int:
        """The explicit count, or the processor count capped at 4 (at least 1)."""
        if self.workers > 0:
            return self.workers
        count = os.cpu_count() or 1
        return max(1, min(count, _AUTO_MAX_WORKERS))

    def validate(self) -> None:
        """Checks the options; raises `ValueError` naming the first one out of range.

        `workers` must be 0 (automatic) to 64, `batch_units` and `max_pending_batches` at least 1,
        `batch_bytes` at least 1024."""
        if self.workers < 0:
            raise ValueError("workers must be zero (automatic) or positive")
        if self.workers > _MAX_WORKERS:
            raise ValueError("workers must not exceed " + str(_MAX_WORKERS))
        if self.batch_units < 1:
            raise ValueError("batch_units must be at least 1")
        if self.batch_bytes < 1024:
            raise ValueError("batch_bytes must be at least 1024")
        if self.max_pending_batches < 1:
            raise ValueError("max_pending_batches must be at least 1")


class _ClosableIterator(Protocol):
    def __next__(self) -> Any: ...
    def close(self) -> None: ...


def extract_tmx_parallel(
    filepath: str,
    source_language: str | None = None,
    target_language: str | None = None,
    domain: str | None = None,
    mode: TmxParseMode = TmxParseMode.FULL,
    options: TmxParallelOptions | None = None,
    selected_target: bool = True,
    *,
    include_tags: bool = False,
    tag_syntax: TagSyntax = TagSyntax.NATIVE,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Iterable[PlaceholderSyntax | str] | None = None,
) -> Iterator[ParallelExtractItem]:
    """The projected units of `filepath` in document order, projected on a pool of threads
    when a sample of the units says it pays. Nothing is checked, opened or started before the
    first item is asked for; the reader and the pool are released on every way out, a dropped
    iterator included."""
    items = _parallel_items(
        filepath,
        source_language,
        target_language,
        domain,
        mode,
        options,
        selected_target,
        include_tags,
        tag_syntax,
        unsupported_tags,
        runtime_placeholders,
        inline_placeholders,
        placeholder_syntaxes,
    )
    return ClosingIterator(items)


def _parallel_items(
    filepath: str,
    source_language: str | None,
    target_language: str | None,
    domain: str | None,
    mode: TmxParseMode,
    options: TmxParallelOptions | None,
    selected_target: bool,
    include_tags: bool,
    tag_syntax: TagSyntax,
    unsupported_tags: UnsupportedTagPolicy,
    runtime_placeholders: bool,
    inline_placeholders: bool,
    placeholder_syntaxes: Iterable[PlaceholderSyntax | str] | None,
) -> Iterator[ParallelExtractItem]:
    parallel_options = TmxParallelOptions() if options is None else options
    parallel_options.validate()
    # The syntaxes fixed as a tuple: every worker reads the one value.
    projection = _ProjectionOptions(
        include_tags,
        tag_syntax,
        unsupported_tags,
        runtime_placeholders,
        inline_placeholders,
        None if placeholder_syntaxes is None else tuple(placeholder_syntaxes),
    )
    # A caller that resolved both languages has no use for the header scan, whatever target
    # locales it then reads.
    parse_header = not (bool(source_language) and bool(target_language))
    extractor = TmxExtractor(
        filepath,
        source_language,
        target_language if selected_target else None,
        domain,
        parse_header,
        mode,
    )
    workers = parallel_options.resolved_workers()
    sequential = workers == 1 or parallel_options.max_pending_batches == 1
    slots = (
        _sequential_items(extractor, projection) if sequential else _slots(extractor, projection)
    )
    pending: deque[Future[list[ParallelExtractItem]]] = deque()
    executor: ThreadPoolExecutor | None = None
    try:
        if sequential:
            yield from cast(Iterator[ParallelExtractItem], slots)
            return
        sampled = _sample_items(slots, parallel_options)
        ordered_slots: Iterator[_Slot] = itertools.chain(sampled, slots)
        if parallel_options.workers == 0 and not _sample_warrants_parallelism(sampled, projection):
            yield from _finished_items(ordered_slots, projection)
            return
        del sampled
        from concurrent.futures import ThreadPoolExecutor

        executor = ThreadPoolExecutor(max_workers=workers, thread_name_prefix=_THREAD_NAME_PREFIX)
        limit = parallel_options.max_pending_batches
        batches = _iter_batches(ordered_slots, parallel_options)
        while _submit_next_batch(batches, executor, projection, pending):
            if len(pending) >= limit:
                yield from _handed_out(pending.popleft().result())
        while pending:
            yield from _handed_out(pending.popleft().result())
    finally:
        try:
            _close_iterator(slots)
        finally:
            try:
                extractor.close()
            finally:
                try:
                    for future in pending:
                        future.cancel()
                finally:
                    if executor is not None:
                        executor.shutdown(wait=True, cancel_futures=True)


def _submit_next_batch(
    batches: Iterator[list[_Slot]],
    executor: ThreadPoolExecutor,
    projection: _ProjectionOptions,
    pending: deque[Future[list[ParallelExtractItem]]],
) -> bool:
    """Reads the next batch and hands it to the pool; False once the batches run out. A batch
    stays alive until its last item is handed out, so the collector, which would walk it at
    every young collection meanwhile (for nothing: units hold no cycles), is held off while it
    is made and then given it as old."""
    with BatchCollectorPause():
        batch = next(batches, None)
        if batch is None:
            return False
        # The worker owns the list from here on.
        pending.append(executor.submit(_project_batch, batch, projection))
    return True


def _handed_out(items: list[ParallelExtractItem]) -> Iterator[ParallelExtractItem]:
    """The items of a projected batch in order, each let go as it is handed out, so that a
    unit the caller drops is freed then, as on the sequential path, not with its batch."""
    items.reverse()
    while items:
        yield items.pop()


def _sequential_items(
    extractor: TmxExtractor, projection: _ProjectionOptions
) -> Iterator[ParallelExtractItem]:
    """The projected units in one thread, as the sequential reader makes them."""
    if _projects_while_reading(projection):
        return extractor._extract_projected(projection)
    return _project_stream(extractor._extract(), projection)


def _slots(extractor: TmxExtractor, projection: _ProjectionOptions) -> Iterator[_Slot]:
    """The units in order, each finished or an `_UnfinishedItem` for a worker. When the
    reader projects the placeholders as it reads, only what is left of a unit's projection
    waits for a worker; otherwise every unit waits for its whole projection, unless there is
    none to do."""
    if _projects_while_reading(projection):
        return extractor._projected_pass(projection, True)
    items = extractor._extract()
    if not (
        projection.include_tags or projection.runtime_placeholders or projection.inline_placeholders
    ):
        # Nothing changes these units: the reader's own objects go through.
        return items
    return _unfinished(items)


def _unfinished(items: Iterator[ParallelExtractItem]) -> Iterator[_Slot]:
    try:
        for unit_id, data in items:
            yield _UnfinishedItem(unit_id, data, False)
    finally:
        _close_iterator(items)


def _finished_items(
    slots: Iterator[_Slot], options: _ProjectionOptions
) -> Iterator[ParallelExtractItem]:
    for slot in slots:
        if isinstance(slot, _UnfinishedItem):
            yield slot.finish(options, TagSyntax.TMX_14)
        else:
            yield slot


def _project_stream(
    items: Iterator[ParallelExtractItem], options: _ProjectionOptions
) -> Iterator[ParallelExtractItem]:
    return _project_items_with(items, options, TagSyntax.TMX_14)


def _project_batch(batch: list[_Slot], options: _ProjectionOptions) -> list[ParallelExtractItem]:
    """Runs on a worker: the items of one batch, in batch order, each unfinished unit's
    projection done."""
    projected = batch.copy()
    for index, slot in enumerate(projected):
        if isinstance(slot, _UnfinishedItem):
            projected[index] = slot.finish(options, TagSyntax.TMX_14)
    return cast(list[ParallelExtractItem], projected)


def _sample_items(items: Iterator[_Slot], options: TmxParallelOptions) -> list[_Slot]:
    """Up to 16 items (and up to one batch's units and bytes) read ahead of the pool."""
    limit = min(_AUTO_SAMPLE_UNITS, options.batch_units)
    sizer = _native_sizer()
    sample: list[_Slot] = []
    total = 0
    while len(sample) < limit and total < options.batch_bytes:
        item = next(items, None)
        if item is None:
            break
        sample.append(item)
        total += _estimated_slot_bytes(item, sizer)
    return sample


def _sample_warrants_parallelism(sample: list[_Slot], options: _ProjectionOptions) -> bool:
    """Whether the projection still to do in the sample averages at least 1024 (see
    `_projection_work`) a unit."""
    if not sample:
        return False
    work = 0
    for slot in sample:
        # A finished unit leaves the workers nothing to do.
        if isinstance(slot, _UnfinishedItem):
            work += _projection_work((slot.unit_id, slot.data), options)
    return work >= _AUTO_MIN_WORK_PER_UNIT * len(sample)


def _projection_work(item: ParallelExtractItem, options: _ProjectionOptions) -> int:
    """Characters the placeholder passes scan, and weighted codes the tag passes rebuild."""
    data = item[1]
    work = 0
    if options.runtime_placeholders or options.inline_placeholders or options.include_tags:
        work += len(data.source)
        target = data.target
        if target is not None:
            work += len(target)
        for target_data in data.targets.values():
            text = target_data.text
            if text is not None:
                work += len(text)
    if options.inline_placeholders or options.include_tags:
        tags = data.tags
        if tags is not None:
            work += _TAG_WORK_WEIGHT * (
                len(tags.source_tag_map)
                + len(tags.target_tag_map)
                + len(tags.source_parts)
                + len(tags.target_parts)
            )
        for target_data in data.targets.values():
            target_tags = target_data.tags
            if target_tags is not None:
                work += _TAG_WORK_WEIGHT * (len(target_tags.tag_map) + len(target_tags.parts))
    return work


def _iter_batches(slots: Iterable[_Slot], options: TmxParallelOptions) -> Iterator[list[_Slot]]:
    """Non-empty batches of at most `batch_units` items; a batch of two or more stays within
    `batch_bytes`, and an item larger than that travels alone."""
    batch_units = options.batch_units
    batch_bytes = options.batch_bytes
    sizer = _native_sizer()
    batch: list[_Slot] = []
    retained_bytes = 0
    for slot in slots:
        item_bytes = _estimated_slot_bytes(slot, sizer)
        if batch and (len(batch) >= batch_units or retained_bytes + item_bytes > batch_bytes):
            yield batch
            batch = []
            retained_bytes = 0
        batch.append(slot)
        retained_bytes += item_bytes
        if len(batch) >= batch_units or retained_bytes >= batch_bytes:
            yield batch
            batch = []
            retained_bytes = 0
    if batch:
        yield batch


def _close_iterator(items: object) -> None:
    if hasattr(items, "close"):
        cast(_ClosableIterator, items).close()


# --- Item size estimate ---------------------------------------------------------------------


def _native_sizer() -> _Sizer:
    """The native module's walk of `_estimated_unit_bytes` (it answers None for what it does
    not know), or None without the native module."""
    try:
        return cast(_Sizer, native_attribute("_unit_size_estimate"))
    except ImportError:
        return None


def _estimated_slot_bytes(slot: _Slot, sizer: _Sizer) -> int:
    if isinstance(slot, _UnfinishedItem):
        return _estimated_unit_bytes(slot.unit_id, slot.data, sizer)
    return _estimated_unit_bytes(slot[0], slot[1], sizer)


def _estimated_item_bytes(item: ParallelExtractItem) -> int:
    """The bytes one item holds, walked along the data model's own fields; at least 1."""
    return _estimated_unit_bytes(item[0], item[1], _native_sizer())


def _estimated_unit_bytes(unit_id: str, data: Data, sizer: _Sizer) -> int:
    # Every unit is sized on the reading thread before it is batched: the native walk counts
    # the same sizes without a method call per object, and leaves anything it does not know
    # (another class, a value of another type) to the walk below, with its errors.
    if sizer is not None:
        found = sizer(unit_id, data)
        if found is not None:
            return found if found >= 1 else 1
    total = data.__sizeof__()
    total += _string_bytes(unit_id, data.source, data.target)
    total += data.extensions.__sizeof__() + _mapping_string_bytes(data.extensions)
    total += data.targets.__sizeof__()
    for locale, target in data.targets.items():
        total += target.__sizeof__() + _string_bytes(locale, target.text)
        total += target.extensions.__sizeof__() + _mapping_string_bytes(target.extensions)
        target_tags = target.tags
        if target_tags is not None:
            total += _target_tags_bytes(target_tags)
    tags = data.tags
    if tags is not None:
        total += _tags_bytes(tags)
    plural = data.plural
    if plural is not None:
        total += plural.__sizeof__() + _string_bytes(plural.variant)
        total += plural.extensions.__sizeof__() + _mapping_string_bytes(plural.extensions)
    total += data.comments.__sizeof__()
    for comment in data.comments:
        total += comment.__sizeof__()
        total += _string_bytes(comment.context, comment.timestamp, comment.context_key)
        total += comment.extensions.__sizeof__() + _mapping_string_bytes(comment.extensions)
    for context in (data.previous_context, data.next_context):
        if context is not None:
            total += context.__sizeof__()
            total += _string_bytes(context.unit_id, context.source, context.target)
            total += context.extensions.__sizeof__() + _mapping_string_bytes(context.extensions)
    return total if total >= 1 else 1


def _tags_bytes(tags: Tags) -> int:
    return (
        tags.__sizeof__()
        + _tie_map_bytes(tags.source_tag_map)
        + _tie_map_bytes(tags.target_tag_map)
        + _parts_bytes(tags.source_parts)
        + _parts_bytes(tags.target_parts)
    )


def _target_tags_bytes(tags: TargetTags) -> int:
    return tags.__sizeof__() + _tie_map_bytes(tags.tag_map) + _parts_bytes(tags.parts)


def _tie_map_bytes(tag_map: dict[str, TieData]) -> int:
    total = tag_map.__sizeof__()
    for key, tie in tag_map.items():
        total += tie.__sizeof__()
        total += _string_bytes(
            key, tie.id, tie.attribute_data, tie.pair_id, tie.original_name, tie.original_text
        )
        total += tie.attributes.__sizeof__() + _mapping_string_bytes(tie.attributes)
    return total


def _parts_bytes(parts: list[SegmentPart]) -> int:
    total = parts.__sizeof__()
    for part in parts:
        total += part.__sizeof__()
        if isinstance(part, TextPart):
            total += _string_bytes(part.value)
        elif isinstance(part, CodePart):
            total += _string_bytes(part.ref)
        else:
            raise TypeError(
                "vemra.data.structure.TextPart or vemra.data.structure.CodePart object expected;"
                " got " + type(part).__name__
            )
    return total


def _mapping_string_bytes(values: dict[str, str]) -> int:
    total = 0
    for key, value in values.items():
        text: object = value
        if not isinstance(text, str):
            raise TypeError("str object expected; got " + type(text).__name__)
        total += _string_bytes(key, value)
    return total


def _string_bytes(*values: str | None) -> int:
    total = 0
    for value in values:
        if value is None:
            continue
        if not isinstance(value, str):
            raise TypeError("str or None object expected; got " + type(value).__name__)
        total += value.__sizeof__()
    return total
