from __future__ import annotations

from vemra.data.tag_types import TieType
from vemra.parsers.tmx.helpers import TMX_TAG_MAP


def test_tag_map_entries_in_order() -> None:
    assert list(TMX_TAG_MAP.items()) == [
        ("bpt", TieType.CUSTOM_OPEN),
        ("ept", TieType.CUSTOM_CLOSE),
        ("ph", TieType.CUSTOM_STANDALONE),
        ("it", TieType.CUSTOM_STANDALONE),
        ("ut", TieType.CUSTOM_STANDALONE),
        ("x", TieType.CUSTOM_STANDALONE),
    ]
    assert all(type(kind) is TieType for kind in TMX_TAG_MAP.values())
