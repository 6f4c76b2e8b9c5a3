"""The HTML reader against hostile or careless pages: attribute floods, values and comments over
the parser's limit, pages without a charset, truncated pages."""

from __future__ import annotations

import io
import random
import re
import subprocess
import sys
import textwrap
from collections.abc import Callable
from pathlib import Path

import pytest
from lxml import etree

from vemra.importers import import_html
from vemra.parsers.html.extraction import HtmlExtractor
from vemra.parsers.html.markup_scan import HtmlMarkupScan, HtmlSource

LIMIT_MESSAGE = "HTML element has more than 4096 attributes"
VALUE_LIMIT = 10_000_000


class ChunkedReader:
    """A stream that hands out at most `size` bytes per read."""

    def __init__(self, data: bytes, size: int) -> None:
        self.data = io.BytesIO(data)
        self.size = size

    def read(self, size: int = -1) -> bytes:
        return self.data.read(self.size)


def sources(data: bytes) -> list[str]:
    return [unit.source for _id, unit in HtmlExtractor(io.BytesIO(data))._extract()]


def attributes(count: int, form: str) -> bytes:
    return b"".join(form.format(n=n).encode() for n in range(count))


def page(body: bytes) -> bytes:
    return b"<html><head><title>T</title></head><body>\n" + body + b"\n<p>after</p></body></html>"


@pytest.mark.parametrize(
    ("count", "form", "refused"),
    [
        (4096, " a{n}", False),
        (4097, " a{n}", True),
        (4096, " a{n}='v'", False),
        (4097, ' a{n}="v"', True),
        (4097, " a{n}=v", True),
        # A quoted value may be followed by the next name at once.
        (2048, ' a{n}="v"b{n}', False),
        (2049, ' a{n}="v"b{n}', True),
        (4097, "/a{n}", True),
        # Duplicates are attributes the parser compares too.
        (4097, " a", True),
    ],
)
@pytest.mark.parametrize("piece", [7, 65536])
def test_an_element_with_too_many_attributes_is_refused(
    count: int, form: str, refused: bool, piece: int
) -> None:
    data = page(b"<p" + attributes(count, form) + b">text</p>")
    reader = HtmlExtractor(ChunkedReader(data, piece))
    if not refused:
        assert [unit.source for _id, unit in reader._extract()] == ["T", "text", "after"]
        return
    with pytest.raises(ValueError) as caught:
        list(reader._extract())
    assert str(caught.value) == "<stream>:2: " + LIMIT_MESSAGE


@pytest.mark.parametrize(
    ("body", "refused"),
    [
        # What the parser reads as text holds no attributes.
        (b"<!-- <p" + attributes(5000, " a{n}") + b"> -->", False),
        (b"<script>var s = '<p" + attributes(5000, " a{n}") + b">';</script>", False),
        (b"<style>/* <p" + attributes(5000, " a{n}") + b"> */</style>", False),
        (b"<textarea><p" + attributes(5000, " a{n}") + b"></textarea>", False),
        (b"<p title='<i" + attributes(5000, " a{n}") + b">'>x</p>", False),
        # A ">" inside quotes does not end the tag; a quote after a name opens no value.
        (b"<p title='>'" + attributes(5000, " a{n}") + b">x</p>", True),
        (b'<i a"b><p' + attributes(5000, " a{n}") + b">x</p>", True),
        # Comments end where the parser ends them.
        (b"<!--x--!><p" + attributes(5000, " a{n}") + b">x</p>", True),
        (b"<!--><p" + attributes(5000, " a{n}") + b">x</p>", True),
        # A script's text ends at its end tag, also after an escape in it.
        (b"<script>x</script ><p" + attributes(5000, " a{n}") + b">x</p>", True),
        (
            b'<script><!--<script></script>x"</script><p' + attributes(5000, " a{n}") + b">x</p>",
            True,
        ),
        # An end tag's attributes are read as well.
        (b"</p" + attributes(5000, " a{n}") + b">", True),
    ],
)
def test_attributes_count_where_the_parser_reads_tags(body: bytes, refused: bool) -> None:
    data = page(body)
    if refused:
        with pytest.raises(ValueError, match="^<stream>:2: " + LIMIT_MESSAGE + "$"):
            sources(data)
    else:
        assert sources(data)[-1] == "after"


def test_the_error_names_the_file_and_line(temp_file: Callable[..., Path]) -> None:
    path = temp_file(page(b"<p>one</p>\n\n<p" + attributes(4097, "\n a{n}") + b">x</p>"))
    with pytest.raises(ValueError) as caught:
        import_html(str(path), progress=False)
    assert str(caught.value) == str(path) + ":4: " + LIMIT_MESSAGE


