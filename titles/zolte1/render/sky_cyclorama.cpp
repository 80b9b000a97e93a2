/*
 * Draws a sky in two ways: the level's own sky in place of the game's sky routine, and another
 * world's sky through a portal, where a TriangleCut takes each triangle. Each pass first loads the
 * culling rotation with no translation and lists the sectors lying ahead. beginChain then loads
 * the projection rotation and opens a packet chain. For each listed sector, its vertices are
 * projected into the scratchpad with outcode bits and its polygons are read as references into
 * those words. Visible triangles are emitted as flat or Gouraud packets, and link splices the
 * chain into a depth bin.
 */
#include "titles/zolte1/render/sky_cyclorama.h"

#include <span>

#include "game/render/depth_bins.h"
#include "game/render/guest_render_globals.h"
#include "game/render/terrain/colour_fades.h"
#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/native_override.h"
#include "runtime/psx/present/emit_memory.h"
#include "titles/zolte1/render/gte_registers.h"
#include "titles/zolte1/render/terrain_facts.h"

namespace zolte1::sky {

namespace {

namespace reg = zolte1::gte_register;

using gte_register::kRtps;
constexpr std::uint32_t kSaveArea = 0x80077DD8;
constexpr std::uint32_t kSectorList = 0x8006FCF4;
// The list shares the work area with the object list that follows it.
constexpr std::uint32_t kMostListedSectors = (0x800712F4 - kSectorList) / 4 - 1;
constexpr std::uint32_t kPacketCursor = 0x800757B0;
constexpr std::uint32_t kPacketEnd = 0x80075780;
constexpr std::uint32_t kPacketsFull = 0x800758B0;
constexpr std::uint32_t kBinTable = 0x80075820;
// The byte offset of bin 2047, with bins 8 bytes apart; the level's sky links there.
constexpr std::uint32_t kFarthestBin = 8 * 2047;
constexpr std::uint32_t kFadedColours = 0x800724F4;
constexpr std::uint32_t kScratchpad = 0x1F800000;
// Vertex references must stay below this, the scratchpad's 1024 bytes.
constexpr std::uint32_t kScratchpadBytes = 0x400;
// Room the pass leaves at the end of the packet buffer.
constexpr std::uint32_t kPacketReserve = 1024;
// With the cursor's 0x80 top byte, the XOR gives 0x84 ^ 0x80 = 4 words (a colour and three
// vertices) for a flat packet. It gives 0x86 ^ 0x80 = 6 words (three colour and vertex pairs) for
// a Gouraud one.
constexpr std::uint32_t kFlatTag = 0x84000000;
constexpr std::uint32_t kGouraudTag = 0x86000000;

std::int32_t s32(std::uint32_t value) { return static_cast<std::int32_t>(value); }
std::uint32_t u32(std::int32_t value) { return static_cast<std::uint32_t>(value); }
std::int32_t lowHalf(std::uint32_t value) { return static_cast<std::int16_t>(value); }
std::int32_t highHalf(std::uint32_t value) { return static_cast<std::int16_t>(value >> 16); }

// Each call site keeps its own static flag, so each kind of bad sky data warns once per process;
// later cases are skipped without a word.
void reportOnce(bool& reported, std::string_view what, std::uint32_t address) {
  if (reported) return;
  reported = true;
  quorin::warn("render", "sky: {} at 0x{:08X}; it is skipped (reported once)", what, address);
}

void loadRotation(psx::cpu::Gte& gte, std::span<const std::uint32_t> words) {
  for (unsigned i = 0; i < 5; ++i) gte.writeControl(reg::kRotation0 + i, words[i]);
}

void loadNoTranslation(psx::cpu::Gte& gte) {
  gte.writeControl(reg::kTrx, 0);
  gte.writeControl(reg::kTry, 0);
  gte.writeControl(reg::kTrz, 0);
}

}  // namespace

Cyclorama::Cyclorama(Core& core, const psx::present::EmitMemory& memory,
                     const zolte::guest_terrain::ScreenBounds& bounds)
    : core_(core), memory_(memory), bounds_(bounds) {}

// result_ follows the values the routine leaves in v0 and v1. It starts from rotation words 6 and
// 7 and is overwritten as the pass goes on, for end to hand back.
std::optional<SkyChain> Cyclorama::draw(std::int32_t subset, const Rotations& rotations) {
  psx::cpu::Gte& gte = core_.gte();
  loadRotation(gte, std::span(rotations.words).first<5>());
  loadNoTranslation(gte);
  listSectors(kLevelSky, subset >= 0 ? std::optional(u32(subset)) : std::nullopt);
  beginChain(rotations);
  result_ = {rotations.words[6], rotations.words[7]};
  // The packet end is read once per pass; for example, an end of 0x80100000 stops drawing at
  // 0x800FFC00.
  limit_ = memory_.mem_r32(kPacketEnd) - kPacketReserve;
  for (std::uint32_t i = 0; i < kMostListedSectors; ++i) {
    const std::uint32_t sector = memory_.mem_r32(kSectorList + 4 * i);
    if (sector == 0) break;
    if (!outcodeSector(sector)) continue;
    // When the buffer is full, the guest's full flag is set, v0 gets 1 and listing stops; packets
    // already written are still linked.
    if (!drawPolygons(memory_.mem_r32(sector + 16))) {
      memory_.mem_w32(kPacketsFull, 1);
      result_[0] = 1;
      break;
    }
  }
  // link returns no chain when no triangle was emitted.
  return link(memory_.mem_r32(kBinTable) + kFarthestBin);
}

std::optional<SkyChain> Cyclorama::drawThrough(std::uint32_t skyRecord, const Rotations& rotations,
                                               std::optional<SkyFade> fade, std::uint32_t bin, TriangleCut& cutter) {
  psx::cpu::Gte& gte = core_.gte();
  loadRotation(gte, std::span(rotations.words).first<5>());
  loadNoTranslation(gte);
  listSectors(skyRecord, std::nullopt);
  beginChain(rotations);
  for (std::uint32_t i = 0; i < kMostListedSectors; ++i) {
    const std::uint32_t sector = memory_.mem_r32(kSectorList + 4 * i);
    if (sector == 0) break;
    // The colours follow the vertex words, at the same address that vertexEnd_ gets.
    std::uint32_t colours = sector + 24 + 4 * (memory_.mem_r32(sector + 12) & 0xFFFF);
    const std::uint32_t polygonField = memory_.mem_r32(sector + 16);
    // Fading runs for every listed sector, before the outcode test. It recolours the span from the
    // colours up to the polygon offset plus one word into the faded buffer, and polygon colour
    // offsets are then read from there.
    if (fade) {
      zolte::guest_terrain::loadFarColour(gte, fade->far);
      zolte::guest_terrain::fadeColours(memory_, gte, colours, colours + (polygonField >> 14) + 4, fade->factor,
                                        kFadedColours);
      colours = kFadedColours;
    }
    if (!outcodeSector(sector)) continue;
    const std::uint32_t polygons = (polygonField >> 14) + vertexEnd_;
    for (std::uint32_t k = 0; k < (polygonField & 0x1FFF); ++k) {
      const std::optional<Polygon> polygon = polygonAt(polygons + 8 * k);
      if (!polygon) continue;
      if ((polygon->outcodes[0] & polygon->outcodes[1] & polygon->outcodes[2] & 0x1F) != 0) continue;
      cutter.cut(triangle(*polygon, colours), *this);
    }
    // Only sectors that pass the outcode test reach finishSector.
    cutter.finishSector(*this);
  }
  return link(bin);
}

// With a subset, indices come from that subset's byte list ending in 0xFF, and sector pointers
// come from the table at record + 4. Without one, the first count entries of that table are taken.
// Either way at most 1407 sectors are tried and the list ends with a zero word. The one longList
// flag serves both paths.
void Cyclorama::listSectors(std::uint32_t skyRecord, std::optional<std::uint32_t> subset) {
  static bool longList = false;
  const std::uint32_t table = memory_.mem_r32(skyRecord + 4);
  std::uint32_t cursor = kSectorList;
  if (subset) {
    const std::uint32_t list = memory_.mem_r32(memory_.mem_r32(skyRecord + 12) + 4 * *subset);
    std::uint32_t i = 0;
    for (; i < kMostListedSectors; ++i) {
      const std::uint8_t index = memory_.mem_r8(list + i);
      if (index == 0xFF) break;
      keepIfInFront(memory_.mem_r32(table + 4 * index), cursor);
    }
    if (i == kMostListedSectors) reportOnce(longList, "a sector subset longer than the sector list", list);
  } else {
    // A count of zero or less lists nothing.
    const std::int32_t count = s32(memory_.mem_r32(skyRecord));
    if (count > static_cast<std::int32_t>(kMostListedSectors)) {
      reportOnce(longList, "a sector count longer than the sector list", skyRecord);
    }
    const std::int32_t listed = std::min(count, static_cast<std::int32_t>(kMostListedSectors));
    for (std::int32_t i = 0; i < listed; ++i) keepIfInFront(memory_.mem_r32(table + 4 * u32(i)), cursor);
  }
  memory_.mem_w32(cursor, 0);
}

// Word 0 holds the centre's x and y, and word 1 holds its z in the high half and its radius in the
// low half. A sector is kept only when view depth minus radius is at least 1: depth 300 and radius
// 200 keep it, while depth 150 drops it.
void Cyclorama::keepIfInFront(std::uint32_t sector, std::uint32_t& listCursor) {
  psx::cpu::Gte& gte = core_.gte();
  const std::uint32_t radiusAndZ = memory_.mem_r32(sector + 4);
  gte.writeData(reg::kVxy0, memory_.mem_r32(sector));
  gte.writeData(reg::kVz0, u32(s32(radiusAndZ) >> 16));
  gte.execute(kRtps);
  const std::uint32_t ahead = gte.readData(reg::kMac3) - u32(lowHalf(radiusAndZ));
  if (s32(ahead) < 1) return;
  memory_.mem_w32(listCursor, sector);
  listCursor += 4;
}

// The chain opens one word past the packet cursor; the head word is filled by the first emit. From
// here on, projections use the second rotation.
void Cyclorama::beginChain(const Rotations& rotations) {
  loadRotation(core_.gte(), std::span(rotations.words).subspan<5, 5>());
  const std::uint32_t head = memory_.mem_r32(kPacketCursor);
  cursor_ = head + 4;
  first_ = head + 4;
  tagAddress_ = head;
  pendingTag_ = 0;
}

bool Cyclorama::outcodeSector(std::uint32_t sector) {
  static bool manyVertices = false;
  psx::cpu::Gte& gte = core_.gte();
  // The base word holds x in its low half and y in its high half. The count word holds the vertex
  // count low and the base z high. Polygons follow the vertices, counted from vertexEnd_.
  const std::uint32_t base = memory_.mem_r32(sector + 8);
  baseX_ = lowHalf(base);
  baseY_ = highHalf(base);
  const std::uint32_t countAndZ = memory_.mem_r32(sector + 12);
  result_[0] = countAndZ;
  const std::uint32_t count = countAndZ & 0xFFFF;
  baseZ_ = highHalf(countAndZ);
  vertexEnd_ = sector + 24 + 4 * count;
  // A sector with more vertices than the scratchpad slots is reported and skipped before any
  // vertex is projected.
  if (count > kMaxSectorVertices) {
    reportOnce(manyVertices, "a sky sector with more vertices than the scratchpad holds", sector);
    return false;
  }
  // One 32-bit sum: an x below the base borrows from the y half.
  const auto vz = [&](std::uint32_t v) { return u32(baseZ_) + (v >> 21); };
  // A vertex word packs an 11-bit z offset at the top, then an 11-bit x and a 10-bit y taken from
  // the base. Base (100, 50, 10) with z 3, x 20 and y 5 gives z 13 and the xy word 45 × 65536 +
  // 80.
  const auto vxy = [&](std::uint32_t v) {
    return u32(baseY_ - s32(v & 0x3FF)) * 65536u + u32(baseX_ - s32((v >> 10) & 0x7FF));
  };
  std::uint32_t vertex = memory_.mem_r32(sector + 24);
  result_ = {vz(vertex), vxy(vertex)};
  gte.writeData(reg::kVz0, result_[0]);
  gte.writeData(reg::kVxy0, result_[1]);
  // An empty sector still loads its first word, then draws nothing.
  if (count == 0) return false;

  std::uint32_t all = 0xFFFFFFFFu;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Projection runs one vertex behind the load: the vertex loaded last round is projected while
    // the next one is read.
    gte.execute(kRtps);
    // After the last vertex this is the word past the list: loaded, never
    // projected.
    vertex = memory_.mem_r32(sector + 28 + 4 * i);
    gte.writeData(reg::kVz0, vz(vertex));
    psx::gte::ProjectedVertex projected = gte.projected(2);
    const std::uint32_t next = vxy(vertex);
    gte.writeData(reg::kVxy0, next);
    const std::uint32_t e = projected.screen;
    result_ = {e, next};
    std::uint32_t bits = 0;
    // The outcodes are 1 above the top, 2 below the bottom, 4 left and 8 right. Top and bottom are
    // compared with the whole word, whose high half is y; left and right are compared with the low
    // half alone.
    if (s32(e - u32(bounds_.top)) <= 0) bits |= 1;
    if (s32(e - u32(bounds_.bottom)) >= 0) bits |= 2;
    if (lowHalf(e - u32(bounds_.left)) <= 0) bits |= 4;
    if (lowHalf(e - u32(bounds_.right)) >= 0) bits |= 8;
    // Shifting up 5 bits makes room for the outcodes. triangle() shifts back arithmetically, so
    // only a screen y within -1024 to 1023 comes back unchanged.
    projected.screen = (e << 5) | bits;
    memory_.storeVertex(kScratchpad + 4 * i, projected);
    all &= projected.screen;
  }
  // The sector is drawn unless every vertex shares one outside bit, that is, lies wholly to one
  // side of the window.
  return (all & 0xF) == 0;
}

