#pragma once
#include <array>
#include <cstdint>

#include "titles/zolte1/render/local_bins.h"

class Core;
namespace psx::present {
struct EmitMemory;
}

// The first title's player model, drawn natively in place of the game's own
// routine: three animated parts blended between two frames, placed and
// oriented in view space, projected, and emitted into model-local bins that
// are merged into the frame's bins. Frame selection, staging, placement and
// the part rotations are in paired_actor.cpp; the vertex stage in
// paired_actor_projection.cpp; the polygon stage in the polygon files.
namespace zolte1::actors {

namespace paired_memory {
inline constexpr std::uint32_t kRoutine = 0x80023AC4;
inline constexpr std::uint32_t kSaveArea = 0x80077DD8;

// Read.
inline constexpr std::uint32_t kModelTable = 0x80076378;
inline constexpr std::uint32_t kPosition = 0x80078A58;  // x, y, z words
inline constexpr std::uint32_t kAngles = 0x80078A64;    // parts 0, 1, 2
inline constexpr std::uint32_t kAnimations = 0x80078A70;  // current, next per part
inline constexpr std::uint32_t kFrames = 0x80078A76;      // current, next per part
inline constexpr std::uint32_t kWeights = 0x80078A7C;
inline constexpr std::uint32_t kDepthCap = 0x80078A7F;
inline constexpr std::uint32_t kTint = 0x80078A80;
inline constexpr std::uint32_t kCutLevel = 0x80078A88;
inline constexpr std::uint32_t kWorldRotation = 0x80078A8C;
inline constexpr std::uint32_t kKeepFlameRotation = 0x80078762;
inline constexpr std::uint32_t kCameraRotation = 0x80076DD0;
inline constexpr std::uint32_t kCameraPosition = 0x80076DF8;
inline constexpr std::uint32_t kSine = 0x8006CBF8;
inline constexpr std::uint32_t kCosine = 0x8006CC78;
inline constexpr std::uint32_t kDeltaTable = 0x8006D614;
inline constexpr std::uint32_t kDeltaEntries = 128;

// Model table and animation header.
inline constexpr std::uint32_t kHeaderTable = 0x38;
inline constexpr std::uint32_t kHeaderColourCount = 0x02;
inline constexpr std::uint32_t kHeaderEnds = 0x08;
inline constexpr std::uint32_t kHeaderScaleShift = 0x0B;
inline constexpr std::uint32_t kHeaderWords = 0x10;
inline constexpr std::uint32_t kHeaderPolygons = 0x14;
inline constexpr std::uint32_t kHeaderColours = 0x18;
inline constexpr std::uint32_t kHeaderFrames = 0x24;
// Frame data.
inline constexpr std::uint32_t kFrameByteOffsets = 0x08;
inline constexpr std::uint32_t kFrameHalfOffsets = 0x0C;
inline constexpr std::uint32_t kFrameOffsets = 0x10;
inline constexpr std::uint32_t kFrameStreams = 0x18;

// Written.
inline constexpr std::uint32_t kStaging = 0x800715F4;
inline constexpr std::uint32_t kStagingBytes = 68;
inline constexpr std::uint32_t kParts = 3;
// The offset block's first word is also the staging list's terminator.
inline constexpr std::uint32_t kOffsetBlock = 0x800716C0;
inline constexpr std::uint32_t kFlameRotation = 0x80078780;
inline constexpr std::uint32_t kScreenWords = 0x1F800000;
inline constexpr std::uint32_t kVertexRecords = 0x800705F4;
inline constexpr std::uint32_t kVertexRecordBytes = 16;
inline constexpr std::uint32_t kTintedColours = 0x800719F4;
inline constexpr std::uint32_t kPrimitiveCursor = 0x800757B0;
inline constexpr std::uint32_t kFirstBin = 0x80075820;
}  // namespace paired_memory

// Staging record fields.
namespace paired_staging {
inline constexpr std::uint32_t kFlags = 0;
inline constexpr std::uint32_t kTranslation = 4;
inline constexpr std::uint32_t kRotation = 16;
inline constexpr std::uint32_t kCurrentStreams = 36;
inline constexpr std::uint32_t kNextStreams = 52;
inline constexpr std::uint32_t kWeightMask = 0xFFF;
inline constexpr std::uint32_t kCurrentHalfMode = 0x1000;
inline constexpr std::uint32_t kNextHalfMode = 0x2000;
inline constexpr std::uint32_t kOwnRotation = 0x80000000;
}  // namespace paired_staging

// The player model's packed vector word: a signed 11-bit a in bits 21-31,
// b in bits 10-20, and c as a signed 10-bit value in bits 0-9 times two.
struct PackedFields {
  std::int32_t a = 0;
  std::int32_t b = 0;
  std::int32_t c = 0;
};
PackedFields packedFields(std::uint32_t word);

class PairedActor {
 public:
  // The offsets of parts 1 and 2: a1, b1, c1, a2, b2, c2.
  using Offsets = std::array<std::int32_t, 6>;

