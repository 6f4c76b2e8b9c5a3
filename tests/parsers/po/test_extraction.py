"""PoExtractor: modes, header, units, plural groups, ids, categories, passes and async reading."""

from __future__ import annotations

import asyncio
import gc
import json
import threading
from collections.abc import Callable
from concurrent.futures import Future, ThreadPoolExecutor
from pathlib import Path
from typing import Any

import pytest

from vemra import _travex
from vemra.data.structure import (
    BaseStructure,
    Comment,
    Data,
    Plural,
    PluralCategory,
    TranslationStatus,
)
from vemra.messages.gettext_plural import GettextPluralError
from vemra.parsers import po as po_package
from vemra.parsers.async_bridge import AsyncExtractionBridge
from vemra.parsers.po import extraction
from vemra.parsers.po.extraction import PoExtractor, PoImportMode, normalize_po_import_mode

from .conftest import open_paths, spill_directories, write_po

NEW = TranslationStatus.NEW
DRAFT = TranslationStatus.DRAFT
TRANSLATED = TranslationStatus.TRANSLATED

# The units as read, with no projection at all.
RAW: dict[str, Any] = {
    "include_tags": False,
    "runtime_placeholders": False,
    "inline_placeholders": False,
}

PLURAL_HEADER = (
    'msgid ""\nmsgstr ""\n"Language: de\\n"\n"Plural-Forms: nplurals=2; plural=(n != 1);\\n"\n\n'
)


def units(
    directory: Path, text: str, name: str = "messages.po", **options: Any
) -> list[tuple[str, Data]]:
    return list(extractor(directory, text, name, **options).extract(**RAW))


def extractor(directory: Path, text: str, name: str = "messages.po", **options: Any) -> PoExtractor:
    return PoExtractor(str(write_po(directory, text, name)), **options)


def summary(items: list[tuple[str, Data]]) -> list[tuple[str, str, str | None, TranslationStatus]]:
    return [(unit_id, data.source, data.target, data.status) for unit_id, data in items]


# --- modes ---------------------------------------------------------------------------------


def test_import_modes_in_order() -> None:
    assert [(member.name, member.value) for member in PoImportMode] == [
        ("AUTO", "auto"),
        ("GETTEXT", "gettext"),
        ("MSGID_AS_SOURCE", "msgid_as_source"),
        ("SOURCE", "source"),
        ("TARGET_AS_SOURCE", "target_as_source"),
        ("MSGID_AS_ID", "msgid_as_id"),
    ]
    assert str(PoImportMode.SOURCE) == "source" and PoImportMode.SOURCE == "source"


@pytest.mark.parametrize(
    ("mode", "expected"),
    [
        ("auto", PoImportMode.AUTO),
        ("gettext", PoImportMode.GETTEXT),
        ("msgid_as_source", PoImportMode.GETTEXT),
        ("source", PoImportMode.SOURCE),
        ("target_as_source", PoImportMode.TARGET_AS_SOURCE),
        ("msgid_as_id", PoImportMode.TARGET_AS_SOURCE),
        (PoImportMode.MSGID_AS_SOURCE, PoImportMode.GETTEXT),
        (PoImportMode.MSGID_AS_ID, PoImportMode.TARGET_AS_SOURCE),
        (PoImportMode.AUTO, PoImportMode.AUTO),
        (PoImportMode.SOURCE, PoImportMode.SOURCE),
    ],
)
def test_normalize_po_import_mode(mode: Any, expected: PoImportMode) -> None:
    assert normalize_po_import_mode(mode) is expected


@pytest.mark.parametrize(
    ("mode", "error"),
    [("Gettext", ValueError), ("", ValueError), (3, TypeError), (None, TypeError)],
)
def test_normalize_po_import_mode_refuses(mode: Any, error: type[Exception]) -> None:
    with pytest.raises(error):
        normalize_po_import_mode(mode)


@pytest.mark.parametrize(
    ("path", "mode", "expected"),
    [
        ("a/MESSAGES.POT", PoImportMode.AUTO, PoImportMode.SOURCE),
        ("a/messages.po", PoImportMode.AUTO, PoImportMode.GETTEXT),
        (".pot", PoImportMode.AUTO, PoImportMode.SOURCE),
        ("a.pot.po", PoImportMode.AUTO, PoImportMode.GETTEXT),
        ("a/messages", PoImportMode.AUTO, PoImportMode.GETTEXT),
        ("a/messages.pot", PoImportMode.GETTEXT, PoImportMode.GETTEXT),
        ("a/messages.po", PoImportMode.MSGID_AS_SOURCE, PoImportMode.MSGID_AS_SOURCE),
        ("a/messages.po", PoImportMode.MSGID_AS_ID, PoImportMode.MSGID_AS_ID),
        ("a/messages.po", PoImportMode.TARGET_AS_SOURCE, PoImportMode.TARGET_AS_SOURCE),
    ],
)
def test_mode_resolution(path: str, mode: PoImportMode, expected: PoImportMode) -> None:
    assert PoExtractor(path, mode=mode).mode is expected


def test_fields_after_construction(tmp_path: Path) -> None:
    missing = str(tmp_path / "missing.po")
    reader = PoExtractor(missing, "en-US", "de")
    assert (
        reader.filepath,
        reader.source_locale,
        reader.target_locale,
        reader.mode,
        reader.source_language,
        reader.target_language,
        reader.export_origin,
        reader.extensions,
        reader._plural_rule,
        reader._plural_category_cache,
    ) == (
        missing,
        "en-US",
        "de",
        PoImportMode.GETTEXT,
        None,
        None,
        "",
        {"input_format": "po"},
        None,
        {},
    )
    # Nothing is opened before the first unit is asked for.
    items = reader.extract()
    with pytest.raises(FileNotFoundError):
        next(items)
    defaults = PoExtractor("x.po")
    assert (defaults.source_locale, defaults.target_locale) == ("", None)


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("field", "value", "message"),
    [
        ("filepath", None, "str object expected; got None"),
        ("source_locale", None, "str object expected; got None"),
        ("target_locale", 3, "str or None object expected; got int"),
        ("mode", "gettext", "vemra.parsers.po.extraction.PoImportMode object expected; got str"),
        ("export_origin", 1.5, "str object expected; got float"),
        ("extensions", [], "dict object expected; got list"),
        ("source_language", b"en", "str or None object expected; got bytes"),
    ],
)
def test_fields_check_their_types(field: str, value: object, message: str) -> None:
    reader = PoExtractor("x.po")
    with pytest.raises(TypeError) as caught:
        setattr(reader, field, value)
    assert str(caught.value) == message


