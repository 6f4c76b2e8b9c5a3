"""Translated copies of DOCX and PPTX packages written through the export driver: round
trips through the reader, untouched entries byte for byte with their headers, hostile
sources refused before the output exists, and the translation policies."""

from __future__ import annotations

import io
import zipfile
from collections.abc import Callable
from pathlib import Path

import pytest

from vemra.data.structure import Data
from vemra.office.errors import (
    OfficePackageError,
    OfficeReinsertionError,
    OfficeUnsupportedPackageError,
)
from vemra.office.options import (
    ExtraTranslationPolicy,
    MissingTranslationPolicy,
    OfficeExportOptions,
    OfficeImportOptions,
)

from .packages import (
    a_paragraph,
    a_run,
    document,
    docx,
    paragraph,
    pptx,
    relationships,
    run,
    shape,
    slide,
    word_part,
    zip_bytes,
)
from .reinsert_support import extract, listing, members, sources, streaming, translated, write

Package = Callable[..., Path]
PNG = b"\x89PNG\r\n\x1a\n" + bytes(range(256)) * 4

HYPERLINK = '<w:hyperlink r:id="rId7"><w:r><w:rPr><w:u w:val="single"/></w:rPr><w:t>site</w:t></w:r></w:hyperlink>'
FIELD = (
    '<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve"> PAGE '
    '</w:instrText></w:r><w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>1</w:t></w:r>'
    '<w:r><w:fldChar w:fldCharType="end"/></w:r>'
)
TEXT_BOX = (
    "<w:r><w:drawing><wp:anchor><a:graphic><a:graphicData><w:txbxContent>"
    + paragraph(run("Boxed text"))
    + "</w:txbxContent></a:graphicData></a:graphic></wp:anchor></w:drawing></w:r>"
)
PICTURE = (
    '<w:r><w:drawing><wp:inline><wp:docPr id="4" name="Picture 4" descr="A red square"/>'
    "</wp:inline></w:drawing></w:r>"
)
TABLE = (
    "<w:tbl><w:tr><w:tc>"
    + paragraph(run("Cell one"))
    + "</w:tc><w:tc>"
    + paragraph(run("Cell two"))
    + "</w:tc></w:tr></w:tbl>"
)


def rich_docx() -> list:
    body = document(
        paragraph(run("Hello ", bold=True, space=True), run("world"), style="Heading1"),
        paragraph(run("Visit the "), HYPERLINK, run(" today")),
        paragraph(run("Page "), FIELD),
        TABLE,
        paragraph(run("Caption"), TEXT_BOX),
        paragraph(PICTURE),
        paragraph(run("Keep me")),
        paragraph(),
    )
    return docx(
        body,
        ("word/header1.xml", word_part("hdr", paragraph(run("Header text")))),
        ("word/footer1.xml", word_part("ftr", paragraph(run("Footer text")))),
        (
            "word/footnotes.xml",
            word_part("footnotes", "<w:footnote>" + paragraph(run("A note")) + "</w:footnote>"),
        ),
        (
            "word/comments.xml",
            word_part("comments", "<w:comment>" + paragraph(run("Reviewer")) + "</w:comment>"),
        ),
        ("word/media/image1.png", PNG),
        (
            "word/_rels/document.xml.rels",
            relationships(external=[("rId7", "hyperlink", "https://example.com")]),
        ),
        ("docProps/app.xml", "<Properties/>"),
    )


