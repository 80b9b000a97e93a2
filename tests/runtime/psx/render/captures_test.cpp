// Captures without a GPU: VRAM dumps and the console's own picture, which
// must never leave a file cut short, and the clip's frame delays.
#include "runtime/psx/render/captures.h"

#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/psx/core/core.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/gpu/gpu_device.h"
#include "runtime/psx/render/present_clip.h"
#include "runtime/psx/render/render_state.h"
#include "runtime/psx/render/video_status.h"
#include "tests/support/bare_title.h"
#include "tests/support/temp_dir.h"

namespace {

using psx::gpu::VramRect;
using test_support::entryNames;
using test_support::readText;
using test_support::TempDir;

// An empty final subclass of BareTitle, used where a Game needs a runtime.
class NoTitle final : public test_support::BareTitle {};

// Files written while it lives cannot grow past the limit: a write beyond it
// fails the way a full disc does.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the test
    // process.
    previousHandler_ = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limited = previous_;
    // Only the soft limit is lowered. The destructor restores the limit and then the handler, in
    // reverse order.
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    signal(SIGXFSZ, previousHandler_);
  }

 private:
  rlimit previous_{};
  sighandler_t previousHandler_;
};

void paint(Game& game, const VramRect& rect, std::uint16_t value) {
  game.core->gpu().loadImage(rect, std::vector<std::uint16_t>(static_cast<std::size_t>(rect.width) * rect.height, value),
                             0);
}

TEST(VramRaw, WritesTheWholeVramOrLeavesTheEarlierFile) {
  NoTitle runtime;
  Game game{runtime};
  TempDir dir;
  const std::string path = dir.file("vram.raw");
  // Painting the last halfword differently lets the checks below see both ends of the dump.
  paint(game, {0, 0, 1024, 512}, 0x1234);
  paint(game, {1023, 511, 1, 1}, 0xBEEF);
  ASSERT_TRUE(psx::render::vramRaw(*game.core, path));
  const std::string first = readText(path);
  ASSERT_EQ(first.size(), 1024u * 512u * 2u);
  // Halfwords are written low byte first, so 0x1234 appears as 34 12.
  EXPECT_EQ(first.substr(0, 2), std::string("\x34\x12"));
  EXPECT_EQ(first.substr(first.size() - 2), std::string("\xEF\xBE"));

  paint(game, {0, 0, 1024, 512}, 0x5678);
  {
    // 4096 bytes is far below the 1 MiB dump, so this write must fail.
    FileSizeLimit limit(4096);
    EXPECT_FALSE(psx::render::vramRaw(*game.core, path));
  }
  EXPECT_EQ(readText(path), first);
  // A failed write must leave no partial or extra file in the directory.
  EXPECT_EQ(entryNames(dir.path()), std::vector<std::string>{"vram.raw"});
}

TEST(VramShots, AnswerSuccessOnlyForAWholeFile) {
  NoTitle runtime;
  Game game{runtime};
  TempDir dir;
  paint(game, {0, 0, 320, 240}, 0x001F);
  const std::string shot = dir.file("shot.ppm");
  const std::string region = dir.file("region.ppm");
  ASSERT_TRUE(game.renderState().shot(shot));
  ASSERT_TRUE(psx::render::vramRegion(*game.core, region, {0, 0, 320, 240}));
  const std::string shotBefore = readText(shot);
  const std::string regionBefore = readText(region);
  // The PPM header plus three bytes for each of the 320 * 240 pixels.
  EXPECT_EQ(shotBefore.size(), std::string("P6\n320 240\n255\n").size() + 320u * 240u * 3u);
  // The console's own picture and the VRAM region over the same area must give identical bytes.
  EXPECT_EQ(shotBefore, regionBefore);

  paint(game, {0, 0, 320, 240}, 0x7C00);
  {
    FileSizeLimit limit(4096);
    EXPECT_FALSE(game.renderState().shot(shot));
    EXPECT_FALSE(psx::render::vramRegion(*game.core, region, {0, 0, 320, 240}));
  }
  EXPECT_EQ(readText(shot), shotBefore);
  EXPECT_EQ(readText(region), regionBefore);
  EXPECT_EQ(entryNames(dir.path()), (std::vector<std::string>{"region.ppm", "shot.ppm"}));
}

TEST(VramWords, WrapWithinTheRow) {
  NoTitle runtime;
  Game game{runtime};
  std::vector<std::uint16_t> row(1024);
  for (std::size_t x = 0; x < row.size(); ++x) row[x] = static_cast<std::uint16_t>(x);
  game.core->gpu().loadImage({0, 7, 1024, 1}, row, 0);
  struct Case {
    std::int32_t x;
    std::int32_t y;
    std::vector<std::uint16_t> words;
  };
  // x wraps within row 7 past 1023 and below 0. The third case expects 2053 and 519 to read as (5,
  // 7). Row 8 was never loaded, so it reads as zeros.
  const Case cases[] = {
      {1020, 7, {1020, 1021, 1022, 1023, 0, 1, 2, 3}},
      {-1, 7, {1023, 0}},
      {2048 + 5, 512 + 7, {5, 6}},
      {3, 8, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    std::vector<std::uint16_t> out(c.words.size(), 0xFFFF);
    psx::render::vramWords(*game.core, c.x, c.y, out);
    EXPECT_EQ(out, c.words);
  }
}

TEST(ClipDelays, MeasureEachFrameToTheNext) {
  using namespace std::chrono;
  using Clock = steady_clock;
  const Clock::time_point t0{};
  struct Case {
    const char* name;
    std::vector<Clock::time_point> times;
    std::vector<std::uint16_t> delays;
  };
  // Gaps are in milliseconds: 16.7 ms gives 16, 2 s gives 1000, and gaps under a millisecond give
  // 1. The last frame always gets 17.
  const Case cases[] = {
      {"none", {}, {}},
      {"one frame", {t0}, {17}},
      {"a field apart", {t0, t0 + microseconds(16700)}, {16, 17}},
      {"seconds apart", {t0, t0 + seconds(2)}, {1000, 17}},
      {"at once", {t0, t0 + microseconds(200), t0 + microseconds(200)}, {1, 1, 17}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(psx::render::clipDelays(c.times), c.delays);
  }
}

TEST(InternalScale, FollowsTheSettingOrThePresentHeight) {
  struct Case {
    std::int32_t setting;
    std::int32_t height;
    std::int32_t scale;
  };
  // A setting of 0 derives the scale from the height; a non-zero setting is used except that 12
  // comes back as 8. Every expected result lies between 1 and 8.
  const Case cases[] = {{0, 1080, 5}, {0, 2160, 8}, {0, 720, 3}, {0, 0, 1}, {3, 2160, 3}, {3, 0, 3}, {12, 480, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.setting << " " << c.height);
    EXPECT_EQ(psx::render::internalScale(c.setting, c.height), c.scale);
  }
}

}  // namespace
