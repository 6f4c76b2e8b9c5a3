"""The TMX 1.4 writer: frame and header bytes, one tu per unit, inline segments, the failures
that leave the target as it was, the awaited twin and its cancellation, and the round trip
through the package's own TMX reader (lxml and translate-toolkit judge every file written)."""

from __future__ import annotations

import asyncio
import inspect
import json
import subprocess
import sys
import threading
from collections.abc import Iterator
from pathlib import Path
from typing import Any

import pytest
from lxml import etree
from translate.storage import tmx as ttk_tmx

from vemra.data.structure import (
    AdjacentContext,
    BaseStructure,
    CodePart,
    Comment,
    Data,
    Meta,
    Origin,
    SegmentPart,
    StreamingStructure,
    Tags,
    TargetData,
    TextPart,
    TranslationStatus,
)
from vemra.data.tag_types import TieData, TieType
from vemra.exporters import tmx
from vemra.exporters.tmx import export_tmx, export_tmx_async, export_tmx_from_json
from vemra.importers import import_tmx
from vemra.parsers.interchange import try_native_base_export

DECLARATION = b"<?xml version='1.0' encoding='UTF-8'?>\n"
DEFAULT_HEADER = (
    b'<header creationtool="vemra" creationtoolversion="0.1" segtype="sentence" o-tmf="vemra"'
    b' adminlang="en" srclang="en" datatype="text"/>'
)
OLD = b"the target as it was"


def frame(header: bytes, *units: bytes) -> bytes:
    body = b"".join(b"\n    " + unit for unit in units)
    return (
        DECLARATION
        + b'<tmx version="1.4">\n  '
        + header
        + b"\n  <body>"
        + body
        + b"\n  </body>\n</tmx>\n"
    )


def judged(path: Path) -> bytes:
    """The file's bytes, once lxml and translate-toolkit have both read it."""
    content = path.read_bytes()
    etree.fromstring(content)
    with path.open("rb") as handle:
        ttk_tmx.tmxfile(handle)
    return content


def write(tmp_path: Path, document: Any, **options: Any) -> bytes:
    target = tmp_path / "out.tmx"
    export_tmx(document, target, **options)
    return judged(target)


def doc(*units: tuple[str, Data], target_locale: str | None = None, **header: Any) -> BaseStructure:
    return BaseStructure("en", target_locale, dict(units), **header)


def files(directory: Path) -> list[str]:
    return sorted(path.name for path in directory.iterdir())


def tie(
    code_id: str,
    kind: TieType,
    order: int,
    pair_id: str | None = None,
    name: str | None = None,
    text: str | None = None,
    **attributes: str,
) -> TieData:
    return TieData(
        code_id,
        kind,
        dict(attributes),
        order=order,
        pair_id=pair_id,
        original_name=name,
        original_text=text,
    )


def seg(text: str, parts: list[SegmentPart], tag_map: dict[str, Any]) -> bytes:
    return etree.tostring(tmx._build_seg(text, parts, tag_map))


OPEN, CLOSE, ALONE = TieType.CUSTOM_OPEN, TieType.CUSTOM_CLOSE, TieType.CUSTOM_STANDALONE
A, B, C = TextPart("A"), TextPart("B"), TextPart("C")


# --- Frame and header -----------------------------------------------------------------------


def test_empty_document(tmp_path: Path) -> None:
    assert write(tmp_path, doc()) == (
        DECLARATION
        + b'<tmx version="1.4">\n  '
        + DEFAULT_HEADER
        + b"\n  <body>\n  </body>\n</tmx>\n"
    )


@pytest.mark.parametrize(
    ("extensions", "timestamp", "header"),
    [
        pytest.param(
            {
                "tool_name": "T",
                "tool_version": "9",
                "segmentation": "paragraph",
                "translation_memory_format": "tm",
                "admin_locale": "fr",
                "data_type": "html",
                "other": "ignored",
            },
            "whenever",
            b'<header creationtool="T" creationtoolversion="9" segtype="paragraph" o-tmf="tm"'
            b' adminlang="fr" srclang="en" datatype="html" creationdate="whenever"/>',
            id="every-override",
        ),
        pytest.param(
            {"admin_locale": "", "tool_name": ""},
            "",
            b'<header creationtool="" creationtoolversion="0.1" segtype="sentence" o-tmf="vemra"'
            b' adminlang="" srclang="en" datatype="text"/>',
            id="empty-values-are-taken",
        ),
        pytest.param(
            {"property.domain": "V", "x": "y", "property.": "bare", "property.empty": ""},
            "",
            DEFAULT_HEADER[:-2]
            + b'>\n    <prop type="domain">V</prop>\n    <prop type="">bare</prop>'
            b'\n    <prop type="empty"></prop>\n  </header>',
            id="props-in-dictionary-order",
        ),
    ],
)
def test_header(tmp_path: Path, extensions: dict[str, str], timestamp: str, header: bytes) -> None:
    document = doc(extensions=extensions, export_timestamp=timestamp)
    assert write(tmp_path, document) == frame(header)


def test_header_escaping(tmp_path: Path) -> None:
    document = doc(extensions={"tool_name": 'a"<&>', "property.q": "<&>\"'"})
    assert write(tmp_path, document) == frame(
        b'<header creationtool="a&quot;&lt;&amp;&gt;" creationtoolversion="0.1"'
        b' segtype="sentence" o-tmf="vemra" adminlang="en" srclang="en" datatype="text">'
        b'\n    <prop type="q">&lt;&amp;&gt;"\'</prop>\n  </header>'
    )


# --- Units ----------------------------------------------------------------------------------


def unit_bytes(tmp_path: Path, unit: Data, unit_id: str = "u1", **header: Any) -> bytes:
    """The bytes of the one `tu` the document of `unit` gives."""
    content = write(tmp_path, doc((unit_id, unit), **header))
    start = content.index(b"<tu")
    return content[start : content.index(b"</tu>") + len(b"</tu>")]


