"""Vocabulary shared by the TMX reader's parts."""

from __future__ import annotations

from vemra.data.tag_types import TieType

__all__ = ["TMX_TAG_MAP"]

# The kind of inline code that each TMX inline element stands for; "hi" and "sub" are
# containers, which the tag parser turns into an open and a close code itself. Not final: the
# tag parser looks it up by name at every use.
TMX_TAG_MAP: dict[str, TieType] = {
    "bpt": TieType.CUSTOM_OPEN,
    "ept": TieType.CUSTOM_CLOSE,
    "ph": TieType.CUSTOM_STANDALONE,
    "it": TieType.CUSTOM_STANDALONE,
    "ut": TieType.CUSTOM_STANDALONE,
    "x": TieType.CUSTOM_STANDALONE,
}
