# Sourced by demo.sh, test.sh and the scripts: finds the interpreter, makes the
# project's virtual environment (.venv, or $ZELLMAR_VENV) with the build tools
# in it, and activates it, so that CMake's presets (CMakePresets.json) find its
# interpreter and ninja.
set -euo pipefail

find_python() {
    local root candidates=()
    if command -v pyenv >/dev/null 2>&1; then
        root=$(pyenv root)
        candidates+=("$root"/versions/3.12.*/bin/python3.12)
    fi
    candidates+=("$(command -v python3.12 2>/dev/null || true)")
    for py in "${candidates[@]}"; do
        [ -n "$py" ] && [ -x "$py" ] && "$py" -c 'import sys; sys.exit(sys.version_info[:2] != (3, 12))' 2>/dev/null \
            && { echo "$py"; return; }
    done
    # No 3.12 here: the newest 3.11 or later, with a warning.
    local best="" best_minor=0 minor
    for py in ${root:+"$root"/versions/3.1[1-9]*/bin/python3.1[1-9]} $(compgen -c python3.1 | sort -u); do
        py=$(command -v "$py" 2>/dev/null || echo "$py")
        [ -x "$py" ] || continue
        minor=$("$py" -c 'import sys; print(sys.version_info[1] if sys.version_info[:2] >= (3, 11) else 0)' 2>/dev/null || echo 0)
        if [ "$minor" -gt "$best_minor" ]; then best=$py; best_minor=$minor; fi
    done
    if [ -n "$best" ]; then
        echo "warning: no CPython 3.12 found; using $best" >&2
        echo "$best"
        return
    fi
    echo "error: CPython 3.12 (or 3.11+) is needed" >&2
    return 1
}

VENV=${ZELLMAR_VENV:-$PWD/.venv}
if [ ! -x "$VENV/bin/python" ]; then
    PYTHON=$(find_python)
    "$PYTHON" -m venv "$VENV"
fi
PY=$VENV/bin/python
"$PY" -m pip install -q --disable-pip-version-check --upgrade pip
"$PY" -m pip install -q --disable-pip-version-check "scikit-build-core>=0.10" cmake ninja
export VIRTUAL_ENV=$VENV
export PATH=$VENV/bin:$PATH
