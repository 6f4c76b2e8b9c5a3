"""Story extraction: paragraph units, their ids and codes, the package's life, hostile
packages, the projected and async passes."""

from __future__ import annotations

import asyncio
import gc
import zipfile
from pathlib import Path
from typing import Any

import pytest
from lxml import etree

from vemra.data.structure import CodePart, TextPart, TranslationStatus
from vemra.data.tag_types import TieType
from vemra.parsers.async_bridge import AsyncExtractionBridge
from vemra.parsers.idml import IdmlExtractor
from vemra.parsers.idml import extraction as idml_extraction
from vemra.parsers.idml.extraction import (
    _collect_content_text,
    _paragraph_yields_unit,
    _story_name,
)
from vemra.types.content import TagSyntax

from .conftest import (
    RawEntry,
    character_range,
    declared_directory_zip,
    many_entries_zip,
    open_descriptors,
    paragraph,
    sparse_file,
    story,
    text,
    write_package,
    write_raw_zip,
)

BOLD = "CharacterStyle/Bold"
DEFAULT = "CharacterStyle/$ID/[No character style]"


def plain(value: str) -> str:
    return paragraph(character_range(text(value)))


def units(path: str) -> list[tuple[str, str]]:
    return [(unit_id, data.source) for unit_id, data in IdmlExtractor(path)._extract()]


def one_story(tmp_path: Path, body: str) -> str:
    return write_package(tmp_path / "one.idml", [("Stories/Story_s.xml", story(body))])


def parts_of(data: Any) -> list[str] | None:
    if data.tags is None:
        return None
    return [p.value if isinstance(p, TextPart) else "<" + p.ref for p in data.tags.source_parts]


@pytest.mark.parametrize(
    ("body", "expected"),
    [
        (
            plain("One") + plain("Two") + plain("Three"),
            [("Story_s:p0", "One"), ("Story_s:p1", "Two"), ("Story_s:p2", "Three")],
        ),
        # Empty paragraphs take no number.
        (plain("A") + paragraph() + plain("C"), [("Story_s:p0", "A"), ("Story_s:p1", "C")]),
        (
            plain("A") + paragraph(character_range("<Br/>")) + plain("C"),
            [("Story_s:p0", "A"), ("Story_s:p1", "C")],
        ),
        (
            plain("A") + paragraph(character_range(text(" \t\u3000 "))) + plain("C"),
            [("Story_s:p0", "A"), ("Story_s:p1", "C")],
        ),
        (
            plain("A") + paragraph(character_range(""), character_range(text(""))) + plain("C"),
            [("Story_s:p0", "A"), ("Story_s:p1", "C")],
        ),
        # Ranges wrapped in another element are no direct children: no unit, no number.
        (
            paragraph("<Wrapper>" + character_range(text("hidden")) + "</Wrapper>") + plain("B"),
            [("Story_s:p0", "B")],
        ),
        # Inner paragraphs of a table or a footnote end first and are not read again.
        (
            paragraph(
                character_range(
                    text("Before ")
                    + "<Table><Cell>"
                    + plain("cell one")
                    + plain("cell two")
                    + "</Cell></Table>"
                    + text("after")
                )
            ),
            [
                ("Story_s:p0", "cell one"),
                ("Story_s:p1", "cell two"),
                ("Story_s:p2", "Before after"),
            ],
        ),
        (
            paragraph(
                character_range(text("Note")),
                character_range("<Footnote>" + plain("foot") + "</Footnote>", BOLD),
            ),
            [("Story_s:p0", "foot"), ("Story_s:p1", "Note")],
        ),
        # Line breaks are line feeds; at the ends they are trimmed away.
        (
            paragraph(character_range(text("a") + "<Br/>" + text("b") + "<Br/>")),
            [("Story_s:p0", "a\nb")],
        ),
        (
            paragraph(character_range("<Content>before<?ACE 7?>after</Content>")),
            [("Story_s:p0", "before")],
        ),
        (
            paragraph(
                character_range("<HyperlinkTextSource>" + text("link") + "</HyperlinkTextSource>")
            ),
            [("Story_s:p0", "link")],
        ),
        (
            paragraph("<!-- note -->" + character_range(text("with comment")) + "<?pi x?>"),
            [("Story_s:p0", "with comment")],
        ),
        (paragraph(character_range(text("  padded  "))), [("Story_s:p0", "padded")]),
        ("<StoryPreference/>", []),
        # XML-tagged ranges are part of their paragraph, at any depth of XMLElements.
        (
            paragraph(
                character_range(text("Open ")),
                '<XMLElement Self="di2" MarkupTag="XMLTag/em">'
                + character_range(text("tagged"))
                + "</XMLElement>",
                character_range(text(" end.")),
            ),
            [("Story_s:p0", "Open tagged end.")],
        ),
        (
            paragraph(
                character_range(text("a ")),
                "<XMLElement><XMLElement>" + character_range(text("b")) + "</XMLElement>"
                "<XMLAttribute/></XMLElement>",
            ),
            [("Story_s:p0", "a b")],
        ),
        # A paragraph whose text is all XML-tagged is numbered apart: the others keep theirs.
        (
            plain("A")
            + paragraph("<XMLElement>" + character_range(text("tagged")) + "</XMLElement>")
            + plain("B")
            + paragraph(
                "<XMLElement>" + character_range(text("x"), BOLD) + "</XMLElement>",
                "<XMLElement>" + character_range(text(" y")) + "</XMLElement>",
            )
            + paragraph("<XMLElement>" + character_range(text("  ")) + "</XMLElement>")
            + plain("C"),
            [
                ("Story_s:p0", "A"),
                ("Story_s:x0", "tagged"),
                ("Story_s:p1", "B"),
                ("Story_s:x1", "x y"),
                ("Story_s:p2", "C"),
            ],
        ),
    ],
)
def test_paragraph_ids(tmp_path: Path, body: str, expected: list[tuple[str, str]]) -> None:
    assert units(one_story(tmp_path, body)) == expected


