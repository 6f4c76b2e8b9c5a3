"""The build check's former home, bound for the benchmarks that still import it from here."""

from __future__ import annotations

from harness import require_installed_build

__all__ = ["require_installed_build"]
