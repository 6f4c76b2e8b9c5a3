"""The TMX extractor over the native reader on real files, and over hostile unit fragments."""

from __future__ import annotations

import socket
from collections.abc import Callable, Iterator
from pathlib import Path
from typing import Any

import pytest
from lxml import etree

from vemra import _travex
from vemra.data.structure import (
    BaseStructure,
    Comment,
    Data,
    Plural,
    TargetData,
    TranslationStatus,
)
from vemra.parsers.tmx.extraction import TmxExtractor
from vemra.parsers.tmx.models import TmxParseMode
from vemra.types.content import TagSyntax

from ..inline_trees import bpt, ec, ept, sc
from .standin import Script, install

S = TranslationStatus
OFF = {"runtime_placeholders": False, "inline_placeholders": False}

HEADER = (
    '<header creationtool="Tool" creationtoolversion="3" creationdate="20240102T030405Z" '
    'srclang="en-US" datatype="plaintext"><prop type="x-po-header-flags">fuzzy</prop></header>'
)
UNITS = (
    '<tu tuid="one"><tuv xml:lang="en-US"><seg>One</seg></tuv>'
    '<tuv xml:lang="de-DE"><seg>Eins</seg></tuv></tu>'
    '<tu tuid="two" changedate="20240101T000000Z"><prop type="x-status">approved</prop>'
    '<note>check</note><tuv xml:lang="en-US"><seg>Two <ph x="1">{0}</ph></seg></tuv>'
    '<tuv xml:lang="fr-FR"><seg>Deux</seg></tuv></tu>'
    '<tu><tuv xml:lang="en-US"><seg>Three</seg></tuv><tuv xml:lang="it"><seg>Tre</seg></tuv></tu>'
)


def tmx_file(path: Path, header: str = HEADER, units: str = UNITS, encoding: str = "UTF-8") -> str:
    text = (
        f'<?xml version="1.0" encoding="{encoding}"?>\n'
        f'<tmx version="1.4">{header}<body>{units}</body></tmx>'
    )
    path.write_bytes(text.encode(encoding))
    return str(path)


def summary(items: list[tuple[str, Data]]) -> list[tuple[Any, ...]]:
    return [
        (
            unit_id,
            data.source,
            data.target,
            {locale: target.text for locale, target in data.targets.items()},
            data.status,
            data.tags is not None,
        )
        for unit_id, data in items
    ]


EXPECTED = [
    ("one", "One", None, {"de-DE": "Eins"}, S.UNKNOWN, False),
    ("two", "Two ", None, {"fr-FR": "Deux"}, S.APPROVED, True),
    ("auto_0", "Three", None, {"it": "Tre"}, S.UNKNOWN, False),
]


def test_items_and_header_over_two_passes(tmp_path: Path) -> None:
    path = tmx_file(tmp_path / "units.tmx")
    before = Path(path).read_bytes()
    extractor = TmxExtractor(path)
    extractor._initialize_from_file()
    assert (extractor.source_locale, extractor.target_locales) == ("en-US", ())
    for _ in range(2):
        items = list(extractor.extract(**OFF))
        assert summary(items) == EXPECTED
        assert items[1][1].comments == [Comment("check", "20240101T000000Z")]
        assert (extractor.source_locale, extractor.source_language) == ("en-US", "en")
        assert extractor.target_locales == ("de-DE", "fr-FR", "it")
        assert extractor.target_languages == ("de", "fr", "it")
        assert (extractor.target_locale, extractor.target_language) == (None, None)
        assert (extractor.export_origin, extractor.export_timestamp) == (
            "Tool 3",
            "20240102T030405Z",
        )
        assert extractor.extensions["po_header_flags"] == "fuzzy"
        assert extractor.extensions["data_type"] == "plaintext"
        assert extractor._native_reader.closed is True
    assert Path(path).read_bytes() == before


