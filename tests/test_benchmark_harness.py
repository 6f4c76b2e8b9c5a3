"""The benchmarks' harness: a phase's figures come back from its child process whole, a phase that
fails or prints no figures stops the benchmark with its output, and the build check refuses
anything but a compiled module under site-packages."""

from __future__ import annotations

import importlib.util
import sys
import tempfile
from pathlib import Path
from types import ModuleType
from typing import Any

import pytest

BENCHMARKS = Path(__file__).resolve().parent.parent / "benchmarks"


@pytest.fixture
def harness(monkeypatch: pytest.MonkeyPatch) -> Any:
    # The harness imports its sibling modules from its own folder, as the benchmarks do.
    monkeypatch.syspath_prepend(str(BENCHMARKS))
    spec = importlib.util.spec_from_file_location("_benchmark_harness", BENCHMARKS / "harness.py")
    assert spec is not None and spec.loader is not None
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def phase_script(tmp_path: Path, body: str) -> Path:
    """A phase script that can import the harness, running `body` after its imports."""
    script = tmp_path / "phase.py"
    script.write_text(
        "import json, os, sys, tempfile, time\n"
        f"sys.path.insert(0, {str(BENCHMARKS)!r})\n"
        "from harness import peak_rss_kib, print_figures\n" + body,
        encoding="utf-8",
    )
    return script


def test_run_phase_returns_the_figures_of_the_last_line(harness: Any, tmp_path: Path) -> None:
    script = phase_script(
        tmp_path,
        "print('warming up')\n"
        "print_figures({'argv': sys.argv[1:], 'cwd': os.getcwd(),\n"
        "               'no_user_site': sys.flags.no_user_site, 'peak_kib': peak_rss_kib()})\n",
    )
    figures = harness.run_phase(str(script), "vemra", "--units", "3")
    assert figures["argv"] == ["--phase", "vemra", "--units", "3"]
    # A neutral working directory and no user site: nothing but the installed build imports.
    assert Path(figures["cwd"]).resolve() == Path(tempfile.gettempdir()).resolve()
    assert figures["no_user_site"] == 1
    assert figures["peak_kib"] > 0


@pytest.mark.parametrize(
    ("body", "message", "shown"),
    [
        ("sys.stderr.write('boom'); sys.exit(3)\n", "phase p failed:", "boom"),
        ("raise SystemExit('x is not compiled')\n", "phase p failed:", "x is not compiled"),
        ("print('no figures here')\n", "phase p printed no figures:", "no figures here"),
        ("", "phase p printed no figures:", ""),
        ("print(json.dumps([1, 2]))\n", "phase p printed no figures:", "[1, 2]"),
    ],
    ids=["exit-status", "build-check", "not-json", "silent", "not-an-object"],
)
def test_a_failed_phase_stops_with_its_output(
    harness: Any, tmp_path: Path, body: str, message: str, shown: str
) -> None:
    script = phase_script(tmp_path, body)
    with pytest.raises(SystemExit) as raised:
        harness.run_phase(str(script), "p")
    text = str(raised.value.code)
    assert text.startswith(message)
    assert shown in text


def test_a_watched_phase_reports_its_temporary_files(harness: Any, tmp_path: Path) -> None:
    size = 1 << 20
    script = phase_script(
        tmp_path,
        "with tempfile.TemporaryFile() as spill:\n"
        f"    spill.write(os.urandom({size})); spill.flush()\n"
        "    time.sleep(0.3)\n"
        "print_figures({'tmpdir': tempfile.gettempdir()})\n",
    )
    figures = harness.spawn(str(script), label="spill", watch_temp=True)
    assert figures["temp_peak"] >= size
    # The folder was the phase's own, and is gone with it.
    assert figures["tmpdir"] != tempfile.gettempdir()
    assert not Path(figures["tmpdir"]).exists()


def test_run_command_runs_a_driver_of_the_same_protocol(harness: Any) -> None:
    # Any program, not only a Python phase: the native drivers print the same last line.
    driver = 'import sys; print(\'reading\', sys.argv[1]); print(\'{"units": 7, "mode": "x"}\')'
    command = [sys.executable, "-c", driver, "in.tmx"]
    assert harness.run_command(command, label="driver") == {"units": 7, "mode": "x"}


def _module(name: str, path: str | None) -> ModuleType:
    module = ModuleType(name)
    if path is not None:
        module.__file__ = path
    return module


SO = "mod.cpython-313-x86_64-linux-gnu.so"


@pytest.mark.parametrize(
    ("path", "accepted"),
    [
        (f"/venv/lib/python3.13/site-packages/vemra/{SO}", True),
        ("/venv/lib/python3.13/site-packages/vemra/mod.py", False),
        (f"/build/lib/vemra/{SO}", False),
        (None, False),
    ],
    ids=["installed-compiled", "installed-interpreted", "compiled-elsewhere", "no-file"],
)
def test_build_check(harness: Any, path: str | None, accepted: bool) -> None:
    module = _module("vemra.mod", path)
    if accepted:
        harness.require_installed_build(module)
        return
    with pytest.raises(SystemExit, match=r"^vemra\.mod is not the installed compiled build"):
        harness.require_installed_build(module)


def test_build_check_refuses_the_source_tree(harness: Any) -> None:
    inside = harness.SOURCE_TREE / "site-packages" / "vemra" / SO
    with pytest.raises(SystemExit, match="is not the installed compiled build"):
        harness.require_installed_build(_module("vemra.mod", str(inside)))


@pytest.mark.parametrize(
    ("arguments", "options", "line"),
    [
        (
            ("po_export", 1234.4, "polib", 617.2, (40.04, 80.0)),
            {"unit": " units/s"},
            "po_export: ratio 2.00 (vemra 1234 units/s, polib 617 units/s, RSS 40.0 MiB / 80.0 MiB)",
        ),
        (
            ("rows", 1_500_000.0, "loop", 1_000_000.0, (12.0, 9.96)),
            {"number": ",.0f"},
            "rows: ratio 1.50 (vemra 1,500,000/s, loop 1,000,000/s, RSS 12.0 MiB / 10.0 MiB)",
        ),
    ],
)
def test_ratio_line(
    harness: Any, arguments: tuple[Any, ...], options: dict[str, str], line: str
) -> None:
    assert harness.ratio_line(*arguments, **options) == line
