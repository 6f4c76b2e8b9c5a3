"""JSON i18n reading through the installed compiled `JsonI18nExtractor`, against the standard
library, on generated files.

Usage: .venv/bin/python benchmarks/json_i18n_read.py [--leaves N] [--keep DIR]

Generates a source of N string leaves (default 1,000,000) nested four deep, with non-ASCII
text and a repeated member name in every fiftieth place, two target files of the same shape
(de, fr), and one multilingual file holding the same three objects. Then, each route in a
fresh interpreter so that its peak memory (`ru_maxrss`) is its own:

- "separate"      the extractor over the source with its two target files;
- "multilingual"  the extractor over the multilingual file;
- "stdlib"        `json.load` of the three files (repeated names kept), a recursive flatten
                  that suffixes repeated keys as the reader does, and one dictionary lookup
                  per key and target;
- "separate" again on a source of N/10 leaves, to show that its peak does not grow with N.

The extractor runs with projection off and every unit is dropped as it comes, as a streaming
consumer does. Prints units per second and peak RSS of each route; the last line is
`ratio R rss M`: R the units per second of the separate-files read divided by the standard
library's, M the separate-files read's peak RSS in MiB. The phases run from a neutral
directory, and refuse to run unless the modules come from the installed compiled build.
"""

from __future__ import annotations

import argparse
import json
import shutil
import sys
import tempfile
import time
from collections.abc import Iterator
from pathlib import Path
from typing import Any

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import peak_rss_mib, print_figures, require_installed_build, run_phase  # noqa: E402

# Leaves per innermost object; the three levels above it split the rest.
_PER_OBJECT = 100
_REPEAT_EVERY = 50
PHASES = ("separate", "multilingual", "stdlib")
LOCALES = ("de", "fr")


def leaf_paths(count: int) -> Iterator[tuple[str, str, str, str]]:
    """The member names of each leaf in document order, four deep."""
    for i in range(count):
        item = i // _PER_OBJECT
        name = f"k{i % _PER_OBJECT}"
        if i % _REPEAT_EVERY == _REPEAT_EVERY - 1:
            # The name of the leaf before it, in the same object.
            name = f"k{(i - 1) % _PER_OBJECT}"
        yield f"section_{item // 1000}", f"group_{item // 100 % 10}", f"item_{item % 100}", name


def text_of(i: int, locale: str) -> str:
    if locale == "en":
        return f"Open the “settings” page for entry {i} – ünïcödé ✓"
    if locale == "de":
        return f"Öffne die Seite „Einstellungen“ für Eintrag {i} – Größe"
    return f"Ouvrir la page « réglages » de l’entrée {i} – ça ✓"


def write_object(out: Any, count: int, locale: str) -> None:
    """One locale's object, written leaf by leaf without building it."""
    encode = json.JSONEncoder(ensure_ascii=False).encode
    opened: tuple[str, ...] = ()
    pieces: list[str] = ["{"]
    for i, path in enumerate(leaf_paths(count)):
        outer = path[:3]
        if outer == opened:
            pieces.append(", ")
        else:
            common = 0
            while opened and common < 3 and opened[common] == outer[common]:
                common += 1
            if opened:
                pieces.append("}" * (3 - common) + ", ")
            pieces.extend(encode(name) + ": {" for name in outer[common:])
            opened = outer
        pieces.append(encode(path[3]) + ": " + encode(text_of(i, locale)))
        if len(pieces) > 8192:
            out.write("".join(pieces))
            pieces.clear()
    pieces.append("}" * (3 if opened else 0) + "}")
    out.write("".join(pieces))


def generate(directory: Path, count: int) -> dict[str, Path]:
    paths = {locale: directory / f"{locale}.json" for locale in ("en", *LOCALES)}
    for locale, path in paths.items():
        with path.open("w", encoding="utf-8") as out:
            write_object(out, count, locale)
    multilingual = directory / "translations.json"
    with multilingual.open("w", encoding="utf-8") as out:
        out.write("{")
        for index, locale in enumerate(("en", *LOCALES)):
            out.write(("" if index == 0 else ", ") + json.dumps(locale) + ": ")
            write_object(out, count, locale)
        out.write("}")
    return paths | {"multilingual": multilingual}


def _require_compiled_build() -> None:
    import vemra.io.legacy_json_stream
    import vemra.parsers.json_i18n.extraction
    import vemra.parsers.json_i18n.streaming

    require_installed_build(
        vemra.parsers.json_i18n.extraction,
        vemra.parsers.json_i18n.streaming,
        vemra.io.legacy_json_stream,
    )


