/*
 * Runs the guest field program's player drawer under the native depth override. It checks which
 * depth scale and bias the drawer saw and that both are restored afterwards. A native probe
 * installed over the program's probe routine copies the GTE's base depth settings into the global
 * seen. The global facts is set per case because drawZolte, a plain function pointer, cannot
 * capture it. A second test checks that registering the depth mark twice adds one entry.
 */
#include "game/render/field/zolte_drawer_depth.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <array>

#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/cpu/native_override.h"
#include "runtime/psx/present/depth_test.h"
#include "tests/game/render/field/guest/field_guest.h"
#include "tests/game/render/render_machine.h"
#include "tests/support/native_harness.h"

namespace {

using render_test::Machine;
namespace depth = zolte::zolte_drawer_depth;

constexpr std::uint32_t kPlayer = 0x80090000;
constexpr std::uint32_t kOtherReturn = 0x80012000;

// What the game's drawer saw of the depth unit while it ran.
struct Seen {
  float scale = -1;
  float offset = -1;
} seen;

// Runs in place of the guest probe routine while the drawer is inside the override, so it records
// the settings in force at that moment.
void probe(Core& core) {
  seen = {core.gte().baseDepthScale, core.gte().baseDepthBias};
  core.gpr[2] = 0;
}

depth::Facts facts;

void drawZolte(Core& core) { depth::draw(core, facts); }

TEST(ZolteDrawerDepth, SetsTheUnitForTheGameDrawerAndRestoresIt) {
  struct Case {
    const char* name;
    std::uint32_t noDepth;
    std::uint8_t bias;
    bool unbinnedCall;
    float scale;
    float offset;
  };
  // The bias byte is read as signed and scaled by 32: 0xFE is -2, giving -64, and 3 gives 96. A
  // set no-depth word or an unbinned call leaves scale and offset at 0.
  const Case cases[] = {
      {"binned", 0, 0xFE, false, 0.25f, -64.0f},
      {"positive bias", 0, 3, false, 0.25f, 96.0f},
      {"player flagged without depth", 1, 0xFE, false, 0.0f, 0.0f},
      {"unbinned call", 0, 0xFE, true, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    const std::uint32_t table = render_test::placeProgram(m.core, "game_render_field_guest.exe");
    ASSERT_NE(table, 0u);
    const std::uint32_t drawer = render_test::routine(m.core, table, ROUTINE_PLAYER_DRAWER);
    psx::cpu::installNativeOverride(m.core, render_test::routine(m.core, table, ROUTINE_PROBE), "test-probe", &probe,
                                    psx::cpu::NativeReturn::Value);
    // Only the case whose return address is listed as unbinned sees the call as an unbinned one;
    // the other cases list an address the call never returns to.
    const std::uint32_t unbinned[] = {c.unbinnedCall ? test_support::kCallReturn : kOtherReturn};
    facts = {.site = drawer, .name = "test-zolte-depth", .player = kPlayer, .unbinnedReturns = unbinned};
    test_support::poke32(m.core, kPlayer + 44, c.noDepth);
    test_support::poke8(m.core, kPlayer + 30, c.bias);
    // These values match no case's values, so the two checks at the end show whether the override
    // put them back.
    m.core.gte().baseDepthScale = 1.5f;
    m.core.gte().baseDepthBias = 7.0f;
    seen = {};

    const auto call = test_support::callNative(m.core, drawer, &drawZolte);

    EXPECT_TRUE(call.result.returned());
    EXPECT_EQ(call.v0, 0x5Au) << "the game's result is the override's";
    EXPECT_EQ(seen.scale, c.scale);
    EXPECT_EQ(seen.offset, c.offset);
    EXPECT_EQ(m.core.gte().baseDepthScale, 1.5f);
    EXPECT_EQ(m.core.gte().baseDepthBias, 7.0f);
  }
}

TEST(ZolteDrawerDepth, RegistersItsMarkOnce) {
  Machine m;
  const depth::Facts drawer{.site = 0x80041DBC, .name = "zolte2-zolte-depth", .player = kPlayer};
  // A mark already present at another pc must stay, so a second entry is expected rather than a
  // replacement.
  m.core.depthTest().marks.push_back({.pc = 0x80023BB4, .kind = 0, .value = 32.0f});
  depth::markDepth(m.core, drawer);
  depth::markDepth(m.core, drawer);
  const auto& marks = m.core.depthTest().marks;
  // Two entries after two calls: the existing one and a single new one for the drawer's site.
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_EQ(marks[1].pc, 0x80041DBCu);
  EXPECT_EQ(marks[1].kind, 0);
  EXPECT_EQ(marks[1].value, 4.0f);
  EXPECT_EQ(marks[1].reserved, 0u);
}

}  // namespace
