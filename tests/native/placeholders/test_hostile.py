"""Hostile texts of a few MiB (openers that never close, escaped and quoted openers in blocks
just under the placeholder byte limit, endless URL escapes) get their exact results. They run in
a child process with a generous guard, so that a detection that went quadratic again (hours on
these texts) fails the test instead of hanging the suite; no speed is measured here (see
benchmarks/placeholders.py)."""

from __future__ import annotations

import subprocess
import sys
import textwrap

SCRIPT = textwrap.dedent(
    r"""
    from vemra._travex import (
        canonicalize_placeholders, detect_placeholders, project_placeholders, reform_placeholders)

    MIB = 1 << 20

    def tiled(unit, size):
        return unit * (size // len(unit))

    escaped_blocks = ("{\\" * 30000 + "x}") * 70
    cases = [
        (tiled("{{", 4 * MIB), None, []),
        (tiled("{", 4 * MIB), None, []),
        (escaped_blocks, ["python-brace"], []),
        (escaped_blocks, ["dotnet-composite", "fluent", "icu-message-format-1", "unicode-message-format-2"], []),
        (tiled("{\\(\\", 4 * MIB) + "})", ["python-brace", "swift-interpolation"],
         "placeholder at byte 0 exceeds the 65536-byte limit"),
        (tiled("{a", 4 * MIB), None, "placeholder at byte 0 exceeds the nesting limit 64"),
        (tiled("%(", 4 * MIB), ["python-percent"], []),
        (tiled("%{%<", 4 * MIB), ["ruby-format"], []),
        (tiled("%[", 4 * MIB), ["go-format"], []),
        ("http://x/" + tiled("%41", 4 * MIB), None, []),
        ('"' * (2 * MIB) + "/" + tiled("%41", 2 * MIB), None, []),
        (tiled("~", 4 * MIB), ["lisp"], []),
        ("x" * (4 * MIB) + "{\\" * 30000, ["python-brace"], []),
    ]
    for text, syntaxes, expected in cases:
        try:
            found = detect_placeholders(text, syntaxes, None, True, None, 1 << 30)
        except ValueError as error:
            found = str(error)
        assert found == expected, (text[:20], syntaxes, found[:3])

    blocks = ("{{a" * 20000 + "}}") * 60
    found = detect_placeholders(blocks, ["mustache"])
    assert [o[8] for o in found] == ["{{a}}"] * 60

    text, tag_map, parts, prefix = project_placeholders(escaped_blocks, ["python-brace"])
    assert (text, tag_map, prefix) == (escaped_blocks, {}, "VEMRA") and len(parts) == 1
    assert canonicalize_placeholders(escaped_blocks, ["python-brace"]) == (escaped_blocks, "v1|")
    assert reform_placeholders(escaped_blocks, escaped_blocks, escaped_blocks, ["python-brace"]) == (
        escaped_blocks, False, "v1|")
    print("ok")
    """
)


def test_hostile_texts_are_scanned_in_linear_time() -> None:
    # The guard is minutes where a quadratic scan takes hours; a linear one takes about a second.
    result = subprocess.run(
        [sys.executable, "-c", SCRIPT], capture_output=True, text=True, timeout=600, check=False
    )
    assert result.returncode == 0, result.stderr[-4000:]
    assert result.stdout.strip() == "ok"