@pytest.mark.compiled
def test_fields_cannot_be_deleted() -> None:
    reader = PoExtractor("x.po")
    with pytest.raises(
        AttributeError, match="'PoExtractor' object attribute 'filepath' cannot be deleted"
    ):
        del reader.filepath


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("call", "message"),
    [
        (lambda: PoExtractor(Path("x.po")), "str object expected; got pathlib._local.PosixPath"),  # type: ignore[arg-type]
        (
            lambda: PoExtractor("x.po", mode="gettext"),
            "vemra.parsers.po.extraction.PoImportMode object expected; got str",
        ),  # type: ignore[arg-type]
        (
            lambda: PoExtractor("x.po").extract(tag_syntax="html"),
            "vemra.types.content.TagSyntax object expected; got str",
        ),  # type: ignore[arg-type]
        (
            lambda: PoExtractor("x.po").extract_async(unsupported_tags="drop"),
            "vemra.types.content.UnsupportedTagPolicy object expected; got str",
        ),  # type: ignore[arg-type]
        (lambda: PoExtractor("x.po").extract(include_tags=1), "bool object expected; got int"),  # type: ignore[arg-type]
    ],
)
def test_arguments_check_their_types(call: Callable[[], object], message: str) -> None:
    with pytest.raises(TypeError) as caught:
        call()
    assert str(caught.value) == message


def test_package_exports_only_the_extractor() -> None:
    assert po_package.__all__ == ["PoExtractor"]
    assert po_package.PoExtractor is PoExtractor
    assert extraction.__all__ == ["PoExtractor", "PoImportMode", "normalize_po_import_mode"]


# --- source, target and status by mode --------------------------------------------------------

SINGULAR = 'msgid "src"\nmsgstr "tgt"\n\n#, fuzzy\nmsgid "fz"\nmsgstr "ftgt"\n\nmsgid "bare"\nmsgstr ""\n\n#, fuzzy\nmsgid "fbare"\nmsgstr ""\n'

SINGULAR_BY_MODE = {
    PoImportMode.GETTEXT: [
        ("src", "src", "tgt", TRANSLATED),
        ("fz", "fz", "ftgt", DRAFT),
        ("bare", "bare", None, NEW),
        ("fbare", "fbare", None, DRAFT),
    ],
    PoImportMode.SOURCE: [
        ("src", "src", None, NEW),
        ("fz", "fz", None, NEW),
        ("bare", "bare", None, NEW),
        ("fbare", "fbare", None, NEW),
    ],
    PoImportMode.TARGET_AS_SOURCE: [
        ("src", "tgt", None, TRANSLATED),
        ("fz", "ftgt", None, DRAFT),
        ("bare", "bare", None, NEW),
        ("fbare", "fbare", None, DRAFT),
    ],
    PoImportMode.MSGID_AS_SOURCE: [
        ("src", "src", None, TRANSLATED),
        ("fz", "fz", None, DRAFT),
        ("bare", "bare", None, NEW),
        ("fbare", "fbare", None, DRAFT),
    ],
}
SINGULAR_BY_MODE[PoImportMode.MSGID_AS_ID] = SINGULAR_BY_MODE[PoImportMode.MSGID_AS_SOURCE]


@pytest.mark.parametrize("mode", list(SINGULAR_BY_MODE))
def test_singular_entries_by_mode(tmp_path: Path, mode: PoImportMode) -> None:
    assert summary(units(tmp_path, SINGULAR, mode=mode)) == SINGULAR_BY_MODE[mode]


@pytest.mark.parametrize(
    ("name", "mode"),
    [("messages.po", PoImportMode.GETTEXT), ("messages.pot", PoImportMode.SOURCE)],
)
def test_auto_mode_reads_like_the_mode_it_resolves_to(
    tmp_path: Path, name: str, mode: PoImportMode
) -> None:
    assert summary(units(tmp_path, SINGULAR, name)) == SINGULAR_BY_MODE[mode]


# msgstr[0] present, msgstr[1] present, msgstr[2] empty; fuzzy or not.
PLURAL = (
    PLURAL_HEADER
    + 'msgid "one"\nmsgid_plural "many"\nmsgstr[0] "t0"\nmsgstr[1] "t1"\nmsgstr[2] ""\n\n'
    + '#, fuzzy\nmsgid "fone"\nmsgid_plural "fmany"\nmsgstr[0] "f0"\nmsgstr[1] ""\n\n'
    + 'msgid "half"\nmsgid_plural "halves"\nmsgstr[0] ""\nmsgstr[1] "h1"\n'
)

