"""DOCX and PPTX packages for the Office benchmarks, written member by member with zipfile so
that large packages never sit in memory whole.

`write_docx(path, paragraphs, ...)` writes a document of that many body paragraphs (non-ASCII
text split over several runs with properties), with headers, footers and footnotes, and as
options hyperlinks, tables and a described picture every fifty paragraphs.
`write_pptx(path, slides, ...)` writes a presentation of that many slides, each with two text
boxes and a notes page, slide layouts and masters, and as an option a chart every 50 slides.
`comparison` prints the closing line of a pair of sides (each side runs as a phase of the
harness, `harness.run_phase`).
"""

from __future__ import annotations

import zipfile
from collections.abc import Iterator
from pathlib import Path

from harness import ratio_line

W_NS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
A_NS = "http://schemas.openxmlformats.org/drawingml/2006/main"
P_NS = "http://schemas.openxmlformats.org/presentationml/2006/main"
R_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
WP_NS = "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing"
C_NS = "http://schemas.openxmlformats.org/drawingml/2006/chart"
REL_NS = "http://schemas.openxmlformats.org/package/2006/relationships"
CT_NS = "http://schemas.openxmlformats.org/package/2006/content-types"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
DOCX_MAIN = "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"
PPTX_MAIN = "application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml"
PML = "application/vnd.openxmlformats-officedocument.presentationml."
WML = "application/vnd.openxmlformats-officedocument.wordprocessingml."

WORDS = ["Grüße", "aus", "Köln", "–", "Übersicht", "naïve", "café", "Straße", "✓", "erledigt"]
DECLARATION = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
_CHUNK = 1 << 16


def sentence(n: int, words: int = 12) -> str:
    return " ".join(WORDS[(n + k) % len(WORDS)] for k in range(words)) + f" {n}."


def _content_types(overrides: list[tuple[str, str]]) -> str:
    items = [
        '<Default Extension="rels" ContentType="application/'
        'vnd.openxmlformats-package.relationships+xml"/>',
        '<Default Extension="xml" ContentType="application/xml"/>',
        '<Default Extension="png" ContentType="image/png"/>',
    ]
    items += [f'<Override PartName="/{name}" ContentType="{kind}"/>' for name, kind in overrides]
    return DECLARATION + f'<Types xmlns="{CT_NS}">' + "".join(items) + "</Types>"


def _relationships(items: list[tuple[str, str, str]]) -> str:
    # A hyperlink points outside the package: without the external mode, readers look for
    # a part of that name.
    rels = "".join(
        f'<Relationship Id="{rid}" Type="{REL}{kind}" Target="{target}"'
        + (' TargetMode="External"/>' if kind == "hyperlink" else "/>")
        for rid, kind, target in items
    )
    return DECLARATION + f'<Relationships xmlns="{REL_NS}">{rels}</Relationships>'


def _write_member(zf: zipfile.ZipFile, name: str, pieces: Iterator[str]) -> None:
    """One member written in chunks, so a large part is never one string."""
    info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
    info.compress_type = zipfile.ZIP_DEFLATED
    with zf.open(info, "w", force_zip64=True) as member:
        buffered: list[str] = []
        size = 0
        for piece in pieces:
            buffered.append(piece)
            size += len(piece)
            if size >= _CHUNK:
                member.write("".join(buffered).encode())
                buffered.clear()
                size = 0
        member.write("".join(buffered).encode())


# --- WordprocessingML ---------------------------------------------------------------------


def _w_run(text: str, bold: bool = False) -> str:
    props = '<w:rPr><w:b/><w:sz w:val="24"/><w:lang w:val="de-DE"/></w:rPr>' if bold else ""
    return f'<w:r>{props}<w:t xml:space="preserve">{text}</w:t></w:r>'


def _w_paragraph(n: int, hyperlinks: bool, picture: bool) -> str:
    words = sentence(n).split(" ")
    third = len(words) // 3
    runs = [
        _w_run(" ".join(words[:third]) + " ", bold=True),
        _w_run(" ".join(words[third : 2 * third]) + " "),
    ]
    tail = " ".join(words[2 * third :])
    if hyperlinks and n % 10 == 0:
        runs.append(f'<w:hyperlink r:id="rIdLink">{_w_run(tail)}</w:hyperlink>')
    else:
        runs.append(_w_run(tail))
    if picture:
        runs.append(
            '<w:r><w:drawing><wp:inline><wp:extent cx="100" cy="100"/>'
            f'<wp:docPr id="{n + 1}" name="Picture {n}" descr="Bild {n}: {sentence(n, 4)}"/>'
            "</wp:inline></w:drawing></w:r>"
        )
    return '<w:p><w:pPr><w:pStyle w:val="Body"/></w:pPr>' + "".join(runs) + "</w:p>"


