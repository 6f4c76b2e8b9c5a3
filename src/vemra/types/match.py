"""The record in which a translation-memory or in-memory match is reported."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any

__all__ = ["MatchResult"]


@dataclass(slots=True)
class MatchResult:
    """One candidate for a query: how it compares and the translation it offers."""

    unit_id: str
    score: float
    kind: str
    source_equal: bool
    tags_equal: bool
    previous_equal: bool
    next_equal: bool
    translation: str | None = None
    placeholders_reformed: bool = False
    can_apply: bool = False

    # Written out so that it compiles to native code; dataclasses would generate an
    # interpreted one. A compiled constructor always runs it, so copying and pickling go
    # through `__reduce__`.
    def __init__(
        self,
        unit_id: str,
        score: float,
        kind: str,
        source_equal: bool,
        tags_equal: bool,
        previous_equal: bool,
        next_equal: bool,
        translation: str | None = None,
        placeholders_reformed: bool = False,
        can_apply: bool = False,
    ) -> None:
        self.unit_id = unit_id
        self.score = score
        self.kind = kind
        self.source_equal = source_equal
        self.tags_equal = tags_equal
        self.previous_equal = previous_equal
        self.next_equal = next_equal
        self.translation = translation
        self.placeholders_reformed = placeholders_reformed
        self.can_apply = can_apply

    def __reduce__(self) -> tuple[Any, ...]:
        return (
            MatchResult,
            (
                self.unit_id,
                self.score,
                self.kind,
                self.source_equal,
                self.tags_equal,
                self.previous_equal,
                self.next_equal,
                self.translation,
                self.placeholders_reformed,
                self.can_apply,
            ),
        )
