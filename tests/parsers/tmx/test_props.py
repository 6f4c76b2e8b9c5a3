from __future__ import annotations

from typing import Any

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from lxml import etree

from vemra.data.structure import AdjacentContext, Comment, Meta, Origin, TranslationStatus
from vemra.parsers.tmx.props import ParsedTmxProps, TmxProps

PROPS = TmxProps()
UNKNOWN = TranslationStatus.UNKNOWN


def tu(body: str = "", attrs: str = "") -> Any:
    xml = f"<tu {attrs}>{body}</tu>"
    return etree.fromstring(xml.encode(), etree.XMLParser(resolve_entities=False))


def prop(prop_type: str | None, text: str = "") -> str:
    kind = "" if prop_type is None else f' type="{prop_type}"'
    return f"<prop{kind}>{text}</prop>"


def record(
    *,
    meta: Meta | None = None,
    comments: list[Comment] | None = None,
    previous: AdjacentContext | None = None,
    following: AdjacentContext | None = None,
    status: TranslationStatus = UNKNOWN,
    extensions: dict[str, str] | None = None,
) -> ParsedTmxProps:
    return ParsedTmxProps(
        Meta() if meta is None else meta,
        [] if comments is None else comments,
        previous,
        following,
        status,
        {} if extensions is None else extensions,
    )


EMPTY = record()

