from __future__ import annotations

from collections.abc import Callable
from typing import Any

import pytest
from lxml import etree

from vemra.data.structure import (
    AdjacentContext,
    CodePart,
    Comment,
    Data,
    Meta,
    Origin,
    Plural,
    Tags,
    TargetData,
    TargetTags,
    TextPart,
    TranslationStatus,
)
from vemra.data.tag_types import TieData, TieType
from vemra.parsers.tmx import extraction
from vemra.parsers.tmx.extraction import TmxExtractor
from vemra.parsers.tmx.models import TmxParseMode
from vemra.parsers.tmx.props import TmxProps
from vemra.parsers.tmx.tags import TmxTagParser
from vemra.types.content import TagSyntax

from .standin import Script, complex_unit, install, simple

S = TranslationStatus
FULL = TmxParseMode.FULL
TEXT = TmxParseMode.TEXT
TEXT_STATUS = TmxParseMode.TEXT_WITH_STATUS


@pytest.fixture
def native(monkeypatch: pytest.MonkeyPatch) -> Callable[..., Script]:
    return install(monkeypatch)


def read(
    native: Callable[..., Script],
    records: list[Any],
    *arguments: Any,
    header: dict[str, Any] | None = None,
    **keywords: Any,
) -> tuple[TmxExtractor, list[tuple[str, Data]], Script]:
    script = native(records, **(header or {}))
    extractor = TmxExtractor("file.tmx", *arguments, **keywords)
    return extractor, list(extractor._extract()), script


def one(native: Callable[..., Script], xml: str, *arguments: Any, **keywords: Any) -> Data:
    header = keywords.pop("header", {"source_locale": "en"})
    _, items, _ = read(native, [complex_unit("u", xml)], *arguments, header=header, **keywords)
    assert [unit_id for unit_id, _ in items] == ["u"]
    return items[0][1]


def tuv(lang: str, seg: str) -> str:
    return f'<tuv xml:lang="{lang}"><seg>{seg}</seg></tuv>'


def prop(prop_type: str, text: str) -> str:
    return f'<prop type="{prop_type}">{text}</prop>'


SIMPLE: list[tuple[str, tuple[Any, ...], str | None, Data]] = [
    (
        "source and target",
        simple("a", "Hello", "Hallo"),
        None,
        Data("Hello", "Hallo", extensions={"unit_id": "a"}),
    ),
    (
        "target pairs, the last of a locale wins, empty texts are none",
        simple("a", pairs=[("de", "eins"), ("fr", ""), ("de", "zwei")]),
        None,
        Data(
            "s",
            targets={"de": TargetData("zwei"), "fr": TargetData(None)},
            extensions={"unit_id": "a"},
        ),
    ),
    (
        "status word",
        simple("a", status="approved"),
        None,
        Data("s", status=S.APPROVED, extensions={"unit_id": "a"}),
    ),
    (
        "other status word",
        simple("a", status="signed-off"),
        None,
        Data("s", extensions={"unit_id": "a"}),
    ),
    (
        "status word in capitals",
        simple("a", status="Approved"),
        None,
        Data("s", extensions={"unit_id": "a"}),
    ),
    (
        "unit id extension kept",
        simple("a#2", extensions={"unit_id": "a", "k": "v"}),
        None,
        Data("s", extensions={"unit_id": "a", "k": "v"}),
    ),
    (
        "domain replaces the unit's",
        simple("a", extensions={"domain": "old"}),
        "legal",
        Data("s", extensions={"domain": "legal", "unit_id": "a"}),
    ),
    ("empty domain", simple("a"), "", Data("s", extensions={"unit_id": "a"})),
]


@pytest.mark.parametrize(
    ("record", "domain", "expected"),
    [case[1:] for case in SIMPLE],
    ids=[case[0] for case in SIMPLE],
)
def test_simple_records(
    native: Callable[..., Script], record: tuple[Any, ...], domain: str | None, expected: Data
) -> None:
    _, items, _ = read(native, [record], domain=domain)
    assert items == [(record[1], expected)]


def test_simple_record_extensions_are_used_directly(native: Callable[..., Script]) -> None:
    record = simple("a")
    _, items, _ = read(native, [record])
    assert items[0][1].extensions is record[6]


