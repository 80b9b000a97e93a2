/*
 * Turns the differential's raw settings into a config. The selector text is split on commas,
 * spaces and tabs, and an item that starts with 0x or 0X is read as a hex guest address whose full
 * text stays as its name. The first problem found is stored in error and later checks are skipped.
 * An empty selector text gives no selectors and no error.
 */
#include "runtime/psx/cpu/override_differential_config.h"

#include <charconv>
#include <limits>

#include <fmt/core.h>

namespace psx::cpu {
namespace {

bool isSeparator(char c) { return c == ',' || c == ' ' || c == '\t'; }

std::optional<std::uint32_t> hexAddress(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  // from_chars in base 16 takes no prefix or sign, trailing characters are refused, and a value
  // past 32 bits is out of range, so "0x1G" and "0x100000000" both fail; "0x" alone gives empty
  // digits and fails above.
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

bool fitsCount(std::int64_t value) {
  // A negative value or one past 32 bits is refused here rather than narrowed by the casts below.
  return value >= 0 && value <= static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max());
}

}  // namespace

OverrideDifferentialConfig overrideDifferentialConfigFrom(std::string_view selectors, std::int64_t first,
                                                          std::int64_t every, std::int64_t deadStack,
                                                          std::string_view reportPath) {
  OverrideDifferentialConfig config;
  config.reportPath = reportPath;
  std::size_t at = 0;
  while (at < selectors.size()) {
    if (isSeparator(selectors[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < selectors.size() && !isSeparator(selectors[end])) ++end;
    const std::string_view item = selectors.substr(at, end - at);
    at = end;
    if (item.size() >= 2 && item[0] == '0' && (item[1] == 'x' || item[1] == 'X')) {
      const std::optional<std::uint32_t> address = hexAddress(item.substr(2));
      // A bad hex item stops parsing and returns the selectors read so far, together with the
      // error.
      if (!address) {
        config.error = fmt::format("selector '{}' starts with 0x but is not a 32-bit hex address", item);
        return config;
      }
      config.selectors.push_back({address, std::string(item)});
    } else {
      config.selectors.push_back({std::nullopt, std::string(item)});
    }
  }
  if (!fitsCount(first) || !fitsCount(every) || !fitsCount(deadStack)) {
    config.error = fmt::format("sampling counts must be non-negative 32-bit values; got first={} every={} dead-stack={}",
                               first, every, deadStack);
    return config;
  }
  config.first = static_cast<std::uint32_t>(first);
  config.every = static_cast<std::uint32_t>(every);
  config.deadStackBytes = static_cast<std::uint32_t>(deadStack);
  if (config.first == 0 && config.every == 0) {
    config.error = "first and every are both 0, so no call would ever be compared";
  } else if (config.reportPath.empty()) {
    config.error = "the report path is empty";
  }
  return config;
}

}  // namespace psx::cpu
