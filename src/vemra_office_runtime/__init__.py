"""The Office worker runtime: the worker executable in `bin/` and its metadata file
"runtime.json" beside it.

The executable of this distribution is the project's stand-in worker (`worker.py`), whose
launcher and metadata the set-up writes into the installed package; a source tree carries
metadata with no digest and no executable.
"""

from __future__ import annotations

import importlib.resources
import os
from pathlib import Path

__all__ = ["executable_path"]


def _executable_name() -> str:
    """The worker executable's file name on this operating system."""
    return "vemra-office.exe" if os.name == "nt" else "vemra-office"


def executable_path() -> Path:
    """The packaged executable's file-system path; whether it exists is the caller's
    question."""
    resource = importlib.resources.files(__name__).joinpath("bin", _executable_name())
    with importlib.resources.as_file(resource) as located:
        return Path(located)