def _w_root(root: str) -> str:
    return (
        DECLARATION
        + f'<w:{root} xmlns:w="{W_NS}" xmlns:r="{R_NS}" xmlns:wp="{WP_NS}" xmlns:a="{A_NS}">'
    )


def _document_pieces(
    paragraphs: int, hyperlinks: bool, tables: bool, pictures: bool
) -> Iterator[str]:
    yield _w_root("document") + "<w:body>"
    for n in range(paragraphs):
        if tables and n % 20 == 19:
            # Every twentieth paragraph stands in a table cell.
            yield "<w:tbl><w:tblPr/><w:tr><w:tc><w:tcPr/>"
            yield _w_paragraph(n, hyperlinks, False)
            yield "</w:tc></w:tr></w:tbl>"
        else:
            yield _w_paragraph(n, hyperlinks, pictures and n % 50 == 0)
    yield "<w:sectPr/></w:body></w:document>"


def write_docx(
    path: Path,
    paragraphs: int,
    *,
    hyperlinks: bool = False,
    tables: bool = False,
    pictures: bool = False,
    headers: int = 3,
    footnotes: int = 20,
) -> None:
    overrides = [("word/document.xml", DOCX_MAIN)]
    overrides += [(f"word/header{k}.xml", WML + "header+xml") for k in range(1, headers + 1)]
    overrides += [(f"word/footer{k}.xml", WML + "footer+xml") for k in range(1, headers + 1)]
    overrides.append(("word/footnotes.xml", WML + "footnotes+xml"))
    links = [("rIdLink", "hyperlink", "https://example.com/")]
    document_rels = (
        links
        + [(f"rIdH{k}", "header", f"header{k}.xml") for k in range(1, headers + 1)]
        + [(f"rIdF{k}", "footer", f"footer{k}.xml") for k in range(1, headers + 1)]
    )
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as zf:
        zf.writestr("[Content_Types].xml", _content_types(overrides))
        zf.writestr(
            "_rels/.rels", _relationships([("rId1", "officeDocument", "word/document.xml")])
        )
        zf.writestr("word/_rels/document.xml.rels", _relationships(document_rels))
        _write_member(
            zf, "word/document.xml", _document_pieces(paragraphs, hyperlinks, tables, pictures)
        )
        for k in range(1, headers + 1):
            for kind, root in (("header", "hdr"), ("footer", "ftr")):
                zf.writestr(
                    f"word/{kind}{k}.xml",
                    _w_root(root) + _w_paragraph(k, False, False) + f"</w:{root}>",
                )
        notes = "".join(
            f'<w:footnote w:id="{k}">{_w_paragraph(k, False, False)}</w:footnote>'
            for k in range(1, footnotes + 1)
        )
        zf.writestr("word/footnotes.xml", _w_root("footnotes") + notes + "</w:footnotes>")


# --- PresentationML -----------------------------------------------------------------------


def _a_paragraph(text: str) -> str:
    return (
        f'<a:p><a:r><a:rPr lang="de-DE" b="1"/><a:t>{text}</a:t></a:r>'
        '<a:endParaRPr lang="de-DE"/></a:p>'
    )


def _shape(shape_id: int, *paragraphs: str) -> str:
    return (
        f'<p:sp><p:nvSpPr><p:cNvPr id="{shape_id}" name="Text {shape_id}"/><p:cNvSpPr/>'
        "<p:nvPr/></p:nvSpPr><p:spPr/><p:txBody><a:bodyPr/>"
        + "".join(paragraphs)
        + "</p:txBody></p:sp>"
    )


def _p_part(root: str, *shapes: str) -> str:
    return (
        DECLARATION
        + f'<p:{root} xmlns:a="{A_NS}" xmlns:r="{R_NS}" xmlns:p="{P_NS}">'
        + "<p:cSld><p:spTree>"
        + "".join(shapes)
        + f"</p:spTree></p:cSld></p:{root}>"
    )


