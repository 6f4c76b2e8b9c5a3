"""Tag and placeholder projection of extracted units: the last step of every reader.

A unit first has its placeholders projected into placeholder codes by the native engine (a new
unit), then every text with inline structure is rebuilt as a segment and rendered as markup of
the requested tag syntax, in place. Rendering leaves the legacy parts and tag maps as they
were: they go on describing the unrendered text.
"""

from __future__ import annotations

import copy
from collections.abc import Iterable, Iterator
from typing import Any, Protocol, TypeAlias, cast

from vemra.core.checks import text as _text
from vemra.data.structure import Data, SegmentPart, TargetData
from vemra.data.tag_types import TieData
from vemra.placeholders import PlaceholderSyntax, _project_data_or_keep, _syntaxes_read_alike
from vemra.types.content import (
    TagSyntax,
    UnsupportedTagPolicy,
    _ProjectionOptions,
    legacy_parts_match_text,
    render_segment,
    segment_from_legacy,
)

__all__ = ["ExtractItem", "project_data", "project_items"]

ExtractItem: TypeAlias = tuple[str, Data]


class _Closable(Protocol):
    def close(self) -> object: ...


def project_items(
    items: Iterable[ExtractItem],
    *,
    include_tags: bool,
    tag_syntax: TagSyntax,
    native_syntax: TagSyntax,
    unsupported_tags: UnsupportedTagPolicy,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Iterable[PlaceholderSyntax | str] | None = None,
) -> Iterator[ExtractItem]:
    """The pairs of `items` in order, each unit projected as the options ask.

    Nothing is read before the first pair is asked for, and nothing ahead of the pair asked
    for. However the generator ends, the source is closed when it can be.
    """
    source = iter(items)
    try:
        if not include_tags and not runtime_placeholders and not inline_placeholders:
            # Nothing to do to any unit: the reader's own objects go through, unlooked-at.
            yield from source
            return
        for item in source:
            pair: ExtractItem = item
            projected = _project_unit(
                pair[1],
                include_tags=include_tags,
                tag_syntax=tag_syntax,
                native_syntax=native_syntax,
                unsupported_tags=unsupported_tags,
                runtime_placeholders=runtime_placeholders,
                inline_placeholders=inline_placeholders,
                placeholder_syntaxes=placeholder_syntaxes,
            )
            yield (pair[0], projected)
    finally:
        if hasattr(source, "close"):
            cast(_Closable, source).close()


def _project_unit(
    data: Data,
    *,
    include_tags: bool,
    tag_syntax: TagSyntax,
    native_syntax: TagSyntax,
    unsupported_tags: UnsupportedTagPolicy,
    runtime_placeholders: bool,
    inline_placeholders: bool,
    placeholder_syntaxes: Iterable[PlaceholderSyntax | str] | None,
) -> Data:
    """One unit of `project_items`, projected (`data` itself when nothing changes it)."""
    filled, code_only = _with_code_only_texts(data)
    projected = _project_placeholders(
        filled,
        runtime_placeholders=runtime_placeholders,
        inline_placeholders=inline_placeholders,
        placeholder_syntaxes=placeholder_syntaxes,
    )
    _render_tags(projected, include_tags, tag_syntax, native_syntax, unsupported_tags)
    _restore_empty_texts(projected, code_only)
    return projected


def _render_tags(
    projected: Data,
    include_tags: bool,
    tag_syntax: TagSyntax,
    native_syntax: TagSyntax,
    unsupported_tags: UnsupportedTagPolicy,
) -> None:
    """The tag step of `project_items`: the texts of a unit with inline structure rendered."""
    if include_tags and (projected.tags is not None or _has_target_tags(projected)):
        _project_data_in_place(
            projected,
            tag_syntax=tag_syntax,
            native_syntax=native_syntax,
            unsupported_tags=unsupported_tags,
        )


# Shared with the importers and the TMX reader, whose units can come from the native reader
# with their placeholders projected.
def _projects_while_reading(projection: _ProjectionOptions) -> bool:
    """Whether a native read is to project the placeholders of its units as it reads them, so
    that each unit is made once: there are placeholders to project, and the syntaxes read the
    same for every unit. What is left of the projection then runs on the units read
    (`_finish_reader_projection`, `_finish_reader_items`)."""
    wanted = projection.runtime_placeholders or projection.inline_placeholders
    return wanted and _syntaxes_read_alike(projection.placeholder_syntaxes)


