#!/usr/bin/env bash
# Bootstraps the machine, then configures and builds the tree.
# ZOLTE_SANITIZE=1 builds with AddressSanitizer and UndefinedBehaviorSanitizer,
# ZOLTE_SANITIZE=thread with ThreadSanitizer, each into a build directory of
# its own.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

"$top/scripts/bootstrap.sh"

export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/zolte-ccache}"
# Paths below the checkout are hashed relative to it, and the build directory
# is left out of the hash, so a fresh clone elsewhere reuses the cache.
export CCACHE_BASEDIR="$top"
export CCACHE_NOHASHDIR=1
build_dir="$top/build"
sanitize=OFF
case "${ZOLTE_SANITIZE:-0}" in
  1)
    build_dir="$top/build-sanitize"
    sanitize=ON
    ;;
  thread)
    build_dir="$top/build-tsan"
    sanitize=thread
    ;;
esac
jobs="${ZOLTE_JOBS:-$(nproc)}"

echo "build: configuring $build_dir" >&2
cmake -S "$top" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOLTE_SANITIZE="$sanitize" \
  -DZOLTE_DEPS_PREFIX="${ZOLTE_DEPS_PREFIX:-/opt/zolte-deps}" >&2
echo "build: compiling with $jobs jobs" >&2
cmake --build "$build_dir" -j "$jobs" >&2
printf '%s\n' "$build_dir"