def tu(start: bytes, *children: bytes, source: bytes = b"<seg>s</seg>") -> bytes:
    lines = [start, *children, b'<tuv xml:lang="en">', b"  " + source, b"</tuv>"]
    return b"\n      ".join(lines[:1] + lines[1:]) + b"\n    </tu>"


@pytest.mark.parametrize(
    ("unit", "start"),
    [
        (Data("s"), b'<tu tuid="u1">'),
        (Data("s", extensions={"unit_id": "kept"}), b'<tu tuid="kept">'),
        (Data("s", extensions={"unit_id": ""}), b"<tu>"),
        (
            Data(
                "s",
                meta=Meta(
                    usage_count=0,
                    created="yesterday",
                    updated="20260101T000000Z",
                    extensions={"change_id": "bob"},
                ),
                comments=[Comment("", origin=Origin(creator_id="ann"))],
            ),
            b'<tu tuid="u1" creationdate="yesterday" changedate="20260101T000000Z"'
            b' creationid="ann" changeid="bob" usagecount="0">',
        ),
        (
            Data("s", meta=Meta(usage_count=-3, created="", updated="")),
            b'<tu tuid="u1" usagecount="-3">',
        ),
        (Data("s", meta=Meta(extensions={"change_id": None})), b'<tu tuid="u1">'),
        (Data("s", meta=Meta(extensions={"change_id": ""})), b'<tu tuid="u1">'),
    ],
)
def test_tu_attributes(tmp_path: Path, unit: Data, start: bytes) -> None:
    assert unit_bytes(tmp_path, unit) == tu(start)


def prop(kind: str, text: str) -> bytes:
    return f'<prop type="{kind}">{text}</prop>'.encode()


@pytest.mark.parametrize(
    ("unit", "children"),
    [
        (Data("s", status=TranslationStatus.UNKNOWN), []),
        (Data("s", status=TranslationStatus.DRAFT), [prop("x-status", "draft")]),
        (
            Data(
                "s",
                status=TranslationStatus.APPROVED,
                previous_context=AdjacentContext("p", "ps", "pt"),
                next_context=AdjacentContext("n", "ns", "nt"),
                extensions={"property.domain": "d", "property.": "bare", "plain": "no"},
            ),
            [
                prop("x-status", "approved"),
                prop("x-previous-id", "p"),
                prop("x-previous-source-text", "ps"),
                prop("x-previous-target-text", "pt"),
                prop("x-next-id", "n"),
                prop("x-next-source-text", "ns"),
                prop("x-next-target-text", "nt"),
                prop("domain", "d"),
                prop("", "bare"),
            ],
        ),
        (
            Data("s", previous_context=AdjacentContext("", "only source", None)),
            [prop("x-previous-source-text", "only source")],
        ),
        (
            Data(
                "s",
                comments=[
                    Comment("first"),
                    Comment("", origin=Origin(creator_id="", project="P2")),
                    Comment("third", origin=Origin(creator_id="C3", project="P3")),
                ],
                extensions={"property.empty": "", "property.after": "x"},
            ),
            [
                prop("x-project", "P2"),
                prop("after", "x"),
                b"<note>first</note>",
                b"<note>third</note>",
            ],
        ),
    ],
)
def test_properties_and_notes(tmp_path: Path, unit: Data, children: list[bytes]) -> None:
    content = unit_bytes(tmp_path, unit)
    start = b'<tu tuid="u1" creationid="C3">' if unit.comments else b'<tu tuid="u1">'
    assert content == tu(start, *children)


def test_escaping_in_units(tmp_path: Path) -> None:
    unit = Data(
        "a < b & c > \"d\" 'e'",
        comments=[Comment("<&>")],
        extensions={"unit_id": 'i"d<', "property.k": "&"},
    )
    assert unit_bytes(tmp_path, unit) == tu(
        b'<tu tuid="i&quot;d&lt;">',
        b'<prop type="k">&amp;</prop>',
        b"<note>&lt;&amp;&gt;</note>",
        source=b"<seg>a &lt; b &amp; c &gt; \"d\" 'e'</seg>",
    )


def tuv(lang: str, inner: str) -> bytes:
    return f'<tuv xml:lang="{lang}">\n        <seg>{inner}</seg>\n      </tuv>'.encode()


TARGET_TAGS = Tags(
    target_tag_map={"c0": tie("c0", ALONE, 0)},
    target_parts=[TextPart("T"), CodePart("c0")],
)


@pytest.mark.parametrize(
    ("target_locale", "unit", "languages"),
    [
        (None, Data("s", target="legacy"), [("en", "s")]),
        ("de", Data("s", target=None), [("en", "s")]),
        ("de", Data("s", target=""), [("en", "s"), ("de", "")]),
        (
            "de",
            Data(
                "s",
                target="legacy",
                targets={
                    "fr": TargetData(None),
                    "de": TargetData("again"),
                    "it": TargetData(""),
                },
            ),
            [("en", "s"), ("de", "legacy"), ("de", "again"), ("it", "")],
        ),
        # A per-locale target never borrows the unit's target-side tags.
        (
            None,
            Data("s", targets={"de": TargetData("T")}, tags=TARGET_TAGS),
            [("en", "s"), ("de", "T")],
        ),
    ],
)
def test_tuv_per_language(
    tmp_path: Path, target_locale: str | None, unit: Data, languages: list[tuple[str, str]]
) -> None:
    content = unit_bytes(tmp_path, unit, target_locale=target_locale)
    expected = b'<tu tuid="u1">' + b"".join(b"\n      " + tuv(*pair) for pair in languages)
    assert content == expected + b"\n    </tu>"


