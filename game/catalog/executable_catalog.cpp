#include "game/catalog/executable_catalog.h"

namespace zolte {
namespace {

// The SHA-256 of each title's supported executable, as read from the
// player's disc. None is pinned yet: an empty digest leaves the identity to
// the size and header checks.
constexpr std::array<std::string_view, 3> kExpectedDigests{"", "", ""};

}  // namespace

const std::array<psx::host::TitleIdentity, 3> kExecutableCatalog{{
    {"Zolte: The First Tale", "KDRX_301.11", "zolte1", 417'792, kExpectedDigests[0], 0x8005B8E0, 0, 0x80010000,
     0x65800, 0x801FFFF0, 0, "CORVANE_ZOLTE_DISC", "KDRX_301.11"},
    {"Zolte 2: Kavro's Quarrel!", "KDRX_302.22", "zolte2", 358'400, kExpectedDigests[1], 0x8005478C, 0, 0x80010000,
     0x57000, 0x801FFFF0, 0, "CORVANE_ZOLTE2_DISC", "KDRX_302.22"},
    {"Zolte: Age of the Tide", "KDRX_303.33", "zolte3", 380'928, kExpectedDigests[2], 0x80059444, 0, 0x80010000,
     0x5C800, 0x801FFFF0, 0, "CORVANE_ZOLTE3_DISC", "KDRX_303.33"},
}};

}  // namespace zolte
