#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/psx/config/number_text.h"

// Debug probes of guest memory and pad input.
namespace psx::config {

struct StoreWatch {
  std::string text;  // as set, for the watch's own report
  std::optional<NumberPair> range;  // first the low bound, second the high
  std::uint32_t limit = 0;
  bool registers = false;
  bool backtrace = false;
};

struct GuestPoke {
  std::uint32_t address = 0;
  std::uint32_t value = 0;
  std::uint32_t size = 1;  // bytes: 1, 2 or 4
  bool operator==(const GuestPoke&) const = default;
};

struct ForcedInput {
  std::optional<std::uint16_t> buttons;
  std::optional<std::uint16_t> hold;
  std::uint32_t holdStart = 0;
  std::int64_t stopFrame = -1;
};

StoreWatch store_watch();
// Nothing when any item is malformed: a half-applied poke list would be worse
// than none.
std::optional<std::vector<GuestPoke>> guest_poke();
std::string guest_poke_text();
ForcedInput forced_input();
std::vector<std::uint32_t> pad_shot_frames();
std::vector<std::uint32_t> pad_dump_frames();
bool no_host_pads();

}  // namespace psx::config
