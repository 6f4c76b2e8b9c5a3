"""The native story rewrite against the lxml pass: the same bytes on every story, and the lxml
pass's own result (bytes or error) wherever the native pass leaves a story to it."""

from __future__ import annotations

import io
import json
from collections.abc import Iterator

import pytest
from lxml import etree

from tests.exporters.idml.conftest import PACKAGE_NAMESPACE, character_range, paragraph, story, text
from tests.exporters.idml.test_idml_export import STORIES
from vemra.exporters import idml

BOLD = "CharacterStyle/Bold"
HEAD = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
ROOT = f'<idPkg:Story xmlns:idPkg="{PACKAGE_NAMESPACE}" DOMVersion="8.0">'


def plan(index: int) -> idml._ReplacementPlan:
    """A varied plan per paragraph: lines over breaks, styled texts with and without a plain
    text, markup and non-ASCII characters to escape."""
    kind = index % 4
    if kind == 0:
        return idml._ReplacementPlan(index, f"Zeile {index} & <b>\nzweite\n\ndritte", None, None)
    if kind == 1:
        texts = {"pair0": "fett > mager", BOLD: "B"}
        return idml._ReplacementPlan(index, "whole", texts, f"schlicht {index}\n")
    if kind == 2:
        return idml._ReplacementPlan(index, "tagged", {BOLD: "nur"}, None)
    return idml._ReplacementPlan(index, '\n\nÜberblick – "quoted"\r', None, None)


PLANS = [plan(index) for index in range(40)]
TAGGED = [plan(index + 1) for index in range(10)]


def stored(plans: list[idml._ReplacementPlan]) -> list[tuple[int, str, str | None, str | None]]:
    """The plans as the spool stores them."""
    return [
        (
            item.paragraph_index,
            item.target_text,
            None if item.range_texts is None else json.dumps(item.range_texts),
            item.plain_text,
        )
        for item in plans
    ]


def story_plans(numbering: str) -> Iterator[idml._ReplacementPlan]:
    if numbering == idml._NUMBERED:
        return idml._decoded_plans(iter(stored(PLANS)))
    # The tagged-only paragraphs count from 0 apart from the others.
    rows = stored(TAGGED)
    return idml._decoded_plans(iter([(number, *row[1:]) for number, row in enumerate(rows)]))


def story_rows(numbering: str) -> Iterator[tuple[int, bytes, str | None, bytes | None]]:
    """The rows as the native pass reads them: texts as UTF-8 bytes."""
    return iter(
        [
            (item.paragraph_index, item.target_text.encode(), None, None)
            if item.range_texts is None
            else (
                item.paragraph_index,
                item.target_text.encode(),
                json.dumps(item.range_texts),
                None if item.plain_text is None else item.plain_text.encode(),
            )
            for item in story_plans(numbering)
        ]
    )


def lxml_pass(data: bytes) -> bytes | Exception:
    output = io.BytesIO()
    reader = idml._BoundedReader(io.BytesIO(data), len(data), "s", None)
    writer = idml._BoundedWriter(output, idml._MAX_OUTPUT_STORY_BYTES, "s", None)
    cursor = idml._PlanCursor(story_plans(idml._NUMBERED), story_plans(idml._TAGGED_ONLY))
    try:
        idml._stream_rewrite_story(reader, writer, cursor, None)
    except Exception as error:
        return error
    finally:
        cursor.close()
    return output.getvalue()


def native_pass(data: bytes) -> tuple[bool, bytes]:
    output = io.BytesIO()
    reader = idml._BoundedReader(io.BytesIO(data), len(data), "s", None)
    writer = idml._BoundedWriter(output, idml._MAX_OUTPUT_STORY_BYTES, "s", None)
    numbered = idml._PlanRows(story_rows(idml._NUMBERED))
    tagged = idml._PlanRows(story_rows(idml._TAGGED_ONLY))
    done = idml._native_rewrite_story(reader, writer, numbered, tagged)
    return done, output.getvalue()


def rewrite(data: bytes) -> bytes | Exception:
    output = io.BytesIO()
    try:
        idml._rewrite_story(
            lambda: io.BytesIO(data), output, len(data), "s", story_rows, story_plans, None
        )
    except Exception as error:
        return error
    return output.getvalue()


def same(left: bytes | Exception, right: bytes | Exception) -> bool:
    if isinstance(left, Exception) or isinstance(right, Exception):
        return type(left) is type(right) and str(left) == str(right)
    return left == right


def simple_paragraph(value: str) -> str:
    return paragraph(character_range(text(value)))


