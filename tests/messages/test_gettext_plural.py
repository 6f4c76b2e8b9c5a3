"""gettext Plural-Forms headers: reading, limits, messages and evaluation."""

from __future__ import annotations

import dataclasses
import sys
import threading

import pytest

from vemra.messages import gettext_plural as gp
from vemra.messages.gettext_plural import (
    GettextPluralError,
    GettextPluralRule,
    parse_gettext_plural_forms,
)

# Plural-Forms headers as gettext's own documentation and common PO files carry them, with the
# plural index of each of the counts 0, 1, 2, 3, 5, 11, 21, 22, 101, 111.
COUNTS = (0, 1, 2, 3, 5, 11, 21, 22, 101, 111)
COMMON_HEADERS = [
    ("nplurals=1; plural=0;", (0, 0, 0, 0, 0, 0, 0, 0, 0, 0)),
    ("nplurals=2; plural=(n != 1);", (1, 0, 1, 1, 1, 1, 1, 1, 1, 1)),
    ("nplurals=2; plural=(n > 1);", (0, 0, 1, 1, 1, 1, 1, 1, 1, 1)),
    (
        "nplurals=3; plural=n%10==1 && n%100!=11 ? 0 : n != 0 ? 1 : 2;",
        (2, 0, 1, 1, 1, 1, 0, 1, 0, 1),
    ),
    ("nplurals=3; plural=n==1 ? 0 : n==2 ? 1 : 2;", (2, 0, 1, 2, 2, 2, 2, 2, 2, 2)),
    (
        "nplurals=3; plural=n==1 ? 0 : (n==0 || (n%100 > 0 && n%100 < 20)) ? 1 : 2;",
        (1, 0, 1, 1, 1, 1, 2, 2, 1, 1),
    ),
    (
        "nplurals=3; plural=n%10==1 && n%100!=11 ? 0 : n%10>=2 && (n%100<10 || n%100>=20) ? 1 : 2;",
        (2, 0, 1, 1, 1, 2, 0, 1, 0, 2),
    ),
    (
        "nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);",
        (2, 0, 1, 1, 2, 2, 0, 1, 0, 2),
    ),
    ("nplurals=3; plural=(n==1) ? 0 : (n>=2 && n<=4) ? 1 : 2;", (2, 0, 1, 1, 2, 2, 2, 2, 2, 2)),
    (
        "nplurals=3; plural=(n==1 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);",
        (2, 0, 1, 1, 2, 2, 2, 1, 2, 2),
    ),
    (
        "nplurals=4; plural=n%100==1 ? 0 : n%100==2 ? 1 : n%100==3 || n%100==4 ? 2 : 3;",
        (3, 0, 1, 2, 3, 3, 3, 3, 0, 3),
    ),
    (
        "nplurals=6; plural=n==0 ? 0 : n==1 ? 1 : n==2 ? 2 : n%100>=3 && n%100<=10 ? 3 : n%100>=11 ? 4 : 5;",
        (0, 1, 2, 3, 3, 4, 4, 4, 5, 4),
    ),
]


@pytest.mark.parametrize(("header", "indexes"), COMMON_HEADERS)
def test_common_headers(header: str, indexes: tuple[int, ...]) -> None:
    rule = parse_gettext_plural_forms(header)
    assert rule.nplurals == int(header.split(";")[0].split("=")[1])
    assert tuple(rule.index(count) for count in COUNTS) == indexes


@pytest.mark.parametrize(
    ("header", "nplurals", "expression"),
    [
        ("nplurals=2; plural=(n != 1);", 2, "(n != 1)"),
        ("nplurals=2;plural=n!=1;", 2, "n!=1"),
        ("  nplurals = 2 ;\nplural = n != 1 ;\n", 2, "n != 1"),
        ("nplurals=32; plural=0;", 32, "0"),
        ("nplurals=01; plural=0;", 1, "0"),
        ("plural=n;\nnplurals=2;", 2, "n"),
        # Arabic-Indic digits are digits too.
        ("nplurals=\u0662; plural=n > \u0661;", 2, "n > \u0661"),
        ("nplurals=2; plural=\u3000n\u00a0;", 2, "n"),
    ],
)
def test_header_reading(header: str, nplurals: int, expression: str) -> None:
    rule = parse_gettext_plural_forms(header)
    assert (rule.nplurals, rule.expression) == (nplurals, expression)


