"""PO, XLIFF and TMX through the public readers, writers and converters: every translation,
context, plural form and inline code a file holds comes back."""

from __future__ import annotations

import asyncio
import json
from collections.abc import Callable
from pathlib import Path

import polib
import pytest
from lxml import etree
from translate.storage import xliff as ttk_xliff

import vemra
from tests.gettext_check import msgfmt_check
from vemra.data.structure import TranslationStatus

TempFile = Callable[..., Path]
XML_LANG = "{http://www.w3.org/XML/1998/namespace}lang"
XLIFF_NS = "urn:oasis:names:tc:xliff:document:1.2"
XLIFF_FILE = "{" + XLIFF_NS + "}file"


def assert_valid_xliff(path: str | Path) -> None:
    """What the XLIFF 1.2 schema asks of what the writers write (no schema file is at hand):
    every file names its source language, every trans-unit has a non-empty id, unique within
    its file; and translate-toolkit reads the file."""
    root = etree.parse(str(path)).getroot()
    assert root.tag == "{" + XLIFF_NS + "}xliff"
    for file_element in root.iter(XLIFF_FILE):
        assert file_element.get("source-language")
        ids = [unit.get("id") for unit in file_element.iter("{" + XLIFF_NS + "}trans-unit")]
        assert all(ids) and len(set(ids)) == len(ids)
    ttk_xliff.xlifffile.parsefile(str(path))


def xliff_text(target_language: str, units: str) -> str:
    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">\n'
        f'<file original="a" datatype="plaintext" source-language="en"'
        f' target-language="{target_language}"><body>\n{units}</body></file></xliff>\n'
    )


def targets_of(document: vemra.BaseStructure, locale: str) -> dict[str, str | None]:
    found: dict[str, str | None] = {}
    for key, unit in document.data.items():
        target = unit.targets.get(locale)
        found[key] = unit.target if target is None else target.text
    return found


@pytest.mark.parametrize("spelling", ["pt_BR", "PT-BR", "pt_br", "pt-BR"])
@pytest.mark.parametrize("note", ["", "<note>Shown on the button</note>"])
@pytest.mark.parametrize("progress", [False, True])
def test_xliff_targets_read_whatever_the_target_language_spelling(
    temp_file: TempFile, spelling: str, note: str, progress: bool
) -> None:
    path = temp_file(
        xliff_text(
            spelling,
            f'<trans-unit id="1"><source>Open</source><target>Abrir</target>{note}</trans-unit>\n'
            '<trans-unit id="2"><source>Close</source><target>Fechar</target></trans-unit>\n',
        ),
        "in.xlf",
    )
    document = vemra.parse.xliff(str(path), progress=progress)
    assert document.target_locale == "pt-BR"
    assert targets_of(document, "pt-BR") == {"1": "Abrir", "2": "Fechar"}
    streamed = vemra.stream.xliff(str(path))
    assert {key: unit.targets["pt-BR"].text for key, unit in streamed.items} == {
        "1": "Abrir",
        "2": "Fechar",
    }


@pytest.mark.parametrize(
    "first",
    [
        '<trans-unit id="1"><source>Hi %s</source><target>Oi %s</target><note>n</note></trans-unit>',
        '<trans-unit id="1" approved="yes"><source>Hi %s</source><target>Oi %s</target>'
        "</trans-unit>",
        '<trans-unit id="1"><source>Hi %s</source><target>Oi %s</target></trans-unit>',
    ],
    ids=["after-note", "after-approved", "after-plain"],
)
@pytest.mark.parametrize("progress", [False, True])
def test_target_placeholders_keep_their_map_whatever_the_unit_before(
    temp_file: TempFile, tmp_path: Path, first: str, progress: bool
) -> None:
    # The second unit's source has no placeholder, its target has one.
    path = temp_file(
        xliff_text(
            "de",
            first + '\n<trans-unit id="2"><source>Save</source>'
            "<target>Speichern %1$s</target></trans-unit>\n",
        ),
        "in.xlf",
    )
    document = vemra.parse.xliff(str(path), progress=progress)
    second = document.data["2"]
    assert second.target is not None and "{VEMRA_P1}" in second.target
    assert second.tags is not None and second.tags.target_tag_map
    for name, write in [
        ("out.xlf", vemra.write.xliff),
        ("out.tmx", vemra.write.tmx),
        ("out.po", vemra.write.po),
    ]:
        write(document, str(tmp_path / name))
        written = (tmp_path / name).read_text(encoding="utf-8")
        assert "Speichern %1$s" in written
        assert "VEMRA_P" not in written


