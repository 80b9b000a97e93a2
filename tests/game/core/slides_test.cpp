/*
 * Exercises the motion slides, which sample guest memory once per logic frame and, inside a
 * GuestRedraw, write a value blended between the last two samples at the in-between's fraction t.
 * Each test builds a Machine, writes guest words and calls sample twice to give an earlier and a
 * current frame. It then checks what write, between or a guest-facing hook puts back, and the
 * total and unpaired counts that write returns. A GuestRedraw scope marks the in-between: the
 * table slide's writes are undone when it closes, and the HUD slide's rounding remainder lives
 * only inside it. The last two tests go through the driver's own sky wave and HUD slide instead of
 * freestanding ones.
 */
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "game/core/hud_slide.h"
#include "game/core/boot_prefix_frame_driver.h"
#include "game/core/sky_wave.h"
#include "game/core/table_slide.h"
#include "runtime/psx/present/guest_redraw.h"
#include "tests/game/core/motion_machine.h"
#include "titles/zolte2/core/boot_prefix_records.h"

namespace {

using core_test::ChannelLog;
using motion_test::Machine;
using psx::present::MotionCount;
using Lines = std::vector<std::string>;
using Entry = zolte::TableSlide::Entry;

constexpr auto kStore = psx::cpu::ExecutableWriteSource::kMappedStore;

// total counts what the write found in the current frame; unpaired counts those it had no usable
// earlier sample for.
void expectCount(MotionCount count, std::uint64_t total, std::uint64_t unpaired) {
  EXPECT_EQ(count.total, total);
  EXPECT_EQ(count.unpaired, unpaired);
}

// A slide whose entry the test names frame by frame.
class NamedSlide final : public zolte::TableSlide {
 public:
  std::string_view name() const override { return "named"; }
  // Whatever next holds is the entry for the frame being sampled, so the test sets it before each
  // sample call.
  std::optional<Entry> entryOf(Core&) const override { return next; }
  std::optional<Entry> next;
};

constexpr std::uint32_t kHalves = 0x80100000;
constexpr std::uint32_t kBytes = 0x80100100;

TEST(TableSlide, BlendsOnlyASlideThatSteppedForward) {
  struct Case {
    const char* name;
    std::optional<Entry> earlier;
    std::optional<Entry> current;
    float t;
    std::uint64_t total;
    std::uint64_t unpaired;
    // The value the current entry's word holds during the write, or nullopt when the write must
    // leave the word as it was.
    std::optional<std::int32_t> written;
  };
  // Every entry has key 1 except otherKey, and every halfword entry has base kHalves except
  // otherBase, so each case changes one thing from a forward step.
  const Entry halves1{.key = 1, .base = kHalves, .index = 1, .halfword = true};
  const Entry halves3{.key = 1, .base = kHalves, .index = 3, .halfword = true};
  const Entry otherKey{.key = 2, .base = kHalves, .index = 3, .halfword = true};
  const Entry otherBase{.key = 1, .base = kHalves + 2, .index = 2, .halfword = true};
  const Entry bytes0{.key = 1, .base = kBytes, .index = 0};
  const Entry bytes2{.key = 1, .base = kBytes, .index = 2};
  // Blending happens only when key and base match and the index grew. Any other current entry
  // counts as unpaired, and no current entry counts as nothing. Halfwords: -100 + 0.25 × (60 -
  // (-100)) = -60; bytes: 10 + 0.5 × 190 = 105.
  const Case cases[] = {
      {"nothing now", halves1, std::nullopt, 0.5f, 0, 0, std::nullopt},
      {"nothing before", std::nullopt, halves3, 0.5f, 1, 1, std::nullopt},
      {"another table", halves1, otherKey, 0.5f, 1, 1, std::nullopt},
      {"another base", halves1, otherBase, 0.5f, 1, 1, std::nullopt},
      {"stepped back", halves3, halves1, 0.5f, 1, 1, std::nullopt},
      {"held", halves3, halves3, 0.5f, 1, 0, std::nullopt},
      {"halfwords", halves1, halves3, 0.25f, 1, 0, -60},  // -100 to 60
      {"bytes", bytes0, bytes2, 0.5f, 1, 0, 105},         // 10 to 200
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    // Entries 1 and 3 of the halfword table sit 2 and 6 bytes past kHalves, and entries 0 and 2 of
    // the byte table sit 0 and 2 bytes past kBytes, where addressOf finds them in these cases.
    m.core.mem_w16(kHalves + 2, static_cast<std::uint16_t>(-100), kStore);
    m.core.mem_w16(kHalves + 6, 60, kStore);
    m.core.mem_w8(kBytes, 10, kStore);
    m.core.mem_w8(kBytes + 2, 200, kStore);
    NamedSlide slide;
    slide.next = c.earlier;
    slide.sample(m.core);
    // The second sample makes the first one the earlier frame.
    slide.next = c.current;
    slide.sample(m.core);
    // Reads the word the way the slide treats it: halfwords signed, so -100 comes back negative,
    // and bytes unsigned, so 200 stays 200.
    const auto valueNow = [&]() -> std::int32_t {
      if (!c.current) return 0;
      const std::uint32_t at = zolte::TableSlide::addressOf(*c.current);
      return c.current->halfword ? static_cast<std::int16_t>(m.core.mem_r16(at)) : m.core.mem_r8(at);
    };
    // Taken before the redraw, so both the no-write expectation and the rollback check compare
    // against the value from before the write.
    const std::int32_t before = valueNow();
    {
      // The redraw scope makes the write temporary; closing it at the brace restores guest memory.
      psx::present::GuestRedraw redraw(m.core);
      expectCount(slide.write(redraw, c.t), c.total, c.unpaired);
      EXPECT_EQ(valueNow(), c.written.value_or(before));
    }
    EXPECT_EQ(valueNow(), before) << "rolled back with the redraw";
  }
}

TEST(ConversationSlide, ReadsTheSecondTitlesConversationBox) {
  const zolte::ConversationSlideFacts& facts = zolte2::kConversation;
  struct Case {
    std::uint32_t state;
    std::uint32_t mode;
    std::uint32_t progress;
    std::optional<Entry> entry;
  };
  // The expected entries fit an index of (progress - 0x18) / 2 in mode 0, so 0x1B gives 1 and 0x18
  // + 35 gives 17. In mode 2 they fit progress / 2, so 24 gives 12, one past the last valid index
  // 11. The key is the mode, and every entry is a halfword one.
  const Case cases[] = {
      {0, 0, 0x18, std::nullopt},
      {1, 0, 0x18, Entry{0, 0x800633F4, 0, true}},
      {1, 0, 0x1B, Entry{0, 0x800633F4, 1, true}},
      {1, 0, 0x18 + 35, Entry{0, 0x800633F4, 17, true}},
      {1, 0, 0x18 + 36, std::nullopt},  // past the first table's 18 entries
      {1, 0, 0x10, std::nullopt},       // below its base, and not the second table's mode
      {1, 2, 0, Entry{2, 0x80063418, 0, true}},
      {1, 2, 22, Entry{2, 0x80063418, 11, true}},
      {1, 2, 24, std::nullopt},
      {1, 1, 0x18, std::nullopt},
  };
  const zolte::ConversationSlide slide(&facts);
  EXPECT_EQ(slide.name(), "conversation slide");
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("state {} mode {} progress {}", c.state, c.mode, c.progress));
    Machine m;
    m.write32(facts.stateWord, c.state);
    m.write32(facts.modeWord, c.mode);
    m.write32(facts.progressWord, c.progress);
    const std::optional<Entry> entry = slide.entryOf(m.core);
    ASSERT_EQ(entry.has_value(), c.entry.has_value());
    if (!entry) continue;
    EXPECT_EQ(entry->key, c.entry->key);
    EXPECT_EQ(entry->base, c.entry->base);
    EXPECT_EQ(entry->index, c.entry->index);
    EXPECT_EQ(entry->halfword, c.entry->halfword);
  }
  Machine m;
  m.write32(facts.stateWord, 1);
  // With no facts the slide yields nothing, even with the state word at 1, which gave entries
  // above.
  EXPECT_FALSE(zolte::ConversationSlide(nullptr).entryOf(m.core)) << "a title without a conversation box";
}

