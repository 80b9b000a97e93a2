#pragma once
#include <cstdint>

#include "quorin/log.h"
#include "runtime/psx/core/guest_types.h"

class Core;

namespace psx::cpu {

// Who wrote guest memory; passed with every store so compiled code over it
// can be thrown away.
enum class ExecutableWriteSource : std::uint8_t {
  kCpu = 0,
  kMappedStore = 1,
  kDma = 2,
  kModuleLoad = 3,
  kDebugger = 4,
  kSavestate = 5,
  kNative = 6,
};

// Invalidates the compiled code over a written range. Stand-in: there is no
// compiled code yet; each report is logged on "invalidate".
inline void notifyExecutableWrite(Core&, GuestAddressRange range, ExecutableWriteSource source) {
  static const quorin::Channel invalidate{"invalidate"};
  if (range.begin >= range.end) return;
  quorin::debug(invalidate, "[{:08X},{:08X}) source {}", range.begin, range.end, static_cast<int>(source));
}

}  // namespace psx::cpu
