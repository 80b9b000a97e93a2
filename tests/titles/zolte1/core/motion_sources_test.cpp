/*
 * Tests motion sources: each one samples guest words with sample(core) on every frame. It then
 * either reports a blended value at a fraction t (level, progress, entryOf) or writes blended
 * values into guest memory through a GuestRedraw, returning a MotionCount of total and unpaired
 * writes. The tests poke guest words through a TitleRun and usually sample twice so that an older
 * and a newer value exist before they query or write.
 */
#include "titles/zolte1/core/motion_sources.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "runtime/psx/present/guest_redraw.h"
#include "tests/titles/zolte1/core/title1_machine.h"

namespace {

using title1_test::TitleRun;

constexpr std::uint32_t kGameState = 0x800757D8;
constexpr std::uint32_t kFadeLevel = 0x80075918;

TEST(ScreenFade, BlendsTheLevelOnlyWithinOneFadeKey) {
  TitleRun run;
  zolte1::ScreenFade fade;
  psx::present::GuestRedraw redraw(run.core);
  run.poke(kGameState, 0);
  run.poke(kFadeLevel, 0);
  fade.sample(run.core);
  EXPECT_EQ(fade.write(redraw, 0.5f).total, 0u) << "no fade drawn";
  EXPECT_EQ(fade.level(run.core, 0.5f), std::nullopt) << "level 0 is not dispatched";
  run.poke(kFadeLevel, 10);
  fade.sample(run.core);
  run.poke(kFadeLevel, 20);
  fade.sample(run.core);
  EXPECT_EQ(fade.level(run.core, 0.5f), 120u) << "80 to 160";
  EXPECT_EQ(fade.level(run.core, std::nullopt), 160u);
  EXPECT_EQ(fade.write(redraw, 0.5f).unpaired, 0u);
  run.poke(kGameState, 14);
  fade.sample(run.core);
  EXPECT_EQ(fade.level(run.core, 0.5f), 320u) << "another key: the current level, shifted by 4 in state 14";
  const psx::present::MotionCount count = fade.write(redraw, 0.5f);
  EXPECT_EQ(count.total, 1u);
  EXPECT_EQ(count.unpaired, 1u);
}

// With the flag at 0x800758B8 set, the ticks at 0x8007568C run the progress down 128 per tick from
// 4096: 0→2 ticks gives 4096→3840 and 3968 at t 0.5. Without t, or after the flag clears, there is
// no progress.
TEST(ExitFade, RunsDownFromFullByTicksBetweenTwoSamples) {
  TitleRun run;
  zolte1::ExitFade exit;
  run.poke(kGameState, 10);
  run.poke(0x800758B8, 1);
  run.poke(0x8007568C, 0);
  exit.sample(run.core);
  EXPECT_EQ(exit.progress(0.5f), std::nullopt) << "no previous sample";
  run.poke(0x8007568C, 2);
  exit.sample(run.core);
  EXPECT_EQ(exit.progress(0.5f), 3968) << "4096 to 3840";
  EXPECT_EQ(exit.progress(std::nullopt), std::nullopt);
  run.poke(0x800758B8, 0);
  exit.sample(run.core);
  EXPECT_EQ(exit.progress(0.5f), std::nullopt) << "the exit flag ended the fade";
}

TEST(GuardianShrink, ScalesByTheBlendedTicksAndTurnsOnlyPastEight) {
  struct Case {
    std::uint32_t from, to;
    std::int32_t scale, turn;
  };
  // The shrink table halves every two ticks from 4096 at 0; the cosine
  // table is flat at 2048.
  const Case cases[] = {{4, 6, 768, 4096}, {9, 11, 144, 2048}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("ticks {} to {}", c.from, c.to));
    TitleRun run;
    // Each poke covers ticks i and i+1: the first is 4096 >> (i/2) and the second three quarters
    // of it.
    for (std::uint32_t i = 0; i < 16; i += 2) {
      const std::uint32_t half = 4096u >> (i / 2);
      run.poke(0x8006F3C0 + 2 * i, half | (half / 2 + half / 4) << 16);
    }
    for (std::uint32_t i = 0; i < 512; i += 2) run.poke(0x8006CC78 + 2 * i, 2048 | 2048 << 16);
    for (std::uint32_t i = 0; i < 3; ++i) {
      // Every half starts at 4096, so any half the rule does not write still reads 4096.
      run.poke(0x80071310 + 4 * i, 4096 | 4096 << 16);
    }
    run.poke(kGameState, 8);
    run.poke(0x80077058, 5);
    run.poke(0x800712F4, 1);
    zolte1::GuardianShrink shrink;
    run.poke(0x8007706C, c.from);
    shrink.sample(run.core);
    run.poke(0x8007706C, c.to);
    shrink.sample(run.core);
    psx::present::GuestRedraw redraw(run.core);
    shrink.scale(run.core, redraw, 0.5f);
    EXPECT_EQ(static_cast<std::int16_t>(run.core.mem_r16(0x80071310)), c.scale);
    EXPECT_EQ(static_cast<std::int16_t>(run.core.mem_r16(0x80071314)), c.scale);
    EXPECT_EQ(static_cast<std::int16_t>(run.core.mem_r16(0x80071316)), c.turn);
    EXPECT_EQ(static_cast<std::int16_t>(run.core.mem_r16(0x8007131A)), c.turn);
  }
}

