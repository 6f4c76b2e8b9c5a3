from __future__ import annotations

import asyncio
import importlib
import json
import os
import re
import tempfile
from collections.abc import Callable, Iterator
from pathlib import Path
from typing import Any

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import vemra.parsers.json_i18n as package
from tests.parsers.json_i18n.conftest import Writer, open_handles
from tests.parsers.json_i18n.test_streaming import DOCUMENTS, Obj, render
from vemra.data.structure import Data, Meta, TargetData, TranslationStatus
from vemra.parsers.async_bridge import AsyncExtractionBridge
from vemra.parsers.json_i18n.extraction import JsonI18nExtractor
from vemra.parsers.json_i18n.streaming import LocaleRoot
from vemra.types.content import TagSyntax, UnsupportedTagPolicy

Dirs = Callable[[], list[str]]
NEW = TranslationStatus.NEW
TRANSLATED = TranslationStatus.TRANSLATED
HEADER = (
    "source_locale",
    "target_locale",
    "source_language",
    "target_language",
    "target_locales",
    "target_languages",
    "export_origin",
    "extensions",
)
PLAIN = {"include_tags": False, "runtime_placeholders": False, "inline_placeholders": False}


def units(extractor: JsonI18nExtractor, **options: Any) -> list[tuple[str, Data]]:
    return list(extractor.extract(**(PLAIN | options)))


def header(extractor: JsonI18nExtractor) -> dict[str, Any]:
    return {name: getattr(extractor, name) for name in HEADER}


def unit(
    source: str,
    path: list[str],
    target: str | None = None,
    targets: dict[str, str | None] | None = None,
) -> Data:
    """A unit as the reader makes it."""
    entries = {
        locale: TargetData(text=text, status=TRANSLATED if text else NEW)
        for locale, text in (targets or {}).items()
    }
    return Data(
        source=source,
        target=target,
        targets=entries,
        meta=Meta(),
        status=TRANSLATED if target else NEW,
        extensions={"input_format": "json_i18n", "json_path": json.dumps(path, ensure_ascii=False)},
    )


# ---------------------------------------------------------------------------------------------
# The extractor's fields


def test_package_offers_the_class_alone() -> None:
    assert package.__all__ == ["JsonI18nExtractor"]
    assert package.JsonI18nExtractor is JsonI18nExtractor
    assert JsonI18nExtractor.__module__ == "vemra.parsers.json_i18n.extraction"
    assert not hasattr(importlib.import_module("vemra.parsers.json_i18n"), "_JsonI18nIndex")


def test_fields_after_construction() -> None:
    extractor = JsonI18nExtractor("src/en.json")
    assert header(extractor) | {"filepath": extractor.filepath} == {
        "filepath": "src/en.json",
        "source_locale": "",
        "target_locale": None,
        "source_language": None,
        "target_language": None,
        "target_locales": (),
        "target_languages": (),
        "export_origin": "",
        "extensions": {"input_format": "json_i18n"},
    }
    assert extractor.target_filepath is None and extractor.target_filepaths == {}


@pytest.mark.parametrize(
    ("given", "canonical"),
    [
        ("en_us", "en-US"),
        ("EN-gb", "en-GB"),
        (" de ", "de"),
        ("zh-hant-tw", "zh-Hant-TW"),
        ("project", "project"),
        ("", ""),
        ("x-klingon", "x-klingon"),
    ],
)
def test_locale_arguments_are_canonicalised(given: str, canonical: str) -> None:
    extractor = JsonI18nExtractor("a.json", given, given)
    assert (extractor.source_locale, extractor.target_locale) == (canonical, canonical)


@pytest.mark.parametrize(
    ("given", "stored"),
    [
        (None, {}),
        ({}, {}),
        ({"de": "de.json", "fr_ca": "fr.json"}, {"de": "de.json", "fr_ca": "fr.json"}),
        ([("de", "a.json"), ("de", "b.json")], {"de": "b.json"}),
        ((("pt", "p.json"),), {"pt": "p.json"}),
    ],
)
def test_target_files_argument(given: Any, stored: dict[str, str]) -> None:
    extractor = JsonI18nExtractor("a.json", target_filepaths=given)
    assert extractor.target_filepaths == stored
    if isinstance(given, dict):
        assert extractor.target_filepaths is not given


@pytest.mark.parametrize("given", [5, [("de",)], ["d"], [("a", "b", "c")]])
def test_target_files_that_make_no_dictionary(given: Any) -> None:
    with pytest.raises((TypeError, ValueError)):
        JsonI18nExtractor("a.json", target_filepaths=given)


