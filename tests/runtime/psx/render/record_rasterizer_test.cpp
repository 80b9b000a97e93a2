// The record rasterizer on a real GPU against the console GPU core: the
// same GP0 words go to a GPU device, whose core draws them and whose
// recorder seals them as frame records; the rasterizer redraws the records
// and, at scale 1, must leave the VRAM the core drew, pixel for pixel, or
// within the dither step where the core dithered.

#include "runtime/psx/render/record_rasterizer.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <SDL3/SDL_gpu.h>

#include "devices/gpu/gpu.h"
#include "quorin/log.h"
#include "quorin/user_data.h"
#include "runtime/psx/gpu/gpu_device.h"
#include "runtime/psx/gpu/vram_size.h"
#include "runtime/psx/present/depth_test.h"
#include "runtime/psx/present/frame_record.h"
#include "runtime/psx/present/outline_atlas.h"
#include "runtime/psx/render/record_check.h"
#include "runtime/psx/render/render_device.h"
#include "tests/runtime/psx/gpu/record_streams.h"
#include "tests/runtime/psx/render/gpu_environment.h"
#include "tests/runtime/psx/render/render_log.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using psx::gpu::kVramHeight;
using psx::gpu::kVramWidth;
using psx::present::FrameRecord;
using psx::render::RecordPicture;
using psx::render::RecordRasterizer;
using psx::render::RecordView;
using gp0_words::concat;
using record_streams::Words;

constexpr std::size_t kVramHalfwords = static_cast<std::size_t>(kVramWidth) * kVramHeight;
const RecordView kWholeView{{0, 0, kVramWidth, kVramHeight}};

std::vector<std::uint16_t> downloadPicture(RecordRasterizer& rasterizer, const RecordPicture& picture) {
  const std::int32_t s = std::max(picture.scale, 1);
  std::vector<std::uint16_t> out(static_cast<std::size_t>(picture.rect.right - picture.rect.left) * s *
                                 static_cast<std::size_t>(picture.rect.bottom - picture.rect.top) * s);
  const psx::render::MappedTransfer mapped = rasterizer.download(picture);
  if (!mapped.data()) return {};
  std::memcpy(out.data(), mapped.data(), out.size() * sizeof(std::uint16_t));
  return out;
}

// The whole image, one halfword per pixel at the image's scale.
std::vector<std::uint16_t> downloadImage(RecordRasterizer& rasterizer) {
  const RecordRasterizer::Plane& image = rasterizer.image();
  return downloadPicture(rasterizer, {image.target, {0, 0, image.width, image.height}, 0, image.width, image.scale});
}

testing::AssertionResult sameVram(std::span<const std::uint16_t> expected, std::span<const std::uint16_t> actual) {
  if (actual.size() != expected.size()) {
    return testing::AssertionFailure() << "read back " << actual.size() << " halfwords";
  }
  std::size_t differences = 0;
  std::string first;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (expected[i] == actual[i]) continue;
    if (differences++ == 0) {
      first = fmt::format("({}, {}): core {:04X} host {:04X}", i % kVramWidth, i / kVramWidth, expected[i], actual[i]);
    }
  }
  if (differences == 0) return testing::AssertionSuccess();
  return testing::AssertionFailure() << differences << " pixels differ, first at " << first;
}

// A GPU device and, beside it, a rasterizer that shows each record the
// device seals.
class Machine {
 public:
  // With a shared rasterizer, one machine after another is shown on it:
  // making the rasterizer's pipelines costs more than most scenes.
  explicit Machine(std::int32_t scale = 1, RecordRasterizer* shared = nullptr)
      : owned_(shared ? nullptr : std::make_unique<RecordRasterizer>(render_test::sharedDevice())),
        rasterizer(shared ? *shared : *owned_),
        scale_(scale) {}

  // Both sides start from the device's VRAM: the first show uploads it.
  void begin() { frame(); }
  void send(const Words& words) {
    for (const std::uint32_t word : words) device.gp0(word, {});
  }
  // Seals what was sent since the last frame and shows it.
  void frame() {
    device.sealRecord(record_);
    show(record_);
  }
  void show(const FrameRecord& record, bool unsealedWork = false,
            const psx::present::DepthTest* depthTest = nullptr) {
    psx::render::RenderDevice& gpu = render_test::sharedDevice();
    SDL_GPUCommandBuffer* commands = gpu.acquire();
    rasterizer.show(commands, record, nullptr, false, unsealedWork, device.vram(), scale_, view, depthTest);
    ASSERT_TRUE(gpu.submit(commands, "test record"));
  }
  void setScale(std::int32_t scale) { scale_ = scale; }
  testing::AssertionResult same() { return sameVram(device.vram(), downloadImage(rasterizer)); }
  const FrameRecord& record() const { return record_; }
  FrameRecord& record() { return record_; }

  psx::gpu::GpuDevice device;
  RecordView view = kWholeView;

 private:
  std::unique_ptr<RecordRasterizer> owned_;

 public:
  RecordRasterizer& rasterizer;

 private:
  std::int32_t scale_;
  FrameRecord record_;
};

TEST(RecordRasterizerGpu, HandMadeScenesDrawWhatTheCoreDraws) {
  RecordRasterizer rasterizer{render_test::sharedDevice()};
  for (const record_streams::Scene& scene : record_streams::handScenes()) {
    SCOPED_TRACE(scene.name);
    Machine machine(1, &rasterizer);
    record_streams::paintVram(machine.device, 7);
    if (scene.interlaced) machine.device.gp1(0x08000024, 0);
    rasterizer.restore({}, {});
    const std::uint64_t advances = rasterizer.advances(), applies = rasterizer.incrementalApplies();
    machine.begin();
    for (const Words& frame : scene.frames) {
      machine.send(frame);
      machine.frame();
      ASSERT_TRUE(machine.record().complete());
    }
    EXPECT_EQ(rasterizer.advances() - advances, 1u) << "only the first record uploads VRAM";
    EXPECT_EQ(rasterizer.incrementalApplies() - applies, scene.frames.size());
    EXPECT_TRUE(machine.same());
  }
}

