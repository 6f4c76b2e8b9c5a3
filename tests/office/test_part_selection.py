"""Which parts of a package are read, in which order: DOCX parts, PPTX slides in presentation
order with what hangs off them, relationship reading and target resolution."""

from __future__ import annotations

import itertools
import posixpath
import zipfile
from collections.abc import Callable
from pathlib import Path

import pytest

from vemra.office import backend
from vemra.office.errors import OfficePackageError
from vemra.office.options import OfficeImportOptions

from .packages import PPTX_TYPES, presentation, relationships, slide

Package = Callable[..., Path]


@pytest.mark.parametrize(
    ("options", "expected"),
    [
        (
            OfficeImportOptions(),
            [
                "word/document.xml",
                "word/footer1.xml",
                "word/footer10.xml",
                "word/footer2.xml",
                "word/header1.xml",
                "word/comments.xml",
                "word/footnotes.xml",
                "word/endnotes.xml",
            ],
        ),
        (
            OfficeImportOptions(include_headers_footers=False, include_comments=False),
            ["word/document.xml", "word/footnotes.xml", "word/endnotes.xml"],
        ),
    ],
)
def test_docx_parts(options: OfficeImportOptions, expected: list[str]) -> None:
    names = {
        "[Content_Types].xml",
        "word/header1.xml",
        "word/footer10.xml",
        "word/footer2.xml",
        "word/footer1.xml",
        "word/header1.xml.rels",
        "word/comments.xml",
        "word/endnotes.xml",
        "word/footnotes.xml",
        "docProps/core.xml",
    }
    # The main part is listed though the package lacks it; the driver skips it.
    assert backend._docx_parts(names, options) == expected


def rels(*items: tuple[str, str, str], external: tuple = ()) -> str:
    return relationships(*items, external=external)


def deck(*, order: list[str], show2: str | None = " False ", extra: tuple = ()) -> list:
    """Slides 1, 2 and 10, slide 2 hidden, with notes, layouts, masters, comments, charts,
    diagrams and properties, the presentation naming its slides in `order`."""
    rel_items = [(f"rId{n}", "slide", target) for n, target in enumerate(order, start=1)]
    slide_rels = {
        "1": rels(
            ("r1", "slideLayout", "../slideLayouts/slideLayout2.xml"),
            ("r2", "notesSlide", "../notesSlides/notesSlide1.xml"),
            ("r3", "comments", "../comments/comment1.xml"),
            ("r4", "chart", "/ppt/charts/chart10.xml"),
            ("r5", "diagramData", "../diagrams/data1.xml"),
            ("r6", "hyperlink", "../../../escapes-but-unused.xml"),
            external=(("r7", "chart", "https://example.com/chart.xml"),),
        ),
        "2": rels(
            ("r1", "slideLayout", "../slideLayouts/slideLayout1.xml"),
            ("r2", "notesSlide", "../notesSlides/notesSlide2.xml"),
            ("r3", "comments", "../comments/comment2.xml"),
            ("r4", "chart", "../charts/chart2.xml"),
        ),
        "10": rels(("r1", "slideLayout", "../slideLayouts/slideLayout2.xml")),
    }
    entries: list = [
        ("[Content_Types].xml", PPTX_TYPES),
        ("ppt/presentation.xml", presentation(*(rid for rid, _, _ in rel_items))),
        ("ppt/_rels/presentation.xml.rels", rels(*rel_items)),
        ("ppt/slides/slide1.xml", slide()),
        ("ppt/slides/slide2.xml", slide(show=show2)),
        ("ppt/slides/slide10.xml", slide()),
    ]
    for number, content in slide_rels.items():
        entries.append((f"ppt/slides/_rels/slide{number}.xml.rels", content))
    for number in ("1", "2"):
        entries.append((f"ppt/notesSlides/notesSlide{number}.xml", slide(root="notes")))
        entries.append(
            (
                f"ppt/notesSlides/_rels/notesSlide{number}.xml.rels",
                rels(("r1", "notesMaster", "../notesMasters/notesMaster1.xml")),
            )
        )
        entries.append((f"ppt/slideLayouts/slideLayout{number}.xml", slide(root="sldLayout")))
        entries.append(
            (
                f"ppt/slideLayouts/_rels/slideLayout{number}.xml.rels",
                rels(("r1", "slideMaster", f"../slideMasters/slideMaster{number}.xml")),
            )
        )
        entries.append((f"ppt/slideMasters/slideMaster{number}.xml", slide(root="sldMaster")))
        entries.append((f"ppt/comments/comment{number}.xml", "<p:cmLst xmlns:p='p'/>"))
        entries.append((f"ppt/charts/chart{number}.xml", "<c:chartSpace xmlns:c='c'/>"))
    entries += [
        ("ppt/charts/chart10.xml", "<c:chartSpace xmlns:c='c'/>"),
        ("ppt/charts/_rels/chart10.xml.rels", "<Relationships/>"),
        ("ppt/diagrams/data1.xml", "<d/>"),
        ("ppt/notesMasters/notesMaster1.xml", slide(root="notesMaster")),
        ("ppt/handoutMasters/handoutMaster1.xml", slide(root="handoutMaster")),
        ("docProps/custom.xml", "<Properties/>"),
        ("docProps/core.xml", "<cp:coreProperties xmlns:cp='c'/>"),
        ("docProps/app.xml", "<Properties/>"),
    ]
    entries.extend(extra)
    return entries