def test_unicode_digits_have_their_values() -> None:
    rule = parse_gettext_plural_forms("nplurals=\u0662; plural=n > \u0661;")
    assert [rule.index(n) for n in (0, 1, 2)] == [0, 0, 1]


MALFORMED = [
    (
        "nplurals=2; plural=n != 1",
        "Plural-Forms must contain nplurals and a terminated plural expression",
    ),
    (
        "nplurals=2 plural=n!=1;",
        "Plural-Forms must contain nplurals and a terminated plural expression",
    ),
    (
        "NPLURALS=2; plural=n!=1;",
        "Plural-Forms must contain nplurals and a terminated plural expression",
    ),
    (
        "nplurals=2; plural=;",
        "Plural-Forms must contain nplurals and a terminated plural expression",
    ),
    ("", "Plural-Forms must contain nplurals and a terminated plural expression"),
    ("nplurals=0; plural=0;", "nplurals must be between 1 and 32"),
    ("nplurals=33; plural=0;", "nplurals must be between 1 and 32"),
    ("nplurals=000; plural=0;", "nplurals must be between 1 and 32"),
    ("nplurals=" + "9" * 5000 + "; plural=0;", "nplurals must be between 1 and 32"),
    ("nplurals=0; plural=n ~ 1;", "nplurals must be between 1 and 32"),
    ("plural=n!=1; nplurals=2;", "Unsupported token at character 4"),
    ("nplurals=2; plural=(n != 1); foo=bar;", "Unsupported token at character 8"),
    ("nplurals=2; plural= ;", "Unexpected end of plural expression"),
    ("nplurals=2; plural=n # 2;", "Unsupported token at character 1"),
    ("nplurals=2; plural=n = 1;", "Unsupported token at character 1"),
    ("nplurals=2; plural=n & 1;", "Unsupported token at character 1"),
    ("nplurals=2; plural=N;", "Unsupported token at character 0"),
    ("nplurals=2; plural=n ≠ 1;", "Unsupported token at character 1"),
    ("nplurals=2; plural=n 1;", "Unexpected token '1'"),
    ("nplurals=2; plural=2n;", "Unexpected token 'n'"),
    ("nplurals=2; plural=(n;", "Expected ')', got None"),
    ("nplurals=2; plural=(n 1;", "Expected ')', got '1'"),
    ("nplurals=2; plural=n ? 1;", "Expected ':', got None"),
    ("nplurals=2; plural=();", "Expected number, n, or parenthesis; got ')'"),
    ("nplurals=2; plural=n == * 1;", "Expected number, n, or parenthesis; got '*'"),
    ("nplurals=2; plural=?;", "Expected number, n, or parenthesis; got '?'"),
    ("nplurals=2; plural=n ==;", "Unexpected end of plural expression"),
]


@pytest.mark.parametrize(("header", "message"), MALFORMED)
def test_malformed_headers(header: str, message: str) -> None:
    with pytest.raises(GettextPluralError) as info:
        parse_gettext_plural_forms(header)
    assert str(info.value) == message
    assert isinstance(info.value, ValueError)


@pytest.mark.parametrize(
    ("expression", "limit", "message"),
    [
        ("n" + "+n" * 255 + "+1", 512, "Plural expression exceeds 512 tokens"),
        ("n", 0, "Plural expression exceeds 0 tokens"),
        (" ", 0, "Unexpected end of plural expression"),
        ("n + n", 2, "Plural expression exceeds 2 tokens"),
    ],
)
def test_token_limit(expression: str, limit: int, message: str) -> None:
    with pytest.raises(GettextPluralError, match=f"^{message}$"):
        parse_gettext_plural_forms(f"nplurals=2; plural={expression};", maximum_tokens=limit)


def test_exactly_the_token_limit_parses() -> None:
    expression = "n" + "+n" * 255 + "-n"  # 513 tokens
    assert len(gp._tokenize(expression, 1000)) == 513
    with pytest.raises(GettextPluralError, match="exceeds 512 tokens"):
        parse_gettext_plural_forms(f"nplurals=2; plural={expression};")
    exact = "!(n" + "+n" * 254 + ")"  # 512 tokens
    assert len(gp._tokenize(exact, 1000)) == 512
    rule = parse_gettext_plural_forms(f"nplurals=2; plural={exact};")
    assert (rule.index(0), rule.index(1)) == (1, 0)


