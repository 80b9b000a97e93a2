#!/usr/bin/env bash
# Makes this machine able to build and test Zolte. Safe to run again: every
# step checks first and does nothing when its work is already done.
#
# Debian packages come from the machine's own release. SDL3, SDL3_image and
# libchdr are missing from it, so they are built from the next release's
# source packages into one fixed prefix, libchdr with the fixes in
# scripts/patches/libchdr for its handling of damaged images. Only a deb-src
# entry is added for that release: no installed binary package ever changes
# release.
set -euo pipefail

readonly PREFIX="${ZOLTE_DEPS_PREFIX:-/opt/zolte-deps}"
readonly SOURCE_RELEASE="trixie"
readonly SDL3_VERSION="3.2.10"
readonly SDL3_IMAGE_VERSION="3.2.4"
readonly LIBCHDR_VERSION="0.0~git20240929"
# The menu's faces, from the npm registry's font packages (web fonts, which
# FreeType reads as they are).
readonly FIRA_SANS_VERSION="5.3.0"
# The outline text's face: the variable Fredoka (weight axis), Latin subset,
# a web font turned into the TrueType file the titles name. The digest is of
# the web font as the package ships it.
readonly FREDOKA_VERSION="5.3.0"
readonly FREDOKA_SHA256="99d6c78e043710d4f83ed90716779798b7b04eb690f73e0ad0e8f32d1f0e98c2"
# Our own fixes to libchdr's handling of damaged images, applied in name order.
readonly LIBCHDR_PATCHES="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/patches/libchdr"

readonly PACKAGES=(
  # build tools
  build-essential cmake ninja-build ccache pkgconf dpkg-dev xxd patch
  # tests and benchmarks; the UI and outline tests draw their text in DejaVu Sans
  libgtest-dev libgmock-dev libbenchmark-dev fonts-dejavu-core
  # turns the outline font's web font into TrueType
  woff2
  # libraries the program links
  libfmt-dev zlib1g-dev libzstd-dev liblzma-dev libflac-dev libfreetype-dev libxbyak-dev
  libpng-dev libjpeg-dev
  # host GPU without a screen: Vulkan headers, lavapipe, shader compiler, X server
  libvulkan1 libvulkan-dev mesa-vulkan-drivers glslang-tools xvfb xauth
  # what SDL3 needs for video, audio and input on Linux
  libasound2-dev libpulse-dev libpipewire-0.3-dev libdbus-1-dev libudev-dev
  libx11-dev libxext-dev libxrandr-dev libxcursor-dev libxfixes-dev libxi-dev
  libxinerama-dev libxss-dev libxt-dev libxv-dev libxxf86vm-dev libxkbcommon-dev
  libwayland-dev wayland-protocols libdecor-0-dev libdrm-dev libgbm-dev
  libegl-dev libgl-dev libgles-dev
  # the setup window's file chooser: SDL's open-file dialog asks a desktop
  # portal for one and runs zenity where none offers it, as on a bare X11 or
  # Wayland session
  zenity
  # guest test programs and test disc images
  gcc-mipsel-linux-gnu binutils-mipsel-linux-gnu mame-tools genisoimage
)

step() { printf 'bootstrap: %s\n' "$*" >&2; }
fail() { printf 'bootstrap: FAILED: %s\n' "$*" >&2; exit 1; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_packages() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ "${#missing[@]}" -eq 0 ]; then
    step "Debian packages: all present"
    return
  fi
  step "Debian packages: installing ${missing[*]}"
  as_root apt-get update -qq || fail "apt-get update"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" \
    || fail "apt-get install ${missing[*]}"
}

sources_ready=0
ensure_source_entry() {
  [ "$sources_ready" -eq 1 ] && return
  local list=/etc/apt/sources.list.d/zolte-${SOURCE_RELEASE}-src.sources
  if [ ! -f "$list" ]; then
    step "adding a deb-src entry for ${SOURCE_RELEASE}"
    as_root tee "$list" >/dev/null <<SRC || fail "writing $list"
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: ${SOURCE_RELEASE}
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  fi
  as_root apt-get update -qq || fail "apt-get update with the ${SOURCE_RELEASE} source entry"
  sources_ready=1
}

stamp_of() { printf '%s/share/zolte-deps/%s.version' "$PREFIX" "$1"; }