CASES: list[tuple[str, str, str, ParsedTmxProps]] = [
    ("nothing", "", "", EMPTY),
    ("notes without text", "<note/><note></note>", "", EMPTY),
    (
        "variants, comments and instructions",
        "<!--c--><?pi x?><tuv><prop type='x-project'>p</prop></tuv>",
        "",
        EMPTY,
    ),
    (
        "creation id alone",
        "",
        'creationid="u1"',
        record(comments=[Comment("", None, Origin(creator_id="u1"))]),
    ),
    (
        "context key alone",
        prop("x-context", "menu"),
        "",
        record(comments=[Comment("", None, None, "menu")]),
    ),
    (
        "key is a context key",
        prop("x-key", "k"),
        "",
        record(comments=[Comment("", context_key="k")]),
    ),
    ("white-space note", "<note> \t\n</note>", "", record(comments=[Comment("")])),
    ("note-like prop without text", prop("x-comment"), "", record(comments=[Comment("")])),
    (
        "notes and note-like props in document order, stripped",
        "<note> one </note>"
        + prop("comment", " two ")
        + prop("X-Note", "three")
        + prop("note", "four"),
        'changedate="20240101T000000Z"',
        record(
            meta=Meta(updated="20240101T000000Z"),
            comments=[
                Comment(text, "20240101T000000Z") for text in ("one", "two", "three", "four")
            ],
        ),
    ),
    (
        "one origin for every comment, values not trimmed",
        "<note>a</note><note>b</note>" + prop("X-PROJECT", " Proj ") + prop("x-system", "sys"),
        'creationid="me"',
        record(
            comments=[
                Comment("a", origin=Origin("sys", " Proj ", "me")),
                Comment("b", origin=Origin("sys", " Proj ", "me")),
            ]
        ),
    ),
    (
        "later project overwrites",
        prop("x-project", "one") + prop("x-project", "two"),
        "",
        record(comments=[Comment("", origin=Origin(project="two"))]),
    ),
    (
        "empty project and system give no origin",
        prop("x-project") + prop("x-system") + "<note>n</note>",
        "",
        record(comments=[Comment("n")]),
    ),
    (
        "type with a leading space is unknown",
        prop(" x-project", "p"),
        "",
        record(extensions={"property._x_project": "p"}),
    ),
    ("missing type", prop(None, "v"), "", record(extensions={"property.unknown": "v"})),
    ("empty type", prop("", "v"), "", record(extensions={"property.unknown": "v"})),
    (
        "type normalised",
        prop("My Prop-Name", "v"),
        "",
        record(extensions={"property.my_prop_name": "v"}),
    ),
    (
        "types that normalise alike keep the first position and the last value",
        prop("a-b", "1") + prop("x", "2") + prop("A B", "3"),
        "",
        record(extensions={"property.a_b": "3", "property.x": "2"}),
    ),
    (
        "domain and properties in first-seen order",
        prop("x-po-msgid", "m")
        + prop("x-domain", "d1")
        + prop("tab&#9;here", "t")
        + prop("x-domain", "d2"),
        "",
        record(extensions={"property.x_po_msgid": "m", "domain": "d2", "property.tab\there": "t"}),
    ),
    (
        "status stripped and lower-cased",
        prop("status", " Approved "),
        "",
        record(status=TranslationStatus.APPROVED),
    ),
    (
        "last recognised status word decides",
        prop("x-status", "approved") + prop("status", "draft"),
        "",
        record(status=TranslationStatus.DRAFT),
    ),
    (
        "unrecognised words are passed over",
        prop("status", "draft") + prop("x-status", "whatever"),
        "",
        record(status=TranslationStatus.DRAFT),
    ),
    (
        "x-...-status props",
        prop("X-Review-Status", "signed-off"),
        "",
        record(status=TranslationStatus.APPROVED),
    ),
    ("complete", prop("status", "complete"), "", record(status=TranslationStatus.TRANSLATED)),
    ("status value is not a property", prop("x-qa-status", "nonsense"), "", EMPTY),
    ("empty previous id alone", prop("x-previous-id"), "", EMPTY),
    (
        "empty previous id with a source",
        prop("x-previous-id") + prop("x-previous-source", "src"),
        "",
        record(previous=AdjacentContext("", "src", None)),
    ),
    (
        "long and short context types",
        prop("x-previous-id", "p")
        + prop("x-previous-source-text", "ps")
        + prop("x-previous-target", "pt")
        + prop("x-next-id", "n")
        + prop("x-next-source", "ns")
        + prop("x-next-target-text", "nt")
        + prop("x-next-target", "nt2"),
        "",
        record(
            previous=AdjacentContext("p", "ps", "pt"), following=AdjacentContext("n", "ns", "nt2")
        ),
    ),
    (
        "next only",
        prop("x-next-target", " t "),
        "",
        record(following=AdjacentContext(None, None, " t ")),
    ),
    (
        "usage count and change id",
        "",
        'usagecount="12" changeid="bob"',
        record(meta=Meta(12, extensions={"change_id": "bob", "usage_count_raw": "12"})),
    ),
    (
        "leading zeros",
        "",
        'usagecount="007"',
        record(meta=Meta(7, extensions={"usage_count_raw": "007"})),
    ),
    (
        "no number",
        "",
        'usagecount="many"',
        record(meta=Meta(extensions={"usage_count_raw": "many"})),
    ),
    (
        "superscript digit",
        "",
        'usagecount="²"',
        record(meta=Meta(extensions={"usage_count_raw": "²"})),
    ),
    (
        "other decimal digits",
        "",
        'usagecount="٣٤"',
        record(meta=Meta(34, extensions={"usage_count_raw": "٣٤"})),
    ),
    ("sign", "", 'usagecount="+1"', record(meta=Meta(extensions={"usage_count_raw": "+1"}))),
    ("space", "", 'usagecount=" 1"', record(meta=Meta(extensions={"usage_count_raw": " 1"}))),
    ("empty usage count and change id", "", 'usagecount="" changeid=""', EMPTY),
    ("empty creation date", "", 'creationdate=""', EMPTY),
    ("empty last usage date", "", 'lastusagedate=""', record(meta=Meta(last_used=""))),
    (
        "dates as written",
        "",
        'creationdate="c" lastusagedate="l" changedate="u"',
        record(meta=Meta(last_used="l", created="c", updated="u")),
    ),
    (
        "empty change date stamps the comments",
        "<note>n</note>",
        'changedate=""',
        record(meta=Meta(updated=""), comments=[Comment("n", "")]),
    ),
    (
        "change date stamps the comment of an origin",
        prop("x-system", "s"),
        'changedate="d"',
        record(meta=Meta(updated="d"), comments=[Comment("", "d", Origin(system="s"))]),
    ),
    (
        "other attributes are not read",
        "",
        'tuid="7" srclang="en" datatype="plaintext" o-tmf="x"',
        EMPTY,
    ),
    (
        "namespaced props and notes match by local name",
        '<p:prop xmlns:p="urn:p" type="x-project">np</p:prop><p:note xmlns:p="urn:p">nn</p:note>',
        "",
        record(comments=[Comment("nn", origin=Origin(project="np"))]),
    ),
    (
        "prop text before its first child only",
        "<prop type='x-note'>head<b/>tail</prop>",
        "",
        record(comments=[Comment("head")]),
    ),
]


