"""File-to-file conversion with `convert_interchange`, beside a reference written with lxml.

Usage: .venv/bin/python benchmarks/convert.py [--units N [N ...]] [--only NAME ...]
       [--peer-max N] [--keep DIR]

For each size N (default 1,000,000; up to 10,000,000 and more, such as `--units 1000000 5000000
10000000`), each conversion generates its input of N units, runs every phase it names on that
same file and removes it: `vemra` calls `vemra._travex.convert_interchange` (for the complex
TMX, the package's conversion, see below), the reference phase does the same work with another
library (up to `--peer-max` units, default 1,000,000). Every phase runs in a fresh interpreter,
so its peak memory (`ru_maxrss`, which also sees native memory) is its own, and with a
temporary folder of its own, watched from outside for the peak size of the unit-id registry's
temporary files (temp_files.py); each prints the input's megabytes per second, units per
second, its peak RSS and that peak; the last line of a conversion is the ratio as vemra / peer
(higher is better). Over several sizes, the vemra phases' units per second against those at the
smallest size follow, with the goals (within 15 %, peak RSS at most 64 MiB). The installed
compiled build is measured: src/ is never on the path, and the vemra phases check the modules
they import.

Conversions:
  tmx-to-xliff  a TMX 1.4 file of plain units (non-ASCII text, escaped markup, one target) to
                XLIFF 1.2; reference: lxml `iterparse` with element release, written with
                `etree.xmlfile`.
  tmx-complex-to-xliff  the TMX of interchange_read.py (properties, a note and a creation date
                on every unit, inline codes in one in ten) to XLIFF 1.2 through
                `vemra.importers.convert_tmx_to_xliff`, the target language given (the native
                converter declines such units and the package streams the file into its XLIFF
                writer; a build without that writer says so); reference: lxml as above,
                carrying the inline codes as <ph>, the notes as <note> and the properties as a
                context group.
  po-to-tmx     a PO file of N entries (comments, references, flags, one in ten plural with two
                forms) to TMX 1.4 with the PO fields as properties; reference: polib reading
                the catalogue, written with `etree.xmlfile` in the same layout.

With `--languages [K ...]` (default 1 4 16 48 97) it measures instead `vemra.convert.tmx_to_xliff`
without a target language on TMX files of `--language-units` units (default 20,000) in one source
and K target languages, plain and with inline codes, against a plain lxml conversion of the same
file (`iterparse` with element release, one `etree.xmlfile` file element per target language,
serialised to a spool per language and joined); each size prints
`tmx_to_xliff-languages: ratio R at K languages (vemra X units/s, lxml Y units/s)`, R = X / Y,
and the same line with "with inline codes" after the languages. Both run in this interpreter.

A conversion is one entry of CONVERSIONS: its input generator (which returns the number of
units the output holds), the input's and the output's suffix, and its phases, each the module
it imports and a function (source path, target path) -> units written.
"""

from __future__ import annotations

import argparse
import importlib
import json
import shutil
import sys
import tempfile
import time
from collections.abc import Callable
from dataclasses import dataclass
from pathlib import Path
from typing import Any

sys.path.insert(0, str(Path(__file__).resolve().parent))

import interchange_read  # noqa: E402
from harness import peak_rss_kib, print_figures, require_installed_build, spawn  # noqa: E402
from scale_runs import against_smallest  # noqa: E402

SOURCES = [
    "Grüße aus Köln – Übersicht {n}",
    "Die Datei «{n}» wurde &lt;b&gt;gespeichert&lt;/b&gt;.",
    "Straße Nr. {n}: ✓ erledigt &amp; geprüft",
]
TARGETS = [
    "Salutations de Cologne – aperçu {n}",
    "Le fichier « {n} » a été &lt;b&gt;enregistré&lt;/b&gt;.",
    "Rue nº {n} : ✓ terminé &amp; vérifié",
]
XLIFF_NS = "urn:oasis:names:tc:xliff:document:1.2"


def generate_tmx(path: Path, count: int) -> int:
    with path.open("w", encoding="utf-8") as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n<tmx version="1.4">\n')
        out.write(
            '<header creationtool="bench" creationtoolversion="1" srclang="de-DE" '
            'tgtlang="fr-FR" datatype="plaintext" segtype="sentence" adminlang="en" '
            'o-tmf="bench"></header>\n<body>\n'
        )
        for n in range(count):
            source = SOURCES[n % 3].format(n=n)
            target = TARGETS[n % 3].format(n=n)
            out.write(
                f'<tu tuid="unit-{n:07d}"><tuv xml:lang="de-DE"><seg>{source}</seg></tuv>'
                f'<tuv xml:lang="fr-FR"><seg>{target}</seg></tuv></tu>\n'
            )
        out.write("</body>\n</tmx>\n")
    return count