have_version() {
  local stamp
  stamp=$(stamp_of "$1")
  [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$2" ]
}

mark_version() {
  as_root mkdir -p "$PREFIX/share/zolte-deps"
  printf '%s\n' "$2" | as_root tee "$(stamp_of "$1")" >/dev/null
}

# Fetches one source package whose upstream version starts with the wanted
# one and prints the directory it unpacked into. Some packaging tarballs are
# not served any more; the upstream tarball is then unpacked on its own,
# which is all these builds need.
fetch_source() {
  local package=$1 version=$2 work=$3
  local full
  full=$(apt-cache showsrc "$package" | awk '/^Version:/ {print $2}' | grep -F "$version" | sort -V | tail -n1)
  [ -n "$full" ] || fail "no ${SOURCE_RELEASE} source of $package $version"
  (cd "$work" && apt-get source -qq -o APT::Sandbox::User=root --download-only "$package=$full" >/dev/null 2>&1) || true
  if (cd "$work" && ls ./*.debian.tar.* >/dev/null 2>&1); then
    (cd "$work" && dpkg-source --no-check --skip-patches -x ./*.dsc src >/dev/null 2>&1) \
      || fail "unpacking $package=$full"
  else
    local orig
    orig=$(cd "$work" && ls ./*.orig.tar.* 2>/dev/null | head -n1)
    [ -n "$orig" ] || fail "apt-get source $package=$full"
    mkdir "$work/src"
    tar -xf "$work/$orig" -C "$work/src" --strip-components=1 || fail "unpacking $orig"
  fi
  printf '%s/src' "$work"
}

cmake_build() {
  local name=$1 src=$2; shift 2
  cmake -S "$src" -B "$src/_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_PREFIX_PATH="$PREFIX" "$@" >"$src/_configure.log" 2>&1 \
    || { tail -n 40 "$src/_configure.log" >&2; fail "configuring $name"; }
  cmake --build "$src/_build" -j "$(nproc)" >"$src/_build.log" 2>&1 \
    || { tail -n 40 "$src/_build.log" >&2; fail "building $name"; }
  as_root cmake --install "$src/_build" >/dev/null || fail "installing $name"
}

# The stamp names what is installed: the version, and for a patched library
# the digest of its patches too, so a changed patch set builds it again.
build_library() {
  local name=$1 package=$2 version=$3 stamp=$4; shift 4
  if have_version "$name" "$stamp"; then
    step "$name $stamp: present in $PREFIX"
    return
  fi
  step "$name $stamp: building from the ${SOURCE_RELEASE} source package $package"
  ensure_source_entry
  local work
  work=$(mktemp -d)
  chmod 755 "$work"  # apt's download user must be able to write here
  local src
  src=$(fetch_source "$package" "$version" "$work")
  "$@" "$src"
  mark_version "$name" "$stamp"
  rm -rf "$work"
  step "$name $stamp: installed into $PREFIX"
}

build_sdl3() {
  cmake_build SDL3 "$1" -DSDL_SHARED=ON -DSDL_STATIC=OFF -DSDL_TESTS=OFF -DSDL_EXAMPLES=OFF \
    -DSDL_INSTALL_DOCS=OFF
}

build_sdl3_image() {
  cmake_build SDL3_image "$1" -DBUILD_SHARED_LIBS=ON -DSDLIMAGE_VENDORED=OFF -DSDLIMAGE_SAMPLES=OFF \
    -DSDLIMAGE_TESTS=OFF -DSDLIMAGE_BACKEND_STB=OFF -DSDLIMAGE_PNG=ON -DSDLIMAGE_JPG=ON \
    -DSDLIMAGE_AVIF=OFF -DSDLIMAGE_JXL=OFF -DSDLIMAGE_TIF=OFF -DSDLIMAGE_WEBP=OFF
}

patch_digest() {
  local patches=("$LIBCHDR_PATCHES"/*.patch)
  [ -e "${patches[0]}" ] || fail "no patches in $LIBCHDR_PATCHES"
  cat "${patches[@]}" | sha256sum | cut -c1-16
}

# The orig tarball of libchdr lacks its vendored zstd, so its build is pointed
# at the system zstd through pkg-config.
build_libchdr() {
  local src=$1 patch
  for patch in "$LIBCHDR_PATCHES"/*.patch; do
    patch -p1 -d "$src" --forward --quiet <"$patch" >"$src/_patch.log" 2>&1 \
      || { cat "$src/_patch.log" >&2; fail "applying $(basename "$patch") to libchdr"; }
  done
  sed -i \
    -e 's#^add_subdirectory(deps/zstd-.*#find_package(PkgConfig REQUIRED)\npkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)#' \
    -e 's#list(APPEND CHDR_LIBS libzstd_static)#list(APPEND CHDR_LIBS PkgConfig::ZSTD)#' \
    -e 's#^add_subdirectory(tests)##' \
    "$src/CMakeLists.txt"
  cmake_build libchdr "$src" -DBUILD_SHARED_LIBS=ON -DWITH_SYSTEM_ZLIB=ON -DINSTALL_STATIC_LIBS=OFF
}

# The fonts go into $PREFIX/share/zolte-deps/fonts under the names the menu
# and the outline text look for. Without them the menu falls back to DejaVu
# Sans and the games' text keeps their bitmap font, so a registry that cannot
# be reached costs the faces, not the build; the next run tries again.
readonly FONTS="$PREFIX/share/zolte-deps/fonts"

# Packs the npm packages given into $work and unpacks each beside its
# tarball, as fontsource-<name>-<version>.
npm_unpack() {
  local work="$1"
  shift
  command -v npm >/dev/null || as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq npm || return 1
  (cd "$work" && npm pack --silent "$@" >/dev/null) || return 1
  local tarball
  for tarball in "$work"/*.tgz; do
    tar -xzf "$tarball" -C "$work" --transform "s#^package#$(basename "$tarball" .tgz)#" || return 1
  done
}

# Fira Sans regular and bold and Fira Sans Condensed bold, Latin subset.
fetch_fira_sans() {
  local work="$1"
  npm_unpack "$work" "@fontsource/fira-sans@$FIRA_SANS_VERSION" \
    "@fontsource/fira-sans-condensed@$FIRA_SANS_VERSION" || return 1
  as_root mkdir -p "$FONTS" || return 1
  as_root install -m 644 "$work"/fontsource-fira-sans-"$FIRA_SANS_VERSION"/files/fira-sans-latin-400-normal.woff2 \
    "$FONTS/FiraSans-Regular.woff2" || return 1
  as_root install -m 644 "$work"/fontsource-fira-sans-"$FIRA_SANS_VERSION"/files/fira-sans-latin-700-normal.woff2 \
    "$FONTS/FiraSans-Bold.woff2" || return 1
  as_root install -m 644 \
    "$work"/fontsource-fira-sans-condensed-"$FIRA_SANS_VERSION"/files/fira-sans-condensed-latin-700-normal.woff2 \
    "$FONTS/FiraSansCondensed-Bold.woff2" || return 1
}

# Fredoka with its weight axis, checked against the pinned digest before
# it is turned into Fredoka.ttf.
fetch_fredoka() {
  local work="$1"
  npm_unpack "$work" "@fontsource-variable/fredoka@$FREDOKA_VERSION" || return 1
  local face="$work/fontsource-variable-fredoka-$FREDOKA_VERSION/files/fredoka-latin-wght-normal.woff2"
  printf '%s  %s\n' "$FREDOKA_SHA256" "$face" | sha256sum --check --quiet - || return 1
  cp "$face" "$work/Fredoka.woff2" && woff2_decompress "$work/Fredoka.woff2" >/dev/null || return 1
  as_root mkdir -p "$FONTS" || return 1
  as_root install -m 644 "$work/Fredoka.ttf" "$FONTS/Fredoka.ttf" || return 1
}

# install_font STAMP NAME VERSION FETCH WITHOUT: runs FETCH in a scratch
# directory unless this version is in place; WITHOUT says what the player
# sees until the face is there.
install_font() {
  local stamp="$1" name="$2" version="$3" fetch="$4" without="$5"
  if have_version "$stamp" "$version"; then
    step "$name $version: present in $FONTS"
    return
  fi
  local work
  work=$(mktemp -d)
  if "$fetch" "$work"; then
    mark_version "$stamp" "$version"
    step "$name $version: installed into $FONTS"
  else
    step "$name $version: could not be fetched; $without until a later run fetches it"
  fi
  rm -rf "$work"
}

install_packages
install_font fira-sans "Fira Sans" "$FIRA_SANS_VERSION" fetch_fira_sans "the menu draws in DejaVu Sans"
install_font fredoka Fredoka "$FREDOKA_VERSION" fetch_fredoka "the second and third games' text keeps its bitmap font"
build_library SDL3 libsdl3 "$SDL3_VERSION" "$SDL3_VERSION" build_sdl3
build_library SDL3_image libsdl3-image "$SDL3_IMAGE_VERSION" "$SDL3_IMAGE_VERSION" build_sdl3_image
build_library libchdr libchdr "$LIBCHDR_VERSION" "$LIBCHDR_VERSION+patches.$(patch_digest)" build_libchdr
step "ready (prefix $PREFIX)"
