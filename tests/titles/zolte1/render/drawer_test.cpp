#include "titles/zolte1/render/terrain_image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/psx/core/core.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/present/depth_test.h"
#include "tests/support/native_contract.h"
#include "tests/support/native_harness.h"
#include "titles/zolte1/core/runtime.h"
#include "titles/zolte1/render/terrain_facts.h"

namespace {

namespace t1 = zolte1::terrain;
using test_support::poke32;
using Words = std::vector<std::uint32_t>;

constexpr std::uint32_t kDrawer = 0x800258F0;

// The first title's machine with the stand-in drawer routine placed as the
// code image that owns its address.
struct Machine {
  Machine() {
    std::string error;
    const auto entry = test_support::placeGuestProgram(core, std::string(GUEST_DIR) + "/zolte1_terrain_guest.exe",
                                                       "terrain_guest", error);
    EXPECT_TRUE(entry) << error;
    EXPECT_EQ(entry.value_or(0), kDrawer);
  }

  zolte1::Runtime runtime;
  Game game{runtime};
  Core& core = *game.core;
};

TEST(Title1TerrainImage, InstallsTheDrawerWithOneDepthMark) {
  for (const bool marked : {false, true}) {
    SCOPED_TRACE(marked);
    Machine m;
    auto& marks = m.core.depthTest().marks;
    if (marked) marks.push_back({.pc = kDrawer, .kind = 3, .value = 2.0f, .reserved = 0});
    t1::registerOverrides(m.core);
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0].kind, marked ? 3u : 0u);
    EXPECT_EQ(marks[0].value, marked ? 2.0f : 32.0f);
  }
}

TEST(Title1TerrainImage, KeepsTheDrawersContractOnALevelOfNoSectors) {
  Machine m;
  t1::registerOverrides(m.core);
  test_support::pokeWords(m.core, t1::kSharedFacts.classificationRotation, Words{0x1000, 2, 0x1000, 4, 0x1000});
  test_support::pokeWords(m.core, t1::kRenderGlobals.cameraRotation, Words{0x0FFF, 7, 0x0FFE, 9, 0x0FFD});
  test_support::pokeWords(m.core, t1::kRenderGlobals.cameraPosition, Words{0x1234, 0x5678, 0xFFFF0000});
  poke32(m.core, t1::kRenderGlobals.primitiveCursor, 0x80120000);
  poke32(m.core, t1::kRenderGlobals.firstBin, 0x80130000);
  test_support::pokeWords(m.core, t1::kFacts.visibilityTable, Words(64, 0x77777777));
  // The lists' ends hold a polygon word (of an empty record in RAM) and the
  // queue's end a stray word, so that each store the drawer owes shows.
  for (const std::uint32_t offset : {0x1C00u, 0x1E00u, 0x2000u}) poke32(m.core, t1::kFacts.workArea + offset, 0x80100000);
  poke32(m.core, 0x1F8003FC, 0xEEEEEEEE);
  const std::uint32_t arguments[] = {0xFFFFFFFF};
  const auto report = test_support::checkNativeContract(m.core, {.address = kDrawer, .arguments = arguments});
  EXPECT_EQ(report.faults, "");
  EXPECT_EQ(report.v0, 0x5678u >> 2);
  EXPECT_EQ(report.v1, 0xFFFF0000u >> 2);
}

TEST(Title1CameraBuilder, ScalesTheVerticalRowBy320Over512) {
  Machine m;
  const t1::CameraBuilder builder(m.core);
  struct Case {
    std::int32_t value;
    std::int32_t scaled;
  };
  const Case cases[] = {{-1, 0}, {512, 320}, {-512, -320}, {4096, 2560}, {-3, -1}};
  for (const Case& c : cases) EXPECT_EQ(builder.scaleVertical(c.value), c.scaled) << c.value;
}

}  // namespace
