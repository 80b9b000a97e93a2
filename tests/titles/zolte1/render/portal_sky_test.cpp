/*
 * Tests the portal sky stage: the sky spin and tilt that advance once per pass, the near-sky
 * camera built from them, and the sky seen through a portal outline, cut to that outline and
 * chained into the portal's bin. Each test builds a fresh Scene, places a one-sector sky and a GTE
 * projection, then calls drawNear, cutShaded or finishSector. It then reads guest words back:
 * packets walked from the bin pair, the chain head at kPackets, and the pending-piece stack
 * between kPendingArea and kPendingTop.
 */
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "game/render/guest_camera.h"
#include "runtime/psx/cpu/gte.h"
#include "tests/support/native_harness.h"
#include "tests/titles/zolte1/render/portal_scene.h"
#include "titles/zolte1/render/portal_words.h"
#include "titles/zolte1/render/terrain_image.h"

namespace {

namespace portals = zolte1::portals;
using namespace portal_test;
using test_support::peek32;
using test_support::poke32;

// Each case seeds both guest words, advances once, and checks the returned pair against the words
// written back. The spin steps by 2 and wraps at 4096 (4094 + 2 gives 0). The tilt word is
// compared as the bit pattern of the signed tilt, so -254 reads back as 0xFFFFFF02.
TEST(SkySpin, AdvancesSpinAndTiltOncePerPass) {
  struct Case {
    std::uint32_t spin, tilt;
    std::uint32_t spinAfter;
    std::int32_t tiltAfter;
  };
  const Case cases[] = {
      {0, 0, 2, 2},
      {4094, 127, 0, 128},   // the spin wraps at a turn; the tilt stops at 128
      {100, 128, 102, 128},
      {100, 0xF00, 102, -254},  // a 12-bit negative tilt climbs
      {100, 2046, 102, 128},    // 2048 is still read as positive
      {100, 2047, 102, -2047},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("spin {} tilt 0x{:X}", c.spin, c.tilt));
    // A fresh Scene per case, so no word written by one case reaches the next.
    Scene s;
    poke32(s.core, portals::kSkySpin, c.spin);
    poke32(s.core, portals::kSkyTilt, c.tilt);
    const portals::SkySpin spun = portals::advanceSkySpin(s.core);
    EXPECT_EQ(spun.spin, c.spinAfter);
    EXPECT_EQ(spun.tilt, c.tiltAfter);
    EXPECT_EQ(peek32(s.core, portals::kSkySpin), c.spinAfter);
    EXPECT_EQ(peek32(s.core, portals::kSkyTilt), static_cast<std::uint32_t>(c.tiltAfter));
  }
}

// The expected camera offsets the second angle by -16 times the tilt (-30 gives +480) and the
// third by 16 times the spin (100 gives +1600).
TEST(SkySpin, TurnsAndTiltsTheNearSkyCamera) {
  Scene s;
  const zolte::guest_camera::Angles angles{0x1000, 0x2000, 0x3000};
  const portals::SkySpin spin{100, -30};
  const zolte1::sky::Rotations rotations = portals::nearSkyRotations(s.core, angles, spin);
  const auto camera =
      zolte1::terrain::TerrainImage::camera(s.core, {0x1000, 0x2000 + 16 * 30, 0x3000 + 16 * 100});
  // The unscaled rotation culls, the vertically scaled one projects.
  EXPECT_TRUE(std::equal(camera.begin() + 5, camera.end(), rotations.words.begin()));
  // Together with the line above, this means the ten rotation words hold the camera's two
  // five-word halves in the opposite order.
  EXPECT_TRUE(std::equal(camera.begin(), camera.begin() + 5, rotations.words.begin() + 5));
  EXPECT_NE(camera, zolte1::terrain::TerrainImage::camera(s.core, angles)) << "the spin and tilt must show";
}

