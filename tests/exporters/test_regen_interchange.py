"""XLIFF and TMX regeneration: targets replaced or created in place with their attributes
kept, the locale chains, the ids the importers give, inline codes rebuilt, and round trips
through the project's importers, lxml and translate-toolkit."""

from __future__ import annotations

import asyncio
import threading
from collections.abc import Callable, Iterator
from pathlib import Path
from typing import Any

import pytest
from lxml import etree

import vemra.parse.write.regen as public_regen
from vemra.data.structure import (
    BaseStructure,
    CodePart,
    Data,
    StreamingStructure,
    Tags,
    TargetData,
    TargetTags,
    TextPart,
)
from vemra.data.tag_types import TieData, TieType
from vemra.exporters.regen import regen_tmx, regen_tmx_async, regen_xliff, regen_xliff_async
from vemra.exporters.regen._tmx import _same_locale, _xml_lang
from vemra.exporters.regen._xliff import _replace_xml_payload
from vemra.importers import import_tmx, import_xliff, stream_tmx, stream_xliff

NS = "urn:oasis:names:tc:xliff:document:1.2"


def leftovers(directory: Path) -> list[str]:
    return sorted(path.name for path in directory.iterdir() if path.name.endswith(".tmp"))


def xliff(body: str, *files: str) -> str:
    """An XLIFF 1.2 document; each file element's attributes from `files`, all holding `body`
    unless the body has its own file elements."""
    if not files:
        return f'<?xml version="1.0"?>\n<xliff version="1.2" xmlns="{NS}">{body}</xliff>'
    parts = "".join(f"<file {attributes}><body>{body}</body></file>" for attributes in files)
    return f'<?xml version="1.0"?>\n<xliff version="1.2" xmlns="{NS}">{parts}</xliff>'


FILE_DE = 'original="a" source-language="en" target-language="de" datatype="plaintext"'


def run_xliff(
    temp_file: Callable[..., Path], text: str, document: Any, **keywords: Any
) -> etree._Element:
    original = temp_file(text, suffix=".xlf")
    output = original.with_name(original.stem + ".out.xlf")
    regen_xliff(document, original, output, **keywords)
    return etree.fromstring(output.read_bytes())


def targets(root: etree._Element) -> list[bytes]:
    return [
        etree.tostring(element, with_tail=False)
        for element in root.iter(f"{{{NS}}}target")
        if etree.QName(element.getparent()).localname == "trans-unit"
    ]


def doc(units: dict[str, Data], target: str | None = "de") -> BaseStructure:
    return BaseStructure("en", target, units)


# ---------------------------------------------------------------------------------------------
# XLIFF edge cases


def test_existing_target_keeps_its_start_tag(temp_file: Callable[..., Path]) -> None:
    body = (
        '<trans-unit id="a"><source>Save</source>\n <target state="needs-translation" '
        'xml:lang="de" extra="1">Alt <g id="1">x</g><!-- c --></target>\n <note>n</note>'
        "</trans-unit>"
    )
    root = run_xliff(temp_file, xliff(body, FILE_DE), doc({"a": Data("Save", target="Sichern")}))
    assert targets(root) == [
        f'<target xmlns="{NS}" state="needs-translation" xml:lang="de" extra="1">'
        "Sichern</target>".encode()
    ]
    unit = root.find(f".//{{{NS}}}trans-unit")
    assert unit is not None and unit[0].tail == "\n " and unit[1].tail == "\n "


@pytest.mark.parametrize(
    ("body", "expected"),
    [
        (
            '<trans-unit id="a"><source>Save</source> after source<note>n</note></trans-unit>',
            '<trans-unit xmlns="{ns}" id="a"><source>Save</source> after source'
            "<target>Sichern</target><note>n</note></trans-unit>",
        ),
        (
            '<trans-unit id="a">lead<note>n</note></trans-unit>',
            '<trans-unit xmlns="{ns}" id="a">lead<target>Sichern</target><note>n</note>'
            "</trans-unit>",
        ),
    ],
    ids=["after-source", "first-child"],
)
def test_missing_target_is_created(
    body: str, expected: str, temp_file: Callable[..., Path]
) -> None:
    root = run_xliff(temp_file, xliff(body, FILE_DE), doc({"a": Data("Save", target="Sichern")}))
    unit = root.find(f".//{{{NS}}}trans-unit")
    assert etree.tostring(unit, with_tail=False).decode() == expected.format(ns=NS)


