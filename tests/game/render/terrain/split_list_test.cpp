#include "game/render/terrain/split_list.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <vector>

#include "game/render/terrain/split_projection.h"
#include "runtime/psx/cpu/gte.h"
#include "tests/game/render/terrain/split_frame.h"
#include "tests/support/native_harness.h"

namespace {

namespace terrain = zolte::guest_terrain;
using split_test::SplitFrame;
using Words = std::vector<std::uint32_t>;

constexpr std::uint32_t kList = split_test::kScratch + terrain::kFineSplitList;

struct Call {
  std::uint32_t header;
  terrain::SplitPolygon polygon;
  bool operator==(const Call&) const = default;
};

// Tags each sector with its header word so that the polygons show which
// sector they were drawn with.
class Recorder final : public terrain::SplitPolygonPass {
 public:
  terrain::SplitSector sector(std::uint32_t headerWord) override {
    headers.push_back(headerWord);
    terrain::SplitSector sector;
    sector.vertices = headerWord;
    return sector;
  }
  void polygon(const terrain::SplitSector& sector, const terrain::SplitPolygon& polygon) override {
    calls.push_back({sector.vertices, polygon});
  }
  Words headers;
  std::vector<Call> calls;
};

TEST(SplitList, HeadersNameTheSectorOfThePolygonsAfterThem) {
  SplitFrame f;
  test_support::pokeWords(f.core, kList,
                          Words{0x20040010, 0x80100041, 0x80100052, 0x80100063, 0x00040020, 0x80100070, 0});
  Recorder pass;
  terrain::walkSplitList(f.frame, kList, pass);
  EXPECT_EQ(pass.headers, (Words{0x20040010, 0x00040020}));
  const std::vector<Call> expected = {{0x20040010, {0x80100040, true, false}},
                                      {0x20040010, {0x80100050, false, true}},
                                      {0x20040010, {0x80100060, true, true}},
                                      {0x00040020, {0x80100070, false, false}}};
  EXPECT_EQ(pass.calls, expected);
}

TEST(SplitList, AnEmptyListCallsNothing) {
  SplitFrame f;
  test_support::pokeWords(f.core, kList, Words{0, 0x20040010, 0x80100040});
  Recorder pass;
  terrain::walkSplitList(f.frame, kList, pass);
  EXPECT_TRUE(pass.headers.empty());
  EXPECT_TRUE(pass.calls.empty());
}

// A list whose end word was overwritten must not run on through RAM.
TEST(SplitList, AListWithoutItsEndStopsAtTheLongestList) {
  SplitFrame f;
  test_support::pokeWords(f.core, kList, Words(2 * terrain::kSplitListWords, 0x80100040));
  Recorder pass;
  terrain::walkSplitList(f.frame, kList, pass);
  EXPECT_EQ(pass.calls.size(), terrain::kSplitListWords);
}

constexpr std::uint32_t kSector = 0x80100000;

// A sector record: origin word, vertical origin / 4, far word, count word,
// then `skip` words, vertex words, colour words.
void putSector(Core& core, std::uint32_t origin, std::uint16_t vertical, std::uint32_t far, std::uint32_t counts,
               const Words& vertices) {
  test_support::poke32(core, kSector + 8, origin);
  test_support::poke16(core, kSector + 14, vertical);
  test_support::poke32(core, kSector + 16, far);
  test_support::poke32(core, kSector + 20, counts);
  test_support::pokeWords(core, kSector + 28 + 4 * (counts >> 24), vertices);
}

TEST(SplitHeader, DecodesTheCameraRelativeOriginAndTheWordAddresses) {
  SplitFrame f;
  psx::cpu::Gte& gte = f.core.gte();
  gte.writeControl(8, 100);
  gte.writeControl(9, 2000);
  gte.writeControl(10, 3000);
  // Depth origin 4 (bits 14-31, clear of the low half), horizontal 0x20 x 4,
  // vertical 0x40 x 4.
  putSector(f.core, (4u << 14) | 0x20, 0x40, 0x80000000, 0x02000003, {});
  const terrain::SplitSector sector = terrain::readSplitHeader(f.frame, kSector >> 2);
  EXPECT_EQ(sector.depth, 4 - 100);
  EXPECT_EQ(sector.horizontal, 2000 - 0x80);
  EXPECT_EQ(sector.vertical, 3000 - 0x100);
  EXPECT_EQ(sector.vertices, kSector + 28 + 8);
  EXPECT_EQ(sector.colours, kSector + 28 + 8 + 12);
  EXPECT_EQ(gte.readControl(12), 1u) << "the far word's bit 31 is the unfaded flag";
  EXPECT_EQ(f.frame.result0, 0x02000003u);
  EXPECT_EQ(f.frame.result1, 0x40u);
}

// The detail pass files KSEG0 addresses (bit 29 of the header word), whose
// heights are eight times those the translucent pass files.
TEST(SplitHeader, TheAddressFormChoosesTheHeightScale) {
  struct Case {
    std::uint32_t header;
    std::uint32_t word;
    terrain::GridPoint point;
  };
  // Vertex word: depth offset 2 (x 4), horizontal offset 3 (x 4), height 0x3FF.
  const std::uint32_t word = (2u << 21) | (3u << 10) | 0x3FF;
  const Case cases[] = {
      {kSector >> 2, word, {8, -12, -0x1FF8}},
      {(kSector & 0x1FFFFFFF) >> 2, word, {8, -12, -0x3FF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("header {:08X}", c.header));
    SplitFrame f;
    putSector(f.core, 0, 0, 0, 1, {c.word});
    const terrain::SplitSector sector = terrain::readSplitHeader(f.frame, c.header);
    EXPECT_EQ(terrain::unpackGridVertex(f.frame, sector, 0), c.point);
  }
}

}  // namespace
