/*
 * Replaces the game's sky routine in two stages. First it calls the game's terrain preamble with
 * the argument 1 and a return address faked from the sky's call site. Then it natively draws each
 * listed sky sector whose scratchpad draw byte is nonzero. For each sector it runs a depth test,
 * projects the vertices into clip-code words, optionally fogs the colours, and decodes the strips
 * into flat or Gouraud triangles. All triangles form one packet chain that finish() links into the
 * bin after the last bin, setting v0 and v1 as the game does.
 */
#include "game/render/field/guest_sky.h"

#include <array>

#include "game/render/depth_bins.h"
#include "game/render/guest_render_globals.h"
#include "game/render/presented_view.h"
#include "game/render/terrain/colour_fades.h"
#include "game/render/terrain/terrain_facts.h"
#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/execution_budget.h"
#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/cpu/guest_call.h"
#include "runtime/psx/present/emit_memory.h"

namespace zolte::guest_sky {
namespace {

// One clip-code word per sector vertex, indexed by the vertex byte of a strip corner.
constexpr std::uint32_t kClipCodes = 0x1F800000;
constexpr std::uint32_t kDrawBytes = 0x1F8003C0;
// The draw bytes run to the scratchpad's end.
constexpr std::uint32_t kMaxSectors = 0x40;
constexpr std::uint32_t kRtps = 0x4A180001;
constexpr std::uint32_t kRotateOnly = 0x4A486012;
// Tags OR'd into the link word of the packet before each new packet, one tag per packet form.
constexpr std::uint32_t kFlatTag = 0x84000000;
constexpr std::uint32_t kGouraudTag = 0x86000000;
constexpr std::uint32_t kEdges = 0xF;

// Sign-extended halves of a packed screen or vertex word.
std::int32_t high16(std::uint32_t word) { return static_cast<std::int16_t>(word >> 16); }
std::int32_t low16(std::uint32_t word) { return static_cast<std::int16_t>(word & 0xFFFF); }

// Each caller passes its own static flag, so each kind of bad sector is reported once.
void reportOnce(bool& reported, std::uint32_t sector, std::string_view what) {
  if (reported) return;
  reported = true;
  quorin::warn("render", "sky sector 0x{:08X} {} and is skipped (reported once)", sector, what);
}

// A strip corner: a vertex's clip-code word and its colour index.
struct Corner {
  std::uint32_t vertex = 0;
  std::uint32_t colour = 0;
};

class SkyDrawer {
 public:
  SkyDrawer(Core& core, const guest_terrain::Facts& terrain, const guest_render_globals::Globals& globals)
      : core_(core), emit_{core}, terrain_(terrain), globals_(globals),
        bounds_(presentedBounds(core, terrain)) {
    psx::cpu::Gte& gte = core.gte();
    std::uint32_t rotation[5];
    for (std::uint32_t i = 0; i < 5; ++i) rotation[i] = core.mem_r32(globals.cameraRotation + 4 * i);
    gte.loadRotation(rotation);
    const std::uint32_t zero[3] = {0, 0, 0};
    gte.loadTranslation(zero);
    fog_ = core.mem_r32(terrain.fogFactor);
    const std::uint32_t cursor = core.mem_r32(globals.primitiveCursor);
    previous_ = cursor;
    // The packet chain starts one word after the cursor, and the word at the cursor becomes the
    // link to the first packet.
    write_ = start_ = cursor + 4;
    // 1024 bytes are kept clear below the work-area top; the limit is checked before each strip,
    // not before each triangle.
    limit_ = core.mem_r32(globals.workAreaTop) - 1024;
    v1_ = core.gpr[3];
  }

  void draw(const Facts& sky) {
    // The sky record holds two words: the sector count, then the address of the sector pointer
    // list.
    const std::uint32_t count = core_.mem_r32(sky.skyRecord);
    const std::uint32_t list = core_.mem_r32(sky.skyRecord + 4);
    if (count > kMaxSectors) {
      static bool reported = false;
      if (!reported) {
        reported = true;
        quorin::warn("render", "the sky lists {} sectors; only the first {} have draw bytes (reported once)", count,
                     kMaxSectors);
      }
    }
    for (std::uint32_t k = 0; k < count && k < kMaxSectors; ++k) {
      if (core_.mem_r8(kDrawBytes + k) == 0) continue;
      // A full packet buffer ends the walk, but finish() still closes and links what was emitted.
      if (!sector(core_.mem_r32(list + 4 * k))) break;
    }
    finish();
  }

