"""Read, write, read again, through the package's own writers and readers of every format: a
catalogue with placeholders, plurals, contexts, shared sources, an unconfirmed and a missing
translation keeps every translation, its placeholders and whether it is confirmed; a second
round changes nothing; and a PO file written from any of the results passes msgfmt and serves
no unconfirmed text."""

from __future__ import annotations

import subprocess
from collections import Counter
from collections.abc import Callable
from pathlib import Path
from typing import Any

import polib
import pytest

from tests.gettext_check import MSGFMT, msgfmt_check
from vemra.data.structure import BaseStructure, Data, TranslationStatus
from vemra.export_projection import prepare_export_data
from vemra.exporters.csv import export_csv
from vemra.exporters.json_i18n import export_json_i18n
from vemra.exporters.po import export_po
from vemra.exporters.xlsx import export_xlsx
from vemra.importers import (
    import_csv,
    import_json_i18n,
    import_po,
    import_tmx,
    import_xliff,
    import_xlsx,
)
from vemra.parsers.interchange import try_native_base_export

CATALOGUE = """\
msgid ""
msgstr ""
"Language: de\\n"
"Content-Type: text/plain; charset=UTF-8\\n"
"Plural-Forms: nplurals=2; plural=(n != 1);\\n"

#, python-format
msgid "Delete %(name)s"
msgstr "%(name)s löschen"

#, python-format
msgid "%(done)d of %(total)d"
msgstr "%(total)d: %(done)d erledigt"

#, c-format
msgid "%d file"
msgid_plural "%d files"
msgstr[0] "%d Datei"
msgstr[1] "%d Dateien"

msgctxt "menu"
msgid "Save"
msgstr "Speichern"

msgctxt "button"
msgid "Save"
msgstr "Sichern"

#, fuzzy
msgid "Close {name}"
msgstr "{name} schließen"

msgid "Quit"
msgstr ""
"""

# The one translation the catalogue marks unconfirmed.
UNCONFIRMED = ("Close {name}", "{name} schließen")
UNCONFIRMED_STATES = {TranslationStatus.NEW, TranslationStatus.DRAFT, TranslationStatus.REJECTED}

Writer = Callable[[BaseStructure, Path], None]
Reader = Callable[[Path], BaseStructure]


def _interchange_writer(output_format: str) -> Writer:
    def write(document: BaseStructure, path: Path) -> None:
        if try_native_base_export(document, path, output_format) is None:
            # What the native writers decline, the package's Python writers write.
            module = __import__(f"vemra.exporters.{output_format}", fromlist=["_"])
            getattr(module, f"export_{output_format}")(document, path)

    return write


ROUTES: dict[str, tuple[Writer, Reader, str, bool]] = {
    # name: (writer, reader, suffix, whether the format keeps a translation's state)
    "po": (export_po, lambda p: import_po(str(p), progress=False), ".po", True),
    "xliff": (_interchange_writer("xliff"), lambda p: import_xliff(str(p), progress=False), ".xlf", True),
    "tmx": (_interchange_writer("tmx"), lambda p: import_tmx(str(p), progress=False), ".tmx", True),
    "csv": (export_csv, lambda p: import_csv(str(p), progress=False), ".csv", True),
    "xlsx": (export_xlsx, lambda p: import_xlsx(str(p), progress=False), ".xlsx", True),
}


def _resolved(unit: Data) -> Data:
    return prepare_export_data(unit, resolve_placeholders=True)


def _translations(unit: Data) -> list[tuple[str | None, TranslationStatus]]:
    """(text, status) of each translation a unit carries, under a locale or none."""
    found = [(unit.target, unit.status)] if unit.target is not None else []
    found.extend((target.text, target.status) for target in unit.targets.values() if target.text)
    return found


def _pairs(document: BaseStructure) -> Counter[tuple[str, str | None]]:
    """Every (source, translation) pair, placeholders in their original spelling."""
    pairs: Counter[tuple[str, str | None]] = Counter()
    for unit in document.data.values():
        unit = _resolved(unit)
        for text, _ in _translations(unit) or [(None, unit.status)]:
            pairs[(unit.source, text)] += 1
    return pairs


def _unconfirmed(document: BaseStructure) -> set[tuple[str, str | None]]:
    found = set()
    for unit in document.data.values():
        unit = _resolved(unit)
        for text, status in _translations(unit):
            target_states = {status, unit.status}
            if target_states & UNCONFIRMED_STATES and not target_states & {
                TranslationStatus.TRANSLATED,
                TranslationStatus.REVIEWED,
                TranslationStatus.APPROVED,
            }:
                found.add((unit.source, text))
            elif status is TranslationStatus.UNKNOWN and unit.status in UNCONFIRMED_STATES:
                found.add((unit.source, text))
    return found


