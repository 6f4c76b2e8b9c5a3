"""Placeholder detection through vemra._travex: one table per grammar family, each case run on
ASCII text and behind multi-byte characters (offsets are UTF-8 byte offsets), then the selection
rules, the escape and URL rules, and the limits with their messages."""

from __future__ import annotations

from typing import Any

import pytest

from vemra import _travex

detect = _travex.detect_placeholders

# Two- and three-byte characters and a blank: every offset moves by 6 bytes behind it, and the
# blank starts a new run for the URL rule.
PREFIXES = ("", "é€ ")


def shifted(expected: list[tuple[Any, ...]], by: int) -> list[tuple[Any, ...]]:
    out = []
    for syntax, role, value_type, key, start, end, key_start, key_end, original in expected:
        out.append(
            (
                syntax,
                role,
                value_type,
                key,
                start + by,
                end + by,
                None if key_start is None else key_start + by,
                None if key_end is None else key_end + by,
                original,
            )
        )
    return out


def check(
    text: str, syntaxes: list[str] | None, expected: list[tuple[Any, ...]], prefix: str
) -> None:
    found = detect(prefix + text, syntaxes)
    assert found == shifted(expected, len(prefix.encode()))


def one(
    syntax: str,
    key: str,
    start: int,
    end: int,
    span: tuple[int, int] | None,
    original: str,
    role: str = "value",
    value_type: str = "any",
) -> tuple[Any, ...]:
    key_start, key_end = span if span is not None else (None, None)
    return (syntax, role, value_type, key, start, end, key_start, key_end, original)


AUTO_CASES = [
    (
        "Hello {name}, you have %d messages",
        [
            one("python-brace", "name", 6, 12, (7, 11), "{name}"),
            one("c-printf", "@0", 23, 25, None, "%d", value_type="integer"),
        ],
    ),
    (
        "%s and %s",
        [
            one("c-printf", "@0", 0, 2, None, "%s", value_type="string"),
            one("c-printf", "@1", 7, 9, None, "%s", value_type="string"),
        ],
    ),
    (
        "{} {}",
        [one("python-brace", "@0", 0, 2, None, "{}"), one("python-brace", "@1", 3, 5, None, "{}")],
    ),
    (
        "%s {}",
        [
            one("c-printf", "@0", 0, 2, None, "%s", value_type="string"),
            one("python-brace", "@0", 3, 5, None, "{}"),
        ],
    ),
    ("{{name}}", [one("mustache", "name", 0, 8, (2, 6), "{{name}}")]),
    ("{{x}", [one("python-brace", "x", 1, 4, (2, 3), "{x}")]),
    ("%%d", []),
    ("%%", []),
    ("100% sure", []),
    ("%1 of %2", [one("qt-arg", "1", 0, 2, (1, 2), "%1"), one("qt-arg", "2", 6, 8, (7, 8), "%2")]),
    ("%L1", [one("qt-arg", "1", 0, 3, (2, 3), "%L1")]),
    ("% d", []),
    ("%n", []),
    ("%2$s", [one("c-printf", "2", 0, 4, (1, 2), "%2$s", value_type="string")]),
    ("Hi ${name}!", [one("ecmascript-template", "name", 3, 10, (5, 9), "${name}")]),
    ("${ user.id }", [one("ecmascript-template", "user.id", 0, 12, (3, 10), "${ user.id }")]),
    ("${a+b}", []),
    (
        "{ $count -> [one] x *[other] y }",
        [
            one(
                "fluent",
                "count",
                0,
                32,
                (3, 8),
                "{ $count -> [one] x *[other] y }",
                role="selector",
            )
        ],
    ),
    ("{ name }", [one("python-brace", "name", 0, 8, (2, 6), "{ name }")]),
    ("{{{html}}}", [one("mustache", "html", 0, 10, (3, 7), "{{{html}}}")]),
    ("{{/section}}", [one("mustache", "section", 0, 12, (3, 10), "{{/section}}", role="markup")]),
    ("{{! note }}", [one("python-brace", "@0", 1, 10, None, "{! note }", value_type="number")]),
    ("{{&raw}}", [one("mustache", "raw", 0, 8, (3, 6), "{{&raw}}")]),
    ("{{#each items}}", []),
    ("", []),
    ("no placeholder here", []),
]