@pytest.mark.parametrize(
    ("source", "target", "expected"),
    [
        (
            "",
            "",
            [
                ("one", "One", None, {}, S.UNKNOWN, False),
                ("two", "Two ", None, {}, S.APPROVED, True),
                ("auto_0", "Three", None, {}, S.UNKNOWN, False),
            ],
        ),
        (
            None,
            "de-DE",
            [
                ("one", "One", "Eins", {}, S.UNKNOWN, False),
                ("two", "Two ", None, {}, S.APPROVED, True),
                ("auto_0", "Three", None, {}, S.UNKNOWN, False),
            ],
        ),
        ("en-US", None, EXPECTED),
    ],
    ids=["empty languages", "target only", "source only"],
)
def test_languages_from_the_caller(
    tmp_path: Path, source: str | None, target: str | None, expected: list[tuple[Any, ...]]
) -> None:
    extractor = TmxExtractor(tmx_file(tmp_path / "units.tmx"), source, target)
    first = summary(list(extractor.extract(**OFF)))
    second = summary(list(extractor.extract(**OFF)))
    assert first == second == expected


def test_both_languages_skip_the_header(tmp_path: Path) -> None:
    extractor = TmxExtractor(tmx_file(tmp_path / "units.tmx"), "en-US", "fr-FR", parse_header=False)
    items = summary(list(extractor.extract(**OFF)))
    assert [entry[2] for entry in items] == [None, "Deux", None]
    assert (extractor.export_origin, extractor.extensions) == ("", {})
    assert extractor.target_locales == ("fr-FR",)


@pytest.mark.parametrize("mode", list(TmxParseMode))
def test_modes_on_a_file(tmp_path: Path, mode: TmxParseMode) -> None:
    extractor = TmxExtractor(tmx_file(tmp_path / "units.tmx"), mode=mode)
    statuses = [data.status for _, data in extractor.extract(**OFF)]
    assert statuses == [
        S.UNKNOWN,
        S.UNKNOWN if mode is TmxParseMode.TEXT else S.APPROVED,
        S.UNKNOWN,
    ]


def test_early_stop_releases_the_file(tmp_path: Path) -> None:
    extractor = TmxExtractor(tmx_file(tmp_path / "units.tmx"))
    items = extractor.extract(**OFF)
    assert next(items)[0] == "one"
    items.close()  # type: ignore[attr-defined]
    assert extractor._native_reader.closed is True
    assert summary(list(extractor.extract(**OFF))) == EXPECTED


@pytest.mark.parametrize(
    ("units", "error", "message", "produced"),
    [
        (UNITS + '<tu tuid="bad"><tuv xml:lang="en-US"><seg>x</tuv></tu>', ValueError, None, 3),
        (UNITS + "<tu><tuv", ValueError, "unexpected end of file", 3),
        (UNITS.replace("Three", "&ent;"), ValueError, "entity", 2),
    ],
    ids=["mismatched tags", "truncated", "entity reference"],
)
def test_bad_input_at_the_unit(
    tmp_path: Path, units: str, error: type[Exception], message: str | None, produced: int
) -> None:
    path = tmp_path / "bad.tmx"
    path.write_text('<?xml version="1.0"?><tmx><header srclang="en-US"/><body>' + units)
    before = path.read_bytes()
    extractor = TmxExtractor(str(path))
    ids: list[str] = []
    with pytest.raises(error, match=message):
        for unit_id, _ in extractor.extract(**OFF):
            ids.append(unit_id)
    assert ids == ["one", "two", "auto_0"][:produced]
    assert extractor._native_reader.closed is True
    assert path.read_bytes() == before


def test_missing_file(tmp_path: Path) -> None:
    with pytest.raises(OSError):
        list(TmxExtractor(str(tmp_path / "missing.tmx")).extract())