SHAPES: list[tuple[str, object]] = [
    ("a list", [False, "a", "s", None, [], "unknown", {}, None]),
    ("seven items", (False, "a", "s", None, [], "unknown", {})),
    ("nine items", (False, "a", "s", None, [], "unknown", {}, None, None)),
    ("complex flag", (0, "a", "s", None, [], "unknown", {}, None)),
    ("unit id", (False, None, "s", None, [], "unknown", {}, None)),
    ("source", (False, "a", b"s", None, [], "unknown", {}, None)),
    ("target", (False, "a", "s", 1, [], "unknown", {}, None)),
    ("targets", (False, "a", "s", None, (), "unknown", {}, None)),
    ("pair of one", (False, "a", "s", None, [("de",)], "unknown", {}, None)),
    ("pair as a list", (False, "a", "s", None, [["de", "x"]], "unknown", {}, None)),
    ("pair text", (False, "a", "s", None, [("de", None)], "unknown", {}, None)),
    ("pair locale", (False, "a", "s", None, [(1, "x")], "unknown", {}, None)),
    ("status", (False, "a", "s", None, [], None, {}, None)),
    ("extensions", (False, "a", "s", None, [], "unknown", [], None)),
    ("fragment", (True, "a", "s", None, [], "unknown", {}, "<tu/>")),
    ("unit id extension", (False, "a", "s", None, [], "unknown", {"unit_id": 1}, None)),
]


@pytest.mark.parametrize("record", [case[1] for case in SHAPES], ids=[case[0] for case in SHAPES])
def test_records_of_the_wrong_shape(native: Callable[..., Script], record: object) -> None:
    script = native([simple("first"), record, simple("after")])
    extractor = TmxExtractor("file.tmx")
    produced: list[str] = []
    with pytest.raises(TypeError, match="object expected; got"):
        for unit_id, _ in extractor._extract():
            produced.append(unit_id)
    assert produced == ["first"]
    # The pass ended: its reader is closed, not left for close().
    assert script.readers[0].closed is True


@pytest.mark.parametrize(
    ("record", "error", "message"),
    [
        (
            (True, "a", "", None, [], "unknown", {}, None),
            ValueError,
            "^Native TMX parser returned a complex unit without XML$",
        ),
        (
            complex_unit("a", "<tuv/>"),
            ValueError,
            "^Native TMX parser returned an invalid unit fragment$",
        ),
        (
            complex_unit("a", "<x><tu/></x>"),
            ValueError,
            "^Native TMX parser returned an invalid unit fragment$",
        ),
        (complex_unit("a", "<tu><tuv></tu>"), etree.XMLSyntaxError, "mismatch"),
        ((True, "a", "", None, [], "unknown", {}, b""), etree.XMLSyntaxError, None),
    ],
    ids=["no XML", "no tu", "tu below a child", "malformed", "empty XML"],
)
def test_bad_complex_records(
    native: Callable[..., Script],
    record: tuple[Any, ...],
    error: type[Exception],
    message: str | None,
) -> None:
    script = native([simple("first"), record], learned={"target_locales": ["zz"]})
    extractor = TmxExtractor("file.tmx")
    items = extractor._extract()
    assert next(items)[0] == "first"
    with pytest.raises(error, match=message):
        next(items)
    assert next(items, None) is None
    assert script.readers[0].closed is True


@pytest.mark.parametrize(
    "xml",
    [
        f'<tu tuid="t">{tuv("en", "x")}</tu>',
        f'<other/><tu tuid="t">{tuv("en", "x")}</tu><tu tuid="second">{tuv("en", "y")}</tu>',
    ],
    ids=["root", "second child"],
)
def test_unit_element_found(native: Callable[..., Script], xml: str) -> None:
    data = one(native, xml)
    assert (data.source, data.extensions) == ("x", {"unit_id": "t"})


def test_tu_as_fragment_root(native: Callable[..., Script]) -> None:
    record = (
        True,
        "r",
        "",
        None,
        [],
        "unknown",
        {},
        f'<tu tuid="r">{tuv("en", "x")}</tu>'.encode(),
    )
    _, items, _ = read(native, [record], header={"source_locale": "en"})
    assert items == [("r", Data("x", extensions={"unit_id": "r"}))]


def test_unit_without_tuid(native: Callable[..., Script]) -> None:
    records = [
        complex_unit("auto_0", f"<tu>{tuv('en', 'a')}</tu>"),
        complex_unit("n", f"<tu>{tuv('en', 'b')}</tu>"),
    ]
    extractor, items, _ = read(native, records, header={"source_locale": "en"})
    assert items == [
        ("auto_0", Data("a", extensions={"unit_id": ""})),
        ("n", Data("b", extensions={"unit_id": ""})),
    ]
    assert extractor._generated_id == 2
    assert extractor._next_generated_unit_id() == "auto_2"


