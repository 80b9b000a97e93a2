/*
 * Draws the far terrain from a title's FarFormat. run reads the bin limit, the draw distance, the
 * deepest-bin mark and the camera, then walks the far sector list until it ends or the packet
 * buffer fills. Each sector projects its far mesh into the scratch vertex table, may fade its
 * colour table toward the fog, and passes each 8-byte polygon record to polygon. polygon rejects
 * clipped polygons, culls by NCLIP winding, picks a bin and emits a Gouraud packet. colours_ is
 * set per sector before its polygons read it, and mark_ is loaded before the walk and written back
 * after it.
 */
#include "game/render/terrain/far_pass.h"

#include <array>
#include <cstdint>
#include <optional>

#include "game/render/depth_bins.h"
#include "game/render/guest_render_globals.h"
#include "game/render/terrain/colour_fades.h"
#include "game/render/terrain/face_culling.h"
#include "game/render/terrain/scratch_tables.h"
#include "game/render/terrain/sector_lists.h"
#include "game/render/terrain/sector_packets.h"
#include "game/render/terrain/terrain_facts.h"
#include "game/render/terrain/terrain_frame.h"
#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/depth_unit.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/present/emit_memory.h"

namespace zolte::guest_terrain {
namespace {

constexpr std::uint32_t kNearLimit = 0xFFFFF8A0;  // -1,888; the selector raises it by 512 a step
constexpr std::uint32_t kTable = scratch_tables::kVertexTable;
constexpr unsigned kFogRegister = 11;
constexpr unsigned kSxy0 = 12;
constexpr unsigned kMac0 = 24;
// Bins the draw distance leaves to the far end of the detail pass.
constexpr std::int32_t kNearOverlapBins = 32;
// Bit 2 of a polygon's word 1; kSemiTransparentCommand is the GPU command's semi-transparency bit,
// added to the first colour word.
constexpr std::uint32_t kSemiTransparent = 4;
constexpr std::uint32_t kSemiTransparentCommand = 0x02000000;
// Tag of the draw-mode packet: its top byte counts the two words after it, hence kDrawModeBytes of
// 12.
constexpr std::uint32_t kDrawModeTag = 0x02000000;
constexpr std::uint32_t kDrawModeBytes = 12;

class FarPass {
 public:
  FarPass(TerrainFrame& frame, const FarFormat& format)
      : frame_(frame), format_(format), emit_(frame.emit), gte_(frame.core.gte()) {}

  void run();

 private:
  // One polygon's corners: entries are vertex-table addresses, screens the words read there
  // (turned back into screen words once clipped), and depths the SZ3 words stored after them;
  // count is 3 when the third and fourth indices match.
  struct Corners {
    std::array<std::uint32_t, 4> entries{};
    std::array<std::uint32_t, 4> screens{};
    std::array<std::uint32_t, 4> depths{};
    std::size_t count = 0;
  };

  // False once the packet buffer's limit is passed.
  bool sector(std::uint32_t word);
  // full means the cursor passed the primitive limit; sector then stops the whole walk.
  enum class Outcome : std::uint8_t { skipped, linked, full };
  Outcome polygon(std::uint32_t address, bool clipped);
  bool facesCamera(bool doubleSided, const Corners& corners);
  // The bin of a facing polygon, or nothing when it lies outside the pass's
  // range of bins.
  std::optional<std::uint32_t> bin(std::uint32_t vertices, std::uint32_t shades, const Corners& corners);
  Outcome emit(std::uint32_t shades, std::uint32_t bin, const Corners& corners);
  // MAC0 holds the signed NCLIP winding of the three points last loaded.
  std::int32_t mac0() { return static_cast<std::int32_t>(gte_.readData(kMac0)); }
  void setResults(std::uint32_t v0, std::uint32_t v1) {
    if (!format_.resultsPerPolygon) return;
    frame_.result0 = v0;
    frame_.result1 = v1;
  }

