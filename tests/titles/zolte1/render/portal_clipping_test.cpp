/*
 * Tests portal clipping. Triangles are clipped against the edge table of a square outline. The
 * part inside each edge goes on to the next edge, split-off pieces are queued in the pending area,
 * and whatever survives every edge is drawn as 20-byte packets linked into the portal bin. Cases
 * compare packet counts, areas, vertex bounds, crossing points and register leftovers, including
 * the fill that clips full-screen triangles to the outline.
 */
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <array>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/native_harness.h"
#include "tests/titles/zolte1/render/portal_scene.h"
#include "titles/zolte1/render/portal_words.h"

namespace {

namespace portals = zolte1::portals;
using namespace portal_test;
using test_support::peek32;
using test_support::poke32;
using Corner = portals::Portals::Corner;
using Triangle = std::array<Corner, 3>;

constexpr std::uint32_t kColourWord = 0x20405060;
constexpr std::uint32_t kTopEdge = portals::kEdgeTable;

// The corner takes its vertex from vertexAt, so only screen x, y and an optional colour vary.
Corner corner(std::int32_t x, std::int32_t y, std::uint32_t colour = 0) { return {vertexAt(x, y), colour}; }

// The square's outline as the far draw leaves it: its edges, its plane.
struct SquareScene : Scene {
  SquareScene() {
    outline(kSquare);
    edgeCount = edges(4);
    portals.fitOutlinePlane(4);
  }
  std::uint32_t edgeCount = 0;
  std::uint32_t cursor = kPackets;
  std::uint32_t pendingEnd = portals::kPendingArea;

