#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "runtime/psx/cpu/native_key.h"

class Core;

namespace psx::cpu {

// Replaces the guest routine at `address` with a native function, keyed by
// the newest active code image holding the address. A title whose override
// cannot be installed does not run: the process stops.
NativeKey installNativeOverride(Core& core, std::uint32_t address, std::string_view name, NativeFunction function,
                                NativeReturn nativeReturn);
// Nothing, with the reason logged, when the override cannot be installed.
std::optional<NativeKey> tryInstallNativeOverride(Core& core, std::uint32_t address, std::string_view name,
                                                  NativeFunction function, NativeReturn nativeReturn);
bool removeNativeOverride(Core& core, std::uint32_t address);

}  // namespace psx::cpu
