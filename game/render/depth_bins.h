#pragma once
#include <cstdint>

class Core;
namespace psx::present {
struct EmitMemory;
}
namespace zolte::guest_render_globals {
struct Globals;
}

// The games' depth bins: pairs of guest words {last primitive, first
// primitive}, bin i at base + 8 * i, whose chains run through the 24-bit
// link of each primitive's first word. Once a frame, before the game turns
// them into its ordering table, every primitive is attributed to its table
// and bucket so that the recorded stream can be replayed by depth.
namespace zolte::depth_bins {

inline constexpr std::uint32_t kPublishedCapacity = 1408;

// One named run of bins.
struct Bins {
  std::uint16_t table = 0;     // the ordering-table id the run is named under
  std::uint32_t base = 0;      // guest address of bin 0
  std::uint32_t capacity = 0;  // bins named in the registry
  std::uint32_t count = 0;     // bins walked

  bool operator==(const Bins&) const = default;
};

// The game's bins of this frame: table 0, as many as reach the last bin in
// use, never more than the capacity.
Bins publishedBins(Core& core, const guest_render_globals::Globals& globals);
// The overlay bin: table 1, one bin.
Bins overlayBins(Core& core, const guest_render_globals::Globals& globals);

// Names the run and assigns every primitive of its chains. A chain that
// returns to itself latches the renderer fault and ends that bin's walk;
// the other bins are still assigned. Bins outside guest RAM are refused
// with one log line.
void assignBins(Core& core, const Bins& bins);
// Assigns the overlay run; an empty overlay bin is placed after the first
// primitive of the published bins' first used bin.
void assignOverlay(Core& core, const Bins& bins, const Bins& overlay);

// Appends the chain first .. last to the bin whose pair is at `pair`, as the
// game's routines do; answers the bin's previous last primitive (0 when the
// bin was empty). The chain's own last link is left as the caller wrote it.
std::uint32_t linkIntoBin(const psx::present::EmitMemory& emit, std::uint32_t pair, std::uint32_t first,
                          std::uint32_t last);

}  // namespace zolte::depth_bins
