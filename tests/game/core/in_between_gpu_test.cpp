// In-between frames end to end on a real GPU: the sprite title updating
// every second field runs through the boot-prefix frame driver, the frame
// presenter, the display presenter and the record rasterizer with 60
// frames a second on, and each field between two of its frames shows the
// sprites halfway.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "quorin/log.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/game/mods.h"
#include "runtime/psx/present/display_presenter.h"
#include "runtime/psx/input/host_input.h"
#include "runtime/psx/render/record_rasterizer.h"
#include "runtime/psx/render/render_state.h"
#include "tests/game/core/sprite_title.h"
#include "tests/runtime/psx/render/gpu_environment.h"
#include "tests/support/log_capture.h"

namespace {

using game_test::FieldWait;
using game_test::SpriteRun;

constexpr std::int32_t kRow = 40;
constexpr std::uint16_t kGreen = 0x03E0;


std::string valueOf(const std::string& body, const std::string& key) {
  const std::size_t at = body.find(" " + key + "=");
  if (at == std::string::npos) return "";
  const std::size_t from = at + key.size() + 2;
  return body.substr(from, body.find(' ', from) - from);
}

// Each show of the present-sequence log as "fence shown t composed fields":
// the record shown, the blend fraction, whether an in-between record was
// drawn, and the fields the picture's cadence splits into parts.
std::vector<std::string> shows(const test_support::LogCapture& log) {
  std::vector<std::string> out;
  for (const std::string& body : log.bodies()) {
    if (!body.starts_with("[presentseq] at=")) continue;
    out.push_back(fmt::format("{} {} {} {} {}", valueOf(body, "fence"), valueOf(body, "shown"), valueOf(body, "t"),
                              valueOf(body, "composed"), valueOf(body, "fields")));
  }
  return out;
}

// The last sprite's right edge in the sprites' first row of a picture: the
// rightmost green pixel, since every earlier frame drew further left.
std::int32_t spritesEnd(psx::render::RecordRasterizer& rasterizer, SDL_GPUTexture* texture) {
  const psx::render::RecordRasterizer::Plane& image = rasterizer.image();
  const psx::render::RecordPicture whole{texture, {0, 0, image.width, image.height}, 0, image.width, 1};
  std::vector<std::uint16_t> pixels(static_cast<std::size_t>(image.width) * image.height);
  {
    const psx::render::MappedTransfer mapped = rasterizer.download(whole);
    if (mapped.data() == nullptr) return -1;
    std::memcpy(pixels.data(), mapped.data(), pixels.size() * sizeof(std::uint16_t));
  }
  const std::size_t row = static_cast<std::size_t>(kRow - image.originY) * image.width;
  for (std::int32_t x = 319; x >= 0; --x) {
    if (pixels[row + static_cast<std::size_t>(x - image.originX)] == kGreen) return x;
  }
  return -1;
}

TEST(InBetweenGpu, ALogicFrameEverySecondFieldShowsItsInBetweenOnTheFieldBetween) {
  psx::input::HostInput input;
  // The update waits its two fields, then draws, in one host step.
  SpriteRun run(2, FieldWait::kUnnamed, render_test::sharedDevice(), input);
  ASSERT_TRUE(run.loaded) << "the sprite title was not built or admitted";
  run.game.mods().ires = 1;
  quorin::enable_channel("presentseq", true);
  test_support::LogCapture log;
  run.steps(8);
  run.game.displayPresenter().finishShow();
  quorin::enable_channel("presentseq", false);

  // The first frame has none to blend from; then every step shows, each for
  // one of its two fields, the in-between halfway from the frame before and
  // then its own frame.
  std::vector<std::string> expected = {"1 1 1.000 0 2/1"};
  for (int fence = 2; fence <= 8; ++fence) {
    expected.push_back(fmt::format("{} {} 0.500 1 2/2", fence, fence));
    expected.push_back(fmt::format("{} {} 1.000 0 2/2", fence, fence));
  }
  EXPECT_EQ(shows(log), expected);

  // The sprites move 12 pixels a frame: the last frame's three end at 96 +
  // 63, the frame's before at 84 + 63, the in-between's halfway.
  psx::render::RecordRasterizer* rasterizer = run.game.renderState().recordRasterizer();
  ASSERT_NE(rasterizer, nullptr);
  EXPECT_EQ(spritesEnd(*rasterizer, rasterizer->image().interim), 90 + 63) << "the in-between";
  EXPECT_EQ(spritesEnd(*rasterizer, rasterizer->image().target), 96 + 63) << "the frame";
}

}  // namespace