def test_one_property_and_one_target_take_eight_lines(tmp_path: Path) -> None:
    unit = Data("Hello", target="Hallo", status=TranslationStatus.TRANSLATED)
    content = unit_bytes(tmp_path, unit, target_locale="de")
    assert content.split(b"\n") == [
        b'<tu tuid="u1">',
        b'      <prop type="x-status">translated</prop>',
        b'      <tuv xml:lang="en">',
        b"        <seg>Hello</seg>",
        b"      </tuv>",
        b'      <tuv xml:lang="de">',
        b"        <seg>Hallo</seg>",
        b"      </tuv>",
        b"    </tu>",
    ]


RICH_UNIT = Data(
    "A B",
    target="legacy",
    targets={"fr": TargetData("F")},
    tags=Tags(
        source_tag_map={"c0": tie("c0", ALONE, 0)},
        source_parts=[TextPart("A"), CodePart("c0"), TextPart(" B")],
    ),
    status=TranslationStatus.REVIEWED,
    meta=Meta(usage_count=2, created="c"),
    comments=[Comment("n", origin=Origin(system="S"))],
    next_context=AdjacentContext("n1"),
    extensions={"property.k": "v"},
)


def test_element_form_matches_the_streaming_form(tmp_path: Path) -> None:
    document = doc(("u1", RICH_UNIT), target_locale="de")
    written = etree.fromstring(write(tmp_path, document)).find("body/tu")
    assert written is not None
    built = tmx._build_tu("u1", RICH_UNIT, document)
    # Only the layout goes: no text of this unit is blank.
    for element in written.iter():
        if element.text is not None and element.text.strip() == "":
            element.text = None
        if element.tail is not None and element.tail.strip() == "":
            element.tail = None
    assert etree.tostring(built) == etree.tostring(written)
    assert [child.tag for child in built] == ["prop"] * 4 + ["note"] + ["tuv"] * 3
    blanks = [v for e in built.iter() for v in (e.text, e.tail) if v is not None and not v.strip()]
    assert blanks == []


