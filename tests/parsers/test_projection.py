from __future__ import annotations

import copy
import sys
import types
from collections.abc import Callable, Iterator
from typing import Any

import pytest
from lxml import etree

import vemra._travex
from vemra.data.structure import (
    CodePart,
    Comment,
    Data,
    Meta,
    Tags,
    TargetData,
    TargetTags,
    TextPart,
    TranslationStatus,
)
from vemra.data.tag_types import TieData, TieType
from vemra.parsers.projection import project_data, project_items
from vemra.parsers.tmx.tags import TmxTagParser
from vemra.parsers.xliff.tags import XliffTagParser
from vemra.placeholders import PlaceholderSyntax
from vemra.placeholders import project_data as project_placeholder_data
from vemra.types.content import TagIntegrityError, TagSyntax, UnsupportedTagPolicy

from .inline_trees import bpt, ec, ept, sc

HTML = TagSyntax.HTML
ERROR = UnsupportedTagPolicy.ERROR
RENDER = {"tag_syntax": HTML, "native_syntax": HTML, "unsupported_tags": ERROR}
NO_PLACEHOLDERS = {"runtime_placeholders": False, "inline_placeholders": False}

# The three ways of running `project_items`: nothing to do, placeholders only, tags only.
MODES = {
    "pass-through": {"include_tags": False, **NO_PLACEHOLDERS},
    "placeholders": {"include_tags": False},
    "tags": {"include_tags": True, **NO_PLACEHOLDERS},
}


def bold_map() -> dict[str, TieData]:
    return {
        "1": TieData("1", TieType.B_OPEN, {}, "", 0, 0, "p1", "b", "<b>"),
        "2": TieData("2", TieType.B_CLOSE, {}, "", 4, 1, "p1", "b", "</b>"),
    }


def bold_parts(text: str) -> list[TextPart | CodePart]:
    return [CodePart("1"), TextPart("Bold"), CodePart("2"), TextPart(text)]


def tagged_unit() -> Data:
    """A unit whose source and legacy target carry a bold pair, and one tagged target."""
    return Data(
        "Bold & more",
        target="Bold < less",
        targets={
            "de": TargetData(
                "Bold > mehr",
                TranslationStatus.TRANSLATED,
                TargetTags(bold_map(), bold_parts(" > mehr")),
            ),
            "fr": TargetData("Gras & plus", TranslationStatus.DRAFT),
        },
        tags=Tags(bold_map(), bold_map(), bold_parts(" & more"), bold_parts(" < less")),
        meta=Meta(usage_count=3),
        comments=[Comment("note")],
        extensions={"row": "7"},
    )


def units(count: int) -> list[tuple[str, Data]]:
    return [(f"u{index}", Data(f"Text {index} with %s")) for index in range(count)]


@pytest.fixture
def engine_calls(monkeypatch: pytest.MonkeyPatch) -> list[tuple[Any, ...]]:
    """Records every call of the native unit projection, which still does the work."""
    calls: list[tuple[Any, ...]] = []

    def project_data_placeholders(*args: Any) -> Any:
        calls.append(args)
        return vemra._travex.project_data_placeholders(*args)

    spy = types.SimpleNamespace(project_data_placeholders=project_data_placeholders)
    monkeypatch.setitem(sys.modules, "vemra._travex", spy)
    return calls


