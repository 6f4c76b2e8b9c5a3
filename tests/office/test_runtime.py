"""Runtime metadata, the worker executable and its digest."""

from __future__ import annotations

import hashlib
import importlib.util
import json
import os
import sys
import types
from pathlib import Path

import pytest

from vemra.office import runtime
from vemra.office.errors import OfficeProtocolVersionError, OfficeRuntimeUnavailable
from vemra.office.models import OfficeRuntimeInfo

INSTALL = "Install vemra-python[office] to use the external Office worker runtime."


def fake_runtime(
    monkeypatch: pytest.MonkeyPatch,
    root: Path,
    metadata: object | None,
    *,
    source: str = "",
    executable: bool = False,
) -> types.ModuleType:
    """A runtime package of its own under `root`, installed as `vemra_office_runtime`."""
    package = root / "vemra_office_runtime"
    package.mkdir(parents=True, exist_ok=True)
    (package / "__init__.py").write_text(source, encoding="utf-8")
    if metadata is not None:
        text = metadata if isinstance(metadata, str) else json.dumps(metadata)
        (package / "runtime.json").write_text(text, encoding="utf-8")
    if executable:
        (package / "bin").mkdir(exist_ok=True)
        (package / "bin" / runtime._executable_name()).write_text("#!/bin/sh\n")
    spec = importlib.util.spec_from_file_location(
        "vemra_office_runtime", package / "__init__.py", submodule_search_locations=[str(package)]
    )
    assert spec is not None and spec.loader is not None
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    monkeypatch.setitem(sys.modules, "vemra_office_runtime", module)
    return module


@pytest.mark.usefixtures("no_runtime")
def test_without_runtime_package(monkeypatch: pytest.MonkeyPatch, tmp_path: Path) -> None:
    assert runtime.load_runtime_info() is runtime.PYTHON_FALLBACK_RUNTIME
    assert runtime.PYTHON_FALLBACK_RUNTIME == OfficeRuntimeInfo("python-fallback", 1, 0)
    with pytest.raises(OfficeRuntimeUnavailable) as caught:
        runtime.executable_path()
    assert str(caught.value) == INSTALL
    monkeypatch.setenv("VEMRA_OFFICE_WORKER", "")
    with pytest.raises(OfficeRuntimeUnavailable, match="^Install"):
        runtime.executable_path()
    worker = tmp_path / "worker"
    worker.write_text("")
    monkeypatch.chdir(tmp_path)
    # Taken as written: relative to the working directory, not made absolute.
    monkeypatch.setenv("VEMRA_OFFICE_WORKER", "worker")
    assert runtime.executable_path() == Path("worker")


@pytest.mark.parametrize(
    ("metadata", "expected"),
    [
        ({"protocol_major": "1"}, OfficeRuntimeInfo("", 1, 0)),
        ({"protocol_major": 1, "protocol_minor": 7}, OfficeRuntimeInfo("", 1, 7)),
        ({"protocol_major": True, "protocol_minor": " 3 "}, OfficeRuntimeInfo("", 1, 3)),
        (
            {
                "worker_version": 2.5,
                "protocol_major": 1,
                "rid": None,
                "build_commit": False,
                "openxml_sdk_version": "3.0",
                "sha256": "AB",
                "other": 1,
            },
            OfficeRuntimeInfo("2.5", 1, 0, "None", "False", "3.0", "AB"),
        ),
    ],
)
def test_metadata_fields(
    monkeypatch: pytest.MonkeyPatch, tmp_path: Path, metadata: object, expected: OfficeRuntimeInfo
) -> None:
    fake_runtime(monkeypatch, tmp_path, metadata)
    assert runtime.load_runtime_info() == expected


@pytest.mark.parametrize(
    ("metadata", "error", "message"),
    [
        (None, OfficeRuntimeUnavailable, "Office runtime metadata is missing"),
        ([1], OfficeRuntimeUnavailable, "Office runtime metadata must be a JSON object"),
        (
            {},
            OfficeProtocolVersionError,
            "Office runtime protocol 0.0 is incompatible with client protocol 1.0",
        ),
        (
            {"protocol_major": 1.5},
            OfficeProtocolVersionError,
            "Office runtime protocol 0.0 is incompatible with client protocol 1.0",
        ),
        (
            {"protocol_major": 2, "protocol_minor": 4},
            OfficeProtocolVersionError,
            "Office runtime protocol 2.4 is incompatible with client protocol 1.0",
        ),
    ],
)
def test_metadata_refusals(
    monkeypatch: pytest.MonkeyPatch,
    tmp_path: Path,
    metadata: object,
    error: type[Exception],
    message: str,
) -> None:
    fake_runtime(monkeypatch, tmp_path, metadata)
    with pytest.raises(error) as caught:
        runtime.load_runtime_info()
    assert str(caught.value) == message