def test_more_than_256_paragraphs_in_a_story(tmp_path: Path) -> None:
    body = "".join(plain(f"p{n}") if n % 3 else paragraph() for n in range(1200))
    expected = [(f"Story_s:p{k}", f"p{n}") for k, n in enumerate(n for n in range(1200) if n % 3)]
    assert units(one_story(tmp_path, body)) == expected


def test_a_unit_holds_the_data_model_fields(tmp_path: Path) -> None:
    path = write_package(tmp_path / "x.idml", [("Stories/Story_u1d2.xml", story(plain("Text")))])
    ((unit_id, data),) = list(IdmlExtractor(path)._extract())
    assert unit_id == "Story_u1d2:p0"
    assert list(data.extensions.items()) == [
        ("story", "Stories/Story_u1d2.xml"),
        ("input_format", "idml"),
    ]
    assert data.tags is None and data.status is TranslationStatus.UNKNOWN
    assert data.target is None and data.targets == {} and data.comments == []
    assert data.meta.max_length is None and data.plural is None


@pytest.mark.parametrize(
    ("ranges", "source", "parts"),
    [
        (
            [
                character_range(text("Hello "), DEFAULT),
                character_range(text("world"), BOLD),
                character_range(text("!")),
            ],
            "Hello world!",
            ["Hello ", "<t0", "world", "<t1", "!"],
        ),
        (
            [
                character_range(text("a"), BOLD),
                character_range(text(" b ")),
                character_range(text("c"), "CharacterStyle/Italic"),
            ],
            "a b c",
            ["<t0", "a", "<t1", " b ", "<t2", "c", "<t3"],
        ),
        ([character_range(text("x")), character_range(text("y"), "")], "xy", None),
        # A styled range without text gets no codes and uses no numbers.
        (
            [
                character_range("", BOLD),
                character_range(text("x")),
                character_range(text("y"), BOLD),
            ],
            "xy",
            ["x", "<t0", "y", "<t1"],
        ),
        (
            [
                character_range(text("x")),
                character_range("<Br/>", BOLD),
                character_range(text("y")),
            ],
            "x\ny",
            ["x", "<t0", "\n", "<t1", "y"],
        ),
        # An XML-tagged range in the middle of a paragraph is coded in its place.
        (
            [
                character_range(text("Open ")),
                "<XMLElement>" + character_range(text("tagged"), BOLD) + "</XMLElement>",
                character_range(text(" end.")),
            ],
            "Open tagged end.",
            ["Open ", "<t0", "tagged", "<t1", " end."],
        ),
        # The parts keep the range texts whole; only the source is trimmed.
        (
            [character_range(text("  Lead "), BOLD), character_range(text("end  "))],
            "Lead end",
            ["<t0", "  Lead ", "<t1", "end  "],
        ),
    ],
)
def test_styled_paragraphs(
    tmp_path: Path, ranges: list[str], source: str, parts: list[str] | None
) -> None:
    path = one_story(tmp_path, paragraph(*ranges))
    ((_unit_id, data),) = list(IdmlExtractor(path)._extract())
    assert (data.source, parts_of(data)) == (source, parts)


