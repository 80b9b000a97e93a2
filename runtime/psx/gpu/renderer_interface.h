#pragma once
#include <cstdint>

#include "runtime/psx/frame/display_field_rate.h"

// The GPU core's interface to a renderer. The core's one renderer is its
// software rasterizer, which draws into VRAM, and the host redraws the
// picture from the frame record instead; so the interface has nothing to
// make, flush or free, and answers what a front end asks of the picture:
// how often it comes, how many dots and lines it has, and its shape.
namespace psx::gpu {

// The picture's shape as the last display-mode write left it.
struct RhiDisplayMode {
  // 0 to 3 the 256, 320, 512 and 640-dot modes, 4 the 368-dot one.
  std::uint8_t widthMode = 0;
  // 480-line interlace. Interlace at the field height shows each line in
  // both fields: the picture keeps a field's lines.
  bool interlaced = false;

  bool operator==(const RhiDisplayMode&) const = default;

  // From the parameter of GP1 0x08, as the core keeps it.
  static RhiDisplayMode of(std::uint32_t mode);
  // Dots per line.
  std::int32_t width() const;
  // Lines of the picture in the video standard: the nominal field height,
  // twice it in 480-line interlace.
  std::int32_t height(bool pal) const;
};

struct RhiGeometry {
  std::int32_t width = 0;
  std::int32_t height = 0;
  // Width over height of the picture as a TV shows it.
  float aspectRatio = 0;

  bool operator==(const RhiGeometry&) const = default;
};

struct RhiTiming {
  double fps = 0;
  double sampleRate = 0;
};

struct RhiSystemAvInfo {
  RhiGeometry geometry;
  RhiTiming timing;
};

// Opening cannot fail: the software renderer needs nothing of the host.
bool rhi_intf_open();
void rhi_intf_close();
void rhi_intf_refresh();
void rhi_intf_frame_boundary();

// `mode`: the parameter of GP1 0x08.
void rhi_intf_set_display_mode(RhiDisplayMode& record, std::uint32_t mode);

// The display field rate, as the timing has it for the video standard.
double rhi_common_get_timing_fps(const psx::frame::DisplayFieldRate& rate);
float rhi_common_get_aspect_ratio(const RhiDisplayMode& record);
// The picture of `record` at `rate`, which also tells the video standard.
RhiSystemAvInfo rhi_intf_get_system_av_info(const RhiDisplayMode& record, const psx::frame::DisplayFieldRate& rate);

}  // namespace psx::gpu
