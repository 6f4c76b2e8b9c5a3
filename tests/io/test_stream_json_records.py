"""JSON Lines of real files: every record keeps the unit's one translation, and a record
without the tag map holds its placeholders as they stand in the file."""

from __future__ import annotations

import json
from collections.abc import Callable
from pathlib import Path
from typing import Any

import pytest

import vemra.convert
import vemra.stream

XLIFF = """<?xml version="1.0" encoding="UTF-8"?>
<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">
<file original="f" source-language="en" target-language="de" datatype="plaintext"><body>
<trans-unit id="u1"><source>%d files &amp; <g id="1">more</g></source>
<target>%d Dateien &amp; <g id="1">mehr</g></target></trans-unit>
<trans-unit id="u2"><source>Untranslated</source></trans-unit>
</body></file></xliff>
"""

TMX = """<?xml version="1.0" encoding="UTF-8"?>
<tmx version="1.4"><header srclang="en" datatype="plaintext" segtype="sentence" adminlang="en"
 o-tmf="x" creationtool="t" creationtoolversion="1"/><body>
<tu tuid="t1"><tuv xml:lang="en"><seg>%d files</seg></tuv><tuv xml:lang="de"><seg>%d Dateien</seg></tuv></tu>
<tu tuid="t2"><tuv xml:lang="en"><seg>Hello {name}</seg></tuv><tuv xml:lang="de"><seg>Hallo {name}</seg></tuv></tu>
</body></tmx>
"""

TMX_TWO_TARGETS = """<?xml version="1.0" encoding="UTF-8"?>
<tmx version="1.4"><header srclang="en" datatype="plaintext" segtype="sentence" adminlang="en"
 o-tmf="x" creationtool="t" creationtoolversion="1"/><body>
<tu tuid="t1"><tuv xml:lang="en"><seg>Yes</seg></tuv><tuv xml:lang="de"><seg>Ja</seg></tuv>
<tuv xml:lang="fr"><seg>Oui</seg></tuv></tu>
</body></tmx>
"""

PO = """msgid ""
msgstr ""
"Language: de\\n"
"Content-Type: text/plain; charset=UTF-8\\n"

#, c-format
msgid "%d files"
msgstr "%d Dateien"
"""


def records(path: Path) -> list[dict[str, Any]]:
    return [json.loads(line) for line in path.read_text(encoding="utf-8").splitlines()]


def stream(source: Path, out: Path, **options: Any) -> Path:
    return vemra.stream.write_jsonl(str(source), str(out), **options)


def tmx_to_json(source: Path, out: Path, **options: Any) -> Path:
    return vemra.convert.tmx_to_json(str(source), str(out), **options)


@pytest.mark.parametrize(
    ("text", "name", "expected"),
    [
        (
            XLIFF,
            "a.xlf",
            [
                {"id": "u1", "source": "%d files & more", "target": "%d Dateien & mehr"},
                {"id": "u2", "source": "Untranslated", "target": None},
            ],
        ),
        (
            TMX,
            "a.tmx",
            [
                {"id": "t1", "source": "%d files", "target": "%d Dateien"},
                {"id": "t2", "source": "Hello {name}", "target": "Hallo {name}"},
            ],
        ),
        (PO, "a.po", [{"id": "%d files", "source": "%d files", "target": "%d Dateien"}]),
    ],
)
@pytest.mark.parametrize("write", [stream, tmx_to_json])
def test_records_keep_the_translation_with_its_placeholders(
    text: str,
    name: str,
    expected: list[dict[str, Any]],
    write: Callable[..., Path],
    temp_file: Callable[..., Path],
    tmp_path: Path,
) -> None:
    source = temp_file(text, name)
    out = write(source, tmp_path / "out.jsonl")
    assert records(out) == expected


def test_records_with_the_tag_map_keep_the_tokens(
    temp_file: Callable[..., Path], tmp_path: Path
) -> None:
    source = temp_file(TMX, "a.tmx")
    out = stream(source, tmp_path / "out.jsonl", context=["source", "target", "tags"])
    first = records(out)[0]
    assert (first["source"], first["target"]) == ("{VEMRA_P1} files", "{VEMRA_P1} Dateien")
    assert first["tags"]["source_tag_map"]["vemra-ph-1"]["original_text"] == "%d"


def test_records_of_texts_with_rendered_codes_keep_them(
    temp_file: Callable[..., Path], tmp_path: Path
) -> None:
    source = temp_file(XLIFF, "a.xlf")
    out = stream(source, tmp_path / "out.jsonl", include_tags=True)
    assert records(out)[0] == {
        "id": "u1",
        "source": '%d files &amp; <bpt id="c0" rid="p0"></bpt>more<ept id="c1" rid="p0"></ept>',
        "target": '%d Dateien &amp; <bpt id="c0" rid="p0"></bpt>mehr<ept id="c1" rid="p0"></ept>',
    }


def test_target_language_chooses_among_several(
    temp_file: Callable[..., Path], tmp_path: Path
) -> None:
    source = temp_file(TMX_TWO_TARGETS, "a.tmx")
    assert records(tmx_to_json(source, tmp_path / "fr.jsonl", target_language="fr")) == [
        {"id": "t1", "source": "Yes", "target": "Oui"}
    ]
    # Two translations and none asked for: the record has no one target to show.
    assert records(stream(source, tmp_path / "none.jsonl")) == [
        {"id": "t1", "source": "Yes", "target": None}
    ]
