"""The PostgreSQL database of the translation-memory benchmarks.

A benchmark adds `--dsn` with `add_dsn_argument` and runs inside `benchmark_database(args.dsn)`:
with an address it uses that database as it is; without one it starts the test suite's private
cluster (`tests/fix_db.py`, the one implementation) and gives a fresh database on it, both
removed at the end.

Run on its own, it starts the cluster and prints the server's version, as a check of the set-up:

    .venv/bin/python benchmarks/pg_cluster.py
"""

from __future__ import annotations

import argparse
import re
import sys
from collections.abc import Iterator
from contextlib import contextmanager
from pathlib import Path
from typing import Any

# The repository root holds the test plugin; src/ stays off the path (the installed build runs).
sys.path.insert(0, str(Path(__file__).resolve().parent.parent))

from tests.fix_db import fresh_database, private_cluster  # noqa: E402


def add_dsn_argument(parser: argparse.ArgumentParser) -> None:
    parser.add_argument(
        "--dsn",
        default=None,
        help="address of the database to use (default: a private cluster of the run's own)",
    )


@contextmanager
def benchmark_database(dsn: str | None = None) -> Iterator[str]:
    """The given address, or a fresh database on a private cluster started for this run."""
    if dsn:
        yield dsn
        return
    with private_cluster() as server, fresh_database(server) as database:
        yield database


def positional(statement: str) -> str:
    """A statement with psycopg's %s placeholders as the server's numbered parameters."""
    numbers = iter(range(1, statement.count("%s") + 1))
    return re.sub(r"%s", lambda _: f"${next(numbers)}", statement).replace("%%", "%")


def explain_plan(
    dsn: str,
    statement: str,
    params: list[tuple[Any, ...]],
    threshold: float | None,
    runs_before: int,
) -> list[str]:
    """EXPLAIN (ANALYZE, BUFFERS) of a statement prepared on a session of its own, after it ran
    `runs_before` times there (the server plans it generically by then)."""
    import psycopg
    from psycopg import ClientCursor, sql

    with psycopg.connect(dsn, autocommit=True) as conn:
        if threshold is not None:
            conn.execute(
                "SELECT set_config('pg_trgm.similarity_threshold', %s, false)", (repr(threshold),)
            )
        conn.execute(sql.SQL("PREPARE stage AS {}").format(sql.SQL(positional(statement))))
        cursor = ClientCursor(conn)
        arguments = ", ".join(["%s"] * len(params[0]))
        for values in params[1 : 1 + runs_before]:
            cursor.execute(f"EXECUTE stage({arguments})", values).fetchall()
        plan = cursor.execute(
            f"EXPLAIN (ANALYZE, BUFFERS) EXECUTE stage({arguments})", params[0]
        ).fetchall()
    return [line for (line,) in plan]


def main() -> None:
    import psycopg

    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    add_dsn_argument(parser)
    args = parser.parse_args()
    with benchmark_database(args.dsn) as dsn, psycopg.connect(dsn) as conn:
        row = conn.execute("SELECT version()").fetchone()
        print(row[0] if row else "no version")


if __name__ == "__main__":
    main()
