#pragma once

#include "titles/boot_prefix_stand_in.h"

namespace zolte3 {

inline constexpr zolte::BootPrefixFacts kBootPrefixFacts{
    "zolte3-step", 0x8002AB38, 0x80055400, 0x8001E638, 4, 0x80020270, {}, {}, {"Zolte 3", 0, 0},
    {0x8006E344, 0x8006C5BC, 0x8006E044, 0x8006E048, 1, 6, 0x8006E020, 0x8006E03C, 1, 3, 0x8006FBC8, 0, {0, 4}, 1}, 1024};
inline constexpr psx::game::Crt0Image kCrt0{0x80059444};
inline constexpr std::array<zolte::ExtraTrack, 3> kExtraTracks = {{
    {"subtractive fade", 0x8006C598, {0, psx::present::Motion::Word}},
    {"additive fade", 0x8006C7C0, {0, psx::present::Motion::Word}},
    {"red flash", 0x8006C6D4, {0, psx::present::Motion::Falling}},
}};
// Positional initialisation, so the values must follow the field order of zolte::DrawSectionFacts
// exactly.
inline constexpr zolte::DrawSectionFacts kDrawSectionFacts{0x8006C718, 0x8006C600, 0x8006FBFC, 0x8006FC70, 0x8006C664, 0x8006C7D4, 0x8006C634, 0x8006C668, 0x8006C7DC, 0x8004F6C4, {0x8006E03C, 0x8006E00C, 0x8006DFF8}, 0x8004F178, {0x8006E02C, 0x8006E020}, 0x8006E344, 0x8001E460, 0x8004E664};

// extraCount must match the three entries of kExtraTracks.
inline constexpr zolte::BootPrefixTitleFacts kTitleFacts{
    .crt0 = kCrt0,
    .prefix = kBootPrefixFacts,
    .section = kDrawSectionFacts,
    .extras = kExtraTracks,
    .extraCount = 3,
};

// The third title's runtime; a stand-in until its overrides and facts land.
class Runtime final : public zolte::BootPrefixStandIn {
 public:
  Runtime() : BootPrefixStandIn(kTitleFacts) {}
};

}  // namespace zolte3
