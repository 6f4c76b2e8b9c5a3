"""The HTML writer: translations written into a source page, or a minimal page of the units.

Pages are read by the HTML reader, translated, written back into their source and read again:
the ids must come back unchanged. Every case that writes into a source also runs on a page
over 2 MiB, so that tags, references and multi-byte characters straddle the 1 MiB reads.
"""

from __future__ import annotations

import asyncio
import copy
import inspect
import os
import subprocess
import sys
import tempfile
import textwrap
import threading
from collections.abc import Callable, Iterator
from pathlib import Path
from typing import Any

import pytest

from vemra.data.structure import (
    BaseStructure,
    CodePart,
    Data,
    StreamingStructure,
    Tags,
    TargetData,
    TextPart,
)
from vemra.data.tag_types import TieData, TieType
from vemra.exporters import html as html_writer
from vemra.exporters.html import export_html, export_html_async
from vemra.importers import import_html
from vemra.io.atomic import AsyncExportCancelled

WAIT = 10.0
# Text outside every block, so it takes no unit: it only moves the places past the 1 MiB reads.
FILLER_PIECE = "x &amp; \u00fc\u20ac\U0001f600 <span>s&lt;</span> "
FILLER_OUT = "x &amp; \u00fc\u20ac\U0001f600 <span>s&lt;</span> "
LATIN_FILLER_PIECE = "x &amp; &eacute;&#8364; <span>s&lt;</span> "
LATIN_FILLER_OUT = "x &amp; \u00e9\u20ac <span>s&lt;</span> "


@pytest.fixture
def work(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> Iterator[Path]:
    """The test's directory; temporary directories go to its "tmp", which must end empty, and
    no temporary output file may be left anywhere under it."""
    scratch = tmp_path / "tmp"
    scratch.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(scratch))
    yield tmp_path
    assert list(scratch.iterdir()) == []
    assert [path for path in tmp_path.rglob("*.tmp")] == []


def page(work: Path, markup: str | bytes, name: str = "page.html") -> Path:
    path = work / name
    path.write_bytes(markup.encode() if isinstance(markup, str) else markup)
    return path


def document(
    units: dict[str, Data], target_locale: str | None = "de", **header: Any
) -> BaseStructure:
    return BaseStructure("en", target_locale, data=units, **header)


def translated(targets: dict[str, str], **header: Any) -> BaseStructure:
    return document({key: Data("s", target=value) for key, value in targets.items()}, **header)


def filled(markup: str, big: bool) -> tuple[str, str]:
    """The source with its "{FILL}" mark replaced, and what the mark becomes in the output."""
    if not big:
        return markup.replace("{FILL}", ""), ""
    piece, out = FILLER_PIECE, FILLER_OUT
    if "latin-1" in markup:
        # A page in another encoding: its characters come as references.
        piece, out = LATIN_FILLER_PIECE, LATIN_FILLER_OUT
    count = (2 * 1024 * 1024) // len(piece.encode()) + 1000
    return markup.replace("{FILL}", "<div>" + piece * count + "</div>"), (
        "<div>" + out * count + "</div>"
    )


# ---------------------------------------------------------------------------------------------
# Into a source: golden bytes