constexpr std::uint32_t kSlots = 0x80100000;
// Three 16-byte slots, each with a state byte at offset 0 and a signed position halfword at offset
// 2, the layout setSlot writes.
constexpr zolte::HudSlotFacts kLayout{
    .firstSlot = kSlots, .stride = 0x10, .count = 3, .stateOffset = 0, .positionOffset = 2, .positionIsByte = false};
constexpr std::uint32_t kTableA = 0x80100200;
constexpr std::uint32_t kTableB = 0x80100300;
constexpr zolte::HudSlideFacts kSlide{.routine = 0,
                                      .stateA = 1,
                                      .stateB = 4,
                                      .tableA = kTableA,
                                      .tableB = kTableB,
                                      .largestPosition = 47,
                                      .defaultOffset = 40,
                                      .sideThreshold = 120};

struct Hud : Machine {
  Hud() {
    // Entry i reads back as 100 + i or 200 + i, which makes the looked-up index visible in each
    // expected offset; the clamp's highest index is 47 / 2 = 23.
    for (std::uint8_t i = 0; i < 32; ++i) {
      core.mem_w8(kTableA + i, static_cast<std::uint8_t>(100 + i), kStore);
      core.mem_w8(kTableB + i, static_cast<std::uint8_t>(200 + i), kStore);
    }
  }
  // Negative positions go in as their two's-complement halfword.
  void setSlot(unsigned index, std::uint8_t state, std::int16_t position) {
    core.mem_w8(kSlots + 0x10 * index, state, kStore);
    core.mem_w16(kSlots + 0x10 * index + 2, static_cast<std::uint16_t>(position), kStore);
  }
  zolte::HudSlide slide{&kLayout};
};

