"""The IDML writer through `export_idml`: packages read by the IDML reader, translated, written
back and read again, their members, per-locale outputs and the export over its own source."""

from __future__ import annotations

import asyncio
import os
import re
import zipfile
from pathlib import Path

import pytest
from lxml import etree

from tests.exporters.idml.conftest import (
    MIMETYPE,
    PACKAGE_NAMESPACE,
    character_range,
    leftovers,
    package,
    paragraph,
    read_units,
    simple,
    snapshot,
    story,
    text,
    translated,
)
from vemra.data.structure import BaseStructure, CodePart, Data, Tags, TargetData, TextPart
from vemra.data.tag_types import TieData, TieType
from vemra.exporters.idml import _apply_translations, export_idml, export_idml_async
from vemra.importers import import_idml

BOLD = "CharacterStyle/Bold"
ITALIC = "CharacterStyle/Italic"
DEFAULT = "CharacterStyle/$ID/[No character style]"


def cell(*paragraphs: str) -> str:
    return "<Cell>" + "".join(paragraphs) + "</Cell>"


def table(*cells: str) -> str:
    return '<Table Self="t1">' + "".join(cells) + "</Table>"


# Stories whose paragraphs the reader skips or nests: each is read, translated, written and
# read again, and every unit must come back translated in its own paragraph.
STORIES = {
    "plain": simple("one") + simple("two") + simple("three"),
    "empty and break-only paragraphs": (
        simple("one")
        + paragraph()
        + paragraph(character_range("<Br/>"))
        + paragraph(character_range(text("   ")))
        + simple("two")
        + paragraph(character_range(text("")))
        + simple("three")
    ),
    "wrapped ranges": (
        "<XMLElement>"
        + simple("one")
        + "</XMLElement>"
        + simple("two")
        + "<Group>"
        + simple("x")
        + "</Group>"
    ),
    "table in a paragraph": (
        simple("before")
        + paragraph(
            character_range(
                text("lead")
                + table(cell(simple("c1"), simple("c2")), cell(paragraph(), simple("c3")))
                + text("trail")
            )
        )
        + simple("after")
    ),
    "table only": paragraph(character_range(table(cell(simple("c1")), cell(simple("c2")))))
    + simple("after"),
    "footnote in a styled range": (
        paragraph(
            character_range(text("plain ")),
            character_range(text("bold") + "<Footnote>" + simple("note") + "</Footnote>", BOLD),
            character_range(text(" end")),
        )
        + simple("after")
    ),
    "XML-tagged words in a paragraph": (
        paragraph(
            character_range(text("Open ")),
            "<XMLElement>" + character_range(text("tagged")) + "</XMLElement>",
            character_range(text(" end.")),
        )
        + simple("after")
    ),
    "paragraphs of XML-tagged text only": (
        simple("one")
        + paragraph("<XMLElement>" + character_range(text("tagged")) + "</XMLElement>")
        + simple("two")
        + paragraph("<XMLElement><XMLElement>" + simple("deep") + "</XMLElement></XMLElement>")
        + paragraph("<XMLElement>" + character_range(text("again")) + "</XMLElement>")
    ),
    "nested tables": paragraph(
        character_range(
            text("outer")
            + table(
                cell(
                    paragraph(character_range(text("mid") + table(cell(simple("deep"))))),
                    simple("c"),
                )
            )
        )
    )
    + simple("last"),
}


@pytest.mark.parametrize("body", STORIES.values(), ids=STORIES.keys())
@pytest.mark.parametrize("every", [1, 2, 3])
def test_every_translation_lands_in_its_own_paragraph(
    tmp_path: Path, body: str, every: int
) -> None:
    source = package(
        tmp_path / "source.idml",
        {"Stories/Story_a.xml": story(body), "Stories/Story_b.xml": story(simple("other"))},
    )
    before = read_units(source)
    keep = {unit_id for number, unit_id in enumerate(before) if number % every}
    export_idml(translated(source, keep), tmp_path / "out.idml", source)
    after = read_units(tmp_path / "out.idml")
    # A styled range keeps its own text; the rest of the translation fills the plain ranges.
    expected = {
        unit_id: (value if unit_id in keep else "T(" + unstyled(value) + ")" + styled(value))
        for unit_id, value in before.items()
    }
    assert after == expected


