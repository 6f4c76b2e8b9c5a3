"""Formatting messages: arguments, choices, "#", the parse cache and the failures."""

from __future__ import annotations

import threading
from collections.abc import Iterator, Mapping
from decimal import Decimal
from typing import Any

import pytest

from vemra.messages import message_format as mf
from vemra.messages.message_format import (
    ArgumentNode,
    MessageFormatError,
    MessageOption,
    PoundNode,
    SelectNode,
    SelectorKind,
    TextNode,
    format_message,
    parse_message,
)

ITEMS = "{n, plural, =0 {none} other {# items}}"
OFFSET = "{n, plural, offset:1 =0 {nobody} =1 {only you} other {you and #}}"
EXACT = "{n, plural, =1 {exactly one} other {#}}"
RU = "{n, plural, one {# файл} few {# файла} many {# файлов} other {# файла}}"
ORDINAL = "{n, selectordinal, one {#st} two {#nd} few {#rd} other {#th}}"


@pytest.mark.parametrize(
    ("pattern", "arguments", "locale", "text"),
    [
        ("Hello {name}!", {"name": "Ann"}, "en", "Hello Ann!"),
        ("{v}", {"v": True}, "en", "true"),
        ("{v}", {"v": False}, "en", "false"),
        ("{v}", {"v": 1.0}, "en", "1.0"),
        ("{v}", {"v": 1e16}, "en", "1e+16"),
        ("{v}", {"v": 1.5e16}, "en", "1.5e+16"),
        ("{v}", {"v": 0.0001}, "en", "0.0001"),
        ("{v}", {"v": 0.00001}, "en", "1e-05"),
        ("{v}", {"v": float("inf")}, "en", "inf"),
        ("{v}", {"v": float("-inf")}, "en", "-inf"),
        ("{v}", {"v": float("nan")}, "en", "nan"),
        ("{v}", {"v": Decimal("1.0")}, "en", "1"),
        ("{v}", {"v": Decimal("1.50")}, "en", "1.50"),
        ("{v}", {"v": Decimal("2.00")}, "en", "2"),
        ("{v}", {"v": Decimal("1E+3")}, "en", "1000"),
        ("{v}", {"v": Decimal("2.5E-3")}, "en", "0.0025"),
        ("{v}", {"v": Decimal("-0")}, "en", "0"),
        ("{v}", {"v": Decimal("-1.5")}, "en", "-1.5"),
        ("{v}", {"v": Decimal("NaN")}, "en", "NaN"),
        ("{v}", {"v": Decimal("-NaN")}, "en", "-NaN"),
        ("{v}", {"v": 3}, "en", "3"),
        ("{v}", {"v": -3}, "en", "-3"),
        ("{v}", {"v": 10**5000}, "en", "1" + "0" * 5000),
        ("{v, number, integer}", {"v": 2.5}, "en", "2.5"),
        ("{a}{b}", {"a": "x", "b": "", "unused": 1}, "en", "x"),
        ("no arguments", {}, "en", "no arguments"),
        (ITEMS, {"n": 0}, "en", "none"),
        (ITEMS, {"n": 3}, "en", "3 items"),
        (ITEMS, {"n": "2"}, "en", "2 items"),
        (ITEMS, {"n": " 2 "}, "en", "2 items"),
        (ITEMS, {"n": 2.5}, "en", "2.5 items"),
        (ITEMS, {"n": Decimal("2.50")}, "en", "2.50 items"),
        (ITEMS, {"n": "1_000"}, "en", "1000 items"),
        (ITEMS, {"n": 10**30 + 1}, "en", "1000000000000000000000000000001 items"),
        (
            ITEMS,
            {"n": "1000000000000000000000000000001.5"},
            "en",
            "1000000000000000000000000000001.5 items",
        ),
        (EXACT, {"n": 1}, "en", "exactly one"),
        (EXACT, {"n": 1.0}, "en", "exactly one"),
        (EXACT, {"n": "1.00"}, "en", "exactly one"),
        (EXACT, {"n": Decimal("1E+0")}, "en", "exactly one"),
        (EXACT, {"n": -1}, "en", "-1"),
        ("{n, plural, =1.5 {a} other {b}}", {"n": 1.5}, "en", "a"),
        ("{n, plural, =1.5 {a} other {b}}", {"n": "1.50"}, "en", "b"),
        ("{n, plural, =1.0 {a} =01 {b} other {c}}", {"n": 1}, "en", "c"),
        (OFFSET, {"n": 0}, "en", "nobody"),
        (OFFSET, {"n": 1}, "en", "only you"),
        (OFFSET, {"n": 3}, "en", "you and 2"),
        ("{n, plural, offset:1 one {one:#} other {other:#}}", {"n": 2}, "en", "one:1"),
        ("{n, plural, offset:0.5 other {#}}", {"n": 2}, "en", "1.5"),
        ("{n, plural, offset:-2 other {#}}", {"n": 10**40}, "en", "1" + "0" * 39 + "2"),
        ("{n, plural, one {a} other {b}}", {"n": 1}, "en", "a"),
        ("{n, plural, one {a} other {b}}", {"n": 2}, "en", "b"),
        ("{n, plural, one {a} other {b}}", {"n": 1.0}, "en", "b"),
        (RU, {"n": 1}, "ru", "1 файл"),
        (RU, {"n": 3}, "ru", "3 файла"),
        (RU, {"n": 11}, "ru", "11 файлов"),
        (RU, {"n": 1.5}, "ru", "1.5 файла"),
        (RU, {"n": 10**30 + 21}, "ru", "1000000000000000000000000000021 файл"),
        (RU, {"n": 1}, "ru_RU", "1 файл"),
        (ORDINAL, {"n": 1}, "en", "1st"),
        (ORDINAL, {"n": 22}, "en", "22nd"),
        (ORDINAL, {"n": 13}, "en", "13th"),
        (ORDINAL, {"n": 103}, "en", "103rd"),
        ("{n, plural, one {#st} other {#th}}", {"n": 2}, "en-US", "2th"),
        ("{g, select, female {she} other {they}}", {"g": "female"}, "en", "she"),
        ("{g, select, female {she} other {they}}", {"g": "male"}, "en", "they"),
        ("{b, select, true {yes} other {no}}", {"b": True}, "en", "no"),
        ("{b, select, True {yes} other {no}}", {"b": True}, "en", "yes"),
        ("{x, select, 1.0 {a} other {b}}", {"x": 1.0}, "en", "a"),
        ("{g, select, other {# and {n}}}", {"g": "x", "n": 4}, "en", "# and 4"),
        ("{n, plural, other {{g, select, other {#}}}}", {"n": 5, "g": "x"}, "en", "#"),
        ("{n, plural, other {{m, plural, other {# of {n}}}}}", {"n": 5, "m": 2}, "en", "2 of 5"),
        ("{g, select, a {1} a {2} other {3}}", {"g": "a"}, "en", "2"),
        ("{n, plural, =2 {x} =2 {y} other {z}}", {"n": 2}, "en", "y"),
        ("{n, plural, one {{x}} other {y}}", {"n": 2}, "en", "y"),
        ("{n, plural, =NaN {nan #} other {x}}", {"n": float("nan")}, "en", "nan NaN"),
        ("{n, plural, =NaN {nan #} other {x}}", {"n": "NaN"}, "en", "nan NaN"),
        ("{n, plural, other {#}}", {"n": 5}, "no-such-locale", "5"),
    ],
)
def test_formatting(pattern: str, arguments: dict[str, Any], locale: str, text: str) -> None:
    assert format_message(pattern, arguments, locale=locale) == text
    assert format_message(parse_message(pattern), arguments, locale=locale) == text