SOURCE_CASES: list[tuple[str, str, dict[str, str], str | None, str]] = [
    (
        "no-doctype",
        "<html><body>{FILL}<p>a</p></body></html>",
        {"html:p:0": "A"},
        None,
        '<!DOCTYPE html><html><head><meta charset="utf-8"></head><body>{FILL}<p>A</p>'
        "</body></html>",
    ),
    (
        "html4-doctype",
        '<!DOCTYPE html PUBLIC "-//W3C//DTD HTML 4.01//EN"><html><head><title>t</title></head>'
        "<body>{FILL}<p>a</p></body></html>",
        {"html:title:0": "T", "html:p:1": "A"},
        None,
        '<!DOCTYPE html><html><head><meta charset="utf-8"><title>T</title></head>'
        "<body>{FILL}<p>A</p></body></html>",
    ),
    (
        "charset-meta",
        '<html><head><meta charset="latin-1"><meta http-equiv="Content-Type" '
        'content="text/html; charset=latin-1"></head><body>{FILL}<p>x</p></body></html>',
        {},
        None,
        '<!DOCTYPE html><html><head><meta charset="utf-8"></head><body>{FILL}<p>x</p></body></html>',
    ),
    (
        "lang-replaced",
        '<html lang="en" dir="ltr"><body>{FILL}<p>a</p></body></html>',
        {"html:p:0": "A"},
        "de",
        '<!DOCTYPE html><html lang="de" dir="ltr"><head><meta charset="utf-8"></head>'
        "<body>{FILL}<p>A</p></body></html>",
    ),
    (
        "lang-added",
        '<html dir="ltr"><body>{FILL}<p>a</p></body></html>',
        {},
        "fr",
        '<!DOCTYPE html><html dir="ltr" lang="fr"><head><meta charset="utf-8"></head>'
        "<body>{FILL}<p>a</p></body></html>",
    ),
    (
        "lang-kept-with-empty-locale",
        '<html lang="en"><body>{FILL}<p>a</p></body></html>',
        {},
        "",
        '<!DOCTYPE html><html lang="en"><head><meta charset="utf-8"></head>'
        "<body>{FILL}<p>a</p></body></html>",
    ),
    (
        "untranslated-kept",
        "<body>{FILL}<p>a &lt; b &amp; c&nbsp;d</p><script>if (a < b && c) {}</script></body>",
        {},
        None,
        '<!DOCTYPE html><html><head><meta charset="utf-8"></head><body>{FILL}'
        "<p>a &lt; b &amp; c\u00a0d</p><script>if (a < b && c) {}</script></body></html>",
    ),
    (
        "inline-replaced",
        "<body>{FILL}<p>x <b>bold</b> y</p></body>",
        {"html:p:0": "<neu> & alt"},
        None,
        '<!DOCTYPE html><html><head><meta charset="utf-8"></head><body>{FILL}'
        "<p>&lt;neu&gt; &amp; alt</p></body></html>",
    ),
    (
        "nested-list",
        "<body>{FILL}<ul><li>one<ul><li>two</li></ul>tail</li></ul></body>",
        {"html:li:0": "EINS", "html:li:1": "ZWEI"},
        None,
        '<!DOCTYPE html><html><head><meta charset="utf-8"></head><body>{FILL}'
        "<ul><li>EINS<ul><li>ZWEI</li></ul></li></ul></body></html>",
    ),
    (
        "image-in-translated-inline-block",
        '<body>{FILL}<p>see <img src="a.png" alt="pic"> here</p><img alt="lone"></body>',
        {"html:p:0": "SIEHE", "html:img.alt:1": "BILD", "html:img.alt:2": "ALLEIN"},
        None,
        '<!DOCTYPE html><html><head><meta charset="utf-8"></head><body>{FILL}'
        '<p>SIEHE</p><img alt="ALLEIN"></body></html>',
    ),
    (
        "void-elements",
        "<body>{FILL}<div>a<br/>b<hr/><img src='x.png'/></div></body>",
        {},
        None,
        '<!DOCTYPE html><html><head><meta charset="utf-8"></head><body>{FILL}'
        '<div>a<br>b<hr><img src="x.png"></div></body></html>',
    ),
    (
        "comment-in-paragraph",
        "<body>{FILL}<!-- a--b- --><p>before<!-- note -->after</p><p>x<!--c--><i>y</i></p></body>",
        {"html:p:0": "VORHER NACHHER", "html:p:1": "X Y"},
        None,
        '<!DOCTYPE html><html><head><meta charset="utf-8"></head><body>{FILL}'
        "<!-- a- -b- --><p>VORHER NACHHER</p><p>X Y</p></body></html>",
    ),
    (
        "comment-in-untranslated-paragraph",
        "<body>{FILL}<p>a<!--x--y-->b</p></body>",
        {},
        None,
        '<!DOCTYPE html><html><head><meta charset="utf-8"></head><body>{FILL}'
        "<p>a<!--x- -y-->b</p></body></html>",
    ),
    (
        "attribute-quotes",
        "<body>{FILL}<div title='say \"hi\" &amp; <go>' class=x>t</div></body>",
        {},
        None,
        '<!DOCTYPE html><html><head><meta charset="utf-8"></head><body>{FILL}'
        '<div title="say &quot;hi&quot; &amp; &lt;go&gt;" class="x">t</div></body></html>',
    ),
    (
        "meta-and-alt-escaped",
        '<html><head><meta name="description" content="d"><title>t</title></head>'
        '<body>{FILL}<img alt="a"></body></html>',
        {
            "html:meta.description:0": 'say "x" & <y>',
            "html:title:1": "<T>",
            "html:img.alt:2": '"q"',
        },
        None,
        '<!DOCTYPE html><html><head><meta charset="utf-8">'
        '<meta name="description" content="say &quot;x&quot; &amp; &lt;y&gt;">'
        "<title>&lt;T&gt;</title></head><body>{FILL}"
        '<img alt="&quot;q&quot;"></body></html>',
    ),
    (
        "empty-target-empties-block",
        "<body>{FILL}<h2>title</h2></body>",
        {"html:h2:0": ""},
        None,
        '<!DOCTYPE html><html><head><meta charset="utf-8"></head><body>{FILL}<h2></h2>'
        "</body></html>",
    ),
    (
        "block-with-released-children",
        "<body>{FILL}<blockquote>own<p>inner</p>more<div>gone</div></blockquote></body>",
        {"html:blockquote:0": "EIGEN", "html:p:1": "INNEN"},
        None,
        '<!DOCTYPE html><html><head><meta charset="utf-8"></head><body>{FILL}'
        "<blockquote>EIGEN<p>INNEN</p><div>gone</div></blockquote></body></html>",
    ),
]


@pytest.mark.parametrize("big", [False, True], ids=["small", "over-2-mib"])
@pytest.mark.parametrize(
    ("markup", "targets", "locale", "expected"),
    [case[1:] for case in SOURCE_CASES],
    ids=[case[0] for case in SOURCE_CASES],
)
def test_written_into_the_source(
    work: Path, markup: str, targets: dict[str, str], locale: str | None, expected: str, big: bool
) -> None:
    source, fill = filled(markup, big)
    output = work / "out.html"
    export_html(translated(targets, target_locale=locale), output, page(work, source))
    assert output.read_bytes() == expected.replace("{FILL}", fill).encode()


def test_inline_markup_replaces_the_block_content(work: Path) -> None:
    source = page(work, "<body><p>x <b>bold</b> y</p></body>")
    unit = Data(
        "x bold y",
        target="X FETT Y",
        tags=Tags(
            source_tag_map=bold_codes(),
            source_parts=[
                TextPart("x "),
                CodePart("t0"),
                TextPart("bold"),
                CodePart("t1"),
                TextPart(" y"),
            ],
            target_tag_map=bold_codes(),
            target_parts=[
                TextPart("X "),
                CodePart("t0"),
                TextPart("FETT"),
                CodePart("t1"),
                TextPart(" Y"),
            ],
        ),
    )
    output = work / "out.html"
    export_html(document({"html:p:0": unit}, target_locale=None), output, source)
    assert output.read_text() == (
        '<!DOCTYPE html><html><head><meta charset="utf-8"></head><body>'
        "<p>X <strong>FETT</strong> Y</p></body></html>"
    )


def bold_codes() -> dict[str, TieData]:
    return {
        "t0": TieData("t0", TieType.B_OPEN, pair_id="p0", original_name="b"),
        "t1": TieData("t1", TieType.B_CLOSE, pair_id="p0", original_name="b", position=1),
    }


# ---------------------------------------------------------------------------------------------
# Into a source: the reader's ids


