# Guest test programs: small MIPS programs built at build time with Debian's
# cross compiler, for tests that run real guest code.
#
#   mips_guest_program(<name>
#     SOURCES <files...>   C (.c) or assembly (.S, preprocessed) sources
#     ADDRESS <address>    where the program is linked, e.g. 0x80010000
#     [RAW]                write the bytes from ADDRESS on instead of a PS-X EXE
#     [STACK <address>]    the stack base of the EXE header (default 0: none)
#     [OPTIMIZE <flag>]    optimisation of C sources (default -O2)
#     [DEPENDS <files...>] files the sources include that must rebuild the
#                          image when they change (includes are not scanned))
#
# The image lands in ${CMAKE_CURRENT_BINARY_DIR}/<name>.exe (or .bin for RAW)
# and a target <name> builds it: add it to a test's dependencies. The entry
# point is `_start`; a RAW image is entered at its base, so put `_start` in
# section ".text.start". Assembly starts in `.set reorder` mode, where the
# assembler fills delay slots itself; say `.set noreorder` to place them.
# Sources include shared headers from the repository root, such as
# "tests/support/bios_stub.h".
find_program(MIPS_GUEST_CC mipsel-linux-gnu-gcc REQUIRED)
set(MIPS_GUEST_LINKER_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/mips_guest.ld")

function(mips_guest_program name)
  cmake_parse_arguments(ARG "RAW" "ADDRESS;STACK;OPTIMIZE" "SOURCES;DEPENDS" ${ARGN})
  if(NOT ARG_ADDRESS)
    message(FATAL_ERROR "mips_guest_program(${name}) needs ADDRESS")
  endif()
  if(NOT ARG_STACK)
    set(ARG_STACK 0)
  endif()
  if(NOT ARG_OPTIMIZE)
    set(ARG_OPTIMIZE -O2)
  endif()
  set(sources)
  foreach(source IN LISTS ARG_SOURCES)
    list(APPEND sources "${CMAKE_CURRENT_SOURCE_DIR}/${source}")
  endforeach()
  set(depends)
  foreach(depend IN LISTS ARG_DEPENDS)
    list(APPEND depends "${CMAKE_CURRENT_SOURCE_DIR}/${depend}")
  endforeach()
  set(elf "${CMAKE_CURRENT_BINARY_DIR}/${name}.elf")
  if(ARG_RAW)
    set(image "${CMAKE_CURRENT_BINARY_DIR}/${name}.bin")
    set(format raw)
  else()
    set(image "${CMAKE_CURRENT_BINARY_DIR}/${name}.exe")
    set(format exe)
  endif()
  # Without -mfp32 the compiler refuses r3000; without -static -no-pie the
  # link fails.
  add_custom_command(
    OUTPUT "${elf}"
    COMMAND "${MIPS_GUEST_CC}" -march=r3000 -mfp32 -msoft-float -mno-abicalls -fno-pic -static -no-pie
            -nostdlib -ffreestanding -G0 -Wall -Werror ${ARG_OPTIMIZE} -Wl,--build-id=none -I "${PROJECT_SOURCE_DIR}"
            -T "${MIPS_GUEST_LINKER_SCRIPT}" "-Wl,--defsym=GUEST_BASE=${ARG_ADDRESS}" -o "${elf}" ${sources}
    DEPENDS ${sources} ${depends} "${MIPS_GUEST_LINKER_SCRIPT}"
    COMMENT "Building guest program ${name}"
    VERBATIM)
  add_custom_command(
    OUTPUT "${image}"
    COMMAND mips_guest_pack ${format} "${elf}" "${image}" ${ARG_STACK}
    DEPENDS "${elf}" mips_guest_pack
    COMMENT "Packing guest program ${name}"
    VERBATIM)
  add_custom_target(${name} DEPENDS "${image}")
endfunction()