 private:
  // False when the packet buffer is full: the sky ends there.
  bool sector(std::uint32_t at) {
    psx::cpu::Gte& gte = core_.gte();
    const std::uint32_t extent = core_.mem_r32(at + 4);
    gte.writeData(0, core_.mem_r32(at));
    gte.writeData(1, static_cast<std::uint32_t>(high16(extent)));
    gte.execute(kRotateOnly);
    const std::uint32_t origin = core_.mem_r32(at + 8);
    v1_ = origin;
    // Data 11 holds the rotated centre depth; at or below the low half of the extent the sector is
    // behind the camera and is skipped. For example, a depth of 300 with an extent of 400 gives
    // -100.
    if (static_cast<std::int32_t>(gte.readData(11)) - low16(extent) <= 0) return true;

    const std::uint32_t shape = core_.mem_r32(at + 12);
    // The shape word holds the vertex count in its low byte, the colour count in the next byte,
    // and the base height in the high half.
    const std::uint32_t vertices = shape & 0xFF;
    const std::uint32_t colours = (shape >> 8) & 0xFF;
    // Strips index the sector's colours; without any they would read the
    // strip words as colours.
    if (colours == 0) {
      static bool reported = false;
      reportOnce(reported, at, "has no colours");
      return true;
    }
    if (vertices == 0) {
      static bool reported = false;
      reportOnce(reported, at, "has no vertices");
      return true;
    }
    if (!project(at, origin, shape, vertices)) return true;

    // A sector lays out five header words, then the vertex words, then the colour words, then the
    // strip words.
    const std::uint32_t strips = at + 20 + 4 * vertices + 4 * colours;
    std::uint32_t base = at + 20 + 4 * vertices;
    // With fog on, strips index the faded table that fogColours fills, and v1 takes that call's
    // result.
    if (fog_ != 0) {
      v1_ = guest_terrain::fogColours(emit_, gte, terrain_.fogColour, terrain_.fadedColours, base, strips + 4, fog_);
      base = terrain_.fadedColours;
    }
    colours_ = base;
    return walkStrips(strips, core_.mem_r32(at + 16));
  }

  // Projects the sector's vertices into clip-code words; false when every
  // vertex lies beyond one edge.
  bool project(std::uint32_t at, std::uint32_t origin, std::uint32_t shape, std::uint32_t vertices) {
    psx::cpu::Gte& gte = core_.gte();
    const std::uint32_t z0 = static_cast<std::uint32_t>(high16(shape));
    const auto load = [&](std::uint32_t v) {
      const std::uint32_t xy = ((origin >> 16) - (v & 0x3FF)) * 65536u +
                               (static_cast<std::uint32_t>(low16(origin)) - ((v >> 10) & 0x7FF));
      gte.writeData(0, xy);
      gte.writeData(1, (v >> 21) + z0);
      v1_ = xy;
    };
    std::uint32_t product = 0xFFFFFFFF;
    load(core_.mem_r32(at + 20));
    // The next vertex is loaded before the current result is read back, so the final pass loads
    // the word after the last vertex, which is never projected.
    for (std::uint32_t i = 0; i < vertices; ++i) {
      gte.execute(kRtps);
      load(core_.mem_r32(at + 24 + 4 * i));
      const std::uint32_t s = gte.projected(2).screen;
      // The screen word is shifted up five bits and the low four bits mark top, bottom, left and
      // right overflow.
      std::uint32_t code = s << 5;
      if (static_cast<std::int32_t>(s - static_cast<std::uint32_t>(bounds_.top)) <= 0) code |= 1;
      if (static_cast<std::int32_t>(s - static_cast<std::uint32_t>(bounds_.bottom)) >= 0) code |= 2;
      if (low16(s - static_cast<std::uint32_t>(bounds_.left)) <= 0) code |= 4;
      if (((s - static_cast<std::uint32_t>(bounds_.right)) & 0x8000) == 0) code |= 8;
      emit_.mem_w32(kClipCodes + 4 * i, code);
      v1_ = code;
      product &= code;
    }
    // AND-ing every code keeps an edge bit only if all vertices share it; for example, codes
    // ending in 5 and 4 share 4, so the sector is left of the view.
    return (product & kEdges) == 0;
  }

  bool walkStrips(std::uint32_t stripWords, std::uint32_t layout) {
    // The layout's high half is the byte offset to the half-word stream, and its low half is that
    // stream's length.
    std::uint32_t half = stripWords + (layout >> 16);
    const std::uint32_t end = half + (layout & 0xFFFF);
    std::uint32_t word = stripWords;
    for (;;) {
      if (static_cast<std::int32_t>(limit_ - write_) <= 0) return false;
      if (half >= end) return true;
      const std::uint32_t w = core_.mem_r32(word);
      const std::uint32_t h0 = core_.mem_r16(half);
      word += 4;
      half += 2;
      // A strip's word holds the extra-vertex count in bits 0..2, three 7-bit colour indices, and
      // a vertex in its top byte.
      Corner x1{h0 & 0xFF, (w >> 10) & 0x7F};
      Corner x2{w >> 24, (w >> 3) & 0x7F};
      const Corner a{(h0 >> 8) & 0xFF, (w >> 17) & 0x7F};
      triangle(a, x1, x2, a.colour == x1.colour && a.colour == x2.colour);
      for (std::uint32_t more = w & 7; more > 0; --more) {
        const std::uint32_t h = core_.mem_r16(half);
        half += 2;
        const Corner n{h & 0xFF, (h >> 8) & 0x7F};
        // Bit 15 of a continuation chooses which of the last two corners stays, keeping the
        // strip's winding.
        if (h & 0x8000) {
          triangleByColour(x1, x2, n);
          x1 = x2;
        } else {
          triangleByColour(x2, x1, n);
        }
        x2 = n;
      }
    }
  }

