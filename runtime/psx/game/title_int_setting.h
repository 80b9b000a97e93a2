#pragma once
#include <cstdint>
#include <span>
#include <string_view>

namespace quorin::cvar {
template <typename T>
class Var;
}  // namespace quorin::cvar

namespace psx::game {

// An integer setting a title declares: the menu shows it as a title row of
// value names, one per step from `minimum` to `maximum`, and the settings
// file keeps it under `key`, the name of the knob it edits.
struct TitleIntSetting {
  std::string_view key;
  std::string_view label;
  std::string_view help;
  quorin::cvar::Var<long>* knob = nullptr;
  std::int64_t minimum = 0;
  std::int64_t maximum = 0;
  std::int64_t step = 1;
  std::span<const std::string_view> valueNames;
};

}  // namespace psx::game