STATUS_PROPS = prop("status", "approved") + "<note>a note</note>" + prop("x-po-flags", "c-format")
MODES: list[tuple[str, TmxParseMode, str, str, Data]] = [
    (
        "full: nothing to read",
        FULL,
        "",
        "",
        Data("x", extensions={"unit_id": "u"}),
    ),
    (
        "full: status, notes and flags",
        FULL,
        "",
        STATUS_PROPS,
        Data(
            "x",
            status=S.APPROVED,
            comments=[Comment("a note")],
            extensions={"property.x_po_flags": "c-format", "unit_id": "u", "flags": "c-format"},
        ),
    ),
    (
        "full: empty change date",
        FULL,
        'changedate=""',
        "",
        Data("x", meta=Meta(updated=""), extensions={"unit_id": "u"}),
    ),
    (
        "full: usage attributes and context",
        FULL,
        'usagecount="07" creationid="me" lastusagedate="L"',
        prop("x-previous-id", "p") + prop("x-next-source", "n") + prop("x-Custom", "c"),
        Data(
            "x",
            meta=Meta(7, "L", extensions={"usage_count_raw": "07"}),
            comments=[Comment("", origin=Origin(creator_id="me"))],
            previous_context=AdjacentContext("p"),
            next_context=AdjacentContext(None, "n"),
            extensions={"property.x_custom": "c", "unit_id": "u"},
        ),
    ),
    (
        "text: properties and notes ignored",
        TEXT,
        'changedate="d"',
        STATUS_PROPS,
        Data("x", extensions={"unit_id": "u", "flags": "c-format"}),
    ),
    (
        "text: fuzzy still drafts",
        TEXT,
        "",
        prop("status", "approved") + prop("x-po-flags", "c-format, fuzzy"),
        Data("x", status=S.DRAFT, extensions={"unit_id": "u", "flags": "c-format, fuzzy"}),
    ),
    (
        "text with status: the last value naming a status",
        TEXT_STATUS,
        "",
        prop("x-status", " APPROVED ") + prop("status", "whatever") + "<note>n</note>",
        Data("x", status=S.APPROVED, extensions={"unit_id": "u"}),
    ),
    (
        "text with status: a custom status prop",
        TEXT_STATUS,
        "",
        prop("X-Review-Status", "Rejected") + prop("other", "approved"),
        Data("x", status=S.REJECTED, extensions={"unit_id": "u"}),
    ),
    (
        "text with status: none named",
        TEXT_STATUS,
        'changedate="d"',
        prop("status", "nope"),
        Data("x", extensions={"unit_id": "u"}),
    ),
    (
        "fuzzy in capitals changes nothing",
        FULL,
        "",
        prop("x-po-flags", "Fuzzy"),
        Data("x", extensions={"property.x_po_flags": "Fuzzy", "unit_id": "u", "flags": "Fuzzy"}),
    ),
]


@pytest.mark.parametrize(
    ("mode", "attributes", "body", "expected"),
    [case[1:] for case in MODES],
    ids=[case[0] for case in MODES],
)
def test_modes(
    native: Callable[..., Script], mode: TmxParseMode, attributes: str, body: str, expected: Data
) -> None:
    data = one(native, f'<tu tuid="u" {attributes}>{body}{tuv("en", "x")}</tu>', mode=mode)
    assert data == expected


def test_mode_is_passed_to_the_reader(native: Callable[..., Script]) -> None:
    for mode in TmxParseMode:
        _, _, script = read(native, [], mode=mode)
        assert script.opened[0][4] == mode.value


@pytest.mark.parametrize(
    ("attributes", "has"),
    [
        ("", False),
        ('usagecount=""', True),
        ('changeid="x"', True),
        ('creationdate=""', True),
        ('tuid="x" srclang="en"', False),
    ],
)
def test_has_metadata_attrs(attributes: str, has: bool) -> None:
    element = etree.fromstring(f"<tu {attributes}/>")
    assert TmxExtractor("f.tmx")._has_metadata_attrs(element) is has


def test_po_properties(native: Callable[..., Script]) -> None:
    body = (
        prop("x-po-msgid", "first")
        + prop("X-PO-MSGID", "last")
        + prop("x-po-msgctxt", "menu")
        + prop("x-po-previous", "msgid old")
        + prop("x-po-previous", "msgctxt older")
        + prop("x-po-references", "a.c:1")
        + prop("x-po-extracted-comment", "for translators")
        + prop("x-po-translator-comment", "mine")
    )
    data = one(native, f'<tu tuid="u">{body}{tuv("en", "x")}</tu>', mode=TEXT)
    assert data.plural is None
    assert data.extensions == {
        "unit_id": "u",
        "po_msgid": "last",
        "po_msgctxt": "menu",
        "po_previous": "msgid old\nmsgctxt older",
        "references": "a.c:1",
    }
    # Without a plural, the extracted comment gets no context key.
    assert data.comments == [
        Comment("for translators", extensions={"po_comment_kind": "extracted"}),
        Comment("mine", extensions={"po_comment_kind": "translator"}),
    ]


