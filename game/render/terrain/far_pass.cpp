#include "game/render/terrain/far_pass.h"

#include <array>
#include <cstdint>

#include "game/render/depth_bins.h"
#include "game/render/guest_render_globals.h"
#include "game/render/terrain/colour_fades.h"
#include "game/render/terrain/far_projection.h"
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

constexpr std::uint32_t kPrimitiveLimit = 0x1000;
constexpr std::uint32_t kFirstFarBin = 48;
constexpr std::uint32_t kNearLimit = 0xFFFFF8A0;  // -1,888; the selector raises it by 512 a step
constexpr std::uint32_t kTable = scratch_tables::kVertexTable;
constexpr unsigned kFogRegister = 11;
constexpr unsigned kSxy0 = 12;
constexpr unsigned kMac0 = 24;

class FarPass {
 public:
  explicit FarPass(TerrainFrame& frame) : frame_(frame), emit_(frame.emit), gte_(frame.core.gte()) {}

  void run();

 private:
  // False once the packet buffer's limit is passed.
  bool sector(std::uint32_t word);
  enum class Outcome : std::uint8_t { skipped, linked, full };
  Outcome polygon(std::uint32_t address, std::uint32_t colours, bool clipped);
  std::int32_t mac0() { return static_cast<std::int32_t>(gte_.readData(kMac0)); }

  TerrainFrame& frame_;
  const psx::present::EmitMemory& emit_;
  psx::cpu::Gte& gte_;
  std::uint32_t binLimit_ = 0;
  std::uint32_t primitiveLimit_ = 0;
  std::uint32_t mark_ = 0;
  std::array<std::uint32_t, 3> camera_{};
};

void FarPass::run() {
  const auto& globals = frame_.globals;
  binLimit_ = farBinLimit(emit_.mem_r32(frame_.facts.farLimit));
  primitiveLimit_ = frame_.scratch + kPrimitiveLimit;
  mark_ = (emit_.mem_r32(globals.lastBin) - frame_.bins) >> 3;
  for (unsigned i = 0; i < 3; ++i) camera_[i] = emit_.mem_r32(globals.cameraPosition + 4 * i) >> 4;
  {
    // The far mesh carries no high-precision depth: it sorts behind
    // everything near.
    const psx::cpu::DepthUnit flat(gte_, 0.0f, 0.0f);
    SectorList list(emit_, frame_.scratch + scratch_tables::kFarList, "far sector");
    while (const std::uint32_t word = list.next()) {
      if (!sector(word)) break;
    }
  }
  frame_.core.mem_w32(globals.lastBin, frame_.bins + 8 * mark_, psx::cpu::ExecutableWriteSource::kMappedStore);
}

bool FarPass::sector(std::uint32_t word) {
  const std::uint32_t sector = word & ~3u;
  const std::uint32_t origin = emit_.mem_r32(sector + 8);
  const std::uint32_t vertical = emit_.mem_r16(sector + 14);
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
  const FarVertices mesh = {sector + 28, vertexCount, (origin >> 16) - camera_[0], camera_[1] - (origin & 0xFFFF),
                            camera_[2] - vertical};
  const bool clipped = (word & 3) != 0;
  const FarClip clip = {clipped, (word & 1) != 0,
                        static_cast<std::int32_t>(((counts >> 15) & 0x600) | kNearLimit), true};
  if (!projectFarVertices(frame_, mesh, clip, FarHeight::doubled)) return true;

  std::uint32_t colours = sector + 28 + 4 * vertexCount;
  const std::uint32_t polygons = colours + 4 * ((counts >> 8) & 0xFF);
  const std::uint32_t fog = gte_.readControl(kFogRegister);
  if (fog != 0 && (counts & 0x80000000) == 0) {
    frame_.result0 = polygons + 4;
    frame_.result1 = fogColours(emit_, gte_, frame_.facts.fogColour, frame_.facts.fadedColours, colours,
                                polygons + 4, fog);
    colours = frame_.facts.fadedColours;
  }
  const std::uint32_t count = (counts >> 16) & 0xFF;
  for (std::uint32_t j = 0; j < count; ++j) {
    if (polygon(polygons + 8 * j, colours, clipped) == Outcome::full) return false;
  }
  return true;
}

