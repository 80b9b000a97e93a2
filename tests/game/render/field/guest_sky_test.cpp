/*
 * Tests the native sky drawer against guest memory built by hand. Scene loads the probe program
 * and fills the render globals and the terrain facts. It also writes the sky record, which points
 * through a one-entry sector list at one sector, and sector() writes that sector's four vertices,
 * its colours and one two-triangle strip. Each test runs drawSky at the sky's site through the
 * native harness, then checks the packets at the cursor, the bin that chains them, and the
 * last-bin word. The namespace-scope terrain facts are set by each Scene and read by drawSky, so a
 * Scene must exist before each call.
 */
#include "game/render/field/guest_sky.h"

#include <gtest/gtest.h>

#include <vector>

#include "game/render/guest_render_globals.h"
#include "game/render/terrain/terrain_facts.h"
#include "tests/game/render/field/field_fixture.h"
#include "tests/game/render/field/guest/field_guest.h"
#include "tests/game/render/render_machine.h"
#include "tests/support/native_harness.h"

namespace {

using render_test::Machine;
using test_support::peek32;
using test_support::poke16;
using test_support::poke32;
using test_support::poke8;
namespace sky = zolte::guest_sky;

constexpr std::uint32_t kSaveArea = 0x80070000;
constexpr std::uint32_t kWorkTopWord = 0x80070040;
constexpr std::uint32_t kCursorWord = 0x80070044;
constexpr std::uint32_t kLastBinWord = 0x80070048;
constexpr std::uint32_t kRotationWords = 0x80070050;
constexpr std::uint32_t kFogWord = 0x80070070;
constexpr std::uint32_t kSkyRecord = 0x80070080;
constexpr std::uint32_t kSectorList = 0x80070090;
constexpr std::uint32_t kSector = 0x80071000;
constexpr std::uint32_t kBins = 0x80072000;
// Bins are eight bytes each, with the tail word at +0 and the head word at +4, so kDeepest is bin
// 10 and kSkyBin is bin 11, the one the drawer takes for the sky.
constexpr std::uint32_t kDeepest = kBins + 8 * 10;
constexpr std::uint32_t kSkyBin = kDeepest + 8;
constexpr std::uint32_t kPackets = 0x80074000;
constexpr std::uint32_t kWorkTop = 0x80080000;
constexpr std::uint32_t kFlatColour = 0x30112233;
constexpr std::uint32_t kOtherColour = 0x30445566;

constexpr zolte::guest_render_globals::Globals kGlobals{.saveArea = kSaveArea,
                                                         .workAreaTop = kWorkTopWord,
                                                         .primitiveCursor = kCursorWord,
                                                         .lastBin = kLastBinWord,
                                                         .cameraRotation = kRotationWords};
constexpr sky::Facts kSky{.site = 0x80029170, .name = "test-sky", .preambleCall = 0x800291A8, .skyRecord = kSkyRecord};
zolte::guest_terrain::Facts terrain;

void drawSky(Core& core) { sky::draw(core, kSky, terrain, kGlobals); }

struct Sector {
  std::int32_t originX = 75;  // vertices at x = originX and originX - 150
  std::int32_t centreZ = 1000;
  std::uint32_t colours = 3;
};

// One sector of four vertices at depth 1000 (x = originX - {150, 0},
// y = {-100, 100}) and one strip over them: a flat triangle (0, 1, 2), then
// a Gouraud triangle (2, 1, 3).
void sector(Core& core, const Sector& s) {
  poke32(core, kSector, 0);
  poke32(core, kSector + 4, static_cast<std::uint32_t>(s.centreZ) << 16 | 500);
  poke32(core, kSector + 8, 100u << 16 | (static_cast<std::uint32_t>(s.originX) & 0xFFFF));
  poke32(core, kSector + 12, 1000u << 16 | s.colours << 8 | 4);
  // The colour words follow the 16 bytes of vertex words at +20, and the strip follows the
  // colours, so the strip's address moves with the colour count.
  const std::uint32_t colourWords = kSector + 20 + 16;
  const std::uint32_t strips = colourWords + 4 * s.colours;
  poke32(core, kSector + 16, 4u << 16 | 4);
  const std::uint32_t across[] = {150, 0, 150, 0};
  const std::uint32_t down[] = {200, 200, 0, 0};
  // Each vertex word packs its across offset above bit 10 and its down offset below it. Vertex 0,
  // (150, 200), becomes x = 75 - 150 = -75 and y = 100 - 200 = -100, the first screen point the
  // first test expects.
  for (std::uint32_t i = 0; i < 4; ++i) poke32(core, kSector + 20 + 4 * i, across[i] << 10 | down[i]);
  poke32(core, colourWords, kFlatColour);
  poke32(core, colourWords + 4, kOtherColour);
  poke32(core, colourWords + 8, kFlatColour);
  poke32(core, strips, 2u << 24 | 1);
  poke16(core, strips + 4, 0x0001);
  poke16(core, strips + 6, 0x0103);
}

struct Scene {
  Machine m;
  std::uint32_t preamble = 0;

