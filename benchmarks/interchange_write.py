"""Writing interchange files from a streaming document, beside translate-toolkit and a bare lxml
loop writing the same elements.

Usage: .venv/bin/python benchmarks/interchange_write.py [--units N] [--runs R]

Without --units it runs 200,000 units and then 1,000,000. The document is the one of
line_format.py's `make_units` (non-ASCII text, one German target, statuses, metadata), each unit
with two properties and a note, and one unit in ten with an inline pair and a placeholder code
in its source and target. Every side runs in a fresh interpreter in a neutral directory, so
its peak memory (`ru_maxrss`) is its own and src/ is never on the path (a build installed into
a directory of its own is measured through PYTHONPATH):

- "vemra": the package's writer over a `StreamingStructure` whose units are made as it reads
  them (the vemra side checks that the writer it imported is the installed compiled build);
- "translate-toolkit": the same units added to translate-toolkit's store and saved; the store
  holds every unit until it is saved, which is how it writes;
- "lxml": a bare `etree.xmlfile` loop writing the same elements, one unit tree at a time.

Each side runs R times (default 3), alternating; its fastest run and its highest peak count.
For each size and format the last lines are `interchange_write FORMAT: ratio R (vemra X units/s,
translate-toolkit Y units/s, RSS A MiB / B MiB)` and `interchange_write FORMAT lxml: ...` in the
same form against the lxml loop (R is vemra's units per second over the peer's).

A format is one entry of FORMATS: the file suffix and its three sides, each a function
(path, unit count) -> units written, run in the child interpreter.
"""

from __future__ import annotations

import argparse
import sys
import tempfile
import time
from collections.abc import Callable, Iterator
from dataclasses import dataclass
from pathlib import Path
from typing import Any

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import peak_rss_mib, print_figures, ratio_line, require_installed_build, spawn  # noqa: E402

SIZES = (200_000, 1_000_000)
SIDES = ("vemra", "translate-toolkit", "lxml")
XML_LANG = "{http://www.w3.org/XML/1998/namespace}lang"
NOTE = "Keep the tone of the settings dialog – ✓"
PROPERTIES = {"property.domain": "settings", "property.origin": "benchmark"}


def inline_texts(i: int) -> tuple[tuple[str, str, str, str], tuple[str, str, str, str]]:
    """The four text runs (before the pair, inside it, after it, after the placeholder) of the
    source and the target of an inline unit."""
    source = ("Press ", f"Start {i}", " to continue ", " – ✓")
    target = ("Drücke ", f"Start {i}", " um fortzufahren ", " – ä")
    return source, target


def bench_units(count: int) -> Iterator[tuple[str, Any]]:
    """`make_units` with properties and a note on every unit; one unit in ten carries a bold
    pair and a placeholder, as parts that spell its text. Each unit is made whole in one
    constructor call (the same values `make_units` gives, with the properties, note and tags
    in place of its own), so that making the document costs the writer's side little."""
    from vemra.data.structure import (
        CodePart,
        Comment,
        Data,
        Meta,
        Tags,
        TargetData,
        TargetTags,
        TextPart,
        TranslationStatus,
    )
    from vemra.data.tag_types import TieData, TieType

    def codes(i: int) -> dict[str, TieData]:
        return {
            "c0": TieData("c0", TieType.B_OPEN, {}, "", 0, 0, f"p{i}", None, "<b>"),
            "c1": TieData("c1", TieType.B_CLOSE, {}, "", 0, 1, f"p{i}", None, "</b>"),
            "c2": TieData("c2", TieType.CUSTOM_STANDALONE, {"x": "2"}, "", 0, 2, None, "ph", "{0}"),
        }

    def parts(runs: tuple[str, str, str, str]) -> list[Any]:
        return [
            TextPart(runs[0]),
            CodePart("c0"),
            TextPart(runs[1]),
            CodePart("c1"),
            TextPart(runs[2]),
            CodePart("c2"),
            TextPart(runs[3]),
        ]

    statuses = list(TranslationStatus)
    kinds = len(statuses)
    for i in range(count):
        meta = Meta(usage_count=i % 5, extensions={"origin": "bench"} if i % 3 == 0 else {})
        if i % 10 == 0:
            source, target = inline_texts(i)
            german = TargetData(
                "".join(target), statuses[i % kinds], TargetTags(codes(i), parts(target))
            )
            tags: Any = Tags(source_tag_map=codes(i), source_parts=parts(source))
            text = "".join(source)
        else:
            german = TargetData(f"Zieltext Nummer {i} – ä ö ü", statuses[i % kinds])
            tags = None
            text = f"Source text number {i} with ünïcödé – ✓"
        data = Data(
            text,
            targets={"de": german},
            tags=tags,
            meta=meta,
            status=statuses[(i + 3) % kinds],
            comments=[Comment(NOTE)],
            extensions=dict(PROPERTIES),
        )
        yield f"unit-{i:07d}", data


