"""The CLDR rule language, locale plural categories and the derived gettext forms."""

from __future__ import annotations

import decimal
import re
import threading
from decimal import Decimal

import pytest
from hypothesis import given
from hypothesis import strategies as st

from vemra._data.cldr_plural_rules import CARDINAL_RULES, ORDINAL_RULES
from vemra.data.structure import PluralCategory
from vemra.messages import gettext_plural_forms as forms_from_package
from vemra.messages import plural_rules as pr
from vemra.messages.gettext_plural import parse_gettext_plural_forms
from vemra.messages.plural_rules import (
    CLDR_VERSION,
    DecimalQuantity,
    PluralType,
    gettext_category_indexes,
    gettext_plural_forms,
    plural_category,
)

C = PluralCategory
ORDINAL = PluralType.ORDINAL
FR_MANY = "e = 0 and i != 0 and i % 1000000 = 0 and v = 0 or e != 0..5"


def test_module_surface() -> None:
    assert pr.__all__ == [
        "CLDR_VERSION",
        "DecimalQuantity",
        "PluralType",
        "gettext_category_indexes",
        "gettext_plural_forms",
        "plural_category",
    ]
    assert CLDR_VERSION == "48.2"
    assert [member.value for member in PluralType] == ["cardinal", "ordinal"]
    assert forms_from_package is gettext_plural_forms


@pytest.mark.parametrize(
    ("rule", "expression"),
    [
        ("n = 1", "(((n == 1)))"),
        ("i = 1 and v = 0", "(((n == 1) && (0 == 0)))"),
        ("i = 0,1", "(((n == 0 || n == 1)))"),
        ("n = 3..6,9", "((((n >= 3 && n <= 6) || n == 9)))"),
        ("n%10=1", "((((n % 10) == 1)))"),
        ("n % 100 != 12..14", "((!(((n % 100) >= 12 && (n % 100) <= 14))))"),
        ("f % 10 = 1", "(((0 == 1)))"),
        ("n = 1 or n = 2", "(((n == 1)) || ((n == 2)))"),
        (
            FR_MANY,
            "(((0 == 0) && !(n == 0) && ((n % 1000000) == 0) && (0 == 0)) || (!((0 >= 0 && 0 <= 5))))",
        ),
        ("n = 1e3", "(((n == 1000)))"),
        ("n = 0.5..1.5", "((((n >= 0.5 && n <= 1.5))))"),
        ("n = 2.0, 0.50", "(((n == 2 || n == 0.50)))"),
        ("i % 7 = 1E-7..1", "(((((n % 7) >= 0.0000001 && (n % 7) <= 1))))"),
    ],
)
def test_gettext_expressions(rule: str, expression: str) -> None:
    assert pr._parse_rule(rule).gettext_expression() == expression


def test_relation_parsing_with_free_white_space() -> None:
    relation = pr._parse_relation("  n  %  10  !=  2 .. 4 , 7 ")
    assert relation == pr._Relation(
        operand="n",
        modulus=10,
        negated=True,
        ranges=(pr._Range(Decimal(2), Decimal(4)), pr._Range(Decimal(7), Decimal(7))),
    )


@pytest.mark.parametrize(
    ("rule", "relation"),
    [
        ("n is 1", "n is 1"),
        ("n in 1..2", "n in 1..2"),
        ("n within 1..2", "n within 1..2"),
        ("n mod 10 = 1", "n mod 10 = 1"),
        ("N = 1", "N = 1"),
        ("x = 1", "x = 1"),
        ("n =", "n ="),
        ("", ""),
        ("n = 1 or n is 2", "n is 2"),
        ("i = 1 and  v is 0 ", " v is 0 "),
        ("n\t= 1 and n ! 2", "n ! 2"),
    ],
)
def test_unsupported_relations(rule: str, relation: str) -> None:
    with pytest.raises(ValueError) as info:
        pr._parse_rule(rule)
    assert str(info.value) == f"Unsupported CLDR 48.2 plural relation: {relation!r}"


