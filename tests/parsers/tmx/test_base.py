from __future__ import annotations

import logging
from collections.abc import Iterator
from pathlib import Path
from typing import Any

import pytest
from lxml import etree

from vemra.core.logger import logger
from vemra.parsers.tmx.base import TmxParser


class Records(logging.Handler):
    def __init__(self) -> None:
        super().__init__(logging.DEBUG)
        self.messages: list[tuple[int, str]] = []

    def emit(self, record: logging.LogRecord) -> None:
        self.messages.append((record.levelno, record.getMessage()))


@pytest.fixture
def warnings() -> Iterator[list[tuple[int, str]]]:
    # The package logger does not propagate: listen on it directly.
    handler = Records()
    logger.addHandler(handler)
    try:
        yield handler.messages
    finally:
        logger.removeHandler(handler)


def tmx(header: str, *units: str) -> str:
    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n<tmx version="1.4">'
        f"{header}<body>{''.join(units)}</body></tmx>"
    )


def tu(*languages: str, attribute: str = "xml:lang") -> str:
    variants = "".join(f'<tuv {attribute}="{lang}"><seg>t</seg></tuv>' for lang in languages)
    return f"<tu>{variants}</tu>"


def write(tmp_path: Path, text: str) -> str:
    path = tmp_path / "file.tmx"
    path.write_text(text, encoding="utf-8")
    return str(path)


def element(xml: str) -> Any:
    return etree.fromstring(xml.encode(), etree.XMLParser(resolve_entities=False))


@pytest.mark.parametrize(
    ("text", "language", "locale"),
    [
        ("en_us", "en", "en-US"),
        ("EN-gb", "en", "en-GB"),
        ("zh-hant-tw", "zh", "zh-Hant-TW"),
        ("sr_LATN_rs", "sr", "sr-Latn-RS"),
        ("es-419", "es", "es-419"),
        ("de-CH-1996", "de", "de-CH-1996"),
        ("ca-es-valencia", "ca", "ca-ES-valencia"),
        ("tlh-Klingon", "tlh", "tlh-Klingon"),
        ("en--us", "en", "en--US"),
        ("*all*", "*all*", "*all*"),
        ("FR", "fr", "fr"),
    ],
)
def test_parse_locale_string(text: str, language: str, locale: str) -> None:
    parser = TmxParser("unused.tmx")
    assert parser._parse_locale_string(text) == (language, locale)
    assert parser._canonical_locale(text) == locale
    assert parser._locale_cache == {text: locale}


def test_empty_language_string() -> None:
    parser = TmxParser("unused.tmx")
    for method in (parser._parse_locale_string, parser._canonical_locale):
        with pytest.raises(ValueError, match="^Cannot parse empty language string$"):
            method("")
    assert parser._locale_cache == {}


@pytest.mark.parametrize(
    ("lang", "base"),
    [("pt_BR", "pt"), ("EN", "en"), ("*all*", "*all*"), ("", ""), ("zh-Hant-TW", "zh")],
)
def test_base_lang(lang: str, base: str) -> None:
    parser = TmxParser("unused.tmx")
    assert parser._base_lang(lang) == base
    assert parser._cached_base_lang(lang) == base
    assert parser._lang_base_cache == {lang: base}


@pytest.mark.parametrize(
    ("first", "second", "same"),
    [
        ("pt_BR", "PT-pt", True),
        ("de", "de-AT", True),
        ("de", "fr-FR", False),
        ("", "en", False),
        ("en", "", False),
        ("", "", False),
    ],
)
def test_compare_base_lang(first: str, second: str, same: bool) -> None:
    assert TmxParser("unused.tmx")._compare_base_lang(first, second) is same


@pytest.mark.parametrize(
    ("subtag", "expected"),
    [
        ("us", "US"),
        ("hant", "Hant"),
        ("LATN", "Latn"),
        ("419", "419"),
        ("1996", "1996"),
        ("valencia", "valencia"),
        ("Klingon", "Klingon"),
        ("u", "u"),
        ("a1", "a1"),
    ],
)
def test_canonicalize_subtag(subtag: str, expected: str) -> None:
    assert TmxParser("unused.tmx")._canonicalize_subtag(subtag) == expected


