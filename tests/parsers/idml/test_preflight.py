"""The package preflight, member names, the story test and the bounded story reader."""

from __future__ import annotations

import io
import zipfile
from pathlib import Path
from typing import Any

import pytest

from vemra.parsers.idml.extraction import (
    _BoundedStoryReader,
    _is_story,
    _preflight_package,
    _validate_member_name,
)

GIB = 1 << 30
LINK = 0o120777 << 16


class FakePath:
    def __init__(self, size: int = 1000) -> None:
        self.size = size

    def stat(self) -> Any:
        return type("Stat", (), {"st_size": self.size})()


class FakeArchive:
    def __init__(self, infos: list[zipfile.ZipInfo]) -> None:
        self.infos = infos

    def infolist(self) -> list[zipfile.ZipInfo]:
        return self.infos


def info(
    name: str,
    file_size: int = 10,
    compress_size: int = 10,
    flag_bits: int = 0,
    external_attr: int = 0o100644 << 16,
) -> zipfile.ZipInfo:
    entry = zipfile.ZipInfo("placeholder")
    # Set after construction: the constructor would cut a name at its first NUL.
    entry.filename = name
    entry.file_size = file_size
    entry.compress_size = compress_size
    entry.flag_bits = flag_bits
    entry.external_attr = external_attr
    return entry


def preflight(*infos: zipfile.ZipInfo, size: int = 1000) -> list[str]:
    return [entry.filename for entry in _preflight_package(FakePath(size), FakeArchive([*infos]))]


@pytest.mark.parametrize(
    "name",
    [
        "Stories/",
        "Stories/Story_u1.xml",
        "mimetype",
        "a" * 4096,
        "é" * 2048,
        "ab:c",
        "a/b/c.xml",
        "dir/",
        ":a",
        "..a/b.",
        "a/...",
        "stories/x",
    ],
)
def test_safe_member_names(name: str) -> None:
    _validate_member_name(name)


@pytest.mark.parametrize(
    ("name", "shown"),
    [
        ("", "''"),
        ("/", "'/'"),
        ("Stories//", "'Stories//'"),
        ("/a", "'/a'"),
        ("a//b", "'a//b'"),
        ("./a", "'./a'"),
        ("a/./b", "'a/./b'"),
        ("a/../b", "'a/../b'"),
        ("..", "'..'"),
        ("../a.xml", "'../a.xml'"),
        ("a/..", "'a/..'"),
        ("a\\b", "'a\\\\b'"),
        ("a\x00b", "'a\\x00b'"),
        ("C:a", "'C:a'"),
        ("x:y", "'x:y'"),
        ("a" * 4097, "'" + "a" * 4097 + "'"),
        ("é" * 2049, "'" + "é" * 2049 + "'"),
        ("../it's", '"../it\'s"'),
        ("/a\nb/", "'/a\\nb/'"),
    ],
)
def test_unsafe_member_names(name: str, shown: str) -> None:
    with pytest.raises(ValueError) as caught:
        _validate_member_name(name)
    assert str(caught.value) == "unsafe IDML ZIP entry: " + shown


@pytest.mark.parametrize(
    ("name", "expected"),
    [
        ("Stories/Story_u1.xml", True),
        ("Stories/Story_.xml", True),
        ("Stories/Story_x/y.xml", True),
        ("stories/Story_x.xml", False),
        ("Stories/Story_x.XML", False),
        ("Stories/story_x.xml", False),
        ("Stories/Story_x.xml/", False),
        ("Spreads/Spread_u1.xml", False),
    ],
)
def test_is_story(name: str, expected: bool) -> None:
    assert _is_story(name) is expected


def test_stories_sorted_by_name_whatever_the_archive_order() -> None:
    names = [
        "Stories/Story_u9.xml",
        "Stories/Story_a.xml",
        "designmap.xml",
        "Stories/Story_u10.xml",
        "Stories/Story_A.xml",
        "stories/Story_x.xml",
        "Stories/Story_x.XML",
        "Stories/",
    ]
    assert preflight(*(info(name) for name in names)) == [
        "Stories/Story_A.xml",
        "Stories/Story_a.xml",
        "Stories/Story_u10.xml",
        "Stories/Story_u9.xml",
    ]


def test_every_story_record_is_returned_itself() -> None:
    entry = info("Stories/Story_1.xml")
    assert _preflight_package(FakePath(), FakeArchive([entry])) == (entry,)


