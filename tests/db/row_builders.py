"""Unit rows for the codec and record tests: plain defaults, any column changed by keyword."""

from __future__ import annotations

from typing import Any

from vemra.db.models import UnitFetchRow, UnitInsertRow


def unit_insert_row(**changes: Any) -> UnitInsertRow:
    values: dict[str, Any] = dict(
        load_id="l1",
        id="i1",
        unit_key="k1",
        source_text="Hello",
        target_text=None,
        source_locale="en",
        target_locale="de",
        status="unknown",
        previous_source="",
        next_source="",
        project="",
        domain="",
        usage_count=0,
        plural_variant="",
        plural_count=None,
        plural_category="",
    )
    values.update(changes)
    return UnitInsertRow(**values)


def unit_fetch_row(**changes: Any) -> UnitFetchRow:
    values: dict[str, Any] = dict(
        id="i1",
        unit_key="k1",
        source_text="Hello",
        target_text=None,
        source_locale="en",
        target_locale="de",
        status="translated",
        previous_source="",
        next_source="",
        usage_count=0,
        plural_variant="",
        plural_count=None,
        plural_category="",
        extensions={},
    )
    values.update(changes)
    return UnitFetchRow(**values)
