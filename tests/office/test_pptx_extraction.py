"""PPTX units through the extraction driver: slides in presentation order, notes, layouts,
masters, charts, diagrams, comments, document properties, alternative text, hidden slides,
the length limit, and parts holding comments, instructions and entity references."""

from __future__ import annotations

from collections.abc import Callable
from pathlib import Path

import pytest

from vemra.office import backend
from vemra.office.errors import OfficePackageError
from vemra.office.options import OfficeImportOptions

from .conftest import FINGERPRINT, extract
from .packages import A_NS, P_NS, a_paragraph, a_run, pptx, relationships, shape, slide

Package = Callable[..., Path]

CORE = (
    '<?xml version="1.0"?>\n<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/'
    'package/2006/metadata/core-properties" xmlns:dc="http://purl.org/dc/elements/1.1/">'
    "{}</cp:coreProperties>"
)
CUSTOM = (
    '<?xml version="1.0"?>\n<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/'
    '2006/custom-properties" xmlns:vt="http://schemas.openxmlformats.org/officeDocument/2006/'
    'docPropsVTypes">{}</Properties>'
)
COMMENTS = (
    f'<p:cmLst xmlns:p="{P_NS}"><p:cm authorId="0" dt="2024-01-01T00:00:00" idx="1">'
    '<p:pos x="10" y="10"/><p:text>{}</p:text></p:cm></p:cmLst>'
)


def unit_ids(units: list) -> list[str]:
    return [unit_id for unit_id, _ in units]


def test_slides_in_presentation_order_with_keys(package: Package) -> None:
    slides = [
        ("ppt/slides/slide1.xml", slide(shape(a_paragraph(a_run("First"))))),
        ("ppt/slides/slide12.xml", slide(shape(a_paragraph(a_run("Twelve")), a_paragraph()))),
        ("ppt/slides/slide3.xml", slide(shape(a_paragraph(a_run("Three"))))),
    ]
    order = ["ppt/slides/slide12.xml", "ppt/slides/slide1.xml", "ppt/slides/slide3.xml"]
    units = extract(package(pptx(slides, order=order), ".pptx"), "pptx")
    assert [(unit_id, data.source) for unit_id, data in units] == [
        ("pptx:slide/12:p/0", "Twelve"),
        ("pptx:slide/1:p/0", "First"),
        ("pptx:slide/3:p/0", "Three"),
    ]
    assert list(units[0][1].extensions.items()) == [
        ("input_format", "pptx"),
        ("office.format", "pptx"),
        ("office.part", "ppt/slides/slide12.xml"),
        ("office.container", "slide/12"),
        ("office.source_fingerprint", FINGERPRINT),
        ("office.area", "slides"),
        ("office.slide_number", "12"),
    ]


def test_paragraph_text_breaks_fields_and_white_space(package: Package) -> None:
    field = '<a:fld id="{1}" type="slidenum"><a:rPr lang="en-US"/><a:t>7</a:t></a:fld>'
    body = shape(
        a_paragraph(a_run("A"), "<a:br><a:rPr/></a:br>", a_run("B")),
        a_paragraph(field),
        a_paragraph(a_run("Page "), field, a_run(" of 9")),
        a_paragraph(a_run("   ")),
        a_paragraph(),
    )
    diagram = (
        f'<dgm:dataModel xmlns:dgm="http://schemas.openxmlformats.org/drawingml/2006/diagram" '
        f'xmlns:a="{A_NS}"><dgm:ptLst><dgm:pt><dgm:t>'
        + a_paragraph(a_run("   "))
        + a_paragraph()
        + a_paragraph(a_run("Node"))
        + "</dgm:t></dgm:pt></dgm:ptLst></dgm:dataModel>"
    )
    entries = pptx([("ppt/slides/slide1.xml", slide(body))], ("ppt/diagrams/data1.xml", diagram))
    units = extract(package(entries, ".pptx"), "pptx")
    assert [(unit_id, data.source) for unit_id, data in units] == [
        ("pptx:slide/1:p/0", "A\nB"),
        ("pptx:slide/1:p/2", "Page  of 9"),
        ("pptx:diagram/data1:p/0", "   "),
        ("pptx:diagram/data1:p/2", "Node"),
    ]
    assert units[2][1].extensions["office.area"] == "diagrams"
    assert "office.slide_number" not in units[2][1].extensions


