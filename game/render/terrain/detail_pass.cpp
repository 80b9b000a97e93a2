#include "game/render/terrain/detail_pass.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "game/render/depth_bins.h"
#include "game/render/guest_render_globals.h"
#include "game/render/terrain/colour_fades.h"
#include "game/render/terrain/face_culling.h"
#include "game/render/terrain/sector_lists.h"
#include "game/render/terrain/sector_packets.h"
#include "game/render/terrain/scratch_tables.h"
#include "game/render/terrain/sector_projection.h"
#include "game/render/terrain/split_list.h"
#include "game/render/terrain/split_pieces.h"
#include "game/render/terrain/terrain_facts.h"
#include "game/render/terrain/terrain_frame.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/present/emit_memory.h"

namespace zolte::guest_terrain {
namespace {

using scratch_tables::kDepthTable;
using scratch_tables::kVertexTable;
constexpr unsigned kCameraRegister = 8;
constexpr unsigned kFogRegister = 11;

// Depth sums: at or below the split limit the polygon is deferred; from the
// far threshold on, the far terrain may cover it.
constexpr std::uint32_t kSplitSum = 0x1FFF;
constexpr std::uint32_t kFarThresholdSum = 0x7C00;
constexpr std::uint32_t kFarLimitSum = 0x87FF;
constexpr std::uint32_t kFarCornerDepth = 0x1F00;
// A corner nearer than this takes its near colour unfaded.
constexpr std::uint32_t kFadeStart = 0xF01;
// A deferred polygon with a corner nearer than this needs the fine split.
constexpr std::uint32_t kFineDepth = 0x140;

constexpr std::uint32_t kTextureEntryBytes = 48;
constexpr std::uint32_t kNearVariant = 8;
constexpr std::uint32_t kFullFade = 0xFFF;

enum class Shade : std::uint8_t { near = 0, far = 1, faded = 2 };

struct VertexShade {
  std::uint32_t offset = 0;  // 4 x colour index
  std::uint32_t depth = 0;
};

struct ShadedVertex {
  std::uint32_t colour = 0;
  std::int32_t fade = 0;
  Shade kind = Shade::near;
};

struct TextureChoice {
  std::uint32_t variant = 0;
  std::uint32_t level = 0;
};

// Corner k's vertex index and colour offset, in the record's byte order
// (bits 24-31 first).
std::uint32_t cornerByte(std::uint32_t word, unsigned corner) { return (word >> (24 - 8 * corner)) & 0xFF; }

class DetailPass {
 public:
  explicit DetailPass(TerrainFrame& frame)
      : frame_(frame), emit_(frame.emit), gte_(frame.core.gte()) {}

  void run();

 private:
  void sector(std::uint32_t word);
  void polygon(std::uint32_t address, std::uint32_t vertices);
  void draw(std::uint32_t address, std::uint32_t flags, std::span<const std::uint32_t> corners,
            std::span<const std::uint32_t> screens, std::span<const std::uint32_t> depths, std::uint32_t sum);
  void defer(std::span<const std::uint32_t> depths, std::uint32_t code);
  ShadedVertex shadeVertex(VertexShade shade);
  TextureChoice finishPrimitive(VertexShade shade);
  void raiseFade(const ShadedVertex& shaded, bool first);
  void slotByte(std::uint8_t value) { emit_.mem_w8(slot_ - 1, value); }

