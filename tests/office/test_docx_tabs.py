"""Tabs of DOCX paragraphs: the tab stops of a paragraph's properties are no text, the tabs
of its runs are, and each tab of a translation is written where it stands in the text.
python-docx judges what is read and what is written."""

from __future__ import annotations

import sys
from collections.abc import Callable
from pathlib import Path

import docx as python_docx
import pytest

import vemra.office

from .packages import document, docx

Package = Callable[..., Path]

STOPS = (
    "<w:pPr><w:tabs>"
    '<w:tab w:val="left" w:pos="2880"/><w:tab w:val="right" w:pos="5760"/>'
    '<w:tab w:val="center" w:pos="7200"/>'
    "</w:tabs></w:pPr>"
)

# Each paragraph with a translation that has tabs elsewhere, more or fewer of them.
PARAGRAPHS = [
    (f"<w:p>{STOPS}<w:r><w:t>Name</w:t><w:tab/><w:t>Value</w:t></w:r></w:p>", "Nom\tValeur"),
    (
        "<w:p><w:r><w:t>Name</w:t></w:r><w:r><w:tab/></w:r>"
        "<w:r><w:rPr><w:b/></w:rPr><w:t>Value</w:t></w:r></w:p>",
        "Nom\tValeur",
    ),
    ("<w:p><w:r><w:tab/><w:t>Indented</w:t><w:tab/></w:r></w:p>", "\tEn retrait\t"),
    (f"<w:p>{STOPS}<w:r><w:t>A</w:t><w:tab/><w:t>B</w:t></w:r></w:p>", "Sans tabulation"),
    ("<w:p><w:r><w:t>No tabs here</w:t></w:r></w:p>", "Un\tdeux\t\ttrois"),
    # Tab stops alone are no text: no unit.
    (f"<w:p>{STOPS}</w:p>", None),
]


@pytest.fixture(autouse=True)
def in_process(monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setitem(sys.modules, "vemra_office_runtime", None)
    monkeypatch.delenv("VEMRA_OFFICE_WORKER", raising=False)


def paragraph_texts(path: Path) -> list[str]:
    return [paragraph.text for paragraph in python_docx.Document(str(path)).paragraphs]


def test_tabs_are_read_as_python_docx_reads_them(package: Package) -> None:
    path = package(docx(document(*(xml for xml, _ in PARAGRAPHS))))
    imported = vemra.office.import_docx(path, "en", progress=False)
    expected = [text for text in paragraph_texts(path) if text.strip()]
    assert [data.source for data in imported.data.values()] == expected
    assert expected[:3] == ["Name\tValue", "Name\tValue", "\tIndented\t"]


def test_the_tabs_of_a_translation_are_written_where_they_stand(
    package: Package, tmp_path: Path
) -> None:
    path = package(docx(document(*(xml for xml, _ in PARAGRAPHS))))
    imported = vemra.office.import_docx(path, "en", "fr", progress=False)
    translations = [translation for _, translation in PARAGRAPHS if translation is not None]
    for data, translation in zip(imported.data.values(), translations, strict=True):
        data.target = translation
    output = tmp_path / "out.docx"
    vemra.office.export_docx(imported, output, source_docx=path)
    written = python_docx.Document(str(output)).paragraphs
    assert [paragraph.text for paragraph in written] == [*translations, ""]
    # The tab stops stay with their paragraphs.
    assert [len(paragraph.paragraph_format.tab_stops) for paragraph in written] == [
        3,
        0,
        0,
        3,
        0,
        3,
    ]
    again = vemra.office.import_docx(output, "fr", progress=False)
    assert [data.source for data in again.data.values()] == translations