// Every drawing command byte under every blend, texture depth and mask
// setting, twice over so that each also lands on what others drew.
TEST(RecordRasterizerGpu, EveryPrimitiveKindAndModeDrawsWhatTheCoreDraws) {
  gp0_stream::Rng rng(99);
  RecordRasterizer rasterizer{render_test::sharedDevice()};
  for (std::uint32_t blend = 0; blend < 4; ++blend) {
    for (std::uint32_t depth = 0; depth < 3; ++depth) {
      for (std::uint32_t mask = 0; mask < 4; ++mask) {
        SCOPED_TRACE(fmt::format("blend {} depth {} mask {}", blend, depth, mask));
        // A new console each time: its texture cache knows nothing of the
        // painting.
        Machine machine(1, &rasterizer);
        record_streams::paintVram(machine.device, blend * 16 + depth * 4 + mask);
        // The painting is in no record: a state load has the rasterizer
        // take the VRAM again.
        machine.rasterizer.restore({}, {});
        machine.begin();
        const std::uint32_t page = 8 | 0x10 | blend << 5 | depth << 7;
        const std::uint32_t flips = rng.below(4) << 12;
        const std::uint32_t window = rng.chance(30) ? rng.next() & 0xFFFFF : 0;
        machine.send(record_streams::kWholeArea);
        machine.send({0xE1000000 | flips | page, 0xE2000000 | window, 0xE6000000 | mask, 0xE5000000 | 40 | 30 << 11});
        for (int round = 0; round < 2; ++round) {
          for (std::uint32_t command = 0x20; command < 0x80; ++command) {
            const auto at = static_cast<std::int32_t>(command - 0x20);
            machine.send(record_streams::primitiveWords(command, rng, (at % 12) * 40, (at / 12) * 40, page,
                                                        480 << 6 | rng.below(64)));
          }
        }
        machine.frame();
        ASSERT_TRUE(machine.record().complete());
        EXPECT_TRUE(machine.same());
      }
    }
  }
}

// Draws random stream `seed` on the machine's console, from a painted VRAM,
// and shows its record; false when the recorder could not keep it whole.
// With `dither` the console dithers from the first command on.
bool drawRandomStream(Machine& machine, std::uint64_t seed, bool dither) {
  const record_streams::StreamRun run = record_streams::randomStream(seed);
  record_streams::paintVram(machine.device, seed);
  if (run.interlaced) machine.device.gp1(0x08000024, 0);
  machine.rasterizer.restore({}, {});
  machine.begin();
  record_streams::TamedSender sender(machine.device, dither);
  for (const std::uint32_t word : record_streams::kWholeArea) sender.send(word);
  if (dither) sender.send(0xE1000000);
  for (const gp0_stream::Command& command : run.commands) {
    for (const std::uint32_t word : command.words) sender.send(word);
    sender.settle();
  }
  machine.frame();
  return machine.record().complete();
}

// Longer runs: ZOLTE_RECORD_ORACLE_STREAMS and ZOLTE_RECORD_ORACLE_SEED.
TEST(RecordRasterizerGpu, RandomStreamsDrawWhatTheCoreDraws) {
  const std::uint64_t streams = record_streams::environmentNumber("ZOLTE_RECORD_ORACLE_STREAMS", 12);
  const std::uint64_t firstSeed = record_streams::environmentNumber("ZOLTE_RECORD_ORACLE_SEED", 1);
  RecordRasterizer rasterizer{render_test::sharedDevice()};
  std::uint64_t complete = 0;
  for (std::uint64_t seed = firstSeed; seed < firstSeed + streams; ++seed) {
    Machine machine(1, &rasterizer);
    if (!drawRandomStream(machine, seed, false)) continue;
    ++complete;
    EXPECT_TRUE(machine.same()) << "stream " << seed;
  }
  EXPECT_GT(complete, streams * 3 / 4) << "streams the recorder kept whole";
}

// The record path does not dither. Against a core that dithers every
// shaded and modulated pixel, a pixel dithered once is redrawn within one
// step of each channel; where dithered pixels were blended over, read back
// as texels or taken into a CLUT, the difference can grow, which random
// streams do for a few pixels in a thousand (200 of 65,800 over the first
// 60 seeds). Longer runs take the same two variables.
TEST(RecordRasterizerGpu, DitheredRandomStreamsDrawWithinTheDitherStep) {
  const std::uint64_t streams = record_streams::environmentNumber("ZOLTE_RECORD_ORACLE_STREAMS", 12);
  const std::uint64_t firstSeed = record_streams::environmentNumber("ZOLTE_RECORD_ORACLE_SEED", 1);
  RecordRasterizer rasterizer{render_test::sharedDevice()};
  std::uint64_t complete = 0;
  std::size_t within = 0;
  std::size_t beyond = 0;
  const psx::gpu::RecordRect whole{0, 0, kVramWidth, kVramHeight};
  for (std::uint64_t seed = firstSeed; seed < firstSeed + streams; ++seed) {
    Machine machine(1, &rasterizer);
    if (!drawRandomStream(machine, seed, true)) continue;
    ++complete;
    const psx::render::RecordMismatch m =
        psx::render::compareWithVram(downloadImage(rasterizer), 1, whole, machine.device.vram(), true);
    within += m.dithered;
    beyond += m.count;
  }
  EXPECT_GT(complete, streams * 3 / 4) << "streams the recorder kept whole";
  EXPECT_GT(within, 1000u) << "the streams dithered";
  EXPECT_LT(beyond * 50, within) << "beyond the step only where dithered pixels were used again";
}

// Marked triangles go through the depth-tested pipelines: tested and
// marked, drawn unconditionally, and stencilled by model. Drawn from far to
// near, each in front of what came before, they leave what the console
// draws in submission order.
TEST(RecordRasterizerGpu, DepthTestedTrianglesNearerEachTimeDrawWhatTheCoreDraws) {
  psx::present::DepthTest marks;
  marks.marks = {{0x8001, 0, 1.0f, 0}, {0x8002, 1, 0.0f, 0}, {0x8003, 2, 0.0f, 0}};
  Machine machine;
  record_streams::paintVram(machine.device, 3);
  machine.begin();
  gp0_stream::Rng rng(5);
  machine.send(record_streams::kWholeArea);
  for (int i = 0; i < 60; ++i) {
    machine.send(record_streams::primitiveWords(0x38, rng, static_cast<std::int32_t>(rng.below(200)), 40, 0, 0));
  }
  FrameRecord& record = machine.record();
  machine.device.sealRecord(record);
  std::vector<psx::present::RecordEntry> entries(record.entries().begin(), record.entries().end());
  std::uint32_t n = 0;
  for (psx::present::RecordEntry& entry : entries) {
    auto& p = std::get<psx::present::DrawPrimitive>(entry);
    p.placingSite = 0x8001 + n % 3;
    for (auto& v : p.vertices) {
      v.depth = 1000.0f - 10.0f * static_cast<float>(n);
      v.tag = 1 + n % 5;
    }
    ++n;
  }
  record.replaceEntries(entries);
  machine.show(record, false, &marks);
  EXPECT_NE(machine.rasterizer.image().depth, nullptr) << "the depth target is made when a plan first needs it";
  EXPECT_TRUE(machine.same());
}

