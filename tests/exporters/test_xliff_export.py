"""Writing documents as XLIFF 1.2: the exact bytes, target selection and states, inline codes,
file elements per locale and per resource run, failures that change nothing, the awaited twins
and cancellation, and what lxml, translate-toolkit and our own reader make of the files."""

from __future__ import annotations

import asyncio
import inspect
import io
import json
import subprocess
import sys
import tempfile
import textwrap
import threading
from collections.abc import Iterator
from pathlib import Path
from typing import Any

import pytest
from lxml import etree
from translate.storage import xliff as ttk_xliff

from tests.data.test_target_split import CountdownToken
from tests.exporters.test_csv import (
    FailingClose,
    HeldSource,
    TokenProbe,
    assert_untouched,
    files,
    in_thread,
)
from vemra.data.structure import (
    BaseStructure,
    CodePart,
    Comment,
    Data,
    StreamingStructure,
    Tags,
    TargetData,
    TargetTags,
    TextPart,
    TranslationStatus,
)
from vemra.data.tag_types import TieData, TieType
from vemra.exporters import xliff as xliff_module
from vemra.exporters.xliff import (
    NSMAP,
    XLIFF_NS,
    _build_code,
    _build_segment,
    _export_xliff,
    _export_xliff_single,
    _export_xliff_targets,
    _first_extension,
    _write_segment,
    export_xliff,
    export_xliff_async,
    export_xliff_from_json,
    export_xliff_from_json_async,
    export_xliff_targets,
    export_xliff_targets_async,
)
from vemra.importers import convert_tmx_to_xliff, import_tmx, import_xliff

S = TranslationStatus
WAIT = 10.0
STRUCTURES = "union[vemra.data.structure.BaseStructure, vemra.data.structure.StreamingStructure]"
HEAD = (
    b"<?xml version='1.0' encoding='UTF-8'?>\n"
    b'<xliff xmlns="urn:oasis:names:tc:xliff:document:1.2" version="1.2">'
)
TAIL = b"\n</xliff>\n"


def base(*units: Data, target_locale: str | None = None, **header: Any) -> BaseStructure:
    return BaseStructure(
        source_locale="en",
        target_locale=target_locale,
        data={f"u{index}": unit for index, unit in enumerate(units)},
        **header,
    )


def file_element(attributes: str, *units: str) -> str:
    """A `file` element as the writer lays it out, around trans-units given one line each."""
    body = "".join("\n      " + unit for unit in units)
    return (
        f'\n  <file original="vemra" datatype="plaintext" source-language="en"{attributes}>'
        f"\n    <header/>\n    <body>{body}\n    </body>\n  </file>"
    )


def unit_lines(unit_id: str, *children: str, attributes: str = "") -> str:
    inner = "".join("\n        " + child for child in children)
    return f'<trans-unit id="{unit_id}"{attributes}>{inner}\n      </trans-unit>'


def frame(*elements: str) -> bytes:
    return HEAD + "".join(elements).encode("utf-8") + TAIL


@pytest.fixture
def target(tmp_path: Path) -> Path:
    return tmp_path / "out" / "out.xlf"


@pytest.fixture
def spool_root(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> Path:
    """Where the streaming split makes its directories, to see that none stays behind."""
    root = tmp_path / "spool"
    root.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(root))
    return root


@pytest.fixture
def probe(monkeypatch: pytest.MonkeyPatch) -> TokenProbe:
    return TokenProbe(monkeypatch)


def parse_files(path: Path) -> list[etree._Element]:
    """The file elements of a written file, which lxml must parse."""
    root = etree.parse(str(path)).getroot()
    assert root.tag == "{" + XLIFF_NS + "}xliff"
    return root.findall("{" + XLIFF_NS + "}file")


def unit_ids(element: etree._Element) -> list[str]:
    return [unit.get("id") for unit in element.iter("{" + XLIFF_NS + "}trans-unit")]


# The bytes.

GOLDEN = (
    b"<?xml version='1.0' encoding='UTF-8'?>\n"
    b'<xliff xmlns="urn:oasis:names:tc:xliff:document:1.2" version="1.2">\n'
    b'  <file original="vemra" datatype="plaintext" source-language="en" target-language="de">\n'
    b"    <header/>\n"
    b"    <body>\n"
    b'      <trans-unit id="u0">\n'
    b"        <source>Gr\xc3\xbc&#223;e &lt;b&gt; &amp; \"q\" 'a'</source>\n"
    b'        <target state="translated">Hallo</target>\n'
    b"        <note>first</note>\n"
    b"        <note>third</note>\n"
    b"      </trans-unit>\n"
    b'      <trans-unit id="u1">\n'
    b"        <source></source>\n"
    b"      </trans-unit>\n"
    b"    </body>\n"
    b"  </file>\n"
    b"</xliff>\n"
)


def test_golden_file(target: Path) -> None:
    unit = Data(
        "Grü\u00dfe <b> & \"q\" 'a'",
        targets={"de": TargetData("Hallo", S.TRANSLATED)},
        comments=[Comment("first"), Comment(""), Comment("third")],
    )
    export_xliff(base(unit, Data(""), target_locale="de"), target)
    # lxml writes every character outside ASCII as it is, but for this one check the bytes.
    written = target.read_bytes().replace("ß".encode(), b"&#223;")
    assert written == GOLDEN
    assert files(target.parent) == ["out.xlf"]


