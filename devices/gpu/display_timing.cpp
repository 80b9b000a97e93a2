/*
 * Moves the display side of the GPU through time and draws each visible scanline into the host's
 * scanout target. GPU_Update turns CPU timestamps into GPU clocks through a 16.16 fixed-point
 * ratio, grants drawing time and runs the command FIFO. runClocks then counts down each line's two
 * phases, and newLine moves the scanline, field, vblank and framebuffer readout row. scanOutLine
 * converts one line of VRAM into 32-bit pixels. GPU_StartFrame sets the target, which
 * prepareScanout clears at each field start, and it resets the latch that fieldEnded checks before
 * calling the host's hook.
 */
#include <algorithm>

#include "devices/gpu/gpu.h"
#include "devices/gpu/gpu_commands.h"
#include "devices/gpu/gpu_state.h"

namespace {

// The clock has no other events, so the draw-time cap is twice this in
// 32-bit arithmetic: -2, which holds queued commands until the next grant.
constexpr std::uint32_t kEventCycles = 0x7FFFFFFF;
constexpr std::int32_t kDrawTimeCap = static_cast<std::int32_t>(2u * kEventCycles);

constexpr std::uint32_t kHblankClocks = 200;
constexpr std::uint32_t kPalLineClocks = 3205;
constexpr std::uint32_t kNtscLineClocks = 3212;

struct DotClockMode {
  std::int32_t divider, lineWidth, origin;
};
// Entry 4 when display-mode bit 0x40 is set, else the two low bits. The line clock divided by
// divider, less origin, gives the output pixel; lineWidth is the row width in pixels.
constexpr DotClockMode kDotClockModes[5] = {{10, 280, 48}, {8, 350, 61}, {5, 560, 97}, {4, 700, 122}, {7, 400, 69}};

bool palMode(const GPU_State& gpu) { return gpu.DisplayMode & 0x08; }
// Both bit 0x20 and bit 0x04 must be set.
bool interlaced480(const GPU_State& gpu) { return (gpu.DisplayMode & 0x24) == 0x24; }
// When the programmed mode differs from the hardware, scanOutLine draws nothing and prepareScanout
// leaves a blank 384 by 240 frame.
bool modeMatchesHardware(const GPU_State& gpu) { return palMode(gpu) == (gpu.HardwarePAL != 0); }

void fieldEnded(GPU_State& gpu) {
  if (gpu.fieldStartLatch && gpu.fieldEndHook) gpu.fieldEndHook(gpu.fieldEndContext);
}

std::int32_t firstScanoutLine(const GPU_State& gpu) { return gpu.FirstVisibleLine + (gpu.HardwarePAL ? 20 : 16); }

// With matching modes it clears only two pixels of each row, since scanOutLine rewrites the rest.
// Otherwise it clears 384 pixels per row and invalidates the border cache. Both counts are clamped
// to the target's rows and pitch.
void prepareScanout(GPU_State& gpu) {
  GPU_ScanoutTarget* target = gpu.scanout;
  if (!target) return;
  std::int32_t rows;
  std::int32_t cleared;
  if (modeMatchesHardware(gpu)) {
    target->interlaceOn = (gpu.DisplayMode >> 5) & 1;
    target->interlaceField = target->interlaceOn ? gpu.field : 0;
    target->rectX = target->rectY = target->rectWidth = 0;
    target->rectHeight = 240 << target->interlaceOn;
    rows = target->rectHeight;
    cleared = 2;
  } else {
    target->rectX = target->rectY = 0;
    target->rectWidth = 384;
    target->rectHeight = 240;
    rows = 240;
    cleared = 384;
    for (GPU_ScanoutCacheEntry& entry : gpu.scanoutCache) entry.valid = false;
  }
  rows = std::min(rows, target->rows);
  cleared = std::min(cleared, target->pitch);
  for (std::int32_t row = 0; row < rows; ++row) {
    target->lineWidths[row] = cleared;
    std::fill_n(target->pixels + row * target->pitch, cleared, 0u);
  }
}

void scanOutLine(GPU_State& gpu) {
  GPU_ScanoutTarget* target = gpu.scanout;
  if (!target || !modeMatchesHardware(gpu)) return;
  // Lines are counted from FirstVisibleLine plus 20 on PAL hardware, or plus 16 otherwise.
  const std::int32_t line = static_cast<std::int32_t>(gpu.scanline) - firstScanoutLine(gpu);
  if (line < 0 || line > gpu.LastVisibleLine - gpu.FirstVisibleLine) return;
  const std::int32_t d = (line << target->interlaceOn) + target->interlaceField;
  if (d >= target->rows) return;

  const DotClockMode& mode = kDotClockModes[(gpu.DisplayMode & 0x40) ? 4 : gpu.DisplayMode & 3];
  const bool depth24 = gpu.DisplayMode & 0x10;
  const auto* rowBytes =
      reinterpret_cast<const std::uint8_t*>(gpu.GPURAM + (gpu.DisplayFB_CurLineYReadout & 0x1FF) * kGpuVramWidth);
  // fb is a byte offset in the 2048-byte VRAM row; every step wraps it.
  std::uint32_t fb = (gpu.DisplayFB_XStart * 2) & 2047;
  std::int32_t x0 = static_cast<std::int32_t>(gpu.HorizStart);
  std::int32_t x1 = static_cast<std::int32_t>(gpu.HorizEnd) - (gpu.HorizStart >= 938 ? 1 : 0);
  x1 = std::max(x1, x0);
  // Example: in mode 0, HorizStart 608 and HorizEnd 3168 give x0 = 60 - 48 = 12 and x1 = 316 - 48
  // = 268.
  x0 = x0 / mode.divider - mode.origin;
  x1 = x1 / mode.divider - mode.origin;
  // A start left of the line skips the cut pixels in VRAM: 3 bytes each at 24-bit depth, 2
  // otherwise.
  if (x0 < 0) {
    fb = (fb + static_cast<std::uint32_t>(-x0) * (depth24 ? 3 : 2)) & 2047;
    x0 = 0;
  }
  // During vblank, or with the display off, the whole line is border.
  if (gpu.InVBlank) {
    x0 = x1 = 0;
  } else {
    if (x1 < 0 || x1 > mode.lineWidth) x1 = mode.lineWidth;
    if (gpu.DisplayOff) x0 = x1 = 0;
  }
  const std::int32_t lineWidth = std::min(mode.lineWidth, target->pitch);
  x1 = std::min(x1, lineWidth);
  x0 = std::min(x0, x1);
  target->lineWidths[d] = mode.lineWidth;

  std::uint32_t* out = target->pixels + d * target->pitch;
  const auto byteAt = [&](std::uint32_t offset) -> std::uint32_t { return rowBytes[offset & 2047]; };
  for (std::int32_t x = x0; x < x1; ++x) {
    if (depth24) {
      out[x] = (byteAt(fb) << 16) | (byteAt(fb + 1) << 8) | byteAt(fb + 2);
      fb = (fb + 3) & 2047;
    } else {
      const std::uint32_t h = byteAt(fb) | (byteAt(fb + 1) << 8);
      // Each 5-bit channel moves to the top of its byte: h = 0x001F gives 0xF80000.
      out[x] = ((h & 0x1F) << 19) | (((h >> 5) & 0x1F) << 11) | (((h >> 10) & 0x1F) << 3);
      fb = (fb + 2) & 2047;
    }
  }

  // Rows below kGpuScanoutCacheRows redraw their borders only when x0, x1 or the width changed or
  // the entry was invalidated.
  GPU_ScanoutCacheEntry* entry = d < kGpuScanoutCacheRows ? &gpu.scanoutCache[d] : nullptr;
  const bool bordersKept =
      entry && entry->valid && entry->x0 == x0 && entry->x1 == x1 && entry->lineWidth == mode.lineWidth;
  if (!bordersKept) {
    std::fill(out, out + x0, 0u);
    std::fill(out + x1, out + lineWidth, 0u);
  }
  if (entry) *entry = {x0, x1, mode.lineWidth, true};
}

void newLine(GPU_State& gpu) {
  // PhaseChange binds only to the NTSC length, adding one clock on every other line; PAL lines
  // keep one length.
  gpu.LineClockCounter = palMode(gpu) ? kPalLineClocks : kNtscLineClocks + gpu.PhaseChange;
  gpu.scanline = (gpu.scanline + 1) % gpu.LinesPerField;
  gpu.PhaseChange = !gpu.PhaseChange;
  if (gpu.scanline == (gpu.HardwarePAL ? 308u : 256u)) fieldEnded(gpu);
  // On the field's last line, interlaced output switches fields; without interlace the field stays
  // 0.
  if (gpu.scanline + 1 == gpu.LinesPerField) {
    fieldEnded(gpu);
    gpu.field = (gpu.DisplayMode & 0x20) ? !gpu.field : false;
  }
  if (gpu.scanline == 0) {
    gpu.fieldStartLatch = true;
    const bool interlace = gpu.DisplayMode & 0x20;
    if (palMode(gpu)) {
      gpu.LinesPerField = interlace ? 313 - gpu.field : 314;
    } else {
      gpu.LinesPerField = interlace ? 263 - gpu.field : 263;
    }
    prepareScanout(gpu);
  }
  // Entering vblank resets the readout offset and chooses which field's rows the next frame reads
  // in 480-line mode.
  if (gpu.scanline == gpu.VertEnd && !gpu.InVBlank) {
    if (gpu.scanline >= (gpu.HardwarePAL ? 260u : 232u)) fieldEnded(gpu);
    gpu.InVBlank = true;
    gpu.DisplayFB_CurYOffset = 0;
    gpu.field_ram_readout = interlaced480(gpu) ? !gpu.field : false;
  }
  if (gpu.scanline == gpu.VertStart && gpu.InVBlank) gpu.InVBlank = false;
  // In 480-line interlace, offset 10 with readout field 1 reads row YStart + 21.
  const std::uint32_t readout = interlaced480(gpu)
                                    ? gpu.DisplayFB_CurYOffset * 2 + (gpu.InVBlank ? 0 : gpu.field_ram_readout)
                                    : gpu.DisplayFB_CurYOffset;
  gpu.DisplayFB_CurLineYReadout = (gpu.DisplayFB_YStart + readout) & 0x1FF;
  scanOutLine(gpu);
  // The offset advances after scanOutLine, so each visible line reads its row before the step.
  if (!gpu.InVBlank) gpu.DisplayFB_CurYOffset = (gpu.DisplayFB_CurYOffset + 1) & 0x1FF;
}

// Clocks are used in chunks no larger than LineClockCounter, so no phase boundary is skipped. When
// the counter hits 0, the line part set by newLine is followed by kHblankClocks of blank, and only
// the blank's end calls newLine.
void runClocks(GPU_State& gpu, std::uint64_t clocks) {
  while (clocks) {
    const std::uint32_t c = static_cast<std::uint32_t>(std::min<std::uint64_t>(clocks, gpu.LineClockCounter));
    clocks -= c;
    gpu.LineClockCounter -= c;
    gpu.DotClockCounter =
        static_cast<std::uint32_t>((std::uint64_t{gpu.DotClockCounter} + c) % kDotClockModes[gpu.DisplayMode & 3].divider);
    if (gpu.LineClockCounter == 0) {
      gpu.LinePhase ^= 1;
      if (gpu.LinePhase) {
        gpu.LineClockCounter = kHblankClocks;
      } else {
        newLine(gpu);
      }
    }
  }
}

}  // namespace

