#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "devices/spu/spu.h"
#include "devices/spu/spu_state.h"
#include "tests/devices/spu/spu_fixture.h"

// Whole-engine traces: guest-like register programs played through runs of
// uneven length, each summed up as one digest of every output frame, every
// interrupt call, the registers a program reads between runs, the voices'
// positions and envelopes, and all of sound RAM (captures and the reverb
// work area). The digests were taken from the plain sample-by-sample engine;
// a faster engine must leave every one of them unchanged.

namespace {

using spu_program::block;
using spu_program::kEnd;
using spu_program::kLoopStart;
using spu_program::kRepeat;
using spu_program::reg;
using spu_program::voiceReg;

class Fnv {
 public:
  void add(std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      hash_ ^= static_cast<std::uint8_t>(value >> (8 * i));
      hash_ *= 0x100000001B3ull;
    }
  }
  std::uint64_t value() const { return hash_; }

 private:
  std::uint64_t hash_ = 0xCBF29CE484222325ull;
};

// A register write before the sample numbered `at`.
struct Write {
  int at;
  std::uint32_t offset;
  std::uint16_t value;
};

struct Case {
  std::string name;
  std::function<void()> setUp;
  std::vector<Write> writes;
  int samples;
  const char* digest;
};

// A voice on an instrument with its own pitch and a quick envelope, at a
// steady volume.
void voiceOn(unsigned v, std::uint32_t start, std::uint16_t pitch) {
  voiceReg(v, 0x0, 0x2000);
  voiceReg(v, 0x2, 0x1800);
  voiceReg(v, 0x4, pitch);
  voiceReg(v, 0x6, static_cast<std::uint16_t>(start >> 2));
  voiceReg(v, 0x8, 0x0A7C);
  voiceReg(v, 0xA, 0x1408);
}

void enableAll() {
  reg(0x180, 0x3FFF);
  reg(0x182, 0x3FFF);
  reg(0x1AA, 0xC085);
}