def varied_units() -> list[tuple[str, Data]]:
    """Units whose languages, property types and texts come back in every mix the writer's
    reused elements meet: short, beyond the kept length, with codes, without, empty, and more
    languages and types than it keeps."""
    many = tmx._MAX_KEPT_ELEMENTS + 3
    long = "ä<&>\"'\r\t" * (tmx._MAX_KEPT_TEXT // 8 + 1)
    texts = ["kurz", long, "", "wieder kurz", long + "!"]
    units: list[tuple[str, Data]] = []
    for i in range(3 * many):
        text = texts[i % len(texts)]
        coded = i % 4 == 1
        units.append(
            (
                f"u{i}",
                Data(
                    "A B" if coded else text,
                    target=text[::-1],
                    targets={"de": TargetData(text), f"x-{i % many}": TargetData(str(i))},
                    tags=RICH_UNIT.tags if coded else None,
                    comments=[Comment(text), Comment(str(i))],
                    extensions={"property.k": text, f"property.t{i % many}": str(i) + text},
                    status=list(TranslationStatus)[i % 7],
                ),
            )
        )
    return units


def test_units_written_together_are_the_units_written_alone(tmp_path: Path) -> None:
    units = varied_units()
    content = write(tmp_path, doc(*units, target_locale="fr"))
    alone = [unit_bytes(tmp_path, unit, unit_id, target_locale="fr") for unit_id, unit in units]
    assert content == frame(DEFAULT_HEADER, *alone)


def test_comment_summary_takes_each_field_from_its_first_comment() -> None:
    unit = Data(
        "s",
        comments=[
            Comment("a"),
            Comment("b", origin=Origin(creator_id="", project="P2")),
            Comment("c", origin=Origin(creator_id="C3", project="P3")),
            Comment("d", origin=Origin(system="S4", project="P4", creator_id="C4")),
        ],
    )
    summary = tmx._comment_summary(unit)
    assert (summary.creator_id, summary.project, summary.system) == ("C3", "P2", "S4")
    assert tmx._comment_summary(Data("s")) == tmx._CommentSummary()


class ReturningWriter:
    """A writer whose `write` answers something: lxml's never does."""

    def element(self, tag: str, attrs: dict[str, str] | None = None) -> Any:
        return etree.xmlfile(b"")

    def write(self, value: object) -> int:
        return 1


def test_writer_returning_a_value_is_refused() -> None:
    with pytest.raises(TypeError, match="^None object expected; got int$"):
        tmx._indent(ReturningWriter(), 1)


# --- Segments -------------------------------------------------------------------------------


def pair(
    name: str | None = None, pair_id: str = "P", orders: tuple[int, int] = (0, 1)
) -> dict[str, TieData]:
    return {
        "o": tie("o", TieType.B_OPEN if name is None else OPEN, orders[0], pair_id, name),
        "c": tie("c", TieType.B_CLOSE if name is None else CLOSE, orders[1], pair_id, name),
    }


@pytest.mark.parametrize(
    ("text", "parts", "tag_map", "expected"),
    [
        pytest.param("", [], {}, b"<seg></seg>", id="empty-text"),
        pytest.param("AB", [], pair(), b"<seg>AB</seg>", id="no-parts"),
        pytest.param(
            "ABX", [A, CodePart("o"), B, CodePart("c")], pair(), b"<seg>ABX</seg>", id="stale-parts"
        ),
        pytest.param(
            "ABC",
            [A, CodePart("o"), B, CodePart("c"), C],
            pair(),
            b'<seg>A<bpt i="0" type="b.open">&lt;vemra id="P"&gt;</bpt>B'
            b'<ept i="0">&lt;/vemra&gt;</ept>C</seg>',
            id="synthetic-pair",
        ),
        pytest.param(
            "ABC",
            [A, CodePart("o"), B, CodePart("c"), C],
            pair("hi"),
            b"<seg>A<hi>B</hi>C</seg>",
            id="container",
        ),
        pytest.param(
            "AB",
            [A, CodePart("missing"), B],
            {},
            b"<seg>AB</seg>",
            id="missing-ref-with-empty-map",
        ),
        pytest.param(
            "AB",
            [A, CodePart("missing"), CodePart("x"), B],
            {"x": tie("x", TieType.BR, 4), "none": None},
            b'<seg>A<ph x="4" type="br.standalone">&lt;vemra id="x"/&gt;</ph>B</seg>',
            id="missing-ref-skipped",
        ),
        pytest.param(
            "AABB",
            [A, A, CodePart("x"), B, B],
            {"x": tie("x", ALONE, 0, name="hi", text="<i/>", k="v")},
            b'<seg>AA<hi k="v">&lt;i/&gt;</hi>BB</seg>',
            id="standalone-hi-is-a-code",
        ),
        pytest.param(
            "A",
            [A, CodePart("x")],
            {"x": tie("x", ALONE, 3, name="sub", text="<s/>")},
            b'<seg>A<ph x="3" type="custom.standalone">&lt;vemra id="x"/&gt;</ph></seg>',
            id="standalone-sub-is-a-ph",
        ),
        pytest.param(
            "AB",
            [A, CodePart("o"), B, CodePart("c")],
            {
                "o": tie("o", OPEN, 5, "p9", "bpt", "<b>", x="1", i="7"),
                "c": tie("c", CLOSE, 6, "p9", "ept", "</b>", i="7"),
            },
            b'<seg>A<bpt x="1" i="0">&lt;b&gt;</bpt>B<ept i="0">&lt;/b&gt;</ept></seg>',
            id="tmx-codes-renumbered",
        ),
        pytest.param(
            "A",
            [A, CodePart("o")],
            {"o": tie("o", OPEN, 5, "p9", "bpt", "<b>", x="1")},
            b'<seg>A<bpt x="1">&lt;b&gt;</bpt></seg>',
            id="no-i-none-added",
        ),
        pytest.param(
            "A",
            [A, CodePart("p")],
            {"p": tie("p", ALONE, 0, name="ph", k="v")},
            b'<seg>A<ph k="v"/></seg>',
            id="ph-without-text",
        ),
        pytest.param(
            "ABC",
            [CodePart("q1"), A, CodePart("p1"), B, CodePart("p2"), C, CodePart("q2")],
            {
                # The pair Q comes first in the text but last by order.
                "q1": tie("q1", TieType.B_OPEN, 8, "Q"),
                "q2": tie("q2", TieType.B_CLOSE, 9, "Q"),
                "p1": tie("p1", TieType.I_OPEN, 2, "P"),
                "p2": tie("p2", TieType.I_CLOSE, 3, "P"),
            },
            b'<seg><bpt i="1" type="b.open">&lt;vemra id="Q"&gt;</bpt>A'
            b'<bpt i="0" type="i.open">&lt;vemra id="P"&gt;</bpt>B'
            b'<ept i="0">&lt;/vemra&gt;</ept>C<ept i="1">&lt;/vemra&gt;</ept></seg>',
            id="pairs-numbered-by-order",
        ),
        pytest.param(
            "AB",
            [A, CodePart("b1"), B, CodePart("b2")],
            {
                # A container pair and an unreferenced pair take numbers before this one.
                "h": tie("h", OPEN, 0, "H", "hi"),
                "u": tie("u", OPEN, 1, "U"),
                "b1": tie("b1", TieType.B_OPEN, 2, "B"),
                "b2": tie("b2", TieType.B_CLOSE, 3, "B"),
            },
            b'<seg>A<bpt i="2" type="b.open">&lt;vemra id="B"&gt;</bpt>B'
            b'<ept i="2">&lt;/vemra&gt;</ept></seg>',
            id="every-pair-takes-a-number",
        ),
        pytest.param(
            "ABC",
            [A, CodePart("o"), B, CodePart("x"), CodePart("c"), C],
            {
                # Both halves carry the id "k", under other keys of the map.
                "o": tie("k", OPEN, 0, "", "sub", None, type="t"),
                "x": tie("x", ALONE, 1, name="ph", text="{0}"),
                "c": tie("k", CLOSE, 2, "", "sub"),
            },
            b'<seg>A<sub type="t">B<ph>{0}</ph></sub>C</seg>',
            id="empty-pair-id-pairs-by-id",
        ),
        pytest.param(
            "ABC",
            [CodePart("o1"), A, CodePart("o2"), B, CodePart("c2"), CodePart("c1"), C],
            {
                "o1": tie("o1", OPEN, 0, "P", "hi"),
                "o2": tie("o2", OPEN, 1, "Q", "sub"),
                "c2": tie("c2", CLOSE, 2, "Q", "sub"),
                "c1": tie("c1", CLOSE, 3, "P", "hi"),
            },
            b"<seg><hi>A<sub>B</sub></hi>C</seg>",
            id="nested-containers",
        ),
        pytest.param(
            "{0}",
            [CodePart("x")],
            {"x": tie("x", ALONE, 0, **{"vemra.placeholder.token": "{0}"})},
            b'<seg><ph x="0" type="custom.standalone">&lt;vemra id="x"/&gt;</ph></seg>',
            id="placeholder-token-spells-the-text",
        ),
    ],
)
def test_seg(text: str, parts: list[SegmentPart], tag_map: dict[str, Any], expected: bytes) -> None:
    assert seg(text, parts, tag_map) == expected


@pytest.mark.parametrize(
    ("parts", "tag_map", "message"),
    [
        (
            [CodePart("o"), A],
            {"o": tie("o", OPEN, 0, "P1", "hi")},
            "TMX inline pair 'P1' is not closed",
        ),
        (
            [CodePart("p"), CodePart("q"), A, CodePart("pc"), CodePart("qc")],
            {
                "p": tie("p", OPEN, 0, "P", "hi"),
                "q": tie("q", OPEN, 1, "Q", "hi"),
                "pc": tie("pc", CLOSE, 2, "P", "hi"),
                "qc": tie("qc", CLOSE, 3, "Q", "hi"),
            },
            "TMX inline pair 'P' is not properly nested",
        ),
        (
            [A, CodePart("c")],
            {"c": tie("c", CLOSE, 0, "it's", "sub")},
            'TMX inline pair "it\'s" is not properly nested',
        ),
        (
            [CodePart("p"), CodePart("q"), A],
            {"p": tie("p", OPEN, 0, "P", "hi"), "q": tie("q", OPEN, 1, "a\\b\n", "sub")},
            "TMX inline pair 'a\\\\b\\n' is not closed",
        ),
    ],
)
def test_nesting_errors(
    parts: list[SegmentPart], tag_map: dict[str, TieData], message: str
) -> None:
    with pytest.raises(ValueError) as info:
        tmx._build_seg("A", parts, tag_map)
    assert str(info.value) == message


# --- Failures leave the target as it was ----------------------------------------------------


def assert_untouched(target: Path, content: bytes | None) -> None:
    if content is None:
        assert not target.exists()
    else:
        assert target.read_bytes() == content
    assert files(target.parent) == ([target.name] if content is not None else [])


WRONG_COMMENTS: Any = ["not a comment"]
WRONG_TARGETS: Any = {"de": "Hallo"}


HEADER_FAILURES = [
    ({"plain": 1}, "str object expected; got int"),
    ({2: "x"}, "str object expected; got int"),
    ({"data_type": None}, "str object expected; got None"),
    ({"tool_name": "ok", "property.k": b"v"}, "str object expected; got bytes"),
]


@pytest.mark.parametrize(("extensions", "message"), HEADER_FAILURES)
def test_bad_header_values(
    tmp_path: Path, counting_source: Any, extensions: dict[Any, Any], message: str
) -> None:
    target = tmp_path / "out.tmx"
    target.write_bytes(OLD)
    source = counting_source([("a", Data("fine"))])
    with pytest.raises(TypeError) as info:
        export_tmx(StreamingStructure("en", None, source, extensions=extensions), target)
    assert str(info.value) == message
    # The prepared items never started, so the caller's source stays the caller's to close.
    assert (source.iterated, source.closes) == (0, 0)
    assert_untouched(target, OLD)


@pytest.mark.parametrize(("extensions", "message"), HEADER_FAILURES)
def test_driver_closes_its_items_on_a_bad_header(
    tmp_path: Path, counting_source: Any, extensions: dict[Any, Any], message: str
) -> None:
    source = counting_source([("a", Data("fine"))])
    document = StreamingStructure("en", None, source, extensions=extensions)
    with pytest.raises(TypeError, match="^" + message + "$"):
        tmx._export_tmx(document, tmp_path / "out.tmx", None)
    assert (source.reads, source.closes) == (0, 1)
    assert files(tmp_path) == []


UNIT_FAILURES = [
    (Data("s", extensions={"plain": 1.5}), TypeError, "str object expected; got float"),
    (Data("s", extensions={("k",): "v"}), TypeError, "str object expected; got tuple[str]"),
    (Data("s", extensions={"unit_id": None}), TypeError, "str object expected; got None"),
    (Data("s", extensions={"unit_id": 5}), TypeError, "str object expected; got int"),
    (
        Data("s", meta=Meta(extensions={"change_id": 7})),
        TypeError,
        "str or None object expected; got int",
    ),
    (
        Data("s", comments=WRONG_COMMENTS),
        TypeError,
        "vemra.data.structure.Comment object expected; got str",
    ),
    (Data("s", targets={3: TargetData("x")}), TypeError, "str object expected; got int"),  # type: ignore[dict-item]
    (Data("bad \x01 text"), ValueError, "All strings must be XML compatible"),
    (Data("s", extensions={"property.k": "\x00"}), ValueError, "All strings must be XML"),
    (Data("s", comments=[Comment("\x0b")]), ValueError, "All strings must be XML"),
]
# The projection before the writer reads every target too: only compiled does it check them.
WRONG_TARGET = (
    Data("s", targets=WRONG_TARGETS),
    TypeError,
    "vemra.data.structure.TargetData object expected; got str",
)


@pytest.mark.parametrize(
    ("unit", "error", "message"),
    [*UNIT_FAILURES, pytest.param(*WRONG_TARGET, marks=pytest.mark.compiled)],
)
def test_bad_unit_values(
    tmp_path: Path, counting_source: Any, unit: Data, error: type[Exception], message: str
) -> None:
    target = tmp_path / "out.tmx"
    target.write_bytes(OLD)
    source = counting_source([("a", Data("fine")), ("b", unit), ("c", Data("never"))])
    with pytest.raises(error) as info:
        export_tmx(StreamingStructure("en", None, source), target)
    assert str(info.value).startswith(message)
    assert (source.reads, source.closes) == (2, 1)
    assert_untouched(target, OLD)


@pytest.mark.parametrize(("unit", "error", "message"), [*UNIT_FAILURES, WRONG_TARGET])
def test_driver_refuses_bad_unit_values(
    tmp_path: Path, unit: Data, error: type[Exception], message: str
) -> None:
    target = tmp_path / "out.tmx"
    with pytest.raises(error) as info:
        tmx._export_tmx(doc(("a", Data("fine")), ("b", unit)), target, None)
    assert str(info.value).startswith(message)
    assert_untouched(target, None)


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("item", "got"),
    [
        (["b", Data("2")], "list"),
        (("b",), "tuple[str]"),
        ((2, Data("2")), "tuple[int, vemra.data.structure.Data]"),
        (("b", "2"), "tuple[str, str]"),
    ],
)
def test_bad_item(tmp_path: Path, counting_source: Any, item: object, got: str) -> None:
    target = tmp_path / "out.tmx"
    source = counting_source([("a", Data("1")), item, ("c", Data("3"))])
    with pytest.raises(TypeError) as info:
        export_tmx(StreamingStructure("en", None, source), target)
    assert str(info.value) == "tuple[str, vemra.data.structure.Data] object expected; got " + got
    assert (source.reads, source.closes) == (2, 1)
    assert_untouched(target, None)


