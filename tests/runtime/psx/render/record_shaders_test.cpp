// The record fragment shaders on a real GPU against the CPU interpreter of
// the same plans: frames drawn by the console GPU device, sealed as records,
// planned, and redrawn both ways; every plane must match pixel for pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "devices/gpu/gpu.h"
#include "runtime/psx/gpu/gpu_device.h"
#include "runtime/psx/gpu/record_planner.h"
#include "runtime/psx/gpu/vram_size.h"
#include "runtime/psx/present/frame_record.h"
#include "runtime/psx/render/render_device.h"
#include "runtime/psx/render/shaders.h"
#include "tests/devices/gpu/gp0_stream.h"
#include "tests/runtime/psx/gpu/plan_interpreter.h"
#include "tests/runtime/psx/present/gp0_words.h"
#include "tests/runtime/psx/render/gpu_environment.h"
#include "tests/runtime/psx/render/record_plan_runner.h"

namespace {

using gp0_words::concat;
using gp0_words::copy;
using gp0_words::fill;
using gp0_words::position;
using gp0_words::size;
using gp0_words::texel;
using gp0_words::Words;
using psx::gpu::RecordCanvas;
using psx::gpu::RecordRasterPlan;
using psx::present::FrameRecord;

struct Variant {
  const char* name;
  const psx::render::ShaderCode* shader;
  bool depth;
};
const Variant kVariants[] = {{"plain", &psx::render::kRecordFragment, false},
                             {"depth", &psx::render::kRecordDepthFragment, true},
                             {"depth with bias", &psx::render::kRecordDepthBackFragment, true}};

// Builds the three words that set the draw area's corners and the drawing offset. The second word
// packs right into the low ten bits and bottom just above them, so area(319, 239) gives 0xE4000000
// | 319 | 239 << 10. The first and third words leave the top-left corner and the offset at zero.
Words area(std::uint32_t right, std::uint32_t bottom) {
  return {0xE3000000, 0xE4000000 | right | bottom << 10, 0xE5000000};
}
// Spans columns 0 to 1023 and rows 0 to 511, so nothing a case draws inside VRAM is clipped by the
// draw area.
const Words kWholeArea = area(1023, 511);

// VRAM with texels of every kind, some transparent (0), some with bit 15.
void paintVram(psx::gpu::GpuDevice& device, std::uint32_t seed) {
  // The device is bound before the raw VRAM pointer is fetched, and every halfword of kVramWidth *
  // kVramHeight is overwritten.
  device.bind();
  std::uint16_t* vram = GPU_get_vram();
  // Mixing the seed spreads neighbouring seeds apart. The + 1 keeps a seed of 0 from starting the
  // generator at 0.
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < static_cast<std::size_t>(psx::gpu::kVramWidth) * psx::gpu::kVramHeight; ++i) {
    state = state * 1664525u + 1013904223u;
    // The top three bits are all zero in about one step in eight, which gives the transparent
    // texel 0. Otherwise bits 12 to 27 of the state become the texel, so bit 15 and every colour
    // bit vary.
    vram[i] = (state >> 29) == 0 ? 0 : static_cast<std::uint16_t>(state >> 12);
  }
}

// The input of one record: GP0 words sent in order, an optional amendment applied after sealing,
// and a count of reads done between the two.
struct Frame {
  Words words;
  // What a title adds to the record, with the device at hand.
  std::function<void(psx::gpu::GpuDevice&, FrameRecord&)> amend;
  std::uint32_t reads = 0;  // GPUREAD words read out after the words
};

// scale sets the plans' resolution as a multiple of console pixels. The canvases go both to the
// planner and to the interpreter. interlaced switches the device's display mode before anything is
// recorded.
struct RecordCase {
  const char* name;
  std::vector<Frame> frames;
  std::int32_t scale = 1;
  std::vector<RecordCanvas> canvases;
  bool interlaced = false;
};

// Reports the first few differing pixels of a plane instead of thousands.
testing::AssertionResult samePlane(const plan_interpreter::Picture& expected, const std::vector<std::uint16_t>& actual) {
  // Every differing pixel is counted, but only the first five in row order are listed. That keeps
  // a wholly wrong plane to a one-line report.
  std::size_t differences = 0;
  std::string first;
  for (std::int32_t y = 0; y < expected.height; ++y) {
    for (std::int32_t x = 0; x < expected.width; ++x) {
      // The actual plane is read through the expected picture's own index, so both must share one
      // layout.
      const std::uint16_t want = expected.at(x, y), got = actual[expected.index(x, y)];
      if (want == got) continue;
      if (++differences <= 5) first += fmt::format("\n  ({}, {}): shader {:04X}, interpreter {:04X}", x, y, got, want);
    }
  }
  if (differences == 0) return testing::AssertionSuccess();
  return testing::AssertionFailure() << differences << " pixels differ:" << first;
}

