from __future__ import annotations

import pytest

from vemra.data.interchange_types import DEFAULT_DICT_FIELDS, DictField, StringMode


def test_members() -> None:
    assert [m.value for m in StringMode] == ["sanitized", "raw"]
    assert [m.value for m in DictField] == [
        "source_language",
        "target_language",
        "source",
        "target",
        "domain",
        "unit_id",
        "source_locale",
        "target_locale",
        "status",
        "resource",
        "project",
    ]
    assert DictField("source_locale") is DictField.SOURCE_LOCALE
    assert StringMode("raw") is StringMode.RAW and StringMode["SANITIZED"] is StringMode.SANITIZED
    assert DictField.TARGET == "target" and str(DictField.TARGET) == "target"
    with pytest.raises(ValueError):
        DictField("Source")


def test_default_fields() -> None:
    assert DEFAULT_DICT_FIELDS == (
        DictField.SOURCE_LANGUAGE,
        DictField.TARGET_LANGUAGE,
        DictField.SOURCE,
        DictField.TARGET,
        DictField.DOMAIN,
    )
    assert all(isinstance(f, DictField) for f in DEFAULT_DICT_FIELDS)
    assert isinstance(DEFAULT_DICT_FIELDS, tuple)
    assert not {
        DictField.UNIT_ID,
        DictField.SOURCE_LOCALE,
        DictField.TARGET_LOCALE,
        DictField.STATUS,
        DictField.RESOURCE,
        DictField.PROJECT,
    } & set(DEFAULT_DICT_FIELDS)
