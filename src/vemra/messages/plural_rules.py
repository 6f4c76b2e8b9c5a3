"""CLDR plural rules: operands of a number, the rule language, and locale plural categories.

A number's plural category depends on how it is written (1 and 1.0 differ in English), so every
decision starts from the operands of its text (`DecimalQuantity`). Rules are evaluated with exact
arithmetic: integers of any size, and decimals with any number of digits, get their category;
nothing is rounded to a decimal context's precision on the way.
"""

from __future__ import annotations

import functools
import re
from dataclasses import dataclass
from decimal import MAX_EMAX, MIN_EMIN, ROUND_CEILING, ROUND_DOWN, ROUND_FLOOR, Context, Decimal
from decimal import InvalidOperation as DecimalInvalidOperation
from typing import Any, Final, final

from vemra._data.cldr_plural_rules import CARDINAL_RULES, CLDR_VERSION, ORDINAL_RULES
from vemra.compat import StrEnum
from vemra.data.structure import PluralCategory
from vemra.messages.gettext_plural import _int_from_digits, _int_text

__all__ = [
    "CLDR_VERSION",
    "DecimalQuantity",
    "PluralType",
    "gettext_category_indexes",
    "gettext_plural_forms",
    "plural_category",
]


class PluralType(StrEnum):
    CARDINAL = "cardinal"
    ORDINAL = "ordinal"


_CARDINAL: Final = PluralType.CARDINAL

_EXPONENT: Final = re.compile(r"[eE]([+-]?\d+)$")
_RELATION: Final = re.compile(r"([nivwftce])(?:\s*%\s*(\d+))?\s*(!=|=)\s*(.+)")

# Numbers with up to this many integer digits are handled as plain ints; longer ones stay
# decimals, whose remainders and comparisons are computed without converting them.
_MAX_PLAIN_DIGITS: Final = 4000

_CATEGORIES: Final[dict[str, PluralCategory]] = {member.value: member for member in PluralCategory}


# Shared with messages/message_format.py.
def _integral_text(value: Decimal) -> str:
    """The digits of a whole decimal, as an integer would print them ("2.00" gives "2")."""
    if value.is_infinite():
        int(value)  # the interpreter's own error for an infinite number
    if value.is_zero():
        return "0"
    return format(value.to_integral_value(), "f")


@final
class _Reading:
    """What the text of a number says: its exact absolute value, exponent and fraction digits."""

    def __init__(self, number: Decimal, e: int, fraction: str, trimmed: str) -> None:
        self.number = number
        self.e = e
        self.fraction = fraction
        self.trimmed = trimmed


def _read(value: object) -> _Reading:
    text = _int_text(value) if type(value) is int else str(value)
    try:
        number = Decimal(text)
    except DecimalInvalidOperation as error:
        raise ValueError(f"Invalid plural number {value!r}") from error
    if number.is_snan():
        # Taking the absolute value of a signalling NaN is an invalid operation.
        raise ValueError(f"Invalid plural number {value!r}")
    e = 0
    if "e" in text or "E" in text:
        match = _EXPONENT.search(text)
        if match is not None:
            written = match.group(1)
            if len(written) <= _MAX_PLAIN_DIGITS:
                e = int(written)
            else:  # leading zeros only: the decimal has already read the exponent
                e = _written_exponent(number, text)
    mantissa = text.split("e", 1)[0].split("E", 1)[0].lstrip("+-")
    point = mantissa.find(".")
    fraction = mantissa[point + 1 :] if point >= 0 else ""
    return _Reading(number.copy_abs(), e, fraction, fraction.rstrip("0"))


def _written_exponent(number: Decimal, text: str) -> int:
    """The exponent written in `text`, from the decimal it reads as."""
    exponent = number.as_tuple().exponent
    assert isinstance(exponent, int)
    mantissa = text.split("e", 1)[0].split("E", 1)[0]
    point = mantissa.find(".")
    fraction = mantissa[point + 1 :] if point >= 0 else ""
    return exponent + sum(1 for character in fraction if character.isdecimal())


def _digits_value(digits: str) -> int:
    """Fraction digits read as an integer (surrounding blanks and underscores ignored)."""
    cleaned = digits.replace("_", "").strip()
    return _int_from_digits(cleaned) if cleaned else 0


def _whole_part(number: Decimal) -> int:
    """The integer part of a finite decimal, exactly."""
    if number.adjusted() < _MAX_PLAIN_DIGITS:
        return int(number)
    sign, digits, exponent = number.to_integral_value(rounding=ROUND_DOWN).as_tuple()
    assert isinstance(exponent, int)
    scale: int = 10**exponent
    return _int_from_digits("".join(map(str, digits))) * scale


