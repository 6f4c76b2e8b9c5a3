from __future__ import annotations

import importlib

import vemra
from vemra import _api


def test_parsers_resolve_through_the_package() -> None:
    package = importlib.import_module("vemra.parsers")
    assert vemra.parsers is package
    assert _api.get_attribute("parsers") is package
    helpers = importlib.import_module("vemra.parsers.tmx.xml_utils")
    bridge = importlib.import_module("vemra.parsers.async_bridge")
    assert package.tmx.xml_utils is helpers
    assert package.async_bridge is bridge
    assert bridge.AsyncExtractionBridge.__module__ == "vemra.parsers.async_bridge"