@pytest.mark.parametrize("text", ["n = 1,,2", "n = 1..", "n = one"])
def test_unreadable_list_items_fail_as_the_decimal_type_fails(text: str) -> None:
    with pytest.raises(decimal.InvalidOperation):
        pr._parse_rule(text)


def test_zero_modulus_parses_and_fails_when_evaluated() -> None:
    rule = pr._parse_rule("n % 0 = 1")
    assert rule.gettext_expression() == "((((n % 0) == 1)))"
    with pytest.raises(decimal.InvalidOperation):
        rule.matches(DecimalQuantity.from_value(3))


def test_unknown_operand_letter_in_a_hand_built_relation() -> None:
    relation = pr._Relation(operand="q", modulus=None, negated=False, ranges=())
    with pytest.raises(ValueError, match="^Unknown CLDR plural operand 'q'$"):
        relation.matches(DecimalQuantity.from_value(1))


@pytest.mark.parametrize(
    ("rule", "matching", "not_matching"),
    [
        ("n % 10 = 2..4", [2, 12, 24, "3.0", 10**40 + 3], ["2.5", "12.5", 15, 10**40 + 5]),
        ("v = 0 and i % 10 = 1 and i % 100 != 11", [21, 10**30 + 1], [11, "1.0", 10**30 + 11]),
        ("n = 0.5..1.5", [1, "1.0"], ["0.5", "1.5", 0, 2]),
        ("n % 10 = 2.5", [], ["2.5", "12.5", 2]),
        ("e = 3", ["1e3", "1.5E3"], [1000, "1e4"]),
        ("e % 10 = -5", ["1e-5", "1e-15"], ["1e5", 5]),
        ("t = 5 and w = 1", ["1.50", "1.5"], ["1.55", 1]),
        ("f = 0 and v = 2", ["7.00"], ["7.0", 7]),
        ("i = 0", ["0.7", 0], [1, "1.5"]),
    ],
)
def test_rule_matching(rule: str, matching: list[object], not_matching: list[object]) -> None:
    parsed = pr._parse_rule(rule)
    assert [parsed.matches(DecimalQuantity.from_value(v)) for v in matching] == [True] * len(
        matching
    )
    assert [parsed.matches(DecimalQuantity.from_value(v)) for v in not_matching] == [False] * len(
        not_matching
    )


def test_rules_without_alternatives_or_relations() -> None:
    quantity = DecimalQuantity.from_value(1)
    assert pr._Rule(()).matches(quantity) is False
    assert pr._Rule(((),)).matches(quantity) is True


def test_range_containment() -> None:
    item = pr._Range(Decimal(2), Decimal(4))
    assert [item.contains(Decimal(x)) for x in ("2", "3.0", "4", "2.5", "5")] == [
        True,
        True,
        True,
        False,
        False,
    ]


def test_hand_built_quantity_with_a_plain_int_value() -> None:
    quantity = DecimalQuantity(5, 5, 0, 0, 0, 0, c=3)
    assert pr._parse_rule("n = 5 and c = 3").matches(quantity)


def test_parse_memo() -> None:
    assert pr._parse_rule("n = 7") is pr._parse_rule("n = 7")
    assert pr._parse_rule.cache_info().maxsize == 1024
    assert pr._locale_rules.cache_info().maxsize == 512


