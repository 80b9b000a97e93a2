#pragma once
#include <cstdint>

class Core;

// The angle fractions an in-between redraw noted for the object records it
// moves. The title's native state keeps them, above the renderers: it
// offers them through this interface, and the renderers ask the session's
// title state for it.
namespace zolte1::actors {

class ReplayFractions {
 public:
  // 0 when the record was not noted.
  virtual std::uint32_t replayFractions(std::uint32_t record) const = 0;

 protected:
  ~ReplayFractions() = default;
};

// The fractions noted for the record; 0 when none, or when the run's title
// state offers none (a machine without the title's session).
std::uint32_t replayFractionsOf(Core& core, std::uint32_t record);

}  // namespace zolte1::actors
