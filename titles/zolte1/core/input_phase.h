#pragma once
#include <cstdint>

class Core;

namespace zolte1 {

// The screen or mode pad recordings are cut by: the game state above the
// level word's low half. Never has the upper 32 bits set.
struct InputPhase {
  static std::uint64_t of(Core& core);
};

}  // namespace zolte1