def test_structured_comments_replace_plain_ones(native: Callable[..., Script]) -> None:
    body = "<note>same</note><note>other</note>" + prop("x-po-translator-comment", "same")
    data = one(native, f'<tu tuid="u">{body}{tuv("en", "x")}</tu>')
    assert data.comments == [
        Comment("other"),
        Comment("same", extensions={"po_comment_kind": "translator"}),
    ]


def plural_unit(unit_id: str, *props: tuple[str, str]) -> tuple[Any, ...]:
    body = "".join(prop(kind, text) for kind, text in props)
    return complex_unit(unit_id, f'<tu tuid="{unit_id}">{body}{tuv("en", unit_id)}</tu>')


@pytest.mark.parametrize("msgid_plural_on", ["first", "second"])
def test_plural_pairs(native: Callable[..., Script], msgid_plural_on: str) -> None:
    first = [
        ("x-po-msgid", "file"),
        ("x-po-plural-index", "0"),
        ("x-po-msgctxt", "ctx"),
        ("x-po-extracted-comment", "e"),
    ]
    second = [("x-po-plural-index", "1")]
    (first if msgid_plural_on == "first" else second).append(("x-po-msgid-plural", "files"))
    _, items, _ = read(
        native,
        [plural_unit("k[0]", *first), plural_unit("k[1]", *second)],
        header={"source_locale": "en"},
        mode=TEXT,
    )
    (_, one_form), (_, other_form) = items
    assert one_form.plural == Plural("files", extensions={"gettext_index": "0"})
    assert one_form.extensions == {
        "unit_id": "k[0]",
        "po_msgid": "file",
        "gettext_index": "0",
        "po_msgctxt": "ctx",
        "po_msgid_plural": "files",
        "po_entry_index": "k",
    }
    assert one_form.comments == [
        Comment("e", context_key="ctx", extensions={"po_comment_kind": "extracted"})
    ]
    expected_second = {
        "unit_id": "k[1]",
        "gettext_index": "1",
        "po_msgid": "file",
        "po_entry_index": "k",
    }
    if msgid_plural_on == "second":
        expected_second["po_msgid_plural"] = "files"
        assert other_form.plural == Plural("files", extensions={"gettext_index": "1"})
    else:
        # The second form carries no msgid plural of its own.
        assert other_form.plural == Plural("", extensions={"gettext_index": "1"})
    assert other_form.extensions == expected_second


@pytest.mark.parametrize(
    ("props", "plural", "extensions"),
    [
        (
            [("x-po-msgid-plural", "ps")],
            Plural("ps", extensions={"gettext_index": "0"}),
            {"po_msgid_plural": "ps", "po_msgid": "", "gettext_index": "0", "po_entry_index": "id"},
        ),
        (
            [("x-po-plural-index", ""), ("x-po-entry-index", "7")],
            Plural("", extensions={"gettext_index": "0"}),
            {"gettext_index": "", "po_entry_index": "7", "po_msgid": ""},
        ),
    ],
    ids=["msgid plural alone", "empty index and an entry index"],
)
def test_plural_fields_derived(
    native: Callable[..., Script],
    props: list[tuple[str, str]],
    plural: Plural,
    extensions: dict[str, str],
) -> None:
    _, items, _ = read(
        native, [plural_unit("id[3]", *props)], header={"source_locale": "en"}, mode=TEXT
    )
    data = items[0][1]
    assert data.plural == plural
    assert data.extensions == {"unit_id": "id[3]", **extensions}


def test_plural_roots_live_as_long_as_the_extractor(native: Callable[..., Script]) -> None:
    records = [plural_unit("r[0]", ("x-po-plural-index", "0"))]
    script = native(records, source_locale="en")
    extractor = TmxExtractor("file.tmx", mode=TEXT)
    list(extractor._extract())
    root_msgid, root_plural, root_extensions = extractor._gettext_plural_roots["r"]
    assert (root_msgid, root_plural.variant) == ("", "")
    script.records = [
        plural_unit("r[1]", ("x-po-plural-index", "1"), ("x-po-msgid-plural", "late"))
    ]
    list(extractor._extract())
    # The second pass completed the first pass's form in place.
    assert root_plural.variant == "late" and root_extensions["po_msgid_plural"] == "late"


def test_malformed_plural_root(native: Callable[..., Script]) -> None:
    native([plural_unit("r[1]", ("x-po-plural-index", "1"))], source_locale="en")
    extractor = TmxExtractor("file.tmx", mode=TEXT)
    extractor._gettext_plural_roots["r"] = ("msgid", "not a plural", {})
    with pytest.raises(TypeError, match="object expected; got tuple"):
        list(extractor._extract())


def test_flags_of_the_wrong_type() -> None:
    with pytest.raises(TypeError, match="^str object expected; got int$"):
        TmxExtractor("f.tmx")._has_fuzzy_flag({"flags": 1})