def realistic_page(repeats: int) -> str:
    """A page with every kind of place: head metadata after the title, nested lists, tables,
    images inside and outside blocks, quotes holding paragraphs, comments inside paragraphs,
    inline markup, elements inside blocks that are no units, character references."""
    head = (
        "<!DOCTYPE html>\n<html lang='en'><head><meta charset='utf-8'><title>Shop &amp; more"
        "</title><meta name='Keywords' content=' fish, chips '><meta name='description' "
        "content='A page'><meta name='author' content='me'><style>p > b { color: red }</style>"
        "</head>\n<body>\n"
    )
    section = (
        "<h1 id='top'>Welcome, <em>friend</em> n\u00b0{n}</h1>\n"
        "<p>Fish &amp; chips cost &euro;{n}<br>today <a href='/x?a=1&amp;b=2' title='go'>"
        "here <b>now</b></a>.</p>\n"
        "<p>Note<!-- editor: check --> about \u00fc\u20ac\U0001f600 <bdi>gone</bdi> stays</p>\n"
        "<ul><li>One<ul><li>Inner <i>deep</i></li><li>Second</li></ul>after</li>"
        "<li><p>In item</p></li></ul>\n"
        "<table><caption>Prices</caption><tr><th>Item</th><td>Cell <img src='c.png' "
        "alt='cell image'> text</td><td><p>para in cell</p></td></tr></table>\n"
        "<img src='lone.png' alt=' lone image '><div>div text <span>no unit</span></div>\n"
        "<blockquote>Quoted<p>first</p><p>second <code>x</code></p></blockquote>\n"
        "<dl><dt>Term</dt><dd>Definition<wbr>more</dd></dl><figure><figcaption>Fig "
        "{n}</figcaption></figure>\n<form><label>Name</label><select><option>A</option>"
        "<option>B &lt; C</option></select></form>\n<p>   </p><p><img src='only.png'></p>\n"
        "<script>var t = '<p>not a unit</p>';</script>\n"
    )
    body = "".join(section.replace("{n}", str(index)) for index in range(repeats))
    return head + body + "</body></html>\n"


def upper(text: str) -> str:
    return text.upper().replace("E", "\u00c9")


def translate(unit: Data) -> Data:
    """The unit with a target: its text parts changed, its codes kept where they were."""
    result = copy.deepcopy(unit)
    tags = result.tags
    if tags is None or not tags.source_parts:
        result.target = upper(unit.source)
        return result
    tokens = {
        key: entry.attributes.get("vemra.placeholder.token", "")
        for key, entry in tags.source_tag_map.items()
    }
    parts: list[Any] = []
    pieces: list[str] = []
    for part in tags.source_parts:
        if isinstance(part, TextPart):
            parts.append(TextPart(upper(part.value)))
            pieces.append(upper(part.value))
        else:
            parts.append(CodePart(part.ref))
            pieces.append(tokens[part.ref])
    tags.target_parts = parts
    tags.target_tag_map = copy.deepcopy(tags.source_tag_map)
    for entry in tags.target_tag_map.values():
        # A translator's tool translates an image's text inside a block too.
        if "alt" in entry.attributes:
            entry.attributes["alt"] = upper(entry.attributes["alt"].strip())
    result.target = "".join(pieces)
    return result


def code_names(unit: Data) -> list[str]:
    tags = unit.tags
    if tags is None:
        return []
    return [entry.original_name or "" for entry in tags.source_tag_map.values()]


@pytest.mark.parametrize("repeats", [1, 2600], ids=["one-section", "over-2-mib"])
def test_the_reader_finds_every_unit_again_translated(work: Path, repeats: int) -> None:
    source = page(work, realistic_page(repeats))
    if repeats > 1:
        assert source.stat().st_size > 2 * 1024 * 1024
    original = import_html(str(source), progress=False)
    assert len(original.data) > 20 * repeats
    translation = BaseStructure(
        "en",
        "de",
        data={key: translate(unit) for key, unit in original.data.items()},
    )
    output = work / "out.html"
    export_html(translation, output, source)
    again = import_html(str(output), progress=False)
    assert list(again.data) == list(original.data)
    for key, unit in again.data.items():
        assert unit.source == translation.data[key].target, key
        assert len(code_names(unit)) == len(code_names(original.data[key])), key
    assert again.source_locale == "de"


@pytest.mark.parametrize("repeats", [1, 2600], ids=["one-section", "over-2-mib"])
def test_every_place_is_numbered_as_the_reader_numbers_it(work: Path, repeats: int) -> None:
    source = page(work, realistic_page(repeats))
    ids = list(import_html(str(source), progress=False).data)
    assert ids[:4] == [
        "html:meta.keywords:0",
        "html:meta.description:1",
        "html:title:2",
        "html:h1:3",
    ]
    with html_writer._HtmlExportSpool(None) as spool:
        assert spool.index_source(source)
        rows = spool._connection.execute("SELECT unit_id FROM mappings").fetchall()
    numbered = sorted((int(row[0].rsplit(":", 1)[1]), row[0]) for row in rows)
    assert [unit_id for _, unit_id in numbered] == ids


@pytest.mark.parametrize("places", [10, 4095, 4096, 9000])
def test_a_block_with_more_places_than_are_held_in_memory(work: Path, places: int) -> None:
    # Every place inside one outermost block waits for its end; past a few thousand they
    # wait in the database, and come out in the same order.
    inner = "".join(
        "<p>p" + str(index) + "</p>" if index % 3 else "<div><img alt='i" + str(index) + "'></div>"
        for index in range(places)
    )
    markup = "<html><body><p>before</p><table><tr><td>cell" + inner + "</td></tr></table>"
    source = page(work, markup + "<li>after</li></body></html>")
    original = import_html(str(source), progress=False).data
    assert len(original) == places + 3
    output = work / "out.html"
    export_html(translated({key: key for key in original}), output, source)
    again = import_html(str(output), progress=False).data
    assert [(key, unit.source) for key, unit in again.items()] == [(key, key) for key in original]


@pytest.mark.parametrize(
    "markup",
    [
        "<p>a<!-- c -->b</p>",
        "<p><!-- only a comment --></p><p>x</p>",
        "<p>a<?php echo 1 ?>b<b>c</b></p>",
        "<li>one<!-- c --><ul><li>two</li></ul></li>",
        "<td><!-- c --><img alt='i'></td><td>z</td>",
    ],
)
def test_comments_inside_blocks_keep_the_ids(work: Path, markup: str) -> None:
    source = page(work, "<html><body>" + markup + "</body></html>")
    ids = list(import_html(str(source), progress=False).data)
    assert ids
    output = work / "out.html"
    export_html(translated({key: key.upper() for key in ids}), output, source)
    again = import_html(str(output), progress=False)
    assert [(key, unit.source) for key, unit in again.data.items()] == [
        (key, key.upper()) for key in ids
    ]


def test_an_undeclared_utf8_page_is_decoded_as_the_reader_decodes_it(work: Path) -> None:
    # Without a declaration the parser alone would guess Latin-1; the paragraph of a lone
    # no-break space would then read as text and shift every later id.
    source = page(work, "<html><body><p>\u00a0</p><p>\u00fcber</p></body></html>")
    assert list(import_html(str(source), progress=False).data) == ["html:p:0"]
    output = work / "out.html"
    export_html(translated({"html:p:0": "\u00dcBER"}, target_locale=None), output, source)
    assert output.read_text() == (
        '<!DOCTYPE html><html><head><meta charset="utf-8"></head><body><p>\u00a0</p>'
        "<p>\u00dcBER</p></body></html>"
    )


