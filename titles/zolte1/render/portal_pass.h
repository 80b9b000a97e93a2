#pragma once
#include <array>
#include <cstdint>
#include <optional>

#include "game/render/presented_view.h"
#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/cpu/gte_place.h"
#include "titles/zolte1/render/sky_cyclorama.h"

class Core;
namespace psx::present {
struct EmitMemory;
}
namespace zolte::guest_camera {
struct Angles;
}

// The first title's portals: flat outlines of up to 16 points through which
// another world shows. Far away a portal is a pulsing flat fill clipped to
// its outline; close up the other world's sky shows inside it. After the
// portals the pass draws the level's own sky.
namespace zolte1::portals {

inline constexpr std::uint32_t kPortalRoutine = 0x80050BD0;
// The outline table, the corners and the plane fit hold this many points.
inline constexpr std::uint32_t kMaxPoints = 16;

// What the far draw learnt of one portal.
struct Approach {
  std::uint32_t record = 0;
  std::uint32_t distance = 0;
  std::uint32_t colour = 0;
  // Its sign tells on which side of the outline plane the camera stands.
  std::int32_t side = 0;
  std::array<std::uint32_t, 3> centroid{};
  std::int32_t meanX = 0;
  std::int32_t meanY = 0;

  bool operator==(const Approach&) const = default;
};

// The near sky's spin (4096 a turn) and tilt.
struct SkySpin {
  std::uint32_t spin = 0;
  std::int32_t tilt = 0;
};

// The per-portal work of one pass. The stages share its state, so it is
// open: the far draw, outlines and windows, clipping and fills, and the sky
// seen through a near portal.
class Portals final : public sky::TriangleCut {
 public:
  // Inverse depth over the screen: a x + b y + c.
  struct InversePlane {
    float a = 0;
    float b = 0;
    float c = 0;
  };
  struct Box {
    std::int32_t minX = 0;
    std::int32_t maxX = 0;
    std::int32_t minY = 0;
    std::int32_t maxY = 0;
  };
  struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;
  };
  // An entry of the projected outline table.
  struct Projection {
    Point point;
    std::int32_t depth = 0;
  };
  struct Corner {
    psx::gte::ProjectedVertex vertex;
    std::uint32_t colour = 0;
  };
  // The widths of an appended edge: |dx|, |dy|.
  struct EdgeWidths {
    std::uint32_t dx = 0;
    std::uint32_t dy = 0;
  };
  // The sky a near portal shows, and whether it fades toward the portal.
  struct NearSky {
    std::uint32_t skyRecord = 0;
    bool fade = false;
  };

  Portals(Core& core, const psx::present::EmitMemory& memory, const zolte::guest_terrain::ScreenBounds& bounds);

  // The far draw.
  std::optional<Approach> drawFar(std::uint32_t index);
  Projection projected(std::uint32_t i) const;
  static std::uint32_t neighbour(std::uint32_t i, std::uint32_t count, std::int32_t side);
  std::uint32_t colourToward(std::uint32_t colour, std::uint32_t far, std::uint32_t factor);
  std::uint32_t topBit(std::uint32_t v);

  // Outlines and windows.
  std::optional<EdgeWidths> appendEdge(std::uint32_t i, std::uint32_t j, std::uint32_t& count);
  std::uint32_t coverage(const Box& box, std::uint32_t edgeCount, std::uint32_t anyVisible);
  bool facesCamera(const std::array<std::uint32_t, 3>& centroid);
  void publishWindow(const Box& box, std::uint32_t edgeCount);
  bool insideOpen(const Point& point) const;
  void fitOutlinePlane(std::uint32_t count);
  psx::gte::ProjectedVertex onOutlinePlane(const psx::gte::ProjectedVertex& vertex) const;
  std::optional<NearSky> outlineNear(const Approach& approach);

  // Clipping and fills.
  std::uint32_t outsideCorners(const std::array<std::uint32_t, 3>& words, std::uint32_t edge);
  Corner crossing(const Corner& p, const Corner& q, std::uint32_t edge);
  psx::cpu::GtePlace crossingPlace(const psx::cpu::GtePlace& p, const psx::cpu::GtePlace& q, std::uint32_t edge);
  void clip(const std::array<Corner, 3>& corners, std::uint32_t edge, std::uint32_t& pendingEnd,
            std::uint32_t& cursor, std::uint32_t colourWord, std::uint32_t bin);
  void fill(std::uint32_t colour);
  void cutShaded(const std::array<Corner, 3>& corners, std::uint32_t edge, sky::Cyclorama& cyclorama);
  void cut(const sky::SkyTriangle& triangle, sky::Cyclorama& cyclorama) override;
  void finishSector(sky::Cyclorama& cyclorama) override;

  // The sky through a near portal.
  void drawNear(const Approach& approach, const sky::Rotations& rotations);
  std::optional<sky::SkyChain> drawSky(std::uint32_t skyRecord, bool fade, const sky::Rotations& rotations);

  Core& core;
  const psx::present::EmitMemory& memory;
  zolte::guest_terrain::ScreenBounds bounds;
  // One place per outline point, from its projection.
  std::array<psx::cpu::GtePlace, kMaxPoints> corners{};
  std::optional<InversePlane> plane;
};

// Advances the spin and tilt words once per pass.
SkySpin advanceSkySpin(Core& core);
// The near sky's culling and projection rotations for the camera angles.
sky::Rotations nearSkyRotations(Core& core, const zolte::guest_camera::Angles& angles, SkySpin spin);

// Installs the portal pass and its depth-test mark.
void registerOverrides(Core& core);
// The override: every portal, then the level's own sky.
void drawPortals(Core& core);

}  // namespace zolte1::portals
