"""Catalogues made by tools the package does not control (polib, translate-toolkit): read,
written back, accepted by msgfmt --check and read again to the same units, also through TMX and
XLIFF; an XLIFF whose units share a source text becomes a PO file that msgfmt accepts and that
reads back to the unit ids."""

from __future__ import annotations

from pathlib import Path

import polib
import pytest
from translate.storage import po as toolkit_po
from translate.storage import xliff as toolkit_xliff

from tests.gettext_check import msgfmt_check
from vemra import _travex


def polib_plural_catalogue() -> bytes:
    catalogue = polib.POFile(wrapwidth=78)
    catalogue.metadata = {
        "Project-Id-Version": "demo 2.0",
        "Language": "de_DE",
        "MIME-Version": "1.0",
        "Content-Type": "text/plain; charset=UTF-8",
        "Content-Transfer-Encoding": "8bit",
        "Plural-Forms": "nplurals=2; plural=(n != 1);",
    }
    catalogue.append(
        polib.POEntry(
            msgid="%d file",
            msgid_plural="%d files",
            msgstr_plural={0: "%d Datei", 1: "%d Dateien"},
            flags=["c-format"],
            occurrences=[("src/files.c", "12"), ("src/other.c", "")],
            tcomment="checked",
            comment="shown in the status bar",
        )
    )
    catalogue.append(polib.POEntry(msgid="May", msgstr="Mai", msgctxt="month"))
    catalogue.append(polib.POEntry(msgid="May", msgstr="darf", msgctxt="verb"))
    catalogue.append(
        polib.POEntry(
            msgid="A long message that polib wraps over more than one line of the file " * 2,
            msgstr="Eine lange Nachricht, die polib über mehr als eine Zeile umbricht " * 2,
            previous_msgid="An old message",
            flags=["fuzzy"],
        )
    )
    catalogue.append(polib.POEntry(msgid="Gone", msgstr="Weg", obsolete=True))
    return catalogue.__unicode__().encode("utf-8")


def toolkit_catalogue() -> bytes:
    store = toolkit_po.pofile()
    store.updateheader(add=True, Language="fr", Content_Type="text/plain; charset=UTF-8")
    for source, target, context, location in [
        ("File", "Fichier", "menu", "src/menu.c:3"),
        ("File", "Dossier", "dialog", "src/dialog.c:9"),
        ("Tab\there", "Onglet\tici", None, None),
        ("Line\nbreak", "Saut\nde ligne", None, None),
    ]:
        unit = store.addsourceunit(source)
        unit.target = target
        if context:
            unit.setcontext(context)
        if location:
            unit.addlocation(location)
    return bytes(store)


CATALOGUES = {"polib": polib_plural_catalogue, "translate-toolkit": toolkit_catalogue}


@pytest.fixture(params=sorted(CATALOGUES))
def catalogue(request: pytest.FixtureRequest, tmp_path: Path) -> Path:
    path = tmp_path / f"{request.param}.po"
    path.write_bytes(CATALOGUES[request.param]())
    msgfmt_check(path)
    return path


def test_read_write_msgfmt_read_gives_the_same_units(catalogue: Path, tmp_path: Path) -> None:
    first = _travex.materialize_po(str(catalogue))
    written = tmp_path / "written.po"
    assert _travex.export_base_po(first, str(written)) == len(
        [entry for entry in polib.pofile(str(catalogue)) if not entry.obsolete]
    )
    msgfmt_check(written)
    again = _travex.materialize_po(str(written))
    assert again.data == first.data
    assert (
        polib.pofile(str(written)).metadata["Language"]
        == polib.pofile(str(catalogue)).metadata["Language"]
    )


@pytest.mark.parametrize("middle_format", ["tmx", "xliff"])
def test_through_tmx_and_xliff_and_back(
    catalogue: Path, tmp_path: Path, middle_format: str
) -> None:
    middle = tmp_path / f"middle.{middle_format}"
    back = tmp_path / "back.po"
    assert _travex.convert_interchange(
        str(catalogue), str(middle), "po", middle_format, "en", mode="gettext"
    )
    assert _travex.convert_interchange(str(middle), str(back), middle_format, "po")
    msgfmt_check(back)
    assert _travex.materialize_po(str(back)).data == _travex.materialize_po(str(catalogue)).data
    language = polib.pofile(str(catalogue)).metadata["Language"]
    assert f'"Language: {language}\\n"\n' in back.read_text(encoding="utf-8")


def test_toolkit_xliff_units_sharing_a_source_keep_their_ids(tmp_path: Path) -> None:
    store = toolkit_xliff.xlifffile(sourcelanguage="en", targetlanguage="de_DE")
    units = [("month.may", "May", "Mai"), ("verb.may", "May", "darf"), ("can.may", "May", "kann")]
    for unit_id, source, target in units:
        unit = store.addsourceunit(source)
        unit.setid(unit_id)
        unit.target = target
    source = tmp_path / "shared.xlf"
    source.write_bytes(bytes(store))
    target = tmp_path / "shared.po"
    assert _travex.convert_interchange(str(source), str(target), "xliff", "po") == 3
    msgfmt_check(target)
    back = _travex.materialize_po(str(target))
    # The first unit keeps its natural key; each later one its own id.
    assert list(back.data) == ["May", "verb.may", "can.may"]
    assert [unit.target for unit in back.data.values()] == ["Mai", "darf", "kann"]
