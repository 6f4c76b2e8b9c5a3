"""Paragraph replacement, the bounded XML writer, the growth estimate and the part
rewriters, on parsed parts shaped like those Office writes."""

from __future__ import annotations

from pathlib import Path

import pytest
from lxml import etree

from vemra.data.structure import Data
from vemra.office import backend
from vemra.office.errors import OfficeReinsertionError
from vemra.office.models import OfficeWarning
from vemra.office.options import MissingTranslationPolicy, OfficeExportOptions

from .packages import A_NS, P_NS, R_NS, W_NS, WP_NS

W = "{" + W_NS + "}"
A = "{" + A_NS + "}"
SPACE = "{http://www.w3.org/XML/1998/namespace}space"


def word(body: str) -> etree._Element:
    return etree.fromstring(
        f'<w:document xmlns:w="{W_NS}" xmlns:r="{R_NS}" xmlns:wp="{WP_NS}" xmlns:a="{A_NS}">'
        f"<w:body>{body}</w:body></w:document>"
    )


def drawing(body: str, root: str = "sld", attributes: str = "") -> etree._Element:
    return etree.fromstring(
        f'<p:{root} xmlns:a="{A_NS}" xmlns:p="{P_NS}" xmlns:r="{R_NS}"{attributes}>'
        f"<p:cSld><p:spTree>{body}</p:spTree></p:cSld></p:{root}>"
    )


def texts(element: etree._Element, tag: str) -> list[str | None]:
    return [node.text for node in element.iter(tag)]


def spool_of(texts_by_id: dict[str, str]) -> backend._TranslationSpool:
    pairs = [(unit_id, Data(source="s", target=text)) for unit_id, text in texts_by_id.items()]
    return backend._TranslationSpool(pairs, None, OfficeExportOptions(), None)


# --- Paragraph replacement --------------------------------------------------------------


def first_paragraph(root: etree._Element, tag: str = W + "p") -> etree._Element:
    paragraph = next(root.iter(tag))
    return paragraph


def test_docx_two_runs_keep_their_properties() -> None:
    root = word(
        "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>One </w:t></w:r><w:r><w:t>two</w:t></w:r></w:p>"
    )
    backend._replace_docx_paragraph(first_paragraph(root), "  Un deux ")
    assert texts(root, W + "t") == ["  Un deux ", ""]
    first = next(root.iter(W + "t"))
    assert first.get(SPACE) == "preserve"
    assert len(list(root.iter(W + "r"))) == 2
    assert len(list(root.iter(W + "b"))) == 1


def test_docx_text_inside_a_hyperlink_receives_the_translation() -> None:
    root = word(
        '<w:p><w:hyperlink r:id="rId5"><w:r><w:t>Link</w:t></w:r></w:hyperlink>'
        "<w:r><w:t> after</w:t></w:r></w:p>"
    )
    backend._replace_docx_paragraph(first_paragraph(root), "Lien\tsuite")
    link = next(root.iter(W + "hyperlink"))
    # The tab of the translation is an element where it stands, in the first text's run.
    assert [etree.QName(node).localname for node in link.iter(W + "t", W + "tab")] == [
        "t",
        "tab",
        "t",
    ]
    assert texts(link, W + "t") == ["Lien", "suite"]
    assert texts(root, W + "t") == ["Lien", "suite", ""]


@pytest.mark.parametrize(
    ("translation", "run"),
    [
        ("X", ["t:X", "t:", "br"]),
        ("X\tY", ["t:X", "tab", "t:Y", "t:", "br"]),
        ("\tX\t\t", ["t:", "tab", "t:X", "tab", "tab", "t:", "br"]),
    ],
)
def test_docx_break_and_field_elements_stay_and_tabs_follow_the_translation(
    translation: str, run: list[str]
) -> None:
    root = word(
        '<w:p><w:pPr><w:tabs><w:tab w:val="left" w:pos="720"/></w:tabs></w:pPr>'
        "<w:r><w:t>A</w:t><w:tab/><w:t>B</w:t><w:br/></w:r>"
        '<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText> PAGE </w:instrText></w:r>'
        '<w:r><w:fldChar w:fldCharType="end"/></w:r></w:p>'
    )
    paragraph = first_paragraph(root)
    backend._replace_docx_paragraph(paragraph, translation)
    first_run = next(root.iter(W + "r"))
    assert [
        etree.QName(node).localname + (":" + (node.text or "") if node.tag == W + "t" else "")
        for node in first_run
    ] == run
    assert backend._docx_paragraph_text(paragraph) == translation + "\n"
    # The tab stop stays with the paragraph's properties.
    stops = len(list(root.iter(W + "tabs")))
    assert (stops, len(list(root.iter(W + "tab")))) == (1, 1 + translation.count("\t"))
    assert len(list(root.iter(W + "br"))) == 1
    assert len(list(root.iter(W + "fldChar"))) == 2
    assert texts(root, W + "instrText") == [" PAGE "]


