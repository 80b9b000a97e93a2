#pragma once
#include <array>
#include <cstdint>
#include <optional>

#include "game/render/presented_view.h"
#include "runtime/psx/cpu/gte.h"
#include "titles/zolte1/render/local_bins.h"

class Core;
namespace psx::present {
struct EmitMemory;
}

// The first title's object model emitter: draws one object model per entry
// of the object draw list as the game's emitter routine does. The per-object
// frame (placement, near patches, colour fades, polygon start and merge) is
// in actor_emitter.cpp; the vertex stage in the object projection files, the
// polygon stage in the object polygon files.
namespace zolte1::actors {

namespace emitter_memory {
inline constexpr std::uint32_t kDrawList = 0x800712F4;
inline constexpr std::uint32_t kDrawRecordBytes = 56;
inline constexpr std::uint32_t kPrimitiveCursor = 0x800757B0;
inline constexpr std::uint32_t kFirstBin = 0x80075820;
inline constexpr std::uint32_t kFogSwitch = 0x8007591C;
inline constexpr std::uint32_t kFogColour = 0x80078A50;
inline constexpr std::uint32_t kLargeDepthTable = 0x800705F4;
inline constexpr std::uint32_t kScratchDepthTable = 0x1F800200;
inline constexpr std::uint32_t kScreenWords = 0x1F800000;
inline constexpr std::uint32_t kFadedColours = 0x80070DF4;
// The faded colours' room, up to the draw list that follows them.
inline constexpr std::uint32_t kFadedColourWords = (kDrawList - kFadedColours) / 4;
inline constexpr std::uint32_t kPatchSaveArea = 0x800726F4;
// Models of more vertices than this keep their depths in main RAM.
inline constexpr std::uint32_t kScratchDepthVertices = 128;
}  // namespace emitter_memory

class ActorEmitter {
 public:
  // One projected vertex as the vertex stage keeps it, read right after the
  // projection.
  struct Projected {
    psx::gte::ProjectedVertex vertex;
    std::uint32_t sz3 = 0;
    std::uint32_t mac1 = 0;
    std::uint32_t mac2 = 0;
    std::uint32_t mac3 = 0;
  };

  struct Triangle {
    std::uint32_t second = 0;  // word 1 of the record
    std::array<std::uint32_t, 3> vertices{};
    std::uint32_t colour = 0;  // address of the first vertex's colour word
    std::uint8_t textured = 0;
    std::uint8_t halfUv = 0;  // UV0 from the high half of texture word 2
    std::uint8_t lit = 0;
  };

  // The first holds only its low 24 bits.
  struct TriangleColours {
    std::array<std::uint32_t, 3> words{};
  };

  struct Quad {
    std::uint32_t second = 0;
    std::array<std::uint32_t, 4> vertices{};
    std::uint32_t colourA = 0;
    std::uint32_t colourD = 0;
    std::uint8_t textured = 0;
  };

  ActorEmitter(Core& core, const psx::present::EmitMemory& emit, const zolte::guest_terrain::ScreenBounds& bounds);
  virtual ~ActorEmitter();
  ActorEmitter(const ActorEmitter&) = delete;
  ActorEmitter& operator=(const ActorEmitter&) = delete;

  // The pass's calls.
  void begin(std::uint32_t v1);
  std::uint32_t draw(std::uint32_t record);
  void end();

  // The steps of draw.
  bool place();
  void patchNear();
  void fadeColours();
  void fadeToFar();
  void fadeToFog();
  bool mergeBins();
  void restorePatches();
  void beginPolygons(std::uint32_t depths);

  // The vertex stage.
  virtual std::uint32_t depthTable(std::uint32_t count);
  virtual void keepDepth(const Projected& projected);
  bool project(std::uint32_t count, std::uint32_t first);
  void projectPlain(std::uint32_t first);
  void projectBlended(std::uint32_t first);
  Projected readProjected();
  bool keepScreen(const Projected& projected);

  // The polygon stage.
  virtual void drawPolygons();
  virtual std::uint8_t faceQuad(bool doubleSided, std::uint32_t screenD);
  virtual std::uint32_t depthAt(std::uint32_t offset);
  virtual void drawTriangleTail(const Triangle& triangle);
  void drawTriangle(std::uint32_t second);
  void drawQuad(std::uint32_t second);
  void drawSprite(std::uint32_t second);
  std::optional<std::array<psx::gte::ProjectedVertex, 4>> screens(const std::array<std::uint32_t, 4>& offsets,
                                                                  std::uint32_t n);
  void drawWholeQuad(const Quad& quad);
  void linkTriangle(const Triangle& triangle, const TriangleColours& colours);
  TriangleColours readColours(const Triangle& triangle);

  // The vertex count of the model drawn: the near model's from LOD margin 0
  // up, else the far model's.
  std::uint32_t vertexCount();

  Core& core;
  const psx::present::EmitMemory& emit;
  zolte::guest_terrain::ScreenBounds bounds;
  LocalBins bins;
  std::uint32_t leftV1 = 0;
  std::uint32_t record = 0;
  std::uint32_t control = 0;
  std::uint32_t model = 0;
  std::uint32_t blend = 0;
  std::uint32_t deltaShift = 0;
  float depthScale = 1.0f;
  std::int32_t depthLevel = 0;
  std::uint32_t wordsA = 0;
  std::uint32_t halvesA = 0;
  std::uint32_t wordsB = 0;
  std::uint32_t halvesB = 0;
  std::uint32_t depthCursor = 0;
  std::uint32_t screenCursor = 0;
  std::uint32_t screenEnd = 0;
  std::uint32_t outcodes = 0;
  std::uint32_t fadeWord = 0;
  std::uint32_t polygons = 0;
  std::uint32_t polygonsEnd = 0;
  std::uint32_t polygonWord = 0;
  std::uint32_t colours = 0;
  std::uint32_t depths = 0;
  std::int32_t depthBase = 0;
  std::uint32_t binShift = 0;
  std::uint32_t binBase = 0;
  std::uint32_t frameA = 0;
  std::uint32_t frameAInfo = 0;
  std::uint32_t frameB = 0;
  std::uint32_t cursor = 0;
};

// The bytes a frame's near patches need in the save area.
std::uint32_t nearPatchSaveBytes(const psx::present::EmitMemory& emit, std::uint32_t frameEntry);

}  // namespace zolte1::actors
