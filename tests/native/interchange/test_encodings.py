"""TMX and XLIFF in UTF-16 and legacy encodings: texts decoded, and complex-unit fragments
handed on as UTF-8 that says so, so that they parse on their own."""

from __future__ import annotations

from collections.abc import Callable
from pathlib import Path

import pytest
from lxml import etree

from vemra import _travex

from .support import read_all, tmx, tu, xfile, xliff

UNIT = '<tu tuid="k"><tuv xml:lang="en"><seg>Grüße <ph x="1">{0}</ph> €</seg></tuv><tuv xml:lang="de"><seg>Straße</seg></tuv></tu>'
DOCUMENT = tmx(UNIT, root='<tmx version="1.4" xmlns:z="urn:z">')


def encoded(document: str, codec: str, label: str) -> bytes:
    return document.replace('encoding="UTF-8"', f'encoding="{label}"').encode(codec)


@pytest.mark.parametrize(
    ("codec", "label"),
    [
        ("utf-16-le", "UTF-16"),
        ("utf-16-be", "UTF-16"),
        ("utf-16", "UTF-16"),
        ("cp1252", "windows-1252"),
        ("iso8859-15", "ISO-8859-15"),
    ],
)
@pytest.mark.parametrize("batch_size", [1, 256])
def test_inline_codes_of_other_encodings(
    temp_file: Callable[..., Path], codec: str, label: str, batch_size: int
) -> None:
    data = encoded(DOCUMENT, codec, label)
    if codec == "utf-16-le":
        data = b"\xff\xfe" + data
    path = temp_file(data, "doc.xml")
    [record] = read_all(path, "tmx", batch_size)
    # A code's content is its own text, not the segment's.
    assert record[:5] == (True, "k", "Grüße  €", None, [("de", "Straße")])
    document = _travex.materialize_interchange(str(path), "tmx")
    assert document is not None
    tags = document.data["k"].tags
    assert tags is not None and tags.source_tag_map["c0"].original_text == "{0}"
    fragment = record[7]
    assert fragment is not None
    assert fragment.startswith(
        b'<?xml version="1.0" encoding="UTF-8"?><vemra-fragment xmlns:z="urn:z"><tu tuid="k">'
    )
    assert fragment.decode("utf-8").endswith(UNIT + "</vemra-fragment>")
    parsed = etree.fromstring(fragment)
    assert "".join(parsed.itertext()).startswith("Grüße {0} €")


def test_utf8_fragments_stay_the_files_bytes(temp_file: Callable[..., Path]) -> None:
    [record] = read_all(temp_file(DOCUMENT, "doc.xml"), "tmx")
    assert record[7] == ('<vemra-fragment xmlns:z="urn:z">' + UNIT + "</vemra-fragment>").encode()


def test_xliff_in_shift_jis(temp_file: Callable[..., Path]) -> None:
    units = '<trans-unit id="1"><source>日本語</source><target>にほんご <g id="1">x</g></target></trans-unit>'
    document = '<?xml version="1.0" encoding="Shift_JIS"?>' + xliff(
        xfile(units, target_language="ja")
    )
    [record] = read_all(temp_file(document.encode("shift_jis"), "doc.xml"), "xliff")
    assert record[:5] == (True, "1", "日本語", None, [("ja", "にほんご x")])
    assert etree.fromstring(record[7]).find(".//{*}source").text == "日本語"


def test_bytes_the_encoding_forbids_fail_where_they_are_read(
    temp_file: Callable[..., Path],
) -> None:
    document = (
        '<?xml version="1.0" encoding="Shift_JIS"?>' + tmx(tu("a", ("en", "ok"))).split("\n", 1)[1]
    )
    data = document.encode("shift_jis").replace(b"ok", b"o\x81")
    with pytest.raises(
        ValueError,
        match="^cannot decode XML text: invalid shift_jis byte sequence at line 1, column ",
    ):
        read_all(temp_file(data, "doc.xml"), "tmx")