@pytest.mark.parametrize(
    ("locale", "value", "category"),
    [
        ("en", 1, C.ONE),
        ("en", "1", C.ONE),
        ("en", 1.0, C.OTHER),
        ("en", 0, C.OTHER),
        ("en", 2, C.OTHER),
        ("en", -1, C.ONE),
        ("en_US", 1, C.ONE),
        ("EN", 1, C.ONE),
        ("en-GB-oed", 1, C.ONE),
        ("fr", 0, C.ONE),
        ("fr", 1, C.ONE),
        ("fr", 1.5, C.ONE),
        ("fr", 2, C.OTHER),
        ("fr", 1000000, C.MANY),
        ("fr", 3000000, C.MANY),
        ("fr", "1e6", C.MANY),
        ("fr", "1e3", C.OTHER),
        ("ru", 1, C.ONE),
        ("ru", 21, C.ONE),
        ("ru", 2, C.FEW),
        ("ru", 22, C.FEW),
        ("ru", 5, C.MANY),
        ("ru", 11, C.MANY),
        ("ru", 111, C.MANY),
        ("ru", 1.5, C.OTHER),
        ("ar", 3, C.FEW),
        ("ar", 10, C.FEW),
        ("ar", 103, C.FEW),
        ("ar", 3.5, C.OTHER),
        ("ar", 100, C.OTHER),
        ("ar", 102, C.OTHER),
        ("pt", 0, C.ONE),
        ("pt_PT", 0, C.OTHER),
        ("pt-BR", 1, C.ONE),
        ("zh_Hant_TW", 1, C.OTHER),
        ("de-CH-1996", 1, C.ONE),
        ("kok-Latn-IN", 0, C.ONE),
        ("xx", 5, C.OTHER),
        ("", 5, C.OTHER),
        ("---", 1, C.OTHER),
        ("-en", 1, C.OTHER),
        ("root", 1, C.OTHER),
        ("und", 1, C.OTHER),
        ("cs", "1.5", C.MANY),
        ("lv", Decimal("0.11"), C.ZERO),
        ("lv", Decimal("0.10"), C.OTHER),
    ],
)
def test_cardinal_categories(locale: str, value: object, category: PluralCategory) -> None:
    assert plural_category(locale, value) is category
    assert plural_category(locale, value, PluralType.CARDINAL) is category


@pytest.mark.parametrize(
    ("locale", "values", "category"),
    [
        ("en", [1, 21, 101], C.ONE),
        ("en", [2, 22], C.TWO),
        ("en", [3, 23], C.FEW),
        ("en", [4, 11, 12, 13, 0], C.OTHER),
        ("it", [11, 8, 80, 800], C.MANY),
        ("cy", [0, 7, 8, 9], C.ZERO),
        ("cy", [5, 6], C.MANY),
        ("de", [1, 2, 3], C.OTHER),
    ],
)
def test_ordinal_categories(locale: str, values: list[int], category: PluralCategory) -> None:
    assert [plural_category(locale, value, ORDINAL) for value in values] == [category] * len(values)


# Integers past a decimal context's 28 digits get the category of their last digits: 10**7 + k
# has the same remainders for every modulus of the tables and lies above every bound they name.
@pytest.mark.parametrize(
    ("locale", "plural_type", "base", "tail"),
    [
        ("ru", PluralType.CARDINAL, 10**30, range(0, 120)),
        ("pl", PluralType.CARDINAL, 10**45, range(0, 120)),
        ("lt", PluralType.CARDINAL, 10**5000, range(0, 30)),
        ("en", ORDINAL, 10**100, range(0, 120)),
        ("fr", PluralType.CARDINAL, 10**40, [0, 1, 5, 1000000, 2000000]),
        ("kw", PluralType.CARDINAL, 10**60, [0, 1, 2, 22, 1000, 21000, 100000]),
    ],
    ids=["ru", "pl", "lt", "en-ordinal", "fr", "kw"],
)
def test_very_large_integers_get_their_category(
    locale: str, plural_type: PluralType, base: int, tail: range | list[int]
) -> None:
    for k in tail:
        expected = plural_category(locale, 10**7 + k, plural_type)
        got = {
            plural_category(locale, base + k, plural_type),
            plural_category(locale, -(base + k), plural_type),
            plural_category(locale, str(base + k) if base < 10**4000 else base + k, plural_type),
            plural_category(locale, Decimal(base + k) if base < 10**100 else base + k, plural_type),
        }
        assert got == {expected}, (locale, k)


