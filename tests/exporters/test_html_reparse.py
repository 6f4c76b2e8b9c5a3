"""Pages written with translations, read again as a browser reads them: html5lib parses the
source and the output, and the output holds no element or attribute that the source did not
have outside the translated texts. Every hostile page goes the three roads into a source page:
the HTML export, the HTML regeneration and the facade's output."""

from __future__ import annotations

from collections.abc import Callable
from pathlib import Path
from typing import Any

import html5lib
import pytest

from vemra import Vemra
from vemra.data.structure import BaseStructure
from vemra.exporters.html import export_html
from vemra.exporters.regen import regen_html
from vemra.importers import import_html

LIVE = "<img src=x onerror=alert(1)>"
# What every unit is translated to: markup characters, and no codes.
TRANSLATION = "\u00dc</script><b>&amp;"

Key = tuple[str, frozenset[tuple[str, str]]]


def elements(markup: str) -> set[Key]:
    """Every element of the page as a browser's parser builds it, with its attributes; the
    values that carry translations (alternative texts, meta contents) and the encoding
    declaration the writer makes count by their names alone."""
    found: set[Key] = set()
    tree: Any = html5lib.parse(markup, treebuilder="etree", namespaceHTMLElements=True)
    for element in tree.iter():
        tag: object = element.tag
        if not isinstance(tag, str):
            continue
        local = tag.rsplit("}", 1)[-1]
        attributes: set[tuple[str, str]] = set()
        for name, value in element.attrib.items():
            if isinstance(name, tuple):
                name = ":".join(part for part in name if part)
            kept = local in ("img", "meta") and name in ("alt", "content", "charset")
            attributes.add((name, "" if kept else value))
        found.add((tag, frozenset(attributes)))
    return found


def added(written: str, markup: str) -> set[Key]:
    """What the written page has that its source did not, the writer's own declaration of the
    encoding aside (it stands in a page without one)."""
    declaration = ("{http://www.w3.org/1999/xhtml}meta", frozenset({("charset", "")}))
    return elements(written) - elements(markup) - {declaration}


def export(source: Path, output: Path) -> None:
    units = import_html(str(source), progress=False).data
    for unit in units.values():
        unit.target = TRANSLATION
    export_html(BaseStructure("en", None, data=units), output, source)


def regen(source: Path, output: Path) -> None:
    units = import_html(str(source), progress=False).data
    for unit in units.values():
        unit.target = TRANSLATION
    regen_html(BaseStructure("en", None, data=units), str(source), str(output))


def facade(source: Path, output: Path) -> None:
    document = import_html(str(source), progress=False)
    for unit in document.data.values():
        unit.target = TRANSLATION
    document.target_locale = None
    Vemra(document).output(output)


ROADS: dict[str, Callable[[Path, Path], None]] = {
    "export": export,
    "regen": regen,
    "facade": facade,
}

