#!/usr/bin/env bash
# Set-up and the whole test suite: installs the project into .venv (which
# builds the wheel), builds the development tree in build/ (warnings are
# errors there), lints the Python, checks the C++ format (scripts/format.sh),
# runs pytest.
# Extra arguments go to pytest.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/env.sh
"$PY" -m pip install -q --disable-pip-version-check ".[test]"
cmake --preset dev >/dev/null
cmake --build --preset dev
"$PY" -m ruff check --quiet .
bash scripts/format.sh --check
"$PY" -m pytest "$@"
