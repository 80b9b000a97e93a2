#pragma once
#include <cstdint>
#include <string_view>

class Core;

// On a widened picture the games' HUD would stay in the middle 4:3 area:
// elements that belong to a screen edge move out by the display margin.
namespace zolte::ui_anchor {

enum class Anchor : std::uint8_t { kLeftEdge = 0, kCentred = 1, kRightEdge = 2 };

// Names the element in the debug line only.
struct Element {
  std::string_view name;
  std::uint64_t index = 0;
};

std::string_view anchorName(Anchor anchor);
std::int32_t correction(Core& core, const Element& element, Anchor anchor);
// Adds the correction to the guest register, wrapping.
void shiftArgument(Core& core, unsigned reg, const Element& element, Anchor anchor);

}  // namespace zolte::ui_anchor