def test_a_latin1_page_is_written_as_utf8(work: Path) -> None:
    source = page(
        work,
        "<html><head><meta charset='iso-8859-1'></head><body><p>caf\u00e9</p></body></html>".encode(
            "latin-1"
        ),
    )
    output = work / "out.html"
    export_html(translated({}, target_locale=None), output, source)
    assert output.read_text(encoding="utf-8") == (
        '<!DOCTYPE html><html><head><meta charset="utf-8"></head><body><p>caf\u00e9</p></body></html>'
    )


# ---------------------------------------------------------------------------------------------
# Nothing a unit carries becomes markup


def coded_unit(
    payload: str | None, name: str = "ph", tie: TieType = TieType.PLACEHOLDER_STANDALONE
) -> Data:
    tag_map = {"c1": TieData("c1", tie, original_name=name, original_text=payload)}
    parts = [TextPart("a "), CodePart("c1"), TextPart(" b")]
    return Data(
        "a  b",
        target="A  B",
        tags=Tags(
            source_tag_map=tag_map,
            source_parts=list(parts),
            target_tag_map=copy.deepcopy(tag_map),
            target_parts=[TextPart("A "), CodePart("c1"), TextPart(" B")],
        ),
    )


@pytest.mark.parametrize(
    ("payload", "name", "tie", "expected"),
    [
        (
            "<script>alert(1)</script>",
            "ph",
            TieType.PLACEHOLDER_STANDALONE,
            "&lt;script&gt;alert(1)&lt;/script&gt;",
        ),
        ('<b onclick="x()">', "bpt", TieType.B_OPEN, '&lt;b onclick="x()"&gt;'),
        (
            "<img src=x onerror=alert(1)>",
            "ph",
            TieType.PLACEHOLDER_STANDALONE,
            "&lt;img src=x onerror=alert(1)&gt;",
        ),
        ("<iframe>", "ph", TieType.PLACEHOLDER_STANDALONE, "&lt;iframe&gt;"),
        ("{0}", "ph", TieType.PLACEHOLDER_STANDALONE, "{0}"),
        ("%s", "ph", TieType.PLACEHOLDER_STANDALONE, "%s"),
        ("<br/>", "ph", TieType.BR, "<br/>"),
        ("<sup>", "bpt", TieType.SUP_OPEN, "<sup>"),
        ("</sup>", "ept", TieType.SUP_CLOSE, "</sup>"),
        ("</br/>", "ph", TieType.PLACEHOLDER_STANDALONE, "&lt;/br/&gt;"),
    ],
)
@pytest.mark.parametrize("into_source", [False, True], ids=["minimal", "into-source"])
def test_code_markup_is_written_only_as_a_bare_allowed_tag(
    work: Path, payload: str, name: str, tie: TieType, expected: str, into_source: bool
) -> None:
    output = work / "out.html"
    units = {"html:p:0": coded_unit(payload, name, tie)}
    if into_source:
        export_html(document(units), output, page(work, "<body><p>a <b>x</b> b</p></body>"))
        assert "<p>A " + expected + " B</p>" in output.read_text()
    else:
        export_html(document(units), output)
        assert "\n<p>A " + expected + " B</p>\n" in output.read_text()


def test_codes_without_markup_keep_the_renderers_filter(work: Path) -> None:
    tag_map = {
        "t0": TieData(
            "t0",
            TieType.A_OPEN,
            attributes={"href": "javascript:alert(1)", "onclick": "x()", "title": "T"},
            pair_id="p",
            original_name="a",
        ),
        "t1": TieData("t1", TieType.A_CLOSE, pair_id="p", original_name="a", position=1),
    }
    parts = [CodePart("t0"), TextPart("link"), CodePart("t1")]
    unit = Data(
        "link",
        target="link",
        tags=Tags(
            source_tag_map=tag_map,
            source_parts=parts,
            target_tag_map=tag_map,
            target_parts=list(parts),
        ),
    )
    output = work / "out.html"
    export_html(document({"html:p:0": unit}), output)
    assert '\n<p><a title="T">link</a></p>\n' in output.read_text()


@pytest.mark.parametrize(
    ("unit_id", "element"),
    [
        ("html:h2:4", "h2"),
        ("intro", "p"),
        ("x:script:0", "p"),
        ("x:SCRIPT:0", "p"),
        ("x:img src=x onerror=alert(1):0", "p"),
        ("x:iframe:1", "p"),
        ("x:svg:1", "p"),
        ("x:1p:1", "p"),
        ("x::1", "p"),
        ("x:st\u00fcck:1", "p"),
        ("html:blockquote:2", "blockquote"),
        ("html:LI:2", "LI"),
        ("html:span:2", "span"),
        ("html:td:2", "p"),
        ("html:option:2", "p"),
        # Elements that change how a browser reads what follows them, and custom ones.
        ("x:my-box:1", "p"),
        ("html:\u212abd:1", "p"),
        *[
            ("html:" + name + ":1", "p")
            for name in (
                "plaintext",
                "xmp",
                "listing",
                "textarea",
                "title",
                "noembed",
                "noframes",
                "noscript",
                "style",
                "template",
                "math",
                "select",
                "table",
                "form",
                "html",
                "head",
                "body",
                "a",
                "img",
                "object",
            )
        ],
    ],
)
def test_minimal_element_names_come_from_plain_harmless_ids(
    work: Path, unit_id: str, element: str
) -> None:
    output = work / "out.html"
    export_html(translated({unit_id: "t"}), output)
    assert "\n<body>\n<" + element + ">t</" + element + ">\n</body>\n" in output.read_text()


# ---------------------------------------------------------------------------------------------
# The minimal page


def test_minimal_page_to_the_byte(work: Path) -> None:
    units = {
        "html:meta.description:0": Data(
            "A page", target="Eine Seite", extensions={"meta_name": "description"}
        ),
        "html:h1:1": Data("Welcome", target="Willkommen"),
        "html:p:2": Data("Fish & chips"),
        "html:img.alt:3": Data("pic", target="Bild"),
    }
    output = work / "out.html"
    export_html(document(units), output)
    assert output.read_bytes() == (
        b"<!DOCTYPE html>\n"
        b'<html lang="de">\n'
        b"<head>\n"
        b'<meta charset="utf-8">\n'
        b'<meta name="description" content="Eine Seite">\n'
        b"</head>\n"
        b"<body>\n"
        b"<h1>Willkommen</h1>\n"
        b"<p>Fish &amp; chips</p>\n"
        b"</body>\n"
        b"</html>"
    )


