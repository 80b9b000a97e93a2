#pragma once
#include <cstdint>

namespace psx::cpu {

// How many blocks of one run may fall back to the interpreter.
struct FallbackPolicy {
  bool valid = false;  // the setting was not negative
  std::uint64_t maxFallbackBlocks = 0;
  std::int64_t raw = 0;  // the setting as given, for reports
};

}  // namespace psx::cpu