  // One triangle through the whole edge table, its pieces after it.
  void clipWhole(const Triangle& triangle) {
    // Each bin entry is 8 bytes, so this addresses the portal bin's slot.
    const std::uint32_t bin = kGameBins + 8 * kPortalBin;
    portals.clip(triangle, kTopEdge, pendingEnd, cursor, kColourWord, bin);
    // pendingEnd grows as pieces are queued, so pieces split off while this loop runs are clipped
    // in the same loop. Each piece is 16 bytes: three vertex words, then the address of the edge
    // it clips against next.
    for (std::uint32_t piece = portals::kPendingArea; piece < pendingEnd; piece += 16) {
      const Triangle corners = {Corner{emit.loadVertex(piece), 0}, Corner{emit.loadVertex(piece + 4), 0},
                                Corner{emit.loadVertex(piece + 8), 0}};
      portals.clip(corners, peek32(core, piece + 12), pendingEnd, cursor, kColourWord, bin);
    }
  }
};

// Crossings land up to a few pixels past the edge (the game rounds its
// crossing fraction up and truncates the point), so the clipped area runs a
// little over the exact one; a lost or doubled piece is far outside this.
double areaTolerance(double area) { return 8 + area / 25; }

// Screen words hold signed 16-bit x in the low half and y in the high half.
std::int32_t xOf(std::uint32_t word) { return static_cast<std::int16_t>(word); }
std::int32_t yOf(std::uint32_t word) { return static_cast<std::int16_t>(word >> 16); }

TEST(PortalClip, ClipsATriangleToTheOutline) {
  struct Case {
    const char* name;
    std::array<std::array<std::int32_t, 2>, 3> corners;
    std::int64_t area;  // of the part inside the square
    std::size_t packets;
  };
  // The square spans x 100 to 220 and y 50 to 190, with area 120 * 140 = 16800. The inside
  // triangle has base 80 and height 100, giving 4000. The vertex bounds below allow one pixel over
  // the edges.
  const Case cases[] = {
      {"inside", {{{120, 70}, {200, 70}, {160, 170}}}, 4000, 1},
      {"outside", {{{10, 10}, {60, 10}, {30, 40}}}, 0, 0},
      {"across the top edge", {{{160, 20}, {200, 120}, {120, 120}}}, 3640, 2},
      {"across the right edge", {{{250, 120}, {150, 160}, {150, 80}}}, 3640, 2},
      {"across the bottom edge", {{{160, 220}, {120, 120}, {200, 120}}}, 3640, 2},
      {"across the left edge", {{{70, 120}, {170, 80}, {170, 160}}}, 3640, 2},
      {"covering the outline", {{{0, 0}, {600, 0}, {0, 600}}}, 16800, 4},
      // On the line counts as outside, so the triangle still splits.
      {"a corner on the top edge", {{{160, 50}, {200, 120}, {120, 120}}}, 2800, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SquareScene s;
    Triangle triangle;
    for (int k = 0; k < 3; ++k) triangle[k] = corner(c.corners[k][0], c.corners[k][1]);
    s.clipWhole(triangle);

    const auto drawn = s.binTriangles();
    EXPECT_EQ(drawn.size(), c.packets);
    // Each drawn triangle is a 20-byte packet, so the cursor must have advanced by exactly that
    // many.
    EXPECT_EQ(s.cursor, kPackets + 20 * static_cast<std::uint32_t>(drawn.size()));
    std::int64_t doubled = 0;
    for (const auto& t : drawn) {
      EXPECT_EQ(t[1], kColourWord);
      doubled += std::abs(doubledArea(t));
      for (int k = 2; k < 5; ++k) {
        EXPECT_TRUE(xOf(t[k]) >= 99 && xOf(t[k]) <= 221 && yOf(t[k]) >= 49 && yOf(t[k]) <= 191)
            << fmt::format("vertex 0x{:08X}", t[k]);
      }
    }
    EXPECT_NEAR(static_cast<double>(doubled) / 2, static_cast<double>(c.area), areaTolerance(c.area));
  }
}

TEST(PortalClip, GivesDrawnVerticesTheOutlinePlaneDepth) {
  SquareScene s;
  s.clipWhole({corner(120, 70), corner(200, 70), corner(160, 170)});
  for (std::uint32_t k = 0; k < 3; ++k) {
    const std::uint32_t at = kPackets + 8 + 4 * k;
    // Looks up the vertex recorded at the packet word to read its depth, which must come from the
    // fitted outline plane.
    const auto place = s.core.vertexPlaces().at(at, peek32(s.core, at));
    ASSERT_TRUE(place);
    EXPECT_NEAR(place->depth, 100.0f, 0.01f);
  }
  // The only packet's header carries a zero link.
  EXPECT_EQ(peek32(s.core, kPackets), 0x04000000u);
}

// Corners above the top edge (y < 50) are outside it.
TEST(PortalClip, SplitsByWhichCornersLieOutsideAnEdge) {
  struct Case {
    std::array<bool, 3> outside;
    const char* drawn;  // what goes on to be drawn, none when dropped
    const char* piece;  // what is split off
  };
  // Cn is corner n and Xab is the crossing of the top edge from inside corner a to outside corner
  // b. With one corner outside, the part is drawn as one triangle and the rest is queued as a
  // piece. With two outside, only one triangle is drawn. With all three outside, nothing is drawn.
  const Case cases[] = {
      {{false, false, false}, "C1 C2 C3", ""},   {{true, false, false}, "X21 C2 C3", "X21 C3 X31"},
      {{false, true, false}, "C1 X12 C3", "X12 X32 C3"}, {{true, true, false}, "X31 X32 C3", ""},
      {{false, false, true}, "C1 C2 X13", "X13 C2 X23"}, {{true, false, true}, "X21 C2 X23", ""},
      {{false, true, true}, "C1 X12 X13", ""},   {{true, true, true}, "", ""},
  };
  const std::array<std::array<std::int32_t, 2>, 3> inside = {{{130, 100}, {190, 110}, {160, 160}}};
  const std::array<std::array<std::int32_t, 2>, 3> above = {{{130, 10}, {190, 20}, {160, 30}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("outside {} {} {}", c.outside[0], c.outside[1], c.outside[2]));
    Scene s;
    s.outline(kSquare);
    std::uint32_t count = 0;
    // Builds a table with the top edge alone and writes 0 into the next slot to end it.
    s.portals.appendEdge(0, 1, count);
    poke32(s.core, kTopEdge + portals::kEdgeBytes, 0);
    Triangle t;
    for (int k = 0; k < 3; ++k) {
      const auto& at = c.outside[k] ? above[k] : inside[k];
      t[k] = corner(at[0], at[1]);
    }
    std::map<std::string, std::uint32_t> named;
    for (int k = 0; k < 3; ++k) named[fmt::format("C{}", k + 1)] = t[k].vertex.screen;
    for (int a = 0; a < 3; ++a) {
      for (int b = 0; b < 3; ++b) {
        if (a != b && !c.outside[a] && c.outside[b]) {
          named[fmt::format("X{}{}", a + 1, b + 1)] = s.portals.crossing(t[a], t[b], kTopEdge).vertex.screen;
        }
      }
    }

    std::uint32_t pendingEnd = portals::kPendingArea;
    std::uint32_t cursor = kPackets;
    s.portals.clip(t, kTopEdge, pendingEnd, cursor, kColourWord, kGameBins + 8 * kPortalBin);
    // Three words at `address` named by a text such as "X21 C2 C3".
    const auto expectNamed = [&](std::uint32_t address, const std::string& names) {
      std::istringstream parts(names);
      std::string part;
      for (std::uint32_t k = 0; parts >> part; ++k) {
        EXPECT_EQ(peek32(s.core, address + 4 * k), named.at(part)) << part;
      }
    };
    if (*c.drawn) {
      EXPECT_EQ(cursor, kPackets + 20);
      expectNamed(kPackets + 8, c.drawn);
    } else {
      EXPECT_EQ(cursor, kPackets);
    }
    if (*c.piece) {
      ASSERT_EQ(pendingEnd, portals::kPendingArea + 16);
      expectNamed(portals::kPendingArea, c.piece);
      // A queued piece names the next edge slot as the one to clip it against.
      EXPECT_EQ(peek32(s.core, portals::kPendingArea + 12), kTopEdge + portals::kEdgeBytes);
    } else {
      EXPECT_EQ(pendingEnd, portals::kPendingArea);
    }
  }
}

TEST(PortalClip, CrossesAnEdgeWhereTheGameDoes) {
  Scene s;
  s.outline(kSquare);
  s.edges(4);
  const Corner inside{{packed(160, 120), 160.25f, 120, 5, 0, 0}, 0x30000000};
  const Corner outside{{packed(160, 0), 160.25f, 0, 5, 0, 0}, 0x000000F0};
  const Corner x = s.portals.crossing(inside, outside, kTopEdge);
  // (128 L(P) + 64) / D with L(P) 8400 and D -14400.
  EXPECT_EQ(s.core.lo, static_cast<std::uint32_t>(-74));
  EXPECT_EQ(x.vertex.screen, packed(160, 50));
  // The crossing keeps the inside corner's top colour byte and scales its low byte by the crossing
  // fraction.
  EXPECT_EQ(x.colour >> 24, 0x30u);
  EXPECT_NEAR(static_cast<double>(x.colour & 0xFF), 0xF0 * 2384 / 4096.0, 1.0);
  EXPECT_FLOAT_EQ(x.vertex.x, 160.25f);
  EXPECT_FLOAT_EQ(x.vertex.y, 50.0f);
  EXPECT_EQ(x.vertex.depth, 0.0f);
}

TEST(PortalClip, CrossingOfASideParallelToTheEdgeTakesTheConsoleQuotient) {
  Scene s;
  s.outline(kSquare);
  s.edges(4);
  const Corner p{{packed(120, 70), 120.5f, 70, 9, 0, 0}, 0};
  const Corner q{{packed(200, 70), 200.5f, 70, 9, 0, 0}, 0};
  const Corner x = s.portals.crossing(p, q, kTopEdge);
  // 128 * (120 * 70 - 6000) + 64 over 0: the console answers -1, remainder the dividend.
  EXPECT_EQ(s.core.lo, 0xFFFFFFFFu);
  EXPECT_EQ(s.core.hi, 128u * 2400 + 64);
  // With a zero divisor the crossing keeps p's screen word, x and depth.
  EXPECT_EQ(x.vertex.screen, packed(120, 70));
  EXPECT_FLOAT_EQ(x.vertex.x, 120.5f);
  EXPECT_FLOAT_EQ(x.vertex.depth, 9.0f);
}

TEST(PortalClip, FillsTheViewClippedToTheOutline) {
  SquareScene s;
  placeScreenTriangles(s.core);
  s.portals.fill(0xFF123456);

  const auto drawn = s.binTriangles();
  ASSERT_FALSE(drawn.empty());
  std::int64_t doubled = 0;
  for (const auto& t : drawn) {
    // The fill replaces the top byte of its colour with 0x20.
    EXPECT_EQ(t[1], 0x20123456u);
    doubled += std::abs(doubledArea(t));
  }
  EXPECT_NEAR(static_cast<double>(doubled) / 2, 120.0 * 140.0, areaTolerance(120.0 * 140.0));
  EXPECT_EQ(peek32(s.core, portals::kPacketCursor), kPackets + 20 * static_cast<std::uint32_t>(drawn.size()));
}

TEST(PortalClip, FillWithoutEdgesDrawsTheSpannedTrianglesWhole) {
  Scene s;
  // A zero first word leaves the edge table empty, so both full-screen triangles are drawn
  // unclipped, and the first packet's header links to the second.
  poke32(s.core, portals::kEdgeTable, 0);
  placeScreenTriangles(s.core);
  s.portals.fill(0x00FFFFFF);
  EXPECT_EQ(s.words(kPackets, 10),
            (std::vector<std::uint32_t>{0x04000000 | ((kPackets + 20) & 0xFFFFFF), 0x20FFFFFF, packed(0, 0),
                                        packed(320, 0), packed(0, 240), 0x04000000, 0x20FFFFFF, packed(320, 0),
                                        packed(320, 240), packed(0, 240)}));
}

TEST(PortalClip, DropsPiecesPastTheirArea) {
  SquareScene s;
  const std::uint32_t sentinel = portals::kPendingAreaEnd;
  poke32(s.core, sentinel, 0x5A5A5A5A);
  // Only 8 bytes remain, less than one 16-byte piece, so the piece is dropped, the sentinel past
  // the area must stay intact, and the part inside the edge is still drawn.
  std::uint32_t pendingEnd = portals::kPendingAreaEnd - 8;
  std::uint32_t cursor = kPackets;
  s.portals.clip({corner(160, 20), corner(200, 120), corner(120, 120)}, kTopEdge, pendingEnd, cursor, kColourWord,
                 kGameBins + 8 * kPortalBin);
  EXPECT_EQ(pendingEnd, portals::kPendingAreaEnd - 8);
  EXPECT_EQ(peek32(s.core, sentinel), 0x5A5A5A5Au);
  EXPECT_EQ(cursor, kPackets + 20) << "what stays inside is still drawn";
}

}  // namespace
