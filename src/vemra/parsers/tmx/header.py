"""A TMX `header` element read into `HeaderData`."""

from __future__ import annotations

from typing import Final

from lxml import etree

from vemra.parsers.tmx.models import HeaderData
from vemra.parsers.tmx.props import _normalized
from vemra.parsers.tmx.xml_utils import element_children, local_name

__all__ = ["TmxHeaderParser"]

_UNKNOWN_ORIGIN: Final = "unknown_origin"
_ALL_LANGUAGES: Final = "*all*"
_PROPERTY_PREFIX: Final = "property."

# Header attributes kept as extension entries, in the order they are stored.
_ATTRIBUTE_KEYS: Final = (
    ("admin_locale", "adminlang"),
    ("data_type", "datatype"),
    ("segmentation", "segtype"),
    ("translation_memory_format", "o-tmf"),
)


class TmxHeaderParser:
    """Turns `header` elements into `HeaderData`; holds nothing between calls."""

    def __init__(self) -> None:
        pass

    def parse(self, element: etree._Element) -> HeaderData:
        """The header's origin, date and languages, its other attributes and its children as
        extensions; a missing or empty attribute falls back, it never fails."""
        tool = _attribute(element, "creationtool") or _UNKNOWN_ORIGIN
        version = _attribute(element, "creationtoolversion")
        origin = (tool + " " + version).strip()
        timestamp = _attribute(element, "creationdate")
        extensions: dict[str, str] = {"input_format": "tmx"}
        for key, name in _ATTRIBUTE_KEYS:
            self._add_if_present(extensions, key, element.get(name))
        self._add_if_present(extensions, "tool_name", tool)
        self._add_if_present(extensions, "tool_version", version)
        srclang = _attribute(element, "srclang")
        if srclang == _ALL_LANGUAGES:
            srclang = ""
        tgtlang = _attribute(element, "tgtlang")
        for child in element_children(element):
            tag: object = child.tag
            if not isinstance(tag, str):
                # Comments and processing instructions carry no header entry.
                continue
            name = local_name(tag)
            text: str | None = child.text
            if name == "prop":
                prop_type: str | None = child.get("type")
                key = self._normalize_key(prop_type or "unknown")
                extensions[_PROPERTY_PREFIX + key] = "" if text is None else text
            elif text:
                extensions[_PROPERTY_PREFIX + self._normalize_key(name)] = text
        return HeaderData(origin, timestamp, srclang, tgtlang, extensions)

    def _add_if_present(self, extensions: dict[str, str], key: str, value: str | None) -> None:
        """Stores a non-empty `value` under `key`."""
        if value:
            extensions[key] = value

    def _normalize_key(self, value: str) -> str:
        """Lower case with spaces and hyphens as underscores: Client Name is client_name."""
        return _normalized(value)


def _attribute(element: etree._Element, name: str) -> str:
    """The attribute's text, the empty string when it is missing."""
    value: str | None = element.get(name)
    return "" if value is None else value
