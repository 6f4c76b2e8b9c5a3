"""The TMX and XLIFF inline tag parsers and the TMX unit properties against a bare lxml walk.

Usage: .venv/bin/python benchmarks/inline_tags.py [--units N]

Generates four files of N units each (default 500,000): for TMX and for XLIFF 1.2, one of plain
segments and one of marked-up segments (`bpt`/`ept`/`ph`/`hi` in TMX, `g`/`x`/`bpt`/`ept` in
XLIFF; a third of the marked-up TMX units carry props, notes and usage attributes). Each file
is walked twice, each walk in a fresh interpreter so that its peak memory (`ru_maxrss`, which
also sees native memory) is its own:

- "lxml", the reference: `iterparse(tag=...)` over the segments and units, each unit cleared
  behind it, nothing else;
- "vemra": the same walk, calling `parse_fast` of the format's tag parser on every segment and
  `TmxProps.parse_all` on every `tu` with metadata attributes, props or notes, as the readers do.

Each walk runs three times, alternating with the other, and its fastest run counts (the
machine may be shared). Prints one line per file: the parsing walk's segments per second over
the bare walk's, both rates and both peak RSS figures. The installed compiled build is
measured: the walks start from a neutral directory, so src/ is never on the path,
and check the loaded modules.
"""

from __future__ import annotations

import argparse
import shutil
import sys
import tempfile
import time
from pathlib import Path
from typing import Any

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import (  # noqa: E402
    peak_rss_mib,
    print_figures,
    ratio_line,
    require_installed_build,
    run_phase,
)

XLIFF_NS = "urn:oasis:names:tc:xliff:document:1.2"
FILES = ("tmx-plain", "tmx-marked", "xliff-plain", "xliff-marked")
METADATA_ATTRIBUTES = frozenset(
    {"changedate", "creationid", "creationdate", "lastusagedate", "changeid", "usagecount"}
)
METADATA_CHILDREN = frozenset({"prop", "note"})
# Each walk runs this many times, alternating with the other, and the fastest run counts: the
# machine may be shared.
RUNS = 3


def plain_pair(n: int) -> tuple[str, str]:
    return (
        f"Open the settings page for item {n} – Übersicht",
        f"Öffne die Seite „Einstellungen“ für Eintrag {n}",
    )


def tmx_marked(n: int, german: bool) -> str:
    word = "hier" if german else "here"
    return (
        f'{"Klicke" if german else "Click"} <bpt i="1" x="1">&lt;b&gt;</bpt>{word}'
        f'<ept i="1">&lt;/b&gt;</ept> für Eintrag <hi type="bold">{n}</hi>'
        f'<ph x="2">&lt;br/&gt;</ph> {"jetzt" if german else "now"}.'
    )


def xliff_marked(n: int, german: bool) -> str:
    word = "Speichern" if german else "Save"
    return (
        f'{"Drücke" if german else "Press"} <g id="1" ctype="bold">{word}</g> für {n}'
        f'<x id="2"/> und <bpt id="3">&lt;i&gt;</bpt>mehr<ept id="3">&lt;/i&gt;</ept>.'
    )


def tmx_unit(n: int, marked: bool) -> str:
    if marked:
        source, target = tmx_marked(n, False), tmx_marked(n, True)
    else:
        source, target = plain_pair(n)
    attributes = f'tuid="u{n}"'
    metadata = ""
    if marked and n % 3 == 0:
        attributes += ' changedate="20240101T120000Z" creationid="alice" usagecount="3"'
        metadata = (
            '<prop type="x-project">Benchmark</prop><prop type="x-status">approved</prop>'
            f'<prop type="x-context">menu.{n}</prop><prop type="x-previous-id">u{n - 1}</prop>'
            f'<prop type="x-origin">import</prop><note>Keep it short, item {n}</note>'
        )
    return (
        f"<tu {attributes}>{metadata}"
        f'<tuv xml:lang="en"><seg>{source}</seg></tuv>'
        f'<tuv xml:lang="de"><seg>{target}</seg></tuv></tu>\n'
    )


def xliff_unit(n: int, marked: bool) -> str:
    if marked:
        source, target = xliff_marked(n, False), xliff_marked(n, True)
    else:
        source, target = plain_pair(n)
    return (
        f'<trans-unit id="u{n}"><source>{source}</source>'
        f'<target state="translated">{target}</target></trans-unit>\n'
    )


def generate(path: Path, name: str, count: int) -> None:
    fmt, kind = name.split("-")
    marked = kind == "marked"
    with path.open("w", encoding="utf-8") as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n')
        if fmt == "tmx":
            out.write(
                '<tmx version="1.4"><header creationtool="bench" creationtoolversion="1" '
                'srclang="en" datatype="plaintext" segtype="sentence" adminlang="en" '
                'o-tmf="bench"/>\n<body>\n'
            )
        else:
            out.write(
                f'<xliff version="1.2" xmlns="{XLIFF_NS}"><file source-language="en" '
                'target-language="de" datatype="plaintext" original="bench"><body>\n'
            )
        chunk: list[str] = []
        for n in range(count):
            chunk.append(tmx_unit(n, marked) if fmt == "tmx" else xliff_unit(n, marked))
            if len(chunk) == 4096:
                out.write("".join(chunk))
                chunk.clear()
        out.write("".join(chunk))
        out.write("</body></tmx>\n" if fmt == "tmx" else "</body></file></xliff>\n")