# The scan must see every tag that libxml2 sees: with a small limit, every generated page in
# which the parser builds an element of more attributes is refused, in pieces of any size.
FRAGMENTS = [
    b"<!--", b"-->", b"--!>", b"<!-->", b"<!--->", b"<script>", b"</script>", b"<SCRIPT>",
    b"</script ", b"<script ", b"<script>x<!--", b"</scrip", b"t>", b"<style>", b"</style>",
    b"<title>", b"</title>", b"<textarea>", b"</textarea >", b"<xmp>", b"</xmp>",
    b"<iframe>", b"</iframe>", b"<noframes>", b"</noframes>", b"<noscript>", b"<svg>",
    b"<plaintext>", b'<p a="', b'"', b"'", b"<p a='", b"<p a=", b"<p a", b" b", b"=", b'="',
    b">", b"<", b"</", b"</p", b"<!", b"<?", b"<![CDATA[", b"]]>", b"<p/", b"/", b"x", b" ",
    b"\n", b"\t", b"-", b"--", b"!", b"&", b'<p a="x"b', b"<p =", b"a=b", b"<!DOCTYPE html>",
]  # fmt: skip
SENTINEL = b"<q a b c d e>"


def parser_builds_a_crowded_element(data: bytes) -> bool:
    events = etree.iterparse(
        io.BytesIO(data), events=("start",), html=True, recover=True, no_network=True
    )
    return any(len(element.attrib) >= 5 for _event, element in events)


def scan_refuses(data: bytes, piece: int) -> bool:
    scan = HtmlMarkupScan("page", max_attributes=4)
    try:
        for start in range(0, len(data), piece):
            scan.feed(data[start : start + piece])
        scan.feed(b"", True)
    except ValueError:
        return True
    return False


@pytest.mark.parametrize("seed", range(4))
def test_the_scan_sees_every_tag_the_parser_builds(seed: int) -> None:
    generator = random.Random(seed)
    crowded = 0
    for _ in range(500):
        parts = [generator.choice(FRAGMENTS) for _ in range(generator.randint(1, 8))]
        parts.insert(generator.randint(0, len(parts)), SENTINEL)
        data = b"<html><body>" + b"".join(parts) + b"</body></html>"
        if not parser_builds_a_crowded_element(data):
            continue
        crowded += 1
        for piece in (1, 3, len(data)):
            assert scan_refuses(data, piece), (piece, data)
    assert crowded > 100


FLOOD_CHILD = textwrap.dedent(
    """
    import resource, sys
    from vemra.importers import import_html

    resource.setrlimit(resource.RLIMIT_CPU, (int(sys.argv[2]), int(sys.argv[2])))
    try:
        import_html(sys.argv[1], progress=False)
    except ValueError as error:
        print(error)
    """
)


