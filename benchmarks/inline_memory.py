"""Memory a whole-document import keeps per unit with inline codes, against the PO import of the
same texts.

Usage: .venv/bin/python benchmarks/inline_memory.py [--units N] [--keep DIR]

Generates N units (default 100,000) in each format that makes inline codes: an HTML page of
paragraphs, an XLIFF 1.2 file, a TMX file (source and one target) and an IDML package, each
unit holding six codes, nested ones and codes with attributes among them (a bold run, a link
with `href` and `title` around an italic run, a line break where the format has one), and a PO
file whose msgids are the same texts written as HTML (with the same translation in msgstr for
the XLIFF and TMX files, which carry one; empty for the others). Each import runs with the
readers' default options (placeholders projected) in an interpreter of its own, against the
installed compiled build (`-s`, a neutral working directory, and a check that the modules are
the compiled ones), reads the file once to import what its reader needs, and measures with
tracemalloc the memory a second read's document still holds once the import has returned and
the collector has run, over the number of units, and the peak RSS.

Prints one line per format: `inline_codes_memory: ratio R (format F: X bytes/unit, po: Y
bytes/unit, RSS A MiB / B MiB)`, R being X over Y (lower is better).
"""

from __future__ import annotations

import argparse
import gc
import shutil
import sys
import tempfile
import zipfile
from collections.abc import Iterable
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import peak_rss_mib, print_figures, require_installed_build, run_phase  # noqa: E402

SCRIPT = str(Path(__file__).resolve())
FORMATS = ("html", "xliff", "tmx", "idml")
XLIFF_NS = "urn:oasis:names:tc:xliff:document:1.2"
IDML_PACKAGE_NS = "http://ns.adobe.com/AdobeInDesign/idml/1.0/packaging"
STORIES = 20
TRANSLATED = frozenset({"xliff", "tmx"})


def html_text(n: int) -> str:
    """Unit `n` as HTML markup: what the page holds and what the PO msgid says."""
    return (
        f'Press <b>Save {n}</b> to keep <a href="/docs/{n}" title="Item {n}">the '
        f"<i>draft {n}</i></a> here<br>now."
    )


def german_html_text(n: int) -> str:
    return html_text(n).replace("Press", "Drücke")


def xliff_text(n: int, german: bool) -> str:
    verb = "Drücke" if german else "Press"
    return (
        f'{verb} <g id="1" ctype="bold">Save {n}</g> to keep <g id="2" ctype="link">the '
        f'<g id="3" ctype="italic">draft {n}</g></g> here<x id="4" ctype="lb"/>now.'
    )


def tmx_text(n: int, german: bool) -> str:
    verb = "Drücke" if german else "Press"
    return (
        f'{verb} <bpt i="1">&lt;b&gt;</bpt>Save {n}<ept i="1">&lt;/b&gt;</ept> to keep '
        f'<bpt i="2">&lt;a href="/docs/{n}"&gt;</bpt>the <bpt i="3">&lt;i&gt;</bpt>draft {n}'
        f'<ept i="3">&lt;/i&gt;</ept><ept i="2">&lt;/a&gt;</ept> here<ph x="4">&lt;br/&gt;</ph>now.'
    )


def idml_paragraph(n: int) -> str:
    def run(text: str, style: str = "$ID/[No character style]") -> str:
        return (
            f'<CharacterStyleRange AppliedCharacterStyle="CharacterStyle/{style}">'
            f"<Content>{text}</Content></CharacterStyleRange>"
        )

    return (
        '<ParagraphStyleRange AppliedParagraphStyle="ParagraphStyle/Body">'
        + run("Press ")
        + run(f"Save {n}", "Bold")
        + run(" to keep the ")
        + run(f"draft {n}", "Italic")
        + run(" here, ")
        + run(f"link {n}", "Link")
        + run(" now.")
        + "</ParagraphStyleRange>\n"
    )


def write_lines(path: Path, head: str, lines: Iterable[str], tail: str) -> None:
    with path.open("w", encoding="utf-8") as out:
        out.write(head)
        chunk: list[str] = []
        for line in lines:
            chunk.append(line)
            if len(chunk) == 4096:
                out.write("".join(chunk))
                chunk.clear()
        out.write("".join(chunk))
        out.write(tail)