def phase_extractor(directory: Path, multilingual: bool) -> int:
    from vemra.parsers.json_i18n import JsonI18nExtractor

    if multilingual:
        extractor = JsonI18nExtractor(str(directory / "translations.json"))
    else:
        extractor = JsonI18nExtractor(
            str(directory / "en.json"),
            target_filepaths={locale: str(directory / f"{locale}.json") for locale in LOCALES},
        )
    units = 0
    translated = 0
    for _unit_id, data in extractor.extract(
        include_tags=False, runtime_placeholders=False, inline_placeholders=False
    ):
        units += 1
        translated += sum(1 for target in data.targets.values() if target.text)
    if translated != units * len(LOCALES):
        raise SystemExit(f"{translated} target texts for {units} units")
    return units


def _flatten(
    pairs: list[tuple[str, Any]], prefix: str, seen: set[str], following: dict[str, int]
) -> Iterator[tuple[str, str]]:
    """The leaves of decoded pairs as (unique key, text), repeats suffixed as the reader does."""
    for name, value in pairs:
        key = prefix + name
        if isinstance(value, list):
            yield from _flatten(value, key + ".", seen, following)
        elif isinstance(value, str):
            unique = key
            while unique in seen:
                number = following.get(key, 2)
                following[key] = number + 1
                unique = f"{key}#{number}"
            seen.add(unique)
            yield unique, value


def _load(path: Path) -> list[tuple[str, Any]]:
    with path.open(encoding="utf-8") as handle:
        loaded: list[tuple[str, Any]] = json.load(handle, object_pairs_hook=list)
    return loaded


def phase_stdlib(directory: Path) -> int:
    targets = {
        locale: dict(_flatten(_load(directory / f"{locale}.json"), "", set(), {}))
        for locale in LOCALES
    }
    units = 0
    translated = 0
    for key, _text in _flatten(_load(directory / "en.json"), "", set(), {}):
        units += 1
        for texts in targets.values():
            if texts.get(key):
                translated += 1
    if translated != units * len(LOCALES):
        raise SystemExit(f"{translated} target texts for {units} units")
    return units


def measure(phase: str, directory: Path) -> None:
    """Runs inside the child interpreter and prints one JSON line."""
    if phase != "stdlib":
        _require_compiled_build()
    started = time.perf_counter()
    if phase == "stdlib":
        units = phase_stdlib(directory)
    else:
        units = phase_extractor(directory, phase == "multilingual")
    seconds = time.perf_counter() - started
    print_figures({"units": units, "seconds": seconds, "peak_mib": peak_rss_mib()})


def main() -> None:
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("--leaves", type=int, default=1_000_000)
    parser.add_argument("--keep", type=Path, help="directory for the generated files (kept)")
    parser.add_argument("--phase", choices=PHASES, help=argparse.SUPPRESS)
    parser.add_argument("--dir", type=Path, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.phase:
        measure(args.phase, args.dir)
        return
    if args.leaves < 1:
        raise SystemExit("--leaves must be at least 1")
    _require_compiled_build()

    workdir = args.keep or Path(tempfile.mkdtemp(prefix="vemra-json-i18n-bench-"))
    big, small = workdir / "full", workdir / "tenth"
    small_leaves = max(1, args.leaves // 10)
    try:
        for directory, count in ((big, args.leaves), (small, small_leaves)):
            directory.mkdir(parents=True, exist_ok=True)
            generate(directory, count)
        size = (big / "en.json").stat().st_size / 2**20
        print(
            f"{args.leaves:,} leaves, source {size:.1f} MiB, two targets; "
            "each route in a fresh interpreter"
        )
        print(f"{'route':<14} {'units/s':>12} {'seconds':>9} {'peak MiB':>9}")
        results = {}
        for phase in PHASES:
            result = run_phase(__file__, phase, "--dir", str(big))
            if result["units"] != args.leaves:
                raise SystemExit(f"{phase}: {result['units']} units instead of {args.leaves}")
            results[phase] = result
            rate = result["units"] / result["seconds"]
            print(f"{phase:<14} {rate:12,.0f} {result['seconds']:9.2f} {result['peak_mib']:9.1f}")
        tenth = run_phase(__file__, "separate", "--dir", str(small))
        print(
            f"separate on {small_leaves:,} leaves: "
            f"{tenth['units'] / tenth['seconds']:,.0f} units/s, peak {tenth['peak_mib']:.1f} MiB"
        )
        separate, stdlib = results["separate"], results["stdlib"]
        ratio = (separate["units"] / separate["seconds"]) / (stdlib["units"] / stdlib["seconds"])
        print(f"ratio {ratio:.2f} rss {separate['peak_mib']:.1f}")
    finally:
        if args.keep is None:
            shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
