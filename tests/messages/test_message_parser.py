"""Message patterns: the parsed nodes, the parser's limits and its messages."""

from __future__ import annotations

import dataclasses
import typing
from decimal import Decimal

import pytest

from vemra.messages import message_format as mf
from vemra.messages.message_format import (
    ArgumentNode,
    Message,
    MessageFormatError,
    MessageNode,
    MessageOption,
    MessageParser,
    MessageValue,
    PoundNode,
    SelectNode,
    SelectorKind,
    TextNode,
    parse_message,
)

T = TextNode
A = ArgumentNode
P = PoundNode()


def S(
    name: str, kind: str, *options: tuple[str, tuple[object, ...]], offset: int = 0
) -> SelectNode:
    return SelectNode(
        name,
        SelectorKind(kind),
        Decimal(offset),
        tuple(MessageOption(selector, message) for selector, message in options),  # type: ignore[arg-type]
    )


@pytest.mark.parametrize(
    ("pattern", "nodes"),
    [
        ("", ()),
        ("Hello", (T("Hello"),)),
        ("don't", (T("don't"),)),
        ("''", (T("'"),)),
        ("'{x}'", (T("{x}"),)),
        ("'{x}", (T("{x}"),)),
        ("'{''}'", (T("{'}"),)),
        ("'}'", (T("}"),)),
        ("it''s '{'{n}'}'", (T("it's {"), A("n"), T("}"))),
        ("'#'", (T("'#'"),)),
        ("# and #", (T("# and #"),)),
        ("a'", (T("a'"),)),
        ("Hi {name}!", (T("Hi "), A("name"), T("!"))),
        ("{ n }", (A("n"),)),
        ("{\u00a0n\u00a0}", (A("n"),)),
        ("{n,}", (A("n", ""),)),
        ("{n, number}", (A("n", "number"),)),
        ("{n, plural}", (A("n", "plural"),)),
        ("{n, Plural, x}", (A("n", "Plural", "x"),)),
        ("{n, number, {a}b }", (A("n", "number", "{a}b"),)),
        ("{d, date, 'x}'}", (A("d", "date", "'x"), T("}"))),
        ("{n#'{, x}", (A("n#'{", "x"),)),
        ("{n, number, }", (A("n", "number", ""),)),
        (
            "{n, plural, other {# items}}",
            (S("n", "plural", ("other", (P, T(" items")))),),
        ),
        ("{n, plural, other {'#'}}", (S("n", "plural", ("other", (T("#"),))),)),
        (
            "{n, plural, other {{g, select, other {#}}}}",
            (S("n", "plural", ("other", (S("g", "select", ("other", (T("#"),))),))),),
        ),
        ("{g, select, other {# {x}}}", (S("g", "select", ("other", (T("# "), A("x")))),)),
        (
            "{n, plural, offset:1 one {a} other {b}}",
            (S("n", "plural", ("one", (T("a"),)), ("other", (T("b"),)), offset=1),),
        ),
        ("{n, plural, offset: 2 other {b}}", (S("n", "plural", ("other", (T("b"),)), offset=2),)),
        (
            "{n, select, offset:1 {a} other {b}}",
            (S("n", "select", ("offset:1", (T("a"),)), ("other", (T("b"),))),),
        ),
        (
            "{n, selectordinal, one {#st} other {#th}}",
            (S("n", "selectordinal", ("one", (P, T("st"))), ("other", (P, T("th")))),),
        ),
        (
            "{n,plural,=0{}one{a}other{b}other{c}}",
            (
                S(
                    "n",
                    "plural",
                    ("=0", ()),
                    ("one", (T("a"),)),
                    ("other", (T("b"),)),
                    ("other", (T("c"),)),
                ),
            ),
        ),
        (
            "{n, plural,\u00a0 a}b {x}\u2003other {y}}",
            (S("n", "plural", ("a}b", (T("x"),)), ("other", (T("y"),))),),
        ),
        ("{n, plural, other {}}", (S("n", "plural", ("other", ())),)),
        (
            "x {n, plural, other {'{'}} y",
            (T("x "), S("n", "plural", ("other", (T("{"),))), T(" y")),
        ),
        ("ünïcödé {n} ☃", (T("ünïcödé "), A("n"), T(" ☃"))),
    ],
)
def test_parsed_nodes(pattern: str, nodes: tuple[object, ...]) -> None:
    assert parse_message(pattern) == nodes