@pytest.mark.parametrize(
    ("item", "got"),
    [
        (["b", Data("2")], "list"),
        (("b",), "tuple"),
        ((2, Data("2")), "tuple"),
        (("b", "2"), "tuple"),
        (None, "NoneType"),
    ],
)
def test_driver_refuses_a_bad_item(
    tmp_path: Path, counting_source: Any, item: object, got: str
) -> None:
    target = tmp_path / "out.tmx"
    target.write_bytes(OLD)
    source = counting_source([("a", Data("1")), item, ("c", Data("3"))])
    with pytest.raises(TypeError) as info:
        tmx._export_tmx(StreamingStructure("en", None, source), target, None)
    assert str(info.value) == "tuple[str, vemra.data.structure.Data] object expected; got " + got
    assert (source.reads, source.closes) == (2, 1)
    assert_untouched(target, OLD)


def test_nesting_error_fails_the_export(tmp_path: Path) -> None:
    target = tmp_path / "deep" / "out.tmx"
    unit = Data("A", tags=Tags(source_tag_map=pair("hi"), source_parts=[CodePart("o"), A]))
    with pytest.raises(ValueError, match="^TMX inline pair 'P' is not closed$"):
        export_tmx(doc(("u", unit)), target)
    assert files(target.parent) == []