// A triangle drawn behind one drawn earlier: the depth test and the model
// stencil decide what the overlap shows, where the console draws in
// submission order.
TEST(RecordRasterizerGpu, DepthAndModelTestsDecideWhatAnOverlapShows) {
  constexpr std::uint32_t kTested = 0x8001, kUntested = 0x8002, kByModel = 0x8003, kUnmarked = 0x8004;
  psx::present::DepthTest marks;
  marks.marks = {{kTested, 0, 0.0f, 0}, {kUntested, 1, 0.0f, 0}, {kByModel, 2, 0.0f, 0}};
  struct Drawn {
    std::uint32_t site;
    float depth;
    std::uint32_t model;
  };
  struct Case {
    const char* name;
    Drawn first;   // red
    Drawn second;  // green, over it
    bool firstShows;
  };
  const Case cases[] = {
      {"tested, the later one behind", {kTested, 100, 1}, {kTested, 1000, 1}, true},
      {"tested, the later one in front", {kTested, 1000, 1}, {kTested, 100, 1}, false},
      {"one model keeps its own order", {kByModel, 100, 1}, {kByModel, 1000, 1}, false},
      {"another model behind is hidden", {kByModel, 100, 1}, {kByModel, 1000, 2}, true},
      {"drawn without a test", {kUntested, 100, 1}, {kUntested, 1000, 1}, false},
      {"an unmarked triangle is not tested", {kTested, 100, 1}, {kUnmarked, 1000, 1}, false},
  };
  constexpr std::uint16_t kRed = 0x001F, kGreen = 0x03E0;
  RecordRasterizer rasterizer{render_test::sharedDevice()};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine machine(1, &rasterizer);
    rasterizer.restore({}, {});
    machine.begin();
    machine.send(record_streams::kWholeArea);
    machine.send({0x200000FF, 10 | 10 << 16, 100 | 10 << 16, 10 | 100 << 16});
    machine.send({0x2000FF00, 20 | 20 << 16, 110 | 20 << 16, 20 | 110 << 16});
    FrameRecord& record = machine.record();
    machine.device.sealRecord(record);
    std::vector<psx::present::RecordEntry> entries(record.entries().begin(), record.entries().end());
    ASSERT_EQ(entries.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      const Drawn& drawn = i == 0 ? c.first : c.second;
      auto& primitive = std::get<psx::present::DrawPrimitive>(entries[i]);
      primitive.placingSite = drawn.site;
      for (auto& vertex : primitive.vertices) {
        vertex.depth = drawn.depth;
        vertex.tag = drawn.model;
      }
    }
    record.replaceEntries(entries);
    machine.show(record, false, &marks);
    const std::vector<std::uint16_t> image = downloadImage(rasterizer);
    ASSERT_EQ(image.size(), kVramHalfwords);
    const auto at = [&image](std::int32_t x, std::int32_t y) {
      return image[static_cast<std::size_t>(y) * kVramWidth + static_cast<std::size_t>(x)];
    };
    EXPECT_EQ(at(12, 12), kRed) << "only the first covers it";
    EXPECT_EQ(at(105, 22), kGreen) << "only the second covers it";
    EXPECT_EQ(at(40, 40), c.firstShows ? kRed : kGreen) << "both cover it";
  }
}

// The work a present reports is its own: two presents of the same drawing
// report the same.
TEST(RecordRasterizerGpu, EachPresentCountsOnlyItsOwnWork) {
  Machine machine;
  machine.begin();
  std::vector<psx::render::GpuWork> works;
  for (int field = 0; field < 2; ++field) {
    machine.send(record_streams::kWholeArea);
    machine.send(record_streams::triangle(10, 10, 90, 20, 30, 70));
    machine.send(record_streams::triangle(50, 10, 120, 40, 60, 90));
    machine.frame();
    works.push_back(machine.rasterizer.work());
  }
  const psx::render::GpuWork& first = works[0];
  const psx::render::GpuWork& second = works[1];
  EXPECT_GT(first.draws, 0u);
  EXPECT_GT(first.triangles, 0u);
  EXPECT_EQ(second.draws, first.draws);
  EXPECT_EQ(second.pipelineBinds, first.pipelineBinds);
  EXPECT_EQ(second.renderPasses, first.renderPasses);
  EXPECT_EQ(second.textureCopies, first.textureCopies);
  EXPECT_EQ(second.triangles, first.triangles);
  EXPECT_EQ(second.quadPixels, first.quadPixels);
  EXPECT_EQ(second.copiedPixels, first.copiedPixels);
  EXPECT_EQ(second.uploadedBytes, first.uploadedBytes);
}

// Whether each pixel differs from the empty VRAM the scenes start from.
std::vector<bool> drawnPixels(std::span<const std::uint16_t> picture) {
  std::vector<bool> drawn(picture.size());
  std::transform(picture.begin(), picture.end(), drawn.begin(), [](std::uint16_t p) { return p != 0; });
  return drawn;
}

