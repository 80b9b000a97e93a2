#pragma once
#include <cstdint>
#include <span>

#include "runtime/psx/present/record_entry.h"

namespace psx::present {

// Follows the texture page set by GP0(E1h) words, for primitives that do not
// carry their own.
class DrawModeTracker {
 public:
  // Keeps the command when it is a GP0(E1h) word.
  bool take(std::span<const std::uint32_t> words);
  // Gives every primitive but a textured polygon the kept texture page.
  void apply(DrawPrimitive& primitive) const;

 private:
  std::uint32_t drawMode_ = 0;
};

}  // namespace psx::present