@pytest.mark.parametrize(
    ("units", "target_locale", "source_locale", "head", "body"),
    [
        ({}, "de", "en", "", ""),
        ({}, None, 'e"n&', "", ""),
        ({}, "", "en", "", ""),
        ({"x": Data('a < b & "c"')}, None, "en", "", "<p>a &lt; b &amp; &quot;c&quot;</p>\n"),
        ({"html:p:0": Data("s", target="")}, None, "en", "", "<p></p>\n"),
        (
            {
                "html:p:0": Data("body first"),
                "html:meta.keywords:1": Data("k", target="K"),
                "html:p:2": Data("second"),
                "x:meta.x:3": Data("m"),
            },
            None,
            "en",
            '<meta name="" content="K">\n<meta name="" content="m">\n',
            "<p>body first</p>\n<p>second</p>\n",
        ),
        (
            {"html:p:0": Data("s", target='"t"', tags=Tags(target_parts=[TextPart('"t"')]))},
            None,
            "en",
            "",
            "<p>&quot;t&quot;</p>\n",
        ),
    ],
    ids=[
        "empty",
        "language-escaped",
        "empty-target-locale",
        "escaped",
        "empty-target",
        "meta-anywhere",
        "no-source-parts",
    ],
)
def test_minimal_page_edge_cases(
    work: Path,
    units: dict[str, Data],
    target_locale: str | None,
    source_locale: str,
    head: str,
    body: str,
) -> None:
    language = (target_locale or source_locale).replace("&", "&amp;").replace('"', "&quot;")
    output = work / "out.html"
    export_html(BaseStructure(source_locale, target_locale, data=units), output)
    assert output.read_text() == (
        '<!DOCTYPE html>\n<html lang="'
        + language
        + '">\n<head>\n<meta charset="utf-8">\n'
        + head
        + "</head>\n<body>\n"
        + body
        + "</body>\n</html>"
    )


def test_a_large_minimal_page_is_copied_whole(work: Path) -> None:
    text = "\u00fc\u20ac\U0001f600 & " * 40
    units = {"html:p:" + str(index): Data(text + str(index)) for index in range(12000)}
    output = work / "out.html"
    export_html(document(units, target_locale=None), output)
    written = output.read_text()
    assert len(written.encode()) > 2 * 1024 * 1024
    assert written.count("<p>") == 12000 and written.endswith(
        "<p>" + html_escape(text) + "11999</p>\n</body>\n</html>"
    )


def html_escape(text: str) -> str:
    return text.replace("&", "&amp;")


@pytest.mark.parametrize("markup", [b"", b"   \n", b"<!-- only a comment -->"])
def test_a_source_without_elements_gives_the_minimal_page(work: Path, markup: bytes) -> None:
    output = work / "out.html"
    export_html(translated({"html:p:0": "T"}), output, page(work, markup))
    assert output.read_text() == (
        '<!DOCTYPE html>\n<html lang="de">\n<head>\n<meta charset="utf-8">\n</head>\n<body>\n'
        "<p>T</p>\n</body>\n</html>"
    )


# ---------------------------------------------------------------------------------------------
# Outputs


def multilingual(*locales: str, extra: str | None = None) -> BaseStructure:
    targets = {locale: TargetData("p-" + locale) for locale in locales}
    if extra is not None:
        targets[extra] = TargetData("p-" + extra)
    return BaseStructure(
        "en", None, target_locales=tuple(locales), data={"html:p:0": Data("p", targets=targets)}
    )


def test_one_file_per_listed_locale(work: Path) -> None:
    source = page(work, "<body><p>p</p></body>")
    export_html(multilingual("de", "fr", "de"), work / "out", source)
    assert sorted(path.name for path in (work / "out").iterdir()) == [
        "index.de.html",
        "index.fr.html",
    ]
    assert "<p>p-fr</p>" in (work / "out" / "index.fr.html").read_text()
    assert '<html lang="de">' in (work / "out" / "index.de.html").read_text()


def test_a_locale_only_units_carry_gets_no_file(work: Path) -> None:
    export_html(multilingual("de", extra="fr"), work / "out")
    assert [path.name for path in (work / "out").iterdir()] == ["index.de.html"]


@pytest.mark.parametrize("name", [".site", "site."])
def test_a_directory_without_suffix_is_accepted(work: Path, name: str) -> None:
    export_html(multilingual("de"), work / name)
    assert [path.name for path in (work / name).iterdir()] == ["index.de.html"]


def test_a_selected_locale_writes_one_file_whatever_the_suffix(work: Path) -> None:
    unit = Data("p", target="legacy", targets={"de": TargetData("per-locale")})
    doc = BaseStructure("en", "de", target_locales=("de", "fr"), data={"html:p:0": unit})
    export_html(doc, work / "out.xyz")
    assert "<p>legacy</p>" in (work / "out.xyz").read_text()


def test_256_locales_are_accepted(work: Path) -> None:
    locales = ["l" + str(index) for index in range(256)]
    export_html(multilingual(*locales), work / "out")
    assert len(list((work / "out").iterdir())) == 256


def test_an_output_over_an_existing_file_is_owner_only(work: Path) -> None:
    output = work / "out.html"
    output.write_text("old")
    output.chmod(0o644)
    export_html(translated({}), output, page(work, "<p>x</p>"))
    assert (output.stat().st_mode & 0o777) == 0o600


def test_the_twin_is_a_coroutine_function_with_the_same_signature() -> None:
    assert inspect.iscoroutinefunction(export_html_async)
    assert list(inspect.signature(export_html_async).parameters) == list(
        inspect.signature(export_html).parameters
    )


def test_the_twin_writes_the_blocking_exports_bytes(work: Path) -> None:
    source = page(work, realistic_page(2))
    original = import_html(str(source), progress=False)
    units = {key: translate(unit) for key, unit in original.data.items()}
    export_html(BaseStructure("en", "de", data=units), work / "sync.html", source)
    asyncio.run(
        export_html_async(BaseStructure("en", "de", data=units), work / "async.html", source)
    )
    assert (work / "async.html").read_bytes() == (work / "sync.html").read_bytes()


