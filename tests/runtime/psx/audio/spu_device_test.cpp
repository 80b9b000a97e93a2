/*
 * Drives the emulated SPU through its memory-mapped registers and its field calls, and checks the
 * device's bookkeeping. Each test works on a core_test::Machine, whose SpuDevice keeps the field's
 * start, length, ticks run and pending keys, while SPU_CurState() gives the sound chip's own
 * state. A field opens with spu::beginField and closes with spu::finishField; register reads and
 * writes in between run the chip up to the emulated clock. The tests also cover the interrupt
 * edge, the device's 30-byte field record and the whole state section carried to a second machine.
 */
#include "runtime/psx/audio/spu_device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "devices/spu/spu_state.h"
#include "devices/state/state_section.h"
#include "runtime/psx/audio/spu.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/frame/timing.h"
#include "runtime/psx/platform/blob.h"
#include "tests/runtime/psx/core/machine_fixture.h"

namespace {

namespace spu = psx::audio::spu;

constexpr std::uint32_t kSpuBase = 0x1F801C00;
// At kSample (768 ticks a sample), a field of 566,203 ticks is about 737.2 samples.
constexpr std::int32_t kField = 566'203;
constexpr std::int32_t kSample = 768;
constexpr auto kNative = psx::cpu::ExecutableWriteSource::kNative;

class SpuDeviceTest : public testing::Test {
 protected:
  core_test::Machine machine;
  SpuDevice& device = machine.game.spu();
  SPU_State& state = *SPU_CurState();
  std::uint64_t now() { return machine.game.timing().emulatedCpuTicks(); }
};

TEST_F(SpuDeviceTest, KeyWritesWithinOneSampleEachTakeASampleOfTheirOwn) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint32_t, std::uint16_t>> writes;
    std::int32_t ticksRun;     // after the writes
    std::uint32_t playing;     // voices not released once the field has run
  };
  // A case expects one sample of catch-up (kSample ticks) when a write lands on a register or
  // voice already written since the last sample, and none otherwise: key on of voice 0 then key
  // off of voice 1 runs nothing, but two key-on writes to the low half, even of different voices,
  // run one sample.
  const Case cases[] = {
      {"key on twice", {{0x188, 0x1}, {0x188, 0x2}}, kSample, 0x3},
      {"key on, key off of the same voice", {{0x188, 0x1}, {0x18C, 0x1}}, kSample, 0x1},
      {"key on, key off of another voice", {{0x188, 0x1}, {0x18C, 0x2}}, 0, 0x1},
      {"both halves of key on", {{0x188, 0x1}, {0x18A, 0x1}}, 0, 0x10001},
      // The second low write moves to the next sample; the high half joins it there.
      {"key on low twice, then high", {{0x188, 0x1}, {0x188, 0x2}, {0x18A, 0x1}}, kSample, 0x10003},
      {"key off twice", {{0x18C, 0x1}, {0x18C, 0x4}}, kSample, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh machine for each case keeps earlier keys and ticks from carrying over;
    // SPU_CurState() then gives that machine's state.
    core_test::Machine fresh;
    SpuDevice& d = fresh.game.spu();
    SPU_State& s = *SPU_CurState();
    // Every voice starts released, so a voice counts as playing only if a key on reached it.
    for (SPU_Voice& voice : s.Voices) voice.ADSR.Phase = kSpuRelease;
    fresh.core.mem_w16(kSpuBase + 0x1AA, 0x8000, kNative);
    spu::beginField(fresh.game.timing().emulatedCpuTicks(), kField);
    for (const auto& [offset, value] : c.writes) fresh.core.mem_w16(kSpuBase + offset, value, kNative);
    EXPECT_EQ(d.ticksRun, c.ticksRun);
    spu::finishField(kField);
    std::uint32_t playing = 0;
    // Bit v of the mask is voice v; a key on of value 1 at the high half 0x18A reaches voice 16,
    // so keying both halves gives 0x10001.
    for (std::uint32_t v = 0; v < 24; ++v) playing |= (s.Voices[v].ADSR.Phase != kSpuRelease ? 1u : 0u) << v;
    EXPECT_EQ(playing, c.playing);
  }
}