constexpr std::uint32_t kSector = 0x80112000;
constexpr std::uint32_t kSectorTable = 0x80113000;
// Both five-word halves hold the unit matrix in the GTE's packed rotation layout, with 0x1000 on
// the diagonal.
const zolte1::sky::Rotations kIdentity{{0x1000, 0, 0x1000, 0, 0x1000, 0x1000, 0, 0x1000, 0, 0x1000}};

// A projection of 200 / 250 around the screen centre (160, 120).
void projection(Core& core) {
  // Control registers 24 and 25 are the screen offsets in 16.16 fixed point, and 26 is the
  // projection distance H. A point at depth 250 therefore moves 200/250 of its x and y from (160,
  // 120).
  psx::cpu::Gte& gte = core.gte();
  gte.writeControl(24, 160u << 16);
  gte.writeControl(25, 120u << 16);
  gte.writeControl(26, 200);
}

// One sky sector at depth 250 holding one triangle whose corners project to
// (-100, -100), (600, -100) and (-100, 600), with three colours.
void skyWithOneTriangle(Core& core, std::uint32_t sectors) {
  // The sector count is a parameter, so OpenChain can place the same sector under a count of 0: a
  // sky the draw walks without drawing anything.
  poke32(core, kSkyRecord, sectors);
  poke32(core, kSkyRecord + 4, kSectorTable);
  poke32(core, kSectorTable, kSector);
  poke32(core, kSector, 0);                         // centre (0, 0)
  poke32(core, kSector + 4, 250u << 16 | 10);       // centre z 250, radius 10
  poke32(core, kSector + 8, 600u << 16 | 550);      // base x 550, base y 600
  poke32(core, kSector + 12, 250u << 16 | 3);       // base z 250, three vertices
  poke32(core, kSector + 16, 12u << 14 | 1);        // one polygon after the colours
  // A vertex word packs the x offset above bit 10 and the y offset in the low ten bits.
  const auto vertex = [](std::uint32_t xOffset, std::uint32_t yOffset) { return xOffset << 10 | yOffset; };
  poke32(core, kSector + 24, vertex(875, 875));
  poke32(core, kSector + 28, vertex(0, 875));
  poke32(core, kSector + 32, vertex(875, 0));
  // Three colour words, each with 0x30 in the top byte, which the packet readers below treat as
  // the shaded command. Cut pieces carry them per corner.
  poke32(core, kSector + 36, 0x30F00000);
  poke32(core, kSector + 40, 0x3000F000);
  poke32(core, kSector + 44, 0x300000F0);
  poke32(core, kSector + 48, 4u << 10 | 8);
  poke32(core, kSector + 52, 4u << 10 | 8);
}

// Only the distance varies between tests. drawNear shows the sky below 0x4000 and not from there
// on, as the distance test checks. The mean point sits at the projection's centre (160, 120).
portals::Approach approachAt(std::uint32_t distance) {
  portals::Approach a;
  a.record = kRecord;
  a.distance = distance;
  a.side = 1;
  a.meanX = 160;
  a.meanY = 120;
  return a;
}

// One packet read back from the bin: its address, its three vertex words, and one colour for a
// flat packet or three for a shaded one.
struct SkyPacket {
  std::uint32_t address = 0;
  std::vector<std::uint32_t> vertices;
  std::vector<std::uint32_t> colours;
};

// The packets chained from the portal's bin.
std::vector<SkyPacket> binPackets(Scene& s) {
  std::vector<SkyPacket> packets;
  const std::uint32_t pair = kGameBins + 8 * kPortalBin;
  std::uint32_t node = peek32(s.core, pair + 4);
  const std::uint32_t last = peek32(s.core, pair);
  for (int guard = 0; node != 0 && guard < 1000; ++guard) {
    const std::uint32_t tag = peek32(s.core, node);
    SkyPacket p{node, {}, {}};
    // A top byte of 4 is read as the flat layout: one colour word, then three vertices. Otherwise
    // colour and vertex words alternate every 8 bytes.
    if (tag >> 24 == 4) {
      p.colours.push_back(peek32(s.core, node + 4));
      for (std::uint32_t k = 0; k < 3; ++k) p.vertices.push_back(peek32(s.core, node + 8 + 4 * k));
    } else {
      for (std::uint32_t k = 0; k < 3; ++k) {
        p.colours.push_back(peek32(s.core, node + 4 + 8 * k));
        p.vertices.push_back(peek32(s.core, node + 8 + 8 * k));
      }
    }
    packets.push_back(p);
    if (node == last) break;
    node = 0x80000000 | (tag & 0xFFFFFF);
  }
  return packets;
}