# Shared with the importers, whose PO, TMX and XLIFF units come from the reader with their
# placeholders projected.
def _finish_reader_projection(
    data: dict[str, Data],
    pending: set[str] | None,
    options: _ProjectionOptions,
    native_syntax: TagSyntax,
) -> None:
    """Finishes in place, in order, the projection of units whose placeholders were projected
    as they were read, so that each ends as `project_items` leaves it (`_finish_read_unit`)."""
    if pending is None and not options.include_tags:
        return
    for unit_id, unit in data.items():
        projected = _finish_read_unit(unit_id, unit, pending, options, native_syntax)
        if projected is not unit:
            data[unit_id] = projected


def _finish_reader_items(
    items: list[ExtractItem],
    pending: set[str] | None,
    options: _ProjectionOptions,
    native_syntax: TagSyntax,
) -> None:
    """`_finish_reader_projection` over a batch of (unit id, unit) pairs, in place."""
    if pending is None and not options.include_tags:
        return
    for index, pair in enumerate(items):
        item: ExtractItem = pair
        projected = _finish_read_unit(item[0], item[1], pending, options, native_syntax)
        if projected is not item[1]:
            items[index] = (item[0], projected)


# Shared with the TMX reader and the streaming PO import, which finish units one at a time.
def _finish_read_unit(
    unit_id: str,
    unit: Data,
    pending: set[str] | None,
    options: _ProjectionOptions,
    native_syntax: TagSyntax,
) -> Data:
    """A unit whose placeholders were projected as it was read, as `project_items` leaves it:
    under an id of `pending` it is still as read (its projection failed there) and is
    projected whole, meeting its error here; otherwise only its tags are rendered, when asked
    for. A unit that projected as read had no target made only of inline codes (the reader's
    projection refuses those), so filling and restoring empty texts changes nothing."""
    if pending is not None and unit_id in pending:
        return _project_unit(unit, native_syntax=native_syntax, **options.keywords())
    _render_tags(
        unit, options.include_tags, options.tag_syntax, native_syntax, options.unsupported_tags
    )
    return unit


# Made by the TMX reader for its parallel pass, whose threads finish them.
class _UnfinishedItem:
    """A unit read whose projection is still to be done, in order with the units read
    finished: whole, or, when its placeholders were projected as it was read (`as_read`), only
    its tags, as `_finish_read_unit` finishes it."""

    unit_id: str
    data: Data
    as_read: bool

    def __init__(self, unit_id: str, data: Data, as_read: bool) -> None:
        self.unit_id = unit_id
        self.data = data
        self.as_read = as_read

    def finish(self, options: _ProjectionOptions, native_syntax: TagSyntax) -> ExtractItem:
        """The projected item, as `project_items` leaves it."""
        unit_id = self.unit_id
        if self.as_read:
            return (unit_id, _finish_read_unit(unit_id, self.data, None, options, native_syntax))
        return (
            unit_id,
            _project_unit(self.data, native_syntax=native_syntax, **options.keywords()),
        )


# Shared by the importers and the parallel TMX reader, which carry the options as one value.
def _project_items_with(
    items: Iterable[ExtractItem], options: _ProjectionOptions, native_syntax: TagSyntax
) -> Iterator[ExtractItem]:
    """`project_items` with the projection of one call, for units read as `native_syntax`."""
    return project_items(items, native_syntax=native_syntax, **options.keywords())


def project_data(
    data: Data,
    *,
    tag_syntax: TagSyntax,
    native_syntax: TagSyntax,
    unsupported_tags: UnsupportedTagPolicy,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Iterable[PlaceholderSyntax | str] | None = None,
) -> Data:
    """A projected copy of `data`, which itself is never changed."""
    filled, code_only = _with_code_only_texts(data)
    projected = _project_placeholders(
        filled,
        runtime_placeholders=runtime_placeholders,
        inline_placeholders=inline_placeholders,
        placeholder_syntaxes=placeholder_syntaxes,
    )
    if projected is filled:
        projected = copy.deepcopy(filled)
    _project_data_in_place(
        projected,
        tag_syntax=tag_syntax,
        native_syntax=native_syntax,
        unsupported_tags=unsupported_tags,
    )
    _restore_empty_texts(projected, code_only)
    return projected


def _with_code_only_texts(data: Data) -> tuple[Data, tuple[str, ...]]:
    """`data`, or a copy whose targets made only of inline codes have the empty text.

    A reader keeps no text for a target segment that is nothing but inline codes, yet keeps
    its codes; both steps then work on the empty text those codes stand in, so that the codes
    are projected and rendered like any other. Returns the locales so filled (none: `data`
    itself, untouched)."""
    locales: list[str] = []
    for locale, target in data.targets.items():
        tags = target.tags
        if target.text is not None or tags is None:
            continue
        if (tags.parts or tags.tag_map) and legacy_parts_match_text("", tags.parts, tags.tag_map):
            locales.append(locale)
    if not locales:
        return data, ()
    # Shallow copies down to the filled targets: the reader's unit stays as it came.
    unit = copy.copy(data)
    targets: dict[str, TargetData] = dict(data.targets)
    for locale in locales:
        target = copy.copy(targets[locale])
        target.text = ""
        targets[locale] = target
    unit.targets = targets
    return unit, tuple(locales)