def test_styled_codes(tmp_path: Path) -> None:
    ranges = [
        character_range(text("Hello "), DEFAULT),
        character_range(text("world"), BOLD),
        character_range(text("!")),
        character_range(text("more"), "CharacterStyle/I"),
    ]
    ((_unit_id, data),) = list(IdmlExtractor(one_story(tmp_path, paragraph(*ranges)))._extract())
    codes = [
        (
            c.id,
            c.type,
            dict(c.attributes),
            c.position,
            c.order,
            c.pair_id,
            c.original_name,
            c.attribute_data,
            c.original_text,
        )
        for c in data.tags.source_tag_map.values()
    ]
    name = "CharacterStyleRange"
    assert codes == [
        ("t0", TieType.CUSTOM_OPEN, {"style": BOLD}, 0, 0, "pair0", name, "", None),
        ("t1", TieType.CUSTOM_CLOSE, {}, 1, 1, "pair0", name, "", None),
        ("t2", TieType.CUSTOM_OPEN, {"style": "CharacterStyle/I"}, 2, 2, "pair1", name, "", None),
        ("t3", TieType.CUSTOM_CLOSE, {}, 3, 3, "pair1", name, "", None),
    ]
    assert all(isinstance(p, (TextPart, CodePart)) for p in data.tags.source_parts)
    assert data.tags.target_tag_map == {} and data.tags.target_parts == []


@pytest.mark.parametrize(
    ("ranges", "expected"),
    [
        ([character_range(text("solo"), BOLD)], ("solo", None)),
        ([character_range(text(" "), BOLD), character_range(text("\n"), BOLD)], None),
        ([character_range("<Br/>", BOLD), character_range("<Br/>")], None),
    ],
)
def test_paragraphs_that_give_no_codes(
    tmp_path: Path, ranges: list[str], expected: tuple[str, None] | None
) -> None:
    found = [
        (d.source, d.tags)
        for _i, d in IdmlExtractor(one_story(tmp_path, paragraph(*ranges)))._extract()
    ]
    assert found == ([] if expected is None else [expected])


PARAGRAPHS = [
    paragraph(),
    paragraph(character_range("")),
    paragraph(character_range("<Br/><Br/>")),
    paragraph(character_range(text(" ")), character_range(text("\t"), BOLD)),
    paragraph(character_range(text("x"))),
    paragraph(character_range("<Br/>", BOLD), character_range(text("y"))),
    paragraph("<W>" + character_range(text("x")) + "</W>"),
    paragraph(character_range("<Content><?pi?>after</Content>")),
    paragraph(character_range("<Content> <?pi?>after</Content>"), character_range(text("z"))),
    paragraph("<!-- c -->", character_range("<X><Content>deep</Content></X>")),
]


@pytest.mark.parametrize("markup", PARAGRAPHS)
def test_the_paragraph_test_matches_the_units(markup: str) -> None:
    element = etree.fromstring(markup)
    item = IdmlExtractor("x.idml")._extract_paragraph(element, "Story_s", "Stories/Story_s.xml", 4)
    assert _paragraph_yields_unit(element) is (item is not None)
    if item is not None:
        assert item[0] == "Story_s:p4"


@pytest.mark.parametrize(
    ("name", "expected"),
    [
        ("Stories/Story_u1d2.xml", "Story_u1d2"),
        ("Story_u1.xml", "Story_u1"),
        ("Stories/Story_u1", "Story_u1"),
        ("Other/Story_u1.xml", "Other/Story_u1"),
        ("Stories/Stories/x.xml.xml", "Stories/x.xml"),
        ("", ""),
    ],
)
def test_story_name(name: str, expected: str) -> None:
    assert _story_name(name) == expected


@pytest.mark.parametrize(
    ("markup", "expected"),
    [
        ("<R><Content>a</Content><Br/><Content>b</Content></R>", "a\nb"),
        ("<R xmlns='urn:x'><Content>ns</Content><Br/></R>", "ns\n"),
        ("<R><Content>x<?pi?>y</Content><Content/></R>", "x"),
        ("<R><Table><Cell><Content>deep</Content></Cell></Table>tail</R>", "deep"),
        ("<R><Contents>no</Contents><XBr/><content>no</content></R>", ""),
        ("<Content>self</Content>", "self"),
    ],
)
def test_collect_content_text(markup: str, expected: str) -> None:
    assert _collect_content_text(etree.fromstring(markup)) == expected