@final
@dataclass(frozen=True, slots=True)
class DecimalQuantity:
    """The CLDR plural operands of a number."""

    value: Any
    i: int
    v: int
    w: int
    f: int
    t: int
    c: int = 0
    e: int = 0

    @classmethod
    def from_value(cls, value: object) -> DecimalQuantity:
        """The operands of `value`, read from its text (so 1.50 keeps two fraction digits)."""
        reading = _read(value)
        number = reading.number
        if not number.is_finite():
            int(number)  # the interpreter's own error for NaN and infinity
        return cls(
            value=number,
            i=_whole_part(number),
            v=len(reading.fraction),
            w=len(reading.trimmed),
            f=_digits_value(reading.fraction),
            t=_digits_value(reading.trimmed),
            e=reading.e,
        )

    def operand(self, name: str) -> Decimal:
        if name == "n":
            value: Decimal = self.value
            return value
        if name == "i":
            return Decimal(self.i)
        if name == "v":
            return Decimal(self.v)
        if name == "w":
            return Decimal(self.w)
        if name == "f":
            return Decimal(self.f)
        if name == "t":
            return Decimal(self.t)
        if name == "c":
            return Decimal(self.c)
        if name == "e":
            return Decimal(self.e)
        raise ValueError(f"Unknown CLDR plural operand {name!r}")

    def __repr__(self) -> str:
        # Written out so that integers past the interpreter's printing limit still show.
        fields = ", ".join(
            f"{name}={_int_text(number)}"
            for name, number in (
                ("i", self.i),
                ("v", self.v),
                ("w", self.w),
                ("f", self.f),
                ("t", self.t),
                ("c", self.c),
                ("e", self.e),
            )
        )
        return f"DecimalQuantity(value={self.value!r}, {fields})"


# Operands as rules see them, in the order n, i, v, w, f, t, c, e: an int, a whole decimal too
# long for a plain int, or None for a value of n that is not a whole number (which no value list
# can contain, with or without a modulus).
_OPERAND_INDEX: Final[dict[str, int]] = {
    "n": 0,
    "i": 1,
    "v": 2,
    "w": 3,
    "f": 4,
    "t": 5,
    "c": 6,
    "e": 7,
}


def _whole_view(number: Decimal) -> object:
    """A finite non-negative decimal as rules compare it."""
    if number.adjusted() < _MAX_PLAIN_DIGITS:
        whole = int(number)
        return whole if number == whole else None
    integral = number.to_integral_value(rounding=ROUND_DOWN)
    return integral if number == integral else None


def _digits_view(digits: str) -> object:
    cleaned = digits.replace("_", "").strip()
    if not cleaned:
        return 0
    return int(cleaned) if len(cleaned) <= _MAX_PLAIN_DIGITS else Decimal(cleaned)


def _integer_view(value: object) -> object:
    if isinstance(value, int) and not isinstance(value, bool):
        return value
    number = value if isinstance(value, Decimal) else Decimal(str(value))
    return _whole_view(number)


def _operands_of(value: object) -> list[object]:
    """The operands of `value` as `DecimalQuantity.from_value` reads them."""
    if type(value) is int:
        whole: int = value if value >= 0 else -value
        return [whole, whole, 0, 0, 0, 0, 0, 0]
    reading = _read(value)
    number = reading.number
    if not number.is_finite():
        int(number)  # the interpreter's own error for NaN and infinity
    n = _whole_view(number)
    i = n if n is not None else _whole_view(number.to_integral_value(rounding=ROUND_DOWN))
    return [
        n,
        i,
        len(reading.fraction),
        len(reading.trimmed),
        _digits_view(reading.fraction),
        _digits_view(reading.trimmed),
        0,
        reading.e,
    ]


def _quantity_operands(quantity: DecimalQuantity) -> list[object]:
    return [
        _integer_view(quantity.value),
        quantity.i,
        quantity.v,
        quantity.w,
        quantity.f,
        quantity.t,
        quantity.c,
        quantity.e,
    ]


def _remainder(value: object, modulus: int) -> object:
    """The exact remainder of a whole operand, with the sign of the dividend."""
    divisor = modulus if modulus > 0 else -modulus
    if isinstance(value, int):
        if value >= 0:
            return value % divisor
        return -(-value % divisor)
    assert isinstance(value, Decimal)
    sign, digits, exponent = value.to_integral_value(rounding=ROUND_DOWN).as_tuple()
    assert isinstance(exponent, int)
    context = Context(prec=len(digits) + 2, Emax=MAX_EMAX, Emin=MIN_EMIN)
    coefficient = int(context.remainder(Decimal((0, digits, 0)), Decimal(divisor)))
    remainder = coefficient * pow(10, exponent, divisor) % divisor
    return -remainder if sign else remainder


@final
@dataclass(frozen=True, slots=True)
class _Range:
    start: Any
    end: Any

    def contains(self, value: Any) -> bool:
        """Whether `value` is a whole number between the bounds (both included)."""
        return bool(value == value.to_integral_value() and self.start <= value <= self.end)