ORDER = ["slides/slide10.xml", "slides/slide2.xml", "slides/slide1.xml"]


def parts(path: Path, options: OfficeImportOptions | None = None) -> list[str]:
    with zipfile.ZipFile(path) as zf:
        names = backend._preflight_zip(zf, OfficeImportOptions())
        return backend._pptx_parts(zf, names, options or OfficeImportOptions())


def test_every_group_with_hidden_slides(package: Package) -> None:
    assert parts(package(deck(order=ORDER), ".pptx")) == [
        "ppt/slides/slide10.xml",
        "ppt/slides/slide2.xml",
        "ppt/slides/slide1.xml",
        "ppt/notesSlides/notesSlide1.xml",
        "ppt/notesSlides/notesSlide2.xml",
        "ppt/slideLayouts/slideLayout2.xml",
        "ppt/slideLayouts/slideLayout1.xml",
        "ppt/slideMasters/slideMaster2.xml",
        "ppt/slideMasters/slideMaster1.xml",
        "ppt/notesMasters/notesMaster1.xml",
        "ppt/handoutMasters/handoutMaster1.xml",
        "ppt/comments/comment1.xml",
        "ppt/comments/comment2.xml",
        "ppt/charts/chart1.xml",
        "ppt/charts/chart2.xml",
        "ppt/charts/chart10.xml",
        "ppt/diagrams/data1.xml",
        "docProps/core.xml",
        "docProps/custom.xml",
    ]


def test_hidden_slides_are_left_out_with_what_hangs_off_them(package: Package) -> None:
    options = OfficeImportOptions(include_hidden_slides=False)
    assert parts(package(deck(order=ORDER), ".pptx"), options) == [
        "ppt/slides/slide10.xml",
        "ppt/slides/slide1.xml",
        "ppt/notesSlides/notesSlide1.xml",
        "ppt/slideLayouts/slideLayout2.xml",
        "ppt/slideMasters/slideMaster2.xml",
        "ppt/notesMasters/notesMaster1.xml",
        "ppt/handoutMasters/handoutMaster1.xml",
        "ppt/comments/comment1.xml",
        "ppt/charts/chart10.xml",
        "ppt/diagrams/data1.xml",
        "docProps/core.xml",
        "docProps/custom.xml",
    ]


def test_every_slide_hidden(package: Package) -> None:
    entries = [
        ("[Content_Types].xml", PPTX_TYPES),
        ("ppt/slides/slide1.xml", slide(show="0")),
        ("ppt/slideLayouts/slideLayout1.xml", slide(root="sldLayout")),
        ("ppt/handoutMasters/handoutMaster1.xml", slide(root="handoutMaster")),
        ("docProps/core.xml", "<c/>"),
    ]
    options = OfficeImportOptions(include_hidden_slides=False)
    assert parts(package(entries, ".pptx"), options) == [
        "ppt/handoutMasters/handoutMaster1.xml",
        "docProps/core.xml",
    ]
    # With hidden slides and no layout relationships, every layout in plain order.
    assert parts(package(entries, ".pptx"))[:2] == [
        "ppt/slides/slide1.xml",
        "ppt/slideLayouts/slideLayout1.xml",
    ]