std::vector<Case> cases() {
  using spu_program::kClipped;
  using spu_program::kOneShot;
  using spu_program::kSquare;
  using spu_program::kWave;
  std::vector<Case> out;
  const auto tone = [] {
    for (int i = 0; i < 6000; ++i) spuHooks().cdFrames.emplace_back((i % 90 - 45) * 400, (i % 50 - 25) * -600);
  };
  out.push_back({"program", [tone] { tone(); spu_program::start(24); voiceReg(3, 0x6, kOneShot >> 2); }, {}, 3000,
                 "114ED06F9EC65D1D"});
  out.push_back({"program with the interrupt inside a block",
                 [tone] {
                   tone();
                   spu_program::start(24);
                   reg(0x1A4, static_cast<std::uint16_t>((kWave + 0x14) >> 2));
                 },
                 {{0, 0x1AA, 0xC0C5}, {400, 0x1AA, 0xC085}, {401, 0x1AA, 0xC0C5}, {1500, 0x1A4, (kSquare + 9) >> 2}},
                 2500, "4ECB5677D6000BE1"});
  out.push_back({"keys in the middle of blocks",
                 [] {
                   spu_program::uploadInstruments();
                   enableAll();
                   voiceOn(0, kWave, 0x0C00);
                   voiceOn(1, kSquare, 0x1000);
                   voiceOn(2, kWave, 0x1F00);
                   voiceOn(3, kClipped, 0x0900);
                 },
                 {{0, 0x188, 0x000F},
                  {1, 0x18C, 0x0008},
                  {37, 0x18C, 0x0001},
                  {53, 0x188, 0x0002},
                  {80, 0x188, 0x0004},
                  {80, 0x18C, 0x0004},
                  {81, 0x18C, 0x0000},
                  {150, 0x188, 0x0001},
                  {151, 0x18C, 0x0001},
                  {300, 0x188, 0x0001},
                  {303, 0x18C, 0x0001},
                  {900, 0x188, 0x000F}},
                 1400, "C830558CF8527B67"});
  out.push_back({"interrupt on the captures",
                 [tone] {
                   tone();
                   spu_program::start(8);
                   reg(0x194, 0x000A);
                   reg(0x1A4, 0x0410 >> 2);
                 },
                 {{10, 0x1AA, 0xC0C5},
                  {200, 0x1AA, 0xC085},
                  {205, 0x1A4, 0x0610 >> 2},
                  {206, 0x1AA, 0xC0C5},
                  {700, 0x1AA, 0xC085},
                  {701, 0x1A4, 0x0210 >> 2},
                  {702, 0x1AA, 0xC0C5}},
                 1200, "4DF4396AE07DA1CC"});
  out.push_back({"interrupt in the reverb work area",
                 [] { spu_program::start(6); reg(0x1A4, static_cast<std::uint16_t>((spu_program::kReverbArea + 0x800) >> 2)); },
                 {{0, 0x1AA, 0xC0C5}, {900, 0x1AA, 0xC045}, {1200, 0x1AA, 0xC0C5}}, 2400, "D88FAB918AE99AFC"});
  out.push_back({"pitch limits and a modulation chain",
                 [] {
                   spu_program::uploadInstruments();
                   enableAll();
                   voiceOn(0, kSquare, 0x0400);
                   voiceOn(1, kWave, 0x3FFF);
                   voiceOn(2, kWave, 0x0100);
                   voiceOn(3, kSquare, 0x0000);
                   voiceOn(4, kWave, 0x8000);
                   voiceOn(5, kClipped, 0x1234);
                   reg(0x190, 0x003E);
                   reg(0x194, 0x0001);
                 },
                 {{0, 0x188, 0x003F}, {500, 0x194, 0x0000}, {700, 0x190, 0x0014}, {701, 0x1C4, 0x2000}}, 1500, "D01A7F406189178E"});
  out.push_back({"noise clocks",
                 [] {
                   spu_program::uploadInstruments();
                   enableAll();
                   voiceOn(0, kWave, 0x1000);
                   voiceOn(2, kSquare, 0x0800);
                   reg(0x194, 0x0005);
                 },
                 {{0, 0x188, 0x0005},
                  {0, 0x1AA, 0xC085 | 0x0D00},
                  {300, 0x1AA, 0xC085 | 0x3F00},
                  {600, 0x1AA, 0xC085 | 0x2200},
                  {900, 0x194, 0x0004},
                  {1000, 0x1AA, 0xC085}},
                 1300, "26F91D2F95E48600"});
  out.push_back({"volume sweeps",
                 [] {
                   spu_program::uploadInstruments();
                   enableAll();
                   const std::uint16_t modes[8] = {0x8010, 0xA020, 0xC030, 0xE040, 0x9008, 0xB000, 0xD07F, 0xF01C};
                   for (unsigned v = 0; v < 8; ++v) {
                     voiceOn(v, v & 1 ? kSquare : kWave, static_cast<std::uint16_t>(0x0900 + 0x100 * v));
                     voiceReg(v, 0x0, modes[v]);
                     voiceReg(v, 0x2, modes[7 - v]);
                   }
                   reg(0x180, 0x8030);
                   reg(0x182, 0xC020);
                 },
                 {{0, 0x188, 0x00FF}, {400, 0x180, 0xA010}, {400, 0x182, 0x9004}, {800, 0x200, 0x1234}, {801, 0x1B8, 0x7000}},
                 1600, "79EED511DF46E477"});
  out.push_back({"envelope shapes",
                 [] {
                   spu_program::uploadInstruments();
                   enableAll();
                   const std::uint16_t first[6] = {0x8A7C, 0x0003, 0x7FF0, 0xC0A5, 0x1F0F, 0x8000};
                   const std::uint16_t second[6] = {0x1408, 0xC41F, 0x8D4A, 0x7FC5, 0x0000, 0xFFFF};
                   for (unsigned v = 0; v < 6; ++v) {
                     voiceOn(v, v & 1 ? kWave : kSquare, static_cast<std::uint16_t>(0x0A00 + 0x200 * v));
                     voiceReg(v, 0x8, first[v]);
                     voiceReg(v, 0xA, second[v]);
                   }
                 },
                 {{0, 0x188, 0x003F},
                  {200, 0x0C, 0x6000},
                  {250, 0x18C, 0x0015},
                  {300, 0x1C, 0x7FFF},
                  {320, 0x2A, 0x0060},
                  {600, 0x18C, 0x002A},
                  {900, 0x188, 0x0003}},
                 1400, "2E6BDC0F9BC58948"});
  out.push_back({"voices playing what the engine writes",
                 [tone] {
                   tone();
                   spu_program::start(4);
                   voiceOn(8, 0x0400, 0x1000);
                   voiceOn(9, 0x0000, 0x0C00);
                   voiceOn(10, spu_program::kReverbArea + 0x40, 0x1800);
                   voiceOn(11, 0x0600, 0x2000);
                 },
                 {{30, 0x188, 0x0F00}, {600, 0x188, 0x0F00}}, 1800, "9EC828A9E09C6E86"});
  out.push_back({"a key on moving a voice onto the captures",
                 [tone] { tone(); spu_program::start(4); },
                 // Each start a little behind where voice 1's or 3's capture
                 // will be writing: the voice, faster, soon reads what it has
                 // just written. The writes are placed so that long runs
                 // follow both key ons.
                 {{250, 0x06, 0x0528 >> 2},
                  {298, 0x04, 0x3FFF},
                  {300, 0x188, 0x0001},
                  {780, 0x06, 0x0798 >> 2},
                  {920, 0x188, 0x0001}},
                 1400, "5769350055DA886B"});
  out.push_back({"control, repeat address and transfers while playing",
                 [] {
                   spu_program::uploadInstruments();
                   enableAll();
                   voiceOn(0, kWave, 0x1000);
                   voiceOn(1, kSquare, 0x0E00);
                   voiceOn(2, kOneShot, 0x0800);
                 },
                 {{0, 0x188, 0x0007},
                  {100, 0x0E, (kSquare + 8) >> 2},
                  {220, 0x1AA, 0x8085},
                  {260, 0x1AA, 0xC085},
                  {300, 0x1A6, (kWave + 8) >> 2},
                  {300, 0x1A8, 0x0C24},
                  {300, 0x1A8, 0x7171},
                  {500, 0x1AA, 0x4085},
                  {501, 0x1AA, 0xC085},
                  {502, 0x188, 0x0007},
                  {700, 0x06, kOneShot >> 2},
                  {700, 0x18C, 0x0002}},
                 1200, "729224D673B392B6"});
  out.push_back({"reverb writes wrapping onto the instruments",
                 [] {
                   spu_program::uploadInstruments();
                   enableAll();
                   voiceOn(0, kWave, 0x1000);
                   voiceOn(1, kSquare, 0x0C00);
                   // The work area starts at the instruments; the offsets
                   // written land past them, but for one that comes round
                   // the end of sound RAM onto them.
                   reg(0x1A2, 0x1000 >> 2);
                   for (const std::uint32_t offset : {0x1D4u, 0x1D6u, 0x1E4u, 0x1E6u, 0x1F8u, 0x1FAu}) reg(offset, 0x0800);
                   reg(0x1F4, 0xFC00);
                   reg(0x1F6, 0xFC00);
                 },
                 {{0, 0x188, 0x0003}},
                 600, "2D18885C67B3AD97"});
  out.push_back({"interrupt as the reverb comes round a small work area",
                 [tone] {
                   tone();
                   spu_program::start(6);
                   // 0x200 halfwords from 0x3FE00: the position comes round
                   // every 1,024 samples, and every tap reaches past the end
                   // of sound RAM, some of them twice.
                   reg(0x1A2, 0x3FE00 >> 2);
                   reg(0x1A4, 0x3FF40 >> 2);
                 },
                 {{0, 0x1AA, 0xC0C5}, {700, 0x1AA, 0xC085}, {701, 0x1AA, 0xC0C5}, {1500, 0x1AA, 0xC045},
                  {1900, 0x1AA, 0xC0C5}},
                 2700, "BE16BF5A12857C5B"});
  out.push_back({"interrupt as the reverb comes round a tiny work area",
                 [tone] {
                   tone();
                   spu_program::start(24);
                   // 0x100 halfwords from 0x3FF00, the position coming round
                   // every 512 samples, and short taps that reach past the end
                   // of sound RAM only once: away from the captures, so the
                   // voices (every one keyed on, so none reads the
                   // captures) still run ahead.
                   reg(0x1A2, 0x3FF00 >> 2);
                   reg(0x1C0, 0x0004);
                   reg(0x1C2, 0x0003);
                   for (std::uint32_t offset = 0x1D4; offset < 0x1FC; offset += 2) {
                     reg(offset, static_cast<std::uint16_t>(0x08 + (offset - 0x1D4) / 2));
                   }
                   reg(0x1A4, 0x3FF40 >> 2);
                 },
                 // With the transfer mode that shows which capture half is
                 // written, a main volume sweeping on one side and set anew
                 // on the other, uneven reverb and CD volumes, the CD input
                 // kept out of the reverb, and a muted stretch.
                 {{0, 0x1AA, 0xC0C5},
                  {0, 0x1AC, 0x0004},
                  {300, 0x1AA, 0xC085},
                  {301, 0x1AA, 0xC0C5},
                  {400, 0x180, 0x9010},
                  {900, 0x182, 0x2000},
                  {1100, 0x1AA, 0xC045},
                  {1200, 0x186, 0x5000},
                  {1200, 0x1B2, 0x2000},
                  {1300, 0x1AA, 0xC0C5},
                  {1400, 0x1AA, 0xC0C1},
                  {1500, 0x1AA, 0x80C5},
                  {1600, 0x1AA, 0xC0C5}},
                 1800, "5B3C81CE83384899"});
  out.push_back({"reverb over the CD capture",
                 [tone] {
                   tone();
                   spu_program::start(24);
                   // The work area is all of sound RAM from 0, and the taps are
                   // short: the reverb reads and writes where the CD input is
                   // captured, ahead of it and behind it.
                   reg(0x1A2, 0x0000);
                   reg(0x1C0, 0x0004);
                   reg(0x1C2, 0x0003);
                   for (std::uint32_t offset = 0x1D4; offset < 0x1FC; offset += 2) {
                     reg(offset, static_cast<std::uint16_t>(0x08 + (offset - 0x1D4) / 2));
                   }
                 },
                 {}, 1400, "DFB82C3022A48FF7"});
  return out;
}