def release(element: Any) -> None:
    """The streaming walk's usual clean-up: empty the unit and drop what came before it."""
    element.clear()
    parent = element.getparent()
    if parent is not None:
        while element.getprevious() is not None:
            del parent[0]


def walk(path: Path, fmt: str, parse: bool) -> dict[str, float]:
    from lxml import etree

    if fmt == "tmx":
        unit_tag = "tu"
        tags: tuple[str, ...] = ("seg", "tu")
    else:
        unit_tag = f"{{{XLIFF_NS}}}trans-unit"
        tags = (f"{{{XLIFF_NS}}}source", f"{{{XLIFF_NS}}}target", unit_tag)
    parse_fast: Any = None
    parse_all: Any = None
    local_name: Any = None
    if parse:
        import vemra.parsers.tmx.props as props_module
        import vemra.parsers.tmx.tags as tmx_tags
        import vemra.parsers.xliff.tags as xliff_tags
        from vemra.parsers.tmx.xml_utils import local_name

        require_installed_build(props_module, tmx_tags, xliff_tags)
        tag_parser = tmx_tags.TmxTagParser() if fmt == "tmx" else xliff_tags.XliffTagParser()
        parse_fast = tag_parser.parse_fast
        parse_all = props_module.TmxProps().parse_all
    segments = 0
    codes = 0
    with_metadata = 0
    start = time.perf_counter()
    for _, element in etree.iterparse(
        str(path), events=("end",), tag=tags, no_network=True, resolve_entities=False
    ):
        if element.tag != unit_tag:
            segments += 1
            if parse:
                tag_map = parse_fast(element)[1]
                if tag_map:
                    codes += len(tag_map)
            continue
        if parse and fmt == "tmx":
            metadata = not METADATA_ATTRIBUTES.isdisjoint(element.keys())
            if not metadata:
                for child in element:
                    if local_name(child.tag) in METADATA_CHILDREN:
                        metadata = True
                        break
            if metadata:
                parse_all(element)
                with_metadata += 1
        release(element)
    seconds = time.perf_counter() - start
    return {
        "segments": segments,
        "codes": codes,
        "with_metadata": with_metadata,
        "seconds": seconds,
        "peak_rss_mib": peak_rss_mib(),
    }


def run_walk(path: Path, fmt: str, phase: str) -> dict[str, float]:
    return run_phase(__file__, phase, "--format", fmt, "--file", str(path))


def fastest(results: list[dict[str, float]]) -> dict[str, float]:
    """The fastest of several runs of one walk, with the highest peak memory among them."""
    best = dict(min(results, key=lambda figures: figures["seconds"]))
    best["peak_rss_mib"] = max(figures["peak_rss_mib"] for figures in results)
    return best


def main() -> None:
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("--units", type=int, default=500_000)
    parser.add_argument("--phase", choices=("vemra", "lxml"), help=argparse.SUPPRESS)
    parser.add_argument("--format", choices=("tmx", "xliff"), help=argparse.SUPPRESS)
    parser.add_argument("--file", type=Path, help=argparse.SUPPRESS)
    args = parser.parse_args()

    if args.phase is not None:
        print_figures(walk(args.file, args.format, args.phase == "vemra"))
        return

    directory = Path(tempfile.mkdtemp(prefix="vemra-inline-bench-"))
    try:
        for name in FILES:
            path = directory / f"{name}.{name.split('-')[0]}"
            start = time.perf_counter()
            generate(path, name, args.units)
            size = path.stat().st_size / (1024 * 1024)
            print(
                f"generated {name}: {args.units:,} units, {size:.1f} MiB "
                f"in {time.perf_counter() - start:.1f} s",
                file=sys.stderr,
            )
            fmt = name.split("-")[0]
            bare_runs: list[dict[str, float]] = []
            parsed_runs: list[dict[str, float]] = []
            for _ in range(RUNS):
                bare_runs.append(run_walk(path, fmt, "lxml"))
                parsed_runs.append(run_walk(path, fmt, "vemra"))
            bare, parsed = fastest(bare_runs), fastest(parsed_runs)
            if parsed["segments"] != bare["segments"]:
                raise SystemExit(f"{name}: the walks saw different segment counts")
            vemra_rate = parsed["segments"] / parsed["seconds"]
            lxml_rate = bare["segments"] / bare["seconds"]
            rss = (parsed["peak_rss_mib"], bare["peak_rss_mib"])
            print(ratio_line(name, vemra_rate, "lxml", lxml_rate, rss), flush=True)
            print(
                f"  {parsed['segments']:,.0f} segments, {parsed['codes']:,.0f} codes, "
                f"{parsed['with_metadata']:,.0f} units with metadata",
                file=sys.stderr,
            )
            path.unlink()
    finally:
        shutil.rmtree(directory, ignore_errors=True)


if __name__ == "__main__":
    main()
