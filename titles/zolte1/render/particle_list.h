#pragma once
#include <cstdint>

#include "game/render/presented_view.h"

class Core;
namespace psx::present {
struct EmitMemory;
}

// The first title's particles: the game's pool of 32-byte particle records,
// each drawn as one packet linked straight into the game's ordering table (a
// two-pixel dot, a shaded line, or a textured quadrilateral of one of four
// shapes), culled against the presented picture while the seen flag the game
// reads back keeps the retail 4:3 screen's answer. The walk, the dot and the
// lines are in particle_list.cpp, the textured shapes in particle_quads.cpp.
namespace zolte1::particles {

namespace particle_memory {
inline constexpr std::uint32_t kPool = 0x80075824;
inline constexpr std::uint32_t kRecordBytes = 32;
inline constexpr std::uint32_t kBufferEnd = 0x80075780;
inline constexpr std::uint32_t kOutOfSpace = 0x800758B0;
inline constexpr std::uint32_t kSaveArea = 0x1F800000;
inline constexpr std::uint32_t kTextureGroups = 0x80076278;
// Packets are not started within this many bytes of the buffer's end.
inline constexpr std::uint32_t kHeadroom = 1024;
}  // namespace particle_memory

// Packet sizes in bytes.
enum class Packet : std::uint32_t { kDot = 16, kLine = 20, kTextured = 40 };

class EmitList {
 public:
  // What a shape did; draw answers kEndOfPool at the pool's end record.
  enum Status : std::uint8_t { kDrawn = 0, kNotDrawn = 1, kEndOfPool = 2, kOutOfSpace = 3 };

  // From a turned shape to the tail that draws it.
  struct TurnedQuad {
    std::uint32_t group = 0;
    std::uint32_t bin = 0;
  };

  EmitList(Core& core, const psx::present::EmitMemory& emit, const zolte::guest_terrain::ScreenBounds& bounds);

  void begin();
  Status draw(std::uint32_t record);
  void end(bool outOfSpace);

  void markSeen(std::uint32_t record, bool retailDrops);
  bool leftOf(std::uint32_t screen) const;
  bool rightOf(std::uint32_t screen) const;
  // Links the packet at the cursor alone into the bin pair at table +
  // offset and moves the cursor past it; answers the pair's address.
  std::uint32_t link(std::uint32_t offset, Packet size);

  Status dot(std::uint32_t record);
  Status line(std::uint32_t record);
  Status placedLine(std::uint32_t record);

  std::uint32_t textureGroup() const;
  void writeUvs(std::uint32_t a, std::uint32_t b);
  Status turnedQuad(std::uint32_t record);
  Status scaledQuad(std::uint32_t record);
  Status placedTurnedQuad(std::uint32_t record);
  Status quad(std::uint32_t record);
  Status turnedTail(std::uint32_t record, TurnedQuad turned);

  // The cursor has come within the headroom of the buffer's end.
  bool outOfSpace() const;

  Core& core;
  const psx::present::EmitMemory& emit;
  std::int32_t leftShifted = 0;
  std::int32_t rightShifted = 0;
  std::int32_t cx = 0;
  std::int32_t cy = 0;
  std::int32_t cz = 0;
  std::uint32_t limit = 0;
  std::uint32_t cursor = 0;
  std::uint32_t table = 0;
  std::int32_t kind = 0;
  std::uint32_t v0 = 0;
  std::uint32_t v1 = 0;
};

// The override of the game's particle routine.
void drawList(Core& core);
// Installs it.
void registerOverrides(Core& core);

}  // namespace zolte1::particles
