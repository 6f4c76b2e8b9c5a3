"""The reading loop: which units come out, in which order, with which ids; the sources it
reads; its spool's life; hostile pages; the projected and async passes."""

from __future__ import annotations

import asyncio
import concurrent.futures
import gc
import io
import threading
from collections.abc import Callable
from pathlib import Path
from typing import Any

import pytest

from vemra.parsers.async_bridge import AsyncExtractionBridge
from vemra.parsers.html import HtmlExtractor
from vemra.parsers.html import extraction as html_extraction
from vemra.types.content import TagSyntax, UnsupportedTagPolicy

from .conftest import describe, spool_directories

HEAD_THEN_BODY = (
    "<html><head><title>Page</title><meta name='description' content='About'>"
    "<meta name='keywords' content='k1, k2'></head><body><p>Para</p></body></html>"
)


def ids_and_sources(source: Any) -> list[tuple[str, str]]:
    return [(unit_id, data.source) for unit_id, data in HtmlExtractor(source)._extract()]


def read(markup: str) -> list[tuple[str, str]]:
    return ids_and_sources(io.BytesIO(markup.encode("utf-8")))


@pytest.mark.parametrize(
    ("markup", "expected"),
    [
        (
            HEAD_THEN_BODY,
            [
                ("html:meta.description:0", "About"),
                ("html:meta.keywords:1", "k1, k2"),
                ("html:title:2", "Page"),
                ("html:p:3", "Para"),
            ],
        ),
        # Two paragraphs in a quotation wait for its end, after its own unit.
        (
            "<body><blockquote>Own<p>one</p><p>two</p></blockquote><p>after</p></body>",
            [
                ("html:blockquote:0", "Own"),
                ("html:p:1", "one"),
                ("html:p:2", "two"),
                ("html:p:3", "after"),
            ],
        ),
        (
            "<body><blockquote><p>one</p><p>two</p></blockquote></body>",
            [("html:p:0", "one"), ("html:p:1", "two")],
        ),
        # An image in a paragraph follows it; one outside blocks comes out at its own end.
        (
            "<body><p>Text <img src='a' alt='In'></p><img alt='Free'><p>Next</p></body>",
            [
                ("html:p:0", "Text"),
                ("html:img.alt:1", "In"),
                ("html:img.alt:2", "Free"),
                ("html:p:3", "Next"),
            ],
        ),
        ("<body><p><img alt='Only image'></p></body>", [("html:img.alt:0", "Only image")]),
        # Cells of a table outside blocks are top-level blocks; a paragraph in a cell waits.
        (
            "<body><table><tr><td>c1<p>in c1</p></td><td>c2</td></tr></table></body>",
            [("html:td:0", "c1"), ("html:p:1", "in c1"), ("html:td:2", "c2")],
        ),
        (
            "<body><table><caption>Cap</caption><tr><th>H</th></tr></table></body>",
            [("html:caption:0", "Cap"), ("html:th:1", "H")],
        ),
        # Nested units of a top-level block come in the order of their start tags.
        (
            "<body><li>outer<ul><li>inner <img alt='i1'><ul><li>deep</li></ul></li>"
            "<li>second</li></ul></li></body>",
            [
                ("html:li:0", "outer"),
                ("html:li:1", "inner"),
                ("html:img.alt:2", "i1"),
                ("html:li:3", "deep"),
                ("html:li:4", "second"),
            ],
        ),
        (
            "<body><dl><dt>Term</dt><dd>Def <b>b</b></dd></dl><label>L</label>"
            "<select><option>O1</option></select><figure><figcaption>F</figcaption></figure></body>",
            [
                ("html:dt:0", "Term"),
                ("html:dd:1", "Def b"),
                ("html:label:2", "L"),
                ("html:option:3", "O1"),
                ("html:figcaption:4", "F"),
            ],
        ),
        # Text outside blocks, metadata outside the head and scripts give nothing.
        (
            "<body>loose<div>div text<span>s</span></div><meta name='description' content='x'>"
            "<script>var a = '<p>no</p>';</script><style>p {}</style><h1>H</h1></body>",
            [("html:h1:0", "H")],
        ),
        (
            "<html><head><meta name='description' content='d'></head><body></body></html>",
            [("html:meta.description:0", "d")],
        ),
        ("<p>A</p><!-- c --><p>B</p>", [("html:p:0", "A"), ("html:p:1", "B")]),
        ("", []),
        ("  \n ", []),
        ("<!-- only a comment -->", []),
    ],
)
def test_order_and_ids(markup: str, expected: list[tuple[str, str]]) -> None:
    assert read(markup) == expected


