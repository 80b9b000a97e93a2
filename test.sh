#!/usr/bin/env bash
# Builds everything (bootstrap included) and runs the whole test suite.
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
build_dir=$("$top/scripts/build.sh" | tail -n1)
jobs="${ZOLTE_JOBS:-$(nproc)}"
# The leak checker leaves out only what other libraries keep for the
# process's life (the file says which and why).
if [ "${ZOLTE_SANITIZE:-0}" = 1 ]; then
  export LSAN_OPTIONS="suppressions=$top/tests/support/leak_suppressions.txt${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
fi
ctest --test-dir "$build_dir" --output-on-failure --timeout 300 -j "$jobs"
