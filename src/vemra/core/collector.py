"""Holding the cyclic garbage collector off while a large document is built."""

from __future__ import annotations

import gc
from types import TracebackType
from typing import Final

__all__ = ["CollectorPause"]

# Objects made under a pause past which they are handed to the oldest generation as they are,
# rather than left to the next young collection.
_MIN_YOUNG_OBJECTS_AGED: Final = 100_000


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
            _age_young_objects()
            gc.enable()


def _age_young_objects() -> None:
    """Moves what the young generations hold to the oldest one, unexamined, once a pause has
    let many objects pile up there: the first young collection after the pause would walk
    every unit made under it (and the next one again), which costs about as much as making
    them. Freezing and unfreezing at once is two list splices that leave every object
    tracked, in the oldest generation, for the full collections; objects someone else froze
    are left frozen (nothing is moved then)."""
    if gc.get_count()[0] < _MIN_YOUNG_OBJECTS_AGED or gc.get_freeze_count() != 0:
        return
    gc.freeze()
    gc.unfreeze()
