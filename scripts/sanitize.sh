#!/usr/bin/env bash
# The whole test suite against an AddressSanitizer + UndefinedBehaviorSanitizer
# build of every native module, in its own tree (build-asan/). The interpreter
# is not instrumented, so the sanitizer runtimes are preloaded into it. Any
# report aborts the process, which fails the run. Extra arguments go to pytest.
set -euo pipefail
cd "$(dirname "$0")/.."

VENV=${ZELLMAR_VENV:-$PWD/.venv}
if [ ! -x "$VENV/bin/python" ] || [ ! -x "$VENV/bin/cmake" ]; then
    source scripts/env.sh
fi
PY=${PY:-$VENV/bin/python}
TREE=${ZELLMAR_ASAN_TREE:-$PWD/build-asan}
# The environment active, as scripts/env.sh leaves it, for the preset's look-ups.
export VIRTUAL_ENV=$VENV PATH=$VENV/bin:$PATH

cmake --preset asan -B "$TREE" >/dev/null
cmake --build "$TREE"

CXX=${CXX:-g++}
preload=""
for runtime in libasan.so libubsan.so; do
    path=$("$CXX" -print-file-name="$runtime")
    [ -e "$path" ] || { echo "error: $CXX has no $runtime" >&2; exit 1; }
    preload="$preload${preload:+:}$path"
done

# The interpreter's own allocations live until exit, so leak detection stays
# off; reference leaks are what tests/test_leaks.py looks for.
status=0
LD_PRELOAD="$preload" \
ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:halt_on_error=1:detect_stack_use_after_return=1" \
UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1" \
ZELLMAR_INPLACE="$TREE/inplace" \
PYTHONMALLOC=malloc \
    "$PY" -m pytest "$@" || status=$?
if [ "$status" -ne 0 ]; then
    echo "sanitized test run failed (exit status $status)" >&2
fi
exit "$status"
