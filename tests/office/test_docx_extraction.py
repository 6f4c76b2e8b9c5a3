"""DOCX units through the extraction driver: paragraph texts and ids, containers, alternative
text, the length limit, and parts holding comments, instructions and entity references."""

from __future__ import annotations

from collections.abc import Callable
from pathlib import Path

import pytest

from vemra.data.structure import TranslationStatus
from vemra.office import backend
from vemra.office.errors import OfficePackageError
from vemra.office.options import OfficeImportOptions

from .conftest import FINGERPRINT, extract
from .packages import document, docx, paragraph, run, word_part

Package = Callable[..., Path]


def ids_and_sources(units: list) -> list[tuple[str, str]]:
    return [(unit_id, data.source) for unit_id, data in units]


def test_paragraphs_runs_tabs_breaks_and_gaps(package: Package) -> None:
    body = document(
        paragraph(run("Hello", bold=True), "<w:r><w:tab/></w:r>", run("World")),
        paragraph(),
        paragraph(run("  "), "<w:r><w:tab/><w:br/></w:r>"),
        paragraph(run("one"), "<w:r><w:br/></w:r>", run("two"), "<w:r><w:cr/></w:r>"),
        paragraph(run(" padded ", space=True)),
        # Tab stops in the paragraph properties are no text; tabs of runs are.
        '<w:p><w:pPr><w:tabs><w:tab w:val="left" w:pos="720"/><w:tab w:val="left" '
        'w:pos="1440"/></w:tabs></w:pPr>' + run("X") + "</w:p>",
        # Deleted text and field instructions add nothing; field results and insertions do.
        paragraph(
            '<w:del w:id="1" w:author="a"><w:r><w:delText>gone</w:delText></w:r></w:del>',
            '<w:r><w:fldChar w:fldCharType="begin"/></w:r>',
            '<w:r><w:instrText xml:space="preserve"> PAGE </w:instrText></w:r>',
            '<w:r><w:fldChar w:fldCharType="separate"/></w:r>',
            run("7"),
            '<w:r><w:fldChar w:fldCharType="end"/></w:r>',
            '<w:ins w:id="2" w:author="a">' + run(" new") + "</w:ins>",
        ),
        paragraph(
            '<w:hyperlink r:id="rId5">' + run("link") + "</w:hyperlink>",
            '<w:r><w:sym w:font="Symbol" w:char="F020"/><w:softHyphen/><w:t/></w:r>',
        ),
    )
    units = extract(package(docx(body)), "docx")
    assert ids_and_sources(units) == [
        ("docx:body:p/0", "Hello\tWorld"),
        ("docx:body:p/3", "one\ntwo\n"),
        ("docx:body:p/4", " padded "),
        ("docx:body:p/5", "X"),
        ("docx:body:p/6", "7 new"),
        ("docx:body:p/7", "link"),
    ]
    data = units[0][1]
    assert list(data.extensions.items()) == [
        ("input_format", "docx"),
        ("office.format", "docx"),
        ("office.part", "word/document.xml"),
        ("office.container", "body"),
        ("office.source_fingerprint", FINGERPRINT),
    ]
    assert data.status is TranslationStatus.UNKNOWN
    assert data.meta is not units[1][1].meta
    assert data.extensions is not units[1][1].extensions


def test_tables_and_nested_paragraphs(package: Package) -> None:
    cell = "<w:tc><w:tcPr/>{}</w:tc>"
    table = (
        "<w:tbl><w:tblPr/><w:tr>"
        + cell.format(paragraph(run("A1")))
        + cell.format(paragraph(run("B1")))
        + "</w:tr></w:tbl>"
    )
    text_box = (
        '<w:r><w:pict><v:shape xmlns:v="urn:schemas-microsoft-com:vml"><v:textbox>'
        "<w:txbxContent>" + paragraph(run("inner")) + "</w:txbxContent>"
        "</v:textbox></v:shape></w:pict></w:r>"
    )
    body = document(table, paragraph(run("outer "), text_box))
    assert ids_and_sources(extract(package(docx(body)), "docx")) == [
        ("docx:body:p/0", "A1"),
        ("docx:body:p/1", "B1"),
        ("docx:body:p/2", "outer inner"),
        ("docx:body:p/3", "inner"),
    ]


def test_parts_in_order_with_their_containers(package: Package) -> None:
    entries = docx(
        document(paragraph(run("Body"))),
        ("word/header.xml", word_part("hdr", paragraph(run("Default header")))),
        ("word/header2.xml", word_part("hdr", paragraph(run("Header 2")))),
        ("word/footer10.xml", word_part("ftr", paragraph(run("Footer 10")))),
        ("word/footer3.xml", word_part("ftr", paragraph(), paragraph(run("Footer 3")))),
        (
            "word/comments.xml",
            word_part("comments", '<w:comment w:id="0">' + paragraph(run("Note")) + "</w:comment>"),
        ),
        (
            "word/footnotes.xml",
            word_part(
                "footnotes",
                '<w:footnote w:type="separator" w:id="-1"><w:p><w:r><w:separator/></w:r></w:p>'
                '</w:footnote><w:footnote w:id="1">' + paragraph(run("Foot")) + "</w:footnote>",
            ),
        ),
        (
            "word/endnotes.xml",
            word_part("endnotes", "<w:endnote>" + paragraph(run("End")) + "</w:endnote>"),
        ),
        ("word/styles.xml", word_part("styles", paragraph(run("never read")))),
        (
            "docProps/core.xml",
            "<cp:coreProperties xmlns:cp='x'><title>T</title></cp:coreProperties>",
        ),
    )
    units = extract(package(entries), "docx")
    assert [(unit_id, data.extensions["office.part"]) for unit_id, data in units] == [
        ("docx:body:p/0", "word/document.xml"),
        ("docx:footer/10:p/0", "word/footer10.xml"),
        ("docx:footer/3:p/1", "word/footer3.xml"),
        ("docx:header/default:p/0", "word/header.xml"),
        ("docx:header/2:p/0", "word/header2.xml"),
        ("docx:comment:p/0", "word/comments.xml"),
        ("docx:footnotes:p/1", "word/footnotes.xml"),
        ("docx:endnotes:p/0", "word/endnotes.xml"),
    ]
    assert units[1][1].extensions["office.container"] == "footer/10"
    # Neighbours only within one part.
    assert units[0][1].next_context is None and units[1][1].previous_context is None