# Every type of ours, in any case, and what its value " v " feeds.
PROP_RULES: list[tuple[str, ParsedTmxProps]] = [
    ("status", record(status=UNKNOWN)),
    ("x-status", record(status=UNKNOWN)),
    ("X-Project", record(comments=[Comment("", origin=Origin(project=" v "))])),
    ("x-system", record(comments=[Comment("", origin=Origin(system=" v "))])),
    ("x-domain", record(extensions={"domain": " v "})),
    ("x-context", record(comments=[Comment("", context_key=" v ")])),
    ("X-KEY", record(comments=[Comment("", context_key=" v ")])),
    ("note", record(comments=[Comment("v")])),
    ("x-note", record(comments=[Comment("v")])),
    ("comment", record(comments=[Comment("v")])),
    ("x-comment", record(comments=[Comment("v")])),
    ("x-previous-id", record(previous=AdjacentContext(" v ", None, None))),
    ("x-previous-source", record(previous=AdjacentContext(None, " v ", None))),
    ("x-previous-source-text", record(previous=AdjacentContext(None, " v ", None))),
    ("x-previous-target", record(previous=AdjacentContext(None, None, " v "))),
    ("x-previous-target-text", record(previous=AdjacentContext(None, None, " v "))),
    ("x-next-id", record(following=AdjacentContext(" v ", None, None))),
    ("x-next-source", record(following=AdjacentContext(None, " v ", None))),
    ("x-next-source-text", record(following=AdjacentContext(None, " v ", None))),
    ("x-next-target", record(following=AdjacentContext(None, None, " v "))),
    ("X-Next-Target-Text", record(following=AdjacentContext(None, None, " v "))),
    ("x-review-status", record(status=UNKNOWN)),
    ("x-other", record(extensions={"property.x_other": " v "})),
]


@pytest.mark.parametrize(("prop_type", "expected"), PROP_RULES)
def test_prop_rules(prop_type: str, expected: ParsedTmxProps) -> None:
    element = tu(prop(prop_type, " v "))
    assert PROPS.parse_all(element) == expected
    assert_agrees_with_single_pieces(element, expected)


@pytest.mark.parametrize(
    ("body", "attrs", "expected"), [case[1:] for case in CASES], ids=[case[0] for case in CASES]
)
def test_parse_all(body: str, attrs: str, expected: ParsedTmxProps) -> None:
    element = tu(body, attrs)
    result = PROPS.parse_all(element)
    assert result == expected
    assert_agrees_with_single_pieces(element, result)


def assert_agrees_with_single_pieces(element: Any, result: ParsedTmxProps) -> None:
    assert PROPS.parse_meta(element) == result.meta
    assert PROPS.parse_comments(element) == result.comments
    assert PROPS.parse_adjacent_context(element) == (result.previous_context, result.next_context)
    assert PROPS.parse_status(element) is result.status
    extensions = PROPS.parse_extensions(element)
    assert "domain" not in extensions
    assert list(extensions.items()) == [
        (key, value) for key, value in result.extensions.items() if key != "domain"
    ]
    assert PROPS.parse_meta_extensions(element) == result.meta.extensions


def test_comments_share_one_origin_and_results_are_new() -> None:
    element = tu("<note>a</note><note>b</note>", 'creationid="me"')
    first = PROPS.parse_all(element)
    second = PROPS.parse_all(element)
    assert first.comments[0].origin is first.comments[1].origin
    assert first.comments[0].origin is not second.comments[0].origin
    assert first.meta is not second.meta
    first.comments.append(Comment("x"))
    assert PROPS.parse_all(element) == second


def test_element_is_left_unchanged() -> None:
    element = tu("<note> a </note>" + prop("X-Status", " Draft "), 'usagecount="3"')
    before = etree.tostring(element)
    PROPS.parse_all(element)
    assert etree.tostring(element) == before


def test_replaced_known_props() -> None:
    props = TmxProps()
    props._known_props = frozenset({"x-custom"})
    element = tu(prop("x-custom", "c") + prop("x-project", "p") + prop("other", "o"))
    # Our own types still feed their fields; a type of the new set is no "property." entry.
    assert props.parse_all(element) == record(
        comments=[Comment("", origin=Origin(project="p"))],
        extensions={"property.other": "o"},
    )
    assert props.parse_extensions(element) == {"property.other": "o"}


@pytest.mark.parametrize(
    ("prop_type", "expected"),
    [
        ("status", True),
        ("x-status", True),
        ("x-review-status", True),
        ("x--status", True),
        ("x-translation-status", True),
        ("Status", False),
        ("X-REVIEW-STATUS", False),
        (" status", False),
        ("statusx", False),
        ("x-statuses", False),
        ("y-review-status", False),
        ("-status", False),
        ("", False),
    ],
)
def test_is_status_prop(prop_type: str, expected: bool) -> None:
    assert PROPS.is_status_prop(prop_type) is expected


