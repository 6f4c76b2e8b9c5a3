"""Ctrl-C reaches a native reader, writer or whole-file read that blocks on a FIFO: the call ends
with the signal handler's exception and the object is ended. Each case runs in a child process,
which is killed when it does not answer the signal."""

from __future__ import annotations

import json
import os
import signal
import stat
import subprocess
import sys
import time
from pathlib import Path

import pytest

from .conftest import MAGIC

HEADER = 'document {\n  source_locale = "en"\n}\n'
# A first whole unit, then the next one begun.
TMX_PART = (
    '<?xml version="1.0"?>\n<tmx version="1.4"><header srclang="en"/><body>'
    '<tu tuid="a"><tuv xml:lang="en"><seg>s</seg></tuv></tu><tu tuid="b">'
)
PO_PART = 'msgid "a"\nmsgstr "1"\n\nmsgid "b"\n'

CHILD = """
import json, sys
from vemra import _travex
from vemra.data.structure import Data

mode, path = sys.argv[1], sys.argv[2]
header = dict(source_locale="en", target_locale=None, target_locales=(), format_version="0.1",
              export_origin="", export_timestamp="", source_language=None,
              target_language=None, target_languages=(), extensions={})
result = {}
target = None
readers = {
    "reader": lambda: _travex.VemraReader(path),
    "interchange": lambda: _travex.Reader(path, "tmx"),
    "po": lambda: _travex.PoReader(path),
}
kind = mode.split("-")[0]
try:
    if kind in readers:
        print("calling", flush=True)
        target = readers[kind]()
        result["units"] = len(target.read_batch(1))
        print("calling", flush=True)
        target.read_batch(1)
    elif mode == "materialize-interchange":
        print("calling", flush=True)
        _travex.materialize_interchange(path, "tmx")
    elif mode == "materialize-po":
        print("calling", flush=True)
        _travex.materialize_po(path)
    elif mode == "writer-open":
        print("calling", flush=True)
        target = _travex.VemraWriter(path, **header)
    else:
        target = _travex.VemraWriter(path, **header)
        print("calling", flush=True)
        for i in range(100_000):
            target.write(f"u{i}", Data("x" * 60))
    result["raised"] = None
except KeyboardInterrupt:
    result["raised"] = "KeyboardInterrupt"
except BaseException as error:
    result["raised"] = repr(error)
if target is not None:
    result["closed"] = target.closed
print(json.dumps(result), flush=True)
"""


def interrupt_child(mode: str, fifo: Path, calls: int, feed: str | None) -> dict[str, object]:
    """Starts the child; with `feed`, connects to the FIFO as its other end and writes that.
    Once the child has begun its `calls`-th blocking call, sends SIGINT."""
    child = subprocess.Popen(
        [sys.executable, "-c", CHILD, mode, str(fifo)],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    other_end = -1
    try:
        if feed is not None:
            other_end = os.open(fifo, os.O_WRONLY)  # waits for the child's read end
            os.write(other_end, feed.encode("utf-8"))
        elif mode == "writer-flush":
            other_end = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)  # open, never read
        assert child.stdout is not None
        for _ in range(calls):
            assert child.stdout.readline() == "calling\n"
        time.sleep(0.5)  # well inside the blocking call by now
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=20)
    except subprocess.TimeoutExpired:
        child.kill()
        child.communicate()
        pytest.fail(f"{mode}: the blocked call ignored SIGINT and had to be killed")
    finally:
        if other_end >= 0:
            os.close(other_end)
    assert child.returncode == 0, err
    result: dict[str, object] = json.loads(out.splitlines()[-1])
    return result


CASES = [
    # Opening a FIFO for reading waits for a writer.
    ("reader-open", None, 1, {"raised": "KeyboardInterrupt"}),
    # The preamble's read waits for the rest of the document block.
    ("reader-preamble", MAGIC, 1, {"raised": "KeyboardInterrupt"}),
    # A batch read waits for the next unit; the interrupted reader is closed.
    (
        "reader-batch",
        MAGIC + HEADER + 'unit "a" {\n  source = "s"\n}\n',
        2,
        {"raised": "KeyboardInterrupt", "units": 1, "closed": True},
    ),
    # The same for the TMX reader: its open, then a batch read waiting for the second unit.
    ("interchange-open", None, 1, {"raised": "KeyboardInterrupt"}),
    ("interchange-batch", TMX_PART, 2, {"raised": "KeyboardInterrupt", "units": 1, "closed": True}),
    ("materialize-interchange", TMX_PART, 1, {"raised": "KeyboardInterrupt"}),
    # And for the PO reader.
    ("po-open", None, 1, {"raised": "KeyboardInterrupt"}),
    ("po-batch", PO_PART, 2, {"raised": "KeyboardInterrupt", "units": 1, "closed": True}),
    ("materialize-po", PO_PART, 1, {"raised": "KeyboardInterrupt"}),
    # Opening a FIFO for writing waits for a reader.
    ("writer-open", None, 1, {"raised": "KeyboardInterrupt"}),
    # Writing out the buffer waits while the FIFO is full; the writer is aborted.
    ("writer-flush", None, 1, {"raised": "KeyboardInterrupt", "closed": True}),
]


@pytest.mark.parametrize(
    ("mode", "feed", "calls", "expected"), CASES, ids=[case[0] for case in CASES]
)
def test_a_blocked_call_answers_ctrl_c(
    tmp_path: Path, mode: str, feed: str | None, calls: int, expected: dict[str, object]
) -> None:
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    assert interrupt_child(mode, fifo, calls, feed) == expected
    assert stat.S_ISFIFO(os.lstat(fifo).st_mode)  # an ended writer never removes a FIFO