# ---------------------------------------------------------------------------------------------
# Refusals


def many(count: int) -> list[str]:
    return ["l" + str(index % 250) for index in range(count)]


REFUSALS: list[tuple[str, Callable[[], BaseStructure], str, type[Exception], str]] = [
    (
        "suffix",
        lambda: multilingual("de", "fr"),
        "out.html",
        ValueError,
        "HTML export needs a selected target locale for a single output path",
    ),
    (
        "one-locale-suffix",
        lambda: multilingual("de"),
        "out.html",
        ValueError,
        "HTML export needs a selected target locale for a single output path",
    ),
    (
        "inner-dot",
        lambda: multilingual("de"),
        "my.site",
        ValueError,
        "HTML export needs a selected target locale for a single output path",
    ),
    (
        "257-with-repeats",
        lambda: multilingual(*many(257)),
        "out",
        ValueError,
        "HTML export supports at most 256 target locales",
    ),
    (
        "collision",
        lambda: multilingual("de", "DE"),
        "out",
        ValueError,
        "Target locales produce colliding HTML filenames",
    ),
    (
        "unsafe",
        lambda: multilingual("de", "de/x"),
        "out",
        ValueError,
        "Unsafe target locale for HTML filename: 'de/x'",
    ),
    (
        "reserved",
        lambda: multilingual("con"),
        "out",
        ValueError,
        "Unsafe target locale for HTML filename: 'con'",
    ),
    (
        "too-long",
        lambda: multilingual("x" * 300),
        "out",
        ValueError,
        "Unsafe target locale for HTML filename: '" + "x" * 300 + "'",
    ),
]


@pytest.mark.parametrize("with_source", [False, True], ids=["minimal", "into-source"])
@pytest.mark.parametrize(
    ("make", "name", "error", "message"),
    [case[1:] for case in REFUSALS],
    ids=[case[0] for case in REFUSALS],
)
def test_refused_outputs_create_nothing(
    work: Path,
    make: Callable[[], BaseStructure],
    name: str,
    error: type[Exception],
    message: str,
    with_source: bool,
) -> None:
    source = page(work, "<p>p</p>") if with_source else None
    before = sorted(path.name for path in work.iterdir())
    with pytest.raises(error) as caught:
        export_html(make(), work / name, source)
    assert str(caught.value) == message
    assert sorted(path.name for path in work.iterdir()) == before


def existing_output(work: Path) -> Path:
    output = work / "out.html"
    output.write_text("old")
    return output


def test_a_missing_source_is_the_systems_error(work: Path) -> None:
    output = existing_output(work)
    with pytest.raises(FileNotFoundError):
        export_html(translated({}), output, work / "missing.html")
    assert output.read_text() == "old"


def changing_units(source: Path, at: int) -> Iterator[tuple[str, Data]]:
    for index in range(3):
        if index == at:
            stamp = source.stat().st_mtime_ns + 5_000_000_000
            os.utime(source, ns=(stamp, stamp))
        yield ("html:p:" + str(index), Data("s", target="t"))


def test_a_source_changed_while_units_are_read_is_refused(work: Path) -> None:
    output = existing_output(work)
    source = page(work, "<p>a</p><p>b</p>")
    doc = StreamingStructure("en", "de", changing_units(source, 1))
    with pytest.raises(RuntimeError, match="^source HTML changed while it was being exported$"):
        export_html(doc, output, source)
    assert output.read_text() == "old"


def test_a_source_changed_between_the_passes_is_refused(work: Path) -> None:
    first = page(work, "<p>a</p><p>b</p>", "first.html")
    second = page(work, "<p>a</p><h2>b</h2>", "second.html")
    output = existing_output(work)
    with html_writer._HtmlExportSpool(None) as spool:
        assert spool.index_source(first)
        spool.add_units(translated({}))
        with pytest.raises(
            RuntimeError, match="^HTML source changed between indexing and serialization$"
        ):
            with open(output, "w") as stream:
                spool.write_document(second, stream, target_locale=None)
    third = page(work, "<p>a</p>", "third.html")
    with html_writer._HtmlExportSpool(None) as spool:
        assert spool.index_source(first)
        spool.add_units(translated({}))
        with pytest.raises(
            RuntimeError, match="^HTML source changed between indexing and serialization$"
        ):
            spool.write_document(third, open(os.devnull, "w"), target_locale=None)


@pytest.mark.parametrize(
    "calls",
    [
        [("end", "p")],
        [("start", "p"), ("end", "div")],
        [("start", "p"), ("close",)],
    ],
)
def test_the_serializer_refuses_an_unbalanced_stream(calls: list[tuple[str, ...]]) -> None:
    sink: list[str] = []

    class Sink:
        def write(self, text: str) -> int:
            sink.append(text)
            return len(text)

    serializer = html_writer._StreamingHtmlSerializer(
        Sink(), iter([]), cancellation=None, target_locale=None
    )
    with pytest.raises(RuntimeError, match="^HTML parser returned an unbalanced element stream$"):
        for call in calls:
            if call[0] == "start":
                serializer.start(call[1], {})
            elif call[0] == "end":
                serializer.end(call[1])
            else:
                serializer.close()


@pytest.mark.parametrize(
    ("markup", "message"),
    [
        (
            b"<html><body>" + b"<div>" * 300 + b"<p>deep</p>" + b"</div>" * 300 + b"</body></html>",
            ": HTML document nests elements deeper than the parser's limit of 256 levels",
        ),
        (
            b"<html><body><p>a</p><p " + b"a=1 " * 5000 + b">x</p></body></html>",
            ":1: HTML element has more than 4096 attributes",
        ),
        (
            b"<html><body><p>a</p><p title='" + b"v" * 10_000_100 + b"'>x</p></body></html>",
            ":1: HTML attribute value is longer than the limit of 10000000 bytes",
        ),
    ],
    ids=["too-deep", "too-many-attributes", "value-too-long"],
)
def test_a_page_past_the_readers_limits_is_refused(work: Path, markup: bytes, message: str) -> None:
    source = page(work, markup)
    output = existing_output(work)
    with pytest.raises(ValueError) as caught:
        export_html(translated({"html:p:0": "A"}), output, source)
    assert str(caught.value) == str(source) + message
    assert output.read_text() == "old"