// Answers the number of records kept whole, the ones planned and drawn.
std::size_t expectShadersDrawLikeTheInterpreter(const RecordCase& c) {
  // A fresh console device per case. Its VRAM is painted with the same seed each time, so every
  // case starts from identical texels.
  psx::gpu::GpuDevice device;
  paintVram(device, 7);
  // Set before the first seal so the mode is already in force for every frame the case records.
  if (c.interlaced) device.gp1(0x08000024, 0);
  FrameRecord record;
  // Sealing once here places the painting and the mode write before the first frame's record. The
  // start image below is taken at that same point.
  device.sealRecord(record);
  // The shared starting VRAM: the interpreter and every shader runner begin from this copy.
  const std::vector<std::uint16_t> start(device.vram().begin(), device.vram().end());

  psx::render::RenderDevice& gpu = render_test::sharedDevice();
  plan_interpreter::PlanInterpreter reference(start, c.scale, c.canvases);
  std::vector<std::unique_ptr<render_test::RecordPlanRunner>> runners;
  for (const Variant& v : kVariants) {
    // Each runner is built against the same reference interpreter and is handed exactly the same
    // plans. The comparison below can then blame only the shader.
    runners.push_back(std::make_unique<render_test::RecordPlanRunner>(gpu, reference, *v.shader, v.depth));
  }
  psx::gpu::RecordPlanner planner;
  // The read-back of one plan is passed into the next plan. This lets a later frame sample a
  // picture captured earlier, as readBackSource's second frame does.
  std::optional<psx::gpu::RecordReadBack> carried;
  std::size_t canvasQuads = 0;
  std::size_t complete = 0;
  for (const Frame& frame : c.frames) {
    for (const std::uint32_t word : frame.words) device.gp0(word, {});
    // Reads happen before sealing, so a transfer's GPUREAD output is consumed inside the frame
    // that asked for it.
    for (std::uint32_t i = 0; i < frame.reads; ++i) device.read();
    device.sealRecord(record);
    // The amendment sees the record as already sealed. It may change entries or append new ones,
    // and it may touch the device's VRAM, before planning.
    if (frame.amend) frame.amend(device, record);
    // A record the recorder could not keep whole is never planned; both
    // sides go on from where they stand.
    if (!record.complete()) continue;
    ++complete;
    const RecordRasterPlan& plan = planner.plan(record, c.scale, c.canvases, carried, true, nullptr);
    // Only complete records reach this point, so carried always comes from the last plan actually
    // drawn.
    carried = plan.readBack;
    // Quad lists 1 and 2 are the ones counted as drawn on canvases. Quad list 0 is left out.
    canvasQuads += plan.quads[1].size() + plan.quads[2].size();
    reference.execute(plan);
    for (auto& runner : runners) runner->execute(plan);
  }
  if (!c.canvases.empty()) {
    // A case with canvases whose plans never put a quad on them would pass trivially, so it fails
    // here instead.
    EXPECT_GT(canvasQuads, 0u) << "the case draws nothing on its canvases";
  }
  for (std::size_t v = 0; v < runners.size(); ++v) {
    // Every plane the interpreter holds is compared for every shader variant. The trace names the
    // pair in any failure.
    for (std::size_t p = 0; p < reference.planes(); ++p) {
      SCOPED_TRACE(fmt::format("{} shader, plane {}", kVariants[v].name, p));
      EXPECT_TRUE(samePlane(reference.plane(p), runners[v]->picture(p)));
    }
  }
  // The count lets each test decide its own bar: all records for hand-made cases, half for random
  // streams.
  return complete;
}

// A sprite at (x, y) sampling (u, v) of the CLUT at (0, 480); the size word
// only for free-size sprites.
Words sprite(std::uint32_t command, std::int32_t x, std::int32_t y, std::uint32_t u, std::uint32_t v, std::uint32_t w,
             std::uint32_t h) {
  // Command bit 0x04 adds a texel word and a clear 0x18 adds a size word. For 0x64 both are added;
  // for 0x7C, 0x18 is set, so no size word is sent and w, h are ignored; for 0x60 only the size
  // word follows.
  Words words{command << 24 | 0x6090C0, position(x, y)};
  if ((command & 0x04) != 0) words.push_back(texel(u, v, 480 << 6));
  if ((command & 0x18) == 0) words.push_back(size(w, h));
  return words;
}
Words gouraudTriangle(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, std::int32_t x2,
                      std::int32_t y2) {
  // The first word carries the command byte with the first vertex's colour; each later vertex
  // sends its colour word before its position.
  return {0x30FF2000, position(x0, y0), 0x0040FF00, position(x1, y1), 0x00A000FF, position(x2, y2)};
}
// A textured four-point polygon over (x, y)-(x + 40, y + 30) with the page
// attribute given, texels (3, 5) to (60, 50).
Words texturedQuad(std::uint32_t command, std::int32_t x, std::int32_t y, std::uint32_t page) {
  // Only the first texel word carries a CLUT, at (0, 480), and only the second carries the page
  // attribute. The corners form a slightly skewed quad, so texel steps are not axis aligned.
  return {command << 24 | 0x70A0E0,  position(x, y),      texel(3, 5, 480 << 6),    position(x + 40, y + 2),
          texel(60, 7, page),        position(x - 3, y + 30), texel(5, 50, 0), position(x + 41, y + 33),
          texel(58, 48, 0)};
}

