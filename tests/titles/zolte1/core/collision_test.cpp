#include <cmath>
#include <cstdint>
#include <string>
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
#include "titles/zolte1/core/mobile/native_collision_shade.h"
#include "titles/zolte1/core/mobile/native_mobile_collision.h"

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
using test_support::pokeWords;

constexpr std::uint32_t kClear = 0x800529CC;
constexpr std::uint32_t kWalk = 0x8004E3C8;
constexpr std::uint32_t kShade = 0x800533D0;

constexpr unsigned kAt = 1, kV0 = 2, kV1 = 3, kA1 = 5, kA2 = 6, kA3 = 7, kT0 = 8;

constexpr std::uint32_t kGrid = 0x80088000;
constexpr std::uint32_t kProbe = 0x800B0000;
constexpr std::uint32_t kFlagsWord = 0x800B0010;
constexpr std::uint32_t kObjects = 0x800B1000;
constexpr std::uint32_t kHeaders = 0x800B2000;
constexpr std::uint32_t kSaveArea = 0x80077DD8;
constexpr std::uint32_t kNullX = 0x8000000C;  // the x word of a null link

constexpr std::uint32_t object(std::uint32_t n) { return kObjects + 88 * n; }
constexpr std::uint32_t bucket(std::uint32_t row, std::uint32_t col) { return kGrid + 4 * (32 * row + col); }
std::uint32_t word(std::int32_t v) { return static_cast<std::uint32_t>(v); }

// A primitive header word: radius, type and the bits 0 last, 1 non-blocking,
// 2 unmarked.
constexpr std::uint32_t primitive(std::uint32_t radius, std::uint32_t type, std::uint32_t bits) {
  return (radius << 16) | (type << 8) | bits;
}

constexpr std::int32_t kX = 3 * 8192 + 0x1000 + 100;  // column 3, nearer column 4
constexpr std::int32_t kY = 5 * 8192 + 200;           // row 5, nearer row 4
constexpr std::int32_t kZ = 1000;

struct Walk {
  std::uint32_t a2, a3, skip, mode;
};

void placeProbe(Core& core) {
  poke32(core, 0x80075778, kGrid);
  pokeWords(core, kProbe, std::vector<std::uint32_t>{word(kX), word(kY), word(kZ)});
}

// Object n at the probe's position plus (dx, dy, dz), linked to `link`, with
// bounding radius `bound` and the primitive words given (none: no header).
void placeObject(Core& core, std::uint32_t n, std::int32_t dx, std::int32_t dy, std::int32_t dz, std::uint32_t link,
                 std::uint16_t bound, const std::vector<std::uint32_t>& primitives) {
  pokeWords(core, object(n) + 12, std::vector<std::uint32_t>{word(kX + dx), word(kY + dy), word(kZ + dz)});
  poke32(core, object(n) + 4, link);
  if (primitives.empty()) return;
  const std::uint32_t header = kHeaders + 0x100 * n;
  poke32(core, object(n) + 8, header);
  poke16(core, header, bound);
  pokeWords(core, header + 4, primitives);
}

Machine::Registers walk(Machine& m, std::int32_t radius, const Walk& w) {
  // The fifth and sixth arguments sit at sp+16 and sp+20 of the call.
  m.core.gpr[29] = 0x801FFF00;
  poke32(m.core, 0x801FFF10, w.skip);
  poke32(m.core, 0x801FFF14, w.mode);
  for (unsigned r = 1; r < 32; ++r) {
    if (r != 29) m.core.gpr[r] = 0x5EED0000 + r;
  }
  m.core.hi = 0x5EED00AA;
  m.core.lo = 0x5EED00BB;
  Machine::Registers before = m.registers();
  const std::vector<std::uint32_t> arguments = {kProbe, word(radius), w.a2, w.a3};
  for (std::size_t i = 0; i < arguments.size(); ++i) before[4 + i] = arguments[i];
  const auto outcome = test_support::callGuest(m.core, kWalk, arguments);
  EXPECT_TRUE(outcome.result.returned()) << outcome.result.message;
  return before;
}

