"""The package's own projecting batch read of a TMX Reader: plain records as projected units,
complex records as read, the ids whose projection failed, and the reader's own ways of ending."""

from __future__ import annotations

from collections.abc import Callable
from pathlib import Path
from typing import Any

import pytest

from vemra import _travex

from ..conftest import BATCH_SIZES
from .support import read_all, tmx, tu, xfile, xliff

PLAIN = [
    tu("a", ("en", "Open {0}"), ("de", "Öffne {0}")),
    tu("b", ("en", "%s files ✓"), ("de", ""), ("fr", "%s fichiers")),
    tu("c", ("en", "%s" * 4097)),  # too many placeholders: left as read
    tu("a", ("en", "again ${name}")),  # the reader gives it an id of its own
    tu("d", ("en", "no placeholder"), ("fr", "aucun")),
]
# Complex with markup in a prop or note, which the reader leaves to the unit's XML.
COMPLEX = [
    tu("k", ("en", "Bold <ph>x</ph> {0}"), extra='<prop type="x-a">v<b/></prop>'),
    tu("m", ("en", "s"), extra="<note>n<!-- c --></note>"),
]
# Complex for its inline codes alone, which the reader reads with the text.
CODED = tu("i", ("en", "Bold <bpt i='1'>[</bpt>{0}<ept i='1'>]</ept>"), ("de", "Fett <ph>x</ph> %s"))


def read_projected(reader: Any, batch_size: int, **options: Any) -> tuple[list[Any], set[str]]:
    items: list[Any] = []
    pending: set[str] = set()
    while True:
        result = _travex._read_interchange_batch_projected(reader, batch_size, **options)
        assert result is not None
        batch, failed = result
        assert len(batch) <= batch_size and (failed is None or failed)
        if not batch:
            return items, pending
        items.extend(batch)
        pending |= failed or set()


@pytest.mark.parametrize("domain", [None, "", "legal"])
@pytest.mark.parametrize("batch_size", BATCH_SIZES)
def test_plain_units_as_materialised_complex_records_as_read(
    temp_file: Callable[..., Path], batch_size: int, domain: str | None
) -> None:
    body = PLAIN[0] + COMPLEX[0] + "".join(PLAIN[1:4]) + COMPLEX[1] + PLAIN[4]
    path = temp_file(tmx(body), "doc.xml")
    reader = _travex.Reader(str(path), "tmx")
    items, pending = read_projected(reader, batch_size, domain=domain)
    assert reader.closed
    records = read_all(path, "tmx")
    # The plain units alone, read whole with the same projection and domain.
    plain = temp_file(tmx("".join(PLAIN)), "plain.xml")
    document, failed = _travex._materialize_interchange_projected(str(plain), "tmx", domain=domain)
    assert pending == failed == {"c"}
    expected = iter(document.data.items())
    for item, record in zip(items, records, strict=True):
        assert item == (record if record[0] else next(expected))
    assert next(expected, None) is None
    assert [item[0] if len(item) == 2 else item[1] for item in items] == [r[1] for r in records]


def test_units_with_inline_codes_as_materialised(temp_file: Callable[..., Path]) -> None:
    path = temp_file(tmx(PLAIN[0] + CODED + COMPLEX[1]), "doc.xml")
    reader = _travex.Reader(str(path), "tmx")
    items, pending = read_projected(reader, 256)
    assert [record[0] for record in read_all(path, "tmx")] == [False, True, True]
    whole = _travex._materialize_interchange_projected(
        str(temp_file(tmx(PLAIN[0] + CODED), "coded.xml")), "tmx"
    )
    assert whole is not None and not pending
    document, _ = whole
    assert items[:2] == list(document.data.items())
    assert items[2][0] is True and items[2][1] == "m"
    codes = document.data["i"]
    assert codes.tags is not None and {"c0", "c1"} <= set(codes.tags.source_tag_map)
    assert codes.targets["de"].tags is not None


def test_projection_switches_and_syntaxes(temp_file: Callable[..., Path]) -> None:
    path = temp_file(tmx(PLAIN[0] + PLAIN[1]), "doc.xml")
    for options in (
        {"runtime_placeholders": False},
        {"inline_placeholders": False},
        {"syntaxes": ("c-printf",)},
        {"syntaxes": []},
    ):
        reader = _travex.Reader(str(path), "tmx")
        items, pending = read_projected(reader, 256, **options)
        whole = _travex._materialize_interchange_projected(
            str(path),
            "tmx",
            runtime_placeholders=options.get("runtime_placeholders", True),
            inline_placeholders=options.get("inline_placeholders", True),
            syntaxes=options.get("syntaxes"),
        )
        assert whole is not None
        assert items == list(whole[0].data.items()) and pending == set(), options


def test_other_readers_are_declined_unread() -> None:
    class StandIn:
        def read_batch(self, batch_size: int = 256) -> list[Any]:
            raise AssertionError("read")

    assert _travex._read_interchange_batch_projected(StandIn(), 256) is None


def test_xliff_units_with_codes_are_made_and_the_other_records_kept(
    temp_file: Callable[..., Path],
) -> None:
    units = (
        '<trans-unit id="1"><source>s {0}</source></trans-unit>'
        '<trans-unit id="2"><source>a <x id="1"/></source><note> n </note></trans-unit>'
        '<trans-unit id="3"><source>b<!-- c --></source><note>n</note></trans-unit>'
    )
    path = temp_file(xliff(xfile(units, original="f", target_language="de")), "x.xml")
    reader = _travex.Reader(str(path), "xliff")
    batch, pending = _travex._read_interchange_batch_projected(reader, 256, None, False, False)
    assert [len(item) for item in batch] == [8, 2, 8] and pending is None
    assert [batch[0][:2], batch[2][:2]] == [(False, "1"), (True, "3")]
    unit_id, data = batch[1]
    assert (unit_id, data.source, list(data.tags.source_tag_map)) == ("2", "a ", ["c0"])
    assert [(comment.context, comment.extensions) for comment in data.comments] == [
        ("n", {"po_comment_kind": "extracted"})
    ]


@pytest.mark.parametrize("size", [0, 16385, -1, 2**70])
def test_batch_size_outside_its_range(temp_file: Callable[..., Path], size: int) -> None:
    reader = _travex.Reader(str(temp_file(tmx(PLAIN[0]), "doc.xml")), "tmx")
    with pytest.raises(ValueError, match="^batch_size must be between 1 and 16384$"):
        _travex._read_interchange_batch_projected(reader, size)
    assert [item[0] for item in read_projected(reader, 16384)[0]] == ["a"]


def test_an_error_after_some_units_is_deferred(temp_file: Callable[..., Path]) -> None:
    body = PLAIN[0] + COMPLEX[0] + tu("z", ("en", "&nbsp;"))
    reader = _travex.Reader(str(temp_file(tmx(body), "doc.xml")), "tmx")
    batch, pending = _travex._read_interchange_batch_projected(reader, 256)
    assert [item[0] if len(item) == 2 else item[1] for item in batch] == ["a", "k"]
    assert pending is None and reader.closed
    with pytest.raises(ValueError, match="^unresolved XML entity reference: &nbsp;\n"):
        _travex._read_interchange_batch_projected(reader, 256)
    with pytest.raises(RuntimeError, match="^native interchange reader is closed$"):
        _travex._read_interchange_batch_projected(reader, 256)