FRAME_CASES: list[tuple[str, Any, bytes]] = [
    ("empty-document", base(), frame(file_element(""))),
    ("empty-target-language", base(target_locale=""), frame(file_element(' target-language=""'))),
    (
        "datatype-of-the-first-unit-only",
        base(
            Data("a", extensions={"data_type": ""}),
            Data("b", extensions={"data_type": "html"}),
            target_locale="fr",
        ),
        frame(
            file_element(
                ' target-language="fr"',
                unit_lines("u0", "<source>a</source>"),
                unit_lines("u1", "<source>b</source>"),
            ).replace('datatype="plaintext"', 'datatype=""')
        ),
    ),
    (
        "unit-id-space-and-escaping",
        base(
            Data("x", extensions={"unit_id": "", "space": "preserve"}),
            Data(" a\tb ", extensions={"unit_id": 'k&<"', "space": ""}),
            Data("z", extensions={"space": None}),
            target_locale="fr",
        ),
        frame(
            file_element(
                ' target-language="fr"',
                # An empty one would repeat in every unit without an id: the key stands in.
                unit_lines("u0", "<source>x</source>", attributes=' xml:space="preserve"'),
                # White space a conforming reader would trim or collapse is marked as kept.
                unit_lines(
                    "k&amp;&lt;&quot;",
                    "<source> a\tb </source>",
                    attributes=' xml:space="preserve"',
                ),
                unit_lines("u2", "<source>z</source>"),
            )
        ),
    ),
    ("empty-mapping", {}, HEAD + TAIL),
]


@pytest.mark.parametrize(
    ("name", "document", "expected"), FRAME_CASES, ids=[case[0] for case in FRAME_CASES]
)
def test_frames(name: str, document: Any, expected: bytes, target: Path) -> None:
    if isinstance(document, dict):
        export_xliff_targets(document, target)
    else:
        export_xliff(document, target)
    assert target.read_bytes() == expected
    parse_files(target)


# Target selection and states.

CODE = TieData("t1", TieType.PLACEHOLDER_STANDALONE)
TARGET_TAGS = TargetTags({"t1": CODE}, [TextPart("d"), CodePart("t1")])
UNIT_TAGS = Tags(target_tag_map={"t1": CODE}, target_parts=[TextPart("L"), CodePart("t1")])

SELECTION: list[tuple[str, Data, str | None, str | None]] = [
    (
        "legacy",
        Data("s", target="L", status=S.TRANSLATED),
        "de",
        '<target state="translated">L</target>',
    ),
    (
        "legacy-with-its-tags",
        Data("s", target="L", tags=UNIT_TAGS, status=S.NEW),
        "de",
        '<target state="new">L<x id="t1"/></target>',
    ),
    (
        "selected-locale-wins",
        Data("s", target="L", targets={"fr": TargetData("f"), "de": TargetData("d", S.APPROVED)}),
        "de",
        '<target state="final">d</target>',
    ),
    (
        "selected-without-text",
        Data("s", target="L", targets={"de": TargetData(None, S.APPROVED)}),
        "de",
        None,
    ),
    (
        "selected-unknown-takes-unit-status",
        Data("s", targets={"de": TargetData("d")}, status=S.REVIEWED),
        "de",
        '<target state="needs-review-l10n">d</target>',
    ),
    ("both-unknown", Data("s", targets={"de": TargetData("d")}), "de", "<target>d</target>"),
    (
        "draft",
        Data("s", targets={"de": TargetData("d", S.DRAFT)}),
        "de",
        '<target state="needs-translation">d</target>',
    ),
    (
        "rejected",
        Data("s", targets={"de": TargetData("d", S.REJECTED)}),
        "de",
        '<target state="needs-translation">d</target>',
    ),
    (
        "selected-tags",
        Data("s", target="L", tags=UNIT_TAGS, targets={"de": TargetData("d", tags=TARGET_TAGS)}),
        "de",
        '<target>d<x id="t1"/></target>',
    ),
    (
        "selected-without-tags-drops-the-units",
        Data("s", tags=UNIT_TAGS, targets={"de": TargetData("L")}),
        "de",
        "<target>L</target>",
    ),
    (
        "empty-text",
        Data("s", targets={"de": TargetData("", S.TRANSLATED)}),
        "de",
        '<target state="translated"></target>',
    ),
    (
        "only-entry-of-another-locale",
        Data("s", targets={"fr": TargetData("d", S.APPROVED, TARGET_TAGS)}),
        "de",
        '<target state="final">d<x id="t1"/></target>',
    ),
    (
        "only-entry-without-a-locale",
        Data("s", targets={"fr": TargetData("f")}),
        None,
        "<target>f</target>",
    ),
    (
        "legacy-beats-the-only-entry",
        Data("s", target="L", targets={"fr": TargetData("f")}),
        "de",
        "<target>L</target>",
    ),
    (
        "two-entries-without-a-locale",
        Data("s", targets={"fr": TargetData("f"), "es": TargetData("e")}),
        None,
        None,
    ),
    ("nothing", Data("s", status=S.APPROVED), "de", None),
]


@pytest.mark.parametrize(
    ("name", "unit", "locale", "line"), SELECTION, ids=[case[0] for case in SELECTION]
)
def test_target_selection(
    name: str, unit: Data, locale: str | None, line: str | None, target: Path
) -> None:
    unit.comments = [Comment("n")]
    # Straight to the single-file driver, so that no split chooses a locale first.
    _export_xliff_single(base(unit, target_locale=locale), target, False, None)
    children = ["<source>s</source>"] + ([line] if line is not None else []) + ["<note>n</note>"]
    language = "" if locale is None else f' target-language="{locale}"'
    assert target.read_bytes() == frame(file_element(language, unit_lines("u0", *children)))


# Segments and inline codes.


def tie(
    code_id: str,
    kind: TieType,
    pair_id: str | None = None,
    token: str | None = None,
    text: str | None = "<b>",
) -> TieData:
    attributes = {} if token is None else {"vemra.placeholder.token": token}
    return TieData(
        code_id, kind, attributes, pair_id=pair_id, original_name="b", original_text=text
    )


PAIR = {"o": tie("1", TieType.B_OPEN, "p"), "c": tie("2", TieType.B_CLOSE, "p")}
# Codes that carry no markup of their own.
BARE_PAIR = {
    "o": tie("1", TieType.B_OPEN, "p", text=None),
    "c": tie("2", TieType.B_CLOSE, "p", text=None),
}