PLURAL_BY_MODE = {
    PoImportMode.GETTEXT: [
        ("one", "one", "t0", TRANSLATED),
        ("one[1]", "many", "t1", TRANSLATED),
        ("one[2]", "many", "", NEW),
        ("fone", "fone", "f0", DRAFT),
        ("fone[1]", "fmany", "", DRAFT),
        ("half", "half", "", NEW),
        ("half[1]", "halves", "h1", TRANSLATED),
    ],
    PoImportMode.SOURCE: [
        ("one", "one", None, NEW),
        ("one[1]", "many", None, NEW),
        ("one[2]", "many", None, NEW),
        ("fone", "fone", None, NEW),
        ("fone[1]", "fmany", None, DRAFT),
        ("half", "half", None, NEW),
        ("half[1]", "halves", None, NEW),
    ],
    PoImportMode.TARGET_AS_SOURCE: [
        ("one", "t0", None, TRANSLATED),
        ("one[1]", "t1", None, NEW),
        ("one[2]", "many", None, NEW),
        ("fone", "f0", None, DRAFT),
        ("fone[1]", "fmany", None, DRAFT),
        ("half", "half", None, NEW),
        ("half[1]", "h1", None, NEW),
    ],
    PoImportMode.MSGID_AS_SOURCE: [
        ("one", "one", None, TRANSLATED),
        ("one[1]", "many", None, NEW),
        ("one[2]", "many", None, NEW),
        ("fone", "fone", None, DRAFT),
        ("fone[1]", "fmany", None, DRAFT),
        ("half", "half", None, NEW),
        ("half[1]", "halves", None, NEW),
    ],
}
PLURAL_BY_MODE[PoImportMode.MSGID_AS_ID] = PLURAL_BY_MODE[PoImportMode.MSGID_AS_SOURCE]


@pytest.mark.parametrize("mode", list(PLURAL_BY_MODE))
def test_plural_groups_by_mode(tmp_path: Path, mode: PoImportMode) -> None:
    assert summary(units(tmp_path, PLURAL, mode=mode)) == PLURAL_BY_MODE[mode]


def test_plural_group_units(tmp_path: Path) -> None:
    text = (
        'msgid ""\nmsgstr ""\n"Plural-Forms: nplurals=2; plural=(n != 1);\\n"\n\n'
        '# note\n#. shown\n#: a.py:3\n#, c-format\nmsgid "apple"\nmsgid_plural "apples"\n'
        'msgstr[0] "Apfel"\nmsgstr[1] "\\303\\204pfel"\n'
    )
    [(base_id, base), (form_id, form)] = units(tmp_path, text, target_locale="en")
    assert (base_id, form_id) == ("apple", "apple[1]")
    assert base == Data(
        source="apple",
        target="Apfel",
        plural=Plural(
            variant="apples", category=PluralCategory.ONE, extensions={"gettext_index": "0"}
        ),
        status=TRANSLATED,
        comments=[
            Comment(context="note", extensions={"po_comment_kind": "translator"}),
            Comment(context="shown", extensions={"po_comment_kind": "extracted"}),
        ],
        extensions={
            "po_entry_index": "0",
            "po_msgid": "apple",
            "po_msgid_plural": "apples",
            "references": "a.py:3",
            "flags": "c-format",
            "gettext_index": "0",
        },
    )
    assert form == Data(
        source="apples",
        target="Äpfel",
        plural=Plural(
            variant="apples", category=PluralCategory.OTHER, extensions={"gettext_index": "1"}
        ),
        status=TRANSLATED,
        comments=[],
        extensions={
            "po_entry_index": "0",
            "po_msgid": "apple",
            "po_msgid_plural": "apples",
            "references": "a.py:3",
            "flags": "c-format",
            "gettext_index": "1",
        },
    )
    assert list(form.extensions) == list(base.extensions)
    assert base.plural is not None and base.plural.count is None
    assert form.extensions is not base.extensions


@pytest.mark.parametrize(
    ("forms", "expected"),
    [
        ('msgstr[1] "b"\nmsgstr[0] "a"\n', [("x", "a"), ("x[1]", "b")]),
        ('msgstr[2] "c"\n', [("x", ""), ("x[2]", "c")]),
        (
            'msgstr[10] "k"\nmsgstr[2] "c"\nmsgstr[0] "a"\n',
            [("x", "a"), ("x[2]", "c"), ("x[10]", "k")],
        ),
        ('msgstr ""\n', [("x", "")]),
        ("", [("x", "")]),
    ],
)
def test_plural_forms_in_index_order(
    tmp_path: Path, forms: str, expected: list[tuple[str, str]]
) -> None:
    items = units(tmp_path, f'msgid "x"\nmsgid_plural "xs"\n{forms}')
    assert [(unit_id, data.target) for unit_id, data in items] == expected
    base = items[0][1]
    assert base.status is (TRANSLATED if expected[0][1] else NEW)


def test_plural_form_ids_follow_their_base_id(tmp_path: Path) -> None:
    text = 'msgid "apple"\n\nmsgid "apple"\nmsgid_plural "apples"\nmsgstr[0] ""\nmsgstr[1] ""\n\nmsgid "apple[1]"\n'
    assert [unit_id for unit_id, _ in units(tmp_path, text)] == [
        "apple",
        "apple#2",
        "apple#2[1]",
        "apple[1]",
    ]
    text = 'msgid "apple#2[1]"\n\nmsgid "apple"\n\nmsgid "apple"\nmsgid_plural "apples"\nmsgstr[1] ""\n'
    assert [unit_id for unit_id, _ in units(tmp_path, text)] == [
        "apple#2[1]",
        "apple",
        "apple#2",
        "apple#2[1]#2",
    ]


# --- plural categories ---------------------------------------------------------------------------


def plural_file(rule: str) -> str:
    return (
        f'msgid ""\nmsgstr ""\n"Plural-Forms: {rule}\\n"\n\n'
        'msgid "x"\nmsgid_plural "xs"\nmsgstr[0] "a"\nmsgstr[1] "b"\nmsgstr[2] "c"\nmsgstr[5] "f"\n'
    )


