#include "runtime/psx/game/game_runtime.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <span>
#include <vector>

#include "runtime/psx/config/config.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/frame/timing.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/game/mods.h"
#include "runtime/psx/frame/frame_presenter.h"
#include "runtime/psx/game/psx_exe.h"
#include "runtime/psx/gpu/gpu_device.h"
#include "runtime/psx/gpu/packet_pool.h"
#include "runtime/psx/host/logo_image.h"
#include "runtime/psx/present/drawn_logo.h"
#include "tests/support/bare_title.h"

namespace {

// Overrides nothing but what every runtime must give.
class BareTitle final : public test_support::BareTitle {};

// Names the textures its logo is drawn from, or none, and counts how often
// its logo gate is asked.
class LogoTitle final : public test_support::BareTitle {
 public:
  bool showsOwnLogo(Core&) override {
    ++asked;
    return shows;
  }
  std::span<const psx::present::LogoTexture> logoTextures() const override { return textures; }

  std::vector<psx::present::LogoTexture> textures;
  bool shows = true;
  int asked = 0;
};

TEST(GameRuntime, NeutralAnswersOfABareRuntime) {
  BareTitle runtime;
  Game game{runtime};
  Core& core = *game.core;
  EXPECT_EQ(game.session(), nullptr);
  EXPECT_EQ(game.frameDriver(), nullptr);
  EXPECT_EQ(runtime.padPorts(), 1u);
  EXPECT_FALSE(runtime.interpolates());
  EXPECT_FALSE(game.mods().interpolates());
  // All bits set: no phase, which is not phase 0.
  EXPECT_EQ(runtime.inputPhase(core), ~std::uint64_t{0});
  EXPECT_EQ(runtime.hostIdentity(), nullptr);
  EXPECT_TRUE(runtime.titleIntSettings().empty());
  EXPECT_EQ(runtime.nativeState(core), nullptr);
  EXPECT_EQ(runtime.replayFrame(core), nullptr);
  EXPECT_FALSE(runtime.packetPool(core).has_value());
  EXPECT_EQ(runtime.displayHeight(), 0);
  EXPECT_FALSE(runtime.panelLogo(core).has_value());
}

TEST(GameRuntime, DefaultPresentDeadlineFollowsThePacersSubframeSchedule) {
  BareTitle runtime;
  Game game{runtime};
  const std::uint64_t before = game.timing().displayField().field;
  // Two parts of one field: the machine's clock moves by half a field each.
  game.config().nopace = true;
  runtime.presentDeadline(*game.core, {1, 2});
  runtime.presentDeadline(*game.core, {1, 2});
  EXPECT_EQ(game.timing().displayField().field, before + 1);
}

// The default asks the logo gate only of a runtime that names logo
// textures, and looks for a record only on a machine of a Game that has
// one: a machine without a Game, or before its first sealed record, gives
// no logo instead of reading through a null pointer.
TEST(GameRuntime, DefaultPanelLogoNeedsTexturesAGameAndARecord) {
  LogoTitle untextured;
  Game plain{untextured};
  EXPECT_FALSE(untextured.panelLogo(*plain.core).has_value());
  EXPECT_EQ(untextured.asked, 0) << "no textures: the gate is not asked";

  LogoTitle textured;
  textured.textures = {{.pageX = 640, .pageY = 0, .clutX = 0, .clutY = 480, .usesClut = true}};
  Core bare(textured);
  ASSERT_EQ(bare.game, nullptr);
  EXPECT_FALSE(textured.panelLogo(bare).has_value());
  EXPECT_EQ(textured.asked, 0) << "no Game: the gate is not asked";

  Game game{textured};
  ASSERT_EQ(game.framePresenter().currentRecord(), nullptr);
  textured.shows = false;
  EXPECT_FALSE(textured.panelLogo(*game.core).has_value());
  EXPECT_EQ(textured.asked, 1);
  textured.shows = true;
  EXPECT_FALSE(textured.panelLogo(*game.core).has_value()) << "no record yet";
  EXPECT_EQ(textured.asked, 2);
}

// The logo the console drew in the sealed record, cut out of a scene drawn
// over a grey background.
TEST(GameRuntime, DefaultPanelLogoIsTheLogoOfTheCurrentRecord) {
  LogoTitle title;
  title.textures = {{.pageX = 640, .pageY = 0}};
  Game game{title};
  game.disablePresentation();
  Core& core = *game.core;
  const std::vector<std::uint16_t> grey(320 * 240, 0x4210);
  core.gpu().loadImage({0, 0, 320, 240}, grey, 0);
  const std::vector<std::uint16_t> texels{0x001F, 0x03E0, 0x7C00, 0x7FFF};
  core.gpu().loadImage({640, 0, 2, 2}, texels, 0);
  // A raw 2 x 2 sprite of the 15-bit page at (640, 0), drawn at (30, 20).
  for (std::uint32_t word : {0xE100014Au, 0xE3000000u, 0xE4000000u | 239u << 10 | 319u, 0xE5000000u, 0x65808080u,
                             20u << 16 | 30u, 0u, 2u << 16 | 2u}) {
    core.gpu().gp0(word, {});
  }
  game.framePresenter().commit(core, 1);
  ASSERT_NE(game.framePresenter().currentRecord(), nullptr);
  const std::optional<psx::host::LogoImage> logo = title.panelLogo(core);
  ASSERT_TRUE(logo.has_value());
  EXPECT_EQ(logo->width, 2);
  EXPECT_EQ(logo->height, 2);
  EXPECT_EQ(logo->pixels, (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255}));
}

TEST(GameRuntime, DefaultAdmissionLoadsTheBootExecutable) {
  std::ifstream file(GUEST_DIR "/psx_game_spin.exe", std::ios::binary);
  ASSERT_TRUE(file) << "no guest program";
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
  BareTitle runtime;
  Game game{runtime};
  const psx::cpu::PsxExeLoadResult loaded = runtime.admitExecutable(*game.core, bytes);
  ASSERT_TRUE(loaded.loaded) << loaded.error;
  EXPECT_EQ(loaded.image.entry, 0x80010000u);
  // The spin's branch back to itself.
  EXPECT_EQ(game.core->mem_r32(0x80010000), 0x1000FFFFu);

  const std::vector<std::uint8_t> truncated(bytes.begin(), bytes.begin() + 0x804);
  EXPECT_FALSE(runtime.admitExecutable(*game.core, truncated).loaded);
}

}  // namespace