def test_offsets_keep_their_decimal_form() -> None:
    (node,) = parse_message("{n, plural, offset:-1.50 other {#}}")
    assert isinstance(node, SelectNode)
    assert str(node.offset) == "-1.50"
    (node,) = parse_message("{n, plural, other {#}}")
    assert isinstance(node, SelectNode) and node.offset == 0


# Positions count code points; the multibyte prefix "€ü" shifts them by two, never by bytes.
MALFORMED = [
    ("a}b", "Unmatched closing brace at character 1"),
    ("€ü}", "Unmatched closing brace at character 2"),
    ("{}", "Empty argument name at character 1"),
    ("€ü{ , x}", "Empty argument name at character 4"),
    ("{n", "Unterminated argument"),
    ("{n,", "Unterminated argument"),
    ("{n, number", "Unterminated argument"),
    ("{n, number, x", "Unterminated argument style"),
    ("{n, number, {x}", "Unterminated argument style"),
    ("{n, select, one {a}}", "select argument 'n' requires an 'other' option"),
    ("{n, select, }", "select argument 'n' requires an 'other' option"),
    ("{count, plural, one {a}}", "plural argument 'count' requires an 'other' option"),
    ("{n, selectordinal, Other {a}}", "selectordinal argument 'n' requires an 'other' option"),
    ("{it's, select, x {a}}", "select argument \"it's\" requires an 'other' option"),
    ("{n, plural, other a}", "Expected '{' at character 18"),
    ("€ü{n, plural, other a}", "Expected '{' at character 20"),
    ("{n, plural, other {a", "Expected '}' at character 20"),
    ("{n, plural, other {a}", "Expected token at character 21"),
    ("{n, plural, {a} other {b}}", "Expected token at character 12"),
    ("{n, plural, offset:", "Expected token at character 19"),
    ("{n, plural, offset:{", "Expected token at character 19"),
    ("{n, plural, offset:x other {b}}", "Invalid plural offset 'x'"),
    ("{n, plural, offset:1..2 other {b}}", "Invalid plural offset '1..2'"),
    ("{n, plural, other {{x}}", "Expected token at character 23"),
    ("{n, plural, other {a}}}", "Unmatched closing brace at character 22"),
    ("{a, select, other {b}} {", "Unterminated argument"),
]


@pytest.mark.parametrize(("pattern", "message"), MALFORMED)
def test_malformed_patterns(pattern: str, message: str) -> None:
    with pytest.raises(MessageFormatError) as info:
        parse_message(pattern)
    assert str(info.value) == message
    assert isinstance(info.value, ValueError)


def _nested(depth: int) -> str:
    return "{a, select, other {" * depth + "x" + "}}" * depth


def test_nesting_limit() -> None:
    assert len(parse_message(_nested(64))) == 1
    with pytest.raises(MessageFormatError, match="^Message nesting exceeds 64$"):
        parse_message(_nested(65))
    assert parse_message("{a, select, other {x}}", maximum_nesting=1)
    with pytest.raises(MessageFormatError, match="^Message nesting exceeds 1$"):
        parse_message("{a, select, other {{b, select, other {y}}}}", maximum_nesting=1)
    # Simple arguments open no message and count for nothing.
    assert parse_message("{a, select, other {{b} {c, number}}}", maximum_nesting=1)


@pytest.mark.parametrize("depth", [1000, 20000])
def test_deep_nesting_within_a_raised_limit_parses(depth: int) -> None:
    message = parse_message(_nested(depth), maximum_nesting=depth)
    for _ in range(depth):
        (node,) = message
        assert isinstance(node, SelectNode)
        message = node.options[0].message
    assert message == (TextNode("x"),)
    with pytest.raises(MessageFormatError, match=f"^Message nesting exceeds {depth - 1}$"):
        parse_message(_nested(depth), maximum_nesting=depth - 1)


def test_deep_unterminated_nesting_fails_with_its_message() -> None:
    with pytest.raises(MessageFormatError, match="^Expected '}' at character 190000$"):
        parse_message("{a, select, other {" * 10000, maximum_nesting=10000)


