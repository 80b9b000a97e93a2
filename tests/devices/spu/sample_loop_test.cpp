/*
 * Drives the SPU core through the fixture and checks its per-sample loop against hand-computed
 * values. It covers the 768-tick sample clock, the four capture areas and their wrapping position,
 * and the mix with its three-quarter output stage. It also covers the frame buffer that SPU_Render
 * drains and reverb addressing inside the work area. Most tests set registers with write, adjust
 * the block through s() or voice(), run samples(n) and read the state back. The two long checks
 * compare a digest of a guest-like program's output, or one voice against decodeWave, an
 * arithmetic model written out in the test.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "devices/spu/interpolation_table.h"
#include "devices/spu/spu.h"
#include "devices/spu/spu_engine.h"
#include "devices/spu/spu_state.h"
#include "tests/devices/spu/spu_fixture.h"

namespace {

using SpuSampleLoop = SpuTest;

// The return value is the ticks left until the next sample: 1000 ticks give one frame and leave
// 768 - (1000 - 768) = 536, and three calls of 700 add to 2100, two frames, leaving 768 - 564 =
// 204.
TEST_F(SpuSampleLoop, OneFramePer768Ticks) {
  struct Case {
    std::vector<std::int32_t> ticks;
    std::uint32_t frames;
    std::int32_t left;
  };
  const Case cases[] = {{{767}, 0, 1},        {{768}, 1, 768},         {{5 * 768}, 5, 768},
                        {{767, 1}, 1, 768},   {{1000}, 1, 536},        {{700, 700, 700}, 2, 204}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.ticks, " + ")));
    // Powering on before each case makes every case's tick sum start from the same point.
    SPU_Power();
    s().OutputCount = 0;
    std::int32_t left = 0;
    // Only the last call's return value is checked.
    for (const std::int32_t ticks : c.ticks) left = SPU_UpdateFromCDC(ticks);
    EXPECT_EQ(s().OutputCount, c.frames);
    EXPECT_EQ(left, c.left);
  }
}

// Each sample writes one halfword into each of four 0x200-halfword areas at CWA: CD left at 0x000,
// CD right at 0x200, voice 1 at 0x400 and voice 3 at 0x600. CWA then moves on by one and wraps
// from 0x1FF to 0.
TEST_F(SpuSampleLoop, CaptureHalfwordsOfOneSample) {
  spuHooks().cdFrames = {{0x1111, 0x2222}, {-3, -4}};
  // 0xC000 enables and unmutes with CD audio off, yet the CD hook still feeds the capture areas.
  write(0x1AA, 0xC000);
  write(0x194, 0x000A);  // voices 1 and 3 play noise at full level
  for (const unsigned v : {1u, 3u}) voice(v).ADSR.EnvLevel = 0x7FFF;
  s().LFSR = 0x1234;
  s().CWA = 0x10;
  samples(1);
  EXPECT_EQ(s().SPURAM[0x010], 0x1111);
  EXPECT_EQ(s().SPURAM[0x210], 0x2222);
  EXPECT_EQ(s().SPURAM[0x410], 0x1233);  // 0x1234 at 0x7FFF / 0x8000
  EXPECT_EQ(s().SPURAM[0x610], 0x1233);
  EXPECT_EQ(s().CWA, 0x11u);

  s().CWA = 0x1FF;
  samples(1);
  // The second CD frame is negative, so -3 and -4 are stored as the halfwords 0xFFFD and 0xFFFC.
  EXPECT_EQ(s().SPURAM[0x1FF], 0xFFFD);
  EXPECT_EQ(s().SPURAM[0x3FF], 0xFFFC);
  EXPECT_EQ(s().CWA, 0u);
}

TEST_F(SpuSampleLoop, CaptureWatchesTheIrqAddress) {
  s().CWA = 0x20;
  // The interrupt address 0x220 is the CD right area at CWA 0x20, and 0x40 in the control value is
  // the bit the interrupt cases set.
  write(0x1A4, 0x220 >> 2);
  write(0x1AA, 0x8040);
  samples(1);
  EXPECT_TRUE(s().IRQAsserted);  // the CD right half landed on it
}

// Voice 0 plays noise at full level, full volume, through main volume 0x3FFF.
class SpuMix : public SpuTest {
 protected:
  // The CD volume written at 0x1B0 and 0x1B2 is the 0x7FFF factor the tests apply to CD samples,
  // and the voice and main levels are modelled as 0x7FFE, as in out().
  void SetUp() override {
    SpuTest::SetUp();
    write(0x194, 1);
    write(0xA, 0x001F);  // a release that never moves the level
    voice(0).ADSR.EnvLevel = 0x7FFF;
    for (const std::uint32_t offset : {0x0u, 0x2u, 0x180u, 0x182u}) write(offset, 0x3FFF);
    for (const std::uint32_t offset : {0x200u, 0x202u, 0x1B8u, 0x1BAu}) write(offset, 0x7FFE);
    write(0x1B0, 0x7FFF);
    write(0x1B2, 0x7FFF);
  }
  // The output stage for a dry level at main volume 0x7FFE.
  static std::int16_t out(std::int32_t dry) {
    // Clamps the mix to 16 bits, applies main volume, caps at 0x7FFF and keeps three quarters
    // rounded: a dry 32766 becomes 32764, then (3 * 32764 + 2) >> 2 = 24573.
    const std::int32_t v = std::min((std::clamp(dry, -32768, 32767) * 0x7FFE) >> 15, 0x7FFF);
    return static_cast<std::int16_t>((3 * v + 2) >> 2);
  }
};

TEST_F(SpuMix, MutedVoicesLeaveOnlyTheCdInput) {
  spuHooks().cdFrames = {{20000, -20000}, {20000, -20000}};
  s().LFSR = 0x4000;
  write(0x1AA, 0x8001);  // enabled, muted, CD audio on
  samples(1);
  // CD samples are scaled by the CD volume before they enter the mix.
  const std::int32_t cd = (20000 * 0x7FFF) >> 15;
  EXPECT_EQ(lastFrame(), std::make_pair(out(cd), out((-20000 * 0x7FFF) >> 15)));

  // Sets the noise again so the second sample's voice level is known.
  s().LFSR = 0x4000;
  // Adding 0x4000 unmutes, so voice 0's noise, scaled first by its envelope and then by its
  // volume, joins the CD input.
  write(0x1AA, 0xC001);
  samples(1);
  const std::int32_t noise = (((0x4000 * 0x7FFF) >> 15) * 0x7FFE) >> 15;
  EXPECT_EQ(lastFrame().first, out(noise + cd));
}

TEST_F(SpuMix, FullScaleComesOutAtThreeQuarters) {
  spuHooks().cdFrames = {{32767, -32768}, {-32768, 32767}};
  write(0x194, 0);
  write(0x1AA, 0xC001);
  samples(1);
  // 32767 through the CD volume gives 32766 and out() gives 24573. -32768 gives -32767, whose
  // shift by main volume rounds down to -32766, so -24574.
  EXPECT_EQ(lastFrame(), std::make_pair(std::int16_t{24573}, std::int16_t{-24574}));
  samples(1);
  EXPECT_EQ(lastFrame(), std::make_pair(std::int16_t{-24574}, std::int16_t{24573}));
}

// SPU_Render copies interleaved left-right pairs, returns how many frames it handed over and keeps
// the rest waiting in order. A count of -1 takes all waiting frames, and an empty buffer gives 0.
TEST_F(SpuMix, RenderHandsOverFramesInOrder) {
  write(0x1AA, 0xC000);
  for (int i = 0; i < 5; ++i) {
    s().LFSR = static_cast<std::uint16_t>(0x1000 * (i + 1));
    samples(1);
  }
  std::int16_t frames[10] = {};
  ASSERT_EQ(SPU_Render(frames, 2), 2);
  EXPECT_EQ(s().OutputCount, 3u);
  std::int16_t rest[10] = {};
  ASSERT_EQ(SPU_Render(rest, -1), 3);
  EXPECT_EQ(s().OutputCount, 0u);
  const std::int16_t* const parts[] = {frames, frames + 2, rest, rest + 2, rest + 4};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(parts[i][0], out((((0x1000 * (i + 1)) * 0x7FFF >> 15) * 0x7FFE) >> 15)) << i;
    // Both voice volumes are equal, so left and right match.
    EXPECT_EQ(parts[i][0], parts[i][1]) << i;
  }
  EXPECT_EQ(SPU_Render(rest, 8), 0);
}

// Past kSpuOutputCapacity the frame count stops growing, while the capture position still advances
// once per sample modulo 0x200.
TEST_F(SpuMix, FullOutputBufferDropsFramesButKeepsRunning) {
  write(0x1AA, 0xC000);
  const std::uint32_t capture = s().CWA;
  samples(static_cast<int>(kSpuOutputCapacity) + 10);
  EXPECT_EQ(s().OutputCount, kSpuOutputCapacity);
  EXPECT_EQ(s().CWA, (capture + kSpuOutputCapacity + 10) & 0x1FF);
}

// The address is current + offset * 4 + extra, pulled back by the area's length once it passes
// 0x3FFFF. So 0x3FFF0 + 0x20 = 0x40010 becomes 0x30010, and with the area at 0, 0x40003 becomes 3.
TEST_F(SpuSampleLoop, ReverbAddressesWrapInsideTheWorkArea) {
  struct Case {
    std::uint32_t area;
    std::uint32_t current;
    std::uint16_t offset;
    std::int32_t extra;
    std::uint32_t address;
  };
  const Case cases[] = {
      {0x30000, 0x30000, 0x10, 0, 0x30040},  {0x30000, 0x3FFF0, 0x8, 0, 0x30010},
      {0x30000, 0x30010, 0x4, -1, 0x3001F},  {0x30000, 0x3FFF8, 0x2, -1, 0x3FFFF},
      {0x30000, 0x3FFF8, 0x2, 0, 0x30000},   {0x00000, 0x3FFFF, 0x1, 0, 0x00003},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("area 0x{:05X} at 0x{:05X} offset 0x{:X}{:+}", c.area, c.current, c.offset, c.extra));
    s().ReverbWA = c.area;
    s().ReverbCur = c.current;
    EXPECT_EQ(SPU_ReverbAddress(s(), c.offset, c.extra), c.address);
  }
}

// ReverbCur steps once every two samples, counted by RvbResPos, and after 0x3FFFF it returns to
// the work-area start set through 0x1A2.
TEST_F(SpuSampleLoop, ReverbBaseAdvancesEveryOtherSampleAndWrapsToTheArea) {
  write(0x1A2, 0x30000 >> 2);
  s().ReverbCur = 0x3FFFE;
  s().RvbResPos = 0;
  samples(2);  // positions 0 and 1: one half-rate step
  EXPECT_EQ(s().ReverbCur, 0x3FFFFu);
  samples(2);
  EXPECT_EQ(s().ReverbCur, 0x30000u);
  EXPECT_EQ(s().RvbResPos, 4u);
}

// 0xC040 sets the interrupt bit without 0x80, which the second half adds to turn reverb on. The
// read at the IRQ address still asserts the interrupt while the write is skipped.
TEST_F(SpuSampleLoop, DisabledReverbReadsAndRaisesButNeverWrites) {
  write(0x1A2, 0x30000 >> 2);
  write(0x1D4, 0x10);  // mLSAME: written at 0x30040 and read one before it
  s().SPURAM[0x3003F] = 0x1234;
  s().IRQAddr = 0x3003F;
  write(0x1AA, 0xC040);
  samples(2);
  EXPECT_TRUE(s().IRQAsserted);
  EXPECT_EQ(s().SPURAM[0x30040], 0);

  write(0x1AA, 0xC080);
  // Resets position and phase so the write lands at 0x30040 again.
  s().ReverbCur = 0x30000;
  s().RvbResPos = 0;
  samples(2);
  // With vIIR 0 the history passes unchanged: x * 32768 >> 14 >> 1.
  EXPECT_EQ(s().SPURAM[0x30040], 0x1234);
}

// One loud CD frame is followed by silence from the hook, and the count is cleared after it so
// only the tail is counted.
TEST_F(SpuSampleLoop, ReverbTurnsAnImpulseIntoATail) {
  spu_program::setUpReverb();
  write(0x1AA, 0xC085);  // CD audio through the reverb
  write(0x1B0, 0x7FFF);
  write(0x1B2, 0x7FFF);
  write(0x180, 0x3FFF);
  write(0x182, 0x3FFF);
  spuHooks().cdFrames = {{30000, 30000}};
  samples(1);
  s().OutputCount = 0;
  samples(4000);
  // The room's first echoes come back some 1,800 samples later.
  int heard = 0;
  // Counts non-zero left samples from sample 1000 on, well past the impulse itself.
  for (std::uint32_t i = 1000; i < s().OutputCount; ++i) heard += s().OutputFrames[i][0] != 0;
  EXPECT_GT(heard, 100);
}

// FNV-1a over the samples.
std::uint64_t digest(const std::vector<std::int16_t>& samples) {
  // These are the 64-bit FNV-1a offset basis and prime; each sample is fed as its low byte, then
  // its high byte.
  std::uint64_t hash = 0xCBF29CE484222325ull;
  for (const std::int16_t sample : samples) {
    for (const int shift : {0, 8}) {
      hash ^= static_cast<std::uint8_t>(static_cast<std::uint16_t>(sample) >> shift);
      hash *= 0x100000001B3ull;
    }
  }
  return hash;
}

// The guest-like program on 24 voices (voice 3 on the one-shot
// instrument), with a CD tone, for 4,096 samples.
std::vector<std::int16_t> playProgram() {
  std::vector<std::pair<std::int32_t, std::int32_t>> tone;
  // One CD frame per sample for all 4,096 samples; cdTaken is reset so a second call replays the
  // tone from its start.
  for (int i = 0; i < 4096; ++i) tone.emplace_back((i % 100 - 50) * 300, (i % 60 - 30) * -500);
  spuHooks().cdFrames = tone;
  spuHooks().cdTaken = 0;
  spu_program::start(24);
  // Points voice 3's start address at the one-shot instrument after start() set it, before any
  // sample runs.
  spu_program::voiceReg(3, 0x6, spu_program::kOneShot >> 2);
  std::vector<std::int16_t> pcm;
  std::int16_t chunk[2 * 1024];
  for (int part = 0; part < 4; ++part) {
    // Each part runs 1024 samples at once and then drains them, and chunk holds 1024 stereo
    // frames.
    SPU_UpdateFromCDC(1024 * kSpuTicksPerSample);
    const std::int32_t frames = SPU_Render(chunk, 1024);
    pcm.insert(pcm.end(), chunk, chunk + 2 * frames);
  }
  return pcm;
}

TEST_F(SpuSampleLoop, VoiceProgramGivesAStableDigest) {
  const std::vector<std::int16_t> pcm = playProgram();
  ASSERT_EQ(pcm.size(), 2u * 4096);
  // Bit 3 of BlockEnd belongs to voice 3, the one-shot voice.
  EXPECT_EQ(s().BlockEnd & 8, 8u);  // the one-shot voice reached its end
  EXPECT_EQ(voice(3).ADSR.EnvLevel, 0);
  int loud = 0;
  for (const std::int16_t sample : pcm) loud += sample > 4000 || sample < -4000;
  EXPECT_GT(loud, 1000);
  EXPECT_EQ(fmt::format("{:016X}", digest(pcm)), "42DD1F0EEDA82071");

  // Another block playing the same program from power-on plays the same.
  SPU_Power();
  s().OutputCount = 0;
  samples(1);
  s().OutputCount = 0;
  EXPECT_EQ(playProgram(), pcm);
}

// The test's own account of one voice: ADPCM decoding of the wave
// instrument, the four-tap interpolation, the attack, the voice and main
// volumes and the output stage.
std::vector<std::int16_t> decodeWave() {
  // Prediction weights in 64ths, indexed by the block's filter; filter 0 adds nothing.
  static constexpr int kFilters[5][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}};
  struct Block {
    int shift;
    int filter;
    unsigned phase;
  };
  // These are the first three blocks of the wave instrument as uploadInstruments builds them. The
  // test reads at most sample 50 of their 84, since n 23 reaches position 47 plus three taps.
  const Block blocks[] = {{8, 1, 0}, {6, 2, 3}, {7, 3, 5}};
  std::vector<std::int16_t> out;
  int older = 0;
  int newer = 0;
  for (const Block& b : blocks) {
    const auto nibbles = spu_program::ramp(b.phase);
    for (const std::uint8_t nibble : nibbles) {
      // Sign-extends the nibble into the top four bits: 0xF becomes -4096, which shift 8 turns
      // into -16.
      const int raw = (nibble >= 8 ? nibble - 16 : nibble) * 4096;
      int sample = (raw >> b.shift) + ((newer * kFilters[b.filter][0]) >> 6) + ((older * kFilters[b.filter][1]) >> 6);
      sample = std::clamp(sample, -32768, 32767);
      out.push_back(static_cast<std::int16_t>(sample));
      // The two previous samples carry across block boundaries into the next block's filter.
      older = newer;
      newer = sample;
    }
  }
  return out;
}

TEST_F(SpuSampleLoop, OneVoiceMatchesAnIndependentReference) {
  constexpr int kPitch = 0x2A00;
  spu_program::uploadInstruments();
  spu_program::voiceReg(0, 0x4, kPitch);
  spu_program::voiceReg(0, 0x6, spu_program::kWave >> 2);
  spu_program::voiceReg(0, 0x8, 0x00FF);  // linear attack at rate 0, slow decay
  spu_program::voiceReg(0, 0xA, 0x1FC0);
  for (const std::uint32_t offset : {0x0u, 0x2u, 0x180u, 0x182u}) write(offset, 0x3FFF);
  for (const std::uint32_t offset : {0x200u, 0x202u, 0x1B8u, 0x1BAu}) write(offset, 0x7FFE);
  write(0x1AA, 0xC000);
  // Keys voice 0 on; the 24 samples follow.
  write(0x188, 1);
  samples(24);

  const std::vector<std::int16_t> decoded = decodeWave();
  const std::array<std::int16_t, 512>& g = SPU_GaussTable;
  for (int n = 0; n < 24; ++n) {
    // Key on in sample 0, four samples of delay, then the attack steps
    // after samples 5, 6 and 7 and holds the top for 16 samples.
    const int envelope = n <= 5 ? 0 : n == 6 ? 14336 : n == 7 ? 28672 : 32767;
    // The position counts in 4096ths of a source sample. At n 6 it is 0x2A00, so source sample 2
    // with fraction index (0x2A00 >> 4) & 0xFF = 0xA0.
    const int counter = n <= 5 ? 0 : (n - 5) * kPitch;
    const int at = counter >> 12;
    const int i = (counter >> 4) & 0xFF;
    // Four taps from the 512-entry table, mirrored around the fraction index.
    const int interpolated = (g[0xFF - i] * decoded[at] + g[0x1FF - i] * decoded[at + 1] +
                              g[0x100 + i] * decoded[at + 2] + g[i] * decoded[at + 3]) >> 15;
    const int voiceOut = (((interpolated * envelope) >> 15) * 0x7FFE) >> 15;
    const int mainOut = std::min((voiceOut * 0x7FFE) >> 15, 0x7FFF);
    const std::int16_t expected = static_cast<std::int16_t>((3 * mainOut + 2) >> 2);
    EXPECT_EQ(s().OutputFrames[n][0], expected) << "sample " << n;
    EXPECT_EQ(s().OutputFrames[n][1], expected) << "sample " << n;
  }
  // Guards against the comparison passing on silence.
  EXPECT_NE(s().OutputFrames[23][0], 0);
}

}  // namespace
