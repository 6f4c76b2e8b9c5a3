"""Hostile XLIFF: entity tricks, huge and deep units, truncated and damaged files. Each gives
the reader's own error or the parser's, after the units before it, in bounded memory."""

from __future__ import annotations

import subprocess
import sys
import textwrap
from pathlib import Path
from typing import Any
from xml.etree.ElementTree import ParseError

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st
from lxml import etree

from vemra.parsers.xliff.extraction import XliffExtractor

from .xliff_files import RAW, X12, mixed_unit, xliff_12

LIMIT = 67_108_864
HEAD = (
    '<?xml version="1.0" encoding="UTF-8"?>\n'
    f'<xliff version="1.2" xmlns="{X12}"><file original="f" source-language="en" '
    'target-language="de"><body>\n'
)
TAIL = "\n</body></file></xliff>\n"


def read_until_failure(path: Path) -> tuple[list[str], BaseException | None]:
    seen: list[str] = []
    try:
        for unit_id, _ in XliffExtractor(str(path)).extract(**RAW):
            seen.append(unit_id)
    except Exception as error:  # noqa: BLE001 - the tests look at what it was
        return seen, error
    return seen, None


# A child interpreter reads the file with its address space capped a little above what it
# uses once everything is imported: whatever grows with the input runs out of room.
CAPPED_CHILD = textwrap.dedent(
    """
    import resource, sys
    from vemra.parsers.xliff.extraction import XliffExtractor
    import lxml.etree, xml.etree.ElementTree

    with open("/proc/self/status") as status:
        size = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize"))
    limit = size + int(sys.argv[2]) * 2**20
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    reader = XliffExtractor(sys.argv[1])
    try:
        units = sum(1 for _ in reader.extract(runtime_placeholders=False, inline_placeholders=False))
    except BaseException as error:
        # The message after the file and position that a header scan error starts with.
        message = str(error).removeprefix(sys.argv[1] + ":").lstrip("0123456789:").lstrip()
        print("error", type(error).__name__, message.split(":")[0])
    else:
        print("read", units, reader.extensions.get("po_header_flags"))
    """
)


