"""gettext "Plural-Forms" headers: reading the expression and choosing a plural index.

The expression language is C's integer expressions over the count `n`. It is read by a
precedence-climbing parser and evaluated over exact integers. Both run on explicit stacks rather
than the call stack, so however deep a header nests within its token limit, it is read or refused
with this module's own messages, never with a recursion error.
"""

from __future__ import annotations

import functools
import re
from dataclasses import dataclass
from typing import Final, TypeAlias, final

__all__ = ["GettextPluralError", "GettextPluralRule", "parse_gettext_plural_forms"]


class GettextPluralError(ValueError):
    """A Plural-Forms header or expression that cannot be read or evaluated."""


@final
@dataclass(frozen=True, slots=True)
class _Number:
    value: int


@final
@dataclass(frozen=True, slots=True)
class _Variable:
    pass


@final
@dataclass(frozen=True, slots=True)
class _Unary:
    operator: str
    operand: _Expression


@final
@dataclass(frozen=True, slots=True)
class _Binary:
    operator: str
    left: _Expression
    right: _Expression


@final
@dataclass(frozen=True, slots=True)
class _Conditional:
    condition: _Expression
    when_true: _Expression
    when_false: _Expression


_Expression: TypeAlias = _Number | _Variable | _Unary | _Binary | _Conditional

_TOKEN: Final = re.compile(r"\s*(\d+|n|\|\||&&|==|!=|<=|>=|[?:()!%*/+\-<>])")
_NPLURALS: Final = re.compile(r"(?:^|;)\s*nplurals\s*=\s*(\d+)\s*;")
_PLURAL: Final = re.compile(r"(?:^|;)\s*plural\s*=\s*(.+?)\s*;\s*(?:$|\n)")

_PRECEDENCE: Final[dict[str, int]] = {
    "||": 1,
    "&&": 2,
    "==": 3,
    "!=": 3,
    "<": 4,
    "<=": 4,
    ">": 4,
    ">=": 4,
    "+": 5,
    "-": 5,
    "*": 6,
    "/": 6,
    "%": 6,
}
_PREFIX_OPERATORS: Final = frozenset({"!", "-", "+"})

_MAX_NPLURALS: Final = 32
# int() refuses to read or print more digits than the interpreter's conversion limit (4300 by
# default); longer numbers are split into pieces below it.
_MAX_PLAIN_DIGITS: Final = 4000
_MAX_PLAIN_BITS: Final = 13000


# Shared with messages/plural_rules.py.
def _int_from_digits(digits: str) -> int:
    """The value of a run of decimal digits of any length (any Unicode decimal digits)."""
    if len(digits) <= _MAX_PLAIN_DIGITS:
        return int(digits)
    half = len(digits) // 2
    scale: int = 10 ** (len(digits) - half)
    return _int_from_digits(digits[:half]) * scale + _int_from_digits(digits[half:])


# Shared with messages/plural_rules.py and messages/message_format.py.
def _int_text(value: int) -> str:
    """Decimal text of an integer of any size."""
    if value.bit_length() <= _MAX_PLAIN_BITS:
        return str(value)
    if value < 0:
        return "-" + _int_text(-value)
    width = value.bit_length() * 3 // 20  # about half of its decimal digits
    high, low = divmod(value, 10**width)
    return _int_text(high) + _int_text(low).rjust(width, "0")


def _tokenize(expression: str, maximum_tokens: int) -> tuple[str, ...]:
    tokens: list[str] = []
    position = 0
    end = len(expression)
    while position < end:
        match = _TOKEN.match(expression, position)
        if match is None:
            raise GettextPluralError(f"Unsupported token at character {position}")
        tokens.append(match.group(1))
        if len(tokens) > maximum_tokens:
            raise GettextPluralError(f"Plural expression exceeds {maximum_tokens} tokens")
        position = match.end()
    return tuple(tokens)


# Grammar steps of the parser; each pending step is a frame on the parser's explicit stack.
_CONDITIONAL: Final = 0
_BINARY: Final = 1
_UNARY: Final = 2
_PRIMARY: Final = 3


@final
class _Frame:
    """One grammar step in progress: which step, where it resumes, and what it has read."""

    def __init__(self, step: int, minimum_precedence: int) -> None:
        self.step = step
        self.stage = 0
        self.minimum_precedence = minimum_precedence
        self.operator = ""
        self.first: _Expression | None = None
        self.second: _Expression | None = None