// Opaque flat shapes on empty VRAM, drawn at scale 1 and at a higher scale.
// A block's top-left sub-pixel samples the console pixel's own point, so it
// is drawn exactly when the console drew the pixel; and every sub-pixel
// drawn at the scale lies at most one console pixel from a block drawn at
// scale 1. The shapes are broad: a sliver the console misses between its
// pixels is rightly drawn at a higher scale.
TEST(RecordRasterizerGpu, HigherScalesCoverWhatScaleOneDraws) {
  gp0_stream::Rng rng(4);
  Words words = record_streams::kWholeArea;
  for (int i = 0; i < 40; ++i) {
    const auto x = static_cast<std::int32_t>(rng.below(300)), y = static_cast<std::int32_t>(rng.below(200));
    const std::uint32_t colour = 0x404040 | (rng.next() & 0x3F3F3F);
    const auto a = static_cast<std::int32_t>(12 + rng.below(40)), b = static_cast<std::int32_t>(12 + rng.below(40));
    const auto at = [](std::int32_t px, std::int32_t py) { return gp0_words::position(px, py); };
    switch (i % 4) {
      case 0: words.insert(words.end(), {0x20000000 | colour, at(x, y), at(x + a, y + b / 3), at(x + a / 4, y + b)}); break;
      case 1: words.insert(words.end(), {0x28000000 | colour, at(x, y), at(x + a, y + 3), at(x - 2, y + b), at(x + a + 5, y + b)}); break;
      case 2: words.insert(words.end(), {0x60000000 | colour, at(x, y), gp0_words::size(a, b)}); break;
      default: words.insert(words.end(), {0x40000000 | colour, at(x, y), at(x + a, y + b)}); break;
    }
  }
  Machine native;
  native.begin();
  native.send(words);
  native.frame();
  ASSERT_TRUE(native.same());
  const std::vector<bool> reference = drawnPixels(native.device.vram());
  // Drawn at scale 1 within one console pixel.
  std::vector<bool> nearReference(reference.size());
  for (std::int32_t y = 0; y < kVramHeight; ++y) {
    for (std::int32_t x = 0; x < kVramWidth; ++x) {
      if (!reference[static_cast<std::size_t>(y) * kVramWidth + static_cast<std::size_t>(x)]) continue;
      for (std::int32_t ny = std::max(y - 1, 0); ny <= std::min(y + 1, kVramHeight - 1); ++ny) {
        for (std::int32_t nx = std::max(x - 1, 0); nx <= std::min(x + 1, kVramWidth - 1); ++nx) {
          nearReference[static_cast<std::size_t>(ny) * kVramWidth + static_cast<std::size_t>(nx)] = true;
        }
      }
    }
  }

  for (const std::int32_t scale : {2, 4}) {
    SCOPED_TRACE(fmt::format("scale {}", scale));
    Machine scaled(scale);
    scaled.begin();
    scaled.send(words);
    scaled.frame();
    ASSERT_EQ(scaled.rasterizer.imageScale(), scale);
    const std::vector<bool> drawn = drawnPixels(downloadImage(scaled.rasterizer));
    ASSERT_EQ(drawn.size(), kVramHalfwords * scale * scale);
    const std::int32_t width = kVramWidth * scale;
    const auto drawnAt = [&](std::int32_t x, std::int32_t y) {
      return drawn[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)];
    };
    std::size_t uncovered = 0, strays = 0;
    std::string firstStray;
    for (std::int32_t y = 0; y < kVramHeight; ++y) {
      for (std::int32_t x = 0; x < kVramWidth; ++x) {
        uncovered += reference[static_cast<std::size_t>(y) * kVramWidth + static_cast<std::size_t>(x)] !=
                     drawnAt(x * scale, y * scale);
      }
    }
    for (std::int32_t y = 0; y < kVramHeight * scale; ++y) {
      for (std::int32_t x = 0; x < width; ++x) {
        if (drawnAt(x, y) &&
            !nearReference[static_cast<std::size_t>(y / scale) * kVramWidth + static_cast<std::size_t>(x / scale)] &&
            strays++ == 0) firstStray = fmt::format("({}, {})", x, y);
      }
    }
    EXPECT_EQ(uncovered, 0u) << "console pixels whose block the scale left empty";
    EXPECT_EQ(strays, 0u) << "sub-pixels drawn away from anything the console drew, first at " << firstStray;
  }
}

// The chain of records: the next sequence applies over the image, a gap,
// an incomplete record or work not yet sealed uploads the console's VRAM,
// which also brings back what the skipped record drew.
TEST(RecordRasterizerGpu, ResynchronisesOnAGapAnIncompleteRecordOrUnsealedWork) {
  Machine machine;
  record_streams::paintVram(machine.device, 5);
  machine.begin();
  EXPECT_EQ(machine.rasterizer.advances(), 1u);

  machine.send(record_streams::triangle(0, 0, 100, 20, 30, 90));
  machine.frame();
  EXPECT_EQ(machine.rasterizer.incrementalApplies(), 1u);
  EXPECT_EQ(machine.rasterizer.advances(), 1u);
  EXPECT_TRUE(machine.same());

  // The same record again draws nothing new.
  machine.show(machine.record());
  EXPECT_EQ(machine.rasterizer.incrementalApplies(), 1u);
  EXPECT_EQ(machine.rasterizer.advances(), 1u);

  // A record the rasterizer never sees.
  FrameRecord skipped;
  machine.send(gp0_words::fill(0x00FF00, 200, 200, 64, 64));
  machine.device.sealRecord(skipped);
  machine.send(record_streams::triangle(300, 0, 400, 20, 330, 90));
  machine.frame();
  EXPECT_EQ(machine.rasterizer.advances(), 2u);
  EXPECT_TRUE(machine.same()) << "the skipped fill is back through the upload";

  FrameRecord incomplete;
  machine.send(record_streams::triangle(500, 0, 600, 20, 530, 90));
  machine.device.sealRecord(incomplete);
  incomplete.markIncomplete();
  machine.show(incomplete);
  EXPECT_EQ(machine.rasterizer.advances(), 3u);
  EXPECT_TRUE(machine.same());

  // Work the console holds unsealed when the VRAM is taken leaves the
  // image out of step, so even the next record in the chain uploads again.
  FrameRecord gap;
  machine.device.sealRecord(gap);
  machine.send(gp0_words::fill(0x0000FF, 0, 300, 64, 64));
  FrameRecord withWork;
  machine.device.sealRecord(withWork);
  machine.show(withWork, true);
  EXPECT_EQ(machine.rasterizer.advances(), 4u);
  EXPECT_FALSE(machine.rasterizer.inSync());
  machine.frame();
  EXPECT_EQ(machine.rasterizer.advances(), 5u);
  EXPECT_TRUE(machine.rasterizer.inSync());
  EXPECT_TRUE(machine.same());
}

// An in-between composed for the next sequence is drawn into the interim
// picture from the current state and leaves the image alone, so the real
// record still applies over it; any other sequence is refused.
TEST(RecordRasterizerGpu, InBetweensDrawIntoTheInterimAndLeaveTheImage) {
  Machine machine;
  record_streams::paintVram(machine.device, 8);
  machine.begin();
  const std::vector<std::uint16_t> before(machine.device.vram().begin(), machine.device.vram().end());
  machine.send(concat({record_streams::kWholeArea, record_streams::triangle(20, 20, 200, 60, 40, 180)}));
  FrameRecord next;
  machine.device.sealRecord(next);
  psx::render::RenderDevice& gpu = render_test::sharedDevice();
  const auto showWith = [&](const FrameRecord& current, const FrameRecord& composed) {
    SDL_GPUCommandBuffer* commands = gpu.acquire();
    const bool drawn = machine.rasterizer.show(commands, current, &composed, false, false, machine.device.vram(), 1,
                                               kWholeView, nullptr);
    EXPECT_TRUE(gpu.submit(commands, "test record"));
    return drawn;
  };

  ASSERT_TRUE(showWith(machine.record(), next));
  EXPECT_EQ(machine.rasterizer.picture().texture, machine.rasterizer.image().interim);
  EXPECT_TRUE(sameVram(machine.device.vram(), downloadPicture(machine.rasterizer, machine.rasterizer.picture())))
      << "the in-between";
  EXPECT_TRUE(sameVram(before, downloadImage(machine.rasterizer))) << "the image";

  machine.show(next);
  EXPECT_EQ(machine.rasterizer.incrementalApplies(), 1u);
  EXPECT_EQ(machine.rasterizer.advances(), 1u);
  EXPECT_TRUE(machine.same());

  FrameRecord later;
  machine.device.sealRecord(later);
  machine.device.sealRecord(later);
  EXPECT_FALSE(showWith(next, later)) << "a composed record two ahead";
  EXPECT_EQ(machine.rasterizer.picture().texture, machine.rasterizer.image().target);
}

