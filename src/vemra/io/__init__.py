"""Reading the package's own whole-document JSON."""

from __future__ import annotations

from vemra.io.json import load_vemra_json, load_vemra_json_bytes

__all__ = ["load_vemra_json", "load_vemra_json_bytes"]