def generate_po(path: Path, count: int) -> int:
    units = 0
    with path.open("w", encoding="utf-8") as out:
        out.write(
            'msgid ""\nmsgstr ""\n"Project-Id-Version: bench 1.0\\n"\n'
            '"Language: fr\\n"\n"Plural-Forms: nplurals=2; plural=(n > 1);\\n"\n\n'
        )
        for n in range(count):
            source = SOURCES[n % 3].format(n=n).replace('"', '\\"')
            target = TARGETS[n % 3].format(n=n).replace('"', '\\"')
            out.write(f"# Translator note {n}\n#. Extracted comment\n#: src/module{n % 97}.c:{n}\n")
            if n % 10 == 9:
                out.write(
                    f'#, c-format\nmsgid "{source} (one)"\nmsgid_plural "{source} (many)"\n'
                    f'msgstr[0] "{target} (un)"\nmsgstr[1] "{target} (plusieurs)"\n\n'
                )
                units += 2
            else:
                out.write(f'msgid "{source}"\nmsgstr "{target}"\n\n')
                units += 1
    return units


def generate_complex_tmx(path: Path, count: int) -> int:
    interchange_read.generate_tmx(path, count)
    return count


def vemra_tmx_to_xliff(source: Path, target: Path) -> int | None:
    from vemra import _travex

    require_installed_build(_travex)
    written = _travex.convert_interchange(str(source), str(target), "tmx", "xliff")
    return None if written is None else int(written)


def vemra_complex_tmx_to_xliff(source: Path, target: Path) -> int | None:
    import importlib.util

    import vemra.importers as importers

    require_installed_build(importers)
    # The native converter declines these units; the package then streams the file into its
    # XLIFF writer, which a build may not have yet.
    if importlib.util.find_spec("vemra.exporters.xliff") is None:
        return None
    stats = importers.convert_tmx_to_xliff(
        str(source), str(target), source_language="de-DE", target_language="fr-FR"
    )
    return stats.units_written


def walk_tmx_to_xliff(source: Path, target: Path, build: Callable[[Any], Any]) -> int:
    """Walks the TMX's units with lxml's `iterparse`, releasing each behind it, and writes the
    trans-unit that `build` makes of each into an XLIFF 1.2 file."""
    from lxml import etree

    units = 0
    with etree.xmlfile(str(target), encoding="UTF-8") as out:
        out.write_declaration()
        with out.element("xliff", xmlns=XLIFF_NS, version="1.2"):
            file_attributes = {
                "original": "vemra",
                "datatype": "plaintext",
                "source-language": "de-DE",
                "target-language": "fr-FR",
            }
            with out.element("file", file_attributes):
                out.write(etree.Element("header"))
                with out.element("body"):
                    for _, element in etree.iterparse(
                        str(source),
                        events=("end",),
                        tag="tu",
                        resolve_entities=False,
                        no_network=True,
                    ):
                        out.write(build(element))
                        units += 1
                        element.clear()
                        while element.getprevious() is not None:
                            del element.getparent()[0]
    return units


def lxml_tmx_to_xliff(source: Path, target: Path) -> int:
    from lxml import etree

    def build(element: Any) -> Any:
        segments = [seg.text or "" for seg in element.iter("seg")]
        unit = etree.Element("trans-unit", id=element.get("tuid", ""))
        etree.SubElement(unit, "source").text = segments[0]
        etree.SubElement(unit, "target").text = segments[1]
        return unit

    return walk_tmx_to_xliff(source, target, build)


def lxml_complex_tmx_to_xliff(source: Path, target: Path) -> int:
    from lxml import etree

    def segment(parent: Any, name: str, seg: Any) -> None:
        # The text with each inline code as an XLIFF placeholder of the same id.
        element = etree.SubElement(parent, name)
        element.text = seg.text
        for code in seg:
            placeholder = etree.SubElement(element, "ph", id=code.get("x", "1"))
            placeholder.text = code.text
            placeholder.tail = code.tail

    def build(element: Any) -> Any:
        segments = list(element.iter("seg"))
        unit = etree.Element("trans-unit", id=element.get("tuid", ""))
        segment(unit, "source", segments[0])
        segment(unit, "target", segments[1])
        for note in element.iter("note"):
            etree.SubElement(unit, "note").text = note.text
        group = etree.SubElement(unit, "context-group", purpose="information")
        for prop in element.iter("prop"):
            context = etree.SubElement(group, "context", {"context-type": prop.get("type", "x-")})
            context.text = prop.text
        return unit

    return walk_tmx_to_xliff(source, target, build)