// A 320 x 240 canvas with margin, left and right all set to 16, for drawing outside the picture's
// sides.
RecordCanvas marginCanvas() {
  RecordCanvas canvas;
  canvas.rect = {0, 0, 320, 240};
  canvas.margin = 16;
  canvas.left = 16;
  canvas.right = 16;
  return canvas;
}

// A title's precise positions: every vertex and copy a fraction of a
// console pixel away from where the console drew it.
void placeBetweenPixels(psx::gpu::GpuDevice&, FrameRecord& record) {
  // The entries are copied out, changed, and written back whole through replaceEntries.
  std::vector<psx::present::RecordEntry> entries(record.entries().begin(), record.entries().end());
  float fraction = 0.2f;
  // Steps by 0.35 and wraps down by 0.75 once above 0.8. From 0.2 the calls return 0.55, 0.9,
  // 0.15, 0.5, so vertices land at varied fractions, never on the same one twice in a row.
  const auto next = [&fraction] { return fraction = fraction > 0.8f ? fraction - 0.75f : fraction + 0.35f; };
  for (psx::present::RecordEntry& entry : entries) {
    if (auto* p = std::get_if<psx::present::DrawPrimitive>(&entry)) {
      for (psx::present::RecordVertex& v : p->vertices) {
        v.subPixelX = next();
        // Y offsets are negated so vertices sit above their console rows while X offsets sit to
        // the right.
        v.subPixelY = -next();
      }
    } else if (auto* c = std::get_if<psx::present::VramCopy>(&entry)) {
      c->destinationSubPixelX = next();
      c->destinationSubPixelY = next();
      // The source of a copy moves by half a step, and only along X, so source and destination
      // offsets differ.
      c->sourceSubPixelX = next() / 2;
    }
  }
  record.replaceEntries(entries);
}

// A title reads back the drawn reds as 8-bit indices of the texture at
// (640, 0); the next frame's sprite samples the captured picture instead.
Frame readBackSource() {
  // A four-point primitive over (0, 0)-(64, 32), clipped by a 320 x 240 area, whose vertex colours
  // vary only in their low byte.
  return {concat({area(319, 239),
                  {0x38000000, position(0, 0), 0x0000F8, position(64, 0), 0x000080, position(0, 32), 0x0000F8,
                   position(64, 32)}}),
          [](psx::gpu::GpuDevice& device, FrameRecord& record) {
            // The device's VRAM at the target is given a fixed 32 x 32 image. The ReadBackTexture
            // entry appended below tells the planner about the same capture: a 64 x 32 source
            // reduced to 32 x 32 at x 640.
            const std::vector<std::uint16_t> indices(32 * 32, 0x0305);
            device.loadImage({640, 0, 32, 32}, indices, 0);
            record.append(psx::present::ReadBackTexture{.sourceWidth = 64,
                                                        .sourceHeight = 32,
                                                        .targetX = 640,
                                                        .targetWidth = 32,
                                                        .targetHeight = 32,
                                                        .textureMode = 1,
                                                        .conversion = {1, 0, 0, 0}});
          }};
}

// The three pages share their base bits and differ only in the value 0, 1 or 2 placed at bit 7.
const std::uint32_t kPage4 = 8 | 0x10, kPage8 = kPage4 | 1 << 7, kPage15 = kPage4 | 2 << 7;