@pytest.mark.parametrize("prefix", PREFIXES)
@pytest.mark.parametrize(("text", "expected"), AUTO_CASES)
def test_auto_mode(text: str, expected: list[tuple[Any, ...]], prefix: str) -> None:
    check(text, None, expected, prefix)


BRACE_CASES = [
    ("python-brace", "{0}", [one("python-brace", "0", 0, 3, (1, 2), "{0}")]),
    ("python-brace", "{:>8}", [one("python-brace", "@0", 0, 5, None, "{:>8}")]),
    ("python-brace", "{a b}", []),
    (
        "python-brace",
        "{x:.2f}",
        [one("python-brace", "x", 0, 7, (1, 2), "{x:.2f}", value_type="number")],
    ),
    (
        "python-brace",
        "{n:d}",
        [one("python-brace", "n", 0, 5, (1, 2), "{n:d}", value_type="integer")],
    ),
    (
        "python-brace",
        "{s!s}",
        [one("python-brace", "s", 0, 5, (1, 2), "{s!s}", value_type="string")],
    ),
    ("python-brace", "{v!r}", [one("python-brace", "v", 0, 5, (1, 2), "{v!r}")]),
    ("python-brace", "{a:'}'}", [one("python-brace", "a", 0, 7, (1, 2), "{a:'}'}")]),
    (
        "python-brace",
        "{user.name} {items[0]} {a:b}",
        [
            one("python-brace", "user.name", 0, 11, (1, 10), "{user.name}"),
            one("python-brace", "items[0]", 12, 22, (13, 21), "{items[0]}"),
            one("python-brace", "a", 23, 28, (24, 25), "{a:b}"),
        ],
    ),
    ("python-brace", "{{name}}", []),
    ("python-brace", "{é1}", [one("python-brace", "é1", 0, 5, (1, 4), "{é1}")]),
    ("python-brace", "{a(b)}", []),
    ("python-brace", "{a\\}b}", []),
    ("dotnet-composite", "{0,10:N2}", [one("dotnet-composite", "0", 0, 9, (1, 2), "{0,10:N2}")]),
    ("dotnet-composite", "{}", []),
    ("perl-brace", "{}", []),
    ("rust-format", "{}", [one("rust-format", "@0", 0, 2, None, "{}")]),
    (
        "cxx-std-format",
        "{:x}",
        [one("cxx-std-format", "@0", 0, 4, None, "{:x}", value_type="integer")],
    ),
    ("fluent", "{ $name }", [one("fluent", "name", 0, 9, (3, 7), "{ $name }")]),
    ("fluent", "{$n->[one]}", [one("fluent", "n", 0, 11, (2, 3), "{$n->[one]}", role="selector")]),
    ("fluent", "{ name }", []),
    ("fluent", "{ -brand }", []),
    (
        "unicode-message-format-2",
        "{$count :number}",
        [one("unicode-message-format-2", "count", 0, 16, (2, 7), "{$count :number}")],
    ),
    (
        "unicode-message-format-2",
        "{#b}{/b}",
        [
            one("unicode-message-format-2", "b", 0, 4, (2, 3), "{#b}", role="markup"),
            one("unicode-message-format-2", "b", 4, 8, (6, 7), "{/b}", role="markup"),
        ],
    ),
    ("unicode-message-format-2", "{ $x }", []),
    (
        "icu-message-format-1",
        "{count,plural,one{# item}other{# items}}",
        [
            one(
                "icu-message-format-1",
                "count",
                0,
                40,
                (1, 6),
                "{count,plural,one{# item}other{# items}}",
                role="selector",
                value_type="number",
            )
        ],
    ),
    (
        "icu-message-format-1",
        "{n, plural, one{x}}",
        [one("icu-message-format-1", "n", 0, 19, (1, 2), "{n, plural, one{x}}")],
    ),
    (
        "icu-message-format-1",
        "{d,date}",
        [one("icu-message-format-1", "d", 0, 8, (1, 2), "{d,date}", value_type="date")],
    ),
    (
        "icu-message-format-1",
        "{t,time,short}",
        [one("icu-message-format-1", "t", 0, 14, (1, 2), "{t,time,short}", value_type="time")],
    ),
    ("icu-message-format-1", "{0}", [one("icu-message-format-1", "0", 0, 3, (1, 2), "{0}")]),
    (
        "icu-message-format-1",
        "{g,selectordinal,one{#st}}",
        [
            one(
                "icu-message-format-1",
                "g",
                0,
                26,
                (1, 2),
                "{g,selectordinal,one{#st}}",
                role="selector",
                value_type="number",
            )
        ],
    ),
    (
        "java-message-format",
        "{ 1 ,number}",
        [one("java-message-format", "1", 0, 12, (2, 3), "{ 1 ,number}", value_type="number")],
    ),
    ("mustache", "{{ name }}", [one("mustache", "name", 0, 10, (3, 7), "{{ name }}")]),
    (
        "handlebars",
        "{{> partial }}",
        [one("handlebars", "partial", 0, 14, (4, 11), "{{> partial }}", role="markup")],
    ),
    (
        "handlebars",
        "{{^empty}}",
        [one("handlebars", "empty", 0, 10, (3, 8), "{{^empty}}", role="markup")],
    ),
    ("mustache", "{{}}", []),
    ("mustache", "{{! note }}", []),
]


