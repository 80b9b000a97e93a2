#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/psx/core/guest_types.h"

class Core;

// The addresses a game hands the BIOS. The bus answers RAM with its
// mirrors, the scratchpad and the hardware region, but nothing between
// RAM's last mirror and the hardware region, where a machine access is the
// fatal unmapped report. A BIOS service checks a guest span before it
// touches it and refuses the call through its own error result, so that a
// bad pointer from the game never ends the host process.
namespace psx::hle {

inline constexpr std::uint32_t kNoLimit = 0xFFFFFFFF;

// Every byte of the span is one the bus answers.
bool reachable(GuestSpan span);

// Guest bytes read one at a time, each only when the bus reaches it. An
// unreachable byte reads as 0, which ends every string walk, and marks the
// reader refused with the span from its first read to that byte.
class CheckedReader {
 public:
  explicit CheckedReader(Core& core) : core_(core) {}
  std::uint8_t byte(std::uint32_t address);
  std::uint32_t word(std::uint32_t address);
  bool refused() const { return refused_; }
  GuestSpan refusal() const { return refusal_; }

 private:
  bool admit(GuestSpan span);

  Core& core_;
  bool started_ = false;
  std::uint32_t first_ = 0;
  bool refused_ = false;
  GuestSpan refusal_{};
};

// The string at the address up to its terminator or `limit` bytes, which
// comes first; nothing (the refusal reported) when a byte before that end
// is unreachable.
std::optional<std::string> readGuestString(Core& core, std::string_view call, std::uint32_t address,
                                           std::uint32_t limit);

// Writes the bytes one at a time when the bus reaches all of them; false
// (the refusal reported) and nothing written otherwise.
bool writeGuestBytes(Core& core, std::string_view call, std::uint32_t address, std::string_view bytes);

// Warns that the call was refused: at the first refusal and then at each
// power of two of them, so a game that retries a bad pointer every frame
// does not flood the log.
void reportRefusal(Core& core, std::string_view call, GuestSpan span);

}  // namespace psx::hle
