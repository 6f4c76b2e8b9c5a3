"""A translation the user sets is what every writer writes: typed with the tokens a read gives
(`{VEMRA_P1}`), as plain text, or over the markup a read with `include_tags=True` renders,
the placeholders come back as they were in the file."""

from __future__ import annotations

from collections.abc import Callable
from pathlib import Path
from typing import Any

import pytest

import vemra.export
import vemra.parse
import vemra.write
from vemra.data.structure import BaseStructure, Data, TargetData

PO = """msgid ""
msgstr ""
"Language: de\\n"
"Content-Type: text/plain; charset=UTF-8\\n"
"Plural-Forms: nplurals=2; plural=(n != 1);\\n"

#, c-format
msgid "Hello, %s!"
msgstr "Hallo, %s!"

#, python-brace-format
msgid "Welcome {name} to {place} & more"
msgstr ""

#, c-format
msgid "%d file"
msgid_plural "%d files"
msgstr[0] "%d Datei"
msgstr[1] "%d Dateien"
"""

XLIFF = """<?xml version="1.0" encoding="UTF-8"?>
<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">
<file original="f" source-language="en" target-language="de" datatype="plaintext"><body>
<trans-unit id="u1"><source>Click <g id="1">here</g> for %s &amp; more</source>
<target>Klicken <g id="1">hier</g> für %s &amp; mehr</target></trans-unit>
<trans-unit id="u2"><source>Line<x id="2"/>break</source></trans-unit>
</body></file></xliff>
"""

# Unit id -> (translation as tokens, as plain text with the placeholders written out, the
# translation as the file then holds it, placeholders restored and codes taking no room).
PO_TRANSLATIONS = {
    "Hello, %s!": ("Servus, {VEMRA_P1}!", "Servus, %s!", "Servus, %s!"),
    "Welcome {name} to {place} & more": (
        "{VEMRA_P2}: willkommen, {VEMRA_P1} & Co",
        "{place}: willkommen, {name} & Co",
        "{place}: willkommen, {name} & Co",
    ),
    "%d file": ("{VEMRA_P1} Akte", "%d Akte", "%d Akte"),
    "%d file[1]": ("{VEMRA_P1} Akten", "%d Akten", "%d Akten"),
}
XLIFF_TRANSLATIONS = {
    "u1": (
        "Für {VEMRA_P3} & mehr {VEMRA_P1}hier{VEMRA_P2} klicken",
        None,
        "Für %s & mehr hier klicken",
    ),
    "u2": ("Zeilen{VEMRA_P1}umbruch", None, "Zeilenumbruch"),
}
# The same translations over the markup of a read with `include_tags=True`.
XLIFF_MARKUP = {
    "u1": 'Für %s &amp; mehr <bpt id="c0" rid="p0"></bpt>hier<ept id="c1" rid="p0"></ept> klicken',
    "u2": 'Zeilen<ph id="c0" rid="p0"></ph>umbruch',
}

AS_READ: dict[str, Any] = {"progress": False}
PLAIN: dict[str, Any] = {
    "progress": False,
    "runtime_placeholders": False,
    "inline_placeholders": False,
}


def write_po(document: BaseStructure, out: Path, original: Path) -> BaseStructure:
    vemra.write.po(document, str(out))
    return vemra.parse.po(str(out), **PLAIN)


def regen_po(document: BaseStructure, out: Path, original: Path) -> BaseStructure:
    vemra.export.regen.po(document, str(original), str(out))
    return vemra.parse.po(str(out), **PLAIN)


def write_xliff(document: BaseStructure, out: Path, original: Path) -> BaseStructure:
    vemra.write.xliff(document, str(out))
    return vemra.parse.xliff(str(out), **PLAIN)


def write_tmx(document: BaseStructure, out: Path, original: Path) -> BaseStructure:
    vemra.write.tmx(document, str(out))
    return vemra.parse.tmx(str(out), **PLAIN)


def write_csv(document: BaseStructure, out: Path, original: Path) -> BaseStructure:
    vemra.write.csv(document, str(out))
    return vemra.parse.csv(str(out), "en", "de", **PLAIN)


def write_xlsx(document: BaseStructure, out: Path, original: Path) -> BaseStructure:
    vemra.write.xlsx(document, str(out))
    return vemra.parse.xlsx(str(out), "en", "de", **PLAIN)


def write_line_format(document: BaseStructure, out: Path, original: Path) -> BaseStructure:
    vemra.write.vemra(document, str(out))
    return vemra.parse.vemra(str(out), **PLAIN)