def _restore_empty_texts(data: Data, locales: tuple[str, ...]) -> None:
    """Gives the targets filled by `_with_code_only_texts` back their missing text where the
    projection left them empty."""
    for locale in locales:
        target = data.targets.get(locale)
        if target is not None and target.text == "":
            target.text = None


def _project_placeholders(
    data: Data,
    *,
    runtime_placeholders: bool,
    inline_placeholders: bool,
    placeholder_syntaxes: Iterable[PlaceholderSyntax | str] | None,
) -> Data:
    """`data` itself when both placeholder kinds are off or the engine would change nothing,
    else the engine's new unit."""
    if not runtime_placeholders and not inline_placeholders:
        return data
    # The unit's gettext flags, kept as one string by the PO reader; the typed assignment
    # refuses anything but a str or None.
    flags: str | None = data.extensions.get("flags")
    gettext_flags = (flags,) if flags else None
    return _project_data_or_keep(
        data,
        runtime_placeholders=runtime_placeholders,
        inline_placeholders=inline_placeholders,
        syntaxes=placeholder_syntaxes,
        gettext_flags=gettext_flags,
    )


def _project_data_in_place(
    projected: Data,
    *,
    tag_syntax: TagSyntax,
    native_syntax: TagSyntax,
    unsupported_tags: UnsupportedTagPolicy,
) -> Data:
    """Rewrites every text of `projected` that has inline structure as rendered markup."""
    tags = projected.tags
    if tags is not None:
        projected.source = _render(
            projected.source,
            tags.source_parts,
            tags.source_tag_map,
            tag_syntax,
            native_syntax,
            unsupported_tags,
        )
        target = projected.target
        if target is not None:
            projected.target = _render(
                target,
                tags.target_parts,
                tags.target_tag_map,
                tag_syntax,
                native_syntax,
                unsupported_tags,
            )
    for target_data in projected.targets.values():
        text = target_data.text
        target_tags = target_data.tags
        if text is None or target_tags is None:
            continue
        target_data.text = _render(
            text,
            target_tags.parts,
            target_tags.tag_map,
            tag_syntax,
            native_syntax,
            unsupported_tags,
        )
    return projected


def _render(
    text: str,
    parts: list[SegmentPart],
    tag_map: dict[str, TieData],
    tag_syntax: TagSyntax,
    native_syntax: TagSyntax,
    unsupported_tags: UnsupportedTagPolicy,
) -> str:
    # No shortcut when the syntaxes agree: rendering is what escapes the text parts.
    segment = segment_from_legacy(text, parts, tag_map, syntax=native_syntax)
    return render_segment(
        segment, tag_syntax, native_syntax=native_syntax, unsupported_tags=unsupported_tags
    )


# Shared with export_projection.py.
def _has_target_tags(data: Data) -> bool:
    """Whether any per-locale target of `data` has inline tags."""
    for target_data in data.targets.values():
        if target_data.tags is not None:
            return True
    return False


# Shared with the importers and the pre-export projection (export_projection.py), which reads
# back what the tag step rendered.
def _xliff_native_syntax(extensions: dict[str, Any]) -> TagSyntax:
    """The inline markup of the XLIFF version a document records (1.2 when none)."""
    version = _text(extensions["xliff_version"]) if "xliff_version" in extensions else "1.2"
    if version.startswith("2.1"):
        return TagSyntax.XLIFF_21
    if version.startswith("2"):
        return TagSyntax.XLIFF_20
    return TagSyntax.XLIFF_12


def _native_syntax_for_extensions(extensions: dict[str, Any]) -> TagSyntax:
    """The inline markup of the input format a document records; HTML for any other."""
    input_format = _text(extensions["input_format"]) if "input_format" in extensions else ""
    if input_format == "tmx":
        return TagSyntax.TMX_14
    if input_format == "xliff":
        return _xliff_native_syntax(extensions)
    if input_format == "idml":
        return TagSyntax.IDML
    if input_format == "docx":
        return TagSyntax.DOCX
    if input_format == "pptx":
        return TagSyntax.PPTX
    return TagSyntax.HTML
