"""Head metadata, image text, the document languages, and the release of finished elements."""

from __future__ import annotations

from typing import Any

import pytest
from lxml import etree

from vemra.data.structure import TranslationStatus
from vemra.parsers.html.extraction import HtmlExtractor

from .conftest import first_element, parse_body

EXTRACTOR = HtmlExtractor("page.html")


def meta(attributes: str) -> Any:
    parser = etree.HTMLParser(recover=True, no_network=True)
    root = etree.fromstring(f"<html><head><meta {attributes}></head></html>", parser)
    return root.find("head/meta")


@pytest.mark.parametrize(
    ("attributes", "expected"),
    [
        ("name='description' content='A page'", ("html:meta.description", "A page", "description")),
        ("name='Description' content='x'", ("html:meta.description", "x", "description")),
        ("NAME='KEYWORDS' content='a, b'", ("html:meta.keywords", "a, b", "keywords")),
        (
            "name='keywords' content='\n  one  two \t'",
            ("html:meta.keywords", "one  two", "keywords"),
        ),
        ("name='description' content=''", None),
        ("name='description' content=' \u3000\n'", None),
        ("name='description'", None),
        ("name='author' content='Someone'", None),
        ("content='No name'", None),
        ("property='description' content='Open graph'", None),
    ],
)
def test_meta_elements(attributes: str, expected: tuple[str, str, str] | None) -> None:
    item = EXTRACTOR._extract_meta_element(meta(attributes))
    if expected is None:
        assert item is None
        return
    prefix, data = item
    assert (prefix, data.source, data.extensions) == (
        expected[0],
        expected[1],
        {"meta_name": expected[2]},
    )
    assert data.tags is None and data.status is TranslationStatus.UNKNOWN


@pytest.mark.parametrize(
    ("markup", "expected"),
    [
        ("<img src='a' alt='A cat'>", "A cat"),
        ("<img alt='  two  words \n'>", "two  words"),
        ("<img src='a'>", None),
        ("<img alt=''>", None),
        ("<img alt=' \t '>", None),
    ],
)
def test_image_text(markup: str, expected: str | None) -> None:
    item = EXTRACTOR._extract_image(first_element(markup))
    if expected is None:
        assert item is None
        return
    prefix, data = item
    assert (prefix, data.source, data.tags, data.extensions) == ("html:img.alt", expected, None, {})


@pytest.mark.parametrize(
    ("source_locale", "target_locale", "lang", "expected"),
    [
        ("", None, "en_US", ("en_US", "en", None)),
        ("de-DE", None, "fr", ("de-DE", "de", None)),
        ("", None, "", ("", None, None)),
        ("", None, None, ("", None, None)),
        ("", "", "pt", ("pt", "pt", None)),
        ("", "pt_BR", None, ("", None, "pt")),
        ("zh-Hant-TW", "EN", "fr", ("zh-Hant-TW", "zh", "en")),
    ],
)
def test_languages(
    source_locale: str,
    target_locale: str | None,
    lang: str | None,
    expected: tuple[str, str | None, str | None],
) -> None:
    extractor = HtmlExtractor("page.html", source_locale, target_locale)
    root = etree.Element("html")
    if lang is not None:
        root.set("lang", lang)
    extractor._initialize_languages(root)
    assert (extractor.source_locale, extractor.source_language, extractor.target_language) == (
        expected
    )
    assert extractor.target_locale == target_locale


def test_languages_set_before_are_kept() -> None:
    extractor = HtmlExtractor("page.html", "en-GB", "de")
    extractor.source_language = "xx"
    extractor.target_language = "yy"
    extractor._initialize_languages(etree.Element("html", lang="fr"))
    assert (extractor.source_locale, extractor.source_language, extractor.target_language) == (
        "en-GB",
        "xx",
        "yy",
    )


@pytest.mark.parametrize(
    ("locale", "expected"),
    [("zh-Hant-TW", "zh"), ("EN", "en"), ("pt_BR", "pt"), ("Deu", "deu"), ("", ""), ("-x", "")],
)
def test_base_language(locale: str, expected: str) -> None:
    assert EXTRACTOR._base_language(locale) == expected