PO_CATALOGUE = (
    'msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n"Language: pt_BR\\n"\n\n'
    'msgid "Open"\nmsgstr "Abrir"\n\nmsgid "Close"\nmsgstr "Fechar"\n'
)


def _json_without_source(tmp_path: Path) -> Path:
    path = tmp_path / "in.json"
    path.write_text(
        json.dumps(
            {
                "source_locale": "",
                "target_locale": "de",
                "target_locales": ["de"],
                "data": {"1": {"source": "Open", "target": "Offen"}},
            }
        ),
        encoding="utf-8",
    )
    return path


@pytest.mark.parametrize(
    ("name", "write"),
    [
        ("po.tmx", lambda d, s, t: vemra.write.tmx(vemra.parse.po(str(s)), t)),
        ("po.xlf", lambda d, s, t: vemra.write.xliff(vemra.parse.po(str(s)), t)),
        ("json.tmx", lambda d, s, t: vemra.convert.tmx_from_json(_json_without_source(d), t)),
        ("json.xlf", lambda d, s, t: vemra.convert.xliff_from_json(_json_without_source(d), t)),
        (
            "csv.xlf",
            lambda d, s, t: vemra.convert.csv_to_xliff(
                str(d / "in.csv"), t, target_locale="de", progress=False
            ),
        ),
    ],
)
def test_document_without_source_locale_is_written_as_und(
    temp_file: TempFile, tmp_path: Path, name: str, write: Callable[..., None]
) -> None:
    source = temp_file(PO_CATALOGUE, "in.po")
    temp_file("source,target\nOpen,Offen\n", "in.csv")
    target = str(tmp_path / name)
    write(tmp_path, source, target)
    root = etree.parse(target).getroot()
    if name.endswith(".tmx"):
        header = root.find("header")
        assert header is not None
        assert (header.get("srclang"), header.get("adminlang")) == ("und", "und")
        languages = {tuv.get(XML_LANG) for tuv in root.iter("tuv")}
        assert "" not in languages and "und" in languages
        document = vemra.parse.tmx(target, progress=False)
        for unit in document.data.values():
            assert unit.source in ("Open", "Close")
            assert [target.text for target in unit.targets.values()] in (
                ["Abrir"],
                ["Fechar"],
                ["Offen"],
            )
    else:
        assert {element.get("source-language") for element in root.iter(XLIFF_FILE)} == {"und"}
        assert_valid_xliff(target)
        document = vemra.parse.xliff(target, progress=False)
        for unit in document.data.values():
            assert unit.source in ("Open", "Close")
            assert unit.target in ("Abrir", "Fechar", "Offen")
    assert document.source_locale == "und"


def tmx_text(units: str, srclang: str = "en") -> str:
    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n<tmx version="1.4">'
        f'<header creationtool="t" creationtoolversion="1" segtype="sentence" o-tmf="t"'
        f' adminlang="en" srclang="{srclang}" datatype="plaintext"/>\n<body>\n{units}</body></tmx>\n'
    )


SAME_LANGUAGE_UNITS = (
    '<tu tuid="a"><tuv xml:lang="en"><seg>Invalid credentials.</seg></tuv>'
    '<tuv xml:lang="en"><seg>Invalid credentials!</seg></tuv></tu>\n'
    # A unit the reader walks as XML: a note and an inline code.
    '<tu tuid="b"><note>n</note><tuv xml:lang="en"><seg>Hi <ph x="1">&lt;br/&gt;</ph></seg></tuv>'
    '<tuv xml:lang="en"><seg>Hello</seg></tuv></tu>\n'
)