TEST(HudSlide, SlideOffsetsComeFromTheStatesTables) {
  // a1 and a2 are the extra arguments slideOffset takes beside the slot: a1 is added to the
  // position before halving, and an a2 above the side threshold flips the sign.
  struct Case {
    std::uint8_t state;
    std::int32_t position;
    std::int32_t a1;
    std::int32_t a2;
    std::int32_t offset;
  };
  const Case cases[] = {
      {1, 10, 0, 0, 105},    // table A at 10 / 2
      {4, 10, 1, 0, 205},    // table B at 11 / 2
      {1, -10, 3, 0, 100},   // below 0: the first entry
      {1, 60, 0, 0, 123},    // beyond 47: 47 / 2
      {2, 10, 0, 0, 40},     // not sliding: the default
      {1, 10, 0, 121, -105},  // from the other side
      {1, 10, 0, 120, 105},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("state {} position {} a1 {} a2 {}", c.state, c.position, c.a1, c.a2));
    Hud m;
    EXPECT_EQ(zolte::slideOffset(m.core, kSlide, {c.state, c.position}, c.a1, c.a2), c.offset);
  }
}

TEST(HudSlide, PairsSlotsThatWereSlidingInBothFrames) {
  // Slot 0 slides in both frames, slot 1 starts sliding in the second and slot 2 stops, so write
  // sees two sliding slots, one of them with no earlier slide, and ignores slot 2.
  Hud m;
  m.setSlot(0, 1, 4);
  m.setSlot(1, 0, 0);
  m.setSlot(2, 4, -6);
  m.slide.sample(m.core);
  m.setSlot(0, 1, 8);
  m.setSlot(1, 4, 2);
  m.setSlot(2, 0, 0);
  m.slide.sample(m.core);
  psx::present::GuestRedraw redraw(m.core);
  expectCount(m.slide.write(redraw, 0.5f), 2, 1);

  // slotIndex accepts only the exact start of one of the count slots.
  EXPECT_EQ(m.slide.slotIndex(kSlots + 0x20), 2u);
  EXPECT_FALSE(m.slide.slotIndex(kSlots + 0x30)) << "past the count";
  EXPECT_FALSE(m.slide.slotIndex(kSlots + 0x18)) << "between slots";
  EXPECT_FALSE(m.slide.slotIndex(kSlots - 0x10));

  // earlier gives a slot's first sample only when the slot slides in both frames, here only slot
  // 0.
  const std::optional<zolte::HudSlide::Slot> first = m.slide.earlier(m.core, kSlots);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->state, 1);
  EXPECT_EQ(first->position, 4);
  EXPECT_FALSE(m.slide.earlier(m.core, kSlots + 0x10)) << "not sliding before";
  EXPECT_FALSE(m.slide.earlier(m.core, kSlots + 0x20)) << "not sliding now";
  EXPECT_FALSE(zolte::HudSlide(nullptr).slotIndex(kSlots)) << "no layout";
}