@pytest.mark.parametrize(
    ("pattern", "kwargs", "error", "message"),
    [
        ("abc", {"maximum_length": 2}, MessageFormatError, "Message pattern exceeds 2 characters"),
        ("abc", {"maximum_nesting": 0}, ValueError, "maximum_nesting must be at least 1"),
        (
            "abc",
            {"maximum_length": 2, "maximum_nesting": 0},
            MessageFormatError,
            "Message pattern exceeds 2 characters",
        ),
        ("", {"maximum_length": -1}, MessageFormatError, "Message pattern exceeds -1 characters"),
        ("x" * 1000001, {}, MessageFormatError, "Message pattern exceeds 1000000 characters"),
    ],
)
def test_parser_limits(
    pattern: str, kwargs: dict[str, int], error: type[Exception], message: str
) -> None:
    with pytest.raises(error) as info:
        MessageParser(pattern, **kwargs)
    assert str(info.value) == message
    assert type(info.value) is error


def test_limits_at_their_edges() -> None:
    assert parse_message("", maximum_length=0) == ()
    assert parse_message("€" * 5, maximum_length=5) == (TextNode("€" * 5),)
    assert parse_message("x" * 1000000) == (TextNode("x" * 1000000),)


@pytest.mark.compiled
def test_parser_state() -> None:
    parser = MessageParser("a{b}")
    assert parser.parse() == (TextNode("a"), ArgumentNode("b"))
    assert parser.parse() == ()
    assert parser._position == 4 and parser._pattern == "a{b}" and parser._maximum_nesting == 64
    failing = MessageParser("ab}c")
    with pytest.raises(MessageFormatError):
        failing.parse()
    assert failing._position == 2
    with pytest.raises(TypeError, match="int object expected; got str"):
        parser._position = "0"  # type: ignore[assignment]


def test_grammar_steps_can_be_run_alone() -> None:
    parser = MessageParser("{n, plural, other {#}} rest")
    assert parser._parse_argument(1) == S("n", "plural", ("other", (P,)))
    assert parser._position == 22
    parser = MessageParser("one {a} other {b}} tail")
    assert parser._parse_select("n", SelectorKind.SELECT, 1) == S(
        "n", "select", ("one", (T("a"),)), ("other", (T("b"),))
    )
    parser = MessageParser("a # b} c")
    assert parser._parse_message(1, True, "}") == (T("a "), P, T(" b"))
    assert parser._peek() == "}"


@pytest.mark.compiled
def test_type_checks() -> None:
    with pytest.raises(TypeError, match="str object expected; got bytes"):
        parse_message(b"x")  # type: ignore[arg-type]
    with pytest.raises(TypeError, match="int object expected; got str"):
        parse_message("x", maximum_nesting="1")  # type: ignore[arg-type]
    with pytest.raises(TypeError):
        TextNode(1)  # type: ignore[arg-type]
    with pytest.raises(TypeError):
        SelectNode("n", "plural", Decimal(0), ())  # type: ignore[arg-type]
    with pytest.raises(TypeError):
        MessageOption("other", [])  # type: ignore[arg-type]


def test_node_records() -> None:
    node = ArgumentNode("n", "number")
    assert node == ArgumentNode(name="n", format_type="number", style=None)
    assert hash(node) == hash(ArgumentNode("n", "number"))
    assert repr(node) == "ArgumentNode(name='n', format_type='number', style=None)"
    assert repr(PoundNode()) == "PoundNode()" and PoundNode() == PoundNode()
    assert [f.name for f in dataclasses.fields(SelectNode)] == ["name", "kind", "offset", "options"]
    with pytest.raises(AttributeError):
        node.name = "m"  # type: ignore[misc]
    assert mf._SELECTOR_VALUES == frozenset({"select", "plural", "selectordinal"})
    assert [kind.value for kind in SelectorKind] == ["select", "plural", "selectordinal"]


@pytest.mark.compiled
def test_records_cannot_be_subclassed() -> None:
    arguments: list[tuple[type, tuple[object, ...]]] = [
        (TextNode, ("x",)),
        (ArgumentNode, ("x",)),
        (PoundNode, ()),
        (MessageOption, ("other", ())),
        (SelectNode, ("n", SelectorKind.SELECT, Decimal(0), ())),
        (MessageParser, ("x",)),
    ]
    for cls, args in arguments:
        cls(*args)
        sub = type("Sub", (cls,), {})
        with pytest.raises(TypeError):
            sub(*args)


def test_type_aliases_are_usable_at_run_time() -> None:
    assert isinstance(TextNode("a"), MessageNode) and not isinstance("a", MessageNode)
    assert typing.get_args(Message) == (MessageNode, ...)
    assert set(typing.get_args(MessageValue)) == {str, int, float, Decimal, bool}
