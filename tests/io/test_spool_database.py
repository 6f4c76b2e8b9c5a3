"""The private spool databases: one SQLite file in a temporary directory of its own, set up by
its owner's statements and gone on every exit."""

from __future__ import annotations

import sqlite3
import tempfile
import threading
from collections.abc import Callable
from pathlib import Path
from typing import Any

import pytest

from vemra.io.atomic import _close_spool_database, _open_spool_database

SETUP = (
    "PRAGMA journal_mode=OFF",
    "PRAGMA cache_size=-2048",
    "CREATE TABLE rows (value TEXT NOT NULL)",
)


@pytest.fixture
def scratch(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> Callable[[], list[str]]:
    """Points the temporary location at an empty directory and lists what stands in it."""
    location = tmp_path / "scratch"
    location.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(location))
    return lambda: sorted(path.name for path in location.iterdir())


class FailingClose(sqlite3.Connection):
    def close(self) -> None:
        super().close()
        raise sqlite3.OperationalError("disk I/O error")


def refuse_removal(self: tempfile.TemporaryDirectory[str]) -> None:
    raise PermissionError("removal refused")


def test_the_database_its_directory_and_its_set_up(scratch: Callable[[], list[str]]) -> None:
    def fill(connection: sqlite3.Connection) -> None:
        connection.execute("INSERT INTO rows (value) VALUES ('first')")

    directory, connection = _open_spool_database("vemra-test-", "db.sqlite3", SETUP, fill=fill)
    try:
        (name,) = scratch()
        assert name.startswith("vemra-test-")
        assert Path(directory.name).name == name
        assert sorted(path.name for path in Path(directory.name).iterdir()) == ["db.sqlite3"]
        assert connection.execute("PRAGMA journal_mode").fetchone() == ("off",)
        assert connection.execute("PRAGMA cache_size").fetchone() == (-2048,)
        # The fill runs after the set-up, inside the connection's open transaction.
        assert connection.execute("SELECT value FROM rows").fetchall() == [("first",)]
        assert connection.in_transaction
    finally:
        _close_spool_database(connection, directory)
    assert scratch() == []
    with pytest.raises(sqlite3.ProgrammingError, match="closed database"):
        connection.execute("SELECT 1")


@pytest.mark.parametrize(("check_same_thread", "refused"), [(True, True), (False, False)])
def test_the_thread_check_is_the_callers_choice(
    scratch: Callable[[], list[str]], check_same_thread: bool, refused: bool
) -> None:
    directory, connection = _open_spool_database(
        "vemra-test-", "db.sqlite3", SETUP, check_same_thread=check_same_thread
    )
    errors: list[BaseException] = []

    def use() -> None:
        try:
            connection.execute("INSERT INTO rows (value) VALUES ('x')")
        except BaseException as error:
            errors.append(error)

    worker = threading.Thread(target=use)
    worker.start()
    worker.join()
    _close_spool_database(connection, directory)
    assert [type(error) for error in errors] == ([sqlite3.ProgrammingError] if refused else [])
    assert scratch() == []


def refused_connect(*args: Any, **kwargs: Any) -> sqlite3.Connection:
    raise sqlite3.OperationalError("unable to open database file")


def closed_connect(*args: Any, **kwargs: Any) -> sqlite3.Connection:
    connection = sqlite3.Connection(*args, **kwargs)
    connection.close()
    return connection


def interrupting_fill(connection: sqlite3.Connection) -> None:
    raise KeyboardInterrupt()


@pytest.mark.parametrize(
    ("connect", "setup", "fill", "error", "message"),
    [
        (refused_connect, SETUP, None, sqlite3.OperationalError, "^unable to open database file$"),
        (closed_connect, SETUP, None, sqlite3.ProgrammingError, "closed database"),
        (None, (*SETUP, "CREATE TABLE rows (x)"), None, sqlite3.OperationalError, "already exists"),
        (None, SETUP, interrupting_fill, KeyboardInterrupt, "^$"),
    ],
    ids=["connect-refused", "connection-unusable", "statement-fails", "fill-interrupted"],
)
def test_a_failed_set_up_leaves_nothing_and_raises_its_own_error(
    scratch: Callable[[], list[str]],
    monkeypatch: pytest.MonkeyPatch,
    connect: Callable[..., sqlite3.Connection] | None,
    setup: tuple[str, ...],
    fill: Callable[[sqlite3.Connection], object] | None,
    error: type[BaseException],
    message: str,
) -> None:
    if connect is not None:
        monkeypatch.setattr(sqlite3, "connect", connect)
    with pytest.raises(error, match=message):
        _open_spool_database("vemra-test-", "db.sqlite3", setup, fill=fill)
    assert scratch() == []


