"""What other tools make of the XLIFF and TMX the package writes: translate-toolkit reads every
text as written (white space included, by xml:space="preserve" on the units that need it), and
the language attributes are BCP 47 tags, whatever spelling the document or the PO header uses."""

from __future__ import annotations

from pathlib import Path

import pytest
from lxml import etree
from translate.storage import tmx as toolkit_tmx
from translate.storage import xliff as toolkit_xliff

from vemra import _travex
from vemra.data.structure import BaseStructure, Data

XLIFF = "{urn:oasis:names:tc:xliff:document:1.2}"
XML_SPACE = "{http://www.w3.org/XML/1998/namespace}space"
XML_LANG = "{http://www.w3.org/XML/1998/namespace}lang"

# (text, whether a reader that collapses white space would change it)
TEXTS = [
    (" leading", True),
    ("trailing ", True),
    ("two  blanks", True),
    ("a line\nfeed", True),
    ("a\ttab", True),
    ("one blank each", False),
    ("x", False),
]


def po_file(path: Path, pairs: list[tuple[str, str]], language: str = "de") -> Path:
    def quoted(text: str) -> str:
        return '"' + text.replace("\\", "\\\\").replace("\n", "\\n").replace("\t", "\\t") + '"'

    body = "".join(f"msgid {quoted(s)}\nmsgstr {quoted(t)}\n\n" for s, t in pairs)
    path.write_text(
        f'msgid ""\nmsgstr ""\n"Language: {language}\\n"\n'
        f'"Content-Type: text/plain; charset=UTF-8\\n"\n\n' + body,
        encoding="utf-8",
    )
    return path


def write_xliff(route: str, folder: Path, pairs: list[tuple[str, str]]) -> Path:
    target = folder / "out.xlf"
    if route == "document":
        data = {f"u{n}": Data(s, target=t) for n, (s, t) in enumerate(pairs)}
        document = BaseStructure("en", "de", data, ("de",))
        assert _travex.export_base_interchange(document, str(target), "xliff") == len(pairs)
        return target
    source = po_file(folder / "in.po", pairs)
    if route == "po document":
        document = _travex.materialize_po(str(source), "en", "de")
        assert _travex.export_base_po_interchange(document, str(target), "xliff") == len(pairs)
    else:
        written = _travex.convert_interchange(
            str(source), str(target), "po", "xliff", "en", "de", mode="gettext"
        )
        assert written == len(pairs)
    return target


@pytest.mark.parametrize("route", ["document", "po document", "po conversion"])
def test_translate_toolkit_reads_every_text_as_written(tmp_path: Path, route: str) -> None:
    # Each text as a source with a plain target, and as a target of a plain source.
    pairs = [(text, "t") for text, _ in TEXTS] + [
        (f"s{n}", text) for n, (text, _) in enumerate(TEXTS)
    ]
    target = write_xliff(route, tmp_path, pairs)
    store = toolkit_xliff.xlifffile(target.read_bytes())
    assert [(unit.source, unit.target) for unit in store.units] == pairs
    spaces = [unit.get(XML_SPACE) for unit in etree.parse(str(target)).iter(f"{XLIFF}trans-unit")]
    expected = [needs for _, needs in TEXTS] * 2
    assert spaces == ["preserve" if needs else None for needs in expected]


def test_a_space_extension_is_kept_as_it_is(tmp_path: Path) -> None:
    document = BaseStructure(
        "en", "de", {"a": Data(" a", target="b", extensions={"space": "default"})}, ("de",)
    )
    target = tmp_path / "out.xlf"
    _travex.export_base_interchange(document, str(target), "xliff")
    (unit,) = etree.parse(str(target)).iter(f"{XLIFF}trans-unit")
    assert unit.get(XML_SPACE) == "default"


@pytest.mark.parametrize("output_format", ["xliff", "tmx"])
def test_language_attributes_are_bcp47_tags(tmp_path: Path, output_format: str) -> None:
    document = BaseStructure("en_US", "de_DE", {"a": Data("Hello", target="Hallo")}, ("de_DE",))
    target = tmp_path / f"out.{output_format}"
    _travex.export_base_interchange(document, str(target), output_format)
    root = etree.parse(str(target)).getroot()
    if output_format == "xliff":
        (file,) = root.iter(f"{XLIFF}file")
        assert (file.get("source-language"), file.get("target-language")) == ("en-US", "de-DE")
        store = toolkit_xliff.xlifffile(target.read_bytes())
    else:
        (header,) = root.iter("header")
        assert (header.get("srclang"), header.get("adminlang")) == ("en-US", "en-US")
        assert [tuv.get(XML_LANG) for tuv in root.iter("tuv")] == ["en-US", "de-DE"]
        store = toolkit_tmx.tmxfile(target.read_bytes())
    assert [(unit.source, unit.target) for unit in store.units] == [("Hello", "Hallo")]


@pytest.mark.parametrize("output_format", ["xliff", "tmx"])
def test_the_po_language_header_survives_the_round_trip(tmp_path: Path, output_format: str) -> None:
    source = po_file(tmp_path / "in.po", [("Hello", "Hallo")], language="de_DE")
    middle = tmp_path / f"middle.{output_format}"
    assert (
        _travex.convert_interchange(
            str(source), str(middle), "po", output_format, "en_US", mode="gettext"
        )
        == 1
    )
    langs = {
        element.get(name)
        for element in etree.parse(str(middle)).iter()
        for name in ("source-language", "target-language", "srclang", XML_LANG)
        if element.get(name) is not None
    }
    assert langs <= {"en-US", "de-DE"}
    back = tmp_path / "back.po"
    assert _travex.convert_interchange(str(middle), str(back), output_format, "po") == 1
    assert '"Language: de_DE\\n"\n' in back.read_text(encoding="utf-8")