@pytest.mark.parametrize(
    ("rule", "locales", "expected"),
    [
        ("nplurals=2; plural=(n != 1);", {"target_locale": "en"}, ["one", "other", None, None]),
        ("nplurals=2; plural=(n != 1);", {"target_locale": "de_DE"}, ["one", "other", None, None]),
        # Index 1 holds 2 ("few") and 5 ("many") in Russian: no one category.
        ("nplurals=2; plural=(n != 1);", {"target_locale": "ru"}, ["one", None, None, None]),
        (
            "nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);",
            {"target_locale": "ru"},
            ["one", "few", "many", None],
        ),
        # No count reaches index 2.
        ("nplurals=3; plural=(n != 1);", {"target_locale": "en"}, ["one", "other", None, None]),
        ("nplurals=2; plural=(n != 1);", {}, [None, None, None, None]),
        ("nplurals=2; plural=(n != 1);", {"target_locale": ""}, [None, None, None, None]),
        ("nplurals=2; plural=(n != 1);", {"source_locale": "en"}, [None, None, None, None]),
        (
            "nplurals=2; plural=(n != 1);",
            {"source_locale": "en", "mode": PoImportMode.SOURCE},
            ["one", "other", None, None],
        ),
        (
            "nplurals=2; plural=(n != 1);",
            {"source_locale": "en", "target_locale": "ja", "mode": PoImportMode.TARGET_AS_SOURCE},
            ["one", "other", None, None],
        ),
        # The template that extraction tools write: no rule at all.
        ("nplurals=INTEGER; plural=EXPRESSION;", {"target_locale": "en"}, [None, None, None, None]),
        ("nplurals= ; plural=n;", {"target_locale": "en"}, [None, None, None, None]),
    ],
)
def test_plural_categories(
    tmp_path: Path, rule: str, locales: dict[str, Any], expected: list[str | None]
) -> None:
    items = units(tmp_path, plural_file(rule), **locales)
    assert [
        None if data.plural is None or data.plural.category is None else data.plural.category.value
        for _, data in items
    ] == expected


def test_a_template_plural_header_is_no_rule(tmp_path: Path) -> None:
    text = 'msgid ""\nmsgstr ""\n"Plural-Forms: nplurals=INTEGER; plural=EXPRESSION;\\n"\n\nmsgid "a"\nmsgid_plural "as"\nmsgstr[0] ""\nmsgstr[1] ""\n'
    reader = extractor(tmp_path, text, "messages.pot", source_locale="en")
    items = list(reader.extract(**RAW))
    assert [unit_id for unit_id, _ in items] == ["a", "a[1]"]
    assert reader._plural_rule is None


@pytest.mark.parametrize(
    "rule",
    [
        "plural=(n != 1);",
        "nplurals=2;",
        "nplurals=2; plural=(n != 1",
        "nplurals=2; plural=(n !! 1);",
        "nplurals=0; plural=0;",
    ],
)
def test_unusable_plural_forms_fail_before_the_first_unit(tmp_path: Path, rule: str) -> None:
    items = extractor(tmp_path, plural_file(rule)).extract(**RAW)
    with pytest.raises(GettextPluralError):
        next(items)


def test_a_rule_out_of_range_fails_at_the_first_categorised_group(
    tmp_path: Path, spill_root: Path
) -> None:
    text = (
        'msgid ""\nmsgstr ""\n"Plural-Forms: nplurals=2; plural=n;\\n"\n\n'
        'msgid "first"\n\nmsgid "x"\nmsgid_plural "xs"\nmsgstr[0] ""\n\nmsgid "never"\n'
    )
    items = extractor(tmp_path, text, target_locale="en").extract(**RAW)
    first = next(items)
    with pytest.raises(
        GettextPluralError, match=r"^Plural expression returned 2, outside 0\.\.1 for n=2$"
    ):
        next(items)
    assert first[0] == "first"
    assert next(items, None) is None
    assert spill_directories(spill_root) == []
    # Without a locale no category is computed, and nothing fails.
    assert len(units(tmp_path, text)) == 3


def test_categories_are_cached_for_the_extractor(tmp_path: Path) -> None:
    reader = extractor(tmp_path, plural_file("nplurals=2; plural=(n != 1);"), target_locale="en")
    list(reader.extract(**RAW))
    # Indexes the rule cannot return are answered at once and never cached.
    assert reader._plural_category_cache == {0: PluralCategory.ONE, 1: PluralCategory.OTHER}
    reader._plural_category_cache[1] = PluralCategory.FEW
    again = list(reader.extract(**RAW))
    assert again[1][1].plural is not None and again[1][1].plural.category is PluralCategory.FEW


def test_huge_plural_indexes_cost_no_evaluations(tmp_path: Path) -> None:
    forms = "".join(f'msgstr[{10**12 + index}] "x"\n' for index in range(2000))
    text = (
        plural_file("nplurals=2; plural=(n != 1);")
        + "\n"
        + f'msgid "y"\nmsgid_plural "ys"\n{forms}'
    )
    reader = extractor(tmp_path, text, target_locale="en")
    items = list(reader.extract(**RAW))
    assert len(items) == 4 + 2001
    assert {data.plural.category for _, data in items[5:] if data.plural is not None} == {None}
    assert sorted(reader._plural_category_cache) == [0, 1]


# --- header ------------------------------------------------------------------------------------


def test_a_file_without_entries(tmp_path: Path) -> None:
    reader = extractor(tmp_path, "# only a comment\n\n", source_locale="en", target_locale="de")
    assert list(reader.extract(**RAW)) == []
    assert (reader.source_language, reader.target_language, reader.extensions) == (
        None,
        None,
        {"input_format": "po"},
    )


def test_a_file_without_header(tmp_path: Path) -> None:
    text = 'msgid "x"\nmsgid_plural "xs"\nmsgstr[0] ""\nmsgstr[1] ""\n'
    reader = extractor(tmp_path, text, source_locale="en_GB", target_locale="pt-BR")
    items = list(reader.extract(**RAW))
    assert [data.plural.category for _, data in items if data.plural is not None] == [None, None]
    assert (reader.source_language, reader.target_language, reader.target_locale) == (
        "en",
        "pt",
        "pt-BR",
    )
    assert (reader.export_origin, reader.extensions) == ("", {"input_format": "po"})
    assert reader._plural_rule is None