SEGMENTS: list[tuple[str, str, list[Any], dict[str, Any], str]] = [
    ("empty-parts", "a < b", [], PAIR, "a &lt; b"),
    ("stale-parts", "other", [TextPart("x "), CodePart("o"), TextPart("y")], PAIR, "other"),
    (
        "text-around-a-code",
        "a b",
        [TextPart("a"), CodePart("o"), TextPart(" b")],
        PAIR,
        'a<bpt id="1" rid="p">&lt;b&gt;</bpt> b',
    ),
    (
        "pair",
        "xy",
        [CodePart("o"), TextPart("xy"), CodePart("c")],
        PAIR,
        '<bpt id="1" rid="p">&lt;b&gt;</bpt>xy<ept id="2" rid="p">&lt;b&gt;</ept>',
    ),
    (
        "pair-without-markup",
        "xy",
        [CodePart("o"), TextPart("xy"), CodePart("c")],
        BARE_PAIR,
        '<bx id="1" rid="p"/>xy<ex id="2" rid="p"/>',
    ),
    (
        "open-without-pair-id",
        "x",
        [CodePart("b"), TextPart("x")],
        {"b": tie("9", TieType.B_OPEN)},
        '<bpt id="9">&lt;b&gt;</bpt>x',
    ),
    (
        "standalone",
        "a",
        [TextPart("a"), CodePart("s")],
        {"s": tie("s&1", TieType.CUSTOM_STANDALONE, "q")},
        'a<ph id="s&amp;1">&lt;b&gt;</ph>',
    ),
    (
        "standalone-without-markup",
        "a",
        [TextPart("a"), CodePart("s")],
        {"s": tie("s&1", TieType.CUSTOM_STANDALONE, "q", text=None)},
        'a<x id="s&amp;1" rid="q"/>',
    ),
    (
        "unpaired-halves",
        "z",
        [CodePart("c"), TextPart("z")],
        PAIR,
        '<ept id="2" rid="p">&lt;b&gt;</ept>z',
    ),
    (
        "missing-ref-writes-nothing",
        "ab",
        [TextPart("a"), CodePart("gone"), CodePart("none"), TextPart("b")],
        {"none": None},
        "ab",
    ),
    (
        "one-code-twice",
        "-",
        [CodePart("o"), TextPart("-"), CodePart("o")],
        PAIR,
        '<bpt id="1" rid="p">&lt;b&gt;</bpt>-<bpt id="1" rid="p">&lt;b&gt;</bpt>',
    ),
    (
        "placeholder-token",
        "Hi {0}!",
        [TextPart("Hi "), CodePart("v"), TextPart("!")],
        {"v": tie("v", TieType.CUSTOM_STANDALONE, token="{0}")},
        'Hi <ph id="v">&lt;b&gt;</ph>!',
    ),
    ("empty", "", [], {}, ""),
]


def write_one_segment(
    name: str, text: str, parts: list[Any], tag_map: dict[str, Any], attributes: Any = None
) -> bytes:
    """A segment written by a real incremental writer under a root in the XLIFF namespace."""
    buffer = io.BytesIO()
    with (
        etree.xmlfile(buffer, encoding="UTF-8") as xf,
        xf.element("{" + XLIFF_NS + "}r", nsmap=NSMAP),
    ):
        _write_segment(xf, name, text, parts, tag_map, attributes)
    return buffer.getvalue()


@pytest.mark.parametrize(
    ("name", "text", "parts", "tag_map", "content"), SEGMENTS, ids=[case[0] for case in SEGMENTS]
)
def test_segments(
    name: str, text: str, parts: list[Any], tag_map: dict[str, Any], content: str
) -> None:
    written = write_one_segment("source", text, parts, tag_map)
    assert written == f'<r xmlns="{XLIFF_NS}"><source>{content}</source></r>'.encode()
    # The detached tree holds the same content, with its codes in the namespace.
    assert tree_of(_build_segment("source", text, parts, tag_map)) == tree_of(
        etree.fromstring(written)[0]
    )


def tree_of(element: etree._Element) -> tuple[Any, ...]:
    children = [(child.tag, dict(child.attrib), child.text, child.tail) for child in element]
    return (element.tag, dict(element.attrib), element.text or "", children)


def test_segment_attributes_and_tree_layout() -> None:
    assert write_one_segment("target", "t", [], {}, {"state": "final"}).endswith(
        b'<target state="final">t</target></r>'
    )
    parts = [
        TextPart("a"),
        TextPart("b"),
        CodePart("o"),
        TextPart("c"),
        TextPart("d"),
        CodePart("c"),
    ]
    built = _build_segment("target", "abcd", parts, PAIR)
    assert built.tag == "{" + XLIFF_NS + "}target" and built.attrib == {}
    assert built.text == "ab" and [child.tail for child in built] == ["cd", None]
    assert [child.tag for child in built] == ["{" + XLIFF_NS + "}bpt", "{" + XLIFF_NS + "}ept"]
    assert (
        etree.tostring(_build_code(PAIR["o"], qualified=False))
        == b'<bpt id="1" rid="p">&lt;b&gt;</bpt>'
    )
    assert etree.tostring(_build_code(BARE_PAIR["o"], qualified=False)) == b'<bx id="1" rid="p"/>'


PART_ERRORS = [
    (
        "str",
        {},
        "union[vemra.data.structure.TextPart, vemra.data.structure.CodePart] object expected; got str",
    ),
    (CodePart("o"), {"o": "code"}, "vemra.data.tag_types.TieData or None object expected; got str"),
]


@pytest.mark.parametrize(("part", "tag_map", "message"), PART_ERRORS)
def test_bad_segment_part(part: Any, tag_map: dict[str, Any], message: str) -> None:
    with pytest.raises(TypeError) as info:
        xliff_module._part_code(part, tag_map)
    assert str(info.value) == message


@pytest.mark.compiled
@pytest.mark.parametrize(("part", "tag_map", "message"), PART_ERRORS)
def test_bad_segment_part_of_a_written_segment(
    part: Any, tag_map: dict[str, Any], message: str
) -> None:
    # Found first by the test whether the parts spell the text, in the same words.
    with pytest.raises(TypeError) as info:
        write_one_segment("source", "a", [part, TextPart("a")], tag_map)
    assert str(info.value) == message


