// The second title's in-between frames end to end on a real GPU: its
// stand-in program draws a sprite at the camera's x through the game's draw
// path every second field, and the title's runtime, frame driver, frame
// presenter, display presenter and record rasterizer, with 60 frames a
// second on, show the sprite halfway on each field between two frames.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "quorin/log.h"
#include "runtime/psx/frame/frame_presenter.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/game/mods.h"
#include "runtime/psx/gpu/gpu_ports.h"
#include "runtime/psx/input/host_input.h"
#include "runtime/psx/present/display_presenter.h"
#include "runtime/psx/render/record_rasterizer.h"
#include "runtime/psx/render/render_state.h"
#include "tests/game/core/in_between_probe.h"
#include "tests/runtime/psx/render/gpu_environment.h"
#include "tests/support/log_capture.h"
#include "tests/titles/boot_prefix_title_run.h"
#include "titles/zolte2/core/runtime.h"

namespace {

const std::string kExe = std::string(GUEST_DIR) + "/zolte2_title_guest.exe";

// The stand-in program's knobs, and the game's camera x its field's sprite
// is drawn at.
constexpr std::uint32_t kFrameFields = 0x80120000;
constexpr std::uint32_t kCameraStep = 0x80120004;
constexpr std::uint32_t kCameraX = 0x80067EAC;
constexpr std::int32_t kRow = 40;
constexpr std::uint16_t kGreen = 0x03E0;

TEST(Zolte2InBetweenGpu, AFrameEverySecondFieldShowsItsInBetweenOnTheFieldBetween) {
  psx::input::HostInput input;
  zolte2::Runtime runtime;
  titles_test::BootPrefixTitleRun run(runtime, kExe, render_test::sharedDevice(), input);
  run.game.mods().fps60 = true;
  run.game.mods().ires = 1;
  psx::gpu::gp1Write(run.core, 0x08000001);                       // 320 pixels wide
  psx::gpu::gp1Write(run.core, 0x07000000 | 0x10 | 0x100 << 10);  // 240 lines
  psx::gpu::gp1Write(run.core, 0x05000000);                       // shown from the VRAM's corner
  run.poke(kFrameFields, 2);
  run.poke(kCameraStep, 12);
  run.boot();
  // After the pad's first field: a button held as the pad starts is no
  // press.
  run.steps(1);
  run.pressStart();
  for (int i = 0; i < 16 && !run.driver().pastBootPrefix(); ++i) run.steps(1);
  ASSERT_TRUE(run.driver().pastBootPrefix()) << "Start ends the logo hold";

  // The boot's last step entered the first update, which waits its first
  // field there; each frame then holds its two fields at the update's field
  // wait, a step each, and its draw's step presents them.
  const std::uint64_t fence = run.game.framePresenter().commits();
  ASSERT_NE(run.game.framePresenter().currentRecord(), nullptr);
  const std::uint64_t sealed = run.game.framePresenter().currentRecord()->sequence();
  constexpr int kFrames = 4;
  quorin::enable_channel("presentseq", true);
  test_support::LogCapture log;
  run.steps(3 * kFrames - 1);
  run.game.displayPresenter().finishShow();
  quorin::enable_channel("presentseq", false);

  // The first frame has none to blend from; then every frame shows, each
  // for one of its two fields, the in-between halfway from the frame before
  // and then itself.
  std::vector<std::string> expected = {fmt::format("{} {} 1.000 0 2/1", fence + 2, sealed + 1)};
  for (int frame = 1; frame < kFrames; ++frame) {
    expected.push_back(fmt::format("{} {} 0.500 1 2/2", fence + 2 + 3 * frame, sealed + 1 + frame));
    expected.push_back(fmt::format("{} {} 1.000 0 2/2", fence + 2 + 3 * frame, sealed + 1 + frame));
  }
  EXPECT_EQ(game_test::presentShows(log), expected);

  // The camera moves 12 a frame; the sprite is 16 wide.
  const auto x = static_cast<std::int32_t>(run.peek(kCameraX));
  EXPECT_EQ(x, 12 * kFrames);
  psx::render::RecordRasterizer* rasterizer = run.game.renderState().recordRasterizer();
  ASSERT_NE(rasterizer, nullptr);
  EXPECT_EQ(game_test::rightmostInRow(*rasterizer, rasterizer->image().interim, kRow, kGreen), x - 6 + 15)
      << "the in-between";
  EXPECT_EQ(game_test::rightmostInRow(*rasterizer, rasterizer->image().target, kRow, kGreen), x + 15)
      << "the frame";
}

}  // namespace
