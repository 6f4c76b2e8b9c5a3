"""PO writing with `export_po` against polib's own `POFile.save()`, on one generated document.

Usage: .venv/bin/python benchmarks/po_export.py [--units N]

Without --units it runs 200,000 units and then 1,000,000. The document is a one-pass streaming
document of N units: 90% singular units with a translator comment, flags and a source
reference, 10% the two forms of plural groups (one group per twenty units). Each side runs in a
fresh interpreter, so that its peak memory (`ru_maxrss`) is its own:

- "vemra": `export_po` of the streaming document to one file (units made as it reads them);
- "polib": the same entries built as a `POFile` (header included) and written with `save()`;
  polib holds every entry until it has written the file, which is how it writes.

Each side runs three times, alternating; its fastest run and its highest peak count. Both run
against the installed compiled package: the phases start in a neutral directory, so `src/` is
never on the path, and the vemra phase checks that the writer it imported is the compiled one.
For each size the last line is
`po_export: ratio R (vemra X units/s, polib Y units/s, RSS A MiB / B MiB)`, R being vemra's units
per second over polib's.
"""

from __future__ import annotations

import argparse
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

SIZES = (200_000, 1_000_000)
RUNS = 3
# Units per block: eighteen singular ones, then the two forms of one plural group.
BLOCK = 20


def singular_fields(i: int) -> dict[str, Any]:
    return {
        "id": f"dialog.item.{i}",
        "source": f"Open the settings page for item {i}",
        "target": f"Öffne die Einstellungen für Eintrag {i}",
        "comment": f"Shown in the dialog that lists item {i % 50}",
        "flags": ["python-format"] if i % 3 else ["python-format", "no-wrap"],
        "reference": (f"src/module_{i % 97}/view.py", str(i % 1000 + 1)),
    }


def plural_fields(group: int) -> dict[str, Any]:
    return {
        "id": f"files.{group}",
        "source": f"%(count)d file in folder {group}",
        "plural": f"%(count)d files in folder {group}",
        "targets": (f"%(count)d Datei im Ordner {group}", f"%(count)d Dateien im Ordner {group}"),
    }


def run_vemra(path: Path, count: int) -> dict[str, float]:
    import vemra.exporters.po
    from vemra.data.structure import (
        Comment,
        Data,
        Plural,
        PluralCategory,
        StreamingStructure,
        TargetData,
        TranslationStatus,
    )

    require_installed_build(vemra.exporters.po)
    categories = (PluralCategory.ONE, PluralCategory.OTHER)
    # Read only by the writer, so every comment may share it.
    translator = {"po_comment_kind": "translator"}

    def units() -> Iterator[tuple[str, Data]]:
        for i in range(count):
            if i % BLOCK < BLOCK - 2:
                fields = singular_fields(i)
                path_, line = fields["reference"]
                extensions = {
                    "references": f"{path_}:{line}",
                    "flags": ", ".join(fields["flags"]),
                }
                yield (
                    fields["id"],
                    Data(
                        source=fields["source"],
                        targets={"de": TargetData(fields["target"], TranslationStatus.TRANSLATED)},
                        comments=[Comment(fields["comment"], extensions=translator)],
                        extensions=extensions,
                    ),
                )
            else:
                form = i % BLOCK - (BLOCK - 2)
                fields = plural_fields(i // BLOCK)
                yield (
                    f"{fields['id']}[{form}]",
                    Data(
                        source=fields["plural"] if form else fields["source"],
                        targets={"de": TargetData(fields["targets"][form])},
                        plural=Plural(fields["plural"], category=categories[form]),
                    ),
                )

    document = StreamingStructure(
        source_locale="en", target_locale="de", target_locales=("de",), items=units()
    )
    start = time.perf_counter()
    vemra.exporters.po.export_po(document, path)
    seconds = time.perf_counter() - start
    return {"units": count, "seconds": seconds, "peak_rss_mib": peak_rss_mib()}


def run_polib(path: Path, count: int) -> dict[str, float]:
    import polib  # type: ignore[import-untyped]

    start = time.perf_counter()
    catalogue = polib.POFile()
    catalogue.metadata = {
        "Content-Type": "text/plain; charset=UTF-8",
        "Content-Transfer-Encoding": "8bit",
        "Language": "de",
        # Not the package's derived expression: this side imports nothing of vemra.
        "Plural-Forms": "nplurals=2; plural=(n != 1);",
    }
    for i in range(count):
        if i % BLOCK < BLOCK - 2:
            fields = singular_fields(i)
            catalogue.append(
                polib.POEntry(
                    msgid=fields["source"],
                    msgstr=fields["target"],
                    tcomment=fields["comment"],
                    comment="vemra-unit-id-v1:" + fields["id"].encode("utf-8").hex(),
                    occurrences=[fields["reference"]],
                    flags=list(fields["flags"]),
                )
            )
        elif i % BLOCK == BLOCK - 2:
            fields = plural_fields(i // BLOCK)
            catalogue.append(
                polib.POEntry(
                    msgid=fields["source"],
                    msgid_plural=fields["plural"],
                    msgstr_plural={0: fields["targets"][0], 1: fields["targets"][1]},
                    comment="vemra-unit-id-v1:" + fields["id"].encode("utf-8").hex(),
                )
            )
    catalogue.save(str(path))
    seconds = time.perf_counter() - start
    return {"units": count, "seconds": seconds, "peak_rss_mib": peak_rss_mib()}


def measure(count: int) -> None:
    """Each phase RUNS times, alternating, on a machine that others share: the fastest run of
    each counts, and the highest peak RSS."""
    with tempfile.TemporaryDirectory(prefix="vemra-po-export-bench-") as directory:
        results: dict[str, dict[str, float]] = {}
        for _ in range(RUNS):
            for phase in ("vemra", "polib"):
                path = Path(directory) / f"{phase}.po"
                figures = run_phase(__file__, phase, "--file", str(path), "--units", str(count))
                figures["mib"] = path.stat().st_size / (1024 * 1024)
                path.unlink()
                best = results.setdefault(phase, figures)
                best["peak_rss_mib"] = max(best["peak_rss_mib"], figures["peak_rss_mib"])
                best["seconds"] = min(best["seconds"], figures["seconds"])
    rates = {phase: figures["units"] / figures["seconds"] for phase, figures in results.items()}
    for phase, figures in results.items():
        print(
            f"{phase:6} {count:>10,} units {figures['seconds']:7.2f} s "
            f"{rates[phase]:>10,.0f} units/s  file {figures['mib']:7.1f} MiB  "
            f"peak RSS {figures['peak_rss_mib']:7.1f} MiB"
        )
    vemra, polib = results["vemra"], results["polib"]
    rss = (vemra["peak_rss_mib"], polib["peak_rss_mib"])
    print(ratio_line("po_export", rates["vemra"], "polib", rates["polib"], rss, unit=" units/s"))


def main() -> None:
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("--units", type=int, default=None)
    parser.add_argument("--phase", choices=("vemra", "polib"), help=argparse.SUPPRESS)
    parser.add_argument("--file", type=Path, help=argparse.SUPPRESS)
    args = parser.parse_args()

    if args.phase is not None:
        runner = run_vemra if args.phase == "vemra" else run_polib
        print_figures(runner(args.file, args.units))
        return
    for count in SIZES if args.units is None else (args.units,):
        measure(count)


if __name__ == "__main__":
    main()
