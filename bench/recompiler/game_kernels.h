#pragma once
#include <array>

namespace recompiler_bench {

// The kernels of guest/game_kernels.c, by the number its program takes in
// $a0.
inline constexpr std::array kGameKernels = {
#define GAME_KERNEL(name) #name,
#include "bench/recompiler/game_kernels.def"
};

}  // namespace recompiler_bench
