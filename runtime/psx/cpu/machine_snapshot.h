#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/psx/core/guest_types.h"
#include "runtime/psx/cpu/gte.h"

class Core;

namespace psx::cpu {

// A copy of a machine's guest-visible CPU state: registers, COP0, the GTE
// with its precision extras, RAM and the scratchpad; devices, the clock and
// host state are not part of it. Restoring writes back only the bytes that
// differ, so compiled code over unchanged memory survives.
class MachineSnapshot {
 public:
  struct Registers {
    std::array<std::uint32_t, 32> gpr{};
    std::uint32_t hi = 0;
    std::uint32_t lo = 0;
    std::uint32_t pc = 0;
  };
  struct Restored {
    std::uint64_t ranges = 0;
    std::uint64_t bytes = 0;
    bool operator==(const Restored&) const = default;
  };

  MachineSnapshot();

  void capture(Core& core);
  Restored restoreInto(Core& core) const;
  // RAM ranges by physical address, then scratchpad ranges from 0x1F800000,
  // each in ascending order.
  static std::vector<GuestAddressRange> differingRanges(const MachineSnapshot& a, const MachineSnapshot& b);

  Registers registers;
  std::array<std::uint32_t, 16> cop0{};
  GteRawState gte;
  std::unique_ptr<std::uint8_t[]> ram;
  std::unique_ptr<std::uint8_t[]> scratchpad;
};

}  // namespace psx::cpu
