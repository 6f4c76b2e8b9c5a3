"""The PostgreSQL server of the translation-memory tests, as a pytest plugin.

`VEMRA_TEST_DSN`, when set, names the server to use (its user must be allowed to create
databases). Otherwise the run starts a private cluster of its own: `initdb` and `pg_ctl` of the
newest `/usr/lib/postgresql/*/bin`, in a new directory under the system's temporary directory,
listening only on a socket in that directory, run as the `postgres` user when the suite runs as
root (the server refuses to run as root), stopped and removed when the run ends. No server is
an error of every test that needs one, never a skip.

Each test that asks for `pg_dsn` gets a database of its own, dropped after the test whatever
connections are still open. The benchmarks start the same cluster through `private_cluster`.
`vemra_log` records what the package logger writes during a test.
"""

from __future__ import annotations

import logging
import os
import pwd
import re
import shutil
import subprocess
import tempfile
import uuid
from collections.abc import Iterator
from contextlib import contextmanager
from dataclasses import dataclass
from pathlib import Path
from typing import Any

import psycopg
import pytest
from psycopg import sql
from psycopg.conninfo import conninfo_to_dict, make_conninfo

DSN_VARIABLE = "VEMRA_TEST_DSN"
SERVER_ROOT = Path("/usr/lib/postgresql")
SERVER_USER = "postgres"
# The server's own superuser, whatever system user runs it.
SUPERUSER = "postgres"
PORT = 5432

# A throwaway cluster needs no crash safety; the rest keeps the server's defaults. Under plain C
# the server's lower() folds ASCII only, so the cluster is made with a UTF-8 locale.
_SETTINGS = (
    "listen_addresses = ''",
    "unix_socket_directories = '{socket_dir}'",
    f"port = {PORT}",
    "fsync = off",
    "synchronous_commit = off",
    "full_page_writes = off",
)


class ClusterError(RuntimeError):
    """The private cluster could not be found, made or started."""


def _version_key(name: str) -> tuple[int, ...] | None:
    if not re.fullmatch(r"\d+(\.\d+)*", name):
        return None
    return tuple(int(part) for part in name.split("."))


def server_bin_dir(root: Path = SERVER_ROOT) -> Path:
    """The `bin` directory of the newest installed server that has both `initdb` and `pg_ctl`."""
    found: list[tuple[tuple[int, ...], Path]] = []
    if root.is_dir():
        for entry in root.iterdir():
            key = _version_key(entry.name)
            bin_dir = entry / "bin"
            if key is None:
                continue
            if all(os.access(bin_dir / tool, os.X_OK) for tool in ("initdb", "pg_ctl")):
                found.append((key, bin_dir))
    if not found:
        raise ClusterError(
            f"no PostgreSQL server under {root} (initdb and pg_ctl): run scripts/setup.sh, "
            f"or set {DSN_VARIABLE} to the address of a server"
        )
    return max(found)[1]


@dataclass(frozen=True, slots=True)
class _Account:
    """Who runs the server: the current user, or `postgres` when the suite runs as root."""

    uid: int | None
    gid: int | None

    def run(self, args: list[str], cwd: Path) -> None:
        extra: dict[str, Any] = {}
        if self.uid is not None:
            extra = {"user": self.uid, "group": self.gid, "extra_groups": []}
        result = subprocess.run(
            args, cwd=cwd, capture_output=True, text=True, check=False, **extra
        )
        if result.returncode != 0:
            raise ClusterError(
                f"{Path(args[0]).name} failed with exit code {result.returncode}:\n"
                f"{result.stdout}{result.stderr}"
            )


def _account() -> _Account:
    if os.geteuid() != 0:
        return _Account(None, None)
    try:
        entry = pwd.getpwnam(SERVER_USER)
    except KeyError:
        raise ClusterError(
            f"the suite runs as root and there is no {SERVER_USER!r} user to run the server "
            "(the postgresql-15 package creates it: run scripts/setup.sh)"
        ) from None
    return _Account(entry.pw_uid, entry.pw_gid)


def _base_directory(account: _Account) -> str:
    # Root's TMPDIR may be a directory that the server's user cannot enter.
    return "/tmp" if account.uid is not None else tempfile.gettempdir()


