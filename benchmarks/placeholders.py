"""Placeholder detection and projection through vemra._travex, on generated strings and on
hostile text.

Usage: .venv/bin/python benchmarks/placeholders.py [--strings N] [--hostile-mib M]

Generates N realistic strings (default 1,000,000; UI messages in several languages, mixed syntaxes,
most without any placeholder, a few long paragraphs) and times `detect_placeholders` and
`project_placeholders` over all of them, one Python call per string, in auto mode. The reference in
the same run is one pass of a compiled `re` pattern for the two commonest syntaxes (printf
conversions and brace fields) over the same strings: what a caller would otherwise write, and a
floor for a scan per string from Python (it checks no grammar beyond the pattern); the detection's
ratio to it is printed as vemra / peer (higher is better). Then hostile texts of M MiB (default 64)
are detected: openers that never close, escaped openers in blocks just under the placeholder limit,
and endless URL escapes; each is also timed at a quarter of its size, and the time ratio (about 4
when linear) is printed.

The installed compiled build is measured: the script refuses to run with src/ on the path.
"""

from __future__ import annotations

import argparse
import random
import re
import sys
import time
from collections.abc import Callable
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import require_installed_build  # noqa: E402

MIB = 1 << 20

WORDS = [
    "the",
    "file",
    "Datei",
    "fichier",
    "archivo",
    "ファイル",
    "文件",
    "файл",
    "was",
    "saved",
    "gespeichert",
    "enregistré",
    "guardado",
    "保存",
    "сохранён",
    "user",
    "Benutzer",
    "utilisateur",
    "messages",
    "Nachrichten",
    "into",
    "from",
    "über",
    "à",
    "для",
    "your",
    "account",
    "Konto",
    "compte",
    "now",
    "today",
    "—",
    "…",
]
PLACEHOLDERS = [
    "%s",
    "%d",
    "%1$s",
    "%2$d",
    "%.2f",
    "{name}",
    "{0}",
    "{count}",
    "{}",
    "${user}",
    "%1",
    "%2",
    "{{title}}",
    "{ $count }",
    "%(name)s",
    "%u",
]


def make_strings(count: int, seed: int = 7) -> list[str]:
    """Three in four strings hold no placeholder; one in a thousand is a paragraph of ~2 KB."""
    rng = random.Random(seed)
    strings = []
    for i in range(count):
        size = rng.randint(2, 12) if i % 1000 else rng.randint(250, 400)
        words = [rng.choice(WORDS) for _ in range(size)]
        if rng.random() < 0.25:
            for _ in range(rng.randint(1, 3)):
                words.insert(rng.randrange(len(words) + 1), rng.choice(PLACEHOLDERS))
        if rng.random() < 0.03:
            words.append("100%")
        strings.append(" ".join(words))
    return strings


def timed(label: str, work: Callable[[], int], strings: int, megabytes: float) -> float:
    started = time.perf_counter()
    found = work()
    seconds = time.perf_counter() - started
    print(
        f"{label:34s} {seconds:8.3f} s  {strings / seconds:12,.0f} strings/s"
        f"  {megabytes / seconds:8.1f} MB/s  ({found:,} placeholders)"
    )
    return seconds


def hostile_texts(size: int) -> list[tuple[str, str, list[str] | None]]:
    def tiled(unit: str) -> str:
        return unit * (size // len(unit))

    blocks = ("{\\" * 30000 + "x}") * max(1, size // 60002)
    return [
        ("'{{' repeated, auto", tiled("{{"), None),
        ("'{' repeated, auto", tiled("{"), None),
        (
            "escaped '{' blocks, brace grammars",
            blocks,
            ["python-brace", "dotnet-composite", "fluent"],
        ),
        ("'%(' repeated, python-percent", tiled("%("), ["python-percent"]),
        ("'%{%<' repeated, ruby-format", tiled("%{%<"), ["ruby-format"]),
        ("'%[' repeated, go-format", tiled("%["), ["go-format"]),
        ("URL escapes after 'http://x/', auto", "http://x/" + tiled("%41")[9:], None),
        (
            "'{{a' blocks closed by '}}', mustache",
            ("{{a" * 20000 + "}}") * max(1, size // 60002),
            ["mustache"],
        ),
    ]


def run_hostile(detect: Callable[..., list[tuple[object, ...]]], mib: int) -> None:
    print(f"\nhostile texts: {mib} MiB, and a quarter of it for the ratio")
    full = hostile_texts(mib * MIB)
    quarter = hostile_texts(mib * MIB // 4)
    for (label, text, syntaxes), (_, small, _) in zip(full, quarter, strict=True):
        times = []
        for sample in (small, text):
            started = time.perf_counter()
            try:
                outcome = f"{len(detect(sample, syntaxes, None, True, None, 1 << 40)):,} found"
            except ValueError as error:
                outcome = str(error)
            times.append(time.perf_counter() - started)
        ratio = times[1] / times[0] if times[0] > 0 else float("inf")
        print(
            f"  {label:40s} {times[1]:8.3f} s  ({len(text) / MIB:5.1f} MiB,"
            f" x{ratio:4.1f} for 4x the size)  {outcome}"
        )


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--strings", type=int, default=1_000_000)
    parser.add_argument("--hostile-mib", type=int, default=64)
    args = parser.parse_args()

    source = Path(__file__).resolve().parent.parent / "src"
    if any(Path(p or ".").resolve() == source for p in sys.path):
        sys.exit("benchmarks measure the installed build: run without src/ on the path")
    from vemra import _travex

    require_installed_build(_travex)
    module_file = Path(_travex.__file__ or "")

    strings = make_strings(args.strings)
    megabytes = sum(len(s.encode()) for s in strings) / 1e6
    print(
        f"{len(strings):,} strings, {megabytes:.1f} MB of UTF-8; vemra._travex from {module_file}"
    )

    detect = _travex.detect_placeholders
    project = _travex.project_placeholders
    pattern = re.compile(
        r"%(?:\d+\$)?[-+ #0']*\d*(?:\.\d+)?(?:hh|h|ll|l|z|j|t|L)?[diouxXeEfFgGaAcspn]"
        r"|\{[^{}]*\}"
    )

    def detect_all() -> int:
        return sum(len(detect(s)) for s in strings)

    def project_all() -> int:
        return sum(len(project(s)[1]) for s in strings)

    def regex_all() -> int:
        return sum(len(pattern.findall(s)) for s in strings)

    seconds = timed("detect_placeholders", detect_all, len(strings), megabytes)
    timed("project_placeholders", project_all, len(strings), megabytes)
    reference = timed("reference: re.findall, two syntaxes", regex_all, len(strings), megabytes)
    print(
        f"vemra / reference pattern: {reference / seconds:.2f}x the strings per second of detection"
    )
    run_hostile(detect, args.hostile_mib)


if __name__ == "__main__":
    main()
