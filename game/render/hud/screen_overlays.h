#pragma once
#include <cstdint>
#include <string_view>

#include "runtime/psx/cpu/native_key.h"

class Core;

// The cinematic bars: in-between frames slide them smoothly instead of by
// whole lines.
namespace zolte::screen_overlays {

struct LetterboxFacts {
  std::uint32_t site = 0;
  std::string_view name;
  // The word holding the current bar height.
  std::uint32_t barHeight = 0;
  std::uint32_t primitiveCursor = 0;
  // The top bar's lower edge and the bottom bar's upper edge at height 0.
  std::uint32_t top = 0;
  std::uint32_t bottom = 0;
  std::uint8_t interpolates = 0;  // 1: in-between frames place the edges
};

void installLetterbox(Core& core, const LetterboxFacts& facts, psx::cpu::NativeFunction function);
void drawLetterbox(Core& core, const LetterboxFacts& facts);

}  // namespace zolte::screen_overlays
