#include "runtime/psx/gpu/renderer_interface.h"

#include "runtime/psx/audio/spu_field_cadence.h"
#include "runtime/psx/gpu/device_probe.h"

namespace psx::gpu {
namespace {

constexpr std::int32_t kModeWidths[5] = {256, 320, 512, 640, 368};
// Nominal lines of a field in each video standard, whatever the guest's
// vertical display range: the display area and the front end report one
// picture height for a mode.
constexpr std::int32_t kNtscLines = 240;
constexpr std::int32_t kPalLines = 288;

}  // namespace

RhiDisplayMode RhiDisplayMode::of(std::uint32_t mode) {
  // The 368-dot bit overrides the other two.
  const auto widthMode = static_cast<std::uint8_t>((mode & 0x40) ? 4 : mode & 3);
  return {widthMode, interlaced480(mode)};
}

std::int32_t RhiDisplayMode::width() const { return kModeWidths[widthMode < 5 ? widthMode : 0]; }

std::int32_t RhiDisplayMode::height(bool pal) const {
  const std::int32_t lines = pal ? kPalLines : kNtscLines;
  return interlaced ? 2 * lines : lines;
}

bool rhi_intf_open() { return true; }

// The rasterizer draws straight into VRAM, which the core scans out itself:
// there is no picture of the renderer's own to free, redraw or hand over.
void rhi_intf_close() {}
void rhi_intf_refresh() {}
void rhi_intf_frame_boundary() {}

void rhi_intf_set_display_mode(RhiDisplayMode& record, std::uint32_t mode) { record = RhiDisplayMode::of(mode); }

double rhi_common_get_timing_fps(const psx::frame::DisplayFieldRate& rate) { return rate.hertz(); }

// The width mode picks the dot clock's divider (10, 8, 5, 4 or 7 GPU clocks
// a dot) and so how many dots fill the stretch of each line the display
// shows; that stretch is set in GPU clocks by the horizontal display range,
// whatever the mode. 256 wide dots and 640 narrow ones make the same picture
// on a TV, and 480-line interlace puts twice the lines into the same height:
// every mode is the 4:3 picture the presenter shows.
float rhi_common_get_aspect_ratio(const RhiDisplayMode&) { return 4.0f / 3.0f; }

RhiSystemAvInfo rhi_intf_get_system_av_info(const RhiDisplayMode& record, const psx::frame::DisplayFieldRate& rate) {
  RhiSystemAvInfo info;
  info.geometry = {record.width(), record.height(rate == psx::frame::kPalFieldRate),
                   rhi_common_get_aspect_ratio(record)};
  info.timing = {rhi_common_get_timing_fps(rate), static_cast<double>(SpuFieldCadence::kSampleRateHz)};
  return info;
}

}  // namespace psx::gpu