def test_a_nested_block_is_removed_from_the_outer_one() -> None:
    pass_ = HtmlExtractor(
        io.BytesIO(b"<li>Intro <b>bold</b><ol><li>Sub</li></ol> outro</li>")
    )._extract()
    first, second = list(pass_)
    assert describe(first[1]) == ("Intro bold outro", ["Intro ", "<t0", "bold", "<t1", " outro"])
    assert (second[0], describe(second[1])) == ("html:li:1", ("Sub", None))


def test_numbers_run_without_gaps_across_kinds() -> None:
    parts = []
    expected = []
    for number in range(300):
        kind = number % 3
        if kind == 0:
            parts.append(f"<p>p{number}</p><p> </p>")
            expected.append(f"html:p:{number}")
        elif kind == 1:
            parts.append(f"<img alt='a{number}'><img>")
            expected.append(f"html:img.alt:{number}")
        else:
            parts.append(f"<blockquote><h3>h{number}</h3></blockquote>")
            expected.append(f"html:h3:{number}")
    ids = [unit_id for unit_id, _source in read("<body>" + "".join(parts) + "</body>")]
    assert ids == expected


def page_with_characters(paragraphs: int) -> bytes:
    lines = ["<html lang='fr'><head><meta charset='utf-8'><title>Tête</title></head><body>"]
    for number in range(paragraphs):
        lines.append(f"<p>Ünïcödé {number} – 漢字 🎉 <b>gras</b> <img alt='ïmg {number}'></p>\n")
    lines.append("<blockquote>Citation <p>intérieur</p></blockquote></body></html>")
    return "".join(lines).encode("utf-8")


class ChunkedReader:
    """A stream that hands out at most `size` bytes per read, whatever is asked for."""

    def __init__(self, data: bytes, size: int) -> None:
        self.data = io.BytesIO(data)
        self.size = size
        self.requests: list[int] = []

    def read(self, size: int = -1) -> bytes:
        self.requests.append(size)
        return self.data.read(self.size)


@pytest.mark.parametrize("size", [1, 7, 4096, 65536])
def test_streams_and_paths_give_the_same_units(tmp_path: Path, size: int) -> None:
    data = page_with_characters(400)
    path = tmp_path / "page.html"
    path.write_bytes(data)
    from_path = [(i, describe(d)) for i, d in HtmlExtractor(str(path))._extract()]
    stream = ChunkedReader(data, size)
    from_stream = [(i, describe(d)) for i, d in HtmlExtractor(stream)._extract()]
    assert from_stream == from_path
    assert len(from_path) == 803 and from_path[1] == (
        "html:p:1",
        ("Ünïcödé 0 – 漢字 🎉 gras", ["Ünïcödé 0 – 漢字 🎉 ", "<t0", "gras", "<t1", "<t2"]),
    )
    assert from_path[-1] == ("html:p:802", ("intérieur", None))


def test_a_second_pass_reads_the_file_again(tmp_path: Path) -> None:
    path = tmp_path / "page.html"
    path.write_text(HEAD_THEN_BODY, encoding="utf-8")
    extractor = HtmlExtractor(str(path))
    assert list(extractor._extract()) == list(extractor._extract())