def write_pptx(path: Path, slides: int, *, charts: bool = False, layouts: int = 4) -> None:
    overrides = [
        ("ppt/presentation.xml", PPTX_MAIN),
        ("ppt/slideMasters/slideMaster1.xml", PML + "slideMaster+xml"),
    ]
    overrides += [
        (f"ppt/slideLayouts/slideLayout{k}.xml", PML + "slideLayout+xml")
        for k in range(1, layouts + 1)
    ]
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as zf:
        slide_ids = "".join(f'<p:sldId id="{256 + n}" r:id="rId{n + 10}"/>' for n in range(slides))
        presentation_rels = [("rId1", "slideMaster", "slideMasters/slideMaster1.xml")]
        presentation_rels += [
            (f"rId{n + 10}", "slide", f"slides/slide{n + 1}.xml") for n in range(slides)
        ]
        for n in range(slides):
            overrides.append((f"ppt/slides/slide{n + 1}.xml", PML + "slide+xml"))
            overrides.append((f"ppt/notesSlides/notesSlide{n + 1}.xml", PML + "notesSlide+xml"))
        zf.writestr("[Content_Types].xml", _content_types(overrides))
        zf.writestr(
            "_rels/.rels", _relationships([("rId1", "officeDocument", "ppt/presentation.xml")])
        )
        zf.writestr(
            "ppt/presentation.xml",
            f'<p:presentation xmlns:a="{A_NS}" xmlns:r="{R_NS}" xmlns:p="{P_NS}">'
            f"<p:sldIdLst>{slide_ids}</p:sldIdLst></p:presentation>",
        )
        zf.writestr("ppt/_rels/presentation.xml.rels", _relationships(presentation_rels))
        zf.writestr(
            "ppt/slideMasters/slideMaster1.xml",
            _p_part("sldMaster", _shape(2, _a_paragraph("Mastertitel bearbeiten"))),
        )
        for k in range(1, layouts + 1):
            zf.writestr(
                f"ppt/slideLayouts/slideLayout{k}.xml",
                _p_part("sldLayout", _shape(2, _a_paragraph(f"Layout {k} – Titel"))),
            )
            zf.writestr(
                f"ppt/slideLayouts/_rels/slideLayout{k}.xml.rels",
                _relationships([("rId1", "slideMaster", "../slideMasters/slideMaster1.xml")]),
            )
        for n in range(1, slides + 1):
            rels = [
                ("rId1", "slideLayout", f"../slideLayouts/slideLayout{n % layouts + 1}.xml"),
                ("rId2", "notesSlide", f"../notesSlides/notesSlide{n}.xml"),
            ]
            if charts and n % 50 == 0:
                rels.append(("rId3", "chart", f"../charts/chart{n}.xml"))
                zf.writestr(
                    f"ppt/charts/chart{n}.xml",
                    f'<c:chartSpace xmlns:c="{C_NS}" xmlns:a="{A_NS}"><c:chart><c:title><c:tx>'
                    f"<c:rich>{_a_paragraph(f'Umsatz {n}')}</c:rich></c:tx></c:title></c:chart>"
                    "</c:chartSpace>",
                )
            zf.writestr(f"ppt/slides/_rels/slide{n}.xml.rels", _relationships(rels))
            zf.writestr(
                f"ppt/slides/slide{n}.xml",
                _p_part(
                    "sld",
                    _shape(2, _a_paragraph(f"Folie {n}: {sentence(n, 5)}")),
                    _shape(3, _a_paragraph(sentence(n)), _a_paragraph(sentence(n + 1))),
                ),
            )
            zf.writestr(
                f"ppt/notesSlides/notesSlide{n}.xml",
                _p_part("notes", _shape(2, _a_paragraph(f"Notiz {n}: {sentence(n, 8)}"))),
            )


# --- Phases -------------------------------------------------------------------------------


def largest_member(path: Path) -> int:
    """The uncompressed size of the package's largest member."""
    with zipfile.ZipFile(path) as zf:
        return max(info.file_size for info in zf.infolist())


def rate(figures: dict[str, float], key: str) -> float:
    return figures[key] / figures["seconds"]


def comparison(
    name: str, ours: dict[str, float], peer_name: str, peer: dict[str, float], key: str
) -> str:
    """ "name: ratio R (vemra X/s, peer Y/s, RSS A MiB / B MiB)", R being ours over the peer's."""
    rss = (ours["peak_rss_mib"], peer["peak_rss_mib"])
    return ratio_line(name, rate(ours, key), peer_name, rate(peer, key), rss)