# Option checks: at the call, before the source is touched.


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("option", "value", "message"),
    [
        ("include_tags", 1, "bool object expected; got int"),
        ("include_tags", None, "bool object expected; got None"),
        ("tag_syntax", "html", "vemra.types.content.TagSyntax object expected; got str"),
        ("native_syntax", "tmx-1.4", "vemra.types.content.TagSyntax object expected; got str"),
        (
            "unsupported_tags",
            "error",
            "vemra.types.content.UnsupportedTagPolicy object expected; got str",
        ),
        (
            "unsupported_tags",
            HTML,
            "vemra.types.content.UnsupportedTagPolicy object expected; got vemra.types.content.TagSyntax",
        ),
        ("runtime_placeholders", 0, "bool object expected; got int"),
        ("inline_placeholders", "no", "bool object expected; got str"),
    ],
)
def test_project_items_checks_options_at_the_call(
    option: str, value: object, message: str, counting_source: Any
) -> None:
    source = counting_source(units(1))
    options: dict[str, Any] = {"include_tags": True, **RENDER, option: value}
    with pytest.raises(TypeError) as info:
        project_items(source, **options)
    assert str(info.value) == message
    assert (source.iterated, source.reads, source.closes) == (0, 0, 0)


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("arguments", "message"),
    [
        (({"source": "x"},), "vemra.data.structure.Data object expected; got dict"),
        ((None,), "vemra.data.structure.Data object expected; got None"),
        ((Data("x"),), None),
    ],
)
@pytest.mark.parametrize(
    ("option", "value", "option_message"),
    [
        ("tag_syntax", "html", "vemra.types.content.TagSyntax object expected; got str"),
        ("runtime_placeholders", 1, "bool object expected; got int"),
    ],
)
def test_project_data_checks_arguments_in_order(
    arguments: tuple[Any, ...],
    message: str | None,
    option: str,
    value: object,
    option_message: str,
) -> None:
    with pytest.raises(TypeError) as info:
        project_data(*arguments, **{**RENDER, option: value})
    assert str(info.value) == (message or option_message)


def test_project_data_has_no_include_tags() -> None:
    with pytest.raises(TypeError):
        project_data(Data("x"), include_tags=True, **RENDER)  # type: ignore[call-arg]


# Laziness and the closing step.


@pytest.mark.parametrize("mode", MODES)
def test_never_started_generator_leaves_its_source_alone(mode: str, counting_source: Any) -> None:
    source = counting_source(units(2))
    generator = project_items(source, **MODES[mode], **RENDER)
    generator.close()
    assert (source.iterated, source.reads, source.closes) == (0, 0, 0)
    assert list(generator) == []


@pytest.mark.parametrize("mode", MODES)
def test_empty_source_is_closed(mode: str, counting_source: Any) -> None:
    source = counting_source([])
    assert list(project_items(source, **MODES[mode], **RENDER)) == []
    assert (source.reads, source.closes) == (0, 1)


@pytest.mark.parametrize(
    ("mode", "closes"),
    # Pass-through forwards the close to the source and then closes it once more.
    [("pass-through", 2), ("placeholders", 1), ("tags", 1)],
)
def test_consumer_closing_after_one_pair(mode: str, closes: int, counting_source: Any) -> None:
    source = counting_source(units(3))
    generator = project_items(source, **MODES[mode], **RENDER)
    unit_id, _ = next(generator)
    assert unit_id == "u0"
    # Nothing is read ahead of the pair handed out.
    assert (source.reads, source.closes) == (1, 0)
    generator.close()
    assert (source.reads, source.closes) == (1, closes)
    assert list(generator) == []


@pytest.mark.parametrize("mode", MODES)
def test_exhausted_source_is_closed_once(mode: str, counting_source: Any) -> None:
    source = counting_source(units(3))
    delivered = [unit_id for unit_id, _ in project_items(source, **MODES[mode], **RENDER)]
    assert delivered == ["u0", "u1", "u2"]
    assert (source.reads, source.closes) == (3, 1)


@pytest.mark.parametrize("mode", MODES)
def test_failing_source_is_closed_and_its_error_passes(
    mode: str, counting_source: Any, source_failure: type[Exception]
) -> None:
    source = counting_source(units(5), fail_after=2)
    delivered: list[str] = []
    with pytest.raises(source_failure, match="^source failed after 2 items$"):
        for unit_id, _ in project_items(source, **MODES[mode], **RENDER):
            delivered.append(unit_id)
    assert delivered == ["u0", "u1"]
    assert source.closes == 1


