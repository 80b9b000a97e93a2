#include "tests/runtime/psx/frame/presenter_stage.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <utility>

#include "runtime/psx/frame/timing.h"
#include "runtime/psx/gpu/gp0_record_tap.h"
#include "runtime/psx/gpu/gpu_device.h"
#include "runtime/psx/gpu/gpu_ports.h"

namespace presenter_test {
namespace {

using psx::present::FrameRecord;

// Keeps only the lines that start with prefix, each with the prefix cut off, in their original
// order; an empty result means no line matched.
std::vector<std::string> bodies(const std::vector<std::string>& lines, std::string_view prefix) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    if (line.starts_with(prefix)) out.push_back(line.substr(prefix.size()));
  }
  return out;
}

}  // namespace

// Any sleep fails the running test, because presenting is paced on the still clock's deadlines
// alone.
void StillClock::sleepFor(std::chrono::nanoseconds) { ADD_FAILURE() << "presenting never sleeps by itself"; }

void ScriptedReplay::sealed(Core&, std::uint64_t sequence, bool drawsSomething) {
  sealedLog.push_back(fmt::format("{}{}", sequence, drawsSomething ? "" : " undrawn"));
}

bool ScriptedReplay::replays(std::uint64_t) const { return replaysAll; }

bool ScriptedReplay::covers(const Interval&) const { return coversAll; }

const FrameRecord* ScriptedReplay::at(const FrameRecord& later, const FrameRecord& earlier, std::uint32_t position,
                                      std::span<const std::uint16_t> vram) {
  // The replay must be handed the whole 1024 x 512 halfword VRAM on every request.
  EXPECT_EQ(vram.size(), 1024u * 512u);
  // The request is logged before the failure check, so a failing position still appears in asked.
  asked.push_back(fmt::format("{}<-{}@{}", later.sequence(), earlier.sequence(), position));
  if (failsAt == position) return nullptr;
  // made_ is a deque, so records emplaced earlier keep their addresses and the pointers already
  // handed out stay valid.
  FrameRecord& record = made_.emplace_back();
  // The sequence encodes the request; for example, later 3 at position 2 gives 3002.
  record.reset(1000 * later.sequence() + position, true);
  return &record;
}

// std::exchange returns cutNext and clears it, so setting it once cuts exactly one sealed frame.
bool ScriptedTitle::sealedFrameIsCut(Core&) { return std::exchange(cutNext, false); }

// The sprite sits at (8, top + 8); its draw area spans columns 0 to 319 and rows top to top + 239.
psx::present::DrawPrimitive sprite(std::int32_t top) {
  psx::present::DrawPrimitive primitive;
  primitive.kind = psx::present::PrimitiveKind::kSprite;
  primitive.vertexCount = 1;
  primitive.width = 16;
  primitive.height = 16;
  primitive.vertices[0].x = 8;
  primitive.vertices[0].y = top + 8;
  primitive.state.areaLeft = 0;
  primitive.state.areaTop = top;
  primitive.state.areaRight = 319;
  primitive.state.areaBottom = top + 239;
  return primitive;
}

psx::present::VramUpload upload(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
  return {.x = x, .y = y, .width = width, .height = height};
}

Stage::Stage() {
  // Pictures are built and shown on no host GPU.
  game.disablePresentation();
  game.mods().fps60 = true;
  title.replay = &replay;
  psx::gpu::gp1Write(core, 0x08000001);                       // 320 pixels wide
  psx::gpu::gp1Write(core, 0x07000000 | 0x10 | 0x100 << 10);  // 240 lines
  display(kBufferA);
}

void Stage::display(std::int32_t top, std::int32_t left) {
  // One GP1 write carries both coordinates, with left in the low bits and top shifted up by 10.
  psx::gpu::gp1Write(core, 0x05000000 | static_cast<std::uint32_t>(top) << 10 | static_cast<std::uint32_t>(left));
}

void Stage::recorded(std::uint64_t sequence, std::vector<psx::present::RecordEntry> entries,
                     std::optional<std::uint64_t> drawn) {
  FrameRecord record;
  record.reset(sequence, true);
  // Without an explicit field, the record is stamped with the current display field.
  record.noteDrawEntryField(static_cast<std::int32_t>(drawn.value_or(field())));
  for (psx::present::RecordEntry& entry : entries) {
    if (const auto* upload = std::get_if<psx::present::VramUpload>(&entry)) {
      // Each upload gets a zero-filled buffer of width x height pixels, which appendUpload takes
      // alongside the upload.
      const std::vector<std::uint16_t> pixels(static_cast<std::size_t>(upload->width * upload->height));
      record.appendUpload(*upload, pixels);
    } else {
      record.append(std::move(entry));
    }
  }
  handOver(std::move(record));
}

// The record is moved into the resume, so the caller's record is left moved-from.
void Stage::handOver(FrameRecord&& record) {
  const std::uint64_t sequence = record.sequence();
  psx::gpu::TapResume resume{.sequence = sequence, .nextSequence = sequence + 1, .record = std::move(record)};
  core.gpu().recordTap().resume(resume);
}

void Stage::recordedIncomplete(std::uint64_t sequence) {
  // No record is set, so the tap receives a default one for this sequence.
  psx::gpu::TapResume resume{.sequence = sequence, .nextSequence = sequence + 1};
  core.gpu().recordTap().resume(resume);
}

void Stage::commitRecord(std::uint64_t sequence, std::vector<psx::present::RecordEntry> entries, std::uint32_t fields) {
  recorded(sequence, std::move(entries));
  presenter.commit(core, fields);
}

// The field number comes from the game's timing, so it advances as commits deliver fields.
std::uint64_t Stage::field() { return game.timing().displayField().field; }

// "[presentseq] at=...ms <note> due=...ms"
std::vector<std::string> shows(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& body : bodies(lines, "[presentseq] at=")) {
    // The body looks like "12.0ms <note> due=16.7ms"; skipping past the first space and stopping
    // at the last " due=" leaves the note alone.
    const std::size_t from = body.find(' ') + 1;
    out.push_back(body.substr(from, body.rfind(" due=") - from));
  }
  return out;
}

std::vector<std::string> dues(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& body : bodies(lines, "[presentseq] at=")) {
    // Starts after " due=" and drops the final two characters, so "due=16.7ms" yields "16.7".
    const std::size_t from = body.rfind(" due=") + 5;
    out.push_back(body.substr(from, body.size() - 2 - from));
  }
  return out;
}

// Returns the text after "[owners] record " on each matching line.
std::vector<std::string> findings(const std::vector<std::string>& lines) { return bodies(lines, "[owners] record "); }

}  // namespace presenter_test