def test_an_attribute_flood_is_refused_in_linear_time(temp_file: Callable[..., Path]) -> None:
    # 200,000 attributes in 1.9 MB: the parser alone would spend many minutes on them.
    path = temp_file(page(b"<p" + attributes(200_000, " a{n}") + b">x</p>"))
    result = subprocess.run(
        [sys.executable, "-c", FLOOD_CHILD, str(path), "20"], capture_output=True, text=True
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == str(path) + ":2: " + LIMIT_MESSAGE


@pytest.mark.parametrize(
    ("markup", "message"),
    [
        (b"<img alt='" + b"x" * (VALUE_LIMIT + 1) + b"'>", "attribute value"),
        (b'<img alt="' + b"x" * (VALUE_LIMIT + 1) + b'">', "attribute value"),
        (b"<img alt=" + b"x" * (VALUE_LIMIT + 1) + b">", "attribute value"),
        (b"<!--" + b"x" * (VALUE_LIMIT + 1) + b"-->", "comment"),
    ],
)
def test_a_value_over_the_parser_limit_is_refused(markup: bytes, message: str) -> None:
    with pytest.raises(ValueError) as caught:
        sources(page(markup))
    assert str(caught.value) == (
        "<stream>:2: HTML " + message + " is longer than the limit of 10000000 bytes"
    )


def test_a_value_at_the_parser_limit_is_read_whole() -> None:
    found = sources(page(b"<img alt='" + b"x" * (VALUE_LIMIT - 1) + b"y'><!--" + b"-" * 9))
    assert len(found[1]) == VALUE_LIMIT and found[1].endswith("y")


def test_a_value_that_decodes_over_the_limit_is_refused() -> None:
    # Five million Latin-1 bytes that become ten million and more in the parser's UTF-8.
    data = (
        b"<html><head><meta charset='iso-8859-1'></head><body><img alt='"
        + "\u00e9".encode("latin-1") * 5_000_001
        + b"'><p>after</p></body></html>"
    )
    with pytest.raises(ValueError) as caught:
        sources(data)
    assert str(caught.value) == (
        "<stream>:1: HTML document has an attribute value or comment longer than the parser's "
        "limit of 10000000 bytes"
    )


TEXT = "Grüße – ✓ Ærø"


@pytest.mark.parametrize(
    ("data", "expected"),
    [
        # No charset anywhere: valid UTF-8 is read as UTF-8.
        (b"<p>" + TEXT.encode() + b"</p>", TEXT),
        (b"<p>" + b"x" * 70_000 + TEXT.encode() + b"</p>", "x" * 70_000 + TEXT),
        (b"\xef\xbb\xbf<p>" + TEXT.encode() + b"</p>", TEXT),
        # A declaration wins, and bytes that are no UTF-8 keep the parser's reading.
        (b"<meta charset='windows-1252'><p>Gr\xfc\xdfe \x96</p>", "Grüße –"),
        (
            b'<meta http-equiv="Content-Type" content="text/html; charset=iso-8859-5">'
            b"<p>\xd0\xd1</p>",
            "аб",
        ),
        (b"<p>Gr\xfc\xdfe</p>", "Grüße"),
        (("<p>" + TEXT + "</p>").encode("utf-16"), TEXT),
    ],
)
def test_the_encoding_of_a_page(data: bytes, expected: str) -> None:
    assert sources(data) == [expected]


def test_a_page_that_leaves_utf_8_later_is_refused(temp_file: Callable[..., Path]) -> None:
    path = temp_file(TEXT.encode() + b"<p>" + b"x" * 70_000 + b"</p><p>Gr\xfc\xdfe</p>")
    with pytest.raises(ValueError) as caught:
        import_html(str(path), progress=False)
    assert str(caught.value).startswith(
        str(path) + ": HTML document declares no charset, and is not valid UTF-8"
    )


def test_a_utf_16_page_is_scanned_too() -> None:
    data = ("<p" + "".join(f" a{n}" for n in range(4097)) + ">x</p>").encode("utf-16")
    with pytest.raises(ValueError, match="^<stream>:1: " + LIMIT_MESSAGE + "$"):
        sources(data)


SMALL_PAGE = (
    "<!DOCTYPE html>\n<html lang='de'><head><meta charset='utf-8'><title>Tïtel</title>"
    "<meta name='description' content='Beschreibung'></head><body>\n"
    "<h1>Überschrift</h1>\n<p>Ein <b>fetter</b> Satz mit <a href='/x'>Verweis</a>.</p>\n"
    "<!-- Kommentar --><ul><li>Eins</li><li>Zwei <img alt='Bild'></li></ul>\n"
    "<script>var s = '<p>';</script><table><tr><td>Zelle</td></tr></table>\n"
    "</body></html>\n"
).encode()


def plain(source: str) -> str:
    """The text without the placeholders of inline codes, its white space collapsed."""
    return " ".join(re.sub(r"\{VEMRA_P\d+\}", " ", source).split())


def test_a_page_truncated_anywhere_reads_or_names_the_file(
    temp_file: Callable[..., Path],
) -> None:
    whole = import_html(str(temp_file(SMALL_PAGE)), progress=False)
    complete = [plain(unit.source) for unit in whole.data.values()]
    assert complete[0] == "Beschreibung" and complete[-1] == "Zelle"
    assert "Ein fetter Satz mit Verweis ." in complete
    for size in range(len(SMALL_PAGE)):
        path = temp_file(SMALL_PAGE[:size])
        try:
            document = import_html(str(path), progress=False)
        except ValueError as error:
            assert str(error).startswith(str(path) + ":"), (size, error)
            continue
        for unit in document.data.values():
            # A cut text is the start of the whole one; a cut character is dropped, and the
            # title's text keeps what there is of its end tag.
            text = re.sub("<(/[a-z]*)?$", "", plain(unit.source).rstrip("\ufffd")).strip()
            assert any(full.startswith(text) for full in complete), (size, unit.source)


@pytest.mark.parametrize("head", [b"<p>ascii</p>" * 200_000, ("<p>Grüße</p>" * 10_000).encode()])
def test_the_parser_gets_no_more_than_it_asks_for(head: bytes) -> None:
    # What was read ahead to settle the encoding comes out in the parser's piece size too:
    # the elements of one piece stay alive until the reader has released them.
    data = head + b"<p>end</p>"
    pieces: list[bytes] = []
    with HtmlSource(ChunkedReader(data, 100_000), "page") as source:
        while piece := source.read(32768):
            assert len(piece) <= 32768
            pieces.append(piece)
    assert b"".join(pieces) == data


# ---------------------------------------------------------------------------------------------
# Pages without end: a device and pipes fed for ever stop at the parser's limits

ENDLESS_CHILD = textwrap.dedent(
    """
    import os, sys, threading
    from vemra.data.structure import BaseStructure, Data

    road, source, feed, output = sys.argv[1:5]
    fed = [0]
    if feed:
        os.mkfifo(source)
        piece = {"zeros": b"\\0" * 65536, "text": b"a" * 65536, "nested": b"<div>" * 13107}[feed]

        def feeder():
            # Fed until the reader lets go, or for a GiB at most.
            with open(source, "wb") as pipe:
                try:
                    while fed[0] < 1 << 30:
                        pipe.write(piece)
                        fed[0] += len(piece)
                except BrokenPipeError:
                    pass

        threading.Thread(target=feeder, daemon=True).start()
    document = BaseStructure("en", "de", {"html:p:0": Data("a", target="b")})
    try:
        if road == "import":
            from vemra.importers import import_html

            import_html(source, progress=False)
        elif road == "stream":
            from vemra.importers import stream_html

            for _ in stream_html(source).data:
                pass
        elif road == "export":
            from vemra.exporters.html import export_html

            export_html(document, output, source)
        else:
            from vemra import Vemra

            document.extensions["source_file"] = source
            Vemra(document).output(output)
    except ValueError as error:
        print("ValueError", error)
    else:
        print("no error")
    print(fed[0] >> 20)
    """
)


@pytest.mark.parametrize("road", ["import", "stream", "export", "facade"])
@pytest.mark.parametrize(
    ("feed", "limit"),
    [
        ("", "has a text node longer than the parser's limit of 10000000 bytes"),
        ("zeros", "has a text node longer than the parser's limit of 10000000 bytes"),
        ("text", "has a text node longer than the parser's limit of 10000000 bytes"),
        ("nested", "nests elements deeper than the parser's limit of 256 levels"),
    ],
    ids=["dev-zero", "fifo-zeros", "fifo-text", "fifo-nested"],
)
def test_a_page_without_end_stops_at_the_parsers_limit(
    road: str, feed: str, limit: str, tmp_path: Path
) -> None:
    source = str(tmp_path / "endless.html") if feed else "/dev/zero"
    output = tmp_path / "out.html"
    result = subprocess.run(
        [sys.executable, "-c", ENDLESS_CHILD, road, source, feed, str(output)],
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert result.returncode == 0, result.stderr
    message, fed = result.stdout.splitlines()
    if road == "facade":
        # The facade may refuse a source that the document names before it reads it.
        assert message.startswith("ValueError ")
    else:
        assert message == "ValueError " + source + ": HTML document " + limit
    # Read no further than the limit, give or take the parser's buffers.
    assert int(fed) < 64
    assert not output.exists()


# ---------------------------------------------------------------------------------------------
# CDATA sections inside svg and math reach the parser as the text they stand for

CDATA_PAGE = (
    b"<p>a<![CDATA[b]]></p><svg><![CDATA[</svg><b>&]]]]><![CDATA[>]]><path/><title>t"
    b"<![CDATA[x</title>]]></title><script><![CDATA[a</script>]]></script></svg><![CDATA[c]]>"
)
CDATA_SETTLED = (
    b"<p>a<![CDATA[b]]></p><svg>&lt;/svg&gt;&lt;b&gt;&amp;]]&gt;<path/><title>t"
    b"x&lt;/title&gt;</title><script>a&lt;/script&gt;</script></svg><![CDATA[c]]>"
)


@pytest.mark.parametrize("cut", range(len(CDATA_PAGE) + 1))
def test_the_scan_settles_the_same_bytes_wherever_the_page_is_cut(cut: int) -> None:
    scan = HtmlMarkupScan("page")
    settled = scan.feed(CDATA_PAGE[:cut]) + scan.feed(CDATA_PAGE[cut:], True)
    assert settled == CDATA_SETTLED


@pytest.mark.parametrize("size", [1, 2, 3, 5, 8, 64])
def test_cdata_in_svg_reads_the_same_at_every_read_size(size: int) -> None:
    data = b"<p>s</p><svg><title>a <![CDATA[</title><b>]]> z</title></svg><p>e</p>" * 3
    assert sources(data) == ["s", "a </title><b> z", "e"] * 3
    units = [unit.source for _id, unit in HtmlExtractor(ChunkedReader(data, size))._extract()]
    assert units == sources(data)
