#!/usr/bin/env bash
# Builds the program alone (bootstrap included on a first run) and runs it
# with the given arguments.
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
build_dir=$("$top/scripts/build.sh" zolte | tail -n1)
# The menu's document and fonts are staged in the build directory.
export CORVANE_ASSET_DIR="${CORVANE_ASSET_DIR:-$build_dir}"
# Started under the name the player typed, which its usage lines repeat.
exec -a "$0" "$build_dir/zolte" "$@"