STYLED = re.compile(r"\{VEMRA_P\d+\}.*?\{VEMRA_P\d+\}")


def unstyled(value: str) -> str:
    return STYLED.sub("", value)


def styled(value: str) -> str:
    return "".join(STYLED.findall(value))


def test_nested_paragraphs_are_neither_blanked_nor_overwritten(tmp_path: Path) -> None:
    body = paragraph(character_range(text("lead") + table(cell(simple("inside"))) + text("trail")))
    source = package(tmp_path / "source.idml", {"Stories/Story_a.xml": story(body)})
    assert read_units(source) == {"Story_a:p0": "inside", "Story_a:p1": "leadtrail"}
    # Only the outer paragraph is translated: the cell keeps its text.
    export_idml(translated(source, {"Story_a:p0"}), tmp_path / "out.idml", source)
    assert read_units(tmp_path / "out.idml") == {
        "Story_a:p0": "inside",
        "Story_a:p1": "T(leadtrail)",
    }
    written = zipfile.ZipFile(tmp_path / "out.idml").read("Stories/Story_a.xml").decode()
    assert "<Content>T(leadtrail)</Content>" in written
    assert "<Content>inside</Content>" in written


def written_story(path: Path) -> str:
    return zipfile.ZipFile(path).read("Stories/Story_a.xml").decode()


@pytest.mark.parametrize(
    ("ranges", "target", "expected"),
    [
        # Each line on its own side of the break, the break written once.
        (
            character_range(text("first") + "<Br/>" + text("second")),
            "erste\nzweite",
            "<Content>erste</Content><Br/><Content>zweite</Content>",
        ),
        (
            character_range(text("first") + "<Br/>")
            + character_range(text("second") + "<Br/>" + text("third")),
            "1\n2\n3",
            "<Content>1</Content><Br/></CharacterStyleRange>"
            "<CharacterStyleRange><Content>2</Content><Br/><Content>3</Content>",
        ),
        # Breaks the reader trimmed from the source's ends keep their place.
        (
            character_range("<Br/>" + text("words") + "<Br/>"),
            "Wörter",
            "<Br/><Content>Wörter</Content><Br/>",
        ),
        # A line after a break that has no Content gets one; fewer lines empty the rest.
        (
            character_range(text("a") + "<Br/>") + character_range("<Br/>" + text("c")),
            "x\ny",
            "<Content>x</Content><Br/></CharacterStyleRange>"
            "<CharacterStyleRange><Content>y</Content><Br/><Content></Content>",
        ),
        # Line feeds beyond the breaks stay in the text.
        (character_range(text("a")), "x\ny", "<Content>x\ny</Content>"),
    ],
)
def test_line_breaks_of_the_translation_fall_on_the_breaks(
    tmp_path: Path, ranges: str, target: str, expected: str
) -> None:
    source = package(tmp_path / "source.idml", {"Stories/Story_a.xml": story(paragraph(ranges))})
    document = import_idml(str(source), progress=False)
    (unit,) = document.data.values()
    unit.target = target
    export_idml(document, tmp_path / "out.idml", source)
    written = written_story(tmp_path / "out.idml")
    assert expected in written
    assert written.count("<Br/>") == story(paragraph(ranges)).decode().count("<Br/>")


