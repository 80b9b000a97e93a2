#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "devices/state/state_section.h"

class Core;

namespace psx::state {

// A stream over bytes it does not own, for a state action's load, which
// only reads it.
StateBuffer readOnlyStream(std::span<const std::uint8_t> bytes);

// Which procedural core's block of the machine is meant.
enum class VeruroDevice : std::uint8_t { kSpu = 0, kMdec = 1 };

// The stream through which the machine state runs the SPU's or the MDEC's
// own state action on the running game's block: one field-list section.
class VeruroDeviceState {
 public:
  VeruroDeviceState() = default;
  ~VeruroDeviceState() { clear(); }
  VeruroDeviceState(const VeruroDeviceState&) = delete;
  VeruroDeviceState& operator=(const VeruroDeviceState&) = delete;

  // Binds the game's block of the device and saves it into the buffer.
  bool save(Core& core, VeruroDevice device, std::string& error);
  std::span<const std::uint8_t> bytes() const { return {buffer_.data, buffer_.length}; }
  std::vector<std::uint8_t> bytesOut() const { return {bytes().begin(), bytes().end()}; }
  // Binds the game's block of the device and loads the section into it; a
  // refused section leaves the block as it was.
  static bool load(Core& core, VeruroDevice device, std::span<const std::uint8_t> bytes, std::string& error);
  // Whether load would take the section, answered on a scratch block that
  // starts as a copy of the game's: nothing of the machine changes.
  static bool check(Core& core, VeruroDevice device, std::span<const std::uint8_t> bytes, std::string& error);
  void clear() { VRSS_FreeBuffer(&buffer_); }

 private:
  StateBuffer buffer_;
};

}  // namespace psx::state

// The serializer's whole-state action: the SPU's section, then the MDEC's,
// on the blocks bound now. Both always run; 1 only when both succeeded.
extern "C" int StateAction(StateBuffer* stream, int load);
