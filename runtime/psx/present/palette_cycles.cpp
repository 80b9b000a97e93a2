/*
 * Reads the phase tables of every cycled colour row into one flat colour list, and answers whether
 * two 16-colour tables at one VRAM position are both phases of the same row. sample clears all
 * three lists first, so no row outlives the last sample. steps and holds only read what that
 * sample stored.
 */
#include "runtime/psx/present/palette_cycles.h"

#include <algorithm>

#include "quorin/log.h"
#include "runtime/psx/core/core.h"

namespace psx::present {

void CycledRows::sample(Core& core, const PaletteCycles* cycles) {
  cycles_.clear();
  rows_.clear();
  colours_.clear();
  if (cycles == nullptr) return;
  cycles->cycles(core, cycles_);
  for (const PaletteCycle& cycle : cycles_) {
    // Two bytes per colour: 4 phases of 16 colours span 128 bytes, and the whole span is checked
    // before any read.
    const std::uint32_t bytes = cycle.count * kRowColours * 2;
    // A count over kMaxPhases, or a span host_ptr cannot map, skips only this row; the other rows
    // are still read.
    if (cycle.count > kMaxPhases || core.host_ptr({cycle.phases, bytes}) == nullptr) {
      quorin::warn(
          "clut", "the cycled row at 0x{:08X} names {} phases at 0x{:08X}, not in guest storage; it is not cross-faded",
          cycle.key, cycle.count, cycle.phases);
      continue;
    }
    // first is the colour list's size before this row's colours are appended.
    rows_.push_back({static_cast<std::uint16_t>(cycle.key & 0xFFFF), static_cast<std::uint16_t>(cycle.key >> 16),
                     colours_.size(), cycle.count});
    for (std::uint32_t i = 0; i < cycle.count * kRowColours; ++i) {
      colours_.push_back(core.mem_r16(cycle.phases + 2 * i));
    }
  }
}

const CycledRows::Row* CycledRows::steps(std::uint32_t x, std::uint32_t y, std::span<const std::uint16_t> a,
                                         std::span<const std::uint16_t> b) const {
  if (a.size() != kRowColours || b.size() != kRowColours) return nullptr;
  for (const Row& row : rows_) {
    if (row.x == x && row.y == y && holds(row, a) && holds(row, b)) return &row;
  }
  return nullptr;
}

bool CycledRows::holds(const Row& row, std::span<const std::uint16_t> colours) const {
  for (std::uint32_t phase = 0; phase < row.phases; ++phase) {
    // Phase p starts p*16 colours past first: with first 32, phase 2 starts at colour 64.
    const auto first = colours_.begin() + static_cast<std::ptrdiff_t>(row.first + phase * kRowColours);
    if (std::equal(colours.begin(), colours.end(), first)) return true;
  }
  return false;
}

}  // namespace psx::present