# The unit statuses of `make_units`, by value, in their enumeration's order.
STATUSES = ("new", "draft", "translated", "reviewed", "approved", "rejected", "unknown")


def plain_units(count: int) -> Iterator[tuple[str, str, str, bool, str]]:
    """(unit id, source, target, inline, status) of the same units, for the sides that build
    their own elements: the same ids and texts, without the package's records."""
    for i in range(count):
        status = STATUSES[(i + 3) % len(STATUSES)]
        if i % 10 == 0:
            source, target = inline_texts(i)
            yield f"unit-{i:07d}", "".join(source), "".join(target), True, status
        else:
            yield (
                f"unit-{i:07d}",
                f"Source text number {i} with ünïcödé – ✓",
                f"Zieltext Nummer {i} – ä ö ü",
                False,
                status,
            )


# --- TMX ------------------------------------------------------------------------------------


def vemra_tmx(path: Path, count: int) -> int:
    import vemra.exporters.tmx
    from vemra.data.structure import StreamingStructure

    require_installed_build(vemra.exporters.tmx)
    document = StreamingStructure("en", None, bench_units(count), target_locales=("de",))
    vemra.exporters.tmx.export_tmx(document, path)
    return count


def translate_toolkit_tmx(path: Path, count: int) -> int:
    from lxml import etree
    from translate.storage import tmx  # type: ignore[import-untyped]

    store = tmx.tmxfile(sourcelanguage="en", targetlanguage="de")
    for unit_id, source, target, _inline, status in plain_units(count):
        unit = store.addsourceunit(source)
        unit.target = target
        unit.setid(unit_id)
        unit.addnote(NOTE)
        # The store has no properties of its own: they go into its element, before the notes.
        properties = [(key[len("property.") :], value) for key, value in PROPERTIES.items()]
        if status != "unknown":
            properties.insert(0, ("x-status", status))
        for position, (kind, value) in enumerate(properties):
            element = etree.Element("prop", type=kind)
            element.text = value
            unit.xmlelement.insert(position, element)
    store.savefile(str(path))
    return count


def lxml_tmx(path: Path, count: int) -> int:
    from lxml import etree

    def seg(parent: Any, runs: tuple[str, str, str, str] | None, text: str) -> None:
        element = etree.SubElement(parent, "seg")
        if runs is None:
            element.text = text
            return
        element.text = runs[0]
        begin = etree.SubElement(element, "bpt", i="0", type="b.open")
        begin.text = '<vemra id="p">'
        begin.tail = runs[1]
        end = etree.SubElement(element, "ept", i="0")
        end.text = "</vemra>"
        end.tail = runs[2]
        placeholder = etree.SubElement(element, "ph", x="2")
        placeholder.text = "{0}"
        placeholder.tail = runs[3]

    with etree.xmlfile(str(path), encoding="UTF-8") as out:
        out.write_declaration()
        with out.element("tmx", version="1.4"):
            out.write(etree.Element("header", srclang="en", adminlang="en", datatype="text"))
            with out.element("body"):
                for i, (unit_id, source, target, inline, status) in enumerate(plain_units(count)):
                    runs = inline_texts(i) if inline else (None, None)
                    unit = etree.Element("tu", tuid=unit_id, usagecount=str(i % 5))
                    if status != "unknown":
                        etree.SubElement(unit, "prop", type="x-status").text = status
                    for key, value in PROPERTIES.items():
                        etree.SubElement(unit, "prop", type=key[len("property.") :]).text = value
                    etree.SubElement(unit, "note").text = NOTE
                    seg(etree.SubElement(unit, "tuv", {XML_LANG: "en"}), runs[0], source)
                    seg(etree.SubElement(unit, "tuv", {XML_LANG: "de"}), runs[1], target)
                    out.write(unit)
    return count


# --- XLIFF ----------------------------------------------------------------------------------

XLIFF_NS = "urn:oasis:names:tc:xliff:document:1.2"
XLIFF_STATES = {
    "new": "new",
    "draft": "needs-translation",
    "translated": "translated",
    "reviewed": "needs-review-l10n",
    "approved": "final",
    "rejected": "needs-translation",
}


def vemra_xliff(path: Path, count: int) -> int:
    import vemra.exporters.xliff
    from vemra.data.structure import StreamingStructure

    require_installed_build(vemra.exporters.xliff)
    document = StreamingStructure("en", "de", bench_units(count), target_locales=("de",))
    vemra.exporters.xliff.export_xliff(document, path)
    return count


def translate_toolkit_xliff(path: Path, count: int) -> int:
    from translate.storage import xliff  # type: ignore[import-untyped]

    store = xliff.xlifffile(sourcelanguage="en", targetlanguage="de")
    for unit_id, source, target, _inline, status in plain_units(count):
        unit = store.addsourceunit(source)
        unit.target = target
        unit.setid(unit_id)
        unit.addnote(NOTE)
        if status in XLIFF_STATES:
            unit.xmlelement.find("{*}target").set("state", XLIFF_STATES[status])
    store.savefile(str(path))
    return count


