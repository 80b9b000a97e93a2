/*
 * Builds the terrain frame the split-pass tests share. It fixes the scratch, packet, bin and
 * texture addresses, points the first-bin word at the bins, turns vertex-place tracking on, and
 * gives the GTE an identity rotation, no translation and distance 256. putSlot writes a scratchpad
 * grid slot, and bin reads a bin's two words.
 */
#include "tests/game/render/terrain/split_frame.h"

#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/cpu/vertex_places.h"
#include "tests/support/native_harness.h"

namespace split_test {

SplitFrame::SplitFrame()
    : frame{m.core, facts, globals, {0, 512, 0x000D0000, 0x00E40000}, emit} {
  frame.scratch = kScratch;
  frame.cursor = kPackets;
  frame.bins = kBins;
  frame.textures = kTextures;
  globals.firstBin = kFirstBinWord;
  test_support::poke32(core, kFirstBinWord, kBins);
  core.vertexPlaces().track(true);
  psx::cpu::Gte& gte = core.gte();
  gte.writeControl(0, 0x1000);
  gte.writeControl(1, 0);
  gte.writeControl(2, 0x1000);
  gte.writeControl(3, 0);
  gte.writeControl(4, 0x1000);
  for (unsigned r = 5; r <= 7; ++r) gte.writeControl(r, 0);
  // With zero screen offsets, screen x is 256 x VX / VZ with no centre added.
  gte.writeControl(24, 0);
  gte.writeControl(25, 0);
  gte.writeControl(26, kProjectionDistance);
}

void putSlot(Core& core, std::uint32_t index, std::uint32_t screenWord, std::uint32_t depthWord,
             std::uint32_t colour) {
  // A slot is 16 bytes, and only its first three words are written.
  test_support::poke32(core, slot(index), screenWord);
  test_support::poke32(core, slot(index) + 4, depthWord);
  test_support::poke32(core, slot(index) + 8, colour);
}

std::vector<std::uint32_t> bin(Core& core, std::uint32_t index) {
  return test_support::peekWords(core, kBins + 8 * index, 2);
}

}  // namespace split_test
