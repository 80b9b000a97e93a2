// The display presenter on a real GPU: fields run through the frame loop,
// each sealed record built by the render state and shown on the window at
// its paced deadline.
#include "runtime/psx/present/display_presenter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "quorin/log.h"
#include "runtime/psx/config/config.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/frame/frame_loop_shell.h"
#include "runtime/psx/frame/frame_presenter.h"
#include "runtime/psx/game/frame_driver.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/gpu/gpu_device.h"
#include "runtime/psx/gpu/gpu_ports.h"
#include "runtime/psx/hle/stock_libraries.h"
#include "runtime/psx/input/host_input.h"
#include "runtime/psx/render/render_device.h"
#include "runtime/psx/render/render_state.h"
#include "tests/runtime/psx/render/gpu_environment.h"
#include "tests/support/bare_title.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int kFields = 8;

// The 5-bit red, green and blue the display is filled with in a frame.
struct Fill {
  std::uint32_t r;
  std::uint32_t g;
  std::uint32_t b;
  // The fill command's 24-bit colour, red lowest.
  std::uint32_t word() const { return r << 3 | g << 11 | b << 19; }
};
Fill fillOf(std::uint32_t frame) { return {31, frame * 3 % 32, (frame * 5 + 2) % 32}; }
// The present shader scales a 5-bit channel to 0..1.
std::uint32_t shaded(std::uint32_t channel) { return (channel * 255 + 15) / 31; }

// Each step fills the displayed buffer with the frame's colour and commits
// the field's record.
class FillDriver final : public psx::game::FrameDriver {
 public:
  explicit FillDriver(Game& game) : game_(game) {}
  void stepFrame(Core& core, std::uint32_t frame) override {
    for (std::uint32_t word : {0x02000000u | fillOf(frame).word(), 0u, (240u << 16) | 320u}) core.gpu().gp0(word, {});
    game_.framePresenter().commit(core, 1);
  }
  bool pastBootPrefix() const override { return true; }

 private:
  Game& game_;
};

class FillTitle final : public test_support::BareTitle {
 public:
  std::unique_ptr<psx::game::FrameDriver> createFrameDriver(Game& game) override {
    return std::make_unique<FillDriver>(game);
  }
};

constexpr psx::hle::StockVSync kVSync{0x80030000, 0x80001000};

struct Present {
  std::uint64_t fence = 0;
  double at = 0;
  double due = 0;
};

std::vector<Present> presents(const test_support::LogCapture& log) {
  std::vector<Present> out;
  for (const std::string& body : log.bodies()) {
    Present present;
    unsigned long long fence = 0;
    if (!body.starts_with("[presentseq] at=")) continue;
    const std::size_t due = body.rfind(" due=");
    EXPECT_EQ(std::sscanf(body.c_str(), "[presentseq] at=%lfms fence=%llu", &present.at, &fence), 2) << body;
    EXPECT_EQ(std::sscanf(body.c_str() + due, " due=%lfms", &present.due), 1) << body;
    present.fence = fence;
    out.push_back(present);
  }
  return out;
}

TEST(DisplayPresenterGpu, ShowsEachSealedRecordOnceAndOnTime) {
  FillTitle title;
  psx::input::HostInput input;
  Game game(title, render_test::sharedDevice(), input, psx::config::Config{});
  Core& core = *game.core;
  psx::gpu::gp1Write(core, 0x08000001);                       // 320 pixels wide
  psx::gpu::gp1Write(core, 0x07000000 | 0x10 | 0x100 << 10);  // 240 lines
  psx::frame::FrameLoopShell shell;
  kVSync.bind(game);
  shell.prepareProduct(game);

  quorin::enable_channel("presentseq", true);
  test_support::LogCapture log;
  for (std::uint32_t frame = 0; frame < kFields; ++frame) shell.step(core, frame);
  game.displayPresenter().finishShow();
  quorin::enable_channel("presentseq", false);

  const std::vector<Present> shown = presents(log);
  ASSERT_EQ(shown.size(), static_cast<std::size_t>(kFields));
  for (std::size_t i = 0; i < shown.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "picture " << i);
    EXPECT_EQ(shown[i].fence, i + 1) << "each record once, in order";
    // How late a show lands is the machine's speed, not the presenter's
    // order: only the order and the deadlines are checked here.
    EXPECT_GE(shown[i].at, shown[i].due) << "never before its deadline";
    if (i > 0) {
      EXPECT_GT(shown[i].due, shown[i - 1].due) << "deadlines one field apart";
    }
  }
  EXPECT_EQ(game.renderState().buildCount(), static_cast<std::uint64_t>(kFields));
  EXPECT_FALSE(game.renderState().showPending());
  EXPECT_EQ(game.displayPresenter().builtCount(), static_cast<std::uint32_t>(kFields));

  // The window shows the last frame's fill.
  test_support::TempDir dir;
  const std::string path = dir.file("window.ppm");
  ASSERT_TRUE(game.renderState().presentShot(path));
  const std::string picture = test_support::readText(path);
  const std::size_t header = std::string("P6\n960 720\n255\n").size();
  ASSERT_GT(picture.size(), header + (360u * 960u + 480u) * 3u + 2u);
  const auto* centre = reinterpret_cast<const std::uint8_t*>(picture.data()) + header + (360u * 960u + 480u) * 3u;
  const Fill fill = fillOf(kFields - 1);
  EXPECT_EQ(centre[0], shaded(fill.r));
  EXPECT_EQ(centre[1], shaded(fill.g));
  EXPECT_EQ(centre[2], shaded(fill.b));
  EXPECT_FALSE(render_test::sharedDevice().faultLatched());
}

}  // namespace