@pytest.mark.parametrize(
    "key", ["gettext_index", "po_msgid_plural", "po_msgid", "po_entry_index", "po_msgctxt"]
)
def test_po_extensions_of_the_wrong_type(key: str) -> None:
    extensions: dict[str, Any] = {"gettext_index": "0", key: 2}
    with pytest.raises(TypeError, match="^str or None object expected; got int$"):
        TmxExtractor("f.tmx")._gettext_fields(etree.fromstring("<tu/>"), "u", extensions)


@pytest.mark.parametrize(
    ("flags", "fuzzy"),
    [
        ("", False),
        ("fuzzy", True),
        ("c-format, fuzzy", True),
        (" fuzzy ,x", True),
        ("Fuzzy", False),
        ("fuzzyish", False),
        ("no-fuzzy", False),
    ],
)
def test_fuzzy_flag(flags: str, fuzzy: bool) -> None:
    assert TmxExtractor("f.tmx")._has_fuzzy_flag({"flags": flags}) is fuzzy
    assert TmxExtractor("f.tmx")._has_fuzzy_flag({}) is False


BOLD = (
    TieData(
        "c0",
        TieType.CUSTOM_OPEN,
        {"i": "1"},
        position=2,
        order=0,
        pair_id="p0",
        original_name="bpt",
        original_text="<b>",
    ),
    TieData(
        "c1",
        TieType.CUSTOM_CLOSE,
        {"i": "1"},
        position=3,
        order=1,
        pair_id="p0",
        original_name="ept",
        original_text="</b>",
    ),
)
TAGGED = 'a <bpt i="1">&lt;b&gt;</bpt>b<ept i="1">&lt;/b&gt;</ept>'


def test_variant_roles_and_registration(native: Callable[..., Script]) -> None:
    xml = (
        "<tu>"
        + tuv("en-US", "src")
        + tuv("en-GB", TAGGED)
        + tuv("fr", "fr")
        + tuv("fr", "")
        + "<tuv><seg>none</seg></tuv>"
        + '<tuv xml:lang="de"/></tu>'
    )
    script = native(
        [complex_unit("u", xml)],
        source_locale="en-US",
        target_locales=["fr"],
        target_languages=["fr"],
        learned={"target_locales": ["fr", "en-GB"], "target_languages": ["fr", "en"]},
    )
    extractor = TmxExtractor("file.tmx")
    items = extractor._extract()
    _, data = next(items)
    assert data == Data(
        "src",
        targets={
            "en-GB": TargetData(
                "a b",
                tags=TargetTags(
                    {"c0": BOLD[0], "c1": BOLD[1]},
                    [TextPart("a "), CodePart("c0"), TextPart("b"), CodePart("c1")],
                ),
            ),
            "fr": TargetData(None),
        },
        extensions={"unit_id": ""},
    )
    # Met while reading: en-GB joins the reader's list, and two locales leave no single one.
    assert extractor.target_locales == ("fr", "en-GB")
    assert extractor.target_languages == ("fr", "en")
    assert (extractor.target_locale, extractor.target_language) == (None, None)
    assert next(items, None) is None
    assert extractor.target_locales == ("fr", "en-GB") and script.readers[0].closed


def test_register_target_locale() -> None:
    extractor = TmxExtractor("f.tmx")
    extractor._register_target_locale("pt-BR")
    assert (
        extractor.target_locales,
        extractor.target_languages,
        extractor.target_locale,
        extractor.target_language,
    ) == (("pt-BR",), ("pt",), "pt-BR", "pt")
    extractor._register_target_locale("pt-BR")
    assert extractor.target_locales == ("pt-BR",)
    extractor._register_target_locale("de")
    assert (extractor.target_locales, extractor.target_locale, extractor.target_language) == (
        ("pt-BR", "de"),
        None,
        None,
    )


@pytest.mark.parametrize(
    ("target", "header", "expected_target", "expected_tags"),
    [
        ("de-DE", {"source_locale": "en", "target_locale": "de-DE"}, "auf Deutsch", None),
        ("de", {"source_locale": "en"}, "österreichisch", None),
        ("", {"source_locale": "en"}, None, None),
        (
            "it",
            {"source_locale": "en", "target_locale": "it"},
            "a b",
            Tags(
                {},
                {"c0": BOLD[0], "c1": BOLD[1]},
                [],
                [TextPart("a "), CodePart("c0"), TextPart("b"), CodePart("c1")],
            ),
        ),
    ],
    ids=["requested locale", "requested language only", "requested none", "tagged target"],
)
def test_requested_target(
    native: Callable[..., Script],
    target: str,
    header: dict[str, Any],
    expected_target: str | None,
    expected_tags: Tags | None,
) -> None:
    xml = (
        "<tu>"
        + tuv("en", "src")
        + tuv("de-DE", "auf Deutsch")
        + tuv("de-AT", "österreichisch")
        + tuv("it", TAGGED)
        + "</tu>"
    )
    extractor, items, _ = read(native, [complex_unit("u", xml)], None, target, header=header)
    data = items[0][1]
    assert (data.source, data.target, data.targets, data.tags) == (
        "src",
        expected_target,
        {},
        expected_tags,
    )
    assert extractor.target_locales == ()