@pytest.mark.parametrize(
    ("version", "namespace"),
    [("1.2", None), ("1.1", "urn:oasis:names:tc:xliff:document:1.1"), ("1.2", NS)],
    ids=["no-namespace", "xliff-1.1", "xliff-1.2"],
)
def test_created_target_takes_the_namespace_of_its_unit(
    version: str, namespace: str | None, temp_file: Callable[..., Path]
) -> None:
    declaration = "" if namespace is None else f' xmlns="{namespace}"'
    text = (
        f'<xliff version="{version}"{declaration}><file original="f" source-language="en" '
        'target-language="de" datatype="plaintext"><body><trans-unit id="a"><source>S</source>'
        '</trans-unit><trans-unit id="b"><source>B</source></trans-unit></body></file></xliff>'
    )
    original = temp_file(text, suffix=".xlf")
    output = original.with_name("out.xlf")
    regen_xliff(doc({"a": Data("S", target="T"), "b": Data("B", target="U")}), original, output)
    root = etree.fromstring(output.read_bytes())
    tag = "target" if namespace is None else f"{{{namespace}}}target"
    created = [(element.text, dict(element.attrib)) for element in root.iter(tag)]
    assert created == [("T", {}), ("U", {})]
    # No element of another namespace came in.
    assert {etree.QName(element).namespace for element in root.iter()} == {namespace}
    from translate.storage import xliff as ttk_xliff

    store = ttk_xliff.xlifffile.parsefile(str(output))
    assert {unit.source: unit.target for unit in store.units} == {"S": "T", "B": "U"}
    again = import_xliff(str(output), progress=False)
    assert {key: unit.target for key, unit in again.data.items()} == {
        "a": "T",
        "b": "U",
    }


def test_unknown_untranslated_and_outside_units_are_unchanged(
    temp_file: Callable[..., Path],
) -> None:
    text = (
        f'<?xml version="1.0"?><xliff version="1.2" xmlns="{NS}">'
        '<trans-unit id="out"><source>o</source></trans-unit>'
        f"<file {FILE_DE}><body>"
        '<trans-unit id="unknown"><source>u</source><target>keep</target></trans-unit>'
        '<trans-unit id="empty"><source>e</source></trans-unit>'
        '<trans-unit id="file:empty"><source>f</source><target>keep2</target></trans-unit>'
        "</body></file></xliff>"
    )
    units = {
        "out": Data("o", target="X"),
        "empty": Data("e"),
        # Held under a key that is not the trans-unit's id: not found.
        "a:file:empty": Data("f", target="Y"),
    }
    original = temp_file(text, suffix=".xlf")
    output = original.with_name("out.xlf")
    regen_xliff(doc(units), original, output)
    assert etree.canonicalize(output.read_text()) == etree.canonicalize(text)


def test_locale_chain_per_file(temp_file: Callable[..., Path]) -> None:
    body = '<trans-unit id="a"><source>Hi</source></trans-unit>'
    text = xliff(
        body,
        FILE_DE,
        'original="b" target-language="fr" datatype="plaintext"',
        'original="c" target-language="" datatype="plaintext"',
    )
    unit = Data(
        "Hi",
        targets={"de": TargetData("Hallo"), "fr": TargetData("Salut"), "es": TargetData("Hola")},
    )
    units = {"a": unit, "1:a": unit, "2:a": unit}
    root = run_xliff(temp_file, text, doc(units, "es"))
    assert [t.text for t in root.iter(f"{{{NS}}}target")] == ["Hallo", "Salut", "Hola"]
    unit.targets["it"] = TargetData("Ciao")
    root = run_xliff(temp_file, text, doc(units, "es"), target_locale="it")
    assert [t.text for t in root.iter(f"{{{NS}}}target")] == ["Ciao"] * 3


def test_groups_alt_trans_and_translate_no(temp_file: Callable[..., Path]) -> None:
    body = (
        '<group id="g"><group id="h"><trans-unit id="a" translate="no" approved="yes">'
        "<source>S</source><alt-trans><target>alt</target></alt-trans></trans-unit>"
        "</group></group>"
    )
    root = run_xliff(temp_file, xliff(body, FILE_DE), doc({"a": Data("S", target="a < b & c")}))
    unit = root.find(f".//{{{NS}}}trans-unit")
    assert unit is not None
    assert [etree.QName(child).localname for child in unit] == ["source", "target", "alt-trans"]
    assert unit[1].text == "a < b & c"
    assert unit[2][0].text == "alt"
    assert b"a &lt; b &amp; c" in etree.tostring(unit)


def tie(
    code: str,
    kind: TieType = TieType.CUSTOM_STANDALONE,
    name: str | None = None,
    text: str | None = None,
    pair: str | None = None,
    **attributes: str,
) -> TieData:
    return TieData(
        code, kind, dict(attributes), pair_id=pair, original_name=name, original_text=text
    )


def payload(parts: list[Any], tag_map: dict[str, Any], value: str = "value", **kw: Any) -> bytes:
    element = etree.fromstring(b"<target a='1'>old<x/>x</target>")
    element.tail = "T"
    _replace_xml_payload(element, value, parts, tag_map, **kw)
    assert element.tail == "T" and element.get("a") == "1"
    return etree.tostring(element, with_tail=False)


OPEN, CLOSE = TieType.CUSTOM_OPEN, TieType.CUSTOM_CLOSE


