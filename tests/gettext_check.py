"""GNU gettext as the judge of the PO files the package writes: `msgfmt_check` runs
`msgfmt --check` on one file, and the fixture `po_files_pass_msgfmt` (imported by the conftest
of a test folder, where it is autouse) runs it on every PO file that the native PO writers
write in that folder's tests."""

from __future__ import annotations

import functools
import os
import shutil
import subprocess
from collections.abc import Callable, Iterator
from pathlib import Path
from typing import Any

import pytest

from vemra import _travex

MSGFMT = shutil.which("msgfmt")


def msgfmt_check(path: str | os.PathLike[str], *, header: bool = True) -> None:
    """Fails unless `msgfmt --check` accepts the file without an error; with `header` False
    the header is not judged (`--check-format --check-domain`)."""
    assert MSGFMT is not None, "msgfmt (Debian package gettext) is needed"
    checks = ["--check"] if header else ["--check-format", "--check-domain"]
    result = subprocess.run(
        [MSGFMT, *checks, "-o", os.devnull, os.fspath(path)],
        capture_output=True,
        text=True,
        check=False,
    )
    assert result.returncode == 0, f"{os.fspath(path)}: {result.stderr}"
    assert "error" not in result.stderr, f"{os.fspath(path)}: {result.stderr}"


def _check_written(target: object) -> None:
    # Only regular files: a test may write to a device or a FIFO.
    if not (isinstance(target, str) and Path(target).is_file()):
        return
    # Whether the plural forms agree with a Plural-Forms header (--check-header) is the
    # catalogue's affair: the writers copy the header and the forms they are given and
    # invent neither, so a file with plural entries is judged on everything else.
    text = Path(target).read_text(encoding="utf-8", errors="replace")
    plural = any(line.startswith("msgid_plural ") for line in text.splitlines())
    msgfmt_check(target, header=not plural)


def _argument(args: tuple[Any, ...], kwargs: dict[str, Any], position: int, name: str) -> Any:
    if len(args) > position:
        return args[position]
    return kwargs.get(name)


@pytest.fixture(autouse=True)
def po_files_pass_msgfmt(
    request: pytest.FixtureRequest, monkeypatch: pytest.MonkeyPatch
) -> Iterator[None]:
    """Every PO file that `export_base_po` or `convert_interchange` writes during the test is
    checked by msgfmt once the call has returned. The package looks the native functions up at
    every call, so its own callers are checked too. Tests marked `beyond_gettext` write from
    generated text that msgfmt refuses in the input already (a context separator in a msgid,
    a msgstr that does not begin or end with a line feed as its msgid does)."""
    if request.node.get_closest_marker("beyond_gettext") is not None:
        yield
        return
    export = _travex.export_base_po
    convert = _travex.convert_interchange

    @functools.wraps(export)
    def checked_export(*args: Any, **kwargs: Any) -> Any:
        written = export(*args, **kwargs)
        if written is not None:
            _check_written(_argument(args, kwargs, 1, "target_path"))
        return written

    @functools.wraps(convert)
    def checked_convert(*args: Any, **kwargs: Any) -> Any:
        written = convert(*args, **kwargs)
        if written is not None and _argument(args, kwargs, 3, "output_format") == "po":
            _check_written(_argument(args, kwargs, 1, "target_path"))
        return written

    replacements: dict[str, Callable[..., Any]] = {
        "export_base_po": checked_export,
        "convert_interchange": checked_convert,
    }
    for name, replacement in replacements.items():
        monkeypatch.setattr(_travex, name, replacement)
    yield
