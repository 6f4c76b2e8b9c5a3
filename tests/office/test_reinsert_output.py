"""Placing a written package: at a path by one rename, into a stream, one package per
target locale committed all or nothing; validation of what was written; cancellation at
every point the export polls, each leaving the output as it was and nothing behind."""

from __future__ import annotations

import io
import logging
import os
import stat
import zipfile
from collections.abc import Callable
from pathlib import Path

import pytest

from vemra.data.structure import TargetData
from vemra.io.atomic import AsyncExportCancelled
from vemra.office import backend
from vemra.office.errors import (
    OfficePackageError,
    OfficeReinsertionError,
    OfficeUnsupportedPackageError,
    OfficeValidationError,
)
from vemra.office.options import MissingTranslationPolicy, OfficeExportOptions, OfficeValidationMode

from .conftest import FINGERPRINT
from .packages import a_paragraph, a_run, document, docx, paragraph, pptx, run, shape, slide
from .reinsert_support import (
    FiresAt,
    extract,
    in_memory,
    listing,
    multi_target,
    sources,
    streaming,
    translated,
    write,
)

Package = Callable[..., Path]


@pytest.fixture
def source(package: Package) -> Path:
    return package(docx(document(paragraph(run("One")), paragraph(run("Two")))))


def units_for(source: Path) -> list:
    return translated(extract(source, "docx"), {"docx:body:p/0": "Un", "docx:body:p/1": "Deux"})


class Sink:
    def __init__(self, most: int | None = None, answer: object = "count") -> None:
        self.buffer = bytearray()
        self.most = most
        self.answer = answer

    def write(self, data: bytes) -> object:
        if self.answer != "count":
            return self.answer
        taken = data[: self.most] if self.most else data
        self.buffer += taken
        return len(taken)


def test_a_str_path_in_a_new_directory(source: Path, tmp_path: Path, system_tmp: Path) -> None:
    output = tmp_path / "a" / "b" / "out.docx"
    result = write(streaming(units_for(source)), source, str(output))
    assert result.output_path == output and isinstance(result.output_path, Path)
    assert result.source_fingerprint == FINGERPRINT
    assert sources(output, "docx") == {"docx:body:p/0": "Un", "docx:body:p/1": "Deux"}
    # Placed by one rename of a file made by the temporary-file facility: owner-only.
    assert stat.S_IMODE(output.stat().st_mode) == 0o600
    assert listing(output.parent) == ["out.docx"]


def test_a_stream_taking_100_bytes_at_a_time(source: Path, system_tmp: Path) -> None:
    sink = Sink(most=100)
    result = write(streaming(units_for(source)), source, sink)
    assert result.output_path is None
    assert result.output_bytes == len(sink.buffer) > 100
    assert zipfile.ZipFile(io.BytesIO(bytes(sink.buffer))).testzip() is None
    assert list(system_tmp.iterdir()) == []


@pytest.mark.parametrize("answer", [0, None, -1])
def test_a_stream_that_stops_accepting(source: Path, system_tmp: Path, answer: object) -> None:
    with pytest.raises(OfficeReinsertionError) as raised:
        write(streaming(units_for(source)), source, Sink(answer=answer))
    assert str(raised.value) == "Office output sink stopped accepting data"
    assert list(system_tmp.iterdir()) == []


def test_an_output_that_is_neither_path_nor_stream(source: Path, system_tmp: Path) -> None:
    with pytest.raises(AssertionError):
        write(streaming(units_for(source)), source, object())
    assert list(system_tmp.iterdir()) == []


