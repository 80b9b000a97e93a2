/*
 * Tests the sky cyclorama. It lists sky sectors from a level or portal sky record, culls them and
 * their polygons, and emits flat or Gouraud triangle packets. These are chained into the farthest
 * bin or into a given portal bin, and emission stops short of the packet buffer's end. Sectors and
 * polygons that reach outside the scratchpad are skipped with a logged report. The guest override
 * reads its subset and rotations from the routine's arguments. Each test builds an emitter
 * Machine, places the frame and sky with the sky_scene helpers, draws, and reads back guest words
 * and registers v0 (gpr[2]) and v1 (gpr[3]).
 */
#include "titles/zolte1/render/sky_cyclorama.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "game/render/presented_view.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/present/depth_test.h"
#include "tests/support/log_capture.h"
#include "tests/support/native_contract.h"
#include "tests/support/native_harness.h"
#include "tests/titles/zolte1/render/emitter_fixture.h"
#include "tests/titles/zolte1/render/sky_scene.h"

namespace {

using emitter_test::Machine;
using namespace sky_test;
using test_support::peek32;
using test_support::peekWords;
using test_support::poke32;
using zolte1::sky::Cyclorama;
using zolte1::sky::SkyChain;
using Words = std::vector<std::uint32_t>;

constexpr std::uint32_t kLevelSky = zolte1::sky::kLevelSky;
constexpr std::uint32_t kSectors = 0x80101000;
constexpr std::uint32_t kPortalSky = 0x80110000;
constexpr std::uint32_t kPortalSectors = 0x80111000;
constexpr std::uint32_t kRotations = 0x80100F00;
// A fixed guest table that the draw is checked to overwrite when a fade is given.
constexpr std::uint32_t kFadedColours = 0x800724F4;
// x runs from 0 to 512, and the y limits sit in the upper half-word, as in the portal scene's 240
// << 16: 1 to 256 here.
const zolte::guest_terrain::ScreenBounds kBounds{0, 512, 0x00010000, 0x01000000};

// Draws the level's sky as the override's pass does, leaving v0 and v1.
std::optional<SkyChain> drawLevelSky(Machine& m, std::int32_t subset) {
  Cyclorama cyclorama(m.core, m.emit, kBounds);
  const std::optional<SkyChain> chain = cyclorama.draw(subset, identityRotations());
  // end() follows draw as in the override's pass; it leaves the v0 and v1 that the tests read from
  // gpr[2] and gpr[3].
  cyclorama.end();
  return chain;
}

Words listedSectors(Core& core) {
  Words listed;
  // The list is zero-ended. Reading stops after 8 entries so that a list the draw never ended
  // cannot run on.
  for (std::uint32_t a = kSectorList; peek32(core, a) != 0 && listed.size() < 8; a += 4) listed.push_back(peek32(core, a));
  return listed;
}

std::size_t reportsOf(const test_support::LogCapture& log, std::string_view text) {
  std::size_t count = 0;
  // Counts the captured log lines that contain the text; the skip tests expect exactly one report
  // each.
  for (const std::string& line : log.lines) count += line.find(text) != std::string::npos ? 1 : 0;
  return count;
}

TEST(Cyclorama, ChainsFlatAndGouraudTrianglesIntoTheFarthestBin) {
  Machine m;
  placeFrame(m.core);
  placeSky(m.core, kLevelSky, kSectors, {squareSector()});
  const std::optional<SkyChain> chain = drawLevelSky(m, -1);

  constexpr std::uint32_t kFlat = kPacketHead + 4;
  constexpr std::uint32_t kGouraud = kFlat + 20;
  // The flat packet is 5 words (20 bytes) and the Gouraud packet 7, so the second starts 20 bytes
  // after the first.
  ASSERT_EQ(chain, (SkyChain{kFlat, kGouraud}));
  EXPECT_EQ(peek32(m.core, kPacketHead), kFlat);
  // Equal colour offsets give the flat command; the Gouraud packet ends the
  // chain with its length and no next address.
  EXPECT_EQ(peekWords(m.core, kFlat, 5),
            (Words{0x04000000 | (kGouraud & 0xFFFFFF), 0x20112233, screenOf(0, 0), screenOf(16, 0), screenOf(0, 16)}));
  EXPECT_EQ(peekWords(m.core, kGouraud, 7), (Words{0x06000000, 0x30112233, screenOf(16, 0), 0x30445566,
                                                   screenOf(16, 16), 0x30778899, screenOf(0, 16)}));
  // The cursor moves 20 + 28 = 48 bytes past the first packet.
  EXPECT_EQ(peek32(m.core, kPacketCursor), kGouraud + 28);
  // The pair holds the last packet first and the first packet second.
  EXPECT_EQ(peekWords(m.core, kFarthestPair, 2), (Words{kGouraud, kFlat}));
  EXPECT_EQ(m.core.gpr[2], 0u);  // the bin was empty
}

TEST(Cyclorama, AppendsToAFarthestBinInUse) {
  Machine m;
  placeFrame(m.core);
  placeSky(m.core, kLevelSky, kSectors, {squareSector()});
  constexpr std::uint32_t kEarlier = 0x80150000;
  // An earlier packet already fills the bin, both ends pointing at it.
  poke32(m.core, kEarlier, 0x04000000);
  poke32(m.core, kFarthestPair, kEarlier);
  poke32(m.core, kFarthestPair + 4, kEarlier);
  ASSERT_TRUE(drawLevelSky(m, -1));
  // v0 returns the bin's earlier last packet, and v1 the high half of the new first packet's
  // address.
  EXPECT_EQ(m.core.gpr[2], kEarlier);
  EXPECT_EQ(m.core.gpr[3], (kPacketHead + 4) >> 16);
  // The earlier packet's link now names the new first packet, and the pair's last entry moves to
  // the new Gouraud packet at kPacketHead + 24.
  EXPECT_EQ(peek32(m.core, kEarlier) & 0xFFFFFF, (kPacketHead + 4) & 0xFFFFFF);
  EXPECT_EQ(peekWords(m.core, kFarthestPair, 2), (Words{kPacketHead + 24, kEarlier}));
}

TEST(Cyclorama, ListsSectorsInFrontFromTheTableOrASubset) {
  SkySector ahead = squareSector();
  SkySector grazing = squareSector();  // one unit clear of the camera
  // At z 100 a radius of 99 stays one unit clear of the camera and is listed. The touching
  // sector's radius of 100 reaches the camera and is left out.
  grazing.centreZ = 100;
  grazing.radius = 99;
  SkySector touching = squareSector();
  touching.centreZ = 100;
  touching.radius = 100;
  struct Case {
    std::int32_t subset;
    Words listed;
  };
  // The record counts three sectors; the fourth is reached through a subset.
  const Case cases[] = {
      {-1, {sectorAddress(kSectors, 0), sectorAddress(kSectors, 1)}},
      {0, {sectorAddress(kSectors, 3)}},  // 0 names subset list 0, not every sector
      {1, {sectorAddress(kSectors, 1), sectorAddress(kSectors, 0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("subset {}", c.subset));
    Machine m;
    placeFrame(m.core);
    // Sector 3 is reached only through subset 0; subset 1 names sectors 1, 2 and 0 in that order.
    placeSky(m.core, kLevelSky, kSectors, {ahead, grazing, touching, ahead}, {{3}, {1, 2, 0}});
    // The count word is set to 3 although four sectors are placed, so the unsubsetted walk never
    // reaches sector 3.
    poke32(m.core, kLevelSky, 3);
    // The list is pre-filled with a non-zero word, so each case also checks that the draw writes
    // the list's ending zero.
    for (std::uint32_t i = 0; i < 4; ++i) poke32(m.core, kSectorList + 4 * i, 0xDEAD);
    drawLevelSky(m, c.subset);
    EXPECT_EQ(listedSectors(m.core), c.listed);
  }
}

TEST(Cyclorama, CullsPolygonsAndSectorsBeyondOneBound) {
  SkySector sector = squareSector();
  // Vertices 4-6 lie left of the view: 300 units left of centre.
  for (std::uint32_t y : {0u, 8u, 16u}) sector.vertices.push_back(vertexWord(300, y, 0));
  sector.vertexCount = 7;
  // The first polygon lies wholly left of the view and is culled. The second reaches from vertex 0
  // inside the view to vertex 4 outside and is drawn. Its equal colour offsets make it flat.
  sector.polygons = {{{4, 5, 6}, {0, 1, 2}}, {{0, 4, 1}, {0, 0, 0}}};
  SkySector beside = sector;
  // Every vertex of this sector lies left of the view, so the whole sector is culled.
  beside.vertices = {vertexWord(300, 0, 0), vertexWord(300, 8, 0), vertexWord(300, 16, 0)};
  beside.vertexCount = 3;
  beside.polygons = {{{0, 1, 2}, {0, 0, 0}}};

  Machine m;
  placeFrame(m.core);
  placeSky(m.core, kLevelSky, kSectors, {sector, beside});
  const std::optional<SkyChain> chain = drawLevelSky(m, -1);
  // Only the polygon that reaches into the view is drawn.
  ASSERT_EQ(chain, (SkyChain{kPacketHead + 4, kPacketHead + 4}));
  // The packet's second vertex, at +12, is vertex 4.
  EXPECT_EQ(peek32(m.core, kPacketHead + 4 + 12), screenOf(300, 0));
  EXPECT_EQ(peek32(m.core, kPacketCursor), kPacketHead + 24);
}

TEST(Cyclorama, StopsBeforeTheBufferEndAndRaisesTheFullFlag) {
  struct Case {
    std::uint32_t room;  // bytes from the first packet to the buffer end
    std::uint32_t packets;
  };
  // A packet is emitted only while more than 1024 bytes remain. Room 1025 fits the flat packet and
  // leaves 1005. Room 1045 still leaves 1025 after it, so the Gouraud packet follows. Room 1044
  // leaves exactly 1024 and stops there.
  const Case cases[] = {{1024, 0}, {1023, 0}, {1025, 1}, {1024 + 20, 1}, {1024 + 21, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("room {}", c.room));
    Machine m;
    placeFrame(m.core);
    placeSky(m.core, kLevelSky, kSectors, {squareSector()});
    poke32(m.core, kPacketEndWord, kPacketHead + 4 + c.room);
    const std::optional<SkyChain> chain = drawLevelSky(m, -1);
    // The full flag is raised whenever the draw stops before both packets are out.
    EXPECT_EQ(peek32(m.core, kPacketsFull), c.packets < 2 ? 1u : 0u);
    EXPECT_EQ(chain.has_value(), c.packets > 0);
    EXPECT_EQ(peek32(m.core, kPacketCursor), kPacketHead + 4 + (c.packets == 0 ? 0 : c.packets == 1 ? 20 : 48));
    if (c.packets == 0) {
      // With nothing emitted, v0 is 1 and the farthest pair is left zero.
      EXPECT_EQ(m.core.gpr[2], 1u);
      EXPECT_EQ(peekWords(m.core, kFarthestPair, 2), (Words{0, 0}));
    }
  }
}

TEST(Cyclorama, SectorWithoutVerticesLeavesItsFirstVertexInTheResults) {
  Machine m;
  placeFrame(m.core);
  SkySector sector;
  sector.baseX = 2;
  sector.baseY = 10;
  sector.baseZ = 100;
  // x offset 5 passes the base: the y half loses one.
  sector.vertices = {vertexWord(5, 3, 7)};
  placeSky(m.core, kLevelSky, kSectors, {sector});
  EXPECT_FALSE(drawLevelSky(m, -1));
  // With no vertices transformed, the registers keep the first vertex's sums: v0 is base z 100
  // plus offset 7.
  EXPECT_EQ(m.core.gpr[2], 107u);
  EXPECT_EQ(m.core.gpr[3], 0x0006FFFDu);
  // Nothing is emitted, so the cursor stays at the first packet's place.
  EXPECT_EQ(peek32(m.core, kPacketCursor), kPacketHead + 4);
}

TEST(Cyclorama, SkipsASectorWithMoreVerticesThanTheScratchpadHolds) {
  Machine m;
  placeFrame(m.core);
  SkySector large = squareSector();
  // A count of 257 is more than the scratchpad holds, so the whole sector is skipped and one
  // report is logged.
  large.vertexCount = 257;
  test_support::LogCapture log;
  placeSky(m.core, kLevelSky, kSectors, {large, squareSector()});
  const std::optional<SkyChain> chain = drawLevelSky(m, -1);
  // The second sector is drawn as usual.
  EXPECT_EQ(chain, (SkyChain{kPacketHead + 4, kPacketHead + 24}));
  EXPECT_EQ(reportsOf(log, "more vertices than the scratchpad holds"), 1u);
}

TEST(Cyclorama, SkipsAPolygonReferringPastTheScratchpad) {
  Machine m;
  placeFrame(m.core);
  SkySector sector = squareSector();
  // The first reference has twelve bits: 0x400 is the first byte past.
  sector.polygons.insert(sector.polygons.begin(), SkyPolygon{{0x100, 1, 2}, {0, 0, 0}});
  test_support::LogCapture log;
  placeSky(m.core, kLevelSky, kSectors, {sector});
  EXPECT_EQ(drawLevelSky(m, -1), (SkyChain{kPacketHead + 4, kPacketHead + 24}));
  EXPECT_EQ(reportsOf(log, "references lie outside its sector"), 1u);
}

// Notes every triangle handed to it and emits it unclipped.
class RecordingCut final : public zolte1::sky::TriangleCut {
 public:
  void cut(const zolte1::sky::SkyTriangle& triangle, Cyclorama& cyclorama) override {
    triangles.push_back(triangle);
    // The false argument keeps the triangle's Gouraud form. Both packets come out 28 bytes apart,
    // so the last starts at kPacketHead + 32.
    cyclorama.emit(triangle, false);
  }
  void finishSector(Cyclorama&) override { ++sectors; }

  std::vector<zolte1::sky::SkyTriangle> triangles;
  int sectors = 0;
};

TEST(Cyclorama, HandsPortalSkyTrianglesToTheCutterAndLinksIntoThePortalBin) {
  for (const bool fade : {false, true}) {
    SCOPED_TRACE(fade ? "faded" : "unfaded");
    Machine m;
    placeFrame(m.core);
    SkySector behind = squareSector();
    // The second sector lies behind the camera and is not drawn, so the cutter sees two triangles
    // and one finished sector.
    behind.centreZ = -1000;
    placeSky(m.core, kPortalSky, kPortalSectors, {squareSector(), behind});
    // The fade table is pre-filled, so a fade must rewrite it before its colours reach the cutter.
    for (std::uint32_t i = 0; i < 4; ++i) poke32(m.core, kFadedColours + 4 * i, 0xDEAD0000 + i);
    const std::optional<zolte1::sky::SkyFade> skyFade =
        fade ? std::optional(zolte1::sky::SkyFade{0x00FF0000, 0x800}) : std::nullopt;
    constexpr std::uint32_t kPortalBin = kGameBins + 8 * 40;
    RecordingCut cutter;
    Cyclorama cyclorama(m.core, m.emit, kBounds);
    const std::optional<SkyChain> chain =
        cyclorama.drawThrough(kPortalSky, identityRotations(), skyFade, kPortalBin, cutter);

    ASSERT_EQ(cutter.triangles.size(), 2u);
    EXPECT_EQ(cutter.sectors, 1);
    // The expected colours are the faded table when fading, and otherwise the sector's own colour
    // words 40 bytes into it.
    const Words colourTable = peekWords(m.core, fade ? kFadedColours : sectorAddress(kPortalSectors, 0) + 24 + 16, 3);
    EXPECT_EQ(fade, colourTable[0] != 0x30112233);
    const zolte1::sky::SkyTriangle& gouraud = cutter.triangles[1];
    EXPECT_EQ((Words{gouraud.colours[0], gouraud.colours[1], gouraud.colours[2]}), colourTable);
    EXPECT_EQ(gouraud.vertices[1].screen, screenOf(16, 16));
    EXPECT_EQ(chain, (SkyChain{kPacketHead + 4, kPacketHead + 32}));
    // The packets link into the given portal bin only; the farthest bin's pair stays zero.
    EXPECT_EQ(peekWords(m.core, kPortalBin, 2), (Words{kPacketHead + 32, kPacketHead + 4}));
    EXPECT_EQ(peekWords(m.core, kFarthestPair, 2), (Words{0, 0}));
  }
}

// The override's routine as it behaves on a level sky of no sectors, and
// the portal routine that calls it.
void placeSkyRoutine(Core& core, const char* program = "zolte1_portal_guest") {
  std::string error;
  const auto entry =
      test_support::placeGuestProgram(core, std::string(GUEST_DIR) + "/" + program + ".exe", program, error);
  ASSERT_TRUE(entry) << error;
  ASSERT_EQ(*entry, zolte1::sky::kSkyRoutine);
}

TEST(SkyOverride, ReadsSubsetAndRotationsFromItsArguments) {
  Machine m;
  placeFrame(m.core);
  placeSkyRoutine(m.core);
  zolte1::sky::registerOverrides(m.core);
  // Registering the overrides places no depth-test marks.
  EXPECT_EQ(m.core.depthTest().marks.size(), 0u);
  SkySector shifted = squareSector();
  shifted.baseX = 8;
  placeSky(m.core, kLevelSky, kSectors, {squareSector(), shifted}, {{1}});
  // Subset 0 holds sector 1 only; the projection rotation mirrors x.
  const std::uint32_t rotations[] = {0x1000, 0, 0x1000, 0, 0x1000, 0xF000, 0, 0x1000, 0, 0x1000};
  test_support::pokeWords(m.core, kRotations, rotations);
  // Arguments are the subset, then the two rotations' addresses 20 bytes (five words) apart.
  const std::uint32_t args[] = {0, kRotations, kRotations + 20};
  const auto call = test_support::callGuest(m.core, zolte1::sky::kSkyRoutine, args);
  ASSERT_TRUE(call.result.returned());
  EXPECT_EQ(listedSectors(m.core), (Words{sectorAddress(kSectors, 1)}));
  // The base lies 8 units to the side; mirrored, the first vertex is at x 248.
  EXPECT_EQ(peek32(m.core, kPacketHead + 4 + 8), 128u << 16 | 248u);
  EXPECT_EQ(call.v0, 0u);
}

TEST(SkyOverride, KeepsTheRoutinesContractOnAnEmptySky) {
  Machine m;
  placeFrame(m.core);
  placeSkyRoutine(m.core);
  zolte1::sky::registerOverrides(m.core);
  placeSky(m.core, kLevelSky, kSectors, {});
  const std::uint32_t rotations[] = {0x1000, 1, 0x1000, 2, 0x1000, 0x1000, 3, 0x1000, 4, 0x1000};
  test_support::pokeWords(m.core, kRotations, rotations);
  // 0xFFFFFFFF is subset -1: every sector of the record, here none.
  const std::uint32_t args[] = {0xFFFFFFFF, kRotations, kRotations + 20};
  const auto report = test_support::checkNativeContract(m.core, {.address = zolte1::sky::kSkyRoutine, .arguments = args});
  EXPECT_EQ(report.faults, "");
  EXPECT_EQ(report.v0, 3u);
  EXPECT_EQ(report.v1, 0x1000u);
}

}  // namespace
