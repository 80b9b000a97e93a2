#include "game/render/terrain/resplit.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <array>
#include <vector>

#include "game/render/terrain/resplit_queue.h"
#include "game/render/terrain/split_pieces.h"
#include "tests/game/render/terrain/split_frame.h"
#include "tests/support/log_capture.h"
#include "tests/support/native_harness.h"

namespace {

namespace terrain = zolte::guest_terrain;
using split_test::kBins;
using split_test::kPackets;
using split_test::kScratch;
using split_test::kTables;
using split_test::screen;
using split_test::slot;
using split_test::SplitFrame;
using Words = std::vector<std::uint32_t>;

constexpr std::uint32_t kQueue = kScratch + 0x2400;
constexpr std::uint32_t kTriangleCuts = kTables;
constexpr std::uint32_t kQuadCuts = kTables + 0x40;
constexpr std::uint32_t kQueued = 0x80160000;
constexpr std::uint32_t kSuccessor = 0x80160100;

constexpr std::uint32_t cut(std::uint32_t a, std::uint32_t b, std::uint32_t c) { return a << 24 | b << 16 | c << 8; }

// Four triangles over the corners and edge midpoints, then three over slots
// whose outcodes put them beyond the left edge. A quad's eight, then four
// such.
void resplitFacts(SplitFrame& f) {
  f.facts.resplitQueue = 0x2400;
  f.facts.resplitTriangles = kTriangleCuts;
  f.facts.resplitQuads = kQuadCuts;
  test_support::pokeWords(f.core, kTriangleCuts,
                          Words{cut(0, 16, 48), cut(16, 32, 64), cut(48, 64, 80), cut(16, 64, 48), cut(96, 112, 128),
                                cut(96, 112, 128), cut(96, 112, 128)});
  test_support::pokeWords(f.core, kQuadCuts,
                          Words{cut(0, 16, 48), cut(16, 64, 48), cut(16, 32, 64), cut(32, 80, 64), cut(48, 64, 96),
                                cut(64, 112, 96), cut(64, 80, 112), cut(80, 128, 112), cut(144, 160, 176),
                                cut(144, 160, 176), cut(144, 160, 176), cut(144, 160, 176)});
  for (std::uint32_t i = 6; i < 12; ++i) test_support::poke8(f.core, slot(i) + 15, 4);
}

// Wide enough for the 4,000-pixel triangles below.
constexpr std::int32_t kFarRight = 5000;

void queue(SplitFrame& f, const Words& primitives) {
  f.frame.bounds.right = kFarRight;
  test_support::pokeWords(f.core, kQueue, primitives);
  test_support::poke32(f.core, terrain::kResplitQueueEnd, kQueue + 4 * static_cast<std::uint32_t>(primitives.size()));
}

void putTriangle(Core& core, std::uint32_t at, std::uint32_t link, const std::array<std::uint32_t, 3>& screens) {
  test_support::pokeWords(core, at,
                          Words{9u << 24 | (link & 0xFFFFFF), 0x34000010, screens[0], 0x7F000000, 0x34000020,
                                screens[1], 0x0015001E, 0x34000030, screens[2], 0x1E00});
}

void putQuad(Core& core, std::uint32_t at, std::uint32_t link, const std::array<std::uint32_t, 4>& screens) {
  test_support::pokeWords(core, at,
                          Words{12u << 24 | (link & 0xFFFFFF), 0x3C000010, screens[0], 0x7F000000, 0x3C000020,
                                screens[1], 0x0015001E, 0x3C000030, screens[2], 0x1E00, 0x3C000040, screens[3],
                                0x1E1E});
}

// The primitives the GPU draws from a chain: those with a length.
Words drawnChain(Core& core, std::uint32_t first) {
  Words drawn;
  std::uint32_t node = first;
  for (int steps = 0; steps < 200; ++steps) {
    const std::uint32_t word = test_support::peek32(core, node);
    if ((word >> 24) != 0) drawn.push_back(node);
    if ((word & 0xFFFFFF) == 0) break;
    node = 0x80000000 | (word & 0xFFFFFF);
  }
  return drawn;
}

TEST(Resplit, AnEmptyQueueDoesNothing) {
  SplitFrame f;
  resplitFacts(f);
  queue(f, {});
  f.frame.result0 = 0x1111;
  f.frame.result1 = 0x2222;
  const auto before = test_support::GuestState::capture(f.core);
  terrain::resplitOversizedPrimitives(f.frame);
  EXPECT_EQ(test_support::differences(before, test_support::GuestState::capture(f.core)), "");
  EXPECT_EQ(f.frame.result0, 0x1111u);
  EXPECT_EQ(f.frame.result1, 0x2222u);
  EXPECT_EQ(f.frame.cursor, kPackets);
}

// 4,000 pixels wide: each new triangle is still 2,000 wide and queued again;
// theirs fit. The emptied primitives keep their places in the chain and the
// bin ends with the last triangle made.
TEST(Resplit, SplitsAgainUntilEveryTriangleFits) {
  SplitFrame f;
  resplitFacts(f);
  putTriangle(f.core, kQueued, 0, {screen(0, 100), screen(4000, 100), screen(0, 200)});
  test_support::pokeWords(f.core, kBins + 8 * 5, Words{kQueued, kQueued});
  queue(f, {kQueued});
  terrain::resplitOversizedPrimitives(f.frame);

  EXPECT_EQ(f.frame.cursor, kPackets + 20 * 40) << "four, then four times four";
  const Words drawn = drawnChain(f.core, kQueued);
  ASSERT_EQ(drawn.size(), 16u);
  for (const std::uint32_t node : drawn) {
    SCOPED_TRACE(fmt::format("{:08X}", node));
    const auto words = test_support::peekWords(f.core, node + 8, 7);
    const std::uint32_t screens[3] = {words[0], words[3], words[6]};
    EXPECT_EQ(terrain::gpuSpan(screens), terrain::GpuSpan::fits);
    EXPECT_EQ(test_support::peek8(f.core, node + 3), 9u);
  }
  EXPECT_EQ(test_support::peek8(f.core, kQueued + 3), 0u) << "emptied";
  EXPECT_EQ(split_test::bin(f.core, 5), (Words{drawn.back(), kQueued}));
  EXPECT_EQ(test_support::peek32(f.core, terrain::kResplitQueueEnd), kQueue + 4) << "the end word is left alone";
  EXPECT_EQ(test_support::peekWords(f.core, kQueue + 4, 4),
            (Words{kPackets, kPackets + 40, kPackets + 80, kPackets + 120}))
      << "the four wide triangles queued after it";
}

// Every three-corner group beyond the left edge: nothing is made, and the
// emptied quad links on as it did, or stays its bin's last primitive.
TEST(Resplit, AQuadBeyondTheLeftEdgeOnlyEmpties) {
  struct Case {
    const char* name;
    std::uint32_t link;
  };
  const Case cases[] = {{"inside its chain", kSuccessor}, {"the end of its bin", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SplitFrame f;
    resplitFacts(f);
    putQuad(f.core, kQueued, c.link, {screen(-1500, 20), screen(0, 20), screen(-1500, 100), screen(-10, 100)});
    test_support::pokeWords(f.core, kBins + 8 * 7, Words{c.link == 0 ? kQueued : kSuccessor, kQueued});
    queue(f, {kQueued});
    terrain::resplitOversizedPrimitives(f.frame);
    EXPECT_EQ(f.frame.cursor, kPackets);
    EXPECT_EQ(test_support::peek32(f.core, kQueued), c.link & 0xFFFFFF);
    EXPECT_EQ(split_test::bin(f.core, 7), (Words{c.link == 0 ? kQueued : kSuccessor, kQueued}));
    EXPECT_EQ(f.frame.result0, c.link == 0 ? kQueued : slot(10)) << "v0 names the primitive that ended its bin";
    EXPECT_EQ(f.frame.result1, slot(11));
  }
}

// Midpoints: screen halves rounded toward minus infinity, 1/depth averaged
// (0 when either depth is unknown), texels and colours averaged.
TEST(Resplit, MidpointsAverageScreenDepthTexelAndColour) {
  SplitFrame f;
  resplitFacts(f);
  putTriangle(f.core, kQueued, kSuccessor, {screen(-3, 10), screen(0, 21), screen(-3, 30)});
  psx::gte::ProjectedVertex v;
  v.screen = screen(-3, 10);
  v.depth = 2.0f;
  f.emit.storeVertex(kQueued + 8, v);
  v.screen = screen(-3, 30);
  v.depth = 4.0f;
  f.emit.storeVertex(kQueued + 32, v);
  queue(f, {kQueued});
  f.frame.bounds.left = -100;
  terrain::resplitOversizedPrimitives(f.frame);

  const auto mid01 = f.emit.loadVertex(slot(1));
  EXPECT_EQ(mid01.screen, screen(-2, 15));
  EXPECT_EQ(mid01.depth, 0.0f) << "corner 1 has no depth";
  const auto mid02 = f.emit.loadVertex(slot(3));
  EXPECT_EQ(mid02.screen, screen(-3, 20));
  EXPECT_FLOAT_EQ(mid02.depth, 1.0f / (0.5f / 2.0f + 0.5f / 4.0f));
  EXPECT_EQ(test_support::peek32(f.core, slot(1) + 4), 0x34000018u);
  EXPECT_EQ(test_support::peek16(f.core, slot(1) + 8), 0x000Fu);
  EXPECT_EQ(test_support::peek16(f.core, slot(4) + 8), 0x0F0Fu);
  // The first new triangle: slots 0, 1, 3 with the CLUT and page.
  EXPECT_EQ(test_support::peekWords(f.core, kPackets + 12, 1), Words{0x7F000000});
  EXPECT_EQ(test_support::peekWords(f.core, kPackets + 24, 1), Words{0x0015000F});
}

// The bin scan looks at the published bins only: a primitive whose pair
// lies beyond them leaves every pair alone.
TEST(Resplit, TheBinScanStopsAtThePublishedBins) {
  SplitFrame f;
  resplitFacts(f);
  putTriangle(f.core, kQueued, 0, {screen(0, 100), screen(1500, 100), screen(0, 200)});
  constexpr std::uint32_t kBeyond = kBins + 8 * 1408;
  test_support::pokeWords(f.core, kBeyond, Words{kQueued, kQueued});
  queue(f, {kQueued});
  terrain::resplitOversizedPrimitives(f.frame);
  EXPECT_EQ(f.frame.cursor, kPackets + 4 * 40);
  EXPECT_EQ(test_support::peek32(f.core, kBeyond), kQueued);
  EXPECT_NE(f.frame.result0, kQueued);
}

// With one word of room left, the first of four new wide triangles is
// queued and split; the other three stay whole, with one log line.
TEST(Resplit, AFullQueueLeavesTrianglesWhole) {
  SplitFrame f;
  resplitFacts(f);
  putTriangle(f.core, kQueued, kSuccessor, {screen(0, 100), screen(4000, 100), screen(0, 200)});
  Words queued(terrain::kResplitQueueCapacity - 1, kSuccessor);
  queued[0] = kQueued;
  queue(f, queued);
  test_support::LogCapture log;
  terrain::resplitOversizedPrimitives(f.frame);
  EXPECT_EQ(test_support::peek8(f.core, kPackets + 3), 0u) << "queued and split";
  for (std::uint32_t k = 1; k < 4; ++k) EXPECT_EQ(test_support::peek8(f.core, kPackets + 40 * k + 3), 9u);
  EXPECT_EQ(f.frame.cursor, kPackets + 8 * 40);
  const auto bodies = log.bodies();
  ASSERT_EQ(std::count_if(bodies.begin(), bodies.end(),
                          [](const std::string& line) { return line.find("resplit queue") != std::string::npos; }),
            1);
}

// An end word the fine pass could not have left is not walked.
TEST(Resplit, AnEndWordOutsideTheQueueIsNotWalked) {
  const std::uint32_t ends[] = {kQueue + 2, kQueue + 4 * (terrain::kResplitQueueCapacity + 1), kQueue - 4};
  for (const std::uint32_t end : ends) {
    SCOPED_TRACE(fmt::format("end {:08X}", end));
    SplitFrame f;
    resplitFacts(f);
    putTriangle(f.core, kQueued, kSuccessor, {screen(0, 100), screen(4000, 100), screen(0, 200)});
    test_support::poke32(f.core, kQueue, kQueued);
    test_support::poke32(f.core, terrain::kResplitQueueEnd, end);
    terrain::resplitOversizedPrimitives(f.frame);
    EXPECT_EQ(test_support::peek8(f.core, kQueued + 3), 9u);
    EXPECT_EQ(f.frame.cursor, kPackets);
  }
}

}  // namespace
