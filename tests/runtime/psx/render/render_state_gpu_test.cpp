// The render state on a real GPU: the console's VRAM built into the present
// image and shown, read back through the window's picture; the swapchain
// that gives no image; captures, the clip and host pictures.
#include "runtime/psx/render/render_state.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <SDL3/SDL.h>
#include <SDL3_image/SDL_image.h>

#include "runtime/psx/config/config.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/gpu/gpu_device.h"
#include "runtime/psx/input/host_input.h"
#include "runtime/psx/render/pane.h"
#include "runtime/psx/render/present_clip.h"
#include "runtime/psx/render/render_device.h"
#include "tests/runtime/psx/render/gpu_environment.h"
#include "tests/runtime/psx/render/gpu_scene.h"
#include "tests/support/bare_title.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using psx::gpu::VramRect;
using psx::present::PixelSize;
using psx::render::RenderState;

class NoTitle final : public test_support::BareTitle {};

// A Game drawing with the program's shared device.
struct Machine {
  Machine() : game(runtime, render_test::sharedDevice(), input, psx::config::Config{}) {}

  RenderState& render() { return game.renderState(); }
  // Fills the rectangle of VRAM with the halfwords of `pixel` (x, y relative to the rectangle).
  template <typename Pixel>
  void paint(const VramRect& rect, Pixel pixel) {
    std::vector<std::uint16_t> pixels;
    for (std::int32_t y = 0; y < rect.height; ++y) {
      for (std::int32_t x = 0; x < rect.width; ++x) pixels.push_back(pixel(x, y));
    }
    game.core->gpu().loadImage(rect, pixels, 0);
  }

  NoTitle runtime;
  psx::input::HostInput input;
  Game game;
};

// The present shader scales a 5-bit channel to 0..1; the image writer of the
// console's own picture widens it by bit replication.
std::uint32_t shaded(std::uint32_t channel) { return (channel * 255 + 15) / 31; }
std::uint32_t widened(std::uint32_t channel) { return (channel << 3) | (channel >> 2); }

// 0xRRGGBB of a console halfword as the present path shows it.
std::uint32_t rgbOf(std::uint16_t pixel, std::uint32_t (*scale)(std::uint32_t) = shaded) {
  return (scale(pixel & 31) << 16) | (scale((pixel >> 5) & 31) << 8) | scale((pixel >> 10) & 31);
}

struct Ppm {
  int width = 0;
  int height = 0;
  std::string rgb;
  std::uint32_t at(int x, int y) const {
    const auto* p = reinterpret_cast<const std::uint8_t*>(rgb.data()) + (static_cast<std::size_t>(y) * width + x) * 3;
    return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
  }
};

Ppm readPpm(const std::string& path) {
  const std::string text = test_support::readText(path);
  Ppm ppm;
  int maximum = 0;
  int consumed = 0;
  EXPECT_EQ(std::sscanf(text.c_str(), "P6 %d %d %d%n", &ppm.width, &ppm.height, &maximum, &consumed), 3) << path;
  ppm.rgb = text.substr(static_cast<std::size_t>(consumed) + 1);
  EXPECT_EQ(ppm.rgb.size(), static_cast<std::size_t>(ppm.width) * ppm.height * 3);
  return ppm;
}

bool hasLine(const test_support::LogCapture& log, const std::string& body) {
  for (const std::string& line : log.bodies()) {
    if (line == body) return true;
  }
  return false;
}

std::vector<std::string> channelLines(const test_support::LogCapture& log, const std::string& channel) {
  std::vector<std::string> out;
  for (const std::string& line : log.bodies()) {
    if (line.starts_with("[" + channel)) out.push_back(line);
  }
  return out;
}

std::uint16_t pattern(std::int32_t x, std::int32_t y) {
  return static_cast<std::uint16_t>((x & 31) | ((y & 31) << 5) | ((((x >> 5) + (y >> 5)) & 31) << 10) |
                                    ((x ^ y) & 1) << 15);
}

