#pragma once
#include <cstdint>

#include "game/render/mobile_record.h"

class Core;

// What the guest's mobile code says about its objects. Stand-in until the
// shared native renderers land: no two slots share a layout, no loop.
namespace zolte::guest_mobile {

inline bool slotsShareLayout(Core&, const MobileFacts&, std::uint32_t /*slot*/, std::uint32_t /*pose*/) {
  return false;
}

inline std::uint32_t animationLoop(Core&, const MobileFacts&, std::uint32_t /*slot*/, std::uint32_t /*index*/) {
  return 0;
}

}  // namespace zolte::guest_mobile
