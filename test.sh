#!/usr/bin/env bash
# Builds everything (bootstrap included) and runs the whole test suite.
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
build_dir=$("$top/scripts/build.sh" | tail -n1)
jobs="${ZOLTE_JOBS:-$(nproc)}"
# The sanitizers leave out only what other libraries do: blocks they keep
# for the process's life, and the thread checker's view of uninstrumented
# libraries (each file says which and why). Sanitized code runs several
# times slower.
timeout=300
case "${ZOLTE_SANITIZE:-0}" in
  1)
    export LSAN_OPTIONS="suppressions=$top/tests/support/leak_suppressions.txt${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
    timeout=1500
    ;;
  thread)
    export TSAN_OPTIONS="suppressions=$top/tests/support/thread_suppressions.txt${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
    timeout=1500
    ;;
esac
ctest --test-dir "$build_dir" --output-on-failure --timeout "$timeout" -j "$jobs"
