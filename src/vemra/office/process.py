"""The Office worker process of this interpreter.

Only the question whether a worker can be used lives here so far: the client that starts
and speaks to one is not part of this build, so no worker is ever usable and every DOCX and
PPTX request is read and written in-process.
"""

from __future__ import annotations

__all__ = ["worker_available"]


def worker_available() -> bool:
    """Whether an Office worker can serve requests; never raises for a missing worker."""
    return False