INLINE_UNITS = (
    '<tu tuid="a"><tuv xml:lang="fr"><seg>Café <ph x="1">&lt;br/&gt;</ph>à côté</seg></tuv>'
    '<tuv xml:lang="de"><seg>Straße <bpt i="1">&lt;b&gt;</bpt>Öl<ept i="1">&lt;/b&gt;</ept></seg></tuv></tu>'
    '<tu tuid="b"><tuv xml:lang="fr"><seg>Noël</seg></tuv></tu>'
)


@pytest.mark.parametrize("encoding", ["ISO-8859-1", "UTF-16", "UTF-8"])
def test_other_encodings_with_inline_codes(tmp_path: Path, encoding: str) -> None:
    path = tmx_file(tmp_path / "encoded.tmx", '<header srclang="fr"/>', INLINE_UNITS, encoding)
    items = list(
        TmxExtractor(path).extract(include_tags=True, tag_syntax=TagSyntax.XLIFF_12, **OFF)
    )
    (first_id, first), (second_id, second) = items
    assert (first_id, second_id) == ("a", "b")
    assert first.source == 'Café <ph id="c0">&lt;br/&gt;</ph>à côté'
    assert (
        first.targets["de"].text
        == 'Straße <bpt id="c0" rid="p0">&lt;b&gt;</bpt>Öl<ept id="c1" rid="p0">&lt;/b&gt;</ept>'
    )
    assert first.tags is not None and first.tags.source_tag_map["c0"].original_text == "<br/>"
    assert (second.source, second.tags) == ("Noël", None)


# (name, seg content, requested syntax, rendered): a container's content is written once,
# between the two codes that stand for the container.
CONTAINERS = [
    ("hi", 'Hi <hi x="1">xxx</hi>', TagSyntax.NATIVE, f"Hi {bpt(0, 0)}xxx{ept(1, 0)}"),
    ("sub", "<sub>xxx</sub>!", TagSyntax.TMX_14, f"{bpt(0, 0)}xxx{ept(1, 0)}!"),
    (
        "nested hi and sub",
        'a<hi i="1">b<sub>c</sub>d</hi>e',
        TagSyntax.NATIVE,
        f"a{bpt(0, 0)}b{bpt(1, 1)}c{ept(2, 1)}d{ept(3, 0)}e",
    ),
    (
        "hi beside a paired code, whose text is its markup",
        '<hi>x</hi><bpt i="1">&lt;b&gt;</bpt>y<ept i="1">&lt;/b&gt;</ept>',
        TagSyntax.NATIVE,
        f"{bpt(0, 0)}x{ept(1, 0)}<b>y</b>",
    ),
    ("hi in XLIFF 1.2", "<hi>xxx</hi>", TagSyntax.XLIFF_12, f"{bpt(0, 0)}xxx{ept(1, 0)}"),
    ("hi in XLIFF 2", "<hi>xxx</hi>", TagSyntax.XLIFF_20, f"{sc(0, 0)}xxx{ec(1, 0)}"),
]


@pytest.mark.parametrize(
    ("content", "syntax", "rendered"),
    [case[1:] for case in CONTAINERS],
    ids=[case[0] for case in CONTAINERS],
)
def test_container_content_is_rendered_once(
    tmp_path: Path, content: str, syntax: TagSyntax, rendered: str
) -> None:
    units = (
        f'<tu tuid="a"><tuv xml:lang="en"><seg>{content}</seg></tuv>'
        f'<tuv xml:lang="de"><seg>{content}</seg></tuv></tu>'
    )
    path = tmx_file(tmp_path / "containers.tmx", '<header srclang="en"/>', units)
    [(_, data)] = list(TmxExtractor(path).extract(include_tags=True, tag_syntax=syntax, **OFF))
    assert (data.source, data.targets["de"].text) == (rendered, rendered)