def test_a_file_name_for_several_targets(source: Path, tmp_path: Path) -> None:
    units = multi_target(extract(source, "docx"), ["de", "fr"])
    with pytest.raises(OfficeReinsertionError) as raised:
        write(streaming(units, ("de", "fr")), source, tmp_path / "out.docx")
    assert (
        str(raised.value) == "DOCX export needs a selected target locale for a single output path"
    )
    assert listing(tmp_path) == [source.name]
    result = write(
        streaming(units, ("de", "fr")), source, tmp_path / "one.docx", target_locale="de"
    )
    assert sources(tmp_path / "one.docx", "docx")["docx:body:p/0"] == "de:One"
    assert result.units_written == 2


# --- Validation -------------------------------------------------------------------------


def options(
    mode: OfficeValidationMode = OfficeValidationMode.BASIC, **limits: object
) -> OfficeExportOptions:
    return OfficeExportOptions(validation_mode=mode, **limits)


def test_validation(tmp_path: Path, source: Path, package: Package) -> None:
    junk = tmp_path / "junk.docx"
    junk.write_bytes(b"not a zip")
    backend._validate_written_package(junk, "docx", options(OfficeValidationMode.OFF), None)
    truncated = tmp_path / "truncated.docx"
    truncated.write_bytes(source.read_bytes()[:-30])
    for mode in (OfficeValidationMode.BASIC, OfficeValidationMode.OPENXML):
        with pytest.raises(OfficeValidationError) as raised:
            backend._validate_written_package(truncated, "docx", options(mode), None)
        assert str(raised.value) == "Output Office package is not a valid ZIP archive"
    deck = package(
        pptx([("ppt/slides/slide1.xml", slide(shape(a_paragraph(a_run("S")))))]), suffix=".pptx"
    )
    with pytest.raises(OfficeValidationError) as raised:
        backend._validate_written_package(deck, "docx", options(), None)
    assert str(raised.value) == "Output package is not DOCX"
    with pytest.raises(OfficePackageError, match="^Office package has too many ZIP entries$"):
        backend._validate_written_package(source, "docx", options(max_zip_entries=2), None)
    macro = package(docx(document(), ("word/vbaProject.bin", b"\0")))
    with pytest.raises(
        OfficeUnsupportedPackageError, match="^Macro-enabled Office packages are not supported$"
    ):
        backend._validate_written_package(macro, "docx", options(), None)
    token = FiresAt(1)
    with pytest.raises(AsyncExportCancelled):
        backend._validate_written_package(junk, "docx", options(OfficeValidationMode.OFF), token)


def test_a_validation_failure_leaves_the_existing_output(source: Path, tmp_path: Path) -> None:
    output = tmp_path / "out.docx"
    output.write_bytes(b"existing")
    # The source passes the ratio limit; its rewrite, one long run of one letter, does not.
    limited = OfficeExportOptions(max_compression_ratio=20.0)
    units = translated(extract(source, "docx"), {"docx:body:p/0": "a" * 100000})
    with pytest.raises(OfficePackageError) as raised:
        write(streaming(units), source, output, options=limited)
    assert (
        str(raised.value) == "Suspicious compression ratio in Office ZIP entry: word/document.xml"
    )
    assert output.read_bytes() == b"existing"
    assert listing(tmp_path) == sorted([source.name, "out.docx"])


# --- Multi-target outputs ------------------------------------------------------------------


LOCALES = ("de", "fr-CA")


def test_per_locale_directory_created(source: Path, tmp_path: Path, system_tmp: Path) -> None:
    units = multi_target(extract(source, "docx"), LOCALES)
    output = tmp_path / "out"
    result = write(streaming(units, LOCALES), source, output)
    assert result.output_path == output
    assert listing(output) == ["de.docx", "fr-CA.docx"]
    assert sources(output / "fr-CA.docx", "docx") == {
        "docx:body:p/0": "fr-CA:One",
        "docx:body:p/1": "fr-CA:Two",
    }
    assert result.units_written == 4
    assert result.output_bytes == sum(path.stat().st_size for path in output.iterdir())
    assert result.source_fingerprint == FINGERPRINT
    assert listing(tmp_path) == sorted(
        [source.name, "out", "out/de.docx", "out/fr-CA.docx", "system-tmp"]
    )