// The 960x720 window shows a 320x240 display at 3x: the centre of each 3x3
// block is that console pixel.
void expectWindowShows(RenderState& render, const test_support::TempDir& dir, std::uint16_t (*expected)(int, int)) {
  const std::string path = dir.file("window.ppm");
  ASSERT_TRUE(render.presentShot(path));
  const Ppm shot = readPpm(path);
  ASSERT_EQ(shot.width, 960);
  ASSERT_EQ(shot.height, 720);
  int mismatches = 0;
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 320; ++x) {
      const std::uint32_t want = rgbOf(expected(x, y));
      const std::uint32_t got = shot.at(3 * x + 1, 3 * y + 1);
      if (got != want && ++mismatches <= 5) ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << got
                                                          << " instead of " << want;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

std::uint16_t changedLater(int x, int y) {
  if (y == 5 || y == 200) return static_cast<std::uint16_t>(0x7C00 | (x & 31));
  return pattern(x, y);
}

// After changedLater, row 5 back as it was and row 230 changed.
std::uint16_t changedAgain(int x, int y) {
  if (y == 200) return changedLater(x, y);
  if (y == 230) return static_cast<std::uint16_t>(0x03E0 | (x & 31));
  return pattern(x, y);
}

TEST(RenderStateGpu, ShowsTheConsoleVramPixelExact) {
  Machine m;
  test_support::TempDir dir;
  m.paint({0, 0, 320, 240}, pattern);
  m.render().buildDisplay({0, 0, 320, 240});
  EXPECT_TRUE(m.render().showPending());
  m.render().show();
  EXPECT_FALSE(m.render().showPending());
  expectWindowShows(m.render(), dir, [](int x, int y) { return pattern(x, y); });

  // Two rows far apart change: both, and nothing else, must reach the picture.
  m.paint({0, 5, 320, 1}, [](int x, int) { return changedLater(x, 5); });
  m.paint({0, 200, 320, 1}, [](int x, int) { return changedLater(x, 200); });
  m.render().buildDisplay({0, 0, 320, 240});
  expectWindowShows(m.render(), dir, changedLater);
  // Rows on either side of the last band: what the last upload sent counts
  // as sent.
  m.paint({0, 5, 320, 1}, [](int x, int) { return changedAgain(x, 5); });
  m.paint({0, 230, 320, 1}, [](int x, int) { return changedAgain(x, 230); });
  m.render().buildDisplay({0, 0, 320, 240});
  expectWindowShows(m.render(), dir, changedAgain);

  // The console's own picture of the display.
  ASSERT_TRUE(m.render().shot(dir.file("console.ppm")));
  const Ppm console = readPpm(dir.file("console.ppm"));
  ASSERT_EQ(console.width, 320);
  ASSERT_EQ(console.height, 240);
  EXPECT_EQ(console.at(7, 200), rgbOf(changedLater(7, 200), widened));
  EXPECT_EQ(console.at(300, 100), rgbOf(pattern(300, 100), widened));
  EXPECT_FALSE(render_test::sharedDevice().faultLatched());
}

TEST(RenderStateGpu, AWindowWithoutASwapchainImageLogsOneIdleAndOneResumedLine) {
  psx::render::RenderDevice& device = render_test::sharedDevice();
  // A window never claimed by the device never gives an image.
  SDL_Window* unclaimed = SDL_CreateWindow("unclaimed", 64, 64, SDL_WINDOW_HIDDEN);
  ASSERT_NE(unclaimed, nullptr) << SDL_GetError();
  psx::render::SinkIdleState state;
  test_support::LogCapture log;
  const auto field = [&](SDL_Window* window) {
    SDL_GPUCommandBuffer* commands = device.acquire();
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    SDL_GPUTexture* texture = psx::render::acquireSink(state, commands, window, width, height);
    EXPECT_TRUE(device.submit(commands, "test show"));
    return texture != nullptr;
  };
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(field(unclaimed));
  EXPECT_TRUE(state.idle);
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(field(device.window().window()));
  EXPECT_FALSE(field(unclaimed));
  SDL_DestroyWindow(unclaimed);

  const std::vector<std::string> lines = channelLines(log, "sinkidle");
  ASSERT_EQ(lines.size(), 3u) << testing::PrintToString(lines);
  EXPECT_TRUE(lines[0].starts_with(
      "[sinkidle] sink idle, no swapchain image (skipped 1, presented 0); the guest keeps running; SDL: "))
      << lines[0];
  EXPECT_EQ(lines[1], "[sinkidle] sink resumed (skipped 5 field(s), presented 1)");
  EXPECT_TRUE(lines[2].starts_with("[sinkidle] sink idle, no swapchain image (skipped 6, presented 2);")) << lines[2];
  EXPECT_EQ(state.skipped, 6u);
  EXPECT_EQ(state.presented, 2u);
}

TEST(RenderStateGpu, ACaptureSequenceWritesExactlyTheArmedFrames) {
  Machine m;
  test_support::TempDir dir;
  m.paint({0, 0, 320, 240}, pattern);
  const std::string target = dir.file("sequence");
  test_support::LogCapture log;
  m.render().preseqArm(3, target);
  for (int i = 0; i < 4; ++i) {
    m.render().buildDisplay({0, 0, 320, 240});
    m.render().preseqCapture();
  }
  EXPECT_EQ(test_support::entryNames(target), (std::vector<std::string>{"p0000.ppm", "p0001.ppm", "p0002.ppm"}));
  EXPECT_EQ(channelLines(log, "preseq"), (std::vector<std::string>{"[preseq] done: 3 frames -> " + target}));
  EXPECT_EQ(readPpm(target + "/p0002.ppm").at(33, 65), rgbOf(pattern(33, 65), widened));
}

// A clip animation as written: its frame count and its first frame, which
// SDL_image decodes, as 0xRRGGBB.
struct ClipFile {
  std::uint32_t frames = 0;
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> first;
  std::uint32_t at(int x, int y) const { return first[static_cast<std::size_t>(y) * width + x]; }
};

ClipFile readClip(const std::string& path) {
  ClipFile clip;
  const std::string file = test_support::readText(path);
  const std::size_t control = file.find("acTL");
  EXPECT_NE(control, std::string::npos) << path;
  if (control == std::string::npos) return clip;
  const auto* count = reinterpret_cast<const std::uint8_t*>(file.data()) + control + 4;
  clip.frames = (std::uint32_t{count[2]} << 8) | count[3];
  SDL_Surface* loaded = IMG_Load(path.c_str());
  EXPECT_NE(loaded, nullptr) << SDL_GetError();
  if (loaded == nullptr) return clip;
  SDL_Surface* rgb = SDL_ConvertSurface(loaded, SDL_PIXELFORMAT_RGBA32);
  SDL_DestroySurface(loaded);
  clip.width = rgb->w;
  clip.height = rgb->h;
  for (int y = 0; y < rgb->h; ++y) {
    for (int x = 0; x < rgb->w; ++x) {
      const auto* p = static_cast<const std::uint8_t*>(rgb->pixels) + y * rgb->pitch + x * 4;
      clip.first.push_back((std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2]);
    }
  }
  SDL_DestroySurface(rgb);
  return clip;
}

// Builds frames of one colour each: frame N's red is N.
void buildClipFrames(Machine& m, int from, int to, std::uint16_t green = 0x3E0) {
  for (int frame = from; frame < to; ++frame) {
    m.paint({0, 0, 320, 240}, [&](int, int) { return static_cast<std::uint16_t>((frame % 32) | green); });
    m.render().buildDisplay({0, 0, 320, 240});
  }
}

constexpr int kClipFrames = psx::render::PresentClip::kFrames;

TEST(RenderStateGpu, TheClipAnimationHoldsTheNewestFramesOldestFirst) {
  Machine m;
  test_support::TempDir dir;
  EXPECT_FALSE(m.render().writeClip(dir.file("empty.png")));
  constexpr int kBuilt = kClipFrames + 2;
  buildClipFrames(m, 0, kBuilt);
  EXPECT_EQ(m.render().clipFrames(), kClipFrames);
  const std::string path = dir.file("clip.png");
  ASSERT_TRUE(m.render().writeClip(path));

  const ClipFile clip = readClip(path);
  EXPECT_EQ(clip.frames, static_cast<std::uint32_t>(kClipFrames));
  // The oldest frame kept, a 4:3 picture in the middle of the 640x360 frame.
  ASSERT_EQ(clip.width, 640);
  ASSERT_EQ(clip.height, 360);
  EXPECT_EQ(clip.at(320, 180), rgbOf(static_cast<std::uint16_t>((kBuilt - kClipFrames) | 0x3E0)));
  EXPECT_EQ(clip.at(40, 180), 0u);
  EXPECT_EQ(clip.at(600, 180), 0u);
}

// The device's ring makes its layers a chunk at a time, as frames first
// land in them, never more than it holds frames for, and the Game that
// ends gives them back.
TEST(RenderStateGpu, TheClipRingGrowsWithItsFramesAndGoesWithItsGame) {
  constexpr int kChunk = psx::render::PresentClip::kChunkLayers;
  psx::render::RenderDevice& device = render_test::sharedDevice();
  const psx::render::PresentClip& ring = device.presentClip();
  const psx::render::GpuCensus before = device.census();
  {
    Machine m;
    EXPECT_EQ(ring.textures(), 0);
    for (int frame = 0; frame <= kChunk; ++frame) {
      buildClipFrames(m, frame, frame + 1);
      EXPECT_EQ(ring.textures(), frame / kChunk + 1) << "after frame " << frame;
    }
    buildClipFrames(m, kChunk + 1, kClipFrames + 5);
    EXPECT_EQ(ring.textures(), kClipFrames / kChunk);
  }
  EXPECT_EQ(ring.textures(), 0);
  EXPECT_EQ(device.census(), before);
}

// SDL destroys a released object only once it has seen the GPU finish the
// work that used it. A Game that ends waits for that, so the next machine
// (a failed selector panel tried again at once) makes its objects after
// the last one's are gone, not in fresh memory beside them.
TEST(RenderStateGpu, AnEndedGamesObjectsAreGoneBeforeTheNextGameMakesItsOwn) {
  psx::render::RenderDevice& device = render_test::sharedDevice();
  test_support::TempDir dir;
  const psx::render::GpuCensus before = device.census();
  for (const char* game : {"the first Game", "the Game made after it"}) {
    SCOPED_TRACE(game);
    {
      Machine m;
      m.paint({0, 0, 320, 240}, pattern);
      m.render().buildDisplay({0, 0, 320, 240});
      m.render().show();
      ASSERT_TRUE(m.render().shot(dir.file("console.ppm")));
      buildClipFrames(m, 0, 2);
      ASSERT_NE(device.census(), before) << "the Game holds objects of its own";
    }
    EXPECT_EQ(device.census(), before);
    EXPECT_EQ(device.releasedSinceIdle(), 0);
  }
  EXPECT_FALSE(device.faultLatched());
}

// Two Games on one device: the one that records takes the ring over, so a
// report clips only its own game's pictures; the end of a Game that does
// not hold the ring leaves it to the one that does.
TEST(RenderStateGpu, AGameClipsOnlyItsOwnFrames) {
  test_support::TempDir dir;
  Machine second;
  {
    Machine first;
    buildClipFrames(first, 0, 4);
    EXPECT_EQ(first.render().clipFrames(), 4);
    EXPECT_EQ(second.render().clipFrames(), 0);
    EXPECT_FALSE(second.render().writeClip(dir.file("none.png")));
    buildClipFrames(second, 10, 12, 0x7C00);
    EXPECT_EQ(first.render().clipFrames(), 0);
    EXPECT_FALSE(first.render().writeClip(dir.file("gone.png")));
  }
  EXPECT_EQ(second.render().clipFrames(), 2);
  const std::string path = dir.file("second.png");
  ASSERT_TRUE(second.render().writeClip(path));
  const ClipFile clip = readClip(path);
  EXPECT_EQ(clip.frames, 2u);
  ASSERT_EQ(clip.width, 640);
  EXPECT_EQ(clip.at(320, 180), rgbOf(static_cast<std::uint16_t>(10 | 0x7C00)));
}

TEST(RenderStateGpu, APresentShotBeforeAnyBuildWritesNothing) {
  Machine m;
  test_support::TempDir dir;
  test_support::LogCapture log;
  EXPECT_FALSE(m.render().presentShot(dir.file("early.ppm")));
  EXPECT_TRUE(hasLine(log, "[present_shot:warn] no present image yet, nothing captured for " + dir.file("early.ppm")))
      << testing::PrintToString(log.bodies());
  EXPECT_TRUE(test_support::entryNames(dir.path()).empty());
}

TEST(RenderStateGpu, AHostPictureIsBoxedInTheWindowAndCroppedInAPane) {
  Machine m;
  // Top half red, bottom half blue: the crop keeps the middle, the box all.
  const PixelSize size{40, 30};
  std::vector<std::uint8_t> rgba;
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      const bool top = y < size.height / 2;
      rgba.insert(rgba.end(), {static_cast<std::uint8_t>(top ? 255 : 0), 0, static_cast<std::uint8_t>(top ? 0 : 255), 255});
    }
  }
  m.render().presentToPane({1600, 900});
  std::vector<bool> built;
  int shown = 0;
  m.render().setPaneHost({[&](bool picture) { built.push_back(picture); }, [&] { ++shown; }});
  m.render().buildImage(rgba, size, 1.0f);
  EXPECT_EQ(built, std::vector<bool>{true});
  psx::render::PresentedPicture picture = m.render().lastPresented();
  ASSERT_EQ(picture.size, (PixelSize{1600, 900}));
  EXPECT_EQ(picture.rect, (psx::present::PictureRect{0, 0, 1600, 900}));
  render_test::Picture pane = render_test::readBack(render_test::sharedDevice(), picture.texture, picture.size);
  EXPECT_EQ(pane.at(0, 0), 0xFF0000FFu);
  EXPECT_EQ(pane.at(1599, 899), 0x0000FFFFu);
  EXPECT_TRUE(m.render().showPending());
  m.render().show();
  m.render().show();
  EXPECT_EQ(shown, 1);

  m.render().presentToWindow();
  m.render().buildImage(rgba, size, 0.5f);
  picture = m.render().lastPresented();
  EXPECT_EQ(picture.rect, (psx::present::PictureRect{0, 0, 960, 720}));
  render_test::Picture window = render_test::readBack(render_test::sharedDevice(), picture.texture, picture.size);
  EXPECT_EQ(window.at(480, 10), 0x800000FFu);
}

