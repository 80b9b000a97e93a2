/*
 * Tests zolte::Runtime. The title-logo gate compares three guest words with its facts, and the
 * session is built when a Game is constructed from the runtime. The tests then check what the
 * runtime answers from that session and what a title without its own title state or textures gets
 * by default. Asking for the session of a core that has none ends the program with a fatal
 * message.
 */
#include "game/core/runtime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "game/core/session.h"
#include "game/core/warp.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/game/mods.h"
#include "runtime/psx/game/title_debug_menu.h"
#include "tests/game/core/title_fixture.h"
#include "tests/support/bare_title.h"

namespace {

constexpr psx::present::LogoTexture kLogoTextures[] = {{640, 0, 0, 480, true}};

// The gate opens when 0x80002000 holds 0x11, 0x80002004 holds 0x22, and the word at 0x80002008
// masked by 0x0F00 equals 0x0300, and only if there is at least one logo texture.
constexpr zolte::TitleLogoFacts kGate{0x80002000, 0x11, 0x80002004, 0x22, 0x80002008, 0x0F00, 0x0300, kLogoTextures};

class Title final : public zolte::Runtime {
 public:
  explicit Title(const zolte::TitleLogoFacts& facts = kGate) : facts_(facts) {}
  void registerOverrides(Game&) override {}
  psx::game::TitleDebugMenu& debugMenu() override { return menu_; }
  const zolte::TitleLogoFacts& logoFacts() const override { return facts_; }
  std::unique_ptr<zolte::Warp> createWarp() override {
    made.push_back("warp");
    return std::make_unique<game_test::IdleWarp>();
  }
  std::unique_ptr<zolte::TitleState> createTitleState() override {
    made.push_back("title state");
    return std::make_unique<zolte::TitleState>();
  }

  std::vector<std::string> made;

 private:
  zolte::TitleLogoFacts facts_;
  psx::game::TitleDebugMenu menu_;
};

void store(Core& core, std::uint32_t address, std::uint32_t value) {
  core.mem_w32(address, value, psx::cpu::ExecutableWriteSource::kMappedStore);
}

TEST(TitleLogoGate, OpensOnlyWhenEveryWordHoldsItsValue) {
  Title runtime;
  Game game{runtime};
  Core& core = *game.core;
  struct Case {
    std::string name;
    zolte::TitleLogoFacts facts;
    std::uint32_t a, b, flag;
    bool open;
  };
  zolte::TitleLogoFacts noSecondGate = kGate;
  // A zero gate-B address turns that check off, so the 0x99 in its word is ignored.
  noSecondGate.gateB = 0;
  zolte::TitleLogoFacts noTextures = kGate;
  noTextures.textures = {};
  // All cases share one core, and each case writes all three words before it checks the gate. With
  // flag 0xF3FF the mask leaves 0x0300, so extra bits outside the mask do not matter.
  const Case cases[] = {
      {"all hold", kGate, 0x11, 0x22, 0xF3FF, true},
      {"gate A differs", kGate, 0x12, 0x22, 0x0300, false},
      {"gate B differs", kGate, 0x11, 0x23, 0x0300, false},
      {"flag differs under the mask", kGate, 0x11, 0x22, 0x0200, false},
      {"no second gate ignores its word", noSecondGate, 0x11, 0x99, 0x0300, true},
      {"no textures", noTextures, 0x11, 0x22, 0x0300, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store(core, 0x80002000, c.a);
    store(core, 0x80002004, c.b);
    store(core, 0x80002008, c.flag);
    EXPECT_EQ(zolte::titleLogoGateOpen(core, c.facts), c.open);
  }
  // Zeroed words match its zero words: only the missing textures keep it shut.
  EXPECT_FALSE(zolte::titleLogoGateOpen(core, zolte::kNoLogoFacts));
}

TEST(ZolteRuntime, MakesTheSessionAndAnswersFromIt) {
  Title runtime;
  Game game{runtime};
  Core& core = *game.core;
  // Constructing the Game made the warp and then the title state, once each.
  EXPECT_EQ(runtime.made, (std::vector<std::string>{"warp", "title state"}));
  zolte::Session& session = zolte::session(core);
  EXPECT_EQ(game.session(), &session);
  EXPECT_NE(session.warp, nullptr);
  EXPECT_NE(session.titleState, nullptr);
  EXPECT_EQ(session.fieldOwner, nullptr);
  // Cropping and outlining are both served from the session's packetLayers.
  EXPECT_EQ(runtime.cropUiLayers(core), &session.packetLayers);
  EXPECT_EQ(runtime.outlineGlyphs(core), &session.packetLayers);
  EXPECT_EQ(runtime.guestWidescreenProjection(), static_cast<const psx::present::GuestWidescreenProjection*>(&runtime));
  EXPECT_TRUE(runtime.interpolates());
  EXPECT_TRUE(game.mods().interpolates());
  EXPECT_EQ(runtime.logoTextures().size(), 1u);
  // Until the gate words hold their values the runtime does not show its own logo; after the three
  // stores it does.
  EXPECT_FALSE(runtime.showsOwnLogo(core));
  store(core, 0x80002000, 0x11);
  store(core, 0x80002004, 0x22);
  store(core, 0x80002008, 0x0300);
  EXPECT_TRUE(runtime.showsOwnLogo(core));
}

TEST(ZolteRuntime, DefaultsKeepNoTitleStateAndNoLogo) {
  game_test::Title runtime;
  Game game{runtime};
  EXPECT_EQ(zolte::session(*game.core).titleState, nullptr);
  EXPECT_TRUE(runtime.logoTextures().empty());
  EXPECT_FALSE(runtime.showsOwnLogo(*game.core));
}

// A Core built without a Game has no session, and neither does a Game whose title is BareTitle;
// the const overload fails the same way.
TEST(ZolteSessionDeathTest, AMachineWithoutASessionStopsTheProgram) {
  EXPECT_DEATH(
      {
        Title runtime;
        Core core(runtime);
        zolte::session(core);
      },
      "FATAL: per-Core Zolte session missing");
  EXPECT_DEATH(
      {
        test_support::BareTitle runtime;
        Game game{runtime};
        zolte::session(static_cast<const Core&>(*game.core));
      },
      "FATAL: per-Core Zolte session missing");
}

}  // namespace