def test_in_memory_document_replaces_one_file_and_keeps_another(
    source: Path, tmp_path: Path
) -> None:
    units = multi_target(extract(source, "docx"), LOCALES)
    del units[1][1].targets["de"]
    output = tmp_path / "out"
    output.mkdir()
    (output / "de.docx").write_bytes(b"old")
    (output / "notes.txt").write_bytes(b"mine")
    targets = backend._target_output_names(LOCALES, "docx")
    result = backend._write_target_outputs(
        in_memory(units, LOCALES),
        output,
        targets,
        "docx",
        backend._SourceFile(source, FINGERPRINT),
        OfficeExportOptions(missing_translation_policy=MissingTranslationPolicy.WARN),
        None,
        False,
    )
    assert listing(output) == ["de.docx", "fr-CA.docx", "notes.txt"]
    assert (output / "notes.txt").read_bytes() == b"mine"
    assert sources(output / "de.docx", "docx") == {
        "docx:body:p/0": "de:One",
        "docx:body:p/1": "Two",
    }
    assert result.units_written == 3
    assert [w.unit_id for w in result.warnings] == ["docx:body:p/1"]
    assert listing(tmp_path) == sorted(
        [source.name, "out", "out/de.docx", "out/fr-CA.docx", "out/notes.txt"]
    )


@pytest.mark.parametrize(
    ("locales", "message"),
    [
        (tuple(f"x{n}" for n in range(257)), "Office export supports at most 256 target locales"),
        (
            ("de-AT", "DE-at"),
            "Office target locales produce colliding Unicode/case-insensitive filenames",
        ),
        (("CON",), "Reserved Office target locale filename: 'CON'"),
        (("a" * 300,), "Office target locale filename exceeds portable platform limits"),
        (("a/b",), "Unsafe Office target locale filename: 'a/b'"),
    ],
)
def test_locale_name_refusals(
    source: Path, tmp_path: Path, locales: tuple[str, ...], message: str
) -> None:
    units = extract(source, "docx")
    for _, data in units:
        for locale in locales:
            data.targets[locale] = TargetData("t")
    with pytest.raises(OfficeReinsertionError) as raised:
        write(streaming(units, locales), source, tmp_path / "out")
    assert str(raised.value) == message
    assert listing(tmp_path) == [source.name]


def test_failures_leave_the_output_directory_as_it_was(source: Path, tmp_path: Path) -> None:
    output = tmp_path / "out"
    output.mkdir()
    (output / "de.docx").write_bytes(b"old de")
    (output / "fr-CA.docx").write_bytes(b"old fr")
    units = multi_target(extract(source, "docx"), LOCALES)
    units[0][1].targets["fr-CA"] = TargetData("x" * 50)
    limited = OfficeExportOptions(max_text_unit_chars=20)
    with pytest.raises(OfficeReinsertionError, match="max_text_unit_chars"):
        write(streaming(units, LOCALES), source, output, options=limited)
    assert (output / "de.docx").read_bytes() == b"old de"
    assert (output / "fr-CA.docx").read_bytes() == b"old fr"
    assert listing(tmp_path) == sorted([source.name, "out", "out/de.docx", "out/fr-CA.docx"])
    (output / "fr-CA.docx").unlink()
    (output / "fr-CA.docx").mkdir()
    with pytest.raises(OfficeReinsertionError) as raised:
        write(streaming(multi_target(extract(source, "docx"), LOCALES), LOCALES), source, output)
    assert str(raised.value) == "Office target output is not a regular file: fr-CA.docx"
    assert (output / "de.docx").read_bytes() == b"old de"
    not_a_directory = tmp_path / "file"
    not_a_directory.write_bytes(b"x")
    with pytest.raises(OfficeReinsertionError) as raised:
        write(
            streaming(multi_target(extract(source, "docx"), LOCALES), LOCALES),
            source,
            not_a_directory,
        )
    assert str(raised.value) == "Multi-target Office output path must be a directory"


