// The record planner against the console GPU core: the same GP0 words go to
// a GPU device, whose core draws them and whose recorder seals them as a
// frame record; the record is planned at scale 1 and the plan drawn by the
// CPU interpreter of the record shaders. Both must leave the same VRAM.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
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
#include "tests/runtime/psx/present/gp0_words.h"

namespace {

using gp0_words::position;
using gp0_words::texel;
using psx::gpu::kVramHeight;
using psx::gpu::kVramWidth;
using psx::gpu::RecordCanvas;
using psx::gpu::RecordRasterPlan;
using psx::present::FrameRecord;
using Words = std::vector<std::uint32_t>;

const Words kWholeArea = {0xE3000000, 0xE4000000 | 1023 | 511 << 10, 0xE5000000};

std::uint32_t size(std::uint32_t w, std::uint32_t h) { return w | h << 16; }

// VRAM the way tests want it: texels of every kind, some transparent (0),
// some with bit 15.
void paintVram(psx::gpu::GpuDevice& device, std::uint64_t seed) {
  device.bind();
  gp0_stream::Rng rng(seed);
  std::uint16_t* vram = GPU_get_vram();
  for (std::size_t i = 0; i < static_cast<std::size_t>(kVramWidth) * kVramHeight; ++i) {
    const std::uint32_t r = rng.next();
    vram[i] = (r & 7) == 0 ? 0 : static_cast<std::uint16_t>(r >> 8);
  }
}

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
          const std::size_t i = static_cast<std::size_t>(canvas.originY + y) * kVramWidth +
                                static_cast<std::size_t>(canvas.originX + x);
          if (canvas.at(x, y) == expected[i]) continue;
          if (differences++ == 0) {
            first = fmt::format("canvas {} ({}, {}): core {:04X} canvas {:04X}", p, canvas.originX + x,
                                canvas.originY + y, expected[i], canvas.at(x, y));
          }
        }
      }
    }
    if (differences == 0) return testing::AssertionSuccess();
    return testing::AssertionFailure() << differences << " pixels differ, first at " << first << coveringQuads(firstX, firstY);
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

// Sends generated words the way the host redraw promises to match them:
// every command that starts is kept from dithering, its draw area inside
// VRAM and its drawing offset positive, transfers are kept small enough to finish, and reads from VRAM are
// read out before the next word, as a game would.
class TamedSender {
 public:
  explicit TamedSender(psx::gpu::GpuDevice& device) : device_(device) {}

  void send(std::uint32_t word) {
    GPU_State& gpu = core();
    if (gpu.InCmd == 0 && gpu.BlitterFIFO.in_count == 0) {
      const std::uint32_t byte = word >> 24;
      if (byte == 0xE1) word &= ~(1u << 9);
      // The redraw keeps a draw area inside VRAM's 512 rows; the core wraps
      // rows 512 and below onto the top.
      if ((byte == 0xE3 || byte == 0xE4) && ((word >> 10) & 0x3FF) > 511) word &= ~(1u << 19);
      // No negative drawing offset: the recorder cannot tell which texels a
      // primitive wrapped past VRAM's left or top edge at 11 bits draws.
      if (byte == 0xE5) word &= ~(1u << 10 | 1u << 21);
      toSize_ = byte >= 0xA0 && byte <= 0xDF ? 2 : 0;
    } else if (toSize_ != 0 && --toSize_ == 0) {
      word = size(1 + (word & 31), 1 + ((word >> 16) & 31));
    }
    device_.gp0(word, {});
    while (core().InCmd == 8) device_.read();
  }
  // Whether the core is between commands (a poly-line's vertices count).
  bool between() {
    const GPU_State& gpu = core();
    return (gpu.InCmd == 0 || gpu.InCmd == 1) && gpu.BlitterFIFO.in_count == 0;
  }
  // Ends whatever transfer, poly-line or quad the last words left open.
  void settle() {
    for (GPU_State* gpu = &core(); gpu->InCmd != 0; gpu = &core()) send(gpu->InCmd == 1 ? 0x55555555 : 0);
  }

 private:
  GPU_State& core() {
    device_.bind();
    return *GPU_CurState();
  }

  psx::gpu::GpuDevice& device_;
  int toSize_ = 0;
};

struct StreamRun {
  std::vector<gp0_stream::Command> commands;
  bool interlaced = false;
  std::optional<RecordCanvas> canvas;
};

StreamRun randomStream(std::uint64_t seed) {
  gp0_stream::Rng rng(seed);
  StreamRun run;
  run.interlaced = rng.chance(25);
  if (rng.chance(50)) {
    RecordCanvas canvas;
    const std::int32_t x = static_cast<std::int32_t>(rng.below(800)), y = static_cast<std::int32_t>(rng.below(300));
    canvas.rect = {x, y, x + 16 + static_cast<std::int32_t>(rng.below(200)), y + 16 + static_cast<std::int32_t>(rng.below(200))};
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

// A line the console draws left of the VRAM (x below -1024) appears at its
// right; a wide canvas keeps it out of the picture on purpose.
bool wrapsLines(const FrameRecord& record) {
  for (const psx::present::RecordEntry& entry : record.entries()) {
    const auto* p = std::get_if<psx::present::DrawPrimitive>(&entry);
    if (p && p->kind == psx::present::PrimitiveKind::kLine && std::min(p->vertices[0].x, p->vertices[1].x) < -1024) {
      return true;
    }
  }
  return false;
}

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
    result.same = oracle.same(!wrapsLines(oracle.record()));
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

std::uint64_t environmentNumber(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text ? std::strtoull(text, nullptr, 10) : fallback;
}

// Longer runs: ZOLTE_RECORD_ORACLE_STREAMS and ZOLTE_RECORD_ORACLE_SEED.
TEST(RecordOracle, RandomStreamsDrawWhatTheCoreDraws) {
  const std::uint64_t streams = environmentNumber("ZOLTE_RECORD_ORACLE_STREAMS", 60);
  const std::uint64_t firstSeed = environmentNumber("ZOLTE_RECORD_ORACLE_SEED", 1);
  std::uint64_t complete = 0;
  for (std::uint64_t seed = firstSeed; seed < firstSeed + streams; ++seed) {
    const StreamRun run = randomStream(seed);
    const StreamResult result = runStream(run, seed, false);
    complete += result.complete;
    if (!result.same) {
      const StreamResult localised = runStream(run, seed, true);
      ADD_FAILURE() << "stream " << seed << ": " << result.same.message() << "\n one record per command: "
                    << localised.same.message();
    }
  }
  EXPECT_GT(complete, streams * 3 / 4) << "streams the recorder kept whole";
}

}  // namespace