def _int_bounds(item: _Range) -> tuple[int, int] | None:
    """The whole numbers of a range as int bounds, when its bounds are finite decimals."""
    start = item.start
    end = item.end
    if not isinstance(start, Decimal) or not isinstance(end, Decimal):
        return None
    if not start.is_finite() or not end.is_finite():
        return None
    if max(start.adjusted(), end.adjusted()) >= _MAX_PLAIN_DIGITS:
        return None
    low = int(start.to_integral_value(rounding=ROUND_CEILING))
    high = int(end.to_integral_value(rounding=ROUND_FLOOR))
    return low, high


@final
class _Check:
    """A relation prepared for evaluation: value lists as int bounds where they allow it."""

    def __init__(self, relation: _Relation) -> None:
        self.operand: int = _OPERAND_INDEX.get(relation.operand, -1)
        self.letter = relation.operand
        modulus = relation.modulus
        self.has_modulus = modulus is not None
        self.modulus: int = modulus if modulus is not None else 0
        self.negated = relation.negated
        self.ranges: tuple[_Range, ...] = relation.ranges
        self.lows: list[int] = []
        self.highs: list[int] = []
        self.plain = True
        for item in relation.ranges:
            bounds = _int_bounds(item)
            if bounds is None:
                self.plain = False
                break
            self.lows.append(bounds[0])
            self.highs.append(bounds[1])

    def holds(self, operands: list[object]) -> bool:
        if self.operand < 0:
            # A letter the operands do not know: the record's own error.
            DecimalQuantity(Decimal(0), 0, 0, 0, 0, 0).operand(self.letter)
        value = operands[self.operand]
        if self.has_modulus and self.modulus == 0:
            raise DecimalInvalidOperation("modulus of zero in a plural rule")
        found = False
        if value is not None:
            if self.has_modulus:
                value = _remainder(value, self.modulus)
            found = self._contains(value)
        return found != self.negated

    def _contains(self, value: object) -> bool:
        if not self.plain:
            number = Decimal(value) if isinstance(value, int) else value
            return any(item.contains(number) for item in self.ranges)
        lows = self.lows
        highs = self.highs
        if isinstance(value, int):
            whole: int = value
            for index in range(len(lows)):
                if lows[index] <= whole <= highs[index]:
                    return True
            return False
        assert isinstance(value, Decimal)
        return any(lows[index] <= value <= highs[index] for index in range(len(lows)))


def _decimal_literal(value: Decimal) -> str:
    if value == value.to_integral():
        return _integral_text(value)
    return format(value, "f")


@final
@dataclass(frozen=True, slots=True)
class _Relation:
    operand: str
    modulus: int | None
    negated: bool
    ranges: tuple[_Range, ...]

    def matches(self, quantity: DecimalQuantity) -> bool:
        return _Check(self).holds(_quantity_operands(quantity))

    def gettext_expression(self) -> str:
        if self.operand == "n" or self.operand == "i":
            modulus = self.modulus
            variable = "n" if modulus is None else f"(n % {_int_text(modulus)})"
        else:
            variable = "0"  # v, w, f, t, c and e are 0 for every integer count
        parts: list[str] = []
        for item in self.ranges:
            start = _decimal_literal(item.start)
            if item.start == item.end:
                parts.append(f"{variable} == {start}")
            else:
                end = _decimal_literal(item.end)
                parts.append(f"({variable} >= {start} && {variable} <= {end})")
        joined = " || ".join(parts)
        return f"!({joined})" if self.negated else f"({joined})"


@final
class _Checks:
    """A rule prepared for evaluation: its alternatives of prepared relations."""

    def __init__(self, rule: _Rule) -> None:
        self.alternatives: list[list[_Check]] = [
            [_Check(relation) for relation in alternative] for alternative in rule.alternatives
        ]

    def holds(self, operands: list[object]) -> bool:
        for alternative in self.alternatives:
            matched = True
            for check in alternative:
                if not check.holds(operands):
                    matched = False
                    break
            if matched:
                return True
        return False


@final
@dataclass(frozen=True, slots=True)
class _Rule:
    alternatives: tuple[tuple[_Relation, ...], ...]

    def matches(self, quantity: DecimalQuantity) -> bool:
        return _Checks(self).holds(_quantity_operands(quantity))

    def gettext_expression(self) -> str:
        texts = [
            "(" + " && ".join(relation.gettext_expression() for relation in alternative) + ")"
            for alternative in self.alternatives
        ]
        return "(" + " || ".join(texts) + ")"