def test_first_extension() -> None:
    units = [
        ("a", Data("1")),
        ("b", Data("2", extensions={"k": None})),
        ("c", Data("3", extensions={"k": ""})),
        ("d", Data("4", extensions={"k": "v"})),
        ("e", Data("5", extensions={"k": "w"})),
    ]
    assert _first_extension(units, "k", "f") == "v"
    assert _first_extension(units[:3], "k", "f") == "f"
    with pytest.raises(TypeError, match="^str or None object expected; got int$"):
        _first_extension([("a", Data("1", extensions={"k": 1}))], "k", "f")


# File elements per locale and per resource run.


def languages(path: Path) -> list[str | None]:
    return [element.get("target-language") for element in parse_files(path)]


def test_file_element_per_locale_of_a_streaming_document(
    target: Path, spool_root: Path, counting_source: Any
) -> None:
    units = [
        ("a", Data("A", targets={"fr": TargetData("Af"), "es": TargetData("Ae", S.APPROVED)})),
        ("b", Data("B", targets={"de": TargetData("Bd")})),
    ]
    source = counting_source(units)
    export_xliff(StreamingStructure("en", None, source, target_locales=("fr", "de")), target)
    elements = parse_files(target)
    assert [element.get("target-language") for element in elements] == ["fr", "de", "es"]
    assert [unit_ids(element) for element in elements] == [["a", "b"]] * 3
    targets = [
        [unit.findtext("{*}target") for unit in element.iter("{*}trans-unit")]
        for element in elements
    ]
    assert targets == [["Af", None], [None, "Bd"], ["Ae", None]]
    assert (source.reads, source.closes) == (2, 1) and list(spool_root.iterdir()) == []


@pytest.mark.parametrize(
    ("document", "expected"),
    [
        (
            base(
                Data("a", targets={"fr": TargetData("f"), "de": TargetData("d")}),
                target_locale="de",
            ),
            ["de"],
        ),
        (base(Data("a", targets={"fr": TargetData("f")})), ["fr"]),
        (base(Data("a"), Data("b"), target_locales=("fr", "fr", "")), ["fr"]),
        (base(Data("a"), Data("b")), [None]),
    ],
    ids=["selected", "one-locale", "repeated-locale", "no-locale"],
)
def test_how_many_file_elements(
    document: BaseStructure, expected: list[str | None], target: Path, spool_root: Path
) -> None:
    export_xliff(document, target)
    assert languages(target) == expected
    assert [unit_ids(element) for element in parse_files(target)] == [list(document.data)] * len(
        expected
    )
    # An in-memory document given straight to the driver is split in memory, the same way.
    in_memory = target.with_name("direct.xlf")
    _export_xliff(document, in_memory, False, None)
    assert in_memory.read_bytes() == target.read_bytes()
    assert list(spool_root.iterdir()) == []


def resource(key: Any) -> Data:
    return Data(str(key), extensions={} if key is ... else {"resource": key})


@pytest.mark.parametrize(
    ("keys", "expected"),
    [
        (["A", "A", "B", "A"], [("A", ["u0", "u1"]), ("B", ["u2"]), ("A", ["u3"])]),
        ([..., "", ""] + [...], [("vemra", ["u0"]), ("vemra", ["u1", "u2"]), ("vemra", ["u3"])]),
        ([..., ..., "vemra"], [("vemra", ["u0", "u1", "u2"])]),
        ([], [("vemra", [])]),
    ],
    ids=["runs", "empty-key-against-absent", "absent-is-vemra", "no-units"],
)
@pytest.mark.parametrize("entry", ["export_xliff", "export_xliff_targets"])
def test_file_element_per_resource_run(
    keys: list[Any], expected: list[tuple[str, list[str]]], entry: str, target: Path
) -> None:
    document = base(*(resource(key) for key in keys), target_locale="de")
    if entry == "export_xliff":
        export_xliff(document, target, group_by_resource=True)
    else:
        export_xliff_targets({"xx": document}, target, group_by_resource=True)
    elements = parse_files(target)
    assert [(element.get("original"), unit_ids(element)) for element in elements] == expected
    assert {element.get("target-language") for element in elements} == {"de"}
    if not keys:
        assert target.read_bytes() == frame(file_element(' target-language="de"'))


def test_resource_groups_of_several_documents(target: Path) -> None:
    documents = {
        "de": base(resource("A"), resource("B"), target_locale="fr"),
        "fr": base(target_locale="fr"),
    }
    export_xliff_targets(documents, target, group_by_resource=True)
    elements = parse_files(target)
    # The keys are never written: every file element takes its document's own target locale.
    assert [
        (element.get("original"), element.get("target-language"), unit_ids(element))
        for element in elements
    ] == [
        ("A", "fr", ["u0"]),
        ("B", "fr", ["u1"]),
        ("vemra", "fr", []),
    ]


def test_targets_of_a_split_document(target: Path) -> None:
    """Our converters hand over the split of an in-memory document."""
    from vemra.data.targets import split_targets

    document = base(Data("a", targets={"de": TargetData("d"), "fr": TargetData("f", S.TRANSLATED)}))
    export_xliff_targets(split_targets(document), target)
    assert languages(target) == ["de", "fr"]
    assert [
        element.findtext("{*}body/{*}trans-unit/{*}target") for element in parse_files(target)
    ] == ["d", "f"]


# Failures change nothing.

OLD = b"<old/>\n"


def locales(count: int) -> dict[str, TargetData]:
    return {f"x{index}": TargetData("t") for index in range(count)}


BAD_UNITS: list[tuple[str, Data, type[Exception], str]] = [
    (
        "unit-id-none",
        Data("s", extensions={"unit_id": None}),
        TypeError,
        "^str object expected; got None$",
    ),
    (
        "unit-id-int",
        Data("s", extensions={"unit_id": 7}),
        TypeError,
        "^str object expected; got int$",
    ),
    (
        "space-int",
        Data("s", extensions={"space": 1}),
        TypeError,
        "^str or None object expected; got int$",
    ),
    (
        "comment",
        Data("s", comments=[Comment("a"), "b"]),
        TypeError,
        "^vemra.data.structure.Comment object expected; got str$",
    ),  # type: ignore[list-item]
    ("control-character", Data("a\x01b"), ValueError, "^All strings must be XML compatible"),
    (
        "control-character-in-a-note",
        Data("s", comments=[Comment("\x0b")]),
        ValueError,
        "^All strings must be XML compatible",
    ),
    ("lone-surrogate", Data("\udc80"), UnicodeEncodeError, "surrogate"),
]


