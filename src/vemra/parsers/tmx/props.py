"""The metadata of a TMX `tu`: its usage attributes, its `prop` children and its notes.

`TmxProps.parse_all` reads everything in one walk over the unit's children; the other public
methods give single pieces of the same result. Prop types are compared in lower case and taken
in their short form ("x-previous-source") as well as in the long one that our TMX writer
produces ("x-previous-source-text"); every prop that is not ours is kept as a "property."
extension, so that a round trip through the writer keeps it.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Final

from lxml import etree

from vemra._accelerators import STATUS_CODE
from vemra.data.structure import AdjacentContext, Comment, Meta, Origin, TranslationStatus
from vemra.parsers.tmx.xml_utils import element_children, local_name

__all__ = ["ParsedTmxProps", "TmxProps"]

# What each prop type feeds. The status props are recognised by their shape instead (see
# `TmxProps.is_status_prop`), before this table is consulted.
_PROJECT: Final = 1
_SYSTEM: Final = 2
_DOMAIN: Final = 3
_CONTEXT_KEY: Final = 4
_NOTE: Final = 5
_PREVIOUS_ID: Final = 6
_PREVIOUS_SOURCE: Final = 7
_PREVIOUS_TARGET: Final = 8
_NEXT_ID: Final = 9
_NEXT_SOURCE: Final = 10
_NEXT_TARGET: Final = 11

_PROP_RULES: Final[dict[str, int]] = {
    "x-project": _PROJECT,
    "x-system": _SYSTEM,
    "x-domain": _DOMAIN,
    "x-context": _CONTEXT_KEY,
    "x-key": _CONTEXT_KEY,
    "note": _NOTE,
    "x-note": _NOTE,
    "comment": _NOTE,
    "x-comment": _NOTE,
    "x-previous-id": _PREVIOUS_ID,
    "x-previous-source": _PREVIOUS_SOURCE,
    "x-previous-source-text": _PREVIOUS_SOURCE,
    "x-previous-target": _PREVIOUS_TARGET,
    "x-previous-target-text": _PREVIOUS_TARGET,
    "x-next-id": _NEXT_ID,
    "x-next-source": _NEXT_SOURCE,
    "x-next-source-text": _NEXT_SOURCE,
    "x-next-target": _NEXT_TARGET,
    "x-next-target-text": _NEXT_TARGET,
}

_KNOWN_PROPS: Final[frozenset[str]] = frozenset({"status", "x-status", *_PROP_RULES})

# Codes of the status-word classifier, by code.
_STATUS_BY_CODE: Final[tuple[TranslationStatus, ...]] = (
    TranslationStatus.UNKNOWN,
    TranslationStatus.APPROVED,
    TranslationStatus.REVIEWED,
    TranslationStatus.TRANSLATED,
    TranslationStatus.NEW,
    TranslationStatus.DRAFT,
    TranslationStatus.REJECTED,
)

_EXTENSION_PREFIX: Final = "property."
_UNNAMED_PROP: Final = "unknown"


@dataclass(slots=True)
class ParsedTmxProps:
    """Everything a `tu` carries besides its texts, as the fields of a unit take it."""

    meta: Meta
    comments: list[Comment]
    previous_context: AdjacentContext | None
    next_context: AdjacentContext | None
    status: TranslationStatus
    extensions: dict[str, str]

    # Written out so that it compiles to native code and checks every field's type.
    def __init__(
        self,
        meta: Meta,
        comments: list[Comment],
        previous_context: AdjacentContext | None,
        next_context: AdjacentContext | None,
        status: TranslationStatus,
        extensions: dict[str, str],
    ) -> None:
        self.meta = meta
        self.comments = comments
        self.previous_context = previous_context
        self.next_context = next_context
        self.status = status
        self.extensions = extensions


class TmxProps:
    """Reads the attributes, props and notes of TMX units; holds nothing between calls."""

    _known_props: frozenset[str]

    def __init__(self) -> None:
        self._known_props = _KNOWN_PROPS

    def parse_all(self, element: etree._Element) -> ParsedTmxProps:
        """The whole metadata of a `tu`, from one walk over its children."""
        attrs = _attributes(element)
        changedate: str | None = attrs.get("changedate")
        creation_id = _attribute_text(attrs, "creationid")
        project = ""
        system = ""
        context_key = ""
        comments: list[Comment] = []
        words: list[str] = []
        extensions: dict[str, str] = {}
        slots: list[str | None] | None = None
        found = False
        known = self._known_props
        for child in element:
            name = local_name(child.tag)
            if name == "note":
                note = _text(child)
                if note:
                    comments.append(Comment(note.strip(), changedate))
                    found = True
            elif name == "prop":
                found = True
                prop_type = _prop_type(child)
                value = _text(child)
                if self.is_status_prop(prop_type):
                    words.append(value.strip().lower())
                    continue
                rule = _PROP_RULES.get(prop_type, 0)
                if rule == 0:
                    if prop_type not in known:
                        extensions[_property_key(prop_type)] = value
                elif rule == _PROJECT:
                    project = value
                elif rule == _SYSTEM:
                    system = value
                elif rule == _DOMAIN:
                    extensions["domain"] = value
                elif rule == _CONTEXT_KEY:
                    context_key = value
                elif rule == _NOTE:
                    comments.append(Comment(value.strip(), changedate))
                else:
                    if slots is None:
                        slots = [None, None, None, None, None, None]
                    slots[rule - _PREVIOUS_ID] = value
        usage = _attribute_text(attrs, "usagecount")
        change_id = _attribute_text(attrs, "changeid")
        last_used: str | None = attrs.get("lastusagedate")
        created: str | None = attrs.get("creationdate")
        # Metadata is present when any meta field or meta extension would be set.
        if (
            not found
            and not creation_id
            and not usage
            and not change_id
            and last_used is None
            and created is None
            and changedate is None
        ):
            return ParsedTmxProps(Meta(), [], None, None, TranslationStatus.UNKNOWN, {})
        _complete_comments(comments, changedate, project, system, creation_id, context_key)
        meta = _meta(usage, change_id, last_used, created, changedate)
        previous_context: AdjacentContext | None = None
        next_context: AdjacentContext | None = None
        if slots is not None:
            previous_context = _context(slots[0], slots[1], slots[2])
            next_context = _context(slots[3], slots[4], slots[5])
        status = self.status_from_values(words) if words else TranslationStatus.UNKNOWN
        return ParsedTmxProps(meta, comments, previous_context, next_context, status, extensions)

    def parse_meta(self, element: etree._Element) -> Meta:
        """The usage and date metadata of a `tu`, from its attributes alone."""
        attrs = _attributes(element)
        usage = _attribute_text(attrs, "usagecount")
        change_id = _attribute_text(attrs, "changeid")
        last_used: str | None = attrs.get("lastusagedate")
        created: str | None = attrs.get("creationdate")
        updated: str | None = attrs.get("changedate")
        return _meta(usage, change_id, last_used, created, updated)

    def parse_comments(self, element: etree._Element) -> list[Comment]:
        """The notes and note-like props of a `tu`, with their origin, context key and time."""
        # The comments draw on most of the unit; one walk keeps them as `parse_all` has them.
        return self.parse_all(element).comments

    def parse_status(self, element: etree._Element) -> TranslationStatus:
        """The status that the last recognised word of the unit's status props names."""
        words: list[str] = []
        for child in element_children(element, "prop"):
            if self.is_status_prop(_prop_type(child)):
                words.append(_text(child).strip().lower())
        return self.status_from_values(words)

    def parse_adjacent_context(
        self, element: etree._Element
    ) -> tuple[AdjacentContext | None, AdjacentContext | None]:
        """The units before and after this one, as the x-previous and x-next props name them."""
        slots: list[str | None] = [None, None, None, None, None, None]
        for child in element_children(element, "prop"):
            prop_type = _prop_type(child)
            if self.is_status_prop(prop_type):
                continue
            rule = _PROP_RULES.get(prop_type, 0)
            if rule >= _PREVIOUS_ID:
                slots[rule - _PREVIOUS_ID] = _text(child)
        return (
            _context(slots[0], slots[1], slots[2]),
            _context(slots[3], slots[4], slots[5]),
        )

    def parse_meta_extensions(self, element: etree._Element) -> dict[str, str]:
        return self.parse_meta_extensions_from_attrs(element.attrib)

    def parse_meta_extensions_from_attrs(self, attrs: Any) -> dict[str, str]:
        """The change id and the usage count as written, each only when non-empty."""
        return _meta_extensions(
            _attribute_text(attrs, "changeid"), _attribute_text(attrs, "usagecount")
        )

    def parse_extensions(self, element: etree._Element) -> dict[str, str]:
        """The "property." entries of the unit's props that are not ours."""
        extensions: dict[str, str] = {}
        known = self._known_props
        for child in element_children(element, "prop"):
            prop_type = _prop_type(child)
            if self.is_status_prop(prop_type) or prop_type in _PROP_RULES:
                continue
            if prop_type not in known:
                extensions[_property_key(prop_type)] = _text(child)
        return extensions

    def is_status_prop(self, prop_type: str) -> bool:
        """Whether a (lower-cased) prop type carries a status word."""
        return (
            prop_type == "status"
            or prop_type == "x-status"
            or (prop_type.startswith("x-") and prop_type.endswith("-status"))
        )

    def _normalize_key(self, value: str) -> str:
        """The form of a prop type under which its value is kept: lower case, with spaces and
        hyphens as underscores, so that the writer's prop reads back under the same key."""
        return _normalized(value)

    def status_from_values(self, values: list[str]) -> TranslationStatus:
        """The status that the last recognised word names; unknown when none is recognised."""
        index = len(values) - 1
        while index >= 0:
            word: str = values[index]
            code = STATUS_CODE(word)
            if code != 0:
                return _STATUS_BY_CODE[code]
            index -= 1
        return TranslationStatus.UNKNOWN