@pytest.mark.parametrize("content", ["", '<w:pPr><w:jc w:val="center"/></w:pPr>'])
def test_docx_paragraph_without_text_gets_one_new_run(content: str) -> None:
    root = word(f"<w:p>{content}</w:p>")
    paragraph = first_paragraph(root)
    backend._replace_docx_paragraph(paragraph, "Nouveau")
    last = paragraph[-1]
    assert last.tag == W + "r"
    assert [child.tag for child in last] == [W + "t"]
    assert last[0].text == "Nouveau"
    assert last[0].get(SPACE) == "preserve"


def test_docx_empty_translation_adds_and_removes_nothing() -> None:
    root = word("<w:p><w:r><w:t>One</w:t></w:r><w:r><w:t>Two</w:t></w:r></w:p>")
    before = sum(1 for _ in root.iter())
    backend._replace_docx_paragraph(first_paragraph(root), "")
    assert texts(root, W + "t") == ["", ""]
    assert sum(1 for _ in root.iter()) == before


TEXT_BOX = (
    "<w:p><w:r><w:drawing><wp:inline><a:graphic><a:graphicData><w:txbxContent>"
    "<w:p><w:r><w:t>Inside</w:t></w:r></w:p>"
    "</w:txbxContent></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>"
    "<w:r><w:t>Outside</w:t></w:r></w:p>"
)


def test_docx_text_box_paragraphs_keep_their_own_text() -> None:
    root = word(TEXT_BOX)
    outer, inner = list(root.iter(W + "p"))
    backend._replace_docx_paragraph(outer, "Dehors")
    assert texts(inner, W + "t") == ["Inside"]
    assert texts(root, W + "t") == ["Inside", "Dehors"]
    backend._replace_docx_paragraph(inner, "Dedans")
    assert texts(root, W + "t") == ["Dedans", "Dehors"]


def test_docx_text_box_outer_paragraph_without_own_text_gets_a_run() -> None:
    root = word(TEXT_BOX.replace("<w:r><w:t>Outside</w:t></w:r>", ""))
    outer = next(root.iter(W + "p"))
    backend._replace_docx_paragraph(outer, "Cadre")
    assert texts(root, W + "t") == ["Inside", "Cadre"]
    assert outer[-1].tag == W + "r"


def a_tags(paragraph: etree._Element) -> list[str]:
    return [etree.QName(child).localname for child in paragraph]


def test_pptx_runs_rebuilt_between_properties_and_end() -> None:
    root = drawing(
        '<a:p><a:pPr algn="ctr"/><a:r><a:rPr b="1"/><a:t>One</a:t></a:r>'
        '<a:r><a:rPr i="1"/><a:t>Two</a:t></a:r><a:endParaRPr lang="en"/></a:p>'
    )
    paragraph = first_paragraph(root, A + "p")
    backend._replace_pptx_paragraph(paragraph, "Un")
    assert a_tags(paragraph) == ["pPr", "r", "endParaRPr"]
    assert paragraph[1][0].get("b") == "1"
    assert paragraph[1][1].text == "Un"
    assert paragraph[1][1].get(SPACE) == "preserve"


def test_pptx_lines_become_runs_and_breaks() -> None:
    root = drawing('<a:p><a:r><a:rPr sz="1800"/><a:t>x</a:t></a:r></a:p>')
    paragraph = first_paragraph(root, A + "p")
    backend._replace_pptx_paragraph(paragraph, "A\nB\r\nC\n")
    assert a_tags(paragraph) == ["r", "br", "r", "br", "r", "br", "r"]
    assert [run[1].text for run in paragraph if a_tags_one(run) == "r"] == ["A", "B\r", "C", ""]
    breaks = [child for child in paragraph if a_tags_one(child) == "br"]
    assert all(len(br) == 0 and not br.attrib for br in breaks)
    properties = [run[0] for run in paragraph if a_tags_one(run) == "r"]
    assert all(node.get("sz") == "1800" for node in properties)
    assert len({id(node) for node in properties}) == 4


