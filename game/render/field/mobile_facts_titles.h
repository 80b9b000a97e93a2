/*
 * Per-title constants for the mobile walk and the deferred drawer: each pairs the game routine's
 * address and override name with the RAM words those overrides read. The addresses belong to one
 * title's executable. A title's render facts take these records, and the templates over those
 * facts forward them unchanged.
 */
#pragma once
#include "game/render/field/guest_mobile.h"
#include "game/render/field/guest_mobile_deferred.h"

// The mobile walk's and the deferred drawer's facts of titles 2 and 3, for
// their render facts.
namespace zolte::guest_mobile {

// The title 2 and title 3 records share the same fields, so the same override templates serve both
// titles.
inline constexpr Facts kTitle2Facts{
    .site = 0x80043858,
    .name = "zolte2-mobile-visibility",
    .mobiles = 0x80066F14,
    .gteWord = 0x80066FA4,
    .models = 0x80068C94,
    .tweenWeights = 0x80062868,
    .closeListEnd = 0x80068214,
    .v0Value = 0x8006820C,
};

inline constexpr Facts kTitle3Facts{
    .site = 0x80030478,
    .name = "zolte3-mobile-visibility",
    .mobiles = 0x8006C550,
    .gteWord = 0x8006C5DC,
    .models = 0x8006EE2C,
    .tweenWeights = 0x80066530,
    .closeListEnd = 0x8006E390,
    .v0Value = 0x8006E388,
};

}  // namespace zolte::guest_mobile

namespace zolte::guest_mobile_deferred {

inline constexpr Facts kTitle2Facts{
    .site = 0x80046FD8, .name = "zolte2-mobile-deferred", .tintTable = 0x80064440, .fogColour = 0x800681C0};

inline constexpr Facts kTitle3Facts{
    .site = 0x80033C5C, .name = "zolte3-mobile-deferred", .tintTable = 0x80066998, .fogColour = 0x8006E33C};

}  // namespace zolte::guest_mobile_deferred