@pytest.mark.parametrize("mode", MODES)
def test_error_thrown_in_closes_the_source(mode: str, counting_source: Any) -> None:
    source = counting_source(units(3))
    generator = project_items(source, **MODES[mode], **RENDER)
    next(generator)
    with pytest.raises(KeyError, match="stop"):
        generator.throw(KeyError("stop"))
    assert (source.reads, source.closes) == (1, 1)


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("item", "got"),
    [
        (["u1", Data("x")], "list"),
        (("u1",), "tuple[str]"),
        (("u1", Data("x"), None), "tuple[str, vemra.data.structure.Data, None]"),
        ((1, Data("x")), "tuple[int, vemra.data.structure.Data]"),
        (("u1", "x"), "tuple[str, str]"),
        (None, "None"),
    ],
)
@pytest.mark.parametrize("mode", ["placeholders", "tags"])
def test_malformed_item_is_refused_when_reached(
    mode: str, item: object, got: str, counting_source: Any
) -> None:
    source = counting_source([("u0", Data("fine")), item, ("u2", Data("never"))])
    generator = project_items(source, **MODES[mode], **RENDER)
    assert next(generator)[0] == "u0"
    with pytest.raises(TypeError) as info:
        next(generator)
    assert str(info.value) == "tuple[str, vemra.data.structure.Data] object expected; got " + got
    assert (source.reads, source.closes) == (2, 1)


def test_pass_through_delivers_the_very_objects(counting_source: Any) -> None:
    first = ("u1", tagged_unit())
    malformed = ["not", "a", "pair"]
    source = counting_source([first, malformed, 7])
    delivered = list(project_items(source, **MODES["pass-through"], **RENDER))
    assert len(delivered) == 3
    assert delivered[0] is first and delivered[1] is malformed and delivered[2] == 7
    assert first[1] == tagged_unit()


def test_pass_through_never_calls_the_engine(engine_calls: list[Any]) -> None:
    list(project_items(units(3), **MODES["pass-through"], **RENDER))
    assert engine_calls == []


def test_list_source_and_non_iterable_items() -> None:
    pairs = units(2)
    delivered = list(project_items(pairs, **MODES["tags"], **RENDER))
    assert [unit_id for unit_id, _ in delivered] == ["u0", "u1"]
    generator = project_items(5, **MODES["tags"], **RENDER)  # type: ignore[arg-type]
    with pytest.raises(TypeError, match="'int' object is not iterable"):
        next(generator)


def test_plain_generator_source_is_closed() -> None:
    events: list[str] = []

    def source() -> Iterator[tuple[str, Data]]:
        try:
            yield ("a", Data("x"))
            yield ("b", Data("y"))
            events.append("read past the first")
        finally:
            events.append("closed")

    generator = project_items(source(), **MODES["tags"], **RENDER)
    next(generator)
    generator.close()
    assert events == ["closed"]


# The placeholder step.


def test_placeholder_step_without_tags_keeps_projected_texts(engine_calls: list[Any]) -> None:
    unit = Data(
        "Hello %s & <you>",
        target="Hallo %s",
        targets={"fr": TargetData("Bonjour %s", TranslationStatus.TRANSLATED)},
    )
    before = copy.deepcopy(unit)
    [(unit_id, projected)] = project_items([("u1", unit)], **MODES["placeholders"], **RENDER)
    assert unit_id == "u1" and projected is not unit and unit == before
    assert projected.source == "Hello {VEMRA_P1} & <you>"
    assert projected.target == "Hallo {VEMRA_P1}"
    assert projected.targets["fr"].text == "Bonjour {VEMRA_P1}"
    assert len(engine_calls) == 1
    assert projected == project_placeholder_data(before)