@pytest.mark.parametrize(
    ("pattern", "arguments", "error", "message"),
    [
        ("Hello {name}!", {}, MessageFormatError, "Missing message argument 'name'"),
        ("{n, plural, other {#}}", {}, MessageFormatError, "Missing message argument 'n'"),
        ("{n, plural, other {{x}}}", {"n": 1}, MessageFormatError, "Missing message argument 'x'"),
        (
            "{n, plural, other {#}}",
            {"n": "abc"},
            MessageFormatError,
            "Plural argument 'n' must be numeric",
        ),
        (
            "{n, plural, other {#}}",
            {"n": True},
            MessageFormatError,
            "Plural argument 'n' must be numeric",
        ),
        (
            "{n, plural, other {#}}",
            {"n": None},
            MessageFormatError,
            "Plural argument 'n' must be numeric",
        ),
        (
            "{n, plural, other {#}}",
            {"n": [1]},
            MessageFormatError,
            "Plural argument 'n' must be numeric",
        ),
        (
            "{n, plural, other {#}}",
            {"n": ""},
            MessageFormatError,
            "Plural argument 'n' must be numeric",
        ),
        (
            "{v}",
            {"v": None},
            TypeError,
            "union[str, int, float, decimal.Decimal, bool] object expected; got None",
        ),
        (
            "{v}",
            {"v": [1]},
            TypeError,
            "union[str, int, float, decimal.Decimal, bool] object expected; got list",
        ),
        (
            "{v}",
            {"v": (1, "a")},
            TypeError,
            "union[str, int, float, decimal.Decimal, bool] object expected; got tuple[int, str]",
        ),
        ("{n, plural, other {#}}", {"n": float("inf")}, OverflowError, None),
        ("{v}", {"v": Decimal("Infinity")}, OverflowError, None),
        ("{n, plural, other {#}}", {"n": float("nan")}, ValueError, None),
        ("x {a} {b}", {"b": 1}, MessageFormatError, "Missing message argument 'a'"),
        ("{a", {}, MessageFormatError, "Unterminated argument"),
    ],
)
def test_formatting_failures(
    pattern: str, arguments: dict[str, Any], error: type[Exception], message: str | None
) -> None:
    with pytest.raises(error) as info:
        format_message(pattern, arguments, locale="en")
    if message is not None:
        assert str(info.value) == message


