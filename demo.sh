#!/usr/bin/env bash
# Set-up and the main job: installs the project into .venv, then plays one
# live session of the strategy on the simulated table and runs the analysis.
# Extra arguments go to host/play.py (see --help).
set -euo pipefail
cd "$(dirname "$0")"
source scripts/env.sh
"$PY" -m pip install -q --disable-pip-version-check ".[demo]"
"$PY" host/play.py "$@"
