"""The README's quick start runs as it stands: its Python blocks, in order, in one fresh
interpreter, in a folder holding copies of the samples it names, against the installed build
and the suite's PostgreSQL."""

from __future__ import annotations

import os
import re
import shutil
import stat
import subprocess
import sys
import textwrap
from pathlib import Path

from translate.storage import xliff as toolkit_xliff

import vemra.parse
from tests.gettext_check import msgfmt_check

ROOT = Path(__file__).resolve().parent.parent
# The address the README's memory snippet connects to; the test gives it its own database.
README_DSN = '"postgresql://localhost/vemra"'
BLOCK = re.compile(r"^( *)```python\n(.*?)^\1```$", re.MULTILINE | re.DOTALL)

RUNNER = """\
import sys

namespace = {"__name__": "__main__"}
for number, block in enumerate(sys.argv[1:], 1):
    print(f"-- snippet {number}", flush=True)
    exec(compile(block, f"<quick start snippet {number}>", "exec"), namespace)
"""


def quick_start_blocks() -> list[str]:
    text = (ROOT / "README.md").read_text(encoding="utf-8")
    start = text.index("\n## Quick start\n")
    end = text.index("\n## ", start + 1)
    # A block inside a list item is indented with it.
    return [textwrap.dedent(block.group(2)) for block in BLOCK.finditer(text[start:end])]


def toolkit_targets(path: Path) -> dict[str, str]:
    """Target by source, as translate-toolkit reads the file."""
    store = toolkit_xliff.xlifffile(path.read_bytes())
    return {str(unit.source): str(unit.target) for unit in store.units}


def test_quick_start_runs(tmp_path: Path, pg_dsn: str) -> None:
    blocks = quick_start_blocks()
    assert len(blocks) >= 10
    assert sum(block.count(README_DSN) for block in blocks) == 1
    blocks = [block.replace(README_DSN, repr(pg_dsn)) for block in blocks]
    for sample in ("app.po", "glossary.tmx"):
        shutil.copy(ROOT / "examples" / sample, tmp_path / sample)
    environment = {key: value for key, value in os.environ.items() if key != "TQDM_DISABLE"}
    result = subprocess.run(
        [sys.executable, "-c", RUNNER, *blocks],
        cwd=tmp_path,
        env=environment,
        capture_output=True,
        text=True,
        check=False,
        timeout=120,
    )
    assert result.returncode == 0, result.stdout + result.stderr
    printed = result.stdout.splitlines()
    assert f"-- snippet {len(blocks)}" in printed

    # The translation set, written back as PO that gettext accepts and as XLIFF.
    written = tmp_path / "app.de.po"
    msgfmt_check(written)
    assert 'msgid "Hello, %s!"\nmsgstr "Hallo, %s!"\n' in written.read_text(encoding="utf-8")
    assert toolkit_targets(tmp_path / "app.de.xlf")["Hello, %s!"] == "Hallo, %s!"
    regenerated = tmp_path / "app.regenerated.po"
    msgfmt_check(regenerated)
    assert vemra.parse.po(str(regenerated), "en", progress=False).data["Save"].target == (
        "Speichern"
    )
    # The conversion, the stream, the split by locale and the facade's output.
    assert "5 units written" in printed
    assert "menu.save Save -> Speichern" in printed
    assert toolkit_targets(tmp_path / "glossary.de.xlf")["Quit"] == "Beenden"
    assert toolkit_targets(tmp_path / "glossary.fr.xlf")["Quit"] == "Quitter"
    assert "['menu.open', 'menu.save', 'menu.quit', 'dialog.unsaved', 'status.ready']" in printed
    msgfmt_check(tmp_path / "glossary.po")
    # The memory found the stored translation; the asynchronous snippet read what it wrote.
    assert any(line.startswith("MatchResult(") and "'Speichern'" in line for line in printed)
    # Read with the defaults: the id is the msgid, the translation shows the token.
    assert "Hello, %s! Hallo, {VEMRA_P1}!" in printed
    assert "Hello, {VEMRA_P1}!" in printed
    assert toolkit_targets(tmp_path / "app.async.xlf")["Save"] == "Speichern"
    assert toolkit_targets(tmp_path / "glossary.async.xlf")["Quit"] == "Quitter"
    # The package logger writes to standard output; the imports' bars are on by default.
    assert any(
        line.endswith(" - vemra - INFO - Setting up database schema (partitioned=True)")
        for line in printed
    )
    assert "Parsing PO" in result.stderr
    # As the README says: owner-only permissions on every file written, and no temporary left.
    made = {path.name: stat.S_IMODE(path.stat().st_mode) for path in tmp_path.iterdir()}
    del made["app.po"], made["glossary.tmx"]
    assert len(made) == 9 and set(made.values()) == {0o600}, made
