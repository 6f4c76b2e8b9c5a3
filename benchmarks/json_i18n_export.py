"""JSON i18n export against the standard library's `json.dump`, on one generated document.

Usage: .venv/bin/python benchmarks/json_i18n_export.py [--units N] [--keep DIR]

A streaming document of N lazily generated units (default 1,000,000; deterministic): dotted ids
three levels deep, grouped as real catalogues are ("bereich042.gruppe17.schlüssel05"), and
non-ASCII source and target texts in four target locales (fr, de, es, it). Each phase runs in a
fresh interpreter in a neutral directory (so `src/` is never on the path; the vemra phases check
that the package is the installed compiled build), so that its peak memory (`ru_maxrss`, which
also sees SQLite's native memory) is its own:

- "vemra flat": `export_json_i18n(document, "fr.json", False)` with "fr" selected: streamed.
- "json flat": the same generated units built into a dictionary {id: French text} in memory,
  then `json.dump(obj, f, indent=2, ensure_ascii=False)`; building counts in its time.
- "vemra nested" and "json nested": the same, nested: spooled by vemra, a tree of dictionaries
  for the reference.
- "vemra directory": no locale selected, so `export_json_i18n(document, "out")` (nested, the
  default) writes one file per locale into a directory from one pass: four files.

Generating the units is inside every timed region, on both sides. Rates are units of the
document per second (for the directory: per second for all four files). Each vemra file must
equal the reference's bytes plus the final line feed, which the reference does not write.
Ends with the three lines of the comparison; the ratio is vemra's rate over the reference's.
"""

from __future__ import annotations

import argparse
import hashlib
import json
import shutil
import sys
import tempfile
import time
from collections.abc import Iterator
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

LOCALES = ("fr", "de", "es", "it")
PHASES = ("vemra-flat", "json-flat", "vemra-nested", "json-nested", "vemra-directory")


def unit_id(index: int) -> str:
    return f"bereich{index // 10000:03d}.gruppe{index // 100 % 100:02d}.schlüssel{index % 100:02d}"


def make_units(count: int) -> Iterator[tuple[str, Any]]:
    """The same units every time, built one by one as they are asked for."""
    from vemra.data.structure import Data, TargetData, TranslationStatus

    translated = TranslationStatus.TRANSLATED
    for index in range(count):
        texts = (
            f"Texte numéro {index} – ça «marche» ✓",
            f"Übersetzung Nummer {index}: grüße aus Zürich",
            f"Traducción número {index}: ¿qué tal? ñandú",
            f"Traduzione numero {index}: perché sì — città",
        )
        yield (
            unit_id(index),
            Data(
                f"Source text number {index} \u201cquoted\u201d",
                targets={
                    locale: TargetData(text, translated)
                    for locale, text in zip(LOCALES, texts, strict=True)
                },
            ),
        )


def check_installed_build() -> None:
    import vemra.exporters.json_i18n
    from vemra import _travex

    require_installed_build(vemra.exporters.json_i18n, _travex)


def phase_vemra(count: int, path: Path, *, nested: bool, selected: str | None) -> float:
    from vemra.data.structure import StreamingStructure
    from vemra.exporters.json_i18n import export_json_i18n

    started = time.perf_counter()
    document = StreamingStructure("en", selected, make_units(count), LOCALES)
    export_json_i18n(document, path, nested)
    return time.perf_counter() - started


def phase_json(count: int, path: Path, *, nested: bool) -> float:
    started = time.perf_counter()
    root: dict[str, Any] = {}
    for key, unit in make_units(count):
        text = unit.targets["fr"].text or unit.source
        if not nested:
            root[key] = text
            continue
        node = root
        names = key.split(".")
        for name in names[:-1]:
            child = node.get(name)
            if not isinstance(child, dict):
                child = node[name] = {}
            node = child
        node[names[-1]] = text
    with open(path, "w", encoding="utf-8") as stream:
        json.dump(root, stream, indent=2, ensure_ascii=False)
    return time.perf_counter() - started


def measure(phase: str, count: int, path: Path) -> None:
    """Runs inside the child interpreter and prints one JSON line."""
    check_installed_build()
    if phase == "vemra-flat":
        seconds = phase_vemra(count, path, nested=False, selected="fr")
    elif phase == "vemra-nested":
        seconds = phase_vemra(count, path, nested=True, selected="fr")
    elif phase == "vemra-directory":
        seconds = phase_vemra(count, path, nested=True, selected=None)
    else:
        seconds = phase_json(count, path, nested=phase == "json-nested")
    print_figures({"seconds": seconds, "peak_mib": peak_rss_mib()})


def digest(path: Path, extra: bytes = b"") -> str:
    hasher = hashlib.sha256()
    with open(path, "rb") as stream:
        while block := stream.read(1 << 20):
            hasher.update(block)
    hasher.update(extra)
    return hasher.hexdigest()


def main() -> None:
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("--units", type=int, default=1_000_000)
    parser.add_argument("--keep", type=Path, help="directory for the written files (kept)")
    parser.add_argument("--phase", choices=PHASES, help=argparse.SUPPRESS)
    parser.add_argument("--path", type=Path, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.phase:
        measure(args.phase, args.units, args.path)
        return

    workdir = args.keep or Path(tempfile.mkdtemp(prefix="vemra-json-i18n-bench-"))
    workdir.mkdir(parents=True, exist_ok=True)
    paths = {
        "vemra-flat": workdir / "vemra-flat.json",
        "json-flat": workdir / "json-flat.json",
        "vemra-nested": workdir / "vemra-nested.json",
        "json-nested": workdir / "json-nested.json",
        "vemra-directory": workdir / "vemra-directory",
    }
    try:
        print(f"json_i18n export: {args.units:,} units; each phase in a fresh interpreter")
        print(f"{'phase':<16} {'seconds':>9} {'units/s':>11} {'peak MiB':>9} {'MiB out':>8}")
        results: dict[str, dict[str, Any]] = {}
        for phase in PHASES:
            result = run_phase(
                __file__, phase, "--units", str(args.units), "--path", str(paths[phase])
            )
            seconds = result["seconds"]
            result["rate"] = args.units / seconds if seconds > 0 else float("inf")
            results[phase] = result
            written = paths[phase]
            files = sorted(written.iterdir()) if written.is_dir() else [written]
            size = sum(file.stat().st_size for file in files) / 2**20
            print(
                f"{phase:<16} {seconds:>9.2f} {result['rate']:>11,.0f} "
                f"{result['peak_mib']:>9.1f} {size:>8.1f}"
            )
        for layout in ("flat", "nested"):
            ours = digest(paths[f"vemra-{layout}"])
            if ours != digest(paths[f"json-{layout}"], b"\n"):
                raise SystemExit(f"{layout}: the vemra file differs from the reference")
        if digest(paths["vemra-directory"] / "fr.json") != digest(paths["vemra-nested"]):
            raise SystemExit("directory: fr.json differs from the nested file")
        print("files: vemra bytes equal the reference's plus a final line feed")
        for layout in ("flat", "nested"):
            ours, peer = results[f"vemra-{layout}"], results[f"json-{layout}"]
            name = f"json_i18n_export {layout}"
            rss = (ours["peak_mib"], peer["peak_mib"])
            ratio = ratio_line(
                name, ours["rate"], "json", peer["rate"], rss, unit=" units/s", number=",.0f"
            )
            print(ratio)
        ours = results["vemra-directory"]
        print(
            f"json_i18n_export directory: vemra {ours['rate']:,.0f} units/s, "
            f"RSS {ours['peak_mib']:.1f} MiB"
        )
    finally:
        if args.keep is None:
            shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
