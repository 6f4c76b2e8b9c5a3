"""Ctrl-C reaches a native reader, writer, whole-file read or file conversion that blocks on a
FIFO: the call ends with the signal handler's exception and the object is ended, or the
conversion's files closed. Each case runs in a child process, which is killed when it does not
answer the signal."""

from __future__ import annotations

import errno
import json
import os
import signal
import stat
import subprocess
import sys
import time
from pathlib import Path

import pytest

from ..conftest import MAGIC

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


def open_writing_end(fifo: Path, child: subprocess.Popen[str]) -> int:
    """Waits for the child's read end, unless the child ends first (it failed before its open)."""
    while True:
        try:
            other_end = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
        except OSError as error:
            if error.errno != errno.ENXIO:
                raise
            if child.poll() is not None:
                pytest.fail(f"the child ended before it opened the FIFO: {child.communicate()}")
            time.sleep(0.01)
            continue
        os.set_blocking(other_end, True)
        return other_end


def run_interrupted(
    script: str, arguments: list[str], fifo: Path, calls: int, feed: str | None, read_end: bool
) -> dict[str, object]:
    """Starts the child; with `feed`, connects to the FIFO as its writing end and writes that;
    with `read_end`, opens its reading end and never reads. Once the child has begun its
    `calls`-th blocking call, sends SIGINT."""
    child = subprocess.Popen(
        [sys.executable, "-c", script, *arguments],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    other_end = -1
    try:
        if feed is not None:
            other_end = open_writing_end(fifo, child)
            os.write(other_end, feed.encode("utf-8"))
        elif read_end:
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
        pytest.fail(f"{arguments}: the blocked call ignored SIGINT and had to be killed")
    finally:
        if other_end >= 0:
            os.close(other_end)
    assert child.returncode == 0, err
    result: dict[str, object] = json.loads(out.splitlines()[-1])
    return result


def interrupt_child(mode: str, fifo: Path, calls: int, feed: str | None) -> dict[str, object]:
    return run_interrupted(CHILD, [mode, str(fifo)], fifo, calls, feed, mode == "writer-flush")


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


XLIFF_PART = (
    '<?xml version="1.0"?>\n<xliff version="1.2"><file original="x" datatype="plaintext" '
    'source-language="en" target-language="fr"><body>'
    '<trans-unit id="a"><source>s</source><target>t</target></trans-unit><trans-unit id="b">'
)

CONVERT_CHILD = """
import json, os, sys
from vemra import _travex

source, target, input_format, output_format, copy = sys.argv[1:]
result = {}
before = len(os.listdir("/proc/self/fd"))
try:
    print("calling", flush=True)
    _travex.convert_interchange(source, target, input_format, output_format, source_language="en",
                                target_language="fr", mode="auto" if input_format == "po" else "full",
                                copy_if_same=copy == "copy")
    result["raised"] = None
except KeyboardInterrupt:
    result["raised"] = "KeyboardInterrupt"
except BaseException as error:
    result["raised"] = repr(error)
result["leaked"] = len(os.listdir("/proc/self/fd")) - before
result["kept"] = None
if os.path.isfile(target):  # never a FIFO target, whose open would wait
    with open(target, "rb") as written:
        result["kept"] = written.read(5).decode()
print(json.dumps(result), flush=True)
"""

# Each road: input and output format, whether it may copy, and a part of a source that stops
# inside its second unit.
ROADS = {
    "tmx-xliff": ("tmx", "xliff", False, TMX_PART),
    "tmx-copy": ("tmx", "tmx", True, TMX_PART),
    "po-tmx": ("po", "tmx", False, PO_PART),
    "tmx-po": ("tmx", "po", False, TMX_PART),
    "xliff-po": ("xliff", "po", False, XLIFF_PART),
}

SOURCE_CASES = [
    # The source FIFO has a writer that never writes: the first read waits.
    *[(road, "", None) for road in ROADS],
    # A stalled source: a read waits for the rest of the second unit (the copy in its
    # validating pass, XLIFF to PO in the header scan's own read), after the head of the
    # output has been written, when the road writes it by then; it stays in the target.
    ("tmx-xliff", TMX_PART, "<?xml"),
    ("tmx-copy", TMX_PART, None),
    ("po-tmx", PO_PART, "<?xml"),
    ("tmx-po", TMX_PART, "msgid"),
    ("xliff-po", XLIFF_PART, None),
]


@pytest.mark.parametrize(
    ("road", "feed", "kept"), SOURCE_CASES, ids=[f"{c[0]}-{len(c[1])}" for c in SOURCE_CASES]
)
def test_a_conversion_blocked_on_its_source_answers_ctrl_c(
    tmp_path: Path, road: str, feed: str, kept: str | None
) -> None:
    input_format, output_format, copy, _ = ROADS[road]
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    target = tmp_path / f"out.{output_format}"
    arguments = [str(fifo), str(target), input_format, output_format, "copy" if copy else "convert"]
    result = run_interrupted(CONVERT_CHILD, arguments, fifo, 1, feed, False)
    assert result == {"raised": "KeyboardInterrupt", "leaked": 0, "kept": kept}


def test_a_conversion_waiting_for_a_writer_answers_ctrl_c(tmp_path: Path) -> None:
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    arguments = [str(fifo), str(tmp_path / "out.xlf"), "tmx", "xliff", "convert"]
    result = run_interrupted(CONVERT_CHILD, arguments, fifo, 1, None, False)
    assert result == {"raised": "KeyboardInterrupt", "leaked": 0, "kept": None}


# Large enough that the output overflows the write buffer and a full FIFO several times.
WHOLE_UNITS = 5000


def whole_source(path: Path, input_format: str) -> None:
    if input_format == "po":
        entries = "".join(f'msgid "s{i}"\nmsgstr "t{i}"\n\n' for i in range(WHOLE_UNITS))
        path.write_text('msgid ""\nmsgstr "Language: fr\\n"\n\n' + entries, encoding="utf-8")
        return
    units = "".join(
        f'<tu tuid="u{i}"><tuv xml:lang="en"><seg>s{i}</seg></tuv>'
        f'<tuv xml:lang="fr"><seg>t{i}</seg></tuv></tu>'
        for i in range(WHOLE_UNITS)
    )
    path.write_text(
        '<?xml version="1.0"?>\n<tmx version="1.4"><header srclang="en"/><body>'
        + units
        + "</body></tmx>\n",
        encoding="utf-8",
    )


TARGET_CASES = [
    # Opening the target FIFO waits for a reader; then writing waits while it is full.
    (road, read_end)
    for road in ("tmx-xliff", "tmx-copy", "po-tmx", "tmx-po")
    for read_end in (False, True)
]


@pytest.mark.parametrize(
    ("road", "read_end"),
    TARGET_CASES,
    ids=[f"{c[0]}-{'full' if c[1] else 'open'}" for c in TARGET_CASES],
)
def test_a_conversion_blocked_on_its_target_answers_ctrl_c(
    tmp_path: Path, road: str, read_end: bool
) -> None:
    input_format, output_format, copy, _ = ROADS[road]
    source = tmp_path / f"source.{input_format}"
    whole_source(source, input_format)
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    arguments = [str(source), str(fifo), input_format, output_format, "copy" if copy else "convert"]
    result = run_interrupted(CONVERT_CHILD, arguments, fifo, 1, None, read_end)
    assert result["raised"] == "KeyboardInterrupt"
    assert result["leaked"] == 0
    assert stat.S_ISFIFO(os.lstat(fifo).st_mode)  # the conversion never removes its target
