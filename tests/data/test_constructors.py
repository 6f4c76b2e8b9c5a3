"""Calling a data-model class: the direct call gives what the type's generic call gives.

`type.__call__(cls, ...)` always takes the generic road (argument tuple, `tp_new`, `tp_init`);
`cls(...)` takes the class's own vectorcall constructor in the compiled build. Both must make
the same objects and raise the same errors.
"""

from __future__ import annotations

import copy
import ctypes
import dataclasses
import json
import pickle
import subprocess
import sys
from pathlib import Path
from typing import Any

import pytest

import vemra.data.structure as structure
import vemra.data.tag_types as tag_types
import vemra.data.targets as targets
from vemra.data.structure import (
    AdjacentContext,
    BaseStructure,
    CodePart,
    Comment,
    ConversionStats,
    Data,
    Meta,
    Origin,
    Plural,
    PluralCategory,
    StreamingStructure,
    Tags,
    TargetData,
    TargetTags,
    TextPart,
    TranslationStatus,
)
from vemra.data.tag_types import TieData, TieType

_vectorcall_of = ctypes.pythonapi.PyVectorcall_Function
_vectorcall_of.restype = ctypes.c_void_p
_vectorcall_of.argtypes = [ctypes.py_object]


def _classes() -> list[type]:
    found = []
    for module in (structure, tag_types, targets):
        for value in vars(module).values():
            if (
                isinstance(value, type)
                and value.__module__ == module.__name__
                and not issubclass(value, BaseException)
                and type(value) is type
                and value.__name__ != "_Missing"
            ):
                found.append(value)
    return found


_TIE = TieData("c1", TieType.PLACEHOLDER_STANDALONE, original_text="{n}")

# (class, positional arguments, keyword arguments): minimal calls, every field given, keywords
# alone and beside positional arguments, values that pass as subclasses of the declared types.
GOOD_CALLS: list[tuple[type, tuple[Any, ...], dict[str, Any]]] = [
    (TextPart, ("x",), {}),
    (TextPart, (), {"value": "x"}),
    (TextPart, (TranslationStatus.NEW,), {}),
    (CodePart, ("c1",), {}),
    (Plural, ("one file",), {}),
    (Plural, ("files", True, PluralCategory.OTHER, {"gettext_index": 1}), {}),
    (Plural, ("files",), {"category": PluralCategory.FEW, "count": 3}),
    (Meta, (), {}),
    (Meta, (1, "a", "b", "c", "d", 10, 2, {"k": [1]}), {}),
    (Meta, (), {"extensions": {"k": 1}, "min_length": 0}),
    (Origin, (), {}),
    (Origin, ("sys", None, "me"), {}),
    (Comment, ("note",), {}),
    (Comment, ("note", "2024", Origin("s"), "ctx", {"kind": "x"}), {}),
    (Comment, ("note",), {"context_key": "ctx", "origin": None}),
    (Tags, (), {}),
    (Tags, ({"c1": _TIE}, {}, [TextPart("a "), CodePart("c1")], []), {}),
    (Tags, ({"c1": _TIE},), {"target_parts": [TextPart("b")]}),
    (TargetTags, (), {}),
    (TargetTags, ({"c1": _TIE}, [CodePart("c1")]), {}),
    (TargetData, (), {}),
    (
        TargetData,
        ("t", TranslationStatus.DRAFT, TargetTags(), Plural("p"), Meta(5), [Comment("c")], {}),
        {},
    ),
    (TargetData, ("t",), {"status": TranslationStatus.APPROVED, "meta": Meta()}),
    (AdjacentContext, (), {}),
    (AdjacentContext, ("u1", "s", "t", {"x": None}), {}),
    (Data, ("a",), {}),
    (
        Data,
        (
            "a",
            "b",
            {"de": TargetData("b")},
            Plural("as"),
            Tags(),
            Meta(),
            TranslationStatus.TRANSLATED,
            [Comment("c")],
            AdjacentContext("p"),
            AdjacentContext("n"),
            {"e": 1},
        ),
        {},
    ),
    (Data, ("a",), {"target": "b", "comments": [Comment("c")], "status": TranslationStatus.NEW}),
    (Data, (), {"source": "a", "extensions": {"e": 2}}),
    (TieData, ("c1", TieType.PLACEHOLDER_STANDALONE), {}),
    (TieData, ("c1", TieType.A_OPEN, {"href": "x"}, "d", 3, 4, "p", "a", "<a>"), {}),
    (TieData, ("c1", TieType.A_OPEN), {"position": True, "original_text": "<a>"}),
    (BaseStructure, ("en", "de", {"a": Data("a")}), {}),
    (BaseStructure, ("en", None, {}, ("de", "fr"), "0.2", "o", "t", "en", "de", ("de",), {}), {}),
    (BaseStructure, ("en", None, {}), {"target_languages": ("fr",), "export_origin": "x"}),
    (StreamingStructure, ("en", "de", iter(())), {"target_locales": ("de",)}),
    (ConversionStats, (1, 2, 3, 4, 0.5), {}),
    (ConversionStats, (1, 2, 3, 4), {"seconds": 1}),
]


