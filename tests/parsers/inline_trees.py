"""What every inline tag parser's output must satisfy, and random inline trees to check it on."""

from __future__ import annotations

from typing import Any

from hypothesis import strategies as st
from lxml import etree

from vemra.data.structure import CodePart, SegmentPart, TextPart
from vemra.data.tag_types import TieData
from vemra.types.content import TagSyntax, segment_from_legacy

# Text of any script, astral characters included, that an XML document can hold.
TEXT = st.text(
    st.characters(codec="utf-8", exclude_categories=("Cs", "Cc", "Cn"), include_characters="\t\n "),
    max_size=6,
)


def parse_xml(text: str) -> Any:
    """A fragment parsed as the readers parse one: no entity expansion, no network."""
    parser = etree.XMLParser(resolve_entities=False, no_network=True)
    return etree.fromstring(text.encode(), parser)


def shown(parts: list[SegmentPart]) -> list[str]:
    """Parts as strings: text as it is, codes as their id in brackets."""
    return [part.value if isinstance(part, TextPart) else f"[{part.ref}]" for part in parts]


def code_rows(tag_map: dict[str, TieData]) -> list[tuple[str, str, int, int, str | None]]:
    return [
        (code.id, code.type.value, code.position, code.order, code.pair_id)
        for code in tag_map.values()
    ]


def check_invariants(
    text: str, tag_map: dict[str, TieData], parts: list[SegmentPart], syntax: TagSyntax
) -> None:
    """Text parts join to the text; each code stands where its position says, numbered in part
    order; the two codes of one element (a container, told by the unique "n" attribute that
    the random trees give every element) open and close one pair and carry no text, since what
    the container holds is in the text parts already; and the result is a valid inline
    segment."""
    assert "".join(part.value for part in parts if isinstance(part, TextPart)) == text
    length = 0
    refs: list[str] = []
    for part in parts:
        if isinstance(part, TextPart):
            assert part.value
            length += len(part.value)
            continue
        assert isinstance(part, CodePart)
        code = tag_map[part.ref]
        assert code.id == part.ref == f"c{len(refs)}"
        assert code.order == len(refs)
        assert code.position == length
        refs.append(part.ref)
    assert list(tag_map) == refs
    by_element: dict[str, list[TieData]] = {}
    for code in tag_map.values():
        marker = code.attributes.get("n")
        if marker is not None:
            by_element.setdefault(marker, []).append(code)
    for codes in by_element.values():
        if len(codes) == 2:
            opening, closing = codes
            assert opening.type.value.endswith(".open")
            assert closing.type.value.endswith(".close")
            assert opening.pair_id == closing.pair_id
            assert opening.original_text is None and closing.original_text is None
        else:
            assert len(codes) == 1
    segment_from_legacy(text, parts, tag_map, syntax=syntax).validate()


def escaped(text: str) -> str:
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


class FakeSegment:
    """A node without children whose text is of a kind lxml never gives."""

    def __init__(self, text: Any) -> None:
        self.text = text

    def __len__(self) -> int:
        return 0


# The renderers' markup of one code without a payload, by code number and pair number.


def bpt(code: int, pair: int) -> str:
    return f'<bpt id="c{code}" rid="p{pair}"></bpt>'


def ept(code: int, pair: int) -> str:
    return f'<ept id="c{code}" rid="p{pair}"></ept>'


def sc(code: int, pair: int) -> str:
    return f'<sc id="c{code}" rid="p{pair}"/>'


def ec(code: int, pair: int) -> str:
    return f'<ec id="c{code}" rid="p{pair}"/>'
