"""Argument binding and conversion of the module surface."""

from __future__ import annotations

import pathlib
import re
from pathlib import Path
from typing import Any

import pytest

from vemra import _travex
from vemra.data.structure import Data

from ..conftest import header_kwargs, write_document


@pytest.fixture
def reader(tmp_path: Path):
    path = write_document(tmp_path / "r.vemra", [(f"u{i}", Data(f"s{i}")) for i in range(300)])
    r = _travex.VemraReader(str(path))
    yield r
    r.close()


@pytest.mark.parametrize(
    ("call", "error", "message"),
    [
        (
            lambda p: _travex.VemraReader(pathlib.Path(p)),
            TypeError,
            "argument 'path': 'PosixPath' object is not an instance of 'str'",
        ),
        (
            lambda p: _travex.VemraReader(p.encode()),
            TypeError,
            "argument 'path': 'bytes' object is not an instance of 'str'",
        ),
        (
            lambda p: _travex.VemraReader(None),
            TypeError,
            "argument 'path': 'None' is not an instance of 'str'",
        ),
        (
            lambda p: _travex.VemraReader(),
            TypeError,
            "VemraReader() missing 1 required positional argument: 'path'",
        ),
        (
            lambda p: _travex.VemraReader(p, p),
            TypeError,
            "VemraReader() takes 1 positional argument but 2 were given",
        ),
        (
            lambda p: _travex.VemraReader(p, mode="x"),
            TypeError,
            "VemraReader() got an unexpected keyword argument 'mode'",
        ),
        (
            lambda p: _travex.VemraReader(p, path=p),
            TypeError,
            "VemraReader() got multiple values for argument 'path'",
        ),
    ],
)
def test_reader_constructor_arguments(tmp_path: Path, call: Any, error: type, message: str) -> None:
    path = str(write_document(tmp_path / "c.vemra", []))
    with pytest.raises(error) as info:
        call(path)
    assert str(info.value) == message


def test_reader_accepts_path_by_keyword_and_str_subclass(tmp_path: Path) -> None:
    class Text(str):
        pass

    path = write_document(tmp_path / "k.vemra", [("a", Data("x"))])
    for reader in (_travex.VemraReader(path=str(path)), _travex.VemraReader(Text(str(path)))):
        assert [uid for uid, _ in reader.read_batch()] == ["a"]
        reader.close()


@pytest.mark.parametrize(
    ("method", "kwargs", "error", "message"),
    [
        ("read_batch", {"batch_size": -1}, OverflowError, "argument 'batch_size': "),
        ("read_batch", {"batch_size": 2**64}, OverflowError, "argument 'batch_size': "),
        ("read_batch", {"batch_size": "3"}, TypeError, "argument 'batch_size': "),
        ("read_batch", {"batch_size": 2.0}, TypeError, "argument 'batch_size': "),
        (
            "read_batch",
            {"size": 2},
            TypeError,
            "read_batch() got an unexpected keyword argument 'size'",
        ),
        (
            "read_target_batch",
            {},
            TypeError,
            "read_target_batch() missing 1 required positional argument: 'locale'",
        ),
        (
            "read_target_batch",
            {"locale": b"de"},
            TypeError,
            "argument 'locale': 'bytes' object is not an instance of 'str'",
        ),
        (
            "read_target_batch",
            {"locale": "de", "legacy_locale": 1},
            TypeError,
            "argument 'legacy_locale': 'int' object is not an instance of 'str'",
        ),
        (
            "read_target_batch",
            {"locale": "de", "include_missing": 1},
            TypeError,
            "argument 'include_missing': 'int' object is not an instance of 'bool'",
        ),
        (
            "read_target_batch",
            {"locale": "de", "include_missing": None},
            TypeError,
            "argument 'include_missing': 'None' is not an instance of 'bool'",
        ),
        (
            "read_target_batch",
            {"locale": "de", "batch_size": -5},
            OverflowError,
            "argument 'batch_size': ",
        ),
    ],
)
def test_batch_method_argument_errors(
    reader: Any, method: str, kwargs: dict[str, Any], error: type, message: str
) -> None:
    with pytest.raises(error) as info:
        getattr(reader, method)(**kwargs)
    assert type(info.value) is error
    if message.endswith(": "):
        assert str(info.value).startswith(message)
        assert len(str(info.value)) > len(message)
    else:
        assert str(info.value) == message
    # Argument errors leave the reader as it was.
    assert len(reader.read_batch(3)) == 3


def test_arguments_are_converted_in_declaration_order(reader: Any) -> None:
    with pytest.raises(TypeError, match=re.escape("argument 'locale'")):
        reader.read_target_batch(1, legacy_locale=2, include_missing=3, batch_size="x")
    with pytest.raises(TypeError, match=re.escape("argument 'include_missing'")):
        reader.read_target_batch("de", None, 3, "x")


@pytest.mark.parametrize("size", [0, 16385])
def test_batch_size_out_of_range(reader: Any, size: int) -> None:
    for call in (
        lambda: reader.read_batch(size),
        lambda: reader.read_target_batch("de", batch_size=size),
    ):
        with pytest.raises(ValueError) as info:
            call()
        assert str(info.value) == "batch_size must be between 1 and 16384"
    reader.close()
    with pytest.raises(ValueError, match="batch_size must be between 1 and 16384"):
        reader.read_batch(size)


