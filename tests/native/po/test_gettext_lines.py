"""Lines, literals and translations as gettext's tools read them, through PoReader at several
batch sizes: a CR alone ends a line, the literals of one line are one text, and a translation
that its entry has no place for is refused at its line."""

from __future__ import annotations

import itertools
from collections.abc import Callable
from pathlib import Path

import pytest

from tests.gettext_check import msgfmt_check

from .support import BATCH_SIZES, read_units, read_until_error

MakeFile = Callable[..., Path]

CATALOGUE = (
    'msgid ""\nmsgstr ""\n"Language: de\\n"\n"Plural-Forms: nplurals=2; plural=(n != 1);\\n"\n\n'
    '# translator\n#. note\n#: a.c:1\nmsgid "a"\nmsgstr "b"\n"c"\n\n\n'
    '#, fuzzy\nmsgid "one"\nmsgid_plural "many"\nmsgstr[0] "eins"\nmsgstr[1] "viele"\n\n'
    '#~ msgid "old"\n#~ msgstr "alt"\n\n'
    'msgid "last"\nmsgstr "x"'
)


def mixed_line_ends(text: str) -> str:
    """`text` with its line ends taking CR, CR LF and LF in turn."""
    ends = itertools.cycle(["\r", "\r\n", "\n"])
    return "".join(line + next(ends) for line in text.split("\n"))


@pytest.mark.parametrize("batch_size", BATCH_SIZES)
@pytest.mark.parametrize(
    "written",
    [
        lambda text: text.replace("\n", "\r"),
        lambda text: text.replace("\n", "\r\n"),
        mixed_line_ends,
    ],
    ids=["cr", "crlf", "mixed"],
)
def test_every_line_end_reads_as_a_line_feed(
    temp_file: MakeFile, written: Callable[[str], str], batch_size: int
) -> None:
    expected = read_units(temp_file(CATALOGUE, "lf.po"))
    assert [(unit_id, data.source, data.target) for unit_id, data in expected] == [
        ("a", "a", "bc"),
        ("one", "one", "eins"),
        ("one[1]", "many", "viele"),
        ("last", "last", "x"),
    ]
    path = temp_file(written(CATALOGUE), "other.po")
    msgfmt_check(path, header=False)
    assert read_units(path, batch_size) == expected


@pytest.mark.parametrize("batch_size", BATCH_SIZES)
def test_a_file_of_cr_line_ends_is_many_entries(temp_file: MakeFile, batch_size: int) -> None:
    entries = "".join(f'msgid "m{number}"\rmsgstr "t{number}"\r\r' for number in range(50))
    units = read_units(temp_file(entries, "messages.po"), batch_size)
    assert [(unit_id, data.target) for unit_id, data in units] == [
        (f"m{number}", f"t{number}") for number in range(50)
    ]


@pytest.mark.parametrize("ending", ["\r", "\r\n", "\n"])
def test_a_fault_is_named_at_its_line_whatever_the_line_ends(
    temp_file: MakeFile, ending: str
) -> None:
    text = 'msgid "a"\nmsgstr "b"\n\n# c\nmsgid "d"\nbad\n'.replace("\n", ending)
    path = temp_file(text, "messages.po")
    assert read_until_error(path) == (["a"], f'{path}:6: unsupported PO syntax: "bad"')


# (line as written, text read)
JOINED = [
    ('"Hallo" "again"', "Halloagain"),
    ('"Hallo""again"', "Halloagain"),
    ('"a" \t "b"\u3000"c"', "abc"),
    ('"say \\"hi\\"" " now"', 'say "hi" now'),
    ('"back\\\\" "slash"', "back\\slash"),
    ('"" "x" ""', "x"),
    ('"\\x41" "42"', "A42"),
]


@pytest.mark.parametrize("batch_size", [1, 256])
@pytest.mark.parametrize(("literals", "text"), JOINED)
def test_literals_on_one_line_are_one_text(
    temp_file: MakeFile, literals: str, text: str, batch_size: int
) -> None:
    # On a keyword line and on a continuation line.
    path = temp_file(f'msgid {literals}\nmsgstr ""\n{literals}\n', "messages.po")
    [(unit_id, data)] = read_units(path, batch_size)
    assert (unit_id, data.source, data.target) == (text, text, text)


# (file after a good entry, line named, message)
REFUSED = [
    ('msgid "say "hi" now"\n', 3, 'invalid PO string literal: "\\"say \\"hi\\" now\\""'),
    ('msgid "a"b"\n', 3, 'invalid PO string literal: "\\"a\\"b\\""'),
    ('msgid "a" x "b"\n', 3, 'invalid PO string literal: "\\"a\\" x \\"b\\""'),
    ('msgid "a" "\n', 3, 'invalid PO string literal: "\\"a\\" \\""'),
    ('msgid "a"\nmsgstr ""\n"b" c\n', 5, 'invalid PO string literal: "\\"b\\" c"'),
    ('msgid "a" "b\\"\n', 3, "PO string ends with an escape prefix"),
    (
        'msgid "a"\nmsgid_plural "as"\nmsgstr "b"\n',
        5,
        "PO entry with msgid_plural has a plain msgstr; its forms need msgstr[N]",
    ),
    (
        '#, fuzzy\nmsgid "a"\nmsgid_plural "as"\nmsgstr ""\n"b"\n\nmsgid "c"\n',
        6,
        "PO entry with msgid_plural has a plain msgstr; its forms need msgstr[N]",
    ),
    (
        '#~ msgid "a"\n#~ msgid_plural "as"\n#~ msgstr "b"\n',
        5,
        "PO entry with msgid_plural has a plain msgstr; its forms need msgstr[N]",
    ),
    ('msgid "a"\nmsgstr[0] "b"\n', 4, "PO msgstr[N] in an entry without msgid_plural"),
    (
        'msgid "a"\nmsgstr[0] ""\nmsgstr[1] "b"\n\nmsgid "c"\n',
        4,
        "PO msgstr[N] in an entry without msgid_plural",
    ),
]


@pytest.mark.parametrize("batch_size", BATCH_SIZES)
@pytest.mark.parametrize(("content", "line", "message"), REFUSED)
def test_refused_at_its_line(
    temp_file: MakeFile, content: str, line: int, message: str, batch_size: int
) -> None:
    path = temp_file('msgid "ok"\n\n' + content, "messages.po")
    assert read_until_error(path, batch_size) == (["ok"], f"{path}:{line}: {message}")


# (file, units as (id, source, target)): an empty translation of the other kind loses nothing.
EMPTY_OTHER_KIND = [
    ('msgid "a"\nmsgid_plural "as"\nmsgstr ""\n', [("a", "a", None)]),
    ('msgid "a"\nmsgstr[0] ""\nmsgstr[1] ""\n', [("a", "a", None)]),
    ('msgid "a"\nmsgid_plural ""\nmsgstr "b"\n', [("a", "a", "b")]),
]


@pytest.mark.parametrize(("content", "units"), EMPTY_OTHER_KIND)
def test_an_empty_translation_of_the_other_kind_reads(
    temp_file: MakeFile, content: str, units: list[tuple[str, str, str | None]]
) -> None:
    read = read_units(temp_file(content, "messages.po"))
    assert [(unit_id, data.source, data.target) for unit_id, data in read] == units
