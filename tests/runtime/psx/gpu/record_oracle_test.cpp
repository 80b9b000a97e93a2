// The record planner against the console GPU core: the same GP0 words go to
// a GPU device, whose core draws them and whose recorder seals them as a
// frame record; the record is planned at scale 1 and the plan drawn by the
// CPU interpreter of the record shaders. Both must leave the same VRAM.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "devices/gpu/gpu.h"
#include "devices/gpu/gpu_state.h"
#include "runtime/psx/gpu/gpu_device.h"
#include "runtime/psx/gpu/record_planner.h"
#include "runtime/psx/gpu/vram_size.h"
#include "runtime/psx/present/depth_test.h"
#include "runtime/psx/present/frame_record.h"
#include "tests/devices/gpu/gp0_stream.h"
#include "tests/runtime/psx/gpu/plan_interpreter.h"
#include "tests/runtime/psx/gpu/record_streams.h"
#include "tests/runtime/psx/present/gp0_words.h"

namespace {

using gp0_words::concat;
using gp0_words::copy;
using gp0_words::fill;
using gp0_words::position;
using gp0_words::size;
using gp0_words::texel;
using gp0_words::Words;
using psx::gpu::kVramHeight;
using psx::gpu::kVramWidth;
using psx::gpu::RecordCanvas;
using psx::gpu::RecordRasterPlan;
using psx::present::FrameRecord;
using record_streams::kWholeArea;
using record_streams::paintVram;
using record_streams::primitiveWords;
using record_streams::sprite;
using record_streams::StreamRun;
using record_streams::TamedSender;

std::string describe(const psx::present::RecordEntry& entry) {
  if (const auto* p = std::get_if<psx::present::DrawPrimitive>(&entry)) {
    std::string text = fmt::format("primitive kind {} opcode 0x{:02X} vertices", static_cast<int>(p->kind), p->opcode);
    for (std::int32_t i = 0; i < p->vertexCount; ++i) {
      text += fmt::format(" ({},{} uv {},{})", p->vertices[i].x, p->vertices[i].y, p->vertices[i].u, p->vertices[i].v);
    }
    return text + fmt::format(" size {}x{}", p->width, p->height);
  }
  if (std::holds_alternative<psx::present::VramFill>(entry)) return "fill";
  if (std::holds_alternative<psx::present::VramCopy>(entry)) return "copy";
  if (std::holds_alternative<psx::present::VramUpload>(entry)) return "upload";
  return "read-back";
}

// One GPU device and, beside it, the planner and the interpreter that
// redraw its records.
class Oracle {
 public:
  explicit Oracle(std::vector<RecordCanvas> canvases = {}) : canvases_(std::move(canvases)) {}

  // From here on both sides start from the device's VRAM.
  void begin() {
    device.sealRecord(record_);
    const std::span<const std::uint16_t> vram = device.vram();
    drawn_.emplace(vram, 1, canvases_);
  }
  void send(const Words& words) {
    for (const std::uint32_t word : words) device.gp0(word, {});
  }
  // Seals what was sent since the last frame, lets the caller add entries
  // a title would, plans the record and draws the plan.
  const RecordRasterPlan& frame(const std::function<void(FrameRecord&)>& amend = {},
                                const psx::present::DepthTest* depthTest = nullptr) {
    device.sealRecord(record_);
    if (amend) amend(record_);
    const RecordRasterPlan& plan = planner_.plan(record_, 1, canvases_, carried_, true, depthTest);
    plan_ = &plan;
    carried_ = plan.readBack;
    drawn_->execute(plan);
    return plan;
  }
  const FrameRecord& record() const { return record_; }

