"""DOCX and PPTX packages written at test time with zipfile, from hand-written OOXML parts
shaped like those Office writes (namespaces, properties, relationships, content types)."""

from __future__ import annotations

import io
import zipfile
from collections.abc import Iterable
from pathlib import Path

W_NS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
A_NS = "http://schemas.openxmlformats.org/drawingml/2006/main"
P_NS = "http://schemas.openxmlformats.org/presentationml/2006/main"
R_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
WP_NS = "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing"
REL_NS = "http://schemas.openxmlformats.org/package/2006/relationships"
CT_NS = "http://schemas.openxmlformats.org/package/2006/content-types"
REL_TYPE = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"

DOCX_MAIN = "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"
PPTX_MAIN = "application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml"
XLSX_MAIN = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"

Entry = tuple[str, str | bytes]


def content_types(*overrides: tuple[str, str], defaults: Iterable[tuple[str, str]] = ()) -> str:
    items = [
        '<Default Extension="rels" ContentType="application/'
        'vnd.openxmlformats-package.relationships+xml"/>',
        '<Default Extension="xml" ContentType="application/xml"/>',
    ]
    items += [f'<Default Extension="{ext}" ContentType="{kind}"/>' for ext, kind in defaults]
    items += [f'<Override PartName="{name}" ContentType="{kind}"/>' for name, kind in overrides]
    return (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        f'<Types xmlns="{CT_NS}">' + "".join(items) + "</Types>"
    )


DOCX_TYPES = content_types(("/word/document.xml", DOCX_MAIN))
PPTX_TYPES = content_types(("/ppt/presentation.xml", PPTX_MAIN))


def zip_bytes(entries: Iterable[Entry], compression: int = zipfile.ZIP_DEFLATED) -> bytes:
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", compression) as zf:
        for name, content in entries:
            member = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
            member.compress_type = compression
            zf.writestr(member, content)
    return buffer.getvalue()


def write_zip(path: Path, entries: Iterable[Entry], **kwargs: int) -> Path:
    path.write_bytes(zip_bytes(entries, **kwargs))
    return path


# --- WordprocessingML ---------------------------------------------------------------------


def run(text: str, *, bold: bool = False, space: bool = False) -> str:
    props = '<w:rPr><w:b/><w:sz w:val="24"/></w:rPr>' if bold else ""
    attribute = ' xml:space="preserve"' if space else ""
    return f"<w:r>{props}<w:t{attribute}>{text}</w:t></w:r>"


def paragraph(*content: str, style: str | None = None) -> str:
    props = f'<w:pPr><w:pStyle w:val="{style}"/></w:pPr>' if style else ""
    return "<w:p>" + props + "".join(content) + "</w:p>"


def word_part(root: str, *content: str) -> str:
    return (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        f'<w:{root} xmlns:w="{W_NS}" xmlns:r="{R_NS}" xmlns:wp="{WP_NS}" xmlns:a="{A_NS}">'
        + "".join(content)
        + f"</w:{root}>"
    )


def document(*paragraphs: str) -> str:
    return word_part("document", "<w:body>" + "".join(paragraphs) + "<w:sectPr/></w:body>")


def docx(document_xml: str | None, *parts: Entry, types: str = DOCX_TYPES) -> list[Entry]:
    entries: list[Entry] = [
        ("[Content_Types].xml", types),
        (
            "_rels/.rels",
            relationships(("rId1", "officeDocument", "word/document.xml")),
        ),
    ]
    if document_xml is not None:
        entries.append(("word/document.xml", document_xml))
    entries.extend(parts)
    return entries


# --- Relationships and PresentationML -----------------------------------------------------


def relationships(
    *items: tuple[str, str, str], external: Iterable[tuple[str, str, str]] = ()
) -> str:
    rels = [
        f'<Relationship Id="{rid}" Type="{REL_TYPE}{kind}" Target="{target}"/>'
        for rid, kind, target in items
    ]
    rels += [
        f'<Relationship Id="{rid}" Type="{REL_TYPE}{kind}" Target="{target}" TargetMode="External"/>'
        for rid, kind, target in external
    ]
    return (
        f'<?xml version="1.0"?>\n<Relationships xmlns="{REL_NS}">'
        + "".join(rels)
        + "</Relationships>"
    )