std::vector<RecordCase> recordCases() {
  // Each case here must keep every frame whole, as DrawWhatTheInterpreterDraws demands. A frame
  // the recorder cannot keep whole fails that test rather than being skipped silently.
  return {
      {"flat, gouraud and semi-transparent triangles",
       {{concat({kWholeArea, {0x20FF8040, position(10, 10), position(90, 20), position(30, 70)},
                 gouraudTriangle(100, 5, 180, 60, 90, 90), {0xE1000020},
                 {0x22FF8040, position(50, 40), position(150, 45), position(60, 120)}})}},
       2},
      {"textured polygons at every texel depth, raw and modulated",
       {{concat({kWholeArea, texturedQuad(0x2C, 10, 10, kPage4), texturedQuad(0x2D, 70, 10, kPage8),
                 texturedQuad(0x2C, 130, 10, kPage15), texturedQuad(0x2F, 10, 60, kPage8 | 3 << 5)})}},
       2},
      {"semi-transparent sprites in every blend over each other",
       {{concat({kWholeArea, {0xE1000000 | kPage15}, sprite(0x66, 10, 10, 0, 0, 40, 40),
                 {0xE1000020 | kPage15}, sprite(0x66, 20, 20, 4, 4, 40, 40), {0xE1000040 | kPage8},
                 sprite(0x66, 30, 30, 0, 0, 40, 40), {0xE1000060 | kPage4}, sprite(0x66, 40, 40, 9, 1, 40, 40),
                 sprite(0x62, 5, 60, 0, 0, 30, 30)})}},
       2},
      {"textures drawn at the scale earlier in the frame, sampled between their texels",
       {{concat({kWholeArea, gouraudTriangle(512, 256, 560, 262, 517, 300),
                 {0x20FF8040, position(530, 270), position(575, 300), position(520, 310)}, {0xE1003000 | kPage8},
                 sprite(0x64, 10, 10, 0, 0, 60, 60), {0xE1000000 | kPage4}, sprite(0x65, 80, 10, 0, 0, 60, 60),
                 texturedQuad(0x2C, 150, 10, kPage8)})}},
       3},
      {"primitives and copies placed between console pixels",
       {{concat({kWholeArea, gouraudTriangle(20, 10, 90, 30, 30, 80), {0xE1000000 | kPage8},
                 sprite(0x64, 100, 10, 0, 0, 40, 40), texturedQuad(0x2C, 150, 10, kPage4),
                 copy(8, 8, 200, 60, 32, 32)}),
         placeBetweenPixels}},
       3},
      {"a crop canvas, interlaced, with copies between pixels",
       {{concat({area(319, 239), gouraudTriangle(0, 0, 300, 100, 40, 230), copy(0, 0, 200, 150, 32, 32),
                 {0xA0000000, 20 | 100 << 16, size(3, 2), 0x11112222, 0x33334444, 0x55556666}}),
         placeBetweenPixels}},
       2,
       {psx::gpu::cropCanvas({0, 0, 320, 240}, 1, 2, 2)},
       true},
      {"flipped sprites through a texture window",
       {{concat({kWholeArea, {0xE1003000 | kPage8, 0xE2000000 | 3 | 2 << 5 | 1 << 10 | 1 << 15},
                 sprite(0x64, 10, 100, 5, 9, 30, 30), {0xE1001000 | kPage15}, sprite(0x7C, 60, 100, 250, 3, 0, 0),
                 {0xE1002000 | kPage4}, sprite(0x65, 90, 100, 7, 7, 20, 13)})}},
       2},
      {"mask bit set, then checked by every kind but fills",
       {{concat({kWholeArea, {0xE6000001}, sprite(0x60, 0, 0, 0, 0, 64, 64), {0xE6000002},
                 sprite(0x60, 32, 32, 0, 0, 64, 64), fill(0x0000FF, 16, 16, 16, 16), copy(0, 0, 48, 0, 32, 32),
                 {0xA0000000, 40 | 40 << 16, size(2, 1), 0x12345678},
                 {0x40FFFFFF, position(0, 20), position(90, 50)}, gouraudTriangle(10, 10, 70, 30, 20, 60)})}},
       2},
      {"lines and poly-lines, gouraud and semi-transparent",
       {{concat({kWholeArea, {0x40FF00FF, position(0, 0), position(100, 37)},
                 {0x50FF0000, position(5, 60), 0x0000FF, position(120, 10)}, {0xE1000040},
                 {0x4A00FF80, position(10, 100), position(60, 80), position(110, 140), position(5, 130), 0x55555555}})}},
       2},
      {"triangles past the VRAM's right edge and past the 11-bit left edge",
       {{concat({kWholeArea, {0xE5000000 | 1000}, gouraudTriangle(0, 10, 60, 30, 10, 70),
                 {0xE5000000 | (-1000 & 0x7FF)}, gouraudTriangle(-100, 100, -20, 120, -90, 170)})}},
       2},
      {"copies and uploads that wrap and overlap",
       {{concat({kWholeArea, copy(0, 0, 100, 0, 300, 4), copy(1000, 500, 10, 505, 40, 20),
                 {0xA0000000, 1022 | 510 << 16, size(4, 3), 0x11112222, 0x33334444, 0x55556666, 0x77778888,
                  0x9999AAAA, 0xBBBBCCCC}})}},
       2},
      {"interlaced drawing of every kind",
       {{concat({kWholeArea, {0xE1000000 | kPage15}, gouraudTriangle(0, 0, 100, 30, 20, 90),
                 sprite(0x64, 120, 0, 0, 0, 40, 40), {0x40FFFFFF, position(0, 100), position(200, 130)},
                 copy(0, 0, 300, 0, 64, 64), {0xA0000000, 400 | 10 << 16, size(2, 2), 0x11112222, 0x33334444}})}},
       2,
       {},
       true},
      {"a margin canvas drawn beyond the picture's sides",
       {{concat({area(319, 239), {0xE5000000 | 16}, gouraudTriangle(-20, 10, 100, 50, 0, 120),
                 {0xE1000000 | kPage15}, sprite(0x64, 290, 100, 0, 0, 40, 40)})}},
       2,
       {marginCanvas()}},
      {"a crop canvas: the band magnified, the rest beside it",
       {{concat({area(319, 239), gouraudTriangle(0, 0, 300, 100, 40, 230), {0xE1000000 | kPage8},
                 sprite(0x64, 100, 100, 0, 0, 60, 40), copy(0, 0, 200, 150, 32, 32)})}},
       1,
       {psx::gpu::cropCanvas({0, 0, 320, 240}, 1, 2, 1)}},
      {"a read-back picture sampled by a later frame",
       {readBackSource(), {{0xE100008A, 0x64808080, position(100, 100), texel(0, 0, 480 << 6), size(48, 24)}}},
       1,
       {[] {
         // A canvas with only its rect set, so the read-back case is planned with a canvas present
         // and its quads are counted.
         RecordCanvas canvas;
         canvas.rect = {0, 0, 320, 240};
         return canvas;
       }()}},
  };
}