  std::uint32_t colour(const Corner& corner) const { return core_.mem_r32(colours_ + 4 * corner.colour); }
  std::uint32_t code(const Corner& corner) const { return core_.mem_r32(kClipCodes + 4 * corner.vertex); }

  void triangleByColour(const Corner& a, const Corner& b, const Corner& c) {
    const std::uint32_t ca = colour(a);
    triangle(a, b, c, ca == colour(b) && ca == colour(c));
  }

  void triangle(const Corner& a, const Corner& b, const Corner& c, bool flat) {
    const std::array<std::uint32_t, 3> codes{code(a), code(b), code(c)};
    v1_ = codes[2];
    // A triangle is dropped when all three corners lie beyond the same edge.
    if (codes[0] & codes[1] & codes[2] & kEdges) return;
    emit(codes, {colour(a), colour(b), colour(c)}, flat);
  }

  void emit(const std::array<std::uint32_t, 3>& codes, const std::array<std::uint32_t, 3>& colours, bool flat) {
    // The arithmetic shift restores the screen word; it is exact only while the high half fits in
    // 11 signed bits.
    const auto screen = [](std::uint32_t code) { return static_cast<std::uint32_t>(static_cast<std::int32_t>(code) >> 5); };
    // Fills the previous packet's link word with this packet's address and the previous packet's
    // tag; with tag_ still 0, the word at the cursor gets a plain address.
    emit_.mem_w32(previous_, write_ ^ tag_);
    previous_ = write_;
    emitted_ = true;
    emit_.mem_w32(write_ + 8, screen(codes[0]));
    if (flat) {
      // The flat form takes one colour, with its top byte lowered by 0x10, and uses 20 bytes
      // instead of 28.
      emit_.mem_w32(write_ + 4, colours[0] - 0x10000000);
      emit_.mem_w32(write_ + 12, screen(codes[1]));
      emit_.mem_w32(write_ + 16, screen(codes[2]));
      tag_ = kFlatTag;
      write_ += 20;
    } else {
      emit_.mem_w32(write_ + 4, colours[0]);
      emit_.mem_w32(write_ + 12, colours[1]);
      emit_.mem_w32(write_ + 16, screen(codes[1]));
      emit_.mem_w32(write_ + 20, colours[2]);
      emit_.mem_w32(write_ + 24, screen(codes[2]));
      tag_ = kGouraudTag;
      write_ += 28;
    }
  }

  void finish() {
    emit_.mem_w32(globals_.primitiveCursor, write_);
    const std::uint32_t bin = core_.mem_r32(globals_.lastBin) + 8;
    if (emitted_) {
      // The last packet gets its tag with the top bit flipped in place of a next address; for
      // example, a final flat packet gets 0x04000000.
      emit_.mem_w32(previous_, tag_ ^ 0x80000000u);
      if (depth_bins::linkIntoBin(emit_, bin, start_, previous_) != 0) v1_ = start_ >> 16;
    }
    // lastBin advances by 8 even when no packet was emitted.
    emit_.mem_w32(globals_.lastBin, bin);
    core_.gpr[2] = bin;
    core_.gpr[3] = v1_;
  }

  Core& core_;
  const psx::present::EmitMemory emit_;
  const guest_terrain::Facts& terrain_;
  const guest_render_globals::Globals& globals_;
  guest_terrain::ScreenBounds bounds_;
  std::uint32_t start_ = 0;
  std::uint32_t previous_ = 0;
  std::uint32_t write_ = 0;
  std::uint32_t limit_ = 0;
  std::uint32_t tag_ = 0;
  std::uint32_t fog_ = 0;
  std::uint32_t colours_ = 0;
  std::uint32_t v1_ = 0;
  bool emitted_ = false;
};

}  // namespace

void draw(Core& core, const Facts& sky, const guest_terrain::Facts& terrain,
          const guest_render_globals::Globals& globals) {
  guest_render_globals::spillBorrowedRegisters(core, globals.saveArea);
  const std::uint32_t ra = core.gpr[31];
  // The return address is set to the game's preamble call site plus 8, as if the game itself had
  // made the call.
  core.gpr[31] = sky.preambleCall + 8;
  const std::uint32_t argument[] = {1};
  const psx::cpu::ExecutionResult preamble = psx::cpu::dispatchGuestWithArguments(
      core, terrain.preambleEntry, argument, psx::cpu::ExecutionBudget::currentTurn(core));
  core.gpr[31] = ra;
  // If the preamble does not complete, the sky is not drawn.
  if (!psx::cpu::completeOrFail(core, preamble, sky.name)) return;
  SkyDrawer(core, terrain, globals).draw(sky);
}

}  // namespace zolte::guest_sky