// Four bucket cells around the probe, each with an object of one shape:
// the probe's own cell a sphere (behind a skipped object that would hit),
// the column neighbour a raised sphere, the row neighbour a capsule and the
// diagonal a sphere on an animated vertex.
void layScene(Core& core) {
  placeProbe(core);
  constexpr std::uint32_t kSkipped = 4;
  poke32(core, bucket(5, 3), object(kSkipped));
  placeObject(core, kSkipped, 0, 0, 0, object(0), 500, {primitive(100, 0x00, 1), 0x80});
  placeObject(core, 0, 150, 0, 0, 0, 500, {primitive(100, 0x04, 1), 0x1});
  poke32(core, bucket(5, 4), object(1));
  placeObject(core, 1, 0, 0, -400, 0, 500,
              {primitive(10, 0x00, 0), 0x100,                   // too small to reach
               primitive(400, 0x00, 2 | 4), 0x10,               // reached, non-blocking and unmarked
               primitive(50, 0x16, 1 | 4), 400u << 16, 0x2});  // raised back to the probe, unmarked
  // A capsule whose span misses the probe and whose nearer cap is out of
  // reach, then one whose span holds the probe.
  poke32(core, bucket(4, 3), object(2));
  placeObject(core, 2, 0, 120, 1000, 0, 2000,
              {primitive(50, 0x02, 0), (word(-800) << 16) | (word(-900) & 0xFFFF), (word(-10) << 16) | (word(-970) & 0xFFFF), 10, 0x200,
               primitive(50, 0x2C, 1), (word(-500) << 16) | (word(-1500) & 0xFFFF), 0, 0, 0x4});
  poke32(core, bucket(4, 4), object(3));
  placeObject(core, 3, -300, 0, 0, 0, 500, {primitive(60, 0x03, 1), 7, 0x8});
  // Object 3: identity rotation, class 1, animation 0, frame 0, whose vertex
  // 7 sits 300 units along the object's depth axis.
  pokeWords(core, object(3) + 32, std::vector<std::uint32_t>{0x1000, 0, 0x1000, 0, 0x1000});
  poke16(core, object(3) + 54, 1);
  poke32(core, 0x80076378 + 4, 0x800B3000);
  poke32(core, 0x800B3000 + 56, 0x800B3100);
  poke32(core, 0x800B3100 + 36, 0x000B4000);
  poke32(core, 0x800B4000 + 4 * 7, 300u << 21);
  poke32(core, kNullX, 0xC0FFEE);
}

struct WalkCase {
  const char* name;
  std::uint32_t mode;
  bool sphereBlocks;  // object 0 has its collision header
  std::uint32_t v0, v1, flags;
  std::vector<bool> marked;  // objects 0 to 4
  std::uint32_t lo;
};

TEST(MobileCollisionWalk, TestsTheShapesOfFourBucketCells) {
  const WalkCase cases[] = {
      {"every hit", 2, true, object(3), 0xC0FFEE, 0x1F, {true, false, true, true, false}, 160 * 160},
      {"first blocking hit", 0, true, object(0), 150, 0x1, {true, false, false, false, false}, 200 * 200},
      {"past a non-blocking hit", 0, false, object(1), 0, 0x12, {false, false, false, false, false}, 0},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    layScene(m.core);
    if (!c.sphereBlocks) poke32(m.core, object(0) + 8, 0);
    const Machine::Registers before = walk(m, 100, {kFlagsWord, 0x40, object(4), c.mode});
    EXPECT_EQ(peek32(m.core, kFlagsWord), c.flags);
    for (std::uint32_t n = 0; n < c.marked.size(); ++n) {
      EXPECT_EQ(peek32(m.core, object(n) + 24), c.marked[n] ? 0x40u : 0u) << "object " << n;
    }
    EXPECT_EQ(peekWords(m.core, 0x1F800000, 5),
              (std::vector<std::uint32_t>{bucket(5, 3), bucket(5, 4), bucket(4, 3), bucket(4, 4), 0}));
    EXPECT_EQ(peekWords(m.core, kProbe, 3), (std::vector<std::uint32_t>{word(kX), word(kY), word(kZ)}));
    EXPECT_EQ(m.changedRegisters(before, {{kV0, c.v0}, {kV1, c.v1}, {kHi, 0}, {kLo, c.lo}}), "");
  }
}

