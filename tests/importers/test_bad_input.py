"""A missing or wrong file: the whole and streaming imports fail at the call, the asynchronous
ones when iterated, each with its reader's error, no document, and no file left open."""

from __future__ import annotations

import gc
import zipfile
from collections.abc import Callable
from pathlib import Path
from typing import Any

import pytest

from vemra import importers

from .support import collect, open_paths

# Format: a file of the wrong content and the error its reader gives for it.
WRONG: dict[str, tuple[str, bytes, type[BaseException], str]] = {
    "vemra": ("bad.vemra", b"hello", ValueError, 'expected magic line "@vemra 1"'),
    "vemra_json": ("bad.json", b'{"source_locale": ', ValueError, "Expected a JSON value"),
    "tmx": ("bad.tmx", b"<xliff/>", ValueError, "Expected TMX XML root"),
    "xliff": ("bad.xliff", b"<tmx/>", ValueError, "Expected XLIFF XML root"),
    "csv": ("bad.csv", b"\xff\xfe\xfa,abc\n", UnicodeDecodeError, r"while reading .*bad\.csv at row 1, line 1$"),
    "xlsx": ("bad.xlsx", b"not a zip", zipfile.BadZipFile, r"File is not a zip file\nwhile reading .*bad\.xlsx$"),
    "po": ("bad.po", b"garbage here\n", ValueError, "unsupported PO syntax"),
    "json_i18n": ("bad.json", b'{"a": ', ValueError, "Expected a JSON value"),
    "html": (
        "bad.html",
        b"<html><body>" + b"<div>" * 300 + b"x</body></html>",
        ValueError,
        "nests elements deeper than the parser's limit",
    ),
    "idml": ("bad.idml", b"not a zip", zipfile.BadZipFile, r"File is not a zip file\nwhile reading .*bad\.idml$"),
}


# The asynchronous TMX and XLIFF imports check the root, and so open the file, at the call.
ROOT_CHECKED = {"tmx", "xliff"}


def entry(kind: str, shape: str) -> Callable[[str], Any]:
    name = {"whole": f"import_{kind}", "stream": f"stream_{kind}", "async": f"import_{kind}_async"}
    found: Callable[[str], Any] = getattr(importers, name[shape])
    return found


@pytest.mark.parametrize("shape", ["whole", "stream", "async"])
@pytest.mark.parametrize("kind", sorted(WRONG))
@pytest.mark.parametrize("problem", ["missing", "wrong"])
def test_bad_file(kind: str, shape: str, problem: str, tmp_path: Path) -> None:
    name, content, error, message = WRONG[kind]
    path = tmp_path / name
    if problem == "missing":
        error, message = FileNotFoundError, "No such file"
    else:
        path.write_bytes(content)
    call = entry(kind, shape)
    before = open_paths()
    if shape == "async" and kind not in ROOT_CHECKED:
        bridge = call(str(path))
        with pytest.raises(error, match=message) as info:
            collect(bridge)
    else:
        with pytest.raises(error, match=message) as info:
            call(str(path))
    assert not isinstance(info.value, AssertionError)
    del info
    gc.collect()
    assert open_paths() - before == set()


@pytest.mark.parametrize("kind", ["po", "tmx", "xliff"])
def test_progress_off_fails_the_same(kind: str, tmp_path: Path) -> None:
    name, content, error, message = WRONG[kind]
    path = tmp_path / name
    path.write_bytes(content)
    with pytest.raises(error, match=message):
        getattr(importers, f"import_{kind}")(str(path), progress=False)


@pytest.mark.parametrize("kind", ["csv", "xlsx"])
@pytest.mark.parametrize("problem", ["missing", "wrong"])
def test_bad_table_for_the_multi_target_import(kind: str, problem: str, tmp_path: Path) -> None:
    name, content, error, message = WRONG[kind]
    path = tmp_path / name
    if problem == "missing":
        error, message = FileNotFoundError, "No such file"
    else:
        path.write_bytes(content)
    with pytest.raises(error, match=message):
        getattr(importers, f"import_{kind}_targets")(str(path))
    gc.collect()
    assert str(path) not in open_paths()
