"""Units with inline codes read by the whole-document imports: equal immutable texts of their
codes are one str across the units of a read, while every record and container stays the
unit's own, so that changing one unit changes no other."""

from __future__ import annotations

import copy
import zipfile
from collections.abc import Callable, Iterator
from pathlib import Path
from typing import Any

import pytest

import vemra.parse
from vemra import Vemra
from vemra.data.structure import BaseStructure, CodePart, Data, Tags, TextPart
from vemra.data.tag_types import TieData, TieType

XLIFF_NS = "urn:oasis:names:tc:xliff:document:1.2"
IDML_NS = "http://ns.adobe.com/AdobeInDesign/idml/1.0/packaging"
COUNT = 3


def read_page(
    reader: Callable[..., BaseStructure], path: Path, placeholders: bool
) -> BaseStructure:
    """A page read from English into German, its placeholders projected or not."""
    options = {"runtime_placeholders": placeholders, "inline_placeholders": placeholders}
    return reader(str(path), "en", "de", progress=False, **options)


def html_page(path: Path, placeholders: bool = True) -> BaseStructure:
    paragraphs = "".join(
        f'<p>Press <b>Save {n}</b> to keep <a href="/docs/{n}" title="Item">the '
        f"<i>draft {n}</i></a> here<br>now.</p>\n"
        for n in range(COUNT)
    )
    path.write_text(f"<html><body>\n{paragraphs}</body></html>\n", encoding="utf-8")
    return read_page(vemra.parse.html, path, placeholders)


def xliff_file(path: Path) -> BaseStructure:
    def segment(n: int, verb: str) -> str:
        return (
            f'{verb} <g id="1" ctype="bold">Save {n}</g> to keep <g id="2" ctype="link">the '
            f'<g id="3" ctype="italic">draft {n}</g></g> here<x id="4" ctype="lb"/>now.'
        )

    units = "".join(
        f'<trans-unit id="u{n}"><source>{segment(n, "Press")}</source>'
        f'<target state="translated">{segment(n, "Drücke")}</target></trans-unit>\n'
        for n in range(COUNT)
    )
    path.write_text(
        f'<?xml version="1.0" encoding="UTF-8"?>\n<xliff version="1.2" xmlns="{XLIFF_NS}">'
        '<file source-language="en" target-language="de" datatype="html" original="page">'
        f"<body>\n{units}</body></file></xliff>\n",
        encoding="utf-8",
    )
    return vemra.parse.xliff(str(path), progress=False)


def tmx_file(path: Path) -> BaseStructure:
    def segment(n: int, verb: str) -> str:
        return (
            f'{verb} <bpt i="1">&lt;b&gt;</bpt>Save {n}<ept i="1">&lt;/b&gt;</ept> to keep '
            f'<bpt i="2">&lt;a href="/docs"&gt;</bpt>the <bpt i="3">&lt;i&gt;</bpt>draft {n}'
            f'<ept i="3">&lt;/i&gt;</ept><ept i="2">&lt;/a&gt;</ept> here<ph x="4">&lt;br/&gt;'
            "</ph>now."
        )

    units = "".join(
        f'<tu tuid="u{n}"><tuv xml:lang="en"><seg>{segment(n, "Press")}</seg></tuv>'
        f'<tuv xml:lang="de"><seg>{segment(n, "Drücke")}</seg></tuv></tu>\n'
        for n in range(COUNT)
    )
    path.write_text(
        '<?xml version="1.0" encoding="UTF-8"?>\n<tmx version="1.4"><header creationtool="t"'
        ' creationtoolversion="1" srclang="en" datatype="html" segtype="sentence"'
        f' adminlang="en" o-tmf="t"/><body>\n{units}</body></tmx>\n',
        encoding="utf-8",
    )
    return vemra.parse.tmx(str(path), "en", "de", progress=False)


def idml_package(path: Path, placeholders: bool = True) -> BaseStructure:
    def run(text: str, style: str = "$ID/[No character style]") -> str:
        return (
            f'<CharacterStyleRange AppliedCharacterStyle="CharacterStyle/{style}">'
            f"<Content>{text}</Content></CharacterStyleRange>"
        )

    paragraphs = "".join(
        '<ParagraphStyleRange AppliedParagraphStyle="ParagraphStyle/Body">'
        + run("Press ")
        + run(f"Save {n}", "Bold")
        + run(" to keep the ")
        + run(f"draft {n}", "Italic")
        + run(" now.")
        + "</ParagraphStyleRange>\n"
        for n in range(COUNT)
    )
    with zipfile.ZipFile(path, "w") as archive:
        archive.writestr("mimetype", "application/vnd.adobe.indesign-idml-package")
        archive.writestr("designmap.xml", '<?xml version="1.0"?><Document/>')
        archive.writestr(
            "Stories/Story_u1.xml",
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            f'<idPkg:Story xmlns:idPkg="{IDML_NS}" DOMVersion="8.0"><Story Self="u1">\n'
            f"{paragraphs}</Story></idPkg:Story>\n",
        )
    return read_page(vemra.parse.idml, path, placeholders)


def json_document(path: Path, placeholders: bool = True) -> BaseStructure:
    """The HTML page's document as whole-document JSON, read back."""
    saved = path.with_suffix(".json")
    Vemra(html_page(path.with_suffix(".html"))).output(str(saved))
    return vemra.parse.vemra_json(
        str(saved),
        progress=False,
        runtime_placeholders=placeholders,
        inline_placeholders=placeholders,
    )