def _reference_paragraph_text(paragraph: object) -> str:
    """The rule as first stated: every node's ancestors up to the root are looked at."""
    pieces = []
    for node in paragraph.iter():  # type: ignore[attr-defined]
        if not isinstance(node.tag, str):
            continue
        name = backend._local_name(node.tag)
        inside = any(backend._local_name(a.tag) == "fld" for a in node.iterancestors())
        if name == "t" and not inside and node.text:
            pieces.append(node.text)
        elif name == "br" and not inside:
            pieces.append("\n")
    return "".join(pieces)


@pytest.mark.parametrize(
    "paragraph",
    [
        "<a:p><a:r><a:t>x</a:t></a:r><a:fld><a:t>f</a:t><a:br/><a:r><a:t>in</a:t></a:r></a:fld>"
        "<a:br/><a:r><a:t>y</a:t></a:r></a:p>",
        "<a:fld><a:p><a:r><a:t>all inside</a:t></a:r><a:br/></a:p></a:fld>",
        "<a:p><a:fld><a:fld><a:t>deep</a:t></a:fld></a:fld><!-- c --><a:t>after</a:t></a:p>",
        "<a:p><a:t>t<a:fld/>tail</a:t><a:t></a:t></a:p>",
    ],
)
def test_field_depth_matches_the_ancestor_rule(paragraph: str) -> None:
    root = backend._parse_xml(
        f'<a:root xmlns:a="{A_NS}">{paragraph}</a:root>'.encode(), "ppt/slides/slide1.xml"
    )
    for element in root.iter(f"{{{A_NS}}}p"):
        assert backend._pptx_paragraph_text(element) == _reference_paragraph_text(element)


def _deck() -> list:
    slide_rels = relationships(
        ("rId1", "slideLayout", "../slideLayouts/slideLayout1.xml"),
        ("rId2", "notesSlide", "../notesSlides/notesSlide3.xml"),
        ("rId3", "comments", "../comments/comment1.xml"),
        ("rId4", "chart", "../charts/chart1.xml"),
    )
    notes = slide(shape(a_paragraph(a_run("Speaker note")), descr="Notes picture"), root="notes")
    layout = slide(
        shape(a_paragraph(a_run("Layout title")), title="Layout shape"), root="sldLayout"
    )
    master = slide(shape(a_paragraph(a_run("Master text"))), root="sldMaster")
    chart = (
        '<c:chartSpace xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart" '
        f'xmlns:a="{A_NS}"><c:chart><c:title><c:tx><c:rich>'
        + a_paragraph(a_run("Sales"))
        + "</c:rich></c:tx></c:title></c:chart></c:chartSpace>"
    )
    core = CORE.format(
        "<dc:title>Quarterly</dc:title><cp:lastModifiedBy>someone</cp:lastModifiedBy>"
        "<dc:subject>   </dc:subject>"
    )
    custom = CUSTOM.format(
        '<property fmtid="{D5}" pid="2" name="Client"><vt:lpwstr>ACME</vt:lpwstr></property>'
        '<property fmtid="{D5}" pid="3" name=""><vt:lpwstr>Unnamed</vt:lpwstr></property>'
        '<property fmtid="{D5}" pid="4" name="List"><vt:vector size="1"><vt:lpwstr>no</vt:lpwstr>'
        "</vt:vector></property>"
    )
    return pptx(
        [("ppt/slides/slide1.xml", slide(shape(a_paragraph(a_run("Slide text")))))],
        ("ppt/slides/_rels/slide1.xml.rels", slide_rels),
        ("ppt/notesSlides/notesSlide3.xml", notes),
        ("ppt/slideLayouts/slideLayout1.xml", layout),
        (
            "ppt/slideLayouts/_rels/slideLayout1.xml.rels",
            relationships(("rId1", "slideMaster", "../slideMasters/slideMaster1.xml")),
        ),
        ("ppt/slideMasters/slideMaster1.xml", master),
        ("ppt/comments/comment1.xml", COMMENTS.format("Check the figures")),
        ("ppt/charts/chart1.xml", chart),
        ("docProps/core.xml", core),
        ("docProps/custom.xml", custom),
        ("docProps/app.xml", "<Properties><Company>never</Company></Properties>"),
    )


