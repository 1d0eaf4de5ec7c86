#!/usr/bin/env bash
# Set-up and the main job: installs the project into .venv, then plays one
# live session of the strategy on the simulated table and runs the analysis.
# Extra arguments go to host/play.py (see --help).
set -euo pipefail
cd "$(dirname "$0")"
source scripts/env.sh
"$PY" -m pip install -q --disable-pip-version-check ".[demo]"
# host/play.py prefers the checkout's development tree when there is one (bash test.sh
# makes it): bring it up to date first, so that new sources never run on an old native build.
if [ -f build/build.ninja ]; then cmake --build build >/dev/null; fi
"$PY" host/play.py "$@"
