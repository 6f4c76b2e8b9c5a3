"""Plural categories and message formatting of the installed build, side by side with Babel.

Usage: .venv/bin/python benchmarks/plurals.py [--pairs N] [--messages N] [--seed S]

Both libraries get the same generated inputs in the same run:
- `plural_category(locale, number)` over N (locale, number) pairs (ints, floats and decimals,
  cardinal and ordinal), against Babel's `PluralRule` of each locale (`Locale.plural_form` and
  `Locale.ordinal_form`) called with the same numbers;
- `format_message(pattern, arguments, locale=...)` over N calls drawn from a pool of plural,
  selectordinal and select patterns, against the same work done with Babel: each call parses
  the same pattern string (Babel ships no parser of these message patterns, so a small one of
  this script's own does it), the locale's `PluralRule` picks the option, and the option's text
  is filled in (`#` and the arguments); the share of calls where both give the same text is
  printed too.
Each side runs three times; the best run counts. The figures are calls per second, and the
ratio is vemra / Babel (higher is better).
"""

from __future__ import annotations

import argparse
import gc
import random
import sys
import time
from collections.abc import Callable
from decimal import Decimal
from pathlib import Path
from typing import Any

import babel
from babel import Locale

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import require_installed_build  # noqa: E402

import vemra.messages  # noqa: E402
from vemra.messages import PluralType, format_message, plural_category  # noqa: E402
from vemra.messages import plural_rules as compiled_module  # noqa: E402

LOCALES = ["en", "de", "fr", "ru", "pl", "cs", "ar", "he", "ja", "pt", "pt_PT", "lt", "lv", "cy"]
ORDINAL_LOCALES = ["en", "fr", "it", "cy", "sv", "hu", "ca", "mr"]

# Message templates: the kind of their choice and the pattern.
TEMPLATES: list[tuple[str, str]] = [
    (
        "plural",
        "{n, plural, one {# file in {folder}} few {# files in {folder}} many {# files in {folder}} "
        "other {# files in {folder}}}",
    ),
    ("plural", "You have {n, plural, =0 {no messages} one {# message} other {# messages}}."),
    ("selectordinal", "{n, selectordinal, one {#st} two {#nd} few {#rd} other {#th}} place"),
    ("select", "{gender, select, female {She} male {He} other {They}} liked your post."),
]

# A parsed message: text, a simple argument (its name), or a choice (argument name, kind, and
# the parsed message of each option key).
Part = str | tuple[str] | tuple[str, str, dict[str, list[Any]]]


def parse_message(pattern: str) -> list[Part]:
    """The parts of a message pattern of plain text, {arg} and {arg, plural|selectordinal|select,
    key {message} ...} (no quoting: the templates need none)."""
    parts, end = _parse_parts(pattern, 0)
    if end != len(pattern):
        raise ValueError(f"unbalanced braces in {pattern!r}")
    return parts


def _parse_parts(pattern: str, position: int) -> tuple[list[Part], int]:
    """The parts from `position` up to the closing brace of the enclosing option (or the end)."""
    parts: list[Part] = []
    while position < len(pattern):
        brace = min(
            (
                found
                for found in (pattern.find("{", position), pattern.find("}", position))
                if found >= 0
            ),
            default=len(pattern),
        )
        if brace > position:
            parts.append(pattern[position:brace])
        if brace == len(pattern) or pattern[brace] == "}":
            return parts, brace
        part, position = _parse_argument(pattern, brace + 1)
        parts.append(part)
    return parts, position


def _parse_argument(pattern: str, position: int) -> tuple[Part, int]:
    """The argument whose opening brace ends before `position`, and the position after it."""
    name_end = position
    while pattern[name_end] not in ",}":
        name_end += 1
    name = pattern[position:name_end].strip()
    if pattern[name_end] == "}":
        return (name,), name_end + 1
    kind_end = pattern.index(",", name_end + 1)
    kind = pattern[name_end + 1 : kind_end].strip()
    options: dict[str, list[Any]] = {}
    position = kind_end + 1
    while True:
        while pattern[position].isspace():
            position += 1
        if pattern[position] == "}":
            return (name, kind, options), position + 1
        brace = pattern.index("{", position)
        key = pattern[position:brace].strip()
        options[key], position = _parse_parts(pattern, brace + 1)
        position += 1  # the option's closing brace


def render(parts: list[Part], arguments: dict[str, Any], rules: Any, number: Any = None) -> str:
    """The text of parsed `parts`: `rules` maps a choice kind to the locale's PluralRule."""
    out: list[str] = []
    for part in parts:
        if isinstance(part, str):
            out.append(part.replace("#", str(number)) if number is not None else part)
        elif len(part) == 1:
            out.append(str(arguments[part[0]]))
        else:
            name, kind, options = part
            value = arguments[name]
            if kind == "select":
                chosen = options.get(str(value), options["other"])
                out.append(render(chosen, arguments, rules, number))
                continue
            exact = f"={value}"
            key = exact if exact in options else rules[kind](value)
            out.append(render(options.get(key, options["other"]), arguments, rules, value))
    return "".join(out)


def _check_build() -> str:
    require_installed_build(compiled_module)
    return str(compiled_module.__file__)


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
        f"   vemra / Babel {theirs / ours:5.2f}x"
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
    for _ in range(count):
        kind, pattern = rng.choice(TEMPLATES)
        if kind == "select":
            locale = rng.choice(LOCALES)
            arguments: dict[str, Any] = {"gender": rng.choice(["female", "male", "x"])}
        else:
            locale = rng.choice(ORDINAL_LOCALES if kind == "selectordinal" else LOCALES)
            arguments = {"n": rng.randrange(0, 200), "folder": "Documents"}
        calls.append((pattern, arguments, locale))
    # The rules of each locale are looked up once, as vemra keeps its own.
    rules: dict[str, dict[str, Any]] = {}
    for locale in {*LOCALES, *ORDINAL_LOCALES}:
        parsed = Locale.parse(locale)
        rules[locale] = {"plural": parsed.plural_form, "selectordinal": parsed.ordinal_form}

    def ours() -> list[str]:
        return [
            format_message(pattern, arguments, locale=locale)
            for pattern, arguments, locale in calls
        ]

    def theirs() -> list[str]:
        return [
            render(parse_message(pattern), arguments, rules[locale])
            for pattern, arguments, locale in calls
        ]

    agree = sum(a == b for a, b in zip(ours(), theirs(), strict=True))
    _report("format_message", count, _best(ours), _best(theirs))
    print(f"{'':<18} same text in {agree / count:.2%} of the calls")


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
