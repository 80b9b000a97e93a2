/*
 * Tests of the render device that need no GPU: parsing of the CORVANE_PRESENT_SINK size, its
 * fallback and warning, when that size gets fixed, the choice of present mode, that a device never
 * brought up leaves SDL alone, when the window counts as shown, and that bring-up without a Vulkan
 * driver ends the process. Settings reach the device through runtime overrides, which the tests
 * that set them clear again before they end. The GPU-free tests read sizes and flags straight from
 * a constructed device without calling bringUp.
 */
#include "runtime/psx/render/render_device.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <SDL3/SDL.h>
#include <fmt/format.h>

#include "runtime/psx/config/runtime_override.h"
#include "runtime/psx/render/render_window.h"
#include "quorin/user_data.h"
#include "tests/runtime/psx/render/render_log.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using psx::present::PixelSize;
using psx::render::RenderDevice;
using render_test::renderLines;

TEST(SinkSize, ParsesWidthByHeightWithinLimits) {
  struct Case {
    const char* text;
    std::optional<PixelSize> size;
  };
  // Each side must lie in 1..16384 with a lower-case x between exactly two unsigned numbers, so
  // zero, 16385, a sign, an upper-case X, a third part and the empty text all give no size.
  const Case cases[] = {
      {"1280x720", PixelSize{1280, 720}}, {"1x1", PixelSize{1, 1}},     {"16384x16384", PixelSize{16384, 16384}},
      {"0x720", std::nullopt},            {"16385x10", std::nullopt},   {"1280", std::nullopt},
      {"x720", std::nullopt},             {"abc", std::nullopt},        {"", std::nullopt},
      {"1280X720", std::nullopt},         {"-1x720", std::nullopt},     {"0x10x720", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(psx::render::parseSinkSize(c.text), c.size);
  }
}

TEST(SinkSize, FallsBackTo960x720AndWarnsOnlyAboutABadText) {
  struct Case {
    const char* text;
    PixelSize size;
    bool warned;
  };
  // Every rejected text falls back to 960x720, but the empty text does so without the warning line
  // the others produce.
  const Case cases[] = {{"1280x720", {1280, 720}, false}, {"0x720", {960, 720}, true},
                        {"16385x10", {960, 720}, true},   {"1280", {960, 720}, true},
                        {"x720", {960, 720}, true},       {"abc", {960, 720}, true},
                        {"", {960, 720}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(psx::config::set_runtime("CORVANE_PRESENT_SINK", c.text));
    test_support::LogCapture log;
    RenderDevice device;
    EXPECT_EQ(device.sinkSize(), c.size);
    const std::vector<std::string> lines = renderLines(log);
    if (c.warned) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0], fmt::format("[render:warn] CORVANE_PRESENT_SINK=\"{}\" is not WxH, using 960x720", c.text));
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
  psx::config::clear_runtime("CORVANE_PRESENT_SINK");
}

TEST(SinkSize, IsChosenOncePerDevice) {
  RenderDevice device;
  ASSERT_TRUE(psx::config::set_runtime("CORVANE_PRESENT_SINK", "640x480"));
  // The override is set only after the device exists, yet the first query sees 640x480, so the
  // size is taken at the first query and the later 800x600 is ignored.
  EXPECT_EQ(device.sinkSize(), (PixelSize{640, 480}));
  ASSERT_TRUE(psx::config::set_runtime("CORVANE_PRESENT_SINK", "800x600"));
  EXPECT_EQ(device.sinkSize(), (PixelSize{640, 480}));
  psx::config::clear_runtime("CORVANE_PRESENT_SINK");
}

TEST(PresentMode, PrefersTheLeastBlockingModeOffered) {
  struct Case {
    bool mailbox;
    bool immediate;
    SDL_GPUPresentMode mode;
    std::string line;
  };
  // Mailbox wins whenever it is offered, immediate comes next, and only the vsync fallback carries
  // a suffix naming the stall.
  const Case cases[] = {
      {true, true, SDL_GPU_PRESENTMODE_MAILBOX, "MAILBOX"},
      {true, false, SDL_GPU_PRESENTMODE_MAILBOX, "MAILBOX"},
      {false, true, SDL_GPU_PRESENTMODE_IMMEDIATE, "IMMEDIATE"},
      {false, false, SDL_GPU_PRESENTMODE_VSYNC,
       "VSYNC (blocking: every present stalls the guest thread until vblank)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const psx::render::PresentModeChoice choice = psx::render::preferredPresentMode(c.mailbox, c.immediate);
    EXPECT_EQ(choice.mode, c.mode);
    EXPECT_EQ(std::string(choice.name) + choice.suffix, c.line);
  }
}

TEST(RenderDevice, NeverBroughtUpTouchesNoSdl) {
  // SDL_WasInit(0) is zero only while no subsystem is up, so this needs no earlier test in the
  // same process to have started SDL.
  ASSERT_EQ(SDL_WasInit(0), 0u);
  {
    RenderDevice device;
    EXPECT_TRUE(device.enabled());
    EXPECT_FALSE(device.faultLatched());
    EXPECT_EQ(device.gpu(), nullptr);
    EXPECT_EQ(device.sinkFormat(), SDL_GPU_TEXTUREFORMAT_INVALID);
  }
  EXPECT_EQ(SDL_WasInit(0), 0u);
}

TEST(RenderDevice, IsShownOnlyWhileEnabledWithTheWindowSettingOn) {
  ASSERT_TRUE(psx::config::set_runtime("CORVANE_SHOW_WINDOW", "1"));
  RenderDevice device;
  EXPECT_TRUE(device.shown());
  // A latched fault turns the device off, and the window then stops counting as shown even though
  // the setting is still on.
  device.latchFault(psx::render::FaultCause::kDrawListCycle, "walk", "cycle");
  EXPECT_FALSE(device.shown());
  ASSERT_TRUE(psx::config::set_runtime("CORVANE_SHOW_WINDOW", "0"));
  RenderDevice hidden;
  EXPECT_FALSE(hidden.shown());
  psx::config::clear_runtime("CORVANE_SHOW_WINDOW");
}

// A machine without a Vulkan driver cannot start the renderer: the run ends
// with the usage status and says which step failed.
TEST(RenderDeviceDeathTest, BringUpWithoutAGpuEndsWithAClearMessage) {
  // The child gets a user-data directory of its own, so whatever it writes there stays out of the
  // real one.
  const test_support::TempDir userData;
  // EXPECT_EXIT runs the block in a child process, so its setenv calls never reach later tests;
  // the offscreen video driver and an ICD path that does not exist make device creation fail, and
  // the child must exit with status 2 and print the failing step.
  EXPECT_EXIT(
      {
        quorin::platform::set_user_data_directory(userData.path());
        setenv("SDL_VIDEO_DRIVER", "offscreen", 1);
        setenv("VK_DRIVER_FILES", "/nonexistent/vulkan_icd.json", 1);
        setenv("VK_ICD_FILENAMES", "/nonexistent/vulkan_icd.json", 1);
        RenderDevice device;
        device.bringUp();
      },
      testing::ExitedWithCode(2), "\\[render:error\\] SDL_CreateGPUDevice failed: ");
}

}  // namespace