bool Cyclorama::drawPolygons(std::uint32_t polygonField) {
  const std::uint32_t count = polygonField & 0x1FFF;
  const std::uint32_t polygons = (polygonField >> 14) + vertexEnd_;
  for (std::uint32_t k = 0; k < count; ++k) {
    // Returns false once the cursor reaches limit_, before the next polygon is read.
    if (s32(limit_ - cursor_) <= 0) return false;
    const std::optional<Polygon> polygon = polygonAt(polygons + 8 * k);
    if (!polygon) continue;
    result_ = {polygon->outcodes[1], polygon->outcodes[2]};
    if ((polygon->outcodes[0] & polygon->outcodes[1] & polygon->outcodes[2] & 0x1F) != 0) continue;
    const SkyTriangle t = triangle(*polygon, vertexEnd_);
    result_ = {t.vertices[1].screen, t.vertices[2].screen};
    // Three equal colour references make a flat packet; anything else makes a Gouraud one.
    const bool flat = polygon->colours[0] == polygon->colours[1] && polygon->colours[1] == polygon->colours[2];
    emit(t, flat);
  }
  return true;
}

std::optional<Cyclorama::Polygon> Cyclorama::polygonAt(std::uint32_t address) {
  static bool outside = false;
  const auto split = [](std::uint32_t word) {
    // The second and third references of each word are masked to word-aligned values below 0x400,
    // so only the first needs the check below.
    return std::array<std::uint32_t, 3>{word >> 20, (word >> 10) & 0x3FC, word & 0x3FC};
  };
  Polygon polygon;
  polygon.vertices = split(memory_.mem_r32(address));
  polygon.colours = split(memory_.mem_r32(address + 4));
  // The first references take twelve bits: they can point past the
  // scratchpad's outcode words, or between words.
  if (polygon.vertices[0] >= kScratchpadBytes || (polygon.vertices[0] & 3) != 0 || (polygon.colours[0] & 3) != 0) {
    reportOnce(outside, "a sky polygon whose references lie outside its sector", address);
    return std::nullopt;
  }
  // Each vertex reference is a byte offset to that vertex's outcode word in the scratchpad.
  for (unsigned i = 0; i < 3; ++i) polygon.outcodes[i] = memory_.mem_r32(kScratchpad | polygon.vertices[i]);
  return polygon;
}

