"""Native texts become str of the narrowest width their widest character needs, wherever in the
text that character stands and whatever surrounds it."""

from __future__ import annotations

from pathlib import Path

from vemra.data.structure import Data

from ..conftest import read_all, write_document

# The edges of each str width and of each UTF-8 length.
EDGES = [
    "\x7f",
    "\x80",
    "é",
    "\xff",
    "\u0100",
    "\u07ff",
    "\u0800",
    "\u2013",
    "\ud7ff",
    "\ue000",
    "\uffff",
    "\U00010000",
    "\U0001f600",
    "\U0010ffff",
]


def texts() -> list[str]:
    found: list[str] = []
    for edge in EDGES:
        for before in range(0, 20):
            found.append("a" * before + edge)
            found.append("a" * before + edge + "b" * (before % 5))
            found.append("é" * before + edge + "z")
            # Runs of ASCII of every length between and after wider characters.
            found.append("é" + "a" * before + edge + "b" * before + "ü" + "c" * (19 - before))
        found.append(edge)
        found.append(edge * 3)
    for first in EDGES:
        for second in EDGES:
            found.append(f"x{first}y{second}")
    found.extend(["", "a", "ab", "a" * 16, "a" * 17, "a" * 33])
    return found


def test_texts_read_back_at_their_own_width(tmp_path: Path) -> None:
    written = [(f"u{n}", Data(text, text)) for n, text in enumerate(texts())]
    back = read_all(write_document(tmp_path / "w.vemra", written), 256)
    # A str made at a wider kind than its characters need compares unequal to
    # the same characters at their own width.
    assert back == written