def test_arguments_by_keyword(write_file: Writer) -> None:
    path = write_file("en.json", '{"a": "x"}')
    extractor = JsonI18nExtractor(
        filepath=path,
        source_locale="en",
        target_locale=None,
        target_filepath=None,
        target_filepaths=None,
    )
    assert extractor._locale_from_filename(filepath="pt_br.json") == "pt-BR"
    assert extractor._select_multilingual_source(roots=(LocaleRoot("de", "de", 1),)) == LocaleRoot(
        "de", "de", 1
    )
    extractor._set_target_locales(locales=("fr", "it-CH"))
    assert (extractor.target_locales, extractor.target_languages) == (("fr", "it-CH"), ("fr", "it"))
    made = extractor._make_data(source_value="x", path=("a",), found_targets={}, target_files={})
    assert made == unit("x", ["a"])


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("field", "value", "message"),
    [
        ("filepath", None, "str object expected; got None"),
        ("source_locale", None, "str object expected; got None"),
        ("target_locale", 3, "str or None object expected; got int"),
        ("target_filepath", b"de.json", "str or None object expected; got bytes"),
        ("target_filepaths", [("de", "de.json")], "dict object expected; got list"),
        ("source_language", 1.5, "str or None object expected; got float"),
        ("target_locales", ["de"], "tuple object expected; got list"),
        ("target_languages", None, "tuple object expected; got None"),
        ("export_origin", None, "str object expected; got None"),
        ("extensions", [], "dict object expected; got list"),
    ],
)
def test_fields_are_typed(field: str, value: Any, message: str) -> None:
    extractor = JsonI18nExtractor("a.json")
    with pytest.raises(TypeError, match=f"^{re.escape(message)}$"):
        setattr(extractor, field, value)
    with pytest.raises(
        AttributeError, match=f"^'JsonI18nExtractor' object attribute '{field}' cannot be deleted$"
    ):
        delattr(extractor, field)


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("call", "message"),
    [
        (
            lambda: JsonI18nExtractor(Path("a.json")),
            "str object expected; got pathlib._local.PosixPath",
        ),
        (lambda: JsonI18nExtractor("a.json", None), "str object expected; got None"),
        (lambda: JsonI18nExtractor("a.json", "en", 3), "str or None object expected; got int"),
        (
            lambda: JsonI18nExtractor("a.json", target_filepath=1),
            "str or None object expected; got int",
        ),
        (
            lambda: JsonI18nExtractor("a.json").extract(include_tags=1),
            "bool object expected; got int",
        ),
        (
            lambda: JsonI18nExtractor("a.json").extract(tag_syntax="html"),
            "vemra.types.content.TagSyntax object expected; got str",
        ),
        (
            lambda: JsonI18nExtractor("a.json").extract_async(unsupported_tags="error"),
            "vemra.types.content.UnsupportedTagPolicy object expected; got str",
        ),
        (
            lambda: JsonI18nExtractor("a.json")._locale_from_filename(None),
            "str object expected; got None",
        ),
        (
            lambda: JsonI18nExtractor("a.json")._set_target_locales(["de"]),
            "tuple object expected; got list",
        ),
    ],
)
def test_arguments_are_typed(call: Callable[[], object], message: str) -> None:
    with pytest.raises(TypeError, match=f"^{re.escape(message)}$"):
        call()


# ---------------------------------------------------------------------------------------------
# Locales from file names


@pytest.mark.parametrize(
    ("filepath", "locale"),
    [
        ("fr.json", "fr"),
        ("pt_br.JSON", "pt-BR"),
        ("locales/zh-hant-tw.json", "zh-Hant-TW"),
        ("/srv/app/de.Json", "de"),
        ("messages.json", "messages"),
        ("app-strings.json", "app-strings"),
        ("app_strings_2.json", "app_strings_2"),
        ("ab.json", "ab"),
        ("en_.json", "en_"),
        ("日本語.json", "日本語"),
        ("en.locale.json", None),
        ("1en.json", None),
        ("e1.json", None),
        ("x.json", None),
        (".json", None),
        ("json", None),
        ("strings.txt", None),
        ("fr.json.bak", None),
        ("a b.json", None),
        ("en+us.json", None),
        ("locales/", None),
    ],
)
def test_locale_from_file_name(filepath: str, locale: str | None) -> None:
    assert JsonI18nExtractor("a.json")._locale_from_filename(filepath) == locale


# ---------------------------------------------------------------------------------------------
# A single-locale source, alone or with target files

SOURCE = '{"greeting": "Hello", "menu": {"open": "Open", "close": ""}, "count": 3}'
GERMAN = '{"greeting": "Hallo", "menu": {"open": "", "quit": "Beenden"}}'
FRENCH = '{"menu": {"close": "Fermer"}, "greeting": "Bonjour"}'


