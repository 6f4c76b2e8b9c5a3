"""The DOCX and PPTX walks against a plain reading of their rules, over generated packages
mixing runs, tabs, breaks, fields, nested paragraphs, comments, processing instructions,
XML's own entities, character references and alternative text on all kinds of nodes. (A part
that declares an entity of its own is refused: see test_entities.)"""

from __future__ import annotations

import random
from collections.abc import Callable
from pathlib import Path
from typing import Any

import pytest
from lxml import etree

from vemra.office import backend

from .conftest import extract
from .packages import a_paragraph, a_run, docx, paragraph, pptx, run, shape, slide, word_part

Package = Callable[..., Path]

# Text to the parser, never nodes of the tree.
_REFERENCES = "a&amp;b&#x263A;c"


def _alt_attributes(rng: random.Random, prefix: str) -> str:
    choices = [
        "",
        'descr="Described"',
        'title="Titled"',
        'descr="" title="Title after empty"',
        'descr="  " title="never"',
        'title=" " descr="Description"',
        prefix + ':descr="namespaced"',
    ]
    return rng.choice(choices)


def _docx_piece(rng: random.Random, depth: int) -> str:
    kind = rng.randrange(11)
    if kind == 0:
        return "<w:r><w:tab/></w:r>"
    if kind == 1:
        return rng.choice(["<w:r><w:br/></w:r>", "<w:r><w:cr/></w:r>"])
    if kind == 2:
        return "<!-- note -->"
    if kind == 3:
        return rng.choice(['<?pi descr="not alternative text"?>', "<?pi title='x'?>", "<?t?>"])
    if kind == 4:
        return f"<w:r><w:t>{_REFERENCES}</w:t></w:r>"
    if kind == 5:
        attributes = _alt_attributes(rng, "w")
        return f'<w:r><w:drawing><wp:inline><wp:docPr id="1" {attributes}/></wp:inline></w:drawing></w:r>'
    if kind == 6:
        return f"<w:r {_alt_attributes(rng, 'w')}><w:t>{rng.choice(['x', ' ', 'Rt'])}</w:t></w:r>"
    if kind == 7 and depth < 2:
        inner = _docx_paragraph(rng, depth + 1)
        return f"<w:r><w:txbxContent>{inner}</w:txbxContent></w:r>"
    if kind == 8:
        return run(rng.choice(["  ", "", "\t"]), space=True)
    return run(rng.choice(["Alpha", "beta ", " gamma", "d"]), bold=rng.random() < 0.3)


def _docx_paragraph(rng: random.Random, depth: int = 0) -> str:
    pieces = [_docx_piece(rng, depth) for _ in range(rng.randrange(5))]
    if rng.random() < 0.2:
        return f"<w:p {_alt_attributes(rng, 'w')}>" + "".join(pieces) + "</w:p>"
    return paragraph(*pieces)


def _elements(node: Any) -> list[Any]:
    return [child for child in node if isinstance(child.tag, str)]


def _local(node: Any) -> str:
    return etree.QName(node).localname


_DOCX_MARKS = {"tab": "\t", "br": "\n", "cr": "\n"}
_PPTX_MARKS = {"br": "\n"}


def _text(node: Any, marks: dict[str, str], skipped: str = "") -> str:
    """Text elements and marks in document order, below elements named `skipped`."""
    text = ""
    for child in _elements(node):
        name = _local(child)
        if name == skipped:
            continue
        if name == "t":
            text += child.text or ""
        text += marks.get(name, "") + _text(child, marks, skipped)
    return text


def _parsed(xml: str) -> Any:
    return etree.fromstring(xml.encode(), etree.XMLParser(resolve_entities=False))


def _expected_docx(xml: str) -> list[tuple[str, str]]:
    root = _parsed(xml)
    expected = []
    for number, node in enumerate(root.iter(backend._WORD_PARAGRAPH)):
        text = _text(node, _DOCX_MARKS)
        if text.strip():
            expected.append((f"docx:body:p/{number}", text))
    offset = len(expected)
    for number, node in enumerate(list(root.iter())):
        if not isinstance(node.tag, str):
            continue
        text = node.attrib.get("descr") or node.attrib.get("title")
        if text and text.strip():
            expected.append((f"docx:body:alt/{offset + number}", text))
    return expected


