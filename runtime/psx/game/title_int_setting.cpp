#include "runtime/psx/game/title_int_setting.h"

#include <algorithm>
#include <cstddef>

#include "quorin/cvar.h"
#include "runtime/psx/game/mods.h"

namespace psx::game {

std::string TitleIntSetting::text() const {
  const std::int64_t value = snappedToStep(*this, knob != nullptr ? knob->get() : minimum);
  // Wide, as the grid is: the span of 64-bit bounds may not fit in 64 bits.
  const __int128 index = (__int128{value} - minimum) / std::max<std::int64_t>(step, 1);
  if (index >= 0 && index < static_cast<__int128>(valueNames.size())) {
    return std::string(valueNames[static_cast<std::size_t>(index)]);
  }
  return std::to_string(value) + std::string(unitSuffix);
}

}  // namespace psx::game
