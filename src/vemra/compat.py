"""Compatibility helpers: the base of every enumeration of the package, and the signature that
`inspect` reports for a compiled class whose constructor's defaults its text signature cannot
name."""

from __future__ import annotations

import ast
import enum
import inspect
import sys

__all__ = ["StrEnum"]


class StrEnum(str, enum.Enum):  # noqa: UP042  (our own base, not enum.StrEnum)
    """String enumeration whose string form is the member's value."""

    def __str__(self) -> str:
        value: str = self.value
        return value


def _declared_class_signature(text: str, module: str) -> inspect.Signature:
    """The signature of a compiled class's constructor from its parameters as the build wrote
    them from the source ("(name, other=default, *, ...)"), each default evaluated in `module`,
    where the class is defined. The class asks for it at the first `inspect.signature`."""
    definition = ast.parse(f"def _{text}: pass").body[0]
    assert isinstance(definition, ast.FunctionDef)
    arguments = definition.args
    namespace = vars(sys.modules[module])
    empty = inspect.Parameter.empty

    def value(node: ast.expr | None) -> object:
        if node is None:
            return empty
        # The text is the build's own copy of the source's default, never outside input.
        return eval(compile(ast.Expression(node), module, "eval"), namespace)  # noqa: S307

    kind = inspect.Parameter
    positional = [*arguments.posonlyargs, *arguments.args]
    defaults: list[ast.expr | None] = [None] * (len(positional) - len(arguments.defaults))
    defaults += arguments.defaults
    parameters = [
        kind(
            argument.arg,
            kind.POSITIONAL_ONLY
            if index < len(arguments.posonlyargs)
            else kind.POSITIONAL_OR_KEYWORD,
            default=value(default),
        )
        for index, (argument, default) in enumerate(zip(positional, defaults, strict=True))
    ]
    if arguments.vararg is not None:
        parameters.append(kind(arguments.vararg.arg, kind.VAR_POSITIONAL))
    for argument, default in zip(arguments.kwonlyargs, arguments.kw_defaults, strict=True):
        parameters.append(kind(argument.arg, kind.KEYWORD_ONLY, default=value(default)))
    if arguments.kwarg is not None:
        parameters.append(kind(arguments.kwarg.arg, kind.VAR_KEYWORD))
    return inspect.Signature(parameters)