def test_stories_in_name_order(tmp_path: Path) -> None:
    members = [
        ("Stories/Story_u9.xml", story(plain("nine"))),
        ("Stories/Story_u10.xml", story(plain("ten"))),
        ("Spreads/Spread_1.xml", story(plain("spread"))),
        ("Stories/Story_A.xml", story(plain("A"))),
    ]
    path = write_package(tmp_path / "order.idml", members)
    assert units(path) == [("Story_A:p0", "A"), ("Story_u10:p0", "ten"), ("Story_u9:p0", "nine")]


def test_languages_at_the_first_unit(tmp_path: Path) -> None:
    path = one_story(tmp_path, plain("x") + plain("y"))
    extractor = IdmlExtractor(path, "pt_BR", "en-US")
    items = extractor.extract()
    assert (extractor.source_language, extractor.target_language) == (None, None)
    next(items)
    assert (extractor.source_language, extractor.target_language) == ("pt", "en")
    items.close()
    empty = IdmlExtractor(path, "", "")
    list(empty._extract())
    assert (empty.source_language, empty.target_language) == (None, None)


def test_header_fields() -> None:
    extractor = IdmlExtractor("book.idml", target_locale="fr")
    assert (extractor.filepath, extractor.source_locale, extractor.target_locale) == (
        "book.idml",
        "",
        "fr",
    )
    assert (extractor.export_origin, extractor.export_timestamp) == ("", "")
    assert list(extractor.extensions.items()) == [
        ("input_format", "idml"),
        ("source_file", "book.idml"),
        ("source_idml", "book.idml"),
    ]


def test_closing_after_the_first_unit_closes_the_package(tmp_path: Path) -> None:
    path = write_package(
        tmp_path / "two.idml",
        [
            ("Stories/Story_a.xml", story(plain("a") + plain("b"))),
            ("Stories/Story_b.xml", story(plain("c"))),
        ],
    )
    items = IdmlExtractor(path).extract()
    next(items)
    assert open_descriptors(path)
    items.close()
    assert open_descriptors(path) == []
    dropped = IdmlExtractor(path).extract()
    next(dropped)
    del dropped
    gc.collect()
    assert open_descriptors(path) == []


@pytest.mark.parametrize(
    ("make", "error", "message"),
    [
        (
            lambda d: sparse_file(d / "huge.idml", (2 << 30) + 1),
            ValueError,
            "IDML package exceeds its compressed size limit",
        ),
        (
            lambda d: many_entries_zip(d / "many.idml", 100001),
            ValueError,
            "IDML package has more than 100000 ZIP entries",
        ),
        (
            lambda d: declared_directory_zip(d / "declared.idml", 40000000, 100001),
            ValueError,
            "IDML package has more than 100000 ZIP entries",
        ),
        (
            lambda d: write_raw_zip(
                d / "up.idml", [RawEntry(b"../Stories/Story_a.xml", story(plain("x")))]
            ),
            ValueError,
            "unsafe IDML ZIP entry: '../Stories/Story_a.xml'",
        ),
        (
            lambda d: write_raw_zip(d / "abs.idml", [RawEntry(b"/etc/passwd")]),
            ValueError,
            "unsafe IDML ZIP entry: '/etc/passwd'",
        ),
        (
            lambda d: write_raw_zip(d / "drive.idml", [RawEntry(b"C:/Stories/Story_a.xml")]),
            ValueError,
            "unsafe IDML ZIP entry: 'C:/Stories/Story_a.xml'",
        ),
        (
            lambda d: write_raw_zip(
                d / "twice.idml",
                [
                    RawEntry(b"Stories/Story_a.xml", story(plain("x"))),
                    RawEntry(b"Stories/Story_a.xml", story(plain("y"))),
                ],
            ),
            ValueError,
            "duplicate IDML ZIP entry: Stories/Story_a.xml",
        ),
        (
            lambda d: write_raw_zip(
                d / "secret.idml", [RawEntry(b"Stories/Story_a.xml", b"xx", 0x801)]
            ),
            ValueError,
            "encrypted IDML ZIP entries are not supported",
        ),
        (
            lambda d: write_raw_zip(
                d / "link.idml",
                [RawEntry(b"Stories/Story_a.xml", b"/etc/passwd", external_attr=0o120777 << 16)],
            ),
            ValueError,
            "symbolic-link IDML ZIP entry is not supported: Stories/Story_a.xml",
        ),
        (
            lambda d: write_raw_zip(
                d / "lie.idml",
                [RawEntry(b"Stories/Story_a.xml", b"x" * 10, file_size=(512 << 20) + 1)],
            ),
            ValueError,
            "IDML Story exceeds its decompression limit: Stories/Story_a.xml",
        ),
        (
            lambda d: one_story(d, plain("x") + "<ParagraphStyleRange><Unclosed>"),
            ValueError,
            "Stories/Story_s.xml:2: Opening and ending tag mismatch: Unclosed line 2 and Story",
        ),
        (
            lambda d: str((d / "text.idml").write_text("not a zip") and d / "text.idml"),
            zipfile.BadZipFile,
            None,
        ),
        (lambda d: str(d / "missing.idml"), FileNotFoundError, None),
    ],
)
def test_hostile_packages(
    tmp_path: Path, make: Any, error: type[BaseException], message: str | None
) -> None:
    path = make(tmp_path)
    items = IdmlExtractor(path).extract()
    with pytest.raises(error) as caught:
        next(items)
    if message is not None:
        assert str(caught.value) == path + ": " + message
    assert open_descriptors(path) == []