def test_very_large_numbers_examples() -> None:
    assert plural_category("ru", 10**30) is C.MANY
    assert plural_category("ru", 10**30 + 1) is C.ONE
    assert plural_category("ru", 10**30 + 2) is C.FEW
    assert plural_category("ru", "1" + "0" * 40 + "1.5") is C.OTHER
    assert plural_category("fr", 10**30) is C.MANY
    assert plural_category("fr", 10**30 + 1) is C.OTHER
    assert plural_category("fr", "1e999999999999999999") is C.MANY
    assert plural_category("en", Decimal("1E+999999999999999999")) is C.OTHER
    assert plural_category("ru", "11e99999999999999999") is C.MANY
    assert plural_category("ru", "21" + "0" * 5000 + "1") is C.ONE
    assert plural_category("lv", "0." + "0" * 5000 + "1") is C.ONE
    assert plural_category("ru", 10**100000 + 21) is C.ONE
    assert plural_category("en", "1" + "0" * 5000, ORDINAL) is C.OTHER
    assert plural_category("en", "1" + "0" * 4999 + "2", ORDINAL) is C.TWO


@st.composite
def _numbers(draw: st.DrawFn) -> object:
    kind = draw(st.sampled_from(["int", "float", "decimal", "text", "junk"]))
    if kind == "int":
        return draw(st.integers(min_value=-(10**60), max_value=10**60))
    if kind == "float":
        return draw(st.floats(allow_nan=False, allow_infinity=False))
    if kind == "decimal":
        coefficient = draw(st.integers(min_value=-(10**40), max_value=10**40))
        return Decimal(coefficient).scaleb(draw(st.integers(min_value=-40, max_value=40)))
    if kind == "text":
        digits = draw(st.text("0123456789", min_size=1, max_size=40))
        fraction = draw(st.text("0123456789", max_size=40))
        exponent = draw(st.integers(min_value=-5000, max_value=5000))
        return f"{digits}.{fraction}e{exponent}" if draw(st.booleans()) else f"{digits}.{fraction}"
    return draw(st.text(max_size=12))


@given(
    locale=st.sampled_from(sorted(CARDINAL_RULES) + ["en_US", "xx"]),
    value=_numbers(),
    ordinal=st.booleans(),
)
def test_any_value_gets_a_category_or_the_documented_error(
    locale: str, value: object, ordinal: bool
) -> None:
    plural_type = ORDINAL if ordinal else PluralType.CARDINAL
    try:
        category = plural_category(locale, value, plural_type)
    except ValueError as error:
        assert isinstance(value, str)
        if str(error) != f"Invalid plural number {value!r}":
            assert Decimal(value).is_qnan()
        return
    except OverflowError:
        assert isinstance(value, str) and Decimal(value).is_infinite()
        return
    assert isinstance(category, PluralCategory) and category is not C.GENERIC
    # The same rules reached through the operand record give the same answer.
    quantity = DecimalQuantity.from_value(value)
    listed = [
        name for name, rule in pr._locale_rules(locale, plural_type) if rule.matches(quantity)
    ]
    assert category.value == (listed[0] if listed else "other")


@pytest.mark.parametrize(
    ("value", "error"),
    [
        ("abc", ValueError),
        ("NaN", ValueError),
        ("inf", OverflowError),
        (float("inf"), OverflowError),
    ],
)
def test_values_that_are_not_numbers(value: object, error: type[Exception]) -> None:
    with pytest.raises(error):
        plural_category("en", value)
    with pytest.raises(error):
        plural_category("ja", value)


@pytest.mark.compiled
def test_argument_types() -> None:
    with pytest.raises(TypeError, match="PluralType object expected; got str"):
        plural_category("en", 1, "cardinal")  # type: ignore[arg-type]
    with pytest.raises(TypeError, match="^str object expected; got None$"):
        plural_category(None, 1)  # type: ignore[arg-type]
    with pytest.raises(TypeError):
        gettext_plural_forms(1)  # type: ignore[arg-type]