def test_source_by_base_language_while_no_locale_is_known(native: Callable[..., Script]) -> None:
    xml = (
        "<tu>"
        + tuv("en-GB", "first")
        + tuv("EN_us", "second")
        + tuv("de", "d")
        + '<tuv xml:lang="fr"/></tu>'
    )
    data = one(native, xml, "en", header={})
    # Every English variant is the source, the later one winning; a variant without a segment
    # is skipped.
    assert (data.source, data.targets) == ("second", {"de": TargetData("d")})


def test_source_without_segment_is_empty(native: Callable[..., Script]) -> None:
    data = one(native, '<tu><tuv xml:lang="en"/>' + tuv("de", "d") + "</tu>")
    assert data.source == "" and data.targets == {"de": TargetData("d")}


def test_full_unit_with_tags_and_domain(native: Callable[..., Script]) -> None:
    xml = f'<tu tuid="t" changedate="D">{prop("x-domain", "theirs")}<note>n</note>{tuv("en", TAGGED)}</tu>'
    data = one(native, xml, domain="ours")
    assert data == Data(
        "a b",
        tags=Tags(
            {"c0": BOLD[0], "c1": BOLD[1]},
            {},
            [TextPart("a "), CodePart("c0"), TextPart("b"), CodePart("c1")],
            [],
        ),
        meta=Meta(updated="D"),
        comments=[Comment("n", "D")],
        extensions={"domain": "ours", "unit_id": "t"},
    )


READER_HEADER = {
    "source_locale": "en-US",
    "source_language": "en",
    "target_locale": "de-DE",
    "target_language": "de",
    "target_locales": ["de-DE"],
    "target_languages": ["de"],
    "export_origin": "Tool 1",
    "export_timestamp": "20240101T000000Z",
    "extensions": {
        "input_format": "tmx",
        "property.x_po_header_flags": "fuzzy",
        "property.x_po_metadata_json": "{}",
    },
}


@pytest.mark.parametrize("parse_header", [True, False])
def test_header_synchronisation(native: Callable[..., Script], parse_header: bool) -> None:
    native([simple("a")], **READER_HEADER)
    extractor = TmxExtractor("file.tmx", "fr", "it", parse_header=parse_header)
    extractor.extensions["mine"] = "kept"
    extractor._initialize_from_file()
    languages = (
        extractor.native_source,
        extractor.source_locale,
        extractor.source_language,
        extractor.native_target,
        extractor.target_locale,
        extractor.target_language,
        extractor.target_locales,
        extractor.target_languages,
        extractor.native_source_base,
        extractor.native_target_base,
        extractor._header_initialized,
    )
    assert languages == (
        "en-US",
        "en-US",
        "en",
        "de-DE",
        "de-DE",
        "de",
        ("de-DE",),
        ("de",),
        "en",
        "de",
        True,
    )
    if parse_header:
        assert (extractor.export_origin, extractor.export_timestamp) == (
            "Tool 1",
            "20240101T000000Z",
        )
        assert extractor.extensions == {
            "mine": "kept",
            **READER_HEADER["extensions"],
            "po_metadata_json": "{}",
            "po_header_flags": "fuzzy",
        }
    else:
        assert (extractor.export_origin, extractor.export_timestamp) == ("", "")
        assert extractor.extensions == {"mine": "kept"}


def test_reader_without_locales_keeps_the_callers(native: Callable[..., Script]) -> None:
    native([], target_locales=["x"], target_languages=["y"])
    extractor = TmxExtractor("file.tmx", "fr", "it", parse_header=False)
    extractor._initialize_from_file()
    assert (
        extractor.native_source,
        extractor.source_locale,
        extractor.native_target,
        extractor.target_locale,
    ) == ("fr", "fr", "it", "it")
    assert (extractor.target_locales, extractor.target_languages) == (("x",), ("y",))


@pytest.mark.parametrize(
    ("name", "value", "message"),
    [
        ("source_locale", 1, "str or None object expected; got int"),
        ("target_language", b"de", "str or None object expected; got bytes"),
        ("target_locales", ("de",), "list object expected; got tuple"),
        ("target_languages", [1], "str object expected; got int"),
        ("export_origin", None, "str object expected; got NoneType"),
        ("extensions", [], "dict object expected; got list"),
        ("extensions", {"property.x_po_header_flags": 1}, "str or None object expected; got int"),
        ("closed", 0, "bool object expected; got int"),
    ],
)
def test_reader_attributes_of_the_wrong_type(
    native: Callable[..., Script], name: str, value: object, message: str
) -> None:
    native([], **{name: value})
    extractor = TmxExtractor("file.tmx")
    with pytest.raises(TypeError, match=message):
        extractor._initialize_from_file()
        # A second look at the reader checks its `closed`.
        extractor._initialize_from_file()