def a_tags_one(node: etree._Element) -> str:
    return etree.QName(node).localname


@pytest.mark.parametrize(
    ("paragraph_xml", "expected"),
    [
        ('<a:p><a:endParaRPr lang="en"/></a:p>', ["r", "endParaRPr"]),
        ("<a:p/>", ["r"]),
        ("<a:p><a:br/><a:br/></a:p>", ["r"]),
        (
            '<a:p><a:r><a:t>Slide </a:t></a:r><a:fld id="{1}" type="slidenum"><a:t>3</a:t>'
            "</a:fld><a:r><a:t> end</a:t></a:r></a:p>",
            ["r", "fld"],
        ),
    ],
)
def test_pptx_insertion_points(paragraph_xml: str, expected: list[str]) -> None:
    root = drawing(paragraph_xml)
    paragraph = first_paragraph(root, A + "p")
    backend._replace_pptx_paragraph(paragraph, "T")
    assert a_tags(paragraph) == expected
    assert paragraph[0].find(A + "rPr") is None
    assert paragraph[0].find(A + "t").text == "T"
    if "fld" in expected:
        assert paragraph[1].find(A + "t").text == "3"


# --- The bounded writer -------------------------------------------------------------------


def test_bounded_writer_refuses_the_first_byte_beyond_its_limit() -> None:
    writer = backend._BoundedXmlWriter(10, "word/document.xml", retain=True)
    assert writer.write(b"abcd") == 4
    assert writer.write(b"efghij") == 6
    assert writer.write(b"") == 0
    with pytest.raises(OfficeReinsertionError) as raised:
        writer.write(b"k")
    assert (
        str(raised.value) == "Office rewritten XML part exceeds max_unit_bytes: word/document.xml"
    )
    assert writer.bytes_written == 10
    assert writer.value() == b"abcdefghij"
    assert writer.flush() is None
    with pytest.raises(OfficeReinsertionError):
        backend._BoundedXmlWriter(0, "p", retain=True).write(b"x")


def test_counting_writer_keeps_nothing() -> None:
    writer = backend._BoundedXmlWriter(10, "p", retain=False)
    writer.write(b"abc")
    assert writer.flush() is None
    with pytest.raises(OfficeReinsertionError) as raised:
        writer.value()
    assert str(raised.value) == "Office XML writer was not configured to retain output"


def test_serialized_size_at_and_over_the_limit() -> None:
    root = etree.fromstring(b"<root><child>text</child></root>")
    size = len(backend._serialize_xml_bounded(root, 1000, "p"))
    assert backend._serialized_xml_size(root, size, "p") == size
    assert backend._serialize_xml_bounded(root, size, "p").startswith(b"<?xml")
    with pytest.raises(OfficeReinsertionError, match="exceeds max_unit_bytes: p$"):
        backend._serialized_xml_size(root, size - 1, "p")


# --- Growth estimate and preflight --------------------------------------------------------


def test_docx_growth(system_tmp: Path) -> None:
    root = word(
        "<w:p><w:pPr/></w:p><w:p><w:r><w:t>" + "x" * 200 + "</w:t></w:r></w:p>"
        "<w:p><w:r><w:t>ab</w:t></w:r></w:p>"
    )
    spool = spool_of({"docx:body:p/0": "a&b", "docx:body:p/1": "short", "docx:body:p/2": "é<"})
    try:
        growth = backend._docx_rewrite_growth(
            root, "word/document.xml", spool, OfficeExportOptions(), None
        )
        assert list(growth) == [256 + 7, 0, 64 + 2 + 4 - 2]
    finally:
        spool.close()


def test_pptx_growth(system_tmp: Path) -> None:
    properties = '<a:rPr lang="en-US" b="1"/>'
    root = drawing(
        "<a:p/>"
        f"<a:p><a:r>{properties}<a:t>old</a:t></a:r></a:p>"
        '<p:cNvPr id="1" name="n" title="T" descr="  "/>'
    )
    size = backend._serialized_xml_size(root[0][0][1][0][0], 1000, "p")
    spool = spool_of(
        {
            "pptx:slide/1:p/0": "a\nb",
            "pptx:slide/1:p/1": "a\nb",
            "pptx:slide/1:alt/8/title": 'T"',
            "pptx:slide/1:alt/8/descr": "never looked up",
        }
    )
    try:
        growth = list(
            backend._pptx_rewrite_growth(
                root, "ppt/slides/slide1.xml", spool, OfficeExportOptions(), None
            )
        )
        assert growth == [451, 2 * (192 + size) + 64 + 3 - 3, 7 - 1]
        hidden = drawing("<a:p/>", attributes=' show="0"')
        options = OfficeExportOptions(include_hidden_slides=False)
        assert (
            list(
                backend._pptx_rewrite_growth(hidden, "ppt/slides/slide1.xml", spool, options, None)
            )
            == []
        )
    finally:
        spool.close()


