"""JSON i18n regeneration through the installed compiled `regenerate_json_i18n`, against the
standard library's load, replace and dump, on generated originals.

Usage: .venv/bin/python benchmarks/json_i18n_regen.py [--strings N] [--keep DIR]

Generates two originals (default N = 1,000,000):

- "single": one tree of N strings three levels deep (section, group, key), non-ASCII text,
  written with other spacing than the output's so that every byte of layout is regenerated;
- "multilingual": one file keeping the roots en and fr, each a tree of N/2 strings; the
  regeneration targets fr, de and es, so fr is rewritten in place and de and es are cloned from
  en and appended: four locale roots, 2 N strings written.

Each side runs in a fresh interpreter started from a neutral directory, so that its
peak memory (`ru_maxrss`) is its own and `src/` is never on the path; the vemra side refuses to
run unless the module comes from the installed compiled build. Both sides take their
translations from the same streaming document, built unit by unit, that translates every
string:

- vemra: `regenerate_json_i18n(document, original, output)` (indent 2);
- json: the document's texts gathered into a dictionary by path, `json.load` of the original,
  every string replaced (each clone a translated copy of the source root),
  `json.dump(indent=2, ensure_ascii=False)` and the final line feed.

The two outputs must be byte for byte equal. Strings per second count the strings written. The
last two lines are
`json_i18n_regen: ratio R (vemra X strings/s, json Y strings/s, RSS A MiB / B MiB)` and the same
for `json_i18n_regen multilingual`, R being vemra's strings per second over json's.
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

from harness import peak_rss_mib, print_figures, ratio_line, require_installed_build, spawn  # noqa: E402

PHASES = ("vemra", "json")
LAYOUTS = ("single", "multilingual")
# Keys per innermost object and groups per section.
_PER_GROUP = 100
_PER_SECTION = 100
SOURCE = "en"
IN_PLACE = "fr"
CLONED = ("de", "es")


def string_paths(count: int) -> Iterator[tuple[str, str, str]]:
    for i in range(count):
        group = i // _PER_GROUP
        yield f"section_{group // _PER_SECTION}", f"group_{group % _PER_SECTION}", f"key_{i}"


def text_of(i: int, locale: str) -> str:
    texts = {
        "en": f"Open the “settings” page for entry {i}",
        "fr": f"Ouvrir la page « réglages » de l’entrée {i}",
        "de": f"Öffne die Seite „Einstellungen“ für Eintrag {i}",
        "es": f"Abrir la página «ajustes» de la entrada {i}",
    }
    return texts[locale]


def write_tree(out: Any, count: int, locale: str) -> None:
    """One tree written member by member, compact but for a space after every separator."""
    encode = json.JSONEncoder(ensure_ascii=False).encode
    opened: tuple[str, ...] = ()
    pieces: list[str] = ["{"]
    for i, path in enumerate(string_paths(count)):
        outer = path[:2]
        if outer == opened:
            pieces.append(", ")
        else:
            common = 0
            while opened and common < 2 and opened[common] == outer[common]:
                common += 1
            if opened:
                pieces.append("}" * (2 - common) + ", ")
            pieces.extend(encode(name) + ": {" for name in outer[common:])
            opened = outer
        pieces.append(encode(path[2]) + ": " + encode(text_of(i, locale)))
        if len(pieces) > 8192:
            out.write("".join(pieces))
            pieces.clear()
    pieces.append("}" * (2 if opened else 0) + "}")
    out.write("".join(pieces))


def generate(directory: Path, count: int) -> None:
    with (directory / "single.json").open("w", encoding="utf-8") as out:
        write_tree(out, count, SOURCE)
    with (directory / "multilingual.json").open("w", encoding="utf-8") as out:
        out.write("{" + json.dumps(SOURCE) + ": ")
        write_tree(out, count // 2, SOURCE)
        out.write(", " + json.dumps(IN_PLACE) + ": ")
        write_tree(out, count // 2, SOURCE)
        out.write("}")


def layout_plan(layout: str, count: int) -> tuple[int, tuple[str, ...]]:
    """The strings per tree and the target locales of a layout."""
    if layout == "single":
        return count, (IN_PLACE,)
    return count // 2, (IN_PLACE, *CLONED)


def streaming_document(layout: str, count: int) -> Any:
    from vemra.data.structure import Data, StreamingStructure, TargetData, TranslationStatus

    size, locales = layout_plan(layout, count)

    def items() -> Iterator[tuple[str, Data]]:
        for i, path in enumerate(string_paths(size)):
            targets = {
                locale: TargetData(text_of(i, locale), TranslationStatus.TRANSLATED)
                for locale in locales
            }
            extensions = {
                "input_format": "json_i18n",
                "json_path": json.dumps(list(path), ensure_ascii=False),
            }
            yield ".".join(path), Data(text_of(i, SOURCE), targets=targets, extensions=extensions)

    if layout == "single":
        return StreamingStructure(SOURCE, IN_PLACE, items(), target_locales=locales)
    return StreamingStructure(SOURCE, None, items(), target_locales=locales)


def _require_compiled_build() -> None:
    import vemra.exporters.json_i18n_regen

    require_installed_build(vemra.exporters.json_i18n_regen)


def phase_vemra(layout: str, count: int, original: Path, output: Path) -> None:
    from vemra.exporters.json_i18n_regen import regenerate_json_i18n

    regenerate_json_i18n(streaming_document(layout, count), original, output)


def _translated(value: Any, path: tuple[str, ...], texts: dict[tuple[str, ...], str]) -> Any:
    if isinstance(value, dict):
        return {name: _translated(item, (*path, name), texts) for name, item in value.items()}
    if isinstance(value, list):
        return [_translated(item, path, texts) for item in value]
    if isinstance(value, str):
        return texts.get(path, value)
    return value


def phase_json(layout: str, count: int, original: Path, output: Path) -> None:
    document = streaming_document(layout, count)
    texts: dict[str, dict[tuple[str, ...], str]] = {}
    for locale in document.target_locales:
        texts[locale] = {}
    for _unit_id, data in document.items:
        path = tuple(json.loads(data.extensions["json_path"]))
        for locale, target in data.targets.items():
            texts[locale][path] = target.text
    with original.open(encoding="utf-8") as handle:
        tree = json.load(handle)
    if layout == "single":
        tree = _translated(tree, (), texts[IN_PLACE])
    else:
        source = tree[SOURCE]
        tree[IN_PLACE] = _translated(tree[IN_PLACE], (), texts[IN_PLACE])
        for locale in CLONED:
            tree[locale] = _translated(source, (), texts[locale])
    with output.open("w", encoding="utf-8") as handle:
        json.dump(tree, handle, indent=2, ensure_ascii=False)
        handle.write("\n")


def measure(phase: str, layout: str, count: int, directory: Path) -> None:
    """Runs inside the child interpreter and prints one JSON line."""
    if phase == "vemra":
        _require_compiled_build()
    original = directory / f"{layout}.json"
    output = directory / f"{layout}.{phase}.out.json"
    started = time.perf_counter()
    if phase == "vemra":
        phase_vemra(layout, count, original, output)
    else:
        phase_json(layout, count, original, output)
    seconds = time.perf_counter() - started
    print_figures({"seconds": seconds, "peak_mib": peak_rss_mib()})


def digest(path: Path) -> str:
    hasher = hashlib.sha256()
    with path.open("rb") as handle:
        while chunk := handle.read(1 << 20):
            hasher.update(chunk)
    return hasher.hexdigest()


def main() -> None:
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("--strings", type=int, default=1_000_000)
    parser.add_argument("--keep", type=Path, help="directory for the generated files (kept)")
    parser.add_argument("--phase", choices=PHASES, help=argparse.SUPPRESS)
    parser.add_argument("--layout", choices=LAYOUTS, help=argparse.SUPPRESS)
    parser.add_argument("--dir", type=Path, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.phase:
        measure(args.phase, args.layout, args.strings, args.dir)
        return
    if args.strings < 2:
        raise SystemExit("--strings must be at least 2")
    _require_compiled_build()

    workdir = args.keep or Path(tempfile.mkdtemp(prefix="vemra-json-i18n-regen-bench-"))
    workdir.mkdir(parents=True, exist_ok=True)
    try:
        generate(workdir, args.strings)
        print(f"{args.strings:,} strings; each side in a fresh interpreter")
        print(f"{'layout':<14} {'side':<6} {'strings':>10} {'seconds':>9} {'peak MiB':>9}")
        lines = []
        for layout in LAYOUTS:
            size, _locales = layout_plan(layout, args.strings)
            written = size if layout == "single" else size * (2 + len(CLONED))
            results = {}
            for phase in PHASES:
                arguments = ("--phase", phase, "--layout", layout, "--strings", str(args.strings))
                result = spawn(
                    __file__, *arguments, "--dir", str(workdir), label=f"{phase} {layout}"
                )
                results[phase] = result
                print(
                    f"{layout:<14} {phase:<6} {written:>10,} {result['seconds']:9.2f} "
                    f"{result['peak_mib']:9.1f}"
                )
            ours = digest(workdir / f"{layout}.vemra.out.json")
            theirs = digest(workdir / f"{layout}.json.out.json")
            if ours != theirs:
                raise SystemExit(f"{layout}: the two outputs differ")
            vemra_rate = written / results["vemra"]["seconds"]
            json_rate = written / results["json"]["seconds"]
            name = "json_i18n_regen" if layout == "single" else "json_i18n_regen multilingual"
            rss = (results["vemra"]["peak_mib"], results["json"]["peak_mib"])
            lines.append(
                ratio_line(
                    name, vemra_rate, "json", json_rate, rss, unit=" strings/s", number=",.0f"
                )
            )
        for line in lines:
            print(line)
    finally:
        if args.keep is None:
            shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
