"""A batch lost to an internal failure (memory running out in the native read or while its Python
objects are built, the data-model classes failing to load) closes the reader: the failure is
raised, and no later call goes on as if the read were whole or reports the end of a file whose
last units were never handed over. Each case runs in a child process, under an address-space
limit or with a stand-in for the data-model module."""

from __future__ import annotations

import json
import subprocess
import sys
from collections.abc import Callable
from pathlib import Path

import pytest

from vemra.data.structure import Data

from ..conftest import write_document

CHILD = """
import json, resource, sys, types
from vemra import _travex
import vemra.data.structure as structure

kind, path, failure = sys.argv[1], sys.argv[2], sys.argv[3]
reader = _travex.Reader(path, "tmx") if kind == "Reader" else getattr(_travex, kind)(path)
count = len(reader.read_batch(1))  # the data model is imported before the failure is arranged
if failure == "classes":
    sys.modules["vemra.data.structure"] = types.ModuleType("vemra.data.structure")
else:
    with open("/proc/self/status") as status:
        size = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize"))
    limit = size + int(failure) * 2**20
    resource.setrlimit(resource.RLIMIT_AS, (limit, resource.RLIM_INFINITY))
try:
    count += len(reader.read_batch(16384))  # the rest of the file, up to its end
    outcome = "complete"
except BaseException as error:
    outcome = type(error).__name__
# With the failure gone, the next call shows the state the failure left.
sys.modules["vemra.data.structure"] = structure
resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
try:
    after = f"{len(reader.read_batch(1))} units"
except BaseException as error:
    after = f"{type(error).__name__}: {error}"
print(json.dumps({"outcome": outcome, "count": count, "closed": reader.closed, "after": after}))
"""

BIG_TEXT = "x" * 900_000


def big_tmx(directory: Path) -> Path:
    # The last unit holds 54 MB of text in 60 variants, more than the room left.
    variants = "".join(f'<tuv xml:lang="l{j}"><seg>{BIG_TEXT}</seg></tuv>' for j in range(60))
    path = directory / "big.tmx"
    path.write_text(
        '<?xml version="1.0"?>\n<tmx version="1.4"><header srclang="en"/><body>'
        '<tu tuid="a"><tuv xml:lang="en"><seg>s</seg></tuv></tu>'
        f'<tu tuid="b"><tuv xml:lang="en"><seg>s</seg></tuv>{variants}</tu>'
        "</body></tmx>\n",
        encoding="utf-8",
    )
    return path


def big_po(directory: Path) -> Path:
    # Twelve entries of 4.5 MB after the first.
    lines = f'"{BIG_TEXT}"\n' * 5
    entries = "".join(f'msgid "b{i}"\nmsgstr ""\n{lines}\n' for i in range(12))
    path = directory / "big.po"
    path.write_text('msgid "a"\nmsgstr "1"\n\n' + entries, encoding="utf-8")
    return path


def small_po(directory: Path) -> Path:
    path = directory / "small.po"
    path.write_text(
        'msgid "a"\nmsgstr "1"\n\nmsgid "b"\nmsgstr "2"\n\nmsgid "c"\nmsgstr "3"\n',
        encoding="utf-8",
    )
    return path


def small_vemra(directory: Path) -> Path:
    units = [(f"u{i}", Data("s")) for i in range(3)]
    return write_document(directory / "small.vemra", units)


MEMORY = {"NativePanic", "MemoryError"}
# (reader class, file, failure, what the failing call may raise). With 30 MiB of room the native
# read fails (without the interpreter lock); with 90 MiB the TMX unit is read and the building
# of its Python objects fails. The PO reader releases each entry once it has its Python form, so
# only its native read runs out of memory.
CASES = [
    ("Reader", big_tmx, "30", MEMORY),
    ("Reader", big_tmx, "90", MEMORY),
    ("PoReader", big_po, "30", MEMORY),
    ("PoReader", small_po, "classes", {"AttributeError"}),
    ("VemraReader", small_vemra, "classes", {"AttributeError"}),
]
CLOSED = {
    "Reader": "native interchange reader is closed",
    "PoReader": "native PO reader is closed",
    "VemraReader": "Vemra reader is closed",
}


@pytest.mark.parametrize(
    ("kind", "make_file", "failure", "outcomes"),
    CASES,
    ids=[f"{case[0]}-{case[2]}" for case in CASES],
)
def test_a_batch_lost_to_an_internal_failure_closes_the_reader(
    tmp_path: Path, kind: str, make_file: Callable[[Path], Path], failure: str, outcomes: set[str]
) -> None:
    path = make_file(tmp_path)
    result = subprocess.run(
        [sys.executable, "-c", CHILD, kind, str(path), failure],
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert result.returncode == 0, result.stderr[-2000:]
    outcome = json.loads(result.stdout.splitlines()[-1])
    assert outcome["outcome"] in outcomes
    # Only the first batch was handed over; the one that failed is lost, and the reader with it.
    assert (outcome["count"], outcome["closed"], outcome["after"]) == (
        1,
        True,
        f"RuntimeError: {CLOSED[kind]}",
    )