TEST(HudSlide, BlendsTheOffsetDuringAnInBetweenAndKeepsTheRemainder) {
  Hud m;
  // Position 4 reads table A entry 2 and position 10 entry 5, so at t 0.25 the blend is 102 + 0.25
  // × 3 = 102.75.
  m.setSlot(1, 1, 4);  // offset 102
  m.slide.sample(m.core);
  m.setSlot(1, 1, 10);  // offset 105
  m.slide.sample(m.core);
  // a0 is the slot's address and a1 and a2 the extra arguments; the result comes back in both v0
  // and v1.
  m.core.gpr[4] = kSlots + 0x10;
  m.core.gpr[5] = 0;
  m.core.gpr[6] = 0;

  zolte::slideWith(m.core, kSlide, m.slide);
  EXPECT_EQ(m.core.gpr[2], 105u) << "outside an in-between, the offset now";
  EXPECT_EQ(m.core.gpr[3], 105u);

  // From here the calls run inside an in-between: replay.t is 0.25 and a redraw is open.
  m.runtime.replay.t = 0.25f;
  psx::present::GuestRedraw redraw(m.core);
  zolte::slideWith(m.core, kSlide, m.slide);
  EXPECT_EQ(m.core.gpr[2], 103u) << "102.75 rounded";
  EXPECT_EQ(m.core.gpr[3], 103u);
  // The remainder is the exact value minus the rounded one, 102.75 - 103 = -0.25, kept in y.
  const zolte::HudSlide::Remainder remainder = m.slide.takeRemainder(m.core);
  EXPECT_FLOAT_EQ(remainder.x, 0);
  EXPECT_FLOAT_EQ(remainder.y, -0.25f);
  EXPECT_FLOAT_EQ(m.slide.takeRemainder(m.core).y, 0) << "taking clears it";

  zolte::slideWith(m.core, kSlide, m.slide);
  // With the stack pointer moved, takeRemainder finds no remainder left under it, so the remainder
  // is kept apart from call to call by the stack pointer.
  m.core.gpr[29] -= 8;
  EXPECT_FLOAT_EQ(m.slide.takeRemainder(m.core).y, 0) << "another call's";
  m.core.gpr[29] += 8;
  // An a2 of 200 is past the threshold 120, so the blended 103 comes back negated.
  m.core.gpr[6] = 200;
  zolte::slideWith(m.core, kSlide, m.slide);
  EXPECT_EQ(m.core.gpr[2], static_cast<std::uint32_t>(-103)) << "the other side blends too";
}