@pytest.mark.parametrize(
    ("extensions", "flags"),
    [
        ({"flags": "c-format"}, ("c-format",)),
        ({"flags": "no-c-format, fuzzy"}, ("no-c-format, fuzzy",)),
        ({"flags": ""}, None),
        ({}, None),
    ],
)
def test_flags_extension_is_the_one_gettext_flag(
    extensions: dict[str, Any], flags: tuple[str, ...] | None, engine_calls: list[Any]
) -> None:
    unit = Data("%d files", extensions=dict(extensions))
    list(project_items([("u", unit)], include_tags=False, **RENDER))
    [call] = engine_calls
    assert call[0] is unit
    # unit, runtime, inline, targets too, syntaxes, gettext flags, auto-detect, four limits
    assert call[1:] == (True, True, True, None, flags, True, None, None, None, None)


def test_switches_and_syntaxes_reach_the_engine(engine_calls: list[Any]) -> None:
    syntaxes = (PlaceholderSyntax.PYTHON_BRACE, "c-printf")
    unit = Data("{name} %s")
    project_data(unit, runtime_placeholders=False, placeholder_syntaxes=syntaxes, **RENDER)
    list(
        project_items(
            [("u", unit)],
            include_tags=False,
            inline_placeholders=False,
            placeholder_syntaxes=iter(syntaxes),
            **RENDER,
        )
    )
    assert [call[1:5] for call in engine_calls] == [
        (False, True, True, ("python-brace", "c-printf")),
        (True, False, True, ("python-brace", "c-printf")),
    ]


@pytest.mark.compiled
@pytest.mark.parametrize(("value", "got"), [(3, "int"), (["c-format"], "list"), (b"c", "bytes")])
def test_flags_of_another_type_are_refused(
    value: object, got: str, counting_source: Any, engine_calls: list[Any]
) -> None:
    source = counting_source([("u", Data("%s", extensions={"flags": value}))])
    with pytest.raises(TypeError) as info:
        list(project_items(source, include_tags=False, **RENDER))
    assert str(info.value) == "str or None object expected; got " + got
    assert source.closes == 1 and engine_calls == []
    with pytest.raises(TypeError, match="^str or None object expected; got " + got):
        project_data(Data("%s", extensions={"flags": value}), **RENDER)


def test_engine_errors_close_the_source(counting_source: Any) -> None:
    # Placeholders of a rendered unit no longer match its parts: the engine refuses it.
    stale = project_data(Data("Hello %s"), **RENDER)
    source = counting_source([("u", stale)])
    with pytest.raises(ValueError, match="text parts do not reproduce"):
        list(project_items(source, include_tags=False, **RENDER))
    assert source.closes == 1


# The tag step.


