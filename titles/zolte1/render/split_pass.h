#pragma once
#include <array>
#include <cstdint>

#include "game/render/terrain/split_format.h"
#include "game/render/terrain/split_list.h"

// The first title's split records, read for the shared coarse and fine
// split passes: sector headers with the vertical origin and the first
// polygon's slot index in one word, polygon records with texture index and
// rotation in word 2, the bias and winding in word 3 and neighbour offsets
// relative to the polygon's own slot byte, 168-byte texture records with an
// entry per piece, and no colour fading.
namespace zolte::guest_terrain {
struct TerrainFrame;
}

namespace zolte1::terrain {

struct Facts;

class SplitPass : public zolte::guest_terrain::SplitPolygonPass, public zolte::guest_terrain::SplitFormat {
 public:
  // A piece's texture entry and its texel span.
  struct PieceTexture {
    std::uint32_t entry = 0;
    std::uint32_t span = 0;
  };
  // Where a triangle piece finds its texture entry.
  struct TrianglePieces {
    std::uint32_t bytes = 0;
    std::uint32_t mask = 0;
    std::uint32_t base = 0;
  };

  SplitPass(zolte::guest_terrain::TerrainFrame& frame, const Facts& facts);

  // Decodes a header with the camera in GTE control 13 to 15 and sets the
  // polygon base its polygons' slot bytes are found from.
  zolte::guest_terrain::SplitSector sector(std::uint32_t headerWord) override;

  const zolte::guest_terrain::SplitTables& tables() const override { return tables_; }
  const zolte::guest_terrain::SplitRules& rules() const override;
  zolte::guest_terrain::SplitCorners<3> readTriangle(const zolte::guest_terrain::SplitSector& sector,
                                                     const zolte::guest_terrain::SplitPolygon& polygon) override;
  zolte::guest_terrain::SplitCorners<4> readQuad(const zolte::guest_terrain::SplitSector& sector,
                                                 const zolte::guest_terrain::SplitPolygon& polygon) override;
  std::uint32_t binBias(const zolte::guest_terrain::SplitRecord& record) const override;
  zolte::guest_terrain::Sidedness sidedness(const zolte::guest_terrain::SplitRecord& record) const override;
  std::uint32_t rotation(const zolte::guest_terrain::SplitRecord& record) const override;
  std::uint32_t triangleEdges(const zolte::guest_terrain::SplitRecord& record, std::uint32_t mask) override;
  std::uint32_t quadEdges(const zolte::guest_terrain::SplitRecord& record, std::uint32_t mask) override;
  void trianglePieceUvs(const zolte::guest_terrain::SplitCorners<3>& corners, std::uint32_t pieceWord,
                        bool fine) override;
  void quadPieceUvs(const zolte::guest_terrain::SplitCorners<4>& corners, std::uint32_t piece,
                    std::uint32_t pieceWord, bool fine) override;

  // The four texture words of a quad piece at the primitive cursor.
  void writePieceUvs(const PieceTexture& texture);
  // The three texture words of a triangle piece.
  void writeTrianglePieceUvs(const zolte::guest_terrain::SplitRecord& record, std::uint32_t texture,
                             std::uint32_t pieceWord, const TrianglePieces& pieces);

 protected:
  zolte::guest_terrain::TerrainFrame& frame_;
  const Facts& facts_;

 private:
  template <std::size_t N>
  zolte::guest_terrain::SplitCorners<N> read(const zolte::guest_terrain::SplitSector& sector,
                                             const zolte::guest_terrain::SplitPolygon& polygon,
                                             const std::array<std::uint32_t, N>& bytes, std::uint32_t command);
  // The slot byte of the neighbour at `offset` (signed 12 bits) from the
  // record's own.
  std::uint32_t neighbour(const zolte::guest_terrain::SplitRecord& record, std::int32_t offset,
                          std::uint32_t mask) const;

  zolte::guest_terrain::SplitTables tables_;
  std::uint32_t textures_ = 0;
  std::uint32_t polygonBase_ = 0;
};

}  // namespace zolte1::terrain