@pytest.mark.parametrize(
    ("name", "unit", "error", "message"), BAD_UNITS, ids=[case[0] for case in BAD_UNITS]
)
@pytest.mark.parametrize("existing", [None, OLD])
def test_bad_unit(
    name: str,
    unit: Data,
    error: type[Exception],
    message: str,
    existing: bytes | None,
    target: Path,
    counting_source: Any,
) -> None:
    target.parent.mkdir()
    if existing is not None:
        target.write_bytes(existing)
    source = counting_source([("a", Data("fine")), ("b", unit), ("c", Data("never"))])
    with pytest.raises(error, match=message):
        export_xliff(StreamingStructure("en", "de", source), target)
    assert (source.reads, source.closes) == (2, 1)
    assert_untouched(target, existing)


BAD_FIRST_UNITS: list[tuple[str, list[Any], str]] = [
    (
        "selected-target",
        [("a", Data("s", targets={"de": "d"}))],
        "^vemra.data.structure.TargetData or None object expected; got str$",
    ),  # type: ignore[dict-item]
    (
        "only-target",
        [("a", Data("s", targets={"fr": ["f"]}))],
        r"^vemra.data.structure.TargetData object expected; got list$",
    ),  # type: ignore[dict-item]
    (
        "data-type",
        [("a", Data("s", extensions={"data_type": 1}))],
        "^str object expected; got int$",
    ),
    (
        "resource-int",
        [("a", Data("s", extensions={"resource": 2}))],
        "^str object expected; got int$",
    ),
    (
        "resource-none",
        [("a", Data("s")), ("b", Data("s", extensions={"resource": None}))],
        "^str object expected; got None$",
    ),
    (
        "item",
        [("a", Data("s")), ("b", "s")],
        r"^tuple\[str, vemra.data.structure.Data\] object expected; got tuple\[str, str\]$",
    ),
]


@pytest.mark.parametrize(
    ("name", "units", "message"), BAD_FIRST_UNITS, ids=[case[0] for case in BAD_FIRST_UNITS]
)
def test_bad_file_element(
    name: str, units: list[Any], message: str, target: Path, counting_source: Any
) -> None:
    target.parent.mkdir()
    target.write_bytes(OLD)
    source = counting_source(units)
    with pytest.raises(TypeError, match=message):
        # Straight to the driver: the preparation would refuse a bad item itself.
        _export_xliff_single(
            StreamingStructure("en", "de", source), target, name.startswith("resource"), None
        )
    assert source.closes == 1
    assert_untouched(target, OLD)


def test_too_many_locales(target: Path, spool_root: Path, counting_source: Any) -> None:
    target.parent.mkdir()
    target.write_bytes(OLD)
    source = counting_source(
        [("a", Data("s", targets=locales(200))), ("b", Data("s", targets=locales(257)))]
    )
    with pytest.raises(ValueError, match="^target split supports at most 256 locales$"):
        export_xliff(StreamingStructure("en", None, source), target)
    assert source.closes == 1 and list(spool_root.iterdir()) == []
    assert_untouched(target, OLD)
    with pytest.raises(ValueError, match="^target split supports at most 256 locales$"):
        _export_xliff(base(Data("s", targets=locales(257))), target, False, None)
    assert_untouched(target, OLD)


@pytest.mark.parametrize(
    ("pair", "got"),
    [
        ((1, ...), "tuple[int, vemra.data.structure.BaseStructure]"),
        (("de", "stream"), "tuple[str, vemra.data.structure.StreamingStructure]"),
        (("de", None), "tuple[str, None]"),
    ],
)
@pytest.mark.parametrize("twin", [False, True])
def test_bad_target_pair(
    pair: tuple[Any, Any], got: str, twin: bool, target: Path, counting_source: Any
) -> None:
    target.parent.mkdir()
    target.write_bytes(OLD)
    source = counting_source([("b", Data("s"))])
    key, document = pair
    if document is ...:
        document = base(Data("s"))
    elif document == "stream":
        document = StreamingStructure("en", "de", source)
    documents = {"ok": base(Data("s")), key: document}
    with pytest.raises(TypeError) as info:
        if twin:
            asyncio.run(export_xliff_targets_async(documents, target))
        else:
            export_xliff_targets(documents, target)
    assert (
        str(info.value)
        == "tuple[str, vemra.data.structure.BaseStructure] object expected; got " + got
    )
    assert source.iterated == 0
    assert_untouched(target, OLD)


def test_driver_refuses_a_bad_pair(target: Path, counting_source: Any) -> None:
    source = counting_source([("a", Data("s"))])
    documents = {"de": StreamingStructure("en", "de", source), "fr": "not a document"}
    with pytest.raises(
        TypeError, match=r"^tuple\[str, union\[.*\]\] object expected; got tuple\[str, str\]$"
    ):
        _export_xliff_targets(documents, target, False, None)
    # The first document was written and its items closed before the bad pair came.
    assert (source.reads, source.closes) == (1, 1)
    assert_untouched(target, None)


def test_each_document_is_closed_before_the_next(target: Path, counting_source: Any) -> None:
    first = counting_source([("a", Data("1"))])
    closed_first: list[int] = []

    def second() -> Iterator[tuple[str, Data]]:
        closed_first.append(first.closes)
        yield ("b", Data("2"))

    documents = {
        "de": StreamingStructure("en", "de", first),
        "fr": StreamingStructure("en", "fr", second()),
    }
    _export_xliff_targets(documents, target, False, None)
    assert closed_first == [1] and first.closes == 1
    assert [unit_ids(element) for element in parse_files(target)] == [["a"], ["b"]]


