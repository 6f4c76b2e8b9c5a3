"""Inline codes: the kind of a code and the description of one code."""

from __future__ import annotations

import sys
from dataclasses import dataclass, field
from typing import Any, Final, cast

from vemra.compat import StrEnum

__all__ = ["TieData", "TieType"]


class TieType(StrEnum):
    """Element name plus ".open", ".close" or ".standalone"."""

    A_OPEN = "a.open"
    A_CLOSE = "a.close"
    ABBR_OPEN = "abbr.open"
    ABBR_CLOSE = "abbr.close"
    B_OPEN = "b.open"
    B_CLOSE = "b.close"
    BDI_OPEN = "bdi.open"
    BDI_CLOSE = "bdi.close"
    BDO_OPEN = "bdo.open"
    BDO_CLOSE = "bdo.close"
    BR = "br.standalone"
    CITE_OPEN = "cite.open"
    CITE_CLOSE = "cite.close"
    CODE_OPEN = "code.open"
    CODE_CLOSE = "code.close"
    DATA_OPEN = "data.open"
    DATA_CLOSE = "data.close"
    DFN_OPEN = "dfn.open"
    DFN_CLOSE = "dfn.close"
    EM_OPEN = "em.open"
    EM_CLOSE = "em.close"
    I_OPEN = "i.open"
    I_CLOSE = "i.close"
    IMG = "img.standalone"
    KBD_OPEN = "kbd.open"
    KBD_CLOSE = "kbd.close"
    MARK_OPEN = "mark.open"
    MARK_CLOSE = "mark.close"
    Q_OPEN = "q.open"
    Q_CLOSE = "q.close"
    RP_OPEN = "rp.open"
    RP_CLOSE = "rp.close"
    RT_OPEN = "rt.open"
    RT_CLOSE = "rt.close"
    RUBY_OPEN = "ruby.open"
    RUBY_CLOSE = "ruby.close"
    S_OPEN = "s.open"
    S_CLOSE = "s.close"
    SAMP_OPEN = "samp.open"
    SAMP_CLOSE = "samp.close"
    SMALL_OPEN = "small.open"
    SMALL_CLOSE = "small.close"
    SPAN_OPEN = "span.open"
    SPAN_CLOSE = "span.close"
    STRONG_OPEN = "strong.open"
    STRONG_CLOSE = "strong.close"
    SUB_OPEN = "sub.open"
    SUB_CLOSE = "sub.close"
    SUP_OPEN = "sup.open"
    SUP_CLOSE = "sup.close"
    TIME_OPEN = "time.open"
    TIME_CLOSE = "time.close"
    U_OPEN = "u.open"
    U_CLOSE = "u.close"
    VAR_OPEN = "var.open"
    VAR_CLOSE = "var.close"
    WBR = "wbr.standalone"
    CUSTOM_OPEN = "custom.open"
    CUSTOM_CLOSE = "custom.close"
    CUSTOM_STANDALONE = "custom.standalone"
    PLACEHOLDER_STANDALONE = "placeholder.standalone"


class _Missing:
    """Marks an argument that was not given, so a default factory runs."""


# Written-out initialisers compile to native code; dataclasses would generate Python ones.
_NEW: Final = _Missing()


@dataclass(slots=True)
class TieData:
    """One inline code of a text, the value type of the tag maps.

    `id` is what the `CodePart`s that place it refer to, `type` its `TieType` (element name and
    open, close or standalone); `attributes` and `attribute_data` hold its element's attributes,
    `position` the count of plain-text characters before it, `order` its rank among the codes of its
    text, `pair_id` what ties an open code to its close, `original_name` and `original_text` the
    element name and text as the source markup wrote them. Every field assignment checks the
    declared type (`TypeError` otherwise)."""
    id: str
    type: TieType
    attributes: dict[str, Any] = field(default_factory=dict)
    attribute_data: str = ""
    position: int = 0
    order: int = 0
    pair_id: str | None = None
    original_name: str | None = None
    original_text: str | None = None

    def __init__(
        self,
        id: str,
        type: TieType,
        attributes: object = _NEW,
        attribute_data: str = "",
        position: int = 0,
        order: int = 0,
        pair_id: str | None = None,
        original_name: str | None = None,
        original_text: str | None = None,
    ) -> None:
        self.id = id
        self.type = type
        self.attributes = {} if attributes is _NEW else cast(dict[str, Any], attributes)
        self.attribute_data = attribute_data
        self.position = position
        self.order = order
        self.pair_id = pair_id
        self.original_name = original_name
        self.original_text = original_text

    def __reduce__(self) -> tuple[Any, ...]:
        return (TieData, (self.id, self.type), self.__getstate__())


# Readers number the codes and pairs of each unit from zero, so the ids of the first few are
# made once and the codes of every unit share them. Shared with the HTML and IDML readers.
# The other texts of codes that recur from unit to unit (element names, markup, styles) are
# the interpreter's one str of each, up to this length; shared with the IDML and JSON readers.
_MAX_SHARED_TEXT: Final = 64
_SHARED_NUMBERS: Final = 32
_CODE_IDS: Final = tuple("t" + str(number) for number in range(_SHARED_NUMBERS))
_PAIR_IDS: Final = tuple("pair" + str(number) for number in range(_SHARED_NUMBERS))


def _code_id(number: int) -> str:
    """The id "t<number>" of a unit's code `number`."""
    return _CODE_IDS[number] if 0 <= number < _SHARED_NUMBERS else "t" + str(number)


def _pair_id(number: int) -> str:
    """The id "pair<number>" of a unit's pair of codes `number`."""
    return _PAIR_IDS[number] if 0 <= number < _SHARED_NUMBERS else "pair" + str(number)


def _shared_text(text: str) -> str:
    """The interpreter's one str equal to `text` when it is short, else `text` itself."""
    return sys.intern(text) if len(text) <= _MAX_SHARED_TEXT else text