// Returns the timestamp at which the current line phase ends, rounded up and kept between 1 and
// kEventCycles ahead. Example: ratio 0x10000, counter 0 and 200 clocks left give timestamp + 200.
// Elapsed is taken in unsigned arithmetic, so a timestamp that wraps still gives the right
// difference.
std::int32_t GPU_Update(std::int32_t timestamp) {
  GPU_State& gpu = *GPU_CurState();
  const std::uint32_t elapsed = static_cast<std::uint32_t>(timestamp) - gpu.lastts;
  if (elapsed) {
    // Each elapsed cycle grants two units of drawing time, summed in 64 bits before the cap.
    const std::int64_t budget = std::int64_t{gpu.DrawTimeAvail} + 2 * std::int64_t{elapsed};
    gpu.DrawTimeAvail = static_cast<std::int32_t>(std::min<std::int64_t>(budget, kDrawTimeCap));
    GPU_RunFifo(gpu);
    const std::uint64_t scaled = std::uint64_t{elapsed} * gpu.GPUClockRatio + gpu.GPUClockCounter;
    gpu.GPUClockCounter = scaled & 0xFFFF;
    runClocks(gpu, scaled >> 16);
  }
  gpu.lastts = static_cast<std::uint32_t>(timestamp);
  const std::uint64_t ratio = gpu.GPUClockRatio;
  std::uint64_t next = ((std::uint64_t{gpu.LineClockCounter} << 16) - gpu.GPUClockCounter + ratio - 1) / ratio;
  next = std::clamp<std::uint64_t>(next, 1, kEventCycles);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(timestamp) + static_cast<std::uint32_t>(next));
}

void GPU_StartFrame(GPU_ScanoutTarget* target) {
  GPU_State& gpu = *GPU_CurState();
  gpu.scanout = target;
  gpu.fieldStartLatch = false;
}

// The next GPU_Update then measures elapsed time from timestamp 0.
void GPU_ResetTS() { GPU_CurState()->lastts = 0; }