def po_quoted(text: str) -> str:
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def generate(folder: Path, units: int) -> dict[str, Path]:
    paths = {name: folder / f"units.{name}" for name in (*FORMATS, "po")}
    paths["po-translated"] = folder / "translated.po"
    paths["xliff"] = folder / "units.xlf"
    write_lines(
        paths["html"],
        "<!DOCTYPE html>\n<html><head><title>Units</title></head><body>\n",
        (f"<p>{html_text(n)}</p>\n" for n in range(units - 1)),
        "</body></html>\n",
    )
    write_lines(
        paths["xliff"],
        f'<?xml version="1.0" encoding="UTF-8"?>\n<xliff version="1.2" xmlns="{XLIFF_NS}">'
        '<file source-language="en" target-language="de" datatype="html" original="units">'
        "<body>\n",
        (
            f'<trans-unit id="u{n}"><source>{xliff_text(n, False)}</source>'
            f'<target state="translated">{xliff_text(n, True)}</target></trans-unit>\n'
            for n in range(units)
        ),
        "</body></file></xliff>\n",
    )
    write_lines(
        paths["tmx"],
        '<?xml version="1.0" encoding="UTF-8"?>\n<tmx version="1.4"><header creationtool="bench"'
        ' creationtoolversion="1" srclang="en" datatype="html" segtype="sentence"'
        ' adminlang="en" o-tmf="bench"/><body>\n',
        (
            f'<tu tuid="u{n}"><tuv xml:lang="en"><seg>{tmx_text(n, False)}</seg></tuv>'
            f'<tuv xml:lang="de"><seg>{tmx_text(n, True)}</seg></tuv></tu>\n'
            for n in range(units)
        ),
        "</body></tmx>\n",
    )
    with zipfile.ZipFile(paths["idml"], "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr(
            "mimetype", "application/vnd.adobe.indesign-idml-package", zipfile.ZIP_STORED
        )
        archive.writestr("designmap.xml", '<?xml version="1.0"?><Document/>')
        per_story, extra = divmod(units, STORIES)
        number = 0
        for story in range(STORIES):
            count = per_story + (1 if story < extra else 0)
            body = "".join(idml_paragraph(number + k) for k in range(count))
            number += count
            archive.writestr(
                f"Stories/Story_u{story:03d}.xml",
                '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                f'<idPkg:Story xmlns:idPkg="{IDML_PACKAGE_NS}" DOMVersion="8.0">'
                f'<Story Self="u{story:03d}">\n{body}</Story></idPkg:Story>\n',
            )
    po_header = (
        'msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n"Language: de\\n"\n\n'
    )
    write_lines(
        paths["po"],
        po_header,
        (f'msgid {po_quoted(html_text(n))}\nmsgstr ""\n\n' for n in range(units)),
        "",
    )
    write_lines(
        paths["po-translated"],
        po_header,
        (
            f"msgid {po_quoted(html_text(n))}\nmsgstr {po_quoted(german_html_text(n))}\n\n"
            for n in range(units)
        ),
        "",
    )
    return paths


def measure(name: str, path: Path) -> dict[str, float]:
    """One import in this interpreter: the bytes it keeps per unit and the peak RSS."""
    import tracemalloc

    import vemra.parse
    import vemra.parsers.projection
    from vemra.data import structure

    require_installed_build(structure, vemra.parsers.projection)
    readers = {
        "html": lambda: vemra.parse.html(str(path), "en", "de", progress=False),
        "xliff": lambda: vemra.parse.xliff(str(path), progress=False),
        "tmx": lambda: vemra.parse.tmx(str(path), "en", "de", progress=False),
        "idml": lambda: vemra.parse.idml(str(path), "en", "de", progress=False),
        "po": lambda: vemra.parse.po(str(path), "en", "de", progress=False),
    }
    readers["po-translated"] = readers["po"]
    # A first read imports what the reader imports at its first use, so the second one counts
    # only what its document holds.
    warm_up = readers[name]()
    del warm_up
    gc.collect()
    tracemalloc.start()
    before = tracemalloc.get_traced_memory()[0]
    document = readers[name]()
    gc.collect()
    kept = tracemalloc.get_traced_memory()[0] - before
    tracemalloc.stop()
    units = len(document.data)
    coded = sum(1 for unit in document.data.values() if unit.tags is not None)
    return {
        "units": units,
        "coded": coded,
        "bytes_per_unit": kept / max(units, 1),
        "peak_rss_mib": peak_rss_mib(),
    }


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--units", type=int, default=100_000)
    parser.add_argument("--keep", type=Path, default=None)
    parser.add_argument("--phase", default=None, help=argparse.SUPPRESS)
    parser.add_argument("path", nargs="?", type=Path, help=argparse.SUPPRESS)
    arguments = parser.parse_args()
    if arguments.phase is not None:
        print_figures(measure(arguments.phase, arguments.path))
        return
    folder = Path(tempfile.mkdtemp(prefix="vemra-inline-memory-"))
    try:
        paths = generate(arguments.keep or folder, arguments.units)
        peers = {
            peer: run_phase(SCRIPT, peer, str(paths[peer])) for peer in ("po", "po-translated")
        }
        for name in FORMATS:
            # The interchange files carry a translation of every unit, and so does their peer.
            po = peers["po-translated" if name in TRANSLATED else "po"]
            ours = run_phase(SCRIPT, name, str(paths[name]))
            if ours["coded"] < ours["units"] * 0.99:
                raise SystemExit(f"{name}: only {ours['coded']} of {ours['units']} units coded")
            ratio = ours["bytes_per_unit"] / po["bytes_per_unit"]
            print(
                f"inline_codes_memory: ratio {ratio:.2f} (format {name}: "
                f"{ours['bytes_per_unit']:.0f} bytes/unit, po: {po['bytes_per_unit']:.0f} "
                f"bytes/unit, RSS {ours['peak_rss_mib']:.0f} MiB / {po['peak_rss_mib']:.0f} MiB)",
                flush=True,
            )
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
