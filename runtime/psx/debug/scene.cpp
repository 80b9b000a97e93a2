/*
 * Turns a guest ordering table into a text listing. writeScene walks the table node by node with
 * OrderingTableWalk. At each node it first classifies the host packets placed before that node,
 * then the node's own words, and it ends with a totals line. classify decodes GPU commands by
 * their top byte, both to count them and to know how many words each one takes. captureText runs
 * such a writer into a memory stream so logScene can split the result into log lines; dumpDisplay
 * prints the GPU's display area and draw origin.
 */
#include "runtime/psx/debug/scene.h"

#include <cstdlib>
#include <span>
#include <string_view>

#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/gpu/gpu_device.h"
#include "runtime/psx/gpu/host_packets.h"
#include "runtime/psx/gpu/ordering_table.h"

namespace psx::debug {
std::optional<std::string> captureText(const std::function<void(std::FILE*)>& writer) {
  char* buffer = nullptr;
  std::size_t size = 0;
  // open_memstream owns buffer and size until fclose sets them to the final text; they are read
  // only after the close, then buffer is released with free.
  std::FILE* stream = open_memstream(&buffer, &size);
  if (stream == nullptr) return std::nullopt;
  writer(stream);
  std::fclose(stream);
  // A null buffer after the close gives an empty string instead of constructing one from null.
  std::string text(buffer != nullptr ? buffer : "", buffer != nullptr ? size : 0);
  std::free(buffer);
  return text;
}

namespace {

struct SceneTotals {
  int poly = 0;
  int rect = 0;
  int line = 0;
  int fill = 0;
  int vramCopy = 0;
  int upload = 0;
  int env = 0;
  int hostPackets = 0;
};

// Frame 0 when no game is attached.
int frameNumber(Core& core) { return core.game != nullptr ? static_cast<int>(core.game->frameNumber) : 0; }

// Coordinates in VRAM: 10 bits of x in the low half, 9 bits of y in the high.
int vramX(std::uint32_t word) { return static_cast<int>(word & 0x3FF); }
// For 0x00F00140, x = 0x140 = 320 and y = 0xF0 = 240.
int vramY(std::uint32_t word) { return static_cast<int>((word >> 16) & 0x1FF); }

// Each command is counted once and the index moves past its parameters; a
// parameter beyond the span reads as 0, so a truncated packet prints zeros
// instead of reading the next node's words.
void classify(std::span<const std::uint32_t> words, SceneTotals& totals, std::FILE* out) {
  auto at = [&](std::size_t i) { return i < words.size() ? words[i] : 0u; };
  std::size_t i = 0;
  while (i < words.size()) {
    const std::uint32_t command = words[i];
    // The top byte selects the command; the low three bytes hold its colour, red in the lowest.
    const std::uint32_t op = command >> 24;
    const int red = static_cast<int>(command & 0xFF);
    const int green = static_cast<int>((command >> 8) & 0xFF);
    const int blue = static_cast<int>((command >> 16) & 0xFF);
    std::size_t advance = 1;
    if (op == 0x02) {
      ++totals.fill;
      std::fprintf(out, "  FILL rgb=(%d,%d,%d) at(%d,%d) %dx%d\n", red, green, blue, vramX(at(i + 1)),
                   vramY(at(i + 1)), vramX(at(i + 2)), vramY(at(i + 2)));
      advance = 3;
    } else if (op >= 0x80 && op <= 0x9F) {
      ++totals.vramCopy;
      std::fprintf(out, "  COPY src(%d,%d)->dst(%d,%d) %dx%d [reflection/fade]\n", vramX(at(i + 1)), vramY(at(i + 1)),
                   vramX(at(i + 2)), vramY(at(i + 2)), vramX(at(i + 3)), vramY(at(i + 3)));
      advance = 4;
    } else if (op >= 0xA0 && op <= 0xBF) {
      // Skips the command, destination and size words.
      ++totals.upload;
      advance = 3;
    } else if (op >= 0xE1 && op <= 0xE6) {
      // Environment commands take one word, so advance stays 1, as it does for any op not matched
      // here.
      ++totals.env;
    } else if (op >= 0x20 && op <= 0x3F) {
      ++totals.poly;
      const bool textured = (op & 0x04) != 0;
      if ((op & 0x02) != 0 && !textured) {
        std::fprintf(out, "  POLY semi flat rgb=(%d,%d,%d) [fade/overlay?]\n", red, green, blue);
      }
      const std::size_t vertices = (op & 0x08) != 0 ? 4 : 3;
      // Each vertex has a position word and, when textured, a texture word; a shaded polygon
      // (0x10) has a colour per vertex, else one colour word. So 0x2C, a textured flat quad, takes
      // 4*2+1 = 9 words, and 0x38, a shaded quad, takes 4+4 = 8.
      advance = vertices * (textured ? 2 : 1) + ((op & 0x10) != 0 ? vertices : 1);
    } else if (op >= 0x60 && op <= 0x7F) {
      ++totals.rect;
      // A size field of 0 means an explicit size word follows, and texturing adds one word: 0x64
      // takes 2+1+1 = 4 words, 0x7C takes 2+0+1 = 3.
      advance = 2 + ((op & 0x18) == 0 ? 1 : 0) + ((op & 0x04) != 0 ? 1 : 0);
    } else if (op >= 0x40 && op <= 0x5F) {
      // A polyline's length is only known from its terminator, so the rest
      // of the span is not read as commands.
      ++totals.line;
      return;
    } else if (op >= 0xC0 && op <= 0xDF) {
      // Ops 0xC0 to 0xDF are skipped as three words without being counted.
      advance = 3;
    }
    i += advance;
  }
}

void writeScene(Core& core, std::uint32_t head, std::FILE* out) {
  const int frame = frameNumber(core);
  // The head is shown as a cached-segment address built from its word-aligned bits below 2 MiB.
  std::fprintf(out, "[scene] f%d OT@0x%08X \xE2\x80\x94 classified display list:\n", frame,
               (head & 0x1FFFFC) | Core::kKseg0);
  SceneTotals totals;
  psx::gpu::OrderingTableWalk walk(core, head);
  const psx::gpu::HostPackets& packets = walk.hostPackets();
  // A do-while, so the first node is classified before advance is asked for the next one.
  do {
    const std::uint32_t node = psx::gpu::HostPackets::ramOffset(walk.node());
    // Starts at the first packet for this node; the loop stops at the first packet that belongs to
    // another node or is marked as placed after it.
    for (std::size_t p = packets.first(node, false); p < packets.selectedCount(); ++p) {
      const psx::gpu::HostPackets::Packet& packet = packets.selectedPacket(p);
      if (packet.node != node || packet.after) break;
      ++totals.hostPackets;
      classify(packets.words(packet), totals, out);
    }
    classify(walk.words(), totals, out);
  } while (walk.advance());
  std::fprintf(out,
               "[scene] f%d totals: poly=%d rect=%d line=%d fill=%d vramcopy=%d upload=%d env=%d host-packets=%d\n",
               frame, totals.poly, totals.rect, totals.line, totals.fill, totals.vramCopy, totals.upload, totals.env,
               totals.hostPackets);
}

}  // namespace

// Lists the table the core last recorded in lastDrawListHead.
void dumpScene(Core& core, std::FILE* out) { writeScene(core, core.lastDrawListHead, out); }

void logScene(Core& core, std::uint32_t head) {
  const std::optional<std::string> text = captureText([&](std::FILE* out) { writeScene(core, head, out); });
  if (!text) {
    quorin::error("gpu-diag", "could not allocate the {} diagnostic stream", "scene");
    return;
  }
  std::string_view rest = *text;
  while (!rest.empty()) {
    // A last line without a line feed is logged whole, since substr with npos takes the rest.
    const std::size_t end = rest.find('\n');
    quorin::info("scene", "{}", rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
}

void dumpDisplay(Core& core, std::FILE* out) {
  const psx::gpu::DisplayArea area = core.gpu().displayArea();
  const psx::gpu::DrawAreaOrigin origin = core.gpu().drawAreaOrigin();
  std::fprintf(out, "[disp] f%d display VRAM rect = (%d,%d) %dx%d %s%s\n", frameNumber(core), area.x, area.y,
               area.width, area.height, area.pal ? "PAL" : "NTSC", area.depth24 ? "  24-BIT" : "");
  std::fprintf(out, "  draw area origin = (%d,%d)\n", origin.x, origin.y);
}

}  // namespace psx::debug
