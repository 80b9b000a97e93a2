#pragma once
#include <cstdint>

#include "game/render/terrain/crack_filling.h"
#include "game/render/terrain/face_culling.h"
#include "game/render/terrain/split_polygon_record.h"

// How a title's split passes read its records and where its tables lie: the
// coarse and fine split passes are written once over this interface, and
// each title gives its formats.
namespace zolte::guest_terrain {

struct SplitSector;
struct SplitPolygon;

// Guest addresses of the split passes' tables.
struct SplitTables {
  std::uint32_t coarseQuadPieces = 0;
  std::uint32_t coarseQuadCracks = 0;
  std::uint32_t coarseTriangleCracks = 0;
  std::uint32_t coarseTrianglePieces = 0;
  std::uint32_t fineQuadPieces = 0;
  std::uint32_t fineQuadCracks = 0;
  std::uint32_t fineInnerPoints = 0;
  std::uint32_t fineTriangleCracks = 0;
  std::uint32_t fineTrianglePieces = 0;
};

// Where the titles' split passes take different steps.
struct SplitRules {
  // How a quad piece's second triangle is measured.
  SecondTriangle quadSecondTriangle = 0;
  // The slot-byte bits that mark a fine polygon's neighbour as coarser, and
  // the fillers per edge next to one.
  std::uint32_t fineEdgeMask = 0;
  CrackRun fineCracks;
  // The bits of a fine quad piece word that name its first cell.
  std::uint32_t fineCellMask = 0;
  // A fine piece of depth sum 0 is still stored and measured (but not
  // linked), the queue slot of an oversized one written without advancing
  // the queue; otherwise such a piece is skipped before it is stored.
  bool measuresZeroSums = false;
};

class SplitFormat {
 public:
  virtual ~SplitFormat() = default;

  virtual const SplitTables& tables() const = 0;
  virtual const SplitRules& rules() const = 0;
  // The record, its texture record, the grid points of its corners and
  // their colours with the command byte.
  virtual SplitCorners<3> readTriangle(const SplitSector& sector, const SplitPolygon& polygon) = 0;
  virtual SplitCorners<4> readQuad(const SplitSector& sector, const SplitPolygon& polygon) = 0;
  // The depth bias times 4, the sidedness and the texture rotation.
  virtual std::uint32_t binBias(const SplitRecord& record) const = 0;
  virtual Sidedness sidedness(const SplitRecord& record) const = 0;
  virtual std::uint32_t rotation(const SplitRecord& record) const = 0;
  // The neighbours' slot bytes, each masked, edge 0 lowest.
  virtual std::uint32_t triangleEdges(const SplitRecord& record, std::uint32_t mask) = 0;
  virtual std::uint32_t quadEdges(const SplitRecord& record, std::uint32_t mask) = 0;
  // The texture words of the piece at the primitive cursor.
  virtual void trianglePieceUvs(const SplitCorners<3>& corners, std::uint32_t pieceWord, bool fine) = 0;
  virtual void quadPieceUvs(const SplitCorners<4>& corners, std::uint32_t piece, std::uint32_t pieceWord,
                            bool fine) = 0;
};

}  // namespace zolte::guest_terrain