@pytest.mark.parametrize("read", ["parse", "parse-progress", "stream"])
def test_tmx_variant_in_the_source_language_after_the_source_is_its_target(
    temp_file: TempFile, read: str
) -> None:
    path = str(temp_file(tmx_text(SAME_LANGUAGE_UNITS), "in.tmx"))
    if read == "stream":
        items = dict(vemra.stream.tmx(path).items)
    else:
        items = vemra.parse.tmx(path, progress=read == "parse-progress").data
    assert items["a"].source == "Invalid credentials."
    assert items["a"].targets["en"].text == "Invalid credentials!"
    assert items["b"].source.startswith("Hi ")
    assert items["b"].targets["en"].text == "Hello"


def test_tmx_with_one_language_converts_with_its_targets(
    temp_file: TempFile, tmp_path: Path
) -> None:
    path = str(temp_file(tmx_text(SAME_LANGUAGE_UNITS), "in.tmx"))
    xliff = tmp_path / "out.xlf"
    vemra.convert.tmx_to_xliff(path, str(xliff))
    document = vemra.parse.xliff(str(xliff), progress=False)
    assert document.target_locale == "en"
    assert {key: (unit.source, unit.target) for key, unit in document.data.items()} == {
        "a": ("Invalid credentials.", "Invalid credentials!"),
        "b": ("Hi {VEMRA_P1}", "Hello"),
    }
    tmx = tmp_path / "out.tmx"
    vemra.convert.tmx_to_tmx(path, str(tmx))
    again = vemra.parse.tmx(str(tmx), progress=False)
    assert again.data["a"].source == "Invalid credentials."
    assert again.data["a"].targets["en"].text == "Invalid credentials!"


def test_xliff_into_its_own_language_survives_tmx(temp_file: TempFile, tmp_path: Path) -> None:
    xliff = temp_file(
        xliff_text(
            "en",
            '<trans-unit id="1"><source>Log in</source><target>Sign in</target></trans-unit>\n',
        ),
        "messages.en.xlf",
    )
    tmx = tmp_path / "out.tmx"
    vemra.write.tmx(vemra.parse.xliff(str(xliff)), str(tmx))
    document = vemra.parse.tmx(str(tmx), progress=False)
    assert document.data["1"].source == "Log in"
    assert document.data["1"].targets["en"].text == "Sign in"


CONTEXT_UNITS = (
    '<tu tuid="a"><prop type="x-context">verb</prop><tuv xml:lang="en"><seg>Open</seg></tuv>'
    '<tuv xml:lang="de"><seg>Öffnen</seg></tuv></tu>\n'
    '<tu tuid="b"><prop type="x-context">adjective</prop><tuv xml:lang="en"><seg>Open</seg></tuv>'
    '<tuv xml:lang="de"><seg>Offen</seg></tuv></tu>\n'
)


def tmx_contexts(path: Path) -> dict[str, str | None]:
    found: dict[str, str | None] = {}
    for key, unit in vemra.parse.tmx(str(path), progress=False).data.items():
        keys = [comment.context_key for comment in unit.comments if comment.context_key]
        found[key] = keys[0] if keys else None
    return found


@pytest.mark.parametrize("road", ["write.tmx", "tmx_to_tmx", "tmx_to_xliff-write.tmx"])
def test_tmx_context_survives(temp_file: TempFile, tmp_path: Path, road: str) -> None:
    source = temp_file(tmx_text(CONTEXT_UNITS), "in.tmx")
    out = tmp_path / "out.tmx"
    if road == "write.tmx":
        vemra.write.tmx(vemra.parse.tmx(str(source)), str(out))
    elif road == "tmx_to_tmx":
        vemra.convert.tmx_to_tmx(str(source), str(out))
    else:
        xliff = tmp_path / "out.xlf"
        vemra.convert.tmx_to_xliff(str(source), str(xliff))
        assert_valid_xliff(xliff)
        document = vemra.parse.xliff(str(xliff))
        assert {key: unit.extensions.get("po_msgctxt") for key, unit in document.data.items()} == {
            "a": "verb",
            "b": "adjective",
        }
        vemra.write.tmx(document, str(out))
    assert tmx_contexts(out) == {"a": "verb", "b": "adjective"}


