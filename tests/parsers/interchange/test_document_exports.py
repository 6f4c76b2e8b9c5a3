"""A document read from PO and written as XLIFF or TMX through the bridge, as a user does it:
what the file says (judged by lxml and translate-toolkit), what comes back as PO (judged by
msgfmt), by the document route and by the all-native route."""

from __future__ import annotations

import re
import subprocess
from collections.abc import Callable
from pathlib import Path
from typing import Any

import polib
import pytest
from lxml import etree
from translate.storage import tmx as toolkit_tmx
from translate.storage import xliff as toolkit_xliff

from tests.gettext_check import MSGFMT, msgfmt_check
from vemra.data.structure import BaseStructure, Data, TranslationStatus
from vemra.exporters.po import export_po
from vemra.importers import import_po, import_xliff
from vemra.parsers.interchange import (
    convert_native_path,
    try_native_base_export,
    try_native_base_po_export,
)

from .conftest import leftovers

XLIFF_NS = "urn:oasis:names:tc:xliff:document:1.2"
XML_LANG = "{http://www.w3.org/XML/1998/namespace}lang"
# xs:language, the type of every language attribute of XLIFF 1.2 and TMX 1.4.
XS_LANGUAGE = re.compile(r"[a-zA-Z]{1,8}(-[a-zA-Z0-9]{1,8})*")

HEADER = (
    'msgid ""\n'
    'msgstr ""\n'
    '"Content-Type: text/plain; charset=UTF-8\\n"\n'
    '"Language: {language}\\n"\n'
    '"Plural-Forms: nplurals=2; plural=(n != 1);\\n"\n'
    "\n"
)

# (format flag, msgid, msgstr) of the singular entries, placeholders in both, some reordered.
SINGULAR = [
    ("python-format", "Delete %(name)s", "%(name)s löschen"),
    ("python-format", "%(count)d of %(total)d done", "%(total)d: %(count)d erledigt"),
    ("python-format", "Open {file}", "{file} öffnen"),
    ("c-format", "%s and %s", "%2$s und %1$s"),
]
PLURAL = ("%(n)d file", "%(n)d files", ["%(n)d Datei", "%(n)d Dateien"])
FUZZY = ("Close %(name)s", "%(name)s schließen")


def catalogue(language: str = "de") -> str:
    text = HEADER.format(language=language)
    for flag, msgid, msgstr in SINGULAR:
        text += f'#, {flag}\nmsgid "{msgid}"\nmsgstr "{msgstr}"\n\n'
    msgid, msgid_plural, forms = PLURAL
    text += f'#, python-format\nmsgid "{msgid}"\nmsgid_plural "{msgid_plural}"\n'
    text += "".join(f'msgstr[{i}] "{form}"\n' for i, form in enumerate(forms)) + "\n"
    text += f'#, fuzzy, python-format\nmsgid "{FUZZY[0]}"\nmsgstr "{FUZZY[1]}"\n'
    return text


TRANSLATIONS = [msgstr for _, _, msgstr in SINGULAR] + PLURAL[2] + [FUZZY[1]]


def targets_of(path: Path, output_format: str) -> list[str]:
    """Every target text of a written file, in document order, read by lxml."""
    root = etree.parse(str(path)).getroot()
    if output_format == "xliff":
        return [t.text or "" for t in root.iter(f"{{{XLIFF_NS}}}target")]
    source = root.find("header").get("srclang")
    return [tuv.findtext("seg") or "" for tuv in root.iter("tuv") if tuv.get(XML_LANG) != source]


def statistics(path: Path) -> str:
    """What `msgfmt --statistics` says of a PO file."""
    assert MSGFMT is not None
    result = subprocess.run(
        [MSGFMT, "--check", "--statistics", "-o", "/dev/null", str(path)],
        capture_output=True,
        text=True,
        check=True,
    )
    return result.stderr.strip().splitlines()[-1]


@pytest.mark.parametrize("progress", [False, True])
@pytest.mark.parametrize("output_format", ["xliff", "tmx"])
def test_targets_keep_their_placeholders(
    temp_file: Callable[..., Path], tmp_path: Path, output_format: str, progress: bool
) -> None:
    document = import_po(str(temp_file(catalogue(), "messages.po")), progress=progress)
    target = tmp_path / f"messages.{output_format}"
    assert try_native_base_export(document, target, output_format) == len(TRANSLATIONS)
    assert targets_of(target, output_format) == TRANSLATIONS
    assert b"VEMRA" not in target.read_bytes()
    # The document itself still holds its projected units: the export changed nothing in it.
    assert any("{VEMRA_P" in (unit.target or "") for unit in document.data.values())


@pytest.mark.parametrize("output_format", ["xliff", "tmx"])
def test_two_writes_of_one_document_are_identical(
    temp_file: Callable[..., Path], tmp_path: Path, output_format: str
) -> None:
    document = import_po(str(temp_file(catalogue(), "messages.po")), progress=False)
    target = tmp_path / f"messages.{output_format}"
    try_native_base_export(document, target, output_format)
    first = target.read_bytes()
    try_native_base_export(document, target, output_format)
    assert target.read_bytes() == first
    assert leftovers(tmp_path) == []


