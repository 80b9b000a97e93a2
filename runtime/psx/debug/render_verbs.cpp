/*
 * Debug verbs for rendering: picking the render path, capturing screen, device, present and VRAM
 * images to scratch files, reading VRAM words, dumping scene and display text, and finding a
 * packet in the last walked ordering table. Each verb reads its words from the Call, answers
 * through call.reply, and turns bad input away with call.usage or call.refuse before touching the
 * game. Capture files go through DebugCommands::scratchFile under a fixed folder, and
 * answerWritten turns a failed write into a refusal.
 */
#include "runtime/psx/debug/render_verbs.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "quorin/text.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/debug/command_args.h"
#include "runtime/psx/debug/ot_attr.h"
#include "runtime/psx/debug/scene.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/game/mods.h"
#include "runtime/psx/gpu/host_packets.h"
#include "runtime/psx/gpu/ordering_table.h"
#include "runtime/psx/gpu/record_geometry.h"
#include "runtime/psx/present/display_presenter.h"
#include "runtime/psx/present/owner_journal.h"
#include "runtime/psx/present/render_path.h"
#include "runtime/psx/render/captures.h"
#include "runtime/psx/render/fault_latch.h"
#include "runtime/psx/render/render_device.h"
#include "runtime/psx/render/render_state.h"

