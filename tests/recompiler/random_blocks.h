#pragma once
#include <cstdint>
#include <random>
#include <vector>

// Random blocks of guest code for the optimizer's differential test: plain
// arithmetic and memory accesses mixed with the shapes each pass looks for
// (constants, sign extensions, unaligned pairs, divide checks, known
// branches, multiplies by powers of two), inner branches, and an ending.
// Each is code a console could run: no instruction reads the register a
// load just wrote (the console would see its old value), and no branch sits
// in the delay slot of an identical branch.
namespace recompiler_test {

std::vector<std::uint32_t> randomBlock(std::mt19937& rng, std::uint32_t pc);

}  // namespace recompiler_test