def test_failing_source_is_closed_once(
    tmp_path: Path, counting_source: Any, source_failure: Any
) -> None:
    target = tmp_path / "out.tmx"
    target.write_bytes(OLD)
    source = counting_source([("a", Data("1")), ("b", Data("2"))], fail_after=1)
    with pytest.raises(source_failure):
        export_tmx(StreamingStructure("en", None, source), target)
    assert source.closes == 1
    assert_untouched(target, OLD)


class FailingClose:
    """An item source whose close fails: that failure is what the caller sees."""

    def __init__(self) -> None:
        self.closes = 0

    def __iter__(self) -> Iterator[tuple[str, Data]]:
        return self

    def __next__(self) -> tuple[str, Data]:
        raise StopIteration

    def close(self) -> None:
        self.closes += 1
        raise OSError("close failed")


def test_close_failure_reaches_the_caller(tmp_path: Path) -> None:
    source = FailingClose()
    target = tmp_path / "out.tmx"
    with pytest.raises(OSError, match="^close failed$"):
        tmx._export_tmx(StreamingStructure("en", None, source), target, None)
    # The file was complete before the source was closed.
    assert source.closes == 1
    assert target.read_bytes() == frame(DEFAULT_HEADER)


def test_driver_iterates_an_in_memory_document(tmp_path: Path) -> None:
    target = tmp_path / "out.tmx"
    tmx._export_tmx(doc(("u1", Data("s"))), target, None)
    assert judged(target) == frame(DEFAULT_HEADER, tu(b'<tu tuid="u1">'))


def test_set_token_is_a_quiet_stop(tmp_path: Path, counting_source: Any) -> None:
    target = tmp_path / "out.tmx"
    target.write_bytes(OLD)
    token = threading.Event()
    token.set()
    source = counting_source([("a", Data("1"))])
    assert tmx._export_tmx(StreamingStructure("en", None, source), target, token) is None
    assert source.closes == 1
    assert_untouched(target, OLD)


# --- The awaited twin -----------------------------------------------------------------------


def test_twin_is_a_coroutine_function() -> None:
    assert inspect.iscoroutinefunction(export_tmx_async)
    assert list(inspect.signature(export_tmx_async).parameters) == [
        "document",
        "filepath",
        "resolve_placeholders",
    ]


async def test_twin_writes_the_same_bytes(tmp_path: Path) -> None:
    document = doc(("u1", RICH_UNIT), ("u2", Data("two")), target_locale="de")
    export_tmx(document, tmp_path / "sync.tmx")
    assert await export_tmx_async(document, tmp_path / "async.tmx") is None
    assert judged(tmp_path / "async.tmx") == (tmp_path / "sync.tmx").read_bytes()


class GatedSource:
    """Yields its units, but stops before unit `gate` until the test releases it."""

    def __init__(self, count: int, gate: int) -> None:
        self.count = count
        self.gate = gate
        self.reads = 0
        self.closes = 0
        self.reached = threading.Event()
        self.release = threading.Event()

    def __iter__(self) -> GatedSource:
        return self

    def __next__(self) -> tuple[str, Data]:
        if self.reads == self.gate:
            self.reached.set()
            self.release.wait()
        if self.reads == self.count:
            raise StopIteration
        self.reads += 1
        return ("u" + str(self.reads), Data("text " + str(self.reads)))

    def close(self) -> None:
        self.closes += 1


@pytest.mark.parametrize("gate", [0, 3], ids=["before-the-first-unit", "while-writing"])
@pytest.mark.parametrize("existing", [None, OLD])
async def test_cancelled_twin_leaves_the_target(
    tmp_path: Path, gate: int, existing: bytes | None
) -> None:
    target = tmp_path / "out.tmx"
    if existing is not None:
        target.write_bytes(existing)
    source = GatedSource(10, gate)
    task = asyncio.ensure_future(export_tmx_async(StreamingStructure("en", None, source), target))
    await asyncio.to_thread(source.reached.wait)
    task.cancel()
    # The worker is held inside the source. One turn of the loop (no time passes) lets the task
    # take the cancellation and set the token before the worker is let go on.
    await asyncio.sleep(0)
    source.release.set()
    with pytest.raises(asyncio.CancelledError):
        await task
    assert task.cancelled()
    assert source.reads == gate + 1 and source.closes == 1
    assert_untouched(target, existing)


