#!/usr/bin/env bash
# Builds everything (bootstrap included) and runs the whole test suite.
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
build_dir=$("$top/scripts/build.sh" | tail -n1)
jobs="${ZOLTE_JOBS:-$(nproc)}"
ctest --test-dir "$build_dir" --output-on-failure --timeout 300 -j "$jobs"