TEST(RenderStateGpu, PanesDrawBetweenTheirSeamsAndSkipThoseWithoutATexture) {
  Machine m;
  m.render().presentToPane({200, 100});
  psx::render::Pane white;
  white.white = true;
  white.x = 0;
  white.y = 0;
  white.width = 200;
  white.height = 100;
  white.seam = {50, 50, 150, 150};
  psx::render::Pane missing;
  const psx::render::Pane panes[] = {white, missing};
  quorin::enable_channel("pane", true);
  test_support::LogCapture log;
  m.render().buildPanes(panes);
  quorin::enable_channel("pane", false);
  const psx::render::PresentedPicture picture = m.render().lastPresented();
  ASSERT_EQ(picture.size, (PixelSize{200, 100}));
  const render_test::Picture drawn = render_test::readBack(render_test::sharedDevice(), picture.texture, picture.size);
  EXPECT_EQ(drawn.at(10, 50), 0x000000FFu);
  EXPECT_EQ(drawn.at(100, 50), 0xFFFFFFFFu);
  EXPECT_EQ(drawn.at(190, 50), 0x000000FFu);
  EXPECT_TRUE(hasLine(log, "[pane] 1 of 2 pane(s) drawn into 200x100")) << testing::PrintToString(log.bodies());
}

}  // namespace
