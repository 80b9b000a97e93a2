// The capture verbs on a real GPU: the picture the player sees, the
// device's capture of the display and a dump of the next presented frames,
// each a decodable file under the run's scratch folder.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <SDL3/SDL.h>
#include <SDL3_image/SDL_image.h>

#include "runtime/psx/config/config.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/debug/command_args.h"
#include "runtime/psx/debug/debug_commands.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/gpu/gpu_device.h"
#include "runtime/psx/input/host_input.h"
#include "runtime/psx/render/render_device.h"
#include "runtime/psx/render/render_state.h"
#include "tests/runtime/psx/render/gpu_environment.h"
#include "tests/support/bare_title.h"
#include "tests/support/temp_dir.h"

namespace {

using Lines = std::vector<std::string>;

class NoTitle final : public test_support::BareTitle {};

// A Game drawing with the program's shared device, run in a directory of
// its own, showing a red display with a green top-left pixel.
class CaptureVerbsGpu : public testing::Test {
 protected:
  // Members are built in declaration order, so runtime_ and input_ exist before game_ takes them,
  // and previous_ is read before the body changes directory.
  CaptureVerbsGpu()
      : game_(runtime_, render_test::sharedDevice(), input_, psx::config::Config{}),
        previous_(std::filesystem::current_path()) {
    // The verbs write under relative scratch/ paths, so their files land in dir_.
    std::filesystem::current_path(dir_.path());
    // Every halfword starts as 0x001F, which the tests read back as 0xFF0000 at the centre; only
    // index 0, pixel (0,0), becomes 0x03E0, read back as 0x00FF00 at the corner.
    std::vector<std::uint16_t> pixels(320 * 240, 0x001F);
    pixels[0] = 0x03E0;
    game_.core->gpu().loadImage({0, 0, 320, 240}, pixels, 0);
    game_.renderState().buildDisplay({0, 0, 320, 240});
    game_.renderState().show();
  }
  // Runs before dir_ is destroyed, so dir_ is no longer the working directory by then.
  ~CaptureVerbsGpu() override { std::filesystem::current_path(previous_); }

  // Each text the verb emits becomes one owned string, in the order emitted.
  Lines run(std::string_view line) {
    Lines lines;
    const psx::debug::CommandArgs args(line);
    psx::debug::DebugCommands::run(*game_.core, args, [&](std::string_view text) { lines.emplace_back(text); });
    return lines;
  }

  NoTitle runtime_;
  psx::input::HostInput input_;
  Game game_;
  test_support::TempDir dir_;
  std::filesystem::path previous_;
};

struct Rgb {
  int width = 0;
  int height = 0;
  std::uint32_t centre = 0;
  std::uint32_t corner = 0;
};

// The picture's size and its centre and top-left colours as 0xRRGGBB.
Rgb decode(const std::string& path) {
  SDL_Surface* loaded = IMG_Load(path.c_str());
  if (loaded == nullptr) return {};
  // RGBA32 holds red, green, blue, alpha bytes in memory whatever the file's format, so p[0..2]
  // are the colour channels.
  SDL_Surface* rgba = SDL_ConvertSurface(loaded, SDL_PIXELFORMAT_RGBA32);
  SDL_DestroySurface(loaded);
  const auto pixel = [&](int x, int y) {
    // Rows are pitch bytes apart; the centre of a 960×720 picture is read at 360 × pitch + 480 ×
    // 4.
    const auto* p = static_cast<const std::uint8_t*>(rgba->pixels) + y * rgba->pitch + x * 4;
    return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
  };
  const Rgb rgb{rgba->w, rgba->h, pixel(rgba->w / 2, rgba->h / 2), pixel(0, 0)};
  SDL_DestroySurface(rgba);
  return rgb;
}

// The present picture is 960×720, three times the display each way, and the green corner shows the
// top-left pixel stays top-left through the scaling.
TEST_F(CaptureVerbsGpu, PresentShotIsThePictureThePlayerSees) {
  EXPECT_EQ(run("pshot"), (Lines{"pshot -> scratch/screenshots/dbg_present.png"}));
  const Rgb shown = decode("scratch/screenshots/dbg_present.png");
  EXPECT_EQ(shown.width, 960);
  EXPECT_EQ(shown.height, 720);
  EXPECT_EQ(shown.centre, 0xFF0000u);
  EXPECT_EQ(shown.corner, 0x00FF00u);
  EXPECT_FALSE(render_test::sharedDevice().faultLatched());
}

// Both device captures keep the display's 320×240 size; vkshot names its file from the argument,
// while shot uses dbg.png.
TEST_F(CaptureVerbsGpu, DeviceShotsAreTheConsolesPictureOfTheDisplay) {
  EXPECT_EQ(run("vkshot dev.png"), (Lines{"vkshot -> scratch/screenshots/dev.png"}));
  const Lines shot = run("shot");
  ASSERT_EQ(shot.size(), 1u);
  EXPECT_TRUE(shot[0].starts_with("shot -> scratch/screenshots/dbg.png [render path = record] guest_scan=")) << shot[0];
  for (const char* path : {"scratch/screenshots/dev.png", "scratch/screenshots/dbg.png"}) {
    SCOPED_TRACE(path);
    const Rgb picture = decode(path);
    EXPECT_EQ(picture.width, 320);
    EXPECT_EQ(picture.height, 240);
    EXPECT_EQ(picture.centre, 0xFF0000u);
    EXPECT_EQ(picture.corner, 0x00FF00u);
  }
}

// Three frames are offered but only two armed, so the third writes nothing and exactly two files,
// numbered from zero, remain.
TEST_F(CaptureVerbsGpu, PresentSequenceWritesTheArmedFrames) {
  EXPECT_EQ(run("preseq 2 seq"), (Lines{"preseq armed: next 2 presents -> scratch/screenshots/seq/p%04d.ppm"}));
  for (int i = 0; i < 3; ++i) {
    game_.renderState().buildDisplay({0, 0, 320, 240});
    game_.renderState().preseqCapture();
  }
  EXPECT_EQ(test_support::entryNames("scratch/screenshots/seq"), (Lines{"p0000.ppm", "p0001.ppm"}));
  EXPECT_EQ(decode("scratch/screenshots/seq/p0001.ppm").centre, 0xFF0000u);
}

}  // namespace
