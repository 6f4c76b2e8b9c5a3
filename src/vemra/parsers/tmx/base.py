"""What a TMX reader knows of its file besides the units: languages, locales and header.

`TmxParser` keeps the languages as the caller gave them or as the file declares them (the
caller's always win), their parsed forms, and the header's origin, date and extension entries.
It can fill them itself by a streaming scan of the `header` element and, where the header
leaves a language open, of the first units; the scan stops as soon as both languages are known.
"""

from __future__ import annotations

from typing import Any, Final

from lxml import etree

from vemra.core.logger import logger
from vemra.parsers.tmx.header import TmxHeaderParser
from vemra.parsers.tmx.xml_utils import clear_element, element_children, iterparse_safe, local_name

__all__ = ["TmxParser"]

XML_NAMESPACE: Final = "http://www.w3.org/XML/1998/namespace"
_XML_LANG: Final = "{" + XML_NAMESPACE + "}lang"
_SCAN_TAGS: Final = ("{*}header", "{*}tu")


class TmxParser:
    """Languages, locales and header of one TMX file, and the locale rules every unit uses."""

    filepath: str
    domain: str
    native_source: str
    native_target: str
    _requested_target_language: bool
    source_language: str | None
    source_locale: str | None
    target_language: str | None
    target_locale: str | None
    target_locales: tuple[str, ...]
    target_languages: tuple[str, ...]
    export_origin: str
    export_timestamp: str
    extensions: dict[str, Any]
    header_parser: TmxHeaderParser
    _parse_header: bool
    _header_initialized: bool
    native_source_base: str
    native_target_base: str
    _lang_base_cache: dict[str, str]
    _locale_cache: dict[str, str]

    def __init__(
        self,
        tmx_file_path: str,
        source_language: str | None = None,
        target_language: str | None = None,
        domain: str | None = None,
        parse_header: bool = True,
    ) -> None:
        self.filepath = tmx_file_path
        self.domain = domain or ""
        self.native_source = source_language or ""
        self.native_target = target_language or ""
        self._requested_target_language = target_language is not None
        self.source_language = None
        self.source_locale = None
        self.target_language = None
        self.target_locale = None
        self.target_locales = ()
        self.target_languages = ()
        self.export_origin = ""
        self.export_timestamp = ""
        self.extensions = {}
        self.header_parser = TmxHeaderParser()
        self._parse_header = parse_header
        self._header_initialized = not parse_header
        if not parse_header:
            self._validate_and_set_languages()
        self.native_source_base = self._base_lang(self.native_source)
        self.native_target_base = self._base_lang(self.native_target)
        self._lang_base_cache = {}
        self._locale_cache = {}

    def _initialize_from_file(self) -> None:
        """Reads the header, and units while a language is still open, then stops."""
        if self._header_initialized:
            return
        with open(self.filepath, "rb") as stream:
            for _event, element in iterparse_safe(stream, ("end",), tag=_SCAN_TAGS):
                name = local_name(element.tag)
                if name == "header":
                    self.initialize_from_header_element(element)
                elif name == "tu":
                    self.initialize_from_tu_element(element)
                else:
                    continue
                clear_element(element)
                if self.native_source and self.native_target:
                    return

    def initialize_from_header_element(self, element: etree._Element) -> None:
        """Merges a `header` into the state; a header language only fills a missing one."""
        if self._header_initialized:
            return
        header = self.header_parser.parse(element)
        self.export_origin = header.origin
        self.export_timestamp = header.timestamp
        self.extensions.update(header.extensions)
        if self.native_source:
            if header.srclang and not self._compare_base_lang(self.native_source, header.srclang):
                logger.warning(
                    "Provided source '"
                    + self.native_source
                    + "' mismatches header '"
                    + header.srclang
                    + "'"
                )
        else:
            self.native_source = header.srclang
        if self.native_target:
            if header.tgtlang and not self._compare_base_lang(self.native_target, header.tgtlang):
                logger.warning(
                    "Provided target '"
                    + self.native_target
                    + "' mismatches header '"
                    + header.tgtlang
                    + "'"
                )
        else:
            self.native_target = header.tgtlang
        if self.native_source and self.native_target:
            self._finalize_header_initialization()

    def initialize_from_tu_element(self, element: etree._Element) -> None:
        """Fills the languages still missing from the variants of a unit."""
        if self._header_initialized:
            return
        self._initialize_missing_languages_from_tu(element)
        if self.native_source and self.native_target:
            self._finalize_header_initialization()

    def _finalize_header_initialization(self) -> None:
        self._header_initialized = True
        self._validate_and_set_languages()
        self.native_source_base = self._base_lang(self.native_source)
        self.native_target_base = self._base_lang(self.native_target)
        self._lang_base_cache.clear()
        self._locale_cache.clear()

    def _compare_base_lang(self, lang1: str, lang2: str) -> bool:
        """Whether two languages share their base language; never for an empty one."""
        if not lang1 or not lang2:
            return False
        return self._base_lang(lang1) == self._base_lang(lang2)

    def _base_lang(self, lang: str) -> str:
        """The primary language in lower case: pt_BR is pt."""
        return lang.replace("_", "-").split("-", 1)[0].lower()

    def _cached_base_lang(self, lang: str) -> str:
        cache = self._lang_base_cache
        found = cache.get(lang)
        if found is not None:
            return found
        base = self._base_lang(lang)
        cache[lang] = base
        return base

    def _initialize_missing_languages_from_tu(self, element: etree._Element) -> None:
        languages: list[str] = []
        for child in element_children(element, "tuv"):
            language = self._get_xml_lang(child)
            if language:
                languages.append(language)
        if not self.native_source and languages:
            self.native_source = languages[0]
        if not self.native_target:
            for language in languages:
                if not self._compare_base_lang(language, self.native_source):
                    self.native_target = language
                    break

    def _validate_and_set_languages(self) -> None:
        """The parsed forms of the raw languages that are known; an unknown one keeps its
        parsed fields as they were."""
        if self.native_source:
            self.source_language, self.source_locale = self._parse_locale_string(self.native_source)
        if self.native_target:
            language, locale = self._parse_locale_string(self.native_target)
            self.target_language = language
            self.target_locale = locale
            self.target_locales = (locale,)
            self.target_languages = (language,)

    def _parse_locale_string(self, lang_string: str) -> tuple[str, str]:
        """(primary language in lower case, canonical locale): zh_hant_tw is zh, zh-Hant-TW."""
        if not lang_string:
            raise ValueError("Cannot parse empty language string")
        return _parsed_locale(lang_string)

    def _canonical_locale(self, lang_string: str) -> str:
        cache = self._locale_cache
        found = cache.get(lang_string)
        if found is not None:
            return found
        locale = self._parse_locale_string(lang_string)[1]
        cache[lang_string] = locale
        return locale

    def _canonicalize_subtag(self, subtag: str) -> str:
        """Regions upper case, scripts title case; anything else as written."""
        return _canonical_subtag(subtag)

    def _get_xml_lang(self, element: etree._Element) -> str:
        """The variant's `xml:lang`, else its plain `lang`, else the empty string."""
        language: str | None = element.get(_XML_LANG)
        if language:
            return language
        plain: str | None = element.get("lang")
        return plain if plain else ""


# Also the regeneration's (exporters/regen.py): it looks a variant's translation up under the
# locale this reader keyed it by.
def _parsed_locale(lang_string: str) -> tuple[str, str]:
    """(primary language in lower case, canonical locale) of a non-empty language string."""
    pieces = lang_string.replace("_", "-").split("-")
    language = pieces[0].lower()
    locale_pieces = [language]
    for piece in pieces[1:]:
        locale_pieces.append(_canonical_subtag(piece))
    return language, "-".join(locale_pieces)


def _canonical_subtag(subtag: str) -> str:
    if len(subtag) == 2 and subtag.isalpha():
        return subtag.upper()
    if len(subtag) == 4 and subtag.isalpha():
        return subtag[0].upper() + subtag[1:].lower()
    return subtag
