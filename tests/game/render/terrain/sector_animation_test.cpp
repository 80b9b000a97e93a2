#include "game/render/terrain/sector_animation.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "game/render/terrain/animation_layout.h"
#include "tests/game/render/terrain/terrain_machine.h"
#include "tests/support/native_harness.h"

namespace {

namespace terrain = zolte::guest_terrain;
using terrain_test::Machine;
using test_support::peek16;
using test_support::peek8;
using test_support::peekWords;
using Words = std::vector<std::uint32_t>;

constexpr std::uint32_t kSector = 0x80100000;
constexpr std::uint32_t kArrays = 0x80121000;
constexpr std::uint32_t kDefinitions = 0x80122000;
constexpr std::uint32_t kKeyframes = 0x40;
constexpr std::uint32_t kFill = 0xEEEEEEEE;
constexpr std::uint32_t kFlags = 0x1234;

// The sector: two far vertices and two far colours, then two detail
// vertices and two colour lists of three words.
constexpr std::uint32_t kFarVertices = kSector + 28;
constexpr std::uint32_t kFarColours = kSector + 36;
constexpr std::uint32_t kDetailVertices = kSector + 44;
constexpr std::uint32_t kList1 = kSector + 52;
constexpr std::uint32_t kList2 = kSector + 64;
constexpr std::uint32_t kSectorWords = 19;

// Packs depth from bit 21, across into bits 10–20 and height into bits 0–9, so vertex(100, 200,
// 300) is 0x0C83212C.
std::uint32_t vertex(std::uint32_t depth, std::uint32_t across, std::uint32_t height) {
  return depth << 21 | across << 10 | height;
}

// A factor of 0 copies keyframe 1 and 128 gives the midpoint; shown drives a vector slot's flag
// bit; a and b are keyframes 1 and 2, each size bytes long.
struct Definition {
  std::uint32_t factor = 0;
  bool shown = false;
  std::uint32_t start = 0;
  std::uint32_t size = 0;
  Words a;  // keyframe 1
  Words b;  // keyframe 2
};

// Every word is kFill except the flags (word 1), words 4 and 5, and word 6, whose bytes 0x11 to
// 0x44 are the per-kind slot bytes that a run marks.
void placeSector(Machine& m) {
  Words record(kSectorWords, kFill);
  record[1] = kFlags;
  record[4] = 2;
  record[5] = 4u << 24 | 3u << 8 | 2;
  record[6] = 0x44332211;
  m.write(kSector, record);
  for (unsigned kind = 0; kind < 4; ++kind) {
    const std::uint32_t array = kArrays + 0x100 * kind;
    const std::uint32_t words[] = {array};
    m.write(m.facts.layout.definitions[kind], words);
  }
}

// Index 1 of the kind's array; its current entry (2) blends keyframes 1
// and 2 (keyframe 0 is never used).
void placeDefinition(Machine& m, unsigned kind, const Definition& d) {
  // Keyframe 0 is size bytes of 0xBAD0BAD0, then keyframes 1 and 2 follow, then one spare vertex,
  // so a read one word past keyframe 2 stays inside written data.
  const std::uint32_t at = kDefinitions + 0x400 * kind;
  const std::uint32_t arrayWords[] = {0, at};
  m.write(kArrays + 0x100 * kind, arrayWords);
  const std::uint32_t entry = d.factor | 1u << 8 | 2u << 16 | (d.shown ? 1u : 0u) << 24;
  const Words header{2u << 16, d.start << 8 | d.size << 16, kKeyframes, 0, 0, 0, 0, 0, entry, 0};
  m.write(at, header);
  Words frames(d.size / 4, 0xBAD0BAD0);
  frames.insert(frames.end(), d.a.begin(), d.a.end());
  frames.insert(frames.end(), d.b.begin(), d.b.end());
  frames.push_back(vertex(7, 8, 9));
  m.write(at + kKeyframes, frames);
}

Words sectorWords(Machine& m) { return peekWords(m.core, kSector, kSectorWords); }

// Byte n of `slots` on for kind n alone, at index 1.
std::uint32_t only(unsigned kind) { return ~(0xFEu << (8 * kind)); }

// A byte with its top bit set (0xFF, 0x80) is skipped and a 0x7F byte runs; 0x7F picks index 127,
// so each kind's array also gets a pointer there. Byte n belongs to kind n in little-endian order,
// so 0x7F7F7F80 leaves only kind 0 off.
TEST(SectorAnimation, RunsOnlyTheSlotsWhoseByteIsOn) {
  struct Case {
    std::uint32_t slots;
    std::vector<unsigned> run;
  };
  const Case cases[] = {{0xFFFFFFFF, {}}, {0x80808080, {}}, {0x7F7F7F7F, {0, 1, 2, 3}}, {0x7F7F7F80, {1, 2, 3}},
                        {0xFF7FFFFF, {2}}, {0x7FFFFFFF, {3}}};
  const std::uint8_t before[] = {0x11, 0x22, 0x33, 0x44};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("slots {:08X}", c.slots));
    Machine m;
    placeSector(m);
    for (unsigned kind = 0; kind < 4; ++kind) {
      placeDefinition(m, kind, {.size = 8, .a = {kind + 1, kind + 0x10}, .b = {0, 0}});
      const std::uint32_t index127[] = {kDefinitions + 0x400 * kind};
      m.write(kArrays + 0x100 * kind + 4 * 0x7F, index127);
    }
    const Words original = sectorWords(m);
    terrain::animateSector(m.frame, m.facts.layout, kSector, c.slots);
    for (unsigned kind = 0; kind < 4; ++kind) {
      const bool ran = std::find(c.run.begin(), c.run.end(), kind) != c.run.end();
      EXPECT_EQ(peek8(m.core, kSector + 24 + kind), ran ? 0xFF : before[kind]) << "kind " << kind;
    }
    if (c.run.empty()) {
      EXPECT_EQ(sectorWords(m), original);
    }
  }
}

