"""What gettext makes of the PO files that `export_po` writes: unconfirmed text is fuzzy,
entries that share (msgctxt, msgid) are told apart, and header comments come out as they
came in. msgfmt judges every file written here."""

from __future__ import annotations

import os
import re
import sqlite3
import subprocess
import tempfile
from collections.abc import Callable
from pathlib import Path
from typing import Any

import polib  # type: ignore[import-untyped]
import pytest

from tests.gettext_check import MSGFMT, msgfmt_check
from vemra.data.structure import (
    BaseStructure,
    Comment,
    Data,
    Plural,
    PluralCategory,
    TargetData,
    TranslationStatus,
)
from vemra.exporters.po import export_po
from vemra.importers import import_po, import_tmx, import_xliff
from vemra.parsers.interchange import try_native_base_export
from vemra.parsers.po import extraction

MakeFile = Callable[..., Path]

_STATISTICS = re.compile(
    r"(?:(\d+) translated messages?)?(?:, )?(?:(\d+) fuzzy translations?)?(?:, )?"
    r"(?:(\d+) untranslated messages?)?\.\s*$"
)


def statistics(path: Path) -> tuple[int, int, int]:
    """(translated, fuzzy, untranslated) as `msgfmt --statistics` counts them."""
    result = subprocess.run(
        [MSGFMT or "msgfmt", "--check", "--statistics", "-o", "/dev/null", str(path)],
        capture_output=True,
        text=True,
        check=True,
    )
    last = result.stderr.strip().splitlines()[-1]
    match = _STATISTICS.search(last)
    assert match is not None, result.stderr
    return (
        int(match.group(1) or 0),
        int(match.group(2) or 0),
        int(match.group(3) or 0),
    )


def entries_of(path: Path) -> dict[tuple[str | None, str], polib.POEntry]:
    return {(entry.msgctxt, entry.msgid): entry for entry in polib.pofile(str(path))}


# --- Workflow state --------------------------------------------------------------------------

XLIFF_STATES = """<?xml version="1.0" encoding="utf-8"?>
<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">
 <file source-language="en" target-language="sk" datatype="plaintext" original="messages">
  <body>
   <trans-unit id="open"><source>Open</source>
    <target state="needs-translation">Open</target></trans-unit>
   <trans-unit id="close"><source>Close</source>
    <target state="translated">Zavrieť</target></trans-unit>
   <trans-unit id="new"><source>New</source><target state="new">Nový</target></trans-unit>
   <trans-unit id="empty"><source>Empty</source><target state="new"></target></trans-unit>
   <trans-unit id="final"><source>Final</source><target state="final">Konečný</target></trans-unit>
   <trans-unit id="review"><source>Review</source>
    <target state="needs-review-translation">Kontrola</target></trans-unit>
  </body>
 </file>
</xliff>
"""

# msgid: written fuzzy
XLIFF_FUZZY = {
    "Open": True,
    "Close": False,
    "New": True,
    "Empty": False,
    "Final": False,
    "Review": False,
}


@pytest.mark.parametrize("progress", [False, True])
def test_targets_that_need_translation_are_written_fuzzy(
    temp_file: MakeFile, tmp_path: Path, progress: bool
) -> None:
    source = temp_file(XLIFF_STATES, "messages.xlf")
    out = tmp_path / "messages.po"
    export_po(import_xliff(str(source), progress=progress), out)
    # gettext serves neither the English copy nor the new text.
    assert statistics(out) == (3, 2, 1)
    entries = {entry.msgid: entry for entry in polib.pofile(str(out))}
    assert {msgid: entry.fuzzy for msgid, entry in entries.items()} == XLIFF_FUZZY
    assert entries["Open"].flags == ["fuzzy"]
    assert entries["New"].msgstr == "Nový"


PO_WITH_FUZZY = """msgid ""
msgstr ""
"Language: de\\n"
"Content-Type: text/plain; charset=UTF-8\\n"
"Plural-Forms: nplurals=2; plural=(n != 1);\\n"

#, fuzzy, c-format
msgid "Open %s"
msgstr "Öffne %s"

msgid "Close"
msgstr "Schließen"

#, fuzzy
msgid "apple"
msgid_plural "apples"
msgstr[0] "Apfel"
msgstr[1] "Äpfel"
"""