@pytest.mark.parametrize(
    ("name", "source_locale", "source_language"),
    [
        ("fr.json", "fr", "fr"),
        ("pt_BR.json", "pt-BR", "pt"),
        ("messages.json", "messages", "messages"),
        ("strings.txt", "", None),
    ],
)
def test_source_alone(
    write_file: Writer, name: str, source_locale: str, source_language: str | None
) -> None:
    extractor = JsonI18nExtractor(write_file(name, SOURCE))
    assert units(extractor) == [
        ("greeting", unit("Hello", ["greeting"])),
        ("menu.open", unit("Open", ["menu", "open"])),
        ("menu.close", unit("", ["menu", "close"])),
    ]
    assert header(extractor) == {
        "source_locale": source_locale,
        "target_locale": None,
        "source_language": source_language,
        "target_language": None,
        "target_locales": (),
        "target_languages": (),
        "export_origin": "",
        "extensions": {"input_format": "json_i18n"},
    }


def test_source_locale_argument_wins_over_the_file_name(write_file: Writer) -> None:
    extractor = JsonI18nExtractor(write_file("fr.json", SOURCE), "en_gb")
    units(extractor)
    assert (extractor.source_locale, extractor.source_language) == ("en-GB", "en")


def test_target_file_names_the_target_locale(write_file: Writer) -> None:
    extractor = JsonI18nExtractor(
        write_file("en.json", SOURCE), target_filepath=write_file("de.json", GERMAN)
    )
    assert units(extractor) == [
        ("greeting", unit("Hello", ["greeting"], target="Hallo")),
        ("menu.open", unit("Open", ["menu", "open"], target="")),
        ("menu.close", unit("", ["menu", "close"])),
    ]
    assert units(extractor)[0][1].status is TRANSLATED
    assert header(extractor) == {
        "source_locale": "en",
        "target_locale": "de",
        "source_language": "en",
        "target_language": "de",
        "target_locales": ("de",),
        "target_languages": ("de",),
        "export_origin": "",
        "extensions": {"input_format": "json_i18n"},
    }


def test_target_files_by_locale(write_file: Writer) -> None:
    extractor = JsonI18nExtractor(
        write_file("en.json", SOURCE),
        target_filepaths={
            "de_de": write_file("german.json", GERMAN),
            "fr": write_file("fr.json", FRENCH),
        },
    )
    assert units(extractor) == [
        ("greeting", unit("Hello", ["greeting"], targets={"de-DE": "Hallo", "fr": "Bonjour"})),
        ("menu.open", unit("Open", ["menu", "open"], targets={"de-DE": "", "fr": None})),
        ("menu.close", unit("", ["menu", "close"], targets={"de-DE": None, "fr": "Fermer"})),
    ]
    assert all(data.status is NEW and data.target is None for _, data in units(extractor))
    assert extractor.target_locale is None
    assert (extractor.target_locales, extractor.target_languages) == (("de-DE", "fr"), ("de", "fr"))
    assert extractor.target_language is None


def test_one_locale_named_twice_reads_the_last_file(write_file: Writer) -> None:
    first = write_file("one.json", '{"greeting": "Hiya"}')
    last = write_file("two.json", '{"greeting": "Hello there"}')
    extractor = JsonI18nExtractor(
        write_file("de.json", SOURCE),
        target_filepaths={"en_gb": first, "fr": write_file("fr.json", FRENCH), "en-GB": last},
    )
    found = units(extractor)
    assert found[0] == (
        "greeting",
        unit("Hello", ["greeting"], targets={"en-GB": "Hello there", "fr": "Bonjour"}),
    )
    assert extractor.target_locales == ("en-GB", "fr")


def test_target_files_win_over_the_single_target_file(write_file: Writer) -> None:
    extractor = JsonI18nExtractor(
        write_file("en.json", SOURCE),
        target_filepath=write_file("de.json", '{"greeting": "Servus"}'),
        target_filepaths={"de": write_file("german.json", GERMAN)},
    )
    # The target file names the target locale, so the units carry it alone.
    assert units(extractor)[0] == ("greeting", unit("Hello", ["greeting"], target="Hallo"))
    assert extractor.target_locales == ("de",)


def test_selected_target_among_several(write_file: Writer) -> None:
    broken_unless_read = write_file("fr.json", '{"greeting": "Bonjour",}')
    extractor = JsonI18nExtractor(
        write_file("en.json", SOURCE),
        target_locale="de",
        target_filepaths={"de": write_file("german.json", GERMAN), "fr": broken_unless_read},
    )
    # Every target file is read, also one whose texts no unit will carry.
    with pytest.raises(
        json.JSONDecodeError,
        match="fr.json:1:24: Expected a JSON object member name at character offset 23$",
    ):
        units(extractor)
    extractor.target_filepaths["fr"] = write_file("fr.json", FRENCH)
    assert units(extractor)[0] == ("greeting", unit("Hello", ["greeting"], target="Hallo"))
    assert (extractor.target_locales, extractor.target_languages) == (("de",), ("de",))


