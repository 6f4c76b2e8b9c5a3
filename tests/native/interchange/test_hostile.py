"""Hostile TMX/XLIFF input: nothing is expanded from a doctype, nothing is fetched, every limit
names itself, and truncated or random input gives an error, never a crash or a hang."""

from __future__ import annotations

import random
from collections.abc import Callable
from pathlib import Path

import pytest

from vemra import _travex

from .support import read_all, tmx, tu

XXE = (
    '<?xml version="1.0"?>\n<!DOCTYPE tmx [<!ENTITY xxe SYSTEM "file:///etc/passwd">'
    '<!ENTITY % remote SYSTEM "http://127.0.0.1:9/evil.dtd"> %remote;]>\n'
)
LAUGHS = (
    '<?xml version="1.0"?>\n<!DOCTYPE tmx [<!ENTITY lol "lol">'
    + "".join(
        f'<!ENTITY lol{i} "{("&lol" + str(i - 1) + ";" if i > 1 else "&lol;") * 10}">'
        for i in range(1, 10)
    )
    + "]>\n"
)


@pytest.mark.parametrize(
    ("prolog", "entity"),
    [(XXE, "xxe"), (LAUGHS, "lol9")],
)
def test_declared_entities_are_never_expanded(
    temp_file: Callable[..., Path], prolog: str, entity: str
) -> None:
    body = tmx(tu("a", ("en", f"x&{entity};y"))).split("\n", 1)[1]
    with pytest.raises(ValueError, match=f"^unresolved XML entity reference: &{entity};$"):
        read_all(temp_file(prolog + body, "doc.xml"), "tmx")


def test_an_external_dtd_is_not_fetched(temp_file: Callable[..., Path]) -> None:
    prolog = '<?xml version="1.0"?>\n<!DOCTYPE tmx SYSTEM "http://127.0.0.1:9/tmx14.dtd">\n'
    body = tmx(tu("a", ("en", "x"))).split("\n", 1)[1]
    assert [r[2] for r in read_all(temp_file(prolog + body, "doc.xml"), "tmx")] == ["x"]


def test_deep_nesting_stops_at_its_limit(temp_file: Callable[..., Path]) -> None:
    body = '<tu><tuv xml:lang="en"><seg>' + "<g>" * 5000 + "</g>" * 5000 + "</seg></tuv></tu>"
    with pytest.raises(
        ValueError,
        match="^invalid XML: XML element nesting exceeds the 1024-level limit at line 2, column ",
    ):
        read_all(temp_file(tmx(body), "doc.xml"), "tmx")


def test_a_complex_unit_at_and_over_its_limit(temp_file: Callable[..., Path]) -> None:
    limit = 67_108_864
    head, tail = '<tu tuid="a" x="1"><tuv xml:lang="en"><seg>', "</seg></tuv></tu>"
    filler = limit - len(head) - len(tail)
    exact = temp_file(tmx(head + "v" * filler + tail), "exact.tmx")
    [record] = read_all(exact, "tmx")
    assert record[7] is not None and len(record[7]) == limit + len(
        "<vemra-fragment></vemra-fragment>"
    )
    del record
    over = temp_file(tmx(head + "v" * (filler + 1) + tail), "over.tmx")
    with pytest.raises(
        ValueError, match="^complex translation unit exceeds the 67108864-byte limit$"
    ):
        read_all(over, "tmx")


def test_many_target_locales_stop_at_their_limit(temp_file: Callable[..., Path]) -> None:
    body = "".join(tu(f"u{i}", ("en", "s"), (f"x-{i}", "t")) for i in range(4097))
    with pytest.raises(ValueError, match="^document names more than 4096 target locales$"):
        read_all(temp_file(tmx(body), "doc.xml"), "tmx")


SAMPLE = tmx(
    tu("a", ("en", "Grüße &amp; <![CDATA[x]]>"), ("de", "✓"))
    + '<tu tuid="b" creationid="c"><note>n</note><tuv xml:lang="en"><seg>a<ph x="1">&lt;p&gt;</ph></seg></tuv></tu>',
    header='<header srclang="en"><prop type="p">v</prop></header>',
)

KNOWN_PREFIXES = (
    "invalid XML: ",
    "XML document",
    "XML declaration",
    "cannot decode",
    "expected TMX XML root",
)


def read_or_error(path: Path) -> str:
    try:
        read_all(path, "tmx", 2)
    except ValueError as error:
        assert str(error).startswith(KNOWN_PREFIXES), str(error)
        return "error"
    return "read"


def test_every_truncation_reads_or_fails_cleanly(temp_file: Callable[..., Path]) -> None:
    data = SAMPLE.encode()
    assert data.endswith(b"</tmx>\n")
    outcomes = {read_or_error(temp_file(data[:n], f"cut{n}.tmx")) for n in range(len(data) - 1)}
    assert outcomes == {"error"}
    assert read_or_error(temp_file(data, "doc.xml")) == "read"


def test_random_damage_reads_or_fails_cleanly(temp_file: Callable[..., Path]) -> None:
    rng = random.Random(6)
    data = bytearray(SAMPLE.encode())
    for i in range(300):
        damaged = bytearray(data)
        for _ in range(rng.randint(1, 4)):
            damaged[rng.randrange(len(damaged))] = rng.randrange(256)
        try:
            _travex.Reader(str(temp_file(bytes(damaged), f"d{i}.tmx")), "tmx").read_batch(16384)
        except ValueError:
            pass