def _state(value: object) -> list[tuple[str, object]]:
    return [(f.name, getattr(value, f.name)) for f in dataclasses.fields(value)]  # type: ignore[arg-type]


def _new_objects(value: object) -> list[object]:
    """The objects of `value`'s fields that a default factory may have made."""
    return [v for _, v in _state(value) if isinstance(v, (dict, list, Meta))]


@pytest.mark.parametrize(
    ("cls", "args", "kwargs"),
    GOOD_CALLS,
    ids=[f"{cls.__name__}-{i}" for i, (cls, _, _) in enumerate(GOOD_CALLS)],
)
def test_direct_call_makes_what_the_generic_call_makes(
    cls: type, args: tuple[Any, ...], kwargs: dict[str, Any]
) -> None:
    direct = cls(*args, **kwargs)
    generic = type.__call__(cls, *args, **kwargs)
    assert type(direct) is cls and type(generic) is cls
    assert repr(direct) == repr(generic)
    assert [(n, type(v)) for n, v in _state(direct)] == [(n, type(v)) for n, v in _state(generic)]
    if cls is not StreamingStructure:
        assert direct == generic
    # What the call passed is kept as it is; what it left out is made anew for each object.
    given = {id(v) for v in (*args, *kwargs.values())}
    for name, value in _state(direct):
        if id(value) in given:
            assert getattr(generic, name) is value
    fresh = [v for v in _new_objects(direct) if id(v) not in given]
    fresh_again = [v for v in _new_objects(cls(*args, **kwargs)) if id(v) not in given]
    assert all(a is not b for a, b in zip(fresh, fresh_again, strict=True))
    if cls is not StreamingStructure:
        assert pickle.loads(pickle.dumps(direct)) == direct
        assert copy.deepcopy(direct) == direct
        assert dataclasses.replace(direct) == direct


def _error(call: Any) -> tuple[type[BaseException], str]:
    with pytest.raises(BaseException) as caught:
        call()
    return caught.type, str(caught.value)