// A sphere of radius 1,000 whose centre is 1,500 units from the probe.
void layPushScene(Core& core) {
  placeProbe(core);
  poke32(core, bucket(5, 3), object(0));
  placeObject(core, 0, 1500, 0, 0, 0, 1500, {primitive(1000, 0x00, 1), 0x1});
}

// Pushed out of a sphere it reaches 500 units into: two steps along the
// separation, the second because the first falls just short.
TEST(MobileCollisionWalk, PushesTheProbeOutOfTheFirstBlockingHit) {
  Machine m;
  m.placeTables();
  layPushScene(m.core);
  const Machine::Registers before = walk(m, 1000, {0, 0x40, 0, 1});
  EXPECT_EQ(peekWords(m.core, kProbe, 3), (std::vector<std::uint32_t>{word(kX - 505), word(kY), word(kZ)}));
  EXPECT_EQ(m.changedRegisters(before, {{kV0, object(0)}, {kV1, 1998}, {kHi, 7690}, {kLo, 65670}}), "");
}

struct BucketCase {
  const char* name;
  std::int32_t x, y;
  std::vector<std::uint32_t> buckets;
};

TEST(MobileCollisionWalk, VisitsOnlyNeighbourCellsInsideTheGrid) {
  const BucketCase cases[] = {
      {"column 0 nearer the left edge", 100, kY, {bucket(5, 0), bucket(4, 0), 0}},
      {"column 31 nearer the right edge, row 0 nearer the top", 31 * 8192 + 0x1000, 100, {bucket(0, 31), 0}},
      {"row 31 nearer the bottom", 8192, 31 * 8192 + 0x1000, {bucket(31, 1), bucket(31, 0), 0}},
  };
  for (const BucketCase& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    placeProbe(m.core);
    pokeWords(m.core, kProbe, std::vector<std::uint32_t>{word(c.x), word(c.y), 0});
    poke32(m.core, kNullX, 0xC0FFEE);
    const Machine::Registers before = walk(m, 100, {0, 0, 0, 0});
    EXPECT_EQ(peekWords(m.core, 0x1F800000, c.buckets.size()), c.buckets);
    EXPECT_EQ(m.changedRegisters(before, {{kV0, 0}, {kV1, 0xC0FFEE}}), "");
  }
}

TEST(MobileCollisionWalk, ReturnsAtOnceForANegativeCoordinate) {
  Machine m;
  placeProbe(m.core);
  poke32(m.core, kProbe + 8, word(-1));
  poke32(m.core, 0x1F800000, 0xDEAD);
  const Machine::Registers before = walk(m, 100, {0, 0, 0, 0});
  EXPECT_EQ(peek32(m.core, 0x1F800000), 0xDEADu);
  std::vector<std::uint32_t> saved;
  for (const unsigned r : {16u, 17u, 18u, 19u, 20u, 21u, 22u, 23u, 28u, 29u, 30u, 31u}) saved.push_back(before[r]);
  saved[11] = peek32(m.core, kSaveArea + 44);  // the call's return address
  EXPECT_EQ(peekWords(m.core, kSaveArea, 12), saved);
  EXPECT_EQ(m.changedRegisters(before, {{kV0, 0}}), "");
}

std::size_t linesWith(const test_support::LogCapture& log, const std::string& text) {
  std::size_t count = 0;
  for (const std::string& line : log.bodies()) count += line.find(text) != std::string::npos ? 1 : 0;
  return count;
}

// A chain that links back into itself is followed a bounded number of
// times, with one warning.
TEST(MobileCollisionWalk, LeavesAChainThatNeverEnds) {
  Machine m;
  placeProbe(m.core);
  poke32(m.core, bucket(5, 3), object(0));
  placeObject(m.core, 0, 9000, 0, 0, object(0), 0, {});
  test_support::LogCapture log;
  walk(m, 100, {0, 0, 0, 0});
  walk(m, 100, {0, 0, 0, 0});
  EXPECT_EQ(linesWith(log, "does not end"), 1u);
}