def test_preflight_bounds(system_tmp: Path) -> None:
    root = word("<w:p><w:r><w:t>ab</w:t></w:r></w:p>")
    size = backend._serialized_xml_size(root, 10**6, "word/document.xml")
    spool = spool_of({"docx:body:p/0": "xy"})
    try:
        for limit, fails in [(size + 64, False), (size + 63, True)]:
            options = OfficeExportOptions(max_unit_bytes=limit)
            if fails:
                with pytest.raises(OfficeReinsertionError):
                    backend._preflight_xml_rewrite(
                        root, "word/document.xml", "docx", spool, options, None
                    )
            else:
                backend._preflight_xml_rewrite(
                    root, "word/document.xml", "docx", spool, options, None
                )
        # No translated unit: nothing is measured, whatever the size.
        other = word("<w:p><w:r><w:t>" + "z" * 500 + "</w:t></w:r></w:p>")
        backend._preflight_xml_rewrite(
            other, "word/header1.xml", "docx", spool, OfficeExportOptions(max_unit_bytes=10), None
        )
    finally:
        spool.close()


# --- Part rewriters -------------------------------------------------------------------------


def rewrite(
    root: etree._Element,
    part: str,
    texts_by_id: dict[str, str],
    **options: object,
) -> tuple[list[OfficeWarning], int, int]:
    spool = spool_of(texts_by_id)
    progress = backend._RewriteProgress()
    warnings: list[OfficeWarning] = []
    try:
        rewriter = (
            backend._rewrite_docx_part if part.startswith("word/") else backend._rewrite_pptx_part
        )
        rewriter(root, part, spool, progress, OfficeExportOptions(**options), warnings, None)
        return warnings, progress.units_consumed, spool.extra_count()
    finally:
        spool.close()


def test_docx_warnings_in_document_order(system_tmp: Path) -> None:
    root = word(
        "<w:p><w:r><w:t>A</w:t></w:r></w:p><w:p/><w:p><w:r><w:t>  </w:t></w:r></w:p>"
        "<w:p><w:r><w:t>B</w:t></w:r></w:p><w:p><w:r><w:t>C</w:t></w:r></w:p>"
    )
    warnings, written, extra = rewrite(
        root,
        "word/document.xml",
        {"docx:body:p/3": "b", "docx:body:p/9": "?"},
        missing_translation_policy=MissingTranslationPolicy.WARN,
    )
    assert [(w.code, w.message, w.unit_id, w.part) for w in warnings] == [
        (
            "office.missing_translation",
            "Missing translation for docx:body:p/0",
            "docx:body:p/0",
            "word/document.xml",
        ),
        (
            "office.missing_translation",
            "Missing translation for docx:body:p/4",
            "docx:body:p/4",
            "word/document.xml",
        ),
    ]
    assert warnings[0].extensions == {}
    assert (written, extra) == (1, 1)
    assert texts(root, W + "t") == ["A", "  ", "b", "C"]


def test_docx_missing_under_error_and_preserve(system_tmp: Path) -> None:
    root = word("<w:p><w:r><w:t>A</w:t></w:r></w:p>")
    with pytest.raises(OfficeReinsertionError) as raised:
        rewrite(
            root, "word/document.xml", {}, missing_translation_policy=MissingTranslationPolicy.ERROR
        )
    assert str(raised.value) == "Missing translation for docx:body:p/0"
    assert rewrite(root, "word/document.xml", {}) == ([], 0, 0)