def test_round_trip_through_the_native_export(tmp_path: Path) -> None:
    units = {
        "a": Data(
            "Hello & <b>",
            targets={"de-DE": TargetData("Hallo & <b>", S.APPROVED)},
            status=S.APPROVED,
        ),
        "b": Data("Two", targets={"de-DE": TargetData("Zwei", S.DRAFT)}, status=S.DRAFT),
        "c": Data("Ünïcode 漢字 😀"),
    }
    document = BaseStructure("en-US", None, units, ("de-DE",))
    path = tmp_path / "exported.tmx"
    assert _travex.export_base_interchange(document, str(path), "tmx") == 3
    extractor = TmxExtractor(str(path))
    items = list(extractor.extract(**OFF))
    assert summary(items) == [
        ("a", "Hello & <b>", None, {"de-DE": "Hallo & <b>"}, S.APPROVED, False),
        ("b", "Two", None, {"de-DE": "Zwei"}, S.DRAFT, False),
        ("c", "Ünïcode 漢字 😀", None, {}, S.UNKNOWN, False),
    ]
    assert (extractor.source_locale, extractor.target_locales) == ("en-US", ("de-DE",))


PO = r"""msgid ""
msgstr ""
"Content-Type: text/plain; charset=UTF-8\n"
"Language: de\n"
"Plural-Forms: nplurals=2; plural=(n != 1);\n"

#. extracted note
# translator note
#: src/a.c:10
#, fuzzy, c-format
msgctxt "menu"
msgid "Open %s"
msgstr "Öffne %s"

#. about files
msgid "one file"
msgid_plural "%d files"
msgstr[0] "eine Datei"
msgstr[1] "%d Dateien"

#| msgid "old"
msgid "new"
msgstr "neu"
"""


def test_round_trip_of_a_po_file(tmp_path: Path) -> None:
    source = tmp_path / "messages.po"
    source.write_text(PO, encoding="utf-8")
    path = tmp_path / "messages.tmx"
    assert _travex.convert_interchange(str(source), str(path), "po", "tmx", "en", None, "auto") == 4
    extractor = TmxExtractor(str(path))
    items = dict(extractor.extract(**OFF))
    assert list(items) == ["po-0", "po-1[0]", "po-1[1]", "po-2"]
    opened = items["po-0"]
    assert (opened.source, opened.targets["de"].text, opened.status) == (
        "Open %s",
        "Öffne %s",
        S.DRAFT,
    )
    assert {
        key: opened.extensions[key] for key in ("po_msgid", "po_msgctxt", "flags", "references")
    } == {
        "po_msgid": "Open %s",
        "po_msgctxt": "menu",
        "flags": "fuzzy, c-format",
        "references": "src/a.c:10",
    }
    assert [(c.context, c.extensions) for c in opened.comments] == [
        ("translator note", {"po_comment_kind": "translator"}),
        ("extracted note", {"po_comment_kind": "extracted"}),
    ]
    singular, plural = items["po-1[0]"], items["po-1[1]"]
    assert (singular.source, singular.targets["de"].text) == ("one file", "eine Datei")
    assert (plural.source, plural.targets["de"].text) == ("%d files", "%d Dateien")
    assert singular.plural == Plural("%d files", extensions={"gettext_index": "0"})
    assert plural.plural == Plural("%d files", extensions={"gettext_index": "1"})
    for form in (singular, plural):
        assert form.extensions["po_msgid"] == "one file"
        assert form.extensions["po_msgid_plural"] == "%d files"
        assert form.extensions["po_entry_index"] == "1"
    assert items["po-2"].extensions["po_previous"] == 'msgid "old"'
    assert extractor.extensions["po_metadata_json"].startswith('{"Content-Type"')


# --- Hostile fragments ------------------------------------------------------------------------


@pytest.fixture
def listener() -> Iterator[tuple[str, socket.socket]]:
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    server.setblocking(False)
    try:
        yield f"http://127.0.0.1:{server.getsockname()[1]}/x.dtd", server
    finally:
        server.close()


