"""The source intake: paths hashed in place, bytes and streams copied into one temporary file
under the size limit and cancellation, and the copy gone on every way out."""

from __future__ import annotations

import hashlib
import io
import tempfile
import threading
from pathlib import Path

import pytest

from vemra.io.atomic import AsyncExportCancelled
from vemra.office import backend
from vemra.office.errors import OfficePackageError
from vemra.office.options import OfficeImportOptions

CONTENT = bytes(range(256)) * 40
DIGEST = "sha256:" + hashlib.sha256(CONTENT).hexdigest()


@pytest.fixture
def temp_dir(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> Path:
    """The system's temporary location, redirected so that what remains there can be seen."""
    directory = tmp_path / "tmp"
    directory.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(directory))
    return directory


class ShortReads(io.RawIOBase):
    """A binary stream that hands out at most `chunk` bytes per read and records the sizes
    asked for; `on_read` runs before each read."""

    def __init__(self, data: bytes, chunk: int, on_read: object = None) -> None:
        self.data = data
        self.position = 0
        self.chunk = chunk
        self.asked: list[int] = []
        self.on_read = on_read

    def readable(self) -> bool:
        return True

    def read(self, size: int = -1) -> bytes:
        if callable(self.on_read):
            self.on_read(self)
        self.asked.append(size)
        piece = self.data[self.position : self.position + min(size, self.chunk)]
        self.position += len(piece)
        return piece


def options(limit: int) -> OfficeImportOptions:
    return OfficeImportOptions(max_compressed_bytes=limit)


@pytest.mark.parametrize("kind", [str, Path])
def test_path_sources_are_hashed_in_place(tmp_path: Path, temp_dir: Path, kind: type) -> None:
    path = tmp_path / "deck.pptx"
    path.write_bytes(CONTENT)
    with backend._materialize_source(kind(path), ".pptx", OfficeImportOptions()) as source:
        assert source.path == Path(path) and source.cleanup is None
        assert source.fingerprint == DIGEST
    assert path.read_bytes() == CONTENT
    assert list(temp_dir.iterdir()) == []