@pytest.mark.parametrize(
    ("xml", "language"),
    [
        ('<tuv xml:lang="de" lang="fr"/>', "de"),
        ('<tuv xml:lang="" lang="fr"/>', "fr"),
        ('<tuv lang="fr"/>', "fr"),
        ('<tuv lang=""/>', ""),
        ("<tuv/>", ""),
        ('<tuv xmlns:o="urn:o" o:lang="it"/>', ""),
    ],
)
def test_get_xml_lang(xml: str, language: str) -> None:
    assert TmxParser("unused.tmx")._get_xml_lang(element(xml)) == language


def test_constructor_defaults() -> None:
    parser = TmxParser("file.tmx", "", "", "")
    assert (parser.filepath, parser.domain, parser.native_source, parser.native_target) == (
        "file.tmx",
        "",
        "",
        "",
    )
    # An empty target is still a target the caller asked for.
    assert parser._requested_target_language is True
    assert TmxParser("file.tmx")._requested_target_language is False
    assert (parser.source_locale, parser.target_locale, parser.target_locales) == (None, None, ())
    assert parser._parse_header is True and parser._header_initialized is False
    assert parser.extensions == {} and parser.export_origin == "" and parser.export_timestamp == ""


def test_no_header_scan_final_from_start(tmp_path: Path) -> None:
    parser = TmxParser(str(tmp_path / "missing.tmx"), "en_us", None, "d", parse_header=False)
    assert parser._header_initialized is True
    assert (parser.source_language, parser.source_locale, parser.native_source_base) == (
        "en",
        "en-US",
        "en",
    )
    assert (parser.target_language, parser.target_locale, parser.target_locales) == (
        None,
        None,
        (),
    )
    # Final already: the missing file is never opened.
    parser._initialize_from_file()
    assert parser.domain == "d"


def test_no_header_scan_with_both_languages() -> None:
    parser = TmxParser("unused.tmx", "de_de", "FR-ch", parse_header=False)
    assert parser.target_locales == ("fr-CH",) and parser.target_languages == ("fr",)
    assert parser.native_target_base == "fr"


HEADER_EN_DE = '<header srclang="en-US" tgtlang="de-DE" creationtool="T" creationtoolversion="2" creationdate="20240101T000000Z"><prop type="x-a">1</prop></header>'

