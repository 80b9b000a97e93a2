// In-between frames end to end on a real GPU: the sprite title updating
// every second field runs through the boot-prefix frame driver, the frame
// presenter, the display presenter and the record rasterizer with 60
// frames a second on, and each field between two of its frames shows the
// sprites halfway.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "quorin/log.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/game/mods.h"
#include "runtime/psx/present/display_presenter.h"
#include "runtime/psx/input/host_input.h"
#include "runtime/psx/render/record_rasterizer.h"
#include "runtime/psx/render/render_state.h"
#include "tests/game/core/in_between_probe.h"
#include "tests/game/core/sprite_title.h"
#include "tests/runtime/psx/render/gpu_environment.h"
#include "tests/support/log_capture.h"

namespace {

using game_test::FieldWait;
using game_test::SpriteRun;

constexpr std::int32_t kRow = 40;
constexpr std::uint16_t kGreen = 0x03E0;

TEST(InBetweenGpu, ALogicFrameEverySecondFieldShowsItsInBetweenOnTheFieldBetween) {
  struct Case {
    const char* name;
    FieldWait wait;
    int stepsPerFrame;
  };
  const Case cases[] = {
      // Each field the update waits at its field wait is a step of its own,
      // holding its field for the draw's step, as the titles run.
      {"a step a field at the field wait", FieldWait::kNamed, 2},
      {"the update's fields and the draw in one step", FieldWait::kUnnamed, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    psx::input::HostInput input;
    SpriteRun run(2, c.wait, render_test::sharedDevice(), input);
    ASSERT_TRUE(run.loaded) << "the sprite title was not built or admitted";
    run.game.mods().ires = 1;
    constexpr int kFrames = 8;
    quorin::enable_channel("presentseq", true);
    test_support::LogCapture log;
    run.steps(kFrames * c.stepsPerFrame);
    run.game.displayPresenter().finishShow();
    quorin::enable_channel("presentseq", false);

    // The first frame has none to blend from; then every frame shows, each
    // for one of its two fields, the in-between halfway from the frame
    // before and then itself. The fence counts every step.
    std::vector<std::string> expected = {fmt::format("{} 1 1.000 0 2/1", c.stepsPerFrame)};
    for (int frame = 2; frame <= kFrames; ++frame) {
      expected.push_back(fmt::format("{} {} 0.500 1 2/2", frame * c.stepsPerFrame, frame));
      expected.push_back(fmt::format("{} {} 1.000 0 2/2", frame * c.stepsPerFrame, frame));
    }
    EXPECT_EQ(game_test::presentShows(log), expected);

    // The sprites move 12 pixels a frame: the last frame's three end at 96
    // + 63, the frame's before at 84 + 63, the in-between's halfway.
    psx::render::RecordRasterizer* rasterizer = run.game.renderState().recordRasterizer();
    ASSERT_NE(rasterizer, nullptr);
    EXPECT_EQ(game_test::rightmostInRow(*rasterizer, rasterizer->image().interim, kRow, kGreen), 90 + 63)
        << "the in-between";
    EXPECT_EQ(game_test::rightmostInRow(*rasterizer, rasterizer->image().target, kRow, kGreen), 96 + 63)
        << "the frame";
  }
}

}  // namespace