def test_fuzzy_entries_come_back_fuzzy_through_xliff(temp_file: MakeFile, tmp_path: Path) -> None:
    # PO fuzzy is XLIFF "needs-translation", which reads back as new.
    source = temp_file(PO_WITH_FUZZY, "messages.po")
    xliff = tmp_path / "messages.xlf"
    assert try_native_base_export(import_po(str(source), progress=False), xliff, "xliff") == 4
    out = tmp_path / "again.po"
    export_po(import_xliff(str(xliff), progress=False), out)
    assert statistics(out) == (1, 2, 0)
    entries = {entry.msgid: entry for entry in polib.pofile(str(out))}
    assert entries["Open %s"].flags[0] == "fuzzy"
    assert entries["Open %s"].flags.count("fuzzy") == 1
    assert entries["apple"].fuzzy
    assert entries["apple"].msgstr_plural == {0: "Apfel", 1: "Äpfel"}
    assert not entries["Close"].fuzzy


# --- Entries that share (msgctxt, msgid) ------------------------------------------------------

TMX_SHARED = """<?xml version="1.0" encoding="UTF-8"?>
<tmx version="1.4">
 <header creationtool="t" creationtoolversion="1" segtype="sentence" o-tmf="t"
  adminlang="en" srclang="en" datatype="plaintext"/>
 <body>
  <tu tuid="menu.save"><tuv xml:lang="en"><seg>Save</seg></tuv>
   <tuv xml:lang="de"><seg>Speichern</seg></tuv></tu>
  <tu tuid="dialog.save"><tuv xml:lang="en"><seg>Save</seg></tuv>
   <tuv xml:lang="de"><seg>Sichern</seg></tuv></tu>
  <tu tuid="open"><tuv xml:lang="en"><seg>Open</seg></tuv>
   <tuv xml:lang="de"><seg>Öffnen</seg></tuv></tu>
 </body>
</tmx>
"""


def test_tmx_units_with_one_source_pass_msgfmt(temp_file: MakeFile, tmp_path: Path) -> None:
    source = temp_file(TMX_SHARED, "memory.tmx")
    out = tmp_path / "memory.po"
    export_po(import_tmx(str(source), "en", "de", progress=False), out)
    msgfmt_check(out)
    entries = entries_of(out)
    assert entries[(None, "Save")].msgstr == "Speichern"
    assert entries[("dialog.save", "Save")].msgstr == "Sichern"
    # The package reads every unit back under its own id with its translation.
    document = import_po(str(out), progress=False)
    assert {unit_id: unit.target for unit_id, unit in document.data.items()} == {
        "menu.save": "Speichern",
        "dialog.save": "Sichern",
        "open": "Öffnen",
    }


def unit(source: str, target: str, **fields: object) -> Data:
    return Data(source=source, target=target, status=TranslationStatus.TRANSLATED, **fields)


def plural(source: str, variant: str, target: str, category: PluralCategory) -> Data:
    return Data(
        source=source,
        target=target,
        status=TranslationStatus.TRANSLATED,
        plural=Plural(variant=variant, category=category),
    )


def context_unit(context: str, source: str, target: str) -> Data:
    return unit(source, target, comments=[Comment(context="", context_key=context)])


# name: (units, the (msgctxt, msgid) pairs written, in order)
SHARED_DOCUMENTS: dict[str, tuple[dict[str, Data], list[tuple[str | None, str]]]] = {
    "two units, one source": (
        {"a": unit("Save", "Speichern"), "b": unit("Save", "Sichern")},
        [(None, "Save"), ("b", "Save")],
    ),
    "three units, one source": (
        {"a": unit("May", "Mai"), "b": unit("May", "darf"), "c": unit("May", "kann")},
        [(None, "May"), ("b", "May"), ("c", "May")],
    ),
    "the unit id is taken as a context already": (
        {
            "x": context_unit("b", "Save", "Sichern"),
            "a": unit("Save", "Speichern"),
            "b": unit("Save", "Retten"),
        },
        [("b", "Save"), (None, "Save"), ("b#2", "Save")],
    ),
    "an empty source meets the header": (
        {"e": unit("", "leer"), "f": unit("Fine", "Gut")},
        [("e", ""), (None, "Fine")],
    ),
    "contexts keep units apart": (
        {"m": context_unit("menu", "File", "Datei"), "d": context_unit("dialog", "File", "Akte")},
        [("menu", "File"), ("dialog", "File")],
    ),
    "an empty context is not no context": (
        {"m": context_unit("", "File", "Datei"), "d": unit("File", "Akte")},
        [("", "File"), (None, "File")],
    ),
    "plural entries with one msgid": (
        {
            "p[0]": plural("apple", "apples", "Apfel", PluralCategory.ONE),
            "p[1]": plural("apples", "apples", "Äpfel", PluralCategory.OTHER),
            "q[0]": plural("apple", "apples", "Apfelbaum", PluralCategory.ONE),
            "q[1]": plural("apples", "apples", "Apfelbäume", PluralCategory.OTHER),
            "s": unit("apple", "Apfel (einzeln)"),
        },
        [(None, "apple"), ("q", "apple"), ("s", "apple")],
    ),
}


