"""`convert.tmx_to_xliff` without a target language: the native document converter writes
byte for byte what the package's XLIFF writer writes of the streamed TMX document, and the
package logger says which of the two wrote a file."""

from __future__ import annotations

from collections.abc import Callable
from pathlib import Path

import pytest

import vemra
from tests.fix_db import LogRecorder
from tests.importers.test_interchange_fidelity import assert_valid_xliff, tmx_text

TempFile = Callable[..., Path]


def tu(attributes: str, inner: str) -> str:
    return f"<tu{attributes}>{inner}</tu>\n"


def tuv(language: str, segment: str) -> str:
    return f'<tuv xml:lang="{language}"><seg>{segment}</seg></tuv>'


CODED = (
    'Click <bpt i="1">&lt;b&gt;</bpt>here<ept i="1">&lt;/b&gt;</ept> now<ph x="2">&lt;br/&gt;'
    '</ph> <it pos="begin">&lt;i&gt;</it>'
)


def languages_body(languages: int, codes: bool, units: int = 12) -> str:
    """`units` units in `languages` target languages, each segment with codes or plain."""
    body = []
    for n in range(units):
        source = f'Datei <bpt i="1">&lt;b&gt;</bpt>{n}<ept i="1">&lt;/b&gt;</ept>' if codes else f"F {n}"
        variants = [tuv("en", source)]
        variants += [tuv(f"l{k:02d}-XX", f"{source} ({k})") for k in range(languages)]
        body.append(tu(f' tuid="u{n}"', "".join(variants)))
    return "".join(body)


STATUSES = ("new", "draft", "translated", "reviewed", "approved", "rejected", "bogus")

BODIES = {
    "1-language": languages_body(1, False),
    "4-languages": languages_body(4, False),
    "16-languages": languages_body(16, False),
    "1-language-codes": languages_body(1, True),
    "4-languages-codes": languages_body(4, True),
    "16-languages-codes": languages_body(16, True),
    "notes-props-contexts": tu(
        ' tuid="a" creationdate="20200101T000000Z" usagecount="3"',
        '<note>Shown</note><prop type="x-context">verb</prop><prop type="client">A &amp; B</prop>'
        + tuv("en", "Open")
        + tuv("de", "Öffnen")
        + tuv("fr", "Ouvrir"),
    )
    + tu(' tuid="b"', "<note>first</note><note>second</note>" + tuv("en", "Close") + tuv("fr", "F"))
    + tu("", tuv("en", "Save") + tuv("it", "Salva")),
    "inline-codes": tu(
        ' tuid="a"',
        tuv("en", CODED)
        + tuv("de", CODED.replace("Click", "Klick").replace("begin", "end"))
        + tuv("fr", "Cliquez %s"),
    )
    + tu(
        ' tuid="b"',
        tuv("en", 'Hello %s, <ph x="1"/>{name} <bpt i="1"/>x<ept i="1"/>')
        + tuv("de", 'Hallo %s, <ph x="1"/>{name}'),
    ),
    "whitespace-and-escapes": tu(
        ' tuid="a"', tuv("en", "Usage:\n") + tuv("de", "Verwendung:\n") + tuv("fr", "a  b")
    )
    + tu(' tuid="b"', tuv("en", "tab\there") + tuv("de", "x&#13;y \"q\" 'a' ]]&gt; &lt;b&gt;"))
    + tu(' tuid="c"', tuv("en", " lead") + tuv("fr", "trail ")),
    "same-language": tu(
        ' tuid="a"', tuv("en", "Invalid credentials.") + tuv("en", "Invalid credentials!")
    )
    + tu(' tuid="b"', tuv("en", "Log in") + tuv("en-GB", "Log in!") + tuv("de", "Anmelden")),
    "locales-met-late": tu(' tuid="a"', tuv("en", "One"))
    + tu(' tuid="b"', tuv("en", "Two") + tuv("de", "Zwei"))
    + tu(' tuid="c"', tuv("en", "Three") + tuv("pt_BR", "Três"))
    + tu(' tuid="d"', tuv("en", "Four") + tuv("fr", "") + tuv("de", "Vier")),
    "first-unit-one-locale": tu(' tuid="a"', tuv("en", "One") + tuv("de", "Eins"))
    + tu(' tuid="b"', tuv("en", "Two") + tuv("fr", "Deux"))
    + tu(' tuid="c"', tuv("en", "Three") + tuv("fr", "Trois") + tuv("de", "Drei")),
    "no-targets": tu(' tuid="a"', tuv("en", "One")) + tu("", tuv("en", "Two")),
    "no-units": "",
    "ids": tu(' tuid="x" datatype="html"', tuv("en", "A") + tuv("de", "a") + tuv("fr", "á"))
    + tu("", tuv("en", "B") + tuv("de", "b"))
    + tu(' tuid=""', tuv("en", "C") + tuv("fr", "c")),
    # Written as read: the file holds the id twice.
    "repeated-id": tu(' tuid="x"', tuv("en", "A") + tuv("de", "a"))
    + tu(' tuid="x"', tuv("en", "B") + tuv("de", "b")),
    "statuses": "".join(
        tu(
            f' tuid="{word}"',
            f'<prop type="x-status">{word}</prop>'
            + tuv("en", word)
            + tuv("de", word.upper())
            + tuv("fr", word),
        )
        for word in STATUSES
    ),
}


