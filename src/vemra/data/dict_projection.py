"""Flat dictionary rows of documents and files: one row per unit and target locale.

A row holds only the keys the caller asked for, every value a string. In the raw string mode
the source and target carry the unit's inline codes written back as markup of the format the
document was read from. Those raw strings rebuild the markup from the codes as they were read;
they are not validated as markup of that format, so they are exactly as trustworthy as the
file they came from.

The row generators test their arguments when called and do nothing else until the first row is
asked for; the document's item iterator is closed however the walk ends.
"""

from __future__ import annotations

import importlib
import os
from collections.abc import Iterable, Iterator, Mapping, Sequence
from typing import Any, Final, TypeAlias

from vemra.data.interchange_types import DictField, StringMode, TranslationRow
from vemra.data.structure import (
    CodePart,
    Comment,
    Data,
    SegmentPart,
    StreamingStructure,
    TargetData,
    TargetTags,
    TextPart,
    TranslationStatus,
)
from vemra.data.tag_types import TieData
from vemra.data.targets import ExtractItem
from vemra.data.targets import _base_language as _base_language
from vemra.export_projection import _close_iterator
from vemra.types.content import (
    TagIntegrityError,
    _escape,
    _escape_quoted,
    _ProjectionOptions,
    legacy_parts_match_text,
)

__all__ = [
    "iter_file_rows",
    "iter_structure_rows",
    "normalize_fields",
    "normalize_string_mode",
]

StrPath: TypeAlias = str | os.PathLike[str]

# Looked up when a file is first opened, never when this module loads: the import pipeline
# sits above this module.
_DETECTION_MODULE: Final = "vemra.format_detection"
_IMPORTERS_MODULE: Final = "vemra.importers"

_STALE_PARTS: Final = "raw strings require current inline-code parts"
_DANGLING_CODE: Final = "raw string contains dangling inline code "
_UNSUPPORTED_FORMAT: Final = "Unsupported input format for dictionary projection: "

_HIDDEN_ATTRIBUTE_PREFIX: Final = "vemra.placeholder."
_NAMESPACE_MARKER: Final = "vemra:xml-namespaces\n"
_XML_NAMESPACE: Final = "http://www.w3.org/XML/1998/namespace"
_XLIFF_NAMESPACE_PREFIX: Final = "urn:oasis:names:tc:xliff:document:"

# Elements that enclose part of a segment, so that their codes are written as separate start
# and end tags around what lies between them.
_TMX_CONTAINERS: Final = frozenset({"hi", "sub"})
_XLIFF_CONTAINERS: Final = frozenset({"g", "mrk", "pc", "sub"})
_OTHER_CONTAINERS: Final = frozenset({"g", "hi", "mrk", "pc", "sub"})
# XLIFF's own inline codes, which stand for markup rather than enclose text.
_XLIFF_INLINE_CODES: Final = frozenset(
    {"bpt", "bx", "cp", "ec", "em", "ept", "ex", "it", "ph", "sc", "sm", "ut", "x"}
)

_SOURCE_LANGUAGE: Final = DictField.SOURCE_LANGUAGE
_TARGET_LANGUAGE: Final = DictField.TARGET_LANGUAGE
_SOURCE: Final = DictField.SOURCE
_TARGET: Final = DictField.TARGET
_DOMAIN: Final = DictField.DOMAIN
_UNIT_ID: Final = DictField.UNIT_ID
_SOURCE_LOCALE: Final = DictField.SOURCE_LOCALE
_TARGET_LOCALE: Final = DictField.TARGET_LOCALE
_STATUS: Final = DictField.STATUS
_RESOURCE: Final = DictField.RESOURCE
_UNKNOWN: Final = TranslationStatus.UNKNOWN
_RAW: Final = StringMode.RAW

# The plain string each field is stored under; rows never hold enumeration members as keys.
_FIELD_KEYS: Final[dict[DictField, str]] = {member: member.value for member in DictField}


# Normalisers


def normalize_fields(fields: Iterable[DictField | str]) -> tuple[DictField, ...]:
    """The requested fields as members, in the caller's order; a field named twice (by member
    or by value) is refused."""
    found: list[DictField] = []
    seen: set[str] = set()
    for element in fields:
        item: DictField | str = element
        member = item if isinstance(item, DictField) else DictField(item)
        key = _FIELD_KEYS[member]
        if key in seen:
            raise ValueError("duplicate dictionary field: " + key)
        seen.add(key)
        found.append(member)
    return tuple(found)


def normalize_string_mode(strings: str) -> StringMode:
    """A member as it is, a value string as its member."""
    if isinstance(strings, StringMode):
        return strings
    return StringMode(strings)


# Row generators