HEADER_TEXT = (
    '# Translators:\n# Ann\n#. generated\n#, fuzzy, no-wrap\n#| msgid ""\n#: ignored.py:1\n'
    'msgctxt "ignored"\nmsgid ""\nmsgstr ""\n"Project-Id-Version: Zürich 1\\n"\n'
    '"Language: de_AT\\n"\n"X-Generator: Poedit 3.4\\n"\n"Time: 12:30\\n"\n\nmsgid "a"\n'
)


def test_the_header_entry(tmp_path: Path) -> None:
    reader = extractor(tmp_path, HEADER_TEXT, source_locale="EN")
    items = reader.extract(**RAW)
    first = next(items)
    # The header is read before the first unit is handed out.
    assert first[0] == "a"
    assert (reader.target_locale, reader.target_language, reader.source_language) == (
        "de_AT",
        "de",
        "en",
    )
    assert reader.export_origin == "Poedit 3.4"
    assert reader.extensions == {
        "input_format": "po",
        "po_metadata_json": '{"Language":"de_AT","Project-Id-Version":"Zürich 1","Time":"12:30","X-Generator":"Poedit 3.4"}',
        "po_header_translator_comments": "Translators:\nAnn",
        "po_header_extracted_comments": "generated",
        "po_header_flags": "fuzzy\nno-wrap",
        "po_header_previous": 'msgid ""',
    }
    assert list(reader.extensions)[2:] == [
        "po_header_translator_comments",
        "po_header_extracted_comments",
        "po_header_flags",
        "po_header_previous",
    ]
    assert json.loads(reader.extensions["po_metadata_json"])["Time"] == "12:30"
    assert first[1].extensions["po_entry_index"] == "0"


@pytest.mark.parametrize(
    ("header", "options", "target_locale", "target_language"),
    [
        ('"Language: de\\n"', {}, "de", "de"),
        ('"Language: de\\n"', {"target_locale": ""}, "de", "de"),
        ('"Language: de\\n"', {"target_locale": "fr_CA"}, "fr_CA", "fr"),
        ('"Language: de\\n"', {"mode": PoImportMode.SOURCE}, None, None),
        ('"Language: de\\n"', {"mode": PoImportMode.TARGET_AS_SOURCE}, None, None),
        ('"Language: de\\n"', {"mode": PoImportMode.MSGID_AS_SOURCE}, None, None),
        ('"language: de\\n"', {}, None, None),
        ('"Language: \\n"', {}, None, None),
        ('"Language: de\\n"', {"target_locale": "fr", "mode": PoImportMode.SOURCE}, "fr", "fr"),
    ],
)
def test_header_language(
    tmp_path: Path,
    header: str,
    options: dict[str, Any],
    target_locale: str | None,
    target_language: str | None,
) -> None:
    reader = extractor(tmp_path, f'msgid ""\nmsgstr ""\n{header}\n', **options)
    assert list(reader.extract(**RAW)) == []
    assert (reader.target_locale, reader.target_language) == (target_locale, target_language)


def test_only_the_first_entry_can_be_the_header(tmp_path: Path) -> None:
    text = '#~ msgid ""\n#~ msgstr "Language: de\\n"\n\nmsgid ""\nmsgstr "X: y"\n\nmsgid ""\nmsgstr "z"\n'
    reader = extractor(tmp_path, text)
    items = list(reader.extract(**RAW))
    assert [(unit_id, data.target) for unit_id, data in items] == [("", "X: y"), ("#2", "z")]
    assert reader.target_locale == "de"
    text = 'msgid "a"\n\nmsgid ""\nmsgstr "Language: de\\n"\n'
    reader = extractor(tmp_path, text)
    assert [unit_id for unit_id, _ in reader.extract(**RAW)] == ["a", ""]
    assert (reader.target_locale, reader.extensions) == (None, {"input_format": "po"})


@pytest.mark.parametrize("value", ["Zoë", 'a"b\\c', "日本"])
def test_metadata_json_keeps_non_ascii(tmp_path: Path, value: str) -> None:
    escaped = value.replace("\\", "\\\\").replace('"', '\\"')
    reader = extractor(tmp_path, f'msgid ""\nmsgstr "B: {escaped}\\nA: 1"\n')
    list(reader.extract(**RAW))
    assert reader.extensions["po_metadata_json"] == json.dumps(
        {"A": "1", "B": value}, ensure_ascii=False, separators=(",", ":")
    )


def test_a_later_pass_runs_the_header_step_again(tmp_path: Path) -> None:
    path = write_po(
        tmp_path,
        'msgid ""\nmsgstr ""\n"Language: de\\n"\n"Plural-Forms: nplurals=2; plural=(n != 1);\\n"\n"X-Generator: one\\n"\n\n',
    )
    reader = PoExtractor(str(path))
    list(reader.extract(**RAW))
    first_rule = reader._plural_rule
    assert first_rule is not None
    path.write_text(
        '# new comment\nmsgid ""\nmsgstr "Language: fr\\n"\n\nmsgid "x"\nmsgid_plural "xs"\nmsgstr[0] ""\n'
    )
    items = list(reader.extract(**RAW))
    assert reader.target_locale == "de"
    assert reader._plural_rule is first_rule
    assert reader.export_origin == ""
    assert reader.extensions["po_metadata_json"] == '{"Language":"fr"}'
    assert reader.extensions["po_header_translator_comments"] == "new comment"
    assert items[0][1].plural is not None and items[0][1].plural.category is PluralCategory.ONE


# --- units -------------------------------------------------------------------------------------


