"""The README's main job must keep working."""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path

from vemra import _travex

ROOT = Path(__file__).resolve().parent.parent


def test_main_example_round_trips_and_converts() -> None:
    result = subprocess.run(
        [sys.executable, str(ROOT / "examples" / "main.py")],
        capture_output=True,
        text=True,
        check=False,
    )
    assert result.returncode == 0, result.stderr
    assert "pickle round trip equal: True" in result.stdout
    assert "@vemra 1" in result.stdout
    lines = result.stdout.rstrip().splitlines()
    assert "line format round trip: 2 units, equal: True" in lines
    assert "read glossary.tmx: 5 units (en -> de), vemra example 1.0" in lines
    if hasattr(_travex, "convert_interchange"):
        assert any(
            line.startswith("converted glossary.tmx -> glossary.xlf: 5 units") for line in lines
        )
        assert any(line.startswith("menu.open") and "Datei öffnen…" in line for line in lines)
        # The TMX-to-PO road comes with the native PO writers.
        if hasattr(_travex, "export_base_po"):
            assert any(
                line.startswith("converted glossary.tmx -> glossary.po: 5 units") for line in lines
            )
            assert lines[-1] == (
                "conversion summary: 5 XLIFF units (en -> de), 5 PO entries, targets agree: True"
            )
        else:
            assert lines[-1] == (
                "conversion summary: 5 XLIFF units (en -> de), no PO entries, targets agree: True"
            )
    else:
        assert (
            lines[-1]
            == "conversion of glossary.tmx: skipped, this build has no native converter yet"
        )
