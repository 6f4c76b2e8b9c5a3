"""Every PO file written in these tests is checked by GNU msgfmt."""

from __future__ import annotations

from tests.gettext_check import po_files_pass_msgfmt

__all__ = ["po_files_pass_msgfmt"]