READERS: dict[str, tuple[str, Callable[[Path], BaseStructure]]] = {
    "html": ("page.html", html_page),
    "xliff": ("page.xlf", xliff_file),
    "tmx": ("page.tmx", tmx_file),
    "idml": ("page.idml", idml_package),
}

# What a caller could change in place: never one object for two units.
MUTABLE = (dict, list, set, bytearray)


def tag_maps(unit: Data) -> Iterator[dict[str, TieData]]:
    if unit.tags is not None:
        yield unit.tags.source_tag_map
        yield unit.tags.target_tag_map
    for target in unit.targets.values():
        if target.tags is not None:
            yield target.tags.tag_map


def objects(root: object) -> dict[int, object]:
    """Every object reachable from `root` through its fields and items, by identity."""
    found: dict[int, object] = {}
    stack = [root]
    while stack:
        item = stack.pop()
        if id(item) in found or item is None or isinstance(item, (bool, int, type, TieType)):
            continue
        found[id(item)] = item
        if isinstance(item, dict):
            stack.extend(item.keys())
            stack.extend(item.values())
        elif isinstance(item, (list, tuple)):
            stack.extend(item)
        elif not isinstance(item, (str, bytes)):
            for name in getattr(type(item), "__dataclass_fields__", {}):
                stack.append(getattr(item, name))
    return found


def owned(found: dict[int, object]) -> dict[int, object]:
    """The objects of `found` a caller could change: containers and records."""
    return {
        key: item
        for key, item in found.items()
        if isinstance(item, MUTABLE) or hasattr(type(item), "__dataclass_fields__")
    }


@pytest.fixture(params=sorted(READERS))
def document(request: pytest.FixtureRequest, tmp_path: Path) -> BaseStructure:
    name, read = READERS[request.param]
    read_document = read(tmp_path / name)
    assert len(read_document.data) == COUNT
    return read_document


def test_codes_of_a_read_share_their_texts(document: BaseStructure) -> None:
    first, *others = document.data.values()
    assert first.tags is not None and first.tags.source_tag_map
    shared = 0
    for other in others:
        for mine, theirs in zip(tag_maps(first), tag_maps(other), strict=True):
            assert list(mine) == list(theirs)
            for key, code in mine.items():
                twin = theirs[key]
                for name in ("pair_id", "original_name", "original_text", "attribute_data"):
                    value: Any = getattr(code, name)
                    if value == getattr(twin, name):
                        assert value is getattr(twin, name), name
                        shared += 1
                for attribute, value in code.attributes.items():
                    if twin.attributes.get(attribute) == value:
                        assert twin.attributes[attribute] is value, attribute
                        shared += 1
    # The placeholder token and kind of each code, at least, are the same in every unit.
    assert shared >= 2 * len(others) * len(first.tags.source_tag_map)


def test_no_record_or_container_is_shared_between_units(document: BaseStructure) -> None:
    units = list(document.data.values())
    seen: dict[int, int] = {}
    for index, unit in enumerate(units):
        for key in owned(objects(unit)):
            assert seen.setdefault(key, index) == index, "shared with unit " + str(seen[key])
    # A change through one unit's codes reaches no other unit.
    before = copy.deepcopy(units[1:])
    for tag_map in tag_maps(units[0]):
        for code in tag_map.values():
            code.attributes["changed"] = "yes"
            code.pair_id = "changed"
        tag_map["extra"] = TieData("extra", TieType.BR)
    assert isinstance(units[0].tags, Tags)
    units[0].tags.source_parts.append(CodePart("extra"))
    for part in units[0].tags.source_parts:
        if isinstance(part, TextPart):
            part.value += "!"
    assert units[1:] == before


@pytest.mark.parametrize(
    "read", [html_page, idml_package, json_document], ids=["html", "idml", "json"]
)
def test_codes_read_without_projection_share_their_ids_and_names(
    read: Callable[..., BaseStructure], tmp_path: Path
) -> None:
    document = read(tmp_path / "page", placeholders=False)
    first, *others = document.data.values()
    assert first.tags is not None and len(first.tags.source_tag_map) >= 4
    for other in others:
        assert other.tags is not None
        for key, code in first.tags.source_tag_map.items():
            twin = other.tags.source_tag_map[key]
            [shared] = [found for found in other.tags.source_tag_map if found == key]
            assert shared is key and twin.id is code.id
            assert twin.pair_id is code.pair_id and twin.original_name is code.original_name
            assert code.original_name
            # A character style recurs from paragraph to paragraph.
            if "style" in code.attributes:
                assert twin.attributes["style"] is code.attributes["style"]
    assert all(
        code.pair_id for code in first.tags.source_tag_map.values() if code.type != TieType.BR
    )


def test_translations_share_the_text_parts_of_their_source(tmp_path: Path) -> None:
    document = xliff_file(tmp_path / "page.xlf")
    for unit in document.data.values():
        assert unit.tags is not None
        source = {part.value: part for part in unit.tags.source_parts if isinstance(part, TextPart)}
        shared = 0
        for part in unit.tags.target_parts:
            if isinstance(part, TextPart) and part.value in source:
                twin = source[part.value]
                assert part.value is twin.value and part is not twin
                shared += 1
        # Every piece but the first word is the same in both languages.
        assert shared == len(source) - 1
