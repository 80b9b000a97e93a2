#pragma once
#include <cstdint>

// The split lists: the detail and translucent passes defer polygons too close
// to the camera for one GPU primitive, and the split passes walk the lists
// and cut each polygon into pieces. A list is a run of guest words ending
// with 0: a sector header word (the sector record's address >> 2, bit 31
// clear) followed by one or more polygon words (bit 31 set).
namespace zolte::guest_terrain {

struct TerrainFrame;

// Offsets from the frame's scratch address, in the engine titles' layout.
inline constexpr std::uint32_t kFineSplitList = 0x2300;
inline constexpr std::uint32_t kCoarseSplitList = 0x2400;

// A polygon word: the polygon record's address with these bits in its low
// two (the record is 16-byte aligned).
inline constexpr std::uint32_t kSplitPolygonWord = 0x80000000;
inline constexpr std::uint32_t kSplitTestsFacing = 1;  // clear: every piece is drawn whatever its winding
inline constexpr std::uint32_t kSplitTriangle = 2;     // clear: a quadrilateral

// A header word names the record's KSEG0 address when bit 29 is set (the
// detail pass's deferrals: heights scaled by 8); the translucent pass clears
// bits 29-31 (heights unscaled).
inline constexpr std::uint32_t kSplitDetailSector = 0x20000000;

// What the detail passes leave in a polygon's slot byte for the split
// passes' crack filling: how the neighbour across an edge was drawn.
inline constexpr std::uint8_t kSlotDrawnWhole = 1;
inline constexpr std::uint8_t kSlotCoarseSplit = 2;

// One sector of a split list, decoded from its header (camera-relative
// origin in the GTE's input axes VZ, VX, VY).
struct SplitSector {
  std::int32_t depth = 0;
  std::int32_t horizontal = 0;
  std::int32_t vertical = 0;
  std::uint32_t heightShift = 0;
  std::uint32_t heightMask = 0;
  std::uint32_t vertices = 0;  // guest address of the detail vertex words
  std::uint32_t colours = 0;   // guest address of the detail colour words

  bool operator==(const SplitSector&) const = default;
};

struct SplitPolygon {
  std::uint32_t record = 0;  // guest address of the 16-byte polygon record
  bool test = false;         // the pieces' facing is tested
  bool triangle = false;

  bool operator==(const SplitPolygon&) const = default;
};

// How one split pass reads a sector header and draws one polygon.
class SplitPolygonPass {
 public:
  virtual ~SplitPolygonPass() = default;
  virtual SplitSector sector(std::uint32_t headerWord) = 0;
  virtual void polygon(const SplitSector& sector, const SplitPolygon& polygon) = 0;
};

// The longest list walked: more words than any title's list area holds, so
// a list whose end word was overwritten stops here with one log line.
inline constexpr std::uint32_t kSplitListWords = 1024;

// Walks the list at guest address `list`: `sector` once per header, then
// `polygon` for each polygon word that follows it.
void walkSplitList(TerrainFrame& frame, std::uint32_t list, SplitPolygonPass& pass);

}  // namespace zolte::guest_terrain
