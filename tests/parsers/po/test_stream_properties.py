"""Properties of the PO entry stream: what polib writes reads back, and any bytes read cleanly."""

from __future__ import annotations

import tempfile
from pathlib import Path

import polib  # type: ignore[import-untyped]
from hypothesis import given, settings
from hypothesis import strategies as st

from vemra.parsers.po.stream import PoEntryRecord, iter_po_entries

# Any text the file can hold: every character but the surrogates.
TEXT = st.text(st.characters(exclude_categories=("Cs",)), max_size=40)
WORD = st.text(st.sampled_from("abcdefghijklmnopqrstuvwxyz-"), min_size=1, max_size=12)
PATH = st.text(st.sampled_from("abcxyz_./-0123456789"), min_size=1, max_size=16)
LINE_NUMBER = st.one_of(st.just(""), st.integers(0, 99999).map(str))
# polib writes a comment line after "# " or "#. ", and the reader strips it; LF and CR end it.
COMMENT_LINE = TEXT.filter(
    lambda line: "\n" not in line and "\r" not in line and line == line.strip()
)
COMMENT = st.one_of(st.just(""), st.lists(COMMENT_LINE, min_size=1, max_size=3).map("\n".join))


@st.composite
def entries(draw: st.DrawFn) -> polib.POEntry:
    obsolete = draw(st.booleans())
    plural = draw(st.booleans())
    entry = polib.POEntry(
        msgid=draw(TEXT),
        msgctxt=draw(st.one_of(st.none(), TEXT)),
        obsolete=obsolete,
        tcomment=draw(COMMENT),
        flags=draw(st.lists(WORD, max_size=3)),
    )
    if plural:
        entry.msgid_plural = draw(TEXT.filter(bool))
        forms = draw(st.lists(TEXT, max_size=4))
        entry.msgstr_plural = dict(enumerate(forms))
    else:
        entry.msgstr = draw(TEXT)
    if not obsolete:
        entry.comment = draw(COMMENT)
        entry.occurrences = draw(st.lists(st.tuples(PATH, LINE_NUMBER), max_size=3))
        previous = draw(st.one_of(st.none(), st.text(st.sampled_from("ab c"), max_size=8)))
        entry.previous_msgid = previous
    return entry


def expected_record(entry: polib.POEntry) -> PoEntryRecord:
    comment_lines = entry.comment.split("\n") if entry.comment else []
    tcomment_lines = entry.tcomment.split("\n") if entry.tcomment else []
    previous = entry.previous_msgid
    return PoEntryRecord(
        obsolete=1 if entry.obsolete else 0,
        msgctxt=entry.msgctxt,
        msgid=entry.msgid,
        msgid_plural=entry.msgid_plural,
        msgstr=entry.msgstr,
        msgstr_plural=dict(entry.msgstr_plural),
        flags=list(entry.flags),
        comment=entry.comment,
        tcomment=entry.tcomment,
        comment_lines=comment_lines,
        tcomment_lines=tcomment_lines,
        occurrences=list(entry.occurrences),
        previous=[] if previous is None else [f'msgid "{polib.escape(previous)}"'],
    )


@settings(max_examples=300, deadline=None)
@given(st.lists(entries(), max_size=6), st.sampled_from([0, 20, 78]), st.booleans())
def test_entries_written_by_polib_read_back(
    written: list[polib.POEntry], wrapwidth: int, crlf: bool
) -> None:
    text = "\n".join(entry.__unicode__(wrapwidth=wrapwidth) for entry in written)
    if crlf:
        text = text.replace("\n", "\r\n")
    with tempfile.TemporaryDirectory() as directory:
        path = Path(directory) / "written.po"
        path.write_bytes(text.encode("utf-8"))
        records = list(iter_po_entries(path))
    assert len(records) == len(written)
    for entry, got in zip(written, records, strict=True):
        expected = expected_record(entry)
        if wrapwidth:
            # polib re-flows wrapped comment lines and splits previous strings into several
            # lines; the texts, flags and references still come back whole.
            for name in ("comment", "tcomment", "comment_lines", "tcomment_lines", "previous"):
                setattr(expected, name, getattr(got, name))
        assert got == expected
        assert list(got.msgstr_plural) == sorted(entry.msgstr_plural)


FRAGMENTS = [
    b"msgid ",
    b"msgstr ",
    b"msgctxt ",
    b"msgid_plural ",
    b"msgstr[",
    b"]",
    b"0",
    b"12",
    b'"',
    b"\\",
    b"n",
    b"x",
    b"4",
    b"7",
    b"\n",
    b"\r\n",
    b"\r",
    b" ",
    b"\t",
    b"#",
    b"~",
    b",",
    b":",
    b"|",
    b".",
    b"\xc3",
    b"\xa9",
    b"\xff",
    b"\xef\xbb\xbf",
    b"\xe2\x80\xa8",
]


@settings(max_examples=500, deadline=None)
@given(
    st.one_of(
        st.binary(max_size=200), st.lists(st.sampled_from(FRAGMENTS), max_size=60).map(b"".join)
    )
)
def test_any_bytes_give_records_or_a_value_error(data: bytes) -> None:
    with tempfile.TemporaryDirectory() as directory:
        path = Path(directory) / "random.po"
        path.write_bytes(data)
        records: list[PoEntryRecord] = []
        try:
            for record in iter_po_entries(path):
                records.append(record)
        except UnicodeDecodeError as error:
            # The runtime's own decoding error names them in a note.
            assert error.__notes__[0].startswith(f"while reading {path} at line "), str(error)
        except ValueError as error:
            # Every other refusal names the file and the line.
            assert str(error).startswith(f"{path}:"), str(error)
    for record in records:
        assert isinstance(record, PoEntryRecord)
        assert record.obsolete in (0, 1)
