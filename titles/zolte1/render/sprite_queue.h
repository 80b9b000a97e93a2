#pragma once
#include <array>
#include <cstdint>
#include <optional>

#include "game/render/guest_mobile_frustum.h"
#include "game/render/presented_view.h"
#include "runtime/psx/cpu/gte.h"
#include "titles/zolte1/render/local_bins.h"

class Core;
namespace psx::present {
struct EmitMemory;
}
namespace zolte::ui_anchor {
enum class Anchor : std::uint8_t;
}

// The first title's queue of object records drawn as whole small models:
// world models placed through the camera, and the HUD's models, text glyphs
// and menu cursor placed on the screen. The game's routine walking the queue
// is replaced natively with the same packets in the same guest memory; world
// models are culled against the presented (possibly widened) view, and HUD
// models are moved by their HUD anchor. World records marked for shadows join
// the near list (near_list.h) that the object shadows draw: {record, the
// model's shadow size}, the list's end written back to its cursor word when
// the walk ends. The polygon and lighting half is in sprite_polygons.cpp.
namespace zolte1::actors {

namespace sprite_queue_memory {
inline constexpr std::uint32_t kRoutine = 0x80022A2C;
// Consecutive record addresses, ended by a 0 word.
inline constexpr std::uint32_t kQueue = 0x800720F4;
// The twelve HUD icon slots: object records of 88 bytes.
inline constexpr std::uint32_t kIconSlots = 0x80077FEC;
inline constexpr std::uint32_t kIconSlotCount = 12;
inline constexpr std::uint32_t kRecordBytes = 88;
inline constexpr std::uint32_t kModelTable = 0x80076378;
inline constexpr std::uint32_t kLightWords = 0x8006E3D8;
inline constexpr std::uint32_t kFlatColourPairs = 0x8006E44C;
// One lit colour word per vertex of the model drawn.
inline constexpr std::uint32_t kLitColours = 0x800726F4;
inline constexpr std::uint32_t kOverlaySlotWord = 0x8007581C;
// Per model: the screen (or outcode) word of vertex i at kScreenWords + 4i,
// its depth at kDepths + 4i.
inline constexpr std::uint32_t kScreenWords = 0x1F800000;
inline constexpr std::uint32_t kDepths = 0x1F800200;
}  // namespace sprite_queue_memory

// The presented view of one walk.
struct QueueView {
  zolte::guest_mobile_frustum::HorizontalSlope slope;
  zolte::guest_terrain::ScreenBounds bounds;
};

QueueView presentedQueueView(Core& core);

// The HUD icon slot of a record, nothing for a record outside the slots.
std::optional<std::uint32_t> iconIndex(std::uint32_t record);
zolte::ui_anchor::Anchor iconAnchor(std::uint32_t slot);

struct QueuedDraw {
  std::uint32_t record = 0;
  std::int32_t correction = 0;  // horizontal HUD anchor correction; 0 for world records
};

// One drawn record's packets, chained in depth order.
struct QueuedChain {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  std::int32_t bin = 0;      // the game's bin the chain goes to
  std::uint8_t overlay = 0;  // 1: the overlay slot instead
  std::uint32_t blend = 0;   // nonzero: a draw-mode packet goes ahead of the chain
};

// One walk of the queue; lives on the host stack for one override call.
class SpriteQueue {
 public:
  struct Placement {
    std::uint32_t record = 0;
    std::uint32_t flags = 0;  // the record's draw flags (+80)
    std::uint32_t x = 0;      // the record's x word (+12)
  };

  struct Centre {
    std::int32_t x = 0;  // view space
    std::int32_t y = 0;
    std::int32_t z = 0;
    std::int32_t depthCue = 0;  // 1 for screen placement
    std::uint8_t visible = 0;
    float depthScale = 0.0f;
    std::int32_t bin = 0;
  };

  struct PolygonWords {
    std::uint32_t w0 = 0;
    std::uint32_t w1 = 0;
  };

  struct PolygonTail {
    std::uint32_t w1 = 0;
    std::uint32_t c = 0;  // scratch address of vertex c
    std::uint32_t d = 0;  // scratch address of vertex d
  };

  SpriteQueue(Core& core, const psx::present::EmitMemory& emit, const QueueView& view);
  SpriteQueue(const SpriteQueue&) = delete;
  SpriteQueue& operator=(const SpriteQueue&) = delete;

  // The walk, in calling order.
  void begin();
  std::optional<QueuedChain> draw(const QueuedDraw& queued, std::uint32_t fractions);
  Centre placeOnScreen(const Placement& placement, std::int32_t correction);
  std::optional<Centre> placeInWorld(const Placement& placement);
  void orient(const Centre& centre, std::uint32_t record);
  bool projectVertices();
  QueuedChain chainLocalBins();
  void link(const QueuedChain& chain);
  void end();

  // The polygons and lighting.
  void lightVertices(std::uint32_t record);
  void drawPolygon(const PolygonWords& words);
  void drawGouraud(const PolygonTail& tail);
  void drawLit(const PolygonTail& tail);
  void drawFlat(const PolygonTail& tail);

  Core& core;
  const psx::present::EmitMemory& emit;
  QueueView view;
  std::uint32_t v0 = 0;
  std::uint32_t v1 = 0;
  std::uint32_t nearCursor = 0;
  // Bit 31: clip against the bounds; bits 0-1: the blend bits of the faces.
  std::uint32_t modelFlags = 0;
  std::uint32_t model = 0;
  std::uint32_t angle = 0;
  std::uint32_t fractions = 0;
  std::array<std::uint32_t, 5> rotation{};
  std::int32_t bin = 0;  // also the GTE depth-cue offset
  std::int32_t nearBias = 0;
  std::uint32_t colours = 0;
  std::uint32_t shade = 0;
  std::array<psx::gte::ProjectedVertex, 4> slots{};
  LocalBins bins;
};

void registerSpriteQueueOverrides(Core& core);
void drawQueue(Core& core);

}  // namespace zolte1::actors