def stored_story_with_a_wrong_byte(tmp_path: Path) -> str:
    path = tmp_path / "crc.idml"
    with zipfile.ZipFile(path, "w") as archive:
        archive.writestr("mimetype", b"application/vnd.adobe.indesign-idml-package")
        archive.writestr("Stories/Story_s.xml", story(plain("One") + plain("Zwei")))
    data = path.read_bytes()
    assert data.count(b"Zwei") == 1
    path.write_bytes(data.replace(b"Zwei", b"Drei"))
    return str(path)


@pytest.mark.parametrize(
    ("make", "message", "where", "delivered"),
    [
        (
            lambda d: str((d / "text.idml").write_bytes(b"not a zip") and d / "text.idml"),
            "File is not a zip file",
            "",
            [],
        ),
        (
            stored_story_with_a_wrong_byte,
            "Bad CRC-32 for file 'Stories/Story_s.xml'",
            ", story Stories/Story_s.xml",
            [],
        ),
    ],
    ids=["no-zip", "bad-crc"],
)
def test_a_damaged_package_fails_with_the_zip_readers_own_error(
    tmp_path: Path, make: Any, message: str, where: str, delivered: list[str]
) -> None:
    path = make(tmp_path)
    seen: list[str] = []
    # Not a ValueError: an `except BadZipFile` around the import catches it.
    with pytest.raises(zipfile.BadZipFile) as caught:
        for _, data in IdmlExtractor(path).extract():
            seen.append(data.source)
    assert str(caught.value) == message
    assert caught.value.__notes__ == ["while reading " + path + where]
    assert seen == delivered
    assert open_descriptors(path) == []


def test_a_bomb_is_refused_before_it_is_inflated(tmp_path: Path) -> None:
    path = tmp_path / "bomb.idml"
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as archive:
        with archive.open("Stories/Story_bomb.xml", "w") as member:
            chunk = b"\0" * (1 << 20)
            for _ in range(64):
                member.write(chunk)
    with pytest.raises(ValueError) as caught:
        list(IdmlExtractor(str(path)).extract())
    assert (
        str(caught.value)
        == str(path) + ": suspicious compression ratio in IDML ZIP entry: Stories/Story_bomb.xml"
    )


def test_many_entries_at_the_limit_are_read(tmp_path: Path) -> None:
    path = many_entries_zip(tmp_path / "limit.idml", 100000)
    assert units(path) == [("Story_a:p0", "only")]


def test_a_malformed_story_after_good_ones(tmp_path: Path) -> None:
    path = write_package(
        tmp_path / "bad.idml",
        [("Stories/Story_a.xml", story(plain("good"))), ("Stories/Story_b.xml", b"<Story><P>")],
    )
    items = IdmlExtractor(path).extract()
    assert next(items)[0] == "Story_a:p0"
    with pytest.raises(ValueError, match="^" + path + ": Stories/Story_b.xml:1: "):
        next(items)
    assert open_descriptors(path) == []


def test_extract_alone_opens_nothing(tmp_path: Path) -> None:
    path = sparse_file(tmp_path / "huge.idml", (2 << 30) + 1)
    IdmlExtractor(path).extract()
    IdmlExtractor(path).extract_async()
    IdmlExtractor(str(tmp_path / "missing.idml")).extract()


