#include <gtest/gtest.h>
#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <vector>

#include "game/core/boot_prefix_frame_driver.h"
#include "game/core/draw_motion.h"
#include "game/core/hud_slide.h"
#include "game/render/hud/zolte3_hud_anchor.h"
#include "game/render/hud/zolte3_hud_slide.h"
#include "game/render/hud/zolte3_title_state.h"
#include "runtime/psx/cpu/vertex_places.h"
#include "runtime/psx/present/guest_redraw.h"
#include "tests/game/render/hud/guest/hud_guest.h"
#include "tests/game/render/hud/hud_machine.h"
#include "tests/support/native_harness.h"

namespace {

using hud_test::kSlot;
using hud_test::Machine;
using test_support::peek32;
using test_support::peekWords;
using test_support::poke16;
using test_support::poke32;
using test_support::poke8;
using Words = std::vector<std::uint32_t>;

constexpr std::uint32_t kSprites = 0x80140000;
constexpr std::uint32_t kStepCurve = 0x800674E8;
constexpr std::uint32_t kSideCurve = 0x800674AC;

// Digit j of the font at x 8j, 8 wide (advance 7), 11 high (drop 5); the
// curves hold their index (the side curve 100 + its index).
void layOut(Machine& m) {
  poke32(m.core, 0x8006C788, kSprites);
  poke16(m.core, 0x800719CC, 0);
  for (std::uint32_t j = 0; j < 11; ++j) {
    poke32(m.core, kSprites + 8 * j, 8 * j);
    poke32(m.core, kSprites + 8 * j + 4, (10u << 8) | (8 * j + 7));
  }
  for (std::uint32_t i = 0; i < 60; ++i) {
    poke8(m.core, kStepCurve + i, static_cast<std::uint8_t>(i));
    poke8(m.core, kSideCurve + i, static_cast<std::uint8_t>(100 + i));
  }
  poke8(m.core, kStepCurve + 60, 99);  // read only by a vertical slide past its reach
  poke32(m.core, HUD3_CURSOR_WORD, 0x80120000);
  zolte3::hud_anchor::registerOverrides(m.core);
  zolte3::hud_slide::registerOverrides(m.core);
}

std::uint32_t digit(std::uint32_t d) { return kSprites + 8 * d; }
constexpr std::uint32_t kSlash = kSprites + 80;

Words iconCalls(Machine& m) { return peekWords(m.core, HUD_ICON_LOG + 4, 3 * peek32(m.core, HUD_ICON_LOG)); }

TEST(Zolte3HudSlide, ValuesAreDrawnRightToLeftAlongTheSlide) {
  struct Case {
    const char* name;
    std::uint32_t value;
    std::int32_t slide;
    Words calls;
    std::uint32_t width;
    std::uint32_t x = 50;
  };
  const auto u = [](std::int32_t v) { return static_cast<std::uint32_t>(v); };
  const Case cases[] = {
      {"one digit", 7, 0, {digit(7), 50, 15}, 7},
      {"ten has two", 10, 0, {digit(0), 57, 15, digit(1), 50, 15}, 14},
      // |20| slides vertically: digit j is moved by the step curve at j - last - 1 + 15.
      {"sliding down", 7, 20, {digit(7), 50, 15 + 14}, 7},
      {"sliding up", 12, -20, {digit(2), 57, u(15 - 13), digit(1), 50, u(15 - 14)}, 14},
      // From |112| on it slides sideways by the side curve at
      // j - last - 1 + ((|slide| + 10) >> 1), past its 60 entries into the step curve.
      {"sliding left", 7, -120, {digit(7), u(50 - 4), 15}, 7},
      {"the farthest vertical slide", 7, 111, {digit(7), 50, 15 + 59}, 7},
      {"the nearest sideways slide", 7, 112, {digit(7), 50 + 0, 15}, 7},
      // The sums wrap, as the game's: |-2^31| is itself, below the vertical
      // reach, and its curve index 0xC0000004 lands on a mirror of the step
      // curve's entry 4.
      {"the slide of -2^31", 7, INT32_MIN, {digit(7), 50, u(15 - 4)}, 7},
      {"a sideways slide past the bottom of x", 7, -120, {digit(7), 0x80000000u - 4, 15}, 7, 0x80000000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    layOut(m);
    const auto call = test_support::callGuest(m.core, 0x800291B8, std::array{c.value, c.x, 20u, u(c.slide)});
    ASSERT_TRUE(call.result.returned());
    EXPECT_EQ(iconCalls(m), c.calls);
    EXPECT_EQ(call.v0, c.width);
  }
}

TEST(Zolte3HudSlide, RatiosDrawTheDenominatorTheSlashThenTheNumerator) {
  struct Case {
    const char* name;
    std::uint32_t numerator;
    std::uint32_t denominator;
    Words calls;
    std::uint32_t width;
  };
  const Case cases[] = {
      {"12 of 5", 12, 5, {digit(5), 71, 15, kSlash, 68, 15, digit(2), 57, 15, digit(1), 50, 15}, 28},
      {"over nothing", 3, 0, {kSlash, 68, 15, digit(3), 57, 15, kSlash, 54, 15}, 21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    layOut(m);
    poke32(m.core, test_support::kCallStack + 16, 0);  // the slide
    const auto call = test_support::callGuest(m.core, 0x800293C4, std::array{c.numerator, c.denominator, 50u, 20u});
    ASSERT_TRUE(call.result.returned());
    EXPECT_EQ(iconCalls(m), c.calls);
    EXPECT_EQ(call.v0, c.width);
  }
}

TEST(Zolte3HudSlide, TheStepSlidesBySlotFlags) {
  constexpr std::uint32_t kCounter = 0x80102000;
  constexpr std::uint32_t kX = 0x80102004;
  constexpr std::uint32_t kY = 0x80102008;
  struct Case {
    std::uint8_t flags;
    std::int32_t counter;
    std::int32_t value;
    std::int32_t x;
    std::int32_t y;
    std::int32_t newCounter;
    std::uint32_t v1;
  };
  // The slot slides by 30; the counter 10 reads 10 from the curve.
  const Case cases[] = {
      {1, 10, -30, 100, 50 - 10, -30, 10}, {2, 10, 30, 100, 50 + 10, 30, 10},
      {4, 10, -90, 100 - 20, 50, -90, 80}, {8, 10, 90, 100 + 20, 50, 90, 120},
      {0x10, 10, 0, 100, 50, 10, 0x10},    {0, 99, 0, 100, 50, 59, 0},
      {0, -5, 0, 100, 50, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("flags {} counter {}", c.flags, c.counter));
    Machine m;
    layOut(m);
    poke8(m.core, kSlot, c.flags);
    poke16(m.core, kSlot + 2, 30);
    poke32(m.core, kCounter, static_cast<std::uint32_t>(c.counter));
    poke32(m.core, kX, 100);
    poke32(m.core, kY, 50);
    const auto call = test_support::callGuest(m.core, 0x80029708, std::array{kSlot, kCounter, kX, kY});
    ASSERT_TRUE(call.result.returned());
    EXPECT_EQ(call.v0, static_cast<std::uint32_t>(c.value));
    EXPECT_EQ(call.v1, c.v1);
    EXPECT_EQ(peekWords(m.core, kCounter, 3),
              (Words{static_cast<std::uint32_t>(c.newCounter), static_cast<std::uint32_t>(c.x),
                     static_cast<std::uint32_t>(c.y)}));
  }
}

// An in-between halfway from a slide of 20 to one of 30 (both moving up):
// the step blends the slot's place, and the digits drawn for it in the same
// call blend from the earlier counter.
TEST(Zolte3HudSlide, AnInBetweenBlendsTheStepAndItsDigits) {
  constexpr std::uint32_t kCounter = 0x80102000;
  constexpr std::uint32_t kX = 0x80102004;
  constexpr std::uint32_t kY = 0x80102008;
  for (const bool inBetween : {false, true}) {
    SCOPED_TRACE(inBetween ? "in between" : "a drawn frame");
    Machine m;
    layOut(m);
    zolte::HudSlide& slide = zolte::bootPrefixDriver(m.core).motion().hudSlide();
    poke8(m.core, kSlot, 1);
    poke16(m.core, kSlot + 2, 20);
    slide.sample(m.core);
    poke16(m.core, kSlot + 2, 30);
    slide.sample(m.core);
    poke32(m.core, kCounter, 20);  // (30 + 10) >> 1: the counter the slot reached
    poke32(m.core, kX, 100);
    poke32(m.core, kY, 50);
    if (inBetween) m.runtime.replay.t = 0.5f;
    psx::present::GuestRedraw redraw(m.core);
    ASSERT_TRUE(test_support::callGuest(m.core, 0x80029708, std::array{kSlot, kCounter, kX, kY}).result.returned());
    // Up by the curve at 20 now, at 15 before: 50 - 17.5 rounds to 32.
    EXPECT_EQ(peek32(m.core, kY), inBetween ? 32u : 30u);
    EXPECT_EQ(peek32(m.core, kCounter), static_cast<std::uint32_t>(-30));
    const auto drawn =
        test_support::callGuest(m.core, 0x800291B8, std::array{7u, 50u, 20u, static_cast<std::uint32_t>(-30)});
    ASSERT_TRUE(drawn.result.returned());
    // The digit rises by the curve at 19 now, at 14 before: 20 - 16.5 rounds to 4.
    EXPECT_EQ(iconCalls(m), (Words{digit(7), 50, static_cast<std::uint32_t>((inBetween ? 4 : 1) - 5)}));
    EXPECT_FALSE(zolte3::titleState(m.core).hud.carry.engaged) << "the digits took the carry";
  }
}

TEST(Zolte3HudSlide, EmittedSpritesTakeTheRoundingsRemainder) {
  Machine m;
  m.core.vertexPlaces().track(true);
  layOut(m);
  constexpr std::uint32_t kFirst = 0x80120000;
  // Two primitives emitted: corners at (-3, 40) and (5, -2).
  for (const std::uint32_t corner : {8u, 16u, 24u, 32u}) {
    poke32(m.core, kFirst + corner, (40u << 16) | 0x7FD);  // 11-bit x -3
    poke32(m.core, kFirst + 40 + corner, 0x07FE0005);      // y -2 in 11 bits
  }
  poke32(m.core, HUD3_CURSOR_WORD, kFirst + 80);
  zolte::HudSlide& slide = zolte::bootPrefixDriver(m.core).motion().hudSlide();

  zolte3::hud_slide::placeEmitted(m.core, kFirst);
  EXPECT_FALSE(m.core.vertexPlaces().at(kFirst + 8, peek32(m.core, kFirst + 8)).has_value())
      << "no remainder: nothing placed";

  // The remainder belongs to the in-between redraw that rounded.
  psx::present::GuestRedraw redraw(m.core);
  slide.keepRemainder(m.core, {0.25f, -0.5f});
  zolte3::hud_slide::placeEmitted(m.core, kFirst);
  for (const std::uint32_t corner : {8u, 16u, 24u, 32u}) {
    SCOPED_TRACE(fmt::format("corner +{}", corner));
    const auto first = m.core.vertexPlaces().at(kFirst + corner, peek32(m.core, kFirst + corner));
    const auto second = m.core.vertexPlaces().at(kFirst + 40 + corner, peek32(m.core, kFirst + 40 + corner));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->x, -2.75f);
    EXPECT_EQ(first->y, 39.5f);
    EXPECT_EQ(second->x, 5.25f);
    EXPECT_EQ(second->y, -2.5f);
  }
  EXPECT_EQ(peek32(m.core, kFirst + 8), (40u << 16) | 0x7FD) << "the words keep their values";
}

}  // namespace
