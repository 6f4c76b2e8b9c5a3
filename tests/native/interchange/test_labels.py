"""The tokenizer's committed encoding-label table is the one its generator makes from the data."""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path

GENERATOR = (
    Path(__file__).resolve().parents[3] / "native/formats/xml/tools/generate_encoding_labels.py"
)


def test_label_table_is_current() -> None:
    result = subprocess.run(
        [sys.executable, str(GENERATOR), "--check"], capture_output=True, text=True
    )
    assert result.returncode == 0, result.stderr
