"""materialize_interchange: whole files as BaseStructure, None where plain records do not suffice."""

from __future__ import annotations

from collections.abc import Callable
from pathlib import Path

import pytest

from vemra import _travex
from vemra.data.structure import BaseStructure, TranslationStatus

from .support import tmx, tu, xfile, xliff


def test_plain_tmx_units_in_file_order(temp_file: Callable[..., Path]) -> None:
    body = (
        tu("a", ("en", "1"), ("de", "eins"))
        + tu("b", ("en", "2"))
        + tu(None, ("en", "3"), ("de", ""), ("fr", "trois"))
    )
    header = '<header srclang="en" creationtool="T" creationtoolversion="9"/>'
    document = _travex.materialize_interchange(
        str(temp_file(tmx(body, header=header), "doc.xml")), "tmx"
    )
    assert isinstance(document, BaseStructure)
    assert list(document.data) == ["a", "b", "auto_0"]
    assert document.format_version == "0.1"
    assert (document.source_locale, document.target_locales, document.target_locale) == (
        "en",
        ("de", "fr"),
        None,
    )
    assert document.export_origin == "T 9"
    assert document.extensions == {"input_format": "tmx", "tool_name": "T", "tool_version": "9"}
    first, _, third = document.data.values()
    assert first.source == "1" and first.extensions == {"unit_id": "a"}
    assert (
        first.targets["de"].text == "eins"
        and first.targets["de"].status == TranslationStatus.UNKNOWN
    )
    assert third.targets["de"].text is None and third.targets["fr"].text == "trois"
    assert third.extensions == {"unit_id": ""}


@pytest.mark.parametrize(("domain", "expected"), [("IT", "IT"), ("", "file"), (None, "file")])
def test_domain_replaces_the_units(
    temp_file: Callable[..., Path], domain: str | None, expected: str
) -> None:
    units = '<trans-unit id="1"><source>s</source></trans-unit>'
    path = temp_file(xliff(xfile(units)), "doc.xml")
    document = _travex.materialize_interchange(str(path), "xliff", domain=domain)
    assert document is not None
    extensions = document.data["1"].extensions
    assert extensions.get("domain", "file") == expected
    assert extensions["unit_id"] == "1"


def test_a_file_domain_is_overridden(temp_file: Callable[..., Path]) -> None:
    # A unit's own "domain" value gives way to the caller's.
    body = '<trans-unit id="d"><source>s</source></trans-unit>'
    document = _travex.materialize_interchange(
        str(temp_file(xliff(xfile(body)), "doc.xml")), "xliff", domain="X"
    )
    assert document is not None and document.data["d"].extensions["domain"] == "X"


@pytest.mark.parametrize(
    ("document", "format_name"),
    [
        (
            xliff(
                xfile('<trans-unit id="1"><source>s</source></trans-unit>', target_language="fr")
                + xfile('<trans-unit id="2"><source>s</source></trans-unit>', target_language="de")
            ),
            "xliff",
        ),
        # Markup in a note, which the reader leaves to the unit's XML.
        (tmx(tu("a", ("en", "s")) + tu("b", ("en", "a <ph>x</ph>"), extra="<note>n<b/></note>")), "tmx"),
    ],
    ids=["two_xliff_targets", "complex_unit"],
)
def test_declines(temp_file: Callable[..., Path], document: str, format_name: str) -> None:
    assert _travex.materialize_interchange(str(temp_file(document, "doc.xml")), format_name) is None


def test_xliff_target_and_status(temp_file: Callable[..., Path]) -> None:
    units = '<trans-unit id="1"><source>s</source><target state="final">t</target></trans-unit>'
    document = _travex.materialize_interchange(
        str(temp_file(xliff(xfile(units, target_language="de")), "doc.xml")), "xliff"
    )
    assert document is not None
    unit = document.data["1"]
    assert (unit.target, unit.targets, unit.status) == ("t", {}, TranslationStatus.APPROVED)


def test_no_source_language_and_no_units(temp_file: Callable[..., Path]) -> None:
    document = _travex.materialize_interchange(
        str(temp_file(tmx("", header="<header/>"), "doc.xml")), "tmx"
    )
    assert document is not None
    assert (document.source_locale, dict(document.data)) == ("", {})


def test_reader_errors_are_raised(tmp_path: Path, temp_file: Callable[..., Path]) -> None:
    with pytest.raises(ValueError, match="^unresolved XML entity reference: &x;\n"):
        _travex.materialize_interchange(
            str(temp_file(tmx(tu("a", ("en", "&x;"))), "doc.xml")), "tmx"
        )
    with pytest.raises(FileNotFoundError):
        _travex.materialize_interchange(str(tmp_path / "missing.tmx"), "tmx")