@pytest.mark.parametrize(
    ("parts", "tag_map", "expected"),
    [
        (
            [TextPart("Hello "), CodePart("1"), TextPart("world")],
            {"1": tie("1", name="x", id="1")},
            b'<target a="1">Hello <x id="1"/>world</target>',
        ),
        ([CodePart("c")], {"c": tie("c")}, b'<target a="1"><ph id="c"/></target>'),
        (
            [TextPart("a"), CodePart("missing"), TextPart("b")],
            {},
            b'<target a="1">ab</target>',
        ),
        ([], {}, b'<target a="1">value</target>'),
        # The parts decide, whatever the value says.
        ([TextPart("from parts")], {}, b'<target a="1">from parts</target>'),
        (
            [CodePart("p"), TextPart("%d")],
            {"p": tie("p", name="ph", text="%s", id="3")},
            b'<target a="1"><ph id="3">%s</ph>%d</target>',
        ),
        # The two ties of a container come back as the one element around its parts, their
        # text never repeated.
        (
            [
                TextPart("A "),
                CodePart("o"),
                TextPart("Save "),
                CodePart("i"),
                TextPart("in"),
                CodePart("j"),
                CodePart("c"),
                TextPart(" B"),
            ],
            {
                "o": tie("o", OPEN, "g", "Save", "p0", id="1"),
                "i": tie("i", OPEN, "g", None, "p1", id="2"),
                "j": tie("j", CLOSE, "g", None, "p1", id="2"),
                "c": tie("c", CLOSE, "g", "Save", "p0", id="1"),
            },
            b'<target a="1">A <g id="1">Save <g id="2">in</g></g> B</target>',
        ),
        # bpt and ept are elements of their own, with their code text.
        (
            [CodePart("b"), TextPart("bold"), CodePart("e")],
            {
                "b": tie("b", OPEN, "bpt", "<b>", "p0", id="1"),
                "e": tie("e", CLOSE, "ept", "</b>", "p0", id="1"),
            },
            b'<target a="1"><bpt id="1">&lt;b&gt;</bpt>bold<ept id="1">&lt;/b&gt;</ept></target>',
        ),
        # An open code without its close stays an empty element.
        (
            [CodePart("o"), TextPart("x")],
            {"o": tie("o", OPEN, "g", None, "p0", id="1")},
            b'<target a="1"><g id="1"/>x</target>',
        ),
    ],
    ids=[
        "named",
        "unnamed",
        "missing-ref",
        "no-parts",
        "parts-decide",
        "code-text",
        "paired",
        "bpt-ept",
        "unpaired",
    ],
)
def test_inline_codes(parts: list[Any], tag_map: dict[str, Any], expected: bytes) -> None:
    assert payload(parts, tag_map) == expected


def test_prefixed_code_names_resolve_through_the_bindings_in_scope() -> None:
    tag_map = {
        "a": tie("a", name="x:foo", id="1"),
        "b": TieData(
            "b",
            TieType.CUSTOM_STANDALONE,
            {"id": "2", "q:kind": "k", "xml:lang": "de"},
            attribute_data="vemra:xml-namespaces\nq=urn:q",
            original_name="q:bar",
        ),
    }
    out = payload([CodePart("a"), CodePart("b")], tag_map, namespaces={"x": "urn:x"})
    element = etree.fromstring(out)
    assert [child.tag for child in element] == ["{urn:x}foo", "{urn:q}bar"]
    assert element[1].attrib == {
        "id": "2",
        "{urn:q}kind": "k",
        "{http://www.w3.org/XML/1998/namespace}lang": "de",
    }
    with pytest.raises(ValueError):
        payload([CodePart("a")], tag_map)


@pytest.mark.parametrize(
    ("parts", "tag_map"),
    [(["text"], {}), ([CodePart("a")], {"a": "not a tie"})],
    ids=["part", "tie"],
)
def test_bad_parts_are_type_errors(parts: list[Any], tag_map: dict[str, Any]) -> None:
    with pytest.raises(TypeError):
        payload(parts, tag_map)


def test_target_parts_come_from_the_selected_locale(temp_file: Callable[..., Path]) -> None:
    body = '<trans-unit id="a"><source>S</source></trans-unit>'
    code = {"c": tie("c", name="x", id="9")}
    unit = Data(
        "S",
        target="L",
        tags=Tags(target_tag_map=code, target_parts=[TextPart("L"), CodePart("c")]),
        targets={
            "de": TargetData(
                "D", tags=TargetTags(parts=[CodePart("c"), TextPart("D")], tag_map=code)
            ),
            "fr": TargetData("F"),
        },
    )
    de = run_xliff(temp_file, xliff(body, FILE_DE), doc({"a": unit}), resolve_placeholders=False)
    assert targets(de) == [f'<target xmlns="{NS}"><x id="9"/>D</target>'.encode()]
    fr = run_xliff(temp_file, xliff(body, FILE_DE), doc({"a": unit}), target_locale="fr")
    assert targets(fr) == [f'<target xmlns="{NS}">L<x id="9"/></target>'.encode()]


# ---------------------------------------------------------------------------------------------
# XLIFF ids and round trips

IDS_XLIFF = xliff(
    "".join(
        f"<file {FILE_DE.replace('original="a"', f'original="f{f}"')}><body>"
        + "".join(
            f"<trans-unit{'' if key is None else f' id="{key}"'}><source>{text}</source>"
            "</trans-unit>"
            for key, text in units
        )
        + "</body></file>"
        for f, units in enumerate(
            [
                [(None, "one"), ("k", "two"), (None, "three"), ("k", "four"), ("k", "five")],
                [(None, "six"), ("k", "seven"), ("k", "eight")],
            ]
        )
    )
)
IDS = ["0", "k", "0:0", "0:k", "0:k#2", "1", "1:k", "1:k#2"]


