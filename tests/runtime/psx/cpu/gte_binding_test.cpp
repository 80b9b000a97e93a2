/*
 * Tests psx::cpu::Gte, the per-machine GTE wrapper, inside a Game built on a bare title. Alongside
 * the packed registers, the wrapper keeps a FIFO of projected vertices that hold float x, y and
 * depth. The tests check how data writes, RTPS, depth scale and bias, and adjustments shape those
 * vertices, and how steppedTo moves one. They also check that each machine's register block is
 * bound only while it runs, that raw state round-trips between machines, and that observers
 * bracket every command. Reading register 13 as a word is a fatal error.
 */
#include "runtime/psx/cpu/gte.h"

#include <gtest/gtest.h>

#include "devices/gte/gte.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/game/game_runtime.h"
#include "tests/support/bare_title.h"

namespace {

using psx::cpu::Gte;
using psx::gte::ProjectedVertex;

// The RTPS command number 0x01 in the low bits, with bit 19 set.
constexpr std::uint32_t kRtps = 0x01 | 1u << 19;

class NoTitle final : public test_support::BareTitle {};

// The reference to gte is taken from game's core, so runtime and game must stay declared above it.
struct Machine {
  NoTitle runtime;
  Game game{runtime};
  Gte& gte = game.core->gte();
};

// The nine 16-bit matrix entries are packed two per word. 0x1000 is 1.0 in 4.12 fixed point, and
// it falls on the diagonal in words 0, 2 and 4.
void identityRotation(Gte& gte) {
  const std::uint32_t rotation[5] = {0x1000, 0, 0x1000, 0, 0x1000};
  gte.loadRotation(rotation);
}

// This writes VXY0 = 0 and VZ0 = z, then runs RTPS. With the identity rotation and zero
// translation, the slot 2 depth comes out as z.
void projectDepth(Gte& gte, std::uint32_t z) {
  gte.writeData(0, 0);
  gte.writeData(1, z);
  gte.execute(kRtps);
}

TEST(GteBinding, SxypWritesPushThePrecisionFifo) {
  Machine m;
  // Writing SXYP pushes the value into slot 2 and sign-extends each half: 0xFFFF gives x = −1 and
  // 0x0040 gives y = 64. The depth is 0.
  m.gte.writeData(15, 0x0040FFFF);
  const ProjectedVertex v = m.gte.projected(2);
  EXPECT_EQ(v.screen, 0x0040FFFFu);
  EXPECT_EQ(v.x, -1.0f);
  EXPECT_EQ(v.y, 64.0f);
  EXPECT_EQ(v.depth, 0.0f);
  // The second push shifts the first vertex down into slot 1.
  m.gte.writeData(15, 0x00050006);
  EXPECT_EQ(m.gte.projected(1).x, -1.0f);
  EXPECT_EQ(m.gte.projected(2).x, 6.0f);
}

TEST(GteBinding, DirectScreenWritesResetTheirSlot) {
  Machine m;
  identityRotation(m.gte);
  projectDepth(m.gte, 40);
  EXPECT_EQ(m.gte.projected(2).depth, 40.0f);
  // Each half is read as 11-bit signed: 0x400 is −1024 and 0x7FF is −1. The direct write also
  // drops the depth of 40 to 0.
  m.gte.writeData(14, 0x07FF0400);  // X -1024, Y -1
  const ProjectedVertex v = m.gte.projected(2);
  EXPECT_EQ(v.x, -1024.0f);
  EXPECT_EQ(v.y, -1.0f);
  EXPECT_EQ(v.depth, 0.0f);
}

TEST(GteBinding, DepthUsesTheBaseScaleAndBias) {
  struct Case {
    std::uint32_t z;
    float depth;
  };
  // These cases fit depth = scale·z − bias, held at zero: 2·60 − 100 = 20, 2·100 − 100 = 100, and
  // 2·40 − 100 = −20, which reads as 0.
  const Case cases[] = {{40, 0.0f}, {100, 100.0f}, {60, 20.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.z);
    Machine m;
    identityRotation(m.gte);
    m.gte.baseDepthScale = 2.0f;
    m.gte.baseDepthBias = 100.0f;
    projectDepth(m.gte, c.z);
    EXPECT_EQ(m.gte.projected(2).depth, c.depth);
  }
}

TEST(GteBinding, AdjustmentsApplyUntilTheNextTranslationZ) {
  Machine m;
  identityRotation(m.gte);
  projectDepth(m.gte, 100);
  // These are scale, bias, step, tag override and adjusts. The depth is 0.5·100 − 10 = 40.
  m.gte.adjustment = {0.5f, 10.0f, 2.0f, 7, 1};
  ProjectedVertex v = m.gte.projected(2);
  EXPECT_EQ(v.depth, 40.0f);
  EXPECT_EQ(v.step, 2.0f);
  EXPECT_EQ(v.tag, 7u);
  // Writing control register 7 (TRZ) drops the adjustment, so depth, step and tag return to the
  // plain projection.
  m.gte.writeControl(7, 0);
  v = m.gte.projected(2);
  EXPECT_EQ(v.depth, 100.0f);
  EXPECT_EQ(v.step, 0.0f);
  EXPECT_EQ(v.tag, 0u);
  m.gte.adjustment.adjusts = 1;
  const std::uint32_t translation[3] = {0, 0, 0};
  // loadTranslation also writes TRZ, so it clears adjusts as well.
  m.gte.loadTranslation(translation);
  EXPECT_EQ(m.gte.adjustment.adjusts, 0u);
}

TEST(GteBinding, SteppedToMovesByWholePixels) {
  ProjectedVertex v;
  v.screen = 10;
  v.x = 10.25f;
  v.y = -3.5f;
  v.depth = 9.0f;
  v.tag = 3;
  // x and y move by the whole-pixel change and keep their fractions. x goes from 10 to 12, so
  // 10.25 becomes 12.25. y goes from 0 to −1, so −3.5 becomes −4.5. Depth and tag carry over
  // unchanged.
  const ProjectedVertex moved = v.steppedTo(12 | 0xFFFFu << 16);  // Y from 0 to -1
  EXPECT_EQ(moved.screen, 12u | 0xFFFFu << 16);
  EXPECT_EQ(moved.x, 12.25f);
  EXPECT_EQ(moved.y, -4.5f);
  EXPECT_EQ(moved.depth, 9.0f);
  EXPECT_EQ(moved.tag, 3u);
}

TEST(GteBinding, MachinesKeepTheirOwnRegisters) {
  Machine a;
  Machine b;
  a.gte.writeData(9, 111);
  b.gte.writeData(9, 222);
  EXPECT_EQ(a.gte.readData(9), 111u);
  EXPECT_EQ(b.gte.readData(9), 222u);
  identityRotation(a.gte);
  identityRotation(b.gte);
  b.gte.bind();
  // a's result lands in a's state and b's slot stays empty, even though b was bound.
  projectDepth(a.gte, 50);  // binds a's block before running
  EXPECT_EQ(a.gte.projected(2).depth, 50.0f);
  EXPECT_EQ(b.gte.projected(2).depth, 0.0f);
  a.gte.release();
  EXPECT_EQ(GTE_CurState(), &b.gte.state);  // b was current: a's release leaves it
  b.gte.release();
  EXPECT_NE(GTE_CurState(), &b.gte.state);
}

TEST(GteBinding, RawStateRoundTrips) {
  Machine m;
  identityRotation(m.gte);
  projectDepth(m.gte, 77);
  m.gte.adjustment = {1.0f, 2.0f, 3.0f, 4, 5};
  // Saving and restoring carries the registers, the projected FIFO and the adjustment across to
  // another machine.
  const psx::cpu::GteRawState raw = m.gte.saveRaw();
  Machine other;
  other.gte.restoreRaw(raw);
  EXPECT_EQ(other.gte.readData(19), 77u);
  // Control register 0 holds the rotation's first word: 0x1000 in the low half and 0 above it.
  EXPECT_EQ(other.gte.readControl(0), 0x1000u);
  EXPECT_EQ(other.gte.projected(2).screen, m.gte.projected(2).screen);
  EXPECT_EQ(other.gte.adjustment.tagOverride, 4u);
  EXPECT_EQ(other.gte.saveRaw().registers, raw.registers);
}

// Each execute calls before, then after. The counter runs 1, 2, and core.pc 0x80010000 prints in
// decimal as 2147549184.
TEST(GteBinding, ObserverSeesEachCommand) {
  Machine m;
  struct Seen {
    std::vector<std::string> calls;
  } seen;
  m.gte.observer.user = &seen;
  m.gte.observer.before = [](Core& core, const psx::cpu::GteCommand& c, void* user) {
    static_cast<Seen*>(user)->calls.push_back("before " + std::to_string(c.counter) + " " +
                                              std::to_string(c.instruction) + " " + std::to_string(core.pc));
  };
  m.gte.observer.after = [](Core&, const psx::cpu::GteCommand& c, void* user) {
    static_cast<Seen*>(user)->calls.push_back("after " + std::to_string(c.counter));
  };
  m.game.core->pc = 0x80010000;
  m.gte.execute(0x06);
  m.gte.execute(0x28);
  EXPECT_EQ(seen.calls, (std::vector<std::string>{"before 1 6 2147549184", "after 1", "before 2 40 2147549184",
                                                  "after 2"}));
}

TEST(GteBinding, ConveniencesReachTheControlRegisters) {
  Machine m;
  // Register r gets r in both halves, so register 8 holds 0x80008 and register 12 holds 0xC000C.
  for (unsigned r = 8; r < 13; ++r) m.gte.writeControl(r, 0x10001 * r);
  const auto light = m.gte.storeLight();
  EXPECT_EQ(light[0], 0x80008u);
  EXPECT_EQ(light[4], 0xCu);  // a half-width register reads its low half
  const std::uint32_t translation[3] = {1, 2, 3};
  m.gte.loadTranslation(translation);
  // The three translation words go to control registers 5 to 7, so register 6 reads 2.
  EXPECT_EQ(m.gte.readControl(6), 2u);
}

TEST(GteBindingDeathTest, ScreenFifoIsNotReadAsAWord) {
  Machine m;
  // Register 13 is a projected FIFO slot, so a word read of it aborts with this message.
  EXPECT_DEATH(m.gte.readData(13),
               "\\[gte:error\\] data register 13 read as a word; a projected vertex is read through Gte::projected");
}

}  // namespace
