#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "runtime/psx/gpu/record_raster_plan.h"
#include "tests/devices/gpu/gp0_stream.h"
#include "tests/runtime/psx/present/gp0_words.h"

namespace psx::gpu {
class GpuDevice;
}
namespace psx::present {
class FrameRecord;
}

// GP0 streams for the tests that redraw a GPU device's records and compare
// the result with what its core drew: the planner's interpreter and the
// host rasterizer draw the same scenes and random streams.
namespace record_streams {

using gp0_words::Words;

// The drawing area over the whole VRAM, no offset.
extern const Words kWholeArea;

// VRAM the way tests want it: texels of every kind, some transparent (0),
// some with bit 15.
void paintVram(psx::gpu::GpuDevice& device, std::uint64_t seed);

// Sends generated words the way the host redraw promises to match them:
// every command that starts is kept from dithering (or made to dither, for
// the rule that holds then), its draw area inside
// VRAM and its drawing offset positive, transfers are kept small enough to
// finish, and reads from VRAM are read out before the next word, as a game
// would.
class TamedSender {
 public:
  // `dither`: every draw mode dithers, else none does.
  explicit TamedSender(psx::gpu::GpuDevice& device, bool dither = false) : device_(device), dither_(dither) {}

  void send(std::uint32_t word);
  // Whether the core is between commands (a poly-line's vertices count).
  bool between();
  // Ends whatever transfer, poly-line or quad the last words left open.
  void settle();

 private:
  psx::gpu::GpuDevice& device_;
  bool dither_;
  int toSize_ = 0;
};

struct StreamRun {
  std::vector<gp0_stream::Command> commands;
  bool interlaced = false;
  std::optional<psx::gpu::RecordCanvas> canvas;
};
StreamRun randomStream(std::uint64_t seed);

// A stream count or first seed for longer runs, read from the environment.
std::uint64_t environmentNumber(const char* name, std::uint64_t fallback);

// A line the console draws left of the VRAM (x below -1024) appears at its
// right; a wide canvas keeps it out of the picture on purpose.
bool wrapsLines(const psx::present::FrameRecord& record);

// The words of one drawing command near (x, y): random colours, texel
// coordinates and shape; a textured polygon carries the page attribute, a
// poly-line four points and its terminator.
Words primitiveWords(std::uint32_t command, gp0_stream::Rng& rng, std::int32_t x, std::int32_t y,
                     std::uint32_t pageAttribute, std::uint32_t clut);

// A sprite command's words; the size word only for free-size sprites.
Words sprite(std::uint32_t command, std::int32_t x, std::int32_t y, std::uint32_t u, std::uint32_t v, std::uint32_t w,
             std::uint32_t h);
// A Gouraud triangle, red, green and blue at its corners.
Words triangle(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2);

struct Scene {
  const char* name;
  std::vector<Words> frames;  // one record each
  std::size_t batches = 0;    // of the last frame's plan; 0 says nothing
  bool interlaced = false;
};
// Scenes made by hand for the corners of the console's rules.
std::span<const Scene> handScenes();

}  // namespace record_streams