namespace psx::debug::verbs {
namespace {

using psx::present::RenderPath;

constexpr std::string_view kShotFolder = "screenshots";

// Runs a stdio writer into memory and answers its text line by line.
void replyView(const Call& call, const std::function<void(std::FILE*)>& writer) {
  // With no capture stream the verb is refused and the writer is not run.
  const std::optional<std::string> text = psx::debug::captureText(writer);
  if (!text) return call.refuse("no reply stream");
  DebugCommands::replyLines(call.reply, *text);
}
constexpr std::uint32_t kVramWidth = 1024;
constexpr std::uint32_t kVramHeight = 512;
// Rows listed by the owners verb when word 1 gives no count.
constexpr std::size_t kDefaultOwnerRows = 20;
// The internal-resolution setting's own range; 0 is automatic.
constexpr std::uint32_t kMaxInternalResolution = 4;
// Each frame is a file of its own, numbered in four digits.
constexpr std::uint32_t kMaxSequenceFrames = 1000;
// Upper limit on the words one vkpix call reads; larger requests are clamped.
constexpr std::uint32_t kMaxPixelWords = 64;

std::string_view pathName(RenderPath path) {
  switch (path) {
    case RenderPath::kRecord:
      return "record";
    case RenderPath::kDevice:
      return "device";
  }
  // Reached only for a value outside the enum's named paths.
  return "?";
}

// The file a capture verb writes: word 1 as a name under the screenshots
// folder, else the verb's default; refused with the verb's own word.
std::optional<std::string> shotPath(const Call& call, std::string_view defaultName) {
  std::string error;
  std::optional<std::string> path =
      DebugCommands::scratchFile(kShotFolder, DebugCommands::pathOr(call, 1, defaultName), error);
  if (!path) call.refuse(fmt::format("{} refused: {}", call.args.word(0), error));
  return path;
}

// A false write becomes a refusal naming the verb and the path; otherwise the prepared answer is
// sent.
void answerWritten(const Call& call, bool written, const std::string& path, std::string_view answer) {
  if (!written) return call.refuse(fmt::format("{}: nothing was written to {}", call.args.word(0), path));
  call.reply(answer);
}

}  // namespace

void owners(const Call& call) {
  psx::present::OwnerJournal& journal = call.core.requireGame().ownerJournal();
  std::size_t rows = kDefaultOwnerRows;
  // "write" flushes the journal and then lists the default rows; a number sets the row count
  // instead.
  if (call.args.word(1) == "write") {
    journal.flush(call.core);
  } else if (const std::optional<std::uint32_t> count = call.args.number(1)) {
    rows = *count;
  }
  DebugCommands::replyLines(call.reply, journal.describe(rows));
}

void renderPath(const Call& call) {
  const std::string_view word = call.args.word(1);
  // With no word the verb only reports. An unknown name replies with usage and still reports the
  // unchanged path.
  if (!word.empty()) {
    const std::string name = quorin::text::ascii_lower(word);
    if (name == "record") {
      call.core.renderPath = RenderPath::kRecord;
    } else if (name == "device") {
      call.core.renderPath = RenderPath::kDevice;
    } else {
      call.usage(fmt::format("renderpath: '{}' is not a path; valid: record | device", word));
    }
  }
  call.reply(fmt::format("render path = {}", pathName(call.core.renderPath)));
}

void latchGpuFault(const Call& call) {
  // Latches the render device off; the reply says the session ends at its next step.
  call.core.requireGame().renderDevice.latchFault(psx::render::FaultCause::kGpuFault, "control channel",
                                                  "latched through the control channel");
  call.reply("the presentation device is latched off; the session ends at its next step");
}

void setInternalResolution(const Call& call) {
  const std::optional<std::uint32_t> scale = call.args.number(1);
  if (!scale) return call.usage("setires <0..4> (0 = auto)");
  if (*scale > kMaxInternalResolution) {
    return call.usage(
        fmt::format("setires refused: {} is above {}, the largest scale", *scale, kMaxInternalResolution));
  }
  Mods& mods = call.core.requireGame().mods();
  // The cast is exact, since the scale was checked to be at most 4.
  mods.ires = static_cast<std::int32_t>(*scale);
  call.reply(fmt::format("mods.ires = {}", mods.ires));
}

void shot(const Call& call) {
  const std::optional<std::string> path = shotPath(call, "dbg.png");
  if (!path) return;
  Game& game = call.core.requireGame();
  std::string error;
  if (!game.displayPresenter().shot(*path, error)) return call.refuse(fmt::format("shot: {}", error));
  // guest_scan is the height of the rectangle the presenter shows.
  call.reply(fmt::format("shot -> {} [render path = {}] guest_scan={}", *path, pathName(call.core.renderPath),
                         game.displayPresenter().presentedRect(call.core).height));
}

void deviceShot(const Call& call) {
  const std::optional<std::string> path = shotPath(call, "dbg_vk.png");
  if (!path) return;
  answerWritten(call, call.core.requireGame().renderState().shot(*path), *path, fmt::format("vkshot -> {}", *path));
}

void presentShot(const Call& call) {
  const std::optional<std::string> path = shotPath(call, "dbg_present.png");
  if (!path) return;
  answerWritten(call, call.core.requireGame().renderState().presentShot(*path), *path,
                fmt::format("pshot -> {}", *path));
}

void presentSequence(const Call& call) {
  const std::optional<std::uint32_t> count = call.args.number(1);
  // The count must be 1 to 1000. The folder is word 2, "preseq" by default, and it is checked
  // before anything is armed.
  if (!count || *count == 0) return call.usage("preseq <N> [dir]");
  if (*count > kMaxSequenceFrames) {
    return call.usage(fmt::format("preseq refused: {} frames is more than {}", *count, kMaxSequenceFrames));
  }
  std::string error;
  const std::optional<std::string> directory =
      DebugCommands::scratchFile(kShotFolder, DebugCommands::pathOr(call, 2, "preseq"), error);
  if (!directory) return call.refuse(fmt::format("preseq refused: {}", error));
  // Only arms the capture; the files appear at the next presents.
  call.core.requireGame().renderState().preseqArm(static_cast<std::int32_t>(*count), *directory);
  call.reply(fmt::format("preseq armed: next {} presents -> {}/p%04d.ppm", *count, *directory));
}

void vramRegion(const Call& call) {
  // Fewer than two words means no file name was given.
  if (call.args.count() < 2) return call.usage("usage: vram <name> [x y w h] (VRAM is 1024x512)");
  const std::uint32_t x = call.args.number(2).value_or(0);
  const std::uint32_t y = call.args.number(3).value_or(0);
  const std::uint32_t width = call.args.number(4).value_or(kVramWidth);
  const std::uint32_t height = call.args.number(5).value_or(kVramHeight);
  // The picture wraps around VRAM, so any corner is fine, but no side may
  // be empty or longer than VRAM's.
  if (width == 0 || height == 0 || width > kVramWidth || height > kVramHeight) {
    return call.usage(fmt::format("vram refused: {}x{} is not within VRAM's {}x{}", width, height, kVramWidth,
                                  kVramHeight));
  }
  std::string error;
  const std::optional<std::string> path = DebugCommands::scratchFile(kShotFolder, call.args.word(1), error);
  if (!path) return call.refuse(fmt::format("vram refused: {}", error));
  // Corners wrap into VRAM, e.g. x = 1100 becomes 1100 % 1024 = 76.
  const psx::gpu::VramRect rect{static_cast<std::int32_t>(x % kVramWidth), static_cast<std::int32_t>(y % kVramHeight),
                                static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
  answerWritten(call, psx::render::vramRegion(call.core, *path, rect), *path,
                fmt::format("vram ({},{} {}x{}) -> {}", rect.x, rect.y, width, height, *path));
}

void vramRaw(const Call& call) {
  if (call.args.count() < 2) return call.usage("usage: vramraw <name>");
  std::string error;
  // Raw dumps go under the bin folder, not the screenshots folder.
  const std::optional<std::string> path = DebugCommands::scratchFile("bin", call.args.word(1), error);
  if (!path) return call.refuse(fmt::format("vramraw refused: {}", error));
  answerWritten(call, psx::render::vramRaw(call.core, *path), *path, fmt::format("vramraw -> {}", *path));
}

void vramPixels(const Call& call) {
  // Coordinates wrap like vram's; a count of 100 is clamped to 64, and a count of 0 reads and
  // prints no words.
  const std::uint32_t x = call.args.number(1).value_or(0) % kVramWidth;
  const std::uint32_t y = call.args.number(2).value_or(0) % kVramHeight;
  const std::uint32_t count = std::min(call.args.number(3).value_or(1), kMaxPixelWords);
  std::array<std::uint16_t, kMaxPixelWords> words{};
  psx::render::vramWords(call.core, static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                         std::span(words).first(count));
  std::string answer = fmt::format("vkpix ({},{} x{}):", x, y, count);
  for (std::uint32_t i = 0; i < count; ++i) answer += fmt::format(" {:04X}", words[i]);
  call.reply(answer);
}

void scene(const Call& call) {
  replyView(call, [&](std::FILE* out) { psx::debug::dumpScene(call.core, out); });
}

void display(const Call& call) {
  replyView(call, [&](std::FILE* out) { psx::debug::dumpDisplay(call.core, out); });
}

// The verb's outcome is the one the otattr subcommand returned, such as kRefused or kBadArguments.
void otAttribution(const Call& call) { call.outcome = call.core.otAttr().runCommand(call.core, call.args, call.reply); }

void otWhere(const Call& call) {
  using psx::gpu::HostPackets;
  const std::optional<std::uint32_t> packet = call.args.hex(1);
  const std::optional<std::uint32_t> base = call.args.hex(2);
  if (!packet || !base) return call.usage("usage: otwhere <packet-hex> <ot-base-hex> [entries=2048]");
  if (call.core.lastDrawListHead == 0) return call.refuse("otwhere: no ordering table walked yet");
  const std::uint32_t target = HostPackets::ramOffset(*packet);
  const std::uint32_t table = HostPackets::ramOffset(*base);
  // The table spans a default of 2048 four-byte entries, with its end computed in 64 bits.
  const std::uint64_t tableEnd = table + 4 * std::uint64_t{call.args.number(3).value_or(2048)};
  // The walk refuses a cycle, so a looping guest list still ends here.
  psx::gpu::OrderingTableWalk walk(call.core, call.core.lastDrawListHead);
  std::int64_t bucket = -1;
  std::uint64_t position = 0;
  std::uint32_t index = 0;
  bool met = false;
  do {
    const std::uint32_t node = HostPackets::ramOffset(walk.node());
    const std::size_t before = walk.hostPackets().packetsBefore(node);
    // A node inside the table's own entries starts bucket (node-table)/4 at position 0. Each later
    // node outside it adds itself plus the host packets before it. Table 0x1000 and node 0x1010
    // give bucket 4, and a packet after it preceded by one host packet is at position 2.
    if (node >= table && node < tableEnd) {
      bucket = (node - table) / 4;
      position = 0;
    } else {
      position += before + 1;
    }
    // The walk goes on after a match, so every match is printed; one met before any table entry
    // shows bucket -1.
    if (node == target) {
      met = true;
      call.reply(fmt::format("otwhere 0x{:08X}: bucket={} posInBucket={} chainIdx={} hdr=0x{:08X} hostPacketsBefore={} "
                             "movedX={}",
                             node | 0x80000000u, bucket, position, index, walk.header(), before, walk.movedX()));
    }
    ++index;
  } while (walk.advance());
  // Only the packet's RAM offset is compared, so every segment alias of an address finds the same
  // node.
  if (!met) call.reply(fmt::format("otwhere 0x{:08X}: not in the last-walked ordering table", *packet));
}

}  // namespace psx::debug::verbs
