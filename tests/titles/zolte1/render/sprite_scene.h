#pragma once
#include <cstdint>
#include <vector>

#include "titles/zolte1/render/sprite_queue.h"

class Core;

// A sprite-queue scene of the first title in guest RAM: the camera, light
// and projection, screen models, the queue's records, the packet buffer and
// the game's bins at test places clear of the synthetic title's own words.
namespace title1_sprite_test {

using Words = std::vector<std::uint32_t>;

inline constexpr std::uint32_t kCameraPosition = 0x80076DF8;
inline constexpr std::uint32_t kCameraRotation = 0x80076DD0;
inline constexpr std::uint32_t kLightIntensities = 0x800770C8;
inline constexpr std::uint32_t kPrimitiveCursor = 0x800757B0;
inline constexpr std::uint32_t kFirstBinWord = 0x80075820;
inline constexpr std::uint32_t kModel = 0x80110000;
inline constexpr std::uint32_t kOtherModel = 0x80110400;
inline constexpr std::uint32_t kColours = 0x80110200;
inline constexpr std::uint32_t kPolygons = 0x80110300;
inline constexpr std::uint32_t kPackets = 0x80120000;
inline constexpr std::uint32_t kGameBins = 0x80130000;
inline constexpr std::uint32_t kOverlayPair = 0x80131000;
inline constexpr std::uint32_t kRecords = 0x80140000;
inline constexpr std::uint32_t kIdentity[5] = {0x1000, 0, 0x1000, 0, 0x1000};

inline std::uint32_t record(std::uint32_t k) { return kRecords + zolte1::actors::sprite_queue_memory::kRecordBytes * k; }

// Three bytes: z / 2 in bits 0-7, x in bits 7-15, y in bits 15-23; x must
// not be negative and y must be even, so that the shared bit 15 agrees.
std::uint32_t packed(std::int32_t x, std::int32_t y, std::int32_t z);

struct Vertex {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t z = 0;
};

// A face word 0: vertex indices a, b, c, d and the kind (0 Gouraud, 1 lit,
// 3 flat); word 1 of a Gouraud face takes the colour indices likewise.
std::uint32_t face(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t kind);

// A model whose vertex list starts right after its header (so it is not
// lit), its colours at kColours and its faces at kPolygons.
void placeModel(Core& core, std::uint32_t model, const std::vector<Vertex>& vertices, const Words& faces,
                std::int8_t shadowSize = 0);

// A camera at the origin looking along world x (the view's depth), white
// light (A = 1.0), the packet buffer, the game's bins and the overlay pair,
// and a projection plane 256 units away.
void placeScene(Core& core);

struct RecordSetup {
  std::uint32_t flags = 0x80;  // placed on the screen
  std::int32_t x = 100;
  std::int32_t y = 50;
  std::int32_t z = 512;
  std::uint32_t angle = 0;
  std::uint32_t shade = 0;
  bool castsShadow = false;
  std::uint16_t model = 0;
};

void placeRecord(Core& core, std::uint32_t at, const RecordSetup& s);

// A world record at view-space (x', y', z') from the scene's camera.
RecordSetup inView(std::int32_t x, std::int32_t y, std::int32_t z, std::uint32_t reachFlags);

// The queue of records, ended by 0.
void queue(Core& core, const Words& records);

// A square of 20 by 16 model units: on the screen 20 by 10 pixels.
extern const std::vector<Vertex> kSquare;

}  // namespace title1_sprite_test
