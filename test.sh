#!/usr/bin/env bash
# Set-up and the whole test suite: installs the project into .venv (which
# builds the wheel), builds the development tree in build/ (warnings are
# errors there), lints the Python, runs pytest.
# Extra arguments go to pytest.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/env.sh
"$PY" -m pip install -q --disable-pip-version-check ".[test]"
"$VENV/bin/cmake" -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELLMAR_WERROR=ON \
    -DPython_EXECUTABLE="$PY" -DCMAKE_MAKE_PROGRAM="$VENV/bin/ninja" >/dev/null
"$VENV/bin/cmake" --build build
"$PY" -m ruff check --quiet .
"$PY" -m pytest "$@"