def test_target_file_without_a_locale(write_file: Writer) -> None:
    target = write_file("translations.v2.json", GERMAN)
    extractor = JsonI18nExtractor(write_file("en.json", SOURCE), target_filepath=target)
    assert units(extractor)[0] == ("greeting", unit("Hello", ["greeting"]))
    assert (extractor.target_locale, extractor.target_locales) == (None, ())
    # Selected as the empty locale, the same file gives its texts.
    extractor = JsonI18nExtractor(
        write_file("en.json", SOURCE), target_locale="", target_filepath=target
    )
    assert units(extractor)[0] == ("greeting", unit("Hello", ["greeting"], target="Hallo"))
    assert (extractor.target_locales, extractor.target_languages) == (("",), ("",))


def test_repeated_keys_meet_their_repeats(write_file: Writer) -> None:
    source = write_file("en.json", '{"a": "one", "a": "two", "b": {"c": "x"}, "b": {"c": "y"}}')
    german = write_file("de.json", '{"a": "eins", "b": {"c": "X"}, "b": {"c": "Y"}, "a": "zwei"}')
    french = write_file("fr.json", '{"a": "un"}')
    extractor = JsonI18nExtractor(source, target_filepaths={"de": german, "fr": french})
    assert units(extractor) == [
        ("a", unit("one", ["a"], targets={"de": "eins", "fr": "un"})),
        ("a#2", unit("two", ["a"], targets={"de": "zwei", "fr": None})),
        ("b.c", unit("x", ["b", "c"], targets={"de": "X", "fr": None})),
        ("b.c#2", unit("y", ["b", "c"], targets={"de": "Y", "fr": None})),
    ]


@pytest.mark.parametrize(
    ("names", "ids"),
    [
        (["title", "title", "title#2", "title"], ["title", "title#2", "title#2#2", "title#3"]),
        (["a#2", "a", "a"], ["a#2", "a", "a#3"]),
        (["", "", "#2"], ["", "#2", "#2#2"]),
    ],
)
def test_unit_ids_follow_the_suffix_rule(
    write_file: Writer, names: list[str], ids: list[str]
) -> None:
    text = (
        "{"
        + ", ".join(f"{json.dumps(name)}: {json.dumps(str(n))}" for n, name in enumerate(names))
        + "}"
    )
    found = units(JsonI18nExtractor(write_file("en.json", text)))
    assert [unit_id for unit_id, _ in found] == ids
    assert [json.loads(data.extensions["json_path"]) for _, data in found] == [
        [name] for name in names
    ]


@pytest.mark.parametrize(
    ("text", "unit_id", "json_path"),
    [
        ('{"a.b": "x"}', "a.b", '["a.b"]'),
        ('{"a": {"b#2": "x"}}', "a.b#2", '["a", "b#2"]'),
        ('{"ü": {"日本": "x"}}', "ü.日本", '["ü", "日本"]'),
        ('{"q\\"": {"\\\\": {"\\n\\t": "x"}}}', 'q".\\.\n\t', '["q\\"", "\\\\", "\\n\\t"]'),
        ('{"": {"": "x"}}', ".", '["", ""]'),
        ('{"\\u0001": "x"}', "\x01", '["\\u0001"]'),
    ],
)
def test_json_path(write_file: Writer, text: str, unit_id: str, json_path: str) -> None:
    ((found_id, data),) = units(JsonI18nExtractor(write_file("en.json", text)))
    assert (found_id, data.extensions["json_path"]) == (unit_id, json_path)


def test_a_source_without_text(write_file: Writer) -> None:
    extractor = JsonI18nExtractor(
        write_file("en.json", '{"n": 1, "list": ["a", {"b": "c"}], "empty": {}}'),
        target_filepath=write_file("de.json", '{"n": "eins"}'),
    )
    assert units(extractor) == []
    assert (extractor.source_locale, extractor.target_locale, extractor.target_locales) == (
        "en",
        "de",
        ("de",),
    )


def test_a_single_locale_root_is_part_of_the_keys(write_file: Writer) -> None:
    source = write_file("strings.json", '{"en": {"title": "Title", "menu": {"open": "Open"}}}')
    target = write_file("fr.json", '{"de": {"title": "Titel"}}')
    extractor = JsonI18nExtractor(source, target_filepath=target)
    assert units(extractor) == [
        ("en.title", unit("Title", ["en", "title"])),
        ("en.menu.open", unit("Open", ["en", "menu", "open"])),
    ]
    assert (extractor.source_locale, extractor.target_locale) == ("strings", "fr")


# ---------------------------------------------------------------------------------------------
# A multilingual file

