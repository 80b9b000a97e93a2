/*
 * Checks the renderer interface functions and the display-mode record that GpuDevice keeps. Each
 * GP1 0x08 parameter must give the expected picture size, aspect and timing. The interface is
 * opened once, then rhi_intf_set_display_mode fills a record, and rhi_intf_get_system_av_info
 * reads that record with a field rate. A device's record must follow display-mode writes, the
 * reset word and loaded states.
 */
#include "runtime/psx/gpu/renderer_interface.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/psx/gpu/gpu_device.h"

namespace {

using psx::gpu::GpuDevice;
using psx::gpu::RhiDisplayMode;
using psx::gpu::RhiGeometry;

// Every mode expects a 4:3 aspect whatever its width and height, from 256x240 up to 640x576.
constexpr float kFourThirds = 4.0f / 3.0f;

// Opened as a front end opens it, which the software renderer never refuses,
// the interface answers for every display mode.
TEST(RendererInterface, AnswersEachDisplayModesPictureAndRate) {
  // ASSERT rather than EXPECT ends the test at once if the open fails, so no query below runs on
  // an unopened interface.
  ASSERT_TRUE(psx::gpu::rhi_intf_open());
  struct Case {
    std::uint32_t mode;  // the parameter of GP1 0x08
    RhiGeometry geometry;
  };
  const Case cases[] = {
      {0x00, {256, 240, kFourThirds}}, {0x01, {320, 240, kFourThirds}}, {0x02, {512, 240, kFourThirds}},
      {0x03, {640, 240, kFourThirds}}, {0x40, {368, 240, kFourThirds}}, {0x24, {256, 480, kFourThirds}},
      {0x25, {320, 480, kFourThirds}}, {0x26, {512, 480, kFourThirds}}, {0x27, {640, 480, kFourThirds}},
      {0x64, {368, 480, kFourThirds}}, {0x08, {256, 288, kFourThirds}}, {0x09, {320, 288, kFourThirds}},
      {0x0A, {512, 288, kFourThirds}}, {0x0B, {640, 288, kFourThirds}}, {0x48, {368, 288, kFourThirds}},
      {0x2C, {256, 576, kFourThirds}}, {0x2D, {320, 576, kFourThirds}}, {0x2E, {512, 576, kFourThirds}},
      {0x2F, {640, 576, kFourThirds}}, {0x6C, {368, 576, kFourThirds}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("mode {:02X}", c.mode));
    // Bit 0x08 chooses the PAL expectations: in the table every mode with it set has 288 or 576
    // lines. For example, 0x0A gives 512x288 while 0x02 gives 512x240.
    const bool pal = (c.mode & 0x08) != 0;
    RhiDisplayMode record;
    psx::gpu::rhi_intf_set_display_mode(record, c.mode);
    const auto info =
        psx::gpu::rhi_intf_get_system_av_info(record, pal ? psx::frame::kPalFieldRate : psx::frame::kNtscFieldRate);
    EXPECT_EQ(info.geometry, c.geometry);
    // The expected rate depends only on the PAL bit, never on width or line count.
    EXPECT_DOUBLE_EQ(info.timing.fps, pal ? 53'203'425.0 / 1'069'484 : 53'693'175.0 / 897'619);
    EXPECT_EQ(info.timing.sampleRate, 44'100.0);
  }
}

// The record changes only with the display mode: a display-mode write, the
// reset that clears it, or a state that carries another.
TEST(RendererInterface, DeviceKeepsTheModeItsDisplayModeWritesLeave) {
  struct Case {
    std::vector<std::uint32_t> gp1;
    RhiDisplayMode record;
  };
  // Across these cases the first field follows the parameter's low two bits, or is 4 when 0x40 is
  // set (0x43 gives 4). The second field is true only where 0x04 and 0x20 are both set: 0x2E is,
  // 0x20 and 0x07 are not. After 0x27, the 0x01, 0x05, 0x06 and 0x07 words leave {3, true}, while
  // the all-zero word brings back the fresh {0, false}.
  const Case cases[] = {
      {{}, {0, false}},
      {{0x08000001}, {1, false}},
      {{0x08000043}, {4, false}},
      {{0x0800002E}, {2, true}},
      {{0x08000020}, {0, false}},
      {{0x08000007}, {3, false}},
      {{0x08000027, 0x01000000, 0x05000400, 0x06C60260, 0x07040010}, {3, true}},
      {{0x08000027, 0x00000000}, {0, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} writes, last {:08X}", c.gp1.size(), c.gp1.empty() ? 0 : c.gp1.back()));
    // A fresh device for each case, so no write from an earlier case carries over.
    GpuDevice device;
    for (const std::uint32_t word : c.gp1) device.gp1(word, 0);
    EXPECT_EQ(device.rendererDisplayMode(), c.record);
  }
}

TEST(RendererInterface, ALoadedStateBringsItsDisplayMode) {
  GpuDevice source;
  // 0x66 leaves {4, true} in the source, and the target first holds {1, false}, so the load
  // visibly replaces it.
  source.gp1(0x08000066, 0);
  GpuDevice target;
  target.gp1(0x08000001, 0);
  std::string error;
  ASSERT_TRUE(target.loadState(source.saveState(), std::nullopt, error)) << error;
  EXPECT_EQ(target.rendererDisplayMode(), (RhiDisplayMode{4, true}));

  // A refused load leaves the record with the rest.
  const std::vector<std::uint8_t> truncated(4, 0);
  // Set after the successful load, so reading {3, false} afterwards shows the refused load neither
  // restored the saved {4, true} nor cleared the record.
  target.gp1(0x08000003, 0);
  EXPECT_FALSE(target.loadState(truncated, std::nullopt, error));
  EXPECT_EQ(target.rendererDisplayMode(), (RhiDisplayMode{3, false}));
}

}  // namespace
