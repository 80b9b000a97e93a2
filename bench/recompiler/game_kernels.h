#pragma once
#include <array>

namespace recompiler_bench {

// The kernels of guest/game_kernels.c, by the number its program takes in
// $a0.
inline constexpr std::array<const char*, 10> kGameKernels = {
    "crc",      "sort",           "matrix",         "bytecode",    "recursion",
    "adpcm",    "unaligned_copy", "unaligned_fill", "record_pack", "packed_parse"};

}  // namespace recompiler_bench