  // The VRAM plane's quads over a pixel: batch, quad, operation word 0.
  std::string coveringQuads(std::int32_t x, std::int32_t y) const {
    if (!plan_) return {};
    std::string text;
    for (std::size_t b = 0; b < plan_->batches.size(); ++b) {
      const auto& range = plan_->batches[b].planes[0];
      for (std::uint32_t q = range.begin; q < range.end; ++q) {
        const psx::gpu::RecordQuad& quad = plan_->quads[0][q];
        if (x < quad.rect.left || x >= quad.rect.right || y < quad.rect.top || y >= quad.rect.bottom) continue;
        text += fmt::format("\n   batch {} quad {} op {} word0 {:08X} info1 {}", b, q, quad.info[0],
                            plan_->ops[quad.info[0]][0], quad.info[1]);
      }
    }
    return text;
  }
  const plan_interpreter::PlanInterpreter& drawn() const { return *drawn_; }

  // The device's VRAM against the redrawn VRAM, and every margin canvas's
  // picture against the VRAM under it.
  testing::AssertionResult same(bool canvasesToo = true) {
    const std::span<const std::uint16_t> expected = device.vram();
    const std::vector<std::uint16_t> actual = drawn_->vram();
    std::size_t differences = 0;
    std::string first;
    std::int32_t firstX = -1, firstY = -1;
    for (std::int32_t y = 0; y < kVramHeight; ++y) {
      for (std::int32_t x = 0; x < kVramWidth; ++x) {
        const std::size_t i = static_cast<std::size_t>(y) * kVramWidth + static_cast<std::size_t>(x);
        if (expected[i] == actual[i]) continue;
        if (differences++ == 0) {
          first = fmt::format("({}, {}): core {:04X} plan {:04X}", x, y, expected[i], actual[i]);
          firstX = x;
          firstY = y;
        }
      }
    }
    for (std::size_t p = 1; canvasesToo && p < drawn_->planes(); ++p) {
      const plan_interpreter::Picture& canvas = drawn_->plane(p);
      if (canvas.crop || canvas.canvas.margin != 0) continue;
      for (std::int32_t y = 0; y < canvas.height; ++y) {
        for (std::int32_t x = 0; x < canvas.width; ++x) {
          const std::size_t i =
              static_cast<std::size_t>(canvas.originY + y) * kVramWidth + static_cast<std::size_t>(canvas.originX + x);
          if (canvas.at(x, y) == expected[i]) continue;
          if (differences++ == 0) {
            first = fmt::format("canvas {} ({}, {}): core {:04X} canvas {:04X}", p, canvas.originX + x,
                                canvas.originY + y, expected[i], canvas.at(x, y));
          }
        }
      }
    }
    if (differences == 0) return testing::AssertionSuccess();
    return testing::AssertionFailure() << differences << " pixels differ, first at " << first
                                       << coveringQuads(firstX, firstY);
  }

  psx::gpu::GpuDevice device;

