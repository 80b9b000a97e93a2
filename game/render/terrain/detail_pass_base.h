#pragma once
#include <array>
#include <cstdint>
#include <span>

#include "game/render/terrain/face_culling.h"
#include "game/render/terrain/sector_projection.h"

namespace psx::cpu {
class Gte;
}
namespace psx::present {
struct EmitMemory;
}

// What the titles' detail passes share: the walk of the detail sector list,
// each sector projected and its polygons read, clip-tested and culled, the
// deferral of polygons too close for one primitive to the split lists, and
// each drawn polygon's corners, bin and link. A title's pass says where its
// lists lie and how its records read (`DetailFormat`), and decides, shades
// and textures its polygons itself.
namespace zolte::guest_terrain {

struct TerrainFrame;

struct DetailFormat {
  // Offsets from the frame's scratch.
  std::uint32_t sectorList = 0;
  std::uint32_t fineList = 0;
  std::uint32_t coarseList = 0;
  // The first of the three GTE control registers given the camera.
  unsigned cameraRegister = 0;
  // Flag-word bits: the depth bias (3 bits from this shift), the reversed
  // winding and the double-sided bits.
  unsigned biasShift = 0;
  std::uint32_t reversed = 0;
  std::uint32_t doubleSided = 0;
  // Overflow counts only when the projection reported it.
  bool overflowNeedsProjection = false;
  // A culled triangle leaves its second corner's depth-table address in v0
  // (else the depth read before the test).
  bool culledTriangleAddressInV0 = false;
  // What a fine deferral leaves in the slot byte (0: untouched).
  std::uint8_t fineSlotByte = 0;
};

class DetailPassBase {
 public:
  DetailPassBase(TerrainFrame& frame, const DetailFormat& format);
  virtual ~DetailPassBase() = default;
  DetailPassBase(const DetailPassBase&) = delete;
  DetailPassBase& operator=(const DetailPassBase&) = delete;

 protected:
  // One polygon as read by the walk.
  struct Polygon {
    std::uint32_t address = 0;
    std::uint32_t flags = 0;  // the word at +12
    std::size_t count = 0;    // 3 or 4 corners
    std::array<std::uint32_t, 4> corners{};
    std::array<std::uint32_t, 4> screens{};
    std::array<std::uint32_t, 4> depths{};
    std::uint32_t sum = 0;   // the depth sum; a triangle's third corner counts twice
    std::uint32_t code = 0;  // its split-list word
    bool triangle() const { return count == 3; }
    std::span<const std::uint32_t> usedDepths() const { return {depths.data(), count}; }
    std::uint32_t bias(unsigned shift) const { return (flags >> shift) & 7; }
  };
  enum class Choice : std::uint8_t { draw, coarse, fine, drop };

  // Sets the split-list cursors and the camera (v0 and v1 the second and
  // third camera word), then walks the sector list.
  void walk();
  // A fresh projection of the sector.
  virtual SectorProjection project(std::uint32_t word) = 0;
  // Sets the colour lists after the projection (the first at next - 8).
  virtual void colourLists(const SectorProjection& projection, std::uint32_t colourCount);
  virtual Choice choose(const Polygon& polygon) = 0;
  // Writes the colours, texture and tag of the packet at `packet` whose
  // vertices are placed; answers its size.
  virtual std::uint32_t paint(const Polygon& polygon, std::uint32_t packet) = 0;

  void slotByte(std::uint8_t value);
  // Corner k's vertex index and colour offset, in the record's byte order
  // (bits 24-31 first).
  static std::uint32_t cornerByte(std::uint32_t word, unsigned corner) { return (word >> (24 - 8 * corner)) & 0xFF; }

  TerrainFrame& frame_;
  const DetailFormat& format_;
  const psx::present::EmitMemory& emit_;
  psx::cpu::Gte& gte_;
  std::uint32_t sector_ = 0;  // bits 0 and 1: header already in the coarse, the fine list
  std::uint32_t slot_ = 0;    // bit 31 clear for a sector wholly inside the view
  std::uint32_t nearColours_ = 0;
  std::uint32_t farColours_ = 0;

 private:
  void sector(std::uint32_t word);
  void polygon(std::uint32_t address, std::uint32_t vertices);
  void defer(bool fine, std::uint32_t code);
  void draw(const Polygon& polygon);

  bool overflowed_ = false;
};

}  // namespace zolte::guest_terrain