// A primitive list with no last entry runs through the words after it: the
// object's tests end after a bounded number, with one warning.
TEST(MobileCollisionWalk, LeavesAPrimitiveListWithoutALastEntry) {
  Machine m;
  placeProbe(m.core);
  poke32(m.core, bucket(5, 3), object(0));
  placeObject(m.core, 0, 0, 0, 0, 0, 100, {primitive(50, 0x00, 0), 0x1});
  test_support::LogCapture log;
  const Machine::Registers before = walk(m, 100, {kFlagsWord, 0, 0, 2});
  walk(m, 100, {kFlagsWord, 0, 0, 2});
  EXPECT_EQ(linesWith(log, "has no last collision primitive"), 1u);
  EXPECT_EQ(peek32(m.core, kFlagsWord), 0x1u);
  EXPECT_EQ(m.changedRegisters(before, {{kV0, object(0)}, {kV1, 0}, {kHi, 0}, {kLo, 100 * 100}}), "");
}

// 49 units into a sphere the push's gain rounds back to the same
// separation every step: the push gives up after a bounded number of steps,
// with one warning, and the probe keeps what the first step moved it.
TEST(MobileCollisionWalk, GivesUpAPushThatCannotClear) {
  Machine m;
  m.placeTables();
  placeProbe(m.core);
  poke32(m.core, bucket(5, 3), object(0));
  placeObject(m.core, 0, 150, 0, 0, 0, 500, {primitive(100, 0x00, 1), 0x1});
  test_support::LogCapture log;
  walk(m, 100, {0, 0, 0, 1});
  EXPECT_EQ(peekWords(m.core, kProbe, 3), (std::vector<std::uint32_t>{word(kX - 49), word(kY), word(kZ)}));
  walk(m, 100, {0, 0, 0, 1});
  EXPECT_EQ(linesWith(log, "still inside"), 1u);
}

TEST(ClearMobileCollisionState, ClearsTheCollisionFields) {
  Machine m;
  for (std::uint32_t i = 0; i < 22; ++i) poke32(m.core, object(0) + 4 * i, 0x11111111 * (i % 15 + 1));
  const std::vector<std::uint32_t> words = peekWords(m.core, object(0), 22);
  const Machine::Registers before = m.callSeeded(kClear, {object(0)});
  std::vector<std::uint32_t> expected = words;
  expected[2] = 0;
  expected[13] = (expected[13] & 0xFFFF0000) | 0x0000FFFF;
  expected[16] &= 0xFFFF00FF;
  expected[18] &= 0x00FFFFFF;
  EXPECT_EQ(peekWords(m.core, object(0), 22), expected);
  EXPECT_EQ(m.changedRegisters(before, {{kAt, 0xFFFFFFFF}}), "");
}

struct ShadeCase {
  const char* name;
  std::uint32_t shade;
  std::uint32_t after;
  std::vector<std::pair<unsigned, std::uint32_t>> registers;
};

TEST(CollisionShadeWord, PacksTheLightDirectionIntoMarkedObjects) {
  const ShadeCase cases[] = {
      {"bit 31 clear: left as it is", 0x12345678, 0x12345678,
       {{kAt, 3000}, {kV0, word(-2000)}, {kV1, 4000}, {kA1, 25000000}, {kA2, 16000000}, {kA3, 0x12345678}}},
      {"bit 31 set: packed", 0x80000000, 0x80FA048D,
       {{kAt, 0x3A0000}, {kV0, 0xC00000}, {kV1, 0x80FA0000}, {kA1, 0x48D}, {kA2, 96000}, {kA3, 0x80FA048D},
        {kT0, 62}, {kHi, 0}, {kLo, 24}}},
  };
  for (const ShadeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    m.placeTables();
    pokeWords(m.core, 0x80077368, std::vector<std::uint32_t>{3000, word(-2000), 4000});
    poke32(m.core, 0x80076B88, 0x1234);
    poke32(m.core, object(0) + 28, c.shade);
    const Machine::Registers before = m.callSeeded(kShade, {object(0)});
    EXPECT_EQ(peek32(m.core, object(0) + 28), c.after);
    EXPECT_EQ(m.changedRegisters(before, c.registers), "");
  }
}

struct ContractCase {
  const char* name;
  std::uint32_t address;
  std::uint32_t shade;
  std::vector<std::uint32_t> direction;
};

