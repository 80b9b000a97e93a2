#pragma once
#include <cstdint>
#include <span>
#include <vector>

class Core;

namespace psx::present {

// One colour row a title cycles: the row's VRAM position and the guest
// table of its phases, each 16 colours stored one after the other.
struct PaletteCycle {
  std::uint32_t key = 0;  // x in halfwords (a multiple of 16) in the low half, y in the high half
  std::uint32_t phases = 0;
  std::uint32_t count = 0;
};

// A title's colour rows that cycle from frame to frame.
class PaletteCycles {
 public:
  virtual ~PaletteCycles() = default;
  virtual void cycles(Core& core, std::vector<PaletteCycle>& out) const = 0;
};

// The phases of every cycled row, read from guest memory once per interval.
class CycledRows {
 public:
  static constexpr std::size_t kRowColours = 16;
  // A row's phases past this are taken for a broken table and not read.
  static constexpr std::uint32_t kMaxPhases = 256;

  struct Row {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::uint64_t first = 0;  // into the colour list
    std::uint32_t phases = 0;
  };

  // `cycles` may be null: then no row cycles.
  void sample(Core& core, const PaletteCycles* cycles);
  // The row at (x, y) that holds both `a` and `b` among its phases; only
  // 16-colour rows ever match.
  const Row* steps(std::uint32_t x, std::uint32_t y, std::span<const std::uint16_t> a,
                   std::span<const std::uint16_t> b) const;

 private:
  bool holds(const Row& row, std::span<const std::uint16_t> colours) const;

  std::vector<PaletteCycle> cycles_;
  std::vector<Row> rows_;
  std::vector<std::uint16_t> colours_;
};

}  // namespace psx::present
