#pragma once
#include <cstdint>
#include <span>
#include <string>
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
  // The value as the menu shows it: the name of its step, else the number
  // followed by `unitSuffix`.
  std::string text() const;

  std::string_view key;
  std::string_view label;
  std::string_view help;
  // Follows a value shown as a number ("%", " ms"); value names stand alone.
  std::string_view unitSuffix;
  quorin::cvar::Var<long>* knob = nullptr;
  std::int64_t minimum = 0;
  std::int64_t maximum = 0;
  std::int64_t step = 1;
  std::span<const std::string_view> valueNames;
};

}  // namespace psx::game
