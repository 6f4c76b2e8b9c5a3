"""Plural operands of numbers as their texts write them."""

from __future__ import annotations

import dataclasses
from decimal import Decimal

import pytest

from vemra.messages.plural_rules import DecimalQuantity


@pytest.mark.parametrize(
    ("given", "value", "i", "v", "w", "f", "t", "e"),
    [
        (1, "1", 1, 0, 0, 0, 0, 0),
        (-3, "3", 3, 0, 0, 0, 0, 0),
        ("+2", "2", 2, 0, 0, 0, 0, 0),
        (1.5, "1.5", 1, 1, 1, 5, 5, 0),
        ("1.50", "1.50", 1, 2, 1, 50, 5, 0),
        ("0.0", "0.0", 0, 1, 0, 0, 0, 0),
        (".5", "0.5", 0, 1, 1, 5, 5, 0),
        ("1.5e3", "1.5E+3", 1500, 1, 1, 5, 5, 3),
        ("12e-1", "1.2", 1, 0, 0, 0, 0, -1),
        ("1.2345e-2", "0.012345", 0, 4, 4, 2345, 2345, -2),
        (1e16, "1E+16", 10**16, 0, 0, 0, 0, 16),
        (0.00001, "0.00001", 0, 0, 0, 0, 0, -5),
        (Decimal("1E+3"), "1E+3", 1000, 0, 0, 0, 0, 3),
        (" 1e3 ", "1E+3", 1000, 0, 0, 0, 0, 0),
        (" 1.5 ", "1.5", 1, 2, 2, 5, 5, 0),
        (1.0, "1.0", 1, 1, 0, 0, 0, 0),
        ("-0.250", "0.250", 0, 3, 2, 250, 25, 0),
        ("1_000.5", "1000.5", 1000, 1, 1, 5, 5, 0),
        ("1.5_0", "1.50", 1, 3, 2, 50, 5, 0),
        ("\u0661.\u0665\u0660", "1.50", 1, 2, 2, 50, 50, 0),
        ("1E5", "1E+5", 100000, 0, 0, 0, 0, 5),
        ("1e+0003", "1E+3", 1000, 0, 0, 0, 0, 3),
    ],
)
def test_operands(
    given: object, value: str, i: int, v: int, w: int, f: int, t: int, e: int
) -> None:
    quantity = DecimalQuantity.from_value(given)
    assert str(quantity.value) == value and isinstance(quantity.value, Decimal)
    assert (quantity.i, quantity.v, quantity.w, quantity.f, quantity.t, quantity.c, quantity.e) == (
        i,
        v,
        w,
        f,
        t,
        0,
        e,
    )


@pytest.mark.parametrize(
    ("given", "i"),
    [
        (10**30 + 1, 10**30 + 1),
        (-(10**30) - 7, 10**30 + 7),
        ("1000000000000000000000000000000.75", 10**30),
        (
            Decimal("123456789012345678901234567890123456789"),
            123456789012345678901234567890123456789,
        ),
        (10**5000 + 3, 10**5000 + 3),
        ("1E+5000", 10**5000),
        ("1" * 6000 + ".25", int("1" * 4000) * 10**2000 + int("1" * 2000)),
    ],
    ids=[
        "10^30+1",
        "-(10^30+7)",
        "31 digits .75",
        "39-digit decimal",
        "10^5000+3",
        "1E+5000",
        "6000 ones",
    ],
)
def test_large_numbers_keep_every_digit(given: object, i: int) -> None:
    quantity = DecimalQuantity.from_value(given)
    assert quantity.i == i
    assert quantity.value == Decimal(given if not isinstance(given, int) else i).copy_abs()
    assert repr(quantity).startswith("DecimalQuantity(value=Decimal(")


def test_long_fractions_are_exact() -> None:
    digits = "3" * 5000 + "1" + "0" * 10
    quantity = DecimalQuantity.from_value("0." + digits)
    assert (quantity.v, quantity.w) == (5011, 5001)
    assert quantity.f == int("3" * 4000) * 10**1011 + int("3" * 1000 + "1" + "0" * 10)
    assert quantity.t * 10**10 == quantity.f


def test_huge_exponent_with_leading_zeros() -> None:
    assert DecimalQuantity.from_value("2e" + "0" * 5000 + "7").e == 7


@pytest.mark.parametrize(
    ("given", "message"),
    [
        ("abc", "Invalid plural number 'abc'"),
        ("1e5x", "Invalid plural number '1e5x'"),
        (True, "Invalid plural number True"),
        ("", "Invalid plural number ''"),
        ("1 000", "Invalid plural number '1 000'"),
        ("sNaN", "Invalid plural number 'sNaN'"),
        (None, "Invalid plural number None"),
        ("١٢x", "Invalid plural number '١٢x'"),
    ],
)
def test_invalid_numbers(given: object, message: str) -> None:
    with pytest.raises(ValueError) as info:
        DecimalQuantity.from_value(given)
    assert str(info.value) == message


@pytest.mark.parametrize(
    ("given", "error"),
    [
        ("NaN", ValueError),
        (float("nan"), ValueError),
        ("Infinity", OverflowError),
        (float("-inf"), OverflowError),
    ],
)
def test_not_a_number_and_infinity_fail_as_the_interpreter_fails(
    given: object, error: type[Exception]
) -> None:
    with pytest.raises(error):
        DecimalQuantity.from_value(given)


def test_operand_lookup() -> None:
    quantity = DecimalQuantity.from_value("1.50")
    assert quantity.operand("n") is quantity.value
    assert quantity.operand("n") == Decimal("1.5")
    assert [quantity.operand(name) for name in "ivwftce"] == [1, 2, 1, 50, 5, 0, 0]
    assert all(isinstance(quantity.operand(name), Decimal) for name in "nivwftce")
    direct = DecimalQuantity(5, 5, 0, 0, 0, 0, c=3)
    assert (direct.operand("c"), direct.operand("e"), direct.operand("n")) == (3, 0, 5)


@pytest.mark.parametrize("name", ["N", "x", "", "n ", "ii"])
def test_unknown_operand(name: str) -> None:
    with pytest.raises(ValueError) as info:
        DecimalQuantity.from_value(1).operand(name)
    assert str(info.value) == f"Unknown CLDR plural operand {name!r}"


@pytest.mark.compiled
def test_record_semantics() -> None:
    assert DecimalQuantity.from_value("1.5") == DecimalQuantity.from_value(1.5)
    assert hash(DecimalQuantity.from_value("1.5")) == hash(DecimalQuantity.from_value(1.5))
    assert DecimalQuantity.from_value("1.5") != DecimalQuantity.from_value("1.50")
    names = [field.name for field in dataclasses.fields(DecimalQuantity)]
    assert names == ["value", "i", "v", "w", "f", "t", "c", "e"]
    quantity = DecimalQuantity.from_value(2)
    with pytest.raises(AttributeError):
        quantity.i = 3  # type: ignore[misc]
    with pytest.raises(TypeError, match="int object expected; got str"):
        DecimalQuantity(Decimal(1), "1", 0, 0, 0, 0)  # type: ignore[arg-type]
    with pytest.raises(TypeError, match="str object expected; got int"):
        quantity.operand(1)  # type: ignore[arg-type]
