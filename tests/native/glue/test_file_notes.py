"""Errors of the native readers and conversions name their file in a note ("while reading
<path>", "while converting <source>"), with the position where the message gives
none; the message and the type stay as they are."""

from __future__ import annotations

from collections.abc import Callable
from pathlib import Path
from typing import Any

import pytest

from vemra import _travex

OPEN_UNIT = (
    '<?xml version="1.0"?><xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">'
    '<file source-language="en" target-language="de"><body><trans-unit id="a"><source>x</source>'
)
# Where the document ends: one past its last character.
END = f" at line 1, column {len(OPEN_UNIT) + 1}"


def read_interchange(path: Path) -> Any:
    return _travex.Reader(str(path), "xliff").read_batch()


def read_po(path: Path) -> Any:
    return _travex.PoReader(str(path)).read_batch()


def read_vemra(path: Path) -> Any:
    return _travex.VemraReader(str(path)).read_batch()


@pytest.mark.parametrize(
    ("name", "content", "read", "error", "message", "where"),
    [
        (
            "open.xlf",
            OPEN_UNIT,
            read_interchange,
            ValueError,
            "XML document ended inside a translation unit",
            END,
        ),
        (
            "open.xlf",
            OPEN_UNIT,
            lambda path: _travex.materialize_interchange(str(path), "xliff"),
            ValueError,
            "XML document ended inside a translation unit",
            END,
        ),
        # The message locates the fault already: no second position.
        (
            "bad.xlf",
            '<?xml version="1.0"?>\n<xliff><</xliff>',
            read_interchange,
            ValueError,
            None,
            "",
        ),
        ("bad.po", 'msgid "a"\nmsgstr "b\n', read_po, ValueError, None, ""),
        ("bad.vemra", "@vemra 1\nnonsense\n", read_vemra, ValueError, None, ""),
    ],
)
def test_reader_errors_name_their_file(
    temp_file: Callable[..., Path],
    name: str,
    content: str,
    read: Callable[[Path], Any],
    error: type[Exception],
    message: str | None,
    where: str,
) -> None:
    path = temp_file(content, name)
    with pytest.raises(error) as raised:
        read(path)
    if message is not None:
        assert str(raised.value) == message
    assert raised.value.__notes__ == [f"while reading {path}{where}"]


@pytest.mark.parametrize("read", [read_interchange, read_po, read_vemra])
def test_a_missing_file_keeps_its_os_error(tmp_path: Path, read: Callable[[Path], Any]) -> None:
    path = tmp_path / "missing"
    with pytest.raises(FileNotFoundError) as raised:
        read(path)
    assert raised.value.filename == str(path)
    assert raised.value.__notes__ == [f"while reading {path}"]


def test_conversion_errors_name_their_source(
    temp_file: Callable[..., Path], tmp_path: Path
) -> None:
    source = temp_file(OPEN_UNIT, "open.xlf")
    target = tmp_path / "out.po"
    with pytest.raises(ValueError) as raised:
        _travex.convert_interchange(str(source), str(target), "xliff", "po")
    assert str(raised.value) == "XML document ended inside a translation unit"
    assert raised.value.__notes__ == [f"while converting {source}{END}"]
