"""The check a benchmark phase makes before it measures anything: every module it names comes from
the installed compiled build (a compiled file under site-packages), never from the source tree."""

from __future__ import annotations

from pathlib import Path
from types import ModuleType

SOURCE_TREE = Path(__file__).resolve().parent.parent / "src"


def require_installed_build(*modules: ModuleType) -> None:
    """Ends the process with a message when one of `modules` is not the installed compiled one."""
    for module in modules:
        path = getattr(module, "__file__", None) or ""
        resolved = Path(path).resolve()
        compiled = path.endswith(".so") and "site-packages" in resolved.parts
        if not compiled or SOURCE_TREE in resolved.parents:
            raise SystemExit(f"{module.__name__} is not the installed compiled build: {path}")
