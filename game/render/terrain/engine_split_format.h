#pragma once
#include "game/render/terrain/split_format.h"

// The second and third titles' split records: texture, bias, winding and
// rotation in the flag word, 48-byte texture records with a quarter texture
// per coarse piece, neighbour slots as absolute indices, colours faded
// toward the fog.
namespace zolte::guest_terrain {

struct TerrainFrame;

class EngineSplitFormat final : public SplitFormat {
 public:
  explicit EngineSplitFormat(TerrainFrame& frame);

  const SplitTables& tables() const override { return tables_; }
  const SplitRules& rules() const override;
  SplitCorners<3> readTriangle(const SplitSector& sector, const SplitPolygon& polygon) override;
  SplitCorners<4> readQuad(const SplitSector& sector, const SplitPolygon& polygon) override;
  std::uint32_t binBias(const SplitRecord& record) const override { return record.binBias(); }
  Sidedness sidedness(const SplitRecord& record) const override { return record.sidedness(); }
  std::uint32_t rotation(const SplitRecord& record) const override { return record.rotation(); }
  std::uint32_t triangleEdges(const SplitRecord& record, std::uint32_t mask) override;
  std::uint32_t quadEdges(const SplitRecord& record, std::uint32_t mask) override;
  void trianglePieceUvs(const SplitCorners<3>& corners, std::uint32_t pieceWord, bool fine) override;
  void quadPieceUvs(const SplitCorners<4>& corners, std::uint32_t piece, std::uint32_t pieceWord, bool fine) override;

 private:
  TerrainFrame& frame_;
  SplitTables tables_;
};

}  // namespace zolte::guest_terrain