def vemra_po_to_tmx(source: Path, target: Path) -> int | None:
    from vemra import _travex

    require_installed_build(_travex)
    written = _travex.convert_interchange(
        str(source), str(target), "po", "tmx", "en", "fr", mode="gettext"
    )
    return None if written is None else int(written)


def polib_po_to_tmx(source: Path, target: Path) -> int:
    import polib
    from lxml import etree

    def prop(parent: Any, kind: str, text: str) -> None:
        etree.SubElement(parent, "prop", type=kind).text = text

    def tuv(parent: Any, language: str, text: str) -> None:
        variant = etree.SubElement(
            parent, "tuv", {"{http://www.w3.org/XML/1998/namespace}lang": language}
        )
        etree.SubElement(variant, "seg").text = text

    units = 0
    catalogue = polib.pofile(str(source), wrapwidth=0)
    with etree.xmlfile(str(target), encoding="UTF-8") as out:
        out.write_declaration()
        with out.element("tmx", version="1.4"):
            header = etree.Element("header", srclang="en", adminlang="en", datatype="text")
            prop(header, "x-po-metadata-json", json.dumps(catalogue.metadata, sort_keys=True))
            out.write(header)
            with out.element("body"):
                for number, entry in enumerate(catalogue):
                    forms = sorted(entry.msgstr_plural) if entry.msgid_plural else [None]
                    for form in forms:
                        unit = etree.Element(
                            "tu", tuid=f"po-{number}" if form is None else f"po-{number}[{form}]"
                        )
                        prop(unit, "x-po-msgid", entry.msgid)
                        if entry.flags:
                            prop(unit, "x-po-flags", ", ".join(entry.flags))
                        references = " ".join(
                            f"{path}:{line}" if line else path for path, line in entry.occurrences
                        )
                        if references:
                            prop(unit, "x-po-references", references)
                        prop(unit, "x-po-translator-comment", entry.tcomment)
                        prop(unit, "x-po-extracted-comment", entry.comment)
                        if form is None:
                            tuv(unit, "en", entry.msgid)
                            tuv(unit, "fr", entry.msgstr)
                        else:
                            tuv(unit, "en", entry.msgid if form == 0 else entry.msgid_plural)
                            tuv(unit, "fr", entry.msgstr_plural[form])
                        out.write(unit)
                        units += 1
    return units


# A phase: (source path, target path) -> units written, or None when the converter declined.
Phase = Callable[[Path, Path], int | None]


@dataclass(frozen=True)
class Conversion:
    generate: Callable[[Path, int], int]
    suffix: str
    output_suffix: str
    # Each phase with the module it imports before the clock starts.
    phases: dict[str, tuple[str, Phase]]
    reference: str


CONVERSIONS: dict[str, Conversion] = {
    "tmx-to-xliff": Conversion(
        generate=generate_tmx,
        suffix="tmx",
        output_suffix="xlf",
        phases={
            "vemra": ("vemra._travex", vemra_tmx_to_xliff),
            "lxml": ("lxml.etree", lxml_tmx_to_xliff),
        },
        reference="lxml",
    ),
    "tmx-complex-to-xliff": Conversion(
        generate=generate_complex_tmx,
        suffix="tmx",
        output_suffix="xlf",
        phases={
            "vemra": ("vemra._travex", vemra_complex_tmx_to_xliff),
            "lxml": ("lxml.etree", lxml_complex_tmx_to_xliff),
        },
        reference="lxml",
    ),
    "po-to-tmx": Conversion(
        generate=generate_po,
        suffix="po",
        output_suffix="tmx",
        phases={
            "vemra": ("vemra._travex", vemra_po_to_tmx),
            "polib": ("polib", polib_po_to_tmx),
        },
        reference="polib",
    ),
}


LANGUAGES = [f"l{index:02d}-XX" for index in range(97)]