// Lays out one scroll node (count 1) with index 1, whose 16-byte header and 42-word block sit one
// entry into their tables. Both are filled with 0xAB0000CD so that only the bits the write sets
// show up.
class TextureScrollTest : public testing::Test {
 protected:
  static constexpr std::uint32_t kList = 0x80120000;
  static constexpr std::uint32_t kNode = 0x80120100;
  static constexpr std::uint32_t kHeaders = 0x80121000;
  static constexpr std::uint32_t kBlocks = 0x80122000;
  // Node index 1: its header and block sit one entry in.
  static constexpr std::uint32_t kHeader = kHeaders + 16;
  static constexpr std::uint32_t kBlock = kBlocks + 168;

  void SetUp() override {
    run.poke(0x80078568, 1);
    run.poke(0x8007856C, kList);
    run.poke(0x800785C0, kHeaders);
    run.poke(0x800785C4, kBlocks);
    run.poke(kList, kNode);
    for (std::uint32_t w = 0; w < 4; ++w) run.poke(kHeader + 4 * w, 0xAB00'00CD);
    for (std::uint32_t w = 0; w < 42; ++w) run.poke(kBlock + 4 * w, 0xAB00'00CD);
  }
  // The node's second word packs the index in its low half and the scroll in its high half.
  void node(std::uint32_t index, std::uint32_t scroll) { run.poke(kNode + 4, index | scroll << 16); }

  TitleRun run;
  zolte1::TextureScroll scroll;
};

TEST_F(TextureScrollTest, MovesTheRowsForwardThroughTheWrap) {
  node(1, 0x80 | 120);
  scroll.sample(run.core);
  node(1, 5);
  scroll.sample(run.core);
  psx::present::GuestRedraw redraw(run.core);
  const psx::present::MotionCount count = scroll.write(redraw, 0.5f);
  EXPECT_EQ(count.total, 1u);
  EXPECT_EQ(count.unpaired, 0u);
  // 120 to 5 is 13 forward: 126.5 rounds to 126.
  EXPECT_EQ(run.core.mem_r32(kHeader), 0xAB00'1FCDu);
  // Eight of the block's 42 words are expected to gain these row bits over the fill.
  const std::uint32_t rows[] = {0x3F00, 0x3F00, 0x1F00, 0x3F00, 0x0F00, 0x1F00, 0x2F00, 0x2F00};
  const std::uint32_t at[] = {2, 5, 6, 11, 18, 26, 34, 41};
  for (std::size_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(at[i]);
    EXPECT_EQ(run.core.mem_r32(kBlock + 4 * at[i]), 0xAB00'00CDu | rows[i]);
  }
}

TEST_F(TextureScrollTest, CountsANodeWithAnotherIndexUnpaired) {
  node(1, 3);
  scroll.sample(run.core);
  // The index changes between samples, so the two samples do not pair.
  node(2, 4);
  scroll.sample(run.core);
  psx::present::GuestRedraw redraw(run.core);
  const psx::present::MotionCount count = scroll.write(redraw, 0.5f);
  EXPECT_EQ(count.unpaired, 1u);
  EXPECT_EQ(run.core.mem_r32(kHeaders + 32), 0u) << "nothing written for it";
}

TEST_F(TextureScrollTest, SkipsAListPastGuestStorage) {
  node(1, 3);
  scroll.sample(run.core);
  struct Case {
    std::uint32_t count, list;
  };
  // One case gives a huge node count; the other starts a two-node list 4 bytes before 0x80200000.
  const Case cases[] = {{0x80001, kList}, {2, 0x801FFFFC}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} nodes from {:08X}", c.count, c.list));
    run.poke(0x80078568, c.count);
    run.poke(0x8007856C, c.list);
    scroll.sample(run.core);
    psx::present::GuestRedraw redraw(run.core);
    EXPECT_EQ(scroll.write(redraw, 0.5f).total, 0u) << "the frame's scroll is left as drawn";
  }
}

TEST(TitleSlide, PicksTheEntryOfTheTitleScreensStep) {
  struct Case {
    std::uint32_t state, s1, s2, title, m, menu;
    std::optional<std::uint32_t> base;
    std::uint32_t index;
  };
  const Case cases[] = {
      {13, 2, 0, 5, 3, 0, 0x8006FA84, 3},  {13, 2, 0, 4, 3, 0, std::nullopt, 0}, {13, 0, 4, 0, 15, 0, 0x8006FA84, 15},
      {13, 0, 4, 0, 20, 0, 0x8006FA74, 4}, {13, 0, 4, 0, 32, 0, std::nullopt, 0}, {13, 0, 2, 0, 7, 1170, 0x8006FA74, 7},
      {13, 0, 2, 0, 7, 1169, std::nullopt, 0}, {12, 0, 4, 0, 3, 0, std::nullopt, 0},
  };
  TitleRun run;
  run.poke(0x80075680, 0x80120000);
  const zolte1::TitleSlide slide;
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("state {} s1 {} s2 {} m {}", c.state, c.s1, c.s2, c.m));
    run.poke(kGameState, c.state);
    run.poke(0x80078D78, c.s1);
    run.poke(0x80078D88, c.s2);
    run.poke(0x80078D7C, c.title);
    run.poke(0x80078D84, c.m);
    run.poke(0x80120000, c.menu);
    const auto entry = slide.entryOf(run.core);
    ASSERT_EQ(entry.has_value(), c.base.has_value());
    if (!entry) continue;
    EXPECT_EQ(entry->base, *c.base);
    EXPECT_EQ(entry->index, c.index);
    // The key packs s1 above s2, e.g. s1 2 and s2 0 give 0x200.
    EXPECT_EQ(entry->key, c.s2 | c.s1 << 8);
  }
}

}  // namespace
