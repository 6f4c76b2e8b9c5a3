"""The package `vemra.messages`: its names, their identity with the modules', and the build."""

from __future__ import annotations

import importlib
import importlib.machinery

import pytest

import vemra
import vemra.messages
from vemra.messages import gettext_plural, message_format, plural_rules

NAMES = [
    "CLDR_VERSION",
    "ArgumentNode",
    "DecimalQuantity",
    "GettextPluralError",
    "GettextPluralRule",
    "Message",
    "MessageFormatError",
    "MessageNode",
    "MessageOption",
    "MessageParser",
    "MessageValue",
    "PluralType",
    "PoundNode",
    "SelectNode",
    "SelectorKind",
    "TextNode",
    "format_message",
    "gettext_category_indexes",
    "gettext_plural_forms",
    "parse_gettext_plural_forms",
    "parse_message",
    "plural_category",
]
MODULES = {
    "GettextPluralError": gettext_plural,
    "GettextPluralRule": gettext_plural,
    "parse_gettext_plural_forms": gettext_plural,
    "CLDR_VERSION": plural_rules,
    "DecimalQuantity": plural_rules,
    "PluralType": plural_rules,
    "gettext_category_indexes": plural_rules,
    "gettext_plural_forms": plural_rules,
    "plural_category": plural_rules,
}


def test_names_in_order() -> None:
    assert vemra.messages.__all__ == NAMES
    namespace: dict[str, object] = {}
    exec("from vemra.messages import *", namespace)
    assert set(namespace) - {"__builtins__"} == set(NAMES)


@pytest.mark.parametrize("name", NAMES)
def test_names_are_the_modules_own(name: str) -> None:
    module = MODULES.get(name, message_format)
    assert name in module.__all__
    assert getattr(vemra.messages, name) is getattr(module, name)


def test_module_name_lists() -> None:
    assert gettext_plural.__all__ == [
        "GettextPluralError",
        "GettextPluralRule",
        "parse_gettext_plural_forms",
    ]
    assert message_format.__all__ == [name for name in NAMES if MODULES.get(name) is None]


def test_cross_spelling_identity() -> None:
    assert vemra.messages.CLDR_VERSION == "48.2"
    rule = vemra.messages.parse_gettext_plural_forms("nplurals=1; plural=0;")
    assert isinstance(rule, gettext_plural.GettextPluralRule)
    with pytest.raises(vemra.messages.GettextPluralError):
        gettext_plural.parse_gettext_plural_forms("nplurals=0; plural=0;")
    for error in (vemra.messages.GettextPluralError, vemra.messages.MessageFormatError):
        assert issubclass(error, ValueError)
    with pytest.raises(ValueError):
        vemra.messages.parse_message("}")


def test_reached_through_the_package() -> None:
    package = importlib.import_module("vemra")
    assert package is vemra
    assert (
        vemra.messages.format_message(
            "{n, plural, one {# file} other {# files}}", {"n": 2}, locale="en"
        )
        == "2 files"
    )
    assert importlib.import_module("vemra.data.lang_codes").Language.en == "English"
    assert importlib.import_module("vemra._data.cldr_plural_rules").CARDINAL_RULES["root"] == ()


@pytest.mark.compiled
@pytest.mark.parametrize(
    "name",
    [
        "vemra._data",
        "vemra._data.cldr_plural_rules",
        "vemra.data.lang_codes",
        "vemra.messages",
        "vemra.messages.gettext_plural",
        "vemra.messages.message_format",
        "vemra.messages.plural_rules",
    ],
)
def test_modules_are_in_the_compiled_core(name: str) -> None:
    from vemra._compiled_manifest import EXPECTED_COMPILED_MODULES

    assert name in EXPECTED_COMPILED_MODULES
    path = str(importlib.import_module(name).__file__)
    assert path.endswith(tuple(importlib.machinery.EXTENSION_SUFFIXES)), path