def _parse_relation(expression: str) -> _Relation:
    match = _RELATION.fullmatch(expression.strip())
    if match is None:
        raise ValueError(f"Unsupported CLDR {CLDR_VERSION} plural relation: {expression!r}")
    ranges: list[_Range] = []
    for item in match.group(4).split(","):
        first, separator, second = item.strip().partition("..")
        start = Decimal(first)
        ranges.append(_Range(start, Decimal(second) if separator else start))
    written = match.group(2)
    return _Relation(
        operand=match.group(1),
        modulus=None if written is None else _int_from_digits(written),
        negated=match.group(3) == "!=",
        ranges=tuple(ranges),
    )


@functools.lru_cache(maxsize=1024)
def _parse_rule(expression: str) -> _Rule:
    return _Rule(
        tuple(
            tuple(_parse_relation(relation) for relation in alternative.split(" and "))
            for alternative in expression.split(" or ")
        )
    )


_LONGEST_KEY: Final = max(len(key) for table in (CARDINAL_RULES, ORDINAL_RULES) for key in table)


def _raw_locale_rules(locale: str, plural_type: PluralType) -> tuple[tuple[str, str], ...]:
    table = CARDINAL_RULES if plural_type is _CARDINAL else ORDINAL_RULES
    candidate = locale.replace("_", "-").lower()
    # Dropping subtags from the end: only prefixes as short as the longest key can match, so a
    # long identifier is cut down to them at once.
    if len(candidate) <= _LONGEST_KEY:
        entry = table.get(candidate)
        if entry is not None:
            return entry
    end = min(len(candidate), _LONGEST_KEY + 1)
    while end > 0:
        cut = candidate.rfind("-", 0, end)
        if cut <= 0:
            return ()
        entry = table.get(candidate[:cut])
        if entry is not None:
            return entry
        end = cut
    return ()


@functools.lru_cache(maxsize=512)
def _locale_rules(locale: str, plural_type: PluralType) -> tuple[tuple[str, _Rule], ...]:
    return tuple(
        (category, _parse_rule(text)) for category, text in _raw_locale_rules(locale, plural_type)
    )


# Prepared forms of the tuples `_locale_rules` returns, found by the tuple's identity; each entry
# keeps its tuple alive so the identity stays its own. Bounded like the memo it follows.
_PREPARED: Final[dict[int, tuple[object, list[tuple[PluralCategory, _Checks]]]]] = {}
_MAX_PREPARED: Final = 1024


def _prepared_rules(locale: str, plural_type: PluralType) -> list[tuple[PluralCategory, _Checks]]:
    rules = _locale_rules(locale, plural_type)
    entry = _PREPARED.get(id(rules))
    if entry is not None and entry[0] is rules:
        return entry[1]
    prepared = [(_CATEGORIES[category], _Checks(rule)) for category, rule in rules]
    if len(_PREPARED) >= _MAX_PREPARED:
        _PREPARED.clear()
    _PREPARED[id(rules)] = (rules, prepared)
    return prepared


def plural_category(
    locale: str, value: object, plural_type: PluralType = PluralType.CARDINAL
) -> PluralCategory:
    """The CLDR plural category of `value` (an int, float, str or Decimal) for `locale`."""
    operands = _operands_of(value)
    for category, checks in _prepared_rules(locale, plural_type):
        if checks.holds(operands):
            return category
    return PluralCategory.OTHER


# Counts whose categories decide which gettext forms a locale has: every count up to 2000, and
# the round numbers that only some rules single out (the French "many" needs the millions).
_GETTEXT_SAMPLES: Final[tuple[int, ...]] = (
    *range(2001),
    10000,
    100000,
    1000000,
    2000000,
    10000000,
)


def _gettext_categories(locale: str, raw_rules: tuple[tuple[str, str], ...]) -> list[str]:
    reachable: set[str] = set()
    for sample in _GETTEXT_SAMPLES:
        reachable.add(plural_category(locale, sample).value)
    categories = [category for category, _ in raw_rules if category in reachable]
    if "other" in reachable:
        categories.append("other")
    return categories if categories else ["other"]


def gettext_plural_forms(locale: str) -> str:
    """The value of a gettext Plural-Forms header for `locale`, from its CLDR cardinal rules."""
    raw = _raw_locale_rules(locale, _CARDINAL)
    categories = _gettext_categories(locale, raw)
    texts = dict(raw)
    count = len(categories)
    expression = str(count - 1)
    for index in range(count - 2, -1, -1):
        condition = _parse_rule(texts[categories[index]]).gettext_expression()
        expression = f"({condition} ? {index} : {expression})"
    return f"nplurals={count}; plural={expression};"


def gettext_category_indexes(locale: str) -> dict[PluralCategory, int]:
    """The gettext plural index of each category of `locale`, as `gettext_plural_forms` numbers
    them."""
    categories = _gettext_categories(locale, _raw_locale_rules(locale, _CARDINAL))
    return {PluralCategory(category): index for index, category in enumerate(categories)}