// While the factor is 0, keyframe 1 is copied. Starting from 0x3234, the hidden far slot clears
// bit 0x2000, and the detail slot clears bit 0x4000 when hidden and sets it when shown. A layout
// holding only the definition pointers writes at the array's first word and leaves the flags
// alone.
TEST(SectorAnimation, VectorSlotsCopyKeyframeOneAndDriveTheirFlag) {
  struct Case {
    std::string name;
    bool engine;
    unsigned kind;
    bool shown;
    std::uint32_t destination;
    std::uint32_t flags;
  };
  const Case cases[] = {
      {"far, hidden", true, 0, false, kFarVertices + 4, 0x1234},
      {"detail, hidden", true, 2, false, kDetailVertices + 4, 0x3234},
      {"detail, shown", true, 2, true, kDetailVertices + 4, 0x7234},
      {"first title: no flags, no start offset", false, 2, true, kDetailVertices, 0x3234},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    terrain::AnimationLayout layout;
    layout.definitions = m.facts.layout.definitions;
    if (c.engine) layout = m.facts.layout;
    placeSector(m);
    test_support::poke16(m.core, kSector + 4, 0x3234);
    // Keyframe 2 is never read while the factor is 0.
    placeDefinition(m, c.kind, {.shown = c.shown, .start = 1, .size = 4, .a = {0xA1A1A1A1}, .b = {0xB2B2B2B2}});
    terrain::animateSector(m.frame, layout, kSector, only(c.kind));
    EXPECT_EQ(test_support::peek32(m.core, c.destination), 0xA1A1A1A1u);
    EXPECT_EQ(peek16(m.core, kSector + 4), c.flags);
  }
}

// At factor 128 each field lands midway: depth (100 + 200) / 2 = 150, across 300, height 200. The
// GTE is left with the factor times 16 (2048) in data register 8, the fields of the word after
// keyframe 1 in registers 9–11, and those of keyframe 2's last vertex in control registers 21–23.
TEST(SectorAnimation, VectorSlotsBlendEachFieldWithTheGte) {
  Machine m;
  placeSector(m);
  placeDefinition(m, 2, {.factor = 128, .shown = true, .size = 8,
                         .a = {vertex(100, 200, 300), vertex(10, 20, 30)},
                         .b = {vertex(200, 400, 100), vertex(30, 40, 50)}});
  terrain::animateSector(m.frame, m.facts.layout, kSector, only(2));
  EXPECT_EQ(peekWords(m.core, kDetailVertices, 2), (Words{vertex(150, 300, 200), vertex(20, 30, 40)}));
  psx::cpu::Gte& gte = m.core.gte();
  EXPECT_EQ(gte.readData(8), 128u * 16);
  // The look-ahead word past keyframe 1 is the first word of keyframe 2.
  EXPECT_EQ(gte.readData(9), 200u);
  EXPECT_EQ(gte.readData(10), 400u);
  EXPECT_EQ(gte.readData(11), 100u);
  EXPECT_EQ(gte.readControl(21), 30u);
  EXPECT_EQ(gte.readControl(22), 40u);
  EXPECT_EQ(gte.readControl(23), 50u);
}