@final
class _Parser:
    """Recursive-descent grammar, run as a loop over an explicit stack of grammar steps."""

    def __init__(self, expression: str, maximum_tokens: int) -> None:
        self._tokens: tuple[str, ...] = _tokenize(expression, maximum_tokens)
        self._position: int = 0

    def parse(self) -> _Expression:
        root = self._conditional()
        token = self._peek()
        if token is not None:
            raise GettextPluralError(f"Unexpected token '{token}'")
        return root

    def _conditional(self) -> _Expression:
        return self._run(_CONDITIONAL, 0)

    def _binary(self, minimum_precedence: int) -> _Expression:
        return self._run(_BINARY, minimum_precedence)

    def _unary(self) -> _Expression:
        return self._run(_UNARY, 0)

    def _primary(self) -> _Expression:
        return self._run(_PRIMARY, 0)

    def _expect(self, expected: str) -> None:
        token = self._peek()
        if token != expected:
            shown = "None" if token is None else f"'{token}'"
            raise GettextPluralError(f"Expected '{expected}', got {shown}")
        self._position += 1

    def _peek(self) -> str | None:
        if self._position < len(self._tokens):
            return self._tokens[self._position]
        return None

    def _run(self, step: int, minimum_precedence: int) -> _Expression:
        """Runs one grammar step, and every step it calls, to its result."""
        stack: list[_Frame] = [_Frame(step, minimum_precedence)]
        result: _Expression | None = None  # what the last finished step returned
        while stack:
            frame = stack[-1]
            called = self._resume(frame, result)
            if called is None:
                result = frame.first
                stack.pop()
            else:
                stack.append(called)
        assert result is not None
        return result

    def _resume(self, frame: _Frame, result: _Expression | None) -> _Frame | None:
        """Advances `frame` up to its next call (returned) or to its end (None, result in
        `frame.first`). `result` is what the step it called last returned."""
        step = frame.step
        if step == _CONDITIONAL:
            return self._resume_conditional(frame, result)
        if step == _BINARY:
            return self._resume_binary(frame, result)
        if step == _UNARY:
            if frame.stage == 0:
                token = self._peek()
                if token is not None and token in _PREFIX_OPERATORS:
                    self._position += 1
                    frame.operator = token
                    frame.stage = 1
                    return _Frame(_UNARY, 0)
                frame.stage = 2
                return _Frame(_PRIMARY, 0)
            assert result is not None
            frame.first = _Unary(frame.operator, result) if frame.stage == 1 else result
            return None
        return self._resume_primary(frame, result)

    def _resume_conditional(self, frame: _Frame, result: _Expression | None) -> _Frame | None:
        stage = frame.stage
        if stage == 0:
            frame.stage = 1
            return _Frame(_BINARY, 1)
        assert result is not None
        if stage == 1:
            if self._peek() != "?":
                frame.first = result
                return None
            self._position += 1
            frame.first = result
            frame.stage = 2
            return _Frame(_CONDITIONAL, 0)
        if stage == 2:
            self._expect(":")
            frame.second = result
            frame.stage = 3
            return _Frame(_CONDITIONAL, 0)
        condition = frame.first
        when_true = frame.second
        assert condition is not None and when_true is not None
        frame.first = _Conditional(condition, when_true, result)
        return None

    def _resume_binary(self, frame: _Frame, result: _Expression | None) -> _Frame | None:
        if frame.stage == 0:
            frame.stage = 1
            return _Frame(_UNARY, 0)
        assert result is not None
        if frame.stage == 1:
            frame.first = result
        else:
            left = frame.first
            assert left is not None
            frame.first = _Binary(frame.operator, left, result)
        token = self._peek()
        level = -1 if token is None else _PRECEDENCE.get(token, -1)
        if level < 0 or level < frame.minimum_precedence:
            return None
        assert token is not None
        self._position += 1
        frame.operator = token
        frame.stage = 2
        return _Frame(_BINARY, level + 1)

    def _resume_primary(self, frame: _Frame, result: _Expression | None) -> _Frame | None:
        if frame.stage == 1:
            self._expect(")")
            frame.first = result
            return None
        token = self._peek()
        if token is None:
            raise GettextPluralError("Unexpected end of plural expression")
        self._position += 1
        if token == "n":
            frame.first = _Variable()
            return None
        if token[0].isdecimal():
            frame.first = _Number(_int_from_digits(token))
            return None
        if token == "(":
            frame.stage = 1
            return _Frame(_CONDITIONAL, 0)
        raise GettextPluralError(f"Expected number, n, or parenthesis; got '{token}'")