def test_two_ranges_of_one_style_each_get_their_own_text(tmp_path: Path) -> None:
    body = paragraph(
        character_range(text("My Main Article Title") + "<Br/>", BOLD),
        character_range(text("And a subtitle"), BOLD),
    )
    source = package(tmp_path / "source.idml", {"Stories/Story_a.xml": story(body)})
    document = import_idml(str(source), progress=False)
    unit = document.data["Story_a:p0"]
    assert unit.tags is not None
    # The translation keeps the codes of its source, each range's text between its own pair.
    unit.target = unit.source.replace("My Main Article Title", "Mein Haupttitel").replace(
        "And a subtitle", "Und ein Untertitel"
    )
    export_idml(document, tmp_path / "out.idml", source)
    written = written_story(tmp_path / "out.idml")
    assert (
        "<Content>Mein Haupttitel</Content><Br/></CharacterStyleRange>"
        f'<CharacterStyleRange AppliedCharacterStyle="{BOLD}"><Content>Und ein Untertitel</Content>'
    ) in written
    assert written.count("<Br/>") == 1
    assert read_units(tmp_path / "out.idml") == {"Story_a:p0": unit.target}


def test_xml_tagged_text_is_written_back_and_no_id_moves(tmp_path: Path) -> None:
    body = (
        simple("one")
        + paragraph("<XMLElement>" + character_range(text("only tagged")) + "</XMLElement>")
        + paragraph(
            character_range(text("Open ")),
            '<XMLElement MarkupTag="XMLTag/em">' + character_range(text("tagged")) + "</XMLElement>",
            character_range(text(" end.")),
        )
    )
    source = package(tmp_path / "source.idml", {"Stories/Story_a.xml": story(body)})
    assert read_units(source) == {
        "Story_a:p0": "one",
        "Story_a:x0": "only tagged",
        "Story_a:p1": "Open tagged end.",
    }
    document = translated(source)
    document.data["Story_a:p1"].target = "Offen markiert Ende."
    export_idml(document, tmp_path / "out.idml", source)
    assert read_units(tmp_path / "out.idml") == {
        "Story_a:p0": "T(one)",
        "Story_a:x0": "T(only tagged)",
        "Story_a:p1": "Offen markiert Ende.",
    }
    written = written_story(tmp_path / "out.idml")
    assert '<XMLElement MarkupTag="XMLTag/em"><CharacterStyleRange><Content></Content>' in written


def test_package_members(tmp_path: Path) -> None:
    stories = {
        "Stories/Story_a.xml": story(simple("one"), "a"),
        "Stories/Story_b.xml": story(simple("untouched"), "b"),
    }
    source = package(tmp_path / "source.idml", stories, comment=b"package comment")
    document = translated(source, {"Story_b:p0"})
    export_idml(document, tmp_path / "out.idml", source)
    with zipfile.ZipFile(source) as old, zipfile.ZipFile(tmp_path / "out.idml") as new:
        assert [i.filename for i in new.infolist()] == [i.filename for i in old.infolist()]
        assert new.comment == b"package comment"
        for before, after in zip(old.infolist(), new.infolist(), strict=True):
            assert after.compress_type == before.compress_type
            assert after.date_time == before.date_time
            assert after.is_dir() == before.is_dir()
            if before.filename != "Stories/Story_a.xml":
                assert new.read(after) == old.read(before)
        assert new.infolist()[0].compress_type == zipfile.ZIP_STORED
        assert new.read("mimetype") == MIMETYPE
        assert new.testzip() is None
    assert read_units(tmp_path / "out.idml") == {"Story_a:p0": "T(one)", "Story_b:p0": "untouched"}


def test_untagged_placement_fills_the_first_range_and_keeps_breaks(tmp_path: Path) -> None:
    body = paragraph(
        character_range(text("first") + "<Br/>" + text("second")),
        character_range(text(" third")),
    )
    source = package(tmp_path / "source.idml", {"Stories/Story_a.xml": story(body)})
    document = import_idml(str(source), progress=False, include_tags=True)
    unit = document.data["Story_a:p0"]
    assert unit.tags is None
    unit.target = "whole"
    export_idml(document, tmp_path / "out.idml", source)
    written = zipfile.ZipFile(tmp_path / "out.idml").read("Stories/Story_a.xml").decode()
    assert (
        "<CharacterStyleRange><Content>whole</Content><Br/><Content></Content></CharacterStyleRange>"
        "<CharacterStyleRange><Content></Content></CharacterStyleRange>"
    ) in written


