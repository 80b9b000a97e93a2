#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "runtime/psx/core/core.h"
#include "runtime/psx/game/game.h"
#include "tests/support/bare_title.h"
#include "tests/support/log_capture.h"
#include "tests/support/native_contract.h"
#include "tests/support/native_harness.h"
#include "tests/titles/zolte1/core/natives_machine.h"
#include "titles/zolte1/core/mobile/native_environment_light.h"

namespace {

using natives_test::kHi;
using natives_test::kLo;
using natives_test::Machine;
using test_support::peek16;
using test_support::peek32;
using test_support::peek8;
using test_support::peekWords;
using test_support::poke16;
using test_support::poke32;
using test_support::poke8;

constexpr std::uint32_t kRoutine = 0x8002A6FC;
constexpr std::uint32_t kV0 = 2;
constexpr std::uint32_t kV1 = 3;

constexpr std::uint32_t kListWords[] = {0x80078560, 0x80078568, 0x80078570, 0x80078578,
                                        0x80078580, 0x80078588, 0x800785A0};
constexpr std::uint32_t kArrays = 0x8008F000;  // list k's array at kArrays + 0x100 k
constexpr std::uint32_t kNodes = 0x80090000;
constexpr std::uint32_t kSmall = 0x800A0000;
constexpr std::uint32_t kLarge = 0x800A1000;
constexpr std::uint32_t kObjectTable = 0x800A4000;
constexpr std::uint32_t kObjects = 0x800A5000;
constexpr std::uint32_t kLevelHeader = 0x800A6000;
constexpr std::uint32_t kVertices = 0x800A7000;

// A step of a chain: flags (bit 0 alternate successor, bit 1 stop), the
// duration, the successors and the value (a byte in byte chains, a word in
// record chains).
struct Step {
  std::uint8_t flags, duration, next, alternate;
  std::uint32_t value;
};

struct Node {
  std::uint8_t flags, step, countdown;
};

void layNode(Core& core, std::uint32_t node, Node header, bool byteSteps, const std::vector<Step>& steps) {
  poke8(core, node + 1, header.flags);
  poke8(core, node + 2, header.step);
  poke8(core, node + 3, header.countdown);
  for (std::uint32_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    if (byteSteps) {
      const std::uint32_t at = node + 8 + 4 * i;
      poke8(core, at, static_cast<std::uint8_t>((s.duration << 2) | s.flags));
      poke8(core, at + 1, s.next);
      poke8(core, at + 2, s.alternate);
      poke8(core, at + 3, static_cast<std::uint8_t>(s.value));
    } else {
      const std::uint32_t at = node + 12 + 8 * i;
      poke8(core, at, s.flags);
      poke8(core, at + 1, s.duration);
      poke8(core, at + 2, s.next);
      poke8(core, at + 3, s.alternate);
      poke32(core, at + 4, s.value);
    }
  }
}

// List `list` (1 to 7) holds the given nodes.
void layList(Core& core, unsigned list, const std::vector<std::uint32_t>& nodes) {
  const std::uint32_t array = kArrays + 0x100 * list;
  poke32(core, kListWords[list - 1], static_cast<std::uint32_t>(nodes.size()));
  poke32(core, kListWords[list - 1] + 4, array);
  for (std::uint32_t i = 0; i < nodes.size(); ++i) poke32(core, array + 4 * i, nodes[i]);
}

void layTables(Core& core) {
  poke32(core, 0x800785C0, kSmall);
  poke32(core, 0x800785C4, kLarge);
  poke32(core, 0x800785A8, kObjectTable);
  poke32(core, 0x800785D4, kLevelHeader);
  poke32(core, kLevelHeader + 16, kVertices);
  for (std::uint32_t i = 0; i < 8; ++i) poke32(core, kObjectTable + 4 * i, kObjects + 88 * i);
}

struct WalkCase {
  const char* name;
  Node node;
  std::vector<Step> steps;
  std::uint32_t elapsed;
  Node after;
  bool tagged;  // the walk ended and the object took its tag
  std::uint32_t v0, v1;
};

// Record-chain walks, seen through a tag node of list 4 (the second tag
// list) whose object is object 2: the node's bytes, the tag and the pair
// left in v0 and v1.
TEST(EnvironmentLight, WalksRecordChainsByTheElapsedFields) {
  constexpr std::uint32_t slot = kObjectTable + 8;
  const WalkCase cases[] = {
      {"halted", {2, 0, 5}, {{0, 4, 1, 1, 0}, {0, 4, 0, 0, 0}}, 1, {2, 0, 5}, false, 5, 2},
      {"counting down", {0, 0, 5}, {{0, 4, 1, 1, 0}, {0, 4, 0, 0, 0}}, 2, {0, 0, 3}, false, 3, 0},
      {"countdown equal to the elapsed fields", {0, 0, 3}, {{0, 4, 1, 1, 0}, {4, 6, 0, 0, 0}}, 3, {4, 1, 6}, true,
       slot, 1},
      {"excess passing two steps", {0, 0, 1}, {{0, 9, 1, 1, 0}, {0, 4, 2, 2, 0}, {0, 2, 3, 3, 0}, {8, 3, 0, 0, 0}},
       7, {8, 3, 3}, true, slot, 3},
      {"alternate successor of the node", {1, 0, 0}, {{0, 9, 1, 2, 0}, {0, 4, 0, 0, 0}, {0, 7, 0, 0, 0}}, 1,
       {0, 2, 6}, true, slot, 2},
      {"alternate successor of a passed step", {0, 0, 0}, {{0, 9, 1, 1, 0}, {1, 1, 0, 2, 0}, {0, 7, 0, 0, 0}}, 2,
       {0, 2, 6}, true, slot, 2},
      {"stop step ends at once", {0, 0, 0}, {{2, 0, 1, 1, 0}, {2, 5, 1, 1, 0}}, 42, {2, 1, 5}, true, slot, 1},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    layTables(m.core);
    const std::uint32_t node = kNodes + 0x100;
    layNode(m.core, node, c.node, false, c.steps);
    poke16(m.core, node + 4, 2);
    layList(m.core, 4, {kNodes, node});
    layNode(m.core, kNodes, {2, 0, 0}, false, {});  // a halted node ahead of it
    poke8(m.core, kObjects + 88 * 2 + 25, 0xEE);
    const Machine::Registers before = m.callSeeded(kRoutine, {c.elapsed});
    EXPECT_EQ(peek8(m.core, node + 1), c.after.flags);
    EXPECT_EQ(peek8(m.core, node + 2), c.after.step);
    EXPECT_EQ(peek8(m.core, node + 3), c.after.countdown);
    EXPECT_EQ(peek8(m.core, kObjects + 88 * 2 + 25), c.tagged ? 1 : 0xEE);
    EXPECT_EQ(m.changedRegisters(before, {{kV0, c.v0}, {kV1, c.v1}}), "");
  }
}

// Calls the routine twice with `elapsed` and counts the warnings that hold
// `text`: each fault of the lists is reported once.
std::size_t warningsOverTwoCalls(Machine& m, std::uint32_t elapsed, const std::string& text) {
  test_support::LogCapture log;
  m.callSeeded(kRoutine, {elapsed});
  m.callSeeded(kRoutine, {elapsed});
  std::size_t warnings = 0;
  for (const std::string& line : log.bodies()) warnings += line.find(text) != std::string::npos;
  return warnings;
}

// A cycle of steps that take no time would hold the routine for ever: the
// walk gives up with one warning and leaves the node where it stopped.
TEST(EnvironmentLight, GivesUpOnAChainThatNeverComesToRest) {
  Machine m;
  layTables(m.core);
  layNode(m.core, kNodes, {0, 0, 0}, false, {{0, 0, 1, 1, 0}, {0, 0, 0, 0, 0}});
  layList(m.core, 3, {kNodes});
  EXPECT_EQ(warningsOverTwoCalls(m, 1, "never comes to rest"), 1u);
  EXPECT_EQ(peek8(m.core, kNodes + 3), 0);
}

// Lists whose nodes and walks would hold the routine for hours (a hundred
// thousand nodes each walking its chain as far as it may) stop once a call
// has done more than a level's animations ever ask for, with one warning;
// the lists after the one it stopped in are left as they stand.
TEST(EnvironmentLight, StopsWhenTheListsAskForMoreWorkThanALevelCan) {
  Machine m;
  layTables(m.core);
  constexpr std::uint32_t kNodeCount = 100000;
  constexpr std::uint32_t kLongArray = 0x80100000;
  layNode(m.core, kNodes, {0, 0, 0}, false, {{0, 1, 1, 1, 0}, {0, 1, 0, 0, 0}});
  poke32(m.core, kListWords[2], kNodeCount);
  poke32(m.core, kListWords[2] + 4, kLongArray);
  for (std::uint32_t i = 0; i < kNodeCount; ++i) poke32(m.core, kLongArray + 4 * i, kNodes);
  const std::uint32_t later = kNodes + 0x100;
  layNode(m.core, later, {0, 0, 9}, false, {{0, 4, 0, 0, 0}});
  layList(m.core, 4, {later});
  EXPECT_EQ(warningsOverTwoCalls(m, 0x7FFFFFFF, "the lists ask for more than 1048576 nodes, steps and entries"), 1u);
  EXPECT_EQ(peek8(m.core, later + 3), 9) << "the next list's node was not reached";
}

// The routine takes an address error on the console at the first word it
// loads from a node array that is not word-aligned; read across two words,
// such an array names a node no list holds. The list is passed over with
// one warning and the lists after it still run.
TEST(EnvironmentLight, PassesOverANodeArrayThatIsNotWordAligned) {
  Machine m;
  layTables(m.core);
  layNode(m.core, kNodes, {0, 0, 9}, false, {{0, 4, 0, 0, 0}});
  const std::uint32_t skewed = kArrays + 0x302;
  for (std::uint32_t i = 0; i < 4; ++i) poke8(m.core, skewed + i, static_cast<std::uint8_t>(kNodes >> (8 * i)));
  poke32(m.core, kListWords[2], 1);
  poke32(m.core, kListWords[2] + 4, skewed);
  const std::uint32_t later = kNodes + 0x100;
  layNode(m.core, later, {0, 0, 9}, false, {{0, 4, 0, 0, 0}});
  layList(m.core, 4, {later});
  EXPECT_EQ(warningsOverTwoCalls(m, 1, "not word-aligned"), 1u);
  EXPECT_EQ(peek8(m.core, kNodes + 3), 9) << "the skewed array's node was walked";
  EXPECT_EQ(peek8(m.core, later + 3), 7) << "the next list's node was not walked";
}

// Texture frames: list 1 copies a frame's records over a slot, list 2
// scrolls a slot's coordinates by the phase its passed steps add up to.
TEST(EnvironmentLight, CopiesAndScrollsTextureRecords) {
  Machine m;
  layTables(m.core);
  for (std::uint32_t i = 0; i < 4 * 16; ++i) poke32(m.core, kSmall + 4 * i, 0x1000 + i);
  for (std::uint32_t i = 0; i < 6 * 42; ++i) poke32(m.core, kLarge + 4 * i, 0x20000 + i);
  const std::uint32_t copy = kNodes;
  layNode(m.core, copy, {0, 0, 1}, true, {{0, 3, 1, 1, 0}, {0, 5, 0, 0, 3}});
  poke32(m.core, copy + 4, 1);
  const std::uint32_t scroll = kNodes + 0x100;
  // Phase 120 plus 4 and 6 from the two steps passed wraps to 2.
  layNode(m.core, scroll, {0, 0, 0}, true, {{0, 1, 1, 1, 0}, {0, 1, 2, 2, 4}, {0, 9, 0, 0, 6}});
  poke16(m.core, scroll + 4, 4);
  poke16(m.core, scroll + 6, 120);
  layList(m.core, 1, {copy});
  layList(m.core, 2, {scroll});
  const Machine::Registers before = m.callSeeded(kRoutine, {2});

  EXPECT_EQ(peekWords(m.core, kSmall + 16, 4), peekWords(m.core, kSmall + 48, 4));
  EXPECT_EQ(peekWords(m.core, kLarge + 168, 42), peekWords(m.core, kLarge + 3 * 168, 42));
  EXPECT_EQ(peek8(m.core, copy + 3), 4);

  EXPECT_EQ(peek16(m.core, scroll + 6), 2);
  // Slot 4's small record keeps its other bytes.
  std::vector<std::uint32_t> small = {0x1010, 0x1011, 0x1012, 0x1013};
  for (std::uint32_t& word : small) word &= 0xFFFF00FF;
  EXPECT_EQ(peekWords(m.core, kSmall + 16 * 4, 4), small);
  const std::uint32_t large = kLarge + 168 * 4;
  const std::uint8_t coarse = 0;  // 2 >> 2
  const std::uint8_t fine = 1;    // 2 >> 1
  std::vector<std::uint8_t> expected;
  for (std::uint32_t b = 1; b < 168; b += 4) {
    if (b < 9) expected.push_back(coarse);
    else if (b < 25) expected.push_back(fine);
    else if (b < 41) expected.push_back(fine ^ 0x20);
    else if (b < 73) expected.push_back(fine);
    else if (b < 105) expected.push_back((fine + 16) & 0x3F);
    else if (b < 137) expected.push_back(fine ^ 0x20);
    else expected.push_back((fine + 48) & 0x3F);
  }
  std::vector<std::uint8_t> got;
  for (std::uint32_t b = 1; b < 168; b += 4) got.push_back(peek8(m.core, large + b));
  EXPECT_EQ(got, expected);
  EXPECT_EQ(peek32(m.core, large) & 0xFFFF00FF, 0x200A8u) << "bytes between the coordinates stay";
  EXPECT_EQ(m.changedRegisters(before, {{kV0, large}, {kV1, 2}, {kHi, 0}, {kLo, 4 * 168}}), "");
}

// A key set word: a 14-bit base and two signed 9-bit deltas.
constexpr std::uint32_t packed(std::int32_t base, std::int32_t first, std::int32_t second) {
  return (static_cast<std::uint32_t>(base) & 0x3FFF) | ((static_cast<std::uint32_t>(first) & 0x1FF) << 14) |
         (static_cast<std::uint32_t>(second) << 23);
}

// A destination word of words 0 and 1, from its three values.
constexpr std::uint32_t laid(std::int32_t a, std::int32_t b, std::int32_t c) {
  return static_cast<std::uint32_t>(a) + ((static_cast<std::uint32_t>(b - a) & 0x1FF) << 14) +
         (static_cast<std::uint32_t>(c - a) << 23);
}

// The destination's third word.
constexpr std::uint32_t laidThird(std::int32_t a, std::int32_t b, std::int32_t c) {
  return static_cast<std::uint32_t>(a) + (static_cast<std::uint32_t>(b - a) << 16) +
         (static_cast<std::uint32_t>(c - a) << 24);
}

constexpr std::uint32_t kBlendNode = kNodes + 0x200;
constexpr std::uint32_t kKeys = kBlendNode + 0x40;

// A vertex blend node at its last step, whose word names weight, key set i
// and key set j, over `entries` entries written to destination entry 5.
void layBlendNode(Core& core, std::uint32_t word, std::uint32_t entries) {
  layTables(core);
  layNode(core, kBlendNode, {0, 0, 0}, false, {{0, 9, 1, 1, 0}, {0, 3, 1, 1, word}});
  poke32(core, kBlendNode + 4, (5u << 16) | entries);
  poke32(core, kBlendNode + 8, kKeys - kBlendNode);
  layList(core, 7, {kBlendNode});
}

// Weight 0 copies key set i: an entry whose third word has no negative
// delta keeps words 0 and 1 as they are; one with a negative delta starts
// every word from the position the third word's smaller delta names.
TEST(EnvironmentLight, CopiesAKeySetIntoTheTerrainVertices) {
  Machine m;
  layBlendNode(m.core, (0u << 16) | (1u << 8) | 0, 3);
  const std::uint32_t set1 = kKeys + 36;
  const std::uint32_t entries[] = {
      packed(100, 5, 7),  packed(200, -3, 2), packed(300, 10, 20),   // kept
      packed(50, 2, 4),   packed(60, 1, 3),   packed(400, -4, -10),  // from the third value
      packed(70, 8, -1),  packed(80, 0, 9),   packed(500, -10, -4),  // from the second value
  };
  test_support::pokeWords(m.core, set1, entries);
  const Machine::Registers before = m.callSeeded(kRoutine, {0});
  const std::vector<std::uint32_t> expected = {
      packed(100, 5, 7), packed(200, -3, 2), laidThird(300, 310, 320),
      laid(54, 50, 52),  laid(63, 60, 61),   laidThird(390, 400, 396),
      laid(78, 69, 70),  laid(80, 89, 80),   laidThird(490, 496, 500),
  };
  EXPECT_EQ(peekWords(m.core, kVertices + 60, 9), expected);
  // v1: the last re-based entry's second delta less its first.
  EXPECT_EQ(m.changedRegisters(before, {{kV0, set1 + 36}, {kV1, 6}, {kHi, 0}, {kLo, 36}}), "");
}

// A weight between the key sets blends them on the GTE (GPF of set i by
// 4096 - 16w, GPL of set j by 16w); the blended third values choose where
// every word of the entry starts.
TEST(EnvironmentLight, BlendsTwoKeySetsOnTheGte) {
  Machine m;
  layBlendNode(m.core, (1u << 16) | (0u << 8) | 128, 1);
  const std::uint32_t a[] = {packed(1000, 10, 20), packed(10, 10, 20), packed(100, 10, 20)};
  const std::uint32_t b[] = {packed(2000, 30, -10), packed(30, 10, -20), packed(200, -50, 0)};
  test_support::pokeWords(m.core, kKeys, a);
  test_support::pokeWords(m.core, kKeys + 12, b);
  const Machine::Registers before = m.callSeeded(kRoutine, {0});
  EXPECT_EQ(peekWords(m.core, kVertices + 60, 3),
            (std::vector<std::uint32_t>{laid(1520, 1505, 1500), laid(30, 20, 20), laidThird(130, 160, 150)}));
  EXPECT_EQ(peekWords(m.core, 0x1F800000, 6), (std::vector<std::uint32_t>{1500, 1520, 1505, 20, 30, 20}));
  EXPECT_EQ(m.core.gte().readData(8), 2048u);
  EXPECT_EQ(m.core.gte().readData(25), 150u * 4096);
  EXPECT_EQ(m.core.gte().readData(27), 160u * 4096);
  EXPECT_EQ(m.changedRegisters(before, {{kV0, kKeys + 12}, {kV1, kKeys + 24}, {kHi, 0}, {kLo, 0}}), "");
}

struct ContractCase {
  const char* name;
  std::uint32_t elapsed;
  std::vector<std::uint32_t> blends;  // list 7: step words of its nodes
};

// The native against the guest routine it replaces (guest/
// environment_light.S, at the game's own address), over every kind of list.
TEST(EnvironmentLightContract, LeavesWhatItsRoutineLeaves) {
  const ContractCase cases[] = {
      {"a blend last", 2, {(0u << 16) | (1u << 8), (1u << 16) | (0u << 8) | 128}},
      {"a copy last", 2, {(1u << 16) | (0u << 8) | 200, (0u << 16) | (1u << 8)}},
      {"no vertex blends", 2, {}},
      {"nothing elapsed", 0, {(1u << 16) | (0u << 8) | 128}},
  };
  for (const ContractCase& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::BareTitle runtime;
    Game game{runtime};
    Core& core = *game.core;
    std::string error;
    ASSERT_TRUE(test_support::placeGuestProgram(core, std::string(GUEST_DIR) + "/zolte1_environment_light.exe",
                                                "environment_light", error))
        << error;
    zolte1::native::registerEnvironmentLightOverrides(core);
    layTables(core);
    for (std::uint32_t i = 0; i < 6 * 4; ++i) poke32(core, kSmall + 4 * i, 0x01020304 * (i + 1));
    for (std::uint32_t i = 0; i < 6 * 42; ++i) poke32(core, kLarge + 4 * i, 0x05060708 * (i + 1));
    const std::uint32_t copy = kNodes;
    layNode(core, copy, {0, 0, 1}, true, {{0, 3, 1, 1, 0}, {0, 5, 0, 0, 3}});
    poke32(core, copy + 4, 1);
    const std::uint32_t halted = kNodes + 0x40;
    layNode(core, halted, {2, 0, 7}, true, {});
    layList(core, 1, {halted, copy});
    const std::uint32_t scroll = kNodes + 0x80;
    layNode(core, scroll, {1, 0, 0}, true, {{0, 1, 1, 2, 0}, {0, 1, 2, 2, 4}, {1, 1, 0, 1, 0xF6}});
    poke16(core, scroll + 4, 4);
    poke16(core, scroll + 6, 120);
    layList(core, 2, {scroll});
    const std::uint32_t waiting = kNodes + 0xC0;
    layNode(core, waiting, {0, 0, 9}, false, {});
    layList(core, 3, {waiting});
    const std::uint32_t tag = kNodes + 0x100;
    layNode(core, tag, {0, 0, 1}, false, {{0, 9, 1, 1, 0}, {0, 1, 2, 2, 0}, {1, 3, 0, 3, 0}, {8, 3, 0, 0, 0}});
    poke16(core, tag + 4, 2);
    layList(core, 4, {waiting, tag});
    std::vector<std::uint32_t> blends;
    for (std::uint32_t n = 0; n < c.blends.size(); ++n) {
      const std::uint32_t node = kNodes + 0x200 + 0x100 * n;
      layNode(core, node, {0, 0, 0}, false, {{0, 9, 1, 1, 0}, {0, 3, 1, 1, c.blends[n]}});
      poke32(core, node + 4, ((4 * n) << 16) | 3);
      poke32(core, node + 8, 0x40);
      const std::uint32_t keys[] = {
          packed(100, 5, 7),   packed(200, -3, 2),   packed(300, 10, 20),   packed(50, 2, 4),
          packed(60, 1, 3),    packed(400, -4, -10), packed(70, 8, -1),     packed(80, 0, 9),
          packed(500, -10, -4), packed(1000, 10, 20), packed(10, 10, 20),   packed(100, 10, 20),
          packed(2000, 30, -10), packed(30, 10, -20), packed(200, -50, 0), packed(16000, 200, -200),
          packed(9, -9, 9),    packed(4000, 100, 50)};
      test_support::pokeWords(core, node + 0x40, keys);
      blends.push_back(node);
    }
    layList(core, 7, blends);
    const std::uint32_t arguments[] = {c.elapsed};
    std::vector<std::int32_t> frame;
    for (std::int32_t offset = -64; offset < 0; offset += 4) frame.push_back(offset);
    EXPECT_EQ(test_support::checkNativeContract(
                  core, {.address = kRoutine, .arguments = arguments, .looseStackOffsets = frame})
                  .faults,
              "");
  }
}

}  // namespace