@pytest.mark.parametrize("streaming", [False, True])
def test_id_less_and_repeated_units_get_their_own_translations(
    streaming: bool, temp_file: Callable[..., Path]
) -> None:
    original = temp_file(IDS_XLIFF, suffix=".xlf")
    imported = import_xliff(str(original), progress=False)
    assert list(imported.data) == IDS
    document: Any
    if streaming:
        document = stream_xliff(str(original))
        document.items = iter(
            (key, Data(unit.source, target=unit.source.upper())) for key, unit in document.items
        )
    else:
        for unit in imported.data.values():
            unit.target = unit.source.upper()
        document = imported
    output = original.with_name("out.xlf")
    regen_xliff(document, original, output)
    again = import_xliff(str(output), progress=False)
    assert {key: unit.target for key, unit in again.data.items()} == {
        key: unit.source.upper() for key, unit in imported.data.items()
    }


ROUND_XLIFF = (
    '\ufeff<?xml version="1.0" encoding="UTF-8"?>\r\n'
    f'<xliff version="1.2" xmlns="{NS}" xmlns:x="urn:x">\r\n'
    '<file original="a.txt" source-language="en" target-language="de" datatype="plaintext">'
    "<header><note>h</note></header><body>\r\n"
    '<group id="g"><trans-unit id="1" xml:space="preserve"><source>Hello <g id="1">bold</g>'
    ' <x:foo id="2"/> and <ph id="3">%s</ph></source>'
    '<target state="new">Hallo</target><note>keep</note></trans-unit></group>\r\n'
    '<trans-unit id="2"><source><![CDATA[a <raw> & b]]></source></trans-unit>\r\n'
    "<!-- between --><?pi x?>\r\n"
    "<trans-unit><source>Nameless</source></trans-unit>\r\n"
    "</body></file>\r\n"
    '<file original="b.txt" source-language="en" target-language="fr" datatype="plaintext">'
    '<body><trans-unit id="1"><source>Other</source></trans-unit></body></file>\r\n'
    "</xliff>\r\n"
)


CODED = "Hallo {VEMRA_P1}fett{VEMRA_P2} {VEMRA_P3} und {VEMRA_P4}"


def translate_units(data: dict[str, Data]) -> None:
    for key, unit in data.items():
        text = CODED if key == "1" else "«" + unit.source + "»"
        if unit.targets:
            for target in unit.targets.values():
                target.text = text
        else:
            unit.target = text


def texts(unit: Data) -> set[str]:
    """The unit's translations, wherever the import put them."""
    found = {target.text for target in unit.targets.values()} | {unit.target}
    return {text for text in found if text}


def test_xliff_round_trip(temp_file: Callable[..., Path]) -> None:
    original = temp_file(ROUND_XLIFF, suffix=".xlf")
    imported = import_xliff(str(original), progress=False)
    translate_units(imported.data)
    output = original.with_name("out.xlf")
    regen_xliff(imported, original, output)
    again = import_xliff(str(output), progress=False)
    assert list(again.data) == list(imported.data)
    for key, unit in again.data.items():
        assert unit.source == imported.data[key].source
        assert texts(unit) == texts(imported.data[key])
    first = again.data["1"]
    assert texts(first) == {CODED}
    selected = first.targets["de"].tags
    assert selected is not None
    assert [(t.original_name, t.type.value) for t in selected.tag_map.values()] == [
        ("g", "custom.open"),
        ("g", "custom.close"),
        ("x:foo", "custom.standalone"),
        ("ph", "custom.standalone"),
    ]
    assert first.status == imported.data["1"].status
    # Judged by lxml and by translate-toolkit.
    root = etree.parse(str(output)).getroot()
    unit = root.find(f".//{{{NS}}}trans-unit")
    assert unit is not None
    target = unit.find(f"{{{NS}}}target")
    assert target is not None and target.get("state") == "new"
    assert (
        etree.tostring(target, with_tail=False)
        .decode()
        .endswith('Hallo <g id="1">fett</g> <x:foo id="2"/> und <ph id="3">%s</ph></target>')
    )
    from translate.storage import xliff as ttk_xliff

    store = ttk_xliff.xlifffile.parsefile(str(output))
    read = {unit.getid(): unit.target for unit in store.units}
    assert "«a <raw> & b»" in read.values() and "«Other»" in read.values()