MULTI = (
    '{"en": {"title": "Title", "menu": {"open": "Open"}, "title": "Again"},'
    ' "meta": {"version": "2"},'
    ' "de": {"menu": {"open": "Öffnen"}, "title": "Titel"},'
    ' "fr_FR": {"title": "", "title": "Encore"}}'
)


def test_multilingual_file(write_file: Writer) -> None:
    extractor = JsonI18nExtractor(
        write_file("translations.json", MULTI),
        target_filepath=write_file("it.json", "not even JSON"),
        target_filepaths={"es": write_file("es.json", "{")},
    )
    assert units(extractor) == [
        ("title", unit("Title", ["title"], targets={"de": "Titel", "fr-FR": ""})),
        ("menu.open", unit("Open", ["menu", "open"], targets={"de": "Öffnen", "fr-FR": None})),
        ("title#2", unit("Again", ["title"], targets={"de": None, "fr-FR": "Encore"})),
    ]
    assert header(extractor) == {
        "source_locale": "en",
        "target_locale": None,
        "source_language": "en",
        "target_language": None,
        "target_locales": ("de", "fr-FR"),
        "target_languages": ("de", "fr"),
        "export_origin": "",
        "extensions": {"input_format": "json_i18n"},
    }


def test_multilingual_source_by_argument(write_file: Writer) -> None:
    extractor = JsonI18nExtractor(write_file("translations.json", MULTI), "de")
    assert units(extractor) == [
        ("menu.open", unit("Öffnen", ["menu", "open"], targets={"en": "Open", "fr-FR": None})),
        ("title", unit("Titel", ["title"], targets={"en": "Title", "fr-FR": ""})),
    ]
    assert (extractor.source_locale, extractor.target_locales) == ("de", ("en", "fr-FR"))


def test_multilingual_source_by_file_name(write_file: Writer) -> None:
    extractor = JsonI18nExtractor(write_file("de.json", MULTI))
    assert [unit_id for unit_id, _ in units(extractor)] == ["menu.open", "title"]
    assert extractor.source_locale == "de"


def test_multilingual_source_locale_unknown(write_file: Writer) -> None:
    # Neither the argument nor the file name matches a root: the first root is the source,
    # and it replaces the argument.
    extractor = JsonI18nExtractor(write_file("it.json", MULTI), "pt")
    assert [unit_id for unit_id, _ in units(extractor)] == ["title", "menu.open", "title#2"]
    assert (extractor.source_locale, extractor.source_language) == ("en", "en")


@pytest.mark.parametrize(("target_locale", "target"), [("fr_fr", "Encore"), ("it", None)])
def test_multilingual_selected_target(
    write_file: Writer, target_locale: str, target: str | None
) -> None:
    extractor = JsonI18nExtractor(
        write_file("translations.json", MULTI), target_locale=target_locale
    )
    found = units(extractor)
    assert found[2] == ("title#2", unit("Again", ["title"], target=target))
    assert all(data.targets == {} for _, data in found)
    canonical = extractor.target_locale
    assert extractor.target_locales == (canonical,)
    assert extractor.target_languages == (target_locale[:2],)
    assert extractor.target_language == target_locale[:2]


def test_two_names_of_one_locale_in_a_multilingual_file(write_file: Writer) -> None:
    text = '{"en": {"a": "x"}, "en_us": {"a": "us"}, "de": {"a": "y"}, "en-US": {"a": "US"}}'
    extractor = JsonI18nExtractor(write_file("all.json", text), "en-US")
    assert units(extractor) == [("a", unit("US", ["a"], targets={"en": "x", "de": "y"}))]


def test_passes_are_independent(write_file: Writer) -> None:
    extractor = JsonI18nExtractor(write_file("translations.json", MULTI))
    first = units(extractor)
    before = header(extractor)
    assert units(extractor) == first
    assert header(extractor) == before


# ---------------------------------------------------------------------------------------------
# Projection


@pytest.mark.parametrize(
    ("options", "source"),
    [
        (PLAIN, "Hello {name}, <b>%s</b>"),
        ({}, "Hello {VEMRA_P1}, <b>{VEMRA_P2}</b>"),
        ({"include_tags": True}, "Hello {name}, &lt;b&gt;%s&lt;/b&gt;"),
        (
            {
                "include_tags": True,
                "tag_syntax": TagSyntax.TMX_14,
                "unsupported_tags": UnsupportedTagPolicy.ERROR,
            },
            'Hello <ph id="vemra-ph-1">{name}</ph>, &lt;b&gt;<ph id="vemra-ph-2">%s</ph>&lt;/b&gt;',
        ),
    ],
)
def test_units_are_projected_from_html(
    write_file: Writer, options: dict[str, Any], source: str
) -> None:
    extractor = JsonI18nExtractor(write_file("en.json", '{"a": "Hello {name}, <b>%s</b>"}'))
    ((_, data),) = extractor.extract(**options)
    assert data.source == source