def test_every_area_in_order(package: Package) -> None:
    units = extract(package(_deck(), ".pptx"), "pptx")
    assert [(unit_id, data.source) for unit_id, data in units] == [
        ("pptx:slide/1:p/0", "Slide text"),
        ("pptx:slide/3:notes:p/0", "Speaker note"),
        ("pptx:slide/3:notes:alt/5/descr", "Notes picture"),
        ("pptx:layout/slideLayout1:p/0", "Layout title"),
        ("pptx:layout/slideLayout1:alt/5/title", "Layout shape"),
        ("pptx:master/slideMaster1:p/0", "Master text"),
        ("pptx:comment/comment1:comment/3", "Check the figures"),
        ("pptx:chart/chart1:p/0", "Sales"),
        ("pptx:metadata/core:property/title/1", "Quarterly"),
        ("pptx:metadata/custom:property/Client/2", "ACME"),
        ("pptx:metadata/custom:property/lpwstr/4", "Unnamed"),
    ]
    by_id = dict(units)
    assert list(by_id["pptx:slide/3:notes:p/0"].extensions.items())[5:] == [
        ("office.area", "speaker_notes"),
        ("office.slide_number", "3"),
    ]
    assert list(by_id["pptx:slide/3:notes:alt/5/descr"].extensions.items())[5:] == [
        ("office.area", "alt_text"),
        ("office.alt_text", "true"),
        ("office.attribute", "descr"),
    ]
    assert list(by_id["pptx:comment/comment1:comment/3"].extensions.items())[5:] == [
        ("office.area", "comments"),
        ("office.node_kind", "comment"),
    ]
    assert list(by_id["pptx:metadata/custom:property/Client/2"].extensions.items())[5:] == [
        ("office.area", "document_metadata"),
        ("office.node_kind", "metadata"),
        ("office.property", "Client"),
    ]
    assert by_id["pptx:layout/slideLayout1:p/0"].extensions["office.container"] == (
        "layout/slideLayout1"
    )
    assert "office.slide_number" not in by_id["pptx:layout/slideLayout1:p/0"].extensions


DECK_IDS = [
    "pptx:slide/1:p/0",
    "pptx:slide/3:notes:p/0",
    "pptx:slide/3:notes:alt/5/descr",
    "pptx:layout/slideLayout1:p/0",
    "pptx:layout/slideLayout1:alt/5/title",
    "pptx:master/slideMaster1:p/0",
    "pptx:comment/comment1:comment/3",
    "pptx:chart/chart1:p/0",
    "pptx:metadata/core:property/title/1",
    "pptx:metadata/custom:property/Client/2",
    "pptx:metadata/custom:property/lpwstr/4",
]


