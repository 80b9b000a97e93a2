#include "titles/zolte1/render/paired_actor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/depth_unit.h"
#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/cpu/vertex_places.h"
#include "runtime/psx/present/depth_test.h"
#include "tests/support/native_contract.h"
#include "tests/support/native_harness.h"
#include "tests/titles/zolte1/render/emitter_fixture.h"
#include "tests/titles/zolte1/render/paired_actor_fixture.h"

namespace {

using namespace paired_test;
using emitter_test::Machine;
using test_support::peek32;
using test_support::peekWords;
using test_support::poke32;
using test_support::poke8;
using zolte1::actors::PairedActor;
namespace mem = zolte1::actors::paired_memory;

using Words = std::vector<std::uint32_t>;
using Translation = std::array<std::int32_t, 3>;
using Rotation = std::array<std::uint32_t, 5>;

constexpr std::uint32_t kPoison = 0xA5A5A5A5;
constexpr std::uint32_t kStagingWords = 17;
constexpr std::uint32_t kRecord1 = mem::kStaging + mem::kStagingBytes;
constexpr std::uint32_t kRecord2 = mem::kStaging + 2 * mem::kStagingBytes;

std::uint32_t u32(std::int32_t v) { return static_cast<std::uint32_t>(v); }

// Poisons every table the routine writes, so that what it leaves alone shows.
void poisonTables(Core& core) {
  for (std::uint32_t i = 0; i < 3 * kStagingWords + 9; ++i) poke32(core, mem::kStaging + 4 * i, kPoison);
  for (std::uint32_t i = 0; i < 16; ++i) {
    poke32(core, mem::kScreenWords + 4 * i, kPoison);
    for (std::uint32_t w = 0; w < 4; ++w) poke32(core, mem::kVertexRecords + 16 * i + 4 * w, kPoison);
  }
  for (std::uint32_t i = 0; i < 5; ++i) poke32(core, mem::kFlameRotation + 4 * i, kPoison);
}

bool draw(Core& core) {
  const psx::present::EmitMemory memory{core};
  PairedActor actor(core, memory);
  const bool linked = actor.draw();
  actor.end();
  return linked;
}

struct Reference {
  psx::gte::ProjectedVertex vertex;
  std::uint32_t sz3 = 0;
};

// What the GTE projects a model vertex to under the identity rotation and
// translation t, with the machine's GTE left as it was.
Reference reference(Core& core, const Vertex& v, const Translation& t) {
  psx::cpu::Gte& gte = core.gte();
  const psx::cpu::GteRawState saved = gte.saveRaw();
  const std::uint32_t identity[5] = {0x1000, 0, 0x1000, 0, 0x1000};
  const std::uint32_t translation[3] = {u32(t[0]), u32(t[1]), u32(t[2])};
  gte.loadRotation(identity);
  gte.loadTranslation(translation);
  gte.writeData(1, u32(v.z));
  gte.writeData(0, u32(v.x) + u32(v.y) * 65536u);
  gte.execute(0x4A180001);
  const Reference r{gte.projected(2), gte.readData(19)};
  gte.restoreRaw(saved);
  return r;
}

void expectSlot(Core& core, std::uint32_t slot, const Vertex& v, const Translation& t) {
  SCOPED_TRACE(testing::Message() << "slot " << slot);
  const Reference want = reference(core, v, t);
  const std::uint32_t address = mem::kScreenWords + 4 * slot;
  EXPECT_EQ(peek32(core, address), want.vertex.screen);
  EXPECT_EQ(peekWords(core, mem::kVertexRecords + 16 * slot, 4), (Words{want.sz3, kPoison, kPoison, kPoison}));
  const auto place = core.vertexPlaces().at(address, want.vertex.screen);
  ASSERT_TRUE(place.has_value());
  EXPECT_FLOAT_EQ(place->x, want.vertex.x);
  EXPECT_FLOAT_EQ(place->y, want.vertex.y);
}

constexpr Translation kCentre = {0, 0, 1000};
// Part 1's offset (10, -20, 30) and part 2's (-16, 8, -4) in view space:
// (-b, -c, 1000 + a), where part 2's one negation of both halves borrows.
constexpr Translation kPart1 = {20, -30, 1010};
constexpr Translation kPart2 = {-8, 3, 984};

TEST(PairedActor, ProjectsByteHalfwordAndAbsoluteStreams) {
  Machine m;
  placeModel(m.core);
  poisonTables(m.core);
  draw(m.core);
  const Translation translations[] = {kCentre, kPart1, kPart2};
  for (std::uint32_t p = 0; p < 3; ++p) {
    for (std::uint32_t n = 0; n < 3; ++n) expectSlot(m.core, 3 * p + n, kVertices[p][n], translations[p]);
  }
  EXPECT_EQ(peek32(m.core, mem::kScreenWords + 4 * 9), kPoison);
}

TEST(PairedActor, LeavesStagingRecordsAndPartOffsets) {
  Machine m;
  placeModel(m.core);
  poisonTables(m.core);
  draw(m.core);
  const std::uint32_t p = kPoison;
  const Words expected = {
      // Part 0: end 3, the centre, its rotation (the camera's), its streams.
      0x00030000, 0, 0, 1000, 0x1000, 0, 0x1000, 0, 0x1000, kWords, kArea, kArea, p, p, p, p, p,
      // Part 1: end 6, starts in the halfword stream; no rotation of its own.
      0x00061000, 20, u32(-30), 1010, p, p, p, p, p, kWords + 12, kArea + 0x10, kArea + 0x20, p, p, p, p, p,
      // Part 2: end 9.
      0x00090000, u32(-8), 3, 984, p, p, p, p, p, kWords + 24, kArea + 0x18, kArea + 0x30, p, p, p, p, p,
      // The offset block, whose first word ends the records.
      0, 0, 0, 10, u32(-20), 30, u32(-16), 8, u32(-4)};
  EXPECT_EQ(peekWords(m.core, mem::kStaging, expected.size()), expected);
  EXPECT_EQ(peekWords(m.core, mem::kFlameRotation, 5), Words(5, kPoison));
}

TEST(PairedActor, BlendsPartZeroTowardItsNextFrame) {
  // Frame 1 moves part 0's vertices by 16 and the offsets by 32 (part 1)
  // and -16 (part 2); a weight of w sixteenths moves them by w, 2w and -w.
  struct Case {
    std::uint8_t weight;
    Translation part1;
    Translation part2;
  };
  const Case cases[] = {
      {0, {20, -30, 1010}, {-8, 3, 984}},
      {8, {4, -46, 1026}, {0, 12, 976}},  // part 2's b is 0: no borrow
      {15, {-10, -61, 1040}, {7, 19, 969}},  // part 1's b is above 0: a borrow
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "weight " << int(c.weight));
    Machine m;
    placeModel(m.core);
    poisonTables(m.core);
    poke8(m.core, mem::kWeights, c.weight);
    draw(m.core);
    const std::int32_t w = c.weight;
    for (std::uint32_t n = 0; n < 3; ++n) {
      const Vertex& v = kVertices[0][n];
      expectSlot(m.core, n, {v.z + w, v.x + w, v.y + w}, kCentre);
      expectSlot(m.core, 3 + n, kVertices[1][n], c.part1);
      expectSlot(m.core, 6 + n, kVertices[2][n], c.part2);
    }
    EXPECT_EQ(peek32(m.core, mem::kStaging), 0x00030000u + 256u * c.weight);
    const Words next = c.weight != 0 ? Words{kWords, kNextArea, kNextArea} : Words{kPoison, kPoison, kPoison};
    EXPECT_EQ(peekWords(m.core, mem::kStaging + 52, 3), next);
    EXPECT_EQ(peekWords(m.core, mem::kOffsetBlock + 12, 6),
              (Words{u32(10 + 2 * w), u32(-20 + 2 * w), u32(30 + 2 * w), u32(-16 - w), u32(8 - w), u32(-4 - w)}));
    for (const std::uint32_t record : {kRecord1, kRecord2}) {
      EXPECT_EQ(peekWords(m.core, record + 52, 3), (Words{kPoison, kPoison, kPoison})) << "part weights are 0";
    }
  }
}