@pytest.mark.parametrize("prefix", PREFIXES)
@pytest.mark.parametrize(("syntax", "text", "expected"), BRACE_CASES)
def test_brace_grammars(
    syntax: str, text: str, expected: list[tuple[Any, ...]], prefix: str
) -> None:
    check(text, [syntax], expected, prefix)


PERCENT_CASES = [
    (
        "c-printf",
        "%d %5.2f %-10s %lld %zu %#x %'d",
        [
            one("c-printf", "@0", 0, 2, None, "%d", value_type="integer"),
            one("c-printf", "@1", 3, 8, None, "%5.2f", value_type="float"),
            one("c-printf", "@2", 9, 14, None, "%-10s", value_type="string"),
            one("c-printf", "@3", 15, 19, None, "%lld", value_type="integer"),
            one("c-printf", "@4", 20, 23, None, "%zu", value_type="integer"),
            one("c-printf", "@5", 24, 27, None, "%#x", value_type="integer"),
            one("c-printf", "@6", 28, 31, None, "%'d", value_type="integer"),
        ],
    ),
    ("c-printf", "% d", [one("c-printf", "@0", 0, 3, None, "% d", value_type="integer")]),
    (
        "c-printf",
        "%n %p %c",
        [
            one("c-printf", "@0", 0, 2, None, "%n", value_type="pointer"),
            one("c-printf", "@1", 3, 5, None, "%p", value_type="pointer"),
            one("c-printf", "@2", 6, 8, None, "%c", value_type="character"),
        ],
    ),
    ("c-printf", "%y", []),
    ("c-printf", "%", []),
    (
        "python-percent",
        "%(name)s",
        [one("python-percent", "name", 0, 8, (2, 6), "%(name)s", value_type="string")],
    ),
    ("python-percent", "%(na me)s", []),
    ("python-percent", "%(name", []),
    ("python-percent", "%()s", []),
    ("ruby-format", "%{name}", [one("ruby-format", "name", 0, 7, (2, 6), "%{name}")]),
    (
        "ruby-format",
        "%<count>d",
        [one("ruby-format", "count", 0, 9, (2, 7), "%<count>d", value_type="integer")],
    ),
    ("ruby-format", "%{a b}s", []),
    ("go-format", "%[2]d", [one("go-format", "2", 0, 5, (2, 3), "%[2]d", value_type="integer")]),
    ("go-format", "%[x]d", []),
    (
        "go-format",
        "%v %t",
        [
            one("go-format", "@0", 0, 2, None, "%v"),
            one("go-format", "@1", 3, 5, None, "%t", value_type="date"),
        ],
    ),
    ("java-formatter", "%tY", [one("java-formatter", "@0", 0, 3, None, "%tY", value_type="date")]),
    (
        "java-formatter",
        "%1$<s",
        [one("java-formatter", "1", 0, 5, (1, 2), "%1$<s", value_type="string")],
    ),
    (
        "objective-c-printf",
        "%@",
        [one("objective-c-printf", "@0", 0, 2, None, "%@", value_type="string")],
    ),
    (
        "javascript-printf",
        "%o %i %j",
        [one("javascript-printf", "@0", 0, 2, None, "%o", value_type="integer")],
    ),
    ("shell-printf", "%b %s", [one("shell-printf", "@0", 3, 5, None, "%s", value_type="string")]),
    ("lua-printf", "%q", [one("lua-printf", "@0", 0, 2, None, "%q", value_type="string")]),
    (
        "modula2-printf",
        "%f %u",
        [one("modula2-printf", "@0", 3, 5, None, "%u", value_type="integer")],
    ),
    ("d-format", "%k %n", [one("d-format", "@0", 0, 2, None, "%k")]),
    ("ocaml-printf", "%a", [one("ocaml-printf", "@0", 0, 2, None, "%a", value_type="float")]),
    (
        "object-pascal",
        "%0:s",
        [one("object-pascal", "0", 0, 4, (1, 2), "%0:s", value_type="string")],
    ),
    (
        "object-pascal",
        "%-8.2f",
        [one("object-pascal", "@0", 0, 6, None, "%-8.2f", value_type="float")],
    ),
    (
        "object-pascal",
        "%n %m",
        [
            one("object-pascal", "@0", 0, 2, None, "%n", value_type="pointer"),
            one("object-pascal", "@1", 3, 5, None, "%m"),
        ],
    ),
    ("object-pascal", "%y", []),
    ("gcc-internal", "%qD", [one("gcc-internal", "@0", 0, 3, None, "%qD")]),
    (
        "gcc-internal",
        "%<%>",
        [
            one("gcc-internal", "@0", 0, 2, None, "%<", role="markup"),
            one("gcc-internal", "@1", 2, 4, None, "%>", role="markup"),
        ],
    ),
    ("gcc-internal", "%.*s", [one("gcc-internal", "@0", 0, 4, None, "%.*s", value_type="string")]),
    (
        "gcc-internal",
        "%lu %llx %+#D",
        [
            one("gcc-internal", "@0", 0, 3, None, "%lu", value_type="integer"),
            one("gcc-internal", "@1", 4, 8, None, "%llx", value_type="integer"),
            one("gcc-internal", "@2", 9, 13, None, "%+#D"),
        ],
    ),
    (
        "gfc-internal",
        "%L %ld %q",
        [
            one("gfc-internal", "@0", 0, 2, None, "%L"),
            one("gfc-internal", "@1", 3, 6, None, "%ld", value_type="integer"),
        ],
    ),
    ("boost", "%1%", [one("boost", "1", 0, 3, (1, 2), "%1%")]),
    ("boost", "%1", []),
    (
        "qt-plural",
        "%n %Ln",
        [
            one("qt-plural", "n", 0, 2, (1, 2), "%n", role="selector", value_type="count"),
            one("qt-plural", "n", 3, 6, (5, 6), "%Ln", role="selector", value_type="count"),
        ],
    ),
    ("kde", "%n %1", [one("kde", "1", 3, 5, (4, 5), "%1")]),
    ("kde-kuit", "%12", [one("kde-kuit", "12", 0, 3, (1, 3), "%12")]),
    ("smalltalk", "%10 %0", [one("smalltalk", "1", 0, 2, (1, 2), "%1")]),
    ("ycp", "%9", [one("ycp", "9", 0, 2, (1, 2), "%9")]),
]