def _docx_body_piece(rng: random.Random) -> str:
    kind = rng.randrange(10)
    if kind == 0:
        return "<w:tbl><w:tr><w:tc>" + _docx_paragraph(rng) + "</w:tc></w:tr></w:tbl>"
    if kind == 1:
        # Text elements that no paragraph holds belong to no unit.
        return rng.choice(
            [
                "<w:r><w:t>stray</w:t><w:tab/></w:r>",
                "<w:sdt><w:sdtContent><w:t>in a control</w:t><w:br/></w:sdtContent></w:sdt>",
                "<w:t>bare</w:t>",
            ]
        )
    return _docx_paragraph(rng)


@pytest.mark.parametrize("seed", range(12))
def test_docx_walk_matches_its_rules(package: Package, seed: int) -> None:
    rng = random.Random(seed)
    paragraphs = [_docx_body_piece(rng) for _ in range(30)]
    body = "<w:body>" + "".join(paragraphs) + "<w:sectPr/></w:body>"
    xml = word_part("document", body)
    units = extract(package(docx(xml)), "docx")
    assert [(unit_id, data.source) for unit_id, data in units] == _expected_docx(xml)


def _pptx_piece(rng: random.Random, depth: int, fields: bool) -> str:
    kind = rng.randrange(10)
    if kind == 0:
        return "<a:br/>"
    if kind == 1 and fields:
        return '<a:fld id="1" type="slidenum"><a:t>7</a:t></a:fld>'
    if kind == 2:
        return "<!-- note -->"
    if kind == 3:
        return '<?pi title="not alternative text"?>'
    if kind == 4:
        return f"<a:r><a:t>{_REFERENCES}</a:t></a:r>"
    if kind == 5 and depth < 2:
        inner = _pptx_paragraph(rng, fields, depth + 1)
        if fields:
            # A paragraph inside a field: its text is field text at any depth.
            return f'<a:fld id="2" {_alt_attributes(rng, "a")}>{inner}</a:fld>'
        # Outside a field a nested paragraph's text is its own and its holder's.
        return f"<a:r><a:extLst>{inner}</a:extLst><a:t>after</a:t></a:r>"
    if kind == 6:
        return f'<a:r><a:rPr lang="en" {_alt_attributes(rng, "a")}/><a:t>x</a:t></a:r>'
    return a_run(rng.choice(["Alpha", " ", "beta ", ""]))


def _pptx_paragraph(rng: random.Random, fields: bool, depth: int = 0) -> str:
    return a_paragraph(*(_pptx_piece(rng, depth, fields) for _ in range(rng.randrange(5))))


def _expected_pptx(xml: str) -> list[tuple[str, str]]:
    root = _parsed(xml)
    expected = []
    for number, node in enumerate(root.iter(backend._DRAWING_PARAGRAPH)):
        in_field = any(_local(above) == "fld" for above in node.iterancestors())
        text = "" if in_field else _text(node, _PPTX_MARKS, "fld")
        if text.strip():
            expected.append((f"pptx:slide/1:p/{number}", text))
    for number, node in enumerate(list(root.iter())):
        if not isinstance(node.tag, str):
            continue
        for attribute in ("title", "descr"):
            text = node.attrib.get(attribute) or ""
            if text.strip():
                expected.append((f"pptx:slide/1:alt/{number}/{attribute}", text))
    return expected


@pytest.mark.parametrize("fields", [True, False], ids=["fields", "no-fields"])
@pytest.mark.parametrize("seed", range(12))
def test_pptx_walk_matches_its_rules(package: Package, seed: int, fields: bool) -> None:
    rng = random.Random(seed)
    shapes = [
        shape(
            *(_pptx_paragraph(rng, fields) for _ in range(6)),
            # Text elements that no paragraph holds belong to no unit.
            *(["<a:t>stray</a:t><a:br/>"] if rng.random() < 0.3 else []),
            shape_id=n + 2,
            title=rng.choice([None, "Shape title", " "]),
            descr=rng.choice([None, "Shape description", ""]),
        )
        for n in range(5)
    ]
    xml = slide("<!-- first -->", *shapes)
    units = extract(package(pptx([("ppt/slides/slide1.xml", xml)]), ".pptx"), "pptx")
    assert [(unit_id, data.source) for unit_id, data in units] == _expected_pptx(xml)