 private:
  std::vector<RecordCanvas> canvases_;
  psx::gpu::RecordPlanner planner_;
  FrameRecord record_;
  std::optional<plan_interpreter::PlanInterpreter> drawn_;
  std::optional<psx::gpu::RecordReadBack> carried_;
  const RecordRasterPlan* plan_ = nullptr;
};

struct StreamResult {
  bool complete = false;
  testing::AssertionResult same = testing::AssertionSuccess();
};

// With localise, every word that leaves the core between commands ends a
// record, so that a difference names the entry that made it.
StreamResult runStream(const StreamRun& run, std::uint64_t seed, bool localise) {
  std::vector<RecordCanvas> canvases;
  if (run.canvas) canvases.push_back(*run.canvas);
  Oracle oracle(canvases);
  paintVram(oracle.device, seed);
  if (run.interlaced) oracle.device.gp1(0x08000024, 0);
  oracle.begin();
  StreamResult result;
  TamedSender sender(oracle.device);
  for (const std::uint32_t word : kWholeArea) sender.send(word);
  const auto check = [&](std::size_t command) {
    oracle.frame();
    if (!oracle.record().complete()) return false;
    result.same = oracle.same(!record_streams::wrapsLines(oracle.record()));
    if (!result.same) {
      result.same << "\n in command " << command << ", in the record of";
      for (const auto& entry : oracle.record().entries()) result.same << "\n  " << describe(entry);
    }
    return static_cast<bool>(result.same);
  };
  for (std::size_t i = 0; i < run.commands.size(); ++i) {
    for (const std::uint32_t word : run.commands[i].words) {
      sender.send(word);
      if (localise && sender.between() && !check(i)) return result;
    }
    sender.settle();
    if (localise && !check(i)) return result;
  }
  result.complete = localise || check(run.commands.size());
  return result;
}

// Longer runs: ZOLTE_RECORD_ORACLE_STREAMS and ZOLTE_RECORD_ORACLE_SEED.
TEST(RecordOracle, RandomStreamsDrawWhatTheCoreDraws) {
  const std::uint64_t streams = record_streams::environmentNumber("ZOLTE_RECORD_ORACLE_STREAMS", 40);
  const std::uint64_t firstSeed = record_streams::environmentNumber("ZOLTE_RECORD_ORACLE_SEED", 1);
  std::uint64_t complete = 0;
  for (std::uint64_t seed = firstSeed; seed < firstSeed + streams; ++seed) {
    const StreamRun run = record_streams::randomStream(seed);
    const StreamResult result = runStream(run, seed, false);
    complete += result.complete;
    if (!result.same) {
      const StreamResult localised = runStream(run, seed, true);
      ADD_FAILURE() << "stream " << seed << ": " << result.same.message()
                    << "\n one record per command: " << localised.same.message();
    }
  }
  EXPECT_GT(complete, streams * 3 / 4) << "streams the recorder kept whole";
}

// Every drawing command byte under every blend, texture depth and mask
// setting, twice over so that each also lands on what others drew, with
// sprites flipped now and then and a texture window for some.
TEST(RecordOracle, EveryPrimitiveKindAndModeDrawsWhatTheCoreDraws) {
  gp0_stream::Rng rng(99);
  for (std::uint32_t blend = 0; blend < 4; ++blend) {
    for (std::uint32_t depth = 0; depth < 3; ++depth) {
      for (std::uint32_t mask = 0; mask < 4; ++mask) {
        SCOPED_TRACE(fmt::format("blend {} depth {} mask {}", blend, depth, mask));
        Oracle oracle;
        paintVram(oracle.device, blend * 16 + depth * 4 + mask);
        oracle.begin();
        const std::uint32_t page = 8 | 0x10 | blend << 5 | depth << 7;  // (512, 256)
        const std::uint32_t flips = rng.below(4) << 12;
        const std::uint32_t window = rng.chance(30) ? rng.next() & 0xFFFFF : 0;
        oracle.send(kWholeArea);
        oracle.send({0xE1000000 | flips | page, 0xE2000000 | window, 0xE6000000 | mask, 0xE5000000 | 40 | 30 << 11});
        for (int round = 0; round < 2; ++round) {
          for (std::uint32_t command = 0x20; command < 0x80; ++command) {
            const auto at = static_cast<std::int32_t>(command - 0x20);
            oracle.send(primitiveWords(command, rng, (at % 12) * 40, (at / 12) * 40, page, 480 << 6 | rng.below(64)));
          }
        }
        oracle.frame();
        ASSERT_TRUE(oracle.record().complete());
        EXPECT_TRUE(oracle.same());
      }
    }
  }
}

TEST(RecordOracle, HandMadeScenesDrawWhatTheCoreDraws) {
  for (const record_streams::Scene& scene : record_streams::handScenes()) {
    SCOPED_TRACE(scene.name);
    Oracle oracle;
    paintVram(oracle.device, 7);
    if (scene.interlaced) oracle.device.gp1(0x08000024, 0);
    oracle.begin();
    const RecordRasterPlan* plan = nullptr;
    for (const Words& frame : scene.frames) {
      oracle.send(frame);
      plan = &oracle.frame();
      ASSERT_TRUE(oracle.record().complete());
      EXPECT_TRUE(oracle.same());
    }
    if (scene.batches != 0) {
      EXPECT_EQ(plan->batches.size(), scene.batches);
    }
  }
}

// Marked triangles are depth tested on the host; the depth planes that
// follow their operations change nothing the console draws.
TEST(RecordOracle, DepthTestedTrianglesStillDrawInOrder) {
  psx::present::DepthTest marks;
  marks.marks = {{0x8001, 0, 1.0f, 0}, {0x8002, 1, 0.0f, 0}, {0x8003, 2, 0.0f, 0}};
  Oracle oracle;
  paintVram(oracle.device, 3);
  oracle.begin();
  gp0_stream::Rng rng(5);
  oracle.send(kWholeArea);
  for (int i = 0; i < 60; ++i) {
    oracle.send(primitiveWords(0x38, rng, static_cast<std::int32_t>(rng.below(200)), 40, 0, 0));
  }
  const RecordRasterPlan& plan = oracle.frame(
      [](FrameRecord& record) {
        std::vector<psx::present::RecordEntry> entries(record.entries().begin(), record.entries().end());
        std::uint32_t n = 0;
        for (psx::present::RecordEntry& entry : entries) {
          auto& p = std::get<psx::present::DrawPrimitive>(entry);
          p.placingSite = 0x8001 + n % 3;
          for (auto& v : p.vertices) {
            v.depth = 10.0f + static_cast<float>(n);
            v.tag = 1 + n % 5;
          }
          ++n;
        }
        record.replaceEntries(entries);
      },
      &marks);
  const auto tested = std::count_if(plan.ops.begin(), plan.ops.end(), [](const psx::gpu::RecordOp& op) {
    return (op[0] & psx::gpu::kOpDepthTested) != 0;
  });
  EXPECT_GT(tested, 100);
  EXPECT_TRUE(oracle.same());
}

// A title asks for what it drew to be read back as an 8-bit texture, and
// fills the texture with the CLUT indices the weights give (here red). The
// next frame's sprite samples the capture instead, as the same texels.
TEST(RecordOracle, ReadBacksServeLaterFramesAsTheTextureWouldHave) {
  RecordCanvas canvas;
  canvas.rect = {0, 0, 320, 240};
  Oracle oracle({canvas});
  paintVram(oracle.device, 11);
  oracle.begin();
  oracle.send(concat({{0xE3000000, 0xE4000000 | 319 | 239 << 10, 0xE5000000},
                      {0x38000000, position(0, 0), 0x0000F8, position(64, 0), 0x000080, position(0, 32), 0x0000F8,
                       position(64, 32)}}));
  // The drawn reds as 8-bit indices into the texture at (640, 0).
  const std::span<const std::uint16_t> vram = oracle.device.vram();
  std::vector<std::uint16_t> indices;
  for (std::int32_t y = 0; y < 32; ++y) {
    for (std::int32_t x = 0; x < 64; x += 2) {
      indices.push_back(static_cast<std::uint16_t>(
          (vram[static_cast<std::size_t>(y) * kVramWidth + static_cast<std::size_t>(x)] & 31) |
          (vram[static_cast<std::size_t>(y) * kVramWidth + static_cast<std::size_t>(x) + 1] & 31) << 8));
    }
  }
  oracle.device.loadImage({640, 0, 32, 32}, indices, 0);
  const psx::present::ReadBackTexture texture{.sourceWidth = 64,
                                              .sourceHeight = 32,
                                              .targetX = 640,
                                              .targetWidth = 32,
                                              .targetHeight = 32,
                                              .textureMode = 1,
                                              .conversion = {1, 0, 0, 0}};
  const RecordRasterPlan& first = oracle.frame([&texture](FrameRecord& record) { record.append(texture); });
  ASSERT_TRUE(first.readBack);
  EXPECT_TRUE(oracle.same());

  // 8-bit page at x 640, sprite at (100, 100) sampling (0, 0) to (48, 24).
  oracle.send({0xE100008A, 0x64808080, position(100, 100), texel(0, 0, 480 << 6), size(48, 24)});
  const RecordRasterPlan& second = oracle.frame();
  ASSERT_EQ(second.ops.size(), 1u);
  EXPECT_NE(second.ops[0][0] & psx::gpu::kOpReadBack, 0u);
  EXPECT_TRUE(oracle.same());
}

// GP0(A0h) with w x h pixels, each from its place and a salt.
Words upload(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, std::uint32_t salt) {
  Words words{0xA0000000, x | y << 16, size(w, h)};
  for (std::uint32_t k = 0; k < (w * h + 1) / 2; ++k) {
    words.push_back(((salt * 131 + k * 2) & 0x7FFF) | ((salt * 131 + k * 2 + 1) & 0x7FFF) << 16);
  }
  return words;
}

// Uploads that follow one another: a picture sent in tiles, with the mask
// bit set for some; pixels one at a time along rows; pieces over pieces;
// pieces across VRAM's right edge and bottom; and an upload that tests the
// mask between runs.
Words uploadRuns() {
  Words words{0xE6000000};
  std::uint32_t salt = 1;
  for (std::uint32_t x = 16; x < 80; x += 8) {
    words.push_back(0xE6000000 | (x == 40 ? 1 : 0));
    for (std::uint32_t y = 16; y < 64; y += 8) words = concat({words, upload(x, y, 8, 8, salt++)});
  }
  words.push_back(0xE6000000);
  for (std::uint32_t i = 0; i < 300; ++i) words = concat({words, upload(600 + i % 100, 10 + i / 100, 1, 1, salt++)});
  for (const auto& [x, y, w, h] :
       {std::array<std::uint32_t, 4>{100, 100, 32, 32}, {104, 104, 8, 8}, {110, 96, 4, 40}, {100, 100, 16, 16}}) {
    words = concat({words, upload(x, y, w, h, salt++)});
  }
  for (std::uint32_t y = 0; y < 24; y += 4) words = concat({words, upload(1016, (506 + y) % 512, 16, 4, salt++)});
  words.push_back(0xE6000002);
  words = concat({words, upload(36, 20, 16, 16, salt++)});
  words.push_back(0xE6000000);
  return words;
}

// Runs of uploads go to the host as few upload operations of the pixels
// they leave, and leave what the core leaves, on VRAM and on a canvas.
TEST(RecordOracle, UploadRunsDrawWhatTheCoreDrawsInFewOperations) {
  RecordCanvas canvas;
  canvas.rect = {0, 0, 320, 240};
  Oracle oracle({canvas});
  paintVram(oracle.device, 5);
  oracle.begin();
  oracle.send(uploadRuns());
  const RecordRasterPlan& plan = oracle.frame();
  ASSERT_TRUE(oracle.record().complete());
  EXPECT_TRUE(oracle.same());
  // One run: the tiles, the pixels, three rectangles for the pieces over
  // pieces (one reaches above and below the others), two each above and
  // below for the pieces across the edges; then the masked upload alone.
  EXPECT_EQ(plan.ops.size(), 10u) << oracle.record().entries().size() << " entries";
}

// At a higher scale, with a margin canvas and a crop canvas, a gathered run
// leaves every plane as its uploads one by one do.
TEST(RecordPlanScale, GatheredUploadsDrawWhatSeparateUploadsDraw) {
  psx::gpu::GpuDevice device;
  paintVram(device, 23);
  FrameRecord record;
  device.sealRecord(record);
  const std::vector<std::uint16_t> start(device.vram().begin(), device.vram().end());
  for (const std::uint32_t word : concat({kWholeArea, uploadRuns(), sprite(0x64, 20, 20, 0, 0, 40, 40)})) {
    device.gp0(word, {});
  }
  device.sealRecord(record);
  ASSERT_TRUE(record.complete());
  // An empty fill between every two entries keeps the uploads apart.
  FrameRecord separate;
  separate.assignPools(record);
  std::vector<psx::present::RecordEntry> entries;
  for (const psx::present::RecordEntry& entry : record.entries()) {
    entries.push_back(entry);
    entries.push_back(psx::present::VramFill{});
  }
  separate.replaceEntries(entries);

  RecordCanvas margin;
  margin.rect = {0, 0, 320, 240};
  margin.margin = margin.left = margin.right = 16;
  const std::vector<RecordCanvas> canvases = {margin, psx::gpu::cropCanvas({0, 0, 320, 240}, 2, 3, 2)};
  psx::gpu::RecordPlanner planner;
  plan_interpreter::PlanInterpreter gathered(start, 2, canvases);
  const RecordRasterPlan& gatheredPlan = planner.plan(record, 2, canvases, std::nullopt, false, nullptr);
  const std::size_t gatheredOps = gatheredPlan.ops.size();
  gathered.execute(gatheredPlan);
  plan_interpreter::PlanInterpreter apart(start, 2, canvases);
  const RecordRasterPlan& apartPlan = planner.plan(separate, 2, canvases, std::nullopt, false, nullptr);
  EXPECT_LT(gatheredOps * 10, apartPlan.ops.size());
  apart.execute(apartPlan);
  ASSERT_EQ(gathered.planes(), 3u);
  for (std::size_t p = 0; p < gathered.planes(); ++p) {
    SCOPED_TRACE(fmt::format("plane {}", p));
    EXPECT_TRUE(gathered.plane(p).target == apart.plane(p).target);
  }
}

// Content on whole console pixels comes out at scale 3 as the scale-1
// picture enlarged, every console pixel a 3 x 3 block.
TEST(RecordPlanScale, WholePixelContentIsTheNativePictureEnlarged) {
  psx::gpu::GpuDevice device;
  paintVram(device, 21);
  FrameRecord record;
  device.sealRecord(record);
  const std::vector<std::uint16_t> start(device.vram().begin(), device.vram().end());
  for (const Words& words :
       {kWholeArea, fill(0x336699, 16, 16, 64, 64), Words{0xE1000000 | 8 | 0x10 | 2 << 7, 0xE6000001},
        sprite(0x64, 40, 40, 10, 20, 50, 30), sprite(0x66, 60, 50, 0, 0, 30, 30),
        Words{0x28FF8800, position(100, 100), position(160, 100), position(100, 140), position(160, 140)},
        Words{0x2C808080, position(200, 10), texel(0, 0, 480 << 6), position(240, 10), texel(40, 0, 8 | 0x10 | 2 << 7),
              position(200, 50), texel(0, 40, 0), position(240, 50), texel(40, 40, 0)},
        Words{0x4000FFFF, position(0, 200), position(300, 260)}, copy(16, 16, 300, 300, 80, 40),
        Words{0xA0000000, 500 | 500 << 16, size(2, 2), 0x7FFF0000, 0x12341234}}) {
    for (const std::uint32_t word : words) device.gp0(word, {});
  }
  device.sealRecord(record);
  ASSERT_TRUE(record.complete());

  psx::gpu::RecordPlanner planner;
  plan_interpreter::PlanInterpreter native(start, 1, {});
  native.execute(planner.plan(record, 1, {}, std::nullopt, false, nullptr));
  plan_interpreter::PlanInterpreter enlarged(start, 3, {});
  enlarged.execute(planner.plan(record, 3, {}, std::nullopt, false, nullptr));
  EXPECT_EQ(native.vram(), std::vector<std::uint16_t>(device.vram().begin(), device.vram().end()));
  const plan_interpreter::Picture& picture = enlarged.plane(0);
  std::size_t differences = 0;
  for (std::int32_t y = 0; y < picture.height; ++y) {
    for (std::int32_t x = 0; x < picture.width; ++x) {
      differences += picture.at(x, y) != native.plane(0).at(x / 3, y / 3);
    }
  }
  EXPECT_EQ(differences, 0u);
}

}  // namespace