@pytest.mark.parametrize(
    ("source", "target"),
    [
        ("Usage:\n", "Verwendung:\n"),
        ("two  spaces", "zwei  Leerzeichen"),
        ("tab\there", "Tab\thier"),
        ("line\nfeed", "Zeilen\nvorschub"),
        (" leading", "führend"),
        ("plain", "trailing "),
    ],
)
def test_significant_whitespace_survives_a_conforming_xliff_reader(
    tmp_path: Path, source: str, target: str
) -> None:
    document = vemra.BaseStructure(
        source_locale="en",
        target_locale="de",
        target_locales=("de",),
        data={"1": vemra.Data(source=source, target=target)},
    )
    path = tmp_path / "out.xlf"
    vemra.write.xliff(document, str(path))
    assert_valid_xliff(path)
    unit = ttk_xliff.xlifffile.parsefile(str(path)).units[0]
    assert (unit.source, unit.target) == (source, target)
    again = vemra.parse.xliff(str(path), progress=False).data["1"]
    assert (again.source, again.target) == (source, target)


def test_plain_texts_get_no_xml_space(tmp_path: Path) -> None:
    document = vemra.BaseStructure(
        source_locale="en",
        target_locale="de",
        target_locales=("de",),
        data={"1": vemra.Data(source="a b", target="c d")},
    )
    path = tmp_path / "out.xlf"
    vemra.write.xliff(document, str(path))
    assert "xml:space" not in path.read_text(encoding="utf-8")


@pytest.mark.parametrize("first_extra", ["", "<note>n</note>"], ids=["plain", "with-note"])
def test_tmx_units_without_tuid_get_the_readers_ids_in_xliff(
    temp_file: TempFile, tmp_path: Path, first_extra: str
) -> None:
    source = temp_file(
        tmx_text(
            f'<tu>{first_extra}<tuv xml:lang="en"><seg>One</seg></tuv>'
            '<tuv xml:lang="de"><seg>Eins</seg></tuv></tu>\n'
            '<tu><tuv xml:lang="en"><seg>Two</seg></tuv><tuv xml:lang="de"><seg>Zwei</seg></tuv></tu>\n'
        ),
        "in.tmx",
    )
    read_ids = list(vemra.parse.tmx(str(source), progress=False).data)
    for name in ("converted.xlf", "written.xlf"):
        out = tmp_path / name
        if name == "converted.xlf":
            vemra.convert.tmx_to_xliff(str(source), str(out))
        else:
            vemra.write.xliff(vemra.parse.tmx(str(source)), str(out))
        assert_valid_xliff(out)
        document = vemra.parse.xliff(str(out), progress=False)
        assert list(document.data) == read_ids
        assert [unit.target for unit in document.data.values()] == ["Eins", "Zwei"]


GETTEXT_CATALOGUE = r"""msgid ""
msgstr ""
"Project-Id-Version: demo 1.0\n"
"Language: pt_BR\n"
"MIME-Version: 1.0\n"
"Content-Type: text/plain; charset=UTF-8\n"
"Content-Transfer-Encoding: 8bit\n"
"Plural-Forms: nplurals=2; plural=(n > 1);\n"

#. Shown on the toolbar
#: app/views.py:10 app/views.py:22
#, python-format
msgctxt "verb"
msgid "Open %(name)s"
msgstr "Abrir %(name)s"

# Translator says hi
msgctxt "adjective"
msgid "Open"
msgstr "Aberto"

#, fuzzy, c-format
#| msgid "One file"
msgid "%d file"
msgid_plural "%d files"
msgstr[0] "%d arquivo"
msgstr[1] "%d arquivos"

msgctxt "menu"
msgid "{count} item"
msgid_plural "{count} items"
msgstr[0] "{count} item"
msgstr[1] "{count} itens"

msgid "Untranslated"
msgstr ""
"""


def po_fields(path: str | Path) -> tuple[dict[str, str], list[tuple[object, ...]]]:
    """Every field of every entry as polib reads it, the header with its Language read as a
    locale."""
    catalogue = polib.pofile(str(path))
    metadata = dict(catalogue.metadata)
    metadata["Language"] = metadata.get("Language", "").replace("_", "-").lower()
    entries = [
        (
            entry.msgctxt,
            entry.msgid,
            entry.msgid_plural,
            entry.msgstr,
            dict(entry.msgstr_plural),
            sorted(entry.flags),
            entry.occurrences,
            entry.comment,
            entry.tcomment,
            entry.previous_msgid,
            entry.previous_msgid_plural,
            entry.previous_msgctxt,
        )
        for entry in catalogue
    ]
    return metadata, entries