def test_batch_size_limits_and_default(reader: Any) -> None:
    class Index:
        def __index__(self) -> int:
            return 2

    assert len(reader.read_batch()) == 256
    assert len(reader.read_batch(Index())) == 2
    assert len(reader.read_batch(16384)) == 42
    assert reader.read_batch(True) == []


def test_read_target_batch_positional_and_keyword_agree(tmp_path: Path) -> None:
    path = write_document(tmp_path / "t.vemra", [(f"u{i}", Data(f"s{i}")) for i in range(5)])
    a = _travex.VemraReader(str(path))
    b = _travex.VemraReader(str(path))
    by_position = a.read_target_batch("de", None, True, 3)
    by_keyword = b.read_target_batch(batch_size=3, include_missing=True, locale="de")
    assert by_position == by_keyword
    assert len(by_position) == 3


@pytest.mark.parametrize(
    ("overrides", "error", "message"),
    [
        (
            {"source_locale": None},
            TypeError,
            "argument 'source_locale': 'None' is not an instance of 'str'",
        ),
        (
            {"target_locale": 1},
            TypeError,
            "argument 'target_locale': 'int' object is not an instance of 'str'",
        ),
        ({"target_locales": "de"}, TypeError, "argument 'target_locales': "),
        (
            {"target_locales": ["de", 3]},
            TypeError,
            "argument 'target_locales': 'int' object is not an instance of 'str'",
        ),
        ({"target_languages": None}, TypeError, "argument 'target_languages': "),
        (
            {"format_version": None},
            TypeError,
            "argument 'format_version': 'None' is not an instance of 'str'",
        ),
        ({"export_origin": 1}, TypeError, "argument 'export_origin': "),
        ({"export_timestamp": b""}, TypeError, "argument 'export_timestamp': "),
        ({"source_language": 1}, TypeError, "argument 'source_language': "),
        ({"target_language": 1}, TypeError, "argument 'target_language': "),
        ({"extensions": [("k", "v")]}, ValueError, "extensions must be a dict"),
        ({"extensions": {"k": 1}}, TypeError, "'int' object is not an instance of 'str'"),
        ({"extensions": {"k": None}}, TypeError, "'None' is not an instance of 'str'"),
        ({"extensions": {1: "v"}}, TypeError, "'int' object is not an instance of 'str'"),
    ],
)
def test_writer_constructor_errors_touch_no_file(
    tmp_path: Path, overrides: dict[str, Any], error: type, message: str
) -> None:
    target = tmp_path / "w.vemra"
    with pytest.raises(error) as info:
        _travex.VemraWriter(str(target), **header_kwargs(**overrides))
    assert type(info.value) is error
    if message.endswith(": "):
        assert str(info.value).startswith(message)
    else:
        assert str(info.value) == message
    assert not target.exists()


def test_writer_constructor_binding_errors(tmp_path: Path) -> None:
    target = tmp_path / "w.vemra"
    with pytest.raises(TypeError, match="missing 10 required positional arguments"):
        _travex.VemraWriter(str(target))  # type: ignore[call-arg]
    with pytest.raises(
        TypeError, match=re.escape("takes 11 positional arguments but 12 were given")
    ):
        _travex.VemraWriter(str(target), *header_kwargs().values(), None)  # type: ignore[call-arg]
    with pytest.raises(TypeError, match="got an unexpected keyword argument 'mode'"):
        _travex.VemraWriter(str(target), mode="x", **header_kwargs())  # type: ignore[call-arg]
    with pytest.raises(TypeError, match=re.escape("argument 'path': 'PosixPath' object")):
        _travex.VemraWriter(target, **header_kwargs())  # type: ignore[arg-type]
    assert not target.exists()


def test_writer_write_unit_id_error_leaves_writer_usable(tmp_path: Path) -> None:
    target = tmp_path / "w.vemra"
    writer = _travex.VemraWriter(str(target), **header_kwargs())
    with pytest.raises(
        TypeError, match=re.escape("argument 'unit_id': 'int' object is not an instance of 'str'")
    ):
        writer.write(1, Data("a"))  # type: ignore[arg-type]
    with pytest.raises(
        TypeError, match=re.escape("write() missing 1 required positional argument: 'data'")
    ):
        writer.write("u1")  # type: ignore[call-arg]
    assert writer.closed is False
    writer.write(data=Data("a"), unit_id="u1")
    writer.close()
    assert target.read_text().endswith('\nunit "u1" {\n  source = "a"\n}\n')


@pytest.mark.parametrize("method", ["close", "abort"])
def test_no_argument_methods_refuse_arguments(tmp_path: Path, method: str) -> None:
    writer = _travex.VemraWriter(str(tmp_path / "w.vemra"), **header_kwargs())
    with pytest.raises(TypeError):
        getattr(writer, method)(1)
    writer.abort()


def test_paths_with_an_embedded_nul_are_refused(tmp_path: Path) -> None:
    real = write_document(tmp_path / "real.vemra", [])
    cut = str(real) + "\0.other"
    with pytest.raises(ValueError, match="^argument 'path': embedded null character$"):
        _travex.VemraReader(cut)
    with pytest.raises(ValueError, match="^argument 'path': embedded null character$"):
        _travex.VemraWriter(cut, **header_kwargs())
    assert real.exists()