@pytest.mark.parametrize(
    ("tag_syntax", "policy", "source", "target", "de"),
    [
        (
            TagSyntax.NATIVE,
            ERROR,
            "<b>Bold</b> &amp; more",
            "<b>Bold</b> &lt; less",
            "<b>Bold</b> &gt; mehr",
        ),
        (HTML, ERROR, "<b>Bold</b> &amp; more", "<b>Bold</b> &lt; less", "<b>Bold</b> &gt; mehr"),
        (
            TagSyntax.TMX_14,
            ERROR,
            '<bpt id="1" rid="p1">&lt;b&gt;</bpt>Bold<ept id="2" rid="p1">&lt;/b&gt;</ept> &amp; more',
            '<bpt id="1" rid="p1">&lt;b&gt;</bpt>Bold<ept id="2" rid="p1">&lt;/b&gt;</ept> &lt; less',
            '<bpt id="1" rid="p1">&lt;b&gt;</bpt>Bold<ept id="2" rid="p1">&lt;/b&gt;</ept> &gt; mehr',
        ),
        (
            TagSyntax.XLIFF_20,
            ERROR,
            '<sc id="1" rid="p1"/>Bold<ec id="2" rid="p1"/> &amp; more',
            '<sc id="1" rid="p1"/>Bold<ec id="2" rid="p1"/> &lt; less',
            '<sc id="1" rid="p1"/>Bold<ec id="2" rid="p1"/> &gt; mehr',
        ),
        (TagSyntax.DOCX, UnsupportedTagPolicy.DROP, "Bold & more", "Bold < less", "Bold > mehr"),
        (
            TagSyntax.PPTX,
            UnsupportedTagPolicy.PLACEHOLDER,
            '&lt;vemra-code id="1"/&gt;Bold&lt;vemra-code id="2"/&gt; & more',
            '&lt;vemra-code id="1"/&gt;Bold&lt;vemra-code id="2"/&gt; < less',
            '&lt;vemra-code id="1"/&gt;Bold&lt;vemra-code id="2"/&gt; > mehr',
        ),
    ],
)
def test_tag_step_renders_every_tagged_text(
    tag_syntax: TagSyntax, policy: UnsupportedTagPolicy, source: str, target: str, de: str
) -> None:
    unit = tagged_unit()
    tags_before = copy.deepcopy(unit.tags)
    de_tags_before = copy.deepcopy(unit.targets["de"].tags)
    options = {"tag_syntax": tag_syntax, "native_syntax": HTML, "unsupported_tags": policy}
    [(_, projected)] = project_items([("u", unit)], **MODES["tags"], **options)
    # Placeholder step off: the reader's own unit is rewritten in place.
    assert projected is unit
    assert (unit.source, unit.target, unit.targets["de"].text) == (source, target, de)
    # A target without tags is left alone; so is every tag record and every other field.
    assert unit.targets["fr"].text == "Gras & plus"
    assert unit.tags == tags_before and unit.targets["de"].tags == de_tags_before
    expected_rest = tagged_unit()
    for name in ("meta", "comments", "extensions", "status", "plural"):
        assert getattr(unit, name) == getattr(expected_rest, name)
    # The same projection of one unit, on a copy.
    copied = tagged_unit()
    result = project_data(copied, **options, **NO_PLACEHOLDERS)
    assert result is not copied and copied == tagged_unit() and result == unit


def test_tag_step_skipped_for_units_without_any_tags(counting_source: Any) -> None:
    unit = Data("a & b", target="c < d", targets={"de": TargetData("e > f")})
    source = counting_source([("u", unit)])
    [(_, projected)] = project_items(source, **MODES["tags"], **RENDER)
    assert projected is unit
    assert (unit.source, unit.target, unit.targets["de"].text) == ("a & b", "c < d", "e > f")


def test_only_tagged_targets_are_rendered() -> None:
    unit = Data(
        "a & b",
        target="c < d",
        targets={
            "de": TargetData("Bold & x", tags=TargetTags(bold_map(), bold_parts(" & x"))),
            "fr": TargetData("g & h"),
            "it": TargetData(None, tags=TargetTags(bold_map(), bold_parts(""))),
        },
    )
    [(_, projected)] = project_items([("u", unit)], **MODES["tags"], **RENDER)
    # The legacy target has no tags of its own: without `tags` nothing but "de" changes.
    assert (projected.source, projected.target) == ("a & b", "c < d")
    assert projected.targets["de"].text == "<b>Bold</b> &amp; x"
    assert projected.targets["fr"].text == "g & h"
    assert projected.targets["it"].text is None


def test_tag_step_follows_codes_the_placeholder_step_added() -> None:
    unit = Data("Hello %s & you")
    [(_, projected)] = project_items(
        [("u", unit)],
        include_tags=True,
        tag_syntax=TagSyntax.TMX_14,
        native_syntax=HTML,
        unsupported_tags=ERROR,
    )
    assert projected.source == 'Hello <ph id="vemra-ph-1">%s</ph> &amp; you'
    # The tag records still describe the projected plain text, tokens and all.
    assert projected.tags is not None
    assert projected.tags.source_parts == [
        TextPart("Hello "),
        CodePart("vemra-ph-1"),
        TextPart(" & you"),
    ]
    assert projected.tags.source_tag_map["vemra-ph-1"].attributes["vemra.placeholder.token"] == (
        "{VEMRA_P1}"
    )


