"""Plural categories and message formatting of the installed build, side by side with Babel.

Usage: .venv/bin/python benchmarks/plurals.py [--pairs N] [--messages N] [--seed S]

Both libraries get the same generated inputs in the same run:
- `plural_category(locale, number)` over N (locale, number) pairs (ints, floats and decimals,
  cardinal and ordinal), against Babel's `PluralRule` of each locale (`Locale.plural_form` and
  `Locale.ordinal_form`) called with the same numbers;
- `format_message(pattern, arguments, locale=...)` over N calls drawn from a pool of plural,
  selectordinal and select patterns, against the Babel way of writing the same message: the
  locale's `PluralRule` picks the option, and `str.format` fills it in.
Each side runs three times; the best run counts. The figures are calls per second.
"""

from __future__ import annotations

import argparse
import gc
import importlib.machinery
import random
import sys
import time
from collections.abc import Callable
from decimal import Decimal
from pathlib import Path
from typing import Any

import babel
from babel import Locale

import vemra.messages
from vemra.messages import PluralType, format_message, plural_category
from vemra.messages import plural_rules as compiled_module

LOCALES = ["en", "de", "fr", "ru", "pl", "cs", "ar", "he", "ja", "pt", "pt_PT", "lt", "lv", "cy"]
ORDINAL_LOCALES = ["en", "fr", "it", "cy", "sv", "hu", "ca", "mr"]

# Message templates: the pattern, and for Babel the option texts for str.format by category
# (None for the select template, which Babel's plural rules have no part in).
TEMPLATES: list[tuple[str, str, dict[str, str]]] = [
    (
        "plural",
        "{n, plural, one {# file in {folder}} few {# files in {folder}} many {# files in {folder}} "
        "other {# files in {folder}}}",
        {"one": "{n} file in {folder}", "other": "{n} files in {folder}"},
    ),
    (
        "plural",
        "You have {n, plural, =0 {no messages} one {# message} other {# messages}}.",
        {
            "=0": "You have no messages.",
            "one": "You have {n} message.",
            "other": "You have {n} messages.",
        },
    ),
    (
        "selectordinal",
        "{n, selectordinal, one {#st} two {#nd} few {#rd} other {#th}} place",
        {"one": "{n}st place", "two": "{n}nd place", "few": "{n}rd place", "other": "{n}th place"},
    ),
    (
        "select",
        "{gender, select, female {She} male {He} other {They}} liked your post.",
        {
            "female": "She liked your post.",
            "male": "He liked your post.",
            "other": "They liked your post.",
        },
    ),
]


def _check_build() -> str:
    path = str(compiled_module.__file__)
    if not path.endswith(tuple(importlib.machinery.EXTENSION_SUFFIXES)):
        raise SystemExit(f"vemra.messages is not the compiled build: {path}")
    source = Path(__file__).resolve().parent.parent / "src"
    if Path(path).resolve().is_relative_to(source):
        raise SystemExit(
            f"vemra.messages comes from the source tree, not the installed build: {path}"
        )
    return path


def _numbers(count: int, rng: random.Random) -> list[int | float | Decimal]:
    numbers: list[int | float | Decimal] = []
    for _ in range(count):
        kind = rng.random()
        if kind < 0.7:
            numbers.append(rng.randrange(0, 10 ** rng.randrange(1, 8)))
        elif kind < 0.85:
            numbers.append(round(rng.uniform(0, 1000), rng.randrange(0, 3)))
        else:
            numbers.append(Decimal(rng.randrange(0, 100000)).scaleb(-rng.randrange(0, 3)))
    return numbers


def _best(run: Callable[[], object], repeats: int = 3) -> float:
    best = float("inf")
    for _ in range(repeats):
        gc.collect()
        start = time.perf_counter()
        run()
        best = min(best, time.perf_counter() - start)
    return best


def _report(label: str, calls: int, ours: float, theirs: float) -> None:
    print(
        f"{label:<18} vemra {calls / ours:>12,.0f}/s   Babel {calls / theirs:>12,.0f}/s"
        f"   ratio {theirs / ours:5.2f}x"
    )


def bench_categories(count: int, rng: random.Random) -> None:
    numbers = _numbers(count, rng)
    pairs: list[tuple[str, int | float | Decimal, PluralType]] = []
    for number in numbers:
        if rng.random() < 0.8:
            pairs.append((rng.choice(LOCALES), number, PluralType.CARDINAL))
        else:
            pairs.append((rng.choice(ORDINAL_LOCALES), number, PluralType.ORDINAL))
    rules = {}
    for locale in {*LOCALES, *ORDINAL_LOCALES}:
        parsed = Locale.parse(locale)
        rules[(locale, PluralType.CARDINAL)] = parsed.plural_form
        rules[(locale, PluralType.ORDINAL)] = parsed.ordinal_form
    babel_calls = [(rules[(locale, kind)], number) for locale, number, kind in pairs]

    def ours() -> list[object]:
        return [plural_category(locale, number, kind) for locale, number, kind in pairs]

    def theirs() -> list[object]:
        return [rule(number) for rule, number in babel_calls]

    agree = sum(a.value == b for a, b in zip(ours(), theirs(), strict=True))  # type: ignore[attr-defined]
    _report("plural_category", count, _best(ours), _best(theirs))
    print(f"{'':<18} same category in {agree / count:.2%} of the pairs")


def bench_messages(count: int, rng: random.Random) -> None:
    calls: list[tuple[str, dict[str, Any], str]] = []
    babel_calls: list[tuple[Callable[[Any], str], dict[str, str], dict[str, Any]]] = []
    for _ in range(count):
        kind, pattern, options = rng.choice(TEMPLATES)
        if kind == "select":
            locale = rng.choice(LOCALES)
            arguments: dict[str, Any] = {"gender": rng.choice(["female", "male", "x"])}
        else:
            locale = rng.choice(ORDINAL_LOCALES if kind == "selectordinal" else LOCALES)
            arguments = {"n": rng.randrange(0, 200), "folder": "Documents"}
        calls.append((pattern, arguments, locale))
        parsed = Locale.parse(locale)
        rule = parsed.ordinal_form if kind == "selectordinal" else parsed.plural_form
        chooser = (lambda value: value) if kind == "select" else rule
        babel_calls.append((chooser, options, arguments))

    def ours() -> list[str]:
        return [
            format_message(pattern, arguments, locale=locale)
            for pattern, arguments, locale in calls
        ]

    def theirs() -> list[str]:
        out = []
        for chooser, options, arguments in babel_calls:
            if "gender" in arguments:
                key = arguments["gender"]
            else:
                n = arguments["n"]
                key = f"={n}" if f"={n}" in options else chooser(n)
            out.append(options.get(key, options["other"]).format(**arguments))
        return out

    _report("format_message", count, _best(ours), _best(theirs))


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pairs", type=int, default=1_000_000)
    parser.add_argument("--messages", type=int, default=100_000)
    parser.add_argument("--seed", type=int, default=20240)
    args = parser.parse_args()
    path = _check_build()
    print(f"vemra.messages (CLDR {vemra.messages.CLDR_VERSION}) from {path}")
    print(f"Babel {babel.__version__}; Python {sys.version.split()[0]}")
    rng = random.Random(args.seed)
    bench_categories(args.pairs, rng)
    bench_messages(args.messages, rng)


if __name__ == "__main__":
    main()
