"""vemra: translation files in one data model.

Top-level names are resolved lazily through `vemra._api`.
"""

from typing import Any

from vemra import _api


def __getattr__(name: str) -> Any:
    return _api.get_attribute(name)


def __dir__() -> list[str]:
    return _api.public_dir()
