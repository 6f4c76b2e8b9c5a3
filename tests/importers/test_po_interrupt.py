"""Ctrl-C stops `import_po` while the native reader reads without ever waiting: a FIFO that is
never empty and never ends, fed with obsolete entries (which make no units, so no Python code
runs between the reads). The import runs in a child process; the parent sends SIGINT once the
child has read a good deal, and the child must end with KeyboardInterrupt. The child's wait
has a generous bound that only guards against a hang."""

from __future__ import annotations

import os
from pathlib import Path

import pytest

from .support import Feeder, interrupt_child_reading

CHILD = """
import sys
from vemra.importers import import_po
try:
    import_po(sys.argv[1], progress=sys.argv[2] == "progress")
except KeyboardInterrupt:
    sys.exit(42)
sys.exit(1)
"""

# An obsolete entry is read and dropped: the reader makes no unit of it.
CHUNK = b'#~ msgid "old"\n#~ msgstr "alt"\n\n' * 32768
# Well past the pipe's buffer: the child is reading in the native reader by then.
READ_BEFORE_SIGNAL = 64 * 1024 * 1024


@pytest.mark.parametrize("road", ["whole", "progress"])
def test_ctrl_c_stops_a_po_import_that_never_waits(tmp_path: Path, road: str) -> None:
    fifo = tmp_path / "endless.po"
    os.mkfifo(fifo)
    interrupt_child_reading(Feeder(fifo, CHUNK, READ_BEFORE_SIGNAL), CHILD, road)