def test_relative_paths_stay_relative(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.chdir(tmp_path)
    Path("a.docx").write_bytes(b"x")
    with backend._materialize_source("a.docx", ".docx", OfficeImportOptions()) as source:
        assert source.path == Path("a.docx")


@pytest.mark.parametrize("chunk", [1, 7, 4096, 1 << 20])
def test_streams_and_bytes_give_one_fingerprint(temp_dir: Path, chunk: int) -> None:
    stream = ShortReads(CONTENT, chunk)
    with backend._materialize_source(stream, ".docx", options(len(CONTENT))) as source:
        assert source.fingerprint == DIGEST
        assert source.path == source.cleanup and source.path.parent == temp_dir
        assert source.path.name.endswith(".docx")
        assert source.path.read_bytes() == CONTENT
    assert set(stream.asked) == {1048576}
    assert not stream.closed
    with backend._materialize_source(CONTENT, ".docx", options(len(CONTENT))) as source:
        assert source.fingerprint == DIGEST and source.path.read_bytes() == CONTENT
    assert list(temp_dir.iterdir()) == []


@pytest.mark.parametrize("content", [b"", io.BytesIO()])
def test_empty_sources(temp_dir: Path, content: object) -> None:
    with backend._materialize_source(content, ".pptx", OfficeImportOptions()) as source:
        assert source.path.stat().st_size == 0
        assert source.fingerprint == "sha256:" + hashlib.sha256(b"").hexdigest()
    assert list(temp_dir.iterdir()) == []


def test_a_stream_is_copied_from_its_position(temp_dir: Path) -> None:
    stream = io.BytesIO(b"skipped" + CONTENT)
    stream.seek(7)
    with backend._materialize_source(stream, ".docx", OfficeImportOptions()) as source:
        assert source.fingerprint == DIGEST
    assert stream.tell() == 7 + len(CONTENT) and not stream.closed


@pytest.mark.parametrize("chunk", [1, 100, 1 << 20])
@pytest.mark.parametrize("make", [bytes, lambda data, chunk: ShortReads(data, chunk)])
def test_one_byte_over_the_limit(temp_dir: Path, chunk: int, make: object) -> None:
    content = make(CONTENT) if make is bytes else make(CONTENT, chunk)  # type: ignore[operator]
    with pytest.raises(OfficePackageError) as raised:
        with backend._materialize_source(content, ".docx", options(len(CONTENT) - 1)):
            pytest.fail("entered")
    assert str(raised.value) == "Office source exceeds max_compressed_bytes"
    assert list(temp_dir.iterdir()) == []


def test_a_path_over_the_limit(tmp_path: Path) -> None:
    path = tmp_path / "big.docx"
    path.write_bytes(CONTENT)
    with pytest.raises(OfficePackageError, match="^Office source exceeds max_compressed_bytes$"):
        with backend._materialize_source(path, ".docx", options(len(CONTENT) - 1)):
            pass
    assert path.exists()


@pytest.mark.parametrize(
    ("source", "error", "message"),
    [
        (bytearray(b"PK"), AttributeError, "'bytearray' object has no attribute 'read'"),
        (memoryview(b"PK"), AttributeError, "'memoryview' object has no attribute 'read'"),
        (io.StringIO("text"), TypeError, "bytes object expected; got str"),
        (3, AttributeError, "'int' object has no attribute 'read'"),
    ],
)
def test_wrong_source_kinds(temp_dir: Path, source: object, error: type, message: str) -> None:
    with pytest.raises(error) as raised:
        with backend._materialize_source(source, ".docx", OfficeImportOptions()):
            pass
    assert str(raised.value) == message
    assert list(temp_dir.iterdir()) == []


def test_cancelled_before_anything(temp_dir: Path) -> None:
    token = threading.Event()
    token.set()
    with pytest.raises(AsyncExportCancelled):
        with backend._materialize_source(CONTENT, ".docx", OfficeImportOptions(), token):
            pass
    assert list(temp_dir.iterdir()) == []


def test_cancelled_between_chunks(temp_dir: Path) -> None:
    token = threading.Event()

    def cancel_on_second_read(stream: ShortReads) -> None:
        if stream.asked:
            token.set()

    stream = ShortReads(CONTENT, 100, on_read=cancel_on_second_read)
    # The token is looked at before each read: the second read sets it, the third never comes.
    with pytest.raises(AsyncExportCancelled):
        with backend._materialize_source(stream, ".docx", OfficeImportOptions(), token):
            pass
    assert len(stream.asked) == 2
    assert list(temp_dir.iterdir()) == []


def test_errors_of_the_block_pass_and_the_copy_goes(temp_dir: Path) -> None:
    with pytest.raises(KeyError):
        with backend._materialize_source(CONTENT, ".docx", OfficeImportOptions()) as source:
            assert source.path.exists()
            raise KeyError("mine")
    assert list(temp_dir.iterdir()) == []
    with backend._materialize_source(CONTENT, ".docx", OfficeImportOptions()) as source:
        source.path.unlink()
    assert list(temp_dir.iterdir()) == []


def test_a_missing_path_fails_with_the_file_error(tmp_path: Path) -> None:
    with pytest.raises(FileNotFoundError):
        with backend._materialize_source(tmp_path / "none.docx", ".docx", OfficeImportOptions()):
            pass


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("suffix", "given", "message"),
    [
        (1, OfficeImportOptions(), "str object expected; got int"),
        (".docx", None, "vemra.office.options.OfficeImportOptions object expected; got None"),
    ],
)
def test_argument_types_are_checked_on_creation(
    temp_dir: Path, suffix: object, given: object, message: str
) -> None:
    with pytest.raises(TypeError) as raised:
        backend._materialize_source(CONTENT, suffix, given)
    assert str(raised.value) == message
    assert list(temp_dir.iterdir()) == []
