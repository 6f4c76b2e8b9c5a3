"""Builders shared by the inline-content tests."""

from __future__ import annotations

from collections.abc import Callable
from typing import Any

import pytest

from vemra.data.structure import CodePart, TextPart
from vemra.types.content import (
    InlineCode,
    InlineCodeKind,
    InlineSemantic,
    NativeCode,
    Segment,
    TagAttribute,
    TagSyntax,
)


def build_code(
    code_id: str = "c1",
    kind: InlineCodeKind = InlineCodeKind.STANDALONE,
    semantic: InlineSemantic = InlineSemantic.GENERIC,
    *,
    pair_id: str | None = None,
    name: str = "b",
    syntax: TagSyntax = TagSyntax.HTML,
    payload: str | None = None,
    equivalent_text: str | None = None,
    attributes: tuple[tuple[str, str], ...] = (),
) -> InlineCode:
    native = NativeCode(
        syntax,
        name,
        attributes=tuple(TagAttribute(None, key, value) for key, value in attributes),
        payload=payload,
        equivalent_text=equivalent_text,
    )
    return InlineCode(code_id, kind, semantic, pair_id, None, 0, 0, native)


def build_segment(*items: str | InlineCode) -> Segment:
    """A segment of text runs and codes in the given order, each code referenced once."""
    parts: list[TextPart | CodePart] = []
    codes: dict[str, InlineCode] = {}
    for item in items:
        if isinstance(item, str):
            parts.append(TextPart(item))
        else:
            parts.append(CodePart(item.id))
            codes[item.id] = item
    return Segment(parts, codes)


@pytest.fixture
def code() -> Callable[..., InlineCode]:
    return build_code


@pytest.fixture
def segment() -> Callable[..., Segment]:
    return build_segment


@pytest.fixture
def one_code() -> Callable[..., Segment]:
    """A segment holding a single code built from the given keywords."""

    def make(**fields: Any) -> Segment:
        return build_segment(build_code(**fields))

    return make
