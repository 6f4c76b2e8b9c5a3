"""File-to-file conversion with `convert_interchange`, beside a reference written with lxml.

Usage: .venv/bin/python benchmarks/convert.py [--units N] [--only NAME ...] [--keep DIR]

Each conversion generates its input of N units (default 1,000,000) and runs every phase it
names on that same file: `vemra` calls `vemra._travex.convert_interchange`, the reference phase
does the same work with another library. Every phase runs in a fresh interpreter, so its peak
memory (`ru_maxrss`, which also sees native memory) is its own, and each prints the input's
megabytes per second and its peak RSS; the last line of a conversion is the ratio of the vemra
phase to the reference. The installed compiled build is measured: src/ is never on the path.

Conversions:
  tmx-to-xliff  a TMX 1.4 file of plain units (non-ASCII text, escaped markup, one target) to
                XLIFF 1.2; reference: lxml `iterparse` with element release, written with
                `etree.xmlfile`.

A conversion is one entry of CONVERSIONS: its input generator, the input's and the output's
suffix, and its phases, each the module it imports and a function (source path, target path)
-> units written.
"""

from __future__ import annotations

import argparse
import importlib
import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time
from collections.abc import Callable
from dataclasses import dataclass
from pathlib import Path
from typing import Any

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


def generate_tmx(path: Path, count: int) -> None:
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


def vemra_tmx_to_xliff(source: Path, target: Path) -> int:
    from vemra import _travex

    written = _travex.convert_interchange(str(source), str(target), "tmx", "xliff")
    assert written is not None, "the native conversion declined"
    return int(written)


def lxml_tmx_to_xliff(source: Path, target: Path) -> int:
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
                        segments = [seg.text or "" for seg in element.iter("seg")]
                        unit = etree.Element("trans-unit", id=element.get("tuid", ""))
                        etree.SubElement(unit, "source").text = segments[0]
                        etree.SubElement(unit, "target").text = segments[1]
                        out.write(unit)
                        units += 1
                        element.clear()
                        while element.getprevious() is not None:
                            del element.getparent()[0]
    return units


Phase = Callable[[Path, Path], int]


@dataclass(frozen=True)
class Conversion:
    generate: Callable[[Path, int], None]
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
}


def run_phase(name: str, phase: str, source: Path, target: Path) -> None:
    """Runs inside the child interpreter and prints one JSON line."""
    module, run = CONVERSIONS[name].phases[phase]
    # The import is not part of the converting time, and only the phase's own is in its memory.
    importlib.import_module(module)
    started = time.perf_counter()
    units = run(source, target)
    seconds = time.perf_counter() - started
    peak_kib = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(json.dumps({"units": units, "seconds": seconds, "peak_kib": peak_kib}))


def spawn(name: str, phase: str, source: Path, target: Path) -> dict[str, Any]:
    # The installed compiled build is measured: src/ must never be on the path.
    env = {key: value for key, value in os.environ.items() if key != "PYTHONPATH"}
    command = [sys.executable, __file__, "--conversion", name, "--phase", phase]
    command += ["--source", str(source), "--target", str(target)]
    done = subprocess.run(
        command, check=True, capture_output=True, text=True, env=env, cwd=tempfile.gettempdir()
    )
    result: dict[str, Any] = json.loads(done.stdout.strip().splitlines()[-1])
    return result


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--units", type=int, default=1_000_000)
    parser.add_argument("--only", nargs="*", choices=sorted(CONVERSIONS), help="conversions to run")
    parser.add_argument("--keep", type=Path, help="directory for the generated files (kept)")
    parser.add_argument("--conversion", choices=sorted(CONVERSIONS), help=argparse.SUPPRESS)
    parser.add_argument("--phase", help=argparse.SUPPRESS)
    parser.add_argument("--source", type=Path, help=argparse.SUPPRESS)
    parser.add_argument("--target", type=Path, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.phase:
        run_phase(args.conversion, args.phase, args.source, args.target)
        return

    folder = args.keep or Path(tempfile.mkdtemp(prefix="vemra-bench-"))
    folder.mkdir(parents=True, exist_ok=True)
    try:
        print(f"{args.units:,} units per input")
        for name in args.only or CONVERSIONS:
            conversion = CONVERSIONS[name]
            source = folder / f"{name}.{conversion.suffix}"
            conversion.generate(source, args.units)
            megabytes = source.stat().st_size / 1e6
            print(f"\n{name}: {megabytes:,.0f} MB in")
            rates: dict[str, float] = {}
            for phase in conversion.phases:
                target = folder / f"{name}.{phase}.{conversion.output_suffix}"
                result = spawn(name, phase, source, target)
                assert result["units"] == args.units, (phase, result)
                rates[phase] = megabytes / result["seconds"]
                units_per_second = result["units"] / result["seconds"]
                print(
                    f"  {phase:<8} {rates[phase]:>8,.1f} MB/s   {units_per_second:>11,.0f}"
                    f" units/s   peak RSS {result['peak_kib'] / 1024:>7.1f} MiB"
                    f"   {target.stat().st_size / 1e6:,.0f} MB out"
                )
                target.unlink()
            reference = conversion.reference
            for phase, rate in rates.items():
                if phase != reference:
                    print(f"  {phase} / {reference}: {rate / rates[reference]:.2f}x MB/s")
    finally:
        if not args.keep:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