def _apply_binary(operator: str, left: int, right: int) -> int:
    if operator == "==":
        return 1 if left == right else 0
    if operator == "!=":
        return 1 if left != right else 0
    if operator == "<":
        return 1 if left < right else 0
    if operator == "<=":
        return 1 if left <= right else 0
    if operator == ">":
        return 1 if left > right else 0
    if operator == ">=":
        return 1 if left >= right else 0
    if operator == "+":
        return left + right
    if operator == "-":
        return left - right
    if operator == "*":
        return left * right
    if operator == "/":
        if right == 0:
            raise GettextPluralError("Division by zero in plural expression")
        return left // right
    if operator == "%":
        if right == 0:
            raise GettextPluralError("Modulo by zero in plural expression")
        return left % right
    if operator == "||" or operator == "&&":
        return 1 if right != 0 else 0
    raise GettextPluralError(f"Unsupported operator '{operator}'")


def _apply_unary(operator: str, operand: int) -> int:
    if operator == "!":
        return 1 if operand == 0 else 0
    if operator == "-":
        return -operand
    if operator == "+":
        return operand
    raise GettextPluralError(f"Unsupported operator '{operator}'")


def _descend(
    nodes: list[_Expression], stages: list[int], child: _Expression, resume_at: int
) -> None:
    """Evaluates `child` next; its parent resumes at stage `resume_at` with the value."""
    stages[-1] = resume_at
    nodes.append(child)
    stages.append(0)


def _evaluate(expression: _Expression, n: int) -> int:
    """The value of the tree for the count `n`; only the branches taken are evaluated."""
    nodes: list[_Expression] = [expression]
    stages: list[int] = [0]
    values: list[int] = []
    while nodes:
        node = nodes[-1]
        stage = stages[-1]
        if isinstance(node, _Number):
            values.append(node.value)
        elif isinstance(node, _Variable):
            values.append(n)
        elif isinstance(node, _Binary):
            if stage == 0:
                _descend(nodes, stages, node.left, 1)
                continue
            if stage == 1:
                left = values[-1]
                if node.operator == "&&" and left == 0:
                    values[-1] = 0
                elif node.operator == "||" and left != 0:
                    values[-1] = 1
                else:
                    _descend(nodes, stages, node.right, 2)
                    continue
            else:
                right = values.pop()
                values[-1] = _apply_binary(node.operator, values[-1], right)
        elif isinstance(node, _Conditional):
            if stage == 0:
                _descend(nodes, stages, node.condition, 1)
                continue
            if stage == 1:
                _descend(nodes, stages, node.when_true if values.pop() != 0 else node.when_false, 2)
                continue
        else:
            if stage == 0:
                _descend(nodes, stages, node.operand, 1)
                continue
            values[-1] = _apply_unary(node.operator, values[-1])
        nodes.pop()
        stages.pop()
    return values[0]


@final
@dataclass(frozen=True, slots=True)
class GettextPluralRule:
    """A parsed Plural-Forms header: the number of forms and the expression that picks one."""

    nplurals: int
    expression: str
    _root: _Expression

    def index(self, value: int) -> int:
        """The plural index for the count `value` (a negative count counts as its size)."""
        n = value if value >= 0 else -value
        result = _evaluate(self._root, n)
        if 0 <= result < self.nplurals:
            return result
        raise GettextPluralError(
            f"Plural expression returned {_int_text(result)}, outside 0..{self.nplurals - 1}"
            f" for n={_int_text(n)}"
        )


def _small_count(digits: str) -> int:
    """The value of a digit run when it has at most two significant digits, else 100."""
    start = 0
    while start < len(digits) and int(digits[start]) == 0:
        start += 1
    significant = digits[start:]
    if not significant:
        return 0
    return int(significant) if len(significant) <= 2 else 100


@functools.lru_cache(maxsize=256)
def _parse_gettext_plural_forms_cached(header: str, maximum_tokens: int) -> GettextPluralRule:
    nplurals_match = _NPLURALS.search(header)
    plural_match = _PLURAL.search(header)
    if nplurals_match is None or plural_match is None:
        raise GettextPluralError(
            "Plural-Forms must contain nplurals and a terminated plural expression"
        )
    nplurals = _small_count(nplurals_match.group(1))
    if not 1 <= nplurals <= _MAX_NPLURALS:
        raise GettextPluralError(f"nplurals must be between 1 and {_MAX_NPLURALS}")
    expression = plural_match.group(1).strip()
    root = _Parser(expression, maximum_tokens).parse()
    return GettextPluralRule(nplurals, expression, root)


def parse_gettext_plural_forms(header: str, *, maximum_tokens: int = 512) -> GettextPluralRule:
    """Reads the value of a Plural-Forms header into a rule (memoised per header and limit)."""
    return _parse_gettext_plural_forms_cached(header, maximum_tokens)