@pytest.mark.parametrize("awaited", [False, True], ids=["blocking", "awaited"])
@pytest.mark.parametrize("output_format", ["xliff", "tmx"])
def test_gettext_catalogue_through_the_public_writers_comes_back_whole(
    temp_file: TempFile, tmp_path: Path, output_format: str, awaited: bool
) -> None:
    source = temp_file(GETTEXT_CATALOGUE, "in.po")
    written = tmp_path / ("out.xlf" if output_format == "xliff" else "out.tmx")
    catalogue = vemra.parse.po(str(source))
    if awaited:
        writer = getattr(vemra.parse.write.async_, output_format)
        asyncio.run(writer(catalogue, str(written)))
    else:
        getattr(vemra.write, output_format)(catalogue, str(written))
    if output_format == "xliff":
        assert_valid_xliff(written)
    document = getattr(vemra.parse, output_format)(str(written))
    back = tmp_path / "back.po"
    vemra.write.po(document, str(back))
    msgfmt_check(back)
    assert po_fields(back) == po_fields(source)


CODED_TMX_UNITS = (
    '<tu tuid="a"><tuv xml:lang="en"><seg>Click <bpt i="1">&lt;b&gt;</bpt>here<ept i="1">'
    '&lt;/b&gt;</ept> now<ph x="2">&lt;br/&gt;</ph> <it pos="begin">&lt;i&gt;</it></seg></tuv>'
    '<tuv xml:lang="de"><seg>Klick <bpt i="1">&lt;b&gt;</bpt>hier<ept i="1">&lt;/b&gt;</ept>'
    '<ph x="2">&lt;br/&gt;</ph> <it pos="begin">&lt;i&gt;</it></seg></tuv></tu>\n'
)
CODED_XLIFF_UNITS = (
    '<trans-unit id="1"><source>Click <bpt id="1">&lt;b&gt;</bpt>here<ept id="1">&lt;/b&gt;</ept>'
    ' now<ph id="2">&lt;br/&gt;</ph> <it id="3" pos="open">&lt;i&gt;</it></source>'
    '<target>Klick <bpt id="1">&lt;b&gt;</bpt>hier<ept id="1">&lt;/b&gt;</ept>'
    '<ph id="2">&lt;br/&gt;</ph> <it id="3" pos="open">&lt;i&gt;</it></target></trans-unit>\n'
)
CODE_TEXTS = [("bpt", "<b>"), ("ept", "</b>"), ("ph", "<br/>"), ("it", "<i>")]


def code_texts(path: Path, segment: str) -> list[list[tuple[str, str | None]]]:
    """The native-code elements of every `segment` element of the file, with their texts."""
    found = []
    for element in etree.parse(str(path)).getroot().iter("{*}" + segment):
        found.append(
            [
                (etree.QName(child).localname, child.text)
                for child in element
                if etree.QName(child).localname in ("bpt", "ept", "ph", "it")
            ]
        )
    return found


def test_inline_codes_keep_their_markup_tmx_to_xliff_to_tmx(
    temp_file: TempFile, tmp_path: Path
) -> None:
    source = temp_file(tmx_text(CODED_TMX_UNITS), "in.tmx")
    xliff = tmp_path / "out.xlf"
    vemra.convert.tmx_to_xliff(str(source), str(xliff))
    assert_valid_xliff(xliff)
    assert code_texts(xliff, "source") == [CODE_TEXTS]
    assert code_texts(xliff, "target") == [CODE_TEXTS]
    back = tmp_path / "back.tmx"
    vemra.write.tmx(vemra.parse.xliff(str(xliff)), str(back))
    assert code_texts(back, "seg") == [CODE_TEXTS, CODE_TEXTS]
    root = etree.parse(str(back)).getroot()
    assert [element.get("i") for element in root.iter("bpt", "ept")] == ["0", "0", "0", "0"]
    assert {element.get("pos") for element in root.iter("it")} == {"begin"}
    assert "vemra id" not in back.read_text(encoding="utf-8")
    again = vemra.parse.tmx(str(back), progress=False).data["a"]
    original = vemra.parse.tmx(str(source), progress=False).data["a"]
    assert (again.source, again.targets["de"].text) == (
        original.source,
        original.targets["de"].text,
    )