def generate_language_tmx(path: Path, count: int, languages: int, codes: bool) -> None:
    """A TMX of `count` units in de-DE and `languages` target languages; with `codes`, every
    segment holds a pair of inline codes and a placeholder code."""
    with path.open("w", encoding="utf-8") as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n<tmx version="1.4">\n')
        out.write(
            '<header creationtool="bench" creationtoolversion="1" srclang="de-DE" '
            'datatype="plaintext" segtype="sentence" adminlang="en" o-tmf="bench"/>\n<body>\n'
        )
        for n in range(count):
            if codes:
                source = (
                    f'Datei <bpt i="1">&lt;b&gt;</bpt>{n}<ept i="1">&lt;/b&gt;</ept>'
                    f' gespeichert<ph x="2">&lt;br/&gt;</ph>'
                )
            else:
                source = SOURCES[n % 3].format(n=n)
            variants = [f'<tuv xml:lang="de-DE"><seg>{source}</seg></tuv>']
            for language in LANGUAGES[:languages]:
                text = source.replace("Datei", "Fichier") if codes else TARGETS[n % 3].format(n=n)
                variants.append(f'<tuv xml:lang="{language}"><seg>{text}</seg></tuv>')
            out.write(f'<tu tuid="unit-{n:07d}">{"".join(variants)}</tu>\n')
        out.write("</body>\n</tmx>\n")


def lxml_languages_to_xliff(source: Path, target: Path) -> int:
    """The plain conversion: one pass, each target variant's trans-unit serialised into the
    spool of its language, the spools joined into one file element per language."""
    from lxml import etree

    xml_lang = "{http://www.w3.org/XML/1998/namespace}lang"
    spools: dict[str, Any] = {}
    units = 0
    try:
        for _, element in etree.iterparse(
            str(source), events=("end",), tag="tu", resolve_entities=False, no_network=True
        ):
            variants = element.findall("tuv")
            source_seg = variants[0].find("seg")
            for variant in variants[1:]:
                language = variant.get(xml_lang)
                spool = spools.get(language)
                if spool is None:
                    spool = spools[language] = tempfile.TemporaryFile()
                unit = etree.Element("trans-unit", id=element.get("tuid", ""))
                for name, seg in (("source", source_seg), ("target", variant.find("seg"))):
                    segment = etree.SubElement(unit, name)
                    segment.text = seg.text
                    for child in seg:
                        code = etree.SubElement(segment, child.tag, id=child.get("i", "0"))
                        code.text = child.text
                        code.tail = child.tail
                spool.write(etree.tostring(unit, encoding="unicode").encode("utf-8"))
            units += 1
            element.clear()
            while element.getprevious() is not None:
                del element.getparent()[0]
        with target.open("wb") as out:
            out.write(b'<?xml version="1.0" encoding="UTF-8"?>\n')
            out.write(f'<xliff xmlns="{XLIFF_NS}" version="1.2">'.encode())
            for language, spool in spools.items():
                out.write(
                    f'<file original="vemra" datatype="plaintext" source-language="de-DE"'
                    f' target-language="{language}"><header/><body>'.encode()
                )
                spool.seek(0)
                shutil.copyfileobj(spool, out)
                out.write(b"</body></file>")
            out.write(b"</xliff>\n")
    finally:
        for spool in spools.values():
            spool.close()
    return units


def run_languages(counts: list[int], units: int, folder: Path) -> None:
    import vemra
    import vemra.importers as importers

    require_installed_build(importers)
    for codes in (False, True):
        for count in counts:
            source = folder / f"languages-{count}-{int(codes)}.tmx"
            # One small conversion each first: the first call's imports are not the rate.
            generate_language_tmx(source, 10, count, codes)
            vemra.convert.tmx_to_xliff(str(source), str(folder / "languages.warm.xlf"))
            lxml_languages_to_xliff(source, folder / "languages.warm.xlf")
            (folder / "languages.warm.xlf").unlink()
            generate_language_tmx(source, units, count, codes)
            rates: dict[str, float] = {}
            for name in ("vemra", "lxml"):
                target = folder / f"languages.{name}.xlf"
                started = time.perf_counter()
                if name == "vemra":
                    vemra.convert.tmx_to_xliff(str(source), str(target))
                else:
                    lxml_languages_to_xliff(source, target)
                rates[name] = units / (time.perf_counter() - started)
                target.unlink(missing_ok=True)
            source.unlink()
            what = f"{count} languages" + (" with inline codes" if codes else "")
            print(
                f"tmx_to_xliff-languages: ratio {rates['vemra'] / rates['lxml']:.2f} at {what}"
                f" (vemra {rates['vemra']:,.0f} units/s, lxml {rates['lxml']:,.0f} units/s)",
                flush=True,
            )


