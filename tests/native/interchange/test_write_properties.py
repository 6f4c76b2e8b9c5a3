"""Generated documents written by the native exports and conversions read back through the
native reader with every text, id, target and status the format can carry."""

from __future__ import annotations

from pathlib import Path
from tempfile import TemporaryDirectory

from hypothesis import given, settings
from hypothesis import strategies as st

from vemra import _travex
from vemra.data.structure import BaseStructure, Data, TranslationStatus

# Characters XML 1.0 permits, markup characters, line breaks and astral ones favoured.
XML_TEXT = st.text(
    alphabet=st.one_of(
        st.sampled_from("<>&\"' \t\r\n;#x"),
        st.characters(
            blacklist_categories=("Cs",),
            blacklist_characters="\ufffe\uffff",
            min_codepoint=0x20,
        ),
    ),
    max_size=40,
)
STATUSES = st.sampled_from(list(TranslationStatus))

UNITS = st.dictionaries(
    keys=XML_TEXT.filter(lambda text: text != ""),
    values=st.tuples(XML_TEXT, st.none() | XML_TEXT, STATUSES),
    max_size=12,
)

# The XLIFF 1.2 state a status is written as, read back as a status.
XLIFF_STATUS_BACK = {
    "new": "new",
    "draft": "new",
    "translated": "translated",
    "reviewed": "reviewed",
    "approved": "approved",
    "rejected": "new",
    "unknown": "unknown",
}


def document(units: dict[str, tuple[str, str | None, TranslationStatus]]) -> BaseStructure:
    data = {
        unit_id: Data(source, target=target, status=status)
        for unit_id, (source, target, status) in units.items()
    }
    return BaseStructure("en", "de", data, ("de",))


def read_records(path: Path, format_name: str, batch_size: int) -> list[tuple[object, ...]]:
    reader = _travex.Reader(str(path), format_name)
    records: list[tuple[object, ...]] = []
    while batch := reader.read_batch(batch_size):
        records.extend(batch)
    reader.close()
    return records


@settings(max_examples=60, deadline=None)
@given(units=UNITS, batch_size=st.sampled_from([1, 3, 256]))
def test_tmx_export_reads_back(
    units: dict[str, tuple[str, str | None, TranslationStatus]], batch_size: int
) -> None:
    with TemporaryDirectory() as directory:
        path = Path(directory) / "out.tmx"
        assert _travex.export_base_interchange(document(units), str(path), "tmx") == len(units)
        records = read_records(path, "tmx", batch_size)
    expected = [
        (unit_id, source, [] if target is None else [("de", target)], str(status))
        for unit_id, (source, target, status) in units.items()
    ]
    assert [(r[1], r[2], r[4], r[5]) for r in records] == expected


@settings(max_examples=60, deadline=None)
@given(units=UNITS, batch_size=st.sampled_from([1, 3, 256]))
def test_xliff_export_reads_back(
    units: dict[str, tuple[str, str | None, TranslationStatus]], batch_size: int
) -> None:
    with TemporaryDirectory() as directory:
        path = Path(directory) / "out.xlf"
        assert _travex.export_base_interchange(document(units), str(path), "xliff") == len(units)
        records = read_records(path, "xliff", batch_size)
    expected = [
        (
            unit_id,
            source,
            [] if target is None else [("de", target)],
            "unknown" if target is None else XLIFF_STATUS_BACK[str(status)],
        )
        for unit_id, (source, target, status) in units.items()
    ]
    assert [(r[1], r[2], r[4], r[5]) for r in records] == expected


@settings(max_examples=40, deadline=None)
@given(units=UNITS)
def test_xliff_to_tmx_and_back_keeps_every_text(
    units: dict[str, tuple[str, str | None, TranslationStatus]],
) -> None:
    with TemporaryDirectory() as directory:
        first = Path(directory) / "first.xlf"
        tmx = Path(directory) / "middle.tmx"
        back = Path(directory) / "back.xlf"
        assert _travex.export_base_interchange(document(units), str(first), "xliff") == len(units)
        # Units of the XLIFF carry no properties, so the TMX units stay plain unless a status
        # property was written; those decline on the way back.
        assert _travex.convert_interchange(str(first), str(tmx), "xliff", "tmx") == len(units)
        statuses = {r[5] for r in read_records(first, "xliff", 256)}
        result = _travex.convert_interchange(
            str(tmx), str(back), "tmx", "xliff", target_language="de"
        )
        if statuses <= {"unknown"}:
            assert result == len(units)
            assert [(r[1], r[2], r[4]) for r in read_records(back, "xliff", 256)] == [
                (r[1], r[2], r[4]) for r in read_records(first, "xliff", 256)
            ]
        else:
            assert result is None
