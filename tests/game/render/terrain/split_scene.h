#pragma once
#include <array>
#include <cstdint>

#include "tests/game/render/terrain/split_frame.h"

// One sector and one polygon record for the split passes: four vertices at
// depth `depth`, seen at screen x 64 or 320 and y 64 or 192 (corners 0 to 3
// in GPU order), their colours 0x10, 0x100010, 0x200010, 0x300010, and a
// texture record at the frame's textures with CLUT 0x7F00, page 0x15 and
// quarter textures q at {0x7F000000 + 0x20 q, 0x150000 + 0x20 q + 0x1F1F}.
namespace split_test {

inline constexpr std::uint32_t kSector = 0x80100000;
inline constexpr std::uint32_t kRecord = 0x80101000;

struct SplitScene {
  // The projection distance is the depth over 4, so screen = view / 4.
  SplitScene(SplitFrame& f, std::int32_t depth);

  // Writes the record: a quad (vertex and colour bytes 0, 1, 3, 2 in the
  // record's byte order 3, 2, 1, 0) or a triangle (0, 1, 2).
  void quad(std::uint32_t neighbours = 0, std::uint32_t flags = 1 << 7) const;
  void triangle(std::uint32_t neighbours, std::uint32_t flags) const;
  // A list of one header and the record.
  void list(std::uint32_t at, std::uint32_t polygonBits) const;

  std::uint32_t pageWord(std::uint32_t value) const;

  SplitFrame& f;
};

inline constexpr std::array<std::uint32_t, 4> kCornerColours = {0x10, 0x100010, 0x200010, 0x300010};
constexpr std::uint32_t quarterLo(std::uint32_t q) { return 0x7F000000 + 0x20 * q; }
constexpr std::uint32_t quarterHi(std::uint32_t q) { return 0x00150000 + 0x20 * q + 0x1F1F; }

}  // namespace split_test
