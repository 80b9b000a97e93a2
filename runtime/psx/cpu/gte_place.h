#pragma once
#include <cstdint>

namespace psx::cpu {

// The high-precision place of a packed GTE screen word: what the guest's
// 16-bit integers lose, kept so the host can draw at a higher resolution.
struct GtePlace {
  float x = 0;
  float y = 0;
  float depth = 0;  // never negative
  float step = 0;   // the depth one face slot stands for
  std::uint32_t tag = 0;

  bool operator==(const GtePlace&) const = default;
};

}  // namespace psx::cpu
