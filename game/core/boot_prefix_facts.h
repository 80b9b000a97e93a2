#pragma once
#include <cstdint>
#include <string_view>

#include "game/core/field_owner.h"
#include "game/core/frame_cut.h"
#include "game/core/screen_skips.h"

namespace zolte {

// Where a title's boot prefix, per-frame update and draw lie, and how the
// frame driver paces them.
struct BootPrefixFacts {
  std::string_view stepCallName;
  std::uint32_t bootPrefixEntry = 0;
  std::uint32_t frameUpdateEntry = 0;
  std::uint32_t frameDrawEntry = 0;
  // Fields one update may take before the host step ends; above 1.
  std::uint32_t frameDeltaClamp = 0;
  // The resume address of the update's vertical-blank wait.
  std::uint32_t fieldWaitAddress = 0;
  LogoHoldFacts logoHold;
  CountedScreenFacts countedScreens;
  FieldOwnerFacts fieldOwner;
  FrameCutFacts frameCut;
  // Fields the boot prefix may take before the run is ended.
  std::uint32_t bootFieldBound = 0;
};

}  // namespace zolte
