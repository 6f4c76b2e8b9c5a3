"""The rule by which the readers keep unit ids unique in one pass: the first occurrence of an
id keeps it, and every repeat gets "#" and the next free number, counted from 2 per id."""

from __future__ import annotations

from collections.abc import Callable

__all__ = ["first_keeps_id"]


def first_keeps_id(
    preferred: str, insert: Callable[[str], bool], next_suffix: Callable[[str], int]
) -> str:
    """`preferred` when `insert` registers it as new, else the first `preferred#n` that it
    registers, each `n` taken from `next_suffix(preferred)`, which moves that id's counter
    on. Every id handed out is registered, generated ones included, so that a later id
    that happens to look like a generated one is itself a repeat."""
    if insert(preferred):
        return preferred
    while True:
        candidate = preferred + "#" + str(next_suffix(preferred))
        if insert(candidate):
            return candidate