// The collision field and shade word natives against the guest routines
// they replace (guest/collision_routines.S, at the game's own addresses).
TEST(CollisionNativeContract, EachNativeLeavesWhatItsRoutineLeaves) {
  const ContractCase cases[] = {
      {"clear_mobile_collision_state", kClear, 0, {}},
      {"shade word left alone", kShade, 0x12345678, {3000, word(-2000), 4000}},
      {"shade word in the first quadrants", kShade, 0x80000000, {3000, word(-2000), 4000}},
      {"shade word in the other quadrants", kShade, 0xF0000000, {word(-3000), 2000, word(-100)}},
      {"shade word of a vertical direction", kShade, 0x80000001, {0, 4096, 0}},
  };
  for (const ContractCase& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::BareTitle runtime;
    Game game{runtime};
    Core& core = *game.core;
    std::string error;
    ASSERT_TRUE(test_support::placeGuestProgram(core, std::string(GUEST_DIR) + "/zolte1_collision_routines.exe",
                                                "collision_routines", error))
        << error;
    zolte1::native::registerMobileCollisionOverrides(core);
    zolte1::native::registerCollisionShadeOverrides(core);
    for (std::uint32_t m = 64; m < 256; ++m) poke16(core, 0x80074B84 + 2 * (m - 64), static_cast<std::uint16_t>(m * 23));
    for (std::uint32_t i = 0; i < 22; ++i) poke32(core, object(0) + 4 * i, 0x01010101 * (i + 1));
    poke32(core, object(0) + 28, c.shade);
    if (!c.direction.empty()) pokeWords(core, 0x80077368, c.direction);
    poke32(core, 0x80076B88, 0x1234);
    const std::uint32_t arguments[] = {object(0)};
    EXPECT_EQ(test_support::checkNativeContract(core, {.address = c.address, .arguments = arguments}).faults, "");
  }
}

struct WalkContractCase {
  const char* name;
  std::int32_t z;
  std::uint32_t skip, mode;
  std::vector<std::uint32_t> cleared;  // objects left without primitives
  bool farSphere = false;              // the push scene instead
};

// The walk against the guest routine: the bucket list, the chains, the
// marks, the push-out, the save area and the registers it leaves.
TEST(CollisionNativeContract, TheWalkLeavesWhatItsRoutineLeaves) {
  const WalkContractCase cases[] = {
      {"first blocking hit", kZ, object(4), 0, {}},
      {"every hit", kZ, object(4), 2, {}},
      {"every hit, skipped object included", kZ, 0, 2, {}},
      {"past a non-blocking hit", kZ, object(4), 0, {0}},
      {"pushed out of a sphere", kZ, 0, 1, {}, true},
      {"pushed out of a raised sphere from its centre", kZ, object(4), 1, {0}},
      {"pushed out of a capsule", kZ, object(4), 1, {0, 1}},
      {"pushed out of a vertex sphere", kZ, object(4), 3, {0, 1, 2}},
      {"a negative coordinate", -5, object(4), 2, {}},
  };
  for (const WalkContractCase& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::BareTitle runtime;
    Game game{runtime};
    Core& core = *game.core;
    std::string error;
    ASSERT_TRUE(test_support::placeGuestProgram(core, std::string(GUEST_DIR) + "/zolte1_collision_routines.exe",
                                                "collision_routines", error))
        << error;
    zolte1::native::registerMobileCollisionOverrides(core);
    for (std::uint32_t m = 64; m < 256; ++m) {
      poke16(core, 0x80074B84 + 2 * (m - 64), static_cast<std::uint16_t>(std::lround(512.0 * std::sqrt(m))));
    }
    if (c.farSphere) layPushScene(core);
    else layScene(core);
    for (const std::uint32_t n : c.cleared) poke32(core, object(n) + 8, 0);
    poke32(core, kProbe + 8, word(c.z));
    const std::uint32_t arguments[] = {kProbe, c.farSphere ? 1000u : 100u, kFlagsWord, 0x40};
    const std::uint32_t stack[] = {c.skip, c.mode};
    EXPECT_EQ(test_support::checkNativeContract(
                  core, {.address = kWalk, .arguments = arguments, .stackArguments = stack})
                  .faults,
              "");
  }
}

}  // namespace
