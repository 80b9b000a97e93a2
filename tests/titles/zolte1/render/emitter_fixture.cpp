/*
 * Writes a synthetic object model, its frame A and one draw record into guest RAM, in the layout
 * the emitters read. placeObject lays out a model with one vertex, empty polygon lists and two
 * colours per list, then sets the emitter globals for the primitive cursor and the game bins.
 * placeSquareObject calls placeObject first and then overwrites its vertices, vertex count, near
 * polygons and near colours, so it depends on that order. It also sets the GTE screen offset and
 * projection plane that the emitted screen words depend on.
 */
#include "tests/titles/zolte1/render/emitter_fixture.h"

#include "runtime/psx/cpu/gte.h"
#include "tests/support/native_harness.h"
#include "titles/zolte1/render/actor_emitter.h"

namespace emitter_test {

void placeObject(Core& core, const ObjectSetup& setup) {
  using test_support::poke16;
  using test_support::poke32;
  using test_support::poke8;
  namespace mem = zolte1::actors::emitter_memory;
  poke16(core, kModel + 2, 2);
  // The byte at +5 takes the setup's position shift, which is 2 by default.
  poke8(core, kModel + 5, setup.positionShift);
  poke8(core, kModel + 6, 0);
  poke8(core, kModel + 8, 1);
  poke8(core, kModel + 9, 1);
  poke32(core, kModel + 20, kNearPolygons);
  poke32(core, kModel + 24, kNearColours);
  poke32(core, kModel + 28, kFarPolygons);
  poke32(core, kModel + 32, kFarColours);
  // A zero first word leaves each polygon list empty.
  poke32(core, kNearPolygons, 0);
  poke32(core, kFarPolygons, 0);
  const std::uint32_t nearColours[] = {0x00000000, 0x00102030};
  const std::uint32_t farColours[] = {0x00808080, 0x00000000};
  test_support::pokeWords(core, kNearColours, nearColours);
  test_support::pokeWords(core, kFarColours, farColours);
  // One vertex at the model's origin, then the word the stage reads past it.
  poke32(core, kVertexWords, 0);
  poke32(core, kVertexWords + 4, 0);
  // Frame A's first word keeps only the low 21 bits of the vertex address; 0x80100500 is stored as
  // 0x100500.
  poke32(core, kFrameA, kVertexWords & 0x1FFFFF);
  // The runs' offset is counted in words from frame A: (0x80100600 - 0x80100024) / 4 = 375. It is
  // zero when there are no runs.
  const std::uint32_t runOffset = setup.patchRuns.empty() ? 0 : (kPatchRuns - kFrameA) / 4;
  poke32(core, kFrameA + 4, runOffset);
  if (!setup.patchRuns.empty()) test_support::pokeWords(core, kPatchRuns, setup.patchRuns);

  poke32(core, kRecord, setup.control);
  poke32(core, kRecord + 4, kModel);
  poke32(core, kRecord + 8, kFrameA);
  poke32(core, kRecord + 12, 0);
  // Signed positions are stored as their two's-complement words, so -5 is stored as 0xFFFFFFFB.
  poke32(core, kRecord + 16, static_cast<std::uint32_t>(setup.x));
  poke32(core, kRecord + 20, static_cast<std::uint32_t>(setup.y));
  poke32(core, kRecord + 24, static_cast<std::uint32_t>(setup.z));
  const std::uint32_t rotation[] = {0x1000, 0, 0x1000, 0};
  test_support::pokeWords(core, kRecord + 28, rotation);
  // The high half holds the LOD margin and the low half holds 0x1000, the last diagonal entry of
  // the identity rotation. The default margin 2000 gives 0x07D01000.
  poke32(core, kRecord + 44, (static_cast<std::uint32_t>(static_cast<std::uint16_t>(setup.margin)) << 16) | 0x1000);
  poke32(core, kRecord + 52, 0x80140000);
  // A zero first word in the next record ends the draw list after this record.
  poke32(core, kRecord + mem::kDrawRecordBytes, 0);
  poke32(core, mem::kPrimitiveCursor, kPackets);
  poke32(core, mem::kFirstBin, kGameBins);
}

void placeSquareObject(Core& core) {
  // The two patch-run words are copied to kPatchRuns, and frame A's run offset then points at
  // them.
  placeObject(core, {.control = 0x40000000, .z = 1000, .patchRuns = {0x81000008, 0x00100404}});
  // Four vertices, then the word read past them.
  const std::uint32_t vertices[] = {0, 100u << 11, 50, (100u << 11) | 50, 0};
  test_support::pokeWords(core, kVertexWords, vertices);
  // The vertex count byte is raised from 1 to 4 to match the packed vertices written above.
  test_support::poke8(core, kModel + 8, 4);
  const std::uint32_t polygons[] = {20, 0x2020, 0x404, 0x80C02020, 0x180404, 0x1800};
  test_support::pokeWords(core, kNearPolygons, polygons);
  const std::uint32_t colours[] = {0x111111, 0x222222, 0x333333, 0x444444};
  test_support::pokeWords(core, kNearColours, colours);
  // GTE control registers 24 and 25 are the screen offsets in 16.16 fixed point, and register 26
  // is the projection plane. This puts the centre at (256, 128) with H = 1000.
  core.gte().writeControl(24, 256u << 16);
  core.gte().writeControl(25, 128u << 16);
  core.gte().writeControl(26, 1000);
}

}  // namespace emitter_test
