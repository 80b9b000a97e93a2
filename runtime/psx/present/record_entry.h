#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>

#include "runtime/psx/present/ot_slot.h"
#include "runtime/psx/present/record_draw_state.h"

namespace psx::present {

inline constexpr std::uint32_t kNoClut = 0xFFFFFFFFu;

struct RecordVertex {
  std::int32_t x = 0;  // VRAM pixels, drawing offset included once recorded
  std::int32_t y = 0;
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t u = 0;
  std::uint8_t v = 0;
  // The high-precision position minus the integer one.
  float subPixelX = 0;
  float subPixelY = 0;
  float depth = 0;
  float step = 0;
  std::uint32_t tag = 0;

  bool operator==(const RecordVertex&) const = default;
};

enum class PrimitiveKind : std::uint8_t { kPolygon = 0, kLine = 1, kSprite = 2 };

// Aligned so that the zeroing of each entry appended in place is whole
// 16-byte stores: unaligned, it ended in a byte-by-byte tail.
struct alignas(16) DrawPrimitive {
  PrimitiveKind kind = PrimitiveKind::kPolygon;
  std::int32_t vertexCount = 0;  // 3 or 4 polygons, 2 lines, 1 sprites
  bool textured = false;
  bool gouraud = false;
  bool semiTransparent = false;
  bool modulated = false;
  bool flipX = false;  // textured sprites only
  bool flipY = false;
  std::int32_t width = 0;  // sprites only
  std::int32_t height = 0;
  std::array<RecordVertex, 4> vertices{};  // zero past the vertex count
  std::uint32_t clutOffset = kNoClut;      // into the record's CLUT pool
  std::uint16_t clutAttribute = 0;         // bit 15 cleared
  RecordDrawState state;
  std::uint32_t wordAddress = 0;  // guest address of the command's first word
  std::uint32_t packet = 0;       // draw-list node the command came from
  std::uint32_t placingSite = 0;  // shared by every placed word, else 0
  std::optional<OtSlot> slot;
  std::uint32_t writer = 0;
  std::uint8_t opcode = 0;
  bool uiLayer = false;  // set by presentation at sealing
  std::optional<std::uint8_t> glyphFont;

  bool operator==(const DrawPrimitive&) const = default;
};

struct VramFill {
  std::int32_t x = 0;  // a multiple of 16
  std::int32_t y = 0;
  std::int32_t width = 0;  // rounded up to a multiple of 16
  std::int32_t height = 0;
  std::uint16_t colour = 0;  // 15-bit BGR
  std::int32_t skipParity = -1;

  bool operator==(const VramFill&) const = default;
};

struct VramCopy {
  std::int32_t sourceX = 0;
  std::int32_t sourceY = 0;
  std::int32_t destinationX = 0;
  std::int32_t destinationY = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool maskSet = false;
  bool maskCheck = false;
  float sourceSubPixelX = 0;
  float sourceSubPixelY = 0;
  float destinationSubPixelX = 0;
  float destinationSubPixelY = 0;
  float sizeSubPixelX = 0;
  float sizeSubPixelY = 0;
  std::optional<OtSlot> slot;

  bool operator==(const VramCopy&) const = default;
};

struct VramUpload {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool maskSet = false;
  bool maskCheck = false;
  std::uint32_t poolOffset = 0;  // first halfword in the upload pool
  std::uint32_t wordAddress = 0;

  bool operator==(const VramUpload&) const = default;
};

// Title code asks the renderer to derive a texture from what it drew.
struct ReadBackTexture {
  std::int32_t sourceX = 0;
  std::int32_t sourceY = 0;
  std::int32_t sourceWidth = 0;
  std::int32_t sourceHeight = 0;
  std::int32_t targetX = 0;  // VRAM halfwords
  std::int32_t targetY = 0;
  std::int32_t targetWidth = 0;
  std::int32_t targetHeight = 0;
  std::int32_t textureMode = 0;  // 0 4-bit, 1 8-bit, 2 15-bit
  std::array<std::uint8_t, 4> conversion{};

  bool operator==(const ReadBackTexture&) const = default;
};

// The alternative's index is part of the saved form: keep the order.
using RecordEntry = std::variant<DrawPrimitive, VramFill, VramCopy, VramUpload, ReadBackTexture>;

// Entries from `entry` on belong to the slot.
struct SlotStart {
  OtSlot slot;
  std::uint64_t entry = 0;
  bool descending = false;
  RecordDrawState state;

  bool operator==(const SlotStart&) const = default;
};

struct TableExit {
  std::uint16_t table = 0;
  std::uint64_t entry = 0;
  RecordDrawState state;

  bool operator==(const TableExit&) const = default;
};

// The entries [begin, end) one ordering-table submission drew.
struct ChainRun {
  std::uint32_t head = 0;
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  RecordDrawState state;

  bool operator==(const ChainRun&) const = default;
};

struct ChainSplice {
  ChainRun run;
  std::span<const RecordEntry> replacement;
  std::uint64_t at = 0;  // where the replacement begins in the new record
};

struct HorizontalMargins {
  std::int32_t left = 0;
  std::int32_t right = 0;

  bool operator==(const HorizontalMargins&) const = default;
};

struct RecordWindows {
  HorizontalMargins picture;
  HorizontalMargins drawn;

  bool operator==(const RecordWindows&) const = default;
};

}  // namespace psx::present
