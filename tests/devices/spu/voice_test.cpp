/*
 * Checks the sound unit's voice path one piece at a time: the interpolation table, the rate rule
 * that turns an envelope rate into a step and a per-sample increment, the envelope and volume
 * sweeps built on that rule, the block decoder of 4-bit nibbles, key on and key off, pitch and
 * frequency modulation, and the noise shift register. The pure functions are called directly on
 * local structs. The fixture tests write registers with write and voiceReg, advance time with
 * samples, and read back state through voice() and s(). Every SpuKeys test starts from the looping
 * block and voice registers that its SetUp installs.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "devices/spu/interpolation_table.h"
#include "devices/spu/spu.h"
#include "devices/spu/spu_engine.h"
#include "devices/spu/spu_state.h"
#include "tests/devices/spu/spu_fixture.h"

namespace {

using spu_program::block;
using spu_program::kEnd;
using spu_program::kLoopStart;
using spu_program::kRepeat;
using spu_program::upload;
using spu_program::voiceReg;

// Spot-checks six rows. Then, for every phase, it checks that the four weights sum to within one
// of 32640, that their magnitudes sum below 32768, and that row 255 - i is row i reversed, so the
// table is symmetric about its middle.
TEST(SpuInterpolationTable, RowsArrangeTheTableByPhase) {
  struct Row {
    int index;
    SPU_FirRow weights;
  };
  const Row rows[] = {{0, {4807, 22963, 4871, -1}},    {1, {4744, 22962, 4935, -1}},
                      {64, {1756, 20944, 9901, 39}},   {128, {412, 15855, 15948, 424}},
                      {192, {37, 9811, 21004, 1789}}, {255, {-1, 4871, 22963, 4807}}};
  for (const Row& row : rows) EXPECT_EQ(FIR_Table[row.index], row.weights) << "row " << row.index;
  for (int i = 0; i < 256; ++i) {
    const SPU_FirRow& row = FIR_Table[i];
    const int sum = row[0] + row[1] + row[2] + row[3];
    EXPECT_GE(sum, 32639) << i;
    EXPECT_LE(sum, 32641) << i;
    // So an interpolated sample, and an enveloped one, fits 16 bits.
    EXPECT_LT(std::abs(row[0]) + std::abs(row[1]) + std::abs(row[2]) + std::abs(row[3]), 32768) << i;
    // For example, row 0 {4807, 22963, 4871, -1} read backwards is row 255 {-1, 4871, 22963,
    // 4807}.
    const SPU_FirRow& mirror = FIR_Table[255 - i];
    EXPECT_EQ(row, (SPU_FirRow{mirror[3], mirror[2], mirror[1], mirror[0]})) << i;
  }
}

// The cases follow one rule. Below rate 44 the step is shifted left by 11 - rate / 4 at a full
// increment of 0x8000. From 48 on, the increment halves once per four rates. A rising step is 7 -
// rate % 4 and a falling one is -8 + rate % 4. For rate 53 falling: -8 + 1 = -7, and 53 / 4 - 11 =
// 2 halvings give 0x2000.
TEST(SpuRateRule, StepAndIncrementFollowTheRate) {
  using Curve = SPU_RateCurve;
  struct Case {
    std::uint32_t rate;
    bool decrease;
    Curve curve;
    std::uint16_t value;
    // This is the rate from which a zero increment is kept instead of raised to 1, so the envelope
    // holds still; the cases pass 127 rising and 124 falling.
    std::uint32_t stillFrom;
    std::int32_t step;
    std::uint32_t increment;
  };
  // In the exponential cases, a rising value of 0x6000 or more behaves as rate + 8 (36 becomes 44,
  // giving step 7), and a falling step is scaled by value / 0x8000 (-16384 at 0x4000 becomes
  // -8192).
  const Case cases[] = {
      {0, false, Curve::kLinear, 0, 127, 7 << 11, 0x8000},
      {1, false, Curve::kLinear, 0, 127, 6 << 11, 0x8000},
      {3, true, Curve::kLinear, 0, 124, -5 << 11, 0x8000},
      {43, false, Curve::kLinear, 0, 127, 4 << 1, 0x8000},
      {44, false, Curve::kLinear, 0, 127, 7, 0x8000},
      {47, true, Curve::kLinear, 0, 124, -5, 0x8000},
      {48, false, Curve::kLinear, 0, 127, 7, 0x4000},
      {53, true, Curve::kLinear, 0, 124, -7, 0x2000},
      {126, false, Curve::kLinear, 0, 127, 5, 1},   // an increment of 0 becomes 1
      {127, false, Curve::kLinear, 0, 127, 4, 0},   // but not at 127 rising
      {120, true, Curve::kLinear, 0, 124, -8, 1},
      {124, true, Curve::kLinear, 0, 124, -8, 0},   // nor at 124 falling
      {36, false, Curve::kExpIncrease, 0x5FFF, 127, 7 << 2, 0x8000},
      {36, false, Curve::kExpIncrease, 0x6000, 127, 7, 0x8000},
      {41, false, Curve::kExpIncrease, 0x6000, 127, 6, 0x4000},
      {50, false, Curve::kExpIncrease, 0x7000, 127, 5, 0x1000},
      {100, false, Curve::kExpIncrease, 0x7FFF, 127, 7, 1},
      {0, true, Curve::kExpDecrease, 0x4000, 124, -8192, 0x8000},
      {60, true, Curve::kExpDecrease, 0x7FFF, 124, -8, 0x800},
      {8, true, Curve::kExpDecrease, 0, 124, 0, 0x8000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("rate {} {} value 0x{:04X}", c.rate, c.decrease ? "down" : "up", c.value));
    const SPU_RateStep r = SPU_Rate(c.rate, c.decrease, c.curve, c.value, c.stillFrom);
    EXPECT_EQ(r.step, c.step);
    EXPECT_EQ(r.increment, c.increment);
  }
}

// Builds a fresh envelope from a raw ADSR control word, so each test starts from what
// SPU_DeriveEnvelope makes of an otherwise zeroed voice.
SPU_ADSR envelope(std::uint32_t control) {
  SPU_Voice voice{};
  voice.ADSRControl = control;
  SPU_DeriveEnvelope(voice);
  return voice.ADSR;
}

TEST(SpuEnvelope, AttackDecayAndSustainFollowTheirRates) {
  // Linear attack at rate 0, decay field 15, sustain level 16 of 16, sustain
  // rising at rate 127 (still).
  SPU_ADSR a = envelope(0x1FC0'00FF);
  // Rate 0 rising adds 7 << 11 = 14336 each sample; the third step would reach 43008 and is held
  // at 0x7FFF.
  const std::int16_t attack[] = {14336, 28672, 0x7FFF};
  for (const std::int16_t level : attack) {
    SPU_EnvelopeStep(a);
    EXPECT_EQ(a.EnvLevel, level);
    EXPECT_EQ(a.Phase, kSpuAttack);
  }
  // At the top the voice decays: rate 60 steps every 16 samples by -8.
  for (int i = 0; i < 15; ++i) SPU_EnvelopeStep(a);
  EXPECT_EQ(a.Phase, kSpuDecay);
  // Rate 60 falling has increment 0x800, so sixteen samples pass before its first -8 is applied.
  EXPECT_EQ(a.EnvLevel, 0x7FFF);
  SPU_EnvelopeStep(a);
  EXPECT_EQ(a.EnvLevel, 0x7FFF - 8);
  EXPECT_EQ(a.Phase, kSpuSustain);  // below the sustain level of 0x8000
  // Sustain at rate 127 rising has increment 0, so even a thousand steps leave the level
  // unchanged.
  for (int i = 0; i < 1000; ++i) SPU_EnvelopeStep(a);
  EXPECT_EQ(a.EnvLevel, 0x7FFF - 8);
}

TEST(SpuEnvelope, StillRatesNeverMoveTheLevel) {
  struct Case {
    std::uint32_t control;
    std::uint32_t phase;
  };
  // Sustain rising linearly at 127; release at field 31, linear and exponential.
  const Case cases[] = {{0x1FC0'0000, kSpuSustain}, {0x001F'0000, kSpuRelease}, {0x003F'0000, kSpuRelease}};
  for (const Case& c : cases) {
    SPU_ADSR a = envelope(c.control);
    a.Phase = c.phase;
    a.EnvLevel = 0x1234;
    // A hundred thousand steps would fill any nonzero increment many times over, so an unchanged
    // level shows that the increment is zero.
    for (int i = 0; i < 100000; ++i) SPU_EnvelopeStep(a);
    EXPECT_EQ(a.EnvLevel, 0x1234) << fmt::format("0x{:08X}", c.control);
  }
}

TEST(SpuEnvelope, FallingLevelsStopAtZero) {
  SPU_ADSR a = envelope(0x0000'0000);  // linear release at rate 0: -8 << 11 a sample
  a.Phase = kSpuRelease;
  a.EnvLevel = 20000;
  SPU_EnvelopeStep(a);
  // Rate 0 falling subtracts 8 << 11 = 16384, taking 20000 to 3616; the next step would go below
  // zero and stops at 0 instead.
  EXPECT_EQ(a.EnvLevel, 20000 - 16384);
  SPU_EnvelopeStep(a);
  EXPECT_EQ(a.EnvLevel, 0);
}

TEST(SpuSweep, ClocksTowardsItsEnd) {
  struct Case {
    const char* what;
    std::uint16_t control;
    std::int16_t current;
    std::vector<std::int16_t> expected;
  };
  // The control words differ only in bits 12 to 14, which the labels tie to direction, curve and
  // phase. The rate bits are zero, so each clock takes rate 0's full step: +14336, or -16384
  // scaled by the level for exponential decrease.
  const Case cases[] = {
      {"linear increase stops at full", 0x8000, 0, {14336, 28672, 0x7FFF, 0x7FFF}},
      {"linear decrease drops to 0 once past it", 0xA000, 100, {100 - 16384, 0, 0}},
      {"exponential decrease scales by the level", 0xE000, 0x4000, {0x2000, 0x1000, 0x800}},
      {"negative phase increase runs to full negative", 0x9000, 0, {-16384, -32768, -32768}},
      {"negative phase decrease needs a negative level", 0xB000, 100, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SPU_Sweep sweep{c.control, c.current, 0};
    for (const std::int16_t value : c.expected) {
      SPU_Sweep_Clock(sweep);
      EXPECT_EQ(sweep.Current, value);
    }
  }
}

TEST(SpuSweep, FixedVolumeIsTwiceTheRegister) {
  SPU_Sweep sweep{0x3FFF, 0, 0};
  SPU_ClockVolume(sweep);
  EXPECT_EQ(sweep.Current, 0x7FFE);
  sweep.Control = 0x4001;  // bit 14 makes the doubled value negative
  // 0x4001 doubled is 0x8002, which reads as -32766 when taken as a signed 16-bit value.
  SPU_ClockVolume(sweep);
  EXPECT_EQ(sweep.Current, -32766);
}

class SpuDecoder : public SpuTest {
 protected:
  // Decodes the data halfword of a block with the given header fields.
  std::array<std::int16_t, 4> decodeFirst(unsigned shift, unsigned filter, std::uint16_t data, std::int16_t m1 = 0,
                                          std::int16_t m2 = 0) {
    // The header halfword holds the shift in bits 0-3 and the filter in bits 4-7; the single data
    // halfword after it holds four nibbles, lowest first.
    s().SPURAM[0x2000] = static_cast<std::uint16_t>(shift | filter << 4);
    s().SPURAM[0x2001] = data;
    SPU_Voice& v = voice(0);
    v.CurAddr = 0x2000;
    v.DecodeAvail = 0;
    v.DecodeWritePos = 0;
    v.DecodeFlags = 0;
    v.DecodeM1 = m1;
    v.DecodeM2 = m2;
    // Clearing the decode counters and seeding DecodeM1 and DecodeM2 makes this run decode exactly
    // this one block's first halfword into slots 0 to 3.
    SPU_RunDecoder(s(), v, 0);
    return {v.DecodeBuffer[0], v.DecodeBuffer[1], v.DecodeBuffer[2], v.DecodeBuffer[3]};
  }
};

TEST_F(SpuDecoder, ShiftsAbove12DecodeAsShift8OfTheSignBits) {
  struct Case {
    unsigned shift;
    std::array<std::int16_t, 4> expected;
  };
  // Nibbles 0xF, 0x9, 0xF, 0x7.
  const Case cases[] = {{8, {-16, -112, -16, 112}},
                        {12, {-1, -7, -1, 7}},
                        {13, {-128, -128, -128, 0}},
                        {15, {-128, -128, -128, 0}}};
  // 0x7F9F yields nibbles F, 9, F, 7. At shift 13 and above only each nibble's sign survives: the
  // negative ones give -8 << 4 = -128 and the 7 gives 0.
  for (const Case& c : cases) EXPECT_EQ(decodeFirst(c.shift, 0, 0x7F9F), c.expected) << "shift " << c.shift;
}

TEST_F(SpuDecoder, FiltersWeighThePreviousSamplesAndClamp) {
  // Filter 2 (115, -52) on nibbles 1, 0, 0, 0 at shift 12: the first sample
  // is 1 + 115 * 64 / 64 - 52 * 32 / 64.
  const auto filtered = decodeFirst(12, 2, 0x0001, 64, 32);
  EXPECT_EQ(filtered[0], 1 + 115 - 26);
  // The second sample treats 90 as the newer sample and 64 as the older: 90 * 115 >> 6 = 161 and
  // 64 * -52 >> 6 = -52, with nibble 0.
  EXPECT_EQ(filtered[1], (90 * 115 >> 6) + (64 * -52 >> 6));
  // Filter 4 (122, -60) drives a full nibble past the top.
  const auto clamped = decodeFirst(0, 4, 0x0007, 30000, 0);
  // 30000 weighted by 122 / 64 is already 57187 before the nibble is added, so the result is
  // clamped to the 16-bit maximum.
  EXPECT_EQ(clamped[0], 32767);
  // And the lowest nibble after a low sample past the bottom.
  const auto low = decodeFirst(0, 4, 0x0008, -30000, 0);
  EXPECT_EQ(low[0], -32768);
  // One run read the header and one data halfword, moving CurAddr by two, and left four samples
  // buffered.
  EXPECT_EQ(voice(0).CurAddr, 0x2002u);
  EXPECT_EQ(voice(0).DecodeAvail, 4u);
}

TEST_F(SpuDecoder, EndFlagJumpsToTheRepeatAddressOrSilences) {
  struct Case {
    std::uint8_t flags;
    bool noise;
    bool silenced;
  };
  // kEnd alone silences the voice. With kRepeat, or with Noise_Mode bit 2 set for voice 2, the
  // envelope is kept. In every case voice 2's BlockEnd bit (value 4) is set, and playback jumps to
  // LoopAddr 0x2005 rounded down to its block at 0x2000.
  const Case cases[] = {{kEnd, false, true}, {kEnd | kRepeat, false, false}, {kEnd, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("flags {} noise {}", c.flags, c.noise));
    SPU_Voice& v = voice(2);
    v.CurAddr = 0x3008;
    v.LoopAddr = 0x2005;
    v.DecodeFlags = c.flags;
    v.DecodeAvail = 0;
    v.ADSR.Phase = kSpuSustain;
    v.ADSR.EnvLevel = 0x4000;
    s().BlockEnd = 0;
    s().Noise_Mode = c.noise ? 4 : 0;
    SPU_RunDecoder(s(), v, 2);
    EXPECT_EQ(s().BlockEnd, 4u);
    EXPECT_EQ(v.CurAddr, 0x2002u);  // the block at 0x2000, its header and one data halfword read
    EXPECT_EQ(v.ADSR.Phase, c.silenced ? kSpuRelease : kSpuSustain);
    EXPECT_EQ(v.ADSR.EnvLevel, c.silenced ? 0 : 0x4000);
  }
}

TEST_F(SpuDecoder, EnoughDecodedSamplesOnlyWatchTheLastHalfword) {
  SPU_Voice& v = voice(0);
  v.CurAddr = 0x2003;
  v.DecodeAvail = 11;
  s().IRQAddr = 0x2000;  // the block header of the halfword read last
  s().SPUControl = 0x8040;
  // With eleven samples already buffered, no halfword is read and CurAddr stays at 0x2003. The IRQ
  // still asserts, because the watch covers the halfword before CurAddr.
  SPU_RunDecoder(s(), v, 0);
  EXPECT_EQ(v.CurAddr, 0x2003u);
  EXPECT_TRUE(s().IRQAsserted);
}

// One voice on a looping block at 0x1000, attack at rate 0 (full after
// three steps), played at one sample per output sample.
class SpuKeys : public SpuTest {
 protected:
  void SetUp() override {
    SpuTest::SetUp();
    std::array<std::uint8_t, 28> nibbles{};
    nibbles.fill(3);
    // A single 28-nibble block that both starts and ends a loop, so kRepeat sends the voice back
    // to it forever.
    const auto b = block(8, 0, kLoopStart | kEnd | kRepeat, nibbles);
    upload(0x1000, {b.begin(), b.end()});
    write(0x1AA, 0xC000);
    voiceReg(0, 0x4, 0x1000);
    // Address registers take the halfword address divided by four.
    voiceReg(0, 0x6, 0x1000 >> 2);
    voiceReg(0, 0x8, 0x00FF);
    // These two halves form the same ADSR word, 0x1FC0'00FF, that the envelope tests use.
    voiceReg(0, 0xA, 0x1FC0);
  }
};

TEST_F(SpuKeys, KeyOnStartsAfterFourSamplesOfDelay) {
  write(0x188, 1);
  samples(1);  // the key on lands at the end of this sample
  EXPECT_EQ(voice(0).DecodePlayDelay, 4u);
  EXPECT_EQ(voice(0).CurAddr, 0x1000u);
  // During the four delay samples the envelope, pitch phase and read position all stay at zero
  // while the decoder fills ahead.
  for (int i = 0; i < 4; ++i) {
    samples(1);
    EXPECT_EQ(voice(0).ADSR.EnvLevel, 0) << i;
    EXPECT_EQ(voice(0).CurPhase, 0u) << i;
    EXPECT_EQ(voice(0).DecodeReadPos, 0u) << i;
  }
  EXPECT_EQ(voice(0).DecodeAvail, 12u);  // decoded during the delay
  samples(1);
  // On the first played sample the attack adds 14336 and pitch 0x1000 moves the read position by
  // exactly one.
  EXPECT_EQ(voice(0).ADSR.EnvLevel, 14336);
  EXPECT_EQ(voice(0).DecodeReadPos, 1u);
}

TEST_F(SpuKeys, KeyOffIsLostOnlyInTheFirstDelaySample) {
  struct Case {
    int samplesBeforeKeyOff;
    std::uint32_t phase;
  };
  // A key off written one sample after the key on is lost and the voice stays in attack; later
  // ones release it.
  const Case cases[] = {{1, kSpuAttack}, {2, kSpuRelease}, {4, kSpuRelease}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.samplesBeforeKeyOff);
    write(0x188, 1);
    samples(c.samplesBeforeKeyOff);
    write(0x18C, 1);
    samples(1);
    EXPECT_EQ(voice(0).ADSR.Phase, c.phase);
    // A second key off and eight samples leave the voice released before the next case keys it on
    // again.
    write(0x18C, 1);
    samples(8);
  }
}

TEST_F(SpuKeys, KeyOnAndOffInOneSampleRestartsTheVoice) {
  write(0x188, 1);
  samples(10);
  write(0x18C, 1);
  write(0x188, 1);
  samples(1);
  // The key on wins over the key off in the same sample and starts a new four-sample delay.
  EXPECT_EQ(voice(0).ADSR.Phase, kSpuAttack);
  EXPECT_EQ(voice(0).DecodePlayDelay, 4u);
}

TEST_F(SpuKeys, RepeatAddressWrittenWhilePlayingOutlivesLoopStartBlocks) {
  // Two loop-start blocks at 0x3000, the second ending with repeat.
  std::array<std::uint8_t, 28> nibbles{};
  nibbles.fill(2);
  const auto first = block(8, 0, kLoopStart, nibbles);
  const auto second = block(8, 0, kLoopStart | kEnd | kRepeat, nibbles);
  std::vector<std::uint16_t> blocks(first.begin(), first.end());
  blocks.insert(blocks.end(), second.begin(), second.end());
  upload(0x3000, blocks);
  voiceReg(0, 0x6, 0x3000 >> 2);

  voiceReg(0, 0xE, 0x2000 >> 2);  // before the key on: the first loop-start block replaces it
  write(0x188, 1);
  samples(8);
  // The first block's loop-start flag has overwritten the repeat address with the block's own
  // address.
  EXPECT_EQ(voice(0).LoopAddr, 0x3000u);
  EXPECT_LT(voice(0).CurAddr, 0x3008u);
  voiceReg(0, 0xE, 0x2000 >> 2);  // while playing: the second block leaves it
  samples(40);
  EXPECT_GT(voice(0).CurAddr, 0x3008u);
  EXPECT_EQ(voice(0).LoopAddr, 0x2000u);
}

TEST_F(SpuKeys, DisablingTheSpuReleasesEveryVoice) {
  write(0x188, 1);
  samples(10);
  // Clearing bit 15 of the control word that SetUp wrote as 0xC000.
  write(0x1AA, 0x4000);
  samples(1);
  EXPECT_EQ(voice(0).ADSR.Phase, kSpuRelease);
  EXPECT_EQ(voice(0).ADSR.EnvLevel, 0);
}

TEST_F(SpuKeys, SilentVoicesAreSkippedWithoutMoving) {
  write(0x188, 1);
  samples(10);
  voice(0).ADSR.Phase = kSpuRelease;
  voice(0).ADSR.EnvLevel = 0;
  // A released voice at level 0 is not advanced at all, so its address, phase and decode count
  // still match this copy fifty samples later.
  const SPU_Voice before = voice(0);
  samples(50);
  EXPECT_EQ(voice(0).CurAddr, before.CurAddr);
  EXPECT_EQ(voice(0).CurPhase, before.CurPhase);
  EXPECT_EQ(voice(0).DecodeAvail, before.DecodeAvail);
}

TEST_F(SpuKeys, PitchIsLimitedBelowFourSamples) {
  voiceReg(0, 0x4, 0x4000);
  write(0x188, 1);
  samples(6);
  // 0x4000 is held to 0x3FFF. After the key-on sample and four of delay, one played sample
  // advances the counter by 0x3FFF, giving read position 3 and fraction 0xFFF.
  EXPECT_EQ(voice(0).CurPhase, 0xFFFu);
  EXPECT_EQ(voice(0).DecodeReadPos, 3u);
}

// The pitch counter of a voice as one number: read position and fraction.
std::uint32_t pitchCounter(const SPU_Voice& voice) { return voice.DecodeReadPos << 12 | voice.CurPhase; }
// Masking to the low 17 bits turns a wrap of the counter between the two readings into the forward
// distance.
std::uint32_t pitchAdvance(std::uint32_t before, const SPU_Voice& voice) {
  return (pitchCounter(voice) - before) & 0x1FFFF;
}

TEST_F(SpuKeys, FrequencyModulationUsesThePreviousVoicesSample) {
  // Voice 1 copies voice 0 at pitch 0x1000, modulated by voice 0.
  for (const std::uint32_t offset : {0x4u, 0x6u, 0x8u, 0xAu}) voiceReg(1, offset, read(offset));
  write(0x190, 0x3);  // voice 0's bit does nothing
  write(0x188, 3);
  // One key-on sample, four of delay and two played samples leave voice 0 with a nonzero sample to
  // modulate from.
  samples(7);
  const std::uint32_t before0 = pitchCounter(voice(0));
  const std::uint32_t before1 = pitchCounter(voice(1));
  samples(1);
  const std::int32_t modulator = voice(0).PreLRSample;
  ASSERT_NE(modulator, 0);
  EXPECT_EQ(pitchAdvance(before0, voice(0)), 0x1000u);
  // Voice 1's step is its pitch plus that pitch scaled by voice 0's last sample over 32768.
  EXPECT_EQ(pitchAdvance(before1, voice(1)), static_cast<std::uint32_t>(0x1000 + ((0x1000 * modulator) >> 15)));

  // With the modulator silent and skipped, voice 1 plays at its own pitch.
  voice(0).ADSR.Phase = kSpuRelease;
  voice(0).ADSR.EnvLevel = 0;
  const std::uint32_t unmodulated = pitchCounter(voice(1));
  samples(1);
  EXPECT_EQ(pitchAdvance(unmodulated, voice(1)), 0x1000u);
}

class SpuNoise : public SpuTest {};

TEST_F(SpuNoise, ShiftRegisterFeedsBackFourTaps) {
  write(0x1AA, 0x3F00);  // the fastest clock: one shift a sample
  std::uint16_t lfsr = 0;
  for (int i = 0; i < 40; ++i) {
    // From 0 the taps XOR to 0, so the constant 1 makes the first bit shifted in a 1. The model
    // register must match the unit after every shift.
    const unsigned feedback = 1 ^ (lfsr >> 15 & 1) ^ (lfsr >> 12 & 1) ^ (lfsr >> 11 & 1) ^ (lfsr >> 10 & 1);
    lfsr = static_cast<std::uint16_t>(lfsr << 1 | feedback);
    samples(1);
    ASSERT_EQ(s().LFSR, lfsr) << i;
  }
}

TEST_F(SpuNoise, ClockFieldSetsTheShiftRate) {
  struct Case {
    std::uint32_t field;
    int firstShift;
    int secondShift;
  };
  // The divider overflows every 0x8000 / (2 << f/4) samples (every sample
  // from 60 on) and then steps the counter by f%4 + 4; the register shifts
  // when the counter reaches 8.
  const Case cases[] = {{0x3C, 1, 2}, {0x38, 2, 4}, {0x30, 8, 16}, {0x21, 128, 256}, {0x23, 128, 192}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    // Restarts the unit between cases so each field is counted from the power-on state.
    SPU_Power();
    write(0x1AA, static_cast<std::uint16_t>(c.field << 8));
    std::vector<int> shifts;
    for (int sample = 1; shifts.size() < 2; ++sample) {
      const std::uint16_t before = s().LFSR;
      // Clocks the noise directly, so each call counts as one sample.
      SPU_ClockNoise(s());
      if (s().LFSR != before) shifts.push_back(sample);
    }
    EXPECT_EQ(shifts, (std::vector<int>{c.firstShift, c.secondShift}));
  }
}

}  // namespace