def test_a_failed_removal_never_replaces_the_set_up_error(
    scratch: Callable[[], list[str]], monkeypatch: pytest.MonkeyPatch
) -> None:
    refused: list[tempfile.TemporaryDirectory[str]] = []

    def refuse_and_keep(self: tempfile.TemporaryDirectory[str]) -> None:
        refused.append(self)
        refuse_removal(self)

    monkeypatch.setattr(tempfile.TemporaryDirectory, "cleanup", refuse_and_keep)
    with pytest.raises(sqlite3.OperationalError, match="already exists"):
        _open_spool_database("vemra-test-", "db.sqlite3", (*SETUP, "CREATE TABLE rows (x)"))
    monkeypatch.undo()
    assert len(scratch()) == 1
    (directory,) = refused
    directory.cleanup()
    assert scratch() == []


def test_the_directory_goes_also_when_closing_fails(scratch: Callable[[], list[str]]) -> None:
    directory, connection = _open_spool_database("vemra-test-", "db.sqlite3", SETUP)
    database = str(Path(directory.name) / "db.sqlite3")
    connection.close()
    with pytest.raises(sqlite3.OperationalError, match="^disk I/O error$"):
        _close_spool_database(FailingClose(database), directory)
    assert scratch() == []


@pytest.mark.parametrize(("quiet_removal", "raised"), [(False, True), (True, False)])
def test_a_failed_removal_is_raised_unless_quiet(
    scratch: Callable[[], list[str]],
    monkeypatch: pytest.MonkeyPatch,
    quiet_removal: bool,
    raised: bool,
) -> None:
    directory, connection = _open_spool_database("vemra-test-", "db.sqlite3", SETUP)
    monkeypatch.setattr(tempfile.TemporaryDirectory, "cleanup", refuse_removal)
    if raised:
        with pytest.raises(PermissionError, match="^removal refused$"):
            _close_spool_database(connection, directory, quiet_removal=quiet_removal)
    else:
        _close_spool_database(connection, directory, quiet_removal=quiet_removal)
    monkeypatch.undo()
    # The connection is closed either way; the directory is still there to be removed.
    with pytest.raises(sqlite3.ProgrammingError, match="closed database"):
        connection.execute("SELECT 1")
    assert len(scratch()) == 1
    directory.cleanup()
    assert scratch() == []


_TEMPORARY_DIRECTORY_MAKERS = {"TemporaryDirectory", "mkdtemp", "_open_spool_database"}


def _temporary_directory_prefixes() -> list[tuple[str, int, str | None]]:
    """(source file, line, prefix) of every temporary directory the package's sources make; the
    prefix is the text given as a literal or as a module constant, None when neither."""
    import ast

    from tests.conftest import SOURCE_PACKAGE

    found: list[tuple[str, int, str | None]] = []
    for path in sorted(SOURCE_PACKAGE.rglob("*.py")):
        tree = ast.parse(path.read_text(encoding="utf-8"))
        constants: dict[str, str] = {}
        for node in tree.body:
            target = node.target if isinstance(node, ast.AnnAssign) else None
            if isinstance(node, ast.Assign) and len(node.targets) == 1:
                target = node.targets[0]
            value = getattr(node, "value", None)
            if isinstance(target, ast.Name) and isinstance(value, ast.Constant):
                if isinstance(value.value, str):
                    constants[target.id] = value.value
        for node in ast.walk(tree):
            if not isinstance(node, ast.Call):
                continue
            called = node.func
            name = called.attr if isinstance(called, ast.Attribute) else getattr(called, "id", "")
            if name not in _TEMPORARY_DIRECTORY_MAKERS:
                continue
            if any(keyword.arg == "dir" for keyword in node.keywords):
                # Made beside an output, not in the temporary location the clean-up empties.
                continue
            given = [k.value for k in node.keywords if k.arg == "prefix"] or node.args[:1]
            prefix: str | None = None
            if given and isinstance(given[0], ast.Constant) and isinstance(given[0].value, str):
                prefix = given[0].value
            elif given and isinstance(given[0], ast.Name):
                prefix = constants.get(given[0].id)
                if prefix is None and given[0].id == "prefix":
                    continue  # the spool helper passes on its caller's prefix
            found.append((str(path.relative_to(SOURCE_PACKAGE)), node.lineno, prefix))
    return found


def test_every_temporary_directory_is_named_for_the_clean_up() -> None:
    # A killed process leaves its spools behind; the clean-up the README gives removes
    # "vemra-*" in the temporary location, so no spool may be named otherwise.
    made = _temporary_directory_prefixes()
    assert ("parsers/po/extraction.py", "vemra-po-ids-") in {(f, p) for f, _, p in made}
    unnamed = [
        (file, line, prefix)
        for file, line, prefix in made
        if not (prefix or "").startswith("vemra-")
    ]
    assert unnamed == []