def test_docx_round_trip(package: Package, tmp_path: Path, system_tmp: Path) -> None:
    source = package(rich_docx())
    before = sources(source, "docx")
    assert "Keep me" in before.values() and "A red square" in before.values()
    keep = next(unit_id for unit_id, text in before.items() if text == "Keep me")
    texts = {unit_id: "FR " + text for unit_id, text in before.items() if unit_id != keep}
    units = translated(extract(source, "docx"), texts)
    output = tmp_path / "out" / "translated.docx"
    result = write(streaming(units), source, str(output))
    assert result.output_path == output
    assert result.units_written == len(texts)
    assert result.warnings == ()
    assert result.output_bytes == output.stat().st_size
    after = sources(output, "docx")
    expected = {unit_id: texts.get(unit_id, text) for unit_id, text in before.items()}
    # A paragraph's text, read back, still takes in the text box it holds: its own
    # translation, then the box's.
    caption = next(unit_id for unit_id, text in before.items() if text == "CaptionBoxed text")
    expected[caption] = "FR CaptionBoxed text" + "FR Boxed text"
    assert after == expected
    old, new = members(source), members(output)
    assert list(old) == list(new)
    for name in (
        "word/media/image1.png",
        "word/_rels/document.xml.rels",
        "docProps/app.xml",
        "[Content_Types].xml",
    ):
        assert old[name] == new[name]
    assert zipfile.ZipFile(output).testzip() is None
    xml = zipfile.ZipFile(output).read("word/document.xml").decode()
    assert '<w:hyperlink r:id="rId7">' in xml and "<w:instrText" in xml and "<w:tbl>" in xml
    assert "FR Boxed text" in xml and "FR Caption" in xml
    assert list(system_tmp.iterdir()) == []
    assert listing(output.parent) == ["translated.docx"]


def test_untranslated_selected_parts_keep_their_bytes(package: Package, tmp_path: Path) -> None:
    source = package(rich_docx())
    units = extract(source, "docx")
    header = next(unit_id for unit_id, _ in units if unit_id.startswith("docx:header/"))
    output = tmp_path / "out.docx"
    result = write(streaming(translated(units, {header: "En-tête"})), source, output)
    assert result.units_written == 1
    old, new = members(source), members(output)
    changed = [name for name in old if old[name] != new[name]]
    assert changed == ["word/header1.xml"]


def test_entry_headers_are_copied_and_a_zip64_extra_dropped(
    package: Package, tmp_path: Path
) -> None:
    zip64 = b"\x01\x00\x08\x00" + (123).to_bytes(8, "little")
    other = b"\xca\xfe\x03\x00abc"
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as zf:
        for number, (name, content) in enumerate(docx(document(paragraph(run("Text"))))):
            info = zipfile.ZipInfo(name, (2020, 5, 17, 10, 30, number * 2))
            info.compress_type = zipfile.ZIP_STORED if number % 2 else zipfile.ZIP_DEFLATED
            info.comment = f"c{number}".encode()
            info.external_attr = 0o644 << 16
            zf.writestr(info, content)
        media = zipfile.ZipInfo("word/media/a.bin", (2021, 1, 1, 0, 0, 0))
        media.extra = other + zip64
        zf.writestr(media, PNG)
    source = tmp_path / "zip64.docx"
    source.write_bytes(buffer.getvalue())
    output = tmp_path / "out.docx"
    units = extract(source, "docx")
    write(streaming(translated(units, {"docx:body:p/0": "Texte"})), source, output)
    old, new = members(source), members(output)
    assert list(old) == list(new)
    for name in old:
        if name == "word/media/a.bin":
            assert new[name][3] == other
            assert new[name][:3] == old[name][:3] and new[name][4:] == old[name][4:]
        elif name != "word/document.xml":
            assert new[name] == old[name]
        else:
            assert new[name][1:] == old[name][1:]
    raw = output.read_bytes()
    assert raw.count(b"\xca\xfe\x03\x00abc") == 2  # local header and directory record
    assert zipfile.ZipFile(output).read("word/media/a.bin") == PNG


def pptx_deck() -> list:
    notes = slide(shape(a_paragraph(a_run("Speaker note"))), root="notes")
    first = slide(
        shape(a_paragraph(a_run("Title of deck")), title="Logo", descr="Company logo"),
        shape(
            '<a:p><a:r><a:rPr lang="en-US" sz="2400"/><a:t>Line one</a:t></a:r><a:br/>'
            "<a:r><a:t>line two</a:t></a:r></a:p>",
            '<a:p><a:r><a:t>Slide </a:t></a:r><a:fld id="{B}" type="slidenum"><a:t>1</a:t></a:fld></a:p>',
            shape_id=3,
        ),
    )
    hidden = slide(shape(a_paragraph(a_run("Secret"))), show="0")
    return pptx(
        [("ppt/slides/slide1.xml", first), ("ppt/slides/slide2.xml", hidden)],
        (
            "ppt/slides/_rels/slide1.xml.rels",
            relationships(("rId2", "notesSlide", "../notesSlides/notesSlide1.xml")),
        ),
        ("ppt/notesSlides/notesSlide1.xml", notes),
        ("ppt/media/image1.png", PNG),
    )