@pytest.mark.parametrize("prefix", PREFIXES)
@pytest.mark.parametrize(("syntax", "text", "expected"), PERCENT_CASES)
def test_percent_grammars(
    syntax: str, text: str, expected: list[tuple[Any, ...]], prefix: str
) -> None:
    check(text, [syntax], expected, prefix)


# "%%" is one literal percent sign: the pair is passed over whole, wherever it stands, and
# never opens a directive of its own (the old scan read "%% c" as the directive "% c").
DOUBLE_PERCENT_CASES = [
    (
        ["python-percent"],
        "%(p)s%% complete",
        [one("python-percent", "p", 0, 5, (2, 3), "%(p)s", value_type="string")],
    ),
    (["python-percent"], "%%(p)s", []),
    (
        ["python-percent"],
        "%%%(p)s",
        [one("python-percent", "p", 2, 7, (4, 5), "%(p)s", value_type="string")],
    ),
    (["c-printf"], "100%% sure", []),
    (["c-printf"], "%%d", []),
    (["c-printf"], "%%", []),
    (["c-printf"], "%%%%", []),
    (["c-printf"], "%%%%d", []),
    (["c-printf"], "%d%% done", [one("c-printf", "@0", 0, 2, None, "%d", value_type="integer")]),
    (["c-printf"], "at %d%%", [one("c-printf", "@0", 3, 5, None, "%d", value_type="integer")]),
    (["c-printf"], "%%%d", [one("c-printf", "@0", 2, 4, None, "%d", value_type="integer")]),
    (
        ["c-printf"],
        "%%%%%s%%",
        [one("c-printf", "@0", 4, 6, None, "%s", value_type="string")],
    ),
    (
        ["php-printf"],
        "%%s of %s",
        [one("php-printf", "@0", 7, 9, None, "%s", value_type="string")],
    ),
    (["perl-printf"], "50%% d", []),
    (["go-format"], "%%v", []),
    (["object-pascal"], "%%s", []),
    (["gcc-internal"], "%%qD", []),
    (["boost"], "%%1%", []),
    # Qt's and KDE's numbered arguments have no "%%" escape: "%%1" is a sign and "%1".
    (["qt-arg"], "%%1", [one("qt-arg", "1", 1, 3, (2, 3), "%1")]),
    (["kde"], "%%1", [one("kde", "1", 1, 3, (2, 3), "%1")]),
    (None, "100%% sure", []),
    (None, "%%d %%1", []),
    (
        None,
        "%s%% of %1",
        [
            one("c-printf", "@0", 0, 2, None, "%s", value_type="string"),
            one("qt-arg", "1", 8, 10, (9, 10), "%1"),
        ],
    ),
]