// After a state load the records that made the restored picture are drawn
// again over the restored VRAM, so the first show already has the detail of
// the scale instead of the console's blocky pixels. The scene fills under
// its triangles, so drawing it twice leaves what drawing it once did.
TEST(RecordRasterizerGpu, RestoredPictureIsShownBeforeTheFirstRecord) {
  const Words scene = concat({record_streams::kWholeArea, gp0_words::fill(0x102030, 0, 0, 320, 128),
                              record_streams::triangle(3, 1, 101, 37, 17, 80),
                              record_streams::triangle(200, 10, 260, 11, 210, 70)});
  Machine live(2);
  live.begin();
  live.send(scene);
  live.frame();
  const std::vector<std::uint16_t> expected = downloadImage(live.rasterizer);

  RecordRasterizer restored{render_test::sharedDevice()};
  restored.restore({}, {live.record()});
  psx::render::RenderDevice& gpu = render_test::sharedDevice();
  SDL_GPUCommandBuffer* commands = gpu.acquire();
  restored.show(commands, live.record(), nullptr, false, false, live.device.vram(), 2, kWholeView, nullptr);
  ASSERT_TRUE(gpu.submit(commands, "test record"));
  EXPECT_TRUE(restored.inSync());
  EXPECT_EQ(restored.advances(), 0u) << "the restored record is the current one: nothing to upload";
  EXPECT_TRUE(sameVram(expected, downloadImage(restored)));
}

// An interlaced record that leaves rows of one parity undrawn shows each of
// them as a copy of its drawn neighbour.
TEST(RecordRasterizerGpu, InterlacedRecordsAreLineDoubled) {
  Machine machine;
  record_streams::paintVram(machine.device, 9);
  machine.device.gp1(0x08000024, 0);
  machine.begin();
  machine.send(concat({record_streams::kWholeArea, {0xE1000000}, gp0_words::fill(0x123456, 0, 0, 64, 64),
                       record_streams::triangle(0, 0, 100, 30, 20, 90)}));
  machine.frame();
  const std::optional<std::int32_t> parity = machine.record().undrawnRowParity();
  ASSERT_TRUE(parity);
  const RecordPicture& picture = machine.rasterizer.picture();
  ASSERT_EQ(picture.rect.right, kVramWidth);
  const std::vector<std::uint16_t> shown = downloadPicture(machine.rasterizer, picture);
  ASSERT_EQ(shown.size(), kVramHalfwords);
  const std::span<const std::uint16_t> vram = machine.device.vram();
  std::size_t wrong = 0;
  for (std::int32_t y = 0; y < kVramHeight; ++y) {
    const std::int32_t from = (y & 1) != *parity ? y : *parity == 0 ? y + 1 : y - 1;
    if (from < 0 || from >= kVramHeight) continue;
    wrong += !std::equal(vram.begin() + from * kVramWidth, vram.begin() + (from + 1) * kVramWidth,
                         shown.begin() + y * kVramWidth);
  }
  EXPECT_EQ(wrong, 0u) << "rows not shown as their drawn neighbour";
}

// Canvases. The displayed buffer is 320 x 240 at the top left of VRAM; a
// widened picture asks for 32 texels of margin, half of it on each side.
const psx::gpu::RecordRect kBuffer{0, 0, 320, 240};
constexpr std::int32_t kMargin = 32;
const RecordView kWideView{kBuffer, kMargin, 0, 0};
const RecordView kBandView{kBuffer, 0, 3, 4};
const Words kBufferArea = {0xE3000000, 0xE4000000 | 319 | 239 << 10, 0xE5000000};
const psx::present::RecordWindows kWidened{{16, 16}, {16, 16}};

// The same buffer size elsewhere in VRAM.
RecordView wideViewAt(std::int32_t x, std::int32_t margin = kMargin) {
  return {{x, 0, x + 320, 240}, margin, 0, 0};
}

std::vector<std::uint16_t> downloadPlane(RecordRasterizer& rasterizer, const RecordRasterizer::Plane& plane) {
  return downloadPicture(rasterizer, {plane.target, {0, 0, plane.width, plane.height}, 0, plane.width, plane.scale});
}

// Seals what was sent with the windows a widened title gives it, and shows it.
void frameWith(Machine& machine, const psx::present::RecordWindows& windows) {
  machine.device.sealRecord(machine.record());
  machine.record().setWindows(windows);
  machine.show(machine.record());
}

// At scale 1 a margin canvas's main band is the console's buffer.
testing::AssertionResult mainBandIsTheBuffer(Machine& machine, const RecordRasterizer::Canvas& canvas) {
  const std::vector<std::uint16_t> plane = downloadPlane(machine.rasterizer, canvas.plane);
  const psx::gpu::RecordRect& rect = canvas.shape.rect;
  const std::int32_t width = canvas.plane.width;
  if (plane.size() != static_cast<std::size_t>(width) * canvas.plane.height) {
    return testing::AssertionFailure() << "read back " << plane.size() << " halfwords";
  }
  std::vector<std::uint16_t> expected, shown;
  for (std::int32_t y = rect.top; y < rect.bottom; ++y) {
    for (std::int32_t x = rect.left; x < rect.right; ++x) {
      expected.push_back(machine.device.vram()[static_cast<std::size_t>(y) * kVramWidth + static_cast<std::size_t>(x)]);
      shown.push_back(plane[static_cast<std::size_t>(y - rect.top) * width + static_cast<std::size_t>(x - rect.left + canvas.shape.margin)]);
    }
  }
  return sameVram(expected, shown);
}

