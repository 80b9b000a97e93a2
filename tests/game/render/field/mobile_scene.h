#pragma once
#include <cstdint>

#include "game/render/field/guest_mobile.h"
#include "game/render/field/mobile_lists.h"
#include "game/render/guest_render_globals.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/game/game.h"
#include "tests/support/bare_title.h"

// Synthetic guest RAM for the mobile renderers: render globals, a camera at
// the origin looking with the identity rotation, a sine table, the work area
// and room for mobile records and models.
namespace mobile_test {

class NoTitle final : public test_support::BareTitle {};

inline constexpr std::uint32_t kSaveArea = 0x80090000;
inline constexpr std::uint32_t kWorkAreaTopWord = 0x80090100;
inline constexpr std::uint32_t kPrimitiveCursorWord = 0x80090104;
inline constexpr std::uint32_t kFirstBinWord = 0x80090108;
inline constexpr std::uint32_t kLastBinWord = 0x8009010C;
inline constexpr std::uint32_t kCameraRotation = 0x80090110;
inline constexpr std::uint32_t kCameraPosition = 0x80090130;
inline constexpr std::uint32_t kAngleTable = 0x80091000;
inline constexpr std::uint32_t kSectorVisibility = 0x80092000;

inline constexpr std::uint32_t kMobilesWord = 0x80090200;
inline constexpr std::uint32_t kGteWord = 0x80090204;
inline constexpr std::uint32_t kCloseListEndWord = 0x80090208;
inline constexpr std::uint32_t kModelTable = 0x80093000;
inline constexpr std::uint32_t kTweenWeights = 0x80094000;
inline constexpr std::uint32_t kV0Value = 0x8006820C;

inline constexpr std::uint32_t kWorkAreaTop = 0x80180000;
inline constexpr std::uint32_t kBins = 0x80140000;
inline constexpr std::uint32_t kPackets = 0x80150000;
inline constexpr std::uint32_t kRecords = 0x800A0000;
inline constexpr std::uint32_t kMobileBytes = 88;

inline constexpr zolte::guest_render_globals::Globals kGlobals{
    .saveArea = kSaveArea,
    .workAreaTop = kWorkAreaTopWord,
    .primitiveCursor = kPrimitiveCursorWord,
    .firstBin = kFirstBinWord,
    .lastBin = kLastBinWord,
    .cameraRotation = kCameraRotation,
    .cameraPosition = kCameraPosition,
    .angleTable = kAngleTable,
    .sectorVisibility = kSectorVisibility,
};

inline constexpr zolte::guest_mobile::Facts kFacts{
    .site = 0x80043858,
    .name = "zolte2-mobile-visibility",
    .mobiles = kMobilesWord,
    .gteWord = kGteWord,
    .models = kModelTable,
    .tweenWeights = kTweenWeights,
    .closeListEnd = kCloseListEndWord,
    .v0Value = kV0Value,
};

inline constexpr zolte::guest_mobile::Lists kLists = zolte::guest_mobile::Lists::below(kWorkAreaTop);

inline std::uint32_t record(unsigned index) { return kRecords + kMobileBytes * index; }

// The scene: globals set, every sector seen, the record array ended at
// `mobiles` records (their state bytes 0xFF until placed).
struct Scene {
  NoTitle runtime;
  Game game{runtime};
  Core& core = *game.core;

  Scene();
  // Presents a picture widened from 320 to 426 (slope 1280:1278).
  void presentWide();
};

// One mobile record: position, class, animation word, flags and the bytes
// the walk reads; the other fields zero.
struct Mobile {
  std::int32_t x = 0, y = 0, z = 0;
  std::uint16_t mobileClass = 0;
  std::uint32_t animation = 0;
  std::uint8_t tween = 0;
  std::uint32_t angles = 0;
  std::int8_t distance = 16;
  std::uint8_t visibility = 0;
  std::uint16_t nearScale = 0;
  std::uint8_t zone = 254;
  std::uint32_t closeFlag = 0;
  std::uint32_t flags = 0;
};
void placeMobile(Core& core, unsigned index, const Mobile& mobile);
// Marks record `index` as the array's end.
void endMobiles(Core& core, unsigned index);

}  // namespace mobile_test
