"""The suite's PostgreSQL server: found, started, one fresh database per test, removed after."""

from __future__ import annotations

import os
import stat
from pathlib import Path

import psycopg
import pytest
from psycopg.conninfo import conninfo_to_dict

from tests.fix_db import (
    DSN_VARIABLE,
    ClusterError,
    fresh_database,
    private_cluster,
    server_bin_dir,
)


def _fake_server(root: Path, version: str, tools: tuple[str, ...] = ("initdb", "pg_ctl")) -> None:
    bin_dir = root / version / "bin"
    bin_dir.mkdir(parents=True)
    for tool in tools:
        path = bin_dir / tool
        path.write_text("#!/bin/sh\n")
        path.chmod(path.stat().st_mode | stat.S_IXUSR)


@pytest.mark.parametrize(
    ("servers", "expected"),
    [
        ({"15": ("initdb", "pg_ctl")}, "15"),
        ({"14": ("initdb", "pg_ctl"), "15": ("initdb", "pg_ctl")}, "15"),
        # Versions compare as numbers, not as text.
        ({"9.6": ("initdb", "pg_ctl"), "15": ("initdb", "pg_ctl")}, "15"),
        # A newer server without both tools is passed over.
        ({"15": ("initdb", "pg_ctl"), "16": ("initdb",)}, "15"),
        ({"15": ("initdb", "pg_ctl"), "common": ("initdb", "pg_ctl")}, "15"),
    ],
)
def test_newest_complete_server_is_chosen(
    tmp_path: Path, servers: dict[str, tuple[str, ...]], expected: str
) -> None:
    for version, tools in servers.items():
        _fake_server(tmp_path, version, tools)
    assert server_bin_dir(tmp_path) == tmp_path / expected / "bin"


@pytest.mark.parametrize(
    "servers",
    [{}, {"16": ("pg_ctl",)}, {"common": ("initdb", "pg_ctl")}],
)
def test_no_server_is_an_error_naming_the_way_out(
    tmp_path: Path, servers: dict[str, tuple[str, ...]]
) -> None:
    for version, tools in servers.items():
        _fake_server(tmp_path, version, tools)
    with pytest.raises(ClusterError) as caught:
        server_bin_dir(tmp_path)
    assert str(caught.value) == (
        f"no PostgreSQL server under {tmp_path} (initdb and pg_ctl): run scripts/setup.sh, "
        "or set VEMRA_TEST_DSN to the address of a server"
    )


def test_missing_root_is_an_error(tmp_path: Path) -> None:
    with pytest.raises(ClusterError, match="no PostgreSQL server under"):
        server_bin_dir(tmp_path / "absent")


def test_test_database_is_fresh_utf8_and_has_the_extensions(pg_dsn: str) -> None:
    with psycopg.connect(pg_dsn) as conn:
        version = conn.execute("SHOW server_version_num").fetchone()
        assert version is not None and int(version[0]) >= 140000
        encoding = conn.execute("SHOW server_encoding").fetchone()
        assert encoding == ("UTF8",)
        # The memory's case-insensitive lookups need lower() to fold more than ASCII.
        assert conn.execute("SELECT lower('ÄÖÜ Straße ΣΑΣ')").fetchone() == ("äöü straße σασ",)
        tables = conn.execute(
            "SELECT count(*) FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
            "WHERE n.nspname = 'public'"
        ).fetchone()
        assert tables == (0,)
        conn.execute("CREATE EXTENSION pg_trgm")
        conn.execute("CREATE EXTENSION pgcrypto")
        similar = conn.execute("SELECT similarity('translation', 'translations')").fetchone()
        assert similar is not None and 0.5 < float(similar[0]) < 1.0
        uuid_row = conn.execute("SELECT gen_random_uuid()::text").fetchone()
        assert uuid_row is not None and len(uuid_row[0]) == 36


def test_fresh_database_is_dropped_even_with_a_connection_open(pg_server: str) -> None:
    with fresh_database(pg_server) as first, fresh_database(pg_server) as second:
        first_name = conninfo_to_dict(first)["dbname"]
        second_name = conninfo_to_dict(second)["dbname"]
        assert first_name != second_name
        lingering = psycopg.connect(first)
        lingering.execute("CREATE TABLE kept (id int)")
        lingering.commit()
    try:
        with psycopg.connect(pg_server) as admin:
            rows = admin.execute(
                "SELECT datname FROM pg_database WHERE datname = ANY(%s)",
                ([first_name, second_name],),
            ).fetchall()
        assert rows == []
        # The server ended the session that still used the database.
        assert _is_dead(lingering)
    finally:
        lingering.close()


def _is_dead(conn: psycopg.Connection[tuple[object, ...]]) -> bool:
    try:
        conn.execute("SELECT 1")
    except psycopg.OperationalError:
        return True
    return False


@pytest.mark.skipif(
    bool(os.environ.get(DSN_VARIABLE)), reason="the run uses the server of VEMRA_TEST_DSN"
)
def test_private_cluster_runs_apart_and_leaves_nothing() -> None:
    with private_cluster() as dsn:
        params = conninfo_to_dict(dsn)
        home = Path(str(params["host"]))
        assert params["user"] == "postgres"
        with psycopg.connect(dsn) as conn:
            data_dir = conn.execute("SHOW data_directory").fetchone()
            listen = conn.execute("SHOW listen_addresses").fetchone()
            collation = conn.execute(
                "SELECT datcollate, datctype FROM pg_database WHERE datname = 'postgres'"
            ).fetchone()
        assert data_dir == (str(home / "data"),)
        # Only the socket in the cluster's own directory, no TCP port.
        assert listen == ("",)
        assert collation == ("C.UTF-8", "C.UTF-8")
        assert (home / ".s.PGSQL.5432").exists()
        if os.geteuid() == 0:
            assert home.parent == Path("/tmp")
            assert (home / "data").stat().st_uid != 0
    assert not home.exists()
    with pytest.raises(psycopg.OperationalError):
        psycopg.connect(dsn, connect_timeout=2)
