"""PO files in the charset their header declares: read as the same text by every native road
(GNU msgfmt and polib read the same files alike), refused with the charset named where it
cannot be read, and converted in bounded memory."""

from __future__ import annotations

import json
import subprocess
import sys
from collections.abc import Callable
from pathlib import Path

import polib
import pytest

from tests.gettext_check import msgfmt_check
from vemra import _travex

from .support import BATCH_SIZES, declared_catalogue, read_units

# The declared name, the codec that writes the file, and texts whose bytes matter: Latin-1
# letters, the euro sign, and multibyte characters whose second byte is a backslash
# (表 and ソ in Shift_JIS, 么 and 俞 in Big5, 乗 in GBK), one just before a closing quote.
CASES = [
    ("ISO-8859-1", "latin-1", [("caf\u00e9", "Kaff\u00e9e \u00fcber"), ("\u00c0 bient\u00f4t", "\u00e0 plus")]),
    ("iso-8859-1", "latin-1", [("na\u00efve", "na\u00efv")]),
    ("CP1252", "cp1252", [("price", "\u20ac 5 \u2013 6")]),
    ("ISO-8859-15", "iso-8859-15", [("euro", "\u20ac")]),
    ("KOI8-R", "koi8-r", [("file", "\u0444\u0430\u0439\u043b")]),
    ("Shift_JIS", "shift_jis", [("Table", "\u8868"), ("Software", "\u30bd\u30d5\u30c8 \u4e88\u77e5")]),
    ("BIG5", "big5", [("a", "\u4e48\u4fde"), ("b", "\u4fde")]),
    ("GBK", "gbk", [("x", "\u4e57")]),
    ("EUC-JP", "euc-jp", [("Japan", "\u65e5\u672c")]),
]  # fmt: skip


@pytest.mark.parametrize(("charset", "codec", "entries"), CASES, ids=[c[0] for c in CASES])
def test_a_declared_charset_is_read_as_text(
    temp_file: Callable[..., Path], charset: str, codec: str, entries: list[tuple[str, str]]
) -> None:
    translator = "Jos\u00e9" if codec in {"latin-1", "cp1252", "iso-8859-15"} else "Jo"
    path = temp_file(declared_catalogue(charset, entries, translator).encode(codec), "messages.po")
    msgfmt_check(path)
    # polib reads by the declared charset too; the native reader must agree with it.
    assert [(e.msgid, e.msgstr) for e in polib.pofile(str(path))] == entries
    for batch_size in BATCH_SIZES:
        units = read_units(path, batch_size)
        assert [(uid, unit.source, unit.target) for uid, unit in units] == [
            (i, i, s) for i, s in entries
        ]
    document = _travex.materialize_po(str(path))
    assert [(unit.source, unit.target) for unit in document.data.values()] == entries
    # The header is text of the same charset: its fields are decoded alike.
    fields = json.loads(document.extensions["po_metadata_json"])
    assert fields["Last-Translator"] == f"{translator} <t@example.org>"
    assert fields["Content-Type"] == f"text/plain; charset={charset}"


def test_a_template_utf8_and_ascii_are_read_as_they_are(temp_file: Callable[..., Path]) -> None:
    for charset in ("CHARSET", "UTF-8", "utf8", "ASCII", "US-ASCII"):
        path = temp_file(
            declared_catalogue(charset, [("\u00e9t\u00e9", "summer")]).encode(), "messages.po"
        )
        assert [(u.source, u.target) for _, u in read_units(path)] == [("\u00e9t\u00e9", "summer")]


def header_line(content: bytes, text: bytes) -> int:
    return content.split(b"\n").index(text) + 1


@pytest.mark.parametrize(
    ("charset", "message"),
    [
        ("klingon", "unsupported charset in PO header: klingon"),
        ("UTF-16", "unsupported charset in PO header: UTF-16"),
        ("UTF-32BE", "unsupported charset in PO header: UTF-32BE"),
        ("x-unknown-1", "unsupported charset in PO header: x-unknown-1"),
    ],
)
def test_a_charset_that_cannot_be_read_is_refused_at_its_line(
    temp_file: Callable[..., Path], charset: str, message: str
) -> None:
    content = declared_catalogue(charset, [("a", "b")], "Jo").encode()
    path = temp_file(content, "messages.po")
    line = header_line(content, f'"Content-Type: text/plain; charset={charset}\\n"'.encode())
    for read in (
        lambda: _travex.PoReader(str(path)),
        lambda: _travex.materialize_po(str(path)),
    ):
        with pytest.raises(ValueError) as caught:
            read()
        assert str(caught.value) == f"{path}:{line}: {message}"


def test_bytes_the_charset_does_not_allow_are_refused_at_their_line(
    temp_file: Callable[..., Path],
) -> None:
    content = (
        declared_catalogue("Shift_JIS", [("a", "b")], "Jo").encode() + b'msgid "c"\nmsgstr "\xff"\n'
    )
    path = temp_file(content, "messages.po")
    line = header_line(content, b'msgstr "\xff"')
    units, error = [], ""
    try:
        reader = _travex.PoReader(str(path))
        while batch := reader.read_batch(1):
            units.extend(uid for uid, _ in batch)
    except ValueError as caught:
        error = str(caught)
    assert (units, error) == (
        ["a"],
        f"{path}:{line}: PO input is not valid Shift_JIS: undecodable byte sequence",
    )


MEMORY_CHILD = """
import resource, sys
from vemra import _travex

reader = _travex.PoReader(sys.argv[1])
count = len(reader.read_batch(1))
with open("/proc/self/status") as status:
    size = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize"))
limit = size + int(sys.argv[2]) * 2**20
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
last = None
while batch := reader.read_batch(256):
    count += len(batch)
    last = batch[-1][1].target
print(count, last)
"""


def test_a_large_catalogue_is_converted_in_bounded_memory(tmp_path: Path) -> None:
    # 64 MiB of Latin-1 that grows by half in UTF-8, read with 32 MiB of room.
    entry = 'msgid "m{0}"\nmsgstr "' + "\u00e9\u00fc" * 90 + '{0}"\n\n'
    count = 300_000
    path = tmp_path / "large.po"
    with path.open("w", encoding="latin-1") as out:
        out.write(declared_catalogue("ISO-8859-1", []))
        for i in range(count):
            out.write(entry.format(i))
    assert path.stat().st_size > 56 * 2**20
    result = subprocess.run(
        [sys.executable, "-c", MEMORY_CHILD, str(path), "32"],
        capture_output=True,
        text=True,
        timeout=300,
        check=False,
    )
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout.split() == [str(count), "\u00e9\u00fc" * 90 + str(count - 1)]