@pytest.mark.parametrize("prefix", PREFIXES)
@pytest.mark.parametrize(("syntaxes", "text", "expected"), DOUBLE_PERCENT_CASES)
def test_double_percent_is_one_literal_sign(
    syntaxes: list[str] | None, text: str, expected: list[tuple[Any, ...]], prefix: str
) -> None:
    check(text, syntaxes, expected, prefix)


@pytest.mark.parametrize(
    ("flag", "text", "found"),
    [
        ("python-format", "%(p)s%% complete", ["%(p)s"]),
        ("python-format", "100%% sure", []),
        ("c-format", "%d%% done", ["%d"]),
        ("php-format", "%%%s%%", ["%s"]),
    ],
)
def test_double_percent_under_gettext_flags(flag: str, text: str, found: list[str]) -> None:
    assert [o[8] for o in detect(text, None, [flag])] == found


OTHER_CASES = [
    ("shell-parameter", "$HOME/bin", [one("shell-parameter", "HOME", 0, 5, (1, 5), "$HOME")]),
    (
        "shell-parameter",
        "${PATH:-/bin}",
        [one("shell-parameter", "PATH", 0, 13, (2, 6), "${PATH:-/bin}")],
    ),
    ("shell-parameter", "$1 $@ $ ", []),
    ("shell-parameter", "$_x9", [one("shell-parameter", "_x9", 0, 4, (1, 4), "$_x9")]),
    ("ecmascript-template", "${f(x)}", []),
    (
        "swift-interpolation",
        "\\(count) items",
        [one("swift-interpolation", "count", 0, 8, (2, 7), "\\(count)")],
    ),
    (
        "swift-interpolation",
        "\\(a(b))",
        [one("swift-interpolation", "a(b)", 0, 7, (2, 6), "\\(a(b))")],
    ),
    (
        "swift-interpolation",
        "\\( a + b )",
        [one("swift-interpolation", "a + b", 0, 10, (3, 8), "\\( a + b )")],
    ),
    ("swift-interpolation", "\\( ) \\x", []),
    (
        "lisp",
        "~A ~5,2F ~:D ~{",
        [
            one("lisp", "@0", 0, 2, None, "~A", value_type="string"),
            one("lisp", "@1", 3, 8, None, "~5,2F", value_type="float"),
            one("lisp", "@2", 9, 12, None, "~:D", value_type="integer"),
            one("lisp", "@3", 13, 15, None, "~{"),
        ],
    ),
    ("lisp", "~~A", [one("lisp", "@0", 1, 3, None, "~A", value_type="string")]),
    ("lisp", "~% ~", []),
    (
        "scheme",
        "~c ~x",
        [
            one("scheme", "@0", 0, 2, None, "~c", value_type="character"),
            one("scheme", "@1", 3, 5, None, "~x", value_type="integer"),
        ],
    ),
]


@pytest.mark.parametrize("prefix", PREFIXES)
@pytest.mark.parametrize(("syntax", "text", "expected"), OTHER_CASES)
def test_dollar_backslash_and_tilde_grammars(
    syntax: str, text: str, expected: list[tuple[Any, ...]], prefix: str
) -> None:
    check(text, [syntax], expected, prefix)