def test_source_failure_and_close(
    target: Path, counting_source: Any, source_failure: type[Exception]
) -> None:
    source = counting_source([("a", Data("1")), ("b", Data("2"))], fail_after=1)
    with pytest.raises(source_failure):
        export_xliff(StreamingStructure("en", "de", source), target)
    assert source.closes == 1
    assert_untouched(target, None)


def test_close_error_after_the_file_is_in_place(target: Path) -> None:
    # The single-file driver closes its items after the move: the file stays, the error comes.
    with pytest.raises(RuntimeError, match="^close failed$"):
        _export_xliff_single(
            StreamingStructure("en", "de", FailingClose([("a", Data("1"))])), target, False, None
        )
    assert parse_files(target) and files(target.parent) == ["out.xlf"]
    # One file for several documents closes each document's items inside the output.
    other = target.with_name("other.xlf")
    with pytest.raises(RuntimeError, match="^close failed$"):
        _export_xliff_targets(
            {"de": StreamingStructure("en", "de", FailingClose([("a", Data("1"))]))},
            other,
            False,
            None,
        )
    assert_untouched(other, None)


def test_items_without_close_are_left_alone(target: Path) -> None:
    units = iter([("a", Data("1"))])
    _export_xliff_single(
        StreamingStructure("en", None, map(lambda pair: pair, units)), target, False, None
    )
    assert [unit_ids(element) for element in parse_files(target)] == [["a"]]


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("call", "message"),
    [
        (
            lambda target: export_xliff(base(), target, group_by_resource=1),
            "bool object expected; got int",
        ),
        (
            lambda target: export_xliff(base(), target, resolve_placeholders=None),
            "bool object expected; got None",
        ),
        (
            lambda target: export_xliff(["not", "a document"], target),
            STRUCTURES + " object expected; got list",
        ),
        (
            lambda target: export_xliff_async(base(), target, group_by_resource=1),
            "bool object expected; got int",
        ),
        (lambda target: export_xliff_async({}, target), STRUCTURES + " object expected; got dict"),
        (
            lambda target: export_xliff_targets_async({}, target, resolve_placeholders=0),
            "bool object expected; got int",
        ),
        (
            lambda target: export_xliff_targets({}, target, group_by_resource=0),
            "bool object expected; got int",
        ),
        (
            lambda target: export_xliff_from_json_async(target, target, resolve_placeholders=1),
            "bool object expected; got int",
        ),
    ],
)
def test_arguments_checked_at_the_call(call: Any, message: str, target: Path) -> None:
    with pytest.raises(TypeError) as info:
        call(target)
    assert str(info.value) == message
    assert not target.parent.exists()


def test_first_item_of_a_file_element(target: Path, counting_source: Any) -> None:
    source = counting_source([["a", Data("s")]])
    with pytest.raises(TypeError) as info:
        _export_xliff_single(StreamingStructure("en", None, source), target, False, None)
    assert (
        str(info.value) == "tuple[str, vemra.data.structure.Data] or None object expected; got list"
    )
    assert source.closes == 1
    assert_untouched(target, None)


# Cancellation and the awaited twins.


def test_blocking_driver_with_a_set_token(
    target: Path, spool_root: Path, counting_source: Any
) -> None:
    target.parent.mkdir()
    token = threading.Event()
    token.set()
    # The split stops before it starts on the items, which it then leaves to their owner.
    for document, driver, closes in [
        (
            StreamingStructure("en", "de", counting_source([("a", Data("1"))])),
            _export_xliff_single,
            1,
        ),
        (
            StreamingStructure(
                "en", None, counting_source([("a", Data("1", targets={"de": TargetData("d")}))])
            ),
            _export_xliff,
            0,
        ),
    ]:
        assert driver(document, target, False, token) is None
        assert (document.items.reads, document.items.closes) == (0, closes)
        assert_untouched(target, None)
    assert _export_xliff_targets({"de": base(Data("1"))}, target, True, token) is None
    assert_untouched(target, None)
    assert list(spool_root.iterdir()) == []


DRIVERS: dict[str, Any] = {
    "single": lambda document, path, token: _export_xliff_single(document, path, False, token),
    "single-by-resource": lambda document, path, token: _export_xliff_single(
        document, path, True, token
    ),
    "targets-by-resource": lambda document, path, token: _export_xliff_targets(
        {"de": document, "fr": document}, path, True, token
    ),
    "split": lambda document, path, token: _export_xliff(
        StreamingStructure("en", None, document.data.items(), target_locales=("de", "fr")),
        path,
        False,
        token,
    ),
}


@pytest.mark.parametrize("driver", sorted(DRIVERS))
def test_every_check_stops_quietly(driver: str, target: Path, spool_root: Path) -> None:
    document = base(resource("A"), resource("A"), resource("B"), target_locale="de")
    counting = CountdownToken(None)
    DRIVERS[driver](document, target, counting)
    assert parse_files(target)
    target.unlink()
    assert counting.polls >= 8
    for stop_at in range(1, counting.polls + 1):
        assert DRIVERS[driver](document, target, CountdownToken(stop_at)) is None
        assert_untouched(target, None)
        assert list(spool_root.iterdir()) == []


@pytest.mark.parametrize("kind", ["document", "targets", "json"])
async def test_twins_write_the_same_bytes(kind: str, tmp_path: Path, probe: TokenProbe) -> None:
    document = base(
        Data("a", targets={"de": TargetData("d", S.APPROVED)}, comments=[Comment("n")]),
        Data("b", targets={"fr": TargetData("f")}),
    )
    blocking, awaited = tmp_path / "blocking.xlf", tmp_path / "awaited.xlf"
    if kind == "document":
        export_xliff(document, blocking)
        assert await export_xliff_async(document, awaited) is None
    elif kind == "targets":
        from vemra.data.targets import split_targets

        export_xliff_targets(split_targets(document), blocking, group_by_resource=True)
        assert (
            await export_xliff_targets_async(
                split_targets(document), awaited, group_by_resource=True
            )
            is None
        )
    else:
        json_path = tmp_path / "doc.json"
        header = {"source_locale": "en", "target_locale": None, "target_locales": ["de", "fr"]}
        units = {"a": {"source": "a", "comments": [{"context": "n"}]}, "b": {"source": "b"}}
        json_path.write_text(json.dumps(dict(header, data=units)), encoding="utf-8")
        export_xliff_from_json(json_path, blocking)
        assert await export_xliff_from_json_async(json_path, awaited) is None
    assert awaited.read_bytes() == blocking.read_bytes()
    assert languages(awaited) == ["de", "fr"]
    assert not probe.token().is_set()


