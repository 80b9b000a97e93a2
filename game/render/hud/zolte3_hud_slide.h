#pragma once
#include <cstdint>
#include <optional>

class Core;

// The third title's HUD counters slide along a curve and are drawn digit by
// digit. The slide step and the ratio and value drawers are native so that
// in-between frames blend the slide, and the emitted sprites carry what the
// blend's rounding lost.
namespace zolte3::hud_slide {

// 40-byte primitives, at most as many as RAM holds.
inline constexpr std::uint32_t kPrimitiveBytes = 40;
inline constexpr std::uint32_t kMaxEmitted = 0x200000 / kPrimitiveBytes;

void registerOverrides(Core& core);
std::uint32_t primitiveCursor(Core& core);

// Calls visit for each primitive from first while it is below the cursor
// (compared as the game does, signed).
template <typename Visit>
void forEmitted(Core& core, std::uint32_t first, Visit visit) {
  const auto cursor = static_cast<std::int32_t>(primitiveCursor(core));
  std::uint32_t p = first;
  for (std::uint32_t n = 0; n < kMaxEmitted && static_cast<std::int32_t>(p) < cursor; ++n, p += kPrimitiveBytes) {
    visit(p);
  }
}

// The overrides: the slide step answers 0 (still), 1 (vertical) or 2
// (horizontal) as it leaves in the result registers.
int slideStep(Core& core);
void drawRatio(Core& core);
void drawValue(Core& core);
void placeEmitted(Core& core, std::uint32_t first);

// Where each digit of a counter goes, right to left, following the slide.
class DigitRow {
 public:
  struct Args {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t slide = 0;
    std::int32_t last = 0;
  };
  struct Place {
    std::int32_t x = 0;
    std::int32_t y = 0;
  };

  DigitRow(Core& core, const Args& args);

  Place place(std::int32_t j);
  std::uint32_t table() const { return table_; }
  std::int32_t first() const { return first_; }
  std::int32_t advance() const { return advance_; }
  std::int32_t drop() const { return drop_; }

 private:
  Place at(std::int32_t j, std::int32_t slide) const;

  Core& core_;
  std::uint32_t table_ = 0;
  std::int32_t first_ = 0;
  std::int32_t advance_ = 0;
  std::int32_t drop_ = 0;
  Args args_;
  std::optional<std::int32_t> carried_;
  float blend_ = 1.0f;
};

}  // namespace zolte3::hud_slide