Writer = Callable[[BaseStructure, Path, Path], BaseStructure]
WRITERS: dict[str, tuple[Writer, str]] = {
    "po": (write_po, ".po"),
    "regen-po": (regen_po, ".po"),
    "xliff": (write_xliff, ".xlf"),
    "tmx": (write_tmx, ".tmx"),
    "csv": (write_csv, ".csv"),
    "xlsx": (write_xlsx, ".xlsx"),
    "vemra": (write_line_format, ".vemra"),
}
# Writers that carry inline codes: regeneration of a PO original needs a PO document.
XLIFF_WRITERS = [name for name in WRITERS if name != "regen-po"]


def translation(unit: Data) -> str | None:
    """The unit's one translation, wherever the reader of its format puts it."""
    if unit.target is not None:
        return unit.target
    if len(unit.targets) == 1:
        return next(iter(unit.targets.values())).text
    return None


def set_translation(unit: Data, text: str, where: str) -> None:
    if where == "target":
        unit.target = text
    else:
        unit.targets["de"] = TargetData(text)


def check(
    document: BaseStructure,
    writer: str,
    tmp_path: Path,
    original: Path,
    expected: dict[str, str],
) -> None:
    write, suffix = WRITERS[writer]
    out = tmp_path / ("out" + suffix)
    back = write(document, out, original)
    units = dict(back.data)
    if original.suffix == ".po" and suffix in (".xlf", ".tmx"):
        # The PO-derived XLIFF and TMX writers number a catalogue's units themselves: each is
        # found again by its source as the catalogue has it.
        by_source = {unit.source: unit for unit in back.data.values()}
        catalogue = vemra.parse.po(str(original), **PLAIN)
        units = {key: by_source[unit.source] for key, unit in catalogue.data.items()}
    got = {unit_id: translation(units[unit_id]) for unit_id in expected}
    assert got == expected
    if suffix != ".xlsx":
        assert "VEMRA" not in out.read_text(encoding="utf-8")


@pytest.mark.parametrize("writer", list(WRITERS))
@pytest.mark.parametrize("form", [0, 1])
@pytest.mark.parametrize("include_tags", [False, True])
def test_po_translations_as_set(
    writer: str,
    form: int,
    include_tags: bool,
    temp_file: Callable[..., Path],
    tmp_path: Path,
) -> None:
    original = temp_file(PO, "de.po")
    document = vemra.parse.po(str(original), progress=False, include_tags=include_tags)
    for unit_id, forms in PO_TRANSLATIONS.items():
        document.data[unit_id].target = forms[form]
    expected = {unit_id: forms[2] for unit_id, forms in PO_TRANSLATIONS.items()}
    check(document, writer, tmp_path, original, expected)


@pytest.mark.parametrize("writer", XLIFF_WRITERS)
@pytest.mark.parametrize("where", ["target", "targets"])
@pytest.mark.parametrize("include_tags", [False, True])
def test_xliff_translations_with_codes_as_set(
    writer: str,
    where: str,
    include_tags: bool,
    temp_file: Callable[..., Path],
    tmp_path: Path,
) -> None:
    original = temp_file(XLIFF, "de.xlf")
    document = vemra.parse.xliff(str(original), progress=False, include_tags=include_tags)
    for unit_id, forms in XLIFF_TRANSLATIONS.items():
        text = XLIFF_MARKUP[unit_id] if include_tags else forms[0]
        if where == "targets":
            unit = document.data[unit_id]
            unit.target = None
            if unit.tags is not None:
                unit.tags.target_parts = []
                unit.tags.target_tag_map = {}
        set_translation(document.data[unit_id], text, where)
    expected = {unit_id: forms[2] for unit_id, forms in XLIFF_TRANSLATIONS.items()}
    check(document, writer, tmp_path, original, expected)


@pytest.mark.parametrize("writer", ["xliff", "tmx", "vemra"])
def test_codes_of_a_translation_as_set_are_written_as_codes(
    writer: str, temp_file: Callable[..., Path], tmp_path: Path
) -> None:
    original = temp_file(XLIFF, "de.xlf")
    document = vemra.parse.xliff(str(original), progress=False)
    document.data["u1"].target = XLIFF_TRANSLATIONS["u1"][0]
    write, suffix = WRITERS[writer]
    write(document, tmp_path / ("out" + suffix), original)
    if writer == "xliff":
        back = vemra.parse.xliff(str(tmp_path / "out.xlf"), progress=False)
    elif writer == "tmx":
        back = vemra.parse.tmx(str(tmp_path / "out.tmx"), progress=False)
    else:
        back = vemra.parse.vemra(str(tmp_path / "out.vemra"), progress=False)
    # Read back with the default options: the codes stand as tokens again, in the new order.
    assert translation(back.data["u1"]) == "Für {VEMRA_P1} & mehr {VEMRA_P2}hier{VEMRA_P3} klicken"