def test_twins_are_coroutine_functions(target: Path, counting_source: Any) -> None:
    for twin in (export_xliff_async, export_xliff_targets_async, export_xliff_from_json_async):
        assert inspect.iscoroutinefunction(twin)
    source = counting_source([("a", Data("1"))])
    coroutine = export_xliff_async(StreamingStructure("en", None, source), target)
    coroutine.close()
    assert source.iterated == 0 and not target.parent.exists()


PAIRS = [("a", Data("1")), ("b", Data("2")), ("c", Data("3"))]


@pytest.mark.parametrize("hold_at", [0, 1, 3])
@pytest.mark.parametrize("locale", ["de", None])
@pytest.mark.parametrize("existing", [None, OLD])
async def test_cancelled_while_writing(
    hold_at: int,
    locale: str | None,
    existing: bytes | None,
    target: Path,
    probe: TokenProbe,
    spool_root: Path,
) -> None:
    """Held at the read of unit `hold_at` (0: before the first unit; 3: the end of the items)
    until the token is set; without a selected locale the split's spool is what is held."""
    target.parent.mkdir()
    if existing is not None:
        target.write_bytes(existing)
    source = HeldSource(PAIRS, hold_at=hold_at, release=probe.wait_for_token)
    task = asyncio.create_task(export_xliff_async(StreamingStructure("en", locale, source), target))
    assert await in_thread(lambda: source.held.wait(WAIT))
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    assert source.closes == 1
    assert_untouched(target, existing)
    assert list(spool_root.iterdir()) == []


async def test_awaited_failure_reaches_the_caller(target: Path, probe: TokenProbe) -> None:
    with pytest.raises(TypeError, match="^tuple"):
        await export_xliff_targets_async({"de": "x"}, target)
    with pytest.raises(ValueError, match="^All strings must be XML compatible"):
        await export_xliff_async(base(Data("\x00"), target_locale="de"), target)
    assert_untouched(target, None)


# What readers make of the files.


def units_of(document: BaseStructure) -> dict[str, Any]:
    """What an XLIFF file carries of each unit: source and target for the document's locale as
    text runs and code kinds, the target's status, the notes and the preserved space."""
    locale = document.target_locale
    result = {}
    for key, unit in document.data.items():
        tags = unit.tags
        if locale in unit.targets:
            entry = unit.targets[locale]
            text, status = entry.text, entry.status
            parts, codes = (
                (entry.tags.parts, entry.tags.tag_map) if entry.tags is not None else ([], {})
            )
        else:
            text, status = unit.target, unit.status
            parts, codes = (
                (tags.target_parts, tags.target_tag_map) if tags is not None else ([], {})
            )
        source_parts, source_codes = (
            (tags.source_parts, tags.source_tag_map) if tags is not None else ([], {})
        )
        result[key] = (
            shape(unit.source, source_parts, source_codes),
            None if text is None else shape(text, parts, codes),
            None if text is None else status,
            [comment.context for comment in unit.comments],
            unit.extensions.get("space"),
        )
    return result


def shape(text: str, parts: list[Any], codes: dict[str, TieData]) -> list[str]:
    """The text runs, and each code as the kind of its half, or the text alone."""
    if not parts:
        return [text]
    return [
        part.value if isinstance(part, TextPart) else codes[part.ref].type.value.rpartition(".")[2]
        for part in parts
    ]


# Written status and what the reader makes of it: draft and rejected come back as new.
READ_STATUS = {
    S.APPROVED: S.APPROVED,
    S.REVIEWED: S.REVIEWED,
    S.TRANSLATED: S.TRANSLATED,
    S.NEW: S.NEW,
    S.DRAFT: S.NEW,
    S.REJECTED: S.NEW,
    S.UNKNOWN: S.UNKNOWN,
}


PLACEHOLDER_XLIFF = (
    '<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">'
    '<file original="f" source-language="en" target-language="de" datatype="plaintext"><body>'
    '<trans-unit id="p"><source>Hi {0} and %s</source>'
    '<target state="final">Hallo {0} und %s</target></trans-unit></body></file></xliff>'
)


def varied_document(placeholder: Data) -> BaseStructure:
    """Every status, notes, preserved space, an inline pair and the placeholders of an imported
    unit."""
    pair = {
        "o": TieData("o", TieType.B_OPEN, pair_id="p"),
        "c": TieData("c", TieType.B_CLOSE, pair_id="p"),
    }
    units = []
    for index, status in enumerate(READ_STATUS):
        units.append(
            Data(
                f"Quelle {index} – grüße",
                targets={"de": TargetData(f"Ziel {index} ✓", status)},
                comments=[Comment(f"note {index}")] * (index % 3),
                extensions={"space": "preserve"} if index % 2 else {},
            )
        )
    units.append(
        Data(
            "a bold b",
            tags=Tags(
                source_tag_map=pair,
                source_parts=[
                    TextPart("a "),
                    CodePart("o"),
                    TextPart("bold"),
                    CodePart("c"),
                    TextPart(" b"),
                ],
            ),
            targets={
                "de": TargetData(
                    "x fett y",
                    S.TRANSLATED,
                    TargetTags(
                        pair,
                        [
                            TextPart("x "),
                            CodePart("o"),
                            TextPart("fett"),
                            CodePart("c"),
                            TextPart(" y"),
                        ],
                    ),
                )
            },
        )
    )
    # Without the reader's keys, among them the "unit_id" that would name the trans-unit.
    placeholder.extensions = {}
    units.append(placeholder)
    units.append(Data("  spaced  ", target="", status=S.NEW, extensions={"space": "preserve"}))
    return base(*units, target_locale="de", target_locales=("de",))