  // A whole polygon as drawWhole hands it on; corners 0 and 1 travel in the
  // result words as their screen-slot offsets.
  struct WholePolygon {
    std::uint32_t w1 = 0;
    std::uint32_t corner2 = 0;  // screen-slot offsets (4 × index)
    std::uint32_t corner3 = 0;  // 0 for a triangle
    std::uint32_t colour0 = 0;  // addresses of the corners' colour words
    std::uint32_t colour1 = 0;
    std::uint32_t colour3 = 0;  // 0 for a triangle
    std::uint32_t recordEnd = 0;
  };

  // One triangle of the cut path: a triangle record or a half of a
  // quadrilateral (w0 bit 31 set for the first half).
  struct CutTriangle {
    std::uint32_t w0 = 0;
    std::uint32_t w1 = 0;
    std::array<std::uint32_t, 3> records{};   // 16 × index
    std::array<std::uint32_t, 3> colours{};   // 4 × index
    std::array<std::uint32_t, 3> textures{};  // the corners' texture words
  };

  // One edge crossing the cut level, from corner A to corner B.
  struct CutEdge {
    std::int32_t h0 = 0;
    std::int32_t h1 = 0;
    std::uint32_t colourA = 0;
    std::uint32_t screenA = 0;
    std::uint32_t textureA = 0;
    std::uint32_t colourB = 0;
    std::uint32_t screenB = 0;
    std::uint32_t textureB = 0;
    std::array<float, 5> placeA{};  // x, y and three more
    std::array<float, 5> placeB{};
  };

  // Zeroes every field; the bins work through the same memory.
  PairedActor(Core& core, const psx::present::EmitMemory& memory);
  PairedActor(const PairedActor&) = delete;
  PairedActor& operator=(const PairedActor&) = delete;

  // One whole draw; true when at least one polygon was linked.
  bool draw();
  // The result words become the guest's v0 and v1.
  void end();

  // Frame selection, placement and orientation.
  void stageParts();
  Offsets blendOffsets();
  bool placeCentre();
  void orientParts(const Offsets& offsets);
  void rotate(std::uint32_t angles);
  void writeRotation(std::uint32_t address) const;
  void loadRotation();

  // The vertex stage.
  void projectParts();
  void projectBlended(std::uint32_t& wordCursor);
  void projectPlain(std::uint32_t& wordCursor);
  std::uint32_t keepInput();
  bool stepOn();
  void loadVertex();
  void keepProjection();
  void measureHeights();
  void tintColours();

  // The polygon stage.
  void beginPolygons();
  std::uint32_t binOf(std::uint32_t depth, std::uint32_t& index);
  void drawWhole();
  void emitWholeTriangle(const WholePolygon& polygon, bool useCornerThreeUv);
  void emitWholeQuad(const WholePolygon& polygon);
  void drawCut();
  void cutTriangle(const CutTriangle& triangle);
  void cutEdge(const CutEdge& edge);
  bool mergeBins();

  Core* core = nullptr;
  const psx::present::EmitMemory* memory = nullptr;
  std::array<std::uint32_t, 2> result{};  // first, second: the guest's v0, v1
  std::int32_t depthCap = 0;
  std::uint32_t modelTable = 0;
  std::uint32_t header = 0;       // part 0's current animation header
  std::uint32_t blendWeight = 0;  // part 0's weight × 256
  std::int32_t scaleShift = 0;
  std::int32_t nextScaleShift = 0;
  std::array<std::uint32_t, 2> offsetWords{};
  std::array<std::uint32_t, 2> nextOffsetWords{};
  std::array<std::int32_t, 3> centre{};      // view x, y, z
  std::array<std::uint32_t, 5> rotation{};   // GTE rotation words

  // Stream state of the vertex stage.
  std::uint32_t screenCursor = 0;  // just past the last stored screen slot
  std::uint32_t recordCursor = 0;  // just past the last stored vertex record
  std::uint32_t stop = 0;
  std::uint32_t partEnd = 0;       // the slot of the part's last vertex
  std::uint32_t halfMode = 0;
  std::uint32_t halfModeNext = 0;
  std::array<std::int32_t, 3> accumulator{};      // z, x, y
  std::array<std::int32_t, 3> accumulatorNext{};  // z, x, y
  std::uint32_t nextWord = 0;
  std::uint32_t nextByte = 0;
  std::uint32_t nextHalf = 0;
  std::uint32_t partWeight = 0;  // weight × 256

  std::int32_t cutLevel = 0;
  std::uint32_t colours = 0;  // address of the face colours in use
  LocalBins bins;
  std::int32_t depthBias = 0;
  std::int32_t binShift = 0;
  std::uint32_t polygonCursor = 0;
  std::uint32_t polygonEnd = 0;
  std::uint32_t cutCursor = 0;
};

// Installs the player model override and its depth-test mark.
void registerPairedActorOverrides(Core& core);

}  // namespace zolte1::actors