# Shared with the TMX header reader (parsers/tmx/header.py).
def _normalized(value: str) -> str:
    return value.lower().replace(" ", "_").replace("-", "_")


def _property_key(prop_type: str) -> str:
    return _EXTENSION_PREFIX + (_normalized(prop_type) if prop_type else _UNNAMED_PROP)


def _attributes(element: Any) -> dict[Any, Any]:
    """The element's attributes, read at once: cheaper than a look-up in lxml for each."""
    attributes: dict[Any, Any] = dict(element.attrib.items())
    return attributes


def _attribute_text(attrs: Any, name: str) -> str:
    """An attribute's text, the empty string when it is absent."""
    value: str | None = attrs.get(name)
    return "" if value is None else value


# Shared with the TMX extractor (parsers/tmx/extraction.py).
def _text(element: Any) -> str:
    """The leading text of a prop or note, the empty string when it has none."""
    text: str | None = element.text
    return "" if text is None else text


# Shared with the TMX extractor (parsers/tmx/extraction.py).
def _prop_type(prop: Any) -> str:
    prop_type: str | None = prop.get("type")
    return "" if prop_type is None else prop_type.lower()


def _usage_count(raw: str) -> int | None:
    """The usage count when the text is a base-10 number, else None (the raw text stays in the
    metadata's extensions either way)."""
    if not raw.isdecimal():
        return None
    try:
        return int(raw)
    except ValueError:
        # Longer than the interpreter converts (its digit limit): no number, nothing lost.
        return None