@pytest.mark.parametrize("resolve", [True, False])
def test_round_trip_through_the_readers(resolve: bool, target: Path, temp_file: Any) -> None:
    imported = import_xliff(str(temp_file(PLACEHOLDER_XLIFF, "p.xlf")), progress=False)
    document = varied_document(imported.data["p"])
    export_xliff(document, target, resolve_placeholders=resolve)
    parse_files(target)
    read = import_xliff(str(target), progress=False)
    assert read.source_locale == "en" and read.target_locale == "de"
    written = units_of(document)
    expected = {
        key: (*unit[:2], None if unit[2] is None else READ_STATUS[unit[2]], *unit[3:])
        for key, unit in written.items()
    }
    assert units_of(read) == expected
    # translate-toolkit reads the same units.
    assert [unit[0] for unit in ttk_units(target)] == list(written)
    assert ttk_units(target)[:2] == [
        ("u0", "Quelle 0 – grüße", "Ziel 0 ✓", ""),
        ("u1", "Quelle 1 – grüße", "Ziel 1 ✓", "note 1"),
    ]


def ttk_units(path: Path) -> list[tuple[str, str, str, str]]:
    with path.open("rb") as handle:
        store = ttk_xliff.xlifffile(handle)
    # Its ids carry the file's name before a control character.
    return [
        (unit.getid().rpartition("\x04")[2], unit.source, unit.target, unit.getnotes())
        for unit in store.units
    ]


TMX_WITH_CODES = """<?xml version="1.0" encoding="UTF-8"?>
<tmx version="1.4"><header srclang="en" datatype="plaintext" segtype="sentence" adminlang="en" o-tmf="t" creationtool="x" creationtoolversion="1"/>
<body>
<tu tuid="t1"><prop type="x-domain">ui</prop><note>greeting</note>
<tuv xml:lang="en"><seg>Hello <bpt i="1">&lt;b&gt;</bpt>bold<ept i="1">&lt;/b&gt;</ept> <ph x="2">{0}</ph></seg></tuv>
<tuv xml:lang="de"><seg>Hallo <bpt i="1">&lt;b&gt;</bpt>fett<ept i="1">&lt;/b&gt;</ept> <ph x="2">{0}</ph></seg></tuv></tu>
<tu tuid="t2"><note>plain</note><tuv xml:lang="en"><seg>World</seg></tuv><tuv xml:lang="de"><seg>Welt</seg></tuv></tu>
</body></tmx>
"""


def test_tmx_with_codes_converts_to_xliff(temp_file: Any, tmp_path: Path) -> None:
    source = temp_file(TMX_WITH_CODES, "in.tmx")
    out = tmp_path / "out.xlf"
    stats = convert_tmx_to_xliff(str(source), str(out), target_language="de")
    assert (stats.units_read, stats.units_written) == (2, 2)
    # The native converter declines such units: the layout is this writer's.
    assert b'\n  <file original="vemra" datatype="plaintext"' in out.read_bytes()
    assert languages(out) == ["de"]
    read = import_xliff(str(out), progress=False)
    original = import_tmx(str(source), progress=False)
    # The codes keep their kind and place, their TMX markup held by XLIFF's native-code
    # elements. "Hello " ends in a space, which is marked as kept.
    assert units_of(read) == {
        key: (*value[:2], S.UNKNOWN, value[3], "preserve" if key == "t1" else value[4])
        for key, value in units_of(original).items()
    }
    assert [(unit[0], unit[3]) for unit in ttk_units(out)] == [("t1", "greeting"), ("t2", "plain")]


def test_streaming_document_of_many_units(target: Path) -> None:
    def units() -> Iterator[tuple[str, Data]]:
        for index in range(2000):
            yield (f"k{index}", Data(f"s{index}", targets={"de": TargetData(f"t{index}")}))

    export_xliff(StreamingStructure("en", "de", units()), target)
    [element] = parse_files(target)
    assert len(unit_ids(element)) == 2000 and files(target.parent) == ["out.xlf"]


# A child interpreter writes generated units with its address space capped a little above what
# it uses once everything is imported: a writer that held the document would run out of room.
CAPPED_WRITER = textwrap.dedent(
    """
    import resource, sys
    from vemra.data.structure import Data, StreamingStructure, TargetData
    from vemra.exporters.xliff import export_xliff

    with open("/proc/self/status") as status:
        size = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize"))
    limit = size + CAP_MIB * 2**20
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    path, count, locale = sys.argv[1], int(sys.argv[2]), sys.argv[3] or None
    filler = "\u00fc" * 250

    def units():
        for index in range(count):
            text = str(index) + filler
            yield ("u" + str(index), Data(text, targets={"de": TargetData(text)}))

    try:
        if path == "hold":
            held = list(units())
        else:
            export_xliff(StreamingStructure("en", locale, units(), target_locales=("de",)), path)
    except MemoryError:
        print("out of memory")
    else:
        print("written")
    """
).replace("CAP_MIB", "48")


@pytest.mark.parametrize(
    ("where", "count", "locale", "outcome"),
    [
        ("hold", 100_000, "", "out of memory"),
        ("file", 100_000, "de", "written"),
        ("file", 50_000, "", "written"),
    ],
    ids=["holding-the-units-fails", "selected-locale", "through-the-split"],
)
def test_memory_stays_bounded(
    where: str, count: int, locale: str, outcome: str, tmp_path: Path
) -> None:
    path = "hold" if where == "hold" else str(tmp_path / "big.xlf")
    result = subprocess.run(
        [sys.executable, "-c", CAPPED_WRITER, path, str(count), locale],
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert (result.stdout.strip(), result.returncode) == (outcome, 0), result.stderr
    if where == "file":
        with open(path, "rb") as handle:
            handle.seek(-60, 2)
            assert handle.read().endswith(b"</trans-unit>\n    </body>\n  </file>\n</xliff>\n")
        assert files(tmp_path) == ["big.xlf"]
