/*
 * Builds the GP0 word streams that record-redraw tests feed to a GPU device, and feeds them to it.
 * TamedSender rewrites each word before passing it to the device, using the bound core's InCmd and
 * BlitterFIFO.in_count to tell a command's first word from its arguments. paintVram fills VRAM
 * from a seeded Rng, and randomStream and primitiveWords draw random commands and shapes from an
 * Rng. handScenes holds fixed scenes. Every read of core state goes through coreOf, which binds
 * the device first.
 */
#include "tests/runtime/psx/gpu/record_streams.h"

#include <algorithm>
#include <cstdlib>

#include "devices/gpu/gpu.h"
#include "devices/gpu/gpu_state.h"
#include "runtime/psx/gpu/gpu_device.h"
#include "runtime/psx/gpu/vram_size.h"
#include "runtime/psx/present/frame_record.h"

namespace record_streams {
namespace {

using gp0_words::concat;
using gp0_words::copy;
using gp0_words::fill;
using gp0_words::position;
using gp0_words::size;
using gp0_words::texel;
using psx::gpu::kVramHeight;
using psx::gpu::kVramWidth;
using psx::gpu::RecordCanvas;
using psx::present::FrameRecord;

// Binds the device before reading GPU_CurState, so the state returned is this device's core and
// not that of whichever device was bound last.
GPU_State& coreOf(psx::gpu::GpuDevice& device) {
  device.bind();
  return *GPU_CurState();
}

}  // namespace

// An unset variable gives the fallback; text that strtoull cannot parse as decimal gives 0, not
// the fallback.
std::uint64_t environmentNumber(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text ? std::strtoull(text, nullptr, 10) : fallback;
}

// E4 packs x 1023 and y 511 as 1023 | 511 << 10, since << binds tighter than |.
const Words kWholeArea = {0xE3000000, 0xE4000000 | 1023 | 511 << 10, 0xE5000000};

// The same seed always gives the same VRAM, because each halfword takes one rng.next() in index
// order.
void paintVram(psx::gpu::GpuDevice& device, std::uint64_t seed) {
  device.bind();
  gp0_stream::Rng rng(seed);
  std::uint16_t* vram = GPU_get_vram();
  for (std::size_t i = 0; i < static_cast<std::size_t>(kVramWidth) * kVramHeight; ++i) {
    const std::uint32_t r = rng.next();
    // Random values whose low three bits are zero become transparent 0, about one in eight. The
    // others keep bits 8 to 23, so bit 15 can be set.
    vram[i] = (r & 7) == 0 ? 0 : static_cast<std::uint16_t>(r >> 8);
  }
}

void TamedSender::send(std::uint32_t word) {
  GPU_State& gpu = coreOf(device_);
  // A word counts as a command's first word only when the core has no command in progress and an
  // empty FIFO. Every other word is an argument.
  if (gpu.InCmd == 0 && gpu.BlitterFIFO.in_count == 0) {
    const std::uint32_t byte = word >> 24;
    // Bit 9 of an E1 draw mode is forced on or off to match dither_.
    if (byte == 0xE1) word = dither_ ? word | 1u << 9 : word & ~(1u << 9);
    // The redraw keeps a draw area inside VRAM's 512 rows; the core wraps
    // rows 512 and below onto the top.
    if ((byte == 0xE3 || byte == 0xE4) && ((word >> 10) & 0x3FF) > 511) word &= ~(1u << 19);
    // No negative drawing offset: the recorder cannot tell which texels a
    // primitive wrapped past VRAM's left or top edge at 11 bits draws.
    if (byte == 0xE5) word &= ~(1u << 10 | 1u << 21);
    // For A0 to DF transfers, toSize_ counts down to the third word, the size word, past the
    // position word.
    toSize_ = byte >= 0xA0 && byte <= 0xDF ? 2 : 0;
  } else if (toSize_ != 0 && --toSize_ == 0) {
    // The size is cut to at most 32 by 32, so each transfer finishes. For example, 0x00050003
    // becomes size(4, 6).
    word = size(1 + (word & 31), 1 + ((word >> 16) & 31));
  }
  device_.gp0(word, {});
  while (coreOf(device_).InCmd == 8) device_.read();
}

// Both InCmd 0 and InCmd 1 count as between commands here. The header ties state 1 to a poly-line,
// whose added vertices count as separate commands.
bool TamedSender::between() {
  const GPU_State& gpu = coreOf(device_);
  return (gpu.InCmd == 0 || gpu.InCmd == 1) && gpu.BlitterFIFO.in_count == 0;
}

// Re-binds through coreOf on each pass, since send() may have changed the core's state. A waiting
// poly-line gets the 0x55555555 terminator. Anything else gets zeros, which pass through send's
// taming, so a zero size word becomes 1 by 1.
void TamedSender::settle() {
  for (GPU_State* gpu = &coreOf(device_); gpu->InCmd != 0; gpu = &coreOf(device_)) {
    send(gpu->InCmd == 1 ? 0x55555555 : 0);
  }
}

// The Rng calls come in a fixed order, so one seed always gives the same interlacing, canvas and
// commands. The canvas is at least 16 wide and 16 high, and there are 20 plus below(60) commands.
StreamRun randomStream(std::uint64_t seed) {
  gp0_stream::Rng rng(seed);
  StreamRun run;
  run.interlaced = rng.chance(25);
  if (rng.chance(50)) {
    RecordCanvas canvas;
    const std::int32_t x = static_cast<std::int32_t>(rng.below(800)), y = static_cast<std::int32_t>(rng.below(300));
    canvas.rect = {x, y, x + 16 + static_cast<std::int32_t>(rng.below(200)),
                   y + 16 + static_cast<std::int32_t>(rng.below(200))};
    run.canvas = canvas;
  }
  const std::uint32_t count = 20 + rng.below(60);
  for (std::uint32_t i = 0; i < count; ++i) {
    gp0_stream::Command command;
    gp0_stream::randomCommand(rng, command);
    run.commands.push_back(std::move(command));
  }
  return run;
}

// Looks only at line primitives, and only at the smaller x of their two vertices.
bool wrapsLines(const FrameRecord& record) {
  for (const psx::present::RecordEntry& entry : record.entries()) {
    const auto* p = std::get_if<psx::present::DrawPrimitive>(&entry);
    if (p && p->kind == psx::present::PrimitiveKind::kLine && std::min(p->vertices[0].x, p->vertices[1].x) < -1024) {
      return true;
    }
  }
  return false;
}

// Chooses the shape from bits 5 to 7 of the command. Bit 0x10 adds a colour word before every
// vertex after the first, and bit 0x04 adds a texel word. For example, 0x3C (a Gouraud, textured
// quad) gives 1 + 4 + 4 + 3 = 12 words.
Words primitiveWords(std::uint32_t command, gp0_stream::Rng& rng, std::int32_t x, std::int32_t y,
                     std::uint32_t pageAttribute, std::uint32_t clut) {
  const auto colour = [&rng] { return rng.next() & 0xFFFFFF; };
  const auto near = [&rng](std::int32_t at, std::int32_t reach) {
    return at + static_cast<std::int32_t>(rng.below(static_cast<std::uint32_t>(reach)));
  };
  const auto uv = [&rng](std::uint32_t attribute) { return texel(rng.below(256), rng.below(256), attribute); };
  const bool gouraud = (command & 0x10) != 0;
  const bool texturedCommand = (command & 0x04) != 0;
  Words words{command << 24 | colour()};
  switch (command >> 5) {
    case 1: {  // polygons
      const int vertices = (command & 0x08) != 0 ? 4 : 3;
      for (int i = 0; i < vertices; ++i) {
        if (i > 0 && gouraud) words.push_back(colour());
        words.push_back(position(near(x, 48), near(y, 48)));
        // The first texel word carries clut, the second pageAttribute, and the rest carry 0.
        if (texturedCommand) words.push_back(uv(i == 0 ? clut : i == 1 ? pageAttribute : 0));
      }
      return words;
    }
    case 2: {  // lines and poly-lines
      const int points = (command & 0x08) != 0 ? 4 : 2;
      for (int i = 0; i < points; ++i) {
        if (i > 0 && gouraud) words.push_back(colour());
        words.push_back(position(near(x, 64), near(y, 64)));
      }
      // Bit 0x08 makes a four-point poly-line, closed by the terminator word.
      if (points == 4) words.push_back(0x55555555);
      return words;
    }
    default: {  // sprites
      words.push_back(position(near(x, 32), near(y, 32)));
      if (texturedCommand) words.push_back(uv(clut));
      // A size word is added only when bits 0x18 are clear. Its width and height come from 1 +
      // below(40).
      if ((command & 0x18) == 0) words.push_back(size(1 + rng.below(40), 1 + rng.below(40)));
      return words;
    }
  }
}

// Uses the fixed colour 0x808080. A textured sprite's texel word carries attribute 480 << 6.
Words sprite(std::uint32_t command, std::int32_t x, std::int32_t y, std::uint32_t u, std::uint32_t v, std::uint32_t w,
             std::uint32_t h) {
  Words words{command << 24 | 0x808080, position(x, y)};
  if ((command & 0x04) != 0) words.push_back(texel(u, v, 480 << 6));
  if ((command & 0x18) == 0) words.push_back(size(w, h));
  return words;
}
// Command 0x30 takes a colour word ahead of each vertex. The first vertex's colour sits in the
// command word.
Words triangle(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
  return {0x30FF0000, position(x0, y0), 0x0000FF00, position(x1, y1), 0x000000FF, position(x2, y2)};
}

// Built once, on first call, as a function-local static, so the returned span stays valid for the
// program's life.
std::span<const Scene> handScenes() {
  // In the fourth scene the E5 offset of 512 moves x -512 to 0. Its first triangle then spans
  // columns 0 to 1023, and its second spans 0 to 1024.
  static const Scene kScenes[] = {
    {"a texture drawn earlier in the frame, sampled after the page changed",
     {concat({kWholeArea,
              {0xE1000100},
              fill(0x00FF00, 0, 0, 32, 32),
              triangle(0, 0, 31, 5, 4, 31),
              {0xE1000101},
              {0xE1000100},
              sprite(0x64, 300, 300, 0, 0, 32, 32)})},
     2},
    {"overlapping semi-transparent sprites in every blend",
     {concat({kWholeArea,
              {0xE1000000},
              sprite(0x66, 10, 10, 0, 0, 40, 40),
              sprite(0x66, 20, 20, 0, 0, 40, 40),
              {0xE1000060},
              sprite(0x62, 30, 30, 0, 0, 40, 40),
              sprite(0x62, 40, 40, 0, 0, 40, 40)})},
     4},
    {"mask set, then mask check over it",
     {concat({kWholeArea,
              {0xE6000001},
              sprite(0x60, 0, 0, 0, 0, 64, 64),
              {0xE6000002},
              sprite(0x60, 32, 32, 0, 0, 64, 64),
              fill(0x0000FF, 16, 16, 16, 16),
              copy(0, 0, 48, 0, 32, 32),
              {0xA0000000, 40 | 40 << 16, size(2, 1), 0x12345678}})},
     0},
    {"triangles with edges of 1,023 columns and of 1,024",
     {concat({kWholeArea,
              {0xE5000000 | 512},
              triangle(-512, 0, 511, 100, -512, 200),
              triangle(-512, 250, 512, 300, -512, 350)})},
     0},
    {"fills that wrap at both edges, one interlaced",
     {concat({kWholeArea, fill(0x123456, 992, 500, 1023, 511), {0xE1000000}, fill(0x654321, 320, 100, 64, 64)})},
     0,
     true},
    {"copies overlapping themselves",
     {concat({kWholeArea, copy(0, 0, 100, 0, 300, 4), copy(200, 50, 150, 51, 300, 20), copy(1000, 500, 10, 505, 40, 20),
              copy(500, 200, 500, 200, 64, 64)})},
     0},
    {"sprites across the 11-bit wrap and flipped",
     {concat({kWholeArea,
              {0xE5000000 | 1000},
              sprite(0x60, 100, 10, 0, 0, 1023, 20),
              {0xE5000000, 0xE1003000},
              sprite(0x64, 10, 100, 5, 9, 30, 30),
              {0xE1001000},
              sprite(0x7C, 60, 100, 250, 3, 0, 0)})},
     0},
    {"interlaced drawing of every kind",
     {concat({kWholeArea,
              {0xE1000000},
              triangle(0, 0, 100, 30, 20, 90),
              sprite(0x64, 120, 0, 0, 0, 40, 40),
              {0x40FFFFFF, position(0, 100), position(200, 130)},
              copy(0, 0, 300, 0, 64, 64),
              {0xA0000000, 400 | 10 << 16, size(2, 2), 0x11112222, 0x33334444}})},
     0,
     true},
    {"two frames: the second draws over the first",
     {concat({kWholeArea, fill(0x0000FF, 0, 0, 64, 64)}),
      concat({{0xE1000020}, sprite(0x66, 8, 8, 0, 0, 32, 32), triangle(0, 0, 60, 10, 10, 60)})},
     0},
};
  return kScenes;
}

}  // namespace record_streams