def test_a_failing_locale_keeps_the_directory_and_earlier_files(work: Path) -> None:
    # A directory where the second locale's file should go makes its final move fail.
    (work / "out" / "index.fr.html").mkdir(parents=True)
    with pytest.raises(IsADirectoryError):
        export_html(multilingual("de", "fr"), work / "out", page(work, "<p>p</p>"))
    assert sorted(path.name for path in (work / "out").iterdir()) == [
        "index.de.html",
        "index.fr.html",
    ]
    assert "<p>p-de</p>" in (work / "out" / "index.de.html").read_text()
    assert list((work / "out" / "index.fr.html").iterdir()) == []


# ---------------------------------------------------------------------------------------------
# Cancellation


class CountingEvent(threading.Event):
    """A token that reads as set from its `limit`-th poll on."""

    def __init__(self, limit: int) -> None:
        super().__init__()
        self.limit = limit
        self.polls = 0

    def is_set(self) -> bool:
        self.polls += 1
        return self.polls > self.limit


def polls_of(run: Callable[[threading.Event], None]) -> int:
    token = CountingEvent(10**9)
    run(token)
    return token.polls


SMALL_PAGE = (
    "<html><head><title>t</title><meta name=description content=d></head><body>"
    "<p>a <b>b</b></p><ul><li>x<ul><li>y</li></ul></li></ul><img alt=i></body></html>"
)


@pytest.mark.parametrize("mode", ["into-source", "minimal", "per-locale"])
def test_a_cancellation_at_any_point_leaves_the_old_output(work: Path, mode: str) -> None:
    source = page(work, SMALL_PAGE)
    original = import_html(str(source), progress=False).data
    units = {key: translate(unit) for key, unit in original.items()}
    if mode == "per-locale":
        output = work / "out"
        output.mkdir()

        def make() -> BaseStructure:
            locales = {"de": TargetData("d"), "fr": TargetData("f")}
            return BaseStructure(
                "en",
                None,
                target_locales=("de", "fr"),
                data={key: Data(unit.source, targets=dict(locales)) for key, unit in units.items()},
            )
    else:
        output = work / "out.html"

        def make() -> BaseStructure:
            return BaseStructure("en", "de", data=units)

    given = source if mode != "minimal" else None

    def run(token: threading.Event) -> None:
        html_writer._export_html(
            make(), output, given, resolve_placeholders=True, cancellation=token
        )

    total = polls_of(run)
    assert total >= 8
    written = read_outputs(output)
    for limit in range(total):
        restore(output)
        with pytest.raises(AsyncExportCancelled):
            run(CountingEvent(limit))
        now = read_outputs(output)
        if mode == "per-locale":
            # Each file is the old one or the whole new one; the locale in progress is not there.
            assert all(now[name] in ("old", written[name]) for name in now), limit
            assert now["index.fr.html"] == "old", limit
        else:
            assert now == "old", limit
    restore(output)
    run(CountingEvent(total))
    assert read_outputs(output) == written


def read_outputs(output: Path) -> Any:
    if output.is_dir():
        return {path.name: path.read_text() for path in sorted(output.iterdir())}
    return output.read_text()


def restore(output: Path) -> None:
    if output.is_dir():
        for name in ("index.de.html", "index.fr.html"):
            (output / name).write_text("old")
    else:
        output.write_text("old")


def test_cancelling_the_awaiting_task_leaves_no_file(work: Path) -> None:
    source = page(work, "<p>a</p><p>b</p>")
    reached = threading.Event()
    release = threading.Event()

    def units() -> Iterator[tuple[str, Data]]:
        yield ("html:p:0", Data("a", target="A"))
        reached.set()
        release.wait(WAIT)
        yield ("html:p:1", Data("b", target="B"))

    async def main() -> None:
        task = asyncio.ensure_future(
            export_html_async(StreamingStructure("en", "de", units()), work / "out.html", source)
        )
        await asyncio.to_thread(reached.wait, WAIT)
        task.cancel()
        for _ in range(5):
            await asyncio.sleep(0)
        release.set()
        with pytest.raises(asyncio.CancelledError):
            await task

    asyncio.run(main())
    assert not (work / "out.html").exists()


# ---------------------------------------------------------------------------------------------
# Memory


CAPPED_EXPORT = textwrap.dedent(
    """
    import resource, sys
    from vemra.data.structure import Data, StreamingStructure
    from vemra.exporters.html import export_html
    import lxml.html

    with open("/proc/self/status") as status:
        size = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize"))
    source, output, count, way = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    limit = size + int(sys.argv[5]) * 2**20
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    def units():
        for index in range(count):
            yield ("html:p:" + str(index), Data("s", target="\u00fcbersetzt " + str(index)))

    try:
        if way == "tree":
            tree = lxml.html.parse(source)
            with open(output, "wb") as handle:
                handle.write(lxml.html.tostring(tree))
        else:
            export_html(StreamingStructure("en", "de", units()), output, source)
    except MemoryError:
        print("out of memory")
    except lxml.etree.XMLSyntaxError as error:
        # libxml2 reports a failed allocation as a parse error of its own.
        print("out of memory" if way == "tree" else error)
    else:
        print("written")
    """
)


@pytest.mark.parametrize(("way", "outcome"), [("tree", "out of memory"), ("stream", "written")])
def test_memory_stays_flat_on_a_large_page(work: Path, way: str, outcome: str) -> None:
    count = 300_000
    source = work / "big.html"
    with open(source, "w", encoding="utf-8") as handle:
        handle.write("<!DOCTYPE html><html><head><title>big</title></head><body>\n")
        for index in range(count - 1):
            handle.write("<p>Paragraph " + str(index) + " with <b>bold</b> &amp; \u00fc</p>\n")
        handle.write("</body></html>\n")
    size_mib = source.stat().st_size // 2**20
    # libxml2's HTML parser keeps the input it has read: the cap allows the page once, and
    # room for the interpreter's work, not the tree of the whole page.
    cap = size_mib + 64
    output = work / "out.html"
    result = subprocess.run(
        [sys.executable, "-c", CAPPED_EXPORT, str(source), str(output), str(count), way, str(cap)],
        capture_output=True,
        text=True,
        timeout=600,
        env={**os.environ, "TMPDIR": str(work / "tmp")},
    )
    assert (result.stdout.strip(), result.returncode) == (outcome, 0), result.stderr
    if way == "stream":
        with open(output, "rb") as handle:
            handle.seek(-80, 2)
            assert handle.read().endswith("<p>\u00fcbersetzt 299999</p>\n</body></html>\n".encode())