def test_pptx_round_trip(package: Package, tmp_path: Path) -> None:
    source = package(pptx_deck(), suffix=".pptx")
    options = OfficeImportOptions(include_hidden_slides=False)
    before = sources(source, "pptx", options)
    assert "Secret" not in before.values()
    texts = {unit_id: text.upper() for unit_id, text in before.items()}
    multi_line = next(unit_id for unit_id, text in before.items() if text == "Line one\nline two")
    texts[multi_line] = "Ligne un\nligne deux\nligne trois"
    units = translated(extract(source, "pptx", options), texts)
    output = tmp_path / "deck.pptx"
    export_options = OfficeExportOptions(include_hidden_slides=False)
    result = write(streaming(units), source, output, "pptx", export_options)
    assert result.units_written == len(texts)
    assert sources(output, "pptx", options) == texts
    old, new = members(source), members(output)
    assert old["ppt/slides/slide2.xml"] == new["ppt/slides/slide2.xml"]
    assert old["ppt/media/image1.png"] == new["ppt/media/image1.png"]
    xml = zipfile.ZipFile(output).read("ppt/slides/slide1.xml").decode()
    assert xml.count("<a:br/>") == 2 and 'sz="2400"' in xml
    assert '<a:fld id="{B}" type="slidenum"><a:t>1</a:t></a:fld>' in xml
    assert 'descr="COMPANY LOGO"' in xml and 'title="LOGO"' in xml


def test_policies_and_the_order_of_warnings(package: Package, tmp_path: Path) -> None:
    source = package(docx(document(paragraph(run("One")), paragraph(run("Two")))))
    units = translated(extract(source, "docx"), {"docx:body:p/1": "Deux"})
    units.append(("docx:body:p/99", Data(source="gone", target="?")))
    options = OfficeExportOptions(missing_translation_policy=MissingTranslationPolicy.WARN)
    output = tmp_path / "out.docx"
    result = write(streaming(list(units)), source, output, options=options)
    assert [(w.code, w.message, w.unit_id, w.part) for w in result.warnings] == [
        (
            "office.missing_translation",
            "Missing translation for docx:body:p/0",
            "docx:body:p/0",
            "word/document.xml",
        ),
        (
            "office.extra_translation",
            "1 supplied translation unit(s) did not match source document",
            None,
            None,
        ),
    ]
    output.write_bytes(b"previous")
    strict = OfficeExportOptions(extra_translation_policy=ExtraTranslationPolicy.ERROR)
    with pytest.raises(OfficeReinsertionError) as raised:
        write(streaming(list(units)), source, output, options=strict)
    assert str(raised.value) == "1 supplied translation unit(s) did not match source document"
    assert output.read_bytes() == b"previous"
    assert listing(tmp_path) == sorted(["out.docx", source.name])


def hostile(name: str) -> list:
    base = docx(document(paragraph(run("Text"))))
    if name == "traversal":
        return [*base, ("../evil.xml", "x")]
    if name == "duplicate":
        return [*base, ("word/document.xml", document())]
    if name == "macros":
        return [*base, ("word/vbaProject.bin", b"\0")]
    if name == "pptx":
        return pptx([("ppt/slides/slide1.xml", slide(shape(a_paragraph(a_run("S")))))])
    if name == "malformed":
        return docx(word_part("document", "<w:body><w:p>"))
    if name == "no types":
        return base[1:]
    raise AssertionError(name)