def test_locale_resolution_and_its_memo() -> None:
    assert pr._raw_locale_rules("en_US", PluralType.CARDINAL) is CARDINAL_RULES["en"]
    assert pr._raw_locale_rules("pt_PT", ORDINAL) is ORDINAL_RULES["pt"]
    assert pr._raw_locale_rules("kok-Latn-x-" + "a-" * 100000, ORDINAL) is ORDINAL_RULES["kok-latn"]
    assert pr._raw_locale_rules("-" * 1000000, PluralType.CARDINAL) == ()
    assert pr._raw_locale_rules("İ", PluralType.CARDINAL) == ()
    rules = pr._locale_rules("sl_SI", PluralType.CARDINAL)
    assert [category for category, _ in rules] == ["one", "two", "few"]
    assert rules[0][1] is pr._parse_rule(CARDINAL_RULES["sl"][0][1])
    pr._locale_rules.cache_clear()
    for locale in ("en_US", "en-us", "en"):
        plural_category(locale, 1)
    assert pr._locale_rules.cache_info().currsize == 3


@pytest.mark.parametrize(
    ("locale", "header"),
    [
        ("en", "nplurals=2; plural=((((n == 1) && (0 == 0))) ? 0 : 1);"),
        (
            "fr",
            "nplurals=3; plural=((((n == 0 || n == 1))) ? 0 : ((((0 == 0) && !(n == 0) && ((n % 1000000) == 0) && (0 == 0)) || (!((0 >= 0 && 0 <= 5)))) ? 1 : 2));",
        ),
        (
            "ru",
            "nplurals=3; plural=((((0 == 0) && ((n % 10) == 1) && !((n % 100) == 11))) ? 0 : ((((0 == 0) && (((n % 10) >= 2 && (n % 10) <= 4)) && !(((n % 100) >= 12 && (n % 100) <= 14)))) ? 1 : 2));",
        ),
        ("ja", "nplurals=1; plural=0;"),
        ("xx", "nplurals=1; plural=0;"),
        ("", "nplurals=1; plural=0;"),
    ],
)
def test_gettext_headers(locale: str, header: str) -> None:
    assert gettext_plural_forms(locale) == header


@pytest.mark.parametrize(
    ("locale", "indexes"),
    [
        ("ru", {C.ONE: 0, C.FEW: 1, C.MANY: 2}),
        ("en", {C.ONE: 0, C.OTHER: 1}),
        ("ar", {C.ZERO: 0, C.ONE: 1, C.TWO: 2, C.FEW: 3, C.MANY: 4, C.OTHER: 5}),
        ("cs", {C.ONE: 0, C.FEW: 1, C.OTHER: 2}),
        ("fr", {C.ONE: 0, C.MANY: 1, C.OTHER: 2}),
        ("ja", {C.OTHER: 0}),
        ("zz-top", {C.OTHER: 0}),
    ],
)
def test_gettext_category_indexes(locale: str, indexes: dict[PluralCategory, int]) -> None:
    assert gettext_category_indexes(locale) == indexes
    assert list(gettext_category_indexes(locale)) == list(indexes)


@pytest.mark.parametrize("locale", sorted(CARDINAL_RULES))
def test_derived_header_agrees_with_the_categories(locale: str) -> None:
    header = gettext_plural_forms(locale)
    indexes = gettext_category_indexes(locale)
    rule = parse_gettext_plural_forms(header, maximum_tokens=100000)
    assert rule.nplurals == len(indexes) == int(re.match(r"nplurals=(\d+);", header).group(1))  # type: ignore[union-attr]
    last = len(indexes) - 1
    for count in (*range(0, 250), 1000, 10000, 100000, 1000000, 2000000, 10000000):
        category = plural_category(locale, count)
        assert rule.index(count) == indexes.get(category, last), (locale, count)


def test_gettext_categories_use_the_order_of_the_raw_rules() -> None:
    raw = (("many", CARDINAL_RULES["fr"][1][1]), ("few", "n = 3"), ("one", "i = 0,1"))
    assert pr._gettext_categories("fr", raw) == ["many", "one", "other"]
    assert pr._gettext_categories("ja", raw) == ["other"]


def test_concurrent_callers() -> None:
    locales = sorted(CARDINAL_RULES)
    expected = [plural_category(locale, count) for locale in locales for count in range(30)]
    results: list[list[PluralCategory]] = []

    def work() -> None:
        results.append(
            [plural_category(locale, count) for locale in locales for count in range(30)]
        )

    threads = [threading.Thread(target=work) for _ in range(6)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert results == [expected] * 6