@pytest.mark.parametrize("road", ["xliff", "tmx-xliff"])
def test_inline_codes_keep_their_markup_from_xliff(
    temp_file: TempFile, tmp_path: Path, road: str
) -> None:
    source = temp_file(xliff_text("de", CODED_XLIFF_UNITS), "in.xlf")
    out = tmp_path / "out.xlf"
    if road == "xliff":
        vemra.write.xliff(vemra.parse.xliff(str(source)), str(out))
    else:
        tmx = tmp_path / "out.tmx"
        vemra.write.tmx(vemra.parse.xliff(str(source)), str(tmx))
        assert code_texts(tmx, "seg") == [CODE_TEXTS, CODE_TEXTS]
        vemra.convert.tmx_to_xliff(str(tmx), str(out))
    assert_valid_xliff(out)
    assert code_texts(out, "source") == [CODE_TEXTS]
    assert code_texts(out, "target") == [CODE_TEXTS]
    unit = ttk_xliff.xlifffile.parsefile(str(out)).units[0]
    assert "&lt;b&gt;" in unit.source or "<b>" in unit.source


# The round trips of the public modules, each over small files shaped like real ones.

STATE_UNITS = (
    '<trans-unit id="new"><source>New %s</source><target state="new">Neu %s</target>'
    "<note>a note</note></trans-unit>\n"
    '<trans-unit id="translated"><source>Hello {name}</source>'
    '<target state="translated">Hallo {name}</target></trans-unit>\n'
    '<trans-unit id="review"><source>Files: %1$d</source>'
    '<target state="needs-review-l10n">Dateien: %1$d</target></trans-unit>\n'
    '<trans-unit id="final" approved="yes"><source>Bye</source>'
    '<target state="final">Tschüss</target></trans-unit>\n'
    '<trans-unit id="draft"><source>Later</source>'
    '<target state="needs-translation">Später</target></trans-unit>\n'
) + CODED_XLIFF_UNITS


def xliff_view(document: vemra.BaseStructure) -> dict[str, object]:
    """What the package reads of each XLIFF or TMX unit: the source, each target with its
    status, the context and the notes."""
    view: dict[str, object] = {}
    for key, unit in document.data.items():
        # A target whose status is unknown has its unit's.
        targets = {
            locale.replace("_", "-").lower(): (
                target.text,
                unit.status if target.status is TranslationStatus.UNKNOWN else target.status,
            )
            for locale, target in unit.targets.items()
        }
        if unit.target is not None and document.target_locale is not None:
            targets[document.target_locale.replace("_", "-").lower()] = (unit.target, unit.status)
        keys = [comment.context_key for comment in unit.comments if comment.context_key]
        context = keys[0] if keys else unit.extensions.get("po_msgctxt")
        notes = [comment.context for comment in unit.comments if comment.context]
        view[key] = (unit.source, targets, context, notes)
    return view


@pytest.mark.parametrize("spelling", ["de", "pt_BR", "PT-BR"])
@pytest.mark.parametrize("road", ["xliff-tmx-xliff", "xliff-xliff"])
def test_xliff_round_trips_keep_every_unit(
    temp_file: TempFile, tmp_path: Path, spelling: str, road: str
) -> None:
    source = temp_file(xliff_text(spelling, STATE_UNITS), "in.xlf")
    original = vemra.parse.xliff(str(source))
    out = tmp_path / "out.xlf"
    if road == "xliff-xliff":
        vemra.write.xliff(original, str(out))
    else:
        tmx = tmp_path / "mid.tmx"
        vemra.write.tmx(original, str(tmx))
        assert xliff_view(vemra.parse.tmx(str(tmx), progress=False)) == xliff_view(original)
        vemra.convert.tmx_to_xliff(str(tmx), str(out))
    assert_valid_xliff(out)
    again = vemra.parse.xliff(str(out))
    assert xliff_view(again) == xliff_view(original)
    assert list(again.data) == list(original.data)
    store = ttk_xliff.xlifffile.parsefile(str(out))
    assert [unit.xmlelement.get("id") for unit in store.units] == list(original.data)


