"""The TMX regeneration engine: each translation unit's target variants replaced in place."""

from __future__ import annotations

from typing import Any, cast

from vemra.data.structure import CodePart, Data, SegmentPart
from vemra.data.tag_types import TieData
from vemra.exporters.regen._base import (
    Structure,
    _as_path,
    _replacement_for_unit,
    _target_key,
    _target_parts,
    _target_tag_map,
    _token,
    _UnitProvider,
)
from vemra.exporters.regen._xml_rewrite import (
    _XML_PREFIX,
    _iter_direct_children,
    _stream_xml_rewrite,
)
from vemra.exporters.tmx import _CONTAINER_NAMES, _fill_seg, _keeps_parts
from vemra.parsers.po.extraction import _PoIdIndex
from vemra.parsers.tmx.xml_utils import find_child, local_name
from vemra.tabular import normalize_language_header


def _regen_tmx(
    document: Structure,
    original_filepath: object,
    output_path: object,
    *,
    target_locale: str | None,
    resolve_placeholders: bool,
    cancellation: object,
) -> None:
    original = _as_path(original_filepath)
    output = _as_path(output_path)
    token = _token(cancellation)
    generated_index = 0
    document_target = document.target_locale
    # The canonical forms of the language attributes met so far (a file has few).
    normal: dict[str, str] = {}
    with (
        _UnitProvider(document, resolve_placeholders=resolve_placeholders) as provider,
        _PoIdIndex() as id_index,
    ):

        def rewrite_unit(tu: Any) -> None:
            nonlocal generated_index
            tuid: str | None = tu.get("tuid")
            if not tuid:
                # As the importers: an empty tuid is no id, and a repeat is numbered.
                tuid = "auto_" + str(generated_index)
                generated_index += 1
            unit_id = id_index.unique(tuid)
            source_locale = document.source_locale
            for tuv in _iter_direct_children(tu, "tuv"):
                variant = _xml_lang(tuv)
                if _same_locale_cached(variant, source_locale, normal):
                    continue
                if target_locale is not None:
                    if not _same_locale_cached(variant, target_locale, normal):
                        continue
                elif (
                    document_target
                    and variant
                    and not _same_locale_cached(variant, document_target, normal)
                ):
                    # A document imported for one locale holds only that locale's texts: other
                    # languages' variants are no targets of it.
                    continue
                lookup: str | None
                if target_locale:
                    lookup = target_locale
                elif variant:
                    lookup = variant
                else:
                    lookup = document.target_locale
                unit = provider.get(unit_id, lookup)
                key = _target_key(unit, lookup)
                replacement = _replacement_for_unit(unit, key)
                if replacement is None:
                    continue
                seg = find_child(tuv, "seg")
                if seg is None:
                    continue
                _replace_tmx_segment(seg, unit, replacement, key)

        _stream_xml_rewrite(
            original,
            output,
            record_name="tu",
            rewrite_record=rewrite_unit,
            cancellation=token,
        )


def _replace_tmx_segment(seg: Any, unit: Data | None, replacement: str, locale: str | None) -> None:
    """Writes the translation into a variant's `seg`. A segment that already reads as the
    translation stays as it stands, codes and all; otherwise its content is rebuilt as the TMX
    writer builds a segment: the codes of the target's parts where those still spell the text,
    else the text alone. The element keeps its attributes and tail."""
    parts = cast(list[SegmentPart], list(_target_parts(unit, locale)))
    tag_map = cast(dict[str, TieData], dict(_target_tag_map(unit, locale)))
    if _tmx_segment_reads_as(seg, replacement, parts, tag_map):
        return
    tail = seg.tail
    del seg[:]
    seg.text = None
    _fill_seg(seg, replacement, parts, tag_map)
    seg.tail = tail


def _tmx_segment_reads_as(
    seg: Any, text: str, parts: list[SegmentPart], tag_map: dict[str, TieData]
) -> bool:
    """Whether the TMX reader reads `seg` as `text` (with the codes of `parts`, in order, when
    they are what the writer would write): its text and the text of `hi` and `sub`, never the
    content of a code element, comments or processing instructions."""
    pieces: list[str] = []
    codes: list[str] = []
    _read_tmx_segment(seg, pieces, codes)
    if "".join(pieces) != text:
        return False
    if not _keeps_parts(text, parts, tag_map):
        return True
    written: list[str] = []
    for part in parts:
        if isinstance(part, CodePart):
            # Read as what it is: a value of another kind is the writer's to refuse.
            found: object = tag_map.get(part.ref)
            if isinstance(found, TieData):
                written.append(found.original_name or "")
    return written == codes


def _read_tmx_segment(element: Any, pieces: list[str], codes: list[str]) -> None:
    text = element.text
    if text is not None:
        pieces.append(text)
    for child in element:
        tag = child.tag
        if isinstance(tag, str):
            name = local_name(tag)
            codes.append(name)
            if name in _CONTAINER_NAMES:
                _read_tmx_segment(child, pieces, codes)
                codes.append(name)
        tail = child.tail
        if tail is not None:
            pieces.append(tail)


def _xml_lang(element: Any) -> str:
    value: str | None = element.get(_XML_PREFIX + "lang")
    if value:
        return value
    plain: str | None = element.get("lang")
    return plain if plain else ""


def _same_locale(left: str | None, right: str | None) -> bool:
    if left is None or right is None:
        return False
    normal_left = normalize_language_header(left)
    normal_right = normalize_language_header(right)
    return (normal_left if normal_left else left) == (normal_right if normal_right else right)


_MAX_CACHED_LOCALES = 1024


def _same_locale_cached(left: str | None, right: str | None, normal: dict[str, str]) -> bool:
    """`_same_locale`, each side's canonical form kept in `normal` (emptied when it has taken
    `_MAX_CACHED_LOCALES` texts)."""
    if left is None or right is None:
        return False
    return _canonical_locale(left, normal) == _canonical_locale(right, normal)


def _canonical_locale(value: str, normal: dict[str, str]) -> str:
    found = normal.get(value)
    if found is not None:
        return found
    canonical = normalize_language_header(value)
    result = canonical if canonical else value
    if len(normal) >= _MAX_CACHED_LOCALES:
        normal.clear()
    normal[value] = result
    return result