@pytest.mark.parametrize(
    ("source", "recorded"),
    [
        ("page.html", "page.html"),
        (io.BytesIO(b"<p>x</p>"), "<stream>"),
        (Path("p.html"), "<stream>"),
    ],
)
def test_header_fields(source: Any, recorded: str) -> None:
    extractor = HtmlExtractor(source, "de-DE", "fr")
    assert extractor.filepath is source
    assert (extractor.source_locale, extractor.target_locale) == ("de-DE", "fr")
    assert (extractor.source_language, extractor.target_language) == (None, None)
    assert (extractor.export_origin, extractor.export_timestamp) == ("", "")
    assert list(extractor.extensions.items()) == [
        ("input_format", "html"),
        ("source_file", recorded),
        ("source_html", recorded),
    ]


def test_languages_are_filled_at_the_first_unit() -> None:
    extractor = HtmlExtractor(
        io.BytesIO(b"<html lang='en_US'><body><p>x</p></body></html>"), target_locale="pt_BR"
    )
    items = extractor.extract()
    assert extractor.source_language is None
    next(items)
    assert (extractor.source_locale, extractor.source_language, extractor.target_language) == (
        "en_US",
        "en",
        "pt",
    )
    items.close()


def test_nothing_is_opened_before_the_first_unit(tmp_path: Path, spool_root: Path) -> None:
    missing = str(tmp_path / "missing.html")
    items = HtmlExtractor(missing).extract()
    bridge = HtmlExtractor(missing).extract_async()
    assert spool_directories(spool_root) == []
    with pytest.raises(FileNotFoundError):
        next(items)
    assert spool_directories(spool_root) == []
    assert isinstance(bridge, AsyncExtractionBridge)

    async def first() -> Any:
        async with bridge:
            return await bridge.__anext__()

    with pytest.raises(FileNotFoundError):
        asyncio.run(first())


def test_the_spool_is_removed_after_a_pass(spool_root: Path) -> None:
    seen: list[list[Path]] = []
    for _item in HtmlExtractor(io.BytesIO(page_with_characters(3)))._extract():
        seen.append(spool_directories(spool_root))
    assert all(len(directories) == 1 for directories in seen)
    assert spool_directories(spool_root) == []


@pytest.mark.parametrize("how", ["raw", "projected"])
def test_closing_after_the_first_unit_removes_the_spool(spool_root: Path, how: str) -> None:
    extractor = HtmlExtractor(io.BytesIO(page_with_characters(50)))
    items: Any = extractor._extract() if how == "raw" else extractor.extract()
    next(items)
    assert len(spool_directories(spool_root)) == 1
    items.close()
    assert spool_directories(spool_root) == []
    assert list(items) == []


def test_a_dropped_pass_removes_the_spool(spool_root: Path) -> None:
    items = HtmlExtractor(io.BytesIO(page_with_characters(50))).extract()
    next(items)
    del items
    gc.collect()
    assert spool_directories(spool_root) == []


class WatchingReader:
    """A stream that notes the spool directories that exist whenever the parser reads."""

    def __init__(self, data: bytes, root: Path) -> None:
        self.data = io.BytesIO(data)
        self.root = root
        self.seen: list[int] = []

    def read(self, size: int = -1) -> bytes:
        self.seen.append(len(spool_directories(self.root)))
        return self.data.read(size)


def test_an_empty_document_creates_and_removes_its_spool(spool_root: Path) -> None:
    source = WatchingReader(b"", spool_root)
    assert list(HtmlExtractor(source)._extract()) == []
    assert source.seen and set(source.seen) == {1}
    assert spool_directories(spool_root) == []


class FailingReader:
    """A stream that fails after handing out its first bytes."""

    def __init__(self, data: bytes) -> None:
        self.data = data

    def read(self, size: int = -1) -> bytes:
        if self.data:
            data, self.data = self.data, b""
            return data
        raise OSError("connection reset")