// Pads the three vertices into the five-word flat layout doubledArea reads, with the tag and
// colour words zero.
std::int64_t packetArea(const std::vector<std::uint32_t>& v) {
  return portal_test::doubledArea(std::array<std::uint32_t, 5>{0, 0, v[0], v[1], v[2]});
}

TEST(SkyThroughPortal, DrawsTheSkyBeyondCutToTheWidenedOutline) {
  Scene s;
  s.record(4);
  s.outline(kSquare);
  // Fits the outline's plane from the record's four points before the near draw.
  s.portals.fitOutlinePlane(4);
  skyWithOneTriangle(s.core, 1);
  projection(s.core);
  s.portals.drawNear(approachAt(0x2000), kIdentity);

  const auto packets = binPackets(s);
  ASSERT_FALSE(packets.empty());
  std::int64_t doubled = 0;
  for (const SkyPacket& p : packets) {
    SCOPED_TRACE(fmt::format("packet 0x{:08X}", p.address));
    // Pieces may come out clockwise or not, so their absolute areas are summed.
    doubled += std::abs(packetArea(p.vertices));
    for (std::uint32_t v : p.vertices) {
      // The low half of a vertex word is x and the high half is y, both signed 16-bit.
      const std::int32_t x = static_cast<std::int16_t>(v);
      const std::int32_t y = static_cast<std::int16_t>(v >> 16);
      // kSquare spans 100..220 by 50..190. The bound allows the two-pixel widening plus one pixel
      // more each way.
      EXPECT_TRUE(x >= 97 && x <= 223 && y >= 47 && y <= 193) << fmt::format("vertex 0x{:08X}", v);
    }
    // Every colour word must carry the shaded (0x30) or flat (0x20) command byte.
    for (std::uint32_t c : p.colours) EXPECT_TRUE(c >> 24 == 0x30 || c >> 24 == 0x20) << fmt::format("0x{:08X}", c);
  }
  // The outline widened by two pixels each way: 124 by 144. Crossings land
  // up to a few pixels past each edge, as the game's do.
  EXPECT_NEAR(static_cast<double>(doubled) / 2, 124.0 * 144.0, 124.0 * 144.0 / 50);
  // The pending stack back at the base of its area means no piece is left waiting to be cut.
  EXPECT_EQ(peek32(s.core, portals::kPendingTop), portals::kPendingArea) << "every piece was cut";
}

TEST(SkyThroughPortal, ShowsNoSkyBeyondTheNearDistance) {
  // 0x3FFF still draws and 0x4000 draws nothing, so the near-sky limit falls between them.
  for (const std::uint32_t distance : {0x3FFFu, 0x4000u}) {
    SCOPED_TRACE(fmt::format("distance 0x{:X}", distance));
    Scene s;
    s.record(4);
    s.outline(kSquare);
    skyWithOneTriangle(s.core, 1);
    projection(s.core);
    s.portals.drawNear(approachAt(distance), kIdentity);
    EXPECT_EQ(binPackets(s).empty(), distance > 0x3FFF);
  }
}

