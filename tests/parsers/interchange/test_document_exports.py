"""A document read from PO and written as XLIFF or TMX through the bridge, as a user does it:
what the file says (judged by lxml), what comes back as PO (judged by msgfmt), by the document
route and by the all-native route."""

from __future__ import annotations

import subprocess
from collections.abc import Callable
from pathlib import Path

import polib
import pytest
from lxml import etree

from tests.gettext_check import MSGFMT, msgfmt_check
from vemra.data.structure import BaseStructure, Data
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
        "Open": Data("Open", target="Otvoriť", status=status),
        "Quit": Data("Quit", status="new"),
    }
    document = BaseStructure("en", "sk", units, ("sk",))
    po = tmp_path / "out.po"
    assert try_native_base_po_export(document, po, mode="gettext") == 2
    msgfmt_check(po, header=False)
    entries = {entry.msgid: entry for entry in polib.pofile(str(po))}
    assert entries["Open"].fuzzy == fuzzy
    assert not entries["Quit"].fuzzy