// Uneven runs between the writes: single samples, runs that end inside a
// sample and long ones.
constexpr std::int32_t kRunTicks[] = {768, 5 * 768 + 100, 2000, 29 * 768, 200 * 768 + 7, 3 * 768 - 5, 100 * 768};

struct Played {
  std::string digest;
  int loudFrames = 0;
  std::size_t irqRaised = 0;
};

Played play(const Case& c) {
  Fnv fnv;
  Played played;
  c.setUp();
  std::int64_t ticks = 0;
  std::size_t run = 0;
  std::size_t next = 0;
  std::int16_t frames[2 * kSpuOutputCapacity];
  const auto runTo = [&](int sample) {
    const std::int64_t target = static_cast<std::int64_t>(sample) * kSpuTicksPerSample;
    while (ticks < target) {
      const std::int32_t step =
          static_cast<std::int32_t>(std::min<std::int64_t>(kRunTicks[run++ % std::size(kRunTicks)], target - ticks));
      SPU_UpdateFromCDC(step);
      ticks += step;
      const std::int32_t got = SPU_Render(frames, -1);
      for (std::int32_t i = 0; i < 2 * got; ++i) {
        fnv.add(static_cast<std::uint16_t>(frames[i]), 2);
        played.loudFrames += frames[i] > 1000 || frames[i] < -1000;
      }
      fnv.add(SPU_Read(0, spu_program::kWindow + 0x1AE), 2);
      fnv.add(SPU_Read(0, spu_program::kWindow + 0x19C), 2);
      fnv.add(SPU_Read(0, spu_program::kWindow + 0x19E), 2);
    }
  };
  for (; next < c.writes.size(); ++next) {
    runTo(c.writes[next].at);
    reg(c.writes[next].offset, c.writes[next].value);
  }
  runTo(c.samples);
  fnv.add(spuHooks().irq.size(), 4);
  for (const auto& [line, level] : spuHooks().irq) {
    fnv.add(static_cast<std::uint64_t>(line * 2 + level), 1);
    played.irqRaised += level;
  }
  const SPU_State& s = *SPU_CurState();
  for (const SPU_Voice& v : s.Voices) {
    for (const std::uint64_t field : {std::uint64_t{v.CurAddr}, std::uint64_t{v.LoopAddr}, std::uint64_t{v.CurPhase},
                                      std::uint64_t{v.DecodeAvail}, std::uint64_t{v.DecodeReadPos},
                                      std::uint64_t{v.DecodePlayDelay}, std::uint64_t{v.ADSR.Phase},
                                      std::uint64_t{v.ADSR.Divider}, static_cast<std::uint64_t>(v.ADSR.EnvLevel),
                                      static_cast<std::uint64_t>(v.PreLRSample), std::uint64_t{v.DecodeFlags},
                                      static_cast<std::uint64_t>(v.Sweep[0].Current),
                                      static_cast<std::uint64_t>(v.Sweep[1].Current), std::uint64_t{v.Sweep[0].Divider}}) {
      fnv.add(field, 4);
    }
  }
  for (const std::uint64_t field : {std::uint64_t{s.LFSR}, std::uint64_t{s.NoiseCounter}, std::uint64_t{s.NoiseDivider},
                                    std::uint64_t{s.ReverbCur}, std::uint64_t{s.CWA}, std::uint64_t{s.IRQAsserted},
                                    std::uint64_t{s.RvbResPos}}) {
    fnv.add(field, 4);
  }
  for (const std::uint16_t halfword : s.SPURAM) fnv.add(halfword, 2);
  played.digest = fmt::format("{:016X}", fnv.value());
  return played;
}