def _meta_extensions(change_id: str, usage: str) -> dict[str, str]:
    extensions: dict[str, str] = {}
    if change_id:
        extensions["change_id"] = change_id
    if usage:
        extensions["usage_count_raw"] = usage
    return extensions


def _meta(
    usage: str, change_id: str, last_used: str | None, created: str | None, updated: str | None
) -> Meta:
    return Meta(
        _usage_count(usage),
        last_used,
        None,
        created if created else None,
        updated,
        extensions=_meta_extensions(change_id, usage),
    )


def _complete_comments(
    comments: list[Comment],
    changedate: str | None,
    project: str,
    system: str,
    creation_id: str,
    context_key: str,
) -> None:
    """Gives every comment the unit's one origin, its context key and its change date; a unit
    whose origin or key has no comment to go on gets an empty one."""
    if not comments and (project or system or creation_id or context_key):
        comments.append(Comment(""))
    if not comments:
        return
    origin: Origin | None = None
    if system or project or creation_id:
        origin = Origin(system or None, project or None, creation_id or None)
    key = context_key or None
    for comment in comments:
        comment.origin = origin
        comment.context_key = key
        if not comment.timestamp:
            comment.timestamp = changedate


def _context(unit_id: str | None, source: str | None, target: str | None) -> AdjacentContext | None:
    if not unit_id and not source and not target:
        return None
    return AdjacentContext(unit_id, source, target)
