#pragma once
#include <array>
#include <cstdint>
#include <optional>

#include "game/render/presented_view.h"
#include "runtime/psx/cpu/gte.h"

class Core;
namespace psx::present {
struct EmitMemory;
}

// The first title's sky: sectors of coloured triangles around the camera,
// rotated with it but never moved, linked as one chain into the farthest
// depth bin. The same pass draws another world's sky through a portal,
// handing each visible triangle to the portal's cutter.
namespace zolte1::sky {

inline constexpr std::uint32_t kSkyRoutine = 0x8004EBA8;
// The level's own sky record.
inline constexpr std::uint32_t kLevelSky = 0x80078A40;
// A sector's vertex outcodes live one word each in the scratchpad.
inline constexpr std::uint32_t kMaxSectorVertices = 256;

// Two GTE rotations in register form: words 0-4 test sector centres (the
// culling rotation), words 5-9 project vertices.
struct Rotations {
  std::array<std::uint32_t, 10> words{};
};

struct SkyFade {
  std::uint32_t far = 0;     // a colour word
  std::uint32_t factor = 0;  // IR0: 4096 is all far colour
};

// The first and last packet of an emitted chain.
struct SkyChain {
  std::uint32_t first = 0;
  std::uint32_t last = 0;

  bool operator==(const SkyChain&) const = default;
};

struct SkyTriangle {
  std::array<psx::gte::ProjectedVertex, 3> vertices{};
  std::array<std::uint32_t, 3> colours{};
};

class Cyclorama;

// What a portal does with each sky triangle seen through it. Never owned
// through this interface, so it has no virtual destructor.
class TriangleCut {
 public:
  virtual void cut(const SkyTriangle& triangle, Cyclorama& cyclorama) = 0;
  virtual void finishSector(Cyclorama& cyclorama) = 0;

 protected:
  ~TriangleCut() = default;
};

class Cyclorama {
 public:
  // Vertex references are scratchpad byte offsets; the outcodes are the
  // words found there; colours are byte offsets into the colour table.
  struct Polygon {
    std::array<std::uint32_t, 3> vertices{};
    std::array<std::uint32_t, 3> outcodes{};
    std::array<std::uint32_t, 3> colours{};
  };

  Cyclorama(Core& core, const psx::present::EmitMemory& memory, const zolte::guest_terrain::ScreenBounds& bounds);
  Cyclorama(const Cyclorama&) = delete;
  Cyclorama& operator=(const Cyclorama&) = delete;

  // The level's sky into bin 2047; `subset` < 0 draws every sector.
  std::optional<SkyChain> draw(std::int32_t subset, const Rotations& rotations);
  // Another world's sky through `cutter`, linked into the bin pair at `bin`.
  std::optional<SkyChain> drawThrough(std::uint32_t skyRecord, const Rotations& rotations,
                                      std::optional<SkyFade> fade, std::uint32_t bin, TriangleCut& cutter);
  // Appends one triangle packet to the chain.
  void emit(const SkyTriangle& triangle, bool flat);
  // The result words into v0 and v1.
  void end();

 private:
  void listSectors(std::uint32_t skyRecord, std::optional<std::uint32_t> subset);
  void keepIfInFront(std::uint32_t sector, std::uint32_t& listCursor);
  void beginChain(const Rotations& rotations);
  bool outcodeSector(std::uint32_t sector);
  bool drawPolygons(std::uint32_t polygonField);
  std::optional<Polygon> polygonAt(std::uint32_t address);
  SkyTriangle triangle(const Polygon& polygon, std::uint32_t colourBase);
  std::optional<SkyChain> link(std::uint32_t bin);

  Core& core_;
  const psx::present::EmitMemory& memory_;
  zolte::guest_terrain::ScreenBounds bounds_;
  std::array<std::uint32_t, 2> result_{};
  std::int32_t baseZ_ = 0;
  std::int32_t baseX_ = 0;
  std::int32_t baseY_ = 0;
  std::uint32_t vertexEnd_ = 0;
  std::uint32_t cursor_ = 0;
  std::uint32_t first_ = 0;
  std::uint32_t tagAddress_ = 0;
  std::uint32_t pendingTag_ = 0;
  std::uint32_t limit_ = 0;
};

// Installs the sky override; the sky has no depth-test mark.
void registerOverrides(Core& core);
// The override: a0 the sector subset (negative: all), a1 and a2 the guest
// addresses of the culling and projection rotations.
void drawSky(Core& core);

}  // namespace zolte1::sky