@pytest.mark.parametrize(
    ("options", "left_out"),
    [
        # Notes slides keep their alternative text without their second switch.
        (OfficeImportOptions(include_notes=False), {"pptx:slide/3:notes:p/0"}),
        (OfficeImportOptions(include_speaker_notes=False), {"pptx:slide/3:notes:p/0"}),
        (
            OfficeImportOptions(include_master_layout_content=False),
            {"pptx:layout/slideLayout1:p/0", "pptx:master/slideMaster1:p/0"},
        ),
        (
            OfficeImportOptions(include_notes=False, include_alt_text=False),
            {
                "pptx:slide/3:notes:p/0",
                "pptx:slide/3:notes:alt/5/descr",
                "pptx:layout/slideLayout1:alt/5/title",
            },
        ),
        (
            OfficeImportOptions(include_comments=False, include_charts=False),
            {"pptx:comment/comment1:comment/3", "pptx:chart/chart1:p/0"},
        ),
        (
            OfficeImportOptions(include_document_metadata=False, include_slides=False),
            {
                "pptx:slide/1:p/0",
                "pptx:metadata/core:property/title/1",
                "pptx:metadata/custom:property/Client/2",
                "pptx:metadata/custom:property/lpwstr/4",
            },
        ),
    ],
)
def test_area_switches_leave_alternative_text(
    package: Package, options: OfficeImportOptions, left_out: set[str]
) -> None:
    ids = unit_ids(extract(package(_deck(), ".pptx"), "pptx", options))
    assert ids == [unit_id for unit_id in DECK_IDS if unit_id not in left_out]


@pytest.mark.parametrize("show", ["0", "false", " False ", "NO", "off", "\tOff\n"])
def test_hidden_slides_give_nothing(package: Package, show: str) -> None:
    hidden = slide(shape(a_paragraph(a_run("Hidden")), descr="Hidden picture"), show=show)
    entries = pptx(
        [
            ("ppt/slides/slide1.xml", slide(shape(a_paragraph(a_run("Shown"))), show="1")),
            ("ppt/slides/slide2.xml", hidden),
        ]
    )
    path = package(entries, ".pptx")
    assert unit_ids(extract(path, "pptx", OfficeImportOptions(include_hidden_slides=False))) == [
        "pptx:slide/1:p/0"
    ]
    assert unit_ids(extract(path, "pptx")) == [
        "pptx:slide/1:p/0",
        "pptx:slide/2:p/0",
        "pptx:slide/2:alt/5/descr",
    ]
    root = backend._parse_xml(hidden.encode(), "ppt/slides/slide2.xml")
    assert backend._is_hidden_slide(root, "ppt/slides/slide2.xml")
    assert not backend._is_hidden_slide(root, "ppt/slideLayouts/slideLayout2.xml")
    options = OfficeImportOptions(include_hidden_slides=False)
    assert backend._extract_pptx_part(root, "ppt/slides/slide2.xml", FINGERPRINT, options) == []


@pytest.mark.parametrize("show", ["1", "true", None, "yes please"])
def test_visible_show_values(show: str | None) -> None:
    root = backend._parse_xml(slide(show=show).encode(), "ppt/slides/slide1.xml")
    assert not backend._is_hidden_slide(root, "ppt/slides/slide1.xml")


def test_alternative_text_title_then_descr_and_parts_outside_areas() -> None:
    root = backend._parse_xml(
        slide(shape(a_paragraph(a_run("Text")), title="T", descr="D")).encode(), "ppt/x.xml"
    )
    units = backend._extract_pptx_part(root, "ppt/other.xml", FINGERPRINT, OfficeImportOptions())
    assert [u.unit_id for u in units] == ["pptx:other:alt/5/title", "pptx:other:alt/5/descr"]
    assert [u.paragraph_index for u in units] == [5, 5]
    assert (
        backend._extract_pptx_part(
            root, "ppt/other.xml", FINGERPRINT, OfficeImportOptions(include_alt_text=False)
        )
        == []
    )