TEST(PairedActor, ReadsAnimationAndFrameIndicesAsUnsignedBytes) {
  // Index 255 names the last entry of each table, not one before its start.
  Machine m;
  placeModel(m.core);
  poisonTables(m.core);
  poke8(m.core, mem::kAnimations, 255);
  poke8(m.core, mem::kFrames, 255);
  draw(m.core);
  const std::uint32_t area = dataOf(kFarFrame) + 0x18;
  EXPECT_EQ(peekWords(m.core, mem::kStaging + 36, 3), (Words{kWords, area, area}));
  for (std::uint32_t n = 0; n < 3; ++n) expectSlot(m.core, n, kVertices[0][n], kCentre);
}

TEST(PairedActor, ProjectsTheFirstVertexOfATwoVertexPartIntoItsSecondSlot) {
  // The pipelined loop's first pass stores what the GTE held: part 0's last
  // vertex, now under part 1's translation.
  Machine m;
  placeModel(m.core);
  poisonTables(m.core);
  poke8(m.core, kHeader + 9, 5);
  draw(m.core);
  expectSlot(m.core, 3, kVertices[0][2], kPart1);
  expectSlot(m.core, 4, kVertices[1][0], kPart1);
}

TEST(PairedActor, PassesOverPartsTooShortForTheLoop) {
  struct Case {
    const char* what;
    std::array<std::uint8_t, 3> ends;
    std::uint8_t part1Weight;
    std::uint32_t untouchedSlot;
    std::uint32_t firstSlotOfPart2;
  };
  const Case cases[] = {
      {"one vertex", {3, 4, 9}, 0, 3, 4},
      {"no vertex", {3, 3, 9}, 0, 9, 3},
      {"ending before it starts", {3, 2, 9}, 0, 9, 3},
      // Weight 64 reaches the end field: the part's end falls off the slot grid.
      {"end off the slot grid", {3, 6, 9}, 64, 9, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Machine m;
    placeModel(m.core);
    poisonTables(m.core);
    for (std::uint32_t p = 0; p < 3; ++p) poke8(m.core, kHeader + 8 + p, c.ends[p]);
    poke8(m.core, mem::kWeights + 1, c.part1Weight);
    draw(m.core);
    for (std::uint32_t n = 0; n < 3; ++n) expectSlot(m.core, n, kVertices[0][n], kCentre);
    EXPECT_EQ(peek32(m.core, mem::kScreenWords + 4 * c.untouchedSlot), kPoison);
    EXPECT_NE(peek32(m.core, mem::kScreenWords + 4 * c.firstSlotOfPart2), kPoison);
  }
}

TEST(PairedActor, CullsACentreOutsideTheFixedFrustum) {
  // View x is -player y, view y -player z, view z player x.
  struct Case {
    std::int32_t px, py, pz;
    bool drawn;
  };
  const Case cases[] = {
      {0x4000, 0, 0, false}, {0x3FFF, 0, 0, true},
      {1000, -3048, 0, false}, {1000, -3047, 0, true},
      {1000, 3048, 0, false}, {1000, 3047, 0, true},
      {1000, 0, -3048, false}, {1000, 0, -3047, true},
      {1000, 0, 3048, false}, {1000, 0, 3047, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.px << ", " << c.py << ", " << c.pz);
    Machine m;
    placeModel(m.core);
    poisonTables(m.core);
    poke32(m.core, mem::kPosition, u32(c.px));
    poke32(m.core, mem::kPosition + 4, u32(c.py));
    poke32(m.core, mem::kPosition + 8, u32(c.pz));
    EXPECT_FALSE(draw(m.core));
    EXPECT_EQ(peek32(m.core, mem::kScreenWords) != kPoison, c.drawn);
    // The staging and its terminator are written either way.
    EXPECT_EQ(peek32(m.core, kRecord2), 0x00090000u);
    EXPECT_EQ(peek32(m.core, mem::kOffsetBlock), 0u);
    if (c.drawn) continue;
    EXPECT_EQ(peek32(m.core, mem::kOffsetBlock + 12), kPoison);
    EXPECT_EQ(m.core.gpr[2], u32(-c.pz));
    EXPECT_EQ(m.core.gpr[3], u32(c.px));
  }
}

TEST(PairedActor, ComposesPartRotationsAndKeepsPartOnesForTheFlame) {
  // Quarter turns, by hand: about y (part 0), then about z (part 1) or
  // about x (part 2), each onto part 0's rotation.
  const Rotation yaw = {0, 0x0000F000, 0x1000, 0x1000, 0};
  const Rotation yawRoll = {0, 0x1000F000, 0, 0xF0000000, 0};
  const Rotation yawPitch = {0xF0000000, 0, 0xF0000000, 0x1000, 0};
  // About y and then z, both onto part 0's; R33 -4096 reads sign-extended.
  const Rotation yawYawRoll = {0x10000000, 0x10000000, 0, 0, 0xFFFFF000};
  struct Case {
    const char* what;
    std::uint32_t part1Angles;
    std::uint32_t part2Angles;
    bool keep;
    std::optional<Rotation> part1;
    std::optional<Rotation> part2;
    std::optional<Rotation> flame;
  };
  const Case cases[] = {
      {"part 0 only", 0, 0, true, std::nullopt, std::nullopt, yaw},
      {"part 1 turned", 64, 0, true, yawRoll, yaw, yawRoll},
      {"part 1 turned twice", (64u << 16) | 64, 0, true, yawYawRoll, yaw, yawYawRoll},
      {"both turned, not kept", 64, 0x4000, false, yawRoll, yawPitch, std::nullopt},
      {"part 1 negative", 0xFFFFFFFF, 0, true, yaw, yaw, yaw},
      {"part 2 only", 0, 0x4000, false, std::nullopt, yawPitch, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Machine m;
    placeModel(m.core);
    poisonTables(m.core);
    poke32(m.core, mem::kAngles, 64u << 16);
    poke32(m.core, mem::kAngles + 4, c.part1Angles);
    poke32(m.core, mem::kAngles + 8, c.part2Angles);
    poke8(m.core, mem::kKeepFlameRotation, c.keep ? 1 : 0);
    draw(m.core);
    const auto expectRotation = [&](std::uint32_t address, const std::optional<Rotation>& want) {
      EXPECT_EQ(peekWords(m.core, address, 5), want ? Words(want->begin(), want->end()) : Words(5, kPoison));
    };
    expectRotation(mem::kStaging + 16, yaw);
    expectRotation(kRecord1 + 16, c.part1);
    expectRotation(kRecord2 + 16, c.part2);
    expectRotation(mem::kFlameRotation, c.flame);
    EXPECT_EQ(peek32(m.core, kRecord1) >> 31, c.part1 ? 1u : 0u);
    EXPECT_EQ(peek32(m.core, kRecord2) >> 31, c.part2 ? 1u : 0u);
    // The GTE ends with part 2's rotation loaded for its vertices.
    const Rotation last = c.part2.value_or(yaw);
    for (unsigned i = 0; i < 5; ++i) EXPECT_EQ(m.core.gte().readControl(i), last[i]) << i;
  }
}

TEST(PairedActor, MeasuresHeightsAboveTheCutLevel) {
  // The world rotation halves y. Each record keeps its depth, the height
  // -(y / 2 + offset + 10) in place of its input VXY0, and its input z; y is
  // as loaded (one less under a negative x) and halving floors.
  Machine m;
  placeModel(m.core);
  poisonTables(m.core);
  poke32(m.core, mem::kCutLevel, 10);
  const std::uint32_t world[] = {0x1000, 0, 0x800, 0, 0x1000};
  test_support::pokeWords(m.core, mem::kWorldRotation, world);
  draw(m.core);
  // Part offsets -c / 2 in view y: part 0 0, part 1 -15, part 2 2.
  const std::int32_t heights[] = {-25, -20, -20, 5, 24, 21, -12, -36, -35};
  const Translation translations[] = {kCentre, kPart1, kPart2};
  for (std::uint32_t n = 0; n < 9; ++n) {
    SCOPED_TRACE(testing::Message() << "vertex " << n);
    const Vertex& v = kVertices[n / 3][n % 3];
    const std::uint32_t sz3 = reference(m.core, v, translations[n / 3]).sz3;
    EXPECT_EQ(peekWords(m.core, mem::kVertexRecords + 16 * n, 4), (Words{sz3, u32(heights[n]), u32(v.z), kPoison}));
  }
}

TEST(PairedActor, PlacesDepthsInTheModelsDepthUnitForTheDrawOnly) {
  // The centre's z 1000 gives 7 for z >> 7; the cap byte limits it.
  for (const std::uint8_t cap : {255, 3}) {
    SCOPED_TRACE(testing::Message() << "cap " << int(cap));
    Machine m;
    placeModel(m.core);
    poke8(m.core, mem::kDepthCap, cap);
    draw(m.core);
    psx::cpu::Gte& gte = m.core.gte();
    EXPECT_EQ(gte.baseDepthScale, 1.0f);
    EXPECT_EQ(gte.baseDepthBias, 0.0f);
    Reference want;
    {
      const psx::cpu::DepthUnit unit(gte, 0.25f, 32.0f * std::min<float>(7, cap));
      want = reference(m.core, kVertices[0][0], kCentre);
    }
    const auto place = m.core.vertexPlaces().at(mem::kScreenWords, want.vertex.screen);
    ASSERT_TRUE(place.has_value());
    EXPECT_GT(place->depth, 0.0f);
    EXPECT_FLOAT_EQ(place->depth, want.vertex.depth);
  }
}

TEST(PairedActor, TintsTheFaceColoursOnlyUnderATintWord) {
  for (const std::uint32_t tint : {0x00FFFFFFu, 0xFF0000FFu}) {
    SCOPED_TRACE(testing::Message() << std::hex << tint);
    Machine m;
    placeModel(m.core);
    poke32(m.core, mem::kTint, tint);
    poke32(m.core, mem::kTintedColours, kPoison);
    const psx::present::EmitMemory memory{m.core};
    PairedActor actor(m.core, memory);
    actor.header = kHeader;
    actor.tintColours();
    if (tint < 0x01000000) {
      EXPECT_EQ(actor.colours, kColours);
      EXPECT_EQ(peek32(m.core, mem::kTintedColours), kPoison);
      continue;
    }
    EXPECT_EQ(actor.colours, mem::kTintedColours);
    // Reads one colour past the two it writes.
    EXPECT_EQ(actor.result[0], kColours + 12);
    EXPECT_EQ(actor.result[1], mem::kTintedColours + 8);
    for (std::uint32_t k = 0; k < 2; ++k) {
      const std::uint32_t word = peek32(m.core, mem::kTintedColours + 4 * k);
      for (unsigned shift : {0u, 8u, 16u}) {
        const int got = static_cast<int>((word >> shift) & 0xFF);
        const int want = static_cast<int>((tint >> shift) & 0xFF);
        EXPECT_LE(std::abs(got - want), 1) << "colour " << k << " channel " << shift / 8;
      }
    }
  }
}

// The guest routine as far as its culling, so that the override has a code
// image to be installed in and a routine to be checked against.
void placeRoutine(Core& core) {
  std::string error;
  const auto entry = test_support::placeGuestProgram(core, std::string(GUEST_DIR) + "/zolte1_paired_actor_guest.exe",
                                                      "paired_actor_guest", error);
  ASSERT_TRUE(entry) << error;
  ASSERT_EQ(*entry, mem::kRoutine);
}

TEST(PairedActor, AddsItsDepthTestMarkOnlyWhereNoneIs) {
  for (const bool marked : {false, true}) {
    SCOPED_TRACE(marked);
    Machine m;
    placeRoutine(m.core);
    auto& marks = m.core.depthTest().marks;
    if (marked) marks.push_back({.pc = mem::kRoutine, .kind = 3, .value = 2.0f, .reserved = 0});
    zolte1::actors::registerPairedActorOverrides(m.core);
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0].pc, mem::kRoutine);
    EXPECT_EQ(marks[0].kind, marked ? 3u : 1u);
    EXPECT_EQ(marks[0].value, marked ? 2.0f : 0.0f);
  }
}

TEST(PairedActor, KeepsTheRoutinesContractForACulledCentre) {
  // Part 0 plain and blending (the offsets then pass through the GTE); the
  // centre beside the frustum.
  for (const std::uint8_t weight : {0, 8}) {
    SCOPED_TRACE(testing::Message() << "weight " << int(weight));
    Machine m;
    placeRoutine(m.core);
    placeModel(m.core);
    poisonTables(m.core);
    zolte1::actors::registerPairedActorOverrides(m.core);
    poke8(m.core, mem::kWeights, weight);
    poke8(m.core, mem::kWeights + 2, 3);
    poke32(m.core, mem::kPosition + 4, u32(-5000));
    const auto report = test_support::checkNativeContract(m.core, {.address = mem::kRoutine});
    EXPECT_EQ(report.faults, "");
    EXPECT_EQ(report.v0, 0u);
    EXPECT_EQ(report.v1, 1000u);
  }
}

}  // namespace