def big_package(tmp_path: Path, stories: int, per_story: int) -> str:
    members = []
    for number in range(stories):
        body = "".join(
            paragraph(character_range(text(f"s{number} p{k} ")), character_range(text("b"), BOLD))
            for k in range(per_story)
        )
        members.append((f"Stories/Story_{number:03d}.xml", story(body)))
    return write_package(tmp_path / "big.idml", members)


def test_async_gives_the_sync_units(tmp_path: Path) -> None:
    path = big_package(tmp_path, 3, 150)
    expected = [(i, d.source, parts_of(d)) for i, d in IdmlExtractor(path).extract()]

    async def collect() -> list[Any]:
        bridge = IdmlExtractor(path).extract_async()
        assert isinstance(bridge, AsyncExtractionBridge)
        return [(i, d.source, parts_of(d)) async for i, d in bridge]

    assert asyncio.run(collect()) == expected and len(expected) == 450


def test_an_async_pass_fails_when_iterated(tmp_path: Path) -> None:
    path = str((tmp_path / "bad.idml").write_bytes(b"PK\x05\x06") and tmp_path / "bad.idml")
    bridge = IdmlExtractor(path).extract_async()

    async def first() -> Any:
        async with bridge:
            return await bridge.__anext__()

    with pytest.raises(zipfile.BadZipFile) as caught:
        asyncio.run(first())
    assert caught.value.__notes__ == ["while reading " + path]


def test_projection_of_styled_paragraphs(tmp_path: Path) -> None:
    body = paragraph(
        character_range(text("Hello "), DEFAULT),
        character_range(text("world"), BOLD),
        character_range(text("!")),
    )
    padded = paragraph(
        character_range(text("  Hello "), DEFAULT),
        character_range(text("world"), BOLD),
        character_range(text("! ")),
    )
    path = one_story(tmp_path, body + padded)
    options = {
        "include_tags": True,
        "tag_syntax": TagSyntax.IDML,
        "runtime_placeholders": False,
        "inline_placeholders": False,
    }
    projected = [(i, d.source) for i, d in IdmlExtractor(path).extract(**options)]
    # The padded paragraph's parts do not join to its trimmed source, so its codes are lost.
    assert projected == [
        (
            "Story_s:p0",
            'Hello <CharacterStyleRange style="CharacterStyle/Bold">world</CharacterStyleRange>!',
        ),
        ("Story_s:p1", "Hello world!"),
    ]


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("call", "message"),
    [
        (
            lambda: IdmlExtractor(Path("x.idml")),
            "str object expected; got pathlib._local.PosixPath",
        ),
        (lambda: IdmlExtractor("x.idml", None), "str object expected; got None"),
        (lambda: IdmlExtractor("x.idml", "", 3), "str or None object expected; got int"),
        (
            lambda: IdmlExtractor("x.idml").extract(runtime_placeholders=0),
            "bool object expected; got int",
        ),
        (
            lambda: IdmlExtractor("x.idml").extract_async(tag_syntax="idml"),
            "vemra.types.content.TagSyntax object expected; got str",
        ),
        (
            lambda: setattr(IdmlExtractor("x.idml"), "filepath", None),
            "str object expected; got None",
        ),
        (
            lambda: IdmlExtractor("x.idml")._extract_paragraph(etree.Element("P"), "s", "f", "0"),
            "int object expected; got str",
        ),
        (
            lambda: IdmlExtractor._base_language("x", "en"),
            "descriptor '_base_language' for 'IdmlExtractor' objects doesn't apply to a 'str' object",
        ),
    ],
)
def test_wrong_types_are_refused(call: Any, message: str) -> None:
    with pytest.raises(TypeError) as caught:
        call()
    assert str(caught.value) == message


@pytest.mark.compiled
def test_fields_cannot_be_deleted() -> None:
    extractor = IdmlExtractor("x.idml")
    with pytest.raises(AttributeError) as caught:
        del extractor.source_locale
    assert str(caught.value) == "'IdmlExtractor' object attribute 'source_locale' cannot be deleted"


def test_package_exports_the_extractor_only() -> None:
    import vemra.parsers.idml as package

    assert package.__all__ == ["IdmlExtractor"]
    assert package.IdmlExtractor is idml_extraction.IdmlExtractor
    assert idml_extraction.IDML_NSMAP == {"idPkg": idml_extraction.IDML_NS}
