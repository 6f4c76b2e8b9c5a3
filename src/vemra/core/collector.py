"""Holding the cyclic garbage collector off while a large document is built."""

from __future__ import annotations

import gc
from types import TracebackType

__all__ = ["CollectorPause"]


class CollectorPause:
    """Holds the cyclic garbage collector off while a document's units pile up, and gives it
    back as it was. Units form no reference cycles, yet every collection would walk all the
    units kept so far: with the collector running, holding a large document costs several
    times its reading."""

    _resume: bool

    def __init__(self) -> None:
        self._resume = False

    def __enter__(self) -> None:
        self._resume = gc.isenabled()
        gc.disable()

    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc_value: BaseException | None,
        traceback: TracebackType | None,
    ) -> None:
        if self._resume:
            gc.enable()