def many(count: int) -> list[zipfile.ZipInfo]:
    return [info(f"f{number}", 0, 0) for number in range(count)]


@pytest.mark.parametrize(
    ("infos", "size", "message"),
    [
        ([], 2 * GIB, None),
        ([], 2 * GIB + 1, "IDML package exceeds its compressed size limit"),
        (many(100000), 1000, None),
        (many(100000) + [info("../bad")], 1000, "IDML package has more than 100000 ZIP entries"),
        # Sizes of one member.
        ([info("m", 2 * GIB, 2 * GIB)], 1000, None),
        ([info("m", 2 * GIB + 1, 2 * GIB)], 1000, "IDML ZIP entry exceeds its size limit: m"),
        ([info("Stories/Story_s.xml", 512 << 20, 1 << 20)], 1000, None),
        (
            [info("Stories/Story_s.xml", (512 << 20) + 1, 1 << 20)],
            1000,
            "IDML Story exceeds its decompression limit: Stories/Story_s.xml",
        ),
        (
            [info("Stories/Story_s.xml", 2 * GIB + 1, 4 * GIB)],
            1000,
            "IDML ZIP entry exceeds its size limit: Stories/Story_s.xml",
        ),
        ([info("other.xml", (512 << 20) + 1, 1 << 20)], 1000, None),
        # Running sums, failing at the entry that passes them.
        ([info("a", 10, GIB), info("b", 10, GIB)], 1000, None),
        (
            [info("a", 10, GIB), info("b", 10, GIB), info("c", 0, 1), info("../late")],
            1000,
            "IDML package exceeds its compressed size limit",
        ),
        ([info(f"u{n}", 2 * GIB, 4 << 20) for n in range(4)], 1000, None),
        (
            [info(f"u{n}", 2 * GIB, 4 << 20) for n in range(4)] + [info("u4", 1, 1)],
            1000,
            "IDML package exceeds its decompression limit",
        ),
        # Compression ratio.
        ([info("empty", 0, 0)], 1000, None),
        ([info("one", 1, 0)], 1000, "suspicious compression ratio in IDML ZIP entry: one"),
        ([info("r", 1000000, 1000)], 1000, None),
        ([info("r", 1000000, 999)], 1000, "suspicious compression ratio in IDML ZIP entry: r"),
        # Flags and modes.
        ([info("e", flag_bits=0x1)], 1000, "encrypted IDML ZIP entries are not supported"),
        ([info("e", flag_bits=0x8 | 0x800)], 1000, None),
        (
            [info("Stories/link.xml", external_attr=LINK)],
            1000,
            "symbolic-link IDML ZIP entry is not supported: Stories/link.xml",
        ),
        ([info("d/", external_attr=0o040755 << 16)], 1000, None),
        ([info("a"), info("a")], 1000, "duplicate IDML ZIP entry: a"),
        ([info("../a"), info("../a")], 1000, "unsafe IDML ZIP entry: '../a'"),
        ([info("ok"), info("/abs")], 1000, "unsafe IDML ZIP entry: '/abs'"),
    ],
)
def test_limits(infos: list[zipfile.ZipInfo], size: int, message: str | None) -> None:
    if message is None:
        preflight(*infos, size=size)
        return
    with pytest.raises(ValueError) as caught:
        preflight(*infos, size=size)
    assert str(caught.value) == message


@pytest.mark.parametrize(
    ("entry", "message"),
    [
        # The name test comes first, then duplicates, flags, mode, sizes, sums, ratio.
        (info("../x", 3 * GIB, 0, 0x1, LINK), "unsafe IDML ZIP entry: '../x'"),
        (info("m", 3 * GIB, 0, 0x1, LINK), "encrypted IDML ZIP entries are not supported"),
        (info("m", 3 * GIB, 0, 0, LINK), "symbolic-link IDML ZIP entry is not supported: m"),
        (info("m", 3 * GIB, 3 * GIB), "IDML ZIP entry exceeds its size limit: m"),
        (info("m", 2 * GIB, 3 * GIB), "IDML package exceeds its compressed size limit"),
        (info("m", 2 * GIB, 1), "suspicious compression ratio in IDML ZIP entry: m"),
    ],
)
def test_order_of_the_tests(entry: zipfile.ZipInfo, message: str) -> None:
    with pytest.raises(ValueError) as caught:
        preflight(entry)
    assert str(caught.value) == message