def test_singular_unit(tmp_path: Path) -> None:
    text = (
        "# first\n#  second\n#. one\n#. two\n#: src/a.py:10 src/b.py\n#, fuzzy, python-format, no-wrap\n"
        '#| msgctxt "old"\n#| msgid "Old"\nmsgctxt "menu"\nmsgid "Open %s"\nmsgstr "Öffnen %s"\n'
    )
    [(unit_id, data)] = units(tmp_path, text)
    assert unit_id == "po-0"
    assert data == Data(
        source="Open %s",
        target="Öffnen %s",
        status=DRAFT,
        comments=[
            Comment(context="first", extensions={"po_comment_kind": "translator"}),
            Comment(context="second", extensions={"po_comment_kind": "translator"}),
            Comment(context="one", context_key="menu", extensions={"po_comment_kind": "extracted"}),
            Comment(context="two", context_key="menu", extensions={"po_comment_kind": "extracted"}),
        ],
        extensions={
            "po_entry_index": "0",
            "po_msgid": "Open %s",
            "po_msgctxt": "menu",
            "references": "src/a.py:10, src/b.py:",
            "flags": "python-format, no-wrap",
            "po_previous": 'msgctxt "old"\nmsgid "Old"',
        },
    )
    assert list(data.extensions) == [
        "po_entry_index",
        "po_msgid",
        "po_msgctxt",
        "references",
        "flags",
        "po_previous",
    ]


@pytest.mark.parametrize(
    ("flags", "expected", "status"),
    [
        ("#, fuzzy\n", None, DRAFT),
        ("#, fuzzy, fuzzy\n", None, DRAFT),
        ("#, a, fuzzy, b\n#, a\n", "a, b, a", DRAFT),
        ("#, Fuzzy\n", "Fuzzy", TRANSLATED),
        ("#, fuzzy-ish\n", "fuzzy-ish", TRANSLATED),
    ],
)
def test_fuzzy_is_never_a_kept_flag(
    tmp_path: Path, flags: str, expected: str | None, status: TranslationStatus
) -> None:
    [(_, data)] = units(tmp_path, f'{flags}msgid "x"\nmsgstr "y"\n')
    assert (data.extensions.get("flags"), data.status) == (expected, status)


@pytest.mark.parametrize(
    ("entries", "expected"),
    [
        (['msgid "Save"', 'msgid "Save"', 'msgid "Save"'], ["Save", "Save#2", "Save#3"]),
        (['msgctxt "menu"\nmsgid "Save"', 'msgid "Save"'], ["po-0", "Save"]),
        (['msgctxt ""\nmsgid "Save"', 'msgid "Save"'], ["Save", "Save#2"]),
        (
            ['msgid "a\\001b"', 'msgid "\\xfffe"', 'msgid "\\x10FFFF"'],
            ["po-0", "po-1", "\U0010ffff"],
        ),
        (['msgid "\\xffff"'], ["po-0"]),
        (['msgid "A"', '#~ msgid "B"', 'msgid "C"'], ["A", "C"]),
        (['msgid ""', 'msgid ""', 'msgid ""'], ["", "#2"]),
        (['msgid "x"', 'msgid "po-1"', 'msgctxt "c"\nmsgid "x"'], ["x", "po-1", "po-2"]),
        (['msgid "po-1"', 'msgctxt "c"\nmsgid "x"'], ["po-1", "po-1#2"]),
    ],
)
def test_unit_ids(tmp_path: Path, entries: list[str], expected: list[str]) -> None:
    items = units(tmp_path, "\n\n".join(entries) + "\n")
    assert [unit_id for unit_id, _ in items] == expected


def test_entry_indexes_skip_the_header_and_obsolete_entries(tmp_path: Path) -> None:
    text = 'msgid ""\nmsgstr "X: y"\n\nmsgid "A"\n\n#~ msgid "B"\n\nmsgid "C"\nmsgid_plural "Cs"\nmsgstr[1] ""\n\nmsgid "D"\n'
    items = units(tmp_path, text)
    assert [(unit_id, data.extensions["po_entry_index"]) for unit_id, data in items] == [
        ("A", "0"),
        ("C", "1"),
        ("C[1]", "1"),
        ("D", "2"),
    ]


def test_an_empty_context_is_kept_as_an_extension(tmp_path: Path) -> None:
    [(unit_id, data)] = units(tmp_path, '#. note\nmsgctxt ""\nmsgid "Save"\n')
    assert (unit_id, data.extensions["po_msgctxt"]) == ("Save", "")
    assert data.comments[0].context_key is None


def test_xml_characters() -> None:
    valid = "\t\n\r \ud7ff\ue000\ufffd\U00010000\U0010ffff"
    assert extraction._is_xml_1_0("") and extraction._is_xml_1_0(valid)
    for char in ["\x00", "\x08", "\x0b", "\x1f", "\ud800", "\udfff", "\ufffe", "\uffff"]:
        assert not extraction._is_xml_1_0(f"a{char}b")


@pytest.mark.parametrize(
    ("locale", "expected"),
    [("pt_BR", "pt"), ("zh-Hant-TW", "zh"), ("DE", "de"), ("", ""), ("_x", "")],
)
def test_base_language(locale: str, expected: str) -> None:
    assert PoExtractor("x.po")._base_language(locale) == expected


# --- ids across the spill, clean-up and failures --------------------------------------------------


def test_ids_across_the_spill(tmp_path: Path, spill_root: Path) -> None:
    names = ["x"] + [f"id{number}" for number in range(4095)] + ["new", "x", "new"]
    text = "".join(f'msgid "{name}"\n\n' for name in names)
    items = extractor(tmp_path, text).extract(**RAW)
    handed = [next(items)[0] for _ in range(4096)]
    assert spill_directories(spill_root) == []
    handed.append(next(items)[0])
    assert len(spill_directories(spill_root)) == 1
    handed += [unit_id for unit_id, _ in items]
    assert handed[4096:] == ["new", "x#2", "new#2"]
    assert handed[:4096] == names[:4096]
    assert spill_directories(spill_root) == []


