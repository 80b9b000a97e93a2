/*
 * Tests the sound unit's register file and memory paths through the SpuTest fixture's write, read
 * and samples helpers. Writes are checked against decoded state fields and the Regs mirror, and
 * reads against fields, mirror or all ones. The control register, the transfer port and DMA are
 * checked for raising the interrupt at IRQAddr, with spuHooks() recording each change of the
 * interrupt line. Later tests cover separate state blocks: binding, power against init, whole-RAM
 * peek and poke, and Kill.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "devices/spu/spu.h"
#include "devices/spu/spu_state.h"
#include "tests/devices/spu/spu_fixture.h"

namespace {

using SpuRegisters = SpuTest;

// The expected values show each decoding: address registers are shifted left by two (0xF000
// becomes 0x3C000), the voice-mask upper halves keep only eight bits in bits 16 to 23 (0x18A with
// 0xFFFF gives 0xFF0000), and signed volumes sign-extend (0x8000 reads as 0xFFFF8000).
TEST_F(SpuRegisters, WritesReachTheirFieldsAndTheMirror) {
  struct Case {
    std::uint32_t offset;
    std::uint16_t value;
    std::function<std::uint32_t(const SPU_State&)> field;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {0x10 * 5 + 0x0, 0x1234, [](const SPU_State& s) { return s.Voices[5].Sweep[0].Control; }, 0x1234},
      {0x10 * 5 + 0x2, 0x8765, [](const SPU_State& s) { return s.Voices[5].Sweep[1].Control; }, 0x8765},
      {0x10 * 23 + 0x4, 0x3FFF, [](const SPU_State& s) { return s.Voices[23].Pitch; }, 0x3FFF},
      {0x10 * 2 + 0x6, 0xFFFF, [](const SPU_State& s) { return s.Voices[2].StartAddr; }, 0x3FFFC},
      {0x10 * 2 + 0xC, 0x8001, [](const SPU_State& s) { return std::uint16_t(s.Voices[2].ADSR.EnvLevel); }, 0x8001},
      {0x10 * 2 + 0xE, 0x0100, [](const SPU_State& s) { return s.Voices[2].LoopAddr; }, 0x400},
      {0x10 * 2 + 0xE, 0x0100, [](const SPU_State& s) { return std::uint32_t(s.Voices[2].IgnoreSampLA); }, 1},
      {0x180, 0xC07F, [](const SPU_State& s) { return s.GlobalSweep[0].Control; }, 0xC07F},
      {0x182, 0x1234, [](const SPU_State& s) { return s.GlobalSweep[1].Control; }, 0x1234},
      {0x184, 0x8000, [](const SPU_State& s) { return std::uint32_t(s.ReverbVol[0]); }, 0xFFFF8000},
      {0x186, 0x7FFF, [](const SPU_State& s) { return std::uint32_t(s.ReverbVol[1]); }, 0x7FFF},
      {0x188, 0xFFFF, [](const SPU_State& s) { return s.VoiceOn; }, 0xFFFF},
      {0x18A, 0xFFFF, [](const SPU_State& s) { return s.VoiceOn; }, 0xFF0000},
      {0x18C, 0x0003, [](const SPU_State& s) { return s.VoiceOff; }, 3},
      {0x18E, 0x0181, [](const SPU_State& s) { return s.VoiceOff; }, 0x810000},
      {0x190, 0x0006, [](const SPU_State& s) { return s.FM_Mode; }, 6},
      {0x192, 0xFFFF, [](const SPU_State& s) { return s.FM_Mode; }, 0xFF0000},
      {0x194, 0x0020, [](const SPU_State& s) { return s.Noise_Mode; }, 0x20},
      {0x196, 0x0001, [](const SPU_State& s) { return s.Noise_Mode; }, 0x10000},
      {0x198, 0xFFFF, [](const SPU_State& s) { return s.Reverb_Mode; }, 0xFFFF},
      {0x19A, 0x00FF, [](const SPU_State& s) { return s.Reverb_Mode; }, 0xFF0000},
      {0x19C, 0xABCD, [](const SPU_State& s) { return s.BlockEnd; }, 0xABCD},
      {0x19E, 0xFFFF, [](const SPU_State& s) { return s.BlockEnd; }, 0xFFFF0000},
      {0x1A2, 0xF000, [](const SPU_State& s) { return s.ReverbWA; }, 0x3C000},
      {0x1A2, 0xF000, [](const SPU_State& s) { return s.ReverbCur; }, 0x3C000},
      {0x1A4, 0x0200, [](const SPU_State& s) { return s.IRQAddr; }, 0x800},
      {0x1A6, 0x0300, [](const SPU_State& s) { return s.RWAddr; }, 0xC00},
      {0x1AA, 0xC0FF, [](const SPU_State& s) { return s.SPUControl; }, 0xC0FF},
      {0x1B0, 0x9000, [](const SPU_State& s) { return std::uint32_t(s.CDVol[0]); }, 0xFFFF9000},
      {0x1B2, 0x1000, [](const SPU_State& s) { return std::uint32_t(s.CDVol[1]); }, 0x1000},
      {0x1B4, 0x8888, [](const SPU_State& s) { return std::uint32_t(s.ExternVol[0]); }, 0xFFFF8888},
      {0x1B6, 0x0777, [](const SPU_State& s) { return std::uint32_t(s.ExternVol[1]); }, 0x0777},
      {0x1B8, 0x7FFE, [](const SPU_State& s) { return std::uint16_t(s.GlobalSweep[0].Current); }, 0x7FFE},
      {0x1BA, 0x8002, [](const SPU_State& s) { return std::uint16_t(s.GlobalSweep[1].Current); }, 0x8002},
      {0x200 + 4 * 7, 0x4321, [](const SPU_State& s) { return std::uint16_t(s.Voices[7].Sweep[0].Current); }, 0x4321},
      {0x200 + 4 * 23 + 2, 0xF00D, [](const SPU_State& s) { return std::uint16_t(s.Voices[23].Sweep[1].Current); },
       0xF00D},
      {0x260, 0x1111, [](const SPU_State& s) { return s.AuxRegs[0]; }, 0x1111},
      {0x27E, 0x2222, [](const SPU_State& s) { return s.AuxRegs[15]; }, 0x2222},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("offset 0x{:03X} value 0x{:04X}", c.offset, c.value));
    // Powering up before each case keeps an earlier write, such as 0x18A's, from showing up in a
    // later case's field.
    SPU_Power();
    write(c.offset, c.value);
    EXPECT_EQ(c.field(s()), c.expected);
    // The mirror is checked only for offsets below 0x200; sweep currents and auxiliary registers
    // are checked through their fields alone.
    if (c.offset < 0x200) {
      EXPECT_EQ(s().Regs[c.offset / 2], c.value);
    }
  }
}

TEST_F(SpuRegisters, RegistersWithoutEffectLandOnlyInTheMirror) {
  // These offsets are checked only in the mirror; each gets its own value (0x5000 plus the offset)
  // so a write landing in the wrong slot shows.
  for (const std::uint32_t offset : {0x1A0u, 0x1ACu, 0x1BCu, 0x1BEu, 0x1C0u, 0x1FEu}) {
    write(offset, static_cast<std::uint16_t>(0x5000 + offset));
    EXPECT_EQ(s().Regs[offset / 2], 0x5000 + offset) << offset;
  }
  // An odd address reaches the mirror halfword and nothing else.
  write(0x10 * 3 + 0x5, 0x2222);
  // Offset 0x35 is stored in the mirror halfword of 0x34, yet voice 3's pitch stays 0, and 0x201
  // leaves voice 0's sweep untouched.
  EXPECT_EQ(s().Regs[(0x10 * 3 + 0x4) / 2], 0x2222);
  EXPECT_EQ(voice(3).Pitch, 0);
  write(0x201, 0x3333);
  EXPECT_EQ(voice(0).Sweep[0].Current, 0);
}

// State is set directly and then read: EnvLevel -2 reads 0xFFFE, LoopAddr 0x2468 * 4 reads back
// shifted right to 0x2468, and BlockEnd 0x00ABCDEF splits into 0xCDEF and 0x00AB.
TEST_F(SpuRegisters, ReadsAnswerFromFieldsMirrorOrAllOnes) {
  write(0x10 * 4 + 0x0, 0x0123);  // voice volumes read back from the mirror
  voice(4).ADSR.EnvLevel = -2;
  voice(4).LoopAddr = 0x2468 * 4;
  s().BlockEnd = 0x00ABCDEF;
  s().SPUControl = 0x8040;
  s().GlobalSweep[0].Current = 0x1357;
  s().GlobalSweep[1].Current = -1;
  s().Regs[0x1BC / 2] = 0x7777;
  voice(9).Sweep[1].Current = 0x0246;
  s().AuxRegs[3] = 0x0BAD;
  write(0x1C4, 0x6D80);
  struct Case {
    std::uint32_t offset;
    std::uint16_t expected;
  };
  const Case cases[] = {
      {0x10 * 4 + 0x0, 0x0123}, {0x10 * 4 + 0xC, 0xFFFE}, {0x10 * 4 + 0xE, 0x2468}, {0x19C, 0xCDEF},
      {0x19E, 0x00AB},          {0x1AA, 0x8040},          {0x1B8, 0x1357},          {0x1BA, 0xFFFF},
      {0x1BC, 0x7777},          {0x200 + 4 * 9 + 2, 0x0246}, {0x266, 0x0BAD},      {0x1C4, 0x6D80},
      {0x280, 0xFFFF},          {0x3FE, 0xFFFF},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.offset), c.expected) << fmt::format("offset 0x{:03X}", c.offset);
}

// Every register the guest may both write and read answers what was last
// written to it, however many others were written since.
TEST_F(SpuRegisters, ReadWriteRegistersReadBackWhatWasWritten) {
  std::vector<std::uint32_t> offsets;
  // The read-only status and BlockEnd halves are left out, and so is the transfer port 0x1A8,
  // whose reads step RWAddr through RAM.
  for (std::uint32_t offset = 0; offset < 0x280; offset += 2) {
    const bool readOnly = offset == 0x19C || offset == 0x19E || offset == 0x1AE;
    if (!readOnly && offset != 0x1A8) offsets.push_back(offset);
  }
  // Each offset gets a distinct value, so a write landing elsewhere is caught: offset 0x10 gives
  // 0xA5A5 ^ 0x1010 = 0xB5B5.
  const auto pattern = [](std::uint32_t offset) { return static_cast<std::uint16_t>(0xA5A5 ^ (offset * 0x0101)); };
  for (const std::uint32_t offset : offsets) write(offset, pattern(offset));
  for (const std::uint32_t offset : offsets) {
    EXPECT_EQ(read(offset), pattern(offset)) << fmt::format("offset 0x{:03X}", offset);
  }
}

// The status register's low six bits follow the control register at once,
// without waiting for a sample; a write to the status register is ignored.
TEST_F(SpuRegisters, StatusMirrorsTheLowSixControlBits) {
  // The values vary the low six bits, and the 0xFFFF written to status right after must leave them
  // as control set them.
  for (const std::uint16_t control : {0x0000, 0x8001, 0xC02A, 0x003F, 0xFFC0, 0x8015}) {
    write(0x1AA, control);
    write(0x1AE, 0xFFFF);
    EXPECT_EQ(read(0x1AE) & 0x3F, control & 0x3F) << fmt::format("control 0x{:04X}", control);
  }
}

TEST_F(SpuRegisters, WritesAboveTheAuxiliaryRegistersChangeNothing) {
  // The whole state block is compared byte for byte, so any field touched by these writes would
  // show.
  const std::vector<std::uint8_t> before(reinterpret_cast<const std::uint8_t*>(state_),
                                         reinterpret_cast<const std::uint8_t*>(state_ + 1));
  for (std::uint32_t offset = 0x280; offset < 0x400; offset += 2) write(offset, 0xFFFF);
  const std::vector<std::uint8_t> after(reinterpret_cast<const std::uint8_t*>(state_),
                                        reinterpret_cast<const std::uint8_t*>(state_ + 1));
  EXPECT_EQ(before, after);
}

TEST_F(SpuRegisters, OneEnvelopeHalfKeepsTheOtherHalfsFields) {
  // Written before the lower half so the test can see that the lower write keeps these fields.
  write(0xA, 0xFFFF);  // sustain exponential, decreasing, rate 127; release exponential, rate 31
  write(0x8, 0x8A5C);  // attack exponential, rate 0x0A; decay 5; sustain level 12
  const SPU_ADSR& a = voice(0).ADSR;
  EXPECT_EQ(voice(0).ADSRControl, 0xFFFF8A5Cu);
  EXPECT_TRUE(a.AttackExp);
  EXPECT_EQ(a.AttackRate, 0x0Au);
  EXPECT_EQ(a.DecayRate, 5u * 4);
  // The sustain level field 12 decodes as (12 + 1) * 0x800; decay 5 and release 31 are scaled by
  // four.
  EXPECT_EQ(a.SustainLevel, 13u * 0x800);
  EXPECT_TRUE(a.SustainExp);
  EXPECT_TRUE(a.SustainDec);
  EXPECT_EQ(a.SustainRate, 0x7Fu);
  EXPECT_TRUE(a.ReleaseExp);
  EXPECT_EQ(a.ReleaseRate, 31u * 4);
  // Clearing the upper half clears sustain and release but keeps attack and the sustain level from
  // the lower half.
  write(0xA, 0x0000);
  EXPECT_FALSE(a.SustainExp);
  EXPECT_EQ(a.SustainRate, 0u);
  EXPECT_EQ(a.ReleaseRate, 0u);
  EXPECT_EQ(a.AttackRate, 0x0Au);
  EXPECT_EQ(a.SustainLevel, 13u * 0x800);
}

TEST_F(SpuRegisters, ControlWriteAssertsAndAcknowledgesTheInterrupt) {
  write(0x1A4, 0x0040);
  write(0x1A6, 0x0040);
  EXPECT_TRUE(spuHooks().irq.empty());
  write(0x1AA, 0x8040);
  EXPECT_TRUE(s().IRQAsserted);
  ASSERT_EQ(spuHooks().irq.size(), 1u);
  EXPECT_EQ(spuHooks().irq[0], std::make_pair(9, true));
  write(0x1AA, 0x8000);
  EXPECT_FALSE(s().IRQAsserted);
  EXPECT_EQ(spuHooks().irq.back(), std::make_pair(9, false));
}

TEST_F(SpuRegisters, TransferPortTestsTheIrqAddressBeforeAndAfterEachHalfword) {
  write(0x1A4, 0x0041);  // IRQ at halfword 0x104
  write(0x1AA, 0x8040);
  // Transfers start at 0x40 << 2 = 0x100, four halfwords below the interrupt address.
  write(0x1A6, 0x0040);  // transfers from 0x100
  for (int i = 0; i < 3; ++i) write(0x1A8, static_cast<std::uint16_t>(0xA0 + i));
  EXPECT_FALSE(s().IRQAsserted);
  // The fourth halfword goes to 0x103; the address then steps to 0x104 and the check after the
  // write matches.
  write(0x1A8, 0xA3);  // lands at 0x103, then the address moves onto 0x104
  EXPECT_TRUE(s().IRQAsserted);
  EXPECT_EQ(s().RWAddr, 0x104u);
  EXPECT_EQ(s().SPURAM[0x100], 0xA0);
  EXPECT_EQ(s().SPURAM[0x103], 0xA3);

  // Acknowledge first, then read back from 0x100: each read returns the stored halfword and
  // advances RWAddr by one.
  write(0x1AA, 0x8000);
  write(0x1A6, 0x0040);
  EXPECT_EQ(read(0x1A8), 0xA0);
  EXPECT_EQ(read(0x1A8), 0xA1);
  EXPECT_EQ(s().RWAddr, 0x102u);
}

TEST_F(SpuRegisters, DmaWordsWrapAtTheEndOfSoundRam) {
  // At 0x3FFFF a word's low half lands last in RAM, its high half wraps to 0, and the address ends
  // at 1.
  s().RWAddr = 0x3FFFF;
  SPU_WriteDMA(0xBBBBAAAA);
  EXPECT_EQ(s().SPURAM[0x3FFFF], 0xAAAA);
  EXPECT_EQ(s().SPURAM[0], 0xBBBB);
  EXPECT_EQ(s().RWAddr, 1u);
  s().RWAddr = 0x3FFFF;
  EXPECT_EQ(SPU_ReadDMA(), 0xBBBBAAAAu);

  // The address is tested once more after the second halfword.
  s().IRQAddr = 2;
  s().SPUControl = 0x8040;
  s().RWAddr = 0;
  SPU_WriteDMA(0);
  EXPECT_TRUE(s().IRQAsserted);
}

// Power clears control and RAM and sets clock_divider to one sample's ticks but keeps the three
// queued frames; Init drops them and sets the divider to 0.
TEST_F(SpuRegisters, PowerKeepsWaitingFramesAndInitDiscardsThem) {
  samples(3);
  s().OutputFrames[0][0] = 123;
  write(0x1AA, 0xC000);
  write(0x1A6, 0x10);
  write(0x1A8, 0x5555);
  SPU_Power();
  EXPECT_EQ(s().OutputCount, 3u);
  EXPECT_EQ(s().OutputFrames[0][0], 123);
  EXPECT_EQ(s().SPUControl, 0);
  EXPECT_EQ(s().SPURAM[0x40], 0);
  EXPECT_EQ(s().clock_divider, kSpuTicksPerSample);
  SPU_Init();
  EXPECT_EQ(s().OutputCount, 0u);
  EXPECT_EQ(s().OutputFrames[0][0], 0);
  EXPECT_EQ(s().clock_divider, 0);
}

TEST_F(SpuRegisters, StatusMirrorsControlInterruptAndCaptureHalf) {
  write(0x1AC, 4);
  write(0x1AA, 0x8025);
  s().CWA = 0x100;
  s().IRQAsserted = true;
  samples(1);
  // 0x0865 is 0x25 from control, 0x40 for the latch and 0x800 for the second capture half; with
  // mode 2 and the latch cleared only 0x0025 is left.
  EXPECT_EQ(read(0x1AE), 0x0865);  // bits 0 to 5, the latch, the second capture half
  write(0x1AC, 2);
  s().IRQAsserted = false;
  samples(1);
  EXPECT_EQ(read(0x1AE), 0x0025);
}

// Writes go to whichever block is bound; freeing the bound block leaves the binding on neither a
// nor b.
TEST(SpuBinding, EachBlockKeepsItsOwnRegisters) {
  SPU_State* a = SPU_NewState();
  SPU_State* b = SPU_NewState();
  SPU_BindState(a);
  spu_program::reg(0x1AA, 0x8000);
  SPU_BindState(b);
  spu_program::reg(0x1AA, 0x4000);
  EXPECT_EQ(a->SPUControl, 0x8000);
  EXPECT_EQ(b->SPUControl, 0x4000);
  SPU_FreeState(b);
  EXPECT_NE(SPU_CurState(), b);  // freeing the bound block binds the default one
  EXPECT_NE(SPU_CurState(), a);
  SPU_FreeState(a);
}

// Little-endian halfwords, the whole RAM and not a byte past it, on the
// bound block only.
TEST(SpuRam, PeekAndPokeMoveTheBoundBlocksWholeSoundRam) {
  // The buffer has one guard byte past the RAM; it must still hold 0x5A after the peek, and 0x1234
  // must come out as 0x34, 0x12.
  SPU_State* a = SPU_NewState();
  SPU_State* b = SPU_NewState();
  a->SPURAM[0] = 0x1234;
  a->SPURAM[kSpuRamHalfwords - 1] = 0xBEEF;
  constexpr std::uint8_t kGuard = 0x5A;
  std::vector<std::uint8_t> bytes(kSpuRamBytes + 1, kGuard);
  SPU_BindState(a);
  SPU_PeekRAM(bytes.data());
  EXPECT_EQ(bytes[0], 0x34);
  EXPECT_EQ(bytes[1], 0x12);
  EXPECT_EQ(bytes[kSpuRamBytes - 2], 0xEF);
  EXPECT_EQ(bytes[kSpuRamBytes - 1], 0xBE);
  EXPECT_EQ(bytes[kSpuRamBytes], kGuard);

  bytes[2] = 0x78;
  bytes[3] = 0x56;
  SPU_BindState(b);
  // Only b is bound, so the poke fills b from the buffer and a's halfword 1 stays 0.
  SPU_PokeRAM(bytes.data());
  EXPECT_EQ(b->SPURAM[0], 0x1234);
  EXPECT_EQ(b->SPURAM[1], 0x5678);
  EXPECT_EQ(b->SPURAM[kSpuRamHalfwords - 1], 0xBEEF);
  EXPECT_EQ(a->SPURAM[1], 0) << "the unbound block is left alone";
  // Unbinding before freeing keeps either free from rebinding.
  SPU_BindState(nullptr);
  SPU_FreeState(a);
  SPU_FreeState(b);
}

// The owner frees its block after the core's end: Kill must leave the
// bound block, its contents and the binding as they were.
TEST_F(SpuRegisters, KillLeavesTheBoundBlockAlone) {
  // RAM and control are written first, so the checks after Kill show that contents as well as the
  // binding stayed put.
  write(0x1A6, 0x10);
  write(0x1A8, 0x5555);
  write(0x1AA, 0x8000);
  SPU_Kill();
  EXPECT_EQ(SPU_CurState(), state_);
  EXPECT_EQ(s().SPURAM[0x40], 0x5555);
  EXPECT_EQ(s().SPUControl, 0x8000);
}

}  // namespace