def iter_structure_rows(
    document: StreamingStructure,
    *,
    fields: tuple[DictField, ...],
    strings: StringMode,
    source_language: str = "",
    target_language: str = "",
    domain: str = "",
) -> Iterator[TranslationRow]:
    """The rows of a one-pass document: for each unit its legacy row, its per-locale rows and,
    for a unit without targets when no target language is asked for, a source-only row."""
    source_locale = document.source_locale
    resolved_source_language = _resolved_source_language(document, source_language)
    input_format: str = document.extensions.get("input_format", "")
    document_target_locale = document.target_locale
    legacy_locale = document_target_locale if document_target_locale else target_language
    items = iter(document.items)
    try:
        for item in items:
            pair: ExtractItem = item
            unit_id = pair[0]
            data = pair[1]
            has_legacy = data.target is not None
            if has_legacy and _matches_language(legacy_locale, target_language):
                yield _row(
                    fields,
                    strings,
                    input_format,
                    unit_id,
                    data,
                    None,
                    legacy_locale,
                    source_locale,
                    resolved_source_language,
                    target_language,
                    domain,
                )
            targets = data.targets
            for entry_locale, entry in targets.items():
                locale: str = entry_locale
                selected: TargetData = entry
                if not _matches_language(locale, target_language):
                    continue
                # The legacy row already stands for the document's own target locale.
                if has_legacy and locale == document_target_locale:
                    continue
                yield _row(
                    fields,
                    strings,
                    input_format,
                    unit_id,
                    data,
                    selected,
                    locale,
                    source_locale,
                    resolved_source_language,
                    target_language,
                    domain,
                )
            if not has_legacy and not targets and not target_language:
                yield _row(
                    fields,
                    strings,
                    input_format,
                    unit_id,
                    data,
                    None,
                    "",
                    source_locale,
                    resolved_source_language,
                    target_language,
                    domain,
                )
    finally:
        _close_iterator(items)