def capped_read(path: Path, room_mib: int) -> str:
    result = subprocess.run(
        [sys.executable, "-c", CAPPED_CHILD, str(path), str(room_mib)],
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert result.returncode == 0, result.stderr
    return result.stdout.strip()


def billion_laughs(use: str) -> str:
    entities = '<!ENTITY lol "lol">' + "".join(
        f'<!ENTITY lol{level} "' + (f"&lol{level - 1};" if level > 1 else "&lol;") * 10 + '">'
        for level in range(1, 10)
    )
    return (
        '<?xml version="1.0"?>\n'
        f"<!DOCTYPE xliff [{entities}{use}]>\n"
        f'<xliff version="1.2" xmlns="{X12}"><file original="f" source-language="en">'
        '<header><prop prop-type="x-po-header-flags">{text}</prop></header><body>'
        '<trans-unit id="1"><source>s</source></trans-unit></body></file></xliff>'
    )


@pytest.mark.parametrize(
    ("dtd_use", "text", "outcome"),
    [
        # The native reader expands no entity: a reference in the document fails its opening.
        ("", "&lol9;", "error ValueError unresolved XML entity reference"),
        # The header scan refuses the expansion of a defaulted attribute.
        (
            '<!ATTLIST file bomb CDATA "&lol9;">',
            "flags",
            "error ParseError limit on input amplification factor (from DTD and entities) breached",
        ),
        # Declared and never used: nothing to expand.
        ("", "flags", "read 1 flags"),
    ],
)
def test_billion_laughs(tmp_path: Path, dtd_use: str, text: str, outcome: str) -> None:
    path = tmp_path / "laughs.xlf"
    path.write_text(billion_laughs(dtd_use).replace("{text}", text), encoding="utf-8")
    assert capped_read(path, 64) == outcome


def filler_document(before_header: int, header: bool, encoding: str) -> bytes:
    """Many elements between the root and the header (or the first unit, without a header)."""
    filler = "<group/>" * before_header
    header_text = (
        '<header><prop prop-type="x-po-header-flags">late</prop></header>' if header else ""
    )
    text = (
        f'<?xml version="1.0" encoding="{encoding}"?>\n'
        f'<xliff version="1.2" xmlns="{X12}"><file original="f" source-language="en">'
        f'<body><group>{filler}</group></body></file><file original="g">{header_text}<body>'
        '<trans-unit id="1"><source>日本</source></trans-unit></body></file></xliff>'
    )
    return text.encode(encoding)


@pytest.mark.parametrize(
    ("header", "encoding"), [(True, "UTF-8"), (False, "UTF-8"), (True, "Shift_JIS")]
)
def test_header_scan_holds_no_tree_of_what_it_passes(
    tmp_path: Path, header: bool, encoding: str
) -> None:
    path = tmp_path / "late.xlf"
    path.write_bytes(filler_document(1_500_000, header, encoding))
    # Kept whole, the million and a half elements passed would need some hundreds of MiB.
    assert capped_read(path, 96) == ("read 1 late" if header else "read 1 None")


def write_big_unit(path: Path, size: int) -> None:
    """A file whose second unit is complex (it has a note) and exactly `size` bytes long."""
    start = '<trans-unit id="big"><source>'
    end = "</source><note>n</note></trans-unit>"
    text_size = size - len(start) - len(end)
    with path.open("w", encoding="ascii") as out:
        out.write(HEAD + '<trans-unit id="before"><source>first</source></trans-unit>\n' + start)
        chunk = "a" * 1_048_576
        for _ in range(text_size // len(chunk)):
            out.write(chunk)
        out.write("a" * (text_size % len(chunk)))
        out.write(end + '\n<trans-unit id="after"><source>last</source></trans-unit>' + TAIL)


@pytest.mark.parametrize(
    ("size", "error", "message"),
    [
        # The largest unit the native reader hands over reaches lxml, whose text limit refuses it.
        (LIMIT, etree.XMLSyntaxError, "Resource limit exceeded: Text node too long"),
        (LIMIT + 1, ValueError, "complex translation unit exceeds the 67108864-byte limit"),
    ],
)
def test_a_64_mib_complex_unit(
    tmp_path: Path, size: int, error: type[Exception], message: str
) -> None:
    path = tmp_path / "big.xlf"
    write_big_unit(path, size)
    seen, failure = read_until_failure(path)
    assert seen == ["before"]
    assert isinstance(failure, error)
    assert str(failure).startswith(message)


@pytest.mark.parametrize(
    ("depth", "error", "message"),
    [
        # Deeper than lxml parses by default, within what the native reader passes on.
        (300, etree.XMLSyntaxError, "Excessive depth in document: 256"),
        (100_000, ValueError, "invalid XML: XML element nesting exceeds the 1024-level limit"),
    ],
)
def test_deep_inline_nesting(
    tmp_path: Path, depth: int, error: type[Exception], message: str
) -> None:
    body = '<g id="1">' * depth + "x" + "</g>" * depth
    path = tmp_path / "deep.xlf"
    path.write_text(
        HEAD
        + '<trans-unit id="before"><source>first</source></trans-unit>\n'
        + f'<trans-unit id="deep"><source>{body}</source></trans-unit>'
        + TAIL,
        encoding="utf-8",
    )
    seen, failure = read_until_failure(path)
    assert seen == ["before"]
    assert isinstance(failure, error)
    assert str(failure).startswith(message)


DOCUMENT = xliff_12("\n".join(mixed_unit(n) for n in range(12)))


ENDED = "XML document ended inside a translation unit"


@pytest.mark.parametrize(
    ("cut_after", "message"),
    [
        ('<trans-unit id="u5">', ENDED),
        ("<source>Source 6", ENDED),
        ('<target state="translated">Ziel 9', ENDED),
        ("<note>Note 9</note>", ENDED),
        # Inside a tag the tokenizer stops first.
        (
            '<trans-unit id="u1',
            "invalid XML: unexpected end of file inside a tag at line 5, column 1",
        ),
    ],
)
def test_a_truncated_file_fails_after_the_units_before_the_cut(
    tmp_path: Path, cut_after: str, message: str
) -> None:
    cut = DOCUMENT.index(cut_after) + len(cut_after)
    path = tmp_path / "truncated.xlf"
    path.write_text(DOCUMENT[:cut], encoding="utf-8")
    seen, failure = read_until_failure(path)
    complete = DOCUMENT[:cut].count("</trans-unit>")
    assert seen == [f"u{n}" for n in range(complete)]
    assert isinstance(failure, ValueError)
    assert str(failure) == message


# Damaged files: random bytes changed, dropped or inserted anywhere give units, or an error of
# one of the documented kinds; never a crash.
DOCUMENT_BYTES = xliff_12(
    "\n".join(mixed_unit(n) for n in range(6))
    + '<group id="p" restype="x-gettext-plurals"><trans-unit id="p[0]"><source>one</source>'
    '<note>n</note></trans-unit><trans-unit id="p[1]"><source>many</source></trans-unit></group>'
).encode("utf-8")
CLEAN_ERRORS = (ValueError, OSError, etree.XMLSyntaxError, ParseError, UnicodeError, LookupError)


@st.composite
def damaged(draw: Any) -> bytes:
    data = bytearray(DOCUMENT_BYTES)
    for _ in range(draw(st.integers(1, 4))):
        position = draw(st.integers(0, len(data) - 1))
        action = draw(st.sampled_from(["replace", "delete", "insert"]))
        byte = draw(
            st.sampled_from([0x00, 0x26, 0x3C, 0x3E, 0x22, 0x80, 0xC3, 0xFF, 0x5B, 0x5D, 0x2D])
        )
        if action == "replace":
            data[position] = byte
        elif action == "delete":
            del data[position]
        else:
            data.insert(position, byte)
    return bytes(data)


@settings(
    max_examples=150, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture]
)
@given(damaged())
def test_damaged_files_fail_cleanly(tmp_path: Path, data: bytes) -> None:
    path = tmp_path / "damaged.xlf"
    path.write_bytes(data)
    seen, failure = read_until_failure(path)
    assert failure is None or isinstance(failure, CLEAN_ERRORS), repr(failure)
    assert len(seen) <= 8


@pytest.mark.parametrize(
    "markup",
    [
        b'<g id="g0" c\xc3type="bold">bold</g>',
        b'<x id="x0" e\xffquiv-text="z"/>',
        b'<\x80x id="x0"/>',
        b'<g\xc3 id="g0">bold</g\xc3>',
    ],
    ids=["container-attribute", "atomic-attribute", "element", "container"],
)
def test_an_inline_name_not_in_utf8_fails_cleanly(tmp_path: Path, markup: bytes) -> None:
    unit = b'<trans-unit id="u0"><source>Source ' + markup + b"</source><note>n</note></trans-unit>"
    path = tmp_path / "bad-name.xlf"
    path.write_bytes(HEAD.encode() + unit + TAIL.encode())
    seen, failure = read_until_failure(path)
    assert seen == [] and isinstance(failure, CLEAN_ERRORS), repr(failure)
