/*
 * Builds the guest memory the sprite queue tests read. placeScene sets a camera at the origin with
 * identity rotation, the light, the model table, the packet and near-list cursors, the bins, an
 * empty queue and the GTE offsets. placeModel writes a model's header, packed vertices, faces and
 * colours; placeRecord zeroes and fills an 88-byte record; queue writes a zero-ended record list.
 * placeScene comes first, since it resets the cursors and words the other helpers build on.
 */
#include "tests/titles/zolte1/render/sprite_scene.h"

#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/gte.h"
#include "tests/support/native_harness.h"
#include "titles/zolte1/render/near_list.h"

namespace title1_sprite_test {

namespace {

using test_support::poke16;
using test_support::poke32;
using test_support::poke8;
namespace mem = zolte1::actors::sprite_queue_memory;
namespace near_list = zolte1::actors::near_list;

}  // namespace

// Fits a vertex in three bytes: half of z in bits 0–7, x from bit 7 and y from bit 15, nine bits
// each; (20, 16, 0) packs to 0x080A00.
std::uint32_t packed(std::int32_t x, std::int32_t y, std::int32_t z) {
  return (static_cast<std::uint32_t>(z / 2) & 0xFF) | (static_cast<std::uint32_t>(x) & 0x1FF) << 7 |
         (static_cast<std::uint32_t>(y) & 0x1FF) << 15;
}

// Vertex fields sit 7 bits apart, with d at bit 2 so that it can be masked out as 0x1FC; the kind
// takes bits 0–1.
std::uint32_t face(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t kind) {
  return a << 23 | b << 16 | c << 9 | d << 2 | kind;
}

void placeModel(Core& core, std::uint32_t model, const std::vector<Vertex>& vertices, const Words& faces,
                std::int8_t shadowSize) {
  // Header: vertex count, face count (faces are word pairs), shadow size, then words for the
  // vertex list (placed right after the header), the colours and the faces.
  poke8(core, model, static_cast<std::uint8_t>(vertices.size()));
  poke8(core, model + 1, static_cast<std::uint8_t>(faces.size() / 2));
  poke8(core, model + 2, static_cast<std::uint8_t>(shadowSize));
  poke32(core, model + 4, model + 16);
  poke32(core, model + 8, kColours);
  poke32(core, model + 12, kPolygons);
  for (std::size_t i = 0; i < vertices.size(); ++i) {
    const std::uint32_t w = packed(vertices[i].x, vertices[i].y, vertices[i].z);
    // Each vertex is three bytes, stored low byte first.
    for (std::uint32_t b = 0; b < 3; ++b) poke8(core, model + 16 + 3 * i + b, static_cast<std::uint8_t>(w >> 8 * b));
  }
  test_support::pokeWords(core, kPolygons, faces);
  const Words colours{0x000000FF, 0x0000FF00, 0x00FF0000, 0x00808080};
  test_support::pokeWords(core, kColours, colours);
}

// Face count and vertex list fields left unset here come from placeModel; the GTE gets screen
// offsets of 256 and 120, and 256 in control 26.
void placeScene(Core& core) {
  for (std::uint32_t i = 0; i < 3; ++i) poke32(core, kCameraPosition + 4 * i, 0);
  test_support::pokeWords(core, kCameraRotation, kIdentity);
  poke32(core, kLightIntensities, 0x1000);
  poke32(core, kLightIntensities + 4, 0);
  poke32(core, kLightIntensities + 8, 0);
  poke32(core, mem::kModelTable, kModel);
  poke32(core, mem::kModelTable + 4, kOtherModel);
  poke32(core, kPrimitiveCursor, kPackets);
  poke32(core, kFirstBinWord, kGameBins);
  poke32(core, mem::kOverlaySlotWord, kOverlayPair);
  poke32(core, near_list::kCursorWord, near_list::kStart);
  poke32(core, mem::kQueue, 0);
  psx::cpu::Gte& gte = core.gte();
  gte.writeControl(24, 256u << 16);
  gte.writeControl(25, 120u << 16);
  gte.writeControl(26, 256);
}

void placeRecord(Core& core, std::uint32_t at, const RecordSetup& s) {
  // Clears all 88 bytes first, so fields not set by the setup read as zero.
  for (std::uint32_t i = 0; i < 88; i += 4) poke32(core, at + i, 0);
  poke32(core, at + 12, static_cast<std::uint32_t>(s.x));
  poke32(core, at + 16, static_cast<std::uint32_t>(s.y));
  poke32(core, at + 20, static_cast<std::uint32_t>(s.z));
  poke32(core, at + 28, s.castsShadow ? 0x80000000 : 0);
  poke16(core, at + 54, s.model);
  poke32(core, at + 68, s.angle);
  poke32(core, at + 76, s.shade);
  poke16(core, at + 80, static_cast<std::uint16_t>(s.flags));
}

// Turns a view-space point into record coordinates under placeScene's identity camera, scaling by
// 4 and swapping the axes; inView(0, 0, 256, 1) gives a record x of 1024.
RecordSetup inView(std::int32_t x, std::int32_t y, std::int32_t z, std::uint32_t reachFlags) {
  return {.flags = reachFlags, .x = 4 * z, .y = -4 * x, .z = -4 * y};
}

void queue(Core& core, const Words& records) {
  Words words = records;
  // The zero word ends the queue.
  words.push_back(0);
  test_support::pokeWords(core, mem::kQueue, words);
}

// 20 by 16 model units, which the tests see as 20 by 10 screen pixels.
const std::vector<Vertex> kSquare{{0, 0, 0}, {20, 0, 0}, {0, 16, 0}, {20, 16, 0}};

}  // namespace title1_sprite_test
