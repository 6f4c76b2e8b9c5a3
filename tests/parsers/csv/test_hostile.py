"""Hostile and broken CSV input: bounded memory, no silent loss, and errors that name the file
and the row, through the public importers."""

from __future__ import annotations

import csv
import io
import re
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

from vemra.data.structure import TranslationStatus as S
from vemra.importers import import_csv, import_csv_targets, stream_csv
from vemra.parsers.csv import extraction

FIELD_LIMIT = 131072
RECORD_LIMIT = 16 * FIELD_LIMIT
RAW = {"runtime_placeholders": False, "inline_placeholders": False}

# A child interpreter imports the file with its address space capped a little above what it
# uses once everything is imported: whatever grows with the input runs out of room.
CAPPED_CHILD = textwrap.dedent(
    """
    import resource, sys
    from vemra.importers import import_csv

    with open("/proc/self/status") as status:
        size = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize"))
    limit = size + int(sys.argv[2]) * 2**20
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    try:
        document = import_csv(sys.argv[1], progress=False)
    except BaseException as error:
        print(type(error).__name__ + "|" + str(error))
    else:
        print("read|" + str(len(document.data)))
    """
)


def capped_import(path: Path, room_mib: int) -> str:
    result = subprocess.run(
        [sys.executable, "-c", CAPPED_CHILD, str(path), str(room_mib)],
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert result.returncode == 0, result.stderr
    return result.stdout.strip()


def one_long_line(path: Path) -> None:
    # 1 GiB in one line, made sparse: the bytes after the prefix read as NUL characters.
    with open(path, "wb") as out:
        out.write(b"id,source\nu1,")
        out.truncate(2**30)


def many_fields(path: Path) -> None:
    path.write_bytes(b"id,source\nu1," + b"a," * (12 * 2**20) + b"\n")


def a_quoted_field_of_many_lines(path: Path) -> None:
    path.write_bytes(b'id,source\nu1,"' + b"x\n" * (8 * 2**20) + b'"\n')


@pytest.mark.parametrize(
    ("make", "message"),
    [
        (one_long_line, f"field larger than field limit ({FIELD_LIMIT})"),
        (many_fields, f"record larger than record limit ({RECORD_LIMIT} characters)"),
        (a_quoted_field_of_many_lines, f"field larger than field limit ({FIELD_LIMIT})"),
    ],
    ids=["one-gib-line", "many-fields", "quoted-lines"],
)
def test_memory_is_bounded_by_the_limits(make: object, message: str, tmp_path: Path) -> None:
    path = tmp_path / "hostile.csv"
    make(path)  # type: ignore[operator]
    assert capped_import(path, 64) == f"Error|{path}:2: {message}"


@pytest.mark.parametrize("read_size", [1, 3, 64, 65536])
@pytest.mark.parametrize(
    ("content", "read_ids", "row", "line"),
    [
        ('id,source\nu0,ok\nu1,"abc\nu2,x\n', ["u0"], 3, 3),
        # A record of two lines before it: rows and lines part.
        ('id,source\r\nu0,"a\r\nb"\r\nu1,x,"open\r\n', ["u0"], 3, 4),
        ('id,source\nu0,"', [], 2, 2),
        ('"id,source\n', [], 1, 1),
    ],
)
def test_a_quote_never_closed_is_an_error(
    content: str,
    read_ids: list[str],
    row: int,
    line: int,
    read_size: int,
    tmp_path: Path,
    monkeypatch: pytest.MonkeyPatch,
) -> None:
    monkeypatch.setattr(extraction, "_READ_CHUNK_BYTES", read_size)
    path = tmp_path / "open.csv"
    path.write_text(content, encoding="utf-8")
    seen: list[str] = []
    with pytest.raises(csv.Error) as info:
        for unit_id, _ in stream_csv(str(path), **RAW).items:
            seen.append(unit_id)
    assert str(info.value) == (
        f"{path}:{row}: unexpected end of data: a quoted field of the record that starts on"
        f" line {line} is not closed"
    )
    assert seen == read_ids
    with pytest.raises(csv.Error, match="unexpected end of data"):
        import_csv(str(path), progress=False)


@pytest.mark.parametrize("content", ['id,source\nu0,"closed"', 'id,source\nu0,"a\n""b"""\n'])
def test_a_closed_quote_at_the_end_reads(content: str, tmp_path: Path) -> None:
    path = tmp_path / "closed.csv"
    path.write_text(content, encoding="utf-8")
    assert [data.source for data in import_csv(str(path), progress=False).data.values()] == [
        csv_cell(content)
    ]


def csv_cell(content: str) -> str:
    return list(csv.reader(io.StringIO(content, newline="")))[1][1]


@pytest.mark.parametrize(
    ("content", "row"),
    [
        # Latin-1 text, after rows that decode.
        ("id,source\nu0,Gruss\nu1,Grüße\n".encode("latin-1"), 3),
        ('id,source\nu0,"two\nlines"\nu1,caf\xe9\n'.encode("latin-1"), 3),
        # A workbook given to the CSV importer.
        (b"PK\x03\x04\x14\x00\x06\x00\x08\x00\x00\x00!\x00\xb5U0#\xf4\x00\x00\x00L\x02", 1),
    ],
    ids=["latin-1", "latin-1-after-a-quoted-line-break", "xlsx"],
)
@pytest.mark.parametrize("entry", ["import", "stream", "targets"])
def test_undecodable_bytes_name_the_file_and_the_row(
    content: bytes, row: int, entry: str, tmp_path: Path
) -> None:
    path = tmp_path / "table.csv"
    path.write_bytes(content)
    with pytest.raises(UnicodeDecodeError) as info:
        if entry == "import":
            import_csv(str(path), progress=False)
        elif entry == "stream":
            list(stream_csv(str(path)).items)
        else:
            import_csv_targets(str(path), progress=False)
    assert str(info.value).startswith("'utf-8' codec can't decode byte 0x")
    (note,) = info.value.__notes__
    assert note.startswith(f"while reading {path} at row {row}, line ")


# A small table shaped like a real one: a header, quoted fields holding commas, quotes and line
# breaks (LF and CR LF), multi-byte text, an empty cell and CR LF record ends.
TABLE = (
    "id,source,target,status\r\n"
    'u1,"Hello, world","Hallo, Welt",translated\r\n'
    'u2,"Line one\nline two","Zeile eins\r\nZeile zwei",reviewed\r\n'
    'u3,Grüße 東京 😀,"Straße ""quoted""",\r\n'
    "u4,plain,,new\r\n"
).encode()
HEADER = ["id", "source", "target", "status"]
STATUS = {"translated": S.TRANSLATED, "reviewed": S.REVIEWED, "new": S.NEW}


def test_every_truncation_reads_or_fails_with_the_file_named(tmp_path: Path) -> None:
    path = tmp_path / "cut.csv"
    outcomes: set[str] = set()
    for size in range(len(TABLE) + 1):
        prefix = TABLE[:size]
        path.write_bytes(prefix)
        try:
            text = prefix.decode("utf-8")
        except UnicodeDecodeError:
            with pytest.raises(UnicodeDecodeError, match="^'utf-8' codec") as info:
                import_csv(str(path), progress=False, **RAW)
            (note,) = info.value.__notes__
            assert re.fullmatch(f"while reading {re.escape(str(path))} at row \\d+, line \\d+", note)
            outcomes.add("undecodable")
            continue
        try:
            records = list(csv.reader(io.StringIO(text, newline=""), strict=True))
        except csv.Error:
            with pytest.raises(csv.Error, match="^" + str(path) + r":\d+: unexpected end of data"):
                import_csv(str(path), progress=False, **RAW)
            outcomes.add("open quote")
            continue
        document = import_csv(str(path), progress=False, **RAW)
        outcomes.add("read")
        if not records or records[0] != HEADER:
            continue
        expected = {}
        for index, record in enumerate(records[1:]):
            cells = record + [""] * (4 - len(record))
            expected[cells[0] or f"csv:{index}"] = (
                cells[1],
                cells[2] or None,
                STATUS.get(cells[3], S.UNKNOWN),
            )
        assert {
            unit_id: (unit.source, unit.target, unit.status)
            for unit_id, unit in document.data.items()
        } == expected, size
    assert outcomes == {"undecodable", "open quote", "read"}
