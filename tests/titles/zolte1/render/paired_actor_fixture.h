#pragma once
#include <array>
#include <cstdint>
#include <vector>

class Core;

// A synthetic player model in guest RAM: a model table of two animations,
// three parts of three vertices each (part 0 from the byte stream, part 1
// from the halfword stream, part 2 through an absolute pair), an empty
// polygon list (or one triangle), an identity camera and a GTE view in which
// one model unit near the centre is about one pixel.
namespace paired_test {

inline constexpr std::uint32_t kTable = 0x80100000;
inline constexpr std::uint32_t kHeader = 0x80101000;      // animation 0
inline constexpr std::uint32_t kFarHeader = 0x80101400;   // animation 255
inline constexpr std::uint32_t kWords = 0x80102000;
inline constexpr std::uint32_t kPolygons = 0x80103000;
inline constexpr std::uint32_t kColours = 0x80103100;
inline constexpr std::uint32_t kCurrent = 0x80104000;     // frame 0's data
inline constexpr std::uint32_t kNext = 0x80105000;        // frame 1's data
inline constexpr std::uint32_t kFarFrame = 0x80106000;    // frame 255's data
inline constexpr std::uint32_t kPackets = 0x80120000;
inline constexpr std::uint32_t kGameBins = 0x80130000;

// The frame data address as the frame word gives it: (word × 2) & 0x3FFFFE.
inline constexpr std::uint32_t dataOf(std::uint32_t frame) { return frame & 0x3FFFFE; }
// Stream areas of the frames, and where each stream lies in them.
inline constexpr std::uint32_t kArea = dataOf(kCurrent) + 0x18;
inline constexpr std::uint32_t kNextArea = dataOf(kNext) + 0x18;

struct Vertex {
  std::int32_t z, x, y;
};

// The model-space vertices the current frame decodes to, by part.
extern const std::array<std::array<Vertex, 3>, 3> kVertices;

// The packed vector word of (a, b, c); c even.
std::uint32_t pack(std::int32_t a, std::int32_t b, std::int32_t c);

// Lays out the model, the tables the routine reads and the view: the
// centre at view (0, 0, 1000), no angles, weights 0, depth cap 255, no cut,
// no tint. Frame 1 of animation 0 is each vertex of part 0 moved by
// (16, 16, 16) and each part offset by (32, 32, 32) for part 1 and
// (-16, -16, -16) for part 2.
void placeModel(Core& core);
// Fills the polygon list with one two-sided triangle over the first vertex
// of each part (slots 0, 3 and 6), coloured 0, 1, 0: a draw of the model then
// emits one packet at the primitive cursor and merges it into the game's bins.
void placeTriangle(Core& core);
// The sine table (256 entries a turn, 64 more for the cosine).
void placeSine(Core& core);
// The identity rotation, as the words the GTE holds it in.
inline constexpr std::array<std::uint32_t, 5> kIdentity = {0x1000, 0, 0x1000, 0, 0x1000};

}  // namespace paired_test