// A new margin canvas shows transparent black beside the buffer, whatever
// VRAM holds there; a record drawn across the buffer's whole width reaches
// into the margins as far as the title draws, and the picture widens to it.
TEST(RecordRasterizerGpu, MarginCanvasStartsEmptyAndKeepsWhatAWidenedRecordDrawsBeyondTheBuffer) {
  Machine machine;
  record_streams::paintVram(machine.device, 6);
  machine.view = kWideView;
  machine.begin();
  ASSERT_EQ(machine.rasterizer.canvases().size(), 1u);
  const RecordRasterizer::Canvas& canvas = machine.rasterizer.canvases()[0];
  EXPECT_EQ(canvas.plane.width, 320 + 2 * kMargin);
  EXPECT_EQ(canvas.plane.originX, -kMargin);
  const RecordPicture& picture = machine.rasterizer.picture();
  EXPECT_EQ(picture.texture, canvas.plane.target);
  EXPECT_EQ(picture.rect, (psx::gpu::RecordRect{kMargin, 0, kMargin + 320, 240})) << "no windows yet";
  std::vector<std::uint16_t> plane = downloadPlane(machine.rasterizer, canvas.plane);
  ASSERT_EQ(plane.size(), static_cast<std::size_t>(canvas.plane.width) * 240);
  std::size_t inked = 0;
  for (std::int32_t y = 0; y < 240; ++y) {
    for (std::int32_t x = 0; x < canvas.plane.width; ++x) {
      if (x >= kMargin && x < kMargin + 320) continue;
      inked += plane[static_cast<std::size_t>(y) * canvas.plane.width + static_cast<std::size_t>(x)] != 0;
    }
  }
  EXPECT_EQ(inked, 0u) << "margin pixels that are not transparent black";
  EXPECT_TRUE(mainBandIsTheBuffer(machine, canvas));

  // A red tile from x 300 to 340; the title draws 16 texels beyond each edge.
  machine.send(concat({kBufferArea, {0x600000FF, gp0_words::position(300, 100), gp0_words::size(40, 20)}}));
  frameWith(machine, kWidened);
  ASSERT_EQ(machine.rasterizer.canvases().size(), 1u);
  EXPECT_EQ(machine.rasterizer.incrementalApplies(), 1u);
  EXPECT_TRUE(machine.same());
  EXPECT_TRUE(mainBandIsTheBuffer(machine, canvas));
  plane = downloadPlane(machine.rasterizer, canvas.plane);
  for (const auto& [x, colour] : {std::pair{320, 0x001F}, std::pair{335, 0x001F}, std::pair{336, 0}, std::pair{345, 0}}) {
    for (const std::int32_t y : {99, 100, 119, 120}) {
      const std::uint16_t expected = y >= 100 && y < 120 ? colour : 0;
      EXPECT_EQ(plane[static_cast<std::size_t>(y) * canvas.plane.width + static_cast<std::size_t>(x + kMargin)] & 0x7FFF,
                expected)
          << "at " << x << ", " << y;
    }
  }
  EXPECT_EQ(picture.rect, (psx::gpu::RecordRect{kMargin - 16, 0, kMargin + 336, 240}));
  EXPECT_EQ(picture.firstColumn, kMargin - 16);
  EXPECT_EQ(picture.endColumn, kMargin + 336);

  // A record the rasterizer never sees: the upload that follows brings the
  // buffer back into the canvas and keeps what only the margins hold.
  FrameRecord skipped;
  machine.send(gp0_words::fill(0x00FF00, 64, 160, 64, 32));
  machine.device.sealRecord(skipped);
  frameWith(machine, kWidened);
  EXPECT_EQ(machine.rasterizer.advances(), 2u);
  EXPECT_TRUE(mainBandIsTheBuffer(machine, canvas));
  plane = downloadPlane(machine.rasterizer, canvas.plane);
  EXPECT_EQ(plane[static_cast<std::size_t>(110) * canvas.plane.width + 330 + kMargin] & 0x7FFF, 0x001F);
}

// An in-between on a widened picture is drawn into the canvas's interim,
// margins included, and shown with its own windows; the canvas itself waits
// for the real record.
TEST(RecordRasterizerGpu, InBetweensDrawIntoTheMarginCanvasInterim) {
  Machine machine;
  record_streams::paintVram(machine.device, 8);
  machine.view = kWideView;
  machine.begin();
  ASSERT_EQ(machine.rasterizer.canvases().size(), 1u);
  const RecordRasterizer::Canvas& canvas = machine.rasterizer.canvases()[0];
  const std::vector<std::uint16_t> before = downloadPlane(machine.rasterizer, canvas.plane);
  machine.send(concat({kBufferArea, {0x600000FF, gp0_words::position(300, 100), gp0_words::size(40, 20)}}));
  FrameRecord next;
  machine.device.sealRecord(next);
  next.setWindows(kWidened);
  psx::render::RenderDevice& gpu = render_test::sharedDevice();
  SDL_GPUCommandBuffer* commands = gpu.acquire();
  EXPECT_TRUE(machine.rasterizer.show(commands, machine.record(), &next, false, false, machine.device.vram(), 1,
                                      kWideView, nullptr));
  ASSERT_TRUE(gpu.submit(commands, "test record"));
  const RecordPicture& picture = machine.rasterizer.picture();
  EXPECT_EQ(picture.texture, canvas.plane.interim);
  EXPECT_EQ(picture.rect, (psx::gpu::RecordRect{kMargin - 16, 0, kMargin + 336, 240}));
  const std::vector<std::uint16_t> interim = downloadPicture(
      machine.rasterizer, {canvas.plane.interim, {0, 0, canvas.plane.width, 240}, 0, canvas.plane.width, 1});
  ASSERT_EQ(interim.size(), before.size());
  EXPECT_EQ(interim[static_cast<std::size_t>(110) * canvas.plane.width + 330 + kMargin] & 0x7FFF, 0x001F);
  EXPECT_TRUE(sameVram(before, downloadPlane(machine.rasterizer, canvas.plane))) << "the canvas";

  machine.show(next);
  EXPECT_EQ(machine.rasterizer.incrementalApplies(), 1u);
  EXPECT_TRUE(mainBandIsTheBuffer(machine, canvas));
}

// Canvases come and go with the view: a margin of another size, a view
// without margin or band, and a change of scale release them; a third
// shape releases the one shown least recently.
TEST(RecordRasterizerGpu, CanvasesFollowTheView) {
  const auto shownRects = [](const RecordRasterizer& rasterizer) {
    std::vector<std::int32_t> lefts;
    for (const RecordRasterizer::Canvas& canvas : rasterizer.canvases()) lefts.push_back(canvas.shape.rect.left);
    std::sort(lefts.begin(), lefts.end());
    return lefts;
  };
  Machine machine;
  record_streams::paintVram(machine.device, 2);
  machine.begin();
  for (const std::int32_t x : {0, 320, 0, 640}) {
    machine.view = wideViewAt(x);
    machine.frame();
  }
  EXPECT_EQ(shownRects(machine.rasterizer), (std::vector<std::int32_t>{0, 640})) << "the canvas at 320 was shown least recently";
  EXPECT_EQ(machine.rasterizer.picture().texture, machine.rasterizer.canvases()[1].plane.target);

  machine.view = wideViewAt(640, 16);
  machine.frame();
  ASSERT_EQ(machine.rasterizer.canvases().size(), 1u) << "canvases of another margin are released";
  EXPECT_EQ(machine.rasterizer.canvases()[0].shape.margin, 16);

  machine.view = kWholeView;
  machine.frame();
  EXPECT_TRUE(machine.rasterizer.canvases().empty());
  EXPECT_EQ(machine.rasterizer.picture().texture, machine.rasterizer.image().target);

  machine.view = kWideView;
  machine.frame();
  machine.view = kBandView;
  machine.frame();
  ASSERT_EQ(machine.rasterizer.canvases().size(), 1u) << "a band releases the margin canvases";
  EXPECT_TRUE(machine.rasterizer.canvases()[0].shape.isCrop());

  machine.view = wideViewAt(320);
  machine.frame();
  machine.view = kWideView;
  machine.frame();
  ASSERT_EQ(machine.rasterizer.canvases().size(), 2u);
  machine.setScale(2);
  machine.frame();
  ASSERT_EQ(machine.rasterizer.canvases().size(), 1u) << "both released, the one wanted made anew";
  EXPECT_EQ(machine.rasterizer.canvases()[0].plane.scale, 2);
  EXPECT_EQ(machine.rasterizer.picture().scale, 2);
}