# ---------------------------------------------------------------------------------------------
# Errors and the scratch index


def test_header_is_final_before_the_first_unit(write_file: Writer, index_dirs: Dirs) -> None:
    extractor = JsonI18nExtractor(write_file("translations.json", MULTI))
    iterator = extractor.extract()
    assert extractor.source_locale == "" and index_dirs() == []
    next(iterator)
    assert (extractor.source_locale, extractor.target_locales) == ("en", ("de", "fr-FR"))
    assert len(index_dirs()) == 1


@pytest.mark.parametrize("layout", ["separate", "multilingual"])
@pytest.mark.parametrize("ending", ["exhaust", "close", "drop", "break"])
def test_index_is_removed_however_the_pass_ends(
    write_file: Writer, index_dirs: Dirs, layout: str, ending: str
) -> None:
    if layout == "separate":
        source = write_file("en.json", SOURCE)
        extractor = JsonI18nExtractor(source, target_filepath=write_file("de.json", GERMAN))
    else:
        source = write_file("all.json", MULTI)
        extractor = JsonI18nExtractor(source)
    iterator = extractor.extract()
    next(iterator)
    assert len(index_dirs()) == 1 and len(open_handles(source)) == 1
    if ending == "exhaust":
        assert len(list(iterator)) == 2
    elif ending == "close":
        iterator.close()  # type: ignore[attr-defined]
    elif ending == "drop":
        del iterator
    else:
        for _ in iterator:
            break
        del iterator
    assert index_dirs() == []
    assert open_handles(source) == []


ROOT_AT_START = "Expected JSON object at translation root at character offset 0"


@pytest.mark.parametrize(
    ("source", "targets", "error", "message"),
    [
        (
            '{"a": "x" "b": "y"}',
            {},
            json.JSONDecodeError,
            "Expected ',' or '}' in top-level JSON object at character offset 11",
        ),
        (
            "[]",
            {},
            json.JSONDecodeError,
            "Expected JSON object at translation root at character offset 0",
        ),
        ("", {}, json.JSONDecodeError, ROOT_AT_START),
        (
            SOURCE,
            {"de": '{"a": "x",}'},
            json.JSONDecodeError,
            "Expected a JSON object member name at character offset 10",
        ),
        (SOURCE, {"de": '"x"'}, json.JSONDecodeError, ROOT_AT_START),
        (
            SOURCE,
            {"de": '{"a": ' + '{"k": ' * 256 + '"v"' + "}" * 257},
            json.JSONDecodeError,
            "JSON nesting exceeds the 256-level safety limit at character offset 1536",
        ),
        (
            SOURCE,
            {"fr": "{}", "de": '{"a": "x"} x'},
            json.JSONDecodeError,
            "Extra data after the top-level JSON object at character offset 11",
        ),
        # The source's top level is inspected before any target is read.
        (
            '{"a": [}',
            {"de": '{"a": "x",}'},
            json.JSONDecodeError,
            "Unexpected JSON character '}' at character offset 7",
        ),
    ],
)
def test_errors_before_the_first_unit(
    write_file: Writer,
    index_dirs: Dirs,
    source: str,
    targets: dict[str, str],
    error: type[Exception],
    message: str,
) -> None:
    paths = {locale: write_file(f"t/{locale}.json", text) for locale, text in targets.items()}
    extractor = JsonI18nExtractor(write_file("en.json", source), target_filepaths=paths)
    iterator = extractor.extract()
    with pytest.raises(error) as raised:
        next(iterator)
    assert (
        raised.value.msg if isinstance(raised.value, json.JSONDecodeError) else str(raised.value)
    ) == message
    assert list(iterator) == []
    assert index_dirs() == []
    assert all(open_handles(path) == [] for path in paths.values())


def test_multilingual_file_errors_before_the_first_unit(
    write_file: Writer, index_dirs: Dirs
) -> None:
    # A fault in a target root that the top-level inspection lets pass: an empty object is
    # allowed one level deeper in a skipped value than in the walk.
    text = '{"en": {"a": "x"}, "de": ' + '{"k": ' * 256 + "{}" + "}" * 257
    extractor = JsonI18nExtractor(write_file("all.json", text))
    with pytest.raises(
        json.JSONDecodeError, match=": JSON nesting exceeds the 256-level safety limit"
    ):
        next(extractor.extract())
    assert index_dirs() == []


