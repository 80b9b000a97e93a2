#pragma once
#include <cstdint>
#include <vector>

class Core;

// The vertex positions of a drawn mobile's current animation frame, decoded
// from the games' compressed vertex streams.
namespace zolte::mobile_pose {

// Model space.
struct Vertex {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t z = 0;

  bool operator==(const Vertex&) const = default;
};

// The stream's three accumulators after each vertex, in stream order.
struct Triple {
  std::int32_t p0 = 0;
  std::int32_t p1 = 0;
  std::int32_t p2 = 0;

  bool operator==(const Triple&) const = default;
};

// The first `count` vertices of the frame `frameWord` names in `mesh`.
std::vector<Triple> decodeFrame(Core& core, std::uint32_t deltaTable, std::uint32_t mesh, std::uint32_t frameWord,
                                std::uint32_t count);
// The pose of the draw-list entry at `entry`: its frame A, or frame A
// blended toward frame B by the entry's weight. The GTE ends as it began.
std::vector<Vertex> entryPose(Core& core, std::uint32_t deltaTable, std::uint32_t entry, std::uint32_t count);

}  // namespace zolte::mobile_pose