@pytest.mark.parametrize(
    ("expression", "n", "value"),
    [
        ("n == 0 ? 0 : 10 / n", 0, 0),
        ("n == 0 || 10 / n > 1", 0, 1),
        ("n != 0 && 10 % n", 0, 0),
        ("(n - 5) / 3", 1, -2),
        ("(n - 5) % 3", 1, 2),
        ("(n - 5) % -3", 1, -1),
        ("n ? 1 : 0 ? 2 : 3", 0, 3),
        ("n ? 1 : 0 ? 2 : 3", 1, 1),
        ("1 ? 2 ? 3 : 4 : 5", 0, 3),
        ("n - n - n", 2, -2),
        ("1 == 1 == 1", 0, 1),
        ("2 == 2 == 2", 0, 0),
        ("1 || 0 && 0", 0, 1),
        ("-n % 3", 1, 2),
        ("!n == 0", 0, 0),
        ("!!n", 7, 1),
        ("- -n", 4, 4),
        ("+n * 2 - 1", 4, 7),
        ("n % 10 == 1", 21, 1),
        ("2 + 3 * 4", 0, 14),
        ("(2 + 3) * 4", 0, 20),
        ("n < 2 <= 1", 1, 1),
        ("n >= 2 > 0", 1, 0),
        ("n * n * n * n", 10**6, 10**24),
        ("n / 1000000000000000000000000000000", 3 * 10**30, 3),
        ("007 + n", 1, 8),
    ],
)
def test_evaluation(expression: str, n: int, value: int) -> None:
    root = gp._Parser(expression, 512).parse()
    assert gp._evaluate(root, n) == value


@pytest.mark.parametrize(
    ("expression", "message"),
    [
        ("10 / n", "Division by zero in plural expression"),
        ("10 % n", "Modulo by zero in plural expression"),
        ("n == 0 && 10 / n", "Division by zero in plural expression"),
    ],
)
def test_evaluation_errors(expression: str, message: str) -> None:
    rule = parse_gettext_plural_forms(f"nplurals=2; plural={expression};")
    with pytest.raises(GettextPluralError, match=f"^{message}$"):
        rule.index(0)


def test_unsupported_operator_in_a_hand_built_tree() -> None:
    tree = gp._Binary("**", gp._Number(2), gp._Variable())
    with pytest.raises(GettextPluralError, match=r"^Unsupported operator '\*\*'$"):
        gp._evaluate(tree, 3)


@pytest.mark.parametrize(
    ("header", "count", "message"),
    [
        ("nplurals=2; plural=n;", 5, "Plural expression returned 5, outside 0..1 for n=5"),
        ("nplurals=1; plural=n - 2;", 0, "Plural expression returned -2, outside 0..0 for n=0"),
        (
            "nplurals=2; plural=n * n;",
            10**2500,
            f"Plural expression returned 1{'0' * 5000}, outside 0..1 for n=1{'0' * 2500}",
        ),
    ],
)
def test_index_out_of_range(header: str, count: int, message: str) -> None:
    with pytest.raises(GettextPluralError) as info:
        parse_gettext_plural_forms(header).index(count)
    assert str(info.value) == message


def test_negative_counts_count_as_their_size() -> None:
    rule = parse_gettext_plural_forms("nplurals=2; plural=n;")
    assert rule.index(-1) == 1
    assert parse_gettext_plural_forms("nplurals=2; plural=(n != 1);").index(-1) == 0


def test_huge_literals_and_counts_are_exact() -> None:
    big = "9" * 6000
    rule = parse_gettext_plural_forms(f"nplurals=2; plural=n == {big};")
    assert rule.index(int(big[:4000]) * 10**2000 + int(big[:2000])) == 1
    assert rule.index(10**6000) == 0


