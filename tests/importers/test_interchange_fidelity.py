"""PO, XLIFF and TMX through the public readers, writers and converters: every translation,
context, plural form and inline code a file holds comes back."""

from __future__ import annotations

from collections.abc import Callable
from pathlib import Path

import pytest

import vemra

TempFile = Callable[..., Path]


def xliff_text(target_language: str, units: str) -> str:
    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">\n'
        f'<file original="a" datatype="plaintext" source-language="en"'
        f' target-language="{target_language}"><body>\n{units}</body></file></xliff>\n'
    )


def targets_of(document: vemra.BaseStructure, locale: str) -> dict[str, str | None]:
    found: dict[str, str | None] = {}
    for key, unit in document.data.items():
        target = unit.targets.get(locale)
        found[key] = unit.target if target is None else target.text
    return found


@pytest.mark.parametrize("spelling", ["pt_BR", "PT-BR", "pt_br", "pt-BR"])
@pytest.mark.parametrize("note", ["", "<note>Shown on the button</note>"])
@pytest.mark.parametrize("progress", [False, True])
def test_xliff_targets_read_whatever_the_target_language_spelling(
    temp_file: TempFile, spelling: str, note: str, progress: bool
) -> None:
    path = temp_file(
        xliff_text(
            spelling,
            f'<trans-unit id="1"><source>Open</source><target>Abrir</target>{note}</trans-unit>\n'
            '<trans-unit id="2"><source>Close</source><target>Fechar</target></trans-unit>\n',
        ),
        "in.xlf",
    )
    document = vemra.parse.xliff(str(path), progress=progress)
    assert document.target_locale == "pt-BR"
    assert targets_of(document, "pt-BR") == {"1": "Abrir", "2": "Fechar"}
    streamed = vemra.stream.xliff(str(path))
    assert {key: unit.targets["pt-BR"].text for key, unit in streamed.items} == {
        "1": "Abrir",
        "2": "Fechar",
    }


@pytest.mark.parametrize(
    "first",
    [
        '<trans-unit id="1"><source>Hi %s</source><target>Oi %s</target><note>n</note></trans-unit>',
        '<trans-unit id="1" approved="yes"><source>Hi %s</source><target>Oi %s</target>'
        "</trans-unit>",
        '<trans-unit id="1"><source>Hi %s</source><target>Oi %s</target></trans-unit>',
    ],
    ids=["after-note", "after-approved", "after-plain"],
)
@pytest.mark.parametrize("progress", [False, True])
def test_target_placeholders_keep_their_map_whatever_the_unit_before(
    temp_file: TempFile, tmp_path: Path, first: str, progress: bool
) -> None:
    # The second unit's source has no placeholder, its target has one.
    path = temp_file(
        xliff_text(
            "de",
            first + '\n<trans-unit id="2"><source>Save</source>'
            "<target>Speichern %1$s</target></trans-unit>\n",
        ),
        "in.xlf",
    )
    document = vemra.parse.xliff(str(path), progress=progress)
    second = document.data["2"]
    assert second.target is not None and "{VEMRA_P1}" in second.target
    assert second.tags is not None and second.tags.target_tag_map
    for name, write in [
        ("out.xlf", vemra.write.xliff),
        ("out.tmx", vemra.write.tmx),
        ("out.po", vemra.write.po),
    ]:
        write(document, str(tmp_path / name))
        written = (tmp_path / name).read_text(encoding="utf-8")
        assert "Speichern %1$s" in written
        assert "VEMRA_P" not in written
