/*
 * Holds the constant facts for the second title's boot-prefix engine: boot and frame entries,
 * frame-cut scene and camera words, conversation slide tables, fade tracks and draw-section
 * addresses. Runtime hands all of them to its base as one BootPrefixTitleFacts.
 */
#pragma once

#include "titles/boot_prefix_stand_in.h"

namespace zolte2 {

inline constexpr zolte::BootPrefixFacts kBootPrefixFacts{
    "zolte2-step", 0x80011E9C, 0x8001B140, 0x800156FC, 4, 0x8004D918, {}, {}, {"Zolte 2", 0, 0},
    {0x800681C8, 0x80066F90, 0x80067ED0, 0x80067ED4, 1, 6, 0x80067EAC, 0x80067EC8, 1, 3, 0x800698F0, 0, {0, 2}, 1}, 1024};
inline constexpr psx::game::Crt0Image kCrt0{0x8005478C};
inline constexpr zolte::ConversationSlideFacts kConversationSlide{
    .stateWord = 0x800681C8,
    .state = 1,
    .modeWord = 0x80067134,
    .progressWord = 0x80067130,
    .tables = {{{.mode = 0, .address = 0x800633F4, .base = 0x18, .count = 18},
                {.mode = 2, .address = 0x80063418, .base = 0, .count = 12}}},
};
// The array has three slots, but extraCount is 2, so only the two fades are read. The third slot
// stays value-initialised.
inline constexpr std::array<zolte::ExtraTrack, 3> kExtraTracks = {{
    {"subtractive fade", 0x80066F68, {0, psx::present::Motion::Word}},
    {"additive fade", 0x80067150, {0, psx::present::Motion::Word}},
}};
// This initialiser is positional, so the order must follow DrawSectionFacts' fields. Several
// values match the render facts, such as the cursor 0x80067030, the bins 0x80066FFC and
// 0x80067168, and the state word 0x800681C8.
inline constexpr zolte::DrawSectionFacts kDrawSectionFacts{0x800670C8, 0x80066FC0, 0x80069928, 0x8006999C, 0x80067030, 0x80067168, 0x80066FFC, 0x80067034, 0x80067170, 0x8001C2F8, {0x80067EC8, 0x80067E98, 0x80067E84}, 0x8001BDB0, {0x80067EB8, 0x80067EAC}, 0x800681C8, 0x800155A0, 0x8001B2A8};

inline constexpr zolte::BootPrefixTitleFacts kTitleFacts{
    .crt0 = kCrt0,
    .prefix = kBootPrefixFacts,
    .section = kDrawSectionFacts,
    .extras = kExtraTracks,
    .extraCount = 2,
    .conversation = &kConversationSlide,
};

// The second title's runtime; a stand-in until its overrides and facts land.
class Runtime final : public zolte::BootPrefixStandIn {
 public:
  Runtime() : BootPrefixStandIn(kTitleFacts) {}
};

}  // namespace zolte2