// A crop canvas starts from the picture VRAM holds: its band, rows 30 to 210
// of the buffer at four times the image's scale.
TEST(RecordRasterizerGpu, CropCanvasIsSeededFromTheVramPicture) {
  Machine machine;
  record_streams::paintVram(machine.device, 10);
  machine.begin();
  machine.view = kBandView;
  machine.show(machine.record());
  ASSERT_EQ(machine.rasterizer.canvases().size(), 1u);
  const RecordRasterizer::Canvas& canvas = machine.rasterizer.canvases()[0];
  ASSERT_TRUE(canvas.shape.isCrop());
  ASSERT_EQ(canvas.plane.scale, 4);
  ASSERT_EQ(canvas.plane.originY, 30);
  const RecordPicture& picture = machine.rasterizer.picture();
  EXPECT_EQ(picture.texture, canvas.plane.target);
  EXPECT_EQ(picture.rect, (psx::gpu::RecordRect{0, 0, 320, 180}));
  EXPECT_EQ(picture.scale, 4);
  const std::vector<std::uint16_t> plane = downloadPlane(machine.rasterizer, canvas.plane);
  ASSERT_EQ(plane.size(), static_cast<std::size_t>(320 * 4) * 180 * 4);
  std::vector<std::uint16_t> expected(plane.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const std::size_t x = i % (320 * 4) / 4, y = i / (320 * 4) / 4 + 30;
    expected[i] = machine.device.vram()[y * kVramWidth + x];
  }
  EXPECT_TRUE(sameVram(expected, plane));
}

// Only margin canvases go into a save state; after a restore, and until
// the first show, the restored ones stand in for them.
TEST(RecordRasterizerGpu, CanvasWindowsListMarginCanvasesOrTheRestoredOnes) {
  Machine machine;
  machine.view = kBandView;
  machine.begin();
  EXPECT_EQ(machine.rasterizer.canvases().size(), 1u);
  EXPECT_TRUE(machine.rasterizer.canvasWindows().empty()) << "a crop canvas is not listed";

  machine.view = kWideView;
  frameWith(machine, kWidened);
  const std::vector<psx::render::CanvasWindows> listed = {{0, 0, 320, 240, {{{16, 16}, {16, 16}}}}};
  EXPECT_EQ(machine.rasterizer.canvasWindows(), listed);

  const std::vector<psx::render::CanvasWindows> restored = {{320, 0, 640, 240, {{{10, 22}, {4, 8}}}}};
  machine.rasterizer.restore(restored, {});
  EXPECT_TRUE(machine.rasterizer.canvases().empty());
  EXPECT_EQ(machine.rasterizer.canvasWindows(), restored);
  machine.view = wideViewAt(320);
  machine.frame();
  EXPECT_EQ(machine.rasterizer.canvasWindows(), restored) << "the restored canvas is made again";
}

// A save state keeps the margin canvases' windows and the records that
// drew them; a rasterizer restored from them shows the same picture,
// margins included.
TEST(RecordRasterizerGpu, CanvasesComeBackThroughASaveState) {
  Machine machine(2);
  record_streams::paintVram(machine.device, 4);
  machine.view = kWideView;
  machine.begin();
  // The fill under the triangles makes drawing them twice, once into the
  // saved VRAM, leave what drawing them once did.
  machine.send(concat({kBufferArea, gp0_words::fill(0x102030, 0, 0, 320, 240),
                       record_streams::triangle(280, 20, 350, 60, 300, 200),
                       record_streams::triangle(-20, 90, 30, 100, 10, 180)}));
  frameWith(machine, kWidened);
  const std::vector<psx::render::CanvasWindows> windows = machine.rasterizer.canvasWindows();
  ASSERT_EQ(windows.size(), 1u);
  const std::vector<std::uint16_t> expected = downloadPlane(machine.rasterizer, machine.rasterizer.canvases()[0].plane);

  RecordRasterizer restored{render_test::sharedDevice()};
  restored.restore(windows, {machine.record()});
  psx::render::RenderDevice& gpu = render_test::sharedDevice();
  SDL_GPUCommandBuffer* commands = gpu.acquire();
  restored.show(commands, machine.record(), nullptr, false, false, machine.device.vram(), 2, kWideView, nullptr);
  ASSERT_TRUE(gpu.submit(commands, "test record"));
  EXPECT_TRUE(restored.inSync());
  EXPECT_EQ(restored.canvasWindows(), windows);
  ASSERT_EQ(restored.canvases().size(), 1u);
  EXPECT_TRUE(sameVram(expected, downloadPlane(restored, restored.canvases()[0].plane)));
  EXPECT_EQ(restored.picture().rect, machine.rasterizer.picture().rect);
}

// Canvases beside the image change nothing the image draws; a margin
// canvas's main band is drawn like the image.
TEST(RecordRasterizerGpu, HandMadeScenesWithCanvasesDrawWhatTheCoreDraws) {
  RecordRasterizer rasterizer{render_test::sharedDevice()};
  for (const RecordView& view : {kWideView, kBandView}) {
    for (const record_streams::Scene& scene : record_streams::handScenes()) {
      SCOPED_TRACE(fmt::format("{}, {}", scene.name, view.band() ? "crop canvas" : "margin canvas"));
      Machine machine(1, &rasterizer);
      machine.view = view;
      record_streams::paintVram(machine.device, 7);
      if (scene.interlaced) machine.device.gp1(0x08000024, 0);
      rasterizer.restore({}, {});
      machine.begin();
      for (const Words& frame : scene.frames) {
        machine.send(frame);
        frameWith(machine, kWidened);
      }
      ASSERT_EQ(rasterizer.canvases().size(), 1u);
      EXPECT_TRUE(machine.same());
      if (!view.band()) {
        EXPECT_TRUE(mainBandIsTheBuffer(machine, rasterizer.canvases()[0]));
      }
    }
  }
}