@pytest.mark.parametrize(
    ("tag_syntax", "expected"),
    [
        (HTML, "Bold &amp; &lt;stale&gt;"),
        (TagSyntax.IDML, "Bold & <stale>"),
        (TagSyntax.TMX_14, "Bold &amp; &lt;stale&gt;"),
    ],
)
def test_stale_parts_render_the_whole_text_as_text(tag_syntax: TagSyntax, expected: str) -> None:
    unit = Data("Bold & <stale>", tags=Tags(bold_map(), {}, bold_parts(" & more"), []))
    result = project_data(
        unit, tag_syntax=tag_syntax, native_syntax=HTML, unsupported_tags=ERROR, **NO_PLACEHOLDERS
    )
    assert result.source == expected


def test_payload_written_back_in_its_own_syntax() -> None:
    tie_map = {
        "1": TieData("1", TieType.BR, {}, "", 0, 0, None, "br", '<ph id="1">&lt;br/&gt;</ph>')
    }
    unit = Data("a b", tags=Tags(tie_map, {}, [TextPart("a"), CodePart("1"), TextPart(" b")], []))
    tmx = TagSyntax.TMX_14
    for tag_syntax in (tmx, TagSyntax.NATIVE):
        result = project_data(
            unit,
            tag_syntax=tag_syntax,
            native_syntax=tmx,
            unsupported_tags=ERROR,
            **NO_PLACEHOLDERS,
        )
        assert result.source == 'a<ph id="1">&lt;br/&gt;</ph> b'


X12 = "urn:oasis:names:tc:xliff:document:1.2"
X20 = "urn:oasis:names:tc:xliff:document:2.0"

# (name, parser, segment, native syntax, requested syntax, rendered): the codes of a container
# stand around its content, which is written once.
PARSED_CONTAINERS = [
    (
        "XLIFF 1.2 g",
        XliffTagParser,
        f'<source xmlns="{X12}">Hi <g id="1">xxx</g></source>',
        TagSyntax.XLIFF_12,
        TagSyntax.NATIVE,
        f"Hi {bpt(0, 0)}xxx{ept(1, 0)}",
    ),
    (
        "XLIFF 1.2 nested g",
        XliffTagParser,
        f'<source xmlns="{X12}">a<g id="1">b<g id="2" ctype="bold">c</g>d</g>e</source>',
        TagSyntax.XLIFF_12,
        TagSyntax.XLIFF_12,
        f"a{bpt(0, 0)}b{bpt(1, 1)}c{ept(2, 1)}d{ept(3, 0)}e",
    ),
    (
        "XLIFF 2 pc",
        XliffTagParser,
        f'<source xmlns="{X20}">Hi <pc id="1">xxx</pc></source>',
        TagSyntax.XLIFF_20,
        TagSyntax.NATIVE,
        f"Hi {sc(0, 0)}xxx{ec(1, 0)}",
    ),
    (
        "XLIFF 2 nested pc in TMX",
        XliffTagParser,
        f'<source xmlns="{X20}">a<pc id="1">b<pc id="2">c</pc>d</pc>e</source>',
        TagSyntax.XLIFF_21,
        TagSyntax.TMX_14,
        f"a{bpt(0, 0)}b{bpt(1, 1)}c{ept(2, 1)}d{ept(3, 0)}e",
    ),
    (
        "TMX hi",
        TmxTagParser,
        '<seg>Hi <hi x="1">xxx</hi></seg>',
        TagSyntax.TMX_14,
        TagSyntax.NATIVE,
        f"Hi {bpt(0, 0)}xxx{ept(1, 0)}",
    ),
    (
        "TMX nested hi and sub in XLIFF 2",
        TmxTagParser,
        '<seg>a<hi i="1">b<sub>c</sub>d</hi>e</seg>',
        TagSyntax.TMX_14,
        TagSyntax.XLIFF_20,
        f"a{sc(0, 0)}b{sc(1, 1)}c{ec(2, 1)}d{ec(3, 0)}e",
    ),
]