def test_the_file_size_is_tested_on_disk(tmp_path: Path) -> None:
    path = tmp_path / "big.idml"
    with open(path, "wb") as out:
        out.truncate(2 * GIB + 1)
    with pytest.raises(ValueError, match="compressed size limit"):
        _preflight_package(path, FakeArchive([]))
    with pytest.raises(FileNotFoundError):
        _preflight_package(tmp_path / "missing.idml", FakeArchive([]))


class CountingStream:
    def __init__(self, data: bytes) -> None:
        self.data = io.BytesIO(data)
        self.requests: list[int] = []

    def read(self, size: int = -1) -> bytes:
        self.requests.append(size)
        return self.data.read(size)


def read_all(reader: _BoundedStoryReader, size: int) -> list[bytes]:
    chunks = []
    while True:
        chunk = reader.read(size)
        if not chunk:
            return chunks
        chunks.append(chunk)


@pytest.mark.parametrize("size", [1, 5, 4096, -1])
@pytest.mark.parametrize(("limit", "length"), [(10, 10), (10, 0), (0, 0), (4096, 3000)])
def test_bounded_reader_within_its_limit(size: int, limit: int, length: int) -> None:
    data = bytes(range(256)) * 20
    stream = CountingStream(data[:length])
    chunks = read_all(_BoundedStoryReader(stream, limit, "Stories/Story_s.xml"), size)
    assert b"".join(chunks) == data[:length]
    assert all(len(chunk) <= (size if size > 0 else limit + 1) for chunk in chunks)
    assert all(0 <= request <= limit + 1 for request in stream.requests)


@pytest.mark.parametrize("size", [1, 5, 4096, -1])
@pytest.mark.parametrize(("limit", "length"), [(10, 11), (10, 5000), (0, 1), (4095, 100000)])
def test_bounded_reader_past_its_limit(size: int, limit: int, length: int) -> None:
    stream = CountingStream(b"x" * length)
    reader = _BoundedStoryReader(stream, limit, "Stories/Story_s.xml")
    with pytest.raises(ValueError) as caught:
        read_all(reader, size)
    assert str(caught.value) == "IDML Story exceeds its decompression limit: Stories/Story_s.xml"
    assert stream.data.tell() == limit + 1
    # Every later call fails again and reads nothing more.
    with pytest.raises(ValueError):
        reader.read(size)
    assert stream.data.tell() == limit + 1 and stream.requests[-1] == 0


@pytest.mark.parametrize(
    ("length", "size", "outcome"),
    [(10, -1, [10, 0]), (11, -1, "error"), (12, 5, [5, 5, "error"]), (10, 5, [5, 5, 0])],
)
def test_bounded_reader_steps(length: int, size: int, outcome: Any) -> None:
    reader = _BoundedStoryReader(io.BytesIO(b"y" * length), 10, "s")
    steps: list[Any] = []
    for _ in range(len(outcome) if isinstance(outcome, list) else 1):
        try:
            steps.append(len(reader.read(size)))
        except ValueError:
            steps.append("error")
    assert steps == (outcome if isinstance(outcome, list) else [outcome])


def test_bounded_reader_by_keyword() -> None:
    reader = _BoundedStoryReader(stream=io.BytesIO(b"abc"), limit=3, label="s")
    assert reader.read(size=2) == b"ab" and reader.read() == b"c"


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("call", "message"),
    [
        (lambda: _BoundedStoryReader(io.BytesIO(), "1", "s"), "int object expected; got str"),
        (lambda: _BoundedStoryReader(io.BytesIO(), 1, None), "str object expected; got None"),
        (
            lambda: _BoundedStoryReader(io.StringIO("abc"), 9, "s").read(),
            "bytes object expected; got str",
        ),
        (
            lambda: _BoundedStoryReader(io.BytesIO(), 1, "s").read("2"),
            "int object expected; got str",
        ),
        (lambda: _validate_member_name(b"a"), "str object expected; got bytes"),
        (lambda: _is_story(None), "str object expected; got None"),
    ],
)
def test_wrong_types_are_refused(call: Any, message: str) -> None:
    with pytest.raises(TypeError) as caught:
        call()
    assert str(caught.value) == message