def test_rule_record() -> None:
    rule = parse_gettext_plural_forms("nplurals=2; plural=(n != 1);")
    assert [field.name for field in dataclasses.fields(rule)] == ["nplurals", "expression", "_root"]
    assert rule == GettextPluralRule(2, "(n != 1)", gp._Binary("!=", gp._Variable(), gp._Number(1)))
    assert hash(rule) == hash(GettextPluralRule(2, "(n != 1)", rule._root))
    with pytest.raises(AttributeError):
        rule.nplurals = 3  # type: ignore[misc]


def test_memo_returns_the_same_rule_per_header_and_limit() -> None:
    header = "nplurals=2; plural=(n == 7);"
    first = parse_gettext_plural_forms(header)
    assert parse_gettext_plural_forms(header) is first
    assert gp._parse_gettext_plural_forms_cached(header, 512) is first
    other = parse_gettext_plural_forms(header, maximum_tokens=100)
    assert other is not first and other == first
    assert gp._parse_gettext_plural_forms_cached.cache_info().maxsize == 256


def test_failures_are_not_memoised() -> None:
    header = "nplurals=2; plural=(n == 7;"
    before = gp._parse_gettext_plural_forms_cached.cache_info().currsize
    for _ in range(2):
        with pytest.raises(GettextPluralError):
            parse_gettext_plural_forms(header)
    assert gp._parse_gettext_plural_forms_cached.cache_info().currsize == before


def _depth_headers(depth: int) -> list[str]:
    return [
        "(" * depth + "n" + ")" * depth,
        "!" * depth + "n",
        "-" * depth + "n",
        "n" + " ? n" * depth + " : 0" * depth,
        "0 ? 0 : " * depth + "n",
        "n" + " * n" * depth,
        "n" + " || n" * depth,
    ]


@pytest.mark.parametrize("expression", _depth_headers(2 * (sys.getrecursionlimit() // 2) + 10))
def test_deep_nesting_within_the_token_limit_parses(expression: str) -> None:
    rule = parse_gettext_plural_forms(f"nplurals=2; plural={expression};", maximum_tokens=100000)
    assert rule.index(0) in (0, 1) and rule.index(1) in (0, 1)


def test_deep_nesting_past_the_token_limit_gets_the_limits_message() -> None:
    with pytest.raises(GettextPluralError, match="^Plural expression exceeds 512 tokens$"):
        parse_gettext_plural_forms("nplurals=2; plural=" + "(" * 5000 + "n" + ")" * 5000 + ";")


def test_grammar_steps_can_be_run_alone() -> None:
    parser = gp._Parser("-n * 2 + 1 ? 1 : 0", 512)
    assert parser._unary() == gp._Unary("-", gp._Variable())
    assert parser._peek() == "*"
    parser = gp._Parser("n * 2 + 1 ? 1 : 0", 512)
    assert parser._binary(6) == gp._Binary("*", gp._Variable(), gp._Number(2))
    assert parser._peek() == "+"
    assert gp._Parser("(n)", 512)._primary() == gp._Variable()
    parser = gp._Parser("n ? 1 : 0", 512)
    assert parser._conditional() == gp._Conditional(gp._Variable(), gp._Number(1), gp._Number(0))
    assert parser._peek() is None


@pytest.mark.compiled
def test_type_checks() -> None:
    with pytest.raises(TypeError, match="str object expected; got bytes"):
        parse_gettext_plural_forms(b"nplurals=1; plural=0;")  # type: ignore[arg-type]
    with pytest.raises(TypeError, match="int object expected; got str"):
        parse_gettext_plural_forms("nplurals=1; plural=0;", maximum_tokens="9")  # type: ignore[arg-type]
    with pytest.raises(TypeError, match="int object expected; got float"):
        parse_gettext_plural_forms("nplurals=1; plural=0;").index(1.0)  # type: ignore[arg-type]


def test_concurrent_callers_share_rules() -> None:
    headers = [f"nplurals=3; plural=n % {k} == 0 ? 0 : n % {k} == 1 ? 1 : 2;" for k in range(2, 40)]
    results: list[list[int]] = []

    def work() -> None:
        results.append(
            [
                parse_gettext_plural_forms(header).index(count)
                for header in headers
                for count in range(50)
            ]
        )

    threads = [threading.Thread(target=work) for _ in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert len(results) == 8 and all(result == results[0] for result in results)
