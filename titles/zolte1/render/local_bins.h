#pragma once
#include <cstdint>

namespace psx::present {
struct EmitMemory;
}

namespace zolte1::actors {

// A first-title model's private depth bins: one model's packets are sorted
// here, finer than the game's own bins, and only then handed to the game's
// bins by `merge` (or chained by the drawer itself after `take`).
class LocalBins {
 public:
  // The table: 288 pairs {last primitive, first primitive}; the emitters'
  // vertex depth table follows it directly.
  static constexpr std::uint32_t kTable = 0x8006FCF4;
  static constexpr std::uint32_t kPairs = 288;
  static constexpr std::uint32_t kTableEnd = kTable + 8 * kPairs;
  // The merge measures bins against the 256th pair.
  static constexpr std::uint32_t kMergeReference = 0x800704F4;
  // Groups smaller than one pair have no meaning to the merge.
  static constexpr std::uint32_t kMaxMergeShift = 5;

  struct Start {
    std::uint32_t first = 0;  // address of bin 0
    std::uint32_t cursor = 0;
  };

  struct Target {
    std::uint8_t shift = 0;  // bits 0-4 used
    std::int32_t depth = 0;
    std::uint32_t table = 0;  // address of the game's bin 0
  };

  explicit LocalBins(const psx::present::EmitMemory& emit) : emit(emit) {}

  void begin(const Start& start);
  // The cursor, advanced past the packet there.
  std::uint32_t take();
  // Takes the packet at the cursor and links it alone into the bin at
  // `pair`; answers the bin's previous last packet, or, for a bin that was
  // empty, highest - pair as it was before the update. A pair outside the
  // table is brought to its nearest end.
  std::uint32_t link(std::uint32_t pair);
  bool empty() const;
  // Moves every used bin's chain into the game's bins and empties them.
  // A shift above kMaxMergeShift is refused: the used bins are emptied and
  // their packets are not drawn; answers whether the chains were merged.
  bool merge(const Target& target);

  const psx::present::EmitMemory& emit;
  std::uint32_t cursor = 0;
  std::uint32_t lowest = 0;
  std::uint32_t highest = 0;
};

}  // namespace zolte1::actors
