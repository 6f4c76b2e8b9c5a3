"""The line format's fault corpus (native/formats/line/corpus/, shared with the C++ tests and
the fuzz seeds) through `vemra._travex`: every input raises its exact text at every batch size,
from the constructor when the fault lies in the preamble."""

from __future__ import annotations

from dataclasses import dataclass
from pathlib import Path

import pytest

from vemra import _travex

from ..conftest import BATCH_SIZES

CORPUS = Path(__file__).resolve().parents[3] / "native" / "formats" / "line" / "corpus"


@dataclass(frozen=True)
class Fault:
    name: str
    content: bytes
    offset: int
    text: str

    @property
    def in_preamble(self) -> bool:
        """True when the fault lies before the end of the document block, which the
        constructor reads: the first closing brace at the start of a line."""
        end = self.content.find(b"\n}")
        return end < 0 or self.offset <= end + 1


def corpus() -> list[Fault]:
    faults = []
    for row in (CORPUS / "faults.tsv").read_text(encoding="utf-8").splitlines():
        if not row or row.startswith("#"):
            continue
        name, offset, text = row.split("\t", 2)
        content = (CORPUS / "faults" / f"{name}.vemra").read_bytes()
        faults.append(Fault(name, content, int(offset), text))
    return faults


FAULTS = corpus()


def test_the_corpus_is_there() -> None:
    assert len(FAULTS) > 200
    assert all(fault.text.startswith("VMR0") for fault in FAULTS)


@pytest.mark.parametrize("batch_size", BATCH_SIZES)
@pytest.mark.parametrize("fault", FAULTS, ids=lambda fault: fault.name)
def test_fault_text_and_type(tmp_path: Path, fault: Fault, batch_size: int) -> None:
    path = tmp_path / f"{fault.name}.vemra"
    path.write_bytes(fault.content)
    expected = OSError if fault.text.startswith("VMR001") else ValueError
    with pytest.raises((ValueError, OSError)) as info:
        reader = _travex.VemraReader(str(path))
        assert not fault.in_preamble, "a fault of the preamble is raised by the constructor"
        while reader.read_batch(batch_size):
            pass
    assert type(info.value) is expected
    assert info.value.args == (fault.text,)