def test_a_failed_move_is_rolled_back(
    source: Path, tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    output = tmp_path / "out"
    output.mkdir()
    (output / "de.docx").write_bytes(b"old de")
    real_replace = os.replace

    def replace(src: object, dst: object) -> None:
        if str(dst) == str(output / "fr-CA.docx") and str(src).endswith("/fr-CA.docx"):
            raise OSError("disk gone")
        real_replace(src, dst)

    monkeypatch.setattr(os, "replace", replace)
    with pytest.raises(OSError, match="disk gone"):
        write(streaming(multi_target(extract(source, "docx"), LOCALES), LOCALES), source, output)
    assert listing(output) == ["de.docx"]
    assert (output / "de.docx").read_bytes() == b"old de"
    assert listing(tmp_path) == sorted([source.name, "out", "out/de.docx"])


def test_a_failed_rollback_keeps_the_backups(
    source: Path, tmp_path: Path, monkeypatch: pytest.MonkeyPatch, caplog: pytest.LogCaptureFixture
) -> None:
    output = tmp_path / "out"
    output.mkdir()
    (output / "de.docx").write_bytes(b"old de")
    (output / "fr-CA.docx").write_bytes(b"old fr")
    real_replace = os.replace

    def replace(src: object, dst: object) -> None:
        if str(dst) == str(output / "fr-CA.docx") and str(src).endswith("/fr-CA.docx"):
            raise OSError("commit failed")
        if str(src).endswith(".backups/0"):
            raise OSError("rollback failed")
        real_replace(src, dst)

    monkeypatch.setattr(os, "replace", replace)
    logging.getLogger("vemra").propagate = True
    try:
        with caplog.at_level(logging.WARNING, logger="vemra"), pytest.raises(OSError) as raised:
            write(
                streaming(multi_target(extract(source, "docx"), LOCALES), LOCALES), source, output
            )
    finally:
        logging.getLogger("vemra").propagate = False
    assert str(raised.value) == "commit failed"
    assert str(raised.value.__context__) == "rollback failed"
    staging = [path for path in tmp_path.iterdir() if path.name.startswith(".out.office-targets-")]
    assert len(staging) == 1
    assert (staging[0] / ".backups" / "0").read_bytes() == b"old de"
    logged = {(r.levelname, r.getMessage()) for r in caplog.records}
    assert len(logged) == 1
    level, message = logged.pop()
    assert level == "WARNING" and str(staging[0] / ".backups") in message


# --- Cancellation ---------------------------------------------------------------------------


@pytest.mark.parametrize("kind", ["path", "stream", "locales", "new locales"])
def test_cancellation_at_every_poll(
    source: Path, tmp_path: Path, system_tmp: Path, kind: str
) -> None:
    output = tmp_path / ("out.docx" if kind in ("path", "stream") else "out")
    if kind == "path":
        output.write_bytes(b"existing")
    if kind == "locales":
        output.mkdir()
        (output / "de.docx").write_bytes(b"old de")
    before = listing(tmp_path)
    n = 1
    while True:
        token = FiresAt(n)
        units = multi_target(units_for(source), LOCALES)
        document = streaming(units, LOCALES if kind.endswith("locales") else ())
        sink = Sink(most=100)
        try:
            write(document, source, sink if kind == "stream" else output, cancellation=token)
        except AsyncExportCancelled:
            assert listing(tmp_path) == before, n
            if kind == "path":
                assert output.read_bytes() == b"existing"
            if kind == "locales":
                assert (output / "de.docx").read_bytes() == b"old de"
            assert list(system_tmp.iterdir()) == []
            n += 1
            continue
        break
    # Every poll before success was a way out; the last run polled past all of them.
    assert n > 10
    assert list(system_tmp.iterdir()) == []