@pytest.mark.parametrize(
    ("parser", "xml", "native_syntax", "tag_syntax", "rendered"),
    [case[1:] for case in PARSED_CONTAINERS],
    ids=[case[0] for case in PARSED_CONTAINERS],
)
def test_parsed_containers_render_their_content_once(
    parser: Callable[[], Any],
    xml: str,
    native_syntax: TagSyntax,
    tag_syntax: TagSyntax,
    rendered: str,
) -> None:
    text, tag_map, parts = parser().parse(etree.fromstring(xml))
    unit = Data(text, targets={"de": TargetData(text, tags=TargetTags(tag_map, parts))})
    unit.tags = Tags(tag_map, {}, parts, [])
    options: dict[str, Any] = {
        "tag_syntax": tag_syntax,
        "native_syntax": native_syntax,
        "unsupported_tags": ERROR,
        **NO_PLACEHOLDERS,
    }
    projected = project_data(unit, **options)
    [(_, delivered)] = list(project_items([("u", unit)], include_tags=True, **options))
    for result in (projected, delivered):
        assert (result.source, result.targets["de"].text) == (rendered, rendered)


@pytest.mark.parametrize("via", ["items", "data"])
def test_tag_integrity_errors_pass_and_keep_what_was_rendered(
    via: str, counting_source: Any
) -> None:
    # The source renders; the legacy target's parts name a code its map lacks.
    unit = Data(
        "a & b",
        target="c d",
        tags=Tags({}, {}, [TextPart("a & b")], [TextPart("c d"), CodePart("9")]),
    )
    if via == "data":
        before = copy.deepcopy(unit)
        with pytest.raises(TagIntegrityError):
            project_data(unit, **RENDER, **NO_PLACEHOLDERS)
        assert unit == before
        return
    source = counting_source([("u", unit), ("v", Data("never"))])
    with pytest.raises(TagIntegrityError):
        list(project_items(source, **MODES["tags"], **RENDER))
    assert (source.reads, source.closes) == (1, 1)
    assert (unit.source, unit.target) == ("a &amp; b", "c d")


def test_unsupported_code_under_the_error_policy() -> None:
    unit = tagged_unit()
    with pytest.raises(TagIntegrityError) as info:
        project_data(unit, tag_syntax=TagSyntax.DOCX, native_syntax=HTML, unsupported_tags=ERROR)
    assert str(info.value) == "Inline code '1' ('b') cannot be represented as docx"
    assert unit == tagged_unit()


# One unit outside a reader.


@pytest.mark.parametrize(
    "make",
    [lambda: Data("a & b", targets={"de": TargetData("c")}, meta=Meta(usage_count=1)), tagged_unit],
)
def test_project_data_without_placeholders_works_on_a_deep_copy(make: Callable[[], Data]) -> None:
    unit = make()
    result = project_data(unit, **RENDER, **NO_PLACEHOLDERS)
    assert result is not unit and unit == make()
    assert result.meta is not unit.meta and result.targets is not unit.targets
    assert result.comments is not unit.comments and result.extensions is not unit.extensions
    if unit.tags is None:
        assert result == unit
    else:
        assert result.tags is not unit.tags and result.tags == unit.tags
        assert result.source == "<b>Bold</b> &amp; more"


def test_project_data_with_placeholders_renders_the_engine_unit() -> None:
    unit = Data("Hello %s & you")
    result = project_data(unit, **RENDER)
    assert unit == Data("Hello %s & you")
    assert result.source == "Hello %s &amp; you"
    assert result.tags is not None and result.tags.source_parts[1] == CodePart("vemra-ph-1")