async def test_twin_failure_reaches_the_awaiting_caller(tmp_path: Path) -> None:
    document = doc(extensions={"plain": 1})
    with pytest.raises(TypeError, match="^str object expected; got int$"):
        await export_tmx_async(document, tmp_path / "out.tmx")
    assert files(tmp_path) == []


# --- Conversion from whole-document JSON ----------------------------------------------------


def write_json(path: Path, data: dict[str, Any], **header: Any) -> Path:
    document = {
        "source_locale": "en",
        "target_locale": "de",
        "target_locales": ["de"],
        "export_timestamp": "2026-01-02T03:04:05Z",
        "extensions": {"tool_name": "json-tool", "property.domain": "web"},
        **header,
        "data": data,
    }
    path.write_text(json.dumps(document), encoding="utf-8")
    return path


def test_from_json_with_no_units(tmp_path: Path) -> None:
    source = write_json(tmp_path / "in.json", {})
    export_tmx_from_json(source, tmp_path / "out.tmx")
    assert judged(tmp_path / "out.tmx") == frame(
        b'<header creationtool="json-tool" creationtoolversion="0.1" segtype="sentence"'
        b' o-tmf="vemra" adminlang="en" srclang="en" datatype="text"'
        b' creationdate="2026-01-02T03:04:05Z">\n    <prop type="domain">web</prop>\n  </header>'
    )


def test_from_json_units(tmp_path: Path) -> None:
    source = write_json(tmp_path / "in.json", {"j1": {"source": "Hello", "target": "Hallo"}})
    export_tmx_from_json(source, tmp_path / "out.tmx")
    document = import_tmx(str(tmp_path / "out.tmx"), progress=False)
    assert [(key, unit.source, unit.targets["de"].text) for key, unit in document.data.items()] == [
        ("j1", "Hello", "Hallo")
    ]


def test_from_json_bad_unit_leaves_the_target(tmp_path: Path) -> None:
    source = write_json(tmp_path / "in.json", {"j1": {"source": "Hello"}, "j2": {"target": "x"}})
    target = tmp_path / "out" / "out.tmx"
    target.parent.mkdir()
    target.write_bytes(OLD)
    # The second unit lacks its source: the reader's own error, in the middle of the export.
    with pytest.raises(KeyError, match="^'source'$"):
        export_tmx_from_json(source, target)
    assert_untouched(target, OLD)


# --- Round trips through the package's TMX reader -------------------------------------------

READ_BACK_TMX = (
    '<?xml version="1.0" encoding="UTF-8"?>\n'
    '<tmx version="1.4"><header srclang="en" datatype="plaintext" segtype="sentence"'
    ' adminlang="en" o-tmf="t" creationtool="tests" creationtoolversion="1"/>\n<body>\n'
    '<tu tuid="t1" changedate="20260101T000000Z" usagecount="2">'
    '<prop type="x-status">reviewed</prop><prop type="x-project">P</prop>'
    '<prop type="x-previous-id">t0</prop><prop type="x-next-source-text">Next</prop>'
    '<prop type="domain">web</prop><note>First note</note><note>Second</note>'
    '<tuv xml:lang="en"><seg>Hello %s, <hi x="3">bold</hi> <bpt i="1">&lt;b&gt;</bpt>here'
    '<ept i="1">&lt;/b&gt;</ept><ph x="2">&lt;br/&gt;</ph></seg></tuv>'
    '<tuv xml:lang="de"><seg>Hallo %s, <bpt i="1">&lt;b&gt;</bpt>hier<ept i="1">&lt;/b&gt;</ept>'
    "</seg></tuv></tu>\n"
    '<tu tuid="t2"><prop type="x-status">draft</prop><tuv xml:lang="en"><seg>  two  spaces </seg>'
    '</tuv><tuv xml:lang="de"><seg>x &amp; y</seg></tuv></tu>\n'
    '<tu tuid="t3"><tuv xml:lang="en"><seg>Only source</seg></tuv></tu>\n'
    "</body></tmx>\n"
)


def test_round_trip_through_the_reader(tmp_path: Path, temp_file: Any) -> None:
    source = temp_file(READ_BACK_TMX, "in.tmx")
    first = import_tmx(str(source), progress=False)
    export_tmx(first, tmp_path / "once.tmx")
    judged(tmp_path / "once.tmx")
    second = import_tmx(str(tmp_path / "once.tmx"), progress=False)
    assert list(second.data) == ["t1", "t2", "t3"]
    t1 = second.data["t1"]
    assert (t1.status, [comment.context for comment in t1.comments]) == (
        TranslationStatus.REVIEWED,
        ["First note", "Second"],
    )
    assert t1.previous_context is not None and t1.previous_context.unit_id == "t0"
    assert t1.next_context is not None and t1.next_context.source == "Next"
    assert (t1.meta.updated, t1.meta.usage_count) == ("20260101T000000Z", 2)
    assert second.data["t2"].source == "  two  spaces "
    # The `i` of a paired code is its pair's number in the segment, from 0 by code order: the
    # target's only pair was "1" in the file read, the source's "1" follows the `hi` pair.
    target_tags = t1.targets["de"].tags
    assert target_tags is not None
    paired = [code for code in target_tags.tag_map.values() if code.pair_id is not None]
    assert [code.attributes["i"] for code in paired] == ["0", "0"]
    for code in paired:
        code.attributes["i"] = "1"
    assert second.data == first.data
    # A file of this writer comes back as the same bytes.
    export_tmx(second, tmp_path / "twice.tmx")
    assert (tmp_path / "twice.tmx").read_bytes() == (tmp_path / "once.tmx").read_bytes()


def test_literal_placeholders_when_not_resolved(tmp_path: Path, temp_file: Any) -> None:
    source = temp_file(READ_BACK_TMX, "in.tmx")
    document = import_tmx(str(source), progress=False)
    export_tmx(document, tmp_path / "out.tmx", resolve_placeholders=False)
    tree = etree.fromstring(judged(tmp_path / "out.tmx"))
    first = tree.find("body/tu/tuv/seg")
    # Projected placeholders and codes leave as the literal tokens they were read as.
    assert first is not None and len(first) == 0
    assert first.text == document.data["t1"].source


