"""PO files through TMX and XLIFF and back: PO -> TMX -> PO and PO -> XLIFF -> PO with
convert_interchange, and a document read from PO exported as TMX or XLIFF and converted back,
keep every PO field: msgctxt, plural forms, flags, references, previous lines, both kinds of
comments, unit ids, and the header."""

from __future__ import annotations

from collections.abc import Callable
from pathlib import Path
from tempfile import TemporaryDirectory

import polib
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from vemra import _travex
from vemra.data.structure import BaseStructure, Data

from .test_export import SAMPLE
from .test_export_properties import ENTRY, catalogue

# Characters XML 1.0 does not permit cannot travel through TMX or XLIFF.
XML_SAMPLE = SAMPLE.replace("\x01", "")
FORMATS = ("tmx", "xliff")


def through(source: Path, output_format: str, folder: Path) -> Path:
    middle = folder / f"middle.{output_format}"
    back = folder / f"back.{output_format}.po"
    written = _travex.convert_interchange(
        str(source), str(middle), "po", output_format, "en", "de", mode="gettext"
    )
    assert written is not None
    assert _travex.convert_interchange(str(middle), str(back), output_format, "po") is not None
    return back


def assert_same_catalogue(first: Path, second: Path) -> None:
    one = _travex.materialize_po(str(first), "en", "de")
    other = _travex.materialize_po(str(second), "en", "de")
    assert other.data == one.data
    # The header keeps its fields; the written file always carries the fixed ones.
    fixed = {"Content-Type": "text/plain; charset=UTF-8", "Content-Transfer-Encoding": "8bit"}
    assert polib.pofile(str(second)).metadata == {**polib.pofile(str(first)).metadata, **fixed}
    for key in ("po_header_translator_comments", "po_header_extracted_comments", "po_header_flags"):
        assert other.extensions.get(key) == one.extensions.get(key)


@pytest.mark.parametrize("output_format", FORMATS)
def test_a_po_file_comes_back_with_every_field(
    tmp_path: Path, output_format: str, temp_file: Callable[..., Path]
) -> None:
    source = temp_file(XML_SAMPLE, "messages.po")
    back = through(source, output_format, tmp_path)
    assert_same_catalogue(source, back)
    # Only the obsolete entry is left behind.
    kept = [entry for entry in polib.pofile(str(source)) if not entry.obsolete]
    assert [(e.msgctxt, e.msgid) for e in polib.pofile(str(back))] == [
        (e.msgctxt, e.msgid) for e in kept
    ]


def test_both_ways_back_give_the_same_bytes_as_the_direct_export(
    tmp_path: Path, temp_file: Callable[..., Path]
) -> None:
    source = temp_file(XML_SAMPLE, "messages.po")
    direct = tmp_path / "direct.po"
    _travex.export_base_po(_travex.materialize_po(str(source), "en", "de"), str(direct))
    for output_format in FORMATS:
        assert through(source, output_format, tmp_path).read_bytes() == direct.read_bytes()


@pytest.mark.parametrize("output_format", FORMATS)
def test_a_document_exported_as_interchange_converts_back(
    tmp_path: Path, output_format: str, temp_file: Callable[..., Path]
) -> None:
    source = temp_file(XML_SAMPLE, "messages.po")
    document = _travex.materialize_po(str(source), "en", "de")
    middle = tmp_path / f"export.{output_format}"
    assert _travex.export_base_po_interchange(document, str(middle), output_format) == 7
    back = tmp_path / "back.po"
    assert _travex.convert_interchange(str(middle), str(back), output_format, "po") == 6
    assert _travex.materialize_po(str(back), "en", "de").data == document.data


@pytest.mark.parametrize("output_format", FORMATS)
def test_unit_ids_travel_in_their_markers(tmp_path: Path, output_format: str) -> None:
    document = BaseStructure(
        "en",
        "de",
        {
            "menu.file": Data("File", target="Datei"),
            "k[0]": Data("x"),
            "ctx\x04hello": Data("ignored", target="hallo"),
        },
        ("de",),
    )
    written = tmp_path / "ids.po"
    assert _travex.export_base_po(document, str(written)) == 3
    direct = list(_travex.materialize_po(str(written), "en", "de").data)
    # An id holding a character XML 1.0 does not permit cannot be kept in a marker.
    assert direct == ["menu.file", "k[0]", "po-2"]
    back = through(written, output_format, tmp_path)
    assert list(_travex.materialize_po(str(back), "en", "de").data) == direct


def xml_safe(value: object) -> object:
    """The value with every character XML 1.0 does not permit taken out of its texts."""
    if isinstance(value, str):
        return "".join(
            c
            for c in value
            if c in "\t\n\r"
            or ("\x20" <= c <= "\ud7ff")
            or ("\ue000" <= c <= "\ufffd")
            or c >= "\U00010000"
        )
    if isinstance(value, list):
        return [xml_safe(item) for item in value]
    if isinstance(value, tuple):
        return tuple(xml_safe(item) for item in value)
    if isinstance(value, dict):
        return {key: xml_safe(item) for key, item in value.items()}
    return value


@settings(max_examples=40, deadline=None)
@given(entries=st.lists(ENTRY, max_size=6), output_format=st.sampled_from(FORMATS))
def test_generated_catalogues_come_back(
    entries: list[dict[str, object]], output_format: str
) -> None:
    with TemporaryDirectory() as name:
        folder = Path(name)
        source = folder / "generated.po"
        safe = [xml_safe(entry) for entry in entries]
        for entry in safe:
            # A comment repeated within one entry comes back once: TMX carries each comment both
            # as a property and as a note, so reading keeps one of equal texts (the PO reader
            # drops the white space a comment line starts with).
            for key in ("translator", "extracted"):
                texts = [c.lstrip() for c in entry[key]]  # type: ignore[index, attr-defined]
                entry[key] = list(dict.fromkeys(texts))
            # XLIFF carries both kinds as notes, and a note equal to a translator comment is
            # taken for that comment.
            entry["extracted"] = [
                c
                for c in entry["extracted"]  # type: ignore[index, attr-defined]
                if c not in entry["translator"]  # type: ignore[index, operator]
            ]
        catalogue([e for e in safe if e["msgid"]]).save(str(source))  # type: ignore[index]
        assert_same_catalogue(source, through(source, output_format, folder))