# A target segment that is nothing but inline codes: readers keep its codes and no text.


def code_only_unit(target_parts: list[TextPart | CodePart] | None = None) -> Data:
    """A TMX unit whose source holds a placeholder code and whose de target is that code alone."""

    def ph_map(position: int) -> dict[str, TieData]:
        return {
            "c0": TieData(
                "c0", TieType.CUSTOM_STANDALONE, {"x": "1"}, "", position, 0, None, "ph", "{0}"
            )
        }

    parts: list[TextPart | CodePart] = [CodePart("c0")] if target_parts is None else target_parts
    return Data(
        "Hello ",
        targets={
            "de": TargetData(None, tags=TargetTags(ph_map(0), parts)),
            "fr": TargetData("Salut"),
        },
        tags=Tags(ph_map(6), {}, [TextPart("Hello "), CodePart("c0")], []),
    )


TMX_RENDER = {"native_syntax": TagSyntax.TMX_14, "unsupported_tags": ERROR}


@pytest.mark.parametrize(
    ("via", "options", "source", "target"),
    [
        ("items", {"include_tags": False}, "Hello {VEMRA_P1}", "{VEMRA_P1}"),
        ("items", {"include_tags": True}, "Hello {0}", "{0}"),
        ("items", {"include_tags": True, "tag_syntax": TagSyntax.TMX_14}, "Hello {0}", "{0}"),
        ("items", {"include_tags": True, **NO_PLACEHOLDERS}, "Hello {0}", "{0}"),
        # Nothing made of the code: the target keeps the missing text it came with.
        ("items", {"include_tags": False, "inline_placeholders": False}, "Hello ", None),
        # One unit alone is always rendered.
        ("data", {}, "Hello {0}", "{0}"),
        ("data", NO_PLACEHOLDERS, "Hello {0}", "{0}"),
    ],
)
def test_code_only_target_is_projected_as_its_codes(
    via: str, options: dict[str, Any], source: str, target: str | None
) -> None:
    unit = code_only_unit()
    settings: dict[str, Any] = {"tag_syntax": TagSyntax.NATIVE, **TMX_RENDER, **options}
    if via == "items":
        [(unit_id, result)] = list(project_items([("1", unit)], **settings))
        assert unit_id == "1"
    else:
        result = project_data(unit, **settings)
    assert (result.source, result.targets["de"].text) == (source, target)
    assert result.targets["fr"].text == "Salut"
    de_tags = result.targets["de"].tags
    assert de_tags is not None and len(de_tags.parts) == 1
    assert isinstance(de_tags.parts[0], CodePart)
    # The reader's unit is left as it came.
    assert unit == code_only_unit()


def test_code_only_target_under_html_follows_the_policy() -> None:
    unit = code_only_unit()
    with pytest.raises(TagIntegrityError, match="cannot be represented as html"):
        list(project_items([("1", unit)], include_tags=True, tag_syntax=HTML, **TMX_RENDER))
    [(_, dropped)] = list(
        project_items(
            [("1", code_only_unit())],
            include_tags=True,
            tag_syntax=HTML,
            native_syntax=TagSyntax.TMX_14,
            unsupported_tags=UnsupportedTagPolicy.DROP,
            **NO_PLACEHOLDERS,
        )
    )
    # Dropping the only code leaves an empty rendering: no text, as the reader had it.
    assert dropped.targets["de"].text is None and dropped.source == "Hello "


def test_missing_text_with_text_parts_is_still_refused() -> None:
    # The parts spell a text that the target lacks: not a code-only segment.
    unit = code_only_unit([TextPart("Hallo "), CodePart("c0")])
    with pytest.raises(ValueError, match="text parts do not reproduce the associated plain text"):
        list(project_items([("1", unit)], include_tags=False, tag_syntax=HTML, **TMX_RENDER))
