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

// What a written range invalidates: its physical addresses widened to whole
// words, in two parts when it runs past the end of the physical space; or,
// for a range longer than that space, every compiled block.
struct InvalidationSpan {
  bool everything = false;
  std::array<GuestAddressRange, 2> parts{};
  std::size_t count = 0;
};
InvalidationSpan invalidationSpan(GuestAddressRange written);

// True while every notified write is logged.
bool executableWritesLogged();
// The one way a write into guest memory reaches code invalidation.
void notifyExecutableWrite(Core& core, GuestAddressRange range, ExecutableWriteSource source);

}  // namespace psx::cpu