def test_ids_across_the_byte_spill(tmp_path: Path, spill_root: Path) -> None:
    # Two ids of 1048576 bytes each fill the registry exactly; the next byte spills it.
    big = ["a" * 1048576, "b" * 1048576]
    lines = []
    for name in big:
        lines.append(
            'msgid ""\n'
            + "".join(f'"{name[i : i + 500000]}"\n' for i in range(0, len(name), 500000))
        )
    text = "\n".join(lines) + '\nmsgid "c"\n\nmsgid "c"\n'
    items = extractor(tmp_path, text).extract(**RAW)
    assert [next(items)[0] for _ in range(2)] == big
    assert spill_directories(spill_root) == []
    assert next(items)[0] == "c"
    assert len(spill_directories(spill_root)) == 1
    assert [unit_id for unit_id, _ in items] == ["c#2"]


def test_a_single_oversize_id_spills(tmp_path: Path, spill_root: Path) -> None:
    name = "é" * 1048577
    text = 'msgid ""\n' + "".join(
        f'"{name[i : i + 300000]}"\n' for i in range(0, len(name), 300000)
    )
    items = extractor(tmp_path, text + "\n" + text).extract(**RAW)
    assert next(items)[0] == name
    assert len(spill_directories(spill_root)) == 1
    assert next(items)[0] == name + "#2"