ODD_XLIFF = (
    f'<?xml version="1.0" encoding="UTF-8"?>\n<xliff version="1.2" xmlns="{NS}">\n'
    '<file original="a" source-language="EN-US" target-language="pt_BR" datatype="plaintext">'
    '<body>\n<trans-unit id="1"><source>Click <g id="1">here</g> or <x id="2"/> '
    '<bpt id="3">&lt;b&gt;</bpt>x<ept id="3">&lt;/b&gt;</ept></source>\n'
    '  <target state="translated">Clique <g id="1">aqui</g> ou <x id="2"/> <bpt id="3">&lt;b&gt;'
    '</bpt>x<ept id="3">&lt;/b&gt;</ept></target>\n</trans-unit>\n'
    '<trans-unit id="2"><source>Plain %s</source><target state="needs-review-translation">'
    "Simples %s</target></trans-unit>\n"
    '<trans-unit id="3"><source>Empty</source><target/></trans-unit>\n</body></file>\n'
    '<file original="b" source-language="en" target-language="DE-de" datatype="plaintext"><body>'
    '<trans-unit id="4"><source>Hi <ph id="1">%1$s</ph></source><target>Hallo <ph id="1">%1$s'
    "</ph></target></trans-unit></body></file>\n</xliff>\n"
)


def test_xliff_with_odd_locales_and_codes_regenerated_as_read_and_translated(
    temp_file: Callable[..., Path],
) -> None:
    original = temp_file(ODD_XLIFF, suffix=".xlf")
    output = original.with_name("out.xlf")
    for document in (import_xliff(str(original), progress=False), stream_xliff(str(original))):
        regen_xliff(document, original, output)
        assert etree.canonicalize(from_file=str(output)) == etree.canonicalize(
            from_file=str(original)
        )
    imported = import_xliff(str(original), progress=False)
    for unit in imported.data.values():
        for target in unit.targets.values():
            target.text = "«" + (target.text or "") + "»"
            if target.tags is not None:
                target.tags.parts[:] = [TextPart("«"), *target.tags.parts, TextPart("»")]
    regen_xliff(imported, original, output)
    from translate.storage import xliff as ttk_xliff

    store = ttk_xliff.xlifffile.parsefile(str(output))
    assert [(unit.source, unit.target) for unit in store.units] == [
        ("Click here or <b>x</b>", "«Clique aqui ou <b>x</b>»"),
        ("Plain %s", "«Simples %s»"),
        ("Empty", "«»"),
        ("Hi %1$s", "«Hallo %1$s»"),
    ]
    # Nothing but the target texts changed.
    restored = etree.parse(str(output)).getroot()
    for target in restored.iter(f"{{{NS}}}target"):
        first = target.text or ""
        assert first.startswith("«")
        target.text = first[1:]
        last = target[-1] if len(target) else None
        if last is None:
            target.text = target.text[:-1] or None
        else:
            assert last.tail is not None and last.tail.endswith("»")
            last.tail = last.tail[:-1] or None
    assert etree.canonicalize(etree.tostring(restored).decode()) == etree.canonicalize(
        from_file=str(original)
    )


# ---------------------------------------------------------------------------------------------
# TMX


def tmx(*units: str, header: str = 'srclang="en"') -> str:
    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n<tmx version="1.4">'
        f'<header {header} datatype="plaintext" segtype="sentence" adminlang="en" '
        'creationtool="t" creationtoolversion="1" o-tmf="t"/>\n<body>\n'
        + "\n".join(units)
        + "\n</body>\n</tmx>\n"
    )


def tu(tuid: str | None, *variants: tuple[str, str], extra: str = "") -> str:
    attribute = "" if tuid is None else f' tuid="{tuid}"'
    body = "".join(f"<tuv {lang}><seg>{seg}</seg></tuv>" for lang, seg in variants)
    return f"<tu{attribute}>{extra}{body}</tu>"


def run_tmx(
    temp_file: Callable[..., Path], text: str, document: Any, **keywords: Any
) -> list[list[str]]:
    original = temp_file(text, suffix=".tmx")
    output = original.with_name(original.stem + ".out.tmx")
    regen_tmx(document, original, output, **keywords)
    root = etree.fromstring(output.read_bytes())
    return [["".join(seg.itertext()) for seg in unit.iter("seg")] for unit in root.iter("tu")]


EN, DE, FR = 'xml:lang="en"', 'xml:lang="de"', 'xml:lang="fr"'


def multi(**texts: str) -> Data:
    return Data("s", targets={locale: TargetData(text) for locale, text in texts.items()})


