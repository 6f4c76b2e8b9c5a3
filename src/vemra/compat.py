"""Compatibility helpers shared by every enumeration of the package."""

from __future__ import annotations

import enum

__all__ = ["StrEnum"]


class StrEnum(str, enum.Enum):  # noqa: UP042  (our own base, not enum.StrEnum)
    """String enumeration whose string form is the member's value."""

    def __str__(self) -> str:
        value: str = self.value
        return value