// Keeps a random command within what the recorder keeps whole: no
// dithering, a draw area inside VRAM's rows, no negative drawing offset,
// and no VRAM transfers (their random sizes leave them open).
bool tame(std::vector<std::uint32_t>& words) {
  // The command is edited in place through this reference. Only its first word is examined or
  // changed.
  std::uint32_t& first = words[0];
  const std::uint32_t byte = first >> 24;
  // Commands 0xA0 to 0xDF are dropped whole. The caller then skips them, so none of their words
  // reach the device.
  if (byte >= 0xA0 && byte <= 0xDF) return false;
  if (byte == 0xE1) first &= ~(1u << 9);
  // Clearing bit 19, the top bit of the ten-bit row field, moves a row above 511 down by 512. For
  // example, row 700 becomes 188.
  if ((byte == 0xE3 || byte == 0xE4) && ((first >> 10) & 0x3FF) > 511) first &= ~(1u << 19);
  // Bits 10 and 21 are the top bits of the offset's two eleven-bit fields; clearing them leaves
  // both offsets non-negative.
  if (byte == 0xE5) first &= ~(1u << 10 | 1u << 21);
  return true;
}

// Random command streams find the combinations no hand-made case thought
// of: negative offsets, wrapping primitives, odd sizes. Each command is a
// record of its own, so that one the recorder cannot keep whole costs only
// itself.
std::vector<RecordCase> randomCases() {
  std::vector<RecordCase> cases;
  // Six seeds, each making one case. The streams are fixed per seed, so a failure reproduces.
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    gp0_stream::Rng rng(seed);
    // The first frame only sets the whole-VRAM draw area, so random commands start from a known
    // area at scale 1.
    RecordCase c{"random stream", {{kWholeArea}}, 1};
    c.interlaced = rng.chance(25);
    if (rng.chance(50)) c.canvases.push_back(marginCanvas());
    for (std::uint32_t i = 0; i < 40; ++i) {
      gp0_stream::Command command;
      gp0_stream::randomCommand(rng, command);
      if (!tame(command.words)) continue;
      // Each kept command becomes its own frame, carrying the GPUREAD count that randomCommand
      // reports for it.
      c.frames.push_back({std::move(command.words), {}, command.reads});
    }
    cases.push_back(std::move(c));
  }
  return cases;
}

TEST(RecordFragmentShaders, DrawRandomStreamsAsTheInterpreterDoes) {
  int seed = 0;
  std::size_t records = 0, complete = 0;
  for (const RecordCase& c : randomCases()) {
    SCOPED_TRACE(fmt::format("stream {} at scale {}", ++seed, c.scale));
    // Records counts every frame offered, including the first set-up frame of each stream.
    records += c.frames.size();
    complete += expectShadersDrawLikeTheInterpreter(c);
  }
  // Half of all random records must stay whole. Otherwise the comparison would cover too little of
  // the random streams to mean much.
  EXPECT_GE(complete, records / 2) << "records the recorder kept whole";
}

