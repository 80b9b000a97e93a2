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
#include "game/render/terrain/terrain_drawer.h"
#include "tests/titles/zolte1/render/terrain_scene.h"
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

// A level of two sectors drawn through the whole pass list: sector 0 near,
// its quad drawn whole and its triangle split coarsely; sector 1 far, its
// triangle drawn from the far mesh.
TEST(Title1TerrainImage, DrawsALevelThroughTheListingAndEveryPass) {
  using title1_terrain_test::kPackets;
  using title1_terrain_test::placeNearAndFarSectors;
  title1_terrain_test::Scene s;
  placeNearAndFarSectors(s.core);
  s.core.gpr[4] = 0xFFFFFFFF;
  zolte::guest_terrain::draw(s.core, t1::kTerrainImage);

  // The far triangle (bin 12,000 >> 5 + 0x10 + 64), the whole quad (bin
  // 8,400 >> 7, texture 1's near variant) and the triangle's four coarse
  // pieces (bias 1: bin 4 + 4,000 >> 7), chained in one bin.
  const Words golden = {
      0x06000000, 0x30112233, 0x007700F9, 0x00445566, 0x007700D7, 0x00778899, 0x007200F9,
      0x0C000000, 0x3C102030, 0x006E00FA, 0x78810020, 0x00405060, 0x006E00E6, 0x0091003F,
      0x00A0B0C0, 0x005A00E6, 0x78811F20, 0x00708090, 0x005A00FA, 0x78811F3F,
      0x09120078, 0x34A0B0C0, 0x006D00EF, 0x7F000000, 0x348898A8, 0x006D00D7, 0x0015001F,
      0x34708090, 0x005300EF, 0x7F000000,
      0x091200A0, 0x348898A8, 0x006D00D7, 0x7F000000, 0x34708090, 0x006D00BE, 0x0015001F,
      0x34586878, 0x005300D7, 0x7F000000,
      0x091200C8, 0x34708090, 0x005300EF, 0x7F000000, 0x34586878, 0x005300D7, 0x0015001F,
      0x34405060, 0x003A00EF, 0x7F000000,
      0x09000000, 0x348898A8, 0x006D00D7, 0x7F000000, 0x34586878, 0x005300D7, 0x0015001F,
      0x34708090, 0x005300EF, 0x7F000000};
  const std::uint32_t end = kPackets + 4 * static_cast<std::uint32_t>(golden.size());
  EXPECT_EQ(test_support::peekWords(s.core, kPackets, golden.size()), golden);
  EXPECT_EQ(test_support::peek32(s.core, t1::kRenderGlobals.primitiveCursor), end) << "the cursor written back";
  EXPECT_EQ(s.bin(455), (Words{kPackets, kPackets}));
  EXPECT_EQ(s.bin(65), (Words{kPackets + 28, kPackets + 28}));
  EXPECT_EQ(s.bin(35), (Words{kPackets + 200, kPackets + 80}));
  EXPECT_EQ(s.core.gpr[2], kPackets + 160) << "v0: the bin's last piece before the fourth";
  EXPECT_EQ(s.core.gpr[3], kPackets >> 16);
  EXPECT_EQ(test_support::peek8(s.core, t1::kFacts.visibilityTable), 0xFF);
  EXPECT_EQ(test_support::peek8(s.core, t1::kFacts.visibilityTable + 1), 0xFF);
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