def test_a_failing_source_ends_the_pass_and_removes_the_spool(spool_root: Path) -> None:
    data = b"<body><blockquote>" + b"<p>waiting</p>" * 40000
    pass_ = HtmlExtractor(FailingReader(data))._extract()
    with pytest.raises(OSError, match="connection reset"):
        list(pass_)
    assert spool_directories(spool_root) == []


def test_an_error_thrown_in_while_draining_removes_the_spool(spool_root: Path) -> None:
    markup = "<body><blockquote>" + "<p>x</p>" * 10 + "</blockquote></body>"
    pass_ = HtmlExtractor(io.BytesIO(markup.encode()))._extract()
    next(pass_)
    with pytest.raises(KeyError):
        pass_.throw(KeyError("stop"))
    assert spool_directories(spool_root) == []


@pytest.mark.parametrize(
    ("markup", "message"),
    [
        (
            b"<html><body><p>before</p>"
            + b"<span>" * 100000
            + b"x"
            + b"</span>" * 100000
            + b"<p>after</p></body></html>",
            "HTML document nests elements deeper than the parser's limit of 256 levels",
        ),
        (
            b"<html><body><p>before</p><p>"
            + b"a" * (20 * 1024 * 1024)
            + b"</p><p>after</p></body></html>",
            "HTML document has a text node longer than the parser's limit of 10000000 bytes",
        ),
    ],
)
def test_a_page_cut_short_by_the_parser_is_refused(
    spool_root: Path, markup: bytes, message: str
) -> None:
    pass_ = HtmlExtractor(io.BytesIO(markup))._extract()
    with pytest.raises(ValueError) as caught:
        list(pass_)
    assert str(caught.value) == "<stream>: " + message
    assert spool_directories(spool_root) == []


@pytest.mark.parametrize(
    "markup",
    [
        b"<p>a</i>b</span>" * 3000 + b"<table><td>x</p></table>",
        b"<html><head><meta charset='no-such-charset'></head><body><p>x</p></body></html>",
        b"<p>" + b"<span>" * 200 + b"deep" + b"</span>" * 200 + b"</p>",
        b"<p>" + b"a" * 9000000 + b"</p>",
    ],
)
def test_repaired_pages_are_read(markup: bytes) -> None:
    assert read(markup.decode("utf-8", "surrogateescape"))


def test_projection_options_reach_the_units() -> None:
    markup = b"<p>Hello <b>bold</b> {name}</p>"
    plain = list(
        HtmlExtractor(io.BytesIO(markup)).extract(
            runtime_placeholders=False, inline_placeholders=False
        )
    )
    assert [(i, d.source) for i, d in plain] == [("html:p:0", "Hello bold {name}")]
    rendered = list(
        HtmlExtractor(io.BytesIO(markup)).extract(
            include_tags=True, tag_syntax=TagSyntax.HTML, runtime_placeholders=False
        )
    )
    assert rendered[0][1].source == "Hello <strong>bold</strong> {name}"


class FreshThreadExecutor(concurrent.futures.ThreadPoolExecutor):
    """Runs every call on a thread of its own, so successive windows never share one."""

    def __init__(self) -> None:
        super().__init__(max_workers=1)
        self.threads: set[str] = set()

    def submit(self, fn: Callable[..., Any], /, *args: Any, **kwargs: Any) -> Any:
        future: concurrent.futures.Future[Any] = concurrent.futures.Future()

        def run() -> None:
            # Names, not idents: an ident is reused once its thread has ended.
            self.threads.add(threading.current_thread().name)
            try:
                future.set_result(fn(*args, **kwargs))
            except BaseException as error:
                future.set_exception(error)

        threading.Thread(target=run).start()
        return future