TEST(HudSlide, BetweenRoundsAndRemainsOnlyInsideItsRedraw) {
  Hud m;
  EXPECT_FLOAT_EQ(m.slide.takeRemainder(m.core).y, 0);
  {
    psx::present::GuestRedraw redraw(m.core);
    // x and y blend and round separately: 0.3 × 5 = 1.5 goes to 2 and 10.3 goes to 10, leaving
    // remainders -0.5 and 0.3.
    const zolte::HudSlide::Place place = m.slide.between(m.core, {0, 10}, {5, 11}, 0.3f);
    EXPECT_EQ(place.x, 2);
    EXPECT_EQ(place.y, 10);
    const zolte::HudSlide::Remainder remainder = m.slide.takeRemainder(m.core);
    EXPECT_NEAR(remainder.x, -0.5f, 1e-6);
    EXPECT_NEAR(remainder.y, 0.3f, 1e-6);
    m.slide.between(m.core, {0, 0}, {1, 1}, 0.25f);
    // settle drops the remainder the previous between left.
    m.slide.settle();
    EXPECT_FLOAT_EQ(m.slide.takeRemainder(m.core).x, 0) << "settled";
    // This remainder is still pending when the redraw closes; the check after the brace shows it
    // is gone.
    m.slide.between(m.core, {0, 0}, {1, 1}, 0.25f);
  }
  EXPECT_FLOAT_EQ(m.slide.takeRemainder(m.core).x, 0) << "outside the redraw";
}

constexpr std::uint32_t kWaveTable = 0x80102000;
constexpr std::uint32_t kWaveClock = 0x80102400;
constexpr std::uint32_t kWaveOutput = 0x80102404;
// Per the test's cases, clockRate turns the clock into a table phase, so 85 × 3 = 255, the last of
// 256 entries. objectStackOffset is where the consumer reads the object number on the guest stack.
constexpr zolte::SkyWaveFacts kWave{.consumer = 0,
                                    .objectStackOffset = 16,
                                    .clockWord = kWaveClock,
                                    .waveTable = kWaveTable,
                                    .output = kWaveOutput,
                                    .clockRate = 3,
                                    .objectRate = 5,
                                    .baseValue = 0x100};

struct Sky : Machine {
  Sky() {
    // Only entries 0, 1 and 255 are non-zero, so a phase away from them reads zeros and gives the
    // bare base value.
    core.mem_w16(kWaveTable, 0x100, kStore);
    core.mem_w16(kWaveTable + 2, 0x200, kStore);
    core.mem_w16(kWaveTable + 2 * 255, static_cast<std::uint16_t>(-0x100), kStore);
  }
  void clocks(std::uint32_t earlier, std::uint32_t current) {
    write32(kWaveClock, earlier);
    wave.sample(core);
    write32(kWaveClock, current);
    wave.sample(core);
  }
  zolte::SkyWave wave{&kWave};
};

TEST(SkyWave, InterpolatesTheTableAndWrapsBothSamples) {
  struct Case {
    std::uint32_t earlier;
    std::uint32_t current;
    std::uint32_t object;
    float t;
    std::uint16_t value;
  };
  // The expected values fit the base 0x100 plus a sixteenth of the blended entry: at t 0, -0x100 /
  // 16 gives 0xF0; halfway from 0x100 to 0x200 is 0x180, whose sixteenth 0x18 gives 0x118. The
  // last case's clock is 85 + 0.25 × 2 = 85.5, phase 256.5 again.
  const Case cases[] = {
      {85, 86, 0, 0, 0xF0},      // phase 255: entries 255 and 0, the second wrapped
      {85, 86, 0, 0.5f, 0x118},  // phase 256.5: entries 0 and 1, both wrapped
      {85, 86, 1, 0.5f, 0x100},  // base 4: zeros
      {85, 87, 0, 0.25f, 0x118}, // the clock moved two
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("clocks {} {} object {} t {}", c.earlier, c.current, c.object, c.t));
    Sky m;
    m.clocks(c.earlier, c.current);
    EXPECT_EQ(m.wave.between(m.core, {c.object, c.t}), c.value);
  }
}

TEST(SkyWave, NeedsTwoClocks) {
  Sky m;
  psx::present::GuestRedraw redraw(m.core);
  m.write32(kWaveClock, 85);
  m.wave.sample(m.core);
  // After one sample there is nothing to blend, so between gives nothing and write counts the wave
  // as unpaired. A second sample, even of the same clock, pairs it.
  EXPECT_FALSE(m.wave.between(m.core, {0, 0.5f}));
  expectCount(m.wave.write(redraw, 0.5f), 1, 1);
  m.wave.sample(m.core);
  expectCount(m.wave.write(redraw, 0.5f), 1, 0);
  // With no facts the wave counts nothing at all.
  const zolte::SkyWave none(nullptr);
  EXPECT_FALSE(none.between(m.core, {0, 0.5f}));
  expectCount(none.write(redraw, 0.5f), 0, 0);
  EXPECT_EQ(none.name(), "sky wave");
}