using SpuEngineTrace = SpuTest;

TEST_F(SpuEngineTrace, EveryProgramKeepsItsDigest) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    SPU_Power();
    spuHooks() = SpuHookLog{};
    samples(1);
    s().OutputCount = 0;
    const Played played = play(c);
    EXPECT_EQ(played.digest, c.digest);
    // Each program sounds, and raises the interrupt exactly where it means to.
    EXPECT_GT(played.loudFrames, 10);
    EXPECT_EQ(played.irqRaised > 0, c.name.find("interrupt") != std::string::npos);
  }
}

}  // namespace

namespace {

// What a run leaves: the status word kept for the state section (its
// interrupt bit is the latch as the last sample began) and the newest frame.
struct AfterRun {
  std::uint16_t status;
  std::int16_t left;
  bool operator==(const AfterRun&) const = default;
};

// Every voice keyed on, the interrupt on `irqAddress`, run after the key-on
// sample (which still reads where the voices stood) for `count` samples at
// once or one sample per call.
AfterRun runKeyedVoices(std::uint32_t irqAddress, int count, bool oneByOne) {
  SPU_Power();
  spu_program::uploadInstruments();
  spu_program::setUpReverb();
  for (unsigned v = 0; v < kSpuVoiceCount; ++v) voiceOn(v, v == 0 ? spu_program::kWave : spu_program::kSquare, 0x1000);
  reg(0x1A4, static_cast<std::uint16_t>(irqAddress >> 2));
  reg(0x180, 0x3FFF);
  reg(0x182, 0x3FFF);
  reg(0x1AA, 0xC0C0);
  reg(0x188, 0xFFFF);
  reg(0x18A, 0x00FF);
  SPU_UpdateFromCDC(kSpuTicksPerSample);
  if (oneByOne) {
    for (int i = 0; i < count; ++i) SPU_UpdateFromCDC(kSpuTicksPerSample);
  } else {
    SPU_UpdateFromCDC(count * kSpuTicksPerSample);
  }
  const SPU_State& s = *SPU_CurState();
  return {s.Regs[0x1AE >> 1], s.OutputFrames[s.OutputCount - 1][0]};
}

TEST_F(SpuEngineTrace, RunsShowTheInterruptFromTheSampleAfterTheHit) {
  struct Hit {
    const char* where;
    std::uint32_t address;
  };
  // The reverb's first left-side store lands here at its tenth step.
  constexpr std::uint32_t kReverbStore = spu_program::kReverbArea + 0x04D6 * 4 + 10;
  const Hit hits[] = {{"a halfword of voice 0's first block", spu_program::kWave + 12},
                      {"the right CD capture", 0x0210},
                      {"a reverb store", kReverbStore}};
  for (const Hit& hit : hits) {
    SCOPED_TRACE(hit.where);
    for (int count = 1; count <= 40; ++count) {
      const AfterRun whole = runKeyedVoices(hit.address, count, false);
      const AfterRun single = runKeyedVoices(hit.address, count, true);
      EXPECT_EQ(whole, single) << count << " samples: status " << whole.status << " against " << single.status;
    }
  }
}

}  // namespace