def test_repeated_and_dangling_slide_references(package: Package) -> None:
    order = [
        "slides/slide2.xml",
        "slides/slide2.xml",
        "slides/missing.xml",
        "/ppt/slides/slide1.xml",
    ]
    assert parts(package(deck(order=order, show2=None), ".pptx"))[:3] == [
        "ppt/slides/slide2.xml",
        "ppt/slides/slide1.xml",
        "ppt/notesSlides/notesSlide1.xml",
    ]


def test_slides_by_number_without_presentation_relationships(package: Package) -> None:
    entries = [e for e in deck(order=ORDER) if e[0] != "ppt/_rels/presentation.xml.rels"]
    assert parts(package(entries, ".pptx"))[:3] == [
        "ppt/slides/slide1.xml",
        "ppt/slides/slide2.xml",
        "ppt/slides/slide10.xml",
    ]


@pytest.mark.parametrize(
    ("options", "left_out"),
    [
        (OfficeImportOptions(include_slides=False), set()),
        (
            OfficeImportOptions(include_slides=False, include_alt_text=False),
            {"ppt/slides/slide10.xml", "ppt/slides/slide2.xml", "ppt/slides/slide1.xml"},
        ),
        (
            OfficeImportOptions(include_master_layout_content=False, include_alt_text=False),
            {
                "ppt/slideLayouts/slideLayout2.xml",
                "ppt/slideLayouts/slideLayout1.xml",
                "ppt/slideMasters/slideMaster2.xml",
                "ppt/slideMasters/slideMaster1.xml",
            },
        ),
        (
            OfficeImportOptions(include_notes=False, include_alt_text=False),
            {"ppt/notesSlides/notesSlide1.xml", "ppt/notesSlides/notesSlide2.xml"},
        ),
        (
            OfficeImportOptions(
                include_notes_masters=False, include_handout_masters=False, include_alt_text=False
            ),
            {"ppt/notesMasters/notesMaster1.xml", "ppt/handoutMasters/handoutMaster1.xml"},
        ),
        (
            OfficeImportOptions(
                include_comments=False,
                include_charts=False,
                include_diagrams=False,
                include_document_metadata=False,
            ),
            {
                "ppt/comments/comment1.xml",
                "ppt/comments/comment2.xml",
                "ppt/charts/chart1.xml",
                "ppt/charts/chart2.xml",
                "ppt/charts/chart10.xml",
                "ppt/diagrams/data1.xml",
                "docProps/core.xml",
                "docProps/custom.xml",
            },
        ),
    ],
)
def test_group_switches(package: Package, options: OfficeImportOptions, left_out: set[str]) -> None:
    path = package(deck(order=ORDER), ".pptx")
    every = parts(path)
    assert parts(path, options) == [part for part in every if part not in left_out]


def test_a_used_escaping_target_fails(package: Package) -> None:
    order = ["slides/slide1.xml", "../../outside.xml"]
    with pytest.raises(OfficePackageError) as raised:
        parts(package(deck(order=order), ".pptx"))
    assert str(raised.value) == "Relationship target escapes package: ../../outside.xml"


def test_an_escaping_layout_target_fails_when_layouts_are_not_wanted(package: Package) -> None:
    extra_rels = rels(("r1", "slideLayout", "../../../x.xml"))
    entries = [e for e in deck(order=ORDER) if e[0] != "ppt/slides/_rels/slide10.xml.rels"]
    entries.append(("ppt/slides/_rels/slide10.xml.rels", extra_rels))
    options = OfficeImportOptions(include_alt_text=False, include_slide_layouts=False)
    with pytest.raises(
        OfficePackageError, match=r"^Relationship target escapes package: \.\./\.\./\.\./x\.xml$"
    ):
        parts(package(entries, ".pptx"), options)


def test_malformed_parts_met_by_walks_that_always_run(package: Package) -> None:
    entries = [
        e for e in deck(order=ORDER) if e[0] != "ppt/slideLayouts/_rels/slideLayout2.xml.rels"
    ]
    entries.append(("ppt/slideLayouts/_rels/slideLayout2.xml.rels", "<Relationships>"))
    options = OfficeImportOptions(
        include_alt_text=False, include_slide_masters=False, include_slide_layouts=False
    )
    with pytest.raises(OfficePackageError) as raised:
        parts(package(entries, ".pptx"), options)
    assert str(raised.value) == (
        "Malformed XML in Office part ppt/slideLayouts/_rels/slideLayout2.xml.rels"
    )