SCANS: list[tuple[str, str | None, str | None, str, list[str], dict[str, Any]]] = [
    (
        "caller languages with a header of the same base",
        "de",
        "fr",
        tmx('<header srclang="de-AT"/>', tu("de-AT", "fr")),
        [],
        {
            "native_source": "de",
            "native_target": "fr",
            "source_locale": "de",
            "target_locale": "fr",
            "_header_initialized": True,
        },
    ),
    (
        "caller source mismatching the header",
        "de",
        "it",
        tmx('<header srclang="fr-FR"/>'),
        ["Provided source 'de' mismatches header 'fr-FR'"],
        {"native_source": "de", "source_locale": "de", "_header_initialized": True},
    ),
    (
        "caller target mismatching the header",
        None,
        "it",
        tmx('<header srclang="en" tgtlang="de"/>'),
        ["Provided target 'it' mismatches header 'de'"],
        {"native_source": "en", "native_target": "it", "target_locales": ("it",)},
    ),
    (
        "both mismatching",
        "de",
        "it",
        tmx('<header srclang="fr" tgtlang="es"/>'),
        [
            "Provided source 'de' mismatches header 'fr'",
            "Provided target 'it' mismatches header 'es'",
        ],
        {"native_source": "de", "native_target": "it"},
    ),
    (
        "header languages, origin and extensions",
        None,
        None,
        tmx(HEADER_EN_DE, tu("en-US", "fr")),
        [],
        {
            "native_source": "en-US",
            "native_target": "de-DE",
            "source_language": "en",
            "source_locale": "en-US",
            "target_language": "de",
            "target_locale": "de-DE",
            "target_locales": ("de-DE",),
            "target_languages": ("de",),
            "export_origin": "T 2",
            "export_timestamp": "20240101T000000Z",
            "extensions": {
                "input_format": "tmx",
                "tool_name": "T",
                "tool_version": "2",
                "property.x_a": "1",
            },
            "native_source_base": "en",
            "native_target_base": "de",
        },
    ),
    (
        "all languages: both from the first unit",
        None,
        None,
        tmx('<header srclang="*all*"/>', tu("en-US", "en-GB", "fr"), tu("ja")),
        [],
        {
            "native_source": "en-US",
            "native_target": "fr",
            "source_locale": "en-US",
            "target_locale": "fr",
            "target_locales": ("fr",),
            "target_languages": ("fr",),
            "_header_initialized": True,
        },
    ),
    (
        "only one base language in the file: read to the end, left open",
        None,
        None,
        tmx("<header/>", tu("en-US", "en-GB"), tu("en-GB", "en-US"), tu("EN")),
        [],
        {
            "native_source": "en-US",
            "native_target": "",
            "source_locale": None,
            "target_locale": None,
            "target_locales": (),
            "_header_initialized": False,
        },
    ),
    (
        "the target from a later unit",
        None,
        None,
        tmx("<header/>", tu("en"), tu("en", "pt_BR")),
        [],
        {"native_source": "en", "native_target": "pt_BR", "target_locale": "pt-BR"},
    ),
    (
        "plain lang attributes",
        None,
        None,
        "<tmx><header/><body>" + tu("de", "fr", attribute="lang") + "</body></tmx>",
        [],
        {"native_source": "de", "native_target": "fr"},
    ),
    (
        "variants without languages supply nothing",
        None,
        None,
        tmx(
            "<header/>",
            '<tu><tuv><seg>a</seg></tuv><tuv xml:lang=""><seg>b</seg></tuv></tu>',
            tu("sv", "da"),
        ),
        [],
        {"native_source": "sv", "native_target": "da"},
    ),
    (
        "namespaced header and units",
        None,
        None,
        '<t:tmx xmlns:t="urn:t"><t:header srclang="en"/><t:body><t:tu><t:tuv xml:lang="en"><t:seg>a</t:seg></t:tuv><t:tuv xml:lang="nl"><t:seg>b</t:seg></t:tuv></t:tu></t:body></t:tmx>',
        [],
        {"native_source": "en", "native_target": "nl", "_header_initialized": True},
    ),
    (
        "no header and no languages",
        None,
        None,
        "<tmx><body><tu><tuv><seg>a</seg></tuv></tu></body></tmx>",
        [],
        {"native_source": "", "native_target": "", "_header_initialized": False},
    ),
    (
        "caller target only, empty header",
        None,
        "es",
        tmx("<header/>", tu("en", "es")),
        [],
        {
            "native_source": "en",
            "native_target": "es",
            "source_locale": "en",
            "target_locale": "es",
        },
    ),
]


@pytest.mark.parametrize(
    ("source", "target", "text", "expected_warnings", "fields"),
    [case[1:] for case in SCANS],
    ids=[case[0] for case in SCANS],
)
def test_header_scan(
    tmp_path: Path,
    warnings: list[tuple[int, str]],
    source: str | None,
    target: str | None,
    text: str,
    expected_warnings: list[str],
    fields: dict[str, Any],
) -> None:
    parser = TmxParser(write(tmp_path, text), source, target)
    parser._initialize_from_file()
    assert warnings == [(logging.WARNING, message) for message in expected_warnings]
    assert {name: getattr(parser, name) for name in fields} == fields
    if parser._header_initialized:
        assert parser._lang_base_cache == {} and parser._locale_cache == {}


def test_scan_stops_once_both_languages_are_known(tmp_path: Path) -> None:
    # Far after the first unit the file is not even well-formed: the scan never gets there.
    filler = tu("en", "fr") * 20000
    text = '<tmx><header srclang="en"/><body>' + tu("en", "de") + filler + "<tu><tuv></tu>"
    parser = TmxParser(write(tmp_path, text))
    parser._initialize_from_file()
    assert (parser.native_source, parser.native_target) == ("en", "de")
    # Once final, a second scan does nothing, even on a file that is now gone.
    Path(parser.filepath).unlink()
    parser._initialize_from_file()


@pytest.mark.parametrize(
    ("text", "error"),
    [
        ("<tmx><header srclang='en'/><body><tu>", etree.XMLSyntaxError),
        ("<tmx><header", etree.XMLSyntaxError),
        ("", etree.XMLSyntaxError),
    ],
    ids=["truncated unit", "truncated header", "empty file"],
)
def test_scan_errors_keep_what_was_merged(
    tmp_path: Path, text: str, error: type[Exception]
) -> None:
    parser = TmxParser(write(tmp_path, text))
    with pytest.raises(error):
        parser._initialize_from_file()
    assert parser._header_initialized is False
    assert parser.source_locale is None