def test_untagged_text_goes_to_the_first_range_that_holds_text(tmp_path: Path) -> None:
    body = paragraph(character_range("<Br/>"), character_range(text("words")))
    source = package(tmp_path / "source.idml", {"Stories/Story_a.xml": story(body)})
    export_idml(translated(source), tmp_path / "out.idml", source)
    assert read_units(tmp_path / "out.idml") == {"Story_a:p0": "T(words)"}


def tie(code_id: str, kind: TieType, style: str | None = None) -> TieData:
    attributes = {} if style is None else {"style": style}
    return TieData(id=code_id, type=kind, attributes=attributes, position=0, order=0)


def styled_unit(story_file: str, parts: list[object], tag_map: dict[str, TieData]) -> Data:
    target = "".join(part.value for part in parts if isinstance(part, TextPart))
    return Data(
        source="s",
        target=target,
        tags=Tags(target_tag_map=tag_map, target_parts=parts),
        extensions={"story": story_file},
    )


def test_styled_placement(tmp_path: Path) -> None:
    body = paragraph(
        character_range(text("plain ")),
        character_range(text("bold"), BOLD),
        character_range(text(" more"), DEFAULT),
        character_range(text("bold again"), BOLD),
        character_range(text("italic"), ITALIC),
    )
    source = package(tmp_path / "source.idml", {"Stories/Story_a.xml": story(body)})
    tag_map = {"o": tie("o", TieType.CUSTOM_OPEN, BOLD), "c": tie("c", TieType.CUSTOM_CLOSE)}
    parts: list[object] = [
        TextPart("schlicht "),
        CodePart("o"),
        TextPart("fett"),
        CodePart("c"),
        TextPart("!"),
    ]
    document = BaseStructure(
        "en", None, data={"Story_a:p0": styled_unit("Stories/Story_a.xml", parts, tag_map)}
    )
    export_idml(document, tmp_path / "out.idml", source)
    written = zipfile.ZipFile(tmp_path / "out.idml").read("Stories/Story_a.xml").decode()
    contents = written.split("<Content>")[1:]
    assert [piece.split("</Content>")[0] for piece in contents] == [
        "schlicht !",
        "fett",
        "",
        "fett",
        "",
    ]


def test_stream_rewrite_keeps_what_is_inside_the_root(tmp_path: Path) -> None:
    member = (
        b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        b"<!-- before --><?app before?>"
        b'<idPkg:Story xmlns:idPkg="http://ns.adobe.com/AdobeInDesign/idml/1.0/packaging" DOMVersion="8.0">'
        b"root text<!-- inside --><?app inside?>"
        b'<Story Self="a"><ParagraphStyleRange><CharacterStyleRange>'
        b"<Content>one<?ACE 7?>after pi</Content></CharacterStyleRange></ParagraphStyleRange>"
        b"</Story>tail of story<!-- last -->"
        b"</idPkg:Story><!-- after --><?app after?>\n"
    )
    source = package(tmp_path / "source.idml", {"Stories/Story_a.xml": member})
    export_idml(translated(source), tmp_path / "out.idml", source)
    written = zipfile.ZipFile(tmp_path / "out.idml").read("Stories/Story_a.xml").decode()
    # The serialiser repeats the root's namespace declaration on the story element.
    written = written.replace('<Story xmlns:idPkg="' + PACKAGE_NAMESPACE + '" ', "<Story ", 1)
    assert written == (
        "<?xml version='1.0' encoding='UTF-8'?>\n"
        '<idPkg:Story xmlns:idPkg="http://ns.adobe.com/AdobeInDesign/idml/1.0/packaging" DOMVersion="8.0">'
        "root text<!-- inside --><?app inside?>"
        '<Story Self="a"><ParagraphStyleRange><CharacterStyleRange>'
        "<Content>T(one)<?ACE 7?>after pi</Content></CharacterStyleRange></ParagraphStyleRange>"
        "</Story>tail of story<!-- last -->"
        "</idPkg:Story>"
    )