def test_async_gives_the_sync_units_across_threads(spool_root: Path) -> None:
    # Every unit but the first waits in the spool, and its drain outlives many batches.
    markup = "<body><blockquote>q" + "".join(f"<p>p{n} <b>x</b></p>" for n in range(700))
    markup += "</blockquote>" + "".join(f"<p>after {n}</p>" for n in range(200)) + "</body>"
    data = markup.encode()
    expected = [(i, describe(d)) for i, d in HtmlExtractor(io.BytesIO(data)).extract()]
    executor = FreshThreadExecutor()

    async def collect() -> list[Any]:
        asyncio.get_running_loop().set_default_executor(executor)
        bridge = HtmlExtractor(io.BytesIO(data)).extract_async()
        return [(i, describe(d)) async for i, d in bridge]

    assert asyncio.run(collect()) == expected
    assert len(expected) == 901 and len(executor.threads) > 3
    assert spool_directories(spool_root) == []


def test_extract_async_passes_its_options() -> None:
    markup = b"<p>Hello <b>bold</b></p>"

    async def collect() -> list[Any]:
        bridge = HtmlExtractor(io.BytesIO(markup)).extract_async(
            include_tags=True, tag_syntax=TagSyntax.HTML, unsupported_tags=UnsupportedTagPolicy.DROP
        )
        return [item async for item in bridge]

    ((unit_id, data),) = asyncio.run(collect())
    assert (unit_id, data.source) == ("html:p:0", "Hello <strong>bold</strong>")


def test_a_bridge_stopped_early_removes_the_spool(spool_root: Path) -> None:
    async def first() -> Any:
        async with HtmlExtractor(io.BytesIO(page_with_characters(300))).extract_async() as bridge:
            return await bridge.__anext__()

    assert asyncio.run(first())[0] == "html:title:0"
    assert spool_directories(spool_root) == []


def test_the_pass_is_a_generator() -> None:
    pass_ = HtmlExtractor(io.BytesIO(b"<p>a</p><p>b</p><p>c</p>"))._extract()
    assert iter(pass_) is pass_
    assert pass_.send(None)[0] == "html:p:0"
    assert pass_.send("ignored")[0] == "html:p:1"
    assert next(pass_)[0] == "html:p:2"
    with pytest.raises(StopIteration):
        next(pass_)


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("call", "message"),
    [
        (lambda: HtmlExtractor("p.html", 5), "str object expected; got int"),
        (lambda: HtmlExtractor("p.html", "", 5), "str or None object expected; got int"),
        (lambda: HtmlExtractor("p.html").extract(include_tags=1), "bool object expected; got int"),
        (
            lambda: HtmlExtractor("p.html").extract(tag_syntax="html"),
            "vemra.types.content.TagSyntax object expected; got str",
        ),
        (
            lambda: HtmlExtractor("p.html").extract_async(unsupported_tags="drop"),
            "vemra.types.content.UnsupportedTagPolicy object expected; got str",
        ),
        (
            lambda: HtmlExtractor("p.html").extract_async(inline_placeholders=None),
            "bool object expected; got None",
        ),
        (
            lambda: setattr(HtmlExtractor("p.html"), "source_language", 3),
            "str or None object expected; got int",
        ),
        (
            lambda: setattr(HtmlExtractor("p.html"), "extensions", []),
            "dict object expected; got list",
        ),
        (
            lambda: setattr(HtmlExtractor("p.html"), "export_origin", None),
            "str object expected; got None",
        ),
    ],
)
def test_wrong_types_are_refused(call: Callable[[], Any], message: str) -> None:
    with pytest.raises(TypeError) as caught:
        call()
    assert str(caught.value) == message


@pytest.mark.compiled
def test_fields_cannot_be_deleted() -> None:
    extractor = HtmlExtractor("p.html")
    with pytest.raises(AttributeError) as caught:
        del extractor.filepath
    assert str(caught.value) == "'HtmlExtractor' object attribute 'filepath' cannot be deleted"
    extractor.filepath = object()


def test_package_exports_the_extractor_only() -> None:
    import vemra.parsers.html as package

    assert package.__all__ == ["HtmlExtractor"]
    assert package.HtmlExtractor is html_extraction.HtmlExtractor


def test_the_readable_interface_cannot_be_instantiated() -> None:
    with pytest.raises(TypeError):
        html_extraction._ReadableHtml()