TEST(RecordFragmentShaders, DrawWhatTheInterpreterDraws) {
  for (const RecordCase& c : recordCases()) {
    SCOPED_TRACE(fmt::format("{} at scale {}", c.name, c.scale));
    // Every hand-made frame must be kept whole; a smaller count means the recorder left one open.
    EXPECT_EQ(expectShadersDrawLikeTheInterpreter(c), c.frames.size()) << "records the recorder kept whole";
  }
  // Checked once after all cases, since the device is shared and a fault from any case stays
  // latched.
  EXPECT_FALSE(render_test::sharedDevice().faultLatched());
}


// One depth plane and the scale it is drawn at.
struct DepthCase {
  const char* name;
  std::int32_t scale;
  // The depth plane: inverse distance at (x0, y0), its steps per console
  // pixel, and the model's bias.
  float inverse, dx, dy, x0, y0, bias;
};

// The op words hold floats by their exact bit pattern, so the shader reads back the same values
// the expectation uses.
std::uint32_t floatWord(float value) { return std::bit_cast<std::uint32_t>(value); }

// A fill over 8 x 8 console pixels followed by its depth plane: what the
// planner makes of a depth-tested primitive, without the primitive's rules.
RecordRasterPlan depthPlan(const DepthCase& c) {
  // A hand-made plan: one depth-tested fill of halfword 0x1234 and a depth plane op, with no
  // primitive behind them.
  RecordRasterPlan plan;
  plan.scale = c.scale;
  psx::gpu::RecordOp fill{};
  fill[0] = static_cast<std::uint32_t>(psx::gpu::RecordOpKind::kFill) | psx::gpu::kOpDepthTested;
  fill[1] = 0x1234;
  psx::gpu::RecordOp depthPlane{};
  depthPlane[0] = static_cast<std::uint32_t>(psx::gpu::RecordOpKind::kDepthPlane);
  const float words[6] = {c.inverse, c.dx, c.dy, c.x0, c.y0, c.bias};
  // The six floats fill op words 1 to 6 in the order inverse, dx, dy, x0, y0, bias.
  for (std::size_t i = 0; i < 6; ++i) depthPlane[1 + i] = floatWord(words[i]);
  plan.ops = {fill, depthPlane};
  const std::int32_t side = 8 * c.scale;
  // One quad covering 8 x 8 console pixels in plan pixels: 16 x 16 at scale 2.
  plan.quads[0].push_back({{0, 0, side, side}, {0, 0, 0, 0}});
  psx::gpu::RecordBatch batch;
  batch.planes[0] = {0, 1, {0, 0, 8, 8}};
  plan.batches.push_back(batch);
  return plan;
}

double expectedDepth(const DepthCase& c, bool back, std::int32_t x, std::int32_t y) {
  // Pixel centres in console pixels. At scale 2, pixel (3, 0) samples (1.75, 0.25).
  const double ax = (x + 0.5) / c.scale, ay = (y + 0.5) / c.scale;
  const double inverse = c.inverse + c.dx * (ax - c.x0) + c.dy * (ay - c.y0);
  // A non-positive inverse is clamped to a millionth, so -0.5 gives z = 1e6, log2 ≈ 19.9, over 16
  // ≈ 1.25, clamped to 1.
  double z = 1.0 / std::max(inverse, 0.000001);
  if (back) z += c.bias;
  // Distances below 1 give depth 0. A distance of 256 gives 8 / 16 = 0.5. With bias 48 behind a
  // distance of 16, 64 gives 0.375, against 0.25 unbiased.
  return std::clamp(std::log2(std::max(z, 1.0)) / 16.0, 0.0, 1.0);
}

// Depth is a float computed with the host's log2: equal to a millionth of
// the range is as exact as two implementations of it agree.
constexpr double kDepthTolerance = 1e-5;

