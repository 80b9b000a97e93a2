#pragma once
#include <cstdint>
#include <optional>

class Core;

namespace zolte {

// Where a level keeps its objects and the records they index.
struct PortalFacts {
  // The guest word holding the address of the level's object-pointer list.
  std::uint32_t objectListWord = 0;
  // The guest word holding the base of the level records.
  std::uint32_t levelRecordsWord = 0;
};

// The level-record index of the current level's portal that leads to the
// level; nothing when there is none, or when the lists read are not mapped
// guest RAM (stale data after a level change).
std::optional<std::uint32_t> portalInto(Core& core, const PortalFacts& facts, std::uint32_t level);

}  // namespace zolte
