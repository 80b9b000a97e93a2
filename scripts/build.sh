#!/usr/bin/env bash
# Bootstraps the machine, then configures and builds the tree, or only the
# targets named as arguments.
# ZOLTE_SANITIZE=1 builds with AddressSanitizer and UndefinedBehaviorSanitizer,
# ZOLTE_SANITIZE=thread with ThreadSanitizer, each into a build directory of
# its own.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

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
deps_prefix="${ZOLTE_DEPS_PREFIX:-/opt/zolte-deps}"

# A build directory configured for the same options by the same bootstrap
# needs neither again: the build tool re-runs the configure step by itself
# when a CMake file changes. The stamp is written only after both succeeded.
stamp="$build_dir/zolte-configured"
# The bootstrap's inputs are the script and the patches it applies.
bootstrap_digest=$(cd "$top/scripts" && find bootstrap.sh patches -type f 2>/dev/null | LC_ALL=C sort | xargs cat | sha256sum | cut -d' ' -f1)
wanted="sanitize=$sanitize deps=$deps_prefix bootstrap=$bootstrap_digest"
if [ -f "$build_dir/CMakeCache.txt" ] && [ "$(cat "$stamp" 2>/dev/null)" = "$wanted" ]; then
  echo "build: $build_dir is configured already" >&2
else
  rm -f "$stamp"
  "$top/scripts/bootstrap.sh"
  echo "build: configuring $build_dir" >&2
  cmake -S "$top" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOLTE_SANITIZE="$sanitize" \
    -DZOLTE_DEPS_PREFIX="$deps_prefix" >&2
  printf '%s\n' "$wanted" >"$stamp"
fi

targets=()
for target in "$@"; do targets+=(--target "$target"); done
echo "build: compiling ${*:-everything} with $jobs jobs" >&2
cmake --build "$build_dir" -j "$jobs" "${targets[@]}" >&2
printf '%s\n' "$build_dir"
