#pragma once
#include <cstdint>
#include <vector>

#include "game/render/guest_render_globals.h"
#include "game/render/terrain/terrain_facts.h"
#include "game/render/terrain/terrain_frame.h"
#include "runtime/psx/present/emit_memory.h"
#include "tests/game/render/render_machine.h"

// A terrain frame over synthetic guest RAM for the split passes: scratch
// area, packet buffer, depth bins and the game's tables at fixed addresses,
// the GTE looking down +z with no rotation.
namespace split_test {

inline constexpr std::uint32_t kScratch = 0x80140000;
inline constexpr std::uint32_t kPackets = 0x80190000;
inline constexpr std::uint32_t kBins = 0x80180000;
inline constexpr std::uint32_t kFirstBinWord = 0x80170000;
inline constexpr std::uint32_t kTables = 0x80120000;
inline constexpr std::uint32_t kTextures = 0x80130000;
// The projection: screen x = 256 * VX / VZ (no offset), y likewise.
inline constexpr std::uint32_t kProjectionDistance = 256;

struct SplitFrame {
  SplitFrame();

  render_test::Machine m;
  Core& core = m.core;
  zolte::guest_terrain::Facts facts;
  zolte::guest_render_globals::Globals globals;
  psx::present::EmitMemory emit{m.core};
  zolte::guest_terrain::TerrainFrame frame;
};

constexpr std::uint32_t screen(std::int32_t x, std::int32_t y) {
  return (static_cast<std::uint32_t>(y) << 16) + (static_cast<std::uint32_t>(x) & 0xFFFF);
}

// Slot i of the scratchpad grid.
constexpr std::uint32_t slot(std::uint32_t i) { return 0x1F800000 + 16 * i; }

// Writes a projected grid slot: screen word and depth word.
void putSlot(Core& core, std::uint32_t index, std::uint32_t screenWord, std::uint32_t depthWord,
             std::uint32_t colour = 0);

// The bin's {last, first} words.
std::vector<std::uint32_t> bin(Core& core, std::uint32_t index);

}  // namespace split_test