# Each body without a target language, and those with units the plain native converter does
# not carry with one chosen.
CONVERSIONS = [(name, None) for name in BODIES] + [
    ("notes-props-contexts", "fr"),
    ("notes-props-contexts", "de"),
    ("inline-codes", "de"),
    ("statuses", "de"),
]


@pytest.mark.parametrize(
    ("name", "target_language"),
    CONVERSIONS,
    ids=[f"{name}-{language}" for name, language in CONVERSIONS],
)
def test_native_document_converter_writes_what_the_package_writer_writes(
    temp_file: TempFile,
    tmp_path: Path,
    vemra_log: LogRecorder,
    name: str,
    target_language: str | None,
) -> None:
    body = BODIES[name]
    source = temp_file(tmx_text(body), "in.tmx")
    native = tmp_path / "native.xlf"
    stats = vemra.convert.tmx_to_xliff(str(source), str(native), target_language=target_language)
    assert vemra_log.lines() == [("DEBUG", f"TMX to xliff: {source}: native document converter")]
    written = tmp_path / "written.xlf"
    vemra.write.xliff(vemra.stream.tmx(str(source), None, target_language), str(written))
    assert native.read_bytes() == written.read_bytes()
    assert stats.units_written == body.count("</tu>")
    if name != "repeated-id":
        assert_valid_xliff(native)


@pytest.mark.parametrize(
    "body",
    [
        # Markup that only the unit's XML walked reads: a note inside a variant.
        tu(' tuid="a"', '<tuv xml:lang="en"><note>n</note><seg>A</seg></tuv>' + tuv("de", "a")),
        tu(' tuid="a"', '<prop type="x-a">a<b/>b</prop>' + tuv("en", "A") + tuv("de", "a")),
    ],
    ids=["note-in-variant", "markup-in-prop"],
)
def test_units_the_native_converters_leave_go_to_the_package_writer(
    temp_file: TempFile, tmp_path: Path, vemra_log: LogRecorder, body: str
) -> None:
    source = temp_file(tmx_text(body), "in.tmx")
    out = tmp_path / "out.xlf"
    vemra.convert.tmx_to_xliff(str(source), str(out))
    [(level, message)] = vemra_log.lines()
    assert level == "DEBUG"
    assert message.startswith(f"TMX to xliff: {source}: package writer (")
    written = tmp_path / "written.xlf"
    vemra.write.xliff(vemra.stream.tmx(str(source)), str(written))
    assert out.read_bytes() == written.read_bytes()


def test_a_chosen_target_language_still_takes_the_plain_native_converter(
    temp_file: TempFile, tmp_path: Path, vemra_log: LogRecorder
) -> None:
    source = temp_file(tmx_text(languages_body(4, False)), "in.tmx")
    vemra.convert.tmx_to_xliff(str(source), str(tmp_path / "out.xlf"), target_language="l01-XX")
    assert vemra_log.lines() == [("DEBUG", f"TMX to xliff: {source}: native converter")]


@pytest.mark.parametrize(
    "text",
    [
        tmx_text(tu(' tuid="a"', tuv("en", "A") + tuv("de", "a")) + "<tu><tuv>"),
        tmx_text(tu(' tuid="a"', tuv("en", "A") + tuv("de", "a") + tuv("fr", "b &bogus; c"))),
        tmx_text(tu(' tuid="a"', tuv("en", "A") + tuv("de", "a")) + "</body>"),
    ],
    ids=["cut-short", "unknown-entity", "mismatched-end"],
)
def test_a_broken_file_fails_as_the_package_writer_fails(
    temp_file: TempFile, tmp_path: Path, text: str
) -> None:
    source = temp_file(text, "in.tmx")
    out = tmp_path / "out.xlf"
    with pytest.raises(Exception) as converted:
        vemra.convert.tmx_to_xliff(str(source), str(out))
    written = tmp_path / "written.xlf"
    with pytest.raises(Exception) as by_writer:
        vemra.write.xliff(vemra.stream.tmx(str(source)), str(written))
    assert (type(converted.value), str(converted.value)) == (
        type(by_writer.value),
        str(by_writer.value),
    )
    assert not out.exists()
    assert list(tmp_path.iterdir()) == [source]