def test_reader_close_must_return_none(native: Callable[..., Script]) -> None:
    script = native([simple("a")])
    extractor = TmxExtractor("file.tmx")
    extractor._initialize_from_file()
    script.readers[0].close = lambda: True  # type: ignore[method-assign]
    with pytest.raises(TypeError, match="None object expected; got bool"):
        extractor.close()


@pytest.mark.parametrize(
    ("source", "target", "opened"),
    [
        (None, None, (None, None)),
        ("", "", (None, "")),
        ("en", None, ("en", None)),
        ("en_us", "de", ("en_us", "de")),
        (None, "", (None, "")),
    ],
)
def test_languages_each_reader_is_opened_with(
    native: Callable[..., Script], source: str | None, target: str | None, opened: tuple[Any, ...]
) -> None:
    script = native([simple("a")], source_locale="en-US", target_locale="de-DE")
    extractor = TmxExtractor("file.tmx", source, target)
    list(extractor._extract())
    # The second pass asks for what the caller asked, not for the file's locales.
    list(extractor._extract())
    assert script.opened == [("file.tmx", "tmx", *opened, "full")] * 2


def test_repeated_passes(native: Callable[..., Script]) -> None:
    records = [complex_unit("x", f"<tu>{tuv('en', 'a')}</tu>"), simple("b")]
    script = native(records, source_locale="en")
    extractor = TmxExtractor("file.tmx")
    first = list(extractor._extract())
    second = list(extractor._extract())
    assert [unit_id for unit_id, _ in first] == [unit_id for unit_id, _ in second] == ["x", "b"]
    assert len(script.readers) == 2 and all(reader.closed for reader in script.readers)
    # The generated ids go on counting.
    assert extractor._generated_id == 2
    extractor.close()
    extractor.close()
    assert [unit_id for unit_id, _ in extractor._extract()] == ["x", "b"]
    assert len(script.readers) == 3


def test_close_without_reader() -> None:
    extractor = TmxExtractor("never-opened.tmx")
    extractor.close()
    extractor.close()
    assert extractor._native_reader is None


def test_header_reader_is_reused(native: Callable[..., Script]) -> None:
    script = native([simple("a"), simple("b")])
    extractor = TmxExtractor("file.tmx")
    extractor._initialize_from_file()
    assert [unit_id for unit_id, _ in extractor._extract()] == ["a", "b"]
    assert len(script.opened) == 1


@pytest.mark.parametrize("per_read", [1, 2, 256])
def test_early_stop_closes_the_reader(native: Callable[..., Script], per_read: int) -> None:
    records = [simple(str(number)) for number in range(5)]
    script = native(records, per_read=per_read, learned={"target_locales": ["late"]})
    extractor = TmxExtractor("file.tmx")
    projected = extractor.extract(runtime_placeholders=False, inline_placeholders=False)
    assert next(projected)[0] == "0"
    projected.close()
    assert script.readers[0].closed is True
    # The next pass starts at the first record again, on a new reader.
    assert [unit_id for unit_id, _ in extractor._extract()] == ["0", "1", "2", "3", "4"]
    assert len(script.readers) == 2
    assert extractor.target_locales == ("late",)


def test_read_failure_after_a_batch(native: Callable[..., Script]) -> None:
    records = [simple(str(number)) for number in range(4)]
    script = native(records, fail_after=2, failure=ValueError("broken unit"), target_locales=["x"])
    extractor = TmxExtractor("file.tmx")
    produced: list[str] = []
    with pytest.raises(ValueError, match="^broken unit$"):
        for unit_id, _ in extractor._extract():
            produced.append(unit_id)
            script.readers[0].target_locales = ["x", "y"]
    assert produced == ["0", "1"]
    # The header was taken over once more after the failure.
    assert extractor.target_locales == ("x", "y")
    assert script.readers[0].closed is True


def test_opening_failure_passes_through(monkeypatch: pytest.MonkeyPatch) -> None:
    import vemra._travex as travex

    def refuse(*arguments: Any) -> Any:
        raise OSError("cannot open")

    monkeypatch.setattr(travex, "Reader", refuse)
    extractor = TmxExtractor("file.tmx")
    with pytest.raises(OSError, match="cannot open"):
        list(extractor.extract())
    assert extractor._native_reader is None