FarPass::Outcome FarPass::polygon(std::uint32_t address, std::uint32_t colours, bool clipped) {
  const std::uint32_t vertices = emit_.mem_r32(address);
  const std::uint32_t shades = emit_.mem_r32(address + 4);
  const std::array<std::uint32_t, 4> entries = {
      kTable + ((vertices >> 21) & 0x3F8), kTable + ((vertices >> 14) & 0x3F8), kTable + ((vertices >> 7) & 0x3F8),
      kTable + (vertices & 0x3F8)};
  const bool triangle = entries[2] == entries[3];
  const std::size_t count = triangle ? 3 : 4;
  std::array<std::uint32_t, 4> screens{};
  for (std::size_t k = 0; k < count; ++k) screens[k] = emit_.mem_r32(entries[k]);
  frame_.result0 = screens[1];
  frame_.result1 = screens[2];
  if (clipped) {
    std::uint32_t all = 0xFFFFFFFF;
    for (std::size_t k = 0; k < count; ++k) all &= screens[k];
    if ((all & 0xF) != 0) return Outcome::skipped;
    for (std::size_t k = 0; k < count; ++k) {
      screens[k] = static_cast<std::uint32_t>(static_cast<std::int32_t>(screens[k]) >> 5);
    }
    frame_.result0 = screens[1];
    frame_.result1 = screens[2];
  }

  for (unsigned k = 0; k < 3; ++k) gte_.writeData(kSxy0 + k, screens[k]);
  gte_.execute(kNclip);
  std::uint32_t sum = 0;
  std::array<std::uint32_t, 4> depths{};
  for (std::size_t k = 0; k < count; ++k) {
    depths[k] = emit_.mem_r32(entries[k] + 4);
    sum += depths[k];
  }
  const bool singleSided = (vertices & 0x80000000) == 0;
  const std::uint32_t bias = shades & 0xF;
  std::uint32_t bin = 0;
  if (triangle) {
    if (singleSided && mac0() <= 0) return Outcome::skipped;
    bin = ((sum + depths[2]) >> 5) + bias;
  } else {
    if (singleSided) {
      gte_.writeData(kSxy0, screens[3]);
      if (mac0() <= 0) {
        gte_.execute(kNclip);
        if (mac0() >= 0) return Outcome::skipped;
      }
    }
    bin = (sum >> 5) + 8 * bias;
  }
  bin += kFirstFarBin;
  if (bin >= binLimit_) return Outcome::skipped;

  const std::uint32_t packet = frame_.cursor;
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint32_t index = (shades >> (25 - 7 * k)) & 0x7F;
    std::uint32_t colour = emit_.mem_r32(colours + 4 * index);
    if (k == 0) colour += triangle ? 0x30000000 : 0x38000000;
    emit_.mem_w32(packet + 4 + 8 * k, colour);
    emit_.storeVertex(packet + 8 + 8 * k, cornerVertex(emit_, entries[k], screens[k]));
  }
  emit_.mem_w32(packet, triangle ? 0x06000000 : 0x08000000);
  if (static_cast<std::int32_t>(primitiveLimit_ - packet) < 0) return Outcome::full;

  const std::uint32_t old = zolte::depth_bins::linkIntoBin(emit_, frame_.bins + 8 * bin, packet, packet);
  if (old == 0 && bin > mark_) mark_ = bin;
  frame_.cursor += triangle ? 28 : 36;
  frame_.result0 = packet >> 16;
  return Outcome::linked;
}

}  // namespace

void drawFarSectors(TerrainFrame& frame) { FarPass(frame).run(); }

}  // namespace zolte::guest_terrain
