#pragma once
#include <cstdint>

namespace psx::frame {

// How fast the console shows display fields: the GPU's dot clock over the GPU
// clocks one field takes. Kept as the two integers so that every derived
// figure is exact.
struct DisplayFieldRate {
  std::uint32_t gpuClockHz = 0;
  std::uint32_t gpuClocksPerField = 0;

  constexpr bool operator==(const DisplayFieldRate&) const = default;

  // Whole millihertz, rounded down.
  constexpr std::uint32_t milliHertz() const {
    return gpuClocksPerField == 0
               ? 0
               : static_cast<std::uint32_t>(std::uint64_t{gpuClockHz} * 1000 / gpuClocksPerField);
  }
  // Not cut to whole millihertz, for a front end that takes a real rate.
  constexpr double hertz() const {
    return gpuClocksPerField == 0 ? 0 : static_cast<double>(gpuClockHz) / gpuClocksPerField;
  }
};

inline constexpr DisplayFieldRate kNtscFieldRate{53'693'175, 897'619};
inline constexpr DisplayFieldRate kPalFieldRate{53'203'425, 1'069'484};

// Scan lines per field, the unit of timer 1.
constexpr std::uint32_t linesPerField(const DisplayFieldRate& rate) { return rate == kPalFieldRate ? 314 : 263; }

}  // namespace psx::frame
