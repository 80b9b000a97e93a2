/*
 * Builds an input phase key: the game state goes in the upper bits and the level word's low 16
 * bits go below.
 */
#include "titles/zolte1/core/input_phase.h"

#include "runtime/psx/core/core.h"
#include "titles/zolte1/core/guest_words.h"

namespace zolte1 {

std::uint64_t InputPhase::of(Core& core) {
  // Example: state 2 and level 23 give 0x00020017.
  const std::uint32_t key = (core.mem_r32(kGameStateWord) << 16) | (core.mem_r32(kLevelWord) & 0xFFFFu);
  return key;
}

}  // namespace zolte1