def run_phase(name: str, phase: str, source: Path, target: Path) -> None:
    """Runs inside the child interpreter and prints one JSON line."""
    module, run = CONVERSIONS[name].phases[phase]
    # The import is not part of the converting time, and only the phase's own is in its memory.
    importlib.import_module(module)
    started = time.perf_counter()
    units = run(source, target)
    seconds = time.perf_counter() - started
    print_figures({"units": units, "seconds": seconds, "peak_kib": peak_rss_kib()})


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--units", type=int, nargs="+", default=[1_000_000])
    parser.add_argument("--only", nargs="*", choices=sorted(CONVERSIONS), help="conversions to run")
    parser.add_argument("--peer-max", type=int, default=1_000_000, help="largest size peers run")
    parser.add_argument("--keep", type=Path, help="directory for the generated files (kept)")
    parser.add_argument("--conversion", choices=sorted(CONVERSIONS), help=argparse.SUPPRESS)
    parser.add_argument("--phase", help=argparse.SUPPRESS)
    parser.add_argument("--source", type=Path, help=argparse.SUPPRESS)
    parser.add_argument("--target", type=Path, help=argparse.SUPPRESS)
    parser.add_argument("--languages", type=int, nargs="*", help="target-language counts")
    parser.add_argument("--language-units", type=int, default=20_000)
    args = parser.parse_args()
    if args.phase:
        run_phase(args.conversion, args.phase, args.source, args.target)
        return
    if args.languages is not None:
        spool = Path(tempfile.mkdtemp(prefix="vemra-bench-"))
        try:
            run_languages(args.languages or [1, 4, 16, 48, 97], args.language_units, spool)
        finally:
            shutil.rmtree(spool, ignore_errors=True)
        return

    folder = args.keep or Path(tempfile.mkdtemp(prefix="vemra-bench-"))
    folder.mkdir(parents=True, exist_ok=True)
    scale: dict[tuple[str, int], float] = {}
    peaks: dict[str, float] = {}
    try:
        for units in args.units:
            print(f"\n{units:,} units per input")
            for name in args.only or CONVERSIONS:
                conversion = CONVERSIONS[name]
                source = folder / f"{name}-{units}.{conversion.suffix}"
                expected = conversion.generate(source, units)
                megabytes = source.stat().st_size / 1e6
                print(f"{name}: {megabytes:,.0f} MB in")
                rates: dict[str, float] = {}
                for phase in conversion.phases:
                    if phase != "vemra" and units > args.peer_max:
                        print(f"  {phase}: not run above {args.peer_max:,} units (--peer-max)")
                        continue
                    target = folder / f"{name}.{phase}.{conversion.output_suffix}"
                    result = spawn(
                        __file__,
                        *("--conversion", name, "--phase", phase),
                        *("--source", str(source), "--target", str(target)),
                        label=f"{name} {phase}",
                        watch_temp=True,
                    )
                    target.unlink(missing_ok=True)
                    if result["units"] is None:
                        print(
                            f"  {phase:<8} not run: the native converter takes plain units only,"
                            " and this build has no XLIFF writer to take over"
                        )
                        continue
                    assert result["units"] == expected, (phase, result)
                    rates[phase] = megabytes / result["seconds"]
                    units_per_second = result["units"] / result["seconds"]
                    peak = result["peak_kib"] / 1024
                    if phase == "vemra":
                        scale[(name, units)] = units_per_second
                        peaks[name] = max(peaks.get(name, 0.0), peak)
                    print(
                        f"  {phase:<8} {rates[phase]:>8,.1f} MB/s   {units_per_second:>11,.0f}"
                        f" units/s   peak RSS {peak:>7.1f} MiB"
                        f"   temporary files {result['temp_peak'] / 2**20:>6.1f} MiB at most"
                    )
                if not args.keep:
                    source.unlink()
                reference = conversion.reference
                for phase, rate in rates.items():
                    if phase != reference and reference in rates:
                        print(f"  {phase} / {reference}: {rate / rates[reference]:.2f}x MB/s")
        if len(args.units) > 1:
            smallest = min(args.units)
            print(f"\nvemra units per second against {smallest:,} units (goal: within 15 %):")
            for name in args.only or CONVERSIONS:
                if (name, smallest) not in scale:
                    continue
                shares = against_smallest(
                    {units: scale[(name, units)] for units in args.units if (name, units) in scale}
                )
                print(
                    f"  {name:<21} {shares}   peak RSS {peaks[name]:.1f} MiB (goal: at most 64 MiB)"
                )
    finally:
        if not args.keep:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