# One case for each syntax that the tables above do not show on its own.
SYNTAX_CASES = [
    ("cxx-printf", "%zu", [one("cxx-printf", "@0", 0, 3, None, "%zu", value_type="integer")]),
    ("php-printf", "%'*10d", [one("php-printf", "@0", 0, 6, None, "%'*10d", value_type="integer")]),
    ("awk-printf", "%c", [one("awk-printf", "@0", 0, 2, None, "%c", value_type="character")]),
    ("tcl-printf", "%b", [one("tcl-printf", "@0", 0, 2, None, "%b")]),
    ("perl-printf", "%vd", [one("perl-printf", "@0", 0, 2, None, "%v")]),
    ("elisp", "%S", [one("elisp", "@0", 0, 2, None, "%S", value_type="string")]),
    ("java-formatter", "%n", []),
    (
        "qt-arg",
        "%1%2",
        [one("qt-arg", "1", 0, 2, (1, 2), "%1"), one("qt-arg", "2", 2, 4, (3, 4), "%2")],
    ),
    ("qt-arg", "%n", []),
    ("librep", "~s", [one("librep", "@0", 0, 2, None, "~s", value_type="string")]),
    ("perl-brace", "{name}", [one("perl-brace", "name", 0, 6, (1, 5), "{name}")]),
    ("rust-format", "{0:>5}", [one("rust-format", "0", 0, 6, (1, 2), "{0:>5}")]),
    (
        "java-message-format",
        "{1,time}",
        [one("java-message-format", "1", 0, 8, (1, 2), "{1,time}", value_type="time")],
    ),
    ("ecmascript-template", "${a.b}", [one("ecmascript-template", "a.b", 0, 6, (2, 5), "${a.b}")]),
]


@pytest.mark.parametrize("prefix", PREFIXES)
@pytest.mark.parametrize(("syntax", "text", "expected"), SYNTAX_CASES)
def test_one_case_per_remaining_syntax(
    syntax: str, text: str, expected: list[tuple[Any, ...]], prefix: str
) -> None:
    check(text, [syntax], expected, prefix)


@pytest.mark.parametrize(
    ("text", "found"),
    [
        ("see file:///a%20b", []),
        ("50%2F", ["%2F"]),
        ("/docs/a%41", []),
        ("name?x=%41", []),
        ("page#top%41", []),
        ("(\"'</path%41", []),
        ("'http://x/%41", []),
        ("x/y%41", ["%41"]),
        ("x /y%41", []),
        ("%41", ["%41"]),
        ("a\u3000/b%41", []),
    ],
)
def test_url_escapes_are_no_placeholders_in_auto_mode(text: str, found: list[str]) -> None:
    assert [o[8] for o in detect(text)] == found


def test_url_rule_applies_only_in_auto_mode() -> None:
    assert [o[8] for o in detect("/docs/a%41", ["qt-arg"])] == ["%41"]


def test_family_counters_are_per_family() -> None:
    keys = [o[3] for o in detect("%s {} %d {} ${x}")]
    assert keys == ["@0", "@0", "@1", "@1", "x"]


@pytest.mark.parametrize(
    ("syntaxes", "flags", "auto", "text", "found"),
    [
        (["printf", "c_printf", "C-Format"], None, True, "%d {x}", ["%d"]),
        (["  Python_Brace  "], None, True, "%d {x}", ["{x}"]),
        (["python-brace", "c-printf", "python-brace"], None, True, "%d {x}", ["%d", "{x}"]),
        (None, ["c-format, no-python-format"], True, "%d %(x)s", ["%d"]),
        (None, ["no-c-format"], True, "%1 %d", ["%1"]),
        (None, ["c-format", "no-c-format"], True, "%1 %d", ["%1"]),
        (None, ["no-c-format", "c-format"], True, "%1 %d {x}", []),
        (None, ["possible-c-format"], True, "%d {x}", ["%d"]),
        (None, ["pass-c-format"], True, "%d {x}", ["%d"]),
        (None, ["c"], True, "%d {x}", ["%d"]),
        (None, ["c-printf"], True, "%d {x}", ["%d", "{x}"]),
        (None, ["SH-FORMAT\tsh-printf-format"], True, "$HOME %s", ["$HOME", "%s"]),
        (None, ["java-format"], True, "{0} %s", ["{0}"]),
        (None, ["c-format\fx"], True, "%d", ["%d"]),
        (None, None, False, "%d {x} ${y} {{z}}", []),
        ([], None, True, "%d", ["%d"]),
        ((), (), True, "%d", ["%d"]),
        (["c-printf"], None, False, "%d", ["%d"]),
        (["mustache"], None, True, "{{x}} {y}", ["{{x}}"]),
        (["python-brace"], ["no-python-brace-format"], True, "{y} %d", ["%d"]),
        (None, ["no-qt-format"], True, "%1 %d", ["%d"]),
        (None, ["no-mustache"], True, "{{x}}", ["{{x}}"]),
    ],
)
def test_syntax_selection(
    syntaxes: Any, flags: Any, auto: bool, text: str, found: list[str]
) -> None:
    assert [o[8] for o in detect(text, syntaxes, flags, auto)] == found