def test_an_oversized_slide_read_for_the_hidden_test(package: Package) -> None:
    big = slide("<!--" + "x" * 2000 + "-->")
    entries = [(n, big if n == "ppt/slides/slide10.xml" else c) for n, c in deck(order=ORDER)]
    path = package(entries, ".pptx")
    sizes = {name: len(content.encode()) for name, content in entries}
    limit = max(sizes["ppt/presentation.xml"], sizes["ppt/_rels/presentation.xml.rels"])
    options = OfficeImportOptions(
        include_hidden_slides=False,
        include_slides=False,
        include_alt_text=False,
        max_unit_bytes=limit,
    )
    assert sizes["ppt/slides/slide10.xml"] > limit
    with pytest.raises(OfficePackageError) as raised:
        parts(path, options)
    assert str(raised.value) == "Office XML part exceeds max_unit_bytes: ppt/slides/slide10.xml"


PRESENTATION_NS = 'xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"'
OFFICE_RELATIONSHIPS_NS = (
    'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
)


def _slide_list(doctype: str, *ids: str) -> str:
    return (
        f"{doctype}<p:presentation {PRESENTATION_NS} {OFFICE_RELATIONSHIPS_NS}><p:sldIdLst>"
        + "".join(ids)
        + "</p:sldIdLst></p:presentation>"
    )


def _presentation_relationships(doctype: str, *items: str) -> str:
    return (
        doctype
        + '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        + "".join(items)
        + "</Relationships>"
    )


def _relationship(identifier: str, target: str, mode: str = "") -> str:
    return (
        f'<Relationship Id="{identifier}" Type="x/slide" Target="{target}"'
        + (f' TargetMode="{mode}"' if mode else "")
        + "/>"
    )


def _slide_list_parts(
    package: Package, presentation_part: str, relationships_part: str
) -> list[str]:
    """The slide parts that the slide list and its relationships name, in a deck of three."""
    entries = [
        ("[Content_Types].xml", PPTX_TYPES),
        ("ppt/presentation.xml", presentation_part),
        ("ppt/_rels/presentation.xml.rels", relationships_part),
        ("ppt/slides/slide1.xml", slide()),
        ("ppt/slides/slide2.xml", slide()),
        ("ppt/slides/slide3.xml", slide()),
    ]
    with zipfile.ZipFile(package(entries, ".pptx")) as zf:
        names = backend._preflight_zip(zf, OfficeImportOptions())
        return backend._presentation_slide_parts(zf, names, OfficeImportOptions())


@pytest.mark.parametrize(
    ("presentation_part", "relationships_part", "slides"),
    [
        # Attribute values are read as the parsed tree gives them: references stand for
        # their text, in the slide list and in the relationships alike.
        (
            _slide_list("", '<p:sldId r:id="a&amp;b"/>', '<p:sldId r:id="rId1"/>'),
            _presentation_relationships(
                "",
                _relationship("a&#38;b", "slides/slide2.xml"),
                _relationship("rId1", "slides/slide1.xml"),
            ),
            ["ppt/slides/slide2.xml", "ppt/slides/slide1.xml"],
        ),
        # Slide ids and relationships count at any depth; a slide id without the
        # relationship attribute, or with one in no namespace, names nothing.
        (
            _slide_list(
                "",
                '<p:extLst><p:sldId r:id="rId2"/></p:extLst>',
                '<p:sldId id="1"/>',
                '<p:sldId id="2" xmlns:q="urn:other" q:id="rId1"/>',
                '<p:sldId r:id="rId1"/>',
            ),
            _presentation_relationships(
                "",
                "<Group>" + _relationship("rId1", "slides/slide1.xml") + "</Group>",
                _relationship("rId2", "slides/slide2.xml"),
            ),
            ["ppt/slides/slide2.xml", "ppt/slides/slide1.xml"],
        ),
    ],
)
def test_slide_list_values(
    package: Package, presentation_part: str, relationships_part: str, slides: list[str]
) -> None:
    assert _slide_list_parts(package, presentation_part, relationships_part) == slides