def fragment(doctype: str, segment: str) -> bytes:
    return (
        f'{doctype}<vemra-fragment><tu tuid="h"><tuv xml:lang="en"><seg>{segment}</seg></tuv>'
        "</tu></vemra-fragment>"
    ).encode()


def nested_entities(levels: int) -> str:
    """Entities of ten references each to the one before, `levels` deep, the last named z."""
    names = [f"e{level}" for level in range(levels)] + ["z"]
    declarations = [f'<!ENTITY {names[0]} "aaaaaaaaaa">']
    for previous, name in zip(names, names[1:], strict=False):
        declarations.append(f'<!ENTITY {name} "{("&" + previous + ";") * 10}">')
    return "<!DOCTYPE vemra-fragment [" + "".join(declarations) + "]>"


@pytest.mark.parametrize(
    "kind", ["internal entity", "external entity", "external DTD", "network DTD", "nested entities"]
)
def test_hostile_fragments(
    monkeypatch: pytest.MonkeyPatch,
    tmp_path: Path,
    listener: tuple[str, socket.socket],
    kind: str,
) -> None:
    secret = tmp_path / "secret.txt"
    secret.write_text("LEAK")
    dtd = tmp_path / "x.dtd"
    dtd.write_text('<!ENTITY e "LEAK">')
    url, server = listener
    doctypes = {
        "internal entity": '<!DOCTYPE vemra-fragment [<!ENTITY e "LEAK">]>',
        "external entity": f'<!DOCTYPE vemra-fragment [<!ENTITY e SYSTEM "{secret.as_uri()}">]>',
        "external DTD": f'<!DOCTYPE vemra-fragment SYSTEM "{dtd.as_uri()}">',
        "network DTD": f'<!DOCTYPE vemra-fragment SYSTEM "{url}">',
        "nested entities": nested_entities(3),
    }
    reference = "&z;" if kind == "nested entities" else "&e;"
    record = (True, "h", "", None, [], "unknown", {}, fragment(doctypes[kind], f"x {reference} y"))
    install(monkeypatch)([record], source_locale="en")
    [(unit_id, data)] = list(TmxExtractor("file.tmx").extract(include_tags=True, **OFF))
    assert unit_id == "h"
    # The reference stays a reference: nothing is read, fetched or expanded.
    assert data.source == "x  y"
    with pytest.raises(BlockingIOError):
        server.accept()


def test_billion_laughs_fragment(monkeypatch: pytest.MonkeyPatch) -> None:
    laughs = (True, "h", "", None, [], "unknown", {}, fragment(nested_entities(9), "&z;"))
    good = (False, "g", "fine", None, [], "unknown", {}, None)
    script = install(monkeypatch)([good, laughs, good], source_locale="en")
    ids: list[str] = []
    # lxml refuses the declarations themselves, at the unit that carries them.
    with pytest.raises(etree.XMLSyntaxError, match="(?i)amplification|entity"):
        for unit_id, _ in TmxExtractor("file.tmx").extract(**OFF):
            ids.append(unit_id)
    assert ids == ["g"]
    assert script.readers[0].closed is True


def test_hostile_file_is_refused_by_the_reader(tmp_path: Path) -> None:
    path = tmp_path / "laughs.tmx"
    path.write_text(
        nested_entities(9).replace("vemra-fragment", "tmx")
        + '<tmx><header srclang="en"/><body><tu><tuv xml:lang="en"><seg>&z;<ph/></seg></tuv></tu></body></tmx>'
    )
    with pytest.raises(ValueError, match="entity"):
        list(TmxExtractor(str(path)).extract())


def test_stand_in_is_used(monkeypatch: pytest.MonkeyPatch) -> None:
    # The stand-in replaces the reader the package looks up at call time.
    put: Callable[..., Script] = install(monkeypatch)
    script = put([])
    assert list(TmxExtractor("nowhere.tmx").extract()) == []
    assert script.opened == [("nowhere.tmx", "tmx", None, None, "full")]
