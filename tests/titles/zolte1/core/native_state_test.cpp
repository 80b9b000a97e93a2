/*
 * Tests the zolte1 session state that natives keep for the renderers. ReplayAngles stores
 * fractions by record address. ParticleLives counts allocations per slot of the table whose
 * address is at 0x80075824. The renderers read camera angles and replay fractions from this state
 * through nativeState(core).
 */
#include "titles/zolte1/core/native_state.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "tests/titles/zolte1/core/title1_machine.h"
#include "titles/zolte1/render/replay_notes.h"
#include "titles/zolte1/render/terrain_image.h"

namespace {

using title1_test::TitleRun;

TEST(ReplayAngles, FindsNotesMadeInAnyOrder) {
  zolte1::actors::ReplayAngles angles;
  // Notes arrive out of address order, and 0x80100058 is noted twice.
  angles.note(0x80100058, 0x22);
  angles.note(0x80100000, 0x11);
  angles.note(0x801000B0, 0x33);
  angles.note(0x80100058, 0x44);
  EXPECT_EQ(angles.at(0x80100000), 0x11u);
  EXPECT_EQ(angles.at(0x80100058), 0x44u) << "a second note replaces the first";
  EXPECT_EQ(angles.at(0x801000B0), 0x33u);
  EXPECT_EQ(angles.at(0x80100004), 0u) << "a record never noted has no fractions";
  angles.clear();
  EXPECT_EQ(angles.at(0x80100000), 0u);
}

TEST(ParticleLives, CountsEachSlotOfTheCurrentTable) {
  TitleRun run;
  // The table's base is the word at 0x80075824, so the slots follow that pointer rather than fixed
  // addresses.
  zolte1::ParticleLives& lives = zolte1::nativeState(run.core).particleLives;
  run.poke(0x80075824, 0x80120000);
  lives.allocated(run.core, 0x80120020);
  lives.allocated(run.core, 0x80120020);
  // 0x1FE0 / 32 = 255, slot 255 of 32-byte slots.
  lives.allocated(run.core, 0x80121FE0);
  EXPECT_EQ(lives.of(run.core, 0x80120020), 2u);
  EXPECT_EQ(lives.of(run.core, 0x80121FE0), 1u) << "the last of the 256 slots";
  EXPECT_EQ(lives.of(run.core, 0x80120000), 0u);
  // 0x2020 / 32 = 257, and 257 mod 256 = 1, the slot of 0x80120020, which was counted twice.
  EXPECT_EQ(lives.of(run.core, 0x80122020), 2u) << "a record past the table wraps into the counters";
  // With the base moved 32 bytes on, 0x80120020 becomes slot 0, which was never allocated.
  run.poke(0x80075824, 0x80120020);
  EXPECT_EQ(lives.of(run.core, 0x80120020), 0u) << "the slot follows the table's address";
}

TEST(NativeState, StartsEmptyWithTheSession) {
  TitleRun run;
  const zolte1::NativeState& state = zolte1::nativeState(run.core);
  EXPECT_FALSE(state.cameraAngles.present);
  EXPECT_TRUE(state.replayAngles.empty());
}

// The renderers read the redraw's notes through the session: object angle
// fractions for the list build, and the camera angles in place of the
// guest's own.
TEST(NativeState, OffersTheRedrawsNotesToTheRenderers) {
  TitleRun run;
  zolte1::NativeState& state = zolte1::nativeState(run.core);
  // The little-endian halfwords are 0xFFFF and 0x0010 at 0x80076E1C/1E and 0x0800 at 0x80076E20;
  // times 16 they give -16, 0x100 and 0x8000.
  run.poke(0x80076E1C, 0x0010FFFF);
  run.poke(0x80076E20, 0x00000800);
  const auto guest = zolte1::terrain::TerrainImage::cameraAngles(run.core);
  EXPECT_EQ(guest.aroundX, 0xFFFFFFF0u) << "the guest's halfwords, signed, in 1/16 units";
  EXPECT_EQ(guest.aroundY, 0x100u);
  EXPECT_EQ(guest.aroundZ, 0x8000u);

  // Once present is set, these angles are used as given rather than scaled: -24 reads back as
  // 0xFFFFFFE8.
  state.cameraAngles = {{-24, 0x107, 0x7FF8}, true};
  const auto blended = zolte1::terrain::TerrainImage::cameraAngles(run.core);
  EXPECT_EQ(blended.aroundX, 0xFFFFFFE8u);
  EXPECT_EQ(blended.aroundY, 0x107u);
  EXPECT_EQ(blended.aroundZ, 0x7FF8u);

  // replayFractionsOf looks up the session's replayAngles, so a note made here reaches the list
  // build, and an address never noted gives 0.
  state.replayAngles.note(0x80100058, 0x0A0B0C);
  EXPECT_EQ(zolte1::actors::replayFractionsOf(run.core, 0x80100058), 0x0A0B0Cu);
  EXPECT_EQ(zolte1::actors::replayFractionsOf(run.core, 0x801000B0), 0u);
}

}  // namespace