@pytest.fixture
def spilling(monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setattr(extraction, "_PO_ID_MEMORY_COUNT", 2)


def test_the_spill_is_removed_after_exhaustion(
    tmp_path: Path, spill_root: Path, spilling: None
) -> None:
    items = extractor(tmp_path, 'msgid "a"\n\nmsgid "b"\n\nmsgid "c"\n').extract(**RAW)
    assert [next(items)[0] for _ in range(3)] == ["a", "b", "c"]
    assert len(spill_directories(spill_root)) == 1
    assert next(items, None) is None
    assert spill_directories(spill_root) == []


def test_the_spill_and_file_are_released_on_an_error(
    tmp_path: Path, spill_root: Path, spilling: None
) -> None:
    path = write_po(
        tmp_path, 'msgid "a"\n\nmsgid "b"\n\nmsgid "c"\n\nmsgid "d" broken\n\nmsgid "e"\n'
    )
    items = PoExtractor(str(path)).extract(**RAW)
    handed = [next(items) for _ in range(3)]
    with pytest.raises(
        ValueError, match=r"messages\.po:7: Invalid PO string literal: '\"d\" broken'$"
    ):
        next(items)
    assert next(items, None) is None
    assert spill_directories(spill_root) == []
    assert str(path) not in open_paths()
    assert [(unit_id, data.source) for unit_id, data in handed] == [
        ("a", "a"),
        ("b", "b"),
        ("c", "c"),
    ]


@pytest.mark.parametrize("projected", [False, True])
def test_the_spill_and_file_are_released_on_an_early_close(
    tmp_path: Path, spill_root: Path, spilling: None, projected: bool
) -> None:
    path = write_po(tmp_path, 'msgid "a"\n\nmsgid "b"\n\nmsgid "c"\n\nmsgid "d"\n')
    reader = PoExtractor(str(path))
    items = reader.extract() if projected else reader.extract(**RAW)
    assert [next(items)[0] for _ in range(3)] == ["a", "b", "c"]
    assert len(spill_directories(spill_root)) == 1 and str(path) in open_paths()
    items.close()  # type: ignore[attr-defined]
    assert spill_directories(spill_root) == []
    assert str(path) not in open_paths()


def test_a_dropped_pass_releases_the_spill_and_file(
    tmp_path: Path, spill_root: Path, spilling: None
) -> None:
    path = write_po(tmp_path, 'msgid "a"\n\nmsgid "b"\n\nmsgid "c"\n\nmsgid "d"\n')
    items = PoExtractor(str(path)).extract()
    assert [next(items)[0] for _ in range(3)] == ["a", "b", "c"]
    del items
    gc.collect()
    assert spill_directories(spill_root) == []
    assert str(path) not in open_paths()


def test_the_file_is_never_written(tmp_path: Path) -> None:
    path = write_po(tmp_path, PLURAL + '\nmsgid "broken\n')
    before = (path.read_bytes(), path.stat().st_mtime_ns)
    with pytest.raises(ValueError):
        list(PoExtractor(str(path)).extract())
    assert (path.read_bytes(), path.stat().st_mtime_ns) == before


# --- projection and asynchronous reading -------------------------------------------------------


def test_extract_projects_with_html_as_the_native_syntax(tmp_path: Path) -> None:
    text = 'msgid "Hello %s, <b>you</b>"\nmsgstr "Hallo %s, <b>du</b>"\n'
    reader = extractor(tmp_path, text)
    [(_, raw)] = list(reader.extract(**RAW))
    assert (raw.source, raw.tags) == ("Hello %s, <b>you</b>", None)
    [(_, projected)] = list(reader.extract())
    assert projected.source != raw.source and projected.tags is not None
    assert [code.original_text for code in projected.tags.source_tag_map.values()] == ["%s"]
    [(_, tagged)] = list(
        reader.extract(include_tags=True, runtime_placeholders=False, inline_placeholders=False)
    )
    assert tagged.source == raw.source


class _FreshThreadExecutor(ThreadPoolExecutor):
    """Runs every job on a new thread of its own, so that each prefetch window has a new thread."""

    def __init__(self) -> None:
        super().__init__(max_workers=1)
        self.jobs = 0

    def submit(self, fn: Callable[..., Any], /, *args: Any, **kwargs: Any) -> Future[Any]:
        future: Future[Any] = Future()
        self.jobs += 1

        def run() -> None:
            if not future.set_running_or_notify_cancel():
                return
            try:
                future.set_result(fn(*args, **kwargs))
            except BaseException as error:
                future.set_exception(error)

        threading.Thread(target=run).start()
        return future


async def collect(bridge: AsyncExtractionBridge[tuple[str, Data]]) -> list[tuple[str, Data]]:
    async with bridge:
        return [item async for item in bridge]


async def test_extract_async_gives_what_extract_gives(tmp_path: Path) -> None:
    body = (
        PLURAL[len(PLURAL_HEADER) :] + "\n" + SINGULAR + '\nmsgid "%d files"\nmsgstr "%d Dateien"\n'
    )
    reader = extractor(tmp_path, HEADER_TEXT.replace('msgid "a"\n', "") + body)
    expected = list(reader.extract())
    bridge = reader.extract_async()
    assert isinstance(bridge, AsyncExtractionBridge)
    assert await collect(bridge) == expected
    raw = await collect(reader.extract_async(**RAW))
    assert raw == list(reader.extract(**RAW))
    assert raw != expected


async def test_extract_async_opens_the_file_when_first_awaited(tmp_path: Path) -> None:
    path = tmp_path / "later.po"
    bridge = PoExtractor(str(path)).extract_async()
    path.write_text('msgid "now"\n')
    assert [unit_id for unit_id, _ in await collect(bridge)] == ["now"]


async def test_a_pass_moves_between_threads_after_a_spill(tmp_path: Path, spill_root: Path) -> None:
    names = [f"unit {number % 3000}" for number in range(6000)]
    reader = extractor(tmp_path, "".join(f'msgid "{name}"\n\n' for name in names))
    expected = list(reader.extract(**RAW))
    assert expected[3000][0] == "unit 0#2"
    executor = _FreshThreadExecutor()
    # The loop is the test's own: its default executor goes with it.
    asyncio.get_running_loop().set_default_executor(executor)
    got = await collect(reader.extract_async(**RAW))
    assert got == expected
    # 6000 units in windows of at most three batches of 128: many windows, each its own thread.
    assert executor.jobs >= 6000 // (3 * 128)
    assert spill_directories(spill_root) == []


async def test_extract_async_errors_arrive_after_the_units(
    tmp_path: Path, spill_root: Path, spilling: None
) -> None:
    reader = extractor(tmp_path, 'msgid "a"\n\nmsgid "b"\n\nmsgid "c"\n\nmsgid x\n')
    got: list[str] = []
    with pytest.raises(ValueError, match=r"messages\.po:7: Invalid PO string literal: 'x'$"):
        async with reader.extract_async(**RAW) as bridge:
            async for unit_id, _ in bridge:
                got.append(unit_id)
    assert got == ["a", "b", "c"]
    assert spill_directories(spill_root) == []


@pytest.mark.parametrize(
    ("header", "content", "message"),
    [
        ("", b'msgid "ok"\n\nmsgid "\xff"\n', "byte 0xff in position 7: invalid start byte"),
        (
            'msgid ""\nmsgstr "Content-Type: text/plain; charset=EUC-JP\\n"\n\n',
            b'msgid "ok"\n\nmsgid "\xff\xfe"\n',
            "'euc_jp' codec can't decode byte 0xff in position 7",
        ),
    ],
    ids=["utf-8", "declared-charset"],
)
async def test_bytes_that_do_not_decode_fail_with_the_runtimes_error(
    tmp_path: Path, header: str, content: bytes, message: str
) -> None:
    # The runtime's decoding error, as `except UnicodeDecodeError` expects, names the file.
    line = header.count("\n") + 3
    path = write_po(tmp_path, header.encode("ascii") + content)
    for attempt in range(2):
        with pytest.raises(UnicodeDecodeError) as caught:
            if attempt == 0:
                list(PoExtractor(str(path)).extract(**RAW))
            else:
                async with PoExtractor(str(path)).extract_async(**RAW) as bridge:
                    [item async for item in bridge]
        assert message in str(caught.value)
        assert caught.value.__notes__ == [f"while reading {path} at line {line}"]


# --- what the native writer writes ---------------------------------------------------------------


def test_reads_what_the_native_writer_writes(tmp_path: Path) -> None:
    translator = {"po_comment_kind": "translator"}
    extracted = {"po_comment_kind": "extracted"}
    document = BaseStructure(
        source_locale="en",
        target_locale="de",
        data={
            "Open": Data(
                source="Open",
                target="Öffnen",
                status=TRANSLATED,
                comments=[Comment(context="verb", extensions=dict(translator))],
            ),
            "menu-save": Data(
                source="Save",
                target="Speichern",
                status=TRANSLATED,
                comments=[
                    Comment(context="in the menu", context_key="menu", extensions=dict(extracted))
                ],
                extensions={"po_msgctxt": "menu", "po_msgid": "Save"},
            ),
            "Line\none": Data(source="Line\none", target='Zeile\n"eins"', status=DRAFT),
            "file": Data(
                source="file",
                target="Datei",
                plural=Plural(variant="files", extensions={"gettext_index": "0"}),
                status=TRANSLATED,
                extensions={"gettext_index": "0"},
            ),
            "file[1]": Data(
                source="files",
                target="Dateien",
                plural=Plural(variant="files", extensions={"gettext_index": "1"}),
                status=TRANSLATED,
                extensions={"gettext_index": "1"},
            ),
        },
    )
    path = tmp_path / "written.po"
    _travex.export_base_po(document, str(path))
    items = units(tmp_path, path.read_text(encoding="utf-8"), "again.po")
    by_id = {unit_id: data for unit_id, data in items}
    assert [
        (unit_id, data.source, data.target, data.status, data.extensions.get("po_msgctxt"))
        for unit_id, data in items
    ] == [
        ("Open", "Open", "Öffnen", TRANSLATED, None),
        ("po-1", "Save", "Speichern", TRANSLATED, "menu"),
        ("Line\none", "Line\none", 'Zeile\n"eins"', DRAFT, None),
        ("file", "file", "Datei", TRANSLATED, None),
        ("file[1]", "files", "Dateien", TRANSLATED, None),
    ]
    assert by_id["Open"].comments == [Comment(context="verb", extensions=translator)]
    assert by_id["po-1"].comments == [
        Comment(context="in the menu", context_key="menu", extensions=extracted)
    ]
    assert [data.plural.variant for data in (by_id["file"], by_id["file[1]"]) if data.plural] == [
        "files",
        "files",
    ]
    assert by_id["file[1]"].extensions["gettext_index"] == "1"