@pytest.mark.parametrize("given", ["relative", "absolute"])
def test_the_xliff_original_names_the_target_as_given(
    temp_file: Callable[..., Path],
    tmp_path: Path,
    monkeypatch: pytest.MonkeyPatch,
    given: str,
) -> None:
    document = import_po(str(temp_file(catalogue(), "messages.po")), progress=False)
    monkeypatch.chdir(tmp_path)
    target = "out/messages.xlf" if given == "relative" else str(tmp_path / "messages.xlf")
    try_native_base_export(document, target, "xliff")
    (file_element,) = etree.parse(target).getroot().iter(f"{{{XLIFF_NS}}}file")
    assert file_element.get("original") == target


def test_xliff_written_from_po_reads_back_into_po(
    temp_file: Callable[..., Path], tmp_path: Path
) -> None:
    document = import_po(str(temp_file(catalogue(), "messages.po")), progress=False)
    xliff = tmp_path / "messages.xlf"
    try_native_base_export(document, xliff, "xliff")
    back = tmp_path / "back.po"
    export_po(import_xliff(str(xliff), progress=False), back)
    msgfmt_check(back, header=False)
    entries = {entry.msgid: entry for entry in polib.pofile(str(back))}
    for _, msgid, msgstr in SINGULAR:
        assert entries[msgid].msgstr == msgstr
    assert [entries[PLURAL[0]].msgstr_plural[i] for i in (0, 1)] == PLURAL[2]


# --- Workflow state ---------------------------------------------------------------------------

SYMFONY = """<?xml version="1.0" encoding="utf-8"?>
<xliff xmlns="urn:oasis:names:tc:xliff:document:1.2" version="1.2">
  <file source-language="en" target-language="sk" datatype="plaintext" original="file.ext">
    <body>
      <trans-unit id="open"><source>Open</source><target state="needs-translation">Open</target></trans-unit>
      <trans-unit id="new"><source>Save</source><target state="new">Save</target></trans-unit>
      <trans-unit id="done"><source>Close</source><target state="translated">Zavrieť</target></trans-unit>
      <trans-unit id="empty"><source>Quit</source><target state="needs-translation"></target></trans-unit>
    </body>
  </file>
</xliff>
"""


def native_route(xliff: Path, po: Path) -> None:
    assert convert_native_path(xliff, po, "xliff", "po") is not None


def document_route(xliff: Path, po: Path) -> None:
    document = import_xliff(str(xliff), progress=False)
    assert try_native_base_po_export(document, po, mode="gettext") is not None


ROUTES = [native_route, document_route]


@pytest.mark.parametrize("route", ROUTES, ids=["native", "document"])
def test_targets_still_to_translate_are_fuzzy_in_po(
    temp_file: Callable[..., Path], tmp_path: Path, route: Callable[[Path, Path], None]
) -> None:
    po = tmp_path / "messages.po"
    route(temp_file(SYMFONY, "messages.sk.xlf"), po)
    msgfmt_check(po, header=False)
    entries = {entry.msgid: entry for entry in polib.pofile(str(po))}
    assert {msgid: entry.fuzzy for msgid, entry in entries.items()} == {
        "Open": True,
        "Save": True,
        "Close": False,
        "Quit": False,
    }
    # gettext serves only the confirmed translation.
    assert statistics(po) == "1 translated message, 2 fuzzy translations, 1 untranslated message."


@pytest.mark.parametrize("route", ROUTES, ids=["native", "document"])
def test_a_fuzzy_entry_comes_back_fuzzy(
    temp_file: Callable[..., Path], tmp_path: Path, route: Callable[[Path, Path], None]
) -> None:
    document = import_po(str(temp_file(catalogue(), "messages.po")), progress=False)
    xliff = tmp_path / "messages.xlf"
    try_native_base_export(document, xliff, "xliff")
    states = {
        unit.findtext(f"{{{XLIFF_NS}}}source"): unit.find(f"{{{XLIFF_NS}}}target").get("state")
        for unit in etree.parse(str(xliff)).getroot().iter(f"{{{XLIFF_NS}}}trans-unit")
    }
    assert states[FUZZY[0]] == "needs-translation"
    assert states[SINGULAR[0][1]] == "translated"
    po = tmp_path / "back.po"
    route(xliff, po)
    msgfmt_check(po, header=False)
    entries = {entry.msgid: entry for entry in polib.pofile(str(po))}
    assert entries[FUZZY[0]].flags == ["fuzzy", "python-format"]
    assert entries[FUZZY[0]].msgstr == FUZZY[1]
    assert not any(entries[msgid].fuzzy for _, msgid, _ in SINGULAR)
    assert statistics(po).startswith(f"{len(SINGULAR) + 1} translated messages, 1 fuzzy")


