"""Ctrl-C stops `import_po` while the native reader reads without ever waiting: a FIFO that is
never empty and never ends, fed with obsolete entries (which make no units, so no Python code
runs between the reads). The import runs in a child process; the parent sends SIGINT once the
child has read a good deal, and the child must end with KeyboardInterrupt. The child's wait
has a generous bound that only guards against a hang."""

from __future__ import annotations

import os
import signal
import subprocess
import sys
import threading
from pathlib import Path

import pytest

CHILD = """
import sys
from vemra.importers import import_po
try:
    import_po(sys.argv[1], progress=sys.argv[2] == "progress")
except KeyboardInterrupt:
    sys.exit(42)
sys.exit(1)
"""

INTERRUPTED = 42
# An obsolete entry is read and dropped: the reader makes no unit of it.
CHUNK = b'#~ msgid "old"\n#~ msgstr "alt"\n\n' * 32768
# Well past the pipe's buffer: the child is reading in the native reader by then.
READ_BEFORE_SIGNAL = 64 * 1024 * 1024
HANG_GUARD_SECONDS = 20


class Feeder(threading.Thread):
    """Writes obsolete entries into the FIFO until its reader goes away."""

    def __init__(self, fifo: Path) -> None:
        super().__init__(daemon=True)
        self.fifo = fifo
        self.written = 0
        self.enough = threading.Event()

    def run(self) -> None:
        try:
            descriptor = os.open(self.fifo, os.O_WRONLY)
        except OSError:
            return
        try:
            while True:
                self.written += os.write(descriptor, CHUNK)
                if self.written >= READ_BEFORE_SIGNAL:
                    self.enough.set()
        except OSError:
            pass
        finally:
            os.close(descriptor)
            self.enough.set()

    def release(self) -> None:
        """Lets a feeder still waiting for a reader go: a reader opens and leaves at once."""
        if self.is_alive():
            descriptor = os.open(self.fifo, os.O_RDONLY | os.O_NONBLOCK)
            os.close(descriptor)
        self.join(HANG_GUARD_SECONDS)


@pytest.mark.parametrize("road", ["whole", "progress"])
def test_ctrl_c_stops_a_po_import_that_never_waits(tmp_path: Path, road: str) -> None:
    fifo = tmp_path / "endless.po"
    os.mkfifo(fifo)
    feeder = Feeder(fifo)
    feeder.start()
    child = subprocess.Popen(
        [sys.executable, "-c", CHILD, str(fifo), road],
        env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)},
        stdout=subprocess.DEVNULL,
        stderr=subprocess.PIPE,
        text=True,
    )
    try:
        assert feeder.enough.wait(HANG_GUARD_SECONDS), "the child never read the FIFO"
        assert child.poll() is None, child.stderr.read() if child.stderr else ""
        child.send_signal(signal.SIGINT)
        try:
            _, errors = child.communicate(timeout=HANG_GUARD_SECONDS)
        except subprocess.TimeoutExpired:
            pytest.fail("Ctrl-C did not stop the import")
        assert child.returncode == INTERRUPTED, errors
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
        feeder.release()