TEST(RecordDepthFragments, WriteTheLogarithmOfTheInterpolatedDistance) {
  const DepthCase cases[] = {
      {"a distance of 256 everywhere", 1, 1.0f / 256, 0, 0, 0, 0, 0},
      {"nearer than 1 is depth 0", 1, 4, 0, 0, 0, 0, 0},
      {"behind the eye: the farthest depth", 1, -0.5f, 0, 0, 0, 0, 0},
      {"a plane sloping both ways, at pixel centres of scale 2", 2, 0.01f, 0.001f, -0.0005f, 3.5f, 2.25f, 0},
      {"a bias of 48 behind a distance of 16", 2, 1.0f / 16, 0, 0, 0, 0, 48},
      {"a bias on a sloping plane", 2, 0.002f, -0.0001f, 0.0002f, 1, 7, 300},
  };
  // The device is shared across tests and not reset here.
  psx::render::RenderDevice& gpu = render_test::sharedDevice();
  // All-zero VRAM, so any pixel the fill misses keeps colour 0.
  const std::vector<std::uint16_t> vram(static_cast<std::size_t>(psx::gpu::kVramWidth) * psx::gpu::kVramHeight);
  for (const DepthCase& c : cases) {
    const RecordRasterPlan plan = depthPlan(c);
    const plan_interpreter::PlanInterpreter start(vram, c.scale, {});
    // Each plane is drawn by both depth shaders. Only the biased one adds bias before the
    // logarithm, matching expectedDepth's back flag.
    for (const bool back : {false, true}) {
      SCOPED_TRACE(fmt::format("{}{}", c.name, back ? ", biased shader" : ""));
      render_test::RecordPlanRunner runner(
          gpu, start, back ? psx::render::kRecordDepthBackFragment : psx::render::kRecordDepthFragment, true);
      runner.execute(plan);
      const std::vector<float> depth = runner.depth(0);
      const std::vector<std::uint16_t> picture = runner.picture(0);
      const std::int32_t width = start.plane(0).width, side = 8 * c.scale;
      int misses = 0;
      // Scans one extra row and column past the fill. There the depth must stay at 1.0 and the
      // colour at 0, which catches a fill that spills.
      for (std::int32_t y = 0; y <= side; ++y) {
        for (std::int32_t x = 0; x <= side; ++x) {
          const bool inside = x < side && y < side;
          const double want = inside ? expectedDepth(c, back, x, y) : 1.0;
          // Depth and picture are indexed with the interpreter plane's width, so the runner's
          // buffers are expected in that layout.
          const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
          const bool right = std::fabs(depth[i] - want) <= kDepthTolerance && picture[i] == (inside ? 0x1234 : 0);
          // Only the first five misses are reported, but all of them are counted for the final
          // check.
          if (!right && ++misses <= 5) {
            ADD_FAILURE() << fmt::format("({}, {}): depth {} colour {:04X}, expected {}", x, y, depth[i], picture[i], want);
          }
        }
      }
      EXPECT_EQ(misses, 0);
    }
  }
}


// One font texel of the outline atlas: what its index-map pair holds and
// what its field tile says, and the halfword the pixel must end as.
struct GlyphTexel {
  // One test texel: its index-map entry, its distance tile and the halfword it must end as.
  const char* name;
  std::uint8_t fill, outline, slot;
  bool glyph;                // index-map alpha at or above one half
  std::uint8_t distance[4];  // the tile's field: median of RGB, then A
  std::uint16_t expected;
};