  TerrainFrame& frame_;
  const FarFormat& format_;
  const psx::present::EmitMemory& emit_;
  psx::cpu::Gte& gte_;
  // First bin index not filled, compared unsigned: a limit word of 0x3000 with adjust -1 gives 95,
  // and a word below 128 wraps it to 0xFFFFFFFF.
  std::uint32_t binLimit_ = 0;
  // Draw-distance bin less 32, set and read only when drawDistanceWord is non-zero.
  std::int32_t nearBin_ = 0;
  // Absolute guest address: scratch plus the format's offset.
  std::uint32_t primitiveLimit_ = 0;
  // Index of the deepest bin filled; the game keeps it as a bin address, 8 bytes a bin.
  std::uint32_t mark_ = 0;
  // Colour table of the sector in hand: its own table after the vertex words, or the faded copy.
  std::uint32_t colours_ = 0;
  // Camera position words shifted right by 4, combined with each sector's origin.
  std::array<std::uint32_t, 3> camera_{};
};

void FarPass::run() {
  const auto& globals = frame_.globals;
  binLimit_ = (emit_.mem_r32(format_.binLimitWord) >> 7) + static_cast<std::uint32_t>(format_.binLimitAdjust);
  if (format_.drawDistanceWord != 0) {
    nearBin_ = static_cast<std::int32_t>(emit_.mem_r32(format_.drawDistanceWord) >> 7) - kNearOverlapBins;
  }
  primitiveLimit_ = frame_.scratch + format_.primitiveLimit;
  // lastBin holds a bin address; (address - bins) >> 3 is its index, so bins + 0x280 gives 80.
  if (format_.marksDeepestBin) mark_ = (emit_.mem_r32(globals.lastBin) - frame_.bins) >> 3;
  for (unsigned i = 0; i < 3; ++i) {
    const std::uint32_t word = emit_.mem_r32(globals.cameraPosition + 4 * i);
    // signedCamera keeps a negative coordinate negative after the shift; a logical shift would
    // turn it into a large positive value.
    camera_[i] = format_.signedCamera ? static_cast<std::uint32_t>(static_cast<std::int32_t>(word) >> 4) : word >> 4;
  }
  {
    // The depth unit lives only for the walk, set from the format's depth scale and offset.
    const psx::cpu::DepthUnit unit(gte_, format_.depthScale, format_.depthOffset);
    SectorList list(emit_, frame_.scratch + format_.list, "far sector");
    // A zero word ends the list; a false from sector means the buffer is full and ends it early.
    while (const std::uint32_t word = list.next()) {
      if (!sector(word)) break;
    }
  }
  if (format_.marksDeepestBin) {
    // The raised mark goes back as a bin address.
    frame_.core.mem_w32(globals.lastBin, frame_.bins + 8 * mark_, psx::cpu::ExecutableWriteSource::kMappedStore);
  }
}

bool FarPass::sector(std::uint32_t word) {
  // The low flag bits mark a clipped entry; masking them leaves the sector address.
  const std::uint32_t sector = word & ~format_.entryFlags;
  const std::uint32_t origin = emit_.mem_r32(sector + 8);
  const std::uint32_t vertical = emit_.mem_r16(sector + 14);
  // counts: bits 0-7 far vertices, 8-15 colours, 16-23 polygons, 24-25 the near selector; bit 31
  // set skips the fog fade.
  const std::uint32_t counts = emit_.mem_r32(sector + 16);
  const std::uint32_t vertexCount = counts & 0xFF;
  if (vertexCount == 0) {
    // Its polygons would take the previous sector's vertices.
    static bool reported = false;
    if (!reported) {
      reported = true;
      quorin::warn("render", "terrain: far sector 0x{:08X} has no far vertices; it is not drawn (reported once)",
                   sector);
    }
    return true;
  }
  // Vertex words start at +28. The origin's high half minus the first camera word gives Z0, the
  // second camera word minus the low half gives X0, and the third minus the halfword at +14 gives
  // Y0.
  const FarVertices mesh = {sector + 28, vertexCount, (origin >> 16) - camera_[0], camera_[1] - (origin & 0xFFFF),
                            camera_[2] - vertical};
  const bool clipped = (word & format_.entryFlags) != 0;
  // Clip codes are stored for any flagged entry; the view bounds are tested only when bit 0 is
  // set.
  FarClip clip = {clipped, (word & 1) != 0, 0, format_.nearTest};
  // Bits 24-25 of counts land on bits 9-10 of the limit: selector 0 keeps -1,888, and selector 3
  // gives -352.
  if (format_.nearTest) clip.nearLimit = static_cast<std::int32_t>(((counts >> 15) & 0x600) | kNearLimit);
  // An unseen or oversized mesh skips this sector but lets the walk go on.
  if (!projectFarVertices(frame_, mesh, clip, format_.height)) return true;

  // Colour words follow the vertex words, and 8-byte polygon records follow the colours.
  colours_ = sector + 28 + 4 * vertexCount;
  const std::uint32_t polygons = colours_ + 4 * ((counts >> 8) & 0xFF);
  const std::uint32_t fog = format_.fog ? gte_.readControl(kFogRegister) : 0;
  // Fading needs a non-zero fog factor in the GTE and bit 31 of counts clear; the faded copy then
  // serves every polygon of the sector.
  if (fog != 0 && (counts & 0x80000000) == 0) {
    frame_.result0 = polygons + 4;
    frame_.result1 = fogColours(emit_, gte_, frame_.facts.fogColour, frame_.facts.fadedColours, colours_,
                                polygons + 4, fog);
    colours_ = frame_.facts.fadedColours;
  }
  const std::uint32_t count = (counts >> 16) & 0xFF;
  for (std::uint32_t j = 0; j < count; ++j) {
    // A full buffer ends this sector and, through run, the pass.
    if (polygon(polygons + 8 * j, clipped) == Outcome::full) return false;
  }
  return true;
}

FarPass::Outcome FarPass::polygon(std::uint32_t address, bool clipped) {
  const std::uint32_t vertices = emit_.mem_r32(address);
  const std::uint32_t shades = emit_.mem_r32(address + 4);
  Corners corners;
  // Engine format: shifts 24, 17, 10 and 3 take 7-bit indices from word 0, each scaled by the
  // 8-byte entry size, so index 5 reads kTable + 40.
  for (unsigned k = 0; k < 4; ++k) {
    const auto shift = static_cast<unsigned>(format_.vertexShift - format_.indexStep * k);
    corners.entries[k] = kTable + 8 * ((vertices >> shift) & format_.indexMask);
  }
  const bool triangle = corners.entries[2] == corners.entries[3];
  corners.count = triangle ? 3 : 4;
  auto& screens = corners.screens;
  for (std::size_t k = 0; k < corners.count; ++k) screens[k] = emit_.mem_r32(corners.entries[k]);
  // The results show corners 1 and 2 before clipping, and again after unpacking.
  setResults(screens[1], screens[2]);
  if (clipped) {
    const std::uint32_t outside = triangle ? format_.triangleClipBits : scratch_tables::kOutside;
    std::uint32_t all = 0xFFFFFFFF;
    for (std::size_t k = 0; k < corners.count; ++k) all &= screens[k];
    // Dropped when every corner shares an outside bit; triangles use the format's bits (the
    // engine's 0xF includes the near bit 8), quads use kOutside.
    if ((all & outside) != 0) return Outcome::skipped;
    for (std::size_t k = 0; k < corners.count; ++k) {
      // The arithmetic shift drops the clip bits and keeps the sign of the high half.
      screens[k] = static_cast<std::uint32_t>(static_cast<std::int32_t>(screens[k]) >> scratch_tables::kClipShift);
    }
    setResults(screens[1], screens[2]);
  }

  // NCLIP runs here on the first three corners, so facesCamera can read MAC0 and, for quads, reuse
  // the loaded points.
  for (unsigned k = 0; k < 3; ++k) gte_.writeData(kSxy0 + k, screens[k]);
  gte_.execute(kNclip);
  for (std::size_t k = 0; k < corners.count; ++k) corners.depths[k] = emit_.mem_r32(corners.entries[k] + 4);
  if (!facesCamera((vertices & format_.doubleSided) != 0, corners)) return Outcome::skipped;
  const std::optional<std::uint32_t> chosen = bin(vertices, shades, corners);
  if (!chosen) return Outcome::skipped;
  return emit(shades, *chosen, corners);
}

bool FarPass::facesCamera(bool doubleSided, const Corners& corners) {
  // singleSided: a double-sided polygon passes unmeasured. A quad puts its fourth point in SXY0,
  // and when the first winding is not positive it measures (fourth, second, third) and passes on a
  // negative result.
  if (format_.culling == FarCulling::singleSided) {
    if (doubleSided) return true;
    if (corners.count == 3) return mac0() > 0;
    gte_.writeData(kSxy0, corners.screens[3]);
    if (mac0() > 0) return true;
    gte_.execute(kNclip);
    return mac0() < 0;
  }
  if (corners.count == 3) {
    // A double-sided winding of -1000 becomes 1,073,740,824 and passes; a single-sided one must be
    // positive.
    const std::uint32_t lift = doubleSided ? 0x40000000 : 0;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(mac0()) + lift) > 0;
  }
  const std::int32_t first = mac0();
  // The fourth point is written before the test, so SXY0 holds it whichever way the first winding
  // goes.
  gte_.writeData(kSxy0, corners.screens[3]);
  if (first > 0) return true;
  gte_.execute(kNclip);
  // A double-sided quad still runs the second NCLIP before it passes.
  return doubleSided || mac0() < 0;
}

std::optional<std::uint32_t> FarPass::bin(std::uint32_t vertices, std::uint32_t shades, const Corners& corners) {
  const bool triangle = corners.count == 3;
  const auto& depths = corners.depths;
  std::uint32_t sum = 0;
  for (std::size_t k = 0; k < corners.count; ++k) sum += depths[k];
  // Quads sum four depths and triangles count the third twice, so in both cases sum >> 5 is the
  // mean depth divided by 8.
  if (triangle) sum += depths[2];

  if (!format_.binBiasInColourWord) {
    const std::uint32_t bias = shades & 0xF;
    // Triangle depths 100, 200 and 300 sum to 900; 900 >> 5 = 28, plus a bias of 3 gives 31, and
    // firstBin 48 makes bin 79.
    const std::uint32_t bin = (sum >> 5) + (triangle ? bias : 8 * bias) + format_.firstBin;
    if (bin >= binLimit_) return std::nullopt;
    return bin;
  }
  // Here the limit is tested on the depth bin alone, before the bias and firstBin.
  const std::uint32_t bin = sum >> 5;
  if (bin >= binLimit_) return std::nullopt;
  if (format_.drawDistanceWord != 0) {
    // Word 0's low five bits raise the bin by 8 each; over is how far past the near bin the
    // polygon lies, and 32 or more bins short leaves it to the detail pass.
    const auto bias = static_cast<std::int32_t>(8 * (vertices & 0x1F));
    const std::int32_t over = static_cast<std::int32_t>(bin) + bias - nearBin_;
    if (over <= -kNearOverlapBins) return std::nullopt;
    if (over < 0) {
      // Drawn only when a corner reaches past the far end of the detail
      // pass.
      std::uint32_t all = 0xFFFFFFFF;
      for (std::size_t k = 0; k < corners.count; ++k) {
        // With nearBin_ 100 and no bias, a corner depth of 790 gives -10 and one of 810 gives +10;
        // the AND's sign bit stays set only when every corner is negative.
        all &= depths[k] + static_cast<std::uint32_t>(8 * (bias - nearBin_));
      }
      if (static_cast<std::int32_t>(all) < 0) return std::nullopt;
    }
  }
  // shades & 0xF8 adds a multiple of 8 bins.
  return bin + (shades & 0xF8) + format_.firstBin;
}

FarPass::Outcome FarPass::emit(std::uint32_t shades, std::uint32_t bin, const Corners& corners) {
  const bool triangle = corners.count == 3;
  std::uint32_t packet = frame_.cursor;
  // 0x30 and 0x38 are the GPU's Gouraud-shaded three- and four-point polygon commands.
  std::uint32_t command = triangle ? 0x30000000 : 0x38000000;
  if (format_.semiTransparency && (shades & kSemiTransparent) != 0) {
    emit_.mem_w32(packet, kDrawModeTag);
    // Bits 0-1 of word 1 land in bits 5-6 of the E1 draw-mode command, its blend field: mode 1
    // gives 0x620.
    emit_.mem_w16(packet + 4, static_cast<std::uint16_t>(((shades << 5) & 0x60) | 0x600));
    emit_.mem_w16(packet + 6, 0xE100);
    emit_.mem_w32(packet + 8, 0);
    // The draw-mode packet is linked into the same bin, and the cursor moves past it so the
    // polygon's packet follows.
    zolte::depth_bins::linkIntoBin(emit_, frame_.bins + 8 * bin, packet, packet);
    packet += kDrawModeBytes;
    frame_.cursor = packet;
    command |= kSemiTransparentCommand;
  }
  for (std::size_t k = 0; k < corners.count; ++k) {
    // Colour indices come from word 1 starting at colourShift and step down like the vertex
    // indices; the command's top byte is added to the first colour.
    const auto shift = static_cast<unsigned>(format_.colourShift - format_.indexStep * k);
    std::uint32_t colour = emit_.mem_r32(colours_ + 4 * ((shades >> shift) & format_.indexMask));
    if (k == 0) colour += command;
    // Each corner takes 8 bytes after the tag, colour then vertex: 28 bytes for a triangle, 36 for
    // a quad.
    emit_.mem_w32(packet + 4 + 8 * k, colour);
    emit_.storeVertex(packet + 8 + 8 * k, cornerVertex(emit_, corners.entries[k], corners.screens[k]));
  }
  // The tag's top byte counts the six or eight words after it.
  emit_.mem_w32(packet, triangle ? 0x06000000 : 0x08000000);
  // The limit is checked after writing; a full buffer returns before linking or advancing the
  // cursor.
  if (format_.primitiveLimit != 0 && static_cast<std::int32_t>(primitiveLimit_ - packet) < 0) return Outcome::full;

  const std::uint32_t old = zolte::depth_bins::linkIntoBin(emit_, frame_.bins + 8 * bin, packet, packet);
  // Only a bin that was empty before (old head 0) and lies deeper than the mark raises it.
  if (format_.marksDeepestBin && old == 0 && bin > mark_) mark_ = bin;
  frame_.cursor += triangle ? 28 : 36;
  setResults(packet >> 16, frame_.result1);
  return Outcome::linked;
}

}  // namespace

void drawFarSectors(TerrainFrame& frame, const FarFormat& format) { FarPass(frame, format).run(); }

void drawFarSectors(TerrainFrame& frame) {
  // The engine format, with the bin-limit word taken from this title's facts.
  FarFormat format = kEngineFarFormat;
  format.binLimitWord = frame.facts.farLimit;
  drawFarSectors(frame, format);
}

}  // namespace zolte::guest_terrain