  Scene(bool wide, const Sector& s, bool drawByte, std::uint32_t workTop = kWorkTop) {
    Core& core = m.core;
    const std::uint32_t table = render_test::placeProgram(core, "game_render_field_guest.exe");
    preamble = render_test::routine(core, table, ROUTINE_PROBE);
    terrain = {.preambleEntry = preamble, .screenRight = 319, .top = 0x00080000, .bottom = 0x00E80000,
               .fogFactor = kFogWord};
    field_test::present(core, wide);
    field_test::projectFromCentre(core, 256);
    // Five words hold the nine halfwords of a GTE rotation matrix row by row, with 0x1000 as 1.0
    // in its 4.12 fixed point, so only the diagonal is set.
    const std::uint32_t identity[] = {0x1000, 0, 0x1000, 0, 0x1000};
    test_support::pokeWords(core, kRotationWords, identity);
    poke32(core, kWorkTopWord, workTop);
    poke32(core, kCursorWord, kPackets);
    poke32(core, kLastBinWord, kDeepest);
    // The sky record's second word points at the sector list, whose one entry is kSector.
    poke32(core, kSkyRecord, 1);
    poke32(core, kSkyRecord + 4, kSectorList);
    poke32(core, kSectorList, kSector);
    // Clearing this byte is the "draw byte clear" case, in which nothing is drawn.
    poke8(core, 0x1F8003C0, drawByte ? 1 : 0);
    sector(core, s);
  }
};

TEST(SkyDrawer, ChainsTheVisibleStripsOneBinPastTheDeepest) {
  Scene scene(false, {}, true);
  Core& core = scene.m.core;
  const auto call = test_support::callNative(core, kSky.site, &drawSky);
  ASSERT_TRUE(call.result.returned());
  const auto screen = [&](std::int32_t x, std::int32_t y) { return field_test::screenOf(core, x, y, 1000); };
  // The drawer moves the cursor four bytes before its first packet (the skip cases leave it at
  // kPackets + 4). So the five-word flat packet starts there, and the seven-word Gouraud packet
  // starts 20 bytes later.
  const std::uint32_t flat = kPackets + 4;
  const std::uint32_t gouraud = flat + 20;
  // The flat packet's tag links to the Gouraud packet, and its colour word is the first colour
  // less 0x10000000. The Gouraud packet's tag has zero link bits because it is the bin's last
  // packet.
  EXPECT_EQ(test_support::peekWords(core, flat, 5),
            (std::vector<std::uint32_t>{(gouraud & 0xFFFFFF) | 0x04000000, kFlatColour - 0x10000000,
                                        screen(-75, -100), screen(75, -100), screen(-75, 100)}));
  EXPECT_EQ(test_support::peekWords(core, gouraud, 7),
            (std::vector<std::uint32_t>{0x06000000, kFlatColour, screen(-75, 100), kFlatColour, screen(75, -100),
                                        kOtherColour, screen(75, 100)}));
  EXPECT_EQ(peek32(core, kCursorWord), gouraud + 28);
  EXPECT_EQ(peek32(core, kSkyBin + 4), flat);
  EXPECT_EQ(peek32(core, kSkyBin), gouraud);
  EXPECT_EQ(peek32(core, kLastBinWord), kSkyBin);
  EXPECT_EQ(call.v0, kSkyBin);
}

TEST(SkyDrawer, SkipsSectorsItCannotOrNeedNotDraw) {
  struct Case {
    const char* name;
    bool wide;
    Sector sector;
    bool drawByte = true;
    std::uint32_t workTop = kWorkTop;
    bool drawn = false;
  };
  // The left-margin case differs from the 4:3 one only in the wide picture. The buffer-full case
  // puts the work-area top just 1024 bytes past the first packet.
  const Case cases[] = {
      {"draw byte clear", false, {}, false},
      {"behind the camera", false, {.centreZ = -1000}},
      {"left of the 4:3 picture", false, {.originX = -640}},
      {"in the left margin", true, {.originX = -640}, true, kWorkTop, true},
      {"packet buffer full", false, {}, true, kPackets + 4 + 1024},
      {"no colours", false, {.colours = 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene(c.wide, c.sector, c.drawByte, c.workTop);
    Core& core = scene.m.core;
    const auto call = test_support::callNative(core, kSky.site, &drawSky);
    ASSERT_TRUE(call.result.returned());
    EXPECT_EQ(peek32(core, kLastBinWord), kSkyBin) << "the sky's bin is taken drawn or not";
    EXPECT_EQ(call.v0, kSkyBin);
    // A drawn sector adds its 48 bytes of packets to the four bytes every call takes.
    EXPECT_EQ(peek32(core, kCursorWord), c.drawn ? kPackets + 52 : kPackets + 4);
    EXPECT_EQ(peek32(core, kSkyBin + 4), c.drawn ? kPackets + 4 : 0);
  }
}

}  // namespace