// Kind 1 writes one colour per keyframe word at a 12-byte stride, leaves the word between alone,
// and clears the top byte. At 128 each channel averages, so 0x50 with 0x40 gives 0x48.
TEST(SectorAnimation, ColourSlotsStepThroughTheFarColours) {
  struct Case {
    std::uint32_t factor;
    Words written;  // at kFarColours and kFarColours + 12
  };
  const Case cases[] = {{0, {0x00102030, 0x00405060}}, {128, {0x00202020, 0x00404850}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("factor {}", c.factor));
    Machine m;
    placeSector(m);
    placeDefinition(m, 1, {.factor = c.factor, .size = 8, .a = {0x00102030, 0x03405060}, .b = {0x00302010, 0x00404040}});
    terrain::animateSector(m.frame, m.facts.layout, kSector, only(1));
    EXPECT_EQ(test_support::peek32(m.core, kFarColours), c.written[0]);
    EXPECT_EQ(test_support::peek32(m.core, kFarColours + 12), c.written[1]);
    EXPECT_EQ(test_support::peek32(m.core, kFarColours + 4), kFill);
  }
}

// Keyframe words are taken in pairs, list 1 then list 2, and written into every other word of each
// list. List 1 loses the top byte; list 2 keeps keyframe 1's top byte (0x7F, 0x80) unblended.
TEST(SectorAnimation, PairSlotsKeepTheTopByteOfTheSecondList) {
  struct Case {
    std::uint32_t factor;
    Words list1;
    Words list2;
  };
  const Case cases[] = {
      {0, {0x00AABBCC, kFill, 0x00DDEEFF}, {0x7F112233, kFill, 0x80445566}},
      {128, {0x00202020, kFill, 0x00404040}, {0x7F202020, kFill, 0x80404040}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("factor {}", c.factor));
    Machine m;
    placeSector(m);
    placeDefinition(m, 3, {.factor = c.factor, .size = 16,
                           .a = c.factor == 0 ? Words{0x00AABBCC, 0x7F112233, 0x02DDEEFF, 0x80445566}
                                              : Words{0x00302010, 0x7F302010, 0x02404040, 0x80404040},
                           .b = {0x00102030, 0x00102030, 0x00404040, 0x00404040}});
    terrain::animateSector(m.frame, m.facts.layout, kSector, only(3));
    EXPECT_EQ(peekWords(m.core, kList1, 3), c.list1);
    EXPECT_EQ(peekWords(m.core, kList2, 3), c.list2);
  }
}

// A size of zero, or one such as 6, 2 or 12 that the slot cannot step through in whole words or
// word pairs, copies nothing. The slot byte still becomes 0xFF and a vector slot still updates its
// flag.
TEST(SectorAnimation, SkipsKeyframesItCannotWalkInWholeSteps) {
  struct Case {
    unsigned kind;
    std::uint32_t size;
  };
  const Case cases[] = {{0, 0}, {2, 6}, {1, 0}, {1, 2}, {3, 0}, {3, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("kind {} size {}", c.kind, c.size));
    Machine m;
    placeSector(m);
    placeDefinition(m, c.kind, {.factor = 16, .size = c.size, .a = Words(4, 0x01010101), .b = Words(4, 0)});
    Words expected = sectorWords(m);
    terrain::animateSector(m.frame, m.facts.layout, kSector, only(c.kind));
    expected[6] |= 0xFFu << (8 * c.kind);
    Words after = sectorWords(m);
    after[1] = expected[1];  // a vector slot still drives its flag
    EXPECT_EQ(after, expected);
  }
}

}  // namespace