@pytest.mark.parametrize(
    ("value", "expected"),
    [
        ("My Prop-Name", "my_prop_name"),
        ("x-po-msgid", "x_po_msgid"),
        ("a\tb.c:d_e", "a\tb.c:d_e"),
        ("A\u00a0B", "a\u00a0b"),
        ("", ""),
        ("ÀÉ-Ω", "àé_ω"),
    ],
)
def test_normalize_key(value: str, expected: str) -> None:
    assert PROPS._normalize_key(value) == expected


@given(st.text())
def test_normalize_key_is_idempotent(value: str) -> None:
    once = PROPS._normalize_key(value)
    assert PROPS._normalize_key(once) == once


@pytest.mark.parametrize(
    ("values", "expected"),
    [
        ([], UNKNOWN),
        (["approved", "draft"], TranslationStatus.DRAFT),
        (["draft", "nope"], TranslationStatus.DRAFT),
        (["signed-off"], TranslationStatus.APPROVED),
        (["final"], TranslationStatus.APPROVED),
        (["review"], TranslationStatus.REVIEWED),
        (["reviewed"], TranslationStatus.REVIEWED),
        (["translated"], TranslationStatus.TRANSLATED),
        (["complete"], TranslationStatus.TRANSLATED),
        (["new"], TranslationStatus.NEW),
        (["not-approved"], TranslationStatus.DRAFT),
        (["notapproved"], TranslationStatus.DRAFT),
        (["unapproved"], TranslationStatus.DRAFT),
        (["rejected"], TranslationStatus.REJECTED),
        (["Approved"], UNKNOWN),
        ([" approved"], UNKNOWN),
        (["x", "y"], UNKNOWN),
        # Words before the deciding one are never looked at.
        ([5, "new"], TranslationStatus.NEW),
    ],
)
def test_status_from_values(values: list[Any], expected: TranslationStatus) -> None:
    assert PROPS.status_from_values(values) is expected


def test_usage_count_beyond_the_interpreters_digits_is_no_number() -> None:
    digits = "9" * 5000
    result = PROPS.parse_all(tu("", f'usagecount="{digits}"'))
    assert result.meta.usage_count is None
    assert result.meta.extensions == {"usage_count_raw": digits}


# Random units over the vocabulary the parser knows, for the agreement of its methods.
PROP_TYPES = st.sampled_from(
    [
        "status",
        "X-Status",
        "x-qa-status",
        "x-project",
        "x-system",
        "x-domain",
        "x-context",
        "x-key",
        "note",
        "X-Comment",
        "x-previous-id",
        "x-previous-source",
        "x-previous-target-text",
        "x-next-id",
        "x-next-source-text",
        "x-next-target",
        "",
        "My Prop",
        "a-b",
        "a b",
        "x-po-msgid",
    ]
)
TEXTS = st.sampled_from(["", " ", "approved", " Draft ", "new", "v", "w x"])
ATTRIBUTES = st.dictionaries(
    st.sampled_from(
        ["changedate", "creationid", "creationdate", "lastusagedate", "changeid", "usagecount"]
    ),
    st.sampled_from(["", "7", "007", "x", "2024"]),
)


@st.composite
def units(draw: st.DrawFn) -> Any:
    element = etree.Element("tu", draw(ATTRIBUTES))
    for _ in range(draw(st.integers(0, 8))):
        kind = draw(st.sampled_from(["prop", "prop", "note", "tuv", "comment"]))
        if kind == "comment":
            element.append(etree.Comment("c"))
            continue
        child = etree.SubElement(element, kind)
        text = draw(TEXTS)
        child.text = text or None
        if kind == "prop" and draw(st.booleans()):
            child.set("type", draw(PROP_TYPES))
    return element


@settings(max_examples=300)
@given(units())
def test_parse_all_agrees_with_single_pieces(element: Any) -> None:
    assert_agrees_with_single_pieces(element, PROPS.parse_all(element))


FIELDS = [
    ("meta", 1, "vemra.data.structure.Meta"),
    ("comments", "abc", "list"),
    ("previous_context", "ctx", "vemra.data.structure.AdjacentContext or None"),
    ("next_context", 0, "vemra.data.structure.AdjacentContext or None"),
    ("status", "draft", "vemra.data.structure.TranslationStatus"),
    ("extensions", [], "dict"),
]


