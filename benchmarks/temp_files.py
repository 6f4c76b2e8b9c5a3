"""The temporary files of a benchmark's child process, watched from outside: their peak size.

The unit-id registry spills into anonymous files of the temporary directory, which have no name to
look at. A child started by `run_watched` gets a fresh folder as its TMPDIR, and a thread of the
parent polls `/proc/<pid>/fd` for the files the child holds open in that folder, summing the
space they take on disk (`st_blocks`, so space given back inside a file counts as given back).
The child itself runs untouched.
"""

from __future__ import annotations

import os
import subprocess
import tempfile
import threading

POLL_SECONDS = 0.005


def held_bytes(pid: int, folder: str) -> int:
    """Disk space of the files in `folder` that process `pid` holds open now."""
    fd_folder = f"/proc/{pid}/fd"
    try:
        names = os.listdir(fd_folder)
    except OSError:
        return 0
    total = 0
    for name in names:
        link = f"{fd_folder}/{name}"
        try:
            if os.readlink(link).startswith(folder + os.sep):
                total += os.stat(link).st_blocks * 512
        except OSError:
            continue  # closed meanwhile
    return total


def run_watched(
    command: list[str], *, env: dict[str, str] | None = None, cwd: str | None = None
) -> tuple[subprocess.CompletedProcess[str], int]:
    """Runs `command` with a temporary folder of its own, capturing its output; returns the
    finished process and the peak bytes its temporary files took."""
    with tempfile.TemporaryDirectory(prefix="vemra-bench-tmp-") as created:
        folder = os.path.realpath(created)
        child_env = dict(os.environ if env is None else env)
        child_env["TMPDIR"] = folder
        process = subprocess.Popen(
            command,
            env=child_env,
            cwd=cwd,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
        )
        peak = 0
        done = threading.Event()

        def watch() -> None:
            nonlocal peak
            while not done.is_set():
                peak = max(peak, held_bytes(process.pid, folder))
                done.wait(POLL_SECONDS)

        watcher = threading.Thread(target=watch, daemon=True)
        watcher.start()
        stdout, stderr = process.communicate()
        done.set()
        watcher.join()
        return subprocess.CompletedProcess(command, process.returncode, stdout, stderr), peak
