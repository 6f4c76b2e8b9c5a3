"""The records that the TMX reader's parts exchange: the header and the reading mode."""

from __future__ import annotations

from dataclasses import dataclass

from vemra.compat import StrEnum

__all__ = ["HeaderData", "TmxParseMode"]


@dataclass
class HeaderData:
    """What a TMX `header` says: its origin and date, its languages, and everything else as
    extension entries."""

    origin: str
    timestamp: str
    srclang: str
    tgtlang: str
    extensions: dict[str, str]


class TmxParseMode(StrEnum):
    """How much of each unit the TMX reader takes in; the value is what the native reader
    accepts."""

    FULL = "full"
    TEXT = "text"
    TEXT_WITH_STATUS = "text_status"