@pytest.mark.parametrize(
    ("part", "area", "container"),
    [
        ("ppt/slides/slide12.xml", "slides", "slide/12"),
        ("ppt/notesSlides/notesSlide3.xml", "speaker_notes", "slide/3:notes"),
        ("ppt/slideMasters/slideMaster1.xml", "slide_masters", "master/slideMaster1"),
        ("ppt/slideLayouts/slideLayout2.xml", "slide_layouts", "layout/slideLayout2"),
        ("ppt/notesMasters/notesMaster1.xml", "notes_masters", "notes-master/notesMaster1"),
        (
            "ppt/handoutMasters/handoutMaster1.xml",
            "handout_masters",
            "handout-master/handoutMaster1",
        ),
        ("ppt/comments/comment1.xml", "comments", "comment/comment1"),
        ("ppt/charts/chart3.xml", "charts", "chart/chart3"),
        ("ppt/diagrams/data1.xml", "diagrams", "diagram/data1"),
        ("docProps/core.xml", "document_metadata", "metadata/core"),
        ("docProps/custom.xml", "document_metadata", "metadata/custom"),
        ("docProps/app.xml", "", "metadata/app"),
        ("ppt/theme/theme1.xml", "", "theme1"),
    ],
)
def test_areas_and_containers(part: str, area: str, container: str) -> None:
    assert backend._pptx_area(part) == area
    assert backend._pptx_container(part) == container
    assert backend._pptx_area_enabled(part, OfficeImportOptions()) is (area != "")


@pytest.mark.parametrize(
    ("walk", "content"),
    [
        ("paragraph", lambda text: slide(shape(a_paragraph(a_run(text))))),
        ("alt", lambda text: slide(shape(descr=text))),
        ("comment", lambda text: COMMENTS.format(text)),
        ("metadata", lambda text: CORE.format(f"<dc:title>{text}</dc:title>")),
    ],
)
@pytest.mark.parametrize("over", [0, 1])
def test_text_limit_in_every_walk(walk: str, content: Callable[[str], str], over: int) -> None:
    part = {
        "paragraph": "ppt/slides/slide1.xml",
        "alt": "ppt/slides/slide1.xml",
        "comment": "ppt/comments/comment1.xml",
        "metadata": "docProps/core.xml",
    }[walk]
    text = " " + "é" * (3 + over) + " "
    root = backend._parse_xml(content(text).encode(), part)
    options = OfficeImportOptions(max_text_unit_chars=5)
    if over:
        with pytest.raises(OfficePackageError) as raised:
            backend._extract_pptx_part(root, part, FINGERPRINT, options)
        assert str(raised.value) == "PPTX text unit exceeds max_text_unit_chars"
    else:
        units = backend._extract_pptx_part(root, part, FINGERPRINT, options)
        assert [u.data.source for u in units] == [text]


def test_comments_and_instructions_shift_node_numbers(package: Package) -> None:
    # XML's own entities and character references are text, not nodes.
    comments = (
        f'<p:cmLst xmlns:p="{P_NS}"><!-- exported --><p:cm authorId="0"><?pi x?>'
        '<p:pos x="1" y="1"/><p:text>Fix &amp; here</p:text></p:cm></p:cmLst>'
    )
    core = CORE.format("<!-- c --><?pi?><dc:title>Deck &#38;</dc:title>")
    body = shape(
        "<a:p><!-- inside --><a:r><a:t>A</a:t></a:r>"
        '<?pi title="not alternative text"?><a:r><a:t>B&lt;</a:t></a:r></a:p>',
        descr="Picture",
    )
    entries = pptx(
        [("ppt/slides/slide1.xml", slide("<!-- first -->", body))],
        ("ppt/comments/comment1.xml", comments),
        ("docProps/core.xml", core),
    )
    units = extract(package(entries, ".pptx"), "pptx")
    # sld(0) cSld(1) spTree(2) comment(3) sp(4) nvSpPr(5) cNvPr(6);
    # cmLst(0) comment(1) cm(2) pi(3) pos(4) text(5); coreProperties(0) comment(1) pi(2) title(3)
    assert [(unit_id, data.source) for unit_id, data in units] == [
        ("pptx:slide/1:p/0", "AB<"),
        ("pptx:slide/1:alt/6/descr", "Picture"),
        ("pptx:comment/comment1:comment/5", "Fix & here"),
        ("pptx:metadata/core:property/title/3", "Deck &"),
    ]