def lxml_xliff(path: Path, count: int) -> int:
    from lxml import etree

    def q(name: str) -> str:
        return f"{{{XLIFF_NS}}}{name}"

    def segment(parent: Any, name: str, runs: tuple[str, str, str, str] | None, text: str) -> Any:
        element = etree.SubElement(parent, q(name))
        if runs is None:
            element.text = text
            return element
        element.text = runs[0]
        etree.SubElement(element, q("bx"), id="c0").tail = runs[1]
        etree.SubElement(element, q("ex"), id="c1").tail = runs[2]
        etree.SubElement(element, q("x"), id="c2").tail = runs[3]
        return element

    with etree.xmlfile(str(path), encoding="UTF-8") as out:
        out.write_declaration()
        with out.element(q("xliff"), version="1.2", nsmap={None: XLIFF_NS}):
            attributes = {"original": "benchmark", "datatype": "plaintext"}
            attributes.update({"source-language": "en", "target-language": "de"})
            with out.element(q("file"), attributes):
                out.write(etree.Element(q("header"), nsmap={None: XLIFF_NS}))
                with out.element(q("body")):
                    for i, (unit_id, source, target, inline, status) in enumerate(
                        plain_units(count)
                    ):
                        runs = inline_texts(i) if inline else (None, None)
                        unit = etree.Element(q("trans-unit"), id=unit_id, nsmap={None: XLIFF_NS})
                        segment(unit, "source", runs[0], source)
                        translated = segment(unit, "target", runs[1], target)
                        if status in XLIFF_STATES:
                            translated.set("state", XLIFF_STATES[status])
                        etree.SubElement(unit, q("note")).text = NOTE
                        out.write(unit)
    return count


@dataclass(frozen=True)
class WriteFormat:
    suffix: str
    # Each side: (output path, unit count) -> units written, in the child interpreter.
    sides: dict[str, Callable[[Path, int], int]]


FORMATS: dict[str, WriteFormat] = {
    "tmx": WriteFormat(
        "tmx",
        {"vemra": vemra_tmx, "translate-toolkit": translate_toolkit_tmx, "lxml": lxml_tmx},
    ),
    "xliff": WriteFormat(
        "xlf",
        {"vemra": vemra_xliff, "translate-toolkit": translate_toolkit_xliff, "lxml": lxml_xliff},
    ),
}


# --- Driver ---------------------------------------------------------------------------------


def run_side(name: str, side: str, path: Path, count: int) -> dict[str, float]:
    """Runs inside the child interpreter."""
    start = time.perf_counter()
    units = FORMATS[name].sides[side](path, count)
    seconds = time.perf_counter() - start
    return {"units": units, "seconds": seconds, "peak_rss_mib": peak_rss_mib()}


def measure(name: str, count: int, runs: int) -> None:
    results: dict[str, dict[str, float]] = {}
    with tempfile.TemporaryDirectory(prefix="vemra-interchange-write-bench-") as directory:
        for _ in range(runs):
            for side in SIDES:
                path = Path(directory) / f"{side}.{FORMATS[name].suffix}"
                arguments = ("--format", name, "--side", side, "--file", str(path))
                figures = spawn(__file__, *arguments, "--units", str(count), label=f"{name} {side}")
                figures["mib"] = path.stat().st_size / (1024 * 1024)
                path.unlink()
                best = results.setdefault(side, figures)
                best["peak_rss_mib"] = max(best["peak_rss_mib"], figures["peak_rss_mib"])
                best["seconds"] = min(best["seconds"], figures["seconds"])
    rates = {side: figures["units"] / figures["seconds"] for side, figures in results.items()}
    for side, figures in results.items():
        print(
            f"{name} {side:17} {count:>10,} units {figures['seconds']:7.2f} s "
            f"{rates[side]:>10,.0f} units/s  file {figures['mib']:7.1f} MiB  "
            f"peak RSS {figures['peak_rss_mib']:7.1f} MiB"
        )
    for peer, label in (("translate-toolkit", name), ("lxml", name + " lxml")):
        rss = (results["vemra"]["peak_rss_mib"], results[peer]["peak_rss_mib"])
        name_of = f"interchange_write {label}"
        print(ratio_line(name_of, rates["vemra"], peer, rates[peer], rss, unit=" units/s"))


def main() -> None:
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("--units", type=int, default=None)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--format", choices=tuple(FORMATS), help=argparse.SUPPRESS)
    parser.add_argument("--side", choices=SIDES, help=argparse.SUPPRESS)
    parser.add_argument("--file", type=Path, help=argparse.SUPPRESS)
    args = parser.parse_args()

    if args.side is not None:
        print_figures(run_side(args.format, args.side, args.file, args.units))
        return
    for count in SIZES if args.units is None else (args.units,):
        for name in FORMATS:
            measure(name, count, args.runs)


if __name__ == "__main__":
    main()