@pytest.mark.parametrize(
    ("presentation_part", "relationships_part", "part", "entity"),
    [
        (
            _slide_list(
                '<!DOCTYPE p:presentation [<!ENTITY second "rId2">]>',
                '<p:sldId r:id="&second;"/>',
                '<p:sldId r:id="rId1"/>',
            ),
            _presentation_relationships("", _relationship("rId2", "slides/slide2.xml")),
            "ppt/presentation.xml",
            "second",
        ),
        (
            _slide_list("", '<p:sldId r:id="rId2"/>', '<p:sldId r:id="rId1"/>'),
            _presentation_relationships(
                '<!DOCTYPE Relationships [<!ENTITY mode "External">]>',
                _relationship("rId1", "slides/slide1.xml"),
                _relationship("rId2", "slides/slide2.xml", "&mode;"),
            ),
            "ppt/_rels/presentation.xml.rels",
            "mode",
        ),
    ],
)
def test_slide_list_parts_declaring_entities_are_refused(
    package: Package, presentation_part: str, relationships_part: str, part: str, entity: str
) -> None:
    with pytest.raises(OfficePackageError) as raised:
        _slide_list_parts(package, presentation_part, relationships_part)
    assert str(raised.value) == (
        f"Office part {part} declares the entity {entity}, which is not supported"
    )


@pytest.mark.parametrize("malformed", ["ppt/presentation.xml", "ppt/_rels/presentation.xml.rels"])
def test_malformed_slide_list_parts(package: Package, malformed: str) -> None:
    entries = [
        ("[Content_Types].xml", PPTX_TYPES),
        ("ppt/presentation.xml", _slide_list("", '<p:sldId r:id="rId1"/>')),
        (
            "ppt/_rels/presentation.xml.rels",
            _presentation_relationships("", _relationship("rId1", "../../escape.xml")),
        ),
        ("ppt/slides/slide1.xml", slide()),
    ]
    entries = [(name, body + "<x>" if name == malformed else body) for name, body in entries]
    with zipfile.ZipFile(package(entries, ".pptx")) as zf:
        names = backend._preflight_zip(zf, OfficeImportOptions())
        with pytest.raises(OfficePackageError) as raised:
            backend._presentation_slide_parts(zf, names, OfficeImportOptions())
    # The escaping target is never reached: the part is refused as a whole first.
    assert str(raised.value) == "Malformed XML in Office part " + malformed


def test_external_target_mode_is_exact(package: Package) -> None:
    slide_rels = (
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Id="a" Type="x/chart" Target="../charts/chart1.xml" TargetMode="External"/>'
        '<Relationship Id="b" Type="x/chart" Target="../charts/chart2.xml" TargetMode="external"/>'
        '<Relationship Id="c" Type="x/chart" Target=""/>'
        '<Relationship Id="d" Type="x/chart"/>'
        "</Relationships>"
    )
    entries = [
        ("[Content_Types].xml", PPTX_TYPES),
        ("ppt/slides/slide1.xml", slide()),
        ("ppt/slides/_rels/slide1.xml.rels", slide_rels),
        ("ppt/charts/chart1.xml", "<c/>"),
        ("ppt/charts/chart2.xml", "<c/>"),
    ]
    with zipfile.ZipFile(package(entries, ".pptx")) as zf:
        names = backend._preflight_zip(zf, OfficeImportOptions())
        related = backend._related_pptx_parts(
            zf, names, ["ppt/slides/slide1.xml"], "/chart", OfficeImportOptions()
        )
        assert related == ["ppt/charts/chart2.xml"]
        assert backend._read_relationships(
            zf, "ppt/slides/_rels/slide1.xml.rels", OfficeImportOptions()
        ) == {"b": "../charts/chart2.xml"}


@pytest.mark.parametrize(
    ("source", "target", "resolved"),
    [
        ("ppt/presentation.xml", "slides/slide1.xml", "ppt/slides/slide1.xml"),
        ("ppt/slides/slide1.xml", "/ppt/slides/slide3.xml", "ppt/slides/slide3.xml"),
        ("ppt/slides/slide1.xml", "//ppt/a/../b.xml", "ppt/a/../b.xml"),
        ("ppt/slides/slide1.xml", "../../x.xml", "x.xml"),
        ("ppt/slides/slide1.xml", "", "ppt/slides"),
        ("ppt/slides/slide1.xml", "./a//b/", "ppt/slides/a/b"),
        ("ppt/slides/slide1.xml", "a%20b.xml#frag", "ppt/slides/a%20b.xml#frag"),
    ],
)
def test_resolve_relationship_target(source: str, target: str, resolved: str) -> None:
    assert backend._resolve_relationship_target(source, target) == resolved