@pytest.mark.parametrize("layout", ["separate", "multilingual"])
def test_a_fault_of_the_leaf_walk_comes_after_the_units_before_it(
    write_file: Writer, index_dirs: Dirs, layout: str
) -> None:
    # 256 nested objects, the innermost empty, below a member of the walk's root pass the
    # inspection, not the walk.
    deep = '{"k": ' * 255 + "{}" + "}" * 255
    body = '{"a": "x", "b": "y", "deep": ' + deep + ', "z": "after"}'
    text = body if layout == "separate" else '{"en": ' + body + ', "de": {"a": "X"}}'
    extractor = JsonI18nExtractor(write_file("en.json", text))
    iterator = extractor.extract()
    assert [unit_id for unit_id, _ in (next(iterator), next(iterator))] == ["a", "b"]
    with pytest.raises(
        json.JSONDecodeError, match=": JSON nesting exceeds the 256-level safety limit"
    ):
        next(iterator)
    assert list(iterator) == []
    assert index_dirs() == []


def test_target_files_of_the_wrong_type(
    write_file: Writer, tmp_path: Path, index_dirs: Dirs
) -> None:
    source = write_file("en.json", SOURCE)
    missing = str(tmp_path / "missing.json")
    for targets, message in (
        ({1: missing}, "str object expected; got int"),
        ({"de": missing, "fr": Path(missing)}, "str object expected; got pathlib._local.PosixPath"),
        ({None: missing}, "str object expected; got None"),
    ):
        extractor = JsonI18nExtractor(source, target_filepaths=targets)  # type: ignore[arg-type]
        # Raised when the pass starts, before any target file is opened.
        with pytest.raises(TypeError, match=f"^{message}$"):
            next(extractor.extract())
        assert index_dirs() == []
    broken = JsonI18nExtractor(write_file("bad.json", "{"), target_filepaths={1: missing})  # type: ignore[dict-item]
    with pytest.raises(json.JSONDecodeError):
        next(broken.extract())


@pytest.mark.parametrize("which", ["source", "target"])
def test_missing_files(write_file: Writer, tmp_path: Path, index_dirs: Dirs, which: str) -> None:
    missing = str(tmp_path / "missing.json")
    if which == "source":
        extractor = JsonI18nExtractor(missing, target_filepath=write_file("de.json", GERMAN))
    else:
        extractor = JsonI18nExtractor(write_file("en.json", SOURCE), target_filepath=missing)
    iterator = extractor.extract()
    with pytest.raises(FileNotFoundError):
        next(iterator)
    assert index_dirs() == []


def test_text_that_is_not_utf8(tmp_path: Path, index_dirs: Dirs) -> None:
    path = tmp_path / "en.json"
    path.write_bytes(b'{"a": "caf\xe9"}')
    with pytest.raises(json.JSONDecodeError) as raised:
        list(JsonI18nExtractor(str(path)).extract())
    assert str(raised.value) == (
        f"{path}:1:11: Invalid UTF-8 in JSON text, byte 0xe9 at byte offset 10: invalid "
        "continuation byte at character offset 10"
    )
    assert index_dirs() == []


@pytest.mark.parametrize(
    ("source", "target"),
    [('{"\\ud800": "x"}', None), ('{"a": "x"}', '{"a": "\\udfff"}')],
    ids=["source key", "target text"],
)
def test_lone_surrogates_in_what_the_index_stores(
    write_file: Writer, index_dirs: Dirs, source: str, target: str | None
) -> None:
    # No UTF-8 text can hold one: refused where the file has it, before any unit.
    extractor = JsonI18nExtractor(
        write_file("en.json", source),
        target_filepath=None if target is None else write_file("de.json", target),
    )
    with pytest.raises(
        json.JSONDecodeError, match=r"\.json:1:[38]: Lone surrogate escape \\ud(800|fff) in"
    ):
        next(extractor.extract())
    assert index_dirs() == []


def test_lone_surrogates_in_source_texts(write_file: Writer) -> None:
    path = write_file("en.json", '{"a": "x\\ud83d"}')
    with pytest.raises(json.JSONDecodeError) as raised:
        units(JsonI18nExtractor(path))
    assert str(raised.value) == (
        f"{path}:1:9: Lone surrogate escape \\ud83d in JSON string at character offset 8"
    )


def test_input_files_are_left_as_they_are(write_file: Writer) -> None:
    paths = [
        write_file("en.json", SOURCE),
        write_file("de.json", GERMAN),
        write_file("all.json", MULTI),
    ]
    before = [(Path(path).read_bytes(), os.stat(path).st_mtime_ns) for path in paths]
    units(JsonI18nExtractor(paths[0], target_filepath=paths[1]))
    units(JsonI18nExtractor(paths[2]))
    assert [(Path(path).read_bytes(), os.stat(path).st_mtime_ns) for path in paths] == before


# ---------------------------------------------------------------------------------------------
# Asynchronous reading


async def collect(bridge: AsyncExtractionBridge[tuple[str, Data]]) -> list[tuple[str, Data]]:
    return [item async for item in bridge]