def iter_file_rows(
    filepath: StrPath,
    source_language: str,
    target_language: str,
    domain: str,
    fields: tuple[DictField, ...],
    strings: StringMode,
    *,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> Iterator[TranslationRow]:
    """The rows of any supported file, opened as a one-pass document at the first request."""
    document = _open_streaming_document(
        filepath,
        source_language,
        target_language,
        domain,
        runtime_placeholders=runtime_placeholders,
        inline_placeholders=inline_placeholders,
        placeholder_syntaxes=placeholder_syntaxes,
    )
    yield from iter_structure_rows(
        document,
        fields=fields,
        strings=strings,
        source_language=source_language,
        target_language=target_language,
        domain=domain,
    )


# How each detected format is opened: the opener's name and how the languages are passed.
_PLAIN: Final = 0
_TMX_LANGUAGES: Final = 1
_LOCALE_PAIR: Final = 2
_OPENERS: Final[dict[str, tuple[str, int]]] = {
    "vemra": ("stream_vemra", _PLAIN),
    "vemra_json": ("stream_vemra_json", _PLAIN),
    "tmx": ("stream_tmx", _TMX_LANGUAGES),
    "xliff": ("stream_xliff", _PLAIN),
    "csv": ("stream_csv", _LOCALE_PAIR),
    "xlsx": ("stream_xlsx", _LOCALE_PAIR),
    "docx": ("stream_docx", _LOCALE_PAIR),
    "pptx": ("stream_pptx", _LOCALE_PAIR),
    "html": ("stream_html", _LOCALE_PAIR),
    "po": ("stream_po", _LOCALE_PAIR),
    "json_i18n": ("stream_json_i18n", _LOCALE_PAIR),
    "idml": ("stream_idml", _LOCALE_PAIR),
}


def _open_streaming_document(
    filepath: StrPath,
    source_language: str,
    target_language: str,
    domain: str,
    *,
    runtime_placeholders: bool,
    inline_placeholders: bool,
    placeholder_syntaxes: Any,
) -> StreamingStructure:
    """The file as a one-pass document from the opener of its detected format, with its
    inline codes left in the units' tags, where raw rows find them."""
    detection = importlib.import_module(_DETECTION_MODULE)
    importers = importlib.import_module(_IMPORTERS_MODULE)
    path = str(filepath)
    detected: str = detection.detect_format(filepath)
    # No tag projection: the raw rows read the codes from the units' tags.
    options = _ProjectionOptions(
        runtime_placeholders=runtime_placeholders,
        inline_placeholders=inline_placeholders,
        placeholder_syntaxes=placeholder_syntaxes,
    ).keywords()
    opener_row = _OPENERS.get(str(detected))
    if opener_row is None:
        raise ValueError(_UNSUPPORTED_FORMAT + str(detected))
    opener_name, arguments = opener_row
    opener = getattr(importers, opener_name)
    opened: Any
    if arguments == _TMX_LANGUAGES:
        opened = opener(
            path,
            source_language=source_language if source_language else None,
            target_language=None,
            domain=domain if domain else None,
            **options,
        )
    elif arguments == _LOCALE_PAIR:
        target_locale = target_language if target_language else None
        opened = opener(path, source_language, target_locale, **options)
    else:
        opened = opener(path, **options)
    document: StreamingStructure = opened
    return document


def _resolved_source_language(document: StreamingStructure, requested: str) -> str:
    """The caller's language, else the document's own as stored, else its source locale's."""
    language = _base_language(requested)
    if language:
        return language
    stored = document.source_language
    if stored:
        return stored
    return _base_language(document.source_locale)


# One row


def _row(
    fields: tuple[DictField, ...],
    strings: StringMode,
    input_format: str,
    unit_id: str,
    data: Data,
    selected: TargetData | None,
    target_locale: str,
    source_locale: str,
    source_language: str,
    requested_target_language: str,
    explicit_domain: str,
) -> TranslationRow:
    source = data.source
    text = data.target if selected is None else selected.text
    target = "" if text is None else text
    if strings is _RAW:
        if _SOURCE in fields:
            source = _raw_source(data, input_format)
        if _TARGET in fields:
            target = _raw_target(data, selected, target, input_format)
    row: TranslationRow = {}
    for element in fields:
        field: DictField = element
        value: str
        if field is _SOURCE:
            value = source
        elif field is _TARGET:
            value = target
        elif field is _SOURCE_LANGUAGE:
            value = source_language
        elif field is _TARGET_LANGUAGE:
            value = _base_language(target_locale)
            if not value:
                value = _base_language(requested_target_language)
        elif field is _DOMAIN:
            value = _domain(data, explicit_domain)
        elif field is _UNIT_ID:
            value = unit_id
        elif field is _SOURCE_LOCALE:
            value = source_locale
        elif field is _TARGET_LOCALE:
            value = target_locale
        elif field is _STATUS:
            if selected is not None and selected.status is not _UNKNOWN:
                value = selected.status.value
            else:
                value = data.status.value
        elif field is _RESOURCE:
            resource: str = data.extensions.get("resource", "")
            value = resource
        else:
            value = _project(data, selected)
        row[_FIELD_KEYS[field]] = value
    return row


def _domain(data: Data, explicit_domain: str) -> str:
    """The caller's domain, else the unit's "domain" entry (even an empty one), else its
    "property.domain" entry."""
    if explicit_domain:
        return explicit_domain
    extensions = data.extensions
    fallback: str = extensions.get("property.domain", "")
    if "domain" in extensions:
        domain: str = extensions["domain"]
        return domain
    return fallback


def _project(data: Data, selected: TargetData | None) -> str:
    """The first project named on the selected target, its comments, the unit, the unit's
    comments; else empty."""
    if selected is not None:
        target_project: str | None = selected.extensions.get("project")
        if target_project:
            return target_project
        target_comment = _comment_project(selected.comments)
        if target_comment:
            return target_comment
    unit_project: str | None = data.extensions.get("project")
    if unit_project:
        return unit_project
    return _comment_project(data.comments)


def _comment_project(comments: list[Comment]) -> str:
    """The project of the first comment whose origin names one, else empty."""
    for comment in comments:
        origin = comment.origin
        if origin is not None:
            project = origin.project
            if project:
                return project
    return ""


# Locale comparison


def _normalize_locale(locale: str) -> str:
    return locale.replace("_", "-").lower()


def _matches_language(locale: str, requested: str) -> bool:
    """Whether a locale is one the request asks for: a request with a region only that region,
    a bare language also every region of it; no request matches everything."""
    if not requested:
        return True
    wanted = _normalize_locale(requested)
    if "-" in wanted:
        return _normalize_locale(locale) == wanted
    return _base_language(locale) == wanted


# Raw strings: inline codes written back as the markup they were read from


def _raw_source(data: Data, input_format: str) -> str:
    """The source with its codes as native markup, rebuilt as read and not validated as markup
    of that format; a source without codes as it is, unescaped."""
    tags = data.tags
    if tags is None or not tags.source_tag_map:
        return data.source
    return _render_native_fragment(
        data.source, tags.source_parts, tags.source_tag_map, input_format
    )


def _raw_target(data: Data, selected: TargetData | None, target: str, input_format: str) -> str:
    """The target with its codes as native markup, rebuilt as read and not validated: a
    per-locale target from its own tags only, the legacy target from the unit's target side."""
    if selected is not None:
        target_tags = selected.tags
        if target_tags is None or not target_tags.tag_map:
            return target
        return _render_target_fragment(target, target_tags, input_format)
    tags = data.tags
    if tags is None or not tags.target_tag_map:
        return target
    return _render_native_fragment(target, tags.target_parts, tags.target_tag_map, input_format)


def _render_target_fragment(text: str, tags: TargetTags, input_format: str) -> str:
    return _render_native_fragment(text, tags.parts, tags.tag_map, input_format)


def _render_native_fragment(
    text: str, parts: Sequence[SegmentPart], tag_map: Mapping[str, TieData], input_format: str
) -> str:
    """The text rebuilt from its parts, every code as native markup; parts that no longer spell
    the text (edited since, or with codes already rendered into it) are refused."""
    if len(parts) == 0 or not legacy_parts_match_text(text, parts, tag_map):
        raise TagIntegrityError(_STALE_PARTS)
    pieces: list[str] = []
    for element in parts:
        part: TextPart | CodePart = element
        if isinstance(part, TextPart):
            pieces.append(_escape(part.value))
            continue
        ref = part.ref
        code = tag_map.get(ref)
        if code is None:
            raise TagIntegrityError(_DANGLING_CODE + repr(ref))
        pieces.append(_render_native_code(code, input_format))
    return "".join(pieces)


def _render_native_code(code: TieData, input_format: str) -> str:
    name = code.original_name
    if not name:
        original = code.original_text
        if original is not None:
            return original
        raise TagIntegrityError("inline code " + repr(code.id) + " has no native tag name")
    namespaces = _xml_namespaces(code.attribute_data)
    kind = code.type.value
    structural = _is_structural_container(code, input_format, namespaces)
    if structural and kind.endswith(".close"):
        return "</" + name + ">"
    attributes = _render_attributes(code.attributes, namespaces)
    if structural:
        return "<" + name + attributes + ">"
    if input_format == "html":
        if kind.endswith(".close"):
            return "</" + name + ">"
        if kind.endswith(".open"):
            return "<" + name + attributes + ">"
    original_text = code.original_text
    if original_text is None:
        return "<" + name + attributes + "/>"
    return "<" + name + attributes + ">" + _escape(original_text) + "</" + name + ">"


def _is_structural_container(code: TieData, input_format: str, namespaces: dict[str, str]) -> bool:
    name = code.original_name
    if name is None:
        name = ""
    local = name.rsplit(":", 1)[-1]
    if input_format == "tmx":
        return local in _TMX_CONTAINERS
    if input_format != "xliff":
        return local in _OTHER_CONTAINERS
    if local in _XLIFF_CONTAINERS:
        return True
    kind = code.type.value
    if not kind.endswith(".open") and not kind.endswith(".close"):
        return False
    if ":" in name:
        # A paired element of a foreign vocabulary encloses text whatever its local name.
        uri = namespaces.get(name.split(":", 1)[0], "")
        if uri and not uri.startswith(_XLIFF_NAMESPACE_PREFIX):
            return True
    return local not in _XLIFF_INLINE_CODES


def _render_attributes(attributes: Mapping[str, Any], namespaces: dict[str, str]) -> str:
    pieces: list[str] = []
    for entry_name, entry_value in attributes.items():
        name: str = entry_name
        value: str = entry_value
        if name.startswith(_HIDDEN_ATTRIBUTE_PREFIX):
            continue
        pieces.append(" " + _attribute_name(name, namespaces) + '="' + _escape_quoted(value) + '"')
    return "".join(pieces)


def _attribute_name(name: str, namespaces: dict[str, str]) -> str:
    """A braced name under the first prefix declared for its namespace ("xml:" for the XML
    namespace), or its local name when none is; any other name as it is."""
    if not name.startswith("{"):
        return name
    close = name.find("}")
    if close < 0:
        return name
    uri = name[1:close]
    if uri == _XML_NAMESPACE:
        return "xml:" + name[name.rfind("}") + 1 :]
    local = name[close + 1 :]
    for entry_prefix, entry_uri in namespaces.items():
        prefix: str = entry_prefix
        declared: str = entry_uri
        if declared == uri:
            return prefix + ":" + local
    return local


def _xml_namespaces(attribute_data: str) -> dict[str, str]:
    """The prefix declarations a reader recorded for a code, later lines winning."""
    found: dict[str, str] = {}
    if not attribute_data.startswith(_NAMESPACE_MARKER):
        return found
    for line in attribute_data[len(_NAMESPACE_MARKER) :].splitlines():
        prefix, equals, uri = line.partition("=")
        if prefix and equals and uri:
            found[prefix] = uri
    return found