def test_a_root_with_text_only(tmp_path: Path) -> None:
    member = b'<?xml version="1.0"?><Root a="1">only &amp; text</Root>'
    source = package(
        tmp_path / "source.idml",
        {"Stories/Story_a.xml": member, "Stories/Story_b.xml": story(simple("x"))},
    )
    document = translated(source)
    document.data["Story_a:p0"] = Data(
        source="s", target="t", extensions={"story": "Stories/Story_a.xml"}
    )
    export_idml(document, tmp_path / "out.idml", source)
    written = zipfile.ZipFile(tmp_path / "out.idml").read("Stories/Story_a.xml")
    assert (
        written == b"<?xml version='1.0' encoding='UTF-8'?>\n<Root a=\"1\">only &amp; text</Root>"
    )


def per_locale_document(source: Path) -> BaseStructure:
    document = import_idml(str(source), progress=False)
    for unit_id, unit in document.data.items():
        unit.targets = {"de": TargetData(text="de(" + unit.source + ")")}
        if unit_id.endswith("p0"):
            unit.targets["fr"] = TargetData(text="fr(" + unit.source + ")")
    document.target_locales = ("de", "fr", "de")
    return document


def test_one_package_per_target_locale(tmp_path: Path) -> None:
    source = package(
        tmp_path / "source.idml", {"Stories/Story_a.xml": story(simple("one") + simple("two"))}
    )
    export_idml(per_locale_document(source), tmp_path / "out", source)
    assert sorted(os.listdir(tmp_path / "out")) == ["de.idml", "fr.idml"]
    assert read_units(tmp_path / "out" / "de.idml") == {
        "Story_a:p0": "de(one)",
        "Story_a:p1": "de(two)",
    }
    # A unit without a French target keeps its source text there.
    assert read_units(tmp_path / "out" / "fr.idml") == {
        "Story_a:p0": "fr(one)",
        "Story_a:p1": "two",
    }


@pytest.mark.parametrize(
    ("declared", "expected"),
    [(("de",), {"de": "T(one)"}), (("de", "fr"), {"de": "one", "fr": "one"})],
)
def test_legacy_target_stands_in_only_for_a_sole_declared_locale(
    tmp_path: Path, declared: tuple[str, ...], expected: dict[str, str]
) -> None:
    source = package(tmp_path / "source.idml", {"Stories/Story_a.xml": story(simple("one"))})
    document = translated(source, target_locales=declared)
    export_idml(document, tmp_path / "out", source)
    for locale, value in expected.items():
        assert read_units(tmp_path / "out" / (locale + ".idml")) == {"Story_a:p0": value}


def test_a_selected_locale_gives_one_package_from_the_legacy_target(tmp_path: Path) -> None:
    source = package(tmp_path / "source.idml", {"Stories/Story_a.xml": story(simple("one"))})
    document = translated(source, target_locales=("de", "fr"), target_locale="fr")
    document.data["Story_a:p0"].targets = {"fr": TargetData(text="ignored")}
    export_idml(document, tmp_path / "result", source)
    assert read_units(tmp_path / "result") == {"Story_a:p0": "T(one)"}


@pytest.mark.parametrize(
    ("locales", "output", "message"),
    [
        (
            ("de", "fr"),
            "out.idml",
            "IDML export needs a selected target locale for a single output path",
        ),
        (
            ("de",),
            "exports.final",
            "IDML export needs a selected target locale for a single output path",
        ),
        (("de",) * 257, "out", "IDML export supports at most 256 target locales"),
        (("de", "DE"), "out", "IDML target locales produce colliding output filenames"),
        (("de", "a/b"), "out", "unsafe IDML target locale filename: 'a/b'"),
    ],
)
def test_refused_outputs(
    tmp_path: Path, private_tempdir: Path, locales: tuple[str, ...], output: str, message: str
) -> None:
    source = package(tmp_path / "source.idml", {"Stories/Story_a.xml": story(simple("one"))})
    document = translated(source, target_locales=locales)
    with pytest.raises(ValueError) as caught:
        export_idml(document, tmp_path / output, source)
    assert str(caught.value) == message
    assert not (tmp_path / output).exists()
    assert leftovers(private_tempdir) == []