@pytest.mark.parametrize("layout", ["alone", "targets", "multilingual"])
def test_async_gives_what_sync_gives(write_file: Writer, index_dirs: Dirs, layout: str) -> None:
    if layout == "alone":
        arguments: dict[str, Any] = {"filepath": write_file("fr.json", SOURCE)}
    elif layout == "targets":
        arguments = {
            "filepath": write_file(
                "en.json",
                '{"greeting": "Hi {name}", '
                + ", ".join(f'"k{n}": "v{n}"' for n in range(300))
                + ', "menu": {"open": "Open", "close": ""}}',
            ),
            "target_filepaths": {
                "de": write_file("de.json", GERMAN),
                "fr": write_file("fr.json", FRENCH),
            },
        }
    else:
        arguments = {"filepath": write_file("translations.json", MULTI)}
    synchronous = JsonI18nExtractor(**arguments)
    asynchronous = JsonI18nExtractor(**arguments)
    for options in ({}, PLAIN, {"include_tags": True, "tag_syntax": TagSyntax.HTML}):
        bridge = asynchronous.extract_async(**options)
        assert isinstance(bridge, AsyncExtractionBridge)
        assert asyncio.run(collect(bridge)) == list(synchronous.extract(**options))
        assert header(asynchronous) == header(synchronous)
    assert index_dirs() == []


def test_async_closed_early_removes_the_index(write_file: Writer, index_dirs: Dirs) -> None:
    extractor = JsonI18nExtractor(
        write_file("en.json", "{" + ", ".join(f'"k{n}": "v"' for n in range(1000)) + "}")
    )

    async def first() -> str:
        async with extractor.extract_async() as bridge:
            async for unit_id, _data in bridge:
                return unit_id
        return ""

    assert asyncio.run(first()) == "k0"
    assert index_dirs() == []


def test_async_error_after_units(write_file: Writer, index_dirs: Dirs) -> None:
    text = '{"a": "x", "deep": ' + '{"k": ' * 256 + '"v"' + "}" * 256 + "}"
    extractor = JsonI18nExtractor(write_file("en.json", text))
    seen: list[str] = []

    async def read() -> None:
        async for unit_id, _data in extractor.extract_async():
            seen.append(unit_id)

    with pytest.raises(json.JSONDecodeError, match=": JSON nesting exceeds"):
        asyncio.run(read())
    assert seen == ["a"]
    assert index_dirs() == []


# ---------------------------------------------------------------------------------------------
# Properties


def model_ids(keys: list[str]) -> list[str]:
    """The unit ids of joined keys in order: the first occurrence keeps its key; a repeat takes
    the first free "#n" from 2, and generated ids count as taken."""
    taken: set[str] = set()
    following: dict[str, int] = {}
    ids = []
    for key in keys:
        candidate = key
        while candidate in taken:
            number = following.get(key, 2)
            following[key] = number + 1
            candidate = f"{key}#{number}"
        taken.add(candidate)
        ids.append(candidate)
    return ids


def leaf_paths(document: Obj, path: tuple[str, ...] = ()) -> Iterator[tuple[tuple[str, ...], str]]:
    for name, value in document:
        if isinstance(value, Obj):
            yield from leaf_paths(value, (*path, name))
        elif isinstance(value, str):
            yield (*path, name), value


def translated(document: Obj) -> Obj:
    """The same document with every text changed and everything else dropped."""
    return Obj(
        (name, translated(value) if isinstance(value, Obj) else "T:" + value)
        for name, value in document
        if isinstance(value, (Obj, str))
    )


@settings(max_examples=100, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(DOCUMENTS, st.booleans())
def test_ids_and_targets_follow_the_reference_model(document: Obj, multilingual: bool) -> None:
    leaves = list(leaf_paths(document))
    with tempfile.TemporaryDirectory() as directory:
        source = os.path.join(directory, "en.json")
        target = os.path.join(directory, "de.json")
        if multilingual:
            text = (
                '{"en": '
                + render(document, False, " ")
                + ', "de": '
                + render(translated(document), True, "")
                + "}"
            )
            with open(source, "w", encoding="utf-8") as handle:
                handle.write(text)
            extractor = JsonI18nExtractor(source, target_locale="de")
        else:
            with open(source, "w", encoding="utf-8") as handle:
                handle.write(render(document, False, " "))
            with open(target, "w", encoding="utf-8") as handle:
                handle.write(render(translated(document), True, "\n"))
            extractor = JsonI18nExtractor(source, target_filepath=target)
        found = units(extractor)
    assert [unit_id for unit_id, _ in found] == model_ids([".".join(path) for path, _ in leaves])
    assert [(data.source, data.target) for _, data in found] == [
        (text, "T:" + text) for _, text in leaves
    ]
    assert [json.loads(data.extensions["json_path"]) for _, data in found] == [
        list(path) for path, _ in leaves
    ]
