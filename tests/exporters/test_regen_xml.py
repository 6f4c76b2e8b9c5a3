"""The streaming XML rewrite under the XLIFF and TMX regenerations: untouched files come back
equal in canonical form at any read size, records are rewritten in place, hostile documents are
refused with their messages, and a failed run leaves the output path as it was."""

from __future__ import annotations

import io
import subprocess
import sys
import textwrap
import threading
from collections.abc import Callable
from pathlib import Path
from typing import Any

import pytest
from lxml import etree

from vemra.data.structure import BaseStructure, Data, TargetData
from vemra.exporters import regen
from vemra.exporters.regen import regen_tmx, regen_xliff
from vemra.exporters.regen._xml_rewrite import (
    _iter_direct_children,
    _stream_xml_rewrite,
    _stream_xml_rewrite_stream,
)
from vemra.io.atomic import AsyncExportCancelled

EMPTY = BaseStructure("en", None, {})
XLIFF_NS = "urn:oasis:names:tc:xliff:document:1.2"


def c14n(data: bytes) -> str:
    """The canonical form of a whole document, comments and PIs outside the root included."""
    return str(etree.canonicalize(from_file=io.BytesIO(data), with_comments=True))


def leftovers(directory: Path) -> list[str]:
    return sorted(path.name for path in directory.iterdir() if path.name.endswith(".tmp"))


def big_tmx(units: int) -> bytes:
    """A TMX with text tails, comments and PIs at every level, multi-byte text, a prefixed
    and a redeclared namespace, CDATA and CRLF line ends."""
    head = (
        '\ufeff<?xml version="1.0" encoding="UTF-8"?>\r\n<!-- before -->\r\n'
        '<tmx version="1.4" xmlns:v="urn:vendor"><header srclang="en" datatype="plaintext" '
        'segtype="sentence" adminlang="en" creationtool="t" creationtoolversion="1" o-tmf="t">'
        '<note>head &amp; note</note></header>\r\n<body xmlns:v="urn:vendor">tail text\r\n'
    )
    rows = []
    for i in range(units):
        rows.append(
            f'<tu tuid="u{i}" v:kind="k{i}"><!-- c{i} --><prop type="x-p">p{i}</prop>\n'
            f'  <tuv xml:lang="en"><seg>Source ünït {i} <bpt i="1">&lt;b&gt;</bpt>x'
            f'<ept i="1">&lt;/b&gt;</ept></seg></tuv> between\n'
            f'  <tuv xml:lang="de"><seg xml:space="preserve">Ziel   {i} ß € 😀</seg></tuv>'
            f"<?pi data{i}?></tu> tail {i} ä\r\n<!-- gap {i} --> after gap\n"
            f"<?gap {i}?>"
        )
        if i % 50 == 0:
            rows.append("<v:ext><![CDATA[raw <cdata> & text]]></v:ext>\n")
    tail = "</body>\n</tmx>\n<!-- after -->\n<?after root?>\n"
    return (head + "".join(rows) + tail).encode("utf-8")