// A chain begun over a sky of no sectors, so that single triangles can be
// cut into it.
struct OpenChain : Scene {
  // The member cyclorama is built before this body runs, although it is declared below, so
  // drawThrough uses a constructed object.
  OpenChain() {
    skyWithOneTriangle(core, 0);
    outline(kSquare);
    std::uint32_t count = 0;
    // Appends the edge from outline point 0 (100, 50) to point 1 (220, 50): the square's top side.
    portals.appendEdge(0, 1, count);
    // A zero word after the first edge ends the table, so it holds that one edge only.
    poke32(core, portals::kEdgeTable + portals::kEdgeBytes, 0);
    // Opens the chain into the portal bin with the Portals object as the cutter, so the tests can
    // feed cutShaded single triangles.
    cyclorama.drawThrough(kSkyRecord, kIdentity, std::nullopt, kGameBins + 8 * kPortalBin, portals);
  }
  zolte1::sky::Cyclorama cyclorama{core, emit, kBounds};
};

// Corners marked outside move from their inside place (y 100..160) to one above the top edge (y
// 10..30). Xab names the crossing from inside corner a towards outside corner b. With one corner
// outside, the cut leaves a quadrilateral: one triangle of it is emitted and the other is pushed
// as a pending piece. With two outside, a single triangle remains, and with all three nothing.
TEST(SkyThroughPortal, SplitsShadedTrianglesInTheSkyCuttersOrder) {
  struct Case {
    std::array<bool, 3> outside;
    const char* drawn;
    const char* piece;
  };
  const Case cases[] = {
      {{false, false, false}, "C1 C2 C3", ""},        {{true, false, false}, "X21 C2 C3", "X31 X21 C3"},
      {{false, true, false}, "C1 X32 C3", "X12 X32 C1"}, {{true, true, false}, "X31 X32 C3", ""},
      {{false, false, true}, "C1 C2 X13", "X23 X13 C2"}, {{true, false, true}, "X21 C2 X23", ""},
      {{false, true, true}, "C1 X12 X13", ""},        {{true, true, true}, "", ""},
  };
  const std::array<std::array<std::int32_t, 2>, 3> inside = {{{130, 100}, {190, 110}, {160, 160}}};
  const std::array<std::array<std::int32_t, 2>, 3> above = {{{130, 10}, {190, 20}, {160, 30}}};
  const std::uint32_t colours[] = {0x30F00000, 0x3000F000, 0x300000F0};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("outside {} {} {}", c.outside[0], c.outside[1], c.outside[2]));
    OpenChain s;
    std::array<portals::Portals::Corner, 3> t;
    for (int k = 0; k < 3; ++k) {
      const auto& at = c.outside[k] ? above[k] : inside[k];
      t[k] = {vertexAt(at[0], at[1]), colours[k]};
    }
    std::map<std::string, portals::Portals::Corner> named;
    for (int k = 0; k < 3; ++k) named[fmt::format("C{}", k + 1)] = t[k];
    for (int a = 0; a < 3; ++a) {
      for (int b = 0; b < 3; ++b) {
        if (a != b && !c.outside[a] && c.outside[b]) {
          // The crossings come from the Portals code itself, so this test checks which crossings
          // appear and in what order, not their arithmetic.
          named[fmt::format("X{}{}", a + 1, b + 1)] = s.portals.crossing(t[a], t[b], portals::kEdgeTable);
        }
      }
    }
    s.portals.cutShaded(t, portals::kEdgeTable, s.cyclorama);

    // Vertex and colour words at their strides, named by a text such as "X21 C2 C3".
    const auto expectNamed = [&](std::uint32_t vertices, std::uint32_t colourWords, std::uint32_t stride,
                                 std::uint32_t colourStride, const std::string& names) {
      std::istringstream parts(names);
      std::string part;
      for (std::uint32_t k = 0; parts >> part; ++k) {
        EXPECT_EQ(peek32(s.core, vertices + stride * k), named.at(part).vertex.screen) << part;
        EXPECT_EQ(peek32(s.core, colourWords + colourStride * k), named.at(part).colour) << part;
      }
    };
    // The chain's head word names the first packet once one is emitted; a
    // packet's own tag is written when the next one follows.
    const std::uint32_t packet = kPackets + 4;
    if (*c.drawn) {
      EXPECT_EQ(peek32(s.core, kPackets), packet);
      expectNamed(packet + 8, packet + 4, 8, 8, c.drawn);
    } else {
      EXPECT_EQ(peek32(s.core, kPackets), 0u) << "nothing emitted";
    }
    const std::uint32_t top = peek32(s.core, portals::kPendingTop);
    if (*c.piece) {
      // One piece takes 28 bytes: three vertices, three colours, and at +24 the edge it was cut
      // against.
      ASSERT_EQ(top, portals::kPendingArea + 28);
      expectNamed(portals::kPendingArea, portals::kPendingArea + 12, 4, 4, c.piece);
      EXPECT_EQ(peek32(s.core, portals::kPendingArea + 24), portals::kEdgeTable);
    } else {
      EXPECT_EQ(top, portals::kPendingArea);
    }
  }
}