TEST(SkyWave, ConsumerDrawsTheBlendedWaveOnlyInAnInBetween) {
  Sky m;
  zolte::SkyWaveFacts facts = kWave;
  facts.consumer = m.routine(ROUTINE_PEEK_HALVES);
  m.clocks(85, 86);
  // Both halves hold 0x1234, so the log shows whether the consumer drew the stored value or the
  // blended one.
  m.core.mem_w16(kWaveOutput, 0x1234, kStore);
  m.core.mem_w16(kWaveOutput + 2, 0x1234, kStore);
  // The object number sits at objectStackOffset, 16, on the guest stack, so this picks object 0.
  m.write32(m.core.gpr[29] + 16, 0);
  m.core.gpr[4] = kWaveOutput;

  // With replay.t not yet set, the consumer passes the stored halves through.
  zolte::skyWaveConsumer(m.core, facts, m.wave);
  EXPECT_EQ(m.log(), (std::vector<std::uint32_t>{0x1234, 0x1234}));

  m.clearLog();
  m.runtime.replay.t = 0.5f;
  ChannelLog log("motion");
  zolte::skyWaveConsumer(m.core, facts, m.wave);
  EXPECT_EQ(m.log(), (std::vector<std::uint32_t>{0x118, 0x118}));
  EXPECT_EQ(log.take(), Lines{"[motion] sky wave object 0 at t 0.5: stored 0x1234, drawn 0x0118"});
}

}  // namespace

namespace {

TEST(SkyWave, TheOverrideBlendsWithTheDriversSkyWave) {
  Sky m;
  m.runtime.skyWave = kWave;
  m.runtime.skyWave.consumer = m.routine(ROUTINE_PEEK_HALVES);
  // The override named zolte-sky-wave sits at the consumer address, so a guest call there runs the
  // blend.
  zolte::installSkyWave(m.core, m.runtime.skyWave);
  EXPECT_EQ(motion_test::overrideAt(m.core, m.runtime.skyWave.consumer), "zolte-sky-wave");
  // Source 3 of the driver's motion list is the sky wave the override blends with, so the samples
  // are taken through it.
  psx::present::MotionSource& wave = *m.driver().motion().sources()[3];
  m.write32(kWaveClock, 85);
  wave.sample(m.core);
  m.write32(kWaveClock, 86);
  wave.sample(m.core);
  m.write32(m.core.gpr[29] + 16, 0);
  m.runtime.replay.t = 0.5f;
  // Calls the consumer as the guest would, with the output address as its first argument.
  ASSERT_TRUE(motion_test::callGuest(m.core, m.runtime.skyWave.consumer, {kWaveOutput}));
  EXPECT_EQ(m.log(), (std::vector<std::uint32_t>{0x118, 0x118}));
}

TEST(HudSlide, TheSlideFunctionBlendsWithTheDriversHudSlides) {
  Hud m;
  // With the layout in the runtime, the driver's own HUD slide samples these slots.
  m.runtime.hudSlots = kLayout;
  zolte::HudSlide& slide = m.driver().motion().hudSlide();
  m.setSlot(0, 1, 4);
  slide.sample(m.core);
  m.setSlot(0, 1, 10);
  slide.sample(m.core);
  m.core.gpr[4] = kSlots;
  m.core.gpr[5] = 0;
  m.core.gpr[6] = 0;
  m.runtime.replay.t = 0.5f;
  // Reads the same registers slideWith does but blends with the driver's slide; 102 and 105 at t
  // 0.5 give 103.5.
  zolte::slideFunction(&m.core, kSlide);
  EXPECT_EQ(m.core.gpr[2], 104u) << "103.5 to even";
}

}  // namespace
