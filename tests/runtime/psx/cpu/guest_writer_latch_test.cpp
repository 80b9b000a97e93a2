/*
 * Drives GuestWriterLatch by hand to track guest call frames from block entries. A block counts as
 * a callee when the word at ra - 8 is a jal or jalr whose target is the block's pc. Reaching a
 * frame's return address pops that frame and every frame inside it.
 */
#include "runtime/psx/cpu/guest_writer_latch.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace {

using psx::cpu::GuestWriterLatch;

// Builds a jal word from opcode 3 in bits 26-31 and the target's word index in the low 26 bits;
// jal(0x80010100) is 0x0C004040.
std::uint32_t jal(std::uint32_t target) { return 0x0C000000u | ((target & 0x0FFFFFFFu) >> 2); }
// Builds jalr rs with rd = ra (31) and function code 9.
std::uint32_t jalr(unsigned rs) { return rs << 21 | 31u << 11 | 9u; }

struct Latch {
  GuestWriterLatch latch;
  std::array<std::uint32_t, 32> registers{};
  // A block entered with ra, the call instruction at ra - 8 being `word`.
  void enter(std::uint32_t pc, std::uint32_t ra, std::uint32_t word) {
    latch.enterBlock(pc, ra, registers.data(), word);
  }
};

TEST(GuestWriterLatch, FollowsCallsAndReturns) {
  Latch l;
  l.enter(0x80010100, 0x80020008, jal(0x80010100));
  EXPECT_EQ(l.latch.depth(), 1u);
  EXPECT_EQ(l.latch.function(), 0x80010100u);
  l.enter(0x80010110, 0x80020008, 0);  // a later block of the same function: the cached word
  EXPECT_EQ(l.latch.depth(), 1u) << "the same frame is not pushed twice";
  l.registers[9] = 0x80030000;
  l.enter(0x80030000, 0x80010118, jalr(9));
  EXPECT_EQ(l.latch.depth(), 2u);
  EXPECT_EQ(l.latch.function(), 0x80030000u);
  // Entering at the inner frame's return address pops that frame, and currentBlock follows the pc.
  l.enter(0x80010118, 0x80010118, 0);
  EXPECT_EQ(l.latch.depth(), 1u) << "back at the return address";
  EXPECT_EQ(l.latch.currentBlock(), 0x80010118u);
  l.enter(0x80040000, 0x80050008, 0x24020001);
  EXPECT_EQ(l.latch.depth(), 1u) << "a jump that no call instruction made";
  l.enter(0x80060000, 0x80050008, jal(0x80070000));
  EXPECT_EQ(l.latch.depth(), 1u) << "a call to elsewhere";
}

TEST(GuestWriterLatch, UnwindsEveryFrameInsideAnOuterReturn) {
  Latch l;
  // Pushes three frames whose return addresses are 0x80020000, 0x80020100 and 0x80020200.
  for (std::uint32_t i = 0; i < 3; ++i) l.latch.push(0x80010000 + 0x100 * i, 0x80020000 + 0x100 * i);
  // A longjmp-like jump straight back to the outermost return address.
  l.enter(0x80020000, 0x80020000, 0);
  EXPECT_EQ(l.latch.depth(), 0u);
  for (std::uint32_t i = 0; i < 70; ++i) l.latch.push(0x80010000 + 4 * i, 0x80020000 + 4 * i);
  // Frame 3's return address lies 66 frames below the innermost (frame 69), beyond the 63 that are
  // searched, so nothing pops. Frame 20's lies 49 below, so frames 20 to 69 pop and 20 remain.
  l.enter(0x80020000 + 4 * 3, 0x80020000 + 4 * 3, 0);
  EXPECT_EQ(l.latch.depth(), 70u) << "past the ring's 63 frames below the innermost, nothing is searched";
  l.enter(0x80020000 + 4 * 20, 0x80020000 + 4 * 20, 0);
  EXPECT_EQ(l.latch.depth(), 20u);
}

}  // namespace