@pytest.fixture
def catalogue(temp_file: Callable[..., Path]) -> BaseStructure:
    path = temp_file(CATALOGUE, "catalogue.po")
    msgfmt_check(path)
    return import_po(str(path), progress=False)


@pytest.mark.parametrize("route", sorted(ROUTES))
def test_read_write_read_keeps_every_translation_and_its_state(
    route: str, catalogue: BaseStructure, tmp_path: Path
) -> None:
    write, read, suffix, keeps_state = ROUTES[route]
    expected = _pairs(catalogue)
    assert expected[UNCONFIRMED] == 1 and expected[("Quit", None)] == 1

    write(catalogue, tmp_path / f"first{suffix}")
    first = read(tmp_path / f"first{suffix}")
    assert _pairs(first) == expected
    if keeps_state:
        assert _unconfirmed(first) == {UNCONFIRMED}

    write(first, tmp_path / f"second{suffix}")
    second = read(tmp_path / f"second{suffix}")
    assert _pairs(second) == expected
    assert _unconfirmed(second) == _unconfirmed(first)

    # Whatever format a catalogue passed through, gettext is never handed the unconfirmed
    # text as a live translation.
    written = tmp_path / "again.po"
    export_po(second, written)
    msgfmt_check(written, header=False)
    entries = {(entry.msgid, entry.msgstr): entry for entry in polib.pofile(str(written))}
    if keeps_state:
        assert "fuzzy" in entries[UNCONFIRMED].flags
    live = {
        (entry.msgid, entry.msgstr)
        for entry in polib.pofile(str(written)).translated_entries()
    }
    assert UNCONFIRMED not in live
    assert ("Delete %(name)s", "%(name)s löschen") in live


def test_json_i18n_keeps_every_translation_through_its_locale_file(
    catalogue: BaseStructure, tmp_path: Path
) -> None:
    # A JSON i18n file holds one locale's texts: read back, the translations are its texts.
    translations = Counter(
        text for unit in catalogue.data.values() for text, _ in _translations(_resolved(unit))
    )
    export_json_i18n(catalogue, tmp_path / "de.json", False)
    first = import_json_i18n(str(tmp_path / "de.json"), progress=False)
    texts = Counter(_resolved(unit).source for unit in first.data.values())
    assert texts - Counter({"Quit": 1}) == translations
    export_json_i18n(first, tmp_path / "again.json", False)
    second = import_json_i18n(str(tmp_path / "again.json"), progress=False)
    assert Counter(_resolved(unit).source for unit in second.data.values()) == texts


@pytest.mark.parametrize("route", ["csv", "xlsx"])
def test_tables_keep_translations_under_no_locale(route: str, tmp_path: Path) -> None:
    write, read, suffix, _ = ROUTES[route]
    rows = [("Open %s", "%s öffnen"), ("Close", "Schließen"), ("Close", "Zumachen")]
    source = tmp_path / "plain.csv"
    source.write_text(
        "source,target\n" + "".join(f'"{s}","{t}"\n' for s, t in rows), encoding="utf-8"
    )
    document = import_csv(str(source), progress=False)
    assert _pairs(document) == Counter(rows)
    write(document, tmp_path / f"out{suffix}")
    first = read(tmp_path / f"out{suffix}")
    assert _pairs(first) == Counter(rows)
    write(first, tmp_path / f"again{suffix}")
    assert _pairs(read(tmp_path / f"again{suffix}")) == Counter(rows)


def _msgfmt_statistics(path: Path) -> str:
    assert MSGFMT is not None
    result = subprocess.run(
        [MSGFMT, "--statistics", "-o", "/dev/null", str(path)],
        capture_output=True,
        text=True,
        check=True,
    )
    return result.stderr


def test_a_needs_translation_target_is_never_served(tmp_path: Path, temp_file: Any) -> None:
    xliff = temp_file(
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">'
        '<file original="messages" source-language="en" target-language="sk" datatype="plaintext">'
        "<body>"
        '<trans-unit id="open"><source>Open</source>'
        '<target state="needs-translation">Open</target></trans-unit>'
        '<trans-unit id="close"><source>Close</source>'
        '<target state="translated">Zavrieť</target></trans-unit>'
        "</body></file></xliff>\n",
        "messages.sk.xlf",
    )
    written = tmp_path / "messages.po"
    export_po(import_xliff(str(xliff), progress=False), written)
    msgfmt_check(written)
    assert _msgfmt_statistics(written).startswith("1 translated message, 1 fuzzy translation")