TEST_F(SpuDeviceTest, CatchUpRunsAtMostTwoFieldsAndCarriesTheOvershoot) {
  spu::beginField(now(), kField);
  // The clock jumps ten fields past the field start, yet the single read below runs only two
  // fields of ticks.
  core_test::jumpClock(machine.game, 10 * std::uint64_t{kField});
  machine.core.mem_r16(kSpuBase + 0x1AA);
  EXPECT_EQ(device.ticksRun, 2 * kField);
  // The ticks already run exceed the field's length, so finishing runs nothing more and the
  // overshoot of one field is kept as the next field's ticksRun.
  EXPECT_EQ(spu::finishField(kField), kField) << "the field end runs nothing more";
  EXPECT_FALSE(device.armed);
  machine.core.mem_r16(kSpuBase + 0x1AA);
  // With the device disarmed the read runs nothing, leaving the carried kField: 2 × kField run
  // less the kField the field took.
  EXPECT_EQ(device.ticksRun, kField) << "no catch-up between fields";
}

TEST_F(SpuDeviceTest, ClockBehindTheFieldStartRunsNothing) {
  // A field start 1,000 ticks after the current clock leaves nothing to run.
  spu::beginField(now() + 1000, kField);
  machine.core.mem_r16(kSpuBase + 0x1AA);
  EXPECT_EQ(device.ticksRun, 0);
}

