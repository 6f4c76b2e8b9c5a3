"""A table or page export that runs out of room fails with an `OSError` naming the target,
prints nothing, and leaves the target as it was with no temporary file beside it.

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
    import gc, os, resource, signal, sys
    from vemra.data.structure import BaseStructure, Data
    from vemra.exporters.csv import export_csv
    from vemra.exporters.html import export_html
    from vemra.exporters.xlsx import export_xlsx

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
    if limit:
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    try:
        if writer == "csv":
            export_csv(document, target)
        elif writer == "xlsx":
            export_xlsx(document, target)
        else:
            export_html(document, target, source)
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
        ("html", 2000, 65536),
        ("html-source", 100, 65536),
    ],
    ids=["csv", "xlsx-header-only", "xlsx-rows", "html-minimal", "html-into-source"],
)
def test_a_file_size_limit(writer: str, units: int, limit: int, tmp_path: Path) -> None:
    output = tmp_path / "output"
    output.mkdir()
    target = output / ("out." + writer.split("-")[0])
    target.write_bytes(OLD)
    out, err = run_child(writer, target, units, limit)
    assert out == f"OSError {errno.EFBIG} {target}"
    assert err == ""
    assert target.read_bytes() == OLD
    assert sorted(entry.name for entry in output.iterdir()) == [target.name]


@pytest.mark.parametrize("filled", [False, True], ids=["filled-by-the-table", "already-full"])
@pytest.mark.parametrize("writer", ["csv", "xlsx", "html", "html-source"])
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
