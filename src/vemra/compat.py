"""Compatibility helpers: the base of every enumeration of the package, and the signatures that
`inspect` reports for a compiled function whose declared one the compiler misdescribes and for
a compiled class whose constructor's defaults its text signature cannot name."""

from __future__ import annotations

import ast
import enum
import inspect
import sys
import types
from collections.abc import Callable
from typing import cast

__all__ = ["StrEnum"]


class StrEnum(str, enum.Enum):  # noqa: UP042  (our own base, not enum.StrEnum)
    """String enumeration whose string form is the member's value."""

    def __str__(self) -> str:
        value: str = self.value
        return value


class _DeclaredSignature:
    """A blocking function as `inspect.signature` should describe it.

    The compiler describes a function that has a float parameter with a default as taking
    every parameter by position only (it counts a hidden argument of its own among them),
    although calls are checked as declared. This keeps the names and defaults it reports and
    restores the kinds: `self` of a method, then `positional` parameters by position or keyword,
    the rest keyword-only. Calls go straight through to the function.
    """

    __signature__: inspect.Signature
    __name__: str
    __qualname__: str
    __doc__: str | None
    _function: Callable[..., object]

    def __init__(self, function: Callable[..., object], positional: int, method: bool) -> None:
        self._function = function
        self.__name__ = getattr(function, "__name__", "")
        self.__qualname__ = getattr(function, "__qualname__", self.__name__)
        self.__doc__ = function.__doc__
        reported = list(inspect.signature(function).parameters.values())
        parameters: list[inspect.Parameter] = []
        for index, parameter in enumerate(reported):
            kind = (
                inspect.Parameter.POSITIONAL_ONLY
                if method and index == 0
                else inspect.Parameter.POSITIONAL_OR_KEYWORD
                if index < positional + int(method)
                else inspect.Parameter.KEYWORD_ONLY
            )
            parameters.append(parameter.replace(kind=kind))
        self.__signature__ = inspect.Signature(parameters)

    def __call__(self, *args: object, **kwargs: object) -> object:
        return self._function(*args, **kwargs)

    def __repr__(self) -> str:
        return repr(self._function)

    def __get__(self, instance: object, owner: object = None) -> object:
        if instance is None:
            return self
        return types.MethodType(self, instance)


def _declared_signature[**P, R](
    positional: int, method: bool
) -> Callable[[Callable[P, R]], Callable[P, R]]:
    def decorate(function: Callable[P, R]) -> Callable[P, R]:
        return cast(Callable[P, R], _DeclaredSignature(function, positional, method))

    return decorate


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