@pytest.mark.parametrize("target", ["../../x.xml", "../..", "../../../a/b.xml"])
def test_escaping_targets(target: str) -> None:
    with pytest.raises(OfficePackageError) as raised:
        backend._resolve_relationship_target("ppt/presentation.xml", target)
    assert str(raised.value) == "Relationship target escapes package: " + target


@pytest.mark.parametrize(
    ("source", "relationships_part"),
    [
        ("ppt/slides/slide1.xml", "ppt/slides/_rels/slide1.xml.rels"),
        ("presentation.xml", "_rels/presentation.xml.rels"),
    ],
)
def test_relationship_part(source: str, relationships_part: str) -> None:
    assert backend._relationship_part(source) == relationships_part


def test_relationship_part_is_what_split_and_join_make() -> None:
    # Every name of up to five characters from letters, slashes and dots.
    for length in range(6):
        for characters in itertools.product("a/.", repeat=length):
            source = "".join(characters)
            directory, name = posixpath.split(source)
            expected = posixpath.join(directory, "_rels", name + ".rels")
            assert backend._relationship_part(source) == expected, source


def test_related_parts_resolve_each_source_in_its_own_folder(package: Package) -> None:
    # One target written alike in sources of three folders designates three parts; the
    # third climbs out of the package from the root folder.
    target = "../media/a.xml"
    entries = [
        ("[Content_Types].xml", PPTX_TYPES),
        ("ppt/slides/_rels/slide1.xml.rels", relationships(("r1", "chart", target))),
        ("ppt/slides/_rels/slide2.xml.rels", relationships(("r1", "chart", target))),
        ("ppt/x/y/_rels/slide3.xml.rels", relationships(("r1", "chart", target))),
        ("_rels/slide4.xml.rels", relationships(("r1", "chart", target))),
        ("ppt/media/a.xml", "<c/>"),
        ("ppt/x/media/a.xml", "<c/>"),
    ]
    sources = ["ppt/slides/slide1.xml", "ppt/slides/slide2.xml", "ppt/x/y/slide3.xml"]
    options = OfficeImportOptions()
    with zipfile.ZipFile(package(entries, ".pptx")) as zf:
        names = backend._preflight_zip(zf, options)
        related = backend._related_pptx_parts(zf, names, sources, "/chart", options)
        assert related == ["ppt/media/a.xml", "ppt/x/media/a.xml"]
        with pytest.raises(OfficePackageError) as raised:
            backend._related_pptx_parts(zf, names, [*sources, "slide4.xml"], "/chart", options)
    assert str(raised.value) == "Relationship target escapes package: " + target


def test_matching_parts_and_orders() -> None:
    names = {
        "ppt/slides/slide10.xml",
        "ppt/slides/slide2.xml",
        "ppt/slides/slide01.xml",
        "ppt/slides/slide1.xml",
        "ppt/slides/slide1a2.xml",
        "ppt/slides/slideX.xml",
        "ppt/slides/_rels/slide1.xml.rels",
        "ppt/slides/slide3.bin",
        "ppt/slides/slide\u00b2.xml",
    }
    assert backend._matching_pptx_parts(names, "ppt/slides/slide", numeric=True) == [
        "ppt/slides/slideX.xml",
        "ppt/slides/slide\u00b2.xml",
        "ppt/slides/slide01.xml",
        "ppt/slides/slide1.xml",
        "ppt/slides/slide2.xml",
        "ppt/slides/slide10.xml",
        "ppt/slides/slide1a2.xml",
    ]
    assert backend._matching_pptx_parts(names, "ppt/slides/slide")[:3] == [
        "ppt/slides/slide01.xml",
        "ppt/slides/slide1.xml",
        "ppt/slides/slide10.xml",
    ]
    assert backend._pptx_numeric_part_key("ppt/slides/slide1a2.xml") == (
        12,
        "ppt/slides/slide1a2.xml",
    )


def test_extend_distinct() -> None:
    listed = ["a", "b"]
    backend._extend_distinct(listed, ["b", "c", "c", "a", "d"])
    assert listed == ["a", "b", "c", "d"]
