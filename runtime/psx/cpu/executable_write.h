#pragma once
#include <array>
#include <cstdint>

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

inline constexpr std::size_t kWriteSources = 7;
inline constexpr std::array<const char*, kWriteSources> kWriteSourceNames = {
    "cpu", "mapped_store", "dma", "module_load", "debugger", "savestate", "native"};

// The one way a write into guest memory reaches code invalidation: the
// compiled code over the written range, taken as physical addresses widened
// to whole words, is thrown away.
void notifyExecutableWrite(Core& core, GuestAddressRange range, ExecutableWriteSource source);

}  // namespace psx::cpu