// With all three colours equal, the triangle is emitted as the flat command (0x20) with the same
// 24-bit colour. Its command sits at kPackets + 8 and its vertices follow from +12.
TEST(SkyThroughPortal, EmitsAShadedTriangleOfOneColourFlat) {
  OpenChain s;
  const std::array<portals::Portals::Corner, 3> t = {portals::Portals::Corner{vertexAt(130, 100), 0x30102030},
                                                     portals::Portals::Corner{vertexAt(190, 110), 0x30102030},
                                                     portals::Portals::Corner{vertexAt(160, 160), 0x30102030}};
  s.portals.cutShaded(t, portals::kEdgeTable, s.cyclorama);
  EXPECT_EQ(peek32(s.core, kPackets + 8), 0x20102030u) << "the flat triangle command";
  EXPECT_EQ(peek32(s.core, kPackets + 12), packed(130, 100));
  EXPECT_EQ(peek32(s.core, kPackets + 16), packed(190, 110));
}

TEST(SkyThroughPortal, FinishingASectorStopsAtAStackTopOutsideItsArea) {
  // The tops tried are misaligned inside the area (+10), past its end, and an address unrelated to
  // it. finishSector resets each of them to the area's base.
  for (const std::uint32_t top : {portals::kPendingArea + 10, portals::kPendingAreaEnd + 28, 0x80000000u}) {
    SCOPED_TRACE(fmt::format("top 0x{:08X}", top));
    OpenChain s;
    poke32(s.core, portals::kPendingTop, top);
    s.portals.finishSector(s.cyclorama);
    EXPECT_EQ(peek32(s.core, portals::kPendingTop), portals::kPendingArea);
  }
}

// The top sits 8 bytes below the area's end, leaving less than one 28-byte piece of room. The apex
// at y 20 lies above the edge, so the cut would push a piece. The piece is dropped, the top stays
// put, and the sentinel just past the area keeps its word.
TEST(SkyThroughPortal, DropsShadedPiecesPastTheirArea) {
  OpenChain s;
  const std::uint32_t sentinel = portals::kPendingAreaEnd;
  poke32(s.core, sentinel, 0x5A5A5A5A);
  poke32(s.core, portals::kPendingTop, portals::kPendingAreaEnd - 8);
  const std::array<portals::Portals::Corner, 3> t = {portals::Portals::Corner{vertexAt(160, 20), 0x30F00000},
                                                     portals::Portals::Corner{vertexAt(200, 120), 0x3000F000},
                                                     portals::Portals::Corner{vertexAt(120, 120), 0x300000F0}};
  s.portals.cutShaded(t, portals::kEdgeTable, s.cyclorama);
  EXPECT_EQ(peek32(s.core, portals::kPendingTop), portals::kPendingAreaEnd - 8);
  EXPECT_EQ(peek32(s.core, sentinel), 0x5A5A5A5Au);
  EXPECT_EQ(peek32(s.core, kPackets), kPackets + 4) << "what stays inside is still drawn";
}

}  // namespace