@pytest.mark.parametrize("metadata", ['{"protocol_major": "one"}', "{", '"\\ud800'])
def test_metadata_host_errors_pass_through(
    monkeypatch: pytest.MonkeyPatch, tmp_path: Path, metadata: str
) -> None:
    fake_runtime(monkeypatch, tmp_path, metadata)
    with pytest.raises(ValueError):
        runtime.load_runtime_info()


def test_metadata_is_read_at_every_call(monkeypatch: pytest.MonkeyPatch, tmp_path: Path) -> None:
    fake_runtime(monkeypatch, tmp_path, {"protocol_major": 1, "worker_version": "a"})
    assert runtime.load_runtime_info().worker_version == "a"
    metadata = tmp_path / "vemra_office_runtime" / "runtime.json"
    metadata.write_text(json.dumps({"protocol_major": 1, "worker_version": "b"}))
    assert runtime.load_runtime_info().worker_version == "b"


def test_packaged_executable(monkeypatch: pytest.MonkeyPatch, tmp_path: Path) -> None:
    monkeypatch.delenv("VEMRA_OFFICE_WORKER", raising=False)
    # A package without its own locator is searched in its bin folder.
    fake_runtime(monkeypatch, tmp_path / "a", {"protocol_major": 1})
    missing = tmp_path / "a" / "vemra_office_runtime" / "bin" / runtime._executable_name()
    with pytest.raises(OfficeRuntimeUnavailable) as caught:
        runtime.executable_path()
    assert str(caught.value) == "Office worker executable not found: " + str(missing)
    fake_runtime(monkeypatch, tmp_path / "b", {"protocol_major": 1}, executable=True)
    located = runtime.executable_path()
    assert located == tmp_path / "b" / "vemra_office_runtime" / "bin" / "vemra-office"
    # The package's own locator is trusted without an existence test.
    fake_runtime(
        monkeypatch,
        tmp_path / "c",
        {},
        source="def executable_path():\n    return '/nowhere/worker'\n",
    )
    assert runtime.executable_path() == Path("/nowhere/worker")
    # An override that names nothing is refused, with no fall-back to the package.
    monkeypatch.setenv("VEMRA_OFFICE_WORKER", str(tmp_path / "gone"))
    with pytest.raises(OfficeRuntimeUnavailable) as caught:
        runtime.executable_path()
    assert str(caught.value) == "Office worker executable not found: " + str(tmp_path / "gone")


def test_the_shipped_runtime_package_locates_its_bin_folder() -> None:
    import vemra_office_runtime

    path = vemra_office_runtime.executable_path()
    assert path.name == runtime._executable_name()
    assert path.parent.name == "bin"
    assert path.parent.parent == Path(vemra_office_runtime.__file__).resolve().parent


@pytest.mark.parametrize(
    ("os_name", "name"), [("nt", "vemra-office.exe"), ("posix", "vemra-office")]
)
def test_executable_name(monkeypatch: pytest.MonkeyPatch, os_name: str, name: str) -> None:
    import vemra_office_runtime

    monkeypatch.setattr(os, "name", os_name)
    assert runtime._executable_name() == name
    assert vemra_office_runtime._executable_name() == name


def test_digest(tmp_path: Path) -> None:
    executable = tmp_path / "worker"
    executable.write_bytes(b"x" * 3000000)
    digest = hashlib.sha256(executable.read_bytes()).hexdigest()
    runtime.validate_executable_digest(executable, digest)
    runtime.validate_executable_digest(executable, digest.upper())
    # No record: the file is not even opened.
    runtime.validate_executable_digest(tmp_path / "missing", "")
    for wrong in (digest + " ", "0" * 64):
        with pytest.raises(OfficeRuntimeUnavailable) as caught:
            runtime.validate_executable_digest(executable, wrong)
        assert str(caught.value) == "Office worker executable digest mismatch"
    with pytest.raises(FileNotFoundError):
        runtime.validate_executable_digest(tmp_path / "missing", digest)
