"""What every benchmark shares: its phases in child processes, peak memory, the build check, and
the line that ends a comparison.

A phase runs in an interpreter of its own, so that its peak memory (`ru_maxrss`) is its own. The
parent starts `script ARGUMENTS` with `-s` (no user site) in a neutral working directory, so that
nothing of the source tree is importable from it; PYTHONPATH is inherited, so a build installed
into a directory of its own can be measured, and `require_installed_build` in the phase refuses
anything that is not the installed compiled build. The phase prints its figures as one JSON
object on its last line of output (`print_figures`); a phase that fails ends the benchmark with
its output.
"""

from __future__ import annotations

import json
import resource
import subprocess
import sys
import tempfile
from collections.abc import Mapping
from pathlib import Path
from types import ModuleType
from typing import Any

from temp_files import run_watched

SOURCE_TREE = Path(__file__).resolve().parent.parent / "src"


def require_installed_build(*modules: ModuleType) -> None:
    """Ends the process with a message when one of `modules` is not the installed compiled one."""
    for module in modules:
        path = getattr(module, "__file__", None) or ""
        resolved = Path(path).resolve()
        compiled = path.endswith(".so") and "site-packages" in resolved.parts
        if not compiled or SOURCE_TREE in resolved.parents:
            raise SystemExit(f"{module.__name__} is not the installed compiled build: {path}")


def peak_rss_kib() -> int:
    """This process's peak resident memory so far, in KiB."""
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def peak_rss_mib() -> float:
    return peak_rss_kib() / 1024.0


def status_kib(field: str) -> int:
    """A memory figure of this process from /proc/self/status (VmRSS, VmHWM), in KiB."""
    for line in Path("/proc/self/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    raise SystemExit(f"no {field} in /proc/self/status")


def print_figures(figures: Mapping[str, Any]) -> None:
    """The phase's side of the protocol: its figures as the last line of its output."""
    print(json.dumps(figures), flush=True)


def _command(script: str, arguments: tuple[str, ...]) -> list[str]:
    return [sys.executable, "-s", str(Path(script).resolve()), *arguments]


def _figures(done: subprocess.CompletedProcess[str], label: str) -> dict[str, Any]:
    if done.returncode != 0:
        raise SystemExit(f"{label} failed:\n{done.stdout}{done.stderr}")
    lines = done.stdout.strip().splitlines()
    try:
        figures = json.loads(lines[-1])
    except (IndexError, json.JSONDecodeError):
        raise SystemExit(f"{label} printed no figures:\n{done.stdout}{done.stderr}") from None
    if not isinstance(figures, dict):
        raise SystemExit(f"{label} printed no figures:\n{done.stdout}{done.stderr}")
    return figures


def run_command(command: list[str], *, label: str, watch_temp: bool = False) -> dict[str, Any]:
    """Runs `command` (a phase, or a native driver that speaks the same protocol) in the neutral
    working directory and returns the figures it printed. With `watch_temp`, the command gets a
    temporary folder of its own and the figures get "temp_peak", the peak bytes its temporary
    files took (`temp_files.run_watched`)."""
    cwd = tempfile.gettempdir()
    if not watch_temp:
        done = subprocess.run(command, capture_output=True, text=True, cwd=cwd, check=False)
        return _figures(done, label)
    done, temp_peak = run_watched(command, cwd=cwd)
    figures = _figures(done, label)
    figures["temp_peak"] = temp_peak
    return figures


def spawn(script: str, *arguments: str, label: str, watch_temp: bool = False) -> dict[str, Any]:
    """Runs `script ARGUMENTS` as a phase of its own and returns the figures it printed."""
    return run_command(_command(script, arguments), label=label, watch_temp=watch_temp)


def run_phase(script: str, phase: str, *options: str, watch_temp: bool = False) -> dict[str, Any]:
    """The figures of `script --phase PHASE OPTIONS`, run as a phase of its own."""
    return spawn(script, "--phase", phase, *options, label=f"phase {phase}", watch_temp=watch_temp)


def ratio_line(
    name: str,
    ours: float,
    peer: str,
    theirs: float,
    rss: tuple[float, float],
    *,
    unit: str = "/s",
    number: str = ".0f",
) -> str:
    """ "name: ratio R (vemra X/s, peer Y/s, RSS A MiB / B MiB)", R being our rate over the
    peer's, the rates written with `number` and followed by `unit`."""
    return (
        f"{name}: ratio {ours / theirs:.2f} (vemra {ours:{number}}{unit}, "
        f"{peer} {theirs:{number}}{unit}, RSS {rss[0]:.1f} MiB / {rss[1]:.1f} MiB)"
    )
