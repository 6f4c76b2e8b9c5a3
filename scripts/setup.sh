#!/usr/bin/env bash
# Idempotent set-up of a fresh machine: system packages, the Python 3.13 virtual
# environment, the PyPI packages and the compiled build of vemra.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

# postgresql-15 carries pg_trgm, pgcrypto and btree_gin; the tests start a private cluster of their own
# and never use the package's cluster or service. gettext's msgfmt judges the PO files written.
APT_PACKAGES=(g++ make libgtest-dev libicu-dev clang postgresql-15 gettext)
missing=()
for pkg in "${APT_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if ((${#missing[@]})); then
    echo "setup: installing system packages: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q "${missing[@]}"
fi

find_python() {
    if command -v python3.13 >/dev/null 2>&1 && python3.13 -c 'import sys; assert sys.version_info[:2] == (3, 13)' 2>/dev/null; then
        command -v python3.13
        return
    fi
    local root
    root="$(pyenv root 2>/dev/null || echo "$HOME/.pyenv")"
    local candidate
    for candidate in "$root"/versions/3.13*/bin/python3.13; do
        if [[ -x "$candidate" ]]; then
            echo "$candidate"
            return
        fi
    done
    if command -v pyenv >/dev/null 2>&1; then
        pyenv install -s 3.13 >&2
        for candidate in "$root"/versions/3.13*/bin/python3.13; do
            [[ -x "$candidate" ]] && { echo "$candidate"; return; }
        done
    fi
    echo "setup: no Python 3.13 found (python3.13 on PATH or pyenv)" >&2
    exit 1
}

if [[ ! -x .venv/bin/python ]] || ! .venv/bin/python -c 'import sys; assert sys.version_info[:2] == (3, 13)' 2>/dev/null; then
    rm -rf .venv
    "$(find_python)" -m venv .venv
fi
PY="$ROOT/.venv/bin/python"

req_stamp=".venv/.requirements.sha256"
req_hash="$(cat requirements-dev.txt pyproject.toml | sha256sum | cut -d' ' -f1)"
if [[ ! -f "$req_stamp" || "$(cat "$req_stamp")" != "$req_hash" ]]; then
    "$PY" -m pip install -q --upgrade pip
    "$PY" -m pip install -q -r requirements-dev.txt
    "$PY" - <<'PYEOF' > .venv/.runtime-deps
import tomllib
print("\n".join(tomllib.load(open("pyproject.toml", "rb"))["project"]["dependencies"]))
PYEOF
    if [[ -s .venv/.runtime-deps ]]; then
        "$PY" -m pip install -q -r .venv/.runtime-deps
    fi
    echo "$req_hash" > "$req_stamp"
fi

# Rebuild the compiled package only when its sources changed.
build_stamp=".venv/.build.sha256"
# Every source file counts (stubs and markers are installed too); build products do not.
build_hash="$( (find src native build_support -type f -not -path 'native/build/*' -not -path '*/__pycache__/*' \
    -not -path '*.egg-info/*' -not -name '*.so' -print0 | sort -z | xargs -0 sha256sum;
    sha256sum setup.py setup.cfg pyproject.toml) | sha256sum | cut -d' ' -f1)"
if [[ ! -f "$build_stamp" || "$(cat "$build_stamp")" != "$build_hash" ]] || ! "$PY" -c 'import vemra' 2>/dev/null; then
    echo "setup: building the compiled package"
    # build/ keeps the generated C files and their objects, each reused only while its inputs are
    # unchanged (build_support/parallel_compile.py); the staging folders are made anew, so that
    # nothing of a removed module reaches the package.
    rm -rf build/lib.* build/bdist.*
    "$PY" -m pip install -q --no-build-isolation --no-deps --force-reinstall .
    echo "$build_hash" > "$build_stamp"
    installed=1
fi

# The stand-in Office worker: its launcher bin/vemra-office (naming this interpreter) and its
# runtime.json with the launcher's digest are written into the installed package after every
# install, never under src/ (whose hash decides the rebuild above).
if [[ -n "${installed:-}" ]] \
    || ! "$PY" -c 'import sys, vemra_office_runtime as r; sys.exit(not r.executable_path().is_file())' \
    2>/dev/null; then
    "$PY" -m vemra_office_runtime.worker --install >/dev/null
fi