// An 8-bit sprite over 8 x 4 texels whose middle 4 x 2 lie in outline font
// 1's glyph area; the rest, and glyph texels without a glyph, keep the
// game's texel (VRAM 0, so CLUT entry 0).
TEST(RecordOutlineGlyphs, ReplaceTheGameTexelsWhereTheAtlasHasAGlyph) {
  // CLUT entries 0 to 7. VRAM is all zero, so every texel outside a glyph reads entry 0, 0x7C1F.
  const std::vector<std::uint16_t> cluts = {0x7C1F, 0, 0, 0x1234, 0, 0x4321, 0x801F, 0x0F0F};
  // Median of the three colour channels decides the inside test: {255, 0, 255} has median 255 and
  // counts as inside, while {255, 0, 0} has median 0 and, with A at 255, lands on the outline.
  // Slot 1 pairs with the first listed colour 0x03E0, kept with entry 6's bit 15 as 0x83E0. Slot 2
  // pairs with a zero colour, so entry 7 is kept.
  const GlyphTexel texels[8] = {
      {"inside the glyph", 3, 5, 0, true, {255, 255, 255, 0}, 0x1234},
      {"on the outline", 3, 5, 0, true, {0, 0, 255, 255}, 0x4321},
      {"outside both: transparent", 3, 5, 0, true, {0, 0, 0, 0}, 0x0000},
      {"no glyph here", 3, 5, 0, false, {255, 255, 255, 255}, 0x7C1F},
      {"a face colour keeps the entry's bit 15", 6, 5, 1, true, {255, 255, 255, 0}, 0x83E0},
      {"a face slot without a colour", 7, 5, 2, true, {255, 255, 255, 0}, 0x0F0F},
      {"two channels of three inside", 3, 5, 0, true, {255, 0, 255, 0}, 0x1234},
      {"one channel of three inside", 3, 5, 0, true, {255, 0, 0, 255}, 0x4321},
  };
  // Field tiles of 8 x 8 pixels, uniform, so filtering sees one value.
  constexpr int kTile = 8;
  // Eight tiles laid side by side in one row, 64 x 8 RGBA bytes; tile t takes columns 8t to 8t +
  // 7.
  std::vector<std::uint8_t> fields(8 * kTile * kTile * 4);
  std::vector<std::uint8_t> indices(8 * 3 * 4);  // 4 texels wide, 2 pairs each; row 0 unused
  for (int t = 0; t < 8; ++t) {
    for (int y = 0; y < kTile; ++y) {
      for (int x = 0; x < kTile; ++x) {
        // Every pixel of tile t gets texel t's four distance bytes.
        std::copy_n(texels[t].distance, 4, &fields[((y * 8 * kTile) + t * kTile + x) * 4]);
      }
    }
    // Texel t takes two neighbouring index pixels in row 1 + t / 4, starting at column 2 * (t %
    // 4). For example, t = 5 uses row 2, columns 2 and 3.
    const int row = 1 + t / 4, column = 2 * (t % 4);
    std::uint8_t* pair = &indices[(row * 8 + column) * 4];
    const std::uint8_t entry[8] = {texels[t].fill, texels[t].outline, texels[t].slot,
                                   static_cast<std::uint8_t>(texels[t].glyph ? 255 : 0),
                                   static_cast<std::uint8_t>(t * kTile + 2), 0, 2, 0};
    std::copy_n(entry, 8, pair);
  }
  psx::render::RenderDevice& gpu = render_test::sharedDevice();
  // Both textures are made from the byte vectors above; they are released at the end of the test.
  SDL_GPUTexture* fieldTexture = gpu.makeFilledTexture({8 * kTile, kTile}, fields);
  SDL_GPUTexture* indexTexture = gpu.makeFilledTexture({8, 3}, indices);

  RecordRasterPlan plan;
  psx::gpu::RecordOp sprite{};
  // A textured rectangle whose depth field holds 1 and which carries the outline flag with font 1,
  // as the test's 8-bit sprite.
  sprite[0] = static_cast<std::uint32_t>(psx::gpu::RecordOpKind::kRectangle) | psx::gpu::kOpTextured |
              1u << psx::gpu::kOpDepthShift | psx::gpu::kOpOutline | 1u << psx::gpu::kOpOutlineFontShift;
  // Window masks of 0xFF leave U and V unchanged.
  sprite[psx::gpu::kOpWindowU] = 0xFF;
  sprite[psx::gpu::kOpWindowV] = 0xFF;
  plan.ops = {sprite};
  plan.cluts = cluts;
  // One quad of 8 x 4 pixels at scale 1, so each pixel samples one texel.
  plan.quads[0].push_back({{0, 0, 8, 4}, {0, 0, 0, 0}});
  psx::gpu::RecordBatch batch;
  batch.planes[0] = {0, 1, {0, 0, 8, 4}};
  plan.batches.push_back(batch);

  // The outline bundles the two textures, 4, and a colour list whose first entry is 0x03E0.
  render_test::RecordOutline outline{fieldTexture, indexTexture, 4, {0x03E0, 0, 0, 0}};
  outline.fontPlaces[4] = 2;  // font 1: glyph area from texel (2, 1), index rows from 1
  outline.fontPlaces[5] = 1;
  outline.fontPlaces[6] = 1;
  outline.fontSizes[4] = 4;
  outline.fontSizes[5] = 2;
  const std::vector<std::uint16_t> vram(static_cast<std::size_t>(psx::gpu::kVramWidth) * psx::gpu::kVramHeight);
  const plan_interpreter::PlanInterpreter start(vram, 1, {});
  // The plain fragment shader without depth; the outline is attached before the plan is executed.
  render_test::RecordPlanRunner runner(gpu, start, psx::render::kRecordFragment, false);
  runner.setOutline(outline);
  runner.execute(plan);
  const std::vector<std::uint16_t> picture = runner.picture(0);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 8; ++x) {
      // Texels (2, 1) to (5, 2) lie in the glyph area and map back to texels[(y - 1) * 4 + (x -
      // 2)]. Pixel (3, 2) gives index 5 and expects 0x0F0F.
      const bool inArea = x >= 2 && x < 6 && y >= 1 && y < 3;
      const GlyphTexel* t = inArea ? &texels[(y - 1) * 4 + (x - 2)] : nullptr;
      SCOPED_TRACE(fmt::format("texel ({}, {}): {}", x, y, t ? t->name : "outside the glyph area"));
      // The picture is read with the VRAM width as its row length, as at scale 1 it has VRAM's
      // layout.
      EXPECT_EQ(picture[static_cast<std::size_t>(y) * psx::gpu::kVramWidth + static_cast<std::size_t>(x)],
                t ? t->expected : 0x7C1F);
    }
  }
  gpu.release(fieldTexture);
  gpu.release(indexTexture);
}

}  // namespace