TEST_F(SpuDeviceTest, FieldStartKeepsTheCadenceUnlessFarOff) {
  struct Case {
    std::int64_t offset;  // of the given start from the expected one
    bool resynchronised;
  };
  // After a field from 1,000,000 of kField ticks the next is expected at 1,566,203; a given start
  // within kField of that, either way, is snapped to it, while one kField + 1 off is taken as
  // given.
  const Case cases[] = {{0, false}, {3, false}, {-3, false}, {kField, false}, {kField + 1, true}, {-kField - 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    spu::beginField(1'000'000, kField);
    spu::finishField(kField);
    const std::uint64_t expected = 1'000'000 + kField;
    const std::uint64_t given = expected + c.offset;
    spu::beginField(given, kField);
    EXPECT_EQ(device.fieldStart, c.resynchronised ? given : expected);
    spu::finishField(kField);
    // Cleared so the next case's first beginField has no earlier field to keep cadence with and
    // starts at 1,000,000 as given.
    device.hasPreviousField = false;
  }
}

TEST_F(SpuDeviceTest, InterruptLineRaisesOnlyOnItsRisingEdge) {
  machine.game.iStat = 0;
  // Bit 9 of iStat is set only when the line goes from low to high; a second true with no false
  // between sets nothing.
  spu::raiseIrq(machine.core, true);
  EXPECT_EQ(machine.game.iStat, 1u << 9);
  machine.game.iStat = 0;
  spu::raiseIrq(machine.core, true);
  EXPECT_EQ(machine.game.iStat, 0u) << "asserted twice without acknowledge";
  spu::raiseIrq(machine.core, false);
  EXPECT_EQ(device.irqLine, 0u);
  spu::raiseIrq(machine.core, true);
  EXPECT_EQ(machine.game.iStat, 1u << 9);
}

TEST_F(SpuDeviceTest, FieldRecordRoundTripsInThirtyBytes) {
  device.pendingKeys = {1, 2, 3, 4};
  device.armed = true;
  device.hasPreviousField = true;
  device.fieldStart = 0x123456789ull;
  device.fieldLength = kField;
  device.ticksRun = 77;
  device.ticksToNextSample = 5;
  psx::platform::BlobWriter out;
  device.saveField(out);
  const std::vector<std::uint8_t> bytes = out.take();
  // The record of the values set above is 30 bytes long; the reload checks five of them.
  ASSERT_EQ(bytes.size(), 30u);

  // Loaded into another machine's device, so nothing is shared with the writer.
  core_test::Machine other;
  SpuDevice& loaded = other.game.spu();
  psx::platform::BlobReader in(bytes);
  std::string error;
  ASSERT_TRUE(loaded.loadField(in, error)) << error;
  EXPECT_EQ(loaded.pendingKeys, device.pendingKeys);
  EXPECT_TRUE(loaded.armed);
  EXPECT_EQ(loaded.fieldStart, device.fieldStart);
  EXPECT_EQ(loaded.ticksRun, 77);
  EXPECT_EQ(loaded.ticksToNextSample, 5);
}

TEST_F(SpuDeviceTest, DamagedFieldRecordIsRefusedAndChangesNothing) {
  device.fieldLength = kField;
  psx::platform::BlobWriter out;
  device.saveField(out);
  const std::vector<std::uint8_t> good = out.take();
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<std::uint8_t> negativeLength = good;
  // Setting the top bit of byte 21 makes the stored length negative and byte 25 makes the run
  // negative, so these bytes end those two little-endian fields.
  negativeLength[21] = 0x80;
  std::vector<std::uint8_t> negativeRun = good;
  negativeRun[25] = 0xFF;
  const Case cases[] = {
      {"short", {good.begin(), good.end() - 1}}, {"negative length", negativeLength}, {"negative run", negativeRun}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device.ticksRun = 9;
    psx::platform::BlobReader in(c.bytes);
    std::string error;
    EXPECT_FALSE(device.loadField(in, error));
    EXPECT_EQ(error, "veruro.spu section: the SPU's field run does not decode");
    // ticksRun, set to 9 before each load, stays 9: a refused record leaves the device as it was.
    EXPECT_EQ(device.ticksRun, 9);
  }
}

TEST_F(SpuDeviceTest, StateSectionCarriesTheBlockToAnotherMachine) {
  // 0x0200 at 0x1A6 then 0xBEEF at 0x1A8 puts 0xBEEF at SPURAM[0x800], and 0x1000 at 0x004 sets
  // voice 0's pitch, as the loaded machine checks.
  machine.core.mem_w16(kSpuBase + 0x1A6, 0x0200, kNative);
  machine.core.mem_w16(kSpuBase + 0x1A8, 0xBEEF, kNative);
  machine.core.mem_w16(kSpuBase + 0x004, 0x1000, kNative);
  state.clock_divider = 0;  // out of range: a load brings it back
  StateBuffer stream{};
  ASSERT_EQ(SPU_StateAction(&stream, 0), 1) << VRSS_LastError();
  std::uint32_t fields = 0;
  // Walks the records after the first 36 bytes: each is a name-length byte, that many name bytes,
  // a 4-byte size and then size bytes of data, so a record takes 5 + name + size bytes.
  for (std::uint32_t at = 36; at < stream.length; ++fields) {
    std::uint32_t size;
    std::memcpy(&size, stream.data + at + 1 + stream.data[at], 4);
    at += 5 + stream.data[at] + size;
  }
  EXPECT_EQ(fields, 896u);

  core_test::Machine other;
  SPU_State& loaded = *SPU_CurState();
  // Making the second machine switches SPU_CurState() to a state of its own, so the load cannot
  // pass by reading the first machine's.
  ASSERT_NE(&loaded, &state);
  stream.cursor = 0;
  ASSERT_EQ(SPU_StateAction(&stream, 1), 1) << VRSS_LastError();
  EXPECT_EQ(loaded.SPURAM[0x800], 0xBEEF);
  EXPECT_EQ(loaded.Voices[0].Pitch, 0x1000);
  // The clock_divider of 0 saved above comes back as 768.
  EXPECT_EQ(loaded.clock_divider, 768);

  stream.cursor = 0;
  // With its last 100 bytes gone the stream ends inside the sound RAM record, and the load returns
  // 0.
  stream.length -= 100;  // cut inside the sound RAM
  EXPECT_EQ(SPU_StateAction(&stream, 1), 0);
  VRSS_FreeBuffer(&stream);
}

}  // namespace