# (class, positional arguments, keyword arguments, start of the message): every way a call can
# be wrong, each of which the direct call must answer as the generic call does.
BAD_CALLS: list[tuple[type, tuple[Any, ...], dict[str, Any], str]] = [
    (TextPart, (), {}, "__init__() missing required argument 'value'"),
    (TextPart, ("a", "b"), {}, "__init__() takes at most 1 argument"),
    (TextPart, (None,), {}, "str object expected; got None"),
    (TextPart, (), {"value": 1}, "str object expected; got int"),
    (TextPart, (), {"valu": "x"}, "__init__() missing required argument 'value' (pos 1)"),
    (TextPart, ("x",), {"value": "y"}, "__init__() takes at most 1 argument (2 given)"),
    (Data, (), {}, "__init__() missing required argument 'source'"),
    (Data, ("a",) * 12, {}, "__init__() takes at most 11 arguments"),
    (Data, ("a",), {"status": "new"}, "vemra.data.structure.TranslationStatus object expected"),
    (Data, ("a", None, None), {}, "dict object expected; got None"),
    (Data, ("a",), {"meta": {}}, "vemra.data.structure.Meta object expected; got dict"),
    (Data, ("a",), {"target": "b", "source": "c"}, "argument for __init__() given by name"),
    (Data, ("a",), {"tags": Tags(), "bogus": 1}, "'bogus' is an invalid keyword argument"),
    (Meta, (1.5,), {}, "int or None object expected; got float"),
    (Meta, (), {"extensions": None}, "dict object expected; got None"),
    (Plural, ("p",), {"category": "one"}, "vemra.data.structure.PluralCategory or None"),
    (TargetData, ("t", "draft"), {}, "vemra.data.structure.TranslationStatus object expected"),
    (TieData, ("c1",), {}, "__init__() missing required argument 'type'"),
    (TieData, ("c1", "a.open"), {}, "vemra.data.tag_types.TieType object expected; got str"),
    (TieData, ("c1", TieType.A_OPEN), {"position": "1"}, "int object expected; got str"),
    (BaseStructure, ("en", None), {}, "__init__() missing required argument 'data'"),
    (BaseStructure, ("en", None, {}), {"target_locales": ["de"]}, "tuple object expected"),
    (ConversionStats, (1, 2, 3, 4, "s"), {}, "float object expected; got str"),
]


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("cls", "args", "kwargs", "message"),
    BAD_CALLS,
    ids=[f"{cls.__name__}-{i}" for i, (cls, _, _, _) in enumerate(BAD_CALLS)],
)
def test_direct_call_refuses_what_the_generic_call_refuses(
    cls: type, args: tuple[Any, ...], kwargs: dict[str, Any], message: str
) -> None:
    direct = _error(lambda: cls(*args, **kwargs))
    assert direct == _error(lambda: type.__call__(cls, *args, **kwargs))
    assert direct[0] is TypeError and direct[1].startswith(message), direct


@pytest.mark.compiled
@pytest.mark.parametrize("cls", _classes(), ids=lambda cls: cls.__name__)
def test_each_class_is_called_through_its_own_constructor(cls: type) -> None:
    assert _vectorcall_of(cls) is not None

    class Sub(cls):  # type: ignore[valid-type, misc]
        pass

    # A subclass has no constructor of its own, and making one fails as the generic call does.
    assert _vectorcall_of(Sub) is None
    refused = _error(lambda: Sub())
    assert refused == _error(lambda: type.__call__(Sub))
    assert refused == (TypeError, "interpreted classes cannot inherit from compiled")


_REPLACED = r"""
import json
from vemra.data.structure import Meta, TextPart

calls = []


def init(self, *args, **kwargs):
    calls.append(["init", list(args)])


def new(cls, *args, **kwargs):
    calls.append(["new", list(args)])
    return object.__new__(cls)


TextPart.__init__ = init
Meta.__new__ = new
seen = []
for call in (lambda cls, *a: cls(*a), type.__call__):
    for cls, args in ((TextPart, ("x",)), (Meta, (1,))):
        calls.clear()
        try:
            outcome = repr(call(cls, *args))
        except Exception as error:
            outcome = f"{type(error).__name__}: {error}"
        seen.append([outcome, list(calls)])
print(json.dumps(seen))
"""


@pytest.mark.compiled
def test_a_replaced_init_or_new_is_called_as_by_the_generic_call(tmp_path: Path) -> None:
    # Replacing them changes the class for the whole process: a process of its own.
    result = subprocess.run(
        [sys.executable, "-c", _REPLACED], capture_output=True, text=True, check=True, cwd=tmp_path
    )
    seen = json.loads(result.stdout)
    assert seen[:2] == seen[2:]
    assert seen[0][1] == [["init", ["x"]]]
    assert seen[1][1] == [["new", [1]]]