@pytest.mark.parametrize(
    ("variants", "unit", "keywords", "document_target", "expected"),
    [
        ([(EN, "s"), (DE, "d"), (FR, "f")], multi(de="D", fr="F"), {}, None, ["s", "D", "F"]),
        (
            [(EN, "s"), (DE, "d"), (FR, "f")],
            multi(de="D", fr="F"),
            {"target_locale": "de"},
            None,
            ["s", "D", "f"],
        ),
        (
            [(EN, "s"), ('xml:lang="de_DE"', "d")],
            multi(**{"de-de": "D"}),
            {"target_locale": "de-de"},
            None,
            ["s", "D"],
        ),
        ([(EN, "s"), ('lang="de"', "d")], multi(de="D"), {}, None, ["s", "D"]),
        ([(EN, "s"), ("", "x")], Data("s", target="T"), {}, "de", ["s", "T"]),
        ([(EN, "s"), ("", "x")], multi(de="D"), {"target_locale": "de"}, None, ["s", "x"]),
        # Inline codes of the old translation go; the new text is escaped.
        (
            [(EN, "s"), (DE, 'a <ph x="1">&lt;br/&gt;</ph> b')],
            multi(de="a < b & c"),
            {},
            None,
            ["s", "a < b & c"],
        ),
        ([(EN, "s"), (DE, "d")], multi(fr="F"), {}, None, ["s", "d"]),
        # No variant is the source: every one is a target.
        ([('xml:lang="ja"', "j"), (DE, "d")], multi(ja="J", de="D"), {}, None, ["J", "D"]),
        # A document imported for one locale: only that locale's variants are its targets.
        ([(EN, "s"), (DE, "d"), (FR, "f")], Data("s", target="D"), {}, "de", ["s", "D", "f"]),
    ],
    ids=[
        "all-targets",
        "one-locale",
        "normalised",
        "plain-lang",
        "no-lang",
        "no-lang-skipped",
        "codes-dropped",
        "no-translation",
        "no-source",
        "document-locale",
    ],
)
def test_tmx_variants(
    variants: list[tuple[str, str]],
    unit: Data,
    keywords: dict[str, Any],
    document_target: str | None,
    expected: list[str],
    temp_file: Callable[..., Path],
) -> None:
    text = tmx(tu("a", *variants, extra='<prop type="x">p</prop><note>n</note>'))
    got = run_tmx(temp_file, text, doc({"a": unit}, document_target), **keywords)
    assert got == [expected]


def test_tmx_variant_attributes_and_seg_tails_stay(temp_file: Callable[..., Path]) -> None:
    text = tmx(
        '<tu tuid="a" creationdate="20200101T000000Z"><tuv xml:lang="en"><seg>s</seg></tuv>'
        '<tuv xml:lang="de" changeid="me"><seg>d</seg> tail<note>n</note></tuv></tu>',
        '<tu tuid="b"><tuv xml:lang="en"><seg>s</seg></tuv><tuv xml:lang="de"></tuv></tu>',
        '<tu tuid="c"><tuv xml:lang="en"><seg>only source</seg></tuv></tu>',
    )
    original = temp_file(text, suffix=".tmx")
    output = original.with_name("o.tmx")
    units = {"a": multi(de="D"), "b": multi(de="B"), "c": multi(de="C")}
    regen_tmx(doc(units, None), original, output)
    expected = text.replace("<seg>d</seg>", "<seg>D</seg>")
    assert etree.canonicalize(output.read_text()) == etree.canonicalize(expected)


def test_tmx_ids_as_the_importers_form_them(temp_file: Callable[..., Path]) -> None:
    text = tmx(
        tu("a", (EN, "1"), (DE, "")),
        tu("", (EN, "2"), (DE, "")),
        tu(None, (EN, "3"), (DE, "")),
        tu("a", (EN, "4"), (DE, "")),
        tu("auto_2", (EN, "5"), (DE, "")),
        tu(None, (EN, "6"), (DE, "")),
    )
    original = temp_file(text, suffix=".tmx")
    imported = import_tmx(str(original), progress=False)
    assert list(imported.data) == ["a", "auto_0", "auto_1", "a#2", "auto_2", "auto_2#2"]
    for unit in imported.data.values():
        for target in unit.targets.values():
            target.text = "T" + unit.source
    got = run_tmx(temp_file, text, imported)
    assert got == [[str(n), f"T{n}"] for n in range(1, 7)]


def big_round_tmx(count: int) -> str:
    units = []
    for i in range(count):
        coded = i % 10 == 0
        source = f'Unit {i} <ph x="1">&lt;br/&gt;</ph> ü' if coded else f"Unit {i} ü"
        tuid = None if i % 7 == 0 else f"id{i % 500}"
        units.append(
            tu(tuid, (EN, source), (DE, f"de {i}"), (FR, f"fr {i}"), ('xml:lang="ja"', f"ja {i}"))
        )
    return tmx(*units)


@pytest.mark.parametrize("streaming", [False, True])
def test_tmx_round_trip(streaming: bool, temp_file: Callable[..., Path]) -> None:
    text = big_round_tmx(1200)
    original = temp_file(text, suffix=".tmx")
    imported = import_tmx(str(original), progress=False)
    expected = {
        key: {locale: locale + ":" + key for locale in unit.targets}
        for key, unit in imported.data.items()
    }
    document: Any
    if streaming:
        document = stream_tmx(str(original))

        def translated() -> Iterator[tuple[str, Data]]:
            for key, unit in document_items:
                for locale, target in unit.targets.items():
                    target.text = locale + ":" + key
                yield key, unit

        document_items = document.items
        document.items = translated()
    else:
        for key, unit in imported.data.items():
            for locale, target in unit.targets.items():
                target.text = locale + ":" + key
        document = imported
    output = original.with_name("out.tmx")
    regen_tmx(document, original, output)
    again = import_tmx(str(output), progress=False)
    assert list(again.data) == list(imported.data)
    assert {
        key: {locale: target.text for locale, target in unit.targets.items()}
        for key, unit in again.data.items()
    } == expected
    from translate.storage import tmx as ttk_tmx

    with output.open("rb") as stream:
        store = ttk_tmx.tmxfile(stream, "en", "de")
    assert len(store.units) == 1200