def test_handlebars_is_reported_by_its_own_name() -> None:
    assert detect("{{name}}", ["handlebars"]) == [
        ("handlebars", "value", "any", "name", 0, 8, 2, 6, "{{name}}")
    ]


@pytest.mark.parametrize(
    ("name", "message"),
    [
        ("perl", "unknown placeholder syntax perl"),
        (" Perl ", "unknown placeholder syntax  Perl "),
        ("", "unknown placeholder syntax "),
        ("   ", "unknown placeholder syntax    "),
        ("rust", "unknown placeholder syntax rust"),
        ("go", "unknown placeholder syntax go"),
        ("c printf", "unknown placeholder syntax c printf"),
        ('é"{', 'unknown placeholder syntax é"{'),
    ],
)
def test_unknown_syntax_names(name: str, message: str) -> None:
    with pytest.raises(ValueError) as raised:
        detect("%d", ["c-printf", name, "also-unknown"], None, True, 0)
    assert str(raised.value) == message


ALL_NAMES = [
    "c-printf",
    "objective-c-printf",
    "cxx-printf",
    "cxx-std-format",
    "python-percent",
    "python-brace",
    "java-message-format",
    "java-formatter",
    "icu-message-format-1",
    "unicode-message-format-2",
    "dotnet-composite",
    "javascript-printf",
    "ecmascript-template",
    "rust-format",
    "go-format",
    "ruby-format",
    "php-printf",
    "shell-printf",
    "awk-printf",
    "lua-printf",
    "object-pascal",
    "modula2-printf",
    "d-format",
    "ocaml-printf",
    "qt-arg",
    "qt-plural",
    "kde",
    "kde-kuit",
    "boost",
    "tcl-printf",
    "perl-printf",
    "perl-brace",
    "scheme",
    "lisp",
    "elisp",
    "librep",
    "smalltalk",
    "fluent",
    "mustache",
    "handlebars",
    "shell-parameter",
    "swift-interpolation",
    "gcc-internal",
    "gfc-internal",
    "ycp",
]

ALIASES = {
    "c": "c-printf",
    "objc-format": "objective-c-printf",
    "objective-c": "objective-c-printf",
    "C++-brace": "cxx-std-format",
    "std_format": "cxx-std-format",
    "python-format": "python-percent",
    "python-brace-format": "python-brace",
    "java-format": "java-message-format",
    "java-printf-format": "java-formatter",
    "ICU": "icu-message-format-1",
    "mf2": "unicode-message-format-2",
    "message-format-2": "unicode-message-format-2",
    "dotnet": "dotnet-composite",
    "csharp-format": "dotnet-composite",
    "javascript-format": "javascript-printf",
    "javascript-template": "ecmascript-template",
    "php-format": "php-printf",
    "sh-printf-format": "shell-printf",
    "awk-format": "awk-printf",
    "lua-format": "lua-printf",
    "object-pascal-format": "object-pascal",
    "modula-2-format": "modula2-printf",
    "ocaml-format": "ocaml-printf",
    "qt-format": "qt-arg",
    "qt-plural-format": "qt-plural",
    "kde-format": "kde",
    "kuit": "kde-kuit",
    "boost-format": "boost",
    "tcl-format": "tcl-printf",
    "perl-format": "perl-printf",
    "perl-brace-format": "perl-brace",
    "scheme-format": "scheme",
    "lisp-format": "lisp",
    "elisp-format": "elisp",
    "librep-format": "librep",
    "smalltalk-format": "smalltalk",
    "shell": "shell-parameter",
    "sh-format": "shell-parameter",
    "swift": "swift-interpolation",
    "gcc-internal-format": "gcc-internal",
    "gfc-internal-format": "gfc-internal",
    "ycp-format": "ycp",
}

