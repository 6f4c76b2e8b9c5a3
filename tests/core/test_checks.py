"""The two wordings of a wrong type: as the compiled argument checks name it, and by the
interpreter's plain class name."""

from __future__ import annotations

from pathlib import PurePosixPath

import pytest

from vemra.core.checks import python_type_name, type_name, wrong_type


@pytest.mark.parametrize(
    ("value", "name"),
    [
        (None, "None"),
        (3, "int"),
        ("x", "str"),
        ((), "tuple[]"),
        ((1, "a", None), "tuple[int, str, None]"),
        ((1,) * 10, "tuple[" + ", ".join(["int"] * 10) + "]"),
        ((1,) * 11, "tuple[<11 items>]"),
        (PurePosixPath("a"), "pathlib._local.PurePosixPath"),
    ],
)
def test_type_names(value: object, name: str) -> None:
    assert type_name(value) == name
    assert str(wrong_type("str", value)) == "str object expected; got " + name


def test_the_plain_name() -> None:
    assert python_type_name(None) == "NoneType"
    assert python_type_name((1, 2)) == "tuple"