@pytest.mark.parametrize(
    ("part", "container"),
    [
        ("word/document.xml", "body"),
        ("word/header.xml", "header/default"),
        ("word/header2.xml", "header/2"),
        ("word/footer10.xml", "footer/10"),
        ("word/comments.xml", "comment"),
        ("word/footnotes.xml", "footnotes"),
        ("word/endnotes.xml", "endnotes"),
    ],
)
def test_docx_container(part: str, container: str) -> None:
    assert backend._docx_container(part) == container


def test_switches_and_a_missing_main_part(package: Package) -> None:
    entries = docx(
        None,
        ("word/header1.xml", word_part("hdr", paragraph(run("H")))),
        ("word/comments.xml", word_part("comments", paragraph(run("C")))),
        ("word/footnotes.xml", word_part("footnotes", paragraph(run("F")))),
    )
    path = package(entries)
    options = OfficeImportOptions(include_headers_footers=False, include_comments=False)
    assert [unit_id for unit_id, _ in extract(path, "docx", options)] == ["docx:footnotes:p/0"]
    assert [unit_id for unit_id, _ in extract(path, "docx")] == [
        "docx:header/1:p/0",
        "docx:comment:p/0",
        "docx:footnotes:p/0",
    ]


def drawing(node_attributes: str) -> str:
    return (
        "<w:r><w:drawing><wp:inline><wp:extent cx='1' cy='1'/>"
        f"<wp:docPr id='1' name='Picture 1' {node_attributes}/>"
        "</wp:inline></w:drawing></w:r>"
    )


def test_alternative_text_numbers_every_node(package: Package) -> None:
    # document(0) body(1) p(2) r(3) t(4) p(5) r(6) t(7) p(8) r(9) drawing(10) inline(11)
    # extent(12) docPr(13) ...
    body = document(
        paragraph(run("A")),
        paragraph(run("B")),
        paragraph(drawing('descr="A described picture" title="ignored"')),
        paragraph(drawing('descr="" title="Titled"')),
        paragraph(drawing('descr="  " title="never"')),
    )
    units = extract(package(docx(body)), "docx")
    assert ids_and_sources(units) == [
        ("docx:body:p/0", "A"),
        ("docx:body:p/1", "B"),
        ("docx:body:alt/15", "A described picture"),
        ("docx:body:alt/21", "Titled"),
    ]
    alt = units[2][1]
    assert alt.extensions["office.alt_text"] == "true"
    assert list(alt.extensions)[-1] == "office.alt_text"
    assert alt.previous_context is not None and alt.previous_context.unit_id == "docx:body:p/1"
    off = extract(package(docx(body)), "docx", OfficeImportOptions(include_alt_text=False))
    assert [unit_id for unit_id, _ in off] == ["docx:body:p/0", "docx:body:p/1"]


def test_alternative_text_paragraph_index() -> None:
    root = backend._parse_xml(
        document(paragraph(run("A")), paragraph(drawing('descr="pic"'))).encode(),
        "word/document.xml",
    )
    units = backend._extract_docx_part(
        root, "word/document.xml", FINGERPRINT, OfficeImportOptions()
    )
    assert [(u.unit_id, u.paragraph_index) for u in units] == [
        ("docx:body:p/0", 0),
        ("docx:body:alt/11", -1),
    ]


@pytest.mark.parametrize("over", [0, 1])
def test_text_limit_on_the_unstripped_text(package: Package, over: int) -> None:
    text = " " + "x" * (8 + over) + " "
    body = document(
        paragraph(run(text, space=True)), paragraph(drawing('descr="' + "y" * 50 + '"'))
    )
    options = OfficeImportOptions(max_text_unit_chars=10)
    path = package(docx(body))
    if over:
        with pytest.raises(OfficePackageError) as raised:
            extract(path, "docx", options)
        assert str(raised.value) == "DOCX text unit exceeds max_text_unit_chars"
    else:
        # Alternative text has no length limit.
        assert [data.source for _, data in extract(path, "docx", options)] == [text, "y" * 50]


def test_comments_instructions_and_references_inside_paragraphs(package: Package) -> None:
    body = document(
        paragraph(run("A"), "<!-- reviewer note -->", run("B")),
        paragraph('<?mso-application descr="not alternative text"?>', run("C&amp;D&#x263A;")),
        paragraph(drawing('descr="pic"')),
    )
    units = extract(package(docx(body)), "docx")
    # document(0) body(1) p(2) r(3) t(4) comment(5) r(6) t(7) p(8) pi(9) r(10) t(11)
    # p(12) r(13) drawing(14) inline(15) extent(16) docPr(17); references are text
    assert ids_and_sources(units) == [
        ("docx:body:p/0", "AB"),
        ("docx:body:p/1", "C&D\u263a"),
        ("docx:body:alt/19", "pic"),
    ]
