#pragma once
#include <cstdint>

#include "runtime/psx/cpu/gte.h"

namespace zolte::guest_terrain {

struct TerrainFrame;

// One sector's projection as the passes use it.
struct SectorProjection {
  bool visible = false;
  // Went through the edge or close form: the table holds clip-code words.
  bool clipped = false;
  // A close-form vertex overflowed in the GTE.
  bool overflowed = false;
  // Just past the projection loop's look-ahead: the colour lists begin at
  // next - 8.
  std::uint32_t next = 0;
};

// Projects one sector's detail vertices through the GTE into the scratchpad
// tables as the games' terrain routines do, in one of three forms chosen by
// the sector word's flags, with clip codes against the presented bounds and
// v0/v1 (the frame's result words) left as the game's loop leaves them.
// Variants fix the per-pass answers. One object projects one sector.
class SectorProjector {
 public:
  // The GTE input of one vertex.
  struct UnpackedVertex {
    std::uint32_t vz0 = 0;
    std::uint32_t vxy0 = 0;
  };
  // One table entry: the vertex with its screen word replaced by the
  // form's word, and its GTE depth.
  struct Projected {
    psx::gte::ProjectedVertex vertex;
    std::uint16_t depth = 0;
  };

  explicit SectorProjector(TerrainFrame& frame);
  virtual ~SectorProjector() = default;
  SectorProjector(const SectorProjector&) = delete;
  SectorProjector& operator=(const SectorProjector&) = delete;

  // A sector whose vertex count is 0 or more than the table holds is a
  // guest-data fault: logged once, nothing projected, and it comes back not
  // visible.
  SectorProjection project(std::uint32_t sectorWord);

  UnpackedVertex unpack(std::uint32_t word) const;
  void load(const UnpackedVertex& vertex);
  void advance();
  void store(const Projected& projected);
  std::uint32_t edgeOutcode(std::uint32_t screenWord);

 protected:
  virtual std::uint32_t height(std::uint32_t word) const = 0;
  // The first of three GTE control registers holding the camera position:
  // depth, horizontal, vertical.
  virtual unsigned cameraRegister() const = 0;
  virtual bool refines(std::uint32_t depth) const = 0;
  virtual bool reportsOverflow() const = 0;
  virtual bool sumsDepth(bool far) const = 0;
  virtual bool testsBehind() const = 0;

 private:
  void projectInside();
  void projectEdge();
  void projectClose();

  TerrainFrame& frame_;
  std::uint32_t z0_ = 0;
  std::uint32_t x0_ = 0;
  std::uint32_t y0_ = 0;
  std::uint32_t cursor_ = 0;
  std::uint32_t end_ = 0;
  std::uint32_t held_ = 0;
  // The vertex now in the GTE, rescaled when a close vertex is refined.
  UnpackedVertex current_;
  std::uint32_t vertexTable_;
  std::uint32_t depthTable_;
  std::uint32_t product_ = 0xFFFFFFFF;
  std::uint8_t overflow_ = 0;
};

// The detail pass of the second and third titles.
class DetailProjector final : public SectorProjector {
 public:
  using SectorProjector::SectorProjector;

 protected:
  std::uint32_t height(std::uint32_t word) const override { return (word & 0x3FF) * 8; }
  unsigned cameraRegister() const override { return 8; }
  bool refines(std::uint32_t depth) const override { return depth != 0; }
  bool reportsOverflow() const override { return true; }
  bool sumsDepth(bool) const override { return true; }
  bool testsBehind() const override { return true; }
};

// The translucent pass of the second and third titles.
class TranslucentProjector final : public SectorProjector {
 public:
  using SectorProjector::SectorProjector;

 protected:
  std::uint32_t height(std::uint32_t word) const override { return word & 0x3FF; }
  unsigned cameraRegister() const override { return 8; }
  bool refines(std::uint32_t depth) const override { return depth != 0; }
  bool reportsOverflow() const override { return false; }
  bool sumsDepth(bool far) const override { return !far; }
  bool testsBehind() const override { return true; }
};

// The first title's detail pass.
class Title1DetailProjector final : public SectorProjector {
 public:
  using SectorProjector::SectorProjector;

 protected:
  std::uint32_t height(std::uint32_t word) const override { return (word & 0x3FF) * 4; }
  unsigned cameraRegister() const override { return 13; }
  bool refines(std::uint32_t) const override { return true; }
  bool reportsOverflow() const override { return true; }
  bool sumsDepth(bool) const override { return false; }
  bool testsBehind() const override { return false; }
};

// 0 chooses the detail projector, any other value the translucent one.
using NearPass = std::uint32_t;
inline constexpr NearPass kDetailPass = 0;
inline constexpr NearPass kTranslucentPass = 1;

SectorProjection projectSector(TerrainFrame& frame, std::uint32_t sectorWord, NearPass pass);

}  // namespace zolte::guest_terrain
