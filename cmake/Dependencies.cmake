# Every library the system links, found once here so areas only name targets.
list(PREPEND CMAKE_PREFIX_PATH "${ZOLTE_DEPS_PREFIX}")
set(ENV{PKG_CONFIG_PATH} "${ZOLTE_DEPS_PREFIX}/lib/pkgconfig:$ENV{PKG_CONFIG_PATH}")

find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(ZLIB REQUIRED)
find_package(Freetype REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(SDL3 3.2 CONFIG REQUIRED)
find_package(SDL3_image 3.2 CONFIG REQUIRED)
pkg_check_modules(CHDR REQUIRED IMPORTED_TARGET libchdr)
# The bootstrap stamps the libchdr it built with the digest of the patches it
# applied. A prefix built before the patches changed holds a library without
# the newer fixes, and the tests of damaged images fail against it for no
# reason they can name: say so here. The patches and the stamp are read
# again whenever either changes.
file(GLOB CHDR_PATCHES "${CMAKE_SOURCE_DIR}/scripts/patches/libchdr/*.patch")
set(CHDR_STAMP "${ZOLTE_DEPS_PREFIX}/share/zolte-deps/libchdr.version")
set(CHDR_PATCH_TEXT "")
foreach(patch IN LISTS CHDR_PATCHES)
  file(READ "${patch}" text)
  string(APPEND CHDR_PATCH_TEXT "${text}")
endforeach()
string(SHA256 CHDR_PATCH_DIGEST "${CHDR_PATCH_TEXT}")
string(SUBSTRING "${CHDR_PATCH_DIGEST}" 0 16 CHDR_PATCH_DIGEST)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CHDR_PATCHES} "${CMAKE_SOURCE_DIR}/scripts/patches/libchdr")
if(EXISTS "${CHDR_STAMP}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CHDR_STAMP}")
  file(STRINGS "${CHDR_STAMP}" CHDR_BUILT LIMIT_COUNT 1)
  if(NOT CHDR_BUILT MATCHES "\\+patches\\.${CHDR_PATCH_DIGEST}$")
    message(WARNING "libchdr in ${ZOLTE_DEPS_PREFIX} was built as '${CHDR_BUILT}', not with the patches in "
                    "scripts/patches/libchdr (${CHDR_PATCH_DIGEST}): scripts/build.sh, or scripts/bootstrap.sh with "
                    "ZOLTE_DEPS_PREFIX=${ZOLTE_DEPS_PREFIX}, builds it again")
  endif()
endif()
# libchdr's headers include each other as <libchdr/...>, which its pkg-config
# file does not provide for.
cmake_path(GET CHDR_INCLUDEDIR PARENT_PATH CHDR_INCLUDE_PARENT)
set_property(TARGET PkgConfig::CHDR APPEND PROPERTY INTERFACE_INCLUDE_DIRECTORIES "${CHDR_INCLUDE_PARENT}")
find_path(XBYAK_INCLUDE_DIR xbyak/xbyak.h REQUIRED)
# Shaders are GLSL in the tree, compiled to SPIR-V at build time.
find_program(GLSLANG_VALIDATOR glslangValidator REQUIRED)
find_package(GTest REQUIRED)
if(ZOLTE_BENCH)
  find_package(benchmark REQUIRED)
endif()

# The prefix is not on the loader's search path; programs find its libraries
# through their run path.
set(CMAKE_BUILD_RPATH "${ZOLTE_DEPS_PREFIX}/lib")
