#!/usr/bin/env bash
# Builds the program (bootstrap included) and runs it with the given arguments.
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
build_dir=$("$top/scripts/build.sh" | tail -n1)
exec "$build_dir/zolte" "$@"