@pytest.mark.parametrize(
    ("syntax", "rendered"),
    [
        (TagSyntax.NATIVE, "a <b>b</b>"),
        # From the TMX syntax into itself: the codes' own markup (from HTML, this would be
        # rewritten as TMX codes).
        (TagSyntax.TMX_14, "a <b>b</b>"),
        (
            TagSyntax.XLIFF_12,
            'a <bpt id="c0" rid="p0">&lt;b&gt;</bpt>b<ept id="c1" rid="p0">&lt;/b&gt;</ept>',
        ),
    ],
)
def test_extract_projects_from_the_tmx_syntax(
    native: Callable[..., Script], syntax: TagSyntax, rendered: str
) -> None:
    xml = f'<tu tuid="t">{tuv("en", TAGGED)}</tu>'
    native([complex_unit("t", xml)], source_locale="en")
    extractor = TmxExtractor("file.tmx")
    items = list(
        extractor.extract(
            include_tags=True,
            tag_syntax=syntax,
            runtime_placeholders=False,
            inline_placeholders=False,
        )
    )
    assert items[0][1].source == rendered


async def test_extract_async(
    native: Callable[..., Script], monkeypatch: pytest.MonkeyPatch
) -> None:
    records = [simple(str(number)) for number in range(700)]
    native(records)
    monkeypatch.setattr(extraction, "_ASYNC_BATCH_SIZE", 300)
    extractor = TmxExtractor("file.tmx")
    bridge = extractor.extract_async(runtime_placeholders=False, inline_placeholders=False)
    assert bridge._batch_size == 300
    unit_ids = [unit_id async for unit_id, _ in bridge]
    assert unit_ids == [str(number) for number in range(700)]


def test_async_batch_size_must_be_an_int(monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setattr(extraction, "_ASYNC_BATCH_SIZE", "512")
    with pytest.raises(TypeError):
        TmxExtractor("file.tmx").extract_async()


def test_constructor_fields() -> None:
    extractor = TmxExtractor("f.tmx", "en", None, "d", False, TEXT)
    assert isinstance(extractor.tag_parser, TmxTagParser) and isinstance(
        extractor.prop_parser, TmxProps
    )
    assert extractor.namespace == "{http://www.w3.org/XML/1998/namespace}"
    assert (
        extractor.mode,
        extractor._generated_id,
        extractor._native_reader,
        extractor._gettext_plural_roots,
    ) == (TEXT, 0, None, {})
    assert (extractor.source_locale, extractor._header_initialized, extractor.domain) == (
        "en",
        True,
        "d",
    )


def test_native_status() -> None:
    extractor = TmxExtractor("f.tmx")
    assert [extractor._native_status(member.value) for member in S] == list(S)
    assert extractor._native_status("final") is S.UNKNOWN


@pytest.mark.compiled
@pytest.mark.parametrize(
    "arguments",
    [
        (1,),
        ("f", 1),
        ("f", None, 1),
        ("f", None, None, 1),
        ("f", None, None, None, 1),
        ("f", None, None, None, True, "full"),
    ],
    ids=["path", "source", "target", "domain", "parse_header", "mode"],
)
def test_constructor_argument_types(arguments: tuple[Any, ...]) -> None:
    with pytest.raises(TypeError):
        TmxExtractor(*arguments)


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("field", "value"),
    [
        ("tag_parser", object()),
        ("prop_parser", object()),
        ("mode", "full"),
        ("_generated_id", "0"),
        ("_gettext_plural_roots", []),
    ],
)
def test_field_types(field: str, value: object) -> None:
    with pytest.raises(TypeError, match="object expected; got"):
        setattr(TmxExtractor("f.tmx"), field, value)


@pytest.mark.compiled
def test_fields_cannot_be_deleted() -> None:
    extractor = TmxExtractor("f.tmx")
    extractor._native_reader = "anything"
    with pytest.raises(
        AttributeError, match="'TmxExtractor' object attribute 'mode' cannot be deleted"
    ):
        del extractor.mode


@pytest.mark.parametrize(
    ("learned", "target_locale"),
    [(["de", "fr"], None), (["fr"], "fr")],
    ids=["another locale listed", "the only locale"],
)
def test_target_locale_from_a_unit_after_the_pass(
    native: Callable[..., Script], learned: list[str], target_locale: str | None
) -> None:
    xml = "<tu>" + tuv("en", "a") + tuv("fr", "b") + "</tu>"
    native(
        [simple("first", pairs=[("de", "x")]), complex_unit("u", xml)],
        source_locale="en",
        learned={"target_locales": learned, "target_languages": learned},
    )
    extractor = TmxExtractor("file.tmx")
    list(extractor._extract())
    assert extractor.target_locales == tuple(learned)
    assert (extractor.target_locale, extractor.target_language) == (target_locale, target_locale)