  TerrainFrame& frame_;
  const psx::present::EmitMemory& emit_;
  psx::cpu::Gte& gte_;
  std::uint32_t fog_ = 0;
  std::uint32_t sector_ = 0;  // bits 0 and 1: header already in the coarse, the fine list
  std::uint32_t slot_ = 0;    // bit 31 clear for a sector wholly inside the view
  std::uint32_t nearColours_ = 0;
  std::uint32_t farColours_ = 0;
  bool overflowed_ = false;
  std::uint32_t fadeMax_ = 0;
  std::uint32_t packet_ = 0;
};

void DetailPass::run() {
  const auto& globals = frame_.globals;
  const auto& facts = frame_.facts;
  for (unsigned r = 0; r < 5; ++r) gte_.writeControl(r, emit_.mem_r32(globals.cameraRotation + 4 * r));
  fog_ = emit_.mem_r32(facts.fogFactor);
  gte_.writeControl(kFogRegister, fog_);
  frame_.cursor = emit_.mem_r32(globals.primitiveCursor);
  frame_.bins = emit_.mem_r32(globals.firstBin);
  frame_.fineList = frame_.scratch + scratch_tables::kFineList;
  frame_.coarseList = frame_.scratch + scratch_tables::kCoarseList;
  frame_.textures = emit_.mem_r32(facts.textureTable);
  std::array<std::uint32_t, 3> camera{};
  for (unsigned i = 0; i < 3; ++i) {
    camera[i] = emit_.mem_r32(globals.cameraPosition + 4 * i) >> 2;
    gte_.writeControl(kCameraRegister + i, camera[i]);
  }
  frame_.result0 = camera[1];
  frame_.result1 = camera[2];

  SectorList list(emit_, frame_.scratch + scratch_tables::kDetailList, "detail sector");
  while (const std::uint32_t word = list.next()) sector(word);
}

void DetailPass::sector(std::uint32_t word) {
  sector_ = word & ~3u;
  slot_ = frame_.scratch + emit_.mem_r16(sector_ + 12);
  const SectorProjection p = projectSector(frame_, word, kDetailPass);
  if (!p.visible) return;
  // Guest RAM is mirrored at 0, so the slot bytes are still reached.
  if (!p.clipped) slot_ &= 0x7FFFFFFF;

  const std::uint32_t counts = emit_.mem_r32(sector_ + 20);
  const std::uint32_t colours = (counts >> 8) & 0xFF;
  nearColours_ = p.next - 8;
  if (fog_ != 0) {
    const std::uint32_t farWord = emit_.mem_r32(sector_ + 16);
    frame_.result1 = farWord;
    frame_.result0 = p.next + 8 * colours - 4;
    if ((farWord & 0x80000000) == 0) {
      frame_.result1 = fogColours(emit_, gte_, frame_.facts.fogColour, frame_.facts.fadedColours, p.next - 8,
                                  p.next + 8 * colours - 4, fog_);
      nearColours_ = frame_.facts.fadedColours;
    }
  }
  farColours_ = nearColours_ + 4 * colours;
  overflowed_ = p.overflowed;

  std::uint32_t cursor = p.next - 8 + 8 * colours;
  const std::uint32_t end = cursor + 16 * ((counts >> 16) & 0xFF);
  std::uint32_t vertices = emit_.mem_r32(cursor);
  while (cursor != end) {
    const std::uint32_t current = vertices;
    vertices = emit_.mem_r32(cursor + 16);
    cursor += 16;
    slot_ += 1;
    polygon(cursor - 16, current);
  }
}

void DetailPass::polygon(std::uint32_t address, std::uint32_t vertices) {
  frame_.result0 = 4 * cornerByte(vertices, 1);
  frame_.result1 = 4 * cornerByte(vertices, 2);
  const bool triangle = cornerByte(vertices, 2) == cornerByte(vertices, 3);
  const std::size_t count = triangle ? 3 : 4;
  std::array<std::uint32_t, 4> corners{};
  std::array<std::uint32_t, 4> screens{};
  for (std::size_t k = 0; k < count; ++k) {
    corners[k] = cornerByte(vertices, static_cast<unsigned>(k));
    screens[k] = emit_.mem_r32(kVertexTable + 4 * corners[k]);
  }
  bool overflow = false;
  if ((slot_ & 0x80000000) != 0) {
    std::uint32_t all = 0xFFFFFFFF;
    std::uint32_t any = 0;
    for (std::size_t k = 0; k < count; ++k) {
      all &= screens[k];
      any |= screens[k];
    }
    if ((all & 0xF) != 0) return;
    overflow = overflowed_ && (any & 0x10) != 0;
    for (std::size_t k = 0; k < count; ++k) {
      screens[k] = static_cast<std::uint32_t>(static_cast<std::int32_t>(screens[k]) >> 5);
    }
  }

  const std::uint32_t flags = emit_.mem_r32(address + 12);
  const Sidedness sides = ((flags >> 2) & kReversed) | ((flags >> 11) & kDoubleSided);
  if (triangle) {
    const std::array<std::uint32_t, 3> points = {screens[0], screens[1], screens[2]};
    if (!nearTriangleFacesCamera(gte_, points, sides, overflow)) {
      frame_.result0 = kDepthTable + 2 * corners[1];
      frame_.result1 = kDepthTable + 2 * corners[2];
      return;
    }
  }
  std::array<std::uint32_t, 4> depths{};
  for (std::size_t k = 0; k < count; ++k) depths[k] = emit_.mem_r16(kDepthTable + 2 * corners[k]);
  frame_.result0 = depths[1];
  frame_.result1 = depths[2];
  if (!triangle) {
    const std::array<std::uint32_t, 4> points = {screens[0], screens[1], screens[3], screens[2]};
    if (!nearQuadFacesCamera(gte_, points, sides, overflow)) return;
  }

  const std::uint32_t sum =
      triangle ? depths[0] + depths[1] + 2 * depths[2] : depths[0] + depths[1] + depths[2] + depths[3];
  const std::span<const std::uint32_t> used(depths.data(), count);
  if (sum <= kSplitSum) {
    defer(used, (address + (overflow ? kSplitTestsFacing : 0)) | (triangle ? kSplitTriangle : 0));
    return;
  }
  if (sum >= kFarThresholdSum) {
    if (sum > kFarLimitSum) return;
    if (std::all_of(used.begin(), used.end(), [](std::uint32_t d) { return d >= kFarCornerDepth; })) return;
  }
  draw(address, flags, std::span(corners.data(), count), std::span(screens.data(), count), used, sum);
}

void DetailPass::draw(std::uint32_t address, std::uint32_t flags, std::span<const std::uint32_t> corners,
                      std::span<const std::uint32_t> screens, std::span<const std::uint32_t> depths,
                      std::uint32_t sum) {
  const bool triangle = corners.size() == 3;
  const std::uint32_t bias = (flags >> 7) & 7;
  packet_ = frame_.cursor;

  // The GPU takes a quad's corners as 0, 1, 3, 2.
  static constexpr std::array<std::uint32_t, 4> kQuadSlotOfCorner = {0, 1, 3, 2};
  for (std::size_t k = 0; k < corners.size(); ++k) {
    const std::size_t slot = triangle ? k : kQuadSlotOfCorner[k];
    psx::gte::ProjectedVertex vertex = cornerVertex(emit_, kVertexTable + 4 * corners[k], screens[k]);
    vertex.step = static_cast<float>(bias * 128);
    emit_.storeVertex(packet_ + kPacketScreens[slot], vertex);
  }

  const std::uint32_t colourIndices = emit_.mem_r32(address + 4);
  const std::size_t last = corners.size() - 1;
  for (std::size_t k = 0; k < last; ++k) {
    const ShadedVertex shaded = shadeVertex({4 * cornerByte(colourIndices, static_cast<unsigned>(k)), depths[k]});
    raiseFade(shaded, k == 0);
    if (k == 0) {
      emit_.mem_w32(packet_ + kPacketColours[0], shaded.colour | (triangle ? 0x34000000 : 0x3C000000));
    } else {
      emit_.mem_w32(packet_ + kPacketColours[triangle ? k : kQuadSlotOfCorner[k]], shaded.colour);
    }
  }
  const TextureChoice texture =
      finishPrimitive({4 * cornerByte(colourIndices, static_cast<unsigned>(last)), depths[last]});

  const std::uint32_t entry = frame_.textures + kTextureEntryBytes * (flags & 0x7F) + texture.variant;
  const std::uint32_t a = emit_.mem_r32(entry) + (texture.level << 22);
  const std::uint32_t b = emit_.mem_r32(entry + 4);
  emit_.mem_w32(packet_, triangle ? kTrianglePieceTag : kQuadPieceTag);
  if ((b & 0x80000000) != 0) emit_.mem_w8(packet_ + 7, triangle ? 0x36 : 0x3E);
  if (triangle) {
    frame_.result1 = writeTriangleUvs(emit_, packet_, {a, b}, flags & 0x3000);
  } else {
    emit_.mem_w32(packet_ + kPacketUvs[0], a);
    emit_.mem_w32(packet_ + kPacketUvs[1], b - 0x1F00);
    emit_.mem_w32(packet_ + kPacketUvs[2], a + 0x1F00);
    emit_.mem_w16(packet_ + kPacketUvs[3], static_cast<std::uint16_t>(b));
    frame_.result1 = a + 0x1F00;
  }
  frame_.result0 = packet_ >> 16;
  zolte::depth_bins::linkIntoBin(emit_, frame_.bins + 8 * ((sum >> 7) + 4 * bias), packet_, packet_);
  frame_.cursor += triangle ? kTrianglePieceBytes : kQuadPieceBytes;
}

void DetailPass::raiseFade(const ShadedVertex& shaded, bool first) {
  switch (shaded.kind) {
    case Shade::near:
      fadeMax_ = kFullFade;
      break;
    case Shade::far:
      if (first) fadeMax_ = 0;
      break;
    case Shade::faded:
      if (first || static_cast<std::uint32_t>(shaded.fade) >= fadeMax_) fadeMax_ = static_cast<std::uint32_t>(shaded.fade);
      break;
  }
}

ShadedVertex DetailPass::shadeVertex(VertexShade shade) {
  const std::uint32_t near = emit_.mem_r32(nearColours_ + shade.offset);
  const std::int32_t fade = static_cast<std::int32_t>(kFarCornerDepth - shade.depth);
  if (shade.depth < kFadeStart) return {near, fade, Shade::near};
  const std::uint32_t far = emit_.mem_r32(farColours_ + shade.offset);
  if (fade <= 0) return {far, fade, Shade::far};
  return {fadeColour(gte_, {near, far, static_cast<std::uint32_t>(fade)}), fade, Shade::faded};
}

TextureChoice DetailPass::finishPrimitive(VertexShade shade) {
  const ShadedVertex shaded = shadeVertex(shade);
  slotByte(kSlotDrawnWhole);
  emit_.mem_w32(packet_ + kPacketColours[2], shaded.colour);
  switch (shaded.kind) {
    case Shade::near:
      return {kNearVariant, 0};
    case Shade::faded:
      fadeMax_ = std::max(fadeMax_, static_cast<std::uint32_t>(shaded.fade));
      return {(fadeMax_ >> 8) == 15 ? kNearVariant : 0, 15 - (fadeMax_ >> 8)};
    case Shade::far:
      break;
  }
  return {0, 15 - (fadeMax_ >> 8)};
}

void DetailPass::defer(std::span<const std::uint32_t> depths, std::uint32_t code) {
  const bool fine = std::any_of(depths.begin(), depths.end(), [](std::uint32_t d) { return d < kFineDepth; });
  if (fine && std::all_of(depths.begin(), depths.end(), [](std::uint32_t d) { return d == 0; })) return;
  // The sector's header goes before its first polygon in each list.
  const std::uint32_t headerBit = fine ? 2 : 1;
  std::uint32_t& list = fine ? frame_.fineList : frame_.coarseList;
  if ((sector_ & headerBit) == 0) {
    emit_.mem_w32(list, sector_ >> 2);
    list += 4;
    sector_ |= headerBit;
  }
  emit_.mem_w32(list, code);
  list += 4;
  if (!fine) slotByte(kSlotCoarseSplit);
}

}  // namespace

void drawDetailSectors(TerrainFrame& frame) { DetailPass(frame).run(); }

}  // namespace zolte::guest_terrain