def test_257_target_locales_also_fail_a_single_output(tmp_path: Path) -> None:
    source = package(tmp_path / "source.idml", {"Stories/Story_a.xml": story(simple("one"))})
    document = translated(source, target_locales=("de",) * 257, target_locale="de")
    with pytest.raises(ValueError, match="^IDML export supports at most 256 target locales$"):
        export_idml(document, tmp_path / "out.idml", source)
    assert not (tmp_path / "out.idml").exists()


@pytest.mark.parametrize("route", ["same", "dotted", "link"])
def test_in_place_over_the_source(tmp_path: Path, private_tempdir: Path, route: str) -> None:
    (tmp_path / "sub").mkdir()
    source = package(
        tmp_path / "source.idml", {"Stories/Story_a.xml": story(simple("one") + simple("two"))}
    )
    document = translated(source)
    output = {
        "same": source,
        "dotted": tmp_path / "sub" / ".." / "source.idml",
        "link": tmp_path / "link.idml",
    }[route]
    if route == "link":
        output.symlink_to(source)
    export_idml(document, output, source)
    # Atomic output replaces the path it is given: a symbolic link becomes the new package.
    assert read_units(output) == {"Story_a:p0": "T(one)", "Story_a:p1": "T(two)"}
    assert leftovers(private_tempdir) == [] and leftovers(tmp_path) == []


def test_per_locale_output_over_the_source(tmp_path: Path) -> None:
    source = package(
        tmp_path / "de.idml", {"Stories/Story_a.xml": story(simple("one") + simple("two"))}
    )
    export_idml(per_locale_document(source), tmp_path, source)
    assert read_units(tmp_path / "de.idml") == {"Story_a:p0": "de(one)", "Story_a:p1": "de(two)"}
    assert read_units(tmp_path / "fr.idml") == {"Story_a:p0": "fr(one)", "Story_a:p1": "two"}


def test_a_streamed_document(tmp_path: Path) -> None:
    from vemra.importers import stream_idml

    source = package(
        tmp_path / "source.idml", {"Stories/Story_a.xml": story(simple("one") + simple("two"))}
    )
    streamed = stream_idml(str(source))
    streamed.items = (
        (unit_id, Data(source=u.source, target="S", extensions=u.extensions))
        for unit_id, u in streamed.items
    )
    export_idml(streamed, tmp_path / "out.idml", source)
    assert read_units(tmp_path / "out.idml") == {"Story_a:p0": "S", "Story_a:p1": "S"}


def test_the_twin_writes_the_same_packages(tmp_path: Path) -> None:
    source = package(
        tmp_path / "source.idml", {"Stories/Story_a.xml": story(simple("one") + simple("two"))}
    )
    export_idml(per_locale_document(source), tmp_path / "sync", source)
    asyncio.run(export_idml_async(per_locale_document(source), tmp_path / "async", source))
    assert snapshot(tmp_path / "sync").keys() == snapshot(tmp_path / "async").keys()
    for name in ("de.idml", "fr.idml"):
        assert read_units(tmp_path / "sync" / name) == read_units(tmp_path / "async" / name)


@pytest.mark.parametrize("body", STORIES.values(), ids=STORIES.keys())
def test_the_in_memory_rewrite_numbers_as_the_reader(tmp_path: Path, body: str) -> None:
    source = package(tmp_path / "source.idml", {"Stories/Story_a.xml": story(body)})
    before = read_units(source)
    keep = set(list(before)[1::2])
    units = translated(source, keep).data
    root = etree.fromstring(zipfile.ZipFile(source).read("Stories/Story_a.xml"))
    _apply_translations(root, units, resolve_placeholders=True)
    package(tmp_path / "memory.idml", {"Stories/Story_a.xml": etree.tostring(root)})
    expected = {
        unit_id: (value if unit_id in keep else "T(" + unstyled(value) + ")" + styled(value))
        for unit_id, value in before.items()
    }
    assert read_units(tmp_path / "memory.idml") == expected
