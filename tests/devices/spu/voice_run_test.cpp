#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "devices/spu/spu.h"
#include "devices/spu/spu_engine.h"
#include "devices/spu/spu_state.h"
#include "tests/devices/spu/spu_fixture.h"

// The voices run ahead through a run of samples against the same voices
// stepped one sample at a time: every sum, every voice register, the
// interrupt and all of sound RAM must come out the same.

namespace {

using spu_program::kClipped;
using spu_program::kOneShot;
using spu_program::kSquare;
using spu_program::kWave;
using spu_program::reg;
using spu_program::voiceReg;

// Everything a voice holds, to compare and to show.
std::string describe(const SPU_Voice& voice) {
  const SPU_ADSR& a = voice.ADSR;
  return fmt::format(
      "ring {} m {} {} delay {} write {} read {} avail {} ignore {} shift {} weight {} flags {} "
      "sweeps {:04X} {} {} / {:04X} {} {} pitch {:04X} phase {:03X} start {:05X} addr {:05X} loop {:05X} "
      "control {:08X} pre {} env {} {} {} | {} {} {} {} {} {} {} {} {}",
      fmt::join(voice.DecodeBuffer, ","), voice.DecodeM2, voice.DecodeM1, voice.DecodePlayDelay, voice.DecodeWritePos,
      voice.DecodeReadPos, voice.DecodeAvail, voice.IgnoreSampLA, voice.DecodeShift, voice.DecodeWeight,
      voice.DecodeFlags, voice.Sweep[0].Control, voice.Sweep[0].Current, voice.Sweep[0].Divider,
      voice.Sweep[1].Control, voice.Sweep[1].Current, voice.Sweep[1].Divider, voice.Pitch, voice.CurPhase,
      voice.StartAddr, voice.CurAddr, voice.LoopAddr, voice.ADSRControl, voice.PreLRSample, a.EnvLevel, a.Divider,
      a.Phase, a.AttackExp, a.SustainExp, a.SustainDec, a.ReleaseExp, a.AttackRate, a.DecayRate, a.SustainRate,
      a.ReleaseRate, a.SustainLevel);
}

std::string describe(const SPU_Mix& mix) {
  return fmt::format("{} {} {} {}", mix.dry[0], mix.dry[1], mix.reverb[0], mix.reverb[1]);
}

// A voice keyed on at an instrument, pitch and envelope (the two envelope
// registers), at the volumes given.
struct VoiceSetup {
  unsigned voice;
  std::uint32_t start;
  std::uint16_t pitch;
  std::uint16_t envelopeLow;
  std::uint16_t envelopeHigh;
  std::uint16_t left = 0x3000;
  std::uint16_t right = 0x2400;
};

struct Case {
  std::string name;
  std::vector<VoiceSetup> voices;
  // Samples played one at a time after the key on, before the runs.
  int lead;
  // Register writes after the lead, before the first run (the key bits
  // among them apply to its first sample).
  std::function<void()> before;
  std::uint16_t control = 0xC085;
};

void keyOn(const Case& c) {
  spu_program::uploadInstruments();
  reg(0x180, 0x3FFF);
  reg(0x182, 0x3FFF);
  std::uint32_t bits = 0;
  for (const VoiceSetup& v : c.voices) {
    voiceReg(v.voice, 0x0, v.left);
    voiceReg(v.voice, 0x2, v.right);
    voiceReg(v.voice, 0x4, v.pitch);
    voiceReg(v.voice, 0x6, static_cast<std::uint16_t>(v.start >> 2));
    voiceReg(v.voice, 0x8, v.envelopeLow);
    voiceReg(v.voice, 0xA, v.envelopeHigh);
    bits |= 1u << v.voice;
  }
  reg(0x198, 0x5555);
  reg(0x19A, 0x0055);
  reg(0x1AA, 0xC085);
  reg(0x188, static_cast<std::uint16_t>(bits));
  reg(0x18A, static_cast<std::uint16_t>(bits >> 16));
}

std::vector<Case> cases() {
  // Envelopes: a linear attack at rate 0 then a quick decay to a rising
  // sustain; an exponential attack, decay to a falling exponential sustain;
  // a slow attack that is still rising at the end; a held level.
  constexpr std::uint16_t kQuickLow = 0x00F4;
  constexpr std::uint16_t kQuickHigh = 0x1408;
  constexpr std::uint16_t kExpLow = 0x9A37;
  constexpr std::uint16_t kExpHigh = 0xE5CE;
  constexpr std::uint16_t kSlowLow = 0x3F0F;
  constexpr std::uint16_t kHeldHigh = 0x1FC0;
  std::vector<Case> out;
  out.push_back({"pitches below, at and above one sample a sample, and the limit",
                 {{0, kWave, 0x0400, kQuickLow, kQuickHigh},
                  {2, kSquare, 0x0FFF, kExpLow, kExpHigh},
                  {4, kWave, 0x1000, kSlowLow, kHeldHigh},
                  {6, kClipped, 0x1001, kQuickLow, kExpHigh},
                  {9, kWave, 0x3FFF, kExpLow, kQuickHigh},
                  {12, kSquare, 0xFFFF, kQuickLow, kHeldHigh},
                  {23, kWave, 0x2A00, kExpLow, kExpHigh}},
                 8,
                 [] {}});
  out.push_back({"the envelope moves between phases within a run",
                 {{0, kWave, 0x1000, kQuickLow, kQuickHigh},
                  {1, kSquare, 0x0C00, kExpLow, kExpHigh},
                  {5, kWave, 0x1800, 0x0F3A, 0x5F92},
                  {8, kClipped, 0x0800, 0x8500, 0x4A1F}},
                 0,
                 [] {}});
  out.push_back({"one-shots end without repeat within a run, captured on voices 1 and 3",
                 {{1, kOneShot, 0x2000, kQuickLow, kHeldHigh},
                  {3, kOneShot, 0x0900, kExpLow, kExpHigh},
                  {7, kOneShot, 0x3000, kSlowLow, kHeldHigh}},
                 6,
                 [] {}});
  out.push_back({"sweeping volumes",
                 {{0, kWave, 0x1000, kQuickLow, kHeldHigh, 0x8040, 0x9020},
                  {2, kSquare, 0x0E00, kQuickLow, kHeldHigh, 0xC07F, 0xE050},
                  {4, kWave, 0x1200, kQuickLow, kHeldHigh, 0xA010, 0xF005}},
                 12,
                 [] {}});
  out.push_back({"key off and key on in the first sample of a run",
                 {{0, kWave, 0x1000, kQuickLow, 0x1F88},
                  {1, kSquare, 0x1100, kExpLow, 0x1FA8},
                  {2, kClipped, 0x0F00, kQuickLow, kExpHigh},
                  {3, kWave, 0x1300, kQuickLow, kExpHigh}},
                 30,
                 [] {
                   reg(0x18C, 0x0003);
                   reg(0x188, 0x000C);
                 }});
  out.push_back({"noise and modulation beside voices that take neither",
                 {{4, kWave, 0x1000, kQuickLow, kHeldHigh},
                  {5, kSquare, 0x0800, kQuickLow, kHeldHigh},
                  {6, kWave, 0x1400, kQuickLow, kHeldHigh},
                  {7, kSquare, 0x1000, kQuickLow, kHeldHigh},
                  {8, kClipped, 0x0C00, kQuickLow, kHeldHigh}},
                 5,
                 [] {
                   reg(0x194, 1 << 5);
                   reg(0x190, 1 << 7 | 1 << 8);
                 }});
  out.push_back({"the repeat address written while playing",
                 {{0, kWave, 0x1000, kQuickLow, kHeldHigh}, {2, kSquare, 0x1800, kQuickLow, kHeldHigh}},
                 20,
                 [] {
                   voiceReg(0, 0xE, static_cast<std::uint16_t>(kSquare >> 2));
                   voiceReg(2, 0xE, static_cast<std::uint16_t>(kWave >> 2));
                 }});
  const std::vector<VoiceSetup> looping = {{0, kWave, 0x1000, kQuickLow, kHeldHigh},
                                           {1, kSquare, 0x1300, kExpLow, kExpHigh},
                                           {2, kClipped, 0x0A00, kQuickLow, kHeldHigh}};
  out.push_back({"the interrupt address inside a voice's reads", looping, 3,
                 [] { reg(0x1A4, static_cast<std::uint16_t>((kWave + 0x18) >> 2)); }, 0xC0C5});
  out.push_back({"the interrupt address on a capture", looping, 3,
                 [] { reg(0x1A4, static_cast<std::uint16_t>(0x0420 >> 2)); }, 0xC0C5});
  out.push_back({"the interrupt address outside every read", looping, 3,
                 [] { reg(0x1A4, static_cast<std::uint16_t>(0x30000 >> 2)); }, 0xC0C5});
  out.push_back({"the interrupt address inside the reads but disabled", looping, 3,
                 [] { reg(0x1A4, static_cast<std::uint16_t>((kWave + 0x18) >> 2)); }, 0xC085});
  out.push_back({"the SPU disabled", looping, 10, [] {}, 0x0085});
  return out;
}

// Voices for `count` samples one at a time the way a run steps them: the key
// bits in the first, noise[n] and capture position n on in the nth, the
// interrupt latch cleared after each sample and the first that raised it
// answered. The capture position is left where it was, as the voices leave it.
int stepOneByOne(SPU_State& s, int count, const std::uint16_t* noise, SPU_Mix* mix) {
  const std::uint32_t cwa = s.CWA;
  int firstIrq = count;
  for (int i = 0; i < count; ++i) {
    s.LFSR = noise[i];
    s.CWA = (cwa + static_cast<std::uint32_t>(i)) & 0x1FF;
    SPU_RunVoices(s, mix[i]);
    s.VoiceOn = s.VoiceOff = 0;
    if (s.IRQAsserted) {
      firstIrq = std::min(firstIrq, i);
      s.IRQAsserted = false;
    }
  }
  s.CWA = cwa;
  return firstIrq;
}

class SpuVoiceRun : public SpuTest {
 protected:
  // Keys the case's voices on, lets them reach the run's start and sets
  // what the case changes there.
  void start(const Case& c) {
    SPU_Power();
    samples(1);
    keyOn(c);
    samples(1 + c.lead);
    c.before();
    reg(0x1AA, c.control);
  }
  void TearDown() override {
    SPU_FreeState(reference_);
    SpuTest::TearDown();
  }
  SPU_State* reference_ = SPU_NewState();
};

TEST_F(SpuVoiceRun, RunsMatchTheVoicesSteppedOneSampleAtATime) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    start(c);
    std::uint16_t lfsr = 0x1234;
    // Runs of uneven length, the shortest at the end.
    for (const int count : {kSpuMaxRun, 173, 61, 2}) {
      SCOPED_TRACE(fmt::format("run of {}", count));
      *reference_ = s();
      std::uint16_t noise[kSpuMaxRun];
      for (int i = 0; i < count; ++i) {
        lfsr = static_cast<std::uint16_t>(lfsr * 0x6255 + 0x3619);
        noise[i] = lfsr;
      }
      std::vector<SPU_Mix> ahead(count, SPU_Mix{});
      std::vector<SPU_Mix> single(count, SPU_Mix{});
      const int aheadIrq = SPU_RunVoicesAhead(s(), count, noise, ahead.data());
      s().VoiceOn = s().VoiceOff = 0;
      const int singleIrq = stepOneByOne(*reference_, count, noise, single.data());

      EXPECT_EQ(aheadIrq, singleIrq);
      EXPECT_EQ(s().IRQAsserted, reference_->IRQAsserted);
      EXPECT_EQ(s().BlockEnd, reference_->BlockEnd);
      for (int i = 0; i < count; ++i) ASSERT_EQ(describe(ahead[i]), describe(single[i])) << "sample " << i;
      for (unsigned v = 0; v < kSpuVoiceCount; ++v) {
        EXPECT_EQ(describe(s().Voices[v]), describe(reference_->Voices[v])) << "voice " << v;
      }
      EXPECT_EQ(std::memcmp(s().SPURAM, reference_->SPURAM, sizeof s().SPURAM), 0);
    }
  }
}

// The cases must reach what they name: the one-shots fall silent, the
// interrupt is raised only where its address is read and enabled.
TEST_F(SpuVoiceRun, CasesReachWhatTheyName) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    start(c);
    std::uint16_t noise[kSpuMaxRun] = {};
    SPU_Mix mix[kSpuMaxRun] = {};
    const int irq = SPU_RunVoicesAhead(s(), kSpuMaxRun, noise, mix);
    const bool raises = c.name.find("inside a voice's reads") != std::string::npos ||
                        c.name.find("on a capture") != std::string::npos;
    EXPECT_EQ(irq < kSpuMaxRun, raises);
    if (c.name.find("one-shots") != std::string::npos) {
      for (const unsigned v : {1u, 3u, 7u}) EXPECT_EQ(s().Voices[v].ADSR.EnvLevel, 0) << v;
    }
  }
}

}  // namespace