SkyTriangle Cyclorama::triangle(const Polygon& polygon, std::uint32_t colourBase) {
  SkyTriangle t;
  for (unsigned i = 0; i < 3; ++i) {
    psx::gte::ProjectedVertex& vertex = t.vertices[i];
    // The arithmetic shift drops the outcode bits and restores the screen word.
    vertex.screen = u32(s32(polygon.outcodes[i]) >> 5);
    std::optional<psx::cpu::GtePlace> place;
    // A place recorded with that scratch word carries the finer position, depth, step and tag;
    // without one, x and y come from the screen word.
    memory_.readPlaces(kScratchpad | polygon.vertices[i], std::span(&place, 1));
    if (place) {
      vertex.x = place->x;
      vertex.y = place->y;
      vertex.depth = place->depth;
      vertex.step = place->step;
      vertex.tag = place->tag;
    } else {
      psx::gte::vertexPos(vertex.screen, vertex.x, vertex.y);
    }
    // Colour references are byte offsets from colourBase: either the sector's colours or the faded
    // buffer.
    t.colours[i] = memory_.mem_r32(colourBase + polygon.colours[i]);
  }
  return t;
}

void Cyclorama::emit(const SkyTriangle& triangle, bool flat) {
  // The cursor's top byte is 0x80, so XOR with the pending tag leaves the
  // packet length on top of the next packet's address.
  memory_.mem_w32(tagAddress_, cursor_ ^ pendingTag_);
  // This packet's own tag is written by the next emit or by link, once its successor is known.
  tagAddress_ = cursor_;
  if (flat) {
    pendingTag_ = kFlatTag;
    // Command 0x30 plus 0xF0 wraps to the flat triangle 0x20.
    memory_.mem_w32(cursor_ + 4, triangle.colours[0] + 0xF0000000u);
    for (unsigned i = 0; i < 3; ++i) memory_.storeVertex(cursor_ + 8 + 4 * i, triangle.vertices[i]);
    cursor_ += 20;
    return;
  }
  pendingTag_ = kGouraudTag;
  for (unsigned i = 0; i < 3; ++i) {
    memory_.mem_w32(cursor_ + 4 + 8 * i, triangle.colours[i]);
    memory_.storeVertex(cursor_ + 8 + 8 * i, triangle.vertices[i]);
  }
  cursor_ += 28;
}

