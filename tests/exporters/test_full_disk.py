"""An export that runs out of room fails with an `OSError` naming the target (an SQLite error
naming it, where the writer's spool runs out first), prints nothing, and leaves the target as it
was with no temporary file beside it.

Each export runs in a child interpreter: one whose file-size limit is below the output's size
(the limit's signal ignored, so writes fail with EFBIG), and, where this machine lets the tests
mount one, one whose target lies on a tmpfs of 64 KiB."""

from __future__ import annotations

import errno
import os
import subprocess
import sys
import textwrap
from collections.abc import Iterator
from pathlib import Path

import pytest

CHILD = textwrap.dedent(
    """
    import gc, os, resource, signal, sqlite3, sys
    from vemra.data.structure import BaseStructure, Data
    from vemra.exporters.csv import export_csv
    from vemra.exporters.html import export_html
    from vemra.exporters.json_i18n import export_json_i18n
    from vemra.exporters.po import export_po
    from vemra.exporters.tmx import export_tmx
    from vemra.exporters.xliff import export_xliff
    from vemra.exporters.xlsx import export_xlsx
    from vemra.logic import Vemra

    writer, target, units, limit = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    # Incompressible texts, so that the workbook is as large as its rows.
    data = {f"u{i}": Data(os.urandom(150).hex(), target="x") for i in range(units)}
    if writer == "html":
        # The minimal page shows the translations.
        data = {key: Data("s", target=unit.source) for key, unit in data.items()}
    document = BaseStructure("en", "de", data)
    source = None
    if writer == "html-source":
        # A page of large paragraphs, one of them translated: the export's spool stays small.
        source = sys.argv[5]
        with open(source, "w") as page:
            for _ in range(units):
                page.write("<p>" + os.urandom(3000).hex() + "</p>")
        document = BaseStructure("en", "de", {"html:p:0": Data("s", target="x")})
    writers = {
        "csv": export_csv,
        "xlsx": export_xlsx,
        "tmx": export_tmx,
        "xliff": export_xliff,
        "po": export_po,
        "i18n.json": export_json_i18n,
        # The native writers behind the document's own export proxy.
        "native.tmx": lambda document, target: document.export.tmx(target),
        "native.xliff": lambda document, target: document.export.xliff(target),
        "json": lambda document, target: Vemra(document).output(target),
        "html": export_html,
        "html-source": lambda document, target: export_html(document, target, source),
    }
    if limit:
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    try:
        writers[writer](document, target)
    except sqlite3.Error as error:
        print(type(error).__name__, error)
    except BaseException as error:
        print(type(error).__name__, error.errno, error.filename)
    else:
        print("written")
    # Whatever the failure left for the collector is collected while stderr is watched.
    gc.collect()
    """
)
OLD = b"the old target\n"


def run_child(writer: str, target: Path, units: int, limit: int) -> tuple[str, str]:
    # A source page and the temporary files stand beside the directory of the target.
    source = target.parent.parent / "source.html"
    scratch = target.parent.parent / "scratch"
    scratch.mkdir()
    result = subprocess.run(
        [sys.executable, "-c", CHILD, writer, str(target), str(units), str(limit), str(source)],
        env={**os.environ, "TMPDIR": str(scratch)},
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert result.returncode == 0, result.stderr
    return result.stdout.strip(), result.stderr


@pytest.fixture
def output(tmp_path: Path) -> Path:
    directory = tmp_path / "output"
    directory.mkdir()
    return directory


@pytest.fixture
def small_disk(tmp_path: Path) -> Iterator[Path]:
    directory = tmp_path / "disk"
    directory.mkdir()
    mounted = subprocess.run(
        ["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", str(directory)],
        capture_output=True,
    )
    if mounted.returncode != 0:
        pytest.skip("this machine does not let the tests mount a tmpfs")
    try:
        yield directory
    finally:
        subprocess.run(["umount", str(directory)], check=True)


@pytest.mark.parametrize(
    ("writer", "units", "limit"),
    # A header-only workbook is written by the module itself, rows by the writer package.
    [
        ("csv", 2000, 65536),
        ("xlsx", 0, 200),
        ("xlsx", 2000, 65536),
        ("tmx", 2000, 65536),
        ("xliff", 2000, 65536),
        ("native.tmx", 2000, 65536),
        ("native.xliff", 2000, 65536),
        ("json", 2000, 65536),
        ("html", 2000, 65536),
        ("html-source", 100, 65536),
    ],
    ids=lambda value: str(value) if isinstance(value, str) else None,
)
def test_a_file_size_limit(writer: str, units: int, limit: int, output: Path) -> None:
    target = output / ("out." + writer.split("-")[0])
    target.write_bytes(OLD)
    out, err = run_child(writer, target, units, limit)
    assert out == f"OSError {errno.EFBIG} {target}"
    assert err == ""
    assert target.read_bytes() == OLD
    assert sorted(entry.name for entry in output.iterdir()) == [target.name]


# The spool databases of these writers lie in the system's temporary folder, which the limit
# reaches before the target does.
@pytest.mark.parametrize("writer", ["po", "i18n.json"])
def test_a_file_size_limit_met_by_the_spool(writer: str, output: Path) -> None:
    target = output / f"out.{writer}"
    target.write_bytes(OLD)
    out, err = run_child(writer, target, 2000, 65536)
    assert out.startswith(f"OperationalError {target}: ")
    assert err == ""
    assert target.read_bytes() == OLD
    assert sorted(entry.name for entry in output.iterdir()) == [target.name]


@pytest.mark.parametrize("filled", [False, True], ids=["filled-by-the-table", "already-full"])
@pytest.mark.parametrize(
    "writer", ["csv", "xlsx", "tmx", "xliff", "native.tmx", "json", "po", "html", "html-source"]
)
def test_a_full_disk(writer: str, filled: bool, small_disk: Path) -> None:
    target = small_disk / ("out." + writer.split("-")[0])
    target.write_bytes(OLD)
    if filled:
        with open(small_disk / "filler", "wb") as filler:
            try:
                filler.write(b"\0" * 65536)
                filler.flush()
            except OSError as error:
                assert error.errno == errno.ENOSPC
    units = 1 if filled else 100 if writer == "html-source" else 2000
    out, err = run_child(writer, target, units, 0)
    assert out == f"OSError {errno.ENOSPC} {target}"
    assert err == ""
    assert target.read_bytes() == OLD
    names = sorted(entry.name for entry in small_disk.iterdir())
    assert names == (["filler", target.name] if filled else [target.name])