def big_xliff(units: int) -> bytes:
    head = (
        '<?xml version="1.0" encoding="UTF-8"?>\n<?xml-stylesheet href="s.xsl"?>\n'
        f'<xliff version="1.2" xmlns="{XLIFF_NS}" xmlns:x="urn:extra">\n'
    )
    rows = []
    for f in range(3):
        rows.append(
            f'<file original="f{f}.txt" source-language="en" target-language="de" '
            f'datatype="plaintext"><header><note>n{f}</note></header><body>\n'
        )
        for i in range(units // 3):
            rows.append(
                f'<group id="g{f}_{i}" xmlns="{XLIFF_NS}"><!-- g -->'
                f'<trans-unit id="t{i}" x:extra="e"><source>Source {i} '
                f'<g id="1">bold ünï</g> <x id="2"/></source> gap '
                f'<target state="translated" xml:lang="de">Ziel {i} <g id="1">fett</g></target>'
                f"<note>n{i} &lt;x&gt;</note><alt-trans><target>alt</target></alt-trans>"
                f"</trans-unit>tail {i}\n<?p {i}?></group>\n"
            )
        rows.append("</body></file>\n")
    return (head + "".join(rows) + "</xliff>\n").encode("utf-8")


# ---------------------------------------------------------------------------------------------
# Untouched regeneration


@pytest.mark.parametrize(
    ("make", "function"), [(big_tmx, regen_tmx), (big_xliff, regen_xliff)], ids=["tmx", "xliff"]
)
def test_untouched_regeneration_keeps_every_character(
    make: Callable[[int], bytes], function: Any, temp_file: Callable[..., Path]
) -> None:
    data = make(4000)
    assert len(data) > 1_000_000
    original = temp_file(data)
    output = original.with_name("out.xml")
    function(EMPTY, original, output)
    written = output.read_bytes()
    assert written.startswith(b"<?xml version='1.0' encoding='UTF-8'?>")
    assert c14n(written) == c14n(data)
    # Comments and PIs after the root come after everything else.
    assert b"<!-- after -->" not in data or written.endswith(b"<!-- after --><?after root?>")
    assert leftovers(original.parent) == []


class Trickle:
    """A binary reader that hands over at most `size` bytes per read."""

    def __init__(self, data: bytes, size: int) -> None:
        self.stream = io.BytesIO(data)
        self.size = size

    def read(self, size: int = -1) -> bytes:
        limit = self.size if size < 0 else min(size, self.size)
        return self.stream.read(limit)


@pytest.mark.parametrize("size", [1, 7, 4096, 32768])
def test_stream_entry_point_at_every_read_size(size: int) -> None:
    data = big_tmx(60 if size < 100 else 4000)
    output = io.BytesIO()
    seen: list[str] = []
    _stream_xml_rewrite_stream(
        Trickle(data, size),
        output,
        record_name="tu",
        rewrite_record=lambda tu: seen.append(tu.get("tuid")),
        cancellation=None,
    )
    assert c14n(output.getvalue()) == c14n(data)
    assert seen[:3] == ["u0", "u1", "u2"]


def test_text_tails_across_read_boundaries_are_kept(temp_file: Callable[..., Path]) -> None:
    # Long tails after every unit: the parser hands them over after the unit's end event.
    rows = "".join(
        f'<tu tuid="{i}"><tuv xml:lang="en"><seg>s</seg></tuv></tu>' + "t" * 997 for i in range(500)
    )
    data = f"<tmx><body>{rows}</body></tmx>".encode()
    original = temp_file(data)
    output = original.with_name("out.tmx")
    regen_tmx(EMPTY, original, output)
    assert c14n(output.read_bytes()) == c14n(data)


# ---------------------------------------------------------------------------------------------
# Engine edge cases


def rewrite(data: bytes, record: str = "r", **keywords: Any) -> bytes:
    output = io.BytesIO()
    keywords.setdefault("rewrite_record", lambda element: None)
    _stream_xml_rewrite_stream(
        io.BytesIO(data), output, record_name=record, cancellation=None, **keywords
    )
    return output.getvalue()


DECLARATION = b"<?xml version='1.0' encoding='UTF-8'?>\n"


@pytest.mark.parametrize(
    ("data", "expected"),
    [
        # A comment between the document type and the root comes first.
        (
            b'<!DOCTYPE doc SYSTEM "d.dtd"><!-- c --><doc/>',
            b'<!-- c --><!DOCTYPE doc SYSTEM "d.dtd">\n<doc></doc>',
        ),
        # Repeated namespace declarations disappear; the XML namespace is never declared.
        (
            b'<a xmlns="urn:a" xmlns:p="urn:p"><b xmlns="urn:a" xml:lang="de" p:x="1"/>'
            b'<p:c xmlns:p="urn:q"/></a>',
            b'<a xmlns="urn:a" xmlns:p="urn:p"><b xml:lang="de" p:x="1"></b>'
            b'<p:c xmlns:p="urn:q"></p:c></a>',
        ),
        # Whitespace-only text is kept; a comment between records comes with its tail.
        (
            b"<a>\n  <r>x</r>\n  <!-- between -->\n  <r/>\n</a>",
            b"<a>\n  <r>x</r>\n  <!-- between -->\n  <r/>\n</a>",
        ),
        # Another encoding and no declaration: UTF-8 out.
        (
            "<?xml version='1.0' encoding='ISO-8859-1'?><a>é</a>".encode("latin-1"),
            "<a>é</a>".encode(),
        ),
        # Internal entities are expanded, inside and outside records.
        (
            b'<!DOCTYPE a [<!ENTITY co "Company">]><a>by &co; Inc<r>&co; x</r> &amp; &co;</a>',
            b"<!DOCTYPE a>\n<a>by Company Inc<r>Company x</r> &amp; Company</a>",
        ),
        # A record in the scope of its ancestors' bindings declares only what it changes, here
        # nothing; empty elements in it are written as two tags, like those outside records.
        (
            b'<w xmlns="urn:w" xmlns:s="urn:s"><d><r xmlns:s="urn:s" s:a="1"><c/><!-- c -->'
            b"<v>x &amp; y</v></r>\n<r/></d></w>",
            b'<w xmlns="urn:w" xmlns:s="urn:s"><d><r s:a="1"><c></c><!-- c -->'
            b"<v>x &amp; y</v></r>\n<r></r></d></w>",
        ),
        # Inside a record a repeated declaration disappears and a changed one stays, for
        # prefixes and for the default namespace (undeclared too); text naming xmlns is text.
        (
            b'<w xmlns:s="urn:s"><r><s:c xmlns:s="urn:s"/><s:c xmlns:s="urn:t"/></r>'
            b"<r>xmlns in text<s:c/></r></w>",
            b'<w xmlns:s="urn:s"><r><s:c></s:c><s:c xmlns:s="urn:t"></s:c></r>'
            b"<r>xmlns in text<s:c></s:c></r></w>",
        ),
        (
            b'<w xmlns="urn:w"><r><c xmlns="urn:v"><d/></c><c xmlns=""/></r><r xmlns="urn:v"/></w>',
            b'<w xmlns="urn:w"><r><c xmlns="urn:v"><d></d></c><c xmlns=""></c></r>'
            b'<r xmlns="urn:v"></r></w>',
        ),
        # A prefix rebound inside, and the outer namespace made the default deeper still: the
        # deepest element keeps its default namespace, outside records and inside one.
        (
            b'<w xmlns:p="urn:w"><m xmlns:p="urn:m"><n xmlns="urn:w"/></m></w>',
            b'<w xmlns:p="urn:w"><m xmlns:p="urn:m"><n xmlns="urn:w"></n></m></w>',
        ),
        (
            b'<w xmlns:p="urn:w"><r><m xmlns:p="urn:m"><n xmlns="urn:w"/></m></r></w>',
            b'<w xmlns:p="urn:w"><r><m xmlns:p="urn:m"><n xmlns="urn:w"></n></m></r></w>',
        ),
        # Two prefixes bound to one namespace both stay: a value may name either.
        (
            b'<a xmlns:a="urn:x" xmlns:b="urn:x" xmlns:i="urn:i"><b:c i:type="a:T"/>'
            b'<r><c xmlns:d="urn:x" xmlns:e="urn:x" i:type="e:T"/></r></a>',
            b'<a xmlns:a="urn:x" xmlns:b="urn:x" xmlns:i="urn:i"><b:c i:type="a:T"></b:c>'
            b'<r><c xmlns:d="urn:x" xmlns:e="urn:x" i:type="e:T"></c></r></a>',
        ),
        # A namespace bound as the default and to a prefix: each name keeps the one it used.
        (
            b'<a xmlns="urn:x" xmlns:p="urn:x"><b p:k="1"/><p:c/></a>',
            b'<a xmlns="urn:x" xmlns:p="urn:x"><b p:k="1"></b><p:c></p:c></a>',
        ),
        # A record that declares bindings of its own is written with the declarations the walk
        # gives it: new ones only, the default first, then by prefix, escaped as attributes.
        (
            b'<w xmlns="urn:w"><r xmlns:z="urn:z" xmlns:a="urn:a" a:k="1"><z:c/></r>'
            b'<r xmlns:s="urn:w" xmlns="urn:w"/></w>',
            b'<w xmlns="urn:w"><r xmlns:a="urn:a" xmlns:z="urn:z" a:k="1"><z:c></z:c></r>'
            b'<r xmlns:s="urn:w"></r></w>',
        ),
        (
            b'<w xmlns:s="urn:s"><r xmlns:s="urn:s" xmlns:t="urn:t%C3%BC"><t:c/></r>'
            b'<r xmlns:e="urn:a&amp;b"><e:c/></r><d xmlns:p="urn:p"><r xmlns="" p:k="1"/></d></w>',
            b'<w xmlns:s="urn:s"><r xmlns:t="urn:t%C3%BC"><t:c></t:c></r>'
            b'<r xmlns:e="urn:a&amp;b"><e:c></e:c></r><d xmlns:p="urn:p"><r xmlns="" p:k="1"></r>'
            b"</d></w>",
        ),
        (
            b'<w xmlns="urn:w"><r xmlns="" xmlns:q="urn:q" q:k="x&amp;&lt;&quot;\xc3\xa9&#10;">'
            b"t &amp; <q:c/><!-- c --></r></w>",
            b'<w xmlns="urn:w"><r xmlns="" xmlns:q="urn:q" q:k="x&amp;&lt;&quot;\xc3\xa9&#10;">'
            b"t &amp; <q:c></q:c><!-- c --></r></w>",
        ),
    ],
    ids=[
        "doctype",
        "namespaces",
        "whitespace",
        "encoding",
        "entities",
        "record-in-scope",
        "record-prefix-changes",
        "record-default-changes",
        "rebound-prefix-then-default",
        "rebound-prefix-then-default-in-record",
        "two-prefixes-one-namespace",
        "default-and-prefix-one-namespace",
        "record-declares-prefixes",
        "record-declares-escaped-and-redundant",
        "record-undeclares-default",
    ],
)
def test_serialisation(data: bytes, expected: bytes) -> None:
    assert rewrite(data) == DECLARATION + expected


def namespace_view(data: bytes) -> list[tuple[str, dict[str | None, str], list[Any]]]:
    """Every element's expanded name, in-scope bindings and attributes, as lxml reads them."""
    root = etree.fromstring(data)
    return [
        (element.tag, element.nsmap, sorted(element.attrib.items()))
        for element in root.iter(etree.Element)
    ]


NAMESPACE_DOCUMENTS = [
    b'<w xmlns:p="urn:w"><m xmlns:p="urn:m"><n xmlns="urn:w"><p:o/><k p:a="1"/></n></m><p:n/></w>',
    b'<w xmlns="urn:w"><m xmlns="urn:m" xmlns:w="urn:w"><n xmlns="urn:w"><w:o/></n>'
    b'<w:n xmlns:w="urn:v" xmlns="urn:v"/></m><n xmlns=""><o/></n></w>',
    b'<w xmlns:a="urn:x" xmlns:b="urn:x" xmlns:i="urn:i" i:type="b:T"><m a:k="1" b:l="2">'
    b'<n xmlns:a="urn:y" a:k="3" b:l="4"><b:o xmlns="urn:x"/></n></m></w>',
    b'<w xmlns="urn:x" xmlns:p="urn:x" xml:lang="de"><m p:k="1"><p:n xmlns:p="urn:q"><o/></p:n>'
    b"</m></w>",
]


@pytest.mark.parametrize("record", ["none", "m", "n", "o"])
@pytest.mark.parametrize("data", NAMESPACE_DOCUMENTS, ids=["rebound", "default", "two", "mixed"])
def test_output_is_namespace_equivalent(data: bytes, record: str) -> None:
    # Whether the elements are met outside records, as a record, or inside one.
    assert namespace_view(rewrite(data, record)) == namespace_view(data)


SHARED_PREFIXES_XLIFF = (
    f'<?xml version="1.0" encoding="UTF-8"?>\n<xliff version="1.2" xmlns="{XLIFF_NS}" '
    'xmlns:a="urn:ext" xmlns:b="urn:ext" xmlns:i="http://www.w3.org/2001/XMLSchema-instance">'
    '<file original="f.txt" source-language="en" target-language="de" datatype="plaintext" '
    'i:type="b:File"><header xmlns:a="urn:other"><a:tool xmlns="urn:ext" a:id="t"/></header>'
    '<body>\n<trans-unit id="u1" a:k="1"><source>Save</source><target>Alt</target>'
    '<b:note xmlns:b="urn:other" i:type="a:Note">n</b:note></trans-unit>\n'
    '<trans-unit id="u2"><source>Open</source></trans-unit>\n</body></file></xliff>\n'
).encode()


def test_xliff_with_shared_and_rebound_prefixes(temp_file: Callable[..., Path]) -> None:
    from translate.storage import xliff as ttk_xliff

    from vemra.importers import import_xliff

    original = temp_file(SHARED_PREFIXES_XLIFF, suffix=".xlf")
    document = import_xliff(str(original), progress=False)
    for unit in document.data.values():
        if unit.source == "Save":
            for target in unit.targets.values():
                target.text = "Sichern"
            unit.target = "Sichern"
    output = original.with_name("out.xlf")
    regen_xliff(document, original, output)
    written = output.read_bytes()
    assert namespace_view(written) == namespace_view(SHARED_PREFIXES_XLIFF)
    # The prefixed values still name the namespaces they named.
    root = etree.fromstring(written)
    file_element = root[0]
    prefix, _, local = file_element.get(
        "{http://www.w3.org/2001/XMLSchema-instance}type"
    ).partition(":")
    assert (file_element.nsmap[prefix], local) == ("urn:ext", "File")
    store = ttk_xliff.xlifffile.parsefile(str(output))
    assert {unit.source: unit.target for unit in store.units} == {"Save": "Sichern", "Open": None}


def test_records_are_found_by_local_name_and_rewritten_once() -> None:
    calls: list[str] = []

    def record(element: Any) -> None:
        calls.append(element.tag)
        element.set("done", "1")
        element.text = "new <&>"

    data = b'<a xmlns:n="urn:n"><r><r>inner</r></r><n:r/></a>'
    out = rewrite(data, rewrite_record=record)
    assert calls == ["r", "{urn:n}r"]
    assert out == DECLARATION + (
        b'<a xmlns:n="urn:n"><r done="1">new &lt;&amp;&gt;<r>inner</r></r>'
        b'<n:r done="1">new &lt;&amp;&gt;</n:r></a>'
    )


def test_callbacks_outside_records() -> None:
    started: list[str] = []
    ended: list[str] = []

    def start(element: Any) -> None:
        started.append(element.tag)
        element.set("seen", "yes")

    out = rewrite(
        b"<a><b><r><c/></r></b></a>",
        on_start=start,
        on_end=lambda element: ended.append(element.tag),
    )
    assert started == ["a", "b"] and ended == ["b", "a"]
    assert out == DECLARATION + b'<a seen="yes"><b seen="yes"><r><c/></r></b></a>'


def test_iter_direct_children_passes_over_comments() -> None:
    parent = etree.fromstring(b"<p><!-- c --><tuv n='1'/><x/><v:tuv xmlns:v='urn:v' n='2'/></p>")
    assert [child.get("n") for child in _iter_direct_children(parent, "tuv")] == ["1", "2"]
    with pytest.raises(TypeError, match="str object expected; got int"):
        next(_iter_direct_children(parent, 5))  # type: ignore[arg-type]


def nodes(count: int) -> bytes:
    """A document whose one record holds `count` nodes, the record included."""
    return b"<a><r>" + b"<x/>" * (count - 2) + b"<!--c--></r></a>"


@pytest.mark.parametrize(
    ("setting", "value", "data", "message"),
    [
        (None, None, nodes(250001), "XML record has more than 250000 elements"),
        ("_MAX_XML_RECORD_ELEMENTS", 5, nodes(6), "XML record has more than 5 elements"),
        # Attributes (names and values), texts and tails all count.
        (
            "_MAX_XML_RECORD_CHARACTERS",
            14,
            b'<a><r k="vv">abc<x/>defgh<!--ij-->kl</r></a>',
            "XML record exceeds its regeneration text limit",
        ),
        (
            "_MAX_XML_EPILOG_BYTES",
            23,
            b"<a/><!--0123456789--><?p x?>",
            "XML epilog exceeds its regeneration size limit",
        ),
        (None, None, b"<r>only a record</r>", "XML document does not contain a root element"),
    ],
    ids=["nodes", "nodes-assigned", "characters", "epilog", "root-record"],
)
def test_limits_and_structure_refused(
    setting: str | None,
    value: int | None,
    data: bytes,
    message: str,
    temp_file: Callable[..., Path],
    monkeypatch: pytest.MonkeyPatch,
) -> None:
    if setting is not None:
        monkeypatch.setattr(regen, setting, value)
    original = temp_file(data)
    target = original.with_name("target.xml")
    target.write_bytes(b"old")
    with pytest.raises(ValueError) as raised:
        _stream_xml_rewrite(original, target, record_name="r", rewrite_record=lambda element: None)
    assert str(raised.value) == message
    assert target.read_bytes() == b"old"
    assert leftovers(original.parent) == []


@pytest.mark.parametrize(
    ("setting", "value", "data"),
    [
        (None, None, nodes(250000)),
        ("_MAX_XML_RECORD_ELEMENTS", 5, nodes(5)),
        ("_MAX_XML_RECORD_CHARACTERS", 15, b'<a><r k="vv">abc<x/>defgh<!--ij-->kl</r></a>'),
        ("_MAX_XML_EPILOG_BYTES", 24, b"<a/><!--0123456789--><?p x?>"),
    ],
    ids=["nodes", "nodes-assigned", "characters", "epilog"],
)
def test_limits_pass_at_their_value(
    setting: str | None, value: int | None, data: bytes, monkeypatch: pytest.MonkeyPatch
) -> None:
    if setting is not None:
        monkeypatch.setattr(regen, setting, value)
    assert c14n(rewrite(data)) == c14n(data)


@pytest.mark.parametrize(
    "data",
    [
        b"<a><b>unclosed",
        b"<a><r>half a record",
        b"",
        b'<!DOCTYPE a [<!ENTITY ext SYSTEM "file:///etc/passwd">]><a>&ext;</a>',
        b"<a>&undeclared;</a>",
        # Exponential entity expansion stops at the parser's amplification limit.
        b'<!DOCTYPE a [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">'
        b'<!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;"><!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;">'
        b'<!ENTITY e "&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;"><!ENTITY f "&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;">'
        b'<!ENTITY g "&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;">]><a>&g;</a>',
    ],
    ids=["truncated", "truncated-record", "empty", "external-entity", "undeclared", "expansion"],
)
@pytest.mark.parametrize("function", [regen_tmx, regen_xliff])
def test_malformed_input_refused(
    data: bytes, function: Any, temp_file: Callable[..., Path]
) -> None:
    original = temp_file(data)
    target = original.with_name("target.xml")
    target.write_bytes(b"old")
    with pytest.raises((etree.XMLSyntaxError, ValueError)):
        function(EMPTY, original, target)
    assert target.read_bytes() == b"old"
    assert leftovers(original.parent) == []


def test_missing_original_creates_nothing(tmp_path: Path) -> None:
    with pytest.raises(FileNotFoundError):
        regen_tmx(EMPTY, tmp_path / "missing.tmx", tmp_path / "out.tmx")
    assert list(tmp_path.iterdir()) == []


def test_cancellation_at_the_next_event(temp_file: Callable[..., Path]) -> None:
    original = temp_file(b"<a><r/><r/><r/></a>")
    target = original.with_name("target.xml")
    token = threading.Event()
    seen: list[int] = []

    def record(element: Any) -> None:
        seen.append(1)
        token.set()

    with pytest.raises(AsyncExportCancelled):
        _stream_xml_rewrite(
            original, target, record_name="r", rewrite_record=record, cancellation=token
        )
    assert seen == [1]
    assert not target.exists() and leftovers(original.parent) == []


def test_same_file_as_original_and_output(temp_file: Callable[..., Path]) -> None:
    data = b'<tmx><body><tu tuid="a"><tuv xml:lang="en"><seg>a</seg></tuv><tuv xml:lang="de"><seg>x</seg></tuv></tu></body></tmx>'
    original = temp_file(data)
    document = BaseStructure("en", None, {"a": Data("a", targets={"de": TargetData("A")})})
    regen_tmx(document, str(original), original)
    assert b"<seg>A</seg>" in original.read_bytes()
    assert leftovers(original.parent) == []


# ---------------------------------------------------------------------------------------------
# Bounded memory

# A child interpreter writes a large file, caps its address space a little above what it uses
# then, and regenerates the file from a one-pass document: a rewrite that kept the parsed tree
# (as a whole-document parse does, the control) would run out of room.
CAPPED_REGEN = textwrap.dedent(
    """
    import resource, sys
    from lxml import etree
    from vemra.data.structure import Data, StreamingStructure, TargetData
    from vemra.exporters.regen import regen_tmx, regen_xliff

    kind, path, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    ns = "urn:oasis:names:tc:xliff:document:1.2"
    with open(path, "w", encoding="utf-8") as out:
        if kind == "xliff":
            out.write('<xliff version="1.2" xmlns="' + ns + '"><file target-language="de"><body>')
        else:
            out.write('<tmx version="1.4"><header srclang="en"/><body>')
        for index in range(count):
            if kind == "xliff":
                out.write('<trans-unit id="u%d"><source>Text %d ü</source></trans-unit>\\n'
                          % (index, index))
            else:
                out.write('<tu tuid="u%d"><tuv xml:lang="en"><seg>Text %d ü</seg></tuv>'
                          '<tuv xml:lang="de"><seg>alt</seg></tuv></tu>\\n' % (index, index))
        out.write("</body></file></xliff>" if kind == "xliff" else "</body></tmx>")
    with open("/proc/self/status") as status:
        size = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize"))
    limit = size + CAP_MIB * 2**20
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    def units():
        for index in range(count):
            yield "u%d" % index, Data("Text %d ü" % index, targets={"de": TargetData("Ziel %d" % index)})

    try:
        if sys.argv[4] == "control":
            held = etree.parse(path)
        else:
            regen = regen_xliff if kind == "xliff" else regen_tmx
            regen(StreamingStructure("en", "de", units()), path, path + ".out")
    except (MemoryError, etree.XMLSyntaxError):
        print("out of memory")
    else:
        print("written")
    """
).replace("CAP_MIB", "64")


@pytest.mark.parametrize(
    ("kind", "count", "run", "outcome"),
    [
        ("tmx", 1_000_000, "control", "out of memory"),
        ("tmx", 1_000_000, "regen", "written"),
        ("xliff", 300_000, "regen", "written"),
    ],
    ids=["whole-tree-fails", "tmx", "xliff"],
)
def test_memory_stays_bounded(
    kind: str, count: int, run: str, outcome: str, tmp_path: Path
) -> None:
    path = tmp_path / ("big." + kind)
    result = subprocess.run(
        [sys.executable, "-c", CAPPED_REGEN, kind, str(path), str(count), run],
        capture_output=True,
        text=True,
        timeout=600,
    )
    assert (result.stdout.strip(), result.returncode) == (outcome, 0), result.stderr
    if run == "regen":
        with open(str(path) + ".out", "rb") as handle:
            handle.seek(-300, 2)
            tail = handle.read()
        last = count - 1
        expected = f"<seg>Ziel {last}</seg>" if kind == "tmx" else f"<target>Ziel {last}</target>"
        assert expected.encode() in tail
        assert leftovers(tmp_path) == []