std::optional<SkyChain> Cyclorama::link(std::uint32_t bin) {
  // The cursor is stored even when the chain is empty, which leaves it one word past where the
  // pass began.
  memory_.mem_w32(kPacketCursor, cursor_);
  if (cursor_ == first_) return std::nullopt;
  // Clearing the top bit leaves the last packet's length over a zero address; linkIntoBin then
  // splices first_ through tagAddress_ into the bin.
  pendingTag_ ^= 0x80000000u;
  memory_.mem_w32(tagAddress_, pendingTag_);
  const std::uint32_t previous = zolte::depth_bins::linkIntoBin(memory_, bin, first_, tagAddress_);
  result_[0] = previous;
  if (previous != 0) result_[1] = first_ >> 16;
  return SkyChain{first_, tagAddress_};
}

void Cyclorama::end() {
  core_.gpr[2] = result_[0];
  core_.gpr[3] = result_[1];
}

void registerOverrides(Core& core) {
  psx::cpu::installNativeOverride(core, kSkyRoutine, "zolte1-sky", drawSky, psx::cpu::NativeReturn::Value);
}

void drawSky(Core& core) {
  zolte::guest_render_globals::spillBorrowedRegisters(core, kSaveArea);
  const psx::present::EmitMemory memory{core};
  Rotations rotations;
  // a1 points to the five culling words and a2 to the five projecting words; a0 is the sector
  // subset, and a negative value means every sector.
  memory.readWords(core.gpr[5], std::span(rotations.words).first<5>());
  memory.readWords(core.gpr[6], std::span(rotations.words).subspan<5, 5>());
  // The window bounds come from the presented view.
  const zolte::guest_terrain::ScreenBounds bounds = zolte::presentedBounds(core, terrain::kSharedFacts);
  Cyclorama cyclorama(core, memory, bounds);
  cyclorama.draw(s32(core.gpr[4]), rotations);
  cyclorama.end();
}

}  // namespace zolte1::sky