CODED_TMX = tmx(
    tu(
        "1",
        (
            'xml:lang="EN-US"',
            'Click <bpt i="1">&lt;b&gt;</bpt>here<ept i="1">&lt;/b&gt;</ept> or <ph x="2">%s</ph>',
        ),
        (
            'xml:lang="pt_BR"',
            'Clique <bpt i="1">&lt;b&gt;</bpt>aqui<ept i="1">&lt;/b&gt;</ept> ou <ph x="2">%s</ph>',
        ),
        (
            'xml:lang="de-de"',
            'Klicken Sie <hi type="b">hier</hi> oder <it pos="begin" x="3">'
            "&lt;i&gt;</it>dort<!-- c --> {0}",
        ),
    ),
    tu(None, ('xml:lang="en-us"', "Hello &amp; bye"), ('xml:lang="PT-BR"', "Olá &amp; tchau")),
    tu("3", ('lang="EN-US"', "Plain"), ('xml:lang="pt-br"', "Simples <ut>{u}</ut>")),
    tu(
        "4",
        ('xml:lang="en-US"', 'Save <ph x="1">&lt;br/&gt;</ph>now'),
        ('xml:lang="pt-BR"', 'Salvar <ph x="1">&lt;br/&gt;</ph>agora'),
    ),
    header='srclang="EN-US"',
)


def c14n(path: Path) -> str:
    return str(etree.canonicalize(from_file=str(path)))


@pytest.mark.parametrize("streaming", [False, True])
def test_tmx_regenerated_as_read_is_the_original(
    streaming: bool, temp_file: Callable[..., Path]
) -> None:
    original = temp_file(CODED_TMX, suffix=".tmx")
    document: Any = stream_tmx(str(original)) if streaming else import_tmx(str(original))
    output = original.with_name("out.tmx")
    regen_tmx(document, original, output)
    assert c14n(output) == c14n(original)


def marked(text: str) -> str:
    return "«" + text + "»"


def test_tmx_translations_reach_every_spelling_and_keep_their_codes(
    temp_file: Callable[..., Path],
) -> None:
    original = temp_file(CODED_TMX, suffix=".tmx")
    imported = import_tmx(str(original), progress=False)
    assert {key: sorted(unit.targets) for key, unit in imported.data.items()} == {
        "1": ["de-DE", "pt-BR"],
        "auto_0": ["pt-BR"],
        "3": ["pt-BR"],
        "4": ["pt-BR"],
    }
    for unit in imported.data.values():
        for target in unit.targets.values():
            assert target.text is not None
            target.text = marked(target.text)
            if target.tags is not None:
                parts = target.tags.parts
                parts[:] = [TextPart("«"), *parts, TextPart("»")]
    output = original.with_name("out.tmx")
    regen_tmx(imported, original, output)
    segs = {
        (tu_element.get("tuid"), tuv.get("{http://www.w3.org/XML/1998/namespace}lang")): tuv[0]
        for tu_element in etree.parse(str(output)).getroot().iter("tu")
        for tuv in tu_element.iter("tuv")
    }
    # The codes stand where they stood, each with its own content.
    assert etree.tostring(segs[("1", "pt_BR")], with_tail=False, encoding="unicode") == (
        '<seg>«Clique <bpt i="0">&lt;b&gt;</bpt>aqui<ept i="0">&lt;/b&gt;</ept> ou '
        '<ph x="2">%s</ph>»</seg>'
    )
    assert etree.tostring(segs[("1", "de-de")], with_tail=False, encoding="unicode") == (
        '<seg>«Klicken Sie <hi type="b">hier</hi> oder <it pos="begin" x="3">&lt;i&gt;</it>'
        "dort {0}»</seg>"
    )
    assert segs[(None, "PT-BR")].text == "«Olá & tchau»"
    assert (
        etree.tostring(segs[("3", "pt-br")], with_tail=False, encoding="unicode")
        == "<seg>«Simples <ut>{u}</ut>»</seg>"
    )
    # Sources unchanged.
    assert segs[("1", "EN-US")].text == "Click "
    assert segs[(None, "en-us")].text == "Hello & bye"
    again = import_tmx(str(output), progress=False)
    for key, unit in again.data.items():
        for locale, target in unit.targets.items():
            before = imported.data[key].targets[locale]
            assert target.text == before.text
            assert (target.tags is None) == (before.tags is None)
            if target.tags is not None and before.tags is not None:
                assert [
                    (tie.original_name, tie.original_text) for tie in target.tags.tag_map.values()
                ] == [
                    (tie.original_name, tie.original_text) for tie in before.tags.tag_map.values()
                ]
    from translate.storage import tmx as ttk_tmx

    with output.open("rb") as stream:
        store = ttk_tmx.tmxfile(stream, "en-US", "pt-BR")
    assert [unit.target for unit in store.units] == [
        "«Clique <b>aqui</b> ou %s»",
        "«Olá & tchau»",
        "«Simples {u}»",
        "«Salvar <br/>agora»",
    ]


# ---------------------------------------------------------------------------------------------
# Public front end, document proxy and asynchronous twins


