"""Checks of values that the package reads from open-ended places (reader attributes, unit
extensions, polib entries, decoded JSON), and the two wordings of their errors.

The compiled argument checks name a value's type as `type_name` does ("None", a tuple by its
items, a class of another module by its qualified name); the checks of values read from a
reader, a dictionary or an entry name it by the interpreter's plain class name, as
`python_type_name` does ("NoneType"). Each error message keeps the wording it has always had.

An error that the runtime raises while a reader reads a file (a decoding error, the ZIP
reader's own) keeps its type and message and names the file in a note (`note_reading`), as the
native readers' errors do.
"""

from __future__ import annotations

__all__ = [
    "note_reading",
    "optional_text",
    "python_type_name",
    "text",
    "type_error",
    "type_name",
    "wrong_type",
]


# The compiled checks name a tuple by its items up to this many, by its length beyond.
_MAX_NAMED_TUPLE_ITEMS = 10


def type_name(value: object) -> str:
    """A value's type as argument-check errors name it."""
    if value is None:
        return "None"
    if isinstance(value, tuple):
        if len(value) > _MAX_NAMED_TUPLE_ITEMS:
            return "tuple[<" + str(len(value)) + " items>]"
        return "tuple[" + ", ".join(type_name(item) for item in value) + "]"
    kind = type(value)
    if kind.__module__ == "builtins":
        return kind.__qualname__
    return f"{kind.__module__}.{kind.__qualname__}"


def wrong_type(expected: str, value: object) -> TypeError:
    """The error of a value of another type, worded as the compiled argument checks word it."""
    return TypeError(expected + " object expected; got " + type_name(value))


def python_type_name(value: object) -> str:
    """A value's type by the interpreter's plain class name."""
    return type(value).__name__


def type_error(expected: str, value: object) -> TypeError:
    """The error of a read value of another type, its type named plainly."""
    return TypeError(expected + " object expected; got " + python_type_name(value))


def text(value: object) -> str:
    """`value` when it is a string."""
    if not isinstance(value, str):
        raise type_error("str", value)
    return value


def optional_text(value: object) -> str | None:
    """`value` when it is a string or None."""
    if value is not None and not isinstance(value, str):
        raise type_error("str or None", value)
    return value


def note_reading(error: BaseException, path: str, where: str = "") -> None:
    """Names in a note of `error` the file it was met in, and `where` in it."""
    error.add_note("while reading " + path + where)
