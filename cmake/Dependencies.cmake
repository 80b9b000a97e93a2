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