@pytest.mark.parametrize("name", list(SHARED_DOCUMENTS))
def test_documents_with_shared_sources_pass_msgfmt(tmp_path: Path, name: str) -> None:
    units, pairs = SHARED_DOCUMENTS[name]
    out = tmp_path / "out.po"
    export_po(BaseStructure(source_locale="en", target_locale="de", data=dict(units)), out)
    msgfmt_check(out, header=not any(data.plural for data in units.values()))
    assert [(entry.msgctxt, entry.msgid) for entry in polib.pofile(str(out))] == pairs
    # Nothing is lost: every unit comes back with its id (a plural entry's first form under
    # the entry's) and its translation.
    document = import_po(str(out), progress=False)
    assert {unit_id: data.target for unit_id, data in document.data.items()} == {
        unit_id.removesuffix("[0]"): data.target for unit_id, data in units.items()
    }


def test_each_file_of_a_directory_export_has_its_own_pairs(tmp_path: Path) -> None:
    document = BaseStructure(
        source_locale="en",
        target_locale=None,
        target_locales=("de", "fr"),
        data={
            "a": Data(source="Save", targets={"de": TargetData("Speichern")}),
            "b": Data(source="Save", targets={"fr": TargetData("Enregistrer")}),
        },
    )
    export_po(document, tmp_path / "out")
    for locale in ("de", "fr"):
        path = tmp_path / "out" / f"{locale}.po"
        msgfmt_check(path)
        assert [(entry.msgctxt, entry.msgid) for entry in polib.pofile(str(path))] == [
            (None, "Save"),
            ("b", "Save"),
        ]


# --- Header comments ------------------------------------------------------------------------

LONG_HEADER = (
    "# German translation of the long-named project, kept by the volunteers of the team "
    "since 2009.\n"
    "# Copyright (C) 2009-2024 The Project Authors (see the AUTHORS file at the top of the "
    "tree)\n"
    "# \n"
    "# Short line.\n"
    "#. Extracted header note that is long enough to pass the seventy-eight columns, too.\n"
    'msgid ""\n'
    'msgstr ""\n'
    '"Language: de\\n"\n'
    '"Content-Type: text/plain; charset=UTF-8\\n"\n'
    '"Content-Transfer-Encoding: 8bit\\n"\n'
    '"Plural-Forms: nplurals=2; plural=(n != 1);\\n"\n'
    "\n"
    'msgid "Open"\n'
    'msgstr "Öffnen"\n'
)


@pytest.mark.parametrize("progress", [False, True])
def test_long_header_comments_round_trip_byte_for_byte(
    temp_file: MakeFile, tmp_path: Path, progress: bool
) -> None:
    assert max(len(line) for line in LONG_HEADER.splitlines()) > 78
    source = temp_file(LONG_HEADER, "messages.po")
    out = tmp_path / "again.po"
    export_po(import_po(str(source), progress=progress), out)
    assert out.read_bytes() == LONG_HEADER.encode("utf-8")
    msgfmt_check(out)


def test_pairs_beyond_the_memory_bound_spill_and_are_removed(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    spools = tmp_path / "tmp"
    spools.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(spools))
    monkeypatch.setattr(extraction, "_PO_ID_MEMORY_COUNT", 3)
    databases: list[str] = []
    connect = sqlite3.connect

    def recording_connect(database: str, *args: Any, **kwargs: Any) -> sqlite3.Connection:
        databases.append(os.fspath(database))
        return connect(database, *args, **kwargs)

    monkeypatch.setattr(sqlite3, "connect", recording_connect)
    count = 12
    units = {f"u{number}": unit("Save", f"S{number}") for number in range(count)}
    out = tmp_path / "out.po"
    export_po(BaseStructure(source_locale="en", target_locale="de", data=units), out)
    msgfmt_check(out)
    assert any("vemra-po-ids-" in database for database in databases)
    pairs = [(entry.msgctxt, entry.msgid) for entry in polib.pofile(str(out))]
    assert pairs == [(None, "Save")] + [(f"u{number}", "Save") for number in range(1, count)]
    assert os.listdir(spools) == []