BREAKS = paragraph(
    character_range("<Br/>" + text("  ") + "<Br/>" + text("one") + "<Br/><Br/>" + text("two"))
    + character_range(text("x") + "<Br/>", BOLD)
)
NATIVE = {
    **{"idml " + name: story(body) for name, body in STORIES.items()},
    "breaks": story(BREAKS + paragraph(character_range("<Br/><Br/>" + text("t")))),
    "lines without Content": story(paragraph(character_range("<Br/>" + text("a") + "<Br/>x"))),
    "styles": story(
        paragraph(
            character_range(text("a"), BOLD),
            character_range(text(""), BOLD),
            character_range(text("p")),
            character_range(text("q"), "CharacterStyle/$ID/[No character style]"),
            character_range(text("i"), "CharacterStyle/Italic"),
        )
    ),
    "markup and escapes": (
        HEAD.encode()
        + b"<!-- before -->\n<?app before?>\r\n"
        + ROOT.encode()
        + b"\r\n lead &amp; &#x3C; <!-- in root --><?app  data ?>"
        + b'<Story Self="u1" a="t\tab &quot;\r\nx" b=\'&#10;&#9;&lt;\'>'
        + b'<idPkg:Note idPkg:at="1"/>\r'
        + paragraph(
            character_range("<Content>k&#xe9;ep<?ACE 7?>after</Content><Content>\xc2\xa0</Content>")
        ).encode()
        + "<ParagraphStyleRange><CharacterStyleRange><Content>\u00a0\u3000</Content>".encode()
        + b"</CharacterStyleRange></ParagraphStyleRange>"
        + b"t&gt;ail \xe2\x80\x93 \xf0\x9f\x98\x80]]&gt;</Story>\n<!--c-->"
        + b"</idPkg:Story>\n<!-- after -->  <?after x?>\n"
    ),
    "prefixed child": (
        f'<idPkg:Story xmlns:idPkg="{PACKAGE_NAMESPACE}" xmlns:x="urn:x" DOMVersion="8.0">'
        '<x:Story xmlns:y="urn:y" y:a="1" x:b="2">'
        + simple_paragraph("p")
        + "</x:Story><idPkg:Other/></idPkg:Story>"
    ).encode(),
    "tracked changes and white space": story(
        "\n\t"
        + paragraph(
            character_range(
                '<Change ChangeType="InsertedText">' + text("ins") + "</Change>" + text(" x")
            ),
            character_range('<Change ChangeType="DeletedText">' + text("del") + "</Change>", BOLD),
        )
        + "\n\t"
        + simple_paragraph("\u2028 \t")
        + simple_paragraph("\u00a0")
        + simple_paragraph(" \u3000 a")
        + "\n"
    ),
    "escapes in the root's text and tails": b'<r>a&gt;b&#13;c&quot;\xc2\xa0<S/>x&gt;&#13;"</r>',
    "empty root": b"<Root/>",
    "root with text only": b'<?xml version="1.0"?><Root a="1">only &amp; text</Root>',
    "no declaration": ("<Root>" + simple_paragraph("p") + "</Root>").encode(),
}


# Stories the native pass leaves to the lxml pass: its result stands.
LEFT = {
    "CDATA": story(paragraph(character_range("<Content><![CDATA[a<b]]></Content>"))),
    "doctype": b'<?xml version="1.0"?><!DOCTYPE r [<!ENTITY e "x">]><r><a>&e;</a></r>',
    "default namespace": b'<r xmlns="urn:d"><a><ParagraphStyleRange/></a></r>',
    "latin-1": b'<?xml version="1.0" encoding="ISO-8859-1"?><r><a>\xe9</a></r>',
    "undeclared entity": story(simple_paragraph("a &nbsp; b")),
    "undeclared prefix": b"<r><p:a/></r>",
    "raw ]]>": story(simple_paragraph("a ]]> b")),
    "double hyphen": b"<r><!-- a -- b --><a/></r>",
    "unclosed": story(simple_paragraph("a"))[:-20],
    "mismatched": b"<r><a></b></r>",
    "junk after root": b"<r><a/></r>junk",
    "nothing": b"<!-- only a comment -->",
    "control character": story(simple_paragraph("a &#1; b")),
    "invalid UTF-8": story(simple_paragraph("a")).replace(b">a<", b">\xff<"),
    "new Content by a prefixed break": (
        f'<r xmlns:q="urn:q">{paragraph(character_range("<q:Br/>" + text("a") + "<q:Br/>"))}</r>'
    ).encode(),
}


@pytest.mark.parametrize("data", NATIVE.values(), ids=NATIVE.keys())
def test_the_native_pass_writes_what_the_lxml_pass_writes(data: bytes) -> None:
    expected = lxml_pass(data)
    assert isinstance(expected, bytes), expected
    etree.fromstring(expected)
    done, written = native_pass(data)
    assert done
    assert written == expected
    assert rewrite(data) == expected


@pytest.mark.parametrize("data", LEFT.values(), ids=LEFT.keys())
def test_stories_left_to_the_lxml_pass_keep_its_result(data: bytes) -> None:
    done, _written = native_pass(data)
    assert not done
    assert same(rewrite(data), lxml_pass(data))


@pytest.mark.parametrize("cut", [0, 1, 1500, 1999])
def test_a_story_left_late_is_written_once(cut: int) -> None:
    """A story the native pass gives up on after writing some of it (a construct it leaves
    to the lxml pass deep into the story) comes out whole, and once."""
    children = [
        f'<Story Self="u{number}">{simple_paragraph("x" * 1000)}</Story>' for number in range(2000)
    ]
    late = "<Late><![CDATA[c]]></Late>"
    data = (ROOT + "".join(children[:cut]) + late + "".join(children[cut:])).encode()
    data += b"</idPkg:Story>"
    done, written = native_pass(data)
    assert not done
    # Past the first mebibyte, the native pass has handed some of the story on.
    assert bool(written) == (cut >= 1500)
    expected = lxml_pass(data)
    assert isinstance(expected, bytes)
    assert expected.startswith(written)
    assert rewrite(data) == expected