def test_public_front_end_and_document_proxy(temp_file: Callable[..., Path]) -> None:
    text = tmx(tu("a", (EN, "s"), (DE, "d")))
    original = temp_file(text, suffix=".tmx")
    document = doc({"a": multi(de="D")}, None)
    public_regen.tmx(document, original, original.with_name("p.tmx"))
    document.regen.tmx(original, original.with_name("q.tmx"))
    for name in ("p.tmx", "q.tmx"):
        assert b"<seg>D</seg>" in original.with_name(name).read_bytes()
    xlf = temp_file(xliff('<trans-unit id="a"><source>s</source></trans-unit>', FILE_DE))
    document.regen.xliff(xlf, xlf.with_name("x.xlf"), target_locale="de")
    assert b"<target>D</target>" in xlf.with_name("x.xlf").read_bytes()


def test_async_twins_regenerate(temp_file: Callable[..., Path]) -> None:
    original = temp_file(tmx(tu("a", (EN, "s"), (DE, "d"))), suffix=".tmx")
    output = original.with_name("o.tmx")
    asyncio.run(regen_tmx_async(doc({"a": multi(de="D")}), original, output))
    assert b"<seg>D</seg>" in output.read_bytes()
    xlf = temp_file(xliff('<trans-unit id="a"><source>s</source></trans-unit>', FILE_DE))
    asyncio.run(regen_xliff_async(doc({"a": Data("s", target="T")}), xlf, xlf.with_name("x.xlf")))
    assert b"<target>T</target>" in xlf.with_name("x.xlf").read_bytes()


@pytest.mark.parametrize("twin", [regen_tmx_async, regen_xliff_async])
def test_async_cancellation_leaves_the_old_output(
    twin: Any, temp_file: Callable[..., Path]
) -> None:
    text = tmx(*(tu(f"u{i}", (EN, "s"), (DE, "d")) for i in range(50)))
    if twin is regen_xliff_async:
        text = xliff(
            "".join(f'<trans-unit id="u{i}"><source>s</source></trans-unit>' for i in range(50)),
            FILE_DE,
        )
    original = temp_file(text)
    output = original.with_name("target.out")
    output.write_bytes(b"old")
    first_read = threading.Event()
    release = threading.Event()

    def items() -> Iterator[tuple[str, Data]]:
        for i in range(50):
            yield f"u{i}", Data("s", target="T")
            first_read.set()
            release.wait(10)

    async def main() -> None:
        task = asyncio.ensure_future(
            twin(StreamingStructure("en", "de", items()), original, output)
        )
        await asyncio.to_thread(first_read.wait, 10)
        task.cancel()
        await asyncio.sleep(0.05)
        release.set()
        with pytest.raises(asyncio.CancelledError):
            await task

    asyncio.run(main())
    assert output.read_bytes() == b"old"
    assert leftovers(original.parent) == []


# ---------------------------------------------------------------------------------------------
# Helpers of the locale rules


@pytest.mark.parametrize(
    ("left", "right", "same"),
    [
        ("en_US", "en-us", True),
        ("de_DE", "de-de", True),
        ("en", "en-GB", False),
        ("", "", True),
        ("", "en", False),
        ("not a tag", "not a tag", True),
        (None, "en", False),
    ],
)
def test_same_locale(left: str | None, right: str | None, same: bool) -> None:
    assert _same_locale(left, right) is same


def test_xml_lang_order() -> None:
    assert _xml_lang(etree.fromstring(b'<tuv xml:lang="de" lang="fr"/>')) == "de"
    assert _xml_lang(etree.fromstring(b'<tuv xml:lang="" lang="fr"/>')) == "fr"
    assert _xml_lang(etree.fromstring(b"<tuv/>")) == ""


@pytest.mark.parametrize(
    ("root", "version"),
    [
        ('xmlns="urn:oasis:names:tc:xliff:document:2.0" version="2.0"', "2.0"),
        ('xmlns="urn:oasis:names:tc:xliff:document:2.1" version="2.1"', "2.1"),
        ('xmlns="urn:oasis:names:tc:xliff:document:2.0"', "2.0"),
    ],
    ids=["2.0", "2.1", "namespace-only"],
)
def test_xliff_2_is_refused_naming_the_file_and_its_version(
    root: str, version: str, temp_file: Callable[..., Path]
) -> None:
    text = (
        f'<?xml version="1.0"?>\n<xliff {root} srcLang="en" trgLang="de"><file id="f">'
        '<unit id="u"><segment state="initial"><source>Hi <ph id="1"/></source>'
        "<target>Hallo</target></segment></unit></file></xliff>"
    )
    original = temp_file(text, suffix=".xlf")
    output = original.with_name("out.xlf")
    output.write_bytes(b"old")
    with pytest.raises(ValueError) as raised:
        regen_xliff(doc({"u": Data("Hi", target="Servus")}), original, output)
    assert str(raised.value) == (
        f"XLIFF regeneration rewrites XLIFF 1.x files only; {original} is XLIFF {version}"
    )
    assert output.read_bytes() == b"old"
    assert leftovers(original.parent) == []