def test_scan_missing_file(tmp_path: Path) -> None:
    parser = TmxParser(str(tmp_path / "missing.tmx"))
    with pytest.raises(OSError):
        parser._initialize_from_file()


def test_scan_does_not_expand_entities(tmp_path: Path) -> None:
    secret = tmp_path / "secret.txt"
    secret.write_text("leak")
    text = (
        f'<!DOCTYPE tmx [<!ENTITY e SYSTEM "{secret.as_uri()}"><!ENTITY i "inner">]>'
        '<tmx><header srclang="en"><prop type="a">&e;</prop><prop type="b">&i;</prop></header>'
        "<body>" + tu("en", "fr") + "</body></tmx>"
    )
    parser = TmxParser(write(tmp_path, text))
    parser._initialize_from_file()
    assert parser.extensions["property.a"] == ""
    assert parser.extensions["property.b"] == ""
    assert parser.native_source == "en" and parser.native_target == "fr"


def test_hooks_merge_every_header_while_open(warnings: list[tuple[int, str]]) -> None:
    parser = TmxParser("unused.tmx", "en")
    parser.initialize_from_header_element(
        element('<header creationtool="A"><prop type="a">1</prop></header>')
    )
    parser.initialize_from_header_element(
        element('<header creationtool="B" srclang="fr"><prop type="b">2</prop></header>')
    )
    assert parser.export_origin == "B"
    assert parser.extensions == {
        "input_format": "tmx",
        "tool_name": "B",
        "property.a": "1",
        "property.b": "2",
    }
    assert warnings == [(logging.WARNING, "Provided source 'en' mismatches header 'fr'")]
    parser.initialize_from_tu_element(
        element('<tu><tuv xml:lang="en"/><tuv xml:lang="en-GB"/><tuv xml:lang="ko"/></tu>')
    )
    assert parser._header_initialized is True
    assert (parser.native_target, parser.target_locales) == ("ko", ("ko",))
    # Final: further hooks change nothing.
    parser.initialize_from_header_element(element('<header creationtool="C" tgtlang="zz"/>'))
    parser.initialize_from_tu_element(element('<tu><tuv xml:lang="xx"/></tu>'))
    assert (parser.export_origin, parser.native_target) == ("B", "ko")


@pytest.mark.compiled
@pytest.mark.parametrize(
    "arguments",
    [
        (1,),
        ("f.tmx", 1),
        ("f.tmx", None, b"de"),
        ("f.tmx", None, None, 3),
        ("f.tmx", None, None, None, 1),
    ],
    ids=["path", "source", "target", "domain", "parse_header"],
)
def test_constructor_argument_types(arguments: tuple[Any, ...]) -> None:
    with pytest.raises(TypeError):
        TmxParser(*arguments)


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("field", "value", "message"),
    [
        ("native_source", None, "str object expected; got None"),
        ("source_locale", 1, "str or None object expected; got int"),
        ("target_locales", ["de"], "tuple object expected; got list"),
        ("_header_initialized", 1, "bool object expected; got int"),
    ],
)
def test_field_types(field: str, value: object, message: str) -> None:
    parser = TmxParser("f.tmx")
    with pytest.raises(TypeError, match=message):
        setattr(parser, field, value)


@pytest.mark.compiled
def test_fields_cannot_be_deleted() -> None:
    parser = TmxParser("f.tmx")
    with pytest.raises(
        AttributeError, match="'TmxParser' object attribute 'filepath' cannot be deleted"
    ):
        del parser.filepath


@pytest.mark.compiled
@pytest.mark.parametrize(
    "method",
    [
        "_base_lang",
        "_cached_base_lang",
        "_canonical_locale",
        "_parse_locale_string",
        "_canonicalize_subtag",
    ],
)
def test_locale_methods_take_str(method: str) -> None:
    parser = TmxParser("f.tmx")
    with pytest.raises(TypeError):
        getattr(parser, method)(None)
    assert parser._lang_base_cache == {} and parser._locale_cache == {}
