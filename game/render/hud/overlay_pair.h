#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "runtime/psx/cpu/native_key.h"

class Core;
namespace psx::present {
struct EmitMemory;
}

// The game's routine that appends one primitive to the overlay bin (drawn
// over everything) is replaced, and its text routines wrapped, so that the
// user interface and the text glyphs they build reach the packet layers.
namespace zolte::overlay_pair {

struct TextLayout {
  std::uint32_t site = 0;  // 0: the title has no such routine
  std::string_view name;
};

struct Facts {
  std::uint32_t site = 0;
  std::string_view name;
  // The word holding the address of the overlay bin pair.
  std::uint32_t overlayBin = 0;
  // Callers that append whole-screen primitives, which are not interface.
  std::span<const std::uint32_t> wholeScreenReturns;
  std::uint32_t primitiveCursor = 0;
  TextLayout text[2];
};

struct Appended {
  std::uint32_t pair = 0;
  std::uint32_t previousLast = 0;
};

void install(Core& core, const Facts& facts, psx::cpu::NativeFunction function);
void installText(Core& core, const TextLayout& layout, psx::cpu::NativeFunction function);
Appended append(const psx::present::EmitMemory& emit, std::uint32_t overlayBin, std::uint32_t primitive);
void link(Core& core, const Facts& facts);
void layText(Core& core, const Facts& facts, std::uint32_t site);

}  // namespace zolte::overlay_pair