def serialised(element: Any) -> str:
    return etree.tostring(element, encoding="unicode", method="html")


@pytest.mark.parametrize(
    ("markup", "path", "expected"),
    [
        # Inside a block: an element that is not inline leaves its tail where it stood.
        ("<p>a<b>x</b>mid<bdi>z</bdi> tail</p>", "bdi", "<p>a<b>x</b>mid tail</p>"),
        ("<p>a<bdi>z</bdi> tail<i>i</i></p>", "bdi", "<p>a tail<i>i</i></p>"),
        ("<p><bdi>z</bdi> tail</p>", "bdi", "<p> tail</p>"),
        ("<p>a<bdi>z</bdi></p>", "bdi", "<p>a</p>"),
        ("<p>a<!-- c --><time>t</time>after</p>", "time", "<p>a<!-- c -->after</p>"),
        # Inline elements stay whole for the block.
        ("<p>a<b>x<i>y</i></b> t</p>", "b", "<p>a<b>x<i>y</i></b> t</p>"),
    ],
)
def test_release_inside_a_block(markup: str, path: str, expected: str) -> None:
    block = first_element(markup)
    element = block.find(path)
    EXTRACTOR._release_element(element, path, block)
    assert serialised(block) == expected


def test_any_object_counts_as_a_block_ancestor() -> None:
    block = first_element("<p>a<bdi>z</bdi> tail</p>")
    EXTRACTOR._release_element(block[0], "bdi", object())
    assert serialised(block) == "<p>a tail</p>"


def test_release_of_a_detached_element_inside_a_block_changes_nothing() -> None:
    element = etree.Element("bdi")
    element.text = "kept"
    element.tail = "tail"
    EXTRACTOR._release_element(element, "bdi", first_element("<p>x</p>"))
    assert (element.text, element.tail) == ("kept", "tail")


def test_release_outside_blocks_keeps_the_element_first_with_its_tail() -> None:
    body = parse_body("<div><span>1</span>t1<b>2</b>t2<em>3</em>t3</div>")
    division = body[0]
    bold = division[1]
    # The same inline element is emptied like any other when no block holds it.
    EXTRACTOR._release_element(bold, "b", None)
    assert serialised(division) == "<div><b></b>t2<em>3</em>t3</div>"
    assert division[0] is bold and bold.tail == "t2" and not bold.attrib


def test_release_outside_blocks_of_a_root_only_empties_it() -> None:
    root = etree.Element("section", id="s")
    root.text = "text"
    etree.SubElement(root, "span").text = "child"
    EXTRACTOR._release_element(root, "section", None)
    assert (serialised(root), root.tail) == ("<section></section>", None)


class Fake:
    def __init__(self, **values: Any) -> None:
        self.__dict__.update(values)

    def get(self, name: str) -> Any:
        return self.__dict__.get("attr_" + name)

    def getparent(self) -> Any:
        return None


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("call", "message"),
    [
        (
            lambda: EXTRACTOR._release_element(first_element("<p>x</p>"), 5, None),
            "str object expected; got int",
        ),
        (lambda: EXTRACTOR._base_language(None), "str object expected; got None"),
        (
            lambda: EXTRACTOR._extract_image(Fake(attr_alt=7)),
            "str or None object expected; got int",
        ),
        (
            lambda: EXTRACTOR._extract_meta_element(Fake(attr_name=b"description")),
            "str or None object expected; got bytes",
        ),
        (
            lambda: EXTRACTOR._initialize_languages(Fake(attr_lang=1.5)),
            "str or None object expected; got float",
        ),
        (
            lambda: EXTRACTOR._release_element(Fake(tail=3), "div", None),
            "str or None object expected; got int",
        ),
        (
            lambda: HtmlExtractor._base_language("x", "en"),
            "descriptor '_base_language' for 'HtmlExtractor' objects doesn't apply to a 'str' object",
        ),
    ],
)
def test_wrong_types_are_refused(call: Any, message: str) -> None:
    with pytest.raises(TypeError) as caught:
        call()
    assert str(caught.value) == message