@pytest.mark.parametrize(
    ("case", "options", "error", "message"),
    [
        ("traversal", {}, OfficePackageError, "Unsafe Office ZIP entry name: '../evil.xml'"),
        ("duplicate", {}, OfficePackageError, "Duplicate Office ZIP entry: word/document.xml"),
        (
            "macros",
            {},
            OfficeUnsupportedPackageError,
            "Macro-enabled Office packages are not supported",
        ),
        ("pptx", {}, OfficeUnsupportedPackageError, "Expected DOCX package, detected PPTX"),
        ("malformed", {}, OfficePackageError, "Malformed XML in Office part word/document.xml"),
        ("no types", {}, OfficePackageError, "Office package is missing [Content_Types].xml"),
        (
            "traversal",
            {"max_zip_entries": 3},
            OfficePackageError,
            "Office package has too many ZIP entries",
        ),
        (
            "pptx",
            {"max_compression_ratio": 1.0},
            OfficePackageError,
            "Suspicious compression ratio in Office ZIP entry: [Content_Types].xml",
        ),
    ],
)
def test_hostile_sources_are_refused_before_the_output_exists(
    tmp_path: Path,
    system_tmp: Path,
    case: str,
    options: dict[str, object],
    error: type,
    message: str,
) -> None:
    source = tmp_path / "source.docx"
    source.write_bytes(zip_bytes(hostile(case)) if case != "duplicate" else duplicate_zip())
    output = tmp_path / "out" / "target.docx"
    output.parent.mkdir()
    output.write_bytes(b"existing")
    with pytest.raises(error) as raised:
        write(streaming([]), source, output, options=OfficeExportOptions(**options))
    assert str(raised.value) == message
    assert output.read_bytes() == b"existing"
    assert listing(output.parent) == ["target.docx"]
    assert list(system_tmp.iterdir()) == []


def duplicate_zip() -> bytes:
    import warnings

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return zip_bytes(hostile("duplicate"))


def test_part_size_at_and_over_max_unit_bytes(package: Package, tmp_path: Path) -> None:
    xml = document(paragraph(run("Text")))
    size = len(xml.encode())
    source = package(docx(xml))
    units = extract(source, "docx")
    output = tmp_path / "out.docx"
    # The content types part is read within the same limit: it is smaller.
    write(streaming(units), source, output, options=OfficeExportOptions(max_unit_bytes=size))
    with pytest.raises(OfficePackageError) as raised:
        write(
            streaming(units), source, output, options=OfficeExportOptions(max_unit_bytes=size - 1)
        )
    assert str(raised.value) == "Office XML part exceeds max_unit_bytes: word/document.xml"


def test_a_rewritten_part_growing_past_max_unit_bytes(
    package: Package, tmp_path: Path, system_tmp: Path
) -> None:
    xml = document(paragraph(run("Text")))
    source = package(docx(xml))
    units = translated(extract(source, "docx"), {"docx:body:p/0": "x" * 2000})
    output = tmp_path / "out.docx"
    with pytest.raises(OfficeReinsertionError) as raised:
        write(
            streaming(units),
            source,
            output,
            options=OfficeExportOptions(max_unit_bytes=len(xml) + 500),
        )
    assert (
        str(raised.value) == "Office rewritten XML part exceeds max_unit_bytes: word/document.xml"
    )
    assert not output.exists()
    assert listing(tmp_path) == [source.name, "system-tmp"]
    assert list(system_tmp.iterdir()) == []


def test_a_streamed_entry_larger_than_declared(tmp_path: Path) -> None:
    from .packages import patch_directory

    data = zip_bytes(
        [*docx(document(paragraph(run("T")))), ("word/media/a.bin", PNG)],
        compression=zipfile.ZIP_STORED,
    )
    source = tmp_path / "sizes.docx"
    # The directory says 10 bytes where the entry holds more; the reader stops at 10.
    source.write_bytes(patch_directory(data, "word/media/a.bin", sizes=(len(PNG), 10)))
    with pytest.raises(Exception) as raised:
        write(streaming([]), source, tmp_path / "out.docx")
    assert not (tmp_path / "out.docx").exists()
    assert raised.type.__name__ in {"BadZipFile", "OfficePackageError"}


def test_library_errors_leave_the_output_untouched(
    package: Package, tmp_path: Path, system_tmp: Path
) -> None:
    source = package(docx(document(paragraph(run("Text")))))
    output = tmp_path / "out.docx"
    output.write_bytes(b"existing")
    # A control character lxml refuses in text: its own error, raised while rewriting.
    units = translated(extract(source, "docx"), {"docx:body:p/0": "bad \x01 text"})
    with pytest.raises(ValueError):
        write(streaming(units), source, output)
    assert output.read_bytes() == b"existing"
    assert listing(tmp_path) == sorted([source.name, "out.docx", "system-tmp"])
    assert list(system_tmp.iterdir()) == []
