// An in-between picture on a real GPU: the synthesizer replays a section
// that builds its sprite chain in guest RAM, the frame presenter hands the
// in-between record to the render state, and the record rasterizer draws it
// into its interim picture with the sprite at the blended place.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "runtime/psx/config/config.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/frame/frame_presenter.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/game/mods.h"
#include "runtime/psx/gpu/gpu_ports.h"
#include "runtime/psx/input/host_input.h"
#include "runtime/psx/present/guest_redraw.h"
#include "runtime/psx/present/motion_track.h"
#include "runtime/psx/present/replay_frame.h"
#include "runtime/psx/present/replay_section.h"
#include "runtime/psx/render/record_rasterizer.h"
#include "runtime/psx/render/render_state.h"
#include "tests/runtime/psx/render/gpu_environment.h"
#include "tests/support/bare_title.h"

namespace {

constexpr std::uint32_t kX = 0x80100000;
constexpr std::uint32_t kEnvironment = 0x80100400;  // draw area and offset, then the sprite node
constexpr std::uint32_t kSprite = 0x80100420;
constexpr std::uint32_t kRow = 40;
constexpr std::uint16_t kGreen = 0x03E0;

// The sprite node at the x the guest holds now; `store` is the guest's own
// store or the redraw's.
template <typename Store>
void writeSprite(Core& core, Store store) {
  store(kSprite, 0x03FFFFFF);
  store(kSprite + 4, 0x6000FF00);
  store(kSprite + 8, kRow << 16 | (core.mem_r32(kX) & 0xFFFF));
  store(kSprite + 12, 16u << 16 | 16u);
}

class SpriteSection final : public psx::present::ReplaySection {
 public:
  std::optional<std::uint32_t> draw(Core& core, psx::present::GuestRedraw& redraw) const override {
    writeSprite(core, [&redraw](std::uint32_t address, std::uint32_t value) { redraw.writeWord(address, value); });
    return kEnvironment;
  }
  bool linked(std::uint32_t link) const override { return (link & 0x1FFFFC) == (kEnvironment & 0x1FFFFC); }
};

class ReplayingTitle final : public test_support::BareTitle {
 public:
  psx::present::ReplayFrame* replayFrame(Core&) override { return &replay; }
  bool interpolates() const override { return true; }

  SpriteSection section;
  psx::present::MotionTrack tracks[1] = {{.name = "x", .base = kX, .fields = {{0, psx::present::Motion::Word}}}};
  psx::present::ReplayFrame replay{section, tracks, {}, nullptr};
};

TEST(InBetweenGpu, TheRasterizerDrawsTheSpriteAtItsBlendedPlace) {
  ReplayingTitle title;
  psx::input::HostInput input;
  Game game(title, render_test::sharedDevice(), input, psx::config::Config{});
  Core& core = *game.core;
  game.mods().ires = 1;
  game.mods().fps60 = true;
  psx::gpu::gp1Write(core, 0x08000001);                       // 320 pixels wide
  psx::gpu::gp1Write(core, 0x07000000 | 0x10 | 0x100 << 10);  // 240 lines
  psx::gpu::gp1Write(core, 0x05000000);
  const auto guestStore = [&core](std::uint32_t address, std::uint32_t value) {
    core.mem_w32(address, value, psx::cpu::ExecutableWriteSource::kMappedStore);
  };
  guestStore(kEnvironment, 0x03000000 | (kSprite & 0xFFFFFF));
  guestStore(kEnvironment + 4, 0xE3000000);
  guestStore(kEnvironment + 8, 0xE4000000 | 239u << 10 | 319u);
  guestStore(kEnvironment + 12, 0xE5000000);

  // Logic frames two fields apart, the sprite 40 pixels further each time.
  for (std::uint32_t frame = 1; frame <= 3; ++frame) {
    guestStore(kX, 40 * frame);
    title.replay.beforeDraw(core);
    writeSprite(core, guestStore);
    psx::gpu::dma2LinkedList(core, kEnvironment);
    game.framePresenter().commit(core, 2);
  }
  ASSERT_EQ(title.replay.counts().shown, 2u) << "one in-between for each of the last two intervals";

  psx::render::RecordRasterizer* rasterizer = game.renderState().recordRasterizer();
  ASSERT_NE(rasterizer, nullptr);
  const psx::render::RecordRasterizer::Plane& image = rasterizer->image();
  ASSERT_NE(image.interim, nullptr);
  ASSERT_EQ(image.scale, 1);
  const psx::render::RecordPicture whole{image.interim, {0, 0, image.width, image.height}, 0, image.width, 1};
  std::vector<std::uint16_t> pixels(static_cast<std::size_t>(image.width) * image.height);
  {
    const psx::render::MappedTransfer mapped = rasterizer->download(whole);
    ASSERT_NE(mapped.data(), nullptr);
    std::memcpy(pixels.data(), mapped.data(), pixels.size() * sizeof(std::uint16_t));
  }
  const auto at = [&](std::int32_t x, std::int32_t y) {
    return pixels[static_cast<std::size_t>(y - image.originY) * image.width +
                  static_cast<std::size_t>(x - image.originX)];
  };
  // The last in-between lies halfway between x = 80 and x = 120.
  EXPECT_EQ(at(100, kRow), kGreen);
  EXPECT_EQ(at(115, kRow + 15), kGreen);
  EXPECT_NE(at(99, kRow), kGreen);
  EXPECT_NE(at(116, kRow), kGreen);
  EXPECT_NE(at(120 + 15, kRow), kGreen) << "the later record's sprite is not in the in-between";
}

}  // namespace