@pytest.mark.parametrize(
    ("status", "fuzzy"),
    [("new", True), ("draft", True), ("rejected", True), ("translated", False)],
)
def test_the_native_po_export_writes_unconfirmed_translations_fuzzy(
    tmp_path: Path, status: str, fuzzy: bool
) -> None:
    units = {
        "Open": Data("Open", target="Otvoriť", status=TranslationStatus(status)),
        "Quit": Data("Quit", status=TranslationStatus.NEW),
    }
    document = BaseStructure("en", "sk", units, ("sk",))
    po = tmp_path / "out.po"
    assert try_native_base_po_export(document, po, mode="gettext") == 2
    msgfmt_check(po, header=False)
    entries = {entry.msgid: entry for entry in polib.pofile(str(po))}
    assert entries["Open"].fuzzy == fuzzy
    assert not entries["Quit"].fuzzy


# --- Language tags ----------------------------------------------------------------------------

LANGUAGES = [
    ("sr@latin", "sr-Latn"),
    ("sr_RS@latin", "sr-Latn-RS"),
    ("uz@cyrillic", "uz-Cyrl"),
    ("ca@valencia", "ca-valencia"),
    ("zh_TW.Big5", "zh-TW"),
    ("de_DE.UTF-8@euro", "de-DE"),
    ("pt_BR", "pt-BR"),
    ("pt-BR", "pt-BR"),
    ("zh-Hant-TW", "zh-Hant-TW"),
]


def po_document_route(po: Path, target: Path, output_format: str) -> None:
    document = import_po(str(po), "en_US", progress=False)
    assert try_native_base_export(document, target, output_format) is not None


def po_native_route(po: Path, target: Path, output_format: str) -> None:
    converted = convert_native_path(
        po, target, "po", output_format, source_language="en_US", mode="gettext"
    )
    assert converted is not None


def plain_document_route(po: Path, target: Path, output_format: str) -> None:
    # A document of no PO origin, under the locales the PO file gave.
    read = import_po(str(po), "en_US", progress=False)
    units = {"u": Data("Open", target="Otvori")}
    document = BaseStructure(read.source_locale, read.target_locale, units, read.target_locales)
    assert try_native_base_export(document, target, output_format) == 1


def languages_of(path: Path, output_format: str) -> tuple[str, str, list[str]]:
    """(source, target, every language attribute) of a written file, read by lxml."""
    root = etree.parse(str(path)).getroot()
    if output_format == "xliff":
        (file_element,) = root.iter(f"{{{XLIFF_NS}}}file")
        source, target = file_element.get("source-language"), file_element.get("target-language")
        return source, target, [source, target]
    header = root.find("header")
    source = header.get("srclang")
    tuvs = [tuv.get(XML_LANG) for tuv in root.iter("tuv")]
    (target,) = set(tuvs) - {source}
    return source, target, [source, header.get("adminlang"), *tuvs]


def toolkit_languages(path: Path, output_format: str) -> tuple[str, str, list[str]]:
    """(source, target, the target texts) as translate-toolkit reads the file."""
    data = path.read_bytes()
    store: Any
    if output_format == "xliff":
        store = toolkit_xliff.xlifffile.parsestring(data)
        target = store.gettargetlanguage()
    else:
        # A TMX header names no target language: the variants of a unit do.
        store = toolkit_tmx.tmxfile.parsestring(data)
        languages = {node.get(XML_LANG) for unit in store.units for node in unit.getlanguageNodes()}
        (target,) = languages - {store.getsourcelanguage()}
    texts = [unit.target for unit in store.units]
    return store.getsourcelanguage(), target, texts


@pytest.mark.parametrize("route", [po_document_route, po_native_route, plain_document_route])
@pytest.mark.parametrize("output_format", ["xliff", "tmx"])
@pytest.mark.parametrize(("language", "tag"), LANGUAGES)
def test_language_attributes_are_language_tags(
    temp_file: Callable[..., Path],
    tmp_path: Path,
    language: str,
    tag: str,
    output_format: str,
    route: Callable[[Path, Path, str], None],
) -> None:
    po = temp_file(HEADER.format(language=language) + 'msgid "Open"\nmsgstr "Otvori"\n', "m.po")
    target = tmp_path / f"out.{output_format}"
    route(po, target, output_format)
    source, target_language, attributes = languages_of(target, output_format)
    assert (source, target_language) == ("en-US", tag)
    assert all(XS_LANGUAGE.fullmatch(value) for value in attributes), attributes
    toolkit_source, toolkit_target, texts = toolkit_languages(target, output_format)
    assert (toolkit_source, toolkit_target) == ("en-US", tag)
    assert texts == ["Otvori"]


@pytest.mark.parametrize("language", ["sr@latin", "ca@valencia", "zh_TW"])
def test_the_po_language_header_survives_the_round_trip(
    temp_file: Callable[..., Path], tmp_path: Path, language: str
) -> None:
    po = temp_file(HEADER.format(language=language) + 'msgid "Open"\nmsgstr "Otvori"\n', "m.po")
    for output_format in ("xliff", "tmx"):
        between = tmp_path / f"m.{output_format}"
        po_native_route(po, between, output_format)
        back = tmp_path / f"back-{output_format}.po"
        assert convert_native_path(between, back, output_format, "po") == 1
        assert polib.pofile(str(back)).metadata["Language"] == language
