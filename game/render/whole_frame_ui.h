#pragma once
#include <cstdint>
#include <span>

class Core;

namespace zolte {

// A title's screens on which the whole frame counts as user interface: those
// whose state word holds one of the states. No states: never.
struct WholeFrameUi {
  std::uint32_t stateWord = 0;
  std::span<const std::uint32_t> states;

  bool covers(Core& core) const;
};

}  // namespace zolte
