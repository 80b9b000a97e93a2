# One folder is one area and one static library named by its path
# (runtime/psx/config -> psx_config); tests mirror it as <library>_tests.

if(ZOLTE_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(ZOLTE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()

function(zolte_warnings target)
  # Designated initializers leave the unnamed fields at their defaults on purpose.
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
  if(ZOLTE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(ZOLTE_SANITIZE)
    # The sanitizers' instrumentation makes g++ 12 see uninitialised values
    # inside the standard library (std::regex, std::function) that are not.
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
endfunction()

# zolte_heavy_under_sanitizers(<files...>)
# Under AddressSanitizer with UndefinedBehaviorSanitizer, a file whose
# templates inline into many very large functions took over half an hour to
# compile: the two instrumentations multiply each other's branches, and
# tracking where every variable lives for the debugger grows faster still.
# Such files keep every check, their line tables and inlined frames, but are
# optimised at -O1 and carry no variable locations (a third of the time).
function(zolte_heavy_under_sanitizers)
  if(ZOLTE_SANITIZE AND NOT ZOLTE_SANITIZE STREQUAL "thread")
    set_source_files_properties(${ARGN} DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
                                PROPERTIES COMPILE_OPTIONS "-O1;-fno-var-tracking")
  endif()
endfunction()

# zolte_library(<name> SOURCES <files...> [DEPS <targets...>])
function(zolte_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  zolte_warnings(${name})
endfunction()

# zolte_program(<name> SOURCES <files...> [DEPS <targets...>])
function(zolte_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  zolte_warnings(${name})
endfunction()

# zolte_tests(<name> SOURCES <files...> [DEPS <targets...>])
# One GoogleTest binary per area; every test case is its own CTest entry so
# the suite runs in parallel and a crash names its test.
function(zolte_tests name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  zolte_program(${name} SOURCES ${ARG_SOURCES} DEPS ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endfunction()

# zolte_program_test(<name>)
# A test program whose tests share one device runs whole as one CTest entry.
# Its hang guard is fitted to all of its tests on a busy machine, not to the
# one test the suite's default guard is meant for.
function(zolte_program_test name)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 1800)
endfunction()

# zolte_bench(<name> SOURCES <files...> [DEPS <targets...>])
function(zolte_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  zolte_program(${name} SOURCES ${ARG_SOURCES} DEPS ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# zolte_spirv(<target> <GLSL files...>)
# Compiles each shader to a SPIR-V 1.0 module at build time, into the header
# "spirv/<file>.h" of the current binary directory holding its words as
# `<file with '.' as '_'>_spirv`; the target's sources include it from there.
# A shader may #include shared GLSL beside it (GL_GOOGLE_include_directive):
# the compiler's depfile makes an edit there rebuild the shaders using it.
function(zolte_spirv target)
  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/spirv")
  set(headers)
  foreach(source ${ARGN})
    get_filename_component(name "${source}" NAME)
    string(REPLACE "." "_" symbol "${name}")
    set(header "${out_dir}/${name}.h")
    add_custom_command(OUTPUT "${header}"
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${out_dir}"
      COMMAND "${GLSLANG_VALIDATOR}" -V --target-env vulkan1.0 --quiet --vn "${symbol}_spirv"
              --depfile "${header}.d" -o "${header}" "${CMAKE_CURRENT_SOURCE_DIR}/${source}"
      DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${source}"
      DEPFILE "${header}.d"
      COMMENT "Compiling ${name} to SPIR-V"
      VERBATIM)
    list(APPEND headers "${header}")
  endforeach()
  target_sources(${target} PRIVATE ${headers})
  target_include_directories(${target} PRIVATE "${CMAKE_CURRENT_BINARY_DIR}")
endfunction()

include(GoogleTest)
