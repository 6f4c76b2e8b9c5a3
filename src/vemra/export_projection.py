"""Pre-export projection: the first step of every writer.

Units come from extraction with their placeholders projected into tokens and codes; before a
writer sees a unit, those are turned back into text or made literal. The result is always a
one-pass document whose units are prepared one at a time as the writer reads them.
"""

from __future__ import annotations

from collections.abc import Iterable, Iterator
from typing import Any, Final, Protocol, TypeAlias, cast

from vemra.data.structure import HEADER_FIELDS, BaseStructure, Data, StreamingStructure
from vemra.parsers.projection import ExtractItem, _has_target_tags
from vemra.placeholders import literalize_data, resolve_data

__all__ = ["prepare_export_data", "prepare_export_document"]

Structure: TypeAlias = BaseStructure | StreamingStructure

_ITEM_TYPE: Final = "tuple[str, vemra.data.structure.Data]"


# Shared with the TMX writer (exporters/tmx.py).
class _Closable(Protocol):
    def close(self) -> object: ...


def prepare_export_document(
    document: Structure, *, resolve_placeholders: bool
) -> StreamingStructure:
    """A new one-pass document with the same header over the prepared units of `document`.

    Header values are the input's own objects, except `extensions`, copied one level deep.
    """
    source = _iter_items(document)
    header = {name: getattr(document, name) for name in HEADER_FIELDS}
    header["extensions"] = dict(document.extensions)
    items = _prepare_items(source, resolve_placeholders=resolve_placeholders)
    return StreamingStructure(items=items, **header)


def prepare_export_data(data: Data, *, resolve_placeholders: bool) -> Data:
    """`data` itself when it has no inline structure, else the engine's resolved or literal
    copy; `data` is never changed."""
    if data.tags is None and not _has_target_tags(data):
        return data
    if resolve_placeholders:
        return resolve_data(data)
    return literalize_data(data)


def _prepare_items(
    source_items: Iterable[Any], *, resolve_placeholders: bool
) -> Iterator[ExtractItem]:
    """The pairs of `source_items`, each unit prepared when the writer asks for it; the source
    is closed however the iteration ends."""
    source = iter(source_items)
    try:
        for item in source:
            pair: ExtractItem = item
            yield (pair[0], prepare_export_data(pair[1], resolve_placeholders=resolve_placeholders))
    finally:
        _close_iterator(source)


# Shared by the writers (exporters/json_i18n, json_i18n_regen, po, tmx, vemra, xliff).
def _iter_items(document: Structure) -> Iterable[Any]:
    """The (unit id, `Data`) pairs of a document: the items view of an in-memory document's
    data, or a one-pass document's own items, unchanged."""
    if isinstance(document, BaseStructure):
        return document.data.items()
    items: Iterable[Any] = document.items
    return items


# Shared with exporters/tmx.py and exporters/json_i18n_regen.py.
def _unit_item(item: object) -> ExtractItem:
    """The (unit id, unit) pair of one item read from a document, checked: item sources are
    open-ended, so a writer never trusts their shape. The TMX and JSON i18n writers import it."""
    if isinstance(item, tuple) and len(item) == 2:
        unit_id: object = item[0]
        unit: object = item[1]
        if isinstance(unit_id, str) and isinstance(unit, Data):
            return unit_id, unit
    raise TypeError(_ITEM_TYPE + " object expected; got " + type(item).__name__)


# Shared by every writer (exporters/*) and by data/targets.py and data/dict_projection.py.
def _close_iterator(items: object) -> None:
    """Closes an item source that can be closed, ignoring what its `close` returns; anything
    else is left as it is."""
    if hasattr(items, "close"):
        cast(_Closable, items).close()
