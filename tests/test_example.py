"""The README's main job must keep working."""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def test_main_example_round_trips() -> None:
    result = subprocess.run(
        [sys.executable, str(ROOT / "examples" / "main.py")],
        capture_output=True,
        text=True,
        check=False,
    )
    assert result.returncode == 0, result.stderr
    assert "pickle round trip equal: True" in result.stdout
    assert "@vemra 1" in result.stdout
    assert result.stdout.rstrip().endswith("line format round trip: 2 units, equal: True")