// The check the running program turns on with the "recordcheck" channel:
// nothing differs after a redraw; once the console's VRAM changes behind
// the record, the first difference is named.
TEST(RecordRasterizerGpu, RecordCheckCountsMismatchesPerField) {
  Machine machine(2);
  record_streams::paintVram(machine.device, 12);
  machine.begin();
  machine.send(record_streams::triangle(10, 10, 90, 20, 30, 70));
  machine.frame();
  const psx::gpu::RecordRect display{0, 0, 320, 240};
  quorin::enable_channel("recordcheck", true);
  test_support::LogCapture log;
  const auto check = [&](bool dithering) {
    psx::render::checkRecord(machine.rasterizer, machine.rasterizer.picture(), machine.record(), false, false, 2,
                             display, machine.device.vram(), dithering);
  };
  check(false);
  machine.device.bind();
  std::uint16_t& pixel = GPU_get_vram()[5 * kVramWidth + 300];
  pixel ^= 0x1;
  check(true);
  pixel ^= 0x1F;
  check(true);
  quorin::enable_channel("recordcheck", false);
  const std::vector<std::string> bodies = log.bodies();
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_NE(bodies[0].find(" display 320x240@0,0 dithering=false mismatched=0 within-dither=0 first=(-1,-1) "),
            std::string::npos)
      << bodies[0];
  EXPECT_NE(bodies[1].find(" dithering=true mismatched=0 within-dither=1 first=(-1,-1) "), std::string::npos)
      << bodies[1];
  EXPECT_NE(bodies[2].find(" mismatched=1 within-dither=0 first=(300,5) "), std::string::npos) << bodies[2];
  EXPECT_NE(bodies[2].find(fmt::format("seq={} composed=false complete=true entries=1 ahead=false replayed=1 "
                                       "resynced=1 scale=2 undrawn=-1",
                                       machine.record().sequence())),
            std::string::npos)
      << bodies[2];
}

TEST(RecordRasterizerGpu, ScaleStepsDownToTheLargestTextureSide) {
  RecordRasterizer rasterizer{render_test::sharedDevice()};
  rasterizer.setMaxTextureSide(2048);
  test_support::LogCapture log;
  ASSERT_TRUE(rasterizer.ensureImage(4));
  ASSERT_TRUE(rasterizer.ensureImage(4));
  EXPECT_EQ(rasterizer.imageScale(), 2);
  EXPECT_EQ(rasterizer.image().scale, 2);
  const std::vector<std::string> lines = render_test::renderLines(log);
  ASSERT_EQ(lines.size(), 1u) << "logged once, not at every field";
  EXPECT_EQ(lines[0],
            "[render:warn] internal scale 4 needs 4096x2048 textures, above the largest side 2048; drawing at scale 2");
}

// A texture the device refuses mid-run latches the renderer fault: the show
// draws nothing, later shows try nothing, and the process goes on to end
// in order.
TEST(RecordRasterizerGpu, RefusedTextureLatchesTheFaultInsteadOfEndingTheRun) {
  const test_support::TempDir userData;
  const std::filesystem::path saved = *quorin::platform::user_data_directory("corvane");
  quorin::platform::set_user_data_directory(userData.path());
  {
    psx::render::RenderDevice device;
    device.bringUp();
    RecordRasterizer rasterizer{device};
    psx::gpu::GpuDevice console;
    FrameRecord record;
    console.sealRecord(record);
    device.refuseCreations(true);
    test_support::LogCapture log;
    for (int field = 0; field < 2; ++field) {
      SDL_GPUCommandBuffer* commands = device.acquire();
      ASSERT_NE(commands, nullptr);
      EXPECT_FALSE(rasterizer.show(commands, record, nullptr, false, false, console.vram(), 2, kWholeView, nullptr));
      SDL_CancelGPUCommandBuffer(commands);
    }
    EXPECT_TRUE(device.faultLatched());
    EXPECT_TRUE(device.faultDetail().starts_with("GPU fault at SDL_CreateGPUTexture: ")) << device.faultDetail();
    EXPECT_EQ(rasterizer.picture().texture, nullptr);
    const std::vector<std::string> lines = render_test::renderLines(log);
    const auto refusals = std::count_if(lines.begin(), lines.end(),
                                        [](const std::string& line) { return line.find(" failed: ") != std::string::npos; });
    EXPECT_EQ(refusals, 1) << "one refusal, then nothing is tried:\n" << fmt::format("{}", fmt::join(lines, "\n"));
  }
  quorin::platform::set_user_data_directory(saved);
}

}  // namespace

// A 16 x 16 sprite of 4-bit texels that all name palette entry 0 (red),
// marked as drawn from outline font 0. Where the outline atlas holds a
// glyph over those texels, the glyph's ink (palette entry 1, green) shows
// instead; without an atlas the game's own texels stay.
TEST(RecordRasterizerGpu, OutlineAtlasGlyphsReplaceTheGameTexels) {
  struct Case {
    const char* name;
    bool atlas;
    std::uint16_t expected;
  };
  const Case cases[] = {{"with a glyph in the atlas", true, 0x03E0}, {"without an atlas", false, 0x001F}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine machine(2);
    machine.begin();
    machine.send(record_streams::kWholeArea);
    machine.send({0xA0000000, gp0_words::position(0, 256), gp0_words::size(2, 1), 0x03E0001Fu});
    machine.send({0xE1000000, 0x65000000, gp0_words::position(100, 100), 0x4000u << 16, gp0_words::size(16, 16)});
    FrameRecord& record = machine.record();
    machine.device.sealRecord(record);
    std::vector<psx::present::RecordEntry> entries(record.entries().begin(), record.entries().end());
    for (psx::present::RecordEntry& entry : entries) {
      if (auto* p = std::get_if<psx::present::DrawPrimitive>(&entry)) p->glyphFont = 0;
    }
    record.replaceEntries(entries);

    psx::present::OutlineAtlas atlas;
    atlas.width = 16;
    atlas.height = 16;
    atlas.pixels.assign(static_cast<std::size_t>(atlas.width) * atlas.height * 4, 255);  // inside every glyph
    atlas.indexWidth = 16;
    atlas.indexHeight = 16;
    atlas.areas[0] = {0, 0, 16, 16, 0};
    for (int i = 0; i < atlas.indexWidth * atlas.indexHeight; ++i) {
      const std::uint8_t entry[psx::present::OutlineAtlas::kIndexEntryBytes] = {1, 0, 0, 0xFF, 0, 0, 0, 0};
      atlas.index.insert(atlas.index.end(), std::begin(entry), std::end(entry));
    }
    atlas.revision = 1;
    machine.rasterizer.useOutline(c.atlas ? &atlas : nullptr, {});
    machine.show(record);

    const std::vector<std::uint16_t> image = downloadImage(machine.rasterizer);
    ASSERT_EQ(image.size(), kVramHalfwords * 4);
    for (const auto& [x, y] : {std::pair{101, 101}, std::pair{108, 112}, std::pair{115, 115}}) {
      const std::size_t at = static_cast<std::size_t>(2 * y) * 2 * kVramWidth + static_cast<std::size_t>(2 * x);
      EXPECT_EQ(image[at] & 0x7FFF, c.expected) << "at " << x << ", " << y;
    }
  }
}