@pytest.mark.parametrize("writer", XLIFF_WRITERS)
def test_document_read_with_tags_comes_back_equal(
    writer: str, temp_file: Callable[..., Path], tmp_path: Path
) -> None:
    original = temp_file(XLIFF, "de.xlf")
    document = vemra.parse.xliff(str(original), progress=False, include_tags=True)
    plain = vemra.parse.xliff(str(original), **PLAIN)
    expected = {unit_id: translation(unit) for unit_id, unit in plain.data.items()}
    expected = {unit_id: text for unit_id, text in expected.items() if text is not None}
    check(document, writer, tmp_path, original, expected)


def test_xliff_read_with_tags_rewritten_reads_back_equal(
    temp_file: Callable[..., Path], tmp_path: Path
) -> None:
    original = temp_file(XLIFF, "de.xlf")
    document = vemra.parse.xliff(str(original), progress=False, include_tags=True)
    vemra.write.xliff(document, str(tmp_path / "out.xlf"))
    back = vemra.parse.xliff(str(tmp_path / "out.xlf"), progress=False, include_tags=True)
    assert [(u.source, u.target) for u in back.data.values()] == [
        (u.source, u.target) for u in document.data.values()
    ]


def regen_xliff(document: BaseStructure, out: Path, original: Path) -> BaseStructure:
    vemra.export.regen.xliff(document, str(original), str(out))
    return vemra.parse.xliff(str(out), **PLAIN)


def write_json(document: BaseStructure, out: Path, original: Path) -> BaseStructure:
    vemra.write.json(document, str(out))
    return vemra.parse.json(str(out), **PLAIN)


# Every writer of each kind of document: what is refused is refused before any file is placed.
REFUSING = [
    *[("po", name) for name in WRITERS],
    *[("xliff", name) for name in XLIFF_WRITERS],
    ("po", "json"),
    ("xliff", "regen-xliff"),
]
REFUSING_WRITERS: dict[str, tuple[Writer, str]] = {
    **WRITERS,
    "regen-xliff": (regen_xliff, ".xlf"),
    "json": (write_json, ".json"),
}
# The unit each source document's translation is set on, and the tokens it may name.
REFUSED_UNIT = {"po": ("Hello, %s!", "{VEMRA_P1}"), "xliff": ("u1", "{VEMRA_P3}")}


# A translation typed over one the reader gave is read back into parts, which refuse the token;
# a new per-locale target has no parts and the placeholder engine refuses it against the
# source's codes.
@pytest.mark.parametrize(
    ("text", "messages"),
    [
        (
            "Servus, {VEMRA_P7}!",
            {
                "po": "placeholder token {VEMRA_P7} names no code of the unit",
                "xliff": "translated target contains unknown projected placeholder token "
                "{VEMRA_P7}",
            },
        ),
        (
            "{TOKEN} und {TOKEN}",
            {
                "po": "placeholder token {TOKEN} stands more than once",
                "xliff": "translated target repeats projected placeholder token {TOKEN}",
            },
        ),
    ],
)
@pytest.mark.parametrize(("kind", "writer_name"), REFUSING)
def test_token_that_names_no_code_is_refused_naming_unit_and_file(
    kind: str,
    writer_name: str,
    text: str,
    messages: dict[str, str],
    temp_file: Callable[..., Path],
    tmp_path: Path,
) -> None:
    unit_id, token = REFUSED_UNIT[kind]
    text = text.replace("{TOKEN}", token)
    message = messages[kind].replace("{TOKEN}", token)
    if kind == "po":
        original = temp_file(PO, "de.po")
        document = vemra.parse.po(str(original), progress=False)
    else:
        original = temp_file(XLIFF, "de.xlf")
        document = vemra.parse.xliff(str(original), progress=False)
    set_translation(document.data[unit_id], text, "target" if kind == "po" else "targets")
    writer, suffix = REFUSING_WRITERS[writer_name]
    out = tmp_path / ("out" + suffix)
    expected = "unit " + repr(unit_id) + ": " + message + " (writing " + str(out) + ")"
    with pytest.raises(ValueError) as refused:
        writer(document, out, original)
    assert str(refused.value) == expected
    assert not out.exists()
    assert [path.name for path in tmp_path.iterdir() if path.name.startswith(".out")] == []