HOSTILE_PAGES = {
    # CDATA sections: text inside svg and math, a bogus comment elsewhere.
    "svg-cdata": "<svg><![CDATA[</svg>" + LIVE + "]]></svg><p>after</p>",
    "math-cdata": "<p>a</p><math><![CDATA[</math>" + LIVE + "]]></math>",
    "svg-title-cdata": "<svg><title><![CDATA[</title></svg>" + LIVE + "]]></title></svg>",
    "svg-desc-cdata": "<svg><desc><![CDATA[</desc></svg>" + LIVE + "]]></desc></svg>",
    "foreign-object-cdata": (
        "<svg><foreignObject><![CDATA[</foreignObject></svg>" + LIVE + "]]></foreignObject></svg>"
    ),
    "mtext-cdata": "<math><mtext><![CDATA[</mtext></math>" + LIVE + "]]></mtext></math>",
    "annotation-cdata": (
        '<math><annotation-xml encoding="text/html"><![CDATA[</math>'
        + LIVE
        + "]]></annotation-xml></math>"
    ),
    "nested-svg-cdata": "<svg><svg><![CDATA[</svg></svg>" + LIVE + "]]></svg></svg>",
    "upper-case-svg": "<SVG><![CDATA[</SVG>" + LIVE + "]]></SVG>",
    "unclosed-cdata": "<svg><![CDATA[</svg>" + LIVE,
    "cdata-after-svg": "<svg/><![CDATA[</svg>" + LIVE + "]]><p>x</p>",
    "cdata-after-breakout": "<svg><p>x</p><![CDATA[</p>" + LIVE + "]]>",
    "cdata-in-html-in-svg": (
        "<svg><foreignObject><div></svg></div><![CDATA[</foreignObject></svg>"
        + LIVE
        + "]]></foreignObject></svg>"
    ),
    "cdata-after-long-name": (
        "<svg><foreignObject><"
        + "x" * 40
        + "></svg><![CDATA[</foreignObject></svg>"
        + LIVE
        + "]]></foreignObject></svg>"
    ),
    "cdata-after-misnested-end": (
        "<svg><foreignObject><span></svg></span><![CDATA[</foreignObject></svg>"
        + LIVE
        + "]]></foreignObject></svg>"
    ),
    "cdata-after-unclosed-p": (
        "<svg><foreignObject><p>a</foreignObject><![CDATA[</svg>" + LIVE + "]]></svg>"
    ),
    "cdata-in-html": "<p><![CDATA[</p>" + LIVE + "]]></p>",
    "svg-script-cdata": (
        '<svg><script><![CDATA[ if (a < b && c) { x("</script>") } ]]></script></svg><p>after</p>'
    ),
    "svg-style-cdata": "<svg><style><![CDATA[ a > b { } </style> ]]></style></svg><p>z</p>",
    "svg-text-cdata": "<svg><text>a<![CDATA[ b < c & d ]]>e</text></svg><p>q</p>",
    # Comments and bogus comments.
    "comment-bang-end": "<!-- a --!>" + LIVE + "-->",
    "comment-nested-start": "<!-- a <!-- b -->" + LIVE,
    "comment-abrupt": "<!--->" + LIVE + "<!-->" + LIVE,
    "comment-dashes": "<p>a<!-- c -- d -->b<!----!>c</p>",
    "processing-instruction": '<?php echo "' + LIVE + '" ?><p>x</p>',
    "bogus-declaration": "<!x " + LIVE + "><p>x</p>",
    # Script and other raw text.
    "script-escapes": "<script><!--<script></script>" + LIVE + "--></script><p>t</p>",
    "script-end-attributes": '<script>a</script x="' + LIVE + '"><p>t</p>',
    "script-end-in-text": "<p>t</script" + LIVE + "</p>",
    "textarea-comment": "<textarea><!--</textarea>" + LIVE + "--></textarea>",
    "title-comment": "<title><!--</title>" + LIVE + "--></title><p>x</p>",
    "xmp-comment": "<xmp><!--</xmp>" + LIVE + "--></xmp>",
    "noscript-attribute": '<noscript><p title="</noscript>' + LIVE + '"></p></noscript>',
    "plaintext": "<p>a</p><plaintext></plaintext>" + LIVE,
    "noscript-script": '<noscript><script>"</noscript>' + LIVE + '"</script></noscript>',
    # Control characters that are no white space to a browser.
    "vertical-tab-in-tag": "<img\x0bsrc=x\x0bonerror=alert(1)><p>a</p>",
    "vertical-tab-in-attribute": '<p title="a\x0b"\x0bonmouseover=alert(1)>x</p>',
    "nul-in-attribute-name": '<p onclick\x00="alert(1)">x</p>',
    # Unusual end tags.
    "raw-end-vertical-tab": "<script>a</script\x0b>" + LIVE + "</script><p>b</p>",
    "raw-end-self-closing": "<xmp>a</xmp/>" + LIVE + "</xmp>",
    "rcdata-end-nul": "<textarea>a</textarea\x00>" + LIVE + "</textarea>",
    "end-tag-attributes": '<p>a</p x="' + LIVE + '">b',
    "end-tag-space": "<p>a</ p>" + LIVE,
    "end-tag-digit": "<p>a</p></3 " + LIVE + ">",
    "end-tag-self-closing": "<div><p>a</p/></div/><br/>",
    "end-br": "<p>a</br></p>",
    "stray-end-tags": "</div></span><p>a</p></b></td>",
}


