"""Every locale's plural categories against the sample numbers CLDR lists with each rule.

The samples come from CLDR's own plural data (the same files the tables are generated from);
the evaluation is the package's.
"""

from __future__ import annotations

import json
import re
from decimal import Decimal
from pathlib import Path

import pytest

from vemra._data.cldr_plural_rules import CARDINAL_RULES, ORDINAL_RULES
from vemra.messages.plural_rules import PluralType, plural_category

DATA = Path(__file__).resolve().parents[2] / "data" / "cldr-48.2"
# Keys of the tables that CLDR's files list under another code.
SOURCE_KEY = {"root": "und", "in": "id", "iw": "he", "ji": "yi"}
PREFIX = "pluralRule-count-"


def _expand(sample: str) -> list[str]:
    """One sample item as number texts: "2~5" and "0.0~0.3" are ranges, "1.1c3" is 1.1e3."""
    sample = sample.replace("c", "e")
    if "~" not in sample:
        return [sample]
    low, high = sample.split("~")
    places = len(low.partition(".")[2])
    step = Decimal(1).scaleb(-places)
    values = []
    value = Decimal(low)
    while value <= Decimal(high):
        values.append(str(value))
        value += step
    return values


def _samples(section: str, filename: str) -> dict[str, list[tuple[str, str]]]:
    source = json.loads((DATA / filename).read_text(encoding="utf-8"))["supplemental"][section]
    by_locale: dict[str, list[tuple[str, str]]] = {}
    for locale, rules in source.items():
        cases: list[tuple[str, str]] = []
        for name, text in rules.items():
            category = name[len(PREFIX) :]
            for block in re.findall(r"@(?:integer|decimal)([^@]*)", text):
                for item in block.split(","):
                    item = item.strip()
                    if item and item != "…":
                        cases.extend((number, category) for number in _expand(item))
        by_locale[locale.lower().replace("_", "-")] = cases
    return by_locale


CARDINAL_SAMPLES = _samples("plurals-type-cardinal", "plurals.json")
ORDINAL_SAMPLES = _samples("plurals-type-ordinal", "ordinals.json")


def test_expansion() -> None:
    assert _expand("2~4") == ["2", "3", "4"]
    assert _expand("0.0~0.3") == ["0.0", "0.1", "0.2", "0.3"]
    assert _expand("1.00~1.02") == ["1.00", "1.01", "1.02"]
    assert _expand("1.1c3") == ["1.1e3"]


@pytest.mark.parametrize(
    ("plural_type", "table", "samples"),
    [
        (PluralType.CARDINAL, CARDINAL_RULES, CARDINAL_SAMPLES),
        (PluralType.ORDINAL, ORDINAL_RULES, ORDINAL_SAMPLES),
    ],
    ids=["cardinal", "ordinal"],
)
def test_every_locale_has_samples(
    plural_type: PluralType, table: dict[str, object], samples: dict[str, list[tuple[str, str]]]
) -> None:
    for key in table:
        assert samples[SOURCE_KEY.get(key, key)], key


@pytest.mark.parametrize("locale", sorted(CARDINAL_RULES))
def test_cardinal_samples(locale: str) -> None:
    cases = CARDINAL_SAMPLES[SOURCE_KEY.get(locale, locale)]
    wrong = [
        (number, category, plural_category(locale, number).value)
        for number, category in cases
        if plural_category(locale, number).value != category
    ]
    assert not wrong


@pytest.mark.parametrize("locale", sorted(ORDINAL_RULES))
def test_ordinal_samples(locale: str) -> None:
    cases = ORDINAL_SAMPLES[SOURCE_KEY.get(locale, locale)]
    wrong = [
        (number, category)
        for number, category in cases
        if plural_category(locale, number, PluralType.ORDINAL).value != category
    ]
    assert not wrong


@pytest.mark.parametrize("locale", sorted(CARDINAL_RULES))
def test_integer_samples_as_ints(locale: str) -> None:
    cases = CARDINAL_SAMPLES[SOURCE_KEY.get(locale, locale)]
    integers = [(int(number), category) for number, category in cases if number.isdigit()]
    assert integers
    assert [plural_category(locale, n).value for n, _ in integers] == [c for _, c in integers]