def test_docx_alternative_text_written_back(system_tmp: Path) -> None:
    picture = '<w:p><w:r><w:drawing><wp:inline><wp:docPr id="1" name="P" {}/></wp:inline></w:drawing></w:r></w:p>'
    root = word(
        "<w:p><w:r><w:t>Text</w:t></w:r></w:p>"
        + picture.format('descr="A cat" title="Cat"')
        + picture.format('title="Only title"')
    )
    # Ids as the extraction gives them: node number offset by the one paragraph unit.
    numbers = [n for n, node in backend._numbered_elements(root) if node.get("title")]
    ids = [f"docx:body:alt/{1 + n}" for n in numbers]
    warnings, written, extra = rewrite(
        root, "word/document.xml", {"docx:body:p/0": "Texte", ids[0]: "Un chat", ids[1]: "Titre"}
    )
    assert (warnings, written, extra) == ([], 3, 0)
    described = [node for node in root.iter() if node.get("title")]
    assert [(n.get("descr"), n.get("title")) for n in described] == [
        ("Un chat", "Cat"),
        (None, "Titre"),
    ]


def test_pptx_alt_text_comments_and_areas(system_tmp: Path) -> None:
    root = drawing(
        "<p:sp><p:nvSpPr>"
        '<p:cNvPr id="2" name="S" title="Title" descr="Description"/>'
        '<p:cNvPr id="3" name="B" title=" " descr="Only"/>'
        "</p:nvSpPr><p:txBody><a:p><a:r><a:t>Body</a:t></a:r></a:p></p:txBody></p:sp>"
    )
    numbered = [n for n, node in backend._numbered_elements(root) if node.get("name")]
    texts_by_id = {
        f"pptx:slide/1:alt/{numbered[0]}/title": "Titre",
        f"pptx:slide/1:alt/{numbered[0]}/descr": "Desc",
        "pptx:slide/1:p/0": "Corps",
    }
    warnings, written, extra = rewrite(
        root,
        "ppt/slides/slide1.xml",
        texts_by_id,
        include_slides=False,
        missing_translation_policy=MissingTranslationPolicy.WARN,
    )
    # The slide area is off: its paragraph stays while the alternative text is rewritten.
    assert texts(root, A + "t") == ["Body"]
    assert (written, extra) == (2, 1)
    assert [w.unit_id for w in warnings] == [f"pptx:slide/1:alt/{numbered[1]}/descr"]
    shapes = [node for node in root.iter() if node.get("name")]
    assert (shapes[0].get("title"), shapes[0].get("descr")) == ("Titre", "Desc")


def test_pptx_hidden_slide_and_diagram_whitespace(system_tmp: Path) -> None:
    hidden = drawing("<a:p><a:r><a:t>Hidden</a:t></a:r></a:p>", attributes=' show="false"')
    assert rewrite(
        hidden, "ppt/slides/slide2.xml", {"pptx:slide/2:p/0": "x"}, include_hidden_slides=False
    ) == ([], 0, 1)
    assert texts(hidden, A + "t") == ["Hidden"]
    blank = drawing("<a:p><a:r><a:t>  </a:t></a:r></a:p>")
    assert (
        rewrite(
            blank,
            "ppt/slides/slide1.xml",
            {},
            missing_translation_policy=MissingTranslationPolicy.ERROR,
        )[1]
        == 0
    )
    diagram = drawing("<a:p><a:r><a:t>  </a:t></a:r></a:p>", root="dataModel")
    with pytest.raises(
        OfficeReinsertionError, match="^Missing translation for pptx:diagram/data1:p/0$"
    ):
        rewrite(
            diagram,
            "ppt/diagrams/data1.xml",
            {},
            missing_translation_policy=MissingTranslationPolicy.ERROR,
        )


def test_pptx_comment_and_metadata_parts(system_tmp: Path) -> None:
    comments = etree.fromstring(
        f'<p:cmLst xmlns:p="{P_NS}" xmlns:a="{A_NS}"><p:cm><p:text>Check</p:text>'
        "<a:p><a:r><a:t>not a unit</a:t></a:r></a:p></p:cm></p:cmLst>"
    )
    warnings, written, _ = rewrite(
        comments, "ppt/comments/comment1.xml", {"pptx:comment/comment1:comment/2": "Vérifier"}
    )
    assert written == 1
    assert next(comments.iter("{*}text")).text == "Vérifier"
    assert texts(comments, A + "t") == ["not a unit"]
    core = etree.fromstring(
        '<cp:coreProperties xmlns:cp="urn:cp" xmlns:dc="http://purl.org/dc/elements/1.1/">'
        "<dc:title>Deck</dc:title><dc:creator>Ann</dc:creator></cp:coreProperties>"
    )
    _, written, extra = rewrite(
        core, "docProps/core.xml", {"pptx:metadata/core:property/title/1": "Présentation"}
    )
    assert (written, extra) == (1, 0)
    assert [node.text for node in core] == ["Présentation", "Ann"]
