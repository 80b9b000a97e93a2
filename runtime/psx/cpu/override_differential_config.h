#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace psx::cpu {

inline constexpr std::string_view kDefaultDifferentialReportPath = "scratch/override_differential.json";

// A native routine to compare with its guest original: by guest address, or
// by the routine's name when no address was written.
struct DifferentialSelector {
  std::optional<std::uint32_t> address;
  std::string name;
};

struct OverrideDifferentialConfig {
  std::vector<DifferentialSelector> selectors;  // empty: nothing is compared
  std::uint32_t first = 0;
  std::uint32_t every = 0;
  std::uint32_t deadStackBytes = 0;
  std::string reportPath;
  // Set when the settings cannot arm the differential.
  std::optional<std::string> error;
};

OverrideDifferentialConfig overrideDifferentialConfigFrom(std::string_view selectors, std::int64_t first,
                                                          std::int64_t every, std::int64_t deadStack,
                                                          std::string_view reportPath);

}  // namespace psx::cpu
