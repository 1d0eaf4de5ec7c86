#!/usr/bin/env bash
# The C++ sources in the house style of .clang-format: rewrites them, or with
# --check lists the files that differ and fails. The formatter is the test
# extra's pinned one, so every machine formats alike.
set -euo pipefail
cd "$(dirname "$0")/.."
FORMAT=${ZELLMAR_VENV:-$PWD/.venv}/bin/clang-format
[ -x "$FORMAT" ] || { echo "error: $FORMAT is missing: bash test.sh installs it" >&2; exit 2; }
mapfile -t files < <(find core rules convert strategy exact installer tests/native \
    \( -name '*.cpp' -o -name '*.hpp' \) | sort)
if [ "${1:-}" = "--check" ]; then
    differ=()
    for f in "${files[@]}"; do
        "$FORMAT" --dry-run --Werror "$f" >/dev/null 2>&1 || differ+=("$f")
    done
    [ ${#differ[@]} -eq 0 ] && exit 0
    printf 'not in the house format: %s\n' "${differ[@]}" >&2
    echo "bash scripts/format.sh rewrites them" >&2
    exit 1
fi
"$FORMAT" -i "${files[@]}"