@pytest.mark.parametrize(
    "units",
    [CONTEXT_UNITS, SAME_LANGUAGE_UNITS, CODED_TMX_UNITS],
    ids=["contexts", "one-language", "inline-codes"],
)
def test_tmx_to_xliff_to_tmx_keeps_every_unit(
    temp_file: TempFile, tmp_path: Path, units: str
) -> None:
    source = temp_file(tmx_text(units), "in.tmx")
    original = vemra.parse.tmx(str(source), progress=False)
    xliff = tmp_path / "mid.xlf"
    vemra.convert.tmx_to_xliff(str(source), str(xliff))
    assert_valid_xliff(xliff)
    back = tmp_path / "out.tmx"
    vemra.write.tmx(vemra.parse.xliff(str(xliff)), str(back))
    again = vemra.parse.tmx(str(back), progress=False)
    assert {
        key: (source_text, targets)
        for key, (source_text, targets, *_rest) in xliff_view(again).items()
    } == {
        key: (source_text, targets)
        for key, (source_text, targets, *_rest) in xliff_view(original).items()
    }
    assert {key: view[2] for key, view in xliff_view(again).items()} == {
        key: view[2] for key, view in xliff_view(original).items()
    }


NOTED_TMX_UNITS = (
    '<tu tuid="a" creationdate="20200101T000000Z" usagecount="3"><note>Shown on the button</note>'
    '<prop type="x-context">verb</prop><prop type="client">ACME</prop>'
    '<prop type="Review Round">2</prop><tuv xml:lang="en"><seg>Open</seg></tuv>'
    '<tuv xml:lang="de"><seg>Öffnen</seg></tuv></tu>\n'
    '<tu tuid="b"><note>first</note><note>second</note><tuv xml:lang="en"><seg>Close</seg></tuv>'
    '<tuv xml:lang="de"><seg>Schließen</seg></tuv></tu>\n'
    '<tu tuid="c"><tuv xml:lang="en"><seg>Save</seg></tuv><tuv xml:lang="de"><seg>Sichern</seg>'
    "</tuv></tu>\n"
)


def notes_and_properties(document: vemra.BaseStructure) -> dict[str, object]:
    return {
        key: (
            [comment.context for comment in unit.comments if comment.context],
            {name: value for name, value in unit.extensions.items() if name.startswith("property.")},
        )
        for key, unit in document.data.items()
    }


@pytest.mark.parametrize("target_language", [None, "de"])
def test_tmx_notes_and_props_survive_xliff(
    temp_file: TempFile, tmp_path: Path, target_language: str | None
) -> None:
    source = temp_file(tmx_text(NOTED_TMX_UNITS), "in.tmx")
    original = vemra.parse.tmx(str(source), progress=False)
    expected = {
        "a": (["Shown on the button"], {"property.client": "ACME", "property.review_round": "2"}),
        "b": (["first", "second"], {}),
        "c": ([], {}),
    }
    assert notes_and_properties(original) == expected
    xliff = tmp_path / "mid.xlf"
    vemra.convert.tmx_to_xliff(str(source), str(xliff), target_language=target_language)
    assert_valid_xliff(xliff)
    units = ttk_xliff.xlifffile.parsefile(str(xliff)).units
    assert [unit.getnotes() for unit in units] == ["Shown on the button", "first\nsecond", ""]
    read = vemra.parse.xliff(str(xliff))
    assert notes_and_properties(read) == expected
    assert read.data["a"].extensions["po_msgctxt"] == "verb"
    back = tmp_path / "out.tmx"
    vemra.write.tmx(read, str(back))
    assert notes_and_properties(vemra.parse.tmx(str(back), progress=False)) == expected
    # Written again from the document read from TMX, the same file comes out.
    again = tmp_path / "again.xlf"
    vemra.write.xliff(original, str(again))
    assert notes_and_properties(vemra.parse.xliff(str(again))) == expected
