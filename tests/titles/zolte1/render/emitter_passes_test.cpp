#include "titles/zolte1/render/emitter_passes.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/cpu/vertex_places.h"
#include "runtime/psx/present/depth_test.h"
#include "tests/support/native_contract.h"
#include "tests/support/log_capture.h"
#include "tests/support/native_harness.h"
#include "tests/titles/zolte1/render/emitter_fixture.h"
#include "titles/zolte1/render/actor_emitter.h"
#include "titles/zolte1/render/local_bins.h"

namespace {

using namespace emitter_test;
using test_support::peek32;
using test_support::peekWords;
using test_support::poke32;
namespace mem = zolte1::actors::emitter_memory;

constexpr std::uint32_t kRegular = 0x8001F798;
constexpr std::uint32_t kLit = 0x80020F34;
constexpr std::uint32_t kLightMatrix = 0x800770E0;

// Places the guest emitter routines (their empty-list behaviour) so that
// the overrides have a code image to be installed in.
void placeRoutines(Core& core) {
  std::string error;
  const auto entry = test_support::placeGuestProgram(core, std::string(GUEST_DIR) + "/zolte1_emitter_guest.exe",
                                                      "emitter_guest", error);
  ASSERT_TRUE(entry) << error;
  ASSERT_EQ(*entry, kRegular);
}

TEST(EmitterPasses, RegisterBothOverridesAndAddMarksOnce) {
  Machine m;
  placeRoutines(m.core);
  auto& marks = m.core.depthTest().marks;
  marks.push_back({.pc = kRegular, .kind = 3, .value = 2.0f, .reserved = 0});
  zolte1::actors::registerEmitterOverrides(m.core);
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_EQ(marks[0].kind, 3u);
  EXPECT_EQ(marks[0].value, 2.0f);
  EXPECT_EQ(marks[1].pc, kLit);
  EXPECT_EQ(marks[1].kind, 1u);
  EXPECT_EQ(marks[1].value, 0.0f);
}

TEST(EmitterPasses, KeepTheRoutinesContractOnAnEmptyList) {
  for (const std::uint32_t routine : {kRegular, kLit}) {
    SCOPED_TRACE(routine);
    Machine m;
    placeRoutines(m.core);
    zolte1::actors::registerEmitterOverrides(m.core);
    poke32(m.core, mem::kDrawList, 0);
    poke32(m.core, mem::kPrimitiveCursor, kPackets);
    poke32(m.core, mem::kFogSwitch, 1);
    const auto report = test_support::checkNativeContract(m.core, {.address = routine});
    EXPECT_EQ(report.faults, "");
    EXPECT_EQ(report.v0, kPackets);
    EXPECT_EQ(report.v1, test_support::seededRegister(3));
  }
}

TEST(EmitterPasses, StopAtTheFirstRecordWhoseFirstWordIsZero) {
  Machine m;
  placeRoutines(m.core);
  placeObject(m.core, {});
  // The first record ends the list; the one after it is never placed.
  poke32(m.core, kRecord + mem::kDrawRecordBytes, peek32(m.core, kRecord) | 1);
  poke32(m.core, kRecord, 0);
  poke32(m.core, mem::kPatchSaveArea, 0xDEADBEEF);
  m.core.gpr[3] = 0x77;
  zolte1::actors::emitList(m.core, zolte1::actors::kRegularEmitter);
  EXPECT_EQ(peek32(m.core, mem::kPatchSaveArea), 0xDEADBEEFu);
  EXPECT_EQ(m.core.gpr[2], kPackets);
  EXPECT_EQ(m.core.gpr[3], 0x77u);
}

// The draw list holds 54 records and its end; a list whose end is missing
// is drawn up to its room, not through the rest of RAM, with one warning.
TEST(EmitterPasses, DrawNoMoreRecordsThanTheDrawListHolds) {
  constexpr std::uint32_t kHeld = 54;
  constexpr unsigned kTrx = 5;
  // The last drawn record leaves its place in the GTE's translation: records
  // from `shiftedFrom` on stand 600 units to the side.
  const auto lastPlaced = [&](std::uint32_t records, std::uint32_t shiftedFrom) {
    Machine m;
    placeRoutines(m.core);
    placeObject(m.core, {.control = 0x01000000});
    const std::vector<std::uint32_t> record = peekWords(m.core, kRecord, mem::kDrawRecordBytes / 4);
    for (std::uint32_t i = 0; i < records + 8; ++i) {
      const std::uint32_t at = kRecord + mem::kDrawRecordBytes * i;
      test_support::pokeWords(m.core, at, record);
      if (i >= shiftedFrom) poke32(m.core, at + 16, 600);
    }
    poke32(m.core, kRecord + mem::kDrawRecordBytes * records, 0);
    const test_support::LogCapture log;
    zolte1::actors::emitList(m.core, zolte1::actors::kRegularEmitter);
    zolte1::actors::emitList(m.core, zolte1::actors::kRegularEmitter);
    std::size_t warnings = 0;
    for (const std::string& line : log.bodies()) {
      warnings += line.find("does not end within its 54 records") != std::string::npos;
    }
    return std::pair{m.core.gte().readControl(kTrx), warnings};
  };
  const auto held = lastPlaced(kHeld, kHeld);
  EXPECT_EQ(held.second, 0u);
  EXPECT_NE(lastPlaced(kHeld, kHeld - 1).first, held.first) << "a shifted record shows in the translation";
  const auto unended = lastPlaced(kHeld + 40, kHeld);
  EXPECT_EQ(unended.first, held.first) << "no record past the room was drawn";
  EXPECT_EQ(unended.second, 1u);
}

TEST(EmitterPasses, DrawTheLitListWithTheLitEmitter) {
  for (const bool lit : {false, true}) {
    SCOPED_TRACE(lit);
    Machine m;
    placeRoutines(m.core);
    placeObject(m.core, {.control = 0x01000000});
    // A reflective object: only the lit emitter aims the reflection, which
    // loads the light matrix.
    poke32(m.core, kRecord + 48, 0x01000000);
    for (std::uint32_t i = 0; i < 5; ++i) poke32(m.core, kLightMatrix + 4 * i, 0x100 + i);
    zolte1::actors::emitList(m.core, lit ? zolte1::actors::kLitEmitter : zolte1::actors::kRegularEmitter);
    EXPECT_EQ(m.core.gte().readControl(8) == 0x100, lit);
  }
}

// Faces not marked lit draw alike through both emitters, though the lit one
// keeps 8-byte depth entries in main RAM.
TEST(EmitterPasses, DrawASyntheticModelIntoTheGameBins) {
  for (const auto* pass : {&zolte1::actors::kRegularEmitter, &zolte1::actors::kLitEmitter}) {
    SCOPED_TRACE(pass->name);
    Machine m;
    m.core.vertexPlaces().track(true);
    placeSquareObject(m.core);
    m.core.gpr[3] = 0x77;
    zolte1::actors::emitList(m.core, *pass);

    const std::uint32_t s0 = (128u << 16) | 256, s1 = (128u << 16) | 356, s2 = (228u << 16) | 256,
                        s3 = (228u << 16) | 356;
    const std::uint32_t quad = kPackets + 28;
    EXPECT_EQ(peekWords(m.core, kPackets, 16),
              (std::vector<std::uint32_t>{0x06000000 | (quad & 0xFFFFFF), 0x30333333, s0, 0x222222, s1, 0x333333, s2,
                                          0x08000000, 0x38444444, s3, 0x222222, s1, 0x333333, s2, 0x444444, s0}));
    EXPECT_TRUE(m.core.vertexPlaces().at(kPackets + 8, s0).has_value());
    // Depth sums 4000 - 1952 at shift 4: local bin 128, merged at shift 2
    // and merge depth 31 into game bin 30.
    EXPECT_EQ(peekWords(m.core, kGameBins + 8 * 30, 2), (std::vector<std::uint32_t>{quad, kPackets}));
    EXPECT_EQ(peekWords(m.core, zolte1::actors::LocalBins::kTable + 8 * 128, 2), (std::vector<std::uint32_t>{0, 0}));
    EXPECT_EQ(peek32(m.core, mem::kPrimitiveCursor), kPackets + 64);
    EXPECT_EQ(m.core.gpr[2], kPackets + 64);
    EXPECT_EQ(m.core.gpr[3], 0u);
    EXPECT_EQ(peek32(m.core, kNearPolygons + 8), 0x404u);
  }
}

}  // namespace