STRUCTURES = "union[vemra.data.structure.BaseStructure, vemra.data.structure.StreamingStructure]"


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("arguments", "keywords", "message"),
    [
        ((None, "out.html"), {}, STRUCTURES + " object expected; got None"),
        (({}, "out.html"), {}, STRUCTURES + " object expected; got dict"),
        (
            (BaseStructure("en", None, {}), "out.html"),
            {"resolve_placeholders": 1},
            "bool object expected; got int",
        ),
    ],
)
def test_wrong_arguments_are_refused_before_anything_is_done(
    work: Path,
    arguments: tuple[Any, ...],
    keywords: dict[str, Any],
    message: str,
    monkeypatch: pytest.MonkeyPatch,
) -> None:
    monkeypatch.chdir(work)
    for call in (export_html, export_html_async):
        with pytest.raises(TypeError) as caught:
            call(*arguments, **keywords)
        assert str(caught.value) == message
    assert not (work / "out.html").exists()


# Translations of ids without a place between the repeats: the repeats then fall into one
# statement, into two of one batch, or into two batches.
@pytest.mark.parametrize("between", [0, 300, 5000])
def test_the_last_occurrence_of_an_id_decides(work: Path, between: int) -> None:
    def units() -> Iterator[tuple[str, Data]]:
        yield ("html:p:0", Data("a", target="first"))
        yield ("html:p:1", Data("b", target="kept?"))
        for number in range(between):
            yield ("html:td:" + str(number), Data("x", target="elsewhere"))
        yield ("html:p:0", Data("a", target="last"))
        yield ("html:p:1", Data("b"))
        yield ("html:p:9", Data("z", target="no such place"))

    output = work / "out.html"
    export_html(StreamingStructure("en", None, units()), output, page(work, "<p>a</p><p>b</p>"))
    assert output.read_text() == (
        '<!DOCTYPE html><html><head><meta charset="utf-8"></head><body><p>last</p><p>b</p>'
        "</body></html>"
    )


@pytest.mark.parametrize(
    ("attributes", "expected"),
    [
        ({"CharSet": "latin-1"}, {"CharSet": "utf-8"}),
        (
            {"http-equiv": " Content-Type ", "content": "text/html; charset=latin-1"},
            {"http-equiv": " Content-Type ", "content": "text/html; charset=utf-8"},
        ),
        (
            {"HTTP-EQUIV": "content-type"},
            {"HTTP-EQUIV": "content-type", "content": "text/html; charset=utf-8"},
        ),
        ({"http-equiv": "refresh", "content": "5"}, {"http-equiv": "refresh", "content": "5"}),
        ({"name": "viewport"}, {"name": "viewport"}),
        (
            {"charset": "latin-1", "http-equiv": "content-type", "content": "x"},
            {"charset": "utf-8", "http-equiv": "content-type", "content": "x"},
        ),
    ],
)
def test_meta_elements_are_made_to_declare_utf8(
    attributes: dict[str, str], expected: dict[str, str]
) -> None:
    html_writer._normalize_html_encoding(attributes)
    assert list(attributes.items()) == list(expected.items())


def encoding_declarations(markup: str) -> list[dict[str, str]]:
    """The attributes of every `meta` element that declares the page's encoding, as a browser
    reads the page."""
    import html5lib

    found: list[dict[str, str]] = []
    for element in html5lib.parse(markup, treebuilder="etree", namespaceHTMLElements=False).iter(
        "meta"
    ):
        attributes = {name.lower(): value for name, value in element.attrib.items()}
        if "charset" in attributes or attributes.get("http-equiv", "").lower() == "content-type":
            found.append(attributes)
    return found


@pytest.mark.parametrize("road", ["export", "regen"])
@pytest.mark.parametrize(
    ("head", "declaration"),
    [
        ("", {"charset": "utf-8"}),
        ("<title>t</title>", {"charset": "utf-8"}),
        ('<meta charset="iso-8859-1"><title>t</title>', {"charset": "utf-8"}),
        (
            '<title>t</title><meta http-equiv="Content-Type" content="text/html; charset=latin1">',
            {"http-equiv": "Content-Type", "content": "text/html; charset=utf-8"},
        ),
        (
            '<meta charset="latin1"><meta http-equiv="content-type" content="text/html">',
            {"charset": "utf-8"},
        ),
        (
            '<meta name="description" content="d" charset="latin1"><meta charset="latin1">',
            {"name": "description", "content": "D", "charset": "utf-8"},
        ),
        (
            '<meta charset="latin1"><meta charset="utf-8" name="keywords" content="k">',
            {"charset": "utf-8"},
        ),
    ],
    ids=[
        "none",
        "none-with-title",
        "charset",
        "content-type",
        "both",
        "on-a-translated-meta",
        "second-with-a-translation",
    ],
)
def test_the_written_page_declares_its_encoding_once(
    work: Path, head: str, declaration: dict[str, str], road: str
) -> None:
    from vemra.exporters.regen import regen_html

    source = page(work, "<html><head>" + head + "</head><body><p>a</p></body></html>")
    units = import_html(str(source), progress=False).data
    for unit in units.values():
        unit.target = unit.source.upper()
    output = work / "out.html"
    if road == "export":
        export_html(document(units, target_locale=None), output, source)
    else:
        regen_html(document(units, target_locale=None), str(source), str(output))
    written = output.read_text()
    assert encoding_declarations(written) == [declaration]
    # The translations are in their places, after the declaration.
    assert written.index("utf-8") < written.index("<p>A</p>")
    if "keywords" in head:
        assert '<meta name="keywords" content="K">' in written


@pytest.mark.parametrize(("size", "most"), [(-1, 1048576), (5_000_000, 1048576), (10, 10)])
def test_the_first_pass_reads_at_most_a_mebibyte(size: int, most: int) -> None:
    import io

    reader = html_writer._CancellationAwareReader(io.BytesIO(b"x" * 3_000_000), None)
    assert len(reader.read(size)) == most
    assert len(reader.read()) == 1048576


@pytest.mark.parametrize(
    ("text", "escaped", "as_text"),
    [
        ("a < b & \"c\" 'd'", "a &lt; b &amp; &quot;c&quot; 'd'", "a &lt; b &amp; \"c\" 'd'"),
        ("plain", "plain", "plain"),
    ],
)
def test_escapes(text: str, escaped: str, as_text: str) -> None:
    assert html_writer._escape(text) == escaped
    assert html_writer._escape_text(text) == as_text
