#!/usr/bin/env bash
# Runs the whole test suite against the compiled build (sets everything up first).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$ROOT/scripts/setup.sh"
cd "$ROOT"
# Run from tests/ so that the installed (compiled) package is imported, never src/.
export VEMRA_REQUIRE_COMPILED=1
# One worker per core this process may use; a later -n (such as -n 0) in the arguments wins.
exec "$ROOT/.venv/bin/python" -m pytest -p no:cacheprovider -q -n auto "$@"
