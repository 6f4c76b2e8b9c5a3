"""TMX units projected in batches on a thread pool, in document order.

The calling thread reads, parses and batches the units; worker threads only run the tag and
placeholder projection of whole batches, and the results are taken back in submission order,
so the items are exactly those of the sequential projection. A small sample read ahead decides
whether the pool is worth its cost; at most `max_pending_batches` batches are out at a time,
each bounded in units and in estimated bytes.
"""

from __future__ import annotations

import itertools
import os
from collections import deque
from collections.abc import Iterable, Iterator
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Final, Protocol, TypeAlias, cast

from vemra.data.structure import CodePart, Data, SegmentPart, Tags, TargetTags, TextPart
from vemra.data.tag_types import TieData
from vemra.parsers.async_bridge import ClosingIterator
from vemra.parsers.projection import _project_items_with
from vemra.parsers.tmx.extraction import TmxExtractor
from vemra.parsers.tmx.models import TmxParseMode
from vemra.placeholders import PlaceholderSyntax
from vemra.types.content import TagSyntax, UnsupportedTagPolicy, _ProjectionOptions

# The pool is started by the first import that runs in parallel.
if TYPE_CHECKING:
    from concurrent.futures import Future, ThreadPoolExecutor

__all__ = ["ParallelExtractItem", "TmxParallelOptions", "extract_tmx_parallel"]

ParallelExtractItem: TypeAlias = tuple[str, Data]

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
    raw_items = extractor._extract()
    pending: deque[Future[list[ParallelExtractItem]]] = deque()
    executor: ThreadPoolExecutor | None = None
    try:
        workers = parallel_options.resolved_workers()
        if workers == 1 or parallel_options.max_pending_batches == 1:
            yield from _project_stream(raw_items, projection)
            return
        sampled = _sample_items(raw_items, parallel_options)
        ordered_items: Iterator[ParallelExtractItem] = itertools.chain(sampled, raw_items)
        if parallel_options.workers == 0 and not _sample_warrants_parallelism(sampled, projection):
            yield from _project_stream(ordered_items, projection)
            return
        del sampled
        from concurrent.futures import ThreadPoolExecutor

        executor = ThreadPoolExecutor(max_workers=workers, thread_name_prefix=_THREAD_NAME_PREFIX)
        limit = parallel_options.max_pending_batches
        for batch in _iter_batches(ordered_items, parallel_options):
            pending.append(executor.submit(_project_batch, batch, projection))
            # The worker owns the list from here on.
            batch = []
            if len(pending) >= limit:
                yield from pending.popleft().result()
        while pending:
            yield from pending.popleft().result()
    finally:
        try:
            _close_iterator(raw_items)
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


def _project_stream(
    items: Iterator[ParallelExtractItem], options: _ProjectionOptions
) -> Iterator[ParallelExtractItem]:
    return _project_items_with(items, options, TagSyntax.TMX_14)


def _project_batch(
    batch: list[ParallelExtractItem], options: _ProjectionOptions
) -> list[ParallelExtractItem]:
    """Runs on a worker: the projected items of one batch, in batch order."""
    return list(_project_stream(iter(batch), options))


def _sample_items(
    items: Iterator[ParallelExtractItem], options: TmxParallelOptions
) -> list[ParallelExtractItem]:
    """Up to 16 items (and up to one batch's units and bytes) read ahead of the pool."""
    limit = min(_AUTO_SAMPLE_UNITS, options.batch_units)
    sample: list[ParallelExtractItem] = []
    total = 0
    while len(sample) < limit and total < options.batch_bytes:
        item = next(items, None)
        if item is None:
            break
        sample.append(item)
        total += _estimated_item_bytes(item)
    return sample


def _sample_warrants_parallelism(
    sample: list[ParallelExtractItem], options: _ProjectionOptions
) -> bool:
    if not sample:
        return False
    work = 0
    for item in sample:
        work += _projection_work(item, options)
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


def _iter_batches(
    items: Iterable[ParallelExtractItem], options: TmxParallelOptions
) -> Iterator[list[ParallelExtractItem]]:
    """Non-empty batches of at most `batch_units` items; a batch of two or more stays within
    `batch_bytes`, and an item larger than that travels alone."""
    batch_units = options.batch_units
    batch_bytes = options.batch_bytes
    batch: list[ParallelExtractItem] = []
    retained_bytes = 0
    for item in items:
        item_bytes = _estimated_item_bytes(item)
        if batch and (len(batch) >= batch_units or retained_bytes + item_bytes > batch_bytes):
            yield batch
            batch = []
            retained_bytes = 0
        batch.append(item)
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


def _estimated_item_bytes(item: ParallelExtractItem) -> int:
    """The bytes one item holds, walked along the data model's own fields; at least 1."""
    unit_id, data = item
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
