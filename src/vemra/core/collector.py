"""Holding the cyclic garbage collector off while a large document is built."""

from __future__ import annotations

import gc
from types import TracebackType
from typing import Final

__all__ = ["BatchCollectorPause", "CollectorPause", "age_young_objects"]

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
            self._hand_over()
            gc.enable()

    def _hand_over(self) -> None:
        """What the end of the pause does with the objects made under it."""
        _age_young_objects()


def _age_young_objects() -> None:
    """Moves what the young generations hold to the oldest one, unexamined, once a pause has
    let many objects pile up there: the first young collection after the pause would walk
    every unit made under it (and the next one again), which costs about as much as making
    them. Freezing and unfreezing at once is two list splices that leave every object
    tracked, in the oldest generation, for the full collections; objects someone else froze
    are left frozen (nothing is moved then)."""
    if gc.get_count()[0] < _MIN_YOUNG_OBJECTS_AGED:
        return
    age_young_objects()


class BatchCollectorPause(CollectorPause):
    """Holds the collector off while a batch that outlives the pause is made (one handed to
    another thread, say), then hands what the young generations hold to the oldest one
    however few it is: every young collection until the batch is dropped would walk it
    again."""

    def _hand_over(self) -> None:
        age_young_objects()


def age_young_objects() -> None:
    """Moves every object of the young generations to the oldest one, unexamined, by two list
    splices; nothing is moved while someone else holds objects frozen."""
    if gc.get_freeze_count() != 0:
        return
    gc.freeze()
    gc.unfreeze()