@pytest.mark.parametrize(
    "unit",
    [
        Data("Hello & <b>", targets={"de": TargetData("Hallo")}),
        Data("Hello", targets={"de": TargetData("Hallo")}, status=TranslationStatus.TRANSLATED),
    ],
)
def test_native_writer_agrees_through_the_reader(tmp_path: Path, unit: Data) -> None:
    # The two writers lay files out differently; only what the reader makes of them is shared.
    document = doc(
        ("a", unit),
        ("b", Data("two")),
        target_locales=("de",),
        extensions={"property.x": "y", "tool_name": "t"},
    )
    native, ours = tmp_path / "native.tmx", tmp_path / "ours.tmx"
    assert try_native_base_export(document, native, "tmx") == 2
    export_tmx(document, ours)
    assert judged(native) != judged(ours)
    read = [import_tmx(str(path), progress=False) for path in (native, ours)]
    assert read[0].data == read[1].data
    assert read[0].extensions == read[1].extensions


# --- Argument checks of the compiled functions ----------------------------------------------

DOCUMENT_TYPE = "union[vemra.data.structure.BaseStructure, vemra.data.structure.StreamingStructure]"


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("document", "options", "message"),
    [
        ({}, {}, DOCUMENT_TYPE + " object expected; got dict"),
        (None, {}, DOCUMENT_TYPE + " object expected; got None"),
        (..., {"resolve_placeholders": 1}, "bool object expected; got int"),
        (..., {"resolve_placeholders": None}, "bool object expected; got None"),
    ],
)
@pytest.mark.parametrize("function", [export_tmx, export_tmx_async])
def test_arguments_checked_at_the_call(
    tmp_path: Path,
    counting_source: Any,
    function: Any,
    document: Any,
    options: dict[str, Any],
    message: str,
) -> None:
    source = counting_source([("a", Data("x"))])
    if document is ...:
        document = StreamingStructure("en", None, source)
    with pytest.raises(TypeError) as info:
        function(document, tmp_path / "out.tmx", **options)
    assert str(info.value) == message
    assert files(tmp_path) == [] and (source.iterated, source.closes) == (0, 0)


@pytest.mark.compiled
def test_helpers_check_their_arguments(tmp_path: Path) -> None:
    streaming = StreamingStructure("en", None, iter(()))
    cases: list[tuple[Any, str]] = [
        (
            lambda: tmx._build_tu("u", Data("s"), streaming),
            "vemra.data.structure.BaseStructure object expected; got vemra.data.structure.StreamingStructure",
        ),
        (lambda: tmx._indent(ReturningWriter(), "1"), "int object expected; got str"),
        (lambda: tmx._iter_items([]), DOCUMENT_TYPE + " object expected; got list"),
        (lambda: tmx._build_header(None), DOCUMENT_TYPE + " object expected; got None"),
        (
            lambda: setattr(tmx._CommentSummary(), "project", 3),
            "str or None object expected; got int",
        ),
        (
            lambda: tmx._build_seg("A", [A, "B"], {}),
            "union[vemra.data.structure.TextPart, vemra.data.structure.CodePart] object expected; got str",
        ),
        (
            lambda: tmx._build_seg("A", [A, CodePart("x")], {"x": "code"}),
            "vemra.data.tag_types.TieData or None object expected; got str",
        ),
    ]
    for call, message in cases:
        with pytest.raises(TypeError) as info:
            call()
        assert str(info.value) == message


def test_unreferenced_code_of_the_wrong_kind() -> None:
    # No part refers to it, yet every code of the map takes part in the pair numbering.
    with pytest.raises(
        TypeError, match="^vemra.data.tag_types.TieData or None object expected; got str$"
    ):
        tmx._build_seg("A", [A], {"x": "code"})


# --- Memory ---------------------------------------------------------------------------------

# Writes UNITS generated units under an address-space limit of 64 MiB above what the child holds
# once the writer is imported; with "keep" the units are also held, as a writer building the
# whole file in memory would.
MEMORY_CHILD = """
import os, resource, sys
from vemra.data.structure import Comment, Data, StreamingStructure, TargetData
from vemra.exporters.tmx import export_tmx

held = []

def units():
    for i in range(int(sys.argv[3])):
        unit = Data(
            "Source text number %d – ✓ " % i * 4,
            targets={"de": TargetData("Zieltext %d – ä " % i * 4)},
            comments=[Comment("note %d" % i)],
            extensions={"property.k": "v" * 200},
        )
        if sys.argv[2] == "keep":
            held.append(unit)
        yield "u%d" % i, unit

size = int(open("/proc/self/statm").read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
limit = size + 64 * 1024 * 1024
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
export_tmx(StreamingStructure("en", None, units()), sys.argv[1])
"""
MEMORY_UNITS = 60_000


@pytest.mark.skipif(not Path("/proc/self/statm").exists(), reason="needs /proc")
@pytest.mark.parametrize("mode", ["stream", "keep"])
def test_memory_is_bounded_by_one_unit(tmp_path: Path, mode: str) -> None:
    target = tmp_path / "out.tmx"
    command = [sys.executable, "-c", MEMORY_CHILD, str(target), mode, str(MEMORY_UNITS)]
    result = subprocess.run(command, capture_output=True, text=True, check=False)
    if mode == "stream":
        assert result.returncode == 0, result.stderr
        # Far more than the limit allows the child to hold at once.
        assert target.stat().st_size > 32 * 1024 * 1024
        assert len(etree.parse(target).findall("body/tu")) == MEMORY_UNITS
    else:
        assert result.returncode != 0 and "MemoryError" in result.stderr
        assert files(tmp_path) == []