@pytest.mark.parametrize("road", sorted(ROADS))
@pytest.mark.parametrize("name", sorted(HOSTILE_PAGES))
def test_the_output_has_nothing_the_source_did_not(name: str, road: str, tmp_path: Path) -> None:
    markup = HOSTILE_PAGES[name]
    source = tmp_path / "page.html"
    source.write_text(markup)
    output = tmp_path / "out.html"
    ROADS[road](source, output)
    written = output.read_text()
    assert added(written, markup) == set(), written


@pytest.mark.parametrize(
    ("markup", "text"),
    [
        ("<svg><text>a<![CDATA[ b < c & d ]]>e</text></svg>", "a b < c & d e"),
        ("<svg><![CDATA[</svg>" + LIVE + "]]></svg>", "</svg>" + LIVE),
        ("<svg><![CDATA[a]]]]><![CDATA[>b]]></svg>", "a]]>b"),
        ("<svg><script><![CDATA[ x(a < b) ]]></script></svg>", " x(a < b) "),
        ('<svg><script><![CDATA[ x("</script>") ]]></script></svg><p>a</p>', ' x("</script>") '),
    ],
)
def test_cdata_in_svg_is_written_as_the_text_it_stands_for(
    markup: str, text: str, tmp_path: Path
) -> None:
    source = tmp_path / "page.html"
    source.write_text(markup)
    output = tmp_path / "out.html"
    export(source, output)
    svg = "{http://www.w3.org/2000/svg}svg"
    for page in (markup, output.read_text()):
        tree: Any = html5lib.parse(page, treebuilder="etree", namespaceHTMLElements=True)
        assert "".join(tree.find(".//" + svg).itertext()) == text


def test_a_unit_in_svg_reads_its_cdata_as_text(tmp_path: Path) -> None:
    source = tmp_path / "page.html"
    source.write_text("<svg><title>a <![CDATA[</title><b>]]> z</title></svg>")
    units = import_html(str(source), progress=False).data
    assert [unit.source for unit in units.values()] == ["a </title><b> z"]


@pytest.mark.parametrize("road", sorted(ROADS))
@pytest.mark.parametrize(
    ("markup", "element"),
    [
        ('<svg><script><a title="</script>"><p class=" onmouseover=alert(1) x">t</p>', "script"),
        ("<svg><style>a</style><style><!--</style>--></style></svg>", "style"),
        ('<svg><title><a title="</title>' + LIVE + '"></a></title></svg>', "title"),
        ("<math><mi><p><svg><textarea><b>x</b></textarea></svg></p></mi></math>", "textarea"),
        ("<svg><script/><p>x</p></script></svg>", "script"),
    ],
)
def test_raw_text_that_a_browser_reads_as_markup_in_svg_is_refused(
    markup: str, element: str, road: str, tmp_path: Path
) -> None:
    source = tmp_path / "page.html"
    source.write_text(markup)
    output = tmp_path / "out.html"
    with pytest.raises(ValueError) as refused:
        ROADS[road](source, output)
    assert str(refused.value) == (
        str(source)
        + ":1: HTML document has markup in a "
        + element
        + " element inside svg or math, which the parser does not read as a browser does"
    )
    assert not output.exists()


@pytest.mark.parametrize("shift", [-12, -9, -5, -1, 0, 3])
def test_cdata_across_the_writers_reads_is_text(shift: int, tmp_path: Path) -> None:
    # The CDATA section starts `shift` bytes from the end of the first mebibyte read.
    head = "<p>a</p><div>"
    filler = "x" * (1048576 + shift - len(head) - len("</div><svg>"))
    markup = head + filler + "</div><svg><![CDATA[</svg>" + LIVE + "]]></svg><p>b</p>"
    source = tmp_path / "page.html"
    source.write_text(markup)
    output = tmp_path / "out.html"
    export(source, output)
    written = output.read_text()
    assert added(written, markup) == set()
    assert "<svg>&lt;/svg&gt;&lt;img src=x onerror=alert(1)&gt;</svg>" in written
