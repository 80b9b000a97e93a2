#!/usr/bin/env bash
# Builds the program (bootstrap included) and runs it with the given arguments.
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
build_dir=$("$top/scripts/build.sh" | tail -n1)
program="$build_dir/zolte"
if [ ! -x "$program" ]; then
  echo "run: the zolte program is not built yet: only its libraries and tests exist so far" >&2
  exit 1
fi
exec "$program" "$@"