def _choice(kind: SelectorKind, *selectors: str) -> tuple[SelectNode]:
    options = tuple(MessageOption(selector, (TextNode(selector),)) for selector in selectors)
    return (SelectNode("n", kind, Decimal(0), options),)


@pytest.mark.parametrize(
    ("kind", "value"),
    [(SelectorKind.SELECT, "a"), (SelectorKind.PLURAL, 1), (SelectorKind.SELECT_ORDINAL, 1)],
)
def test_hand_built_choice_without_other_fails_with_key_error(
    kind: SelectorKind, value: object
) -> None:
    with pytest.raises(KeyError) as info:
        format_message(_choice(kind, "a", "one"), {"n": value}, locale="en")
    assert info.value.args == ("other",)


def test_hand_built_messages() -> None:
    assert format_message((PoundNode(), TextNode("x")), {}, locale="en") == "#x"
    assert (
        format_message(_choice(SelectorKind.PLURAL, "=1", "other"), {"n": 1}, locale="en") == "=1"
    )
    message = (ArgumentNode("a", "number", "weird"), TextNode("!"))
    assert format_message(message, {"a": 7}, locale="en") == "7!"
    assert mf._format_nodes((PoundNode(),), {}, "en", Decimal("1.50")) == "1.50"
    assert mf._format_select(_choice(SelectorKind.SELECT, "a", "other")[0], {"n": "a"}, "en") == "a"


@pytest.mark.compiled
@pytest.mark.parametrize(
    "message",
    [
        (TextNode("a"), "b"),
        (TextNode("a"), None),
        (SelectNode("n", SelectorKind.SELECT, Decimal(0), ("other",)),),  # type: ignore[arg-type]
    ],
)
def test_non_nodes_are_refused(message: tuple[Any, ...]) -> None:
    with pytest.raises(TypeError, match="object expected; got"):
        format_message(message, {"n": "x"}, locale="en")