def a_paragraph(*runs: str) -> str:
    return "<a:p>" + "".join(runs) + '<a:endParaRPr lang="en-US"/></a:p>'


def a_run(text: str) -> str:
    return f'<a:r><a:rPr lang="en-US" b="1"/><a:t>{text}</a:t></a:r>'


def shape(
    *paragraphs: str, shape_id: int = 2, title: str | None = None, descr: str | None = None
) -> str:
    attributes = f' id="{shape_id}" name="Shape {shape_id}"'
    if title is not None:
        attributes += f' title="{title}"'
    if descr is not None:
        attributes += f' descr="{descr}"'
    return (
        f"<p:sp><p:nvSpPr><p:cNvPr{attributes}/><p:cNvSpPr/><p:nvPr/></p:nvSpPr>"
        "<p:txBody><a:bodyPr/>" + "".join(paragraphs) + "</p:txBody></p:sp>"
    )


def slide(*shapes: str, root: str = "sld", show: str | None = None) -> str:
    show_attribute = f' show="{show}"' if show is not None else ""
    return (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        f'<p:{root} xmlns:a="{A_NS}" xmlns:r="{R_NS}" xmlns:p="{P_NS}"{show_attribute}>'
        "<p:cSld><p:spTree>" + "".join(shapes) + f"</p:spTree></p:cSld></p:{root}>"
    )


def presentation(*slide_rids: str) -> str:
    ids = "".join(f'<p:sldId id="{256 + n}" r:id="{rid}"/>' for n, rid in enumerate(slide_rids))
    return (
        f'<p:presentation xmlns:a="{A_NS}" xmlns:r="{R_NS}" xmlns:p="{P_NS}">'
        f"<p:sldMasterIdLst/><p:sldIdLst>{ids}</p:sldIdLst></p:presentation>"
    )


def pptx(
    slides: Iterable[tuple[str, str]],
    *parts: Entry,
    order: Iterable[str] | None = None,
    types: str = PPTX_TYPES,
) -> list[Entry]:
    """A presentation whose slide list names `order` (slide part names; default every slide
    in the order given), each through a relationship of its own."""
    slides = list(slides)
    names = [name for name, _ in slides] if order is None else list(order)
    rels = [(f"rId{n + 10}", "slide", name.removeprefix("ppt/")) for n, name in enumerate(names)]
    entries: list[Entry] = [
        ("[Content_Types].xml", types),
        ("_rels/.rels", relationships(("rId1", "officeDocument", "ppt/presentation.xml"))),
        ("ppt/presentation.xml", presentation(*(rid for rid, _, _ in rels))),
        ("ppt/_rels/presentation.xml.rels", relationships(*rels)),
    ]
    entries.extend(slides)
    entries.extend(parts)
    return entries


def patch_directory(
    data: bytes, name: str, *, flags: int | None = None, sizes: tuple[int, int] | None = None
) -> bytes:
    """The archive with the central-directory record of `name` changed: its general-purpose
    flags, or its declared (compressed, uncompressed) sizes. Only the directory is touched,
    as a crafted file may do."""
    import struct

    encoded = name.encode()
    start = data.index(b"PK\x01\x02")
    while True:
        name_length = struct.unpack_from("<H", data, start + 28)[0]
        if data[start + 46 : start + 46 + name_length] == encoded:
            break
        start = data.index(b"PK\x01\x02", start + 46)
    record = bytearray(data[start : start + 46])
    if flags is not None:
        struct.pack_into("<H", record, 8, flags)
    if sizes is not None:
        struct.pack_into("<LL", record, 20, *sizes)
    return data[:start] + bytes(record) + data[start + 46 :]


def crafted_directory(count: int, name: bytes = b"a.xml") -> bytes:
    """An archive of one empty stored member whose central directory lists it `count` times."""
    import struct

    local = struct.pack("<4s5H3L2H", b"PK\x03\x04", 20, 0, 0, 0, 0, 0, 0, 0, len(name), 0) + name
    fields = [20, 0, 20, 0] + [0] * 4 + [0, 0, 0] + [len(name)] + [0] * 4 + [0, 0]
    record = struct.pack("<4s4B4HL2L5H2L", b"PK\x01\x02", *fields) + name
    directory = record * count
    end = struct.pack("<4s4H2LH", b"PK\x05\x06", 0, 0, count, count, len(directory), len(local), 0)
    return local + directory + end