@pytest.mark.compiled
@pytest.mark.parametrize(("name", "value", "expected"), FIELDS)
def test_parsed_fields_are_typed(name: str, value: Any, expected: str) -> None:
    message = f"{expected} object expected; got {type(value).__name__}"
    result = record()
    with pytest.raises(TypeError) as info:
        setattr(result, name, value)
    assert str(info.value) == message
    arguments: dict[str, Any] = {
        "meta": Meta(),
        "comments": [],
        "previous_context": None,
        "next_context": None,
        "status": UNKNOWN,
        "extensions": {},
    }
    arguments[name] = value
    with pytest.raises(TypeError) as info:
        ParsedTmxProps(**arguments)
    assert str(info.value) == message


@pytest.mark.compiled
@pytest.mark.parametrize("name", [name for name, _, _ in FIELDS])
def test_parsed_fields_cannot_be_deleted(name: str) -> None:
    result = record()
    with pytest.raises(AttributeError) as info:
        delattr(result, name)
    assert str(info.value) == f"'ParsedTmxProps' object attribute '{name}' cannot be deleted"


def test_parsed_fields_by_position_and_keyword_all_required() -> None:
    meta = Meta(3)
    by_position = ParsedTmxProps(meta, [], None, None, UNKNOWN, {"a": "b"})
    by_keyword = ParsedTmxProps(
        extensions={"a": "b"},
        status=UNKNOWN,
        next_context=None,
        previous_context=None,
        comments=[],
        meta=meta,
    )
    assert by_position == by_keyword
    assert by_position.meta is meta
    assert by_position != record()
    with pytest.raises(TypeError):
        ParsedTmxProps(meta, [], None, None, UNKNOWN)  # type: ignore[call-arg]


def test_known_props_default() -> None:
    assert TmxProps()._known_props == frozenset(
        {
            "status",
            "x-status",
            "x-project",
            "x-system",
            "x-domain",
            "x-context",
            "x-key",
            "note",
            "x-note",
            "comment",
            "x-comment",
            "x-previous-id",
            "x-previous-source",
            "x-previous-source-text",
            "x-previous-target",
            "x-previous-target-text",
            "x-next-id",
            "x-next-source",
            "x-next-source-text",
            "x-next-target",
            "x-next-target-text",
        }
    )


@pytest.mark.compiled
def test_known_props_field_is_typed() -> None:
    props = TmxProps()
    with pytest.raises(TypeError) as info:
        props._known_props = {"status"}  # type: ignore[assignment]
    assert str(info.value) == "frozenset object expected; got set"
    with pytest.raises(AttributeError) as info_delete:
        del props._known_props
    assert str(info_delete.value) == "'TmxProps' object attribute '_known_props' cannot be deleted"
    with pytest.raises(TypeError):
        TmxProps(frozenset())  # type: ignore[call-arg]


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("call", "message"),
    [
        (lambda: PROPS.is_status_prop(None), "str object expected; got None"),
        (lambda: PROPS._normalize_key(b"x"), "str object expected; got bytes"),
        (lambda: PROPS.status_from_values({"new"}), "list object expected; got set"),
        (lambda: PROPS.status_from_values(["x", 5]), "str object expected; got int"),
    ],
)
def test_argument_types(call: Any, message: str) -> None:
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


@pytest.mark.compiled
@pytest.mark.parametrize("name", ["parse_all", "parse_status", "status_from_values"])
def test_methods_refuse_other_receivers(name: str) -> None:
    with pytest.raises(TypeError, match=r"'TmxProps' objects doesn't apply to a 'int' object"):
        getattr(TmxProps, name)(5, [])


class FakeElement:
    """An element whose attribute or text is of a kind lxml never gives."""

    def __init__(self, attrib: dict[str, Any], text: Any = None, children: list[Any] | None = None):
        self.attrib = attrib
        self.tag = "prop"
        self.text = text
        self._children = children or []

    def get(self, name: str) -> Any:
        return self.attrib.get(name)

    def __iter__(self) -> Any:
        return iter(self._children)


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("element", "message"),
    [
        (FakeElement({"changedate": 5}), "str or None object expected; got int"),
        (FakeElement({"usagecount": 5}), "str or None object expected; got int"),
        (
            FakeElement({}, children=[FakeElement({"type": 1})]),
            "str or None object expected; got int",
        ),
        (
            FakeElement({}, children=[FakeElement({"type": "x-project"}, b"t")]),
            "str or None object expected; got bytes",
        ),
    ],
)
def test_values_of_other_kinds(element: Any, message: str) -> None:
    with pytest.raises(TypeError) as info:
        PROPS.parse_all(element)
    assert str(info.value) == message
