#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "devices/gpu/draw_command_rows.h"
#include "devices/gpu/gpu_commands.h"
#include "devices/gpu/gpu_common.h"
#include "devices/gpu/gpu_state.h"

// The line family: the GP0 line and poly-line commands (0x40 to 0x5F) and
// the line rasterizer they call, one member per mode combination, and the
// command-table rows that reach them.

namespace {

constexpr std::uint32_t kLineCommandCharge = 16;
constexpr std::int64_t kLineMaxWidth = 1023;
constexpr std::int64_t kLineMaxHeight = 511;

// Positions carry 32 fractional bits, colours 12.
struct LineFixedPointCoord {
  std::int64_t x, y;
  std::uint32_t r, g, b;
};
struct LineFixedPointStep {
  std::int64_t x, y;
  std::int32_t r, g, b;
};

template <bool gouraud>
LineFixedPointStep line_points_to_fixed_point_step(const LinePoint (&points)[2], std::int32_t k) {
  LineFixedPointStep step{};
  if (k == 0) return step;
  step.x = MakePolyXFPStep(points[1].x - points[0].x, k);
  step.y = MakePolyXFPStep(points[1].y - points[0].y, k);
  if constexpr (gouraud) {
    step.r = (static_cast<std::int32_t>(points[1].r) - points[0].r) * 4096 / k;
    step.g = (static_cast<std::int32_t>(points[1].g) - points[0].g) * 4096 / k;
    step.b = (static_cast<std::int32_t>(points[1].b) - points[0].b) * 4096 / k;
  }
  return step;
}

// Starts half a pixel in, a hair less where the axis runs towards lower
// values, so the last pixel lands exactly on point 1.
template <bool gouraud>
LineFixedPointCoord line_point_to_fixed_point_coord(const LinePoint& point, const LineFixedPointStep& step) {
  LineFixedPointCoord coord{};
  coord.x = static_cast<std::int64_t>(point.x) * (std::int64_t{1} << 32) + 0x7FFFFC00;
  coord.y = static_cast<std::int64_t>(point.y) * (std::int64_t{1} << 32) + (step.y < 0 ? 0x7FFFFC00 : 0x80000000);
  if constexpr (gouraud) {
    coord.r = (std::uint32_t{point.r} << 12) + 2048;
    coord.g = (std::uint32_t{point.g} << 12) + 2048;
    coord.b = (std::uint32_t{point.b} << 12) + 2048;
  }
  return coord;
}

template <bool gouraud>
void AddLineStep(LineFixedPointCoord& coord, const LineFixedPointStep& step) {
  coord.x += step.x;
  coord.y += step.y;
  if constexpr (gouraud) {
    coord.r += static_cast<std::uint32_t>(step.r);
    coord.g += static_cast<std::uint32_t>(step.g);
    coord.b += static_cast<std::uint32_t>(step.b);
  }
}

// The pixel loop, with dithering fixed for the whole segment. The drawing
// area and the flat colour are read once: nothing in the loop changes them.
template <bool gouraud, GPU_Blend bm, bool maskEval, bool dither>
void drawLineSteps(GPU_State& gpu, LinePoint start, LineFixedPointCoord coord, const LineFixedPointStep& step,
                   std::int32_t k) {
  const std::int32_t clipX0 = gpu.ClipX0, clipX1 = gpu.ClipX1, clipY0 = gpu.ClipY0, clipY1 = gpu.ClipY1;
  const std::uint32_t flatR = start.r, flatG = start.g, flatB = start.b;
  for (std::int32_t i = 0; i <= k; ++i, AddLineStep<gouraud>(coord, step)) {
    const std::int32_t px = static_cast<std::int32_t>((coord.x >> 32) & 2047);
    const std::int32_t py = static_cast<std::int32_t>((coord.y >> 32) & 2047);
    if (LineSkipTest(gpu, py)) continue;
    std::uint32_t r = flatR, g = flatG, b = flatB;
    if constexpr (gouraud) {
      r = (coord.r >> 12) & 255;
      g = (coord.g >> 12) & 255;
      b = (coord.b >> 12) & 255;
    }
    const std::uint16_t pixel = GPU_ColourPixel<dither>(gpu, px, py, r, g, b);
    if (px >= clipX0 && px <= clipX1 && py >= clipY0 && py <= clipY1) {
      PlotPixel<bm, maskEval, false>(gpu, px, py, pixel);
    }
  }
}

// One segment, both end points included. The commands pass only segments at
// most 1023 wide and 511 tall; positions wrap at 2048 and are clipped.
template <bool gouraud, GPU_Blend bm, bool maskEval>
void DrawLine(GPU_State& gpu, LinePoint (&points)[2]) {
  const std::int32_t dx = points[1].x - points[0].x;
  const std::int32_t dy = points[1].y - points[0].y;
  const std::int32_t k = std::max(std::abs(dx), std::abs(dy));
  if (points[1].x < points[0].x) std::swap(points[0], points[1]);
  GPU_ChargeDrawTime(gpu, 2 * static_cast<std::uint32_t>(k));
  const LineFixedPointStep step = line_points_to_fixed_point_step<gouraud>(points, k);
  const LineFixedPointCoord coord = line_point_to_fixed_point_coord<gouraud>(points[0], step);
  if (gpu.dtd) {
    drawLineSteps<gouraud, bm, maskEval, true>(gpu, points[0], coord, step, k);
  } else {
    drawLineSteps<gouraud, bm, maskEval, false>(gpu, points[0], coord, step, k);
  }
}

// Vertex words hold 11-bit signed x and y; the drawing offset is added after
// the sign extension and the sum is not wrapped again.
LinePoint decodeLinePoint(const GPU_State& gpu, std::uint32_t colour, std::uint32_t vertex) {
  LinePoint point;
  point.x = GPU_SignExtend11(vertex) + gpu.OffsX;
  point.y = GPU_SignExtend11(vertex >> 16) + gpu.OffsY;
  point.r = static_cast<std::uint8_t>(colour);
  point.g = static_cast<std::uint8_t>(colour >> 8);
  point.b = static_cast<std::uint8_t>(colour >> 16);
  return point;
}

// The difference is taken in 64 bits: a poly-line's previous point may come
// from a loaded state, with any 32-bit position.
bool lineFits(const LinePoint (&points)[2]) {
  const std::int64_t dx = static_cast<std::int64_t>(points[1].x) - points[0].x;
  const std::int64_t dy = static_cast<std::int64_t>(points[1].y) - points[0].y;
  return std::abs(dx) <= kLineMaxWidth && std::abs(dy) <= kLineMaxHeight;
}

// A line or one segment of a poly-line. A poly-line's first call decodes
// both of its points; each continuation brings only the next point, which
// joins the stored previous one. The previous point and the poly-line state
// move on even when the segment is too large to draw.
template <bool polyline, bool gouraud, GPU_Blend bm, bool maskEval>
void Command_DrawLine(GPU_State& gpu, const std::uint32_t* cb) {
  const std::uint8_t command = static_cast<std::uint8_t>(cb[0] >> 24);
  GPU_ChargeDrawTime(gpu, kLineCommandCharge);
  const bool continuation = polyline && gpu.InCmd == 1;
  LinePoint points[2];
  const std::uint32_t* next = cb;
  if (continuation) {
    points[0] = gpu.InPLine_PrevPoint;
  } else {
    points[0] = decodeLinePoint(gpu, cb[0], cb[1]);
    next = cb + 2;
  }
  if constexpr (gouraud) {
    points[1] = decodeLinePoint(gpu, next[0], next[1]);
  } else {
    points[1] = decodeLinePoint(gpu, 0, next[0]);
    points[1].r = points[0].r;
    points[1].g = points[0].g;
    points[1].b = points[0].b;
  }
  if constexpr (polyline) {
    gpu.InPLine_PrevPoint = points[1];
    if (!continuation) {
      gpu.InCmd = 1;
      gpu.InCmd_CC = command;
    }
  }
  if (!lineFits(points)) return;
  DrawLine<gouraud, bm, maskEval>(gpu, points);
}

// Members are numbered polyline * 20 + gouraud * 10 + blend * 2 + maskEval.
constexpr std::size_t kLineMembers = 40;

constexpr bool memberPolyline(std::size_t i) { return i / 20; }
constexpr bool memberGouraud(std::size_t i) { return (i / 10) % 2; }
constexpr GPU_Blend memberBlend(std::size_t i) { return static_cast<GPU_Blend>((i / 2) % 5); }
constexpr bool memberMaskEval(std::size_t i) { return i % 2; }

template <std::size_t... I>
constexpr std::array<CommandHandler, kLineMembers> lineMembers(std::index_sequence<I...>) {
  return {&Command_DrawLine<memberPolyline(I), memberGouraud(I), memberBlend(I), memberMaskEval(I)>...};
}
constexpr std::array<CommandHandler, kLineMembers> kLineMemberTable = lineMembers(std::make_index_sequence<kLineMembers>());

// Bit 3 poly-line, bit 4 Gouraud, bit 1 semi-transparent; bits 0 and 2 play
// no part. Slots 4 to 7 are the mask-evaluating members.
constexpr CommandEntry lineRow(unsigned command) {
  const std::size_t polyline = (command >> 3) & 1, gouraud = (command >> 4) & 1;
  CommandEntry row{};
  for (unsigned abr = 0; abr < 4; ++abr) {
    const std::size_t blend = static_cast<std::size_t>(GPU_RowBlend(command, abr));
    for (unsigned slot = 0; slot < 8; ++slot) {
      row.Handlers[abr][slot] = kLineMemberTable[polyline * 20 + gouraud * 10 + blend * 2 + slot / 4];
    }
  }
  row.WordCount = static_cast<std::uint8_t>(3 + gouraud);
  row.FifoAllowance = 1;
  row.Untimed = 0;
  return row;
}

}  // namespace

constinit const std::array<CommandEntry, 32> kLineCommandRows = GPU_FamilyRows(0x40, lineRow);

std::string GPU_LineCommandName(CommandHandler handler) {
  for (std::size_t i = 0; i < kLineMembers; ++i) {
    if (kLineMemberTable[i] != handler) continue;
    return fmt::format("Command_DrawLine_P{:d}_G{:d}_BM{}_ME{:d}", memberPolyline(i), memberGouraud(i),
                       kGpuBlendNames[static_cast<std::size_t>(memberBlend(i))], memberMaskEval(i));
  }
  return {};
}