# A text that each syntax finds something in, and what it reports.
PROBE = "%1% %d %s ~a $x ${x} \\(x) {{x}} {0} {$x} %1"


@pytest.mark.parametrize(("alias", "canonical"), [*ALIASES.items(), *((n, n) for n in ALL_NAMES)])
def test_every_name_selects_its_syntax(alias: str, canonical: str) -> None:
    assert detect(PROBE, [alias]) == detect(PROBE, [canonical])
    assert {o[0] for o in detect(PROBE, [alias])} <= {canonical}


def test_every_syntax_finds_something_in_the_probe() -> None:
    silent = [name for name in ALL_NAMES if not detect(PROBE, [name])]
    assert silent == []


@pytest.mark.parametrize(
    ("text", "options", "message"),
    [
        ("x" * 11, {"max_input_bytes": 10}, "placeholder input is 11 bytes; limit is 10"),
        ("é" * 6, {"max_input_bytes": 11}, "placeholder input is 12 bytes; limit is 11"),
        ("%s %s %s", {"max_occurrences": 2}, "placeholder occurrence limit 2 exceeded"),
        ("{abcd}", {"max_placeholder_bytes": 4}, "placeholder at byte 0 exceeds the 4-byte limit"),
        ("{abcdef", {"max_placeholder_bytes": 4}, "placeholder at byte 0 exceeds the 4-byte limit"),
        ("é{abcd}", {"max_placeholder_bytes": 4}, "placeholder at byte 2 exceeds the 4-byte limit"),
        (
            "x${abcd}",
            {"max_placeholder_bytes": 3},
            "placeholder at byte 2 exceeds the 3-byte limit",
        ),
        (
            "%123456d",
            {"max_placeholder_bytes": 4},
            "placeholder at byte 0 exceeds the 4-byte limit",
        ),
        (
            "{{abcdef}}",
            {"max_placeholder_bytes": 8},
            "placeholder at byte 0 exceeds the 8-byte limit",
        ),
        (
            "{{a b c d e}}",
            {"max_placeholder_bytes": 8},
            "placeholder at byte 0 exceeds the 8-byte limit",
        ),
        ("{a{b{c{d", {"max_nesting": 3}, "placeholder at byte 0 exceeds the nesting limit 3"),
        ("{'{a{b{c{d", {"max_nesting": 3}, "placeholder at byte 2 exceeds the nesting limit 3"),
    ],
)
def test_limits_and_their_messages(text: str, options: dict[str, int], message: str) -> None:
    with pytest.raises(ValueError) as raised:
        detect(text, **options)
    assert str(raised.value) == message


def test_limits_are_inclusive() -> None:
    assert detect("é" * 5 + "%s", max_input_bytes=12) != []
    assert len(detect("%s %s", max_occurrences=2)) == 2
    assert detect("{abc}", max_placeholder_bytes=5) == [
        ("python-brace", "value", "any", "abc", 0, 5, 1, 4, "{abc}")
    ]
    assert detect("{a{b}}", ["python-brace"], max_nesting=2) == [
        ("python-brace", "value", "any", "b", 2, 5, 3, 4, "{b}")
    ]
    assert detect("{a:{b}}", ["python-brace"], max_nesting=2) == [
        ("python-brace", "value", "any", "a", 0, 7, 1, 2, "{a:{b}}")
    ]


def test_nesting_limit_on_a_balanced_scan() -> None:
    with pytest.raises(ValueError, match="^placeholder at byte 0 exceeds the nesting limit 1$"):
        detect("{a{b}}", ["python-brace"], max_nesting=1)
    with pytest.raises(ValueError, match="^placeholder at byte 1 exceeds the nesting limit 1$"):
        detect("\\(a(b))", ["swift-interpolation"], max_nesting=1)


def test_a_text_past_the_input_limit_fails_even_without_placeholders() -> None:
    with pytest.raises(ValueError, match="^placeholder input is 6 bytes; limit is 5$"):
        detect("abcdef", None, None, False, 5)


def test_the_default_input_limit_counts_bytes() -> None:
    with pytest.raises(
        ValueError, match="^placeholder input is 67108866 bytes; limit is 67108864$"
    ):
        detect("€" * 22369622)
    assert detect("x" * 67108864) == []