@pytest.mark.parametrize(
    ("message", "kwargs"),
    [
        pytest.param(["x"], {"locale": "en"}, marks=pytest.mark.compiled),
        pytest.param(b"x", {"locale": "en"}, marks=pytest.mark.compiled),
        ("x", {}),
        pytest.param("x", {"locale": None}, marks=pytest.mark.compiled),
    ],
)
def test_argument_types(message: object, kwargs: dict[str, Any]) -> None:
    with pytest.raises(TypeError):
        format_message(message, {}, **kwargs)  # type: ignore[arg-type]


class _Arguments(Mapping[str, object]):
    """A mapping that records which names are looked up."""

    def __init__(self, values: dict[str, object]) -> None:
        self.values = values
        self.looked_up: list[str] = []

    def __getitem__(self, name: str) -> object:
        self.looked_up.append(name)
        return self.values[name]

    def __iter__(self) -> Iterator[str]:
        raise AssertionError("formatting only looks names up")

    def __len__(self) -> int:
        raise AssertionError("formatting only looks names up")


def test_arguments_are_looked_up_only_when_needed() -> None:
    arguments = _Arguments({"n": 2, "y": "never"})
    assert format_message("{n, plural, one {{x}} other {y}} {n}", arguments, locale="en") == "y 2"
    assert arguments.looked_up == ["n", "n"]
    untouched = _Arguments({})
    assert format_message("plain", untouched, locale="en") == "plain"
    assert untouched.looked_up == []


def test_other_lookup_errors_pass_through() -> None:
    class Broken(_Arguments):
        def __getitem__(self, name: str) -> object:
            raise LookupError("broken")

    with pytest.raises(LookupError, match="^broken$"):
        format_message("{a}", Broken({}), locale="en")


def test_the_locale_reaches_only_plural_choices() -> None:
    class Odd(str):
        def lower(self) -> str:  # plural rules would call it
            raise AssertionError("the locale was used")

    assert (
        format_message(
            "{g, select, other {x}} {n, plural, =1 {one} other {#}}",
            {"g": 1, "n": 1},
            locale=Odd("en"),
        )
        == "x one"
    )


def test_parse_cache() -> None:
    mf._parse_default_message.cache_clear()
    pattern = "{n} cached"
    format_message(pattern, {"n": 1}, locale="en")
    first = mf._parse_default_message(pattern)
    assert mf._parse_default_message(pattern) is first
    info = mf._parse_default_message.cache_info()
    assert (info.maxsize, info.currsize) == (1024, 1)
    for index in range(1100):
        format_message(f"{{n}} {index}", {"n": 1}, locale="en")
    assert mf._parse_default_message.cache_info().currsize == 1024
    with pytest.raises(MessageFormatError):
        format_message("{", {}, locale="en")
    assert mf._parse_default_message.cache_info().currsize == 1024


def test_length_limits_of_strings_and_tuples() -> None:
    pattern = "x" * 1000001
    with pytest.raises(MessageFormatError, match="^Message pattern exceeds 1000000 characters$"):
        format_message(pattern, {}, locale="en")
    message = parse_message(pattern, maximum_length=2000000)
    assert format_message(message, {}, locale="en") == pattern
    deep = "{a, select, other {" * 65 + "x" + "}}" * 65
    with pytest.raises(MessageFormatError, match="^Message nesting exceeds 64$"):
        format_message(deep, {"a": 1}, locale="en")
    assert format_message(parse_message(deep, maximum_nesting=65), {"a": 1}, locale="en") == "x"


def test_very_deep_messages_format_without_recursion() -> None:
    depth = 50000
    pattern = "{n, plural, other {#" * depth + "}}" * depth
    message = parse_message(pattern, maximum_nesting=depth, maximum_length=10**7)
    assert format_message(message, {"n": 7}, locale="en") == "7" * depth


def test_concurrent_formatting() -> None:
    patterns = [f"{{n, plural, one {{# {k}}} other {{# {k}s}}}}" for k in range(300)]
    expected = [format_message(p, {"n": n}, locale="en") for p in patterns for n in (1, 2)]
    results: list[list[str]] = []

    def work() -> None:
        results.append([format_message(p, {"n": n}, locale="en") for p in patterns for n in (1, 2)])

    threads = [threading.Thread(target=work) for _ in range(6)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert results == [expected] * 6