@contextmanager
def private_cluster(root: Path = SERVER_ROOT) -> Iterator[str]:
    """Start a private cluster; give its superuser address; stop and remove it on exit."""
    bin_dir = server_bin_dir(root)
    account = _account()
    home = Path(tempfile.mkdtemp(prefix="vemra-pg-", dir=_base_directory(account)))
    try:
        if account.uid is not None:
            os.chown(home, account.uid, account.gid if account.gid is not None else -1)
        data = home / "data"
        account.run(
            [
                str(bin_dir / "initdb"),
                "-D", str(data),
                "-E", "UTF8",
                "--locale=C.UTF-8",
                "-A", "trust",
                "-U", SUPERUSER,
            ],
            home,
        )
        with open(data / "postgresql.conf", "a", encoding="utf-8") as conf:
            for line in _SETTINGS:
                conf.write(line.format(socket_dir=home) + "\n")
        log = home / "server.log"
        try:
            account.run(
                [str(bin_dir / "pg_ctl"), "-D", str(data), "-l", str(log), "-w", "start"], home
            )
        except ClusterError as error:
            tail = log.read_text(errors="replace")[-4000:] if log.exists() else ""
            raise ClusterError(f"{error}\nserver log:\n{tail}") from None
        try:
            yield make_conninfo(host=str(home), port=PORT, user=SUPERUSER, dbname="postgres")
        finally:
            account.run(
                [str(bin_dir / "pg_ctl"), "-D", str(data), "-m", "fast", "-w", "stop"], home
            )
    finally:
        shutil.rmtree(home, ignore_errors=True)


def control_private_cluster(dsn: str, action: str) -> None:
    """Stop ("stop": fast, every session is ended) or start again ("start") the cluster of
    `private_cluster` that `dsn` reaches, and wait until that is done. Never the run's shared
    server: a test that stops a server starts a cluster of its own."""
    if action not in ("stop", "start"):
        raise ValueError(f"unknown cluster action {action!r}")
    home = Path(str(conninfo_to_dict(dsn)["host"]))
    data = home / "data"
    if action == "stop":
        args = ["-m", "fast", "-w", "stop"]
    else:
        args = ["-l", str(home / "server.log"), "-w", "start"]
    _account().run([str(server_bin_dir() / "pg_ctl"), "-D", str(data), *args], home)


@contextmanager
def fresh_database(server_dsn: str) -> Iterator[str]:
    """Create an empty database on the server; give its address; drop it on exit."""
    name = f"vemra_test_{uuid.uuid4().hex}"
    with psycopg.connect(server_dsn, autocommit=True) as admin:
        admin.execute(sql.SQL("CREATE DATABASE {}").format(sql.Identifier(name)))
    try:
        yield make_conninfo(server_dsn, dbname=name)
    finally:
        with psycopg.connect(server_dsn, autocommit=True) as admin:
            admin.execute(
                sql.SQL("DROP DATABASE IF EXISTS {} WITH (FORCE)").format(sql.Identifier(name))
            )


@pytest.fixture(scope="session")
def pg_server() -> Iterator[str]:
    """The address of the run's server: `VEMRA_TEST_DSN`, or the private cluster's."""
    given = os.environ.get(DSN_VARIABLE)
    if given:
        yield given
        return
    with private_cluster() as dsn:
        yield dsn


@pytest.fixture
def pg_dsn(pg_server: str) -> Iterator[str]:
    """The address of a database of this test's own, dropped after it."""
    with fresh_database(pg_server) as dsn:
        yield dsn


class LogRecorder(logging.Handler):
    """Keeps every record that reaches it."""

    def __init__(self) -> None:
        super().__init__(logging.DEBUG)
        self.records: list[logging.LogRecord] = []

    def emit(self, record: logging.LogRecord) -> None:
        self.records.append(record)

    def lines(self, level: int = logging.DEBUG) -> list[tuple[str, str]]:
        """(level name, message) of the records at `level` or above, in order."""
        return [(r.levelname, r.getMessage()) for r in self.records if r.levelno >= level]


@pytest.fixture
def vemra_log() -> Iterator[LogRecorder]:
    """The package logger's records during the test, debug lines included."""
    from vemra.core.logger import logger

    recorder = LogRecorder()
    level = logger.level
    logger.addHandler(recorder)
    logger.setLevel(logging.DEBUG)
    try:
        yield recorder
    finally:
        logger.removeHandler(recorder)
        logger.setLevel(level)
