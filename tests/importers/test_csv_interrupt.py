"""Ctrl-C stops a CSV import on every road (one target or all, with the bar or without),
although the reader and the collector are compiled code that never returns to the
interpreter before the end of the file. The import runs in a child process reading a FIFO that
a feeder keeps full, up to a bound; the parent sends SIGINT once the child has read a good
deal, and the child must end with KeyboardInterrupt long before the feeder's bound would end
its input."""

from __future__ import annotations

import os
from pathlib import Path

import pytest

from .support import Feeder, interrupt_child_reading

CHILD = """
import sys
from vemra.importers import import_csv, import_csv_targets
read = import_csv if sys.argv[2] == "single" else import_csv_targets
try:
    read(sys.argv[1], "en", progress=sys.argv[3] == "progress")
except KeyboardInterrupt:
    sys.exit(42)
sys.exit(1)
"""

HEADER = b"id,source,de,fr\n"
CHUNK = b"".join(
    b"u%d,Save the file,Datei sichern,Enregistrer\n" % number for number in range(8192)
)
# Well past the pipe's buffer: the child is reading by then.
READ_BEFORE_SIGNAL = 8 * 1024 * 1024
# What the feeder writes at most: the import of that much would take many seconds.
FEED_LIMIT = 512 * 1024 * 1024


@pytest.mark.parametrize("bar", ["progress", "quiet"])
@pytest.mark.parametrize("road", ["single", "targets"])
def test_ctrl_c_stops_a_csv_import(tmp_path: Path, road: str, bar: str) -> None:
    fifo = tmp_path / "rows.csv"
    os.mkfifo(fifo)
    feeder = Feeder(fifo, CHUNK, READ_BEFORE_SIGNAL, HEADER, FEED_LIMIT)
    interrupt_child_reading(feeder, CHILD, road, bar)
    # Stopped by the signal, not by the end of its input.
    assert feeder.written < FEED_LIMIT
