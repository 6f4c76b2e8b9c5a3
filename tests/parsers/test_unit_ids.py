"""The one rule that keeps unit ids unique within a pass."""

from __future__ import annotations

import pytest

from vemra.parsers.unit_ids import first_keeps_id


class Registry:
    """Ids handed out, and the next suffix of each repeated id, in memory."""

    def __init__(self) -> None:
        self.seen: set[str] = set()
        self.suffixes: dict[str, int] = {}

    def insert(self, value: str) -> bool:
        if value in self.seen:
            return False
        self.seen.add(value)
        return True

    def next_suffix(self, value: str) -> int:
        suffix = self.suffixes.get(value, 2)
        self.suffixes[value] = suffix + 1
        return suffix

    def unique(self, preferred: str) -> str:
        return first_keeps_id(preferred, self.insert, self.next_suffix)


@pytest.mark.parametrize(
    ("ids", "expected"),
    [
        (["a", "b", "a", "a"], ["a", "b", "a#2", "a#3"]),
        # An id that looks generated is taken as it is, and the generator steps over it.
        (["a#2", "a", "a"], ["a#2", "a", "a#3"]),
        # A generated id is registered too: its own repeat gets a suffix of its own.
        (["a", "a", "a#2"], ["a", "a#2", "a#2#2"]),
        (["", ""], ["", "#2"]),
    ],
)
def test_first_keeps_its_id_and_repeats_are_numbered(ids: list[str], expected: list[str]) -> None:
    registry = Registry()
    assert [registry.unique(unit_id) for unit_id in ids] == expected
