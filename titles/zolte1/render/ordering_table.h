#pragma once
#include <cstdint>

class Core;

namespace zolte1 {

// The first title's ordering-table flatten: before the game turns its depth
// bins into the ordering table, every bin's chain is attributed to its slot,
// the packet layers are sealed, and once the table is built the vegetation
// blades are spliced into it.
struct OrderingTable {
  static void registerOverrides(Core& core);
  // The attribution and sealing alone, for `binCount` bins.
  static void assignSlots(Core& core, std::uint32_t binCount);
};

}  // namespace zolte1
